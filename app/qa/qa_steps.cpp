/*
 * Drives the capture window's page the way a user would, in small steps that return nothing on
 * success or the text of what failed. Locator scripts find an element, scroll it into view and
 * answer its centre as JSON; `qa_click` turns such an answer into a click, and the retrying,
 * toggling and catalog-picking steps build on it together with the polling `qa_wait_for`. A
 * marking locator and the click script that follows share one page global,
 * `window.__qaLastTarget`, so the locator has to run first. Waits and pauses go by the window's
 * own clock. Other steps dispatch keys, store evidence and signal files, and log progress.
 */
#include "app/qa/qa_steps.hpp"

#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_mode.hpp"
#include "app/qa/qa_pages.hpp"
#include "base/fs.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"

#include <cmath>
#include <fmt/format.h>

namespace roost {

namespace {

using namespace std::chrono_literals;

// The three waits share one limit and differ only in their text, so a failure tells which kind of
// call got no answer.
constexpr QaWait kScriptWait{kQaReplyWait, "script timed out"};
constexpr QaWait kKeyWait{kQaReplyWait, "key dispatch timed out"};
constexpr QaWait kPointerWait{kQaReplyWait, "pointer dispatch timed out"};

// Clicks the element that a marking locator left behind. The mark is cleared before anything else,
// so one mark gives at most one click. It answers false when there is no mark or the element has
// since left the document, and `qa_click` then uses the pointer instead.
constexpr std::string_view kClickScript = R"JS((() => {
  const target = window.__qaLastTarget;
  window.__qaLastTarget = null;
  if (!target || !target.isConnected) return false;
  target.click();
  return true;
})())JS";

std::string trimmed(std::string const& text) {
    return std::string(trim_white_space(text));
}

// A script quoted in a failure: its runs of white space (line breaks and
// indentation) made single blanks, so the quote holds the script's words.
std::string collapsed(std::string_view text) {
    std::string out;
    for (auto word : split_white_space(text)) {
        if (!out.empty())
            out += ' ';
        out += word;
    }
    return out;
}

// Builds the JSON for one key event. `key` also serves as `code`, which holds for Enter and Escape
// because both names are the same there; a letter key would need a separate code such as "KeyA".
std::string key_parameters(std::string_view type, std::string_view key, bool enter) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("type", type);
    w.member("key", key);
    w.member("code", key);
    if (enter) {
        w.member_u64("windowsVirtualKeyCode", 13);
        w.member_u64("nativeVirtualKeyCode", 13);
        // Only the press carries the carriage return, since a key release types no character.
        if (type == "keyDown")
            w.member("text", "\r");
    }
    w.end_object();
    return out;
}

} // namespace

QaScriptReply qa_run_script(QaWebView& window, std::string const& script) {
    return window.execute_script(script, kScriptWait);
}

// Discards the script's value: a script that answers false still counts as a success here. Callers
// that care about the answer use `qa_run_script` and look at the reply.
QaStep qa_run(QaWebView& window, std::string const& script) {
    auto reply = qa_run_script(window, script);
    if (!reply)
        return std::unexpected(reply.error());
    return {};
}

// Takes both the JSON boolean true and the string "true", as a script may answer either.
// Everything else is false, including the number 1 and a reply that is not JSON.
bool qa_reply_is_true(std::string const& reply) {
    auto value = json::decode_text<json::Value>(reply);
    if (!value)
        return false;
    if (value->is_bool())
        return value->as_bool();
    return value->is_string() && value->as_string() == "true";
}

// Polls `condition` until it answers true. A script that fails counts as "not yet", so its own
// error is dropped and the caller sees only the timeout with `label`.
QaStep qa_wait_for(QaWebView& window, std::string const& condition, std::string_view label,
                   std::chrono::milliseconds limit) {
    auto& clock = window.clock();
    auto const start = clock.now();
    auto const cap = clock.cap(limit);
    while (true) {
        // The time is checked before each script and not during it: a cap of zero fails without
        // asking the page once, and a slow script can carry the wait past its cap.
        if (clock.now() - start >= cap)
            return std::unexpected(fmt::format("timed out waiting for {}", label));
        if (auto reply = qa_run_script(window, condition); reply && qa_reply_is_true(*reply))
            return {};
        clock.sleep(100ms);
    }
}

