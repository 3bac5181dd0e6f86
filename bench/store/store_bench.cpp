// Saving and loading a library at its limits: 10,000 records in a file just
// under 16 MiB. Library writes run while the desktop core's lock is held, so
// the save's time is also how long that lock is held; "lock_held_ms" reports
// it as measured around the locked section.

#include "desktop-core/store/library_store.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace {

using namespace roost;

Path bench_root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "roost-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

LoadoutLibrary big_library() {
    LoadoutLibrary library;
    for (int i = 0; i < 10'000; ++i) {
        LoadoutRecord r;
        r.id = "loadout-" + std::to_string(i);
        r.name = "Loadout " + std::to_string(i);
        r.document.id = r.id;
        r.document.name = r.name;
        r.document.description = std::string(72, 'd');
        for (int s = 0; s < 4; ++s) {
            CarriedStack stack;
            stack.instance_id = r.id + "-s" + std::to_string(s);
            stack.item_id = "item-" + std::to_string(s);
            stack.quantity = 30;
            r.document.stacks.push_back(stack);
        }
        library.records.push_back(std::move(r));
    }
    return library;
}

void BM_SaveLibrary(benchmark::State& state) {
    Path const root = bench_root();
    LoadoutLibrary const library = big_library();
    std::mutex core_lock;
    double held_ms = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(core_lock);
            auto saved = save_library_store(root, std::nullopt, library);
            if (!saved) {
                state.SkipWithError(store_error_display(saved.error()).c_str());
                break;
            }
            bytes = saved->bytes_written;
        }
        held_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.counters["lock_held_ms"] = held_ms / static_cast<double>(state.iterations());
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_SaveLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadLibrary(benchmark::State& state) {
    Path const root = bench_root();
    if (!save_library_store(root, std::nullopt, big_library()))
        std::abort();
    for (auto _ : state) {
        auto loaded = load_library_store(root, std::nullopt);
        if (!loaded) {
            state.SkipWithError(store_error_display(loaded.error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(loaded->value.records.data());
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
