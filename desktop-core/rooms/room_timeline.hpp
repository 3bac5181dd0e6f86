#pragma once

// The room timeline: a short recent history of the joined room that the room
// tools rewind and replay. It lives in the desktop core and is touched only
// under the core lock. It belongs to one account generation and one room
// generation; whenever either changes it is reset, so no history of another
// room or account is ever replayed.

#include <cstdint>
#include <optional>
#include <string>

namespace roost {

struct RoomTimelineMode {
    // Absent: Live. Present: Rewind at that time (Unix ms).
    std::optional<std::int64_t> rewind_at_ms;
    [[nodiscard]] bool live() const { return !rewind_at_ms; }
    friend bool operator==(RoomTimelineMode const&, RoomTimelineMode const&) = default;
};

struct RoomTimeline {
    RoomTimelineMode mode;
    // FIXME: the keyframes (timestamped rooms, at most 24) and the op log
    // (timestamped operations, at most 4,000) join here with the room model.
    std::optional<std::string> room_code;
    std::optional<std::uint32_t> round;
    std::optional<std::string> map;
    std::uint64_t account_generation = 1;
    std::uint64_t room_generation = 1;
    std::uint64_t revision = 0;
    std::int64_t newest_ms = 0;
    friend bool operator==(RoomTimeline const&, RoomTimeline const&) = default;
};

// Plus 1; a revision is never 0.
[[nodiscard]] std::uint64_t room_timeline_bump(RoomTimeline& timeline);

// Empties the recorder, binds it to the two generations and gives the new revision.
std::uint64_t room_timeline_reset(RoomTimeline& timeline, std::uint64_t account_generation,
                                  std::uint64_t room_generation);

} // namespace roost
