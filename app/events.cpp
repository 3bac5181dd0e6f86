/*
 * Turns typed payloads into JSON text and hands them to the shell for delivery to the pages. The
 * emitters differ in how the text is made and in which shell call carries it: a plain broadcast, a
 * latest-only broadcast or a send to one window. They hold no state and pass the shell's result
 * back unchanged.
 */
#include "app/events.hpp"

#include "base/json_writer.hpp"

#include <array>

namespace roost {

namespace {

// Holds what the program sends to its pages, so `kDeepLinkNewUrl`, which the program itself
// listens to, stays out.
constexpr auto kCatalogue = std::to_array<std::string_view>({
    event_names::kSettings,
    event_names::kSettingsWarning,
    event_names::kHandoff,
    event_names::kUpdateProgress,
    event_names::kSession,
    event_names::kBuilder,
    event_names::kLibrary,
    event_names::kMaps,
    event_names::kRoom,
    event_names::kRoomTools,
    event_names::kSocial,
    event_names::kLfg,
    event_names::kJoinRoomRequested,
    event_names::kOverlayState,
    event_names::kOverlayOpacity,
    event_names::kOverlayCollapsed,
    event_names::kOverlayClickThrough,
});

} // namespace

std::span<std::string_view const> event_catalogue() {
    // The span points at static storage, so it stays valid for the whole run.
    return kCatalogue;
}

EmitResult emit_text_event(Shell& shell, std::string_view event, std::string json_text) {
    return shell.emit(event, std::move(json_text));
}

EmitResult emit_latest_text_event(Shell& shell, std::string_view event, std::string json_text) {
    return shell.emit_latest(event, std::move(json_text));
}

EmitResult emit_json_event(Shell& shell, std::string_view event, json::Value const& payload) {
    return shell.emit(event, json::to_string(payload));
}

EmitResult emit_bool_event(Shell& shell, std::string_view event, bool value) {
    return shell.emit(event, value ? "true" : "false");
}

EmitResult emit_opacity_event(Shell& shell, double opacity) {
    // The JSON writer, not plain formatting, produces the number, since a non-finite opacity has
    // to come out as null to remain valid JSON.
    std::string out;
    json::Writer w(out);
    w.f64(opacity);
    return shell.emit(event_names::kOverlayOpacity, std::move(out));
}

EmitResult emit_settings_warning(Shell& shell, std::string_view message, std::uint64_t revision) {
    json::Object payload;
    payload.set("message", json::Value(message));
    payload.set("revision", json::Value(revision));
    return emit_json_event(shell, event_names::kSettingsWarning, json::Value(std::move(payload)));
}

EmitResult emit_join_room_requested(Shell& shell, json::Value const& payload) {
    return shell.emit_to("main", event_names::kJoinRoomRequested, json::to_string(payload));
}

} // namespace roost
