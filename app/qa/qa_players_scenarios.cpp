// The Players scenarios: the page's list states (empty, stale, error, cache,
// private), the second roster page surviving Invisible, the account switch,
// the correction check (section order, fixture rows without duplicates, the
// three app statuses, no leaked ids or presence fields, and with the focus
// switch on, focus and scroll kept across a refresh while a status changes),
// and the Players button with its pop-out window.

#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_mode.hpp"
#include "app/qa/qa_pages.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <utility>
#include <vector>

namespace roost {

namespace {

using namespace std::chrono_literals;
namespace page = qa_page::players;

// The Players page's selectors put into a page script as literals.
std::string fill(std::string script) {
    // The table is a fixed list of placeholder and selector pairs, and script arrives by value, so
    // the edits stay in this copy. Names missing from the table, such as %STATE%, %FOCUS% and
    // %TARGET%, come through untouched, and the callers fill those afterwards. A full name ends in
    // a percent sign, so %SECTION% does not match inside %SECTION_TITLE%, and %ROW% does not match
    // inside %FRIEND_ROW%.
    std::pair<std::string_view, std::string_view> const entries[] = {
        {"%ROOT%", page::root},
        {"%SECTION%", page::section},
        {"%SECTION_TITLE%", page::section_title},
        {"%FRIENDS_TITLE%", page::friends_title},
        {"%OTHERS_TITLE%", page::others_title},
        {"%ROW%", page::row},
        {"%FRIEND_ROW%", page::friend_row},
        {"%INVITE_ROW%", page::invite_row},
        {"%OTHER_LIST%", page::other_list},
        {"%LOAD_MORE%", page::load_more},
        {"%STATUS%", page::status},
        {"%OWN_PRESENCE%", page::own_presence},
        {"%STALE_NOTE%", page::stale_note},
        {"%STATE_ERROR%", page::state_error},
        {"%INLINE_ERROR%", page::inline_error},
        {"%STEAM_STATE%", page::steam_state},
        {"%APP_STATE%", page::app_state},
        {"%EMPTY_FRIENDS%", page::empty_friends},
        {"%EMPTY_OTHERS%", page::empty_others},
        {"%WINDOW_ROOT%", page::window_root},
        {"%PLAYERS_BUTTON%", qa_page::shell::players_button},
        {"%DOCK%", qa_page::shell::players_dock},
        {"%POP_OUT%", page::pop_out},
    };
    for (auto const& [name, value] : entries) {
        // The value goes in as a quoted script literal, so a page script writes
        // querySelector(%ROOT%) without quotes of its own and can join two placeholders with an
        // ordinary + expression.
        auto literal = qa_literal(value);
        // The search resumes behind the inserted literal. With a hit at 10 and a literal of 20
        // characters the next search starts at 30, so a value that contained its own placeholder
        // could not make the loop run forever.
        for (auto at = script.find(name); at != std::string::npos;
             at = script.find(name, at + literal.size()))
            script.replace(at, name.size(), literal);
    }
    return script;
}

// Shared helpers of the assertion scripts.
constexpr std::string_view kHelpers = R"JS(
  const root = document.querySelector(%ROOT%);
  const textOf = (node) => (node ? (node.textContent || '').trim().replace(/\s+/g, ' ') : '');
  const sectionOf = (label) => (root ? [...root.querySelectorAll(%SECTION%)].find((s) => {
    const t = s.querySelector(%SECTION_TITLE%); return t && textOf(t) === label; }) || null : null);
  const friendsSection = sectionOf(%FRIENDS_TITLE%);
  const othersSection = sectionOf(%OTHERS_TITLE%);
  const friendRows = friendsSection ? [...friendsSection.querySelectorAll(%FRIEND_ROW%)] : [];
  const otherRows = othersSection ? [...othersSection.querySelectorAll(%ROW%)] : [];
  const failures = [];
)JS";

// Reads a figure for the pass lines. A null pointer, a non-number, a fraction and an integer of
// the Signed class give 0, so a 0 in the log can mean either a real zero or an unusable field.
std::uint64_t count_of(json::Value const* value) {
    if (!value || !value->is_number() || !value->as_number().is_integer() ||
        value->as_number().number_class() == json::NumberClass::Signed)
        return 0;
    return value->as_number().unsigned_value();
}

// Returns a copy of a string field. A missing key, a value of another type and a non-object all
// give the empty string, so a caller that must tell missing from empty has to look the key up
// itself, as the preparation step in qa_players_correction does.
std::string text_of(json::Value const& object, std::string_view key) {
    auto const* value = object.is_object() ? object.find(key) : nullptr;
    return value && value->is_string() ? value->as_string() : std::string();
}

// The failure texts of an assertion reply, joined; empty when it passed.
std::string failures_of(json::Value const& reply) {
    auto const* list = reply.is_object() ? reply.find("failures") : nullptr;
    // A reply that is no object, or that has no failures array, is treated like an empty list
    // here, the same reading that failed() uses.
    if (!list || !list->is_array() || list->as_array().empty())
        return {};
    std::string joined;
    bool first = true;
    for (auto const& item : list->as_array()) {
        if (!item.is_string())
            continue;
        // A flag marks the first entry instead of a test for an empty joined text, so an empty
        // first entry still gets its separator: "" followed by "x" gives "; x".
        if (!first)
            joined += "; ";
        joined += item.as_string();
        first = false;
    }
    // A list that has entries but yields no text, such as [42], returns one space, so the result
    // still differs from the empty string that means passed. The callers trim it before putting it
    // in a message.
    return joined.empty() ? std::string(" ") : joined;
}

// The verdict rests on the failures array alone; the ok field that the assertion scripts also
// return is not read here. An assertion script therefore has to push a text into failures for each
// problem it wants to be reported.
bool failed(json::Value const& reply) {
    auto const* list = reply.is_object() ? reply.find("failures") : nullptr;
    return list && list->is_array() && !list->as_array().empty();
}

// Runs a page script and decodes its reply. An error from running the script is passed on
// unchanged, while a reply that is not JSON becomes the text in invalid, so the two kinds of error
// can be told apart by their text.
std::expected<json::Value, std::string> run_json(QaWebView& w, std::string const& script,
                                                 std::string_view invalid) {
    auto reply = qa_run_script(w, script);
    if (!reply)
        return std::unexpected(reply.error());
    auto value = qa_reply_json(*reply);
    if (!value)
        return std::unexpected(std::string(invalid));
    return std::move(*value);
}

// A count reply: a plain unsigned decimal (one leading "+" allowed), else 0.
std::uint64_t count_reply(std::string const& reply) {
    // The trimmed text is copied into a local string because digits below is a view that borrows
    // from it and must not outlive it.
    auto text = std::string(trim_white_space(qa_reply_text(reply)));
    std::string_view digits = text;
    // std::from_chars does not accept a leading plus sign, so one is removed by hand. "+12" gives
    // 12, whereas "++12" still has a plus left and gives 0.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text has to be consumed: "12" gives 12, but "12px" stops early and gives 0. An
    // empty text and a number too large for 64 bits also give 0.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return 0;
    return value;
}

// Prefers the switch of the pop-out selector and falls back to the other one when the first is not
// in the document, so one locator serves both layouts.
std::string presence_switch_locator() {
    return qa_locator(fmt::format("document.querySelector({}) || document.querySelector({})",
                                  qa_literal(page::popout_visibility), qa_literal(page::visibility)),
                      true);
}

// --- Native snapshot readers ----------------------------------------------------------------------

std::expected<json::Value, std::string> qa_native_social_snapshot(QaWebView& w) {
    // The call into the app answers through a promise, so this script starts it, returns at once
    // and leaves the outcome in two window globals. Both are set to null first; otherwise the wait
    // below could end on the answer of an earlier call. A missing bridge is stored as an error
    // too, which ends that wait without using up its time limit.
    auto started = qa_run_script(w, R"JS((() => {
  window.__qaSocialSnapshot = null;
  window.__qaSocialSnapshotError = null;
  const bridge = window.__ROOST__;
  if (!bridge || typeof bridge.invoke !== 'function') {
    window.__qaSocialSnapshotError = 'the script bridge has no invoke function';
    return true;
  }
  bridge.invoke('roost_social_snapshot', {}).then(
    (value) => { window.__qaSocialSnapshot = value; },
    (error) => { window.__qaSocialSnapshotError = String(error && (error.message || error)); });
  return true;
})())JS");
    if (!started)
        return std::unexpected(started.error());
    // Either global leaving null ends the wait, so a rejected call is noticed as quickly as a
    // successful one.
    if (auto answered =
            qa_wait_for(w, "window.__qaSocialSnapshot !== null || window.__qaSocialSnapshotError !== null",
                        "native social snapshot", 5000ms);
        !answered)
        return std::unexpected(answered.error());
    // The error is read before the value because the wait does not say which of the two arrived.
    // No error is sent back as an empty text.
    auto error = qa_run_script(
        w, "window.__qaSocialSnapshotError === null ? '' : String(window.__qaSocialSnapshotError)");
    if (!error)
        return std::unexpected(error.error());
    auto error_text = qa_reply_text(*error);
    if (!trim_white_space(error_text).empty())
        return std::unexpected("roost_social_snapshot failed: " + error_text);
    // The snapshot is turned into JSON text inside the page and decoded here, so a decoding
    // problem can be reported with the decoder's own message.
    auto snapshot = qa_run_script(w, "JSON.stringify(window.__qaSocialSnapshot)");
    if (!snapshot)
        return std::unexpected(snapshot.error());
    auto parsed = json::decode_text<json::Value>(qa_reply_text(*snapshot));
    if (!parsed)
        return std::unexpected("native social snapshot JSON invalid: " + parsed.error().to_string());
    return std::move(*parsed);
}

