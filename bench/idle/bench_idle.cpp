// What an idle window costs: the real program on a private X server, left on
// its home page once its start and the page's intro are over, and the CPU
// time of its processes (the program and the WebKit processes it started)
// read from /proc over 10 s. The same is measured with reduced motion on, in
// the same run, turn about: the difference is what the page's ambient motion
// costs, in points of one core (the goal: at most 2).
//
// The window is given the input focus, as a window in use has it: the
// ambient loops pause in an unfocused window. ROOST_BENCH_PROGRAM names
// another build of the program to measure (an older one, to compare).

#include "../support/program_launch.hpp"
#include "platform/support/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = std::chrono::seconds(6); // after the home page first shows
constexpr auto kWindow = std::chrono::seconds(10);

// --- The program -------------------------------------------------------------------------------

std::string program_path() {
    char const* other = std::getenv("ROOST_BENCH_PROGRAM");
    return other && *other ? other : ROOST_APP_BINARY;
}

using roost::bench::start_program;
using roost::bench::stop_program;

// --- CPU time from /proc -----------------------------------------------------------------------

struct ProcessTime {
    pid_t parent{0};
    std::string name;
    long ticks{0}; // user + system
};

std::map<pid_t, ProcessTime> all_processes() {
    std::map<pid_t, ProcessTime> out;
    DIR* proc = opendir("/proc");
    if (!proc)
        return out;
    while (auto* entry = readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto open = text.find('(');
        auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        ProcessTime p;
        p.name = text.substr(open + 1, close - open - 1);
        // After the name: state, ppid, then utime and stime as fields 14 and 15.
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 4)
                p.parent = std::atoi(field.c_str());
            else if (i == 14)
                utime = std::atol(field.c_str());
            else if (i == 15)
                stime = std::atol(field.c_str());
        }
        p.ticks = utime + stime;
        out.emplace(pid, std::move(p));
    }
    closedir(proc);
    return out;
}

// The program and every process below it, by pid.
std::map<pid_t, ProcessTime> family_of(pid_t root) {
    auto all = all_processes();
    std::map<pid_t, ProcessTime> family;
    for (auto const& [pid, p] : all) {
        for (pid_t at = pid; at > 1;) {
            if (at == root) {
                family.emplace(pid, p);
                break;
            }
            auto up = all.find(at);
            if (up == all.end())
                break;
            at = up->second.parent;
        }
    }
    return family;
}

// --- The window --------------------------------------------------------------------------------

