/*
 * Checks how weapons are ranked by time to kill for one scenario and divided into tiers by their
 * position in that ranking. The tests build small ballistics sets whose order is known in advance,
 * run the tier list on them and compare group sizes, time bounds and the count of weapons left
 * out. A last test runs the whole stored set and looks at the start of the written JSON.
 */
#include "desktop-core/equipment/equipment_fixture.hpp"
#include "desktop-core/equipment/tier_list.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using testing::fixture_weapon;
using testing::stored_ballistics;

// A data set of `n` assault rifles whose times to kill rise with their index
// (the cadence falls), plus a launcher that no tier takes.
Ballistics ranked_set(std::size_t n) {
    Ballistics data = stored_ballistics();
    data.weapons.clear();
    for (std::size_t i = 0; i < n; ++i) {
        // The padding makes text order match numeric order for indexes below 100, so the tie-break
        // by id cannot disturb the intended ranking.
        std::string const id = (i < 10 ? "w0" : "w") + std::to_string(i);
        data.weapons.push_back(fixture_weapon(id, id, "Assault Rifle", "556mm", 1000.0 - double(i), 900));
    }
    data.weapons.push_back(fixture_weapon("launcher", "launcher", "Launcher", "556mm", 600, 900));
    return data;
}

// Prints just the groups present in the list, so "B1 " for a single weapon also shows that empty
// tiers are left out.
std::string tier_sizes(TierList const& list) {
    std::string out;
    for (auto const& group : list.tiers)
        out += group.tier + std::to_string(group.weapons.size()) + " ";
    return out;
}

TEST(TierList, CutPointsByPosition) {
    struct Case {
        std::size_t n;
        std::string sizes;
    };
    Case const cases[] = {
        {1, "B1 "},
        {2, "A1 C1 "},
        {3, "A1 B1 C1 "},
        {4, "A1 B1 C1 D1 "},
        {5, "S1 A1 B1 C1 D1 "},
        {10, "S1 A2 B3 C2 D2 "},
        {25, "S3 A6 B7 C5 D4 "},
    };
    for (auto const& c : cases) {
        auto list = equipment_tier_list(ranked_set(c.n), default_request_scenario());
        ASSERT_TRUE(list);
        EXPECT_EQ(tier_sizes(*list), c.sizes) << c.n;
        EXPECT_EQ(list->excludedCount, 1u);
        EXPECT_EQ(list->qualification, tier_qualification);
        // Bounds must not fall from one tier to the next; equality is allowed because equal times
        // can straddle a cut.
        double previous = 0;
        for (auto const& group : list->tiers) {
            EXPECT_LE(group.minimumSeconds, group.maximumSeconds);
            EXPECT_GE(group.minimumSeconds, previous);
            previous = group.maximumSeconds;
        }
    }
    // The cuts are end positions in the ranking: 3, 9, 16 and 21 of 25 give tiers of 3, 6, 7, 5
    // and 4.
    EXPECT_EQ(tier_cut_points(25), (std::array<std::size_t, 4>{3, 9, 16, 21}));
}

TEST(TierList, EqualTimesGoByItemIdAndMaySplitAcrossTiers) {
    Ballistics data = ranked_set(2);
    data.weapons[0].id = "b-second";
    data.weapons[1].id = "a-first";
    // Equal cadence makes the times equal, so the id decides and the second entry moves to the
    // front. Two weapons fall into A and C, which separates the tied pair.
    data.weapons[1].rounds_per_minute = data.weapons[0].rounds_per_minute;
    auto list = equipment_tier_list(data, default_request_scenario());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->tiers.size(), 2u);
    EXPECT_EQ(list->tiers[0].weapons[0].itemId, "a-first");
    EXPECT_EQ(list->tiers[1].weapons[0].itemId, "b-second");
    EXPECT_EQ(list->tiers[0].maximumSeconds, list->tiers[1].minimumSeconds);
}

TEST(TierList, EmptyAndRefused) {
    Ballistics data = ranked_set(3);
    // The round stays in the data set's own list, so the scenario is still valid and the result is
    // an empty list, not an error. Three rifles and the launcher make the four excluded.
    data.calibres["556mm"].combat.erase("FMJ"); // every row blocked
    auto list = equipment_tier_list(data, default_request_scenario());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->tiers.empty());
    EXPECT_EQ(list->qualification, "No supported weapons for this scenario.");
    EXPECT_EQ(list->excludedCount, 4u);
    EXPECT_EQ(equipment_tier_list(ranked_set(3), CombatScenario{"FMJ", "head", 0, 0, 20'000}).error(),
              "Range must be between 0 and 10,000 metres");
}

TEST(TierList, WholeStoredSet) {
    auto list = equipment_tier_list(stored_ballistics(), default_request_scenario());
    ASSERT_TRUE(list);
    std::size_t ranked = 0;
    for (auto const& group : list->tiers)
        ranked += group.weapons.size();
    // A weapon must be either ranked or counted as excluded, so none may vanish or be counted
    // twice.
    EXPECT_EQ(ranked + list->excludedCount, stored_ballistics().weapons.size());
    std::string out;
    json::Writer w(out);
    write_tier_list(w, *list);
    EXPECT_TRUE(out.starts_with(R"({"generatedAt":"2026-09-03","tiers":[{"tier":"S","minimumSeconds":)"))
        << out;
}

} // namespace
} // namespace roost
