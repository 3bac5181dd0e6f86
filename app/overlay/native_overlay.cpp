/*
 * Turns overlay wishes into commands for the overlay thread and starts the two threads behind
 * them. Setters for visibility, collapse, opacity and click-through write the shared view first
 * and then send one command; toggles and the opacity cycle read the view to choose the value they
 * pass to a setter. Placement and the seen marks send a command without writing that view.
 * `overlay_start` must have registered the state before an operation runs, and `overlay_release`
 * cuts the bridge off at the end.
 */
#include "app/overlay/native_overlay.hpp"

#include "app/desktop/hotkeys.hpp"
#include "app/settings/settings_save.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"
#include "platform/overlay/overlay_window.hpp"

#include <cmath>
#include <thread>

namespace roost {

// Gets the link instead of a `Shell` reference, because the thread is detached and
// `overlay_release` can clear the link's `app` while it still runs.
void overlay_bridge_thread(Receiver<OverlayStateView> reports, std::shared_ptr<OverlayBridgeLink> link);

namespace {

std::shared_ptr<NativeOverlayState> overlay_state(Shell& app) {
    return app.states().get<NativeOverlayState>();
}

// The operations behind the hotkeys, the tray and the settings save.
class OverlayControlImpl final : public OverlayControl, public OverlayAppearance {
public:
    explicit OverlayControlImpl(Shell& app) : m_app(app) {}
    std::expected<bool, std::string> toggle_visibility() override {
        return overlay_toggle_visibility_apply(m_app);
    }
    std::expected<bool, std::string> toggle_click_through() override {
        return overlay_toggle_click_through_apply(m_app);
    }
    std::expected<double, std::string> cycle_opacity() override { return overlay_cycle_opacity_apply(m_app); }
    // Sends the command alone: unlike `overlay_hide`, it leaves `visible` in the view as it was.
    void hide_for_exit() override {
        overlay_send_command(overlay_state(m_app)->handle, overlay_command::Hide{});
    }
    // Has no failing path: the value is clamped further down, and a poisoned view does not stop
    // the command.
    std::expected<void, std::string> apply_opacity(double opacity) override {
        (void)overlay_apply_opacity_value(m_app, opacity);
        return {};
    }
    std::expected<void, std::string> apply_click_through(bool enabled) override {
        (void)overlay_apply_click_through_value(m_app, enabled);
        return {};
    }

private:
    Shell& m_app;
};

// Writes a field of the view; a poisoned view is skipped, the command still goes.
template <typename F>
void write_view(NativeOverlayState& state, F&& change) {
    if (auto view = state.view.lock())
        change(**view);
}

} // namespace

std::string serialize_overlay_state_view(OverlayStateView const& v) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member_bool("visible", v.visible);
    w.member_bool("clickThrough", v.click_through);
    w.member_f64("opacity", v.opacity);
    w.member_bool("collapsed", v.collapsed);
    w.member_i64("x", v.x);
    w.member_i64("y", v.y);
    w.member_i64("w", v.w);
    w.member_i64("h", v.h);
    w.end_object();
    return out;
}

void overlay_send_command(OverlayHandle const& handle, OverlayCommand command) {
    if (!handle.commands.send(std::move(command))) {
        // `exchange` gives back the former value, so only the first drop is logged. The flag is
        // shared by all copies of the handle.
        if (!handle.dropped_logged->exchange(true))
            append_app_log("overlay command dropped: overlay thread is not running");
        return;
    }
    // The wake is copied out so that `wake()` runs without the cell's lock and on an object this
    // pointer keeps alive. While the cell is still empty the command just stays queued. Waking
    // comes after the send, so the woken thread finds the command.
    std::shared_ptr<OverlayWake> wake;
    if (auto cell = handle.wake->lock())
        wake = **cell;
    if (wake)
        wake->wake();
}

// The 0.01 tolerance lets a value that is slightly off still count as its step: 0.745 goes to 0.5,
// while 0.6 matches no step and goes to 0.75.
double overlay_next_opacity(double o) {
    if (std::abs(1.0 - o) < 0.01)
        return 0.75;
    if (std::abs(0.75 - o) < 0.01)
        return 0.5;
    if (std::abs(0.5 - o) < 0.01)
        return 1.0;
    return 0.75;
}

