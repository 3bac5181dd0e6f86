// The room tools view and its selections on a desktop core with a manual
// clock: the room connection's events are recorded, a past frame is selected
// and shown read-only, room actions are refused until Live, and stale or
// unlisted selections change nothing.

#include "base/helpers/scoped_env.hpp"
#include "base/helpers/temp_dir.hpp"
#include "desktop-core/rooms/room_core.hpp"
#include "desktop-core/rooms/room_tools.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t t0 = 1'760'000'000'000;

// The end of the response, shared by both full-text expectations. Its two closing braces end the
// capture object and then the response itself.
std::string const tail =
    R"("coverageQualification":"Modeled estimate from explicitly shared room kits only: FMJ, )"
    R"(upper torso, level 2 helmet/body, TTK <= 1.0 s at each band's far edge. Local drafts )"
    R"(are excluded; missing or unsupported weapon data stays Unknown.","capture":)"
    R"({"available":false,"status":"unsupported","message":"Video capture is unavailable. )"
    R"(Use Export JSON to save the current plan or selected replay."}})";

// The replay JSON expected below leaves out the code, team, created and touched values set here.
// The loadout is stored encoded: the 16 bytes of JSON become the 22 characters
// eyJwcmltYXJ5IjoibTQifQ, without padding.
Room small_room() {
    Room room;
    room.code = "ABCDEF";
    room.team = "Wolves";
    room.map = MapName::Zesty;
    room.round = 3;
    Member m;
    m.cid = "m1";
    m.name = "Ace";
    m.loadout = base64url_encode(R"({"primary":"m4"})");
    room.members["m1"] = m;
    room.seq = 9;
    room.created = 5;
    room.touched = 6;
    return room;
}

Op marker_put(std::string id) {
    return ShapePutOp{MarkerShape{std::move(id), {0.25, 0.5}, MarkerKind::Rally, std::nullopt, "Ace", {}, 7}};
}

// Gives each test its own core, data directory and clock, which stands at t0 until a test moves
// it. Members are destroyed in reverse order, so the state goes first, while the flag its loader
// reads, the environment and the directory still exist.
class RoomTools : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv env;
    ManualWallClock clock{WallTime{std::chrono::milliseconds(t0)}};
    // The loader reads this flag on each call through the captured fixture, so a test can switch
    // the data off and on after the core is created.
    bool ballistics_work = true;
    std::unique_ptr<DesktopState> state;

    void SetUp() override {
        // The environment is set before the core is created, so a data directory or APPDATA of the
        // machine running the tests cannot be picked up there.
        env.set("BASTION_DATA_DIR", dir.path().string());
        env.unset("APPDATA");
        DesktopStartInput input;
        input.client_id = "abc123XY";
        input.service_base = "https://svc.example";
        state = MUST(DesktopState::create(input, catalog_stored_document(),
                                          [this](std::string_view) -> BallisticsResult<Ballistics> {
                                              if (!ballistics_work)
                                                  return std::unexpected(BallisticsError{"offline"});
                                              return ballistics_read_builtin();
                                          }));
    }

    // Takes an absolute time, not a step forward; a test must move the clock before it delivers an
    // event meant for that time.
    void at(std::int64_t ms) { clock.set(WallTime{std::chrono::milliseconds(ms)}); }

    // A failed assertion here returns from this helper only; the calling test carries on.
    void deliver(RoomClientEvent event) {
        ASSERT_TRUE(apply_room_client_event(*state, 1, std::move(event), clock));
    }

    RoomToolsView view() { return MUST(room_tools_snapshot_view(*state, clock)); }

    // Gives "none" on success, so a selection that wrongly succeeds shows up as a readable
    // mismatch.
    std::string error_of(std::expected<RoomToolsView, CommandError> const& result) {
        return result ? std::string("none") : result.error().code;
    }
};

TEST_F(RoomTools, WithoutARoomTheViewIsLiveAndEmptyAndNothingSelects) {
    auto const v = view();
    EXPECT_EQ(room_tools_view_to_response(v),
              R"({"schemaVersion":1,"accountGeneration":1,"roomGeneration":1,"revision":1,"mode":"live",)"
              R"("readOnly":false,"availableSpanMs":0,"selectedTimestampMs":null,"selectedOffsetMs":null,)"
              R"("frames":[{"timestampMs":1760000000000,"offsetMs":0,"hasActivity":false}],"replay":null,)"
              R"("coverage":[],"coverageStatus":"empty",)" +
                  tail);
    // The generations and revision are current, so the refusal comes from the empty history. Even
    // the listed frame at t0 cannot be selected, since no room was recorded for it.
    EXPECT_EQ(error_of(core_room_tools_select_live(*state, 1, 1, v.revision, clock)), "frame_unavailable");
    EXPECT_EQ(error_of(core_room_tools_select_frame(*state, 1, 1, v.revision, t0, clock)),
              "frame_unavailable");
}

