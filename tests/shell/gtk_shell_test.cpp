// The GTK shell with real web views under a private X server: the command
// channel, events, the built-in facilities by window, navigation rules, the
// asset handler and the content security policy as WebKit enforces it.

#include "base/helpers/raw_file.hpp"
#include "config/app_config.hpp"
#include "config/assets.hpp"
#include "config/build_settings.hpp"
#include "loopback_server.hpp"
#include "shell/gtk_shell.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace roost {
namespace {

// This initialiser runs before main, so the environment is registered before any test starts.
// googletest takes ownership of the object and sets it up ahead of the first test.
auto* const display = ::testing::AddGlobalTestEnvironment(new test::DisplayEnvironment(__FILE__));

// The front end as the program embeds it, under the program's policy.
GtkShellOptions served_options() {
    // The options carry only the address of the store, so it is static and outlives the shells
    // made from them.
    static AssetStore const store(embedded_asset_table());
    GtkShellOptions options;
    options.assets = &store;
    options.content_security_policy =
        content_security_policy(build::kCspServiceDomain, build::kCspImageCdnDomain,
                                build::kCspArtilleryOrigin, build::kDiscordImageOrigin);
    return options;
}

// Runs the default main context until `done` has been called.
void wait_for_load(GtkShell& shell, std::string_view label) {
    bool loaded = false;
    shell.when_loaded(label, [&] { loaded = true; });
    // A fatal assertion leaves only this helper, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE, which stops them as well.
    ASSERT_TRUE(test::spin_until([&] { return loaded; })) << "page of " << label << " did not load";
}

// Gives each test a fresh shell whose hooks record what the shell asked of the program: log lines,
// tile requests, served paths and commands. Tests open windows with open(), drive pages with
// run(), and compare the JSON that comes back. handle() and serve_tile() supply the program's
// side, with some answers given from worker threads.
class GtkShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hooks are set before creation because the options are moved into the shell. They
        // capture the fixture, which outlives the shell: TearDown() resets it.
        auto options = served_options();
        options.log = [this](std::string_view line) { m_log.emplace_back(line); };
        options.tiles = [this](std::string uri, SchemeReply reply) {
            serve_tile(std::move(uri), std::move(reply));
        };
        // Counts requests per path, so a test can tell a file asked for twice from one asked for
        // once.
        options.served = [this](std::string_view path) { ++m_served[std::string(path)]; };
        auto made = create_gtk_shell(std::move(options));
        ASSERT_TRUE(made) << made.error().message;
        m_shell = std::move(*made);
        m_shell->set_invoke_handler([this](Shell& shell, InvokeCall& call) { return handle(shell, call); });
    }

    // The workers are joined before the shell goes, since they hold responders, tile replies or a
    // reference to the shell itself.
    void TearDown() override {
        for (auto& t : m_workers)
            t.join();
        m_shell.reset();
    }

    // Makes a window and waits in two stages: first for the load, then for the front end to put
    // something into '#app'. The second wait polls up to 1000 times at 10 ms, about ten seconds,
    // and must end with "true". The 800x600 size is what the snapshot test later expects of its
    // picture.
    void open(std::string label, std::string url = "index.html") {
        WindowConfig config;
        config.label = label;
        config.title = "test";
        config.url = std::move(url);
        config.width = 800;
        config.height = 600;
        ASSERT_TRUE(m_shell->create_window(config));
        ASSERT_NO_FATAL_FAILURE(wait_for_load(*m_shell, label));
        // The shell module mounts after the load, once the entry module's imports arrive.
        ASSERT_EQ(run(label, R"JS(
          for (let i = 0; i < 1000 && !document.querySelector('#app')?.childElementCount; i += 1)
            await new Promise((r) => setTimeout(r, 10));
          return document.querySelector('#app').childElementCount > 0;
        )JS"),
                  "true");
    }

    // The JSON text of the script's value, or "error: <message>".
    std::string run(std::string const& label, std::string script) {
        // An empty optional means the callback has not come yet, which keeps it apart from a
        // script whose answer is an empty text. The callback writes to this local while spin_until
        // runs the main loop.
        std::optional<std::string> out;
        m_shell->evaluate_script(label, std::move(script), [&](GtkShell::ScriptResult result) {
            out = result ? *result : "error: " + result.error().message;
        });
        EXPECT_TRUE(test::spin_until([&] { return out.has_value(); })) << "script did not finish";
        return out.value_or("timeout");
    }

    // The name in the address picks the outcome: worker.png is answered from another thread with a
    // one-pixel picture, dropped.png is never answered, and other names get a 404 at once. Every
    // address is recorded first, so a test can count the requests that got here.
    void serve_tile(std::string uri, SchemeReply reply) {
        m_tiles.push_back(uri);
        if (uri.ends_with("/worker.png")) {
            m_workers.emplace_back([r = std::move(reply)]() mutable {
                r(SchemeResponse{200, "image/png", test::one_pixel_png(), {}});
            });
        } else if (uri.ends_with("/dropped.png")) {
            // Moving the reply into a local destroys it unanswered on the worker thread, which is
            // the case the shell has to turn into a failed load.
            m_workers.emplace_back([r = std::move(reply)]() mutable { SchemeReply gone = std::move(r); });
        } else {
            reply(SchemeResponse{404, "text/plain", "none", {}});
        }
    }

    // Stands in for the program's commands. Returning false says the command is unknown, and the
    // page then gets the "not found" rejection. Commands are recorded as "echo@main" before they
    // are looked at, so a test can also prove that one never got this far.
    bool handle(Shell& shell, InvokeCall& call) {
        m_calls.push_back(call.command + "@" + call.window_label);
        if (call.command == "echo") {
            call.responder.resolve(call.payload);
        } else if (call.command == "fail_json") {
            call.responder.reject(R"({"code":"bad_input","message":"That is not right.","retryable":false})");
        } else if (call.command == "later") {
            // The responder and a copy of the payload move into the thread, because `call` is only
            // a reference the thread must not rely on. The brackets around the payload show that
            // the answer came from here and not from echo.
            m_workers.emplace_back(
                [r = std::move(call.responder), p = call.payload]() mutable { r.resolve("[" + p + "]"); });
        } else if (call.command == "drop") {
            // The responder dies on the worker without an answer; the page has to see a rejection
            // and not wait for ever.
            m_workers.emplace_back(
                [r = std::move(call.responder)]() mutable { Responder gone = std::move(r); });
        } else if (call.command == "emit_from_worker") {
            m_workers.emplace_back([&shell, p = call.payload] { (void)shell.emit("roost://test", p); });
            call.responder.resolve("null");
        } else if (call.command == "emit_burst") {
            // Takes the number after the first colon: {"count":5} leaves "5}", and atoi stops at
            // the brace. The events are numbered from 0, so a count of 5 sends 0 to 4.
            int count = std::atoi(call.payload.substr(call.payload.find(':') + 1).c_str());
            for (int i = 0; i < count; ++i)
                (void)shell.emit("roost://test", fmt::format(R"({{"n":{}}})", i));
            call.responder.resolve("null");
        } else if (call.command == "emit_after_worker") {
            // A worker's emit that waits for the UI thread, busy here, then
            // one from the UI thread itself.
            std::thread([&shell] { (void)shell.emit("roost://test", R"({"n":"worker"})"); }).join();
            (void)shell.emit("roost://test", R"({"n":"ui"})");
            // The answer is given after both events were sent, so the page can check that it also
            // arrives after them.
            call.responder.resolve("null");
        } else if (call.command == "emit_views") {
            // Views 1 … count as ones a newer view stands in for, and at
            // `kept` one that is never passed over, all in this one task.
            auto number = [&](std::string_view key) {
                auto at = call.payload.find(fmt::format(R"("{}":)", key));
                return at == std::string::npos ? 0 : std::atoi(call.payload.c_str() + at + key.size() + 3);
            };
            int const count = number("count");
            int const kept = number("kept");
            // Counting starts at 1, so a `kept` of 0 matches no turn and every event of the burst
            // is one that may be passed over.
            for (int i = 1; i <= count; ++i) {
                if (i == kept)
                    (void)shell.emit("roost://test", R"({"n":"kept"})");
                else
                    (void)shell.emit_latest("roost://test", fmt::format(R"({{"n":{}}})", i));
            }
            call.responder.resolve("null");
        } else if (call.command == "emit_view") {
            (void)shell.emit_latest("roost://test", call.payload);
            call.responder.resolve("null");
        } else if (call.command == "emit_to_players") {
            (void)shell.emit_to("players", "roost://test", call.payload);
            call.responder.resolve("null");
        } else {
            return false;
        }
        return true;
    }

    // The shell under test; TearDown() destroys it after the worker threads have ended.
    std::unique_ptr<GtkShell> m_shell;
    // Threads started by commands and tile requests. They are joined in TearDown(), since
    // destroying a joinable std::thread ends the process.
    std::vector<std::thread> m_workers;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_log;
    std::vector<std::string> m_tiles;
    // Requests for each served path. The map is ordered by path, so a search by prefix finds the
    // first match in name order.
    std::map<std::string, int> m_served;
};

