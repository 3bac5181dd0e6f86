// The desktop core's room operations without a network: what each
// connection event does to the room state, the order of the apply checks,
// and the generation rules of leave.

#include "desktop-core/rooms/room_core.hpp"
#include "desktop-core/rooms/room_server_msg.hpp"
#include "desktop-core/rooms/room_socket.hpp"
#include "desktop-core/rooms/room_wire.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

std::unique_ptr<DesktopState> make_state() {
    DesktopStartInput input;
    input.client_id = "TESTCID1";
    input.service_base = "http://127.0.0.1:1";
    return MUST(DesktopState::create(input));
}

TEST(RoomCore, EventsChangeTheStateOfTheCurrentGenerationOnly) {
    auto state = make_state();
    {
        auto core = MUST(state->lock_desktop_core());
        core->room.code = "ABCDEF";
        core->room.state = "connecting";
    }
    // An older pump changes nothing.
    auto old = MUST(apply_room_client_event(*state, 0, RoomStatusEvent{RoomStatus::Online}));
    EXPECT_FALSE(old);
    Room room;
    room.code = "ABCDEF";
    room.team = "Wolves";
    auto snap = MUST(apply_room_client_event(*state, 1, RoomSnapshotEvent{room, "me"}));
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->state, "online");
    EXPECT_EQ(snap->you, "me");
    // Ops alone publish nothing; the newest plan import wins.
    auto ops = MUST(apply_room_client_event(
        *state, 1, RoomOpsEvent{{PlanImportOp{"r1", 0, {}}, RoundNewOp{}, PlanImportOp{"r2", 0, {}}}}));
    EXPECT_FALSE(ops);
    auto error = MUST(apply_room_client_event(*state, 1, RoomErrorEvent{"Plan refused", "r3"}));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->last_plan_import, "r2");
    EXPECT_EQ(error->failed_plan_import, (FailedPlanImport{"r3", "Plan refused"}));
    auto gone = MUST(apply_room_client_event(*state, 1, RoomDisconnectedEvent{"read: eof"}));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->state, "offline");
    EXPECT_EQ(gone->message, std::string(room_reconnecting_message));
    auto back = MUST(apply_room_client_event(*state, 1, RoomStatusEvent{RoomStatus::Connecting}));
    EXPECT_FALSE(back->message);
    EXPECT_EQ(back->failed_plan_import, error->failed_plan_import);
}

TEST(RoomCore, ApplyChecksRunInOrder) {
    auto state = make_state();
    // Too large is refused before the lock, even a poisoned one.
    ChatOp big{std::string(room_op_max_bytes, 'x'), std::nullopt};
    auto error_of = [&](std::optional<ExpectedGenerations> expected, Op op) {
        auto result = core_room_apply(*state, expected, std::move(op));
        return result ? std::string("ok") : result.error().code + ": " + result.error().message;
    };
    EXPECT_EQ(error_of(std::nullopt, big), "room_action_too_large: Room action exceeds its safe size.");
    EXPECT_EQ(error_of(ExpectedGenerations{7, 7}, ChatOp{"hi", std::nullopt}),
              "stale_account: Account changed while sending the room action.");
    EXPECT_EQ(error_of(ExpectedGenerations{1, 7}, ChatOp{"hi", std::nullopt}),
              "stale_room: The room changed while sending the room action.");
    EXPECT_EQ(error_of(std::nullopt, ChatMsgOp{}), "invalid_room_action: Room action is invalid.");
    // A chat line says what became of it; a change of the room what to do.
    EXPECT_EQ(error_of(std::nullopt, ChatOp{"hi", std::nullopt}),
              "room_offline: The room is offline; the message was not sent.");
    EXPECT_EQ(error_of(std::nullopt, RoundNewOp{}),
              "room_offline: Reconnect to the room before sending changes.");
    {
        auto core = MUST(state->lock_desktop_core());
        core->room.state = "online";
        core->room.you = "me";
    }
    EXPECT_EQ(error_of(std::nullopt, MemberSetOp{.cid = "other"}),
              "invalid_room_action: Room action is invalid.");
    EXPECT_EQ(error_of(std::nullopt, ChatOp{"hi", std::nullopt}), "room_offline: Room is not connected.");
    auto [sender, receiver] = make_room_op_channel();
    {
        auto core = MUST(state->lock_desktop_core());
        core->room_sender = sender;
    }
    EXPECT_EQ(error_of(std::nullopt, MemberSetOp{.cid = "me"}), "ok");
    Op got;
    EXPECT_EQ(receiver.try_receive(got), RoomOpReceiver::Poll::Ready);
    // A plan import has its own, larger limit: exactly at it passes.
    PlanImportOp import{"r", 0, {}};
    std::string encoded;
    ASSERT_TRUE(room_encode_op(import, encoded));
    import.requestId = std::string(room_plan_import_max_bytes - encoded.size() + 1, 'r');
    EXPECT_EQ(error_of(std::nullopt, import), "ok");
    import.requestId.push_back('r');
    EXPECT_EQ(error_of(std::nullopt, import), "room_action_too_large: Room action exceeds its safe size.");
    state->poison_core_for_test();
    EXPECT_EQ(error_of(std::nullopt, big), "room_action_too_large: Room action exceeds its safe size.");
}

