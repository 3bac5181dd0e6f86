/*
 * Turns the catalog's JSON text into a checked, indexed Catalog, or into one error for the first
 * problem found. catalog_parse_json bounds the size and decodes, Catalog::create runs
 * catalog_check_model, and only then does the private constructor take the records and build the
 * id and slug indexes. The checks go from whole-catalog limits through uniqueness to the single
 * items, since references can be tested only once all slugs are known. Lookups afterwards return
 * pointers into the stored records, or null for an unknown text.
 */
#include "desktop-core/catalog/catalog.hpp"

#include "base/text.hpp"

#include <cmath>
#include <fmt/format.h>
#include <unordered_set>

namespace roost {

// The kind decides which of subject, reference and count appear in the text. For TooManyItems and
// TooManyTabs the number is the size found, not the limit.
std::string catalog_error_message(const CatalogError& error) {
    switch (error.kind) {
    case CatalogErrorKind::Json:
        return fmt::format("catalog JSON: {}", error.subject);
    case CatalogErrorKind::TooLarge:
        return fmt::format("catalog JSON is too large ({} bytes)", error.count);
    case CatalogErrorKind::MissingGeneratedAt:
        return "catalog is missing generatedAt";
    case CatalogErrorKind::NoItems:
        return "catalog contains no items";
    case CatalogErrorKind::NoTabs:
        return "catalog contains no tabs";
    case CatalogErrorKind::TooManyItems:
        return fmt::format("catalog has too many items ({})", error.count);
    case CatalogErrorKind::TooManyTabs:
        return fmt::format("catalog has too many tabs ({})", error.count);
    case CatalogErrorKind::MissingIdentity:
        return "catalog item is missing id or slug";
    case CatalogErrorKind::DuplicateId:
        return fmt::format("duplicate item id: {}", error.subject);
    case CatalogErrorKind::DuplicateSlug:
        return fmt::format("duplicate item slug: {}", error.subject);
    case CatalogErrorKind::InvalidGrid:
        return fmt::format("invalid grid dimensions for {}", error.subject);
    case CatalogErrorKind::InvalidNumber:
        return fmt::format("invalid numeric value for {}", error.subject);
    case CatalogErrorKind::OversizedField:
        return fmt::format("oversized field in {}", error.subject);
    case CatalogErrorKind::UnknownReference:
        return fmt::format("{} references unknown item {}", error.subject, error.reference);
    }
    return "catalog error";
}

namespace {

constexpr std::size_t max_list_entries = 256;
constexpr std::size_t max_attributes = 512;
constexpr std::size_t max_compartments = 256;
constexpr std::uint32_t max_grid_side = 256;
constexpr std::uint64_t max_grid_cells = 16'384;

// Gives std::unexpected rather than a full result, so the same call serves functions that return
// expected<void> and expected<Catalog>.
std::unexpected<CatalogError> fail(CatalogErrorKind kind, std::string subject = {},
                                   std::string reference = {}, std::uint64_t count = 0) {
    return std::unexpected(CatalogError{kind, std::move(subject), std::move(reference), count});
}

// Counts bytes, not characters, so multi-byte UTF-8 text reaches the limit with fewer characters;
// exactly 16,384 bytes still passes.
bool oversized(std::string_view text) {
    return text.size() > catalog_max_text_bytes;
}

// Both sides must lie in 1..256 and the area must not exceed 16,384 cells. So 128 x 128 and 256 x
// 64 just pass, while 256 x 65 (16,640 cells) fails although each side is in range.
bool valid_grid(const CellList& grid) {
    if (grid.size() != 2)
        return false;
    auto width = grid[0];
    auto height = grid[1];
    if (width < 1 || width > max_grid_side || height < 1 || height > max_grid_side)
        return false;
    return std::uint64_t{width} * height <= max_grid_cells;
}

// isfinite rejects NaN and both infinities. Zero passes, and so does -0.0, because it does not
// compare less than 0.0.
bool non_negative_real(double value) {
    return std::isfinite(value) && !(value < 0.0);
}

// Lists that the model bounds alike; a list past its entry bound has no kind of
// its own and is reported as an invalid number of the item.
std::expected<void, CatalogError> check_text_list(const Item& item,
                                                  const std::optional<std::vector<std::string>>& list) {
    if (!list)
        return {};
    if (list->size() > max_list_entries)
        return fail(CatalogErrorKind::InvalidNumber, item.slug);
    for (const auto& entry : *list) {
        if (oversized(entry))
            return fail(CatalogErrorKind::OversizedField, item.slug);
    }
    return {};
}

// Stops at the first failure, so the order of the steps decides which error a record with several
// faults gets. Errors after the identity step carry the slug, which is known to be non-empty by
// then.
std::expected<void, CatalogError> check_item(const Item& item,
                                             const std::unordered_set<std::string_view>& slugs) {
    // 1. Identity.
    if (item.id.empty() || item.slug.empty())
        return fail(CatalogErrorKind::MissingIdentity);

    // 2. Text fields.
    for (const std::string* text :
         {&item.id, &item.slug, &item.name, &item.tab, &item.category, &item.subcategory,
          &item.subcategory_slug, &item.calibre, &item.calibre_label, &item.role, &item.icon,
          &item.description, &item.flavor, &item.subtitle, &item.ammo_slug, &item.round_type}) {
        if (oversized(*text))
            return fail(CatalogErrorKind::OversizedField, item.slug);
    }

    // 3. Text lists.
    for (const auto* list : {&item.equip_slots, &item.fits, &item.slots, &item.vendor_categories}) {
        if (auto checked = check_text_list(item, *list); !checked)
            return checked;
    }

    // 4. Attribute names.
    if (item.attributes.size() > max_attributes)
        return fail(CatalogErrorKind::OversizedField, item.slug);
    for (const auto& [name, value] : item.attributes) {
        (void)value;
        if (oversized(name))
            return fail(CatalogErrorKind::OversizedField, item.slug);
    }

    // 5. Optional texts.
    if ((item.slot && oversized(*item.slot)) || (item.range_band && oversized(*item.range_band)))
        return fail(CatalogErrorKind::OversizedField, item.slug);

    // 6. Unlock.
    if (item.unlock) {
        if (oversized(item.unlock->role))
            return fail(CatalogErrorKind::InvalidNumber, item.slug);
        if ((item.unlock->level && *item.unlock->level < 0) || (item.unlock->cash && *item.unlock->cash < 0))
            return fail(CatalogErrorKind::InvalidNumber, item.slug);
    }

    // 7-8. Grids.
    if (item.grid_size && !valid_grid(*item.grid_size))
        return fail(CatalogErrorKind::InvalidGrid, item.slug);
    if (item.compartments) {
        if (item.compartments->size() > max_compartments)
            return fail(CatalogErrorKind::InvalidGrid, item.slug);
        for (const auto& grid : *item.compartments) {
            if (!valid_grid(grid))
                return fail(CatalogErrorKind::InvalidGrid, item.slug);
        }
    }

    // 9. Counts and prices.
    for (const auto* number :
         {&item.price, &item.amount, &item.max_stack, &item.vehicle_stack, &item.capacity, &item.quick_slots,
          &item.weapon_slings, &item.default_supplies}) {
        // The first star reaches the optional, the second its value: an absent number is skipped,
        // zero passes and a negative one fails.
        if (*number && **number < 0)
            return fail(CatalogErrorKind::InvalidNumber, item.slug);
    }

    // 10. Physical reals.
    for (const auto* real : {&item.weight, &item.durability}) {
        if (*real && !non_negative_real(**real))
            return fail(CatalogErrorKind::InvalidNumber, item.slug);
    }
    for (const auto* list : {&item.magnification, &item.zeroing}) {
        if (!*list)
            continue;
        for (double value : **list) {
            if (!non_negative_real(value))
                return fail(CatalogErrorKind::InvalidNumber, item.slug);
        }
    }

    // 11. Attribute values.
    for (const auto& [name, value] : item.attributes) {
        (void)name;
        // Unlike weight or durability, an attribute may be negative; only NaN and the infinities
        // are refused.
        if (!std::isfinite(value))
            return fail(CatalogErrorKind::InvalidNumber, item.slug);
    }

    // 12. Effects.
    if (item.effects) {
        if (item.effects->size() > max_list_entries)
            return fail(CatalogErrorKind::InvalidNumber, item.slug);
        for (const auto& effect : *item.effects) {
            if (oversized(effect.key) || oversized(effect.label))
                return fail(CatalogErrorKind::OversizedField, item.slug);
            if (effect.magnitude && !std::isfinite(*effect.magnitude))
                return fail(CatalogErrorKind::InvalidNumber, item.slug);
        }
    }

    // 13-14. References name slugs, never ids.
    if (item.fits) {
        for (const auto& slug : *item.fits) {
            // The set covers the whole catalog, so an item may name one that comes later in the
            // file.
            if (!slugs.contains(slug))
                return fail(CatalogErrorKind::UnknownReference, item.slug, slug);
        }
    }
    // An empty ammo_slug is not looked up, so it does not count as an unknown reference.
    if (!item.ammo_slug.empty() && !slugs.contains(item.ammo_slug))
        return fail(CatalogErrorKind::UnknownReference, item.slug, item.ammo_slug);
    return {};
}

} // namespace

std::expected<void, CatalogError> catalog_check_model(const CatalogWire& wire) {
    if (trim_white_space(wire.generated_at).empty())
        return fail(CatalogErrorKind::MissingGeneratedAt);
    if (wire.items.empty())
        return fail(CatalogErrorKind::NoItems);
    if (wire.tabs.empty())
        return fail(CatalogErrorKind::NoTabs);
    if (oversized(wire.generated_at))
        return fail(CatalogErrorKind::OversizedField, "generated_at");
    // The counts are bounded before the sets below reserve room for that many entries.
    if (wire.items.size() > catalog_max_items)
        return fail(CatalogErrorKind::TooManyItems, {}, {}, wire.items.size());
    if (wire.tabs.size() > catalog_max_tabs)
        return fail(CatalogErrorKind::TooManyTabs, {}, {}, wire.tabs.size());

    // A bad tab has no kind of its own; it is reported with the tab count.
    std::unordered_set<std::string_view> tab_ids;
    tab_ids.reserve(wire.tabs.size());
    for (const auto& tab : wire.tabs) {
        // The conditions short-circuit, so an id enters the set only when both texts are
        // non-empty; insert then reports a repeat through second. Two tabs may share a label but
        // not an id.
        if (tab.id.empty() || tab.label.empty() || !tab_ids.insert(tab.id).second)
            return fail(CatalogErrorKind::TooManyTabs, {}, {}, wire.tabs.size());
        if (oversized(tab.id) || oversized(tab.label))
            return fail(CatalogErrorKind::OversizedField, "tab");
    }

    std::unordered_set<std::string_view> ids;
    std::unordered_set<std::string_view> slugs;
    ids.reserve(wire.items.size());
    slugs.reserve(wire.items.size());
    for (const auto& item : wire.items) {
        // Uniqueness is settled before any item is checked on its own, so a second empty id is
        // reported as a duplicate, while a single one is left for check_item to report as
        // MissingIdentity. Ids and slugs have separate sets: one item's id may equal another's
        // slug.
        if (!ids.insert(item.id).second)
            return fail(CatalogErrorKind::DuplicateId, item.id);
        if (!slugs.insert(item.slug).second)
            return fail(CatalogErrorKind::DuplicateSlug, item.slug);
    }

    for (const auto& item : wire.items) {
        if (auto checked = check_item(item, slugs); !checked)
            return checked;
    }
    return {};
}

// The map keys are views into the strings of m_wire, so the items must not be changed, added to or
// reordered afterwards. Moving the Catalog hands over the vector's buffer and leaves the records
// in place, so the views stay valid.
Catalog::Catalog(CatalogWire wire) : m_wire(std::move(wire)) {
    m_by_id.reserve(m_wire.items.size());
    m_by_slug.reserve(m_wire.items.size());
    for (std::size_t index = 0; index < m_wire.items.size(); ++index) {
        // emplace keeps the first entry of a text, as a scan in file order would find it.
        m_by_id.emplace(m_wire.items[index].id, index);
        m_by_slug.emplace(m_wire.items[index].slug, index);
    }
}

// The constructor repeats none of the checks, so they must pass before wire is moved into it.
std::expected<Catalog, CatalogError> Catalog::create(CatalogWire wire) {
    if (auto checked = catalog_check_model(wire); !checked)
        return std::unexpected(std::move(checked.error()));
    return Catalog(std::move(wire));
}

const Item* Catalog::find_by_id(std::string_view id) const {
    auto found = m_by_id.find(id);
    return found == m_by_id.end() ? nullptr : &m_wire.items[found->second];
}

const Item* Catalog::find_by_slug(std::string_view slug) const {
    auto found = m_by_slug.find(slug);
    return found == m_by_slug.end() ? nullptr : &m_wire.items[found->second];
}

// Size is tested before decoding, so an oversized document is not parsed at all: 16,777,216 bytes
// pass, one more gives TooLarge with the actual size.
std::expected<Catalog, CatalogError> catalog_parse_json(std::string_view document) {
    if (document.size() > catalog_max_document_bytes)
        return fail(CatalogErrorKind::TooLarge, {}, {}, document.size());
    auto wire = catalog_decode_json(document);
    if (!wire)
        return std::unexpected(std::move(wire.error()));
    return Catalog::create(std::move(*wire));
}

// Folds every CatalogError into one command error code; the kind survives only in the message
// text.
std::expected<Catalog, CommandError> catalog_load_stored(std::string_view document) {
    auto catalog = catalog_parse_json(document);
    if (!catalog)
        return std::unexpected(command_error_new("invalid_catalog", catalog_error_message(catalog.error())));
    return std::move(*catalog);
}

const Item* catalog_find_item_by_id(const Catalog& catalog, std::string_view id) {
    return catalog.find_by_id(id);
}

const Item* catalog_find_item_by_slug(const Catalog& catalog, std::string_view slug) {
    return catalog.find_by_slug(slug);
}

// The slug is tried only when no id matches, so an item found by id but without a usable grid
// gives no footprint, even if another item has that text as its slug.
std::optional<GridFootprint> catalog_item_footprint(const Catalog& catalog, std::string_view reference) {
    const Item* item = catalog.find_by_id(reference);
    if (!item)
        item = catalog.find_by_slug(reference);
    if (!item || !item->grid_size || item->grid_size->size() != 2)
        return std::nullopt;
    auto width = (*item->grid_size)[0];
    auto height = (*item->grid_size)[1];
    // This limit is tighter than the load check: a 100 x 10 grid passes valid_grid but has no
    // footprint here. The casts below lose nothing, as both sides are at most 64.
    if (width < 1 || width > catalog_max_footprint_side || height < 1 || height > catalog_max_footprint_side)
        return std::nullopt;
    return GridFootprint{static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
}

} // namespace roost