TEST_F(RoomTools, TheReplayShowsThePartOfTheRoomItDraws) {
    deliver(RoomSnapshotEvent{small_room(), "m1"});
    // Missing weapon data must not fail the view: it still carries the replay, and only the
    // coverage turns empty and "unavailable".
    ballistics_work = false;
    auto const v = view();
    EXPECT_EQ(room_tools_view_to_response(v),
              R"({"schemaVersion":1,"accountGeneration":1,"roomGeneration":1,"revision":3,"mode":"live",)"
              R"("readOnly":false,"availableSpanMs":0,"selectedTimestampMs":null,"selectedOffsetMs":null,)"
              R"("frames":[{"timestampMs":1760000000000,"offsetMs":0,"hasActivity":false}],)"
              R"("replay":{"map":"zesty","round":3,"shapes":{},"requests":{},"squads":{},"members":{"m1":)"
              R"({"cid":"m1","name":"Ace","view":"command","loadout":"eyJwcmltYXJ5IjoibTQifQ",)"
              R"("connected":false,"lastSeen":0}},"chat":[],"zone":null,"locked":false,"seq":9},)"
              R"("coverage":[],"coverageStatus":"unavailable",)" +
                  tail);
    // With the data set the shown room's kits are rated.
    ballistics_work = true;
    // The same core is asked again, so an earlier failed load must not stick.
    auto const rated = view();
    EXPECT_EQ(rated.coverageStatus, "ready");
    ASSERT_EQ(rated.coverage.size(), 1u);
    EXPECT_EQ(rated.coverage[0].sharedKits, 1u);
    EXPECT_EQ(rated.coverage[0].modeledKits, 1u);
}

