#include "desktop-core/equipment/combat_scenario.hpp"

#include <algorithm>
#include <cmath>

namespace roost {

namespace {

constexpr json::Field scenario_fields[] = {
    {"round", json::Presence::Required},  {"zone", json::Presence::Required},
    {"helmet", json::Presence::Required}, {"body", json::Presence::Required},
    {"rangeM", json::Presence::Required},
};
constexpr json::RecordShape scenario_shape{"CombatScenario", scenario_fields};

constexpr double max_range_m = 10'000;
constexpr std::uint8_t max_armour_level = 4;

} // namespace

json::Result<CombatScenario> equipment_json_decode_combat_scenario(json::Decoder& d) {
    CombatScenario scenario;
    TRY(json::read_record(d, scenario_shape, [&](json::Decoder& d, std::size_t field) -> json::Result<void> {
        switch (field) {
        case 0:
            scenario.round = TRY(json::read_string(d));
            break;
        case 1:
            scenario.zone = TRY(json::read_string(d));
            break;
        case 2:
            scenario.helmet = TRY(json::read_u8(d));
            break;
        case 3:
            scenario.body = TRY(json::read_u8(d));
            break;
        case 4:
            scenario.rangeM = TRY(json::read_f64(d));
            break;
        }
        return {};
    }));
    return scenario;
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
