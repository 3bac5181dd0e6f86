#pragma once

// The flat view the front end shows for one catalog item: its texts and
// numbers, the address of its icon and up to sixteen short fact rows. The
// catalog page, the item command and the builder's choices all build their
// views here, so an item reads the same everywhere.

#include "base/command_error.hpp"
#include "desktop-core/catalog/catalog.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

namespace json {
class Writer;
}

enum class FactTone : std::uint8_t { Benefit, Cost, Neutral };

[[nodiscard]] std::string_view fact_tone_word(FactTone tone);

struct FactRow {
    std::string label;
    std::string value;
    FactTone tone = FactTone::Neutral;

    bool operator==(const FactRow&) const = default;
};

inline constexpr std::size_t catalog_max_fact_rows = 16;

struct CatalogItemView {
    std::string id;
    std::string slug;
    std::string name;
    std::string tab;
    std::string category;
    std::string subcategory;
    std::string subtitle;
    std::string description;
    std::optional<std::string> calibre;
    std::optional<std::string> calibre_label;
    std::optional<std::string> role;
    std::optional<std::int64_t> price;
    std::optional<double> weight;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> grid_size;
    std::optional<std::int64_t> amount;
    std::optional<std::int64_t> capacity;
    std::optional<std::int64_t> max_stack;
    std::optional<std::int64_t> vehicle_stack;
    std::optional<std::int64_t> quick_slots;
    std::optional<std::int64_t> weapon_slings;
    std::optional<bool> in_vendor;
    bool wip = false;
    std::optional<std::string> asset_url;
    std::vector<std::string> sockets;
    std::vector<FactRow> facts;

    bool operator==(const CatalogItemView&) const = default;
};

// The view with its fact rows; `asset_url` stays empty.
[[nodiscard]] CatalogItemView catalog_item_facts(const Item& item);

// Sets `asset_url` from the icon of the catalog item with the view's id.
// `http_base` is the service's HTTP base without a trailing "/".
void catalog_fill_asset_url(const Catalog& catalog, std::string_view http_base, CatalogItemView& view);

// Body of `roost_catalog_item`: finds the item by id, else by slug.
[[nodiscard]] std::expected<CatalogItemView, CommandError>
core_catalog_item(const Catalog& catalog, std::string_view http_base, std::string_view id);

// Real numbers in facts: shortest round-trip digits, no exponent, whole
// numbers without a fraction.
[[nodiscard]] std::string catalog_format_real(double value);

void catalog_item_view_write(json::Writer& writer, const CatalogItemView& view);
[[nodiscard]] std::string catalog_item_view_to_json(const CatalogItemView& view);

} // namespace roost
