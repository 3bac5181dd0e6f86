/*
 * Plays a desktop shell in memory: windows are plain records, and the thread that calls `run`,
 * `run_posted` or one of the waits takes the part of the UI thread. The shared state sits in one
 * `Core` behind one mutex, whose condition variable wakes the waiters. A page's call goes from
 * `invoke` to the invoke handler, and its answer comes back through a responder into the call's
 * record, where `wait_reply` finds it; scheme requests take a like route through `SchemeAnswer`.
 * Handlers, listeners and tasks are called outside the mutex, because they may call back into the
 * shell. Set a handler before the call or request that needs it.
 */
#include "shell/headless_shell.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "config/capabilities.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace roost {

// Answer callbacks reach the core through a weak pointer, so an answer that comes after the shell
// is gone finds nothing and is dropped. The mutex is not recursive: code that runs under it must
// not call a shell method that locks it again.
struct HeadlessShell::Core {
    struct Window {
        WindowConfig config;
        bool visible{true};
        bool minimised{false};
        bool maximised{false};
        bool focused{false};
    };

    // Call records are kept as long as the core lives, so a late second answer still finds its
    // record and is counted.
    struct Call {
        std::string label;
        int answers{0};
        // Set when an answer arrives and no window carries the call's label any more.
        bool page_gone{false};
        std::optional<Reply> reply;
    };

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Window, std::less<>> windows;
    std::map<CallId, Call> calls;
    CallId next_call{1};
    std::vector<RecordedEvent> events;
    // Ids rise with each registration, so walking the map calls the listeners in the order in
    // which they were added.
    std::map<ListenerId, std::pair<std::string, EventListener>> listeners;
    ListenerId next_listener{1};
    // Oldest task at the front. `run()` takes one at a time, `run_posted()` the whole queue.
    std::deque<std::move_only_function<void()>> posted;
    std::optional<int> exit_code;
    // What `run()` answers when the last window closed.
    int close_code{0};
    // Tells "the last window closed" from "no window yet"; without it `run()` would return at once
    // when it starts with no window.
    bool ever_had_window{false};
    std::set<std::pair<std::string, WindowCall>, std::less<>> failing_calls;
    std::vector<std::string> window_calls;
    // An empty value is a request still waiting; a missing entry is an unknown id or an answer
    // already taken.
    std::map<SchemeRequestId, std::optional<SchemeResponse>> scheme_requests;
    SchemeRequestId next_scheme_request{1};

    // Logs the window call; its planned failure, if any. Under `mutex`.
    std::optional<std::unexpected<ShellError>> planned_failure(std::string_view label, WindowCall call,
                                                               std::string_view name) {
        // Logged before the check, so a call that is made to fail shows in the log too. The
        // failure comes back as `std::unexpected`, which callers can return whatever the value
        // type of their own result.
        window_calls.push_back(fmt::format("{} {}", name, label));
        if (failing_calls.contains(std::pair{std::string(label), call}))
            return std::unexpected(ShellError{fmt::format("planned failure of {} {}", name, label)});
        return std::nullopt;
    }

    // The first answer wins: a later one, or one for a request whose answer was taken, changes
    // nothing and wakes nobody.
    void record_scheme_answer(SchemeRequestId id, SchemeResponse response) {
        {
            std::lock_guard lock(mutex);
            auto it = scheme_requests.find(id);
            if (it == scheme_requests.end() || it->second)
                return;
            it->second = std::move(response);
        }
        // Notified after the lock is released, so that a woken waiter does not run straight into a
        // held mutex.
        changed.notify_all();
    }

    void record_answer(CallId id, ReplyKind kind, std::string body) {
        {
            std::lock_guard lock(mutex);
            auto it = calls.find(id);
            if (it == calls.end())
                return;
            auto& call = it->second;
            // Counted before the checks below, so a second answer raises the count even though its
            // body is dropped.
            ++call.answers;
            // The window is looked up when the answer comes, not when the call was made. If "main"
            // closes in between, the call ends with one answer, `page_gone` set and no reply.
            if (!windows.contains(call.label))
                call.page_gone = true;
            else if (!call.reply)
                call.reply = Reply{kind, std::move(body)};
        }
        changed.notify_all();
    }
};

