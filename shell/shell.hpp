#pragma once

// The shell is the program's window onto the platform: it owns the windows and
// their web views, delivers every command call from a page to one invoke
// handler, carries events from the native side to the pages, keeps the
// registry of shared states and runs the UI loop on the main thread.
//
// Two implementations exist: the GTK/WebKitGTK shell that the program runs,
// and a headless shell (no display) on which every command test runs. The
// rest of the program sees only this interface.
//
// Threads: one UI thread (the main thread) runs the loop, the setup hook,
// every synchronous command and every window operation. Each declaration
// below says whether it may be called from another thread.

#include "shell/state_registry.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace roost {

struct ShellError {
    std::string message;
};

// How a command call is answered. A page sees `RejectText` as a rejection
// whose reason is the plain string; `RejectJson` carries any JSON value (a
// `CommandError` object, or a JSON string).
enum class ReplyKind : std::uint8_t {
    Resolve,
    RejectJson,
    RejectText,
};

// The shell's end of one pending call. Called once, from whichever thread
// answers; implementations marshal to the UI thread themselves.
using ReplySink = std::move_only_function<void(ReplyKind, std::string)>;

// Answers one command call exactly once. Move-only; answering twice is
// impossible because the first answer consumes the sink. A responder dropped
// without an answer rejects the call with a plain text naming the command, so
// a page never waits forever on a lost task.
//
// May be moved to, answered on and destroyed on any thread.
class Responder {
public:
    Responder() = default;
    Responder(std::string command, ReplySink sink);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept;
    Responder(Responder const&) = delete;
    Responder& operator=(Responder const&) = delete;
    ~Responder();

    // `json_text` is the JSON text of the result.
    void resolve(std::string json_text);
    // `json_text` is the JSON text of the rejection reason.
    void reject(std::string json_text);
    // Rejects with a plain string as the reason.
    void reject_text(std::string text);

    [[nodiscard]] bool answered() const { return !m_sink; }
    [[nodiscard]] std::string const& command() const { return m_command; }

private:
    void answer(ReplyKind kind, std::string body);

    std::string m_command;
    ReplySink m_sink;
};

// One command call as a page made it.
struct InvokeCall {
    std::string command;      // the name as sent, byte for byte
    std::string payload;      // JSON text of the argument object
    std::string window_label; // the label of the calling window
    Responder responder;
};

// The answer to one request under a scheme the program serves itself.
// `content_type` goes out as the first header, then `headers` in order.
struct SchemeResponse {
    int status{200};
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one scheme request once, from any thread. Dropped unanswered, the
// request fails as not found.
using SchemeReply = std::move_only_function<void(SchemeResponse)>;

// Serves one request (`uri` is the whole address). Called on the UI thread;
// may answer later, from a worker.
using SchemeHandler = std::function<void(std::string uri, SchemeReply reply)>;

// The scheme of the map tiles and pictures, served by the program.
inline constexpr std::string_view kTilesScheme = "tiles";

class Shell;

// Input that the QA harness hands a web view as the platform's own: the web
// view sees it exactly like a user's pointer or key (trusted events).
// Coordinates are the page's viewport CSS pixels.
struct PointerInput {
    enum class Kind : std::uint8_t { Move, Press, Release };
    Kind kind{Kind::Move};
    double x{0};
    double y{0};
    bool left_button{false};
};

struct KeyInput {
    enum class Kind : std::uint8_t { Down, Up };
    Kind kind{Kind::Down};
    // The DOM key name: "Enter" or "Escape".
    std::string key;
};

// One web view as a QA request meets it, on the UI thread. Each operation
// answers once through its callback, on the UI thread, later or at once; a
// callback that is dropped uncalled means the web view went away.
class WebViewAccess {
public:
    using TextDone = std::move_only_function<void(std::expected<std::string, std::string>)>;
    using Done = std::move_only_function<void(std::expected<void, std::string>)>;

