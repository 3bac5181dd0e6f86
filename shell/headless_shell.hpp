#pragma once

// A shell without a display. It keeps the same contract as the GTK shell —
// calls go to the invoke handler, answers come back once, events are checked
// and delivered, posted tasks run in order on the UI thread — but its "pages"
// are the test itself: a test plays a page by calling `invoke()` and reads
// what the page would have received from the recorded replies and events.
//
// The UI thread is whichever thread calls `run()`, or, in tests that never
// call `run()`, the test thread, which drains posted tasks with
// `run_posted()` or while it waits.

#include "shell/shell.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace roost {

class HeadlessShell final : public Shell {
public:
    struct Reply {
        ReplyKind kind;
        std::string body;
    };

    struct RecordedEvent {
        std::string event;
        std::string payload;
        std::optional<std::string> target; // set for addressed events
        // The label of the page that emitted it; unset for the program's own.
        std::optional<std::string> from_page;
        // Sent with `emit_latest`: a view the next one may stand in for.
        bool replaceable{false};
    };

    using CallId = std::uint64_t;

    // `windows` are created by `run()`; tests that do not call `run()` get
    // them at once with `CreateWindows::Now`.
    enum class CreateWindows : std::uint8_t { Now, OnRun };
    explicit HeadlessShell(std::vector<WindowConfig> windows = {main_window_config()},
                           CreateWindows when = CreateWindows::Now);
    ~HeadlessShell() override;

    static WindowConfig main_window_config();

    // --- Shell ---
    void set_invoke_handler(InvokeHandler handler) override;
    void set_setup_hook(SetupHook hook) override;
    std::expected<void, ShellError> register_async_scheme(std::string_view scheme,
                                                          SchemeHandler handler) override;
    int run() override;
    std::expected<void, ShellError> emit(std::string_view event, std::string json_text) override;
    // Delivered as `emit` is, and recorded as replaceable.
    std::expected<void, ShellError> emit_latest(std::string_view event, std::string json_text) override;
    std::expected<void, ShellError> emit_to(std::string_view target_label, std::string_view event,
                                            std::string json_text) override;
    ListenerId listen(std::string event, EventListener listener) override;
    void unlisten(ListenerId id) override;
    void post(std::move_only_function<void()> task) override;
    void exit(int code) override;
    void set_exit_code(int code) override;
    std::expected<void, ShellError> create_window(WindowConfig const& config) override;
    std::vector<std::string> window_labels() const override;
    bool has_window(std::string_view label) const override;
    std::expected<void, ShellError> minimise(std::string_view label) override;
    std::expected<void, ShellError> toggle_maximise(std::string_view label) override;
    std::expected<bool, ShellError> is_maximised(std::string_view label) const override;
    std::expected<bool, ShellError> is_minimised(std::string_view label) const override;
    std::expected<bool, ShellError> is_visible(std::string_view label) const override;
    std::expected<void, ShellError> close(std::string_view label) override;
    std::expected<void, ShellError> start_drag(std::string_view label) override;
    std::expected<void, ShellError> show_and_focus(std::string_view label) override;
    std::expected<void, ShellError> show(std::string_view label) override;
    std::expected<void, ShellError> unminimise(std::string_view label) override;
    std::expected<void, ShellError> focus(std::string_view label) override;
    std::expected<void, ShellError> hide(std::string_view label) override;

    // --- The test's side: what the windows did, and planned failures. ---

    enum class WindowCall : std::uint8_t { Create, Show, Unminimise, Focus, IsVisible, IsMinimised };
    // Every later call of that kind for `label` fails (until `failing` false).
    void fail_window_call(std::string_view label, WindowCall call, bool failing = true);
    // The window calls made so far, as "<call> <label>" ("create players",
    // "show players", "unminimise players", "focus players"), in order.
    [[nodiscard]] std::vector<std::string> window_call_log() const;
    // Whether the window holds the keyboard focus (set by its creation when
    // configured focused, and by `focus`).
    [[nodiscard]] bool is_focused(std::string_view label) const;

    // --- The test's side: a page in window `label` makes a call. ---

    // Delivers the call to the invoke handler on the calling thread, exactly
    // as a page's call arrives on the UI thread. An unknown name is rejected
    // with the not-found text. "plugin:event|emit" with {"event": name,
    // "payload": value} is the page's own emission, which the shell serves
    // itself: checked against the window's grants, then sent to the pages
    // and never to the listeners inside the process.
    CallId invoke(std::string command, std::string payload_json = "{}", std::string label = "main");

    // The answer of a call, once it arrived (and was delivered to a page
    // that still exists).
    [[nodiscard]] std::optional<Reply> reply(CallId id) const;
    // Waits for the answer, running posted tasks meanwhile. Gives up after
    // `timeout` (a watchdog, never a timing assumption).
    [[nodiscard]] std::optional<Reply>
    wait_reply(CallId id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // How often the call was answered: 0 or 1, whether or not its page
    // still existed to receive the answer.
    [[nodiscard]] int answer_count(CallId id) const;
    // True when the call was answered after its page had gone.
    [[nodiscard]] bool answered_after_page_gone(CallId id) const;

    // Every event sent so far, in order.
    [[nodiscard]] std::vector<RecordedEvent> events() const;
    [[nodiscard]] std::vector<RecordedEvent> events_named(std::string_view name) const;
    void clear_events();
    // Waits until an event named `name` has been sent `count` times.
    [[nodiscard]] bool wait_for_events(std::string_view name, std::size_t count,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // --- The test's side: a page requests an address under a scheme. ---

    using SchemeRequestId = std::uint64_t;

    // Hands `uri` to the handler of its scheme on the calling thread, as a
    // web view hands it on the UI thread. Without a handler the request is
    // answered 404 at once; a reply dropped unanswered is 404 "Not found".
    SchemeRequestId request_scheme(std::string uri);
    // Waits for the answer, running posted tasks meanwhile; empty when
    // `timeout` (a watchdog) passes first.
    [[nodiscard]] std::optional<SchemeResponse>
    wait_scheme_answer(SchemeRequestId id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The same, but the answer leaves the table with the caller (no copy of
    // its body); a later wait for `id` finds nothing.
    [[nodiscard]] std::optional<SchemeResponse>
    take_scheme_answer(SchemeRequestId id, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Runs the posted tasks now queued, on the calling thread. Returns how
    // many ran.
    std::size_t run_posted();

    [[nodiscard]] std::optional<int> exit_code() const;

private:
    std::optional<SchemeResponse> await_scheme_answer(SchemeRequestId id, std::chrono::milliseconds timeout,
                                                      bool take);
    struct Core;

    enum class Sender : std::uint8_t { Program, Page };
    std::expected<void, ShellError> send(std::optional<std::string_view> target, std::string_view event,
                                         std::string json_text, Sender sender,
                                         std::string_view page_label = {}, bool replaceable = false);
    void emit_from_page(InvokeCall& call);

    InvokeHandler m_invoke;
    std::map<std::string, SchemeHandler, std::less<>> m_schemes;
    SetupHook m_setup;
    std::vector<WindowConfig> m_initial_windows;
    // Shared with every responder, so a late answer after the shell is gone
    // lands in memory that still exists.
    std::shared_ptr<Core> m_core;
};

} // namespace roost