namespace {

ShellError no_window(std::string_view label) {
    return ShellError{fmt::format("no window labelled {}", label)};
}

// The waits of a test are watchdogs; a loaded machine stretches them by
// ROOST_TEST_TIME_SCALE (a number of at least 1), as the test helpers do.
std::chrono::steady_clock::time_point wait_deadline(std::chrono::milliseconds timeout) {
    // Read once, at the first wait. The whole text must be a number from 1 to 100, otherwise the
    // scale is 1: "2.5" turns a timeout of 2000 ms into 5000 ms, while "0.5", "3x" and an empty
    // text leave it at 2000 ms.
    static double const scale = [] {
        char const* text = std::getenv("ROOST_TEST_TIME_SCALE");
        char* end = nullptr;
        double const value = text ? std::strtod(text, &end) : 1.0;
        return text && *text && *end == '\0' && value >= 1.0 && value <= 100.0 ? value : 1.0;
    }();
    return std::chrono::steady_clock::now() +
           std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(timeout.count() * scale));
}

} // namespace

HeadlessShell::HeadlessShell(std::vector<WindowConfig> windows, CreateWindows when)
    : m_core(std::make_shared<Core>()) {
    // Creation errors are dropped here and in `run()`: of two configurations with the same label
    // the first makes the window and the second is ignored.
    if (when == CreateWindows::Now) {
        for (auto const& config : windows)
            (void)create_window(config);
    } else {
        m_initial_windows = std::move(windows);
    }
}

HeadlessShell::~HeadlessShell() = default;

WindowConfig HeadlessShell::main_window_config() {
    WindowConfig config;
    config.label = "main";
    config.title = "main";
    return config;
}

void HeadlessShell::set_invoke_handler(InvokeHandler handler) {
    m_invoke = std::move(handler);
}

void HeadlessShell::set_setup_hook(SetupHook hook) {
    m_setup = std::move(hook);
}

// Registering a name again replaces its handler. The name goes in without the colon, as
// `request_scheme` looks it up.
std::expected<void, ShellError> HeadlessShell::register_async_scheme(std::string_view scheme,
                                                                     SchemeHandler handler) {
    if (scheme.empty())
        return std::unexpected(ShellError{"a scheme needs a name"});
    m_schemes.insert_or_assign(std::string(scheme), std::move(handler));
    return {};
}

namespace {

// Answers a dropped reply as not found, as the GTK shell does.
class SchemeAnswer {
public:
    using Record = std::function<void(SchemeResponse)>;
    explicit SchemeAnswer(Record record) : m_record(std::move(record)) {}
    // The source is emptied explicitly, since a moved-from `std::function` may still hold a
    // target; its destructor would then answer 404 ahead of the real answer.
    SchemeAnswer(SchemeAnswer&& other) noexcept : m_record(std::exchange(other.m_record, nullptr)) {}
    // One owner at a time, so that destruction means nobody is left who could answer.
    SchemeAnswer(SchemeAnswer const&) = delete;
    SchemeAnswer& operator=(SchemeAnswer const&) = delete;
    SchemeAnswer& operator=(SchemeAnswer&&) = delete;
    ~SchemeAnswer() {
        if (m_record)
            m_record(SchemeResponse{404, "text/plain; charset=utf-8", "Not found", {}});
    }

    void operator()(SchemeResponse response) {
        // Taking the record out first makes a second call do nothing and keeps the destructor
        // quiet.
        if (auto record = std::exchange(m_record, nullptr))
            record(std::move(response));
    }

private:
    Record m_record;
};

} // namespace

