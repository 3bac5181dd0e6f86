// The squad hand-off scenarios of a capture run: each proves that the
// launch's arrangement (a squad link given at launch, a signed-in or
// signed-out profile, the squad service's fixture posts) reached the state
// it should, reading the native hand-off through the page's own invoke
// bridge, probing the dialog, acting like a user (a pointer click on Join,
// Escape as key input) and leaving one evidence file (two for the forwarded
// link). Nothing here changes the hand-off itself.

#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_page_checks.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "base/json.hpp"
#include "config/build_settings.hpp"

#include <fmt/format.h>
#include <map>

namespace roost {

namespace {

using namespace std::chrono_literals;
using Json = std::expected<json::Value, std::string>;
// What the dialog probe script answers.
using HandoffDialogProbe = json::Value;

// The pause between two tries in poll. A 30000ms wait therefore makes at most 200 tries, and fewer
// as the tries take time themselves.
constexpr auto kPoll = 150ms;
// Limits one script or input reply. wait_native_handoff_state also gives it to each snapshot read
// it makes, so one slow read fails by itself before the longer outer wait runs out.
constexpr auto kReplyWait = 4000ms;
// Compared with the size in bytes of the indented JSON text, so the indentation counts too. A text
// of exactly 32768 bytes still passes.
constexpr std::size_t kEvidenceBound = 32768;
// The post the warm scenario must find in the native snapshot before it starts listening for the
// forwarded one.
constexpr std::string_view kSourcePost = "VALID1234";
// Looked for twice in the warm scenario: among the events the page received, and as the postId of
// the native snapshot afterwards.
constexpr std::string_view kForwardedPost = "WARM5678";
// Searched for as a case-sensitive part of the dialog's text, so it must match the rendered title
// letter for letter.
constexpr std::string_view kForwardedTitle = "Forwarded destination squad";

// A value that is no object, a missing member and a member of another type all read as false. A
// negated test therefore passes on a missing member as well as on a false one.
bool is_true(json::Value const& object, std::string_view key) {
    auto const* member = object.is_object() ? object.find(key) : nullptr;
    return member && member->is_bool() && member->as_bool();
}

// Gives an empty string when the member is missing or is not a string, so a caller that must tell
// those cases apart needs text_is or its own look-up.
std::string text_of(json::Value const& object, std::string_view key) {
    auto const* member = object.is_object() ? object.find(key) : nullptr;
    return member && member->is_string() ? member->as_string() : std::string();
}

// A missing member matches nothing, not even an empty `want`, which comparing the result of
// text_of would not guarantee.
bool text_is(json::Value const& object, std::string_view key, std::string_view want) {
    auto const* member = object.is_object() ? object.find(key) : nullptr;
    return member && member->is_string() && member->as_string() == want;
}

// Turns a condition into a step, so that TRY can end a scenario at its first unmet expectation
// with `failure` as the reported text.
QaStep handoff_check(bool condition, std::string_view failure) {
    if (condition)
        return {};
    return std::unexpected(std::string(failure));
}

// Runs one scenario against the page. It borrows the scenario, its window and the window's clock
// by reference, so it must not outlive them, while the room code is its own copy. Page-side state
// lives in `window.__qaHandoff...` globals that one script sets and later scripts read, so a page
// load between the two would lose it.
class Handoff {
public:
    Handoff(QaScenario const& scenario, std::string_view room_code)
        : m_s(scenario), m_w(scenario.window), m_clock(scenario.window.clock()), m_room_code(room_code) {}

    // The names here must agree with those in handoff_scenario_end. A name known here but not
    // there would still run, yet its evidence would be written without the check of the page it
    // ends on.
    QaStep run(std::string_view name) {
        if (name == "handoff-cold")
            return cold();
        if (name == "handoff-ready")
            return ready();
        if (name == "handoff-join")
            return join();
        if (name == "handoff-cancel")
            return cancel();
        if (name == "handoff-rejected")
            return rejected();
        if (name == "handoff-warm")
            return warm();
        return std::unexpected(fmt::format("unsupported handoff QA scenario: {}", name));
    }

private:
    // --- scripts and input ---