// Has three outcomes that must stay apart: an error when the field is missing or has the wrong
// type, an empty optional when nextCursor is null, meaning there are no further pages, and the
// cursor text otherwise. Treating a missing field as null would let a malformed snapshot pass as a
// fully loaded roster.
std::expected<std::optional<std::string>, std::string>
qa_snapshot_roster_cursor(json::Value const& snapshot) {
    auto const* roster = snapshot.is_object() ? snapshot.find("roster") : nullptr;
    if (!roster)
        return std::unexpected(std::string("native social snapshot roster missing"));
    auto const* cursor = roster->is_object() ? roster->find("nextCursor") : nullptr;
    if (!cursor)
        return std::unexpected(std::string("native social snapshot roster.nextCursor missing"));
    if (cursor->is_null())
        return std::optional<std::string>();
    if (!cursor->is_string())
        return std::unexpected(std::string("native social snapshot roster.nextCursor has an invalid type"));
    return std::optional<std::string>(cursor->as_string());
}

// Collects the ids of roster items whose isSelf is true. An item without a boolean isSelf or
// without a string id is skipped, and an empty result is valid, as when the user's own row is no
// longer listed. A missing items array is an error, so it cannot be mistaken for that case.
std::expected<std::vector<std::string>, std::string> qa_snapshot_self_ids(json::Value const& snapshot) {
    auto const* roster = snapshot.is_object() ? snapshot.find("roster") : nullptr;
    auto const* items = roster && roster->is_object() ? roster->find("items") : nullptr;
    if (!items || !items->is_array())
        return std::unexpected(std::string("native social snapshot roster.items missing"));
    std::vector<std::string> ids;
    for (auto const& item : items->as_array()) {
        auto const* self = item.is_object() ? item.find("isSelf") : nullptr;
        auto const* id = item.is_object() ? item.find("id") : nullptr;
        if (self && self->is_bool() && self->as_bool() && id && id->is_string())
            ids.push_back(id->as_string());
    }
    return ids;
}

