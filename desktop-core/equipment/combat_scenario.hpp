#pragma once

// The combat scenario every time-to-kill figure is modelled under: which
// round hits which zone of a target wearing which helmet and body armour, at
// what range. Decoding only checks the JSON form; whether the round and the
// zone exist is a question for the data set (`combat_scenario_validate`).

#include "app-native/data.hpp"
#include "base/json_decode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

struct CombatScenario {
    std::string round;
    std::string zone;
    std::uint8_t helmet = 0;
    std::uint8_t body = 0;
    double rangeM = 0;
    friend bool operator==(CombatScenario const&, CombatScenario const&) = default;
};

// An object with all five keys (others skipped), or an array of exactly five
// values in the order round, zone, helmet, body, rangeM.
[[nodiscard]] json::Result<CombatScenario> equipment_json_decode_combat_scenario(json::Decoder& d);
[[nodiscard]] json::Result<void> json_decode(json::Decoder& d, CombatScenario& scenario);

// What a request without a scenario is modelled under: FMJ to the upper
// torso at 50 m, no helmet, no body armour.
[[nodiscard]] CombatScenario default_request_scenario();

// A request's scenario: null is the default one.
[[nodiscard]] json::Result<CombatScenario> equipment_json_decode_request_scenario(json::Decoder& d);

// The fixed scenario weapons are ranked by for the optimizer: FMJ to the
// upper torso at 30 m, no armour.
[[nodiscard]] CombatScenario reference_ttk_scenario();

// Nothing when the scenario fits the data set, else the first failing
// check's message (range, armour levels, round, zone).
[[nodiscard]] std::optional<std::string> combat_scenario_validate(Ballistics const& data,
                                                                  CombatScenario const& scenario);

} // namespace roost
