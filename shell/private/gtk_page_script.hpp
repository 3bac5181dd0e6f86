#pragma once

// The page's half of the GTK shell: the script injected into the top frame of
// every app page, and the small text formats the two halves speak. Pure
// functions, no GTK, so they are tested without a display.
//
// A page posts {c: name, p: JSON text of the arguments} (built-ins add
// e: event name, i: listener id) to the message handler "roost". The answer
// is one string: a tag letter and a body, where 'r' resolves with the JSON
// body, 'j' rejects with the JSON body and 't' rejects with the body as a
// plain string.

#include "shell/shell.hpp"

#include <string>
#include <string_view>

namespace roost::gtk {

inline constexpr std::string_view kMessageHandler = "roost";

[[nodiscard]] std::string_view page_script();

[[nodiscard]] std::string encode_reply(ReplyKind kind, std::string_view body);

// `text` as a JavaScript string literal (double-quoted), safe to place in any
// script whatever bytes it holds.
[[nodiscard]] std::string js_string_literal(std::string_view text);

// The script that hands one event to the page's listeners.
[[nodiscard]] std::string dispatch_script(std::string_view event, std::string_view json_text);

// The body of the function that hands one event, given as its arguments
// `event` and `payload` (the JSON text), to the page's listeners: the
// payload is never part of a script's text, so the page compiles one small
// function however large and many the payloads are. `drawn`: the function
// settles once the page has drawn what its listeners did.
[[nodiscard]] std::string_view queued_dispatch_body(bool drawn);

// The body given to the page for `evaluate_script`: runs `script` as an
// async function body and answers with the JSON text of its value.
[[nodiscard]] std::string evaluation_body(std::string_view script);

} // namespace roost::gtk
