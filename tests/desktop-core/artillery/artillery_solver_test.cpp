/*
 * Runs the artillery solver on hand-made requests and checks its states, labels, notes and error
 * codes. A request passes through input checks, the map's calibration, the weapon table and, if
 * asked for, an ideal-vacuum model whose result is reported beside the table value without
 * changing it. A range the table can't serve is a normal solution with the state outOfRange, while
 * bad input comes back as an error. Table lookup, label formatting and JSON decoding are also
 * tested directly.
 */
#include "base/json.hpp"
#include "desktop-core/artillery/artillery_solver.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace roost {
namespace {

// A target east of a gun at [0, 0.5], at `metres` on a zesty map (whose side
// is a power of two, so these distances are exact).
ArtilleryRequest shot(std::string weapon, std::string trajectory, double metres, std::string map = "zesty") {
    ArtilleryRequest r;
    r.map = std::move(map);
    r.weapon = std::move(weapon);
    r.trajectory = std::move(trajectory);
    r.gun = {0, 0.5};
    r.target = {metres / 16'384, 0.5};
    return r;
}

// Folds both outcomes into one string, the state of a solution or the code of an error, so that
// tests can compare either in a single check.
std::string code_of(std::expected<ArtillerySolution, CommandError> const& result) {
    return result ? result->state : result.error().code;
}

TEST(ArtillerySolver, ReferenceShots) {
    struct Case {
        std::string weapon, trajectory;
        double metres;
        std::string state;
        std::optional<std::string> label;
    };
    // The mortar rows probe the edges of its table: 132 m and 684 m still give a value, 131.9 m
    // and 690 m do not. At 2629 m the high arc gives a span of elevations, so the label shows both
    // ends with an en dash. A trajectory that the weapon lacks, as with spg and single, counts as
    // out of range, whereas an unknown weapon is an error.
    Case const cases[] = {
        {"mortar", "single", 132, "estimate", "850.0 MIL"},
        {"mortar", "single", 684, "estimate", "150.0 MIL"},
        {"mortar", "single", 690, "outOfRange", std::nullopt},
        {"mortar", "single", 131.9, "outOfRange", std::nullopt},
        {"spg", "high", 2629, "estimate", "610.0\u2013620.0 MIL"},
        {"spg", "low", 2629, "estimate", "600.0 MIL"},
        {"spg", "low", 1000, "outOfRange", std::nullopt},
        {"spg", "high", 1000, "estimate", "1339.8 MIL"},
        {"spg", "single", 1000, "outOfRange", std::nullopt},
    };
    for (auto const& c : cases) {
        auto solution = artillery_solve(shot(c.weapon, c.trajectory, c.metres));
        ASSERT_TRUE(solution) << c.weapon << " " << c.metres;
        EXPECT_EQ(solution->state, c.state) << c.weapon << " " << c.metres;
        EXPECT_EQ(solution->elevationLabel, c.label) << c.weapon << " " << c.metres;
        // Distance and bearing are filled in even when the state is outOfRange; only the elevation
        // label is then absent.
        EXPECT_DOUBLE_EQ(*solution->distanceMetres, c.metres);
        EXPECT_EQ(solution->bearingDegrees, 90);
        EXPECT_EQ(solution->qualification, artillery_base_qualification);
    }
    EXPECT_EQ(artillery_solve(shot("howitzer", "single", 500)).error().code, "invalid_weapon");
}

TEST(ArtillerySolver, FourHundredMetresNorth) {
    ArtilleryRequest r = shot("mortar", "single", 0);
    r.gun = {0.5, 0.5};
    // Y grows southwards, so a smaller y lies north. The difference of 0.0244140625 times the
    // 16,384 m side is exactly 400 m.
    r.target = {0.5, 0.4755859375};
    auto solution = artillery_solve(r);
    ASSERT_TRUE(solution);
    // The whole text is compared, so field order matters, whole numbers keep their .0 and absent
    // values are written as null rather than left out.
    EXPECT_EQ(
        artillery_solution_to_json(*solution),
        R"({"state":"estimate","distanceMetres":400.0,"bearingDegrees":0.0,"elevationLabel":"583.3 MIL",)"
        R"("qualification":"Community reference estimate; planar coordinates; flat table MIL only. )"
        R"(Live-game scale is not independently verified.","terrainDeltaMetres":null,)"
        R"("modelAngleDegrees":null,"flightTimeSeconds":null})");
    struct Bearing {
        ArtilleryPoint target;
        double degrees;
    };
    // The last case subtracts 1e-17 from 0.5, which is less than half the spacing of doubles
    // there. The result is 0.5 again, and the bearing is exactly north.
    for (auto const& b : {Bearing{{0.6, 0.5}, 90}, Bearing{{0.5, 0.6}, 180}, Bearing{{0.4, 0.5}, 270},
                          Bearing{{0.5 - 1e-17, 0.2}, 0}}) {
        r.target = b.target;
        EXPECT_EQ(artillery_solve(r)->bearingDegrees, b.degrees) << b.target.x;
    }
    // One step of a double west of north is about -1e-14 degrees. Adding 360 to that rounds to 360
    // itself, because doubles near 360 lie about 6e-14 apart, so the solver has to keep the result
    // below 360.
    r.target = {std::nextafter(0.5, 0.0), 0.2};
    double const tiny = artillery_solve(r)->bearingDegrees;
    EXPECT_TRUE(tiny == 0 || tiny > 359.9) << tiny;
    EXPECT_LT(tiny, 360.0);
}

