/*
 * Puts the library commands in front of the core and tells the page about changes through events.
 * Rename, duplicate and import answer with the new view and broadcast the same text. Sync,
 * publish, the share commands, delete and token rotation build a cloud service for the call and
 * note the library's write count first, then finish in emit_outcome or emit_share. That order lets
 * a step that fails halfway still broadcast what it had already written.
 */
#include "app/library/library_commands.hpp"

#include "app/account/auth.hpp"
#include "app/builder/builder_commands.hpp"
#include "app/events.hpp"
#include "base/json.hpp"
#include "desktop-core/builder/core.hpp"
#include "desktop-core/library/cloud_commands.hpp"
#include "desktop-core/library/cloud_ops.hpp"
#include "desktop-core/library/library_ops.hpp"
#include "desktop-core/service.hpp"
#include "desktop-core/service_library.hpp"

namespace roost {

namespace {

using ViewResult = std::expected<LibraryView, CommandError>;

// Sends no event: a listing depends on the kind, query and cursor of one call, so it is of use to
// that caller alone.
CommandResult answer_view(ViewResult view) {
    if (!view)
        return std::unexpected(Rejection(view.error()));
    return library_view_to_response(*view);
}

// One text serves as both event and answer, so the caller and the listeners see the same library.
// A failed send is ignored, because the change is already made and the answer still carries it.
CommandResult emit_view(Shell& app, ViewResult view) {
    if (!view)
        return std::unexpected(Rejection(view.error()));
    std::string text = library_view_to_response(*view);
    (void)emit_text_event(app, event_names::kLibrary, text);
    return text;
}

// An answer is JSON text, so a plain string has to be quoted and escaped first: a"b goes out as
// "a\"b". An exported document therefore reaches the page as one string, not as an object.
CommandResult answer_string(std::expected<std::string, CommandError> text) {
    if (!text)
        return std::unexpected(Rejection(text.error()));
    std::string out;
    json::append_string(out, *text);
    return out;
}

// Built afresh for each call, so it takes the service base as the state has it at that moment. The
// HTTP client is the one the account services use.
CloudService cloud_service(Shell& app, DesktopState const& state, LibraryCommandOptions const& options) {
    CloudService service;
    service.base = state.service_base();
    service.http = auth_services(app).service_http;
    service.total_timeout = options.cloud_deadline;
    return service;
}

// If the snapshot fails, no event goes out and the library command's own result stays as it is.
void emit_builder(Shell& app, DesktopState& state) {
    if (auto view = core_builder_snapshot(state))
        (void)emit_builder_event(app, *view);
}

// How many times the cloud steps had written library.json when a command
// began: one that fails after a write (a failed or local status, a copy
// created before the share) still broadcasts the library as it now is.
class LibraryWrites {
public:
    explicit LibraryWrites(DesktopState& state) : m_before(count(state)) {}

