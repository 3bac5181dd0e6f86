// The busiest views of the real program at the two window sizes users meet
// most (1440 × 900 and 980 × 660), under a private X server and in a live
// room of the stand-in room server: Bastion with a busy feed, its import
// dialog, the item picker, the artillery panel and the tier list. Every
// dialog's card stays inside the window, and each view is pictured into
// <build>/test-artifacts/layout/ for a person to look at.
//
// Then every route of the main window with its real content (signed in, the
// game account linked, in a busy room, players, friends, squads and public
// loadouts listed, the feeds answering, an update waiting) at every walked
// size: the minimum, the default, 1440 × 900, one pixel either side of each
// width and height a media query switches at (one of each set of sizes every
// media query answers alike), and the two window widths either side of each
// switch of a container query whose container the route shows, which the
// page finds for the dock's state; once with the Players dock closed and
// once open, each in one program whose window is resized in place. The page
// suites' layout check (frontend/test/pages/layout-check.mjs) runs in the
// program's own web view, and a page that shows an error, empty or loading
// card where its content belongs fails the walk. Each view is pictured whole
// (the page scrolled through, the parts put together) as PNG into
// <build>/test-artifacts/layout/routes/.

#include "base/helpers/raw_file.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "e2e/pauses.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <png.h>
#include <regex>
#include <set>
#include <string>
#include <tuple>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path const artifacts = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "layout";

// The page's start: the bridge, the shell and a few finders.
constexpr char const* page_start = R"JS(
  const preload = () => [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  await until('the bridge', () => preload() && window.__ROOST__, 6000);
  const bridge = await import(preload().href);
  await until('the shell', () => document.querySelector('.v2-shell'), 6000);
  const byText = (selector, text, root = document) => [...root.querySelectorAll(selector)].find((e) => e.textContent.trim() === text) ?? null;
  const named = (name) => [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === name) ?? null;
  const online = () => document.querySelector('.v2-bn-dot.is-online');
  const routed = (route) => document.querySelector('.v2-shell')?.dataset.route === route;
)JS";

// A room of the page's own on the stand-in room server.
constexpr char const* room_create = R"JS(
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

// Signed in through the browser (the desktop's opener follows the login
// page), and the game account linked (the link starts on its own once signed
// in). A room made before the sign-in is left by it, so the room comes after.
constexpr char const* content_start = R"JS(
  const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
  const apply = async (op) => {
    const answer = await settle(bridge.invokeDesktop('roost_room_apply', { op }));
    if (answer.error) throw new Error(`the room refused ${op.op}: ${JSON.stringify(answer.error)}`);
  };
  // The page checks the session itself when it loads; a sign-in that this
  // overtakes answers stale_auth and is simply made again.
  let signIn = null;
  for (let i = 0; i < 5; i += 1) {
    signIn = await settle(bridge.invokeDesktop('roost_auth_begin'));
    if (signIn.value?.signedIn) break;
    if (signIn.error && signIn.error.code !== 'stale_auth') break;
  }
  if (!signIn.value?.signedIn) throw new Error(`no sign-in: ${JSON.stringify(signIn)}`);
  await until('the top bar signed in', () => document.querySelector('.v2-account-name')?.textContent.trim(), 3000);

  location.hash = '#/account';
  const card = () => document.querySelector('.v2-game-account-slot .v2-game-account-card');
  await until('the linked game account', () => card()?.querySelector('.v2-game-account-title')?.textContent === 'Connected'
    && !card().querySelector('.v2-game-account-profile')?.hidden, 6000 * timeScale);

  // A few saved loadouts, shared in public: My Loadouts and Community list them.
  const must = async (command, args) => {
    const answer = await settle(bridge.invokeDesktop(command, args));
    if (answer.error) throw new Error(`${command}: ${JSON.stringify(answer.error)}`);
    return answer.value;
  };
  for (const name of ['Ridge recon kit', 'Night medic pack', 'Breach team rifles']) {
    await must('roost_builder_new', { name });
    const saved = await must('roost_builder_save');
    await must('roost_library_share_current', { id: saved.document.id, visibility: 'public' });
  }
)JS";

