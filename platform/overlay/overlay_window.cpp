/*
 * Puts a borderless window above the others on an X display and fills it with pixels from the
 * caller, using XCB directly. OverlayWindow::create builds the one implementation class and runs
 * its open, which makes the connection, the window and the graphics context that the other methods
 * rely on. present scales the pixels by an opacity and sends them through a shared memory segment,
 * or in strips over the connection when sharing fails. take_events drains what the server sent
 * back. The monitor helpers are shared by the window and by overlay_primary_monitor, which opens a
 * short-lived connection of its own.
 */
#include "platform/overlay/overlay_window.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace roost::platform {

namespace {

// XCB hands out replies and errors as malloc'd blocks that the caller must release with free, not
// delete.
template <typename T>
struct FreeReply {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// `number` is the default screen that xcb_connect read from the display name. The result is null
// when the server has fewer screens, and it points into the connection's setup data, so it dies
// with the connection.
xcb_screen_t* screen_of(xcb_connection_t* c, int number) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem && i < number; ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

// Finds a 32-bit TrueColor visual, whose spare 8 bits a compositor reads as alpha. XCB_NONE tells
// open to fall back to the root's visual.
xcb_visualid_t argb_visual(xcb_screen_t* screen) {
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != 32)
            continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
                return v.data->visual_id;
    }
    return XCB_NONE;
}

// An output that is connected but switched off has no CRTC, and a disabled CRTC reports a size of
// zero; both give an empty result so that primary_of moves on.
std::optional<OverlayMonitor> crtc_rect(xcb_connection_t* c, xcb_randr_crtc_t crtc) {
    if (crtc == XCB_NONE)
        return std::nullopt;
    Reply<xcb_randr_get_crtc_info_reply_t> info(
        xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtc, XCB_CURRENT_TIME), nullptr));
    if (!info || info->width == 0 || info->height == 0)
        return std::nullopt;
    return OverlayMonitor{info->x, info->y, info->width, info->height};
}

std::optional<OverlayMonitor> output_rect(xcb_connection_t* c, xcb_randr_output_t output) {
    Reply<xcb_randr_get_output_info_reply_t> info(
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr));
    if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED)
        return std::nullopt;
    return crtc_rect(c, info->crtc);
}

// Tries in turn the output marked primary, the first connected output that shows a picture, and
// the whole screen. It therefore always returns a rectangle, also without RandR.
OverlayMonitor primary_of(xcb_connection_t* c, xcb_screen_t* screen) {
    OverlayMonitor whole{0, 0, screen->width_in_pixels, screen->height_in_pixels};
    auto const* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present)
        return whole;
    // The primary output request came with RandR 1.3; an older server would answer it with an
    // error.
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 3))
        return whole;
    Reply<xcb_randr_get_output_primary_reply_t> primary(
        xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, screen->root), nullptr));
    if (primary && primary->output != XCB_NONE)
        if (auto rect = output_rect(c, primary->output))
            return *rect;
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, screen->root), nullptr));
    if (!resources)
        return whole;
    // This array lies inside `resources`, so the reply must outlive the loop.
    auto const* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    for (int i = 0; i < count; ++i)
        if (auto rect = output_rect(c, outputs[i]))
            return *rect;
    return whole;
}

void set_text_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, std::string_view text) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
}

// Owns the connection and everything made on it. Apart from the destructor, the public methods
// expect that open has succeeded, since they use m_c, m_screen and m_window unchecked.
class XcbOverlayWindow final : public OverlayWindow {
public:
    // Also runs after an open that failed halfway, hence the tests. The shared segment goes first
    // because detaching it needs the live connection. A connection in error state still has to be
    // passed to xcb_disconnect to free it.
    ~XcbOverlayWindow() override {
        drop_shm();
        if (m_c) {
            if (m_window != XCB_NONE)
                xcb_destroy_window(m_c, m_window);
            if (m_colormap != XCB_NONE)
                xcb_free_colormap(m_c, m_colormap);
            xcb_flush(m_c);
            xcb_disconnect(m_c);
        }
    }

