/*
 * Drives a HeadlessShell in process and checks what it recorded. A call goes from invoke() to the
 * invoke handler with a Responder that may answer at once, later, from another thread or not at
 * all; the id from invoke() then looks up the outcome. Scheme requests follow the same path with a
 * SchemeReply, while events go into a log and on to listeners. The run() tests queue tasks first,
 * since run() returns only when the shell ends. The last tests cover StateRegistry, which holds
 * one shared object per type.
 */
#include "shell/headless_shell.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace roost {
namespace {

using Reply = HeadlessShell::Reply;

TEST(HeadlessShell, UnknownCommandsAreRejectedWithTheNotFoundText) {
    HeadlessShell shell;
    auto id = shell.invoke("roost_nothing", "{}");
    auto reply = shell.reply(id);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, ReplyKind::RejectText);
    EXPECT_EQ(reply->body, "Command roost_nothing not found");

    // A handler that returns false declines the call, so it ends in the same text as with no
    // handler at all. The name goes into the text unchanged, so an empty one leaves two spaces in
    // a row.
    shell.set_invoke_handler([](Shell&, InvokeCall&) { return false; });
    auto empty = shell.invoke("", "{}");
    EXPECT_EQ(shell.reply(empty)->body, "Command  not found");
}

// The handler takes all calls by returning true, and the command decides what becomes of the
// responder: moved out, used three times, or left to die with the call.
TEST(HeadlessShell, ACallIsAnsweredOnceAndADroppedResponderStillAnswers) {
    HeadlessShell shell;
    std::optional<Responder> kept;
    shell.set_invoke_handler([&](Shell&, InvokeCall& call) {
        if (call.command == "keep") {
            // Moving the responder out keeps the call open after the handler returns; left in
            // place, it would be destroyed with the call and reject it.
            kept.emplace(std::move(call.responder));
            return true;
        }
        if (call.command == "twice") {
            // The first answer wins: "2" and the rejection "3" change neither the body nor the
            // count.
            call.responder.resolve("1");
            call.responder.resolve("2");
            call.responder.reject("3");
            return true;
        }
        // Taken but never answered: the responder dies with the call.
        return true;
    });

    auto twice = shell.invoke("twice");
    EXPECT_EQ(shell.answer_count(twice), 1);
    EXPECT_EQ(shell.reply(twice)->body, "1");

    auto dropped = shell.invoke("dropped");
    EXPECT_EQ(shell.answer_count(dropped), 1);
    EXPECT_EQ(shell.reply(dropped)->kind, ReplyKind::RejectText);
    EXPECT_EQ(shell.reply(dropped)->body, "Command dropped ended without an answer");

    auto later = shell.invoke("keep");
    // No reply yet, because `kept` still holds the live responder.
    EXPECT_FALSE(shell.reply(later));
    // An explicit reject() gives the kind RejectJson, unlike the RejectText of a dropped
    // responder, and it may come from a thread other than the caller's.
    std::thread worker([&] { kept->reject("{\"code\":\"x\"}"); });
    worker.join();
    auto reply = shell.wait_reply(later);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, ReplyKind::RejectJson);
    EXPECT_EQ(shell.answer_count(later), 1);
    // Destroying a responder that has already answered must not add the rejection of a dropped
    // one, so the count stays at 1.
    kept.reset();
    EXPECT_EQ(shell.answer_count(later), 1);
}

TEST(HeadlessShell, AnAnswerAfterThePageIsGoneIsCountedButNotDelivered) {
    HeadlessShell shell;
    std::optional<Responder> kept;
    shell.set_invoke_handler([&](Shell&, InvokeCall& call) {
        kept.emplace(std::move(call.responder));
        return true;
    });
    auto id = shell.invoke("slow");
    // The page goes away between the call and its answer. The answer is then counted and flagged
    // as late, but reply() stays empty because no page is left to receive it.
    ASSERT_TRUE(shell.close("main"));
    kept->resolve("null");
    EXPECT_EQ(shell.answer_count(id), 1);
    EXPECT_TRUE(shell.answered_after_page_gone(id));
    EXPECT_FALSE(shell.reply(id));
}

