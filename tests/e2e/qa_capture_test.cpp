// Capture runs of the real program under a private X server, against the
// stand-in service: each launch sizes and routes the window, runs one named
// scenario like a player, leaves its page evidence and a 1440×900 picture in
// "qa-captures" and ends with 0 (passed) or 2 (failed). One service serves
// the whole suite; every launch has a throw-away profile of its own. The
// pictures are kept in <build>/test-artifacts/qa/.

#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_page_checks.hpp"
#include "app/qa/qa_pages.hpp"
#include "base/json_decode.hpp"
#include "e2e/program_with_service.hpp"
#include "platform/support/xvfb.hpp"
#include "support/cloud_control.hpp"
#include "support/lfg_control.hpp"
#include "support/qa_profile.hpp"

#include <atomic>
#include <cairo.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path const artifacts = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "qa";

struct PngFacts {
    int width{0};
    int height{0};
    std::size_t colours{0};
};

// The picture's size and how many colours a sparse grid of it shows.
PngFacts png_facts(fs::path const& path) {
    PngFacts facts;
    auto* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        facts.width = cairo_image_surface_get_width(surface);
        facts.height = cairo_image_surface_get_height(surface);
        auto const* data = cairo_image_surface_get_data(surface);
        int const stride = cairo_image_surface_get_stride(surface);
        std::set<std::uint32_t> seen;
        for (int y = 0; y < facts.height; y += 7)
            for (int x = 0; x < facts.width; x += 7)
                seen.insert(*reinterpret_cast<std::uint32_t const*>(data + y * stride + x * 4) & 0xffffff);
        facts.colours = seen.size();
    }
    cairo_surface_destroy(surface);
    return facts;
}

// A page script that sends the main window home right after the run's
// landing has seen `route` shown: the landing reads the frame's route, and
// the first read that finds the page shown (the run's own condition, on the
// same page state) leaves once the landing's script is done. A page left on
// a timer instead could leave before a slow landing saw it, and the landing
// would open the route again for good.
fs::path route_leaver(std::string const& route) {
    auto const path = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / fmt::format("leave-{}.js", route);
    fs::create_directories(path.parent_path());
    std::ofstream(path) << fmt::format(R"JS((() => {{
  const shown = () => {};
  const read = Element.prototype.getAttribute;
  let state = 'waiting';
  Element.prototype.getAttribute = function (name) {{
    const value = read.call(this, name);
    if (state === 'waiting' && name === 'data-route' && value === {} && this.matches({})) {{
      state = 'checking';
      const seen = shown();
      state = seen ? 'left' : 'waiting';
      if (seen) setTimeout(() => {{ location.hash = '#/home'; }}, 0);
    }}
    return value;
  }};
}})();
)JS",
                                       qa_route_shown_script(route, *qa_page::route_root(route)),
                                       qa_literal(route), qa_literal(qa_page::shell::frame));
    return path;
}

class QaCapture : public test::SuiteWithService<QaCapture> {
public:
    static fs::path program() { return test::program_binary; }

protected:
    // A capture launch made ready in a profile of its own, signed in as
    // `account` (a Steam id) when one is given; profiles are made one at a
    // time, launches may then run side by side.
    struct Launch {
        std::unique_ptr<test::QaProfile> profile;
        std::string route;
        std::map<std::string, std::string> variables;
        int seconds;
        [[nodiscard]] test::QaRun run() const {
            return profile->run(test::program_binary, route, variables, seconds);
        }
    };
    static Launch prepare(std::string const& name, std::string const& route,
                          std::map<std::string, std::string> variables = {}, int seconds = 90,
                          std::string const& account = "", std::string const& players_fixture = "") {
        test::QaProfileOptions options{.ws_base = s_service->ws_base(), .players_fixture = players_fixture};
        if (!account.empty())
            options.session_token = test::CloudControl(*s_service).account(account, "QA Alpha");
        // Scenarios that start driving at once need the page drawn: a busy
        // machine draws it late. A test may set its own.
        variables.emplace("TARNOCKROOST_QA_CAPTURE_SETTLE_MS",
                          std::to_string(std::min(30000, 6000 * test::test_time_scale())));
        return Launch{std::make_unique<test::QaProfile>(name, options), route, std::move(variables), seconds};
    }
    // One capture launch, run at once.
    test::QaRun capture(std::string const& name, std::string const& route,
                        std::map<std::string, std::string> variables = {}, int seconds = 90,
                        std::string const& account = "", std::string const& players_fixture = "") {
        auto launch = prepare(name, route, std::move(variables), seconds, account, players_fixture);
        m_profile = std::move(launch.profile);
        launch.profile = nullptr;
        return m_profile->run(test::program_binary, launch.route, launch.variables, launch.seconds);
    }

    // The evidence document, parsed.
    static json::Value evidence(test::QaRun const& run, std::string const& stem) {
        auto text = test::read_raw(run.evidence / (stem + ".json"));
        auto value = json::decode_text<json::Value>(text);
        EXPECT_TRUE(value) << text.substr(0, 300);
        return value ? *value : json::Value();
    }

    static void keep(test::QaRun const& run, std::string const& stem) {
        fs::create_directories(artifacts);
        std::error_code ignored;
        fs::copy_file(run.evidence / (stem + ".png"), artifacts / (stem + ".png"),
                      fs::copy_options::overwrite_existing, ignored);
    }

    std::unique_ptr<test::QaProfile> m_profile;
};

std::string text_at(json::Value const& v, std::initializer_list<std::string_view> path) {
    json::Value const* at = &v;
    for (auto key : path) {
        at = at && at->is_object() ? at->find(key) : nullptr;
    }
    if (!at)
        return "(missing)";
    if (at->is_string())
        return at->as_string();
    return json::to_string(*at);
}

