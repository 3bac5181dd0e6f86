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
// StartToFirstPaint starts the program and a bare window (one GTK window
// with one WebKit view showing a static page, bench_bare_window) in turn, and
// reports both times to the first picture that is not one colour, and their
// ratio.
//
// IdleMemory starts each of the two, waits until 12 s after its start and
// reads /proc: the private memory (USS) of the process itself and the
// proportional memory (PSS) of it and its web processes together, and the
// program's figures over the bare window's. With default settings the bare
// window's page holds one three.js WebGL scene as the home page does
// (bench_bare_window's BARE_WINDOW_SCENE); with reduced motion, when the
// home page draws no WebGL, it is the plain static page. A library page counts as shared
// only among the processes of the same program (see TreeMemory), so other
// programs on the machine do not move the figures; the kernel's own ratios
// stand beside them.
//
// AssetStoreInflate inflates every stored file and reports the store's sizes.

#include "../support/private_display.hpp"
#include "../support/program_launch.hpp"
#include "config/assets.hpp"
#include "platform/support/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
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

// A fresh private home for one start; `reduced_motion` writes settings that
// make the settled home page a still picture.
void prepare_home(fs::path const& dir, bool reduced_motion) {
    fs::remove_all(dir);
    for (auto sub : {"data", "config", "cache", "share", "run"})
        fs::create_directories(dir / sub);
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(dir / "data" / "settings.json")
        << (reduced_motion ? R"({"reducedMotion": true, "nativeSettingsImported": true})"
                           : R"({"nativeSettingsImported": true})");
}

