/*
 * Runs loadout_compute_totals on small hand-made documents and compares costs, weights, round
 * counts and unlock cash with figures worked out from totals_catalog. The tests build up from an
 * empty document through purchases, unknown items and loaded weapons to transport, unlocks and
 * numbers too large for their types. The last test leaves the calculation out and checks only how
 * a LoadoutTotals is written as JSON. Most expected values come straight from the catalog's
 * prices, weights and amounts, so changing an item there means reworking the sums in the tests.
 */
#include "desktop-core/validation/fixture.hpp"
#include "desktop-core/validation/totals.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace roost::testing;

// The gaps matter as much as the values: itm-free and itm-truck have no weight, itm-locked has an
// unlock without a cash figure, and itm-huge costs the largest 64-bit value so that any multiple
// overflows.
Catalog totals_catalog() {
    auto ammo = make_item("itm-ammo", "ammo", "Ammo", "Ammunition");
    ammo.price = 180;
    ammo.amount = 10;
    ammo.weight = 0.5;
    auto single = make_item("itm-single", "single", "Single", "equipment");
    single.price = 7;
    single.amount = 1;
    single.weight = 1.0;
    auto free = make_item("itm-free", "free", "Free", "equipment");
    free.price = 3;
    auto rifle = make_item("itm-rifle", "rifle", "Rifle", "weapons");
    rifle.price = 1000;
    rifle.weight = 4.0;
    rifle.unlock = Unlock{"assault", 2, 15000};
    auto mag = make_item("itm-mag", "mag", "Mag", "attachments");
    mag.price = 40;
    mag.weight = 0.25;
    auto locked = make_item("itm-locked", "locked", "Locked", "equipment");
    locked.price = 1;
    locked.weight = 1.0;
    locked.unlock = Unlock{"", 3, std::nullopt};
    auto truck = make_item("itm-truck", "truck", "Truck", "vehicles");
    truck.price = 9000;
    auto huge = make_item("itm-huge", "huge", "Huge", "equipment");
    huge.price = std::numeric_limits<std::int64_t>::max();
    huge.weight = 1.0;
    return make_catalog({ammo, single, free, rifle, mag, locked, truck, huge});
}

// Leaves placement and magazine empty; totals are computed without a position.
CarriedStack stack(std::string id, std::string item, std::uint32_t quantity) {
    return CarriedStack{std::move(id), std::move(item), quantity, {}, StackUnit::base, {}};
}

TEST(LoadoutTotals, EmptyDocument) {
    auto const totals = loadout_compute_totals(totals_catalog(), LoadoutDocument{});
    EXPECT_EQ(totals, LoadoutTotals{});
    // With nothing to unlock the cost is a known zero, not the empty value that marks a missing
    // figure.
    EXPECT_EQ(totals.unlockCost, std::optional<std::int64_t>(0));
}

TEST(LoadoutTotals, PurchasesRoundUpPerLine) {
    auto const catalog = totals_catalog();
    struct Case {
        std::vector<CarriedStack> stacks;
        std::int64_t cost;
    };
    // At 10 rounds a purchase, 25 rounds need 3, so 540, and 6 plus 6 need 2, so 360. ammo and
    // itm-ammo are the slug and id of one item. Without an amount the price is per piece: 3 of
    // itm-free cost 9.
    Case const cases[] = {
        {{stack("a", "itm-ammo", 25)}, 540},
        {{stack("a", "itm-ammo", 20)}, 360},
        {{stack("a", "itm-ammo", 6), stack("b", "itm-ammo", 6)}, 360},
        {{stack("a", "ammo", 6), stack("b", "itm-ammo", 6)}, 360},
        {{stack("a", "itm-single", 3)}, 21},
        {{stack("a", "itm-free", 3)}, 9},
    };
    for (auto const& c : cases) {
        LoadoutDocument document;
        document.stacks = c.stacks;
        EXPECT_EQ(loadout_compute_totals(catalog, document).knownCost, c.cost);
    }
}

