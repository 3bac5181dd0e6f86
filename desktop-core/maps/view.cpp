/*
 * Turns saved map choices into the record the map page shows, and that record into JSON.
 * maps_build_view resolves the enabled layers, parses the selected map's overlay and loads the
 * artillery table; serialize_maps_view then writes the finished record. Nothing is kept between
 * calls, and a failed overlay or table ends the build with an error instead of a partial view.
 */
#include "desktop-core/maps/view.hpp"

#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "desktop-core/artillery/artillery_table.hpp"
#include "desktop-core/rooms/id_labels.hpp"

#include <utility>

namespace roost {

namespace {

// Map ids other than the two tested here, unknown ones included, get the last note. The notes are
// string literals, so the returned view never dangles.
std::string_view coordinate_note(std::string_view map) {
    if (map == "ozeti")
        return "Ozeti scale unverified; distance and elevation withheld.";
    if (map == "zesty")
        return "Distances use a 16,384 m community reference, not verified in-game.";
    return "Distances use a 16,320 m community reference, not verified in-game.";
}

std::string item_name(LayerItem const& item) {
    // A name of nothing but white space counts as missing; the label then comes from the id, so
    // "zone-towers-1" reads "Zone Towers 1".
    std::string_view const trimmed = trim_white_space(item.name);
    if (!trimmed.empty())
        return std::string(trimmed);
    return title_case_id_words(item.id);
}

void write_point(json::Writer& w, LayerPoint const& point) {
    w.begin_array();
    w.f64(point[0]);
    w.f64(point[1]);
    w.end_array();
}

} // namespace

// A set iterates in ascending order without duplicates, so the list comes out sorted whatever
// order the preferences held.
std::vector<std::string> copy_map_layers(std::set<std::string> const& layers) {
    return {layers.begin(), layers.end()};
}

// Leaves accountGeneration, imageryAvailable and scaleVerifiedInGame at their defaults (0, true,
// false); a caller with another value sets it on the result.
std::expected<MapsView, CommandError> maps_build_view(MapPreferences const& preferences,
                                                      std::optional<std::string> message) {
    auto const enabled = maps_enabled_layers_for(preferences.enabled, preferences.selectedMap);
    auto overlay = maps_parse_overlay(preferences.selectedMap);
    if (!overlay)
        return std::unexpected(
            command_error_new("layers_unavailable", "The validated map layers are unavailable."));

    MapsView view;
    for (auto const& group : overlay->groups) {
        // The braces fill MapLayerView by position, so reordering its fields changes what lands
        // where. A layer outside the enabled set is still listed, with enabled false.
        MapLayerView layer{
            group.id, group.label, std::string(layer_kind_word(group.kind)), enabled.contains(group.id), {}};
        layer.items.reserve(group.items.size());
        for (auto const& item : group.items) {
            // An empty icon becomes nullopt, which the JSON shows as null rather than as an empty
            // string.
            layer.items.push_back(
                MapLayerItemView{item.id, item_name(item), item.at, item.poly,
                                 item.icon.empty() ? std::nullopt : std::optional<std::string>(item.icon)});
        }
        view.layers.push_back(std::move(layer));
    }
    view.coordinateNote = coordinate_note(preferences.selectedMap);
    view.source = overlay->source;

    auto table = artillery_table_load();
    if (!table)
        return std::unexpected(
            command_error_new("artillery_source_unavailable", "The artillery reference is unavailable."));
    for (auto const& weapon : table->weapons) {
        // The id serves as the name until an English one is found below. Ranges go from kilometres
        // to metres: 1.5 becomes 1500.
        ArtilleryWeaponView entry{
            weapon.id, weapon.id, {}, weapon.minRangeKm * 1000, weapon.maxRangeKm * 1000};
        if (auto it = weapon.names.find("en"); it != weapon.names.end())
            entry.name = it->second;
        for (auto const& [trajectory, samples] : weapon.ballistics)
            entry.trajectories.push_back(trajectory);
        view.artillery.push_back(std::move(entry));
    }

    // Taken from the resolved set, not from the layers above, so an id that the overlay lacks
    // would still be listed.
    view.enabledLayers = copy_map_layers(enabled);
    view.selectedMap = preferences.selectedMap;
    view.selectedWeapon = preferences.weapon;
    view.selectedTrajectory = preferences.trajectory;
    view.message = std::move(message);
    return view;
}

// Fields are written by hand: a new one in the view structs stays out of the JSON until it is
// added here, at its place in the declaration order.
std::string serialize_maps_view(MapsView const& view) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member_u64("accountGeneration", view.accountGeneration);
    w.member("selectedMap", view.selectedMap);
    w.member("source", view.source);
    w.member("coordinateNote", view.coordinateNote);
    w.member_bool("imageryAvailable", view.imageryAvailable);
    w.member_bool("scaleVerifiedInGame", view.scaleVerifiedInGame);
    w.key("enabledLayers");
    w.begin_array();
    for (auto const& id : view.enabledLayers)
        w.string(id);
    w.end_array();
    w.key("layers");
    w.begin_array();
    for (auto const& layer : view.layers) {
        w.begin_object();
        w.member("id", layer.id);
        w.member("label", layer.label);
        w.member("kind", layer.kind);
        w.member_bool("enabled", layer.enabled);
        w.key("items");
        w.begin_array();
        for (auto const& item : layer.items) {
            w.begin_object();
            w.member("id", item.id);
            w.member("name", item.name);
            w.key("at");
            if (item.at)
                write_point(w, *item.at);
            else
                w.null();
            w.key("polygon");
            // A polygon that is present but has no points gives [], an absent one null; the key is
            // written either way.
            if (item.polygon) {
                w.begin_array();
                for (auto const& point : *item.polygon)
                    write_point(w, point);
                w.end_array();
            } else {
                w.null();
            }
            w.member_or_null("icon", item.icon);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.member("selectedWeapon", view.selectedWeapon);
    w.member("selectedTrajectory", view.selectedTrajectory);
    w.key("artillery");
    w.begin_array();
    for (auto const& weapon : view.artillery) {
        w.begin_object();
        w.member("id", weapon.id);
        w.member("name", weapon.name);
        w.key("trajectories");
        w.begin_array();
        for (auto const& t : weapon.trajectories)
            w.string(t);
        w.end_array();
        w.member_f64("minRangeMetres", weapon.minRangeMetres);
        w.member_f64("maxRangeMetres", weapon.maxRangeMetres);
        w.end_object();
    }
    w.end_array();
    w.member_or_null("message", view.message);
    w.end_object();
    return out;
}

} // namespace roost