TEST(RoomCore, LeaveRaisesTheGenerationAndClosesTheConnection) {
    auto state = make_state();
    auto [sender, receiver] = make_room_op_channel();
    {
        auto core = MUST(state->lock_desktop_core());
        core->room_sender = std::move(sender);
        core->room.generation = UINT64_MAX;
    }
    auto left = MUST(core_room_leave(*state, ExpectedGenerations{1, UINT64_MAX}));
    EXPECT_EQ(left.generation, 1u);
    EXPECT_EQ(left.state, "idle");
    Op got;
    EXPECT_EQ(receiver.try_receive(got), RoomOpReceiver::Poll::Closed);
    auto again = core_room_leave(*state, ExpectedGenerations{1, UINT64_MAX});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "The room changed while leaving.");
}

// The connection thread starts before anything changes: when it cannot, the
// room, its connection and both generations stay as they were.
TEST(RoomCore, ConnectionThatCannotStartLeavesTheStateAlone) {
    auto state = make_state();
    auto [sender, receiver] = make_room_op_channel();
    int attempts = 0;
    RoomState before;
    {
        auto core = MUST(state->lock_desktop_core());
        core->room.state = "online";
        core->room.code = "ABCDEF";
        core->room.you = "me";
        core->room.room = Room{};
        core->room.generation = 41;
        core->room_sender = std::move(sender);
        core->room_socket.start_thread =
            [&attempts](std::function<void()>) -> std::expected<void, std::string> {
            ++attempts;
            return std::unexpected("Resource temporarily unavailable");
        };
        before = core->room;
    }
    for (auto expected : {std::optional<ExpectedGenerations>{}, std::optional{ExpectedGenerations{1, 41}},
                          std::optional{ExpectedGenerations{1, std::nullopt}}}) {
        auto connected = core_room_connect(*state, "qwerty", "Ace", expected);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error().code, "room_connect_failed");
        EXPECT_EQ(connected.error().message, "The room connection could not be started.");
        EXPECT_FALSE(connected.error().retryable);
        auto core = MUST(state->lock_desktop_core());
        EXPECT_EQ(core->room, before);
        EXPECT_EQ(core->account_generation, 1u);
    }
    EXPECT_EQ(attempts, 3);
    // The old connection is still the current one: it was not told to stop.
    EXPECT_TRUE(core_room_apply(*state, std::nullopt, ChatOp{"still here", std::nullopt}));
    Op got;
    ASSERT_EQ(receiver.try_receive(got), RoomOpReceiver::Poll::Ready);
    EXPECT_EQ(got, (Op{ChatOp{"still here", std::nullopt}}));
}

// An operation reaches the connection with the message written for the size
// check, which the socket sends as it is; the commands' form of the apply
// makes no copy of the state and answers the same refusals.
TEST(RoomCore, OperationTravelsWithItsWrittenMessage) {
    auto state = make_state();
    Op const op = ShapePutOp{TextShape{"t", {0.5, 0.25}, "hi", "#fff", "", {}, 0}};
    auto offline = core_room_send(*state, std::nullopt, op);
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().message, "Reconnect to the room before sending changes.");
    auto [sender, receiver] = make_room_op_channel();
    {
        auto core = MUST(state->lock_desktop_core());
        core->room.state = "online";
        core->room_sender = std::move(sender);
    }
    ASSERT_TRUE(core_room_send(*state, std::nullopt, op));
    RoomOutgoingOp got;
    ASSERT_EQ(receiver.try_receive(got), RoomOpReceiver::Poll::Ready);
    EXPECT_EQ(got.op, op);
    std::string expected;
    ASSERT_TRUE(room_write_client_msg(ClientOp{op}, expected));
    EXPECT_EQ(got.frame, expected);
}

