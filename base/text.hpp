#pragma once

// Text helpers shared by every layer: UTF-8 checking and lossy decoding,
// counting and cutting by Unicode scalar values, trimming and splitting on the
// Unicode White_Space property (never isspace), ASCII and Unicode 17 case
// mapping, percent-encoding, Base64url and FNV-1a.
//
// Texts are UTF-8 in std::string / std::string_view. Functions that take
// possibly invalid UTF-8 say how they treat it; invalid sequences are replaced
// with U+FFFD one "maximal subpart" at a time, as the Unicode standard and the
// WHATWG decoder do.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

// ---- UTF-8 ----

inline constexpr char32_t replacement_character = U'\uFFFD';

struct Utf8Error {
    // Bytes before the first bad sequence, all valid.
    std::size_t valid_up_to = 0;
    // Length of the invalid sequence; empty when the text ends inside a
    // sequence that could still have been completed.
    std::optional<std::size_t> error_len;

    bool operator==(const Utf8Error&) const = default;
};

[[nodiscard]] std::expected<void, Utf8Error> utf8_validate(std::string_view bytes);
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
[[nodiscard]] std::string utf8_error_message(const Utf8Error& error);

struct DecodedScalar {
    char32_t scalar;    // U+FFFD when !valid
    std::size_t length; // bytes consumed: the sequence, or its maximal subpart (at least 1)
    bool valid;
};
// Decodes the sequence that starts at `pos` (< bytes.size()).
[[nodiscard]] DecodedScalar utf8_decode_at(std::string_view bytes, std::size_t pos);

// Invalid sequences become U+FFFD (one per maximal subpart).
[[nodiscard]] std::string utf8_decode_lossy(std::string_view bytes);
void utf8_append(std::string& out, char32_t scalar);
[[nodiscard]] std::string utf8_encode(char32_t scalar);
// Scalar values as decoded lossily (each replacement counts as one).
[[nodiscard]] std::u32string utf8_to_scalars(std::string_view bytes);

// Number of scalar values; each maximal subpart of an invalid sequence counts one.
[[nodiscard]] std::size_t utf8_scalar_count(std::string_view bytes);
// The first `max_scalars` scalar values (the whole text when it is shorter),
// cut on sequence boundaries.
[[nodiscard]] std::string_view utf8_prefix(std::string_view bytes, std::size_t max_scalars);

// ---- white space (Unicode White_Space) and format characters ----

[[nodiscard]] bool is_white_space(char32_t scalar);
// General_Category Cf: characters that draw nothing of their own, such as
// the bidirectional marks, embeddings, overrides and isolates, the zero-width
// space and joiners, and the byte order mark.
[[nodiscard]] bool is_format_character(char32_t scalar);
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
[[nodiscard]] std::string_view trim_white_space_start(std::string_view text);
[[nodiscard]] std::string_view trim_white_space_end(std::string_view text);
// The words between runs of white space; no empty words.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);
// Empty or white space only.
[[nodiscard]] bool is_blank(std::string_view text);

// ---- ASCII case ----

[[nodiscard]] constexpr char ascii_to_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}
[[nodiscard]] constexpr char ascii_to_upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}
// Only A-Z / a-z change; every other byte is kept.
[[nodiscard]] std::string ascii_lowercase(std::string_view text);
[[nodiscard]] std::string ascii_uppercase(std::string_view text);
// Same length, same bytes once A-Z are mapped to a-z.
[[nodiscard]] bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// ---- Unicode 17 case mapping ----

// Simple (one-to-one) mappings from UnicodeData / CaseFolding status C+S.
[[nodiscard]] char32_t simple_uppercase(char32_t scalar);
[[nodiscard]] char32_t simple_lowercase(char32_t scalar);
[[nodiscard]] char32_t simple_case_fold(char32_t scalar);

// Full mappings: the simple mapping, or the unconditional multi-character one
// of SpecialCasing (no language or context rules, so no final-sigma rule
// either). Appends one to three scalar values.
void append_full_uppercase(std::string& out, char32_t scalar);
void append_full_lowercase(std::string& out, char32_t scalar);
// Invalid input is decoded lossily first.
[[nodiscard]] std::string to_uppercase(std::string_view text);
[[nodiscard]] std::string to_lowercase(std::string_view text);
[[nodiscard]] std::string simple_case_fold(std::string_view text);

// ---- percent-encoding ----

// Keeps A-Z a-z 0-9 - . _ ~; every other byte becomes %XX (upper-case hex).
// Fits a single path segment or a query value.
[[nodiscard]] std::string percent_encode_component(std::string_view bytes);
// application/x-www-form-urlencoded byte serializer: keeps A-Z a-z 0-9 * - . _,
// a space becomes "+", every other byte %XX.
[[nodiscard]] std::string form_urlencode(std::string_view bytes);

enum class PlusIsSpace { No, Yes };
// Empty when a "%" is not followed by two hex digits.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text,
                                                        PlusIsSpace plus = PlusIsSpace::No);
// The URL standard's percent-decode: a "%" not followed by two hex digits
// stays as it is.
[[nodiscard]] std::string percent_decode_lenient(std::string_view text, PlusIsSpace plus = PlusIsSpace::No);
// The first value named `key` in an application/x-www-form-urlencoded query
// ("a=1&b=2"), decoded leniently with "+" as a space. Names are matched as
// sent; a piece without "=" names nothing.
[[nodiscard]] std::optional<std::string> form_query_value(std::string_view query, std::string_view key);

// ---- Base64 (RFC 4648 §4) ----

[[nodiscard]] std::string base64_encode(std::string_view bytes);
// Strict: the standard alphabet with its padding, the whole text. Empty on any fault.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

// ---- Base64url (RFC 4648 §5) ----

enum class Base64Padding { No, Yes };
[[nodiscard]] std::string base64url_encode(std::string_view bytes, Base64Padding padding = Base64Padding::No);
// Strict: only the URL-safe alphabet, unused trailing bits zero, no padding
// (or exact padding when `padding` is Yes). Empty on any fault.
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text,
                                                          Base64Padding padding = Base64Padding::No);
// Lenient: decoding stops at the first "=", leftover bits are ignored; any
// character outside the alphabet before that gives empty.
[[nodiscard]] std::optional<std::string> base64url_decode_until_padding(std::string_view text);

// ---- FNV-1a ----

inline constexpr std::uint64_t fnv1a_64_offset_basis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t fnv1a_64_prime = 0x100000001b3ULL;
// One byte at a time: xor, then multiply (mod 2^64).
[[nodiscard]] constexpr std::uint64_t fnv1a_64(std::string_view bytes,
                                               std::uint64_t basis = fnv1a_64_offset_basis) {
    std::uint64_t hash = basis;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= fnv1a_64_prime;
    }
    return hash;
}

// Lower-case hexadecimal, zero-padded to 16 digits.
[[nodiscard]] std::string hex16(std::uint64_t value);

} // namespace roost