std::optional<StartTimes> measure_start(Display* x, std::string const& display, fs::path const& dir,
                                        std::string& failure, std::string const& program = ROOST_APP_BINARY) {
    prepare_home(dir, true);

    auto start = Clock::now();
    pid_t pid = start_program(program, dir, display);
    if (pid < 0) {
        failure = "cannot start " + program;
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
    // A window gone between two requests (GTK's short-lived ones) must not
    // end the run.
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

// --- Against the bare window --------------------------------------------------------------------

using roost::bench::PrivateDisplay;

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void StartToFirstPaint(benchmark::State& state) {
    PrivateDisplay display;
    if (!display.x) {
        state.SkipWithError(display.error.c_str());
        return;
    }
    auto dir = fs::temp_directory_path() / ("roost-bench-first-paint-" + std::to_string(::getpid()));
    std::vector<double> app, bare, home, app_mapped, bare_mapped;
    for (auto _ : state) {
        std::string failure;
        // The two take turns, so a load on the machine meets both alike.
        auto baseline = measure_start(display.x, display.server->display(), dir, failure, BARE_WINDOW_BINARY);
        auto times =
            baseline ? measure_start(display.x, display.server->display(), dir, failure) : std::nullopt;
        if (!times) {
            state.SkipWithError(failure.c_str());
            break;
        }
        state.SetIterationTime(times->first_content_ms / 1000.0);
        app.push_back(times->first_content_ms);
        home.push_back(times->home_ms);
        bare.push_back(baseline->first_content_ms);
        app_mapped.push_back(times->mapped_ms);
        bare_mapped.push_back(baseline->mapped_ms);
    }
    if (!state.error_occurred())
        fs::remove_all(dir);
    if (!app.empty()) {
        state.counters["app_first_content_ms"] = median(app);
        state.counters["app_home_ms"] = median(home);
        state.counters["bare_first_content_ms"] = median(bare);
        // Where the difference lies: before the window exists, or in the page.
        state.counters["app_mapped_ms"] = median(app_mapped);
        state.counters["bare_mapped_ms"] = median(bare_mapped);
        state.counters["ratio_to_bare"] = median(app) / median(bare);
    }
}
BENCHMARK(StartToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// What a process tree would use on a machine of its own. The kernel's PSS
// and USS count a page of a shared library as shared with every process on
// the machine that maps it, so both sides' figures rise and fall with the
// other WebKit programs that happen to run (tests, other benches) and with the
// order of the two runs. Here a page of a mapped file counts as shared only
// with the processes of the same tree (through the page frames of
// /proc/<pid>/pagemap); memory that is not a file's (heap, stacks, shared
// memory with the X server) keeps the kernel's own figures.
struct ProcessPages {
    long uss_kib{0};                        // private anonymous and shared-memory pages, from smaps
    long anon_pss_kib{0};                   // the same pages' PSS
    std::vector<std::uint64_t> file_frames; // page frames of mapped files, one per mapped page
    bool frames_known{true};
};

bool is_file_mapping(std::string_view name) {
    return name.starts_with('/') && !name.starts_with("/SYSV") && !name.starts_with("/memfd:") &&
           !name.starts_with("/dev/");
}

ProcessPages pages_of(pid_t pid) {
    ProcessPages pages;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    int pagemap = ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    long const page = ::sysconf(_SC_PAGESIZE);
    std::string line;
    std::uintptr_t begin = 0, end = 0;
    bool file = false;
    std::vector<std::uint64_t> entries;
    auto field = [&](char const* name) {
        return line.starts_with(name) ? std::strtol(line.c_str() + std::strlen(name), nullptr, 10) : 0;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') < line.find(' ')) {
            // "begin-end perms offset dev inode   name"
            begin = std::strtoull(line.c_str(), nullptr, 16);
            end = std::strtoull(line.c_str() + line.find('-') + 1, nullptr, 16);
            std::size_t name_at = 0;
            for (int spaces = 0; name_at < line.size() && spaces < 5; ++name_at)
                if (line[name_at] == ' ' && (name_at + 1 >= line.size() || line[name_at + 1] != ' '))
                    ++spaces;
            file = is_file_mapping(std::string_view(line).substr(std::min(name_at, line.size())));
            continue;
        }
        if (!file) {
            pages.anon_pss_kib += field("Pss:");
            pages.uss_kib += field("Private_Clean:") + field("Private_Dirty:");
            continue;
        }
        // A file mapping with resident pages: where they are.
        if (field("Rss:") <= 0)
            continue;
        auto count = std::size_t((end - begin) / std::uintptr_t(page));
        entries.resize(count);
        auto want = ssize_t(count * sizeof(std::uint64_t));
        if (pagemap < 0 || ::pread(pagemap, entries.data(), std::size_t(want),
                                   off_t(begin / std::uintptr_t(page) * sizeof(std::uint64_t))) != want) {
            pages.frames_known = false;
            continue;
        }
        for (auto entry : entries) {
            constexpr std::uint64_t present = 1ull << 63, frame_bits = (1ull << 55) - 1;
            if (!(entry & present))
                continue;
            // Without the right to see frames the kernel reports frame 0.
            if ((entry & frame_bits) == 0)
                pages.frames_known = false;
            else
                pages.file_frames.push_back(entry & frame_bits);
        }
    }
    if (pagemap >= 0)
        ::close(pagemap);
    return pages;
}

// Of a process tree: the root's USS and the tree's PSS, as above.
struct TreeMemory {
    long own_uss_kib{0};
    long all_pss_kib{0};
    bool frames_known{true};
};

TreeMemory tree_memory(std::vector<ProcessPages> const& tree) {
    long const page_kib = ::sysconf(_SC_PAGESIZE) / 1024;
    TreeMemory memory;
    std::vector<std::uint64_t> others, all;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        memory.all_pss_kib += tree[i].anon_pss_kib;
        memory.frames_known = memory.frames_known && tree[i].frames_known;
        all.insert(all.end(), tree[i].file_frames.begin(), tree[i].file_frames.end());
        if (i > 0)
            others.insert(others.end(), tree[i].file_frames.begin(), tree[i].file_frames.end());
    }
    // Each page frame of a file once, whoever of the tree maps it.
    std::sort(all.begin(), all.end());
    memory.all_pss_kib += long(std::unique(all.begin(), all.end()) - all.begin()) * page_kib;
    // The root's file pages that no other process of the tree maps, and that
    // it maps only once.
    std::sort(others.begin(), others.end());
    std::vector<std::uint64_t> own = tree.front().file_frames;
    std::sort(own.begin(), own.end());
    std::size_t private_pages = 0;
    for (std::size_t i = 0; i < own.size(); ++i) {
        bool twice = (i > 0 && own[i - 1] == own[i]) || (i + 1 < own.size() && own[i + 1] == own[i]);
        private_pages += !twice && !std::binary_search(others.begin(), others.end(), own[i]);
    }
    memory.own_uss_kib = tree.front().uss_kib + long(private_pages) * page_kib;
    return memory;
}

// The kernel's own figures from smaps_rollup, for comparison: PSS, and USS
// (the process's private pages).
struct ProcessMemory {
    long pss_kib{0};
    long uss_kib{0};
};

ProcessMemory memory_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    ProcessMemory memory;
    std::string line;
    while (std::getline(in, line)) {
        auto field = [&](char const* name) {
            return line.starts_with(name) ? std::strtol(line.c_str() + std::strlen(name), nullptr, 10) : 0;
        };
        memory.pss_kib += field("Pss:");
        memory.uss_kib += field("Private_Clean:") + field("Private_Dirty:");
    }
    return memory;
}

pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 > text.size())
        return 0;
    // ") S <ppid> …"
    return pid_t(std::strtol(text.c_str() + close + 4, nullptr, 10));
}