    std::expected<void, std::string> open(std::optional<std::string> const& display, OverlayGeometry g,
                                          bool click_through, OverlayWindowNames const& names) {
        int number = 0;
        m_c = xcb_connect(display ? display->c_str() : nullptr, &number);
        if (xcb_connection_has_error(m_c))
            return std::unexpected(std::string("cannot open the X display"));
        m_screen = screen_of(m_c, number);
        if (!m_screen)
            return std::unexpected(std::string("the X display has no such screen"));

        m_visual = argb_visual(m_screen);
        m_depth = 32;
        if (m_visual == XCB_NONE) {
            m_visual = m_screen->root_visual;
            m_depth = m_screen->root_depth;
        } else {
            // A window whose visual differs from its parent's cannot inherit the parent's
            // colormap; without one of its own the server would refuse it with a match error.
            m_colormap = xcb_generate_id(m_c);
            xcb_create_colormap(m_c, XCB_COLORMAP_ALLOC_NONE, m_colormap, m_screen->root, m_visual);
        }
        m_argb = m_depth == 32;

        m_window = xcb_generate_id(m_c);
        // clamp keeps the values inside 16 bits, so the narrowing casts in the create request lose
        // nothing.
        m_geometry = clamp(g);
        std::uint32_t mask =
            XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
        // The server reads the values in ascending order of their mask bits, so this order is
        // fixed: back pixel, border pixel, override-redirect, event mask, colormap. The fifth is
        // sent only when the mask gains XCB_CW_COLORMAP below. The border pixel is set even though
        // the border is 0 wide, because the default copies the parent's border, which fails when
        // the depths differ. Override-redirect 1 keeps the window manager from placing or framing
        // the window.
        std::uint32_t values[5] = {0, 0, 1,
                                   XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                       XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_1_MOTION,
                                   m_colormap};
        if (m_colormap != XCB_NONE)
            mask |= XCB_CW_COLORMAP;
        // The checked form makes the wait below report a refusal here rather than as a stray event
        // later.
        auto cookie = xcb_create_window_checked(
            m_c, m_depth, m_window, m_screen->root, static_cast<std::int16_t>(m_geometry.x),
            static_cast<std::int16_t>(m_geometry.y), static_cast<std::uint16_t>(m_geometry.width),
            static_cast<std::uint16_t>(m_geometry.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_visual, mask,
            values);
        if (Reply<xcb_generic_error_t> error{xcb_request_check(m_c, cookie)}) {
            // The id never became a window, so the destructor must not destroy it.
            m_window = XCB_NONE;
            return std::unexpected("the X server refused the window (error " +
                                   std::to_string(error->error_code) + ")");
        }
        set_text_property(m_c, m_window, XCB_ATOM_WM_NAME, names.title);
        // WM_CLASS holds two strings, instance then class, each ended by a zero byte. The zeros
        // are appended as characters, and the string_view carries the length, so neither cuts the
        // text short.
        auto wm_class = std::string("overlay") + '\0' + names.class_name + '\0';
        set_text_property(m_c, m_window, XCB_ATOM_WM_CLASS, wm_class);
        // Input hint false: a window manager that looks at it anyway never
        // hands this window the focus.
        std::uint32_t hints[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                            hints);

        m_gc = xcb_generate_id(m_c);
        xcb_create_gc(m_c, m_gc, m_window, 0, nullptr);

        auto const* fixes = xcb_get_extension_data(m_c, &xcb_xfixes_id);
        if (fixes && fixes->present) {
            // A client must announce its XFixes version before other requests of that extension.
            // Regions, which set_click_through needs, came with version 2.
            Reply<xcb_xfixes_query_version_reply_t> version(
                xcb_xfixes_query_version_reply(m_c, xcb_xfixes_query_version(m_c, 2, 0), nullptr));
            m_xfixes = version && version->major_version >= 2;
        }
        auto const* shm = xcb_get_extension_data(m_c, &xcb_shm_id);
        // Tells only that the extension exists. Whether the server can reach our memory is learned
        // by ensure_shm at the first present, which may clear the flag.
        m_shm_wanted = shm && shm->present;
        // Done before the window is first mapped, so it never takes a click in between.
        if (click_through)
            set_click_through(true);
        xcb_flush(m_c);
        return {};
    }

    // Waiting for a reply can move events from this descriptor into XCB's own queue. After present
    // or set_click_through, take_events may thus have events although the descriptor is not
    // readable.
    int connection_fd() const override { return xcb_get_file_descriptor(m_c); }
    bool broken() const override { return xcb_connection_has_error(m_c) != 0; }
    std::uint32_t window_id() const override { return m_window; }
    bool translucent() const override { return m_argb; }
    OverlayMonitor screen() const override {
        return OverlayMonitor{0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels};
    }
    std::optional<OverlayMonitor> primary_monitor() override { return primary_of(m_c, m_screen); }

    void set_geometry(OverlayGeometry g) override {
        m_geometry = clamp(g);
        // The order follows the mask bits. A negative position wraps in the cast, -5 to
        // 0xFFFFFFFB, and the server takes the low 16 bits as signed, giving -5 again. Each move
        // also raises the window.
        std::uint32_t values[5] = {static_cast<std::uint32_t>(m_geometry.x),
                                   static_cast<std::uint32_t>(m_geometry.y),
                                   static_cast<std::uint32_t>(m_geometry.width),
                                   static_cast<std::uint32_t>(m_geometry.height), XCB_STACK_MODE_ABOVE};
        xcb_configure_window(m_c, m_window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                             values);
        xcb_flush(m_c);
    }

    // Raises the window as well as mapping it, since no window manager keeps an override-redirect
    // window on top.
    void show() override {
        xcb_map_window(m_c, m_window);
        std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_c, m_window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(m_c);
    }

    void hide() override {
        xcb_unmap_window(m_c, m_window);
        xcb_flush(m_c);
    }

    // Does nothing without XFixes, and the window then keeps taking clicks. The closing focus
    // query is there for its reply alone: the server handles a connection's requests in order, so
    // the answer proves that the shape change has been carried out.
    void set_click_through(bool on) override {
        if (!m_xfixes)
            return;
        if (on) {
            // An empty input region: the pointer passes to what lies below.
            auto region = xcb_generate_id(m_c);
            xcb_xfixes_create_region(m_c, region, 0, nullptr);
            xcb_xfixes_set_window_shape_region(m_c, m_window, XCB_SHAPE_SK_INPUT, 0, 0, region);
            // The window has its own copy of the shape by now, so the region can go at once.
            xcb_xfixes_destroy_region(m_c, region);
        } else {
            // No region at all resets the input shape to the whole window, unlike the empty region
            // above, which matches no point.
            xcb_xfixes_set_window_shape_region(m_c, m_window, XCB_SHAPE_SK_INPUT, 0, 0, XCB_NONE);
        }
        // Wait until the server has it: the next click after this call (and
        // after the report that follows it) must already go its new way.
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

    // Expects rows packed without padding, `width` pixels each, and ignores a call whose span is
    // too short. Extra pixels at the end are not read. The image goes to the window's top left
    // corner; the window itself is not resized.
    void present(std::span<std::uint32_t const> pixels, std::int32_t width, std::int32_t height,
                 std::uint8_t alpha) override {
        if (width < 1 || height < 1 || pixels.size() < std::size_t(width) * std::size_t(height))
            return;
        auto count = std::size_t(width) * std::size_t(height);
        std::uint32_t* target = nullptr;
        // A failed ensure_shm clears m_shm_wanted, so this frame and all later ones take the
        // staging route.
        if (m_shm_wanted && ensure_shm(count * 4))
            target = m_shm_pixels;
        else {
            m_staging.resize(count);
            target = m_staging.data();
        }
        // Without an alpha channel, scaling would only darken the picture, so the opacity is
        // dropped.
        copy_scaled(pixels.first(count), target, m_argb ? alpha : std::uint8_t(255));
        if (target == m_shm_pixels) {
            xcb_shm_put_image(m_c, m_window, m_gc, std::uint16_t(width), std::uint16_t(height), 0, 0,
                              std::uint16_t(width), std::uint16_t(height), 0, 0, m_depth,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, 0, m_shm_seg, 0);
            // The segment is rewritten by the next present: wait until the
            // server has read it.
            std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
            return;
        }
        put_in_pieces(target, width, height);
    }

    // Empties the queue without blocking. Several exposures collapse into one flag, while presses
    // and releases are kept one by one in order.
    OverlayWindowEvents take_events() override {
        OverlayWindowEvents out;
        while (auto* event = xcb_poll_for_event(m_c)) {
            // The top bit marks events sent by another client; masking it off treats those like
            // the server's own.
            switch (event->response_type & 0x7f) {
            case XCB_EXPOSE:
                out.exposed = true;
                break;
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE: {
                auto const* b = reinterpret_cast<xcb_button_press_event_t const*>(event);
                out.pointer.push_back(OverlayPointerEvent{
                    (event->response_type & 0x7f) == XCB_BUTTON_PRESS ? OverlayPointerEvent::Kind::Press
                                                                      : OverlayPointerEvent::Kind::Release,
                    b->detail, b->event_x, b->event_y, b->root_x, b->root_y});
                break;
            }
            // Motion arrives only while button 1 is held, as the event mask asks. A press or
            // release ends a run: motion, motion, press, motion comes out as the second motion,
            // the press and the last motion.
            case XCB_MOTION_NOTIFY: {
                auto const* m = reinterpret_cast<xcb_motion_notify_event_t const*>(event);
                OverlayPointerEvent motion{
                    OverlayPointerEvent::Kind::Motion, 0, m->event_x, m->event_y, m->root_x, m->root_y};
                // Only the latest position of a run of motions matters.
                if (!out.pointer.empty() && out.pointer.back().kind == OverlayPointerEvent::Kind::Motion)
                    out.pointer.back() = motion;
                else
                    out.pointer.push_back(motion);
                break;
            }
            default:
                break;
            }
            std::free(event);
        }
        return out;
    }

private:
    // X positions are signed 16-bit values, and a window with a zero side is an error, so sizes
    // start at 1.
    static OverlayGeometry clamp(OverlayGeometry g) {
        g.x = std::clamp(g.x, -32768, 32767);
        g.y = std::clamp(g.y, -32768, 32767);
        g.width = std::clamp(g.width, 1, 32767);
        g.height = std::clamp(g.height, 1, 32767);
        return g;
    }

    // `to` must have room for from.size() pixels. Every byte is scaled, the alpha byte too, which
    // keeps premultiplied colours in step with their alpha. Adding 127 rounds to nearest: a byte
    // of 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    static void copy_scaled(std::span<std::uint32_t const> from, std::uint32_t* to, std::uint8_t alpha) {
        if (alpha == 255) {
            std::memcpy(to, from.data(), from.size_bytes());
            return;
        }
        std::uint32_t a = alpha;
        for (std::size_t i = 0; i < from.size(); ++i) {
            auto p = from[i];
            auto scale = [&](int shift) { return (((p >> shift) & 0xffu) * a + 127u) / 255u << shift; };
            to[i] = scale(24) | scale(16) | scale(8) | scale(0);
        }
    }

    // Makes sure the segment holds at least `bytes`. It only ever grows, so a smaller image reuses
    // the larger segment. Every failure clears m_shm_wanted, which stops a fresh attempt on each
    // frame.
    bool ensure_shm(std::size_t bytes) {
        if (m_shm_pixels && m_shm_bytes >= bytes)
            return true;
        drop_shm();
        int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) {
            m_shm_wanted = false;
            return false;
        }
        void* at = ::shmat(id, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            ::shmctl(id, IPC_RMID, nullptr);
            m_shm_wanted = false;
            return false;
        }
        m_shm_seg = xcb_generate_id(m_c);
        // Waiting for the answer here puts the server's attach before the removal mark below; the
        // mark then lets the kernel free the memory even if this process dies.
        Reply<xcb_generic_error_t> error{
            xcb_request_check(m_c, xcb_shm_attach_checked(m_c, m_shm_seg, id, 0))};
        // Once the server holds it, the segment goes when both sides let go.
        ::shmctl(id, IPC_RMID, nullptr);
        if (error) {
            // A server on another machine cannot reach our memory.
            ::shmdt(at);
            m_shm_wanted = false;
            return false;
        }
        m_shm_pixels = static_cast<std::uint32_t*>(at);
        m_shm_bytes = bytes;
        return true;
    }

