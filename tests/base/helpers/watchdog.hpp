#pragma once

// Ends the whole test process when a test blocks for longer than its bound, so
// a deadlock shows up as a failure instead of a hung run.

#include "support/time_scale.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace roost::test {

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds bound = std::chrono::seconds(20)) {
        m_thread = std::thread([this, bound] {
            std::unique_lock lock(m_mutex);
            if (!m_done_cv.wait_for(lock, scaled(bound), [this] { return m_done; })) {
                std::fputs("watchdog: test did not finish in time\n", stderr);
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_done_cv.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done_cv;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace roost::test
