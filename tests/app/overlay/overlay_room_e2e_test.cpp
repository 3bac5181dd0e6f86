// The overlay over a real room: two headless apps create and join one room on
// dev-service's room server, the first shows its overlay on a private X
// server, and the second member's supply request travels the room path (its
// connection, the published room state, the projection) onto the window.

#include "app/desktop_state.hpp"
#include "app/dispatcher.hpp"
#include "app/env_guard.hpp"
#include "app/overlay/native_overlay.hpp"
#include "app/rooms/room_commands.hpp"
#include "app/settings/settings.hpp"
#include "base/json_decode.hpp"
#include "base/try.hpp"
#include "platform/support/x_probe.hpp"
#include "platform/support/xvfb.hpp"
#include "shell/headless_shell.hpp"
#include "support/dev_service_control.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace roost {
namespace {

using namespace std::chrono_literals;
using test::XWindowGeometry;
using Service = test::SharedDevService;

constexpr std::string_view kWindowName = "TARNOCK ROOST Overlay";

// One headless app: its shell, async runtime, command dispatcher and managed state. The dispatcher
// is built from the runtime, so the runtime is declared before it. The constructor hands the state
// to the shell and registers the commands, so call() can be used as soon as an App exists.
struct App {
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{3, 1}};
    Dispatcher dispatcher{runtime, DispatcherOptions{}};
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<SettingsState> settings;

    App(std::string const& base, Settings const& initial)
        : settings(std::make_shared<SettingsState>(initial)) {
        DesktopStartInput input;
        input.client_id = initial.cid;
        input.service_base = base;
        desktop = std::shared_ptr<DesktopState>(MUST(DesktopState::create(input)));
        shell.manage(desktop);
        shell.manage(settings);
        shell.set_invoke_handler(dispatcher.invoke_handler());
        register_room_commands(dispatcher);
        register_overlay_commands(dispatcher);
    }
    // Leaving the room is a command like the others and needs the shell and the runtime still
    // working, so it comes first. Only then is the room work ended and the runtime joined.
    ~App() {
        (void)call("roost_room_leave");
        room_work_end(shell);
        runtime.join();
    }

    // Waits up to 30 seconds for the answer. Without one the test is marked as failed, and a
    // RejectText reply is returned so that callers needn't handle an empty result.
    HeadlessShell::Reply call(std::string const& command, std::string const& args = "{}") {
        auto reply = shell.wait_reply(shell.invoke(command, args), 30s);
        EXPECT_TRUE(reply) << "no answer in time";
        return reply ? *reply : HeadlessShell::Reply{ReplyKind::RejectText, "timeout"};
    }

