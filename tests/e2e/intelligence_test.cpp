// The intelligence pages in the real program under a private X server,
// against the stand-in data service (TZ=UTC): Progression shows the live
// feed, saves Medic 4 → 10, then, with the feed's route failing, the saved
// copy, and with the cache removed too, the built-in one; the levels survive
// a restart with their XP to goal. Market draws its chart, reads points with
// the arrow keys and, from the built-in feed, the year's change; Leaderboard
// pages 50 players of two seasons and sends one request for a typed search.
// The market's sell-back observations export says why no file was written
// while the download folder cannot be made, then writes the file there.
// Screenshots (1440×900) are kept in <build>/test-artifacts/intelligence/:
// the first view, Medic saved, the saved and the built-in copies with their
// source details open, the market and the leaderboard.
//
// The page pauses by fetching /__pause?name=… from the service, which a held
// fault rule keeps waiting until the test has done its part.

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "e2e/program_with_service.hpp"
#include "e2e/screenshots.hpp"

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path const artifacts = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "intelligence";

// Waits, pauses and finders the page scripts share; SERVICE is the service's address.
constexpr char const* page_helpers = R"JS(
  const service = 'SERVICE';
  const poll = () => new Promise((r) => setTimeout(r, 10));
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const until = async (what, check, ms = 20000) => {
    for (const end = performance.now() + ms * timeScale; performance.now() < end; await poll()) {
      const value = check();
      if (value) return value;
    }
    throw new Error(`timed out waiting for ${what} (hash: ${location.hash})`);
  };
  const pause = async (name) => {
    await painted();
    await fetch(`${service}/__pause?name=${name}`, { mode: 'no-cors' }).catch(() => {});
  };
  const text = (selector) => document.querySelector(selector)?.textContent ?? null;
  const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent);
  const go = async (route, ready) => {
    location.hash = '#/home';
    await until('home', () => document.querySelector('.v2-intel') === null);
    location.hash = `#/${route}`;
    return until(route, ready);
  };
  const type = (input, value) => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  await until('the shell', () => document.querySelector('#app')?.childElementCount > 0);
  await pause('resize');
)JS";

// The order of the steps matters: the live view fills the cache, "fail-progression" then breaks
// the feed so that the cache is used, and "remove-cache" takes that away as well. go() passes
// through the home page each time, so the page is built anew and asks for its data again. The
// market is first opened after its feed has begun to fail, which is why it shows the built-in
// data.
constexpr char const* first_run = R"JS(
  const summary = () => text('.v2-intel .roost-source-details summary');
  // Opens the feed's source details and brings them into the picture.
  const showSource = () => {
    const details = document.querySelector('.v2-intel .roost-source-details');
    details.open = true;
    details.scrollIntoView({ block: 'center' });
  };
  await go('progression', () => document.querySelector('.v2-role-bar'));
  const progression = {
    roles: texts('.v2-role strong'),
    career: text('.v2-role small'),
    summary: summary(),
  };
  await pause('shot-progression');
  document.querySelector('.v2-role[data-role="medic"]').click();
  await until('medic', () => document.querySelector('.v2-role[data-role="medic"][aria-selected="true"]'));
  type(document.querySelector('[aria-label="Current manual level"]'), '4');
  type(document.querySelector('[aria-label="Goal level"]'), '10');
  document.querySelector('.roost-planner-save').click();
  progression.saved = await until('the save', () => text('.roost-planner-status') === 'Levels saved.' && 'Levels saved.');
  await pause('shot-progression-medic');

  await pause('fail-progression');
  await go('progression', () => document.querySelector('.v2-role-bar'));
  progression.failed = { summary: summary(), strip: texts('.v2-intel .roost-source-details .v2-source-strip span') };
  showSource();
  await pause('shot-progression-saved');
  await pause('remove-cache');
  await go('progression', () => document.querySelector('.v2-role-bar'));
  progression.builtIn = summary();
  showSource();
  await pause('shot-progression-built-in');

  await go('market', () => document.querySelector('.v2-market-chart'));
  const chart = document.querySelector('.v2-market-chart');
  chart.focus();
  chart.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
  const market = {
    change: text('.roost-market-change'),
    summary: text('.v2-intel .roost-source-details summary'),
    readout: text('.roost-market-readout'),
    recent: document.querySelectorAll('.v2-market-table tbody tr').length,
    vendorRows: await until('vendor rows', () => document.querySelectorAll('.v2-market-catalog-table tbody tr').length),
  };
  await pause('shot-market');

  await go('leaderboard', () => document.querySelector('.v2-leader-table'));
  const leaderboard = {
    rows: document.querySelectorAll('.v2-leader-table tbody tr').length,
    page: text('.roost-pager-text'),
    seasons: texts('.v2-leader-season option'),
  };
  await pause('shot-leaderboard');
  await pause('clear-log');
  const search = document.querySelector('.v2-leader-search');
  for (const part of ['a', 'a ', 'a b']) {
    type(search, part);
    await new Promise((r) => setTimeout(r, 40));
  }
  // Past the search's pause in typing, then its answer.
  await new Promise((r) => setTimeout(r, 700));
  await until('the answer', () => !document.querySelector('.v2-leader-rows.is-busy'));
  return { progression, market, leaderboard };
)JS";

