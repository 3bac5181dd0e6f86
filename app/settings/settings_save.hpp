#pragma once

// The settings page's save: checks the input and the revision, moves the
// global shortcuts when they changed, writes settings.json, replaces the
// core's settings view, hands opacity and click-through to the overlay and
// tells every page. A failed save leaves the record, the file, the view and
// the shortcuts as they were and sends nothing.

#include "app/settings/settings_snapshot.hpp"
#include "base/command_error.hpp"
#include "desktop-core/service.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace roost {

// How the save reaches the overlay window's look, registered as a shared
// state by the overlay. Without it both calls fail, which the save reports
// as a warning. UI thread.
class OverlayAppearance {
public:
    virtual ~OverlayAppearance() = default;
    virtual std::expected<void, std::string> apply_opacity(double opacity) = 0;
    virtual std::expected<void, std::string> apply_click_through(bool enabled) = 0;
};

[[nodiscard]] std::expected<void, std::string> overlay_apply_opacity(Shell& app, double opacity);
[[nodiscard]] std::expected<void, std::string> overlay_apply_click_through(Shell& app, bool enabled);

// Needs the `SettingsState` registered with the shell. UI thread.
[[nodiscard]] std::expected<SettingsSnapshot, CommandError>
desktop_settings_save(Shell& app, DesktopState& state, SettingsSnapshot const& input,
                      std::uint64_t expected_revision);

} // namespace roost
