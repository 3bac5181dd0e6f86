#pragma once

// Real pictures for the tests and benchmarks that check or serve them, made
// by the libraries that decode them (libjpeg-turbo, libpng, libwebp), and the
// few byte-level changes a JPEG's segments allow (comments, fill bytes,
// segments placed after the start). The encoders abort on a failure of their
// own: a fixture that cannot be made is a broken test, not a case.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <png.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <webp/encode.h>
#include <webp/mux.h>

namespace roost::test {

// A pattern that differs per picture (`seed`) and per pixel, so that encoded
// pictures are neither alike nor trivially small.
inline std::uint8_t picture_sample(int x, int y, int channel, int seed) {
    return static_cast<std::uint8_t>((x * (3 + channel) + y * (5 + seed % 7) + seed * 29 + channel * 71) &
                                     0xFF);
}

inline std::vector<std::uint8_t> picture_pixels(int width, int height, int channels, int seed, bool flat) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels);
    std::size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[i++] = flat ? static_cast<std::uint8_t>(96 + seed) : picture_sample(x, y, c, seed);
    return pixels;
}

struct JpegOptions {
    int quality = 80;
    bool progressive = false;
    // MCU rows between restart markers; 0 writes none.
    unsigned restart_rows = 0;
    bool grey = false;
    // One flat colour, which a large picture needs to stay small.
    bool flat = false;
    int seed = 0;
};

[[noreturn]] inline void picture_encoder_failed(char const* what) {
    std::fprintf(stderr, "making a test picture failed: %s\n", what);
    std::abort();
}

inline std::string encode_jpeg(int width, int height, JpegOptions options = {}) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    error.error_exit = [](j_common_ptr) { picture_encoder_failed("jpeg"); };
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    int const channels = options.grey ? 1 : 3;
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = channels;
    info.in_color_space = options.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, options.quality, TRUE);
    if (options.progressive)
        jpeg_simple_progression(&info);
    info.restart_in_rows = static_cast<int>(options.restart_rows);
    jpeg_start_compress(&info, TRUE);
    // One row at a time: a large picture never needs its pixels at once.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * channels);
    while (info.next_scanline < info.image_height) {
        int const y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                row[static_cast<std::size_t>(x) * channels + c] =
                    options.flat ? static_cast<std::uint8_t>(96 + options.seed)
                                 : picture_sample(x, y, c, options.seed);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char const*>(buffer), size);
    std::free(buffer);
    return out;
}

// A marker segment: FF, the marker, the length (its own two bytes counted)
// and the payload.
inline std::string jpeg_segment(unsigned char marker, std::string_view payload) {
    std::size_t const length = payload.size() + 2;
    if (length > 0xFFFF)
        picture_encoder_failed("segment over 64 KiB");
    std::string out{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                    static_cast<char>(length & 0xFF)};
    return out.append(payload);
}

// `jpeg` with `bytes` right after its start marker.
inline std::string jpeg_after_start(std::string const& jpeg, std::string_view bytes) {
    return jpeg.substr(0, 2).append(bytes).append(jpeg.substr(2));
}

// `jpeg` grown to `size` bytes by comment segments after its start.
inline std::string jpeg_padded_to(std::string const& jpeg, std::size_t size) {
    if (size < jpeg.size() + 4)
        picture_encoder_failed("padding smaller than a comment");
    std::string padding;
    std::size_t left = size - jpeg.size();
    while (left > 0) {
        // A comment takes 4 to 65537 bytes; never leave 1 to 3 for the last.
        std::size_t take = std::min<std::size_t>(left, 0xFFFF + 2);
        if (left - take > 0 && left - take < 4)
            take -= 4;
        padding += jpeg_segment(0xFE, std::string(take - 4, 'c'));
        left -= take;
    }
    return jpeg_after_start(jpeg, padding);
}

struct JpegSegment {
    std::size_t at; // of its FF
    unsigned char marker;
    std::size_t size; // FF and marker included
};