// Reads the levels without typing any, so the values can only come from what the first run stored
// in the shared data folder.
constexpr char const* second_run = R"JS(
  await go('progression', () => document.querySelector('.v2-role-bar'));
  document.querySelector('.v2-role[data-role="medic"]').click();
  await until('medic', () => document.querySelector('.v2-role[data-role="medic"][aria-selected="true"]') &&
    document.querySelector('[aria-label="Current manual level"]'));
  return {
    current: document.querySelector('[aria-label="Current manual level"]').value,
    goal: document.querySelector('[aria-label="Goal level"]').value,
    status: text('.roost-planner-status'),
  };
)JS";

// Sell-back observations exported to a file: first into a download folder
// that cannot be made (a plain file holds its name), then, once the test has
// put a folder there, into it.
constexpr char const* export_run = R"JS(
  localStorage.setItem('tarnock-roost.market.sell-observations.v1', JSON.stringify({
    schemaVersion: 1, exportedAt: '2026-09-02T10:00:00.000Z',
    observations: [{
      id: 'obs-e2e', slug: 'm4', sellPrice: 900, scope: 'per-stack', quantity: 3, observedAt: '2026-09-01T10:00:00.000Z',
      gameVersion: '0.11', sourceVersion: 'screen 4', vendorContext: 'FOB vendor', kind: 'user-verified',
    }],
  }));
  await go('market', () => document.querySelector('.v2-sell-observation-table tbody tr'));
  // The status line, emptied before each click, says how the export ended.
  const exportOnce = async () => {
    const line = document.querySelector('.v2-sell-observation-status');
    line.textContent = '';
    document.querySelector('.v2-sell-observation-actions [data-action="export"]').click();
    return until('the export result', () => line.textContent);
  };
  const failed = await exportOnce();
  await pause('make-downloads');
  const saved = await exportOnce();
  return { failed, saved };
)JS";

// Fills the first SERVICE, 7 characters long. A script without the word would make find return
// npos and replace throw out_of_range, so it is used on the helpers alone, which hold the address
// for the scripts appended to them.
std::string filled(std::string script, std::string const& service) {
    auto at = script.find("SERVICE");
    script.replace(at, 7, service);
    return script;
}

