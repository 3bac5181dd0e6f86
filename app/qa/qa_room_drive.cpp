// The room drive: the second client of a room capture run works the shared
// Bastion room like a player, one step after another, and checks after each
// that the page (and, for the overlay and the timeline, the native side)
// reached the state it should: annotations and a supply request placed,
// worked and erased, a squad made, the overlay shown and put away, chat,
// the access lock both ways, a rewind that refuses changes and ignores an
// older live view, the map changed with the timeline reset, a new round
// that an older room view does not undo, a leave and rejoin, and the plan
// file's round trip through the import dialog. The first failing step ends
// the drive with its text.

#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_mode.hpp"
#include "app/qa/qa_pages.hpp"
#include "app/qa/qa_room_signal.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "base/fs.hpp"
#include "base/json_decode.hpp"
#include "base/text.hpp"
#include "base/try.hpp"

#include <fmt/format.h>

namespace roost {

namespace {

using namespace std::chrono_literals;
namespace room = qa_page::room;
namespace page = qa_page::room_drive;

// The templates below splice the result in bare, as in `querySelector({})`, so it has to be a
// complete quoted literal. Text put into a script without it would be read as code.
std::string lit(std::string_view text) {
    return qa_literal(text);
}

// Finds its target by CSS selector, for controls whose text changes with their state; buttons with
// a fixed text go through qa_click_button or qa_locate_button instead.
QaStep click_selector(QaWebView& window, std::string_view selector) {
    return qa_click(window, qa_locate_selector(selector));
}

// Sets `window.{global}` to "pending", then to what `command` answers, or to
// {error} with the first 160 characters of the failure's text.
std::string fetch_into(std::string_view global, std::string_view command, std::string_view args = "{}") {
    // The script returns at once while the command's promise is still open, so a caller must
    // follow with qa_wait_for on the global. Both "pending" and {error} fail the callers' field
    // checks, so a failed command shows up as a timeout of that wait. `args` is spliced in as a
    // script expression, unlike `command`, which is quoted.
    return fmt::format(R"JS((() => {{
  window.{0} = 'pending';
  const text = (e) => String(typeof e === 'string' ? e : (e && e.message) || JSON.stringify(e)).slice(0, 160);
  try {{
    Promise.resolve(window.__ROOST__.invoke({1}, {2})).then(
      (value) => {{ window.{0} = value; }},
      (e) => {{ window.{0} = {{ error: text(e) }}; }});
  }} catch (e) {{
    window.{0} = {{ error: text(e) }};
  }}
  return true;
}})())JS",
                       global, lit(command), args);
}

// The trimmed text of the first element that `selector` finds equals `text`.
std::string text_is(std::string_view selector, std::string_view text) {
    // A missing element reads as false instead of throwing. The comparison is exact and
    // case-sensitive.
    return fmt::format("(() => {{ const el = document.querySelector({}); return Boolean(el && "
                       "el.textContent.trim() === {}); }})()",
                       lit(selector), lit(text));
}

// Some element that `selector` finds has a text holding every part.
std::string some_text_holds(std::string_view selector, std::initializer_list<std::string_view> parts,
                            std::string_view ignoring_case = {}) {
    // The checks are chained behind `return true`: the parts "A" and "B" give `return true &&
    // t.includes("A") && t.includes("B")`. With no parts, any element found is enough.
    std::string checks;
    for (auto part : parts)
        checks += fmt::format(" && t.includes({})", lit(part));
    // The page's text is lowered here but the argument is not, so it must be passed in lower case
    // to match.
    if (!ignoring_case.empty())
        checks += fmt::format(" && t.toLowerCase().includes({})", lit(ignoring_case));
    return fmt::format("[...document.querySelectorAll({})].some((el) => {{ const t = el.textContent.trim(); "
                       "return true{}; }})",
                       lit(selector), checks);
}

// The document is no wider than its viewport and every element `selector`
// finds (at least `least`, each with a box when `sized`) lies inside the box
// of its `row` ancestor.
std::string inside_rows(std::string_view selector, std::string_view row, int least, bool sized) {
    // Half a pixel of slack absorbs fractional layout: with a row starting at 100, an element at
    // 99.6 passes and one at 99.4 fails. With `least` 0 an empty match passes as well, leaving
    // just the document width checked. An element without a `row` ancestor fails.
    return fmt::format(R"JS((() => {{
  const doc = document.documentElement;
  if (doc.scrollWidth > doc.clientWidth) return false;
  const els = [...document.querySelectorAll({})];
  if (els.length < {}) return false;
  return els.every((el) => {{
    const r = el.getBoundingClientRect();
    if ({} && !(r.width > 0 && r.height > 0)) return false;
    const holder = el.closest({});
    if (!holder) return false;
    const b = holder.getBoundingClientRect();
    return r.left >= b.left - 0.5 && r.right <= b.right + 0.5 && r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
  }});
}})())JS",
                       lit(selector), least, sized ? "true" : "false", lit(row));
}

// The overlay's buttons name the action they offer next, so their text tells the state: once the
// panel offers to hide the overlay, it is shown.
std::string overlay_button_reads(std::string_view text) {
    return fmt::format(
        "[...document.querySelectorAll({} + ' button')].some((b) => b.textContent.trim() === {})",
        lit(page::overlay_panel), lit(text));
}

// Banner and operations element must agree; when one of them is missing the answer is false.
std::string rewound_state() {
    return fmt::format(
        "(() => {{ const b = document.querySelector({}); const ops = document.querySelector({}); "
        "return Boolean(b && !b.hasAttribute('hidden') && ops && ops.classList.contains({})); }})()",
        lit(page::rewind_banner), lit(page::operations), lit(page::rewound));
}

