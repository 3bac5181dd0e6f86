#pragma once

// The room operations of the desktop core: starting a connection, sending an
// operation, leaving, and taking in what a connection reports. Each runs
// under one hold of the core lock and never waits on the network there:
// handing an operation to the connection only queues it.

#include "base/command_error.hpp"
#include "base/time.hpp"
#include "desktop-core/rooms/room_channel.hpp"
#include "desktop-core/rooms/room_state.hpp"
#include "desktop-core/service.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

namespace roost {

// The generations a caller saw when it began; an unset one is not checked.
struct ExpectedGenerations {
    std::optional<std::uint64_t> account;
    std::optional<std::uint64_t> room;
};

inline constexpr std::string_view room_code_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t room_code_length = 6;
inline constexpr std::size_t room_callsign_max_chars = 32;
inline constexpr std::size_t room_plan_import_max_bytes = 1'999'968;
inline constexpr std::size_t room_op_max_bytes = 262'144;

// Trimmed and upper-cased; nothing unless six alphabet characters remain.
[[nodiscard]] std::optional<std::string> room_normalise_code(std::string_view code);

// Nothing when the event belongs to a replaced or left connection, or when
// there is nothing to publish; else the view of the changed state.
[[nodiscard]] std::expected<std::optional<RoomView>, CommandError>
apply_room_client_event(DesktopState& state, std::uint64_t generation, RoomClientEvent event,
                        WallClock const& clock = system_wall_clock());

// The same for a pump that publishes the state itself: whether there is
// something to publish, without a copy of the state. What the state gave up
// is left in `event` (room_state_take_event), freed by the pump after the
// lock, once the pages have their view.
[[nodiscard]] std::expected<bool, CommandError>
take_room_client_event(DesktopState& state, std::uint64_t generation, RoomClientEvent& event,
                       WallClock const& clock = system_wall_clock());

[[nodiscard]] std::expected<RoomView, CommandError>
core_room_apply(DesktopState& state, std::optional<ExpectedGenerations> expected, Op op);
// The same for a caller that publishes the state next: no copy of it.
[[nodiscard]] std::expected<void, CommandError>
core_room_send(DesktopState& state, std::optional<ExpectedGenerations> expected, Op op);

[[nodiscard]] std::expected<RoomView, CommandError>
core_room_leave(DesktopState& state, std::optional<ExpectedGenerations> expected);

struct RoomConnected {
    RoomView view;
    Receiver<RoomClientEvent> events;
    // Where the pump of `events` runs: on the connection's thread.
    std::shared_ptr<RoomEventHandoff> handoff;
};

// Makes a new connection the current one. A join passes the account
// generation only. The thread starts before anything
// changes; when it cannot start, the state stays as it was.
[[nodiscard]] std::expected<RoomConnected, CommandError>
core_room_connect(DesktopState& state, std::string_view code, std::string_view callsign,
                  std::optional<ExpectedGenerations> expected);

} // namespace roost