    virtual ~WebViewAccess() = default;
    // Runs `script` in the page's own world; answers the JSON text of its
    // value ("null" for none) or the script's error.
    virtual void evaluate(std::string script, TextDone done) = 0;
    // Writes a PNG picture of what the web view shows now to `path`
    // (privately, via a temporary sibling; nothing is left on failure).
    virtual void snapshot_png(std::filesystem::path path, Done done) = 0;
    virtual void pointer(PointerInput input, Done done) = 0;
    virtual void key(KeyInput input, Done done) = 0;
    // Where this web view's page downloads go from now on (the user's
    // download folder until then).
    virtual void set_download_folder(std::filesystem::path folder, Done done) = 0;
    // Answers once the web view's page has finished loading: at once when it
    // has, else when its load ends (a later document's load, should the page
    // be replaced meanwhile).
    virtual void when_loaded(Done done) = 0;
};

// A one-shot request for one web view, run on the UI thread.
using WebViewTask = std::move_only_function<void(WebViewAccess&)>;

// Called by the shell on the UI thread for every command call. Returns true
// when it took the call (it answers, now or later, through the responder it
// may move out of `call`); returns false, leaving `call` untouched, for a name
// it does not know, and the shell then rejects the call with the plain text
// "Command <name> not found".
using InvokeHandler = std::move_only_function<bool(Shell&, InvokeCall&)>;

// Called once on the UI thread when the shell is ready: after the windows of
// the configuration exist and before any command or window event reaches the
// program. An error ends the start: `run()` returns 101 after writing the
// message to standard error.
using SetupHook = std::move_only_function<std::expected<void, std::string>(Shell&)>;

// A listener of an event inside the process. Runs on the emitting thread.
using EventListener = std::function<void(std::string_view json_text)>;
using ListenerId = std::uint64_t;

enum class WindowTheme : std::uint8_t {
    System,
    Light,
    Dark,
};

// A window with its web view, as the application configuration and later
// subsystems describe it.
struct WindowConfig {
    std::string label;
    std::string title;
    // The page in the app's own scheme, relative to its root: "index.html",
    // or "index.html#/players?popout=1".
    std::string url{"index.html"};
    int width{800};
    int height{600};
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool centred{true};
    bool decorations{true};
    bool shadow{true};
    bool resizable{true};
    bool maximisable{true};
    bool minimisable{true};
    bool closable{true};
    bool visible{true};
    bool focused{true};
    bool maximised{false};
    bool fullscreen{false};
    bool transparent{false};
    bool always_on_top{false};
    bool skip_taskbar{false};
    bool file_drop{true};
    WindowTheme theme{WindowTheme::System};
};

// The plain text with which a shell rejects a call that its invoke handler did
// not take. Any thread.
[[nodiscard]] std::string command_not_found_text(std::string_view command);

// The plain text with which a built-in facility that the calling window is
// not granted is refused, before any of its work is done. Any thread.
[[nodiscard]] std::string command_not_allowed_text(std::string_view command);

// True for names the shell carries as events: non-empty, made of ASCII
// letters, digits, '-', '/', ':' and '_' only. Any thread.
[[nodiscard]] bool is_valid_event_name(std::string_view name);

class Shell {
public:
    virtual ~Shell() = default;

    // --- Set-up, before `run()`; UI thread only. ---

    virtual void set_invoke_handler(InvokeHandler handler) = 0;
    virtual void set_setup_hook(SetupHook hook) = 0;

    // Runs the UI loop on the calling (main) thread: creates the windows of
    // the configuration, calls the setup hook, then dispatches events until
    // `exit()` is called or the last window closes (code 0). Returns the exit
    // code. Called once.
    virtual int run() = 0;

    // Serves every request of the web views under `scheme` with `handler`,
    // answered asynchronously. A scheme the shell cannot serve fails. Set-up,
    // before `run()`; UI thread only.
    virtual std::expected<void, ShellError> register_async_scheme(std::string_view scheme,
                                                                  SchemeHandler handler) = 0;

    // --- Shared states; any thread. ---

    [[nodiscard]] StateRegistry& states() { return m_states; }

    template <typename T>
    bool manage(std::shared_ptr<T> state) {
        return m_states.manage<T>(std::move(state));
    }

    template <typename T>
    [[nodiscard]] std::shared_ptr<T> state() const {
        return m_states.get<T>();
    }

