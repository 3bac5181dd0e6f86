/*
 * Exercises locks, a versioned value and a channel, from one thread and from several. Bounds
 * follow a pattern: 10ms where running out of time is the expected result, 10s where an answer
 * should come long before. Tests that could hang on a defect hold a watchdog, which is declared
 * first. Where two threads race, the expected result is the same whichever runs first.
 */
#include "base/helpers/watchdog.hpp"
#include "base/sync.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace roost {
namespace {

using namespace std::chrono_literals;

// ---- PoisonableMutex ----

TEST(PoisonableMutex, HolderThatUnwindsPoisonsIt) {
    // The guard lives inside the try block, so the exception destroys it on the way to the
    // handler. That release during unwinding is what has to mark the mutex.
    PoisonableMutex<int> mutex(1);
    try {
        auto guard = mutex.lock();
        ASSERT_TRUE(guard.has_value());
        **guard = 2;
        throw std::runtime_error("holder fails half way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(mutex.is_poisoned());
    auto again = mutex.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), Poisoned{});
    // Refused for good, and the refusal leaves the mutex free.
    EXPECT_FALSE(mutex.lock().has_value());
    // For a poisoned mutex the outer result is the error. A mutex that is merely busy gives a
    // value holding an empty optional, as TryLockSeesAnotherHolder shows.
    EXPECT_FALSE(mutex.try_lock().has_value());
}

TEST(PoisonableMutex, NormalReleaseKeepsItUsable) {
    PoisonableMutex<std::string> mutex("a");
    {
        // The block ends this guard before lock() is called again on the same thread.
        auto guard = mutex.lock();
        ASSERT_TRUE(guard.has_value());
        (*guard)->append("b");
    }
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(**guard, "ab");
    EXPECT_FALSE(mutex.is_poisoned());
}

TEST(PoisonableMutex, LockTakenWhileAlreadyUnwindingIsNotPoisoned) {
    PoisonableMutex<int> mutex(0);
    // Its destructor takes the lock while an exception is already in flight. A guard that only
    // asked whether some exception is active at release would wrongly poison the mutex here.
    struct LocksInDestructor {
        PoisonableMutex<int>& mutex;
        ~LocksInDestructor() {
            // Runs during unwinding, but this holder itself completes normally.
            auto guard = mutex.lock();
            if (guard)
                **guard = 7;
        }
    };
    try {
        LocksInDestructor locker{mutex};
        throw std::runtime_error("unrelated failure");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(mutex.is_poisoned());
    auto guard = mutex.lock();
    ASSERT_TRUE(guard.has_value());
    // The 7 proves that the destructor did take the lock and write, so the check for poison above
    // was not passed by doing nothing.
    EXPECT_EQ(**guard, 7);
}

TEST(PoisonableMutex, TryLockSeesAnotherHolder) {
    test::Watchdog watchdog;
    PoisonableMutex<> mutex;
    auto held = mutex.lock();
    ASSERT_TRUE(held.has_value());
    // The attempt comes from another thread because the point is a holder other than the caller.
    // An ASSERT in the lambda leaves only the lambda, not the test.
    std::thread([&] {
        auto attempt = mutex.try_lock();
        ASSERT_TRUE(attempt.has_value());
        EXPECT_FALSE(attempt->has_value());
    }).join();
}

TEST(PoisonableMutex, GuardMovesOutOfTheExpected) {
    PoisonableMutex<int> mutex(3);
    auto result = mutex.lock();
    ASSERT_TRUE(result.has_value());
    // Two guard objects now exist for one lock: the moved-from one stays inside result and is
    // destroyed as well at the end of the test.
    auto guard = std::move(*result);
    *guard += 1;
    EXPECT_EQ(*guard, 4);
}

// ---- AsyncMutex / AsyncLock ----

TEST(AsyncMutex, GuardCanBeReleasedOnAnotherThread) {
    test::Watchdog watchdog;
    AsyncMutex<int> mutex(0);
    auto guard = mutex.lock();
    *guard = 5;
    EXPECT_FALSE(mutex.try_lock().has_value());
    // The lambda is mutable because release() changes the captured guard. Joining at once makes
    // sure the release has happened before the next try_lock().
    std::thread([g = std::move(guard)]() mutable { g.release(); }).join();
    auto again = mutex.try_lock();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(**again, 5);
}

TEST(AsyncMutex, BoundedLockGivesUpOrSucceeds) {
    test::Watchdog watchdog;
    AsyncMutex<> mutex;
    auto held = mutex.lock();
    EXPECT_FALSE(mutex.lock_for(10ms).has_value());

    // Stop is requested before the wait begins, so the lock must give up for that reason and not
    // after 10 seconds.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(mutex.lock_for(10s, stop.get_token()).has_value());

    // The release may come before or during the wait below; both must end with the lock taken.
    std::thread releaser([g = std::move(held)]() mutable { g.release(); });
    EXPECT_TRUE(mutex.lock_for(10s).has_value());
    releaser.join();
}

TEST(AsyncMutex, OnePermitSerialisesHolders) {
    test::Watchdog watchdog;
    AsyncMutex<int> mutex(0);
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                auto guard = mutex.lock();
                // fetch_add() returns the count before the addition, so anything but 0 means
                // another thread is inside the lock.
                if (inside.fetch_add(1) != 0)
                    overlap = true;
                ++*guard;
                // Must come before the guard is destroyed at the end of the pass. Otherwise the
                // next holder could still see 1 and report a false overlap.
                inside.fetch_sub(1);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlap);
    // The counter is a plain int, so updates lost to a race would leave it below 4 × 500 = 2000.
    EXPECT_EQ(*mutex.lock(), 2000);
}

TEST(Bounds, UnboundedWaitsDoNotOverflow) {
    test::Watchdog watchdog;
    // Adding this to the current time overflows a 64-bit nanosecond count, and a deadline wrapped
    // into the past would time out at once. An answer is ready before each wait here, so none has
    // to last.
    auto const forever = std::chrono::nanoseconds::max();
    AsyncMutex<> mutex;
    EXPECT_TRUE(mutex.lock_for(forever).has_value());

    Watch<int> watch(0);
    watch.send(1);
    EXPECT_EQ(watch.wait_changed(0, forever)->value, 1);

    auto [sender, receiver] = make_channel<int>();
    sender.send(2);
    EXPECT_EQ(receiver.receive_for(forever), 2);
    { auto dropped = std::move(sender); }
    EXPECT_EQ(receiver.receive_for(forever).error(), ReceiveError::Disconnected);
}

TEST(AsyncLock, PermitReleaseIsIdempotent) {
    AsyncLock lock;
    auto permit = lock.lock();
    EXPECT_TRUE(permit);
    permit.release();
    // If the second release handed back another permit, both try_lock() calls below would succeed
    // instead of only the first.
    permit.release();
    EXPECT_FALSE(permit);
    auto second = lock.try_lock();
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(lock.try_lock().has_value());
}

// ---- Watch ----

TEST(Watch, WaitSeesTheNextVersion) {
    test::Watchdog watchdog;
    Watch<std::string> watch("first");
    // Read before the sender starts, so the change cannot be missed: sent early or late, it is
    // newer than version 0.
    auto const start = watch.borrow();
    EXPECT_EQ(start.value, "first");
    EXPECT_EQ(start.version, 0u);

    std::thread sender([&] { watch.send("second"); });
    auto changed = watch.wait_changed(start.version, 10s);
    sender.join();
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->value, "second");
    EXPECT_EQ(changed->version, 1u);

