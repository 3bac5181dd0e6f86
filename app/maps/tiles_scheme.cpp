#include "app/maps/tiles_scheme.hpp"

#include <cstdint>
#include <fmt/format.h>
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

std::uint32_t big_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

struct Sides {
    std::uint64_t width;
    std::uint64_t height;
};

// The size a JPEG's frame header declares: the first SOFn marker segment,
// reached by walking the segments before it.
std::optional<Sides> jpeg_sides(std::string_view bytes) {
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF)
            return std::nullopt;
        unsigned const marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) {
            ++at; // a fill byte
            continue;
        }
        at += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length follows
        if (marker == 0xD9 || marker == 0xDA)
            return std::nullopt; // the end, or a scan before any frame
        std::size_t const length = big_endian(bytes, at, 2);
        bool const frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7 || at + 7 > bytes.size())
                return std::nullopt;
            return Sides{big_endian(bytes, at + 5, 2), big_endian(bytes, at + 3, 2)};
        }
        if (length < 2)
            return std::nullopt;
        at += length;
    }
    return std::nullopt;
}

// The size a picture's header declares, when it can be read.
std::optional<Sides> declared_sides(std::string_view bytes, std::string_view kind) {
    if (kind == "image/jpeg")
        return jpeg_sides(bytes);
    if (kind == "image/png") {
        if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR")
            return std::nullopt;
        return Sides{big_endian(bytes, 16, 4), big_endian(bytes, 20, 4)};
    }
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size(), &width, &height))
        return std::nullopt;
    return Sides{static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)};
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
    // web view decodes them. A header the walk cannot read is refused too:
    // decoders are more forgiving (a JPEG's stray bytes between segments,
    // say), so what the walk gives up on may still decode at any size.
    auto sides = declared_sides(bytes, *kind);
    if (!sides || sides->width == 0 || sides->height == 0 || sides->width > kTileMaxSide ||
        sides->height > kTileMaxSide)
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
