/*
 * Checks the ballistics reader, validator, URL builder and cache without a network. Text goes
 * through ballistics_read_document, which judges only form and types, and the resulting Ballistics
 * goes to ballistics_snapshot_validate, which judges bounds first and identities second;
 * ballistics_read_builtin does both. The built-in document serves as the reference for exact
 * figures and as raw material for damaged input, while small inline documents cover single rules.
 * Each test builds its own data, so the tests do not depend on their order.
 */
#include "app-native/data.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace roost {
namespace {

// A failed read is reported but does not stop the test, since a function with a return value
// cannot use ASSERT. The default data set returned then can make a later at() throw.
Ballistics read_ok(std::string_view text) {
    auto data = ballistics_read_document(text);
    EXPECT_TRUE(data) << (data ? "" : data.error().message);
    return data ? std::move(*data) : Ballistics{};
}

// "<read>" marks success, so one string comparison covers both outcomes.
std::string read_error(std::string_view text) {
    auto data = ballistics_read_document(text);
    return data ? "<read>" : data.error().message;
}

// A small data set that passes validation.
std::string valid_document(std::string_view extra = "") {
    // `extra` is put after the weapons list and before the closing brace, so it must begin with a
    // comma to keep the JSON well formed.
    std::string text =
        R"({"generatedAt":"2026-09-03","assumedHealth":100,"hitLocations":[["head","Head"]],)"
        R"("calibres":{"556mm":{"baseDamage":28}},"weapons":[{"id":"Id.Item.M4","slug":"m4"}])";
    text += extra;
    text += "}";
    return text;
}

TEST(BallisticsBuiltin, ReadsAndValidatesWithTheStatedRecords) {
    auto checked = ballistics_read_builtin();
    ASSERT_TRUE(checked) << checked.error().message;
    auto data = read_ok(ballistics_builtin_document());
    // Validation hands the data on unchanged: the checked copy equals a plain read of the same
    // text.
    EXPECT_EQ(*checked, data);
    // An argument takes the place of the built-in text. "{}" reads fine, so the bounds message
    // shows that this function validates too.
    EXPECT_EQ(ballistics_read_builtin("{}").error().message, ballistics_bounds_message);
    EXPECT_EQ(data.generated_at, "2026-09-03");
    EXPECT_EQ(data.assumed_health, 100);

    const std::vector<HitLocation> locations = {
        {"head", "Head"},
        {"neck", "Neck"},
        {"torso_upper", "Upper torso"},
        {"torso_middle", "Middle torso"},
        {"torso_lower", "Lower torso"},
        {"pelvis", "Pelvis"},
        {"arm_upper", "Upper arm"},
        {"arm_lower", "Lower arm"},
        {"arm_hand", "Hand"},
        {"leg_thigh", "Upper leg"},
        {"leg_calf", "Lower leg"},
        {"leg_foot", "Foot"},
    };
    // Vectors compare element by element, so the order of the locations in the document is checked
    // as well as their names.
    EXPECT_EQ(data.hit_locations, locations);
    EXPECT_EQ(data.rounds, (std::vector<RoundDef>{{"FMJ", "Standard (FMJ)"},
                                                  {"HollowPoint", "Flesh Damage (HP)"},
                                                  {"ArmorPiercing", "Armor Piercing (AP)"}}));

    // The size check together with the eight names below pins the set exactly: no class is missing
    // and there is no extra one.
    ASSERT_EQ(data.hitboxes.size(), 8u);
    for (const char* weapon_class : {"Assault Rifle", "Submachine Gun", "Light Machine Gun", "Shotgun",
                                     "Marksman Rifle", "Sniper Rifle", "Pistol", "Combat Bow"}) {
        ASSERT_TRUE(data.hitboxes.contains(weapon_class)) << weapon_class;
        // Twelve entries match the twelve hit locations above. Only the number is checked for
        // every class; the values are spelled out for one of them.
        EXPECT_EQ(data.hitboxes.at(weapon_class).size(), 12u) << weapon_class;
    }
    EXPECT_EQ(data.hitboxes.at("Assault Rifle"), (HitboxTable{{"head", 2.35},
                                                              {"neck", 1.7625},
                                                              {"torso_upper", 1.1},
                                                              {"torso_middle", 1},
                                                              {"torso_lower", 0.95},
                                                              {"pelvis", 0.9},
                                                              {"arm_upper", 0.54},
                                                              {"arm_lower", 0.45},
                                                              {"arm_hand", 0.27},
                                                              {"leg_thigh", 0.54},
                                                              {"leg_calf", 0.45},
                                                              {"leg_foot", 0.27}}));

    // Must be fatal, because the checks below index up to element 7.
    ASSERT_EQ(data.armour.size(), 8u);
    EXPECT_EQ(data.armour[0], (ArmourPiece{"Id.Item.LightArmor",
                                           "Level 1 Armor",
                                           "level-1-armor",
                                           "t_ui_vendor_armor_001a",
                                           "armor",
                                           "Armor.Light",
                                           30,
                                           200,
                                           {"torso_lower", "torso_middle", "torso_upper"}}));
    // This piece covers the same three torso parts as the first one, and the pelvis and upper arm
    // besides. The order inside `covers` counts in the comparison.
    EXPECT_EQ(data.armour[3].covers, (std::vector<std::string>{"torso_lower", "torso_middle", "torso_upper",
                                                               "pelvis", "arm_upper"}));
    EXPECT_EQ(data.armour[7], (ArmourPiece{"Id.Item.SuperHeavyHelmet",
                                           "Level 4 Helmet",
                                           "level-4-helmet",
                                           "t_ui_vendor_helmet_004a",
                                           "helmet",
                                           "Helmet.SuperHeavy",
                                           65,
                                           200,
                                           {"head", "neck"}}));

    EXPECT_EQ(data.calibres.size(), 35u);
    EXPECT_EQ(data.weapons.size(), 35u);
    std::size_t with_combat = 0, three_loads = 0;
    for (const auto& [id, calibre] : data.calibres) {
        // In the built-in data the key field repeats the map key. The reader does not enforce
        // this, so another document may leave the field empty or different.
        EXPECT_EQ(calibre.key, id);
        EXPECT_GE(calibre.base_damage, 22) << id;
        EXPECT_LE(calibre.base_damage, 450) << id;
        // A bool adds 0 or 1, so these lines count the calibres that have combat data and those
        // with exactly three round kinds. Of the 35 calibres, 17 have combat data and 11 of these
        // have three kinds.
        with_combat += !calibre.combat.empty();
        three_loads += calibre.combat.size() == 3;
        for (const auto& [kind, combat] : calibre.combat)
            EXPECT_EQ(combat.vs_tier.size(), 8u) << id << " " << kind;
    }
    EXPECT_EQ(with_combat, 17u);
    EXPECT_EQ(three_loads, 11u);
}

TEST(BallisticsBuiltin, WorkedExampleFigures) {
    auto data = read_ok(ballistics_builtin_document());
    const Calibre& rifle = data.calibres.at("556mm");
    EXPECT_EQ(rifle.label, "5.56mm");
    EXPECT_EQ(rifle.base_damage, 28);
    EXPECT_EQ(rifle.combat.at("FMJ").bare, 1);
    // Comparing doubles with == is sound here, because the figure in the document and the literal
    // round to the same nearest double. No arithmetic is done on either.
    EXPECT_EQ(data.hitboxes.at("Assault Rifle").at("torso_upper"), 1.1);
    for (const char* slug : {"m4", "a-91"}) {
        auto weapon = std::find_if(data.weapons.begin(), data.weapons.end(),
                                   [&](const WeaponB& w) { return w.slug == slug; });
        // Stops the test before the end iterator would be dereferenced.
        ASSERT_NE(weapon, data.weapons.end()) << slug;
        EXPECT_EQ(weapon->calibre, "556mm");
        EXPECT_EQ(weapon->rounds_per_minute, 800);
        EXPECT_EQ(weapon->muzzle_velocity, 910);
        EXPECT_EQ(weapon->weapon_class, "Assault Rifle");
    }

    const Calibre& buck = data.calibres.at("7mmBuck");
    EXPECT_EQ(buck.label, "12g Buckshot");
    EXPECT_EQ(buck.base_damage, 25);
    EXPECT_EQ(buck.pellets, 8);
    EXPECT_EQ(buck.mass, 0.004);
    EXPECT_EQ(buck.diameter, 0.83282);
    EXPECT_EQ(buck.drag_model, "GA (Pellet)");
    EXPECT_EQ(buck.combat.at("FMJ").vs_tier.at("Armor.SuperHeavy"), 0.36);

    const Calibre& win = data.calibres.at("308Win");
    // The three round kinds have different figures for the same helmet tier, 0.27, 0.6 and 0.75,
    // so a mix-up between them would be noticed.
    EXPECT_EQ(win.combat.at("HollowPoint").bare, 2);
    EXPECT_EQ(win.combat.at("HollowPoint").vs_tier.at("Helmet.SuperHeavy"), 0.27);
    EXPECT_EQ(win.combat.at("ArmorPiercing").vs_tier.at("Helmet.SuperHeavy"), 0.6);
    EXPECT_EQ(win.combat.at("FMJ").vs_tier.at("Helmet.SuperHeavy"), 0.75);

    const Calibre& rocket = data.calibres.at("70mm");
    // A calibre can do without pellets, loads and combat data. The missing pellet count stays
    // nullopt, which differs from a count of 0.
    EXPECT_EQ(rocket, (Calibre{"70mm", "", 100, 10.1, 12.0, "GC (Cylinder)", std::nullopt, {}, {}}));
    // Loads and combat data are independent. This calibre has combat data but no loads, and the
    // next one has a load but no combat data, so neither can be derived from the other.
    EXPECT_TRUE(data.calibres.at("12g.RifledSlug").loads.empty());
    EXPECT_TRUE(data.calibres.at("12g.RifledSlug").combat.contains("FMJ"));
    EXPECT_EQ(data.calibres.at("120x570mm").loads, (std::vector<std::string>{"FMJ"}));
    EXPECT_TRUE(data.calibres.at("120x570mm").combat.empty());
}

TEST(BallisticsRead, DefaultsArrayFormsAndMaps) {
    // Reading does not require a single key. The result equals the default data set, which only
    // validation would refuse.
    auto empty = read_ok("{}");
    EXPECT_EQ(empty, ballistics_dataset_new());

    // Mixes objects with positional arrays, repeats map keys, and adds keys the reader does not
    // use. Those may hold a value of any type, as the last weapon keys and dragCurves do, without
    // stopping the read.
    auto data = read_ok(R"({
        "hitLocations": [["head", "Head"], ["neck"], {"key": "arm", "Label": "x"}],
        "hitboxes": {"Pistol": {"head": 1}, "Pistol": {"head": 2, "head": 3}},
        "calibres": {
            "a": {"baseDamage": 22},
            "b": {"mass": null, "pellets": 8.0, "key": "other"},
            "b": {"pellets": 8, "BaseDamage": 5},
            "c": ["c", "C", 1, null, 2, "G1", null, ["FMJ"], {"FMJ": [1, 1]}]
        },
        "armour": [["Id.X", "Level 1 Armor"]],
        "weapons": [{"id": "w", "slug": "s", "effectiveRange": null, "accuracyMoa": 0, "falloff": [],
                     "supportedCalibres": [1], "roundsPerBurst": {}, "recoilPatternLength": "x"}],
        "dragCurves": {"G1": [[0, 1]]}
    })");
    // A short array leaves the remaining fields at their defaults. Key names are case-sensitive,
    // so "Label" does not set the label.
    EXPECT_EQ(data.hit_locations, (std::vector<HitLocation>{{"head", "Head"}, {"neck", ""}, {"arm", ""}}));
    // A repeated map key replaces the earlier entry whole, and the last one wins at each level:
    // the first Pistol table is dropped, then 3 replaces 2 inside the second.
    EXPECT_EQ(data.hitboxes.at("Pistol"), (HitboxTable{{"head", 3}}));
    EXPECT_EQ(data.calibres.at("a"),
              (Calibre{"", "", 22, std::nullopt, std::nullopt, "", std::nullopt, {}, {}}));
    // The second "b" replaces the first completely, so the key "other" is gone too. "BaseDamage"
    // has the wrong case and is passed over, which leaves the damage at 0.
    EXPECT_EQ(data.calibres.at("b").pellets, 8);
    EXPECT_EQ(data.calibres.at("b").base_damage, 0);
    EXPECT_EQ(data.calibres.at("b").key, "");
    const Calibre& c = data.calibres.at("c");
    EXPECT_EQ(c.mass, std::nullopt);
    EXPECT_EQ(c.diameter, 2);
    // The array ends after two numbers, so the tier table stays empty.
    EXPECT_EQ(c.combat.at("FMJ"), (RoundCombat{1, 1, {}}));
    EXPECT_EQ(data.armour.at(0), (ArmourPiece{"Id.X", "Level 1 Armor", "", "", "", "", 0, 0, {}}));
    const WeaponB& weapon = data.weapons.at(0);
    EXPECT_EQ(weapon.effective_range, std::nullopt);
    // An explicit 0 is kept as a value, whereas the null above became nullopt.
    EXPECT_EQ(weapon.accuracy_moa, 0);
    EXPECT_TRUE(weapon.falloff.empty());