// Not the plain opposite of rewound_state: a missing banner fails both. The height is measured
// too, because a style rule can keep an element with the `hidden` attribute laid out.
std::string live_state() {
    return fmt::format(
        "(() => {{ const b = document.querySelector({}); const ops = document.querySelector({}); "
        "return Boolean(b && b.hidden && b.getBoundingClientRect().height === 0 && ops && "
        "!ops.classList.contains({})); }})()",
        lit(page::rewind_banner), lit(page::operations), lit(page::rewound));
}

// Compares with `window.__qaExpectedMap`, which room_drive_map_change sets in lower case before it
// picks a map. The type check keeps an unset global from being compared as the word "undefined". A
// prefix is enough, so the chip may show more text after the map's name.
std::string map_chip_starts_with_expected() {
    return fmt::format("(() => {{ const c = document.querySelector({}); return Boolean(c && "
                       "typeof window.__qaExpectedMap === 'string' && "
                       "c.textContent.trim().toLowerCase().startsWith(window.__qaExpectedMap)); }})()",
                       lit(room::map_chip));
}

// Looks at the element's own computed display, so one inside a hidden ancestor still counts as
// displayed.
std::string displayed(std::string_view selector) {
    return fmt::format("(() => {{ const el = document.querySelector({}); return Boolean(el && "
                       "getComputedStyle(el).display !== 'none'); }})()",
                       lit(selector));
}

// A missing element gives false here as it does in displayed, so the two are not opposites: an
// element that is gone does not pass as hidden.
std::string display_none(std::string_view selector) {
    return fmt::format("(() => {{ const el = document.querySelector({}); return Boolean(el && "
                       "getComputedStyle(el).display === 'none'); }})()",
                       lit(selector));
}

// The value of `window.{global}` as text: a string as it is, anything else
// as its JSON text.
std::expected<std::string, std::string> read_global(QaWebView& window, std::string_view global) {
    // JSON.stringify(undefined) gives no text at all, so an unset global is turned into null first
    // and arrives as "null". The string "ozeti" arrives without quotes, an object as its JSON.
    auto reply = qa_run_script(
        window, fmt::format("(() => {{ const read = window.{0}; return typeof read === 'string' ? read : "
                            "JSON.stringify(read === undefined ? null : read); }})()",
                            global));
    if (!reply)
        return std::unexpected(reply.error());
    return qa_reply_text(*reply);
}

// An older view, saved earlier, sent again as the program's event: the page
// must keep what it shows now.
QaStep resend_saved(QaScenario const& s, std::string_view global, std::string_view event,
                    std::string_view invalid) {
    // The saved view is still held by the page, so it is fetched from there; the steps that stored
    // it must have run in the same page before this.
    auto text = read_global(s.window, global);
    if (!text)
        return std::unexpected(text.error());
    // The parsed value is used for nothing but the check; the text itself is what gets sent. A
    // global still holding "pending" arrives as that bare word, which is not JSON, and is refused
    // here.
    auto parsed = json::decode_text<json::Value>(*text);
    if (!parsed)
        return std::unexpected(fmt::format("{}{}", invalid, parsed.error().to_string()));
    if (auto sent = s.app().emit(event, *text); !sent)
        return sent;
    // There is no change to wait for when the page rightly ignores the event, so it gets a fixed
    // time to react. The caller then checks that the state still holds.
    qa_pause(s.window, 500ms);
    return {};
}

QaStep place(QaWebView& window, double x, double y) {
    return place_on_map_plane(window, x, y);
}

// Drive steps 1 to 8: five annotations and the live export.
QaStep annotate(QaScenario const& s) {
    auto& w = s.window;
    TRY(qa_stage_evidence(w, s.request, "room-drive-00-joined"));
    // Waiting for a width above zero means the pan tool is laid out, not merely present in the
    // document, before the first tool is selected.
    TRY(qa_wait_for(w,
                    fmt::format("(() => {{ const b = document.querySelector({}); return Boolean(b && "
                                "b.getBoundingClientRect().width > 0); }})()",
                                lit(fmt::format("{} {}[data-tool=\"pan\"]", room::hotbar, room::tool))),
                    "hotbar ready", 8000ms));
    qa_pause(w, 400ms);
    // Line, arrow and zone take two points, text and marker one. The eight placings below
    // therefore make the five annotations that the feed is checked for.
    TRY(select_map_tool(w, "line"));
    TRY(place(w, 0.3, 0.3));
    TRY(place(w, 0.45, 0.35));
    TRY(select_map_tool(w, "arrow"));
    TRY(place(w, 0.55, 0.3));
    TRY(place(w, 0.7, 0.4));
    TRY(select_map_tool(w, "text"));
    // The text is entered after the tool is chosen and before the placing click, an order the
    // marker and the supply request follow too.
    TRY(qa_fill_input(w, page::context_input, "Overwatch here", "input"));
    TRY(place(w, 0.4, 0.55));
    TRY(select_map_tool(w, "zone"));
    TRY(place(w, 0.6, 0.42));
    TRY(place(w, 0.72, 0.54));
    TRY(select_map_tool(w, "marker"));
    TRY(select_tool_chip(w, "marker", "rally"));
    TRY(qa_fill_input(w, page::context_input, "Rally Bravo", "input"));
    TRY(place(w, 0.25, 0.45));
    // Counting the feed instead of pausing lets the annotations arrive at their own speed; more
    // than five is accepted.
    TRY(qa_wait_for(w, fmt::format("document.querySelectorAll({}).length >= 5", lit(room::feed_event)),
                    "five shared annotations", 10000ms));
    // Asks for at least ten action elements, which is two for each of the five annotations on
    // average, all with a real box.
    TRY(qa_wait_for(w, inside_rows(page::event_actions, page::event, 10, true),
                    "room object actions inside their rows", 2000ms));
    TRY(qa_stage_evidence(w, s.request, "room-drive-01-annotate"));
    return check_room_export(w, "live");
}

