#pragma once

// The room timeline: a short recent history of the joined room that the room
// tools rewind and replay. It lives in the desktop core and is touched only
// under the core lock. It belongs to one account generation and one room
// generation; whenever either changes it is reset, so no history of another
// room or account is ever replayed.
//
// It keeps whole rooms (keyframes) and, between them, the operations the room
// server ordered, each stamped with the desktop's clock when it was applied.
// A room at any recent time is a keyframe copy with the later operations
// replayed by the reducer. Stamps never go backwards: a record is stamped with
// the newest time seen so far when the clock reads earlier, so the keyframes
// and the log stay in time order and an operation is never stamped before a
// keyframe that does not contain it. A wall clock set back by more than
// `room_timeline_step_back_ms` moves the whole history back with it instead,
// keeping its spacing, so the history ends at the clock's time again rather
// than in its future (where every new record would pile onto one stamp
// until the clock caught up).
//
// Every change raises `revision`; the room tools quote it back when they
// change the selection, so a selection made against an older picture of the
// history is refused.

#include "base/time.hpp"
#include "desktop-core/rooms/room_model.hpp"
#include "desktop-core/rooms/room_ops.hpp"
#include "desktop-core/rooms/room_state.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace roost {

inline constexpr std::int64_t room_timeline_window_ms = 60'000;
inline constexpr std::size_t room_timeline_keyframe_cap = 24;
inline constexpr std::size_t room_timeline_op_cap = 4'000;
// A snapshot at most this long after the newest keyframe, with the same
// members, adds no keyframe: the op log carries what changed.
inline constexpr std::int64_t room_timeline_keyframe_close_ms = 4'999;
inline constexpr std::size_t room_timeline_frame_cap = 121;
// A clock this far behind the newest stamp was set back.
inline constexpr std::int64_t room_timeline_step_back_ms = 1'000;
// 24 copies of a very large room could hold a lot of memory; past this
// estimate the oldest keyframes go first (the newest one always stays).
inline constexpr std::size_t room_timeline_keyframe_budget_bytes = 64u * 1024 * 1024;

struct RoomTimelineMode {
    // Absent: Live. Present: Rewind at that time (Unix ms).
    std::optional<std::int64_t> rewind_at_ms;
    [[nodiscard]] bool live() const { return !rewind_at_ms; }
    friend bool operator==(RoomTimelineMode const&, RoomTimelineMode const&) = default;
};

struct RoomKeyframe {
    std::int64_t timestamp_ms = 0;
    Room room;
    // The estimate counted against the keyframe budget.
    std::size_t bytes = 0;
    friend bool operator==(RoomKeyframe const&, RoomKeyframe const&) = default;
};

struct LoggedOp {
    std::int64_t timestamp_ms = 0;
    Op op;
    friend bool operator==(LoggedOp const&, LoggedOp const&) = default;
};

struct RoomTimeline {
    RoomTimelineMode mode;
    // Oldest first, both in time order.
    std::deque<RoomKeyframe> keyframes;
    std::deque<LoggedOp> op_log;
    std::size_t keyframe_bytes = 0;
    // The identity of the recorded room; present once a snapshot was recorded.
    std::optional<std::string> room_code;
    std::optional<std::uint32_t> round;
    // The map's word; absent for a room without a map.
    std::optional<std::string> map;
    std::uint64_t account_generation = 1;
    std::uint64_t room_generation = 1;
    std::uint64_t revision = 0;
    // The largest time seen by records and view builds; 0 after a reset.
    std::int64_t newest_ms = 0;
    friend bool operator==(RoomTimeline const&, RoomTimeline const&) = default;
};

struct TimelineWindow {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    friend bool operator==(TimelineWindow const&, TimelineWindow const&) = default;
};

struct TimelineFrame {
    std::int64_t timestampMs = 0;
    // timestampMs − window end: zero or negative.
    std::int64_t offsetMs = 0;
    bool hasActivity = false;
    friend bool operator==(TimelineFrame const&, TimelineFrame const&) = default;
};

struct SelectFrameOutcome {
    enum class Kind : std::uint8_t { Stale, Empty, Missing, Selected };
    Kind kind = Kind::Stale;
    // The new revision when Selected.
    std::uint64_t revision = 0;
    friend bool operator==(SelectFrameOutcome const&, SelectFrameOutcome const&) = default;
};

enum class SelectLiveOutcome : std::uint8_t { Stale, Empty, Live };

// The clock in Unix ms as the recorder takes it: 0 before 1970.
[[nodiscard]] std::int64_t room_clock_ms(WallClock const& clock);

// Plus 1; a revision is never 0.
std::uint64_t room_timeline_bump(RoomTimeline& timeline);

// Empties the recorder, binds it to the two generations and gives the new revision.
std::uint64_t room_timeline_reset(RoomTimeline& timeline, std::uint64_t account_generation,
                                  std::uint64_t room_generation);

// A room of another identity (code, round, map, generations) starts a fresh
// history. Gives the new revision.
std::uint64_t room_timeline_record_snapshot(RoomTimeline& timeline, std::uint64_t account_generation,
                                            std::uint64_t room_generation, std::int64_t now_ms,
                                            Room const& room);

// False, and nothing changes, unless the generations match and a snapshot of
// this room was recorded since the last reset.
bool room_timeline_record_ops(RoomTimeline& timeline, std::uint64_t account_generation,
                              std::uint64_t room_generation, std::int64_t now_ms, std::span<Op const> ops);

// Records what a room connection reported: snapshots and op batches; other
// events change nothing.
void room_timeline_record_event(RoomTimeline& timeline, std::uint64_t account_generation,
                                std::uint64_t room_generation, std::int64_t now_ms,
                                RoomClientEvent const& event);

// Drops the keyframes and ops the window of `now_ms` no longer needs.
void room_timeline_prune(RoomTimeline& timeline, std::int64_t now_ms);

[[nodiscard]] TimelineWindow room_timeline_window(RoomTimeline const& timeline, std::int64_t now_ms);

// At most 121 frames, oldest first; the window end is always the last.
[[nodiscard]] std::vector<TimelineFrame> room_timeline_frames(RoomTimeline const& timeline,
                                                              std::int64_t now_ms);

// The room as it was at `t`: the newest keyframe at or before it, with the
// ops logged after that keyframe's millisecond and up to `t` replayed.
[[nodiscard]] std::optional<Room> room_timeline_room_at(RoomTimeline const& timeline, std::int64_t t);
[[nodiscard]] bool room_timeline_can_rebuild(RoomTimeline const& timeline, std::int64_t t);

[[nodiscard]] SelectFrameOutcome room_timeline_select_frame(RoomTimeline& timeline,
                                                            std::uint64_t account_generation,
                                                            std::uint64_t room_generation,
                                                            std::uint64_t expected_revision,
                                                            std::int64_t timestamp_ms);
[[nodiscard]] SelectLiveOutcome room_timeline_select_live(RoomTimeline& timeline,
                                                          std::uint64_t account_generation,
                                                          std::uint64_t room_generation,
                                                          std::uint64_t expected_revision);

// What building a view does to the recorder at `now_ms`: the newest time
// moves on, history slides out of the window, and a selection that left the
// window falls back to Live. Gives the window of the newest time.
TimelineWindow room_timeline_view_build(RoomTimeline& timeline, std::int64_t now_ms);

// A rough count of the bytes a room copy holds.
[[nodiscard]] std::size_t room_memory_estimate(Room const& room);

} // namespace roost
