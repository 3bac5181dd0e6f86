// The room tools through the dispatcher, against dev-service's room server:
// two cores share a room, every publication of the room state is followed by
// a room-tools view in order, and a past frame selected by the commands
// blocks room actions until Live is selected again.

#include "app/dispatcher.hpp"
#include "app/rooms/room_commands.hpp"
#include "app/rooms/room_tools_commands.hpp"
#include "app/settings/settings.hpp"
#include "base/json_decode.hpp"
#include "desktop-core/service.hpp"
#include "shell/headless_shell.hpp"
#include "support/dev_service_control.hpp"
#include "tests/app/env_guard.hpp"
#include "tests/app/rooms/room_service_fixture.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace roost {
namespace {

using namespace std::chrono_literals;

// The key must be present, because the pointer from find is dereferenced without a check. Use it
// for fields that the view is sure to carry, such as the generations and the revision.
std::uint64_t u64_of(json::Value const& v, char const* key) {
    return MUST(json::decode_value<std::uint64_t>(*v.find(key)));
}

// A missing key or a value that is not a string reads as an empty string, so a comparison against
// the expected text fails as an ordinary expectation instead of crashing the test.
std::string text_of(json::Value const& v, char const* key) {
    auto const* member = v.find(key);
    return member && member->is_string() ? member->as_string() : std::string();
}

// Text that does not decode records a failure and yields a default value, so the test goes on.
// Code that then looks up a key with u64_of relies on the text having been good.
json::Value parse(std::string const& text) {
    auto value = json::decode_text<json::Value>(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value{};
}

// One complete core: its own shell, runtime, dispatcher and managed state, so two of them in a
// test act as two clients of one service. Member order matters: the clock and the runtime are
// declared before the publisher, which is built from the clock and whose spawn callback uses the
// runtime.
struct App {
    // The views' clock stands still: their times come from what was recorded.
    ManualWallClock clock;
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{3, 1}};
    Dispatcher dispatcher{runtime, DispatcherOptions{}};
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<SettingsState> settings = std::make_shared<SettingsState>(settings_default());
    // The callback is how queued view jobs reach a thread: the publisher hands over a runner and
    // this core's runtime executes it.
    std::shared_ptr<RoomToolsPublisher> publisher = std::make_shared<RoomToolsPublisher>(
        [this](std::move_only_function<void()> task) { runtime.spawn(std::move(task)); }, clock);

    // Two cores given the same base but different client ids can meet in one room. All three
    // states are managed here, before a test can invoke a command that looks for them.
    App(std::string const& base, std::string const& cid) {
        DesktopStartInput input;
        input.client_id = cid;
        input.service_base = base;
        desktop = std::shared_ptr<DesktopState>(MUST(DesktopState::create(input)));
        shell.manage(desktop);
        shell.manage(settings);
        shell.manage(publisher);
        shell.set_invoke_handler(dispatcher.invoke_handler());
        register_room_commands(dispatcher);
        register_room_tools_commands(dispatcher);
    }
    // The order matters. Leaving goes through the dispatcher, so it needs the runtime still
    // working, and a refusal is harmless when no room was joined because call checks only that an
    // answer came. The publisher's jobs run on the runtime too, so they are waited for before the
    // join.
    ~App() {
        (void)call("roost_room_leave");
        room_work_end(shell);
        (void)publisher->wait_idle(20s);
        runtime.join();
    }

    // Blocks until the command answers, for at most 30 seconds. A timeout records a failure and
    // still returns a RejectText reply, so callers can read kind and body without testing for an
    // empty optional.
    HeadlessShell::Reply call(std::string const& command, std::string const& args = "{}") {
        auto reply = shell.wait_reply(shell.invoke(command, args), 30s);
        EXPECT_TRUE(reply) << "no answer in time";
        return reply ? *reply : HeadlessShell::Reply{ReplyKind::RejectText, "timeout"};
    }

    // For commands that must succeed: a refusal is recorded with its body, which is then parsed
    // like any other text.
    json::Value view(HeadlessShell::Reply const& reply) {
        EXPECT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
        return parse(reply.body);
    }

    // Every follow-up view built and delivered.
    void settle() {
        // Idle comes first because a job may post its event to the shell as it finishes. Running
        // the posted work before that could leave the last view undelivered.
        EXPECT_TRUE(publisher->wait_idle(20s));
        shell.run_posted();
    }

    // Waits until a room-tools view satisfies `done`; answers it.
    template <typename F>
    std::optional<json::Value> wait_tools(F done) {
        // Scans from the first recorded event, so a view that arrived before the call is still
        // found, and an old view that satisfies the condition is returned at once. With seen at 3
        // it waits for three events and reads index 2, so none is skipped. The 20 seconds apply to
        // each further event, not to the whole search.
        for (std::size_t seen = 1;; ++seen) {
            if (!shell.wait_for_events("roost://room-tools", seen, 20s))
                return std::nullopt;
            auto value = parse(shell.events_named("roost://room-tools")[seen - 1].payload);
            if (done(value))
                return value;
        }
    }
};

// A view without a replay object counts as zero messages, so the function can be used on views
// from before the room existed. A replay object must hold a chat array.
std::size_t chat_in_replay(json::Value const& view) {
    auto const* replay = view.find("replay");
    return replay && replay->is_object() ? replay->find("chat")->as_array().size() : 0;
}

// Echoes the generations and revision of the view that the caller last saw, which lets the command
// detect an outdated one. Generations 1 and 2, revision 5 and timestamp 900 give
// {"accountGeneration":1,"roomGeneration":2,"expectedRevision":5,"timestampMs":900}. Selecting
// Live leaves the timestamp out, and passing a revision overrides the view's own to provoke a
// refusal.
std::string select_args(json::Value const& view, std::optional<std::int64_t> timestamp = {},
                        std::optional<std::uint64_t> revision = {}) {
    std::string out = R"({"accountGeneration":)" + std::to_string(u64_of(view, "accountGeneration")) +
                      R"(,"roomGeneration":)" + std::to_string(u64_of(view, "roomGeneration")) +
                      R"(,"expectedRevision":)" + std::to_string(revision.value_or(u64_of(view, "revision")));
    if (timestamp)
        out += R"(,"timestampMs":)" + std::to_string(*timestamp);
    return out + "}";
}

class RoomToolsCommands : public test::RoomServiceTest {};

// The spawn callback only stores the runner, so nothing executes until the test calls it, and
// queue states that would be races on real threads can be checked exactly.
TEST(RoomToolsPublisher, JobsRunOneAtATimeInTheOrderPosted) {
    std::vector<std::move_only_function<void()>> spawned;
    RoomToolsPublisher publisher(
        [&](std::move_only_function<void()> task) { spawned.push_back(std::move(task)); });
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i)
        publisher.post([&ran, i] { ran.push_back(i); });
    // One runner for the whole queue, so no two views are built at once.
    ASSERT_EQ(spawned.size(), 1u);
    // A zero timeout makes this a plain probe: three jobs are queued and none has run, so the
    // publisher is not idle.
    EXPECT_FALSE(publisher.wait_idle(0ms));
    spawned[0]();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(publisher.wait_idle(0ms));
    // The first runner finished with the drained queue, so a later post has to spawn a second one.
    // Without it the job would stay queued forever.
    publisher.post([&ran] { ran.push_back(3); });
    ASSERT_EQ(spawned.size(), 2u);
    spawned[1]();
    EXPECT_EQ(ran.back(), 3);
}

