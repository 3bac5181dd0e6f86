// The game-account scenarios of a capture run: the link started from the
// Account page's card, the login queue with its cancel, a saved queue resumed
// and admitted in later runs, the linked account as the native commands read
// it and as the pages draw it, the home and server pages, sync feedback,
// unlink behind its confirmation, and the renewal advice of an expired game
// connection. Every page and native read goes through the page's own script
// bridge with steps of their own (a 4 s reply wait, 150 ms polls); each
// scenario that passes leaves one evidence file of named checks.

#include "app/qa/game_link_qa.hpp"
#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_page_checks.hpp"
#include "app/qa/qa_pages.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "base/json.hpp"
#include "config/build_settings.hpp"

#include <array>
#include <fmt/format.h>
#include <map>

namespace roost {

namespace {

using namespace std::chrono_literals;
namespace page = qa_page::game_account;
namespace servers = qa_page::game_servers;
namespace progression = qa_page::progression;
using Json = std::expected<json::Value, std::string>;

// The longest one page script or one started native call may take to answer, and also the limit
// for seeing the press on Connect arrive. A page that stops replying therefore ends the scenario
// after about 4 s instead of using up the 30 s of the wait around it.
constexpr auto kReplyWait = 4000ms;
constexpr auto kPoll = 150ms;
// The pause between two looks at the global where a native answer lands. At 100 ms, a call gets at
// most about 40 looks within its 4 s.
constexpr auto kNativePoll = 100ms;
// The usual limit for a page condition or a native state to come true. It goes through the clock's
// cap before use, so the limit in force is the one the clock hands back.
constexpr auto kWait = 30s;
// How long a feedback message has to survive before it is read again. The pause has to outlast the
// page's status polling, since a shorter one would pass before a poll had the chance to erase the
// message.
constexpr auto kPollingPause = 2200ms;
// The most bytes of pretty-printed evidence one scenario may leave; exactly 8192 still passes. It
// is far below the general bound of 262144 because the document here is a short list of named
// checks.
constexpr std::size_t kEvidenceBound = 8192;

// Each scenario, its evidence file, and the page it proves last.
struct Scenario {
    // The name is compared as exact text here and in the branches of run(), so renaming a scenario
    // means changing both places. Otherwise the run takes the wrong flow without any error from
    // this table.
    std::string_view name;
    std::string_view evidence;
    // The page that has to be showing when the evidence is written. A flow that navigates
    // elsewhere before its last check needs this value changed with it, or write() checks the
    // wrong page.
    std::string_view ends_on;
};

// The array's size is part of its type: an added row needs the 10 raised, and a removed row needs
// it lowered, because a leftover slot would hold an empty name that matches an empty scenario
// name.
constexpr std::array<Scenario, 10> kScenarios = {{
    {"game-account-connected", "game-account-connected-checks.json", "account"},
    {"game-account-home", "game-account-home-checks.json", "home"},
    {"game-account-servers", "game-account-servers-checks.json", "status"},
    {"game-account-disconnected", "game-account-disconnected-checks.json", "account"},
    {"game-account-link", "game-account-link-checks.json", "account"},
    {"game-account-queue", "game-account-queue-checks.json", "account"},
    {"game-account-queue-save", "game-account-queue-save-checks.json", "account"},
    {"game-account-queue-resume", "game-account-queue-resume-checks.json", "account"},
    {"game-account-queue-admission", "game-account-queue-admission-checks.json", "account"},
    {"game-account-progression-expired", "game-account-progression-expired-checks.json", "progression"},
}};

// The one scenario that starts with the link already made, so Connect is not pressed. The text has
// to equal its row in the table, because the comparison is on the name alone.
constexpr std::string_view kAutoConnected = "game-account-progression-expired";

// Finds the file name by exact scenario name. It doubles as the test of whether a scenario belongs
// to this area, so an unknown name gives nullopt rather than a default file. The returned view
// points at a string literal and stays valid.
std::optional<std::string_view> evidence_name(std::string_view scenario) {
    for (auto const& s : kScenarios)
        if (s.name == scenario)
            return s.evidence;
    return std::nullopt;
}

// Gives null both for a missing key and for a value that is no object, so the helpers below can be
// handed null, arrays or plain booleans from the page. The pointer reaches into `v` and must not
// outlive it.
json::Value const* member(json::Value const& v, std::string_view key) {
    return v.is_object() ? v.find(key) : nullptr;
}
// Accepts the boolean true and nothing else: a missing key, null, 1 or the text "true" all count
// as not true. A negated call therefore cannot tell false from missing, which is why checks that
// need an explicit false look at the member themselves.
bool is_true(json::Value const& v, std::string_view key) {
    auto const* m = member(v, key);
    return m && m->is_bool() && m->as_bool();
}
bool text_is(json::Value const& v, std::string_view key, std::string_view want) {
    auto const* m = member(v, key);
    return m && m->is_string() && m->as_string() == want;
}
// For scripts whose whole answer is one boolean. An object or a text is never taken as a yes,
// however truthy it would be in the page.
bool is_literal_true(json::Value const& v) {
    return v.is_bool() && v.as_bool();
}

// Turns a condition into a step, so that TRY can end the flow with the given text. The text is
// copied into the error, which lets callers pass a string built on the spot.
QaStep check(bool condition, std::string_view failure) {
    if (condition)
        return {};
    return std::unexpected(std::string(failure));
}

// Gives nullopt for a missing key, a text or a number that is not an integer. Comparing the result
// with a plain number is then enough: a missing "rows" is simply not equal to 2.
std::optional<std::int64_t> integer(json::Value const& v, std::string_view key) {
    auto const* m = member(v, key);
    if (!m || !m->is_number() || !m->as_number().is_integer())
        return std::nullopt;
    return m->as_number().to_i64();
}

// Runs one scenario from start to evidence. run() opens the link, proves the linked account where
// the scenario needs it, then hands over to one flow; the flows gather their findings in
// m_evidence and finish through write(). A failing step returns before write(), so no evidence is
// written for it.
class GameAccount {
public:
    // Keeps references to the scenario, its window and the window's clock, so the scenario has to
    // outlive this object. The one caller builds it and runs it within a single statement.
    GameAccount(QaScenario const& scenario)
        : m_s(scenario), m_w(scenario.window), m_clock(scenario.window.clock()) {}

