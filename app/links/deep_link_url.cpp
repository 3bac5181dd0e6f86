/*
 * Parses a URL text into its components and joins them back into normalised text.
 * `parse_absolute_url` trims the input, takes the scheme, cuts off fragment and query, splits the
 * authority into user info, host and port, and leaves the rest to `parse_path`. Whether the scheme
 * is special is settled once, right after it is read, and then steers backslashes, host rules and
 * empty paths. Components are encoded as they are stored, so `path_string` and `serialize` just
 * concatenate. Nothing is shared between calls, and a text that breaks a rule gives an empty
 * optional.
 */
#include "app/links/deep_link_url.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace roost {

namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ASCII only and independent of the locale; bytes of multi-byte characters pass through unchanged.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

// Which bytes `encode` escapes in each component. Every set holds the controls, DEL and the
// non-ASCII bytes; `Path` adds to `Query`, and `Userinfo` adds to `Path`.
enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The percent sign is in no set, so an escape already in the text, such as "%2F", stays as it is
// and is not encoded twice.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E)
        return true;
    auto fragment = [c] { return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; };
    auto query = [c] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
    auto path = [&] { return query() || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; };
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return fragment();
    case EncodeSet::Query:
        return query();
    case EncodeSet::SpecialQuery:
        return query() || c == '\'';
    case EncodeSet::Path:
        return path();
    case EncodeSet::Userinfo:
        return path() || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
               c == '|';
    }
    return false;
}

std::string encode(std::string_view text, EncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // The unsigned value is needed for the table lookup: a plain `char` above 0x7F can be
        // negative, and so would be its shifted index. The bytes C3 A9 become "%C3%A9".
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool is_forbidden_host_byte(char c) {
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// Stricter than the test for opaque hosts: the remaining controls, DEL and a percent sign left
// after decoding are refused too.
bool is_forbidden_domain_byte(char c) {
    auto u = static_cast<unsigned char>(c);
    return is_forbidden_host_byte(c) || u < 0x20 || c == '%' || u == 0x7F;
}

// A bracketed IPv6 address: checked for its alphabet and the shape of its
// groups, written back lower-case. The canonical compression of the standard
// is not applied.
std::optional<std::string> parse_ipv6(std::string_view inside) {
    if (inside.empty())
        return std::nullopt;
    int groups = 0;
    bool compressed = false;
    std::size_t i = 0;
    // A leading "::" is consumed here because the loop expects each round to begin with a group. A
    // single leading colon is an error.
    if (inside.starts_with("::")) {
        compressed = true;
        i = 2;
    } else if (inside.front() == ':') {
        return std::nullopt;
    }
    while (i < inside.size()) {
        std::size_t start = i;
        // Stops after four digits; a fifth then fails the test for a colon below.
        while (i < inside.size() && is_hex(inside[i]) && i - start < 4)
            ++i;
        if (i < inside.size() && inside[i] == '.') {
            // An IPv4 tail counts as two groups.
            auto tail = inside.substr(start);
            int parts = 0;
            std::size_t j = 0;
            // The bound lets one more round run after a trailing dot, so "1.2.3." fails on its
            // empty last part.
            while (j <= tail.size()) {
                std::size_t k = j;
                while (k < tail.size() && is_digit(tail[k]))
                    ++k;
                // At most three digits reach `from_chars`, so the value cannot overflow before it
                // is compared with 255.
                if (k == j || k - j > 3)
                    return std::nullopt;
                unsigned value = 0;
                std::from_chars(tail.data() + j, tail.data() + k, value);
                if (value > 255)
                    return std::nullopt;
                ++parts;
                if (k == tail.size())
                    break;
                if (tail[k] != '.')
                    return std::nullopt;
                j = k + 1;
            }
            if (parts != 4)
                return std::nullopt;
            groups += 2;
            i = inside.size();
            break;
        }
        if (i == start)
            return std::nullopt;
        ++groups;
        if (i == inside.size())
            break;
        if (inside[i] != ':')
            return std::nullopt;
        ++i;
        // A second colon here is the "::" inside or at the end of the address, allowed once. A
        // single colon at the very end, as in "1:", is refused, while "1::" passes.
        if (i < inside.size() && inside[i] == ':') {
            if (compressed)
                return std::nullopt;
            compressed = true;
            ++i;
        } else if (i == inside.size()) {
            return std::nullopt;
        }
    }
    if (groups > 8 || (!compressed && groups != 8) || (compressed && groups > 7))
        return std::nullopt;
    return "[" + lowered(inside) + "]";
}

// Chooses among three readings: a bracketed address, an opaque host for non-special schemes, and a
// domain for special ones. An opaque host keeps its case, so "Squad" does not equal the "squad"
// that `parse_squad_link` asks for.
std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2)
            return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (char c : input) {
            if (is_forbidden_host_byte(c))
                return std::nullopt;
        }
        return encode(input, EncodeSet::C0Control);
    }
    // Escapes are decoded before the checks, so that a delimiter written as "%2F" is refused just
    // like a plain slash.
    auto domain = percent_decode_lenient(input);
    if (domain.empty())
        return std::nullopt;
    for (char c : domain) {
        if (static_cast<unsigned char>(c) > 0x7F || is_forbidden_domain_byte(c))
            return std::nullopt;
    }
    return lowered(domain);
}

