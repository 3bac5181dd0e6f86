/*
 * Opens one XCB connection and answers questions about windows by sending a request and blocking
 * for its reply, so a result describes the server at that moment. A failed request gives an empty
 * or default value instead of an error: a window that has vanished reads as not viewable and zero
 * sized. The input methods end in a round trip through sync(), so their effect is in place before
 * the test's next step. Check ok() after construction, because root(), and what is built on it,
 * reads the screen found there.
 */
#pragma once

// A test's own X client beside the program under test: reads the window tree,
// the focus and window attributes, makes plain windows that record the
// clicks they get, and moves and clicks the pointer through XTEST. Every wait
// is bounded.

#include "tests/support/time_scale.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace roost::test {

// The position is relative to the parent window. make_window() narrows the four values to the
// protocol's 16-bit fields.
struct XWindowGeometry {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(XWindowGeometry const&) const = default;
};

class XProbe {
public:
    explicit XProbe(std::string const& display) {
        m_c = xcb_connect(display.c_str(), nullptr);
        // xcb_connect returns an object even when it fails, so the error check decides: m_screen
        // then stays null and ok() answers false.
        if (!xcb_connection_has_error(m_c))
            m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    }
    // The server destroys the connection's windows when it closes, so those from make_window()
    // live no longer than the probe.
    ~XProbe() { xcb_disconnect(m_c); }
    XProbe(XProbe const&) = delete;
    XProbe& operator=(XProbe const&) = delete;

    [[nodiscard]] bool ok() const { return m_screen != nullptr; }
    [[nodiscard]] xcb_window_t root() const { return m_screen->root; }

    // The root's children, bottom first.
    [[nodiscard]] std::vector<xcb_window_t> stacking() const {
        std::vector<xcb_window_t> out;
        // The null error argument makes xcb drop a failure and return no reply. The children lie
        // inside the malloc'ed reply, so they are copied out before the free.
        if (auto* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, root()), nullptr)) {
            auto* children = xcb_query_tree_children(tree);
            out.assign(children, children + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
        return out;
    }

    [[nodiscard]] std::string name_of(xcb_window_t w) const {
        std::string out;
        // The length counts four-byte units, so at most 1024 bytes of the name come back. A
        // property of another type than STRING yields no value.
        auto cookie = xcb_get_property(m_c, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256);
        if (auto* reply = xcb_get_property_reply(m_c, cookie, nullptr)) {
            out.assign(static_cast<char const*>(xcb_get_property_value(reply)),
                       std::size_t(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        return out;
    }

    [[nodiscard]] std::optional<xcb_window_t> find_named(std::string_view name) const {
        // The search starts at the bottom of the stack, so of two windows with the same name the
        // lower one is returned.
        for (auto w : stacking())
            if (name_of(w) == name)
                return w;
        return std::nullopt;
    }

    [[nodiscard]] bool viewable(xcb_window_t w) const {
        bool out = false;
        if (auto* a = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr)) {
            // Viewable asks more than mapped: the ancestors have to be mapped too.
            out = a->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(a);
        }
        return out;
    }

    [[nodiscard]] bool override_redirect(xcb_window_t w) const {
        bool out = false;
        if (auto* a = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr)) {
            out = a->override_redirect != 0;
            std::free(a);
        }
        return out;
    }

    [[nodiscard]] XWindowGeometry geometry(xcb_window_t w) const {
        XWindowGeometry out;
        if (auto* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr)) {
            out = {g->x, g->y, g->width, g->height};
            std::free(g);
        }
        return out;
    }

    [[nodiscard]] xcb_window_t focus() const {
        // XCB_NONE is the answer both for a failed request and when nothing has the focus.
        xcb_window_t out = XCB_NONE;
        if (auto* f = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)) {
            out = f->focus;
            std::free(f);
        }
        return out;
    }

    // The four bytes of one pixel of a window, as the server holds them.
    [[nodiscard]] std::optional<std::uint32_t> pixel(xcb_window_t w, std::int16_t x, std::int16_t y) const {
        auto cookie = xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, x, y, 1, 1, ~0u);
        auto* reply = xcb_get_image_reply(m_c, cookie, nullptr);
        if (!reply)
            return std::nullopt;
        std::uint32_t out = 0;
        if (xcb_get_image_data_length(reply) >= 4)
            out = *reinterpret_cast<std::uint32_t const*>(xcb_get_image_data(reply));
        std::free(reply);
        return out;
    }

    // Every pixel of a window, rows top first; empty when it cannot be read.
    [[nodiscard]] std::vector<std::uint32_t> image(xcb_window_t w) const {
        auto g = geometry(w);
        std::vector<std::uint32_t> out;
        auto cookie = xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, std::uint16_t(g.width),
                                    std::uint16_t(g.height), ~0u);
        if (auto* reply = xcb_get_image_reply(m_c, cookie, nullptr)) {
            auto const* data = reinterpret_cast<std::uint32_t const*>(xcb_get_image_data(reply));
            // The data length is in bytes: 320x240 pixels of four bytes are 307200 bytes, giving
            // 76800 entries.
            out.assign(data, data + xcb_get_image_data_length(reply) / 4);
            std::free(reply);
        }
        return out;
    }

    // A mapped window that takes the focus and records its button presses.
    xcb_window_t make_window(XWindowGeometry g, std::string_view name) {
        auto w = xcb_generate_id(m_c);
        // The protocol reads the values in ascending order of their mask bits, so the background
        // pixel comes before the event mask.
        std::uint32_t values[2] = {m_screen->white_pixel, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, root(), std::int16_t(g.x), std::int16_t(g.y),
                          std::uint16_t(g.width), std::uint16_t(g.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          m_screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(name.size()), name.data());
        xcb_map_window(m_c, w);
        sync();
        // The server rejects focus on a window that is not viewable, so the map request has to go
        // first.
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        sync();
        return w;
    }

    void move_pointer(std::int32_t x, std::int32_t y) {
        // Detail 0 makes the motion absolute, in root coordinates.
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), std::int16_t(x),
                            std::int16_t(y), 0);
        sync();
    }
    void button(bool press) {
        xcb_test_fake_input(m_c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE,
                            0, 0, 0);
        sync();
    }
    void click_at(std::int32_t x, std::int32_t y) {
        move_pointer(x, y);
        button(true);
        button(false);
    }

    // The button presses that reached the probe's own windows since the last call.
    [[nodiscard]] std::vector<xcb_window_t> take_presses() {
        // The round trip brings in the presses the server had already sent, so the polling below
        // need not wait for them.
        sync();
        std::vector<xcb_window_t> out;
        while (auto* e = xcb_poll_for_event(m_c)) {
            // The mask strips the bit that marks events sent by another client. Other events, and
            // errors of unchecked requests, are freed and dropped here.
            if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS)
                out.push_back(reinterpret_cast<xcb_button_press_event_t*>(e)->event);
            std::free(e);
        }
        return out;
    }

    // The server handles one connection's requests in order, so this reply proves the earlier ones
    // were carried out.
    void sync() const { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    // Asks again until `done` holds or `bound` passes, waiting on this
    // connection in between.
    bool wait_until(std::function<bool()> const& done,
                    std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
        auto deadline = std::chrono::steady_clock::now() + scaled(bound);
        // The condition is tested before the deadline, so `done` runs at least once.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // The 2 ms limit lets conditions that cause no traffic on this connection be noticed
            // too.
            pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
            (void)::poll(&p, 1, 2);
        }
        return true;
    }

private:
    xcb_connection_t* m_c = nullptr;
    xcb_screen_t* m_screen = nullptr;
};

} // namespace roost::test
