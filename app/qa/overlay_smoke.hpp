#pragma once

// The overlay smoke test: the overlay's own renderer paints a fixed sample
// room into a 32-bit ARGB override-redirect window of the overlay layer that
// is never mapped, and the painted bitmap is judged: enough fully clear
// pixels that it cannot read as a solid block, enough painted ones that
// something was drawn, and a clear band along the bottom. On request the
// bitmap is also written as two PNG pictures, "{base}-alpha.png" (its alpha
// as grey) and "{base}-over.png" (composited over a solid green).
//
// Entered at start-up with TARNOCKROOST_QA_OVERLAY_SMOKE "1" (before the
// real overlay starts), and by the capture scenario "native-overlay-smoke".

#include "app/overlay/overlay_canvas.hpp"
#include "app/overlay/overlay_prefs.hpp"
#include "app/overlay/overlay_records.hpp"
#include "app/qa/qa_request.hpp"
#include "base/fs.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace roost {

inline constexpr std::string_view kOverlaySmokeClass = "TarnockRoostOverlaySmoke";
inline constexpr std::string_view kOverlaySmokeTitle = "TARNOCK ROOST Overlay Smoke";

// The window's flags as the overlay's original platform spelled them.
inline constexpr std::uint32_t kExStyleTopmost = 0x8;
inline constexpr std::uint32_t kExStyleToolWindow = 0x80;
inline constexpr std::uint32_t kExStyleLayered = 0x80000;
inline constexpr std::uint32_t kExStyleNoActivate = 0x8000000;

// The sample room "Bravo" with its two map shapes and three requests, and
// the placement it is painted with.
struct OverlaySmokeSample {
    OverlayRoomView room;
    OverlayPrefs placement;
};
[[nodiscard]] OverlaySmokeSample overlay_smoke_sample();

// The judgement of a painted bitmap: the summary line, or what is wrong.
[[nodiscard]] std::expected<std::string, std::string> overlay_smoke_verdict(OverlayCanvas const& canvas,
                                                                            float render_ms,
                                                                            std::uint32_t exstyle,
                                                                            Path const& prefs_path);

// Both pictures of `canvas`, the alpha one first. Fails with the first
// failure's text.
[[nodiscard]] std::expected<void, std::string> overlay_smoke_write_dumps(OverlayCanvas const& canvas,
                                                                         std::string const& base);

struct OverlaySmokeOptions {
    // Where the two pictures go (their names' common start); none: no pictures.
    std::optional<std::string> dump_base;
    // The X display; DISPLAY when absent.
    std::optional<std::string> display;
    // Paints in place of the overlay's renderer (tests).
    std::function<void(OverlayCanvas&)> paint;
};

// One run on a thread of its own ("overlay-smoke"), waited for: the summary
// (also written to standard output), or the verdict's error text.
[[nodiscard]] std::expected<std::string, std::string> overlay_smoke_execute(OverlaySmokeOptions options = {});

// The start-up entry: nothing unless TARNOCKROOST_QA_OVERLAY_SMOKE is
// exactly "1"; then BASTION_DATA_DIR must be set, BASTION_OVERLAY_RECT is
// applied and the run's error ends the start. BASTION_OVERLAY_DUMP, when
// set, names the pictures.
[[nodiscard]] std::expected<void, std::string> overlay_qa_smoke_start();

// The capture check "native-overlay-smoke": a run whose pictures go to
// "qa-captures/native-overlay-smoke-{width}x{height}", which must then
// both be there and not empty.
[[nodiscard]] std::expected<void, std::string> overlay_smoke_capture_check(QaCaptureRequest const& request);

} // namespace roost