// --- Players window -------------------------------------------------------------------------------

QaStep qa_probe_players_window(QaScenario const& s, std::string_view label);

// The window, once it is there and its page has drawn the Players panel (a
// busy machine draws a new window's page a while after the window exists).
QaStep qa_wait_players_window(QaScenario const& s, std::string_view label) {
    // The clock of the app is used here, not that of one window, since the window being waited for
    // may not exist yet.
    auto& clock = s.app().clock();
    auto const start = clock.now();
    while (true) {
        // A failed probe just means not yet and its text is dropped; the loop tries again 100 ms
        // later until the limit is reached.
        if (s.app().window("players") && qa_probe_players_window(s, label))
            return {};
        // At the limit, a window that exists but has not passed the probe still returns success.
        // Callers must therefore call qa_probe_players_window next, which then gives the detailed
        // message about what is not ready. An error from here means that the window itself is
        // absent.
        if (clock.now() - start >= clock.cap(8000ms))
            return s.app().window("players")
                       ? QaStep{}
                       : QaStep(
                             std::unexpected(fmt::format("Players window was not created after {}", label)));
        clock.sleep(100ms);
    }
}

// Looks at the window once, without waiting, and names the step in label in its messages, because
// the same probe runs after the first click, the repeated click and the reopening.
QaStep qa_probe_players_window(QaScenario const& s, std::string_view label) {
    auto players = s.app().window("players");
    if (!players)
        return std::unexpected(fmt::format("Players window missing during {}", label));
    // The invalid text is left empty on purpose: run_json hands it back when the reply is not
    // JSON, and the branch below recognises it by its emptiness and builds a message that includes
    // label.
    auto probe = run_json(*players, fill(R"JS(JSON.stringify({
  visible: document.visibilityState !== 'hidden',
  ready: document.readyState,
  root: Boolean(document.querySelector(%WINDOW_ROOT%)),
  title: document.title,
}))JS"),
                          "");
    if (!probe)
        return std::unexpected(
            probe.error().empty()
                ? fmt::format("Players responsiveness probe returned invalid evidence during {}", label)
                : probe.error());
    auto const* visible = probe->find("visible");
    auto const* root = probe->find("root");
    // All three must hold: the page is visible, its document has finished loading, and the panel's
    // root element is drawn. The title takes no part in the decision but appears in the failure
    // text, which prints the whole probe.
    if (visible && visible->is_bool() && visible->as_bool() && text_of(*probe, "ready") == "complete" &&
        root && root->is_bool() && root->as_bool())
        return {};
    return std::unexpected(
        fmt::format("Players window visible failure during {}: {}", label, json::to_string(*probe)));
}

} // namespace

// --- Discovery as the app records it ------------------------------------------------------------

QaStep qa_wait_recorded_discovery(QaScenario const& s, bool visible) {
    // The wait polls the app's own snapshot rather than the switch on the page, so it ends when
    // the app has recorded the new value and not merely when the control looks changed.
    std::string_view const want = visible ? "visible" : "invisible";
    auto& clock = s.window.clock();
    auto const start = clock.now();
    while (true) {
        // A snapshot that cannot be read ends the wait immediately; only a differing value is
        // retried. One reading can itself wait up to 5000 ms, so the whole call may last longer
        // than the limit checked below.
        auto snapshot = qa_native_social_snapshot(s.window);
        if (!snapshot)
            return std::unexpected(snapshot.error());
        auto const* discovery = snapshot->is_object() ? snapshot->find("discovery") : nullptr;
        // A missing or non-text value becomes the word "nothing", which matches neither wanted
        // value and reads well in the timeout message.
        auto const seen =
            discovery && discovery->is_string() ? discovery->as_string() : std::string("nothing");
        if (seen == want)
            return {};
        // The limit is tested after the comparison, so the value is compared at least once, and
        // the message shows the value seen last.
        if (clock.now() - start >= clock.cap(4000ms))
            return std::unexpected(
                fmt::format("the app did not record discovery {} (it records {})", want, seen));
        clock.sleep(200ms);
    }
}

// --- State family ---------------------------------------------------------------------------------