// start() runs the program on its own thread, and serve() answers its pauses on the test's thread
// through a handler each test supplies; steps the tests share go on to handle_common(). The
// service and m_folder live as long as the fixture, so two runs in one test share saved data.
class IntelligenceApp : public test::ProgramWithService {
protected:
    void SetUp() override {
        start_service(30s);
        if (IsSkipped() || HasFatalFailure())
            return;
        // Set before the program starts, so that its very first pause, "resize", is already held.
        // serve() names this rule's id at every release.
        auto rule = control(http::Method::Post, "/__control/faults",
                            R"({"path":"/__pause","method":"GET","hold":true,"persist":true})");
        m_rule = MUST(json::decode_text<json::Value>(rule)).find("id")->as_string();
        std::ofstream(m_folder.path() / "data" / "settings.json") << fmt::format(
            R"({{"cid":"E2EIntel","wsBase":"{}","reducedMotion":true}})", m_service->ws_base());
        fs::create_directories(m_folder.path() / "config");
        // Points the download folder into m_folder, by way of the XDG_CONFIG_HOME that start()
        // sets, so exports do not land in the user's own. The folder itself is not made here,
        // because the export test first puts a plain file under its name.
        std::ofstream(m_folder.path() / "config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << downloads().string() << "\"\n";
    }

    fs::path downloads() const { return m_folder.path() / "downloads"; }

    // The helpers come first because the test scripts use their constants. The result must be
    // given to serve(): with nobody to answer, the first pause would hold the page until the time
    // limit.
    std::future<test::ProgramRun> start(std::string const& script) {
        auto full = filled(std::string(page_helpers), m_service->http_base()) + script;
        // full is copied into the task, since this call returns while the task still runs. this is
        // captured as a pointer, so the fixture has to outlive the run.
        return std::async(std::launch::async, [this, full] {
            // TZ=UTC fixes the zone in which days such as "14 Sep" are worked out, so the texts
            // the test compares don't shift with the machine.
            return m_folder.run(test::program_binary, full, 150,
                                fmt::format("TZ=UTC TARNOCKROOST_QA_INTEL_ORIGIN='{}' XDG_CONFIG_HOME='{}' ",
                                            m_service->http_base(), (m_folder.path() / "config").string()));
        });
    }

    // Answers the page's pauses, by name, until the program ends.
    test::ProgramRun serve(std::future<test::ProgramRun>& program,
                           std::function<void(std::string const&)> const& handle) {
        // 20 seconds beyond the 150 given to the program, so its own limit normally ends it first
        // and this one only catches a run that went past it.
        auto const deadline = std::chrono::steady_clock::now() + 170s;
        while (program.wait_for(20ms) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the program outlived its own time limit";
                // Pauses go unanswered from here on, and get() below still waits for the task to
                // end.
                break;
            }
            // Asks for pauses later than the last one handled. m_seen belongs to the fixture, so a
            // second run carries on from the first one's number instead of from 0.
            auto answer = json::decode_text<json::Value>(control(
                http::Method::Get, fmt::format("/__control/requests?path=/__pause&after={}", m_seen)));
            auto const* log = answer && answer->is_object() ? answer->find("requests") : nullptr;
            if (!log || !log->is_array() || log->as_array().empty())
                continue;
            auto const& entry = log->as_array().front();
            m_seen = static_cast<std::uint64_t>(entry.find("seq")->as_number().as_double());
            auto const& target = entry.find("target")->as_string();
            // "/__pause?name=shot-market" is cut to "name=shot-market" and gives "shot-market".
            // With no name the handler gets "", which handle_common() reports as unknown.
            handle(form_query_value(target.substr(target.find('?') + 1), "name").value_or(""));
            control(http::Method::Post, "/__control/faults/" + m_rule + "/release");
        }
        return program.get();
    }

    void handle_common(std::string const& name) {
        if (name == "resize") {
            test::capture(
                "xdotool search --onlyvisible --name 'TARNOCK ROOST' windowmove 0 0 windowsize 1440 900 "
                "2>/dev/null");
        } else if (name.starts_with("shot-")) {
            // The window once it has stopped changing.
            auto last = test::window_screenshot("TARNOCK ROOST");
            // Two equal pictures in a row end the wait. If the window keeps changing, the newest
            // picture after 10 seconds is used; if a later picture can't be taken, the last good
            // one is.
            for (auto end = std::chrono::steady_clock::now() + 10s;
                 last && std::chrono::steady_clock::now() < end;) {
                auto next = test::window_screenshot("TARNOCK ROOST");
                if (!next || *next == *last)
                    break;
                last = std::move(next);
            }
            // On failure this leaves handle_common() only, so serve() still releases the page, and
            // the name is missing from m_shots.
            ASSERT_TRUE(last) << name;
            EXPECT_EQ(last->width, 1440) << name;
            EXPECT_EQ(last->height, 900) << name;
            EXPECT_GT(test::colours_in(*last, 0, 0, last->width, last->height, 4), 16u)
                << name << " is blank";
            test::keep(*last, artifacts, name.substr(5) + "-1440x900", 1440, 900);
            m_shots.push_back(name.substr(5));
        } else {
            // A name that a script uses and no handler knows would otherwise pass unnoticed, as
            // serve() releases it all the same.
            ADD_FAILURE() << "unknown pause " << name;
        }
    }

