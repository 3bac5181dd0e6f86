// The one-way path from the overlay thread back to the program: every report
// becomes the shared view, the settings (written on every report) and the
// five events, in that order. It never sends to the overlay thread, so that
// thread never waits for it; it takes one lock at a time.

#include "app/overlay/native_overlay.hpp"
#include "app/settings/settings_snapshot.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/service.hpp"

#include <pthread.h>

namespace roost {

namespace {

SettingsSnapshot settings_snapshot_from_view(SettingsView const& view) {
    SettingsSnapshot s;
    s.revision = view.revision;
    s.callsign = view.callsign;
    s.unit_name = view.unit_name;
    s.ink_index = static_cast<std::int32_t>(view.ink_index);
    s.reduced_motion = view.reduced_motion;
    s.presence_opt_in = view.presence_opt_in;
    s.overlay_opacity = view.overlay_opacity;
    s.click_through = view.click_through;
    s.hotkeys = {view.hotkeys.toggle_overlay, view.hotkeys.click_through, view.hotkeys.opacity_cycle};
    return s;
}

} // namespace

void overlay_bridge_thread(Receiver<OverlayStateView> reports, std::shared_ptr<OverlayBridgeLink> link) {
    pthread_setname_np(pthread_self(), "overlay-state");
    while (auto report = reports.receive()) {
        auto const& r = *report;
        std::lock_guard held(link->mutex);
        if (!link->app)
            return;
        auto& app = *link->app;
        // 1. The shared view.
        if (auto state = app.states().find<NativeOverlayState>())
            if (auto view = state->view.lock())
                **view = r;
        // 2. The desktop service's settings view.
        std::optional<SettingsView> core;
        if (auto desktop = app.states().find<DesktopState>())
            if (auto applied = apply_overlay_report_to_core(*desktop, r.opacity, r.click_through))
                core = std::move(*applied);
        // 3. The settings record and its file.
        if (auto settings = app.states().find<SettingsState>()) {
            if (auto s = settings->lock()) {
                (*s)->click_through = r.click_through;
                (*s)->overlay_opacity = r.opacity;
                (*s)->overlay_rect = Rect{r.x, r.y, std::uint32_t(overlay_clamp_side(r.w, kOverlayMinWidth)),
                                          std::uint32_t(overlay_clamp_side(r.h, kOverlayMinHeight))};
                if (core)
                    (*s)->revision = core->revision;
                (void)save_settings_file(**s);
            }
        }
        // 4-8. The events, in this order.
        if (core)
            (void)app.emit("roost://settings",
                           serialize_settings_snapshot(settings_snapshot_from_view(*core)));
        (void)app.emit("overlay:state", serialize_overlay_state_view(r));
        (void)app.emit("overlay:collapsed", r.collapsed ? "true" : "false");
        (void)app.emit("overlay:click-through", r.click_through ? "true" : "false");
        std::string opacity;
        json::Writer w(opacity);
        w.f64(r.opacity);
        (void)app.emit("overlay:opacity", std::move(opacity));
    }
}

} // namespace roost
