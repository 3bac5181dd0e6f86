/*
 * Draws rectangles, circles, polygons and stamped segments onto small canvases and checks single
 * pixels against hand-computed premultiplied words. The main test runs a table in which each case
 * holds a draw function, one pixel to read and its expected word; the others compare a stamped
 * line with a lone disc and check what a resize leaves behind. Each canvas gets its size from
 * resize_and_clear before anything is drawn on it.
 */
#include "app/overlay/overlay_canvas.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace roost {
namespace {

// Premultiplied B, G, R, A in one word.
constexpr std::uint32_t bgra(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    // The parts are not masked, so each must stay within 0 to 255 or it would spill into the next
    // channel. bgra(64, 0, 128, 192) gives 0xC0400080.
    return b | (g << 8) | (r << 16) | (a << 24);
}

TEST(OverlayCanvas, PrimitivesBlendPremultipliedSourceOver) {
    OverlayColor const red{255, 0, 0, 255};
    OverlayColor const half_red{255, 0, 0, 128};
    struct Case {
        char const* name;
        std::function<void(OverlayCanvas&)> draw;
        std::int32_t x, y;
        std::uint32_t pixel;
    };
    Case const cases[] = {
        {"opaque rect", [&](OverlayCanvas& c) { overlay_fill_rect(c, 2, 2, 3, 3, red); }, 3, 3,
         bgra(255, 0, 0, 255)},
        // 255 × 128/255 + 0.5 truncates to 128 in both colour and alpha.
        {"half rect", [&](OverlayCanvas& c) { overlay_fill_rect(c, 2, 2, 3, 3, half_red); }, 3, 3,
         bgra(128, 0, 0, 128)},
        {"half over half",
         [&](OverlayCanvas& c) {
             overlay_fill_rect(c, 0, 0, 4, 4, half_red);
             // The first fill leaves red and alpha at 128. This one keeps 127/255 of that, 63.75
             // rounded to 64, and adds 128 of blue and alpha, hence (64, 0, 128, 192).
             overlay_fill_rect(c, 0, 0, 4, 4, OverlayColor{0, 0, 255, 128});
         },
         1, 1, bgra(64, 0, 128, 192)},
        {"rect end is exclusive", [&](OverlayCanvas& c) { overlay_fill_rect(c, 2, 2, 3, 3, red); }, 5, 5, 0},
        {"clipped rect", [&](OverlayCanvas& c) { overlay_fill_rect(c, -5, -5, 6, 6, red); }, 0, 0,
         bgra(255, 0, 0, 255)},
        {"invisible alpha",
         [&](OverlayCanvas& c) {
             overlay_fill_rect(c, 0, 0, 8, 8, OverlayColor{255, 0, 0, 0});
         },
         1, 1, 0},
        {"rounded corner stays empty",
         [&](OverlayCanvas& c) { overlay_fill_rounded_rect(c, 0, 0, 16, 16, 8, red); }, 0, 0, 0},
        {"rounded middle is full",
         [&](OverlayCanvas& c) { overlay_fill_rounded_rect(c, 0, 0, 16, 16, 8, red); }, 8, 8,
         bgra(255, 0, 0, 255)},
        {"circle centre", [&](OverlayCanvas& c) { overlay_fill_circle(c, 8, 8, 3, red); }, 7, 7,
         bgra(255, 0, 0, 255)},
        {"outside the circle", [&](OverlayCanvas& c) { overlay_fill_circle(c, 8, 8, 3, red); }, 12, 8, 0},
        // Pixel centre (11.5, 8.5) lies 3.54 from (8, 8): coverage 3.5 − 3.54 + ... ≈ 0 → rim only partly
        // covered.
        {"circle rim is partial", [&](OverlayCanvas& c) { overlay_fill_circle(c, 8, 8, 3.5f, red); }, 11, 8,
         bgra(118, 0, 0, 118)},
        {"ring on its radius", [&](OverlayCanvas& c) { overlay_stroke_circle(c, 8.5f, 8.5f, 4, 1, red); }, 12,
         8, bgra(255, 0, 0, 255)},
        {"ring leaves the middle", [&](OverlayCanvas& c) { overlay_stroke_circle(c, 8.5f, 8.5f, 4, 1, red); },
         8, 8, 0},
        {"polygon inside",
         [&](OverlayCanvas& c) {
             OverlayPoint const square[] = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
             overlay_fill_polygon(c, square, red);
         },
         5, 5, bgra(255, 0, 0, 255)},
        {"polygon right edge excluded",
         [&](OverlayCanvas& c) {
             // Pixel 5 has its centre at 5.5, inside the edge at x = 6, while pixel 6 has its
             // centre at 6.5 and must stay empty.
             OverlayPoint const square[] = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
             overlay_fill_polygon(c, square, red);
         },
         6, 5, 0},
        // Three discs reach this pixel (coverage 0.29, 0.5, 0.29): one alone would give 32.
        {"stamped discs accumulate",
         [&](OverlayCanvas& c) {
             // With alpha 64 the three coverages add 19, 32 and 19. Blended in turn they give 19,
             // then 49, then 64, the expected value.
             overlay_stamp_segment(c, {2, 8}, {12, 8}, 0.5f, OverlayColor{255, 0, 0, 64});
         },
         7, 7, bgra(64, 0, 0, 64)},
    };
    for (Case const& c : cases) {
        OverlayCanvas canvas;
        canvas.resize_and_clear(16, 16);
        c.draw(canvas);
        EXPECT_EQ(canvas.at(c.x, c.y), c.pixel) << c.name << std::hex << " got 0x" << canvas.at(c.x, c.y);
    }
}

TEST(OverlayCanvas, StampedSegmentIsDenserThanOneDisc) {
    OverlayCanvas one, many;
    one.resize_and_clear(16, 16);
    many.resize_and_clear(16, 16);
    OverlayColor const faint{255, 255, 255, 40};
    // The centre of pixel (7, 8) is (7.5, 8.5), the centre of this disc, so the pixel holds the
    // most a single disc can give.
    overlay_fill_circle(one, 7.5f, 8.5f, 1, faint);
    overlay_stamp_segment(many, {2.5f, 8.5f}, {12.5f, 8.5f}, 1, faint);
    EXPECT_GT(many.at(7, 8) >> 24, one.at(7, 8) >> 24);
}

TEST(OverlayCanvas, ResizingClearsAndKeepsTheSize) {
    OverlayCanvas canvas;
    canvas.resize_and_clear(4, 3);
    overlay_fill_rect(canvas, 0, 0, 4, 3, {1, 2, 3, 255});
    // The size is the same as before, so a resize that clears only on a change of size would fail
    // here.
    canvas.resize_and_clear(4, 3);
    EXPECT_EQ(canvas.pixels, std::vector<std::uint32_t>(12, 0u));
    // A negative width counts as zero and leaves no pixels at all.
    canvas.resize_and_clear(-1, 5);
    EXPECT_EQ(canvas.width, 0);
    EXPECT_TRUE(canvas.pixels.empty());
    overlay_fill_circle(canvas, 0, 0, 10, {1, 2, 3, 255}); // nothing to touch
}

} // namespace
} // namespace roost
