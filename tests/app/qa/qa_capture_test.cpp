// The capture run's configuration, its evidence document and the font probe,
// the scenario catalogue's names, the DOM evidence command and the reply
// channel of the web view bridge.

#include "app/env_guard.hpp"
#include "app/qa/page_double.hpp"
#include "app/qa/qa_capture.hpp"
#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "base/helpers/child_process.hpp"
#include "base/helpers/raw_file.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using roost::testing::EnvGuard;
using roost::testing::PageDouble;
using roost::testing::TempDir;
using test::read_raw;

TEST(QaRouteToken, NormalisesOrRefuses) {
    struct Case {
        char const* text;
        std::optional<std::string> expected;
    } const cases[] = {
        {" Players ", "players"},
        {"Players-Popout", "players-popout"},
        {"players/two", std::nullopt},
        {"players popout", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmnopqrstuvwxyz012345"},
        {"abcdefghijklmnopqrstuvwxyz0123456", std::nullopt},
        {"\u00a0home\u3000", "home"},
        {"caf\u00e9", std::nullopt},
    };
    for (auto const& c : cases)
        EXPECT_EQ(qa_route_token(c.text), c.expected) << c.text;
}

TEST(QaCaptureSize, TakesTheWholeTextOrFallsBack) {
    struct Case {
        std::optional<std::string_view> text;
        QaCaptureSize expected;
    } const cases[] = {
        {"1280x720", {1280, 720}},   {"360x560", {360, 560}},          {"2560x1600", {2560, 1600}},
        {"+1280x+720", {1280, 720}}, {"359x900", {1440, 900}},         {"1280X720", {1440, 900}},
        {"1280x720x1", {1440, 900}}, {"-1x900", {1440, 900}},          {"1280 x 720", {1440, 900}},
        {"2561x900", {1440, 900}},   {"1440x1601", {1440, 900}},       {"x900", {1440, 900}},
        {std::nullopt, {1440, 900}}, {"99999999999x900", {1440, 900}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(qa_capture_size(c.text), c.expected) << c.text.value_or("(unset)");
}

TEST(QaCaptureSettle, UsesTheRangeOrThreeSeconds) {
    EXPECT_EQ(qa_settle_time("500"), 500ms);
    EXPECT_EQ(qa_settle_time("+30000"), 30000ms);
    EXPECT_EQ(qa_settle_time("499"), 3000ms);
    EXPECT_EQ(qa_settle_time("30001"), 3000ms);
    EXPECT_EQ(qa_settle_time(" 900"), 3000ms);
    EXPECT_EQ(qa_settle_time(std::nullopt), 3000ms);
}

TEST(QaCaptureRun, ChoosesItsWindowFontRuleAndFileStem) {
    EXPECT_EQ(qa_capture_window("players-popout"), "players");
    EXPECT_EQ(qa_capture_window("social-join"), "players");
    EXPECT_EQ(qa_capture_window("window-chrome-popout"), "players");
    EXPECT_EQ(qa_capture_window("players-correction"), "main");
    EXPECT_EQ(qa_capture_window(std::nullopt), "main");
    EXPECT_TRUE(qa_font_sensitive("players-page-two-invisible"));
    EXPECT_FALSE(qa_font_sensitive("players-popout"));
    EXPECT_FALSE(qa_font_sensitive("players-fonts"));
    EXPECT_FALSE(qa_font_sensitive(std::nullopt));

    QaCaptureRequest request{nullptr, "home", std::nullopt, 1440, 900};
    EXPECT_EQ(qa_capture_stem(request, 0), "home-1440x900");
    request.scenario = "players-popout";
    EXPECT_EQ(qa_capture_stem(request, 2), "players-popout-1440x900-failed");
}

TEST(QaCaptureRun, TheEvidenceObjectCarriesTheProgramsOwnIdentity) {
    auto text = qa_capture_evidence_text(R"("{\"route\":\"home\",\"nativeAppIdentifier\":\"page\"}")",
                                         "app.qa", "1.6.0");
    EXPECT_EQ(text, R"({"nativeAppIdentifier":"app.qa","nativePackageVersion":"1.6.0","route":"home"})");
    EXPECT_EQ(qa_capture_evidence_text(R"("[1, 2]")", "a", "b"), "[1, 2]");
    EXPECT_EQ(qa_capture_evidence_text("not json", "a", "b"), "not json");
}

TEST(QaCaptureRun, TheFontProbeNamesTheTargetThePageLacks) {
    PageDouble page;
    page.on_devtools = [](std::string const& method, std::string const& params) {
        if (method == "DOM.getDocument")
            return QaScriptReply(std::string(R"({"root":{"nodeId":1}})"));
        if (method == "DOM.querySelector")
            return QaScriptReply(std::string(params.find(".social-root .v2-button") != std::string::npos
                                                 ? R"({"nodeId":0})"
                                                 : R"({"nodeId":7})"));
        if (method == "CSS.getPlatformFontsForNode")
            return QaScriptReply(std::string(R"({"fonts":[{"familyName":"IBM Plex Sans"}]})"));
        return QaScriptReply(std::string("{}"));
    };
    EXPECT_EQ(qa_platform_font_probe(page).error(), "font probe target missing: .social-root .v2-button");
    EXPECT_EQ(page.devtools[2], R"(DOM.getDocument {"depth":-1,"pierce":true})");
    EXPECT_EQ(page.devtools[3], R"(DOM.querySelector {"nodeId":1,"selector":".social-name"})");
    EXPECT_EQ(page.devtools[4], R"(CSS.getPlatformFontsForNode {"nodeId":7})");

    page.on_devtools = [inner = page.on_devtools](std::string const& method, std::string const& params) {
        if (method == "DOM.querySelector")
            return QaScriptReply(std::string(R"({"nodeId":7})"));
        return inner(method, params);
    };
    EXPECT_EQ(
        *qa_platform_font_probe(page),
        R"({"socialButton":[{"familyName":"IBM Plex Sans"}],"socialRowName":[{"familyName":"IBM Plex Sans"}]})");

    page.on_devtools = [](std::string const& method, std::string const&) {
        return QaScriptReply(std::string(method == "DOM.getDocument" ? "{\"root\":" : "{}"));
    };
    EXPECT_EQ(qa_platform_font_probe(page).error(),
              "DOM.getDocument returned invalid JSON: EOF while parsing a value at line 1 column 8");
}

TEST(QaScenarioCatalogue, KnowsItsNamesExactly) {
    for (auto name : {"lfg-20", "room-drive", "window-chrome", "players-page-two-invisible",
                      "players-focus-refresh-popout", "home-my-loadouts", "loadout-cloud", "market-catalog",
                      "market-observations"})
        EXPECT_TRUE(qa_scenario_known(name)) << name;
    for (auto name : {"players-fonts", "handoff", "players-page-two", "Room-drive", "room-drives", "home",
                      "abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvwx", "players-focus-refresh-popup",
                      "abcdefghijklmnopqrstuvwxyz0", "players-focus-refresh-popouts", "lfg-"})
        EXPECT_FALSE(qa_scenario_known(name)) << name;
}

TEST(QaScenarioCatalogue, AnUnknownNameDrivesNothing) {
    PageDouble page;
    QaCaptureRequest request{nullptr, "home", std::string("nothing-here"), 1440, 900};
    EXPECT_EQ(dispatch_capture_scenario(request, page, "nothing-here").error(), "unknown scenario");
    EXPECT_TRUE(page.scripts.empty());
}

struct QaDomEvidence : ::testing::Test {
    TempDir root;
    EnvGuard env;
    fs::path tmp = root.path() / "tmp";
    fs::path data = tmp / "tarnockroost-qa-dom";
    QaDomEvidence() {
        roost::testing::isolate_data_folders(env, root.path());
        fs::create_directories(tmp);
        env.set("TMPDIR", tmp.string());
        env.set("BASTION_DATA_DIR", data.string());
        env.set("TARNOCKROOST_QA_CAPTURE_ROUTE", "anything");
    }
    static json::Value payload(std::string const& text) { return *json::decode_text<json::Value>(text); }
};

TEST_F(QaDomEvidence, RefusesOutsideACaptureLaunchInAThrowAwayProfile) {
    auto const good = payload(R"({"route":"Players","viewport":{"width":1440,"height":900}})");
    env.unset("TARNOCKROOST_QA_CAPTURE_ROUTE");
    EXPECT_EQ(qa_dom_evidence(good).error(), "QA capture is disabled");
    env.set("TARNOCKROOST_QA_CAPTURE_ROUTE", "");
    env.set("BASTION_DATA_DIR", (root.path() / "tarnockroost-qa-outside").string());
    EXPECT_EQ(qa_dom_evidence(good).error(), "QA capture requires an owned temp profile");
    EXPECT_FALSE(fs::exists(root.path() / "tarnockroost-qa-outside"));
}

TEST_F(QaDomEvidence, ChecksRouteThenViewport) {
    struct Case {
        char const* payload;
        char const* error;
    } const cases[] = {
        {R"([1])", "invalid QA route"},
        {R"({"route":"players/two","viewport":{"width":1440,"height":900}})", "invalid QA route"},
        {R"({"route":"abcdefghijklmnopqrstuvwxyz0123456","viewport":{}})", "invalid QA route"},
        {R"({"route":"players","viewport":{"width":639,"height":900}})", "invalid QA viewport"},
        {R"({"route":"players","viewport":{"width":1440,"height":2161}})", "invalid QA viewport"},
        {R"({"route":"players","viewport":{"width":1440.5,"height":900}})", "invalid QA viewport"},
        {R"({"route":"players","viewport":{"width":1440}})", "invalid QA viewport"},
        {R"({"route":"players","viewport":{"width":-1440,"height":900}})", "invalid QA viewport"},
        {R"({"route":"players"})", "invalid QA viewport"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(qa_dom_evidence(payload(c.payload)).error(), c.error) << c.payload;
    for (auto edge : {R"({"route":"p","viewport":{"width":640,"height":480}})",
                      R"({"route":"p","viewport":{"width":3840,"height":2160}})"})
        EXPECT_TRUE(qa_dom_evidence(payload(edge))) << edge;
}

TEST_F(QaDomEvidence, StoresThePayloadIndentedUnderItsBound) {
    std::vector<std::string> lines;
    qa_set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    auto stored =
        qa_dom_evidence(payload(R"({"z":[1],"route":" Players ","viewport":{"width":1440,"height":900}})"));
    qa_set_log_sink({});
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, data / "qa-captures" / "players-1440x900.json");
    EXPECT_EQ(
        read_raw(*stored),
        "{\n  \"route\": \" Players \",\n  \"viewport\": {\n    \"height\": 900,\n    \"width\": 1440\n  },\n"
        "  \"z\": [\n    1\n  ]\n}");
    EXPECT_EQ(lines, std::vector<std::string>{"QA_CAPTURE dom-ok path=" + stored->string()});

    // The indented text of {"pad":"…","route":"b","viewport":{…}} is 89
    // bytes beside the padding.
    auto padded = [](std::size_t total) {
        return payload(R"({"pad":")" + std::string(total - 89, 'x') +
                       R"(","route":"b","viewport":{"width":1440,"height":900}})");
    };
    ASSERT_EQ(json::to_pretty_string(padded(kQaEvidenceBound)).size(), kQaEvidenceBound);
    EXPECT_TRUE(qa_dom_evidence(padded(kQaEvidenceBound)));
    EXPECT_EQ(qa_dom_evidence(padded(kQaEvidenceBound + 1)).error(), "QA evidence exceeded its bound");
}

TEST(QaWriteFile, LeavesNoTemporaryFileAndSweepsWhatAKilledRunLeft) {
    TempDir dir;
    auto const ended = std::to_string(test::ended_process_id());
    test::write_raw(dir.path() / (".room-code.txt." + ended + ".0.tmp"), "cut");
    test::write_raw(dir.path() / ".room-code.txt.1.0.tmp", "a live writer's");
    ASSERT_TRUE(qa_write_file(dir.path() / "room-code.txt", "ABC123"));
    EXPECT_EQ(read_raw(dir.path() / "room-code.txt"), "ABC123");
    EXPECT_EQ(test::entry_names(dir.path()),
              (std::set<std::string>{"room-code.txt", ".room-code.txt.1.0.tmp"}));

    // A folder in the file's place: the write fails and leaves nothing.
    fs::create_directories(dir.path() / "busy.json" / "inside");
    EXPECT_FALSE(qa_write_file(dir.path() / "busy.json", "{}"));
    EXPECT_EQ(test::entry_names(dir.path()),
              (std::set<std::string>{"room-code.txt", ".room-code.txt.1.0.tmp", "busy.json"}));
}

TEST(QaReplyChannel, ClosesAtOnceWhenEverySenderGoesUnanswered) {
    QaReplyChannel<int> channel;
    {
        auto sender = channel.sender();
        auto copy = sender;
    }
    // Would wait ten minutes if closing did not end the wait.
    EXPECT_EQ(channel.wait(600s), std::nullopt);

    QaReplyChannel<int> answered;
    std::thread([sender = answered.sender()] {
        sender.send(4);
        sender.send(5);
    }).join();
    EXPECT_EQ(answered.wait(600s), 4);
}

} // namespace
} // namespace roost
