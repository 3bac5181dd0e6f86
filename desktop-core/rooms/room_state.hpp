#pragma once

// The room state of the desktop core: what the front end shows about the
// room this client has joined. It lives behind the core lock; a RoomView is
// a copy of it, field for field, made under that lock and serialised after
// it is released. Every change of room (create, join, leave, an account
// change) raises the room generation, so events of a replaced connection
// are recognised and dropped.
//
// The room connection reports to the desktop core only through a channel of
// RoomClientEvents, read by the room event pump (app/rooms).

#include "base/json_writer.hpp"
#include "desktop-core/rooms/room_model.hpp"
#include "desktop-core/rooms/room_ops.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace roost {

struct FailedPlanImport {
    std::string request_id;
    std::string message;
    friend bool operator==(FailedPlanImport const&, FailedPlanImport const&) = default;
};

inline constexpr std::string_view room_state_idle = "idle";
inline constexpr std::string_view room_state_connecting = "connecting";
inline constexpr std::string_view room_state_online = "online";
inline constexpr std::string_view room_state_offline = "offline";
inline constexpr std::string_view room_reconnecting_message = "Room connection interrupted; reconnecting…";

// An operation of ours that the room connection could not deliver, as the
// pages list it until the user dismisses it: sent into a connection that
// dropped before the room confirmed it, where the next snapshot could not
// tell whether it was applied, or never sent because the connection ended
// for good. `id` is unique within one room generation.
struct LostRoomAction {
    std::uint64_t id = 0;
    std::string text;
    friend bool operator==(LostRoomAction const&, LostRoomAction const&) = default;
};

// The newest this many are kept.
inline constexpr std::size_t room_lost_actions_max = 64;

struct RoomState {
    // "idle", "connecting", "online" or "offline".
    std::string state = std::string(room_state_idle);
    std::optional<FailedPlanImport> failed_plan_import;
    std::optional<std::string> last_plan_import;
    std::optional<std::string> code;
    // The room as the connection last reported it.
    std::optional<Room> room;
    std::optional<std::string> you;
    std::optional<std::string> message;
    std::uint64_t generation = 1;
    // Oldest first; they live as long as the room session.
    std::vector<LostRoomAction> lost;
    std::uint64_t next_lost_id = 1;
    friend bool operator==(RoomState const&, RoomState const&) = default;
};

using RoomView = RoomState;

// A deep copy of the room state.
[[nodiscard]] RoomView room_view(RoomState const& state);

// "idle" with every optional part cleared and the room generation advanced.
void room_state_reset_idle(RoomState& state);

// The compact JSON of the view: every key always written, empty parts as null;
// `lost` as [{"id","text"}], oldest first.
void serialize_room_view(RoomView const& view, json::Writer& w);
[[nodiscard]] std::string room_view_to_response(RoomView const& view);

// ---- what the room connection reports ----

enum class RoomStatus : std::uint8_t { Connecting = 0, Online = 1, Offline = 2 };

struct RoomStatusEvent {
    RoomStatus status = RoomStatus::Connecting;
    friend bool operator==(RoomStatusEvent const&, RoomStatusEvent const&) = default;
};
struct RoomSnapshotEvent {
    Room room;
    std::string you;
    friend bool operator==(RoomSnapshotEvent const&, RoomSnapshotEvent const&) = default;
};
// The operations the connection has just applied, in order; a Snapshot
// with the resulting room follows.
struct RoomOpsEvent {
    std::vector<Op> ops;
    friend bool operator==(RoomOpsEvent const&, RoomOpsEvent const&) = default;
};
struct RoomErrorEvent {
    std::string message;
    std::optional<std::string> request_id;
    friend bool operator==(RoomErrorEvent const&, RoomErrorEvent const&) = default;
};
struct RoomDisconnectedEvent {
    std::string message;
    friend bool operator==(RoomDisconnectedEvent const&, RoomDisconnectedEvent const&) = default;
};
// Operations the connection could not deliver, in the order they were made.
// `sent`: it went out and the room could not tell what became of it; else it
// never left, as the connection ended for good.
struct RoomLostOp {
    Op op;
    bool sent = true;
    friend bool operator==(RoomLostOp const&, RoomLostOp const&) = default;
};
struct RoomLostEvent {
    std::vector<RoomLostOp> ops;
    friend bool operator==(RoomLostEvent const&, RoomLostEvent const&) = default;
};

using RoomClientEvent = std::variant<RoomStatusEvent, RoomSnapshotEvent, RoomOpsEvent, RoomErrorEvent,
                                     RoomDisconnectedEvent, RoomLostEvent>;

// The report of one lost operation, naming it from `room` (the room as last
// known) where it can.
[[nodiscard]] std::string room_lost_action_text(RoomLostOp const& lost, Room const* room);

// Changes the state for one event of the current connection. False (an Ops
// event) when there is nothing to publish: the Snapshot that follows is.
[[nodiscard]] bool room_state_apply_event(RoomState& state, RoomClientEvent event);
// The same, leaving in `event` what the state gave up (the room that a
// Snapshot replaced), so that a caller holding a lock can free it after
// releasing that lock.
[[nodiscard]] bool room_state_take_event(RoomState& state, RoomClientEvent& event);

} // namespace roost