bool is_single_dot(std::string_view segment) {
    return segment == "." || lowered(segment) == "%2e";
}

// An escaped dot counts as a dot, in either case of the "e"; otherwise "%2E%2E" would be kept as
// an ordinary segment.
bool is_double_dot(std::string_view segment) {
    auto s = lowered(segment);
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Splits `text` into path segments as the path state does, resolving dot
// segments. `text` starts just after the first slash.
std::vector<std::string> parse_path(std::string_view text, bool special) {
    std::vector<std::string> path;
    std::size_t start = 0;
    // One segment per round, the last one included even when empty, so an empty `text` gives a
    // single empty segment, the path "/".
    while (true) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '/' && !(special && text[end] == '\\'))
            ++end;
        bool last = end == text.size();
        auto segment = text.substr(start, end - start);
        if (is_double_dot(segment)) {
            // A double dot at the top has nothing to remove and vanishes: "a/b/../c" gives "a" and
            // "c", and "../x" gives "x".
            if (!path.empty())
                path.pop_back();
            // "/a/.." ends in a slash: an empty last segment.
            if (last)
                path.emplace_back();
        } else if (is_single_dot(segment)) {
            // "a/." keeps its closing slash through an empty last segment and is written as "/a/".
            if (last)
                path.emplace_back();
        } else {
            path.push_back(encode(segment, EncodeSet::Path));
        }
        if (last)
            break;
        start = end + 1;
    }
    return path;
}

} // namespace

