// The capture run's configuration, its evidence document and the font probe,
// the scenario catalogue's names, the DOM evidence command and the reply
// channel of the web view bridge.

#include "app/env_guard.hpp"
#include "app/qa/page_double.hpp"
#include "app/qa/qa_capture.hpp"
#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_pages.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "base/helpers/child_process.hpp"
#include "base/helpers/raw_file.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"

#include <filesystem>
#include <fmt/format.h>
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

// Pins trimming, lower-casing and the length limit. The 32-character token passes and the
// 33-character one is refused, not cut. Trimming covers U+00A0 and U+3000 as well as plain spaces,
// but a space inside the token, a slash or a non-ASCII letter refuses the whole text, and blank
// text yields no token.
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

// Widths run from 360 to 2560 and heights up to 1600, bounds included. One bad half discards both:
// 359x900 gives 1440x900, not 360x900. A leading plus sign is accepted, while a capital X, inner
// spaces, a third number or a number too large for the type all fall back.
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

// The range is 500 to 30000 ms, both ends included. A value outside it is replaced, not clamped:
// 499 gives 3000, not 500. The leading space in " 900" is enough to lose an otherwise valid
// number.
TEST(QaCaptureSettle, UsesTheRangeOrThreeSeconds) {
    EXPECT_EQ(qa_settle_time("500"), 500ms);
    EXPECT_EQ(qa_settle_time("+30000"), 30000ms);
    EXPECT_EQ(qa_settle_time("499"), 3000ms);
    EXPECT_EQ(qa_settle_time("30001"), 3000ms);
    EXPECT_EQ(qa_settle_time(" 900"), 3000ms);
    EXPECT_EQ(qa_settle_time(std::nullopt), 3000ms);
}

// The window can't be told from the name's first word: players-popout goes to "players" but
// players-correction stays in "main". Font sensitivity is likewise a matter of the particular
// scenario, since players-fonts is not sensitive.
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

    // The application is null because the stem needs just the route or scenario and the size. A
    // scenario takes the route's place in the name, and the second argument, 0 or 2 here, decides
    // whether "-failed" is appended, so a failed picture can't pass for a good one.
    QaCaptureRequest request{nullptr, "home", std::nullopt, 1440, 900};
    EXPECT_EQ(qa_capture_stem(request, 0), "home-1440x900");
    request.scenario = "players-popout";
    EXPECT_EQ(qa_capture_stem(request, 2), "players-popout-1440x900-failed");
}

TEST(QaCaptureRun, TheEvidenceObjectCarriesTheProgramsOwnIdentity) {
    // The input is JSON inside a JSON string, the form in which a script's result arrives, so it
    // is decoded twice. The page's own nativeAppIdentifier, "page", is overwritten with "app.qa",
    // so a page cannot choose the identity in its evidence. The keys come out sorted.
    auto text = qa_capture_evidence_text(R"("{\"route\":\"home\",\"nativeAppIdentifier\":\"page\"}")",
                                         "app.qa", "1.6.0");
    EXPECT_EQ(text, R"({"nativeAppIdentifier":"app.qa","nativePackageVersion":"1.6.0","route":"home"})");
    // Content that is no object has nowhere to put the identity: the array is still unwrapped from
    // its string, and text that is not JSON comes back unchanged.
    EXPECT_EQ(qa_capture_evidence_text(R"("[1, 2]")", "a", "b"), "[1, 2]");
    EXPECT_EQ(qa_capture_evidence_text("not json", "a", "b"), "not json");
}

TEST(QaCaptureRun, TheFontProbeNamesTheTargetThePageLacks) {
    // The double answers DevTools commands by method name. Node id 0 is the protocol's reply for a
    // selector that matched nothing, so here .social-name is found as node 7 and the button is
    // missing.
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
    // The indexes start at 2 because two other commands go out before the document is asked for.
    // From there the order is fixed: the root's id 1 feeds the selector query, and the id 7 that
    // query returns feeds the font query.
    EXPECT_EQ(page.devtools[2], R"(DOM.getDocument {"depth":-1,"pierce":true})");
    EXPECT_EQ(page.devtools[3], R"(DOM.querySelector {"nodeId":1,"selector":".social-name"})");
    EXPECT_EQ(page.devtools[4], R"(CSS.getPlatformFontsForNode {"nodeId":7})");

    // The capture copies the earlier handler before the assignment replaces it, so inner calls the
    // old answers and not itself. Now both selectors find node 7.
    page.on_devtools = [inner = page.on_devtools](std::string const& method, std::string const& params) {
        if (method == "DOM.querySelector")
            return QaScriptReply(std::string(R"({"nodeId":7})"));
        return inner(method, params);
    };
    // The result is sorted by key, so socialButton comes first although .social-name was queried
    // first.
    EXPECT_EQ(
        *qa_platform_font_probe(page),
        R"({"socialButton":[{"familyName":"IBM Plex Sans"}],"socialRowName":[{"familyName":"IBM Plex Sans"}]})");

    // A document cut off after its eighth character, the colon, must come back as an error that
    // names the method and the position, here column 8, and not as a missing target.
    page.on_devtools = [](std::string const& method, std::string const&) {
        return QaScriptReply(std::string(method == "DOM.getDocument" ? "{\"root\":" : "{}"));
    };
    EXPECT_EQ(qa_platform_font_probe(page).error(),
              "DOM.getDocument returned invalid JSON: EOF while parsing a value at line 1 column 8");
}