    // The document itself may be an array too, with its fields taken by position. The weapon
    // inside is positional as well, and its last three elements become falloff, damage_mult and
    // shells.
    auto positional =
        read_ok(R"(["2026", 1e2, [], {}, [], [], {}, [["w", "s", "", "", "", "9mm", 600.0, ["Automatic"],
        360, 50, 2, [[0, 1], [50, 0.5]], 1.2, ["x"]]]])");
    EXPECT_EQ(positional.assumed_health, 100);
    EXPECT_EQ(positional.weapons.at(0).falloff, (std::vector<FalloffPoint>{{0, 1}, {50, 0.5}}));
    EXPECT_EQ(positional.weapons.at(0).damage_mult, 1.2);
    EXPECT_EQ(positional.weapons.at(0).shells, (std::vector<std::string>{"x"}));

    // White space around the document is allowed; other text after it is not, as the next test
    // shows.
    EXPECT_EQ(read_ok(" \r\n" + valid_document() + " \t\n").weapons.size(), 1u);
}

TEST(BallisticsRead, RefusesWhatTheFormatForbids) {
    struct Case {
        std::string document;
        std::string phrase;
    };
    // Repeated fields of a record are refused, even when the first value was null, although
    // repeated map keys are accepted. Null is refused for plain fields such as label and
    // baseDamage. A falloff point needs exactly two numbers, and one too few gives a different
    // message from one too many. Maps such as hitboxes and combat have no array form.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value"},
        {"\xEF\xBB\xBF{}", "expected value"},
        {"{} x", "trailing characters"},
        {"{}{}", "trailing characters"},
        {"7", "Ballistics"},
        {R"({"generatedAt":"a","generatedAt":"a"})", "duplicate field `generatedAt`"},
        {R"({"generatedAt":null})", "invalid type: null"},
        {R"({"weapons":[{"roundsPerMinute":null}]})", "invalid type: null"},
        {R"({"weapons":[{"falloff":[[1,2,3]]}]})", "trailing characters"},
        {R"({"weapons":[{"falloff":[[1]]}]})", "invalid length 1, expected a pair"},
        {R"({"weapons":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
        {R"({"weapons":"m4"})", "expected a sequence"},
        {R"({"hitboxes":{"Pistol":{"head":"2"}}})", "invalid type: string"},
        {R"({"hitboxes":{"Pistol":[]}})", "expected a map"},
        {R"({"hitboxes":[]})", "expected a map"},
        {R"({"hitLocations":[7]})", "HitLocation"},
        {R"({"hitLocations":[["a","b","c"]]})", "trailing characters"},
        {R"({"calibres":[]})", "expected a map"},
        {R"({"calibres":{"a":7}})", "Calibre"},
        {R"({"calibres":{"a":{"label":null}}})", "invalid type: null"},
        {R"({"calibres":{"a":{"baseDamage":null}}})", "invalid type: null"},
        {R"({"calibres":{"a":{"mass":null,"mass":1}}})", "duplicate field `mass`"},
        {R"({"calibres":{"a":{"mass":"1"}}})", "invalid type: string"},
        {R"({"calibres":{"a":{"combat":[]}}})", "expected a map"},
        {R"({"calibres":{"a":{"combat":{"FMJ":[1,1,{},4]}}}})", "trailing characters"},
        {R"({"calibres":{"a":{"combat":{"FMJ":"x"}}}})", "RoundCombat"},
        {R"({"calibres":{"a":{"combat":{"FMJ":{"vsTier":{"Armor.Light":null}}}}}})", "invalid type: null"},
        {R"({"calibres":{"a":{"loads":[1]}}})", "invalid type: integer"},
        {R"({"armour":{}})", "expected a sequence"},
        {R"({"armour":[true]})", "ArmourPiece"},
        {R"({"armour":[{"reduction":"30"}]})", "invalid type: string"},
        {R"({"armour":[{"covers":["head",1]}]})", "invalid type: integer"},
    };
    for (const auto& c : cases) {
        auto message = read_error(c.document);
        EXPECT_NE(message.find(c.phrase), std::string::npos) << c.document << " -> " << message;
        // Every reading error must give its position. Validation messages such as the bounds
        // message have none.
        EXPECT_NE(message.find(" at line "), std::string::npos) << c.document << " -> " << message;
    }
    // Forms that look odd but are well formed read without error.
    for (const char* accepted : {R"({"calibres":{"a":{"baseDamage":-5,"pellets":2.5}}})",
                                 R"({"armour":[{"reduction":150,"tier":"Unknown"}]})",
                                 R"({"calibres":{"a":{"combat":{"FMJ":{"vsTier":{"T":1,"T":0.5}}}}}})"}) {
        // A negative damage, a fractional pellet count, a reduction above 100 and an unknown tier
        // all pass, because the reader judges form and type, not plausibility.
        EXPECT_EQ(read_error(accepted), "<read>") << accepted;
    }
    // The tier table is a map, so the second "T" wins: 0.5 replaces 1. The key plateArmor does not
    // disturb the read.
    EXPECT_EQ(read_ok(R"({"calibres":{"a":{"combat":{"FMJ":{"vsTier":{"T":1,"T":0.5},"plateArmor":1}}}}})")
                  .calibres.at("a")
                  .combat.at("FMJ")
                  .vs_tier.at("T"),
              0.5);
}

