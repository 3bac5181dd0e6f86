// Saving and loading the library.
//
// BM_LibrarySave/N: one rename of a library of N records (500, and 10,000 in
// a file just under 16 MiB) as the library commands make it: under the core
// lock a copy of the records (shared handles); without it the change worked
// out on that copy; under the lock again its install and save ticket; then
// the write with the lock released. Baseline, in the same iterations: a bare
// write, fsync and rename of the same bytes beside it. x_bare is the whole
// save over the baseline (goal at most 1.5); lock_pct is the time the lock is
// held, both holds together from inside the lock (taking an idle lock is not
// holding it), as a share of the baseline, in percent (goal at most 1), both
// from the medians of the iterations: on a shared machine a few microseconds
// under the lock are often stretched by the thread being put aside, which
// the mean would count in full (lock_mean_us shows it).
//
// BM_LoadLibrary: the load of the 10,000-record file. BM_LockedStep/N: the
// two holds of the save alone, with warm caches.

#include "base/fs.hpp"
#include "desktop-core/store/library_store.hpp"
#include "desktop-core/store/loadout_library.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

using namespace roost;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(std::string const& why) {
    std::fprintf(stderr, "bench_store: %s\n", why.c_str());
    std::exit(1);
}

Path bench_root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "roost-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("no temporary folder");
    return pattern;
}

LoadoutLibrary library_of(int count) {
    LoadoutLibrary library;
    for (int i = 0; i < count; ++i) {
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the save's own bytes cost with nothing around them.
double bare_write_seconds(Path const& folder, std::string const& bytes) {
    Path const temp = folder / ".bare.tmp";
    Path const target = folder / "bare.json";
    auto const start = Clock::now();
    auto file = File::create_new(temp, 0600);
    if (!file || !file->write_all(bytes) || !file->sync() || !file->close())
        fail("bare write");
    if (std::rename(temp.c_str(), target.c_str()) != 0)
        fail("bare rename");
    return seconds_since(start);
}

void BM_LibrarySave(benchmark::State& state) {
    Path const root = bench_root();
    std::mutex core_lock;
    LoadoutLibrary library = library_of(static_cast<int>(state.range(0)));
    if (!save_library_store(root, std::nullopt, library))
        fail("first save");
    Path const folder = root / "guest";
    std::vector<double> saves;
    std::vector<double> locks;
    std::vector<double> bares;
    std::uint64_t bytes = 0;
    int round = 0;
    for (auto _ : state) {
        std::string const name = "Renamed " + std::to_string(round++);
        auto const start = Clock::now();
        PendingLibrarySave save;
        LibraryChange change;
        LoadoutLibrary snapshot;
        double held = 0;
        {
            std::lock_guard lock(core_lock);
            auto const taken = Clock::now();
            snapshot = library;
            held += seconds_since(taken);
        }
        if (!library_rename_record(change, root, std::nullopt, snapshot, "loadout-7", name))
            fail("rename");
        {
            std::lock_guard lock(core_lock);
            auto const taken = Clock::now();
            bool const installed = library_install_change(library, change, save);
            held += seconds_since(taken);
            if (!installed)
                fail("install");
        }
        locks.push_back(held);
        if (!library_write_pending(save))
            fail("save");
        saves.push_back(seconds_since(start));

        state.PauseTiming();
        auto const text = library_store_text(folder / library_file_name, library.records);
        if (!text)
            fail("text");
        bytes = text->size();
        bares.push_back(bare_write_seconds(folder, *text));
        state.ResumeTiming();
    }
    double lock_mean = 0;
    for (double held : locks)
        lock_mean += held;
    lock_mean /= static_cast<double>(locks.size());
    double const save = median(saves);
    double const bare = median(bares);
    double const held = median(locks);
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.counters["save_ms"] = save * 1e3;
    state.counters["bare_ms"] = bare * 1e3;
    state.counters["lock_us"] = held * 1e6;
    state.counters["lock_mean_us"] = lock_mean * 1e6;
    state.counters["x_bare"] = save / bare;
    state.counters["lock_pct"] = held / bare * 100;
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LibrarySave)->Arg(500)->Arg(10'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LoadLibrary(benchmark::State& state) {
    Path const root = bench_root();
    if (!save_library_store(root, std::nullopt, library_of(10'000)))
        fail("first save");
    for (auto _ : state) {
        auto loaded = load_library_store(root, std::nullopt);
        if (!loaded) {
            state.SkipWithError(store_error_display(loaded.error()).c_str());
            break;
        }
        benchmark::DoNotOptimize(loaded->value.records.size());
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

// The two holds alone, with warm caches: what BM_LibrarySave's lock_us adds
// to them is the cost of coming back to the few handles they touch after a
// write that went through the caches.
void BM_LockedStep(benchmark::State& state) {
    Path const root = bench_root();
    LoadoutLibrary library = library_of(static_cast<int>(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        PendingLibrarySave save;
        LibraryChange change;
        auto const start = Clock::now();
        LoadoutLibrary snapshot = library;
        double held = seconds_since(start);
        if (!library_rename_record(change, root, std::nullopt, snapshot, "loadout-7",
                                   "Renamed " + std::to_string(round++)))
            fail("rename");
        auto const again = Clock::now();
        if (!library_install_change(library, change, save))
            fail("install");
        held += seconds_since(again);
        state.SetIterationTime(held);
    }
    std::filesystem::remove_all(root);
}
// A fixed count: only the holds are timed, a small part of each iteration, so
// a count found from the timed part would run for minutes.
BENCHMARK(BM_LockedStep)
    ->Arg(500)
    ->Arg(10'000)
    ->UseManualTime()
    ->Iterations(5'000)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
