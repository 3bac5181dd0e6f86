#pragma once

// The messages of the room WebSocket: one compact JSON value per text frame,
// tagged by its member "t". The client sends a hello that opens (and after a
// resync reopens) its session, one operation, or a ping; the room server sends
// a whole room, an ordered batch of operations, the member list, an error, or
// the answer to a ping. A server frame that does not read as a message is
// dropped whole by the connection, without a report or a log line: nothing of
// it is applied.

#include "base/json_error.hpp"
#include "desktop-core/rooms/room_model.hpp"
#include "desktop-core/rooms/room_ops.hpp"
#include "desktop-core/rooms/room_wire.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace roost {

// ---- client messages ----

struct ClientHello {
    // The client id at first, later the id the server gave this member.
    std::string cid;
    // The callsign.
    std::string name;
    MemberView view = MemberView::Command;
    // The signed-in account's session token.
    std::optional<std::string> token;
    std::optional<std::string> resumeToken;
    friend bool operator==(ClientHello const&, ClientHello const&) = default;
};

struct ClientOp {
    Op op;
    friend bool operator==(ClientOp const&, ClientOp const&) = default;
};

struct ClientPing {
    friend bool operator==(ClientPing const&, ClientPing const&) = default;
};

using ClientMsg = std::variant<ClientHello, ClientOp, ClientPing>;

// Appends the message's text. Only an operation can fail: one holding a number
// that is not finite is refused as room_encode_op refuses it, and nothing is
// appended.
[[nodiscard]] std::expected<void, RoomEncodeError> room_write_client_msg(ClientMsg const& msg,
                                                                         std::string& out);

// Appends the text room_write_client_msg writes for ClientOp{op}, and answers
// the length of the operation's own text inside it (what its size cap
// counts), so that one encoding serves the check and the socket.
[[nodiscard]] std::expected<std::size_t, RoomEncodeError> room_write_client_op(Op const& op,
                                                                               std::string& out);

// The sending half of a room socket.
class RoomFrameSink {
public:
    virtual ~RoomFrameSink() = default;
    // Sends one text frame; the socket's error text when it cannot.
    [[nodiscard]] virtual std::expected<void, std::string> send_text(std::string_view frame) = 0;
};

struct [[nodiscard]] RoomSendError {
    enum class Kind : std::uint8_t { Encode, Socket };
    Kind kind = Kind::Socket;
    std::string message;
    friend bool operator==(RoomSendError const&, RoomSendError const&) = default;
};

// Writes the message and sends it as one text frame; an operation that cannot
// be encoded is not sent.
[[nodiscard]] std::expected<void, RoomSendError> room_send_client_msg(RoomFrameSink& sink,
                                                                      ClientMsg const& msg);

// ---- server messages ----

struct ServerSnapshot {
    Room room;
    // The id the server gave this member.
    std::string you;
    std::optional<std::string> resumeToken;
    friend bool operator==(ServerSnapshot const&, ServerSnapshot const&) = default;
};

struct ServerOps {
    // The room's sequence number after this batch.
    std::uint64_t seq = 0;
    std::vector<Op> ops;
    // The member id of the batch's sender, by which the connection knows
    // its own operations among those of members who share its name.
    std::string by;
    friend bool operator==(ServerOps const&, ServerOps const&) = default;
};

struct ServerPresence {
    MemberMap members;
    friend bool operator==(ServerPresence const&, ServerPresence const&) = default;
};

struct ServerError {
    std::string code;
    std::string message;
    std::optional<std::string> requestId;
    friend bool operator==(ServerError const&, ServerError const&) = default;
};

struct ServerPong {
    friend bool operator==(ServerPong const&, ServerPong const&) = default;
};

// Alternatives in the order of server_msg_tags.
using ServerMsg = std::variant<ServerSnapshot, ServerOps, ServerPresence, ServerError, ServerPong>;

inline constexpr std::array<std::string_view, 5> server_msg_tags{"snapshot", "ops", "presence", "error",
                                                                 "pong"};

// The kind of a message from the value of its "t": a string equal to one of
// server_msg_tags.
[[nodiscard]] json::Result<std::size_t> room_wire_match_server_msg_tag(json::Value const& value);

// Reads one server frame: a JSON object tagged by "t" anywhere among its
// members, then only white space. A second "t", a field of the message given
// twice, a required field missing, and any record or operation inside that
// fails, fail the whole frame.
[[nodiscard]] json::Result<ServerMsg> room_wire_decode_server_msg(std::string_view text);

// Writes a server message the way the room server does (the stand-in room
// server and the tests speak with it).
void room_encode_server_msg(ServerMsg const& msg, std::string& out);

} // namespace roost
