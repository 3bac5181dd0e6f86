/*
 * Registers the maps commands on the dispatcher and connects them to the desktop state's core
 * functions. Each handler obtains the state and its arguments first, and a failure there ends the
 * command before the core is called. The core's result then becomes either serialized text or a
 * rejection, and the applies also pass that text on as an event.
 */
#include "app/maps/maps_commands.hpp"

#include "app/events.hpp"
#include "desktop-core/maps/core.hpp"

namespace roost {

namespace {

CommandResult respond_maps_view(std::expected<MapsView, CommandError> const& view) {
    if (!view)
        return std::unexpected(Rejection(view.error()));
    return serialize_maps_view(*view);
}

// A failed emit never changes the answer.
CommandResult emit_maps_event(Shell& app, std::expected<MapsView, CommandError> const& view) {
    auto answer = respond_maps_view(view);
    // A failed apply emits nothing, so listeners only receive views the core returned. Event and
    // answer share one text.
    if (answer)
        (void)emit_text_event(app, event_names::kMaps, *answer);
    return answer;
}

} // namespace

void register_maps_commands(Dispatcher& dispatcher) {
    dispatcher.add("roost_maps_snapshot", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        return respond_maps_view(core_maps_snapshot(*state));
    });
    dispatcher.add("roost_maps_preview", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto map = TRY(args.required<std::string>("map"));
        return respond_maps_view(core_maps_preview(*state, map));
    });
    dispatcher.add("roost_maps_apply", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto action = TRY(args.required<MapsAction>("action"));
        // No expected generation is given here; the scoped command hands the caller's number to
        // the same core function.
        return emit_maps_event(args.app(), core_maps_apply(*state, std::nullopt, action));
    });
    dispatcher.add("roost_maps_apply_scoped", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto expected = TRY(args.required<std::uint64_t>("expectedAccountGeneration"));
        auto action = TRY(args.required<MapsAction>("action"));
        return emit_maps_event(args.app(), core_maps_apply(*state, expected, action));
    });
}

} // namespace roost
