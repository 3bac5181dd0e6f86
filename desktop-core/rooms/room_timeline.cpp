/*
 * Records timed copies of a room and the operations between them, and rebuilds the room at a
 * recent moment from both. Snapshots and op batches come in through the record functions, which
 * first follow a clock that was set back and then stamp with `newest_ms`, so both deques stay in
 * time order. The binary searches here depend on that order. A rebuild copies the newest keyframe
 * at or before the wanted time and replays the later ops onto it. Selecting a frame or live only
 * sets `mode`, after the quoted generations and revision have matched. Pruning, the frame list and
 * the window share one 60-second bound.
 */
#include "desktop-core/rooms/room_timeline.hpp"

#include "desktop-core/rooms/room_reducer.hpp"

#include <algorithm>
#include <limits>

namespace roost {

namespace {

// Subtracts without signed overflow, which would be undefined behaviour. Only a negative `b` can
// push the result past the top and only a positive one past the bottom, so the sign of `b` picks
// the limit: the smallest value minus 1 stays the smallest value.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Gives the map as an owned string, the form the timeline stores and compares; no map stays
// absent, so two rooms without a map count as equal.
std::optional<std::string> map_word(std::optional<MapName> map) {
    if (!map)
        return std::nullopt;
    return std::string(room_word(*map));
}

// False after a reset, because the code and round are then absent. The first snapshot after a
// reset therefore resets once more before it is recorded.
bool same_identity(RoomTimeline const& t, std::uint64_t account_generation, std::uint64_t room_generation,
                   Room const& room) {
    return t.room_code && t.round && t.account_generation == account_generation &&
           t.room_generation == room_generation && *t.room_code == room.code && *t.round == room.round &&
           t.map == map_word(room.map);
}

bool has_identity(RoomTimeline const& t) {
    return t.room_code && t.round;
}

// The ops stamped after `after_ms` and at or before `until_ms`, as indexes into
// the log; the log is in stamp order.
std::pair<std::size_t, std::size_t> op_range(std::deque<LoggedOp> const& log, std::int64_t after_ms,
                                             std::int64_t until_ms) {
    // With stamps 100, 100, 105, 110, the range after 100 and up to 105 is [2, 3): both ops at 100
    // are left out and the one at 105 is in.
    auto by_stamp = [](LoggedOp const& entry, std::int64_t t) { return entry.timestamp_ms <= t; };
    auto const first = std::partition_point(log.begin(), log.end(),
                                            [&](LoggedOp const& entry) { return by_stamp(entry, after_ms); });
    // Searching from `first` keeps the end from falling before the start, so an `until_ms` earlier
    // than `after_ms` gives an empty range.
    auto const last = std::partition_point(first, log.end(),
                                           [&](LoggedOp const& entry) { return by_stamp(entry, until_ms); });
    return {static_cast<std::size_t>(first - log.begin()), static_cast<std::size_t>(last - log.begin())};
}

// Finds the first op not earlier than `t`; only an exact match of the millisecond counts.
bool has_op_at(std::deque<LoggedOp> const& log, std::int64_t t) {
    auto const at = std::partition_point(log.begin(), log.end(),
                                         [&](LoggedOp const& entry) { return entry.timestamp_ms < t; });
    return at != log.end() && at->timestamp_ms == t;
}

// The newest keyframe at or before `t`, or nothing.
RoomKeyframe const* keyframe_at(RoomTimeline const& timeline, std::int64_t t) {
    auto const& frames = timeline.keyframes;
    // The search stops at the first keyframe later than `t`, so the one before it is the answer,
    // and among equal stamps the last recorded wins. The pointer leads into the deque and must not
    // be kept once keyframes are added or dropped.
    auto const after = std::partition_point(frames.begin(), frames.end(),
                                            [&](RoomKeyframe const& k) { return k.timestamp_ms <= t; });
    if (after == frames.begin())
        return nullptr;
    return &*std::prev(after);
}

// After the wall clock was set back, every stamp moves back by the step, so
// the history keeps its spacing and ends at the clock's time. The revision
// moves too: frames picked before name times that are gone.
void follow_clock_step_back(RoomTimeline& timeline, std::int64_t now_ms) {
    // A `newest_ms` of 0 means nothing has been stamped since the reset. With the newest time at
    // 50,000, a clock reading 49,500 is only 500 behind and is left to the callers' max; a reading
    // of 40,000 gives a step of 10,000, and a keyframe at 45,000 moves to 35,000.
    if (timeline.newest_ms == 0 || saturating_sub(timeline.newest_ms, now_ms) <= room_timeline_step_back_ms)
        return;
    std::int64_t const step = saturating_sub(timeline.newest_ms, now_ms);
    auto back = [step](std::int64_t& stamp) { stamp = saturating_sub(stamp, step); };
    for (auto& keyframe : timeline.keyframes)
        back(keyframe.timestamp_ms);
    for (auto& entry : timeline.op_log)
        back(entry.timestamp_ms);
    // The selection moves by the same step, so it still names the same moment of the history.
    if (timeline.mode.rewind_at_ms)
        back(*timeline.mode.rewind_at_ms);
    // Set directly, since the callers' max would otherwise hold on to the time before the step.
    timeline.newest_ms = now_ms;
    room_timeline_bump(timeline);
}

// Needs at least one keyframe. The size is subtracted before the pop, while the entry still
// exists, so `keyframe_bytes` remains the sum over the kept keyframes.
void drop_oldest_keyframe(RoomTimeline& timeline) {
    timeline.keyframe_bytes -= timeline.keyframes.front().bytes;
    timeline.keyframes.pop_front();
}

// Counts capacity rather than length, because the reserved space is what a string holds. An
// optional string takes the overload below, which counts an absent one as nothing.
template <class Text>
std::size_t text_bytes(Text const& text) {
    return text.capacity();
}

std::size_t text_bytes(std::optional<std::string> const& text) {
    return text ? text->capacity() : 0;
}

// Adds up one shape whatever its alternative: the id, author and squad are read from each, while
// points, colour, text and label count only where that type has such a field. The `requires` tests
// are settled at compile time for each alternative.
std::size_t shape_bytes(Shape const& shape) {
    return std::visit(
        [](auto const& s) {
            std::size_t bytes = sizeof s + text_bytes(s.id) + text_bytes(s.by) + text_bytes(s.squad);
            if constexpr (requires { s.pts; })
                bytes += s.pts.capacity() * sizeof(MapPoint);
            if constexpr (requires { s.color; })
                bytes += text_bytes(s.color);
            if constexpr (requires { s.text; })
                bytes += text_bytes(s.text);
            if constexpr (requires { s.label; })
                bytes += text_bytes(s.label);
            return bytes;
        },
        shape);
}

// A map node costs its key, its value and the tree's links.
constexpr std::size_t node_overhead = 48;

} // namespace

// Feeds the keyframe budget, so it needs to be steady rather than exact. `sizeof` covers the fixed
// part of a value, and the text helpers add what its strings reserve. A new text field or
// container in the room has to be added here, or large rooms will be counted too small.
std::size_t room_memory_estimate(Room const& room) {
    std::size_t bytes = sizeof(Room) + text_bytes(room.code) + text_bytes(room.team) + text_bytes(room.zone);
    for (auto const& [id, shape] : room.shapes)
        bytes += node_overhead + text_bytes(id) + shape_bytes(shape);
    for (auto const& [id, r] : room.requests)
        bytes += node_overhead + text_bytes(id) + sizeof r + text_bytes(r.id) + text_bytes(r.note) +
                 text_bytes(r.by) + text_bytes(r.claimedBy) + text_bytes(r.acknowledgedBy) +
                 text_bytes(r.deliveredBy) + text_bytes(r.towerId);
    for (auto const& [id, s] : room.squads)
        bytes += node_overhead + text_bytes(id) + sizeof s + text_bytes(s.id) + text_bytes(s.name) +
                 text_bytes(s.color) + text_bytes(s.leader);
    for (auto const& [id, m] : room.members) {
        bytes += node_overhead + text_bytes(id) + sizeof m + text_bytes(m.cid) + text_bytes(m.name) +
                 text_bytes(m.squad) + text_bytes(m.loadout);
        if (m.steam)
            bytes += text_bytes(m.steam->sid) + text_bytes(m.steam->avatar);
    }
    // The vector's whole reserved storage is counted once here, so the loop adds just the texts
    // and no further `sizeof`.
    bytes += room.chat.capacity() * sizeof(ChatMsg);
    for (auto const& c : room.chat)
        bytes += text_bytes(c.id) + text_bytes(c.by) + text_bytes(c.text) + text_bytes(c.clientId);
    return bytes;
}

std::int64_t room_clock_ms(WallClock const& clock) {
    // Clamped while still unsigned; a larger value cast to a signed type would turn negative.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(unix_millis_now(clock), INT64_MAX));
}

// Wraps from the largest value to 1 and skips 0, the value an untouched timeline starts with.
std::uint64_t room_timeline_bump(RoomTimeline& timeline) {
    timeline.revision = timeline.revision == UINT64_MAX ? 1 : timeline.revision + 1;
    return timeline.revision;
}

// The revision is raised rather than cleared, so a selection quoting a revision from before the
// reset is refused. `keyframe_bytes` has to be zeroed together with the keyframes, or the budget
// would count copies that are gone.
std::uint64_t room_timeline_reset(RoomTimeline& timeline, std::uint64_t account_generation,
                                  std::uint64_t room_generation) {
    // 1. Generations.
    timeline.account_generation = account_generation;
    timeline.room_generation = room_generation;
    // 2. Identity.
    timeline.room_code.reset();
    timeline.round.reset();
    timeline.map.reset();
    // 3. Clock and mode.
    timeline.newest_ms = 0;
    timeline.mode = RoomTimelineMode{};
    // 4. History.
    timeline.keyframes.clear();
    timeline.op_log.clear();
    timeline.keyframe_bytes = 0;
    // 5. Revision.
    return room_timeline_bump(timeline);
}

// Adds a keyframe unless the newest one is close enough, then prunes and checks that a rewind
// selection can still be rebuilt; if not, the mode returns to live. The revision rises even when
// no keyframe was added. A snapshot of another identity raises it twice, once in the reset and
// once at the end.
std::uint64_t room_timeline_record_snapshot(RoomTimeline& timeline, std::uint64_t account_generation,
                                            std::uint64_t room_generation, std::int64_t now_ms,
                                            Room const& room) {
    // 1. A new round, map or room starts a fresh history.
    if (!same_identity(timeline, account_generation, room_generation, room))
        room_timeline_reset(timeline, account_generation, room_generation);
    // Written again each time because a reset has just cleared it; for an unchanged room this
    // stores the same values.
    timeline.room_code = room.code;
    timeline.round = room.round;
    timeline.map = map_word(room.map);
    // 2.
    follow_clock_step_back(timeline, now_ms);
    // A clock that slipped back by no more than the step limit leaves the newest time where it
    // was, so the stamp cannot precede earlier records.
    timeline.newest_ms = std::max(timeline.newest_ms, now_ms);
    std::int64_t const stamp = timeline.newest_ms;
    // 3. Changes other than the members between close keyframes are in the op log.
    bool const close =
        !timeline.keyframes.empty() &&
        saturating_sub(stamp, timeline.keyframes.back().timestamp_ms) <= room_timeline_keyframe_close_ms &&
        timeline.keyframes.back().room.members == room.members;
    // With the newest keyframe at 10,000 and the same members, a snapshot at 14,999 adds nothing
    // and one at 15,000 adds a keyframe. A change of members adds one at once.
    if (!close) {
        std::size_t const bytes = room_memory_estimate(room);
        timeline.keyframes.push_back(RoomKeyframe{stamp, room, bytes});
        timeline.keyframe_bytes += bytes;
        while (timeline.keyframes.size() > room_timeline_keyframe_cap)
            drop_oldest_keyframe(timeline);
        // Stops at one keyframe, so a single room larger than the budget is still kept and can be
        // shown.
        while (timeline.keyframes.size() > 1 && timeline.keyframe_bytes > room_timeline_keyframe_budget_bytes)
            drop_oldest_keyframe(timeline);
    }
    // 4.
    room_timeline_prune(timeline, now_ms);
    // 5.
    if (timeline.mode.rewind_at_ms && !room_timeline_can_rebuild(timeline, *timeline.mode.rewind_at_ms))
        timeline.mode = RoomTimelineMode{};
    // 6.
    return room_timeline_bump(timeline);
}

// Appends a batch under one stamp, so a rebuilt room shows the whole batch or none of it. Without
// a recorded snapshot there would be no base to replay onto, hence the identity check. The checks
// come before anything is touched, so a refusal leaves the clock, log and revision as they were.
bool room_timeline_record_ops(RoomTimeline& timeline, std::uint64_t account_generation,
                              std::uint64_t room_generation, std::int64_t now_ms, std::span<Op const> ops) {
    // 1.
    if (account_generation != timeline.account_generation || room_generation != timeline.room_generation ||
        !has_identity(timeline))
        return false;
    // 2-3. Ops stamped at a keyframe's millisecond count as held by it, so a
    // batch that arrives after that keyframe is stamped a millisecond later:
    // otherwise the room of now would be rebuilt without it.
    follow_clock_step_back(timeline, now_ms);
    // If the last keyframe is at 10,000 and the clock also reads 10,000, the batch gets 10,001 and
    // `newest_ms` runs one millisecond ahead of the clock. A later snapshot is then stamped no
    // earlier than 10,001.
    timeline.newest_ms = std::max(timeline.newest_ms, now_ms);
    if (!timeline.keyframes.empty() && timeline.keyframes.back().timestamp_ms == timeline.newest_ms &&
        timeline.newest_ms < std::numeric_limits<std::int64_t>::max())
        ++timeline.newest_ms;
    for (auto const& op : ops)
        timeline.op_log.push_back(LoggedOp{timeline.newest_ms, op});
    // 4.
    while (timeline.op_log.size() > room_timeline_op_cap)
        timeline.op_log.pop_front();
    // 5.
    room_timeline_bump(timeline);
    // An empty batch also counts as recorded and raises the revision.
    return true;
}

// The result of recording ops is dropped on purpose: a refused batch has changed nothing, so there
// is nothing to undo.
void room_timeline_record_event(RoomTimeline& timeline, std::uint64_t account_generation,
                                std::uint64_t room_generation, std::int64_t now_ms,
                                RoomClientEvent const& event) {
    if (auto const* snapshot = std::get_if<RoomSnapshotEvent>(&event))
        room_timeline_record_snapshot(timeline, account_generation, room_generation, now_ms, snapshot->room);
    else if (auto const* batch = std::get_if<RoomOpsEvent>(&event))
        (void)room_timeline_record_ops(timeline, account_generation, room_generation, now_ms, batch->ops);
}

// With `now_ms` at 100,000 the bound is 40,000. Of keyframes at 30,000, 38,000 and 45,000 only the
// first goes: 38,000 is still the base for rebuilding 40,000. At least one keyframe remains if
// there was one.
void room_timeline_prune(RoomTimeline& timeline, std::int64_t now_ms) {
    // 1.
    std::int64_t const bound = saturating_sub(now_ms, room_timeline_window_ms);
    // 2. The oldest kept keyframe is the newest at or before the bound.
    while (timeline.keyframes.size() >= 2 && timeline.keyframes[1].timestamp_ms <= bound)
        drop_oldest_keyframe(timeline);
    // 3-4. An op at the oldest keyframe's millisecond stays.
    std::int64_t const keep_from =
        timeline.keyframes.empty() ? bound : timeline.keyframes.front().timestamp_ms;
    // Ops older than the first kept keyframe cannot be replayed onto any keyframe, so they can go.
    while (!timeline.op_log.empty() && timeline.op_log.front().timestamp_ms < keep_from)
        timeline.op_log.pop_front();
}

// The window starts at the oldest keyframe while the history is shorter than 60 seconds: with a
// first keyframe at 90,000 and now at 100,000 it is 90,000 to 100,000. Without keyframes it is the
// single point `now_ms`. The end is never before the start, even if the oldest keyframe is later
// than `now_ms`.
TimelineWindow room_timeline_window(RoomTimeline const& timeline, std::int64_t now_ms) {
    std::int64_t const oldest = timeline.keyframes.empty() ? now_ms : timeline.keyframes.front().timestamp_ms;
    std::int64_t const start = std::max(saturating_sub(now_ms, room_timeline_window_ms), oldest);
    return TimelineWindow{start, std::max(now_ms, start)};
}

std::vector<TimelineFrame> room_timeline_frames(RoomTimeline const& timeline, std::int64_t now_ms) {
    // 1.
    TimelineWindow const window = room_timeline_window(timeline, now_ms);
    auto inside = [&](std::int64_t t) { return window.start_ms <= t && t <= window.end_ms; };
    // 2-3.
    std::vector<std::int64_t> stamps;
    // The extra two places are for the window's start and end.
    stamps.reserve(timeline.keyframes.size() + timeline.op_log.size() + 2);
    for (auto const& keyframe : timeline.keyframes) {
        if (inside(keyframe.timestamp_ms))
            stamps.push_back(keyframe.timestamp_ms);
    }
    for (auto const& entry : timeline.op_log) {
        // Ops of one batch share a stamp, so comparing with the last entry keeps a large batch
        // from filling the list. Repeats between keyframes and ops remain until the sort and
        // `unique` below.
        if (inside(entry.timestamp_ms) && (stamps.empty() || stamps.back() != entry.timestamp_ms))
            stamps.push_back(entry.timestamp_ms);
    }
    stamps.push_back(window.start_ms);
    stamps.push_back(window.end_ms);
    std::ranges::sort(stamps);
    stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());
    // 4.
    std::size_t const count = stamps.size();
    // Rounds up, so the thinned list fits the cap: 121 stamps give step 1, 122 give step 2 and
    // keep 61, and 300 give step 3 and keep 100.
    std::size_t const step =
        std::max<std::size_t>(1, (count + room_timeline_frame_cap - 1) / room_timeline_frame_cap);
    std::vector<std::int64_t> kept;
    kept.reserve(room_timeline_frame_cap + 1);
    for (std::size_t i = 0; i < count; i += step)
        kept.push_back(stamps[i]);
    // 5. The window end is always shown.
    if (kept.back() != window.end_ms) {
        // With 242 stamps, step 2 keeps indexes 0 to 240, which is already 121 frames, so the last
        // one is replaced by the window end instead of adding a 122nd.
        if (kept.size() == room_timeline_frame_cap)
            kept.back() = window.end_ms;
        else
            kept.push_back(window.end_ms);
    }
    // 6.
    std::vector<TimelineFrame> frames;
    frames.reserve(kept.size());
    for (std::int64_t t : kept) {
        // Activity means an op at exactly this stamp; that of a stamp thinned out above is not
        // passed on to its neighbour.
        frames.push_back(TimelineFrame{t, saturating_sub(t, window.end_ms), has_op_at(timeline.op_log, t)});
    }
    return frames;
}