    // Waits until a published room view satisfies `done`.
    template <typename F>
    bool wait_room(F done) {
        // Each round looks through all the events recorded so far, so a view published before this
        // call counts too.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            shell.run_posted();
            for (auto const& e : shell.events_named("roost://room"))
                if (auto value = json::decode_text<json::Value>(e.payload); value && done(*value))
                    return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
};

bool online(json::Value const& v) {
    auto const* state = v.find("state");
    return state && state->is_string() && state->as_string() == "online";
}

std::string code_of(HeadlessShell::Reply const& reply) {
    EXPECT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    auto value = json::decode_text<json::Value>(reply.body);
    auto const* code = value ? value->find("code") : nullptr;
    return code && code->is_string() ? code->as_string() : std::string();
}

// The window's pixels are premultiplied 0xAARRGGBB words.
bool close_to(std::uint32_t pixel, OverlayColor c) {
    // The mask drops the channels above, so pixel >> 16 may still carry alpha, which is not
    // compared. The subtraction is done in int, as unsigned values would wrap.
    auto near = [](std::uint32_t a, std::uint8_t b) { return std::abs(int(a & 0xff) - int(b)) <= 2; };
    return near(pixel >> 16, c.r) && near(pixel >> 8, c.g) && near(pixel, c.b);
}

class OverlayRoom : public ::testing::Test {
protected:
    // Runs in order: a cleared service, private data folders, then the X server, the probe
    // connected to it and the game window. BASTION_DATA_DIR is set after isolate_data_folders, so
    // this value is the one that holds.
    void SetUp() override {
        ASSERT_TRUE(service.ok()) << service.error();
        service.clear();
        roost::testing::isolate_data_folders(env, root.path());
        env.set("BASTION_DATA_DIR", (root.path() / "data").string());
        env.set("BASTION_OVERLAY_LOG", (root.path() / "overlay.log").string());
        auto server = test::Xvfb::start("1280x800x24");
        ASSERT_TRUE(server) << server.error();
        xvfb.emplace(std::move(*server));
        probe.emplace(xvfb->display());
        ASSERT_TRUE(probe->ok());
        game = probe->make_window({0, 0, 1280, 800}, "game");
    }
    // a is null when SetUp failed or the test stopped early. The overlay is released while the app
    // it runs in still exists, then both apps go and leave their room. The wait lets the room
    // pumps end before the next test; after 20 seconds it gives up without a failure.
    void TearDown() override {
        if (a)
            overlay_release(a->shell);
        a.reset();
        b.reset();
        service.clear();
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (room_pumps_running() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
    }

    // Both members get the same rectangle and differ only in cid. The test later expects the
    // window at exactly this place.
    static Settings member_settings(std::string cid) {
        auto s = settings_default();
        s.cid = std::move(cid);
        s.configured = true;
        s.overlay_rect = Rect{100, 50, 520, 720};
        return s;
    }
    // Returns a copy, so the lock is held only for this line and not while the test looks at the
    // view. Empty means that there is no room view.
    std::optional<OverlayRoomView> projection() {
        return *MUST(a->shell.states().get<NativeOverlayState>()->projection.lock());
    }
    std::size_t reports() { return a->shell.events_named("overlay:opacity").size(); }

    Service& service = Service::get();
    roost::testing::TempDir root;
    roost::testing::EnvGuard env;
    std::optional<test::Xvfb> xvfb;
    std::optional<test::XProbe> probe;
    xcb_window_t game = XCB_NONE;
    std::unique_ptr<App> a;
    std::unique_ptr<App> b;
};

TEST_F(OverlayRoom, AnotherMembersRequestIsPaintedAndPulsesUntilMarkedSeen) {
    // Atomic because the overlay's window thread reads the clock and counts paints while the test
    // sets the time and reads the count.
    std::atomic<double> seconds{0};
    std::atomic<int> paints{0};
    auto const settings = member_settings("AAAAAAAA");
    a = std::make_unique<App>(service.base(), settings);
    b = std::make_unique<App>(service.base(), member_settings("BBBBBBBB"));
    ASSERT_TRUE(overlay_start(
        a->shell, settings, overlay_window_thread_body({.display = xvfb->display(), .animation_seconds = [&] {
                                                            ++paints;
                                                            return seconds.load();
                                                        }})));
    ASSERT_TRUE(a->shell.wait_for_events("overlay:opacity", 1));
    ASSERT_TRUE(probe->wait_until([&] { return probe->find_named(kWindowName).has_value(); }));
    xcb_window_t const window = *probe->find_named(kWindowName);
    EXPECT_EQ(a->call("overlay_toggle").kind, ReplyKind::Resolve);
    ASSERT_TRUE(a->shell.wait_for_events("overlay:opacity", 2));

    // No map: the picture is never fetched and cannot land between two
    // screenshots.
    std::string const code = code_of(a->call("roost_room_create", R"({"team":"Wolves","callsign":"Ace"})"));
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(a->wait_room(online));
    EXPECT_EQ(code_of(b->call("roost_room_join", R"({"code":")" + code + R"(","callsign":"Bee"})")), code);
    ASSERT_TRUE(b->wait_room(online));
    auto shown = [&](XWindowGeometry g) {
        return probe->wait_until([&] { return probe->viewable(window) && probe->geometry(window) == g; });
    };
    ASSERT_TRUE(shown({100, 50, 520, 720}));

    // The list's first row begins under the map square and the header; its
    // left edge is a stripe in the request's colour.
    constexpr std::int16_t kStripeX = 9;
    // 520 for the map square, 44 for the header, 8 of space and 17 into the row: y = 589, the same
    // point as the first row in the paint test.
    constexpr std::int16_t kStripeY = 520 + 44 + 8 + 17;
    // Read before the request exists, to prove below that the stripe's colour was not already
    // there.
    auto const empty_row = probe->pixel(window, kStripeX, kStripeY);
    ASSERT_TRUE(empty_row);

    EXPECT_EQ(b->call("roost_room_apply", R"({"op":{"op":"req.put","req":{"id":"q1","kind":"ammo",)"
                                          R"("at":[0.5,0.5],"by":"Bee","ts":1,"status":"open"}}})")
                  .kind,
              ReplyKind::Resolve);
    ASSERT_TRUE(probe->wait_until(
        [&] {
            a->shell.run_posted();
            auto p = projection();
            return p && p->requests.size() == 1;
        },
        20s));
    auto const room = *projection();
    EXPECT_EQ(room.requests[0].id, "q1");
    // The room server signs the request with its sender's callsign; it is
    // not ours, so it is unseen.
    EXPECT_EQ(room.requests[0].by, "Bee");
    EXPECT_EQ(room.open_count, 1u);
    EXPECT_EQ(room.unseen_count, 1u);
    OverlayColor const stripe = room.requests[0].color;
    ASSERT_FALSE(close_to(*empty_row, stripe));
    EXPECT_TRUE(probe->wait_until([&] {
        auto p = probe->pixel(window, kStripeX, kStripeY);
        return p && close_to(*p, stripe);
    }));

    // Two reads of the clock later the paint of the first read is on screen.
    auto picture_after_paints = [&](double at) {
        // The time is set before the count is read. With before = 10, the twelfth read shows that
        // the paint of the eleventh, which had the new time, is finished.
        seconds = at;
        int const before = paints.load();
        EXPECT_TRUE(probe->wait_until([&] { return paints.load() >= before + 2; }));
        return probe->image(window);
    };
    auto const calm = picture_after_paints(0.0);
    auto const peak = picture_after_paints(0.9);
    ASSERT_FALSE(calm.empty());
    EXPECT_NE(calm, peak);

    EXPECT_EQ(a->call("overlay_mark_requests_seen").kind, ReplyKind::Resolve);
    ASSERT_TRUE(probe->wait_until([&] {
        auto p = projection();
        return p && p->unseen_count == 0;
    }));
    // A command sent without a wake is taken by the next drain only: the
    // second of two comes after a whole tick, painting or not.
    auto state = a->shell.states().get<NativeOverlayState>();
    // Counts all reports so far. Each later wait asks for one more, so every command that causes a
    // report has to raise count, or a later wait would end on an old event.
    std::size_t count = reports();
    auto whole_tick = [&] {
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(state->handle.commands.send(overlay_command::SetOpacity{1.0}));
            ASSERT_TRUE(a->shell.wait_for_events("overlay:opacity", ++count));
        }
    };
    // Two whole ticks give a paint begun before the request was seen time to reach the screen
    // before the reference picture is taken.
    whole_tick();
    whole_tick();
    auto const still = probe->image(window);
    // A new time that would change the picture if something still pulsed.
    seconds = 0.45;
    whole_tick();
    whole_tick();
    EXPECT_EQ(probe->image(window), still);
    // Seen, the request is still listed.
    auto const listed = probe->pixel(window, kStripeX, kStripeY);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(close_to(*listed, stripe));
    // Showing, painting and the commands have not taken the focus from the game window.
    EXPECT_EQ(probe->focus(), game);

