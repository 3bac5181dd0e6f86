#pragma once

// What a QA run leaves behind: the evidence folder "qa-captures" in the data
// folder (and its subfolders, private, never reached through a symbolic
// link), evidence files written privately through a temporary sibling and a
// rename, the size bound of a JSON evidence document, the "QA_CAPTURE" lines
// of the application log, the probe of where the web view draws an element
// (which the evidence records and every check of a drawn effect asks), the
// page evidence script, and the DOM evidence command a page may call during
// a capture launch.

#include "app/dispatcher.hpp"
#include "base/json_value.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// At most this many bytes of text per JSON evidence document.
inline constexpr std::size_t kQaEvidenceBound = 262144;

// Writes one line to the application log (standard error and the log file);
// line breaks in `line` are written escaped ("\n", "\r"), so a report never
// spans lines.
void qa_log(std::string_view line);

// Sends every later `qa_log` line to `sink` instead (tests); an empty sink
// restores the log. Not for use while QA threads run.
void qa_set_log_sink(std::function<void(std::string_view)> sink);

// "qa-captures" in the data folder, or a folder below it (`sub`, one name),
// created with every missing parent. Fails with the system's text, or when a
// part of it is no folder of its own (a symbolic link, a file).
[[nodiscard]] std::expected<std::filesystem::path, std::string>
qa_evidence_folder(std::optional<std::string_view> sub = std::nullopt);

// Puts `bytes` at `path` whole, private to the user, by a temporary sibling
// and a rename: a failure leaves what was there and no temporary file, and
// the ones a killed run left beside `path` go first. Fails with the system's
// text.
[[nodiscard]] std::expected<void, std::string> qa_write_file(std::filesystem::path const& path,
                                                             std::string_view bytes);

// The content of a reply that is a JSON string literal, else the reply.
[[nodiscard]] std::string qa_reply_text(std::string const& reply);

// `text` as a JSON string literal, for placing into page scripts.
[[nodiscard]] std::string qa_literal(std::string_view text);

// A page script function `(el) => placement` answering how the web view
// draws `el`: "shown", "off-screen" (no part of it inside the viewport),
// "clipped" (a parent that clips its overflow leaves none of it), "hidden"
// (no box, display none, visibility hidden, opacity 0 on it or a parent,
// folded away) or "missing".
[[nodiscard]] std::string_view qa_placement_function();

// The script whose value is the page evidence document as JSON text.
[[nodiscard]] std::string qa_page_evidence_script(std::string_view route,
                                                  std::optional<std::string_view> scenario,
                                                  std::uint32_t width, std::uint32_t height);

// `roost_qa_dom_evidence`: stores a page's own evidence document. Answers
// the stored path, or the refusal's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> qa_dom_evidence(json::Value const& payload);

// The command of this area, live only in QA mode: `roost_qa_dom_evidence`.
void register_qa_commands(Dispatcher& dispatcher);

} // namespace roost
