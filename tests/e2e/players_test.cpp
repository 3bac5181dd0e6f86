// Two real program instances (two data folders, two accounts, one stand-in
// service) meet on the Players page: each signs in through the browser and
// sees the other under "Other app players"; A, in a room, invites B; B
// accepts in the Players window and presses "Join room" there; B's main
// window alone hears `roost://join-room-requested` and enters A's room; A's
// "Sent" shows the invitation accepted. B going invisible leaves A's roster
// and empties B's invitations. B's Steam friends list is private.
//
// Each instance has an X screen of its own. Pictures at 1440 × 900 (the
// Players window at its own size, 420 × 760, scrolled to the invitation by
// the mouse wheel as a person does, its title bar kept) are kept in
// <build>/test-artifacts/players/: A's Players page, B's Players window with
// the invitation, B in A's room, B's private friends list.

#include "base/json_decode.hpp"
#include "e2e/pauses.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <string>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path const artifacts = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "players";

constexpr char const* kAce = "76561190000000411";
constexpr char const* kBee = "76561190000000412";

// Both main windows: sign-in, the panel's rows and sections, the way into a
// room, and the pause for a picture (`pause(name)` waits at /__shot/<name>).
constexpr char const* main_page = R"JS(
  const pause = async (name) => {
    await frames();
    await fetch(`${service}/__shot/${name}`, { mode: 'no-cors' }).catch(() => {});
  };
  const preload = () => [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  await until('the bridge', () => preload() && window.__ROOST__, 6000);
  const bridge = await import(preload().href);
  await until('the shell', () => document.querySelector('.v2-shell'), 6000);
  const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
  // The page refreshes the session itself when it loads; a call of ours
  // that this overtakes answers stale_auth and is simply made again.
  const newest = async (command, args) => {
    for (let i = 0; ; i += 1) {
      const answer = await settle(bridge.invokeDesktop(command, args));
      if (answer.error?.code !== 'stale_auth' || i === 4) return answer;
    }
  };
  const signIn = async () => {
    const begin = await newest('roost_auth_begin');
    if (!begin.value?.signedIn) throw new Error(`no sign-in: ${JSON.stringify(begin)}`);
  };
  const section = (key) => document.querySelector(`.social-page [data-social-section="${key}"]`);
  const rowNames = (list) => [...document.querySelectorAll(`.social-page [data-social-list="${list}"] .social-name`)].map((n) => n.textContent);
  const rowOf = (list, name) => [...document.querySelectorAll(`.social-page [data-social-list="${list}"] > li`)]
    .find((row) => row.querySelector('.social-name')?.textContent === name) ?? null;
  const byText = (selector, text, root = document) => [...root.querySelectorAll(selector)].find((e) => e.textContent.trim() === text) ?? null;
  const online = () => document.querySelector('.v2-bn-dot.is-online');
  const code = () => document.querySelector('.v2-bn-code')?.textContent ?? '';
  // What the panel and the native side hold, for a failure's message.
  const socialState = async () => {
    const view = await bridge.invokeDesktop('roost_social_snapshot').catch((error) => ({ error: String(error?.message ?? error) }));
    const page = (p) => p && { state: p.state, message: p.message, items: p.items?.map((i) => i.name ?? i.sender?.name) };
    return JSON.stringify({ discovery: view.discovery, signedIn: view.signedIn, message: view.message, error: view.error, roster: page(view.roster), drawn: rowNames('other') });
  };
  const waitFor = async (what, check, tries) => {
    try {
      return await until(what, check, tries);
    } catch (error) {
      throw new Error(`${error.message}; social: ${await socialState()}`);
    }
  };
  const toPlayers = async () => {
    location.hash = '#/players';
    await until('the Players page', () => section('roster'), 3000);
  };
)JS";

