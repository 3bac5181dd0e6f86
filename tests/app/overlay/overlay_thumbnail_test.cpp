/*
 * Takes the map picture from encoded bytes to the overlay's channel. Small pictures are made in
 * memory and encoded as PNG, JPEG or WebP, then given straight to the decoder or served by the dev
 * service under a fault rule for the download. The last test checks that a picture is delivered
 * only under the current map key. The service is shared, so the tests that use it clear its rules
 * first.
 */
#include "app/overlay/overlay_thumbnail.hpp"
#include "base/text.hpp"
#include "tests/support/dev_service_control.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

namespace roost {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A w×h picture whose every pixel differs from its neighbours.
Bytes rgba(std::uint32_t w, std::uint32_t h) {
    // Widening w first keeps the product out of 32-bit arithmetic.
    Bytes out(static_cast<std::size_t>(w) * h * 4);
    // Alpha is fixed at 255 because the lossless WebP encoder may change the color of fully
    // transparent pixels, which would spoil the exact comparison. Other bytes follow their index:
    // byte 4 is 148, while byte 7 is an alpha.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i * 37) % 251);
    return out;
}

Bytes encode_png(Bytes const& pixels, std::uint32_t w, std::uint32_t h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call has no buffer and only reports the size needed; the second writes and sets
    // size to the bytes used, hence the final resize. A row stride of 0 means tightly packed rows.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    out.resize(size);
    return out;
}

Bytes encode_jpeg(Bytes const& pixels, std::uint32_t w, std::uint32_t h) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error manager must be in place before jpeg_create_compress, which already reports
    // through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer the library allocates the output itself, and the caller frees it with
    // std::free. The pointer and size are final only after jpeg_finish_compress, so the copy waits
    // for that.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    // The defaults depend on in_color_space, so that is set first; the quality comes after,
    // because the defaults would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
    while (info.next_scanline < h) {
        auto* row =
            const_cast<JSAMPLE*>(pixels.data() + static_cast<std::size_t>(info.next_scanline) * w * 4);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

Bytes encode_webp(Bytes const& pixels, std::uint32_t w, std::uint32_t h) {
    std::uint8_t* buffer = nullptr;
    std::size_t const size = WebPEncodeLosslessRGBA(pixels.data(), static_cast<int>(w), static_cast<int>(h),
                                                    static_cast<int>(w * 4), &buffer);
    Bytes out(buffer, buffer + size);
    // This buffer comes from libwebp's allocator, so it goes back through WebPFree and not
    // std::free.
    WebPFree(buffer);
    return out;
}

TEST(OverlayThumbnail, UrlHasOneSlashBeforeMaps) {
    struct Case {
        char const* base;
        OverlayMapName map;
        char const* url;
    };
    Case const cases[] = {
        {"http://127.0.0.1:8080", OverlayMapName::Zesty, "http://127.0.0.1:8080/maps/zesty-thumb.jpg"},
        {"https://svc.test/", OverlayMapName::Bakurani, "https://svc.test/maps/bakurani-thumb.jpg"},
        {"https://svc.test/api///", OverlayMapName::Ozeti, "https://svc.test/api/maps/ozeti-thumb.jpg"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(overlay_thumbnail_url(c.base, c.map), c.url);
}

TEST(OverlayThumbnail, DecodesByContentNotByName) {
    Bytes const pixels = rgba(5, 3);
    // JPEG is lossy: a flat colour survives it within a few steps.
    Bytes flat(5 * 3 * 4);
    for (std::size_t i = 0; i < flat.size(); i += 4)
        flat[i] = 100, flat[i + 1] = 150, flat[i + 2] = 200, flat[i + 3] = 255;
    // expected refers to pixels or flat, so both must outlive the table. tolerance is the largest
    // difference allowed per byte: none for the lossless formats, 4 for JPEG.
    struct Case {
        char const* kind;
        Bytes bytes;
        Bytes const& expected;
        int tolerance;
    };
    Case const cases[] = {
        {"png", encode_png(pixels, 5, 3), pixels, 0},
        {"webp", encode_webp(pixels, 5, 3), pixels, 0},
        {"jpeg", encode_jpeg(flat, 5, 3), flat, 4},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.kind);
        auto picture = overlay_decode_picture(c.bytes);
        ASSERT_TRUE(picture) << picture.error();
        EXPECT_EQ(picture->width, 5u);
        EXPECT_EQ(picture->height, 3u);
        // Checked before the loop, which indexes both buffers by the same i.
        ASSERT_EQ(picture->pixels.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            ASSERT_LE(std::abs(int(picture->pixels[i]) - int(c.expected[i])), c.tolerance) << i;
    }
}

TEST(OverlayThumbnail, RefusesWhatIsNotAPictureWeTake) {
    Bytes png = encode_png(rgba(4, 4), 4, 4);
    Bytes truncated_png(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    Bytes jpeg = encode_jpeg(rgba(16, 16), 16, 16);
    Bytes truncated_jpeg(jpeg.begin(), jpeg.begin() + 40);
    Bytes webp = encode_webp(rgba(4, 4), 4, 4);
    Bytes truncated_webp(webp.begin(), webp.begin() + 20);
    std::string const gif = "GIF89a\x01\x00\x01\x00";
    struct Case {
        char const* name;
        Bytes bytes;
    };
    // The oversized pictures are one pixel thick, so it is the length of a side that is refused
    // and not the area. 4096 itself still passes, as the last check shows.
    Case const cases[] = {
        {"empty", {}},
        {"gif", Bytes(gif.begin(), gif.end())},
        {"half a png", truncated_png},
        {"the head of a jpeg", truncated_jpeg},
        {"the head of a webp", truncated_webp},
        // Refused from the header, before the pixels are allocated.
        {"png wider than 4096", encode_png(rgba(4097, 1), 4097, 1)},
        {"jpeg taller than 4096", encode_jpeg(rgba(1, 4097), 1, 4097)},
        {"webp wider than 4096", encode_webp(rgba(4097, 1), 4097, 1)},
    };
    for (Case const& c : cases)
        EXPECT_FALSE(overlay_decode_picture(c.bytes)) << c.name;
    EXPECT_TRUE(overlay_decode_picture(encode_png(rgba(4096, 1), 4096, 1)));
}

std::string standard_base64(Bytes const& bytes) {
    std::string text =
        base64url_encode({reinterpret_cast<char const*>(bytes.data()), bytes.size()}, Base64Padding::Yes);
    // The rules below carry plain base64, while the encoder gives the URL alphabet: the bytes FB
    // FF come out as -_8= and must become +/8=.
    for (char& c : text)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    return text;
}

TEST(OverlayThumbnail, DownloadsTheServicesMapPicture) {
    auto& service = test::SharedDevService::get();
    ASSERT_TRUE(service.ok()) << service.error();
    service.clear();
    auto picture = overlay_thumbnail_download(service.base() + "/", OverlayMapName::Bakurani);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 480u);
    EXPECT_EQ(picture->height, 480u);
    // A refused connection gives no picture.
    EXPECT_FALSE(overlay_thumbnail_download("http://127.0.0.1:1", OverlayMapName::Zesty));
}

TEST(OverlayThumbnail, TakesWhatTheAnswerHoldsWithinItsLimits) {
    auto& service = test::SharedDevService::get();
    ASSERT_TRUE(service.ok()) << service.error();
    Bytes const png = encode_png(rgba(5, 3), 5, 3);
    // Bytes after the picture's end do not bother the decoder: only the cap does.
    Bytes at_cap = png, over_cap = png;
    // The cap is inclusive: a body of exactly kOverlayThumbnailMaxBytes is decoded, one byte more
    // is refused.
    at_cap.resize(kOverlayThumbnailMaxBytes, 0);
    over_cap.resize(kOverlayThumbnailMaxBytes + 1, 0);
    struct Case {
        char const* name;
        std::string rule;
        bool picture;
    };
    // Opens a JSON rule that each case completes and closes. The 404 and 503 cases carry the same
    // good PNG, so only the status can cause the refusal.
    std::string const path = R"({"path":"/maps/ozeti-thumb.jpg",)";
    Case const cases[] = {
        {"a PNG under a jpg name", path + R"("status":200,"bodyBase64":")" + standard_base64(png) + R"("})",
         true},
        {"a body of exactly the cap",
         path + R"("status":200,"bodyBase64":")" + standard_base64(at_cap) + R"("})", true},
        {"a body over the cap", path + R"("status":200,"bodyBase64":")" + standard_base64(over_cap) + R"("})",
         false},
        {"not found", path + R"("status":404,"bodyBase64":")" + standard_base64(png) + R"("})", false},
        {"a server error", path + R"("status":503,"bodyBase64":")" + standard_base64(png) + R"("})", false},
        {"a page, not a picture", path + R"("status":200,"body":"<html></html>"})", false},
    };
    for (Case const& c : cases) {
        // Each rule names the same path, so the previous one is removed before the next is added.
        service.clear();
        ASSERT_FALSE(service.fault(c.rule).empty()) << c.name;
        auto got = overlay_thumbnail_download(service.base(), OverlayMapName::Ozeti);
        EXPECT_EQ(got.has_value(), c.picture) << c.name;
        if (got) {
            EXPECT_EQ(got->width, 5u);
        }
    }
    service.clear();
}

TEST(OverlayThumbnail, DeliversOnlyWhileTheKeyMatches) {
    auto [sender, commands] = make_channel<OverlayCommand>();
    NativeOverlayState state(OverlayHandle{std::move(sender),
                                           std::make_shared<PoisonableMutex<std::shared_ptr<OverlayWake>>>(),
                                           std::make_shared<std::atomic<bool>>(false)},
                             OverlayStateView{});
    **state.map_key.lock() = OverlayMapKey{7, OverlayMapName::Bakurani};
    OverlayMapImage const image{.pixels = rgba(2, 2), .width = 2, .height = 2};

    struct Case {
        char const* name;
        OverlayMapName map;
        std::uint64_t generation;
        bool delivered;
    };
    // Generation and map must both match the key, 7 and Bakurani; the first two cases each differ
    // in one of them.
    Case const cases[] = {
        {"an older map", OverlayMapName::Zesty, 7, false},
        {"an older connection", OverlayMapName::Bakurani, 6, false},
        {"the current key", OverlayMapName::Bakurani, 7, true},
    };
    for (Case const& c : cases) {
        overlay_thumbnail_deliver(state, c.map, c.generation, image);
        auto got = commands.try_receive();
        EXPECT_EQ(got.has_value(), c.delivered) << c.name;
        if (got) {
            EXPECT_EQ(std::get<overlay_command::SetMapImage>(*got).image, image);
        }
    }
    // After leaving the room no picture is delivered at all.
    (**state.map_key.lock()).map.reset();
    // Generation 7 still matches here; the missing map alone stops the delivery.
    overlay_thumbnail_deliver(state, OverlayMapName::Bakurani, 7, image);
    EXPECT_FALSE(commands.try_receive());
    // A failed fetch for the current key clears the picture.
    **state.map_key.lock() = OverlayMapKey{8, OverlayMapName::Ozeti};
    // An empty picture under the current key is still sent, so a failed download takes the old map
    // away, whereas a result for an outdated key is dropped silently.
    overlay_thumbnail_deliver(state, OverlayMapName::Ozeti, 8, std::nullopt);
    auto cleared = commands.receive_for(5s);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(std::get<overlay_command::SetMapImage>(*cleared).image);
}

} // namespace
} // namespace roost
