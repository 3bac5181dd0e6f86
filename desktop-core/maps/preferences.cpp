/*
 * Loads, repairs and saves an owner's map choices. Loading reads the file or a recovered copy,
 * falls back to defaults, and then brings the record in line with the known maps, the overlay
 * groups and the artillery table. These repairs happen in memory; the file changes only through
 * maps_save_preferences. There is one message for the user, so a later problem in the load
 * replaces the text of an earlier one.
 */
#include "desktop-core/maps/preferences.hpp"

#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/artillery/artillery_table.hpp"
#include "desktop-core/maps/map_names.hpp"
#include "desktop-core/maps/overlay.hpp"
#include "desktop-core/store/store.hpp"

#include <algorithm>
#include <utility>

namespace roost {

namespace {

using json::Decoder;
using json::Result;

constexpr std::string_view file_name = "maps.json";
constexpr std::string_view map_ids[] = {"bakurani", "ozeti", "zesty"};

// The enabled layers of each map; a repeated map keeps the later list.
Result<void> read_enabled(Decoder& d, std::map<std::string, std::vector<std::string>>& enabled) {
    // Starts from an empty map so that entries already in the target do not mix with the ones
    // read.
    enabled.clear();
    return json::read_map(d, [&](Decoder& d, std::string_view key) -> Result<void> {
        enabled.insert_or_assign(std::string(key), TRY(json::read<std::vector<std::string>>(d)));
        return {};
    });
}

using P = MapPreferences;
// Each field is defaulted, so a document that lacks some keys still decodes. Values are not judged
// here: an unknown map or weapon passes and is repaired by maps_load_preferences.
constexpr auto preferences_record = json::record<P>(
    {"MapPreferences"}, json::defaulted("version", &P::version),
    json::defaulted("selectedMap", &P::selectedMap), json::defaulted("enabled", &P::enabled, read_enabled),
    json::defaulted("weapon", &P::weapon), json::defaulted("trajectory", &P::trajectory));

Result<MapPreferences> read_preferences(Decoder& d) {
    return json::read_record(d, preferences_record);
}

// The one reader for plain loading, recovery and the checks while saving, so the same size limit
// and record apply to all of them.
std::expected<MapPreferences, StoreError> read_file(Path const& path) {
    return store_decode_file(path, maps_preferences_limit, read_preferences);
}

bool known_map(std::string_view id) {
    return std::ranges::find(map_ids, id) != std::end(map_ids);
}

std::string first_trajectory(WeaponTable const& weapon) {
    // The map keeps its keys in ascending byte order.
    return weapon.ballistics.empty() ? std::string() : weapon.ballistics.begin()->first;
}

// Each failed step of a save gives this same error, marked as worth retrying.
CommandError write_failed() {
    auto error = command_error_new("map_preferences_write", "Map layer choices could not be saved.");
    error.retryable = true;
    return error;
}

} // namespace

std::string maps_preferences_to_json(MapPreferences const& preferences, bool pretty) {
    std::string out;
    json::Writer w(out, json::WriteOptions{pretty ? json::Layout::Pretty : json::Layout::Compact});
    w.begin_object();
    w.member_u64("version", preferences.version);
    w.member("selectedMap", preferences.selectedMap);
    w.key("enabled");
    w.begin_object();
    // The map iterates its keys in ascending order, so equal preferences give identical text.
    for (auto const& [map, layers] : preferences.enabled) {
        w.key(map);
        w.begin_array();
        for (auto const& layer : layers)
            w.string(layer);
        w.end_array();
    }
    w.end_object();
    w.member("weapon", preferences.weapon);
    w.member("trajectory", preferences.trajectory);
    w.end_object();
    return out;
}

std::expected<MapPreferences, std::string> maps_preferences_decode(std::string_view text) {
    auto value = json::decode_text(text, read_preferences);
    if (!value)
        return std::unexpected(value.error().to_string());
    return std::move(*value);
}

// Tells a missing entry from an empty one: a known map without an entry gets the two default
// layers, an entry with an empty list gives none, and an unknown map without an entry gives none.
std::set<std::string> maps_enabled_layers_for(std::map<std::string, std::vector<std::string>> const& enabled,
                                              std::string_view map_id) {
    if (auto it = enabled.find(std::string(map_id)); it != enabled.end())
        return {it->second.begin(), it->second.end()};
    if (known_map(map_id))
        return {"bases.spawns", "control.towers"};
    return {};
}

std::expected<LoadedMapPreferences, CommandError>
maps_load_preferences(Path const& root, std::optional<std::string_view> owner) {
    LoadedMapPreferences loaded;
    bool unreadable = false;
    auto path = store_file_name_valid(file_name)
                    ? store_file_path(root, owner, file_name)
                    : std::unexpected(StoreError::invalid_file_name(std::string(file_name)));
    if (!path) {
        unreadable = true;
    } else if (auto read = read_file(*path)) {
        loaded.preferences = std::move(*read);
    } else {
        // Noted before the error is moved into the recovery call, because it is needed after that.
        bool const missing = read.error().kind == StoreErrorKind::Missing;
        // Recovery is tried for a missing file too. If it finds nothing, a missing file quietly
        // leaves the defaults, while any other failure is reported as unreadable.
        auto recovered = store_load_recovering(*path, std::move(read.error()), read_file);
        if (recovered) {
            loaded.preferences = std::move(recovered->value);
            loaded.message = std::move(recovered->notice);
        } else if (!missing) {
            unreadable = true;
        }
    }
    if (unreadable) {
        loaded.preferences = {};
        loaded.message = "Saved map preferences could not be read; safe defaults are active.";
    }
    auto& p = loaded.preferences;
    // A record of version 2 or later is not interpreted: its choices are dropped for defaults in
    // memory, and the file itself is left as it is until the next save.
    if (p.version >= 2) {
        p = {};
        loaded.message = "Saved map preferences were created by a newer app.";
    }

    // The name "zestafona" is carried over to "zesty"; any other unknown map falls back to
    // "bakurani".
    if (p.selectedMap == "zestafona")
        p.selectedMap = "zesty";
    else if (!known_map(p.selectedMap))
        p.selectedMap = "bakurani";

    // The loop advances by hand because erase already returns the next entry; incrementing after
    // it would skip one.
    for (auto it = p.enabled.begin(); it != p.enabled.end();) {
        // An entry goes when its map is unknown or its overlay cannot be parsed. The empty error
        // text is never shown, as only the failure counts.
        auto overlay = known_map(it->first) ? maps_parse_overlay(it->first) : std::unexpected(std::string());
        if (!overlay) {
            it = p.enabled.erase(it);
            continue;
        }
        // Drops ids that name no group of this map. A list left empty by this stays, which means
        // no layers and not the defaults.
        std::erase_if(it->second, [&](std::string const& id) {
            return std::ranges::none_of(overlay->groups, [&](LayerGroup const& g) { return g.id == id; });
        });
        // unique removes only neighbouring repeats, so the list is sorted first: "b", "a", "b"
        // becomes "a", "b".
        std::ranges::sort(it->second);
        it->second.erase(std::unique(it->second.begin(), it->second.end()), it->second.end());
        ++it;
    }

    // Unlike an unreadable preferences file, an unavailable table fails the whole load, since the
    // weapon and trajectory cannot be checked without it.
    auto table = artillery_table_load();
    if (!table)
        return std::unexpected(command_error_new("artillery_source_unavailable",
                                                 "The pinned artillery reference could not be validated."));
    // The saved weapon is kept if the table has it; otherwise the table's default takes its place.
    WeaponTable const* weapon = maps_find_entry_by_name(table->weapons, p.weapon);
    if (!weapon)
        weapon = maps_find_entry_by_name(table->weapons, table->default_weapon);
    if (weapon) {
        p.weapon = weapon->id;
        // A trajectory is kept only if the chosen weapon has it. After a fall back to the default
        // weapon, a saved trajectory survives only where that weapon lists the same key.
        if (!weapon->ballistics.contains(p.trajectory))
            p.trajectory = first_trajectory(*weapon);
    } else {
        // Reached when neither the saved nor the default weapon is in the table; the saved weapon
        // and trajectory then stay as they were.
        loaded.message = "No artillery reference weapon is available.";
    }
    return loaded;
}

std::expected<void, CommandError> maps_save_preferences(Path const& root,
                                                        std::optional<std::string_view> owner,
                                                        MapPreferences const& preferences) {
    if (!store_file_name_valid(file_name))
        return std::unexpected(write_failed());
    if (maps_preferences_to_json(preferences, false).size() > maps_preferences_limit)
        return std::unexpected(write_failed());
    auto path = store_file_path(root, owner, file_name);
    if (!path)
        return std::unexpected(write_failed());
    // A file of a newer app is replaced by this change, and the store keeps it
    // only as the last-good copy, which the next change overwrites: set it
    // aside under a name of its own first so it is never lost.
    if (auto current = read_file(*path); current && current->version >= 2) {
        Path candidate = *path;
        candidate += ".newer";
        // A failure here returns before the write, so the newer file is not replaced.
        if (!store_corrupt_artifact_name(*path, candidate))
            return std::unexpected(write_failed());
    }
    // The callback tells the store whether a file at a given path decodes as preferences, using
    // the same reader as a load.
    auto saved = store_save_text(*path, maps_preferences_to_json(preferences, true),
                                 [](Path const& p) { return read_file(p).has_value(); });
    if (!saved)
        return std::unexpected(write_failed());
    return {};
}

} // namespace roost