// The process and everything below it (the web and network processes).
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> all;
    for (auto const& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t pid = pid_t(std::stol(name));
        all.emplace_back(pid, parent_of(pid));
    }
    std::vector<pid_t> tree = {root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (auto const& [pid, parent] : all)
            if (parent == tree[i])
                tree.push_back(pid);
    return tree;
}

struct IdleFigures {
    TreeMemory tree;       // sharing counted within the tree only
    ProcessMemory machine; // the kernel's figures: the root's USS, the tree's PSS
    std::size_t processes{0};
};

std::optional<IdleFigures> measure_idle(std::string const& display, fs::path const& dir,
                                        std::string const& program, bool reduced_motion, std::string& failure,
                                        std::vector<std::string> const& env = {}) {
    prepare_home(dir, reduced_motion);
    auto start = Clock::now();
    pid_t pid = start_program(program, dir, display, env);
    if (pid < 0) {
        failure = "cannot start " + program;
        return std::nullopt;
    }
    while (Clock::now() - start < std::chrono::seconds(12)) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            failure = program + " ended during its start";
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    IdleFigures figures;
    figures.machine.uss_kib = memory_of(pid).uss_kib;
    std::vector<ProcessPages> pages;
    for (pid_t member : process_tree(pid)) {
        figures.machine.pss_kib += memory_of(member).pss_kib;
        pages.push_back(pages_of(member));
        ++figures.processes;
    }
    figures.tree = tree_memory(pages);
    stop_program(pid);
    return figures;
}

// Arg 0: default settings; 1: reduced motion.
void IdleMemory(benchmark::State& state) {
    PrivateDisplay display;
    if (!display.x) {
        state.SkipWithError(display.error.c_str());
        return;
    }
    bool const reduced_motion = state.range(0) == 1;
    auto dir = fs::temp_directory_path() / ("roost-bench-idle-memory-" + std::to_string(::getpid()));
    std::vector<double> app_uss, app_pss, bare_uss, bare_pss, processes;
    std::vector<double> machine_app_uss, machine_app_pss, machine_bare_uss, machine_bare_pss;
    bool frames_known = true;
    auto mib = [](long kib) { return double(kib) / 1024.0; };
    for (auto _ : state) {
        std::string failure;
        // With motion the home page holds its WebGL scene, and so does the
        // bare window; with reduced motion neither does.
        auto bare = measure_idle(display.server->display(), dir, BARE_WINDOW_BINARY, reduced_motion, failure,
                                 reduced_motion ? std::vector<std::string>{}
                                                : std::vector<std::string>{"BARE_WINDOW_SCENE=1"});
        auto app =
            bare ? measure_idle(display.server->display(), dir, ROOST_APP_BINARY, reduced_motion, failure)
                 : std::nullopt;
        if (!app) {
            state.SkipWithError(failure.c_str());
            break;
        }
        state.SetIterationTime(12.0);
        frames_known = frames_known && app->tree.frames_known && bare->tree.frames_known;
        app_uss.push_back(mib(app->tree.own_uss_kib));
        app_pss.push_back(mib(app->tree.all_pss_kib));
        bare_uss.push_back(mib(bare->tree.own_uss_kib));
        bare_pss.push_back(mib(bare->tree.all_pss_kib));
        machine_app_uss.push_back(mib(app->machine.uss_kib));
        machine_app_pss.push_back(mib(app->machine.pss_kib));
        machine_bare_uss.push_back(mib(bare->machine.uss_kib));
        machine_bare_pss.push_back(mib(bare->machine.pss_kib));
        processes.push_back(double(app->processes));
    }
    if (!state.error_occurred())
        fs::remove_all(dir);
    if (!app_uss.empty()) {
        // Without the right to read page frames, the kernel's figures are all
        // there is.
        if (!frames_known) {
            app_uss = machine_app_uss;
            app_pss = machine_app_pss;
            bare_uss = machine_bare_uss;
            bare_pss = machine_bare_pss;
        }
        state.counters["frames_known"] = frames_known ? 1 : 0;
        state.counters["bare_has_scene"] = reduced_motion ? 0 : 1;
        state.counters["app_uss_MiB"] = median(app_uss);
        state.counters["bare_uss_MiB"] = median(bare_uss);
        state.counters["uss_ratio"] = median(app_uss) / median(bare_uss);
        state.counters["app_all_pss_MiB"] = median(app_pss);
        state.counters["bare_all_pss_MiB"] = median(bare_pss);
        state.counters["pss_ratio"] = median(app_pss) / median(bare_pss);
        state.counters["app_processes"] = median(processes);
        // The kernel's figures, shared with whatever else runs on the machine.
        state.counters["machine_uss_ratio"] = median(machine_app_uss) / median(machine_bare_uss);
        state.counters["machine_pss_ratio"] = median(machine_app_pss) / median(machine_bare_pss);
    }
}
BENCHMARK(IdleMemory)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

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
