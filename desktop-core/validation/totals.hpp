#pragma once

// Cost, weight, round counts and unlock cash of a loadout against the catalog.
// Items are tallied per canonical id, so a slug and an id of one item, or two
// stacks of it, make one line bought in whole purchases.

#include "base/json_writer.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace roost {

struct LoadoutTotals {
    std::int64_t knownCost = 0;
    double knownWeight = 0.0;
    std::uint32_t unknownPrice = 0;
    std::uint32_t unknownWeight = 0;
    bool costComplete = true;
    bool weightComplete = true;
    std::int64_t transportCost = 0;
    double transportWeight = 0.0;
    std::uint32_t transportUnknownPrice = 0;
    std::uint32_t transportUnknownWeight = 0;
    bool transportCostComplete = true;
    bool transportWeightComplete = true;
    std::uint32_t loadedRounds = 0;
    std::uint32_t reserveRounds = 0;
    std::uint32_t vehicleLoadedRounds = 0;
    std::uint32_t vehicleReserveRounds = 0;
    std::optional<std::int64_t> unlockCost = 0;
    bool operator==(LoadoutTotals const&) const = default;
};

using TotalsTally = std::map<std::string, std::uint32_t>;

[[nodiscard]] LoadoutTotals loadout_compute_totals(Catalog const&, LoadoutDocument const&);

// The seventeen keys in declaration order; an absent unlock cost is null.
void loadout_totals_write(json::Writer&, LoadoutTotals const&);

void totals_add_quantity(Catalog const&, TotalsTally& tally, std::string_view reference,
                         std::uint32_t quantity);

void totals_add_unlock_cost(Catalog const&, std::set<std::string>& seen, std::string_view reference,
                            std::int64_t& unlock_cost, bool& unlock_known);

} // namespace roost