// The segments of an encoder's JPEG after its start, up to and with its
// first scan's header.
inline std::vector<JpegSegment> jpeg_segments(std::string const& jpeg) {
    std::vector<JpegSegment> out;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        auto const marker = static_cast<unsigned char>(jpeg[at + 1]);
        std::size_t const length =
            (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
        out.push_back({at, marker, 2 + length});
        if (marker == 0xDA)
            return out;
        at += 2 + length;
    }
    picture_encoder_failed("jpeg without a scan");
}

// Where the frame header (SOF0 or SOF2) of an encoder's JPEG starts.
inline std::size_t jpeg_frame_at(std::string const& jpeg) {
    for (auto const& segment : jpeg_segments(jpeg)) {
        if (segment.marker == 0xC0 || segment.marker == 0xC2)
            return segment.at;
    }
    picture_encoder_failed("jpeg without a frame");
}

// `jpeg` with `count` fill bytes (FF) before every marker up to its first
// scan, as an encoder may write them.
inline std::string jpeg_with_fill_bytes(std::string const& jpeg, int count) {
    std::string out = jpeg.substr(0, 2);
    for (auto const& segment : jpeg_segments(jpeg)) {
        out.append(static_cast<std::size_t>(count), '\xFF');
        out.append(jpeg.substr(segment.at, segment.marker == 0xDA ? std::string::npos : segment.size));
    }
    return out;
}

// An APP1 EXIF segment whose second image directory holds `thumbnail` (a
// whole JPEG of its own), as cameras and editors write it.
inline std::string exif_with_thumbnail(std::string const& thumbnail) {
    auto be16 = [](std::uint32_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; };
    auto be32 = [&](std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); };
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        return be16(tag) + be16(type) + be32(1) + be32(value);
    };
    // The TIFF header, IFD0 with one entry (the orientation), IFD1 with the
    // thumbnail's offset and length, then the thumbnail.
    std::uint32_t const ifd0 = 8;
    std::uint32_t const ifd1 = ifd0 + 2 + 12 + 4;
    std::uint32_t const data = ifd1 + 2 + 2 * 12 + 4;
    std::string tiff = "MM" + be16(42) + be32(ifd0);
    tiff += be16(1) + entry(0x0112, 3, 1u << 16) + be32(ifd1);
    tiff += be16(2) + entry(0x0201, 4, data) +
            entry(0x0202, 4, static_cast<std::uint32_t>(thumbnail.size())) + be32(0);
    tiff += thumbnail;
    return jpeg_segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

struct PngOptions {
    bool interlaced = false;
    bool palette = false;
    // Text before and after the pixels, gamma and pixel size chunks, and the
    // pixels split over many IDAT chunks.
    bool extra_chunks = false;
    int seed = 0;
};

inline std::string encode_png(int width, int height, PngOptions options = {}) {
    png_structp png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp, png_const_charp) { picture_encoder_failed("png"); },
        nullptr);
    png_infop info = png_create_info_struct(png);
    std::string out;
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char const*>(data), size);
        },
        nullptr);
    int const channels = options.palette ? 1 : 3;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 options.palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[static_cast<std::size_t>(i)] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i),
                                                static_cast<png_byte>(i * 7)};
    if (options.palette)
        png_set_PLTE(png, info, palette.data(), 256);
    char key[] = "Comment";
    char before[] = "written before the pixels";
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = key;
    text.text = before;
    if (options.extra_chunks) {
        png_set_gAMA(png, info, 1.0 / 2.2);
        png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
        png_set_text(png, info, &text, 1);
        png_set_compression_buffer_size(png, 64);
    }
    png_write_info(png, info);
    if (options.interlaced)
        png_set_interlace_handling(png);
    auto pixels = picture_pixels(width, height, channels, options.seed, false);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] = pixels.data() + static_cast<std::size_t>(y) * width * channels;
    png_write_image(png, rows.data());
    png_infop end = png_create_info_struct(png);
    char after[] = "written after the pixels";
    text.text = after;
    if (options.extra_chunks)
        png_set_text(png, end, &text, 1);
    png_write_end(png, end);
    png_destroy_info_struct(png, &end);
    png_destroy_write_struct(&png, &info);
    return out;
}