// The Players window of B: waits for A's invitation, pictures it, accepts
// it and joins the room from here; notes every join request this window
// hears, and hands its findings to B's main window through the storage the
// two pages share.
constexpr char const* players_window_page = R"JS(
  const heard = [];
  await until('the shell interface', () => window.__ROOST__, 6000);
  await window.__ROOST__.listen('roost://join-room-requested', (message) => heard.push(message.payload));
  const panel = await until('the panel', () => document.querySelector('main.social-popout [data-social-section="incoming"]'), 6000);
  const row = () => [...document.querySelectorAll('.social-popout [data-social-list="incoming"] > li')]
    .find((li) => li.querySelector('.social-name')?.textContent === 'Ace') ?? null;
  const button = (label) => [...(row()?.querySelectorAll('button') ?? [])].find((b) => b.textContent === label && !b.disabled);
  await until("Ace's invitation", () => button('Accept'), 6000);
  // The test turns the mouse wheel over the panel; the scroll area moves,
  // the title bar stays at the window's top.
  await frames();
  await fetch(`${service}/__shot/b-players-wheel`, { mode: 'no-cors' }).catch(() => {});
  await frames();
  const scroller = document.querySelector('.v2-players-popout');
  const shown = (box, within) => box.top >= within.top - 0.5 && box.bottom <= within.bottom + 0.5;
  const accept = button('Accept').getBoundingClientRect();
  const wheel = {
    scrolled: scroller.scrollTop,
    app: document.querySelector('#app').scrollTop + document.scrollingElement.scrollTop,
    chrome: document.querySelector('.v2-window-chrome').getBoundingClientRect().top,
    accept: shown(accept, scroller.getBoundingClientRect()) && shown(accept, { top: 0, bottom: innerHeight }),
    // The sideways turns left everything in place: nothing scrolls across.
    holds: scroller.scrollWidth,
    shows: scroller.clientWidth,
    across: scroller.scrollLeft + document.querySelector('#app').scrollLeft + document.scrollingElement.scrollLeft,
  };
  const at = new URLSearchParams({ x: Math.round(accept.left), y: Math.round(accept.top), w: Math.round(accept.width), h: Math.round(accept.height) });
  await frames();
  await fetch(`${service}/__shot/b-players-window?${at}`, { mode: 'no-cors' }).catch(() => {});
  button('Accept').click();
  await until('the accepted invitation', () => button('Join room'), 3000);
  const accepted = row().textContent;
  button('Join room').click();
  await until('the joined invitation', () => [...row().querySelectorAll('button')].find((b) => b.textContent === 'Joined'), 3000);
  // A join request meant for the main window has had its time to come here.
  await sleep(1500);
  const result = { heard, accepted, wheel, title: document.title, width: innerWidth, height: innerHeight };
  localStorage.setItem('e2e-players-window', JSON.stringify(result));
  return result;
)JS";

class PlayersApp : public test::ProgramWithPauses {
protected:
    void SetUp() override {
        start_service_with_pauses(30s);
        if (IsSkipped() || HasFatalFailure())
            return;
        for (auto* folder : {&m_a, &m_b}) {
            bool const a = folder == &m_a;
            fs::create_directories(folder->path() / "config");
            fs::create_directories(folder->path() / "bin");
            std::ofstream(folder->path() / "data" / "settings.json")
                << fmt::format(R"({{"cid":"{}","name":"{}","wsBase":"{}","reducedMotion":true}})",
                               a ? "E2EPlayA" : "E2EPlayB", a ? "Ace" : "Bee", m_service->ws_base());
            // The desktop's opener: follows the login page's redirect like a browser.
            auto opener = folder->path() / "bin" / "xdg-open";
            std::ofstream(opener) << "#!/bin/sh\n"
                                     "curl --silent --location --max-time 20 --output /dev/null \"$1\" &\n";
            fs::permissions(opener, fs::perms::owner_all);
        }
        // A few other listed players; A's friends are outside the app, B's
        // friends list is private in Steam.
        control(http::Method::Post, "/__control/social",
                fmt::format(R"({{"generatePlayers":4,"friends":{{"of":"{}","friends":[)"
                            R"({{"id":"76561190000000421","name":"Wren","steamState":1,"game":"Tarnock"}},)"
                            R"({{"id":"76561190000000422","name":"Quill","steamState":0}}]}}}})",
                            kAce));
        control(http::Method::Post, "/__control/social",
                fmt::format(R"({{"friends":{{"of":"{}","visible":false,"friends":[]}}}})", kBee));
        for (auto const* name :
             {"a-players", "b-players-wheel", "b-players-window", "b-in-room", "b-private-friends"})
            m_rules[name] = hold(std::string("/__shot/") + name);
    }

    std::future<test::ProgramRun> run(test::ProgramFolder const& folder, std::string const& script,
                                      std::string const& environment) {
        return std::async(std::launch::async, [this, &folder, script, environment] {
            return folder.run(test::program_binary,
                              test::with_service(std::string(test::page_pauses) + main_page + script,
                                                 m_service->http_base()),
                              240,
                              fmt::format("PATH='{0}/bin':\"$PATH\" XDG_CONFIG_HOME='{0}/config' {1}",
                                          folder.path().string(), environment));
        });
    }

