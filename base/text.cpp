/*
 * Turns raw bytes into text values and back: UTF-8 decoding, trimming, case mapping,
 * percent-encoding and the Base64 forms. The scalar-based functions walk their input with one
 * shared decoder, decode_sequence, which reports a scalar, a byte length and a status; each caller
 * then decides what an ill-formed sequence means for it, from an error to a replacement character.
 * Because that length is at least 1, the walking loops end on whatever bytes they are given. Case
 * mapping and white-space tests search the sorted tables of the unicode namespace, while the
 * ASCII, percent and Base64 functions work on bytes. Functions returning string_view cut the
 * caller's buffer, so their results live only as long as it does.
 */
#include "base/text.hpp"

#include "base/unicode_tables.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <sodium.h>

namespace roost {

namespace {

// Truncated means that the text ended while the bytes seen so far were still a correct start;
// Invalid means that a byte was present and could not belong there.
enum class SequenceStatus { Valid, Invalid, Truncated };

// For a status other than Valid, scalar is U+FFFD and length counts the bytes to skip, so a caller
// can advance by length without looking at the status.
struct Sequence {
    char32_t scalar;
    std::size_t length;
    SequenceStatus status;
};

constexpr bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// Decodes one sequence. An ill-formed sequence yields its maximal subpart:
// the longest prefix that could still start a well-formed sequence, or one
// byte when there is none.
Sequence decode_sequence(std::string_view bytes, std::size_t pos) {
    // Bytes go through unsigned char because plain char may be signed, and the range comparisons
    // below would then fail for 0x80 and above. Reading at pos is unchecked: pos must be less than
    // bytes.size().
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char const lead = byte(pos);
    if (lead < 0x80)
        return {lead, 1, SequenceStatus::Valid};

    // The lead byte fixes how many continuation bytes follow and supplies the top bits. The bounds
    // on the second byte start at the general 80..BF and are narrowed for four lead bytes, which
    // rejects overlong forms, surrogates and values above U+10FFFF without checking the finished
    // scalar.
    std::size_t needed = 0;
    char32_t scalar = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII, so they reach
    // the final else like a stray continuation byte.
    if (in_range(lead, 0xC2, 0xDF)) {
        needed = 1;
        scalar = lead & 0x1F;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        needed = 2;
        scalar = lead & 0x0F;
        if (lead == 0xE0)
            second_low = 0xA0; // overlong below U+0800
        if (lead == 0xED)
            second_high = 0x9F; // surrogates
    } else if (in_range(lead, 0xF0, 0xF4)) {
        needed = 3;
        scalar = lead & 0x07;
        if (lead == 0xF0)
            second_low = 0x90; // overlong below U+10000
        if (lead == 0xF4)
            second_high = 0x8F; // above U+10FFFF
    } else {
        return {replacement_character, 1, SequenceStatus::Invalid};
    }

    std::size_t length = 1;
    // Each continuation byte adds six bits. E2 82 AC starts with scalar 0x2, becomes 0x82 after
    // the second byte and 0x20AC after the third.
    for (std::size_t i = 0; i < needed; ++i) {
        std::size_t const at = pos + 1 + i;
        if (at >= bytes.size())
            return {replacement_character, length, SequenceStatus::Truncated};
        unsigned char const next = byte(at);
        unsigned char const low = i == 0 ? second_low : 0x80;
        unsigned char const high = i == 0 ? second_high : 0xBF;
        // The offending byte is not counted in length, so the next call starts on it. E2 82 41
        // gives an invalid sequence of 2 bytes, then a plain "A"; E0 80 gives length 1, since 80
        // is below the narrowed bound A0.
        if (!in_range(next, low, high))
            return {replacement_character, length, SequenceStatus::Invalid};
        scalar = (scalar << 6) | (next & 0x3F);
        ++length;
    }
    return {scalar, length, SequenceStatus::Valid};
}

// Binary search by the entry's from field, so the table must be sorted by it in ascending order.
// The result points into the table's storage, not into the span passed by value, and is null when
// the scalar has no entry.
template <typename Table>
auto find_mapping(Table table, char32_t scalar) {
    auto it = std::lower_bound(table.begin(), table.end(), scalar,
                               [](auto const& entry, char32_t key) { return entry.from < key; });
    return it != table.end() && it->from == scalar ? &*it : nullptr;
}

// A scalar without an entry maps to itself, so a table needs to hold only the scalars that change.
char32_t simple_map(std::span<const unicode::SimpleMapping> table, char32_t scalar) {
    auto const* entry = find_mapping(table, scalar);
    return entry ? entry->to : scalar;
}

// The special table is asked first and wins over the simple one; its entry may append several
// scalars, and the early return keeps the simple mapping from being appended as well.
void append_full(std::string& out, std::span<const unicode::FullMapping> special,
                 std::span<const unicode::SimpleMapping> simple, char32_t scalar) {
    if (auto const* entry = find_mapping(special, scalar)) {
        for (std::uint8_t i = 0; i < entry->count; ++i)
            utf8_append(out, entry->to[i]);
        return;
    }
    utf8_append(out, simple_map(simple, scalar));
}

constexpr char upper_hex[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Differs from is_unreserved in two characters: "*" is kept here and "~" is escaped.
bool is_form_safe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

// Takes an unsigned char so that the shift yields an index from 0 to 15; a negative char would
// index outside the digit string.
void append_percent(std::string& out, unsigned char c) {
    out.push_back('%');
    out.push_back(upper_hex[c >> 4]);
    out.push_back(upper_hex[c & 0x0F]);
}

// Returns 0 to 15, or -1 for anything else, which callers detect by sign.
int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Covers the URL-safe alphabet, so "+" and "/" give -1, and so does "=", which the caller must
// handle before calling.
int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

} // namespace

// ---- UTF-8 ----

std::expected<void, Utf8Error> utf8_validate(std::string_view bytes) {
    // Since pos moves only past valid sequences, it is exactly the valid_up_to value when an error
    // is returned.
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // ASCII runs are by far the most common input.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        auto const sequence = decode_sequence(bytes, pos);
        // An absent length marks text that more bytes could still complete. "a" followed by E2 82
        // gives index 1 and no length, while "a" followed by FF gives index 1 and length 1.
        if (sequence.status == SequenceStatus::Truncated)
            return std::unexpected(Utf8Error{pos, std::nullopt});
        if (sequence.status == SequenceStatus::Invalid)
            return std::unexpected(Utf8Error{pos, sequence.length});
        pos += sequence.length;
    }
    return {};
}

bool is_valid_utf8(std::string_view bytes) {
    return utf8_validate(bytes).has_value();
}

std::string utf8_error_message(const Utf8Error& error) {
    if (error.error_len)
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                           error.valid_up_to);
    return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

DecodedScalar utf8_decode_at(std::string_view bytes, std::size_t pos) {
    auto const sequence = decode_sequence(bytes, pos);
    return {sequence.scalar, sequence.length, sequence.status == SequenceStatus::Valid};
}

std::string utf8_decode_lossy(std::string_view bytes) {
    // Valid input is copied unchanged after one validation pass; only faulty input pays for the
    // second, rebuilding pass.
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    // The reservation is only a guess: one bad byte grows to the three bytes of U+FFFD, so the
    // string may still reallocate.
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        auto const sequence = decode_sequence(bytes, pos);
        if (sequence.status == SequenceStatus::Valid)
            out.append(bytes.substr(pos, sequence.length));
        else
            utf8_append(out, replacement_character);
        pos += sequence.length;
    }
    return out;
}

