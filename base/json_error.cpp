/*
 * Builds the JSON layer's error values and the wording inside them. The builders format a message
 * and leave the position empty, so a caller that knows the place in the text has to add it before
 * to_string() can print it. The unknown-name builders get their expected side from one_of(), while
 * describe_string() and describe_bool() produce text for the found side. Nothing here keeps state
 * between calls.
 */
#include "base/json_error.hpp"

#include <fmt/format.h>

namespace roost::json {

std::string Error::to_string() const {
    if (!position)
        return message;
    return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

Error invalid_type(std::string_view found, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", found, expected), std::nullopt};
}

Error invalid_value(std::string_view found, std::string_view expected) {
    return Error{fmt::format("invalid value: {}, expected {}", found, expected), std::nullopt};
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return Error{fmt::format("invalid length {}, expected {}", length, expected), std::nullopt};
}

Error missing_field(std::string_view name) {
    return Error{fmt::format("missing field `{}`", name), std::nullopt};
}

Error duplicate_field(std::string_view name) {
    return Error{fmt::format("duplicate field `{}`", name), std::nullopt};
}

Error unknown_field(std::string_view name, std::span<std::string_view const> known) {
    // one_of() returns an empty string for an empty list, which would leave the phrase ending in
    // "expected ", so that case has its own wording.
    if (known.empty())
        return Error{fmt::format("unknown field `{}`, there are no fields", name), std::nullopt};
    return Error{fmt::format("unknown field `{}`, expected {}", name, one_of(known)), std::nullopt};
}

Error unknown_variant(std::string_view name, std::span<std::string_view const> known) {
    if (known.empty())
        return Error{fmt::format("unknown variant `{}`, there are no variants", name), std::nullopt};
    return Error{fmt::format("unknown variant `{}`, expected {}", name, one_of(known)), std::nullopt};
}

Error custom_error(std::string message) {
    // The message is moved in as it stands and never used as a format string, so braces in it stay
    // literal.
    return Error{std::move(message), std::nullopt};
}

std::string one_of(std::span<std::string_view const> names) {
    std::string out;
    switch (names.size()) {
    case 0:
        return out;
    case 1:
        return fmt::format("`{}`", names[0]);
    case 2:
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    default:
        out = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i != 0)
                out += ", ";
            out += '`';
            out += names[i];
            out += '`';
        }
        return out;
    }
}

std::string struct_with_elements(std::string_view type_name, std::size_t field_count) {
    // Only a count of 1 drops the "s"; 0 gives "0 elements".
    return fmt::format("struct {} with {} element{}", type_name, field_count, field_count == 1 ? "" : "s");
}

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when malformed.
std::size_t utf8_length(std::string_view text, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(text[i]);
    // Gives the six payload bits (0 to 63) of byte i + k, or -1 when the text ends first or the
    // byte is no continuation byte.
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= text.size())
            return -1;
        auto c = static_cast<unsigned char>(text[i + k]);
        return (c & 0xC0) == 0x80 ? (c & 0x3F) : -1;
    };
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    // Leads 0xC0 and 0xC1 could only encode values below 0x80, so they are malformed. C3 A9 gives
    // (3 << 6) | 0x29 = 0xE9.
    if (b >= 0xC2 && b <= 0xDF) {
        int c1 = cont(1);
        if (c1 < 0)
            return 0;
        cp = ((b & 0x1F) << 6) | c1;
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        int c1 = cont(1), c2 = cont(2);
        if (c1 < 0 || c2 < 0)
            return 0;
        cp = ((b & 0x0F) << 12) | (c1 << 6) | c2;
        // Refuses overlong forms and surrogates: E0 80 80 decodes to 0, ED A0 80 to 0xD800.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
            return 0;
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        int c1 = cont(1), c2 = cont(2), c3 = cont(3);
        if (c1 < 0 || c2 < 0 || c3 < 0)
            return 0;
        cp = ((b & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
        // F4 90 80 80 would be 0x110000, just past the last code point.
        if (cp < 0x10000 || cp > 0x10FFFF)
            return 0;
        return 4;
    }
    return 0;
}

} // namespace

// Quotes the text the way the found side of the phrases shows strings: quotation
// mark and reverse solidus escaped, \t \r \n \0 by name, other control characters
// as \u{hex}; bytes that are not UTF-8 as \x hex.
std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    out.reserve(text.size() + 10);
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t n = utf8_length(text, i, cp);
        // Only one byte is consumed, so the next is tried as a fresh lead: E2 82 41 becomes
        // \xe2\x82A.
        if (n == 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
            else
                out.append(text.substr(i, n));
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string describe_bool(bool value) {
    return value ? "boolean `true`" : "boolean `false`";
}

} // namespace roost::json
