/*
 * Checks the conversion of wall-clock times to unsigned Unix counts, and the sleeping side of the
 * manual and system clocks. In the threaded tests one thread sleeps while the other moves the
 * clock or requests a stop, and the join comes before the final checks. Because the manual clock
 * moves only when told to, a ten-second sleep ends without ten seconds of real waiting.
 */
#include "base/helpers/watchdog.hpp"
#include "base/time.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace roost {
namespace {

using namespace std::chrono_literals;

TEST(UnixTime, MillisAndNanosRoundDownAndClampBefore1970) {
    WallTime const epoch{};
    EXPECT_EQ(unix_millis(epoch), 0u);
    // Rounds down, not to nearest: 1999 µs is 1.999 ms and gives 1.
    EXPECT_EQ(unix_millis(epoch + 1999us), 1u);
    EXPECT_EQ(unix_millis(epoch - 1ns), 0u);
    EXPECT_EQ(unix_millis(epoch - std::chrono::hours(24 * 365)), 0u);
    EXPECT_EQ(unix_nanos(epoch - 1ns), 0u);
    EXPECT_EQ(unix_nanos(epoch + 1500ns), 1500u);
    EXPECT_EQ(unix_millis(epoch + 1'700'000'000'123ms), 1'700'000'000'123u);

    ManualWallClock clock(epoch + 5s);
    EXPECT_EQ(unix_millis_now(clock), 5000u);
    clock.advance(250ms);
    EXPECT_EQ(unix_millis_now(clock), 5250u);
    clock.set(epoch - 5s);
    EXPECT_EQ(unix_nanos_now(clock), 0u);
}

TEST(UnixTime, SystemClockIsAfter2020) {
    EXPECT_GT(unix_millis_now(), 1'577'836'800'000u);
}

TEST(ManualMonotonicClock, SleeperWakesOnlyWhenTimeReachesItsDeadline) {
    test::Watchdog watchdog;
    ManualMonotonicClock clock;
    auto const start = clock.now();
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        EXPECT_EQ(clock.sleep_for(10s), SleepResult::Elapsed);
        woke = true;
    });
    // The sleeper must be registered before the clock moves. If advance(9s) ran first, the
    // deadline would fall at 19 s, the later one-second step would not reach it and join() would
    // hang.
    ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
    clock.advance(9s);
    // Still asleep: the deadline is one second away.
    EXPECT_TRUE(clock.wait_for_sleepers(1, 0ms));
    EXPECT_FALSE(woke);
    clock.advance(1s);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.now() - start, 10s);
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_EQ(clock.sleeps_started(), 1u);
}

TEST(ManualMonotonicClock, StopTokenCutsASleepShort) {
    test::Watchdog watchdog;
    ManualMonotonicClock clock;
    std::stop_source stop;
    std::thread sleeper(
        [&] { EXPECT_EQ(clock.sleep_for(Duration::max(), stop.get_token()), SleepResult::Stopped); });
    ASSERT_TRUE(clock.wait_for_sleepers(1, 10s));
    stop.request_stop();
    sleeper.join();
    EXPECT_EQ(clock.sleep_for(0s), SleepResult::Elapsed);
}

TEST(SystemSleeper, StopsEarly) {
    test::Watchdog watchdog;
    std::stop_source stop;
    // The stop may land before or during the sleep; both orders must give Stopped.
    std::thread stopper([&] { stop.request_stop(); });
    EXPECT_EQ(system_sleeper().sleep_for(Duration::max(), stop.get_token()), SleepResult::Stopped);
    stopper.join();
    EXPECT_EQ(system_sleeper().sleep_for(0s), SleepResult::Elapsed);
}

} // namespace
} // namespace roost
