// The reducer: what each operation does to a room, plan import, and that the
// same operations on two copies give byte-identical rooms.

#include "base/json_writer.hpp"
#include "desktop-core/rooms/room_reducer.hpp"
#include "desktop-core/rooms/room_wire.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace roost {
namespace {

// Tests that feed hand-built operations to room_apply_op and compare the resulting room with an
// expected one. A test starts from sample_room and usually goes through applied, which works on a
// copy, so one base room serves many checks. Comparing whole rooms or whole entries also catches a
// change to a field the operation should have left alone. The last test compares JSON text from
// text instead of values. max_round is the starting round for the checks that the counter stops at
// its limit.
constexpr std::uint32_t max_round = std::numeric_limits<std::uint32_t>::max();

// Builds the same request for a given id every time. Claim, acknowledgement and delivery fields
// are left unset, so an expected value only has to fill in what an operation writes.
SupplyRequest request(std::string id) {
    SupplyRequest r;
    r.id = std::move(id);
    r.kind = SupplyKind::Medical;
    r.at = {0.5, 0.5};
    r.by = "Ada";
    r.ts = 10;
    return r;
}

// Name and loadout are derived from the cid: "c1" gives "name-c1" and "kit-c1", which later checks
// spell out. Without a second argument the member is in no squad.
Member member(std::string cid, std::optional<std::string> squad = {}) {
    Member m;
    // Copied, not moved, because the name and the loadout below still read cid.
    m.cid = cid;
    m.name = "name-" + cid;
    m.view = MemberView::Command;
    m.squad = std::move(squad);
    m.loadout = "kit-" + cid;
    m.connected = true;
    m.lastSeen = 1;
    return m;
}

// The number sets id, text and time alike, so chat(51) has id "m51" and the id at the front of a
// trimmed log tells how many lines were dropped.
ChatMsg chat(std::size_t i) {
    return ChatMsg{
        "m" + std::to_string(i), "Ada", "line " + std::to_string(i), static_cast<std::int64_t>(i), {}};
}

// The shared starting point. Checks elsewhere rely on its values: round 3 becomes 4, and the zone
// is set so that clearing it shows.
Room sample_room() {
    Room room;
    room.code = "ABC234";
    room.team = "Red";
    room.map = MapName::Zesty;
    room.round = 3;
    room.shapes.emplace("s1", LineShape{"s1", {{0, 0}, {1, 1}}, "#efb74c", 3, "Ada", {}, 1});
    room.requests.emplace("r1", request("r1"));
    room.squads.emplace("sq", Squad{"sq", "Alpha", "#d7a53d", "Ada"});
    room.members.emplace("c1", member("c1", "sq"));
    // This squad id has no entry in room.squads, which lets the squad tests tell clearing by id
    // from clearing by existing squad.
    room.members.emplace("c2", member("c2", "other"));
    room.chat = {chat(0)};
    room.zone = "tower-1";
    room.seq = 41;
    room.created = 5;
    room.touched = 6;
    return room;
}

// Takes the room by value, so the caller's room stays as it was and can be compared with the
// result afterwards.
Room applied(Room room, Op const& op) {
    room_apply_op(room, op);
    return room;
}

// Encodes the room with the same write options each time, so two texts differ only if the rooms
// encode differently.
std::string text(Room const& room) {
    std::string out;
    json::Writer w(out, room_json_write_options());
    room_encode_room(room, w);
    return out;
}

TEST(RoomReducer, ShapesAreStoredUnderTheirOwnIdReplacingTheOld) {
    auto const before = sample_room();
    // Has the id of the line shape already in the room but is another kind of shape, so the put
    // must replace the stored kind as well as its fields.
    MarkerShape marker{"s1", {0.2, 0.3}, MarkerKind::Rally, "RP", "Bo", {}, 2};
    auto room = applied(before, ShapePutOp{marker});
    ASSERT_EQ(room.shapes.size(), 1u);
    EXPECT_EQ(room.shapes.at("s1"), Shape{marker});
    room = applied(room, ShapePutOp{TextShape{"s0", {0, 0}, "note", "#f5e8c9", "Bo", {}, 3}});
    // "s0" was added after "s1" yet comes first: shapes are ordered by id, not by insertion, which
    // keeps the encoded order independent of history.
    EXPECT_EQ(room.shapes.begin()->first, "s0");
    room = applied(room, ShapeDelOp{"s1"});
    EXPECT_EQ(room.shapes.count("s1"), 0u);
    EXPECT_EQ(applied(room, ShapeDelOp{"nope"}), room);
}

TEST(RoomReducer, RequestTransitions) {
    auto const base = sample_room();
    struct Case {
        char const* what;
        // The status r1 is given before the operation runs; the remaining fields come from
        // sample_room.
        RequestStatus start;
        Op op;
        SupplyRequest expected;
    };
    // Builds the whole expected request: the status after the operation, then the fields that
    // change sets. The parameter is auto because every lambda passed in has its own type.
    auto with = [](RequestStatus status, auto change) {
        auto r = request("r1");
        r.status = status;
        change(r);
        return r;
    };
    // For operations that carry no time. They leave the request entirely alone: a claim by "Bo"
    // without a time sets neither claimedBy nor the Claimed status.
    auto nothing = [](SupplyRequest&) {};
    // Gives the request an earlier claimer and time, so the claim at 50 has something to
    // overwrite.
    auto claimed_earlier = [](SupplyRequest& r) {
        r.status = RequestStatus::Claimed;
        r.claimedBy = "Old";
        r.claimedTs = 1;
    };
    std::vector<Case> const cases = {
        {"claim", RequestStatus::Open, ReqClaimOp{"r1", "Bo", 42},
         with(RequestStatus::Claimed,
              [](SupplyRequest& r) {
                  r.claimedBy = "Bo";
                  r.claimedTs = 42;
              })},
        {"claim of a delivered request", RequestStatus::Delivered, ReqClaimOp{"r1", "Bo", 42},
         with(RequestStatus::Claimed,
              [](SupplyRequest& r) {
                  r.claimedBy = "Bo";
                  r.claimedTs = 42;
              })},
        {"claim without time", RequestStatus::Open, ReqClaimOp{"r1", "Bo", {}},
         with(RequestStatus::Open, nothing)},
        {"ack keeps the status", RequestStatus::Open, ReqAckOp{"r1", "Cy", 43},
         with(RequestStatus::Open,
              [](SupplyRequest& r) {
                  r.acknowledgedBy = "Cy";
                  r.acknowledgedTs = 43;
              })},
        {"ack without time", RequestStatus::Claimed, ReqAckOp{"r1", "Cy", {}},
         with(RequestStatus::Claimed, nothing)},
        {"deliver an open request", RequestStatus::Open, ReqDeliverOp{"r1", 44},
         with(RequestStatus::Delivered, [](SupplyRequest& r) { r.deliveredTs = 44; })},
        {"deliver without time", RequestStatus::Claimed, ReqDeliverOp{"r1", {}},
         with(RequestStatus::Claimed, nothing)},
    };
    for (auto const& c : cases) {
        auto room = base;
        // Set directly, not through an operation, so a case can start from Delivered without
        // depending on how delivery works.
        room.requests.at("r1").status = c.start;
        room_apply_op(room, c.op);
        EXPECT_EQ(room.requests.at("r1"), c.expected) << c.what;
    }

    // A claim without `by` on a request claimed by someone clears the claimer.
    auto room = base;
    claimed_earlier(room.requests.at("r1"));
    room_apply_op(room, ReqClaimOp{"r1", {}, 50});
    EXPECT_EQ(room.requests.at("r1").claimedBy, std::nullopt);
    EXPECT_EQ(room.requests.at("r1").claimedTs, 50);
    EXPECT_EQ(room.requests.at("r1").status, RequestStatus::Claimed);

    // Operations on an id that holds no request change nothing.
    for (Op const& op : {Op{ReqClaimOp{"r9", "Bo", 1}}, Op{ReqAckOp{"r9", "Bo", 1}},
                         Op{ReqDeliverOp{"r9", 1}}, Op{ReqDelOp{"r9"}}})
        EXPECT_EQ(applied(base, op), base);

    // Put replaces whole; delete removes.
    auto replacement = request("r1");
    // A field the stored request lacks; comparing the full entry then shows that nothing of the
    // old one is merged in.
    replacement.note = "more";
    EXPECT_EQ(applied(base, ReqPutOp{replacement}).requests.at("r1"), replacement);
    EXPECT_TRUE(applied(base, ReqDelOp{"r1"}).requests.empty());
}

TEST(RoomReducer, SquadsAndTheirMembers) {
    auto const base = sample_room();
    auto room = applied(base, SquadPutOp{Squad{"sq", "Bravo", "#000", "Bo"}});
    EXPECT_EQ(room.squads.at("sq").name, "Bravo");
    room = applied(base, SquadDelOp{"sq"});
    EXPECT_TRUE(room.squads.empty());
    // Deleting a squad also takes its members out of it, so no member keeps the id of a squad just
    // removed. c2 names another squad and keeps it.
    EXPECT_EQ(room.members.at("c1").squad, std::nullopt);
    EXPECT_EQ(room.members.at("c2").squad, "other");
    // An id that names no squad still leaves every member out of it.
    room = applied(base, SquadDelOp{"other"});
    EXPECT_EQ(room.squads.size(), 1u);
    EXPECT_EQ(room.members.at("c2").squad, std::nullopt);
    EXPECT_EQ(room.members.at("c1").squad, "sq");
}

TEST(RoomReducer, MemberSet) {
    auto const base = sample_room();
    struct Case {
        char const* what;
        // Values are given in the order view, squad, name, loadout, cid. An empty view or name
        // means no change, while squad and loadout need TextChange to tell keeping from clearing.
        MemberSetOp op;
        Member expected;
    };
    // Starts from c1 exactly as sample_room stores it, so a case states only its differences and
    // any other altered field fails the comparison.
    auto changed = [](auto change) {
        auto m = member("c1", "sq");
        change(m);
        return m;
    };
    std::vector<Case> const cases = {
        {"view and name",
         {MemberView::Logistics, TextChange::keep(), "Zed", TextChange::keep(), "c1"},
         changed([](Member& m) {
             m.view = MemberView::Logistics;
             m.name = "Zed";
         })},
        {"clear squad only",
         {std::nullopt, TextChange::clear(), std::nullopt, TextChange::keep(), "c1"},
         changed([](Member& m) { m.squad.reset(); })},
        {"set squad, clear loadout",
         {std::nullopt, TextChange::set("new"), std::nullopt, TextChange::clear(), "c1"},
         changed([](Member& m) {
             m.squad = "new";
             m.loadout.reset();
         })},
        {"set loadout",
         {std::nullopt, TextChange::keep(), std::nullopt, TextChange::set("k2"), "c1"},
         changed([](Member& m) { m.loadout = "k2"; })},
        {"nothing",
         {std::nullopt, TextChange::keep(), std::nullopt, TextChange::keep(), "c1"},
         member("c1", "sq")},
    };
    for (auto const& c : cases)
        EXPECT_EQ(applied(base, c.op).members.at("c1"), c.expected) << c.what;

    // Never a new member: an unknown cid or none changes nothing.
    MemberSetOp const unknown{MemberView::Battlefield, TextChange::set("sq"), "X", TextChange::keep(), "c9"};
    EXPECT_EQ(applied(base, unknown), base);
    // The same view, squad and name changes remain in the operation, so the missing cid alone
    // accounts for the room staying as it was.
    MemberSetOp anonymous = unknown;
    anonymous.cid.reset();
    EXPECT_EQ(applied(base, anonymous), base);
}

TEST(RoomReducer, MapZoneRoundAndLock) {
    auto const base = sample_room();
    auto room = applied(base, MapSetOp{MapName::Zesty});
    EXPECT_EQ(room.map, MapName::Zesty);
    EXPECT_EQ(room.zone, std::nullopt) << "the same map still clears the zone";
    // An operation without a map unsets the map, and the zone goes with it.
    room = applied(base, MapSetOp{});
    EXPECT_EQ(room.map, std::nullopt);
    EXPECT_EQ(room.zone, std::nullopt);
    EXPECT_EQ(applied(base, ZoneSetOp{"tower-9"}).zone, "tower-9");
    EXPECT_EQ(applied(base, ZoneSetOp{}).zone, std::nullopt);
    // The dependence runs one way: clearing the zone leaves the map in place, whereas setting the
    // map clears the zone.
    EXPECT_EQ(applied(base, ZoneSetOp{}).map, MapName::Zesty);

    // A new round empties shapes and requests and counts up from 3 to 4; squads, members, chat and
    // zone carry over.
    room = applied(base, RoundNewOp{});
    EXPECT_EQ(room.round, 4u);
    EXPECT_TRUE(room.shapes.empty());
    EXPECT_TRUE(room.requests.empty());
    EXPECT_EQ(room.squads, base.squads);
    EXPECT_EQ(room.members, base.members);
    EXPECT_EQ(room.chat, base.chat);
    EXPECT_EQ(room.zone, base.zone);
    auto last = base;
    // At the largest 32-bit value the round stays put instead of wrapping to 0, and the board is
    // still cleared.
    last.round = max_round;
    room = applied(last, RoundNewOp{});
    EXPECT_EQ(room.round, max_round);
    EXPECT_TRUE(room.shapes.empty());

    EXPECT_TRUE(applied(base, RoomLockOp{true}).locked);
    EXPECT_FALSE(applied(applied(base, RoomLockOp{true}), RoomLockOp{false}).locked);
}

TEST(RoomReducer, ChatKeepsTheNewest200) {
    auto const base = sample_room();
    // ChatOp leaves the room alone; a line enters the log only through ChatMsgOp, which carries
    // the full message.
    EXPECT_EQ(applied(base, ChatOp{"hello", "chat-1"}), base);
    auto room = base;
    room.chat.clear();
    for (std::size_t i = 0; i < 200; ++i)
        room_apply_op(room, ChatMsgOp{chat(i)});
    ASSERT_EQ(room.chat.size(), 200u);
    // The log holds m0 to m199, so the 201st line pushes out m0 alone.
    room_apply_op(room, ChatMsgOp{chat(200)});
    ASSERT_EQ(room.chat.size(), 200u);
    EXPECT_EQ(room.chat.front().id, "m1");
    EXPECT_EQ(room.chat.back().id, "m200");

    // A room read from the server with more keeps them until the next line.
    auto crowded = base;
    crowded.chat.clear();
    for (std::size_t i = 0; i < 250; ++i)
        crowded.chat.push_back(chat(i));
    // One append can drop many lines: 250 held plus this one makes 251, so the oldest 51, m0 to
    // m50, go and m51 is at the front.
    room_apply_op(crowded, ChatMsgOp{chat(250)});
    ASSERT_EQ(crowded.chat.size(), 200u);
    EXPECT_EQ(crowded.chat.front().id, "m51");
    EXPECT_EQ(crowded.chat.back().id, "m250");
}

TEST(RoomReducer, PlanImportReplacesThePlanPart) {
    auto const base = sample_room();
    RoomPlan plan;
    plan.map = MapName::Ozeti;
    plan.zone = "z2";
    // Three entries but two ids, so the room ends up with two shapes.
    plan.shapes = {DangerShape{"d", {}, "#d66a48", "", {}, 0}, DangerShape{"d", {{1, 1}}, "#fff", "", {}, 0},
                   ArtyShape{"a", {0, 0}, {1, 1}, "", {}, 0}};
    plan.requests = {request("q"), request("q2")};
    plan.squads = {Squad{"s1", "One", "#d7a53d", ""}};
    auto room = applied(base, PlanImportOp{"req-1", 40, plan});
    EXPECT_EQ(room.map, MapName::Ozeti);
    EXPECT_EQ(room.zone, "z2");
    ASSERT_EQ(room.shapes.size(), 2u);
    EXPECT_EQ(room.shapes.at("d"), plan.shapes[1]) << "the later entry with a repeated id wins";
    EXPECT_EQ(room.requests.size(), 2u);
    EXPECT_EQ(room.squads.size(), 1u);
    // Both members lose their squad: neither "sq" nor "other" is in the plan, whose only squad is
    // "s1". Their loadouts stay.
    EXPECT_EQ(room.members.at("c1").squad, std::nullopt);
    EXPECT_EQ(room.members.at("c2").squad, std::nullopt);
    EXPECT_EQ(room.members.at("c1").loadout, "kit-c1");
    // An import counts as a new round, so 3 becomes 4, with the same stop at max_round checked
    // below.
    EXPECT_EQ(room.round, 4u);
    EXPECT_EQ(room.chat, base.chat);
    EXPECT_EQ(room.locked, base.locked);
    EXPECT_EQ(room.seq, base.seq);
    EXPECT_EQ(room.code, base.code);
    EXPECT_EQ(room.created, base.created);

    // An empty plan still replaces everything it covers: absent map and zone overwrite the room's
    // values instead of leaving them.
    room = applied(base, PlanImportOp{"req-2", 0, RoomPlan{}});
    EXPECT_TRUE(room.shapes.empty());
    EXPECT_TRUE(room.requests.empty());
    EXPECT_TRUE(room.squads.empty());
    EXPECT_EQ(room.map, std::nullopt);
    EXPECT_EQ(room.zone, std::nullopt);
    EXPECT_EQ(room.round, 4u);
    auto last = base;
    last.round = max_round;
    EXPECT_EQ(applied(last, PlanImportOp{"r", 0, RoomPlan{}}).round, max_round);
}

TEST(RoomReducer, NoOperationTouchesTheServersFields) {
    auto const base = sample_room();
    std::vector<Op> const ops = {PlanImportOp{"r", 0, RoomPlan{}}, RoundNewOp{}, RoomLockOp{true},
                                 MapSetOp{MapName::Bakurani}, ChatMsgOp{chat(9)}};
    // Each operation starts from base again, so a failure points to that operation and not to an
    // earlier one.
    for (auto const& op : ops) {
        auto room = applied(base, op);
        EXPECT_EQ(room.code, base.code);
        EXPECT_EQ(room.team, base.team);
        EXPECT_EQ(room.seq, base.seq);
        EXPECT_EQ(room.created, base.created);
        EXPECT_EQ(room.touched, base.touched);
    }
}

TEST(RoomReducer, TheSameOperationsGiveByteIdenticalRooms) {
    // The sequence is computed from i without randomness, so every run is the same. i % 9 picks
    // the kind of operation, and other remainders pick ids, so some operations hit an existing
    // entry and others miss: at i = 2 the claim aims at r2 while the room holds only r1.
    std::vector<Op> ops;
    for (int i = 0; i < 300; ++i) {
        std::string id = "s" + std::to_string(i % 37);
        switch (i % 9) {
        case 0:
            ops.push_back(ShapePutOp{LineShape{id, {{0.1 * i, 0.2}}, "#efb74c", 3, "Ada", {}, i}});
            break;
        case 1:
            ops.push_back(ReqPutOp{request("r" + std::to_string(i % 11))});
            break;
        case 2:
            ops.push_back(ReqClaimOp{"r" + std::to_string(i % 11), "Bo", i});
            break;
        case 3:
            ops.push_back(ShapeDelOp{"s" + std::to_string(i % 13)});
            break;
        case 4:
            ops.push_back(ChatMsgOp{chat(static_cast<std::size_t>(i))});
            break;
        case 5:
            // Successive hits are nine apart, so the parity of i flips and c2's loadout is cleared
            // and set in turn: cleared at 5, set to "k" at 14.
            ops.push_back(MemberSetOp{MemberView::Battlefield, TextChange::set("sq"), std::nullopt,
                                      i % 2 ? TextChange::clear() : TextChange::set("k"), "c2"});
            break;
        case 6:
            // Multiples of four set the map, which also clears the zone: i = 15 sets "z15" and i =
            // 24 removes it.
            ops.push_back(i % 4 ? Op{ZoneSetOp{"z" + std::to_string(i)}} : Op{MapSetOp{MapName::Ozeti}});
            break;
        case 7:
            ops.push_back(i % 5 ? Op{SquadPutOp{Squad{"q" + std::to_string(i % 3), "n", "c", "l"}}}
                                : Op{SquadDelOp{"sq"}});
            break;
        case 8:
            // Below 300 only i = 8 meets both remainders, so there is one new round, early on, and
            // the later operations fill the emptied board again.
            ops.push_back(i % 50 == 8 ? Op{RoundNewOp{}} : Op{ReqDeliverOp{"r" + std::to_string(i % 7), i}});
            break;
        }
    }
    // Two rooms built separately, each given every operation in the same order.
    Room a = sample_room();
    Room b = sample_room();
    for (auto const& op : ops) {
        room_apply_op(a, op);
        room_apply_op(b, op);
    }
    EXPECT_EQ(text(a), text(b));
    // Guards against a hollow match: the operations must have changed the room, or equal texts
    // would prove nothing.
    EXPECT_NE(text(a), text(sample_room()));
    // The operations themselves are untouched, so replaying them again agrees.
    Room c = sample_room();
    for (auto const& op : ops)
        room_apply_op(c, op);
    EXPECT_EQ(text(c), text(a));
}

} // namespace
} // namespace roost