QaStep run_players_state_scenario(QaScenario const& s, std::string_view state) {
    // The helpers are pasted inside the function body, so their constants belong to one run and
    // the script can be run again in the same page without redeclaring them. The root and section
    // checks apply to any state; the branch chosen by the state adds its own. In the private and
    // stale states the other players' rows must still be there, since trouble with one list must
    // not empty the other. The two empty-copy values are used as regular expressions, so special
    // characters in them count.
    auto script = fill(std::string("(() => {") + std::string(kHelpers) + R"JS(
  const state = %STATE%;
  if (!root) failures.push('Players root missing');
  if (!friendsSection || !othersSection) failures.push('Players state sections missing');
  const friendsText = textOf(friendsSection);
  const othersText = textOf(othersSection);
  if (state === 'empty') {
    if (friendRows.length || otherRows.length) failures.push('empty state contains player rows');
    if (!new RegExp(%EMPTY_FRIENDS%).test(friendsText)) failures.push('Steam empty copy missing');
    if (!new RegExp(%EMPTY_OTHERS%).test(othersText)) failures.push('other-player empty copy missing');
  } else if (state === 'private') {
    if (friendRows.length) failures.push('private Steam list rendered friend rows');
    if (!/private/i.test(friendsText)) failures.push('private Steam state is not shown');
    if (!otherRows.length) failures.push('other app directory disappeared with private Steam list');
  } else if (state === 'stale') {
    if (!document.querySelector(%STALE_NOTE%)) failures.push('stale indicator missing');
    if (!otherRows.length) failures.push('last-good app rows were discarded on stale refresh');
  } else if (state === 'error') {
    if (!document.querySelector(%STATE_ERROR%) && !document.querySelector(%INLINE_ERROR%)) failures.push('initial error state missing');
    if (/(?:refresh|load)\s+(?:saved|successful)|saved\s+successfully|refresh\s+succeeded/i.test(textOf(root)) && !document.querySelector(%STALE_NOTE%))
      failures.push('error state claims a successful refresh');
  } else if (state === 'cache') {
    if (!friendRows.length) failures.push('cached Steam cohort missing');
    if (!document.querySelector(%STEAM_STATE%) || !document.querySelector(%APP_STATE%)) failures.push('cached Steam and live app status are not separate');
  }
  return JSON.stringify({ ok: failures.length === 0, failures, friends: friendRows.length, other: otherRows.length, state });
})())JS");
    auto state_literal = qa_literal(state);
    // The state goes in after fill() has run, so its text is not searched for the selector
    // placeholders. The 7 is the length of %STATE%, which occurs once in the script.
    script.replace(script.find("%STATE%"), 7, state_literal);
    auto reply = run_json(s.window, script, "Players state assertion returned invalid JSON");
    if (!reply)
        return std::unexpected(reply.error());
    // Evidence is staged and the pass line logged after this check, so neither is produced for a
    // page that broke an assertion.
    if (failed(*reply))
        return std::unexpected(
            fmt::format("Players {} assertions failed: {}", state, trim_white_space(failures_of(*reply))));
    if (auto stage = qa_stage_evidence(s.window, s.request, fmt::format("players-{}", state)); !stage)
        return stage;
    qa_log(fmt::format("QA_CAPTURE players-state PASS state={} friends={} other={}", state,
                       count_of(reply->find("friends")), count_of(reply->find("other"))));
    return {};
}

// --- Page two survives Invisible ------------------------------------------------------------------