    // With a count of 4 at the start and 5 now, the library is read again and broadcast; with 4
    // and 4 nothing is sent. The caller gets the error either way. A write by another command in
    // between would also raise the count, which only sends the current view once more.
    Rejection rejected(Shell& app, DesktopState& state, CommandError const& error) const {
        if (count(state) != m_before)
            if (auto view = library_search(state, ""))
                (void)emit_text_event(app, event_names::kLibrary, library_view_to_response(*view));
        return Rejection(error);
    }

private:
    // The lock is held just for this read and is free again before the core call that follows. A
    // lock that cannot be had counts as 0.
    static std::uint64_t count(DesktopState& state) {
        auto core = state.lock_desktop_core();
        return core ? (*core)->library_writes : 0;
    }
    std::uint64_t m_before;
};

CommandResult emit_outcome(Shell& app, DesktopState& state, LibraryWrites const& writes,
                           std::expected<LibraryOutcome, CommandError> outcome) {
    if (!outcome)
        return std::unexpected(writes.rejected(app, state, outcome.error()));
    // The builder's event goes out ahead of the library's. The caller's answer is the library view
    // in both cases.
    if (outcome->builder == BuilderChanged::Yes)
        emit_builder(app, state);
    return emit_view(app, std::move(outcome->view));
}

// Event and answer differ here: listeners get the whole library view, the caller gets the share
// result. No builder event is sent.
CommandResult emit_share(Shell& app, DesktopState& state, LibraryWrites const& writes,
                         std::expected<LibraryShareOutcome, CommandError> outcome) {
    if (!outcome)
        return std::unexpected(writes.rejected(app, state, outcome.error()));
    (void)emit_text_event(app, event_names::kLibrary, library_view_to_response(outcome->view));
    return library_share_result_to_response(*outcome);
}

// Lets a call that yields only a view end in emit_outcome, and so gain its broadcast after a
// failed step. A bare view says nothing of the builder, hence No.
std::expected<LibraryOutcome, CommandError> as_outcome(ViewResult view) {
    if (!view)
        return std::unexpected(std::move(view.error()));
    return LibraryOutcome{std::move(*view), BuilderChanged::No};
}

} // namespace

void register_library_commands(Dispatcher& dispatcher, LibraryCommandOptions options) {
    // Refers to the clock itself, not to the options parameter, which ends with this function. The
    // clock must live as long as the handlers that capture it.
    MonotonicClock const& clock = *options.clock;
    auto service = [options](Shell& app, DesktopState const& state) {
        return cloud_service(app, state, options);
    };

    dispatcher.add("roost_library_rename", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto id = TRY(args.required<std::string>("id"));
        auto name = TRY(args.required<std::string>("name"));
        return emit_view(args.app(), core_library_rename(*state, id, name));
    });
    dispatcher.add("roost_library_duplicate", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto id = TRY(args.required<std::string>("id"));
        return emit_view(args.app(), core_library_duplicate(*state, id));
    });
    dispatcher.add("roost_library_import", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto text = TRY(args.required<std::string>("json"));
        return emit_view(args.app(), core_library_import(*state, text));
    });
    dispatcher.add("roost_library_export", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto id = TRY(args.required<std::string>("id"));
        return answer_string(core_library_export(*state, id));
    });
    // Delete and token rotation ask for a confirmationNonce and are given this same clock, so
    // times taken in either step are on one scale.
    dispatcher.add("roost_library_prepare_confirmation", [&clock](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto operation = TRY(args.required<std::string>("operation"));
        auto id = TRY(args.required<std::string>("id"));
        auto prompt = core_prepare_confirmation(*state, operation, id, clock);
        if (!prompt)
            return std::unexpected(Rejection(prompt.error()));
        return confirmation_prompt_to_response(*prompt);
    });
    dispatcher.add("roost_library_share_url", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto id = TRY(args.required<std::string>("id"));
        return answer_string(core_library_share_url(*state, id));
    });
    dispatcher.add("roost_library_list", [service](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto kind = TRY(args.required<std::string>("kind"));
        auto query = TRY(args.optional<std::string>("query"));
        auto cursor = TRY(args.optional<std::string>("cursor"));
        // Points into cursor, which outlives the call. A missing cursor stays empty as an
        // optional, while a missing query becomes an empty string.
        std::optional<std::string_view> page;
        if (cursor)
            page = *cursor;
        return answer_view(
            library_list(*state, service(args.app(), *state), kind, query.value_or(std::string()), page));
    });
    dispatcher.add("roost_library_sync", [service](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto id = TRY(args.required<std::string>("id"));
        // Which side a conflict with another device's edit keeps: "cloud" or "local".
        auto keep = TRY(args.optional<std::string>("keep"));
        // Without a keep argument the core is told of no preferred side. An unknown word is turned
        // down before any cloud call.
        ConflictChoice choice = ConflictChoice::none;
        if (keep) {
            auto chosen = conflict_choice_from_word(*keep);
            if (!chosen)
                return std::unexpected(
                    Rejection(command_error_new("invalid_conflict_choice", "Conflict choice is invalid.")));
            choice = *chosen;
        }
        // Must be a statement of its own ahead of the call: the core runs while the arguments of
        // emit_outcome are evaluated, so a count taken inside that function would already include
        // its writes.
        LibraryWrites const writes(*state);
        return emit_outcome(args.app(), *state, writes,
                            core_library_sync(*state, service(args.app(), *state), id, choice));
    });
    dispatcher.add("roost_library_publish", [service](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto id = TRY(args.required<std::string>("id"));
        LibraryWrites const writes(*state);
        return emit_outcome(args.app(), *state, writes,
                            as_outcome(core_library_publish(*state, service(args.app(), *state), id)));
    });
    dispatcher.add("roost_library_set_visibility", [service](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto id = TRY(args.required<std::string>("id"));
        // The parser runs while the argument is read, so a visibility it refuses ends the command
        // before the cloud is reached.
        auto visibility = TRY(args.required_with("visibility", loadout_visibility_from_json));
        LibraryWrites const writes(*state);
        return emit_share(args.app(), *state, writes,
                          core_library_set_visibility(*state, service(args.app(), *state), id, visibility));
    });
    dispatcher.add("roost_library_share_current", [service](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto id = TRY(args.required<std::string>("id"));
        auto visibility = TRY(args.required_with("visibility", loadout_visibility_from_json));
        // If the copy is written and the share then fails, the raised count makes the event show
        // that copy.
        LibraryWrites const writes(*state);
        return emit_share(
            args.app(), *state, writes,
            core_library_share_current_run(*state, service(args.app(), *state), id, visibility));
    });
    dispatcher.add("roost_library_delete", [service, &clock](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto id = TRY(args.required<std::string>("id"));
        auto nonce = TRY(args.required<std::string>("confirmationNonce"));
        LibraryWrites const writes(*state);
        // Not const, because the builder flag is overwritten below. A failed delete has no flag to
        // set and leaves through the rejection path, without a builder event.
        auto outcome = core_library_delete_run(*state, service(args.app(), *state), id, nonce, clock);
        // The builder's view goes first, whether or not it held the loadout.
        if (outcome)
            outcome->builder = BuilderChanged::Yes;
        return emit_outcome(args.app(), *state, writes, std::move(outcome));
    });
    dispatcher.add("roost_library_rotate_token", [service, &clock](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto id = TRY(args.required<std::string>("id"));
        auto nonce = TRY(args.required<std::string>("confirmationNonce"));
        LibraryWrites const writes(*state);
        return emit_share(args.app(), *state, writes,
                          core_library_rotate_token(*state, service(args.app(), *state), id, nonce, clock));
    });
    dispatcher.add("roost_library_open", [service](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto id = TRY(args.required<std::string>("id"));
        auto opened = core_library_open(*state, service(args.app(), *state), id);
        if (!opened)
            return std::unexpected(Rejection(opened.error()));
        // The answer of this command is the builder's view, so a change to the library can reach
        // the page only through this event.
        if (opened->library_changed)
            if (auto view = library_search(*state, ""))
                (void)emit_text_event(args.app(), event_names::kLibrary, library_view_to_response(*view));
        // Sends the builder event and yields the answer in one call; emit_builder uses the same
        // function and drops the answer.
        return emit_builder_event(args.app(), opened->view);
    });
}

} // namespace roost
