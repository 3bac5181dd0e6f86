// Capture runs of the QA program (the QA application identifier) that prove
// the squad hand-off against the stand-in service: the squad link is the
// launch's argument, the service plants the fixture posts "VALID1234" and
// "WARM5678" with the fixture room code, and each run leaves its evidence
// file. The forwarded link of handoff-warm comes from a real second launch
// of the same data folder. The ordinary program refuses every name.

#include "app/qa/qa_scenarios.hpp"
#include "base/json_decode.hpp"
#include "config/build_settings.hpp"
#include "e2e/program_with_service.hpp"
#include "support/lfg_control.hpp"
#include "support/qa_profile.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Launches the QA binary with a squad link and one scenario name, then checks the exit code, log
// and evidence JSON of that run. SetUp plants the same posts, room and accepted requests before
// each test. Simple cases go through `capture`, which makes a profile and runs it; cases that need
// a page script, parallel launches or a second launch build their profile and variables
// themselves. The service is shared, so a fault has to stand for the whole run that needs it and
// be cleared before other runs.
fs::path const qa_binary = fs::path(ROOST_BINARY_DIR) / "main" / "tarnockroost-qa";
// The owner appears only inside the planted posts. The joiner is both the signed-in account and
// the requester of the accepted requests, and those two uses must stay the same id.
constexpr char const* kOwnerSid = "76561190000004401";
constexpr char const* kJoinerSid = "76561190000004402";

// The placeholders are filled in order: post id, owner id, title, room code. Values go in without
// JSON escaping, so an id or title must hold no quote or backslash. Doubled braces are fmt's
// escape for single ones.
std::string post(std::string_view id, std::string_view title) {
    return fmt::format(
        R"({{"id":"{}","owner":{{"id":"{}","name":"Kestrel"}},"title":"{}",)"
        R"("description":"QA fixture squad","region":"EU","language":"en","activity":"Casual",)"
        R"("micRequired":false,"status":"open","capacity":6,"memberCount":2,"createdAt":1,)"
        R"("updatedAt":1,"expiresAt":4102444800000,"revision":3,"roomCode":"{}"}})",
        id, kOwnerSid, title, kQaFixtureRoomCode);
}

// `s_service` is static and outlives a single test, while `m_profile` belongs to one test; state
// left on the service is therefore visible to whatever runs next.
class QaHandoff : public test::SuiteWithService<QaHandoff> {
public:
    static fs::path program() { return qa_binary; }

protected:
    void SetUp() override {
        SuiteWithService::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before `s_service` is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        test::LfgControl lfg(*s_service);
        lfg.reset();
        // The titles of the two posts differ so that handoff-warm can report `domTitleChanged`
        // when the second replaces the first.
        lfg.plant(post("VALID1234", "QA fixture squad"));
        lfg.plant(post("WARM5678", "Forwarded destination squad"));
        // The room the fixture posts lead to, empty.
        s_service_control().send(http::Method::Post, fmt::format("/__control/rooms/{}", kQaFixtureRoomCode),
                                 R"({"map":"ozeti","team":"Kestrel"})");
        // Both posts need an accepted request: handoff-warm starts on VALID1234 and must still
        // reach the ready state on WARM5678.
        for (auto id : {"VALID1234", "WARM5678"})
            s_service_control().send(
                http::Method::Post, "/__control/lfg/requests",
                fmt::format(R"({{"postId":"{}","requesterSid":"{}","requesterName":"QA Alpha",)"
                            R"("status":"accepted"}})",
                            id, kJoinerSid));
    }
    // Returns a new control object on each call. The state lives in the service, so a fault set
    // through one temporary is cleared through another.
    static test::LfgControl s_service_control() { return test::LfgControl(*s_service); }

