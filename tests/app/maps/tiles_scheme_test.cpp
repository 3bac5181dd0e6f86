// The pure rules of the tiles scheme: request paths to keys, the picture
// check, the answer forms and the texts of the log line.

#include "app/maps/tile_cache.hpp"
#include "app/maps/tiles_scheme.hpp"
#include "support/pictures.hpp"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <optional>
#include <png.h>
#include <string>
#include <webp/decode.h>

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

std::string be16(std::uint32_t value) {
    return {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// What a full decode makes of a picture, by the libraries the web view
// decodes with: the sides of its pixels, and whether the decoder had to warn
// (skipped bytes, an early end) on the way. Nothing when it fails.
struct Decoded {
    std::uint64_t width;
    std::uint64_t height;
    bool warned;
};

struct JpegDecode {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool warned;
};

// Only C objects live in this frame between setjmp and longjmp.
std::optional<Decoded> decode_jpeg(std::string const& bytes) {
    jpeg_decompress_struct info;
    JpegDecode decode;
    info.err = jpeg_std_error(&decode.manager);
    decode.manager.error_exit = [](j_common_ptr i) {
        std::longjmp(reinterpret_cast<JpegDecode*>(i->err)->jump, 1);
    };
    decode.manager.emit_message = [](j_common_ptr i, int level) {
        if (level < 0)
            reinterpret_cast<JpegDecode*>(i->err)->warned = true;
    };
    decode.warned = false;
    if (setjmp(decode.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<unsigned char const*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // One row at a time, from the decoder's own pool: the large pictures
    // here would fill gigabytes.
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               info.output_width * info.output_components, 1);
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, row, 1);
    Decoded const out{info.output_width, info.output_height, false};
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return Decoded{out.width, out.height, decode.warned};
}

struct PngSource {
    std::string const* bytes;
    std::size_t at;
    png_bytep volatile row; // freed after a longjmp too
};

std::optional<Decoded> decode_png(std::string const& bytes) {
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    PngSource source{&bytes, 0, nullptr};
    if (setjmp(png_jmpbuf(png))) {
        std::free(source.row);
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t size) {
        auto* from = static_cast<PngSource*>(png_get_io_ptr(p));
        if (from->bytes->size() - from->at < size)
            png_error(p, "read past the end");
        std::memcpy(data, from->bytes->data() + from->at, size);
        from->at += size;
    });
    png_read_info(png, info);
    int const passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_uint_32 const width = png_get_image_width(png, info);
    png_uint_32 const height = png_get_image_height(png, info);
    source.row = static_cast<png_bytep>(std::malloc(png_get_rowbytes(png, info)));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, source.row, nullptr);
    png_read_end(png, nullptr);
    std::free(source.row);
    png_destroy_read_struct(&png, &info, nullptr);
    return Decoded{width, height, false};
}

std::optional<Decoded> decode_webp(std::string const& bytes) {
    int width = 0;
    int height = 0;
    auto* pixels =
        WebPDecodeRGBA(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size(), &width, &height);
    if (!pixels)
        return std::nullopt;
    WebPFree(pixels);
    return Decoded{std::uint64_t(width), std::uint64_t(height), false};
}

std::optional<Decoded> decode(std::string const& bytes) {
    if (bytes.starts_with("\xFF\xD8"))
        return decode_jpeg(bytes);
    if (bytes.starts_with("\x89PNG"))
        return decode_png(bytes);
    if (bytes.starts_with("RIFF"))
        return decode_webp(bytes);
    return std::nullopt;
}

// A picture the decoder takes without a warning at no more than the cap.
bool decodes_within_the_cap(std::string const& bytes) {
    auto decoded = decode(bytes);
    return decoded && !decoded->warned && decoded->width >= 1 && decoded->height >= 1 &&
           decoded->width <= kTileMaxSide && decoded->height <= kTileMaxSide;
}

