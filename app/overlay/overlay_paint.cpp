/*
 * Draws one frame of the overlay into a memory canvas. overlay_paint sizes and clears the canvas,
 * then has a short-lived Painter draw from back to front: map square, picture, shapes, badge,
 * header band, request list. The pulse is computed once per paint, so the rings and the counter
 * dot move in step. The header also records the collapse control's rectangle, which overlay_paint
 * returns. The scaled map is the one result kept by the caller between paints, because averaging
 * the picture again each time would be costly.
 */
#include "app/overlay/overlay_paint.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <glib.h>
#include <numbers>

namespace roost {

namespace {

// The layout scale: the overlay takes no notice of the monitor's DPI.
constexpr float s = 1.0f;

// Rounds halves away from zero, while trunc_len cuts toward zero: 2.5 gives 3 here and 2 there.
// The two differ only for fractional lengths.
constexpr std::int32_t round_len(float v) {
    return static_cast<std::int32_t>(std::lround(v));
}
constexpr std::int32_t trunc_len(float v) {
    return static_cast<std::int32_t>(v);
}

constexpr OverlayColor kAmber{255, 157, 46, 255};
constexpr OverlayColor kInk{26, 16, 4, 255};
constexpr OverlayColor kBright{230, 238, 244, 255};
constexpr OverlayColor kMuted{143, 165, 179, 255};
constexpr OverlayColor kDim{91, 109, 120, 255};

OverlayTextStyle cond(float size, std::int32_t weight, std::int32_t spacing) {
    return {trunc_len(size), weight, OverlayFace::Condensed, spacing};
}
OverlayTextStyle sans(float size, std::int32_t weight, std::int32_t spacing) {
    return {trunc_len(size), weight, OverlayFace::Sans, spacing};
}

// g_utf8_strup needs valid UTF-8, so the text is checked first. Its result belongs to GLib's
// allocator: it is copied into a std::string and released with g_free.
std::string upper(std::string_view text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* up = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
        std::string out = up;
        g_free(up);
        return out;
    }
    // For text that is not valid UTF-8, only the ASCII letters are raised. Other bytes pass
    // through unchanged, so the length stays the same.
    std::string out{text};
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The clamp comes before the narrowing cast, which would otherwise wrap: 300 would become 44.
OverlayColor with_alpha(OverlayColor c, std::int32_t a) {
    return {c.r, c.g, c.b, static_cast<std::uint8_t>(std::clamp(a, 0, 255))};
}

// Lives for a single paint and holds references to the caller's objects, so it must not outlive
// them. shapes, badge and list dereference in.room without a test; overlay_paint calls them only
// when there is a room.
struct Painter {
    OverlayRenderer& renderer;
    OverlayCanvas& canvas;
    OverlayPaintInput const& in;
    double p; // the pulse of this paint
    std::int32_t W;
    OverlayRect control{};

    // Passes on the width that draw_text answers; the header uses it to place the next piece of
    // text beside this one.
    std::int32_t text(std::int32_t x, std::int32_t y, std::string_view t, OverlayTextStyle const& style,
                      OverlayColor color, OverlayAlign align = OverlayAlign::Left) {
        return renderer.draw_text(canvas, x, y, t, style, color, align);
    }

    void chevron_segment(OverlayPoint a, OverlayPoint b) {
        overlay_stamp_segment(canvas, a, b, 0.9f, kMuted);
    }