    // When signed out, the session token keeps its default; handoff-cold relies on this to be
    // shown the sign-in.
    std::unique_ptr<test::QaProfile> profile(std::string const& name, bool signed_in) {
        test::QaProfileOptions options{.ws_base = s_service->ws_base()};
        if (signed_in)
            options.session_token = s_service_control().account(kJoinerSid, "QA Alpha");
        return std::make_unique<test::QaProfile>(name, options);
    }
    // The settle time grows with the test time scale but is capped: scale 1 gives 6000 ms, scale 5
    // gives 30000, and scale 10 still gives 30000.
    static std::map<std::string, std::string> variables(std::string const& scenario) {
        return {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", scenario},
                {"TARNOCKROOST_QA_CAPTURE_SETTLE_MS",
                 std::to_string(std::min(30000, 6000 * test::test_time_scale()))}};
    }
    // The scenario name doubles as the profile name. Assigning `m_profile` destroys the profile of
    // the previous call, so read a run's evidence files before capturing again; its log stays
    // usable in the returned run.
    test::QaRun capture(std::string const& scenario, bool signed_in, fs::path const& binary = qa_binary) {
        m_profile = profile(scenario, signed_in);
        return m_profile->run(binary, "home", variables(scenario), 120, {"tarnock://squad/VALID1234"});
    }
    static json::Value evidence(test::QaRun const& run, std::string const& stem) {
        auto text = test::read_raw(run.evidence / (stem + ".json"));
        auto value = json::decode_text<json::Value>(text);
        // Undecodable evidence is a non-fatal failure that shows the start of the text; the
        // default value returned lets the caller go on without dereferencing an empty result.
        EXPECT_TRUE(value) << stem << ": " << text.substr(0, 300);
        return value ? *value : json::Value();
    }

    // Held by the fixture so that the profile outlives `capture` while the test reads the run's
    // files.
    std::unique_ptr<test::QaProfile> m_profile;
};

// Evidence members come sorted, qaIdentifier where its name sorts; the
// compact text compares them member by member, in order.
std::string sorted(json::Value const& v) {
    // Nothing is reordered here. An expected string must list its members in the order `to_string`
    // writes them, without spaces.
    return json::to_string(v);
}

TEST_F(QaHandoff, ColdReadyJoinCancelAndRefusedLeaveTheirEvidence) {
    auto cold = capture("handoff-cold", false);
    ASSERT_EQ(cold.exit_code, 0) << cold.log;
    EXPECT_EQ(sorted(evidence(cold, "handoff-cold")),
              fmt::format(
                  R"({{"dialog":true,"preview":false,"qaIdentifier":"{}","signIn":true,"state":"pending"}})",
                  build::kQaAppIdentifier));

    auto ready = capture("handoff-ready", true);
    ASSERT_EQ(ready.exit_code, 0) << ready.log;
    EXPECT_EQ(sorted(evidence(ready, "handoff-ready")),
              fmt::format(
                  R"({{"cancel":true,"dialog":true,"join":true,"qaIdentifier":"{}","roomCodeExposed":false,)"
                  R"("state":"ready"}})",
                  build::kQaAppIdentifier));

    auto join = capture("handoff-join", true);
    ASSERT_EQ(join.exit_code, 0) << join.log;
    EXPECT_EQ(
        sorted(evidence(join, "handoff-join")),
        fmt::format(R"({{"dialogBefore":true,"joinEvent":true,"nativeStateAfter":"idle","qaIdentifier":"{}",)"
                    R"("roomCodeCaptured":false}})",
                    build::kQaAppIdentifier));
    // The room server holds the joiner in the post's room.
    auto held =
        s_service_control().send(http::Method::Get, fmt::format("/__control/rooms/{}", kQaFixtureRoomCode));
    // SetUp plants the room with only a map and a team, so the account's name can appear here only
    // if the join reached the service.
    EXPECT_NE(json::to_string(held).find("QA Alpha"), std::string::npos)
        << json::to_string(held).substr(0, 600);

    auto cancel = capture("handoff-cancel", true);
    ASSERT_EQ(cancel.exit_code, 0) << cancel.log;
    EXPECT_EQ(
        sorted(evidence(cancel, "handoff-cancel")),
        fmt::format(
            R"({{"dialogAfter":false,"dialogBefore":true,"nativeStateAfter":"idle","qaIdentifier":"{}"}})",
            build::kQaAppIdentifier));

    // The fault persists so that a repeated request for the post fails too. The dialog is then
    // expected to stay, with cancel offered but not join.
    s_service_control().fault(
        R"({"path":"/api/v2/lfg/VALID1234","method":"GET","persist":true,"status":503,)"
        R"("body":"{\"error\":\"unavailable\",\"message\":\"Squad service is down.\"}"})");
    auto refused = capture("handoff-rejected", true);
    // Cleared before the assertion, because a failed ASSERT returns at once and would leave the
    // fault on the shared service.
    s_service_control().clear_faults();
    ASSERT_EQ(refused.exit_code, 0) << refused.log;
    EXPECT_EQ(
        sorted(evidence(refused, "handoff-rejected")),
        fmt::format(R"({{"cancel":true,"dialog":true,"join":false,"qaIdentifier":"{}","state":"error"}})",
                    build::kQaAppIdentifier));
    for (auto const* run : {&cold, &ready, &join, &cancel, &refused})
        EXPECT_EQ(run->log.find(kQaFixtureRoomCode), std::string::npos);
}

