// What an idle window costs: the real program on a private X server, left on
// one page once its start and the page's intro are over, and the CPU time of
// its processes (the program and the WebKit processes it started) read from
// /proc over 10 s. The same is measured with reduced motion on, in the same
// run, turn about: the difference is what the page's ambient motion costs, in
// points of one core (the goal: at most 2). The program's own share is
// reported apart (the goal: at most half a point when nothing changes).
//
// IdleHomePage: the home page as a new user first sees it. IdleInRoom/<page>:
// every page while the program is in a live room of the stand-in room server
// (a fresh dev-service for each start). The program enters the room through
// the Bastion page's own start form, driven by the page test script that
// builds with developer tools run (the release program runs none: name such
// a build with ROOST_BENCH_PROGRAM, e.g. the test tree's), then opens the
// page and says so in the room's chat; the measure starts after that line
// reached the room server and the page settled. "room+request" is Bastion with
// an open supply request on the map.
//
// The window is given the input focus, as a window in use has it: the
// ambient loops pause in an unfocused window. ROOST_BENCH_PROGRAM names
// another build of the program to measure (an older one, to compare).
//
// IdleHomeAtRest: the home page left alone as the user leaves it beside or
// behind the game, every case a fresh start, all in one run and in turn:
// motion on with the window focused and the pointer off it, focused with the
// pointer resting over the 3-D scene, the same two with reduced motion, the
// window unfocused (another window has the focus) and minimised (unmapped as
// a window manager iconifies it: the one state in which the engine learns
// that nothing of the page is seen), and a bare window (bench_bare_window:
// one WebKit view on a static page) unfocused, minimised and with the
// pointer resting over it, what the engine pays for a resting pointer
// without any page of ours (bare_pointer_cpu_pct). A window covered by
// another is no case of its own: without a compositor nobody tells the
// engine, so it costs what the unfocused one does. The goals: each focused
// case with motion at most 2 points of one core over the same case with
// reduced motion (motion_focused_points, motion_pointer_points), and the
// unfocused and the minimised program at most half a point over the bare
// window in the same state (unfocused_over_bare_points,
// minimised_over_bare_points). The machine's load average is reported beside
// them (load_1min at the start and the end).
//
// Each row runs alone with --benchmark_filter, e.g.
// --benchmark_filter='^IdleHomeAtRest/' or '^IdleInRoom/market/';
// --benchmark_list_tests lists the rows.

#include "../support/program_launch.hpp"
#include "base/http.hpp"
#include "platform/support/xvfb.hpp"
#include "support/dev_service.hpp"
// After the service helpers: the X headers define names they use.
#include "../support/private_display.hpp"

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
#include <functional>
#include <iterator>
#include <map>
#include <memory>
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

constexpr auto kSettle = std::chrono::seconds(8); // after the home page first shows: its entrance is over
constexpr auto kRoomSettle = std::chrono::seconds(10); // after a page in a room says it is there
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

// Where the user's attention is while the window idles.
enum class Attention {
    Focused,        // the window has the focus; the pointer is off it
    PointerOnScene, // focused, the pointer resting over the home page's 3-D scene
    Unfocused,      // another, small window has the focus
    Minimised,      // unmapped, as a window manager iconifies it; another window has the focus
};

// How one start is set up: what its settings hold beside the motion choice,
// what its environment holds beside the usual, and what to wait for once the
// window shows something (answers false, with `failure` set, when it never came).
struct Scene {
    std::string settings; // JSON members, each followed by a comma
    std::vector<std::string> env;
    std::function<bool(std::string& failure)> ready = [](std::string&) { return true; };
    std::chrono::seconds settle = kSettle; // once ready
    Attention attention = Attention::Focused;
    std::string program; // empty: the program itself
};

// A plain window of another client, mapped over (or beside) the program's
// and given the focus; gone with this.
struct OtherWindow {
    Display* x;
    Window window;
    OtherWindow(Display* display, int x0, int y0, unsigned width, unsigned height) : x(display) {
        window = XCreateSimpleWindow(x, DefaultRootWindow(x), x0, y0, width, height, 0, 0, 0);
        XSetWindowAttributes above;
        above.override_redirect = True;
        XChangeWindowAttributes(x, window, CWOverrideRedirect, &above);
        XMapRaised(x, window);
        XSync(x, False);
        XSetInputFocus(x, window, RevertToPointerRoot, CurrentTime);
        XSync(x, False);
    }
    OtherWindow(OtherWindow const&) = delete;
    OtherWindow& operator=(OtherWindow const&) = delete;
    ~OtherWindow() {
        XDestroyWindow(x, window);
        XSync(x, False);
    }
};