// Steps 9 to 15: a supply request placed, acknowledged, claimed, delivered
// and erased.
QaStep supply_request(QaScenario const& s) {
    auto& w = s.window;
    TRY(select_map_tool(w, "request"));
    TRY(select_tool_chip(w, "request", "ammo"));
    TRY(qa_fill_input(w, page::context_input, "Need 5.56", "input"));
    // The erase step at the end places on this same point, so the two pairs of coordinates must be
    // changed together.
    TRY(place(w, 0.35, 0.5));
    TRY(qa_wait_for(w, some_text_holds(page::feed_card, {page::ammo_request, page::open_status}),
                    "open request", 8000ms));
    // A handshake with whoever watches the signal file, skipped when there is no path. It has to
    // come before the acknowledgement: the other side gets up to 30 seconds to report that it saw
    // the request while still unread.
    if (auto signal = room_signal_path()) {
        TRY(write_room_signal(w.clock(), *signal, "request-placed"));
        TRY(wait_room_signal(w.clock(), *signal, "request-unread-seen", 30000ms));
    }
    // Acknowledging must leave the request open, so the card has to show the open status and the
    // acknowledgement together. The last argument is matched without regard to case.
    TRY(qa_click_and_wait(
        w, qa_locate_button(page::feed, page::acknowledge),
        some_text_holds(page::feed_card, {page::ammo_request, page::open_status}, page::acknowledged_by),
        "acknowledged request"));
    // From here the open status is no longer asked for; the card is recognized by the request's
    // name and its new state.
    TRY(qa_click_and_wait(w, qa_locate_button(page::feed, page::claim),
                          some_text_holds(page::feed_card, {page::ammo_request, page::claimed_by}),
                          "claimed request"));
    TRY(qa_click_and_wait(w, qa_locate_button(page::feed, page::mark_delivered),
                          some_text_holds(page::feed_card, {page::ammo_request, page::delivered}),
                          "delivered request"));
    // A minimum of 0 allows a delivered card that offers no actions, and the elements need no
    // visible box.
    TRY(qa_wait_for(w, inside_rows(page::card_actions, page::card, 0, false),
                    "request actions inside their rows", 2000ms));
    TRY(qa_stage_evidence(w, s.request, "room-drive-02-request"));
    TRY(select_map_tool(w, "erase"));
    TRY(place(w, 0.35, 0.5));
    // Waits until no feed card is left at all, so this step relies on the request being the only
    // card in the feed.
    return qa_wait_for(w, fmt::format("!document.querySelector({})", lit(page::feed_card)), "request removed",
                       8000ms);
}

// Steps 16 and 17: a squad made and joined, the command view chosen, both
// shown on the member's chip.
QaStep squad(QaScenario const& s) {
    auto& w = s.window;
    // The erase tool is still selected from the step before; pan takes its place before the panels
    // are worked.
    TRY(select_map_tool(w, "pan"));
    TRY(open_room_panel(w, qa_locate_selector(page::command_button), page::command_panel, "command"));
    TRY(qa_fill_input(w, page::squad_name, "Bravo squad", "input"));
    TRY(qa_click_button(w, page::command_panel, page::create_squad));
    // The quotes that `lit` adds serve here as the quotes of the CSS attribute value. The finished
    // selector is then quoted once more where it goes into a script.
    auto squad_select = fmt::format("select[aria-label={}]", lit(page::squad_select));
    // Membership is read from the select: a non-empty value, and a chosen option whose text is the
    // new squad's name. The panel is not asked to say that the squad was made.
    TRY(qa_wait_for(
        w,
        fmt::format("(() => {{ const s = document.querySelector({}); if (!s || !s.value) return false; "
                    "const o = s.options[s.selectedIndex]; return Boolean(o && o.text === {}); }})()",
                    lit(squad_select), lit("Bravo squad")),
        "squad membership", 8000ms));
    // Keeps the squad's id in the page so the roster check can make sure that the name is shown
    // and not the id.
    TRY(qa_run(
        w,
        fmt::format("(() => {{ const s = document.querySelector({}); window.__qaSquadId = s ? s.value : ''; "
                    "return true; }})()",
                    lit(squad_select))));
    TRY(qa_select_option(w, page::view_select, room::command_view));
    // The member's chip must carry the client's name in its text, and the squad's name and view
    // mode in its title. An empty id fails at once, since there would be nothing to tell the
    // resolved name from.
    return qa_wait_for(w,
                       fmt::format(R"JS((() => {{
  const id = window.__qaSquadId;
  if (typeof id !== 'string' || !id) return false;
  return [...document.querySelectorAll({})].some((m) => {{
    const title = m.getAttribute('title') || '';
    return m.textContent.includes('QA Bravo') && title.includes('Bravo squad') && /command/i.test(title) &&
      !title.includes(id);
  }});
}})())JS",
                                   lit(room::members)),
                       "resolved squad label and view mode in roster", 8000ms);
}

