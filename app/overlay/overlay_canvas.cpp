/*
 * Draws anti-aliased shapes and text into a canvas of premultiplied 32-bit pixels. The shape
 * functions clip to the canvas, turn geometry into a coverage from 0 to 1, scale it by the
 * colour's alpha and end in blend_at, which does no bounds check of its own. Text takes a longer
 * way: fontconfig settles the family names, Pango lays the text out, Cairo paints it white into a
 * scratch bitmap, and draw_text reads that bitmap back as coverage. The renderer keeps one layout
 * and one scratch bitmap between calls, so draw_text paints nothing until ensure_scratch has
 * succeeded, while measuring works without it.
 */
#include "app/overlay/overlay_canvas.hpp"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <string>
#include <tuple>

namespace roost {

// Negative sizes count as 0, so pixels holds exactly width × height values afterwards. The row
// arithmetic in the drawing functions depends on that.
void OverlayCanvas::resize_and_clear(std::int32_t w, std::int32_t h) {
    w = std::max(w, 0);
    h = std::max(h, 0);
    // Widened before multiplying: 65536 × 65536 would not fit in 32 bits.
    auto const count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (w != width || h != height) {
        width = w;
        height = h;
        pixels.assign(count, 0);
        return;
    }
    std::fill(pixels.begin(), pixels.end(), 0u);
}

namespace {

// One channel of source-over, with src weighted by a and dst by the rest. The added 0.5 makes the
// truncating cast round to nearest: dst 100, src 200, a 0.5 gives 150.5, stored as 150. The clamp
// keeps the result within a byte, so it cannot spill into the next channel when packed.
inline std::uint32_t mix_channel(std::uint32_t dst, float src, float a) {
    float const v = static_cast<float>(dst) * (1.0f - a) + src * a + 0.5f;
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 255.0f));
}

// The caller has checked that (x, y) lies on the canvas.
inline void blend_at(std::uint32_t& pixel, OverlayColor color, float a) {
    if (a >= 1.0f) {
        // dst × 0 + src × 1 + 0.5, truncated: the colour itself.
        pixel = std::uint32_t{color.b} | (std::uint32_t{color.g} << 8) | (std::uint32_t{color.r} << 16) |
                0xFF000000u;
        return;
    }
    std::uint32_t const d = pixel;
    std::uint32_t const b = mix_channel(d & 0xFFu, color.b, a);
    std::uint32_t const g = mix_channel((d >> 8) & 0xFFu, color.g, a);
    std::uint32_t const r = mix_channel((d >> 16) & 0xFFu, color.r, a);
    // Alpha moves towards 255 by the same formula as the colours, which keeps the pixel
    // premultiplied. White at a = 0.5 over a cleared pixel gives 128 in all four channels.
    std::uint32_t const al = mix_channel(d >> 24, 255.0f, a);
    pixel = b | (g << 8) | (r << 16) | (al << 24);
}

// Big fills cover runs of equal pixels at equal coverage: the last result is
// reused for them, bit for bit what the blend would give.
struct BlendMemo {
    std::uint32_t dst = 0;
    // No alpha that passes the threshold in blend can equal -1, so the first pixel is always
    // computed.
    float a = -1.0f;
    std::uint32_t out = 0;

    // The colour is not part of the comparison, so one memo must serve one colour only; each fill
    // makes its own.
    void blend(std::uint32_t& pixel, OverlayColor color, float coverage) {
        float const alpha = coverage * static_cast<float>(color.a) / 255.0f;
        // At this alpha a channel moves by at most 255 × 0.0015 = 0.38, which rounds back to the
        // old value, so skipping the pixel loses nothing.
        if (alpha <= 0.0015f)
            return;
        if (pixel == dst && alpha == a) {
            pixel = out;
            return;
        }
        // The key is the pixel before blending, so it has to be saved before blend_at overwrites
        // it.
        dst = pixel;
        a = alpha;
        blend_at(pixel, color, alpha);
        out = pixel;
    }
};

// Indexes the buffer without a check: the caller must already have clipped x and y.
inline void blend(OverlayCanvas& canvas, std::int32_t x, std::int32_t y, OverlayColor color, float coverage) {
    float const a = coverage * static_cast<float>(color.a) / 255.0f;
    if (a <= 0.0015f)
        return;
    blend_at(canvas.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas.width) +
                           static_cast<std::size_t>(x)],
             color, a);
}