// The reader of a run's reports: every report is one entry of the log, and
// one whose text went on over a line break is a fault of the run.
TEST(QaCaptureReports, AReportIsOneLineOfTheLog) {
    EXPECT_EQ(test::qa_capture_reports("[1] QA_CAPTURE dom-ok path=/a\n[2] another part's line\n  goes on\n"
                                       "[3] QA_CAPTURE png-ok path=/b"),
              (std::vector<std::string>{"QA_CAPTURE dom-ok path=/a", "QA_CAPTURE png-ok path=/b"}));
    EXPECT_NONFATAL_FAILURE(
        (void)test::qa_capture_reports("[1] QA_CAPTURE failed: target x missing (script=(() => {\n"
                                       "  const el = x;\n[2] QA_CAPTURE png-ok path=/b\n"),
        "a QA_CAPTURE report spans lines");
}

TEST_F(QaCapture, TheHomeRouteLeavesItsEvidenceAndAPictureOfTheWholeWindow) {
    auto run = capture("home", "home", {{"TARNOCKROOST_QA_CAPTURE_SETTLE_MS", "1500"}});
    EXPECT_EQ(run.exit_code, 0) << run.log;
    auto const json_path = run.evidence / "home-1440x900.json";
    auto const png_path = run.evidence / "home-1440x900.png";
    EXPECT_TRUE(run.has_line("QA_CAPTURE dom-ok path=" + json_path.string())) << run.log;
    EXPECT_TRUE(run.has_line("QA_CAPTURE png-ok path=" + png_path.string())) << run.log;
    auto doc = evidence(run, "home-1440x900");
    EXPECT_EQ(text_at(doc, {"schemaVersion"}), "1");
    EXPECT_EQ(text_at(doc, {"route"}), "home");
    EXPECT_EQ(text_at(doc, {"scenario"}), "null");
    // The capture lands on its route before it settles.
    EXPECT_EQ(text_at(doc, {"hash"}), "#/home");
    EXPECT_EQ(text_at(doc, {"viewport", "cssWidth"}), "1440");
    EXPECT_EQ(text_at(doc, {"viewport", "cssHeight"}), "900");
    EXPECT_EQ(text_at(doc, {"nativePackageVersion"}), "1.6.0");
    EXPECT_FALSE(text_at(doc, {"nativeAppIdentifier"}).empty());
    EXPECT_NE(text_at(doc, {"nativeAppIdentifier"}), "(missing)");
    auto picture = png_facts(png_path);
    EXPECT_EQ(picture.width, 1440);
    EXPECT_EQ(picture.height, 900);
    EXPECT_GT(picture.colours, 20u) << "the picture is blank";
    keep(run, "home-1440x900");
}

TEST_F(QaCapture, AnUnknownScenarioFailsTheRunButStillLeavesItsEvidence) {
    auto run = capture("unknown", "home",
                       {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "No-Such-Thing"},
                        {"TARNOCKROOST_QA_CAPTURE_SETTLE_MS", "1500"}});
    EXPECT_EQ(run.exit_code, 2) << run.log;
    EXPECT_TRUE(run.has_line("QA_CAPTURE failed: scenario=no-such-thing unknown scenario")) << run.log;
    EXPECT_EQ(text_at(evidence(run, "no-such-thing-1440x900-failed"), {"scenario"}), "no-such-thing");
    EXPECT_EQ(png_facts(run.evidence / "no-such-thing-1440x900-failed.png").width, 1440);
    EXPECT_FALSE(fs::exists(run.evidence / "no-such-thing-1440x900.json"));
}

// Nobody is signed in: the Players page shows its sign-in prompt, and the
// evidence says so.
TEST_F(QaCapture, ASignedOutPlayersPageIsRecordedAsSignedOut) {
    auto run = capture("players-signed-out", "players");
    EXPECT_EQ(run.exit_code, 0) << run.log;
    auto doc = evidence(run, "players-1440x900");
    EXPECT_EQ(text_at(doc, {"hash"}), "#/players");
    EXPECT_EQ(text_at(doc, {"social", "signedIn"}), "false") << text_at(doc, {"social"});
}

// A route the main window has no page for never opens: the run fails before
// it settles and leaves no evidence, rather than a picture of the home page.
TEST_F(QaCapture, ARouteThatNeverOpensFailsWithoutEvidence) {
    auto run = capture("no-page", "no-such-page", {{"TARNOCKROOST_QA_CAPTURE_SETTLE_MS", "500"}});
    EXPECT_EQ(run.exit_code, 2) << run.log;
    EXPECT_TRUE(run.has_line(
        "QA_CAPTURE failed: route no-such-page did not open: the main window has no page of that name"))
        << run.log;
    EXPECT_FALSE(fs::exists(run.evidence / "no-such-page-1440x900.json"));
    EXPECT_FALSE(fs::exists(run.evidence / "no-such-page-1440x900.png"));
}

