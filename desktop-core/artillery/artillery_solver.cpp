/*
 * Turns a gun and a target on the map picture into a bearing, a distance and a table elevation,
 * with an optional drag-free estimate beside them. A request is decoded from JSON, passed to
 * artillery_solve and its result written back as JSON. The solve checks the caller's numbers
 * first, then looks for a map scale, then loads the table, so that order decides which error or
 * state is reported. The table lookup and the vacuum model both start from the same distance, but
 * neither feeds the other.
 */
#include "desktop-core/artillery/artillery_solver.hpp"

#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/maps/map_names.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <vector>

namespace roost {

namespace {

using json::Decoder;
using json::Result;

// Length in metres of the whole picture's side, so a normalised step of 0.25 on this map is 4096
// m.
constexpr double zesty_side_m = 16'384;
constexpr double bakurani_side_m = 16'320;
// In normalised map units, not metres: on a side of 16,384 m it is about 1.6 cm.
constexpr double same_point_tolerance = 1e-6;
// Used both for ranges in metres and for elevations in MIL.
constexpr double table_tolerance = 1e-6;
constexpr double degrees_per_radian = 57.29577951308232;
// The qualification text in artillery_solve spells this value out, so the two must change
// together.
constexpr double gravity = 9.81;
// This limit and the muzzle velocity limits below are repeated in the error messages of
// artillery_solve.
constexpr double max_terrain_delta_m = 10'000;
constexpr double min_muzzle_velocity = 1;
constexpr double max_muzzle_velocity = 5'000;
constexpr std::size_t max_source_name_bytes = 120;
constexpr std::string_view default_source_name = "Terrain3D";

CommandError plain(std::string_view code, std::string_view message) {
    return command_error_new(code, message);
}

// Both ends count as inside. The finite test also turns away NaN and infinity.
bool in_unit_range(double value) {
    return std::isfinite(value) && value >= 0 && value <= 1;
}

// The match is exact and case-sensitive. An empty result is not an error; it leads to the
// "uncalibrated" state.
std::optional<double> map_side_m(std::string_view map) {
    if (map == "zesty")
        return zesty_side_m;
    if (map == "bakurani")
        return bakurani_side_m;
    return std::nullopt;
}

// The text is put into a sentence the page shows, so only printable ASCII passes.
std::string_view source_name(std::optional<std::string> const& given) {
    // One bad byte or a 121st byte replaces the whole name; nothing is trimmed or escaped. The
    // returned view may point into `given`, which must outlive it.
    if (!given || given->empty() || given->size() > max_source_name_bytes)
        return default_source_name;
    for (char c : *given) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E)
            return default_source_name;
    }
    return *given;
}

// Compass bearing, clockwise from the top of the picture. Since y grows downwards, -dy is the
// upward part: dx = 0.1, dy = 0 gives 90, and dx = 0, dy = 0.1 gives 180.
double bearing_degrees(double dx, double dy) {
    double bearing = std::fmod(std::atan2(dx, -dy) * degrees_per_radian, 360.0);
    // fmod keeps the sign of its input, so a target straight to the left arrives as -90 and
    // becomes 270.
    if (bearing < 0)
        bearing += 360.0;
    // A tiny negative angle rounds up to 360 when shifted; the compass calls that 0.
    if (bearing >= 360.0)
        bearing = 0;
    return bearing + 0.0; // no negative zero
}

} // namespace

Result<ArtilleryPoint> artillery_content_read_point(Decoder& d) {
    ArtilleryPoint point;
    int index = 0;
    // The callback runs once per element and `index` tells them apart: [0.25, 0.5] gives x = 0.25
    // and y = 0.5.
    TRY(json::read_fixed(d, 2, "an array of length 2", [&](Decoder& d) -> Result<void> {
        double const value = TRY(json::read_f64(d));
        (index++ == 0 ? point.x : point.y) = value;
        return {};
    }));
    return point;
}

