// Squad posts between two real program instances (two data folders, two
// accounts, one stand-in service), driven through the Find Squad page's own
// controls. B browses signed out; A, in a room, publishes a post with that
// room's code and lands on My posts; B signs in and asks to join; A opens the
// post's requests and accepts; B's My requests offers "Join room", which
// asks B's main window to join and B enters A's room. B reports the post,
// blocks A (A's post leaves Browse, Blocked lists A) and unblocks; A closes
// and deletes it. Then B is started again with a squad link, and the hand-off
// dialog joins A's room through the same squad-post join.
//
// B has an X screen of its own, so each picture shows one window. Pictures
// of Browse with filters, the review, My posts with requests and Blocked
// (1440 × 900) are kept in <build>/test-artifacts/squad-finder/. A page
// pauses for a picture by fetching /__shot from the service, which a held
// fault rule keeps waiting until the test has taken it.

#include "base/http.hpp"
#include "base/json.hpp"
#include "base/json_decode.hpp"
#include "base/text.hpp"
#include "e2e/program_with_service.hpp"
#include "e2e/screenshots.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test looks here at its end for the four pictures by name, so a name passed to `shot` in a
// page script becomes a file name in this folder.
fs::path const artifacts = fs::path(ROOST_BINARY_DIR) / "test-artifacts" / "squad-finder";

// The account A signs in as and the owner of both posts. It fills {0} in both long scripts, where
// the page's action keys (block-{0}, unblock-{0}) carry it, while the joiner's fills {1}.
constexpr char const* kOwnerSid = "76561190000000501";
constexpr char const* kJoinerSid = "76561190000000502";

// Shared by every page script. `SERVICE` is replaced with the service's
// address.
constexpr char const* page_helpers = R"JS(
  const service = 'SERVICE';
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, check, ms = 60000) => {
    for (const end = performance.now() + ms * timeScale; performance.now() < end; await sleep(20)) {
      const value = await check();
      if (value) return value;
    }
    throw new Error(`timed out waiting for ${what}; page: ${root()?.innerText?.slice(0, 400) ?? location.hash}`);
  };
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const shot = async (name, extra = {}) => {
    await frames();
    await fetch(`${service}/__shot?${new URLSearchParams({ name, ...extra })}`, { mode: 'no-cors' }).catch(() => {});
  };
  // The test resizes the window at this pause.
  const atSize = async (side) => {
    await shot(`resize-${side}`, { side });
    await until('a 1440x900 window', () => innerWidth === 1440 && innerHeight === 900);
    await frames();
  };
  const preload = () => [...document.querySelectorAll('link[rel=modulepreload]')].find((l) => l.href.includes('/assets/bridge-'));
  await until('the bridge', () => preload() && window.__ROOST__);
  const bridge = await import(preload().href);
  const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
  // Signs in as `sid` through the browser, the service told which account
  // the next sign-in is (A signs in first, B only once A's post is listed). The page refreshes the session itself when it
  // loads, and a sign-in that this overtakes answers stale_auth; it is made
  // again with a fresh plan unless the account is in already.
  const signIn = async (sid, name) => {
    // One plan per attempt: each attempt's browser takes one.
    const plan = () =>
      fetch(`${service}/__control/signin`, { method: 'POST', body: JSON.stringify({ sid, name }), mode: 'no-cors' });
    let answer = null;
    for (let i = 0; i < 5; i += 1) {
      await plan();
      answer = await settle(bridge.invokeDesktop('roost_auth_begin'));
      const session = answer.value ?? (await settle(bridge.invokeDesktop('roost_bootstrap'))).value?.session;
      if (session?.signedIn && session.account?.id === sid) return session;
      if (answer.error && answer.error.code !== 'stale_auth') break;
    }
    throw new Error(`${name} did not sign in: ${JSON.stringify(answer)}`);
  };
  let roomView = null;
  await bridge.subscribeDesktop('roost://room', (next) => { roomView = next; });
  const events = [];
  await bridge.subscribeDesktop('roost://lfg', () => events.push('lfg'));
  await bridge.subscribeDesktop('roost://join-room-requested', (payload) => events.push(`join:${payload?.code}`));
  const chatSays = (text) => (roomView?.room?.chat ?? []).some((line) => line.text === text);
  // A line is in the room once the server has sent it back: the command only
  // hands it to the connection, and a script that ended at once would close
  // the program before it went out.
  const say = async (text) => {
    await bridge.invokeDesktop('roost_room_apply', { op: { op: 'chat', text } });
    await until(`the room's copy of ${text}`, () => chatSays(text));
  };
  const online = (code) => roomView?.code === code && roomView?.state === 'online';

  const root = () => document.querySelector('.social-lfg-root');
  const idle = () => root() && root().getAttribute('aria-busy') === 'false';
  const act = (key) => root()?.querySelector(`[data-lfg-action="${key}"]`);
  const press = async (key) => {
    const button = await until(`the ${key} button`, () => {
      const found = act(key);
      return found && !found.disabled && found;
    });
    button.click();
    await until(`the end of ${key}`, idle);
  };
  const tab = async (name) => {
    (await until(`the ${name} tab`, () => root()?.querySelector(`[data-lfg-tab="${name}"]`))).click();
    await until(`the ${name} view`, idle);
  };
  const activeTab = () => root()?.querySelector('.social-tab.is-active')?.dataset.lfgTab ?? null;
  const card = (id) => root()?.querySelector(`.social-lfg-card[data-post-id="${id}"]`);
  const cardTitled = (title) => [...(root()?.querySelectorAll('.social-lfg-card') ?? [])].find((c) => c.querySelector('h3')?.textContent === title);
  const setField = (form, name, value) => {
    const field = form.querySelector(`[name="${name}"]`);
    if (field.type === 'checkbox') field.checked = value;
    else field.value = value;
    field.dispatchEvent(new Event(field.tagName === 'SELECT' || field.type === 'checkbox' ? 'change' : 'input', { bubbles: true }));
  };
  const openFinder = async () => {
    await until('the shell', () => document.querySelector('.v2-shell'));
    location.hash = '#/find-squad';
    await until('the squad finder', () => idle() && root().querySelector('.social-lfg-content > *'));
  };
  const title = 'Night push on Bakurani';
)JS";