    // Lays the left group out from the left edge and the right group from the right edge, around
    // the middle line cy. With y = 0 and h = 44, cy is 22, the amber square sits at (10, 11) with
    // side 22, and the text starts at x0 = 42.
    void header(std::int32_t y, std::int32_t h) {
        overlay_fill_rounded_rect(canvas, 0, y, W, h, 6 * s, {15, 23, 28, 240});
        overlay_fill_rect(canvas, 0, y, W, 1, {47, 70, 88, 120});
        std::int32_t const cy = y + h / 2;
        std::int32_t const l = round_len(22 * s);
        std::int32_t const o = round_len(10 * s);
        overlay_fill_rounded_rect(canvas, o, cy - l / 2, l, l, 4 * s, kAmber);
        text(o + l / 2, cy - trunc_len(8 * s), "T", cond(14 * s, 800, 0), kInk, OverlayAlign::Centre);

        OverlayRoomView const* room = in.room;
        std::int32_t const x0 = o + l + trunc_len(10 * s);
        if (!room) {
            text(x0, cy - trunc_len(7 * s), "NO BASTION", cond(12 * s, 700, 2), kBright);
            text(W - o, cy - trunc_len(6 * s), "OPEN ROOST · F8", cond(10 * s, 600, 2), kDim,
                 OverlayAlign::Right);
            control = {};
            return;
        }
        std::int32_t const t1 =
            text(x0, cy - trunc_len(7 * s), upper(room->title), cond(12 * s, 700, 2), kBright);
        // Each text begins 12 pixels after the measured end of the one before, so a longer title
        // pushes the code and the member name to the right.
        std::int32_t const x1 = x0 + t1 + trunc_len(12 * s);
        std::int32_t const t2 = text(x1, cy - trunc_len(7 * s), room->code, cond(13 * s, 800, 3), kAmber);
        text(x1 + t2 + trunc_len(12 * s), cy - trunc_len(6 * s), room->member_name, sans(11 * s, 500, 0),
             kMuted);

        // For W = 520 and a band at y = 0 this gives the rectangle (488, 11, 22, 22). The band's y
        // is part of cy, so the rectangle moves with the band when the map square is above it.
        std::int32_t const cx0 = W - o - l;
        std::int32_t const cy0 = cy - l / 2;
        control = {cx0, cy0, l, l};
        overlay_fill_rounded_rect(canvas, cx0, cy0, l, l, 4 * s, {22, 34, 42, 200});
        float const xc = static_cast<float>(cx0 + l / 2);
        float const fy = static_cast<float>(cy);
        // A V pointing down while expanded, up while collapsed.
        float const k = in.placement.collapsed ? -2.75f * s : 2.75f * s;
        // y grows downward: with k = 2.75 the arms start at fy - 2.75 and meet at fy + 2.75. A
        // negative k mirrors the same two strokes.
        chevron_segment({xc - 5 * s, fy - k}, {xc, fy + k});
        chevron_segment({xc, fy + k}, {xc + 5 * s, fy - k});

        // Any status other than 0 or 2 falls to amber, so an unexpected value looks like
        // connecting.
        OverlayColor const dot = room->status == 0   ? OverlayColor{63, 185, 80, 255}
                                 : room->status == 2 ? OverlayColor{229, 83, 61, 255}
                                                     : kAmber;
        overlay_fill_circle(canvas, static_cast<float>(cx0) - 14 * s, fy, 4.5f * s, dot);

        // From here the group grows leftward. With cx0 = 488 the dot is centred at 474 and the
        // member count ends at 462; the counter then ends 12 pixels left of the count's measured
        // start.
        std::int32_t const xr = trunc_len(static_cast<float>(cx0) - 14 * s - 12 * s);
        std::int32_t const ty = cy - trunc_len(6 * s);
        std::int32_t const t3 = text(xr, ty, fmt::format("{}", room->member_count), cond(11 * s, 700, 1),
                                     kMuted, OverlayAlign::Right);
        // With nothing open and nothing unseen the counter and its dot are left out. Two unseen
        // and three open give "2 NEW · 3 OPEN"; none unseen gives "3 OPEN".
        if (room->open_count > 0 || room->unseen_count > 0) {
            std::string const counter =
                room->unseen_count >= 1
                    ? fmt::format("{} NEW · {} OPEN", room->unseen_count, room->open_count)
                    : fmt::format("{} OPEN", room->open_count);
            std::int32_t const xc4 = xr - t3 - trunc_len(12 * s);
            std::int32_t const t4 = text(xc4, ty, counter, cond(11 * s, 700, 1), kAmber, OverlayAlign::Right);
            // The dot's alpha runs from 140 at p = 0 to 255 at p = 1.
            auto const a = static_cast<std::int32_t>(std::min(std::max(140.0 + 115.0 * p, 0.0), 255.0));
            overlay_fill_circle(canvas, static_cast<float>(xc4 - t4) - 8 * s, fy, 3.5f * s,
                                with_alpha(kAmber, a));
        }
    }

    void picture(OverlayScaledMap& scaled, std::int32_t m, std::int32_t inner, std::int32_t S) {
        if (!in.map) {
            text(S / 2, S / 2 - 8, "NO MAP · GRID ONLY", cond(12 * s, 600, 2), kDim, OverlayAlign::Centre);
            return;
        }
        // Only the side and emptiness are tested, so a different picture of the same side goes
        // unnoticed unless the cache was reset. When overlay_scale_map refuses an image the cache
        // stays empty: the loops below draw nothing and the next paint tries again.
        if (scaled.side != inner || scaled.pixels.empty())
            scaled = overlay_scale_map(*in.map, inner);
        // Centres the picture along its shorter direction. With m = 6 and inner = 508, a 508 × 254
        // picture lands at left 6 and top 133.
        std::int32_t const left = m + (inner - scaled.width) / 2;
        std::int32_t const top = m + (inner - scaled.height) / 2;
        std::uint8_t const* px = scaled.pixels.data();
        // px simply runs on from row to row, which relies on the scaled rows being packed without
        // padding.
        for (std::int32_t y = 0; y < scaled.height; ++y)
            for (std::int32_t x = 0; x < scaled.width; ++x, px += 4)
                overlay_blend_pixel(canvas, left + x, top + y, {px[0], px[1], px[2], px[3]}, 0.95f);
    }