using Request = ArtilleryRequest;
// Only the shape of the request is settled here. Ranges of the numbers and unknown names are left
// to artillery_solve.
constexpr auto request_record = json::record<Request>(
    {"ArtilleryRequest"}, json::required("map", &Request::map), json::required("weapon", &Request::weapon),
    json::required("trajectory", &Request::trajectory),
    json::required("gun", &Request::gun, artillery_content_read_point),
    json::required("target", &Request::target, artillery_content_read_point),
    json::optional("terrainDeltaMetres", &Request::terrainDeltaMetres),
    json::defaulted("applyTerrainEstimate", &Request::applyTerrainEstimate),
    json::optional("muzzleVelocityMps", &Request::muzzleVelocityMps),
    json::optional("terrainSource", &Request::terrainSource));

Result<void> json_decode(Decoder& d, ArtilleryRequest& request) {
    return json::read_record(d, request_record, request);
}

std::optional<std::pair<double, double>> artillery_table_mil(WeaponTable const& weapon,
                                                             std::string_view trajectory, double distance_m) {
    // 1.
    double const low = weapon.minRangeKm * 1000;
    // The bounds are stored in kilometres but samples and distances are in metres.
    double const high = weapon.maxRangeKm * 1000;
    // Both bounds are inclusive. NaN needs its own test because it would pass both comparisons.
    if (!std::isfinite(distance_m) || distance_m < low || distance_m > high)
        return std::nullopt;
    // 2. An unknown trajectory is no error: the table just has no answer.
    auto const found = weapon.ballistics.find(std::string(trajectory));
    if (found == weapon.ballistics.end())
        return std::nullopt;
    // 3.
    auto const in_elevation = [&](double mil) {
        return mil >= weapon.minElevationMil && mil <= weapon.maxElevationMil;
    };
    // Samples outside the weapon's bounds are dropped before pairing, so the neighbours below are
    // neighbours in this list, still in the table's order.
    std::vector<ArtillerySample> kept;
    for (auto const& sample : found->second) {
        if (sample.rangeM >= low && sample.rangeM <= high && in_elevation(sample.mil))
            kept.push_back(sample);
    }
    // 4.
    std::vector<double> candidates;
    // A sample at the distance itself is taken as it stands, and interpolation is then skipped
    // altogether.
    for (auto const& sample : kept) {
        if (std::fabs(sample.rangeM - distance_m) < table_tolerance)
            candidates.push_back(sample.mil);
    }
    // 5. A trajectory that turns back on itself can bracket the distance more than once.
    if (candidates.empty()) {
        for (std::size_t i = 1; i < kept.size(); ++i) {
            auto const& a = kept[i - 1];
            auto const& b = kept[i];
            // Samples may run up or down in range, hence min and max. The second test keeps the
            // divisor of the interpolation away from zero.
            if (!(std::min(a.rangeM, b.rangeM) < distance_m && distance_m < std::max(a.rangeM, b.rangeM)) ||
                !(std::fabs(a.rangeM - b.rangeM) >= table_tolerance))
                continue;
            // Linear interpolation: between (1000 m, 200 MIL) and (2000 m, 300 MIL), a distance of
            // 1250 m gives 200 + 100 * 250 / 1000 = 225 MIL.
            double const e = a.mil + (b.mil - a.mil) * (distance_m - a.rangeM) / (b.rangeM - a.rangeM);
            if (in_elevation(e))
                candidates.push_back(e);
        }
    }
    // 6.
    std::ranges::sort(candidates);
    // After the sort, equal values are adjacent, so comparing with the last one kept is enough to
    // drop repeats.
    std::vector<double> distinct;
    for (double value : candidates) {
        if (distinct.empty() || !(std::fabs(value - distinct.back()) <= table_tolerance))
            distinct.push_back(value);
    }
    if (distinct.empty())
        return std::nullopt;
    // With a single answer both halves are the same value, which artillery_format_mil prints as
    // one number. Answers between the lowest and the highest are not reported.
    return std::pair{distinct.front(), distinct.back()};
}

