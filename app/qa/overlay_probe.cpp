#include "app/qa/overlay_probe.hpp"

#include "app/maps/tile_cache.hpp"
#include "app/maps/tiles_scheme.hpp"
#include "app/qa/qa_mode.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"

#include <array>
#include <fmt/format.h>
#include <thread>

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
    explicit Probe(OverlayProbeHost& host) : m_host(host), m_t0(host.clock().now()) {}

    void run() {
        m_host.clock().sleep(kFirstWait);
        m_host.log("PROBE start");
        auto initial = m_host.read_state();
        m_host.log(initial && !initial->visible ? "PROBE assert=native-hidden/ok"
                                                : "PROBE assert=native-hidden/FAIL");

        step("toggle-overlay-1", toggle(), true);
        step("click-through-on", click_through(true), true);
        step("click-through-off", click_through(false), true);
        for (int n = 1; n <= 3; ++n)
            step(fmt::format("opacity-cycle-{}", n), opacity(), true);
        step("collapse", collapsed(true, "collapsed"), true);
        step("expand", collapsed(false, "expanded"), true);
        step("rest-state", std::expected<std::string, std::string>("at rest"), true);

        if (qa_switch_on("BASTION_PROBE_TILES"))
            tiles();
        if (qa_switch_on("BASTION_PROBE_HOLD")) {
            m_host.log("PROBE hold-ready | " + probe_state_line(m_host.read_state()));
            return;
        }
        step("toggle-overlay-2", toggle(), false);
        step("toggle-overlay-3", toggle(), true);

        auto& clock = m_host.clock();
        if (auto spent = clock.now() - m_t0; spent < kShortestRun)
            clock.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kShortestRun - spent));
        auto seconds = std::chrono::duration<double>(clock.now() - m_t0).count();
        m_host.log(fmt::format("PROBE done after {:.1f}s", seconds));
        m_host.exit_app(0);
    }

private:
    using Detail = std::expected<std::string, std::string>;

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
    Detail collapsed(bool on, std::string_view detail) {
        auto done = m_host.apply_collapsed(on);
        if (!done)
            return std::unexpected(done.error());
        return std::string(detail);
    }

    // The operation has run already; its detail or its error decides the rest.
    void step(std::string const& name, Detail detail, bool want) {
        if (!detail) {
            m_host.log(fmt::format("PROBE step={} FAIL {}", name, detail.error()));
            return;
        }
        m_host.clock().sleep(kStepWait);
        m_host.log(
            fmt::format("PROBE step={} ok {} | {}", name, *detail, probe_state_line(m_host.read_state())));
        auto after = m_host.read_state();
        bool got = after && after->visible;
        if (got == want)
            m_host.log(fmt::format("PROBE assert={}/visible ok (={})", name, truth(want)));
        else
            m_host.log(
                fmt::format("PROBE assert={}/visible FAIL want={} got={}", name, truth(want), truth(got)));
    }

    void tiles() {
        for (auto path : kTilePaths) {
            auto key = tiles_parse_path(path).value_or(std::string());
            for (int pass = 1; pass <= 2; ++pass) {
                auto started = m_host.clock().now();
                auto answer = m_host.tile_request(path);
                auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(m_host.clock().now() - started);
                bool on_disk = !key.empty() && m_host.tile_on_disk(key);
                m_host.log(
                    fmt::format("PROBE tile pass={} path={} key={} status={} bytes={} ms={} on_disk={}", pass,
                                path, key, answer.status, answer.bytes, ms.count(), truth(on_disk)));
            }
        }
        m_host.log(fmt::format("PROBE tile traversal-rejected status={}",
                               m_host.tile_request(kTraversalPath).status));
    }

    OverlayProbeHost& m_host;
    MonotonicTime m_t0;
};

// The running program's overlay and tile scheme.
class AppProbeHost final : public OverlayProbeHost {
public:
    explicit AppProbeHost(Shell& app) : m_app(app) {}

    QaClock& clock() override { return qa_system_clock(); }
    void log(std::string_view line) override { append_app_log(line); }
    std::expected<OverlayStateView, std::string> read_state() override { return overlay_read_state(m_app); }
    std::expected<bool, std::string> toggle_visibility() override {
        return overlay_toggle_visibility_apply(m_app);
    }
    std::expected<bool, std::string> apply_click_through(bool on) override {
        return overlay_apply_click_through_value(m_app, on);
    }
    std::expected<double, std::string> cycle_opacity() override { return overlay_cycle_opacity_apply(m_app); }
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
        return std::filesystem::exists(tiles_cache_file(resolve_data_dir() / "tiles", key), ignored);
    }
    void exit_app(int code) override { m_app.exit(code); }

private:
    Shell& m_app;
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
    std::thread([&app] {
        AppProbeHost host(app);
        probe_run(host);
    }).detach();
}

} // namespace roost
