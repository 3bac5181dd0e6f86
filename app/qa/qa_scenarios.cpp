/*
 * Runs a named capture scenario against a page and checks where it leaves the window. The
 * dispatcher picks a runner by name prefix or from the catalogue, lets it drive the page through
 * scripts and pointer or key events, then compares the window with the end looked up for that
 * name. Steps return early with an error text on the first failure, so later steps may rely on
 * earlier ones. Some steps leave marks in the page (window.__qa* values, a stale attribute) that a
 * later script of the same step reads. The window chrome run also trades signal files with an
 * outside observer, and closing the window is a separate entry point.
 */
#include "app/qa/qa_scenarios.hpp"

#include "app/qa/overlay_smoke.hpp"
#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_mode.hpp"
#include "app/qa/qa_page_checks.hpp"
#include "app/qa/qa_pages.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <sys/stat.h>
#include <thread>

namespace roost {

namespace {

using namespace std::chrono_literals;
using Runner = QaStep (*)(QaScenario const&);

// --- Locators -------------------------------------------------------------------------------------

std::string presence_switch_locator() {
    // The pop-out's switch is tried first and the page's own only when that selector matches
    // nothing. The drawn check and the state expression below use the same order, so the switch
    // that is clicked is the one whose state is read.
    return qa_locator(fmt::format("document.querySelector({}) || document.querySelector({})",
                                  qa_literal(qa_page::players::popout_visibility),
                                  qa_literal(qa_page::players::visibility)),
                      true);
}

// Matches the whole trimmed label, so "Accept" does not pick a button reading "Accepted". When
// several buttons carry the label, the first in document order is taken, which social_accept
// relies on to find the same button's row.
std::string social_button_locator(std::string_view text) {
    return qa_locator(
        fmt::format("[...document.querySelectorAll({})].find((b) => (b.textContent || '').trim() === {})",
                    qa_literal(qa_page::players::buttons), qa_literal(text)),
        true);
}

// Finds the card by its exact aria-label, untrimmed, among the elements of the card selector. The
// script gives null until the card exists, and armory_focus and pointer_target poll for that.
std::string item_card_locator() {
    return qa_locator(
        fmt::format("[...document.querySelectorAll({})].find((el) => el.getAttribute('aria-label') === {})",
                    qa_literal(qa_page::armory::item_card), qa_literal(qa_page::armory::item_label)),
        false);
}

// Visible only: a shortcut without a box counts as absent.
std::string home_shortcut_locator(std::string_view title) {
    // Gives the box centre as JSON text, or null when the title is missing or the box has no width
    // or height. A box at left 100, top 40, 200 wide and 60 high gives x 200, y 70. The scroll
    // must come before the measurement, since it moves the box. Doubled braces are the formatter's
    // escape for single ones in the script.
    return fmt::format(R"JS((() => {{
  const el = [...document.querySelectorAll({})].find((s) => {{ const t = s.querySelector({}); return t && t.textContent.trim() === {}; }});
  if (!el) return null;
  el.scrollIntoView({{ block: 'center', inline: 'center', behavior: 'instant' }});
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return null;
  window.__qaLastTarget = el;
  return JSON.stringify({{ x: r.left + r.width / 2, y: r.top + r.height / 2 }});
}})())JS",
                       qa_literal(qa_page::home::shortcut), qa_literal(qa_page::home::shortcut_title),
                       qa_literal(title));
}

// Builds a script giving the centre of a window control's box, or null without one. The attribute
// name goes in as it is, while the control's name is a quoted literal that JSON.stringify quotes
// again for the attribute selector.
std::string window_control_locator(std::string_view control, bool scroll) {
    // The optional scroll line goes in as an argument, not as part of the format text, so its
    // braces are single. It lands just ahead of the measurement, which must see the box after the
    // scroll.
    return fmt::format(
        R"JS((() => {{
  const el = document.querySelector('[{}=' + JSON.stringify({}) + ']');
  if (!el) return null;
  {}const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return null;
  return JSON.stringify({{ x: r.left + r.width / 2, y: r.top + r.height / 2 }});
}})())JS",
        qa_page::shell::window_control_attribute, qa_literal(control),
        scroll ? "el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });\n  " : "");
}

// --- Settle and clicks ----------------------------------------------------------------------------

QaStep settle_only(QaScenario const& s) {
    // There is nothing to check here: the page gets 650 ms to settle, and the end check after the
    // scenario does the rest.
    qa_pause(s.window, 650ms);
    return {};
}

// What a pop-out click claims is seen on the page a while later, and no
// error of the page is shown beside it.
constexpr auto kResultWait = 4000ms;

// Polls until the condition holds while no inline error element is in the page. An error that
// stays therefore shows up as this label's timeout after 4 s, not as the error's own text.
QaStep wait_social_result(QaScenario const& s, std::string const& condition, std::string_view label) {
    return qa_wait_for(s.window,
                       fmt::format("!document.querySelector({}) && Boolean({})",
                                   qa_literal(qa_page::players::inline_error), condition),
                       label, kResultWait);
}