// A page that leaves once the cancelled dialog has closed: the run fails
// and keeps neither its evidence nor a picture named as passing. A dialog
// that is open but drawn transparent is no dialog the user sees. A join
// whose room is gone had no effect. The launches run side by side.
TEST_F(QaHandoff, AHandoffWhosePageLeavesHidesItsDialogOrMissesItsRoomFails) {
    m_profile = profile("handoff-cancel-leaves", true);
    auto breaker = m_profile->data() / "leaves.js";
    // The temporary stream closes at the end of the statement, so the script is complete before
    // the launch. `seen` stops the page from leaving before the dialog has first opened, and
    // watching attributes is what catches the `open` attribute being removed.
    std::ofstream(breaker) << R"JS(document.addEventListener('DOMContentLoaded', () => {
  let seen = false;
  new MutationObserver(() => {
    const open = Boolean(document.querySelector('[data-handoff-dialog][open]'));
    if (open) seen = true;
    else if (seen && location.hash !== '#/settings') location.hash = '#/settings';
  }).observe(document.documentElement, { childList: true, subtree: true, attributes: true });
});
)JS";
    auto unseen = profile("handoff-ready-unseen", true);
    auto transparent = unseen->data() / "transparent.js";
    // Opacity leaves the dialog open and laid out in the DOM, so a check of the `open` attribute
    // alone would still pass.
    std::ofstream(transparent) << R"JS(document.addEventListener('DOMContentLoaded', () => {
  const style = document.createElement('style');
  style.textContent = '[data-handoff-dialog] { opacity: 0 !important; }';
  document.head.append(style);
});
)JS";
    auto hidden_vars = variables("handoff-ready");
    hidden_vars["ROOST_E2E_PAGE_SCRIPT"] = transparent.string();
    // The lambda captures by reference. `hidden` is declared after the profile and variables it
    // uses, so on leaving the scope its destructor waits for the run before they are destroyed.
    auto hidden = std::async(std::launch::async, [&] {
        return unseen->run(qa_binary, "home", hidden_vars, 120, {"tarnock://squad/VALID1234"});
    });
    // The room service no longer knows the post's room.
    s_service_control().fault(
        fmt::format(R"({{"path":"/api/rooms/{}","method":"GET","persist":true,"status":404,)"
                    R"("body":"{{\"error\":\"not_found\",\"message\":\"No room with that code.\"}}"}})",
                    kQaFixtureRoomCode));
    // The room fault is already in place before this launch, while the post and its accepted
    // request remain, so only the room lookup stands between this run and a join.
    auto refused_room = profile("handoff-join-refused", true);
    auto refused = std::async(std::launch::async, [&] {
        // It waits out its time for a room that never comes.
        return refused_room->run(qa_binary, "home", variables("handoff-join"), 240,
                                 {"tarnock://squad/VALID1234"});
    });
    auto vars = variables("handoff-cancel");
    vars["ROOST_E2E_PAGE_SCRIPT"] = breaker.string();
    auto run = m_profile->run(qa_binary, "home", vars, 120, {"tarnock://squad/VALID1234"});
    // Each run fails for its reason and keeps no evidence named as passing.
    auto failed = [](test::QaRun const& failed_run, std::string const& reason, std::string const& stem) {
        EXPECT_EQ(failed_run.exit_code, 2) << failed_run.log;
        // The reason begins with the scenario name, so the prefix searched for reads, for example,
        // "QA_CAPTURE failed: scenario=handoff-cancel the page left #/home for #/settings".
        EXPECT_NE(failed_run.line_starting("QA_CAPTURE failed: scenario=" + reason), "") << failed_run.log;
        EXPECT_FALSE(fs::exists(failed_run.evidence / (stem + ".json"))) << stem;
    };
    failed(run, "handoff-cancel the page left #/home for #/settings", "handoff-cancel");
    EXPECT_FALSE(fs::exists(run.evidence / "handoff-cancel-1440x900.json"));
    failed(hidden.get(), "handoff-ready ready handoff dialog is not visible", "handoff-ready");
    // Waiting for the run comes before clearing the fault; cleared earlier, the room could be
    // found and the join succeed.
    auto join = refused.get();
    s_service_control().clear_faults();
    failed(join, "handoff-join timed out waiting for the post's room to read Connected", "handoff-join");
    EXPECT_EQ(join.log.find(kQaFixtureRoomCode), std::string::npos);
}

