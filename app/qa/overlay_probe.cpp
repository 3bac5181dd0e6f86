/*
 * Drives the overlay through a fixed sequence of operations on a separate thread and logs its
 * state after each. Probe holds the sequence and reaches the program through an OverlayProbeHost,
 * which also supplies the clock for its waits; AppProbeHost is the host that forwards to the
 * Shell. ProbeStop is shared between threads: it serves as that clock and holds the stop flag, so
 * a request also wakes a sleeping probe. When the program is ending, false travels up from the
 * waits to run(), which returns without calling exit_app. OverlayProbeRun owns the thread and is
 * kept in the Shell's states, where probe_thread_stop finds it.
 */
#include "app/qa/overlay_probe.hpp"

#include "app/maps/tile_cache.hpp"
#include "app/maps/tiles_scheme.hpp"
#include "app/qa/qa_mode.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"

#include <array>
#include <condition_variable>
#include <fmt/format.h>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace roost {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstWait = 3s;
constexpr auto kStepWait = 250ms;
constexpr auto kShortestRun = 10s;

constexpr std::array<std::string_view, 3> kTilePaths = {
    "/bakurani/0/0/0.jpg",
    "/bakurani/6/32/32.jpg",
    "/maps/bakurani-thumb.jpg",
};
constexpr std::string_view kTraversalPath = "/../../settings.json";

// The shortest decimal form: "1", "0.75", "0.5".
std::string number_text(double value) {
    return fmt::format("{}", value);
}

std::string_view truth(bool value) {
    return value ? "true" : "false";
}

class Probe {
public:
    // The start time is taken here, so the first wait in run() counts towards kShortestRun.
    explicit Probe(OverlayProbeHost& host) : m_host(host), m_t0(host.clock().now()) {}

    void run() {
        if (!pause(kFirstWait))
            return;
        m_host.log("PROBE start");
        // A state that cannot be read logs FAIL just like a visible overlay, and the run goes on
        // either way.
        auto initial = m_host.read_state();
        m_host.log(initial && !initial->visible ? "PROBE assert=native-hidden/ok"
                                                : "PROBE assert=native-hidden/FAIL");

        // The wanted visibility assumes a hidden start: the first toggle shows the overlay, and
        // the steps after it must leave it shown. If it starts visible, that toggle hides it and
        // the later visibility asserts fail too.
        std::vector<Planned> plan = {
            {"toggle-overlay-1", [this] { return toggle(); }, true},
            {"click-through-on", [this] { return click_through(true); }, true},
            {"click-through-off", [this] { return click_through(false); }, true},
        };
        for (int n = 1; n <= 3; ++n)
            plan.push_back({fmt::format("opacity-cycle-{}", n), [this] { return opacity(); }, true});
        plan.push_back({"collapse", [this] { return collapsed(true, "collapsed"); }, true});
        plan.push_back({"expand", [this] { return collapsed(false, "expanded"); }, true});
        // Changes nothing; it gives the overlay one more wait and then reads it back, so the log
        // shows the state the earlier steps left behind.
        plan.push_back({"rest-state", [] { return Detail("at rest"); }, true});
        if (!steps(plan))
            return;

        if (qa_switch_on("BASTION_PROBE_TILES") && !tiles())
            return;
        // Holding returns before the last two toggles and before exit_app, so the overlay keeps
        // the state the plan left and the program runs on after this thread has finished.
        if (qa_switch_on("BASTION_PROBE_HOLD")) {
            if (!m_host.stop_requested())
                m_host.log("PROBE hold-ready | " + probe_state_line(m_host.read_state()));
            return;
        }
        // This pair hides the overlay and shows it again, hence false and then true. It relies on
        // the overlay being visible at this point.
        if (!steps({{"toggle-overlay-2", [this] { return toggle(); }, false},
                    {"toggle-overlay-3", [this] { return toggle(); }, true}}))
            return;

        auto& clock = m_host.clock();
        // Pads a quick run to ten seconds. With no tiles and no failed step, the waits come to 3 s
        // plus eleven times 250 ms, or 5.75 s, so about 4.25 s are left to sleep. A run that has
        // already taken ten seconds skips the pause.
        if (auto spent = clock.now() - m_t0;
            spent < kShortestRun &&
            !pause(std::chrono::duration_cast<std::chrono::milliseconds>(kShortestRun - spent)))
            return;
        auto seconds = std::chrono::duration<double>(clock.now() - m_t0).count();
        m_host.log(fmt::format("PROBE done after {:.1f}s", seconds));
        m_host.exit_app(0);
    }

private:
    using Detail = std::expected<std::string, std::string>;
    // One operation of the run, the line's name for it and the visibility it should leave.
    struct Planned {
        std::string name;
        std::function<Detail()> operation;
        bool want = true;
    };