TEST_F(RoomToolsCommands, EveryPublicationIsFollowedByARoomToolsViewInOrder) {
    App a(service.base(), "AAAAAAAA");
    App b(service.base(), "BBBBBBBB");
    auto created = a.view(a.call("roost_room_create", R"({"team":"Wolves","callsign":"Ace"})"));
    std::string const code = text_of(created, "code");
    // Joining and chatting start only after the replay exists, so the messages fall inside what it
    // records.
    ASSERT_TRUE(a.wait_tools([](json::Value const& v) { return v.find("replay")->is_object(); }));
    b.view(b.call("roost_room_join", R"({"code":")" + code + R"(","callsign":"Bee"})"));
    ASSERT_TRUE(b.wait_tools([](json::Value const& v) { return v.find("replay")->is_object(); }));
    // Each call waits for its answer before the next is sent, so the two members' messages
    // alternate.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(
            a.call("roost_room_apply", R"({"op":{"op":"chat","text":"a)" + std::to_string(i) + R"("}})").kind,
            ReplyKind::Resolve);
        EXPECT_EQ(
            b.call("roost_room_apply", R"({"op":{"op":"chat","text":"b)" + std::to_string(i) + R"("}})").kind,
            ReplyKind::Resolve);
    }
    for (App* app : {&a, &b}) {
        // Four messages from each member make eight, and each core must see the other's as well as
        // its own.
        auto last = app->wait_tools([](json::Value const& v) { return chat_in_replay(v) == 8; });
        ASSERT_TRUE(last);
        EXPECT_EQ(text_of(*last, "coverageStatus"), "ready");
        // Publications may go on after that view (the room server's copies
        // of the last operations, the other member's presence), each emitting
        // its room view before its tools job is posted. The counts are taken
        // from one copy of the events, in which every room view but the
        // latest few already has its tools view: until the two meet in one
        // copy, the missing views are waited for and the copy is taken again.
        std::vector<HeadlessShell::RecordedEvent> events;
        // Captures the vector by reference, so each call counts in the copy taken last.
        auto count = [&events](std::string_view name) {
            return static_cast<std::size_t>(
                std::ranges::count_if(events, [name](auto const& e) { return e.event == name; }));
        };
        for (;;) {
            app->settle();
            events = app->shell.events();
            std::size_t const published = count("roost://room");
            // With 12 room views and 11 tools views in the copy, this waits for the twelfth tools
            // view and copies again. A timeout also leaves the loop, so a missing view fails the
            // equality below instead of hanging the test.
            if (count("roost://room-tools") >= published ||
                !app->shell.wait_for_events("roost://room-tools", published, 20s))
                break;
        }
        // One view per publication, each after its publication, none older than the one before.
        std::size_t rooms = 0;
        std::size_t tools = 0;
        // Pairs compare by generation first and revision second, so (2, 1) is newer than (1, 9)
        // and a revision may start low again in a new room generation.
        std::pair<std::uint64_t, std::uint64_t> newest{0, 0};
        for (auto const& event : events) {
            if (event.event == "roost://room") {
                ++rooms;
            } else if (event.event == "roost://room-tools") {
                ++tools;
                // Checked at every tools view, not just at the end: a tools view recorded before
                // the first room view would give 1 against 0 and fail, even if the totals matched
                // later.
                EXPECT_LE(tools, rooms);
                auto v = parse(event.payload);
                std::pair<std::uint64_t, std::uint64_t> const at{u64_of(v, "roomGeneration"),
                                                                 u64_of(v, "revision")};
                EXPECT_LE(newest, at);
                newest = at;
            }
        }
        // Keeps the equality below from passing on two empty counts.
        EXPECT_GT(rooms, 8u);
        EXPECT_EQ(tools, rooms);
    }
}