TEST(ArtillerySolver, PointsAndInputChecks) {
    auto with = [](ArtilleryPoint gun, ArtilleryPoint target, std::string map = "zesty") {
        ArtilleryRequest r = shot("mortar", "single", 0, std::move(map));
        r.gun = gun;
        r.target = target;
        return code_of(artillery_solve(r));
    };
    // The limits 0 and 1 belong to the valid range. Corner to corner is about 23,170 m on this
    // map, far beyond the mortar, hence outOfRange and not an error.
    EXPECT_EQ(with({0, 0}, {1, 1}), "outOfRange");
    EXPECT_EQ(with({0, 0}, {1.0000001, 1}), "invalid_points");
    EXPECT_EQ(with({-0.1, 0}, {1, 1}), "invalid_points");
    // Points that nearly coincide are refused: an offset of 0.0000005 on each axis is too small,
    // while the 0.000002 of the next check is enough.
    EXPECT_EQ(with({0.5, 0.5}, {0.5000005, 0.5000005}), "invalid_points");
    EXPECT_EQ(with({0.5, 0.5}, {0.500002, 0.5}, "ozeti"), "uncalibrated");
    EXPECT_EQ(with({0.5, 0.5}, {0.5, NAN}), "invalid_points");

    // Calibration is looked at before the weapon, so even unknown names give an uncalibrated
    // solution here. Without a scale there is no distance, but the bearing needs none.
    ArtilleryRequest r = shot("nothing", "none", 500, "ozeti");
    auto uncalibrated = artillery_solve(r);
    ASSERT_TRUE(uncalibrated);
    EXPECT_EQ(uncalibrated->distanceMetres, std::nullopt);
    EXPECT_EQ(uncalibrated->elevationLabel, std::nullopt);
    EXPECT_EQ(uncalibrated->bearingDegrees, 90);
    // Both values sit on their upper limits, which are allowed. The height difference is echoed
    // back, yet no note or model result is added, since the model needs a distance.
    r.terrainDeltaMetres = 10'000;
    r.muzzleVelocityMps = 5'000;
    r.applyTerrainEstimate = true;
    auto still = artillery_solve(r);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->qualification, artillery_base_qualification);
    EXPECT_EQ(still->terrainDeltaMetres, 10'000);
    EXPECT_EQ(still->modelAngleDegrees, std::nullopt);
    // Both inputs are now out of range, and the terrain error is the one reported. Once the height
    // is corrected below, the velocity error appears, which fixes the order of the checks.
    r.terrainDeltaMetres = -10'000.5;
    r.muzzleVelocityMps = 0.5;
    EXPECT_EQ(code_of(artillery_solve(r)), "invalid_terrain_input");
    r.terrainDeltaMetres = -10'000;
    EXPECT_EQ(artillery_solve(r).error(),
              command_error_new("invalid_muzzle_velocity",
                                "Muzzle velocity must be between 1 and 5,000 metres per second."));
    r.muzzleVelocityMps = 1;
    EXPECT_EQ(code_of(artillery_solve(r)), "uncalibrated");
    r.terrainDeltaMetres = INFINITY;
    EXPECT_EQ(artillery_solve(r).error(),
              command_error_new("invalid_terrain_input",
                                "Target height difference must be finite and within ±10,000 metres."));
}