// The start, the end marker and the byte size; every picture taken is one
// the decoder takes too.
TEST(TilesImageKind, PicturesAndTheirTypes) {
    std::string const jpeg = test::encode_jpeg(64, 64);
    std::string const png = test::encode_png(16, 16);
    std::string const webp = test::encode_webp(16, 16, test::WebpKind::Lossless);
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string_view> kind;
    };
    Case const cases[] = {
        {"jpeg ending in its marker", jpeg, "image/jpeg"},
        {"jpeg with one trailing byte", jpeg + std::string(1, '\0'), "image/jpeg"},
        {"jpeg with two trailing bytes", jpeg + std::string(2, '\0'), "image/jpeg"},
        {"jpeg with three trailing bytes", jpeg + std::string(3, '\0'), std::nullopt},
        {"jpeg without its end marker", jpeg.substr(0, jpeg.size() - 2), std::nullopt},
        {"jpeg of exactly 2 MiB", test::jpeg_padded_to(jpeg, kTileMaxBytes), "image/jpeg"},
        {"jpeg one byte over 2 MiB", test::jpeg_padded_to(jpeg, kTileMaxBytes + 1), std::nullopt},
        {"jpeg of 16 bytes", jpeg.substr(0, 14) + "\xFF\xD9", std::nullopt},
        {"jpeg of 15 bytes", jpeg.substr(0, 13) + "\xFF\xD9", std::nullopt},
        {"png", png, "image/png"},
        {"webp", webp, "image/webp"},
        {"riff that is not webp", std::string("RIFF\0\0\0\0WAVE", 12) + std::string(20, '\0'), std::nullopt},
        {"text", "this is not a picture at all", std::nullopt},
        // A JPEG head decides: the PNG test is not tried for it.
        {"jpeg head over png bytes", std::string("\xFF\xD8\xFF") + png, std::nullopt},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(tiles_image_kind(c.bytes), c.kind) << c.name;
        if (c.kind) {
            EXPECT_TRUE(decodes_within_the_cap(c.bytes)) << c.name;
        }
    }
}

