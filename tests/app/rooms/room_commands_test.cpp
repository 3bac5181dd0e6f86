// The room commands through the dispatcher, against dev-service's room
// server: two cores (two headless shells) create and join one room, see each
// other's operations, and leave. Create and join run on workers; the pumps
// carry the connections' events to `roost://room`.

#include "app/account/auth.hpp"
#include "app/dispatcher.hpp"
#include "app/rooms/room_commands.hpp"
#include "app/settings/settings.hpp"
#include "base/json_decode.hpp"
#include "base/text.hpp"
#include "desktop-core/rooms/room_core.hpp"
#include "desktop-core/rooms/room_socket.hpp"
#include "desktop-core/rooms/room_wire.hpp"
#include "shell/headless_shell.hpp"
#include "support/dev_service_control.hpp"
#include "support/time_scale.hpp"
#include "tests/app/env_guard.hpp"
#include "tests/app/rooms/room_service_fixture.hpp"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace roost {
namespace {

using namespace std::chrono_literals;

struct App {
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{3, 1}};
    Dispatcher dispatcher{runtime, DispatcherOptions{}};
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<SettingsState> settings = std::make_shared<SettingsState>(settings_default());

    App(std::string const& base, std::string const& cid) {
        DesktopStartInput input;
        input.client_id = cid;
        input.service_base = base;
        desktop = std::shared_ptr<DesktopState>(MUST(DesktopState::create(input)));
        shell.manage(desktop);
        shell.manage(settings);
        shell.set_invoke_handler(dispatcher.invoke_handler());
        register_room_commands(dispatcher);
    }
    // Ends as the program does, in the room it is in: its room work first,
    // then the runtime.
    ~App() {
        room_work_end(shell);
        runtime.join();
    }

    HeadlessShell::Reply call(std::string const& command, std::string const& args = "{}") {
        auto reply = shell.wait_reply(shell.invoke(command, args), 30s);
        EXPECT_TRUE(reply) << "no answer in time";
        return reply ? *reply : HeadlessShell::Reply{ReplyKind::RejectText, "timeout"};
    }

    json::Value view(HeadlessShell::Reply const& reply) {
        EXPECT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
        auto value = json::decode_text<json::Value>(reply.body);
        return value ? *value : json::Value{};
    }

    // Waits until a published room view satisfies `done`; answers it.
    template <typename F>
    std::optional<json::Value> wait_room(F done) {
        auto deadline = std::chrono::steady_clock::now() + test::scaled(20s);
        while (std::chrono::steady_clock::now() < deadline) {
            shell.run_posted();
            auto events = shell.events_named("roost://room");
            for (auto it = events.rbegin(); it != events.rend(); ++it) {
                auto value = json::decode_text<json::Value>(it->payload);
                if (value && done(*value))
                    return *value;
            }
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }
};

std::string text_of(json::Value const& v, char const* key) {
    auto const* member = v.find(key);
    return member && member->is_string() ? member->as_string() : std::string();
}

std::uint64_t generation_of(json::Value const& v) {
    return MUST(json::decode_value<std::uint64_t>(*v.find("generation")));
}

std::size_t chat_size(json::Value const& view) {
    auto const* room = view.find("room");
    if (!room || !room->is_object())
        return 0;
    return room->find("chat")->as_array().size();
}

class RoomCommands : public test::RoomServiceTest {};

TEST_F(RoomCommands, CreateJoinShareOperationsInOrderAndLeave) {
    App a(service.base(), "AAAAAAAA");
    App b(service.base(), "BBBBBBBB");
    auto created =
        a.view(a.call("roost_room_create", R"({"team":"  Wolves ","map":"ozeti","callsign":"Ace"})"));
    EXPECT_EQ(text_of(created, "state"), "connecting");
    std::string const code = text_of(created, "code");
    ASSERT_EQ(code.size(), 6u);
    auto posted = service.requests("POST", "/api/rooms");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].find("body")->as_string(), R"({"map":"ozeti","team":"Wolves"})");
    // The connection reports itself online just before the room's snapshot,
    // so the first online view may hold no room yet (and the saved team
    // stands in as "Room"); the one with the room has saved its team.
    ASSERT_TRUE(a.wait_room(
        [](json::Value const& v) { return text_of(v, "state") == "online" && v.find("room")->is_object(); }));
    {
        auto settings = MUST(a.settings->lock());
        ASSERT_TRUE(settings->room);
        EXPECT_EQ(*settings->room, (RoomRef{code, "Wolves", "command"}));
    }

    auto joined = b.view(
        b.call("roost_room_join", R"({"code":" )" + ascii_lowercase(code) + R"( ","callsign":"Bee"})"));
    EXPECT_EQ(text_of(joined, "code"), code);
    ASSERT_TRUE(b.wait_room([](json::Value const& v) { return text_of(v, "state") == "online"; }));

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(
            a.call("roost_room_apply", R"({"op":{"op":"chat","text":"a)" + std::to_string(i) + R"("}})").kind,
            ReplyKind::Resolve);
        EXPECT_EQ(
            b.call("roost_room_apply", R"({"op":{"op":"chat","text":"b)" + std::to_string(i) + R"("}})").kind,
            ReplyKind::Resolve);
    }
    auto ra = a.wait_room([](json::Value const& v) { return chat_size(v) == 10; });
    auto rb = b.wait_room([](json::Value const& v) { return chat_size(v) == 10; });
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(ra->find("room")->find("chat")->as_array(), rb->find("room")->find("chat")->as_array());

    // Another member's chat line or member record cannot be sent from a page.
    auto forged = a.call("roost_room_apply", R"({"op":{"op":"member.set","cid":"BBBBBBBB","name":"X"}})");
    EXPECT_EQ(forged.kind, ReplyKind::RejectJson);
    EXPECT_NE(forged.body.find("invalid_room_action"), std::string::npos);

    std::uint64_t const before = generation_of(a.view(a.call("roost_room_snapshot")));
    auto left = a.view(a.call("roost_room_leave"));
    EXPECT_EQ(text_of(left, "state"), "idle");
    EXPECT_EQ(generation_of(left), before + 1);
    EXPECT_TRUE(left.find("room")->is_null());
    EXPECT_FALSE(MUST(a.settings->lock())->room);
    // A second scoped leave with the old generation is stale.
    auto stale =
        a.call("roost_room_leave_scoped",
               R"({"expectedAccountGeneration":1,"expectedRoomGeneration":)" + std::to_string(before) + "}");
    EXPECT_NE(stale.body.find("stale_room"), std::string::npos);
}

