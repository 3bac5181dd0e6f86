#pragma once

// The small vocabulary every capture scenario is written in: run a script,
// wait for a condition, find and click an element, fill an input, choose an
// option, press keys, move and click the pointer, pick an item in the
// catalog picker, leave stage evidence, write a chrome signal file. Each step
// blocks its QA thread, reaches the page only through the window it is
// given, and answers done (or its value) or one error text; errors of lower
// steps pass up unchanged. Texts placed into page scripts go in as JSON
// string literals.

#include "app/qa/qa_bridge.hpp"
#include "app/qa/qa_request.hpp"
#include "base/json_value.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace roost {

using QaStep = std::expected<void, std::string>;

enum class QaButton : std::uint8_t { None, Left };

// The script's reply (4 s, "script timed out").
[[nodiscard]] QaScriptReply qa_run_script(QaWebView& window, std::string const& script);
// The same for a script run for what it does: done, or why it did not run.
QaStep qa_run(QaWebView& window, std::string const& script);

// JSON true, or the JSON string "true".
[[nodiscard]] bool qa_reply_is_true(std::string const& reply);

// Runs `condition` every 100 ms until it answers true; fails with
// "timed out waiting for {label}" once `limit` has passed (tested before
// each run, so a limit of 0 never runs it). A failing run counts as not yet.
QaStep qa_wait_for(QaWebView& window, std::string const& condition, std::string_view label,
                   std::chrono::milliseconds limit);

// A locator script: finds the element that `element_expression` (a page
// expression) gives, scrolls it to the centre and answers its centre as JSON
// text, or null. A marking locator leaves it in `window.__qaLastTarget`, so
// that the click may go by script.
[[nodiscard]] std::string qa_locator(std::string_view element_expression, bool mark);
[[nodiscard]] std::string qa_locate_selector(std::string_view selector);
// The first button under `root` whose trimmed text is `text`, ignoring case.
[[nodiscard]] std::string qa_locate_button(std::string_view root, std::string_view text);
// The same, exact text, not marking: always clicked with the pointer.
[[nodiscard]] std::string qa_locate_button_exact(std::string_view root, std::string_view text);

QaStep qa_click(QaWebView& window, std::string const& locator);
// A click on the first button under `root` whose trimmed text is `text`,
// ignoring case.
QaStep qa_click_button(QaWebView& window, std::string_view root, std::string_view text);
QaStep qa_click_and_wait(QaWebView& window, std::string const& locator, std::string const& condition,
                         std::string_view label);
QaStep qa_click_toggle(QaWebView& window, std::string_view selector, std::string_view label);
QaStep qa_fill_input(QaWebView& window, std::string_view selector, std::string_view value,
                     std::string_view event);
QaStep qa_select_option(QaWebView& window, std::string_view label, std::string_view value);
QaStep qa_press_enter(QaWebView& window);
QaStep qa_dispatch_escape(QaWebView& window, std::string_view type);
QaStep qa_dispatch_pointer(QaWebView& window, std::string_view type, double x, double y, QaButton button);
// Picks `name` in the open catalog picker once its search for the name has
// answered, and waits until `took` (a page expression) holds: "the pick of
// {name} did not take (…)" when it never does, with what the picker shows.
QaStep qa_pick_catalog_item(QaWebView& window, std::string_view name, std::string const& took);
// The page expression of a pick that closes the picker: closed, and `shown`
// (the line that was chosen for now names the item).
[[nodiscard]] std::string qa_picked_closes_to(std::string const& shown);

// "{stage}-{width}x{height}.json" (the page evidence, at most 262144 bytes)
// and ".png" in the evidence folder.
QaStep qa_stage_evidence(QaWebView& window, QaCaptureRequest const& capture, std::string_view stage);

// TARNOCKROOST_QA_CHROME_SIGNAL_DIR when absolute, else "qa-chrome" in the
// data folder.
[[nodiscard]] std::filesystem::path qa_chrome_signal_dir();
// Writes "ready" into "{name}.signal" there.
QaStep qa_write_chrome_signal(std::string_view name);

// "QA_CAPTURE step={label}".
void qa_log_step(std::string_view label);

// A pause of the window's clock.
void qa_pause(QaWebView& window, std::chrono::milliseconds duration);

// The decoded reply parsed as JSON, or nothing.
[[nodiscard]] std::optional<json::Value> qa_reply_json(std::string const& reply);

} // namespace roost
