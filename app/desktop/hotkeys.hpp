#pragma once

// The three global shortcuts that drive the overlay while the game has the
// focus. `register_overlay_hotkeys` binds the texts of the settings with the
// shell's global-shortcut facility and keeps `HotkeyMap`, which tells which
// overlay action a delivered shortcut stands for; a refused text changes
// nothing, and a shortcut the system refuses brings the previous set back.
// `hotkey_fired` runs the action of each delivered press.
//
// The overlay's operations are reached through `OverlayControl`, a shared
// state the overlay registers; without it every operation answers that the
// overlay is unavailable.

#include "app/settings/settings.hpp"
#include "base/sync.hpp"
#include "platform/hotkeys.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace roost {

enum class HotkeyAction : std::uint8_t {
    ToggleOverlay,
    ClickThrough,
    OpacityCycle,
};

// "ToggleOverlay", "ClickThrough", "OpacityCycle".
[[nodiscard]] std::string_view hotkey_action_name(HotkeyAction action);

// Hashes shortcut ids with a per-process random seed.
struct SeededIdHash {
    SeededIdHash();
    std::size_t operator()(std::uint32_t id) const;
    std::uint64_t seed;
};

using HotkeyBindings = std::unordered_map<std::uint32_t, HotkeyAction, SeededIdHash>;

// Shortcut id → action: exactly the shortcuts bound last. Lock order: after
// `DesktopState` and `SettingsState`. A poisoned lock is fatal.
using HotkeyMap = PoisonableMutex<HotkeyBindings>;

// The shell's global-shortcut facility, as a shared state.
using GlobalShortcuts = platform::GlobalShortcutFacility;

// The overlay's operations, registered by the overlay as a shared state.
// UI thread.
class OverlayControl {
public:
    virtual ~OverlayControl() = default;
    // The new visibility.
    virtual std::expected<bool, std::string> toggle_visibility() = 0;
    // The new click-through state.
    virtual std::expected<bool, std::string> toggle_click_through() = 0;
    // The new opacity of the cycle 1.0, 0.75, 0.5.
    virtual std::expected<double, std::string> cycle_opacity() = 0;
    // Hides the window without changing the visible flag of the overlay's
    // view (the program is about to hand over to an installer).
    virtual void hide_for_exit() = 0;
};

inline constexpr std::string_view kOverlayUnavailable = "The native overlay is unavailable on this platform.";

[[nodiscard]] std::expected<bool, std::string> overlay_toggle_visibility(Shell& app);
[[nodiscard]] std::expected<bool, std::string> overlay_toggle_click_through(Shell& app);
[[nodiscard]] std::expected<double, std::string> overlay_cycle_opacity(Shell& app);

// The facility that `register_overlay_hotkeys` binds with: creates the X11
// facility, makes it deliver to `hotkey_fired` on the UI thread and registers
// it with the shell. Without a display the shortcuts stay unavailable (the
// registration reports it). UI thread, before the loop runs.
[[nodiscard]] std::expected<void, std::string>
install_global_shortcuts(Shell& app, std::optional<std::string> display = {});
// Routes a facility's events to `hotkey_fired` on the UI thread and
// registers it with the shell (tests pass their own facility).
void install_global_shortcuts(Shell& app, std::shared_ptr<GlobalShortcuts> facility);
// Lets go of every binding and stops deliveries. Call before the shell goes.
void release_global_shortcuts(Shell& app);

// `previous` is the set bound before (at start the same record as `next`).
// UI thread.
[[nodiscard]] std::expected<void, std::string> register_overlay_hotkeys(Shell& app, Hotkeys const& previous,
                                                                        Hotkeys const& next);

// Every shortcut event of the facility. UI thread.
void hotkey_fired(Shell& app, platform::ShortcutEvent const& event);

// A text in double quotes with its special characters escaped.
[[nodiscard]] std::string quoted_text(std::string_view text);

} // namespace roost
