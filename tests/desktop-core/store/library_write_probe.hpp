#pragma once

// Runs a step on another thread while library.json is being written (the
// first write only) and tells whether it finished there: a step that takes
// the core lock can only when the write runs with the lock free. A step still
// waiting is kept, not joined, so the write goes on and lets it through
// afterwards.

#include "desktop-core/store/library_store.hpp"
#include "support/time_scale.hpp"

#include <chrono>
#include <functional>
#include <future>

namespace roost::test {

class WhileLibraryIsWritten {
public:
    explicit WhileLibraryIsWritten(std::function<void()> step) {
        library_store_set_write_hook([this, step = std::move(step)](Path const&) {
            if (m_pending.valid())
                return;
            m_pending = std::async(std::launch::async, step);
            m_finished = m_pending.wait_for(scaled(std::chrono::seconds(5))) == std::future_status::ready;
        });
    }
    WhileLibraryIsWritten(WhileLibraryIsWritten const&) = delete;
    WhileLibraryIsWritten& operator=(WhileLibraryIsWritten const&) = delete;
    ~WhileLibraryIsWritten() {
        library_store_set_write_hook({});
        if (m_pending.valid())
            m_pending.wait();
    }

    bool ran() const { return m_pending.valid(); }
    bool finished() const { return m_finished; }

private:
    std::future<void> m_pending;
    bool m_finished = false;
};

} // namespace roost::test