// The 544 is the width of 520 plus a gap of 24 to the right edge; the 140 leaves 60 above and 80
// below. A 1920×1080 monitor at (0, 0) gives (1376, 60, 520, 720), one 768 high gives a height of
// 628, and one below 140 gives 0.
Rect overlay_default_rect_for_monitor(std::int32_t x, std::int32_t y, std::int32_t width,
                                      std::int32_t height) {
    auto h = std::min<std::int64_t>(std::max<std::int64_t>(std::int64_t(height) - 140, 0), 720);
    return Rect{static_cast<std::int32_t>(std::int64_t(x) + width - 544), static_cast<std::int32_t>(y + 60),
                520, static_cast<std::uint32_t>(h)};
}

Rect overlay_default_rect(Shell&) {
    if (auto monitor = platform::overlay_primary_monitor())
        return overlay_default_rect_for_monitor(monitor->x, monitor->y, monitor->width, monitor->height);
    return Rect{1380, 60, 520, 720};
}

// Returns a copy and lets the lock go, which callers rely on: the setter they call next takes the
// same lock.
std::expected<OverlayStateView, std::string> overlay_read_state(Shell& app) {
    auto view = overlay_state(app)->view.lock();
    if (!view)
        return std::unexpected(std::string(kOverlayStateUnavailable));
    return **view;
}

void overlay_show(Shell& app) {
    auto state = overlay_state(app);
    // Written before the send, so that the report answering this command comes later and has the
    // last word; the other way round, the wish could overwrite it.
    write_view(*state, [](OverlayStateView& v) { v.visible = true; });
    overlay_send_command(state->handle, overlay_command::Show{});
}

void overlay_hide(Shell& app) {
    auto state = overlay_state(app);
    write_view(*state, [](OverlayStateView& v) { v.visible = false; });
    overlay_send_command(state->handle, overlay_command::Hide{});
}

std::expected<bool, std::string> overlay_toggle_visibility_apply(Shell& app) {
    auto view = TRY(overlay_read_state(app));
    if (view.visible)
        overlay_hide(app);
    else
        overlay_show(app);
    // `view` is the copy from before the change, so this is the visibility asked for, not one the
    // window has confirmed.
    return !view.visible;
}

void overlay_apply_collapsed(Shell& app, bool collapsed) {
    auto state = overlay_state(app);
    write_view(*state, [&](OverlayStateView& v) { v.collapsed = collapsed; });
    overlay_send_command(state->handle, overlay_command::SetCollapsed{collapsed});
}

double overlay_apply_opacity_value(Shell& app, double value) {
    auto opacity = overlay_clamp_opacity(value);
    auto state = overlay_state(app);
    write_view(*state, [&](OverlayStateView& v) { v.opacity = opacity; });
    overlay_send_command(state->handle, overlay_command::SetOpacity{opacity});
    // The clamped value, the same one the view and the command carry, which may differ from the
    // argument.
    return opacity;
}

std::expected<double, std::string> overlay_cycle_opacity_apply(Shell& app) {
    auto view = TRY(overlay_read_state(app));
    // The setter records the new step at once, so a second call need not wait for a report: from
    // 1.0, two quick calls give 0.75 and then 0.5.
    return overlay_apply_opacity_value(app, overlay_next_opacity(view.opacity));
}

bool overlay_apply_click_through_value(Shell& app, bool on) {
    auto state = overlay_state(app);
    write_view(*state, [&](OverlayStateView& v) { v.click_through = on; });
    overlay_send_command(state->handle, overlay_command::SetClickThrough{on});
    return on;
}

std::expected<bool, std::string> overlay_toggle_click_through_apply(Shell& app) {
    auto view = TRY(overlay_read_state(app));
    return overlay_apply_click_through_value(app, !view.click_through);
}

std::expected<void, std::string> overlay_apply_rect(Shell& app, std::int32_t x, std::int32_t y,
                                                    std::uint32_t w, std::uint32_t h) {
    // `Place` carries a whole set of preferences, so what the caller does not give is taken from
    // the view. The view keeps the old rectangle until a report brings the new one.
    auto view = TRY(overlay_read_state(app));
    OverlayPrefs prefs;
    prefs.opacity = view.opacity;
    prefs.x = x;
    prefs.y = y;
    prefs.w = overlay_clamp_side(w, kOverlayMinWidth);
    prefs.h = overlay_clamp_side(h, kOverlayMinHeight);
    prefs.click_through = view.click_through;
    prefs.collapsed = view.collapsed;
    prefs.placed = true;
    overlay_send_command(overlay_state(app)->handle, overlay_command::Place{prefs});
    return {};
}