TEST(BallisticsValidate, BoundsThenIdentities) {
    // Starts from a fresh valid data set on every call, so each check below sees its own change
    // alone and no change can leak into the next one.
    auto with = [](auto change) {
        Ballistics data = read_ok(valid_document());
        change(data);
        auto valid = ballistics_snapshot_validate(data);
        return valid ? std::string("<valid>") : valid.error().message;
    };
    const std::string bounds(ballistics_bounds_message);
    const std::string identities(ballistics_identity_message);
    // The ids differ while all the slugs are equal, so a full list passes the identity check and
    // only its length can break a bound.
    auto weapons = [](std::size_t count) {
        std::vector<WeaponB> list(count);
        for (std::size_t i = 0; i < count; ++i) {
            list[i].id = "w" + std::to_string(i);
            list[i].slug = "s";
        }
        return list;
    };
    auto calibres = [](std::size_t count) {
        std::unordered_map<std::string, Calibre> map;
        for (std::size_t i = 0; i < count; ++i)
            map["c" + std::to_string(i)] = {};
        return map;
    };

    EXPECT_EQ(with([](Ballistics&) {}), "<valid>");
    EXPECT_EQ(with([](Ballistics& d) { d.generated_at.clear(); }), bounds);
    // Only emptiness is tested. Blanks are not trimmed, so two spaces count as a value.
    EXPECT_EQ(with([](Ballistics& d) { d.generated_at = "  "; }), "<valid>");
    EXPECT_EQ(with([](Ballistics& d) { d.weapons.clear(); }), bounds);
    // The upper limit is inclusive: 10,000 weapons pass and 10,001 do not. The calibres below have
    // the same limit.
    EXPECT_EQ(with([&](Ballistics& d) { d.weapons = weapons(10'000); }), "<valid>");
    EXPECT_EQ(with([&](Ballistics& d) { d.weapons = weapons(10'001); }), bounds);
    EXPECT_EQ(with([](Ballistics& d) { d.calibres.clear(); }), bounds);
    EXPECT_EQ(with([&](Ballistics& d) { d.calibres = calibres(10'000); }), "<valid>");
    EXPECT_EQ(with([&](Ballistics& d) { d.calibres = calibres(10'001); }), bounds);
    EXPECT_EQ(with([](Ballistics& d) { d.hit_locations.clear(); }), bounds);
    // The 63 added locations are default ones with an empty key. They pass, so only the number of
    // locations is bounded here, to between 1 and 64.
    EXPECT_EQ(with([](Ballistics& d) { d.hit_locations.resize(64); }), "<valid>");
    EXPECT_EQ(with([](Ballistics& d) { d.hit_locations.resize(65); }), bounds);
    // Health must be finite and above zero. Negative zero equals zero and is refused with it, and
    // NaN has to fail although it compares false with every number.
    for (double health : {0.0, -1.0, -0.0, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(with([&](Ballistics& d) { d.assumed_health = health; }), bounds) << health;
    // There is no lower or upper limit beyond that: the smallest positive double and the largest
    // finite one both pass.
    for (double health : {0.5, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()})
        EXPECT_EQ(with([&](Ballistics& d) { d.assumed_health = health; }), "<valid>") << health;

    // Ids must be unique and are compared with case, so the next check passes with only one letter
    // changed. That check also repeats a slug, which is allowed.
    EXPECT_EQ(with([](Ballistics& d) { d.weapons.push_back({.id = "Id.Item.M4", .slug = "other"}); }),
              identities);
    EXPECT_EQ(with([](Ballistics& d) { d.weapons.push_back({.id = "Id.Item.m4", .slug = "m4"}); }),
              "<valid>");
    // An id and a slug must both be present, though only the id has to be unique. The name may be
    // empty.
    EXPECT_EQ(with([](Ballistics& d) { d.weapons.push_back({.id = "w2", .slug = ""}); }), identities);
    EXPECT_EQ(with([](Ballistics& d) { d.weapons.push_back({.id = "", .slug = "s"}); }), identities);
    EXPECT_EQ(with([](Ballistics& d) { d.weapons[0].name.clear(); }), "<valid>");
    // A broken bound wins over a repeated id.
    EXPECT_EQ(with([](Ballistics& d) {
                  d.weapons.push_back(d.weapons[0]);
                  d.hit_locations.clear();
              }),
              bounds);
    // Keys the validation does not need may be missing.
    EXPECT_EQ(with([](Ballistics& d) {
                  d.rounds.clear();
                  d.armour.clear();
                  d.hitboxes.clear();
              }),
              "<valid>");
    // All bounds hold here: the empty array still counts as one location, and there is one weapon
    // and one calibre. The weapon's missing id, read as an empty string, is what makes validation
    // fail.
    EXPECT_FALSE(ballistics_snapshot_validate(read_ok(R"({"weapons":[{"slug":"m4"}],"generatedAt":"x",
        "assumedHealth":1,"hitLocations":[[]],"calibres":{"a":{}}})")));
}

TEST(BallisticsUrls, TrailingSlashesAndEmptyBases) {
    using Pair = std::pair<std::string, std::string>;
    const Pair expected{"http://127.0.0.1:8787/data/tarnock-intel/ballistics.json",
                        "http://127.0.0.1:8787/data/ballistics.json"};
    EXPECT_EQ(ballistics_feed_urls("http://127.0.0.1:8787"), expected);
    EXPECT_EQ(ballistics_feed_urls("http://127.0.0.1:8787/"), expected);
    EXPECT_EQ(ballistics_feed_urls("http://127.0.0.1:8787///"), expected);
    // Stripping the slashes leaves an empty base, so the results are bare paths without a host.
    EXPECT_EQ(ballistics_feed_urls("///"),
              (Pair{"/data/tarnock-intel/ballistics.json", "/data/ballistics.json"}));
    // Only slashes at the very end are removed. The trailing space protects the slash before it,
    // and the spaces themselves are kept.
    EXPECT_EQ(ballistics_feed_urls(" http://h/ "),
              (Pair{" http://h/ /data/tarnock-intel/ballistics.json", " http://h/ /data/ballistics.json"}));
}

} // namespace
} // namespace roost

namespace roost {
namespace {

TEST(BallisticsCache, KeepsTheFirstLoadAndRetriesAfterAFailure) {
    int loads = 0;
    bool fail = true;
    // The loader captures both variables by reference, so the test can switch failure on and off
    // and count the calls on one cache.
    BallisticsCache cache([&](std::string_view base) -> BallisticsResult<Ballistics> {
        ++loads;
        EXPECT_EQ(base, "http://127.0.0.1:1");
        if (fail)
            return std::unexpected(BallisticsError{"second source down; bundled ballistics: broken"});
        // Sets nothing but the date. The cache hands this out although it has no weapons, so
        // validating is the loader's task, not the cache's. The load number in the text shows
        // which call the data came from.
        Ballistics data;
        data.generated_at = "loaded " + std::to_string(loads);
        return data;
    });

    auto unavailable =
        command_error_new("ballistics_unavailable", "Validated ballistics data is unavailable.");
    // Callers get this fixed error in place of the loader's own message, marked as worth another
    // try.
    unavailable.retryable = true;
    EXPECT_EQ(cache.validated("http://127.0.0.1:1").error(), unavailable);
    EXPECT_EQ(cache.validated("http://127.0.0.1:1").error(), unavailable);
    // Two failed calls mean two loads: a failure is not remembered, so the next call tries again.
    EXPECT_EQ(loads, 2);

    fail = false;
    {
        // The braces end this guard before validated() is called again, so the test does not hold
        // two at once.
        auto guard = cache.validated("http://127.0.0.1:1");
        ASSERT_TRUE(guard);
        EXPECT_EQ((**guard)->generated_at, "loaded 3");
    }
    // Another load would fail now. Getting "loaded 3" again, with the count still at 3, shows that
    // the kept data is used without calling the loader.
    fail = true;
    auto again = cache.validated("http://127.0.0.1:1");
    ASSERT_TRUE(again);
    EXPECT_EQ((**again)->generated_at, "loaded 3");
    EXPECT_EQ(loads, 3);
}

} // namespace
} // namespace roost

namespace roost {
namespace {

// Damaged copies of the built-in document end in a reading error or a data
// set, never a crash.
TEST(BallisticsDamage, TruncationsAndChangedBytes) {
    const std::string original(ballistics_builtin_document());
    // Tries lengths 0, 101, 202 and so on, and stops at least two bytes short of the end. Cutting
    // a single byte might remove only a final newline and leave a document that still reads.
    for (std::size_t size = 0; size + 1 < original.size(); size += 101) {
        auto data = ballistics_read_document(std::string_view(original).substr(0, size));
        EXPECT_FALSE(data) << size;
    }
    // A fixed start value makes every run damage the same bytes, so a failure can be repeated. It
    // must not be zero, because the shifts and XORs below would then give zero forever.
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // Mostly characters with a meaning in JSON, which do more harm than random letters. '\x80' is
    // a UTF-8 continuation byte and invalid without a lead byte. The elements are single bytes, so
    // sizeof gives their number, 13.
    const char replacements[] = {'"', '{', '}', '[', ']', ',', ':', '-', '0', 'e', '\\', 'n', '\x80'};
    for (int round = 0; round < 500; ++round) {
        std::string document = original;
        // The right side of the assignment is evaluated first, so each change draws the
        // replacement before the position. Changes may hit the same place or write the byte
        // already there.
        for (int change = 0; change < 3; ++change)
            document[next() % document.size()] = replacements[next() % sizeof replacements];
        auto data = ballistics_read_document(document);
        // A damaged document may still read, for example when a letter inside a string changed, so
        // success is accepted. A failure must state its position like any other reading error.
        if (!data) {
            EXPECT_NE(data.error().message.find(" at line "), std::string::npos) << data.error().message;
        }
    }
}

} // namespace
} // namespace roost