    // Positions are fractions of the inner square, not of the centred picture: with inner = 508
    // and m = 6, 0.5 maps to 260 on either axis. Shapes are drawn in their stored order and
    // requests after them, so requests end up on top.
    void shapes(std::int32_t m, std::int32_t inner) {
        auto const side = static_cast<float>(inner);
        auto const fm = static_cast<float>(m);
        auto place = [&](OverlayPoint q) { return OverlayPoint{q.x * side + fm, q.y * side + fm}; };
        std::vector<OverlayPoint> points;
        for (OverlayShape const& shape : in.room->shapes) {
            if (auto const* line = std::get_if<OverlayPolyline>(&shape)) {
                // clear keeps the capacity, so one buffer serves all polylines of the paint.
                points.clear();
                for (OverlayPoint q : line->points)
                    points.push_back(place(q));
                // A fill needs at least three points to enclose an area. It goes down before the
                // line, so the outline covers its edge.
                if (line->fill && points.size() > 2)
                    overlay_fill_polygon(canvas, points, *line->fill);
                // Half the width, but at least 0.5, so that a very thin or zero width still leaves
                // a visible line.
                float const radius = std::max(line->width * s / 2, 0.5f);
                // Starting at 1 keeps k - 1 valid and draws nothing for a polyline of no points or
                // one.
                for (std::size_t k = 1; k < points.size(); ++k)
                    overlay_stamp_segment(canvas, points[k - 1], points[k], radius, line->color);
            } else if (auto const* label = std::get_if<OverlayText>(&shape)) {
                OverlayPoint const at = place(label->position);
                text(trunc_len(at.x), trunc_len(at.y - 7 * s), label->text, cond(11 * s, 700, 1),
                     label->color);
            } else if (auto const* marker = std::get_if<OverlayMarker>(&shape)) {
                OverlayPoint const at = place(marker->position);
                overlay_fill_circle(canvas, at.x, at.y, 11 * s, {9, 13, 17, 224});
                overlay_stroke_circle(canvas, at.x, at.y, 11 * s, 2 * s, marker->color);
                text(trunc_len(at.x), trunc_len(at.y - 6 * s), marker->kind_label, cond(10 * s, 800, 0),
                     marker->color, OverlayAlign::Centre);
                text(trunc_len(at.x), trunc_len(at.y + 11 * s + 1), marker->label, cond(9 * s, 700, 1),
                     marker->color, OverlayAlign::Centre);
            }
        }
        for (OverlayRequestRow const& row : in.room->requests) {
            OverlayPoint const at = place(row.position);
            if (row.open) {
                // The ring widens as it fades: radius 9 and alpha 90 at p = 0, radius 13 and alpha
                // 20 at p = 1. It is drawn before the disc, which covers the ring's inner part.
                auto const a = 20 + static_cast<std::int32_t>(std::clamp(70 * (1 - p), 0.0, 255.0));
                overlay_stroke_circle(canvas, at.x, at.y, 9 * s + 4 * s * static_cast<float>(p), 1.5f * s,
                                      with_alpha(row.color, a));
            }
            overlay_fill_circle(canvas, at.x, at.y, 9 * s, row.color);
            text(trunc_len(at.x), trunc_len(at.y - 6 * s), row.glyph, cond(10 * s, 800, 0), kInk,
                 OverlayAlign::Centre);
        }
    }

    void badge() {
        OverlayRoomView const& room = *in.room;
        std::string const label = room.map_label.empty()
                                      ? fmt::format("ROUND {}", room.round)
                                      : fmt::format("{} · ROUND {}", upper(room.map_label), room.round);
        std::int32_t const r0 = trunc_len(10 * s);
        auto const style = cond(10 * s, 600, 2);
        // The plate is sized from the text, so measuring must use the same style as drawing. A
        // text 100 wide gets a plate 116 wide, with 8 pixels on either side.
        std::int32_t const tw = renderer.measure_text(label, style).width;
        overlay_fill_rounded_rect(canvas, r0, r0, tw + trunc_len(16 * s), trunc_len(20 * s), 4 * s,
                                  {7, 10, 12, 200});
        text(r0 + trunc_len(8 * s), r0 + trunc_len(4 * s), label, style, kMuted);
    }

