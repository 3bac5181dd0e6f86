/*
 * Decides, from the times its caller passes in, what one page gets next. Both push and finished
 * update the state and end in next, which takes the front entry and marks the page busy, or names
 * a time to ask again. After each sent step the caller must report finished, or nothing more goes
 * out.
 */
#include "shell/private/page_event_queue.hpp"

#include <utility>

namespace roost::gtk {

PageEventQueue::Step PageEventQueue::push(std::string json_text, bool replaceable, Clock::time_point now) {
    if (replaceable && !m_waiting.empty() && m_waiting.back().replaceable)
        m_waiting.back().json_text = std::move(json_text);
    else
        m_waiting.push_back({std::move(json_text), replaceable});
    return next(now);
}

PageEventQueue::Step PageEventQueue::finished(Clock::time_point now) {
    // A view started at 0 ms and drawn at 40 ms rests the queue until 80 ms.
    if (m_busy && m_busy_with_view && m_last_start && now > *m_last_start)
        m_rest_until = now + (now - *m_last_start);
    m_busy = false;
    return next(now);
}

PageEventQueue::Step PageEventQueue::next(Clock::time_point now) {
    if (m_busy || m_waiting.empty())
        return {};
    if (m_waiting.front().replaceable) {
        std::optional<Clock::time_point> from;
        if (m_last_start)
            from = *m_last_start + kFrame;
        for (auto const& until : {m_rest_until, m_text_until})
            if (until && (!from || *from < *until))
                from = until;
        if (from && now < *from)
            return {std::nullopt, *from};
    }
    Step step{std::move(m_waiting.front().json_text), std::nullopt, m_waiting.front().replaceable};
    // At 2,097,152 bytes a second, a view of 1,048,576 bytes holds the next one back for half a
    // second.
    if (step.replaceable)
        m_text_until = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                 double(step.send->size()) / kViewTextPerSecond));
    m_waiting.pop_front();
    m_busy = true;
    m_busy_with_view = step.replaceable;
    m_last_start = now;
    return step;
}

} // namespace roost::gtk
