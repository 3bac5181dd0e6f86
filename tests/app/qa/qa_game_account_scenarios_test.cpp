// The game-account scenarios on a page double: an Account page kept in the
// test answers the scenarios' scripts (the native reads through the bridge,
// the card's buttons, the queue panel, the drawn profile), its clock moves
// only when slept on, and the evidence lands in a QA profile of the test's
// own with the game link's loopback overrides in place.

#include "app/env_guard.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "base/json.hpp"
#include "config/build_settings.hpp"
#include "tests/app/qa/page_double.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>

namespace roost {
namespace {

namespace fs = std::filesystem;

// The Account page as the scenarios see it.
struct AccountPage {
    // The link's states in the order the reads meet them. The last entry repeats for later reads,
    // so a one-entry list is a link that stays as it is.
    std::vector<std::string> link_states{"linked"};
    // Counts the link reads and keeps growing past the end of link_states; answer() clamps it.
    // Assigning a new AccountPage sets it back to zero, which a test needs before it replays a
    // list from its start.
    std::size_t link_reads = 0;
    // The native account that passes: the link is made, but its binding stays unverified and the
    // cash is a plain string of digits. Each flawed account in the mismatch test differs from this
    // in one value.
    std::string account = R"({"linked":true,"status":"unverified","snapshotCash":"10000","snapshotGold":"0",)"
                          R"("masteryUnknown":true,"bindingUnverified":true})";
    // The same snapshot as the profile draws it. The cash has a thousands separator here
    // ("10,000") and none in the native read ("10000"), so the two texts can't be swapped.
    std::string rendered = R"({"cash":"10,000","gold":"0","mastery":"Unknown","unverified":false})";
    // Four entries at the edge of what fits: the first is one over in height (21 against 20), the
    // second one over in width (81 against 80), the third well inside, and the fourth has no
    // client size at all.
    std::string geometry = R"([{"w":80,"sw":80,"h":20,"sh":21},{"w":80,"sw":81,"h":20,"sh":20},)"
                           R"({"w":80,"sw":10,"h":20,"sh":20},{"sw":0,"sh":0}])";
    // Answers both probes for an unknown position and ETA, the one that also asks for the elapsed
    // time and the one that does not.
    bool queue_resumed_shown = false;
    bool queue_fixture_shown = true;
    bool queue_hidden_not_connected = true;
    // The text of each script that pressed or clicked a button, in order. Tests search it for the
    // button's label, and a Connect found covered is still recorded here, since the entry is made
    // before the answer is chosen.
    std::vector<std::string> clicked;
    // Set when a script touches the hash in another way than the two reads answered before it,
    // which this page takes for a navigation.
    bool routed = false;
    bool connect_offered = true;
    // The page the scenario ends on is still drawn when its checks are written.
    bool ends_drawn = true;
    // Connect's press: covered by another element, its click reaching the
    // card, and the card's own handler sending the start.
    bool connect_covered = false;
    // A cover laid over Connect after the hit test takes the press.
    bool press_covered = false;
    // When false the press record reads as null for good, so the scenario has to run out its wait
    // for the press.
    bool press_reaches = true;
    // Whether the card's own handler is reported as having sent the start, apart from what
    // link_states says about the link itself.
    bool press_starts = true;

