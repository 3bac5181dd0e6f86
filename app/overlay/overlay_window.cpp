// The overlay thread's handling of commands: the placement with its minimum
// size, the saves of overlay.json after each change and the reports to the
// bridge. This form runs without a window to show; the reports and saves are
// the ones the window makes.

#include "app/overlay/native_overlay.hpp"

#include <pthread.h>

namespace roost {

namespace {

// The overlay's state when there is no window. The room and the picture are kept as they arrive,
// but appear in no report and are not saved.
struct HeadlessOverlay {
    OverlayPrefs placement;
    bool visible = false;
    std::optional<OverlayRoomView> room;
    std::optional<OverlayMapImage> map;
    Sender<OverlayStateView> reports;

    void report() const {
        reports.send(OverlayStateView{placement.opacity, placement.x, placement.y, placement.w, placement.h,
                                      visible, placement.click_through, placement.collapsed});
    }
    // The result of the save is ignored: the new value holds in memory and is reported even if the
    // file could not be written.
    void set_collapsed(bool collapsed) {
        placement.collapsed = collapsed;
        (void)overlay_prefs_save(placement);
        report();
    }
    void apply(OverlayCommand command) {
        std::visit(
            [&](auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, overlay_command::Show> ||
                              std::is_same_v<T, overlay_command::Hide>) {
                    // Visibility is reported but is not part of the saved placement, so nothing is
                    // written here.
                    visible = std::is_same_v<T, overlay_command::Show>;
                    report();
                } else if constexpr (std::is_same_v<T, overlay_command::ToggleCollapsed>) {
                    set_collapsed(!placement.collapsed);
                } else if constexpr (std::is_same_v<T, overlay_command::SetCollapsed>) {
                    set_collapsed(c.collapsed);
                } else if constexpr (std::is_same_v<T, overlay_command::SetOpacity>) {
                    placement.opacity = overlay_clamp_opacity(c.value);
                    (void)overlay_prefs_save(placement);
                    report();
                } else if constexpr (std::is_same_v<T, overlay_command::SetClickThrough>) {
                    placement.click_through = c.on;
                    (void)overlay_prefs_save(placement);
                    report();
                } else if constexpr (std::is_same_v<T, overlay_command::Place>) {
                    // Takes the whole placement over, then brings opacity and both sides into
                    // range again. The position is kept as given.
                    placement = c.prefs;
                    placement.opacity = overlay_clamp_opacity(c.prefs.opacity);
                    placement.w = overlay_clamp_side(c.prefs.w, kOverlayMinWidth);
                    placement.h = overlay_clamp_side(c.prefs.h, kOverlayMinHeight);
                    // Marks the rectangle as chosen, so the next start loads it in place of the
                    // default one.
                    placement.placed = true;
                    (void)overlay_prefs_save(placement);
                    report();
                } else if constexpr (std::is_same_v<T, overlay_command::SetRoomView>) {
                    room = std::move(c.view);
                } else {
                    map = std::move(c.image);
                }
            },
            command);
    }
};

} // namespace

// Blocks on the channel itself, so it has no use for the wake cell and leaves that parameter
// unnamed.
void overlay_headless_thread(Receiver<OverlayCommand> commands, Sender<OverlayStateView> reports,
                             OverlayWakeCell) {
    pthread_setname_np(pthread_self(), "overlay");
    HeadlessOverlay overlay{.reports = std::move(reports)};
    auto& p = overlay.placement;
    p = overlay_prefs_load();
    // The first-run rectangle assumes a screen 1920 wide: x is 1376, and with a width of 520 that
    // leaves 24 to the right edge.
    if (!p.placed) {
        p = OverlayPrefs{.x = 1920 - 544, .y = 60, .w = 520, .h = 720, .placed = true};
        (void)overlay_prefs_save(p);
    }
    // Corrects values loaded from the file in memory only; the file changes with the next save.
    p.opacity = overlay_clamp_opacity(p.opacity);
    p.w = overlay_clamp_side(p.w, kOverlayMinWidth);
    p.h = overlay_clamp_side(p.h, kOverlayMinHeight);
    // Sent before any command is handled, so the receiver knows the placement from the start.
    overlay.report();
    // Sleeps until a command arrives; the loop and the thread's work end when the channel has no
    // more to give.
    while (auto command = commands.receive())
        overlay.apply(std::move(*command));
}

} // namespace roost