HeadlessShell::SchemeRequestId HeadlessShell::request_scheme(std::string uri) {
    SchemeRequestId id;
    {
        std::lock_guard lock(m_core->mutex);
        id = m_core->next_scheme_request++;
        // The entry must exist before the handler runs: a handler may answer at once, and answers
        // to unknown ids are ignored. The lock ends with this block because recording an answer
        // takes it again.
        m_core->scheme_requests.emplace(id, std::nullopt);
    }
    auto colon = uri.find(':');
    auto handler = colon == std::string::npos ? m_schemes.end() : m_schemes.find(uri.substr(0, colon));
    std::weak_ptr<Core> core = m_core;
    SchemeAnswer answer([core, id](SchemeResponse response) {
        if (auto target = core.lock())
            target->record_scheme_answer(id, std::move(response));
    });
    if (handler == m_schemes.end() || !handler->second)
        return id; // answered 404 as `answer` goes
    handler->second(std::move(uri), SchemeReply(std::move(answer)));
    return id;
}

// Leaves the answer in place, so the same id can be waited for again.
std::optional<SchemeResponse> HeadlessShell::wait_scheme_answer(SchemeRequestId id,
                                                                std::chrono::milliseconds timeout) {
    return await_scheme_answer(id, timeout, false);
}

// Moves the answer out and forgets the request; a second take of the same id returns empty without
// waiting for the timeout.
std::optional<SchemeResponse> HeadlessShell::take_scheme_answer(SchemeRequestId id,
                                                                std::chrono::milliseconds timeout) {
    return await_scheme_answer(id, timeout, true);
}

// Alternates between running posted tasks and sleeping, because the answer may depend on a task
// that this very thread has to run. An unknown id counts as answered, so it ends the wait at once
// with an empty result.
std::optional<SchemeResponse>
HeadlessShell::await_scheme_answer(SchemeRequestId id, std::chrono::milliseconds timeout, bool take) {
    auto deadline = wait_deadline(timeout);
    for (;;) {
        run_posted();
        std::unique_lock lock(m_core->mutex);
        auto answered = [&] {
            auto it = m_core->scheme_requests.find(id);
            return it == m_core->scheme_requests.end() || it->second.has_value();
        };
        // Also wakes for new tasks, which the next round runs after the lock is gone. The
        // condition is tested once more at the deadline, so an answer that is there by then is
        // still returned.
        if (!m_core->changed.wait_until(lock, deadline,
                                        [&] { return answered() || !m_core->posted.empty(); }))
            return std::nullopt;
        if (answered()) {
            auto it = m_core->scheme_requests.find(id);
            if (it == m_core->scheme_requests.end())
                return std::nullopt;
            if (!take)
                return it->second;
            auto response = std::move(it->second);
            m_core->scheme_requests.erase(it);
            return response;
        }
    }
}

int HeadlessShell::run() {
    for (auto const& config : m_initial_windows)
        (void)create_window(config);
    m_initial_windows.clear();
    if (m_setup) {
        // Moved to a local and cleared, so the hook runs once even if `run()` is called again.
        auto setup = std::move(m_setup);
        m_setup = nullptr;
        if (auto result = setup(*this); !result) {
            std::fprintf(stderr, "error while running TARNOCK ROOST: %s\n", result.error().c_str());
            return 101;
        }
    }
    for (;;) {
        std::move_only_function<void()> task;
        {
            std::unique_lock lock(m_core->mutex);
            m_core->changed.wait(lock, [&] {
                return m_core->exit_code || !m_core->posted.empty() ||
                       (m_core->ever_had_window && m_core->windows.empty());
            });
            // An exit code goes before queued tasks, which then stay unrun. Queued tasks in turn
            // go before the end by the last window, so work posted ahead of a close still runs,
            // and may even open a new window.
            if (m_core->exit_code)
                return *m_core->exit_code;
            if (m_core->posted.empty())
                return m_core->close_code; // the last window closed
            task = std::move(m_core->posted.front());
            m_core->posted.pop_front();
        }
        // Runs without the lock, since a task may post, close a window or exit.
        task();
    }
}

