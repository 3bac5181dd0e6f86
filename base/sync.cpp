#include "base/sync.hpp"

namespace roost {

AsyncLock::Permit& AsyncLock::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        m_lock = std::exchange(other.m_lock, nullptr);
    }
    return *this;
}

void AsyncLock::Permit::release() {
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
    if (!m_released.wait_for(guard, stop, bound, [&] { return !m_held; }))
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
