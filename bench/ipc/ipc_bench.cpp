// The program's start and its command channel, measured in a child process
// that runs the real start (settings, configuration, GTK shell, main window)
// with default settings:
//  - cold start: from the fork to the page's first contentful paint;
//  - resident memory of the native process after start (and of its web
//    processes beside it);
//  - once the home page has settled, the median round trip of a no-op
//    synchronous command (roost_app_version) from page script through the
//    dispatcher and back, next to a bare script-message echo in the same
//    page of the same web view (so the same web process, under the same
//    load): batches of the two take turns.
// A private Xvfb is started for the run. The p90 columns are the 90th
// percentile of batch means, not of single calls.

#include "../support/app_in_child.hpp"
#include "app/lib.hpp"
#include "config/assets.hpp"
#include "platform/support/xvfb.hpp"
#include "shell/gtk_shell.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using roost::bench::number_after;

constexpr char const* kEchoHandler = "bench_echo";

// The page clock is coarse (WebKit rounds it to a millisecond), so round trips
// are timed in batches and the median is taken over the batches' means.
constexpr int kBatch = 200;
constexpr int kBatches = 25;

// Page script: waits for the home page and its intro to be over, then times
// batches of commands and of bare echoes in turn; answers the median and p90
// of each one's batch means, in µs.
std::string round_trip_script() {
    return fmt::format(R"JS(
      for (let i = 0; i < 600 && !document.querySelector('.v2-home'); i += 1)
        await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 3000));
      const command = () => window.__ROOST__.invoke('roost_app_version');
      const echo = () => window.webkit.messageHandlers.{}.postMessage({{ c: 'roost_app_version', p: '{{}}' }});
      const batch = async (send) => {{
        const t0 = performance.now();
        for (let i = 0; i < {}; i += 1) await send();
        return ((performance.now() - t0) / {}) * 1000;
      }};
      for (let i = 0; i < 500; i += 1) {{ await command(); await echo(); }}
      const commands = [];
      const echoes = [];
      for (let b = 0; b < {}; b += 1) {{
        if (b % 2) {{ echoes.push(await batch(echo)); commands.push(await batch(command)); }}
        else {{ commands.push(await batch(command)); echoes.push(await batch(echo)); }}
      }}
      const summary = (means) => {{
        means.sort((a, b) => a - b);
        return {{ median: means[means.length >> 1], p90: means[Math.floor(means.length * 0.9)] }};
      }};
      return {{ command: summary(commands), echo: summary(echoes) }};
    )JS",
                       kEchoHandler, kBatch, kBatch, kBatches);
}

long rss_kib(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:"))
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

long children_rss_kib(pid_t parent) {
    long total = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    while (auto* entry = readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat(fmt::format("/proc/{}/stat", pid));
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        if (ppid == parent)
            total += rss_kib(pid);
    }
    closedir(proc);
    return total;
}

// --- The child: the real start, then the measurements ------------------------------------------

struct Measurements {
    double cold_start_ms{-1};
    long native_rss_kib{0};
    long web_rss_kib{0};
    double dispatcher_us{-1};
    double dispatcher_p90_us{-1};
    double raw_us{-1};
    double raw_p90_us{-1};
};

[[noreturn]] void child(int out_fd, std::chrono::system_clock::time_point forked) {
    auto dir = roost::bench::use_private_folders("ipc");

    Measurements m;
    roost::RunOptions options;
    options.make_shell = roost::bench::quiet_gtk_shell;
    options.before_run = [&](roost::Shell& shell, roost::Dispatcher&) {
        auto& gtk = dynamic_cast<roost::GtkShell&>(shell);
        // The windows exist once the loop runs.
        gtk.post([&] {
            gtk.add_echo_handler("main", kEchoHandler);
            gtk.when_loaded("main", [&] {
                gtk.evaluate_script(
                    "main", R"JS(
              for (let i = 0; i < 500; i += 1) {
                const paint = performance.getEntriesByName('first-contentful-paint')[0];
                if (paint) return { at: performance.timeOrigin + paint.startTime };
                await new Promise((r) => requestAnimationFrame(r));
              }
              return { at: -1 };
            )JS",
                    [&](roost::GtkShell::ScriptResult painted) {
                        double at = painted ? number_after(*painted, "at") : -1;
                        auto start =
                            std::chrono::duration<double, std::milli>(forked.time_since_epoch()).count();
                        m.cold_start_ms = at > 0 ? at - start : -1;
                        m.native_rss_kib = rss_kib(::getpid());
                        m.web_rss_kib = children_rss_kib(::getpid());
                        gtk.evaluate_script(
                            "main", round_trip_script(), [&](roost::GtkShell::ScriptResult trips) {
                                if (trips) {
                                    m.dispatcher_us = number_after(*trips, "median", "command");
                                    m.dispatcher_p90_us = number_after(*trips, "p90", "command");
                                    m.raw_us = number_after(*trips, "median", "echo");
                                    m.raw_p90_us = number_after(*trips, "p90", "echo");
                                } else if (std::getenv("ROOST_BENCH_VERBOSE")) {
                                    std::fprintf(stderr, "round trips: %s\n", trips.error().message.c_str());
                                }
                                gtk.exit(0);
                            });
                    });
            });
        });
    };
    int code = roost::run_app(std::move(options));
    auto line = fmt::format("{} {} {} {} {} {} {}\n", m.cold_start_ms, m.native_rss_kib, m.web_rss_kib,
                            m.dispatcher_us, m.dispatcher_p90_us, m.raw_us, m.raw_p90_us);
    (void)::write(out_fd, line.data(), line.size());
    std::filesystem::remove_all(dir);
    std::_Exit(code);
}

std::optional<Measurements> run_child() {
    auto forked = std::chrono::system_clock::now();
    auto text = roost::bench::run_forked(120, [&](int fd) { child(fd, forked); });
    if (!text)
        return std::nullopt;
    Measurements m;
    std::istringstream in(*text);
    if (!(in >> m.cold_start_ms >> m.native_rss_kib >> m.web_rss_kib >> m.dispatcher_us >>
          m.dispatcher_p90_us >> m.raw_us >> m.raw_p90_us))
        return std::nullopt;
    return m;
}

void BM_StartAndCommandRoundTrip(benchmark::State& state) {
    std::optional<Measurements> m;
    for (auto _ : state) {
        m = run_child();
        if (!m) {
            state.SkipWithError("the measured start did not report");
            return;
        }
        state.SetIterationTime(m->dispatcher_us / 1e6);
    }
    state.counters["cold_start_ms"] = m->cold_start_ms;
    state.counters["native_rss_MiB"] = double(m->native_rss_kib) / 1024.0;
    state.counters["webkit_rss_MiB"] = double(m->web_rss_kib) / 1024.0;
    state.counters["dispatch_rt_us"] = m->dispatcher_us;
    state.counters["dispatch_p90_us"] = m->dispatcher_p90_us;
    state.counters["raw_echo_rt_us"] = m->raw_us;
    state.counters["raw_echo_p90_us"] = m->raw_p90_us;
    state.counters["ratio"] = m->raw_us > 0 ? m->dispatcher_us / m->raw_us : -1;
}
BENCHMARK(BM_StartAndCommandRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return roost::bench::run_benchmarks_on_a_display(argc, argv, "bench_ipc");
}