std::string artillery_format_mil(double lowest, double highest) {
    if (std::fabs(highest - lowest) < table_tolerance)
        return fmt::format("{:.1f} MIL", lowest);
    return fmt::format("{:.1f}\u2013{:.1f} MIL", lowest, highest);
}

// Solves the drag-free trajectory through a point x metres away and y metres above the gun for the
// tangent of the launch angle. For x = 1000, y = 0, v = 100 the low root is about 39.4 degrees
// with 12.9 s of flight, the high root about 50.6 degrees with 15.8 s.
std::optional<std::pair<double, double>> artillery_vacuum_arc(double x, double y, double v, bool high) {
    // 1.
    if (!std::isfinite(x) || !(x > 0) || !std::isfinite(v) || !(v > 0) || !std::isfinite(y))
        return std::nullopt;
    // 2.
    double const v2 = v * v;
    double const disc = v2 * v2 - gravity * (gravity * x * x + 2 * y * v2);
    // A negative discriminant means the point is out of reach at this velocity; taking its root
    // would give NaN. The finite test catches overflow.
    if (!std::isfinite(disc) || disc < 0)
        return std::nullopt;
    // 3.
    double const s = high ? 1.0 : -1.0;
    // The plus sign gives the steeper of the two launch angles, the minus sign the flatter one.
    double const tan_theta = (v2 + s * std::sqrt(disc)) / (gravity * x);
    if (!std::isfinite(tan_theta))
        return std::nullopt;
    // 4.
    double const theta = std::atan(tan_theta);
    // The horizontal speed v * cos(theta) is constant without drag, so time is distance divided by
    // it.
    double const t = x / (v * std::cos(theta));
    if (!std::isfinite(theta) || !std::isfinite(t) || !(t > 0))
        return std::nullopt;
    // 5.
    return std::pair{theta * degrees_per_radian, t};
}

CommandError artillery_source_error() {
    return plain("artillery_source_unavailable", "The artillery reference is unavailable.");
}

