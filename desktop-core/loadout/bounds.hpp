#pragma once

// Shape bounds keep every document within fixed sizes and character rules,
// whatever its source. The check lists what is broken, in a fixed order, and
// never fails; the import refuses oversized text before reading a byte of it.

#include "desktop-core/loadout/document.hpp"

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

inline constexpr std::size_t loadout_import_byte_limit = 262'144;

// 1 to 128 bytes, nothing below U+0020 and nothing in U+007F..U+009F.
[[nodiscard]] bool loadout_identity_ok(std::string_view text);

[[nodiscard]] bool magazine_state_out_of_bounds(MagazineState const&);
[[nodiscard]] bool carried_stack_out_of_bounds(CarriedStack const&);

// Violation messages in check order; empty when the document is within bounds.
[[nodiscard]] std::vector<std::string> loadout_document_check_bounds(LoadoutDocument const&);

// The messages joined by "; ", as the builder and the library report them.
[[nodiscard]] std::string loadout_bounds_join(std::span<std::string const> messages);

struct LoadoutImportError {
    // The full text shown to the user: a reader error with its position, or
    // one of the import's own two messages.
    std::string message;
};

[[nodiscard]] std::expected<LoadoutDocument, LoadoutImportError> loadout_import_decode(std::string_view text);

} // namespace roost
