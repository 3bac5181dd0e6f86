#pragma once

// Template bodies of base/sync.hpp.

namespace roost {

// ---- PoisonableMutex ----

template <typename T>
PoisonableMutex<T>::Guard::Guard(PoisonableMutex& owner)
    : m_owner(&owner), m_uncaught_at_lock(std::uncaught_exceptions()) {}

template <typename T>
PoisonableMutex<T>::Guard::Guard(Guard&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_uncaught_at_lock(other.m_uncaught_at_lock) {}

template <typename T>
PoisonableMutex<T>::Guard::~Guard() {
    if (m_owner == nullptr)
        return;
    // More exceptions in flight than when the lock was taken: this holder is
    // being unwound and may have left the value half-changed.
    if (std::uncaught_exceptions() > m_uncaught_at_lock)
        m_owner->poison();
    m_owner->m_mutex.unlock();
}

template <typename T>
std::expected<typename PoisonableMutex<T>::Guard, Poisoned> PoisonableMutex<T>::lock() {
    m_mutex.lock();
    if (is_poisoned()) {
        m_mutex.unlock();
        return std::unexpected(Poisoned{});
    }
    return Guard(*this);
}

template <typename T>
std::expected<std::optional<typename PoisonableMutex<T>::Guard>, Poisoned> PoisonableMutex<T>::try_lock() {
    if (!m_mutex.try_lock()) {
        if (is_poisoned())
            return std::unexpected(Poisoned{});
        return std::optional<Guard>{};
    }
    if (is_poisoned()) {
        m_mutex.unlock();
        return std::unexpected(Poisoned{});
    }
    return std::optional<Guard>(Guard(*this));
}

// ---- AsyncMutex ----

template <typename T>
std::optional<typename AsyncMutex<T>::Guard> AsyncMutex<T>::try_lock() {
    auto permit = m_lock.try_lock();
    if (!permit)
        return std::nullopt;
    return Guard(std::move(*permit), m_value);
}

template <typename T>
std::optional<typename AsyncMutex<T>::Guard> AsyncMutex<T>::lock_for(std::chrono::nanoseconds bound,
                                                                     std::stop_token stop) {
    auto permit = m_lock.lock_for(bound, std::move(stop));
    if (!permit)
        return std::nullopt;
    return Guard(std::move(*permit), m_value);
}

// ---- Watch ----

template <typename T>
void Watch<T>::send(T value) {
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
        ++m_version;
    }
    m_changed.notify_all();
}

template <typename T>
template <typename F>
void Watch<T>::send_modify(F&& modify) {
    {
        std::lock_guard lock(m_mutex);
        std::forward<F>(modify)(m_value);
        ++m_version;
    }
    m_changed.notify_all();
}

template <typename T>
void Watch<T>::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

template <typename T>
typename Watch<T>::Snapshot Watch<T>::borrow() const {
    std::lock_guard lock(m_mutex);
    return Snapshot{m_value, m_version};
}

template <typename T>
std::uint64_t Watch<T>::version() const {
    std::lock_guard lock(m_mutex);
    return m_version;
}

template <typename T>
bool Watch<T>::is_closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

template <typename T>
std::expected<typename Watch<T>::Snapshot, WatchWaitError>
Watch<T>::wait_changed(std::uint64_t seen, std::chrono::nanoseconds bound, std::stop_token stop) const {
    std::unique_lock lock(m_mutex);
    auto const deadline = detail::deadline_after(bound);
    bool const ready =
        m_changed.wait_until(lock, stop, deadline, [&] { return m_version != seen || m_closed; });
    if (m_version != seen)
        return Snapshot{m_value, m_version};
    if (m_closed)
        return std::unexpected(WatchWaitError::Closed);
    if (!ready && stop.stop_requested())
        return std::unexpected(WatchWaitError::Stopped);
    return std::unexpected(WatchWaitError::TimedOut);
}

// ---- Channel ----

template <typename T>
Sender<T>::Sender(const Sender& other) : m_shared(other.m_shared) {
    if (m_shared) {
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->senders;
    }
}

template <typename T>
Sender<T>& Sender<T>::operator=(const Sender& other) {
    if (this != &other) {
        Sender copy(other);
        *this = std::move(copy);
    }
    return *this;
}

template <typename T>
Sender<T>& Sender<T>::operator=(Sender&& other) noexcept {
    if (this != &other) {
        drop();
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

template <typename T>
void Sender<T>::drop() {
    if (!m_shared)
        return;
    bool last = false;
    {
        std::lock_guard lock(m_shared->mutex);
        last = --m_shared->senders == 0;
    }
    if (last)
        m_shared->ready.notify_all();
    m_shared.reset();
}

template <typename T>
bool Sender<T>::send(T value) const {
    if (!m_shared)
        return false;
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->receiver_alive)
            return false;
        m_shared->queue.push_back(std::move(value));
    }
    m_shared->ready.notify_one();
    return true;
}

template <typename T>
bool Sender<T>::is_closed() const {
    if (!m_shared)
        return true;
    std::lock_guard lock(m_shared->mutex);
    return !m_shared->receiver_alive;
}

template <typename T>
Receiver<T>& Receiver<T>::operator=(Receiver&& other) noexcept {
    if (this != &other) {
        drop();
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

template <typename T>
void Receiver<T>::drop() {
    if (!m_shared)
        return;
    std::deque<T> abandoned;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->receiver_alive = false;
        abandoned.swap(m_shared->queue);
    }
    // The queued values are destroyed here, outside the lock, so a value whose
    // destructor holds a Sender of this channel cannot deadlock.
    m_shared.reset();
}

template <typename T>
std::optional<T> Receiver<T>::receive() {
    std::unique_lock lock(m_shared->mutex);
    m_shared->ready.wait(lock, [&] { return !m_shared->queue.empty() || m_shared->senders == 0; });
    if (m_shared->queue.empty())
        return std::nullopt;
    T value = std::move(m_shared->queue.front());
    m_shared->queue.pop_front();
    return value;
}

template <typename T>
std::expected<T, ReceiveError> Receiver<T>::receive_for(std::chrono::nanoseconds bound,
                                                        std::stop_token stop) {
    std::unique_lock lock(m_shared->mutex);
    auto const deadline = detail::deadline_after(bound);
    m_shared->ready.wait_until(lock, stop, deadline,
                               [&] { return !m_shared->queue.empty() || m_shared->senders == 0; });
    if (!m_shared->queue.empty()) {
        T value = std::move(m_shared->queue.front());
        m_shared->queue.pop_front();
        return value;
    }
    if (m_shared->senders == 0)
        return std::unexpected(ReceiveError::Disconnected);
    if (stop.stop_requested())
        return std::unexpected(ReceiveError::Stopped);
    return std::unexpected(ReceiveError::TimedOut);
}

template <typename T>
std::expected<T, ReceiveError> Receiver<T>::try_receive() {
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->queue.empty()) {
        T value = std::move(m_shared->queue.front());
        m_shared->queue.pop_front();
        return value;
    }
    if (m_shared->senders == 0)
        return std::unexpected(ReceiveError::Disconnected);
    return std::unexpected(ReceiveError::Empty);
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<detail::ChannelShared<T>>();
    shared->senders = 1;
    return {Sender<T>(shared), Receiver<T>(shared)};
}

} // namespace roost
