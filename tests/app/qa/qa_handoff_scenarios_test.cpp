// The hand-off scenarios on a page double: a hand-off page kept in the test
// (the native snapshot, the dialog, the listeners) answers the scenarios'
// scripts, its clock moves only when slept on, and the evidence lands in a
// data folder of the test's own.

#include "app/env_guard.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "base/json.hpp"
#include "config/build_settings.hpp"
#include "tests/app/qa/page_double.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>

namespace roost {
namespace {

// Gives an empty string when the value is no object, the key is missing or its value isn't a
// string. A test then fails on the comparison, though it can't tell a missing entry from an empty
// one.
std::string text_of(json::Value const& v, std::string_view key) {
    auto const* m = v.is_object() ? v.find(key) : nullptr;
    return m && m->is_string() ? m->as_string() : std::string();
}

// The hand-off as the page would show it.
struct HandoffPage {
    // What roost_handoff_snapshot answers, in turn (the last one stays).
    std::vector<std::string> snapshots{
        R"({"state":"ready","postId":"VALID1234","preview":{"title":"Alpha"}})"};
    // The index of the next snapshot, raised by each read and clamped to the last entry. Tests set
    // it to zero to replay a list without losing their other changes to the page.
    std::size_t next = 0;
    std::string probe = R"({"dialog":true,"join":true,"cancel":true,"signIn":false,"forwardedTitle":false,)"
                        R"("roomCodeExposed":false})";
    bool bridge = true;
    // How many joins the page has heard. It doesn't react to the pointer, so a test that wants a
    // join to arrive has to change the answer itself.
    int join_count = 0;
    bool forwarded = false;
    // The point of the button to press, as JSON text. The text null stands for a button that isn't
    // there.
    std::string target = R"({"x":410.5,"y":300})";
    // The main window's routes whose page is drawn, and the hash it reads.
    std::vector<std::string> shown{"home"};
    // Kept apart from shown because scenarios ask two things: whether a route's page is drawn,
    // and, for the error text, where the window is now.
    std::string hash = "#/home";
    // The room the page is connected to once the join has been handled.
    std::string room;

    // Matches pieces of the script in order, and an unknown script is an error, so a scenario that
    // asks for something new fails instead of getting a made-up answer.
    QaScriptReply answer(std::string const& script) {
        // Encodes a text as a JSON string, so structured answers arrive as JSON inside a JSON
        // string and are decoded twice.
        auto quoted = [](std::string const& text) { return json::to_string(json::Value(text)); };
        if (script.contains("data-route") && script.contains("location.hash ===")) {
            // The route is compared with its quotes, so "#/room" can't match a longer route that
            // merely starts the same way.
            for (auto const& route : shown)
                if (script.contains(quoted("#/" + route)))
                    return std::string("true");
            return std::string("false");
        }
        if (script == "location.hash")
            return quoted(hash);
        // True when the script names the very room the page is in. An empty room means not
        // connected, whichever room is asked for.
        if (script.contains(".v2-bn-status"))
            return std::string(!room.empty() && script.contains(quoted(room)) ? "true" : "false");
        // Starts the native read, or reports that there is no bridge. The snapshot itself is
        // collected by the polling script answered next.
        if (script.contains("roost_handoff_snapshot"))
            return std::string(bridge ? R"({"pending":true})" : R"({"error":"bridge"})");
        if (script.contains("window.__qaHandoffRead === null")) {
            auto const& s = snapshots[std::min(next, snapshots.size() - 1)];
            ++next;
            return quoted(s);
        }
        if (script.contains("querySelector('[data-handoff-dialog]')"))
            return quoted(probe);
        if (script.contains("bridge.listen"))
            return std::string("true");
        if (script.starts_with("Boolean(window.__qaHandoff"))
            return std::string("true");
        // A bare number, not a quoted text, since the script evaluates to a number.
        if (script.starts_with("Number(window.__qaHandoffJoinCount"))
            return std::to_string(join_count);
        if (script.contains("getBoundingClientRect"))
            return quoted(target);
        if (script.contains("__qaHandoffPosts.includes"))
            return std::string(forwarded ? "true" : "false");
        return std::unexpected(std::string("unexpected script"));
    }
};

// Gives each test a fresh page, window and data folder. Scripts go to the page, while pointer and
// key events are merely recorded by the window, so tests supply their effects through new answers.
class HandoffScenarios : public ::testing::Test {
protected:
    testing::EnvGuard env;
    testing::TempDir root;
    testing::PageDouble window;
    HandoffPage page;
    std::shared_ptr<testing::AppDouble> app = std::make_shared<testing::AppDouble>();