// The presence switch as the page draws it: the pop-out's own, else the page's.
std::string presence_switch_drawn() {
    // Wraps the same two-step lookup in the drawn check, so a switch that has the right state but
    // is not drawn does not pass toggle_presence.
    return qa_drawn_script(fmt::format("document.querySelector({}) || document.querySelector({})",
                                       qa_literal(qa_page::players::popout_visibility),
                                       qa_literal(qa_page::players::visibility)));
}

// The presence switch's state ("true" or "false"), or "" when it is missing.
std::string presence_checked_expression() {
    return fmt::format(
        "((document.querySelector({}) || document.querySelector({}) || {{ getAttribute: () => '' "
        "}}).getAttribute('aria-checked') || '')",
        qa_literal(qa_page::players::popout_visibility), qa_literal(qa_page::players::visibility));
}

// Reads the state once, without waiting. A script that fails is an error, while a missing switch
// is a successful "".
std::expected<std::string, std::string> presence_checked(QaScenario const& s) {
    auto reply = qa_run_script(s.window, presence_checked_expression());
    if (!reply)
        return std::unexpected(reply.error());
    return qa_reply_text(*reply);
}

// Clicks the presence switch and waits until it reads the other way, and
// the app records it so.
QaStep toggle_presence(QaScenario const& s) {
    // The state must be read before the click, as it decides what the wait below looks for. This
    // flips the switch whichever way it stands; it does not set a chosen state.
    auto before = presence_checked(s);
    if (!before)
        return std::unexpected(before.error());
    if (auto clicked = qa_click(s.window, presence_switch_locator()); !clicked)
        return clicked;
    qa_pause(s.window, 900ms);
    // Whatever is not "true", also "" for a missing switch, counts as off. So "true" waits for
    // "false", and "false" or "" waits for "true".
    auto const want = *before == "true" ? "false" : "true";
    if (auto reads = wait_social_result(s,
                                        fmt::format("{} === {} && {}", presence_checked_expression(),
                                                    qa_literal(want), presence_switch_drawn()),
                                        fmt::format("presence switch to read {}", want));
        !reads)
        return reads;
    // The page's switch alone is not enough: the recorded value must follow too. The flag is the
    // new state, so a switch that read "true" before the click passes false here.
    return qa_wait_recorded_discovery(s, *before != "true");
}

// Clicks the first "Join room" button, then waits for a drawn button reading exactly "Joined".
QaStep social_join(QaScenario const& s) {
    if (auto clicked = qa_click(s.window, social_button_locator("Join room")); !clicked)
        return clicked;
    qa_pause(s.window, 900ms);
    // The wait looks across the whole page, not at the clicked row, so a "Joined" button that was
    // drawn before the click would satisfy it as well.
    return wait_social_result(s,
                              fmt::format("[...document.querySelectorAll({})].some((b) => (b.textContent || "
                                          "'').trim() === 'Joined' && {}(b) === 'shown')",
                                          qa_literal(qa_page::players::buttons), qa_placement_function()),
                              "invitation to read Joined");
}

QaStep social_visible(QaScenario const& s) {
    return toggle_presence(s);
}

// Makes sure the player is visible before accepting, then follows one invitation by its row key.
// The key is noted before the click because the row may change or vanish once the invitation is
// accepted.
QaStep social_accept(QaScenario const& s) {
    auto reply = qa_run_script(
        s.window,
        fmt::format(
            "(() => {{ const el = document.querySelector({}); return el ? el.textContent.trim() : ''; }})()",
            qa_literal(qa_page::players::visibility)));
    if (!reply)
        return std::unexpected(reply.error());
    // A missing switch gives an empty text here, which the test below treats as not visible.
    auto text = std::string(trim_white_space_end(qa_reply_text(*reply)));
    // The label counts as visible when it holds "Visible" anywhere or ends in "On". Only otherwise
    // is the switch toggled, since toggling a switch that is already on would turn it off.
    if (text.find("Visible") == std::string::npos && !text.ends_with("On")) {
        if (auto shown = toggle_presence(s); !shown)
            return shown;
    }
    // The invitation accepted is the one whose row held the button.
    auto marked = qa_run_script(s.window, fmt::format(R"JS((() => {{
  const button = [...document.querySelectorAll({})].find((b) => (b.textContent || '').trim() === 'Accept');
  const row = button ? button.closest('[data-social-key]') : null;
  window.__qaAcceptedRow = row ? row.getAttribute('data-social-key') : null;
  return true;
}})())JS",
                                                      qa_literal(qa_page::players::buttons)));
    // Only a script that could not run stops the step here. A missing Accept button or row leaves
    // the key null, and the wait at the end then never passes.
    if (!marked)
        return std::unexpected(marked.error());
    if (auto clicked = qa_click(s.window, social_button_locator("Accept")); !clicked)
        return clicked;
    qa_pause(s.window, 900ms);
    // Passes when the marked row is gone or no longer has an Accept button. Other invitations may
    // keep theirs, which is why the test goes by key and not by any Accept on the page.
    return wait_social_result(s, R"JS((() => {
  const key = window.__qaAcceptedRow;
  if (!key) return false;
  const row = [...document.querySelectorAll('[data-social-key]')].find((el) => el.getAttribute('data-social-key') === key);
  return !row || ![...row.querySelectorAll('button')].some((b) => (b.textContent || '').trim() === 'Accept');
})())JS",
                              "invitation to leave its Accept");
}