TEST(QaScenarioCatalogue, KnowsItsNamesExactly) {
    // The sample mixes plain names, names with a number and popout variants, all of which must
    // match whole.
    for (auto name : {"lfg-20", "room-drive", "window-chrome", "players-page-two-invisible",
                      "players-focus-refresh-popout", "home-my-loadouts", "loadout-cloud", "market-catalog",
                      "market-observations"})
        EXPECT_TRUE(qa_scenario_known(name)) << name;
    // Near misses: a different capital, one letter more, a bare prefix such as "lfg-", a route
    // name that is no scenario, and made-up names of 23, 24 and 27 letters. A lookup by prefix or
    // by length alone would let some of these through.
    for (auto name : {"players-fonts", "handoff", "players-page-two", "Room-drive", "room-drives", "home",
                      "abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvwx", "players-focus-refresh-popup",
                      "abcdefghijklmnopqrstuvwxyz0", "players-focus-refresh-popouts", "lfg-"})
        EXPECT_FALSE(qa_scenario_known(name)) << name;
}

// The refusal has to come before the first script, so that a mistyped scenario leaves the page
// untouched.
TEST(QaScenarioCatalogue, AnUnknownNameDrivesNothing) {
    PageDouble page;
    QaCaptureRequest request{nullptr, "home", std::string("nothing-here"), 1440, 900};
    EXPECT_EQ(dispatch_capture_scenario(request, page, "nothing-here").error(), "unknown scenario");
    EXPECT_TRUE(page.scripts.empty());
}

// The main window of a capture run as a page double plays it: the shell
// sees its first page finish loading at `loaded_at`, and until then a script
// finds no page to act on (a hash it sets is lost with the document). Once
// loaded, the landing script moves the hash to the route, whose page has
// mounted when `mounts`; a page may move off its route before the evidence
// is read (`moved_to`) or while its picture is taken (`moved_under_picture`).
struct RoutedPage {
    PageDouble page;
    std::string route;
    // Counted from the stepping clock's zero. With the default 0 the page is loaded from the
    // start.
    std::chrono::milliseconds loaded_at{0};
    bool load_fails = false;
    bool mounts = true;
    std::string moved_to;
    std::string moved_under_picture;
    std::string hash;

