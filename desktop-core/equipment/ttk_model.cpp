/*
 * Computes how long a weapon takes to kill a target in a given scenario and turns the answer into
 * rows for JSON. The model looks up armour, calibre, round, hit zone and falloff, multiplies them
 * into the damage of one hit, and derives shots and time from that. Internally a missing answer is
 * NaN or infinity plus a sentence; the row conversion turns those numbers into absent values,
 * which the writer prints as null. The combat table checks the whole request before it models a
 * weapon, while the reference lookup runs the same model under a fixed scenario. Weapons are
 * passed as pointers into the data set, which must outlive them.
 */
#include "desktop-core/equipment/ttk_model.hpp"

#include "base/json_record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace roost {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The NaN and infinities are chosen to fail finite_non_negative, so a blocked estimate ends up as
// absent numbers in a row and can't be mistaken for a damage or time of 0.
TtkEstimate blocked(std::string_view sentence) {
    TtkEstimate estimate;
    estimate.issue = std::string(sentence);
    estimate.damage = nan;
    estimate.shots = infinity;
    estimate.ttkSeconds = infinity;
    estimate.inEffectiveRange = false;
    return estimate;
}

// Accepts a null piece and answers false, so the model can ask about armour that isn't worn.
bool covers(ArmourPiece const* piece, std::string_view zone) {
    return piece && std::ranges::find(piece->covers, zone) != piece->covers.end();
}

// The view points into the weapon's own strings and is valid as long as they are unchanged.
std::string_view class_key(WeaponB const& weapon) {
    return weapon.weapon_class.empty() ? std::string_view(weapon.subcategory)
                                       : std::string_view(weapon.weapon_class);
}

// Refuses NaN and both infinities; zero passes, so a multiplier of 0 is valid data.
bool finite_non_negative(double value) {
    return std::isfinite(value) && value >= 0;
}

constexpr auto combat_record = json::record<CombatRequest>(
    {.type_name = "CombatRequest", .short_array = json::ShortArray::TrailingDefaults},
    json::required("weaponIds", &CombatRequest::weaponIds),
    json::defaulted("scenario", &CombatRequest::scenario, equipment_json_decode_request_scenario));

} // namespace

// Level 2 in slot "armor" looks for "Level 2 Armor". The range check comes first because the digit
// is built from a single character, and because level 0 means no armour. Both slot and name must
// match exactly.
ArmourPiece const* armour_piece_for_level(Ballistics const& data, std::string_view slot, std::uint8_t level) {
    if (level < 1 || level > 4)
        return nullptr;
    std::string wanted = "Level ";
    wanted += char('0' + level);
    wanted += slot == "helmet" ? " Helmet" : " Armor";
    for (auto const& piece : data.armour) {
        if (piece.slot == slot && piece.name == wanted)
            return &piece;
    }
    return nullptr;
}

// The whole curve is checked before it is read, so a bad point gives NaN even when the range lies
// far from it. Between points (10 m, 1.0) and (50 m, 0.6), a range of 30 m gives 20 * -0.4 / 40 +
// 1.0 = 0.8.
double falloff_multiplier(WeaponB const& weapon, double range_m) {
    auto const& points = weapon.falloff;
    if (!std::isfinite(range_m) || range_m < 0 || points.empty())
        return nan;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!finite_non_negative(points[i].distance) || !finite_non_negative(points[i].multiplier))
            return nan;
        // Distances must strictly ascend; two equal ones would make the interpolation below divide
        // by zero.
        if (i > 0 && !(points[i - 1].distance < points[i].distance))
            return nan;
    }
    if (range_m <= points.front().distance)
        return points.front().multiplier;
    for (std::size_t i = 1; i < points.size(); ++i) {
        // The first point at or beyond the range closes the segment. The range is past the first
        // point by now, so points[i - 1] lies before it.
        if (points[i].distance >= range_m) {
            auto const& a = points[i - 1];
            auto const& b = points[i];
            return (range_m - a.distance) * (b.multiplier - a.multiplier) / (b.distance - a.distance) +
                   a.multiplier;
        }
    }
    return points.back().multiplier;
}