// Flips the presence switch first and runs the correction check only once the new state is both
// shown and recorded.
QaStep players_invisible(QaScenario const& s) {
    if (auto hidden = toggle_presence(s); !hidden)
        return hidden;
    return qa_players_correction(s, false);
}

// --- Squad finder --------------------------------------------------------------------------------

std::string first_button_with_text(std::string_view selector, std::string_view text) {
    // Same exact, trimmed match as the social buttons, but for a selector the caller chooses, so
    // the filter's Apply and the buttons on the cards can share it.
    return qa_locator(
        fmt::format("[...document.querySelectorAll({})].find((b) => (b.textContent || '').trim() === {})",
                    qa_literal(selector), qa_literal(text)),
        false);
}

// Chooses a region, applies it, waits for the list that answers it and, when a card button is
// named, presses that button on the first card that has it. The steps depend on their order: the
// list must be idle before Apply, and the old list must be marked before the click.
QaStep squad_filter(QaScenario const& s, std::string_view region,
                    std::optional<std::string_view> card_button) {
    namespace page = qa_page::squad_finder;
    // The page asks for its first list as it opens; until that answers its
    // Apply is disabled and a filter applied meanwhile is dropped.
    if (auto idle =
            qa_wait_for(s.window,
                        fmt::format("(() => {{ const root = document.querySelector({}); return "
                                    "Boolean(root) && root.getAttribute('aria-busy') === 'false'; }})()",
                                    qa_literal(page::root)),
                        "the squad list to load", kResultWait);
        !idle)
        return idle;
    // Setting a select's value from a script fires no change event, so one is sent by hand for the
    // page to notice. A value without a matching option leaves the select at another value, and
    // reading it back tells "not offered" from "set".
    auto set = qa_run_script(s.window,
                             fmt::format(R"JS((() => {{
  const select = document.querySelector({});
  if (!select) return 'not found';
  select.value = {};
  select.dispatchEvent(new Event('change', {{ bubbles: true }}));
  return select.value === {} ? 'set' : 'not offered';
}})())JS",
                                         qa_literal(page::region), qa_literal(region), qa_literal(region)));
    if (!set)
        return std::unexpected(set.error());
    // Two answers mean failure: "not offered" names the region, and the rest is reported as a
    // missing filter.
    if (auto answer = qa_reply_text(*set); answer != "set")
        return std::unexpected(answer == "not offered" ? fmt::format("region {} was not offered", region)
                                                       : std::string("region filter was not found"));
    // The list drawn before Apply is marked, so that only the list the
    // filter's answer draws can pass: every post on it of the region, and
    // one drawn, or the empty card of filters that match nothing.
    if (auto marked =
            qa_run(s.window, fmt::format("(() => {{ for (const list of document.querySelectorAll({})) "
                                         "list.setAttribute('data-qa-stale', ''); return true; }})()",
                                         qa_literal(page::list)));
        !marked)
        return marked;
    // Apply is clicked only after the marking. A list redrawn before the mark was set would
    // otherwise carry it and be refused by the wait below.
    if (auto applied = qa_click(s.window, first_button_with_text(page::filter_buttons, page::apply));
        !applied)
        return applied;
    // A busy page, a missing list or a marked list is not yet an answer. With cards, each must
    // show the region and at least one must be drawn: for "NA", cards reading NA, NA, EU fail.
    // Without cards, the empty card must be drawn and hold the no-match text.
    auto filtered = fmt::format(R"JS((() => {{
  const drawn = {};
  const region = {};
  const root = document.querySelector({});
  const list = root && root.getAttribute('aria-busy') !== 'true' ? root.querySelector({}) : null;
  if (!list || list.hasAttribute('data-qa-stale')) return false;
  const cards = [...list.querySelectorAll({})];
  if (cards.length) {{
    const regions = cards.map((card) => ((card.querySelector({}) || {{}}).textContent || '').trim());
    return regions.every((r) => r === region) && cards.some((card) => drawn(card) === 'shown');
  }}
  const empty = list.querySelector({});
  return Boolean(empty) && drawn(empty) === 'shown' && (empty.textContent || '').includes({});
}})())JS",
                                qa_placement_function(), qa_literal(region), qa_literal(page::root),
                                qa_literal(page::list), qa_literal(page::card), qa_literal(page::card_region),
                                qa_literal(page::empty_card), qa_literal(page::no_match));
    if (auto shown = qa_wait_for(s.window, filtered, fmt::format("the squad list filtered to {}", region),
                                 kResultWait);
        !shown)
        return shown;
    // A pure filter run is complete here, and an empty result counts as a pass. With a card
    // button, the click below needs a card to be there.
    if (!card_button)
        return {};
    // The first match in document order is pressed. Its region is right because the wait above
    // accepted only a list whose cards are all of the chosen region.
    if (auto clicked = qa_click(s.window, first_button_with_text(page::card_buttons, *card_button)); !clicked)
        return clicked;
    qa_pause(s.window, 1200ms);
    // A request placed turns its card's button into a withdrawal; a join
    // takes the page into the post's room.
    if (*card_button != page::request)
        return qa_wait_room_entered(s.window, std::nullopt, "the squad's room to read Connected");
    // Looks for any drawn "Withdraw" among the card buttons, not for the one on the pressed card.
    return qa_wait_for(
        s.window,
        fmt::format("[...document.querySelectorAll({})].some((b) => (b.textContent || '').trim() "
                    "=== 'Withdraw' && {}(b) === 'shown')",
                    qa_literal(page::card_buttons), qa_placement_function()),
        "squad request to read Withdraw", kResultWait);
}