TEST_F(QaHandoff, AForwardedLinkFromASecondLaunchReplacesThePendingPost) {
    m_profile = profile("handoff-warm", true);
    auto vars = variables("handoff-warm");
    // Set on both launches, which also share one data folder, so that the second passes its link
    // to the first.
    vars["TARNOCKROOST_QA_SINGLE_INSTANCE"] = "1";
    auto first = std::async(std::launch::async, [&] {
        return m_profile->run(qa_binary, "home", vars, 150, {"tarnock://squad/VALID1234"});
    });
    auto ready = m_profile->data() / "qa-captures" / "handoff-warm-ready.json";
    auto deadline = std::chrono::steady_clock::now() + 120s * test::test_time_scale();
    // Polls for the file the first launch writes once it is ready. `wait_for` serves as the 200 ms
    // pause and also ends the loop early if that launch has already exited; otherwise the deadline
    // does.
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline &&
           first.wait_for(200ms) == std::future_status::timeout) {
    }
    ASSERT_TRUE(fs::exists(ready)) << "the first launch never got ready";
    // This launch names no scenario: it is there to deliver WARM5678 and exit with 0, while the
    // first one does the capturing.
    auto second = m_profile->run(qa_binary, "home", {{"TARNOCKROOST_QA_SINGLE_INSTANCE", "1"}}, 60,
                                 {"tarnock://squad/WARM5678"});
    EXPECT_EQ(second.exit_code, 0) << second.log;
    auto run = first.get();
    ASSERT_EQ(run.exit_code, 0) << run.log;
    EXPECT_EQ(sorted(evidence(run, "handoff-warm-ready")),
              fmt::format(R"({{"listenerReady":true,"qaIdentifier":"{}","sourceReady":true}})",
                          build::kQaAppIdentifier));
    EXPECT_EQ(
        sorted(evidence(run, "handoff-warm")),
        fmt::format(R"({{"dialog":true,"domTitleChanged":true,"forwardedPost":true,"nativeState":"ready",)"
                    R"("qaIdentifier":"{}","roomCodeExposed":false,"sourceReady":true}})",
                    build::kQaAppIdentifier));
}

TEST_F(QaHandoff, TheOrdinaryProgramRefusesEveryHandoffName) {
    // The same launch as the passing handoff-ready case except for the binary, so the refusal can
    // only come from the program itself.
    auto run = capture("handoff-ready", true, test::program_binary);
    EXPECT_EQ(run.exit_code, 2) << run.log;
    EXPECT_TRUE(run.has_line(
        fmt::format("QA_CAPTURE failed: scenario=handoff-ready hand-off QA requires the compiled "
                    "QA application identifier {}",
                    build::kQaAppIdentifier)))
        << run.log;
    EXPECT_FALSE(fs::exists(run.evidence / "handoff-ready.json"));
}

} // namespace
} // namespace roost