    // The three handlers capture this, so a RoutedPage must stay where it was built: a copy or a
    // move would leave them pointing at the old object.
    explicit RoutedPage(std::string r) : route(std::move(r)) {
        // The hash moves before the picture's file is written, so the capture succeeds and the
        // change shows up when the hash is next read. The file holds the text "png", enough for
        // checks that it exists.
        page.on_capture = [this](fs::path const& path) {
            if (!moved_under_picture.empty())
                hash = moved_under_picture;
            (void)atomic_replace_file(path, "png", path.string() + ".tmp");
            return QaInputReply{};
        };
        // Waiting for the load advances the clock by just what is left: with loaded_at at 5000 ms
        // and 1200 ms already slept, it sleeps 3800 ms. After that loaded() is true and scripts
        // get real answers.
        page.on_loaded = [this]() -> QaInputReply {
            if (load_fails)
                return std::unexpected(std::string("did not finish loading"));
            if (auto now = elapsed(); now < loaded_at)
                page.time.sleep(loaded_at - now);
            return {};
        };
        page.on_script = [this](std::string const& script) { return answer(script); };
    }
    // MonotonicTime{} is also the value SteppingClock starts from, so the difference is the total
    // time slept so far.
    std::chrono::milliseconds elapsed() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(page.time.now() - MonotonicTime{});
    }
    bool loaded() { return elapsed() >= loaded_at; }
    // A move made before the load is dropped without an error, as a new document would discard it.
    // A caller that does not wait for the load therefore never reaches its route.
    void navigate(std::string to) {
        if (loaded())
            hash = std::move(to);
    }
    // Scripts are recognised by comparing them with the text the program's own builders produce
    // for this route, so the double follows changes in those builders. A script it does not know
    // gets "null", as does every script before the load.
    QaScriptReply answer(std::string const& script) {
        if (!loaded())
            return std::string("null");
        // The hash moves even when the page does not mount, so a run with mounts off has the right
        // hash but no page to show. A route without a root, such as "nowhere", skips this branch
        // and the next.
        if (auto root = qa_page::route_root(route); root && script == qa_route_landing_script(route, *root)) {
            navigate("#/" + route);
            return std::string(mounts ? "true" : "false");
        }
        // Being shown takes both a mounted page and the exact hash, so a page that has since moved
        // to "#/home" answers false.
        if (auto root = qa_page::route_root(route); root && script == qa_route_shown_script(route, *root))
            return std::string(mounts && hash == "#/" + route ? "true" : "false");
        if (script == "location.hash")
            return qa_literal(hash);
        // The evidence script is known by this fragment alone. The move to moved_to happens here,
        // after landing has succeeded, so it is the evidence's own hash that gives it away.
        if (script.contains("schemaVersion: 1")) {
            if (!moved_to.empty())
                hash = moved_to;
            // Quoted twice: the inner call makes the hash a JSON string inside the object, the
            // outer one makes the whole object text a string, the doubly encoded form that
            // qa_capture_evidence_text unwraps.
            return qa_literal(fmt::format(R"({{"schemaVersion":1,"hash":{}}})", qa_literal(hash)));
        }
        return std::string("null");
    }
};

// A capture's application around one routed main window; its clock is the
// page's, and its end is recorded.
class CaptureApp final : public QaApp {
public:
    explicit CaptureApp(RoutedPage& page) : m_page(page) {}
    // Stays empty until exit is called, which tells a run that never ended from one that ended
    // with 0.
    std::optional<int> exit_code;

    // The caller owns and destroys what it gets, so each call hands out a fresh Window that refers
    // to the one page double. Recorded scripts and the clock thus outlive the handle. Labels other
    // than "main" yield null.
    std::unique_ptr<QaWebView> window(std::string_view label) override {
        if (label != "main")
            return nullptr;
        return std::make_unique<Window>(m_page.page);
    }
    std::vector<std::string> window_labels() override { return {"main"}; }
    std::expected<void, std::string> resize(std::string_view, std::uint32_t, std::uint32_t) override {
        return {};
    }
    std::expected<void, std::string> close_window(std::string_view) override { return {}; }
    // Plays the script by picking out the hash it assigns. The searched text is 15 characters
    // long, so at + 15 is the first character of the value, which runs to the next quote:
    // location.hash="#/market" gives #/market. Going through navigate means it is lost when the
    // page has not loaded yet.
    std::expected<void, std::string> run_detached(std::string_view, std::string script) override {
        if (auto at = script.find("location.hash=\""); at != std::string::npos)
            m_page.navigate(script.substr(at + 15, script.find('"', at + 15) - at - 15));
        return {};
    }
    std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
    std::expected<void, std::string> open_players_window() override { return {}; }
    void exit(int code) override { exit_code = code; }
    std::string const& identifier() const override { return m_identifier; }
    std::string const& package_version() const override { return m_identifier; }
    // Shared with the page, so time the capture sleeps on the application's clock also brings the
    // page closer to loaded_at.
    QaClock& clock() override { return m_page.page.time; }

private:
    // The page double behind a window handle of its own, as the program's are.
    class Window final : public QaWebView {
    public:
        explicit Window(PageDouble& page) : m_page(page) {}
        std::string const& label() const override { return m_page.label(); }
        QaClock& clock() override { return m_page.clock(); }
        QaScriptReply execute_script(std::string const& script, QaWait wait) override {
            return m_page.execute_script(script, wait);
        }
        QaScriptReply devtools_query(std::string const& method, std::string const& parameters,
                                     QaWait wait) override {
            return m_page.devtools_query(method, parameters, wait);
        }
        QaInputReply dispatch_key(std::string const& parameters, QaWait wait) override {
            return m_page.dispatch_key(parameters, wait);
        }
        QaInputReply dispatch_mouse(std::string const& parameters, QaWait wait) override {
            return m_page.dispatch_mouse(parameters, wait);
        }
        QaInputReply capture_png(std::filesystem::path const& path, QaWait wait) override {
            return m_page.capture_png(path, wait);
        }
        QaInputReply set_download_folder(std::filesystem::path const& folder, QaWait wait) override {
            return m_page.set_download_folder(folder, wait);
        }
        QaInputReply page_loaded(QaWait wait) override { return m_page.page_loaded(wait); }