// The bridge module as the built front end ships it.
constexpr char const* import_bridge = R"JS(
  const link = [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  const bridge = await import(link.href);
)JS";

TEST_F(GtkShellTest, CommandsAreAnsweredOnceWithResultsOrTheirRejection) {
    open("main");
    // settle() turns a promise into { value } or { error }, so one script can collect successes
    // and rejections side by side. The calls run one after another, and the fields of `out` keep
    // the order in which they were set, which makes the JSON comparable as text.
    auto out = run("main", std::string(import_bridge) + R"JS(
      const out = {};
      const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
      out.echo = await settle(bridge.invokeDesktop('echo', { a: 1, b: [true, null], s: 'x"y' }));
      out.noArgs = await settle(bridge.invokeDesktop('echo'));
      out.wrongKind = await settle(bridge.invokeDesktop('echo', 5));
      out.unknown = await settle(bridge.invokeDesktop('no_such_command', {}));
      out.json = await settle(bridge.invokeDesktop('fail_json', {}));
      out.worker = await settle(bridge.invokeDesktop('later', { n: 2 }));
      out.dropped = await settle(bridge.invokeDesktop('drop', {}));
      return out;
    )JS");
    // A call without arguments arrives as an empty object, while the number 5 passes through
    // unchanged. A JSON rejection reaches the page as an object, whereas an unknown command and a
    // dropped responder reject with plain text.
    EXPECT_EQ(out,
              R"({"echo":{"value":{"a":1,"b":[true,null],"s":"x\"y"}},)"
              R"("noArgs":{"value":{}},"wrongKind":{"value":5},)"
              R"("unknown":{"error":"Command no_such_command not found"},)"
              R"("json":{"error":{"code":"bad_input","message":"That is not right.","retryable":false}},)"
              R"("worker":{"value":[{"n":2}]},)"
              R"("dropped":{"error":"Command drop ended without an answer"}})");
}

// The bare channel a benchmark sets the commands beside: the same page, the
// same web process, and the shell's own channel still answering.
TEST_F(GtkShellTest, AnEchoHandlerBesideTheChannelAnswersWithWhatThePagePosts) {
    open("main");
    // Added after the page has loaded, so the handler has to work in a document that is already
    // open.
    m_shell->add_echo_handler("main", "echo");
    auto out = run("main", std::string(import_bridge) + R"JS(
      const post = (value) => window.webkit.messageHandlers.echo.postMessage(value);
      return {
        text: await post('{"a":1}'),
        object: await post({ list: [true, null, 2] }),
        command: await bridge.invokeDesktop('echo', { still: 'answered' }),
      };
    )JS");
    // The posted text comes back as a string, with its quotes escaped in the result, and the
    // posted object as an object. Neither is converted into the other on the way.
    EXPECT_EQ(out, R"({"text":"{\"a\":1}","object":{"list":[true,null,2]},"command":{"still":"answered"}})");
}

TEST_F(GtkShellTest, NativeEventsReachListenersUntilTheyUnlisten) {
    open("main");
    open("players");
    // Stores the seen payloads and the unlisten function on `window`, because each run() is a
    // script of its own and shares nothing else with the next one.
    auto setup = R"JS(
      window.__seen = [];
      window.__stop = await window.__ROOST__.listen('roost://test', (e) => window.__seen.push(e.payload));
      return true;
    )JS";
    ASSERT_EQ(run("main", setup), "true");
    ASSERT_EQ(run("players", setup), "true");

    // Main hears only event 1: event 2 is addressed to the other window, and event 3 is sent after
    // it stopped listening. The 200 ms pause gives a wrongly delivered event time to show up
    // before the list is returned.
    auto out = run("main", R"JS(
      await window.__ROOST__.invoke('emit_from_worker', { n: 1 });
      await window.__ROOST__.invoke('emit_to_players', { n: 2 });
      for (let i = 0; i < 200 && window.__seen.length < 1; i += 1) await new Promise((r) => setTimeout(r, 10));
      window.__stop();
      await window.__ROOST__.invoke('emit_from_worker', { n: 3 });
      await new Promise((r) => setTimeout(r, 200));
      return window.__seen;
    )JS");
    EXPECT_EQ(out, R"([{"n":1}])");

    // Players never unlistens, so it gets the two broadcasts, 1 and 3, and the one addressed to
    // it, 2. The values are sorted before the comparison.
    auto players = run("players", R"JS(
      for (let i = 0; i < 200 && window.__seen.length < 3; i += 1) await new Promise((r) => setTimeout(r, 10));
      return window.__seen.map((p) => p.n).sort();
    )JS");
    // A worker's emit and one from the UI thread may arrive in either order.
    EXPECT_EQ(players, "[1,2,3]");

    // A name with a space and an exclamation mark is refused when it is sent, and the failure is
    // returned to the caller.
    EXPECT_FALSE(m_shell->emit("bad name!", "{}"));
}

// The builder draws from whichever of a command's event and its answer comes
// first: a command's events reach the page in the order they were sent and
// before its answer, and so they do for the document that replaces the page.
TEST_F(GtkShellTest, EventsArriveInOrderAndBeforeTheAnswerOfTheCommandThatRaisedThem) {
    open("main");
    // Bursts of 1, 5 and 2 events each start again at 0, and 'answer' is noted when the command's
    // promise settles. An event overtaken by the answer, lost or swapped with another would change
    // the list. The script is kept in a variable because it runs again on the reloaded page.
    auto const probe = R"JS(
      const heard = [];
      await window.__ROOST__.listen('roost://test', (e) => heard.push(e.payload.n));
      for (const count of [1, 5, 2]) {
        await window.__ROOST__.invoke('emit_burst', { count });
        heard.push('answer');
      }
      return heard;
    )JS";
    auto const expected = R"([0,"answer",0,1,2,3,4,"answer",0,1,"answer"])";
    EXPECT_EQ(run("main", probe), expected);

    // An event another thread sent before stays before, and both before
    // the answer.
    EXPECT_EQ(run("main", R"JS(
      const heard = [];
      await window.__ROOST__.listen('roost://test', (e) => heard.push(e.payload.n));
      await window.__ROOST__.invoke('emit_after_worker', {});
      heard.push('answer');
      return heard;
    )JS"),
              R"(["worker","ui","answer"])");

    // Marks the old document. A reload gives the page a new global object, so the mark's absence
    // is the sign that the new document is in place.
    ASSERT_EQ(run("main", "window.__left = true; return true;"), "true");
    // The answer is ignored, because the document that was asked is being replaced.
    m_shell->evaluate_script("main", "location.reload(); return true;", [](auto) {});
    bool fresh = false;
    bool asking = false;
    // The reload is found by asking the page again and again. `asking` keeps a single question in
    // flight, since spin_until calls this condition many times before an answer arrives. A
    // question that fails or meets the old document leaves `fresh` false and is followed by
    // another.
    ASSERT_TRUE(test::spin_until([&] {
        if (!asking) {
            asking = true;
            m_shell->evaluate_script("main",
                                     "return window.__left === undefined && Boolean(window.__ROOST__);",
                                     [&](GtkShell::ScriptResult r) {
                                         fresh = r && *r == "true";
                                         asking = false;
                                     });
        }
        return fresh;
    }));
    EXPECT_EQ(run("main", probe), expected);
}

