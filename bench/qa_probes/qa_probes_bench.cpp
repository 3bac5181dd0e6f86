// The QA probes wrap real work in little of their own.
//
// spawn_vs_bare: seconds for one spawn probe with a fake ticket (the helper
// child on its QA route, the ticket file measured and removed, the report
// written) over seconds for the same runner starting the same executable
// with "--steam-ticket x", which exits 12 before any work (goal at most 1.2).
// Each iteration times one bare run right after the probe.
//
// smoke_vs_paint_present: seconds for one overlay smoke test without
// pictures (its thread, window, paint, present and verdict) over seconds for
// one overlay_paint and present of the same sample into a window made
// beforehand (goal at most 2), on a private Xvfb.

#include "app/game_link/game_steam_ticket.hpp"
#include "app/overlay/overlay_paint.hpp"
#include "app/qa/overlay_smoke.hpp"
#include "app/qa/qa_mode.hpp"
#include "app/qa/steam_probes.hpp"
#include "platform/overlay/overlay_window.hpp"
#include "tests/platform/support/xvfb.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace roost;
using Seconds = std::chrono::duration<double>;

// A throw-away QA profile with its own runtime folder, for the helper's QA route.
class ProbeProfile {
public:
    ProbeProfile() : m_dir(qa_temp_folder() / ("tarnockroost-qa-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(m_dir / "run");
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all);
        std::filesystem::permissions(m_dir / "run", std::filesystem::perms::owner_all);
        ::setenv("BASTION_DATA_DIR", m_dir.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
    }
    ~ProbeProfile() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    ProbeProfile(ProbeProfile const&) = delete;
    ProbeProfile& operator=(ProbeProfile const&) = delete;

private:
    std::filesystem::path m_dir;
};

void BM_SpawnProbeFakeTicket(benchmark::State& state) {
    ProbeProfile profile;
    Path const exe(ROOST_APP_BINARY);
    HelperCommand bare{.program = exe, .args = {"--steam-ticket", "x"}};
    Seconds probe{}, plain{};
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        auto report = steam_spawn_probe_run(exe, {.fake_ticket = true});
        probe += std::chrono::steady_clock::now() - start;
        if (!report || report->find(R"("stage":"ok")") == std::string::npos) {
            state.SkipWithError("the spawn probe did not end with its fake ticket");
            return;
        }
        state.PauseTiming();
        std::string out, err;
        HelperRunStats stats;
        auto const plain_start = std::chrono::steady_clock::now();
        auto outcome = run_steam_helper(bare, "", {}, out, err, stats);
        plain += std::chrono::steady_clock::now() - plain_start;
        benchmark::DoNotOptimize(outcome.exit_code);
        state.ResumeTiming();
    }
    if (plain.count() > 0)
        state.counters["spawn_vs_bare"] = probe.count() / plain.count();
}

void BM_OverlaySmoke(benchmark::State& state) {
    auto server = roost::test::Xvfb::start("1280x800x24");
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    auto sample = overlay_smoke_sample();
    auto const& placement = sample.placement;
    auto window = platform::OverlayWindow::create(server->display(), {0, 0, placement.w, placement.h}, false);
    if (!window) {
        state.SkipWithError(window.error().c_str());
        return;
    }
    auto renderer = overlay_renderer_new();
    OverlayCanvas canvas;
    OverlayScaledMap scaled;
    Seconds smoke{}, plain{};
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        auto verdict = overlay_smoke_execute({.display = server->display()});
        smoke += std::chrono::steady_clock::now() - start;
        if (!verdict) {
            state.SkipWithError(verdict.error().c_str());
            return;
        }
        state.PauseTiming();
        auto const plain_start = std::chrono::steady_clock::now();
        (void)overlay_paint(*renderer, canvas, scaled,
                            {.placement = placement, .room = &sample.room, .map = nullptr});
        (*window)->present(canvas.pixels, canvas.width, canvas.height, 255);
        plain += std::chrono::steady_clock::now() - plain_start;
        state.ResumeTiming();
    }
    if (plain.count() > 0)
        state.counters["smoke_vs_paint_present"] = smoke.count() / plain.count();
}

} // namespace

BENCHMARK(BM_SpawnProbeFakeTicket)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlaySmoke)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
