#pragma once

// The events the native side sends to the pages. After a change, the owning
// subsystem sends the new view under a fixed name; every page that shows
// that state updates itself from the payload. Events are one-way: nothing is
// stored for a page that subscribes later. All events are broadcast to every
// web view except `roost://join-room-requested`, which goes to "main".
//
// Every emitter may be called from any thread and returns the shell's error,
// which every caller drops: a failed emission never changes the outcome of
// the operation that sent it.

#include "base/json_value.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace roost {

namespace event_names {
inline constexpr std::string_view kSettings = "roost://settings";
inline constexpr std::string_view kSettingsWarning = "roost://settings-warning";
inline constexpr std::string_view kHandoff = "roost://handoff";
inline constexpr std::string_view kUpdateProgress = "roost://update-progress";
inline constexpr std::string_view kSession = "roost://session";
inline constexpr std::string_view kBuilder = "roost://builder";
inline constexpr std::string_view kLibrary = "roost://library";
inline constexpr std::string_view kMaps = "roost://maps";
inline constexpr std::string_view kRoom = "roost://room";
inline constexpr std::string_view kRoomTools = "roost://room-tools";
inline constexpr std::string_view kSocial = "roost://social";
inline constexpr std::string_view kLfg = "roost://lfg";
inline constexpr std::string_view kJoinRoomRequested = "roost://join-room-requested";
inline constexpr std::string_view kOverlayState = "overlay:state";
inline constexpr std::string_view kOverlayOpacity = "overlay:opacity";
inline constexpr std::string_view kOverlayCollapsed = "overlay:collapsed";
inline constexpr std::string_view kOverlayClickThrough = "overlay:click-through";
// Sent by the shell's deep-link delivery; the program listens to it itself.
inline constexpr std::string_view kDeepLinkNewUrl = "deep-link://new-url";
} // namespace event_names

// The 17 names the program sends to its pages.
[[nodiscard]] std::span<std::string_view const> event_catalogue();

using EmitResult = std::expected<void, ShellError>;

// An already written payload (a view type written by its owner's writer).
EmitResult emit_text_event(Shell& shell, std::string_view event, std::string json_text);
// The same, for a whole view that the next emission of the event stands in
// for: a page still taking in an earlier one gets only the newest
// (`Shell::emit_latest`).
EmitResult emit_latest_text_event(Shell& shell, std::string_view event, std::string json_text);
// An assembled payload; object keys come out in byte order.
EmitResult emit_json_event(Shell& shell, std::string_view event, json::Value const& payload);
EmitResult emit_bool_event(Shell& shell, std::string_view event, bool value);
// `overlay:opacity`: a number, or null when not finite.
EmitResult emit_opacity_event(Shell& shell, double opacity);
// `roost://settings-warning`: {"message":…,"revision":…}.
EmitResult emit_settings_warning(Shell& shell, std::string_view message, std::uint64_t revision);
// `roost://join-room-requested`, to the window "main" only.
EmitResult emit_join_room_requested(Shell& shell, json::Value const& payload);

} // namespace roost
