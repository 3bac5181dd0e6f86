/*
 * Trims, folds, compares and counts UTF-8 text without using the locale. Trimming decodes scalars
 * forward from the front and steps back over continuation bytes from the end, while the other
 * functions work on single bytes.
 */
#include "desktop-core/catalog/text.hpp"

#include <cstdint>

namespace roost {

namespace {

// A fixed list of the White_Space code points; the zero-width space U+200B is not one of them and
// is kept.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the scalar starting at `at`; text is valid UTF-8 (it came through the JSON reader).
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        length = 1;
        return byte;
    }
    std::size_t count = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // A sequence cut off by the end of the text yields U+FFFD, which is not white space, so no
    // byte past the end is read.
    if (at + count > text.size()) {
        length = 1;
        return 0xFFFD;
    }
    // The shift leaves the lead byte's payload: masks 0x1F, 0x0F and 0x07 for 2, 3 and 4 bytes.
    // For C2 A0 this gives 2, and the loop makes it 0xA0.
    char32_t value = byte & (0x7F >> count);
    for (std::size_t i = 1; i < count; ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    length = count;
    return value;
}

// Start of the scalar that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // Needs end above 0, which the trimming loop ensures.
    std::size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

} // namespace

// The result is a view into the argument, so it lives no longer than that text; text that is all
// white space gives an empty view.
std::string_view catalog_trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!is_white_space(decode_at(text, begin, length)))
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = previous_start(text, end);
        std::size_t length = 0;
        if (!is_white_space(decode_at(text, start, length)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string catalog_ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

bool catalog_ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

std::size_t catalog_scalar_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        // Continuation bytes have the form 10xxxxxx and are skipped, so C3 A9 counts as one.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

} // namespace roost
