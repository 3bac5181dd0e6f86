// Capture runs of the QA program that drive the game-account link against
// the stand-in service's game backend and account API, switched to each
// scenario's fixtures, with the game link's loopback overrides and the
// placeholder ticket. The queue scenarios that span runs share one profile:
// a place left in the queue by one run is resumed, cancelled or admitted by
// the next. Each run's evidence file is compared whole.

#include "base/json.hpp"
#include "config/build_settings.hpp"
#include "e2e/program_with_service.hpp"
#include "support/cloud_control.hpp"
#include "support/qa_profile.hpp"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <utility>
#include <vector>

namespace roost {
namespace {

namespace fs = std::filesystem;

fs::path const qa_binary = fs::path(ROOST_BINARY_DIR) / "main" / "tarnockroost-qa";
constexpr char const* kSid = "76561190000004501";

// An evidence file as the capture writes it: one member a line, indented by
// two spaces, no newline after the closing brace. `members` come in the
// file's order (sorted) with their values as JSON text; the two common keys
// are added where they sort.
std::string evidence_text(std::string const& scenario,
                          std::vector<std::pair<std::string, std::string>> members) {
    members.emplace_back("qaIdentifier", fmt::format("\"{}\"", build::kQaAppIdentifier));
    members.emplace_back("scenario", fmt::format("\"{}\"", scenario));
    std::sort(members.begin(), members.end());
    std::string out = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i)
        out += fmt::format("  \"{}\": {}{}\n", members[i].first, members[i].second,
                           i + 1 < members.size() ? "," : "");
    return out + "}";
}

// The members of the linked-account verification.
std::vector<std::pair<std::string, std::string>> connected(bool resumed) {
    return {{"bindingUnverified", "true"}, {"linked", "true"},
            {"masteryUnknown", "true"},    {"resumed", resumed ? "true" : "false"},
            {"snapshotCash", "\"10000\""}, {"snapshotGold", "\"0\""},
            {"startClicked", "true"}};
}

std::vector<std::pair<std::string, std::string>> queue(bool resumed) {
    return {{"canceled", "true"},
            {"linked", "false"},
            {"queueDisplayed", "true"},
            {"resumed", resumed ? "true" : "false"},
            {"startClicked", "true"}};
}

class QaGameAccount : public test::SuiteWithService<QaGameAccount> {
public:
    static fs::path program() { return qa_binary; }

protected:
    static test::CloudControl control() { return test::CloudControl(*s_service); }

    static std::unique_ptr<test::QaProfile> profile(std::string const& name) {
        test::QaProfileOptions options{.ws_base = s_service->ws_base()};
        options.session_token = control().account(kSid, "QA Alpha");
        return std::make_unique<test::QaProfile>(name, options);
    }