    // Waits for the page at the pause `name` and answers the pause's query.
    std::map<std::string, std::string> paused_at(std::string const& name) {
        for (int i = 0; i < 6000; ++i) {
            auto log = requests("/__shot/" + name);
            if (!log.empty())
                return query_of(log.front());
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no page paused at " << name;
        return {};
    }

    // Waits for the page at the pause `name`, keeps the picture of the
    // window titled `title` on `display`, and lets the page go on.
    // `judge` looks at the picture with the pause's query.
    void picture_at(std::string const& name, std::string const& display, std::string const& title,
                    std::function<void(test::Picture const&,
                                       std::map<std::string, std::string> const&)> const& judge = {}) {
        auto query = paused_at(name);
        std::optional<test::Picture> last;
        for (int i = 0; i < 40; ++i) {
            auto now = test::window_screenshot(title, display);
            if (now && last && *now == *last)
                break;
            last = std::move(now);
            std::this_thread::sleep_for(150ms);
        }
        release(m_rules[name]);
        ASSERT_TRUE(last) << "no picture of " << title;
        test::keep(*last, artifacts, name, last->width, last->height);
        // Something is drawn, not one flat colour.
        EXPECT_GT(test::colours_in(*last, 0, 0, last->width, last->height), 20u) << name;
        if (judge)
            judge(*last, query);
    }

    test::ProgramFolder m_a{"playersA"};
    test::ProgramFolder m_b{"playersB"};
    std::map<std::string, std::string> m_rules;
};

TEST_F(PlayersApp, TwoInstancesSeeEachOtherInviteAndJoinFromThePlayersWindow) {
    auto a_screen = test::Xvfb::start("1600x1000x24");
    auto b_screen = test::Xvfb::start("1600x1000x24");
    ASSERT_TRUE(a_screen) << a_screen.error();
    ASSERT_TRUE(b_screen) << b_screen.error();
    std::string const a_display = a_screen->display();
    std::string const b_display = b_screen->display();
    // B's Players window runs a script of its own; its findings come back
    // through B's main window.
    std::ofstream(m_b / "players-window.js")
        << test::with_service(std::string(test::page_pauses) + players_window_page, m_service->http_base());

    // A sign-in that the page's own session check overtakes is made again
    // and visits the login page again: each instance's plan is there for
    // every visit it makes, and B's comes once A is listed.
    auto plan = [&](char const* sid, char const* name) {
        control(http::Method::Delete, "/__control/signin");
        for (int i = 0; i < 4; ++i)
            control(http::Method::Post, "/__control/signin",
                    fmt::format(R"({{"sid":"{}","name":"{}"}})", sid, name));
    };
    plan(kAce, "Ace");
    auto a = run(m_a, R"JS(
      await signIn();
      await toPlayers();
      await waitFor('Bee under Other app players', () => rowNames('other').includes('Bee'), 9000);
      await until('a 1440 × 900 window', () => innerWidth === 1440 && innerHeight === 900, 3000);
      await pause('a-players');
      const sawBee = rowNames('other');

      // Into a room of A's own, then back to invite B to it.
      location.hash = '#/room';
      const field = await until('the start form', () => document.querySelector('input[aria-label="Your callsign"]'));
      field.value = 'Ace';
      for (let i = 0; i < 40 && !online(); i += 1) {
        const create = byText('.v2-bn-start button', 'Create room');
        create.click();
        await until('the answer to the start', () => !create.disabled, 400);
        if (/^[A-Z0-9]{6}$/.test(code())) break;
        await sleep(250);
      }
      await until('an online room', online, 600);
      const room = code();
      await toPlayers();
      const invite = await until("Bee's Invite button", () => {
        const found = byText('button', 'Invite', rowOf('other', 'Bee') ?? document.createElement('li'));
        return found && !found.disabled && found;
      }, 3000);
      invite.click();
      await until('the invitation under Sent', () => rowOf('outgoing', 'Bee'), 3000);
      const sentPending = rowOf('outgoing', 'Bee').textContent;
      await until('the accepted invitation under Sent', () => /accepted/.test(rowOf('outgoing', 'Bee')?.textContent ?? ''), 9000);
      const sentAccepted = rowOf('outgoing', 'Bee').textContent;
      await until('Bee gone from the roster', () => !rowNames('other').includes('Bee'), 9000);
      return { sawBee, room, sentPending, sentAccepted, rosterAfter: rowNames('other') };
    )JS",
                 fmt::format("DISPLAY='{}' ", a_display));
    // A's sign-in took the first plan; B's takes the next.
    bool listed = false;
    for (int i = 0; i < 1200 && !listed; ++i) {
        listed = control(http::Method::Get, "/__control/social").find(fmt::format(R"("id":"{}")", kAce)) !=
                 std::string::npos;
        if (!listed)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(listed) << "A was never listed";
    // A sign-in made again has had its time.
    std::this_thread::sleep_for(2s);
    plan(kBee, "Bee");
    auto b = run(m_b, R"JS(
      const heard = [];
      await bridge.subscribeDesktop('roost://join-room-requested', (payload) => heard.push(payload));
      await signIn();
      await toPlayers();
      await waitFor('Ace under Other app players', () => rowNames('other').includes('Ace'), 9000);
      await until('the private friends list', () => /private/i.test(section('friends')?.textContent ?? ''), 3000);
      await until('a 1440 × 900 window', () => innerWidth === 1440 && innerHeight === 900, 3000);
      await pause('b-private-friends');
      const friends = section('friends').textContent;

      // Ace's invitation is taken in the Players window.
      byText('.social-page .social-popout-button', 'Pop out').click();
      const joined = await until('the join request', () => heard[0]?.code, 9000);
      await until("A's room", () => document.querySelector('.v2-shell')?.dataset.route === 'room' && online() && code() === joined, 3000);
      await sleep(500);
      await pause('b-in-room');
      const players = await until("the Players window's findings", () => localStorage.getItem('e2e-players-window'), 3000);

      // Invisible: out of A's roster, no invitations of B's own.
      await toPlayers();
      const toggle = await until('the listing switch', () => {
        const found = document.querySelector('.social-page .social-visibility');
        return found && !found.disabled && found;
      }, 3000);
      toggle.click();
      await until('the switch off', () => document.querySelector('.social-page .social-visibility')?.getAttribute('aria-checked') === 'false', 3000);
      await until('no invitations', () => rowNames('incoming').length === 0, 3000);
      // A looks for B's absence meanwhile; B stays until A has seen it.
      await sleep(6000);
      return { friends, heard, code: joined, players: JSON.parse(players), incomingAfter: rowNames('incoming') };
    )JS",
                 fmt::format("DISPLAY='{}' ROOST_E2E_SCRIPT_PLAYERS='{}' ROOST_E2E_RESULT_PLAYERS='{}' ",
                             b_display, (m_b / "players-window.js").string(),
                             (m_b / "players-window.json").string()));

