/*
 * Checks that undecodable picture bytes are refused with a message, and that a tray can be made
 * only once a display has a tray host. The second test runs against its own X server: it asks for
 * a tray without a host, adds FakeTrayHost, and asks again.
 */
#include "platform/support/xvfb.hpp"
#include "platform/tray.hpp"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

namespace roost::platform {
namespace {

// A stand-in system tray: owning the tray selection is what makes a display
// have one.
class FakeTrayHost {
public:
    // The owner is an invisible 1x1 input-only window, enough to hold a selection. The suffix S0
    // in the atom's name stands for screen 0, and the atom is created if no client has named it
    // yet.
    explicit FakeTrayHost(std::string const& display) {
        m_connection = xcb_connect(display.c_str(), nullptr);
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        char const* name = "_NET_SYSTEM_TRAY_S0";
        auto* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
        xcb_set_selection_owner(m_connection, m_window, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        // A round trip: the ownership is settled before GTK asks about it over its own connection.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    // Closing the connection destroys the window, which also gives up the selection.
    ~FakeTrayHost() { xcb_disconnect(m_connection); }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_window;
};

TrayLayout layout() {
    return {"bastion", "TARNOCK ROOST", {{"show", "Show"}, {"quit", "Quit"}}};
}

TEST(TrayImage, BrokenPicturesAreRefusedWithTheDecodersText) {
    std::uint8_t const garbage[] = {1, 2, 3, 4};
    auto image = decode_tray_image(garbage);
    ASSERT_FALSE(image);
    EXPECT_FALSE(image.error().empty());
}

// One process, one GTK: the display-dependent cases run in order here.
TEST(TrayOnX11, NeedsAHostAndThenHoldsItsItems) {
    auto server = test::Xvfb::start();
    ASSERT_TRUE(server) << server.error();
    // GTK reads DISPLAY when it initialises, so both this and the choice of the X11 backend have
    // to come before gtk_init_check.
    setenv("DISPLAY", server->display().c_str(), 1);
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    auto refused = create_tray(layout(), nullptr, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the desktop has no tray to show an icon in");

    // Declared after the server, so it disconnects before the server is stopped.
    FakeTrayHost host(server->display());
    auto tray = create_tray(layout(), nullptr, [](std::string_view) {});
    ASSERT_TRUE(tray) << tray.error();
    ASSERT_EQ((*tray)->items().size(), 2u);
    EXPECT_EQ((*tray)->items()[1].id, "quit");
    // The tray goes first, then the pending GTK work is drained while the host and the display
    // still exist.
    tray->reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

} // namespace
} // namespace roost::platform
