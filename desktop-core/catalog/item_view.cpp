/*
 * Turns a catalog item into the flat view shown to the user and writes that view as JSON.
 * catalog_item_facts copies the item's fields and derives the fact rows, catalog_fill_asset_url
 * then adds the icon address, and the writer functions serialise the result. The address is a
 * separate step because it needs the catalog and the HTTP base, which the facts do not.
 * core_catalog_item runs lookup, facts and address in that order for a single item.
 */
#include "desktop-core/catalog/item_view.hpp"

#include "base/json_writer.hpp"

namespace roost {

namespace {

// Limits the lookup text in bytes, not characters, and applies to a slug as well because both
// arrive through the same parameter.
constexpr std::size_t max_item_id_bytes = 128;
constexpr std::size_t max_icon_bytes = 160;

// Turns the catalog's empty string for a missing text into nullopt, which the JSON then shows as
// null.
std::optional<std::string> non_empty(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    return text;
}

// Puts the separator between parts only: "a" and "b" with ", " give "a, b", one part stands alone,
// and an empty list gives an empty string, which FactList then drops.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            joined += separator;
        joined += parts[i];
    }
    return joined;
}

// Appends rows to a vector it does not own, so the view holding that vector must outlive it.
class FactList {
public:
    explicit FactList(std::vector<FactRow>& rows) : m_rows(rows) {}

    void offer(std::string label, std::string value, FactTone tone) {
        // Rows without a value are skipped, so callers need not test for empty lists. Once the
        // limit is reached later offers are ignored, which makes the order of the offers their
        // priority.
        if (value.empty() || m_rows.size() >= catalog_max_fact_rows)
            return;
        m_rows.push_back({std::move(label), std::move(value), tone});
    }

private:
    std::vector<FactRow>& m_rows;
};

// Accepts a name of 1 to 160 bytes made of ASCII letters, digits, "-", "." and "_". With no slash,
// "?" or "%" among them, the name stays one path segment and can enter the address without
// encoding.
bool valid_icon(std::string_view icon) {
    if (icon.empty() || icon.size() > max_icon_bytes)
        return false;
    for (char c : icon) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

void write_optional_i64(json::Writer& writer, std::string_view key,
                        const std::optional<std::int64_t>& value) {
    if (value)
        writer.member_i64(key, *value);
    else
        writer.member_null(key);
}

void write_optional_text(json::Writer& writer, std::string_view key,
                         const std::optional<std::string>& value) {
    if (value)
        writer.member(key, std::string_view(*value));
    else
        writer.member_null(key);
}

} // namespace

std::string_view fact_tone_word(FactTone tone) {
    switch (tone) {
    case FactTone::Benefit:
        return "benefit";
    case FactTone::Cost:
        return "cost";
    case FactTone::Neutral:
        return "neutral";
    }
    // Reached only when the value is none of the enumerators; having no default label lets a
    // compiler warn when a new tone is left out of the switch.
    return "neutral";
}

std::string catalog_format_real(double value) {
    return json::format_double(value, json::FloatFormat::Plain);
}

CatalogItemView catalog_item_facts(const Item& item) {
    CatalogItemView view;
    view.id = item.id;
    view.slug = item.slug;
    view.name = item.name;
    view.tab = item.tab;
    view.category = item.category;
    view.subcategory = item.subcategory;
    view.subtitle = item.subtitle;
    view.description = item.description;
    view.calibre = non_empty(item.calibre);
    view.calibre_label = non_empty(item.calibre_label);
    view.role = non_empty(item.role);
    view.price = item.price;
    view.weight = item.weight;
    // The size is a list in the document, so it is taken only when it has exactly two numbers: {2,
    // 3} becomes the pair (2, 3), while {2} leaves the view without a size.
    if (item.grid_size && item.grid_size->size() == 2)
        view.grid_size = std::pair{(*item.grid_size)[0], (*item.grid_size)[1]};
    view.amount = item.amount;
    view.capacity = item.capacity;
    view.max_stack = item.max_stack;
    view.vehicle_stack = item.vehicle_stack;
    view.quick_slots = item.quick_slots;
    view.weapon_slings = item.weapon_slings;
    view.in_vendor = item.in_vendor;
    // A missing wip flag becomes false here, whereas in_vendor above keeps its third state,
    // unknown.
    view.wip = item.wip.value_or(false);
    if (item.slots)
        view.sockets = *item.slots;

    // From here on the order of the offers is the order of the rows, with effects last and so the
    // first to be lost when the list is full.
    FactList facts(view.facts);
    if (item.equip_slots)
        facts.offer("Equip slots", join(*item.equip_slots, ", "), FactTone::Neutral);
    if (item.slot)
        facts.offer("Socket", *item.slot, FactTone::Neutral);
    if (item.fits)
        facts.offer("Fits", join(*item.fits, ", "), FactTone::Neutral);
    // The emptiness test must come first, since front and back need an element. Only the two ends
    // are shown: 100, 200, 300 gives "100–300 m".
    if (item.zeroing && !item.zeroing->empty()) {
        facts.offer("Zeroing",
                    catalog_format_real(item.zeroing->front()) + "\u2013" +
                        catalog_format_real(item.zeroing->back()) + " m",
                    FactTone::Neutral);
    }
    if (item.compartments) {
        std::vector<std::string> grids;
        // Grids that are not a pair are left out. {2, 3} and {4, 4} give "2×3 · 4×4"; if no grid
        // remains, the joined text is empty and no row is added.
        for (const auto& grid : *item.compartments) {
            if (grid.size() == 2)
                grids.push_back(std::to_string(grid[0]) + "\u00D7" + std::to_string(grid[1]));
        }
        facts.offer("Compartments", join(grids, " \u00B7 "), FactTone::Benefit);
    }
    if (item.quick_slots)
        facts.offer("Quick slots", std::to_string(*item.quick_slots), FactTone::Benefit);
    if (item.weapon_slings)
        facts.offer("Weapon slings", std::to_string(*item.weapon_slings), FactTone::Benefit);
    if (item.effects) {
        for (const auto& effect : *item.effects) {
            // The value is the key followed by the magnitude when there is one, so "recoil" with
            // 1.5 reads "recoil 1.5".
            std::string value = effect.key;
            if (effect.magnitude)
                value += " " + catalog_format_real(*effect.magnitude);
            FactTone tone = !effect.benefit   ? FactTone::Neutral
                            : *effect.benefit ? FactTone::Benefit
                                              : FactTone::Cost;
            facts.offer(effect.label, std::move(value), tone);
        }
    }
    return view;
}

