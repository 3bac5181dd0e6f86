#include "app/settings/settings_snapshot.hpp"

#include "base/json_decode.hpp"
#include "base/json_writer.hpp"

namespace roost {

namespace {

constexpr json::Field kHotkeyFields[] = {
    {"toggleOverlay", json::Presence::Required},
    {"clickThrough", json::Presence::Required},
    {"opacityCycle", json::Presence::Required},
};

constexpr json::Field kSnapshotFields[] = {
    {"revision", json::Presence::Required},       {"callsign", json::Presence::Required},
    {"unitName", json::Presence::Required},       {"inkIndex", json::Presence::Required},
    {"reducedMotion", json::Presence::Required},  {"presenceOptIn", json::Presence::Required},
    {"overlayOpacity", json::Presence::Required}, {"clickThrough", json::Presence::Required},
    {"hotkeys", json::Presence::Required},
};

} // namespace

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
    return json::read_record(
        d, {"HotkeysSnapshot", kHotkeyFields}, [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
            auto text = TRY(json::read_string(d));
            (i == 0 ? h.toggle_overlay : i == 1 ? h.click_through : h.opacity_cycle) = std::move(text);
            return {};
        });
}

json::Result<void> json_decode(json::Decoder& d, SettingsSnapshot& s) {
    return json::read_record(d, {"SettingsSnapshot", kSnapshotFields},
                             [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                 switch (i) {
                                 case 0:
                                     s.revision = TRY(json::read_u64(d));
                                     break;
                                 case 1:
                                     s.callsign = TRY(json::read_string(d));
                                     break;
                                 case 2:
                                     s.unit_name = TRY(json::read_string(d));
                                     break;
                                 case 3:
                                     s.ink_index = TRY(json::read_i32(d));
                                     break;
                                 case 4:
                                     s.reduced_motion = TRY(json::read_bool(d));
                                     break;
                                 case 5:
                                     s.presence_opt_in = TRY(json::read_bool(d));
                                     break;
                                 case 6:
                                     s.overlay_opacity = TRY(json::read_f64(d));
                                     break;
                                 case 7:
                                     s.click_through = TRY(json::read_bool(d));
                                     break;
                                 case 8:
                                     TRY(json_decode(d, s.hotkeys));
                                     break;
                                 }
                                 return {};
                             });
}

} // namespace roost
