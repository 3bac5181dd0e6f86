// The overlay started as the program starts it, with its X window on a
// private server, driven through the overlay's operations and through clicks
// and drags of a second X client.

#include "app/desktop/hotkeys.hpp"
#include "app/desktop_state.hpp"
#include "app/env_guard.hpp"
#include "app/overlay/native_overlay.hpp"
#include "app/settings/settings.hpp"
#include "base/helpers/raw_file.hpp"
#include "base/try.hpp"
#include "platform/support/x_probe.hpp"
#include "platform/support/xvfb.hpp"
#include "shell/headless_shell.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace roost {
namespace {

namespace fs = std::filesystem;
using test::XWindowGeometry;

constexpr std::string_view kWindowName = "TARNOCK ROOST Overlay";

class OverlayWindowThread : public ::testing::Test {
protected:
    void SetUp() override {
        roost::testing::isolate_data_folders(env, root.path());
        data = root.path() / "data";
        env.set("BASTION_DATA_DIR", data.string());
        env.set("BASTION_OVERLAY_LOG", (root.path() / "overlay.log").string());
        auto server = test::Xvfb::start("1280x800x24");
        ASSERT_TRUE(server) << server.error();
        xvfb.emplace(std::move(*server));
        probe.emplace(xvfb->display());
        ASSERT_TRUE(probe->ok());
        game = probe->make_window({0, 0, 1280, 800}, "game");
    }
    void TearDown() override { stop(); }

    void start(Settings const& settings, bool with_desktop = false, OverlayWindowOptions options = {}) {
        options.display = xvfb->display();
        shell = std::make_unique<HeadlessShell>();
        shell->manage(std::make_shared<SettingsState>(settings));
        if (with_desktop)
            shell->manage(MUST(desktop_state_new(settings)));
        ASSERT_TRUE(overlay_start(*shell, settings, overlay_window_thread_body(std::move(options))));
        await_reports(1);
        ASSERT_TRUE(probe->wait_until([&] { return probe->find_named(kWindowName).has_value(); }));
        window = *probe->find_named(kWindowName);
    }
    void stop() {
        if (!shell)
            return;
        overlay_release(*shell);
        shell.reset();
    }
    void await_reports(std::size_t count) { ASSERT_TRUE(shell->wait_for_events("overlay:opacity", count)); }
    [[nodiscard]] OverlayStateView last_view() const { return *overlay_read_state(*shell); }
    void send(OverlayCommand command) {
        overlay_send_command(shell->states().get<NativeOverlayState>()->handle, std::move(command));
    }
    bool shown_at(XWindowGeometry g) {
        return probe->wait_until([&] { return probe->viewable(window) && probe->geometry(window) == g; });
    }
    [[nodiscard]] std::string overlay_log_text() const { return test::read_raw(root.path() / "overlay.log"); }

    static Settings settings_with_rect(Rect rect) {
        auto s = settings_default();
        s.cid = "ABCDEFGH";
        s.configured = true;
        s.overlay_rect = rect;
        return s;
    }

    roost::testing::TempDir root;
    roost::testing::EnvGuard env;
    fs::path data;
    std::optional<test::Xvfb> xvfb;
    std::optional<test::XProbe> probe;
    xcb_window_t game = XCB_NONE;
    xcb_window_t window = XCB_NONE;
    std::unique_ptr<HeadlessShell> shell;
};

TEST_F(OverlayWindowThread, StartsHiddenAndTheToggleShowsItOnTopWithoutTakingTheFocus) {
    start(settings_with_rect({200, 100, 520, 600}));
    EXPECT_FALSE(last_view().visible);
    EXPECT_FALSE(probe->viewable(window));
    EXPECT_TRUE(probe->override_redirect(window));

    // The hotkey's path.
    ASSERT_EQ(overlay_toggle_visibility(*shell), true);
    await_reports(2);
    // Without a room only the header band shows.
    ASSERT_TRUE(shown_at({200, 100, 520, 44}));
    EXPECT_EQ(probe->stacking().back(), window);
    EXPECT_EQ(probe->focus(), game);
    EXPECT_TRUE(last_view().visible);

    ASSERT_EQ(overlay_toggle_visibility(*shell), false);
    await_reports(3);
    EXPECT_TRUE(probe->wait_until([&] { return !probe->viewable(window); }));
    EXPECT_EQ(probe->focus(), game);
    EXPECT_NE(overlay_log_text().find("show true rect=(200,100) 520x44 click_through=false opacity=1\n"),
              std::string::npos);
}

TEST_F(OverlayWindowThread, AHeaderDragIsReportedSavedAndUsedByTheNextStart) {
    start(settings_with_rect({200, 100, 520, 600}));
    overlay_show(*shell);
    await_reports(2);
    ASSERT_TRUE(shown_at({200, 100, 520, 44}));

    probe->move_pointer(300, 120);
    probe->button(true);
    probe->move_pointer(360, 180);
    probe->move_pointer(400, 250);
    probe->button(false);
    await_reports(3);
    EXPECT_TRUE(shown_at({300, 230, 520, 44}));
    EXPECT_EQ(last_view().x, 300);
    EXPECT_EQ(last_view().y, 230);
    auto saved = load_settings_file();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->overlay_rect, (Rect{300, 230, 520, 600}));
    EXPECT_EQ(overlay_prefs_load().x, 300);