TEST_F(RoomCommands, RefusalsLeaveTheStateAndTheServiceAlone) {
    App a(service.base(), "CCCCCCCC");
    auto team = a.call("roost_room_create", R"({"team":"   ","callsign":"Ace"})");
    EXPECT_NE(team.body.find("invalid_team"), std::string::npos);
    // The callsign is checked before the request: no orphan room.
    auto callsign = a.call("roost_room_create", R"({"team":"Wolves","callsign":" "})");
    EXPECT_NE(callsign.body.find("invalid_callsign"), std::string::npos);
    EXPECT_TRUE(service.requests("POST", "/api/rooms").empty());
    for (std::string code : {"ABCDE", "ABCDEFG", "ABCDE1", "ABCDEO"}) {
        auto reply = a.call("roost_room_join", R"({"code":")" + code + R"(","callsign":"Ace"})");
        EXPECT_NE(reply.body.find("invalid_room_code"), std::string::npos) << code;
    }
    auto missing = a.call("roost_room_join", R"({"code":"ZZZZZZ","callsign":"Ace"})");
    EXPECT_NE(missing.body.find("room_not_found"), std::string::npos);
    service.fault(R"({"path":"/api/rooms","method":"POST","status":503})");
    auto failed = a.call("roost_room_create", R"({"team":"Wolves","callsign":"Ace"})");
    EXPECT_NE(failed.body.find("room_create_failed"), std::string::npos);
    EXPECT_NE(failed.body.find(R"("retryable":true)"), std::string::npos);
    auto offline = a.call("roost_room_apply", R"({"op":{"op":"chat","text":"x"}})");
    EXPECT_NE(offline.body.find("room_offline"), std::string::npos);
    auto view = a.view(a.call("roost_room_snapshot"));
    EXPECT_EQ(text_of(view, "state"), "idle");
    EXPECT_EQ(generation_of(view), 1u);
}

TEST_F(RoomCommands, SnapshotAnswersWhileACreateIsHeldOnTheNetwork) {
    App a(service.base(), "DDDDDDDD");
    auto rule = service.fault(R"({"path":"/api/rooms","method":"POST","hold":true})");
    auto create = a.shell.invoke("roost_room_create", R"({"team":"Wolves","callsign":"Ace"})");
    ASSERT_TRUE(service.wait_held(rule));
    auto snapshot = a.call("roost_room_snapshot");
    EXPECT_EQ(snapshot.kind, ReplyKind::Resolve);
    service.control(http::Method::Post, "/__control/faults/" + rule + "/release");
    auto created = a.shell.wait_reply(create, 30s);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->kind, ReplyKind::Resolve) << created->body;
}

