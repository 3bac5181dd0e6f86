/*
 * Carries requests from QA threads to a web view on the shell's UI thread and brings the replies
 * back. Each request puts a closure on the shell that holds a reply sender, then blocks on the
 * matching channel until a reply, a closed channel or the scaled time limit. Scripts, pictures and
 * folder settings go straight through that path, DevTools queries are turned into page scripts
 * first, and key and mouse input is wrapped in a check that the page has counted the event. The
 * clock supplies the deadlines and stretches the limits, so slow machines get longer waits but the
 * same pauses.
 */
#include "app/qa/qa_bridge.hpp"

#include "app/qa/qa_mode.hpp"
#include "base/json_decode.hpp"
#include "base/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <thread>

namespace roost {

namespace {

class SystemQaClock final : public QaClock {
public:
    MonotonicTime now() override { return std::chrono::steady_clock::now(); }
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    // Only limits are stretched: at scale 5 a 4000 ms reply wait becomes 20000 ms, while sleep()
    // above keeps its duration.
    std::chrono::milliseconds cap(std::chrono::milliseconds limit) const override {
        return limit * qa_time_scale();
    }
};

// The page's answers to the DOM and CSS methods the font probe calls. Node
// ids index `window.__qaNodes`, which `DOM.getDocument` starts afresh; the
// platform fonts of a node are the loaded font faces of its computed family
// list, first match first, else the first family the system supplies.
constexpr std::string_view kDomScript = R"JS((() => {
  const method = %METHOD%;
  const p = %PARAMS%;
  if (method === 'DOM.getDocument') {
    window.__qaNodes = [null, document];
    return JSON.stringify({ root: { nodeId: 1, nodeName: '#document', childNodeCount: document.childNodes.length } });
  }
  const nodes = window.__qaNodes || [null, document];
  const node = nodes[p.nodeId];
  if (!node) throw new Error('Could not find node with given id');
  if (method === 'DOM.querySelector') {
    const found = node.querySelector(String(p.selector));
    let nodeId = 0;
    if (found) {
      nodeId = nodes.indexOf(found);
      if (nodeId < 0) nodeId = nodes.push(found) - 1;
    }
    window.__qaNodes = nodes;
    return JSON.stringify({ nodeId });
  }
  const unquote = (name) => name.trim().replace(/^["']|["']$/g, '');
  const families = getComputedStyle(node).fontFamily.split(',').map(unquote).filter(Boolean);
  const faces = [...document.fonts].filter((face) => face.status === 'loaded');
  const glyphCount = (node.textContent || '').replace(/\s+/g, '').length;
  for (const family of families) {
    if (faces.some((face) => unquote(face.family).toLowerCase() === family.toLowerCase()))
      return JSON.stringify({ fonts: [{ familyName: family, isCustomFont: true, glyphCount }] });
  }
  const system = families.find((family) => document.fonts.check(`16px "${family}"`));
  return JSON.stringify({ fonts: system ? [{ familyName: system, isCustomFont: false, glyphCount }] : [] });
})())JS";

// Counts the trusted input the page has received, so that a dispatch ends
// once the page has seen its event, as a DevTools dispatch does.
constexpr std::string_view kInputSeenScript = R"JS((() => {
  if (!window.__qaInputSeen) {
    window.__qaInputSeen = { count: 0 };
    for (const type of ['mousemove', 'mousedown', 'mouseup', 'keydown', 'keyup'])
      window.addEventListener(type, (event) => { if (event.isTrusted) window.__qaInputSeen.count += 1; }, true);
  }
  return window.__qaInputSeen.count;
})())JS";

// How long a dispatch waits for the page to see its event, at most.
constexpr std::chrono::milliseconds kInputSeenWait{1500};

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    // The search resumes behind the inserted text, so a replacement that contains `what` is not
    // replaced again. `what` must not be empty, or the loop would find a match at every step and
    // never end.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string js_literal(std::string_view text) {
    std::string out;
    // A JSON string is also a valid JavaScript literal, quotes included, so the result can be put
    // into a script as it is.
    json::append_string(out, text);
    return out;
}

// The page's reply is JSON text inside a JSON string literal.
std::string unwrap_text(std::string const& reply) {
    // The page returns the string {"nodeId":3}, which arrives quoted and escaped once more, and
    // this removes that outer layer. A reply that does not decode as a JSON string is handed on
    // unchanged.
    auto inner = json::decode_text<std::string>(reply);
    return inner ? *inner : reply;
}