    QaStep run() {
        auto name = m_s.name;
        // These two entries go in first because they identify the document; write_keys() carries
        // them over even when it drops other findings.
        m_evidence["qaIdentifier"] = json::Value(m_s.app().identifier());
        m_evidence["scenario"] = json::Value(std::string(name));
        // A name outside the table would also land in this branch, since the question is answered
        // with false for it. run_game_account_scenario() has already refused such names before
        // this point.
        if (!game_account_scenario_clicks_connect(name))
            return progression_expired();
        TRY(open_link());
        // The queue scenarios leave before verify_linked(), because they end while the link is
        // still queued or has been canceled, and waiting for "linked" would only run into the time
        // limit.
        if (name == "game-account-queue" || name == "game-account-queue-save" ||
            name == "game-account-queue-resume")
            return queue(name);
        auto deadline = std::chrono::milliseconds(kWait);
        // The queue has to be seen before admission is awaited; otherwise a link that never queued
        // would pass as an admitted one. The elapsed text is not asked for here, and the wait for
        // "linked" grows from 30 s to 80 s because it includes the time spent in the queue.
        if (name == "game-account-queue-admission") {
            TRY(wait_link_state("queued", kWait));
            TRY(wait_queue("resumed queue before admission", true, false));
            deadline = 80s;
        }
        // From here each remaining scenario starts from a proven linked account, including the one
        // that goes on to lose its link. That is why "linked" is true in its evidence: it records
        // this moment, not the end of the run.
        TRY(verify_linked(deadline));
        if (name == "game-account-home")
            return home();
        if (name == "game-account-servers")
            return server_list();
        if (name == "game-account-disconnected")
            return disconnected();
        if (name == "game-account-link")
            return link();
        // The plain connected scenario and the admission scenario end here without a flow of their
        // own. The flag tells their evidence apart: true when the link came out of a resumed
        // queue.
        m_evidence["resumed"] = json::Value(name == "game-account-queue-admission");
        return write();
    }

private:
    // --- scripts ---

    Json run_json(std::string const& script) {
        // Evaluates one script and parses what comes back. A script error, a late reply and an
        // unreadable reply are all failures, and wait() does not retry a failed read, so scripts
        // should answer false or null for "not yet" rather than throw.
        auto reply = m_w.execute_script(script, QaWait{kReplyWait, "game-account QA script timed out"});
        if (!reply)
            return std::unexpected(reply.error());
        // A script may return a plain value or the text made by JSON.stringify. Unwrapping the
        // string literal first lets both forms parse to the same value.
        auto parsed = json::parse(qa_reply_text(*reply));
        if (!parsed)
            return std::unexpected(std::string("game-account QA script returned invalid JSON"));
        return std::move(*parsed);
    }

    // The polling loop behind the waits. `read` fetches a value and `done` judges it: true returns
    // that value, false polls again, and an error ends the wait at once, for states that can no
    // longer turn good. Callers get the very value that satisfied the condition, so they can check
    // it further without a second read.
    template <typename Read, typename Done>
    Json wait(std::string_view label, std::chrono::milliseconds limit, Read read, Done done,
              std::chrono::milliseconds interval = kPoll) {
        auto const start = m_clock.now();
        auto const cap = m_clock.cap(limit);
        while (true) {
            // The limit is tested before each read, so there is no last look once it has passed,
            // while a read already under way may run over it by its own reply time.
            if (m_clock.now() - start >= cap)
                return std::unexpected(fmt::format("timed out waiting for {}", label));
            auto value = read();
            if (!value)
                return value;
            auto decided = done(*value);
            if (!decided)
                return std::unexpected(decided.error());
            if (*decided)
                return value;
            m_clock.sleep(interval);
        }
    }

    // Waits up to 30 s for a page script to satisfy `done` and throws the value away. Without a
    // `done`, the script has to answer literally true; a script that returns an object needs its
    // own judge, or the wait could never end well.
    QaStep condition(std::string_view label, std::string const& script,
                     std::function<std::expected<bool, std::string>(json::Value const&)> done = {}) {
        if (!done)
            done = [](json::Value const& v) -> std::expected<bool, std::string> {
                return is_literal_true(v);
            };
        auto seen = wait(
            label, kWait, [&] { return run_json(script); }, done);
        if (!seen)
            return std::unexpected(seen.error());
        return {};
    }

    // Builds a script expression, not a statement, so it can be placed inside other scripts. It
    // gives the first button with exactly this trimmed text that is enabled, attached and has a
    // box, else undefined. `root` goes in as raw script and has to be an expression, while `text`
    // is quoted.
    static std::string visible_button(std::string_view root, std::string_view text) {
        return fmt::format(
            "Array.from(({}).querySelectorAll('button')).find((b) => (b.textContent || '').trim() === "
            "{} && !b.disabled && b.isConnected && b.getClientRects().length > 0)",
            root, qa_literal(text));
    }

    // Looks through the whole document, whereas click_button() prefers an open dialog. It proves
    // that a usable button with the text exists, not that the next click will find that same one.
    QaStep wait_button(std::string_view text) {
        return condition("game-account connect action",
                         fmt::format("Boolean({})", visible_button("document", text)));
    }