    // Lists what the service has logged since the log was last cleared. The list is returned as a
    // copy because the decoded log ends with this call; anything but an array gives an empty
    // vector, which the size check then catches.
    std::vector<json::Value> leaderboard_requests() {
        auto log = MUST(json::decode_text<json::Value>(
            control(http::Method::Get, "/__control/requests?path=/api/tarnock/leaderboard")));
        auto const* list = log.find("requests");
        return list && list->is_array() ? list->as_array() : std::vector<json::Value>{};
    }

    test::ProgramFolder m_folder{"intelligence"};
    std::string m_rule;
    std::uint64_t m_seen = 0;
    std::vector<std::string> m_shots;
};

// Follows the keys down nested objects; once one is missing, the pointer stays null and the result
// is "". A string comes back bare, any other value as its JSON text, so a count of 30 reads "30"
// and the seasons read as a bracketed list. That lets each fact be compared with one string.
std::string at(json::Value const& value, std::initializer_list<char const*> path) {
    json::Value const* here = &value;
    for (auto key : path) {
        here = here && here->is_object() ? here->find(key) : nullptr;
    }
    return here && here->is_string() ? here->as_string() : here ? json::to_string(*here) : "";
}

TEST_F(IntelligenceApp, PagesShowLiveSavedAndBuiltInDataAndKeepManualLevels) {
    fs::path const cache = m_folder.path() / "data" / "data-cache" / "intelligence" / "progression.json";
    // Noted before the removal because fs::remove reports a missing file by returning false, not
    // by failing; without it the built-in step could pass though nothing had been cached.
    bool cached_before_removal = false;
    std::vector<std::string> failures; // the fault rules of the failing feeds
    auto program = start(first_run);
    // One run gathers every fact before the first check; this handler changes the service and the
    // files in step with the script's pauses. The locals it captures by reference outlive serve(),
    // which calls it on this thread.
    auto run = serve(program, [&](std::string const& name) {
        if (name == "fail-progression") {
            // The market is included although the pause names progression only: its page has not
            // been opened yet, so it has no saved copy and falls to the built-in data.
            for (auto const* feed : {"progression", "market"}) {
                auto rule =
                    control(http::Method::Post, "/__control/faults",
                            fmt::format(R"({{"path":"/api/tarnock/{}","status":503,"persist":true}})", feed));
                failures.push_back(MUST(json::decode_text<json::Value>(rule)).find("id")->as_string());
            }
        } else if (name == "remove-cache") {
            cached_before_removal = fs::exists(cache);
            fs::remove(cache);
        } else if (name == "clear-log") {
            // Drops the request the leaderboard page made when it opened, so the log holds only
            // what the typing causes.
            control(http::Method::Delete, "/__control/requests");
        } else {
            handle_common(name);
        }
    });
    ASSERT_EQ(run.exit_code, 0) << run.result << "\n" << run.log;
    auto facts = MUST(json::decode_text<json::Value>(run.result));

    EXPECT_EQ(at(facts, {"progression", "roles"}),
              R"(["Career","Driver","Assault","Medic","Pilot","Recon","Support"])");
    EXPECT_EQ(at(facts, {"progression", "career"}), "Unlocks to level 150");
    EXPECT_EQ(at(facts, {"progression", "summary"}), "Live data from 14 Sep");
    EXPECT_EQ(at(facts, {"progression", "saved"}), "Levels saved.");
    EXPECT_TRUE(cached_before_removal);
    EXPECT_EQ(at(facts, {"progression", "failed", "summary"}), "Showing saved data from 14 Sep");
    EXPECT_NE(at(facts, {"progression", "failed", "strip"}).find("A fresh copy could not be fetched"),
              std::string::npos)
        << run.result;
    EXPECT_EQ(at(facts, {"progression", "builtIn"}), "Built-in data from 7 Sep");

    EXPECT_EQ(at(facts, {"market", "change"}), "▼ -27.8% over 1 year");
    EXPECT_TRUE(at(facts, {"market", "summary"}).starts_with("Built-in data from ")) << run.result;
    EXPECT_NE(at(facts, {"market", "readout"}).find(" per Gold Bar"), std::string::npos) << run.result;
    EXPECT_EQ(at(facts, {"market", "recent"}), "30");
    EXPECT_NE(at(facts, {"market", "vendorRows"}), "0");

    EXPECT_EQ(at(facts, {"leaderboard", "rows"}), "50");
    EXPECT_EQ(at(facts, {"leaderboard", "page"}), "Page 1 / 5");
    EXPECT_EQ(at(facts, {"leaderboard", "seasons"}), R"(["Season 2","Season 1"])");
    auto searches = leaderboard_requests();
    // Three inputs, "a", "a " and "a b", follow each other 40 ms apart, and the page then waits
    // 700 ms; one request means the earlier two were never sent. An ASSERT, because the next line
    // reads the first element.
    ASSERT_EQ(searches.size(), 1u) << run.result;
    EXPECT_EQ(at(searches[0], {"target"}), "/api/tarnock/leaderboard?page=1&limit=50&season=2&q=a%20b");

    EXPECT_EQ(m_shots, (std::vector<std::string>{"progression", "progression-medic", "progression-saved",
                                                 "progression-built-in", "market", "leaderboard"}));

    // A new run of the program on the same data keeps Medic's levels.
    for (auto const& id : failures)
        control(http::Method::Delete, "/__control/faults/" + id);
    // The failing rules are gone, so this run meets working feeds. Its script pauses only once,
    // for "resize", which comes with the helpers.
    auto again = start(second_run);
    auto second = serve(again, [&](std::string const& name) { handle_common(name); });
    ASSERT_EQ(second.exit_code, 0) << second.result << "\n" << second.log;
    auto kept = MUST(json::decode_text<json::Value>(second.result));
    EXPECT_EQ(at(kept, {"current"}), "4");
    EXPECT_EQ(at(kept, {"goal"}), "10");
    EXPECT_TRUE(at(kept, {"status"}).ends_with(" XP to goal")) << second.result;
}

