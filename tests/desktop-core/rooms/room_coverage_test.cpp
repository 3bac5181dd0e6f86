// Kit coverage over a data set with weapons of known kill times: how shared
// kits are read, which groups there are, and the band states and summaries
// that a table of kits gives.

#include "base/text.hpp"
#include "desktop-core/equipment/equipment_fixture.hpp"
#include "desktop-core/equipment/ttk_model.hpp"
#include "desktop-core/rooms/room_coverage.hpp"
#include "desktop-core/rooms/room_wire.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

// Against level 2 body armour (reduction 40, factor 1) the test calibre does
// 60 per hit: two hits, one firing interval plus the flight. The heavy one
// does 120: one hit, the flight alone.
Ballistics coverage_ballistics() {
    // Adds its own calibres, hitboxes and weapons to the stored fixture data instead of replacing
    // it. Between them the weapons vary flight speed, effective range, damage through armour and
    // cadence. The expected states and summaries in the tests below follow from these numbers, so
    // changing one moves the results.
    Ballistics data = testing::stored_ballistics();
    auto calibre = [&](std::string key, double damage, double factor) {
        Calibre c;
        c.key = key;
        c.base_damage = damage;
        // The factor scales what the armour lets through: a base of 100 at factor 1 leaves 100 *
        // 0.6 = 60, a base of 200 leaves 120, and factor 0 leaves nothing.
        c.combat["FMJ"] = RoundCombat{1, 1, {{"Armor.Medium", factor}, {"Helmet.Medium", factor}}};
        data.calibres[key] = c;
    };
    calibre("TestCal", 100, 1);
    calibre("HeavyCal", 200, 1);
    calibre("BlankCal", 100, 0);
    // Each known hit location gets 1 for the class that the weapons below carry, so the place hit
    // does not change the 60 or the 120.
    HitboxTable ones;
    for (auto const& location : data.hit_locations)
        ones[location.key] = 1;
    data.hitboxes["Unit"] = ones;
    auto weapon = [&](std::string id, std::string calibre_key, double rpm, double velocity,
                      std::optional<double> effective) {
        auto w = testing::fixture_weapon(id, id, "Test", std::move(calibre_key), rpm, velocity);
        w.weapon_class = "Unit";
        // Falloff is flat to 1000 m, past the 600 m where the last band ends, so distance adds
        // flight time but costs no damage.
        w.falloff = {{0, 1}, {1000, 1}};
        // No value means no limit: test-exact has none and still counts as in effective range at
        // 200 m.
        w.effective_range = effective;
        data.weapons.push_back(w);
    };
    // 0.1 s + range / 1000: within 1 s out to 600 m.
    weapon("test-rifle", "TestCal", 600, 1000, 1000);
    // Fast enough close, but out of its effective range past 150 m.
    weapon("test-smg", "TestCal", 600, 400, 150);
    // One hit at 200 m/s: 0.25 s at 50 m, exactly 1.0 s at 200 m, 3 s at 600 m.
    weapon("test-exact", "HeavyCal", 60, 200, std::nullopt);
    // No damage through the armour, so no kill time at all.
    weapon("test-blank", "BlankCal", 600, 1000, 1000);
    // No cadence: the model blocks it, so its range is unknown too.
    weapon("test-blocked", "TestCal", 0, 1000, 1000);
    return data;
}

// Built on the first call and then shared through a const reference, so no test can change what
// the next one sees.
Ballistics const& ballistics() {
    static Ballistics const data = coverage_ballistics();
    return data;
}

std::string kit(std::string_view json) {
    return base64url_encode(json);
}

// The id is pasted in without JSON escaping, so it must not contain a quote or a backslash.
std::string primary(std::string_view id) {
    return kit(R"({"primary":")" + std::string(id) + R"("})");
}

// A missing loadout stands for a member who shares no kit, which is not the same as an unreadable
// one: it adds to the members but to neither the shared nor the unknown kits.
Member member(std::string cid, std::optional<std::string> loadout, std::optional<std::string> squad = {}) {
    Member m;
    m.cid = std::move(cid);
    m.name = m.cid;
    m.loadout = std::move(loadout);
    m.squad = std::move(squad);
    return m;
}

// Uses the room's own write options, so the text compared is in the form the room code writes.
std::string groups_json(std::vector<CoverageGroup> const& groups) {
    std::string out;
    json::Writer w(out, room_json_write_options());
    write_coverage_groups(w, groups);
    return out;
}

