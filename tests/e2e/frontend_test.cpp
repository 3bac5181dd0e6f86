// The front end inside the real program under a private X server: the main
// window opens on the home page from the asset store, every route is reached
// through the address's hash (pages not built yet show the shell's fallback),
// a picture of the window taken by the X server is not blank, and the
// settings page saves through the program's own settings command.

#include "config/assets.hpp"
#include "e2e/program_run.hpp"
#include "shell/loopback_server.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace roost {
namespace {

namespace fs = std::filesystem;

auto* const display = ::testing::AddGlobalTestEnvironment(new test::DisplayEnvironment);

// A window picture as xwd writes it (ZPixmap, 24 or 32 bits per pixel).
struct Picture {
    std::uint32_t width{0};
    std::uint32_t height{0};
    std::vector<std::uint32_t> rgb; // row by row
};

std::optional<Picture> read_xwd(std::string const& bytes) {
    auto field = [&](std::size_t index) -> std::uint32_t {
        auto at = index * 4;
        return std::uint32_t(std::uint8_t(bytes[at])) << 24 |
               std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    if (bytes.size() < 100)
        return std::nullopt;
    auto header_size = field(0);
    auto format = field(2);
    Picture picture{field(4), field(5), {}};
    auto bits_per_pixel = field(11);
    auto bytes_per_line = field(12);
    auto colours = field(19);
    std::size_t data = std::size_t(header_size) + std::size_t(colours) * 12;
    if (format != 2 || (bits_per_pixel != 32 && bits_per_pixel != 24) || picture.width == 0 ||
        picture.height == 0 || data + std::size_t(bytes_per_line) * picture.height > bytes.size())
        return std::nullopt;
    auto step = bits_per_pixel / 8;
    picture.rgb.reserve(std::size_t(picture.width) * picture.height);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        auto const* row = bytes.data() + data + std::size_t(y) * bytes_per_line;
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            auto const* p = row + std::size_t(x) * step;
            picture.rgb.push_back(std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8 |
                                  std::uint32_t(std::uint8_t(p[2])) << 16);
        }
    }
    return picture;
}

struct Colours {
    std::size_t distinct{0};
    double commonest_share{1.0}; // the share of the most frequent colour
};

// The colours of the rectangle [x0, x1) × [y0, y1) of the picture.
Colours colours_in(Picture const& picture, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                   std::uint32_t y1) {
    x1 = std::min(x1, picture.width);
    y1 = std::min(y1, picture.height);
    std::unordered_map<std::uint32_t, std::size_t> counts;
    std::size_t total = 0;
    for (auto y = y0; y < y1; ++y)
        for (auto x = x0; x < x1; ++x, ++total)
            ++counts[picture.rgb[std::size_t(y) * picture.width + x]];
    std::size_t commonest = 0;
    for (auto const& [colour, n] : counts)
        commonest = std::max(commonest, n);
    return {counts.size(), total ? double(commonest) / double(total) : 1.0};
}

// The page modules stored in this build's asset store ("home", "about", ...).
std::set<std::string> stored_modules() {
    static std::regex const module(R"(^/assets/([a-z-]+(?:\.module)?)-[A-Za-z0-9_-]{8}\.js$)");
    std::set<std::string> names;
    AssetStore store(embedded_asset_table());
    for (auto const& entry : store.entries()) {
        std::string path(entry.path);
        std::smatch match;
        if (std::regex_match(path, match, module))
            names.insert(match[1].str());
    }
    return names;
}

// Which page module draws each of the 21 routes.
std::vector<std::pair<std::string, std::string>> const& route_pages() {
    static std::vector<std::pair<std::string, std::string>> const table = {
        {"home", "home"},
        {"armory", "armory"},
        {"compare", "equipment"},
        {"ballistics", "equipment"},
        {"sniper", "equipment"},
        {"optimizer", "equipment"},
        {"tier-list", "equipment"},
        {"new-loadout", "loadouts"},
        {"my-loadouts", "loadouts"},
        {"community", "loadouts"},
        {"progression", "intelligence"},
        {"market", "intelligence"},
        {"leaderboard", "intelligence"},
        {"status", "game-servers"},
        {"maps", "operations"},
        {"room", "operations"},
        {"find-squad", "squad-finder"},
        {"players", "players"},
        {"account", "game-account"},
        {"settings", "about"},
        {"about", "about"},
    };
    return table;
}