// The same export is tried twice in one run of the program, which shows that a failed attempt
// doesn't keep a later one from working.
TEST_F(IntelligenceApp, SellObservationsExportToAFileOrSayWhyNot) {
    // With a plain file under that name the folder can't be created. The stream closes at the end
    // of the statement, before the program starts.
    std::ofstream(downloads()) << "not a folder";
    auto program = start(export_run);
    auto run = serve(program, [&](std::string const& name) {
        if (name == "make-downloads") {
            // The file has to go first, as create_directories fails while something else holds the
            // name.
            fs::remove(downloads());
            fs::create_directories(downloads());
        } else {
            handle_common(name);
        }
    });
    ASSERT_EQ(run.exit_code, 0) << run.result << "\n" << run.log;
    auto facts = MUST(json::decode_text<json::Value>(run.result));
    EXPECT_TRUE(at(facts, {"failed"}).starts_with("Sell observations could not be exported. ")) << run.result;
    // The page names the file the program wrote.
    EXPECT_EQ(at(facts, {"saved"}), fmt::format("Saved 1 observation to {}.",
                                                (downloads() / "tarnock-sell-observations.json").string()));

    // The file the program wrote, with the page's observation in it.
    std::vector<fs::path> files;
    for (auto const& entry : fs::directory_iterator(downloads()))
        files.push_back(entry.path());
    // Exactly one file shows that the export leaves no partial or temporary file beside its
    // result.
    ASSERT_EQ(files.size(), 1u) << "the download folder";
    EXPECT_EQ(files[0].filename(), "tarnock-sell-observations.json");
    auto document = MUST(json::decode_text<json::Value>(test::read_raw(files[0])));
    auto const* observations = document.find("observations");
    ASSERT_TRUE(observations && observations->is_array() && observations->as_array().size() == 1)
        << test::read_raw(files[0]);
    EXPECT_EQ(at(observations->as_array()[0], {"id"}), "obs-e2e");
    EXPECT_EQ(at(observations->as_array()[0], {"vendorContext"}), "FOB vendor");
}

} // namespace
} // namespace roost
