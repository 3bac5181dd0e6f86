#pragma once

// The overlay self-test: with BASTION_PROBE exactly "1" the start drives the
// overlay through the operations its hotkeys, tray and commands use, waits
// after each, reads the overlay back and writes "PROBE " lines to the log
// (and so to standard error) for a harness outside to judge. With
// BASTION_PROBE_TILES "1" it also asks the tile scheme for three pictures
// twice and for a path that climbs out of the cache. BASTION_PROBE_HOLD "1"
// leaves the program running at the end; otherwise it ends with exit code 0,
// whatever the lines said.

#include "app/overlay/native_overlay.hpp"
#include "app/qa/qa_bridge.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// What the probe reaches: the real overlay and tile scheme of a running
// program, or a test's double.
class OverlayProbeHost {
public:
    virtual ~OverlayProbeHost() = default;
    virtual QaClock& clock() = 0;
    virtual void log(std::string_view line) = 0;
    virtual std::expected<OverlayStateView, std::string> read_state() = 0;
    virtual std::expected<bool, std::string> toggle_visibility() = 0;
    virtual std::expected<bool, std::string> apply_click_through(bool on) = 0;
    virtual std::expected<double, std::string> cycle_opacity() = 0;
    virtual std::expected<void, std::string> apply_collapsed(bool collapsed) = 0;
    // The tile scheme's answer to `path`: its status and body length.
    struct TileAnswer {
        int status = 0;
        std::size_t bytes = 0;
    };
    virtual TileAnswer tile_request(std::string_view path) = 0;
    // Whether the cache holds the file of `key` now.
    virtual bool tile_on_disk(std::string_view key) = 0;
    virtual void exit_app(int code) = 0;
    // True once the program is ending: the run then stops at its next wait
    // and touches the host no further.
    [[nodiscard]] virtual bool stop_requested() { return false; }
};

// "renderer=native-layered visible=… collapsed=… size=WxH pos=X,Y
// click_through=… opacity=…", or "native overlay unavailable: {error}".
[[nodiscard]] std::string probe_state_line(std::expected<OverlayStateView, std::string> const& state);

// The whole run, on the calling thread. Reads BASTION_PROBE_TILES and
// BASTION_PROBE_HOLD.
void probe_run(OverlayProbeHost& host);

// Starts the run on a thread of its own when BASTION_PROBE is exactly "1";
// the set-up hook calls it once the overlay, the shortcuts and the tray are
// up, and does not wait for it.
void probe_thread_spawn(Shell& app);

// Ends a probe run that is still going, cutting its current wait short, and
// waits for its thread. Called once the loop has ended, before the shell's
// facilities go; without a run it does nothing.
void probe_thread_stop(Shell& app);

} // namespace roost