void utf8_append(std::string& out, char32_t scalar) {
    // Surrogates and values above U+10FFFF have no UTF-8 form. Replacing them first keeps the
    // output well-formed whatever scalar is passed.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        scalar = replacement_character;
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        // The lead byte carries the top bits and each following byte six more. U+00E9 gives C0 | 3
        // = C3, then 80 | 29 = A9 (hex).
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string utf8_encode(char32_t scalar) {
    std::string out;
    utf8_append(out, scalar);
    return out;
}

std::u32string utf8_to_scalars(std::string_view bytes) {
    std::u32string out;
    // One slot per byte is enough, because each scalar consumes at least one byte.
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        auto const sequence = decode_sequence(bytes, pos);
        out.push_back(sequence.scalar);
        pos += sequence.length;
    }
    return out;
}

std::size_t utf8_scalar_count(std::string_view bytes) {
    std::size_t count = 0;
    // The count goes up once per decoded sequence, valid or not, so it matches the size of
    // utf8_to_scalars for the same bytes.
    for (std::size_t pos = 0; pos < bytes.size(); ++count)
        pos += decode_sequence(bytes, pos).length;
    return count;
}

// Steps in the same way as utf8_scalar_count, so an ill-formed subpart uses up one of max_scalars
// and is kept as it is, not replaced. A max_scalars of zero gives an empty view.
std::string_view utf8_prefix(std::string_view bytes, std::size_t max_scalars) {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < max_scalars && pos < bytes.size(); ++count)
        pos += decode_sequence(bytes, pos).length;
    return bytes.substr(0, pos);
}