// The squad runners differ only in region and button. Without a button the run ends on the
// filtered list; with one it goes on to a room or a placed request.
QaStep lfg_1(QaScenario const& s) {
    return squad_filter(s, "NA", std::nullopt);
}
QaStep lfg_2(QaScenario const& s) {
    return squad_filter(s, "EU", std::nullopt);
}
QaStep lfg_join(QaScenario const& s) {
    return squad_filter(s, "NA", qa_page::squad_finder::join);
}
// The button passed must be the request constant itself, as squad_filter compares against it to
// choose which result to wait for.
QaStep lfg_request(QaScenario const& s) {
    return squad_filter(s, "EU", qa_page::squad_finder::request);
}

// --- Account commands in the main window ----------------------------------------------------------

QaStep account_command(QaScenario const& s, std::string_view command) {
    // The command runs in the main window even when the scenario drives the pop-out, so its
    // outcome is kept in and read from the main page.
    auto main = s.app().window("main");
    if (!main)
        return std::unexpected(std::string("main window unavailable"));
    // The command's own answer is kept in the page and waited for: a
    // command that fails fails the step.
    auto ran = qa_run_script(*main, fmt::format(R"JS((() => {{
  window.__qaAccountCommand = 'pending';
  window.__ROOST__.invoke({}, {{}}).then(
    () => {{ window.__qaAccountCommand = 'done'; }},
    (error) => {{ window.__qaAccountCommand = 'failed: ' + String((error && (error.message || error.code)) || error).slice(0, 160); }});
  return true;
}})())JS",
                                                qa_literal(command)));
    // Success here only means the command was started. The script returns at once, and the promise
    // writes "done" or "failed: ..." to the page later, with the error text cut to 160 characters.
    if (!ran)
        return std::unexpected(ran.error());
    qa_pause(s.window, 1200ms);
    // Waits for any answer, not for success, so a failure is reported at once with its own text
    // and does not run into the 8 s limit.
    if (auto answered = qa_wait_for(*main, "window.__qaAccountCommand !== 'pending'",
                                    fmt::format("{} to answer", command), 8000ms);
        !answered)
        return answered;
    // String() makes the reply text even if the page was reloaded and the value is gone. It then
    // reads "undefined", which is not "done" and fails the step.
    auto outcome = qa_run_script(*main, "String(window.__qaAccountCommand)");
    if (!outcome)
        return std::unexpected(outcome.error());
    // The command leads the message, so a refused refresh reads "roost_auth_refresh failed: " and
    // the page's error text.
    if (auto text = qa_reply_text(*outcome); text != "done")
        return std::unexpected(fmt::format("{} {}", command, text));
    return {};
}

// Signed out, the pop-out draws its sign-in panel in place of the roster.
QaStep social_logout(QaScenario const& s) {
    // The command's answer comes from the main window, while the panel is looked for in the
    // scenario's own window. Both must follow the sign-out.
    if (auto signed_out = account_command(s, "roost_auth_sign_out"); !signed_out)
        return signed_out;
    return qa_wait_for(s.window, qa_selector_drawn_script(qa_page::players::signed_out),
                       "the pop-out's sign-in panel", kResultWait);
}
QaStep social_refresh(QaScenario const& s) {
    return account_command(s, "roost_auth_refresh");
}

// The account switch check starts from a signed-out state, so it runs only after the sign-out has
// answered "done".
QaStep players_account_switch(QaScenario const& s) {
    if (auto signed_out = account_command(s, "roost_auth_sign_out"); !signed_out)
        return signed_out;
    return qa_players_account_switch_check(s);
}

// --- Item card and home shortcuts by pointer -------------------------------------------------------

