/*
 * Backs the clock and sleeper interfaces twice: with the standard library's clocks, and with
 * manual versions whose time moves only by explicit calls. Both sleepers turn a duration into a
 * fixed deadline through the same saturating helper, then wait on a condition variable that a stop
 * token can interrupt. In the manual clock one mutex guards the time and the counters, and one
 * condition variable serves both sleepers and threads waiting for sleepers.
 */
#include "base/time.hpp"

#include <thread>

namespace roost {

namespace {

// start + duration, saturating instead of overflowing for very long sleeps.
MonotonicTime deadline_after(MonotonicTime start, Duration duration) {
    if (duration <= Duration::zero())
        return start;
    // Comparing with the room left avoids computing an overflowing sum: 10 ns requested 5 ns
    // before the maximum gives the maximum.
    if (duration > MonotonicTime::max() - start)
        return MonotonicTime::max();
    return start + duration;
}

class SystemWallClock final : public WallClock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
};

class SystemMonotonicClock final : public MonotonicClock {
public:
    MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
};

class SystemSleeper final : public Sleeper {
public:
    SleepResult sleep_for(Duration duration, std::stop_token stop) override {
        // A token that can never be stopped needs no interruptible wait.
        if (!stop.stop_possible()) {
            std::this_thread::sleep_for(duration);
            return SleepResult::Elapsed;
        }
        std::mutex mutex;
        std::condition_variable_any wake;
        // The mutex and condition variable are local, so nothing notifies them; the always-false
        // predicate leaves only the deadline or a stop to end the wait.
        std::unique_lock lock(mutex);
        (void)wake.wait_until(lock, stop, deadline_after(std::chrono::steady_clock::now(), duration),
                              [] { return false; });
        return stop.stop_requested() ? SleepResult::Stopped : SleepResult::Elapsed;
    }
};

template <typename Unit>
std::uint64_t since_epoch(WallTime time) {
    // Floor rounds towards the past: 1,999 µs gives 1 ms, and -1 µs gives -1 ms, which the check
    // below turns into 0.
    auto const count = std::chrono::floor<Unit>(time.time_since_epoch()).count();
    if (count <= 0)
        return 0;
    return static_cast<std::uint64_t>(count);
}

} // namespace

WallClock& system_wall_clock() {
    static SystemWallClock clock;
    return clock;
}

MonotonicClock& system_monotonic_clock() {
    static SystemMonotonicClock clock;
    return clock;
}

Sleeper& system_sleeper() {
    static SystemSleeper sleeper;
    return sleeper;
}

std::uint64_t unix_millis(WallTime time) {
    return since_epoch<std::chrono::milliseconds>(time);
}

std::uint64_t unix_nanos(WallTime time) {
    // system_clock counts in nanoseconds with a signed 64-bit range here, so
    // the value never exceeds the unsigned range.
    return since_epoch<std::chrono::nanoseconds>(time);
}

std::uint64_t unix_millis_now(const WallClock& clock) {
    return unix_millis(clock.now());
}
std::uint64_t unix_nanos_now(const WallClock& clock) {
    return unix_nanos(clock.now());
}

ManualWallClock::ManualWallClock(WallTime start) : m_now(start) {}

WallTime ManualWallClock::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualWallClock::set(WallTime time) {
    std::lock_guard lock(m_mutex);
    m_now = time;
}

void ManualWallClock::advance(Duration by) {
    std::lock_guard lock(m_mutex);
    m_now += std::chrono::duration_cast<WallTime::duration>(by);
}

ManualMonotonicClock::ManualMonotonicClock() : m_now(MonotonicTime{} + std::chrono::hours(1)) {}

MonotonicTime ManualMonotonicClock::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

SleepResult ManualMonotonicClock::sleep_for(Duration duration, std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    // Fixed on entry, so advances add up: a 5 s sleep outlasts one advance of 3 s and ends at the
    // second.
    auto const deadline = deadline_after(m_now, duration);
    ++m_sleepers;
    ++m_sleeps_started;
    // Wakes wait_for_sleepers, which shares this condition variable; the lock is released only
    // once the wait below begins.
    m_changed.notify_all();
    bool const reached = m_changed.wait(lock, stop, [&] { return m_now >= deadline; });
    --m_sleepers;
    m_changed.notify_all();
    // A deadline already reached counts as Elapsed even if a stop was requested too.
    return reached ? SleepResult::Elapsed : SleepResult::Stopped;
}

void ManualMonotonicClock::advance(Duration by) {
    {
        std::lock_guard lock(m_mutex);
        m_now += by;
    }
    m_changed.notify_all();
}

// A sleeper released by advance() still counts until its thread has woken and retaken the mutex.
std::size_t ManualMonotonicClock::sleepers() const {
    std::lock_guard lock(m_mutex);
    return m_sleepers;
}

bool ManualMonotonicClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] { return m_sleepers >= count; });
}

std::uint64_t ManualMonotonicClock::sleeps_started() const {
    std::lock_guard lock(m_mutex);
    return m_sleeps_started;
}

} // namespace roost