// The app ends while a create is held on the network, and the service
// answers it as the end begins: the connection the create makes closes with
// the app, whether it came before the end or after, and no pump is left to
// publish through the shell that is gone.
TEST_F(RoomCommands, AnEndWhileACreateIsHeldLeavesNoRoomWorkBehind) {
    std::size_t const pumps = room_pumps_running();
    auto rule = service.fault(R"({"path":"/api/rooms","method":"POST","hold":true})");
    std::thread release;
    {
        App a(service.base(), "IIIIIIII");
        (void)a.shell.invoke("roost_room_create", R"({"team":"Wolves","callsign":"Ace"})");
        ASSERT_TRUE(service.wait_held(rule));
        release = std::thread(
            [&] { service.control(http::Method::Post, "/__control/faults/" + rule + "/release"); });
    }
    release.join();
    ASSERT_EQ(service.requests("POST", "/api/rooms").size(), 1u);
    auto deadline = std::chrono::steady_clock::now() + test::scaled(20s);
    while (room_pumps_running() > pumps && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(room_pumps_running(), pumps);
}

// A join whose connection thread cannot start answers so and changes
// nothing: no new generation, no published room, no saved reference.
TEST_F(RoomCommands, JoinWhoseConnectionCannotStartChangesNothing) {
    App a(service.base(), "EEEEEEEE");
    auto code = text_of(a.view(a.call("roost_room_create", R"({"team":"Wolves","callsign":"Ace"})")), "code");
    App b(service.base(), "FFFFFFFF");
    MUST(b.desktop->lock_desktop_core())->room_socket.start_thread =
        [](std::function<void()>) -> std::expected<void, std::string> {
        return std::unexpected("no threads");
    };
    b.shell.clear_events();
    auto reply = b.call("roost_room_join", R"({"code":")" + code + R"(","callsign":"Bee"})");
    EXPECT_EQ(reply.kind, ReplyKind::RejectJson);
    EXPECT_NE(reply.body.find(R"("code":"room_connect_failed")"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("The room connection could not be started."), std::string::npos);
    EXPECT_TRUE(b.shell.events_named("roost://room").empty());
    auto view = b.view(b.call("roost_room_snapshot"));
    EXPECT_EQ(text_of(view, "state"), "idle");
    EXPECT_EQ(generation_of(view), 1u);
    EXPECT_FALSE(MUST(b.settings->lock())->room);
}

// A final refusal leaves the page with the server's reason, not an endless
// "reconnecting", and the connection's pump ends.
TEST_F(RoomCommands, LockedRoomLeavesTheJoinerOfflineWithTheServersReason) {
    App a(service.base(), "GGGGGGGG");
    auto code = text_of(a.view(a.call("roost_room_create", R"({"team":"Wolves","callsign":"Ace"})")), "code");
    ASSERT_TRUE(a.wait_room([](json::Value const& v) { return text_of(v, "state") == "online"; }));
    ASSERT_EQ(a.call("roost_room_apply", R"({"op":{"op":"room.lock","locked":true}})").kind,
              ReplyKind::Resolve);
    ASSERT_TRUE(a.wait_room([](json::Value const& v) {
        auto const* room = v.find("room");
        return room && room->is_object() && room->find("locked")->as_bool();
    }));
    std::size_t const pumps = room_pumps_running();
    App b(service.base(), "HHHHHHHH");
    EXPECT_EQ(b.call("roost_room_join", R"({"code":")" + code + R"(","callsign":"Bee"})").kind,
              ReplyKind::Resolve);
    auto refused =
        b.wait_room([](json::Value const& v) { return text_of(v, "message") == "This room is locked."; });
    ASSERT_TRUE(refused);
    EXPECT_EQ(text_of(*refused, "state"), "offline");
    auto deadline = std::chrono::steady_clock::now() + test::scaled(20s);
    while (room_pumps_running() > pumps && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(room_pumps_running(), pumps);
    EXPECT_EQ(text_of(b.view(b.call("roost_room_snapshot")), "message"), "This room is locked.");
}

// A member's pump publishes the room as each operation changes it. A view
// that brings only a newer room may give way to the next one in a page still
// busy with an earlier one; a view that says anything new (the connection
// coming online or dropping, its message) is kept for every page.
TEST_F(RoomCommands, ViewsThatBringOnlyANewerRoomMayGiveWayAndEveryOtherIsKept) {
    App a(service.base(), "IIIIIIII");
    App b(service.base(), "JJJJJJJJ");
    auto code = text_of(a.view(a.call("roost_room_create", R"({"team":"Wolves","callsign":"Ace"})")), "code");
    ASSERT_TRUE(a.wait_room([](json::Value const& v) { return text_of(v, "state") == "online"; }));
    b.view(b.call("roost_room_join", R"({"code":")" + code + R"(","callsign":"Bee"})"));
    ASSERT_TRUE(b.wait_room([](json::Value const& v) { return text_of(v, "state") == "online"; }));
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(
            a.call("roost_room_apply", R"({"op":{"op":"chat","text":"a)" + std::to_string(i) + R"("}})").kind,
            ReplyKind::Resolve);
    ASSERT_TRUE(b.wait_room([](json::Value const& v) { return chat_size(v) == 5; }));
    service.control(http::Method::Post, "/__control/rooms/" + code + "/drop");
    ASSERT_TRUE(b.wait_room([](json::Value const& v) { return text_of(v, "state") == "offline"; }));

    // What a view says beside its room.
    auto head = [](json::Value const& v) {
        return fmt::format("{} {} {} {}", text_of(v, "state"), text_of(v, "message"), text_of(v, "code"),
                           generation_of(v));
    };
    std::optional<std::string> before;
    int replaceable = 0;
    bool online = false;
    bool dropped = false;
    for (auto const& event : b.shell.events_named("roost://room")) {
        auto view = MUST(json::decode_text<json::Value>(event.payload));
        if (event.replaceable) {
            ++replaceable;
            EXPECT_EQ(before, head(view)) << "a view that says something new may give way";
        }
        before = head(view);
        dropped = dropped || (online && text_of(view, "state") != "online");
        online = online || text_of(view, "state") == "online";
    }
    // The other member's chat lines came as views of a newer room only.
    EXPECT_GE(replaceable, 5);
    EXPECT_TRUE(dropped);
}

// A connection's events that queued while its pump was busy (a busy room,
// a reconnect's catch-up) are taken in at one run: views that only bring a
// newer room give way to the last of them, every view that says something
// new is published with the room as it stood then, and the last one shows
// the room as all of them left it.
TEST(RoomPump, QueuedEventsPublishTheNewestRoomOnceAndEveryViewThatSaysSomethingNew) {
    HeadlessShell shell;
    DesktopStartInput input;
    input.client_id = "PUMPCID1";
    input.service_base = "http://127.0.0.1:1";
    std::shared_ptr<DesktopState> desktop = MUST(DesktopState::create(input));
    shell.manage(desktop);
    std::uint64_t generation = 0;
    {
        auto core = MUST(desktop->lock_desktop_core());
        core->room.code = "ABCDEF";
        core->room.state = "connecting";
        generation = core->room.generation;
    }
    auto room_with = [](int shapes) {
        RoomSnapshotEvent snapshot{Room{}, "me"};
        snapshot.room.code = "ABCDEF";
        snapshot.room.seq = std::uint64_t(shapes);
        for (int i = 1; i <= shapes; ++i) {
            std::string id = "s" + std::to_string(i);
            snapshot.room.shapes.emplace(
                id, MarkerShape{id, {0.5, 0.5}, MarkerKind::Rally, std::nullopt, "Ace", {}, i});
        }
        return snapshot;
    };
    auto [sender, receiver] = make_channel<RoomClientEvent>();
    for (RoomClientEvent event :
         std::vector<RoomClientEvent>{RoomStatusEvent{RoomStatus::Online}, room_with(1), room_with(2),
                                      room_with(3), RoomErrorEvent{"Room action was refused.", std::nullopt},
                                      RoomErrorEvent{"Room action was refused.", std::nullopt}, room_with(4),
                                      room_with(5), room_with(6)})
        ASSERT_TRUE(sender.send(std::move(event)));
    auto handoff = std::make_shared<RoomEventHandoff>();
    spawn_room_client(shell, generation, std::move(receiver), handoff);
    handoff->bind([](std::function<void()> run) { run(); });

    // Each view: its room's shapes (-1 without a room), its message.
    std::vector<std::pair<int, std::string>> views;
    for (auto const& event : shell.events_named("roost://room")) {
        auto view = MUST(json::decode_text<json::Value>(event.payload));
        auto const* room = view.find("room");
        int const shapes = room && room->is_object() ? int(room->find("shapes")->as_object().size()) : -1;
        views.emplace_back(shapes, text_of(view, "message"));
    }
    // Each report is a view of its own, though it says what the one before said.
    EXPECT_EQ(views, (std::vector<std::pair<int, std::string>>{{-1, ""},
                                                               {1, ""},
                                                               {3, "Room action was refused."},
                                                               {3, "Room action was refused."},
                                                               {4, ""},
                                                               {6, ""}}));
    for (auto const& event : shell.events_named("roost://room")) {
        if (event.payload.find("Room action was refused.") != std::string::npos) {
            EXPECT_FALSE(event.replaceable) << "a report may never give way";
        }
    }
}

// Every `roost://room` view one member's pages got, in order.
class ViewLog {
public:
    void on_view(std::string_view text) {
        auto view = json::decode_text<json::Value>(text);
        std::lock_guard lock(m_mutex);
        m_views.push_back(view ? *view : json::Value{});
        m_changed.notify_all();
    }

    // Waits (within the watchdog, or `bound`) for a view that satisfies
    // `done`; answers how many views came before it.
    template <typename F>
    std::optional<std::size_t> wait(F done, std::chrono::milliseconds bound = test::scaled(30s)) {
        std::unique_lock lock(m_mutex);
        std::size_t checked = 0;
        std::optional<std::size_t> found;
        m_changed.wait_for(lock, bound, [&] {
            for (; checked < m_views.size() && !found; ++checked)
                if (done(m_views[checked]))
                    found = checked;
            return found.has_value();
        });
        return found;
    }

    [[nodiscard]] std::vector<json::Value> since(std::size_t first) {
        std::lock_guard lock(m_mutex);
        return {m_views.begin() + static_cast<std::ptrdiff_t>(std::min(first, m_views.size())),
                m_views.end()};
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<json::Value> m_views;
};

// A replaced connection goes on reporting until it learns that nobody sends
// on it any more. Here B's first connection is waiting out its reconnect
// delay when B creates a room of its own; only then does its delay end, and
// it reports "connecting", greets the old room and stops. None of that
// reaches B's pages: from the new room's first view on, every view is the
// new room's, online, in the new generation.
TEST_F(RoomCommands, EventsOfAReplacedConnectionNeverReachThePages) {
    auto clock = std::make_shared<ManualRoomClock>();
    ViewLog log;
    App a(service.base(), "PPPPPPPP");
    App b(service.base(), "QQQQQQQQ");
    MUST(b.desktop->lock_desktop_core())->room_socket = RoomSocketOptions{clock, std::nullopt, {}};
    b.shell.listen("roost://room", [&](std::string_view text) { log.on_view(text); });
    auto in = [](std::string const& code, std::string_view state) {
        return
            [=](json::Value const& v) { return text_of(v, "code") == code && text_of(v, "state") == state; };
    };

    auto const first =
        text_of(a.view(a.call("roost_room_create", R"({"team":"Wolves","callsign":"Ace"})")), "code");
    b.view(b.call("roost_room_join", R"({"code":")" + first + R"(","callsign":"Bee"})"));
    ASSERT_TRUE(log.wait(in(first, "online")));
    // The room server drops its members; B's connection waits for its clock.
    service.control(http::Method::Post, "/__control/rooms/" + first + "/drop");
    ASSERT_TRUE(clock->wait_for_pending(RoomTimerKind::Reconnect, room_reconnect_delay(0), 20s));
    ASSERT_TRUE(log.wait(in(first, "offline")));

    auto created = b.view(b.call("roost_room_create", R"({"team":"Bears","callsign":"Bee"})"));
    std::string const second = text_of(created, "code");
    std::uint64_t const generation = generation_of(created);
    auto online = log.wait(
        [&](json::Value const& v) { return in(second, "online")(v) && generation_of(v) == generation; });
    ASSERT_TRUE(online);
    // The old connection's pump is among these: it ends with its connection.
    std::size_t const pumps = room_pumps_running();
    clock->advance(room_reconnect_delay(0));
    auto deadline = std::chrono::steady_clock::now() + test::scaled(20s);
    while (room_pumps_running() >= pumps && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_LT(room_pumps_running(), pumps) << "the replaced connection never ended";

    for (auto const& view : log.since(*online)) {
        EXPECT_EQ(text_of(view, "code"), second);
        EXPECT_EQ(text_of(view, "state"), "online");
        EXPECT_EQ(generation_of(view), generation);
    }
    auto now = b.view(b.call("roost_room_snapshot"));
    EXPECT_EQ(text_of(now, "code"), second);
    EXPECT_EQ(text_of(now, "state"), "online");
    EXPECT_EQ(generation_of(now), generation);
}

// What one member's pages have seen of the room: every chat line by the
// client id its sender gave it, and the reports of unconfirmed operations.
// Pages hear `roost://room` from the pump's and the workers' threads alike.
class RoomWatch {
public:
    void on_view(std::string_view text) {
        {
            // A command's view shows nothing the pump's views did not.
            std::lock_guard lock(m_mutex);
            if (m_pump && *m_pump != std::this_thread::get_id()) {
                ++m_views;
                m_changed.notify_all();
                return;
            }
        }
        auto view = json::decode_text<json::Value>(text);
        std::lock_guard lock(m_mutex);
        ++m_views;
        if (!view || !view->is_object()) {
            ++m_unreadable;
            return;
        }
        std::string const message = text_of(*view, "message");
        std::string const state = text_of(*view, "state");
        // Views reach the watch in the order of the state they show (they
        // are emitted under the core's lock). Only the pump changes the
        // connection state, so the thread that shows it coming online is the
        // pump's. The reports of lost operations stand in the view for the
        // room session: their number is the longest list seen.
        if (state == "online" && m_state != "online")
            m_pump = std::this_thread::get_id();
        m_state = state;
        m_online_quiet = state == "online" && message.empty();
        if (auto const* lost = view->find("lost"); lost && lost->is_array())
            m_reports = std::max(m_reports, lost->as_array().size());
        if (auto const* room = view->find("room"); room && room->is_object()) {
            for (auto const& line : room->find("chat")->as_array())
                m_chat[text_of(line, "clientId")].insert(text_of(line, "id"));
        }
        m_changed.notify_all();
    }

    // Waits (within the watchdog) for a view after the `seen`th.
    bool wait_past(std::size_t seen) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, test::scaled(30s), [&] { return m_views > seen; });
    }

    [[nodiscard]] std::size_t views() {
        std::lock_guard lock(m_mutex);
        return m_views;
    }

    // Waits (within the watchdog) until `done` holds under the watch's lock.
    template <typename F>
    bool wait(F done) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, test::scaled(30s), [&] { return done(*this); });
    }

    [[nodiscard]] bool seen(std::string const& client_id) const { return m_chat.contains(client_id); }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_state;
    std::optional<std::thread::id> m_pump;
    std::size_t m_views = 0;
    std::size_t m_unreadable = 0;
    std::size_t m_reports = 0;
    bool m_online_quiet = false;
    std::map<std::string, std::set<std::string>> m_chat;
};

// A member's room as the server writes it. The server stamps `touched` on
// every batch, but only a snapshot carries it: a member's copy has the time of
// its last snapshot, which is taken from the server's room here.
std::string encoded_room(DesktopState& desktop, std::string const& server_text) {
    std::optional<Room> room;
    {
        auto core = MUST(desktop.lock_desktop_core());
        room = core->room.room;
    }
    std::string out;
    if (!room)
        return out;
    if (auto server = room_wire_decode_room(MUST(json::decode_text<json::Value>(server_text))))
        room->touched = server->touched;
    json::Writer w(out, room_json_write_options());
    room_encode_room(*room, w);
    return out;
}

// Two cores through the dispatcher, 10,000 chat lines between them while the
// room server drops a connection a hundred times: both rooms end byte for
// byte equal to the server's; every line is in both, exactly once, those a
// drop swallowed sent again after the next snapshot; nothing is reported
// lost.
TEST_F(RoomCommands, TenThousandOperationsThroughAHundredDropsAreAppliedExactlyOnce) {
    constexpr int kEach = 5'000;
    constexpr int kDrops = 100;
    auto clock = std::make_shared<ManualRoomClock>();
    // Outlive the members: their last publications still reach the watches.
    RoomWatch watch_a, watch_b;
    App a(service.base(), "MMMMMMMM");
    App b(service.base(), "NNNNNNNN");
    for (auto* app : {&a, &b})
        MUST(app->desktop->lock_desktop_core())->room_socket = RoomSocketOptions{clock, std::nullopt, {}};
    a.shell.listen("roost://room", [&](std::string_view text) { watch_a.on_view(text); });
    b.shell.listen("roost://room", [&](std::string_view text) { watch_b.on_view(text); });
    auto code = text_of(a.view(a.call("roost_room_create", R"({"team":"Wolves","callsign":"Ace"})")), "code");
    ASSERT_TRUE(watch_a.wait([](RoomWatch& w) { return w.m_online_quiet; }));
    b.view(b.call("roost_room_join", R"({"code":")" + code + R"(","callsign":"Bee"})"));
    ASSERT_TRUE(watch_b.wait([](RoomWatch& w) { return w.m_online_quiet; }));
    service.control(http::Method::Post, "/__control/rooms/faults",
                    R"({"kind":"drop","code":")" + code + R"(","everyOps":90,"times":)" +
                        std::to_string(kDrops) + "}");

    // Lets every reconnect happen as soon as its delay starts.
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop)
            if (auto left = clock->wait_for_pending(RoomTimerKind::Reconnect, 100ms))
                clock->advance(*left);
    });

    struct Sent {
        std::string failure;
    };
    // Ten lines at a time: the next ten go once these are in the room or
    // reported, so that a drop loses a few, not a whole backlog.
    auto send_all = [](App& app, RoomWatch& watch, RoomWatch& peer, char tag, Sent& sent) {
        constexpr int kWave = 10;
        for (int first = 0; first < kEach; first += kWave) {
            std::size_t reports = 0;
            {
                std::lock_guard lock(watch.m_mutex);
                reports = watch.m_reports;
            }
            for (int i = first; i < first + kWave; ++i) {
                std::string const id = fmt::format("{}-{}", tag, i);
                std::string const args =
                    fmt::format(R"({{"op":{{"op":"chat","text":"{}","clientId":"{}"}}}})", id, id);
                for (;;) {
                    auto reply = app.call("roost_room_apply", args);
                    app.shell.clear_events();
                    if (reply.kind == ReplyKind::Resolve)
                        break;
                    if (reply.body.find("room_offline") == std::string::npos) {
                        sent.failure = id + ": " + reply.body;
                        return;
                    }
                    // Refused while reconnecting: sent again once online, as a page does.
                    if (!watch.wait([](RoomWatch& w) { return w.m_online_quiet; })) {
                        sent.failure = id + ": never back online";
                        return;
                    }
                }
            }
            bool const done = watch.wait([&](RoomWatch& w) {
                std::size_t in = 0;
                for (int i = first; i < first + kWave; ++i)
                    in += w.seen(fmt::format("{}-{}", tag, i));
                return in + (w.m_reports - reports) >= kWave;
            });
            if (!done) {
                sent.failure = fmt::format("{}-{}: the wave was neither applied nor reported", tag, first);
                return;
            }
            // The other member sees the wave's lines before the next wave
            // goes. A member that is reconnecting would otherwise fall
            // further behind than the chat history a room keeps, and never
            // see the lines that left it in the meantime.
            std::vector<std::string> seen;
            {
                std::lock_guard lock(watch.m_mutex);
                for (int i = first; i < first + kWave; ++i)
                    if (std::string id = fmt::format("{}-{}", tag, i); watch.seen(id))
                        seen.push_back(std::move(id));
            }
            if (!peer.wait([&](RoomWatch& w) {
                    return std::ranges::all_of(seen, [&](std::string const& id) { return w.seen(id); });
                })) {
                sent.failure = fmt::format("{}-{}: the other member never saw the wave", tag, first);
                return;
            }
        }
    };
    Sent sent_a, sent_b;
    std::thread ta([&] { send_all(a, watch_a, watch_b, 'a', sent_a); });
    std::thread tb([&] { send_all(b, watch_b, watch_a, 'b', sent_b); });
    ta.join();
    tb.join();
    ASSERT_EQ(sent_a.failure, "");
    ASSERT_EQ(sent_b.failure, "");

    // Every drop happened: the rule is used up.
    EXPECT_EQ(service.control(http::Method::Get, "/__control/rooms/faults").body, "[]");
    auto server_room = [&] { return service.control(http::Method::Get, "/__control/rooms/" + code).body; };
    // Each member settles on the server's room. (The core is read outside
    // the watch's lock: a publication holds the core's lock while the watch
    // takes its own.)
    auto settled = [&](App& app, RoomWatch& watch) {
        for (;;) {
            std::size_t const views = watch.views();
            auto const server = server_room();
            if (encoded_room(*app.desktop, server) == server)
                return true;
            if (!watch.wait_past(views))
                return false;
        }
    };
    EXPECT_TRUE(settled(a, watch_a)) << server_room();
    EXPECT_TRUE(settled(b, watch_b)) << server_room();
    stop = true;
    ticker.join();
    std::string const final_room = server_room();
    EXPECT_EQ(encoded_room(*a.desktop, final_room), final_room);
    EXPECT_EQ(encoded_room(*b.desktop, final_room), final_room);

    // What the server received: no line twice.
    auto frames = MUST(json::decode_text<json::Value>(
        service.control(http::Method::Get, "/__control/rooms/frames?code=" + code).body));
    std::map<std::string, int> received;
    for (auto const& frame : frames.as_array()) {
        auto const text = frame.find("text")->as_string();
        if (!text.starts_with(R"({"t":"op")"))
            continue;
        auto value = MUST(json::decode_text<json::Value>(text));
        received[text_of(*value.find("op"), "clientId")] += 1;
    }
    for (auto const& [id, times] : received)
        EXPECT_EQ(times, 1) << id;
    std::size_t applied = 0;
    std::map<char, std::size_t> missing;
    for (char tag : {'a', 'b'}) {
        for (int i = 0; i < kEach; ++i) {
            std::string const id = fmt::format("{}-{}", tag, i);
            if (!received.contains(id)) {
                ++missing[tag];
                continue;
            }
            ++applied;
            // Applied at the server: both members saw it, under one id.
            for (auto* watch : {&watch_a, &watch_b}) {
                std::lock_guard lock(watch->m_mutex);
                auto found = watch->m_chat.find(id);
                EXPECT_TRUE(found != watch->m_chat.end() && found->second.size() == 1) << id;
            }
        }
    }
    EXPECT_EQ(received.size(), applied) << "the server received lines nobody sent";
    EXPECT_EQ(missing['a'], 0u);
    EXPECT_EQ(missing['b'], 0u);
    EXPECT_EQ(watch_a.m_reports, 0u);
    EXPECT_EQ(watch_b.m_reports, 0u);
    // One batch for every line the server took, and nothing else.
    EXPECT_EQ(MUST(json::decode_value<std::uint64_t>(
                  *MUST(json::decode_text<json::Value>(final_room)).find("seq"))),
              applied);
    EXPECT_EQ(watch_a.m_unreadable + watch_b.m_unreadable, 0u);
    EXPECT_EQ(clock->started(RoomTimerKind::Reconnect).size(), static_cast<std::size_t>(kDrops));
}

