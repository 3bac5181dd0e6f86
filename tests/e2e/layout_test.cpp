// The busiest views of the real program at the two window sizes users meet
// most (1440 × 900 and 980 × 660), under a private X server and in a live
// room of the stand-in room server: Bastion with a busy feed, its import
// dialog, the item picker, the artillery panel and the tier list. Every
// dialog's card stays inside the window, and each view is pictured into
// <build>/test-artifacts/layout/ for a person to look at.
//
// Then every route of the main window at both sizes, in a live room with an
// update waiting (the fullest top bar), with the Players dock closed and
// open, through the page suites' layout check
// (frontend/test/pages/layout-check.mjs) run in the program's own web view;
// each view is pictured into <build>/test-artifacts/layout/routes/.

#include "base/helpers/raw_file.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "e2e/pauses.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path const artifacts = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "layout";

// The page's start: the bridge, the shell, and a room of its own on the
// stand-in room server.
constexpr char const* room_start = R"JS(
  const preload = () => [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  await until('the bridge', () => preload() && window.__ROOST__, 6000);
  const bridge = await import(preload().href);
  await until('the shell', () => document.querySelector('.v2-shell'), 6000);
  const byText = (selector, text, root = document) => [...root.querySelectorAll(selector)].find((e) => e.textContent.trim() === text) ?? null;
  const named = (name) => [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === name) ?? null;
  const online = () => document.querySelector('.v2-bn-dot.is-online');
  const routed = (route) => document.querySelector('.v2-shell')?.dataset.route === route;

  location.hash = '#/room';
  const field = await until('the start form', () => document.querySelector('input[aria-label="Your callsign"]'));
  field.value = 'Hawk';
  for (let i = 0; i < 40 && !online(); i += 1) {
    const create = byText('.v2-bn-start button', 'Create room');
    create.click();
    await until('the answer to the start', () => !create.disabled, 400);
    if (/^[A-Z0-9]{6}$/.test(document.querySelector('.v2-bn-code')?.textContent ?? '')) break;
    await sleep(250);
  }
  await until('an online room', online, 600);
)JS";

constexpr char const* views_script = R"JS(
  const go = async (route, ready) => {
    location.hash = `#/${route}`;
    await until(`the ${route} page`, () => routed(route) && ready(), 3000);
    await sleep(300);
  };

  // A busy feed: forty requests and forty lines.
  const kinds = ['ammo', 'build', 'fuel', 'medical'];
  for (let i = 0; i < 40; i += 1) {
    await bridge.invokeDesktop('roost_room_apply', { op: { op: 'req.put', req: {
      id: `request-${i}`, kind: kinds[i % 4], at: [0.1 + (i % 8) * 0.1, 0.2 + Math.floor(i / 8) * 0.1], by: '', ts: 1, status: 'open' } } });
    await bridge.invokeDesktop('roost_room_apply', { op: { op: 'chat', text: `Moving to grid ${i} with the second squad` } });
  }
  await until('the busy feed', () => document.querySelectorAll('.v2-bn-request').length >= 40, 1500);

  // Every dialog's card inside the window and the dialog, none of its
  // buttons outside the card.
  const cardProblems = (what) => {
    const dialog = document.querySelector('dialog[open]');
    if (!dialog) return [`${what}: no open dialog`];
    const card = dialog.querySelector('.v2-form-dialog-card') ?? dialog;
    const c = card.getBoundingClientRect();
    const d = dialog.getBoundingClientRect();
    const out = [];
    if (c.width > innerWidth + 0.5) out.push(`${what}: the card is ${c.width} px in a ${innerWidth} px window`);
    if (c.left < -0.5 || c.right > innerWidth + 0.5) out.push(`${what}: the card (${c.left}–${c.right}) leaves the ${innerWidth} px window`);
    if (c.width > d.width + 0.5) out.push(`${what}: the card is ${c.width} px in a ${d.width} px dialog`);
    for (const b of card.querySelectorAll('button')) {
      const r = b.getBoundingClientRect();
      if (r.width > 0 && (r.right > c.right + 0.5 || r.left < c.left - 0.5)) out.push(`${what}: "${b.textContent.trim()}" outside the card`);
    }
    return out;
  };
  const closeDialog = async () => {
    document.querySelector('dialog[open]')?.close();
    await until('the dialog closed', () => !document.querySelector('dialog[open]'), 300);
  };

  const problems = [];
  for (const size of ['1440x900', '980x660']) {
    await shot(`resize-${size}`, { size });
    await until(`a ${size} window`, () => `${innerWidth}x${innerHeight}` === size, 1000);

    await go('room', () => document.querySelector('.v2-bn-request'));
    await shot(`bastion-busy-${size}`);
    named('Import room JSON').click();
    await until('the import dialog', () => document.querySelector('dialog.v2-form-dialog[open]'), 1000);
    await sleep(300);
    problems.push(...cardProblems(`the import dialog at ${size}`));
    await shot(`import-dialog-${size}`);
    await closeDialog();

    await go('new-loadout', () => named('Choose Primary'));
    named('Choose Primary').click();
    await until('the item picker', () => document.querySelector('dialog.v2-picker[open] .v2-picker-choice'), 1000);
    await sleep(300);
    problems.push(...cardProblems(`the item picker at ${size}`));
    await shot(`item-picker-${size}`);
    await closeDialog();

    await go('maps', () => document.querySelector('.v2-ops-modes button'));
    const tiles = () => {
      const d = document.querySelector('.v2-map-tiles')?.dataset;
      return d && Number(d.visible) > 0 && d.queuePending === '0' && d.ready === d.visible;
    };
    await until('idle tiles', tiles, 1000).catch(() => {});
    await shot(`artillery-panel-${size}`);

    await go('tier-list', () => document.querySelectorAll('.v2-tier-lane').length > 1);
    await shot(`tier-list-${size}`);
  }
  return { problems };
)JS";