enum class WebpKind {
    Lossy,     // a plain VP8 picture
    Lossless,  // a VP8L picture
    WithAlpha, // lossy with an alpha channel: VP8X, ALPH and VP8
};

inline std::string encode_webp(int width, int height, WebpKind kind, int seed = 0) {
    int const channels = kind == WebpKind::Lossy ? 3 : 4;
    auto pixels = picture_pixels(width, height, channels, seed, false);
    std::uint8_t* buffer = nullptr;
    std::size_t size = 0;
    switch (kind) {
    case WebpKind::Lossy:
        size = WebPEncodeRGB(pixels.data(), width, height, width * 3, 80, &buffer);
        break;
    case WebpKind::Lossless:
        size = WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &buffer);
        break;
    case WebpKind::WithAlpha:
        size = WebPEncodeRGBA(pixels.data(), width, height, width * 4, 80, &buffer);
        break;
    }
    if (size == 0)
        picture_encoder_failed("webp");
    std::string out(reinterpret_cast<char const*>(buffer), size);
    WebPFree(buffer);
    return out;
}

// `png` with one more chunk of `type` and `data` (its length and checksum
// written as an encoder writes them) before its first chunk of `before`.
inline std::string png_with_chunk(std::string const& png, std::string_view type, std::string_view data,
                                  std::string_view before) {
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    std::string body = std::string(type) + std::string(data);
    // The chunk's CRC-32 (ISO 3309) over its type and data.
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : body) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFF;
    std::string const chunk = be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
    for (std::size_t at = 8; at + 8 <= png.size();) {
        auto const length = (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 3]));
        if (png.compare(at + 4, 4, before) == 0)
            return png.substr(0, at) + chunk + png.substr(at);
        at += 12 + length;
    }
    picture_encoder_failed("png without the chunk to insert before");
}

// The data of an animation control chunk: the frame count and the number of
// plays (0: for ever).
inline std::string png_animation_control(std::uint32_t frames, std::uint32_t plays = 0) {
    std::string out;
    for (auto v : {frames, plays})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(v >> shift));
    return out;
}

// An animated WebP of `frames` frames, 100 ms each, as libwebpmux's
// animation encoder writes it.
inline std::string encode_animated_webp(int width, int height, int frames) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options))
        picture_encoder_failed("animated webp options");
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPPicture picture;
    if (!encoder || !WebPConfigInit(&config) || !WebPPictureInit(&picture))
        picture_encoder_failed("animated webp encoder");
    config.lossless = 1;
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    for (int frame = 0; frame < frames; ++frame) {
        auto pixels = picture_pixels(width, height, 4, frame, false);
        if (!WebPPictureImportRGBA(&picture, pixels.data(), width * 4) ||
            !WebPAnimEncoderAdd(encoder, &picture, frame * 100, &config))
            picture_encoder_failed("animated webp frame");
    }
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAdd(encoder, nullptr, frames * 100, nullptr) ||
        !WebPAnimEncoderAssemble(encoder, &data))
        picture_encoder_failed("animated webp assembly");
    std::string out(reinterpret_cast<char const*>(data.bytes), data.size);
    WebPDataClear(&data);
    WebPPictureFree(&picture);
    WebPAnimEncoderDelete(encoder);
    return out;
}

// `webp` with one more chunk of `fourcc` and `data` at its end, the RIFF
// size grown to hold it.
inline std::string webp_with_chunk(std::string webp, std::string_view fourcc, std::string_view data) {
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    webp += std::string(fourcc) + le32(static_cast<std::uint32_t>(data.size())) + std::string(data);
    if (data.size() % 2 == 1)
        webp.push_back('\0');
    webp.replace(4, 4, le32(static_cast<std::uint32_t>(webp.size() - 8)));
    return webp;
}

} // namespace roost::test