TEST(LoadoutTotals, UnknownItemsCountOncePerLine) {
    LoadoutDocument document;
    document.stacks = {stack("a", "gone", 500), stack("b", "gone", 1), stack("c", "itm-free", 2)};
    auto const totals = loadout_compute_totals(totals_catalog(), document);
    // Both stacks of gone fall on one line, so their quantities, 500 and 1, do not affect the
    // count.
    EXPECT_EQ(totals.unknownPrice, 1u);
    EXPECT_EQ(totals.unknownWeight, 2u); // the unknown line and the item without a weight
    EXPECT_FALSE(totals.costComplete);
    EXPECT_FALSE(totals.weightComplete);
    EXPECT_EQ(totals.knownCost, 6);
    EXPECT_EQ(totals.unlockCost, std::optional<std::int64_t>(0));
}

TEST(LoadoutTotals, RoundsAndAmmunitionLines) {
    LoadoutDocument document;
    EquipmentInstance rifle{
        "r", "itm-rifle", EquipmentLocation::plain(EquipmentLocationKind::primary), {}, {}, {}, {}};
    // loaded_ammo takes precedence over the magazine's contents: these 20 rounds of itm-single add
    // neither rounds nor cost, which leaves 30 loaded plus 1 chambered.
    rifle.magazine = MagazineState{"itm-mag", 30, 20, "itm-single"};
    rifle.loaded_ammo = AmmoState{"itm-ammo", 30};
    rifle.chambered = AmmoState{"itm-ammo", 1};
    document.equipment = {rifle};
    auto spare = stack("sp", "itm-mag", 1);
    spare.magazine = MagazineState{"itm-mag", 30, 30, "itm-ammo"};
    document.stacks = {stack("box", "itm-ammo", 120), spare};

    auto const totals = loadout_compute_totals(totals_catalog(), document);
    EXPECT_EQ(totals.loadedRounds, 31u);
    // Loose rounds and those in a carried spare magazine are both reserve: 120 + 30.
    EXPECT_EQ(totals.reserveRounds, 150u);
    // Ammo line: 30 loaded + 1 chambered + 120 + 30 = 181 rounds, 19 purchases.
    // Rifle 1000, two magazine lines (inserted + spare stack) at 40, no single line.
    EXPECT_EQ(totals.knownCost, 19 * 180 + 1000 + 2 * 40);
    EXPECT_DOUBLE_EQ(totals.knownWeight, 181 * 0.5 + 4.0 + 2 * 0.25);
    EXPECT_EQ(totals.unlockCost, std::optional<std::int64_t>(15000));

    // A magazine naming no ammunition counts no rounds.
    document.equipment[0].loaded_ammo.reset();
    document.equipment[0].chambered.reset();
    document.equipment[0].magazine->ammo_item_id.reset();
    EXPECT_EQ(loadout_compute_totals(totals_catalog(), document).loadedRounds, 0u);
}

TEST(LoadoutTotals, TransportHasItsOwnTally) {
    LoadoutDocument document;
    auto boxed = stack("c2", "itm-mag", 1);
    boxed.magazine = MagazineState{"itm-mag", 30, 25, "itm-ammo"};
    document.transport =
        TransportPlan{"t", "itm-truck", {CargoStack{stack("c1", "itm-ammo", 40), {}}, CargoStack{boxed, {}}}};
    auto const totals = loadout_compute_totals(totals_catalog(), document);
    // 40 loose rounds and 25 in the magazine make 65, so 7 purchases: 9000 + 1260 + 40 = 10300.
    EXPECT_EQ(totals.transportCost, 9000 + 7 * 180 + 40);
    EXPECT_EQ(totals.transportUnknownWeight, 1u); // the truck has no weight
    EXPECT_FALSE(totals.transportWeightComplete);
    EXPECT_TRUE(totals.transportCostComplete);
    EXPECT_EQ(totals.vehicleReserveRounds, 40u);
    // In transport a magazine's rounds count as loaded, whereas those of a carried spare magazine
    // count as reserve.
    EXPECT_EQ(totals.vehicleLoadedRounds, 25u);
    EXPECT_EQ(totals.knownCost, 0);
    EXPECT_TRUE(totals.costComplete);
}

