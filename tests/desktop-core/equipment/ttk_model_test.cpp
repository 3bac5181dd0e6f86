/*
 * Checks the time-to-kill model from the decoding of a request to the rows sent back as JSON. A
 * scenario is decoded and validated, then combined with a weapon and the ballistics data to give
 * damage, shots, time and any armour piece in the way, or a sentence saying why no answer is
 * possible. Tests start from fixture or stored data and alter a copy, so that one missing or
 * invalid value can be tied to one outcome. Falloff, weapon support, the reference time and
 * requests for several weapons are tested separately.
 */
#include "base/json.hpp"
#include "desktop-core/equipment/equipment_fixture.hpp"
#include "desktop-core/equipment/ttk_model.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace roost {
namespace {

using testing::fixture_ballistics;
using testing::fixture_weapon;
using testing::stored_ballistics;

constexpr double inf = std::numeric_limits<double>::infinity();

// The slug must exist in the data, as the lookup result is dereferenced unchecked. The reference
// points into the data set, which therefore has to outlive it.
WeaponB const& weapon(Ballistics const& data, std::string_view slug) {
    return *find_ballistics_weapon(data, slug);
}

// Fixes the round to FMJ and defaults to 30 m, the distance behind the worked times below.
CombatScenario scenario(std::string zone, std::uint8_t helmet, std::uint8_t body, double range = 30) {
    return CombatScenario{"FMJ", std::move(zone), helmet, body, range};
}

// The serializer writes a named field, so it needs an open object around it to produce complete
// JSON.
std::string rows_json(std::vector<TtkRow> const& rows) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    serialize_ttk_rows(w, "rows", rows);
    w.end_object();
    return out;
}

json::Result<CombatScenario> decode(std::string_view text) {
    auto value = MUST(json::parse(text));
    return json::decode_value<CombatScenario>(value);
}

// Objects may list their fields in any order and carry unknown ones, such as "note". Arrays are
// positional (round, zone, helmet, body, range) and must hold exactly five values.
TEST(CombatScenarioDecode, ObjectsAndArraysOfTheFiveValues) {
    auto object = decode(R"({"rangeM":12.5,"body":2,"helmet":1,"zone":"head","round":"AP","note":"x"})");
    ASSERT_TRUE(object);
    EXPECT_EQ(*object, (CombatScenario{"AP", "head", 1, 2, 12.5}));
    auto array = decode(R"(["FMJ","neck",0,4,300])");
    ASSERT_TRUE(array);
    EXPECT_EQ(*array, (CombatScenario{"FMJ", "neck", 0, 4, 300}));
    // Armour levels must be written as integers that fit eight bits, so 256, -1, 4.5 and even 4.0
    // are refused. A missing field, a range given as text and arrays of four or six values fail
    // too.
    for (auto text : {R"({"round":"FMJ","helmet":0,"body":0,"rangeM":1})", R"({"round":"FMJ","zone":"head",
        "helmet":256,"body":0,"rangeM":1})",
                      R"({"round":"FMJ","zone":"head","helmet":-1,"body":0,"rangeM":1})",
                      R"({"round":"FMJ","zone":"head","helmet":4.5,"body":0,"rangeM":1})",
                      R"({"round":"FMJ","zone":"head","helmet":4.0,"body":0,"rangeM":1})",
                      R"({"round":"FMJ","zone":"head","helmet":0,"body":0,"rangeM":"1"})",
                      R"(["FMJ","head",0,0])", R"(["FMJ","head",0,0,1,2])"})
        EXPECT_FALSE(decode(text)) << text;
}

