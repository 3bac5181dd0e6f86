/*
 * Hands out one permit at a time: taking it sets m_held under m_mutex, and releasing it clears the
 * flag and wakes the waiters.
 */
#include "base/sync.hpp"

namespace roost {

std::chrono::steady_clock::time_point detail::deadline_after(std::chrono::nanoseconds bound) {
    auto const now = std::chrono::steady_clock::now();
    if (bound <= std::chrono::nanoseconds::zero())
        return now;
    // Compares by subtraction because now + bound could overflow; nanoseconds::max() ends up here.
    if (bound > std::chrono::steady_clock::time_point::max() - now)
        return std::chrono::steady_clock::time_point::max();
    return now + bound;
}

AsyncLock::Permit& AsyncLock::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        // Without this, overwriting m_lock would leave the old lock held for good.
        release();
        m_lock = std::exchange(other.m_lock, nullptr);
    }
    return *this;
}

void AsyncLock::Permit::release() {
    // Clears m_lock first, so a second release does nothing.
    if (auto* lock = std::exchange(m_lock, nullptr))
        lock->give_back();
}

AsyncLock::Permit AsyncLock::lock() {
    std::unique_lock guard(m_mutex);
    m_released.wait(guard, [&] { return !m_held; });
    m_held = true;
    return Permit(*this);
}

std::optional<AsyncLock::Permit> AsyncLock::try_lock() {
    std::lock_guard guard(m_mutex);
    if (m_held)
        return std::nullopt;
    m_held = true;
    return Permit(*this);
}

std::optional<AsyncLock::Permit> AsyncLock::lock_for(std::chrono::nanoseconds bound, std::stop_token stop) {
    std::unique_lock guard(m_mutex);
    // Yields the predicate's last result, so a free lock is taken even with a zero bound or a stop
    // already requested.
    if (!m_released.wait_until(guard, stop, detail::deadline_after(bound), [&] { return !m_held; }))
        return std::nullopt;
    m_held = true;
    return Permit(*this);
}

void AsyncLock::give_back() {
    {
        std::lock_guard guard(m_mutex);
        m_held = false;
    }
    m_released.notify_all();
}

} // namespace roost