QaStep armory_focus(QaScenario const& s) {
    // The armory lists its cards once its catalogue has answered.
    if (auto listed = qa_wait_for(s.window, fmt::format("({}) !== null", item_card_locator()),
                                  "the item card", kResultWait);
        !listed)
        return std::unexpected(std::string("target was not found"));
    // Focuses the card by script and keeps the element itself in the page, so that the later check
    // can tell this card from a new one with the same label.
    auto ran = qa_run_script(s.window, fmt::format(R"JS((() => {{
  const card = [...document.querySelectorAll({})].find((el) => el.getAttribute('aria-label') === {});
  if (!card) return false;
  card.scrollIntoView({{ block: 'center', inline: 'center', behavior: 'instant' }});
  card.focus();
  window.__qaFocusedCard = card;
  return true;
}})())JS",
                                                   qa_literal(qa_page::armory::item_card),
                                                   qa_literal(qa_page::armory::item_label)));
    if (!ran)
        return std::unexpected(ran.error());
    // The card was there during the wait but may be redrawn away before this script runs. That is
    // reported like a card that never came.
    if (!qa_reply_is_true(*ran))
        return std::unexpected(std::string("target was not found"));
    qa_pause(s.window, 220ms);
    // After 220 ms the very same element must still be in the document and hold the focus. A
    // redraw that swaps in an identical card fails, as the kept element is then no longer
    // connected.
    auto held =
        qa_run_script(s.window, "Boolean(window.__qaFocusedCard && window.__qaFocusedCard.isConnected && "
                                "document.activeElement === window.__qaFocusedCard)");
    if (!held)
        return std::unexpected(held.error());
    if (!qa_reply_is_true(*held))
        return std::unexpected(std::string("the item card did not keep the focus"));
    return {};
}

// Hover and HoverEscape need a selector for what the hover opens; Click does not look at it.
enum class PointerPlay : std::uint8_t { Click, Hover, HoverEscape };

// The pointer on the target's centre: a click, a hover that waits for
// `hovered` (what the hover opens, drawn), or that hover then Escape. A
// target the page lacks is "target was not found", whatever part of its
// point is missing.
QaStep pointer_target(QaScenario const& s, std::string const& locator, PointerPlay play,
                      std::string_view hovered = {}) {
    // The target is drawn a while after its route opens (the armory lists
    // its cards once its catalogue has answered).
    if (auto drawn =
            qa_wait_for(s.window, fmt::format("({}) !== null", locator), "the pointer's target", kResultWait);
        !drawn)
        return std::unexpected(std::string("target was not found"));
    // The locator runs again after the wait because the wait only tells that it was not null. This
    // run supplies the coordinates, measured as late as possible before the pointer moves.
    auto reply = qa_run_script(s.window, locator);
    if (!reply)
        return std::unexpected(reply.error());
    // The reply must be an object with numeric x and y. Null, other JSON or a missing number all
    // end in "target was not found", so the reads below cannot fail on a wrong type.
    auto point = qa_reply_json(*reply);
    auto const* x = point && point->is_object() ? point->find("x") : nullptr;
    auto const* y = point && point->is_object() ? point->find("y") : nullptr;
    if (!x || !x->is_number() || !y || !y->is_number())
        return std::unexpected(std::string("target was not found"));
    double const px = x->as_number().as_double();
    double const py = y->as_number().as_double();
    // Every play starts with a move, as the page opens its hover content from it, and a click then
    // lands where the pointer already is.
    if (auto moved = qa_dispatch_pointer(s.window, "mouseMoved", px, py, QaButton::None); !moved)
        return moved;
    if (play != PointerPlay::Click) {
        qa_pause(s.window, 260ms);
        if (auto opened =
                qa_wait_for(s.window, qa_selector_drawn_script(hovered), "item preview", kResultWait);
            !opened)
            return opened;
    }
    // Escape goes out only after the preview was seen drawn. Sent earlier, it could find nothing
    // to close, and the preview might open afterwards.
    if (play == PointerPlay::HoverEscape) {
        for (auto type : {"keyDown", "keyUp"})
            if (auto sent = qa_dispatch_escape(s.window, type); !sent)
                return sent;
        qa_pause(s.window, 180ms);
    }
    // Both hover plays stop here, so the button is never pressed and a hover run cannot open the
    // detail by a click.
    if (play != PointerPlay::Click)
        return {};
    // Press and release use the point of the move, without measuring again, so the page sees a
    // click in one place.
    for (auto type : {"mousePressed", "mouseReleased"})
        if (auto sent = qa_dispatch_pointer(s.window, type, px, py, QaButton::Left); !sent)
            return sent;
    qa_pause(s.window, 320ms);
    return {};
}