// A missing member and one of another type both give nothing, so callers need a single check.
std::optional<double> number_member(json::Value const& object, std::string_view key) {
    auto const* value = object.find(key);
    if (!value || !value->is_number())
        return std::nullopt;
    return value->as_number().as_double();
}

// A missing member reads as empty text, which is how a request without a type ends up as
// "Unrecognized type" in the dispatch methods.
std::string text_member(json::Value const& object, std::string_view key) {
    auto const* value = object.find(key);
    return value && value->is_string() ? value->as_string() : std::string();
}

// Holds references to the shell and the clock, so both must outlive it. The window is looked up by
// label anew for each request, not kept.
class ShellWebView final : public QaWebView {
public:
    ShellWebView(Shell& shell, std::string label, QaClock& clock)
        : m_shell(shell), m_label(std::move(label)), m_clock(clock) {}

    std::string const& label() const override { return m_label; }
    QaClock& clock() override { return m_clock; }

    QaScriptReply execute_script(std::string const& script, QaWait wait) override {
        // The script is captured by value here, as are the arguments of the other requests: after
        // a time-out the task may still run when the caller's own strings are gone.
        return request<QaScriptReply>(
            wait, [script](WebViewAccess& access, QaReplySender<QaScriptReply> reply) {
                access.evaluate(script, [reply](std::expected<std::string, std::string> result) {
                    reply.send(std::move(result));
                });
            });
    }

    QaScriptReply devtools_query(std::string const& method, std::string const& parameters,
                                 QaWait wait) override {
        // The page script needs no enabling step, so these two are answered at once without
        // touching the web view.
        if (method == "DOM.enable" || method == "CSS.enable")
            return std::string("{}");
        if (method != "DOM.getDocument" && method != "DOM.querySelector" &&
            method != "CSS.getPlatformFontsForNode")
            return std::unexpected(fmt::format("'{}' wasn't found", method));
        // The method goes in as a quoted literal, the parameters as raw JSON, which the script
        // reads as an object expression. Parameters are filled in last, so a "%METHOD%" inside
        // them stays as it is. The node list lives on the page's window object, so ids stop being
        // valid when the page is loaded anew.
        auto script = replace_all(replace_all(std::string(kDomScript), "%METHOD%", js_literal(method)),
                                  "%PARAMS%", parameters.empty() ? "{}" : parameters);
        auto reply = execute_script(script, wait);
        if (!reply)
            return reply;
        return unwrap_text(*reply);
    }

    QaInputReply dispatch_key(std::string const& parameters, QaWait wait) override {
        auto params = json::decode_text<json::Value>(parameters);
        if (!params || !params->is_object())
            return std::unexpected(std::string("Invalid parameters"));
        KeyInput input;
        auto type = text_member(*params, "type");
        if (type != "keyDown" && type != "keyUp" && type != "rawKeyDown")
            return std::unexpected(fmt::format("Unrecognized type: {}", type));
        // "keyDown" and "rawKeyDown" both become a press. Of the other parameters only "key" is
        // used.
        input.kind = type == "keyUp" ? KeyInput::Kind::Up : KeyInput::Kind::Down;
        input.key = text_member(*params, "key");
        return seen_after([&] {
            return request<QaInputReply>(wait, [input](WebViewAccess& access,
                                                       QaReplySender<QaInputReply> reply) {
                access.key(input, [reply](std::expected<void, std::string> result) { reply.send(result); });
            });
        });
    }

    QaInputReply dispatch_mouse(std::string const& parameters, QaWait wait) override {
        auto params = json::decode_text<json::Value>(parameters);
        if (!params || !params->is_object())
            return std::unexpected(std::string("Invalid parameters"));
        auto x = number_member(*params, "x");
        auto y = number_member(*params, "y");
        // Required for all three kinds, a release included, and checked before the type.
        if (!x || !y)
            return std::unexpected(std::string("Invalid parameters: x and y are required"));
        PointerInput input;
        auto type = text_member(*params, "type");
        if (type == "mouseMoved")
            input.kind = PointerInput::Kind::Move;
        else if (type == "mousePressed")
            input.kind = PointerInput::Kind::Press;
        else if (type == "mouseReleased")
            input.kind = PointerInput::Kind::Release;
        else
            return std::unexpected(fmt::format("Unrecognized type: {}", type));
        input.x = *x;
        input.y = *y;
        // Any other button, or none given, leaves this false.
        input.left_button = text_member(*params, "button") == "left";
        return seen_after([&] {
            return request<QaInputReply>(
                wait, [input](WebViewAccess& access, QaReplySender<QaInputReply> reply) {
                    access.pointer(input,
                                   [reply](std::expected<void, std::string> result) { reply.send(result); });
                });
        });
    }

