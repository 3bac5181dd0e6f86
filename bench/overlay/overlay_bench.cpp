// The overlay repaints its whole picture on every 100 ms tick while requests
// are unseen, on the overlay thread, by our own rasteriser. It should cost no
// more than one and a half times what Cairo takes to draw the same shapes and
// texts (with the same fonts, through Pango) onto an image surface.
//
// cost_vs_cairo: seconds for one overlay_paint of the 520×720 layout with
// 200 shapes and 20 request rows over seconds for Cairo drawing that picture
// (goal at most 1.5). Each iteration times one Cairo paint right after ours.
//
// present_vs_put_image: seconds for one present of that canvas to the
// overlay's window on a private Xvfb (shared memory when the server offers
// it), up to the server having taken the pixels, over seconds for one plain
// xcb_put_image of the same buffer into a 32-bit pixmap of a second
// connection, up to the same point. Each iteration times one of each.

#include "app/overlay/overlay_paint.hpp"
#include "platform/overlay/overlay_window.hpp"
#include "tests/app/overlay/overlay_test_fonts.hpp"
#include "tests/app/overlay/overlay_test_scene.hpp"
#include "tests/platform/support/xvfb.hpp"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <pango/pangocairo.h>
#include <string>
#include <xcb/xcb.h>

namespace {

using namespace roost;

// Built on the first call and kept until the process ends. The benchmarks call this for that
// effect alone and drop the result, before they draw any text.
roost::testing::PinnedTestFonts const& fonts() {
    static roost::testing::PinnedTestFonts const pinned(std::filesystem::path(ROOST_SOURCE_DIR) /
                                                        "tests/data/fonts");
    return pinned;
}

// One room shared by both painters, so they draw from the same data. The paints ahead of the loop
// in BM_OverlayPaint build it outside the measured time.
OverlayRoomView const& scene() {
    static OverlayRoomView const room = roost::testing::overlay_bench_room(200, 20);
    return room;
}

// The same 520 by 720 is written as plain numbers in CairoScene, in PlainPutImage and in the
// window of BM_OverlayPresent. A change here has to be made there too, or the pictures no longer
// match.
OverlayPrefs const placement{.w = 520, .h = 720, .placed = true};

// The same picture drawn with Cairo's own rasteriser and Pango's text.
class CairoScene {
public:
    // Surface, context and layout are made once and reused by every paint, so the Cairo timing
    // covers drawing and not the allocation of a 520 by 720 image.
    CairoScene() {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 520, 720);
        cr = cairo_create(surface);
        layout = pango_cairo_create_layout(cr);
    }
    ~CairoScene() {
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }

    // Draws back to front: map square, shapes, request markers, header bar, then the request list.
    // `p` only widens the rings around open requests: at 0.4 a map ring has radius 9 + 4 * 0.4 =
    // 10.6.
    void paint(OverlayRoomView const& room, double p) {
        // The save and restore keep the CLEAR operator to this one paint, so what follows blends
        // normally. Without the clear, the translucent colours would build up over the previous
        // frame.
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
        double const S = 520, m = 6, I = S - 2 * m;
        rounded(0, 0, S, S, 8, {7, 10, 12, 214});
        rect(0, 0, S, 1, {38, 57, 74, 120});
        rect(0, S - 1, S, 1, {38, 57, 74, 120});
        rect(0, 0, 1, S, {38, 57, 74, 120});
        rect(S - 1, 0, 1, S, {38, 57, 74, 120});
        text(S / 2, S / 2 - 8, "NO MAP · GRID ONLY", 12, 600, 2, {91, 109, 120, 255}, 1);
        // Scales a point from the unit square into the map less its margin of 6: 0 lands at 6, 0.5
        // at 0.5 * 508 + 6 = 260, and 1 at 514.
        auto at = [&](OverlayPoint q) { return std::pair{q.x * I + m, q.y * I + m}; };
        for (OverlayShape const& shape : room.shapes) {
            if (auto const* line = std::get_if<OverlayPolyline>(&shape)) {
                for (std::size_t k = 0; k < line->points.size(); ++k) {
                    auto [x, y] = at(line->points[k]);
                    k == 0 ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
                }
                if (line->fill) {
                    source(*line->fill);
                    // Filling normally consumes the path; the preserving form keeps it for the
                    // outline stroked below. The stroke then clears it, so the next polyline
                    // starts afresh.
                    cairo_fill_preserve(cr);
                }
                source(line->color);
                cairo_set_line_width(cr, line->width);
                cairo_stroke(cr);
            } else if (auto const* label = std::get_if<OverlayText>(&shape)) {
                auto [x, y] = at(label->position);
                text(x, y - 7, label->text, 11, 700, 1, label->color, 0);
            } else if (auto const* marker = std::get_if<OverlayMarker>(&shape)) {
                auto [x, y] = at(marker->position);
                disc(x, y, 11, {9, 13, 17, 224});
                ring(x, y, 11, 2, marker->color);
                text(x, y - 6, marker->kind_label, 10, 800, 0, marker->color, 1);
                text(x, y + 12, marker->label, 9, 700, 1, marker->color, 1);
            }
        }
        // Every request gets a marker on the map, while the list further down stops at the rows
        // that fit. Coming after the shapes, the markers lie on top of them.
        for (OverlayRequestRow const& row : room.requests) {
            auto [x, y] = at(row.position);
            if (row.open)
                ring(x, y, 9 + 4 * p, 1.5, row.color);
            // Painted after the ring, so it hides the ring's inner half when the two meet: at `p`
            // 0 the ring spans 8.25 to 9.75 and the disc reaches 9.
            disc(x, y, 9, row.color);
            text(x, y - 6, row.glyph, 10, 800, 0, {26, 16, 4, 255}, 1);
        }
        rounded(10, 10, 130, 20, 4, {7, 10, 12, 200});
        text(18, 14, "ZESTY · ROUND 3", 10, 600, 2, {143, 165, 179, 255}, 0);

        double const top = S, cy = top + 22;
        rounded(0, top, 520, 44, 6, {15, 23, 28, 240});
        rect(0, top, 520, 1, {47, 70, 88, 120});
        rounded(10, cy - 11, 22, 22, 4, {255, 157, 46, 255});
        text(21, cy - 8, "T", 14, 800, 0, {26, 16, 4, 255}, 1);
        // `text` returns the width it drew, so each item starts 12 pixels after the end of the one
        // before. A name 100 wide would put the room code at 42 + 100 + 12 = 154.
        double x = 42 + text(42, cy - 7, "IRON WOLVES", 12, 700, 2, {230, 238, 244, 255}, 0) + 12;
        x += text(x, cy - 7, room.code, 13, 800, 3, {255, 157, 46, 255}, 0) + 12;
        text(x, cy - 6, room.member_name, 11, 500, 0, {143, 165, 179, 255}, 0);
        rounded(488, cy - 11, 22, 22, 4, {22, 34, 42, 200});
        cairo_move_to(cr, 494, cy - 2.75);
        cairo_line_to(cr, 499, cy + 2.75);
        cairo_line_to(cr, 504, cy - 2.75);
        source({143, 165, 179, 255});
        cairo_set_line_width(cr, 1.8);
        cairo_stroke(cr);
        disc(474, cy, 4.5, {63, 185, 80, 255});
        // From here the header is laid out from right to left, each text aligned by its right
        // edge. If the count is 10 wide, the next text ends at 462 - 10 - 12 = 440, and the dot
        // sits 8 left of where that text begins.
        double const t3 =
            text(462, cy - 6, std::to_string(room.member_count), 11, 700, 1, {143, 165, 179, 255}, 2);
        double const t4 = text(462 - t3 - 12, cy - 6, "14 NEW · 14 OPEN", 11, 700, 1, {255, 157, 46, 255}, 2);
        disc(462 - t3 - 12 - t4 - 8, cy, 3.5, {255, 157, 46, 255});

        double const T = top + 44;
        // Whole rows of 40 pixels that fit below the header, by integer division: (720 - 564 - 42)
        // / 40 = 114 / 40 = 2. So of the 20 requests only the first two are listed; a shorter list
        // gives fewer.
        std::size_t const n =
            std::min<std::size_t>(room.requests.size(), (720 - static_cast<int>(T) - 42) / 40);
        for (std::size_t k = 0; k < n; ++k) {
            OverlayRequestRow const& row = room.requests[k];
            // Rows are 34 high with a gap of 6: the first starts at 572 with its centre line at
            // 589, the second at 612 with 629.
            double const yk = T + 8 + static_cast<double>(k) * 40, rcy = yk + 17;
            rounded(8, yk, 504, 34, 6, {15, 23, 28, 226});
            rect(8, yk, 3, 34, row.color);
            if (row.open)
                ring(30, rcy, 9 + 3 * p, 1.5, row.color);
            disc(30, rcy, 9, row.color);
            text(30, rcy - 6, row.glyph, 10, 800, 0, {26, 16, 4, 255}, 1);
            text(46, rcy - 11, row.kind_label, 11, 700, 1, {230, 238, 244, 255}, 0);
            text(46, rcy + 1, "by " + row.by + " · " + row.age, 10, 500, 0, {143, 165, 179, 255}, 0);
            text(502, rcy - 5, row.status_label, 10, 700, 1, row.color, 2);
        }
        // Completes any drawing still pending on the surface, so that work falls inside the
        // caller's timing.
        cairo_surface_flush(surface);
    }

private:
    // Cairo takes channels from 0 to 1 and colour not yet multiplied by alpha, so each byte is
    // simply divided: an alpha of 214 becomes about 0.84.
    void source(OverlayColor c) {
        cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
    }
    void rect(double x, double y, double w, double h, OverlayColor c) {
        cairo_rectangle(cr, x, y, w, h);
        source(c);
        cairo_fill(cr);
    }
    // Four quarter circles, clockwise from the top right; Cairo adds the straight edges between
    // them. The new sub-path stops a line being drawn from an earlier current point. `r` must not
    // exceed half the shorter side, or the corners overlap.
    void rounded(double x, double y, double w, double h, double r, OverlayColor c) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - r, y + r, r, -std::numbers::pi / 2, 0);
        cairo_arc(cr, x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
        cairo_arc(cr, x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
        cairo_arc(cr, x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
        cairo_close_path(cr);
        source(c);
        cairo_fill(cr);
    }
    void disc(double x, double y, double r, OverlayColor c) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi);
        source(c);
        cairo_fill(cr);
    }
    // The stroke is centred on the radius, so half the width falls on each side: radius 11 and
    // width 2 cover 10 to 12.
    void ring(double x, double y, double r, double width, OverlayColor c) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, y, r, 0, 2 * std::numbers::pi);
        source(c);
        cairo_set_line_width(cr, width);
        cairo_stroke(cr);
    }
    // `x` is the left edge, the centre or the right edge for `align` 0, 1 or 2, and `y` is the top
    // of the text, not its baseline. Returns the width in pixels, which the header uses to place
    // the neighbouring item.
    double text(double x, double y, std::string const& t, int size, int weight, int spacing, OverlayColor c,
                int align) {
        // Empty text counts as width 0, so a caller's chain of positions goes on with just its
        // fixed gaps.
        if (t.empty())
            return 0;
        PangoFontDescription* desc = pango_font_description_from_string("Sans");
        pango_font_description_set_weight(desc, static_cast<PangoWeight>(weight));
        // An absolute size is in device units, here pixels, so the screen's dots per inch do not
        // change it. Pango counts in fractions of a unit, hence the scale.
        pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
        pango_layout_set_font_description(layout, desc);
        // The layout keeps its own copy of the description, so this one can go at once.
        pango_font_description_free(desc);
        PangoAttrList* attrs = pango_attr_list_new();
        // The list takes over the attribute, and the layout holds its own reference to the list,
        // so the single unref below is all the cleanup needed.
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(spacing * PANGO_SCALE));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
        pango_layout_set_text(layout, t.data(), static_cast<int>(t.size()));
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        // `w` is an integer, so centring drops the half pixel: a width of 15 at `x` 260 starts at
        // 260 - 7 = 253. The floor below then puts the text on whole pixels.
        double const left = align == 1 ? x - w / 2 : align == 2 ? x - w : x;
        cairo_move_to(cr, std::floor(left), std::floor(y));
        source(c);
        pango_cairo_show_layout(cr, layout);
        return w;
    }

    cairo_surface_t* surface;
    cairo_t* cr;
    PangoLayout* layout;
};