TEST(LoadoutTotals, UnlockCashCountsOnceAndAMissingFigureVoidsIt) {
    LoadoutDocument document;
    EquipmentInstance rifle{
        "r", "itm-rifle", EquipmentLocation::plain(EquipmentLocationKind::primary), {}, {}, {}, {}};
    document.equipment = {rifle, rifle, rifle};
    // Names the same rifle by slug, which must not add a second unlock.
    document.equipment[1].item_id = "rifle";
    EXPECT_EQ(loadout_compute_totals(totals_catalog(), document).unlockCost,
              std::optional<std::int64_t>(15000));

    // Ammunition loaded in equipment never touches the unlock cost.
    document.equipment[0].loaded_ammo = AmmoState{"itm-locked", 3};
    EXPECT_EQ(loadout_compute_totals(totals_catalog(), document).unlockCost,
              std::optional<std::int64_t>(15000));

    // As a stack, itm-locked brings in its missing cash figure, and the whole sum becomes unknown,
    // including the rifle's 15000.
    document.stacks = {stack("l", "itm-locked", 1)};
    EXPECT_EQ(loadout_compute_totals(totals_catalog(), document).unlockCost, std::nullopt);
}

TEST(LoadoutTotals, SaturatingQuantitiesAndCosts) {
    LoadoutDocument document;
    // Together 8,000,000,000 rounds exceed the 32-bit maximum, so the sum stops at 4,294,967,295
    // instead of wrapping. The cost is taken from that capped sum, so both stacks share one line.
    document.stacks = {stack("a", "itm-ammo", 4'000'000'000u), stack("b", "itm-ammo", 4'000'000'000u)};
    auto const totals = loadout_compute_totals(totals_catalog(), document);
    EXPECT_EQ(totals.reserveRounds, 4'294'967'295u);
    // ceil(4294967295 / 10) purchases of 180.
    EXPECT_EQ(totals.knownCost, std::int64_t(429'496'730) * 180);

    // Three times the largest 64-bit value cannot be held, so the cost stays at that maximum.
    document.stacks = {stack("h", "itm-huge", 3)};
    EXPECT_EQ(loadout_compute_totals(totals_catalog(), document).knownCost,
              std::numeric_limits<std::int64_t>::max());
}

TEST(LoadoutTotals, JsonForm) {
    LoadoutTotals totals;
    totals.knownCost = 540;
    totals.knownWeight = 12.5;
    totals.unknownPrice = 1;
    totals.costComplete = false;
    totals.transportCost = -3;
    totals.reserveRounds = 120;
    totals.unlockCost.reset();
    std::string out;
    json::Writer writer(out);
    loadout_totals_write(writer, totals);
    // Compared as exact text, so field order counts too. A zero weight is written as 0.0, a
    // negative cost keeps its sign, and an absent unlockCost becomes null.
    EXPECT_EQ(
        out, R"({"knownCost":540,"knownWeight":12.5,"unknownPrice":1,"unknownWeight":0,"costComplete":false,)"
             R"("weightComplete":true,"transportCost":-3,"transportWeight":0.0,"transportUnknownPrice":0,)"
             R"("transportUnknownWeight":0,"transportCostComplete":true,"transportWeightComplete":true,)"
             R"("loadedRounds":0,"reserveRounds":120,"vehicleLoadedRounds":0,"vehicleReserveRounds":0,)"
             R"("unlockCost":null})");
}

} // namespace
} // namespace roost