    private:
        PageDouble& m_page;
    };

    RoutedPage& m_page;
    std::string m_identifier{"app.qa"};
};

// Runs whole captures in a throw-away profile. TMPDIR and the data folder are set together because
// the profile has to lie inside the temp folder, as QaDomEvidence checks below.
struct QaCaptureLanding : ::testing::Test {
    TempDir root;
    EnvGuard env;
    fs::path data = root.path() / "tmp" / "tarnockroost-qa-landing";
    std::vector<std::string> lines;
    QaCaptureLanding() {
        roost::testing::isolate_data_folders(env, root.path());
        env.set("TMPDIR", (root.path() / "tmp").string());
        env.set("BASTION_DATA_DIR", data.string());
        qa_set_log_sink([this](std::string_view line) { lines.emplace_back(line); });
    }
    // The sink holds this and outlives the fixture unless cleared, so a later log line would write
    // into a destroyed vector.
    ~QaCaptureLanding() override { qa_set_log_sink({}); }
    // Runs the capture to its end on the calling thread, without a scenario, so the exit code is
    // final once qa_capture_main returns.
    std::optional<int> capture(RoutedPage& page) {
        auto app = std::make_shared<CaptureApp>(page);
        qa_capture_main(QaCaptureRequest{app, page.route, std::nullopt, 1440, 900});
        return app->exit_code;
    }
    // A folder that was never created counts as no evidence, so runs that fail early and runs that
    // clean up compare alike.
    std::vector<std::string> evidence_files() {
        std::vector<std::string> names;
        if (fs::exists(data / "qa-captures"))
            for (auto const& entry : fs::directory_iterator(data / "qa-captures"))
                names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(QaCaptureLanding, AFirstLoadHeldPastTheOldSleepStillLandsOnItsRoute) {
    RoutedPage page("market");
    // Longer than the 3000 ms that qa_settle_time falls back to, so a capture that merely slept
    // that long would set its hash on a page about to be replaced. The stepping clock makes the
    // five seconds cost nothing.
    page.loaded_at = 5000ms;
    ASSERT_EQ(capture(page), 0) << ::testing::PrintToString(lines);
    auto doc = json::decode_text<json::Value>(read_raw(data / "qa-captures" / "market-1440x900.json"));
    ASSERT_TRUE(doc && doc->is_object());
    // Compares JSON text, hence the quotes inside the expected string.
    EXPECT_EQ(json::to_string(*doc->find("hash")), "\"#/market\"");
    EXPECT_TRUE(fs::exists(data / "qa-captures" / "market-1440x900.png"));
}

TEST_F(QaCaptureLanding, ACaptureThatMissesItsRouteFailsAndLeavesNoEvidence) {
    // Each case breaks a different stage: the mount, the lookup of the route, the evidence, the
    // picture and the load. Fields a case leaves out keep the defaults of a run that works, so one
    // cause stands behind each message.
    struct Case {
        std::string route;
        bool load_fails = false;
        bool mounts = true;
        std::string moved_to;
        std::string moved_under_picture;
        std::string line;
    } const cases[] = {
        {.route = "market",
         .mounts = false,
         .line = "QA_CAPTURE failed: route market did not open: timed out waiting for #/market to show "
                 ".v2-intel[data-intel-view=\"market\"]"},
        {.route = "nowhere",
         .line = "QA_CAPTURE failed: route nowhere did not open: the main window has no page of that name"},
        {.route = "market",
         .moved_to = "#/home",
         .line = "QA_CAPTURE failed: evidence hash \"#/home\" does not match #/market"},
        {.route = "market",
         .moved_under_picture = "#/home",
         .line = "QA_CAPTURE failed: the picture is of another page: the page left #/market for #/home"},
        {.route = "market",
         .load_fails = true,
         .line = "QA_CAPTURE failed: main page did not finish loading"},
    };
    for (auto const& c : cases) {
        lines.clear();
        RoutedPage page(c.route);
        page.load_fails = c.load_fails;
        page.mounts = c.mounts;
        page.moved_to = c.moved_to;
        page.moved_under_picture = c.moved_under_picture;
        // A failed capture ends with 2 and its reason is the last line logged, whatever was logged
        // before it.
        EXPECT_EQ(capture(page), 2) << c.line;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
        // With moved_under_picture the picture's file has already been written when the change is
        // noticed, so it must be removed again. The cases share one data folder, so a leftover
        // would also fail the cases after it.
        EXPECT_EQ(evidence_files(), std::vector<std::string>{}) << c.line;
    }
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
        // The value need not match the payload's route: the tests store evidence for "players" and
        // "b" under it.
        env.set("TARNOCKROOST_QA_CAPTURE_ROUTE", "anything");
    }
    // Dereferences the decoded result unchecked, so the text passed in must be valid JSON.
    static json::Value payload(std::string const& text) { return *json::decode_text<json::Value>(text); }
};

TEST_F(QaDomEvidence, RefusesOutsideACaptureLaunchInAThrowAwayProfile) {
    auto const good = payload(R"({"route":"Players","viewport":{"width":1440,"height":900}})");
    // The variable's presence is what enables the command. Unset, it is disabled; set to an empty
    // text below, the call gets as far as the profile check.
    env.unset("TARNOCKROOST_QA_CAPTURE_ROUTE");
    EXPECT_EQ(qa_dom_evidence(good).error(), "QA capture is disabled");
    env.set("TARNOCKROOST_QA_CAPTURE_ROUTE", "");
    // The folder has the usual name but lies beside tmp, not inside it, so the name alone does not
    // make a profile acceptable. The refusal must also come before any folder is created.
    env.set("BASTION_DATA_DIR", (root.path() / "tarnockroost-qa-outside").string());
    EXPECT_EQ(qa_dom_evidence(good).error(), "QA capture requires an owned temp profile");
    EXPECT_FALSE(fs::exists(root.path() / "tarnockroost-qa-outside"));
}

// The third case has both a 33-character route and an empty viewport and reports the route, which
// fixes the order of the checks. A viewport needs both sides as whole numbers: a missing side, a
// negative one or 1440.5 is refused.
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
    // Both corners of the accepted range, 640x480 and 3840x2160, belong to it; 639 and 2161 above
    // are one step outside.
    for (auto edge : {R"({"route":"p","viewport":{"width":640,"height":480}})",
                      R"({"route":"p","viewport":{"width":3840,"height":2160}})"})
        EXPECT_TRUE(qa_dom_evidence(payload(edge))) << edge;
}