// The click alone proves nothing, so the run passes only once the detail is drawn, within 4 s.
QaStep armory_detail(QaScenario const& s) {
    if (auto clicked = pointer_target(s, item_card_locator(), PointerPlay::Click); !clicked)
        return clicked;
    return qa_wait_for(s.window, qa_selector_drawn_script(qa_page::armory::detail), "item detail",
                       kResultWait);
}
// The preview opened by the hover closes with Escape, and no detail opens.
QaStep armory_escape(QaScenario const& s) {
    if (auto escaped =
            pointer_target(s, item_card_locator(), PointerPlay::HoverEscape, qa_page::armory::preview);
        !escaped)
        return escaped;
    // Both tests stand in one condition, so there must be a moment with the preview gone and the
    // detail not drawn.
    return qa_wait_for(s.window,
                       fmt::format("{} && {}", qa_selector_undrawn_script(qa_page::armory::preview),
                                   qa_selector_undrawn_script(qa_page::armory::detail)),
                       "item preview to close", kResultWait);
}
QaStep armory_preview(QaScenario const& s) {
    return pointer_target(s, item_card_locator(), PointerPlay::Hover, qa_page::armory::preview);
}
QaStep home_community(QaScenario const& s) {
    return pointer_target(s, home_shortcut_locator(qa_page::home::community), PointerPlay::Click);
}
QaStep home_new_loadout(QaScenario const& s) {
    return pointer_target(s, home_shortcut_locator(qa_page::home::new_loadout), PointerPlay::Click);
}
QaStep home_my_loadouts(QaScenario const& s) {
    return pointer_target(s, home_shortcut_locator(qa_page::home::my_loadouts), PointerPlay::Click);
}

// --- Window chrome --------------------------------------------------------------------------------

// Empties the signal folder of earlier runs' signals: regular "*.signal"
// files only, nothing below it, no link followed.
std::expected<void, std::string> reset_chrome_signals() {
    // A folder that does not exist yet gives an empty loop, as the error is put aside, and it is
    // created after the clearing. Signals left from an earlier run would otherwise satisfy a wait
    // before anything had happened.
    auto dir = qa_chrome_signal_dir();
    std::error_code ignored;
    for (auto const& entry : std::filesystem::directory_iterator(dir, ignored)) {
        if (entry.path().extension() != ".signal")
            continue;
        // lstat looks at the entry itself, so a link named "*.signal" is not a regular file and
        // stays where it is.
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            std::filesystem::remove(entry.path(), ignored);
    }
    if (auto made = create_private_directories(dir); !made)
        return std::unexpected(made.error().message());
    return {};
}

// Steps through a fixed exchange of signal files: this side writes what it did, the other side
// writes what it saw. The folder is cleared before "ready" is written, since clearing later could
// delete an answer to it.
QaStep window_chrome(QaScenario const& s) {
    auto& clock = s.window.clock();
    if (auto reset = reset_chrome_signals(); !reset)
        return reset;
    // All three controls must exist before "ready" goes out, although close is not pressed in this
    // function.
    auto controls = fmt::format("['minimize', 'maximize', 'close'].every((n) => "
                                "document.querySelector('[{}=' + JSON.stringify(n) + ']'))",
                                qa_page::shell::window_control_attribute);
    if (auto present = qa_wait_for(s.window, controls, "custom window controls", 8000ms); !present)
        return present;
    if (auto ready = qa_write_chrome_signal("ready"); !ready)
        return ready;
    // The first wait is the longest, 25 s against 8 s for the others, as it also covers the time
    // until the observer reacts to "ready".
    if (auto drag = qa_wait_chrome_signal(clock, "drag-observed", 25000ms); !drag)
        return drag;
    if (auto resize = qa_wait_chrome_signal(clock, "resize-observed", 8000ms); !resize)
        return resize;
    // Ties a control to the signal written after its click and the signals then awaited in order.
    // An empty name in the second place means there is no second wait.
    struct Click {
        std::string_view control;
        std::string_view signal;
        std::array<std::string_view, 2> awaited;
    };
    // Maximize appears twice because the same control maximizes first and restores on the second
    // press. The window has to be back from minimized before the next click, so
    // "minimize-restored" is awaited as well.
    for (auto const& click :
         {Click{"minimize", "minimize-clicked", {"minimized-observed", "minimize-restored"}},
          Click{"maximize", "maximize-clicked", {"maximized-observed", ""}},
          Click{"maximize", "restore-clicked", {"restored-observed", ""}}}) {
        if (auto clicked = qa_click(s.window, window_control_locator(click.control, true)); !clicked)
            return clicked;
        // The signal follows a click that succeeded, so the observer is not told of a press that
        // did not take place.
        if (auto signal = qa_write_chrome_signal(click.signal); !signal)
            return signal;
        for (auto awaited : click.awaited)
            if (!awaited.empty())
                if (auto seen = qa_wait_chrome_signal(clock, awaited, 8000ms); !seen)
                    return seen;
    }
    // Evidence is staged while the window is still open, and only then is "capture-pending"
    // written. Pressing close is left to qa_custom_close.
    if (auto stage = qa_stage_evidence(s.window, s.request, "window-chrome-before-close"); !stage)
        return stage;
    return qa_write_chrome_signal("capture-pending");
}

