#pragma once

// Sniper zeroing: a drop and holdover table for one weapon zeroed at one of
// the zeroing distances its item data declares. Intermediate zero steps are
// unverified, so no other zero gets a table. The table is an ideal flat-fire
// estimate from the muzzle velocity alone: no drag, wind or spin drift.

#include "app-native/data.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/catalog/catalog.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace roost {

struct SniperRequest {
    std::string weaponId;
    double zeroM = 0;
};

// Both keys required; `zeroM` is any JSON number (null refused).
[[nodiscard]] json::Result<void> json_decode(json::Decoder& d, SniperRequest& request);

struct SniperRow {
    double rangeM = 0;
    double dropM = 0;
    double holdoverM = 0;
    double holdoverMils = 0;
    double holdoverMoa = 0;
};

struct SniperZeroing {
    std::string itemId;
    std::string slug;
    std::string name;
    std::optional<double> muzzleVelocity;
    std::optional<double> effectiveRange;
    std::optional<double> accuracyMoa;
    std::vector<double> sourceZeroEndpoints;
    std::optional<double> selectedZeroM;
    std::vector<SniperRow> rows;
    std::string qualification;
};

inline constexpr std::string_view sniper_qualification =
    "Ideal flat-fire estimate. Source endpoints only; intermediate zero increments, air drag, wind and spin "
    "drift are unverified.";

// 50, then 100 and on in steps of 50 (top at most 500) or 100, up to the top
// capped at 10,000; empty for a top below 50 or not finite.
[[nodiscard]] std::vector<double> range_ladder_metres(double top);

// The item's zeroing list and its MinZeroingRange and MaxZeroingRange
// attributes, kept within (0, 10,000], ascending, near-equal values once.
[[nodiscard]] std::vector<double> sniper_zero_endpoints(Item const& item);

[[nodiscard]] std::expected<SniperZeroing, std::string>
equipment_sniper_zeroing(Catalog const& catalog, Ballistics const& data, SniperRequest const& request);

void serialize_sniper_rows(json::Writer& writer, std::vector<SniperRow> const& rows);
void write_sniper_zeroing(json::Writer& writer, SniperZeroing const& zeroing);

} // namespace roost