    // Picks an answer by pieces of the script's text, and the first match wins, so narrow patterns
    // must stay ahead of broader ones. A reworded script that matches nothing gets an error
    // instead of a default answer, which makes the run fail visibly.
    QaScriptReply answer(std::string const& script) {
        // Wraps a text as a JSON string literal, as a script that returns JSON.stringify output
        // would come back: {"a":1} becomes "{\"a\":1}". The scenario therefore decodes twice,
        // first the string and then the JSON inside it.
        auto quoted = [](std::string const& text) { return json::to_string(json::Value(text)); };
        // Starting a native read yields no result yet. The account or link state is handed out by
        // the later scripts that poll the window's read slots.
        if (script.contains("bridge.invoke(\"game_link_status\")") ||
            script.contains("bridge.invoke(\"game_account_me\")"))
            return std::string(R"({"started":true})");
        if (script.contains("window.__qaGameLinkRead === null")) {
            // With {"idle", "linked"} the first read takes index 0, the second index 1, and the
            // third is min(2, 1) = 1 again, so linked stays.
            auto const& state = link_states[std::min(link_reads++, link_states.size() - 1)];
            return quoted(fmt::format(R"({{"state":"{}","signedIn":true,"busy":false}})", state));
        }
        if (script.contains("window.__qaGameAccountRead === null"))
            return quoted(account);
        // These two hash reads must be tested before the broad location.hash match further down.
        // Otherwise a mere look at the route would set routed and be answered "true" even when the
        // page has left.
        if (script.contains("data-route") && script.contains("location.hash ==="))
            return std::string(ends_drawn ? "true" : "false");
        if (script == "location.hash")
            return quoted(ends_drawn ? "#/account" : "#/home");
        if (script.contains("location.hash")) {
            routed = true;
            return std::string("true");
        }
        if (script.contains("window.__qaConnectFramed = false"))
            return quoted(R"({"scrolled":true})");
        if (script == "window.__qaConnectFramed === true")
            return std::string("true");
        // The hit test gives either a refusal or the point to press. The fractional 120.5 is easy
        // to recognise later in the mouse events, which shows that the pointer went to the point
        // given here.
        if (script.contains("window.__qaConnectPress = press")) {
            clicked.push_back(script);
            return quoted(connect_covered ? R"({"covered":true})" : R"({"x":120.5,"y":40})");
        }
        // The record of the press after the pointer events. A cover that arrived late turns both
        // onButton and clicked to false while started still follows press_starts, so a link that
        // starts anyway can't hide a press that missed the button.
        if (script.contains("JSON.stringify(window.__qaConnectPress")) {
            if (!press_reaches)
                return quoted("null");
            return quoted(fmt::format(
                R"({{"pressed":true,"onButton":{},"seen":true,"clicked":{},"during":false,"started":{}}})",
                !press_covered, !press_covered, press_starts));
        }
        // A click made by script goes into the same list as the pointer's press, so a test can
        // check the order of the two.
        if (script.contains("button.click()")) {
            clicked.push_back(script);
            return std::string("true");
        }
        if (script.starts_with("Boolean(Array.from((document)"))
            return std::string(connect_offered ? "true" : "false");
        if (script.contains("Unverified binding"))
            return quoted(rendered);
        if (script.contains("scrollWidth, h:"))
            return quoted(geometry);
        // The closing part of each pattern tells the probes apart: this one goes on to 'Elapsed',
        // the next ends the list after the ETA. Neither text contains the other, so their order
        // doesn't matter.
        if (script.contains("'Position unknown','ETA unknown','Elapsed'"))
            return std::string(queue_resumed_shown ? "true" : "false");
        if (script.contains("'Position unknown','ETA unknown']"))
            return std::string(queue_resumed_shown ? "true" : "false");
        if (script.contains("'Position 9','ETA 90s','Elapsed'"))
            return std::string(queue_fixture_shown ? "true" : "false");
        if (script.contains("queue.hidden && Boolean(heading)"))
            return std::string(queue_hidden_not_connected ? "true" : "false");
        // Quotes the first 80 characters, enough to recognise the script in the failure without
        // printing all of it.
        return std::unexpected("unexpected script: " + script.substr(0, 80));
    }
};

// Runs a scenario against an AccountPage under a complete, valid QA configuration. A test starts
// from a state that passes and breaks one thing, so the error it gets belongs to that one change.
class GameAccountScenarios : public ::testing::Test {
protected:
    testing::EnvGuard env;
    testing::TempDir root;
    // Built from root, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    fs::path profile = root.path() / "tmp" / "tarnockroost-qa-game";
    testing::PageDouble window;
    AccountPage page;
    std::shared_ptr<testing::AppDouble> app = std::make_shared<testing::AppDouble>();

