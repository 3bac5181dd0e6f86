#pragma once

// Time sources are injected, never read from the global clocks directly, so
// that every interval the program waits on can be driven by a test. Three
// small interfaces cover it: a wall clock (Unix times for logs, file names and
// stamps), a monotonic clock (deadlines) and a sleeper (pauses between retries
// and refreshes). The system implementations are process-wide singletons; the
// manual ones move only when a test tells them to, and waking a manual clock
// releases every sleeper whose deadline has come.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace roost {

using WallTime = std::chrono::system_clock::time_point;
using MonotonicTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

class WallClock {
public:
    virtual ~WallClock() = default;
    virtual WallTime now() const = 0;
};

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual MonotonicTime now() const = 0;
};

// Whether a sleep ran to its end or was cut short by its stop token.
enum class SleepResult { Elapsed, Stopped };

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Returns Stopped as soon as `stop` is requested (an empty token never is).
    virtual SleepResult sleep_for(Duration duration, std::stop_token stop = {}) = 0;
};

// Any thread.
WallClock& system_wall_clock();
MonotonicClock& system_monotonic_clock();
Sleeper& system_sleeper();

// Whole milliseconds / nanoseconds since 1970-01-01 UTC, rounded down; a time
// before 1970 gives 0 and a time past the 64-bit range saturates.
[[nodiscard]] std::uint64_t unix_millis(WallTime time);
[[nodiscard]] std::uint64_t unix_nanos(WallTime time);
[[nodiscard]] std::uint64_t unix_millis_now(const WallClock& clock = system_wall_clock());
[[nodiscard]] std::uint64_t unix_nanos_now(const WallClock& clock = system_wall_clock());

// A wall clock that shows whatever it was last set to.
class ManualWallClock final : public WallClock {
public:
    explicit ManualWallClock(WallTime start = WallTime{});
    WallTime now() const override;
    void set(WallTime time);
    void advance(Duration by);

private:
    mutable std::mutex m_mutex;
    WallTime m_now;
};

// A monotonic clock and sleeper for tests: time stands still until advance();
// sleepers wait until the clock reaches their deadline or their token stops.
class ManualMonotonicClock final : public MonotonicClock, public Sleeper {
public:
    ManualMonotonicClock();
    MonotonicTime now() const override;
    SleepResult sleep_for(Duration duration, std::stop_token stop = {}) override;

    // Moves time forward and wakes every sleeper whose deadline has passed.
    void advance(Duration by);

    // Number of threads inside sleep_for right now.
    std::size_t sleepers() const;
    // Blocks until at least `count` threads are sleeping, or `bound` of real
    // time has passed (a test's watchdog); true when the count was reached.
    bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds bound) const;
    // Total number of sleep_for calls that have started.
    std::uint64_t sleeps_started() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    MonotonicTime m_now;
    std::size_t m_sleepers = 0;
    std::uint64_t m_sleeps_started = 0;
};

} // namespace roost
