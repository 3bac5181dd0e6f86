#pragma once

// The one case-insensitive comparison the carry rules use: ASCII letters
// folded, every other byte compared as it is.

#include <string>
#include <string_view>

namespace roost {

[[nodiscard]] inline char carry_ascii_fold(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

[[nodiscard]] inline bool carry_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (carry_ascii_fold(a[i]) != carry_ascii_fold(b[i]))
            return false;
    }
    return true;
}

[[nodiscard]] inline std::string carry_ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        c = carry_ascii_fold(c);
    return out;
}

} // namespace roost
