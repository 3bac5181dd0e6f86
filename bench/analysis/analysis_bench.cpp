// The equipment analyses and the artillery solver, each measured against one
// carry validation of a full kit at the document bounds (512 instances) in the
// same run, so the figure that matters is the ratio, not the machine:
//   `validations`: how many of those validations one analysis costs.
// Goals: the optimizer's worst case (largest budget, role Any) at most 100,
// since the user waits on it; one artillery solve at most 1.

#include "desktop-core/artillery/artillery_solver.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/equipment/optimizer.hpp"
#include "desktop-core/equipment/tier_list.hpp"
#include "desktop-core/validation/carry.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace roost;
using Clock = std::chrono::steady_clock;

template <class T>
T must(std::expected<T, std::string> value, char const* what) {
    if (!value) {
        std::fprintf(stderr, "%s: %s\n", what, value.error().c_str());
        std::abort();
    }
    return std::move(*value);
}

Catalog const& stored_catalog() {
    static Catalog const catalog = [] {
        auto parsed = catalog_parse_json(catalog_stored_document());
        if (!parsed) {
            std::fprintf(stderr, "stored catalog: %s\n", catalog_error_message(parsed.error()).c_str());
            std::abort();
        }
        return std::move(*parsed);
    }();
    return catalog;
}

Ballistics const& stored_ballistics() {
    static Ballistics const data = [] {
        auto read = ballistics_read_builtin();
        if (!read) {
            std::fprintf(stderr, "stored ballistics: %s\n", read.error().message.c_str());
            std::abort();
        }
        return std::move(*read);
    }();
    return data;
}

// A loaded rifle, a backpack and stacks up to the 512 instances a document may hold.
LoadoutDocument full_kit() {
    LoadoutDocument d;
    d.id = "bench-kit";
    d.sourceVersion = stored_catalog().generated_at();
    EquipmentInstance rifle{"rifle", "m4", EquipmentLocation::plain(EquipmentLocationKind::primary), {}, {},
                            {},      {}};
    rifle.magazine = MagazineState{"stanag-30", 30, 30, "556mm-fmj"};
    d.equipment.push_back(rifle);
    d.equipment.push_back(
        {"bag", "assault-pack", EquipmentLocation::plain(EquipmentLocationKind::backpack), {}, {}, {}, {}});
    auto const& items = stored_catalog().items();
    for (std::size_t i = 0; d.equipment.size() + d.stacks.size() < 512; ++i) {
        Item const& item = items[(i * 37) % items.size()];
        d.stacks.push_back({"stack-" + std::to_string(i), item.id, 1, {}, StackUnit::base, {}});
    }
    return d;
}

// The mean time of one validation of the full kit, measured once per run.
double validation_seconds() {
    static double const seconds = [] {
        LoadoutDocument const kit = full_kit();
        constexpr int runs = 200;
        auto const start = Clock::now();
        for (int i = 0; i < runs; ++i) {
            auto result = carry_validate_document(stored_catalog(), kit);
            benchmark::DoNotOptimize(result);
        }
        return std::chrono::duration<double>(Clock::now() - start).count() / runs;
    }();
    return seconds;
}

template <class Work>
void measure(benchmark::State& state, Work&& work) {
    double const baseline = validation_seconds();
    std::chrono::duration<double> spent{};
    for (auto _ : state) {
        auto const start = Clock::now();
        work();
        spent += Clock::now() - start;
    }
    if (state.iterations() > 0)
        state.counters["validations"] = spent.count() / double(state.iterations()) / baseline;
}

void BM_CarryValidateFullKit(benchmark::State& state) {
    LoadoutDocument const kit = full_kit();
    measure(state, [&] {
        auto result = carry_validate_document(stored_catalog(), kit);
        benchmark::DoNotOptimize(result);
    });
}
BENCHMARK(BM_CarryValidateFullKit)->Unit(benchmark::kMicrosecond);

void BM_TierListWholeDataSet(benchmark::State& state) {
    measure(state, [] {
        auto list = must(equipment_tier_list(stored_ballistics(), default_request_scenario()), "tier list");
        benchmark::DoNotOptimize(list);
    });
}
BENCHMARK(BM_TierListWholeDataSet)->Unit(benchmark::kMicrosecond);

void BM_OptimizerWorstCase(benchmark::State& state) {
    OptimizerRequest const request{1'000'000, std::nullopt, "Any", "value"};
    measure(state, [&] {
        auto result =
            must(optimizer_request_validate(stored_catalog(), stored_ballistics(), request), "optimizer");
        benchmark::DoNotOptimize(result);
    });
}
BENCHMARK(BM_OptimizerWorstCase)->Unit(benchmark::kMillisecond);

void BM_ArtillerySolve(benchmark::State& state) {
    ArtilleryRequest request;
    request.map = "zesty";
    request.weapon = "spg";
    request.trajectory = "high";
    request.gun = {0.5, 0.5};
    request.target = {0.56103515625, 0.5};
    request.terrainDeltaMetres = 12;
    request.muzzleVelocityMps = 200;
    request.applyTerrainEstimate = true;
    measure(state, [&] {
        auto solution = artillery_solve(request);
        benchmark::DoNotOptimize(solution);
    });
}
BENCHMARK(BM_ArtillerySolve)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