// Steps 18 to 23: the in-game overlay shown, compacted and made
// click-through, the native side agreeing, then all undone and the panel
// closed.
QaStep overlay(QaScenario const& s) {
    auto& w = s.window;
    // Records what the squad step left behind, before the overlay controls cover part of the page.
    TRY(qa_stage_evidence(w, s.request, "room-drive-03-squad"));
    TRY(open_room_panel(w, qa_locate_button(page::dock, page::adjust), page::overlay_panel,
                        "overlay controls"));
    // Every click is followed by a wait for the button's opposite text, so the next click meets a
    // panel that has caught up.
    TRY(qa_click_button(w, page::overlay_panel, page::show_overlay));
    TRY(qa_wait_for(w, overlay_button_reads(page::hide_overlay), "visible overlay", 8000ms));
    TRY(qa_click_button(w, page::overlay_panel, page::compact));
    TRY(qa_wait_for(w, overlay_button_reads(page::expand), "compact overlay", 8000ms));
    TRY(qa_click_button(w, page::overlay_panel, page::click_through));
    TRY(qa_wait_for(w, overlay_button_reads(page::enable_interaction), "click-through overlay", 8000ms));
    // The snapshot is taken once and not polled. The wait after it covers the reply's delay, so
    // the native side must already hold all three states when the command runs.
    TRY(qa_run(w, fetch_into("__qaOverlay", "overlay_snapshot")));
    TRY(qa_wait_for(w,
                    "(() => { const o = window.__qaOverlay; return Boolean(o && typeof o === 'object' && "
                    "o.visible === true && o.collapsed === true && o.clickThrough === true); })()",
                    "overlay state convergence", 8000ms));
    TRY(qa_stage_evidence(w, s.request, "room-drive-04-overlay"));
    // Undoes the three changes in reverse order, with interaction restored before the overlay is
    // hidden. Just the last one is waited for.
    for (auto text : {page::enable_interaction, page::expand, page::hide_overlay})
        TRY(qa_click_button(w, page::overlay_panel, text));
    TRY(qa_wait_for(w, overlay_button_reads(page::show_overlay), "hidden overlay", 8000ms));
    TRY(qa_dispatch_escape(w, "keyDown"));
    TRY(qa_dispatch_escape(w, "keyUp"));
    // A panel missing from the document reads as not closed, so the wait cannot pass on a page
    // that has lost it.
    auto closed = fmt::format("(document.querySelector({})?.hidden ?? false)", lit(page::overlay_panel));
    // A failure here is not the step's failure: when Escape has not closed the panel within two
    // seconds, the dock button that opened it is clicked instead, and the second wait decides.
    if (qa_wait_for(w, closed, "overlay panel closed", 2000ms))
        return {};
    TRY(qa_click_button(w, page::dock, page::adjust));
    return qa_wait_for(w, closed, "overlay panel closed", 4000ms);
}

} // namespace

// Step 24 with its retry: a message that the Send click did not deliver is
// sent again with Enter while the input still holds it.
QaStep room_drive_chat(QaWebView& w) {
    // One text serves the first send, the retry and the delivery check, so a message that arrives
    // by either way satisfies the same condition.
    constexpr std::string_view text = "Bravo checking in";
    TRY(qa_fill_input(w, page::message_input, text, "input"));
    TRY(qa_click_button(w, page::composer_row, page::send));
    auto delivered = some_text_holds(room::chat_item, {text});
    // This wait's failure is dropped on purpose of the retry below; a delivered message ends the
    // step here.
    if (qa_wait_for(w, delivered, "chat message", 3000ms))
        return {};
    // What is left in the input tells a click that did nothing from a message that is merely slow.
    // A missing input reads as empty.
    auto value = qa_run_script(
        w, fmt::format(
               "(() => {{ const el = document.querySelector({}); return el ? String(el.value) : ''; }})()",
               lit(page::message_input)));
    if (!value)
        return std::unexpected(value.error());
    bool const pending = !qa_reply_text(*value).empty();
    qa_log(fmt::format("QA_CAPTURE chat-retry pending={}", pending ? "true" : "false"));
    // Sending again while the input is already empty could put the message into the chat twice, so
    // in that case the drive just waits longer.
    if (pending) {
        TRY(qa_fill_input(w, page::message_input, text, "input"));
        TRY(qa_press_enter(w));
    }
    return qa_wait_for(w, delivered, "chat message after Enter", 8000ms);
}

std::string_view room_map_target(std::string_view current) {
    // " ozeti " gives "bakurani"; any other text gives "ozeti", including the empty one that
    // room_drive_map_change receives when the room snapshot fails. The result differs from the
    // current map whenever that is one of these two spellings.
    return trim_white_space(current) == "ozeti" ? "bakurani" : "ozeti";
}

namespace {

// Steps 25 to 27: the access lock switched on by a pointer click that lands
// on the button while it reads "Guests allowed", then off again.
QaStep access_lock(QaScenario const& s) {
    auto& w = s.window;
    qa_pause(w, 500ms);
    // The listener runs in the capture phase on the document, ahead of handlers on the button
    // itself, so it reads the label as it was when the click landed. A click elsewhere stores an
    // empty text. `once` removes it after the first click, so the second lock click below is not
    // recorded.
    TRY(qa_run(w, fmt::format(R"JS((() => {{
  window.__qaLockClick = 'pending';
  document.addEventListener('click', (event) => {{
    const button = event.target && event.target.closest ? event.target.closest({}) : null;
    const state = button ? document.querySelector({}) : null;
    window.__qaLockClick = state ? state.textContent.trim() : (button ? button.textContent.trim() : '');
  }}, {{ capture: true, once: true }});
  return true;
}})())JS",
                              lit(page::access), lit(page::access_state))));
    TRY(click_selector(w, page::access));
    // Tells a click that missed the button from a lock that did not change: this wait fails on the
    // first, the next one on the second.
    TRY(qa_wait_for(w, fmt::format("window.__qaLockClick === {}", lit(page::guests_allowed)),
                    "lock pointer dispatch", 2000ms));
    TRY(qa_wait_for(w, text_is(page::access_state, page::steam_required), "Steam-required room", 12000ms));
    TRY(qa_stage_evidence(w, s.request, "room-drive-05-chat-steam-required"));
    // Puts the lock back, so the later leave and rejoin meet a room that allows guests again.
    TRY(click_selector(w, page::access));
    return qa_wait_for(w, text_is(page::access_state, page::guests_allowed), "guest-enabled room", 12000ms);
}

