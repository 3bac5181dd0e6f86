/*
 * Runs window calls as one task on the UI thread while the calling worker blocks for the result.
 * Caller and queued task share one answer record, guarded by its mutex: the task stores a value
 * when it runs, or marks the record dropped when it is destroyed unrun, so the wait ends either
 * way. Opening the window and asking whether one is shown both take this path, and each turns a
 * missing answer into its own failure result.
 */
#include "app/social/players_window.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace roost {

namespace {

// The answer of one task posted to the UI thread; `dropped` when the loop
// threw the task away unrun.
template <typename T>
struct Posted {
    std::mutex mutex;
    // The `_any` variant is needed because only it has a wait that also takes a stop token.
    std::condition_variable_any done;
    std::optional<T> value;
    bool dropped = false;
};

// Fulfils `dropped` when destroyed without having run.
template <typename T>
class PostedTask {
public:
    PostedTask(std::shared_ptr<Posted<T>> answer, std::move_only_function<T()> work)
        : m_answer(std::move(answer)), m_work(std::move(work)) {}
    // Leaves the source without an answer, so destroying the moved-from task does not report a
    // drop while the real one is still queued.
    PostedTask(PostedTask&& other) noexcept
        : m_answer(std::exchange(other.m_answer, nullptr)), m_work(std::move(other.m_work)) {}
    PostedTask(PostedTask const&) = delete;
    PostedTask& operator=(PostedTask const&) = delete;
    PostedTask& operator=(PostedTask&&) = delete;
    ~PostedTask() {
        if (m_answer)
            finish([](Posted<T>& p) { p.dropped = true; });
    }

    void operator()() {
        // Runs before the mutex is taken, so window calls never hold it. Should the work throw,
        // `m_answer` is still set and the destructor reports the task as dropped.
        auto value = m_work();
        finish([&](Posted<T>& p) { p.value = std::move(value); });
    }

private:
    template <typename F>
    void finish(F&& set) {
        // Taking the answer out lets a task report once: after a run the destructor finds null and
        // leaves `dropped` alone. The local pointer also keeps the record alive through the
        // notify.
        auto answer = std::exchange(m_answer, nullptr);
        {
            std::lock_guard lock(answer->mutex);
            set(*answer);
        }
        answer->done.notify_all();
    }

    std::shared_ptr<Posted<T>> m_answer;
    std::move_only_function<T()> m_work;
};

// Runs `work` on the UI thread and waits for its answer; nothing when the
// task was dropped or `stop` came first.
template <typename T>
std::optional<T> on_ui_thread(Shell& app, std::move_only_function<T()> work, std::stop_token stop = {}) {
    // Shared, because a stop can end the wait while the task is still queued; a late run then
    // writes into a record that still exists.
    auto answer = std::make_shared<Posted<T>>();
    app.post(PostedTask<T>(answer, std::move(work)));
    std::unique_lock lock(answer->mutex);
    // The condition is tested before sleeping, so an answer that came before this line is not
    // missed. With the default token no stop can come, and only a value or a drop ends the wait.
    answer->done.wait(lock, stop, [&] { return answer->value.has_value() || answer->dropped; });
    return std::move(answer->value);
}

CommandError window_error(std::string_view message) {
    return command_error_new("window_unavailable", message);
}

bool shown(Shell& app, std::string_view label) {
    auto visible = app.is_visible(label);
    if (!visible || !*visible)
        return false;
    auto minimised = app.is_minimised(label);
    return !minimised || !*minimised;
}

} // namespace

WindowConfig players_window_config() {
    WindowConfig config;
    config.label = std::string(kPlayersWindowLabel);
    config.url = "index.html#/players?popout=1";
    config.title = "Players - TARNOCK ROOST";
    config.width = 420;
    config.height = 760;
    config.min_width = 360;
    config.min_height = 560;
    // The page draws the window's title bar and its controls itself.
    config.decorations = false;
    return config;
}

std::expected<void, CommandError> open_players_window(Shell& app) {
    using Outcome = std::expected<void, CommandError>;
    // Two layers of result: the outer optional tells whether the task answered, the inner expected
    // whether the window calls worked.
    auto outcome = on_ui_thread<Outcome>(app, [&app]() -> Outcome {
        if (!app.has_window(kPlayersWindowLabel)) {
            // A new window gets no further calls.
            if (!app.create_window(players_window_config()))
                return std::unexpected(window_error("Players window could not be opened."));
            return {};
        }
        if (!app.show(kPlayersWindowLabel))
            return std::unexpected(window_error("Players window could not be shown."));
        if (!app.unminimise(kPlayersWindowLabel))
            return std::unexpected(window_error("Players window could not be restored."));
        if (!app.focus(kPlayersWindowLabel))
            return std::unexpected(window_error("Players window could not be focused."));
        return {};
    });
    if (!outcome)
        return std::unexpected(window_error("Players window could not be opened."));
    return std::move(*outcome);
}

bool any_main_window_shown(Shell& app, std::stop_token stop) {
    auto answer = on_ui_thread<bool>(
        app, [&app] { return shown(app, "main") || shown(app, kPlayersWindowLabel); }, std::move(stop));
    return answer.value_or(false);
}

} // namespace roost