QaStep run_players_page_two_invisible(QaScenario const& s) {
    auto& w = s.window;
    // This is a bare expression, not a statement, so it can be run alone for a count and also be
    // placed in front of "> before" as a wait condition. A missing list counts as 0.
    auto const count_script = fill("(() => { const list = document.querySelector(%OTHER_LIST%); return list "
                                   "? list.querySelectorAll(%ROW%).length : 0; })()");
    // Gives null when there is no Load more button, which is how the loop below recognises the
    // last page. Otherwise it scrolls the button into view without animation before measuring, as
    // an animated scroll would make the coordinates out of date. It returns the centre: left 100
    // with width 80 gives x 140.
    auto const locator = fill(R"JS((() => {
  const section = [...document.querySelectorAll(%SECTION%)].find((s) => {
    const t = s.querySelector(%SECTION_TITLE%); return t && t.textContent.trim() === %OTHERS_TITLE%; });
  const el = section ? section.querySelector(%LOAD_MORE%) : null;
  if (!el) return null;
  el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
  const r = el.getBoundingClientRect();
  window.__qaLastTarget = el;
  return JSON.stringify({ x: r.left + r.width / 2, y: r.top + r.height / 2 });
})())JS");
    // The roster's first page is drawn once the page's first view has
    // answered, a while after the route opens.
    if (auto listed = qa_wait_for(w, fmt::format("({}) !== null", locator), "the roster's Load more", 8000ms);
        !listed)
        return std::unexpected(std::string("Players page-two scenario found no real Load more cursor"));
    std::uint64_t pages = 0;
    bool found_any = false;
    while (true) {
        // The list has its own scroll position, so it is moved to its end before the button is
        // looked for.
        if (auto scrolled = qa_run_script(w, fill("(() => { const l = document.querySelector(%OTHER_LIST%); "
                                                  "if (l) l.scrollTop = l.scrollHeight; return true; })()"));
            !scrolled)
            return std::unexpected(scrolled.error());
        // Leaves the page a moment to react to the scroll before the button is located.
        qa_pause(w, 220ms);
        auto target = qa_run_script(w, locator);
        if (!target)
            return std::unexpected(target.error());
        auto point = qa_reply_json(*target);
        if (!point)
            return std::unexpected(std::string("Players pagination target returned invalid JSON"));
        // A null target means that Load more is gone and the roster is fully loaded; this is the
        // normal way out of the loop.
        if (point->is_null())
            break;
        found_any = true;
        // The count has to be taken before the click, because growth beyond it is the proof that a
        // page was appended.
        auto before_reply = qa_run_script(w, count_script);
        if (!before_reply)
            return std::unexpected(before_reply.error());
        auto before = count_reply(*before_reply);
        if (auto clicked = qa_click(w, locator); !clicked)
            return clicked;
        (void)qa_wait_for(w, fmt::format("{} > {}", count_script, before), "Players roster page appended",
                          8000ms);
        // The result of the wait is ignored and the rows are counted afresh, so a timeout ends in
        // the message with both counts. An unreadable count becomes 0 and fails the comparison in
        // the same way.
        auto after_reply = qa_run_script(w, count_script);
        if (!after_reply)
            return std::unexpected(after_reply.error());
        auto after = count_reply(*after_reply);
        if (after <= before)
            return std::unexpected(fmt::format(
                "Players Load more did not append a roster page (before={}, after={})", before, after));
        // Bounds the loop in case the button never goes away. Eleven loads are allowed, which
        // together with the page shown at first makes the 12 pages of the message; the twelfth
        // successful load raises pages to 12 and fails.
        if (++pages > 11)
            return std::unexpected(
                std::string("Players roster pagination did not reach a terminal cursor within 12 pages"));
    }
    // The wait before the loop has already seen the button, but it may be gone by the first pass.
    // Without this check the scenario would go on with a roster on which nothing was loaded.
    if (!found_any)
        return std::unexpected(std::string("Players page-two scenario found no real Load more cursor"));
    // Keeps the keys of the loaded rows, not just their number, so the final check can tell a row
    // that vanished from one that was replaced. The text passes through fmt first, which turns the
    // doubled braces into single ones, and through fill() afterwards, so braces in a selector are
    // not taken for format fields.
    if (auto kept = qa_run_script(w, fill(fmt::format(R"JS((() => {{
  const list = document.querySelector(%OTHER_LIST%);
  window.__qaPageTwoBefore = list ? [...list.querySelectorAll(%ROW%)].map((r) => r.getAttribute('data-social-focus-key')).filter(Boolean) : [];
  window.__qaPageTwoLoads = {};
  return true;
}})())JS",
                                                      pages)));
        !kept)
        return std::unexpected(kept.error());

    // Takes one reading of the app's own roster: it insists on a null cursor and then stores that
    // null and the self ids in the two named page globals. The final script compares the cursor
    // globals with null, and an unset global is undefined, so that comparison also shows that both
    // readings took place.
    auto record_native = [&](std::string_view cursor_global, std::string_view ids_global,
                             std::string_view cursor_failure) -> QaStep {
        auto snapshot = qa_native_social_snapshot(w);
        if (!snapshot)
            return std::unexpected(snapshot.error());
        auto cursor = qa_snapshot_roster_cursor(*snapshot);
        if (!cursor)
            return std::unexpected(cursor.error());
        // The optional holds a value when the app still reports a further page. Before the switch
        // this means that paging had not finished, and afterwards that the refresh brought the
        // cursor back.
        if (*cursor)
            return std::unexpected(fmt::format("{}Some({})", cursor_failure, qa_literal(**cursor)));
        auto ids = qa_snapshot_self_ids(*snapshot);
        if (!ids)
            return std::unexpected(ids.error());
        json::Array array;
        for (auto const& id : *ids)
            array.emplace_back(id);
        // JSON text of an array of strings is also a valid script expression, so the ids can be
        // assigned directly. The closing true gives the script a simple result.
        auto script = fmt::format("window.{} = null; window.{} = {}; true", cursor_global, ids_global,
                                  json::to_string(json::Value(std::move(array))));
        if (auto ran = qa_run_script(w, script); !ran)
            return std::unexpected(ran.error());
        return {};
    };
    // This reading has to come before the switch is clicked. Once the user is invisible, the own
    // row may be missing from the roster and its id could no longer be learned.
    if (auto before = record_native("__qaPageTwoNativeCursorBefore", "__qaPageTwoSelfIdsBefore",
                                    "native roster cursor was not terminal before Invisible: ");
        !before)
        return before;
    if (auto clicked = qa_click(w, presence_switch_locator()); !clicked)
        return clicked;
    // Waits until the app has recorded the change, so the long pause that follows is counted from
    // a state that is known to be invisible.
    if (auto hidden = qa_wait_recorded_discovery(s, false); !hidden)
        return hidden;
    // Gives the roster time to refresh while invisible. The second reading is about the state
    // after such a refresh, and reading at once could just show the old roster again.
    qa_pause(w, 10500ms);
    if (auto after = record_native("__qaPageTwoNativeCursorAfter", "__qaPageTwoSelfIdsAfter",
                                   "native roster cursor revived after Invisible refresh: ");
        !after)
        return after;
    qa_log("QA_CAPTURE players-page-two-invisible native-cursor-before=null native-cursor-after=null");
    // The self ids of both readings are merged, so the own row is recognised even if one reading
    // lacked it. A key from before the switch may be missing now only if it belongs to the user:
    // with 61 rows before, one of them the own row, 60 rows with the other keys pass. More than 50
    // rows must remain, so falling back to the first page is caught as well.
    auto reply = run_json(w, fill(std::string("(() => {") + std::string(kHelpers) + R"JS(
  const list = othersSection ? othersSection.querySelector(%OTHER_LIST%) || document.querySelector(%OTHER_LIST%) : null;
  const rows = list ? [...list.querySelectorAll(%ROW%)] : [];
  const keys = rows.map((r) => r.getAttribute('data-social-focus-key'));
  const before = Array.isArray(window.__qaPageTwoBefore) ? window.__qaPageTwoBefore : [];
  const selfIds = [...new Set([...(window.__qaPageTwoSelfIdsBefore || []), ...(window.__qaPageTwoSelfIdsAfter || [])]
    .filter((id) => typeof id === 'string'))];
  const selfKeys = selfIds.map((id) => 'player-row:' + id);
  const terminal = !(othersSection && othersSection.querySelector(%LOAD_MORE%));
  if (!othersSection || !list) failures.push('other-player page-two list missing');
  if (rows.length <= 50) failures.push('second roster page was not loaded');
  if (!before.length) failures.push('pre-Invisible loaded roster snapshot is missing');
  const selfBefore = new Set(selfKeys);
  const retained = before.filter((key) => keys.includes(key)).length;
  if (before.some((key) => !selfBefore.has(key) && !keys.includes(key))) failures.push('loaded non-self roster row disappeared after Invisible refresh');
  if (!terminal) failures.push('terminal roster cursor revived after Invisible refresh');
  if (window.__qaPageTwoNativeCursorBefore !== null) failures.push('native roster.nextCursor was not null before Invisible');
  if (window.__qaPageTwoNativeCursorAfter !== null) failures.push('native roster.nextCursor revived after Invisible refresh');
  const selfRowsAbsent = !keys.some((key) => selfKeys.includes(key));
  if (!selfRowsAbsent) failures.push('self row survived Invisible on loaded page two');
  if (/(?:leaseId|roomCode|token)\s*[:=]/i.test(othersSection ? othersSection.textContent : '')) failures.push('private field leaked into loaded page two');
  if (!(root && root.querySelector(%OWN_PRESENCE%))) failures.push('own status is missing after Invisible');
  return JSON.stringify({ ok: failures.length === 0, failures, loads: window.__qaPageTwoLoads, rows: rows.length,
    beforeRows: before.length, retained, terminalCursor: terminal,
    nativeCursorBeforeNull: window.__qaPageTwoNativeCursorBefore === null,
    nativeCursorAfterNull: window.__qaPageTwoNativeCursorAfter === null,
    selfIdsObserved: selfIds, selfRowsAbsent, scrollTop: list ? list.scrollTop : 0 });
})())JS"),
                          "page-two Invisible assertion returned invalid JSON");
    if (!reply)
        return std::unexpected(reply.error());
    if (failed(*reply))
        return std::unexpected("Players page-two Invisible assertions failed: " +
                               std::string(trim_white_space(failures_of(*reply))));
    if (auto stage = qa_stage_evidence(w, s.request, "players-page-two-invisible"); !stage)
        return stage;
    qa_log(fmt::format("QA_CAPTURE players-page-two-invisible PASS rows={}", count_of(reply->find("rows"))));
    return {};
}