// A page broken on purpose goes back home once the run has seen it land: a
// scenario that only settles or drives on the page it landed on must fail
// rather than pass with a picture of home.
TEST_F(QaCapture, AScenarioWhosePageLeavesItsRouteFails) {
    struct Case {
        char const* scenario;
        char const* route;
        char const* failure;
    } const cases[] = {
        {"lfg-20", "find-squad", "the page left #/find-squad for #/home"},
        {"armory-focus", "armory", "target was not found"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto const breaker = route_leaver(c.route);
        auto run = capture(
            c.scenario, c.route,
            {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", c.scenario}, {"ROOST_E2E_PAGE_SCRIPT", breaker.string()}});
        EXPECT_EQ(run.exit_code, 2) << run.log;
        EXPECT_TRUE(run.has_line(fmt::format("QA_CAPTURE failed: scenario={} {}", c.scenario, c.failure)))
            << run.log;
        EXPECT_FALSE(fs::exists(run.evidence / fmt::format("{}-1440x900.json", c.scenario)));
        auto doc = evidence(run, fmt::format("{}-1440x900-failed", c.scenario));
        EXPECT_EQ(text_at(doc, {"hash"}), "#/home");
    }
}

// The evidence lists what the picture shows: the control inside a closed
// <details> is folded away (it keeps a box), one under a transparent parent
// is not drawn; one drawn off-screen, or inside a parent that clips it
// away, is listed as such; the one beside them is drawn where it is shown.
TEST_F(QaCapture, TheEvidenceListsOnlyWhatTheWebViewDrawsAndWhereItDrawsIt) {
    auto const fixture = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "closed-details.js";
    fs::create_directories(fixture.parent_path());
    std::ofstream(fixture) << R"JS(document.addEventListener('DOMContentLoaded', () => {
  const panel = document.createElement('div');
  panel.style.cssText = 'position:fixed;left:8px;bottom:8px;z-index:2147483647;background:#fff';
  panel.innerHTML = '<button type="button">QA drawn control</button>' +
    '<details><summary>QA fold</summary><button type="button">QA folded control</button></details>' +
    '<div style="opacity:0"><button type="button">QA transparent control</button></div>' +
    '<div style="position:relative;width:40px;height:20px;overflow:hidden">' +
    '<button type="button" style="position:absolute;left:60px;top:0">QA clipped control</button></div>' +
    '<button type="button" style="position:fixed;left:-400px;top:10px">QA off-screen control</button>';
  document.body.append(panel);
});
)JS";
    auto run =
        capture("closed-details", "home",
                {{"TARNOCKROOST_QA_CAPTURE_SETTLE_MS", "1500"}, {"ROOST_E2E_PAGE_SCRIPT", fixture.string()}});
    EXPECT_EQ(run.exit_code, 0) << run.log;
    auto doc = evidence(run, "home-1440x900");
    auto const* controls = doc.find("controls");
    ASSERT_TRUE(controls && controls->is_array());
    std::map<std::string, std::string> placed;
    for (auto const& control : controls->as_array())
        placed[text_at(control, {"label"})] = text_at(control, {"placement"});
    EXPECT_EQ(placed["QA drawn control"], "shown");
    EXPECT_EQ(placed["QA clipped control"], "clipped");
    EXPECT_EQ(placed["QA off-screen control"], "off-screen");
    EXPECT_FALSE(placed.contains("QA folded control"));
    EXPECT_FALSE(placed.contains("QA transparent control"));
}

// The pointer reaches the page as a user's: a home shortcut navigates, an
// item card opens its details.
TEST_F(QaCapture, PointerScenariosLandWhereAUserWouldClick) {
    auto shortcut =
        capture("home-new-loadout", "home", {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "home-new-loadout"}});
    EXPECT_EQ(shortcut.exit_code, 0) << shortcut.log;
    EXPECT_EQ(text_at(evidence(shortcut, "home-new-loadout-1440x900"), {"hash"}), "#/new-loadout");

    // The armory lists its cards a while after its route opens.
    auto detail = capture("armory-detail", "armory",
                          {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "armory-detail"},
                           {"TARNOCKROOST_QA_CAPTURE_SETTLE_MS",
                            std::to_string(std::min(30000, 12000 * test::test_time_scale()))}});
    EXPECT_EQ(detail.exit_code, 0) << detail.log;
    auto doc = evidence(detail, "armory-detail-1440x900");
    EXPECT_NE(text_at(doc, {"dialog"}), "null") << json::to_string(doc).substr(0, 400);
    keep(detail, "armory-detail-1440x900");
}

// A draft built like a player builds it, saved, listed and reopened; in the
// cloud a public snapshot stays what was published while the draft moves on,
// and the signed-out list shows nothing of the account.
TEST_F(QaCapture, TheLoadoutScenariosBuildSaveShareAndReopenADraft) {
    auto local =
        capture("loadout-local", "new-loadout", {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "loadout-local"}}, 150);
    EXPECT_EQ(local.exit_code, 0) << local.log;
    EXPECT_TRUE(local.has_line("QA_CAPTURE stage-ok name=loadout-local-01-populated-my-1440x900"))
        << local.log;
    auto cards = evidence(local, "loadout-local-01-populated-my-1440x900");
    EXPECT_NE(text_at(cards, {"loadout", "libraryCards"}).find("QA Pathfinder Kit"), std::string::npos);
    EXPECT_NE(text_at(cards, {"loadout", "root"}), "null") << "the library page's root has its box";
    keep(local, "loadout-local-01-populated-my-1440x900");

    auto cloud = capture("loadout-cloud", "new-loadout",
                         {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "loadout-cloud"}}, 200, "76561190000004201");
    EXPECT_EQ(cloud.exit_code, 0) << cloud.log;
    for (auto stage : {"loadout-cloud-01-populated-my", "loadout-cloud-01-community-snapshot",
                       "loadout-cloud-02-signed-out-my"})
        EXPECT_TRUE(cloud.has_line(fmt::format("QA_CAPTURE stage-ok name={}-1440x900", stage))) << stage;
    EXPECT_EQ(
        text_at(evidence(cloud, "loadout-cloud-02-signed-out-my-1440x900"), {"loadout", "accountSwitch"}),
        "signed-out");
    keep(cloud, "loadout-cloud-01-community-snapshot-1440x900");

    auto adopt =
        capture("optimizer-adopt", "optimizer", {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "optimizer-adopt"}});
    EXPECT_EQ(adopt.exit_code, 0) << adopt.log;
    auto adopted = evidence(adopt, "optimizer-adopt-02-builder-1440x900");
    EXPECT_EQ(text_at(adopted, {"optimizerAdopt", "stage"}), "adopted");
    keep(adopt, "optimizer-adopt-02-builder-1440x900");
}

