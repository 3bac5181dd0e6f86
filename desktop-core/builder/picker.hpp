#pragma once

// The builder's item choices: the catalog items the user may pick for one
// spot of the draft (an item at a location, a magazine, loaded or spare
// ammunition, an attachment for a socket, a new stack or cargo, a transport),
// paged in catalog order. The picker only reads; the edit rules decide again
// when a choice is applied, since the draft may change in between. A spot the
// draft does not have (an unknown instance, a missing weapon) is an empty
// page, not an error.

#include "base/command_error.hpp"
#include "base/json_decode.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/catalog/query.hpp"
#include "desktop-core/loadout/document.hpp"
#include "desktop-core/service.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct BuilderOptionsQuery {
    std::string kind;
    std::string location;
    std::string equipment_id;
    std::string instance_id;
    std::string socket;
    std::string text;
    std::optional<std::string> cursor;
    std::optional<std::uint64_t> limit;
    friend bool operator==(BuilderOptionsQuery const&, BuilderOptionsQuery const&) = default;
};

inline constexpr std::size_t picker_text_max_chars = 96;
inline constexpr std::size_t picker_reference_max_bytes = 128;
inline constexpr std::uint64_t picker_default_page_size = 60;
inline constexpr std::uint64_t picker_max_page_size = 100;

// An object of these keys (others ignored), or an array of up to eight values
// in their order.
[[nodiscard]] json::Result<void> json_decode(json::Decoder& decoder, BuilderOptionsQuery& query);

// Every item that passes the search text (already trimmed and lowered) and
// the kind's rule, in catalog order.
[[nodiscard]] std::vector<Item const*> builder_picker_candidates(LoadoutDocument const& draft,
                                                                 Catalog const& catalog,
                                                                 BuilderOptionsQuery const& query,
                                                                 std::string_view search);

// Bounds, cursor, limit, candidates and the page; views without asset addresses.
[[nodiscard]] std::expected<CatalogPage, CommandError>
builder_picker_page(LoadoutDocument const& draft, Catalog const& catalog, BuilderOptionsQuery const& query);

// The page over the session's draft, asset addresses filled after the lock.
[[nodiscard]] std::expected<CatalogPage, CommandError> core_builder_options(DesktopState& state,
                                                                            BuilderOptionsQuery const& query);

} // namespace roost