// ---- white space ----

namespace {

// Ranges must be sorted by first and must not overlap. The search finds the first range that
// starts after the scalar, so only the one before it can contain the scalar; last is inclusive.
bool in_ranges(std::span<const unicode::Range> ranges, char32_t scalar) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), scalar,
                               [](char32_t key, const unicode::Range& range) { return key < range.first; });
    // Either the table is empty or the scalar lies below the first range, and stepping back would
    // leave the table.
    if (it == ranges.begin())
        return false;
    --it;
    return scalar <= it->last;
}

} // namespace

bool is_white_space(char32_t scalar) {
    return in_ranges(unicode::white_space_ranges(), scalar);
}

bool is_format_character(char32_t scalar) {
    return in_ranges(unicode::format_ranges(), scalar);
}

std::string_view trim_white_space_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto const sequence = decode_sequence(text, pos);
        // The status is tested as well as the scalar, so an ill-formed sequence stops the trim and
        // stays in the result.
        if (sequence.status != SequenceStatus::Valid || !is_white_space(sequence.scalar))
            break;
        pos += sequence.length;
    }
    return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
    // Scanning forward keeps invalid bytes intact: they are never white space.
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        auto const sequence = decode_sequence(text, pos);
        pos += sequence.length;
        // end remembers the position just after the latest sequence that is not white space. For
        // "a b " it becomes 1, then 3, and the last space leaves it there. Text made only of white
        // space leaves it at 0.
        if (sequence.status != SequenceStatus::Valid || !is_white_space(sequence.scalar))
            end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

// A two-state scan: word_start is meaningful only while in_word is true. For " ab c" a word opens
// at 1 and is stored when the space at 3 is reached; "c" is stored after the loop. Ill-formed
// bytes count as part of a word. The words are views into text.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t word_start = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        auto const sequence = decode_sequence(text, pos);
        bool const space = sequence.status == SequenceStatus::Valid && is_white_space(sequence.scalar);
        if (space && in_word) {
            words.push_back(text.substr(word_start, pos - word_start));
            in_word = false;
        } else if (!space && !in_word) {
            word_start = pos;
            in_word = true;
        }
        pos += sequence.length;
    }
    // A word that runs to the end of the text has no white space after it to close it.
    if (in_word)
        words.push_back(text.substr(word_start));
    return words;
}

bool is_blank(std::string_view text) {
    return trim_white_space_start(text).empty();
}

// ---- ASCII case ----

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ascii_to_lower(c);
    return out;
}

std::string ascii_uppercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ascii_to_upper(c);
    return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes must be compared first, because this form of std::equal reads as many bytes from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_to_lower(x) == ascii_to_lower(y);
           });
}

// ---- Unicode case ----

char32_t simple_uppercase(char32_t scalar) {
    // Scalars without an uppercase mapping, U+FFFD replacements included, come back through
    // simple_map's fallback.
    return simple_map(unicode::simple_upper_mappings(), scalar);
}
char32_t simple_lowercase(char32_t scalar) {
    return simple_map(unicode::simple_lower_mappings(), scalar);
}
char32_t simple_case_fold(char32_t scalar) {
    return simple_map(unicode::simple_fold_mappings(), scalar);
}

void append_full_uppercase(std::string& out, char32_t scalar) {
    append_full(out, unicode::special_upper_mappings(), unicode::simple_upper_mappings(), scalar);
}

void append_full_lowercase(std::string& out, char32_t scalar) {
    append_full(out, unicode::special_lower_mappings(), unicode::simple_lower_mappings(), scalar);
}

std::string to_uppercase(std::string_view text) {
    std::string out;
    // Only a starting size: a mapping can need more bytes than its source, and the string then
    // grows.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        auto const sequence = decode_sequence(text, pos);
        append_full_uppercase(out, sequence.scalar);
        pos += sequence.length;
    }
    return out;
}

std::string to_lowercase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        auto const sequence = decode_sequence(text, pos);
        append_full_lowercase(out, sequence.scalar);
        pos += sequence.length;
    }
    return out;
}

std::string simple_case_fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        auto const sequence = decode_sequence(text, pos);
        // Overload resolution picks the char32_t version here, so this is not a recursive call.
        // Folding goes one scalar to one scalar, without the special tables that to_uppercase and
        // to_lowercase consult.
        utf8_append(out, simple_case_fold(sequence.scalar));
        pos += sequence.length;
    }
    return out;
}

// ---- percent-encoding ----

std::string percent_encode_component(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto const byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte))
            out.push_back(c);
        else
            append_percent(out, byte);
    }
    return out;
}