TEST(RoomCoverage, TheModelGivesTheWorkedKillTimesAtTheBandEdges) {
    // The figures the bands are judged by, as the equipment pages show them.
    CombatRequest request;
    request.weaponIds = {"test-rifle", "test-exact"};
    // Level 2 armour at 200 m, the far edge of the mid band. The rifle needs 60 / 600 = 0.1 s
    // between its two shots plus 200 / 1000 = 0.2 s of flight; the heavy weapon needs 200 / 200 =
    // 1.0 s of flight alone.
    request.scenario = CombatScenario{"FMJ", "torso_upper", 2, 2, 200};
    auto rows = MUST(equipment_combat_ttk(ballistics(), request));
    std::string out;
    json::Writer w(out);
    w.begin_object();
    serialize_ttk_rows(w, "rows", rows);
    w.end_object();
    // The rifle's time is what 0.1 + 0.2 gives in doubles, while 1.0 comes out exact, so the
    // one-second limit can be tested on its edge. The armour is named in `blockedBy` even though
    // damage gets through, so that field does not mean that there is no kill time.
    EXPECT_EQ(out, R"({"rows":[{"itemId":"test-rifle","slug":"test-rifle","name":"test-rifle","damage":60.0,)"
                   R"("shotsToKill":2,"ttkSeconds":0.30000000000000004,"inEffectiveRange":true,)"
                   R"("blockedBy":"Level 2 Armor","issue":null},{"itemId":"test-exact","slug":"test-exact",)"
                   R"("name":"test-exact","damage":120.0,"shotsToKill":1,"ttkSeconds":1.0,)"
                   R"("inEffectiveRange":true,"blockedBy":"Level 2 Armor","issue":null}]})");
}

