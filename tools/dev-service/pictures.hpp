#pragma once

// The pictures the app fetches: map tiles and whole-map pictures cut from the
// project's generated map art (tools/dev-service/art/, the previews' own
// drawing at 1024 × 1024), and item icons drawn in code. Each picture is
// deterministic in its key and encoded in the format its path names. Without
// the art (a tree that lacks it) the maps are drawn in code as a checker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost::dev {

struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    Canvas(int w, int h);
    void fill_rect(int x, int y, int w, int h, std::uint32_t rgba_colour);
};

[[nodiscard]] std::optional<std::string> encode_png(Canvas const& canvas);
[[nodiscard]] std::optional<std::string> encode_jpeg(Canvas const& canvas, int quality = 80);
[[nodiscard]] std::optional<std::string> encode_webp(Canvas const& canvas);

inline constexpr std::string_view map_ids[] = {"bakurani", "ozeti", "zesty"};
inline constexpr int max_tile_zoom = 6;

// The art of `map` decoded (RGBA), once per process; nothing when it cannot
// be read.
[[nodiscard]] Canvas const* map_art(std::string_view map);

// `size` × `size` pixels of the square of `art` at (x0, y0) with side `side`
// (in art pixels): averaged where the square holds more art pixels than the
// picture, interpolated where it holds fewer.
[[nodiscard]] Canvas cut_art(Canvas const& art, double x0, double y0, double side, int size);

[[nodiscard]] Canvas draw_tile(std::string_view map, int z, int x, int y);
[[nodiscard]] Canvas draw_map(std::string_view map, int size);
[[nodiscard]] Canvas draw_icon(std::string_view icon);

} // namespace roost::dev
