// The real program under a private X server: a script runs in the page the
// program serves itself (a test hook of builds with developer tools), and the
// test reads the page's answer and the main window from outside.

#include "e2e/program_run.hpp"
#include "shell/loopback_server.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <string>

namespace roost {
namespace {

namespace fs = std::filesystem;

// Google Test takes ownership of the environment, so nothing here may delete it. The variable
// exists so that the registration runs during static initialisation, before the tests start.
auto* const display = ::testing::AddGlobalTestEnvironment(new test::DisplayEnvironment);

using AppRun = test::ProgramRun;
using test::capture;

// Google Test builds a new fixture object for each test, so every test gets its own `m_folder` and
// no test sees another's.
class AppTest : public ::testing::Test {
protected:
    // Starts the program (from a folder with no front-end files in it) with
    // `script` as the page's test script; `timeout` bounds the whole run.
    AppRun run(std::string const& script) { return m_folder.run(ROOST_APP_BINARY, script, 60); }

    test::ProgramFolder m_folder{"app"};
    // Must stay declared after `m_folder`: members are initialised in declaration order, and this
    // one calls `path()` on it.
    fs::path const m_dir = m_folder.path();
};

// The bridge module as the program serves it.
constexpr char const* bridge = R"JS(
  for (let i = 0; i < 1000 && !document.querySelector('#app')?.childElementCount; i += 1)
    await new Promise((r) => setTimeout(r, 10));
  const link = [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  const bridge = await import(link.href);
  const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
)JS";

TEST_F(AppTest, TheBridgeReachesTheProgramsCommandsFromItsOwnPage) {
    // The `bridge` text goes in front, so its `bridge` and `settle` names are in scope here. It
    // polls up to 1000 times, 10 ms apart, for `#app` to gain children before importing the
    // module. `settle` turns a rejection into an `error` value, so a refused command becomes part
    // of the answer instead of ending the script.
    auto app = run(std::string(bridge) + R"JS(
      const settings = await settle(bridge.invokeDesktop('get_settings'));
      const drawn = document.querySelector('[data-route-title]');
      for (let i = 0; i < 300 && drawn && !drawn.textContent; i += 1) await new Promise((r) => setTimeout(r, 10));
      return {
        origin: location.href,
        version: await settle(bridge.invokeDesktop('roost_app_version')),
        settingsKeys: Object.keys(settings.value ?? {}).sort(),
        unknown: await settle(bridge.invokeDesktop('roost_no_such_command', {})),
        diagnostic: await settle(bridge.invokeDesktop('roost_qa_dom_evidence', {})),
        wrongKind: await settle(bridge.invokeDesktop('roost_catalog_item', { id: 5 })),
        // Only a hand-made message can repeat a key; the answer comes back undecoded.
        repeated: await window.webkit.messageHandlers.roost.postMessage(
          { c: 'roost_catalog_item', p: '{"id":"a","id":"b"}' }),
        drawn: drawn?.textContent ?? null,
      };
    )JS");
    ASSERT_EQ(app.exit_code, 0) << app.log;
    // The whole answer is compared as text, so the fields must stand in the order the script
    // returns them. Only the settings keys are sorted, which makes them independent of the
    // program's own order; a new setting has to be added here too.
    EXPECT_EQ(
        app.result,
        R"({"origin":"roost://app/index.html","version":{"value":"1.6.0"},)"
        R"("settingsKeys":["cid","clickThrough","configured","hotkeys","inkIndex","name",)"
        R"("nativeSettingsImported","overlayOpacity","overlayRect","presenceOptIn","presenceVisibility",)"
        R"("reducedMotion","revision","room","tileBase","unitName","wsBase"],)"
        R"("unknown":{"error":"Command roost_no_such_command not found"},)"
        R"("diagnostic":{"error":"Command roost_qa_dom_evidence not found"},)"
        R"("wrongKind":{"error":"invalid args `id` for command `roost_catalog_item`: )"
        R"(invalid type: integer `5`, expected a string"},)"
        R"("repeated":"tinvalid args `id` for command `roost_catalog_item`: duplicate field `id`",)"
        R"("drawn":"Roost"})");
}