// Replaces the first SERVICE only, by its length of 7. The text must contain it: `find` would
// otherwise give npos and `replace` would throw. `run` passes the helpers alone, before the test's
// script is joined on, so the word in a test's own script is left as it is.
std::string with_service(std::string script, std::string const& base) {
    auto at = script.find("SERVICE");
    script.replace(at, 7, base);
    return script;
}

// Runs two programs against one service and steps in whenever a page pauses. A page's fetch of
// /__shot is held by the rule in `m_rule`; `next_pause` finds it in the service's request log,
// `pictures` resizes or photographs that page's window, and `release` lets the fetch finish so the
// script goes on. The scripts run on their own threads from `run`, so the test's thread is free to
// serve these pauses and must do so before it waits for a result.
class SquadFinderApp : public test::ProgramWithService {
protected:
    // The service comes first, because the hold rule is posted to it and both settings files carry
    // its address.
    void SetUp() override {
        start_service(30s);
        // A skip or a fatal failure inside `start_service` returns from that function only, so it
        // has to be looked for here before anything uses the service.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Larger than the 1440 by 900 window that is later moved to 0,0, so the whole window lies
        // on the screen when it is read.
        auto screen = test::Xvfb::start("1600x1000x24");
        ASSERT_TRUE(screen) << screen.error();
        m_screen.emplace(std::move(*screen));
        // Set before any page starts, so that the first pause is already held. One rule serves
        // both pages for the whole test.
        m_rule = hold("/__shot");
        // `run` points XDG_CONFIG_HOME at config and puts bin at the front of PATH, so both must
        // exist before a program starts.
        for (auto* folder : {&m_a, &m_b}) {
            fs::create_directories(folder->path() / "config");
            fs::create_directories(folder->path() / "bin");
            // The stream is a temporary, so the file is written and closed by the end of the
            // statement, well before the program starts. Each instance gets a cid of its own.
            std::ofstream(folder->path() / "data" / "settings.json")
                << fmt::format(R"({{"cid":"{}","wsBase":"{}","reducedMotion":true}})",
                               folder == &m_a ? "E2ESquadA" : "E2ESquadB", m_service->ws_base());
            // The desktop's opener: follows the login page's redirect like a browser.
            auto opener = folder->path() / "bin" / "xdg-open";
            // The trailing & leaves curl in the background, so the opener returns at once and does
            // not keep its caller waiting for the sign-in. The quotes around $1 keep an address
            // with & in it as one word, and the time limit ends a fetch that gets no answer.
            std::ofstream(opener) << "#!/bin/sh\n"
                                     "curl --silent --location --max-time 20 --output /dev/null \"$1\" &\n";
            // A file made by ofstream has no execute permission, and without it the search through
            // PATH would pass over this opener.
            fs::permissions(opener, fs::perms::owner_all);
        }
    }