// The market page driven as a user would: the vendor catalog pages forward
// and finds a row by name; a sell value is saved only once ticked as seen in
// the game, kept across navigation and edits, and a price import previews
// before it merges with its imported provenance.
TEST_F(QaCapture, TheMarketScenariosPageTheCatalogAndKeepTheUsersObservations) {
    auto const settle = std::to_string(std::min(30000, 8000 * test::test_time_scale()));
    auto observations = capture("market-observations", "market",
                                {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "market-observations"},
                                 {"TARNOCKROOST_QA_CAPTURE_SETTLE_MS", settle}},
                                120);
    EXPECT_EQ(observations.exit_code, 0) << observations.log;
    EXPECT_TRUE(observations.has_line("QA_CAPTURE sell-observations-ok verification-gate persistence "
                                      "edit-timestamp preview import-provenance"))
        << observations.log;
    auto doc = evidence(observations, "market-observations-1440x900");
    EXPECT_EQ(text_at(doc, {"hash"}), "#/market");
    keep(observations, "market-observations-1440x900");

    auto catalog = capture("market-catalog", "market",
                           {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "market-catalog"},
                            {"TARNOCKROOST_QA_CAPTURE_SETTLE_MS", settle}},
                           120);
    EXPECT_EQ(catalog.exit_code, 0) << catalog.log;
    EXPECT_TRUE(catalog.has_line("QA_CAPTURE stage-ok name=market-catalog-first-page-1440x900"))
        << catalog.log;
    keep(catalog, "market-catalog-first-page-1440x900");
}

// The artillery reference driven on the map itself: a weapon and a target
// clicked onto the plane, the solution read, a manual height and a measured
// velocity typed, the ideal-vacuum model shown and folded away.
TEST_F(QaCapture, TheArtilleryScenarioPlacesItsPointsOnTheMapAndShowsTheVacuumModel) {
    auto run = capture("maps-artillery", "maps",
                       {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "maps-artillery"},
                        {"TARNOCKROOST_QA_CAPTURE_SETTLE_MS",
                         std::to_string(std::min(30000, 8000 * test::test_time_scale()))}},
                       120);
    EXPECT_EQ(run.exit_code, 0) << run.log;
    EXPECT_TRUE(run.has_line("QA_CAPTURE terrain-model-ok manual-delta velocity gravity arc flight-estimate"))
        << run.log;
    EXPECT_TRUE(run.has_line("QA_CAPTURE stage-ok name=maps-artillery-02-terrain-model-1440x900")) << run.log;
    keep(run, "maps-artillery-02-terrain-model-1440x900");
}

// Find Squad as a player who was accepted into a squad: the NA filter
// applied, the post's "Join room" clicked, and the program takes its place
// in the post's room on the room server; where the room refuses it, the
// run fails.
TEST_F(QaCapture, TheSquadJoinScenarioEntersTheRoomOfAnAcceptedPost) {
    constexpr char const* kOwner = "76561190000004501";
    constexpr char const* kJoiner = "76561190000004502";
    test::LfgControl lfg(*s_service);
    lfg.reset();
    auto room = lfg.send(http::Method::Post, "/api/rooms", R"({"map":"ozeti","team":"Kestrel"})");
    auto code = text_at(room, {"code"});
    ASSERT_EQ(code.size(), 6u) << json::to_string(room);
    for (auto [id, region] : {std::pair{"QANA0001", "NA"}, std::pair{"QAEU0001", "EU"}})
        lfg.plant(fmt::format(
            R"({{"id":"{}","owner":{{"id":"{}","name":"Kestrel"}},"title":"QA {} squad",)"
            R"("description":"QA fixture squad","region":"{}","language":"en","activity":"Casual",)"
            R"("micRequired":false,"status":"open","capacity":6,"memberCount":2,"createdAt":1,)"
            R"("updatedAt":1,"expiresAt":4102444800000,"revision":3,"roomCode":"{}"}})",
            id, kOwner, region, region, code));
    for (auto id : {"QANA0001", "QAEU0001"})
        lfg.send(
            http::Method::Post, "/__control/lfg/requests",
            fmt::format(
                R"({{"postId":"{}","requesterSid":"{}","requesterName":"QA Alpha","status":"accepted"}})", id,
                kJoiner));
    auto run =
        capture("lfg-join", "find-squad", {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "lfg-join"}}, 120, kJoiner);
    EXPECT_EQ(run.exit_code, 0) << run.log;
    // The room server lists the joiner as a member of the post's room.
    auto held = lfg.send(http::Method::Get, "/__control/rooms/" + code);
    EXPECT_NE(json::to_string(held).find("QA Alpha"), std::string::npos)
        << json::to_string(held).substr(0, 600);
    keep(run, "lfg-join-1440x900");

    // A room that refuses the joiner leaves the page on the room's route
    // with no room: the join had no effect. The run waits out its time for
    // the room.
    lfg.send(http::Method::Post, "/__control/rooms/faults",
             fmt::format(R"({{"kind":"error","code":"{}","persist":true,"errorCode":"locked",)"
                         R"("message":"Room is locked."}})",
                         code));
    auto refused = capture("lfg-join-refused", "find-squad",
                           {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "lfg-join"}}, 240, kJoiner);
    lfg.send(http::Method::Delete, "/__control/rooms/faults");
    EXPECT_EQ(refused.exit_code, 2) << refused.log;
    EXPECT_NE(
        refused.line_starting(
            "QA_CAPTURE failed: scenario=lfg-join timed out waiting for the squad's room to read Connected"),
        "")
        << refused.log;
    lfg.reset();
}

// A page script of a breakage row, written where the program can read it.
fs::path breakage_script(std::string const& name, std::string const& text) {
    auto const path = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "breakage" / (name + ".js");
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path;
}

// One row of a breakage table: the scenario run on a page a script breaks
// (none: the page as it is), and the failure it must end with (none: it
// passes). A run that fails leaves no evidence named as passing.
struct Breakage {
    char const* what;
    std::string script;
    char const* failure;
    // Another scenario of the same page than the table's.
    char const* scenario = nullptr;
};

// The page script of a breakage that only restyles the page.
std::string added_style(std::string_view css) {
    return fmt::format(R"JS(document.addEventListener('DOMContentLoaded', () => {{
  const style = document.createElement('style');
  style.textContent = {};
  document.head.append(style);
}});
)JS",
                       json::to_string(json::Value(std::string(css))));
}

