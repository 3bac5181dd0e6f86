#pragma once

// Unicode Character Database tables used by base/text, generated from the UCD
// by scripts/unicode/generate.mjs into unicode_tables.cpp. Every table is
// sorted by its first column.

#include <cstdint>
#include <span>

namespace roost::unicode {

struct Range {
    char32_t first;
    char32_t last;
};

struct SimpleMapping {
    char32_t from;
    char32_t to;
};

// A mapping to one to three scalar values.
struct FullMapping {
    char32_t from;
    char32_t to[3];
    std::uint8_t count;
};

std::span<const Range> white_space_ranges();
// General_Category Format (Cf).
std::span<const Range> format_ranges();
// Only code points whose mapping differs from themselves.
std::span<const SimpleMapping> simple_upper_mappings();
std::span<const SimpleMapping> simple_lower_mappings();
// Case folding, statuses C and S.
std::span<const SimpleMapping> simple_fold_mappings();
// Unconditional SpecialCasing entries that differ from the simple mapping.
std::span<const FullMapping> special_upper_mappings();
std::span<const FullMapping> special_lower_mappings();

} // namespace roost::unicode