    // Both main windows at 1440 × 900 once they are up; the pictures as the
    // pages reach them.
    for (auto const& display : {a_display, b_display}) {
        for (int i = 0; i < 300; ++i) {
            if (!test::capture(
                     fmt::format("DISPLAY='{}' xdotool search --onlyvisible --name '^TARNOCK ROOST$' "
                                 "2>/dev/null",
                                 display))
                     .empty())
                break;
            std::this_thread::sleep_for(100ms);
        }
        resize_window(display, 1440, 900);
    }
    picture_at("a-players", a_display, "^TARNOCK ROOST$");
    picture_at("b-private-friends", b_display, "^TARNOCK ROOST$");
    // B's Players window over its main window at the screen's top left; ten
    // turns of the wheel over its middle, then six sideways.
    paused_at("b-players-wheel");
    test::capture(
        fmt::format("DISPLAY='{0}' xdotool search --onlyvisible --name '^Players . TARNOCK ROOST$' "
                    "windowmove 0 0 windowraise 2>/dev/null; sleep 0.3; DISPLAY='{0}' xdotool "
                    "mousemove 210 420 click --repeat 10 --delay 60 5 click --repeat 6 --delay 60 7",
                    b_display));
    release(m_rules["b-players-wheel"]);
    picture_at("b-players-window", b_display, "^Players . TARNOCK ROOST$",
               [](test::Picture const& picture, auto const& query) {
                   // The window at its own size, its title bar's dark strip
                   // on top, and the Accept button's amber where the page
                   // says it is.
                   EXPECT_EQ(picture.width, 420);
                   EXPECT_EQ(picture.height, 760);
                   auto top = picture.at(picture.width / 2, 4);
                   EXPECT_LT(top[0] + top[1] + top[2], 60) << "the title bar is not at the top";
                   int x = number(query, "x"), y = number(query, "y"), w = number(query, "w"),
                       h = number(query, "h");
                   std::size_t amber = 0, all = 0;
                   for (int py = y + 2; py < y + h - 2 && py < picture.height; ++py)
                       for (int px = x + 2; px < x + w - 2 && px < picture.width; ++px, ++all) {
                           auto p = picture.at(px, py);
                           amber += p[0] > 190 && p[1] > 120 && p[1] < 190 && p[2] < 110 ? 1 : 0;
                       }
                   EXPECT_GT(all, 0u) << "no Accept button in the page's answer";
                   EXPECT_GT(amber * 2, all) << "the Accept button is not where the page shows it";
               });
    picture_at("b-in-room", b_display, "^TARNOCK ROOST$");