// Steps 28 to 36: the timeline rewound one frame; the room refuses changes,
// the controls read read-only, an older live view changes nothing, and the
// replay export is kept.
QaStep rewind(QaScenario const& s) {
    auto& w = s.window;
    // A range maximum of at least 1 means there is an earlier position to step back to. Frames
    // build up over time, hence the long wait.
    TRY(qa_wait_for(
        w,
        fmt::format("(() => {{ const r = document.querySelector({}); return Boolean(r && !r.disabled && "
                    "Number(r.max) >= 1); }})()",
                    lit(page::timeline_range)),
        "replay frames", 30000ms));
    // Must be saved while the room is still live. It is sent again further down as the stale view,
    // and room_drive_map_change compares its time span with the one after the map change.
    TRY(qa_run(w, fetch_into("__qaSavedRoomTools", "roost_room_tools_snapshot")));
    TRY(qa_wait_for(
        w,
        "(() => { const v = window.__qaSavedRoomTools; return Boolean(v && typeof v === 'object' && "
        "v.mode === 'live'); })()",
        "saved live room-tools payload", 8000ms));
    // Saved before the map change and the new round. run_room_drive sends it again after both,
    // when applying it would turn back the map and the round.
    TRY(qa_run(w, fetch_into("__qaSavedRoomProjection", "roost_room_snapshot")));
    TRY(qa_wait_for(
        w,
        "(() => { const v = window.__qaSavedRoomProjection; return Boolean(v && typeof v === 'object' && "
        "v.room && typeof v.room.seq === 'number'); })()",
        "saved older room projection", 8000ms));
    TRY(open_room_panel(w, qa_locate_button(page::dock, page::replay), page::replay_panel, "replay"));
    // More than one button may carry this label, so the first enabled one is taken.
    TRY(qa_click(w,
                 qa_locator(fmt::format("[...document.querySelectorAll({})].find((b) => !b.disabled)",
                                        lit(fmt::format("button[aria-label=\"{}\"]", page::previous_frame))),
                            true)));
    TRY(qa_wait_for(w, rewound_state(), "rewound state", 8000ms));
    // Calls the command directly instead of using the chat input, which is disabled while rewound.
    // The refusal therefore has to come from behind the page's controls. The outcome is stored as
    // "accepted" or as "rejected:" with up to 160 characters of the reason.
    TRY(qa_run(w, R"JS((() => {
  window.__qaRewind = 'pending';
  const text = (e) => { try { return JSON.stringify(e); } catch { return String(e); } };
  try {
    Promise.resolve(window.__ROOST__.invoke('roost_room_apply', { op: { op: 'chat', text: 'rewind probe' } })).then(
      () => { window.__qaRewind = 'accepted'; },
      (e) => { window.__qaRewind = 'rejected:' + String(text(e)).slice(0, 160); });
  } catch (e) {
    window.__qaRewind = 'rejected:' + String(text(e)).slice(0, 160);
  }
  return true;
})())JS"));
    // Waits for any answer first and for its kind second, so a command that never replied and a
    // change that was accepted end the drive with different texts.
    TRY(qa_wait_for(w, "typeof window.__qaRewind === 'string' && window.__qaRewind !== 'pending'",
                    "rewind probe", 8000ms));
    TRY(qa_wait_for(w, "typeof window.__qaRewind === 'string' && window.__qaRewind.startsWith('rejected:')",
                    "rewind mutation rejection", 1000ms));
    // disabledAll wants at least one button with the given text, so a renamed button fails the
    // check instead of slipping through an empty list. The two display checks are spliced in as
    // whole expressions.
    TRY(qa_wait_for(w,
                    fmt::format(R"JS((() => {{
  const hotbar = document.querySelector({});
  const input = document.querySelector({});
  const access = document.querySelector({});
  const disabledAll = (text) => {{
    const found = [...document.querySelectorAll('button')].filter((b) => b.textContent.trim() === text);
    return found.length > 0 && found.every((b) => b.disabled);
  }};
  return Boolean(hotbar && hotbar.classList.contains({}) && input && input.disabled && disabledAll({}) &&
    disabledAll({}) && access && access.disabled && {} && {});
}})())JS",
                                lit(room::hotbar), lit(page::message_input), lit(page::access),
                                lit(room::read_only), lit(page::new_round), lit(page::create_squad),
                                display_none(page::live_pill), displayed(page::timeline_return)),
                    "rewind read-only controls, hidden Live badge, and visible return", 1000ms));
    // The saved view says "live"; a page that applied it would leave the rewound state that the
    // next wait checks.
    TRY(resend_saved(s, "__qaSavedRoomTools", "roost://room-tools",
                     "saved room-tools payload was invalid: "));
    TRY(qa_wait_for(w, rewound_state(), "rewind retained after stale live event", 1000ms));
    // Set after the check has passed, so the marker in the page stands for a rewind that withstood
    // the older view.
    TRY(qa_run(w, "(() => { window.__qaStaleEvent = 'older-live-ignored'; return true; })()"));
    qa_pause(w, 400ms);
    TRY(qa_stage_evidence(w, s.request, "room-drive-06-rewound"));
    // Made while still rewound. check_room_import later reads the kept replay export, so this step
    // has to come before it.
    return check_room_export(w, "replay");
}