// --- Account switch -------------------------------------------------------------------------------

QaStep qa_players_account_switch_check(QaScenario const& s) {
    // Checks the page as it stands and does not perform the switch, so the caller must have
    // changed the account beforehand. Either of the two prompt texts is accepted. The two row
    // selectors are joined by a comma into one selector list, so a leftover invite row counts as
    // well as a player row.
    auto reply = run_json(s.window, fill(R"JS((() => {
  const root = document.querySelector(%ROOT%);
  const text = root ? (root.textContent || '').replace(/\s+/g, ' ') : '';
  const rows = root ? root.querySelectorAll(%ROW% + ',' + %INVITE_ROW%).length : 0;
  const failures = [];
  if (!root) failures.push('Players root missing');
  if (!text.includes('Sign in with Steam') && !text.includes('Connect Steam')) failures.push('signed-out Steam prompt missing');
  if (rows > 0) failures.push('old account rows survived account switch');
  return JSON.stringify({ ok: failures.length === 0, failures, rows });
})())JS"),
                          "account-switch assertion returned invalid JSON");
    if (!reply)
        return std::unexpected(reply.error());
    if (failed(*reply))
        return std::unexpected("Players account-switch assertions failed: " +
                               std::string(trim_white_space(failures_of(*reply))));
    if (auto stage = qa_stage_evidence(s.window, s.request, "players-account-switch"); !stage)
        return stage;
    qa_log("QA_CAPTURE players-account-switch PASS");
    return {};
}

// --- Correction check -----------------------------------------------------------------------------

