#pragma once

// The overlay's own rasteriser. The window shows exactly these pixels, so
// they are drawn on the processor into memory the overlay thread owns: a
// handful of anti-aliased primitives with per-pixel float coverage over small
// boxes, and text whose coverage comes from a scratch bitmap (Pango/Cairo
// draws white on transparent there, and the canvas blends the text colour by
// that coverage). Only the overlay thread calls in here; nothing locks.

#include "app/overlay/overlay_records.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace roost {

// One 32-bit value per pixel, rows top first, bytes B, G, R, A in memory,
// colour premultiplied by A: what a 32-bit ARGB X visual takes as is.
struct OverlayCanvas {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;

    // Reallocates (all zero) when the size changes, else clears to zero.
    void resize_and_clear(std::int32_t w, std::int32_t h);
    [[nodiscard]] std::uint32_t at(std::int32_t x, std::int32_t y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// Premultiplied source-over of `color` at effective alpha c × A / 255; a
// pixel outside the canvas or an alpha of at most 0.0015 is left alone.
void overlay_blend_pixel(OverlayCanvas& canvas, std::int32_t x, std::int32_t y, OverlayColor color,
                         float coverage);

void overlay_fill_rect(OverlayCanvas& canvas, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                       OverlayColor color);
void overlay_fill_rounded_rect(OverlayCanvas& canvas, std::int32_t x, std::int32_t y, std::int32_t w,
                               std::int32_t h, float radius, OverlayColor color);
void overlay_fill_circle(OverlayCanvas& canvas, float cx, float cy, float r, OverlayColor color);
void overlay_stroke_circle(OverlayCanvas& canvas, float cx, float cy, float r, float line_width,
                           OverlayColor color);
// Discs of `radius` stamped every half pixel along the segment; their alpha
// accumulates where they overlap.
void overlay_stamp_segment(OverlayCanvas& canvas, OverlayPoint from, OverlayPoint to, float radius,
                           OverlayColor color);
// Even-odd scanline fill of the closed polygon through `points` (canvas
// pixels), coverage 1.
void overlay_fill_polygon(OverlayCanvas& canvas, std::span<OverlayPoint const> points, OverlayColor color);

enum class OverlayFace : std::uint8_t { Sans, Condensed };
enum class OverlayAlign : std::uint8_t { Left, Centre, Right };

struct OverlayTextStyle {
    std::int32_t size = 0; // pixels
    std::int32_t weight = 400;
    OverlayFace face = OverlayFace::Condensed;
    std::int32_t spacing = 0; // extra pixels after each character
};

struct OverlayTextExtent {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Text measuring and drawing, with its font choice, font cache and scratch
// bitmap. Texts are set as plain text: markup in a room text stays literal.
class OverlayRenderer {
public:
    virtual ~OverlayRenderer() = default;
    // The scratch bitmap only grows; when it cannot be made text is skipped.
    virtual void ensure_scratch(std::int32_t width, std::int32_t height) = 0;
    [[nodiscard]] virtual OverlayTextExtent measure_text(std::string_view text,
                                                         OverlayTextStyle const& style) = 0;
    // y is the top of the text box; x is its left edge, centre or right edge
    // by `align`. Answers the measured width (0 for an empty text).
    virtual std::int32_t draw_text(OverlayCanvas& canvas, std::int32_t x, std::int32_t y,
                                   std::string_view text, OverlayTextStyle const& style, OverlayColor color,
                                   OverlayAlign align) = 0;
    // The family names fontconfig gave for the two faces.
    [[nodiscard]] virtual std::string_view sans_face() const = 0;
    [[nodiscard]] virtual std::string_view condensed_face() const = 0;
};

// Picks the faces through fontconfig ("IBM Plex Sans Condensed", "IBM Plex
// Sans", then whatever sans face the machine has).
[[nodiscard]] std::unique_ptr<OverlayRenderer> overlay_renderer_new();

} // namespace roost
