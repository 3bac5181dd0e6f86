#pragma once

// Name lookups shared by the map page and the artillery solver. It sits below
// both, so neither has to include the other.

#include "desktop-core/artillery/artillery_table.hpp"

#include <span>
#include <string_view>

namespace roost {

// The first weapon of the table, in table order, whose id equals `name`
// byte for byte; none otherwise.
[[nodiscard]] WeaponTable const* maps_find_entry_by_name(std::span<WeaponTable const> weapons,
                                                         std::string_view name);

} // namespace roost
