// The room timeline on explicit times: keyframes and the op log, pruning at
// the window's edge, the frame list and its thinning, rebuilding a past room,
// the selections with their revision checks, and the view build's slide.

#include "desktop-core/rooms/room_timeline.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace roost {
namespace {

constexpr std::int64_t t0 = 1'760'000'000'000;
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

Member member(std::string cid, std::string name = "Ace") {
    Member m;
    m.cid = std::move(cid);
    m.name = std::move(name);
    m.connected = true;
    return m;
}

Room room(std::string code = "ABCDEF", std::uint32_t round = 1, std::optional<MapName> map = MapName::Ozeti) {
    Room r;
    r.code = std::move(code);
    r.team = "Wolves";
    r.map = map;
    r.round = round;
    r.members["m1"] = member("m1");
    return r;
}

Op marker_put(std::string id) {
    return ShapePutOp{MarkerShape{std::move(id), {0.5, 0.5}, MarkerKind::Rally, std::nullopt, "Ace", {}, 1}};
}

// A timeline bound to generations (1, 1) with one keyframe at `at`.
RoomTimeline started(std::int64_t at = t0, Room const& first = room()) {
    RoomTimeline t;
    room_timeline_reset(t, 1, 1);
    room_timeline_record_snapshot(t, 1, 1, at, first);
    return t;
}

void record(RoomTimeline& t, std::int64_t at, Op op) {
    ASSERT_TRUE(room_timeline_record_ops(t, 1, 1, at, std::span<Op const>(&op, 1)));
}

TEST(RoomTimeline, AnEmptyRecorderListsOnlyNowAndSelectsNothing) {
    RoomTimeline t;
    room_timeline_reset(t, 1, 1);
    EXPECT_EQ(room_timeline_frames(t, t0), (std::vector<TimelineFrame>{{t0, 0, false}}));
    EXPECT_EQ(room_timeline_select_frame(t, 1, 1, t.revision, t0).kind, SelectFrameOutcome::Kind::Empty);
    EXPECT_EQ(room_timeline_select_live(t, 1, 1, t.revision), SelectLiveOutcome::Empty);
    EXPECT_FALSE(room_timeline_room_at(t, t0));
    // Ops before the first snapshot of a room are not recorded.
    std::uint64_t const revision = t.revision;
    Op op = marker_put("s1");
    EXPECT_FALSE(room_timeline_record_ops(t, 1, 1, t0, std::span<Op const>(&op, 1)));
    EXPECT_EQ(t.revision, revision);
    EXPECT_TRUE(t.op_log.empty());
}

TEST(RoomTimeline, KeyframesAreSpacedUnlessTheMembersChange) {
    RoomTimeline t = started();
    room_timeline_record_snapshot(t, 1, 1, t0 + 4'999, room());
    EXPECT_EQ(t.keyframes.size(), 1u);
    room_timeline_record_snapshot(t, 1, 1, t0 + 5'000, room());
    EXPECT_EQ(t.keyframes.size(), 2u);
    Room joined = room();
    joined.members["m2"] = member("m2", "Bee");
    room_timeline_record_snapshot(t, 1, 1, t0 + 5'001, joined);
    ASSERT_EQ(t.keyframes.size(), 3u);
    EXPECT_EQ(t.keyframes.back().timestamp_ms, t0 + 5'001);
    // A changed member field counts, not only a new entry.
    Room renamed = joined;
    renamed.members["m2"].name = "Bea";
    room_timeline_record_snapshot(t, 1, 1, t0 + 5'002, renamed);
    EXPECT_EQ(t.keyframes.size(), 4u);
}

TEST(RoomTimeline, AnotherIdentityStartsAFreshHistory) {
    struct Case {
        char const* what;
        Room next;
        std::uint64_t account;
        std::uint64_t room_generation;
    };
    Case const cases[] = {
        {"round", room("ABCDEF", 2), 1, 1},
        {"map", room("ABCDEF", 1, MapName::Zesty), 1, 1},
        {"no map", room("ABCDEF", 1, std::nullopt), 1, 1},
        {"code", room("GHJKLM"), 1, 1},
        {"account", room(), 2, 1},
        {"room generation", room(), 1, 2},
    };
    for (auto const& c : cases) {
        RoomTimeline t = started();
        record(t, t0 + 10, marker_put("s1"));
        std::uint64_t const before = t.revision;
        room_timeline_record_snapshot(t, c.account, c.room_generation, t0 + 20, c.next);
        EXPECT_EQ(t.keyframes.size(), 1u) << c.what;
        EXPECT_EQ(t.keyframes.front().timestamp_ms, t0 + 20) << c.what;
        EXPECT_TRUE(t.op_log.empty()) << c.what;
        // The reset and the record each count.
        EXPECT_EQ(t.revision, before + 2) << c.what;
    }
    RoomTimeline same = started();
    record(same, t0 + 10, marker_put("s1"));
    room_timeline_record_snapshot(same, 1, 1, t0 + 20, room());
    EXPECT_EQ(same.op_log.size(), 1u);
}

TEST(RoomTimeline, CapsDropTheOldestKeyframeAndOp) {
    RoomTimeline t = started();
    for (int i = 1; i < 25; ++i) {
        Room r = room();
        r.members["m1"].lastSeen = i;
        room_timeline_record_snapshot(t, 1, 1, t0 + i, r);
    }
    ASSERT_EQ(t.keyframes.size(), 24u);
    EXPECT_EQ(t.keyframes.front().timestamp_ms, t0 + 1);
    std::vector<Op> ops;
    for (int i = 0; i < 4'001; ++i)
        ops.push_back(ShapeDelOp{"s" + std::to_string(i)});
    ASSERT_TRUE(room_timeline_record_ops(t, 1, 1, t0 + 30, ops));
    ASSERT_EQ(t.op_log.size(), 4'000u);
    EXPECT_EQ(std::get<ShapeDelOp>(t.op_log.front().op).id, "s1");
}

TEST(RoomTimeline, PruningKeepsTheNewestKeyframeAtOrBeforeTheWindowStart) {
    std::int64_t const now = t0 + 100'000;
    RoomTimeline t = started(now - 70'000);
    record(t, now - 68'000, marker_put("old"));
    Room second = room();
    second.members["m2"] = member("m2");
    record(t, now - 65'000, marker_put("at-keyframe"));
    room_timeline_record_snapshot(t, 1, 1, now - 65'000, second);
    record(t, now - 10'000, marker_put("recent"));
    room_timeline_prune(t, now);
    ASSERT_EQ(t.keyframes.size(), 1u);
    EXPECT_EQ(t.keyframes.front().timestamp_ms, now - 65'000);
    ASSERT_EQ(t.op_log.size(), 2u);
    EXPECT_EQ(t.op_log.front().timestamp_ms, now - 65'000);
    // The window starts at now − 60 s; the room there can still be rebuilt.
    EXPECT_EQ(room_timeline_window(t, now), (TimelineWindow{now - 60'000, now}));
    EXPECT_TRUE(room_timeline_room_at(t, now - 60'000));
    // A keyframe exactly at the edge replaces the older one.
    room_timeline_prune(t, now + 5'000);
    EXPECT_EQ(t.keyframes.front().timestamp_ms, now - 65'000);
    Room third = second;
    third.members["m3"] = member("m3");
    room_timeline_record_snapshot(t, 1, 1, now - 1, third);
    room_timeline_prune(t, now + 59'999);
    EXPECT_EQ(t.keyframes.front().timestamp_ms, now - 1);
}

TEST(RoomTimeline, FramesAreThinnedToAtMost121WithTheWindowEndLast) {
    struct Case {
        std::size_t distinct;
        std::size_t frames;
        std::size_t step;
    };
    for (Case c : {Case{1, 1, 1}, Case{2, 2, 1}, Case{121, 121, 1}, Case{122, 62, 2}, Case{242, 121, 2},
                   Case{243, 82, 3}, Case{4'001, 119, 34}}) {
        // A keyframe at t0 (the window start), ops at the stamps between, now last.
        RoomTimeline t = started();
        std::vector<Op> one{ShapeDelOp{"x"}};
        for (std::size_t i = 1; i + 1 < c.distinct; ++i)
            ASSERT_TRUE(room_timeline_record_ops(t, 1, 1, t0 + std::int64_t(i), one));
        std::int64_t const now = t0 + std::int64_t(c.distinct) - 1;
        auto const frames = room_timeline_frames(t, now);
        ASSERT_EQ(frames.size(), c.frames) << c.distinct;
        EXPECT_EQ(frames.front().timestampMs, t0) << c.distinct;
        EXPECT_EQ(frames.back().timestampMs, now) << c.distinct;
        EXPECT_EQ(frames.back().offsetMs, 0) << c.distinct;
        if (c.frames > 2) {
            EXPECT_EQ(frames[1].timestampMs, t0 + std::int64_t(c.step)) << c.distinct;
        }
        for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
            EXPECT_LT(frames[i].timestampMs, frames[i + 1].timestampMs);
            EXPECT_EQ(frames[i].offsetMs, frames[i].timestampMs - now);
        }
    }
}

// A keyframe at t0 + 100 whose members differ from the first one: the op
// recorded just before it, at its millisecond, is held by it.
RoomTimeline with_op_inside_a_keyframe() {
    RoomTimeline t = started();
    record(t, t0 + 100, marker_put("in-keyframe"));
    Room second = room();
    second.members["m2"] = member("m2");
    room_timeline_record_snapshot(t, 1, 1, t0 + 100, second);
    return t;
}

TEST(RoomTimeline, ActivityMarksOnlyTheMillisecondsOfLoggedOps) {
    RoomTimeline t = with_op_inside_a_keyframe();
    record(t, t0 + 500, marker_put("later"));
    auto const frames = room_timeline_frames(t, t0 + 1'000);
    EXPECT_EQ(
        frames,
        (std::vector<TimelineFrame>{
            {t0, -1'000, false}, {t0 + 100, -900, true}, {t0 + 500, -500, true}, {t0 + 1'000, 0, false}}));
    // Past the minute, the window start is time-based and has no op of its own.
    auto const later = room_timeline_frames(t, t0 + 90'000);
    EXPECT_EQ(later.front(), (TimelineFrame{t0 + 30'000, -60'000, false}));
    EXPECT_EQ(later.size(), 2u);
}

TEST(RoomTimeline, ARoomIsRebuiltFromItsKeyframeAndTheOpsAfterIt) {
    RoomTimeline t = with_op_inside_a_keyframe();
    // Ops after the keyframe, at its millisecond too: they are stamped after it.
    record(t, t0 + 100, marker_put("a"));
    EXPECT_EQ(t.op_log.back().timestamp_ms, t0 + 101);
    record(t, t0 + 200, ShapeDelOp{"a"});
    record(t, t0 + 200, marker_put("b"));
    EXPECT_FALSE(room_timeline_room_at(t, t0 - 1));
    auto at = [&](std::int64_t ms) {
        auto r = room_timeline_room_at(t, ms);
        std::vector<std::string> ids;
        for (auto const& [id, shape] : r->shapes)
            ids.push_back(id);
        return ids;
    };
    // Before the second keyframe the op log replays onto the first.
    EXPECT_EQ(at(t0 + 99), std::vector<std::string>{});
    // The second keyframe's room lacks the op stamped at its millisecond: it is
    // taken as held, never replayed again.
    EXPECT_EQ(at(t0 + 100), std::vector<std::string>{});
    EXPECT_EQ(room_timeline_room_at(t, t0 + 100)->members.size(), 2u);
    EXPECT_EQ(at(t0 + 150), std::vector<std::string>{"a"});
    EXPECT_EQ(at(t0 + 200), std::vector<std::string>{"b"});
}

TEST(RoomTimeline, AClockAMomentBehindNeverStampsBeforeTheNewestTime) {
    RoomTimeline t = started(t0 + 10'000);
    record(t, t0 + 20'000, marker_put("a"));
    record(t, t0 + 19'500, marker_put("late"));
    EXPECT_EQ(t.op_log.back().timestamp_ms, t0 + 20'000);
    Room changed = room();
    changed.members["m2"] = member("m2");
    room_timeline_record_snapshot(t, 1, 1, t0 + 19'200, changed);
    ASSERT_EQ(t.keyframes.size(), 2u);
    EXPECT_EQ(t.keyframes.back().timestamp_ms, t0 + 20'000);
    record(t, t0 + 19'001, marker_put("later"));
    EXPECT_EQ(t.op_log.back().timestamp_ms, t0 + 20'001);
    auto rebuilt = room_timeline_room_at(t, t0 + 20'001);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->members.size(), 2u);
    EXPECT_EQ(rebuilt->shapes.size(), 1u);
    EXPECT_TRUE(rebuilt->shapes.contains("later"));
}

TEST(RoomTimeline, AClockSetBackAnHourTakesTheHistoryWithIt) {
    constexpr std::int64_t hour = 3'600'000;
    RoomTimeline t = started(t0);
    record(t, t0 + 10'000, marker_put("a"));
    record(t, t0 + 20'000, marker_put("b"));
    (void)room_timeline_view_build(t, t0 + 20'000);
    // Rewound to "a" before the clock moves.
    ASSERT_EQ(room_timeline_select_frame(t, 1, 1, t.revision, t0 + 10'000).kind,
              SelectFrameOutcome::Kind::Selected);
    std::uint64_t const before = t.revision;

    std::int64_t const now = t0 + 20'000 - hour;
    TimelineWindow const window = room_timeline_view_build(t, now);
    // The history ends at the clock's time, its spacing kept, the selection with it.
    EXPECT_EQ(window.end_ms, now);
    EXPECT_EQ(t.keyframes.front().timestamp_ms, t0 - hour);
    EXPECT_EQ(t.mode.rewind_at_ms, t0 + 10'000 - hour);
    EXPECT_GT(t.revision, before);
    auto frames = room_timeline_frames(t, t.newest_ms);
    EXPECT_EQ(frames.back().timestampMs, now);
    EXPECT_EQ(frames.back().offsetMs, 0);

    // What comes next is stamped by the clock again, one frame per moment.
    record(t, now + 5'000, marker_put("c"));
    record(t, now + 9'000, marker_put("d"));
    EXPECT_EQ(t.op_log.back().timestamp_ms, now + 9'000);
    (void)room_timeline_view_build(t, now + 9'000);
    ASSERT_EQ(room_timeline_select_frame(t, 1, 1, t.revision, now + 5'000).kind,
              SelectFrameOutcome::Kind::Selected);
    auto const shown = room_timeline_room_at(t, *t.mode.rewind_at_ms);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->shapes.contains("c"));
    EXPECT_FALSE(shown->shapes.contains("d"));
    // The frame of the page's own time is one of the list.
    EXPECT_EQ(room_timeline_select_frame(t, 1, 1, t.revision, now + 9'000).kind,
              SelectFrameOutcome::Kind::Selected);
}

TEST(RoomTimeline, SelectionsCheckGenerationsRevisionAndTheFrameList) {
    RoomTimeline t = started();
    record(t, t0 + 1'000, marker_put("a"));
    (void)room_timeline_view_build(t, t0 + 2'000);
    std::uint64_t const revision = t.revision;
    using Kind = SelectFrameOutcome::Kind;
    struct Case {
        std::uint64_t account, room_generation, revision;
        std::int64_t at;
        Kind kind;
    };
    for (Case c :
         {Case{2, 1, revision, t0 + 1'000, Kind::Stale}, Case{1, 2, revision, t0 + 1'000, Kind::Stale},
          Case{1, 1, revision - 1, t0 + 1'000, Kind::Stale}, Case{1, 1, revision, t0 + 999, Kind::Missing},
          Case{1, 1, revision, t0 + 2'001, Kind::Missing}}) {
        EXPECT_EQ(room_timeline_select_frame(t, c.account, c.room_generation, c.revision, c.at).kind, c.kind)
            << c.at;
        EXPECT_TRUE(t.mode.live());
        EXPECT_EQ(t.revision, revision);
    }
    EXPECT_EQ(room_timeline_select_frame(t, 1, 1, revision, t0 + 1'000),
              (SelectFrameOutcome{Kind::Selected, revision + 1}));
    EXPECT_EQ(t.mode.rewind_at_ms, t0 + 1'000);
    // The new revision selects again; the old one is stale, even for a listed frame.
    EXPECT_EQ(room_timeline_select_frame(t, 1, 1, revision, t0).kind, Kind::Stale);
    EXPECT_EQ(room_timeline_select_frame(t, 1, 1, revision + 1, t0).kind, Kind::Selected);
    EXPECT_EQ(room_timeline_select_live(t, 1, 1, revision + 1), SelectLiveOutcome::Stale);
    EXPECT_EQ(room_timeline_select_live(t, 1, 1, revision + 2), SelectLiveOutcome::Live);
    EXPECT_TRUE(t.mode.live());
    // Live while Live still counts.
    EXPECT_EQ(room_timeline_select_live(t, 1, 1, revision + 3), SelectLiveOutcome::Live);
    EXPECT_EQ(t.revision, revision + 4);
}

TEST(RoomTimeline, TheViewBuildSlidesTheWindowAndFallsBackToLive) {
    using Kind = SelectFrameOutcome::Kind;
    RoomTimeline t = started();
    (void)room_timeline_view_build(t, t0 + 70'000);
    std::uint64_t const revision = t.revision;
    ASSERT_EQ(room_timeline_select_frame(t, 1, 1, revision, t0 + 70'000).kind, Kind::Selected);
    (void)room_timeline_view_build(t, t0 + 70'001);
    EXPECT_EQ(t.mode.rewind_at_ms, t0 + 70'000);
    EXPECT_EQ(t.revision, revision + 1);
    // The end of the earlier view is no frame once the window moved on.
    EXPECT_EQ(room_timeline_select_frame(t, 1, 1, t.revision, t0 + 70'000).kind, Kind::Missing);
    // The time-based window start is selectable, and leaves the window a millisecond later.
    ASSERT_EQ(room_timeline_select_frame(t, 1, 1, t.revision, t0 + 10'001).kind, Kind::Selected);
    TimelineWindow const window = room_timeline_view_build(t, t0 + 70'002);
    EXPECT_EQ(window, (TimelineWindow{t0 + 10'002, t0 + 70'002}));
    EXPECT_TRUE(t.mode.live());
    EXPECT_EQ(t.revision, revision + 3);
    // The old keyframe stays: it is the newest at or before the window start.
    EXPECT_EQ(t.keyframes.size(), 1u);
}

TEST(RoomTimeline, ASnapshotThatLeavesNoRoomAtTheSelectionGoesLive) {
    RoomTimeline t = started();
    (void)room_timeline_view_build(t, t0 + 1'000);
    ASSERT_EQ(room_timeline_select_frame(t, 1, 1, t.revision, t0).kind, SelectFrameOutcome::Kind::Selected);
    Room changed = room();
    changed.members["m2"] = member("m2");
    room_timeline_record_snapshot(t, 1, 1, t0 + 61'000, changed);
    EXPECT_EQ(t.mode.rewind_at_ms, t0);
    Room again = changed;
    again.members["m3"] = member("m3");
    room_timeline_record_snapshot(t, 1, 1, t0 + 122'000, again);
    EXPECT_TRUE(t.mode.live());
}

TEST(RoomTimeline, TheKeyframeBudgetDropsTheOldestCopies) {
    // Rooms of about 10 MiB each: the budget holds six of them.
    RoomTimeline t = started();
    for (int i = 1; i <= 8; ++i) {
        Room big = room();
        big.members["m1"].lastSeen = i;
        big.members["m1"].loadout = std::string(10u * 1024 * 1024, 'k');
        room_timeline_record_snapshot(t, 1, 1, t0 + i, big);
        EXPECT_LE(t.keyframe_bytes, room_timeline_keyframe_budget_bytes);
    }
    EXPECT_EQ(t.keyframes.size(), 6u);
    EXPECT_EQ(t.keyframes.front().timestamp_ms, t0 + 3);
    // Older than the oldest kept keyframe: no frame and no room there.
    EXPECT_FALSE(room_timeline_room_at(t, t0 + 1));
    (void)room_timeline_view_build(t, t0 + 10);
    EXPECT_EQ(room_timeline_select_frame(t, 1, 1, t.revision, t0 + 1).kind,
              SelectFrameOutcome::Kind::Missing);
    // One room larger than the whole budget is still kept, alone.
    Room huge = room();
    huge.members["m1"].loadout = std::string(70u * 1024 * 1024, 'k');
    room_timeline_record_snapshot(t, 1, 1, t0 + 20, huge);
    EXPECT_EQ(t.keyframes.size(), 1u);
}

TEST(RoomTimeline, RevisionsSkipZero) {
    RoomTimeline t = started();
    t.revision = max_u64;
    EXPECT_EQ(room_timeline_record_snapshot(t, 1, 1, t0 + 1, room()), 1u);
    t.revision = max_u64;
    record(t, t0 + 2, marker_put("a"));
    EXPECT_EQ(t.revision, 1u);
    (void)room_timeline_view_build(t, t0 + 3);
    t.revision = max_u64;
    EXPECT_EQ(room_timeline_select_frame(t, 1, 1, max_u64, t0 + 2),
              (SelectFrameOutcome{SelectFrameOutcome::Kind::Selected, 1}));
}

TEST(RoomTimeline, SubtractionsSaturateAtTheEdgesOfTime) {
    RoomTimeline t;
    room_timeline_reset(t, 1, 1);
    room_timeline_record_snapshot(t, 1, 1, 0, room());
    EXPECT_EQ(room_timeline_window(t, 0), (TimelineWindow{0, 0}));
    (void)room_timeline_view_build(t, std::numeric_limits<std::int64_t>::max());
    auto const frames = room_timeline_frames(t, t.newest_ms);
    EXPECT_EQ(frames.back().timestampMs, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(frames.front().timestampMs, std::numeric_limits<std::int64_t>::max() - 60'000);
    RoomTimeline early;
    room_timeline_reset(early, 1, 1);
    std::int64_t const min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(room_timeline_window(early, min + 5), (TimelineWindow{min + 5, min + 5}));
    EXPECT_EQ(room_timeline_frames(early, min + 5), (std::vector<TimelineFrame>{{min + 5, 0, false}}));
}

} // namespace
} // namespace roost