    // One capture run of `scenario` on `where`, the service switched to its
    // fixtures first. A failed run's picture and page evidence are kept in
    // <build>/test-artifacts/qa/.
    static test::QaRun capture(test::QaProfile const& where, std::string const& scenario, int seconds = 150,
                               std::map<std::string, std::string> variables = {}) {
        control().send(http::Method::Post, "/__control/game/scenario",
                       fmt::format(R"({{"name":"{}"}})", scenario));
        auto port = std::to_string(s_service->port());
        variables.insert({{"TARNOCKROOST_QA_CAPTURE_SCENARIO", scenario},
                          {"TARNOCKROOST_QA_CAPTURE_SETTLE_MS",
                           std::to_string(std::min(30000, 6000 * test::test_time_scale()))},
                          {"TARNOCKROOST_QA_GAME_LINK", "1"},
                          {"BASTION_PRAGMA_GAME_BASE", "http://127.0.0.1:" + port},
                          {"BASTION_PRAGMA_SOCIAL_BASE", "http://localhost:" + port},
                          {"BASTION_STEAM_TICKET_FAKE", "1"}});
        auto run = where.run(qa_binary, "account", variables, seconds);
        if (run.exit_code != 0) {
            auto artifacts = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "qa";
            fs::create_directories(artifacts);
            for (auto ext : {".png", ".json"}) {
                std::error_code ignored;
                auto name = scenario + "-1440x900-failed" + ext;
                fs::copy_file(run.evidence / name, artifacts / name, fs::copy_options::overwrite_existing,
                              ignored);
            }
        }
        return run;
    }
    static std::string evidence(test::QaRun const& run, std::string const& scenario) {
        return test::read_raw(run.evidence / (scenario + "-checks.json"));
    }
    // No ticket or game token reaches the profile's folder or the log.
    static void expect_no_credentials(test::QaProfile const& where, test::QaRun const& run) {
        EXPECT_EQ(run.log.find("0a1b2c3d"), std::string::npos);
        for (auto const& entry : fs::recursive_directory_iterator(where.data())) {
            if (!entry.is_regular_file())
                continue;
            auto text = test::read_raw(entry.path());
            EXPECT_EQ(text.find("0a1b2c3d"), std::string::npos) << entry.path();
        }
    }
};

TEST_F(QaGameAccount, ALinkReachesTheFixtureAccountOnAccountHomeAndServers) {
    {
        auto where = profile("game-account-connected");
        auto run = capture(*where, "game-account-connected");
        ASSERT_EQ(run.exit_code, 0) << run.log;
        EXPECT_EQ(evidence(run, "game-account-connected"),
                  evidence_text("game-account-connected", connected(false)));
        expect_no_credentials(*where, run);
    }
    {
        auto where = profile("game-account-home");
        auto run = capture(*where, "game-account-home");
        ASSERT_EQ(run.exit_code, 0) << run.log;
        EXPECT_EQ(evidence(run, "game-account-home"),
                  evidence_text("game-account-home", {{"homeProfile", "true"},
                                                      {"linked", "true"},
                                                      {"metricsFit", "true"},
                                                      {"startClicked", "true"}}));
    }
    {
        auto where = profile("game-account-servers");
        auto run = capture(*where, "game-account-servers");
        ASSERT_EQ(run.exit_code, 0) << run.log;
        EXPECT_EQ(evidence(run, "game-account-servers"),
                  evidence_text("game-account-servers", {{"cacheVerified", "true"},
                                                         {"failureRetainedStaleRows", "true"},
                                                         {"linked", "true"},
                                                         {"serverRows", "2"},
                                                         {"startClicked", "true"}}));
    }
}

// The Account page with its Connect control broken on purpose: its clicks
// never reach the card; they never reach it but the page starts the link by
// itself a while later; or another element lies over it. In each the press
// did not start the link, so a run that claims a clicked start must fail.
TEST_F(QaGameAccount, ABrokenConnectControlFailsTheConnectedScenario) {
    // Clicks of Connect that are not the page's own stop before the card.
    constexpr char const* swallow = R"JS(let pageOwn = false;
const isConnect = (button) => button && button.closest('.v2-game-account-card') && (button.textContent || '').trim() === 'Connect';
document.addEventListener('click', (event) => {
  const button = event.target instanceof Element ? event.target.closest('button') : null;
  if (!isConnect(button) || pageOwn) return;
  event.stopPropagation();
)JS";
    struct Case {
        char const* name;
        std::string script;
        char const* failure;
    } const cases[] = {
        {"swallowed", std::string(swallow) + "}, true);\n",
         "game-account connect press did not start the link"},
        {"late-own-start", std::string(swallow) + R"JS(  if (window.__qaLateStart) return;
  window.__qaLateStart = true;
  setTimeout(() => { pageOwn = true; button.click(); pageOwn = false; }, 4000);
}, true);
)JS",
         "game-account connect press did not start the link"},
        {"covered", R"JS(document.addEventListener('DOMContentLoaded', () => {
  const cover = document.createElement('div');
  cover.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:transparent';
  document.body.append(cover);
});
)JS",
         "game-account connect action is covered by another element"},
        // Laid over Connect in the frame after Connect is scrolled into
        // view; it hands the button a click of its own when pressed.
        {"cover-follows", R"JS(document.addEventListener('DOMContentLoaded', () => {
  const cover = document.createElement('div');
  cover.style.cssText = 'position:fixed;left:-50px;top:-50px;width:10px;height:10px;z-index:2147483647;background:transparent';
  document.body.append(cover);
  const connect = () => [...document.querySelectorAll('.v2-game-account-card button')].find((b) => (b.textContent || '').trim() === 'Connect');
  const follow = () => {
    const button = connect();
    if (!button) return;
    const r = button.getBoundingClientRect();
    Object.assign(cover.style, { left: `${r.left}px`, top: `${r.top}px`, width: `${r.width}px`, height: `${r.height}px` });
  };
  const scroll = Element.prototype.scrollIntoView;
  Element.prototype.scrollIntoView = function (...args) {
    scroll.apply(this, args);
    requestAnimationFrame(follow);
  };
  cover.addEventListener('click', () => { const button = connect(); if (button) button.click(); });
});
)JS",
         "game-account connect action is covered by another element"},
        // Its click only names the command, and the page starts the link
        // by itself a while later.
        {"named-not-sent", std::string(swallow) + R"JS(  String('game_link_start');
  if (window.__qaLateStart) return;
  window.__qaLateStart = true;
  setTimeout(() => { pageOwn = true; button.click(); pageOwn = false; }, 4000);
}, true);
)JS",
         "game-account connect press did not start the link"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto where = profile(std::string("game-account-broken-connect-") + c.name);
        auto breaker = where->data() / "broken-connect.js";
        std::ofstream(breaker) << c.script;
        auto run =
            capture(*where, "game-account-connected", 150, {{"ROOST_E2E_PAGE_SCRIPT", breaker.string()}});
        EXPECT_EQ(run.exit_code, 2) << run.log;
        EXPECT_TRUE(
            run.has_line(fmt::format("QA_CAPTURE failed: scenario=game-account-connected {}", c.failure)))
            << run.log;
        EXPECT_FALSE(fs::exists(run.evidence / "game-account-connected-checks.json"));
    }
}

