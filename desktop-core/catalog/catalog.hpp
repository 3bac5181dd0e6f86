#pragma once

// The equipment catalog: the game's items, read once at start-up from the JSON
// document stored in the program and checked before anything reads it. A
// `Catalog` never changes afterwards, so every reader may share it across
// threads without a lock.
//
// Records keep the document's values exactly as given: absent optional fields
// stay `std::nullopt`, present empty lists stay present and empty. The model
// checks (`catalog_check_model`) decide what a usable catalog is; the decoder
// only enforces JSON value kinds.

#include "base/command_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace roost {

// What unlocks an item: a role's progression level and a cash cost.
struct Unlock {
    std::string role;
    std::optional<std::int64_t> level;
    std::optional<std::int64_t> cash;

    bool operator==(const Unlock&) const = default;
};

// One stat effect of an attachment; `benefit` false marks a cost.
struct Effect {
    std::string key;
    std::string label;
    std::optional<double> magnitude;
    std::optional<bool> benefit;

    bool operator==(const Effect&) const = default;
};

using CellList = std::vector<std::uint32_t>;

// One catalog item, field for field as the document's item object holds it.
struct Item {
    std::string id;
    std::string slug;
    std::string name;
    std::string tab;
    std::string category;
    std::string subcategory;
    std::string subcategory_slug;
    std::optional<std::int64_t> price;
    std::optional<double> weight;
    std::optional<CellList> grid_size; // [width, height] once checked
    std::string calibre;
    std::string calibre_label;
    std::string role;
    std::string icon;
    std::string description;
    std::string flavor;
    std::optional<Unlock> unlock;
    std::optional<std::vector<std::string>> equip_slots;
    std::string subtitle;
    std::optional<std::int64_t> amount;
    std::string ammo_slug;
    std::string round_type;
    std::optional<std::vector<std::string>> fits; // slugs of the weapons an attachment fits
    std::optional<bool> fits_any;
    std::optional<std::vector<std::string>> slots; // sockets a weapon offers
    std::optional<std::string> slot;               // socket an attachment occupies
    std::optional<std::vector<Effect>> effects;
    std::optional<std::vector<CellList>> compartments;
    std::unordered_map<std::string, double> attributes;
    std::optional<std::int64_t> capacity;
    std::optional<std::int64_t> max_stack;
    std::optional<std::int64_t> vehicle_stack;
    std::optional<bool> in_vendor;
    std::optional<bool> wip;
    std::optional<std::vector<std::string>> vendor_categories;
    std::optional<std::int64_t> quick_slots;
    std::optional<std::int64_t> weapon_slings;
    std::optional<bool> internal_magazine;
    std::optional<std::int64_t> default_supplies;
    std::optional<std::vector<double>> magnification;
    std::optional<std::vector<double>> zeroing;
    std::optional<bool> fixed_zeroing;
    std::optional<std::string> range_band;
    std::optional<double> durability;

    bool operator==(const Item&) const = default;
};

struct CatalogTab {
    std::string id;
    std::string label;

    bool operator==(const CatalogTab&) const = default;
};

// The decoded document, before the model checks.
struct CatalogWire {
    std::string generated_at;
    std::vector<CatalogTab> tabs; // file order; repeats kept for the checks
    std::vector<Item> items;      // file order
};

enum class CatalogErrorKind {
    Json,
    TooLarge,
    MissingGeneratedAt,
    NoItems,
    NoTabs,
    TooManyItems,
    TooManyTabs,
    MissingIdentity,
    DuplicateId,
    DuplicateSlug,
    InvalidGrid,
    InvalidNumber,
    OversizedField,
    UnknownReference,
};

struct CatalogError {
    CatalogErrorKind kind;
    std::string subject;     // reader message, id, slug, or field name, by kind
    std::string reference;   // UnknownReference: the text that named nothing
    std::uint64_t count = 0; // TooLarge, TooManyItems, TooManyTabs

    bool operator==(const CatalogError&) const = default;
};

[[nodiscard]] std::string catalog_error_message(const CatalogError& error);

inline constexpr std::size_t catalog_max_document_bytes = 16 * 1024 * 1024;
inline constexpr std::size_t catalog_max_items = 10'000;
inline constexpr std::size_t catalog_max_tabs = 128;
inline constexpr std::size_t catalog_max_text_bytes = 16'384;
inline constexpr std::size_t catalog_nesting_budget = 128;

// The checked, read-only catalog. Lookups by id and by slug go through hash
// indexes that hold the first item of each text in file order, so they answer
// exactly what a scan in file order would. Move-only: the indexes point into
// the item records.
class Catalog {
public:
    // Runs the model checks; the only way to obtain a Catalog.
    [[nodiscard]] static std::expected<Catalog, CatalogError> create(CatalogWire wire);

    Catalog(Catalog&&) noexcept = default;
    Catalog& operator=(Catalog&&) noexcept = default;
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    const std::string& generated_at() const { return m_wire.generated_at; }
    const std::vector<CatalogTab>& tabs() const { return m_wire.tabs; }
    const std::vector<Item>& items() const { return m_wire.items; }
    const CatalogWire& wire() const { return m_wire; }

    const Item* find_by_id(std::string_view id) const;
    const Item* find_by_slug(std::string_view slug) const;

private:
    explicit Catalog(CatalogWire wire);

    CatalogWire m_wire;
    std::unordered_map<std::string_view, std::size_t> m_by_id;
    std::unordered_map<std::string_view, std::size_t> m_by_slug;
};

// The whole load: size bound, one-pass decoding, model checks.
[[nodiscard]] std::expected<Catalog, CatalogError> catalog_parse_json(std::string_view document);

// Decoding only (no model checks); errors are `CatalogErrorKind::Json`.
[[nodiscard]] std::expected<CatalogWire, CatalogError> catalog_decode_json(std::string_view document);

// The model checks in their fixed order; the first failure is the result.
[[nodiscard]] std::expected<void, CatalogError> catalog_check_model(const CatalogWire& wire);

// The catalog document built into the program (frontend/data/database.json).
[[nodiscard]] std::string_view catalog_stored_document();

// The load at start-up: a catalog that fails is the command error
// "invalid_catalog" with the load error's text, and the program does not start.
[[nodiscard]] std::expected<Catalog, CommandError>
catalog_load_stored(std::string_view document = catalog_stored_document());

[[nodiscard]] const Item* catalog_find_item_by_id(const Catalog& catalog, std::string_view id);
[[nodiscard]] const Item* catalog_find_item_by_slug(const Catalog& catalog, std::string_view slug);

struct GridFootprint {
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    bool operator==(const GridFootprint&) const = default;
};

inline constexpr std::uint32_t catalog_max_footprint_side = 64;

// The footprint of the item a reference names (by id first, then by slug).
// The matched item alone decides: no grid, or a side outside 1..64, is none.
[[nodiscard]] std::optional<GridFootprint> catalog_item_footprint(const Catalog& catalog,
                                                                  std::string_view reference);

} // namespace roost