    void SetUp() override {
        app->base = "http://127.0.0.1:7003";
        testing::isolate_data_folders(env, root.path());
        fs::create_directories(profile);
        // Replaces the folder's permissions with owner access alone; group and others get none.
        fs::permissions(profile, fs::perms::owner_all);
        // The temporary folder is the profile's parent, so the profile lies directly inside it.
        env.set("TMPDIR", (root.path() / "tmp").string());
        env.set("BASTION_DATA_DIR", profile.string());
        env.set("TARNOCKROOST_QA_GAME_LINK", "1");
        // The two bases spell loopback differently, one as an address and the other as localhost
        // with a trailing slash. The passing runs thus depend on both forms being accepted.
        env.set("BASTION_PRAGMA_GAME_BASE", "http://127.0.0.1:7001");
        env.set("BASTION_PRAGMA_SOCIAL_BASE", "http://localhost:7002/");
        env.set("BASTION_STEAM_TICKET_FAKE", "1");
        // The handler goes through this and looks at page on each call. A test can therefore
        // assign a fresh AccountPage between runs without setting the handler again.
        window.on_script = [this](std::string const& script) { return page.answer(script); };
    }
    QaStep run(std::string_view name) {
        QaCaptureRequest request{.app = app, .route = "account", .scenario = std::string(name)};
        return dispatch_capture_scenario(request, window, name);
    }
    // Returns the file's exact text. A file that can't be opened reads as an empty string, so a
    // missing file shows up as a failed comparison.
    std::string evidence(std::string const& scenario) {
        std::ifstream in(profile / "qa-captures" / (scenario + "-checks.json"));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

// Peels the guards off one by one: scenario name, application identifier, base address, then the
// environment. Each step repairs the fault before it, so the next message can only appear if that
// guard comes later.
TEST_F(GameAccountScenarios, GuardsComeInTheirOrder) {
    // An empty suffix and a capital letter are both refused, so names are matched whole and by
    // case.
    EXPECT_EQ(run("game-account-").error(), "unsupported game-account QA scenario");
    EXPECT_EQ(run("game-account-Connected").error(), "unsupported game-account QA scenario");
    app->identifier_text = "com.tarnockroost";
    EXPECT_EQ(run("game-account-connected").error(),
              fmt::format("game-account QA requires the compiled {} application identifier",
                          build::kQaAppIdentifier));
    app->identifier_text = std::string(build::kQaAppIdentifier);
    app->base.reset();
    EXPECT_EQ(run("game-account-connected").error(), "game-account QA settings are unavailable");
    app->base = "http://127.0.0.1:7003";
    // One variable missing out of the four is reported as an invalid configuration. Once the other
    // three are gone as well, the message changes to an incomplete one, so a half-set environment
    // is told apart from none.
    env.unset("BASTION_PRAGMA_GAME_BASE");
    EXPECT_EQ(run("game-account-connected").error(), "game-account QA configuration is invalid");
    for (auto name : {"TARNOCKROOST_QA_GAME_LINK", "BASTION_PRAGMA_SOCIAL_BASE", "BASTION_STEAM_TICKET_FAKE"})
        env.unset(name);
    EXPECT_EQ(run("game-account-connected").error(),
              "game-account QA requires complete loopback configuration");
    // All the refusals above came before a single script reached the page.
    EXPECT_TRUE(window.scripts.empty());
}

TEST_F(GameAccountScenarios, ConnectedClicksConnectAndChecksTheNativeAndDrawnAccount) {
    // Two states lie between idle and linked. The run must take them as progress and go on reading
    // until linked.
    page.link_states = {"idle", "checkingSteam", "authenticating", "linked"};
    ASSERT_TRUE(run("game-account-connected"));
    // Compared byte for byte: keys in sorted order, two spaces of indentation, no newline at the
    // end, and the cash as the native read gave it, without a separator.
    EXPECT_EQ(evidence("game-account-connected"),
              fmt::format(
                  "{{\n  \"bindingUnverified\": true,\n  \"linked\": true,\n  \"masteryUnknown\": true,\n"
                  "  \"qaIdentifier\": \"{}\",\n  \"resumed\": false,\n  \"scenario\": "
                  "\"game-account-connected\",\n"
                  "  \"snapshotCash\": \"10000\",\n  \"snapshotGold\": \"0\",\n  \"startClicked\": true\n}}",
                  build::kQaAppIdentifier));
    EXPECT_FALSE(page.routed) << "the capture itself lands on the Account page";
    ASSERT_EQ(page.clicked.size(), 1u);
    // The open confirmation dialog is searched first, then the page.
    EXPECT_LT(page.clicked[0].find("dialog.v2-game-account-dialog[open]"),
              page.clicked[0].find("\"Connect\""));
}

// The checks are kept only while the Account page is still the one drawn.
TEST_F(GameAccountScenarios, APageThatLeftAfterItsChecksKeepsNoChecks) {
    page.link_states = {"idle", "checkingSteam", "linked"};
    // Turns two answers at once: the Account page is no longer drawn, and the hash reads #/home.
    // The first makes the run fail and the second supplies the place named in its error.
    page.ends_drawn = false;
    auto left = run("game-account-connected");
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error(), "the page left #/account for #/home");
    EXPECT_FALSE(fs::exists(profile / "qa-captures" / "game-account-connected-checks.json"));
}

TEST_F(GameAccountScenarios, OnlyAConnectClickThatStartsTheLinkOpensIt) {
    // Connect never offered: the card is not waiting for the click.
    page.connect_offered = false;
    auto unoffered = run("game-account-connected");
    ASSERT_FALSE(unoffered) << "a link that started without the click passed";
    EXPECT_EQ(unoffered.error(), "timed out waiting for game-account connect action");
    EXPECT_TRUE(page.clicked.empty());

    // Offered and clicked, but the link stays idle: the click started nothing.
    page = AccountPage{};
    // The press itself is reported as good, with its click seen and the start sent. What fails is
    // the wait for the link to leave idle, and the one recorded click shows the run got that far.
    page.link_states = {"idle"};
    auto unstarted = run("game-account-connected");
    ASSERT_FALSE(unstarted);
    EXPECT_EQ(unstarted.error(), "timed out waiting for game-account link start");
    EXPECT_EQ(page.clicked.size(), 1u);
    EXPECT_FALSE(fs::exists(profile / "qa-captures" / "game-account-connected-checks.json"));
}

// Connect is pressed at its centre by the pointer, and the press counts only
// when the button itself took it and its click sent the start: a control
// covered at the hit test or once pressed, a click that never reaches the
// card, or a start that came from elsewhere fails the run even though the
// link goes on to start.
TEST_F(GameAccountScenarios, ThePressOfConnectCountsOnlyWhenItsOwnClickStartedTheLink) {
    // One row per way the press can go. In "covered once pressed" the hit test still gives a
    // point, so covered is false and the pointer does act; the press record then says the button
    // was missed, and the run ends with the same text as for a cover found at once.
    struct Case {
        char const* what;
        bool covered;
        bool reaches;
        bool starts;
        char const* error;
        // Last and defaulted, so the rows without a late cover can leave it out.
        bool cover_follows = false;
    } const cases[] = {
        {"covered", true, true, true, "game-account connect action is covered by another element"},
        {"covered once pressed", false, true, true,
         "game-account connect action is covered by another element", true},
        {"swallowed", false, false, true, "timed out waiting for game-account connect press"},
        {"started elsewhere", false, true, false, "game-account connect press did not start the link"},
        {"pressed", false, true, true, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Also resets link_reads. Without that the second row would begin at the final state,
        // linked, instead of idle.
        page = AccountPage{};
        page.link_states = {"idle", "checkingSteam", "linked"};
        page.connect_covered = c.covered;
        page.press_reaches = c.reaches;
        page.press_starts = c.starts;
        page.press_covered = c.cover_follows;
        // The window is shared by all the rows and keeps its events, so they are cleared for the
        // counts below to belong to this row alone.
        window.mouse.clear();
        auto ran = run("game-account-connected");
        // A null error marks the row that must pass.
        if (!c.error) {
            ASSERT_TRUE(ran) << ran.error();
            ASSERT_EQ(window.mouse.size(), 3u);
            // Each event type must occur and carry the hit test's x. The search ignores position,
            // so the order of the three events is not checked here.
            for (auto type : {"mouseMoved", "mousePressed", "mouseReleased"})
                EXPECT_NE(
                    std::find_if(window.mouse.begin(), window.mouse.end(),
                                 [&](auto const& m) { return m.contains(type) && m.contains("120.5"); }),
                    window.mouse.end())
                    << type;
            continue;
        }
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), c.error);
        // A cover found at the hit test stops the run before the pointer moves. In the other
        // failing rows the events were sent and the fault was found afterwards.
        EXPECT_EQ(window.mouse.empty(), c.covered);
        // This holds because the passing row comes last: its run leaves the file in the profile
        // the rows share. New failing rows belong before it.
        EXPECT_FALSE(fs::exists(profile / "qa-captures" / "game-account-connected-checks.json"));
    }
}

// Each row spoils one of the page's three answers and keeps the other two from a default page. The
// drawn profile is waited for, so a wrong mastery text ends in a timeout, while wrong native
// values are named at once. In the last row the scroll width 82 is two over 80, and the error
// repeats the geometry with its keys sorted.
TEST_F(GameAccountScenarios, EachMismatchHasItsOwnText) {
    struct Case {
        std::string account;
        std::string rendered;
        std::string geometry;
        std::string error;
    };
    AccountPage fixture;
    Case const cases[] = {
        {R"({"linked":true,"status":"linked","snapshotCash":"10000","snapshotGold":"0","masteryUnknown":true,)"
         R"("bindingUnverified":true})",
         fixture.rendered, fixture.geometry, "game-account QA did not preserve unverified binding"},
        {R"({"linked":true,"status":"unverified","snapshotCash":"10,000","snapshotGold":"0","masteryUnknown":true,)"
         R"("bindingUnverified":true})",
         fixture.rendered, fixture.geometry, "game-account QA snapshot cash did not match the fixture"},
        {R"({"linked":true,"status":"unverified","snapshotCash":"10000","snapshotGold":"0","masteryUnknown":false,)"
         R"("bindingUnverified":true})",
         fixture.rendered, fixture.geometry, "game-account QA mastery was not unknown"},
        {fixture.account, R"({"cash":"10,000","gold":"0","mastery":"Infantry 23"})", fixture.geometry,
         "timed out waiting for game-account rendered snapshot"},
        {fixture.account, fixture.rendered, R"([{"w":80,"sw":82,"h":20,"sh":20}])",
         R"(game-account metric geometry: [{"h":20,"sh":20,"sw":82,"w":80}])"},
    };
    for (auto const& c : cases) {
        page = AccountPage{};
        page.account = c.account;
        page.rendered = c.rendered;
        page.geometry = c.geometry;
        auto failed = run("game-account-connected");
        ASSERT_FALSE(failed) << c.error;
        EXPECT_EQ(failed.error(), c.error);
    }
    // An account read that never says linked waits out its 30 s.
    page = AccountPage{};
    page.account = R"({"error":true})";
    EXPECT_EQ(run("game-account-connected").error(),
              "timed out waiting for game-account native account state");
    EXPECT_FALSE(fs::exists(profile / "qa-captures" / "game-account-connected-checks.json"));
}

TEST_F(GameAccountScenarios, QueueFlowsSaveResumeAndCancel) {
    // The link comes back to idle with no cancel from the scenario. The evidence then says linked
    // is false and carries no resumed or canceled entry.
    page.link_states = {"idle", "checkingSteam", "queued", "queued", "idle"};
    ASSERT_TRUE(run("game-account-queue-save"));
    EXPECT_EQ(
        evidence("game-account-queue-save"),
        fmt::format("{{\n  \"linked\": false,\n  \"qaIdentifier\": \"{}\",\n  \"queueDisplayed\": true,\n"
                    "  \"scenario\": \"game-account-queue-save\",\n  \"startClicked\": true\n}}",
                    build::kQaAppIdentifier));
    ASSERT_EQ(page.clicked.size(), 1u) << "queue-save never cancels";
    EXPECT_NE(page.clicked[0].find("\"Connect\""), std::string::npos);

    // A resumed queue that still shows the fixture's place is not the saved one.
    page = AccountPage{};
    // queue_fixture_shown is true by default and queue_resumed_shown is false, so the panel shows
    // a queue, but not the one a resume has to find.
    page.link_states = {"queued"};
    EXPECT_EQ(run("game-account-queue-resume").error(), "timed out waiting for queue detail render");

    page = AccountPage{};
    // The final idle is what the link reads once the queue has been cancelled. Being last it
    // stays, so later reads agree with it.
    page.link_states = {"queued", "queued", "idle"};
    page.queue_resumed_shown = true;
    ASSERT_TRUE(run("game-account-queue-resume"));
    EXPECT_NE(evidence("game-account-queue-resume").find("\"canceled\": true"), std::string::npos);
    EXPECT_NE(evidence("game-account-queue-resume").find("\"resumed\": true"), std::string::npos);
    ASSERT_EQ(page.clicked.size(), 2u);
    EXPECT_NE(page.clicked[0].find("\"Connect\""), std::string::npos);
    EXPECT_NE(page.clicked[1].find("\"Cancel\""), std::string::npos);

    // Admission: the resumed queue, then linked within 80 s.
    page = AccountPage{};
    page.queue_resumed_shown = true;
    // The long run of queued answers makes the scenario keep polling well past the resume check
    // before the link is admitted. The clock moves by sleeping alone, so this costs no real
    // waiting.
    page.link_states = std::vector<std::string>(300, "queued");
    page.link_states.push_back("linked");
    auto admitted = run("game-account-queue-admission");
    ASSERT_TRUE(admitted) << admitted.error();
    EXPECT_NE(evidence("game-account-queue-admission").find("\"resumed\": true"), std::string::npos);
}

TEST_F(GameAccountScenarios, EvidenceKeepsItsBoundAndItsNames) {
    // A small map used with the unknown name below, so that its size can't be the reason for the
    // refusal.
    std::map<std::string, json::Value> big{{"qaIdentifier", json::Value("x")},
                                           {"scenario", json::Value("y")}};
    // The pretty text of {"a": "<n × x>"} is n + 13 bytes; 8192 passes, 8193 does not.
    auto sized = [](std::size_t bytes) {
        // The 13 bytes are ten before the text (brace, newline, two spaces, "a" with its quotes,
        // colon, space, opening quote) and three after it (closing quote, newline, brace). For
        // 8192 bytes the text is 8179 characters long.
        return std::map<std::string, json::Value>{{"a", json::Value(std::string(bytes - 13, 'x'))}};
    };
    EXPECT_TRUE(write_game_account_evidence("game-account-home", sized(8192)));
    EXPECT_EQ(fs::file_size(profile / "qa-captures" / "game-account-home-checks.json"), 8192u);
    // Uses another scenario name than the write that passed, so the absence checked next can't be
    // confused with the earlier file.
    EXPECT_EQ(write_game_account_evidence("game-account-link", sized(8193)).error(),
              "game-account QA evidence exceeded its bound");
    EXPECT_FALSE(fs::exists(profile / "qa-captures" / "game-account-link-checks.json"));
    EXPECT_EQ(write_game_account_evidence("game-account-other", big).error(),
              "game-account QA evidence scenario is invalid");
}

// Covers two checkers that both want exactly four entries: one works from raw sizes, the other
// from ready-made flags.
TEST(GameAccountLayout, MetricChecksWantFourFittingEntries) {
    auto fits = [](std::string const& text) {
        return game_account_metric_geometry_fits(json::parse(text).value_or(json::Value{}));
    };
    // One over in both directions, the most that still fits. Four of these pass, while three or
    // five fail by their number alone.
    std::string const one = R"({"w":50,"sw":51,"h":10,"sh":11})";
    EXPECT_TRUE(fits(fmt::format("[{0},{0},{0},{0}]", one)));
    EXPECT_FALSE(fits(fmt::format("[{0},{0},{0}]", one)));
    EXPECT_FALSE(fits(fmt::format("[{0},{0},{0},{0},{0}]", one)));
    // The width is two over: 52 against 50.
    EXPECT_FALSE(fits(fmt::format(R"([{0},{0},{0},{{"w":50,"sw":52,"h":10,"sh":10}}])", one)));
    // 1.5 would be narrow enough, yet it is refused because it isn't a whole number. The next line
    // shows that a missing scroll size is refused too, unlike a missing client size.
    EXPECT_FALSE(fits(fmt::format(R"([{0},{0},{0},{{"w":50,"sw":1.5,"h":10,"sh":10}}])", one)));
    EXPECT_FALSE(fits(fmt::format(R"([{0},{0},{0},{{"w":50,"h":10,"sh":10}}])", one)));
    // A missing client size counts as 0.
    EXPECT_TRUE(fits(fmt::format(R"([{0},{0},{0},{{"sw":1,"sh":1}}])", one)));
    // With the client width taken as 0 the limit is 0 + 1, so a scroll width of 2 no longer fits.
    EXPECT_FALSE(fits(fmt::format(R"([{0},{0},{0},{{"sw":2,"sh":1}}])", one)));

    auto fit = [](std::string const& text) {
        return game_account_metrics_fit(json::parse(text).value_or(json::Value{}));
    };
    EXPECT_TRUE(fit(R"([{"fits":true},{"fits":true},{"fits":true},{"fits":true}])"));
    // The flag has to be a real boolean; the string "true" doesn't count.
    EXPECT_FALSE(fit(R"([{"fits":true},{"fits":true},{"fits":"true"},{"fits":true}])"));
    EXPECT_FALSE(fit(R"([{"fits":true},{"fits":true},{"fits":true}])"));
}

} // namespace
} // namespace roost