// Puts the focus and the pointer where `attention` says; answers the other
// window that takes the focus, if any.
std::unique_ptr<OtherWindow> direct_attention(Display* x, Window window, Attention attention) {
    // Off the program's window (it is centred on a larger screen).
    XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, 2, 2);
    std::unique_ptr<OtherWindow> other;
    switch (attention) {
    case Attention::Focused:
        XSetInputFocus(x, window, RevertToPointerRoot, CurrentTime);
        break;
    case Attention::PointerOnScene: {
        XSetInputFocus(x, window, RevertToPointerRoot, CurrentTime);
        XWindowAttributes attributes;
        XGetWindowAttributes(x, window, &attributes);
        // The scene fills the right 59 % of the page.
        XWarpPointer(x, None, window, 0, 0, 0, 0, attributes.width * 7 / 10, attributes.height / 2);
        break;
    }
    case Attention::Unfocused:
        other = std::make_unique<OtherWindow>(x, 0, 0, 8, 8);
        break;
    case Attention::Minimised:
        // No window manager runs here: the bench does what one does, and the
        // program takes an unmap it did not ask for as its window iconified.
        other = std::make_unique<OtherWindow>(x, 0, 0, 8, 8);
        XUnmapWindow(x, window);
        break;
    }
    XSync(x, False);
    return other;
}