// A half-open range of pixels. It is empty when an end is not past its start, and loops over it
// then do nothing.
struct Box {
    std::int32_t x0, y0, x1, y1; // x1, y1 exclusive
};

// The circle's bounds with a pixel of margin for the soft rim, cut to the canvas. With cx 10 and r
// 3, x runs from 6 up to but not including 14.
Box circle_box(OverlayCanvas const& canvas, float cx, float cy, float r) {
    auto lo = [](float v) { return static_cast<std::int32_t>(std::max(std::floor(v), -1.0f)); };
    auto hi = [](float v, std::int32_t limit) {
        return static_cast<std::int32_t>(std::min(std::ceil(v), static_cast<float>(limit)));
    };
    return Box{std::max(lo(cx - r - 1), 0), std::max(lo(cy - r - 1), 0), hi(cx + r + 1, canvas.width),
               hi(cy + r + 1, canvas.height)};
}

} // namespace

void overlay_blend_pixel(OverlayCanvas& canvas, std::int32_t x, std::int32_t y, OverlayColor color,
                         float coverage) {
    // Needed before blend, where a bad x could land in a neighbouring row instead of failing.
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height)
        return;
    blend(canvas, x, y, color, coverage);
}

void overlay_fill_rect(OverlayCanvas& canvas, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                       OverlayColor color) {
    // Coverage is 1 across the whole rectangle, so the colour's alpha alone decides whether
    // anything would show.
    float const a = static_cast<float>(color.a) / 255.0f;
    if (a <= 0.0015f)
        return;
    std::int64_t const x0 = std::max<std::int64_t>(x, 0);
    std::int64_t const y0 = std::max<std::int64_t>(y, 0);
    // The sum is taken in 64 bits because x + w may exceed 32. With x = -5 and w = 20 on a canvas
    // 10 wide, the columns are 0 to 9; a negative w leaves none.
    std::int64_t const x1 = std::min<std::int64_t>(std::int64_t{x} + w, canvas.width);
    std::int64_t const y1 = std::min<std::int64_t>(std::int64_t{y} + h, canvas.height);
    BlendMemo memo;
    for (std::int64_t py = y0; py < y1; ++py) {
        auto* row = canvas.pixels.data() + py * canvas.width;
        for (std::int64_t px = x0; px < x1; ++px)
            memo.blend(row[px], color, 1.0f);
    }
}

void overlay_fill_rounded_rect(OverlayCanvas& canvas, std::int32_t x, std::int32_t y, std::int32_t w,
                               std::int32_t h, float radius, OverlayColor color) {
    // A radius beyond half the shorter side would make the corner arcs overlap. A 40 × 20 box
    // asked for radius 50 gets 10 and becomes a pill.
    float const r = std::max(std::min({radius, static_cast<float>(w) / 2, static_cast<float>(h) / 2}), 0.0f);
    std::int64_t const x0 = std::max<std::int64_t>(x, 0);
    std::int64_t const y0 = std::max<std::int64_t>(y, 0);
    std::int64_t const x1 = std::min<std::int64_t>(std::int64_t{x} + w, canvas.width);
    std::int64_t const y1 = std::min<std::int64_t>(std::int64_t{y} + h, canvas.height);
    // These four lines bound the rectangle shrunk by r on each side. A pixel's distance to that
    // inner rectangle decides its coverage, which gives straight edges and round corners from one
    // rule.
    float const left = static_cast<float>(x) + r;
    float const right = static_cast<float>(x) + static_cast<float>(w) - r;
    float const top = static_cast<float>(y) + r;
    float const bottom = static_cast<float>(y) + static_cast<float>(h) - r;
    BlendMemo memo;
    for (std::int64_t py = y0; py < y1; ++py) {
        float const Y = static_cast<float>(py) + 0.5f;
        float const dy = std::max({top - Y, Y - bottom, 0.0f});
        auto* row = canvas.pixels.data() + py * canvas.width;
        for (std::int64_t px = x0; px < x1; ++px) {
            float const X = static_cast<float>(px) + 0.5f;
            float const dx = std::max({left - X, X - right, 0.0f});
            // Only the corners need the distance; the edges are one axis away.
            float const d = dx == 0.0f ? dy : dy == 0.0f ? dx : std::sqrt(dx * dx + dy * dy);
            // Coverage falls from 1 to 0 over the pixel centred on the outline. With radius 8 at
            // the origin, pixel (2, 2) has dx = dy = 5.5, so d is 7.78 and coverage 0.72; pixel
            // (0, 0) has d 10.6 and stays untouched.
            memo.blend(row[px], color, std::clamp(r + 0.5f - d, 0.0f, 1.0f));
        }
    }
}

