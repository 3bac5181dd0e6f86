/*
 * Turns a request for one to three catalog items into a comparison and writes it as JSON. The
 * request is checked first, then its references are resolved to catalog items in request order,
 * and that order fixes the index shared by the columns, the cells of each row and the best marks.
 * The combat rows are computed last, and a refusal there discards the facts already gathered.
 * Nothing is stored: the catalog and the ballistics data are only read.
 */
#include "desktop-core/equipment/compare.hpp"

#include "base/json_record.hpp"
#include "base/text.hpp"

#include <cmath>
#include <fmt/format.h>

namespace roost {

namespace {

// The named reader turns an explicit null scenario into the default one.
constexpr auto compare_record = json::record<CompareRequest>(
    {.type_name = "CompareRequest", .short_array = json::ShortArray::TrailingDefaults},
    json::required("itemIds", &CompareRequest::itemIds),
    json::defaulted("scenario", &CompareRequest::scenario, equipment_json_decode_request_scenario));

// Falls back from the narrowest name to the broadest, so an item with only a tab is filed under
// the tab. The result refers into `item`, which must outlive it.
std::string const& column_category(Item const& item) {
    if (!item.subcategory.empty())
        return item.subcategory;
    if (!item.category.empty())
        return item.category;
    return item.tab;
}

std::optional<std::string> text_value(std::string const& text) {
    if (is_blank(text))
        return std::nullopt;
    return text;
}

enum class Best { None, Lowest, Highest };

// A number row: the formatted values and, with two or more values, every
// column that holds the best one.
ComparisonRow number_row(std::string label, std::vector<std::optional<double>> const& values, Best best,
                         std::string (*format)(double)) {
    ComparisonRow row{std::move(label), {}, {}};
    // Values keep their column index, because skipping empty cells would otherwise shift the
    // marks: 3.2, none, 2.9 with `Lowest` marks column 2, and 2.9, none, 2.9 marks 0 and 2.
    std::vector<std::pair<std::size_t, double>> present;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Infinities and NaN become empty cells and take no part in the ranking; a NaN would make
        // the minimum and maximum depend on the order of the columns.
        if (values[i] && std::isfinite(*values[i])) {
            present.emplace_back(i, *values[i]);
            row.values.push_back(format(*values[i]));
        } else {
            row.values.push_back(std::nullopt);
        }
    }
    if (present.size() >= 2 && best != Best::None) {
        double target = present.front().second;
        for (auto const& [index, value] : present)
            target = best == Best::Lowest ? std::min(target, value) : std::max(target, value);
        // Exact equality works because `target` is a copy of one of these values. The unrounded
        // numbers are compared, so 2.901 and 2.904 both read "2.90 kg" but only the first is
        // lowest.
        for (auto const& [index, value] : present) {
            if (value == target)
                row.bestIndices.push_back(index);
        }
    }
    return row;
}

std::string format_mass(double value) {
    return fmt::format("{:.2f} kg", value);
}

std::string format_whole(double value) {
    return fmt::format("{:.0f}", value);
}

// An empty value stays empty and does not become 0, which would win the lowest vendor price.
template <class Number>
std::optional<double> as_double(std::optional<Number> const& value) {
    if (!value)
        return std::nullopt;
    return static_cast<double>(*value);
}

} // namespace

json::Result<void> json_decode(json::Decoder& d, CompareRequest& request) {
    return json::read_record(d, compare_record, request);
}

// Null when neither lookup matches, so callers test the result before use.
Item const* find_catalog_item_by_id_or_slug(Catalog const& catalog, std::string_view reference) {
    if (Item const* item = catalog.find_by_id(reference))
        return item;
    return catalog.find_by_slug(reference);
}

