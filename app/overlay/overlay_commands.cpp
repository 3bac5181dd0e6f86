/*
 * Binds the overlay's command names to the functions that act on the overlay window. Each handler
 * first requires the NativeOverlayState, then reads its arguments, then calls one overlay function
 * with args.app(), and answers with ready JSON text. A TRY that fails leaves the handler at once,
 * so nothing is applied after a missing state or a bad argument.
 */
#include "app/dispatcher.hpp"
#include "app/overlay/native_overlay.hpp"
#include "base/json_writer.hpp"

namespace roost {

namespace {

// The overlay commands reject with the bare message as a JSON string.
Rejection overlay_rejection(std::string const& message) {
    std::string body;
    json::append_string(body, message);
    return Rejection::json(std::move(body));
}

// The result is pasted as JSON text, so the words stay bare, without quotes.
std::string json_bool(bool value) {
    return value ? "true" : "false";
}

} // namespace

void register_overlay_commands(Dispatcher& dispatcher) {
    dispatcher.add("overlay_snapshot", [](CommandArgs& args) -> CommandResult {
        TRY(args.state<NativeOverlayState>("state"));
        auto view = overlay_read_state(args.app());
        if (!view)
            return std::unexpected(overlay_rejection(view.error()));
        return serialize_overlay_state_view(*view);
    });
    dispatcher.add("overlay_toggle", [](CommandArgs& args) -> CommandResult {
        TRY(args.state<NativeOverlayState>("state"));
        auto visible = overlay_toggle_visibility_apply(args.app());
        if (!visible)
            return std::unexpected(overlay_rejection(visible.error()));
        return json_bool(*visible);
    });
    dispatcher.add("overlay_collapse", [](CommandArgs& args) -> CommandResult {
        TRY(args.state<NativeOverlayState>("state"));
        // The argument is evaluated before the call, so a bad "collapsed" returns without touching
        // the window.
        overlay_apply_collapsed(args.app(), TRY(args.required<bool>("collapsed")));
        return std::string("null");
    });
    dispatcher.add("overlay_set_opacity", [](CommandArgs& args) -> CommandResult {
        TRY(args.state<NativeOverlayState>("state"));
        // Answers the value that was applied, which need not be the one asked for.
        auto applied = overlay_apply_opacity_value(args.app(), TRY(args.required<double>("value")));
        return json::format_double(applied);
    });
    dispatcher.add("overlay_click_through", [](CommandArgs& args) -> CommandResult {
        TRY(args.state<NativeOverlayState>("state"));
        return json_bool(overlay_apply_click_through_value(args.app(), TRY(args.required<bool>("on"))));
    });
    dispatcher.add("overlay_set_rect", [](CommandArgs& args) -> CommandResult {
        TRY(args.state<NativeOverlayState>("state"));
        // All four numbers are read before the rectangle is applied, so a bad "h" cannot leave a
        // half-changed placement. The position is signed because it may lie left of or above the
        // origin.
        auto x = TRY(args.required<std::int32_t>("x"));
        auto y = TRY(args.required<std::int32_t>("y"));
        auto w = TRY(args.required<std::uint32_t>("w"));
        auto h = TRY(args.required<std::uint32_t>("h"));
        if (auto placed = overlay_apply_rect(args.app(), x, y, w, h); !placed)
            return std::unexpected(overlay_rejection(placed.error()));
        return std::string("null");
    });
    dispatcher.add("overlay_mark_requests_seen", [](CommandArgs& args) -> CommandResult {
        TRY(args.state<NativeOverlayState>("state"));
        if (auto marked = overlay_mark_requests_seen_apply(args.app()); !marked)
            return std::unexpected(overlay_rejection(marked.error()));
        return std::string("null");
    });
}

} // namespace roost