std::expected<void, ShellError> HeadlessShell::emit(std::string_view event, std::string json_text) {
    return send(std::nullopt, event, std::move(json_text), Sender::Program);
}

std::expected<void, ShellError> HeadlessShell::emit_latest(std::string_view event, std::string json_text) {
    // The event is recorded with its `replaceable` mark; earlier events of the same name stay in
    // the record.
    return send(std::nullopt, event, std::move(json_text), Sender::Program, {}, true);
}

std::expected<void, ShellError> HeadlessShell::emit_to(std::string_view target_label, std::string_view event,
                                                       std::string json_text) {
    return send(target_label, event, std::move(json_text), Sender::Program);
}

// Common end of program and page emissions. An invalid name fails before anything is recorded. A
// target is noted in the record and does not narrow the program's own listeners.
std::expected<void, ShellError> HeadlessShell::send(std::optional<std::string_view> target,
                                                    std::string_view event, std::string json_text,
                                                    Sender sender, std::string_view page_label,
                                                    bool replaceable) {
    if (!is_valid_event_name(event))
        return std::unexpected(ShellError{fmt::format("invalid event name {:?}", std::string(event))});
    std::vector<EventListener> receivers;
    {
        std::lock_guard lock(m_core->mutex);
        RecordedEvent recorded{std::string(event), json_text, std::nullopt, std::nullopt, replaceable};
        if (target)
            recorded.target = std::string(*target);
        if (sender == Sender::Page)
            recorded.from_page = std::string(page_label);
        m_core->events.push_back(std::move(recorded));
        // Listeners are copied under the lock and called after it, so a listener may itself
        // listen, unlisten or emit. One removed after this copy still gets the current event. A
        // page's emission is recorded but reaches none of them.
        for (auto const& [id, entry] : m_core->listeners) {
            if (sender == Sender::Program && entry.first == event)
                receivers.push_back(entry.second);
        }
    }
    m_core->changed.notify_all();
    for (auto& receiver : receivers)
        receiver(json_text);
    return {};
}

ListenerId HeadlessShell::listen(std::string event, EventListener listener) {
    std::lock_guard lock(m_core->mutex);
    auto id = m_core->next_listener++;
    m_core->listeners.emplace(id, std::pair{std::move(event), std::move(listener)});
    return id;
}

void HeadlessShell::unlisten(ListenerId id) {
    std::lock_guard lock(m_core->mutex);
    m_core->listeners.erase(id);
}

// Queues the task and wakes whoever waits; it runs on the thread that next drains the queue, not
// on the caller's.
void HeadlessShell::post(std::move_only_function<void()> task) {
    {
        std::lock_guard lock(m_core->mutex);
        m_core->posted.push_back(std::move(task));
    }
    m_core->changed.notify_all();
}

// Sets what `run()` returns once the last window closes; a code given to `exit()` takes
// precedence.
void HeadlessShell::set_exit_code(int code) {
    std::lock_guard lock(m_core->mutex);
    m_core->close_code = code;
}

void HeadlessShell::exit(int code) {
    {
        std::lock_guard lock(m_core->mutex);
        // The first code stays: `exit(3)` followed by `exit(0)` ends with 3.
        if (!m_core->exit_code)
            m_core->exit_code = code;
    }
    m_core->changed.notify_all();
}

std::expected<void, ShellError> HeadlessShell::create_window(WindowConfig const& config) {
    std::lock_guard lock(m_core->mutex);
    // Checked before the planned failure, so a duplicate label is refused without a line in the
    // call log.
    if (m_core->windows.contains(config.label))
        return std::unexpected(ShellError{fmt::format("a window labelled {} already exists", config.label)});
    if (auto failed = m_core->planned_failure(config.label, WindowCall::Create, "create"))
        return *failed;
    Core::Window window{config};
    window.visible = config.visible;
    window.maximised = config.maximised;
    // A hidden window starts without focus, whatever its configuration asks for.
    window.focused = config.visible && config.focused;
    m_core->windows.emplace(config.label, std::move(window));
    m_core->ever_had_window = true;
    return {};
}