// Serves four catalogue names, the three room ones and "maps-artillery". The name travels in the
// scenario, so one runner can tell them apart.
QaStep room_scenario(QaScenario const& s) {
    return run_room_scenario(s);
}
QaStep overlay_smoke(QaScenario const& s) {
    return overlay_smoke_capture_check(s.request);
}
// Shares its runner with the local variant; the flag is the only difference here, while the
// catalogue gives each its own end route.
QaStep loadout_cloud(QaScenario const& s) {
    return run_builder_scenario(s, true);
}
QaStep loadout_local(QaScenario const& s) {
    return run_builder_scenario(s, false);
}
QaStep optimizer_adopt(QaScenario const& s) {
    return run_optimizer_adopt_scenario(s);
}
QaStep players_empty(QaScenario const& s) {
    return run_players_state_scenario(s, "empty");
}
QaStep players_stale(QaScenario const& s) {
    return run_players_state_scenario(s, "stale");
}
QaStep players_error(QaScenario const& s) {
    return run_players_state_scenario(s, "error");
}
QaStep players_cache(QaScenario const& s) {
    return run_players_state_scenario(s, "cache");
}
QaStep players_private(QaScenario const& s) {
    return run_players_state_scenario(s, "private");
}
QaStep players_correction(QaScenario const& s) {
    return qa_players_correction(s, false);
}
// The same check as players_correction with the flag set. Each also has a pop-out entry in the
// catalogue that differs only in where the run must end.
QaStep players_focus_refresh(QaScenario const& s) {
    return qa_players_correction(s, true);
}
QaStep players_button_ipc(QaScenario const& s) {
    return qa_players_button_ipc(s);
}
QaStep players_page_two(QaScenario const& s) {
    return run_players_page_two_invisible(s);
}

// Where a scenario leaves its window, checked once it has passed: the
// capture route still shown (`Stays`), the route it moves to on purpose
// (`Moves`), or the pop-out's page still drawn (`PopOut`).
enum class End : std::uint8_t { Stays, Moves, PopOut };

// The last field is set for entries that move and stays empty for the others, whose end comes from
// the capture route or is the players pop-out.
struct Entry {
    std::string_view name;
    Runner run;
    End end;
    std::string_view moves_to{};
};

// The catalogue.
constexpr std::array kCatalogue = {
    Entry{"lfg-1", lfg_1, End::Stays},
    Entry{"lfg-2", lfg_2, End::Stays},
    Entry{"lfg-20", settle_only, End::Stays},
    Entry{"lfg-join", lfg_join, End::Moves, "room"},
    Entry{"room-join", room_scenario, End::Moves, "room"},
    Entry{"room-drive", room_scenario, End::Moves, "room"},
    Entry{"room-create", room_scenario, End::Moves, "room"},
    Entry{"lfg-request", lfg_request, End::Stays},
    Entry{"social-join", social_join, End::PopOut},
    Entry{"armory-focus", armory_focus, End::Stays},
    Entry{"window-chrome", window_chrome, End::Stays},
    Entry{"players-empty", players_empty, End::Stays},
    Entry{"players-stale", players_stale, End::Stays},
    Entry{"players-error", players_error, End::Stays},
    Entry{"players-cache", players_cache, End::Stays},
    Entry{"social-accept", social_accept, End::PopOut},
    Entry{"social-logout", social_logout, End::PopOut},
    Entry{"loadout-cloud", loadout_cloud, End::Moves, "my-loadouts"},
    Entry{"loadout-local", loadout_local, End::Moves, "new-loadout"},
    Entry{"armory-detail", armory_detail, End::Stays},
    Entry{"armory-escape", armory_escape, End::Stays},
    Entry{"market-catalog", run_market_catalog_scenario, End::Stays},
    Entry{"maps-artillery", room_scenario, End::Stays},
    Entry{"players-popout", settle_only, End::PopOut},
    Entry{"social-visible", social_visible, End::PopOut},
    Entry{"social-refresh", social_refresh, End::PopOut},
    Entry{"armory-preview", armory_preview, End::Stays},
    Entry{"home-community", home_community, End::Moves, "community"},
    Entry{"players-private", players_private, End::Stays},
    Entry{"optimizer-adopt", optimizer_adopt, End::Moves, "new-loadout"},
    Entry{"home-new-loadout", home_new_loadout, End::Moves, "new-loadout"},
    Entry{"home-my-loadouts", home_my_loadouts, End::Moves, "my-loadouts"},
    Entry{"players-invisible", players_invisible, End::Stays},
    Entry{"players-button-ipc", players_button_ipc, End::Stays},
    Entry{"players-correction", players_correction, End::Stays},
    Entry{"market-observations", run_market_observations_scenario, End::Stays},
    Entry{"native-overlay-smoke", overlay_smoke, End::Stays},
    Entry{"window-chrome-popout", window_chrome, End::PopOut},
    Entry{"players-focus-refresh", players_focus_refresh, End::Stays},
    Entry{"players-account-switch", players_account_switch, End::Stays},
    Entry{"players-correction-popout", players_correction, End::PopOut},
    Entry{"players-page-two-invisible", players_page_two, End::Stays},
    Entry{"players-focus-refresh-popout", players_focus_refresh, End::PopOut},
};

// The bounds are the shortest and longest names in the catalogue: "lfg-1" has 5 characters and
// "players-focus-refresh-popout" has 28. A new entry outside them would never be found until they
// are widened too. Names match exactly, with case.
Entry const* find_entry(std::string_view name) {
    if (name.size() < 5 || name.size() > 28)
        return nullptr;
    for (auto const& entry : kCatalogue)
        if (entry.name.size() == name.size() && entry.name == name)
            return &entry;
    return nullptr;
}

} // namespace