// True exactly when `room_timeline_room_at` would give a room, but without copying one.
bool room_timeline_can_rebuild(RoomTimeline const& timeline, std::int64_t t) {
    return keyframe_at(timeline, t) != nullptr;
}

// Works on a copy, so the stored keyframe stays as recorded. With a keyframe at 10,000 and ops at
// 10,001 and 12,000, asking for 11,000 replays only the first op. A time before the oldest
// keyframe gives nothing.
std::optional<Room> room_timeline_room_at(RoomTimeline const& timeline, std::int64_t t) {
    // 1.
    RoomKeyframe const* keyframe = keyframe_at(timeline, t);
    if (!keyframe)
        return std::nullopt;
    // 2.
    Room room = keyframe->room;
    // 3-4. Ops at the keyframe's own millisecond are already in it.
    auto const [first, last] = op_range(timeline.op_log, keyframe->timestamp_ms, t);
    for (std::size_t i = first; i < last; ++i)
        room_apply_op(room, timeline.op_log[i].op);
    return room;
}

SelectFrameOutcome room_timeline_select_frame(RoomTimeline& timeline, std::uint64_t account_generation,
                                              std::uint64_t room_generation, std::uint64_t expected_revision,
                                              std::int64_t timestamp_ms) {
    using Kind = SelectFrameOutcome::Kind;
    // 1.
    if (account_generation != timeline.account_generation || room_generation != timeline.room_generation ||
        expected_revision != timeline.revision)
        return {Kind::Stale};
    // 2.
    if (timeline.keyframes.empty())
        return {Kind::Empty};
    // 3-4. No pruning and no clock here: the frames of the last view built.
    auto const frames = room_timeline_frames(timeline, timeline.newest_ms);
    // The time must be one of the listed frames; a time inside the window but between two frames
    // is Missing.
    if (std::ranges::none_of(frames, [&](TimelineFrame const& f) { return f.timestampMs == timestamp_ms; }))
        return {Kind::Missing};
    // 5.
    if (!room_timeline_can_rebuild(timeline, timestamp_ms))
        return {Kind::Missing};
    // 6.
    timeline.mode = RoomTimelineMode{timestamp_ms};
    timeline.revision = expected_revision;
    // The new revision follows directly on the quoted one, so a selection quoting 7 gives 8, and a
    // second request still quoting 7 is Stale.
    return {Kind::Selected, room_timeline_bump(timeline)};
}