    // Leaves m_shm_wanted alone, so ensure_shm can replace a segment that is too small. Clearing
    // m_shm_pixels makes a second call do nothing.
    void drop_shm() {
        if (!m_shm_pixels)
            return;
        xcb_shm_detach(m_c, m_shm_seg);
        xcb_flush(m_c);
        ::shmdt(m_shm_pixels);
        m_shm_pixels = nullptr;
        m_shm_bytes = 0;
    }

    // Sends full-width strips. With a limit of 262140 bytes and a width of 400, a row takes 1600
    // bytes and (262140 - 64) / 1600 gives 163 rows, so a height of 400 goes out as 163, 163 and
    // 74. The 64 bytes held back leave room for the request header, and max keeps the step from
    // being 0, which would loop forever.
    void put_in_pieces(std::uint32_t const* pixels, std::int32_t width, std::int32_t height) {
        // The request must fit the server's maximum length (in 4-byte units).
        std::size_t limit = std::size_t(xcb_get_maximum_request_length(m_c)) * 4;
        std::size_t row_bytes = std::size_t(width) * 4;
        auto rows = std::int32_t(std::max<std::size_t>(1, (limit - 64) / row_bytes));
        for (std::int32_t y = 0; y < height; y += rows) {
            auto n = std::min(rows, height - y);
            xcb_put_image(
                m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc, std::uint16_t(width), std::uint16_t(n), 0,
                std::int16_t(y), 0, m_depth, std::uint32_t(row_bytes * std::size_t(n)),
                reinterpret_cast<std::uint8_t const*>(pixels + std::size_t(y) * std::size_t(width)));
        }
        xcb_flush(m_c);
    }