    // An older version answers at once with the newest value.
    auto immediate = watch.wait_changed(0, 0ms);
    ASSERT_TRUE(immediate.has_value());
    EXPECT_EQ(immediate->value, "second");
}

TEST(Watch, BoundStopAndClose) {
    test::Watchdog watchdog;
    Watch<int> watch(1);
    EXPECT_EQ(watch.wait_changed(0, 10ms).error(), WatchWaitError::TimedOut);

    std::stop_source stop;
    std::thread stopper([&] { stop.request_stop(); });
    auto stopped = watch.wait_changed(0, 10s, stop.get_token());
    stopper.join();
    EXPECT_EQ(stopped.error(), WatchWaitError::Stopped);

    // Changes the value in place, 1 + 41 = 42, and counts as a change, which the wait from version
    // 0 below relies on.
    watch.send_modify([](int& value) { value += 41; });
    EXPECT_EQ(watch.borrow().value, 42);
    watch.close();
    EXPECT_TRUE(watch.is_closed());
    // The last change is still delivered; after it the watch reports closed.
    EXPECT_EQ(watch.wait_changed(0, 10s)->value, 42);
    EXPECT_EQ(watch.wait_changed(watch.version(), 10s).error(), WatchWaitError::Closed);
}

// ---- Channel ----