// A page that leaves for Home just after the scenario's last look at the
// linked profile (its metrics' geometry): the run must fail, and its page
// evidence is not kept as passing.
TEST_F(QaGameAccount, APageThatLeavesAfterItsChecksFailsTheRun) {
    auto where = profile("game-account-leaves");
    auto breaker = where->data() / "leaves.js";
    std::ofstream(breaker) << R"JS(const all = Document.prototype.querySelectorAll;
Document.prototype.querySelectorAll = function (selector) {
  if (selector === '.v2-game-account-metric strong' && location.hash === '#/account')
    setTimeout(() => { location.hash = '#/home'; }, 0);
  return all.call(this, selector);
};
)JS";
    auto run = capture(*where, "game-account-connected", 150, {{"ROOST_E2E_PAGE_SCRIPT", breaker.string()}});
    EXPECT_EQ(run.exit_code, 2) << run.log;
    // Wherever the page is caught leaving (the checks' end, the evidence,
    // the picture), the failure says where it went.
    EXPECT_TRUE(run.failed_naming("#/home")) << run.log;
    EXPECT_FALSE(fs::exists(run.evidence / "game-account-connected-1440x900.json"));
}

TEST_F(QaGameAccount, ALostLinkSyncFeedbackAndAConfirmedUnlink) {
    {
        auto where = profile("game-account-disconnected");
        auto run = capture(*where, "game-account-disconnected");
        ASSERT_EQ(run.exit_code, 0) << run.log;
        EXPECT_EQ(evidence(run, "game-account-disconnected"),
                  evidence_text("game-account-disconnected", {{"disconnected", "true"},
                                                              {"linked", "true"},
                                                              {"nativeIdle", "true"},
                                                              {"noFalseSuccess", "true"},
                                                              {"startClicked", "true"}}));
    }
    {
        auto where = profile("game-account-link");
        auto run = capture(*where, "game-account-link");
        ASSERT_EQ(run.exit_code, 0) << run.log;
        auto members = connected(false);
        std::erase_if(members, [](auto const& m) { return m.first == "resumed"; });
        for (auto key : {"cancelKeptLinked", "cancelOpened", "confirmOpened", "failedSyncKeptSnapshot",
                         "slowSyncSuccessPreserved", "syncErrorPreserved", "unlinked"})
            members.emplace_back(key, "true");
        EXPECT_EQ(evidence(run, "game-account-link"), evidence_text("game-account-link", members));
        // The confirmed unlink reached the service.
        auto game = control().send(http::Method::Get, "/__control/game");
        auto const* links = game.find("links");
        ASSERT_TRUE(links && links->is_array());
        EXPECT_TRUE(links->as_array().empty()) << json::to_string(game);
    }
}

TEST_F(QaGameAccount, AQueueIsCancelledAndASavedPlaceIsResumedByTheNextRun) {
    {
        auto where = profile("game-account-queue");
        auto run = capture(*where, "game-account-queue");
        ASSERT_EQ(run.exit_code, 0) << run.log;
        EXPECT_EQ(evidence(run, "game-account-queue"), evidence_text("game-account-queue", queue(false)));
    }
    auto where = profile("game-account-queue-resume");
    auto saved = capture(*where, "game-account-queue-save");
    ASSERT_EQ(saved.exit_code, 0) << saved.log;
    EXPECT_EQ(evidence(saved, "game-account-queue-save"),
              evidence_text("game-account-queue-save",
                            {{"linked", "false"}, {"queueDisplayed", "true"}, {"startClicked", "true"}}));
    auto resumed = capture(*where, "game-account-queue-resume");
    ASSERT_EQ(resumed.exit_code, 0) << resumed.log;
    EXPECT_EQ(evidence(resumed, "game-account-queue-resume"),
              evidence_text("game-account-queue-resume", queue(true)));
    expect_no_credentials(*where, resumed);
}

TEST_F(QaGameAccount, ASavedPlaceIsAdmittedInALaterRunAndTheLinkCompletes) {
    auto where = profile("game-account-queue-admission");
    auto saved = capture(*where, "game-account-queue-save");
    ASSERT_EQ(saved.exit_code, 0) << saved.log;
    // The resumed place waits a minute before its first check.
    auto admitted = capture(*where, "game-account-queue-admission", 240);
    ASSERT_EQ(admitted.exit_code, 0) << admitted.log;
    EXPECT_EQ(evidence(admitted, "game-account-queue-admission"),
              evidence_text("game-account-queue-admission", connected(true)));
}

TEST_F(QaGameAccount, AnExpiredGameConnectionShowsItsRenewalAdvice) {
    auto where = profile("game-account-progression-expired");
    auto run = capture(*where, "game-account-progression-expired");
    ASSERT_EQ(run.exit_code, 0) << run.log;
    EXPECT_EQ(evidence(run, "game-account-progression-expired"),
              evidence_text("game-account-progression-expired", {{"autoConnected", "true"},
                                                                 {"cachedRolesVisible", "true"},
                                                                 {"linked", "true"},
                                                                 {"noCancelledMessage", "true"},
                                                                 {"recoveryLink", "true"},
                                                                 {"renewalExplained", "true"},
                                                                 {"startClicked", "false"}}));
}

} // namespace
} // namespace roost
