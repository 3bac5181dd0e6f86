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

// The number after `"key":` in the JSON text, looked for from the member
// `section` on when one is given; -1 when missing.
double number_after(std::string const& json, std::string const& key, std::string const& section = "") {
    auto from = section.empty() ? 0 : json.find("\"" + section + "\":");
    if (from == std::string::npos)
        return -1;
    auto at = json.find("\"" + key + "\":", from);
    return at == std::string::npos ? -1 : std::strtod(json.c_str() + at + key.size() + 3, nullptr);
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

roost::WindowConfig window_config(roost::WindowSettings const& w) {
    roost::WindowConfig config;
    config.label = w.label;
    config.title = w.title;
    config.url = w.url;
    config.width = w.width;
    config.height = w.height;
    config.min_width = w.min_width;
    config.min_height = w.min_height;
    config.centred = w.centred;
    config.decorations = w.decorations;
    config.theme = w.theme == roost::Theme::Dark ? roost::WindowTheme::Dark : roost::WindowTheme::System;
    return config;
}

[[noreturn]] void child(int out_fd, std::chrono::system_clock::time_point forked) {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("roost-bench-ipc-{}", ::getpid());
    std::filesystem::create_directories(dir);
    ::setenv("BASTION_DATA_DIR", (dir / "data").c_str(), 1);
    ::setenv("WEBVIEW2_USER_DATA_FOLDER", (dir / "webview").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);

    static roost::AssetStore const assets(roost::embedded_asset_table());
    Measurements m;
    roost::RunOptions options;
    options.make_shell = [](roost::AppContext const& context)
        -> std::expected<std::unique_ptr<roost::Shell>, roost::ShellError> {
        roost::GtkShellOptions shell;
        shell.assets = &assets;
        shell.content_security_policy = context.config.content_security_policy;
        for (auto const& w : context.config.windows)
            shell.windows.push_back(window_config(w));
        shell.log = [](std::string_view) {};
        auto made = roost::create_gtk_shell(std::move(shell));
        if (!made)
            return std::unexpected(made.error());
        return std::unique_ptr<roost::Shell>(std::move(*made));
    };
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
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    auto forked = std::chrono::system_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(120); // a run that hangs ends instead of holding the bench
        child(fds[1], forked);
    }
    ::close(fds[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Measurements m;
    if (std::getenv("ROOST_BENCH_VERBOSE"))
        std::fprintf(stderr, "child status %d: %s\n", status, text.c_str());
    std::istringstream in(text);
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
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    std::optional<roost::test::Xvfb> server;
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        auto started = roost::test::Xvfb::start("1600x1000x24");
        if (!started) {
            std::fprintf(stderr, "bench_ipc: %s\n", started.error().c_str());
            return 1;
        }
        server.emplace(std::move(*started));
        ::setenv("DISPLAY", server->display().c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
