// Random room shapes of every kind for the room benchmarks: lines of two to
// seven points, markers, texts and artillery lines at random places, stamped
// within ten thousand seconds of a fixed start.

#pragma once

#include "desktop-core/rooms/room_model.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace roost::bench {

inline constexpr std::int64_t kShapeEpochMs = 1'760'000'000'000;

inline Shape random_shape(std::mt19937_64& rng, std::string id) {
    auto coord = [&] { return static_cast<double>(rng() % 1'000'000) / 1'000'000.0; };
    std::int64_t const ts = kShapeEpochMs + static_cast<std::int64_t>(rng() % 10'000'000);
    switch (rng() % 4) {
    case 0: {
        std::vector<MapPoint> pts(2 + rng() % 6);
        for (auto& p : pts)
            p = {coord(), coord()};
        return LineShape{std::move(id), std::move(pts), "#efb74c", 3, "Callsign", {}, ts};
    }
    case 1:
        return MarkerShape{
            std::move(id), {coord(), coord()}, MarkerKind::Rally, "RP north", "Callsign", "squad-1", ts};
    case 2:
        return TextShape{
            std::move(id), {coord(), coord()}, "hold here until \"go\"", "#f5e8c9", "Callsign", {}, ts};
    default:
        return ArtyShape{std::move(id), {coord(), coord()}, {coord(), coord()}, "Callsign", {}, ts};
    }
}

} // namespace roost::bench
