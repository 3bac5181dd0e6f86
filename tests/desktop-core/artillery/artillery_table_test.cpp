/*
 * Loads artillery tables and checks either the resulting values or the exact text of the refusal.
 * Small helpers paste JSON fragments into a weapon and weapons into a table, and `load_error`
 * folds a load into one string, so a case is no more than a text and the string it must give.
 * Faults come in two stages: a parse fault carries a position in the text, while a validation
 * fault has fixed wording without one. The stored document has its own two tests, one for its
 * contents and one for its agreement with the generator script.
 */
#include "desktop-core/artillery/artillery_table.hpp"
#include "desktop-core/maps/map_names.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace roost {
namespace {

// One weapon's JSON with the given pieces.
std::string weapon_json(std::string_view id, std::string_view bounds, std::string_view ballistics,
                        std::string_view extra = "") {
    // The pieces go in unescaped, and `extra` lands directly after `bounds`, so it has to bring
    // its own leading comma, as in `,"rangeKm":1`. Doubled braces are how fmt writes a literal
    // brace.
    return fmt::format(R"({{"id":"{}","names":{{"en":"X"}},{}{},"ballistics":{}}})", id, bounds, extra,
                       ballistics);
}

constexpr std::string_view good_bounds =
    R"("minRangeKm":0.1,"maxRangeKm":1,"minElevationMil":100,"maxElevationMil":900)";
constexpr std::string_view good_trajectory = R"({"single":[[100,900],[1000,100]]})";

std::string table_json(std::vector<std::string> const& weapons, std::string_view default_weapon = "a") {
    std::string list;
    for (std::size_t i = 0; i < weapons.size(); ++i)
        list += (i ? "," : "") + weapons[i];
    return fmt::format(R"({{"default":"{}","weapons":[{}]}})", default_weapon, list);
}

// Repeats one sample `n` times: `samples(2)` gives `[[100,200],[100,200]]`. The 512-sample case
// loads, so equal neighbours are allowed and the cases built from this test the count alone.
std::string samples(std::size_t n, std::string_view sample = "[100,200]") {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i)
        out += std::string(i ? "," : "") + std::string(sample);
    return out + "]";
}

std::string load_error(std::string const& text) {
    auto table = artillery_table_load(text);
    return table ? "<loaded>" : table.error();
}

TEST(ArtilleryTable, TheStoredTableLoads) {
    EXPECT_EQ(artillery_stored_document().size(), 14'280u);
    EXPECT_EQ(artillery_stored_document().back(), '\n');
    auto table = artillery_table_load();
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->default_weapon, "mortar");
    ASSERT_EQ(table->weapons.size(), 2u);
    auto const& mortar = table->weapons[0];
    auto const& spg = table->weapons[1];
    EXPECT_EQ(mortar.id, "mortar");
    EXPECT_EQ(mortar.names.at("en"), "L81 Mortar");
    EXPECT_EQ(mortar.names.size(), 12u);
    EXPECT_EQ(spg.names.size(), 10u);
    for (auto const& [locale, name] : spg.names)
        EXPECT_EQ(name, "SPH-2") << locale;
    EXPECT_EQ(mortar.ballistics.at("single").size(), 84u);
    EXPECT_EQ(mortar.ballistics.at("single").front(), (ArtillerySample{80, 950}));
    EXPECT_EQ(mortar.ballistics.at("single").back(), (ArtillerySample{697, 120}));
    EXPECT_EQ(spg.ballistics.begin()->first, "high");
    EXPECT_EQ(spg.ballistics.at("high").size(), 80u);
    EXPECT_EQ(spg.ballistics.at("low").size(), 59u);
    EXPECT_EQ(spg.minRangeKm, 0.78);
    EXPECT_EQ(spg.maxElevationMil, 1390);
    // Comparing addresses shows that the lookup returns the entry inside `weapons` and not a copy
    // of it; the next line shows that case matters.
    EXPECT_EQ(maps_find_entry_by_name(table->weapons, "spg"), &spg);
    EXPECT_EQ(maps_find_entry_by_name(table->weapons, "SPG"), nullptr);
}