// Builds a script that answers null, or a JSON string with the element's centre in viewport
// coordinates: left 100 and width 40 give x = 120. `element_expression` is pasted in as it is, so
// it must be a single JavaScript expression with its literals already quoted. The instant scroll
// matters because the box is measured right after it; a smooth scroll would still be moving. With
// `mark`, the element is also kept for the click script.
std::string qa_locator(std::string_view element_expression, bool mark) {
    return fmt::format(R"JS((() => {{
  const el = ({});
  if (!el) return null;
  el.scrollIntoView({{ block: 'center', inline: 'center', behavior: 'instant' }});
  const r = el.getBoundingClientRect();
  {}return JSON.stringify({{ x: r.left + r.width / 2, y: r.top + r.height / 2 }});
}})())JS",
                       element_expression, mark ? "window.__qaLastTarget = el;\n  " : "");
}

std::string qa_locate_selector(std::string_view selector) {
    return qa_locator(fmt::format("document.querySelector({})", qa_literal(selector)), true);
}

// Finds the first button under `root` whose whole trimmed text equals `text`, ignoring case. Only
// A to Z are lowered here while the page lowers every letter, so other capitals must be passed in
// lower case, and `text` must have no blanks around it. A missing root gives null, like a missing
// button.
std::string qa_locate_button(std::string_view root, std::string_view text) {
    std::string lowered(text);
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return qa_locator(fmt::format("(() => {{ const root = document.querySelector({}); return root ? "
                                  "[...root.querySelectorAll('button')].find((b) => (b.textContent || "
                                  "'').trim().toLowerCase() === {}) : null; }})()",
                                  qa_literal(root), qa_literal(lowered)),
                      true);
}

// Matches case as well, and leaves no mark, so a click through this locator is meant for the
// pointer path of `qa_click`.
std::string qa_locate_button_exact(std::string_view root, std::string_view text) {
    return qa_locator(fmt::format("(() => {{ const root = document.querySelector({}); return root ? "
                                  "[...root.querySelectorAll('button')].find((b) => (b.textContent || "
                                  "'').trim() === {}) : null; }})()",
                                  qa_literal(root), qa_literal(text)),
                      false);
}

// Clicks what `locator` finds, in stages: wait for it to exist, wait for it to stop moving, decode
// its point, then click by script or by pointer. The locator runs again on each poll, so the point
// and any mark come from its latest run.
QaStep qa_click(QaWebView& window, std::string const& locator) {
    auto& clock = window.clock();
    // 1-2. Found, polling while it is not there.
    auto reply = qa_run_script(window, locator);
    if (!reply)
        return std::unexpected(reply.error());
    // Up to twelve more tries, 250 ms apart, give a late element about three seconds. Running out
    // is not an error at this point; the missing point is reported when it is decoded below.
    for (int poll = 0; poll < 12; ++poll) {
        auto current = trimmed(*reply);
        if (!current.empty() && current != "null")
            break;
        clock.sleep(250ms);
        reply = qa_run_script(window, locator);
        if (!reply)
            return std::unexpected(reply.error());
    }
    // 3. Still, before it is clicked.
    for (int check = 0; check < 6; ++check) {
        clock.sleep(220ms);
        auto next = qa_run_script(window, locator);
        if (!next)
            return std::unexpected(next.error());
        // Compared before the next line moves `next` into `reply`.
        bool const same = *next == *reply;
        reply = std::move(next);
        if (same)
            break;
    }
    // 4-5. The point.
    auto decoded = qa_reply_text(*reply);
    auto point = json::decode_text<json::Value>(decoded);
    if (!point)
        return std::unexpected(std::string("target was not found"));
    auto const* x = point->is_object() ? point->find("x") : nullptr;
    if (!x || !x->is_number())
        return std::unexpected(fmt::format("target x missing (value={}; script={})", utf8_prefix(decoded, 80),
                                           utf8_prefix(collapsed(locator), 140)));
    // `point` is known to be an object here, because x was found in it.
    auto const* y = point->find("y");
    if (!y || !y->is_number())
        return std::unexpected(std::string("target y missing"));
    double const px = x->as_number().as_double();
    double const py = y->as_number().as_double();
    // 6-7. By script when the locator marked it.
    auto clicked = qa_run_script(window, std::string(kClickScript));
    if (!clicked)
        return std::unexpected(clicked.error());
    if (trimmed(*clicked) == "true")
        return qa_dispatch_pointer(window, "mouseMoved", px, py, QaButton::None);
    // 8. Else with the pointer.
    if (auto moved = qa_dispatch_pointer(window, "mouseMoved", px, py, QaButton::None); !moved)
        return moved;
    // The press and release share one point, which is what makes the browser produce a click from
    // them.
    if (auto pressed = qa_dispatch_pointer(window, "mousePressed", px, py, QaButton::Left); !pressed)
        return pressed;
    return qa_dispatch_pointer(window, "mouseReleased", px, py, QaButton::Left);
}

