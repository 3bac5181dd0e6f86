// The tiles scheme's cost over the disk. Warm hits go through the scheme's
// registered handler on the headless shell (path rule, the hand-off to the
// blocking pool, the read, the picture check, the answer handed back and
// taken). A cached tile is read on the blocking pool, never on the shell's
// thread, so the floor of a hit is that hand-off with a plain read of the
// same file and nothing else: a scheme of the bench's own whose handler hands
// the read to the same pool and answers through the same shell. Hits and
// floor take turns, batch by batch, on one thread, in the same run:
//   `speed_vs_handed_off_read`: floor time / hit time (goal at least 0.5,
//   alone and in a batch of 32, as a map view asks for its tiles).
// The plain read on the calling thread and the picture check alone are shown
// too, to read the figures against.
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
#include <string_view>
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
        // The floor: the same hand-off and answer, with a plain read of the
        // same file ("floor://localhost/<key>").
        auto floor = shell.register_async_scheme("floor", [this](std::string uri, SchemeReply reply) {
            auto key = uri.substr(std::string_view("floor://localhost/").size());
            runtime.spawn_blocking(
                [file = tiles_cache_file(cache->dir, key), reply = std::move(reply)]() mutable {
                    auto bytes = read_file_bounded(file, 1 << 21);
                    reply(bytes ? SchemeResponse{.status = 200,
                                                 .content_type = "image/jpeg",
                                                 .body = std::move(*bytes)}
                                : SchemeResponse{.status = 404});
                });
        });
        if (!floor)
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

// One batch of requests under `scheme`, sent at once and then taken one by
// one: its time, or nothing when one was not answered with a tile.
std::optional<std::chrono::duration<double>> timed_batch(Setup& setup, std::string_view scheme, int batch,
                                                         int& next) {
    std::vector<HeadlessShell::SchemeRequestId> ids;
    ids.reserve(std::size_t(batch));
    auto const start = Clock::now();
    for (int i = 0; i < batch; ++i)
        ids.push_back(setup.shell.request_scheme(
            fmt::format("{}://localhost/{}", scheme, tile_key(next++ % kCachedTiles))));
    bool all_tiles = true;
    for (auto id : ids) {
        auto answer = setup.shell.take_scheme_answer(id, std::chrono::seconds(30));
        all_tiles = all_tiles && answer && answer->status == 200;
        benchmark::DoNotOptimize(answer);
    }
    auto const spent = Clock::now() - start;
    if (!all_tiles)
        return std::nullopt;
    return spent;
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
    // A map view asks for its visible tiles at once, so hits arrive in
    // batches; one batch of hits and one of the floor per iteration, the
    // floor first in every other one.
    auto const batch = int(state.range(0));
    std::chrono::duration<double> hits{}, floor{};
    int next_hit = 0, next_floor = 0;
    bool floor_first = false;
    for (auto _ : state) {
        std::optional<std::chrono::duration<double>> hit, plain;
        if (floor_first)
            plain = timed_batch(setup, "floor", batch, next_floor);
        hit = timed_batch(setup, "tiles", batch, next_hit);
        if (!floor_first)
            plain = timed_batch(setup, "floor", batch, next_floor);
        floor_first = !floor_first;
        if (!hit || !plain) {
            state.SkipWithError("a cached tile was not answered from the cache");
            break;
        }
        hits += *hit;
        floor += *plain;
        state.SetIterationTime(hit->count());
    }
    if (state.iterations() > 0 && hits.count() > 0) {
        auto const tiles = double(state.iterations() * batch);
        state.counters["speed_vs_handed_off_read"] = floor / hits;
        state.counters["hit_us"] = hits.count() / tiles * 1e6;
        state.counters["handed_off_read_us"] = floor.count() / tiles * 1e6;
    }
}
BENCHMARK(BM_WarmHitThroughTheScheme)->Arg(1)->Arg(32)->UseManualTime();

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