    // Posts a rule that holds GET requests for `path` and returns its id, which `release` needs.
    // The rule has to outlast a release, because the same id is released once for each pause.
    // `path` goes into the JSON unescaped, so it must hold no quotes or backslashes.
    std::string hold(std::string const& path) {
        auto rule =
            control(http::Method::Post, "/__control/faults",
                    fmt::format(R"({{"path":"{}","method":"GET","hold":true,"persist":true}})", path));
        return MUST(json::decode_text<json::Value>(rule)).find("id")->as_string();
    }

    // Starts the program on another thread and returns at once. `folder` is kept by reference and
    // must outlive the future; the fixture's own folders do, since the test body's futures are
    // destroyed before the fixture is.
    std::future<test::ProgramRun> run(test::ProgramFolder const& folder, std::string script, int seconds,
                                      std::string const& display, std::string const& argument = "") {
        // The folder is in single quotes but $PATH in double ones, so the shell still expands it.
        // With the folder's bin first, its xdg-open is found before the system's. The trailing
        // space separates this from what follows.
        auto environment =
            fmt::format("PATH='{0}/bin':\"$PATH\" XDG_CONFIG_HOME='{0}/config' ", folder.path().string());
        // With no display given the program inherits this process's own, which is the one
        // `display_of` answers for A.
        if (!display.empty())
            environment += fmt::format("DISPLAY='{}' ", display);
        // The helpers must come first: they wait for the bridge and subscribe to its events, so
        // the script after them can use `bridge`, `roomView` and `events` from its first line.
        script = with_service(std::string(page_helpers), m_service->http_base()) + script;
        // The strings are copied because the locals are gone once `run` returns. The explicit
        // async policy matters: a deferred run would start only at `get`, and `pictures`, which
        // comes before it, would wait for pages that do not exist yet.
        return std::async(std::launch::async, [&folder, script, seconds, environment, argument] {
            return folder.run(test::program_binary, script, seconds, environment, argument);
        });
    }

    // Asks the service for its logged requests to `path` with a number above `after`. An answer
    // that is not the expected JSON gives an empty list, the same as no requests, so callers that
    // poll just try again. The entries are copied out because `answer` ends with this function.
    std::vector<json::Value> logged(std::string const& path, std::uint64_t after = 0) {
        auto answer = json::decode_text<json::Value>(
            control(http::Method::Get, fmt::format("/__control/requests?path={}&after={}", path, after)));
        auto const* log = answer && answer->is_object() ? answer->find("requests") : nullptr;
        return log && log->is_array() ? log->as_array() : std::vector<json::Value>{};
    }

    // Gives an empty string for a missing member, a null or another type, so a script result that
    // lacks a value shows up as a failed comparison and not as a null pointer. The scripts do
    // return null for some texts they could not find.
    static std::string text(json::Value const& value, std::string_view key) {
        auto const* member = value.is_object() ? value.find(key) : nullptr;
        return member && member->is_string() ? member->as_string() : std::string();
    }