    xcb_connection_t* m_c = nullptr;
    xcb_screen_t* m_screen = nullptr;
    xcb_window_t m_window = XCB_NONE;
    xcb_colormap_t m_colormap = XCB_NONE;
    xcb_visualid_t m_visual = XCB_NONE;
    xcb_gcontext_t m_gc = XCB_NONE;
    std::uint8_t m_depth = 24;
    bool m_argb = false;
    bool m_xfixes = false;
    // True while shared memory is still worth trying; once ensure_shm fails it stays false for the
    // life of the window.
    bool m_shm_wanted = false;
    xcb_shm_seg_t m_shm_seg = XCB_NONE;
    std::uint32_t* m_shm_pixels = nullptr;
    // The size the segment was made with, which may exceed what the current image needs.
    std::size_t m_shm_bytes = 0;
    // Used only when shared memory is not; kept between frames to reuse its allocation.
    std::vector<std::uint32_t> m_staging;
    OverlayGeometry m_geometry;
};

} // namespace

// Empty when the display cannot be opened or lacks the screen. The disconnect runs in either case,
// because xcb_connect returns an object to be freed even on failure. `out` holds plain numbers, so
// it outlives the connection.
std::optional<OverlayMonitor> overlay_primary_monitor(std::optional<std::string> display) {
    int number = 0;
    auto* c = xcb_connect(display ? display->c_str() : nullptr, &number);
    std::optional<OverlayMonitor> out;
    if (!xcb_connection_has_error(c))
        if (auto* screen = screen_of(c, number))
            out = primary_of(c, screen);
    xcb_disconnect(c);
    return out;
}

// When open fails, the half-built window is destroyed on return, and its destructor releases
// whatever had been made by then.
std::expected<std::unique_ptr<OverlayWindow>, std::string>
OverlayWindow::create(std::optional<std::string> display, OverlayGeometry geometry, bool click_through,
                      OverlayWindowNames const& names) {
    auto window = std::make_unique<XcbOverlayWindow>();
    if (auto opened = window->open(display, geometry, click_through, names); !opened)
        return std::unexpected(opened.error());
    return window;
}

} // namespace roost::platform
