/*
 * Reads combat scenarios from JSON, supplies the two fixed ones and checks a scenario against the
 * ballistics data. The readers settle only the form, so an unknown round or an armour level of 9
 * decodes without error and is refused only by `combat_scenario_validate`. Code that takes a
 * scenario from a request has to run that check before it models anything.
 */
#include "desktop-core/equipment/combat_scenario.hpp"

#include "base/json_record.hpp"

#include <algorithm>
#include <cmath>

namespace roost {

namespace {

using S = CombatScenario;
constexpr auto scenario_record =
    json::record<S>({"CombatScenario"}, json::required("round", &S::round), json::required("zone", &S::zone),
                    json::required("helmet", &S::helmet), json::required("body", &S::body),
                    json::required("rangeM", &S::rangeM));

constexpr double max_range_m = 10'000;
// The refusal text below spells this limit out, and `equipment_options` offers 0 to 4 from its own
// literal, so the three change together.
constexpr std::uint8_t max_armour_level = 4;

} // namespace

json::Result<CombatScenario> equipment_json_decode_combat_scenario(json::Decoder& d) {
    return json::read_record(d, scenario_record);
}

json::Result<CombatScenario> equipment_json_decode_request_scenario(json::Decoder& d) {
    auto scenario = TRY(json::read<std::optional<CombatScenario>>(d));
    return scenario ? std::move(*scenario) : default_request_scenario();
}

json::Result<void> json_decode(json::Decoder& d, CombatScenario& scenario) {
    scenario = TRY(equipment_json_decode_combat_scenario(d));
    return {};
}

CombatScenario default_request_scenario() {
    return CombatScenario{"FMJ", "torso_upper", 0, 0, 50};
}

CombatScenario reference_ttk_scenario() {
    return CombatScenario{"FMJ", "torso_upper", 0, 0, 30};
}

// The first failing check decides the message: 20,000 m with an unknown round reports the range.
// NaN needs `isfinite`, since it compares false with both limits and would slip past them.
std::optional<std::string> combat_scenario_validate(Ballistics const& data, CombatScenario const& scenario) {
    // 1. -0 passes: it is not below 0.
    if (!std::isfinite(scenario.rangeM) || scenario.rangeM < 0 || scenario.rangeM > max_range_m)
        return "Range must be between 0 and 10,000 metres";
    // 2.
    if (scenario.helmet > max_armour_level || scenario.body > max_armour_level)
        return "Armour level must be between 0 and 4";
    // 3.
    if (std::ranges::none_of(data.rounds, [&](RoundDef const& r) { return r.key == scenario.round; }))
        return "Unsupported round";
    // 4.
    if (std::ranges::none_of(data.hit_locations,
                             [&](HitLocation const& h) { return h.key == scenario.zone; }))
        return "Unsupported hit location";
    return std::nullopt;
}

} // namespace roost