TEST(RoomCoverage, KitsAreReadLenientlyAndBounded) {
    // The JSON is 16 bytes, and 3,056 spaces bring it to 3,072. Base64 turns each 3 bytes into 4
    // characters, which makes exactly 4,096 without padding.
    std::string const padded = std::string(R"({"primary":"m4"})") + std::string(3'056, ' ');
    ASSERT_EQ(kit(padded).size(), 4'096u);
    // The outer object counts as a level too: 127 arrays inside it make 128, and 128 arrays make
    // 129.
    std::string const deep_ok =
        R"({"primary":"m4","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
    std::string const deep_bad =
        R"({"primary":"m4","x":)" + std::string(128, '[') + std::string(128, ']') + "}";
    // An empty `id` means that no weapon could be read from the kit, whatever the cause; the
    // reader does not tell the causes apart.
    struct Case {
        char const* what;
        std::string loadout;
        std::optional<std::string> id;
    };
    // A string `primary` settles the matter even if its text is unusable, as the space in "m 4"
    // shows: the slots are then not consulted. A `primary` of another type is passed over, and the
    // first slot pair that names a string primary wins. The size limit is on the encoded text, the
    // 160 limit on the id.
    Case const cases[] = {
        {"primary", primary("Id.Item.M4"), "Id.Item.M4"},
        {"padding ends the text", primary("m4") + "==!!", "m4"},
        {"trailing white space", kit("{\"primary\":\"m4\"} \t\r\n"), "m4"},
        {"a number falls through to the slots", kit(R"({"primary":5,"slots":[["primary","ak74"]]})"), "ak74"},
        {"a string primary decides alone", kit(R"({"primary":"m 4","slots":[["primary","ak74"]]})"), {}},
        {"slots are tried in order",
         kit(R"({"slots":[["primary"],["primary",5],["secondary","x"],"primary",["primary","ak74"],["primary","m4"]]})"),
         "ak74"},
        {"slots without a primary", kit(R"({"slots":[["secondary","m4"]]})"), {}},
        {"slots not an array", kit(R"({"slots":{"primary":"m4"}})"), {}},
        {"no weapon at all", kit(R"({"name":"Medic"})"), {}},
        {"an array", kit(R"(["primary","m4"])"), {}},
        {"outside the alphabet", primary("m4") + "+", {}},
        {"not JSON", kit("{primary:m4}"), {}},
        {"text after the value", kit(R"({"primary":"m4"} x)"), {}},
        {"empty", "", {}},
        {"exactly 4,096 bytes", kit(padded), "m4"},
        {"4,097 bytes", kit(padded) + "A", {}},
        {"128 levels", kit(deep_ok), "m4"},
        {"129 levels", kit(deep_bad), {}},
        {"160 characters", primary(std::string(160, 'a')), std::string(160, 'a')},
        {"161 characters", primary(std::string(161, 'a')), {}},
        {"a repeated key, the last wins", kit(R"({"primary":"x y","primary":"m4"})"), "m4"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(coverage_kit_primary(c.loadout), c.id) << c.what;
}

TEST(RoomCoverage, BandStatesAndSummariesOfSharedKits) {
    std::string const rifle = primary("test-rifle");
    // The SMG sets the kill time and the effective range apart. At 50 m it needs 0.1 + 50 / 400 =
    // 0.225 s. At 200 m it needs 0.6 s, still within a second, so only its 150 m effective range
    // keeps it out of the mid band.
    std::string const smg = kit(R"({"slots":[["primary","test-smg"]]})");
    std::string const exact = primary("test-exact");
    std::string const blank = primary("test-blank");
    std::string const blocked = primary("test-blocked");
    std::string const unsupported = primary("Id.Item.Nothing");
    std::string const malformed = "%%%";
    using S = CoverageState;
    // The arrays follow the band order: CQB, mid, long. An empty entry in `kits` is a member
    // without a shared kit.
    struct Case {
        char const* what;
        std::vector<std::optional<std::string>> kits;
        std::array<S, 3> states;
        std::array<std::uint64_t, 3> covered;
        std::array<std::uint64_t, 3> unknown;
        std::uint64_t shared, modeled;
        std::string summary;
    };
    // Two covering kits make a band Covered and one makes it Thin, whatever else is unknown. With
    // none, an unknown kit makes it Unknown, and only without one is it a Gap. The summary checks
    // in order: nothing shared, nothing modeled, gaps, thin bands, unknown kits. So two SMGs
    // beside a malformed kit have no Gap and no Thin band, and the text speaks of the unknown kit.
    Case const cases[] = {
        {"no kits shared",
         {std::nullopt, std::nullopt},
         {S::Gap, S::Gap, S::Gap},
         {0, 0, 0},
         {0, 0, 0},
         0,
         0,
         "No explicitly shared kits yet."},
        {"two rifles",
         {rifle, rifle},
         {S::Covered, S::Covered, S::Covered},
         {2, 2, 2},
         {0, 0, 0},
         2,
         2,
         "Every modeled band is covered by at least two kits."},
        {"one rifle",
         {rifle, std::nullopt},
         {S::Thin, S::Thin, S::Thin},
         {1, 1, 1},
         {0, 0, 0},
         1,
         1,
         "One modeled kit covers CQB, Mid range, Long range."},
        {"rifle and SMG",
         {rifle, smg},
         {S::Covered, S::Thin, S::Thin},
         {2, 1, 1},
         {0, 0, 0},
         2,
         2,
         "One modeled kit covers Mid range, Long range."},
        {"two SMGs",
         {smg, smg},
         {S::Covered, S::Gap, S::Gap},
         {2, 0, 0},
         {0, 0, 0},
         2,
         2,
         "No modeled kit covers Mid range, Long range."},
        {"exactly one second covers",
         {exact, exact},
         {S::Covered, S::Covered, S::Gap},
         {2, 2, 0},
         {0, 0, 0},
         2,
         2,
         "No modeled kit covers Long range."},
        {"two rifles and a malformed kit",
         {rifle, malformed, rifle},
         {S::Covered, S::Covered, S::Covered},
         {2, 2, 2},
         {1, 1, 1},
         3,
         2,
         "All modeled bands covered; 1 shared kit(s) remain Unknown."},
        {"no kill time is unknown, not a gap",
         {smg, blank},
         {S::Thin, S::Unknown, S::Unknown},
         {1, 0, 0},
         {1, 1, 1},
         2,
         1,
         "One modeled kit covers CQB."},
        {"a weapon the data set lacks",
         {unsupported},
         {S::Unknown, S::Unknown, S::Unknown},
         {0, 0, 0},
         {1, 1, 1},
         1,
         0,
         "Shared kits cannot be modeled with the available weapon data."},
        {"a blocked weapon",
         {blocked},
         {S::Unknown, S::Unknown, S::Unknown},
         {0, 0, 0},
         {1, 1, 1},
         1,
         0,
         "Shared kits cannot be modeled with the available weapon data."},
        {"a kit without a weapon",
         {kit(R"({"name":"Medic"})"), malformed},
         {S::Unknown, S::Unknown, S::Unknown},
         {0, 0, 0},
         {2, 2, 2},
         2,
         0,
         "Shared kits cannot be modeled with the available weapon data."},
        {"a gap beside an unknown band",
         {smg, smg, malformed},
         {S::Covered, S::Unknown, S::Unknown},
         {2, 0, 0},
         {1, 1, 1},
         3,
         2,
         "All modeled bands covered; 1 shared kit(s) remain Unknown."},
    };
    for (auto const& c : cases) {
        Room room;
        for (std::size_t i = 0; i < c.kits.size(); ++i) {
            std::string cid = "m" + std::to_string(i);
            // No squad is given, so the room's own group is the only one expected.
            room.members[cid] = member(cid, c.kits[i]);
        }
        auto const groups = room_coverage_compute(ballistics(), room);
        // Must stop the test on a mismatch, since front() on an empty list is undefined.
        ASSERT_EQ(groups.size(), 1u) << c.what;
        CoverageGroup const& g = groups.front();
        EXPECT_EQ(g.members, c.kits.size()) << c.what;
        EXPECT_EQ(g.sharedKits, c.shared) << c.what;
        EXPECT_EQ(g.modeledKits, c.modeled) << c.what;
        // A kit that cannot be modeled counts as unknown in all three bands, so the first band's
        // figure also serves for the group.
        EXPECT_EQ(g.unknownKits, c.unknown[0]) << c.what;
        ASSERT_EQ(g.bands.size(), 3u) << c.what;
        for (std::size_t b = 0; b < 3; ++b) {
            EXPECT_EQ(g.bands[b].state, c.states[b]) << c.what << " band " << b;
            EXPECT_EQ(g.bands[b].coveredKits, c.covered[b]) << c.what << " band " << b;
            EXPECT_EQ(g.bands[b].unknownKits, c.unknown[b]) << c.what << " band " << b;
        }
        EXPECT_EQ(g.summary, c.summary) << c.what;
    }
}

TEST(RoomCoverage, TheRoomGroupThenOneGroupPerSquadWithMembers) {
    // A room without members still gives its own group, with all bands as gaps and a null colour.
    EXPECT_EQ(
        groups_json(room_coverage_compute(ballistics(), Room{})),
        R"([{"id":"room","label":"Room","color":null,"members":0,"sharedKits":0,"modeledKits":0,)"
        R"("unknownKits":0,"bands":[)"
        R"({"id":"cqb","label":"CQB","nearM":0,"farM":50,"coveredKits":0,"unknownKits":0,"state":"gap"},)"
        R"({"id":"mid","label":"Mid range","nearM":50,"farM":200,"coveredKits":0,"unknownKits":0,"state":"gap"},)"
        R"({"id":"long","label":"Long range","nearM":200,"farM":600,"coveredKits":0,"unknownKits":0,)"
        R"("state":"gap"}],"summary":"No explicitly shared kits yet."}])");

    // Squad a-empty has a leader but no member assigned to it, so it gets no group. Member m4
    // names a squad that does not exist and counts in the room group alone, which is why the room
    // has 4 members and the two squads 2 and 1.
    Room room;
    room.squads["a-empty"] = Squad{"a-empty", "Nobody", "#111111", "x"};
    room.squads["b-alpha"] = Squad{"b-alpha", "Alpha", "#ff0000", "m2"};
    room.squads["c-bravo"] = Squad{"c-bravo", "Bravo", "#00ff00", "m1"};
    room.members["m1"] = member("m1", primary("test-rifle"), "c-bravo");
    room.members["m2"] = member("m2", primary("test-smg"), "b-alpha");
    room.members["m3"] = member("m3", std::nullopt, "b-alpha");
    room.members["m4"] = member("m4", primary("test-rifle"), "no-such-squad");
    auto const groups = room_coverage_compute(ballistics(), room);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].id, "room");
    EXPECT_EQ(groups[0].members, 4u);
    EXPECT_EQ(groups[0].sharedKits, 3u);
    // The bands are taken from the group itself, so this equality checks the other fields. The
    // lone SMG leaves CQB thin and the other bands as gaps, and the summary names the gaps first.
    EXPECT_EQ(groups[1], (CoverageGroup{"b-alpha", "Alpha", "#ff0000", 2, 1, 1, 0, groups[1].bands,
                                        "No modeled kit covers Mid range, Long range."}));
    EXPECT_EQ(groups[1].bands[0].state, CoverageState::Thin);
    EXPECT_EQ(groups[2].id, "c-bravo");
    EXPECT_EQ(groups[2].label, "Bravo");
    EXPECT_EQ(groups[2].members, 1u);
    EXPECT_EQ(groups[2].summary, "One modeled kit covers CQB, Mid range, Long range.");
}

} // namespace
} // namespace roost
