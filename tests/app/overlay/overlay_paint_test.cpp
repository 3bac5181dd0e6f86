// The overlay's pictures against PNG goldens in golden/, painted with the
// committed test font. After a deliberate change of the picture, rewrite them
// with ROOST_UPDATE_GOLDENS=1 and look at the new PNGs before keeping them.

#include "app/overlay/overlay_canvas.hpp"
#include "app/overlay/overlay_paint.hpp"
#include "tests/app/overlay/overlay_test_fonts.hpp"
#include "tests/app/overlay/overlay_test_scene.hpp"

#include <cairo.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <string>

namespace roost {
namespace {

using testing::overlay_test_room;

std::filesystem::path golden_dir() {
    return std::filesystem::path(ROOST_SOURCE_DIR) / "tests/app/overlay/golden";
}

// Both sides hold premultiplied B, G, R, A words, as cairo's ARGB32 does.
constexpr int kTolerance = 6;

// Has two modes. With ROOST_UPDATE_GOLDENS exactly "1" it writes the canvas as the new golden and
// returns without comparing. Otherwise it finds the largest difference in a single channel and
// fails above kTolerance. A failed ASSERT leaves only this function, so the caller's loop goes on
// to its next case.
void expect_golden(OverlayCanvas const& canvas, std::string const& name) {
    auto const path = golden_dir() / (name + ".png");
    if (char const* update = std::getenv("ROOST_UPDATE_GOLDENS"); update && std::string(update) == "1") {
        cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, canvas.width, canvas.height);
        auto* data = cairo_image_surface_get_data(out);
        int const stride = cairo_image_surface_get_stride(out);
        // Copied row by row, since cairo may pad its rows: the stride can be larger than width ×
        // 4, while the canvas rows follow each other directly.
        for (std::int32_t y = 0; y < canvas.height; ++y)
            std::memcpy(data + y * stride, canvas.pixels.data() + static_cast<std::size_t>(y) * canvas.width,
                        static_cast<std::size_t>(canvas.width) * 4);
        cairo_surface_mark_dirty(out);
        EXPECT_EQ(cairo_surface_write_to_png(out, path.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(out);
        return;
    }
    // cairo returns a surface object even when the file can't be read, so the status has to be
    // checked rather than the pointer.
    cairo_surface_t* golden = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(golden), CAIRO_STATUS_SUCCESS)
        << path << " is missing; run with ROOST_UPDATE_GOLDENS=1 to make it";
    // The loops below run over the canvas size, so a smaller golden would be read past its end
    // without these two checks.
    ASSERT_EQ(cairo_image_surface_get_width(golden), canvas.width);
    ASSERT_EQ(cairo_image_surface_get_height(golden), canvas.height);
    auto const* data = cairo_image_surface_get_data(golden);
    int const stride = cairo_image_surface_get_stride(golden);
    int worst = 0;
    std::int32_t worst_x = 0, worst_y = 0;
    for (std::int32_t y = 0; y < canvas.height; ++y) {
        auto const* row = reinterpret_cast<std::uint32_t const*>(data + y * stride);
        for (std::int32_t x = 0; x < canvas.width; ++x) {
            std::uint32_t const a = row[x], b = canvas.at(x, y);
            // Channels are compared one by one, as a difference of whole words would be ruled by
            // the top byte. 0x50 against 0x56 in one channel is 6 and passes; 7 fails.
            for (int shift = 0; shift < 32; shift += 8) {
                int const d =
                    std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
                if (d > worst) {
                    worst = d;
                    worst_x = x;
                    worst_y = y;
                }
            }
        }
    }
    cairo_surface_destroy(golden);
    EXPECT_LE(worst, kTolerance) << name << ": pixel (" << worst_x << ", " << worst_y << ") differs by "
                                 << worst;
}

// Makes an opaque test picture of four bytes per pixel: a checkerboard in the first two bytes and
// a ramp along x in the third, so that cells of one shade still differ along a row. cell must not
// be zero.
OverlayMapImage checker(std::uint32_t w, std::uint32_t h, std::uint32_t cell) {
    OverlayMapImage image{.width = w, .height = h};
    image.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            bool const dark = ((x / cell) + (y / cell)) % 2 == 0;
            p[0] = dark ? 40 : 90;
            p[1] = dark ? 70 : 130;
            p[2] = static_cast<std::uint8_t>(x * 255 / w);
            p[3] = 255;
        }
    return image;
}

// Shares one font set and one renderer over the whole suite, while gtest builds a new fixture
// object, and with it a fresh canvas and scaled map, for each test. The fonts are set up before
// the renderer and deleted after it, so the renderer never outlives them.
struct OverlayPaint : ::testing::Test {
    static void SetUpTestSuite() {
        fonts = new testing::PinnedTestFonts(std::filesystem::path(ROOST_TESTDATA_DIR) / "fonts");
        renderer = overlay_renderer_new().release();
    }
    static void TearDownTestSuite() {
        delete renderer;
        delete fonts;
    }
    OverlayRect paint(OverlayPrefs const& placement, OverlayRoomView const* room,
                      OverlayMapImage const* map = nullptr, double seconds = 0) {
        return overlay_paint(*renderer, canvas, scaled, {placement, room, map, seconds});
    }
    static OverlayPrefs placed(std::int32_t w, std::int32_t h, bool collapsed = false) {
        return OverlayPrefs{.w = w, .h = h, .collapsed = collapsed, .placed = true};
    }