// In label order, as the map keeps them, not in order of creation.
std::vector<std::string> HeadlessShell::window_labels() const {
    std::lock_guard lock(m_core->mutex);
    std::vector<std::string> labels;
    for (auto const& [label, window] : m_core->windows)
        labels.push_back(label);
    return labels;
}

bool HeadlessShell::has_window(std::string_view label) const {
    std::lock_guard lock(m_core->mutex);
    return m_core->windows.contains(label);
}

// Declares the lock in the calling method's own scope, so it is held until that method returns;
// the body must not call a method that locks. A comma in the body must stand inside parentheses,
// as braces do not shield it from the preprocessor: `std::pair{…}` passes below because it is an
// argument of `contains(…)`.
#define ROOST_WITH_WINDOW(label, body)                                                                       \
    std::lock_guard lock(m_core->mutex);                                                                     \
    auto it = m_core->windows.find(label);                                                                   \
    if (it == m_core->windows.end())                                                                         \
        return std::unexpected(no_window(label));                                                            \
    auto& window = it->second;                                                                               \
    body

std::expected<void, ShellError> HeadlessShell::minimise(std::string_view label) {
    ROOST_WITH_WINDOW(label, window.minimised = true; return {};)
}

std::expected<void, ShellError> HeadlessShell::toggle_maximise(std::string_view label) {
    ROOST_WITH_WINDOW(label, window.maximised = !window.maximised; return {};)
}

std::expected<bool, ShellError> HeadlessShell::is_maximised(std::string_view label) const {
    ROOST_WITH_WINDOW(label, return window.maximised;)
}

std::expected<bool, ShellError> HeadlessShell::is_minimised(std::string_view label) const {
    // The two state queries check the planned failures directly, so they leave no line in the call
    // log.
    ROOST_WITH_WINDOW(
        label, if (m_core->failing_calls.contains(std::pair{
                       std::string(label), WindowCall::IsMinimised})) return std::unexpected(ShellError{
                   "planned failure"});
        return window.minimised;)
}

std::expected<bool, ShellError> HeadlessShell::is_visible(std::string_view label) const {
    ROOST_WITH_WINDOW(label,
                      if (m_core->failing_calls.contains(std::pair{
                              std::string(label), WindowCall::IsVisible})) return std::unexpected(ShellError{
                          "planned failure"});
                      return window.visible;)
}

std::expected<void, ShellError> HeadlessShell::start_drag(std::string_view label) {
    // There is nothing to drag, so the call just checks that the window exists.
    ROOST_WITH_WINDOW(label, (void)window; return {};)
}

std::expected<void, ShellError> HeadlessShell::show_and_focus(std::string_view label) {
    ROOST_WITH_WINDOW(label, window.visible = true; window.minimised = false; return {};)
}

std::expected<void, ShellError> HeadlessShell::hide(std::string_view label) {
    ROOST_WITH_WINDOW(label, window.visible = false; return {};)
}

std::expected<void, ShellError> HeadlessShell::show(std::string_view label) {
    ROOST_WITH_WINDOW(
        label, if (auto failed = m_core->planned_failure(label, WindowCall::Show, "show")) return *failed;
        window.visible = true; return {};)
}

std::expected<void, ShellError> HeadlessShell::unminimise(std::string_view label) {
    ROOST_WITH_WINDOW(label, if (auto failed = m_core->planned_failure(label, WindowCall::Unminimise,
                                                                       "unminimise")) return *failed;
                      window.minimised = false; return {};)
}

std::expected<void, ShellError> HeadlessShell::focus(std::string_view label) {
    // A planned failure returns before the state changes, so the earlier focus remains. On success
    // the focus is cleared everywhere first, which leaves one focused window.
    ROOST_WITH_WINDOW(
        label, if (auto failed = m_core->planned_failure(label, WindowCall::Focus, "focus")) return *failed;
        for (auto& [other, state]
             : m_core->windows) state.focused = false;
        window.focused = true; return {};)
}

