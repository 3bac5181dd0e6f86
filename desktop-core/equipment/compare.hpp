#pragma once

// Side-by-side comparison of one to three catalog items of one catalog
// section: a column per item, seven fixed rows of catalog facts with the best
// cells marked, and the items' combat rows under the request's scenario.

#include "app-native/data.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/equipment/ttk_model.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace roost {

struct CompareRequest {
    std::vector<std::string> itemIds;
    CombatScenario scenario = default_request_scenario();
};

// `itemIds` required, `scenario` optional; or an array of one or two of them.
[[nodiscard]] json::Result<void> json_decode(json::Decoder& d, CompareRequest& request);

struct ComparisonColumn {
    std::string itemId;
    std::string slug;
    std::string name;
    std::string category;
};

struct ComparisonRow {
    std::string label;
    std::vector<std::optional<std::string>> values;
    std::vector<std::size_t> bestIndices;
};

struct Comparison {
    std::string generatedAt;
    std::string scope;
    std::vector<ComparisonColumn> columns;
    std::vector<ComparisonRow> rows;
    std::vector<TtkRow> combat;
};

// The item whose id is `reference`, else the one whose slug is.
[[nodiscard]] Item const* find_catalog_item_by_id_or_slug(Catalog const& catalog, std::string_view reference);

[[nodiscard]] std::expected<Comparison, std::string>
equipment_compare(Catalog const& catalog, Ballistics const& data, CompareRequest const& request);

void write_comparison(json::Writer& writer, Comparison const& comparison);

} // namespace roost