    Detail toggle() {
        auto visible = m_host.toggle_visibility();
        if (!visible)
            return std::unexpected(visible.error());
        return fmt::format("visible={}", truth(*visible));
    }
    Detail click_through(bool on) {
        auto applied = m_host.apply_click_through(on);
        if (!applied)
            return std::unexpected(applied.error());
        return fmt::format("on={}", truth(*applied));
    }
    Detail opacity() {
        auto value = m_host.cycle_opacity();
        if (!value)
            return std::unexpected(value.error());
        return "opacity=" + number_text(*value);
    }
    // The host gives back no value here, so the caller supplies the text to log on success.
    Detail collapsed(bool on, std::string_view detail) {
        auto done = m_host.apply_collapsed(on);
        if (!done)
            return std::unexpected(done.error());
        return std::string(detail);
    }

    // Sleeps; false when the program is ending, and the run goes no further.
    bool pause(std::chrono::milliseconds duration) {
        // The flag is read after the sleep, so a request that arrives during the wait is noticed
        // as soon as the wait ends.
        m_host.clock().sleep(duration);
        return !m_host.stop_requested();
    }

    // The steps in order; false when the program ended on the way.
    bool steps(std::vector<Planned> const& plan) {
        for (auto const& planned : plan)
            if (!step(planned))
                return false;
        return true;
    }

    // Runs the operation; its detail or its error decides the rest. False
    // when the program is ending.
    bool step(Planned const& planned) {
        if (m_host.stop_requested())
            return false;
        auto const& [name, operation, want] = planned;
        Detail detail = operation();
        // A failed operation is logged and still returns true, because false is kept for the
        // program ending. It skips the wait and the visibility assert, and the next step follows
        // at once.
        if (!detail) {
            m_host.log(fmt::format("PROBE step={} FAIL {}", name, detail.error()));
            return true;
        }
        // A stop during this wait drops the result lines of an operation that has already run.
        if (!pause(kStepWait))
            return false;
        m_host.log(
            fmt::format("PROBE step={} ok {} | {}", name, *detail, probe_state_line(m_host.read_state())));
        // This is a second read, separate from the one logged above, so the two can differ if the
        // overlay changes in between. A failed read counts as not visible.
        auto after = m_host.read_state();
        bool got = after && after->visible;
        if (got == want)
            m_host.log(fmt::format("PROBE assert={}/visible ok (={})", name, truth(want)));
        else
            m_host.log(
                fmt::format("PROBE assert={}/visible FAIL want={} got={}", name, truth(want), truth(got)));
        return true;
    }

    // False when the program is ending.
    bool tiles() {
        for (auto path : kTilePaths) {
            // A path that does not parse gives an empty key. It is still requested, but on_disk is
            // then reported as false without asking the host.
            auto key = tiles_parse_path(path).value_or(std::string());
            // Each path is asked for twice in a row, so the second pass can be compared with the
            // first in time, status and size. Three paths give six lines when nothing stops the
            // run.
            for (int pass = 1; pass <= 2; ++pass) {
                if (m_host.stop_requested())
                    return false;
                auto started = m_host.clock().now();
                auto answer = m_host.tile_request(path);
                auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(m_host.clock().now() - started);
                // Checked after the request and outside the measured time, so it shows what the
                // cache holds once the answer is back.
                bool on_disk = !key.empty() && m_host.tile_on_disk(key);
                m_host.log(
                    fmt::format("PROBE tile pass={} path={} key={} status={} bytes={} ms={} on_disk={}", pass,
                                path, key, answer.status, answer.bytes, ms.count(), truth(on_disk)));
            }
        }
        if (m_host.stop_requested())
            return false;
        // The words of this line are fixed; the status is the part that tells how the path was
        // answered.
        m_host.log(fmt::format("PROBE tile traversal-rejected status={}",
                               m_host.tile_request(kTraversalPath).status));
        return true;
    }

    OverlayProbeHost& m_host;
    MonotonicTime m_t0;
};

