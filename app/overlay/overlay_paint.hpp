#pragma once

// The overlay's whole picture, drawn afresh at every paint: with a room and
// expanded, the map square (picture or placeholder, shapes, request rings,
// round badge), the header band under it and the list of requests; collapsed
// or without a room, only the header band. The layout scale is 1.

#include "app/overlay/overlay_canvas.hpp"
#include "app/overlay/overlay_prefs.hpp"
#include "app/overlay/overlay_records.hpp"

#include <cstdint>
#include <vector>

namespace roost {

struct OverlayRect {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(OverlayRect const&) const = default;
};

// The map picture scaled to the map square, kept between paints. Reset it
// (`= {}`) when a new picture arrives; a paint rebuilds it when the square's
// inner side changes.
struct OverlayScaledMap {
    std::vector<std::uint8_t> pixels; // straight RGBA, rows top first
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t side = 0; // the inner side it was scaled for; 0: empty
};

struct OverlayPaintInput {
    OverlayPrefs const& placement; // w, h and collapsed are read
    OverlayRoomView const* room;   // null: no room
    OverlayMapImage const* map;    // null: no picture
    double seconds = 0;            // animation time since the renderer was made
};

// Sizes and clears `canvas` (w × 44 collapsed or without a room, else w × h)
// and paints everything. Answers the collapse control's rectangle in window
// coordinates, all zero when there is none. The output depends only on the
// input; `scaled` is a cache. Overlay thread only.
OverlayRect overlay_paint(OverlayRenderer& renderer, OverlayCanvas& canvas, OverlayScaledMap& scaled,
                          OverlayPaintInput const& input);

// 0.5 − 0.5 cos(2πt / 1.8): the rings' and the counter dot's pulse in [0, 1].
[[nodiscard]] double overlay_pulse(double seconds);

// round(clamp(opacity, 0.05, 1) × 255): the window's constant alpha.
[[nodiscard]] std::uint8_t overlay_present_alpha(double opacity);

// Scales `image` by min(side / w, side / h) with box means (each source pixel
// repeated when enlarging).
[[nodiscard]] OverlayScaledMap overlay_scale_map(OverlayMapImage const& image, std::int32_t side);

} // namespace roost