TEST_F(GtkShellTest, APageBusyWithAViewIsGivenOnlyTheNewestOfTheViewsThatCameMeanwhile) {
    open("main");
    // The page takes each view in as it comes and is done with it only
    // after it has parsed it; the shell sends the next once it is done.
    auto const heard = run("main", R"JS(
      const heard = [];
      await window.__ROOST__.listen('roost://test', (e) => heard.push(e.payload.n));
      await window.__ROOST__.invoke('emit_views', { count: 1000, kept: 500 });
      for (let i = 0; i < 1000 && heard.at(-1) !== 1000; i += 1) await new Promise((r) => setTimeout(r, 10));
      return heard;
    )JS");
    // View 1 goes out at once and keeps the page busy. Views 2 to 499 replace one another, so 499
    // is waiting when the kept event comes at 500, and it is delivered first to keep the order.
    // Views 501 to 1000 shrink to the last one in the same way.
    EXPECT_EQ(heard, R"([1,499,"kept",1000])");
    // Once the page has the newest, a new burst ends with its own newest,
    // and brings none of the first burst's views.
    EXPECT_THAT(run("main", R"JS(
      const heard = [];
      await window.__ROOST__.listen('roost://test', (e) => heard.push(e.payload.n));
      await window.__ROOST__.invoke('emit_views', { count: 3, kept: 0 });
      for (let i = 0; i < 1000 && heard.at(-1) !== 3; i += 1) await new Promise((r) => setTimeout(r, 10));
      return heard;
    )JS"),
                testing::AnyOf("[1,3]", "[3]"));
}

TEST_F(GtkShellTest, APageIsGivenNoNewerViewUntilItHasDrawnTheLastOne) {
    open("main");
    // The page's frames are held from the first view on. Each later view
    // comes a few painted frames after the one before, so a page that is
    // given views without drawing them would be given every one.
    auto const heard = run("main", R"JS(
      const heard = [];
      const held = [];
      const frame = window.requestAnimationFrame.bind(window);
      const painted = () => new Promise((r) => frame(() => setTimeout(r, 0)));
      await window.__ROOST__.listen('roost://test', (e) => heard.push(e.payload.n));
      window.requestAnimationFrame = (callback) => held.push(callback);
      try {
        await window.__ROOST__.invoke('emit_view', { n: 1 });
        for (let i = 0; i < 1000 && heard.length < 1; i += 1) await painted();
        for (let n = 2; n <= 5; n += 1) {
          await window.__ROOST__.invoke('emit_view', { n });
          for (let i = 0; i < 3; i += 1) await painted();
        }
        const beforeDrawn = [...heard];
        window.requestAnimationFrame = frame;
        for (const callback of held.splice(0)) callback(performance.now());
        for (let i = 0; i < 1000 && heard.at(-1) !== 5; i += 1) await painted();
        return { beforeDrawn, heard };
      } finally {
        window.requestAnimationFrame = frame;
      }
    )JS");
    // While the frames are held, views 2 to 5 are sent but the page has heard only 1. Once the
    // held callbacks run, the shell sends what is waiting by then, which is 5; views 2, 3 and 4
    // are never delivered. The script's finally block puts the real requestAnimationFrame back
    // even when a step throws.
    EXPECT_EQ(heard, R"({"beforeDrawn":[1],"heard":[1,5]})");
}

TEST_F(GtkShellTest, APagesEmissionReachesThePagesButNeverTheListenersInside) {
    open("main");
    // Counts calls of a listener inside the program, on the same event name the page is about to
    // use.
    int heard = 0;
    m_shell->listen("deep-link://new-url", [&](std::string_view) { ++heard; });
    auto out = run("main", R"JS(
      const seen = [];
      await window.__ROOST__.listen('deep-link://new-url', (e) => seen.push(e.payload));
      await window.__ROOST__.emit('deep-link://new-url', ['tarnock://squad/AbCd_12-z']);
      for (let i = 0; i < 200 && seen.length < 1; i += 1) await new Promise((r) => setTimeout(r, 10));
      return seen;
    )JS");
    // The page hears its own emission, so the event did go round. The inside count staying at 0
    // therefore means it was kept from the program's listeners, not that it was lost.
    EXPECT_EQ(out, R"([["tarnock://squad/AbCd_12-z"]])");
    EXPECT_EQ(heard, 0);

    // The count is read straight after the call with no spinning between, so the inside listener
    // has to run before emit() returns.
    ASSERT_TRUE(m_shell->emit("deep-link://new-url", "[]"));
    EXPECT_EQ(heard, 1);
}

TEST_F(GtkShellTest, BuiltInFacilitiesFollowTheWindowCapabilities) {
    open("main");
    open("players");
    open("guest");
    // Tries one facility of each kind and the program's own command, and turns each outcome into
    // text, so a refusal can be compared word for word.
    auto probe = R"JS(
      const settle = (p) => p.then(() => 'ok', (error) => String(error));
      return {
        listen: await settle(window.__ROOST__.listen('roost://test', () => {})),
        emit: await settle(window.__ROOST__.emit('roost://test', {})),
        maximised: await settle(window.__ROOST__.window.isMaximized()),
        own: await settle(window.__ROOST__.invoke('echo', {})),
      };
    )JS";
    // The label decides what is granted: main may listen, emit and ask about its window, players
    // may do so except for emitting, and guest may do none of the three. The program's own command
    // is answered in all three windows, since here the limits apply to the built-in facilities.
    EXPECT_EQ(run("main", probe), R"({"listen":"ok","emit":"ok","maximised":"ok","own":"ok"})");
    EXPECT_EQ(
        run("players", probe),
        R"({"listen":"ok","emit":"Command plugin:event|emit not allowed by ACL","maximised":"ok","own":"ok"})");
    EXPECT_EQ(run("guest", probe), R"({"listen":"Command plugin:event|listen not allowed by ACL",)"
                                   R"("emit":"Command plugin:event|emit not allowed by ACL",)"
                                   R"("maximised":"Command plugin:window|is_maximized not allowed by ACL",)"
                                   R"("own":"ok"})");
}

