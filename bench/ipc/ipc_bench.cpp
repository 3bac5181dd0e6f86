// The program's start and its command channel, measured in a child process
// that runs the real start (settings, configuration, GTK shell, main window):
//  - cold start: from the fork to the page's first contentful paint;
//  - resident memory of the native process after start (and of its web
//    processes beside it);
//  - the median round trip of a no-op synchronous command (roost_app_version)
//    from page script through the dispatcher and back, next to a raw WebKit
//    script-message echo without any dispatcher, in the same run.
// Without a DISPLAY a private Xvfb is started for the run. The p90 columns
// are the 90th percentile of batch means, not of single calls.

#include "app/lib.hpp"
#include "config/assets.hpp"
#include "shell/gtk_shell.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtk/gtk.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace {

// The page clock is coarse (WebKit rounds it to a millisecond), so round trips
// are timed in batches and the median is taken over the batches' means.
constexpr int kBatch = 200;
constexpr int kBatches = 25;

// Page script: `send` makes one round trip; answers the median and p90 of the
// batch means, in µs.
std::string round_trip_script(std::string_view send) {
    return fmt::format(R"JS(
      const send = {};
      for (let i = 0; i < 500; i += 1) await send();
      const means = [];
      for (let b = 0; b < {}; b += 1) {{
        const t0 = performance.now();
        for (let i = 0; i < {}; i += 1) await send();
        means.push(((performance.now() - t0) / {}) * 1000);
      }}
      means.sort((a, b) => a - b);
      return {{ median: means[means.length >> 1], p90: means[Math.floor(means.length * 0.9)] }};
    )JS",
                       send, kBatches, kBatch, kBatch);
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

double number_after(std::string const& json, std::string const& key) {
    auto at = json.find("\"" + key + "\":");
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

// Evaluates a script in a raw web view and spins until it answers.
std::string raw_evaluate(WebKitWebView* web, std::string const& body) {
    std::optional<std::string> out;
    webkit_web_view_call_async_javascript_function(
        web, body.data(), gssize(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& out = *static_cast<std::optional<std::string>*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            if (!value) {
                out = std::string("error: ") + (error ? error->message : "?");
                if (error)
                    g_error_free(error);
                return;
            }
            gchar* json = jsc_value_to_json(value, 0);
            out = json ? json : "null";
            g_free(json);
            g_object_unref(value);
        },
        &out);
    while (!out)
        g_main_context_iteration(nullptr, TRUE);
    return *out;
}

// A web view whose page posts to a handler that answers with what it got.
void measure_raw_echo(Measurements& m) {
    auto* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::echo",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                         webkit_script_message_reply_return_value(reply, value);
                         return TRUE;
                     }),
                     nullptr);
    auto* web = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    auto* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web));
    gtk_widget_show_all(window);
    bool loaded = false;
    g_signal_connect(web, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             *static_cast<bool*>(flag) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(web, "<!doctype html><title>echo</title>", "http://localhost/");
    while (!loaded)
        g_main_context_iteration(nullptr, TRUE);
    auto out =
        raw_evaluate(web, round_trip_script(R"(() => window.webkit.messageHandlers.echo.postMessage('{}'))"));
    m.raw_us = number_after(out, "median");
    m.raw_p90_us = number_after(out, "p90");
    gtk_widget_destroy(window);
    g_object_unref(content);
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
                            "main", round_trip_script("() => window.__ROOST__.invoke('roost_app_version')"),
                            [&](roost::GtkShell::ScriptResult trips) {
                                if (trips) {
                                    m.dispatcher_us = number_after(*trips, "median");
                                    m.dispatcher_p90_us = number_after(*trips, "p90");
                                }
                                gtk.post([&] {
                                    measure_raw_echo(m);
                                    gtk.exit(0);
                                });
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

pid_t g_xvfb = -1;

void ensure_display() {
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    if (std::getenv("DISPLAY") && *std::getenv("DISPLAY"))
        return;
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    g_xvfb = ::fork();
    if (g_xvfb == 0) {
        ::close(fds[0]);
        auto fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (!number.empty())
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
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
    ensure_display();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_xvfb > 0) {
        ::kill(g_xvfb, SIGTERM);
        ::waitpid(g_xvfb, nullptr, 0);
    }
    return 0;
}