// Drives each row in a launch of its own, three side by side (most of a
// run is its settle and its waits), and holds each to its outcome.
template <typename Prepare>
void run_breakages(Prepare prepare, std::string const& scenario, std::vector<Breakage> const& rows) {
    constexpr std::size_t kSideBySide = 3;
    for (std::size_t first = 0; first < rows.size(); first += kSideBySide) {
        std::vector<Breakage const*> batch;
        std::vector<decltype(prepare(std::string(), std::map<std::string, std::string>()))> launches;
        for (auto i = first; i < std::min(rows.size(), first + kSideBySide); ++i) {
            auto const& row = rows[i];
            auto const name = fmt::format("{}-{}", row.scenario ? row.scenario : scenario, row.what);
            std::map<std::string, std::string> variables{
                {"TARNOCKROOST_QA_CAPTURE_SCENARIO", row.scenario ? row.scenario : scenario}};
            if (!row.script.empty())
                variables.emplace("ROOST_E2E_PAGE_SCRIPT", breakage_script(name, row.script).string());
            batch.push_back(&row);
            launches.push_back(prepare(name, variables));
        }
        std::vector<std::future<test::QaRun>> runs;
        for (auto const& launch : launches)
            runs.push_back(std::async(std::launch::async, [&launch] { return launch.run(); }));
        for (std::size_t i = 0; i < batch.size(); ++i) {
            auto const& row = *batch[i];
            SCOPED_TRACE(row.what);
            auto run = runs[i].get();
            if (!row.failure) {
                EXPECT_EQ(run.exit_code, 0) << run.log;
                continue;
            }
            std::string const of = row.scenario ? row.scenario : scenario;
            EXPECT_EQ(run.exit_code, 2) << run.log;
            auto const prefix = fmt::format("QA_CAPTURE failed: scenario={} {}", of, row.failure);
            EXPECT_NE(run.line_starting(prefix), "") << prefix << "\n" << run.log;
            EXPECT_FALSE(fs::exists(run.evidence / fmt::format("{}-1440x900.json", of)));
        }
    }
}

// The item picker is picked from only once its search for the name has
// answered: a page whose search answers late and whose earlier choices take
// no clicks meanwhile still builds its draft. A pick the page swallows fails
// its step, naming the item, where it was done; so does an Auto arrange that
// places nothing on the backpack's boards.
TEST_F(QaCapture, ThePickerAndTheArrangementCountOnlyWhereTheyTook) {
    auto const in_builder = [&](std::string const& name,
                                std::map<std::string, std::string> const& variables) {
        return prepare(name, "new-loadout", variables, 150);
    };
    run_breakages(in_builder, "loadout-local",
                  {
                      {"late-answer", R"JS(const plain = window.setTimeout;
window.setTimeout = function (run, ms, ...rest) { return plain.call(window, run, ms === 180 ? 1500 : ms, ...rest); };
document.addEventListener('DOMContentLoaded', () => {
  const style = document.createElement('style');
  style.textContent = '.v2-picker-grid[aria-busy] .v2-picker-choice { pointer-events: none; }';
  document.head.append(style);
});
)JS",
                       nullptr},
                      {"pick-swallowed", R"JS(document.addEventListener('click', (event) => {
  const choice = event.target instanceof Element ? event.target.closest('.v2-picker-choice') : null;
  if (choice && (choice.textContent || '').includes('Bandage')) event.stopPropagation();
}, true);
)JS",
                       "the pick of Bandage did not take (the picker is still open"},
                      {"arrange-swallowed", R"JS(document.addEventListener('click', (event) => {
  const button = event.target instanceof Element ? event.target.closest('button') : null;
  if (button && (button.textContent || '').trim() === 'Auto arrange') event.stopPropagation();
}, true);
)JS",
                       "timed out waiting for the Bandage stack placed on a compartment board"},
                  });
}

// The squad filter counts once the list the page draws is the filtered one:
// a swallowed Apply, or a filtered list drawn transparent, fails the run.
TEST_F(QaCapture, TheSquadFilterScenariosFailWhereApplyHadNoDrawnEffect) {
    constexpr char const* kOwner = "76561190000004511";
    test::LfgControl lfg(*s_service);
    lfg.reset();
    for (auto [id, region] : {std::pair{"QANA0002", "NA"}, std::pair{"QAEU0002", "EU"}})
        lfg.plant(fmt::format(
            R"({{"id":"{}","owner":{{"id":"{}","name":"Kestrel"}},"title":"QA {} squad",)"
            R"("description":"QA fixture squad","region":"{}","language":"en","activity":"Casual",)"
            R"("micRequired":false,"status":"open","capacity":6,"memberCount":2,"createdAt":1,)"
            R"("updatedAt":1,"expiresAt":4102444800000,"revision":3}})",
            id, kOwner, region, region));
    auto const capture_lfg = [&](std::string const& name,
                                 std::map<std::string, std::string> const& variables) {
        return prepare(name, "find-squad", variables, 90, "76561190000004512");
    };
    run_breakages(capture_lfg, "lfg-1",
                  {
                      {"as-it-is", "", nullptr},
                      {"apply-swallowed", R"JS(document.addEventListener('submit', (event) => {
  if (event.target instanceof Element && event.target.matches('.social-filters')) {
    event.preventDefault();
    event.stopPropagation();
  }
}, true);
)JS",
                       "timed out waiting for the squad list filtered to NA"},
                      {"list-transparent", added_style(".social-lfg-list { opacity: 0 !important; }"),
                       "timed out waiting for the squad list filtered to NA"},
                  });
    lfg.reset();
}