    // Accepts headers as an object or as a list of [name, value] pairs. The object is asked for
    // the name as given, while the pairs are compared ignoring case. An entry without headers
    // counts as not having the header.
    static bool has_header(json::Value const& entry, std::string_view name) {
        auto const* headers = entry.find("headers");
        if (headers && headers->is_object())
            return headers->find(name) != nullptr;
        if (headers && headers->is_array())
            for (auto const& pair : headers->as_array())
                if (pair.is_array() && !pair.as_array().empty() && pair.as_array()[0].is_string() &&
                    ascii_equal_ignoring_case(pair.as_array()[0].as_string(), name))
                    return true;
        return false;
    }

    // Waits for the next page at a /__shot pause and answers its query; the
    // picture or the resize happens before the page goes on. A page that
    // never pauses (its run failed) ends the wait after `bound`.
    std::map<std::string, std::string> next_pause(std::chrono::seconds bound) {
        // The sleep stands in the loop's step, so `continue` on an empty log also waits 50 ms
        // before asking again.
        for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(50ms)) {
            // Passing the last number served keeps a pause that was already answered from being
            // taken for a new one. The entry is found while its request is still held, which is
            // what gives the test time to act.
            auto log = logged("/__shot", m_seen);
            if (log.empty())
                continue;
            auto const& entry = log.front();
            // Moves only as far as the entry being served, so pauses logged after it are left for
            // the next call.
            m_seen = static_cast<std::uint64_t>(entry.find("seq")->as_number().as_double());
            std::map<std::string, std::string> query;
            std::string target = text(entry, "target");
            auto q = target.find('?');
            std::string rest = q == std::string::npos ? "" : target.substr(q + 1);
            // Splits the query at each &. For name=resize-a&side=a the first & is at 13, giving
            // name=resize-a; `start` becomes 14, no further & is found, the rest gives side=a and
            // `start` becomes 20, the length, which ends the loop. Nothing is percent-decoded, so
            // names and sides must keep to letters, digits and hyphens.
            for (std::size_t start = 0; start < rest.size();) {
                auto end_at = rest.find('&', start);
                auto piece =
                    rest.substr(start, end_at == std::string::npos ? std::string::npos : end_at - start);
                // A piece without = is dropped.
                if (auto eq = piece.find('='); eq != std::string::npos)
                    query[piece.substr(0, eq)] = piece.substr(eq + 1);
                // The end needs its own case: npos + 1 wraps round to 0 and the loop would start
                // over for ever.
                start = end_at == std::string::npos ? rest.size() : end_at + 1;
            }
            return query;
        }
        // Empty means that time ran out. A real pause cannot look like this, because `shot` sends
        // a name each time.
        return {};
    }

    // Lets the held fetch finish, and with it the page's `shot`. The rule itself stays, so the
    // next pause is held again.
    void release() { control(http::Method::Post, "/__control/faults/" + m_rule + "/release"); }

    // Takes the page's letter, either the `side` of a resize or the first letter of a picture's
    // name. Anything but b means this process's own display, where A runs.
    std::string display_of(std::string const& side) const {
        if (side == "b")
            return m_screen->display();
        // DISPLAY may be unset, and a std::string must not be made from a null pointer.
        char const* own = std::getenv("DISPLAY");
        return own ? own : "";
    }

    // Serves the pages' pauses until `count` pictures are kept.
    void pictures(int count) {
        // Only pictures count, not resizes. The test's 4 therefore covers six pauses: resize-a,
        // a-review, a-requests, resize-b, b-browse and b-blocked.
        for (int kept = 0; kept < count;) {
            auto query = next_pause(240s);
            if (query.empty()) {
                // Not fatal, and the function just returns, so the test goes on to collect the
                // run's result and can print the log of the page that never paused.
                ADD_FAILURE() << "no page paused for a picture; " << kept << " kept";
                return;
            }
            auto const name = query["name"];
            if (name.starts_with("resize-")) {
                // Errors from xdotool are discarded here. The check is in the page: once released,
                // `atSize` waits until its inner size is 1440 by 900 and throws if that never
                // comes.
                test::capture(fmt::format(
                    "DISPLAY='{}' xdotool search --onlyvisible --name '^TARNOCK ROOST$' windowmove 0 0 "
                    "windowsize 1440 900 2>/dev/null",
                    display_of(query["side"])));
            } else {
                // The web view paints a moment after the page went quiet.
                std::optional<test::Picture> picture;
                // Takes pictures 150 ms apart until two in a row are equal in size and in every
                // pixel, at most 40 of them. If the window never settles, the last one taken is
                // kept. A failed capture empties `picture`, so the comparison starts afresh with
                // the next.
                for (int i = 0; i < 40; ++i) {
                    // The first letter picks the screen: a-review is read from A's display and
                    // b-browse from B's. Both windows have the same title, so the display is what
                    // tells them apart.
                    auto now = test::window_screenshot("^TARNOCK ROOST$", display_of(name.substr(0, 1)));
                    if (now && picture && *now == *picture)
                        break;
                    picture = std::move(now);
                    std::this_thread::sleep_for(150ms);
                }
                // Without a picture there is nothing to add here, as `window_screenshot` has
                // already recorded the failure.
                if (picture) {
                    // More than 20 colours on a grid of every third pixel tells a drawn page from
                    // a blank window, which would have one or very few.
                    EXPECT_GT(test::colours_in(*picture, 0, 0, 1440, 900), 20u) << name;
                    test::keep(*picture, artifacts, name, 1440, 900);
                }
                // Counts a failed picture too. Otherwise the loop would ask for one pause more
                // than the scripts make and sit out the full 240 seconds.
                ++kept;
            }
            // Has to come last: until now the page has stood still in its fetch, so what was
            // photographed is the state its script paused in.
            release();
        }
    }

    // Filled in `SetUp`, where a failed start can still fail the test.
    std::optional<test::Xvfb> m_screen;
    std::string m_rule;
    // The log number of the last pause served; 0 asks for the log from its start.
    std::uint64_t m_seen = 0;
    test::ProgramFolder m_a{"squadA"};
    test::ProgramFolder m_b{"squadB"};
};