TEST(Channel, ReceiveEndsWhenEverySenderIsGone) {
    test::Watchdog watchdog;
    auto [sender, receiver] = make_channel<int>();
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([copy = sender, t] {
            for (int i = 0; i < 250; ++i)
                EXPECT_TRUE(copy.send(t * 1000 + i));
        });
    { auto dropped = std::move(sender); }

    // A value carries its producer and position: 2017 is item 17 of producer 2. Starting at -1
    // lets item 0 pass the comparison.
    std::vector<int> last(4, -1);
    int count = 0;
    while (auto value = receiver.receive()) {
        int const producer = *value / 1000;
        EXPECT_GT(*value % 1000, last[producer]); // each sender's order is kept
        last[producer] = *value % 1000;
        ++count;
    }
    for (auto& producer : producers)
        producer.join();
    // The order check alone would accept gaps; the total of 4 × 250 shows that nothing was lost.
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(receiver.try_receive().error(), ReceiveError::Disconnected);
    EXPECT_EQ(receiver.receive_for(10s).error(), ReceiveError::Disconnected);
}

TEST(Channel, QueuedValuesOutliveTheSenders) {
    // A name from a structured binding cannot be ended early, so moving it into a local of an
    // inner block is how these tests drop one end of a channel.
    auto [sender, receiver] = make_channel<std::string>();
    sender.send("a");
    sender.send("b");
    { auto dropped = std::move(sender); }
    EXPECT_EQ(receiver.receive(), "a");
    EXPECT_EQ(receiver.try_receive(), "b");
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(Channel, EmptyTimedOutAndStopped) {
    test::Watchdog watchdog;
    auto [sender, receiver] = make_channel<int>();
    EXPECT_EQ(receiver.try_receive().error(), ReceiveError::Empty);
    EXPECT_EQ(receiver.receive_for(10ms).error(), ReceiveError::TimedOut);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(receiver.receive_for(10s, stop.get_token()).error(), ReceiveError::Stopped);

    // The original sender stays alive throughout, so the wait cannot end as disconnected even
    // though this copy goes away.
    std::thread late([s = sender] { s.send(9); });
    EXPECT_EQ(receiver.receive_for(10s), 9);
    late.join();
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [sender, receiver] = make_channel<int>();
    EXPECT_FALSE(sender.is_closed());
    { auto dropped = std::move(receiver); }
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.send(1));
}

TEST(Channel, SenderCopiesAndAssignmentsKeepTheCount) {
    test::Watchdog watchdog;
    auto [sender, receiver] = make_channel<int>();
    auto [other_sender, other_receiver] = make_channel<int>();
    Sender<int> copy = sender;
    // The assignment must lower the first channel's count and raise the second's. If the first
    // kept its count, receive() below would block; if the second were not joined, the 3 would not
    // reach other_receiver.
    copy = other_sender; // drops one sender of the first channel
    { auto dropped = std::move(sender); }
    EXPECT_EQ(receiver.receive(), std::nullopt);
    EXPECT_TRUE(copy.send(3));
    EXPECT_EQ(other_receiver.try_receive(), 3);
}

} // namespace
} // namespace roost
