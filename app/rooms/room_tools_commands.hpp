#pragma once

// The room tools commands and their background publication. The page reads
// the room tools view, selects a past frame (the room then refuses changes
// until Live is selected again) and returns to Live; each of these answers
// the view and sends it as `roost://room-tools` too. After every publication
// of the room state a fresh view follows on its own, built once the
// publication has released the core lock.
//
// The follow-up views are built one after another, in the order of the
// publications, so a page never receives an older view after a newer one
// from this source.

#include "app/dispatcher.hpp"
#include "base/time.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace roost {

class Shell;

// The queue of the follow-up views, a shared state of the shell registered
// at start-up: its jobs run one at a time, in the order posted, on the task
// runner it is given (the async runtime, which ends before the shell does).
// Without one registered, publications are followed by nothing.
class RoomToolsPublisher {
public:
    using Spawner = std::function<void(std::move_only_function<void()>)>;

    explicit RoomToolsPublisher(Spawner spawn, WallClock const& clock = system_wall_clock());
    RoomToolsPublisher(RoomToolsPublisher const&) = delete;
    RoomToolsPublisher& operator=(RoomToolsPublisher const&) = delete;

    [[nodiscard]] WallClock const& clock() const { return m_clock; }

    // Any thread; returns at once.
    void post(std::move_only_function<void()> job);
    // Blocks until every job posted so far has run, or `bound` has passed (a
    // test's watchdog); true when idle.
    bool wait_idle(std::chrono::milliseconds bound);

private:
    void drain();

    Spawner m_spawn;
    WallClock const& m_clock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::move_only_function<void()>> m_jobs;
    // A drain task is running or spawned.
    bool m_draining = false;
};

// Builds a view at the time of running and emits `roost://room-tools`; an
// error is dropped without a word. Returns at once.
void room_tools_emit_spawn(Shell& app);

// `roost_room_tools_snapshot`, `roost_room_tools_select_live`,
// `roost_room_tools_select_frame`.
void register_room_tools_commands(Dispatcher& dispatcher);

} // namespace roost
