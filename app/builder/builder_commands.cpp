/*
 * Connects the pages' builder commands to the core's builder operations. A handler first reads its
 * state and arguments with `TRY`, so one that cannot be read ends the command before the core is
 * called. The core's result then goes through `emitted` when pages must hear of it, or through
 * `viewed` when only the caller needs it, and `answer` gives it the form the dispatcher takes. No
 * builder state is kept here; it lives in the `DesktopState` each handler fetches.
 */
#include "app/builder/builder_commands.hpp"

#include "app/events.hpp"
#include "base/log.hpp"
#include "desktop-core/builder/auto_pack.hpp"
#include "desktop-core/builder/core.hpp"
#include "desktop-core/builder/picker.hpp"
#include "desktop-core/catalog/query.hpp"
#include "desktop-core/service_library.hpp"

namespace roost {

namespace {

using TextResult = std::expected<std::string, CommandError>;

// An error is passed on before the emit is reached, so pages are told only of operations that
// succeeded.
TextResult emitted(Shell& app, BuilderViewResult view) {
    if (!view)
        return std::unexpected(std::move(view.error()));
    return emit_builder_event(app, *view);
}

// The counterpart of `emitted` for reads: the same text, but no event, since nothing changed that
// other pages would have to redraw.
TextResult viewed(BuilderViewResult view) {
    if (!view)
        return std::unexpected(std::move(view.error()));
    return builder_view_to_response(*view);
}

// Last step of most handlers: wraps a `CommandError` as the `Rejection` a `CommandResult` carries.
CommandResult answer(TextResult result) {
    if (!result)
        return std::unexpected(Rejection(result.error()));
    return std::move(*result);
}

} // namespace

std::string emit_builder_event(Shell& app, BuilderView const& view) {
    std::string text = builder_view_to_response(view);
    (void)emit_text_event(app, event_names::kBuilder, text);
    return text;
}

TextResult desktop_builder_new(Shell& app, DesktopState& state, std::optional<std::string_view> name) {
    return emitted(app, core_builder_new(state, name));
}

TextResult desktop_builder_open(Shell& app, DesktopState& state, std::string_view id) {
    return emitted(app, core_builder_open(state, id));
}

TextResult desktop_builder_save(Shell& app, DesktopState& state) {
    // A failed save returns here, before either event. Past this line the draft is stored, so an
    // error from the library view must not become the answer: the page would take a finished save
    // for a failed one.
    auto view = TRY(core_builder_save(state));
    if (auto library = library_search(state, ""))
        (void)emit_text_event(app, event_names::kLibrary, library_view_to_response(*library));
    else
        append_app_log("builder: the draft was saved but the library view failed: " +
                       library.error().message);
    return emit_builder_event(app, view);
}

void register_builder_commands(Dispatcher& dispatcher) {
    dispatcher.add("roost_builder_new", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        // An absent name stays empty and is passed on as such. The core receives a view into this
        // local string, valid only during the call.
        auto name = TRY(args.optional<std::string>("name"));
        // The unsaved-work question's "Discard changes": the draft goes unstored.
        if (TRY(args.optional<bool>("discard")).value_or(false))
            return answer(emitted(args.app(), core_builder_discard(*state, name)));
        return answer(desktop_builder_new(args.app(), *state, name));
    });
    dispatcher.add("roost_builder_open", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto id = TRY(args.required<std::string>("id"));
        return answer(desktop_builder_open(args.app(), *state, id));
    });
    dispatcher.add("roost_builder_apply", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto action = TRY(args.required<BuilderAction>("action"));
        return answer(emitted(args.app(), core_builder_apply(*state, std::move(action))));
    });
    dispatcher.add("roost_builder_save", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        return answer(desktop_builder_save(args.app(), *state));
    });
    // Every view carries a fresh validation, so validating is a snapshot.
    for (auto name : {"roost_builder_snapshot", "roost_builder_validate"}) {
        // One body serves both names; it captures nothing from the loop.
        dispatcher.add(name, [](CommandArgs& args) -> CommandResult {
            auto state = TRY(args.state<DesktopState>("state"));
            return answer(viewed(core_builder_snapshot(*state)));
        });
    }
    dispatcher.add("roost_builder_copy_current", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        return answer(emitted(args.app(), core_copy_published(*state)));
    });
    dispatcher.add("roost_builder_options", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto query = TRY(args.required<BuilderOptionsQuery>("query"));
        // A page of options is not a builder view, so it bypasses `viewed` and `answer`, and its
        // error is wrapped here.
        auto page = core_builder_options(*state, query);
        if (!page)
            return std::unexpected(Rejection(page.error()));
        return catalog_page_to_json(*page);
    });
    dispatcher.add("roost_builder_auto_pack", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        return answer(emitted(args.app(), core_builder_auto_pack(*state)));
    });
}

} // namespace roost