    void SetUp() override {
        // The fixture doesn't create this folder, so writing evidence has to.
        env.set("BASTION_DATA_DIR", (root.path() / "data").string());
        // Looks at page on each call, so a test may assign a new HandoffPage between runs. Tests
        // that put their own handler here pass the scripts they don't answer on to page.answer().
        window.on_script = [this](std::string const& script) { return page.answer(script); };
    }
    QaStep run(std::string_view name) {
        QaCaptureRequest request{.app = app, .route = "home", .scenario = std::string(name)};
        return dispatch_capture_scenario(request, window, name);
    }
    // A missing or unreadable file becomes an empty value, which the comparisons then reject.
    json::Value evidence(std::string const& stem) {
        std::ifstream in(root.path() / "data" / "qa-captures" / (stem + ".json"));
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return json::parse(text).value_or(json::Value{});
    }
    // The raw text, for checking key order and indentation as they were written.
    std::string evidence_text(std::string const& stem) {
        std::ifstream in(root.path() / "data" / "qa-captures" / (stem + ".json"));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

TEST_F(HandoffScenarios, AnotherBuildOrAnotherNameIsRefused) {
    // The list includes an unknown name, handoff-nope, and it too gets the identifier's message.
    // The identifier is therefore checked before the name, the reverse of the game-account
    // scenarios.
    for (auto name : {"handoff-cold", "handoff-ready", "handoff-join", "handoff-cancel", "handoff-rejected",
                      "handoff-warm", "handoff-nope"}) {
        auto other = std::make_shared<testing::AppDouble>("com.tarnockroost");
        QaCaptureRequest request{.app = other};
        auto refused = dispatch_capture_scenario(request, window, name);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  fmt::format("hand-off QA requires the compiled QA application identifier {}",
                              build::kQaAppIdentifier));
    }
    // An empty suffix, another case and one letter too many: a name has to match as a whole.
    for (auto name : {"handoff-", "handoff-READY", "handoff-readyx"}) {
        auto refused = run(name);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(), fmt::format("unsupported handoff QA scenario: {}", name));
    }
    EXPECT_TRUE(window.scripts.empty());
}

TEST_F(HandoffScenarios, ReadyWritesItsEvidenceInSortedOrder) {
    // The probe may come back as the object itself; a missing roomCodeExposed passes.
    page.probe = R"({"dialog":true,"join":true,"cancel":true})";
    ASSERT_TRUE(run("handoff-ready"));
    EXPECT_EQ(
        evidence_text("handoff-ready"),
        fmt::format(
            "{{\n  \"cancel\": true,\n  \"dialog\": true,\n  \"join\": true,\n  \"qaIdentifier\": \"{}\",\n"
            "  \"roomCodeExposed\": false,\n  \"state\": \"ready\"\n}}",
            build::kQaAppIdentifier));
}

TEST_F(HandoffScenarios, TheReadyCheckNamesWhatIsMissing) {
    // Each row lacks one thing the ready check asks for, and the text names that thing. A cancel
    // of "yes" counts as missing, because a flag has to be the boolean true.
    struct Case {
        std::string snapshot;
        std::string probe;
        std::string error;
    };
    std::string const ready = R"({"state":"ready","preview":{"title":"Alpha"}})";
    Case const cases[] = {
        {ready, R"({"dialog":false})", "ready handoff dialog is not visible"},
        {R"({"state":"ready","preview":null})", R"({"dialog":true,"join":true,"cancel":true})",
         "ready handoff has no sanitized preview"},
        {ready, R"({"dialog":true,"cancel":true})", "ready handoff omitted Join"},
        {ready, R"({"dialog":true,"join":true,"cancel":"yes"})", "ready handoff omitted Cancel"},
        {ready, R"({"dialog":true,"join":true,"cancel":true,"roomCodeExposed":true})",
         "handoff dialog exposed the fixture room code"},
    };
    for (auto const& c : cases) {
        page = HandoffPage{};
        page.snapshots = {c.snapshot};
        page.probe = c.probe;
        auto failed = run("handoff-ready");
        ASSERT_FALSE(failed) << c.error;
        EXPECT_EQ(failed.error(), c.error);
    }
    // None of the rows got as far as writing its evidence.
    EXPECT_FALSE(std::filesystem::exists(root.path() / "data" / "qa-captures" / "handoff-ready.json"));
}

TEST_F(HandoffScenarios, SnapshotFailuresAndWaitsSayWhatHappened) {
    // The failures go from the outside in: no bridge, a command that answers with an error, a read
    // that stays pending, and a snapshot that arrives but keeps the wrong state.
    page.bridge = false;
    EXPECT_EQ(run("handoff-cancel").error(),
              "the shell's invoke bridge is unavailable for the hand-off snapshot");
    page = HandoffPage{};
    page.snapshots = {R"({"error":"Command roost_handoff_snapshot not found"})"};
    EXPECT_EQ(run("handoff-cancel").error(), "native handoff snapshot failed");
    page = HandoffPage{};
    page.snapshots = {R"({"pending":true})"};
    EXPECT_EQ(run("handoff-cancel").error(), "timed out waiting for native handoff snapshot");
    page = HandoffPage{};
    page.snapshots = {R"({"state":"idle"})"};
    // The timeout just before this added to the same clock, so it is zeroed to measure the next
    // wait alone.
    window.time.slept = {};
    EXPECT_EQ(run("handoff-ready").error(), "timed out waiting for native handoff state");
    EXPECT_GE(window.time.slept, std::chrono::seconds(30));
    page = HandoffPage{};
    // The reply decodes to the text abc, which is not JSON itself, so it is the second decoding
    // that fails.
    window.on_script = [](std::string const&) { return QaScriptReply(std::string("\"abc\"")); };
    EXPECT_EQ(run("handoff-ready").error(), "handoff QA script returned invalid JSON");
}

TEST_F(HandoffScenarios, ColdAndRejectedReadTheirStates) {
    // Signed out, the hand-off stays pending with no preview and the dialog offers sign-in instead
    // of Join. The same state with a preview is a failure further down.
    page.snapshots = {R"({"state":"pending","postId":"VALID1234","preview":null})"};
    page.probe = R"({"dialog":true,"join":false,"cancel":true,"signIn":true})";
    ASSERT_TRUE(run("handoff-cold"));
    auto cold = evidence("handoff-cold");
    EXPECT_EQ(json::to_string(cold), fmt::format(R"({{"dialog":true,"preview":false,"qaIdentifier":"{}",)"
                                                 R"("signIn":true,"state":"pending"}})",
                                                 build::kQaAppIdentifier));
    page.snapshots = {R"({"state":"pending","preview":{"title":"Alpha"}})"};
    page.next = 0;
    EXPECT_EQ(run("handoff-cold").error(), "unsigned cold handoff exposed a preview");

    // next isn't reset here: with one entry the clamp still lands on index 0.
    page.snapshots = {R"({"state":"error","postId":"VALID1234"})"};
    // Everything else about the rejected hand-off is right, so the Join button alone causes the
    // failure. The next probe takes just that away and passes.
    page.probe = R"({"dialog":true,"join":true,"cancel":true})";
    EXPECT_EQ(run("handoff-rejected").error(), "rejected handoff rendered a Join action");
    page.probe = R"({"dialog":true,"join":false,"cancel":true})";
    ASSERT_TRUE(run("handoff-rejected"));
    EXPECT_EQ(text_of(evidence("handoff-rejected"), "state"), "error");
}

TEST_F(HandoffScenarios, JoinClicksWithThePointerAndWaitsForTheJoinAndTheIdleHandOff) {
    auto reply = run("handoff-join");
    // The double does not react to input by itself: the join never comes.
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "timed out waiting for join-room-requested event");
    ASSERT_EQ(window.mouse.size(), 3u);
    // The pointer first moves with no button, then presses and releases at the same point. The
    // page gave y as 300 and it is sent as 300.0, so these exact comparisons depend on how the
    // number is written.
    EXPECT_EQ(window.mouse[0], R"({"type":"mouseMoved","x":410.5,"y":300.0,"button":"none","clickCount":0})");
    EXPECT_EQ(window.mouse[1],
              R"({"type":"mousePressed","x":410.5,"y":300.0,"button":"left","clickCount":1})");
    EXPECT_EQ(window.mouse[2],
              R"({"type":"mouseReleased","x":410.5,"y":300.0,"button":"left","clickCount":1})");