    // Clicks by script and answers whether a button was found; the error is kept for a script that
    // failed. Callers therefore test twice, TRY for the failure and check() for false. An open
    // dialog is searched instead of the document, which decides between buttons that share a
    // label.
    std::expected<bool, std::string> click_button(std::string_view text) {
        auto clicked = run_json(fmt::format(R"JS((() => {{
  const root = document.querySelector({}) || document;
  const button = {};
  if (!button) return false;
  button.click();
  return true;
}})())JS",
                                            qa_literal(page::dialog), visible_button("root", text)));
        if (!clicked)
            return std::unexpected(clicked.error());
        return is_literal_true(*clicked);
    }

    // Connect is pressed as a pointer presses it, at its centre, so a
    // control covered by another element takes no click. The centre is
    // hit-tested once the page has drawn the frame after the scroll that
    // brought Connect into view (a cover laid out after the scroll is seen),
    // and the press counts only when the button itself received the
    // trusted press and click: a cover that takes the press and clicks the
    // button by script does not count. The click started the link only
    // when a "game_link_start" message went out through the script
    // interface while it was dispatched, that is from the card's own
    // handler; a start from elsewhere, later, is not the click's.
    QaStep press_connect() {
        auto const button = visible_button("root", page::connect);
        auto const root = fmt::format("(document.querySelector({}) || document)", qa_literal(page::dialog));
        // The button is scrolled to the middle without animation, then two nested animation frames
        // are requested: the inner callback runs in the frame after the outer one, when the first
        // frame has been drawn. The flag is set to false beforehand so that an earlier true cannot
        // be mistaken for this scroll.
        auto scrolled = run_json(fmt::format(R"JS((() => {{
  const root = {};
  const button = {};
  if (!button) return JSON.stringify({{ missing: true }});
  button.scrollIntoView({{ block: 'center', inline: 'center', behavior: 'instant' }});
  window.__qaConnectFramed = false;
  requestAnimationFrame(() => requestAnimationFrame(() => {{ window.__qaConnectFramed = true; }}));
  return JSON.stringify({{ scrolled: true }});
}})())JS",
                                             root, button));
        if (!scrolled)
            return std::unexpected(scrolled.error());
        if (!is_true(*scrolled, "scrolled"))
            return std::unexpected(std::string("game-account connect action was unavailable"));
        TRY(condition("game-account connect action drawn", "window.__qaConnectFramed === true"));
        // Finding the button again, the hit test and the placing of the listeners share one
        // script, so the page cannot change between them. The listeners sit on the window in the
        // capture phase and run ahead of the button's own handler, so the count of link starts is
        // taken before that handler can add to it. The zero timeout compares the counts once the
        // click has been dispatched.
        auto target = run_json(fmt::format(R"JS((() => {{
  const root = {};
  const button = {};
  if (!button) return JSON.stringify({{ missing: true }});
  const r = button.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  const hit = document.elementFromPoint(x, y);
  if (!hit || !button.contains(hit)) return JSON.stringify({{ covered: true }});
  if (typeof window.__qaPostedLinkStarts !== 'number') return JSON.stringify({{ unwatched: true }});
  const press = {{ pressed: false, onButton: false, seen: false, clicked: false, during: false, started: false }};
  window.__qaConnectPress = press;
  const mine = (event) => event.isTrusted && event.target instanceof Node && button.contains(event.target);
  const down = (event) => {{
    if (!event.isTrusted || event.button !== 0) return;
    window.removeEventListener('mousedown', down, true);
    press.pressed = true;
    press.onButton = mine(event);
  }};
  const click = (event) => {{
    if (!event.isTrusted) return;
    window.removeEventListener('click', click, true);
    press.seen = true;
    press.clicked = mine(event);
    press.during = true;
    const before = window.__qaPostedLinkStarts;
    setTimeout(() => {{ press.started = window.__qaPostedLinkStarts > before; press.during = false; }}, 0);
  }};
  window.addEventListener('mousedown', down, true);
  window.addEventListener('click', click, true);
  return JSON.stringify({{ x, y }});
}})())JS",
                                           root, button));
        if (!target)
            return std::unexpected(target.error());
        if (is_true(*target, "covered"))
            return std::unexpected(std::string("game-account connect action is covered by another element"));
        if (is_true(*target, "unwatched"))
            return std::unexpected(
                std::string("game-account connect press cannot be watched in this launch"));
        // A button that vanished after the scroll answers with "missing" and carries no
        // coordinates, so it is caught here. Otherwise the two numbers are the centre within the
        // viewport: left 100 and width 80 give x 140.
        auto const* x = member(*target, "x");
        auto const* y = member(*target, "y");
        if (!x || !y || !x->is_number() || !y->is_number())
            return std::unexpected(std::string("game-account connect action was unavailable"));
        auto const px = x->as_number().as_double();
        auto const py = y->as_number().as_double();
        // The pointer is moved to the spot with no button held before it is pressed, so the page
        // sees the same sequence as from a real mouse. Press and release use the same point, which
        // is what makes the web view produce a click.
        TRY(qa_dispatch_pointer(m_w, "mouseMoved", px, py, QaButton::None));
        TRY(qa_dispatch_pointer(m_w, "mousePressed", px, py, QaButton::Left));
        TRY(qa_dispatch_pointer(m_w, "mouseReleased", px, py, QaButton::Left));
        // Polls the record the listeners fill in. A press that landed elsewhere fails at once,
        // since no later event can mend it. A click that was seen is not enough while "during" is
        // true: the count of link starts is compared only after dispatch, and reading earlier
        // would report "started" as false too soon.
        auto pressed = wait(
            "game-account connect press", kReplyWait,
            [&] { return run_json("JSON.stringify(window.__qaConnectPress || null)"); },
            [](json::Value const& v) -> std::expected<bool, std::string> {
                if (is_true(v, "pressed") && !is_true(v, "onButton"))
                    return std::unexpected(
                        std::string("game-account connect action is covered by another element"));
                return is_true(v, "seen") && !is_true(v, "during");
            });
        if (!pressed)
            return std::unexpected(pressed.error());
        TRY(check(is_true(*pressed, "clicked"), "game-account connect action is covered by another element"));
        return check(is_true(*pressed, "started"), "game-account connect press did not start the link");
    }

    // A game-account capture holds the page's own start of the link, so the
    // card offers Connect: the link starts with the click, and only a click
    // that starts it counts.
    QaStep open_link() {
        TRY(wait_button(page::connect));
        TRY(press_connect());
        // The press has shown that the page sent the start message; this asks the native side
        // whether it acted on it. Either sign is enough, because a quick link may no longer be
        // busy at the first read but has then left "idle". A read without a state text counts as
        // neither.
        auto started = wait(
            "game-account link start", kWait, [&] { return read_link_status(); },
            [](json::Value const& v) -> std::expected<bool, std::string> {
                auto const* state = member(v, "state");
                return is_true(v, "busy") || (state && state->is_string() && state->as_string() != "idle");
            });
        if (!started)
            return std::unexpected(started.error());
        m_evidence["startClicked"] = json::Value(true);
        return {};
    }

    // Waits for the dialog to be present or absent, as asked. Flows need this between clicks,
    // because click_button() picks its search root by whether the dialog is there.
    QaStep wait_dialog(bool open) {
        return condition("game-account confirmation dialog",
                         fmt::format("Boolean(document.querySelector({}))", qa_literal(page::dialog)),
                         [open](json::Value const& v) -> std::expected<bool, std::string> {
                             return v.is_bool() && v.as_bool() == open;
                         });
    }

    // --- native reads ---

    Json native(std::string_view command, std::string_view global, std::string_view derive,
                std::string_view label) {
        // Starts the call and returns without waiting for the promise, whose answer is stored in a
        // global that later scripts read. The global is set to null first, so null means
        // "pending"; for that reason `derive` has to return an object, never null. A rejected call
        // stores an error object, which comes back as an ordinary value without the expected
        // members.
        auto started = run_json(fmt::format(R"JS((() => {{
  const bridge = window.__ROOST__;
  if (!bridge || typeof bridge.invoke !== 'function') return {{ error: true }};
  window.{0} = null;
  bridge.invoke({1}).then(
    (answer) => {{ window.{0} = ({2})(answer); }},
    () => {{ window.{0} = {{ error: true }}; }});
  return {{ started: true }};
}})())JS",
                                            global, qa_literal(command), derive));
        if (!started)
            return started;
        // A missing bridge ends the read with the caller's label, and with it any wait around it.
        // A rejected call, in contrast, leaves the wait free to ask again.
        if (!is_true(*started, "started"))
            return std::unexpected(std::string(label));
        auto const start = m_clock.now();
        while (true) {
            if (m_clock.now() - start >= kReplyWait)
                return std::unexpected(std::string("game-account QA native call timed out"));
            // The pending marker keeps "no answer yet" apart from every object the call can store,
            // including the one for a rejection.
            auto polled = run_json(fmt::format(
                "JSON.stringify(window.{0} === null ? {{ pending: true }} : window.{0})", global));
            if (!polled)
                return polled;
            if (!is_true(*polled, "pending"))
                return polled;
            m_clock.sleep(kNativePoll);
        }
    }

    // Reduces the status to three fields with fixed types. A state that is not a text becomes null
    // and so matches no awaited state.
    Json read_link_status() {
        return native(
            "game_link_status", "__qaGameLinkRead",
            "(a) => ({ state: a && a.state && typeof a.state.state === 'string' ? a.state.state : null, "
            "signedIn: Boolean(a) && a.signedIn === true, busy: Boolean(a) && a.busy === true })",
            "game-account status");
    }

    // Cash and gold are passed on only as text, so an amount given as a number shows up as null
    // and fails the comparison. "masteryUnknown" is true both when there is no snapshot and when
    // the snapshot has no mastery, so it proves something only together with the cash and gold
    // checks.
    Json read_account() {
        return native("game_account_me", "__qaGameAccountRead", R"JS((a) => {
    const data = a && a.data;
    const snapshot = data ? data.snapshot : undefined;
    const wallet = snapshot ? snapshot.wallet : undefined;
    return {
      linked: Boolean(data) && data.linked === true,
      status: data && typeof data.status === 'string' ? data.status : null,
      snapshotCash: wallet && typeof wallet.cash === 'string' ? wallet.cash : null,
      snapshotGold: wallet && typeof wallet.goldBars === 'string' ? wallet.goldBars : null,
      masteryUnknown: snapshot === null || snapshot === undefined || snapshot.mastery === null || snapshot.mastery === undefined,
      bindingUnverified: Boolean(data) && data.bindVerified === false,
    };
  })JS",
                      "game-account account");
    }

    // Polls the native side rather than the page, so the state is known even where the page draws
    // it later. The page has to be checked separately.
    Json wait_link_state(std::string_view state, std::chrono::milliseconds limit) {
        return wait(
            "game-account native link state", limit, [&] { return read_link_status(); },
            [&](json::Value const& v) -> std::expected<bool, std::string> {
                return text_is(v, "state", state);
            });
    }

    // Requires a real boolean equal to `linked`. A rejected read has no such member, so while
    // waiting for false it is not mistaken for a removed account.
    Json wait_account_linked(bool linked) {
        return wait(
            "game-account native account state", kWait, [&] { return read_account(); },
            [&](json::Value const& v) -> std::expected<bool, std::string> {
                auto const* m = member(v, "linked");
                return m && m->is_bool() && m->as_bool() == linked;
            });
    }

    // --- page reads ---

    std::expected<std::string, std::string> read_message() {
        // A page without the message element reads as an empty text, not as a failure, so waits
        // can start before the element is drawn.
        auto read = TRY(run_json(fmt::format("JSON.stringify({{ text: (document.querySelector({}) || {{ "
                                             "textContent: '' }}).textContent || '' }})",
                                             qa_literal(page::message))));
        auto const* text = member(read, "text");
        return text && text->is_string() ? text->as_string() : std::string();
    }

    // Waits for exactly this text, spaces included. The text is wrapped in a JSON value because
    // wait() deals in those; the value is a string by construction, so as_string() needs no test.
    QaStep wait_message(std::string_view expected) {
        auto seen = wait(
            "sync feedback", kWait,
            [&]() -> Json {
                auto text = read_message();
                if (!text)
                    return std::unexpected(text.error());
                return json::Value(*text);
            },
            [&](json::Value const& v) -> std::expected<bool, std::string> {
                return v.as_string() == expected;
            });
        if (!seen)
            return std::unexpected(seen.error());
        return {};
    }

    // Pauses, then reads once. Call it right after wait_message() with the same text: the first
    // proves that the message came, this one that it is still there after the page has had time to
    // poll.
    QaStep message_stays(std::string_view expected, std::string_view failure) {
        m_clock.sleep(kPollingPause);
        return check(TRY(read_message()) == expected, failure);
    }

    // Looks figures up by their label instead of their position, so a reordered card still reads
    // correctly. A label that is not on the page gives null, which equals no expected text. The
    // same selector serves the Account and home pages, so callers have to know which page is
    // drawn.
    Json read_rendered() {
        return run_json(fmt::format(R"JS((() => {{
  const value = (label) => {{
    for (const metric of document.querySelectorAll({0})) {{
      const name = (metric.querySelector('span')?.textContent || '').trim();
      if (name === label) return (metric.querySelector('strong')?.textContent || '').trim();
    }}
    return null;
  }};
  const note = document.querySelector({1})?.textContent || '';
  return JSON.stringify({{ cash: value({2}), gold: value({3}), mastery: value({4}),
                          unverified: note.includes('Unverified binding') }});
}})())JS",
                                    qa_literal(page::metric), qa_literal(page::profile_note),
                                    qa_literal(page::cash_label), qa_literal(page::gold_label),
                                    qa_literal(page::mastery_label)));
    }

    static bool fixture_drawn(json::Value const& r) {
        return text_is(r, "cash", page::cash) && text_is(r, "gold", page::gold) &&
               text_is(r, "mastery", page::mastery_unknown);
    }

    // Compares all three figures in one read, so a card that is only partly filled in keeps the
    // wait going instead of failing it.
    Json wait_rendered() {
        return wait(
            "game-account rendered snapshot", kWait, [&] { return read_rendered(); },
            [](json::Value const& r) -> std::expected<bool, std::string> { return fixture_drawn(r); });
    }

    // Waits until the queue is visible and its text holds every expected part. A fresh queue has
    // to show its position and estimate, a resumed one has to say that both are unknown. `elapsed`
    // matters only for a resumed queue, since a fresh one is always asked for the elapsed text.
    QaStep wait_queue(std::string_view label, bool resumed, bool elapsed) {
        return condition(label,
                         fmt::format(R"JS((() => {{
  const queue = document.querySelector({});
  if (!queue || queue.hidden) return false;
  const text = queue.textContent || '';
  return [{}].every((part) => text.includes(part));
}})())JS",
                                     qa_literal(page::queue),
                                     resumed ? (elapsed ? R"('Position unknown','ETA unknown','Elapsed')"
                                                        : R"('Position unknown','ETA unknown')")
                                             : R"('Position 9','ETA 90s','Elapsed')"));
    }

    // Only asks for the route; the caller has to wait for the new page to be drawn. The assignment
    // sits in a comma expression so that the script answers true, and the outcome is kept in
    // m_hash_failure, which callers test right after.
    void go(std::string_view hash) {
        m_hash_failure = run_json(fmt::format("(location.hash = {}, true)", qa_literal(hash)));
    }

    // --- the shared verification ---

    QaStep verify_linked(std::chrono::milliseconds deadline) {
        auto link = TRY(wait_link_state("linked", deadline));
        TRY(check(text_is(link, "state", "linked"), "game-account link did not reach linked state"));
        auto a = TRY(wait_account_linked(true));
        TRY(check(is_true(a, "linked"), "game-account account read did not report linked"));
        TRY(check(text_is(a, "status", "unverified"), "game-account QA did not preserve unverified binding"));
        TRY(check(text_is(a, "snapshotCash", "10000"),
                  "game-account QA snapshot cash did not match the fixture"));
        TRY(check(text_is(a, "snapshotGold", "0"),
                  "game-account QA snapshot gold did not match the fixture"));
        TRY(check(is_true(a, "masteryUnknown"), "game-account QA mastery was not unknown"));
        TRY(check(is_true(a, "bindingUnverified"), "game-account QA binding was not unverified"));
        auto r = TRY(wait_rendered());
        // Fetches the raw sizes instead of a verdict from the page, so that a failure can quote
        // the numbers that did not fit.
        auto geometry = TRY(run_json(fmt::format(
            "JSON.stringify(Array.from(document.querySelectorAll({})).map((e) => ({{ w: e.clientWidth, sw: "
            "e.scrollWidth, h: e.clientHeight, sh: e.scrollHeight, overflow: getComputedStyle(e).overflow "
            "}})))",
            qa_literal(fmt::format("{} strong", page::metric)))));
        TRY(check(geometry.is_array() && game_account_metric_geometry_fits(geometry),
                  "game-account metric geometry: " + json::to_string(geometry)));
        TRY(check(text_is(r, "cash", page::cash), "game-account rendered cash did not match the fixture"));
        TRY(check(text_is(r, "gold", page::gold), "game-account rendered gold did not match the fixture"));
        TRY(check(text_is(r, "mastery", page::mastery_unknown),
                  "game-account rendered mastery was not unknown"));
        m_evidence["linked"] = json::Value(true);
        m_evidence["snapshotCash"] = json::Value("10000");
        m_evidence["snapshotGold"] = json::Value("0");
        m_evidence["masteryUnknown"] = json::Value(true);
        m_evidence["bindingUnverified"] = json::Value(true);
        return {};
    }

    // --- the flows ---

    QaStep queue(std::string_view name) {
        bool resumed = name == "game-account-queue-resume";
        TRY(wait_link_state("queued", kWait));
        TRY(wait_queue("queue detail render", resumed, true));
        m_evidence["linked"] = json::Value(false);
        m_evidence["queueDisplayed"] = json::Value(true);
        // Returns before the cancel, so the link is still queued when the scenario ends and a
        // later run has something to resume.
        if (name == "game-account-queue-save")
            return write();
        TRY(wait_button(page::cancel));
        TRY(check(TRY(click_button(page::cancel)), "queue cancel unavailable"));
        // The native state is awaited first and the page after it. The element must still exist
        // and be hidden, so a page that has not been drawn at all does not pass as a canceled
        // queue.
        TRY(wait_link_state("idle", kWait));
        TRY(condition("queue canceled render", fmt::format(R"JS((() => {{
  const queue = document.querySelector({});
  const heading = document.querySelector({});
  return Boolean(queue) && queue.hidden && Boolean(heading) && heading.textContent === {};
}})())JS",
                                                           qa_literal(page::queue), qa_literal(page::heading),
                                                           qa_literal(page::not_connected))));
        m_evidence["canceled"] = json::Value(true);
        m_evidence["resumed"] = json::Value(resumed);
        return write();
    }

    // The link is first seen as "linked", and only after the progression page has been opened does
    // the native state have to become "needsRelink". Seeing both in this order shows that the
    // connection expired during the run.
    QaStep progression_expired() {
        m_evidence["startClicked"] = json::Value(false);
        TRY(wait_link_state("linked", kWait));
        TRY(wait_account_linked(true));
        go("#/progression");
        TRY(m_hash_failure);
        // Everything is judged from one reading, so the advice, the link to the Account page and
        // the end of the busy state have to hold together. The cancellation wording must be
        // absent, because an expired connection should not be reported as a cancelled request.
        TRY(condition("expired progression recovery",
                      fmt::format(R"JS(JSON.stringify({{
  text: document.querySelector({})?.textContent || '',
  href: document.querySelector({})?.getAttribute('href') ?? null,
  busy: document.querySelector({})?.getAttribute('aria-busy') ?? null,
}}))JS",
                                  qa_literal(progression::panel), qa_literal(progression::recovery_link),
                                  qa_literal(progression::body)),
                      [](json::Value const& v) -> std::expected<bool, std::string> {
                          auto const* t = member(v, "text");
                          std::string text = t && t->is_string() ? t->as_string() : std::string();
                          // The script turns a missing aria-busy attribute into null, so null
                          // means the page has finished loading; any text, even "false", keeps the
                          // wait going.
                          auto const* busy = member(v, "busy");
                          return text.contains("Game connection needs renewal") && text.contains("4848") &&
                                 text.contains("Support") && !text.contains("cancelled or replaced") &&
                                 text_is(v, "href", "#/account") && (!busy || busy->is_null());
                      }));
        TRY(wait_link_state("needsRelink", kWait));
        // A second refresh has to leave the advice and the earlier observations in place, not
        // replace them. The stage width gets one pixel of tolerance: with a client width of 900, a
        // scroll width of 901 passes and 902 does not.
        TRY(check(TRY(click_button(progression::refresh)), "expired progression refresh unavailable"));
        TRY(condition("repeated expired refresh and layout", fmt::format(R"JS((() => {{
  const panel = document.querySelector({});
  const stage = document.querySelector('.v2-stage');
  if (!panel || !stage) return false;
  const text = panel.textContent || '';
  return text.includes('Game connection needs renewal') && text.includes('observed') &&
    text.includes('Open Steam') && stage.scrollWidth <= stage.clientWidth + 1;
}})())JS",
                                                                         qa_literal(progression::panel))));
        for (auto key : {"autoConnected", "linked", "renewalExplained", "cachedRolesVisible", "recoveryLink",
                         "noCancelledMessage"})
            m_evidence[key] = json::Value(true);
        return write();
    }

    // Requires the home page to repeat the figures already proven on the Account page, then checks
    // that the wider layout holds them without overflow.
    QaStep home() {
        go("#/home");
        TRY(m_hash_failure);
        // The Account page's own figures are gone once the home page is drawn.
        TRY(condition("home game profile",
                      fmt::format("!document.querySelector({}) && "
                                  "document.querySelectorAll('.v2-home-game-profile {}').length === 4",
                                  qa_literal(page::card), page::metric)));
        auto r = TRY(wait_rendered());
        TRY(check(text_is(r, "cash", page::cash) && text_is(r, "gold", page::gold),
                  "Home profile differs from Account"));
        // Takes the route, the metrics, the button and the page overflow in one reading, so they
        // describe the same moment. Each metric's verdict is made in the page, with one pixel of
        // tolerance in both directions.
        auto layout = TRY(run_json(fmt::format(R"JS(JSON.stringify({{
  hash: location.hash,
  metrics: Array.from(document.querySelectorAll({})).map((e) => ({{
    fits: e.scrollWidth <= e.clientWidth + 1 && e.scrollHeight <= e.clientHeight + 1 }})),
  hasCreate: Array.from(document.querySelectorAll('button')).some((b) => (b.textContent || '').trim() === 'Create Room'),
  overflow: document.documentElement.scrollWidth > window.innerWidth,
}}))JS",
                                               qa_literal(fmt::format("{} strong", page::metric)))));
        // Overflow has to be an explicit false. A missing member would otherwise pass as "no
        // overflow".
        auto const* overflow = member(layout, "overflow");
        TRY(check(text_is(layout, "hash", "#/home") && is_true(layout, "hasCreate") && overflow &&
                      overflow->is_bool() && !overflow->as_bool(),
                  "Home route/layout invalid"));
        auto const* metrics = member(layout, "metrics");
        TRY(check(metrics && game_account_metrics_fit(*metrics), "Home profile metric overflow"));
        auto stage = TRY(run_json("(() => { const s = document.querySelector('.v2-stage'); "
                                  "return Boolean(s) && s.scrollWidth <= s.clientWidth + 1; })()"));
        TRY(check(is_literal_true(stage), "Home stage horizontal overflow"));
        m_evidence["homeProfile"] = json::Value(true);
        m_evidence["metricsFit"] = json::Value(true);
        return write_keys({"startClicked", "linked", "homeProfile", "metricsFit"});
    }

    // Presses for server data three times, and the order is part of the test: the first answer has
    // to fill the table, the second has to be marked as cached, and the third has to fail while
    // the rows stay.
    QaStep server_list() {
        go("#/status");
        TRY(m_hash_failure);
        TRY(wait_button(servers::load));
        TRY(check(TRY(click_button(servers::load)), "server refresh unavailable"));
        TRY(condition(
            "normalized server rows",
            fmt::format(R"JS(JSON.stringify({{
  rows: document.querySelectorAll({}).length,
  text: document.querySelector({})?.textContent || '',
}}))JS",
                        qa_literal(servers::rows), qa_literal(servers::table)),
            [](json::Value const& v) -> std::expected<bool, std::string> {
                // Row count and texts have to be right in the same reading. The expected texts
                // include the unknown and uncapped cases next to plain numbers, so a row with
                // missing data has to be drawn in words.
                auto const* t = member(v, "text");
                std::string text = t && t->is_string() ? t->as_string() : std::string();
                bool all = true;
                for (auto part : {"Madrid", "QA Community", "34 / 100", "0 / 30", "Unknown", "No cap"})
                    all = all && text.contains(part);
                return integer(v, "rows") == 2 && all;
            }));
        TRY(check(TRY(click_button(servers::refresh)), "cached refresh unavailable"));
        TRY(condition("cached metadata",
                      fmt::format("(document.querySelector({})?.textContent || '').includes('Cached')",
                                  qa_literal(servers::meta))));
        TRY(check(TRY(click_button(servers::refresh)), "failure refresh unavailable"));
        TRY(condition("server failure feedback",
                      fmt::format("(document.querySelector({})?.textContent || '').includes({})",
                                  qa_literal(servers::message), qa_literal(servers::failure))));
        // Read after the failure message has appeared, so it shows what the failed refresh left
        // behind: both rows, marked as stale, on the same route.
        auto state = TRY(run_json(fmt::format(R"JS(JSON.stringify({{
  rows: document.querySelectorAll({}).length,
  stale: document.querySelector({})?.dataset.stale ?? null,
  hash: location.hash,
}}))JS",
                                              qa_literal(servers::rows), qa_literal(servers::table_wrap))));
        TRY(check(integer(state, "rows") == 2 && text_is(state, "stale", "true") &&
                      text_is(state, "hash", "#/status"),
                  "failed server refresh discarded/mislabeled rows"));
        m_evidence["serverRows"] = json::Value(2);
        m_evidence["cacheVerified"] = json::Value(true);
        m_evidence["failureRetainedStaleRows"] = json::Value(true);
        return write_keys(
            {"startClicked", "linked", "serverRows", "cacheVerified", "failureRetainedStaleRows"});
    }

    // Here the sync finds that the account is no longer linked. The page has to say so and keep
    // saying it, the native link has to return to "idle", and the card has to change to manual
    // values without a sync button.
    QaStep disconnected() {
        TRY(wait_button(page::sync));
        TRY(check(TRY(click_button(page::sync)), "disconnect sync unavailable"));
        TRY(wait_message(page::sync_unlinked));
        TRY(wait_link_state("idle", kWait));
        TRY(message_stays(page::sync_unlinked, "polling erased disconnected feedback"));
        TRY(condition("disconnected manual planning",
                      fmt::format("(document.querySelector({})?.textContent || '').includes({})",
                                  qa_literal(page::profile_note), qa_literal(page::manual_planning))));
        auto view = TRY(
            run_json(fmt::format(R"JS(JSON.stringify({{
  heading: document.querySelector({})?.textContent ?? null,
  labels: Array.from(document.querySelectorAll({})).map((e) => e.textContent),
  syncVisible: Array.from(document.querySelectorAll('button')).some((b) => b.textContent === {} && b.getClientRects().length > 0),
}}))JS",
                                 qa_literal(page::heading), qa_literal(fmt::format("{} span", page::metric)),
                                 qa_literal(page::sync))));
        auto const* labels = member(view, "labels");
        auto const* visible = member(view, "syncVisible");
        // The labels are compared as JSON text, so their number, order and exact spelling all
        // count. The sync button's visibility has to be an explicit false, since a missing member
        // proves nothing.
        TRY(check(text_is(view, "heading", page::not_connected) && labels &&
                      json::to_string(*labels) == page::manual_labels && visible && visible->is_bool() &&
                      !visible->as_bool(),
                  "disconnected view retained linked state or mislabeled manual values"));
        for (auto key : {"disconnected", "nativeIdle", "noFalseSuccess"})
            m_evidence[key] = json::Value(true);
        return write_keys({"startClicked", "linked", "disconnected", "nativeIdle", "noFalseSuccess"});
    }

    // Walks through a sync that succeeds, a sync that fails, an unlink that is canceled and an
    // unlink that is confirmed. The order matters: the failed sync needs an earlier snapshot to
    // preserve, and the confirmed unlink comes last because it removes the account the other steps
    // use.
    QaStep link() {
        TRY(wait_button(page::sync));
        TRY(check(TRY(click_button(page::sync)), "sync action unavailable"));
        // The button is looked up here without visible_button(), which skips disabled buttons, and
        // disabled is just what it has to be now. The read follows the click directly, because the
        // busy state is gone once the sync has ended.
        auto busy = TRY(run_json(fmt::format(R"JS((() => {{
  const button = Array.from(document.querySelectorAll('button')).find((b) => (b.textContent || '').trim() === {});
  return JSON.stringify({{
    disabled: Boolean(button) && button.disabled === true,
    busy: button ? button.getAttribute('aria-busy') : null,
    message: document.querySelector({})?.textContent ?? null,
  }});
}})())JS",
                                             qa_literal(page::sync), qa_literal(page::message))));
        TRY(check(is_true(busy, "disabled") && text_is(busy, "busy", "true") &&
                      text_is(busy, "message", page::syncing),
                  "sync omitted immediate busy feedback"));
        TRY(wait_message(page::synced));
        TRY(message_stays(page::synced, "status polling erased sync success"));
        // The button is disabled during a sync, so it has to be usable again before the second
        // click; otherwise click_button() would find nothing.
        TRY(wait_button(page::sync));
        TRY(check(TRY(click_button(page::sync)), "second sync action unavailable"));
        TRY(wait_message(page::sync_failed));
        TRY(message_stays(page::sync_failed, "status polling erased sync error"));
        auto after = TRY(read_rendered());
        TRY(check(text_is(after, "cash", page::cash), "failed sync erased prior snapshot"));
        // The button that opens the dialog and the one that confirms share a label. With no dialog
        // open this click reaches the one on the page; after wait_dialog(true), the same call
        // reaches the one inside the dialog.
        TRY(check(TRY(click_button(page::unlink)), "game-account unlink action was unavailable"));
        TRY(wait_dialog(true));
        TRY(check(TRY(click_button(page::keep)), "game-account unlink cancel action was unavailable"));
        TRY(wait_dialog(false));
        // Asks the native side again after the cancel, because a closed dialog alone does not show
        // that the account was kept.
        auto kept = TRY(wait_account_linked(true));
        TRY(check(is_true(kept, "linked"), "canceling unlink did not preserve the linked account"));
        TRY(check(TRY(click_button(page::unlink)), "game-account unlink confirmation could not be reopened"));
        TRY(wait_dialog(true));
        TRY(check(TRY(click_button(page::unlink)),
                  "game-account unlink confirmation action was unavailable"));
        TRY(wait_dialog(false));
        auto removed = TRY(wait_account_linked(false));
        TRY(condition("unlinked profile render",
                      fmt::format(R"JS(JSON.stringify({{
  removed: (document.querySelector({})?.textContent ?? '') === {},
  heading: document.querySelector({})?.textContent ?? null,
}}))JS",
                                  qa_literal(page::profile_name), qa_literal(page::no_profile),
                                  qa_literal(page::heading)),
                      [](json::Value const& v) -> std::expected<bool, std::string> {
                          // While the profile is still drawn, the page is merely late and the wait
                          // goes on. Once it is gone, the heading has to agree in the same
                          // reading; a different one is an error right away, not a reason to keep
                          // polling.
                          if (!is_true(v, "removed"))
                              return false;
                          if (text_is(v, "heading", page::not_connected))
                              return true;
                          return std::unexpected(std::string("removed account still displays Connected"));
                      }));
        auto const* still = member(removed, "linked");
        TRY(check(still && still->is_bool() && !still->as_bool(),
                  "confirmed unlink did not remove the linked account"));
        for (auto key : {"cancelOpened", "cancelKeptLinked", "confirmOpened", "unlinked",
                         "slowSyncSuccessPreserved", "syncErrorPreserved", "failedSyncKeptSnapshot"})
            m_evidence[key] = json::Value(true);
        return write();
    }

    // --- evidence ---

    QaStep write_keys(std::initializer_list<std::string_view> keys) {
        GameAccountEvidence kept;
        for (auto key : {"qaIdentifier", "scenario"})
            kept[key] = m_evidence[key];
        for (auto key : keys)
            kept[std::string(key)] = m_evidence[std::string(key)];
        m_evidence = std::move(kept);
        return write();
    }

    // The checks are written only while the page the scenario proved last
    // is still the one shown.
    QaStep write() {
        // The end check runs before the file is written, so a page that has moved on leaves no
        // evidence of success for this run.
        if (auto end = game_account_scenario_end(m_s.name))
            TRY(qa_check_end(m_w, *end));
        return write_game_account_evidence(m_s.name, m_evidence);
    }

    QaScenario const& m_s;
    QaWebView& m_w;
    QaClock& m_clock;
    GameAccountEvidence m_evidence;
    // Holds a value, thus success, until go() stores its first result. Each go() overwrites it, so
    // it has to be tested before the next one.
    Json m_hash_failure;
};

} // namespace