std::expected<void, std::string> overlay_mark_requests_seen_apply(Shell& app) {
    auto state = overlay_state(app);
    // `seen` is locked before `projection`, and both stay held while marking, so the ids and the
    // count change together.
    auto seen = state->seen.lock();
    if (!seen)
        return std::unexpected(std::string("Overlay request state is temporarily unavailable."));
    auto stored = state->projection.lock();
    if (!stored)
        return std::unexpected(std::string("Overlay room state is temporarily unavailable."));
    // With no room view there is nothing to mark: success, and no command.
    if (!**stored)
        return {};
    auto& projection = ***stored;
    for (auto const& row : projection.requests)
        if (row.open)
            (*seen)->insert(row.id);
    projection.unseen_count = 0;
    // Copied while the locks are held; both are then released before the send, which needs
    // neither.
    auto copy = projection;
    { auto release_stored = std::move(*stored); }
    { auto release_seen = std::move(*seen); }
    overlay_send_command(state->handle, overlay_command::SetRoomView{std::move(copy)});
    return {};
}

std::expected<void, std::string> overlay_start(Shell& app, Settings const& settings, OverlayThreadBody body) {
    // 1-2. The settings are the master copy of the rectangle, opacity and
    // click-through; the file keeps only collapsed across runs.
    auto prefs = overlay_prefs_load();
    // Of the loaded preferences, `collapsed` is not overwritten here and goes on into the initial
    // view below.
    prefs.x = settings.overlay_rect.x;
    prefs.y = settings.overlay_rect.y;
    prefs.w = overlay_clamp_side(settings.overlay_rect.w, 0);
    prefs.h = overlay_clamp_side(settings.overlay_rect.h, 0);
    prefs.opacity = settings.overlay_opacity;
    prefs.click_through = settings.click_through;
    prefs.placed = settings.configured;
    (void)overlay_prefs_save(prefs);

    // 3. The overlay thread.
    auto [command_tx, command_rx] = make_channel<OverlayCommand>();
    auto [report_tx, report_rx] = make_channel<OverlayStateView>();
    // The wake cell starts empty and is shared: the overlay thread gets the same cell as the
    // handle, so the wake it stores there reaches every sender.
    OverlayHandle handle{command_tx, std::make_shared<PoisonableMutex<std::shared_ptr<OverlayWake>>>(),
                         std::make_shared<std::atomic<bool>>(false)};
    try {
        std::thread(std::move(body), std::move(command_rx), std::move(report_tx), handle.wake).detach();
    } catch (std::system_error const&) {
        // Nothing has been registered with the shell at this point, which is why `overlay_release`
        // has to cope with a missing state.
        return std::unexpected(std::string(kOverlayUnavailable));
    }

    // 4. The shared state with the initial view.
    OverlayStateView initial;
    initial.opacity = overlay_clamp_opacity(settings.overlay_opacity);
    initial.x = settings.overlay_rect.x;
    initial.y = settings.overlay_rect.y;
    initial.w = overlay_clamp_side(settings.overlay_rect.w, 0);
    initial.h = overlay_clamp_side(settings.overlay_rect.h, 0);
    initial.click_through = settings.click_through;
    initial.collapsed = prefs.collapsed;
    auto state = std::make_shared<NativeOverlayState>(handle, initial);
    // Set before the bridge thread exists, so no lock is needed, and the first report already
    // finds the shell.
    state->bridge->app = &app;
    app.manage(state);
    // One object registered under both interfaces, so hotkeys and settings act through the same
    // code.
    auto control = std::make_shared<OverlayControlImpl>(app);
    app.manage<OverlayControl>(control);
    app.manage<OverlayAppearance>(control);

    // 5. The bridge.
    try {
        // Reports sent before this thread runs wait in the channel. The lambda is `mutable`
        // because it moves its captures on.
        std::thread([receiver = std::move(report_rx), link = state->bridge]() mutable {
            overlay_bridge_thread(std::move(receiver), std::move(link));
        }).detach();
    } catch (std::system_error const& error) {
        // By now the overlay thread runs and the state and controls are registered; this failure
        // undoes none of it.
        return std::unexpected(std::string(error.what()));
    }
    return {};
}

void overlay_release(Shell& app) {
    // `find` rather than `get`, so that a shell without overlay state is simply left alone.
    if (auto state = app.states().find<NativeOverlayState>()) {
        std::lock_guard held(state->bridge->mutex);
        state->bridge->app = nullptr;
    }
}

} // namespace roost
