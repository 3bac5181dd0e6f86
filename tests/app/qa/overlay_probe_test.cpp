// The overlay self-test on a host double: an overlay kept in memory that
// follows the same opacity cycle, operations that can be made to fail, a
// tile scheme of fixed answers, a clock that moves only when slept on and an
// end of the program that comes at a chosen moment of that clock.

#include "app/qa/overlay_probe.hpp"
#include "tests/app/env_guard.hpp"
#include "tests/app/qa/page_double.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <set>

namespace roost {
namespace {

using namespace std::chrono_literals;

// The overlay operations change view and read_state returns it, so the state text in a logged line
// shows the effect of the steps before it.
class OverlayDouble final : public OverlayProbeHost {
public:
    testing::SteppingClock time;
    // The position and size are the ones state() writes into its expected text, so the two must
    // change together.
    OverlayStateView view{.opacity = 1.0, .x = 1380, .y = 60, .w = 520, .h = 720};
    std::vector<std::string> lines;
    std::set<std::string> failing;
    // After this many reads the state can no longer be read.
    std::optional<int> readable_reads;
    std::optional<int> exit_code;
    std::set<std::string> cached;
    // The program ends once the clock has moved this far; every use of the
    // host after the probe has been told so is counted.
    std::optional<std::chrono::milliseconds> ends_at;
    int uses_after_end = 0;

