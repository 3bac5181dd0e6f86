/*
 * Scans the span in order and returns a pointer into it, so the result must not outlive the
 * caller's table.
 */
#include "desktop-core/maps/map_names.hpp"

namespace roost {

WeaponTable const* maps_find_entry_by_name(std::span<WeaponTable const> weapons, std::string_view name) {
    for (auto const& weapon : weapons) {
        if (weapon.id == name)
            return &weapon;
    }
    return nullptr;
}

} // namespace roost
