#pragma once

// What becomes of our operations when a room connection drops before the
// room confirmed them. The next session's snapshot is the room as the server
// holds it: each operation is looked for there (a shape or a request by its
// id, a chat line by the client id its sender gave it, a setting by its
// value), and only those the room does not show are sent again. The wire
// stays as it is: the server sees an operation again as it sees any other.
// What the snapshot cannot tell is reported to the user, named so that the
// user knows what to look at.

#include "desktop-core/rooms/room_model.hpp"
#include "desktop-core/rooms/room_ops.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace roost {

enum class RoomOpTrace : std::uint8_t {
    // The room holds what the operation does.
    Applied,
    // The room shows the operation was not applied: sending it again is safe.
    Missing,
    // The room cannot tell (a new round cleared the map since, another
    // member changed the same thing, or the operation adds each time).
    Unclear,
};

// Looks for `op` in `room`, a snapshot taken after the connection that
// carried it dropped. `sent_round` is the round of our room copy when it
// went out; `name` the display name the server stamps on our claims and
// acknowledgements, `you` our member id.
[[nodiscard]] RoomOpTrace room_op_trace(Room const& room, Op const& op, std::uint32_t sent_round,
                                        std::string_view you, std::string_view name);

// What the operation is, in words for the user, naming a shape, request or
// squad from `room` where it holds them: "The claim of the AMMO request",
// "Your message "on my way"", "The marker "Rally"".
[[nodiscard]] std::string room_op_description(Op const& op, Room const* room);

} // namespace roost
