/*
 * Carries operations to a connection, runs its event pump and keeps its timers. Senders and
 * receiver share one locked queue, and the count of live senders decides when the channel reads as
 * closed. The hand-off stores the pump and the connection's post function until both sides have
 * arrived. The two clocks hold pending timers, one served by a thread and one moved by hand.
 * Wakers, pumps and timer functions are called with the local mutex released, because they may
 * call back into the same object.
 */
#include "desktop-core/rooms/room_channel.hpp"

#include <algorithm>
#include <thread>

namespace roost {

RoomOpSender::RoomOpSender(std::shared_ptr<detail::RoomOpShared> shared) : m_shared(std::move(shared)) {
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->senders;
}

// Copying a moved-from sender gives another empty one, which counts for nothing.
RoomOpSender::RoomOpSender(RoomOpSender const& other) : m_shared(other.m_shared) {
    if (m_shared) {
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->senders;
    }
}

RoomOpSender& RoomOpSender::operator=(RoomOpSender const& other) {
    if (this != &other) {
        // The copy raises the count before the old channel is dropped. When both sides share a
        // channel, the count never touches zero on the way, which would wake the receiver as if
        // the channel had closed.
        RoomOpSender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

RoomOpSender& RoomOpSender::operator=(RoomOpSender&& other) noexcept {
    if (this != &other) {
        // Gives up this sender's own count first; the count held by `other` then passes over
        // unchanged, so no lock is needed for it.
        drop();
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

bool RoomOpSender::send(Op op) const {
    return send(std::move(op), std::string());
}

bool RoomOpSender::send(Op op, std::string frame) const {
    if (!m_shared)
        return false;
    std::shared_ptr<std::function<void()> const> waker;
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->receiver_alive)
            return false;
        m_shared->queue.push_back(RoomOutgoingOp{std::move(op), std::move(frame)});
        // The copied pointer keeps the function alive after the lock is released, even if the
        // receiver replaces it or goes away meanwhile.
        waker = m_shared->waker;
    }
    if (waker)
        (*waker)();
    return true;
}

void RoomOpSender::drop() {
    if (!m_shared)
        return;
    std::shared_ptr<std::function<void()> const> waker;
    {
        std::lock_guard lock(m_shared->mutex);
        // Only the last sender to go wakes the receiver, which has no other signal that the
        // channel has closed. The count is already zero when the waker runs, so a poll from inside
        // it sees the end.
        if (--m_shared->senders == 0)
            waker = m_shared->waker;
    }
    m_shared.reset();
    if (waker)
        (*waker)();
}

// A moved-from receiver has nothing to close. Otherwise later sends return false and queued
// operations are discarded. The guard unlocks at the end of the body, before the member that may
// free the mutex is destroyed.
RoomOpReceiver::~RoomOpReceiver() {
    if (!m_shared)
        return;
    std::lock_guard lock(m_shared->mutex);
    m_shared->receiver_alive = false;
    m_shared->queue.clear();
    m_shared->waker = nullptr;
}

// `out` is untouched unless the answer is Ready. A message written by the sender is discarded
// here.
RoomOpReceiver::Poll RoomOpReceiver::try_receive(Op& out) {
    RoomOutgoingOp next;
    Poll const poll = try_receive(next);
    if (poll == Poll::Ready)
        out = std::move(next.op);
    return poll;
}

RoomOpReceiver::Poll RoomOpReceiver::try_receive(RoomOutgoingOp& out) {
    std::lock_guard lock(m_shared->mutex);
    // The queue is looked at before the sender count, so operations sent just before the last
    // sender went are still delivered ahead of Closed.
    if (!m_shared->queue.empty()) {
        out = std::move(m_shared->queue.front());
        m_shared->queue.pop_front();
        return Poll::Ready;
    }
    return m_shared->senders == 0 ? Poll::Closed : Poll::Empty;
}

// Installing a waker does not call it for operations already queued, so the receiver has to poll
// once afterwards.
void RoomOpReceiver::set_waker(std::function<void()> waker) {
    auto shared = waker ? std::make_shared<std::function<void()> const>(std::move(waker)) : nullptr;
    std::lock_guard lock(m_shared->mutex);
    m_shared->waker = std::move(shared);
}

std::pair<RoomOpSender, RoomOpReceiver> make_room_op_channel() {
    auto shared = std::make_shared<detail::RoomOpShared>();
    // The sender counts itself on construction, so the receiver starts with a count of 1; at 0 its
    // first poll would answer Closed.
    RoomOpSender sender(shared);
    return {std::move(sender), RoomOpReceiver(std::move(shared))};
}

// ---- event hand-off ----

void RoomEventHandoff::attach(std::function<void()> pump) {
    std::function<void(std::function<void()>)> post;
    bool ended = false;
    {
        std::lock_guard lock(m_mutex);
        // The pump is stored and m_post read under one lock, and bind() does the reverse.
        // Whichever comes second sees the other's value, so the first run is neither lost nor
        // doubled.
        m_pump = pump;
        post = m_post;
        ended = m_ended;
    }
    // Not yet bound: the connection runs the pump when it binds.
    if (ended)
        pump();
    else if (post)
        post(std::move(pump));
}

void RoomEventHandoff::bind(std::function<void(std::function<void()>)> post) {
    std::function<void()> pump;
    {
        std::lock_guard lock(m_mutex);
        m_post = std::move(post);
        pump = m_pump;
    }
    if (pump)
        pump();
}

void RoomEventHandoff::reported() {
    std::function<void()> pump;
    {
        std::lock_guard lock(m_mutex);
        // Before a pump is attached this does nothing; the events wait in their queue for the run
        // that attach() or bind() brings about.
        pump = m_pump;
    }
    if (pump)
        pump();
}

void RoomEventHandoff::ended() {
    std::function<void()> pump;
    {
        std::lock_guard lock(m_mutex);
        // From here on attach() runs the pump itself, since nothing can be posted to a connection
        // that has ended.
        m_ended = true;
        m_post = nullptr;
        pump = m_pump;
    }
    if (pump)
        pump();
}

// ---- clocks ----

namespace {

// One thread serves every real-time room timer of the process.
class SystemRoomClock final : public RoomClock {
public:
    struct Entry final : RoomTimer {
        std::chrono::steady_clock::time_point due;
        std::function<void()> fire;
        bool cancelled = false;
        SystemRoomClock* owner = nullptr;
        // Releases the function and what it captured at once, but leaves the entry in the list;
        // run() removes it on its next pass.
        void cancel() override {
            std::lock_guard lock(owner->m_mutex);
            cancelled = true;
            fire = nullptr;
        }
    };

    // The members declared below are already constructed when the thread starts. It is detached
    // and uses `this` for ever, so the clock must never be destroyed.
    SystemRoomClock() {
        std::thread([this] { run(); }).detach();
    }

    std::shared_ptr<RoomTimer> start_timer(RoomTimerKind, std::chrono::milliseconds delay,
                                           std::function<void()> fire) override {
        auto entry = std::make_shared<Entry>();
        entry->due = std::chrono::steady_clock::now() + delay;
        entry->fire = std::move(fire);
        entry->owner = this;
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(entry);
        }
        // The thread may be asleep until a later deadline: with a 25 s ping pending, a new 10 s
        // connect limit must make it work out its wait again.
        m_changed.notify_all();
        return entry;
    }

    std::chrono::milliseconds now() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        // Each wait is followed by a fresh pass, because a wake-up may mean a new timer, a
        // cancelled one or nothing at all. With equal deadlines min_element picks the timer
        // started first.
        for (;;) {
            std::erase_if(m_pending, [](auto const& e) { return e->cancelled; });
            auto next = std::min_element(m_pending.begin(), m_pending.end(),
                                         [](auto const& a, auto const& b) { return a->due < b->due; });
            if (next == m_pending.end()) {
                m_changed.wait(lock);
                continue;
            }
            if ((*next)->due > std::chrono::steady_clock::now()) {
                m_changed.wait_until(lock, (*next)->due);
                continue;
            }
            // Holds the entry past the erase, which invalidates `next`. The function then runs
            // unlocked so that it can start or cancel timers; while it runs, the other timers
            // wait, as they share this thread.
            auto entry = *next;
            m_pending.erase(next);
            auto fire = std::move(entry->fire);
            lock.unlock();
            if (fire)
                fire();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<Entry>> m_pending;
};

} // namespace

// Initialisation of a local static is thread-safe, so simultaneous first calls still create one
// clock and one thread.
std::shared_ptr<RoomClock> system_room_clock() {
    // Lives as long as the process: its thread is never joined.
    static auto* clock = new std::shared_ptr<RoomClock>(std::make_shared<SystemRoomClock>());
    return *clock;
}

// `due` is on the manual clock's own scale, which starts at 0; `delay` is kept as given so that
// tests can match it exactly.
struct ManualRoomClock::Entry final : RoomTimer {
    RoomTimerKind kind = RoomTimerKind::Reconnect;
    std::chrono::milliseconds due{0};
    std::chrono::milliseconds delay{0};
    std::function<void()> fire;
    bool cancelled = false;
    ManualRoomClock* owner = nullptr;
    void cancel() override {
        std::lock_guard lock(owner->m_mutex);
        cancelled = true;
        fire = nullptr;
    }
};

std::shared_ptr<RoomTimer> ManualRoomClock::start_timer(RoomTimerKind kind, std::chrono::milliseconds delay,
                                                        std::function<void()> fire) {
    auto entry = std::make_shared<Entry>();
    entry->kind = kind;
    entry->delay = delay;
    entry->fire = std::move(fire);
    entry->owner = this;
    {
        std::lock_guard lock(m_mutex);
        // Read under the lock, since advance() may be moving m_now. The m_started record below is
        // never trimmed, so it also counts timers that have fired or been cancelled.
        entry->due = m_now + delay;
        m_pending.push_back(entry);
        m_started.emplace_back(kind, delay);
    }
    m_changed.notify_all();
    return entry;
}

std::chrono::milliseconds ManualRoomClock::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

// Time jumps to its new value before anything fires, and functions run on the calling thread. A
// timer started by one of them waits for a later advance: from 0, advancing 50 s fires a 25 s ping
// once, and its restart is due at 75 s.
void ManualRoomClock::advance(std::chrono::milliseconds by) {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(m_mutex);
        m_now += by;
        // A stable sort keeps timers with equal deadlines in the order they were started.
        std::stable_sort(m_pending.begin(), m_pending.end(),
                         [](auto const& a, auto const& b) { return a->due < b->due; });
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if ((*it)->cancelled) {
                it = m_pending.erase(it);
            } else if ((*it)->due <= m_now) {
                due.push_back(std::move((*it)->fire));
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& fire : due)
        if (fire)
            fire();
}

bool ManualRoomClock::wait_for_pending(RoomTimerKind kind, std::chrono::milliseconds delay,
                                       std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    // The condition is tested before the first wait, so a timer that is already pending answers at
    // once.
    return m_changed.wait_for(lock, bound, [&] {
        return std::any_of(m_pending.begin(), m_pending.end(), [&](auto const& e) {
            return !e->cancelled && e->kind == kind && e->delay == delay;
        });
    });
}

std::optional<std::chrono::milliseconds> ManualRoomClock::wait_for_pending(RoomTimerKind kind,
                                                                           std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    std::optional<std::chrono::milliseconds> left;
    m_changed.wait_for(lock, bound, [&] {
        for (auto const& e : m_pending)
            if (!e->cancelled && e->kind == kind)
                left = std::min(left.value_or(e->due - m_now), e->due - m_now);
        return left.has_value();
    });
    return left;
}

bool ManualRoomClock::wait_for_started(RoomTimerKind kind, std::size_t count,
                                       std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    // Counts from the clock's creation, not from this call: to await a second reconnect, pass 2.
    return m_changed.wait_for(lock, bound, [&] {
        return static_cast<std::size_t>(std::ranges::count_if(
                   m_started, [&](auto const& started) { return started.first == kind; })) >= count;
    });
}

std::vector<std::chrono::milliseconds> ManualRoomClock::started(RoomTimerKind kind) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::chrono::milliseconds> out;
    for (auto const& [started_kind, delay] : m_started)
        if (started_kind == kind)
            out.push_back(delay);
    return out;
}

} // namespace roost