    std::expected<std::string, std::string> run_handoff_script(std::string const& text) {
        return m_w.execute_script(text, QaWait{kReplyWait, "handoff script timed out"});
    }

    // A JSON string literal is read for its content; either way the text must be JSON.
    static Json parse_handoff_script_result(std::string const& reply) {
        auto parsed = json::parse(qa_reply_text(reply));
        if (!parsed)
            return std::unexpected(std::string("handoff QA script returned invalid JSON"));
        return std::move(*parsed);
    }

    // Success means that the reply was JSON, not that it has the expected shape. The click script,
    // for example, answers null when there is no button, and its caller has to test for that.
    Json run_json(std::string const& text) {
        auto reply = run_handoff_script(text);
        if (!reply)
            return std::unexpected(reply.error());
        return parse_handoff_script_result(*reply);
    }

    // Builds the parameters as JSON text, in the form of the DevTools protocol's mouse events.
    // Strings go through qa_literal and coordinates through the JSON writer, so that both are
    // valid JSON; the doubled braces are fmt's escape for single ones.
    QaStep dispatch_handoff_mouse_event(std::string_view type, double x, double y, std::string_view button,
                                        int clicks) {
        auto params = fmt::format(R"({{"type":{},"x":{},"y":{},"button":{},"clickCount":{}}})",
                                  qa_literal(type), json::to_string(json::Value(x)),
                                  json::to_string(json::Value(y)), qa_literal(button), clicks);
        return m_w.dispatch_mouse(params, QaWait{kReplyWait, "handoff input timed out"});
    }

    // Sends half a key press, so a caller needs keyDown and then keyUp. 27 is the virtual key code
    // of Escape and has to agree with the two names beside it.
    QaStep dispatch_handoff_escape_key(std::string_view type) {
        auto params = fmt::format(
            R"({{"type":{},"key":"Escape","code":"Escape","windowsVirtualKeyCode":27}})", qa_literal(type));
        return m_w.dispatch_key(params, QaWait{kReplyWait, "handoff input timed out"});
    }

    // Polls `probe` until `done` says so; the probe's failure ends the wait.
    template <typename Probe, typename Done>
    Json poll(std::string_view label, std::chrono::milliseconds limit, Probe probe, Done done) {
        // The time is tested before a try, not after it. A try begun just under the cap still
        // counts if it satisfies `done`, so a wait can last longer than the cap by the length of
        // that last try.
        auto const start = m_clock.now();
        auto const cap = m_clock.cap(limit);
        while (true) {
            if (m_clock.now() - start >= cap)
                return std::unexpected(fmt::format("timed out waiting for {}", label));
            auto value = probe();
            if (!value)
                return value;
            if (done(*value))
                return value;
            m_clock.sleep(kPoll);
        }
    }

    // --- the native hand-off ---

    Json read_native_handoff_snapshot(std::chrono::milliseconds limit) {
        // The invoke call answers with a promise, so its result is parked in a window global and
        // fetched by later scripts. The global is cleared to null first, or the result of an
        // earlier read would pass for this one. As there is one such slot, reads must follow one
        // another and not overlap.
        auto started = run_json(R"JS((() => {
  const bridge = window.__ROOST__;
  if (!bridge || typeof bridge.invoke !== 'function') return { error: 'bridge' };
  window.__qaHandoffRead = null;
  bridge.invoke('roost_handoff_snapshot').then(
    (value) => { window.__qaHandoffRead = value; },
    (error) => { window.__qaHandoffRead = { error: String(error && (error.message || error)) }; });
  return { pending: true };
})())JS");
        if (!started)
            return started;
        // The starting script answers with an `error` member when the bridge is missing; no call
        // was made then, and polling would just use up the limit.
        if (started->is_object() && started->find("error"))
            return std::unexpected(
                std::string("the shell's invoke bridge is unavailable for the hand-off snapshot"));
        // Ends on a reply that is no object or lacks a true `pending` member. The native state is
        // text under another key, so a snapshot such as {"state":"pending"} counts as an answer
        // and does not prolong the wait.
        auto read = poll(
            "native handoff snapshot", limit,
            [&] {
                return run_json("JSON.stringify(window.__qaHandoffRead === null ? { pending: true } : "
                                "window.__qaHandoffRead)");
            },
            [](json::Value const& v) { return !v.is_object() || !is_true(v, "pending"); });
        if (!read)
            return read;
        // The key decides here, not the value: a rejected call is stored as an object with an
        // `error` member, while a snapshot whose `state` is the text "error" passes and can be
        // waited for by the rejected scenario.
        if (read->is_object() && read->find("error"))
            return std::unexpected(std::string("native handoff snapshot failed"));
        return read;
    }