// The item card's hover and click count once what they open is drawn: a
// preview drawn hidden, a hover that opens none, or a detail drawn
// transparent fails its run; the card itself missing reads as in every
// pointer scenario.
TEST_F(QaCapture, TheArmoryPointerScenariosFailWhereTheirEffectIsNotDrawn) {
    auto const settle = std::to_string(std::min(30000, 12000 * test::test_time_scale()));
    auto const in_armory = [&](std::string const& name, std::map<std::string, std::string> variables) {
        variables["TARNOCKROOST_QA_CAPTURE_SETTLE_MS"] = settle;
        return prepare(name, "armory", variables);
    };
    constexpr char const* no_hover =
        R"JS(for (const type of ['pointerover', 'pointerenter', 'pointermove', 'mouseover', 'mouseenter', 'mousemove'])
  document.addEventListener(type, (event) => {
    if (event.target instanceof Element && event.target.closest('.v2-item-card')) event.stopImmediatePropagation();
  }, true);
)JS";
    run_breakages(
        in_armory, "armory-preview",
        {
            {"as-it-is", "", nullptr},
            {"preview-hidden", added_style(".v2-armory-preview { visibility: hidden !important; }"),
             "timed out waiting for item preview"},
            {"detail-transparent", added_style("dialog.v2-armory-detail { opacity: 0 !important; }"),
             "timed out waiting for item detail", "armory-detail"},
            {"as-it-is", "", nullptr, "armory-escape"},
            {"no-preview", no_hover, "timed out waiting for item preview", "armory-escape"},
            {"no-card", R"JS(document.addEventListener('DOMContentLoaded', () => {
  new MutationObserver(() => {
    for (const card of document.querySelectorAll('.v2-item-card[aria-label="Open AK74"]')) card.remove();
  }).observe(document.body, { childList: true, subtree: true });
});
)JS",
             "target was not found", "armory-escape"},
        });
}

// The Players pop-out ends on its own page with its Players content drawn:
// a panel emptied to one line, or a pop-out that reloads onto the main
// window's Home, fails the run. Its presence switch counts once the app
// records the new state, not when the switch merely reads it; the main
// window's Players button counts once its dock opens.
TEST_F(QaCapture, ThePlayersWindowsCountOnlyWhatTheyShowAndTheAppRecords) {
    auto const in_pop_out = [&](std::string const& name,
                                std::map<std::string, std::string> const& variables) {
        // The Players button steps aside on the Players route.
        auto const route =
            variables.at("TARNOCKROOST_QA_CAPTURE_SCENARIO") == "players-button-ipc" ? "home" : "players";
        // An account of its own for each launch: rows run side by side, and
        // one row's discovery switch would otherwise be what another reads.
        static int launches = 0;
        return prepare(name, route, variables, 90, fmt::format("765611900000{:05}", 4521 + launches++));
    };
    run_breakages(in_pop_out, "players-popout",
                  {
                      {"as-it-is", "", nullptr},
                      {"panel-emptied", R"JS(document.addEventListener('DOMContentLoaded', () => {
  if (!location.hash.includes('popout=1')) return;
  new MutationObserver(() => {
    const main = document.querySelector('main.v2-players-popout');
    if (main && main.querySelector('.social-section,.social-signin-card'))
      main.replaceChildren(Object.assign(document.createElement('p'), { textContent: 'Players failed' }));
  }).observe(document.body, { childList: true, subtree: true });
});
)JS",
                       "the pop-out no longer shows the players page"},
                      {"reloaded-home", R"JS(if (location.hash.includes('popout=1'))
  document.addEventListener('DOMContentLoaded', () => setTimeout(() => location.replace('index.html#/home'), 1500));
)JS",
                       "the pop-out left the players page for #/home"},
                      {"as-it-is", "", nullptr, "social-visible"},
                      {"switch-only", R"JS(let faked = null;
const hold = () => {
  if (faked === null) return;
  for (const toggle of document.querySelectorAll('.social-visibility'))
    if (toggle.getAttribute('aria-checked') !== faked) toggle.setAttribute('aria-checked', faked);
};
document.addEventListener('click', (event) => {
  const toggle = event.target instanceof Element ? event.target.closest('.social-visibility') : null;
  if (!toggle) return;
  event.stopPropagation();
  faked = toggle.getAttribute('aria-checked') === 'true' ? 'false' : 'true';
  hold();
}, true);
document.addEventListener('DOMContentLoaded', () => {
  new MutationObserver(hold).observe(document.body, { childList: true, subtree: true, attributes: true });
});
)JS",
                       "the app did not record discovery ", "social-visible"},
                      {"button-swallowed", R"JS(document.addEventListener('click', (event) => {
  if (event.target instanceof Element && event.target.closest('.v2-players-button')) event.stopPropagation();
}, true);
)JS",
                       "timed out waiting for the Players dock to open", "players-button-ipc"},
                  });
}

// The outside driver of a window-chrome run: a window manager on an X
// server of its own, and a watcher of the chrome signal folder that acts on
// the window as a user's desktop would (drags it by its title bar, resizes
// it, restores it from the task bar) and reports what it saw of each click
// on the page's own controls.
class ChromeDriver {
public:
    ChromeDriver(std::string display, fs::path signals)
        : m_display(std::move(display)), m_signals(std::move(signals)) {
        fs::create_directories(m_signals);
        std::string env_display = "DISPLAY=" + m_display;
        std::vector<char*> env{env_display.data(), nullptr};
        char arg0[] = "openbox";
        char* argv[] = {arg0, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_manager, "openbox", &actions, nullptr, argv, env.data()) != 0)
            m_manager = -1;
        posix_spawn_file_actions_destroy(&actions);
        m_thread = std::thread([this] { drive(); });
    }
    ~ChromeDriver() {
        m_stop = true;
        m_thread.join();
        if (m_manager > 0) {
            ::kill(m_manager, SIGTERM);
            ::waitpid(m_manager, nullptr, 0);
        }
    }
    [[nodiscard]] bool manager_started() const { return m_manager > 0; }
    // What the driver did and saw, one line each.
    [[nodiscard]] std::vector<std::string> journal() {
        std::lock_guard lock(m_mutex);
        return m_journal;
    }