// Raises the revision even if the mode was already live. A timeline without keyframes is refused
// as Empty and stays unchanged.
SelectLiveOutcome room_timeline_select_live(RoomTimeline& timeline, std::uint64_t account_generation,
                                            std::uint64_t room_generation, std::uint64_t expected_revision) {
    if (account_generation != timeline.account_generation || room_generation != timeline.room_generation ||
        expected_revision != timeline.revision)
        return SelectLiveOutcome::Stale;
    if (timeline.keyframes.empty())
        return SelectLiveOutcome::Empty;
    timeline.mode = RoomTimelineMode{};
    room_timeline_bump(timeline);
    return SelectLiveOutcome::Live;
}

// Changes the timeline although it serves a view. The clock step is followed first, so that the
// selection is compared with the window after both have moved.
TimelineWindow room_timeline_view_build(RoomTimeline& timeline, std::int64_t now_ms) {
    // 1-2.
    follow_clock_step_back(timeline, now_ms);
    timeline.newest_ms = std::max(timeline.newest_ms, now_ms);
    // Uses `newest_ms` and not `now_ms`, which may lag slightly behind it; pruning and the window
    // then share the same bound.
    room_timeline_prune(timeline, timeline.newest_ms);
    // 3.
    TimelineWindow const window = room_timeline_window(timeline, timeline.newest_ms);
    // A selection at 35,000 is dropped once the window starts at 40,000. The revision rises
    // because the mode changed; a build that neither drops a selection nor follows a clock step
    // leaves it alone.
    if (auto const s = timeline.mode.rewind_at_ms; s && (*s < window.start_ms || *s > window.end_ms)) {
        timeline.mode = RoomTimelineMode{};
        room_timeline_bump(timeline);
    }
    return window;
}

} // namespace roost