    // T is the first row of pixels below the header and H the canvas height. In a strip under 20
    // pixels not even the placeholder is drawn.
    void list(std::int32_t T, std::int32_t H) {
        if (H - T < trunc_len(20 * s))
            return;
        std::int32_t const rh = round_len(34 * s);
        std::int32_t const g = round_len(6 * s);
        std::int32_t const q = round_len(8 * s);
        std::int32_t const pitch = rh + g;
        // pitch divides the remaining height below, so it must be positive; at scale 1 it is 34 +
        // 6 = 40.
        if (pitch <= 0)
            return;
        auto const& rows = in.room->requests;
        if (rows.empty()) {
            text(W / 2, T + q + trunc_len(6 * s), "NO OPEN REQUESTS", cond(10 * s, 600, 2), kDim,
                 OverlayAlign::Centre);
            return;
        }
        // A 520 × 720 window has T = 564, which leaves 156 pixels and gives (156 - 34 - 8) / 40 =
        // 2 rows. Requests beyond that number are not drawn, so the order of the rows decides
        // which ones are seen.
        std::int32_t const n = std::max(0, (H - T - rh - q) / pitch);
        std::size_t const shown = std::min(static_cast<std::size_t>(n), rows.size());
        for (std::size_t k = 0; k < shown; ++k) {
            OverlayRequestRow const& row = rows[k];
            std::int32_t const yk = T + q + static_cast<std::int32_t>(k) * pitch;
            float const cy = static_cast<float>(yk) + static_cast<float>(rh) / 2;
            overlay_fill_rounded_rect(canvas, q, yk, W - 2 * q, rh, 6 * s, {15, 23, 28, 226});
            overlay_fill_rect(canvas, q, yk, trunc_len(3 * s), rh, row.color);
            float const dx = 22 * s + static_cast<float>(q);
            if (row.open) {
                // A smaller swing than on the map, radius 9 to 12 and alpha 80 to 20, which keeps
                // the ring inside the 34-pixel row.
                auto const a = 20 + static_cast<std::int32_t>(std::clamp(60 * (1 - p), 0.0, 255.0));
                overlay_stroke_circle(canvas, dx, cy, 9 * s + 3 * s * static_cast<float>(p), 1.5f * s,
                                      with_alpha(row.color, a));
            }
            overlay_fill_circle(canvas, dx, cy, 9 * s, row.color);
            text(trunc_len(dx), trunc_len(cy - 6 * s), row.glyph, cond(10 * s, 800, 0), kInk,
                 OverlayAlign::Centre);
            std::int32_t const tx = trunc_len(dx + 16 * s);
            text(tx, trunc_len(cy - 11 * s), row.kind_label, cond(11 * s, 700, 1), kBright);
            std::string const sub =
                row.age.empty() ? fmt::format("by {}", row.by) : fmt::format("by {} · {}", row.by, row.age);
            text(tx, trunc_len(cy + s), sub, sans(10 * s, 500, 0), kMuted);
            text(W - q - trunc_len(10 * s), trunc_len(cy - 5 * s), row.status_label, cond(10 * s, 700, 1),
                 row.color, OverlayAlign::Right);
        }
    }
};

} // namespace

// Starts at 0, reaches 1 after 0.9 seconds and is back at 0 after 1.8.
double overlay_pulse(double seconds) {
    return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * seconds / 1.8);
}

std::uint8_t overlay_present_alpha(double opacity) {
    // NaN would pass through clamp, and lround has no defined result for it, so it counts as
    // opaque. Otherwise 0.5 gives 128, and 0 is raised to 0.05, which gives 13.
    if (std::isnan(opacity))
        return 255;
    return static_cast<std::uint8_t>(std::lround(std::clamp(opacity, 0.05, 1.0) * 255));
}

