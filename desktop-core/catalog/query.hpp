#pragma once

// Paged, filtered browsing of the catalog for the armoury and the pickers.
// A query filters by tab, subcategory, availability and a free text over a
// fixed set of fields, keeps catalog order (no ranking), and reports the tab
// and subcategory counts the navigation shows. It only reads the catalog.

#include "base/command_error.hpp"
#include "base/json_decode.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/catalog/item_view.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct CatalogQuery {
    std::string tab;
    std::string subcategory;
    std::string text;
    std::string availability;
    std::optional<std::string> cursor;
    std::optional<std::uint64_t> limit;

    bool operator==(const CatalogQuery&) const = default;
};

// The command argument: an object with these keys, or an array of up to six
// values in declared order.
[[nodiscard]] json::Result<void> json_decode(json::Decoder& decoder, CatalogQuery& query);

struct CatalogFacet {
    std::string id;
    std::string label;
    std::uint64_t count = 0;

    bool operator==(const CatalogFacet&) const = default;
};

struct CatalogPage {
    std::vector<CatalogItemView> items;
    std::optional<std::string> next_cursor;
    std::uint64_t total = 0;
    std::string source_version;
    std::vector<CatalogFacet> tabs;
    std::vector<CatalogFacet> subcategories;
};

inline constexpr std::size_t catalog_query_max_text = 96;
inline constexpr std::uint64_t catalog_default_page_size = 48;
inline constexpr std::uint64_t catalog_max_page_size = 100;

// Validation, filtering, paging and counting; item views without asset addresses.
[[nodiscard]] std::expected<CatalogPage, CommandError> core_catalog_query(const Catalog& catalog,
                                                                          const CatalogQuery& query);

// Body of `roost_catalog_query`: the page with each view's asset address filled.
[[nodiscard]] std::expected<CatalogPage, CommandError>
catalog_query_page(const Catalog& catalog, std::string_view http_base, const CatalogQuery& query);

// The items that satisfy the query, in catalog order. `search` is the query's
// text already trimmed and ASCII-lowered (empty: no text filter).
[[nodiscard]] std::vector<const Item*>
catalog_query_matches(const Catalog& catalog, const CatalogQuery& query, std::string_view search);

[[nodiscard]] std::string catalog_page_to_json(const CatalogPage& page);

} // namespace roost