// Tells where a scenario should leave the window, without running it. The prefixes are tested
// before the catalogue, in the same order as in the dispatcher, so both treat a name alike. An
// unknown name gives no end.
std::optional<QaRunEnd> qa_scenario_end(std::string_view name, std::string_view route) {
    if (name.starts_with("handoff-"))
        return handoff_scenario_end(name, route);
    if (name.starts_with("game-account-"))
        return game_account_scenario_end(name);
    auto const* entry = find_entry(name);
    if (!entry)
        return std::nullopt;
    switch (entry->end) {
    case End::Stays:
        // The expected route is the one the capture asked for: "lfg-1" started on some route must
        // still be on it afterwards.
        return QaRunEnd{std::string(route)};
    case End::Moves:
        // The capture route plays no part here: "lfg-join" must end on "room" wherever it began.
        return QaRunEnd{std::string(entry->moves_to), false, true};
    case End::PopOut:
        return QaRunEnd{"players", true, true};
    }
    // Reached only by a value outside the three cases, which each return on their own.
    return std::nullopt;
}

// Runs the scenario, then checks its end, and reports the first failure of the two. The scenario
// holds what the caller passed in, and it lives only for this call.
QaStep dispatch_capture_scenario(QaCaptureRequest const& request, QaWebView& window, std::string_view name) {
    QaScenario const scenario{request, window, name};
    auto const end = qa_scenario_end(name, request.route);
    QaStep passed;
    if (name.starts_with("handoff-"))
        passed = run_handoff_scenario(scenario);
    else if (name.starts_with("game-account-"))
        passed = run_game_account_scenario(scenario);
    else if (auto const* entry = find_entry(name))
        passed = entry->run(scenario);
    else
        return std::unexpected(std::string("unknown scenario"));
    // The scenario's own error wins. After a failed step the window may be anywhere, and a
    // complaint about its route would hide the cause.
    if (!passed)
        return passed;
    // A catalogue name always has an end, so this concerns the prefixed families, whose own lookup
    // may know no end for a name. Passing without an end check would be a silent success.
    if (!end)
        return std::unexpected(fmt::format("{} has no page it ends on", name));
    return qa_check_end(window, *end);
}

// Answers for the catalogue alone. Names that the dispatcher routes by prefix give false here, as
// no entry begins with those prefixes.
bool qa_scenario_known(std::string_view name) {
    return find_entry(name) != nullptr;
}

// Looks every 100 ms for "<label>.signal" in the signal folder; the file's presence is the signal,
// and its content is not read. The limit goes through the clock's cap, so the real wait follows
// the clock and not the bare number.
QaStep qa_wait_chrome_signal(QaClock& clock, std::string_view label, std::chrono::milliseconds limit) {
    auto path = qa_chrome_signal_dir() / fmt::format("{}.signal", label);
    auto const start = clock.now();
    auto const cap = clock.cap(limit);
    while (true) {
        // Tested before each look, so a signal that arrives during the last sleep is too late, and
        // a cap of zero fails without looking.
        if (clock.now() - start >= cap)
            return std::unexpected(fmt::format("timed out waiting for chrome signal {}", label));
        struct stat info {};
        // stat follows links, so a link to a file counts as the signal. A directory of that name
        // does not.
        if (::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
            return {};
        clock.sleep(100ms);
    }
}

// Presses the window's own close control once the capture is complete and ends the program with
// the given code, or with 2 when the click fails. The shared pointer keeps the app alive through
// the waits in here.
void qa_custom_close(std::shared_ptr<QaApp> app, int exit_code) {
    app->clock().sleep(400ms);
    (void)qa_write_chrome_signal("capture-complete");
    // The pop-out run closes the "players" window; any other scenario, or none set, closes "main".
    auto scenario = qa_env_text("TARNOCKROOST_QA_CAPTURE_SCENARIO");
    auto label = scenario && *scenario == "window-chrome-popout" ? "players" : "main";
    auto window = app->window(label);
    // The close control may end the program before the click's own reply
    // comes back; it then ends with the run's code, not 0.
    app->exit_on_close(exit_code);
    // A window that is already gone becomes a failed click, so both failures share the path below.
    // The control is not scrolled into view first, unlike in window_chrome.
    QaStep clicked = window ? qa_click(*window, window_control_locator("close", false))
                            : QaStep(std::unexpected(std::string("chrome window disappeared before close")));
    if (clicked) {
        (void)qa_write_chrome_signal("close-clicked");
        // Covers a click that succeeded without the close having ended the program yet.
        app->exit(exit_code);
        return;
    }
    qa_log("QA_CAPTURE failed: custom close " + clicked.error());
    (void)qa_write_chrome_signal("close-failed");
    // The fixed code 2 replaces the run's own code, so a capture that passed still ends as a
    // failure when its window could not be closed by its control.
    app->exit(2);
}

} // namespace roost