QaStep qa_click_button(QaWebView& window, std::string_view root, std::string_view text) {
    return qa_click(window, qa_locate_button(root, text));
}

// Tries the click and the wait up to three times, with waits of 3, 3 and 8 seconds and half a
// second between attempts. A failed click is retried just like a condition that did not come true,
// and the last attempt's error is the one returned. Since the click is repeated, it suits controls
// where a second click does not undo the first.
QaStep qa_click_and_wait(QaWebView& window, std::string const& locator, std::string const& condition,
                         std::string_view label) {
    for (int attempt = 1;; ++attempt) {
        auto step = qa_click(window, locator);
        if (step)
            step = qa_wait_for(window, condition, label, attempt < 3 ? 3000ms : 8000ms);
        if (step || attempt == 3)
            return step;
        window.clock().sleep(500ms);
    }
}

// Clicks until `aria-pressed` reads "true", in at most three attempts with waits of 1.5, 1.5 and 4
// seconds. The state is not read before the first click, so this is for a control that starts out
// unpressed.
QaStep qa_click_toggle(QaWebView& window, std::string_view selector, std::string_view label) {
    // The selector goes in as a JSON literal, so quotes inside it stay text.
    auto condition = fmt::format("(() => {{ const el = document.querySelector({}); return Boolean(el && "
                                 "el.getAttribute('aria-pressed') === 'true'); }})()",
                                 qa_literal(selector));
    auto locator = qa_locate_selector(selector);
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1)
            window.clock().sleep(400ms);
        auto step = qa_click(window, locator);
        if (step)
            step = qa_wait_for(window, condition, label, attempt < 3 ? 1500ms : 4000ms);
        if (step || attempt == 3)
            return step;
    }
}

// Assigning `value` from a script fires no event, so the one named by `event` is dispatched for
// the page to notice the change; it bubbles to reach handlers on parent elements too.
QaStep qa_fill_input(QaWebView& window, std::string_view selector, std::string_view value,
                     std::string_view event) {
    auto script = fmt::format(R"JS((() => {{
  const el = document.querySelector({});
  if (!el) return false;
  el.focus();
  el.value = {};
  el.dispatchEvent(new Event({}, {{ bubbles: true }}));
  return true;
}})())JS",
                              qa_literal(selector), qa_literal(value), qa_literal(event));
    auto reply = qa_run_script(window, script);
    if (!reply)
        return std::unexpected(reply.error());
    if (!qa_reply_is_true(*reply))
        return std::unexpected(std::string("input target was not found"));
    return {};
}

// A select given a value that none of its options has does not keep it, so reading the value back
// catches an unknown option before `change` is sent. The label is quoted twice: once as a script
// literal, and once by `JSON.stringify` for the attribute selector.
QaStep qa_select_option(QaWebView& window, std::string_view label, std::string_view value) {
    auto script = fmt::format(R"JS((() => {{
  const label = {};
  const value = {};
  const el = document.querySelector('select[aria-label=' + JSON.stringify(label) + ']');
  if (!el || el.disabled) return false;
  el.value = value;
  if (el.value !== value) return false;
  el.dispatchEvent(new Event('change', {{ bubbles: true }}));
  return true;
}})())JS",
                              qa_literal(label), qa_literal(value));
    auto reply = qa_run_script(window, script);
    if (!reply)
        return std::unexpected(reply.error());
    if (!qa_reply_is_true(*reply))
        return std::unexpected(fmt::format("select {} could not take {}", label, qa_literal(value)));
    return {};
}

// Sends press then release to whatever has the focus, so the target must be focused beforehand. A
// failed press ends the step without a release.
QaStep qa_press_enter(QaWebView& window) {
    for (auto type : {"keyDown", "keyUp"}) {
        if (auto sent = window.dispatch_key(key_parameters(type, "Enter", true), kKeyWait); !sent)
            return sent;
    }
    return {};
}