// Steps 37 and 38: back to live.
QaStep return_live(QaWebView& w) {
    TRY(click_selector(w, page::banner_return));
    // A first click that had no effect is repeated once, and the second wait, twice as long,
    // decides the result.
    if (!qa_wait_for(w, live_state(), "live state", 6000ms)) {
        TRY(click_selector(w, page::banner_return));
        TRY(qa_wait_for(w, live_state(), "live state", 12000ms));
    }
    // The mirror image of the check made while rewound: the badge is back and the timeline's
    // return control is gone.
    return qa_wait_for(
        w, fmt::format("{} && {}", displayed(page::live_pill), display_none(page::timeline_return)),
        "live badge restored and return hidden", 1000ms);
}

// The option's whole text is compared in lower case, so `target` must be lower case and complete;
// a longer option that merely begins with it is not taken.
QaStep pick_map(QaWebView& w, std::string_view target) {
    TRY(open_room_panel(w, qa_locate_selector(room::map_chip), page::map_picker, "map picker"));
    return qa_click(w, qa_locator(fmt::format("[...document.querySelectorAll({})].find((o) => "
                                              "o.textContent.trim().toLowerCase() === {})",
                                              lit(page::map_option), lit(target)),
                                  true));
}

} // namespace

// Step 39's map change: the other map picked (twice when the chip does not
// follow), then the page's probe waits for the room, its tools and the
// timeline to agree on it.
QaStep room_drive_map_change(QaWebView& w) {
    // The global starts as null, which makes any string count as an answer. A failed snapshot
    // stores an empty text, so the change goes on with "ozeti" as its target.
    TRY(qa_run(w, R"JS((() => {
  window.__qaCurrentMap = null;
  try {
    Promise.resolve(window.__ROOST__.invoke('roost_room_snapshot', {})).then(
      (v) => { window.__qaCurrentMap = String((v && v.room && v.room.map) || ''); },
      () => { window.__qaCurrentMap = ''; });
  } catch {
    window.__qaCurrentMap = '';
  }
  return true;
})())JS"));
    TRY(qa_wait_for(w, "typeof window.__qaCurrentMap === 'string'", "room map before change", 4000ms));
    auto current = read_global(w, "__qaCurrentMap");
    if (!current)
        return std::unexpected(current.error());
    auto const target = std::string(room_map_target(*current));
    // The expected map has to be in the page before the pick, as the chip condition and the probe
    // both read it from there.
    TRY(qa_run(w, fmt::format("(() => {{ window.__qaExpectedMap = {}; window.__qaMapTransition = 'pending'; "
                              "return true; }})()",
                              lit(target))));
    TRY(pick_map(w, target));
    // Picks the same target again and not the other map, so a first pick that was only slow does
    // not get undone.
    if (!qa_wait_for(w, map_chip_starts_with_expected(), "map chip transition", 4000ms)) {
        TRY(pick_map(w, target));
        TRY(qa_wait_for(w, map_chip_starts_with_expected(), "map chip transition", 8000ms));
    }
    // Asks for both snapshots until they agree on the new map in live mode with a shorter time
    // span, which shows that the timeline was reset. The span comes from the view saved in rewind;
    // without it the probe cannot settle. It gives up at round 30, after 29 pauses of 200 ms, so
    // 5.8 seconds plus the replies. A rejected command ends it at once.
    TRY(qa_run(w, R"JS((() => {
  const target = window.__qaExpectedMap;
  const saved = window.__qaSavedRoomTools;
  const previousSpanMs = saved && typeof saved === 'object' ? saved.availableSpanMs : undefined;
  const text = (e) => String(typeof e === 'string' ? e : (e && e.message) || JSON.stringify(e)).slice(0, 160);
  const bridge = window.__ROOST__;
  let round = 0;
  const probe = () => {
    round += 1;
    Promise.all([bridge.invoke('roost_room_snapshot', {}), bridge.invoke('roost_room_tools_snapshot', {})]).then(
      ([room, tools]) => {
        const map = room && room.room ? room.room.map : undefined;
        const replayMap = tools && tools.replay ? tools.replay.map : undefined;
        const settled = map === target && tools && tools.mode === 'live' && tools.readOnly === false &&
          (tools.selectedTimestampMs === null || tools.selectedTimestampMs === undefined) &&
          replayMap === target && typeof tools.availableSpanMs === 'number' &&
          typeof previousSpanMs === 'number' && tools.availableSpanMs < previousSpanMs;
        if (settled) {
          window.__qaMapTransition = {
            map, replayMap, mode: tools.mode, readOnly: tools.readOnly,
            frames: Array.isArray(tools.frames) ? tools.frames.length : 0, previousSpanMs,
            availableSpanMs: tools.availableSpanMs,
          };
        } else if (round >= 30) {
          window.__qaMapTransition = { error: 'timed out' };
        } else {
          setTimeout(probe, 200);
        }
      },
      (e) => { window.__qaMapTransition = { error: text(e) }; });
  };
  probe();
  return true;
})())JS"));
    // The error object is shut out by name, so a probe that gave up runs this wait into its
    // timeout.
    return qa_wait_for(
        w,
        "(() => { const t = window.__qaMapTransition; return Boolean(t && typeof t === 'object' && "
        "!('error' in t)); })()",
        "room map and timeline reset convergence", 8000ms);
}