std::expected<Comparison, std::string> equipment_compare(Catalog const& catalog, Ballistics const& data,
                                                         CompareRequest const& request) {
    // 1.
    if (request.itemIds.empty() || request.itemIds.size() > 3)
        return std::unexpected(std::string("Choose between one and three items"));
    // 2.
    if (auto refused = combat_scenario_validate(data, request.scenario))
        return std::unexpected(std::move(*refused));
    // 3.
    if (auto refused = selection_ids_validate(request.itemIds))
        return std::unexpected(std::move(*refused));
    // 4.
    std::vector<Item const*> items;
    for (auto const& id : request.itemIds) {
        Item const* item = find_catalog_item_by_id_or_slug(catalog, id);
        if (!item)
            return std::unexpected("Unknown item: " + id);
        items.push_back(item);
    }
    // 5.
    for (Item const* item : items) {
        // `front()` needs a non-empty list, which step 1 and the early return for unknown items
        // guarantee.
        if (item->tab != items.front()->tab)
            return std::unexpected(std::string("Compared items must come from the same catalog section"));
    }

    Comparison comparison;
    comparison.generatedAt = data.generated_at;
    comparison.scope = items.front()->tab;
    // 6.
    for (Item const* item : items)
        comparison.columns.push_back({item->id, item->slug, item->name, column_category(*item)});

    // 7.
    auto texts = [&](std::string label, auto&& value_of) {
        ComparisonRow row{std::move(label), {}, {}};
        for (Item const* item : items)
            row.values.push_back(value_of(*item));
        return row;
    };
    // Each item yields one slot, empty or not, which keeps position i in the row equal to column
    // i.
    auto numbers = [&](auto&& value_of) {
        std::vector<std::optional<double>> values;
        for (Item const* item : items)
            values.push_back(value_of(*item));
        return values;
    };
    comparison.rows.push_back(
        texts("Category", [](Item const& item) { return text_value(column_category(item)); }));
    comparison.rows.push_back(
        texts("Calibre", [](Item const& item) { return text_value(item.calibre_label); }));
    comparison.rows.push_back(number_row(
        "Personal mass", numbers([](Item const& item) { return item.weight; }), Best::Lowest, format_mass));
    comparison.rows.push_back(number_row("Vendor price",
                                         numbers([](Item const& item) { return as_double(item.price); }),
                                         Best::Lowest, format_whole));
    // Only a size of exactly two numbers is shown, so 2 and 3 read "2 × 3"; the cell is text and
    // gets no best mark.
    comparison.rows.push_back(texts("Grid", [](Item const& item) -> std::optional<std::string> {
        if (!item.grid_size || item.grid_size->size() != 2)
            return std::nullopt;
        return fmt::format("{} \u00d7 {}", (*item.grid_size)[0], (*item.grid_size)[1]);
    }));
    comparison.rows.push_back(number_row("Capacity",
                                         numbers([](Item const& item) { return as_double(item.capacity); }),
                                         Best::Highest, format_whole));
    comparison.rows.push_back(number_row("Durability",
                                         numbers([](Item const& item) { return item.durability; }),
                                         Best::Highest, format_whole));

    // 8. Every column must be a ballistics weapon; an item named twice is caught here.
    CombatRequest combat{{}, request.scenario};
    // The catalog's id is passed on, not the request's reference: an item given once by id and
    // once by slug arrives here as the same id twice.
    for (Item const* item : items)
        combat.weaponIds.push_back(item->id);
    auto rows = equipment_combat_ttk(data, combat);
    if (!rows)
        return std::unexpected(std::move(rows.error()));
    comparison.combat = std::move(*rows);
    return comparison;
}

void write_comparison(json::Writer& w, Comparison const& comparison) {
    w.begin_object();
    w.member("generatedAt", comparison.generatedAt);
    w.member("scope", comparison.scope);
    w.key("columns");
    w.begin_array();
    for (auto const& column : comparison.columns) {
        w.begin_object();
        w.member("itemId", column.itemId);
        w.member("slug", column.slug);
        w.member("name", column.name);
        w.member("category", column.category);
        w.end_object();
    }
    w.end_array();
    w.key("rows");
    w.begin_array();
    for (auto const& row : comparison.rows) {
        w.begin_object();
        w.member("label", row.label);
        w.key("values");
        w.begin_array();
        // An empty cell is written as null and not left out, since cells belong to columns by
        // position and `bestIndices` counts the same way, from 0.
        for (auto const& value : row.values) {
            if (value)
                w.string(*value);
            else
                w.null();
        }
        w.end_array();
        w.key("bestIndices");
        w.begin_array();
        for (std::size_t index : row.bestIndices)
            w.u64(index);
        w.end_array();
        w.end_object();
    }
    w.end_array();
    serialize_ttk_rows(w, "combat", comparison.combat);
    w.end_object();
}

} // namespace roost