// `kept` is declared outside the inner block, so it outlives the shell. Resolving it then must not
// touch the destroyed shell, yet the responder still marks itself as answered.
TEST(HeadlessShell, ResponderOutlivingTheShellIsHarmless) {
    std::optional<Responder> kept;
    {
        HeadlessShell shell;
        shell.set_invoke_handler([&](Shell&, InvokeCall& call) {
            kept.emplace(std::move(call.responder));
            return true;
        });
        (void)shell.invoke("late");
    }
    kept->resolve("null");
    EXPECT_TRUE(kept->answered());
}

TEST(HeadlessShell, EventsAreCheckedRecordedAndReachInProcessListeners) {
    HeadlessShell shell;
    std::vector<std::string> heard;
    auto id = shell.listen("roost://social", [&](std::string_view json) { heard.emplace_back(json); });

    EXPECT_TRUE(shell.emit("roost://social", "{\"a\":1}"));
    EXPECT_TRUE(shell.emit_to("main", "roost://join-room-requested", "{\"code\":\"AB\"}"));
    // These names are refused before anything is recorded, so they add nothing to the event count
    // checked below.
    for (auto bad : {"", "has space", "bad\"quote", "dot.name"})
        EXPECT_FALSE(shell.emit(bad, "null")) << bad;

    shell.unlisten(id);
    EXPECT_TRUE(shell.emit("roost://social", "2"));

    // Only the first emission was heard: the second had another name, and the third came after
    // unlisten().
    EXPECT_EQ(heard, std::vector<std::string>{"{\"a\":1}"});
    auto events = shell.events();
    // The three records are the two emissions before the refused names and the one after
    // unlisten(); a record is kept whether or not a listener exists. Only emit_to() fills in a
    // target.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_FALSE(events[0].target);
    EXPECT_EQ(events[1].target, "main");
    EXPECT_EQ(events[1].payload, "{\"code\":\"AB\"}");
}

