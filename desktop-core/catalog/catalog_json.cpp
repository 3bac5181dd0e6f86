// One-pass decoding of the catalog document straight into its records.

#include "base/json.hpp"
#include "desktop-core/catalog/catalog.hpp"

#include <array>

namespace roost {

namespace {

using json::Decoder;
using json::Field;
using json::Result;

Result<std::optional<std::int64_t>> read_opt_i64(Decoder& d) {
    return json::read_optional(d, json::read_i64);
}

Result<std::optional<double>> read_opt_f64(Decoder& d) {
    return json::read_optional(d, json::read_f64);
}

Result<std::optional<bool>> read_opt_bool(Decoder& d) {
    return json::read_optional(d, json::read_bool);
}

Result<std::optional<std::string>> read_opt_string(Decoder& d) {
    return json::read_optional(d, [](Decoder& d) { return json::read_string(d); });
}

Result<std::vector<std::string>> read_texts(Decoder& d) {
    return json::read_list(d, [](Decoder& d) { return json::read_string(d); });
}

Result<std::optional<std::vector<std::string>>> read_opt_texts(Decoder& d) {
    return json::read_optional(d, read_texts);
}

Result<std::vector<double>> read_reals(Decoder& d) {
    return json::read_list(d, json::read_f64);
}

Result<std::optional<std::vector<double>>> read_opt_reals(Decoder& d) {
    return json::read_optional(d, read_reals);
}

Result<CellList> read_cells(Decoder& d) {
    return json::read_list(d, json::read_u32);
}

Result<std::optional<CellList>> read_opt_cells(Decoder& d) {
    return json::read_optional(d, read_cells);
}

Result<std::optional<std::vector<CellList>>> read_opt_cell_lists(Decoder& d) {
    return json::read_optional(d, [](Decoder& d) { return json::read_list(d, read_cells); });
}

Result<std::unordered_map<std::string, double>> read_attributes(Decoder& d) {
    std::unordered_map<std::string, double> attributes;
    TRY(json::read_map(d, [&](Decoder& d, std::string_view key) -> Result<void> {
        // Copy the key first: reading the value may reuse the decoder's buffer.
        std::string name(key);
        attributes.insert_or_assign(std::move(name), TRY(json::read_f64(d)));
        return {};
    }));
    return attributes;
}

constexpr Field unlock_fields[] = {{"role"}, {"level"}, {"cash"}};
constexpr json::RecordShape unlock_shape{"Unlock", unlock_fields, json::UnknownFields::Ignore,
                                         json::ShortArray::TrailingDefaults};

Result<Unlock> read_unlock(Decoder& d) {
    Unlock unlock;
    TRY(json::read_record(d, unlock_shape, [&](Decoder& d, std::size_t index) -> Result<void> {
        switch (index) {
        case 0:
            unlock.role = TRY(json::read_string(d));
            break;
        case 1:
            unlock.level = TRY(read_opt_i64(d));
            break;
        case 2:
            unlock.cash = TRY(read_opt_i64(d));
            break;
        }
        return {};
    }));
    return unlock;
}

constexpr Field effect_fields[] = {{"key"}, {"label"}, {"magnitude"}, {"benefit"}};
constexpr json::RecordShape effect_shape{"Effect", effect_fields, json::UnknownFields::Ignore,
                                         json::ShortArray::TrailingDefaults};

Result<Effect> read_effect(Decoder& d) {
    Effect effect;
    TRY(json::read_record(d, effect_shape, [&](Decoder& d, std::size_t index) -> Result<void> {
        switch (index) {
        case 0:
            effect.key = TRY(json::read_string(d));
            break;
        case 1:
            effect.label = TRY(json::read_string(d));
            break;
        case 2:
            effect.magnitude = TRY(read_opt_f64(d));
            break;
        case 3:
            effect.benefit = TRY(read_opt_bool(d));
            break;
        }
        return {};
    }));
    return effect;
}

constexpr std::array<Field, 44> item_fields{{
    {"id"},
    {"slug"},
    {"name"},
    {"tab"},
    {"category"},
    {"subcategory"},
    {"subcategorySlug"},
    {"price"},
    {"weight"},
    {"gridSize"},
    {"calibre"},
    {"calibreLabel"},
    {"role"},
    {"icon"},
    {"description"},
    {"flavor"},
    {"unlock"},
    {"equipSlots"},
    {"subtitle"},
    {"amount"},
    {"ammoSlug"},
    {"roundType"},
    {"fits"},
    {"fitsAny"},
    {"slots"},
    {"slot"},
    {"effects"},
    {"compartments"},
    {"attributes"},
    {"capacity"},
    {"maxStack"},
    {"vehicleStack"},
    {"inVendor"},
    {"wip"},
    {"vendorCategories"},
    {"quickSlots"},
    {"weaponSlings"},
    {"internalMagazine"},
    {"defaultSupplies"},
    {"magnification"},
    {"zeroing"},
    {"fixedZeroing"},
    {"rangeBand"},
    {"durability"},
}};
constexpr json::RecordShape item_shape{"Item", item_fields, json::UnknownFields::Ignore,
                                       json::ShortArray::TrailingDefaults};

Result<void> read_item_field(Decoder& d, Item& item, std::size_t index) {
    switch (index) {
    case 0:
        item.id = TRY(json::read_string(d));
        break;
    case 1:
        item.slug = TRY(json::read_string(d));
        break;
    case 2:
        item.name = TRY(json::read_string(d));
        break;
    case 3:
        item.tab = TRY(json::read_string(d));
        break;
    case 4:
        item.category = TRY(json::read_string(d));
        break;
    case 5:
        item.subcategory = TRY(json::read_string(d));
        break;
    case 6:
        item.subcategory_slug = TRY(json::read_string(d));
        break;
    case 7:
        item.price = TRY(read_opt_i64(d));
        break;
    case 8:
        item.weight = TRY(read_opt_f64(d));
        break;
    case 9:
        item.grid_size = TRY(read_opt_cells(d));
        break;
    case 10:
        item.calibre = TRY(json::read_string(d));
        break;
    case 11:
        item.calibre_label = TRY(json::read_string(d));
        break;
    case 12:
        item.role = TRY(json::read_string(d));
        break;
    case 13:
        item.icon = TRY(json::read_string(d));
        break;
    case 14:
        item.description = TRY(json::read_string(d));
        break;
    case 15:
        item.flavor = TRY(json::read_string(d));
        break;
    case 16:
        item.unlock = TRY(json::read_optional(d, read_unlock));
        break;
    case 17:
        item.equip_slots = TRY(read_opt_texts(d));
        break;
    case 18:
        item.subtitle = TRY(json::read_string(d));
        break;
    case 19:
        item.amount = TRY(read_opt_i64(d));
        break;
    case 20:
        item.ammo_slug = TRY(json::read_string(d));
        break;
    case 21:
        item.round_type = TRY(json::read_string(d));
        break;
    case 22:
        item.fits = TRY(read_opt_texts(d));
        break;
    case 23:
        item.fits_any = TRY(read_opt_bool(d));
        break;
    case 24:
        item.slots = TRY(read_opt_texts(d));
        break;
    case 25:
        item.slot = TRY(read_opt_string(d));
        break;
    case 26:
        item.effects =
            TRY(json::read_optional(d, [](Decoder& d) { return json::read_list(d, read_effect); }));
        break;
    case 27:
        item.compartments = TRY(read_opt_cell_lists(d));
        break;
    case 28:
        item.attributes = TRY(read_attributes(d));
        break;
    case 29:
        item.capacity = TRY(read_opt_i64(d));
        break;
    case 30:
        item.max_stack = TRY(read_opt_i64(d));
        break;
    case 31:
        item.vehicle_stack = TRY(read_opt_i64(d));
        break;
    case 32:
        item.in_vendor = TRY(read_opt_bool(d));
        break;
    case 33:
        item.wip = TRY(read_opt_bool(d));
        break;
    case 34:
        item.vendor_categories = TRY(read_opt_texts(d));
        break;
    case 35:
        item.quick_slots = TRY(read_opt_i64(d));
        break;
    case 36:
        item.weapon_slings = TRY(read_opt_i64(d));
        break;
    case 37:
        item.internal_magazine = TRY(read_opt_bool(d));
        break;
    case 38:
        item.default_supplies = TRY(read_opt_i64(d));
        break;
    case 39:
        item.magnification = TRY(read_opt_reals(d));
        break;
    case 40:
        item.zeroing = TRY(read_opt_reals(d));
        break;
    case 41:
        item.fixed_zeroing = TRY(read_opt_bool(d));
        break;
    case 42:
        item.range_band = TRY(read_opt_string(d));
        break;
    case 43:
        item.durability = TRY(read_opt_f64(d));
        break;
    }
    return {};
}

Result<Item> read_item(Decoder& d) {
    Item item;
    TRY(json::read_record(d, item_shape,
                          [&](Decoder& d, std::size_t index) { return read_item_field(d, item, index); }));
    return item;
}

Result<std::vector<CatalogTab>> read_tabs(Decoder& d) {
    std::vector<CatalogTab> tabs;
    TRY(json::read_map(
        d,
        [&](Decoder& d, std::string_view key) -> Result<void> {
            CatalogTab tab{std::string(key), {}};
            tab.label = TRY(json::read_string(d));
            tabs.push_back(std::move(tab));
            return {};
        },
        "a map of catalog tab ids to labels"));
    return tabs;
}

constexpr Field wire_fields[] = {{"generatedAt"}, {"tabs"}, {"items"}};
constexpr json::RecordShape wire_shape{"CatalogWire", wire_fields, json::UnknownFields::Ignore,
                                       json::ShortArray::TrailingDefaults};

Result<CatalogWire> read_wire(Decoder& d) {
    CatalogWire wire;
    TRY(json::read_record(d, wire_shape, [&](Decoder& d, std::size_t index) -> Result<void> {
        switch (index) {
        case 0:
            wire.generated_at = TRY(json::read_string(d));
            break;
        case 1:
            wire.tabs = TRY(read_tabs(d));
            break;
        case 2:
            wire.items = TRY(json::read_list(d, read_item));
            break;
        }
        return {};
    }));
    return wire;
}

} // namespace

std::expected<CatalogWire, CatalogError> catalog_decode_json(std::string_view document) {
    json::ReadOptions options;
    options.depth_limit = catalog_nesting_budget;
    auto wire = json::decode_text(document, read_wire, options);
    if (!wire)
        return std::unexpected(CatalogError{CatalogErrorKind::Json, wire.error().to_string()});
    return std::move(*wire);
}

} // namespace roost