void overlay_fill_circle(OverlayCanvas& canvas, float cx, float cy, float r, OverlayColor color) {
    Box const box = circle_box(canvas, cx, cy, r);
    // Outside r + 0.5 the coverage is 0, inside r − 0.5 it is 1: only the rim
    // needs the square root.
    float const outer = (r + 0.5f) * (r + 0.5f);
    // At r of 0.5 or less no pixel is fully inside. The -1 can never be reached by a squared
    // distance, so each pixel takes the ramp, and a disc of r 0.25 peaks at coverage 0.75.
    float const inner = r > 0.5f ? (r - 0.5f) * (r - 0.5f) : -1.0f;
    for (std::int32_t py = box.y0; py < box.y1; ++py) {
        float const dy = static_cast<float>(py) + 0.5f - cy;
        // The squared half-width of the outer circle on this row; zero or less means the row
        // misses it, and the square root below needs it positive.
        float const room = outer - dy * dy;
        if (room <= 0.0f)
            continue;
        // The row's span inside the outer circle, widened by a pixel: the
        // test below still decides each pixel.
        float const half = std::sqrt(room);
        std::int32_t const from = std::max(box.x0, static_cast<std::int32_t>(std::floor(cx - half)) - 1);
        std::int32_t const to = std::min(box.x1, static_cast<std::int32_t>(std::ceil(cx + half)) + 1);
        auto* row = canvas.pixels.data() + static_cast<std::ptrdiff_t>(py) * canvas.width;
        for (std::int32_t px = from; px < to; ++px) {
            float const dx = static_cast<float>(px) + 0.5f - cx;
            float const d2 = dx * dx + dy * dy;
            if (d2 >= outer)
                continue;
            // With r = 3, inner is 6.25 and outer 12.25: a squared distance of 9 gives 3.5 - 3 =
            // 0.5, half coverage right on the outline.
            float const c = d2 <= inner ? 1.0f : std::clamp(r + 0.5f - std::sqrt(d2), 0.0f, 1.0f);
            float const a = c * static_cast<float>(color.a) / 255.0f;
            if (a > 0.0015f)
                blend_at(row[px], color, a);
        }
    }
}

void overlay_stroke_circle(OverlayCanvas& canvas, float cx, float cy, float r, float line_width,
                           OverlayColor color) {
    Box const box = circle_box(canvas, cx, cy, r);
    for (std::int32_t py = box.y0; py < box.y1; ++py) {
        float const dy = static_cast<float>(py) + 0.5f - cy;
        for (std::int32_t px = box.x0; px < box.x1; ++px) {
            float const dx = static_cast<float>(px) + 0.5f - cx;
            float const d = std::sqrt(dx * dx + dy * dy);
            float const c = std::clamp(line_width / 2 + 0.5f - std::abs(d - r), 0.0f, 1.0f);
            blend(canvas, px, py, color, c);
        }
    }
}

void overlay_stamp_segment(OverlayCanvas& canvas, OverlayPoint from, OverlayPoint to, float radius,
                           OverlayColor color) {
    float const dx = to.x - from.x;
    float const dy = to.y - from.y;
    float const length = std::sqrt(dx * dx + dy * dy);
    // A NaN or huge length must not spin for ever.
    float const steps = std::isfinite(length) ? std::min(std::ceil(2 * length), 1.0e6f) : 1.0f;
    // At least one step, so t never divides by zero and a segment of no length still leaves a dot.
    // A length of 10 gives 20 steps and 21 discs; no length gives two discs on one spot, so a
    // translucent colour lands twice there.
    std::int32_t const n = std::max(1, static_cast<std::int32_t>(steps));
    for (std::int32_t i = 0; i <= n; ++i) {
        float const t = static_cast<float>(i) / static_cast<float>(n);
        overlay_fill_circle(canvas, from.x + dx * t, from.y + dy * t, radius, color);
    }
}