Window find_window(Display* x, char const* name) {
    Window parent_return, root_return;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root_return, &parent_return, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        // GTK's small group leader bears the name too: the main window is
        // the large one that is mapped.
        char* title = nullptr;
        if (XFetchName(x, children[i], &title) && title) {
            XWindowAttributes attributes;
            if (std::strcmp(title, name) == 0 && XGetWindowAttributes(x, children[i], &attributes) &&
                attributes.map_state == IsViewable && attributes.width > 100)
                found = children[i];
            XFree(title);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// Whether the window shows anything but one colour.
bool shows_content(Display* x, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    XImage* image = XGetImage(x, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (!image)
        return false;
    unsigned long first = XGetPixel(image, 0, 0);
    bool varied = false;
    for (int y = 0; y < image->height && !varied; y += 7)
        for (int x2 = 0; x2 < image->width && !varied; x2 += 7)
            varied = XGetPixel(image, x2, y) != first;
    XDestroyImage(image);
    return varied;
}

// --- One idle measurement ----------------------------------------------------------------------

struct IdleCpu {
    double total_pct{0}; // of one core
    double program_pct{0};
    double web_pct{0}; // the web content process
    double others_pct{0};
};

std::optional<IdleCpu> measure_idle(Display* x, std::string const& display, fs::path const& dir,
                                    bool reduced_motion, std::string& failure) {
    fs::remove_all(dir);
    for (auto sub : {"data", "config", "cache", "share", "run"})
        fs::create_directories(dir / sub);
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(dir / "data" / "settings.json")
        << (reduced_motion ? R"({"reducedMotion": true, "nativeSettingsImported": true})"
                           : R"({"nativeSettingsImported": true})");

    pid_t pid = start_program(program_path(), dir, display);
    if (pid < 0) {
        failure = "cannot start " + program_path();
        return std::nullopt;
    }
    auto ended = [&] {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == pid;
    };
    Window window = 0;
    for (auto deadline = Clock::now() + std::chrono::seconds(60); Clock::now() < deadline;) {
        if (ended()) {
            failure = "the program ended during its start";
            return std::nullopt;
        }
        if (!window)
            window = find_window(x, "TARNOCK ROOST");
        if (window && shows_content(x, window))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!window) {
        failure = "the main window never appeared";
        stop_program(pid);
        return std::nullopt;
    }
    XSetInputFocus(x, window, RevertToPointerRoot, CurrentTime);
    XSync(x, False);
    std::this_thread::sleep_for(kSettle);

    auto before = family_of(pid);
    auto started = Clock::now();
    std::this_thread::sleep_for(kWindow);
    auto after = family_of(pid);
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    bool alive = !ended();
    if (alive)
        stop_program(pid);
    if (!alive) {
        failure = "the program ended while idle";
        return std::nullopt;
    }

    // A process that began inside the window counts from nothing.
    double per_tick = 100.0 / double(::sysconf(_SC_CLK_TCK)) / seconds;
    IdleCpu cpu;
    for (auto const& [child, now] : after) {
        auto was = before.find(child);
        double pct = double(now.ticks - (was == before.end() ? 0 : was->second.ticks)) * per_tick;
        cpu.total_pct += pct;
        if (child == pid)
            cpu.program_pct += pct;
        else if (now.name.starts_with("WebKitWebProces"))
            cpu.web_pct += pct;
        else
            cpu.others_pct += pct;
    }
    return cpu;
}

// Default settings against reduced motion, taking turns; each iteration runs
// both. The iteration time is the default run's CPU time over the window.
void IdleHomePage(benchmark::State& state) {
    auto server = roost::test::Xvfb::start("1600x1000x24");
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    // A window gone between two requests must not end the run.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* x = nullptr;
    for (int i = 0; i < 200 && !x; ++i) {
        x = XOpenDisplay(server->display().c_str());
        if (!x)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!x) {
        state.SkipWithError("cannot open the private display");
        return;
    }
    auto dir = fs::temp_directory_path() / ("roost-bench-idle-" + std::to_string(::getpid()));
    IdleCpu moving, still;
    int runs = 0;
    for (auto _ : state) {
        std::string failure;
        bool first_reduced = runs % 2 == 1;
        auto a = measure_idle(x, server->display(), dir, first_reduced, failure);
        auto b = a ? measure_idle(x, server->display(), dir, !first_reduced, failure) : std::nullopt;
        if (!a || !b) {
            state.SkipWithError(failure.c_str());
            break;
        }
        auto const& with_motion = first_reduced ? *b : *a;
        auto const& reduced = first_reduced ? *a : *b;
        moving.total_pct += with_motion.total_pct;
        moving.program_pct += with_motion.program_pct;
        moving.web_pct += with_motion.web_pct;
        moving.others_pct += with_motion.others_pct;
        still.total_pct += reduced.total_pct;
        ++runs;
        state.SetIterationTime(with_motion.total_pct / 100.0 *
                               std::chrono::duration<double>(kWindow).count());
    }
    XCloseDisplay(x);
    if (state.error_occurred() || runs == 0)
        return;
    fs::remove_all(dir);
    auto mean = [&](double sum) { return sum / runs; };
    state.counters["default_cpu_pct"] = mean(moving.total_pct);
    state.counters["reduced_motion_cpu_pct"] = mean(still.total_pct);
    state.counters["excess_points"] = mean(moving.total_pct) - mean(still.total_pct);
    state.counters["program_pct"] = mean(moving.program_pct);
    state.counters["web_process_pct"] = mean(moving.web_pct);
    state.counters["other_processes_pct"] = mean(moving.others_pct);
}
BENCHMARK(IdleHomePage)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
