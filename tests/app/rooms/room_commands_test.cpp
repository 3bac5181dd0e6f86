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
#include "shell/headless_shell.hpp"
#include "support/dev_service_control.hpp"
#include "tests/app/env_guard.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace roost {
namespace {

using namespace std::chrono_literals;
using Service = test::SharedDevService;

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
    ~App() {
        (void)call("roost_room_leave");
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
        auto deadline = std::chrono::steady_clock::now() + 20s;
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

class RoomCommands : public ::testing::Test {
protected:
    Service& service = Service::get();
    testing::TempDir data;
    testing::EnvGuard env;

    void SetUp() override {
        ASSERT_TRUE(service.ok()) << service.error();
        service.clear();
        env.set("BASTION_DATA_DIR", data.path().string());
    }
    void TearDown() override {
        service.clear();
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (room_pumps_running() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
    }
};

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
    ASSERT_TRUE(a.wait_room([](json::Value const& v) { return text_of(v, "state") == "online"; }));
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

} // namespace
} // namespace roost
