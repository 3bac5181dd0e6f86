#pragma once

// The one record through which the map page sees the tactical maps, built
// afresh from loaded preferences, the selected map's overlay and the
// artillery table.

#include "base/command_error.hpp"
#include "desktop-core/maps/overlay.hpp"
#include "desktop-core/maps/preferences.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace roost {

struct MapLayerItemView {
    std::string id;
    std::string name;
    std::optional<LayerPoint> at;
    std::optional<std::vector<LayerPoint>> polygon;
    std::optional<std::string> icon;
    friend bool operator==(MapLayerItemView const&, MapLayerItemView const&) = default;
};

struct MapLayerView {
    std::string id;
    std::string label;
    std::string kind;
    bool enabled = false;
    std::vector<MapLayerItemView> items;
    friend bool operator==(MapLayerView const&, MapLayerView const&) = default;
};

struct ArtilleryWeaponView {
    std::string id;
    std::string name;
    std::vector<std::string> trajectories;
    double minRangeMetres = 0;
    double maxRangeMetres = 0;
    friend bool operator==(ArtilleryWeaponView const&, ArtilleryWeaponView const&) = default;
};

struct MapsView {
    std::uint64_t accountGeneration = 0;
    std::string selectedMap;
    std::string source;
    std::string coordinateNote;
    bool imageryAvailable = true;
    bool scaleVerifiedInGame = false;
    std::vector<std::string> enabledLayers;
    std::vector<MapLayerView> layers;
    std::string selectedWeapon;
    std::string selectedTrajectory;
    std::vector<ArtilleryWeaponView> artillery;
    std::optional<std::string> message;
    friend bool operator==(MapsView const&, MapsView const&) = default;
};

[[nodiscard]] std::vector<std::string> copy_map_layers(std::set<std::string> const& layers);

[[nodiscard]] std::expected<MapsView, CommandError> maps_build_view(MapPreferences const& preferences,
                                                                    std::optional<std::string> message);

// Compact JSON, keys in declaration order; a number that is not finite is null.
[[nodiscard]] std::string serialize_maps_view(MapsView const& view);

} // namespace roost
