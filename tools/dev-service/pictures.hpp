#pragma once

// Pictures drawn in code, so the map tiles, whole-map pictures and item icons
// that the app fetches exist without any artwork on disk. Each picture is
// deterministic in its key and encoded in the format its path names.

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

[[nodiscard]] Canvas draw_tile(std::string_view map, int z, int x, int y);
[[nodiscard]] Canvas draw_map(std::string_view map, int size);
[[nodiscard]] Canvas draw_icon(std::string_view icon);

} // namespace roost::dev