CairoScene& cairo_scene() {
    static CairoScene scene_;
    return scene_;
}

// The ratio comes from this function's own two clocks, while the benchmark's reported time covers
// our paint alone. Canvas and scaled map live across iterations, so a repaint reuses them as they
// are.
void BM_OverlayPaint(benchmark::State& state) {
    (void)fonts();
    auto renderer = overlay_renderer_new();
    OverlayCanvas canvas;
    OverlayScaledMap scaled;
    // One paint by each side before the loop, so first-use work such as building the scene and the
    // Cairo objects is not measured.
    overlay_paint(*renderer, canvas, scaled, {placement, &scene(), nullptr, 0.4});
    cairo_scene().paint(scene(), 0.4);
    // Each of our paints is followed by one Cairo paint, timed apart from the
    // benchmark's clock, so both see the same machine load.
    std::chrono::duration<double> ours{}, cairo{};
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            overlay_paint(*renderer, canvas, scaled, {placement, &scene(), nullptr, 0.4}));
        benchmark::DoNotOptimize(canvas.pixels.data());
        auto const middle = std::chrono::steady_clock::now();
        ours += middle - start;
        state.PauseTiming();
        auto const cairo_start = std::chrono::steady_clock::now();
        cairo_scene().paint(scene(), 0.4);
        cairo += std::chrono::steady_clock::now() - cairo_start;
        state.ResumeTiming();
    }
    // A ratio of the two totals rather than a mean of ratios, so one odd iteration weighs little.
    // The guard avoids dividing by zero.
    if (cairo.count() > 0)
        state.counters["cost_vs_cairo"] = ours.count() / cairo.count();
}

