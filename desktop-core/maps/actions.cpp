/*
 * Decodes a map page action and applies it to the owner's saved choices. An action arrives through
 * json_decode, which settles its kind and value; maps_apply_action then loads the preferences,
 * lets apply change them in memory, saves them and builds the view from the same record. Values
 * are checked in apply and not while decoding, so a decoded action may still name an unknown map,
 * layer or weapon.
 */
#include "desktop-core/maps/actions.hpp"

#include "base/json_record.hpp"
#include "base/text.hpp"
#include "desktop-core/artillery/artillery_table.hpp"
#include "desktop-core/maps/map_names.hpp"
#include "desktop-core/maps/overlay.hpp"
#include "desktop-core/maps/preferences.hpp"

#include <algorithm>
#include <utility>

namespace roost {

namespace {

using json::Decoder;
using json::Result;

// Kept in the order of MapsActionKind, since an index into this array is cast straight to the
// enum: "selectWeapon" at index 2 becomes SelectWeapon. Reordering one without the other would run
// the wrong action.
constexpr std::string_view tag_words[] = {"selectMap", "toggleLayer", "selectWeapon", "selectTrajectory"};

// A map's choice names it by `map`, the others by `id`.
constexpr auto map_record =
    json::record<MapsAction>({"MapsAction"}, json::required("map", &MapsAction::value));
constexpr auto id_record = json::record<MapsAction>({"MapsAction"}, json::required("id", &MapsAction::value));

CommandError error(std::string_view code, std::string_view message) {
    return command_error_new(code, message);
}

// Changes the preferences in memory only. Each refusal returns before a field is assigned, and the
// caller then skips the save, so a refused action leaves the stored choices alone.
std::expected<void, CommandError> apply(MapPreferences& p, MapsAction const& action) {
    switch (action.kind) {
    case MapsActionKind::SelectMap:
        p.selectedMap = TRY(maps_normalize_id(action.value));
        return {};
    case MapsActionKind::ToggleLayer: {
        if (action.value.empty() || action.value.size() > 128)
            return std::unexpected(error("invalid_layer", "That map layer is invalid."));
        auto overlay = maps_parse_overlay(p.selectedMap);
        if (!overlay)
            return std::unexpected(error("layers_unavailable", "This map has no reference layers."));
        if (std::ranges::none_of(overlay->groups, [&](LayerGroup const& g) { return g.id == action.value; }))
            return std::unexpected(error("invalid_layer", "That map layer is unavailable."));
        // A map without an entry starts from its default layers. Turning off "bases.spawns" there,
        // where the overlay has such a group, therefore stores a list holding just
        // "control.towers".
        auto layers = maps_enabled_layers_for(p.enabled, p.selectedMap);
        // erase returns the number removed, so 0 means the layer was off and has to be turned on.
        if (!layers.erase(action.value))
            layers.insert(action.value);
        // The entry stays even when the last layer goes off: a present but empty list means no
        // layers, while a missing entry would bring the defaults back.
        p.enabled.insert_or_assign(p.selectedMap, copy_map_layers(layers));
        return {};
    }
    case MapsActionKind::SelectWeapon:
    case MapsActionKind::SelectTrajectory:
        break;
    }
    // Only the weapon and trajectory kinds get this far, so map and layer changes do not load the
    // table here.
    auto table = artillery_table_load();
    if (!table)
        return std::unexpected(
            error("artillery_source_unavailable", "The artillery reference is unavailable."));
    if (action.kind == MapsActionKind::SelectWeapon) {
        auto const* weapon = maps_find_entry_by_name(table->weapons, action.value);
        if (!weapon)
            return std::unexpected(error("invalid_weapon", "That artillery weapon is unavailable."));
        p.weapon = weapon->id;
        // Picking a weapon, even the pinned one, starts from its first trajectory.
        p.trajectory = weapon->ballistics.empty() ? std::string() : weapon->ballistics.begin()->first;
        return {};
    }
    // A trajectory is looked up under the weapon already chosen in the preferences; the action
    // carries only the trajectory's id.
    auto const* weapon = maps_find_entry_by_name(table->weapons, p.weapon);
    if (!weapon || !weapon->ballistics.contains(action.value))
        return std::unexpected(error("invalid_trajectory", "That trajectory is unavailable."));
    p.trajectory = action.value;
    return {};
}

Result<void> read_action(Decoder& d, MapsAction& action) {
    return json::read_tagged(
        d, "MapsAction", "type", tag_words, [&](Decoder& d, std::size_t variant) -> Result<void> {
            // The variant is the index of the matched word in tag_words. The kind has to be set
            // before the record is read, because it decides whether the value comes from `map` or
            // `id`.
            action.kind = static_cast<MapsActionKind>(variant);
            return json::read_record(d, action.kind == MapsActionKind::SelectMap ? map_record : id_record,
                                     action);
        });
}

} // namespace

std::optional<MapsActionKind> maps_json_match_action_tag(std::string_view tag) {
    for (std::size_t i = 0; i < std::size(tag_words); ++i) {
        if (tag_words[i] == tag)
            return static_cast<MapsActionKind>(i);
    }
    return std::nullopt;
}

Result<void> json_decode(Decoder& d, MapsAction& action) {
    // A `type` that is no text is refused naming the words it may be, as an
    // unknown word is: the object is read whole first to see its kind.
    if (TRY(d.peek()) != json::Kind::Object)
        return read_action(d, action);
    json::Value value = TRY(d.take_value());
    // Only a `type` that is present and not a string is refused here; a missing one goes on to
    // read_action.
    if (auto const* tag = value.find("type"); tag && !tag->is_string())
        return std::unexpected(
            d.locate(json::invalid_type(json::describe_found(*tag), json::one_of(tag_words))));
    // The object has already been taken from the outer decoder, so a second decoder runs over the
    // value, and its errors are given their place by the outer one.
    json::ValueDecoder inner(value);
    if (auto read = read_action(inner, action); !read)
        return std::unexpected(d.locate(std::move(read).error()));
    return {};
}

// " Zesty " gives "zesty". The name "zestafona", which maps_load_preferences turns into "zesty",
// is refused here.
std::expected<std::string, CommandError> maps_normalize_id(std::string_view text) {
    std::string id(trim_white_space(text));
    for (char& c : id) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (id == "bakurani" || id == "ozeti" || id == "zesty")
        return id;
    return std::unexpected(error("invalid_map", "That map is unavailable."));
}

std::expected<MapsView, CommandError>
maps_preview_view(Path const& root, std::optional<std::string_view> owner, std::string_view map) {
    // The id is checked before the preferences are loaded, so an unknown map costs no file work.
    auto id = TRY(maps_normalize_id(map));
    auto loaded = TRY(maps_load_preferences(root, owner));
    // The map is switched only in this loaded copy, which is shown and then dropped without a
    // save.
    loaded.preferences.selectedMap = std::move(id);
    return maps_build_view(loaded.preferences, std::move(loaded.message));
}

std::expected<MapsView, CommandError>
maps_apply_action(Path const& root, std::optional<std::string_view> owner, MapsAction const& action) {
    auto loaded = TRY(maps_load_preferences(root, owner));
    TRY(apply(loaded.preferences, action));
    // Saved even when nothing changed, so the file always holds the repaired record.
    TRY(maps_save_preferences(root, owner, loaded.preferences));
    return maps_build_view(loaded.preferences, std::move(loaded.message));
}

} // namespace roost
