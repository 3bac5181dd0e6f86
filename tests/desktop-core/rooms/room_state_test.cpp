/*
 * Checks, on plain values with no core or clock, how a room state becomes response JSON, how a
 * snapshot event is taken into it, and how the state and the timeline return to their defaults.
 * The resets keep one counter going, so a holder of an older number can tell that its state is
 * gone. Whole values are compared after a reset, so a field left over from before fails the test.
 */
#include "desktop-core/rooms/room_state.hpp"
#include "desktop-core/rooms/room_timeline.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace roost {
namespace {

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

TEST(RoomState, IdleViewWritesEveryKey) {
    RoomState state;
    state.generation = 3;
    EXPECT_EQ(room_view_to_response(room_view(state)),
              R"({"failedPlanImport":null,"lastPlanImport":null,"generation":3,"state":"idle",)"
              R"("code":null,"room":null,"you":null,"message":null,"lost":[]})");
    state.state = "offline";
    state.failed_plan_import = FailedPlanImport{"r-1", "Plan refused"};
    state.last_plan_import = "r-0";
    state.code = "ABCD";
    state.you = "m1";
    state.message = "Room connection interrupted; reconnecting\u2026";
    EXPECT_EQ(room_view_to_response(room_view(state)),
              R"({"failedPlanImport":{"requestId":"r-1","message":"Plan refused"},"lastPlanImport":"r-0",)"
              R"("generation":3,"state":"offline","code":"ABCD","room":null,"you":"m1",)"
              R"("message":"Room connection interrupted; reconnecting…","lost":[]})");
}

TEST(RoomState, ResetClearsEverythingAndAdvancesTheGeneration) {
    RoomState state;
    state.state = "online";
    state.code = "ABCD";
    state.failed_plan_import = FailedPlanImport{"r", "m"};
    state.last_plan_import = "r";
    state.generation = 7;
    room_state_reset_idle(state);
    EXPECT_EQ(state, (RoomState{.generation = 8}));
    // Adding one to the largest value would wrap to 0; the reset goes on to 1 instead, so 0 never
    // follows a reset.
    state.generation = max_u64;
    room_state_reset_idle(state);
    EXPECT_EQ(state.generation, 1u);
}

// A pump frees the room that a snapshot replaced after it has published,
// outside the core lock: the event hands it back.
TEST(RoomState, SnapshotHandsBackTheRoomItReplaced) {
    RoomState state;
    Room first;
    first.code = "ABCDEF";
    first.seq = 1;
    Room second = first;
    second.seq = 2;
    second.chat.push_back(ChatMsg{"m1", "Ace", "hello", 5, std::nullopt});
    RoomClientEvent event = RoomSnapshotEvent{first, "me"};
    EXPECT_TRUE(room_state_take_event(state, event));
    EXPECT_EQ(state.room, first);
    // Assigning a new event drops what the first call handed back, so the room checked at the end
    // can only come from the second call.
    event = RoomSnapshotEvent{second, "me"};
    EXPECT_TRUE(room_state_take_event(state, event));
    EXPECT_EQ(state.room, second);
    EXPECT_EQ(state.code, "ABCDEF");
    EXPECT_EQ(state.you, "me");
    EXPECT_EQ(std::get<RoomSnapshotEvent>(event).room, first);
}

TEST(RoomTimeline, ResetBindsTheGenerationsAndBumpsTheRevision) {
    RoomTimeline timeline;
    timeline.mode.rewind_at_ms = 1'000;
    timeline.room_code = "ABCD";
    timeline.round = 2;
    timeline.map = "Harbour";
    timeline.newest_ms = 5'000;
    timeline.revision = 4;
    // The revision goes from 4 to 5 and is also the return value. The two generations differ, so
    // swapping them would show.
    EXPECT_EQ(room_timeline_reset(timeline, 3, 9), 5u);
    EXPECT_EQ(timeline, (RoomTimeline{.account_generation = 3, .room_generation = 9, .revision = 5}));
    EXPECT_TRUE(timeline.mode.live());
    timeline.revision = max_u64;
    EXPECT_EQ(room_timeline_reset(timeline, 3, 9), 1u);
}

} // namespace
} // namespace roost