    // The next start reads the settings the drag left behind.
    stop();
    ASSERT_TRUE(probe->wait_until([&] { return !probe->find_named(kWindowName); }));
    start(*load_settings_file());
    overlay_show(*shell);
    EXPECT_TRUE(shown_at({300, 230, 520, 44}));
}

TEST_F(OverlayWindowThread, TheCollapseControlCollapsesAndClickThroughLetsTheClickPass) {
    start(settings_with_rect({100, 50, 520, 720}));
    overlay_show(*shell);
    await_reports(2);
    send(overlay_command::SetRoomView{OverlayRoomView{.title = "Alpha"}});
    // With a room the window takes its full height; the header sits under
    // the 520-pixel map square and the control at its right end.
    ASSERT_TRUE(shown_at({100, 50, 520, 720}));

    (void)probe->take_presses();
    probe->click_at(100 + 495, 50 + 538);
    await_reports(3);
    EXPECT_TRUE(last_view().collapsed);
    EXPECT_EQ(last_view().h, 720);
    EXPECT_TRUE(shown_at({100, 50, 520, 44}));
    EXPECT_TRUE(overlay_prefs_load().collapsed);
    EXPECT_NE(overlay_log_text().find("lbuttonup client=(495,538) collapse_hit=(488,531,22,22)\n"
                                      "set_collapsed true -> win_h will be 44\n"),
              std::string::npos);

    // Collapsed, the control sits in the header at the top.
    probe->click_at(100 + 495, 50 + 20);
    await_reports(4);
    EXPECT_FALSE(last_view().collapsed);
    EXPECT_TRUE(shown_at({100, 50, 520, 720}));
    EXPECT_TRUE(probe->take_presses().empty());

    // Click-through: the same click reaches the game and changes nothing.
    EXPECT_TRUE(overlay_apply_click_through_value(*shell, true));
    await_reports(5);
    probe->click_at(100 + 495, 50 + 538);
    EXPECT_EQ(probe->take_presses(), std::vector<xcb_window_t>{game});
    EXPECT_TRUE(shown_at({100, 50, 520, 720}));
    EXPECT_FALSE(last_view().collapsed);
    EXPECT_EQ(probe->focus(), game);
}

// Sizes from the settings are taken into [minimum, 16384] before the window
// or its canvas is made: a width near 2^32 must neither wrap to a negative
// int nor ask for a canvas of W×H×4 bytes.
TEST_F(OverlayWindowThread, SettingsSizesAreClampedBeforeTheWindowIsMade) {
    struct Case {
        Rect rect;
        bool with_room;
        XWindowGeometry shown;
    };
    auto const huge = std::numeric_limits<std::uint32_t>::max();
    for (auto const& [rect, with_room, expected] : {
             Case{{10, 20, 100, 10}, true, {10, 20, kOverlayMinWidth, kOverlayMinHeight}},
             Case{{10, 20, huge, huge}, false, {10, 20, 16384, 44}},
         }) {
        SCOPED_TRACE(std::to_string(rect.w) + "x" + std::to_string(rect.h));
        start(settings_with_rect(rect));
        overlay_show(*shell);
        await_reports(2);
        if (with_room)
            send(overlay_command::SetRoomView{OverlayRoomView{.title = "Alpha"}});
        EXPECT_TRUE(shown_at(expected));
        EXPECT_EQ(last_view().w, expected.width);
        stop();
        ASSERT_TRUE(probe->wait_until([&] { return !probe->find_named(kWindowName); }));
    }
}