OverlayScaledMap overlay_scale_map(OverlayMapImage const& image, std::int32_t side) {
    OverlayScaledMap out;
    out.side = side;
    std::size_t const w = image.width;
    std::size_t const h = image.height;
    // A pixel buffer shorter than its stated size would be read past its end, so the result stays
    // empty apart from its side.
    if (side <= 0 || image.pixels.size() < w * h * 4)
        return out;
    // The smaller ratio makes the whole image fit: 2000 × 1000 into 508 gives f = 0.254 and a 508
    // × 254 picture. Taking at least 1 as divisor avoids dividing by zero for an image without
    // width or height.
    double const f = std::min(static_cast<double>(side) / static_cast<double>(std::max<std::size_t>(w, 1)),
                              static_cast<double>(side) / static_cast<double>(std::max<std::size_t>(h, 1)));
    // At least one pixel remains: 2000 × 1 at the same f would otherwise round to height 0.
    out.width = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(static_cast<double>(w) * f)));
    out.height =
        std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(static_cast<double>(h) * f)));
    out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4, 0);
    // The source span of each target row or column: at least one source
    // pixel, never past the end.
    auto span = [f](std::int32_t t, std::size_t n) {
        // When shrinking with f = 0.254, targets 0 and 1 cover source pixels [0, 3) and [3, 7),
        // each span starting where the last ended. When enlarging with f = 2, targets 0 and 1 both
        // get [0, 1), because from + 1 widens an empty span.
        auto const from = static_cast<std::size_t>(std::floor(t / f));
        auto const next = static_cast<std::size_t>(std::floor((t + 1) / f));
        return std::pair{from, std::min(n, std::max(std::min(n, next), from + 1))};
    };
    // The column spans are the same for every row, so they are worked out once.
    std::vector<std::pair<std::size_t, std::size_t>> columns;
    columns.reserve(static_cast<std::size_t>(out.width));
    for (std::int32_t x = 0; x < out.width; ++x)
        columns.push_back(span(x, w));
    std::uint8_t* dst = out.pixels.data();
    for (std::int32_t y = 0; y < out.height; ++y) {
        auto const [y0, y1] = span(y, h);
        for (auto const& [x0, x1] : columns) {
            std::uint64_t sum[4] = {0, 0, 0, 0};
            std::uint64_t count = 0;
            for (std::size_t sy = y0; sy < y1; ++sy) {
                std::uint8_t const* src = image.pixels.data() + (sy * w + x0) * 4;
                for (std::size_t sx = x0; sx < x1; ++sx, src += 4) {
                    for (int c = 0; c < 4; ++c)
                        sum[c] += src[c];
                    ++count;
                }
            }
            // The count is zero only when the image has no width or no height. The test avoids the
            // division by zero, and the pixel stays transparent as assign left it.
            if (count > 0)
                for (int c = 0; c < 4; ++c)
                    dst[c] = static_cast<std::uint8_t>(sum[c] / count);
            dst += 4;
        }
    }
    return out;
}

OverlayRect overlay_paint(OverlayRenderer& renderer, OverlayCanvas& canvas, OverlayScaledMap& scaled,
                          OverlayPaintInput const& in) {
    std::int32_t const W = in.placement.w;
    std::int32_t const Hh = round_len(44 * s);
    // Without a room the stored height is ignored just as when collapsed, and the scaled map is
    // left untouched for later.
    bool const header_only = in.placement.collapsed || !in.room;
    std::int32_t const H = header_only ? Hh : in.placement.h;
    canvas.resize_and_clear(W, H);
    // Must follow the resize, since it takes the canvas's new width.
    renderer.ensure_scratch(canvas.width, trunc_len(48 * s));
    Painter painter{renderer, canvas, in, overlay_pulse(in.seconds), W};
    if (header_only) {
        painter.header(0, Hh);
        return painter.control;
    }

    // The square is limited by the width and by the height left after the header: 520 × 720 gives
    // 520, while 520 × 300 gives 256 and leaves no space for the list.
    std::int32_t const S = std::max(0, std::min(H - Hh, W));
    overlay_fill_rounded_rect(canvas, 0, 0, S, S, 8 * s, {7, 10, 12, 214});
    OverlayColor const border{38, 57, 74, 120};
    overlay_fill_rect(canvas, 0, 0, S, 1, border);
    overlay_fill_rect(canvas, 0, S - 1, S, 1, border);
    overlay_fill_rect(canvas, 0, 0, 1, S, border);
    overlay_fill_rect(canvas, S - 1, 0, 1, S, border);

    std::int32_t const m = round_len(6 * s);
    std::int32_t const inner = S - 2 * m;
    // A square of 20 pixels or less gets neither picture nor placeholder.
    if (inner > 8)
        painter.picture(scaled, m, inner, S);
    // The badge goes over the shapes. The header comes after both, so it covers marker labels that
    // reach below the square.
    painter.shapes(m, inner);
    painter.badge();
    painter.header(S, Hh);
    painter.list(S + Hh, H);
    return painter.control;
}

} // namespace roost