// The room's own clock drives the test (pings, the silence deadline, connect
// limits, reconnect delays); the silence itself is real: dev-service keeps
// A's sockets open and neither reads nor answers them, while B keeps its
// network. A two-minute drop: A's pages show offline within two ping
// periods; every attempt during the drop gives up at its limit; once the
// network is back A is online at once, and the marker and the two lines A
// sent into the silence are on the server exactly once, in the order made,
// with nothing reported lost.
TEST_F(RoomCommands, ATwoMinuteSilentDropLosesNothingAndEndsWhenTheNetworkReturns) {
    using std::chrono::milliseconds;
    auto clock = std::make_shared<ManualRoomClock>();
    ViewLog log;
    App a(service.base(), "SILENTAA");
    App b(service.base(), "WATCHBBB");
    MUST(a.desktop->lock_desktop_core())->room_socket = RoomSocketOptions{clock, std::nullopt, {}};
    a.shell.listen("roost://room", [&](std::string_view text) { log.on_view(text); });
    auto state_is = [](std::string_view state) {
        return [=](json::Value const& v) {
            auto const* room = v.find("room");
            return text_of(v, "state") == state && room && room->is_object();
        };
    };
    auto code = text_of(a.view(a.call("roost_room_create", R"({"team":"Wolves","callsign":"Ace"})")), "code");
    ASSERT_TRUE(log.wait(state_is("online")));
    b.view(b.call("roost_room_join", R"({"code":")" + code + R"(","callsign":"Bee"})"));
    ASSERT_TRUE(b.wait_room(state_is("online")));

    // Connects made during the drop lose their packets for good: the network's
    // return does not rescue the one then under way.
    service.control(http::Method::Post, "/__control/rooms/faults",
                    R"({"kind":"silent","cid":"SILENTAA","loseAttempts":true})");
    // What A does in the first seconds of the drop, while its room still
    // looks online; and what B says meanwhile.
    for (
        auto const* op :
        {R"({"kind":"marker","id":"marker-drop","at":[0.3,0.4],"marker":"rally","label":"RP","by":"","ts":1})"})
        EXPECT_EQ(
            a.call("roost_room_apply", std::string(R"({"op":{"op":"shape.put","shape":)") + op + "}}").kind,
            ReplyKind::Resolve);
    for (auto const* line : {"one", "two"})
        EXPECT_EQ(
            a.call("roost_room_apply",
                   fmt::format(R"({{"op":{{"op":"chat","text":"line {0}","clientId":"chat-{0}"}}}})", line))
                .kind,
            ReplyKind::Resolve);
    EXPECT_EQ(b.call("roost_room_apply", R"({"op":{"op":"chat","text":"from Bee","clientId":"bee-1"}})").kind,
              ReplyKind::Resolve);

    // Two ping periods without a word from the peer.
    ASSERT_TRUE(clock->wait_for_pending(RoomTimerKind::Ping, room_ping_interval, test::scaled(20s)));
    clock->advance(room_ping_interval);
    clock->advance(room_ping_interval);
    auto const offline = log.wait(state_is("offline"));
    ASSERT_TRUE(offline) << "the silence was never noticed";
    EXPECT_LE(clock->now(), milliseconds(60'000));
    // A line typed now is refused, saying why.
    auto refused = a.call("roost_room_apply", R"({"op":{"op":"chat","text":"late","clientId":"chat-late"}})");
    EXPECT_EQ(refused.kind, ReplyKind::RejectJson);
    EXPECT_NE(refused.body.find("The room is offline; the message was not sent."), std::string::npos)
        << refused.body;

    // The next timer of the connect loop, reconnect delays and connect
    // limits alike: its kind and the time left until it falls due.
    auto next_timer = [&]() -> std::optional<std::pair<RoomTimerKind, milliseconds>> {
        auto const deadline = std::chrono::steady_clock::now() + test::scaled(20s);
        while (std::chrono::steady_clock::now() < deadline)
            for (auto kind : {RoomTimerKind::Reconnect, RoomTimerKind::ConnectLimit})
                if (auto left = clock->wait_for_pending(kind, 5ms))
                    return std::pair{kind, *left};
        return std::nullopt;
    };
    // The rest of the two minutes: each attempt waits out its limit.
    milliseconds const back{120'000};
    std::size_t limits = clock->started(RoomTimerKind::ConnectLimit).size();
    while (clock->now() < back) {
        auto timer = next_timer();
        ASSERT_TRUE(timer) << "the connect loop stopped during the drop";
        clock->advance(std::min(timer->second, back - clock->now()));
    }
    EXPECT_GE(clock->started(RoomTimerKind::ConnectLimit).size() - limits, 6u)
        << "attempts during the drop did not end at their limit";

    // The network is back. The attempt under way waits out its limit (its
    // packets are lost); the time of a later one is not moved, so that a
    // busy machine cannot make it miss its own limit.
    std::size_t const lost_attempt = clock->started(RoomTimerKind::ConnectLimit).size();
    service.control(http::Method::Delete, "/__control/rooms/faults");
    auto back_online = [&](json::Value const& v) { return state_is("online")(v) && chat_size(v) == 3; };
    std::optional<std::size_t> online;
    auto const deadline = std::chrono::steady_clock::now() + test::scaled(30s);
    while (!(online = log.wait(back_online, 20ms))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "never online again with the lines sent into the silence";
        if (auto left = clock->wait_for_pending(RoomTimerKind::Reconnect, 0ms))
            clock->advance(*left);
        else if (auto limit = clock->wait_for_pending(RoomTimerKind::ConnectLimit, 0ms);
                 limit && clock->started(RoomTimerKind::ConnectLimit).size() == lost_attempt)
            clock->advance(*limit);
    }
    EXPECT_LE(clock->now() - back, milliseconds(15'000));
    EXPECT_FALSE(clock->wait_for_pending(RoomTimerKind::ConnectLimit, 0ms)) << "an attempt was left hanging";

    auto view = log.since(*online).back();
    ASSERT_TRUE(view.find("lost")->as_array().empty()) << json::to_string(view);
    std::string const you = text_of(view, "you");
    auto const* room = view.find("room");
    EXPECT_TRUE(room->find("shapes")->find("marker-drop"));
    // What reached the server from A: each operation once, in the order made.
    auto frames = MUST(json::decode_text<json::Value>(
        service.control(http::Method::Get, "/__control/rooms/frames?code=" + code).body));
    std::vector<std::string> from_a;
    for (auto const& frame : frames.as_array()) {
        auto const text = frame.find("text")->as_string();
        if (text_of(frame, "you") != you || !text.starts_with(R"({"t":"op")"))
            continue;
        auto const op = MUST(json::decode_text<json::Value>(text));
        from_a.push_back(text_of(*op.find("op"), "op") == "chat" ? text_of(*op.find("op"), "clientId")
                                                                 : text_of(*op.find("op"), "op"));
    }
    EXPECT_EQ(from_a, (std::vector<std::string>{"shape.put", "chat-one", "chat-two"}));
    std::vector<std::string> lines;
    for (auto const& line : room->find("chat")->as_array())
        lines.push_back(text_of(line, "clientId"));
    EXPECT_EQ(lines, (std::vector<std::string>{"bee-1", "chat-one", "chat-two"}));
}

} // namespace
} // namespace roost
