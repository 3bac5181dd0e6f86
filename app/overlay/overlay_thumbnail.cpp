/*
 * Fetches a map's picture over HTTP, recognises its format by the leading bytes and decodes it to
 * RGBA pixels. Each fetch has a detached thread that makes the blocking request, passes the body
 * to one of three decoders and then delivers the result under the map key's lock. The decoders
 * read the dimensions first and allocate four bytes per pixel only once the size check has passed.
 * A failed download is delivered too, as an empty picture, and is subject to the same key
 * comparison.
 */
#include "app/overlay/overlay_thumbnail.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>
#include <pthread.h>
#include <thread>
#include <webp/decode.h>

namespace roost {

namespace {

// These words become part of the request path, so they must match the names the web service uses.
std::string_view map_word(OverlayMapName map) {
    switch (map) {
    case OverlayMapName::Zesty:
        return "zesty";
    case OverlayMapName::Bakurani:
        return "bakurani";
    case OverlayMapName::Ozeti:
        break;
    }
    return "ozeti";
}

// The length is tested before the comparison, so short input gives false instead of a read past
// its end. A magic passed as a literal stops at its first zero byte.
bool starts_with(std::span<std::uint8_t const> bytes, std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() &&
           std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// Takes 64-bit sides so that each library's own integer type fits. With both sides held to 4096,
// the RGBA buffer is at most 4096 * 4096 * 4 = 67,108,864 bytes and a row's stride fits an int.
std::expected<void, std::string> check_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0)
        return std::unexpected(std::string("The picture is empty."));
    if (width > kOverlayThumbnailMaxSide || height > kOverlayThumbnailMaxSide)
        return std::unexpected(fmt::format("The picture is too large ({}×{}).", width, height));
    return {};
}

// libjpeg hands its error callback only a pointer to the manager. The callback casts that back to
// this struct, so `manager` must remain the first member.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Only C objects live in this frame between setjmp and longjmp; the pixels
// belong to the caller.
bool decode_jpeg(std::span<std::uint8_t const> bytes, OverlayMapImage& out, std::string& error) {
    jpeg_decompress_struct info;
    JpegFailure failure;
    info.err = jpeg_std_error(&failure.manager);
    // libjpeg requires that this callback not return, and its default ends the process. The jump
    // goes back to the setjmp below, which then yields 1.
    failure.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegFailure*>(common->err)->jump, 1);
    };
    // Replaces the default, which prints the library's messages to stderr.
    failure.manager.output_message = [](j_common_ptr) {};
    // Must be armed before the first library call that can fail. After a jump `out` may already
    // have its size and some rows, so the caller discards it when false is returned.
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        error = "The JPEG picture is damaged.";
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (auto fits = check_size(info.image_width, info.image_height); !fits) {
        jpeg_destroy_decompress(&info);
        error = fits.error();
        return false;
    }
    // A libjpeg-turbo format with four bytes per pixel and an opaque alpha. It has to be chosen
    // after the header is read, which sets the defaults, and before decompression starts.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    out.width = info.output_width;
    out.height = info.output_height;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    // The library advances output_scanline with each row it delivers, so the row's address is
    // worked out afresh: at a width of 256, row 2 starts at byte 2048.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

std::expected<OverlayMapImage, std::string> decode_png(std::span<std::uint8_t const> bytes) {
    png_image image;
    // libpng's simplified interface expects a zeroed structure with its version filled in before
    // the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::unexpected(std::string("The PNG picture is damaged."));
    if (auto fits = check_size(image.width, image.height); !fits) {
        png_image_free(&image);
        return std::unexpected(fits.error());
    }
    // Asks libpng to convert whatever the file holds to 8-bit RGBA. It must be set before
    // PNG_IMAGE_SIZE, which derives the buffer size from the format.
    image.format = PNG_FORMAT_RGBA;
    OverlayMapImage out{.width = image.width, .height = image.height};
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::unexpected(std::string("The PNG picture is damaged."));
    }
    return out;
}