TEST_F(GtkShellTest, PagesStayInsideTheAppAndMissingFilesAreNotFound) {
    open("main");
    // Looks at the paths by kind. A route such as /players is answered with an HTML page, while
    // missing scripts, pictures and data files have to be 404, so that a page never takes HTML for
    // one of them. window.open has to give null for an outside address.
    auto out = run("main", R"JS(
      const status = async (path) => (await fetch(path)).status;
      const type = async (path) => (await fetch(path)).headers.get('content-type');
      const opened = window.open('https://example.invalid/', '_blank');
      return {
        origin: location.origin,
        opened: opened === null,
        root: await type('/'),
        route: await type('/players'),
        script: await status('/assets/missing-abcdefgh.js'),
        picture: await status('/catalog-renders/weapons/nothing.webp'),
        data: await status('/data/missing.json'),
        csp: (await fetch('/index.html')).headers.get('content-security-policy') !== null,
      };
    )JS");
    EXPECT_EQ(out, R"({"origin":"roost://app","opened":true,"root":"text/html; charset=utf-8",)"
                   R"("route":"text/html; charset=utf-8","script":404,"picture":404,"data":404,"csp":true})");

    // A link away from the app is refused and the page stays where it is.
    run("main", R"JS(
      for (const [href, target] of [['http://127.0.0.1:8123/elsewhere', ''], ['https://example.invalid/new', '_blank'],
                                    ['file:///etc/hostname', '']]) {
        const a = document.createElement('a');
        a.href = href;
        if (target) a.target = target;
        document.body.append(a);
        a.click();
      }
      location.href = 'http://127.0.0.1:8124/scripted';
      return true;
    )JS");
    // Nothing signals that a navigation did not happen, so the test lets the main loop run for 300
    // ms and then checks that the page is still there. A navigation let through would have had
    // that time to begin.
    bool settled = false;
    g_timeout_add(
        300,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            // One shot: the callback must not fire again, because the flag it writes to is a local
            // of this test.
            return G_SOURCE_REMOVE;
        },
        &settled);
    ASSERT_TRUE(test::spin_until([&] { return settled; }));
    // Both the address and the bridge are checked, since a document that had been replaced would
    // have lost window.__ROOST__ or shown another address.
    EXPECT_EQ(run("main", "return location.href;"), R"("roost://app/index.html")");
    EXPECT_EQ(run("main", "return typeof window.__ROOST__.invoke;"), R"("function")");
    for (auto expected :
         {"refused navigation to http://127.0.0.1:8123/elsewhere (outside links open through open_url)",
          "refused new window to https://example.invalid/new",
          "refused navigation to http://127.0.0.1:8124/scripted"}) {
        // Searches for the text within each line, so a log line may carry more around it.
        auto refused = std::find_if(m_log.begin(), m_log.end(), [&](auto const& line) {
            return line.find(expected) != std::string::npos;
        });
        EXPECT_NE(refused, m_log.end()) << expected << " in " << testing::PrintToString(m_log);
    }
}

TEST_F(GtkShellTest, TheChannelAnswersOnlyTheAppsOwnPages) {
    open("main");
    bool blank = false;
    bool asking = false;
    // The page leaves for about:blank by its own script. The answer is ignored, as the document
    // giving it goes away.
    m_shell->evaluate_script("main", "location.href = 'about:blank'; return true;", [](auto) {});
    // The blank page is a new document: wait until it is the one shown.
    ASSERT_TRUE(test::spin_until([&] {
        if (!asking) {
            asking = true;
            m_shell->evaluate_script("main", "return location.href;", [&](GtkShell::ScriptResult r) {
                // Answers are JSON text, so the address is compared with its quotes. A failed
                // question counts as not yet there, and clearing `asking` lets the next one go
                // out.
                blank = r && *r == R"("about:blank")";
                asking = false;
            });
        }
        return blank;
    }));
    // Goes past the bridge and posts to the raw message handler, in the shape of an echo command.
    // Both outcomes are written as text, so a missing handler would be told apart from one that
    // refuses.
    auto out = run("main", R"JS(
      const handler = window.webkit?.messageHandlers?.roost;
      const answer = handler ? await handler.postMessage({ c: 'echo', p: '{}' }).then(String, (e) => `refused: ${e.message ?? e}`)
                             : 'no handler';
      return { shell: typeof window.__ROOST__, answer };
    )JS");
    // The blank page has the raw handler but no bridge object, and the handler answers with a
    // refusal. The count below shows that the command was turned away before it reached handle().
    EXPECT_EQ(out, R"({"shell":"undefined","answer":"refused: The command channel is not available here."})");
    EXPECT_EQ(std::count(m_calls.begin(), m_calls.end(), "echo@main"), 0);
}

TEST_F(GtkShellTest, TileRequestsAreAnsweredFromAnyThreadAndFailWhenDropped) {
    open("main");
    // Each picture reports its size when it loads and 'failed' when it does not. They are loaded
    // one after another, so the order of the results is fixed.
    auto out = run("main", R"JS(
      const load = (name) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
        img.onerror = () => resolve('failed');
        img.src = `tiles://localhost/${name}.png`;
      });
      return [await load('worker'), await load('dropped'), await load('missing')];
    )JS");
    // A reply dropped without an answer looks the same to the page as a 404: the image fails and
    // the promise settles. The count shows that all three requests reached the program.
    EXPECT_EQ(out, R"(["1x1","failed","failed"])");
    EXPECT_EQ(m_tiles.size(), 3u);

    // Only the schemes the web context was made with can get a handler.
    EXPECT_FALSE(m_shell->register_async_scheme("other", [](std::string, SchemeReply) {}));
    // Puts a new handler in place of the fixture's for the same scheme. This one answers every
    // address with the picture and records nothing.
    ASSERT_TRUE(m_shell->register_async_scheme(kTilesScheme, [](std::string, SchemeReply reply) {
        reply(SchemeResponse{200, "image/png", test::one_pixel_png(), {}});
    }));
    EXPECT_EQ(run("main", R"JS(
      return await new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
        img.onerror = () => resolve('failed');
        img.src = 'tiles://localhost/missing.png?again';
      });
    )JS"),
              R"("1x1")");
    // Still three: the last request went to the new handler alone, so registering replaced the old
    // one and did not add to it.
    EXPECT_EQ(m_tiles.size(), 3u);
}

// Every second request at the start is work the first paint waits behind:
// what the page preloads (fonts, modules) and what it shows twice (the logo in
// the static frame and in the shell's) must come from what the page already
// has.
TEST_F(GtkShellTest, TheStartAsksForEachServedFileOnce) {
    open("main");
    // Without the program's commands the start ends on its error page, which
    // shows the logo again.
    EXPECT_EQ(run("main", R"JS(
      const done = '.v2-startup-error, .v2-stage > .v2-route-host, .v2-stage .v2-error-state';
      for (let i = 0; i < 1000 && !document.querySelector(done); i += 1)
        await new Promise((r) => setTimeout(r, 10));
      await document.fonts.ready;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return Boolean(document.querySelector(done)) && document.fonts.status;
    )JS"),
              R"("loaded")");
    // Gives the first served path that starts with the prefix, or an empty text. Prefixes are
    // needed because built files carry a changing part after their name.
    auto served = [&](std::string_view prefix) {
        auto it = std::ranges::find_if(m_served,
                                       [&](auto const& entry) { return entry.first.starts_with(prefix); });
        return it == m_served.end() ? std::string() : it->first;
    };
    // The start did reach what it preloads and what it shows more than once.
    EXPECT_NE(served("/fonts/IBMPlexSans-Regular.woff2"), "");
    EXPECT_NE(served("/assets/bridge-"), "");
    EXPECT_NE(served("/tarnock-roost.png"), "");
    // The module loader is looked up by what was really served, and its path is then passed to the
    // loader as a dependency. That happens before the counting below, so a second request for it
    // would show.
    auto loader = served("/assets/preload-");
    ASSERT_NE(loader, "");
    // Pages list the loader among what they preload; the page runs it already.
    EXPECT_EQ(run("main", fmt::format(R"JS(
      const entry = await import(document.querySelector('script[type=module]').src);
      return await entry.preloadAndImport(() => Promise.resolve('ran'), ['{}']);
    )JS",
                                      loader)),
              R"("ran")");

    // Gathers the paths whose count is not 1, so a failure names the files and how often they were
    // asked for instead of only saying that something is wrong.
    std::string twice;
    for (auto const& [path, count] : m_served)
        if (count != 1)
            twice += fmt::format("{} ×{}\n", path, count);
    EXPECT_EQ(twice, "");
}