// Gives the page a scenario has to end on, or nullopt for a name outside the table. The page name
// is copied, so the result does not depend on the table.
std::optional<QaRunEnd> game_account_scenario_end(std::string_view name) {
    for (auto const& s : kScenarios)
        if (s.name == name)
            return QaRunEnd{std::string(s.ends_on)};
    return std::nullopt;
}

// True for the scenarios of this table that begin with a press on Connect. It is false for the one
// that connects by itself and also for names that are not in the table, so false alone does not
// mean "already connected".
bool game_account_scenario_clicks_connect(std::string_view scenario) {
    return evidence_name(scenario) && scenario != kAutoConnected;
}

// Needs exactly four entries, so an empty list does not pass merely because nothing in it
// overflows.
bool game_account_metrics_fit(json::Value const& metrics) {
    if (!metrics.is_array() || metrics.as_array().size() != 4)
        return false;
    for (auto const& entry : metrics.as_array())
        if (!is_true(entry, "fits"))
            return false;
    return true;
}

// Judges raw sizes with one pixel of tolerance per direction: a client width of 80 accepts a
// scroll width of 81 and refuses 82. Scroll sizes have to be present and not negative. A missing
// client size counts as 0, so it accepts a scroll size of at most 1.
bool game_account_metric_geometry_fits(json::Value const& metrics) {
    if (!metrics.is_array() || metrics.as_array().size() != 4)
        return false;
    for (auto const& entry : metrics.as_array()) {
        auto sw = integer(entry, "sw"), sh = integer(entry, "sh");
        if (!sw || !sh || *sw < 0 || *sh < 0)
            return false;
        if (*sw > integer(entry, "w").value_or(0) + 1 || *sh > integer(entry, "h").value_or(0) + 1)
            return false;
    }
    return true;
}