// Every route, the dock closed and then open, once the page has settled:
// nothing of its stage has changed for 400 ms, or 8 s have gone by.
constexpr char const* routes_script = R"JS(
  const routes = [
    'home', 'armory', 'compare', 'ballistics', 'sniper', 'optimizer', 'tier-list', 'new-loadout',
    'my-loadouts', 'community', 'progression', 'market', 'leaderboard', 'status', 'maps', 'room',
    'find-squad', 'players', 'account', 'settings', 'about',
  ];
  const size = new URLSearchParams(location.search).get('size') ?? `${innerWidth}x${innerHeight}`;
  await shot('resize');
  await until('the window at its size', () => innerWidth > 900 && document.querySelector('.v2-stage'), 1000);
  await until('the waiting update', () => document.querySelector('.v2-update-pill:not([hidden])'), 6000 * timeScale);
  const problems = [];
  const seen = [];
  for (const dock of ['closed', 'open']) {
    for (const route of routes) {
      location.hash = `#/${route}`;
      await until(`the ${route} page`, () => routed(route), 3000);
      const open = document.body.classList.contains('social-dock-open');
      if (route !== 'players' && open !== (dock === 'open')) document.querySelector('.v2-players-button').click();
      await pageSettled(8000 * timeScale);
      problems.push(...layoutProblems(`${route} at ${innerWidth}×${innerHeight}, dock ${dock}`));
      seen.push(`${route}-dock-${dock}`);
      await shot(`${route}-dock-${dock}`);
    }
  }
  return { problems, seen, size };
)JS";

// The page suites' layout check, as the page's own functions.
std::string layout_check() {
    auto text =
        test::read_raw(fs::path(ROOST_SOURCE_DIR) / "frontend" / "test" / "pages" / "layout-check.mjs");
    for (auto at = text.find("export "); at != std::string::npos; at = text.find("export ", at))
        text.erase(at, std::string_view("export ").size());
    return text;
}

class LayoutApp : public test::ProgramWithPauses {
protected:
    void SetUp() override {
        start_service_with_pauses(30s);
        if (IsSkipped() || HasFatalFailure())
            return;
        fs::create_directories(m_folder.path() / "config");
        std::ofstream(m_folder.path() / "data" / "settings.json") << fmt::format(
            R"({{"cid":"E2ELay01","wsBase":"{}","reducedMotion":true}})", m_service->ws_base());
    }

    // The program on the private screen `display`, running `script` (after
    // the pauses) in its main window for up to `seconds`, with `environment`
    // (variables) besides the screen and the configuration folder.
    std::future<test::ProgramRun> start(std::string const& display, std::string const& script, int seconds,
                                        std::string const& environment = "") {
        return std::async(std::launch::async, [this, display, script, seconds, environment] {
            return m_folder.run(
                test::program_binary,
                test::with_service(std::string(test::page_pauses) + script, m_service->http_base()), seconds,
                fmt::format("DISPLAY='{}' XDG_CONFIG_HOME='{}/config' {}", display, m_folder.path().string(),
                            environment));
        });
    }

    // The problems the page's script answered.
    static std::vector<std::string> problems_in(json::Value const& value) {
        std::vector<std::string> problems;
        for (auto const& problem : value.find("problems")->as_array())
            problems.push_back(problem.as_string());
        return problems;
    }

