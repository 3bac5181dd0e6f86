#pragma once

// The overlay service: the face of the in-game overlay towards the rest of
// the program. Operations never touch the window: each records the wish in
// the shared view of `NativeOverlayState` and sends one `OverlayCommand` to
// the overlay thread, which applies it and reports its real state; the
// bridge thread ("overlay-state") then overwrites the view with the report,
// mirrors it into the settings (settings.json is written once per report) and
// emits the overlay events. So the view is our best knowledge of the window,
// corrected by every report. Lock order: `DesktopState`, then the overlay's.

#include "app/overlay/overlay_prefs.hpp"
#include "app/overlay/overlay_records.hpp"
#include "app/settings/settings.hpp"
#include "base/sync.hpp"
#include "shell/shell.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>

namespace roost {

class Dispatcher;

struct OverlayStateView {
    double opacity = 1.0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    bool visible = false;
    bool click_through = false;
    bool collapsed = false;
    bool operator==(OverlayStateView const&) const = default;
};

// Keys visible, clickThrough, opacity, collapsed, x, y, w, h.
[[nodiscard]] std::string serialize_overlay_state_view(OverlayStateView const& view);

namespace overlay_command {
struct Show {};
struct Hide {};
struct ToggleCollapsed {};
struct SetCollapsed {
    bool collapsed;
};
struct SetOpacity {
    double value;
};
struct SetClickThrough {
    bool on;
};
struct Place {
    OverlayPrefs prefs;
};
struct SetRoomView {
    std::optional<OverlayRoomView> view;
};
struct SetMapImage {
    std::optional<OverlayMapImage> image;
};
} // namespace overlay_command

using OverlayCommand =
    std::variant<overlay_command::Show, overlay_command::Hide, overlay_command::ToggleCollapsed,
                 overlay_command::SetCollapsed, overlay_command::SetOpacity, overlay_command::SetClickThrough,
                 overlay_command::Place, overlay_command::SetRoomView, overlay_command::SetMapImage>;

// Wakes the overlay thread after a send; filled by the thread once it waits.
struct OverlayWake {
    virtual ~OverlayWake() = default;
    virtual void wake() = 0;
};

using OverlayWakeCell = std::shared_ptr<PoisonableMutex<std::shared_ptr<OverlayWake>>>;

// How any thread reaches the overlay thread. Sending needs no lock.
struct OverlayHandle {
    Sender<OverlayCommand> commands;
    OverlayWakeCell wake;
    std::shared_ptr<std::atomic<bool>> dropped_logged;
};

// Never waits for the overlay thread. Any thread.
void overlay_send_command(OverlayHandle const& handle, OverlayCommand command);

enum class OverlayMapName : std::uint8_t { Zesty, Bakurani, Ozeti };

struct OverlayMapKey {
    std::uint64_t generation = 0;
    std::optional<OverlayMapName> map;
};

// The bridge's way to the shell: the bridge works on a report only while
// `app` is set, and `overlay_release` clears it before the shell goes.
struct OverlayBridgeLink {
    std::mutex mutex;
    Shell* app = nullptr;
};

struct NativeOverlayState {
    explicit NativeOverlayState(OverlayHandle h, OverlayStateView initial)
        : handle(std::move(h)), view(initial) {}
    OverlayHandle handle;
    std::shared_ptr<OverlayBridgeLink> bridge = std::make_shared<OverlayBridgeLink>();
    PoisonableMutex<OverlayStateView> view;
    PoisonableMutex<OverlayMapKey> map_key;
    PoisonableMutex<std::optional<OverlayRoomView>> projection;
    PoisonableMutex<std::unordered_set<std::string>> seen;
    PoisonableMutex<std::optional<std::string>> member_id;
};

inline constexpr std::string_view kOverlayStateUnavailable = "Overlay state is temporarily unavailable.";

// Where the overlay thread comes from: the real one opens the X window; tests
// hand in their own. Runs on the new thread until the receiver is done with.
using OverlayThreadBody =
    std::move_only_function<void(Receiver<OverlayCommand>, Sender<OverlayStateView>, OverlayWakeCell)>;

// The overlay thread's command handling with no window to show (no display):
// placement, saves and reports as the window would make them.
void overlay_headless_thread(Receiver<OverlayCommand> commands, Sender<OverlayStateView> reports,
                             OverlayWakeCell wake);

struct OverlayWindowOptions {
    // The X display; DISPLAY when absent.
    std::optional<std::string> display;
    // Seconds since the window thread started; drives the pulse of unseen
    // requests. Tests hand in their own.
    std::function<double()> animation_seconds;
};

// The overlay thread with its X window. Without a display it logs
// "overlay window creation failed: " with the reason and goes on as
// `overlay_headless_thread`, so the state and the settings still follow
// every command.
[[nodiscard]] OverlayThreadBody overlay_window_thread_body(OverlayWindowOptions options = {});
void overlay_window_thread(Receiver<OverlayCommand> commands, Sender<OverlayStateView> reports,
                           OverlayWakeCell wake);

// Starts the overlay thread and the bridge, registers `NativeOverlayState`,
// `OverlayControl` and `OverlayAppearance`. Once, from the setup hook.
[[nodiscard]] std::expected<void, std::string> overlay_start(Shell& app, Settings const& settings,
                                                             OverlayThreadBody body = overlay_window_thread);
// Cuts the bridge off the shell, waiting for a report in progress. Call
// before the shell goes; later reports are dropped. UI thread.
void overlay_release(Shell& app);

// The first-run rectangle on the primary monitor; (1380, 60, 520, 720)
// without monitor information.
[[nodiscard]] Rect overlay_default_rect(Shell& app);
[[nodiscard]] Rect overlay_default_rect_for_monitor(std::int32_t x, std::int32_t y, std::int32_t width,
                                                    std::int32_t height);

[[nodiscard]] std::expected<OverlayStateView, std::string> overlay_read_state(Shell& app);
void overlay_show(Shell& app);
void overlay_hide(Shell& app);
[[nodiscard]] std::expected<bool, std::string> overlay_toggle_visibility_apply(Shell& app);
void overlay_apply_collapsed(Shell& app, bool collapsed);
double overlay_apply_opacity_value(Shell& app, double value);
[[nodiscard]] std::expected<double, std::string> overlay_cycle_opacity_apply(Shell& app);
bool overlay_apply_click_through_value(Shell& app, bool on);
[[nodiscard]] std::expected<bool, std::string> overlay_toggle_click_through_apply(Shell& app);
[[nodiscard]] std::expected<void, std::string> overlay_apply_rect(Shell& app, std::int32_t x, std::int32_t y,
                                                                  std::uint32_t w, std::uint32_t h);
[[nodiscard]] std::expected<void, std::string> overlay_mark_requests_seen_apply(Shell& app);

// The next step of the cycle 1.0 → 0.75 → 0.5 → 1.0 (anything else → 0.75).
[[nodiscard]] double overlay_next_opacity(double current);

void register_overlay_commands(Dispatcher& dispatcher);

} // namespace roost
