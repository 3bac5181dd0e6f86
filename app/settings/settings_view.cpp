/*
 * Copies a settings snapshot field by field into the core's view. A settings record is turned into
 * a snapshot first, so one copy routine serves both sources.
 */
#include "app/settings/settings_view.hpp"

namespace roost {

SettingsView settings_view_from(SettingsSnapshot const& snapshot) {
    SettingsView view;
    view.revision = snapshot.revision;
    view.callsign = snapshot.callsign;
    view.unit_name = snapshot.unit_name;
    view.ink_index = snapshot.ink_index;
    view.reduced_motion = snapshot.reduced_motion;
    view.presence_opt_in = snapshot.presence_opt_in;
    view.overlay_opacity = snapshot.overlay_opacity;
    view.click_through = snapshot.click_through;
    // Filled by position, so this order must match the member order of the view's hotkeys.
    view.hotkeys = {snapshot.hotkeys.toggle_overlay, snapshot.hotkeys.click_through,
                    snapshot.hotkeys.opacity_cycle};
    return view;
}

SettingsView settings_view_from(Settings const& settings) {
    return settings_view_from(settings_snapshot_from(settings));
}

} // namespace roost