void catalog_fill_asset_url(const Catalog& catalog, std::string_view http_base, CatalogItemView& view) {
    // Cleared first, so a view that is filled again cannot keep an old address when the item is
    // missing or its icon is refused.
    view.asset_url.reset();
    const Item* item = catalog.find_by_id(view.id);
    if (!item || !valid_icon(item->icon))
        return;
    std::string url(http_base);
    url += "/icons/";
    url += item->icon;
    url += ".webp";
    view.asset_url = std::move(url);
}

// The id is tried before the slug, so when a text is one item's id and another's slug, the id
// wins. Malformed input and an unknown item give different error codes.
std::expected<CatalogItemView, CommandError>
core_catalog_item(const Catalog& catalog, std::string_view http_base, std::string_view id) {
    if (id.empty() || id.size() > max_item_id_bytes)
        return std::unexpected(command_error_new("invalid_item_id", "Catalog item ID is invalid."));
    const Item* item = catalog.find_by_id(id);
    if (!item)
        item = catalog.find_by_slug(id);
    if (!item)
        return std::unexpected(command_error_new("missing_item", "That catalog item no longer exists."));
    auto view = catalog_item_facts(*item);
    // Looks the item up again by the view's id, which came from the item itself, so this also
    // works when the request named a slug.
    catalog_fill_asset_url(catalog, http_base, view);
    return view;
}

// Writes the same keys for every view: absent optionals become null and empty lists become empty
// arrays, so a reader need not test whether a key exists.
void catalog_item_view_write(json::Writer& writer, const CatalogItemView& view) {
    writer.begin_object();
    writer.member("id", std::string_view(view.id));
    writer.member("slug", std::string_view(view.slug));
    writer.member("name", std::string_view(view.name));
    writer.member("tab", std::string_view(view.tab));
    writer.member("category", std::string_view(view.category));
    writer.member("subcategory", std::string_view(view.subcategory));
    writer.member("subtitle", std::string_view(view.subtitle));
    writer.member("description", std::string_view(view.description));
    write_optional_text(writer, "calibre", view.calibre);
    write_optional_text(writer, "calibreLabel", view.calibre_label);
    write_optional_text(writer, "role", view.role);
    write_optional_i64(writer, "price", view.price);
    if (view.weight)
        writer.member_f64("weight", *view.weight);
    else
        writer.member_null("weight");
    writer.key("gridSize");
    if (view.grid_size) {
        writer.begin_array();
        writer.u64(view.grid_size->first);
        writer.u64(view.grid_size->second);
        writer.end_array();
    } else {
        writer.null();
    }
    write_optional_i64(writer, "amount", view.amount);
    write_optional_i64(writer, "capacity", view.capacity);
    write_optional_i64(writer, "maxStack", view.max_stack);
    write_optional_i64(writer, "vehicleStack", view.vehicle_stack);
    write_optional_i64(writer, "quickSlots", view.quick_slots);
    write_optional_i64(writer, "weaponSlings", view.weapon_slings);
    if (view.in_vendor)
        writer.member("inVendor", *view.in_vendor);
    else
        writer.member_null("inVendor");
    writer.member("wip", view.wip);
    write_optional_text(writer, "assetUrl", view.asset_url);
    writer.key("sockets");
    writer.begin_array();
    for (const auto& socket : view.sockets)
        writer.string(socket);
    writer.end_array();
    writer.key("facts");
    writer.begin_array();
    for (const auto& fact : view.facts) {
        writer.begin_object();
        writer.member("label", std::string_view(fact.label));
        writer.member("value", std::string_view(fact.value));
        writer.member("tone", fact_tone_word(fact.tone));
        writer.end_object();
    }
    writer.end_array();
    writer.end_object();
}

std::string catalog_item_view_to_json(const CatalogItemView& view) {
    std::string out;
    json::Writer writer(out);
    catalog_item_view_write(writer, view);
    return out;
}

} // namespace roost