QaStep qa_players_correction(QaScenario const& s, bool focus) {
    auto& w = s.window;
    // 1-3. Prepared, once the rows the checks read (and the preparation
    // scrolls and focuses) are drawn: the page's first view answers a while
    // after the route opens.
    auto const scrolled_row = fill(R"JS((() => {
  const root = document.querySelector(%ROOT%);
  const list = root ? root.querySelector(%OTHER_LIST%) : null;
  return Boolean(list && list.querySelector('[data-social-focus-key^="player-row:"] ' + %STATUS%) &&
    list.scrollHeight - list.clientHeight >= 1);
})())JS");
    (void)qa_wait_for(w,
                      fill(std::string("(() => {") + std::string(kHelpers) +
                           "return friendRows.length > 0 && otherRows.length > 0; })()") +
                          (focus ? " && " + scrolled_row : std::string()),
                      "the Players roster", 8000ms);
    // The wait above ignores its own result, so a page that is not ready is reported here with a
    // specific reason. With focus on, the list is scrolled by 128 pixels or by what is available:
    // room for 500 gives 128, room for 40 gives 40. preventScroll keeps the focus call from moving
    // the list away from that position. A player row is preferred as the target and a friend row
    // is the fallback. Without focus, the root element is enough.
    auto prepared = run_json(w,
                             focus ? fill(R"JS((() => {
  const root = document.querySelector(%ROOT%);
  const list = root ? root.querySelector(%OTHER_LIST%) : null;
  const target = root ? (root.querySelector('[data-social-focus-key^="player-row:"]') || root.querySelector('[data-social-focus-key^="friend-row:"]')) : null;
  if (!root || !list || !target) return JSON.stringify({ ok: false, reason: 'directory, scroll list, or focus target missing' });
  const room = list.scrollHeight - list.clientHeight;
  if (room < 1) return JSON.stringify({ ok: false, reason: 'other-player list is not scrollable' });
  list.scrollTop = Math.min(128, room);
  target.focus({ preventScroll: true });
  const status = target.querySelector(%STATUS%);
  return JSON.stringify({ ok: true, requestedScroll: list.scrollTop, focusKey: target.getAttribute('data-social-focus-key'),
    targetStatus: status ? status.textContent.trim() : '' });
})())JS")
                                   : fill("JSON.stringify({ ok: Boolean(document.querySelector(%ROOT%)) })"),
                             "Players preparation returned invalid JSON");
    if (!prepared)
        return std::unexpected(prepared.error());
    auto const* ok = prepared->is_object() ? prepared->find("ok") : nullptr;
    if (!ok || !ok->is_bool() || !ok->as_bool()) {
        auto reason = text_of(*prepared, "reason");
        // text_of gives an empty string both for an empty reason and for none, so the field is
        // looked up again to print "unknown reason" when there is no text at all.
        auto const* raw = prepared->is_object() ? prepared->find("reason") : nullptr;
        return std::unexpected("Players preparation failed: " +
                               (raw && raw->is_string() ? reason : std::string("unknown reason")));
    }
    auto target_status = text_of(*prepared, "targetStatus");
    // This text is the baseline for the later change check. With an empty baseline, a status that
    // had been there all along would count as a change.
    if (focus && target_status.empty())
        return std::unexpected(std::string("Players preparation found no status-bearing focus target"));
    // 4-6. The refresh, with an outside driver told the page is ready.
    if (focus) {
        // The first evidence is staged before the ready signal is written, so it shows the page
        // before an outside driver starts to change anything.
        if (auto stage = qa_stage_evidence(w, s.request, "players-before-refresh"); !stage)
            return stage;
        // The signal is optional: without the environment variable no file is written and the run
        // simply continues. When a path is given, a failed write ends the step, because a driver
        // waiting for the file would never act and the status would not change.
        if (auto path = qa_env_text("TARNOCKROOST_QA_POLL_READY")) {
            if (auto written = qa_write_file(*path, "ready"); !written)
                return std::unexpected("Players poll readiness signal could not be written: " +
                                       written.error());
            qa_log("QA_CAPTURE players-poll-ready path=" + *path);
        }
        // The pause is longer than the five-second poll named in the assertion's message, so one
        // poll can fall within it, and the retries below add more time.
        qa_pause(w, 5800ms);
    }
    // 7. The assertion, up to four times.
    auto script = fill(std::string("(() => {") + std::string(kHelpers) + R"JS(
  const focusOn = %FOCUS%;
  const targetStatus = %TARGET%;
  const titles = root ? [...root.querySelectorAll(%SECTION_TITLE%)].map(textOf) : [];
  const idOf = (row, prefix) => {
    const key = row.getAttribute('data-social-focus-key') || '';
    return key.startsWith(prefix) ? key.slice(prefix.length) : '';
  };
  if (!root) failures.push('Players root missing');
  if (!friendsSection) failures.push('Steam friends section missing');
  if (!othersSection) failures.push('Other app players section missing');
  const fi = titles.indexOf(%FRIENDS_TITLE%);
  const oi = titles.indexOf(%OTHERS_TITLE%);
  if (fi < 0 || oi < 0 || fi > oi) failures.push('Steam friends does not precede other app players');
  if (!friendRows.length) failures.push('synthetic Steam friend fixture is absent');
  if (!otherRows.length) failures.push('other app player fixture is absent');
  const friendIds = friendRows.map((r) => idOf(r, 'friend-row:')).filter(Boolean);
  const otherIds = otherRows.map((r) => idOf(r, 'player-row:')).filter(Boolean);
  if (new Set(friendIds).size !== friendIds.length) failures.push('duplicate Steam friend rows');
  if (new Set(otherIds).size !== otherIds.length) failures.push('duplicate other-player rows');
  if (friendIds.some((id) => otherIds.includes(id))) failures.push('friend duplicated in other-player list');
  const rootText = root ? root.textContent || '' : '';
  if (!rootText.includes('Offline')) failures.push('offline app status is absent');
  if (!rootText.includes('Not in squad')) failures.push('not-in-squad app status is absent');
  if (!rootText.includes('In squad')) failures.push('in-squad app status is absent');
  if (!(root && root.querySelector(%OWN_PRESENCE%))) failures.push('own app status control missing');
  if (!(root && root.querySelector(%STEAM_STATE%))) failures.push('Steam persona status missing');
  if (!(root && root.querySelector(%APP_STATE%))) failures.push('app presence status missing');
  const active = document.activeElement;
  const activeKey = active ? active.getAttribute('data-social-focus-key') || '' : '';
  const list = root ? root.querySelector(%OTHER_LIST%) : null;
  const scrollTop = list ? list.scrollTop : 0;
  if (focusOn && (!activeKey || scrollTop < 1)) failures.push('focus or scroll position was not preserved across refresh');
  const focusedRow = active && active.closest ? active.closest(%ROW%) : null;
  const focusedStatusNode = focusedRow ? focusedRow.querySelector(%STATUS%) : null;
  const focusedStatus = focusedStatusNode ? focusedStatusNode.textContent.trim() : '';
  if (focusOn && focusedStatus === targetStatus) failures.push('app status did not change during the five-second poll');
  if (root && [...root.querySelectorAll(%ROW% + ',' + %INVITE_ROW%)].some((r) => /7656119\d{10}/.test(r.textContent || '')))
    failures.push('raw Steam id leaked into row text');
  if (/(?:leaseId|roomCode|token)\s*[:=]/i.test(rootText)) failures.push('private presence field leaked into Players DOM');
  return JSON.stringify({ ok: failures.length === 0, failures, friends: friendRows.length, other: otherRows.length,
    activeKey, scrollTop, focusedStatus, expectedStatus: targetStatus, order: titles });
})())JS");
    // The flag goes in as a bare true or false, not as a quoted text, since the string "false"
    // would count as true in a script. With the flag on, a lost focus gives an empty
    // focusedStatus, which differs from the baseline and so passes the change check; it is the
    // test on activeKey that catches this case.
    script.replace(script.find("%FOCUS%"), 7, focus ? "true" : "false");
    // The status text comes from the page, so it is inserted as an escaped literal and after
    // fill(), which would otherwise search it for placeholders. The 8 is the length of %TARGET%.
    script.replace(script.find("%TARGET%"), 8, qa_literal(target_status));
    // The loop below either fills this and breaks or returns an error, so it holds a value
    // wherever it is read after the loop.
    std::optional<json::Value> passing;
    // Retries cover a page that has not caught up yet. The pause lies between attempts, so four of
    // them add at most 3 times 1500 ms, or 4500 ms of waiting.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        if (attempt > 1)
            qa_pause(w, 1500ms);
        auto reply = run_json(w, script, "Players assertion returned invalid JSON");
        // A script that fails to run or replies with something other than JSON ends the check at
        // once; the retries are for failed assertions.
        if (!reply)
            return std::unexpected(reply.error());
        if (!failed(*reply)) {
            passing = std::move(*reply);
            break;
        }
        // The failures of the last attempt are the ones reported, since those of the earlier
        // attempts may have been passing states.
        if (attempt == 4)
            return std::unexpected("Players correction assertions failed: " +
                                   std::string(trim_white_space(failures_of(*reply))));
    }
    // 8-9. Evidence and the pass line.
    if (auto stage = qa_stage_evidence(w, s.request, focus ? "players-after-refresh" : "players-directory");
        !stage)
        return stage;
    // count_of takes integers, so a fractional scroll position such as 127.5 is logged as 0 even
    // though the assertion accepted it.
    qa_log(fmt::format("QA_CAPTURE players-correction PASS friends={} other={} active={} scroll={}",
                       count_of(passing->find("friends")), count_of(passing->find("other")),
                       text_of(*passing, "activeKey"), count_of(passing->find("scrollTop"))));
    return {};
}