    // Polls whole snapshot reads, so one failed read ends the wait. The snapshot returned is a
    // fresh one taken after the match, and the state may have moved on in between. Callers that
    // depend on the state therefore test it again or record what the snapshot says.
    Json wait_native_handoff_state(std::string_view state, std::chrono::milliseconds limit) {
        auto seen = poll(
            "native handoff state", limit, [&] { return read_native_handoff_snapshot(kReplyWait); },
            [&](json::Value const& v) { return text_is(v, "state", state); });
        if (!seen)
            return seen;
        return read_native_handoff_snapshot(kReplyWait);
    }

    // The dialog as the user sees it: six booleans (dialog, join, cancel,
    // signIn, forwardedTitle, roomCodeExposed), or dialog false alone when
    // it is closed or the web view does not draw it where it can be seen.
    std::expected<HandoffDialogProbe, std::string> probe_handoff_dialog() {
        // The three placeholders are filled in order with the placement function, the forwarded
        // title and the room code. Button labels must match exactly after trimming. A closed or
        // unseen dialog gives `dialog` alone, which makes is_true read the other members as false;
        // test `dialog` first, or a missing roomCodeExposed passes for a searched text.
        return run_json(fmt::format(R"JS((() => {{
  const dialog = document.querySelector('[data-handoff-dialog]');
  if (!dialog || dialog.open !== true || {}(dialog) !== 'shown') return JSON.stringify({{ dialog: false }});
  const labels = Array.from(dialog.querySelectorAll('button')).map((b) => (b.textContent || '').trim());
  const text = dialog.textContent || '';
  return JSON.stringify({{
    dialog: true,
    join: labels.includes('Join squad'),
    cancel: labels.includes('Cancel'),
    signIn: labels.includes('Sign in with Steam'),
    forwardedTitle: text.includes({}),
    roomCodeExposed: text.includes({}),
  }});
}})())JS",
                                    qa_placement_function(), qa_literal(kForwardedTitle),
                                    qa_literal(m_room_code)));
    }

    // --- listeners and waits ---

    QaStep register_listener(std::string const& setup, std::string_view unavailable, std::string_view flag,
                             std::string_view label) {
        auto registered = run_json(setup);
        if (!registered)
            return std::unexpected(registered.error());
        if (!registered->is_bool() || !registered->as_bool())
            return std::unexpected(std::string(unavailable));
        auto ready = poll(
            label, 5000ms, [&] { return run_json(fmt::format("Boolean(window.{})", flag)); },
            [](json::Value const& v) { return v.is_bool() && v.as_bool(); });
        if (!ready)
            return std::unexpected(ready.error());
        return {};
    }

    // Sets the count to zero before listening, so it covers events from this point on. It has to
    // run before the click on Join, or the event could pass with nobody counting.
    QaStep register_join_listener() {
        return register_listener(R"JS((() => {
  window.__qaHandoffJoinCount = 0;
  window.__qaHandoffJoinReady = false;
  const bridge = window.__ROOST__;
  if (!bridge || typeof bridge.listen !== 'function') return false;
  Promise.resolve(bridge.listen('roost://join-room-requested', () => {
    window.__qaHandoffJoinCount = Number(window.__qaHandoffJoinCount || 0) + 1;
  })).then(() => { window.__qaHandoffJoinReady = true; }, () => { window.__qaHandoffJoinReady = false; });
  return true;
})())JS",
                                 "the shell's event bridge is unavailable for join QA",
                                 "__qaHandoffJoinReady", "join event listener registration");
    }

    // Accepts a payload that is an object or JSON text; text that does not parse becomes null and
    // is dropped. Post ids are collected in a list, so another post arriving first does not hide
    // the forwarded one.
    QaStep register_handoff_listener() {
        return register_listener(R"JS((() => {
  window.__qaHandoffPosts = [];
  window.__qaHandoffReady = false;
  const bridge = window.__ROOST__;
  if (!bridge || typeof bridge.listen !== 'function') return false;
  Promise.resolve(bridge.listen('roost://handoff', (message) => {
    let payload = message && message.payload;
    if (typeof payload === 'string') {
      try { payload = JSON.parse(payload); } catch { payload = null; }
    }
    if (payload && typeof payload.postId === 'string') window.__qaHandoffPosts.push(payload.postId);
  })).then(() => { window.__qaHandoffReady = true; }, () => { window.__qaHandoffReady = false; });
  return true;
})())JS",
                                 "the shell's event bridge is unavailable for warm hand-off QA",
                                 "__qaHandoffReady", "warm handoff listener registration");
    }

    // A reply that is no number, or one that to_u64 gives no value for, counts as no event: 0
    // gives false, 1 gives true.
    static bool counted(json::Value const& v) {
        auto n = v.is_number() ? v.as_number().to_u64() : std::nullopt;
        return n && *n > 0;
    }

    // A single look at the counter, without waiting; the `||0` makes an unset counter read as
    // zero.
    Json join_count() { return run_json("Number(window.__qaHandoffJoinCount||0)"); }

    // Aims at the middle of the first dialog button labelled "Join squad": with a left edge at 100
    // and a width of 80, x is 140. The click is sent as pointer input, since a script's click()
    // would reach the button even with something lying over it. The label must stay the same as
    // the one in the dialog probe.
    QaStep click_handoff_button() {
        auto target = run_json(fmt::format(R"JS((() => {{
  const button = Array.from(document.querySelectorAll('[data-handoff-dialog] button'))
    .find((b) => (b.textContent || '').trim() === {});
  if (!button) return null;
  const r = button.getBoundingClientRect();
  return JSON.stringify({{ x: r.left + r.width / 2, y: r.top + r.height / 2 }});
}})())JS",
                                           qa_literal("Join squad")));
        if (!target)
            return std::unexpected(target.error());
        // A null reply, meaning that no button was found, is no object, so both pointers stay null
        // and the test below reports the missing target.
        auto const* x = target->is_object() ? target->find("x") : nullptr;
        auto const* y = target->is_object() ? target->find("y") : nullptr;
        if (!x || !y || !x->is_number() || !y->is_number())
            return std::unexpected(std::string("handoff button target missing"));
        auto px = x->as_number().as_double(), py = y->as_number().as_double();
        // The pointer is moved there first, as a user's would be, with no button held and a click
        // count of 0.
        if (auto moved = dispatch_handoff_mouse_event("mouseMoved", px, py, "none", 0); !moved)
            return moved;
        if (auto pressed = dispatch_handoff_mouse_event("mousePressed", px, py, "left", 1); !pressed)
            return pressed;
        // The release repeats the position, button and count of the press, so that the two make up
        // one click.
        return dispatch_handoff_mouse_event("mouseReleased", px, py, "left", 1);
    }

    // Waits on a script's value and drops it, keeping just success or failure. `done` is a plain
    // function pointer, so a lambda passed here cannot capture.
    QaStep wait_for(std::string_view label, std::chrono::milliseconds limit, std::string const& condition,
                    bool (*done)(json::Value const&)) {
        auto seen = poll(
            label, limit, [&] { return run_json(condition); }, done);
        if (!seen)
            return std::unexpected(seen.error());
        return {};
    }

    // Depends on register_join_listener having run; without it the counter stays at zero and this
    // wait times out.
    QaStep wait_join_room_requested() {
        return wait_for("join-room-requested event", 30000ms, "Number(window.__qaHandoffJoinCount||0)",
                        counted);
    }

    // The Array.isArray test makes the condition a plain false, not a script error, while the list
    // does not exist.
    QaStep wait_warm_handoff_event() {
        return wait_for(
            "warm handoff event", 30000ms,
            fmt::format("Array.isArray(window.__qaHandoffPosts) && window.__qaHandoffPosts.includes({})",
                        qa_literal(kForwardedPost)),
            [](json::Value const& v) { return v.is_bool() && v.as_bool(); });
    }

    // The probe reports a dialog that is closed and one that is not drawn in the same way, so
    // either ends this wait.
    QaStep wait_handoff_dialog_closed() {
        auto closed = poll(
            "handoff dialog close", 15000ms, [&] { return probe_handoff_dialog(); },
            [](json::Value const& v) { return !is_true(v, "dialog"); });
        if (!closed)
            return std::unexpected(closed.error());
        return {};
    }

    // --- evidence ---

    // The scenario's own evidence is written only while its page is still
    // the one it ends on.
    QaStep write_handoff_evidence(std::string_view stem, std::map<std::string, json::Value> members) {
        // The stem differs from the scenario's name for "handoff-warm-ready", which is written
        // midway through the warm run, so the end check is skipped there and made for
        // "handoff-warm".
        if (stem == m_s.name)
            if (auto end = handoff_scenario_end(m_s.name, m_s.request.route))
                TRY(qa_check_end(m_w, *end));
        // Assigned after the caller's members, so it would replace one of the same name. The map
        // then hands the keys over in sorted order: the cold file gets dialog, preview,
        // qaIdentifier, signIn, state.
        members["qaIdentifier"] = json::Value(m_s.app().identifier());
        json::Value object{json::Object{}};
        for (auto& [key, value] : members)
            object.as_object().set(key, std::move(value));
        auto text = json::to_pretty_string(object);
        // Tested before the folder is asked for, so evidence that is too large leaves no file
        // behind.
        if (text.size() > kEvidenceBound)
            return std::unexpected(std::string("handoff QA evidence exceeded its bound"));
        auto folder = qa_evidence_folder();
        if (!folder)
            return std::unexpected(folder.error());
        return qa_write_file(*folder / fmt::format("{}.json", stem), text);
    }

    // Shared by the ready and join scenarios. The dialog is tested first because a closed one has
    // no other members, so by the time roomCodeExposed is reached, its false means that the text
    // was searched. The state is tested again, as the snapshot was read after the wait had
    // matched.
    QaStep check_ready_handoff(json::Value const& probe, json::Value const& snap) {
        if (!is_true(probe, "dialog"))
            return std::unexpected(std::string("ready handoff dialog is not visible"));
        if (!text_is(snap, "state", "ready"))
            return std::unexpected(std::string("handoff preview is not ready"));
        auto const* preview = snap.is_object() ? snap.find("preview") : nullptr;
        if (!preview || !preview->is_object())
            return std::unexpected(std::string("ready handoff has no sanitized preview"));
        if (!is_true(probe, "join"))
            return std::unexpected(std::string("ready handoff omitted Join"));
        if (!is_true(probe, "cancel"))
            return std::unexpected(std::string("ready handoff omitted Cancel"));
        if (is_true(probe, "roomCodeExposed"))
            return std::unexpected(std::string("handoff dialog exposed the fixture room code"));
        return {};
    }

    // --- the scenarios ---

    QaStep cold() {
        // The native state is waited for, but the dialog is then probed just once, so it must
        // already be drawn when the state is seen.
        auto snap = TRY(wait_native_handoff_state("pending", 30000ms));
        auto probe = TRY(probe_handoff_dialog());
        TRY(handoff_check(is_true(probe, "dialog"), "cold handoff dialog is not visible"));
        TRY(handoff_check(text_is(snap, "state", "pending"),
                          "cold handoff did not remain pending while unsigned"));
        auto const* preview = snap.is_object() ? snap.find("preview") : nullptr;
        // A preview that is absent and one that is null are both accepted; anything else means
        // that post details were handed over before sign-in.
        TRY(handoff_check(!preview || preview->is_null(), "unsigned cold handoff exposed a preview"));
        TRY(handoff_check(is_true(probe, "signIn"), "cold handoff omitted the sign-in action"));
        // The constants can be written as they stand because the checks above have ended the
        // scenario otherwise; `preview` false records that none was present.
        return write_handoff_evidence("handoff-cold", {{"dialog", json::Value(true)},
                                                       {"state", json::Value("pending")},
                                                       {"preview", json::Value(false)},
                                                       {"signIn", json::Value(true)}});
    }

    QaStep ready() {
        auto snap = TRY(wait_native_handoff_state("ready", 30000ms));
        auto probe = TRY(probe_handoff_dialog());
        TRY(check_ready_handoff(probe, snap));
        return write_handoff_evidence("handoff-ready", {{"dialog", json::Value(true)},
                                                        {"state", json::Value(text_of(snap, "state"))},
                                                        {"join", json::Value(true)},
                                                        {"cancel", json::Value(is_true(probe, "cancel"))},
                                                        {"roomCodeExposed", json::Value(false)}});
    }

    QaStep join() {
        auto snap = TRY(wait_native_handoff_state("ready", 30000ms));
        auto probe = TRY(probe_handoff_dialog());
        TRY(check_ready_handoff(probe, snap));
        // Listening starts after the ready checks and before the click, so the event counted later
        // can be tied to the click.
        TRY(register_join_listener());
        auto before = TRY(join_count());
        // Guards the meaning of the later wait: a count already above zero would satisfy it
        // without the click having done anything.
        TRY(handoff_check(!counted(before), "join event fired before confirmation"));
        TRY(click_handoff_button());
        TRY(wait_join_room_requested());
        // The event shows that the page was told to join; the idle state shows that the native
        // side has let go of the hand-off as well.
        auto after = TRY(wait_native_handoff_state("idle", 30000ms));
        // The join's effect: the page is in the post's room.
        TRY(qa_wait_room_entered(m_w, m_room_code, "the post's room to read Connected"));
        return write_handoff_evidence("handoff-join",
                                      {{"dialogBefore", json::Value(true)},
                                       {"joinEvent", json::Value(true)},
                                       {"nativeStateAfter", json::Value(text_of(after, "state"))},
                                       {"roomCodeCaptured", json::Value(false)}});
    }

    QaStep cancel() {
        // Any state will do here, and the snapshot is dropped; the step proves that the native
        // side answers before the dialog is probed.
        TRY(read_native_handoff_snapshot(30000ms));
        auto probe = TRY(probe_handoff_dialog());
        TRY(handoff_check(is_true(probe, "dialog"), "cancel handoff dialog is not visible"));
        TRY(dispatch_handoff_escape_key("keyDown"));
        TRY(dispatch_handoff_escape_key("keyUp"));
        // Two separate effects of Escape are awaited: the native side returning to idle, and the
        // page taking its dialog away. One does not prove the other.
        auto after = TRY(wait_native_handoff_state("idle", 15000ms));
        TRY(wait_handoff_dialog_closed());
        return write_handoff_evidence("handoff-cancel",
                                      {{"dialogBefore", json::Value(true)},
                                       {"nativeStateAfter", json::Value(text_of(after, "state"))},
                                       {"dialogAfter", json::Value(false)}});
    }

    QaStep rejected() {
        auto snap = TRY(wait_native_handoff_state("error", 30000ms));
        auto probe = TRY(probe_handoff_dialog());
        TRY(handoff_check(is_true(probe, "dialog"), "rejected handoff dialog is not visible"));
        // The wait has matched this state already, but the snapshot in hand is the later read and
        // could differ.
        TRY(handoff_check(text_is(snap, "state", "error"), "rejected handoff did not enter the error state"));
        // The dialog check above matters for this one, as a closed dialog has no `join` member and
        // would pass it too.
        TRY(handoff_check(!is_true(probe, "join"), "rejected handoff rendered a Join action"));
        TRY(handoff_check(is_true(probe, "cancel"), "rejected handoff omitted Cancel"));
        return write_handoff_evidence("handoff-rejected", {{"dialog", json::Value(true)},
                                                           {"state", json::Value("error")},
                                                           {"join", json::Value(false)},
                                                           {"cancel", json::Value(true)}});
    }

    QaStep warm() {
        auto snap = TRY(wait_native_handoff_state("ready", 30000ms));
        // Fixes the starting point: without it, a forwarded post that was there from the beginning
        // would look like a replacement.
        TRY(handoff_check(text_is(snap, "postId", kSourcePost),
                          "warm handoff did not establish the source post"));
        TRY(register_handoff_listener());
        // Written once the listener is confirmed, so a link forwarded after this file appears
        // finds the page listening.
        TRY(write_handoff_evidence("handoff-warm-ready", {{"sourceReady", json::Value(true)},
                                                          {"listenerReady", json::Value(true)}}));
        TRY(wait_warm_handoff_event());
        // The source post is in the ready state too, so the state alone cannot show the change.
        // That is why the event is awaited first and the postId compared afterwards.
        auto forwarded = TRY(wait_native_handoff_state("ready", 30000ms));
        TRY(handoff_check(text_is(forwarded, "postId", kForwardedPost),
                          "warm forwarding did not replace the native pending post"));
        auto probe = TRY(probe_handoff_dialog());
        TRY(handoff_check(is_true(probe, "dialog"), "warm forwarding left no confirmation dialog"));
        // Covers the page's side of the replacement, since the native side could hold the new post
        // while the dialog still showed the old title.
        TRY(handoff_check(is_true(probe, "forwardedTitle"),
                          "warm forwarding did not replace the rendered post title"));
        return write_handoff_evidence("handoff-warm", {{"dialog", json::Value(true)},
                                                       {"sourceReady", json::Value(true)},
                                                       {"forwardedPost", json::Value(true)},
                                                       {"nativeState", json::Value("ready")},
                                                       {"domTitleChanged", json::Value(true)},
                                                       {"roomCodeExposed", json::Value(false)}});
    }

    QaScenario const& m_s;
    QaWebView& m_w;
    QaClock& m_clock;
    // Serves two ends: the dialog's text is searched for it, and the join scenario waits for the
    // page to enter the room it names.
    std::string m_room_code;
};

} // namespace

// Gives no value for an unknown name, which write_handoff_evidence takes as having no end to
// check. The route is copied into the result, so the caller's view need not stay alive.
std::optional<QaRunEnd> handoff_scenario_end(std::string_view name, std::string_view route) {
    // The join ends in the post's room; each other leaves its dialog, open
    // or closed, over the page it was captured on.
    if (name == "handoff-join")
        return QaRunEnd{"room", false, true};
    for (auto known : {"handoff-cold", "handoff-ready", "handoff-cancel", "handoff-rejected", "handoff-warm"})
        if (name == known)
            return QaRunEnd{std::string(route)};
    return std::nullopt;
}

// Refuses to run under another application identifier before a script or input is sent. The
// temporary Handoff lives until run returns, and `scenario` outlasts it, so the borrowed
// references hold throughout.
QaStep run_handoff_scenario(QaScenario const& scenario) {
    if (scenario.app().identifier() != build::kQaAppIdentifier)
        return std::unexpected(fmt::format("hand-off QA requires the compiled QA application identifier {}",
                                           build::kQaAppIdentifier));
    return Handoff(scenario, kQaFixtureRoomCode).run(scenario.name);
}

} // namespace roost