// A busy feed in the room, and the update the top bar offers.
constexpr char const* busy_room = R"JS(
  const kinds = ['ammo', 'build', 'fuel', 'medical'];
  for (let i = 0; i < 12; i += 1) {
    await apply({ op: 'req.put', req: {
      id: `request-${i}`, kind: kinds[i % 4], at: [0.1 + (i % 6) * 0.12, 0.2 + Math.floor(i / 6) * 0.2], by: '', ts: 1, status: 'open' } });
    await apply({ op: 'chat', text: `Moving to grid ${i} with the second squad` });
  }
  await until('the waiting update', () => document.querySelector('.v2-update-pill:not([hidden])'), 6000 * timeScale);
)JS";

// Every route of one share of the routes (every `parts`-th, from `part`)
// with the dock in one state (`dock`), so that the shares can run side by
// side: each route is opened once and settled (nothing of its stage has
// changed for 400 ms, or 8 s have gone by), then the window is resized in
// place through the walked sizes (`sizes`, those of the media queries) and
// the two widths either side of every switch of a container query whose
// container the route shows (`queries`), each settled for 150 ms, checked
// and pictured whole.
//
// A container query switches at the window widths that its container's own
// width decides: the walk finds them at the default height by resizing the
// window. Between two widths at which a media query switches (`cuts`) a
// container only widens with the window: where the query answers otherwise
// at the two ends of such a piece, the walk closes in on the switch, guided
// by how the container's width follows the window's, until it holds the
// last width of one answer and the first of the other; where it answers
// otherwise either side of a cut, the cut is a switch too. The switches are
// found once for each container of the window's frame (the top bar) and
// once per route for a container of the page.
//
// A view is pictured whole: a page taller than the stage is scrolled
// through, one pause a stage's height apart (a head that sticks to the
// stage's top held in its place meanwhile), and the test puts the parts
// together. The last pause of a view also resizes the window for the next.
constexpr char const* routes_script = R"JS(
  const routes = [
    'home', 'armory', 'compare', 'ballistics', 'sniper', 'optimizer', 'tier-list', 'new-loadout',
    'my-loadouts', 'community', 'progression', 'market', 'leaderboard', 'status', 'maps', 'room',
    'find-squad', 'players', 'account', 'settings', 'about',
  ].filter((_, i) => i % ROUTE_PARTS === ROUTE_PART);
  const sizes = WALKED_SIZES;
  const queries = CONTAINER_QUERIES;
  const dock = DOCK_STATE;
  const height = 820;
  const narrowest = 980;
  const widest = 1440;
  const fits = (size) => `${innerWidth}x${innerHeight}` === size;
  const problems = [];
  const seen = [];
  const switches = [];
  const resizeTo = async (size) => {
    if (fits(size)) return;
    await shot('', { size });
    await until(`a ${size} window`, () => fits(size), 1000);
    await frames();
  };

  // The shown containers of `name`, and the width a query of theirs reads:
  // the content box's.
  const containersOf = (name) => [...document.querySelectorAll('*')].filter((el) =>
    getComputedStyle(el).containerName.split(/\s+/).includes(name) && el.getClientRects().length > 0);
  const queryWidth = (el) => {
    const s = getComputedStyle(el);
    const sides = ['Left', 'Right'].reduce((sum, side) => sum + parseFloat(s[`border${side}Width`]) + parseFloat(s[`padding${side}`]), 0);
    const bar = Math.max(0, el.offsetWidth - el.clientWidth - parseFloat(s.borderLeftWidth) - parseFloat(s.borderRightWidth));
    return el.getBoundingClientRect().width - sides - bar;
  };
  const widthAt = async (name, width) => {
    await resizeTo(`${width}x${height}`);
    const [el] = containersOf(name);
    return el ? queryWidth(el) : null;
  };
  const label = (q) => `${q.name} ${q.min ? '≥' : '≤'} ${q.px}px`;
  // The window's range cut where a media query switches: within a piece a
  // container only widens with the window, so its query switches at most
  // once there; across a cut (an open dock that starts taking room beside
  // the stage, say) its width can jump either way.
  const cuts = MEDIA_CUTS.filter((width) => width >= narrowest && width < widest);
  const pieces = [];
  for (let from = narrowest, i = 0; i <= cuts.length; i += 1) {
    const to = i < cuts.length ? cuts[i] : widest;
    if (to >= from) pieces.push([from, to]);
    from = to + 1;
  }
  // The pairs of window widths either side of each switch of the query.
  const switchesOf = async (q) => {
    const answers = (width) => (q.min ? width >= q.px : width <= q.px);
    const target = q.min ? q.px - 0.5 : q.px + 0.5;
    const at = new Map();
    const read = async (width) => {
      if (!at.has(width)) at.set(width, await widthAt(q.name, width));
      return at.get(width);
    };
    const pairs = [];
    let before = null;
    for (const [from, to] of pieces) {
      let lo = from;
      let hi = to;
      let atLo = await read(lo);
      let atHi = await read(hi);
      if (atLo === null || atHi === null) return null;
      if (before && answers(before.width) !== answers(atLo)) pairs.push({ lo: before.at, hi: lo });
      before = { at: hi, width: atHi };
      if (answers(atLo) === answers(atHi)) continue;
      for (let step = 0; step < 24 && hi - lo > 1; step += 1) {
        let width = atHi === atLo ? NaN : Math.round(lo + ((target - atLo) * (hi - lo)) / (atHi - atLo));
        if (!(width > lo && width < hi)) width = Math.floor((lo + hi) / 2);
        const now = await read(width);
        if (now === null) return null;
        if (answers(now) === answers(atLo)) [lo, atLo] = [width, now];
        else [hi, atHi] = [width, now];
      }
      if (hi - lo === 1) pairs.push({ lo, hi });
    }
    return pairs;
  };
  const found = new Map();
  const switchSizes = async (route) => {
    const out = [];
    for (const q of queries) {
      const [el] = containersOf(q.name);
      if (!el) continue;
      const key = `${label(q)}|${el.closest('.v2-route-host') ? route : 'frame'}`;
      if (!found.has(key)) {
        const pairs = await switchesOf(q);
        found.set(key, pairs ?? []);
        const where = key.endsWith('|frame') ? 'the window frame' : route;
        const text = pairs?.length ? `window ${pairs.map((p) => `${p.lo}/${p.hi}`).join(', ')}` : `no switch from ${narrowest} to ${widest}`;
        switches.push(`${label(q)} (${where}): ${text}`);
      }
      for (const pair of found.get(key)) out.push(`${pair.lo}x${height}`, `${pair.hi}x${height}`);
    }
    return out;
  };

  // The whole page of the view, a stage's height at a time.
  const picture = async (name, next) => {
    const stage = document.querySelector('.v2-stage');
    const kept = stage.scrollTop;
    const box = stage.getBoundingClientRect();
    const range = Math.max(0, stage.scrollHeight - stage.clientHeight);
    const tops = [0];
    for (let top = stage.clientHeight; top < range; top += stage.clientHeight) tops.push(top);
    if (range > 0) tops.push(range);
    // A part further down would show a head that sticks to the stage's top
    // over what lies there: while the parts are taken, it keeps its place.
    const stuck = tops.length > 1
      ? [...stage.querySelectorAll('*')].filter((el) => getComputedStyle(el).position === 'sticky')
      : [];
    // By a rule of the elements' classes, so a part drawn again meanwhile
    // (a presence update) is held as well.
    const held = document.createElement('style');
    held.textContent = stuck.map((el) => `${el.localName}${[...el.classList].map((c) => `.${CSS.escape(c)}`).join('')} { position: static !important; }`).join('\n');
    document.head.append(held);
    // The Players dock floating over a narrow window's stage is drawn by the
    // first part; the later ones show the page that lies under it.
    const dock = document.querySelector('.v2-social-dock');
    const floating = tops.length > 1 && dock && /absolute|fixed/.test(getComputedStyle(dock).position) ? dock : null;
    const dockVisibility = floating?.style.getPropertyValue('visibility');
    for (const [part, top] of tops.entries()) {
      if (part === 1 && floating) floating.style.setProperty('visibility', 'hidden', 'important');
      stage.scrollTo({ top, behavior: 'instant' });
      await frames();
      await shot(name, {
        part, scroll: Math.round(stage.scrollTop), x: Math.round(box.left + stage.clientLeft), y: Math.round(box.top + stage.clientTop),
        w: stage.clientWidth, h: stage.clientHeight, page: stage.scrollHeight,
        ...(part === tops.length - 1 ? { size: next } : {}),
      });
    }
    held.remove();
    if (floating && dockVisibility) floating.style.setProperty('visibility', dockVisibility);
    else if (floating) floating.style.removeProperty('visibility');
    stage.scrollTo({ top: kept, behavior: 'instant' });
  };

  await resizeTo(sizes[0]);
  for (const route of routes) {
    location.hash = `#/${route}`;
    await until(`the ${route} page`, () => routed(route), 3000);
    const open = document.body.classList.contains('social-dock-open');
    if (route !== 'players' && open !== (dock === 'open')) document.querySelector('.v2-players-button').click();
    await pageSettled(8000 * timeScale, 400, true);
    const extra = await switchSizes(route);
    const walk = [...new Set([...sizes, ...extra])];
    for (const [i, size] of walk.entries()) {
      await resizeTo(size);
      await pageSettled(2000 * timeScale, 150);
      const where = `${route} at ${size.replace('x', '×')}, dock ${dock}`;
      problems.push(...layoutProblems(where), ...contentProblems(where));
      const name = `${route}-dock-${dock}-${size}`;
      await picture(name, walk[i + 1] ?? sizes[0]);
      seen.push(name);
    }
  }
  await shot('done');
  return { problems, seen, switches };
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

    // The program of `folder` on the private screen `display`, running
    // `script` (after the pauses) in its main window for up to `seconds`,
    // with `environment` (variables) besides the screen and the configuration
    // folder.
    std::future<test::ProgramRun> start(test::ProgramFolder const& folder, std::string const& display,
                                        std::string const& script, int seconds,
                                        std::string const& environment = "") {
        return std::async(std::launch::async, [this, &folder, display, script, seconds, environment] {
            return folder.run(
                test::program_binary,
                test::with_service(std::string(test::page_pauses) + script, m_service->http_base()), seconds,
                fmt::format("DISPLAY='{}' XDG_CONFIG_HOME='{}/config' {}", display, folder.path().string(),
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
    auto program = start(m_folder, display, std::string(page_start) + room_create + views_script, 420);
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

// A bound of a media query: a minimum or a maximum of the window's width or
// height, in pixels.
struct MediaBound {
    bool min = false;
    bool width = false;
    int px = 0;
};

// The media queries of the front end's style sheets, each as its bounds.
std::vector<std::vector<MediaBound>> media_queries() {
    std::vector<std::vector<MediaBound>> queries;
    std::regex const media(R"(@media[^{]*)");
    std::regex const bound(R"((min|max)-(width|height)\s*:\s*(\d+)px)");
    for (auto const& entry :
         fs::recursive_directory_iterator(fs::path(ROOST_SOURCE_DIR) / "frontend" / "src")) {
        if (entry.path().extension() != ".css")
            continue;
        auto const text = test::read_raw(entry.path());
        for (auto query = std::sregex_iterator(text.begin(), text.end(), media);
             query != std::sregex_iterator(); ++query) {
            auto const condition = query->str();
            std::vector<MediaBound> bounds;
            for (auto it = std::sregex_iterator(condition.begin(), condition.end(), bound);
                 it != std::sregex_iterator(); ++it)
                bounds.push_back(
                    {(*it)[1].str() == "min", (*it)[2].str() == "width", std::stoi((*it)[3].str())});
            if (!bounds.empty())
                queries.push_back(std::move(bounds));
        }
    }
    return queries;
}

// The window widths after which some media query answers otherwise, as the
// page's list: between two of them the layout changes only as the window
// widens, so a container's width only grows.
std::string media_width_cuts() {
    std::set<int> cuts;
    for (auto const& query : media_queries())
        for (auto const& b : query)
            if (b.width)
                cuts.insert(b.min ? b.px - 1 : b.px);
    return fmt::format("[{}]", fmt::join(cuts, ","));
}

// The window sizes the walk takes: the minimum, the default, 1440 × 900,
// and one pixel either side of every width and height at which a media
// query of the front end's style sheets switches (widths at the default
// height, heights at the default width), within the window's range. A size
// a pixel or two from one taken before, that every query answers alike (1100
// beside 1099, say), lays out alike and is left out.
std::vector<std::pair<int, int>> walked_sizes() {
    constexpr std::pair minimum{980, 660};
    constexpr std::pair largest{1440, 900};
    constexpr std::pair window_default{1280, 820};
    auto const queries = media_queries();
    auto answers = [&](std::pair<int, int> size) {
        std::vector<bool> out;
        for (auto const& query : queries)
            out.push_back(std::ranges::all_of(query, [&](MediaBound const& b) {
                int const at = b.width ? size.first : size.second;
                return b.min ? at >= b.px : at <= b.px;
            }));
        return out;
    };
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::vector<bool>> seen;
    auto add = [&](std::pair<int, int> size) {
        if (size.first < minimum.first || size.first > largest.first || size.second < minimum.second ||
            size.second > largest.second)
            return;
        auto answer = answers(size);
        for (std::size_t i = 0; i < sizes.size(); ++i)
            if (seen[i] == answer &&
                std::abs(sizes[i].first - size.first) + std::abs(sizes[i].second - size.second) <= 2)
                return;
        seen.push_back(std::move(answer));
        sizes.push_back(size);
    };
    for (auto size : {minimum, window_default, largest})
        add(size);
    for (auto const& query : queries)
        for (auto const& b : query)
            for (int side : {b.px - 1, b.px + 1})
                add(b.width ? std::pair{side, window_default.second} : std::pair{window_default.first, side});
    return sizes;
}

// The container queries of the front end's style sheets, as the page's
// list of {name, px, min}: each bounds its container's width only, so the
// page finds the window widths at which they switch itself.
std::string container_queries() {
    std::regex const query(R"(@container\s+([\w-]+)\s*\(\s*(min|max)-width\s*:\s*(\d+)px\s*\))");
    std::vector<std::string> seen;
    for (auto const& entry :
         fs::recursive_directory_iterator(fs::path(ROOST_SOURCE_DIR) / "frontend" / "src")) {
        if (entry.path().extension() != ".css")
            continue;
        auto const text = test::read_raw(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), query); it != std::sregex_iterator();
             ++it) {
            auto item = fmt::format("{{name:'{}',px:{},min:{}}}", (*it)[1].str(), (*it)[3].str(),
                                    (*it)[2].str() == "min" ? "true" : "false");
            if (std::ranges::find(seen, item) == seen.end())
                seen.push_back(std::move(item));
        }
    }
    return fmt::format("[{}]", fmt::join(seen, ","));
}

// Writes the top-left `width` × `height` of a picture as `<folder>/<name>.png`.
void keep_png(test::Picture const& picture, fs::path const& folder, std::string const& name, int width,
              int height) {
    fs::create_directories(folder);
    width = std::min(width, picture.width);
    height = std::min(height, picture.height);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    auto const path = folder / (name + ".png");
    EXPECT_TRUE(
        png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), picture.width * 3, nullptr))
        << path << ": " << image.message;
    png_image_free(&image);
}

// A whole page put together from the pictures of its stage scrolled a
// stage's height at a time: the first part gives the window as it shows
// (the frame, the rail and the dock once, at the top); each part, at its
// scroll position, gives the stage's rows from there. What lies beside the
// stage below the window's height is the page's ink.
class WholePage {
public:
    // `query`: part, scroll, x, y, w, h (the stage's box) and page (its
    // scroll height).
    void add(test::Picture const& shot, std::map<std::string, std::string> const& query, int width,
             int height) {
        auto number = [&](char const* key) { return query.count(key) ? std::stoi(query.at(key)) : 0; };
        int const x = number("x");
        int const y = number("y");
        int const w = number("w");
        int const h = number("h");
        int const scroll = number("scroll");
        width = std::min(width, shot.width);
        height = std::min(height, shot.height);
        if (number("part") == 0) {
            m_picture.width = width;
            m_picture.height = height + std::max(0, number("page") - h);
            m_picture.rgb.assign(static_cast<std::size_t>(m_picture.width) * m_picture.height * 3, 0);
            for (std::size_t i = 0; i < m_picture.rgb.size(); i += 3) {
                m_picture.rgb[i] = 0x08;
                m_picture.rgb[i + 1] = 0x0b;
                m_picture.rgb[i + 2] = 0x0d;
            }
            for (int row = 0; row < height; ++row)
                copy(shot, row, 0, width, row);
        }
        for (int row = y; row < std::min(y + h, height); ++row)
            copy(shot, row, x, std::min(x + w, width), row + scroll);
    }

    [[nodiscard]] test::Picture const& picture() const { return m_picture; }

private:
    void copy(test::Picture const& shot, int row, int from, int to, int at) {
        if (at < 0 || at >= m_picture.height || from >= to)
            return;
        auto const source = (static_cast<std::size_t>(row) * shot.width + from) * 3;
        auto const target = (static_cast<std::size_t>(at) * m_picture.width + from) * 3;
        std::copy_n(shot.rgb.begin() + static_cast<std::ptrdiff_t>(source),
                    static_cast<std::size_t>(to - from) * 3,
                    m_picture.rgb.begin() + static_cast<std::ptrdiff_t>(target));
    }

    test::Picture m_picture;
};

// The app as a person has it on a busy evening: signed in, the game account
// linked, in a room with a busy feed, players listed and friends in the
// dock, squads posted, the intelligence feeds answering, an update waiting.
// The routes the walk opens, and how many shares of them run side by side.
constexpr std::size_t kRoutes = 21;
constexpr int kRouteParts = 3;

class EveryRoute : public LayoutApp, public ::testing::WithParamInterface<std::tuple<std::string, int>> {
protected:
    void SetUp() override {
        start_service_with_pauses(30s, {.extra_args = {"--demo-social", "--sample-squads"}});
        if (IsSkipped() || HasFatalFailure())
            return;
        fs::create_directories(m_walk.path() / "config");
        fs::create_directories(m_walk.path() / "bin");
        fs::permissions(m_walk.data(), fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(m_walk.data() / "settings.json") << fmt::format(
            R"({{"cid":"E2ELay02","name":"Hawk","wsBase":"{}","reducedMotion":true}})", m_service->ws_base());
        // The desktop's opener: follows the login page's redirect like a browser.
        auto opener = m_walk.path() / "bin" / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\n"
                                 "curl --silent --location --max-time 20 --output /dev/null \"$1\" &\n";
        fs::permissions(opener, fs::perms::owner_all);
    }

    // The game link's overrides take only a private data folder of their own
    // name.
    test::ProgramFolder m_walk{"layout-walk", "tarnockroost-qa-data"};
};

TEST_P(EveryRoute, EveryRouteWithItsContentLaysOutAtEveryWalkedSize) {
    std::string const dock = std::get<0>(GetParam());
    int const part = std::get<1>(GetParam());
    std::string const check = layout_check();
    ASSERT_NE(check.find("function layoutProblems"), std::string::npos);
    ASSERT_NE(check.find("function contentProblems"), std::string::npos);
    auto const sizes = walked_sizes();
    std::string size_list = "[";
    for (auto [width, height] : sizes)
        size_list += fmt::format("{}'{}x{}'", size_list.size() > 1 ? "," : "", width, height);
    size_list += "]";
    std::string script = std::string(routes_script);
    script.replace(script.find("WALKED_SIZES"), 12, size_list);
    script.replace(script.find("CONTAINER_QUERIES"), 17, container_queries());
    script.replace(script.find("MEDIA_CUTS"), 10, media_width_cuts());
    script.replace(script.find("DOCK_STATE"), 10, fmt::format("'{}'", dock));
    script.replace(script.find("ROUTE_PARTS"), 11, std::to_string(kRouteParts));
    script.replace(script.find("ROUTE_PART"), 10, std::to_string(part));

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
    auto const social = fmt::format("http://localhost:{}", m_service->port());
    auto program = start(
        m_walk, display, check + page_start + content_start + room_create + busy_room + script, 900,
        fmt::format("PATH='{0}/bin':\"$PATH\" TARNOCKROOST_QA_UPDATE_ENDPOINT='{1}/updates/latest.json' "
                    "TARNOCKROOST_QA_INTEL_ORIGIN='{1}' TARNOCKROOST_QA_GAME_LINK=1 "
                    "BASTION_STEAM_TICKET_FAKE=1 BASTION_PRAGMA_GAME_BASE='{1}' "
                    "BASTION_PRAGMA_SOCIAL_BASE='{2}' ",
                    m_walk.path().string(), base, social));
    auto const folder = artifacts / "routes";
    std::cout << "pictures of every route at every walked size: " << folder.string() << "\n";
    std::size_t routes = 0;
    for (std::size_t i = 0; i < kRoutes; ++i)
        routes += i % kRouteParts == static_cast<std::size_t>(part) ? 1 : 0;
    std::set<std::string> kept;
    WholePage page;
    // The room, the sign-in and the link come first: a generous wait. The
    // page ends its walk with the pause "done".
    auto bound = 240s;
    for (bool done = false; !done;) {
        auto query = at_pause(
            [&](auto const& query) {
                auto const name = query.count("name") ? query.at("name") : "";
                if (!name.empty() && name != "done") {
                    auto picture = test::still_screenshot(display);
                    ASSERT_TRUE(picture);
                    auto const size = name.substr(name.rfind('-') + 1);
                    int const width = std::stoi(size);
                    int const height = std::stoi(size.substr(size.find('x') + 1));
                    page.add(*picture, query, width, height);
                    keep_png(page.picture(), folder, name, page.picture().width, page.picture().height);
                    kept.insert(name);
                }
                if (query.count("size")) {
                    auto const& size = query.at("size");
                    resize_window(display, std::stoi(size), std::stoi(size.substr(size.find('x') + 1)));
                }
            },
            bound);
        bound = 60s;
        done = query.empty() || (query.count("name") && query.at("name") == "done");
    }
    // A picture of this part's routes and dock state from an earlier walk, at
    // a size this walk no longer takes, would pass for one of this walk.
    std::set<std::string> walked;
    for (auto const& name : kept)
        walked.insert(name.substr(0, name.rfind('-')));
    std::error_code ignored;
    for (auto const& entry : fs::directory_iterator(folder, ignored)) {
        auto const stem = entry.path().stem().string();
        if (entry.path().extension() == ".png" && !kept.count(stem) && stem.find('-') != std::string::npos &&
            walked.count(stem.substr(0, stem.rfind('-'))))
            fs::remove(entry.path(), ignored);
    }
    auto result = program.get();
    ASSERT_EQ(result.exit_code, 0) << result.result << "\n" << result.log;
    auto value = MUST(json::decode_text<json::Value>(result.result));
    std::cout << "container switch points, dock " << dock << ":\n";
    for (auto const& line : value.find("switches")->as_array())
        std::cout << "  " << line.as_string() << "\n";
    auto const problems = problems_in(value);
    EXPECT_TRUE(problems.empty()) << "dock " << dock << ", " << problems.size() << " problems:\n"
                                  << fmt::format("{}", fmt::join(problems, "\n"));
    auto const& seen = value.find("seen")->as_array();
    EXPECT_GE(seen.size(), routes * sizes.size());
    EXPECT_EQ(kept.size(), seen.size());
}

INSTANTIATE_TEST_SUITE_P(Dock, EveryRoute,
                         ::testing::Combine(::testing::Values(std::string("closed"), std::string("open")),
                                            ::testing::Range(0, kRouteParts)),
                         [](auto const& info) {
                             return fmt::format("Dock{}Routes{}",
                                                std::get<0>(info.param) == std::string("open") ? "Open"
                                                                                               : "Closed",
                                                std::get<1>(info.param) + 1);
                         });

} // namespace
} // namespace roost