// The end of the program as the probe thread sees it: a flag, and sleeps
// that it cuts short.
class ProbeStop final : public QaClock {
public:
    MonotonicTime now() override { return qa_system_clock().now(); }
    void sleep(std::chrono::milliseconds duration) override {
        std::unique_lock held(m_mutex);
        // The predicate makes the wait ignore spurious wake-ups and return at once if the stop was
        // requested before the sleep began.
        m_woken.wait_for(held, duration, [this] { return m_stopped; });
    }
    std::chrono::milliseconds cap(std::chrono::milliseconds limit) const override {
        return qa_system_clock().cap(limit);
    }

    void request() {
        {
            // Setting the flag under the mutex keeps a sleeper from missing it between testing the
            // predicate and starting to wait. Nothing sets it back, so later sleeps return
            // immediately too.
            std::lock_guard held(m_mutex);
            m_stopped = true;
        }
        m_woken.notify_all();
    }
    [[nodiscard]] bool requested() {
        std::lock_guard held(m_mutex);
        return m_stopped;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_stopped = false;
};

// The running program's overlay and tile scheme.
class AppProbeHost final : public OverlayProbeHost {
public:
    AppProbeHost(Shell& app, ProbeStop& stop) : m_app(app), m_stop(stop) {}

    QaClock& clock() override { return m_stop; }
    bool stop_requested() override { return m_stop.requested(); }
    void log(std::string_view line) override { append_app_log(line); }
    std::expected<OverlayStateView, std::string> read_state() override { return overlay_read_state(m_app); }
    std::expected<bool, std::string> toggle_visibility() override {
        return overlay_toggle_visibility_apply(m_app);
    }
    std::expected<bool, std::string> apply_click_through(bool on) override {
        return overlay_apply_click_through_value(m_app, on);
    }
    std::expected<double, std::string> cycle_opacity() override { return overlay_cycle_opacity_apply(m_app); }
    // Reports success on every call, so with this host the collapse and expand steps are judged by
    // the state read back afterwards.
    std::expected<void, std::string> apply_collapsed(bool collapsed) override {
        overlay_apply_collapsed(m_app, collapsed);
        return {};
    }
    TileAnswer tile_request(std::string_view path) override {
        auto response = tiles_handle_request(m_app, path);
        return {response.status, response.body.size()};
    }
    bool tile_on_disk(std::string_view key) override {
        std::error_code ignored;
        // The overload taking an error code does not throw for file system errors; it returns
        // false, so a file that cannot be examined counts as absent.
        return std::filesystem::exists(tiles_cache_file(resolve_data_dir() / "tiles", key), ignored);
    }
    void exit_app(int code) override { m_app.exit(code); }

private:
    Shell& m_app;
    ProbeStop& m_stop;
};

// The probe thread of this launch, kept so that the end of the program can
// stop it and wait for it.
class OverlayProbeRun {
public:
    // The thread starts inside this initialiser and captures `this`, so the object must stay at
    // one address until the thread is joined. The host lives on the thread's own stack, and `app`
    // is held by reference and must outlive the run.
    explicit OverlayProbeRun(Shell& app)
        : m_thread([this, &app] {
              AppProbeHost host(app, m_stop);
              probe_run(host);
          }) {}
    OverlayProbeRun(OverlayProbeRun const&) = delete;
    OverlayProbeRun& operator=(OverlayProbeRun const&) = delete;
    ~OverlayProbeRun() { stop(); }

    // Requests the stop before joining; otherwise the join could last for the rest of the run. A
    // second call finds the thread no longer joinable, so the destructor may follow an explicit
    // stop. It must not be called on the probe thread, which cannot join itself.
    void stop() {
        m_stop.request();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Before the thread, which uses it from its first moment.
    ProbeStop m_stop;
    std::thread m_thread;
};

} // namespace

std::string probe_state_line(std::expected<OverlayStateView, std::string> const& state) {
    if (!state)
        return "native overlay unavailable: " + state.error();
    auto const& s = *state;
    return fmt::format(
        "renderer=native-layered visible={} collapsed={} size={}x{} pos={},{} click_through={} opacity={}",
        truth(s.visible), truth(s.collapsed), s.w, s.h, s.x, s.y, truth(s.click_through),
        number_text(s.opacity));
}

void probe_run(OverlayProbeHost& host) {
    Probe(host).run();
}

void probe_thread_spawn(Shell& app) {
    if (!qa_switch_on("BASTION_PROBE"))
        return;
    // The thread is already running when the Shell receives the object.
    app.manage(std::make_shared<OverlayProbeRun>(app));
}

void probe_thread_stop(Shell& app) {
    // Finds nothing when the probe was not switched on. The run stays in the Shell's states after
    // it is stopped.
    if (auto run = app.states().find<OverlayProbeRun>())
        run->stop();
}

} // namespace roost