    // A join seen before the click fails before any click.
    window.mouse.clear();
    page = HandoffPage{};
    // A count above zero before the click would make it impossible to tell whether the click
    // caused the join.
    page.join_count = 2;
    EXPECT_EQ(run("handoff-join").error(), "join event fired before confirmation");
    EXPECT_TRUE(window.mouse.empty());

    // No Join button to aim at.
    page = HandoffPage{};
    page.target = "null";
    EXPECT_EQ(run("handoff-join").error(), "handoff button target missing");

    // The join arrives and the hand-off clears.
    page = HandoffPage{};
    // Ready for the reads before and around the click, then idle, which stays as the last entry
    // and lets the wait for a cleared hand-off end.
    page.snapshots = {R"({"state":"ready","postId":"VALID1234","preview":{}})",
                      R"({"state":"ready","postId":"VALID1234","preview":{}})", R"({"state":"idle"})"};
    page.join_count = 0;
    int counts = 0;
    window.on_script = [&](std::string const& script) {
        // The first read gives 0, so the check before the click passes; later reads give 1, as if
        // the click had caused the join. Other scripts still go to the page.
        if (script.starts_with("Number(window.__qaHandoffJoinCount"))
            return QaScriptReply(std::to_string(counts++ == 0 ? 0 : 1));
        return page.answer(script);
    };
    // Without the room the post leads to, the join had no effect.
    auto no_room = run("handoff-join");
    ASSERT_FALSE(no_room);
    EXPECT_EQ(no_room.error(), "timed out waiting for the post's room to read Connected");
    EXPECT_FALSE(std::filesystem::exists(root.path() / "data" / "qa-captures" / "handoff-join.json"));
    // In another room than the post's, neither.
    page.next = 0;
    // Both counters must start again for each run. A leftover count would report a join before the
    // click, and a leftover next would begin at idle, so the hand-off would not be ready.
    counts = 0;
    // A drawn room page that belongs to a different room, so reaching the room route isn't enough.
    page.room = "ZZZZ99";
    page.shown = {"room"};
    page.hash = "#/room";
    EXPECT_EQ(run("handoff-join").error(), "timed out waiting for the post's room to read Connected");
    // In the post's room, the run ends there.
    page.next = 0;
    counts = 0;
    page.room = std::string(kQaFixtureRoomCode);
    ASSERT_TRUE(run("handoff-join"));
    // The evidence records that the join happened and that no room code was captured.
    EXPECT_EQ(
        json::to_string(evidence("handoff-join")),
        fmt::format(R"({{"dialogBefore":true,"joinEvent":true,"nativeStateAfter":"idle","qaIdentifier":"{}",)"
                    R"("roomCodeCaptured":false}})",
                    build::kQaAppIdentifier));
}

TEST_F(HandoffScenarios, CancelPressesEscapeAndWaitsForTheDialogToClose) {
    page.snapshots = {R"({"state":"ready"})", R"({"state":"idle"})"};
    int probes = 0;
    window.on_script = [&](std::string const& script) {
        // The counter is raised only for scripts that probe the dialog, because && stops at the
        // first false part. The first probe falls through to the page and finds the dialog open;
        // later ones find it closed.
        if (script.contains("querySelector('[data-handoff-dialog]')") && probes++ > 0)
            return QaScriptReply(std::string(R"("{\"dialog\":false}")"));
        return page.answer(script);
    };
    ASSERT_TRUE(run("handoff-cancel"));
    // The whole list is compared, so Escape must go down and up once, in that order, with no other
    // key.
    EXPECT_EQ(window.keys,
              (std::vector<std::string>{
                  R"({"type":"keyDown","key":"Escape","code":"Escape","windowsVirtualKeyCode":27})",
                  R"({"type":"keyUp","key":"Escape","code":"Escape","windowsVirtualKeyCode":27})"}));
    EXPECT_EQ(
        json::to_string(evidence("handoff-cancel")),
        fmt::format(
            R"({{"dialogAfter":false,"dialogBefore":true,"nativeStateAfter":"idle","qaIdentifier":"{}"}})",
            build::kQaAppIdentifier));
}

// A page that went elsewhere once its dialog closed fails the run before
// its evidence is written.
TEST_F(HandoffScenarios, ACancelWhosePageLeftWritesNoEvidence) {
    page.snapshots = {R"({"state":"ready"})", R"({"state":"idle"})"};
    int probes = 0;
    window.on_script = [&](std::string const& script) {
        // The page leaves at the moment the dialog is found closed. The wait for the dialog thus
        // succeeds, and what fails is the later check that #/home is still drawn.
        if (script.contains("querySelector('[data-handoff-dialog]')") && probes++ > 0) {
            page.shown = {"settings"};
            page.hash = "#/settings";
            return QaScriptReply(std::string(R"("{\"dialog\":false}")"));
        }
        return page.answer(script);
    };
    auto left = run("handoff-cancel");
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error(), "the page left #/home for #/settings");
    EXPECT_FALSE(std::filesystem::exists(root.path() / "data" / "qa-captures" / "handoff-cancel.json"));
}

TEST_F(HandoffScenarios, WarmLeavesItsReadyFileAndWaitsForTheForwardedPost) {
    window.time.slept = {};
    // The default page forwards no post, so the run times out. Its ready file must exist all the
    // same, which shows it is written before the wait begins.
    auto waited = run("handoff-warm");
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "timed out waiting for warm handoff event");
    EXPECT_EQ(json::to_string(evidence("handoff-warm-ready")),
              fmt::format(R"({{"listenerReady":true,"qaIdentifier":"{}","sourceReady":true}})",
                          build::kQaAppIdentifier));

    page = HandoffPage{};
    page.forwarded = true;
    // The third read has a new postId, the sign that the forwarded post replaced the first one
    // natively.
    page.snapshots = {R"({"state":"ready","postId":"VALID1234","preview":{}})",
                      R"({"state":"ready","postId":"VALID1234","preview":{}})",
                      R"({"state":"ready","postId":"WARM5678","preview":{}})"};
    page.probe = R"({"dialog":true,"join":true,"cancel":true,"forwardedTitle":false})";
    // The native side has moved on, but the drawn title hasn't, and that alone fails the run.
    EXPECT_EQ(run("handoff-warm").error(), "warm forwarding did not replace the rendered post title");
    // Goes back to the first snapshot, so the passing run sees the change of post again.
    page.next = 0;
    page.probe = R"({"dialog":true,"join":true,"cancel":true,"forwardedTitle":true})";
    ASSERT_TRUE(run("handoff-warm"));
    EXPECT_EQ(text_of(evidence("handoff-warm"), "nativeState"), "ready");
}

} // namespace
} // namespace roost