std::expected<OverlayMapImage, std::string> decode_webp(std::span<std::uint8_t const> bytes) {
    int width = 0, height = 0;
    // Reads only the header, which is enough to check the size before the pixels are allocated.
    if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height))
        return std::unexpected(std::string("The WebP picture is damaged."));
    if (auto fits = check_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)); !fits)
        return std::unexpected(fits.error());
    OverlayMapImage out{.width = static_cast<std::uint32_t>(width),
                        .height = static_cast<std::uint32_t>(height)};
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(), width * 4))
        return std::unexpected(std::string("The WebP picture is damaged."));
    return out;
}

} // namespace

std::string overlay_thumbnail_url(std::string_view service_base, OverlayMapName map) {
    // A base ending in "//" loses both slashes, so the path is joined with exactly one.
    while (service_base.ends_with('/'))
        service_base.remove_suffix(1);
    return fmt::format("{}/maps/{}-thumb.jpg", service_base, map_word(map));
}

std::expected<OverlayMapImage, std::string> overlay_decode_picture(std::span<std::uint8_t const> bytes) {
    if (starts_with(bytes, "\xFF\xD8\xFF")) {
        OverlayMapImage out;
        std::string error;
        if (!decode_jpeg(bytes, out, error))
            return std::unexpected(std::move(error));
        return out;
    }
    if (starts_with(bytes, "\x89PNG\r\n\x1A\n"))
        return decode_png(bytes);
    // RIFF is a container that other formats such as WAV use as well, so the type at byte 8, after
    // the four-byte length, has to match too.
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8))
        return decode_webp(bytes);
    return std::unexpected(std::string("The answer is not a JPEG, PNG or WebP picture."));
}

std::optional<OverlayMapImage> overlay_thumbnail_download(std::string_view service_base, OverlayMapName map,
                                                          http::ClientOptions options) {
    // These three limits replace whatever the caller put in `options`; its other settings are
    // kept.
    options.connect_timeout = std::chrono::seconds(10);
    options.total_timeout = std::chrono::seconds(30);
    options.max_body_bytes = kOverlayThumbnailMaxBytes;
    auto client = http::Client::create(std::move(options));
    if (!client)
        return std::nullopt;
    auto response = (*client)->send(http::Request::get(overlay_thumbnail_url(service_base, map)));
    // Other statuses go on to the decoder, which turns away a body that is not a picture.
    if (!response || (response->status >= 400 && response->status <= 599))
        return std::nullopt;
    auto const* data = reinterpret_cast<std::uint8_t const*>(response->body.data());
    auto picture = overlay_decode_picture({data, response->body.size()});
    if (!picture)
        return std::nullopt;
    return std::move(*picture);
}

void overlay_thumbnail_deliver(NativeOverlayState& state, OverlayMapName map, std::uint64_t generation,
                               std::optional<OverlayMapImage> image) {
    auto key = state.map_key.lock();
    if (!key)
        return;
    // After the room has lost its map the key holds none and this comparison fails. An empty
    // `image` is sent like a full one and leaves the window without a picture.
    if ((*key)->map == map && (*key)->generation == generation)
        overlay_send_command(state.handle, overlay_command::SetMapImage{std::move(image)});
}

void overlay_thumbnail_fetch(std::weak_ptr<NativeOverlayState> state, std::string service_base,
                             OverlayMapName map, std::uint64_t generation) {
    // The thread outlives this call, so the base is an owned string and everything is captured by
    // value.
    std::thread([state = std::move(state), base = std::move(service_base), map, generation] {
        // Linux limits a thread name to 15 characters; this one has 13.
        pthread_setname_np(pthread_self(), "overlay-thumb");
        auto image = overlay_thumbnail_download(base, map);
        // The state is locked only after the download, so a slow request does not keep a closed
        // overlay alive.
        if (auto alive = state.lock())
            overlay_thumbnail_deliver(*alive, map, generation, std::move(image));
    }).detach();
}

} // namespace roost
