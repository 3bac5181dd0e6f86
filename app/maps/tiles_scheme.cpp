#include "app/maps/tiles_scheme.hpp"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>
#include <utility>
#include <vector>
#include <webp/decode.h>

namespace roost {

namespace {

bool is_segment_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool is_segment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..")
        return false;
    for (char c : segment) {
        if (!is_segment_byte(c))
            return false;
    }
    return true;
}

bool starts_with_bytes(std::string_view bytes, std::string_view head, std::size_t at = 0) {
    return bytes.size() >= at + head.size() && bytes.substr(at, head.size()) == head;
}

struct Sides {
    std::uint64_t width;
    std::uint64_t height;
    bool animated = false;
};

// libjpeg leaves a failing read by longjmp; a warning (bytes skipped between
// segments, input that ends early) only marks the read.
struct JpegHeaderRead {
    jpeg_error_mgr manager; // first, so the library's pointer is ours too
    std::jmp_buf jump;
    bool warned;
};

[[noreturn]] void jpeg_header_failed(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegHeaderRead*>(info->err)->jump, 1);
}

void jpeg_header_message(j_common_ptr info, int level) {
    if (level < 0)
        reinterpret_cast<JpegHeaderRead*>(info->err)->warned = true;
}

// The size libjpeg reads from the header, as the web view's decoder reads
// it. A header it reads only with a warning is refused: the bytes it skipped
// or made up are where a second frame header can hide from anything that
// reads the picture differently. Only C objects live in this frame between
// setjmp and longjmp.
std::optional<Sides> jpeg_sides(std::string_view bytes) {
    jpeg_decompress_struct info;
    JpegHeaderRead read;
    info.err = jpeg_std_error(&read.manager);
    read.manager.error_exit = jpeg_header_failed;
    read.manager.emit_message = jpeg_header_message;
    read.warned = false;
    if (setjmp(read.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<unsigned char const*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    bool const read_whole = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    Sides const sides{info.image_width, info.image_height};
    jpeg_destroy_decompress(&info);
    if (!read_whole || read.warned)
        return std::nullopt;
    return sides;
}

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

std::uint32_t little_endian_32(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(bytes[at + i])); };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// An animation control chunk before the first image data makes a PNG an
// animated one for the web view's decoder (one after it is ignored), which
// then keeps a frame as large as the canvas for each of as many frames as
// the chunk declares. The chunks before the pixels were read by libpng
// already, so the walk only has to find its way.
bool png_is_animated(std::string_view bytes) {
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        auto const type = bytes.substr(at + 4, 4);
        if (type == "IDAT")
            return false;
        if (type == "acTL")
            return true;
        std::uint64_t const length = big_endian_32(bytes, at);
        // Length, type, data and checksum.
        if (length > bytes.size() - at - 8)
            return false;
        at += 12 + length;
    }
    return false;
}

// The size libpng reads from the IHDR chunk, with every chunk before the
// pixels read and checked as a decode reads them.
std::optional<Sides> png_sides(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::nullopt;
    Sides const sides{image.width, image.height, png_is_animated(bytes)};
    png_image_free(&image);
    return sides;
}

// A WebP whose header sets the animation flag, or that carries an animation
// or frame chunk anywhere, is refused whether or not its flag admits it.
bool webp_is_animated(std::string_view bytes, WebPBitstreamFeatures const& features) {
    if (features.has_animation)
        return true;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        auto const type = bytes.substr(at, 4);
        if (type == "ANIM" || type == "ANMF")
            return true;
        std::uint64_t const size = little_endian_32(bytes, at + 4);
        // A chunk of odd size is followed by one byte of padding.
        std::uint64_t const step = 8 + size + (size & 1);
        if (step > bytes.size() - at)
            return false;
        at += step;
    }
    return false;
}

// The size libwebp reads from the headers (the canvas of an extended file,
// which must agree with its picture's own).
std::optional<Sides> webp_sides(std::string_view bytes) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size(), &features) !=
        VP8_STATUS_OK)
        return std::nullopt;
    return Sides{static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height),
                 webp_is_animated(bytes, features)};
}

// The size a picture's header declares, when its decoder can read it.
std::optional<Sides> declared_sides(std::string_view bytes, std::string_view kind) {
    if (kind == "image/jpeg")
        return jpeg_sides(bytes);
    if (kind == "image/png")
        return png_sides(bytes);
    return webp_sides(bytes);
}

