#pragma once

// Small text rules the catalog shares between its loader, query and views.

#include <string>
#include <string_view>

namespace roost {

// Removes Unicode White_Space from both ends of UTF-8 text.
[[nodiscard]] std::string_view catalog_trim_unicode_whitespace(std::string_view text);

// Lowers ASCII A-Z only; every other byte stays.
[[nodiscard]] std::string catalog_ascii_lower(std::string_view text);

// Equal length in bytes and equal once ASCII letters are folded.
[[nodiscard]] bool catalog_ascii_iequals(std::string_view a, std::string_view b);

// Number of Unicode scalar values in UTF-8 text.
[[nodiscard]] std::size_t catalog_scalar_count(std::string_view text);

} // namespace roost
