/*
 * Answers the three room tools commands and sends a follow-up view after room changes. A command
 * builds its view through the core, then emits it and returns the same text. Follow-ups go through
 * the publisher's queue, which at most one drain task empties at a time, so jobs run in the order
 * posted. The mutex guards the queue and the draining flag together, and both paths share the
 * publisher's clock.
 */
#include "app/rooms/room_tools_commands.hpp"

#include "app/events.hpp"
#include "desktop-core/rooms/room_tools.hpp"
#include "desktop-core/service.hpp"

#include <utility>

namespace roost {

namespace {

WallClock const& clock_of(Shell& app) {
    // Without a registered publisher the commands still work, on the system clock. The reference
    // stays good after `publisher` goes out of scope, since the publisher only refers to a clock
    // it was given.
    auto publisher = app.states().find<RoomToolsPublisher>();
    return publisher ? publisher->clock() : system_wall_clock();
}

// Both guards are released by now; the answer and the event carry one text.
CommandResult emit_and_answer(Shell& app, std::expected<RoomToolsView, CommandError> view) {
    // A failed call is answered to its caller alone: no event goes out, so the pages keep the view
    // they have.
    if (!view)
        return std::unexpected(Rejection(view.error()));
    // Serialised once for both uses. The result of the emit is dropped, so a failed event does not
    // fail the command.
    std::string text = room_tools_view_to_response(*view);
    (void)emit_text_event(app, event_names::kRoomTools, text);
    return text;
}

} // namespace

RoomToolsPublisher::RoomToolsPublisher(Spawner spawn, WallClock const& clock)
    : m_spawn(std::move(spawn)), m_clock(clock) {}

// The flag flips under the lock, so of several posts to an idle queue only the first spawns a
// drain; the others find it set and just queue their job.
void RoomToolsPublisher::post(std::move_only_function<void()> job) {
    bool start = false;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        start = !std::exchange(m_draining, true);
    }
    // Spawned with the lock released: a spawner that runs its task at once would otherwise block
    // on the mutex in drain(). The task holds a bare `this`, so the publisher must outlive it.
    if (start)
        m_spawn([this] { drain(); });
}

bool RoomToolsPublisher::wait_idle(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    // The flag alone is enough: it is set in the same step that queues a job and cleared only once
    // the queue is empty.
    return m_changed.wait_for(lock, bound, [&] { return !m_draining; });
}

void RoomToolsPublisher::drain() {
    std::unique_lock lock(m_mutex);
    while (!m_jobs.empty()) {
        // Moved out and popped before unlocking, because a post may change the deque while the job
        // runs. With the lock released, a job may itself post.
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    // Cleared under the same lock that found the queue empty. A concurrent post is therefore
    // either seen by the loop or finds the flag clear and spawns a new drain; no job is left
    // behind.
    m_draining = false;
    m_changed.notify_all();
}

void room_tools_emit_spawn(Shell& app) {
    auto publisher = app.states().find<RoomToolsPublisher>();
    auto desktop = app.states().find<DesktopState>();
    if (!publisher || !desktop)
        return;
    // The shell is captured by reference and the clock by address, so both must outlive the queued
    // job.
    publisher->post([&app, desktop, clock = &publisher->clock()] {
        auto view = room_tools_snapshot_view(*desktop, *clock);
        // A whole view, built at the time of running: the next one stands in
        // for it in a page still taking in an earlier one.
        if (view)
            (void)emit_latest_text_event(app, event_names::kRoomTools, room_tools_view_to_response(*view));
    });
}

void register_room_tools_commands(Dispatcher& dispatcher) {
    dispatcher.add("roost_room_tools_snapshot", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto const& clock = clock_of(args.app());
        return emit_and_answer(args.app(), room_tools_snapshot_view(*state, clock));
    });
    dispatcher.add("roost_room_tools_select_live", [](CommandArgs& args) -> CommandResult {
        // TRY ends the handler at the first argument that fails, so the core is not called with a
        // partial set.
        auto state = TRY(args.state<DesktopState>("state"));
        auto account = TRY(args.required<std::uint64_t>("accountGeneration"));
        auto room = TRY(args.required<std::uint64_t>("roomGeneration"));
        auto revision = TRY(args.required<std::uint64_t>("expectedRevision"));
        auto const& clock = clock_of(args.app());
        return emit_and_answer(args.app(),
                               core_room_tools_select_live(*state, account, room, revision, clock));
    });
    dispatcher.add("roost_room_tools_select_frame", [](CommandArgs& args) -> CommandResult {
        auto state = TRY(args.state<DesktopState>("state"));
        auto account = TRY(args.required<std::uint64_t>("accountGeneration"));
        auto room = TRY(args.required<std::uint64_t>("roomGeneration"));
        auto revision = TRY(args.required<std::uint64_t>("expectedRevision"));
        auto timestamp = TRY(args.required<std::int64_t>("timestampMs"));
        auto const& clock = clock_of(args.app());
        return emit_and_answer(
            args.app(), core_room_tools_select_frame(*state, account, room, revision, timestamp, clock));
    });
}

} // namespace roost
