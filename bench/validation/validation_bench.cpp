// Carry validation runs on every builder edit, on the main thread: a document
// at the bounds (512 instances, 512 cargo entries) against a catalog at the
// item limit (10,000 items) should stay well under 5 ms.

#include "bench/support/large_catalog.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/validation/arrangement.hpp"
#include "desktop-core/validation/carry.hpp"
#include "desktop-core/validation/totals.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace roost;

using bench::large_catalog;

// Twelve equipped items and 500 stacks in the bag, every stack placed, and a
// truck with 512 placed cargo stacks. Stack items are taken from the far end
// of the catalog, so every lookup misses the first thousands of entries.
LoadoutDocument bounded_document(bool placed) {
    LoadoutDocument d;
    d.id = "bench";
    d.sourceVersion = large_catalog().generated_at();
    // Returns a pointer into d.equipment, which the next push_back may leave dangling, so the
    // rifle and the pistol get their extra fields before another item is added.
    auto equip = [&](std::string id, std::string item, EquipmentLocation location) {
        d.equipment.push_back({std::move(id), std::move(item), std::move(location), {}, {}, {}, {}});
        return &d.equipment.back();
    };
    auto* rifle = equip("m4", "m4", EquipmentLocation::plain(EquipmentLocationKind::primary));
    rifle->magazine = MagazineState{"stanag-30", 30, 30, "556mm-fmj"};
    rifle->attachments = {
        {"Sight", "holo-standard"}, {"Muzzle", "5-56mm-compensator"}, {"Underbarrel", "vertical-grip"}};
    equip("glock", "glock-17", EquipmentLocation::plain(EquipmentLocationKind::sidearm))->magazine =
        MagazineState{"glock-17-rnd", 17, 17, "9mm-fmj"};
    equip("helmet", "level-2-helmet", EquipmentLocation::plain(EquipmentLocationKind::helmet));
    equip("armor", "level-2-armor", EquipmentLocation::plain(EquipmentLocationKind::armor));
    equip("vest", "tactical-vest", EquipmentLocation::plain(EquipmentLocationKind::vest));
    equip("bag", "bench-bag", EquipmentLocation::plain(EquipmentLocationKind::backpack));
    equip("rope", "climbing-rope", EquipmentLocation::plain(EquipmentLocationKind::traversal));
    equip("knife", "combat-knife", EquipmentLocation::plain(EquipmentLocationKind::specialist));
    for (int i = 0; i < 4; ++i)
        equip("extra-" + std::to_string(i), "holo-standard",
              EquipmentLocation::other_text("pocket " + std::to_string(i)));

    // Kept between calls of next_place, so successive stacks get successive cells; the truck's
    // loop starts them again from zero.
    std::uint16_t x = 0, y = 0, compartment = 0;
    // Hands out one cell per call: along x, then the next row, then a new compartment once 64 × 64
    // cells are used. Call 70, counting from 0, gives x = 6, y = 1. As 512 calls fill just eight
    // rows, neither the bag nor the truck gets past compartment 0 here.
    auto next_place = [&](std::string const& bag) {
        Placement p{bag + ":" + std::to_string(compartment), x, y, false};
        if (++x == 64) {
            x = 0;
            if (++y == 64) {
                y = 0;
                ++compartment;
            }
        }
        return p;
    };
    auto const& items = large_catalog().items();
    // The limit counts worn items and stacks together: with 12 items equipped, i runs from 0 to
    // 499. The index steps back from the last item by 7 each time, at most 3,493 entries, so the
    // picks are all different. The catalog must hold at least 3,494 items, or the unsigned
    // subtraction would wrap.
    for (std::size_t i = 0; d.equipment.size() + d.stacks.size() < 512; ++i) {
        // Single-cell items only, so a placed stack never overlaps another.
        Item const& item = items[items.size() - 1 - (i * 7) % 4000];
        // The optional grid size is tested before it is read; an item without one counts as not
        // single and becomes a bandage, so the number of stacks does not depend on the catalog's
        // sizes.
        bool const single = item.grid_size && (*item.grid_size)[0] == 1 && (*item.grid_size)[1] == 1;
        CarriedStack stack{
            "stack-" + std::to_string(i), single ? item.id : "bandage", 1, {}, StackUnit::base, {}};
        // Left unset for the packing benchmarks, which start from stacks without a place.
        if (placed)
            stack.placement = next_place("bag");
        d.stacks.push_back(std::move(stack));
    }
    TransportPlan truck{"truck", "bench-truck", {}};
    // Placing the 500 bag stacks leaves the counters at x = 52, y = 7; the truck has a grid of its
    // own and starts at its first cell.
    x = y = compartment = 0;
    for (int i = 0; i < 512; ++i) {
        // Taken once and stored in both the stack and its cargo entry, so the two agree; a second
        // call would move on to the next cell.
        auto const place = next_place("truck");
        truck.cargo.push_back(
            {CarriedStack{"cargo-" + std::to_string(i), "556mm-fmj", 100, place, StackUnit::base, {}},
             place});
    }
    d.transport = std::move(truck);
    // Slot numbers repeat 0 to 3, so each is bound 16 times, and the ids name stacks 0 to 63,
    // which the loop above has made.
    for (int i = 0; i < 64; ++i)
        d.quickSlots.push_back({std::uint8_t(i % 4), "stack-" + std::to_string(i)});
    return d;
}

void BM_CarryValidateDocument(benchmark::State& state) {
    auto const& catalog = large_catalog();
    auto const document = bounded_document(true);
    for (auto _ : state) {
        auto result = carry_validate_document(catalog, document);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_CarryValidateDocument)->Unit(benchmark::kMicrosecond);

void BM_LoadoutTotals(benchmark::State& state) {
    auto const& catalog = large_catalog();
    auto const document = bounded_document(true);
    for (auto _ : state) {
        auto totals = loadout_compute_totals(catalog, document);
        benchmark::DoNotOptimize(totals);
    }
}
BENCHMARK(BM_LoadoutTotals)->Unit(benchmark::kMicrosecond);

void BM_ArrangeUnplacedStacks(benchmark::State& state) {
    auto const& catalog = large_catalog();
    // Only the stacks are passed to the packer, so the truck's cargo plays no part in this figure.
    auto const document = bounded_document(false);
    for (auto _ : state) {
        auto arranged = carry_arrange_in_compartments(catalog, document.stacks, "bag", "bench-bag");
        benchmark::DoNotOptimize(arranged);
    }
}
BENCHMARK(BM_ArrangeUnplacedStacks)->Unit(benchmark::kMicrosecond);

// What one builder edit costs: validation (which totals the document too),
// plus an auto-pack of the stacks.
void BM_BuilderEdit(benchmark::State& state) {
    auto const& catalog = large_catalog();
    auto const document = bounded_document(false);
    for (auto _ : state) {
        auto arranged = carry_arrange_in_compartments(catalog, document.stacks, "bag", "bench-bag");
        // The source document stays unpacked so that every iteration starts from the same input;
        // the copy, with its 512 cargo entries, is therefore part of the measured time.
        LoadoutDocument packed = document;
        packed.stacks = std::move(arranged.stacks);
        auto result = carry_validate_document(catalog, packed);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_BuilderEdit)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