// An emission sent by a page is logged with the page's label but kept from in-process listeners,
// so a page cannot set off the program's own reactions to an event such as a deep link.
TEST(HeadlessShell, APagesEmissionReachesThePagesButNeverTheListenersInside) {
    HeadlessShell shell;
    WindowConfig players;
    players.label = "players";
    ASSERT_TRUE(shell.create_window(players));
    int heard = 0;
    shell.listen("deep-link://new-url", [&](std::string_view) { ++heard; });
    int handled = 0;
    // Counts calls that get as far as the handler. It stays at 0 because the shell answers
    // plugin:event|emit itself, whether it accepts or refuses.
    shell.set_invoke_handler([&](Shell&, InvokeCall&) {
        ++handled;
        return false;
    });

    auto sent = shell.invoke("plugin:event|emit",
                             R"({"event":"deep-link://new-url","payload":["tarnock://squad/AbCd_12-z"]})");
    ASSERT_TRUE(shell.reply(sent));
    EXPECT_EQ(shell.reply(sent)->kind, ReplyKind::Resolve);
    EXPECT_EQ(heard, 0);
    auto events = shell.events_named("deep-link://new-url");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, R"(["tarnock://squad/AbCd_12-z"])");
    EXPECT_EQ(events[0].from_page, "main");

    // `label` is the page that sends the call, and `refusal` the exact text it gets back. The
    // "players" page is refused even with a valid event name, while "main" is refused only for a
    // malformed payload.
    struct Case {
        char const* payload;
        char const* label;
        char const* refusal;
    };
    for (auto [payload, label, refusal] : std::initializer_list<Case>{
             {R"({"event":"deep-link://new-url"})", "players",
              "Command plugin:event|emit not allowed by ACL"},
             {R"({"event":"bad name"})", "main", "invalid event name \"bad name\""},
             {R"({"payload":1})", "main", "an emission needs the event's name as the string `event`"},
             {"[1]", "main", "an emission needs the event's name as the string `event`"},
         }) {
        auto id = shell.invoke("plugin:event|emit", payload, label);
        ASSERT_TRUE(shell.reply(id)) << payload;
        EXPECT_EQ(shell.reply(id)->kind, ReplyKind::RejectText) << payload;
        EXPECT_EQ(shell.reply(id)->body, refusal) << payload;
    }
    // Still the one accepted emission: a refused one leaves no record.
    EXPECT_EQ(shell.events().size(), 1u);
    EXPECT_EQ(handled, 0);

    // The program's own emission still reaches them.
    ASSERT_TRUE(shell.emit("deep-link://new-url", "[]"));
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(shell.events().back().from_page);
}

// The uri picks how the reply is used: answered twice on a thread, dropped on a thread, or
// answered at once inside the handler.
TEST(HeadlessShell, SchemeRequestsAreAnsweredOnceFromAnyThreadAndNotFoundWhenDropped) {
    HeadlessShell shell;
    std::vector<std::string> seen;
    std::vector<std::thread> workers;
    ASSERT_TRUE(shell.register_async_scheme("tiles", [&](std::string uri, SchemeReply reply) {
        seen.push_back(uri);
        if (uri.ends_with("/worker.jpg")) {
            workers.emplace_back([r = std::move(reply)]() mutable {
                // Only the 200 counts; the 500 sent right after it is ignored.
                r(SchemeResponse{200, "image/jpeg", "picture", {}});
                r(SchemeResponse{500, "text/plain", "second", {}});
            });
        } else if (uri.ends_with("/dropped.jpg")) {
            // The reply moves into a local that dies unanswered on the worker thread, which gives
            // the request a 404. The lambda is mutable because a const capture could not be moved
            // from.
            workers.emplace_back([r = std::move(reply)]() mutable { SchemeReply gone = std::move(r); });
        } else {
            reply(SchemeResponse{400, "text/plain", "bad", {}});
        }
    }));
    auto worker = shell.request_scheme("tiles://localhost/worker.jpg");
    auto dropped = shell.request_scheme("tiles://localhost/dropped.jpg");
    auto at_once = shell.request_scheme("tiles://localhost/x");
    // No handler is registered for this scheme, so the answer is 404 and `seen` stays at three
    // uris.
    auto unknown = shell.request_scheme("other://localhost/x.jpg");

    auto answer = shell.wait_scheme_answer(worker);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "picture");
    answer = shell.wait_scheme_answer(dropped);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    EXPECT_EQ(shell.wait_scheme_answer(at_once)->status, 400);
    EXPECT_EQ(shell.wait_scheme_answer(unknown)->status, 404);
    for (auto& t : workers)
        t.join();
    // Asked again after the join, when the second answer has certainly been sent, so this shows
    // that it did not replace the first.
    EXPECT_EQ(shell.wait_scheme_answer(worker)->body, "picture");
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_FALSE(shell.register_async_scheme("", [](std::string, SchemeReply) {}));
}

