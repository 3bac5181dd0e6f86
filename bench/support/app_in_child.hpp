// The benchmarks that run the program's own start in a forked child, so each
// run has a fresh process and web view: private folders for the child, the
// real GTK shell over the embedded assets with its log silenced, and the
// child's answer read back through a pipe.

#pragma once

#include "app/lib.hpp"
#include "config/assets.hpp"
#include "platform/support/xvfb.hpp"
#include "shell/gtk_shell.hpp"

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace roost::bench {

inline WindowConfig window_config(WindowSettings const& w) {
    WindowConfig config;
    config.label = w.label;
    config.title = w.title;
    config.url = w.url;
    config.width = w.width;
    config.height = w.height;
    config.min_width = w.min_width;
    config.min_height = w.min_height;
    config.centred = w.centred;
    config.decorations = w.decorations;
    config.theme = w.theme == Theme::Dark ? WindowTheme::Dark : WindowTheme::System;
    return config;
}

// The number after `"key":` in the JSON text, looked for from the member
// `section` on when one is given; -1 when missing.
inline double number_after(std::string const& json, std::string const& key, std::string const& section = "") {
    auto from = section.empty() ? 0 : json.find("\"" + section + "\":");
    if (from == std::string::npos)
        return -1;
    auto at = json.find("\"" + key + "\":", from);
    return at == std::string::npos ? -1 : std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

// Points the child's data, web view and cache at a folder of its own, which
// the child removes when it is done.
inline std::filesystem::path use_private_folders(std::string const& name) {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("roost-bench-{}-{}", name, ::getpid());
    std::filesystem::create_directories(dir);
    ::setenv("BASTION_DATA_DIR", (dir / "data").c_str(), 1);
    ::setenv("WEBVIEW2_USER_DATA_FOLDER", (dir / "webview").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    return dir;
}

// For RunOptions::make_shell: the real GTK shell over the embedded assets.
inline std::expected<std::unique_ptr<Shell>, ShellError> quiet_gtk_shell(AppContext const& context) {
    static AssetStore const assets(embedded_asset_table());
    GtkShellOptions shell;
    shell.assets = &assets;
    shell.content_security_policy = context.config.content_security_policy;
    for (auto const& w : context.config.windows)
        shell.windows.push_back(window_config(w));
    shell.log = [](std::string_view) {};
    auto made = create_gtk_shell(std::move(shell));
    if (!made)
        return std::unexpected(made.error());
    return std::unique_ptr<Shell>(std::move(*made));
}

// Runs `child` in a forked process, which writes its answer to the descriptor
// it is given and never returns; answers what it wrote. A run that hangs ends
// after `alarm_seconds` instead of holding the bench.
inline std::optional<std::string> run_forked(unsigned alarm_seconds, std::function<void(int)> const& child) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(alarm_seconds);
        child(fds[1]);
        std::_Exit(1);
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
    if (std::getenv("ROOST_BENCH_VERBOSE"))
        std::fprintf(stderr, "child status %d: %s\n", status, text.c_str());
    return text;
}

// A page script's helpers, put before the script; both end the page, so
// they run last. `painted()` answers when the next frame has been painted;
// each answers the median, over 30 tries 300 ms apart, of one change until
// its frame is painted.
//
// `bareRedrawPaint(painted, a, b)`: the page turned into a bare one that
// keeps only its style sheets, holding in its body the markup `a` and `b` in
// turn (two drawings of a page's region, taken from the page as it drew
// them): the same drawing without the program's scripts, state or other
// content, the engine's own cost of that work and the fair floor of it.
//
// `bareTextPaint(painted)`: no style sheet either, one line of text in the
// body, changed: the smallest change any page of this web view can paint.
inline constexpr char const* bare_text_paint_js = R"JS(
  const bareMedian = async (painted, change) => {
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    await painted();
    const times = [];
    for (let i = 0; i < 30; i += 1) {
      await pause(300);
      const t0 = performance.now();
      change(i);
      times.push((await painted()) - t0);
    }
    return [...times].sort((x, y) => x - y)[Math.floor(times.length / 2)];
  };
  const bareRedrawPaint = async (painted, a, b) => {
    const holder = document.createElement('div');
    holder.innerHTML = a;
    document.body.replaceChildren(holder);
    return bareMedian(painted, (i) => {
      holder.innerHTML = i % 2 ? a : b;
    });
  };
  const bareTextPaint = async (painted) => {
    for (const sheet of document.querySelectorAll('link[rel="stylesheet"], style')) sheet.remove();
    const line = document.createElement('p');
    line.textContent = 'One line of text.';
    document.body.replaceChildren(line);
    return bareMedian(painted, (i) => {
      line.textContent = i % 2 ? 'One line of text.' : 'Another line of text.';
    });
  };
)JS";

// In the child: runs the program's own start with the real GTK shell, runs
// `script` in the main window's page once it has loaded, writes the script's
// answer (or "{}") and a line break to `out_fd`, removes `dir` and ends the
// process with the program's exit code. `before_run`, when given, sees the
// shell and the dispatcher first (a benchmark's own commands for its script).
[[noreturn]] inline void run_app_with_page_script(int out_fd, std::filesystem::path const& dir,
                                                  std::string script, char const* name,
                                                  std::function<void(Shell&, Dispatcher&)> before_run = {}) {
    std::string answer = "{}";
    RunOptions options;
    options.make_shell = quiet_gtk_shell;
    options.before_run = [&](Shell& shell, Dispatcher& dispatcher) {
        if (before_run)
            before_run(shell, dispatcher);
        auto& gtk = dynamic_cast<GtkShell&>(shell);
        gtk.post([&] {
            gtk.when_loaded("main", [&] {
                gtk.evaluate_script("main", script, [&](GtkShell::ScriptResult result) {
                    if (result)
                        answer = *result;
                    else if (std::getenv("ROOST_BENCH_VERBOSE"))
                        std::fprintf(stderr, "%s script: %s\n", name, result.error().message.c_str());
                    gtk.exit(0);
                });
            });
        });
    };
    int code = run_app(std::move(options));
    answer.push_back('\n');
    (void)::write(out_fd, answer.data(), answer.size());
    std::filesystem::remove_all(dir);
    std::_Exit(code);
}

// The benchmarks' main: the web view without its sandbox and compositing (a
// private X server has no GL), on $DISPLAY or a private Xvfb of its own.
inline int run_benchmarks_on_a_display(int argc, char** argv, char const* name) {
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    std::optional<test::Xvfb> server;
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        auto started = test::Xvfb::start("1600x1000x24");
        if (!started) {
            std::fprintf(stderr, "%s: %s\n", name, started.error().c_str());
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

} // namespace roost::bench
