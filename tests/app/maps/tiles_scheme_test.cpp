// The pure rules of the tiles scheme: request paths to keys, the picture
// check, the answer forms and the texts of the log line.

#include "app/maps/tile_cache.hpp"
#include "app/maps/tiles_scheme.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace roost {
namespace {

TEST(TilesParsePath, KeysOfPaths) {
    struct Case {
        std::string path;
        std::optional<std::string> key;
    };
    Case const cases[] = {
        {"/tiles/bakurani/3/5/2.jpg", "tiles/bakurani/3/5/2.jpg"},
        {"/bakurani/3/5/2.jpg", "tiles/bakurani/3/5/2.jpg"},
        {"/maps/ozeti.jpg", "maps/ozeti.jpg"},
        {"///maps/ozeti.jpg", "maps/ozeti.jpg"},
        {"maps/zesty-thumb.jpg", "maps/zesty-thumb.jpg"},
        {"/maps/.../x.jpg", "maps/.../x.jpg"},
        {"/tiles/a/b/c/e.jpg", "tiles/a/b/c/e.jpg"},
        {"/A_z-9/0.jpg", "tiles/A_z-9/0.jpg"},
        // Six segments, one segment, and names that are not ".jpg".
        {"/tiles/a/b/c/d/e.jpg", std::nullopt},
        {"/x.jpg", std::nullopt},
        {"/maps/x.JPG", std::nullopt},
        {"/maps/x.jpeg", std::nullopt},
        {".jpg", std::nullopt},
        {"", std::nullopt},
        // Empty, dot and escaped segments and anything outside the allowed bytes.
        {"/maps//x.jpg", std::nullopt},
        {"/maps/../x.jpg", std::nullopt},
        {"/maps/./x.jpg", std::nullopt},
        {"/maps/%2e%2e.jpg", std::nullopt},
        {"/maps/a b.jpg", std::nullopt},
        {"/maps/\xC3\xA9.jpg", std::nullopt},
        {"/maps/x.jpg/", std::nullopt},
        {"/maps\\x.jpg", std::nullopt},
        // A map called "maps" would share the whole-map pictures' files.
        {"/tiles/maps/x.jpg", std::nullopt},
        {"/maps/3/5/2.jpg", "maps/3/5/2.jpg"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(tiles_parse_path(c.path), c.key) << c.path;
}

TEST(TilesParsePath, CacheFilesAndRequestPaths) {
    Path dir = "/data/tiles";
    EXPECT_EQ(tiles_cache_file(dir, "tiles/bakurani/3/5/2.jpg"), Path("/data/tiles/v1/bakurani/3/5/2.jpg"));
    EXPECT_EQ(tiles_cache_file(dir, "maps/ozeti.jpg"), Path("/data/tiles/v1/maps/ozeti.jpg"));
    EXPECT_EQ(tiles_request_path("tiles://localhost/tiles/bakurani/3/5/2.jpg"), "/tiles/bakurani/3/5/2.jpg");
    EXPECT_EQ(tiles_request_path("tiles://localhost/maps/ozeti.jpg?v=2#top"), "/maps/ozeti.jpg");
    EXPECT_EQ(tiles_request_path("tiles://localhost"), "/");
}

std::string be(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string le32(std::uint32_t value) {
    std::string out = be(value, 4);
    return {out.rbegin(), out.rend()};
}

// A JPEG of `size` bytes whose frame header, right after its start, declares
// 16 × 16, padded up to its end marker and `after_end` bytes beyond it.
std::string jpeg_with_tail(std::size_t size, std::size_t after_end) {
    std::string bytes = "\xFF\xD8\xFF\xC0" + be(11, 2) + "\x08" + be(16, 2) + be(16, 2);
    bytes.resize(size - 2 - after_end, '\0');
    bytes += "\xFF\xD9";
    bytes.append(after_end, '\0');
    return bytes;
}

std::string png_declaring(std::uint32_t width, std::uint32_t height) {
    return std::string("\x89PNG\r\n\x1A\n") + be(13, 4) + "IHDR" + be(width, 4) + be(height, 4) +
           std::string("\x08\x06\x00\x00\x00", 5) + be(0, 4);
}

// A lossless WebP header: the signature byte, then the sides less one in
// 14 bits each.
std::string webp_declaring(std::uint32_t width, std::uint32_t height) {
    std::uint32_t const bits = (width - 1) | ((height - 1) << 14);
    std::string chunk = "\x2F" + le32(bits) + std::string(1, '\0');
    return "RIFF" + le32(static_cast<std::uint32_t>(12 + chunk.size())) + "WEBPVP8L" +
           le32(static_cast<std::uint32_t>(chunk.size() - 1)) + chunk;
}

TEST(TilesImageKind, PicturesAndTheirTypes) {
    std::string const png = png_declaring(16, 16);
    std::string const webp = webp_declaring(16, 16);
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string_view> kind;
    };
    Case const cases[] = {
        {"jpeg ending in its marker", jpeg_with_tail(64, 0), "image/jpeg"},
        {"jpeg with one trailing byte", jpeg_with_tail(64, 1), "image/jpeg"},
        {"jpeg with two trailing bytes", jpeg_with_tail(64, 2), "image/jpeg"},
        {"jpeg with three trailing bytes", jpeg_with_tail(64, 3), std::nullopt},
        {"jpeg without its end marker", std::string("\xFF\xD8\xFF") + std::string(40, 'x'), std::nullopt},
        {"jpeg of exactly 2 MiB", jpeg_with_tail(kTileMaxBytes, 0), "image/jpeg"},
        {"jpeg one byte over 2 MiB", jpeg_with_tail(kTileMaxBytes + 1, 0), std::nullopt},
        {"jpeg of 16 bytes", jpeg_with_tail(16, 0), "image/jpeg"},
        {"jpeg of 15 bytes", jpeg_with_tail(15, 0), std::nullopt},
        {"png", png, "image/png"},
        {"webp", webp, "image/webp"},
        {"riff that is not webp", std::string("RIFF\0\0\0\0WAVE", 12) + std::string(20, '\0'), std::nullopt},
        {"text", "this is not a picture at all", std::nullopt},
        // A JPEG head decides: the PNG test is not tried for it.
        {"jpeg head over png bytes", std::string("\xFF\xD8\xFF") + png, std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(tiles_image_kind(c.bytes), c.kind) << c.name;
}

// A JPEG with an APP0 segment, then `between` (stray bytes, other
// segments), then a frame header of `marker` declaring the size, then its end.
std::string jpeg_declaring(std::uint32_t width, std::uint32_t height, unsigned char marker = 0xC0,
                           std::string const& between = {}) {
    std::string bytes = "\xFF\xD8";
    bytes += "\xFF\xE0" + be(16, 2) + std::string(14, 'a');
    bytes += between;
    bytes += std::string("\xFF\xFF\xFF") + static_cast<char>(marker) + be(11, 2) + "\x08" + be(height, 2) +
             be(width, 2) + "\x01\x01\x11\x00";
    return bytes + "\xFF\xD9";
}

TEST(TilesImageKind, PicturesDeclaringASideOverTheCapAreRefused) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string_view> kind;
    };
    Case const cases[] = {
        {"jpeg of 4096 square", jpeg_declaring(4096, 4096), "image/jpeg"},
        {"jpeg 4097 wide", jpeg_declaring(4097, 16), std::nullopt},
        {"progressive jpeg 20000 high", jpeg_declaring(256, 20000, 0xC2), std::nullopt},
        // DHT (C4) is no frame header, whatever it holds: the frame after it counts.
        {"jpeg whose table reads as large",
         jpeg_declaring(256, 256, 0xC0,
                        "\xFF\xC4" + be(11, 2) + "\x08" + be(9000, 2) + be(9000, 2) +
                            std::string("\x01\x01\x11\x00", 4)),
         "image/jpeg"},
        {"png of 4096 square", png_declaring(4096, 4096), "image/png"},
        {"png of 20000 square", png_declaring(20000, 20000), std::nullopt},
        {"png 1 wide and 8000 high", png_declaring(1, 8000), std::nullopt},
        {"webp of 4096 square", webp_declaring(4096, 4096), "image/webp"},
        {"webp 5000 wide", webp_declaring(5000, 10), std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(tiles_image_kind(c.bytes), c.kind) << c.name;
}

// The cap holds only where the size can be read, so a picture whose header
// does not give it is refused like an oversized one.
TEST(TilesImageKind, PicturesWhoseHeaderGivesNoSizeAreRefused) {
    std::string const end = "\xFF\xD9";
    std::string const soi_app0 = std::string("\xFF\xD8\xFF\xE0") + be(16, 2) + std::string(14, 'a');
    std::string png_without_ihdr = png_declaring(16, 16);
    png_without_ihdr.replace(12, 4, "IDAT");
    std::string webp_without_header = "RIFF\x01\x02\x03\x04WEBPVP8L";
    webp_without_header.resize(32, '\0');
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string_view> kind;
    };
    Case const cases[] = {
        {"jpeg", jpeg_declaring(256, 256), "image/jpeg"},
        {"jpeg with a table before its frame", jpeg_declaring(256, 256, 0xC0, "\xFF\xDB" + be(4, 2) + "qq"),
         "image/jpeg"},
        {"png", png_declaring(256, 256), "image/png"},
        {"webp", webp_declaring(256, 256), "image/webp"},
        {"8000 square jpeg with two stray bytes after its first segment",
         jpeg_declaring(8000, 8000, 0xC0, std::string("\x00\x00", 2)), std::nullopt},
        {"small jpeg with two stray bytes after its first segment",
         jpeg_declaring(256, 256, 0xC0, std::string("\x00\x00", 2)), std::nullopt},
        {"jpeg whose scan starts before any frame",
         soi_app0 + "\xFF\xDA" + be(8, 2) + std::string(8, 's') + end, std::nullopt},
        {"jpeg whose segment runs past the end",
         std::string("\xFF\xD8\xFF\xE1") + be(4000, 2) + std::string(20, 'e') + end, std::nullopt},
        {"jpeg cut inside its frame header", soi_app0 + "\xFF\xC0" + be(11, 2) + "\x08\x1F" + end,
         std::nullopt},
        {"jpeg without a frame", soi_app0 + std::string(8, 'x') + end, std::nullopt},
        {"jpeg declaring no height", jpeg_declaring(256, 0), std::nullopt},
        {"png without its IHDR", png_without_ihdr, std::nullopt},
        {"png cut before its sides", png_declaring(16, 16).substr(0, 20), std::nullopt},
        {"png declaring no width", png_declaring(0, 16), std::nullopt},
        {"webp without a readable header", webp_without_header, std::nullopt},
        {"webp cut inside its header", webp_declaring(256, 256).substr(0, 22), std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(tiles_image_kind(c.bytes), c.kind) << c.name;
}

TEST(TilesAnswers, HeadersOfBothForms) {
    auto image = tiles_image_response(200, "image/png", "bytes");
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.content_type, "image/png");
    EXPECT_EQ(image.body, "bytes");
    std::vector<std::pair<std::string, std::string>> const image_headers = {
        {"Cache-Control", "public, max-age=31536000, immutable"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET, OPTIONS"},
        {"Access-Control-Allow-Headers", "*"},
    };
    EXPECT_EQ(image.headers, image_headers);

    auto error = tiles_error_response(404, "oversized tile");
    EXPECT_EQ(error.status, 404);
    EXPECT_EQ(error.content_type, "text/plain");
    EXPECT_EQ(error.body, "oversized tile");
    std::vector<std::pair<std::string, std::string>> const error_headers = {
        {"Access-Control-Allow-Origin", "*"}};
    EXPECT_EQ(error.headers, error_headers);
}

TEST(TilesAnswers, UpstreamStatusAndLoggedAddress) {
    EXPECT_EQ(tiles_upstream_status_text(404), "upstream 404 Not Found");
    EXPECT_EQ(tiles_upstream_status_text(503), "upstream 503 Service Unavailable");
    EXPECT_EQ(tiles_upstream_status_text(302), "upstream 302 Found");
    EXPECT_EQ(tiles_upstream_status_text(599), "upstream 599 <unknown status code>");
    EXPECT_EQ(tiles_upstream_status_text(99), "upstream 099 <unknown status code>");

    EXPECT_EQ(tiles_base_for_log("https://user:secret@h.example:8443/tiles/a/0/0/0.jpg"),
              "https://h.example:8443/tiles/a/0/0/0.jpg");
    EXPECT_EQ(tiles_base_for_log("http://127.0.0.1:9/maps/x.jpg"), "http://127.0.0.1:9/maps/x.jpg");
    // An "@" after the host belongs to the path and stays.
    EXPECT_EQ(tiles_base_for_log("http://h/maps/a@b.jpg"), "http://h/maps/a@b.jpg");
}

} // namespace
} // namespace roost
