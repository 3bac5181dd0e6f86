// The overlay window on a private X server, watched by a second client.

#include "platform/overlay/overlay_window.hpp"
#include "platform/support/x_probe.hpp"
#include "platform/support/xvfb.hpp"

#include <gtest/gtest.h>

namespace roost::platform {
namespace {

// Each test gets a fresh X server, a probe connected as a separate client, and an overlay of 200
// by 120 at (100, 80). The members are declared in that order so that they are destroyed in
// reverse: the window and the probe go before the server they are connected to.
struct OverlayWindowOnX : ::testing::Test {
    void SetUp() override {
        auto started = test::Xvfb::start("640x480x24");
        ASSERT_TRUE(started) << started.error();
        server.emplace(std::move(*started));
        probe.emplace(server->display());
        ASSERT_TRUE(probe->ok());
        auto made = OverlayWindow::create(server->display(), {100, 80, 200, 120}, false);
        ASSERT_TRUE(made) << made.error();
        window = std::move(*made);
    }

    // Until the overlay has seen a press of its own.
    bool overlay_saw_press() {
        // Events travel through the server, so a press may arrive after the click call returns.
        // Each pass takes the events gathered so far and looks for a press among them.
        return probe->wait_until([&] {
            for (auto const& e : window->take_events().pointer)
                if (e.kind == OverlayPointerEvent::Kind::Press)
                    return true;
            return false;
        });
    }

    std::optional<test::Xvfb> server;
    std::optional<test::XProbe> probe;
    std::unique_ptr<OverlayWindow> window;
};

TEST_F(OverlayWindowOnX, StartsUnmappedAndShowsOnTopWithoutTakingTheFocus) {
    auto id = window->window_id();
    EXPECT_EQ(probe->find_named("TARNOCK ROOST Overlay"), id);
    EXPECT_FALSE(probe->viewable(id));
    // Override-redirect keeps a window manager from placing, decorating or focusing the window.
    EXPECT_TRUE(probe->override_redirect(id));
    EXPECT_TRUE(window->translucent()) << "Xvfb at depth 24 still offers a 32-bit visual";

    auto game = probe->make_window({0, 0, 640, 480}, "game");
    // The focus has to be on the game beforehand, otherwise the later check that it stayed there
    // would prove nothing.
    ASSERT_EQ(probe->focus(), game);
    window->show();
    // The last entry of the stacking list is the topmost window.
    ASSERT_TRUE(probe->wait_until([&] { return probe->viewable(id) && probe->stacking().back() == id; }));
    EXPECT_EQ(probe->geometry(id), (test::XWindowGeometry{100, 80, 200, 120}));

    // Clicking the overlay gives it the press but leaves the focus alone.
    probe->click_at(150, 100);
    EXPECT_TRUE(overlay_saw_press());
    EXPECT_EQ(probe->focus(), game);

    // A window raised later is put under the overlay again by a placement.
    auto other = probe->make_window({0, 0, 50, 50}, "other");
    EXPECT_EQ(probe->stacking().back(), other);
    // Moves, resizes and raises in one call; the wait below accepts only a state where both the
    // order and the geometry are right.
    window->set_geometry({120, 90, 220, 44});
    EXPECT_TRUE(probe->wait_until([&] {
        return probe->stacking().back() == id &&
               probe->geometry(id) == test::XWindowGeometry{120, 90, 220, 44};
    }));

    window->hide();
    EXPECT_TRUE(probe->wait_until([&] { return !probe->viewable(id); }));
}

TEST_F(OverlayWindowOnX, ClickThroughSendsTheClickToTheWindowBelow) {
    auto below = probe->make_window({0, 0, 640, 480}, "game");
    window->show();
    ASSERT_TRUE(probe->wait_until([&] { return probe->viewable(window->window_id()); }));

    struct Case {
        bool click_through;
        bool below_gets_it;
    };
    // Going on, off and on again covers the change in both directions, not just the first setting.
    // Presses from the round before are dropped first, so each click is judged alone.
    for (auto c : {Case{true, true}, Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.click_through);
        window->set_click_through(c.click_through);
        (void)probe->take_presses();
        (void)window->take_events();
        // The point lies inside both windows, so only the click-through setting decides which one
        // gets the press.
        probe->click_at(150, 120);
        auto presses = probe->take_presses();
        EXPECT_EQ(presses == std::vector<xcb_window_t>{below}, c.below_gets_it);
        if (!c.below_gets_it) {
            EXPECT_TRUE(overlay_saw_press());
        }
    }
}

TEST_F(OverlayWindowOnX, PresentsThePixelsScaledByTheOpacity) {
    window->show();
    auto id = window->window_id();
    ASSERT_TRUE(probe->wait_until([&] { return probe->viewable(id); }));
    // One pixel differs from the ground: index 5 * 200 + 7 = 1007 is column 7, row 5. A wrong row
    // length would put it elsewhere.
    std::vector<std::uint32_t> pixels(200 * 120, 0xC8102030u);
    pixels[5 * 200 + 7] = 0xFF00FF00u;

    struct Case {
        std::uint8_t alpha;
        std::uint32_t ground;
        std::uint32_t dot;
    };
    // All four channels are scaled, alpha included. At 128 the alpha 0xC8 becomes 200 * 128 / 255,
    // about 100 or 0x64, and 0x10, 0x20 and 0x30 become 0x08, 0x10 and 0x18. At 255 the pixels
    // arrive unchanged.
    for (auto c : {Case{255, 0xC8102030u, 0xFF00FF00u}, Case{128, 0x64081018u, 0x80008000u}}) {
        SCOPED_TRACE(int(c.alpha));
        window->present(pixels, 200, 120, c.alpha);
        EXPECT_EQ(probe->pixel(id, 0, 0), c.ground);
        EXPECT_EQ(probe->pixel(id, 7, 5), c.dot);
        // The far corner shows that the last row and column were sent too.
        EXPECT_EQ(probe->pixel(id, 199, 119), c.ground);
    }
    // A buffer smaller than its size says is refused, not read past its end.
    window->present(std::span<std::uint32_t const>(pixels).first(10), 200, 120, 255);
    // Ten pixels stand against the 24000 that the size asks for. The call is dropped without
    // marking the window as broken, so later frames can still be shown.
    EXPECT_FALSE(window->broken());
}

TEST_F(OverlayWindowOnX, ThePrimaryMonitorIsTheScreenOfAOneOutputServer) {
    EXPECT_EQ(window->primary_monitor(), (OverlayMonitor{0, 0, 640, 480}));
    EXPECT_EQ(overlay_primary_monitor(server->display()), (OverlayMonitor{0, 0, 640, 480}));
    // No server can be reached under this name, so both the query and the creation have to report
    // failure through their result.
    EXPECT_EQ(overlay_primary_monitor(std::string(":none")), std::nullopt);
    EXPECT_FALSE(OverlayWindow::create(std::string(":none"), {0, 0, 10, 10}, false));
}

} // namespace
} // namespace roost::platform