// Builds the whole text and tests its size before touching the disk, so an oversized document
// leaves the earlier file as it was. Failures of the folder or the write are reported with fixed
// texts instead of the system's own.
QaStep write_game_account_evidence(std::string_view scenario, GameAccountEvidence const& evidence) {
    json::Value object{json::Object{}};
    for (auto const& [key, value] : evidence)
        object.as_object().set(key, value);
    auto text = json::to_pretty_string(object);
    if (text.size() > kEvidenceBound)
        return std::unexpected(std::string("game-account QA evidence exceeded its bound"));
    auto folder = qa_evidence_folder();
    if (!folder)
        return std::unexpected(std::string("game-account QA evidence directory unavailable"));
    auto name = evidence_name(scenario);
    if (!name)
        return std::unexpected(std::string("game-account QA evidence scenario is invalid"));
    if (!qa_write_file(*folder / std::string(*name), text))
        return std::unexpected(std::string("game-account QA evidence write failed"));
    return {};
}

// Refuses to start unless the name is known, the application carries the QA identifier and the
// settings are there, in that order, so nothing is clicked in an ordinary installation.
QaStep run_game_account_scenario(QaScenario const& scenario) {
    if (!evidence_name(scenario.name))
        return std::unexpected(std::string("unsupported game-account QA scenario"));
    if (scenario.app().identifier() != build::kQaAppIdentifier)
        return std::unexpected(fmt::format("game-account QA requires the compiled {} application identifier",
                                           build::kQaAppIdentifier));
    auto base = scenario.app().service_base();
    if (!base)
        return std::unexpected(std::string("game-account QA settings are unavailable"));
    auto config = game_link_qa_config(*base);
    if (!config)
        return std::unexpected(std::string("game-account QA configuration is invalid"));
    // The configuration has two ways to be unusable: an error means it is invalid, an empty value
    // that it is not complete. They get separate texts, so the report shows which one to look for.
    if (!*config)
        return std::unexpected(std::string("game-account QA requires complete loopback configuration"));
    return GameAccount(scenario).run();
}

} // namespace roost