// Every case is decoded in full, and the check takes a picture exactly when
// the decoder makes it no larger than the cap without a warning: real tiles
// as encoders write them, pictures over the cap, and pictures whose header
// hides another size from anything that reads it differently.
TEST(TilesImageKind, TheVerdictAgreesWithTheDecoder) {
    test::JpegOptions const large{.quality = 10, .grey = true, .flat = true};
    std::string const tile = test::encode_jpeg(256, 256);
    std::string const large_jpeg = test::encode_jpeg(8000, 8000, large);
    // A frame header declaring 256 × 256 inside a comment.
    std::string const one_component("\x01\x01\x11\x00", 4);
    std::string const small_frame = test::jpeg_segment(0xC0, "\x08" + be16(256) + be16(256) + one_component);
    std::string const huge_frame = test::jpeg_segment(0xC0, "\x08" + be16(9000) + be16(9000) + one_component);
    // An FF 00 pair read as a segment of six bytes lands on that frame header;
    // a decoder skips the pair and the comment.
    std::string const frame_behind_a_stuffed_pair =
        std::string("\xFF\x00", 2) + be16(6) + test::jpeg_segment(0xFE, small_frame);
    std::string no_height = tile;
    no_height.replace(test::jpeg_frame_at(tile) + 5, 2, be16(0));
    std::string cut_in_its_frame = tile.substr(0, test::jpeg_frame_at(tile) + 6) + "\xFF\xD9";
    std::string const soi_app0 = tile.substr(0, 20);
    std::string png_without_ihdr = test::encode_png(16, 16);
    png_without_ihdr.replace(12, 4, "IHDx");
    std::string png_resized_after_its_checksum = test::encode_png(16, 16);
    png_resized_after_its_checksum.replace(16, 8, std::string("\0\0\0\x10\0\0\0\x08", 8));
    // An extended WebP whose canvas (the sides less one, 24 bits each) says
    // 256 wide over a picture 5000 wide.
    std::string canvas_over_a_wider_picture = test::encode_webp(5000, 10, test::WebpKind::WithAlpha);
    canvas_over_a_wider_picture.replace(24, 3, std::string("\xFF\0\0", 3));
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string_view> kind;
    };
    Case const cases[] = {
        {"jpeg", tile, "image/jpeg"},
        {"grey jpeg", test::encode_jpeg(256, 256, {.grey = true}), "image/jpeg"},
        {"progressive jpeg", test::encode_jpeg(256, 256, {.progressive = true}), "image/jpeg"},
        {"jpeg with restart markers", test::encode_jpeg(256, 256, {.restart_rows = 1}), "image/jpeg"},
        {"jpeg with fill bytes before its markers", test::jpeg_with_fill_bytes(tile, 3), "image/jpeg"},
        {"jpeg with an exif thumbnail",
         test::jpeg_after_start(tile, test::exif_with_thumbnail(test::encode_jpeg(160, 120))), "image/jpeg"},
        {"jpeg with a large frame header in a comment",
         test::jpeg_after_start(tile, test::jpeg_segment(0xFE, huge_frame)), "image/jpeg"},
        {"jpeg of 4096 square", test::encode_jpeg(4096, 4096, large), "image/jpeg"},
        {"jpeg 4097 wide", test::encode_jpeg(4097, 16), std::nullopt},
        {"progressive jpeg 5000 high", test::encode_jpeg(16, 5000, {.progressive = true, .flat = true}),
         std::nullopt},
        {"8000 square jpeg", large_jpeg, std::nullopt},
        {"8000 square jpeg with a frame header behind a stuffed pair",
         test::jpeg_after_start(large_jpeg, frame_behind_a_stuffed_pair), std::nullopt},
        {"8000 square jpeg with a small exif thumbnail",
         test::jpeg_after_start(large_jpeg, test::exif_with_thumbnail(test::encode_jpeg(256, 256))),
         std::nullopt},
        {"small jpeg with a frame header behind a stuffed pair",
         test::jpeg_after_start(tile, frame_behind_a_stuffed_pair), std::nullopt},
        {"jpeg with two stray bytes after its start", test::jpeg_after_start(tile, std::string(2, '\0')),
         std::nullopt},
        {"jpeg whose scan starts before any frame",
         soi_app0 + test::jpeg_segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + "\xFF\xD9",
         std::nullopt},
        {"jpeg whose segment runs past the end",
         soi_app0 + "\xFF\xE1" + be16(4000) + std::string(20, 'e') + "\xFF\xD9", std::nullopt},
        {"jpeg cut inside its frame header", cut_in_its_frame, std::nullopt},
        {"jpeg without a frame", soi_app0 + "\xFF\xD9", std::nullopt},
        {"jpeg declaring no height", no_height, std::nullopt},
        {"png", test::encode_png(256, 256), "image/png"},
        {"png with a palette", test::encode_png(256, 256, {.palette = true}), "image/png"},
        {"interlaced png", test::encode_png(256, 256, {.interlaced = true}), "image/png"},
        {"png with text, gamma and pixel size chunks and many data chunks",
         test::encode_png(256, 256, {.extra_chunks = true}), "image/png"},
        {"png of 4096 by 2", test::encode_png(4096, 2), "image/png"},
        {"png 4097 wide", test::encode_png(4097, 1), std::nullopt},
        {"png 1 wide and 8000 high", test::encode_png(1, 8000), std::nullopt},
        {"png without its IHDR", png_without_ihdr, std::nullopt},
        {"png resized after its checksum", png_resized_after_its_checksum, std::nullopt},
        {"png cut before its pixels", test::encode_png(16, 16).substr(0, 40), std::nullopt},
        {"lossy webp", test::encode_webp(256, 256, test::WebpKind::Lossy), "image/webp"},
        {"lossless webp", test::encode_webp(256, 256, test::WebpKind::Lossless), "image/webp"},
        {"extended webp with alpha", test::encode_webp(256, 256, test::WebpKind::WithAlpha), "image/webp"},
        {"webp of 4096 by 2", test::encode_webp(4096, 2, test::WebpKind::Lossless), "image/webp"},
        {"webp 5000 wide", test::encode_webp(5000, 10, test::WebpKind::Lossless), std::nullopt},
        {"extended webp whose canvas is narrower than its picture", canvas_over_a_wider_picture,
         std::nullopt},
        {"webp cut inside its header", test::encode_webp(256, 256, test::WebpKind::Lossless).substr(0, 22),
         std::nullopt},
    };
    ASSERT_LE(large_jpeg.size(), kTileMaxBytes - 4096);
    for (auto const& c : cases) {
        EXPECT_EQ(tiles_image_kind(c.bytes), c.kind) << c.name;
        EXPECT_EQ(decodes_within_the_cap(c.bytes), c.kind.has_value()) << c.name;
    }
    // The fixtures are what they say: the decoder sees the large picture.
    auto hidden = decode(test::jpeg_after_start(large_jpeg, frame_behind_a_stuffed_pair));
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->width, 8000u);
    EXPECT_EQ(hidden->height, 8000u);
}

