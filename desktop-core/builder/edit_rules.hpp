#pragma once

// What one builder action does to the draft, and when it is refused. Each
// action checks its content against the draft and the catalog, changes the
// draft in place, and ends with the document's shape-bounds check, even when
// it changed nothing. A refused action may leave the draft half changed: the
// session holds the copy that undoes it (session.hpp).
//
// Catalog references in actions name an item by id, else by slug; the draft
// always stores the item's id. The location, slot and calibre rules below are
// shared with the picker, so what it offers is what an edit accepts.

#include "base/command_error.hpp"
#include "desktop-core/builder/action.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace roost {

inline constexpr std::size_t builder_instance_limit = 512;
inline constexpr std::size_t builder_name_max_chars = 96;
inline constexpr std::size_t builder_description_max_chars = 4096;
inline constexpr std::size_t builder_socket_max_bytes = 128;
inline constexpr std::uint32_t builder_loaded_rounds_limit = 1'000'000;
inline constexpr std::int64_t builder_sling_limit = 8;

using BuilderResult = std::expected<void, CommandError>;

[[nodiscard]] BuilderResult builder_apply_action(LoadoutDocument& draft, Catalog const& catalog,
                                                 BuilderAction const& action);

// "primary" ... "traversal", or "sling" with an optional "+" and a decimal
// index up to 255; anything else is `invalid_location`.
[[nodiscard]] std::expected<EquipmentLocation, CommandError> builder_location_resolve(std::string_view text);

// May `item` be equipped at `location`, given the draft's equipment? A sling
// needs the first backpack to offer it (at most eight) and the item to name
// "Secondary"; every other location needs its own word in the item's slots.
[[nodiscard]] bool builder_slot_candidates(Catalog const& catalog,
                                           std::span<EquipmentInstance const> equipment, Item const& item,
                                           EquipmentLocation const& location);

// The one calibre of the weapons a magazine fits, or none when they have no
// calibre or more than one.
[[nodiscard]] std::optional<std::string> magazine_verified_calibre(Catalog const& catalog,
                                                                   Item const& magazine);

// Equipment, personal stacks, and the vehicle with its cargo.
[[nodiscard]] std::size_t builder_physical_instance_count(LoadoutDocument const& draft);

// `invalid_document` with the violated bounds joined by "; ".
[[nodiscard]] BuilderResult invalid_document_error(LoadoutDocument const& document);

// The item a reference names, or `missing_item`.
[[nodiscard]] std::expected<Item const*, CommandError> builder_resolve_item(Catalog const& catalog,
                                                                            std::string_view reference);

// Drops every quick-slot reference to the instance.
void builder_forget_quick_slots(LoadoutDocument& draft, std::string_view instance_id);

} // namespace roost
