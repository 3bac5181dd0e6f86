#pragma once

// The room state of the desktop core: what the front end shows about the
// room this client has joined. It lives behind the core lock; a RoomView is
// a copy of it, field for field, made under that lock and serialised after
// it is released. Every change of room (create, join, leave, an account
// change) raises the room generation, so events of a replaced connection
// are recognised and dropped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

struct FailedPlanImport {
    std::string request_id;
    std::string message;
    friend bool operator==(FailedPlanImport const&, FailedPlanImport const&) = default;
};

inline constexpr std::string_view room_state_idle = "idle";

struct RoomState {
    // "idle", "connecting", "online" or "offline".
    std::string state = std::string(room_state_idle);
    std::optional<FailedPlanImport> failed_plan_import;
    std::optional<std::string> last_plan_import;
    std::optional<std::string> code;
    // FIXME: the received room document joins here once the room model exists;
    // until then the view always writes `room` as null.
    std::optional<std::string> you;
    std::optional<std::string> message;
    std::uint64_t generation = 1;
    friend bool operator==(RoomState const&, RoomState const&) = default;
};

using RoomView = RoomState;

// A deep copy of the room state.
[[nodiscard]] RoomView room_view(RoomState const& state);

// "idle" with every optional part cleared and the room generation advanced.
void room_state_reset_idle(RoomState& state);

// The compact JSON of the view: every key always written, empty parts as null.
[[nodiscard]] std::string room_view_to_response(RoomView const& view);

} // namespace roost