// Counts the writes of settings.json by the renames that put it in place.
class SettingsWrites {
public:
    explicit SettingsWrites(fs::path const& dir) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        fs::create_directories(dir);
        ::inotify_add_watch(m_fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~SettingsWrites() { ::close(m_fd); }
    SettingsWrites(SettingsWrites const&) = delete;
    SettingsWrites& operator=(SettingsWrites const&) = delete;
    std::size_t count() {
        alignas(inotify_event) char buffer[4096];
        while (true) {
            auto n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return m_count;
            for (char* p = buffer; p < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len && std::string_view(e->name) == "settings.json")
                    ++m_count;
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

private:
    int m_fd;
    std::size_t m_count = 0;
};

TEST_F(OverlayWindowThread, EveryReportWritesTheSettingsOnceAndEmitsTheFiveEventsInOrder) {
    SettingsWrites writes(data);
    start(settings_with_rect({100, 50, 520, 720}), true);
    EXPECT_EQ(writes.count(), 1u);
    (void)overlay_toggle_visibility(*shell);
    await_reports(2);
    overlay_apply_collapsed(*shell, true);
    await_reports(3);
    EXPECT_EQ(overlay_apply_opacity_value(*shell, 0.75), 0.75);
    await_reports(4);
    EXPECT_EQ(writes.count(), 4u);

    std::vector<std::string> names;
    for (auto const& e : shell->events())
        names.push_back(e.event);
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i)
        expected.insert(expected.end(), {"roost://settings", "overlay:state", "overlay:collapsed",
                                         "overlay:click-through", "overlay:opacity"});
    EXPECT_EQ(names, expected);
    auto states = shell->events_named("overlay:state");
    EXPECT_EQ(
        states.back().payload,
        R"({"visible":true,"clickThrough":false,"opacity":0.75,"collapsed":true,"x":100,"y":50,"w":520,"h":720})");
    EXPECT_EQ(shell->events_named("overlay:opacity").back().payload, "0.75");
    auto saved = load_settings_file();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->overlay_opacity, 0.75);
}

// The pulse of unseen requests: with an injected animation clock the
// picture follows the clock on every tick while a request is unseen, and
// stays still once the requests are marked seen.
TEST_F(OverlayWindowThread, UnseenRequestsPulseUntilMarkedSeen) {
    std::atomic<double> seconds{0};
    std::atomic<int> paints{0};
    start(settings_with_rect({100, 50, 520, 720}), false, {.animation_seconds = [&] {
              ++paints;
              return seconds.load();
          }});
    overlay_show(*shell);
    await_reports(2);

    OverlayRoomView room{.title = "Alpha", .code = "ABCD", .member_name = "Kestrel"};
    room.requests.push_back(OverlayRequestRow{.id = "r1",
                                              .glyph = "A",
                                              .kind_label = "AMMO",
                                              .by = "Wren",
                                              .status_label = "OPEN",
                                              .position = {0.5f, 0.5f},
                                              .color = {255, 191, 71, 255},
                                              .open = true});
    room.open_count = 1;
    room.unseen_count = 1;
    *MUST(shell->states().get<NativeOverlayState>()->projection.lock()) = room;
    send(overlay_command::SetRoomView{room});
    ASSERT_TRUE(shown_at({100, 50, 520, 720}));

    // Two reads of the clock later the paint of the first read is on screen.
    auto picture_after_paints = [&](double at) {
        seconds = at;
        int before = paints.load();
        EXPECT_TRUE(probe->wait_until([&] { return paints.load() >= before + 2; }));
        return probe->image(window);
    };
    auto calm = picture_after_paints(0.0);
    auto peak = picture_after_paints(0.9);
    ASSERT_FALSE(calm.empty());
    EXPECT_NE(calm, peak);

    ASSERT_TRUE(overlay_mark_requests_seen_apply(*shell));
    // A command sent without a wake is taken by the next drain only: the
    // first may still ride on the wake of the marking, but of two more the
    // second comes after a whole tick, painting or not.
    auto state = shell->states().get<NativeOverlayState>();
    std::size_t reports = shell->events_named("overlay:opacity").size();
    auto whole_tick = [&] {
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(state->handle.commands.send(overlay_command::SetOpacity{1.0}));
            await_reports(++reports);
        }
    };
    whole_tick();
    whole_tick();
    int settled = paints.load();
    auto still = probe->image(window);
    seconds = 0.45;
    whole_tick();
    whole_tick();
    EXPECT_EQ(paints.load(), settled);
    EXPECT_EQ(probe->image(window), still);
}

} // namespace
} // namespace roost