// The order matters: the steps hand values on through `window.__qa...` globals, so the page must
// not be reloaded between saving a view and using it. Rewind saves what the map change and the
// stale room event need. `code` is the room code used to join again after leaving.
QaStep run_room_drive(QaScenario const& s, std::string const& code) {
    auto& w = s.window;
    TRY(annotate(s));
    TRY(supply_request(s));
    TRY(squad(s));
    TRY(overlay(s));
    TRY(room_drive_chat(w));
    TRY(access_lock(s));
    TRY(rewind(s));
    TRY(return_live(w));
    // Replaces the probe's "rejected:" text before the evidence for the live state is taken.
    TRY(qa_run(w, "(() => { window.__qaRewind = 'live'; return true; })()"));
    TRY(qa_stage_evidence(w, s.request, "room-drive-07-live"));
    TRY(room_drive_map_change(w));
    TRY(qa_wait_for(w, live_state(), "map transition remains live", 2000ms));
    TRY(qa_stage_evidence(w, s.request, "room-drive-08-map-reset"));
    // The round after the one shown before the click: "Round 2" in a new
    // room, which is in its first round, and the next one in any other.
    TRY(qa_run(w, fmt::format("(() => {{ const m = (document.querySelector({})?.textContent ?? '').match(new "
                              "RegExp({} + '(\\\\d+)')); window.__qaRoundBefore = m ? Number(m[1]) : null; "
                              "return true; }})()",
                              lit(page::head_meta), lit(page::round_label))));
    // The round shown before has to be read before this click, otherwise the new round could be
    // taken for the old one.
    TRY(qa_click_button(w, page::round_row, page::new_round));
    // The lookahead keeps a longer number from matching: after round 1 the pattern accepts "2" but
    // not "20". The backslashes are halved twice, by C++ and by the script string, before the
    // pattern sees `\d`. If no round was read, the global is null and the condition stays false.
    auto round_two = fmt::format("(typeof window.__qaRoundBefore === 'number' && new RegExp({} + "
                                 "(window.__qaRoundBefore + 1) + '(?!\\\\d)').test(document.querySelector({})"
                                 "?.textContent ?? ''))",
                                 lit(page::round_label), lit(page::head_meta));
    TRY(qa_wait_for(w, round_two, "round two", 8000ms));
    // This view is older than both the map change and the new round, so the wait after it checks
    // the two together.
    TRY(resend_saved(s, "__qaSavedRoomProjection", "roost://room", "saved room projection was invalid: "));
    TRY(qa_wait_for(w, fmt::format("{} && {}", round_two, map_chip_starts_with_expected()),
                    "round and map retained after stale room event", 1000ms));
    TRY(qa_run(w, "(() => { window.__qaStaleRoomEvent = 'older-room-ignored'; return true; })()"));
    TRY(qa_stage_evidence(w, s.request, "room-drive-09-round"));
    TRY(click_selector(w, page::leave));
    // Home must be showing before the code is entered, since the join starts from that page.
    TRY(qa_wait_for(w, fmt::format("location.hash === {}", lit(page::home_route)), "home after leave",
                    12000ms));
    qa_pause(w, 800ms);
    TRY(join_room_from_home(w, code));
    // The old membership must not linger beside the new one, so the roster is checked for two
    // clients and not just for this one's return.
    TRY(qa_wait_for(w, room_roster_condition(), "exact two-client roster after rejoin", 12000ms));
    qa_pause(w, 1200ms);
    TRY(qa_stage_evidence(w, s.request, "room-drive-10-rejoined"));
    TRY(check_room_import(w));
    TRY(qa_stage_evidence(w, s.request, "room-drive-11-imported"));
    // The variable's value as it stands, relative or not.
    if (auto signal = qa_env_text("TARNOCKROOST_QA_SIGNAL_FILE"))
        TRY(write_room_signal(w.clock(), *signal, "done"));
    // Leaves the page up for a moment after "done" has been written, before control returns to the
    // caller.
    qa_pause(w, 1500ms);
    return {};
}

