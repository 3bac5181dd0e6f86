/*
 * Describes the tray menu, creates the icon and turns clicks into program actions. The item ids in
 * the layout are the strings the click handler compares, so both must change together. A finished
 * tray is handed to the shell inside a holder, and dropping the icon later takes it out of that
 * same holder.
 */
#include "app/desktop/tray.hpp"

#include "app/desktop/hotkeys.hpp"
#include "base/log.hpp"

namespace roost {

platform::TrayLayout tray_layout() {
    return {
        .id = std::string(kTrayId),
        .tooltip = std::string(kTrayTooltip),
        .items = {{"show", "Show TARNOCK ROOST"}, {"toggle", "Toggle overlay"}, {"quit", "Quit"}},
    };
}

std::expected<void, std::string> build_tray_icon(Shell& app) {
    return build_tray_icon(app, tray_icon_png());
}

std::expected<void, std::string> build_tray_icon(Shell& app, std::span<std::uint8_t const> png) {
    auto layout = tray_layout();
    std::shared_ptr<platform::TrayImage const> icon;
    if (auto decoded = platform::decode_tray_image(png))
        icon = std::move(*decoded);
    else
        append_app_log("tray icon load FAILED: " + decoded.error());

    // The callback keeps a reference to the shell, so the shell must outlive the tray.
    auto tray = platform::create_tray(layout, std::move(icon),
                                      [&app](std::string_view item_id) { tray_menu_event(app, item_id); });
    if (!tray)
        return std::unexpected(tray.error());
    auto holder = std::make_shared<TrayHolder>();
    holder->tray = std::move(*tray);
    if (!app.manage<TrayHolder>(holder)) {
        // A second tray replaces nothing: the first one stays.
        return std::unexpected(std::string("a tray icon already exists"));
    }
    return {};
}

void tray_menu_event(Shell& app, std::string_view item_id) {
    if (item_id == "toggle") {
        (void)overlay_toggle_visibility(app);
        append_app_log("tray: toggle overlay");
    } else if (item_id == "show") {
        if (app.has_window("main"))
            (void)app.show_and_focus("main");
        append_app_log("tray: show main");
    } else if (item_id == "quit") {
        append_app_log("tray: quit");
        app.exit(0);
    }
}

void drop_tray_icon(Shell& app) {
    auto holder = app.states().find<TrayHolder>();
    if (!holder)
        return;
    // Declared outside the lock's scope, so the tray is destroyed only after the mutex is
    // released. A second call moves out a null pointer and changes nothing.
    std::unique_ptr<platform::Tray> gone;
    {
        std::lock_guard lock(holder->mutex);
        gone = std::move(holder->tray);
    }
}

} // namespace roost
