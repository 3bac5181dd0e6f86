#pragma once

// The room tools view: the last minute of the joined room as frames, the
// room as it was at the selected frame (or now), and the kit coverage of the
// room shown. It is built under the core lock from the room timeline, and
// building it moves the timeline on (the window slides with the clock even
// when nothing arrives), so every path that builds one holds the ballistics
// guard first, then the core lock, and never the other way round.
//
// The view's `revision` is the token the page quotes back when it selects a
// frame or Live; a quote of an older revision is refused as stale.

#include "app-native/data.hpp"
#include "base/command_error.hpp"
#include "base/json_writer.hpp"
#include "base/time.hpp"
#include "desktop-core/rooms/room_coverage.hpp"
#include "desktop-core/rooms/room_timeline.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

class DesktopState;

inline constexpr std::int64_t room_tools_span_cap_ms = 65'000;
inline constexpr std::string_view room_tools_coverage_qualification =
    "Modeled estimate from explicitly shared room kits only: FMJ, upper torso, level 2 helmet/body, "
    "TTK <= 1.0 s at each band's far edge. Local drafts are excluded; missing or unsupported weapon data "
    "stays Unknown.";
inline constexpr std::string_view room_tools_capture_message =
    "Video capture is unavailable. Use Export JSON to save the current plan or selected replay.";

// What the replay shows of a room: no code, team or times of its own.
struct ReplayRoom {
    std::optional<MapName> map;
    std::uint32_t round = 0;
    ShapeMap shapes;
    RequestMap requests;
    SquadMap squads;
    MemberMap members;
    std::vector<ChatMsg> chat;
    std::optional<std::string> zone;
    bool locked = false;
    std::uint64_t seq = 0;
    friend bool operator==(ReplayRoom const&, ReplayRoom const&) = default;
};

[[nodiscard]] ReplayRoom replay_room_from_room(Room room);

struct RoomToolsView {
    std::uint64_t accountGeneration = 1;
    std::uint64_t roomGeneration = 1;
    std::uint64_t revision = 0;
    // Absent in Live mode.
    std::optional<std::int64_t> selectedTimestampMs;
    std::optional<std::int64_t> selectedOffsetMs;
    std::int64_t availableSpanMs = 0;
    std::vector<TimelineFrame> frames;
    std::optional<ReplayRoom> replay;
    std::vector<CoverageGroup> coverage;
    // "empty", "ready" or "unavailable".
    std::string_view coverageStatus = "empty";
    [[nodiscard]] bool rewind() const { return selectedTimestampMs.has_value(); }
    friend bool operator==(RoomToolsView const&, RoomToolsView const&) = default;
};

// Under the core lock. `ballistics` null: no coverage.
[[nodiscard]] RoomToolsView room_tools_build_timeline(RoomTimeline& timeline, std::int64_t now_ms,
                                                      Ballistics const* ballistics);

void serialize_room_tools_view(RoomToolsView const& view, json::Writer& w);
// The same text as the event payload.
[[nodiscard]] std::string room_tools_view_to_response(RoomToolsView const& view);

// Ballistics that cannot be had mean no coverage, never a failure.
[[nodiscard]] std::expected<RoomToolsView, CommandError>
room_tools_snapshot_view(DesktopState& state, WallClock const& clock = system_wall_clock());

// Check, switch and build under one hold of the core lock, so the answer shows
// the selection just made. A refusal changes nothing.
[[nodiscard]] std::expected<RoomToolsView, CommandError>
core_room_tools_select_live(DesktopState& state, std::uint64_t account_generation,
                            std::uint64_t room_generation, std::uint64_t expected_revision,
                            WallClock const& clock = system_wall_clock());
[[nodiscard]] std::expected<RoomToolsView, CommandError>
core_room_tools_select_frame(DesktopState& state, std::uint64_t account_generation,
                             std::uint64_t room_generation, std::uint64_t expected_revision,
                             std::int64_t timestamp_ms, WallClock const& clock = system_wall_clock());

} // namespace roost
