#pragma once

// The saved map choices of one account, `maps.json` in its store folder.
// Nothing is held in memory: every maps command loads the file afresh,
// repaired against the built-in overlays and the artillery table, and a change
// writes the whole record back through the store's atomic replacement.

#include "base/command_error.hpp"
#include "base/fs.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

inline constexpr std::uint64_t maps_preferences_limit = 32'768;

struct MapPreferences {
    std::uint32_t version = 1;
    std::string selectedMap = "bakurani";
    std::map<std::string, std::vector<std::string>> enabled;
    std::string weapon = "mortar";
    std::string trajectory = "single";
    friend bool operator==(MapPreferences const&, MapPreferences const&) = default;
};

struct LoadedMapPreferences {
    MapPreferences preferences;
    std::optional<std::string> message;
};

// The record as written to disk: two-space indentation, or compact.
[[nodiscard]] std::string maps_preferences_to_json(MapPreferences const& preferences, bool pretty = true);
// The read form alone (no normalisation); the reader's message on failure.
[[nodiscard]] std::expected<MapPreferences, std::string> maps_preferences_decode(std::string_view text);

[[nodiscard]] std::expected<LoadedMapPreferences, CommandError>
maps_load_preferences(Path const& root, std::optional<std::string_view> owner);

// The stored list of the map, else "bases.spawns" and "control.towers" for the
// three map ids, else nothing.
[[nodiscard]] std::set<std::string>
maps_enabled_layers_for(std::map<std::string, std::vector<std::string>> const& enabled,
                        std::string_view map_id);

[[nodiscard]] std::expected<void, CommandError> maps_save_preferences(Path const& root,
                                                                      std::optional<std::string_view> owner,
                                                                      MapPreferences const& preferences);

} // namespace roost