// A planned failure is not used up by the call it fails; it lasts until this is called again with
// `failing` false. It may be planned before the window exists, as a failing `Create` requires.
void HeadlessShell::fail_window_call(std::string_view label, WindowCall call, bool failing) {
    std::lock_guard lock(m_core->mutex);
    if (failing)
        m_core->failing_calls.emplace(std::string(label), call);
    else
        m_core->failing_calls.erase(std::pair{std::string(label), call});
}

std::vector<std::string> HeadlessShell::window_call_log() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->window_calls;
}

// An unknown label is answered with false, not with an error.
bool HeadlessShell::is_focused(std::string_view label) const {
    std::lock_guard lock(m_core->mutex);
    auto it = m_core->windows.find(label);
    return it != m_core->windows.end() && it->second.focused;
}

#undef ROOST_WITH_WINDOW

std::expected<void, ShellError> HeadlessShell::close(std::string_view label) {
    {
        std::lock_guard lock(m_core->mutex);
        auto it = m_core->windows.find(label);
        if (it == m_core->windows.end())
            return std::unexpected(no_window(label));
        m_core->windows.erase(it);
    }
    // Wakes `run()`, which returns if this was the last window and no task is left.
    m_core->changed.notify_all();
    return {};
}

// Runs the handler on the caller's thread before returning, so the reply may already be there when
// the id comes back; a handler may also keep the responder and answer later.
HeadlessShell::CallId HeadlessShell::invoke(std::string command, std::string payload_json,
                                            std::string label) {
    CallId id;
    {
        std::lock_guard lock(m_core->mutex);
        id = m_core->next_call++;
        // Recorded before the handler can answer, as an answer without a record is lost. The label
        // is copied because it moves into the call below.
        m_core->calls.emplace(id, Core::Call{label});
    }
    std::weak_ptr<Core> weak = m_core;
    Responder responder(command, [weak, id](ReplyKind kind, std::string body) {
        if (auto core = weak.lock())
            core->record_answer(id, kind, std::move(body));
    });
    InvokeCall call{std::move(command), std::move(payload_json), std::move(label), std::move(responder)};
    // Handled here, so the invoke handler does not see a page's emission.
    if (call.command == "plugin:event|emit") {
        emit_from_page(call);
        return id;
    }
    bool taken = m_invoke && m_invoke(*this, call);
    // A handler that declines but has already answered keeps its answer; without this check the
    // call would count two.
    if (!taken && !call.responder.answered())
        call.responder.reject_text(command_not_found_text(call.command));
    return id;
}

// The capability check comes first, so a window without the right learns nothing about its
// arguments. Each path gives one answer: a rejection with the reason, or "null" after the event is
// recorded.
void HeadlessShell::emit_from_page(InvokeCall& call) {
    if (!builtin_allowed(call.window_label, call.command)) {
        call.responder.reject_text(command_not_allowed_text(call.command));
        return;
    }
    // An empty payload is read as "{}" and so fails below for want of an event name, as do text
    // that does not parse and JSON that is no object.
    auto args = json::parse(call.payload.empty() ? std::string_view("{}") : std::string_view(call.payload));
    json::Value const* event = args && args->is_object() ? args->find("event") : nullptr;
    if (!event || !event->is_string()) {
        call.responder.reject_text("an emission needs the event's name as the string `event`");
        return;
    }
    // `args` can be used unchecked from here on, since `event` was found inside it. A missing
    // payload is sent as the text "null".
    json::Value const* payload = args->find("payload");
    auto text = payload ? json::to_string(*payload, {.key_order = json::KeyOrder::AsStored}) : "null";
    auto sent = send(std::nullopt, event->as_string(), std::move(text), Sender::Page, call.window_label);
    if (sent)
        call.responder.resolve("null");
    else
        call.responder.reject_text(sent.error().message);
}