    test::ProgramFolder m_folder{"layout"};
};

TEST_F(LayoutApp, TheBusiestViewsFitBothWindowSizesAndArePictured) {
    auto screen = test::Xvfb::start("1600x1000x24");
    ASSERT_TRUE(screen) << screen.error();
    std::string const display = screen->display();
    auto program = start(display, std::string(room_start) + views_script, 420);
    std::vector<std::string> kept;
    for (auto [width, height] : {std::pair{1440, 900}, std::pair{980, 660}}) {
        // The room and its busy feed come first: a generous wait.
        at_pause([&](auto const&) { resize_window(display, width, height); }, 180s);
        for (char const* view :
             {"bastion-busy", "import-dialog", "item-picker", "artillery-panel", "tier-list"}) {
            auto query = at_pause([&](auto const& query) {
                auto picture = test::still_screenshot(display);
                ASSERT_TRUE(picture);
                std::string const name = query.count("name") ? query.at("name") : "unnamed";
                test::keep(*picture, artifacts, name, width, height);
                EXPECT_GT(test::colours_in(*picture, 0, 0, width, height), 20u) << name;
                kept.push_back(name);
            });
            EXPECT_EQ(query.count("name") ? query.at("name") : "",
                      fmt::format("{}-{}x{}", view, width, height));
        }
    }
    auto result = program.get();
    ASSERT_EQ(result.exit_code, 0) << result.result << "\n" << result.log;
    auto value = MUST(json::decode_text<json::Value>(result.result));
    EXPECT_EQ(problems_in(value), std::vector<std::string>{}) << result.result;
    EXPECT_EQ(kept.size(), 10u);
}

class EveryRoute : public LayoutApp, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(EveryRoute, EveryRouteLaysOutWithTheDockClosedAndOpen) {
    auto [width, height] = GetParam();
    std::string const check = layout_check();
    ASSERT_NE(check.find("function layoutProblems"), std::string::npos);
    // The top bar at its fullest, as `make run` shows it: a room and a
    // waiting update. The update, the intelligence feeds and the rest come
    // from this test's own stand-in, never from a service someone else runs.
    auto const base = m_service->http_base();
    std::string manifest = fmt::format(
        R"({{"version":"9.0.0","notes":"Layout walk.","pub_date":"2026-12-01T10:00:00Z","mandatory":false,)"
        R"("platforms":{{"linux-x86_64":{{"url":"{}/updates/packages/roost-9.0.0.run","signature":"unchecked"}}}}}})",
        base);
    std::string publication = R"({"manifest":)";
    json::append_string(publication, manifest);
    publication += R"(,"packages":[]})";
    control(http::Method::Post, "/__control/updates", publication);
    auto screen = test::Xvfb::start("1600x1000x24");
    ASSERT_TRUE(screen) << screen.error();
    std::string const display = screen->display();
    auto program = start(display, check + room_start + routes_script, 600,
                         fmt::format("TARNOCKROOST_QA_UPDATE_ENDPOINT='{}/updates/latest.json' "
                                     "TARNOCKROOST_QA_INTEL_ORIGIN='{}' ",
                                     base, base));
    auto const folder = artifacts / "routes";
    std::string const size = fmt::format("{}x{}", width, height);
    // The room comes first: a generous wait.
    at_pause([&](auto const&) { resize_window(display, width, height); }, 180s);
    std::size_t kept = 0;
    for (int view = 0; view < 42; ++view) {
        auto query = at_pause([&](auto const& query) {
            auto picture = test::still_screenshot(display);
            ASSERT_TRUE(picture);
            test::keep(*picture, folder,
                       fmt::format("{}-{}", query.count("name") ? query.at("name") : "unnamed", size), width,
                       height);
            ++kept;
        });
        if (query.empty())
            break;
    }
    auto result = program.get();
    ASSERT_EQ(result.exit_code, 0) << result.result << "\n" << result.log;
    auto value = MUST(json::decode_text<json::Value>(result.result));
    auto const problems = problems_in(value);
    EXPECT_TRUE(problems.empty()) << size << ", " << problems.size() << " problems:\n"
                                  << fmt::format("{}", fmt::join(problems, "\n"));
    EXPECT_EQ(value.find("seen")->as_array().size(), 42u);
    EXPECT_EQ(kept, 42u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EveryRoute, ::testing::Values(std::pair{980, 660}, std::pair{1440, 900}),
                         [](auto const& info) {
                             return fmt::format("At{}x{}", info.param.first, info.param.second);
                         });

} // namespace
} // namespace roost
