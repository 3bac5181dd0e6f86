// The front end's cost to the program: how long a start takes until the home
// page is on the screen, and how big the asset store is.
//
// StartToHomePainted starts the real program on a private X server (a fresh
// data folder each time, reduced motion on so that the settled page is a
// still picture) and reads the main window's pixels from the X server every
// few milliseconds. Each picture is kept as a coarse signature (the mean
// colour of 16 × 16 pixel cells). Once the picture has stopped changing, the
// home page is drawn; the run's figure is the time from the process start to
// the first picture that already matched that settled page. Beside it: when
// the window was mapped and when it first showed anything but one colour.
//
// AssetStoreInflate inflates every stored file and reports the store's sizes.

#include "../support/program_launch.hpp"
#include "config/assets.hpp"
#include "platform/support/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// --- The program -------------------------------------------------------------------------------

using roost::bench::start_program;
using roost::bench::stop_program;

// --- Pictures ----------------------------------------------------------------------------------

Window find_window(Display* x, Window root, char const* name) {
    Window parent_return, root_return;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(x, root, &root_return, &parent_return, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        // GTK's small group leader window bears the name too; the main
        // window is the large one that is mapped.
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

struct Signature {
    std::vector<unsigned char> cells; // mean R, G, B per 16 × 16 cell
    bool uniform{true};
};

constexpr int kCell = 16;

std::optional<Signature> picture_of(Display* x, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    XImage* image = XGetImage(x, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    Signature signature;
    unsigned long first = XGetPixel(image, 0, 0);
    for (int cy = 0; cy + kCell <= image->height; cy += kCell) {
        for (int cx = 0; cx + kCell <= image->width; cx += kCell) {
            unsigned long sum[3] = {0, 0, 0};
            for (int y = cy; y < cy + kCell; y += 2) {
                for (int x2 = cx; x2 < cx + kCell; x2 += 2) {
                    unsigned long pixel = XGetPixel(image, x2, y);
                    signature.uniform = signature.uniform && pixel == first;
                    sum[0] += (pixel >> 16) & 0xff;
                    sum[1] += (pixel >> 8) & 0xff;
                    sum[2] += pixel & 0xff;
                }
            }
            constexpr unsigned long samples = (kCell / 2) * (kCell / 2);
            for (auto s : sum)
                signature.cells.push_back(static_cast<unsigned char>(s / samples));
        }
    }
    XDestroyImage(image);
    return signature;
}

// The same page: nearly every cell within a few levels of the other's.
bool same_page(Signature const& a, Signature const& b) {
    if (a.cells.size() != b.cells.size() || a.cells.empty())
        return false;
    std::size_t close = 0;
    for (std::size_t i = 0; i < a.cells.size(); i += 3) {
        bool near = true;
        for (std::size_t c = 0; c < 3; ++c)
            near = near && std::abs(int(a.cells[i + c]) - int(b.cells[i + c])) <= 6;
        close += near;
    }
    return double(close) / double(a.cells.size() / 3) >= 0.995;
}

struct StartTimes {
    double mapped_ms{0};
    double first_content_ms{0};
    double home_ms{0};
};

std::optional<StartTimes> measure_start(Display* x, std::string const& display, fs::path const& dir,
                                        std::string& failure) {
    fs::remove_all(dir);
    for (auto sub : {"data", "config", "cache", "share", "run"})
        fs::create_directories(dir / sub);
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    // Reduced motion, so the settled home page is a still picture.
    std::ofstream(dir / "data" / "settings.json")
        << R"({"reducedMotion": true, "nativeSettingsImported": true})";

    auto start = Clock::now();
    pid_t pid = start_program(ROOST_APP_BINARY, dir, display);
    if (pid < 0) {
        failure = "cannot start " ROOST_APP_BINARY;
        return std::nullopt;
    }
    auto ms_since = [&](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - start).count();
    };

    struct Frame {
        Clock::time_point at;
        Signature signature;
    };
    std::vector<Frame> frames;
    Window window = 0;
    std::optional<Clock::time_point> mapped, first_content, last_change;
    std::optional<Signature> anchor;
    auto deadline = start + std::chrono::seconds(30);
    bool settled = false;
    while (Clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            failure = "the program ended during its start";
            return std::nullopt;
        }
        if (!window)
            window = find_window(x, DefaultRootWindow(x), "TARNOCK ROOST");
        if (window) {
            auto now = Clock::now();
            if (auto signature = picture_of(x, window)) {
                if (!mapped)
                    mapped = now;
                if (!signature->uniform && !first_content)
                    first_content = now;
                // Compared with the picture that began the still spell, so a
                // slow fade counts as change too.
                if (!anchor || !same_page(*anchor, *signature)) {
                    anchor = *signature;
                    last_change = now;
                }
                frames.push_back({now, std::move(*signature)});
                // Still for 2 s after showing content: the page has settled.
                if (first_content && now - *last_change > std::chrono::seconds(2)) {
                    settled = true;
                    break;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    stop_program(pid);
    if (!settled) {
        failure = frames.empty() ? "the main window never appeared" : "the window never settled";
        return std::nullopt;
    }
    auto const& final_page = frames.back().signature;
    StartTimes times{ms_since(*mapped), ms_since(*first_content), 0};
    for (auto const& frame : frames) {
        if (same_page(frame.signature, final_page)) {
            times.home_ms = ms_since(frame.at);
            break;
        }
    }
    return times;
}

void StartToHomePainted(benchmark::State& state) {
    auto server = roost::test::Xvfb::start("1600x1000x24");
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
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
    auto dir = fs::temp_directory_path() / ("roost-bench-frontend-" + std::to_string(::getpid()));
    double mapped = 0, content = 0;
    for (auto _ : state) {
        std::string failure;
        auto times = measure_start(x, server->display(), dir, failure);
        if (!times) {
            state.SkipWithError(failure.c_str());
            break;
        }
        state.SetIterationTime(times->home_ms / 1000.0);
        mapped += times->mapped_ms;
        content += times->first_content_ms;
    }
    XCloseDisplay(x);
    if (!state.error_occurred())
        fs::remove_all(dir);
    auto runs = double(state.iterations());
    if (runs > 0) {
        state.counters["window_mapped_ms"] = mapped / runs;
        state.counters["first_content_ms"] = content / runs;
    }
}
BENCHMARK(StartToHomePainted)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void AssetStoreInflate(benchmark::State& state) {
    roost::AssetStore store(roost::embedded_asset_table());
    std::size_t compressed = 0, raw = 0, scripts = 0, scripts_raw = 0;
    for (auto const& entry : store.entries()) {
        compressed += entry.compressed.size();
        auto bytes = store.get(entry.path);
        raw += bytes ? bytes->size() : 0;
        if (entry.path.ends_with(".js")) {
            ++scripts;
            scripts_raw += bytes ? bytes->size() : 0;
        }
    }
    for (auto _ : state) {
        std::size_t total = 0;
        for (auto const& entry : store.entries()) {
            auto bytes = store.get(entry.path);
            total += bytes ? bytes->size() : 0;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(raw));
    state.counters["files"] = double(store.entries().size());
    state.counters["compressed_bytes"] = double(compressed);
    state.counters["raw_bytes"] = double(raw);
    state.counters["scripts"] = double(scripts);
    state.counters["script_raw_bytes"] = double(scripts_raw);
}
BENCHMARK(AssetStoreInflate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
