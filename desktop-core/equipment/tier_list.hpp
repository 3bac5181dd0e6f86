#pragma once

// The tier list: every weapon of the data set with a modelled time to kill
// under one scenario, fastest first, cut by position into at most five tiers
// S, A, B, C and D of about 12, 22, 28, 22 and 16 per cent of the rows.

#include "app-native/data.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/equipment/ttk_model.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace roost {

struct TierRequest {
    CombatScenario scenario = default_request_scenario();
};

// `scenario` optional; or an array of at most one element.
[[nodiscard]] json::Result<void> json_decode(json::Decoder& d, TierRequest& request);

struct TierGroup {
    std::string tier;
    double minimumSeconds = 0;
    double maximumSeconds = 0;
    std::vector<TtkRow> weapons;
};

struct TierList {
    std::string generatedAt;
    std::vector<TierGroup> tiers;
    std::uint64_t excludedCount = 0;
    std::string qualification;
};

inline constexpr std::string_view tier_qualification =
    "Scenario-specific modeled TTK grouping. Bands are a comparison aid, not an in-game ranking.";
inline constexpr std::string_view tier_empty_qualification = "No supported weapons for this scenario.";

// The four cut points for `n` ranked rows: 12, 34, 62 and 84 per cent of n,
// rounded half away from zero and capped at n.
[[nodiscard]] std::array<std::size_t, 4> tier_cut_points(std::size_t n);

// The list, or the scenario check's message.
[[nodiscard]] std::expected<TierList, std::string> equipment_tier_list(Ballistics const& data,
                                                                       CombatScenario const& scenario);

void write_tier_list(json::Writer& writer, TierList const& list);

} // namespace roost