TEST_F(GtkShellTest, AStoredFileAnswersTheSameBytesEachTimeItIsServed) {
    // The largest stored files span many pages of the program's image; their
    // pages are let go after each answer and must read the same again.
    AssetStore const store(embedded_asset_table());
    // A copy, because the entries are to be sorted. Sorting by compressed size in falling order
    // and cutting to three leaves the largest.
    std::vector<AssetEntry> largest(store.entries().begin(), store.entries().end());
    std::ranges::sort(largest, std::ranges::greater{}, [](auto const& e) { return e.compressed.size(); });
    largest.resize(3);
    open("main");
    for (auto const& entry : largest) {
        auto bytes = store.get(entry.path);
        ASSERT_TRUE(bytes);
        // A rolling sum in 32 bits that wraps on overflow: the bytes of "ab" give 97 * 31 + 98 =
        // 3105. The page does the same with Math.imul and an unsigned shift, so the two sides
        // agree on long files too.
        std::uint32_t sum = 0;
        // Read as unsigned, since a plain char may be negative for bytes from 0x80 up while the
        // page sees 0 to 255.
        for (unsigned char b : *bytes)
            sum = sum * 31 + b;
        // The page fetches the file twice and lists length and sum for both, hence the repeated
        // pair. The fetches bypass the cache with no-store, so the second answer comes from the
        // shell again and not from a kept copy.
        auto expected = fmt::format("[{0},{1},{0},{1}]", bytes->size(), sum);
        EXPECT_EQ(run("main", fmt::format(R"JS(
          const one = async () => {{
            const bytes = new Uint8Array(await (await fetch('{}', {{ cache: 'no-store' }})).arrayBuffer());
            let sum = 0;
            for (const b of bytes) sum = (Math.imul(sum, 31) + b) >>> 0;
            return [bytes.length, sum];
          }};
          return [...(await one()), ...(await one())];
        )JS",
                                          entry.path)),
                  expected)
            << entry.path;
    }
}

TEST_F(GtkShellTest, PreloadAndImportRequestsEachDependencyOnceAndFailsOnAMissingStyleSheet) {
    open("main");
    auto out = run("main", R"JS(
      const entry = await import(document.querySelector('script[type=module]').src);
      const count = (href) => [...document.querySelectorAll('link')].filter((l) => l.href === href).length;
      const failed = await entry.preloadAndImport(() => Promise.resolve('ran'), ['assets/missing.css'])
        .then((v) => v, (e) => e.message);
      const again = await entry.preloadAndImport(() => Promise.resolve('ran'), ['/assets/missing.css']);
      const dom = [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/dom-'));
      const relative = dom.href.slice(location.origin.length + 1);
      const module = await entry.preloadAndImport(() => import(dom.href), [relative, relative]);
      return { failed, again, css: count('roost://app/assets/missing.css'), dom: count(dom.href),
               loaded: typeof module.buildElement };
    )JS");
    // One link for the style sheet after two calls, and still one for the module though it was
    // named twice more: dependencies are told apart by their full address.
    EXPECT_EQ(out, R"({"failed":"Unable to preload CSS for roost://app/assets/missing.css","again":"ran",)"
                   R"("css":1,"dom":1,"loaded":"function"})");
}

TEST_F(GtkShellTest, DomHelpersAndTabListsBehaveInTheServedPage) {
    open("main");
    std::string tablist;
    for (auto const& entry : AssetStore(embedded_asset_table()).entries())
        if (entry.path.starts_with("/assets/tablist-"))
            tablist = entry.path;
    // Kept as a plain raw string with a marker for the path, because the script is full of braces
    // that a format string would need doubled.
    std::string script = R"JS(
      const find = (name) => [...document.querySelectorAll('link[rel=modulepreload]')]
        .find((l) => l.href.includes(`/assets/${name}-`))?.href;
      const dom = await import(find('dom'));
      const stateHref = find('dom').replace(/dom-[^/]+$/, '');
      const input = dom.buildElement('input', [['checked', false], ['hidden', true], ['maxlength', 6],
                                               ['data-enter', ''], ['draggable', false], ['value', 'v']],
                                     ['text', null, 7]);
      const named = dom.actionButton('Open', 'v2-button', () => {}, 'Open loadout');
      const plain = dom.actionButton('Open', 'v2-button', () => {}, 'Open');
      const home = dom.iconSvg('home').querySelector('path').getAttribute('fill');
      const back = dom.iconSvg('back').querySelector('path').getAttribute('fill');

      // Three tabs, the last active: Right wraps to the first; a list of one swallows the key.
      const tablist = await import(location.origin + '__TABLIST__');
      let selected = null;
      let kept = null;
      {
        const box = document.createElement('div');
        const tabs = [0, 1, 2].map((i) => { const b = document.createElement('button'); box.append(b);
                                             return [b, () => { selected = i; }]; });
        document.body.append(box);
        tablist.bindTablist('test-tabs', box, tabs, 2);
        tabs[2][0].dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
        const one = document.createElement('div');
        const only = document.createElement('button');
        one.append(only);
        document.body.append(one);
        tablist.bindTablist('one', one, [[only, () => { selected = 'wrong'; }]], 0);
        const key = new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true, cancelable: true });
        only.dispatchEvent(key);
        kept = key.defaultPrevented;
      }
      return {
        attributes: [...input.attributes].map((a) => `${a.name}=${a.value}`),
        children: input.childNodes.length,
        named: named.getAttribute('aria-label'), plain: plain.getAttribute('aria-label'), type: named.type,
        home, back, selected, kept, stateHref: stateHref.startsWith('roost://app/assets/'),
      };
    )JS";
    // The marker __TABLIST__ is 2 + 7 + 2 = 11 characters long; the count has to match it exactly
    // or the module's address is damaged.
    script.replace(script.find("__TABLIST__"), 11, tablist);
    auto out = run("main", script);
    // 'checked' given false is left out and 'hidden' given true becomes an empty attribute, but
    // 'draggable' keeps the text "false", where the value has a meaning. The null child is
    // skipped, leaving two. An aria-label appears only when it differs from the button's text.
    // Right from the last of three tabs selects (2 + 1) % 3 = 0.
    EXPECT_EQ(out,
              R"({"attributes":["hidden=","maxlength=6","data-enter=","draggable=false","value=v"],)"
              R"("children":2,"named":"Open loadout","plain":null,"type":"button","home":"currentColor",)"
              R"("back":"none","selected":0,"kept":true,"stateHref":true})");
}

TEST_F(GtkShellTest, ContentSecurityPolicyRefusesOutsideScriptsAndTheNumericWebSocketHost) {
    // Serves the script, picture, data and socket the page will ask for. Since it does answer, a
    // refusal seen by the page points to the policy and not to a dead port.
    test::LoopbackServer server;
    open("main");
    // The port is the one thing filled in, so the script's own braces are doubled. The 50 ms pause
    // lets late violation events arrive; a set then removes repeated directives and sorting fixes
    // their order.
    auto script = fmt::format(R"JS(
      const port = {};
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const script = await new Promise((resolve) => {{
        const s = document.createElement('script');
        s.src = `http://127.0.0.1:${{port}}/script.js`;
        s.onload = () => resolve('loaded');
        s.onerror = () => resolve('refused');
        document.head.append(s);
      }});
      const image = await new Promise((resolve) => {{
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('refused');
        img.src = `http://127.0.0.1:${{port}}/pixel.png`;
      }});
      let fetched;
      try {{ fetched = (await (await fetch(`http://127.0.0.1:${{port}}/data.json`)).json()).ok; }}
      catch (e) {{ fetched = String(e); }}
      const socket = (url) => new Promise((resolve) => {{
        let ws;
        try {{ ws = new WebSocket(url); }} catch (e) {{ resolve('refused'); return; }}
        ws.onmessage = (m) => {{ resolve(m.data); ws.close(); }};
        ws.onerror = () => resolve('refused');
      }});
      const numeric = await socket(`ws://127.0.0.1:${{port}}/ws`);
      const named = await socket(`ws://localhost:${{port}}/ws`);
      await new Promise((r) => setTimeout(r, 50));
      return {{ script, ran: window.__loopbackScriptRan === true, image, fetched, numeric, named,
               violations: [...new Set(violations)].sort() }};
    )JS",
                              server.port());
    // The server is the same throughout, so the differences come from the policy: pictures and
    // fetches from the numeric host pass, while scripts from it do not. Of the two socket
    // addresses only the one written as localhost is let through.
    EXPECT_EQ(run("main", script),
              R"({"script":"refused","ran":false,"image":"loaded","fetched":true,)"
              R"("numeric":"refused","named":"hello","violations":["connect-src","script-src-elem"]})");
}

