// One-pass decoding of the catalog document straight into its records.

#include "base/json.hpp"
#include "desktop-core/catalog/catalog.hpp"

#include <array>

namespace roost {

namespace {

using json::Decoder;
using json::Result;

// Builds the map behind an item's attributes. The callback runs for a key and must consume that
// key's value before it returns; a value that read_f64 rejects ends the whole read through TRY, so
// a half-filled map is never returned.
Result<std::unordered_map<std::string, double>> read_attributes(Decoder& d) {
    std::unordered_map<std::string, double> attributes;
    TRY(json::read_map(d, [&](Decoder& d, std::string_view key) -> Result<void> {
        // Copy the key first: reading the value may reuse the decoder's buffer.
        std::string name(key);
        // With insert_or_assign a repeated key keeps its last value: "a" read as 1 and then as 2
        // ends as 2, where emplace would have kept 1.
        attributes.insert_or_assign(std::move(name), TRY(json::read_f64(d)));
        return {};
    }));
    return attributes;
}

// Every record of the document may stand as an array that stops early.
constexpr json::RecordRules rules(std::string_view type_name) {
    return {.type_name = type_name, .short_array = json::ShortArray::TrailingDefaults};
}

// The order of the fields is part of the format, because the array form assigns values by
// position: two values fill role and level and leave cash unset. Reordering the fields changes how
// arrays are read, though not how keyed objects are.
constexpr auto unlock_record =
    json::record<Unlock>(rules("Unlock"), json::defaulted("role", &Unlock::role),
                         json::optional("level", &Unlock::level), json::optional("cash", &Unlock::cash));

// benefit stays optional so that a missing flag differs from false: catalog_item_facts shows the
// first as neutral and the second as a cost.
constexpr auto effect_record = json::record<Effect>(
    rules("Effect"), json::defaulted("key", &Effect::key), json::defaulted("label", &Effect::label),
    json::optional("magnitude", &Effect::magnitude), json::optional("benefit", &Effect::benefit));

// The quoted names are the document's keys and the pointers say where each value lands, so
// renaming a member leaves the format alone while renaming a key does not. Position counts here
// too. Nested unlocks and effects go through the records above, which is why those are defined
// first.
constexpr auto item_record = json::record<Item>(
    rules("Item"), json::defaulted("id", &Item::id), json::defaulted("slug", &Item::slug),
    json::defaulted("name", &Item::name), json::defaulted("tab", &Item::tab),
    json::defaulted("category", &Item::category), json::defaulted("subcategory", &Item::subcategory),
    json::defaulted("subcategorySlug", &Item::subcategory_slug), json::optional("price", &Item::price),
    json::optional("weight", &Item::weight), json::optional("gridSize", &Item::grid_size),
    json::defaulted("calibre", &Item::calibre), json::defaulted("calibreLabel", &Item::calibre_label),
    json::defaulted("role", &Item::role), json::defaulted("icon", &Item::icon),
    json::defaulted("description", &Item::description), json::defaulted("flavor", &Item::flavor),
    json::optional("unlock", &Item::unlock, json::optional_of(json::reader(unlock_record))),
    json::optional("equipSlots", &Item::equip_slots), json::defaulted("subtitle", &Item::subtitle),
    json::optional("amount", &Item::amount), json::defaulted("ammoSlug", &Item::ammo_slug),
    json::defaulted("roundType", &Item::round_type), json::optional("fits", &Item::fits),
    json::optional("fitsAny", &Item::fits_any), json::optional("slots", &Item::slots),
    json::optional("slot", &Item::slot),
    json::optional("effects", &Item::effects, json::optional_of(json::list_of(json::reader(effect_record)))),
    json::optional("compartments", &Item::compartments),
    json::defaulted("attributes", &Item::attributes, read_attributes),
    json::optional("capacity", &Item::capacity), json::optional("maxStack", &Item::max_stack),
    json::optional("vehicleStack", &Item::vehicle_stack), json::optional("inVendor", &Item::in_vendor),
    json::optional("wip", &Item::wip), json::optional("vendorCategories", &Item::vendor_categories),
    json::optional("quickSlots", &Item::quick_slots), json::optional("weaponSlings", &Item::weapon_slings),
    json::optional("internalMagazine", &Item::internal_magazine),
    json::optional("defaultSupplies", &Item::default_supplies),
    json::optional("magnification", &Item::magnification), json::optional("zeroing", &Item::zeroing),
    json::optional("fixedZeroing", &Item::fixed_zeroing), json::optional("rangeBand", &Item::range_band),
    json::optional("durability", &Item::durability));

// Gathers the tabs in a vector, not a map, so they keep the order in which the document lists
// them; core_catalog_query later reports its tab counts in the catalog's tab order.
Result<std::vector<CatalogTab>> read_tabs(Decoder& d) {
    std::vector<CatalogTab> tabs;
    TRY(json::read_map(
        d,
        [&](Decoder& d, std::string_view key) -> Result<void> {
            // The id is copied out of key before read_string runs, since that call may reuse the
            // buffer behind the view.
            CatalogTab tab{std::string(key), {}};
            tab.label = TRY(json::read_string(d));
            tabs.push_back(std::move(tab));
            return {};
        },
        "a map of catalog tab ids to labels"));
    return tabs;
}

constexpr auto wire_record = json::record<CatalogWire>(
    rules("CatalogWire"), json::defaulted("generatedAt", &CatalogWire::generated_at),
    json::defaulted("tabs", &CatalogWire::tabs, read_tabs),
    json::defaulted("items", &CatalogWire::items, json::list_of(json::reader(item_record))));

} // namespace

// Decodes the whole text through wire_record. The caller gets either a complete CatalogWire or one
// Json error carrying the decoder's message, never a partial result.
std::expected<CatalogWire, CatalogError> catalog_decode_json(std::string_view document) {
    json::ReadOptions options;
    // Nesting is bounded by the catalog's own budget, so a document nested deeper fails to decode.
    options.depth_limit = catalog_nesting_budget;
    auto wire = json::decode_record(document, wire_record, options);
    if (!wire)
        return std::unexpected(CatalogError{CatalogErrorKind::Json, wire.error().to_string()});
    // The move hands over the decoded tabs and items without copying them.
    return std::move(*wire);
}

} // namespace roost