// The caller chooses `type`, so a press and its release are two separate calls.
QaStep qa_dispatch_escape(QaWebView& window, std::string_view type) {
    return window.dispatch_key(key_parameters(type, "Escape", false), kKeyWait);
}

QaStep qa_dispatch_pointer(QaWebView& window, std::string_view type, double x, double y, QaButton button) {
    std::string params;
    json::Writer w(params);
    w.begin_object();
    w.member("type", type);
    w.key("x");
    w.f64(x);
    w.key("y");
    w.f64(y);
    w.member("button", button == QaButton::Left ? "left" : "none");
    // A left press or release counts as one click, while a plain move carries no button and a
    // count of 0.
    w.member_u64("clickCount", button == QaButton::Left ? 1 : 0);
    w.end_object();
    return window.dispatch_mouse(params, kPointerWait);
}

// Picks the catalog item whose name is exactly `name`. The picker must already be open or about to
// open within two seconds, and `took` is a page condition that turns true once the pick has had
// its effect.
QaStep qa_pick_catalog_item(QaWebView& window, std::string_view name, std::string const& took) {
    namespace page = qa_page::loadout;
    auto const literal = qa_literal(name);
    // 1-2. The open picker, searched.
    if (auto open = qa_wait_for(
            window, fmt::format("Boolean(document.querySelector({}))", qa_literal(page::picker_search)),
            "catalog picker", 2000ms);
        !open)
        return open;
    if (auto filled = qa_fill_input(window, page::picker_search, name, "input"); !filled)
        return filled;
    // 3-4. The result, once the search for the name has answered: until
    // then the choices are those of an earlier text, which the answer
    // redraws under the pointer.
    auto item_expression =
        fmt::format("[...document.querySelectorAll({})].find((el) => {{ const s = "
                    "el.querySelector('strong'); return s && s.textContent.trim() === {}; }})",
                    qa_literal(page::picker_item), literal);
    // Left unmarked so that the click is made with the pointer and meets whatever really lies over
    // the item.
    auto locator = qa_locator(item_expression, false);
    if (auto listed = qa_wait_for(
            window,
            fmt::format("(() => {{ const grid = document.querySelector({}); return Boolean(grid && "
                        "!grid.hasAttribute('aria-busy') && [...grid.querySelectorAll({})].some((s) => "
                        "s.textContent.trim() === {})); }})()",
                        qa_literal(page::picker_grid), qa_literal(page::picker_item_name), literal),
            fmt::format("the catalog picker to list {}", name), 4000ms);
        !listed)
        return listed;
    // 5. What the click reaches.
    auto probe = qa_run_script(window, R"JS((() => {
  window.__qaClick = null;
  document.addEventListener('click', (event) => {
    const el = event.target;
    const around = el.closest ? el.closest('button,dialog') : null;
    const name = (around && around.className) || el.tagName;
    window.__qaClick = name + ':' + (el.textContent || '').trim().slice(0, 40);
  }, { capture: true, once: true });
  return true;
})())JS");
    if (!probe)
        return std::unexpected(probe.error());
    // 6. What lies under the point.
    auto at_point = qa_run_script(window, fmt::format(R"JS((() => {{
  const point = {};
  if (!point) return 'no-target';
  const p = JSON.parse(point);
  const hit = document.elementFromPoint(p.x, p.y);
  const name = hit ? (hit.className || hit.tagName) : 'none';
  return point + ' ' + name + ':' + (hit ? (hit.textContent || '').trim().slice(0, 40) : '');
}})())JS",
                                                      locator));
    if (!at_point)
        return std::unexpected(at_point.error());
    // 7-9. Clicked with the pointer; the probe's finding logged.
    if (auto clicked = qa_click(window, locator); !clicked)
        return clicked;
    window.clock().sleep(320ms);
    auto reached = qa_run_script(window, "String(window.__qaClick)");
    if (!reached)
        return std::unexpected(reached.error());
    qa_log(fmt::format("QA_CAPTURE picker-click item={} atPoint={} clickReached={}", literal, *at_point,
                       *reached));
    // 10-11. The pick took: what the page shows once it has.
    auto took_wait = qa_wait_for(window, took, name, 4000ms);
    auto status = qa_run_script(window, fmt::format(R"JS((() => {{
  const note = document.querySelector({});
  const status = document.querySelector({});
  return JSON.stringify({{
    open: Boolean(document.querySelector({})),
    note: note ? note.textContent.slice(0, 160) : '',
    status: status ? status.textContent.slice(0, 160) : '',
  }});
}})())JS",
                                                    qa_literal(page::picker_note), qa_literal(page::status),
                                                    qa_literal(page::picker)));
    if (!status)
        return std::unexpected(status.error());
    qa_log(fmt::format("QA_CAPTURE picker-after item={} {}", literal, *status));
    if (!took_wait) {
        // A state that cannot be read, or lacks `open`, is reported as a closed picker. The
        // picker's note is added only while it is open, giving for example "(the picker is still
        // open: …)". This text replaces the plain timeout of the wait.
        auto after = qa_reply_json(*status);
        auto const* open = after && after->is_object() ? after->find("open") : nullptr;
        auto const* note = after && after->is_object() ? after->find("note") : nullptr;
        bool const still_open = open && open->is_bool() && open->as_bool();
        auto said = note && note->is_string() ? collapsed(note->as_string()) : std::string();
        return std::unexpected(fmt::format("the pick of {} did not take (the picker {}{})", name,
                                           still_open ? "is still open" : "closed",
                                           still_open && !said.empty() ? ": " + said : ""));
    }
    return {};
}