// NaN stands for a missing class or zone and makes the model block, whereas a stored 0 is a real
// answer of no damage.
double hit_zone_multiplier(Ballistics const& data, WeaponB const& weapon, std::string_view zone) {
    auto const table = data.hitboxes.find(std::string(class_key(weapon)));
    if (table == data.hitboxes.end())
        return nan;
    auto const multiplier = table->second.find(std::string(zone));
    return multiplier == table->second.end() ? nan : multiplier->second;
}

// Decides from the weapon and its calibre alone, with no scenario, so a supported weapon can still
// be blocked by the model. The comparisons are written as !(x > 0) so that NaN is refused along
// with zero and negatives.
bool equipment_weapon_supported(Ballistics const& data, WeaponB const& weapon) {
    if (!(weapon.rounds_per_minute > 0))
        return false;
    if (!std::isfinite(weapon.muzzle_velocity) || !(weapon.muzzle_velocity > 0))
        return false;
    // Asking for 0 m checks the whole curve, since falloff_multiplier validates the points before
    // it looks at the range.
    if (!std::isfinite(falloff_multiplier(weapon, 0)))
        return false;
    if (!data.hitboxes.contains(std::string(class_key(weapon))))
        return false;
    auto const calibre = data.calibres.find(weapon.calibre);
    if (calibre == data.calibres.end() || !(calibre->second.base_damage > 0))
        return false;
    for (std::string_view excluded : {"Launcher", "Mounted", "Other"}) {
        // A substring match, case-sensitive: a subcategory such as "Rocket Launcher" is excluded
        // too.
        if (weapon.subcategory.find(excluded) != std::string::npos)
            return false;
    }
    return true;
}

// The pointers lead into data.weapons and are invalid once that vector is changed or destroyed.
std::vector<WeaponB const*> equipment_supported_weapons(Ballistics const& data) {
    std::vector<WeaponB const*> supported;
    for (auto const& weapon : data.weapons) {
        if (equipment_weapon_supported(data, weapon))
            supported.push_back(&weapon);
    }
    return supported;
}

