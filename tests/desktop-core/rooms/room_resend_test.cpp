// What a snapshot taken after a drop says of each operation that the drop
// left unconfirmed, and how the ones it cannot vouch for are reported.

#include "desktop-core/rooms/room_resend.hpp"
#include "desktop-core/rooms/room_state.hpp"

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

TEST(RoomResend, TheSnapshotTellsWhatToSendAgain) {
    struct Case {
        char const* what;
        Op op;
        std::uint32_t round;
        RoomOpTrace want;
    };
    MarkerShape moved = marker("marker-1");
    moved.at = {0.75, 0.5};
    Case const cases[] = {
        // Ours as sent, whatever author the server wrote on it.
        {"a marker the room holds", ShapePutOp{marker("marker-1", "me")}, 3, RoomOpTrace::Applied},
        {"a marker it lacks", ShapePutOp{marker("marker-2")}, 3, RoomOpTrace::Missing},
        {"a marker it lacks after a new round", ShapePutOp{marker("marker-2")}, 2, RoomOpTrace::Unclear},
        {"a marker held in another place", ShapePutOp{moved}, 3, RoomOpTrace::Unclear},
        {"a removal of a shape it still holds", ShapeDelOp{"marker-1"}, 3, RoomOpTrace::Missing},
        {"a removal of a shape it lacks", ShapeDelOp{"marker-9"}, 3, RoomOpTrace::Applied},
        {"a request it holds", ReqPutOp{SupplyRequest{.id = "open-1"}}, 3, RoomOpTrace::Applied},
        {"a request it lacks", ReqPutOp{SupplyRequest{.id = "new-1"}}, 3, RoomOpTrace::Missing},
        {"a request it lacks after a new round", ReqPutOp{SupplyRequest{.id = "new-1"}}, 1,
         RoomOpTrace::Unclear},
        {"a claim of an open request", ReqClaimOp{"open-1", std::nullopt, std::nullopt}, 3,
         RoomOpTrace::Missing},
        {"our claim", ReqClaimOp{"ours-1", std::nullopt, std::nullopt}, 3, RoomOpTrace::Applied},
        {"a claim another member beat us to", ReqClaimOp{"theirs-1", std::nullopt, std::nullopt}, 3,
         RoomOpTrace::Unclear},
        {"a claim of a request that is gone", ReqClaimOp{"gone-1", std::nullopt, std::nullopt}, 3,
         RoomOpTrace::Unclear},
        {"our acknowledgement", ReqAckOp{"ours-1", std::nullopt, std::nullopt}, 3, RoomOpTrace::Applied},
        {"an acknowledgement not there", ReqAckOp{"open-1", std::nullopt, std::nullopt}, 3,
         RoomOpTrace::Missing},
        {"an acknowledgement another made", ReqAckOp{"theirs-1", std::nullopt, std::nullopt}, 3,
         RoomOpTrace::Unclear},
        {"a delivery of our claim", ReqDeliverOp{"ours-1", std::nullopt}, 3, RoomOpTrace::Missing},
        {"a delivery done", ReqDeliverOp{"done-1", std::nullopt}, 3, RoomOpTrace::Applied},
        {"a delivery of another's claim", ReqDeliverOp{"theirs-1", std::nullopt}, 3, RoomOpTrace::Unclear},
        {"a removal of a request it holds", ReqDelOp{"open-1"}, 3, RoomOpTrace::Missing},
        {"a squad it holds", SquadPutOp{Squad{"s1", "Wolves", "#d7a53d", "Ace"}}, 3, RoomOpTrace::Applied},
        {"a squad renamed since", SquadPutOp{Squad{"s1", "Hounds", "#d7a53d", "Ace"}}, 3,
         RoomOpTrace::Unclear},
        {"a squad it lacks", SquadPutOp{Squad{"s2", "Hounds", "#d7a53d", "Ace"}}, 3, RoomOpTrace::Missing},
        {"a squad removal", SquadDelOp{"s1"}, 3, RoomOpTrace::Missing},
        {"our view as it stands", member_set(MemberView::Logistics), 3, RoomOpTrace::Applied},
        {"our view not set", member_set(MemberView::Command), 3, RoomOpTrace::Missing},
        {"leaving our squad, not done", member_set(std::nullopt, TextChange::clear()), 3,
         RoomOpTrace::Missing},
        {"joining our squad, done", member_set(std::nullopt, TextChange::set("s1")), 3, RoomOpTrace::Applied},
        {"the map as it stands", MapSetOp{MapName::Zesty}, 3, RoomOpTrace::Applied},
        {"another map", MapSetOp{MapName::Ozeti}, 3, RoomOpTrace::Missing},
        {"the zone as it stands", ZoneSetOp{"zone-1"}, 3, RoomOpTrace::Applied},
        {"the lock not set", RoomLockOp{true}, 3, RoomOpTrace::Missing},
        // A new round since stands for ours; none since, ours went missing.
        {"a new round after one started", RoundNewOp{}, 2, RoomOpTrace::Applied},
        {"a new round not started", RoundNewOp{}, 3, RoomOpTrace::Missing},
        {"a chat line the room holds", ChatOp{"on my way", "chat-1"}, 3, RoomOpTrace::Applied},
        {"a chat line it lacks", ChatOp{"on my way", "chat-2"}, 3, RoomOpTrace::Missing},
        {"a chat line without a client id", ChatOp{"on my way", std::nullopt}, 3, RoomOpTrace::Unclear},
        {"a plan import", PlanImportOp{"req-1", 0, {}}, 3, RoomOpTrace::Unclear},
    };
    Room const room = after_drop();
    for (auto const& c : cases)
        EXPECT_EQ(room_op_trace(room, c.op, c.round, "me", "Ace"), c.want) << c.what;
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
