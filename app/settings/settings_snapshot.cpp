/*
 * Converts settings between the stored record, the snapshot the page works with and the snapshot's
 * JSON text. Reading is driven by two constant field tables, while writing spells out the same
 * keys by hand, so a renamed or added key has to change in both places. The snapshot leaves out
 * stored fields such as the server addresses and the room.
 */
#include "app/settings/settings_snapshot.hpp"

#include "base/json_record.hpp"
#include "base/json_writer.hpp"

namespace roost {

namespace {

// Each key is paired with the member it fills, and all three are required, so an unbound shortcut
// is sent as an empty text, not left out.
constexpr auto hotkeys_record = json::record<HotkeysSnapshot>(
    {"HotkeysSnapshot"}, json::required("toggleOverlay", &HotkeysSnapshot::toggle_overlay),
    json::required("clickThrough", &HotkeysSnapshot::click_through),
    json::required("opacityCycle", &HotkeysSnapshot::opacity_cycle));

using S = SettingsSnapshot;
constexpr auto snapshot_record = json::record<S>(
    {"SettingsSnapshot"}, json::required("revision", &S::revision), json::required("callsign", &S::callsign),
    json::required("unitName", &S::unit_name), json::required("inkIndex", &S::ink_index),
    json::required("reducedMotion", &S::reduced_motion), json::required("presenceOptIn", &S::presence_opt_in),
    json::required("overlayOpacity", &S::overlay_opacity), json::required("clickThrough", &S::click_through),
    json::required("hotkeys", &S::hotkeys, json::in_place));

} // namespace

// The stored `name` becomes `callsign` here. The three shortcuts are filled by position and are
// all strings, so a swapped pair would still compile.
SettingsSnapshot settings_snapshot_from(Settings const& s) {
    return SettingsSnapshot{
        .revision = s.revision,
        .callsign = s.name,
        .unit_name = s.unit_name,
        .ink_index = s.ink_index,
        .reduced_motion = s.reduced_motion,
        .presence_opt_in = s.presence_opt_in,
        .overlay_opacity = s.overlay_opacity,
        .click_through = s.click_through,
        .hotkeys = {s.hotkeys.toggle_overlay, s.hotkeys.click_through, s.hotkeys.opacity_cycle},
    };
}

std::string serialize_settings_snapshot(SettingsSnapshot const& s) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member_u64("revision", s.revision);
    w.member("callsign", std::string_view(s.callsign));
    w.member("unitName", std::string_view(s.unit_name));
    w.member_i64("inkIndex", s.ink_index);
    w.member("reducedMotion", s.reduced_motion);
    w.member("presenceOptIn", s.presence_opt_in);
    w.member_f64("overlayOpacity", s.overlay_opacity);
    w.member("clickThrough", s.click_through);
    // The nested object needs its key written first, and the two closing calls below end the inner
    // object and then the outer one.
    w.key("hotkeys");
    w.begin_object();
    w.member("toggleOverlay", std::string_view(s.hotkeys.toggle_overlay));
    w.member("clickThrough", std::string_view(s.hotkeys.click_through));
    w.member("opacityCycle", std::string_view(s.hotkeys.opacity_cycle));
    w.end_object();
    w.end_object();
    return out;
}

json::Result<void> json_decode(json::Decoder& d, HotkeysSnapshot& h) {
    return json::read_record(d, hotkeys_record, h);
}

json::Result<void> json_decode(json::Decoder& d, SettingsSnapshot& s) {
    return json::read_record(d, snapshot_record, s);
}

} // namespace roost