    QaClock& clock() override { return time; }
    bool stop_requested() override {
        // Latched: once the answer has been true it stays true. It turns true only when the probe
        // asks, so work done between the moment ends_at passes and the next question is not
        // counted as use after the end.
        told = told || (ends_at && time.slept >= *ends_at);
        return told;
    }
    void log(std::string_view line) override {
        used();
        lines.emplace_back(line);
    }
    std::expected<OverlayStateView, std::string> read_state() override {
        used();
        // The count is lowered on every read, also past zero, so reads stay refused once they have
        // begun to fail. With 15, the fifteenth read sees 1 and succeeds, and the sixteenth sees 0
        // and fails.
        if (readable_reads && (*readable_reads)-- <= 0)
            return std::unexpected(std::string("Overlay state is temporarily unavailable."));
        return view;
    }
    std::expected<bool, std::string> toggle_visibility() override {
        used();
        if (failing.contains("toggle"))
            return std::unexpected(std::string("toggle refused"));
        view.visible = !view.visible;
        return view.visible;
    }
    std::expected<bool, std::string> apply_click_through(bool on) override {
        used();
        if (failing.contains("click"))
            return std::unexpected(std::string("click-through refused"));
        view.click_through = on;
        return on;
    }
    std::expected<double, std::string> cycle_opacity() override {
        used();
        // Calls the program's own step function, so the expected run of 0.75, 0.5 and 1 tests the
        // real cycle and not a copy of it.
        view.opacity = overlay_next_opacity(view.opacity);
        return view.opacity;
    }
    std::expected<void, std::string> apply_collapsed(bool collapsed) override {
        used();
        view.collapsed = collapsed;
        return {};
    }
    TileAnswer tile_request(std::string_view path) override {
        used();
        // These seven milliseconds are the ms=7 of the expected tile lines, and they also move the
        // clock towards ends_at.
        time.sleep(7ms);
        if (path.find("..") != std::string_view::npos)
            return {400, 12};
        cached.insert(std::string(path));
        return {200, 1234};
    }
    // Does not look key up in cached, since the probe asks by key (tiles/bakurani/0/0/0.jpg) while
    // the requests record paths (/bakurani/0/0/0.jpg). It is true for a non-empty key as soon as
    // one request has been accepted.
    bool tile_on_disk(std::string_view key) override { return !key.empty() && !cached.empty(); }
    void exit_app(int code) override {
        used();
        exit_code = code;
    }

private:
    bool told = false;
    // Called before an operation can fail, so a refused one is counted as well. clock() and
    // stop_requested() do not call it, because the probe needs them to learn of the end.
    void used() {
        if (told)
            ++uses_after_end;
    }
};

std::string state(bool visible, bool collapsed, bool click, std::string_view opacity) {
    return fmt::format("renderer=native-layered visible={} collapsed={} size=520x720 pos=1380,60 "
                       "click_through={} opacity={}",
                       visible, collapsed, click, opacity);
}

// The whole log is compared, so a new step or changed wording in the probe must be entered here.
// Each step gives two lines: its result with the state after it, then a visibility check. Two
// opening lines, nine steps up to the rest state, two more toggles and the closing line make 25.
TEST(OverlayProbe, ARunStepsTheOverlayAndEndsTheProgramAfterTenSeconds) {
    testing::EnvGuard env;
    env.unset("BASTION_PROBE_TILES");
    env.unset("BASTION_PROBE_HOLD");
    OverlayDouble host;
    probe_run(host);
    std::vector<std::string> want = {
        "PROBE start",
        "PROBE assert=native-hidden/ok",
        "PROBE step=toggle-overlay-1 ok visible=true | " + state(true, false, false, "1"),
        "PROBE assert=toggle-overlay-1/visible ok (=true)",
        "PROBE step=click-through-on ok on=true | " + state(true, false, true, "1"),
        "PROBE assert=click-through-on/visible ok (=true)",
        "PROBE step=click-through-off ok on=false | " + state(true, false, false, "1"),
        "PROBE assert=click-through-off/visible ok (=true)",
        "PROBE step=opacity-cycle-1 ok opacity=0.75 | " + state(true, false, false, "0.75"),
        "PROBE assert=opacity-cycle-1/visible ok (=true)",
        "PROBE step=opacity-cycle-2 ok opacity=0.5 | " + state(true, false, false, "0.5"),
        "PROBE assert=opacity-cycle-2/visible ok (=true)",
        "PROBE step=opacity-cycle-3 ok opacity=1 | " + state(true, false, false, "1"),
        "PROBE assert=opacity-cycle-3/visible ok (=true)",
        "PROBE step=collapse ok collapsed | " + state(true, true, false, "1"),
        "PROBE assert=collapse/visible ok (=true)",
        "PROBE step=expand ok expanded | " + state(true, false, false, "1"),
        "PROBE assert=expand/visible ok (=true)",
        "PROBE step=rest-state ok at rest | " + state(true, false, false, "1"),
        "PROBE assert=rest-state/visible ok (=true)",
        "PROBE step=toggle-overlay-2 ok visible=false | " + state(false, false, false, "1"),
        "PROBE assert=toggle-overlay-2/visible ok (=false)",
        "PROBE step=toggle-overlay-3 ok visible=true | " + state(true, false, false, "1"),
        "PROBE assert=toggle-overlay-3/visible ok (=true)",
        "PROBE done after 10.0s",
    };
    EXPECT_EQ(host.lines, want);
    // Exact, because the last wait fills up whatever the steps have left of the ten seconds.
    EXPECT_EQ(host.time.slept, 10s);
    EXPECT_EQ(host.exit_code, 0);
}

TEST(OverlayProbe, FailuresAreLinesAndTheRunGoesOnToExitZero) {
    testing::EnvGuard env;
    env.unset("BASTION_PROBE_TILES");
    env.unset("BASTION_PROBE_HOLD");
    OverlayDouble host;
    // Starting visible turns every toggle round: the first one hides the overlay, so both the
    // native-hidden check and the first check for true fail.
    host.view.visible = true;
    host.failing = {"click"};
    // The first read, then two per successful step: 1 + 2 × 7 before toggle-overlay-2.
    host.readable_reads = 15;
    probe_run(host);
    auto has = [&](std::string const& line) {
        return std::find(host.lines.begin(), host.lines.end(), line) != host.lines.end();
    };
    EXPECT_TRUE(has("PROBE assert=native-hidden/FAIL"));
    EXPECT_TRUE(has("PROBE assert=toggle-overlay-1/visible FAIL want=true got=false"));
    // A failed step logs this one line and neither reads the state nor checks visibility, which is
    // why the two click-through steps take nothing from the fifteen reads.
    EXPECT_TRUE(has("PROBE step=click-through-on FAIL click-through refused"));
    EXPECT_TRUE(has("PROBE step=click-through-off FAIL click-through refused"));
    EXPECT_FALSE(has("PROBE assert=click-through-on/visible ok (=true)"));
    EXPECT_TRUE(
        has("PROBE step=toggle-overlay-2 ok visible=true | native overlay unavailable: Overlay state is "
            "temporarily unavailable."));
    // The double is in fact visible here, as the line before shows, but a state that cannot be
    // read counts as not visible. So this check for false passes and the next one for true fails.
    EXPECT_TRUE(has("PROBE assert=toggle-overlay-2/visible ok (=false)"));
    EXPECT_TRUE(has("PROBE assert=toggle-overlay-3/visible FAIL want=true got=false"));
    EXPECT_EQ(host.lines.back(), "PROBE done after 10.0s");
    EXPECT_EQ(host.exit_code, 0);
}

TEST(OverlayProbe, TileChecksAndTheHoldLeaveTheProgramRunning) {
    testing::EnvGuard env;
    env.set("BASTION_PROBE_TILES", "1");
    env.set("BASTION_PROBE_HOLD", "1");
    OverlayDouble host;
    probe_run(host);
    std::vector<std::string> tail(host.lines.end() - 8, host.lines.end());
    std::vector<std::string> want = {
        "PROBE tile pass=1 path=/bakurani/0/0/0.jpg key=tiles/bakurani/0/0/0.jpg status=200 bytes=1234 ms=7 "
        "on_disk=true",
        "PROBE tile pass=2 path=/bakurani/0/0/0.jpg key=tiles/bakurani/0/0/0.jpg status=200 bytes=1234 ms=7 "
        "on_disk=true",
        "PROBE tile pass=1 path=/bakurani/6/32/32.jpg key=tiles/bakurani/6/32/32.jpg status=200 bytes=1234 "
        "ms=7 "
        "on_disk=true",
        "PROBE tile pass=2 path=/bakurani/6/32/32.jpg key=tiles/bakurani/6/32/32.jpg status=200 bytes=1234 "
        "ms=7 "
        "on_disk=true",
        "PROBE tile pass=1 path=/maps/bakurani-thumb.jpg key=maps/bakurani-thumb.jpg status=200 bytes=1234 "
        "ms=7 "
        "on_disk=true",
        "PROBE tile pass=2 path=/maps/bakurani-thumb.jpg key=maps/bakurani-thumb.jpg status=200 bytes=1234 "
        "ms=7 "
        "on_disk=true",
        "PROBE tile traversal-rejected status=400",
        "PROBE hold-ready | " + state(true, false, false, "1"),
    };
    EXPECT_EQ(tail, want);
    // The hold ends the run before the last two toggles, and with no exit call either the overlay
    // stays up in its rest state.
    for (auto const& line : host.lines)
        EXPECT_EQ(line.find("toggle-overlay-2"), std::string::npos) << line;
    EXPECT_FALSE(host.exit_code);
}

TEST(OverlayProbe, AProgramEndingMidRunStopsTheProbeAtItsNextWait) {
    struct Case {
        std::string_view name;
        bool tiles_and_hold;
        std::chrono::milliseconds ends_at;
        // The lines logged before the end: a prefix of the whole run.
        std::size_t lines;
        std::string_view last;
    };
    // The counts follow from the full log: 4 is the two opening lines and one step, 24 is
    // everything before the closing line. With tiles, 20 lines lead up to the rest state and the
    // first path adds two, so 22.
    std::vector<Case> const cases = {
        {"in the first wait", false, 1s, 0, ""},
        {"in a step's wait", false, 3500ms, 4, "PROBE assert=toggle-overlay-1/visible ok (=true)"},
        {"in the wait for ten seconds", false, 9s, 24, "PROBE assert=toggle-overlay-3/visible ok (=true)"},
        {"between two tiles", true, 5260ms, 22,
         "PROBE tile pass=2 path=/bakurani/0/0/0.jpg key=tiles/bakurani/0/0/0.jpg status=200 bytes=1234 ms=7 "
         "on_disk=true"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        testing::EnvGuard env;
        if (c.tiles_and_hold) {
            env.set("BASTION_PROBE_TILES", "1");
            env.set("BASTION_PROBE_HOLD", "1");
        } else {
            env.unset("BASTION_PROBE_TILES");
            env.unset("BASTION_PROBE_HOLD");
        }
        OverlayDouble host;
        host.ends_at = c.ends_at;
        probe_run(host);
        ASSERT_EQ(host.lines.size(), c.lines);
        // The first case logs nothing, and back() on an empty vector is undefined.
        if (!host.lines.empty()) {
            EXPECT_EQ(host.lines.back(), c.last);
        }
        // log() counts as a use too, so the probe has to stop without a closing line, and it must
        // not call exit_app on a program that is already ending.
        EXPECT_EQ(host.uses_after_end, 0);
        EXPECT_FALSE(host.exit_code);
    }
}

} // namespace
} // namespace roost