// The first failing check decides the sentence, so reordering the steps changes what the user
// reads. The early checks also protect the arithmetic at the end: health, cadence and velocity are
// known to be finite and above 0 before they are divided.
TtkEstimate ttk_model(Ballistics const& data, WeaponB const& weapon, CombatScenario const& scenario) {
    double const range = scenario.rangeM;
    double const health = data.assumed_health;
    // 1.
    if (!std::isfinite(range) || range < 0 || !std::isfinite(health) || !(health > 0))
        return blocked("Health and range must be known and valid");
    // 2. An absent figure reads as 0 and fails here.
    double const velocity = weapon.muzzle_velocity;
    double const cadence = weapon.rounds_per_minute;
    if (!std::isfinite(velocity) || !(velocity > 0) || !std::isfinite(cadence) || !(cadence > 0))
        return blocked("Muzzle velocity or firing cadence is unavailable");
    // 3. A missing piece blocks even a zone it would not cover.
    ArmourPiece const* helmet = armour_piece_for_level(data, "helmet", scenario.helmet);
    // Level 0 yields a null piece and passes the check below as no armour worn; a chosen level
    // with no matching piece blocks.
    ArmourPiece const* body = armour_piece_for_level(data, "armor", scenario.body);
    if ((scenario.helmet != 0 && !helmet) || (scenario.body != 0 && !body))
        return blocked("Selected armor tier is unavailable");
    // 4. The helmet wins where both cover the zone.
    ArmourPiece const* cover = covers(helmet, scenario.zone) ? helmet
                               : covers(body, scenario.zone) ? body
                                                             : nullptr;
    // 5.
    auto const calibre_entry = data.calibres.find(weapon.calibre);
    if (calibre_entry == data.calibres.end())
        return blocked("Calibre data is unavailable");
    Calibre const& calibre = calibre_entry->second;
    // 6.
    if (!std::isfinite(calibre.base_damage) || !(calibre.base_damage > 0))
        return blocked("Direct projectile damage is unsupported");
    // 7.
    auto const round_entry = calibre.combat.find(scenario.round);
    if (round_entry == calibre.combat.end())
        return blocked("This round has no supported damage model for this calibre");
    RoundCombat const& round = round_entry->second;
    // 8.
    double const zone_multiplier = hit_zone_multiplier(data, weapon, scenario.zone);
    double const falloff = falloff_multiplier(weapon, range);
    double const pellets = calibre.pellets.value_or(1.0);
    double const weapon_multiplier = weapon.damage_mult.value_or(1.0);
    // The pellet count scales damage as a whole number of projectiles, so 0.5 and 2.5 are both
    // refused; an absent count was read as 1 above.
    if (!std::isfinite(falloff) || !finite_non_negative(zone_multiplier) || !std::isfinite(pellets) ||
        pellets < 1 || std::trunc(pellets) != pellets || !finite_non_negative(weapon_multiplier))
        return blocked("Hit-zone, falloff or projectile data is incomplete");
    // 9.
    double round_factor = round.bare;
    if (cover) {
        auto const tier = round.vs_tier.find(cover->tier);
        if (tier == round.vs_tier.end())
            return blocked("Round interaction with this armor tier is unknown");
        if (!std::isfinite(cover->reduction) || cover->reduction < 0 || cover->reduction > 100)
            return blocked("Armor reduction is invalid");
        // Armour replaces the bare factor instead of multiplying it. A reduction of 40 with a tier
        // factor of 0.5 gives (1 - 0.4) * 0.5 = 0.3.
        round_factor = (1 - cover->reduction / 100) * tier->second;
    }
    // 10.
    if (!finite_non_negative(round_factor))
        return blocked("Round damage multiplier is invalid");
    // 11. Each product is rounded to a double in this order.
    double damage = calibre.base_damage * pellets;
    damage = damage * zone_multiplier;
    damage = damage * round_factor;
    damage = damage * falloff;
    damage = damage * weapon_multiplier;
    // Finite factors can still overflow when multiplied.
    if (!std::isfinite(damage))
        return blocked("Damage is outside the supported range");
    // 12. The first hit lands after the flight, each further one a firing interval later.
    TtkEstimate estimate;
    estimate.damage = damage;
    if (damage > 0) {
        // With health 100 and damage 30, ceil(3.33) is 4 shots. At 600 rounds a minute, 100 m and
        // 800 m/s the time is 3 * 60 / 600 + 100 / 800 = 0.425 s. A tiny damage can push the
        // quotient to infinity, which the next statement handles.
        estimate.shots = std::max(1.0, std::ceil(health / damage));
        estimate.ttkSeconds = std::isfinite(estimate.shots)
                                  ? ((estimate.shots - 1) * 60) / cadence + range / velocity
                                  : infinity;
    } else {
        estimate.shots = infinity;
        estimate.ttkSeconds = infinity;
    }
    // 13.
    estimate.inEffectiveRange =
        weapon.effective_range && *weapon.effective_range > 0 ? range <= *weapon.effective_range : true;
    // 14.
    if (cover)
        estimate.armour_piece = cover->name;
    return estimate;
}

// Turns the model's sentinels into absent fields. A hit of zero damage keeps damage 0 but has no
// shots and no time, and carries no issue because the model did answer.
TtkRow ttk_row_for_weapon(Ballistics const& data, WeaponB const& weapon, CombatScenario const& scenario) {
    TtkEstimate const estimate = ttk_model(data, weapon, scenario);
    TtkRow row;
    row.itemId = weapon.id;
    row.slug = weapon.slug;
    row.name = weapon.name;
    if (finite_non_negative(estimate.damage))
        row.damage = estimate.damage;
    // The upper bound must be tested before the cast: converting a double that doesn't fit the
    // integer type is undefined behaviour.
    if (finite_non_negative(estimate.shots) && estimate.shots <= double(UINT32_MAX))
        row.shotsToKill = static_cast<std::uint32_t>(estimate.shots);
    if (finite_non_negative(estimate.ttkSeconds))
        row.ttkSeconds = estimate.ttkSeconds;
    // A blocked estimate holds false as a filler, so the flag is left absent there. For an
    // answered one, a weapon without an effective range above 0 counts as in range.
    if (!estimate.issue)
        row.inEffectiveRange = estimate.inEffectiveRange;
    row.blockedBy = estimate.armour_piece;
    row.issue = estimate.issue;
    return row;
}