std::string ParsedUrl::path_string() const {
    if (opaque_path)
        return path_text;
    std::string out;
    for (auto const& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string ParsedUrl::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
        // Without this prefix a path whose first segment is empty would begin with "//" and be
        // read back as a host. "tarnock:/.//x" has the segments "" and "x" and is written with
        // "/." again.
        out += "/.";
    }
    out += path_string();
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

std::optional<ParsedUrl> parse_absolute_url(std::string_view raw) {
    // 1. Leading and trailing C0 controls and spaces go; tabs and newlines go
    // everywhere.
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!raw.empty() && is_c0_or_space(raw.front()))
        raw.remove_prefix(1);
    while (!raw.empty() && is_c0_or_space(raw.back()))
        raw.remove_suffix(1);
    std::string input;
    input.reserve(raw.size());
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r')
            input += c;
    }
    // `rest`, and later `raw_query` and the authority, are views into `input`, which must not
    // change from here on.
    std::string_view rest = input;

    // 2. The scheme.
    if (rest.empty() || !is_alpha(rest.front()))
        return std::nullopt;
    std::size_t colon = 0;
    while (colon < rest.size() && (is_alpha(rest[colon]) || is_digit(rest[colon]) || rest[colon] == '+' ||
                                   rest[colon] == '-' || rest[colon] == '.'))
        ++colon;
    if (colon == rest.size() || rest[colon] != ':')
        return std::nullopt;
    ParsedUrl url;
    url.scheme = lowered(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
    bool special = is_special(url.scheme);
    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

    // 3. The fragment and the query are cut off first; neither holds the
    // other's delimiter before it.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    // An empty query is kept apart from an absent one, so a URL ending in "?" keeps that mark when
    // serialised.
    std::optional<std::string_view> raw_query;
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        raw_query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }

    // 4. The authority.
    bool has_authority = false;
    if (special && url.scheme != "file") {
        has_authority = true;
        while (!rest.empty() && is_slash(rest.front()))
            rest.remove_prefix(1);
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        has_authority = true;
        rest.remove_prefix(2);
    }
    if (has_authority) {
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end]))
            ++end;
        auto authority = rest.substr(0, end);
        rest.remove_prefix(end);
        // The last "@" ends the user info. Earlier ones belong to it and are escaped: "u@v@h"
        // gives the user name "u%40v" and the host "h".
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            auto userinfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            if (authority.empty())
                return std::nullopt;
            auto split = userinfo.find(':');
            // Without a colon `split` is `npos`, and the whole user info becomes the user name.
            url.username = encode(userinfo.substr(0, split), EncodeSet::Userinfo);
            if (split != std::string_view::npos)
                url.password = encode(userinfo.substr(split + 1), EncodeSet::Userinfo);
        }
        // The port begins at the first colon outside brackets.
        std::size_t port_colon = std::string_view::npos;
        // Colons inside brackets belong to the address, so "[::1]:80" splits before "80".
        bool in_brackets = false;
        for (std::size_t i = 0; i < authority.size(); ++i) {
            if (authority[i] == '[')
                in_brackets = true;
            else if (authority[i] == ']')
                in_brackets = false;
            else if (authority[i] == ':' && !in_brackets) {
                port_colon = i;
                break;
            }
        }
        auto host_text = authority.substr(0, port_colon);
        if (port_colon != std::string_view::npos) {
            if (host_text.empty())
                return std::nullopt;
            auto port_text = authority.substr(port_colon + 1);
            if (!port_text.empty()) {
                std::uint32_t value = 0;
                for (char c : port_text) {
                    if (!is_digit(c))
                        return std::nullopt;
                    value = value * 10 + std::uint32_t(c - '0');
                    // Checked after each digit, so `value` is at most 65535 before the next
                    // multiplication and cannot overflow, however many digits follow.
                    if (value > 65535)
                        return std::nullopt;
                }
                if (default_port(url.scheme) != std::optional<std::uint16_t>(std::uint16_t(value)))
                    url.port = std::uint16_t(value);
            }
        }
        // An empty host is accepted for "file" and for non-special schemes, but not together with
        // a user name or password.
        if (host_text.empty()) {
            if (special && url.scheme != "file")
                return std::nullopt;
            if (!url.username.empty() || !url.password.empty())
                return std::nullopt;
            url.host = "";
        } else {
            auto host = parse_host(host_text, special);
            if (!host)
                return std::nullopt;
            url.host = (url.scheme == "file" && *host == "localhost") ? "" : *host;
        }
    }

    // 5. The path.
    if (has_authority || special || (!rest.empty() && rest.front() == '/')) {
        if (!rest.empty() && is_slash(rest.front()))
            url.path = parse_path(rest.substr(1), special);
        else if (!rest.empty())
            url.path = parse_path(rest, special);
        else if (special)
            url.path = {""};
    } else {
        // "tarnock:squad/abcd1234" ends up here: no host, no segments and no dot handling, so it
        // is not taken for a squad link.
        url.opaque_path = true;
        url.path_text = encode(rest, EncodeSet::C0Control);
    }

    if (raw_query)
        url.query = encode(*raw_query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    return url;
}

} // namespace roost