// With a spare copy of the room the batch's Snapshot is made from it, brought
// up to date alongside the room: the same report as a copy of the room, and
// the spare is used up. A message that changes the room any other way drops
// the spare, so it never reports a room other than the session's.
TEST(RoomCore, SpareRoomReportsTheSameRoomAsACopy) {
    auto [events, receiver] = make_channel<RoomClientEvent>();
    auto snapshot_of = [&receiver] {
        std::optional<Room> last;
        while (auto event = receiver.try_receive())
            if (auto* snapshot = std::get_if<RoomSnapshotEvent>(&*event))
                last = snapshot->room;
        return last;
    };
    Room start;
    start.code = "ABCDEF";
    start.seq = 4;
    start.shapes.emplace("t", TextShape{"t", {0.5, 0.5}, "old", "#fff", "", {}, 0});
    ServerOps const batch{5,
                          {ShapePutOp{TextShape{"t", {0.5, 0.5}, "new", "#fff", "", {}, 0}},
                           ChatMsgOp{ChatMsg{"m5", "Ace", "hi", 9, std::nullopt}}, ShapeDelOp{"gone"}},
                          "other"};

    std::optional<Room> copied = start;
    ASSERT_EQ(room_session_apply_server_msg(batch, copied, "me", events), ApplyOutcome::Continue);
    auto const by_copy = snapshot_of();

    std::optional<Room> room = start;
    std::optional<Room> spare = start;
    ASSERT_EQ(room_session_apply_server_msg(batch, room, "me", events, &spare), ApplyOutcome::Continue);
    EXPECT_FALSE(spare);
    EXPECT_EQ(snapshot_of(), by_copy);
    EXPECT_EQ(room, copied);
    ASSERT_EQ(by_copy->seq, 5u);

    // A batch already seen changes nothing and keeps the spare.
    spare = room;
    ASSERT_EQ(room_session_apply_server_msg(batch, room, "me", events, &spare), ApplyOutcome::Continue);
    EXPECT_EQ(spare, room);
    // Presence and a new snapshot change the room without the reducer.
    ASSERT_EQ(room_session_apply_server_msg(ServerPresence{{{"me", Member{.cid = "me"}}}}, room, "me", events,
                                            &spare),
              ApplyOutcome::Continue);
    EXPECT_FALSE(spare);
    EXPECT_EQ(snapshot_of()->members.size(), 1u);
    spare = start;
    ASSERT_EQ(
        room_session_apply_server_msg(ServerSnapshot{start, "me", std::nullopt}, room, "me", events, &spare),
        ApplyOutcome::Continue);
    EXPECT_FALSE(spare);
    EXPECT_EQ(room, start);
}

TEST(RoomCore, SocketUrlAndComponents) {
    EXPECT_EQ(room_url_encode_component("a b~-_.é"), "a%20b~-_.%C3%A9");
    EXPECT_EQ(room_socket_url("https://h.example/", "ABCDEF", "CID", "Ace"),
              "wss://h.example/ws/ABCDEF?cid=CID&name=Ace&view=command");
    EXPECT_EQ(room_socket_url("http://127.0.0.1:9//", "ABCDEF", "C", "A"),
              "ws://127.0.0.1:9/ws/ABCDEF?cid=C&name=A&view=command");
    EXPECT_EQ(room_socket_url("HTTPS://h", "ABCDEF", "C", "A").substr(0, 9), "HTTPS://h");
    EXPECT_EQ(room_normalise_code("  abcdef "), "ABCDEF");
    EXPECT_FALSE(room_normalise_code("ABCDE1"));
    EXPECT_FALSE(room_normalise_code("ABCDEI"));
}

TEST(RoomCore, SeqRuleNeverWrapsAndResumeTableKeepsTheLatest32) {
    auto [events, receiver] = make_channel<RoomClientEvent>();
    std::optional<Room> room = Room{};
    room->seq = UINT64_MAX;
    EXPECT_EQ(room_session_apply_server_msg(ServerOps{0, {}, "x"}, room, "me", events),
              ApplyOutcome::Continue);
    EXPECT_EQ(room->seq, UINT64_MAX);
    room->seq = 10;
    EXPECT_EQ(room_session_apply_server_msg(ServerOps{12, {}, "x"}, room, "me", events),
              ApplyOutcome::Resync);
    EXPECT_EQ(room_session_apply_server_msg(ServerOps{11, {}, "x"}, room, "me", events),
              ApplyOutcome::Continue);
    EXPECT_EQ(room->seq, 11u);
    std::optional<Room> none;
    EXPECT_EQ(room_session_apply_server_msg(ServerOps{1, {}, "x"}, none, "me", events), ApplyOutcome::Resync);
    for (int i = 0; i < 33; ++i)
        room_resume_token_store({"ws://h/ws/R" + std::to_string(i), "c"}, "you", "tok");
    room_resume_token_store({"ws://h/ws/R5", "c"}, "you", "tok2");
    auto keys = room_resume_table_keys();
    ASSERT_EQ(keys.size(), room_resume_table_max);
    EXPECT_EQ(keys.front().url, "ws://h/ws/R1");
    EXPECT_EQ(keys.back().url, "ws://h/ws/R5");
    EXPECT_EQ(room_resume_token_lookup({"ws://h/ws/R5", "c"})->resume_token, "tok2");
}

} // namespace
} // namespace roost