TEST(ArtilleryTable, TheStoredTableMatchesItsGenerator) {
    // The shell gives a non-zero status when it cannot run `node`, so the test is skipped there
    // instead of failing.
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    // The quotes keep a source path with spaces in one argument. Only standard output is dropped,
    // so what the script writes to standard error still shows.
    std::string const command =
        "node '" + std::string(ROOST_SOURCE_DIR) + "/scripts/data/generate-artillery.mjs' --check >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(ArtilleryTable, ParseFailures) {
    std::string const good = weapon_json("a", good_bounds, good_trajectory);
    EXPECT_EQ(load_error(table_json({good})), "<loaded>");
    // An extra key is skipped; a repeated map key keeps its last value.
    auto extra =
        artillery_table_load(table_json({weapon_json("a", good_bounds, good_trajectory, R"(,"rangeKm":1)")}));
    ASSERT_TRUE(extra) << extra.error();
    // The first `single` has one sample, too few to load by itself. Ending up with two samples
    // shows that the later value replaced it; a merge would give three.
    auto repeated = artillery_table_load(
        table_json({weapon_json("a", good_bounds, R"({"single":[[1,1]],"single":[[100,900],[1000,100]]})")}));
    ASSERT_TRUE(repeated) << repeated.error();
    EXPECT_EQ(repeated->weapons[0].ballistics.at("single").size(), 2u);

    std::string const no_names =
        fmt::format(R"({{"id":"a",{},"ballistics":{}}})", good_bounds, good_trajectory);
    // In turn: a missing field, a third number in a sample, text after the table, and a second
    // `id`, which is refused although a repeated map key is not.
    for (std::string const& text : {
             table_json({no_names}),
             table_json({weapon_json("a", good_bounds, R"({"single":[[100,900,1],[1000,100]]})")}),
             table_json({good}) + " x",
             table_json({weapon_json("a", good_bounds, good_trajectory, R"(,"id":"b")")}),
         }) {
        // Looks for the position alone, so the parser's wording may change without breaking this
        // test.
        std::string const error = load_error(text);
        EXPECT_NE(error.find(" at line "), std::string::npos) << text << " -> " << error;
    }
}

TEST(ArtilleryTable, ValidationMessages) {
    auto weapon = [](std::string_view id, std::string_view bounds = good_bounds,
                     std::string_view trajectories = good_trajectory) {
        return weapon_json(id, bounds, trajectories);
    };
    std::string const list_message = "artillery table has an invalid weapon list";
    // All seventeen share one id, which would also fail as a duplicate. Getting the list message
    // instead shows that the count is checked before the weapons.
    std::vector<std::string> seventeen(17, weapon("a"));
    std::string nine = "{";
    for (int i = 0; i < 9; ++i)
        nine += fmt::format(R"({}"t{}":[[1,1],[2,2]])", i ? "," : "", i);
    nine += "}";
    struct Case {
        std::string text;
        std::string message;
    };
    // A repeated id is reported as bad bounds, and equal minimum and maximum ranges are refused.
    // Limits are tried on both sides: 512 samples load and 513 do not, `[0,0]` passes and -1 does
    // not. The default is looked up after the weapons are checked, so a bad weapon `b` is reported
    // before the missing default `c`.
    Case const cases[] = {
        {table_json({}), list_message},
        {table_json(seventeen), list_message},
        {table_json({weapon("a")}, ""), list_message},
        {table_json({weapon("a"), weapon("a")}), "artillery weapon a has invalid bounds"},
        {table_json({weapon("")}), "artillery weapon  has invalid bounds"},
        {table_json(
             {weapon("a", R"("minRangeKm":1,"maxRangeKm":1,"minElevationMil":1,"maxElevationMil":2)")}),
         "artillery weapon a has invalid bounds"},
        {table_json(
             {weapon("a", R"("minRangeKm":0,"maxRangeKm":1,"minElevationMil":-1,"maxElevationMil":2)")}),
         "artillery weapon a has invalid bounds"},
        {table_json(
             {weapon("a", R"("minRangeKm":0,"maxRangeKm":1,"minElevationMil":3,"maxElevationMil":2)")}),
         "artillery weapon a has invalid bounds"},
        // Bad bounds are reported before a bad trajectory.
        {table_json({weapon("a", R"("minRangeKm":2,"maxRangeKm":1,"minElevationMil":1,"maxElevationMil":2)",
                            R"({"x":[]})")}),
         "artillery weapon a has invalid bounds"},
        {table_json({weapon("a", good_bounds, "{}")}), "artillery weapon a has invalid trajectories"},
        {table_json({weapon("a", good_bounds, nine)}), "artillery weapon a has invalid trajectories"},
        {table_json({weapon("a", good_bounds, R"({"one":[[1,1]]})")}),
         "artillery trajectory one has invalid coverage"},
        {table_json({weapon("a", good_bounds, R"({"":[[1,1],[2,2]]})")}),
         "artillery trajectory  has invalid coverage"},
        {table_json({weapon("a", good_bounds, "{\"big\":" + samples(513) + "}")}),
         "artillery trajectory big has invalid coverage"},
        {table_json({weapon("a", good_bounds, "{\"full\":" + samples(512) + "}")}), "<loaded>"},
        {table_json({weapon("a", good_bounds, R"({"neg":[[1,1],[-1,2]]})")}),
         "artillery trajectory neg has invalid samples"},
        {table_json({weapon("a", good_bounds, R"({"mil":[[1,-1],[1,2]]})")}),
         "artillery trajectory mil has invalid samples"},
        {table_json({weapon("a", good_bounds, R"({"zero":[[0,0],[1,2]]})")}), "<loaded>"},
        {table_json({weapon("a"), weapon("b", good_bounds, "{}")}, "c"),
         "artillery weapon b has invalid trajectories"},
        {table_json({weapon("a"), weapon("b")}, "c"), "default artillery weapon is unavailable"},
    };
    // The text is cut because some cases are long: 513 samples alone take 5,131 characters.
    for (auto const& c : cases)
        EXPECT_EQ(load_error(c.text), c.message) << c.text.substr(0, 200);
}

} // namespace
} // namespace roost