    QaInputReply capture_png(std::filesystem::path const& path, QaWait wait) override {
        return request<QaInputReply>(wait, [path](WebViewAccess& access, QaReplySender<QaInputReply> reply) {
            access.snapshot_png(path,
                                [reply](std::expected<void, std::string> result) { reply.send(result); });
        });
    }

    QaInputReply set_download_folder(std::filesystem::path const& folder, QaWait wait) override {
        return request<QaInputReply>(
            wait, [folder](WebViewAccess& access, QaReplySender<QaInputReply> reply) {
                access.set_download_folder(
                    folder, [reply](std::expected<void, std::string> result) { reply.send(result); });
            });
    }

    QaInputReply page_loaded(QaWait wait) override {
        return request<QaInputReply>(wait, [](WebViewAccess& access, QaReplySender<QaInputReply> reply) {
            access.when_loaded([reply](std::expected<void, std::string> result) { reply.send(result); });
        });
    }

private:
    // Sends the input, then waits (briefly) until the page has counted it:
    // the platform hands input to the page on a queue of its own, which a
    // later script may overtake.
    template <typename Send>
    QaInputReply seen_after(Send send) {
        constexpr QaWait probe{kQaReplyWait, "script timed out"};
        // This first run also installs the page's listeners, so it has to come before the input is
        // sent, or the event would go uncounted.
        auto before = execute_script(std::string(kInputSeenScript), probe);
        auto sent = send();
        // A failed send has no event to wait for, and without a first count there is nothing to
        // compare with.
        if (!sent || !before)
            return sent;
        auto const deadline = m_clock.now() + m_clock.cap(kInputSeenWait);
        // Any change of the count ends the wait, for example from "0" to "1" after one key press.
        // A failed probe ends it too, as may happen when the input made the page navigate. Running
        // into the deadline is no error: the result of the send is returned in each case.
        while (m_clock.now() < deadline) {
            auto now = execute_script(std::string(kInputSeenScript), probe);
            if (!now || *now != *before)
                break;
            m_clock.sleep(std::chrono::milliseconds(10));
        }
        return sent;
    }

    template <typename Reply, typename Run>
    Reply request(QaWait wait, Run run) {
        QaReplyChannel<Reply> channel;
        // The closure takes the only sender and the channel keeps none for itself, so a task that
        // is dropped unrun closes the channel and wakes the wait below.
        auto queued =
            m_shell.with_webview(m_label, [sender = channel.sender(), run = std::move(run)](
                                              WebViewAccess& access) mutable { run(access, sender); });
        if (!queued)
            return std::unexpected(queued.error().message);
        auto reply = channel.wait(m_clock.cap(wait.limit));
        // A closed channel and a passed limit both end here with the caller's time-out text. The
        // channel's state is shared, so a late reply still has somewhere to go.
        if (!reply)
            return std::unexpected(std::string(wait.timeout_text));
        return std::move(*reply);
    }

    Shell& m_shell;
    std::string m_label;
    QaClock& m_clock;
};

} // namespace

QaClock& qa_system_clock() {
    static SystemQaClock clock;
    return clock;
}

int qa_time_scale() {
    auto text = qa_env_text("TARNOCKROOST_QA_TIME_SCALE");
    if (!text)
        return 1;
    int value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be the number: "5" gives 5, while "5x", "0" and "21" all fall back to 1.
    if (error != std::errc() || end != text->data() + text->size() || value < 1 || value > 20)
        return 1;
    return value;
}

std::unique_ptr<QaWebView> qa_shell_webview(Shell& shell, std::string label, QaClock& clock) {
    return std::make_unique<ShellWebView>(shell, std::move(label), clock);
}

} // namespace roost