// Where two fields are wrong, the first check decides the message: the range comes before the
// round, and the round before the zone. Both range limits are inclusive, and negative zero passes
// because it compares equal to zero. Round names are case-sensitive.
TEST(CombatScenarioValidate, ChecksInOrder) {
    Ballistics const data = stored_ballistics();
    struct Case {
        CombatScenario scenario;
        std::optional<std::string> message;
    };
    std::string const range = "Range must be between 0 and 10,000 metres";
    Case const cases[] = {
        {{"FMJ", "head", 0, 0, 10'000}, std::nullopt},
        {{"FMJ", "head", 0, 0, -0.0}, std::nullopt},
        {{"FMJ", "head", 4, 4, 0}, std::nullopt},
        {{"FMJ", "head", 0, 0, 10'000.5}, range},
        {{"FMJ", "head", 0, 0, -1}, range},
        {{"FMJ", "head", 0, 0, std::nan("")}, range},
        {{"FMJ", "head", 0, 0, inf}, range},
        {{"Nope", "head", 0, 0, 20'000}, range},
        {{"FMJ", "head", 5, 0, 1}, "Armour level must be between 0 and 4"},
        {{"FMJ", "head", 0, 5, 1}, "Armour level must be between 0 and 4"},
        {{"Nope", "nowhere", 0, 0, 1}, "Unsupported round"},
        {{"fmj", "head", 0, 0, 1}, "Unsupported round"},
        {{"FMJ", "nowhere", 0, 0, 1}, "Unsupported hit location"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(combat_scenario_validate(data, c.scenario), c.message) << c.scenario.rangeM;
    Ballistics empty = data;
    // The allowed rounds come from the data set, so without that list even the default scenario is
    // refused.
    empty.rounds.clear();
    EXPECT_EQ(combat_scenario_validate(empty, default_request_scenario()), "Unsupported round");
}

// Times are compared exactly, so a change in the order of the floating-point operations can fail
// this test even when the formula stays the same.
TEST(TtkModel, WorkedValuesOfTheStoredDataSet) {
    Ballistics const data = fixture_ballistics();
    auto m4 = ttk_row_for_weapon(data, weapon(data, "m4"), scenario("torso_upper", 0, 0));
    EXPECT_EQ(m4.damage, 28 * 1.1);
    // Three hits of 30.8 make 92.4 and are not enough; the fourth brings 123.2.
    EXPECT_EQ(m4.shotsToKill, 4u);
    // The first shot costs no firing interval. Four shots take three intervals of 0.075 s, or
    // 0.225 s, and the remaining 0.032967 s is the flight over 30 m, as at 910 m/s.
    EXPECT_EQ(m4.ttkSeconds, 0.257967032967033);
    EXPECT_EQ(m4.inEffectiveRange, true);
    EXPECT_EQ(m4.blockedBy, std::nullopt);
    auto buck = ttk_row_for_weapon(data, weapon(data, "test-shotgun"), scenario("torso_upper", 0, 0));
    EXPECT_EQ(buck.damage, 198);
    EXPECT_EQ(buck.shotsToKill, 1u);
    // One shot kills, so no firing interval is added and the time is the flight alone: 30 m in
    // 0.0625 s.
    EXPECT_EQ(buck.ttkSeconds, 0.0625);
    auto head = ttk_row_for_weapon(data, weapon(data, "m4"), scenario("head", 2, 0));
    // blockedBy names the armour piece that was hit; the row still has its damage, shots and time.
    // Reasons for having no answer go into issue instead.
    EXPECT_EQ(head.blockedBy, "Level 2 Helmet");
    EXPECT_EQ(head.shotsToKill, 3u);
    // Pins the field order, the null written for an absent value and the ".0" kept on a whole
    // number such as 198.0.
    EXPECT_EQ(
        rows_json({m4, buck, head}),
        R"({"rows":[{"itemId":"Id.Item.M4","slug":"m4","name":"M4","damage":30.800000000000004,)"
        R"("shotsToKill":4,"ttkSeconds":0.257967032967033,"inEffectiveRange":true,"blockedBy":null,)"
        R"("issue":null},{"itemId":"Id.Test.Shotgun","slug":"test-shotgun","name":"test-shotgun",)"
        R"("damage":198.0,"shotsToKill":1,"ttkSeconds":0.0625,"inEffectiveRange":true,"blockedBy":null,)"
        R"("issue":null},{"itemId":"Id.Item.M4","slug":"m4","name":"M4","damage":39.48,"shotsToKill":3,)"
        R"("ttkSeconds":0.18296703296703296,"inEffectiveRange":true,"blockedBy":"Level 2 Helmet",)"
        R"("issue":null}]})");
}

TEST(TtkModel, ArmourCoverChoosesTheHelmetFirst) {
    Ballistics data = stored_ballistics();
    WeaponB const& m4 = weapon(data, "m4");
    struct Case {
        std::string zone;
        std::uint8_t helmet, body;
        std::optional<std::string> piece;
    };
    // Cover depends on the level as well as the zone: a level 3 helmet covers the neck and a level
    // 2 one does not, and body armour reaches the pelvis at level 4 but not at 3. In the last case
    // the helmet is the higher level, yet the torso is covered by the body piece.
    Case const cases[] = {
        {"neck", 3, 2, "Level 3 Helmet"},       {"neck", 2, 2, std::nullopt},
        {"pelvis", 0, 4, "Level 4 Armor"},      {"pelvis", 0, 3, std::nullopt},
        {"torso_upper", 4, 1, "Level 1 Armor"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(ttk_model(data, m4, scenario(c.zone, c.helmet, c.body)).armour_piece, c.piece) << c.zone;
    // A bare neck takes the round's bare factor.
    EXPECT_EQ(ttk_model(data, m4, scenario("neck", 2, 0)).damage, 28 * 1.7625);
    // When both pieces cover a zone, the helmet's is used.
    for (auto& piece : data.armour) {
        if (piece.name == "Level 2 Armor")
            piece.covers.push_back("head");
    }
    // The body piece has the higher level here, so the result shows that the helmet wins by kind
    // and not by level.
    EXPECT_EQ(ttk_model(data, weapon(data, "m4"), scenario("head", 1, 2)).armour_piece, "Level 1 Helmet");
}

// A blocked model must give its sentence and no figures, so that a caller cannot take a partial
// result for an answer.
TEST(TtkModel, EachBlockedStepGivesItsSentence) {
    Ballistics const base = stored_ballistics();
    struct Case {
        std::string name;
        // A plain function pointer, so the lambdas below cannot capture; whatever a case changes
        // must come in through these three arguments.
        void (*change)(Ballistics&, WeaponB&, CombatScenario&);
        std::string sentence;
    };
    // Most cases break one input and leave the rest valid, so the sentence can be traced to that
    // input. Pellets must be a whole number, hence 1.5. In the last case 1.7e308 is still finite,
    // but the torso factor of 1.1 takes it past the largest double, about 1.798e308.
    Case const cases[] = {
        {"health", [](Ballistics& d, WeaponB&, CombatScenario&) { d.assumed_health = 0; },
         "Health and range must be known and valid"},
        {"range", [](Ballistics&, WeaponB&, CombatScenario& s) { s.rangeM = -1; },
         "Health and range must be known and valid"},
        {"cadence", [](Ballistics&, WeaponB& w, CombatScenario&) { w.rounds_per_minute = 0; },
         "Muzzle velocity or firing cadence is unavailable"},
        {"missing body piece on a bare zone",
         [](Ballistics& d, WeaponB&, CombatScenario& s) {
             // The selected level must exist in the data even when the hit zone is one that its
             // piece would not cover.
             std::erase_if(d.armour, [](ArmourPiece const& p) { return p.name == "Level 2 Armor"; });
             s.zone = "leg_foot";
             s.body = 2;
         },
         "Selected armor tier is unavailable"},
        {"calibre", [](Ballistics&, WeaponB& w, CombatScenario&) { w.calibre = "none"; },
         "Calibre data is unavailable"},
        {"base damage", [](Ballistics& d, WeaponB&, CombatScenario&) { d.calibres["556mm"].base_damage = 0; },
         "Direct projectile damage is unsupported"},
        {"round", [](Ballistics& d, WeaponB&, CombatScenario&) { d.calibres["556mm"].combat.erase("FMJ"); },
         "This round has no supported damage model for this calibre"},
        {"empty falloff", [](Ballistics&, WeaponB& w, CombatScenario&) { w.falloff.clear(); },
         "Hit-zone, falloff or projectile data is incomplete"},
        {"pellets", [](Ballistics& d, WeaponB&, CombatScenario&) { d.calibres["556mm"].pellets = 1.5; },
         "Hit-zone, falloff or projectile data is incomplete"},
        {"negative multiplier", [](Ballistics&, WeaponB& w, CombatScenario&) { w.damage_mult = -1; },
         "Hit-zone, falloff or projectile data is incomplete"},
        {"tier",
         [](Ballistics& d, WeaponB&, CombatScenario& s) {
             // Removes the round's entry for the tier that level 1 body armour belongs to; without
             // choosing that level the gap would not be noticed.
             d.calibres["556mm"].combat["FMJ"].vs_tier.erase("Armor.Light");
             s.body = 1;
         },
         "Round interaction with this armor tier is unknown"},
        {"reduction",
         [](Ballistics& d, WeaponB&, CombatScenario& s) {
             // Relies on the first armour entry being the level 1 body piece that the scenario
             // then selects.
             d.armour.front().reduction = 101;
             s.body = 1;
         },
         "Armor reduction is invalid"},
        {"round factor",
         [](Ballistics& d, WeaponB&, CombatScenario&) { d.calibres["556mm"].combat["FMJ"].bare = -1; },
         "Round damage multiplier is invalid"},
        {"damage",
         [](Ballistics& d, WeaponB&, CombatScenario&) { d.calibres["556mm"].base_damage = 1.7e308; },
         "Damage is outside the supported range"},
    };
    for (auto const& c : cases) {
        // Data, weapon and scenario are fresh copies for each case, so a change cannot carry over.
        // The weapon is separate from its entry in the data, and the model is given this altered
        // copy.
        Ballistics data = base;
        WeaponB w = weapon(data, "m4");
        CombatScenario s = scenario("torso_upper", 0, 0);
        c.change(data, w, s);
        TtkRow const row = ttk_row_for_weapon(data, w, s);
        EXPECT_EQ(row.issue, c.sentence) << c.name;
        EXPECT_EQ(row.damage, std::nullopt) << c.name;
        EXPECT_EQ(row.shotsToKill, std::nullopt) << c.name;
        EXPECT_EQ(row.ttkSeconds, std::nullopt) << c.name;
        EXPECT_EQ(row.inEffectiveRange, std::nullopt) << c.name;
        EXPECT_EQ(row.blockedBy, std::nullopt) << c.name;
    }
}

// Zero damage counts as a valid result: the figure is present and no issue is set, but no number
// of hits would kill, so shots and time stay empty.
TEST(TtkModel, ZeroDamageIsAnAnswerWithoutShots) {
    Ballistics data = stored_ballistics();
    data.calibres["556mm"].combat["FMJ"].bare = 0;
    TtkRow const row = ttk_row_for_weapon(data, weapon(data, "m4"), scenario("leg_foot", 0, 0, 900));
    EXPECT_EQ(row.damage, 0.0);
    EXPECT_EQ(row.shotsToKill, std::nullopt);
    EXPECT_EQ(row.ttkSeconds, std::nullopt);
    EXPECT_EQ(row.inEffectiveRange, false); // beyond the M4's 500 m
    EXPECT_EQ(row.issue, std::nullopt);
}

// Between two points the multiplier is linear: 250 m lies halfway from 1 at 200 m to 0.6 at 300 m,
// which gives 0.8. Before the first point and beyond the last, the nearest point's value holds.
TEST(TtkModel, FalloffInterpolatesOverTheSegmentThatEndsAtTheRange) {
    WeaponB w = fixture_weapon("w", "w", "Assault Rifle", "556mm", 600, 900);
    w.falloff = {{0, 1}, {200, 1}, {300, 0.6}, {1200, 0.1}};
    EXPECT_EQ(falloff_multiplier(w, 250), 0.8);
    w.falloff = {{500, 1}, {1200, 0.2}};
    EXPECT_EQ(falloff_multiplier(w, 100), 1.0);
    // A range equal to the last point is still interpolated over the segment ending there. 1 +
    // (0.2 - 1) gives 0.19999999999999996 in doubles, while 5000 m takes the stored 0.2 directly.
    EXPECT_EQ(falloff_multiplier(w, 1200), 0.19999999999999996);
    EXPECT_EQ(falloff_multiplier(w, 5000), 0.2);
    // No points, a repeated distance, a negative multiplier and falling distances each give NaN.
    // The check uses isnan because NaN never compares equal to itself.
    for (auto const& points : std::vector<std::vector<FalloffPoint>>{
             {}, {{0, 1}, {0, 0.5}}, {{0, 1}, {100, -0.5}}, {{100, 1}, {50, 0.5}}})
        EXPECT_TRUE(std::isnan(falloff_multiplier(WeaponB{.falloff = points}, 10)));
    EXPECT_TRUE(std::isnan(falloff_multiplier(w, -1)));
}

TEST(TtkModel, SupportedWeaponsLeaveOutTheUnmodellable) {
    Ballistics data = stored_ballistics();
    auto supported = [&](WeaponB const& w) { return equipment_weapon_supported(data, w); };
    WeaponB base = weapon(data, "m4");
    EXPECT_TRUE(supported(base));
    // Applies one change to a fresh copy of a supported weapon, so a refusal can come from that
    // change alone.
    auto changed = [&](auto&& change) {
        WeaponB w = base;
        change(w);
        return supported(w);
    };
    EXPECT_FALSE(changed([](WeaponB& w) { w.rounds_per_minute = 0; }));
    EXPECT_FALSE(changed([](WeaponB& w) { w.muzzle_velocity = 0; }));
    EXPECT_FALSE(changed([](WeaponB& w) { w.falloff.clear(); }));
    EXPECT_FALSE(changed([](WeaponB& w) { w.weapon_class = "Catapult"; }));
    EXPECT_FALSE(changed([](WeaponB& w) { w.calibre = "none"; }));
    for (auto sub : {"Launcher", "Vehicle Mounted", "Other"})
        EXPECT_FALSE(changed([&](WeaponB& w) { w.subcategory = sub; })) << sub;
    // An empty weapon class falls back to the subcategory.
    EXPECT_TRUE(changed([](WeaponB& w) { w.weapon_class.clear(); }));
    auto const list = equipment_supported_weapons(data);
    EXPECT_EQ(list.size(), 32u); // the stored 35 less the three launchers
}

TEST(TtkModel, ReferenceTimeByIdThenSlug) {
    Ballistics const data = stored_ballistics();
    Item item;
    item.id = "Id.Item.M4";
    item.slug = "other";
    // The id matches although the slug does not, so the id is tried first. The value equals the
    // M4's worked time for an unarmoured upper torso at 30 m.
    EXPECT_EQ(reference_ttk_for_item(data, item), 0.257967032967033);
    item.id = "Id.Unknown";
    item.slug = "ak74";
    EXPECT_TRUE(reference_ttk_for_item(data, item));
    item.slug = "none";
    EXPECT_EQ(reference_ttk_for_item(data, item), std::nullopt);
    item.slug = "rpg-7"; // no falloff: no time
    EXPECT_EQ(reference_ttk_for_item(data, item), std::nullopt);
}

// Selections are checked for empty and repeated entries before they are looked up, so the repeated
// "m4" is reported ahead of the unknown "nope". Of several unknown names the first is reported.
TEST(EquipmentCombat, RequestChecksAndRowsInRequestOrder) {
    Ballistics const data = stored_ballistics();
    auto run = [&](std::vector<std::string> ids, CombatScenario s = default_request_scenario()) {
        return equipment_combat_ttk(data, CombatRequest{std::move(ids), std::move(s)});
    };
    EXPECT_EQ(run({}).error(), "Choose between one and five weapons");
    EXPECT_EQ(run({"a", "b", "c", "d", "e", "f"}).error(), "Choose between one and five weapons");
    EXPECT_EQ(run({"m4"}, CombatScenario{"FMJ", "head", 0, 0, -1}).error(),
              "Range must be between 0 and 10,000 metres");
    EXPECT_EQ(run({"m4", ""}).error(), "Selections must be non-empty and unique");
    EXPECT_EQ(run({"m4", "nope", "m4"}).error(), "Selections must be non-empty and unique");
    EXPECT_EQ(run({"m4", "ak74", "nope", "also-nope"}).error(), "Unknown weapon: nope");
    // A lone space is not empty, so it passes the first check and fails the lookup. The M4's id
    // and slug together are no repeat, because selections are compared as written.
    EXPECT_EQ(run({"m4", "Id.Item.M4", " ", "rpg-7"}).error(), "Unknown weapon:  ");
    auto both = run({"Id.Item.M4", "m4", "rpg-7"});
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 3u);
    EXPECT_EQ((*both)[0], (*both)[1]);
    // A weapon the model cannot answer for still gets its row, with the reason in issue, and does
    // not fail the whole request.
    EXPECT_EQ((*both)[2].issue, "This round has no supported damage model for this calibre");
}

TEST(EquipmentCombat, RequestDecodesWithADefaultScenario) {
    auto decode_request = [](std::string_view text) {
        return json::decode_value<CombatRequest>(MUST(json::parse(text)));
    };
    auto plain = decode_request(R"({"weaponIds":["m4"]})");
    ASSERT_TRUE(plain);
    // A request without a scenario gets the default one: FMJ at an unarmoured upper torso from 50
    // m.
    EXPECT_EQ(plain->scenario, (CombatScenario{"FMJ", "torso_upper", 0, 0, 50}));
    auto array = decode_request(R"([["m4"],["HollowPoint","head",1,1,10]])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->scenario.round, "HollowPoint");
    // In array form the scenario may be left off, but a third element is refused.
    EXPECT_TRUE(decode_request(R"([["m4"]])"));
    EXPECT_FALSE(decode_request(R"([["m4"],["FMJ","head",0,0,1],1])"));
    EXPECT_FALSE(decode_request(R"({"scenario":["FMJ","head",0,0,1]})"));
    // A scenario that is given must be complete; missing fields are not filled in from the
    // default.
    EXPECT_FALSE(decode_request(R"({"weaponIds":["m4"],"scenario":{"round":"FMJ"}})"));
}

} // namespace
} // namespace roost