TEST_F(QaDomEvidence, StoresThePayloadIndentedUnderItsBound) {
    std::vector<std::string> lines;
    qa_set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    // The file name uses the normalised route, "players", while the stored document keeps "
    // Players " as sent. Keys are sorted at each level and no newline ends the file.
    auto stored =
        qa_dom_evidence(payload(R"({"z":[1],"route":" Players ","viewport":{"width":1440,"height":900}})"));
    // Cleared before the assertion, which may leave the test early: the sink refers to the local
    // vector and must not outlive it.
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
    // Confirms the 89 before relying on it. The bound is on the indented text, not the compact
    // one, and is inclusive: exactly kQaEvidenceBound bytes are stored and one more is refused.
    ASSERT_EQ(json::to_pretty_string(padded(kQaEvidenceBound)).size(), kQaEvidenceBound);
    EXPECT_TRUE(qa_dom_evidence(padded(kQaEvidenceBound)));
    EXPECT_EQ(qa_dom_evidence(padded(kQaEvidenceBound + 1)).error(), "QA evidence exceeded its bound");
}

TEST(QaWriteFile, LeavesNoTemporaryFileAndSweepsWhatAKilledRunLeft) {
    TempDir dir;
    // The temporary names carry a process id after the file's name. One leftover bears the id of a
    // process that has ended and is swept; the other bears id 1, a running process, and must be
    // kept because its writer may still need it.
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
    // The inner block destroys the sender and its copy without a reply. The channel may close only
    // when the last of them is gone, and the wait then returns empty.
    QaReplyChannel<int> channel;
    {
        auto sender = channel.sender();
        auto copy = sender;
    }
    // Would wait ten minutes if closing did not end the wait.
    EXPECT_EQ(channel.wait(600s), std::nullopt);

    QaReplyChannel<int> answered;
    // The sender moves into the thread's function and is gone by the time join returns, so the
    // reply must outlast both the sender and the closing. The first reply, 4, is the one kept; the
    // second does not replace it.
    std::thread([sender = answered.sender()] {
        sender.send(4);
        sender.send(5);
    }).join();
    EXPECT_EQ(answered.wait(600s), 4);
}

} // namespace
} // namespace roost
