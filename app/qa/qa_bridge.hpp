#pragma once

// The one road from a QA thread into a web view. Every web view belongs to
// the shell's UI thread; a QA thread hands it one-shot requests through the
// shell's `with_webview` and waits on a reply channel of the request's own
// for a fixed time. The channel closes when the task is dropped unrun (its
// window went away, the loop ended) or when the web view drops its callback,
// so a requester never waits out its time for nothing; a reply that comes
// after the wait finds nobody and is discarded.
//
// The scenario steps see only `QaWebView` and `QaClock`, so tests drive them
// with a page double and a clock that moves when slept on.
//
// QA threads only: a request made on the UI thread would wait on itself.

#include "base/time.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// A script request's reply: the JSON text that the page's value (or the
// DevTools method's result) is written as, or an error text.
using QaScriptReply = std::expected<std::string, std::string>;
// An input request's reply: done, or an error text.
using QaInputReply = std::expected<void, std::string>;

// The time source of the QA steps: pauses, deadlines, and the caps of waits
// on this machine (a QA launch may stretch them with
// TARNOCKROOST_QA_TIME_SCALE, 1 to 20; pauses stay as they are).
class QaClock {
public:
    virtual ~QaClock() = default;
    [[nodiscard]] virtual MonotonicTime now() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    [[nodiscard]] virtual std::chrono::milliseconds cap(std::chrono::milliseconds limit) const = 0;
};

// The steady clock and real sleeps.
[[nodiscard]] QaClock& qa_system_clock();

// The multiplier of TARNOCKROOST_QA_TIME_SCALE: a whole number 1 to 20, else 1.
[[nodiscard]] int qa_time_scale();

// How long a request waits and what it says when nothing came.
struct QaWait {
    std::chrono::milliseconds limit;
    std::string_view timeout_text;
};

inline constexpr std::chrono::milliseconds kQaReplyWait{4000};
inline constexpr std::chrono::milliseconds kQaStageCaptureWait{8000};

// One web view window as the steps drive it. The requests mirror the
// DevTools methods the scenarios were written against: `Input.*` arrive as
// platform input, `DOM.*` and `CSS.*` are answered by the page itself.
class QaWebView {
public:
    virtual ~QaWebView() = default;
    [[nodiscard]] virtual std::string const& label() const = 0;
    [[nodiscard]] virtual QaClock& clock() = 0;

    virtual QaScriptReply execute_script(std::string const& script, QaWait wait) = 0;
    // The method's JSON result text.
    virtual QaScriptReply devtools_query(std::string const& method, std::string const& parameters,
                                         QaWait wait) = 0;
    // "Input.dispatchKeyEvent" parameters.
    virtual QaInputReply dispatch_key(std::string const& parameters, QaWait wait) = 0;
    // "Input.dispatchMouseEvent" parameters.
    virtual QaInputReply dispatch_mouse(std::string const& parameters, QaWait wait) = 0;
    virtual QaInputReply capture_png(std::filesystem::path const& path, QaWait wait) = 0;
    virtual QaInputReply set_download_folder(std::filesystem::path const& folder, QaWait wait) = 0;
    // Done once the shell has seen the window's page finish loading.
    virtual QaInputReply page_loaded(QaWait wait) = 0;
};

// The real window `label` of `shell`, reached through `with_webview`.
[[nodiscard]] std::unique_ptr<QaWebView> qa_shell_webview(Shell& shell, std::string label,
                                                          QaClock& clock = qa_system_clock());

// --- Reply channels -----------------------------------------------------------------------------

namespace qa_detail {

template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    int senders{0};
};

} // namespace qa_detail

// The sending end of a reply channel: copies count as further senders; the
// first `send` wins, later ones are dropped. When the last sender goes
// without a reply the channel is closed.
template <typename T>
class QaReplySender {
public:
    explicit QaReplySender(std::shared_ptr<qa_detail::ChannelState<T>> state) : m_state(std::move(state)) {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    QaReplySender(QaReplySender const& other) : QaReplySender(other.m_state) {}
    QaReplySender& operator=(QaReplySender const&) = delete;
    ~QaReplySender() {
        std::lock_guard lock(m_state->mutex);
        if (--m_state->senders == 0)
            m_state->changed.notify_all();
    }

    void send(T value) const {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->value)
            m_state->value.emplace(std::move(value));
        m_state->changed.notify_all();
    }

private:
    std::shared_ptr<qa_detail::ChannelState<T>> m_state;
};

// The receiving end, kept by the requester.
template <typename T>
class QaReplyChannel {
public:
    QaReplyChannel() : m_state(std::make_shared<qa_detail::ChannelState<T>>()) {}

    [[nodiscard]] QaReplySender<T> sender() const { return QaReplySender<T>(m_state); }

    // The reply, or nothing when `limit` passed or every sender went first.
    std::optional<T> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait_for(lock, limit, [&] { return m_state->value || m_state->senders == 0; });
        return std::move(m_state->value);
    }

private:
    std::shared_ptr<qa_detail::ChannelState<T>> m_state;
};

// Runs `work` on the UI thread of `shell` and waits up to `limit` for its
// value; nothing when the post was dropped or the time ran out.
template <typename T, typename F>
std::optional<T> qa_on_ui_thread(Shell& shell, F work, std::chrono::milliseconds limit = kQaReplyWait) {
    QaReplyChannel<T> channel;
    shell.post([sender = channel.sender(), work = std::move(work)]() mutable { sender.send(work()); });
    return channel.wait(limit);
}

} // namespace roost
