#pragma once

// The overlay's own placement file, overlay.json, beside the settings. The
// settings hold the master copy of position, size, opacity and click-through;
// across runs the file itself contributes only the collapsed flag. A missing
// or damaged file reads as the defaults, silently, and a failed save is
// ignored by every caller: the window keeps its state in memory.

#include "base/fs.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace roost {

inline constexpr std::int32_t kOverlayMinWidth = 520;
inline constexpr std::int32_t kOverlayMinHeight = 88;
// Sizes beyond this are taken as this: a canvas of W×H×4 bytes must stay
// within reach of a signed 32-bit size.
inline constexpr std::int32_t kOverlayMaxSide = 16384;

struct OverlayPrefs {
    std::int32_t x = 1380;
    std::int32_t y = 60;
    std::int32_t w = 520;
    std::int32_t h = 720;
    double opacity = 1.0;
    bool click_through = false;
    bool collapsed = false;
    bool placed = false;

    bool operator==(OverlayPrefs const&) const = default;
};

// BASTION_DATA_DIR, else LOCALAPPDATA/TarnockRoost, else the relative
// folder TarnockRoost.
[[nodiscard]] Path overlay_data_dir();

// Never fails: any fault gives the defaults. Any thread.
[[nodiscard]] OverlayPrefs overlay_prefs_load();
// The file's text (two-space indentation, no final line feed).
[[nodiscard]] std::string overlay_prefs_text(OverlayPrefs const& prefs);
// Reads a file's text; nothing when it is not a valid placement.
[[nodiscard]] std::optional<OverlayPrefs> overlay_prefs_parse(std::string_view text);
// Writes overlay.json.tmp, then renames it over overlay.json; a save that
// fails leaves the old file, and overlay.json.tmp until the next save.
[[nodiscard]] std::expected<void, std::error_code> overlay_prefs_save(OverlayPrefs const& prefs);

// The integers of a comma-separated text, skipping pieces that are not one.
[[nodiscard]] std::vector<std::int32_t> parse_overlay_rect_pieces(std::string_view text);
// Saves the rectangle of BASTION_OVERLAY_RECT (exactly four integers) as a
// placed, expanded, opaque placement.
void overlay_rect_override_from_env();

// Appends one line to the file named by BASTION_OVERLAY_LOG, when set.
void overlay_log(std::string_view message);

// min(max(value, 0.05), 1.0).
[[nodiscard]] double overlay_clamp_opacity(double value);
// A width or height taken into [minimum, kOverlayMaxSide].
[[nodiscard]] std::int32_t overlay_clamp_side(std::int64_t value, std::int32_t minimum);

} // namespace roost
