/*
 * Decides which window may call which built-in function of the shell, and which URLs may be
 * opened. One constant table pairs each function name with a bit mask of windows, and its order is
 * checked while compiling. `builtin_allowed` turns the window label into a bit, finds the name by
 * binary search and tests the bit against the mask; an unknown label or name is refused.
 * `granted_count` and `builtin_functions` read the same table, so a grant is changed in one place.
 * `opener_url_allowed` stands apart and looks only at the URL's text. Nothing here changes at run
 * time.
 */
#include "config/capabilities.hpp"

#include <algorithm>
#include <array>

namespace roost {

namespace {

// Short names keep the table readable. The masks are joined with `|` and tested with `&`, so each
// window needs a bit of its own; a shared bit would give one window the other's grants.
constexpr std::uint8_t M = std::uint8_t(GrantedWindow::Main);
constexpr std::uint8_t O = std::uint8_t(GrantedWindow::Overlay);
constexpr std::uint8_t P = std::uint8_t(GrantedWindow::Players);

// clang-format off
constexpr auto kTable = std::to_array<BuiltinFunction>({
    // Application information
    {"plugin:app|bundle_type", M | O},
    {"plugin:app|identifier", M | O},
    {"plugin:app|name", M | O},
    {"plugin:app|register_listener", M | O},
    {"plugin:app|remove_listener", M | O},
    {"plugin:app|shell_version", M | O},
    {"plugin:app|supports_multiple_windows", M | O},
    {"plugin:app|version", M | O},
    // Events
    {"plugin:event|emit", M | O},
    {"plugin:event|emit_to", M | O},
    {"plugin:event|listen", M | O | P},
    {"plugin:event|unlisten", M | O | P},
    // Images
    {"plugin:image|from_bytes", M | O},
    {"plugin:image|from_path", M | O},
    {"plugin:image|new", M | O},
    {"plugin:image|rgba", M | O},
    {"plugin:image|size", M | O},
    // Menus
    {"plugin:menu|append", M | O},
    {"plugin:menu|create_default", M | O},
    {"plugin:menu|get", M | O},
    {"plugin:menu|insert", M | O},
    {"plugin:menu|is_checked", M | O},
    {"plugin:menu|is_enabled", M | O},
    {"plugin:menu|items", M | O},
    {"plugin:menu|new", M | O},
    {"plugin:menu|popup", M | O},
    {"plugin:menu|prepend", M | O},
    {"plugin:menu|remove", M | O},
    {"plugin:menu|remove_at", M | O},
    {"plugin:menu|set_accelerator", M | O},
    {"plugin:menu|set_as_app_menu", M | O},
    {"plugin:menu|set_as_help_menu_for_nsapp", M | O},
    {"plugin:menu|set_as_window_menu", M | O},
    {"plugin:menu|set_as_windows_menu_for_nsapp", M | O},
    {"plugin:menu|set_checked", M | O},
    {"plugin:menu|set_enabled", M | O},
    {"plugin:menu|set_icon", M | O},
    {"plugin:menu|set_text", M | O},
    {"plugin:menu|text", M | O},
    // URL opener
    {"plugin:opener|open_url", M},
    {"plugin:opener|reveal_item_in_dir", M},
    // Path helpers
    {"plugin:path|basename", M | O},
    {"plugin:path|dirname", M | O},
    {"plugin:path|extname", M | O},
    {"plugin:path|is_absolute", M | O},
    {"plugin:path|join", M | O},
    {"plugin:path|normalize", M | O},
    {"plugin:path|resolve", M | O},
    {"plugin:path|resolve_directory", M | O},
    // Resources
    {"plugin:resources|close", M | O},
    // Tray
    {"plugin:tray|get_by_id", M | O},
    {"plugin:tray|new", M | O},
    {"plugin:tray|remove_by_id", M | O},
    {"plugin:tray|set_icon", M | O},
    {"plugin:tray|set_icon_as_template", M | O},
    {"plugin:tray|set_icon_with_as_template", M | O},
    {"plugin:tray|set_menu", M | O},
    {"plugin:tray|set_show_menu_on_left_click", M | O},
    {"plugin:tray|set_temp_dir_path", M | O},
    {"plugin:tray|set_title", M | O},
    {"plugin:tray|set_tooltip", M | O},
    {"plugin:tray|set_visible", M | O},
    // Updater
    {"plugin:updater|check", M},
    {"plugin:updater|download", M},
    {"plugin:updater|download_and_install", M},
    {"plugin:updater|install", M},
    // Web views
    {"plugin:webview|get_all_webviews", M | O},
    {"plugin:webview|internal_toggle_devtools", M | O},
    {"plugin:webview|webview_position", M | O},
    {"plugin:webview|webview_size", M | O},
    // Windows: queries and visibility, chrome, overlay placement
    {"plugin:window|activity_name", M | O},
    {"plugin:window|available_monitors", M | O},
    {"plugin:window|close", M | P},
    {"plugin:window|current_monitor", M | O},
    {"plugin:window|cursor_position", M | O},
    {"plugin:window|get_all_windows", M | O},
    {"plugin:window|hide", M | O},
    {"plugin:window|inner_position", M | O},
    {"plugin:window|inner_size", M | O},
    {"plugin:window|internal_toggle_maximize", M | O | P},
    {"plugin:window|is_always_on_top", M | O},
    {"plugin:window|is_closable", M | O},
    {"plugin:window|is_decorated", M | O},
    {"plugin:window|is_enabled", M | O},
    {"plugin:window|is_focused", M | O},
    {"plugin:window|is_fullscreen", M | O},
    {"plugin:window|is_maximizable", M | O},
    {"plugin:window|is_maximized", M | O | P},
    {"plugin:window|is_minimizable", M | O},
    {"plugin:window|is_minimized", M | O},
    {"plugin:window|is_resizable", M | O},
    {"plugin:window|is_visible", M | O},
    {"plugin:window|minimize", M | P},
    {"plugin:window|monitor_from_point", M | O},
    {"plugin:window|outer_position", M | O},
    {"plugin:window|outer_size", M | O},
    {"plugin:window|primary_monitor", M | O},
    {"plugin:window|scale_factor", M | O},
    {"plugin:window|scene_identifier", M | O},
    {"plugin:window|set_always_on_top", O},
    {"plugin:window|set_focus", M | O | P},
    {"plugin:window|set_ignore_cursor_events", O},
    {"plugin:window|set_position", O},
    {"plugin:window|set_size", O},
    {"plugin:window|show", M | O},
    {"plugin:window|start_dragging", M | O | P},
    {"plugin:window|theme", M | O},
    {"plugin:window|title", M | O},
    {"plugin:window|toggle_maximize", M | P},
});
// clang-format on

constexpr bool sorted_and_unique() {
    // Comparing neighbours with a strict `<` rejects duplicates as well as wrong order. Names
    // compare byte by byte and a prefix sorts first, so "plugin:menu|remove" comes before
    // "plugin:menu|remove_at". A new entry must go at its sorted place, whatever group heading it
    // falls under.
    for (std::size_t i = 1; i < kTable.size(); ++i) {
        if (!(kTable[i - 1].name < kTable[i].name))
            return false;
    }
    return true;
}
// In a table out of order the search could miss an existing entry and refuse a granted function,
// so a misplaced line stops the build instead.
static_assert(sorted_and_unique(), "the grant table is looked up by binary search");

// Labels must match exactly, including case. Zero stands for a window without any grants, so a
// window with a new label can call none of these functions until it gets a bit here and entries in
// the table.
std::uint8_t window_bit(std::string_view label) {
    if (label == "main")
        return M;
    if (label == "overlay")
        return O;
    if (label == "players")
        return P;
    return 0;
}

} // namespace

// The span views static storage in name order and stays valid for the whole run.
std::span<BuiltinFunction const> builtin_functions() {
    return kTable;
}

// For "plugin:window|set_size" the mask holds only the overlay bit, so "overlay" gets true and
// "main" gets false.
bool builtin_allowed(std::string_view window_label, std::string_view function) {
    auto bit = window_bit(window_label);
    if (bit == 0)
        return false;
    // `lower_bound` returns the first entry not less than the name, which may be a different one:
    // "plugin:window|destroy" lands on "plugin:window|get_all_windows".
    auto it = std::lower_bound(
        kTable.begin(), kTable.end(), function,
        [](BuiltinFunction const& entry, std::string_view name) { return entry.name < name; });
    // The end test must come before the entry is read, and the name test before its mask counts;
    // otherwise an unknown function would borrow the grants of its neighbour.
    return it != kTable.end() && it->name == function && (it->windows & bit) != 0;
}

bool opener_url_allowed(std::string_view url) {
    return url.starts_with("mailto:") || url.starts_with("tel:") || url.starts_with("http://") ||
           url.starts_with("https://");
}

// Counts table entries whose mask includes this window; the players window has 9. An entry shared
// by several windows counts once for each, so the totals of the windows add up to more than the
// table's size.
std::size_t granted_count(GrantedWindow window) {
    auto bit = std::uint8_t(window);
    return std::size_t(
        std::count_if(kTable.begin(), kTable.end(), [&](auto const& e) { return (e.windows & bit) != 0; }));
}

} // namespace roost