// Absent values are written as null and not skipped, so a row has the same keys whatever the model
// found.
void write_ttk_row(json::Writer& w, TtkRow const& row) {
    auto number = [&](std::string_view key, std::optional<double> value) {
        if (value)
            w.member_f64(key, *value);
        else
            w.member_null(key);
    };
    w.begin_object();
    w.member("itemId", row.itemId);
    w.member("slug", row.slug);
    w.member("name", row.name);
    number("damage", row.damage);
    if (row.shotsToKill)
        w.member_u64("shotsToKill", *row.shotsToKill);
    else
        w.member_null("shotsToKill");
    number("ttkSeconds", row.ttkSeconds);
    if (row.inEffectiveRange)
        w.member_bool("inEffectiveRange", *row.inEffectiveRange);
    else
        w.member_null("inEffectiveRange");
    w.member_or_null("blockedBy", row.blockedBy);
    w.member_or_null("issue", row.issue);
    w.end_object();
}

void serialize_ttk_rows(json::Writer& w, std::string_view key, std::span<TtkRow const> rows) {
    w.key(key);
    w.begin_array();
    for (auto const& row : rows)
        write_ttk_row(w, row);
    w.end_array();
}

// Two passes make an id match anywhere in the list win over a slug match that comes earlier;
// find_ballistics_weapon, by contrast, takes the first weapon that matches either way.
std::optional<double> reference_ttk_for_item(Ballistics const& data, Item const& item) {
    WeaponB const* weapon = nullptr;
    for (auto const& candidate : data.weapons) {
        if (candidate.id == item.id) {
            weapon = &candidate;
            break;
        }
    }
    if (!weapon) {
        for (auto const& candidate : data.weapons) {
            if (candidate.slug == item.slug) {
                weapon = &candidate;
                break;
            }
        }
    }
    if (!weapon)
        return std::nullopt;
    TtkEstimate const estimate = ttk_model(data, *weapon, reference_ttk_scenario());
    if (!finite_non_negative(estimate.ttkSeconds))
        return std::nullopt;
    return estimate.ttkSeconds;
}

// ---- the combat table ----

json::Result<void> json_decode(json::Decoder& d, CombatRequest& request) {
    return json::read_record(d, combat_record, request);
}

// Compares each id with those before it. That is quadratic, but the combat table caps the list at
// five first, so it makes at most ten comparisons.
std::optional<std::string> selection_ids_validate(std::span<std::string const> ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i].empty())
            return "Selections must be non-empty and unique";
        for (std::size_t j = 0; j < i; ++j) {
            if (ids[j] == ids[i])
                return "Selections must be non-empty and unique";
        }
    }
    return std::nullopt;
}

WeaponB const* find_ballistics_weapon(Ballistics const& data, std::string_view reference) {
    for (auto const& weapon : data.weapons) {
        if (weapon.id == reference || weapon.slug == reference)
            return &weapon;
    }
    return nullptr;
}

// Refusals come in a fixed order: the count, the scenario, the ids' form, then unknown ids. A
// weapon that the model blocks is no refusal; its row carries the sentence in `issue`.
std::expected<std::vector<TtkRow>, std::string> equipment_combat_ttk(Ballistics const& data,
                                                                     CombatRequest const& request) {
    // 1.
    if (request.weaponIds.empty() || request.weaponIds.size() > 5)
        return std::unexpected(std::string("Choose between one and five weapons"));
    // 2.
    if (auto refused = combat_scenario_validate(data, request.scenario))
        return std::unexpected(std::move(*refused));
    // 3.
    if (auto refused = selection_ids_validate(request.weaponIds))
        return std::unexpected(std::move(*refused));
    // 4. Lookups stop at the first unknown id.
    std::vector<WeaponB const*> weapons;
    // All ids are resolved before any modelling, so an unknown one returns its message without
    // partial rows.
    for (auto const& id : request.weaponIds) {
        WeaponB const* weapon = find_ballistics_weapon(data, id);
        if (!weapon)
            return std::unexpected("Unknown weapon: " + id);
        weapons.push_back(weapon);
    }
    // 5-6.
    std::vector<TtkRow> rows;
    rows.reserve(weapons.size());
    for (WeaponB const* weapon : weapons)
        rows.push_back(ttk_row_for_weapon(data, *weapon, request.scenario));
    return rows;
}

} // namespace roost