std::string form_urlencode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto const byte = static_cast<unsigned char>(c);
        if (is_form_safe(byte))
            out.push_back(c);
        else if (c == ' ')
            out.push_back('+');
        else
            append_percent(out, byte);
    }
    return out;
}

namespace {

// Decodes what it can; `broken` tells whether some "%" had no two hex digits.
std::string percent_decode_into(std::string_view text, PlusIsSpace plus, bool& broken) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        // high is -1 unless a "%" has two more characters after it and the first is a hex digit.
        // The length test also covers the read of text[i + 2] on the next line, which happens only
        // when high is valid.
        int const high = c == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        int const low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low >= 0) {
            // For "%2F" high is 2 and low is 15, giving 47, which is "/". Skipping 2 plus the
            // loop's own step passes the whole escape, so decoded output is never decoded again:
            // "%2541" gives "%41".
            out.push_back(static_cast<char>((high << 4) | low));
            i += 2;
        } else if (c == '%') {
            // Only the "%" is copied; the characters after it go through the loop normally, so
            // "%%41" gives "%A" with broken set.
            broken = true;
            out.push_back(c);
        } else if (c == '+' && plus == PlusIsSpace::Yes) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

std::optional<std::string> percent_decode(std::string_view text, PlusIsSpace plus) {
    bool broken = false;
    auto out = percent_decode_into(text, plus, broken);
    // Strict and lenient decoding share one pass; here one broken escape discards the whole
    // result.
    if (broken)
        return std::nullopt;
    return out;
}

std::string percent_decode_lenient(std::string_view text, PlusIsSpace plus) {
    bool broken = false;
    return percent_decode_into(text, plus, broken);
}

std::optional<std::string> form_query_value(std::string_view query, std::string_view key) {
    while (true) {
        auto amp = query.find('&');
        // When there is no "&", amp is npos and substr takes everything that is left, which makes
        // this the last piece.
        std::string_view piece = query.substr(0, amp);
        auto eq = piece.find('=');
        // The split is at the first "=", so later ones belong to the value: "a=b=c" gives "b=c"
        // for "a". The key is compared before any decoding, and "a=" gives an empty string, not an
        // empty optional.
        if (eq != std::string_view::npos && piece.substr(0, eq) == key)
            return percent_decode_lenient(piece.substr(eq + 1), PlusIsSpace::Yes);
        if (amp == std::string_view::npos)
            return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

// ---- Base64 ----

std::string base64_encode(std::string_view bytes) {
    // The length macro includes room for the terminating NUL that the encoder writes, so the
    // buffer is one byte longer than the text and is cut afterwards.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the encoder's terminating NUL
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Four characters carry three bytes; the extra 3 covers an incomplete last group that the
    // division rounds away. The real size arrives in written.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t written = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &written, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, sodium reports success even when it stops at a character outside the
    // alphabet, so success alone does not mean that the whole text was read. Without this test the
    // start of a faulty text would be returned as a result.
    if (end != text.data() + text.size())
        return std::nullopt;
    out.resize(written);
    return out;
}

// ---- Base64url ----

std::string base64url_encode(std::string_view bytes, Base64Padding padding) {
    // The same variant must go to the length macro and to the encoder, since padding changes the
    // encoded length.
    int const variant = padding == Base64Padding::Yes ? sodium_base64_VARIANT_URLSAFE
                                                      : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.resize(out.size() - 1); // the encoder's terminating NUL
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text, Base64Padding padding) {
    int const variant = padding == Base64Padding::Yes ? sodium_base64_VARIANT_URLSAFE
                                                      : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t written = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &written, &end, variant) != 0)
        return std::nullopt;
    // As in base64_decode, text left over after the decoder stops counts as a failure.
    if (end != text.data() + text.size())
        return std::nullopt;
    out.resize(written);
    return out;
}

std::optional<std::string> base64url_decode_until_padding(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    // Holds bits not yet written, with bits counting them: 0, 2, 4 or 6 between characters. Older
    // bits shift out at the top harmlessly, as the type is unsigned and each output byte is
    // masked.
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        int const value = base64url_value(c);
        if (value < 0)
            return std::nullopt;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Takes the eight oldest pending bits. For "TQ" the values 19 and 16 make 1232 in 12
            // bits; bits drops to 4, and 1232 >> 4 is 77, which is "M". The last four bits are
            // dropped unchecked.
            out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
        }
    }
    return out;
}

// Leading zeros are kept so that the width is fixed: 255 gives "00000000000000ff".
std::string hex16(std::uint64_t value) {
    return fmt::format("{:016x}", value);
}

} // namespace roost