std::optional<std::string_view> marked_kind(std::string_view bytes) {
    auto n = bytes.size();
    if (n < 16 || n > kTileMaxBytes)
        return std::nullopt;
    if (starts_with_bytes(bytes, "\xFF\xD8\xFF")) {
        // The end marker may be followed by at most two bytes; a JPEG
        // without it is cut short and not tried as anything else.
        for (std::size_t at = n - 4; at <= n - 2; ++at) {
            if (starts_with_bytes(bytes, "\xFF\xD9", at))
                return "image/jpeg";
        }
        return std::nullopt;
    }
    if (starts_with_bytes(bytes, "\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (starts_with_bytes(bytes, "RIFF") && starts_with_bytes(bytes, "WEBP", 8))
        return "image/webp";
    return std::nullopt;
}

} // namespace

std::optional<std::string> tiles_parse_path(std::string_view path) {
    // 1. Every leading "/" goes.
    while (path.starts_with('/'))
        path.remove_prefix(1);
    // 2. A ".jpg" name, byte for byte.
    if (path.size() < 4 || !path.ends_with(".jpg"))
        return std::nullopt;
    // 3-4. Two to five plain segments.
    std::vector<std::string_view> segments;
    for (std::size_t start = 0;;) {
        auto slash = path.find('/', start);
        segments.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (segments.size() > 5)
            return std::nullopt;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    if (segments.size() < 2)
        return std::nullopt;
    for (auto segment : segments) {
        if (!is_segment(segment))
            return std::nullopt;
    }
    // 5. A bare map path is a tile of that map.
    std::string key = segments.front() == "maps" || segments.front() == "tiles"
                          ? std::string(path)
                          : "tiles/" + std::string(path);
    // Tiles of a map called "maps" would share their cache files (and part
    // files) with the whole-map pictures.
    if (key.starts_with("tiles/maps/"))
        return std::nullopt;
    return key;
}

std::string tiles_request_path(std::string_view uri) {
    auto end = uri.find_first_of("?#");
    if (end != std::string_view::npos)
        uri = uri.substr(0, end);
    auto scheme = uri.find("://");
    if (scheme == std::string_view::npos)
        return std::string(uri);
    auto rest = uri.substr(scheme + 3);
    auto slash = rest.find('/');
    return slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
}

std::optional<std::string_view> tiles_image_kind(std::string_view bytes) {
    auto kind = marked_kind(bytes);
    if (!kind)
        return std::nullopt;
    // A few bytes can declare a picture whose pixels fill gigabytes once the
    // web view decodes them. The size is read by the libraries that decode
    // these formats, so that it is the size the decoder will use; what they
    // cannot size is refused, since nothing here knows what it would become.
    auto sides = declared_sides(bytes, *kind);
    if (!sides || sides->width == 0 || sides->height == 0 || sides->width > kTileMaxSide ||
        sides->height > kTileMaxSide)
        return std::nullopt;
    // Tiles and map pictures are still: an animation multiplies the frame
    // by a count its header chooses.
    if (sides->animated)
        return std::nullopt;
    return kind;
}

SchemeResponse tiles_image_response(int status, std::string_view content_type, std::string bytes) {
    return SchemeResponse{
        .status = status,
        .content_type = std::string(content_type),
        .body = std::move(bytes),
        .headers = {{"Cache-Control", "public, max-age=31536000, immutable"},
                    {"Access-Control-Allow-Origin", "*"},
                    {"Access-Control-Allow-Methods", "GET, OPTIONS"},
                    {"Access-Control-Allow-Headers", "*"}},
    };
}

SchemeResponse tiles_error_response(int status, std::string_view text) {
    return SchemeResponse{
        .status = status,
        .content_type = "text/plain",
        .body = std::string(text),
        .headers = {{"Access-Control-Allow-Origin", "*"}},
    };
}

namespace {

// The registered phrases only: a code some servers use on their own (599,
// say) has none.
std::optional<std::string_view> standard_reason_phrase(int status) {
    static constexpr std::pair<int, std::string_view> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (auto const& [code, phrase] : phrases) {
        if (code == status)
            return phrase;
    }
    return std::nullopt;
}

} // namespace

std::string tiles_upstream_status_text(int status) {
    return fmt::format("upstream {:03} {}", status,
                       standard_reason_phrase(status).value_or("<unknown status code>"));
}

std::string tiles_base_for_log(std::string_view base) {
    auto scheme = base.find("://");
    auto authority_start = scheme == std::string_view::npos ? 0 : scheme + 3;
    auto authority_end = base.find_first_of("/?#", authority_start);
    if (authority_end == std::string_view::npos)
        authority_end = base.size();
    auto at = base.substr(authority_start, authority_end - authority_start).rfind('@');
    if (at == std::string_view::npos)
        return std::string(base);
    return std::string(base.substr(0, authority_start)) + std::string(base.substr(authority_start + at + 1));
}

} // namespace roost