TEST_F(RoomToolsCommands, ARewoundRoomRefusesActionsUntilLive) {
    App a(service.base(), "CCCCCCCC");
    // Missing or mistyped arguments are refused before the body runs.
    auto missing = a.call("roost_room_tools_select_live", R"({"accountGeneration":1,"roomGeneration":1})");
    EXPECT_EQ(missing.kind, ReplyKind::RejectText);
    EXPECT_NE(missing.body.find("expectedRevision"), std::string::npos);
    auto mistyped =
        a.call("roost_room_tools_select_frame",
               R"({"accountGeneration":1,"roomGeneration":1,"expectedRevision":1,"timestampMs":"1"})");
    EXPECT_EQ(mistyped.kind, ReplyKind::RejectText);
    // The snapshot answers even without a room, which supplies well-formed arguments. The refusal
    // that follows is therefore about the absent frame and not about the arguments.
    auto idle = a.view(a.call("roost_room_tools_snapshot"));
    auto empty = a.call("roost_room_tools_select_live", select_args(idle));
    EXPECT_EQ(empty.kind, ReplyKind::RejectJson);
    EXPECT_EQ(empty.body,
              R"({"code":"frame_unavailable","message":"That replay frame is no longer available.",)"
              R"("retryable":false})");

    a.view(a.call("roost_room_create", R"({"team":"Wolves","callsign":"Ace"})"));
    ASSERT_TRUE(a.wait_tools([](json::Value const& v) { return v.find("replay")->is_object(); }));
    ASSERT_EQ(a.call("roost_room_apply", R"({"op":{"op":"chat","text":"one"}})").kind, ReplyKind::Resolve);
    ASSERT_TRUE(a.wait_tools([](json::Value const& v) { return chat_in_replay(v) == 1; }));
    a.settle();

    // The snapshot's answer and its event carry one text.
    a.shell.clear_events();
    // The events were cleared just before, so exactly one event can be tied to this call once the
    // posted work has run.
    auto snapshot = a.call("roost_room_tools_snapshot");
    ASSERT_EQ(snapshot.kind, ReplyKind::Resolve);
    a.shell.run_posted();
    auto emitted = a.shell.events_named("roost://room-tools");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].payload, snapshot.body);
    auto const view = parse(snapshot.body);
    auto const& frames = view.find("frames")->as_array();
    // At least two frames are needed so that the first can predate the chat message, which the
    // rewound view confirms by holding no chat.
    ASSERT_GE(frames.size(), 2u);
    std::int64_t const first = MUST(json::decode_value<std::int64_t>(*frames.front().find("timestampMs")));

    // The timestamp is a listed one, so only the revision, one behind the view's, can cause this
    // refusal.
    auto stale =
        a.call("roost_room_tools_select_frame", select_args(view, first, u64_of(view, "revision") - 1));
    EXPECT_NE(stale.body.find(R"("code":"stale_room_tools")"), std::string::npos) << stale.body;
    // Here the revision is right and the timestamp is one millisecond before the earliest frame. A
    // frame is matched exactly, not by the nearest time.
    auto unlisted = a.call("roost_room_tools_select_frame", select_args(view, first - 1));
    EXPECT_NE(unlisted.body.find(R"("code":"frame_unavailable")"), std::string::npos) << unlisted.body;

    auto rewound = a.view(a.call("roost_room_tools_select_frame", select_args(view, first)));
    EXPECT_EQ(text_of(rewound, "mode"), "rewind");
    // Exactly one step above the earlier view, so the two refused selections left the revision
    // alone.
    EXPECT_EQ(u64_of(rewound, "revision"), u64_of(view, "revision") + 1);
    EXPECT_EQ(chat_in_replay(rewound), 0u);
    auto refused = a.call("roost_room_apply", R"({"op":{"op":"chat","text":"two"}})");
    EXPECT_EQ(refused.body, R"({"code":"room_rewound","message":"Select Live before changing the room.",)"
                            R"("retryable":false})");

    // Selecting Live must name the current revision, so pending views are delivered first and the
    // newest one supplies it.
    a.settle();
    auto current = parse(a.shell.events_named("roost://room-tools").back().payload);
    auto live = a.view(a.call("roost_room_tools_select_live", select_args(current)));
    EXPECT_EQ(text_of(live, "mode"), "live");
    EXPECT_EQ(a.call("roost_room_apply", R"({"op":{"op":"chat","text":"two"}})").kind, ReplyKind::Resolve);
    ASSERT_TRUE(a.wait_tools([](json::Value const& v) { return chat_in_replay(v) == 2; }));
}

} // namespace
} // namespace roost
