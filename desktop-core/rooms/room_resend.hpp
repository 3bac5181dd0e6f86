#pragma once

// What becomes of our operations when a room connection drops before the
// room confirmed them. The next session's snapshot is the room as the server
// holds it: each operation is looked for there (a shape or a request by its
// id, a chat line by the client id its sender gave it, a setting by its
// value), and only those the room does not show are sent again. The wire
// stays as it is: the server sees an operation again as it sees any other.
// What the snapshot cannot tell is reported to the user, named so that the
// user knows what to look at.
//
// An operation is judged against what it changed as it stood when it went
// out (`before`): a room that still shows that lacks it; a room that shows
// something else was changed by another member since, and ours is not put
// over theirs on a guess. The operations of one connection reach the server
// in the order sent, so a later one that the room holds shows that every
// earlier one arrived, whatever became of it since.

#include "desktop-core/rooms/room_model.hpp"
#include "desktop-core/rooms/room_ops.hpp"
#include "desktop-core/rooms/room_state.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One operation of ours on its way: queued, sent, or sent and not yet
// confirmed by the room.
struct RoomPendingOp {
    Op op;
    // Whether its frame may have reached the server: written, or being
    // written when the connection went.
    bool sent = false;
    // What the operation changes, as the server would hold it just before
    // applying it: our room copy when it went out with our earlier
    // unconfirmed operations applied (room_op_scope, room_scope_follow).
    Room before;
};

// The part of `room` that `op` looks at or changes: the round, map, zone
// and lock, the one shape, request or squad it names, and for a chat line
// the newest line then in the chat.
[[nodiscard]] Room room_op_scope(Room const& room, Op const& op);

// Brings `scope` (room_op_scope of `op`) past `earlier`, an operation of
// ours sent before `op` and not yet confirmed: the server applies it first.
// `name` is the display name the server stamps on our operations.
void room_scope_follow(Room& scope, Op const& earlier, Op const& op, std::string_view name);

// Looks for `op` in `room`, a snapshot taken after the connection that
// carried it dropped (with what is being sent again ahead of it applied).
// `before` is the operation's scope when it went out; `name` the display
// name the server stamps on our claims and acknowledgements, `you` our
// member id.
[[nodiscard]] RoomOpTrace room_op_trace(Room const& room, Op const& op, Room const& before,
                                        std::string_view you, std::string_view name);

struct RoomResendPlan {
    // In the order made, each with its scope in the room it goes to.
    std::vector<RoomPendingOp> resend;
    std::vector<RoomLostOp> lost;
};

// What the first snapshot after a drop makes of the operations the drop
// left (in the order sent, all over one connection): the ones the room
// lacks go again, once each, in order; the ones that arrived or that a
// later one of ours replaces are done; the ones the room cannot tell about
// are reported unless they never left.
[[nodiscard]] RoomResendPlan room_resend_plan(Room const& snapshot, std::deque<RoomPendingOp> carried,
                                              std::string_view you, std::string_view name);

// What the operation is, in words for the user, naming a shape, request or
// squad from `room` where it holds them: "The claim of the AMMO request",
// "Your message "on my way"", "The marker "Rally"".
[[nodiscard]] std::string room_op_description(Op const& op, Room const* room);

} // namespace roost
