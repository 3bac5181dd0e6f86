#pragma once

// The program's tray icon: its menu brings the main window back, shows or
// hides the overlay, and quits — the program's only explicit way to end
// itself. `build_tray_icon` makes it once during set-up; `tray_menu_event`
// handles the clicks on the UI thread. The built tray is kept by the shell
// (as the `TrayHolder` state) until the shell's clean-up or the end.

#include "platform/tray.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace roost {

inline constexpr std::string_view kTrayId = "bastion";
inline constexpr std::string_view kTrayTooltip = "TARNOCK ROOST";

// The menu, in order: show, toggle, quit.
[[nodiscard]] platform::TrayLayout tray_layout();

// The stored 32 × 32 RGBA PNG picture.
[[nodiscard]] std::span<std::uint8_t const> tray_icon_png();

struct TrayHolder {
    std::mutex mutex;
    std::unique_ptr<platform::Tray> tray;
};

// A failure is the text that set-up logs after "tray FAILED: ". UI thread.
[[nodiscard]] std::expected<void, std::string> build_tray_icon(Shell& app);
// The same, with the picture given (a bad picture is logged and left out).
[[nodiscard]] std::expected<void, std::string> build_tray_icon(Shell& app, std::span<std::uint8_t const> png);

// A click on the item `item_id`; unknown ids are ignored. UI thread.
void tray_menu_event(Shell& app, std::string_view item_id);

// Removes the tray icon. UI thread.
void drop_tray_icon(Shell& app);

} // namespace roost