    static inline testing::PinnedTestFonts* fonts = nullptr;
    static inline OverlayRenderer* renderer = nullptr;
    OverlayCanvas canvas;
    OverlayScaledMap scaled;
};

TEST_F(OverlayPaint, TheTestFontIsTheOneInUse) {
    // Without the pinned font the goldens would compare other glyphs.
    EXPECT_EQ(renderer->condensed_face(), "Sans");
    FcPattern* pattern = FcNameParse(reinterpret_cast<FcChar8 const*>("Sans:weight=200"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    ASSERT_NE(match, nullptr);
    FcChar8* file = nullptr;
    ASSERT_EQ(FcPatternGetString(match, FC_FILE, 0, &file), FcResultMatch);
    EXPECT_EQ(std::filesystem::path(reinterpret_cast<char const*>(file)).parent_path(),
              std::filesystem::path(ROOST_TESTDATA_DIR) / "fonts");
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    EXPECT_GT(renderer->measure_text("NO BASTION", {12, 700, OverlayFace::Condensed, 2}).width, 40);
}

// name is both the trace label and the golden's file name. canvas_h and control are what the paint
// must give: the canvas can be lower than the placement's h, as when collapsed.
struct GoldenCase {
    char const* name;
    OverlayPrefs placement;
    bool with_room;
    std::uint32_t map_w, map_h; // 0: no picture
    std::int32_t canvas_h;
    OverlayRect control;
};

TEST_F(OverlayPaint, LayoutsMatchTheirGoldens) {
    OverlayRoomView const room = overlay_test_room();
    // The control sits 11 pixels below the top of the header band: 531 = 520 + 11, 467 = 456 + 11,
    // and 11 when the band is at the top. Without a room there is no control, and the canvas is
    // only the 44-pixel band.
    GoldenCase const cases[] = {
        {"expanded_520x720", placed(520, 720), true, 0, 0, 720, {488, 531, 22, 22}},
        {"expanded_520x500", placed(520, 500), true, 0, 0, 500, {488, 467, 22, 22}},
        {"collapsed_520", placed(520, 720, true), true, 0, 0, 44, {488, 11, 22, 22}},
        {"no_room_520", placed(520, 720), false, 0, 0, 44, {}},
        {"picture_256", placed(520, 720), true, 256, 256, 720, {488, 531, 22, 22}},
        {"picture_1024x512", placed(520, 720), true, 1024, 512, 720, {488, 531, 22, 22}},
    };
    for (GoldenCase const& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<OverlayMapImage> map;
        if (c.map_w)
            map = checker(c.map_w, c.map_h, 16);
        // Dropped so that a case can't show the scaled picture of the case before it.
        scaled = {};
        OverlayRect const control = paint(c.placement, c.with_room ? &room : nullptr, map ? &*map : nullptr);
        EXPECT_EQ(canvas.width, 520);
        EXPECT_EQ(canvas.height, c.canvas_h);
        EXPECT_EQ(control, c.control);
        expect_golden(canvas, c.name);
    }
}

// The header's background colour on the given row, away from every text.
std::uint32_t header_background(OverlayCanvas const& canvas, std::int32_t top) {
    return canvas.at(250, top + 40);
}

TEST_F(OverlayPaint, HeaderPlacesTheDotAndTheCountWhereverTheBandIs) {
    OverlayRoomView room = overlay_test_room();
    struct Case {
        OverlayPrefs placement;
        std::int32_t top;
    };
    // The band is 44 pixels high. It starts at 0 when collapsed, at 520 under the full map square,
    // and at 500 - 44 = 456 when the window is too low for both.
    for (Case const c :
         {Case{placed(520, 720, true), 0}, Case{placed(520, 720), 520}, Case{placed(520, 500), 456}}) {
        SCOPED_TRACE(c.top);
        struct Status {
            std::uint8_t status;
            std::uint32_t pixel; // premultiplied, fully opaque
        };
        for (Status const s : {Status{0, 0xFF3FB950}, Status{1, 0xFFFF9D2E}, Status{2, 0xFFE5533D}}) {
            room.status = s.status;
            (void)paint(c.placement, &room);
            EXPECT_EQ(canvas.at(474, c.top + 22), s.pixel);
        }
        // The member count ends at x = 462: nothing but the band between it and the dot.
        std::uint32_t const band = header_background(canvas, c.top);
        // The two loops belong together: the blank columns 463 to 468 alone would also pass if no
        // count were drawn, so some pixel in 452 to 462 must differ from the band.
        bool inked = false;
        for (std::int32_t y = c.top + 14; y < c.top + 30; ++y) {
            for (std::int32_t x = 463; x <= 468; ++x)
                EXPECT_EQ(canvas.at(x, y), band) << x << "," << y;
            for (std::int32_t x = 452; x <= 462; ++x)
                inked = inked || canvas.at(x, y) != band;
        }
        EXPECT_TRUE(inked);
    }
}

TEST_F(OverlayPaint, ListShowsAsManyRowsAsFit) {
    OverlayRoomView room = overlay_test_room();
    // Row k's accent bar is at x = 8..10 from y = 572 + 40k; the third row does not fit in 720.
    (void)paint(placed(520, 720), &room);
    EXPECT_EQ(canvas.at(9, 572 + 17), 0xFFFF9D2Eu);
    EXPECT_EQ(canvas.at(9, 612 + 17), 0xFFFF9D2Eu);
    EXPECT_NE(canvas.at(9, 652 + 17), 0xFF63D471u);
    (void)paint(placed(520, 760), &room);
    EXPECT_EQ(canvas.at(9, 652 + 17), 0xFF63D471u);
    // Without a list nothing is drawn under the band.
    (void)paint(placed(520, 500), &room);
    EXPECT_EQ(canvas.height, 500);
}

TEST_F(OverlayPaint, OnlyOpenRequestsPulse) {
    OverlayRoomView room = overlay_test_room();
    (void)paint(placed(520, 720), &room, nullptr, 0.0);
    // A copy, because the next paint overwrites the canvas. The times 0.0 and 0.9 are the low and
    // the peak of overlay_pulse, where a pulsing picture differs most.
    auto const first = canvas.pixels;
    (void)paint(placed(520, 720), &room, nullptr, 0.9);
    EXPECT_NE(canvas.pixels, first);

    for (auto& row : room.requests)
        row.open = false;
    // The counts are fields of their own and do not follow from the rows, so they are cleared by
    // hand to match.
    room.open_count = room.unseen_count = 0;
    (void)paint(placed(520, 720), &room, nullptr, 0.0);
    auto const still = canvas.pixels;
    (void)paint(placed(520, 720), &room, nullptr, 0.9);
    EXPECT_EQ(canvas.pixels, still);
}

TEST_F(OverlayPaint, RoomTextsAreNeverMarkup) {
    OverlayTextStyle const style{12, 700, OverlayFace::Condensed, 2};
    // Read as markup, the first text would be as wide as X alone. Shown as it is, it has eight
    // characters, hence more than three times the width.
    EXPECT_GT(renderer->measure_text("<b>X</b>", style).width, renderer->measure_text("X", style).width * 3);
    // A broken tag must not make the text vanish either.
    EXPECT_GT(renderer->measure_text("<span foo=", style).width, 0);
    canvas.resize_and_clear(60, 30);
    renderer->ensure_scratch(60, 48);
    EXPECT_EQ(renderer->draw_text(canvas, 0, 0, "", style, {255, 255, 255, 255}, OverlayAlign::Left), 0);
    EXPECT_EQ(canvas.pixels, std::vector<std::uint32_t>(60 * 30, 0u));
    // A text starting left of the canvas is clipped, not moved.
    EXPECT_GT(renderer->draw_text(canvas, -30, 0, "WWWW", style, {255, 255, 255, 255}, OverlayAlign::Left),
              30);
    // More than 30 pixels wide from x = -30, the text must reach into the canvas, so some pixel
    // has to be painted.
    EXPECT_NE(canvas.pixels, std::vector<std::uint32_t>(60 * 30, 0u));
}

TEST_F(OverlayPaint, PicturesScaleToTheInnerSideAndCentre) {
    // With cells of one pixel, neighbours differ in the first byte, so a sample one pixel off
    // along x or y is noticed.
    OverlayMapImage const square = checker(256, 256, 1);
    OverlayScaledMap const up = overlay_scale_map(square, 508);
    ASSERT_EQ(up.width, 508);
    ASSERT_EQ(up.height, 508);
    double const f = 508.0 / 256.0;
    // Each source pixel repeated: the target is the source pixel it falls in.
    for (std::int32_t y : {0, 1, 2, 255, 507})
        for (std::int32_t x : {0, 1, 3, 300, 507}) {
            // f is 1.984375, so x = 3 comes from source column 1 and x = 507 from column 255, the
            // last.
            auto const sx = static_cast<std::size_t>(x / f), sy = static_cast<std::size_t>(y / f);
            EXPECT_EQ(up.pixels[(static_cast<std::size_t>(y) * 508 + x) * 4],
                      square.pixels[(sy * 256 + sx) * 4])
                << x << "," << y;
        }

    OverlayMapImage const wide = checker(1024, 512, 2);
    OverlayScaledMap const down = overlay_scale_map(wide, 508);
    EXPECT_EQ(down.width, 508);
    EXPECT_EQ(down.height, 254);

    // Opaque white, blended at 0.95 over the map square, centred vertically.
    OverlayMapImage white{
        .pixels = std::vector<std::uint8_t>(1024 * 512 * 4, 255), .width = 1024, .height = 512};
    OverlayRoomView empty = overlay_test_room();
    empty.shapes.clear();
    empty.requests.clear();
    (void)paint(placed(520, 720), &empty, &white);
    std::uint32_t const square_bg = canvas.at(100, 100);
    // The 508-pixel square starts at 6. The picture is 254 high, so (508 - 254) / 2 = 127 rows
    // stay free above and below: its rows run from 133 to 386, and 132 and 387 show the
    // background.
    EXPECT_EQ(canvas.at(100, 6 + 127), canvas.at(300, 6 + 127 + 253));
    EXPECT_GT(canvas.at(100, 6 + 127) & 0xFF, 230u);
    EXPECT_EQ(canvas.at(300, 6 + 126), canvas.at(300, 6 + 127 + 254));
    EXPECT_LT(canvas.at(300, 6 + 126) & 0xFF, 40u);
    (void)square_bg;

    // A picture that would scale to nothing still gives a pixel.
    OverlayMapImage const thin{
        .pixels = std::vector<std::uint8_t>(4000 * 4, 200), .width = 4000, .height = 1};
    // 1 * 508 / 4000 is 0.127, which would round to no row at all, so the height is held at 1.
    OverlayScaledMap const line = overlay_scale_map(thin, 508);
    EXPECT_EQ(line.width, 508);
    EXPECT_EQ(line.height, 1);
}

TEST_F(OverlayPaint, PresentAlphaIsClampedAndRounded) {
    struct Case {
        double opacity;
        std::uint8_t alpha;
    };
    // 0.02 alone would give 5, so the 13 shows a lower bound on the opacity. 0.5 gives 127.5 and
    // rounds up to 128, 0.75 gives 191.25 and rounds to 191. NaN counts as fully opaque.
    for (Case const c :
         {Case{0.02, 13}, Case{1.3, 255}, Case{0.5, 128}, Case{0.75, 191}, Case{std::nan(""), 255}})
        EXPECT_EQ(overlay_present_alpha(c.opacity), c.alpha) << c.opacity;
    EXPECT_DOUBLE_EQ(overlay_pulse(0), 0.0);
    EXPECT_NEAR(overlay_pulse(0.9), 1.0, 1e-12);
    EXPECT_NEAR(overlay_pulse(1.8), 0.0, 1e-12);
}

} // namespace
} // namespace roost