std::optional<HeadlessShell::Reply> HeadlessShell::reply(CallId id) const {
    std::lock_guard lock(m_core->mutex);
    auto it = m_core->calls.find(id);
    return it == m_core->calls.end() ? std::nullopt : it->second.reply;
}

// Empty has three causes: the timeout, an unknown id, or an answer that came after the window had
// gone. `answer_count` and `answered_after_page_gone` tell them apart.
std::optional<HeadlessShell::Reply> HeadlessShell::wait_reply(CallId id, std::chrono::milliseconds timeout) {
    auto deadline = wait_deadline(timeout);
    for (;;) {
        run_posted();
        std::unique_lock lock(m_core->mutex);
        auto answered = [&] {
            auto it = m_core->calls.find(id);
            // Tests the count and not the reply, since an answer to a closed window stores no
            // reply and the wait would otherwise run to its deadline.
            return it == m_core->calls.end() || it->second.answers > 0;
        };
        if (!m_core->changed.wait_until(lock, deadline,
                                        [&] { return answered() || !m_core->posted.empty(); })) {
            return std::nullopt;
        }
        if (answered()) {
            auto it = m_core->calls.find(id);
            return it == m_core->calls.end() ? std::nullopt : it->second.reply;
        }
    }
}

// A result above 1 shows that a call was answered more than once.
int HeadlessShell::answer_count(CallId id) const {
    std::lock_guard lock(m_core->mutex);
    auto it = m_core->calls.find(id);
    return it == m_core->calls.end() ? 0 : it->second.answers;
}

bool HeadlessShell::answered_after_page_gone(CallId id) const {
    std::lock_guard lock(m_core->mutex);
    auto it = m_core->calls.find(id);
    return it != m_core->calls.end() && it->second.page_gone;
}

std::vector<HeadlessShell::RecordedEvent> HeadlessShell::events() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->events;
}

std::vector<HeadlessShell::RecordedEvent> HeadlessShell::events_named(std::string_view name) const {
    std::lock_guard lock(m_core->mutex);
    std::vector<RecordedEvent> out;
    std::copy_if(m_core->events.begin(), m_core->events.end(), std::back_inserter(out),
                 [&](auto const& e) { return e.event == name; });
    return out;
}

void HeadlessShell::clear_events() {
    std::lock_guard lock(m_core->mutex);
    m_core->events.clear();
}

// Counts what has been recorded since the last `clear_events()`, not since this call: with one
// "tick" on record, waiting for 2 needs one more, and a count of 0 succeeds at once.
bool HeadlessShell::wait_for_events(std::string_view name, std::size_t count,
                                    std::chrono::milliseconds timeout) {
    auto deadline = wait_deadline(timeout);
    // Reads the events without locking, so it may run only while the caller holds the mutex, as
    // both uses below do.
    auto enough = [&] {
        return static_cast<std::size_t>(std::count_if(m_core->events.begin(), m_core->events.end(),
                                                      [&](auto const& e) { return e.event == name; })) >=
               count;
    };
    for (;;) {
        run_posted();
        std::unique_lock lock(m_core->mutex);
        if (!m_core->changed.wait_until(lock, deadline, [&] { return enough() || !m_core->posted.empty(); }))
            return false;
        if (enough())
            return true;
    }
}

std::size_t HeadlessShell::run_posted() {
    std::deque<std::move_only_function<void()>> tasks;
    {
        std::lock_guard lock(m_core->mutex);
        // The queue is swapped out whole, so a task posted by one of these tasks waits for the
        // next call; a task that posts itself again cannot keep this loop going.
        tasks.swap(m_core->posted);
    }
    for (auto& task : tasks)
        task();
    return tasks.size();
}

// Holds the code given to `exit()`; it stays empty when `run()` ended because the last window
// closed or the setup hook failed.
std::optional<int> HeadlessShell::exit_code() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->exit_code;
}

} // namespace roost
