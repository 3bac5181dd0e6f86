#pragma once

// Synchronisation building blocks for the shared states and worker threads.
//
// - PoisonableMutex<T>: a mutex around a value that remembers when a holder
//   left by stack unwinding. Afterwards lock() refuses with Poisoned and never
//   hands out the value again, so a half-updated state is never read.
// - AsyncMutex<T>: one permit around a value. Its guard may be moved to and
//   released on another thread, so it may be held across a network wait.
// - Watch<T>: the latest value with a version; readers wait for a newer one.
// - Channel<T>: unbounded many-senders/one-receiver queue. Receiving ends once
//   every Sender is gone and the queue is empty; sending fails once the
//   Receiver is gone.
//
// Every blocking call has a bounded form; bounds are real (steady clock) time.
// Every call may be made from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

namespace roost {

struct Poisoned {
    bool operator==(const Poisoned&) const = default;
};

template <typename T = std::monostate>
class PoisonableMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard();

        T& operator*() const { return m_owner->m_value; }
        T* operator->() const { return &m_owner->m_value; }

    private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex& owner);
        PoisonableMutex* m_owner;
        int m_uncaught_at_lock;
    };

    PoisonableMutex() = default;
    explicit PoisonableMutex(T value) : m_value(std::move(value)) {}
    PoisonableMutex(const PoisonableMutex&) = delete;
    PoisonableMutex& operator=(const PoisonableMutex&) = delete;

    // Blocks until the mutex is free; Poisoned when a previous holder unwound
    // (the mutex is released again before returning).
    [[nodiscard]] std::expected<Guard, Poisoned> lock();
    // Empty optional when another thread holds it.
    [[nodiscard]] std::expected<std::optional<Guard>, Poisoned> try_lock();

    [[nodiscard]] bool is_poisoned() const { return m_poisoned.load(std::memory_order_acquire); }
    // Marks the mutex poisoned, as an unwinding holder does.
    void poison() { m_poisoned.store(true, std::memory_order_release); }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_poisoned{false};
    T m_value{};
};

// One permit, not tied to a thread. Non-template core of AsyncMutex.
class AsyncLock {
public:
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : m_lock(std::exchange(other.m_lock, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        ~Permit() { release(); }

        // Gives the permit back early; a second call does nothing.
        void release();
        explicit operator bool() const { return m_lock != nullptr; }

    private:
        friend class AsyncLock;
        explicit Permit(AsyncLock& lock) : m_lock(&lock) {}
        AsyncLock* m_lock = nullptr;
    };

    AsyncLock() = default;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    [[nodiscard]] Permit lock();
    [[nodiscard]] std::optional<Permit> try_lock();
    // Empty when the bound passed or `stop` was requested first.
    [[nodiscard]] std::optional<Permit> lock_for(std::chrono::nanoseconds bound, std::stop_token stop = {});

private:
    void give_back();

    std::mutex m_mutex;
    std::condition_variable_any m_released;
    bool m_held = false;
};

template <typename T = std::monostate>
class AsyncMutex {
public:
    class Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) noexcept = default;
        T& operator*() const { return *m_value; }
        T* operator->() const { return m_value; }
        void release() { m_permit.release(); }

    private:
        friend class AsyncMutex;
        Guard(AsyncLock::Permit permit, T& value) : m_permit(std::move(permit)), m_value(&value) {}
        AsyncLock::Permit m_permit;
        T* m_value;
    };

    AsyncMutex() = default;
    explicit AsyncMutex(T value) : m_value(std::move(value)) {}

    [[nodiscard]] Guard lock() { return Guard(m_lock.lock(), m_value); }
    [[nodiscard]] std::optional<Guard> try_lock();
    [[nodiscard]] std::optional<Guard> lock_for(std::chrono::nanoseconds bound, std::stop_token stop = {});

private:
    AsyncLock m_lock;
    T m_value{};
};

enum class WatchWaitError { TimedOut, Closed, Stopped };

template <typename T>
class Watch {
public:
    struct Snapshot {
        T value;
        std::uint64_t version;
    };

    explicit Watch(T initial = T{}) : m_value(std::move(initial)) {}

    // Replaces the value and bumps the version (the first version is 0).
    void send(T value);
    // Changes the value in place under the lock; always bumps the version.
    template <typename F>
    void send_modify(F&& modify);
    // Wakes every waiter; later waits fail with Closed once they have seen the
    // last version.
    void close();

    [[nodiscard]] Snapshot borrow() const;
    [[nodiscard]] std::uint64_t version() const;
    [[nodiscard]] bool is_closed() const;

    // Waits until the version differs from `seen`, then answers the newest value.
    [[nodiscard]] std::expected<Snapshot, WatchWaitError>
    wait_changed(std::uint64_t seen, std::chrono::nanoseconds bound, std::stop_token stop = {}) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    T m_value;
    std::uint64_t m_version = 0;
    bool m_closed = false;
};

enum class ReceiveError {
    Empty,        // try_receive: nothing queued, senders remain
    TimedOut,     // receive_for: the bound passed with nothing queued
    Disconnected, // every sender is gone and the queue is empty
    Stopped,      // the stop token was requested
};

namespace detail {
// now + bound, saturating instead of overflowing for very long bounds.
std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds bound);

template <typename T>
struct ChannelShared {
    std::mutex mutex;
    std::condition_variable_any ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
} // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
public:
    Sender(const Sender& other);
    Sender(Sender&& other) noexcept : m_shared(std::move(other.m_shared)) {}
    Sender& operator=(const Sender& other);
    Sender& operator=(Sender&& other) noexcept;
    ~Sender() { drop(); }

    // False (and the value dropped) when the receiver is gone.
    bool send(T value) const;
    [[nodiscard]] bool is_closed() const;

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<detail::ChannelShared<T>> shared) : m_shared(std::move(shared)) {}
    void drop();
    std::shared_ptr<detail::ChannelShared<T>> m_shared;
};

template <typename T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept;
    Receiver(const Receiver&) = delete;
    ~Receiver() { drop(); }

    // Blocks; empty once every sender is gone and nothing is queued.
    [[nodiscard]] std::optional<T> receive();
    [[nodiscard]] std::expected<T, ReceiveError> receive_for(std::chrono::nanoseconds bound,
                                                             std::stop_token stop = {});
    [[nodiscard]] std::expected<T, ReceiveError> try_receive();

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelShared<T>> shared) : m_shared(std::move(shared)) {}
    void drop();
    std::shared_ptr<detail::ChannelShared<T>> m_shared;
};

template <typename T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make_channel();

} // namespace roost

#include "base/sync.inl"