    // Hidden, the overlay paints nothing, not even for a new unseen request.
    EXPECT_EQ(a->call("overlay_toggle").body, "false");
    ASSERT_TRUE(a->shell.wait_for_events("overlay:opacity", ++count));
    ASSERT_TRUE(probe->wait_until([&] { return !probe->viewable(window); }));
    // The clock is read for each paint, so an unchanged count at the end means that nothing was
    // painted.
    int const hidden_paints = paints.load();
    EXPECT_EQ(b->call("roost_room_apply", R"({"op":{"op":"req.put","req":{"id":"q2","kind":"fuel",)"
                                          R"("at":[0.25,0.25],"by":"Bee","ts":2,"status":"open"}}})")
                  .kind,
              ReplyKind::Resolve);
    ASSERT_TRUE(probe->wait_until(
        [&] {
            a->shell.run_posted();
            // unseen_count is 1 and not 2, as q1 stays marked as seen.
            auto p = projection();
            return p && p->requests.size() == 2 && p->unseen_count == 1;
        },
        20s));
    // Commands that wake the thread come after the new room view.
    for (int i = 0; i < 2; ++i) {
        // The report for the second command comes after the thread has handled the first with the
        // new view at hand, which is when a wrong paint would have been counted.
        overlay_send_command(state->handle, overlay_command::SetOpacity{1.0});
        ASSERT_TRUE(a->shell.wait_for_events("overlay:opacity", ++count));
    }
    EXPECT_EQ(paints.load(), hidden_paints);
}

} // namespace
} // namespace roost