TEST_F(AppTest, APageThatEmitsTheDeepLinkEventMakesNoHandOff) {
    // The snapshot is requested after the wait for the listener, so `idle` is read once the event
    // has been delivered. If the command fails, `state` holds the whole settled answer and the
    // mismatch shows the error.
    auto app = run(std::string(bridge) + R"JS(
      const seen = [];
      await bridge.subscribeDesktop('deep-link://new-url', (payload) => seen.push(payload));
      await window.__ROOST__.emit('deep-link://new-url', ['tarnock://squad/AbCd_12-z']);
      for (let i = 0; i < 300 && seen.length < 1; i += 1) await new Promise((r) => setTimeout(r, 10));
      const handoff = await settle(bridge.invokeDesktop('roost_handoff_snapshot'));
      return { seen, state: handoff.value?.state ?? handoff, postId: handoff.value?.postId ?? null };
    )JS");
    ASSERT_EQ(app.exit_code, 0) << app.log;
    EXPECT_EQ(app.result, R"({"seen":[["tarnock://squad/AbCd_12-z"]],"state":"idle","postId":null})");
}

TEST_F(AppTest, ANativeEventReachesAPageListenerUntilItUnlistens) {
    // `wait(1)` comes before `stop()` so that the first event is not cut off. The 200 ms pause
    // after the second emit gives a wrongly delivered event time to show up in `seen`.
    auto app = run(std::string(bridge) + R"JS(
      const seen = [];
      const stop = await bridge.subscribeDesktop('roost://settings', (payload) => seen.push(payload));
      const wait = async (n) => {
        for (let i = 0; i < 300 && seen.length < n; i += 1) await new Promise((r) => setTimeout(r, 10));
      };
      await window.__ROOST__.emit('roost://settings', { revision: 1 });
      await wait(1);
      stop();
      await window.__ROOST__.emit('roost://settings', { revision: 2 });
      await new Promise((r) => setTimeout(r, 200));
      return seen;
    )JS");
    ASSERT_EQ(app.exit_code, 0) << app.log;
    EXPECT_EQ(app.result, R"([{"revision":1}])");
}

TEST_F(AppTest, TheMainWindowIsCentredUndecoratedAndKeepsItsMinimumSize) {
    test::LoopbackServer server;
    std::string window_info;
    std::string hints;
    // The page awaits its `/hold` request, so the window is still open while the X tools look at
    // it. The window id is found by title; without a match both strings stay empty and the checks
    // on them fail.
    server.set_hold([&] {
        auto tree = capture("xwininfo -root -tree");
        std::smatch match;
        if (std::regex_search(tree, match, std::regex(R"((0x[0-9a-f]+) "TARNOCK ROOST")"))) {
            window_info = capture("xwininfo -id " + match[1].str());
            hints = capture("xprop -id " + match[1].str() + " WM_NORMAL_HINTS _MOTIF_WM_HINTS");
        }
    });
    // This text passes through `fmt::format`, so the script's own braces are doubled and the
    // single `{}` takes the port.
    auto app = run(fmt::format(R"JS(
      await fetch('http://127.0.0.1:{}/hold');
      return {{ width: window.innerWidth, height: window.innerHeight,
               background: getComputedStyle(document.body).backgroundColor }};
    )JS",
                               server.port()));
    ASSERT_EQ(app.exit_code, 0) << app.log;
    // The `x` delimiter is needed because the text contains `)"` after the colour, which would end
    // a plain raw string early.
    EXPECT_EQ(app.result, R"x({"width":1280,"height":820,"background":"rgb(8, 11, 13)"})x");
    // Centred on the 1600 x 1000 screen of the test display.
    EXPECT_NE(window_info.find("Absolute upper-left X:  160"), std::string::npos) << window_info;
    // Half the free space on each axis: (1600 - 1280) / 2 = 160 across and (1000 - 820) / 2 = 90
    // down.
    EXPECT_NE(window_info.find("Absolute upper-left Y:  90"), std::string::npos) << window_info;
    // The window opens larger than its minimum, so the page's size cannot show this limit; it is
    // read from the window manager hints.
    EXPECT_NE(hints.find("minimum size: 980 by 660"), std::string::npos) << hints;
    // Motif hints with the decorations flag set and no decoration asked for.
    EXPECT_NE(hints.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << hints;
}

} // namespace
} // namespace roost
