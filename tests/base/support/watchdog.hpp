/*
 * Runs a second thread that sleeps until the guarded scope ends or the scaled limit passes, and
 * aborts the process in the second case. Declare a Watchdog first in a test, so that it is
 * destroyed last and covers the other destructors too.
 */
#pragma once

// Ends the test process when a test overruns its bound, so a hang fails loudly
// instead of blocking the suite.

#include "support/time_scale.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace roost::test {

class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit, std::string what = "test")
        : m_thread([this, limit, what = std::move(what)] {
              std::unique_lock lock(m_mutex);
              // The predicate is tested before sleeping, so a scope that ends before this thread
              // gets here is not missed.
              if (!m_done.wait_for(lock, scaled(limit), [this] { return m_finished; })) {
                  std::fprintf(stderr, "watchdog: %s still running after %lld ms\n", what.c_str(),
                               static_cast<long long>(scaled(limit).count()));
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}

    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

    Watchdog(Watchdog const&) = delete;
    Watchdog& operator=(Watchdog const&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Must stay the last member: the thread starts during construction and uses the three members
    // above at once.
    std::thread m_thread;
};

} // namespace roost::test
