// What a snapshot taken after a drop says of each operation that the drop
// left unconfirmed, and how the ones it cannot vouch for are reported.

#include "desktop-core/rooms/room_reducer.hpp"
#include "desktop-core/rooms/room_resend.hpp"
#include "desktop-core/rooms/room_state.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace roost {
namespace {

// The room after the drop: round 3, our member "me" ("Ace") on logistics in
// squad "s1"; a marker, a request of each status, a squad and one chat line.
Room after_drop() {
    Room room;
    room.code = "ABCDEF";
    room.round = 3;
    room.map = MapName::Zesty;
    room.zone = "zone-1";
    MarkerShape marker;
    marker.id = "marker-1";
    marker.at = {0.25, 0.5};
    marker.marker = MarkerKind::Rally;
    marker.label = "RP North";
    marker.by = "Ace";
    marker.ts = 11;
    room.shapes.emplace(marker.id, marker);
    auto request = [&](std::string id, SupplyKind kind, RequestStatus status,
                       std::optional<std::string> claimed, std::optional<std::string> acked) {
        SupplyRequest r;
        r.id = id;
        r.kind = kind;
        r.status = status;
        r.claimedBy = std::move(claimed);
        r.acknowledgedBy = std::move(acked);
        room.requests.emplace(id, r);
    };
    request("open-1", SupplyKind::Ammo, RequestStatus::Open, std::nullopt, std::nullopt);
    request("ours-1", SupplyKind::Fuel, RequestStatus::Claimed, "Ace", "Ace");
    request("theirs-1", SupplyKind::Build, RequestStatus::Claimed, "Bee", "Bee");
    request("done-1", SupplyKind::Medical, RequestStatus::Delivered, "Ace", std::nullopt);
    room.squads.emplace("s1", Squad{"s1", "Wolves", "#d7a53d", "Ace"});
    Member me;
    me.cid = "me";
    me.name = "Ace";
    me.view = MemberView::Logistics;
    me.squad = "s1";
    room.members.emplace("me", me);
    room.chat.push_back(ChatMsg{"m1", "Ace", "on my way", 20, "chat-1"});
    return room;
}

MarkerShape marker(std::string id, std::string by = "") {
    MarkerShape m;
    m.id = std::move(id);
    m.at = {0.25, 0.5};
    m.marker = MarkerKind::Rally;
    m.label = "RP North";
    m.by = std::move(by);
    m.ts = 11;
    return m;
}

MemberSetOp member_set(std::optional<MemberView> view, TextChange squad = TextChange::keep()) {
    MemberSetOp op;
    op.view = view;
    op.squad = std::move(squad);
    return op;
}

// The room as it stood when an operation went out, differing from the
// room after the drop by what `change` does (another member's doing since).
Room as_sent(std::function<void(Room&)> const& change = {}) {
    Room room = after_drop();
    if (change)
        change(room);
    return room;
}

TEST(RoomResend, TheSnapshotTellsWhatToSendAgain) {
    struct Case {
        char const* what;
        Op op;
        Room sent;
        RoomOpTrace want;
    };
    MarkerShape moved = marker("marker-1");
    moved.at = {0.75, 0.5};
    MarkerShape elsewhere = marker("marker-1", "Bee");
    elsewhere.at = {0.1, 0.1};
    SupplyRequest moved_request{.id = "open-1", .at = {0.9, 0.9}};
    Case const cases[] = {
        // Ours as sent, whatever author the server wrote on it.
        {"a marker the room holds", ShapePutOp{marker("marker-1", "me")}, as_sent(), RoomOpTrace::Applied},
        {"a marker it lacks", ShapePutOp{marker("marker-2")}, as_sent(), RoomOpTrace::Missing},
        {"a marker it lacks after a new round", ShapePutOp{marker("marker-2")},
         as_sent([](Room& r) { r.round = 2; }), RoomOpTrace::Unclear},
        {"a move of ours that never arrived", ShapePutOp{moved}, as_sent(), RoomOpTrace::Missing},
        {"a move of ours over another member's since", ShapePutOp{moved},
         as_sent([&](Room& r) { r.shapes.insert_or_assign("marker-1", elsewhere); }), RoomOpTrace::Unclear},
        {"a move of a marker another member removed since", ShapePutOp{marker("marker-9")},
         as_sent([](Room& r) { r.shapes.emplace("marker-9", marker("marker-9", "Bee")); }),
         RoomOpTrace::Unclear},
        {"a removal of a shape it still holds", ShapeDelOp{"marker-1"}, as_sent(), RoomOpTrace::Missing},
        {"a removal of a shape it lacks", ShapeDelOp{"marker-9"}, as_sent(), RoomOpTrace::Applied},
        {"a request it holds", ReqPutOp{SupplyRequest{.id = "open-1"}},
         as_sent([](Room& r) { r.requests.erase("open-1"); }), RoomOpTrace::Applied},
        {"a request it lacks", ReqPutOp{SupplyRequest{.id = "new-1"}}, as_sent(), RoomOpTrace::Missing},
        {"a request it lacks after a new round", ReqPutOp{SupplyRequest{.id = "new-1"}},
         as_sent([](Room& r) { r.round = 1; }), RoomOpTrace::Unclear},
        {"a move of a request that never arrived", ReqPutOp{moved_request}, as_sent(), RoomOpTrace::Missing},
        {"a move of a request another member removed since", ReqPutOp{SupplyRequest{.id = "gone-1"}},
         as_sent([](Room& r) { r.requests.emplace("gone-1", SupplyRequest{.id = "gone-1"}); }),
         RoomOpTrace::Unclear},
        {"a claim of an open request", ReqClaimOp{"open-1", std::nullopt, std::nullopt}, as_sent(),
         RoomOpTrace::Missing},
        {"our claim", ReqClaimOp{"ours-1", std::nullopt, std::nullopt}, as_sent(), RoomOpTrace::Applied},
        {"a claim another member beat us to", ReqClaimOp{"theirs-1", std::nullopt, std::nullopt}, as_sent(),
         RoomOpTrace::Unclear},
        {"a claim of a request that is gone", ReqClaimOp{"gone-1", std::nullopt, std::nullopt}, as_sent(),
         RoomOpTrace::Unclear},
        {"our acknowledgement", ReqAckOp{"ours-1", std::nullopt, std::nullopt}, as_sent(),
         RoomOpTrace::Applied},
        {"an acknowledgement not there", ReqAckOp{"open-1", std::nullopt, std::nullopt}, as_sent(),
         RoomOpTrace::Missing},
        {"an acknowledgement another made", ReqAckOp{"theirs-1", std::nullopt, std::nullopt}, as_sent(),
         RoomOpTrace::Unclear},
        {"a delivery of our claim", ReqDeliverOp{"ours-1", std::nullopt}, as_sent(), RoomOpTrace::Missing},
        {"a delivery done", ReqDeliverOp{"done-1", std::nullopt}, as_sent(), RoomOpTrace::Applied},
        {"a delivery of another's claim", ReqDeliverOp{"theirs-1", std::nullopt}, as_sent(),
         RoomOpTrace::Unclear},
        {"a removal of a request it holds", ReqDelOp{"open-1"}, as_sent(), RoomOpTrace::Missing},
        {"a squad it holds", SquadPutOp{Squad{"s1", "Wolves", "#d7a53d", "Ace"}}, as_sent(),
         RoomOpTrace::Applied},
        {"a rename of ours that never arrived", SquadPutOp{Squad{"s1", "Hounds", "#d7a53d", "Ace"}},
         as_sent(), RoomOpTrace::Missing},
        {"a rename of ours over another member's since", SquadPutOp{Squad{"s1", "Hounds", "#d7a53d", "Ace"}},
         as_sent([](Room& r) { r.squads["s1"].name = "Bears"; }), RoomOpTrace::Unclear},
        {"a squad it lacks", SquadPutOp{Squad{"s2", "Hounds", "#d7a53d", "Ace"}}, as_sent(),
         RoomOpTrace::Missing},
        {"a squad removal", SquadDelOp{"s1"}, as_sent(), RoomOpTrace::Missing},
        {"our view as it stands", member_set(MemberView::Logistics), as_sent(), RoomOpTrace::Applied},
        {"our view not set", member_set(MemberView::Command), as_sent(), RoomOpTrace::Missing},
        {"leaving our squad, not done", member_set(std::nullopt, TextChange::clear()), as_sent(),
         RoomOpTrace::Missing},
        {"joining our squad, done", member_set(std::nullopt, TextChange::set("s1")), as_sent(),
         RoomOpTrace::Applied},
        {"the map as it stands", MapSetOp{MapName::Zesty}, as_sent(), RoomOpTrace::Applied},
        {"a map of ours that never arrived", MapSetOp{MapName::Ozeti}, as_sent(), RoomOpTrace::Missing},
        {"a map of ours where another member chose since", MapSetOp{MapName::Ozeti},
         as_sent([](Room& r) { r.map = MapName::Bakurani; }), RoomOpTrace::Unclear},
        {"the zone as it stands", ZoneSetOp{"zone-1"}, as_sent(), RoomOpTrace::Applied},
        {"a zone of ours where another member chose since", ZoneSetOp{"zone-2"},
         as_sent([](Room& r) { r.zone = "zone-3"; }), RoomOpTrace::Unclear},
        {"the lock not set", RoomLockOp{true}, as_sent(), RoomOpTrace::Missing},
        // A new round since stands for ours; none since, ours went missing.
        {"a new round after one started", RoundNewOp{}, as_sent([](Room& r) { r.round = 2; }),
         RoomOpTrace::Applied},
        {"a new round not started", RoundNewOp{}, as_sent(), RoomOpTrace::Missing},
        {"a chat line the room holds", ChatOp{"on my way", "chat-1"}, as_sent(), RoomOpTrace::Applied},
        {"a chat line it lacks", ChatOp{"on my way", "chat-2"}, as_sent(), RoomOpTrace::Missing},
        // The room keeps its newest lines only: the one that was newest
        // when ours went out is gone, and ours may have gone with it.
        {"a chat line it lacks past its newest lines", ChatOp{"on my way", "chat-2"},
         as_sent([](Room& r) { r.chat.back().id = "m0"; }), RoomOpTrace::Unclear},
        {"a chat line without a client id", ChatOp{"on my way", std::nullopt}, as_sent(),
         RoomOpTrace::Unclear},
        {"a plan import", PlanImportOp{"req-1", 0, {}}, as_sent(), RoomOpTrace::Unclear},
    };
    Room const room = after_drop();
    for (auto const& c : cases)
        EXPECT_EQ(room_op_trace(room, c.op, room_op_scope(c.sent, c.op), "me", "Ace"), c.want) << c.what;
}

// The operations one connection left unconfirmed, in the order sent, each
// with its scope as the session keeps it (our earlier ones applied), and
// what the first snapshot after the drop makes of them.
TEST(RoomResend, APlanSendsAgainOnceAndInOrderWhatTheRoomLacks) {
    auto at = [](std::string id, double x) {
        MarkerShape m = marker(std::move(id));
        m.at = {x, 0.5};
        return Op{ShapePutOp{m}};
    };
    auto with = [](std::function<void(Room&)> const& change) {
        Room room = after_drop();
        change(room);
        return room;
    };
    auto marker_at = [&](std::string id, double x) { return [=](Room& r) { room_apply_op(r, at(id, x)); }; };
    auto line = [](std::string id) {
        return [=](Room& r) { r.chat.push_back(ChatMsg{"m-" + id, "Ace", "hold", 30, id}); };
    };
    // `ops` as the session keeps them once sent from `sent`: each with its
    // scope, our earlier ones applied.
    auto carried = [](Room const& sent, std::vector<Op> const& ops) {
        std::deque<RoomPendingOp> out;
        for (auto const& op : ops) {
            Room before = room_op_scope(sent, op);
            for (auto const& earlier : out)
                room_scope_follow(before, earlier.op, op, "Ace");
            out.push_back({op, true, std::move(before)});
        }
        return out;
    };
    struct Case {
        char const* what;
        // The room as it stood when the first of them went out.
        Room sent;
        std::vector<Op> ops;
        // The room after the drop.
        Room snapshot;
        std::vector<std::string> again;
        std::size_t lost;
    };
    Room const start = after_drop();
    Case const cases[] = {
        {"a marker placed and removed", start, {at("m-new", 0.3), ShapeDelOp{"m-new"}}, start, {}, 0},
        {"a marker placed and removed, both arrived",
         start,
         {at("m-new", 0.3), ShapeDelOp{"m-new"}},
         with([](Room& r) { r.seq = 2; }),
         {},
         0},
        {"a marker moved twice, neither arrived",
         with(marker_at("m-x", 0.1)),
         {at("m-x", 0.2), at("m-x", 0.3)},
         with(marker_at("m-x", 0.1)),
         {"shape.put", "shape.put"},
         0},
        {"a marker moved twice, the first arrived",
         with(marker_at("m-x", 0.1)),
         {at("m-x", 0.2), at("m-x", 0.3)},
         with(marker_at("m-x", 0.2)),
         {"shape.put"},
         0},
        {"a marker moved twice, both arrived",
         with(marker_at("m-x", 0.1)),
         {at("m-x", 0.2), at("m-x", 0.3)},
         with(marker_at("m-x", 0.3)),
         {},
         0},
        {"a line sent again by a Retry",
         start,
         {ChatOp{"hold", "c-1"}, ChatOp{"hold", "c-1"}},
         start,
         {"chat"},
         0},
        // The line shows that the marker before it arrived: another member
        // removed it since, and it is not put back.
        {"a marker that arrived before a line that did, removed since",
         start,
         {at("m-new", 0.3), ChatOp{"hold", "c-1"}},
         with(line("c-1")),
         {},
         1},
        {"a marker and a line, neither arrived, the room busy meanwhile",
         start,
         {at("m-new", 0.3), ChatOp{"hold", "c-1"}},
         with(line("c-b")),
         {"shape.put", "chat"},
         0},
        {"a request and its claim",
         start,
         {ReqPutOp{SupplyRequest{.id = "r-new"}}, ReqClaimOp{"r-new", std::nullopt, std::nullopt}},
         start,
         {"req.put", "req.claim"},
         0},
        {"a new round and a marker on it",
         start,
         {RoundNewOp{}, at("m-new", 0.3)},
         start,
         {"round.new", "shape.put"},
         0},
        // Nothing in a room tells an import apart.
        {"a plan import", start, {PlanImportOp{"req-1", 0, {}}}, start, {}, 1},
    };
    for (auto const& c : cases) {
        auto const plan = room_resend_plan(c.snapshot, carried(c.sent, c.ops), "me", "Ace");
        std::vector<std::string> again;
        for (auto const& pending : plan.resend)
            again.emplace_back(room_op_tag(pending.op));
        EXPECT_EQ(again, c.again) << c.what;
        EXPECT_EQ(plan.lost.size(), c.lost) << c.what;
    }
    // What goes again goes as it was made, the last move last.
    Room const sent = with(marker_at("m-x", 0.1));
    auto const plan = room_resend_plan(sent, carried(sent, {at("m-x", 0.2), at("m-x", 0.3)}), "me", "Ace");
    ASSERT_EQ(plan.resend.size(), 2u);
    EXPECT_EQ(plan.resend.back().op, at("m-x", 0.3));
    EXPECT_EQ(std::get<MarkerShape>(plan.resend.back().before.shapes.at("m-x")).at.x, 0.2);
}

// Each lost operation is a report of its own that says what it was, with
// the request it concerned named from the room; a plan import is also the
// failed import of its request.
TEST(RoomResend, EachLostOperationIsOneReportNamingWhatItWas) {
    RoomState state;
    state.room = after_drop();
    state.message = "Room connection interrupted; reconnecting…";
    ASSERT_TRUE(room_state_apply_event(
        state,
        RoomLostEvent{
            {{ReqClaimOp{"open-1", std::nullopt, std::nullopt}, true},
             {ReqClaimOp{"theirs-1", std::nullopt, std::nullopt}, true},
             {ChatOp{"  medic at the north gate, bring two kits and a smoke please, fast!  ", "c"}, true},
             {ShapeDelOp{"marker-1"}, true},
             {PlanImportOp{"req-7", 0, {}}, false}}}));
    std::vector<std::string> texts;
    for (auto const& lost : state.lost)
        texts.push_back(lost.text);
    std::string const dropped =
        " was not confirmed before the connection dropped; check the room before sending it again.";
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "The claim of the AMMO request" + dropped,
                  "The claim of the BUILD request" + dropped,
                  "Your message \"medic at the north gate, bring two kits and a smoke please,…\"" + dropped,
                  "The removal of the marker \"RP North\"" + dropped,
                  "The plan import was not sent: the room connection has ended.",
              }));
    EXPECT_EQ(state.lost.front().id, 1u);
    EXPECT_EQ(state.lost.back().id, 5u);
    ASSERT_TRUE(state.failed_plan_import);
    EXPECT_EQ(state.failed_plan_import->request_id, "req-7");
    // The status line goes on showing the connection.
    EXPECT_EQ(state.message, "Room connection interrupted; reconnecting…");
    EXPECT_NE(room_view_to_response(state).find(R"("lost":[{"id":1,"text":"The claim of the AMMO request)"),
              std::string::npos);

    // Reports of a later drop come after, under ids of their own; the oldest
    // give way past the bound.
    for (std::size_t i = 0; i < room_lost_actions_max; ++i)
        ASSERT_TRUE(room_state_apply_event(state, RoomLostEvent{{{RoundNewOp{}, true}}}));
    EXPECT_EQ(state.lost.size(), room_lost_actions_max);
    EXPECT_EQ(state.lost.front().id, 6u);
    EXPECT_EQ(state.lost.back().text, "The new round" + dropped);
}

} // namespace
} // namespace roost