private:
    std::string x(std::string const& command) {
        return test::capture(fmt::format("DISPLAY='{}' {} 2>/dev/null", m_display, command));
    }
    void note(std::string line) {
        std::lock_guard lock(m_mutex);
        m_journal.push_back(std::move(line));
    }
    bool seen(std::string const& name) { return fs::exists(m_signals / (name + ".signal")); }
    void signal(std::string const& name) {
        std::ofstream(m_signals / (name + ".signal")) << "ready";
        note("signal " + name);
    }
    // Polls until `check` holds (a generous, scaled cap); false when it never does.
    template <typename Check>
    bool until(Check check, std::chrono::seconds cap = std::chrono::seconds(20)) {
        auto const deadline = std::chrono::steady_clock::now() + test::scaled(cap);
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            if (check())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    struct Geometry {
        int x{0}, y{0}, width{0}, height{0};
        friend bool operator==(Geometry const&, Geometry const&) = default;
    };
    Geometry geometry() {
        Geometry g;
        auto text = x("xdotool getwindowgeometry --shell " + m_window);
        for (auto [key, field] : {std::pair{"X=", &g.x}, std::pair{"Y=", &g.y}, std::pair{"WIDTH=", &g.width},
                                  std::pair{"HEIGHT=", &g.height}}) {
            auto at = text.find(std::string("\n") + key);
            if (at == std::string::npos && text.starts_with(key))
                at = 0;
            else if (at != std::string::npos)
                at += 1;
            if (at != std::string::npos)
                *field = std::atoi(text.c_str() + at + std::strlen(key));
        }
        return g;
    }
    std::string state() { return x("xprop -id " + m_window + " _NET_WM_STATE"); }
    bool maximized() { return state().find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos; }
    bool hidden() { return state().find("_NET_WM_STATE_HIDDEN") != std::string::npos; }

    void drive() {
        if (!until([&] { return seen("ready"); }, std::chrono::seconds(120)))
            return note("no ready signal");
        until([&] {
            m_window = x("xdotool search --onlyvisible --name 'TARNOCK ROOST' | head -n 1");
            while (!m_window.empty() && (m_window.back() == '\n' || m_window.back() == ' '))
                m_window.pop_back();
            return !m_window.empty();
        });
        if (m_window.empty())
            return note("no window");
        // A drag by the page's own title bar moves the window.
        auto const before = geometry();
        x(fmt::format(
            "xdotool mousemove {} {} mousedown 1 sleep 0.3 mousemove {} {} sleep 0.2 mousemove {} {} "
            "sleep 0.3 mouseup 1",
            before.x + 400, before.y + 14, before.x + 440, before.y + 40, before.x + 520, before.y + 90));
        if (!until([&] {
                auto now = geometry();
                return now.x != before.x || now.y != before.y;
            }))
            return note(fmt::format("drag did not move the window from {},{}", before.x, before.y));
        note(fmt::format("dragged from {},{} to {},{}", before.x, before.y, geometry().x, geometry().y));
        signal("drag-observed");
        // Resized by the desktop and back.
        auto const size = geometry();
        x(fmt::format("xdotool windowsize {} 1280 800", m_window));
        if (!until([&] { return geometry().width == 1280; }))
            return note("resize not seen");
        x(fmt::format("xdotool windowsize {} {} {}", m_window, size.width, size.height));
        if (!until([&] { return geometry().width == size.width; }))
            return note("resize back not seen");
        signal("resize-observed");
        // The page's minimise, the task bar's restore.
        if (!until([&] { return seen("minimize-clicked"); }, std::chrono::seconds(60)))
            return note("no minimize click");
        if (!until([&] { return hidden(); }))
            return note("minimise not seen: " + state());
        signal("minimized-observed");
        x("wmctrl -i -a " + m_window);
        if (!until([&] { return !hidden(); }))
            return note("restore from minimised not seen: " + state());
        signal("minimize-restored");
        // The page's maximise, then its restore.
        if (!until([&] { return seen("maximize-clicked"); }, std::chrono::seconds(60)))
            return note("no maximize click");
        if (!until([&] { return maximized(); }))
            return note("maximise not seen: " + state());
        signal("maximized-observed");
        if (!until([&] { return seen("restore-clicked"); }, std::chrono::seconds(60)))
            return note("no restore click");
        if (!until([&] { return !maximized(); }))
            return note("restore not seen: " + state());
        signal("restored-observed");
    }

    std::string m_display;
    fs::path m_signals;
    pid_t m_manager{-1};
    std::string m_window;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_journal;
    std::thread m_thread;
};

// The frameless window's own title bar and controls under a real window
// manager: dragged, resized, minimised, maximised, restored and finally
// closed by its own close control, which ends the run.
TEST_F(QaCapture, TheWindowChromeMovesMinimisesMaximisesAndClosesTheWindow) {
    // scripts/install-deps installs them.
    ASSERT_EQ(test::capture("for p in openbox wmctrl xdotool xprop; do command -v $p; done | wc -l"), "4\n")
        << "openbox, wmctrl, xdotool or xprop is missing";
    auto screen = test::Xvfb::start("1920x1200x24");
    ASSERT_TRUE(screen) << screen.error();
    auto const signals =
        fs::temp_directory_path() / fmt::format("tarnockroost-qa-chrome-signals-{}", ::getpid());
    fs::remove_all(signals);
    std::vector<std::string> journal;
    test::QaRun run;
    {
        ChromeDriver driver(screen->display(), signals);
        ASSERT_TRUE(driver.manager_started());
        run = capture("window-chrome", "home",
                      {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "window-chrome"},
                       {"TARNOCKROOST_QA_CHROME_SIGNAL_DIR", signals.string()},
                       {"DISPLAY", screen->display()}},
                      150);
        journal = driver.journal();
    }
    std::string lines;
    for (auto const& line : journal)
        lines += line + "\n";
    EXPECT_EQ(run.exit_code, 0) << lines << run.log;
    // The close control ends the program (exit 0 above, not the time limit's
    // code), often before "close-clicked" can be written.
    for (auto name : {"ready", "minimize-clicked", "maximize-clicked", "restore-clicked", "capture-pending",
                      "capture-complete"})
        EXPECT_TRUE(fs::exists(signals / fmt::format("{}.signal", name))) << name << "\n" << lines;
    EXPECT_TRUE(run.has_line("QA_CAPTURE stage-ok name=window-chrome-before-close-1440x900")) << run.log;
    keep(run, "window-chrome-before-close-1440x900");
    fs::remove_all(signals);
}

