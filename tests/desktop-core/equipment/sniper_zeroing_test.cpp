/*
 * Checks the code that turns a catalog item, its ballistics data and a chosen zero distance into a
 * table of bullet drop and holdover. Most tests go through one helper that runs the whole lookup,
 * so a test can pass edited ballistics instead of the fixture's. The distance ladder and the list
 * of zero endpoints are also tested directly. A request may end in an error, in a result without
 * rows, or in a filled table, and the tests keep these three outcomes apart.
 */
#include "desktop-core/equipment/equipment_fixture.hpp"
#include "desktop-core/equipment/sniper_zeroing.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace roost {
namespace {

using testing::fixture_ballistics;
using testing::fixture_equipment_catalog;

std::expected<SniperZeroing, std::string> zero(std::string id, double z,
                                               Ballistics const& data = fixture_ballistics()) {
    return equipment_sniper_zeroing(fixture_equipment_catalog(), data, SniperRequest{std::move(id), z});
}

// Writes the rungs as whole metres with a space after each, so a ladder without rungs compares
// equal to an empty string.
std::string ladder(double top) {
    std::string out;
    for (double x : range_ladder_metres(top))
        out += std::to_string(int(x)) + " ";
    return out;
}

// Up to a top of 500 the rungs are 50 m apart; above it they go 50, 100 and then by hundreds. The
// top is capped at 10,000, which gives 50 plus a hundred rungs, 101 in all. NaN or a top below 50
// gives none.
TEST(SniperZeroing, Ladder) {
    EXPECT_EQ(ladder(300), "50 100 150 200 250 300 ");
    EXPECT_EQ(ladder(500), "50 100 150 200 250 300 350 400 450 500 ");
    EXPECT_EQ(ladder(501), "50 100 200 300 400 500 ");
    EXPECT_EQ(ladder(50), "50 ");
    EXPECT_EQ(ladder(99), "50 ");
    EXPECT_EQ(ladder(49), "");
    EXPECT_EQ(ladder(NAN), "");
    EXPECT_EQ(range_ladder_metres(10'000).size(), 101u);
    EXPECT_EQ(range_ladder_metres(1e9).size(), 101u);
    EXPECT_EQ(range_ladder_metres(1e9).back(), 10'000);
}

TEST(SniperZeroing, EndpointsFromTheListAndTheAttributes) {
    Item item;
    // One item serves all the cases, so the list is replaced and the attributes cleared on each
    // call; otherwise values of the case before would leak in.
    auto endpoints = [&](std::optional<std::vector<double>> list,
                         std::vector<std::pair<std::string, double>> attrs) {
        item.zeroing = std::move(list);
        item.attributes.clear();
        for (auto& [k, v] : attrs)
            item.attributes[k] = v;
        return sniper_zero_endpoints(item);
    };
    using V = std::vector<double>;
    EXPECT_EQ(endpoints(V{100, 300}, {{"MinZeroingRange", 100}, {"MaxZeroingRange", 300}}), (V{100, 300}));
    EXPECT_EQ(endpoints(std::nullopt, {{"MinZeroingRange", 100}, {"MaxZeroingRange", 100}}), (V{100}));
    // Endpoints come out ascending, and values that are not positive or exceed 10,000 are dropped;
    // 10,000 itself stays.
    EXPECT_EQ(endpoints(V{300, 100, 0, -5, 10'000.5, 10'000}, {}), (V{100, 300, 10'000}));
}

TEST(SniperZeroing, WorkedTables) {
    auto near = zero("marksman-880", 100);
    ASSERT_TRUE(near) << near.error();
    EXPECT_EQ(near->itemId, "Id.Test.Marksman880");
    EXPECT_EQ(near->sourceZeroEndpoints, (std::vector<double>{100, 300}));
    EXPECT_EQ(near->accuracyMoa, 0.0);
    ASSERT_EQ(near->rows.size(), 10u);
    EXPECT_EQ(near->rows[1].holdoverM, 0.0);
    // Holdover is the row's drop less the zero's drop scaled by distance: 0.015835 - 0.063340 x
    // 50/100 = -0.015835. Over 50 m that is -0.3167 mils.
    EXPECT_NEAR(near->rows[0].dropM, 0.015835, 5e-7);
    EXPECT_NEAR(near->rows[0].holdoverM, -0.015835, 5e-7);
    EXPECT_NEAR(near->rows[0].holdoverMils, -0.316697, 5e-7);
    EXPECT_NEAR(near->rows[0].holdoverMoa, -1.088804, 5e-7);

    auto far = zero("Id.Test.Sniper865", 800);
    ASSERT_TRUE(far) << far.error();
    EXPECT_EQ(far->sourceZeroEndpoints, (std::vector<double>{200, 800}));
    // The ladder ends at 500 m, so the 800 m zero is appended as an eleventh row. Row 9 is 500 m:
    // 1.638879 - 4.195529 x 500/800 = -0.983327.
    ASSERT_EQ(far->rows.size(), 11u);
    EXPECT_EQ(far->rows[10].rangeM, 800);
    EXPECT_NEAR(far->rows[10].dropM, 4.195529, 5e-7);
    EXPECT_EQ(far->rows[10].holdoverM, 0.0);
    EXPECT_EQ(far->rows[10].holdoverMils, 0.0);
    EXPECT_EQ(far->rows[10].holdoverMoa, 0.0);
    EXPECT_NEAR(far->rows[9].holdoverM, -0.983327, 5e-7);
    EXPECT_NEAR(far->rows[9].holdoverMils, -1.966654, 5e-7);
}

// Compares with exact equality, because scaling the drop to its own distance could leave a tiny
// rounding residue at uneven velocities.
TEST(SniperZeroing, EveryRowAtTheZeroHoldsExactlyNothing) {
    Ballistics data = fixture_ballistics();
    for (double velocity : {733.0, 865.0, 901.7, 1013.3}) {
        for (double z : {200.0, 800.0}) {
            find_if(data.weapons.begin(), data.weapons.end(), [](WeaponB const& w) {
                return w.slug == "sniper-865";
            })->muzzle_velocity = velocity;
            auto table = zero("sniper-865", z, data);
            ASSERT_TRUE(table);
            for (auto const& row : table->rows) {
                if (row.rangeM == z) {
                    EXPECT_EQ(row.holdoverM, 0.0) << velocity << " " << z;
                }
            }
        }
    }
}

TEST(SniperZeroing, NoTableWithoutAZeroRangeOrVelocity) {
    // 200 m lies between the endpoints 100 and 300 but is neither, so no zero is selected; the
    // endpoints are still reported.
    auto off = zero("marksman-880", 200);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->selectedZeroM, std::nullopt);
    EXPECT_TRUE(off->rows.empty());
    EXPECT_EQ(off->sourceZeroEndpoints, (std::vector<double>{100, 300}));

    Ballistics data = fixture_ballistics();
    auto set_range = [&](std::optional<double> range) {
        for (auto& w : data.weapons) {
            if (w.slug == "marksman-880")
                w.effective_range = range;
        }
    };
    set_range(std::nullopt);
    auto no_range = zero("marksman-880", 100, data);
    EXPECT_EQ(no_range->effectiveRange, std::nullopt);
    EXPECT_TRUE(no_range->rows.empty());
    set_range(50);
    auto short_range = zero("marksman-880", 100, data);
    ASSERT_EQ(short_range->rows.size(), 2u); // 50 m, then the zero itself
    EXPECT_EQ(short_range->rows[1].holdoverM, 0.0);
    // With no ladder rung at all the zero is not appended either, unlike at 50 m.
    set_range(49);
    EXPECT_EQ(zero("marksman-880", 100, data)->rows.size(), 0u);
    // 50 plus twenty hundreds makes 21 rows; 300 is already a rung and is not added twice.
    set_range(2000);
    EXPECT_EQ(zero("marksman-880", 300, data)->rows.size(), 21u);
}

// An unknown id and a known item without ballistics get different messages.
TEST(SniperZeroing, Refusals) {
    EXPECT_EQ(zero("nope", 100).error(), "Weapon is not present in this catalog snapshot");
    EXPECT_EQ(zero("scope-8x", 100).error(), "This item has no supported ballistics record");
}

} // namespace
} // namespace roost
