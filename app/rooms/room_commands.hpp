#pragma once

// The room commands and the room's publication. The front end acts on the
// joined room through seven commands: create and join (asynchronous: their
// request to the web service runs on a worker with no lock held), apply and
// leave with their scoped forms, and snapshot. After every change of the
// room state the publication brings the saved room reference in the settings
// up to date and sends `roost://room` to every page; the room event pump
// does the same for what a room connection reports.

#include "app/dispatcher.hpp"
#include "base/command_error.hpp"
#include "base/sync.hpp"
#include "desktop-core/rooms/room_channel.hpp"
#include "desktop-core/rooms/room_state.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

class Shell;

// Saves the room reference when it changed, emits `roost://room` and answers
// the published view. Strict: a poisoned settings lock fails the call. A
// settings file that cannot be written never fails it (the change it
// records has already happened): the failure is logged and
// `roost://settings-warning` tells the pages.
[[nodiscard]] std::expected<RoomView, CommandError> publish_room_state(Shell& app, bool strict);
// The same, answering the published view as the JSON text the pages got,
// without a copy of the room state.
[[nodiscard]] std::expected<std::string, CommandError> publish_room_state_text(Shell& app, bool strict);

// Starts the room event pump of one connection; returns at once. The pump
// runs on the connection's thread through `handoff`, each time the
// connection has reported, and ends when the connection's event channel
// ends.
void spawn_room_client(Shell& app, std::uint64_t generation, Receiver<RoomClientEvent> events,
                       std::shared_ptr<RoomEventHandoff> handoff);
// Pumps still running (for tests, which wait for theirs to end).
[[nodiscard]] std::size_t room_pumps_running();

// Ends the room work that outlives the commands, once the shell's loop has
// ended and before the shell and the runtime go: from its return on, no
// pump reaches the shell, the live connection closes (the saved room
// reference stays, for the next start) and a create or join still running
// closes the connection it makes. Any thread but a pump's.
void room_work_end(Shell& app);

// The command bodies of create and join. Each blocks: a worker thread.
[[nodiscard]] std::expected<RoomView, CommandError>
room_create(Shell& app, std::string_view team, std::optional<MapName> map, std::string_view callsign);
[[nodiscard]] std::expected<RoomView, CommandError> room_join(Shell& app, std::string_view code,
                                                              std::string_view callsign);

// `roost_room_create`, `roost_room_join`, `roost_room_apply`,
// `roost_room_apply_scoped`, `roost_room_leave`, `roost_room_leave_scoped`,
// `roost_room_snapshot`.
void register_room_commands(Dispatcher& dispatcher);

} // namespace roost
