#pragma once

// What one page is given of one event, when views of it can come faster than
// the page takes them in (a busy room). One dispatch is in the page at a
// time; the emissions behind it wait in order, and a view that the next one
// stands in for (`replaceable`) gives way to that next one while it waits.
// A replaceable view is dispatched at most once a frame, and the page is
// free again only once it has drawn it; any other goes as soon as the page
// is free. So the page never holds a queue of views, it is never more than
// one view behind the newest, and a page slow to draw a large view is given
// the next only after it has had as long again to itself: views take at most
// half of a page's time, however long each takes it, and the rest is the
// page's for its user and for letting go of the views it has done with. Nor
// are views given faster than kViewTextPerSecond of their text: each view is
// parsed into a new tree that the engine frees only some time after, so a
// fast page given large views would otherwise hold ever more of them. An
// emission that is kept waits in its place behind such a view, and goes as
// soon as the page is free after it.

#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace roost::gtk {

class PageEventQueue {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFrame{16};
    static constexpr std::size_t kViewTextPerSecond = 2 << 20;

    // What the shell does next: dispatch `send` now, or else, with `wake`,
    // ask `next` again at that time. Neither: wait for the page.
    struct Step {
        std::optional<std::string> send;
        std::optional<Clock::time_point> wake;
        // `send` is a view a newer one may stand in for: the page answers
        // that it has run it once it has drawn it.
        bool replaceable{false};
    };

    // A new emission's payload.
    [[nodiscard]] Step push(std::string json_text, bool replaceable, Clock::time_point now);
    // The page has run the dispatch it was given.
    [[nodiscard]] Step finished(Clock::time_point now);
    [[nodiscard]] Step next(Clock::time_point now);

    [[nodiscard]] bool idle() const { return !m_busy && m_waiting.empty(); }
    [[nodiscard]] std::size_t waiting() const { return m_waiting.size(); }

private:
    struct Waiting {
        std::string json_text;
        bool replaceable;
    };
    std::deque<Waiting> m_waiting;
    bool m_busy{false};
    bool m_busy_with_view{false};
    std::optional<Clock::time_point> m_last_start;
    // No replaceable view goes before then.
    std::optional<Clock::time_point> m_rest_until;
    std::optional<Clock::time_point> m_text_until;
};

} // namespace roost::gtk
