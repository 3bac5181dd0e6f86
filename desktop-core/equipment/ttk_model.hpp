#pragma once

// The time-to-kill model: for one weapon of the validated ballistics data set
// under one combat scenario, the damage of a hit, the hits that take the
// target's assumed health, the time those hits take, whether the range is
// inside the weapon's effective range and which armour piece the hit meets.
//
// When the data allow no answer the model says why in one sentence and gives
// no numbers; that is an outcome, not an error, and travels in the row's
// `issue`. Everything here is a pure function of read-only inputs: no state,
// no lock, no input or output, so the equipment pages and the room tools
// model long weapon lists without blocking anything else.

#include "app-native/data.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/equipment/combat_scenario.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct TtkEstimate {
    // The name of the piece that covers the zone; absent for a bare zone.
    std::optional<std::string> armour_piece;
    // Why there is no answer; absent when there is one.
    std::optional<std::string> issue;
    double damage = 0;
    // A whole number of at least 1, or +infinity.
    double shots = 0;
    double ttkSeconds = 0;
    bool inEffectiveRange = false;
};

// One modelled weapon as the pages show it; absent values are written as null.
struct TtkRow {
    std::string itemId;
    std::string slug;
    std::string name;
    std::optional<double> damage;
    std::optional<std::uint32_t> shotsToKill;
    std::optional<double> ttkSeconds;
    std::optional<bool> inEffectiveRange;
    std::optional<std::string> blockedBy;
    std::optional<std::string> issue;
    friend bool operator==(TtkRow const&, TtkRow const&) = default;
};

// The first piece of the data set's armour list with this slot and the name
// "Level {level} Helmet" (slot "helmet") or "Level {level} Armor"; none for
// level 0 and levels above 4.
[[nodiscard]] ArmourPiece const* armour_piece_for_level(Ballistics const& data, std::string_view slot,
                                                        std::uint8_t level);

// The weapon's falloff curve at `range_m`, interpolated linearly between its
// points and held flat outside them; NaN when the range or the curve is invalid.
[[nodiscard]] double falloff_multiplier(WeaponB const& weapon, double range_m);

// The data set's hitbox multiplier for the weapon's class (its weaponClass,
// else its subcategory) at the zone; NaN when either is missing.
[[nodiscard]] double hit_zone_multiplier(Ballistics const& data, WeaponB const& weapon,
                                         std::string_view zone);

// Weapons the rankings and the options list consider, in data-set order.
[[nodiscard]] bool equipment_weapon_supported(Ballistics const& data, WeaponB const& weapon);
[[nodiscard]] std::vector<WeaponB const*> equipment_supported_weapons(Ballistics const& data);

// Works with any scenario values; the scenario checks are the caller's.
[[nodiscard]] TtkEstimate ttk_model(Ballistics const& data, WeaponB const& weapon,
                                    CombatScenario const& scenario);
[[nodiscard]] TtkRow ttk_row_for_weapon(Ballistics const& data, WeaponB const& weapon,
                                        CombatScenario const& scenario);

// Writes `key` and the rows as an array of objects with the nine keys in
// declaration order, into the object under construction.
void serialize_ttk_rows(json::Writer& writer, std::string_view key, std::span<TtkRow const> rows);
// One row as an object.
void write_ttk_row(json::Writer& writer, TtkRow const& row);

// The item's weapon (by id, else by slug) modelled under the reference
// scenario: its time to kill when finite and not negative, else nothing.
[[nodiscard]] std::optional<double> reference_ttk_for_item(Ballistics const& data, Item const& item);

// ---- the combat table ----

struct CombatRequest {
    std::vector<std::string> weaponIds;
    CombatScenario scenario = default_request_scenario();
};

// `weaponIds` required, `scenario` optional; or an array of one or two of them.
[[nodiscard]] json::Result<void> json_decode(json::Decoder& d, CombatRequest& request);

// Nothing, or "Selections must be non-empty and unique".
[[nodiscard]] std::optional<std::string> selection_ids_validate(std::span<std::string const> ids);

// The first weapon whose id or slug is `reference`, in data-set order.
[[nodiscard]] WeaponB const* find_ballistics_weapon(Ballistics const& data, std::string_view reference);

// One row per requested weapon, in request order, or the first refusal's
// message. Every weapon of the data set is modelled, supported or not.
[[nodiscard]] std::expected<std::vector<TtkRow>, std::string>
equipment_combat_ttk(Ballistics const& data, CombatRequest const& request);

} // namespace roost