TEST(ArtillerySolver, IdealVacuumEstimateAndItsNotes) {
    std::string const terrain_note =
        " Terrain sample (Terrain3D) reports target-minus-gun \u0394Z 0.0 m; this source "
        "is not independently validated in-game. The community table MIL remains "
        "authoritative and is never terrain-corrected.";
    // 1000 m lies beyond the mortar table, so the state is outOfRange, but the vacuum model still
    // runs because it does not depend on the table.
    ArtilleryRequest r = shot("mortar", "single", 1000);
    r.terrainDeltaMetres = 0;
    r.muzzleVelocityMps = 200;
    r.applyTerrainEstimate = true;
    auto low = artillery_solve(r);
    ASSERT_TRUE(low);
    EXPECT_EQ(low->state, "outOfRange");
    // On level ground sin(2a) = g·d/v² = 9.81 · 1000 / 200² = 0.24525, so a is 7.098 degrees. The
    // flight time is 1000 / (200 · cos a) = 5.039 s.
    EXPECT_NEAR(*low->modelAngleDegrees, 7.098, 5e-4);
    EXPECT_NEAR(*low->flightTimeSeconds, 5.039, 5e-4);
    EXPECT_EQ(
        low->qualification,
        std::string(artillery_base_qualification) + terrain_note +
            " Independent ideal-vacuum low-arc model (g=9.81 m/s\u00b2): 7.1 degree launch angle and 5.04 s "
            "flight time; it does not produce a game-valid MIL solution and excludes drag, wind, platform "
            "attitude and the game's projectile model.");
    r.weapon = "spg";
    // The high arc is the other root of the same equation, 90 - 7.098 = 82.90 degrees, and takes
    // about eight times as long.
    r.trajectory = "high";
    auto high = artillery_solve(r);
    EXPECT_NEAR(*high->modelAngleDegrees, 82.90, 5e-3);
    EXPECT_NEAR(*high->flightTimeSeconds, 40.46, 5e-3);
    EXPECT_NE(high->qualification.find("high-arc model"), std::string::npos);

    // Here g·d/v² = 9.81 · 3000 / 150² = 1.308. A sine can't exceed 1, so no launch angle exists,
    // and a closing note says so in place of the angle.
    ArtilleryRequest none = shot("spg", "high", 3000);
    none.terrainDeltaMetres = 0;
    none.muzzleVelocityMps = 150;
    none.applyTerrainEstimate = true;
    auto unreal = artillery_solve(none);
    EXPECT_EQ(unreal->modelAngleDegrees, std::nullopt);
    EXPECT_TRUE(
        unreal->qualification.ends_with(" The independent ideal-vacuum model has no real trajectory for "
                                        "this range, height difference and supplied velocity."));

    none.muzzleVelocityMps.reset();
    EXPECT_TRUE(artillery_solve(none)->qualification.ends_with(
        " Supply a measured muzzle velocity to evaluate the independent ideal-vacuum model."));
    // With the flag off the terrain note stays, but neither the model nor the request for a
    // velocity follows it.
    none.applyTerrainEstimate = false;
    EXPECT_TRUE(artillery_solve(none)->qualification.ends_with("never terrain-corrected."));
    // Without a height difference both the terrain note and the model drop out, even though a
    // velocity is given and the flag is set.
    none.terrainDeltaMetres.reset();
    none.muzzleVelocityMps = 150;
    none.applyTerrainEstimate = true;
    EXPECT_EQ(artillery_solve(none)->qualification, artillery_base_qualification);
}

