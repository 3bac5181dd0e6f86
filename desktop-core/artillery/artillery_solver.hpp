#pragma once

// The artillery solver: from a gun and a target picked on the tactical map
// (map-normalised picture coordinates, x right, y down, 0 to 1), the distance
// and bearing between them and the elevation in MIL that the community table
// gives for that distance. On request, with a height difference and a
// measured muzzle velocity, an independent ideal-vacuum estimate (launch
// angle and flight time) is added; it never replaces the table's MIL.
//
// Only two maps have a known scale; any other map answers "uncalibrated".
// The solver keeps no state and takes no lock.

#include "base/command_error.hpp"
#include "base/json_decode.hpp"
#include "desktop-core/artillery/artillery_table.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace roost {

struct ArtilleryPoint {
    double x = 0;
    double y = 0;
};

struct ArtilleryRequest {
    std::string map;
    std::string weapon;
    std::string trajectory;
    ArtilleryPoint gun;
    ArtilleryPoint target;
    std::optional<double> terrainDeltaMetres;
    bool applyTerrainEstimate = false;
    std::optional<double> muzzleVelocityMps;
    std::optional<std::string> terrainSource;
};

// An array of exactly two numbers, x then y.
[[nodiscard]] json::Result<ArtilleryPoint> artillery_content_read_point(json::Decoder& d);
// The first five keys required (the first missing one is reported), the rest
// optional; null counts as absent except for `applyTerrainEstimate`.
[[nodiscard]] json::Result<void> json_decode(json::Decoder& d, ArtilleryRequest& request);

struct ArtillerySolution {
    std::string state;
    std::optional<double> distanceMetres;
    double bearingDegrees = 0;
    std::optional<std::string> elevationLabel;
    std::string qualification;
    std::optional<double> terrainDeltaMetres;
    std::optional<double> modelAngleDegrees;
    std::optional<double> flightTimeSeconds;
};

inline constexpr std::string_view artillery_base_qualification =
    "Community reference estimate; planar coordinates; flat table MIL only. Live-game scale is not "
    "independently verified.";

// The lowest and the highest elevation the trajectory's samples give for the
// distance, or nothing when the table does not cover it.
[[nodiscard]] std::optional<std::pair<double, double>>
artillery_table_mil(WeaponTable const& weapon, std::string_view trajectory, double distance_m);

// "{lowest} MIL", or "{lowest}–{highest} MIL", one decimal each.
[[nodiscard]] std::string artillery_format_mil(double lowest, double highest);

// Launch angle in degrees and flight time in seconds, or nothing when there
// is no real trajectory.
[[nodiscard]] std::optional<std::pair<double, double>> artillery_vacuum_arc(double x, double y, double v,
                                                                            bool high);

[[nodiscard]] CommandError artillery_source_error();

// Solves against the stored table (or the `table_text`, for tests).
[[nodiscard]] std::expected<ArtillerySolution, CommandError>
artillery_solve(ArtilleryRequest const& request, std::string_view table_text = artillery_stored_document());

[[nodiscard]] std::string artillery_solution_to_json(ArtillerySolution const& solution);

} // namespace roost