// The shell's own services, in a shell whose download folder is a scratch
// folder named by the desktop's user-dirs file.
class GtkShellServicesTest : public GtkShellTest {
protected:
    // The scratch folder and XDG_CONFIG_HOME have to be ready before the base class makes the
    // shell, so that the shell meets this configuration and not the user's. The download folder
    // itself is not made here; the first save has to do that.
    void SetUp() override {
        m_root =
            std::filesystem::temp_directory_path() / ("roost-shell-services-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "config");
        std::ofstream(m_root / "config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << (m_root / "downloads").string() << "\"\n";
        ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        GtkShellTest::SetUp();
    }
    // The shell goes first, so nothing is using the files any more when the folder is removed.
    // Errors of the removal are ignored and do not fail a test that has passed.
    void TearDown() override {
        GtkShellTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    std::filesystem::path downloads() const { return m_root / "downloads"; }

    // Every entry of the download folder, hidden ones too.
    std::vector<std::string> listed() const {
        // Sorted because directory order is unspecified. A space sorts before a dot, so "a_plan
        // (2).json" comes before "a_plan.json".
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(downloads()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path m_root;
};

// A blob the page made lands in the download folder with exactly its bytes,
// under the cleaned name, made unique beside a file already there, private,
// with nothing partial left; anything but the app's own blob is refused, and
// a blob that is gone fails without leaving a file.
TEST_F(GtkShellServicesTest, DownloadsWriteThePagesBytesUnderAFreeName) {
    open("main");
    // settle() keeps an error's code where there is one, so refusals compare as short words. The
    // two good saves ask for the same name with a slash in it, which tests cleaning and numbering
    // together. An address of the app that is not a blob has to be refused as well.
    auto out = run("main", R"JS(
      const settle = (p) => p.then((value) => ({ value }), (error) => ({ error: error.code ?? String(error) }));
      const save = (text, name) => {
        const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
        return settle(window.__ROOST__.invoke('shell:download|save', { url, name }));
      };
      const first = await save('{"plan":"Ünïcode ✓"}\n', 'a/plan.json');
      const second = await save('second', 'a/plan.json');
      const outside = await settle(window.__ROOST__.invoke('shell:download|save', { url: 'roost://app/index.html', name: 'x.json' }));
      const revoked = URL.createObjectURL(new Blob(['gone']));
      URL.revokeObjectURL(revoked);
      // The page forgets the blob at once, the engine's loader a moment
      // later: the save is asked for once a load of it fails.
      for (let i = 0; i < 500 && (await fetch(revoked).then(() => true, () => false)); i += 1)
        await new Promise((r) => setTimeout(r, 10));
      const gone = await settle(window.__ROOST__.invoke('shell:download|save', { url: revoked, name: 'gone.json' }));
      return { first, second, outside, gone };
    )JS");
    auto const folder = downloads().string();
    // The page learns the final name and the full path. A refusal for what was asked and a failure
    // while fetching it carry different codes.
    EXPECT_EQ(
        out, fmt::format(R"({{"first":{{"value":{{"name":"a_plan.json","path":"{0}/a_plan.json"}}}},)"
                         R"("second":{{"value":{{"name":"a_plan (2).json","path":"{0}/a_plan (2).json"}}}},)"
                         R"("outside":{{"error":"download_refused"}},"gone":{{"error":"download_failed"}}}})",
                         folder));
    // Exactly two entries: neither the refused save nor the one whose blob was gone left anything
    // behind.
    EXPECT_EQ(listed(), (std::vector<std::string>{"a_plan (2).json", "a_plan.json"}));
    EXPECT_EQ(test::read_raw(downloads() / "a_plan.json"), "{\"plan\":\"Ünïcode ✓\"}\n");
    EXPECT_EQ(test::read_raw(downloads() / "a_plan (2).json"), "second");
    struct stat info {};
    ASSERT_EQ(::stat((downloads() / "a_plan.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A QA request runs on the UI thread with the web view: a script answers
// the JSON of its value, pointer and key input arrive as the user's own
// (trusted, at the element under the point), a picture of the view lands as
// a private PNG, a chosen download folder takes the page's next download,
// and a task for a window that is gone is dropped unrun.
TEST_F(GtkShellServicesTest, QaRequestsDriveTheWebViewAsAUserWould) {
    open("main");
    // The button is fixed at 100,120 and is 60x40, so its centre is 130,140, the point the pointer
    // input uses below; the high z-index keeps the page's own content from covering it. The
    // listeners capture at the document, so they see the events before the page's own handlers can
    // stop them.
    ASSERT_EQ(run("main", R"JS(
      const hit = document.createElement('button');
      hit.id = 'qa-hit';
      hit.style.cssText = 'position:fixed;left:100px;top:120px;width:60px;height:40px;z-index:99999';
      document.body.append(hit);
      window.__seen = [];
      for (const type of ['mousedown', 'mouseup', 'click', 'keydown'])
        document.addEventListener(type, (e) => window.__seen.push(
          [type, e.isTrusted, e.target.id || e.target.tagName, e.key ?? null].join(' ')), true);
      return true;
    )JS"),
              "true");
    // Each request in turn, its answer awaited.
    auto ask = [&](WebViewTask task) { ASSERT_TRUE(m_shell->with_webview("main", std::move(task))); };
    // Turns a callback request into a plain call: it starts the request inside a web view task,
    // spins the main loop until the callback has stored its text, and returns it. The captures by
    // reference hold because the function waits for that answer.
    auto answer_of = [&](std::function<void(WebViewAccess&, std::function<void(std::string)>)> start) {
        std::optional<std::string> answer;
        ask([&](WebViewAccess& access) {
            start(access, [&](std::string text) { answer = std::move(text); });
        });
        EXPECT_TRUE(test::spin_until([&] { return answer.has_value(); }));
        return answer.value_or("no answer");
    };
    auto evaluated = [&](std::string script) {
        return answer_of([script](WebViewAccess& access, std::function<void(std::string)> done) {
            access.evaluate(script, [done](std::expected<std::string, std::string> r) {
                done(r ? *r : "error: " + r.error());
            });
        });
    };
    // Adapts requests that yield no value, so success and failure can both be compared as text.
    auto unit = [](std::function<void(std::string)> done) {
        return [done](std::expected<void, std::string> r) { done(r ? "done" : "error: " + r.error()); };
    };
    // Here the script is an expression whose value is the answer, unlike run(), whose script is a
    // function body with a return. undefined has no JSON form and comes back as null; a thrown
    // error comes back as an error text.
    EXPECT_EQ(evaluated("1 + 1"), "2");
    EXPECT_EQ(evaluated("'a\"b'"), R"("a\"b")");
    EXPECT_EQ(evaluated("undefined"), "null");
    EXPECT_TRUE(evaluated("throw new Error('nope')").starts_with("error: "));

    // Input is handled in the page's process and may show up after the request was answered, so
    // the list is read again until the wanted part is there.
    auto seen_with = [&](std::string_view part) {
        std::string seen;
        EXPECT_TRUE(test::spin_until([&] {
            seen = run("main", "return window.__seen.join('|');");
            return seen.find(part) != std::string::npos;
        })) << seen;
        return seen;
    };
    // Move, press and release are separate requests, each answered before the next is sent, which
    // keeps their order certain.
    for (auto kind : {PointerInput::Kind::Move, PointerInput::Kind::Press, PointerInput::Kind::Release})
        EXPECT_EQ(answer_of([&, kind](WebViewAccess& access, std::function<void(std::string)> done) {
                      access.pointer(PointerInput{kind, 130, 140, true}, unit(done));
                  }),
                  "done");
    // A mouse event has no key, and join() writes the null as nothing, hence the space before each
    // bar. The word true is isTrusted, which script-made events cannot have.
    EXPECT_EQ(seen_with("click"), R"("mousedown true qa-hit |mouseup true qa-hit |click true qa-hit ")");
    EXPECT_EQ(answer_of([&](WebViewAccess& access, std::function<void(std::string)> done) {
                  access.key(KeyInput{KeyInput::Kind::Down, "Escape"}, unit(done));
              }),
              "done");
    EXPECT_NE(seen_with("keydown").find("|keydown true "), std::string::npos);
    EXPECT_NE(seen_with("keydown").find(" Escape"), std::string::npos);

    auto const picture = m_root / "shot.png";
    EXPECT_EQ(answer_of([&](WebViewAccess& access, std::function<void(std::string)> done) {
                  access.snapshot_png(picture, unit(done));
              }),
              "done");
    EXPECT_EQ(answer_of([&](WebViewAccess& access, std::function<void(std::string)> done) {
                  access.set_download_folder(m_root / "qa-downloads", unit(done));
              }),
              "done");

    auto png = test::read_raw(picture);
    // The first 24 bytes of a PNG are the 8-byte signature, the length and type of the header
    // chunk, then width and height. Checking the size first keeps the reads below inside the text.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Reads a big-endian 32-bit number. The mask undoes the sign extension of a negative char. For
    // 800 the bytes are 0, 0, 3 and 32, so 3 * 256 + 32.
    auto be32 = [&](std::size_t at) {
        return (unsigned(png[at]) & 0xff) << 24 | (unsigned(png[at + 1]) & 0xff) << 16 |
               (unsigned(png[at + 2]) & 0xff) << 8 | (unsigned(png[at + 3]) & 0xff);
    };
    EXPECT_EQ(be32(16), 800u);
    EXPECT_EQ(be32(20), 600u);
    struct stat info {};
    ASSERT_EQ(::stat(picture.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::filesystem::create_directories(m_root / "qa-downloads");
    EXPECT_EQ(run("main", R"JS(
      const url = URL.createObjectURL(new Blob(['room'], { type: 'application/json' }));
      const saved = await window.__ROOST__.invoke('shell:download|save', { url, name: 'room.json' });
      return saved.name;
    )JS"),
              R"("room.json")");
    EXPECT_EQ(test::read_raw(m_root / "qa-downloads" / "room.json"), "room");

    // Raises a flag when it is destroyed. The task holds it through a shared pointer, so the flag
    // goes up when the last copy of the task is gone, whether it ran or not.
    struct Dropped {
        explicit Dropped(bool* flag) : dropped(flag) {}
        ~Dropped() { *dropped = true; }
        bool* dropped;
    };
    bool dropped = false;
    bool ran = false;
    // The request is accepted although no window has this label. Waiting for the flag first makes
    // the check on `ran` final: a task that has been destroyed cannot run later.
    ASSERT_TRUE(m_shell->with_webview(
        "nowhere", [&ran, guard = std::make_shared<Dropped>(&dropped)](WebViewAccess&) { ran = true; }));
    ASSERT_TRUE(test::spin_until([&] { return dropped; }));
    EXPECT_FALSE(ran);
}

// After awaited commands the web view no longer counts a copy as the user's;
// the desktop's clipboard takes it all the same.
TEST_F(GtkShellServicesTest, ACopyAfterAwaitedCommandsReachesTheDesktopClipboard) {
    open("main");
    // The second write leaves out the text and has to be refused for its arguments, which shows
    // that 'ok' is not simply the answer to everything.
    EXPECT_EQ(run("main", R"JS(
      await window.__ROOST__.invoke('later', {});
      await window.__ROOST__.invoke('later', {});
      const settle = (p) => p.then(() => 'ok', (error) => error.code ?? String(error));
      return [await settle(window.__ROOST__.invoke('shell:clipboard|write_text', { text: 'https://x.test/v/ünï' })),
              await settle(window.__ROOST__.invoke('shell:clipboard|write_text', {}))];
    )JS"),
              R"(["ok","invalid_args"])");
    // Read through GTK, so the text is seen as another program would get it. The call returns a
    // newly allocated string or null, and the caller frees it.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "https://x.test/v/ünï");
    g_free(text);
}

// What the program hands its pages is there before the first of the page's
// own scripts runs, in each window.
TEST(GtkShellPageScript, RunsInEveryAppPageBeforeItsOwnScripts) {
    auto options = served_options();
    // The script notes how many script elements the document has at the moment it runs: 0 means
    // that none of the page's own had been parsed yet.
    options.page_script = "window.__handed = { scripts: document.scripts.length };";
    auto made = create_gtk_shell(std::move(options));
    ASSERT_TRUE(made) << made.error().message;
    // A second window in the same shell has to get the script as well, not just the first.
    for (std::string label : {"main", "players"}) {
        WindowConfig config;
        config.label = label;
        ASSERT_TRUE((*made)->create_window(config));
        ASSERT_NO_FATAL_FAILURE(wait_for_load(**made, label));
        std::optional<std::string> seen;
        (*made)->evaluate_script(label, "return window.__handed ?? null;",
                                 [&](GtkShell::ScriptResult result) {
                                     seen = result ? *result : "error: " + result.error().message;
                                 });
        ASSERT_TRUE(test::spin_until([&] { return seen.has_value(); }));
        EXPECT_EQ(*seen, R"({"scripts":0})") << label;
    }
}

// A QA request for the page's load made while the first load runs answers
// once it has finished, and one made after it at once. The test switches
// that hand a page a script (ROOST_E2E_PAGE_SCRIPT beside the program's own,
// ROOST_E2E_SCRIPT_<LABEL> once a window has loaded) work only in a shell with
// developer tools; without them the same environment changes nothing.
TEST(GtkShellPageScript, TheLoadIsAnsweredWhenItHasFinishedAndTestScriptsRunOnlyWithDeveloperTools) {
    auto const folder =
        std::filesystem::temp_directory_path() / fmt::format("roost-page-script-{}", ::getpid());
    std::filesystem::create_directories(folder);
    // Records the type of what the program's own script sets. "boolean" therefore proves two
    // things at once: that the test script ran, and that it ran after the program's.
    std::ofstream(folder / "page.js") << "window.__test_script = typeof window.__handed;";
    std::ofstream(folder / "window.js") << "return 'window script ran';";
    struct Case {
        DeveloperTools tools;
        std::string_view expected;
    };
    // The expected text joins "the document is no longer loading" with the recorded type. Without
    // developer tools nothing sets __test_script, so its half reads "undefined".
    for (auto const& c :
         {Case{DeveloperTools::On, R"("true boolean")"}, Case{DeveloperTools::Off, R"("true undefined")"}}) {
        SCOPED_TRACE(c.tools == DeveloperTools::On ? "developer tools" : "no developer tools");
        auto const result = folder / "window-result.txt";
        // Removes the result of the previous turn, since the file's existence is what tells
        // whether the window script ran.
        std::filesystem::remove(result);
        ::setenv("ROOST_E2E_PAGE_SCRIPT", (folder / "page.js").c_str(), 1);
        ::setenv("ROOST_E2E_SCRIPT_MAIN_TWO", (folder / "window.js").c_str(), 1);
        ::setenv("ROOST_E2E_RESULT_MAIN_TWO", result.c_str(), 1);
        auto options = served_options();
        options.developer_tools = c.tools;
        options.page_script = "window.__handed = true;";
        auto made = create_gtk_shell(std::move(options));
        ASSERT_TRUE(made) << made.error().message;
        auto& shell = **made;
        WindowConfig config;
        // The label main-two corresponds to MAIN_TWO in the variable names: upper case, with the
        // dash as an underscore.
        config.label = "main-two";
        auto created = shell.create_window(config);
        // Cleared before the assertion on the window, so an early end of the test leaves nothing
        // behind for later ones. The values therefore have to be taken up by the time
        // create_window returns.
        for (auto name : {"ROOST_E2E_PAGE_SCRIPT", "ROOST_E2E_SCRIPT_MAIN_TWO", "ROOST_E2E_RESULT_MAIN_TWO"})
            ::unsetenv(name);
        ASSERT_TRUE(created);
        std::vector<std::string> answers;
        // Asks for the end of the load and only then runs a script that looks at the document.
        // Each answer is appended, so the list's length tells when a question has been settled.
        auto ask = [&] {
            ASSERT_TRUE(shell.with_webview("main-two", [&](WebViewAccess& access) {
                access.when_loaded([&](std::expected<void, std::string> done) {
                    shell.evaluate_script(
                        "main-two",
                        "return (document.readyState !== 'loading') + ' ' + window.__test_script;",
                        [&answers, loaded = done.has_value()](GtkShell::ScriptResult result) {
                            answers.push_back(loaded && result ? *result : "error");
                        });
                });
            }));
        };
        // The first question is asked while the page is still loading and has to wait; the second
        // comes after the load and has to be answered all the same. Both must see the same
        // finished page.
        ask();
        ASSERT_TRUE(test::spin_until([&] { return answers.size() == 1; }));
        ask();
        ASSERT_TRUE(test::spin_until([&] { return answers.size() == 2; }));
        EXPECT_EQ(answers, (std::vector<std::string>{std::string(c.expected), std::string(c.expected)}));
        // The window script was asked for before either question, so its
        // answer, when it runs at all, has come by now.
        if (c.tools == DeveloperTools::On) {
            ASSERT_TRUE(test::spin_until([&] { return std::filesystem::exists(result); }));
            std::ifstream in(result);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text, R"("window script ran")");
        } else {
            EXPECT_FALSE(std::filesystem::exists(result));
        }
    }
    std::filesystem::remove_all(folder);
}

// A free port on this machine's loopback, free again once answered.
std::uint16_t free_loopback_port() {
    // The address is left with port 0, which makes the kernel pick a free port at bind;
    // getsockname then tells which one it was.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is kept in network byte order in the address and is turned back for the caller.
    return ntohs(address.sin_port);
}

bool loopback_listens(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // On loopback a port without a listener refuses at once, so this blocking connect does not
    // hang.
    bool const connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// WebKit's remote inspector listens where an environment variable says as
// soon as a shell with developer tools has made its web view; a shell
// without them (a release build's) clears the variable first and listens
// nowhere. WebKit reads the variables once per process: each shell runs in a
// process of its own, which answers 11 when something listened there and 10
// when nothing did.
TEST(GtkShellInspector, OnlyAShellWithDeveloperToolsListensWhereTheEnvironmentSays) {
    // The threadsafe style starts the test program anew for each child instead of continuing in a
    // bare fork, so WebKit meets the variables in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (char const* variable : {"WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_SERVER"}) {
        for (auto tools : {DeveloperTools::On, DeveloperTools::Off}) {
            SCOPED_TRACE(
                fmt::format("{} with{} developer tools", variable, tools == DeveloperTools::On ? "" : "out"));
            // The child ends with 1 when the window cannot be made and 2 when the page does not
            // load, so neither can be mistaken for 10 or 11. _Exit runs no destructors and no exit
            // handlers, which is why the child removes its web view data folder by hand.
            EXPECT_EXIT(
                {
                    auto const port = free_loopback_port();
                    ::setenv(variable, fmt::format("127.0.0.1:{}", port).c_str(), 1);
                    auto options = served_options();
                    options.developer_tools = tools;
                    auto made = create_gtk_shell(std::move(options));
                    WindowConfig config;
                    config.label = "main";
                    if (!made || !(*made)->create_window(config))
                        std::_Exit(1);
                    bool loaded = false;
                    (*made)->when_loaded("main", [&] { loaded = true; });
                    if (!test::spin_until([&] { return loaded; }))
                        std::_Exit(2);
                    int const code = loopback_listens(port) ? 11 : 10;
                    std::error_code ignored;
                    if (char const* data = std::getenv("WEBVIEW2_USER_DATA_FOLDER"))
                        std::filesystem::remove_all(data, ignored);
                    std::_Exit(code);
                },
                ::testing::ExitedWithCode(tools == DeveloperTools::On ? 11 : 10), "");
        }
    }
}

TEST(GtkShellRun, AWindowOfTheConfigurationThatCannotBeMadeEndsTheRunWith101) {
    auto options = served_options();
    WindowConfig window;
    window.label = "main";
    // The same configuration twice: the first window can be made, and the second fails because its
    // label is taken.
    options.windows = {window, window};
    auto made = create_gtk_shell(std::move(options));
    ASSERT_TRUE(made) << made.error().message;
    bool setup_ran = false;
    (*made)->set_setup_hook([&](Shell&) -> std::expected<void, std::string> {
        setup_ran = true;
        return {};
    });
    ::testing::internal::CaptureStderr();
    // run() has to return by itself with the code; the message goes to the standard error stream,
    // which is captured around the call.
    int code = (*made)->run();
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_NE(err.find("A window labelled 'main' already exists."), std::string::npos) << err;
    // The setup hook must not run when the configured windows could not all be made.
    EXPECT_FALSE(setup_ran);
}

TEST(GtkShellStorage, TheWebViewDataFolderIsMadePrivate) {
    auto root = std::filesystem::temp_directory_path() / ("roost-webview-data-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    // Two levels below a root that does not exist yet, so the shell has to make the parents too.
    auto folder = root / "data" / "webview2";
    // The usual umask, which WebKit would make the folder with; both are put
    // back however the test ends.
    struct Restore {
        // Empty when the variable was not set, so that the destructor can remove it again instead
        // of setting it to an empty text.
        std::optional<std::string> previous;
        // The mask before the test. umask() returns the old value while it sets 022, so one call
        // both saves and changes it.
        mode_t mask;
        std::filesystem::path root;
        // The object is declared before the shell and therefore destroyed after it, so the folder
        // is removed only when the shell is gone, even if an assertion ends the test early.
        ~Restore() {
            ::umask(mask);
            if (previous)
                ::setenv("WEBVIEW2_USER_DATA_FOLDER", previous->c_str(), 1);
            else
                ::unsetenv("WEBVIEW2_USER_DATA_FOLDER");
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        }
    } restore{std::getenv("WEBVIEW2_USER_DATA_FOLDER")
                  ? std::optional<std::string>(std::getenv("WEBVIEW2_USER_DATA_FOLDER"))
                  : std::nullopt,
              ::umask(022), root};
    ::setenv("WEBVIEW2_USER_DATA_FOLDER", folder.c_str(), 1);

    auto made = create_gtk_shell(served_options());
    ASSERT_TRUE(made) << made.error().message;
    WindowConfig config;
    config.label = "main";
    ASSERT_TRUE((*made)->create_window(config));
    ASSERT_NO_FATAL_FAILURE(wait_for_load(**made, "main"));
    // Stores something from the page, which gives WebKit a reason to write into the folder.
    bool stored = false;
    (*made)->evaluate_script("main", "localStorage.setItem('k', 'v'); return true;",
                             [&](GtkShell::ScriptResult) { stored = true; });
    ASSERT_TRUE(test::spin_until([&] { return stored; }));
    // The shell is closed before the modes are read.
    made->reset();

    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    // With the mask 022 a folder made in the ordinary way would be 0777 & ~022 = 0755, so 0700
    // shows that the mode was chosen for it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // So is everything WebKit made inside it.
    std::size_t entries = 0;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(folder)) {
        ++entries;
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0) << entry.path();
        // The mask 077 covers the group's and others' bits; the owner's bits may differ between
        // files and folders.
        EXPECT_EQ(info.st_mode & 077, 0u)
            << entry.path() << " has mode " << std::oct << (info.st_mode & 0777);
    }
    // Without an entry the loop above would have checked nothing and passed.
    EXPECT_GT(entries, 0u);
}

} // namespace
} // namespace roost