std::expected<ArtillerySolution, CommandError> artillery_solve(ArtilleryRequest const& request,
                                                               std::string_view table_text) {
    // 1.
    auto const& gun = request.gun;
    auto const& target = request.target;
    double const dx = target.x - gun.x;
    double const dy = target.y - gun.y;
    // Both differences must be tiny for the points to count as the same, so a target straight
    // above or beside the gun is accepted.
    if (!in_unit_range(gun.x) || !in_unit_range(gun.y) || !in_unit_range(target.x) ||
        !in_unit_range(target.y) ||
        (std::fabs(dx) < same_point_tolerance && std::fabs(dy) < same_point_tolerance))
        return std::unexpected(plain("invalid_points", "Place two different points inside the map."));
    // 2.
    ArtillerySolution solution;
    solution.bearingDegrees = bearing_degrees(dx, dy);
    // 3.
    auto const& delta = request.terrainDeltaMetres;
    // Checked whenever a value is given, even if no estimate was asked for or the map has no
    // scale. The same holds for the velocity below.
    if (delta && (!std::isfinite(*delta) || std::fabs(*delta) > max_terrain_delta_m))
        return std::unexpected(plain("invalid_terrain_input",
                                     "Target height difference must be finite and within ±10,000 metres."));
    // 4.
    auto const& velocity = request.muzzleVelocityMps;
    if (velocity &&
        (!std::isfinite(*velocity) || *velocity < min_muzzle_velocity || *velocity > max_muzzle_velocity))
        return std::unexpected(plain("invalid_muzzle_velocity",
                                     "Muzzle velocity must be between 1 and 5,000 metres per second."));
    // 5.
    solution.qualification = std::string(artillery_base_qualification);
    solution.terrainDeltaMetres = delta;
    // 6. Weapon, trajectory and table are not looked at without a scale.
    auto const side = map_side_m(request.map);
    // This answer still carries the bearing, the qualification and the height difference, but no
    // distance.
    if (!side) {
        solution.state = "uncalibrated";
        return solution;
    }
    // 7.
    double const distance = *side * std::hypot(dx, dy);
    // Set before the table is consulted, so an "outOfRange" answer also shows the distance.
    solution.distanceMetres = distance;
    // 8. The load's own message is not shown.
    auto table = artillery_table_load(table_text);
    if (!table)
        return std::unexpected(artillery_source_error());
    // 9.
    WeaponTable const* weapon = maps_find_entry_by_name(table->weapons, request.weapon);
    if (!weapon)
        return std::unexpected(plain("invalid_weapon", "That artillery weapon is unavailable."));
    // 10.
    auto const mil = artillery_table_mil(*weapon, request.trajectory, distance);
    // 11.
    bool const high = request.trajectory == "high";
    std::optional<std::pair<double, double>> arc;
    // The height difference is target minus gun, so a higher target is a positive y.
    if (request.applyTerrainEstimate && delta && velocity)
        arc = artillery_vacuum_arc(distance, *delta, *velocity, high);
    // 12-13.
    if (delta) {
        solution.qualification +=
            fmt::format(" Terrain sample ({}) reports target-minus-gun \u0394Z {:.1f} m; this source is not "
                        "independently validated in-game.",
                        source_name(request.terrainSource), *delta);
        solution.qualification +=
            " The community table MIL remains authoritative and is never terrain-corrected.";
        // Three outcomes of a requested estimate: no velocity was given, the model has an answer,
        // or it has none. Without a request no sentence is added here, and without a height
        // difference this block is skipped entirely.
        if (request.applyTerrainEstimate && !velocity) {
            solution.qualification +=
                " Supply a measured muzzle velocity to evaluate the independent ideal-vacuum model.";
        } else if (arc) {
            solution.qualification += fmt::format(" Independent ideal-vacuum {}-arc model (g=9.81 "
                                                  "m/s\u00b2): {:.1f} degree launch angle and {:.2f} s "
                                                  "flight time; it does not produce a game-valid MIL "
                                                  "solution and excludes drag, wind, platform "
                                                  "attitude and the game's projectile model.",
                                                  high ? "high" : "low", arc->first, arc->second);
        } else if (request.applyTerrainEstimate) {
            solution.qualification +=
                " The independent ideal-vacuum model has no real trajectory for this range, "
                "height difference and supplied velocity.";
        }
    }
    // 14. The estimate is reported even when the table has no answer.
    solution.state = mil ? "estimate" : "outOfRange";
    if (mil)
        solution.elevationLabel = artillery_format_mil(mil->first, mil->second);
    if (arc) {
        solution.modelAngleDegrees = arc->first;
        solution.flightTimeSeconds = arc->second;
    }
    return solution;
}

std::string artillery_solution_to_json(ArtillerySolution const& s) {
    std::string out;
    json::Writer w(out);
    // Absent numbers are written as null, so the object has the same keys in every state.
    auto number = [&](std::string_view key, std::optional<double> value) {
        if (value)
            w.member_f64(key, *value);
        else
            w.member_null(key);
    };
    w.begin_object();
    w.member("state", s.state);
    number("distanceMetres", s.distanceMetres);
    w.member_f64("bearingDegrees", s.bearingDegrees);
    w.member_or_null("elevationLabel", s.elevationLabel);
    w.member("qualification", s.qualification);
    number("terrainDeltaMetres", s.terrainDeltaMetres);
    number("modelAngleDegrees", s.modelAngleDegrees);
    number("flightTimeSeconds", s.flightTimeSeconds);
    w.end_object();
    return out;
}

} // namespace roost