TEST(HeadlessShell, EventNames) {
    for (auto ok : {"roost://settings", "overlay:click-through", "deep-link://new-url", "a_b/C9"})
        EXPECT_TRUE(is_valid_event_name(ok)) << ok;
    // A leading space, a trailing newline and a non-ASCII letter each make a name invalid.
    for (auto bad : {"", " x", "x\n", "é"})
        EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

TEST(HeadlessShell, RunCallsSetupThenServesPostedTasksUntilExit) {
    // With OnRun the window is created by run(), and before the setup hook, which therefore
    // already finds "main".
    HeadlessShell shell({HeadlessShell::main_window_config()}, HeadlessShell::CreateWindows::OnRun);
    std::vector<std::string> order;
    std::thread stopper;
    shell.set_setup_hook([&](Shell& app) -> std::expected<void, std::string> {
        order.push_back(app.has_window("main") ? "setup with main" : "setup without main");
        return {};
    });
    // Tasks posted before run() wait in order until setup has succeeded.
    shell.post([&] { order.push_back("first"); });
    shell.post([&] {
        order.push_back("second");
        // exit() is called from another thread while run() is serving tasks; its code, 7, becomes
        // the result of run().
        stopper = std::thread([&] { shell.exit(7); });
    });
    EXPECT_EQ(shell.run(), 7);
    stopper.join();
    EXPECT_EQ(order, (std::vector<std::string>{"setup with main", "first", "second"}));
}

TEST(HeadlessShell, RunEndsWithZeroOrTheSetCodeWhenTheLastWindowCloses) {
    HeadlessShell shell;
    // Closing the only window ends run() without an exit() call. The result is 0 unless
    // set_exit_code() gave another, as with 2 below.
    shell.post([&] { (void)shell.close("main"); });
    EXPECT_EQ(shell.run(), 0);

    HeadlessShell failed;
    failed.set_exit_code(2);
    failed.post([&] { (void)failed.close("main"); });
    EXPECT_EQ(failed.run(), 2);
}

TEST(HeadlessShell, ASetupErrorEndsTheRunWith101) {
    HeadlessShell shell;
    bool later = false;
    shell.set_setup_hook(
        [](Shell&) -> std::expected<void, std::string> { return std::unexpected("broken"); });
    // Queued before the run, but never executed: a failed setup ends run() before any task is
    // served.
    shell.post([&] { later = true; });
    EXPECT_EQ(shell.run(), 101);
    EXPECT_FALSE(later);
}

TEST(HeadlessShell, WindowOperations) {
    HeadlessShell shell;
    EXPECT_EQ(shell.is_maximised("main"), false);
    ASSERT_TRUE(shell.toggle_maximise("main"));
    EXPECT_EQ(shell.is_maximised("main"), true);
    ASSERT_TRUE(shell.minimise("main"));
    EXPECT_EQ(shell.is_minimised("main"), true);
    ASSERT_TRUE(shell.hide("main"));
    EXPECT_EQ(shell.is_visible("main"), false);
    // Undoes both hide() and minimise() in one call.
    ASSERT_TRUE(shell.show_and_focus("main"));
    EXPECT_EQ(shell.is_visible("main"), true);
    EXPECT_EQ(shell.is_minimised("main"), false);
    // No window has this label yet, so operations on it fail.
    EXPECT_FALSE(shell.minimise("players"));
    EXPECT_FALSE(shell.is_maximised("players"));

    WindowConfig players;
    players.label = "players";
    EXPECT_TRUE(shell.create_window(players));
    // A label can be used once; the refused second window leaves the list unchanged.
    EXPECT_FALSE(shell.create_window(players));
    EXPECT_EQ(shell.window_labels(), (std::vector<std::string>{"main", "players"}));
}

TEST(StateRegistry, OneStatePerTypeAndMissingStatesAreFound) {
    struct Counter {
        int value;
    };
    StateRegistry states;
    EXPECT_FALSE(states.find<Counter>());
    EXPECT_TRUE(states.manage(std::make_shared<Counter>(Counter{1})));
    // The type is the key, so a second Counter is refused and the first, with value 1, stays.
    EXPECT_FALSE(states.manage(std::make_shared<Counter>(Counter{2})));
    EXPECT_EQ(states.get<Counter>()->value, 1);
    EXPECT_FALSE(states.has<int>());
    // get() on an unregistered type ends the process, unlike find(), which returns null.
    // EXPECT_DEATH runs the statement in a child process, so the test itself goes on.
    EXPECT_DEATH((void)states.get<int>(), "is not managed");
}

TEST(StateRegistry, ConcurrentLookupsSeeTheRegisteredState) {
    StateRegistry states;
    std::atomic<int> seen{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            // The readers start before the state is registered and poll until it appears, so
            // lookups can overlap with manage(). If a reader never saw the state, the join below
            // would hang.
            while (!states.find<std::string>()) {
                std::this_thread::yield();
            }
            seen += 1;
        });
    }
    states.manage(std::make_shared<std::string>("x"));
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(seen, 4);
}

} // namespace
} // namespace roost
