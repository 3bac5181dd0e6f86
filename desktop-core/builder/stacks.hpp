#pragma once

// Carried stacks and cargo. A loadout carries items in two places: the
// personal stacks (placed in the backpack, referenced by quick slots) and the
// cargo of the transport, which exists only while a transport does. One
// physical stack holds at most its item's stack size (the vehicle stack size
// in cargo), so adding more than that makes several stacks; a magazine is
// always a stack of one, with its own load.

#include "desktop-core/builder/action.hpp"
#include "desktop-core/builder/edit_rules.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"

#include <cstdint>
#include <string_view>

namespace roost {

inline constexpr std::uint32_t builder_stack_quantity_limit = 1'000'000;

enum class StackPlace : std::uint8_t { Personal, Cargo };

// The item's stack size for the place, at most 1,000,000; 1 when the item
// declares none that is usable (a declared vehicle stack size wins in cargo,
// even an unusable one).
[[nodiscard]] std::uint32_t builder_physical_stack_limit(Item const& item, StackPlace place);

[[nodiscard]] BuilderResult builder_add_stack(LoadoutDocument& draft, Catalog const& catalog,
                                              BuilderAction::AddStack const& action);
[[nodiscard]] BuilderResult builder_set_stack_quantity(LoadoutDocument& draft, Catalog const& catalog,
                                                       BuilderAction::SetStackQuantity const& action);
// Every stack with that id in the place; a personal one also loses its quick slots.
[[nodiscard]] BuilderResult builder_remove_stack(LoadoutDocument& draft, std::string_view instance_id,
                                                 bool cargo);
[[nodiscard]] BuilderResult
builder_set_spare_magazine_ammo(LoadoutDocument& draft, Catalog const& catalog,
                                BuilderAction::SetSpareMagazineAmmo const& action);
[[nodiscard]] BuilderResult builder_transfer_stack(LoadoutDocument& draft,
                                                   BuilderAction::TransferStack const& action);

} // namespace roost