// Tiles and map pictures are still: an animation's frames each take as much
// memory as the canvas, as many times as the picture declares. The marks of
// an animation are read as chunks, never found as bytes inside another one.
TEST(TilesImageKind, AnimatedPicturesAreRefusedAndStillOnesTaken) {
    std::string const png = test::encode_png(16, 16);
    std::string const png_with_text = test::encode_png(64, 64, {.extra_chunks = true});
    // As the fault was seen: a small PNG declaring 2,147,483,647 frames.
    std::string const endless =
        test::png_with_chunk(png, "acTL", test::png_animation_control(0x7FFFFFFF), "IDAT");
    std::string const still_webp = test::encode_webp(64, 64, test::WebpKind::WithAlpha);
    std::string flagged_webp = still_webp;
    flagged_webp[20] = static_cast<char>(flagged_webp[20] | 0x02); // the VP8X animation flag
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string_view> kind;
    };
    Case const cases[] = {
        {"png with an animation control before its pixels", endless, std::nullopt},
        {"png with an animation control behind text and gamma chunks",
         test::png_with_chunk(png_with_text, "acTL", test::png_animation_control(24), "IDAT"), std::nullopt},
        {"png with an animation control after its pixels",
         test::png_with_chunk(png, "acTL", test::png_animation_control(2), "IEND"), "image/png"},
        {"png whose text names an animation control",
         test::png_with_chunk(png, "tEXt", std::string("Comment\0acTL IDAT", 17), "IDAT"), "image/png"},
        {"animated webp", test::encode_animated_webp(64, 64, 3), std::nullopt},
        {"extended webp with its animation flag set", flagged_webp, std::nullopt},
        {"still extended webp with a frame chunk",
         test::webp_with_chunk(still_webp, "ANMF", std::string(24, '\0')), std::nullopt},
        {"still extended webp with an animation chunk",
         test::webp_with_chunk(still_webp, "ANIM", std::string(6, '\0')), std::nullopt},
        {"still extended webp with a chunk that holds the words",
         test::webp_with_chunk(still_webp, "XTRA", "ANIMANMF!"), "image/webp"},
        {"lossy webp with a chunk that holds the words",
         test::webp_with_chunk(test::encode_webp(64, 64, test::WebpKind::Lossy), "XTRA", "ANMF"),
         "image/webp"},
    };
    ASSERT_LT(endless.size(), 1024u);
    for (auto const& c : cases)
        EXPECT_EQ(tiles_image_kind(c.bytes), c.kind) << c.name;
    // The fixtures are what they say: libwebp reads the encoder's output as
    // an animation.
    WebPBitstreamFeatures features{};
    std::string const animated = test::encode_animated_webp(64, 64, 3);
    ASSERT_EQ(
        WebPGetFeatures(reinterpret_cast<std::uint8_t const*>(animated.data()), animated.size(), &features),
        VP8_STATUS_OK);
    EXPECT_TRUE(features.has_animation);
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