// Gives Cairo's time on its own in the report; the ratio in BM_OverlayPaint does not use it.
void BM_CairoSamePicture(benchmark::State& state) {
    (void)fonts();
    for (auto _ : state)
        cairo_scene().paint(scene(), 0.4);
}

// The baseline of a present: the same pixels pushed by one PutImage request
// into a pixmap of the window's depth, on a connection of its own.
class PlainPutImage {
public:
    // A failed connection or a refused pixmap leaves `m_ok` false, and the caller must ask `ok()`
    // before `put`.
    explicit PlainPutImage(std::string const& display) : m_c(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(m_c))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_pixmap = xcb_generate_id(m_c);
        m_gc = xcb_generate_id(m_c);
        // The checked request waits for the server's verdict, so `ok()` reflects a pixmap that
        // really exists. No error comes back as null, which `free` accepts.
        auto* error =
            xcb_request_check(m_c, xcb_create_pixmap_checked(m_c, 32, m_pixmap, screen->root, 520, 720));
        m_ok = error == nullptr;
        std::free(error);
        // A graphics context only works with drawables of the depth it was made for, so it is
        // created from the 32-bit pixmap and not from the root window.
        if (m_ok)
            xcb_create_gc(m_c, m_gc, m_pixmap, 0, nullptr);
    }
    // Runs after a failed connect too, since xcb hands back an object that still has to be
    // released. Closing the connection makes the server drop the pixmap and the context.
    ~PlainPutImage() { xcb_disconnect(m_c); }
    // A copy would disconnect the same connection twice.
    PlainPutImage(PlainPutImage const&) = delete;
    PlainPutImage& operator=(PlainPutImage const&) = delete;

    [[nodiscard]] bool ok() const { return m_ok; }
    // The pixels must be exactly width times height, four bytes each: 520 * 720 * 4 = 1,497,600
    // bytes in one request.
    void put(OverlayCanvas const& canvas) {
        xcb_put_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_pixmap, m_gc, std::uint16_t(canvas.width),
                      std::uint16_t(canvas.height), 0, 0, 0, 32, std::uint32_t(canvas.pixels.size() * 4),
                      reinterpret_cast<std::uint8_t const*>(canvas.pixels.data()));
        // The server handles a connection's requests in order, so the reply to this small query
        // arrives only once it has taken the image. Without the wait, only the sending would be
        // timed.
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

private:
    xcb_connection_t* m_c;
    xcb_pixmap_t m_pixmap = 0;
    xcb_gcontext_t m_gc = 0;
    bool m_ok = false;
};

void BM_OverlayPresent(benchmark::State& state) {
    (void)fonts();
    // Declared before the window and the baseline, so it is destroyed after both and they close
    // their connections while the server still runs.
    auto server = roost::test::Xvfb::start("1280x800x24");
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    auto window = platform::OverlayWindow::create(server->display(), {0, 0, 520, 720}, false);
    PlainPutImage baseline(server->display());
    if (!window || !baseline.ok()) {
        state.SkipWithError("the overlay window or the baseline pixmap cannot be made");
        return;
    }
    (*window)->show();
    auto renderer = overlay_renderer_new();
    OverlayCanvas canvas;
    OverlayScaledMap scaled;
    // Painted once only: every iteration presents these same pixels, so no rasterising enters the
    // timing. One present and one put follow as an unmeasured first round.
    overlay_paint(*renderer, canvas, scaled, {placement, &scene(), nullptr, 0.4});
    (*window)->present(canvas.pixels, canvas.width, canvas.height, 255);
    baseline.put(canvas);
    std::chrono::duration<double> ours{}, plain{};
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        (*window)->present(canvas.pixels, canvas.width, canvas.height, 255);
        auto const middle = std::chrono::steady_clock::now();
        // Our share ends here. Draining the window's events at the end of the loop counts in the
        // benchmark's own time but not in the ratio.
        ours += middle - start;
        state.PauseTiming();
        auto const plain_start = std::chrono::steady_clock::now();
        baseline.put(canvas);
        plain += std::chrono::steady_clock::now() - plain_start;
        state.ResumeTiming();
        (void)(*window)->take_events();
    }
    if (plain.count() > 0)
        state.counters["present_vs_put_image"] = ours.count() / plain.count();
}

} // namespace

BENCHMARK(BM_OverlayPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CairoSamePicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayPresent)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
