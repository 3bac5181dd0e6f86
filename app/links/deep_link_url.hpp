#pragma once

// Absolute URLs as browsers read them (the URL Standard's basic parser, with
// no base URL). Links reach the program from browsers, chat clients and the
// desktop, which all normalise them this way, so a squad link is judged on the
// same reading they made: leading and trailing controls and spaces dropped,
// tabs and newlines removed anywhere, the scheme lower-cased, dot segments of
// the path resolved, and characters outside each component's set
// percent-encoded.
//
// Non-special schemes (such as ours, "tarnock") are followed exactly; their
// host is opaque and keeps its case. For the special schemes the host is read
// as an ASCII domain (lower-cased) or a bracketed IPv6 address; internationalised
// domain names are refused rather than converted, since no squad link carries one.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct ParsedUrl {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    // An opaque path ("mailto:x") is kept whole in `path_text`; otherwise the
    // path is its segments.
    bool opaque_path = false;
    std::string path_text;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The path as serialised: the opaque text, or "/" before every segment.
    [[nodiscard]] std::string path_string() const;
    // The normalised text of the whole URL.
    [[nodiscard]] std::string serialize() const;
};

[[nodiscard]] std::optional<ParsedUrl> parse_absolute_url(std::string_view text);

} // namespace roost
