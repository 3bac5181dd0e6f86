/*
 * Supplies the script that gives a page its `window.__ROOST__` object, and the native helpers that
 * build text for it. A page's call goes out through the `roost` message handler, and its answer
 * returns as text from `encode_reply`, which the script's `settle` takes apart. Events travel the
 * other way: `dispatch_script` or `queued_dispatch_body` calls into the object, which parses the
 * payload and runs the listeners of that name. The tags, function names and argument order must
 * therefore match on both sides.
 */
#include "shell/private/gtk_page_script.hpp"

#include <cstdio>

namespace roost::gtk {

namespace {

// Frozen and non-writable, so page code can neither replace the channel nor
// see the raw message handler through it.
constexpr std::string_view script = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.roost;
  if (!channel || window.__ROOST__) return;
  const post = channel.postMessage.bind(channel);

  function settle(reply) {
    const text = String(reply);
    const tag = text.charAt(0);
    const body = text.slice(1);
    if (tag === 'r') return JSON.parse(body);
    if (tag === 'j') throw JSON.parse(body);
    throw body;
  }

  function send(message) {
    try {
      return post(message).then(settle);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function invoke(command, args) {
    let payload;
    try {
      payload = args === undefined ? '{}' : JSON.stringify(args);
    } catch (error) {
      return Promise.reject(error);
    }
    return send({ c: String(command), p: payload === undefined ? 'null' : payload });
  }

  const listeners = new Map();

  async function listen(event, handler) {
    const name = String(event);
    const id = await send({ c: 'plugin:event|listen', e: name });
    listeners.set(id, { event: name, handler });
    return () => {
      if (listeners.delete(id)) send({ c: 'plugin:event|unlisten', e: name, i: id }).catch(() => {});
    };
  }

  function emit(event, payload) {
    const text = JSON.stringify(payload === undefined ? null : payload);
    return send({ c: 'plugin:event|emit', e: String(event), p: text === undefined ? 'null' : text });
  }

  function dispatch(event, payloadText) {
    const payload = JSON.parse(payloadText);
    for (const [id, listener] of Array.from(listeners)) {
      if (listener.event !== event) continue;
      try {
        listener.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // Settles once the page has drawn what its listeners did: after the next
  // frame has been painted. A hidden page draws no frames: there it settles
  // at once, or as soon as the page is hidden.
  function drawn() {
    if (document.visibilityState === 'hidden') return Promise.resolve();
    return new Promise((resolve) => {
      const end = () => {
        document.removeEventListener('visibilitychange', end);
        resolve();
      };
      document.addEventListener('visibilitychange', end);
      window.requestAnimationFrame(() => setTimeout(end, 0));
    });
  }

  // An event the shell paces by the page's drawing: the shell sends the next
  // of its views once this has settled.
  function dispatchDrawn(event, payloadText) {
    dispatch(event, payloadText);
    return drawn();
  }

  const windowCall = (name) => () => send({ c: `plugin:window|${name}` });
  const currentWindow = Object.freeze({
    minimize: windowCall('minimize'),
    toggleMaximize: windowCall('toggle_maximize'),
    toggleMaximizeFromDrag: windowCall('internal_toggle_maximize'),
    isMaximized: windowCall('is_maximized'),
    close: windowCall('close'),
    startDragging: windowCall('start_dragging'),
  });

  function convertFileSrc(path, scheme) {
    return `${scheme || 'asset'}://localhost/${encodeURIComponent(path)}`;
  }

  Object.defineProperty(window, '__ROOST__', {
    value: Object.freeze({ invoke, listen, emit, convertFileSrc, window: currentWindow, __dispatch: dispatch, __dispatchDrawn: dispatchDrawn }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

} // namespace

// The view points at a literal that lives as long as the program. The script does nothing where
// the `roost` message handler is absent, so that handler has to be registered before it runs; a
// second run in the same page also returns early.
std::string_view page_script() {
    return script;
}

// Puts one tag character before the body: Resolve with `{"a":1}` becomes `r{"a":1}`. The page
// parses the rest as JSON for "r" and "j", so those bodies must be valid JSON; an empty one makes
// the parse throw, and the call rejects with that error. Text after "t" is thrown as it stands.
std::string encode_reply(ReplyKind kind, std::string_view body) {
    std::string out;
    out.reserve(body.size() + 1);
    switch (kind) {
    case ReplyKind::Resolve:
        out += 'r';
        break;
    case ReplyKind::RejectJson:
        out += 'j';
        break;
    case ReplyKind::RejectText:
        out += 't';
        break;
    }
    out += body;
    return out;
}

// Builds a double-quoted literal that is safe to splice into script source. Bytes of other UTF-8
// sequences are copied through unchecked.
std::string js_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where `char` is signed a byte such as 0xe2 would be negative, pass for
        // a control character and never match the test for 0xe2.
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            // The escape takes six characters and a terminator, so eight bytes are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            // U+2028 and U+2029 end a line in older script grammars.
            out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            // Both are three bytes long (e2 80 a8 and e2 80 a9); the loop's own increment steps
            // over the first.
            i += 2;
        } else if (c == '<') {
            // Keeps "</script" out of the text, wherever the script may travel.
            out += "\\u003c";
        } else {
            out += char(c);
        }
    }
    out += '"';
    return out;
}

// The payload travels as a string literal, not as script source, and the page parses it: event
// `tick` with `{"n":1}` ends in `__dispatch("tick","{\"n\":1}");`. The leading test makes it a
// no-op in a page without the object.
std::string dispatch_script(std::string_view event, std::string_view json_text) {
    std::string out = "window.__ROOST__&&window.__ROOST__.__dispatch(";
    out += js_string_literal(event);
    out += ',';
    out += js_string_literal(json_text);
    out += ");";
    return out;
}

// A function body, not a whole script: whoever runs it must supply `event` and `payload` as
// arguments, so nothing is escaped here. The drawn form returns the promise of `__dispatchDrawn`,
// which lets the caller wait for the page to draw.
std::string_view queued_dispatch_body(bool drawn) {
    return drawn ? "return window.__ROOST__ && window.__ROOST__.__dispatchDrawn(event, payload);"
                 : "if (window.__ROOST__) window.__ROOST__.__dispatch(event, payload);";
}

// The script becomes the body of an async function, so it may use `await` and needs its own
// `return` to give a value: `return 1 + 1` yields the text `2`. No value, or one JSON cannot
// express such as a function, yields `null`. The line break after the script keeps a trailing `//`
// comment from swallowing the closing brace. The result itself uses `await` and `return`, so it
// has to run as an async function body.
std::string evaluation_body(std::string_view script) {
    std::string out = "const __roost_value = await (async () => {\n";
    out += script;
    out +=
        "\n})();\nconst __roost_text = JSON.stringify(__roost_value === undefined ? null : __roost_value);\n"
        "return __roost_text === undefined ? 'null' : __roost_text;";
    return out;
}

} // namespace roost::gtk