void overlay_fill_polygon(OverlayCanvas& canvas, std::span<OverlayPoint const> points, OverlayColor color) {
    if (points.size() < 3)
        return;
    float min_y = points[0].y, max_y = points[0].y;
    for (auto const& p : points) {
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    // An infinite y leaves no usable range of rows, so the whole polygon is dropped.
    if (!std::isfinite(min_y) || !std::isfinite(max_y))
        return;
    std::int32_t const y0 = static_cast<std::int32_t>(std::max(std::floor(min_y), 0.0f));
    std::int32_t const y1 =
        static_cast<std::int32_t>(std::min(std::ceil(max_y), static_cast<float>(canvas.height)));
    std::vector<float> crossings;
    crossings.reserve(points.size());
    BlendMemo memo;
    for (std::int32_t y = y0; y < y1; ++y) {
        // Each row is sampled once, along the line through its pixel centres.
        float const Y = static_cast<float>(y) + 0.5f;
        crossings.clear();
        for (std::size_t k = 0; k < points.size(); ++k) {
            OverlayPoint const a = points[k];
            OverlayPoint const b = points[(k + 1) % points.size()];
            // An edge owns its smaller y but not its larger one, so a vertex where the outline
            // passes through a row counts once, not twice, and the crossings stay paired.
            // Horizontal edges never match, which keeps the division below from dividing by zero.
            if ((Y >= a.y && Y < b.y) || (Y < a.y && Y >= b.y))
                crossings.push_back(a.x + (b.x - a.x) * (Y - a.y) / (b.y - a.y));
        }
        std::sort(crossings.begin(), crossings.end());
        // Sorted crossings are taken in pairs: inside from the first to the second, outside until
        // the third. Overlapping parts of the outline therefore leave holes.
        for (std::size_t k = 0; k + 1 < crossings.size(); k += 2) {
            // Rounding inwards keeps only pixels lying wholly between the crossings: 2.3 and 7.8
            // fill columns 3 to 6. A span narrower than a pixel may fill none.
            float const left = std::max(std::ceil(crossings[k]), 0.0f);
            float const right = std::min(std::floor(crossings[k + 1]), static_cast<float>(canvas.width));
            auto* row = canvas.pixels.data() + static_cast<std::ptrdiff_t>(y) * canvas.width;
            for (auto x = static_cast<std::int32_t>(left); x < static_cast<std::int32_t>(right); ++x)
                memo.blend(row[x], color, 1.0f);
        }
    }
}

namespace {

// The release function is part of the type, so an owner is just the pointer with no function
// stored beside it. unique_ptr does not call it for null.
template <typename T, auto Free>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, auto Free>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using SurfacePtr = Owned<cairo_surface_t, cairo_surface_destroy>;
using CairoPtr = Owned<cairo_t, cairo_destroy>;
using FontDescPtr = Owned<PangoFontDescription, pango_font_description_free>;
using AttrListPtr = Owned<PangoAttrList, pango_attr_list_unref>;

// g_object_unref takes any GObject, so one deleter serves the font map, the context and the
// layout.
struct GObjectUnref {
    void operator()(void* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Folds only A to Z and ignores the locale; all other bytes, such as those of UTF-8 names, must
// match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// The first candidate that fontconfig really has (any of a font's family
// names counts); the last candidate otherwise.
std::string pick_font_face(std::initializer_list<char const*> candidates) {
    std::string chosen;
    for (char const* candidate : candidates) {
        // Set before the test, so that the last name stands when none is found. A generic name
        // such as "Sans" may fail the comparison and still be returned, for Pango to resolve.
        chosen = candidate;
        FcPattern* pattern = FcNameParse(reinterpret_cast<FcChar8 const*>(candidate));
        if (!pattern)
            continue;
        // FcFontMatch expects both substitutions to have been applied to the pattern first.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // Fontconfig answers with the nearest font even when the family is not installed, so a
        // result alone proves nothing and its names must be compared.
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        bool found = false;
        if (match) {
            FcChar8* family = nullptr;
            // The family string belongs to match, so the comparison has to finish before the
            // pattern is destroyed.
            for (int i = 0; !found && FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i)
                found = ascii_iequal(reinterpret_cast<char const*>(family), candidate);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
        if (found)
            return chosen;
    }
    return chosen;
}

// The single layout_ always holds the text and style of the last call, which draw_text uses to
// paint what it has just measured.
class PangoOverlayRenderer final : public OverlayRenderer {
public:
    PangoOverlayRenderer() {
        sans_ = pick_font_face({"IBM Plex Sans", "Sans"});
        condensed_ = pick_font_face({"IBM Plex Sans Condensed", "IBM Plex Sans", "Sans"});
        font_map_.reset(pango_cairo_font_map_new());
        context_.reset(pango_font_map_create_context(font_map_.get()));
        // Grey anti-aliasing without hinting: the same coverage on every
        // machine that has the same font files.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        // Set before the layout is made, so measuring and painting use the same options. The
        // context keeps its own copy, and ours can be freed at once.
        pango_cairo_context_set_font_options(context_.get(), options);
        cairo_font_options_destroy(options);
        layout_.reset(pango_layout_new(context_.get()));
    }

    void ensure_scratch(std::int32_t width, std::int32_t height) override {
        if (scratch_ && scratch_width_ >= width && scratch_height_ >= height)
            return;
        // Each side grows on its own and never shrinks: 200 × 50 asked for 100 × 80 becomes 200 ×
        // 80.
        std::int32_t const w = std::max({scratch_width_, width, 1});
        std::int32_t const h = std::max({scratch_height_, height, 1});
        // The old context draws on the old surface, so it goes first.
        cairo_.reset();
        scratch_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
        // Cairo reports failure through the status, not a null pointer. Clearing scratch_ makes
        // draw_text skip its work and the next call here try again.
        if (cairo_surface_status(scratch_.get()) != CAIRO_STATUS_SUCCESS) {
            scratch_.reset();
            return;
        }
        cairo_.reset(cairo_create(scratch_.get()));
        // White, because draw_text reads brightness as coverage; the text's real colour comes in
        // only when blending.
        cairo_set_source_rgb(cairo_.get(), 1, 1, 1);
        scratch_width_ = w;
        scratch_height_ = h;
    }

    OverlayTextExtent measure_text(std::string_view text, OverlayTextStyle const& style) override {
        set_layout(text, style);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout_.get(), &w, &h);
        return {w, h};
    }

    std::int32_t draw_text(OverlayCanvas& canvas, std::int32_t x, std::int32_t y, std::string_view text,
                           OverlayTextStyle const& style, OverlayColor color, OverlayAlign align) override {
        if (text.empty() || !scratch_)
            return 0;
        // This also loads the text into layout_ for the painting below, so it cannot be dropped
        // even if the size were known.
        auto const [tw, th] = measure_text(text, style);
        // Halved in whole pixels: a centred text 75 wide starts 37 left of x.
        if (align == OverlayAlign::Centre)
            x -= tw / 2;
        else if (align == OverlayAlign::Right)
            x -= tw;
        // The spare 4 columns and 2 rows catch ink that reaches past the measured box. The cap
        // cuts a text larger than the bitmap, though the full measured width is still returned.
        std::int32_t const rw = std::min(tw + 4, scratch_width_);
        std::int32_t const rh = std::min(th + 2, scratch_height_);
        if (rw <= 0 || rh <= 0)
            return tw;
        // Cairo must finish its pending drawing before the memory is touched directly, and be told
        // afterwards that it changed. Rows are cleared one by one because the stride may exceed
        // the row's width, and only the part read back below needs clearing.
        cairo_surface_flush(scratch_.get());
        unsigned char* data = cairo_image_surface_get_data(scratch_.get());
        int const stride = cairo_image_surface_get_stride(scratch_.get());
        for (std::int32_t i = 0; i < rh; ++i)
            std::memset(data + static_cast<std::ptrdiff_t>(i) * stride, 0, static_cast<std::size_t>(rw) * 4);
        cairo_surface_mark_dirty(scratch_.get());
        cairo_move_to(cairo_.get(), 0, 0);
        pango_cairo_show_layout(cairo_.get(), layout_.get());
        cairo_surface_flush(scratch_.get());
        for (std::int32_t i = 0; i < rh; ++i) {
            std::int32_t const cy = y + i;
            if (cy < 0 || cy >= canvas.height)
                continue;
            auto const* row =
                reinterpret_cast<std::uint32_t const*>(data + static_cast<std::ptrdiff_t>(i) * stride);
            for (std::int32_t j = 0; j < rw; ++j) {
                std::uint32_t const p = row[j];
                // White on transparent in premultiplied form has the coverage in each colour
                // channel; a value of 128 becomes k = 0.502.
                std::uint32_t const m = std::max({(p >> 16) & 0xFFu, (p >> 8) & 0xFFu, p & 0xFFu});
                float const k = static_cast<float>(m) / 255.0f;
                std::int32_t const cx = x + j;
                // The smallest nonzero level is 1/255, about 0.0039, so this skips only empty
                // pixels.
                if (k > 0.003f && cx >= 0 && cx < canvas.width)
                    blend(canvas, cx, cy, color, std::min(k, 1.0f));
            }
        }
        return tw;
    }

    std::string_view sans_face() const override { return sans_; }
    std::string_view condensed_face() const override { return condensed_; }

private:
    // Finds or builds the description for a size, weight and face. The cache owns it and drops
    // nothing, and growing the vector moves only the owners, so a returned pointer stays valid for
    // the renderer's life. Spacing is absent from the key because it is set on the layout.
    PangoFontDescription const* font(OverlayTextStyle const& style) {
        auto key = std::tuple{style.size, style.weight, style.face == OverlayFace::Condensed};
        for (auto& [k, desc] : fonts_)
            if (k == key)
                return desc.get();
        FontDescPtr desc{pango_font_description_new()};
        pango_font_description_set_family(
            desc.get(), (style.face == OverlayFace::Condensed ? condensed_ : sans_).c_str());
        pango_font_description_set_weight(desc.get(), static_cast<PangoWeight>(style.weight));
        // An absolute size is in device units, so the screen's resolution does not alter it: 16
        // pixels is 16 × PANGO_SCALE.
        pango_font_description_set_absolute_size(desc.get(), static_cast<double>(style.size) * PANGO_SCALE);
        fonts_.emplace_back(key, std::move(desc));
        return fonts_.back().second.get();
    }

    void set_layout(std::string_view text, OverlayTextStyle const& style) {
        pango_layout_set_font_description(layout_.get(), font(style));
        // Attributes stay on the layout between texts, so they are replaced only when the spacing
        // changes. Going back to 0 installs an empty list, which removes the earlier spacing.
        if (style.spacing != spacing_) {
            AttrListPtr attrs{pango_attr_list_new()};
            if (style.spacing != 0)
                pango_attr_list_insert(attrs.get(),
                                       pango_attr_letter_spacing_new(style.spacing * PANGO_SCALE));
            pango_layout_set_attributes(layout_.get(), attrs.get());
            spacing_ = style.spacing;
        }
        // Plain text: a room's texts are never read as markup.
        pango_layout_set_text(layout_.get(), text.data(), static_cast<int>(text.size()));
    }

    std::string sans_;
    std::string condensed_;
    GPtr<PangoFontMap> font_map_;
    GPtr<PangoContext> context_;
    GPtr<PangoLayout> layout_;
    std::vector<std::pair<std::tuple<std::int32_t, std::int32_t, bool>, FontDescPtr>> fonts_;
    // The spacing layout_ now carries; 0 matches a new layout, which has no attributes.
    std::int32_t spacing_ = 0;
    // Declared before cairo_, so the context is destroyed before the surface it draws on.
    SurfacePtr scratch_;
    CairoPtr cairo_;
    std::int32_t scratch_width_ = 0;
    std::int32_t scratch_height_ = 0;
};

} // namespace

// The renderer starts without a scratch bitmap: call ensure_scratch before the first draw_text, or
// that text is skipped and 0 returned.
std::unique_ptr<OverlayRenderer> overlay_renderer_new() {
    return std::make_unique<PangoOverlayRenderer>();
}

} // namespace roost