using AppRun = test::ProgramRun;
using test::capture;
using test::read_raw;

class FrontendTest : public ::testing::Test {
protected:
    // Starts the program from a folder with no front-end files in it, so
    // every page comes from the asset store; `script` runs in the main window.
    AppRun run(std::string const& script) { return m_folder.run(ROOST_APP_BINARY, script, 90); }

    test::ProgramFolder m_folder{"fe"};
    fs::path const m_dir = m_folder.path();
};

// Page helpers: wait for a condition on the page's own timers (bounded), and
// the state of the stage once a route has settled.
constexpr char const* helpers = R"JS(
  const until = async (check, what, ms = 20000) => {
    for (const end = Date.now() + ms * timeScale; Date.now() < end; ) {
      const value = check();
      if (value) return value;
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  const shell = () => document.querySelector('.v2-shell');
  const stageState = () => {
    const stage = document.querySelector('.v2-stage');
    if (!stage) return null;
    if (stage.querySelector(':scope > .v2-route-host')) return 'page';
    if (stage.querySelector('.v2-error-state')) return 'fallback';
    return null;
  };
  const settled = (route) => shell()?.dataset.route === route && stageState();
  const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
)JS";

TEST_F(FrontendTest, TheWindowOpensOnTheHomePageAndItsPictureIsNotBlank) {
    test::LoopbackServer server;
    std::string picture_bytes;
    server.set_hold([&] {
        auto tree = capture("xwininfo -root -tree");
        std::smatch match;
        if (std::regex_search(tree, match, std::regex(R"((0x[0-9a-f]+) "TARNOCK ROOST")")))
            picture_bytes = capture("xwd -silent -id " + match[1].str());
    });
    // Reduced motion: the picture then shows the page as it stands, not a
    // frame of its entrance.
    std::ofstream(m_dir / "data" / "settings.json")
        << R"({"reducedMotion": true, "nativeSettingsImported": true})";
    auto app = run(std::string(helpers) + fmt::format(R"JS(
      const state = await until(() => settled('home'), 'the home page');
      await painted();
      await fetch('http://127.0.0.1:{}/hold');
      return {{ origin: location.origin + location.pathname, state, title: document.title,
               hostChildren: document.querySelector('.v2-stage > .v2-route-host')?.childElementCount ?? 0,
               stage: (({{ left, top, right, bottom }}) => [left, top, right, bottom].map(Math.round))(
                 document.querySelector('.v2-stage').getBoundingClientRect()) }};
    )JS",
                                                      server.port()));
    ASSERT_EQ(app.exit_code, 0) << app.log << app.result;
    auto stored = stored_modules();
    ASSERT_TRUE(stored.contains("home")) << "the build stores no home page";
    EXPECT_NE(app.result.find(R"("origin":"roost://app/index.html")"), std::string::npos) << app.result;
    EXPECT_NE(app.result.find(R"("state":"page")"), std::string::npos) << app.result;
    EXPECT_NE(app.result.find(R"("title":"Roost · TARNOCK ROOST")"), std::string::npos) << app.result;
    EXPECT_EQ(app.result.find(R"("hostChildren":0)"), std::string::npos) << "the home page drew nothing";

    auto picture = read_xwd(picture_bytes);
    ASSERT_TRUE(picture) << "no window picture (" << picture_bytes.size() << " bytes)";
    EXPECT_EQ(picture->width, 1280u);
    EXPECT_EQ(picture->height, 820u);
    // A blank or single-colour area has a handful of colours; text, icons and
    // pictures give hundreds. The stage alone must show them too: the frame
    // around an empty stage is not the home page.
    auto window = colours_in(*picture, 0, 0, picture->width, picture->height);
    EXPECT_GT(window.distinct, 64u);
    EXPECT_LT(window.commonest_share, 0.9);
    std::smatch box;
    ASSERT_TRUE(std::regex_search(app.result, box, std::regex(R"("stage":\[(\d+),(\d+),(\d+),(\d+)\])")))
        << app.result;
    auto stage =
        colours_in(*picture, std::stoul(box[1]), std::stoul(box[2]), std::stoul(box[3]), std::stoul(box[4]));
    EXPECT_GT(stage.distinct, 64u);
    EXPECT_LT(stage.commonest_share, 0.9);
}

// The web view's overlay scrollbar fades in each time the pointer comes over
// a page that scrolls and out again a moment later, and in a page drawn in
// software every step of the fade repaints Home's scene beneath it. The page
// area draws a scrollbar of its own, which takes its width and never fades.
TEST_F(FrontendTest, ThePageAreaScrollsWithAScrollbarOfItsOwnInTheProgramsWebView) {
    std::ofstream(m_dir / "data" / "settings.json")
        << R"({"reducedMotion": true, "nativeSettingsImported": true})";
    auto app = run(std::string(helpers) + R"JS(
      await until(() => settled('home'), 'the home page');
      const stage = document.querySelector('.v2-stage');
      stage.querySelector(':scope > .v2-route-host').style.minHeight = '250%';
      await painted();
      return { scrolls: stage.scrollHeight > stage.clientHeight, bar: stage.offsetWidth - stage.clientWidth };
    )JS");
    ASSERT_EQ(app.exit_code, 0) << app.log << app.result;
    EXPECT_EQ(app.result, R"({"scrolls":true,"bar":8})");
}

TEST_F(FrontendTest, NavigationReachesEveryRouteAndPagesNotBuiltShowTheFallback) {
    std::string routes = "[";
    for (auto const& [route, page] : route_pages())
        routes += fmt::format("{}'{}'", routes.size() > 1 ? "," : "", route);
    routes += "]";
    auto app = run(std::string(helpers) + fmt::format(R"JS(
      await until(() => settled('home'), 'the home page');
      const seen = [];
      for (const route of {}) {{
        location.hash = '#/' + route;
        const state = await until(() => settled(route), `route ${{route}}`);
        const selected = [...document.querySelectorAll('.v2-rail [data-route].is-selected')].map((e) => e.dataset.route);
        seen.push(`${{route}}:${{state}}:${{[...new Set(selected)].join('+') || '-'}}`);
      }}
      location.hash = '#/home';
      await until(() => settled('home'), 'home again');
      return seen;
    )JS",
                                                      routes));
    ASSERT_EQ(app.exit_code, 0) << app.log << app.result;
    auto stored = stored_modules();
    std::string expected = "[";
    for (auto const& [route, page] : route_pages()) {
        // Routes outside the rail (home, account) select no rail item.
        bool in_rail = route != "home" && route != "account";
        expected += fmt::format("{}\"{}:{}:{}\"", expected.size() > 1 ? "," : "", route,
                                stored.contains(page) ? "page" : "fallback", in_rail ? route : "-");
    }
    expected += "]";
    EXPECT_EQ(app.result, expected);
    // No page logged an error or threw on the way (the web view writes both
    // to the program's standard error); the shell reports each page not built.
    std::regex const error_line(R"(CONSOLE (JS )?ERROR[^\n]*)");
    std::string errors;
    for (std::sregex_iterator it(app.log.begin(), app.log.end(), error_line), end; it != end; ++it)
        if (it->str().find("This workspace is not part of this build yet.") == std::string::npos)
            errors += it->str() + "\n";
    EXPECT_EQ(errors, "");
}

TEST_F(FrontendTest, TheSettingsPageSavesThroughTheProgram) {
    auto app = run(std::string(helpers) + R"JS(
      await until(() => settled('home'), 'the home page');
      location.hash = '#/settings';
      await until(() => settled('settings') === 'page', 'the settings page');
      const form = await until(() => document.querySelector('.v2-settings form, form.v2-settings-grid'), 'the form');
      const callsign = form.querySelector('input[name=callsign]');
      callsign.value = 'E2E Warden';
      callsign.dispatchEvent(new Event('input', { bubbles: true }));
      const unit = form.querySelector('input[name=unitName]');
      unit.value = 'Night Shift';
      unit.dispatchEvent(new Event('input', { bubbles: true }));
      const save = [...form.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save settings');
      await until(() => !save.disabled, 'an enabled save button');
      save.click();
      const message = await until(() => {
        const text = [...form.querySelectorAll('[role=status], [role=alert]')].filter((e) => e.id !== 'callsign-error')
          .map((e) => e.textContent).join('');
        return /^Saved · \d\d:\d\d$/.test(text) || /could not|invalid|changed elsewhere/i.test(text) ? text : null;
      }, 'the save to finish');
      return { message: message.replace(/\d\d:\d\d$/, 'HH:MM') };
    )JS");
    ASSERT_EQ(app.exit_code, 0) << app.log << app.result;
    EXPECT_EQ(app.result, R"({"message":"Saved · HH:MM"})");
    auto stored = read_raw(m_dir / "data" / "settings.json");
    EXPECT_NE(stored.find(R"("name": "E2E Warden")"), std::string::npos) << stored;
    EXPECT_NE(stored.find(R"("unitName": "Night Shift")"), std::string::npos) << stored;
    EXPECT_NE(stored.find(R"("revision": 2)"), std::string::npos) << stored;
}

// Another save (standing in for a second window) moves the stored revision on
// while the page holds the old one: the program refuses the page's save as a
// conflict, and Retry rereads the settings and saves the user's values.
TEST_F(FrontendTest, ASettingsConflictIsRetriedAgainstTheRereadRevision) {
    auto app = run(std::string(helpers) + R"JS(
      await until(() => settled('home'), 'the home page');
      location.hash = '#/settings';
      await until(() => settled('settings') === 'page', 'the settings page');
      const form = await until(() => document.querySelector('.v2-settings form, form.v2-settings-grid'), 'the form');
      const message = () => [...form.querySelectorAll('[role=status], [role=alert]')]
        .filter((e) => e.id !== 'callsign-error').map((e) => e.textContent).join('');
      const button = (label) => [...form.querySelectorAll('button')].find((b) => b.textContent.trim() === label);

      const current = await window.__ROOST__.invoke('roost_bootstrap');
      await window.__ROOST__.invoke('roost_settings_save', {
        settings: { ...current.settings, unitName: 'Elsewhere' }, expectedRevision: current.settings.revision });

      const callsign = form.querySelector('input[name=callsign]');
      callsign.value = 'E2E Warden';
      callsign.dispatchEvent(new Event('input', { bubbles: true }));
      await until(() => !button('Save settings').disabled, 'an enabled save button');
      button('Save settings').click();
      const refused = await until(() => (/changed elsewhere/.test(message()) ? message() : null), 'the conflict');
      const retry = await until(() => { const b = button('Retry'); return b && !b.hidden && !b.disabled ? b : null; }, 'Retry');
      retry.click();
      await until(() => /^Saved · /.test(message()), 'the retried save');
      return { refused };
    )JS");
    ASSERT_EQ(app.exit_code, 0) << app.log << app.result;
    EXPECT_EQ(app.result, R"({"refused":"Settings changed elsewhere. Reload this page to pick them up."})");
    auto stored = read_raw(m_dir / "data" / "settings.json");
    // The user's values over the reread ones: the other change to the unit
    // name gives way to the form's (unchanged, empty) unit name.
    EXPECT_NE(stored.find(R"("name": "E2E Warden")"), std::string::npos) << stored;
    EXPECT_NE(stored.find(R"("unitName": "")"), std::string::npos) << stored;
    EXPECT_NE(stored.find(R"("revision": 3)"), std::string::npos) << stored;
}

} // namespace
} // namespace roost