// Builds a `took` condition for `qa_pick_catalog_item`: the picker is gone and the expression
// `shown` is truthy.
std::string qa_picked_closes_to(std::string const& shown) {
    return fmt::format("(!document.querySelector({}) && Boolean({}))", qa_literal(qa_page::loadout::picker),
                       shown);
}

// Stores the page's evidence and a screenshot under one base name: stage "plan" at 1280 by 720
// gives "plan-1280x720.json" and "plan-1280x720.png". The success line is logged only after both;
// a failed screenshot leaves the JSON behind.
QaStep qa_stage_evidence(QaWebView& window, QaCaptureRequest const& capture, std::string_view stage) {
    auto folder = qa_evidence_folder();
    if (!folder)
        return std::unexpected(folder.error());
    auto base = fmt::format("{}-{}x{}", stage, capture.width, capture.height);
    auto reply = qa_run_script(
        window, qa_page_evidence_script(capture.route, capture.scenario, capture.width, capture.height));
    if (!reply)
        return std::unexpected(reply.error());
    auto text = qa_reply_text(*reply);
    // Checked before writing, so oversized evidence leaves no file and no screenshot from this
    // call.
    if (text.size() > kQaEvidenceBound)
        return std::unexpected(std::string("stage evidence exceeded its bound"));
    if (auto written = qa_write_file(*folder / (base + ".json"), text); !written)
        return written;
    if (auto shot = window.capture_png(*folder / (base + ".png"),
                                       QaWait{kQaStageCaptureWait, "stage capture timed out"});
        !shot)
        return shot;
    qa_log("QA_CAPTURE stage-ok name=" + base);
    return {};
}

std::filesystem::path qa_chrome_signal_dir() {
    // Only an absolute path is taken from the environment; an unset or relative one falls back to
    // the data directory, so the folder does not depend on where the process was started.
    if (auto dir = qa_env_text("TARNOCKROOST_QA_CHROME_SIGNAL_DIR"); dir && dir->starts_with('/'))
        return *dir;
    return resolve_data_dir() / "qa-chrome";
}

// Creates the folder first, then writes "{name}.signal" into it, the file name that
// `qa_wait_chrome_signal` waits for.
QaStep qa_write_chrome_signal(std::string_view name) {
    auto dir = qa_chrome_signal_dir();
    if (auto made = create_private_directories(dir); !made)
        return std::unexpected("chrome signal directory: " + made.error().message());
    if (auto written = qa_write_file(dir / fmt::format("{}.signal", name), "ready"); !written)
        return std::unexpected(fmt::format("chrome signal {}: {}", name, written.error()));
    return {};
}

void qa_log_step(std::string_view label) {
    qa_log(fmt::format("QA_CAPTURE step={}", label));
}

void qa_pause(QaWebView& window, std::chrono::milliseconds duration) {
    window.clock().sleep(duration);
}

// Unwraps the reply to text and parses that text as JSON, for scripts that answer with
// `JSON.stringify`. Text that does not parse gives nothing, without an error message.
std::optional<json::Value> qa_reply_json(std::string const& reply) {
    auto value = json::decode_text<json::Value>(qa_reply_text(reply));
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

} // namespace roost