    // --- Events; any thread. ---

    // Sends an event to every web view (and then to the listeners inside the
    // process). `json_text` must be one JSON value. Fails, delivering nothing,
    // for a name that `is_valid_event_name` refuses. Delivery into the pages
    // happens on the UI thread; this call does not wait for it.
    virtual std::expected<void, ShellError> emit(std::string_view event, std::string json_text) = 0;

    // The same, for a view that the next emission of the event stands in for
    // (the room as it changes): a web view still taking in an earlier one
    // gets only the newest of those that came meanwhile, and at most one a
    // frame, so a busy sender never piles views up in a page. Emissions made
    // with `emit` are never passed over, and all keep their order. A shell
    // without web views delivers it as `emit` does.
    virtual std::expected<void, ShellError> emit_latest(std::string_view event, std::string json_text) {
        return emit(event, std::move(json_text));
    }

    // The same, except that in each web view only listeners registered
    // without a target or with the target `target_label` receive it.
    virtual std::expected<void, ShellError> emit_to(std::string_view target_label, std::string_view event,
                                                    std::string json_text) = 0;

    // Listeners inside the process (the deep-link delivery, tests). Any thread.
    // They hear the program's own emissions only: an event that a page emits
    // goes to the web views and nowhere else, so no page can pose as a
    // native sender such as the deep-link delivery.
    virtual ListenerId listen(std::string event, EventListener listener) = 0;
    virtual void unlisten(ListenerId id) = 0;

    // --- Threads and lifetime; any thread. ---

    // Runs `task` on the UI thread, later, in the order posted. Never blocks.
    // Tasks still queued when the loop ends are dropped.
    virtual void post(std::move_only_function<void()> task) = 0;

    // Ends the UI loop; `run()` returns `code`. Any thread.
    virtual void exit(int code) = 0;
    // The code `run()` returns when the loop ends because the last window
    // closed (0 until set). Any thread.
    virtual void set_exit_code(int code) = 0;

    // --- Windows; UI thread only. A label without a window fails. ---

    virtual std::expected<void, ShellError> create_window(WindowConfig const& config) = 0;
    [[nodiscard]] virtual std::vector<std::string> window_labels() const = 0;
    [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;

    virtual std::expected<void, ShellError> minimise(std::string_view label) = 0;
    virtual std::expected<void, ShellError> toggle_maximise(std::string_view label) = 0;
    [[nodiscard]] virtual std::expected<bool, ShellError> is_maximised(std::string_view label) const = 0;
    [[nodiscard]] virtual std::expected<bool, ShellError> is_minimised(std::string_view label) const = 0;
    [[nodiscard]] virtual std::expected<bool, ShellError> is_visible(std::string_view label) const = 0;
    // Closes the window; closing the last window ends the loop with code 0.
    virtual std::expected<void, ShellError> close(std::string_view label) = 0;
    // Starts an interactive move with the pointer button that is down now.
    virtual std::expected<void, ShellError> start_drag(std::string_view label) = 0;
    // Shows the window if hidden, restores it if minimised and focuses it.
    virtual std::expected<void, ShellError> show_and_focus(std::string_view label) = 0;
    // The same three steps one at a time, for callers that report each.
    virtual std::expected<void, ShellError> show(std::string_view label) = 0;
    virtual std::expected<void, ShellError> unminimise(std::string_view label) = 0;
    virtual std::expected<void, ShellError> focus(std::string_view label) = 0;
    virtual std::expected<void, ShellError> hide(std::string_view label) = 0;
    // Sizes the window so that its web view is `width` × `height` logical
    // pixels.
    virtual std::expected<void, ShellError> set_inner_size(std::string_view label, int width, int height);

    // --- QA requests; any thread. ---

    // Queues `task` for the UI thread with the web view of window `label`.
    // Fails at once when the shell has no web views or its loop has ended;
    // a task whose window is gone by the time it would run is dropped
    // unrun. Never blocks.
    virtual std::expected<void, ShellError> with_webview(std::string_view label, WebViewTask task);

protected:
    StateRegistry m_states;
};

} // namespace roost