TEST(ArtillerySolver, SourceNameIsPrintableAsciiOnly) {
    ArtilleryRequest r = shot("mortar", "single", 500);
    r.terrainDeltaMetres = 12.34;
    // Cuts the source name out of the note, between the opening words, 16 characters long, and the
    // text that follows the closing bracket.
    auto source_in_note = [&](std::optional<std::string> source) {
        r.terrainSource = std::move(source);
        auto const text = artillery_solve(r)->qualification;
        auto const open = text.find("Terrain sample (") + 16;
        return text.substr(open, text.find(") reports", open) - open);
    };
    EXPECT_EQ(source_in_note(std::nullopt), "Terrain3D");
    EXPECT_EQ(source_in_note(""), "Terrain3D");
    // The limit is 120 characters. A longer name is replaced by the default rather than shortened,
    // as are empty names and names with control or non-ASCII characters.
    EXPECT_EQ(source_in_note(std::string(121, 'a')), "Terrain3D");
    EXPECT_EQ(source_in_note(std::string(120, 'a')), std::string(120, 'a'));
    EXPECT_EQ(source_in_note("H\u00f6he"), "Terrain3D");
    EXPECT_EQ(source_in_note("line\nbreak"), "Terrain3D");
    EXPECT_EQ(source_in_note("Survey 2"), "Survey 2");
    EXPECT_NE(r.terrainSource, std::nullopt);
    EXPECT_NE(artillery_solve(r)->qualification.find("\u0394Z 12.3 m;"), std::string::npos);
}

TEST(ArtillerySolver, BrokenTableAndLookupDetails) {
    ArtilleryRequest r = shot("mortar", "single", 500);
    // The second argument replaces the reference table. An empty object is valid JSON but holds no
    // table, so the solver must return an error.
    EXPECT_EQ(artillery_solve(r, "{}").error(),
              command_error_new("artillery_source_unavailable", "The artillery reference is unavailable."));
    // A trajectory that turns back brackets a distance twice.
    WeaponTable w{"w", {}, 0, 10, 0, 1000, {{"arc", {{100, 100}, {300, 200}, {100, 300}}}}};
    // Each table point is a distance and its elevation. Distance 200 is halfway along both legs,
    // giving 150 on the way out and 250 on the way back; the result is the lowest and highest
    // match. At 100 only the end points match, and 400 is beyond the table.
    EXPECT_EQ(artillery_table_mil(w, "arc", 200), (std::pair{150.0, 250.0}));
    EXPECT_EQ(artillery_table_mil(w, "arc", 100), (std::pair{100.0, 300.0}));
    EXPECT_EQ(artillery_table_mil(w, "arc", 400), std::nullopt);
    // The two ends differ but print alike at one decimal, so the label shows one value instead of
    // a span.
    EXPECT_EQ(artillery_format_mil(1.04, 1.0400001), "1.0 MIL");
}

TEST(ArtillerySolver, RequestDecoding) {
    auto decode = [](std::string_view text) {
        auto value = MUST(json::parse(text));
        auto request = json::decode_value<ArtilleryRequest>(value);
        return request ? std::string("ok") : request.error().to_string();
    };
    // Null is accepted for the optional fields, and the unknown key x is ignored.
    EXPECT_EQ(decode(R"({"map":"zesty","weapon":"m","trajectory":"t","gun":[0,1],"target":[0.5,0.5],)"
                     R"("terrainDeltaMetres":null,"muzzleVelocityMps":null,"terrainSource":null,"x":1})"),
              "ok");
    // The flag is no optional field: it may be left out, but null is refused.
    EXPECT_NE(decode(R"({"map":"zesty","weapon":"m","trajectory":"t","gun":[0,1],"target":[0,1],)"
                     R"("applyTerrainEstimate":null})"),
              "ok");
    EXPECT_NE(decode(R"({"map":"zesty","trajectory":"t"})").find("`weapon`"), std::string::npos);
    // A point must have exactly two numbers; three here and one in the next check give the same
    // length error, while a string is a type error.
    EXPECT_NE(decode(R"({"map":"zesty","weapon":"m","trajectory":"t","gun":[0,1,2],"target":[0,1]})")
                  .find("invalid length"),
              std::string::npos);
    EXPECT_NE(decode(R"({"map":"zesty","weapon":"m","trajectory":"t","gun":[0],"target":[0,1]})")
                  .find("invalid length"),
              std::string::npos);
    EXPECT_NE(decode(R"({"map":"zesty","weapon":"m","trajectory":"t","gun":"0,1","target":[0,1]})")
                  .find("invalid type"),
              std::string::npos);
}

} // namespace
} // namespace roost
