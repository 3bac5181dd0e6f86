#pragma once

// The live connection of a joined room: one operating-system thread with its
// own io_context per connection, keeping one WebSocket session to the room
// server alive after another. It greets the server, forwards the user's
// operations, keeps a sequence-checked copy of the room and reports to the
// room event pump through its event channel, reconnecting after every drop
// with growing delays. It shares nothing with the rest of the program but its
// two channels, the process-wide resume table and the pump that it runs on
// its thread after it has reported (through its RoomEventHandoff).

#include "base/sync.hpp"
#include "desktop-core/rooms/room_channel.hpp"
#include "desktop-core/rooms/room_server_msg.hpp"
#include "desktop-core/rooms/room_state.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace roost {

// Frames larger than this are refused by the socket.
inline constexpr std::size_t room_frame_max_bytes = 16 * 1024 * 1024;
// Operations sent and not yet confirmed that a connection keeps, to send
// again what a drop lost.
inline constexpr std::size_t room_unconfirmed_max = 1024;

struct RoomConnectParams {
    std::string url;
    std::string client_id;
    std::string callsign;
    std::optional<std::string> token;
    RoomOpReceiver ops;
    Sender<RoomClientEvent> events;
    RoomSocketOptions options;
    // Told after each report and at the end; absent, nobody is told.
    std::shared_ptr<RoomEventHandoff> handoff;
};

// Keeps A-Z a-z 0-9 - . _ ~ and writes every other byte as %XX (upper case).
[[nodiscard]] std::string room_url_encode_component(std::string_view bytes);

// The room socket URL for a service base (http→ws, https→wss, trailing "/"
// removed): base/ws/CODE?cid=…&name=…&view=command.
[[nodiscard]] std::string room_socket_url(std::string_view service_base, std::string_view code,
                                          std::string_view client_id, std::string_view callsign);

struct RoomSocketStart {
    RoomOpSender ops;
    Receiver<RoomClientEvent> events;
    // A pump attached here runs on the connection's thread; one that reads
    // `events` on a thread of its own needs none.
    std::shared_ptr<RoomEventHandoff> handoff;
};

// Starts the thread. Fails (with the system's text) only when the thread
// cannot be created; nothing is running then.
[[nodiscard]] std::expected<RoomSocketStart, std::string>
room_socket_thread_start(std::string_view service_base, std::string_view code, std::string_view client_id,
                         std::string_view callsign, std::optional<std::string> token,
                         RoomSocketOptions options);

// The thread's body: runs the connect loop until it ends.
void room_socket_thread_main(RoomConnectParams params);

// 400 ms for the first reconnect, then 400 × 2^min(n, 5) ms, at most 10 s.
[[nodiscard]] std::chrono::milliseconds room_reconnect_delay(std::uint32_t attempt);

// ---- server messages ----

enum class ApplyOutcome : std::uint8_t { Continue, Resync, Closed };

// Applies one message to the session's room copy and reports it. A `spare`
// that holds a copy of the room as it was before the message is brought up to
// date alongside it and moved into the Snapshot event, so that a batch reports
// its room without copying it on the way; the session makes the next spare
// once the pump has run. Whatever the message, the spare is left empty or
// equal to the room.
[[nodiscard]] ApplyOutcome room_session_apply_server_msg(ServerMsg msg, std::optional<Room>& room,
                                                         std::string const& you,
                                                         Sender<RoomClientEvent> const& events,
                                                         std::optional<Room>* spare = nullptr);

// Whether the server refuses the member for good with this error.
[[nodiscard]] bool room_error_is_final(std::string_view code, bool has_room);

// ---- resume tokens of guests ----

struct RoomResumeKey {
    // The socket URL up to its first "?".
    std::string url;
    std::string cid;
    friend bool operator==(RoomResumeKey const&, RoomResumeKey const&) = default;
};

inline constexpr std::size_t room_resume_table_max = 32;

struct RoomResume {
    std::string you;
    std::string resume_token;
};

[[nodiscard]] RoomResumeKey room_resume_key(std::string_view url, std::string_view cid);
[[nodiscard]] std::optional<RoomResume> room_resume_token_lookup(RoomResumeKey const& key);
void room_resume_token_store(RoomResumeKey const& key, std::string you, std::string resume_token);
// Every key in the table, oldest first (tests).
[[nodiscard]] std::vector<RoomResumeKey> room_resume_table_keys();

} // namespace roost
