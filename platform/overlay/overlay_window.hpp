#pragma once

// The overlay's X11 window: a 32-bit ARGB window when the server has such a
// visual (translucent under a compositor, opaque without one), override-
// redirect so no window manager decorates, places or focuses it, and never
// given the input focus by us. Click-through empties its input shape
// (XFixes), so every click goes to the window below. Pictures are pushed
// through shared memory (XShm) when the server offers it, else with plain
// PutImage requests. Owned and used by one thread only.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace roost::platform {

struct OverlayMonitor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(OverlayMonitor const&) const = default;
};

struct OverlayGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 1;
    std::int32_t height = 1;
    bool operator==(OverlayGeometry const&) const = default;
};

struct OverlayPointerEvent {
    enum class Kind : std::uint8_t { Press, Release, Motion };
    Kind kind = Kind::Press;
    std::uint8_t button = 0; // 1 is the left button; 0 for motion
    std::int32_t x = 0;      // window coordinates
    std::int32_t y = 0;
    std::int32_t root_x = 0; // screen coordinates
    std::int32_t root_y = 0;
};

struct OverlayWindowEvents {
    std::vector<OverlayPointerEvent> pointer;
    bool exposed = false; // the window's pixels must be pushed again
};

// The primary monitor of `display` (DISPLAY when absent) through RandR: the
// output marked primary, else the first lit one, else the whole screen.
// Nothing when the display cannot be opened.
[[nodiscard]] std::optional<OverlayMonitor> overlay_primary_monitor(std::optional<std::string> display = {});

// The window's title and its WM_CLASS class name.
struct OverlayWindowNames {
    std::string title = "TARNOCK ROOST Overlay";
    std::string class_name = "TarnockRoostOverlay";
};

class OverlayWindow {
public:
    // Opens its own connection and creates the window, unmapped.
    [[nodiscard]] static std::expected<std::unique_ptr<OverlayWindow>, std::string>
    create(std::optional<std::string> display, OverlayGeometry geometry, bool click_through,
           OverlayWindowNames const& names = {});

    virtual ~OverlayWindow() = default;

    // Readable when events arrived; poll it beside any other descriptor.
    [[nodiscard]] virtual int connection_fd() const = 0;
    // The connection has failed for good (the server went away).
    [[nodiscard]] virtual bool broken() const = 0;
    [[nodiscard]] virtual std::uint32_t window_id() const = 0;
    [[nodiscard]] virtual bool translucent() const = 0;
    // The size of the screen the window lives on.
    [[nodiscard]] virtual OverlayMonitor screen() const = 0;
    [[nodiscard]] virtual std::optional<OverlayMonitor> primary_monitor() = 0;

    // Moves and sizes the window and puts it on top of its siblings.
    virtual void set_geometry(OverlayGeometry geometry) = 0;
    // Maps it on top of every other window, without taking the focus.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void set_click_through(bool on) = 0;
    // Pushes premultiplied B, G, R, A pixels (one 32-bit value each, rows
    // top first) scaled by `alpha` / 255. A size other than the window's is
    // drawn from the top-left corner.
    virtual void present(std::span<std::uint32_t const> pixels, std::int32_t width, std::int32_t height,
                         std::uint8_t alpha) = 0;
    // Everything that arrived since the last call; never waits.
    [[nodiscard]] virtual OverlayWindowEvents take_events() = 0;
};

} // namespace roost::platform
