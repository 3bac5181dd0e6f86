// A builder edit runs on the main thread under the desktop lock: the action,
// its copy for undo, the bounds check, the history and the rebuilt view
// (validation, totals, compartments) on a draft at its bounds (512 physical
// instances) against a catalog at the item limit (10,000 items). The
// validation is most of that work, so the edit is measured next to
// `carry_validate_document` of the same draft; x_validation is the edit's time
// over the validation's, measured in the same run (goal: at most 2).
//
// The picker scans the whole catalog for every page. An `attachment` page,
// which runs the fittings check for each candidate, is measured next to a
// catalog query page of the same size; x_catalog_query is its time over the
// query's (goal: at most 3).

#include "bench/support/large_catalog.hpp"
#include "bench/support/seconds_per_run.hpp"
#include "desktop-core/builder/picker.hpp"
#include "desktop-core/builder/session.hpp"
#include "desktop-core/builder/view.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/catalog/query.hpp"
#include "desktop-core/validation/carry.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using roost::bench::seconds_per_run;

using namespace roost;

using bench::large_catalog;

// Eight equipped items and 504 single-cell stacks placed in the bag, 64 of
// them on quick slots. Stack items come from the far end of the catalog.
LoadoutDocument bounded_draft() {
    LoadoutDocument d;
    d.id = "bench";
    d.name = "Bench";
    d.sourceVersion = large_catalog().generated_at();
    auto equip = [&](std::string id, std::string item, EquipmentLocationKind kind) {
        d.equipment.push_back(
            {std::move(id), std::move(item), EquipmentLocation::plain(kind), {}, {}, {}, {}});
        return &d.equipment.back();
    };
    auto* rifle = equip("m4", "Id.Item.M4", EquipmentLocationKind::primary);
    rifle->magazine = MagazineState{"Id.Item.STANAG30RNDMagazine", 30, 30, "Id.Item.556mmStandardFMJ"};
    rifle->attachments = {{"Sight", "Id.Item.HolographicSight"}, {"Underbarrel", "Id.Item.VerticalGrip"}};
    equip("glock", "Id.Item.Glock17", EquipmentLocationKind::sidearm)->magazine =
        MagazineState{"Id.Item.Glock17RNDMagazine", 17, 17, "Id.Item.9mmStandardFMJ"};
    equip("helmet", "Id.Item.MediumHelmet", EquipmentLocationKind::helmet);
    equip("armor", "Id.Item.MediumArmor", EquipmentLocationKind::armor);
    equip("vest", "Id.Item.TacticalVest", EquipmentLocationKind::vest);
    equip("bag", "Id.Bench.Bag", EquipmentLocationKind::backpack);
    std::uint16_t x = 0, y = 0, compartment = 0;
    auto const& items = large_catalog().items();
    for (std::size_t i = 0; d.equipment.size() + d.stacks.size() < 512; ++i) {
        Item const& item = items[items.size() - 1 - (i * 7) % 4000];
        bool const single = item.grid_size && (*item.grid_size)[0] == 1 && (*item.grid_size)[1] == 1;
        d.stacks.push_back({"stack-" + std::to_string(i),
                            single ? item.id : "Id.Item.Bandage",
                            1,
                            Placement{"bag:" + std::to_string(compartment), x, y, false},
                            StackUnit::base,
                            {}});
        if (++x == 64) {
            x = 0;
            if (++y == 64) {
                y = 0;
                ++compartment;
            }
        }
    }
    for (int i = 0; i < 4; ++i)
        d.quickSlots.push_back({std::uint8_t(i), "stack-" + std::to_string(i)});
    return d;
}

template <class F>
void run_with_ratio(benchmark::State& state, char const* counter, double baseline, F&& once) {
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state)
        once();
    std::chrono::duration<double> const spent = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
        state.counters[counter] = spent.count() / static_cast<double>(state.iterations()) / baseline;
}

double validation_seconds() {
    static double const seconds = [] {
        auto const document = bounded_draft();
        return seconds_per_run(
            [&] { benchmark::DoNotOptimize(carry_validate_document(large_catalog(), document)); });
    }();
    return seconds;
}

void BM_CarryValidateDocument(benchmark::State& state) {
    auto const& catalog = large_catalog();
    auto const document = bounded_draft();
    for (auto _ : state)
        benchmark::DoNotOptimize(carry_validate_document(catalog, document));
}
BENCHMARK(BM_CarryValidateDocument)->Unit(benchmark::kMicrosecond);

// Moving one stack back and forth: an effective edit every time, so each
// iteration copies, checks, compares, records an undo step (the history stays
// full at 20) and rebuilds the view.
void BM_BuilderActionAndView(benchmark::State& state) {
    auto const& catalog = large_catalog();
    BuilderSession session;
    session.document = bounded_draft();
    std::uint16_t step = 0;
    auto const baseline = validation_seconds();
    run_with_ratio(state, "x_validation", baseline, [&] {
        BuilderAction move{BuilderAction::PlaceStack{"stack-503", "bag:7", std::uint16_t(step % 2), 63}};
        ++step;
        auto applied = builder_session_apply(session, catalog, std::move(move));
        if (!applied) {
            std::fprintf(stderr, "edit refused: %s\n", applied.error().message.c_str());
            std::abort();
        }
        benchmark::DoNotOptimize(builder_view(session, catalog));
    });
}
BENCHMARK(BM_BuilderActionAndView)->Unit(benchmark::kMicrosecond);

// The view's text, which the command answers and emits.
void BM_BuilderViewText(benchmark::State& state) {
    BuilderSession session;
    session.document = bounded_draft();
    auto const view = builder_view(session, large_catalog());
    for (auto _ : state)
        benchmark::DoNotOptimize(builder_view_to_response(view));
}
BENCHMARK(BM_BuilderViewText)->Unit(benchmark::kMicrosecond);

CatalogQuery catalog_page_query() {
    CatalogQuery query;
    query.limit = 60;
    return query;
}

void BM_CatalogQueryPage(benchmark::State& state) {
    auto const query = catalog_page_query();
    for (auto _ : state)
        benchmark::DoNotOptimize(core_catalog_query(large_catalog(), query));
}
BENCHMARK(BM_CatalogQueryPage)->Unit(benchmark::kMicrosecond);

void BM_AttachmentPickerPage(benchmark::State& state) {
    auto const query = catalog_page_query();
    auto const baseline =
        seconds_per_run([&] { benchmark::DoNotOptimize(core_catalog_query(large_catalog(), query)); });
    auto const draft = bounded_draft();
    BuilderOptionsQuery picker;
    picker.kind = "attachment";
    picker.equipment_id = "m4";
    picker.socket = "Muzzle";
    picker.limit = 60;
    run_with_ratio(state, "x_catalog_query", baseline, [&] {
        auto page = builder_picker_page(draft, large_catalog(), picker);
        if (!page || page->items.empty()) {
            std::fprintf(stderr, "the picker offered nothing\n");
            std::abort();
        }
        benchmark::DoNotOptimize(page);
    });
}
BENCHMARK(BM_AttachmentPickerPage)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
