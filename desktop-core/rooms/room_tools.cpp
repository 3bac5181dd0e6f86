/*
 * Builds the view of the room timeline that the room tools show, and writes it as JSON. The
 * snapshot and the two select commands share one path: take the ballistics, lock the core, apply
 * an optional change to the timeline, and build the view under the same hold. The view carries the
 * generations and revision that a later select command has to quote. A refused change comes back
 * as an error and no view is built. Serializing reads only the finished view, so it needs neither
 * the lock nor the timeline.
 */
#include "desktop-core/rooms/room_tools.hpp"

#include "desktop-core/rooms/room_wire.hpp"
#include "desktop-core/service.hpp"

#include <algorithm>
#include <functional>
#include <limits>

namespace roost {

namespace {

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

CommandError stale_error() {
    return command_error_new("stale_room_tools", "The room timeline changed. Refresh it and try again.");
}

// Covers both an empty timeline and a time that is no longer a listed frame, while `stale_error`
// is for a mismatch of generation or revision.
CommandError frame_error() {
    return command_error_new("frame_unavailable", "That replay frame is no longer available.");
}

// Missing ballistics, and a cache still empty, are no ballistics.
std::optional<BallisticsCache::Guard> ballistics_if_any(DesktopState& state) {
    // Two checks: the validation itself may fail, or it may succeed with a guard over an empty
    // cache. Both lead to a view without coverage instead of a failed command.
    auto guard = validated_ballistics(state);
    if (!guard || !**guard)
        return std::nullopt;
    return std::move(*guard);
}

Ballistics const* data_of(std::optional<BallisticsCache::Guard> const& guard) {
    // Goes through the optional, the guard and what the guard holds, down to the data itself. The
    // pointer is good only as long as the guard is alive.
    return guard ? &***guard : nullptr;
}

// Ballistics first, then the core lock; `change` runs on the timeline before
// the build, under the same hold.
std::expected<RoomToolsView, CommandError>
build_under_locks(DesktopState& state, WallClock const& clock,
                  std::function<std::optional<CommandError>(RoomTimeline&)> const& change) {
    // Any other code that needs both must take them in this order, or two threads could block each
    // other. The guard is a local of this function, so the data stays held until the view is
    // built, and the core lock is released before it.
    auto ballistics = ballistics_if_any(state);
    auto core = state.lock_desktop_core_now();
    if (!core)
        return std::unexpected(core.error());
    if (change) {
        // Returning here skips the build, so a refused command does not prune the history or move
        // its newest time either.
        if (auto refused = change((*core)->room_timeline))
            return std::unexpected(std::move(*refused));
    }
    return room_tools_build_timeline((*core)->room_timeline, room_clock_ms(clock), data_of(ballistics));
}

} // namespace

// Takes the room by value so that its containers can be moved out instead of copied. The values
// are matched to the fields by position, so their order must follow the declaration of
// `ReplayRoom`. The room's code and team are not passed on.
ReplayRoom replay_room_from_room(Room room) {
    return ReplayRoom{room.map,
                      room.round,
                      std::move(room.shapes),
                      std::move(room.requests),
                      std::move(room.squads),
                      std::move(room.members),
                      std::move(room.chat),
                      std::move(room.zone),
                      room.locked,
                      room.seq};
}

RoomToolsView room_tools_build_timeline(RoomTimeline& timeline, std::int64_t now_ms,
                                        Ballistics const* ballistics) {
    // 1.
    TimelineWindow const window = room_timeline_view_build(timeline, now_ms);
    // Read after `room_timeline_view_build`, which may have moved it forward or, after a clock
    // step, back. The same goes for the mode and the revision used further down.
    std::int64_t const newest = timeline.newest_ms;
    RoomToolsView view;
    // Holds at least one frame even without any history: the window is then a single point.
    view.frames = room_timeline_frames(timeline, newest);
    // 2-3. A selection that cannot be rebuilt shows the room of now, still read-only.
    std::optional<Room> shown;
    if (auto const s = timeline.mode.rewind_at_ms) {
        view.selectedTimestampMs = *s;
        view.selectedOffsetMs = saturating_sub(*s, window.end_ms);
        shown = room_timeline_room_at(timeline, *s);
    }
    // Reached in live mode, or when the selected time gave no room. It stays empty only if the
    // timeline has no keyframe at or before the newest time.
    if (!shown)
        shown = room_timeline_room_at(timeline, newest);
    // 5-6.
    if (!shown)
        view.coverageStatus = "empty";
    else if (ballistics)
        view.coverageStatus = "ready";
    else
        view.coverageStatus = "unavailable";
    // Has to come before the replay is made, because that moves the contents out of `shown`.
    // Coverage belongs to the room being shown, so in a rewind it is that of the selected time.
    if (shown && ballistics)
        view.coverage = room_coverage_compute(*ballistics, *shown);
    // 4.
    if (shown)
        view.replay = replay_room_from_room(std::move(*shown));
    // 7.
    view.availableSpanMs = std::min(saturating_sub(window.end_ms, window.start_ms), room_tools_span_cap_ms);
    // 8.
    view.accountGeneration = timeline.account_generation;
    view.roomGeneration = timeline.room_generation;
    view.revision = timeline.revision;
    return view;
}

// Writes a fixed set of keys: an absent selection or replay is written as null and not left out,
// so a reader can expect the same shape each time.
void serialize_room_tools_view(RoomToolsView const& view, json::Writer& w) {
    auto optional_i64 = [&](std::string_view key, std::optional<std::int64_t> value) {
        if (value)
            w.member_i64(key, *value);
        else
            w.member_null(key);
    };
    w.begin_object();
    w.member_u64("schemaVersion", 1);
    w.member_u64("accountGeneration", view.accountGeneration);
    w.member_u64("roomGeneration", view.roomGeneration);
    w.member_u64("revision", view.revision);
    // `mode` and `readOnly` come from the same test, so they cannot disagree.
    w.member("mode", view.rewind() ? "rewind" : "live");
    w.member_bool("readOnly", view.rewind());
    w.member_i64("availableSpanMs", view.availableSpanMs);
    optional_i64("selectedTimestampMs", view.selectedTimestampMs);
    optional_i64("selectedOffsetMs", view.selectedOffsetMs);
    w.key("frames");
    w.begin_array();
    for (auto const& frame : view.frames) {
        w.begin_object();
        w.member_i64("timestampMs", frame.timestampMs);
        w.member_i64("offsetMs", frame.offsetMs);
        w.member_bool("hasActivity", frame.hasActivity);
        w.end_object();
    }
    w.end_array();
    w.key("replay");
    if (view.replay) {
        ReplayRoom const& r = *view.replay;
        w.begin_object();
        serialize_room_map_field(w, r.map);
        w.member_u64("round", r.round);
        room_view_encode_shapes(w, r.shapes);
        serialize_room_requests(w, r.requests);
        room_view_encode_squads(w, r.squads);
        serialize_room_members(w, r.members);
        serialize_room_chat(w, r.chat);
        w.member_or_null("zone", r.zone);
        w.member_bool("locked", r.locked);
        w.member_u64("seq", r.seq);
        w.end_object();
    } else {
        w.null();
    }
    w.key("coverage");
    write_coverage_groups(w, view.coverage);
    w.member("coverageStatus", view.coverageStatus);
    w.member("coverageQualification", room_tools_coverage_qualification);
    w.key("capture");
    w.begin_object();
    // The capture block is constant and does not depend on the view.
    w.member_bool("available", false);
    w.member("status", "unsupported");
    w.member("message", room_tools_capture_message);
    w.end_object();
    w.end_object();
}

// The reserve is only a starting size to save early regrowth; the string grows past it when the
// view is larger.
std::string room_tools_view_to_response(RoomToolsView const& view) {
    std::string out;
    out.reserve(1024);
    json::Writer w(out, room_json_write_options());
    serialize_room_tools_view(view, w);
    return out;
}

// Passes no change, so no generation or revision is checked. The build can still prune old history
// and drop a selection that left the window.
std::expected<RoomToolsView, CommandError> room_tools_snapshot_view(DesktopState& state,
                                                                    WallClock const& clock) {
    return build_under_locks(state, clock, {});
}

std::expected<RoomToolsView, CommandError> core_room_tools_select_live(DesktopState& state,
                                                                       std::uint64_t account_generation,
                                                                       std::uint64_t room_generation,
                                                                       std::uint64_t expected_revision,
                                                                       WallClock const& clock) {
    // The lambda borrows the arguments by reference, which is fine because it runs before this
    // call returns. After a successful change the returned view already carries the raised
    // revision, ready to be quoted next.
    return build_under_locks(state, clock, [&](RoomTimeline& timeline) -> std::optional<CommandError> {
        switch (room_timeline_select_live(timeline, account_generation, room_generation, expected_revision)) {
        case SelectLiveOutcome::Stale:
            return stale_error();
        case SelectLiveOutcome::Empty:
            return frame_error();
        case SelectLiveOutcome::Live:
            break;
        }
        return std::nullopt;
    });
}

std::expected<RoomToolsView, CommandError>
core_room_tools_select_frame(DesktopState& state, std::uint64_t account_generation,
                             std::uint64_t room_generation, std::uint64_t expected_revision,
                             std::int64_t timestamp_ms, WallClock const& clock) {
    // The selection is checked against the newest recorded time, but the build that follows uses
    // the clock. A frame at 40,000 chosen when the newest time was 100,000 is out of the window if
    // the clock now reads 100,500; the command then succeeds with a live view instead of an error.
    return build_under_locks(state, clock, [&](RoomTimeline& timeline) -> std::optional<CommandError> {
        auto const outcome = room_timeline_select_frame(timeline, account_generation, room_generation,
                                                        expected_revision, timestamp_ms);
        switch (outcome.kind) {
        case SelectFrameOutcome::Kind::Stale:
            return stale_error();
        case SelectFrameOutcome::Kind::Empty:
        case SelectFrameOutcome::Kind::Missing:
            return frame_error();
        case SelectFrameOutcome::Kind::Selected:
            break;
        }
        return std::nullopt;
    });
}

} // namespace roost