// The two scripts keep in step through the service and the room. B waits for A's post to be
// listed, A polls for B's request, B polls for the acceptance, and after that chat lines are the
// signals: b-unblocked lets A close the post, handoff-done lets A finish. Both scripts go through
// fmt::format, so braces of the JavaScript are doubled and single ones are placeholders. Renaming
// a chat line or a button key on one side leaves the other waiting until it times out.
TEST_F(SquadFinderApp, PostRequestAcceptJoinReportBlockAndHandOffAcrossTwoInstances) {
    // A's run spans both of B's, hence the longest limit, 900 seconds. It stays in the room to the
    // end because the hand-off joins that same room. Delete is pressed twice: the first press only
    // changes the button to its confirmation, whose text is returned as `armed`, and the second
    // removes the post.
    auto a = run(m_a,
                 fmt::format(R"JS(
      await until('the shell', () => document.querySelector('.v2-shell'));
      await signIn('{0}', 'Kestrel');
      const created = await bridge.invokeDesktop('roost_room_create', {{ team: 'Kestrel', callsign: 'Ace' }});
      const code = created.code;
      await until('an online room', () => online(code));
      await openFinder();
      await atSize('a');

      // The composer: a room code typed in lower case goes out in capitals.
      await tab('new');
      const form = root().querySelector('.social-lfg-form');
      setField(form, 'title', title);
      setField(form, 'description', 'Quiet tactical play.\nComms on, bring smokes.');
      setField(form, 'region', 'EU');
      setField(form, 'activity', 'Tactical');
      setField(form, 'micRequired', true);
      setField(form, 'expiresHours', '6');
      setField(form, 'roomCode', code.toLowerCase());
      form.querySelector('[data-lfg-action="review"]').click();
      await until('the review', () => root().querySelector('.social-lfg-preview .social-lfg-card'));
      await shot('a-review');
      await press('publish');
      await until('My posts', () => activeTab() === 'my_posts' && cardTitled(title));
      const postId = cardTitled(title).dataset.postId;
      const landed = activeTab();

      // B's request, then the list and the acceptance.
      await until("B's request", async () => {{
        const view = await bridge.invokeDesktop('roost_lfg_list_requests', {{ id: postId, cursor: null }});
        const held = view.posts.find((p) => p.id === postId);
        await sleep(400);
        return held?.requests?.some((r) => r.requesterSid === '{1}' && r.status === 'pending');
      }}, 180000);
      await press(`requests-${{postId}}`);
      await until('the accept button', () => act('accept-{1}'));
      await shot('a-requests');
      await press('accept-{1}');
      const accepted = await until('the accepted request', () => card(postId)?.querySelector('.social-request-status')?.textContent);
      const members = await until('B in the room', () => Object.values(roomView?.room?.members ?? {{}}).filter((m) => m.connected).length === 2 && 2, 180000);

      // Once B has reported, blocked and unblocked: close, then delete.
      await until('B unblocked', () => chatSays('b-unblocked'), 240000);
      await tab('my_posts');
      await press(`close-${{postId}}`);
      const closed = card(postId)?.querySelector('.social-lfg-state')?.textContent ?? null;
      await press(`delete-${{postId}}`);
      const armed = act(`delete-${{postId}}`)?.textContent ?? null;
      await press(`delete-${{postId}}`);
      const deleted = !card(postId);
      await until('the hand-off join', () => chatSays('handoff-done'), 300000);
      return {{ code, postId, landed, accepted, members, closed, armed, deleted }};
    )JS",
                             kOwnerSid, kJoinerSid),
                 900, "");

    // `before` is taken ahead of the click, so `order` holds only the events the join caused.
    // Block, like delete, takes two presses, and `armed` is the button's text between them. The
    // last `say` returns only when the room has sent the line back, so A can count on it even
    // though this program then ends.
    auto b = run(m_b,
                 fmt::format(R"JS(
      await openFinder();
      // Signed out: browsing works; A's post shows once it is published.
      await until("A's post", async () => {{
        if (cardTitled(title)) return true;
        await sleep(500);
        if (idle()) await tab('browse');
        return false;
      }}, 240000);
      const signedOut = [...cardTitled(title).querySelectorAll('.social-lfg-actions button')].map((b) => [b.textContent, b.disabled]);
      const filters = root().querySelector('.social-filters');
      setField(filters, 'region', 'EU');
      setField(filters, 'activity', 'Tactical');
      setField(filters, 'micRequired', true);
      await press('filters');
      const filtered = Boolean(cardTitled(title));
      await atSize('b');
      await shot('b-browse');

      await signIn('{1}', 'Marrow');
      await until('the signed-in page', () => idle() && cardTitled(title)?.querySelector('[data-lfg-action^="request-"]:not([disabled])'));
      const postId = cardTitled(title).dataset.postId;
      await press(`request-${{postId}}`);
      const requested = act(`withdraw-${{postId}}`)?.textContent ?? null;

      // My requests offers the room once A accepted.
      await until('the join offer', async () => {{
        await tab('my_requests');
        if (act(`join-${{postId}}`)?.textContent === 'Join room') return true;
        await sleep(700);
        return false;
      }}, 240000);
      const before = events.length;
      act(`join-${{postId}}`).click();
      const code = await until('the join request', () => events.slice(before).find((e) => e.startsWith('join:'))?.slice(5));
      await until("A's room", () => online(code) && location.hash === '#/room', 60000);
      const order = events.slice(before);

      // Report, block, see the block, unblock.
      await openFinder();
      await press(`report-${{postId}}`);
      const reason = await until('the report form', () => card(postId)?.querySelector('[name="reason"]'));
      reason.value = '  Off-topic advertising ';
      reason.dispatchEvent(new Event('input', {{ bubbles: true }}));
      act(`send-report-${{postId}}`).click();
      await until('the sent report', idle);
      await press('block-{0}');
      const armed = act('block-{0}')?.textContent ?? null;
      await press('block-{0}');
      const hidden = !cardTitled(title);
      await tab('blocked');
      const blocked = await until('the block list', () => [...root().querySelectorAll('.social-block-name')].map((n) => n.textContent).join(',') || null);
      await shot('b-blocked');
      await press('unblock-{0}');
      const unblocked = root().querySelector('.social-block-list')?.textContent ?? '';
      await tab('browse');
      const back = Boolean(cardTitled(title));
      await say('b-unblocked');
      return {{ signedOut, filtered, requested, order, code, armed, hidden, blocked, unblocked, back }};
    )JS",
                             kOwnerSid, kJoinerSid),
                 600, m_screen->display());

    // Must come before any `get`: the pages stand still at their pauses until these are served, so
    // waiting for a result first would leave both runs stuck.
    pictures(4);
    // B's first run is the one to wait for here. A cannot finish yet, since its script still waits
    // for handoff-done, which only the second run of B says.
    auto rb = b.get();
    ASSERT_EQ(rb.exit_code, 0) << rb.result << "\n" << rb.log;
    auto vb = MUST(json::decode_text<json::Value>(rb.result));
    std::string const code = text(vb, "code");
    // A missing code comes back from `text` as an empty string and stops the test here, before it
    // is written into the second post and the next script.
    ASSERT_EQ(code.size(), 6u) << rb.result;

    // A second post of A's that B may join, opened on B from a squad link.
    control(http::Method::Post, "/__control/lfg/posts",
            fmt::format(
                R"({{"id":"sq-handoff-1","owner":{{"id":"{}","name":"Kestrel"}},"title":"Second wave",)"
                R"("description":"","region":"EU","language":"en","activity":"Casual","micRequired":false,)"
                R"("status":"open","capacity":6,"memberCount":2,"createdAt":1,"updatedAt":1,)"
                R"("expiresAt":4102444800000,"revision":3,"roomCode":"{}"}})",
                kOwnerSid, code));
    // Made directly in the service and already accepted, so the dialog can offer the join without
    // A doing anything; A's script by now only follows the chat.
    control(http::Method::Post, "/__control/lfg/requests",
            fmt::format(R"({{"postId":"sq-handoff-1","requesterSid":"{}","requesterName":"Marrow",)"
                        R"("status":"accepted"}})",
                        kJoinerSid));
    // Reuses B's folder and screen, which is possible only because the first run has ended. The
    // script does not sign in; it starts from what that run left in the folder. The link is passed
    // as the program's argument, and the script opens no page itself but waits for the dialog.
    auto handoff = run(m_b,
                       fmt::format(R"JS(
      await until('the shell', () => document.querySelector('.v2-shell'));
      const join = await until('the hand-off dialog', () => document.querySelector('dialog.v2-handoff-dialog[open] [data-handoff-action="join"]:not([disabled])'), 120000);
      const shown = document.querySelector('.v2-handoff-post')?.textContent ?? '';
      join.click();
      await until("A's room", () => online('{}') && location.hash === '#/room', 60000);
      await say('handoff-done');
      return {{ shown, events }};
    )JS",
                                   code),
                       300, m_screen->display(), "tarnock://squad/sq-handoff-1");
    auto rh = handoff.get();
    auto ra = a.get();
    ASSERT_EQ(ra.exit_code, 0) << ra.result << "\n" << ra.log;
    ASSERT_EQ(rh.exit_code, 0) << rh.result << "\n" << rh.log;
    auto va = MUST(json::decode_text<json::Value>(ra.result));
    auto vh = MUST(json::decode_text<json::Value>(rh.result));

    // A published under its room's code and landed on My posts.
    EXPECT_EQ(text(va, "code"), code);
    EXPECT_EQ(text(va, "landed"), "my_posts");
    std::string const post_id = text(va, "postId");
    // Holds all logged requests to this path whatever their method: the POSTs are looked at here,
    // the GETs further down.
    auto creates = logged("/api/v2/lfg");
    // The last POST in the log decides. The script typed the code in lower case, so finding it in
    // the body in the room's own spelling shows that the page changed it.
    bool with_code = false;
    for (auto const& entry : creates)
        if (text(entry, "method") == "POST")
            with_code =
                text(entry, "body").find(fmt::format(R"("roomCode":"{}")", code)) != std::string::npos;
    EXPECT_TRUE(with_code) << "the create carried the room's code in capitals";
    EXPECT_EQ(text(va, "accepted"), "accepted") << ra.result;

    // B browsed signed out (no bearer token), with the filters' exact query.
    EXPECT_EQ(json::to_string(*vb.find("signedOut")),
              R"([["Sign in to request",true],["Report",true],["Block",true]])");
    bool anonymous = false;
    bool filtered_anonymous = false;
    for (auto const& entry : creates) {
        // A browses this path too, and so does B after signing in, so requests with a token are
        // passed over and only signed-out browsing is judged.
        if (text(entry, "method") != "GET" || has_header(entry, "Authorization"))
            continue;
        anonymous = true;
        // One matching request is enough, since B also browsed without filters. The whole target
        // is compared, so the order of the parameters counts as well.
        filtered_anonymous |=
            text(entry, "target") == "/api/v2/lfg?limit=60&region=EU&activity=Tactical&micRequired=true";
    }
    EXPECT_TRUE(anonymous);
    EXPECT_TRUE(filtered_anonymous);
    EXPECT_TRUE(vb.find("filtered")->as_bool());

    // The join: the view first, then the main window's join request, and B
    // in A's room.
    EXPECT_EQ(text(vb, "requested"), "Withdraw");
    auto const& order = vb.find("order")->as_array();
    // Fatal, because the next two checks index into the list.
    ASSERT_GE(order.size(), 2u) << rb.result;
    EXPECT_EQ(order[0].as_string(), "lfg") << rb.result;
    EXPECT_EQ(order[1].as_string(), "join:" + code) << rb.result;
    // A value that is not a whole number becomes 0 and fails the comparison.
    EXPECT_EQ(va.find("members")->as_number().to_i64().value_or(0), 2);

    // The report (trimmed by the page), the block and its end.
    auto reports = MUST(json::decode_text<json::Value>(control(http::Method::Get, "/__control/lfg/reports")));
    // Fatal unless there is exactly one, as the entry is indexed next.
    ASSERT_EQ(reports.find("reports")->as_array().size(), 1u);
    auto const& report = reports.find("reports")->as_array()[0];
    EXPECT_EQ(text(report, "reason"), "Off-topic advertising");
    EXPECT_EQ(text(report, "reporterSid"), kJoinerSid);
    EXPECT_EQ(text(report, "postId"), post_id);
    EXPECT_EQ(text(vb, "armed"), "Confirm block");
    EXPECT_TRUE(vb.find("hidden")->as_bool());
    EXPECT_EQ(text(vb, "blocked"), "Kestrel");
    EXPECT_NE(text(vb, "unblocked").find("Nobody is blocked"), std::string::npos) << rb.result;
    EXPECT_TRUE(vb.find("back")->as_bool());
    // Asks the service and not the page, so the unblocking is shown to have reached the service's
    // own records.
    auto blocks = MUST(json::decode_text<json::Value>(control(http::Method::Get, "/__control/lfg/blocks")));
    EXPECT_TRUE(blocks.find("blocks")->as_array().empty());

    // A closed, then deleted (two clicks) the post.
    EXPECT_EQ(text(va, "closed"), "closed");
    EXPECT_EQ(text(va, "armed"), "Confirm delete");
    EXPECT_TRUE(va.find("deleted")->as_bool());
    // Searches the raw answer for the id, because the list still holds the second post and need
    // not be empty. An empty `post_id` would be found at position 0, so a missing id fails here
    // too.
    auto posts = control(http::Method::Get, "/__control/lfg/posts");
    EXPECT_EQ(posts.find(post_id), std::string::npos);

    // The squad link joined through the hand-off dialog.
    EXPECT_NE(text(vh, "shown").find("Second wave"), std::string::npos) << rh.result;
    // The link carries only the post's id, so the program has to have asked the service for that
    // post at least once.
    EXPECT_EQ(logged("/api/v2/lfg/sq-handoff-1").empty(), false);

    // These are the names the scripts pass to `shot`. A picture added to a script has to be added
    // here and to the count given to `pictures`.
    for (auto const* name : {"a-review", "a-requests", "b-browse", "b-blocked"})
        EXPECT_TRUE(fs::exists(artifacts / (std::string(name) + ".ppm"))) << name;
}

} // namespace
} // namespace roost