    auto ra = a.get();
    auto rb = b.get();
    auto world = [&] { return control(http::Method::Get, "/__control/social"); };
    ASSERT_EQ(ra.exit_code, 0) << ra.result << "\n" << ra.log << "\nthe service's world: " << world();
    ASSERT_EQ(rb.exit_code, 0) << rb.result << "\n" << rb.log << "\nthe service's world: " << world();
    auto va = MUST(json::decode_text<json::Value>(ra.result));
    auto vb = MUST(json::decode_text<json::Value>(rb.result));
    auto text = [](json::Value const& v, std::initializer_list<char const*> path) {
        json::Value const* here = &v;
        for (auto const* key : path)
            here = here && here->is_object() ? here->find(key) : nullptr;
        return here && here->is_string() ? here->as_string() : std::string("<missing>");
    };

    // The invitation went out pending and came back accepted under Sent.
    EXPECT_NE(text(va, {"sentPending"}).find("pending"), std::string::npos) << ra.result;
    EXPECT_NE(text(va, {"sentAccepted"}).find("accepted"), std::string::npos) << ra.result;
    // B's main window alone heard the join request, for A's room, and went in.
    EXPECT_EQ(text(vb, {"code"}), text(va, {"room"})) << rb.result;
    ASSERT_TRUE(vb.find("heard") && vb.find("heard")->is_array());
    EXPECT_EQ(vb.find("heard")->as_array().size(), 1u) << rb.result;
    auto const* players = vb.find("players");
    ASSERT_TRUE(players && players->is_object()) << rb.result;
    EXPECT_TRUE(players->find("heard")->as_array().empty()) << rb.result;
    EXPECT_NE(text(*players, {"accepted"}).find("accepted"), std::string::npos) << rb.result;
    // The window at its own size; the wheel scrolled its panel to the
    // invitation and left its title bar at the top.
    auto number_of = [](json::Value const& v, char const* key) {
        auto const* here = v.is_object() ? v.find(key) : nullptr;
        return here && here->is_number() ? here->as_number().as_double() : -1.0;
    };
    EXPECT_EQ(number_of(*players, "width"), 420.0) << rb.result;
    EXPECT_EQ(number_of(*players, "height"), 760.0) << rb.result;
    auto const* wheel = players->find("wheel");
    ASSERT_TRUE(wheel && wheel->is_object()) << rb.result;
    EXPECT_GT(number_of(*wheel, "scrolled"), 0.0) << rb.result;
    EXPECT_EQ(number_of(*wheel, "app"), 0.0) << rb.result;
    EXPECT_EQ(number_of(*wheel, "chrome"), 0.0) << rb.result;
    EXPECT_TRUE(wheel->find("accept")->is_bool() && wheel->find("accept")->as_bool()) << rb.result;
    EXPECT_LE(number_of(*wheel, "holds"), number_of(*wheel, "shows")) << rb.result;
    EXPECT_EQ(number_of(*wheel, "across"), 0.0) << rb.result;
    // B's friends list says it is private; once B is invisible, no invitations.
    EXPECT_NE(text(vb, {"friends"}).find("private"), std::string::npos) << rb.result;
    EXPECT_TRUE(vb.find("incomingAfter")->as_array().empty()) << rb.result;
    // The service holds the accepted invitation from A to B.
    auto social = MUST(json::decode_text<json::Value>(control(http::Method::Get, "/__control/social")));
    auto const& invites = social.find("invites")->as_array();
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(text(invites[0], {"status"}), "accepted");
}

} // namespace
} // namespace roost
