#pragma once

// The overlay's picture of the room. The overlay thread never reads the room:
// at every publication of the room state the room is flattened into an
// `OverlayRoomView` with every text formatted, every colour parsed and every
// request sorted, and sent to it. The requests the user acknowledged ("seen")
// are kept in step with the room here, and here it is decided when the map
// picture must be fetched again (once per room generation and map).

#include "app/overlay/overlay_records.hpp"
#include "desktop-core/rooms/room_model.hpp"
#include "desktop-core/rooms/room_state.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace roost {

// "#abc", "#aabbcc" or "#aabbccdd" (any number of leading '#', white space
// around); anything else gives (255, 157, 46, 255). Never fails.
[[nodiscard]] OverlayColor overlay_parse_hex_color(std::string_view text);

// "{}s", "{}m" or "{}h" for a request made at `ts` (ms since 1970); empty
// when `ts` < 1.
[[nodiscard]] std::string overlay_request_age(std::int64_t now_ms, std::int64_t ts);

// `you` is the local member id (empty when unknown), `status` 0 online, 1
// connecting, 2 offline. `now_ms` freezes the ages.
[[nodiscard]] OverlayRoomView overlay_room_model_build(Room const& room, std::string_view you,
                                                       std::uint8_t status,
                                                       std::unordered_set<std::string> const& seen,
                                                       std::int64_t now_ms);
// The same at the system clock's now.
[[nodiscard]] OverlayRoomView overlay_room_model_build(Room const& room, std::string_view you,
                                                       std::uint8_t status,
                                                       std::unordered_set<std::string> const& seen);

// Projects the room onto the overlay and starts the map picture's fetch when
// the (generation, map) key changed. Called by the room state publisher with
// the DesktopState lock held; does nothing when the overlay is not running.
void overlay_sync_room(Shell& app, RoomView const& room_view, std::string_view service_base);

} // namespace roost