TEST_F(RoomTools, ARewoundRoomIsReadOnlyUntilLiveIsSelected) {
    deliver(RoomSnapshotEvent{small_room(), "m1"});
    at(t0 + 1'000);
    deliver(RoomOpsEvent{{marker_put("s1")}});
    at(t0 + 2'000);
    auto const live = view();
    // The three frames are the snapshot at t0, the op at t0 + 1000 and the present at t0 + 2000.
    // Only the middle one is checked for activity, and the span is 2000 ms from first to last.
    ASSERT_EQ(live.frames.size(), 3u);
    EXPECT_TRUE(live.frames[1].hasActivity);
    EXPECT_EQ(live.replay->shapes.size(), 1u);
    EXPECT_EQ(live.availableSpanMs, 2'000);

    // Stale generations or revision, and times that are not frames, change nothing.
    EXPECT_EQ(error_of(core_room_tools_select_frame(*state, 1, 1, live.revision - 1, t0, clock)),
              "stale_room_tools");
    EXPECT_EQ(error_of(core_room_tools_select_frame(*state, 2, 1, live.revision, t0, clock)),
              "stale_room_tools");
    EXPECT_EQ(error_of(core_room_tools_select_frame(*state, 1, 2, live.revision, t0, clock)),
              "stale_room_tools");
    // This time lies inside the window but between two frames; a selection must match a listed
    // time exactly and is not rounded to a neighbour.
    EXPECT_EQ(error_of(core_room_tools_select_frame(*state, 1, 1, live.revision, t0 + 500, clock)),
              "frame_unavailable");
    // A revision ahead of the current one is stale as well: the check is for equality, not for
    // age.
    EXPECT_EQ(error_of(core_room_tools_select_live(*state, 1, 1, live.revision + 1, clock)),
              "stale_room_tools");
    EXPECT_EQ(view().revision, live.revision);

    // The room at t0 predates the op, so the replay has no shapes, and the offset is t0 - (t0 +
    // 2000) = -2000. The selection itself raises the revision by one.
    auto const rewound = MUST(core_room_tools_select_frame(*state, 1, 1, live.revision, t0, clock));
    EXPECT_EQ(rewound.revision, live.revision + 1);
    EXPECT_TRUE(rewound.rewind());
    EXPECT_EQ(rewound.selectedTimestampMs, t0);
    EXPECT_EQ(rewound.selectedOffsetMs, -2'000);
    EXPECT_TRUE(rewound.replay->shapes.empty());
    std::string const text = room_tools_view_to_response(rewound);
    EXPECT_NE(text.find(R"("mode":"rewind","readOnly":true,"availableSpanMs":2000,"selectedTimestampMs":)"
                        R"(1760000000000,"selectedOffsetMs":-2000,)"),
              std::string::npos)
        << text;

    // The room commands refuse every change while a past frame is shown.
    auto refused = core_room_apply(*state, std::nullopt, marker_put("s2"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "room_rewound");
    EXPECT_EQ(refused.error().message, "Select Live before changing the room.");
    EXPECT_FALSE(refused.error().retryable);

    // Ops still arrive while rewound; the newest frame selected shows offset 0.
    at(t0 + 3'000);
    deliver(RoomOpsEvent{{marker_put("s3")}});
    // The view is read again because recording the op moved the revision on, and a selection with
    // the earlier one would be stale.
    auto const newest = view();
    // The frame at t0 + 3000 holds s1 and s3; the refused s2 left no trace. Offset 0 is still a
    // rewind, so Live has to be selected explicitly.
    auto const last = MUST(core_room_tools_select_frame(*state, 1, 1, newest.revision, t0 + 3'000, clock));
    EXPECT_EQ(last.selectedOffsetMs, 0);
    EXPECT_EQ(last.replay->shapes.size(), 2u);

    auto const back = MUST(core_room_tools_select_live(*state, 1, 1, last.revision, clock));
    EXPECT_FALSE(back.rewind());
    EXPECT_EQ(back.revision, last.revision + 1);
    auto sent = core_room_apply(*state, std::nullopt, marker_put("s2"));
    // The command still fails, but now for want of a connection. The different message shows that
    // the rewind check no longer stops it.
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "Room is not connected.");
}

TEST_F(RoomTools, ASelectionThatLeavesTheWindowFallsBackOnTheNextView) {
    deliver(RoomSnapshotEvent{small_room(), "m1"});
    auto const first = view();
    auto const rewound = MUST(core_room_tools_select_frame(*state, 1, 1, first.revision, t0, clock));
    // The window now starts at (t0 + 60000) - 60000 = t0, so the selection sits exactly on its
    // edge and still counts as inside.
    at(t0 + 60'000);
    EXPECT_TRUE(view().rewind());
    at(t0 + 70'000);
    // The oldest keyframe stays, so the room is still shown; the window moved past t0.
    auto const later = view();
    EXPECT_FALSE(later.rewind());
    // Only the fallback to live counts here; the view at the edge changed nothing and left the
    // revision alone.
    EXPECT_EQ(later.revision, rewound.revision + 1);
    EXPECT_EQ(later.availableSpanMs, 60'000);
    // The window starts at (t0 + 70000) - 60000, a time at which nothing was recorded; the frame
    // is there because the window begins there.
    EXPECT_EQ(later.frames.front().timestampMs, t0 + 10'000);
    EXPECT_TRUE(later.replay);
}

TEST_F(RoomTools, APoisonedCoreAnswersStateUnavailable) {
    deliver(RoomSnapshotEvent{small_room(), "m1"});
    state->poison_core_for_test();
    EXPECT_EQ(error_of(room_tools_snapshot_view(*state, clock)), "state_unavailable");
    // Revision 3 is what one snapshot on a new core leads to, so the arguments are current and the
    // error can only come from the poisoned core.
    EXPECT_EQ(error_of(core_room_tools_select_live(*state, 1, 1, 3, clock)), "state_unavailable");
    EXPECT_EQ(error_of(core_room_tools_select_frame(*state, 1, 1, 3, t0, clock)), "state_unavailable");
}

TEST_F(RoomTools, LeavingResetsTheTimeline) {
    deliver(RoomSnapshotEvent{small_room(), "m1"});
    auto const before = view();
    ASSERT_TRUE(core_room_leave(*state, std::nullopt));
    auto const after = view();
    EXPECT_EQ(after.roomGeneration, 2u);
    // Leaving does not start the revision over, so a page still holding the earlier one cannot
    // match the new timeline by chance.
    EXPECT_GT(after.revision, before.revision);
    EXPECT_FALSE(after.replay);
    // Events of the left room are not recorded.
    ASSERT_TRUE(apply_room_client_event(*state, 1, RoomSnapshotEvent{small_room(), "m1"}, clock));
    // The late event is accepted by the call, which returns true, yet the replay stays empty. The
    // return value therefore does not tell whether an event was recorded.
    EXPECT_FALSE(view().replay);
}

} // namespace
} // namespace roost