// The plan import through the room's dialog: a broken file refused, the
// kept replay export (with one delivered request seeded) previewed, the
// preview made stale by a room change and refreshed, the replacement
// confirmed, and the room checked against the file.
QaStep check_room_import(QaWebView& w) {
    // Checked before any file is read or the room is touched, because the import replaces the
    // room's whole plan.
    if (!qa_owned_temp_profile())
        return std::unexpected(std::string("import QA requires a disposable profile"));
    auto const path = resolve_data_dir() / "qa-captures/room-replay-export.json";
    // The limit is 16 << 20 = 16777216 bytes, or 16 MiB. A larger file comes back as an error of
    // its own kind, which is worded here instead of taken from the system's message.
    auto bytes = read_file_bounded(path, 16 << 20);
    if (!bytes) {
        auto const& e = bytes.error();
        if (e.kind == ReadFileErrorKind::TooLarge)
            return std::unexpected(fmt::format("{}: file too large", path.string()));
        return std::unexpected(fmt::format("{}: {}", path.string(), e.error.message()));
    }
    auto document = room_import_document(*bytes);
    if (!document)
        return std::unexpected(document.error());
    // The document goes into the page as a string, not as an object: it serves as the file's
    // content and is parsed again for the comparisons at the end. A failed snapshot is swallowed
    // and shows as a timeout of the baseline wait.
    TRY(qa_run(w, fmt::format(R"JS((() => {{
  window.__qaImportJson = {};
  window.__qaImportBefore = null;
  Promise.resolve(window.__ROOST__.invoke('roost_room_snapshot', {{}})).then(
    (v) => {{ window.__qaImportBefore = v; }}, () => {{}});
  return true;
}})())JS",
                              lit(*document))));
    TRY(qa_wait_for(w, "Boolean(window.__qaImportBefore && window.__qaImportBefore.room)", "import baseline",
                    4000ms));
    TRY(click_selector(w, room::import_button));
    TRY(qa_wait_for(w, fmt::format("Boolean(document.querySelector({}))", lit(room::import_file)),
                    "import picker", 2000ms));
    // Puts a file made in the page into the input, so no native file dialog is involved. Assigning
    // `files` from a script raises no event, so the change event is sent by hand.
    // `content_expression` is spliced in as code: either a quoted literal or the name of a global.
    auto give_file = [&](std::string_view name, std::string const& content_expression) {
        return qa_run(w, fmt::format(R"JS((() => {{
  const input = document.querySelector({});
  if (!input) return false;
  const files = new DataTransfer();
  files.items.add(new File([{}], {}, {{ type: 'application/json' }}));
  input.files = files.files;
  input.dispatchEvent(new Event('change', {{ bubbles: true }}));
  return true;
}})())JS",
                                     lit(room::import_file), content_expression, lit(name)));
    };
    // The open dialog's text holds `text` and its replace button is (not) disabled.
    auto dialog_reads = [&](std::string_view text, bool enabled) {
        // An empty `text` is contained in any dialog, which leaves just the button's state to be
        // checked. A dialog without the replace button fails for both values of `enabled`.
        return fmt::format(R"JS((() => {{
  const d = document.querySelector({});
  if (!d || !d.textContent.includes({})) return false;
  const b = [...d.querySelectorAll('button')].find((x) => x.textContent.trim() === {});
  return Boolean(b && b.disabled === {});
}})())JS",
                           lit(room::open_dialog), lit(text), lit(room::replace_plan),
                           enabled ? "false" : "true");
    };
    // An unclosed object cannot be parsed, so the dialog must report it and keep the replace
    // button disabled. The same input then takes the good file.
    TRY(give_file("bad.json", lit("{bad")));
    TRY(qa_wait_for(w, dialog_reads(room::invalid_file, false), "invalid import rejected", 3000ms));
    TRY(give_file("plan.json", "window.__qaImportJson"));
    TRY(qa_wait_for(w, dialog_reads(room::requests_reopen, true), "validated import preview", 4000ms));
    // Any room change will do to outdate the preview, and a chat message leaves the plan itself
    // alone. A refused message is swallowed here and shows when the next wait finds the preview
    // still current.
    TRY(qa_run(
        w,
        "(() => { Promise.resolve(window.__ROOST__.invoke('roost_room_apply', { op: { op: 'chat', text: 'QA "
        "preview sequence guard' } })).catch(() => null); return true; })()"));
    TRY(qa_wait_for(w, dialog_reads(room::room_changed, false), "stale import preview blocked", 4000ms));
    TRY(qa_click_button(w, room::open_dialog, room::refresh_preview));
    // The button was disabled a moment ago, so its being enabled again is proof enough of the
    // refresh, whatever the dialog says.
    TRY(qa_wait_for(w, dialog_reads("", true), "refreshed import preview", 2000ms));
    TRY(qa_click_button(w, room::open_dialog, room::replace_plan));
    TRY(qa_wait_for(w, fmt::format("!document.querySelector({})", lit(room::open_dialog)),
                    "server-confirmed import", 10000ms));
    // Compares the room with the file and with the baseline: a baseline in round 3 must now be in
    // round 4, with the file's map and number of shapes. Requests must be open with no claim or
    // delivery left, including the one seeded as delivered. Squads must have no leader, and both
    // clients must still be connected.
    TRY(qa_run(w, R"JS((() => {
  window.__qaImportResult = null;
  const p = (JSON.parse(window.__qaImportJson) || {}).room || {};
  const before = window.__qaImportBefore;
  const count = (o) => Object.keys(o || {}).length;
  Promise.resolve(window.__ROOST__.invoke('roost_room_snapshot', {})).then((s) => {
    const r = (s && s.room) || {};
    const ok = Boolean(s && s.lastPlanImport) &&
      before && before.room && r.round === before.room.round + 1 &&
      r.map === p.map &&
      count(r.shapes) === count(p.shapes) &&
      Object.values(r.requests || {}).every((q) => q.status === 'open' && !q.deliveredBy && !q.claimedBy) &&
      Object.values(r.squads || {}).every((q) => q.leader === '') &&
      Object.values(r.members || {}).filter((m) => m.connected).length === 2;
    window.__qaImportResult = { ok: Boolean(ok) };
  }, () => { window.__qaImportResult = { ok: false }; });
  return true;
})())JS"));
    // A failed comparison stores ok as false, which this wait treats like no answer, so it ends in
    // the timeout.
    TRY(qa_wait_for(w, "Boolean(window.__qaImportResult && window.__qaImportResult.ok === true)",
                    "import state and identity validation", 4000ms));
    // The snapshot above shows the room's data; this shows that the page has drawn it, with the
    // connected status, the file's map on the chip and at least one map object.
    TRY(qa_wait_for(w,
                    fmt::format(R"JS((() => {{
  const status = document.querySelector({});
  const chip = document.querySelector({});
  const map = String(((JSON.parse(window.__qaImportJson) || {{}}).room || {{}}).map || '').toLowerCase();
  return Boolean(status && status.textContent === {} && document.querySelector({}) && chip &&
    chip.textContent.toLowerCase().includes(map));
}})())JS",
                                lit(room::status), lit(room::map_chip), lit(room::connected),
                                lit(room::map_object)),
                    "import map and drawings visible", 6000ms));
    qa_log("QA_CAPTURE import-ok invalid-file stale-preview confirmed-replacement");
    return {};
}

} // namespace roost
