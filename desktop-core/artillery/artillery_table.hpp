#pragma once

// The artillery table: the community reference of firing data stored in the
// program (frontend/data/artillery.json). For each artillery weapon it gives
// display names by locale, range and elevation bounds and, per trajectory,
// measured samples pairing a range in metres with an elevation in MIL.
//
// The table is parsed and checked on every use and handed to the caller as a
// plain value; nothing is cached, so every reader may run on any thread.
// Samples need not be sorted nor lie within the bounds: the solver's lookup
// filters and brackets them.

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct ArtillerySample {
    double rangeM = 0;
    double mil = 0;
    friend bool operator==(ArtillerySample const&, ArtillerySample const&) = default;
};

struct WeaponTable {
    std::string id;
    // Locale key to display name; std::map keeps ascending byte order.
    std::map<std::string, std::string> names;
    double minRangeKm = 0;
    double maxRangeKm = 0;
    double minElevationMil = 0;
    double maxElevationMil = 0;
    // Trajectory id to samples, ascending by id ("high" before "low").
    std::map<std::string, std::vector<ArtillerySample>> ballistics;
    friend bool operator==(WeaponTable const&, WeaponTable const&) = default;
};

struct ArtilleryTable {
    std::string default_weapon;
    std::vector<WeaponTable> weapons;
    friend bool operator==(ArtilleryTable const&, ArtilleryTable const&) = default;
};

inline constexpr std::size_t artillery_max_weapons = 16;
inline constexpr std::size_t artillery_max_trajectories = 8;
inline constexpr std::size_t artillery_min_samples = 2;
inline constexpr std::size_t artillery_max_samples = 512;

// The stored document.
[[nodiscard]] std::string_view artillery_stored_document();

// One JSON document into a table; the JSON reader's message on failure.
[[nodiscard]] std::expected<ArtilleryTable, std::string> artillery_table_parse(std::string_view text);

// The table unchanged, or the first failed check's text.
[[nodiscard]] std::expected<ArtilleryTable, std::string> artillery_table_validate(ArtilleryTable table);

// Parses and checks the stored document (or `text`, for tests).
[[nodiscard]] std::expected<ArtilleryTable, std::string>
artillery_table_load(std::string_view text = artillery_stored_document());

} // namespace roost