std::optional<IdleCpu> measure_idle(Display* x, std::string const& display, fs::path const& dir,
                                    bool reduced_motion, Scene const& scene, std::string& failure) {
    fs::remove_all(dir);
    for (auto sub : {"data", "config", "cache", "share", "run"})
        fs::create_directories(dir / sub);
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(dir / "data" / "settings.json")
        << "{" << scene.settings << (reduced_motion ? R"("reducedMotion": true, )" : "")
        << R"("nativeSettingsImported": true})";

    auto const program = scene.program.empty() ? program_path() : scene.program;
    pid_t pid = start_program(program, dir, display, scene.env);
    if (pid < 0) {
        failure = "cannot start " + program;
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
    if (!scene.ready(failure)) {
        if (ended())
            failure += " (the program ended)";
        else
            stop_program(pid);
        return std::nullopt;
    }
    std::this_thread::sleep_for(scene.settle);
    // The focus and the pointer move once the page is settled, as the user
    // turns to the game; what that change itself costs is settled too.
    auto other = direct_attention(x, window, scene.attention);
    std::this_thread::sleep_for(std::chrono::seconds(2));

    auto before = family_of(pid);
    auto started = Clock::now();
    std::this_thread::sleep_for(kWindow);
    auto after = family_of(pid);
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    bool alive = !ended();
    other.reset();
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

using roost::bench::PrivateDisplay;

// Default settings against reduced motion, taking turns; each iteration runs
// both, each with the scene `make_scene` sets up for it. The iteration time is
// the default run's CPU time over the window.
void measure_against_reduced_motion(benchmark::State& state,
                                    std::function<std::optional<Scene>(std::string&)> make_scene) {
    PrivateDisplay screen;
    if (!screen.x) {
        state.SkipWithError(screen.error.c_str());
        return;
    }
    auto dir = fs::temp_directory_path() / ("roost-bench-idle-" + std::to_string(::getpid()));
    IdleCpu moving, still;
    int runs = 0;
    for (auto _ : state) {
        std::string failure;
        bool first_reduced = runs % 2 == 1;
        std::optional<IdleCpu> a, b;
        if (auto scene = make_scene(failure))
            a = measure_idle(screen.x, screen.server->display(), dir, first_reduced, *scene, failure);
        if (a) {
            if (auto scene = make_scene(failure))
                b = measure_idle(screen.x, screen.server->display(), dir, !first_reduced, *scene, failure);
        }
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
        still.program_pct += reduced.program_pct;
        ++runs;
        state.SetIterationTime(with_motion.total_pct / 100.0 *
                               std::chrono::duration<double>(kWindow).count());
    }
    if (state.error_occurred() || runs == 0)
        return;
    fs::remove_all(dir);
    auto mean = [&](double sum) { return sum / runs; };
    state.counters["default_cpu_pct"] = mean(moving.total_pct);
    state.counters["reduced_motion_cpu_pct"] = mean(still.total_pct);
    state.counters["excess_points"] = mean(moving.total_pct) - mean(still.total_pct);
    state.counters["program_pct"] = mean(moving.program_pct);
    state.counters["reduced_program_pct"] = mean(still.program_pct);
    state.counters["web_process_pct"] = mean(moving.web_pct);
    state.counters["other_processes_pct"] = mean(moving.others_pct);
}

void IdleHomePage(benchmark::State& state) {
    measure_against_reduced_motion(state, [](std::string&) { return Scene{}; });
}
BENCHMARK(IdleHomePage)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

double load_average() {
    double one = -1;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

void IdleHomeAtRest(benchmark::State& state) {
    PrivateDisplay screen;
    if (!screen.x) {
        state.SkipWithError(screen.error.c_str());
        return;
    }
    auto dir = fs::temp_directory_path() / ("roost-bench-home-rest-" + std::to_string(::getpid()));
    struct Case {
        char const* name;
        bool reduced;
        Attention attention;
        bool bare;
        double sum{0};
        double program_sum{0};
    };
    Case cases[] = {
        {"motion_focused_cpu_pct", false, Attention::Focused, false},
        {"reduced_focused_cpu_pct", true, Attention::Focused, false},
        {"motion_pointer_cpu_pct", false, Attention::PointerOnScene, false},
        {"reduced_pointer_cpu_pct", true, Attention::PointerOnScene, false},
        {"motion_unfocused_cpu_pct", false, Attention::Unfocused, false},
        {"motion_minimised_cpu_pct", false, Attention::Minimised, false},
        {"bare_unfocused_cpu_pct", false, Attention::Unfocused, true},
        {"bare_minimised_cpu_pct", false, Attention::Minimised, true},
        {"bare_pointer_cpu_pct", false, Attention::PointerOnScene, true},
    };
    double const load_before = load_average();
    int runs = 0;
    for (auto _ : state) {
        for (auto& c : cases) {
            Scene scene;
            scene.attention = c.attention;
            if (c.bare)
                scene.program = BARE_WINDOW_BINARY;
            std::string failure;
            auto cpu = measure_idle(screen.x, screen.server->display(), dir, c.reduced, scene, failure);
            if (!cpu) {
                state.SkipWithError((std::string(c.name) + ": " + failure).c_str());
                return;
            }
            c.sum += cpu->total_pct;
            c.program_sum += cpu->program_pct;
        }
        ++runs;
        state.SetIterationTime(cases[0].sum / runs / 100.0 * std::chrono::duration<double>(kWindow).count());
    }
    if (runs == 0)
        return;
    fs::remove_all(dir);
    auto mean = [&](int i) { return cases[i].sum / runs; };
    for (auto const& c : cases)
        state.counters[c.name] = c.sum / runs;
    state.counters["reduced_focused_program_pct"] = cases[1].program_sum / runs;
    state.counters["motion_focused_program_pct"] = cases[0].program_sum / runs;
    state.counters["motion_focused_points"] = mean(0) - mean(1);
    state.counters["motion_pointer_points"] = mean(2) - mean(3);
    state.counters["unfocused_over_bare_points"] = mean(4) - mean(6);
    state.counters["minimised_over_bare_points"] = mean(5) - mean(7);
    state.counters["load_1min_start"] = load_before;
    state.counters["load_1min_end"] = load_average();
}
BENCHMARK(IdleHomeAtRest)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// --- Page scripts --------------------------------------------------------------------------------

// What every page script starts with: its waits, the bridge module and the
// shell on the page.
constexpr char const* script_prelude = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, check, ms = 60000) => {
    for (const end = performance.now() + ms; performance.now() < end; await sleep(20)) {
      const value = check();
      if (value) return value;
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  const preload = () => [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  await until('the bridge', () => preload() && window.__ROOST__);
  const bridge = await import(preload().href);
  await until('the shell', () => document.querySelector('.v2-shell'));
)JS";

// Waits, up to 120 s, until `url` answers a body holding `needle`; false,
// with `failure` set, when the page script ended first (its result file
// says why) or the time ran out.
bool wait_for_page(roost::http::Client& client, std::string const& url, std::string const& needle,
                   fs::path const& result_file, std::string const& late, std::string& failure) {
    for (auto deadline = Clock::now() + std::chrono::seconds(120); Clock::now() < deadline;) {
        auto answer = client.send({.method = roost::http::Method::Get, .url = url});
        if (answer && answer->body.find(needle) != std::string::npos)
            return true;
        if (fs::exists(result_file)) {
            std::ifstream in(result_file);
            failure = "the page script ended: " +
                      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    failure = late;
    return false;
}

// --- In a live room ------------------------------------------------------------------------------

// The page script: into a room through the Bastion page's start form, the
// open request when asked, then the page, and the line in the room's chat
// that says the page is there. It never ends, so the program stays.
constexpr char const* room_script = R"JS(
  location.hash = '#/room';
  const field = await until('the start form', () => document.querySelector('input[aria-label="Your callsign"]'));
  field.value = 'Bench';
  const online = () => document.querySelector('.v2-bn-dot.is-online');
  // A start that races the shell's own sign-in check is refused as stale
  // and tried again a little later.
  for (let i = 0; i < 40 && !online(); i += 1) {
    const create = [...document.querySelectorAll('.v2-bn-start button')].find((b) => b.textContent.trim() === 'Create room');
    create.click();
    await until('the answer to the start', () => !create.disabled, 10000);
    if (/^[A-Z0-9]{6}$/.test(document.querySelector('.v2-bn-code')?.textContent ?? '')) break;
    await sleep(250);
  }
  await until('an online room', online);
  if (WITH_REQUEST) {
    await bridge.invokeDesktop('roost_room_apply', { op: { op: 'req.put', req: { id: 'request-bench', kind: 'ammo', at: [0.5, 0.5], by: '', ts: 1, status: 'open' } } });
    await until('the request on the map', () => document.querySelector('.v2-bn-request'));
  }
  location.hash = '#/PAGE';
  await until('the page', () => document.querySelector('.v2-shell')?.dataset.route === 'PAGE');
  await bridge.invokeDesktop('roost_room_apply', { op: { op: 'chat', text: 'bench-ready' } });
  // Held from the window, so the page keeps the script's answer pending.
  await new Promise((resolve) => { window.benchHold = resolve; });
)JS";

std::string replaced(std::string text, std::string const& from, std::string const& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each start gets a fresh room server; the one of the last start is stopped
// when the next is made (and at the end).
struct RoomScenes {
    std::optional<roost::test::DevServiceProcess> service;
    fs::path script_dir =
        fs::temp_directory_path() / ("roost-bench-idle-script-" + std::to_string(::getpid()));

    std::optional<Scene> make(std::string const& page, bool with_request, std::string& failure) {
        service.reset();
        auto started = roost::test::DevServiceProcess::start();
        if (!started) {
            failure = "the stand-in service did not start: " + started.error();
            return std::nullopt;
        }
        service.emplace(std::move(*started));
        fs::create_directories(script_dir);
        auto script =
            script_prelude +
            replaced(replaced(room_script, "WITH_REQUEST", with_request ? "true" : "false"), "PAGE", page);
        std::ofstream(script_dir / "script.js") << script;
        fs::remove(script_dir / "result.txt");
        Scene scene;
        // The map's tiles and the page's first answers take longer than the home page's intro.
        scene.settle = kRoomSettle;
        scene.settings = R"("wsBase": ")" + service->ws_base() + R"(", )";
        scene.env = {"ROOST_E2E_SCRIPT=" + (script_dir / "script.js").string(),
                     "ROOST_E2E_RESULT=" + (script_dir / "result.txt").string()};
        auto frames_url = service->http_base() + "/__control/rooms/frames?atLeast=1&waitMs=1000";
        auto result_file = script_dir / "result.txt";
        scene.ready = [frames_url, result_file](std::string& failure) {
            auto client = roost::http::Client::create({.total_timeout = std::chrono::seconds(5)});
            if (!client) {
                failure = "no HTTP client";
                return false;
            }
            return wait_for_page(
                **client, frames_url, "bench-ready", result_file,
                "the program never reached the page in a live room (a build without developer "
                "tools runs no page script: name one with ROOST_BENCH_PROGRAM)",
                failure);
        };
        return scene;
    }
    ~RoomScenes() {
        service.reset();
        std::error_code ignored;
        fs::remove_all(script_dir, ignored);
    }
};

void IdleInRoom(benchmark::State& state, std::string const& page, bool with_request) {
    RoomScenes scenes;
    measure_against_reduced_motion(
        state, [&](std::string& failure) { return scenes.make(page, with_request, failure); });
}

// Every page of the main window, and Bastion with an open request.
constexpr char const* room_pages[] = {
    "home",        "armory",      "compare",    "ballistics",  "sniper",  "optimizer",   "tier-list",
    "new-loadout", "my-loadouts", "community",  "progression", "market",  "leaderboard", "status",
    "maps",        "room",        "find-squad", "players",     "account", "settings",    "about",
};

// --- Signed in, on the Players page -------------------------------------------------------------

// The page script: signs in through the stand-in's login page (the desktop
// opener below follows it as a browser would), opens the page, or Home with
// the Players dock open, waits for the other listed players in the panel, and
// says so with a request the service logs. It never ends, so the program stays.
constexpr char const* players_script = R"JS(
  // The page checks the session itself as it loads; a sign-in that this
  // overtakes answers stale_auth and is made again.
  for (let i = 0; ; i += 1) {
    const answer = await bridge.invokeDesktop('roost_auth_begin').then((value) => ({ value }), (error) => ({ error }));
    if (answer.value?.signedIn) break;
    if (answer.error?.code !== 'stale_auth' || i === 4) throw new Error(`no sign-in: ${JSON.stringify(answer)}`);
  }
  let root = '.social-page';
  if (WITH_DOCK) {
    location.hash = '#/home';
    await until('home', () => document.querySelector('.v2-shell')?.dataset.route === 'home');
    (await until('the Players button', () => document.querySelector('.v2-players-button:not([disabled])'))).click();
    root = '#tarnock-players-dock';
  } else {
    location.hash = '#/PAGE';
    await until('the page', () => document.querySelector('.v2-shell')?.dataset.route === 'PAGE');
  }
  if (WITH_DOCK || 'PAGE' === 'players')
    await until('the listed players', () => document.querySelectorAll(`${root} [data-social-list="other"] .social-name`).length >= 3);
  await fetch('SERVICE/__bench/ready-MARK', { mode: 'no-cors' }).catch(() => {});
  await new Promise((resolve) => { window.benchHold = resolve; });
)JS";

// One stand-in service for the whole run, with a few other listed players
// and a friends list for the bench's account; each start signs in afresh.
struct SignedInScenes {
    std::optional<roost::test::DevServiceProcess> service;
    std::unique_ptr<roost::http::Client> client;
    fs::path script_dir =
        fs::temp_directory_path() / ("roost-bench-players-script-" + std::to_string(::getpid()));
    int starts = 0;

    static constexpr char const* kSid = "76561190000000431";

    bool control(roost::http::Method method, std::string const& path, std::string body = "") {
        auto url = service->http_base() + path;
        auto request = body.empty() ? roost::http::Request{.method = method, .url = url}
                                    : roost::http::Request::with_json(method, url, std::move(body));
        auto answer = client->send(request);
        return answer && answer->status < 300;
    }

    bool start(std::string& failure) {
        auto started = roost::test::DevServiceProcess::start();
        if (!started) {
            failure = "the stand-in service did not start: " + started.error();
            return false;
        }
        service.emplace(std::move(*started));
        auto made = roost::http::Client::create({.total_timeout = std::chrono::seconds(5)});
        if (!made) {
            failure = "no HTTP client";
            return false;
        }
        client = std::move(*made);
        if (!control(
                roost::http::Method::Post, "/__control/social",
                std::string(R"({"generatePlayers":6,"friends":{"of":")") + kSid +
                    R"(","friends":[{"id":"76561190000000432","name":"Wren","steamState":1,"game":"Tarnock"},)"
                    R"({"id":"76561190000000433","name":"Quill","steamState":0}]}})")) {
            failure = "the stand-in service refused the players";
            return false;
        }
        return true;
    }

    // `page` is a route; `dock` opens Home with the Players dock instead.
    std::optional<Scene> make(std::string const& page, bool dock, std::string& failure) {
        if (!service && !start(failure))
            return std::nullopt;
        // A sign-in that the page's own session check overtakes visits the
        // login page again: the plan is there for each visit.
        control(roost::http::Method::Delete, "/__control/signin");
        for (int i = 0; i < 4; ++i)
            control(roost::http::Method::Post, "/__control/signin",
                    std::string(R"({"sid":")") + kSid + R"(","name":"Bench"})");
        auto mark = std::to_string(++starts);
        fs::create_directories(script_dir);
        auto script =
            script_prelude +
            replaced(replaced(replaced(replaced(players_script, "WITH_DOCK", dock ? "true" : "false"), "PAGE",
                                       page),
                              "SERVICE", service->http_base()),
                     "MARK", mark);
        std::ofstream(script_dir / "script.js") << script;
        fs::remove(script_dir / "result.txt");
        // The desktop's opener, which the program asks to show the login
        // page: it follows the page's redirects as a browser would. It lives
        // beside the start's folders, which measure_idle makes afresh.
        auto bin = script_dir / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open")
            << "#!/bin/sh\n"
               "curl --silent --location --max-time 20 --output /dev/null \"$1\" &\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        Scene scene;
        scene.settle = kRoomSettle;
        scene.settings =
            R"("cid": "BenchPlayers", "name": "Bench", "wsBase": ")" + service->ws_base() + R"(", )";
        char const* path = std::getenv("PATH");
        scene.env = {"ROOST_E2E_SCRIPT=" + (script_dir / "script.js").string(),
                     "ROOST_E2E_RESULT=" + (script_dir / "result.txt").string(),
                     "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin")};
        auto ready_url = service->http_base() + "/__control/requests?path=/__bench/ready-" + mark;
        auto result_file = script_dir / "result.txt";
        scene.ready = [this, ready_url, result_file](std::string& failure) {
            return wait_for_page(
                *client, ready_url, "/__bench/ready-", result_file,
                "the program never showed the signed-in page (a build without developer tools "
                "runs no page script: name one with ROOST_BENCH_PROGRAM)",
                failure);
        };
        return scene;
    }

    ~SignedInScenes() {
        service.reset();
        std::error_code ignored;
        fs::remove_all(script_dir, ignored);
    }
};

// Signed in, with other players listed, each a fresh start in turn: the
// Players page against the same page with reduced motion, and Home with the
// Players dock open against Home with the dock closed. Home's own scene moves
// unless motion is reduced, so the Players page and the dock are set against
// Home with reduced motion: what the panel costs while nothing changes. The
// goal is at most 2 points of one core for each difference; Home with its
// motion is reported beside them.
void IdlePlayersSignedIn(benchmark::State& state) {
    PrivateDisplay screen;
    if (!screen.x) {
        state.SkipWithError(screen.error.c_str());
        return;
    }
    auto dir = fs::temp_directory_path() / ("roost-bench-players-" + std::to_string(::getpid()));
    SignedInScenes scenes;
    struct Case {
        char const* name;
        char const* page;
        bool dock;
        bool reduced;
        double sum{0};
    };
    Case cases[] = {{"players_cpu_pct", "players", false, false},
                    {"players_reduced_motion_cpu_pct", "players", false, true},
                    {"home_reduced_motion_cpu_pct", "home", false, true},
                    {"dock_open_reduced_motion_cpu_pct", "home", true, true},
                    {"home_cpu_pct", "home", false, false}};
    int runs = 0;
    for (auto _ : state) {
        double players = 0;
        for (auto& c : cases) {
            std::string failure;
            std::optional<IdleCpu> cpu;
            if (auto scene = scenes.make(c.page, c.dock, failure))
                cpu = measure_idle(screen.x, screen.server->display(), dir, c.reduced, *scene, failure);
            if (!cpu) {
                state.SkipWithError((std::string(c.name) + ": " + failure).c_str());
                return;
            }
            c.sum += cpu->total_pct;
            if (&c == &cases[0])
                players = cpu->total_pct;
        }
        ++runs;
        state.SetIterationTime(players / 100.0 * std::chrono::duration<double>(kWindow).count());
    }
    if (runs == 0)
        return;
    fs::remove_all(dir);
    for (auto const& c : cases)
        state.counters[c.name] = c.sum / runs;
    auto mean = [&](int i) { return cases[i].sum / runs; };
    state.counters["players_over_reduced_points"] = mean(0) - mean(1);
    state.counters["players_over_home_points"] = mean(0) - mean(2);
    state.counters["dock_over_home_points"] = mean(3) - mean(2);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("IdlePlayersSignedIn", IdlePlayersSignedIn)
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
    for (char const* page : room_pages)
        benchmark::RegisterBenchmark((std::string("IdleInRoom/") + page).c_str(),
                                     [page](benchmark::State& state) { IdleInRoom(state, page, false); })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("IdleInRoom/room+request",
                                 [](benchmark::State& state) { IdleInRoom(state, "room", true); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
