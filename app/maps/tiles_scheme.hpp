#pragma once

// The pure rules of the `tiles` scheme: which request paths name a tile and
// under which key, which byte strings are pictures the web view can use, and
// the two answer forms. The cache and the fetching live in tile_cache.hpp.

#include "shell/shell.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// The largest picture the cache takes, fetched or read back.
inline constexpr std::size_t kTileMaxBytes = 2'097'152;

// The key of a tile or map picture ("tiles/bakurani/3/5/2.jpg",
// "maps/ozeti.jpg"), or none for a path that names none. Leading "/" go;
// a path without a "maps" or "tiles" head is a tile of the map it names. No
// map is called "maps": its tiles would land on the map pictures' files.
[[nodiscard]] std::optional<std::string> tiles_parse_path(std::string_view path);

// The path of a scheme address without its query or fragment:
// "tiles://localhost/maps/ozeti.jpg?v=2" gives "/maps/ozeti.jpg".
[[nodiscard]] std::string tiles_request_path(std::string_view uri);

// Pictures whose header declares a larger side are refused.
inline constexpr std::uint64_t kTileMaxSide = 4096;

// The content type of a usable picture, or none: a JPEG with its end marker
// at most two bytes before the end, a PNG or a WebP, of 16 bytes to 2 MiB,
// whose sides, as its decoder reads them from its header (libjpeg, libpng,
// libwebp), are none of them 0 or above kTileMaxSide. A picture whose header
// its decoder cannot read, a JPEG whose header libjpeg reads only with a
// warning (bytes skipped between segments, an early end), and an animated
// picture (a PNG with an animation control chunk before its pixels, a WebP
// with its animation flag or an animation or frame chunk) are no usable ones.
[[nodiscard]] std::optional<std::string_view> tiles_image_kind(std::string_view bytes);

// 200 with the picture and the headers that let the web view keep it for a year.
[[nodiscard]] SchemeResponse tiles_image_response(int status, std::string_view content_type,
                                                  std::string bytes);
// 400 or 404 with a plain text.
[[nodiscard]] SchemeResponse tiles_error_response(int status, std::string_view text);

// "upstream 404 Not Found"; a code without a standard phrase reads
// "<unknown status code>".
[[nodiscard]] std::string tiles_upstream_status_text(int status);

// The address without any "user:password@" before its host, for the log.
[[nodiscard]] std::string tiles_base_for_log(std::string_view base);

} // namespace roost
