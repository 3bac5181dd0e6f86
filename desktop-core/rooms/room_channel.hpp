#pragma once

// The two links between the desktop core and a room connection thread: the
// unbounded operation channel (commands in, any thread) and the clock the
// thread waits on. The desktop core keeps the operation channel's only
// sender; dropping it closes the channel, which is how a replaced or left
// connection learns to stop.

#include "desktop-core/rooms/room_ops.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace roost {

// An operation on its way to the room server, with the client message that
// carries it when the sender has written that already (empty when not).
struct RoomOutgoingOp {
    Op op;
    std::string frame;
};

namespace detail {
struct RoomOpShared {
    std::mutex mutex;
    std::deque<RoomOutgoingOp> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    // Called after every send and when the last sender goes; never under the
    // lock. Shared, so that a send copies no function.
    std::shared_ptr<std::function<void()> const> waker;
};
} // namespace detail

class RoomOpReceiver;

class RoomOpSender {
public:
    RoomOpSender(RoomOpSender const& other);
    RoomOpSender(RoomOpSender&& other) noexcept : m_shared(std::move(other.m_shared)) {}
    RoomOpSender& operator=(RoomOpSender const& other);
    RoomOpSender& operator=(RoomOpSender&& other) noexcept;
    ~RoomOpSender() { drop(); }

    // False, with the operation dropped, when the receiver is gone. Never blocks.
    bool send(Op op) const;
    // The same with the client message carrying `op` already written
    // (room_write_client_op), which the connection then sends as it is.
    bool send(Op op, std::string frame) const;

private:
    friend std::pair<RoomOpSender, RoomOpReceiver> make_room_op_channel();
    explicit RoomOpSender(std::shared_ptr<detail::RoomOpShared> shared);
    void drop();
    std::shared_ptr<detail::RoomOpShared> m_shared;
};

class RoomOpReceiver {
public:
    RoomOpReceiver(RoomOpReceiver&&) noexcept = default;
    RoomOpReceiver(RoomOpReceiver const&) = delete;
    ~RoomOpReceiver();

    enum class Poll : std::uint8_t { Ready, Empty, Closed };
    // The next operation; Closed once every sender is gone and nothing is left.
    [[nodiscard]] Poll try_receive(Op& out);
    // The same with its written message, when the sender gave one.
    [[nodiscard]] Poll try_receive(RoomOutgoingOp& out);
    // `waker` runs on the sending thread after each send and when the last
    // sender goes; an empty function removes it.
    void set_waker(std::function<void()> waker);

private:
    friend std::pair<RoomOpSender, RoomOpReceiver> make_room_op_channel();
    explicit RoomOpReceiver(std::shared_ptr<detail::RoomOpShared> shared) : m_shared(std::move(shared)) {}
    std::shared_ptr<detail::RoomOpShared> m_shared;
};

[[nodiscard]] std::pair<RoomOpSender, RoomOpReceiver> make_room_op_channel();

// Where the room event pump of a connection runs: on the connection's own
// thread, straight after the connection has queued what it reports, so that
// a batch from the room server reaches the room state and the pages without
// waking another thread on the way. The pump is attached after the
// connection has started and takes in whatever was queued before; once the
// connection has ended, it runs one last time to see its channel end (on the
// attaching thread, when the connection ended before the pump was attached).
// The pump itself must tolerate being run when nothing is queued.
class RoomEventHandoff {
public:
    // The pump's side.
    void attach(std::function<void()> pump);

    // The connection's side, on its thread. `post` runs a function later on
    // that thread; the pump runs once at once when it is attached already.
    void bind(std::function<void(std::function<void()>)> post);
    // After events were queued.
    void reported();
    // After the connection's event sender is gone.
    void ended();

private:
    std::mutex m_mutex;
    std::function<void()> m_pump;
    std::function<void(std::function<void()>)> m_post;
    bool m_ended = false;
};

// The timers of a room connection. Tests drive a manual clock and tell the
// timers apart by what they are for.
enum class RoomTimerKind : std::uint8_t {
    // The wait before the next connect.
    Reconnect,
    // The keep-alive ping of a session.
    Ping,
    // The deadline of a session that has heard nothing from its peer.
    Silence,
    // The time a connect and its upgrade may take.
    ConnectLimit,
};

class RoomTimer {
public:
    virtual ~RoomTimer() = default;
    // After this returns the timer's function is not called again.
    virtual void cancel() = 0;
};

class RoomClock {
public:
    virtual ~RoomClock() = default;
    // Calls `fire` once, on some thread of the clock's, when `delay` has passed.
    [[nodiscard]] virtual std::shared_ptr<RoomTimer>
    start_timer(RoomTimerKind kind, std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // A monotonic reading, for the time between two moments.
    [[nodiscard]] virtual std::chrono::milliseconds now() const = 0;
};

// Real time, on a thread of its own.
[[nodiscard]] std::shared_ptr<RoomClock> system_room_clock();

// Time moves only when a test says so.
class ManualRoomClock final : public RoomClock {
public:
    std::shared_ptr<RoomTimer> start_timer(RoomTimerKind kind, std::chrono::milliseconds delay,
                                           std::function<void()> fire) override;
    std::chrono::milliseconds now() const override;

    // Fires, in deadline order, every timer that falls due.
    void advance(std::chrono::milliseconds by);
    // Blocks until a timer of this kind and `delay` is pending, or `bound`
    // of real time has passed (the test's watchdog).
    [[nodiscard]] bool wait_for_pending(RoomTimerKind kind, std::chrono::milliseconds delay,
                                        std::chrono::milliseconds bound);
    // Blocks until a timer of this kind is pending, or `bound` of real time
    // has passed; answers the time left until the first such one falls due.
    [[nodiscard]] std::optional<std::chrono::milliseconds> wait_for_pending(RoomTimerKind kind,
                                                                            std::chrono::milliseconds bound);
    // Blocks until `count` timers of this kind have been started, or `bound`
    // of real time has passed.
    [[nodiscard]] bool wait_for_started(RoomTimerKind kind, std::size_t count,
                                        std::chrono::milliseconds bound);
    // Every delay of this kind started so far, in order.
    [[nodiscard]] std::vector<std::chrono::milliseconds> started(RoomTimerKind kind) const;

private:
    struct Entry;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::milliseconds m_now{0};
    std::vector<std::shared_ptr<Entry>> m_pending;
    std::vector<std::pair<RoomTimerKind, std::chrono::milliseconds>> m_started;
};

// A session pings its peer this often, and the room server answers every
// ping: a session that has heard nothing at all for two of these takes the
// peer for gone, however quiet the room.
inline constexpr std::chrono::milliseconds room_ping_interval{25'000};
// How long a connect may take, from the name look-up to the end of the
// upgrade. A network that drops every packet would otherwise leave it to
// the kernel's own back-off, minutes long.
inline constexpr std::chrono::milliseconds room_connect_limit{10'000};

// What the connections of a desktop core use beside the channels.
struct RoomSocketOptions {
    std::shared_ptr<RoomClock> clock;
    // One more trusted CA (PEM) on top of the system store, for tests.
    std::optional<std::filesystem::path> extra_ca_file;
    // Runs a connection's body on a thread of its own; unset, a plain
    // std::thread. Tests put in one that fails, as a process at its thread
    // limit does.
    std::function<std::expected<void, std::string>(std::function<void()> body)> start_thread;
    // The session's intervals; benchmarks that time them in real time
    // shorten the ping.
    std::chrono::milliseconds ping_interval = room_ping_interval;
    std::chrono::milliseconds connect_limit = room_connect_limit;
};

} // namespace roost