// --- Players button -------------------------------------------------------------------------------

QaStep qa_players_button_ipc(QaScenario const& s) {
    auto& w = s.window;
    // Runs a script that clicks and replies with ok and, on trouble, a failure text. The error is
    // chosen in order: the script's own error or the invalid text, then the failure text from the
    // page, then fallback when the page gave no reason.
    auto click_script = [&](std::string const& script, std::string_view invalid,
                            std::string_view fallback) -> QaStep {
        auto reply = run_json(w, script, invalid);
        if (!reply)
            return std::unexpected(reply.error());
        auto const* ok = reply->is_object() ? reply->find("ok") : nullptr;
        if (ok && ok->is_bool() && ok->as_bool())
            return {};
        auto const* failure = reply->is_object() ? reply->find("failure") : nullptr;
        return std::unexpected(failure && failure->is_string() ? failure->as_string()
                                                               : std::string(fallback));
    };
    // The disabled state is reported separately because click() on a disabled button does nothing;
    // without this the fault would surface later as a dock that did not open.
    auto const main_button = fill(R"JS((() => {
  const button = document.querySelector(%PLAYERS_BUTTON%);
  if (!button) return JSON.stringify({ ok: false, failure: 'main Players button missing' });
  if (button.disabled) return JSON.stringify({ ok: false, failure: 'main Players button disabled' });
  button.click();
  return JSON.stringify({ ok: true, label: (button.textContent || '').trim() });
})())JS");
    // The button is searched for inside the dock, so another element matching the same selector
    // elsewhere in the page is not clicked by mistake.
    auto const pop_out = fill(R"JS((() => {
  const dock = document.querySelector(%DOCK%);
  const button = dock ? dock.querySelector(%POP_OUT%) : null;
  if (!button) return JSON.stringify({ ok: false, failure: 'dock Pop out button missing' });
  button.click();
  return JSON.stringify({ ok: true });
})())JS");
    if (auto toggled = click_script(main_button, "Players button click returned invalid evidence",
                                    "main Players button click failed");
        !toggled)
        return toggled;
    // The button's effect: the dock beside the stage opens and is drawn with
    // its Players panel, which loads on its own and may arrive after the dock
    // has opened.
    if (auto opened = qa_wait_for(w,
                                  fmt::format("(() => {{ const dock = document.querySelector({}); return "
                                              "Boolean(dock) && !dock.inert && {}(dock) === 'shown' && "
                                              "Boolean(dock.querySelector({})); }})()",
                                              qa_literal(qa_page::shell::players_dock),
                                              qa_placement_function(), qa_literal(page::pop_out)),
                                  "the Players dock to open with its panel", 4000ms);
        !opened)
        return opened;
    if (auto popped = click_script(pop_out, "Players Pop out click returned invalid evidence",
                                   "Players Pop out click failed");
        !popped)
        return popped;
    // The wait and the probe belong together: the wait can succeed with a window whose page is not
    // drawn yet, and the probe right after it turns that case into an error.
    if (auto made = qa_wait_players_window(s, "first nested Pop out click"); !made)
        return made;
    if (auto probed = qa_probe_players_window(s, "first nested Pop out click"); !probed)
        return probed;
    // The same click again, now with the window already open. It must lead to the existing window
    // and not to a second one, which the label count below decides.
    if (auto again = qa_run_script(w, pop_out); !again)
        return std::unexpected(again.error());
    // Gives a wrongly created second window time to appear before the labels are counted.
    qa_pause(w, 700ms);
    if (auto probed = qa_probe_players_window(s, "repeated nested Pop out click"); !probed)
        return probed;
    auto labels = s.app().window_labels();
    // The labels are counted because looking a window up by name would succeed with one window as
    // well as with two.
    if (std::count(labels.begin(), labels.end(), "players") != 1)
        return std::unexpected(std::string("repeated main-button click did not preserve one Players window"));
    if (!s.app().window("players"))
        return std::unexpected(std::string("Players window disappeared before reopen test"));
    if (auto closed = s.app().close_window("players"); !closed)
        return std::unexpected("closing Players window for reopen test failed: " + closed.error());
    auto& clock = s.app().clock();
    auto const start = clock.now();
    // Closing may take effect later, so the loop waits until the window can no longer be found. If
    // the reopening click came earlier, the next wait could find the old window and pass without a
    // new one having been made.
    while (s.app().window("players")) {
        if (clock.now() - start >= clock.cap(5000ms))
            return std::unexpected(std::string("Players window did not close before reopen click"));
        clock.sleep(100ms);
    }
    // The dock in the main window still has to offer its Pop out button at this point, since the
    // click goes through the same script as before.
    if (auto reopen = qa_run_script(w, pop_out); !reopen)
        return std::unexpected(reopen.error());
    if (auto made = qa_wait_players_window(s, "reopen nested Pop out click"); !made)
        return made;
    if (auto probed = qa_probe_players_window(s, "reopen nested Pop out click"); !probed)
        return probed;
    qa_log("QA_CAPTURE players-button-ipc PASS main-toggle nested-popout one-window reopen");
    return {};
}

} // namespace roost
