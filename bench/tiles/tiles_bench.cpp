// The tiles scheme's cost over the disk. Warm hits go through the scheme's
// registered handler on the headless shell (path rule, the read, the picture
// check, the answer handed back and taken) and are set beside plain reads of
// the same cached files, one after another on one thread, in the same run
// (the picture check alone is shown too):
//   `speed_vs_plain_read`: plain read time / hit time (goal at least 0.5,
//   alone and in a batch of 32, as a map view asks for its tiles).
// A cold burst sends 100 requests over 10 keys against the stand-in tile host
// with an empty cache each time and reports its time; the tests prove that
// it costs exactly 10 fetches.

#include "app/maps/tile_cache.hpp"
#include "app/maps/tiles_scheme.hpp"
#include "app/settings/settings.hpp"
#include "shell/headless_shell.hpp"
#include "support/pictures.hpp"

#ifdef ROOST_DEV_SERVICE_BINARY
#include "support/dev_service.hpp"
#endif

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace roost;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kCachedTiles = 64;

fs::path bench_root() {
    std::string pattern = (fs::temp_directory_path() / "roost-bench-tiles-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

// A real 256 × 256 tile, a different picture for each `i`.
std::string tile_bytes(int i) {
    return test::encode_jpeg(256, 256, {.seed = i});
}

std::string tile_key(int i) {
    return fmt::format("tiles/bakurani/6/{}/{}.jpg", i % 8, i / 8);
}

struct Setup {
    fs::path root = bench_root();
    AsyncRuntime runtime;
    HeadlessShell shell;
    std::shared_ptr<TileCache> cache;

    explicit Setup(std::string ws_base) {
        auto settings = settings_default();
        settings.ws_base = std::move(ws_base);
        shell.manage(std::make_shared<SettingsState>(std::move(settings)));
        auto made = tile_cache_new({.dir = root / "tiles", .runtime = &runtime});
        if (!made)
            std::abort();
        cache = *made;
        if (!register_tiles_scheme(shell, cache))
            std::abort();
    }
    ~Setup() {
        runtime.join();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void fill_cache() {
        for (int i = 0; i < kCachedTiles; ++i) {
            auto file = tiles_cache_file(cache->dir, tile_key(i));
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << tile_bytes(i);
        }
    }

    SchemeResponse load(std::string const& key) {
        auto id = shell.request_scheme("tiles://localhost/" + key);
        auto answer = shell.wait_scheme_answer(id, std::chrono::seconds(30));
        if (!answer)
            std::abort();
        return std::move(*answer);
    }
};

// The mean time of one plain read of a cached tile, measured once per run.
double plain_read_seconds(Setup& setup) {
    static double const seconds = [&] {
        constexpr int rounds = 50;
        auto const start = Clock::now();
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < kCachedTiles; ++i) {
                auto bytes = read_file_bounded(tiles_cache_file(setup.cache->dir, tile_key(i)), 1 << 21);
                benchmark::DoNotOptimize(bytes);
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count() / (rounds * kCachedTiles);
    }();
    return seconds;
}

void BM_PlainReadOfACachedTile(benchmark::State& state) {
    // No tile host is needed: every request is a hit.
    Setup setup("ws://127.0.0.1:9");
    setup.fill_cache();
    int i = 0;
    for (auto _ : state) {
        auto bytes =
            read_file_bounded(tiles_cache_file(setup.cache->dir, tile_key(i++ % kCachedTiles)), 1 << 21);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_PlainReadOfACachedTile);

// The picture check alone on the same tiles: the part of a hit that reading
// the picture's header costs.
void BM_PictureCheckOfACachedTile(benchmark::State& state) {
    std::vector<std::string> tiles;
    for (int i = 0; i < kCachedTiles; ++i)
        tiles.push_back(tile_bytes(i));
    int i = 0;
    for (auto _ : state) {
        auto kind = tiles_image_kind(tiles[std::size_t(i++ % kCachedTiles)]);
        if (!kind) {
            state.SkipWithError("a cached tile was refused");
            break;
        }
        benchmark::DoNotOptimize(kind);
    }
}
BENCHMARK(BM_PictureCheckOfACachedTile);

void BM_WarmHitThroughTheScheme(benchmark::State& state) {
    Setup setup("ws://127.0.0.1:9");
    setup.fill_cache();
    double const baseline = plain_read_seconds(setup);
    // A map view asks for its visible tiles at once, so hits arrive in
    // batches; one batch per iteration.
    auto const batch = int(state.range(0));
    std::chrono::duration<double> spent{};
    int next = 0;
    std::vector<HeadlessShell::SchemeRequestId> ids;
    for (auto _ : state) {
        auto const start = Clock::now();
        ids.clear();
        for (int i = 0; i < batch; ++i)
            ids.push_back(setup.shell.request_scheme("tiles://localhost/" + tile_key(next++ % kCachedTiles)));
        bool all_hits = true;
        for (auto id : ids) {
            auto answer = setup.shell.take_scheme_answer(id, std::chrono::seconds(30));
            all_hits = all_hits && answer && answer->status == 200;
            benchmark::DoNotOptimize(answer);
        }
        spent += Clock::now() - start;
        if (!all_hits) {
            state.SkipWithError("a cached tile was not answered from the cache");
            break;
        }
    }
    if (state.iterations() > 0)
        state.counters["speed_vs_plain_read"] =
            baseline / (spent.count() / double(state.iterations() * batch));
}
BENCHMARK(BM_WarmHitThroughTheScheme)->Arg(1)->Arg(32);

#ifdef ROOST_DEV_SERVICE_BINARY
void BM_ColdBurstOfHundredRequestsOverTenKeys(benchmark::State& state) {
    auto service = test::DevServiceProcess::start();
    if (!service) {
        state.SkipWithError(service.error().c_str());
        return;
    }
    Setup setup("ws" + service->http_base().substr(4));
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(setup.cache->dir, ignored);
        state.ResumeTiming();
        std::vector<HeadlessShell::SchemeRequestId> ids;
        for (int r = 0; r < 100; ++r)
            ids.push_back(setup.shell.request_scheme("tiles://localhost/tiles/zesty/4/" +
                                                     std::to_string(r % 10) + "/3.jpg"));
        for (auto id : ids) {
            auto answer = setup.shell.wait_scheme_answer(id, std::chrono::seconds(30));
            if (!answer || answer->status != 200) {
                state.SkipWithError("a cold tile was not answered");
                return;
            }
        }
    }
}
BENCHMARK(BM_ColdBurstOfHundredRequestsOverTenKeys)->Unit(benchmark::kMillisecond)->Iterations(10);
#endif

} // namespace

BENCHMARK_MAIN();