// The players fixture of a loopback capture: a Steam friend and app players
// in each of the three app statuses.
std::string players_fixture() {
    return R"({"schemaVersion":1,"mode":"directory",)"
           R"("friends":{"state":"ready","items":[{"id":"76561190000009001","name":"Friend One","steamState":1}]},)"
           R"("roster":{"state":"ready","items":[)"
           R"({"id":"76561190000009101","name":"Squad Mate","status":"in_squad","isSelf":false,"online":true},)"
           R"({"id":"76561190000009102","name":"Free Agent","status":"available","isSelf":false,"online":true},)"
           R"({"id":"76561190000009103","name":"Gone Home","status":"available","isSelf":false,"online":false}]}})";
}

// The Players page as the program shows it: the fixture's rows in order
// without duplicates or leaks; the second roster page kept through
// Invisible; the Players button's dock and its one pop-out window.
TEST_F(QaCapture, ThePlayersScenariosProveTheRosterAndItsWindow) {
    auto correction = capture(
        "players-correction", "players",
        {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "players-correction"}, {"TARNOCKROOST_QA_FIXTURES", "1"}}, 120,
        "76561190000004301", players_fixture());
    EXPECT_EQ(correction.exit_code, 0) << correction.log;
    auto lines = correction.capture_lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](auto const& l) {
                               return l.starts_with("QA_CAPTURE players-correction PASS friends=1 other=3");
                           }),
              lines.end())
        << correction.log;
    // The signed-in page's rows, their names read in their real font.
    auto directory = evidence(correction, "players-directory-1440x900");
    EXPECT_EQ(text_at(directory, {"social", "signedIn"}), "true");
    EXPECT_NE(text_at(directory, {"social", "fonts", "name"}), "null");
    keep(correction, "players-directory-1440x900");

    std::string players;
    for (int i = 0; i < 57; ++i)
        players += fmt::format(R"({}{{"id":"765611900000{:05}","name":"Roster {}","online":true}})",
                               i ? "," : "", 20000 + i, i);
    test::CloudControl(*s_service)
        .send(http::Method::Post, "/__control/social", R"({"players":[)" + players + "]}");
    auto page_two = capture("players-page-two", "players",
                            {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "players-page-two-invisible"}}, 150,
                            "76561190000004302");
    EXPECT_EQ(page_two.exit_code, 0) << page_two.log;
    EXPECT_TRUE(page_two.has_line(
        "QA_CAPTURE players-page-two-invisible native-cursor-before=null native-cursor-after=null"))
        << page_two.log;
    test::CloudControl(*s_service).send(http::Method::Delete, "/__control/social");

    auto button =
        capture("players-button-ipc", "home", {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", "players-button-ipc"}},
                120, "76561190000004303");
    EXPECT_EQ(button.exit_code, 0) << button.log;
    EXPECT_TRUE(
        button.has_line("QA_CAPTURE players-button-ipc PASS main-toggle nested-popout one-window reopen"))
        << button.log;
}

// The Players page keeps the user's place across a refresh that changes a
// row: the list scrolled and a row focused, the page says it is ready, an
// outside rewriter changes the fixture the refresh reads (every online
// player's status swaps between in squad and available), and after the poll
// the same row keeps the focus and the scroll while its status has changed.
TEST_F(QaCapture, TheFocusedRowKeepsItsPlaceWhileARefreshChangesItsStatus) {
    auto roster = [](bool swapped) {
        std::string items;
        for (int i = 0; i < 30; ++i) {
            bool const in_squad = (i % 2 == 0) != swapped;
            items += fmt::format(R"({}{{"id":"765611900000{:05}","name":"Roster {:02}","status":"{}",)"
                                 R"("isSelf":false,"online":true}})",
                                 i ? "," : "", 30000 + i, i, in_squad ? "in_squad" : "available");
        }
        items +=
            R"(,{"id":"76561190000039999","name":"Zz Gone Home","status":"available","isSelf":false,"online":false})";
        return R"({"schemaVersion":1,"mode":"directory",)"
               R"("friends":{"state":"ready","items":[{"id":"76561190000009001","name":"Friend One","steamState":1}]},)"
               R"("roster":{"state":"ready","items":[)" +
               items + "]}}";
    };
    auto const name = std::string("players-focus-refresh");
    auto const profile = fs::temp_directory_path() / fmt::format("tarnockroost-qa-{}-{}", name, ::getpid());
    auto const ready = fs::temp_directory_path() / fmt::format("tarnockroost-qa-poll-ready-{}", ::getpid());
    fs::remove(ready);
    std::atomic<bool> stop{false};
    std::atomic<bool> rewrote{false};
    // The fixture rewriter: once the page is ready, the next cycle reads the swapped roster.
    std::thread rewriter([&] {
        auto const deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(150));
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(ready)) {
                auto const temp = profile / "players-qa-state.json.rewrite";
                std::ofstream(temp) << roster(true);
                fs::rename(temp, profile / "players-qa-state.json");
                rewrote = true;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    auto run = capture(name, "players",
                       {{"TARNOCKROOST_QA_CAPTURE_SCENARIO", name},
                        {"TARNOCKROOST_QA_FIXTURES", "1"},
                        {"TARNOCKROOST_QA_POLL_READY", ready.string()}},
                       150, "76561190000004304", roster(false));
    stop = true;
    rewriter.join();
    EXPECT_TRUE(rewrote) << run.log;
    EXPECT_EQ(run.exit_code, 0) << run.log;
    EXPECT_TRUE(run.has_line("QA_CAPTURE players-poll-ready path=" + ready.string())) << run.log;
    auto lines = run.capture_lines();
    auto pass = std::find_if(lines.begin(), lines.end(), [](auto const& l) {
        return l.starts_with("QA_CAPTURE players-correction PASS");
    });
    ASSERT_NE(pass, lines.end()) << run.log;
    EXPECT_NE(pass->find("active=player-row:"), std::string::npos) << *pass;
    EXPECT_EQ(pass->find("scroll=0"), std::string::npos) << *pass;
    keep(run, "players-after-refresh-1440x900");
    fs::remove(ready);
}

} // namespace
} // namespace roost
