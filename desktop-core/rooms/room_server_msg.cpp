/*
 * Turns client messages into JSON text and JSON text into server messages, and can encode server
 * messages too. On the way out, a message is encoded in full before the frame sink sees any of it.
 * On the way in, the tag is found first and turned into an index, which chooses the record that
 * fills the message struct. The tag table, the cases of message_of_kind and the order of the
 * ServerMsg variant must agree on that index, because the encoder picks its tag by the variant's
 * own index. No state is kept between calls.
 */
#include "desktop-core/rooms/room_server_msg.hpp"

#include "base/json_writer.hpp"
#include "desktop-core/rooms/room_read.hpp"

namespace roost {

using json::Result;
using json::Value;
using room_read::Need;
using room_read::Path;
using room_read::UnknownKeys;

// ---- client messages ----

std::expected<void, RoomEncodeError> room_write_client_msg(ClientMsg const& msg, std::string& out) {
    // Checked before the writer is created, so a refused operation leaves `out` as it was.
    if (auto const* op = std::get_if<ClientOp>(&msg); op && !room_op_is_finite(op->op))
        return std::unexpected(room_non_finite_error());
    json::Writer w(out, room_json_write_options());
    w.begin_object();
    struct Members {
        json::Writer& w;
        void operator()(ClientHello const& hello) const {
            w.member("t", "hello");
            w.member("cid", hello.cid);
            w.member("name", hello.name);
            w.member("view", room_word(hello.view));
            // An unset token is left out altogether, not written as null; the same goes for
            // resumeToken.
            if (hello.token)
                w.member("token", *hello.token);
            if (hello.resumeToken)
                w.member("resumeToken", *hello.resumeToken);
        }
        void operator()(ClientOp const& op) const {
            w.member("t", "op");
            w.key("op");
            room_write_op(op.op, w);
        }
        void operator()(ClientPing const&) const { w.member("t", "ping"); }
    };
    std::visit(Members{w}, msg);
    w.end_object();
    return {};
}

// Appends the whole frame to `out` but returns the size of the operation's own JSON, without the
// envelope around it.
std::expected<std::size_t, RoomEncodeError> room_write_client_op(Op const& op, std::string& out) {
    // The message's head is what the writer puts before the operation.
    static constexpr std::string_view head = R"({"t":"op","op":)";
    std::size_t const start = out.size();
    out.append(head);
    if (auto written = room_encode_op(op, out); !written) {
        // Takes back the head and whatever followed it, so that on failure `out` again ends where
        // the caller left it.
        out.resize(start);
        return std::unexpected(std::move(written.error()));
    }
    // Measured before the closing brace goes on. For an operation of 40 bytes, `out` has grown by
    // 15 + 40 here, the result is 40, and the finished frame is 56 bytes long.
    std::size_t const bytes = out.size() - start - head.size();
    out.push_back('}');
    return bytes;
}

// The error kind tells the caller how far it got: Encode means nothing was handed to the sink,
// Socket means the sink itself reported the failure.
std::expected<void, RoomSendError> room_send_client_msg(RoomFrameSink& sink, ClientMsg const& msg) {
    std::string text;
    text.reserve(128);
    if (auto written = room_write_client_msg(msg, text); !written)
        return std::unexpected(
            RoomSendError{RoomSendError::Kind::Encode, std::move(written.error().message)});
    if (auto sent = sink.send_text(text); !sent)
        return std::unexpected(RoomSendError{RoomSendError::Kind::Socket, std::move(sent.error())});
    return {};
}

// ---- server messages ----

namespace {

constexpr Path W = Path::Wire;

constexpr auto read_text = [](Value& v) { return room_read::text<W>(v); };
constexpr auto read_optional_text = [](Value& v) { return room_read::optional_text<W>(v); };

using room_read::field;

// The order of the fields in these records is part of the wire format, since the array form
// matches elements to fields by position. In the object form the "t" member is still present when
// the record is read and no record names it, so unknown keys have to be skipped.
constexpr auto snapshot_record =
    room_read::record<ServerSnapshot>("ServerSnapshot", UnknownKeys::Skip,
                                      field("room", Need::Required, &ServerSnapshot::room,
                                            [](Value& v) { return room_wire_decode_room(std::move(v)); }),
                                      field("you", Need::Required, &ServerSnapshot::you, read_text),
                                      field("resumeToken", &ServerSnapshot::resumeToken, read_optional_text));
constexpr auto ops_record = room_read::record<ServerOps>(
    "ServerOps", UnknownKeys::Skip, field("seq", Need::Required, &ServerOps::seq, room_wire_content_to_u64),
    field("ops", Need::Required, &ServerOps::ops,
          [](Value& v) { return room_wire_decode_op_list(std::move(v)); }),
    field("by", Need::Required, &ServerOps::by, read_text));
constexpr auto presence_record = room_read::record<ServerPresence>(
    "ServerPresence", UnknownKeys::Skip,
    field("members", Need::Required, &ServerPresence::members,
          [](Value& v) { return room_wire_decode_member_map(std::move(v)); }));
constexpr auto error_record = room_read::record<ServerError>(
    "ServerError", UnknownKeys::Skip, field("code", Need::Required, &ServerError::code, read_text),
    field("message", Need::Required, &ServerError::message, read_text),
    field("requestId", &ServerError::requestId, read_optional_text));

// The envelope's object form, or its array form: the tag first, then the
// variant's fields in declared order, an optional last one left off at will.
template <class R, class... E>
Result<ServerMsg> fields(Value& value, room_read::Record<R, E...> const& rec) {
    // The reader made here is bound to `out`, and both forms fill the struct through it.
    R out{};
    auto read = room_read::fields_of<W>(rec, out);
    if (value.is_object()) {
        TRY(room_read::read_object<W>(value, rec.fields, rec.unknown, read));
        return out;
    }
    auto& elements = value.as_array();
    // The tag is not counted. The array must not be empty, or the subtraction would wrap around;
    // the decoder rejects an empty one before it gets here. An array of tag, code and message has
    // length 2: element 1 goes to field 0, element 2 to field 1, and requestId stays unset.
    std::size_t const length = elements.size() - 1;
    TRY(room_read::check_array_length(length, rec.fields, "tuple variant ServerMsg"));
    for (std::size_t i = 0; i < length; ++i)
        TRY(read(i, elements[i + 1]));
    return out;
}

// `kind` is an index into server_msg_tags. The value is consumed, as the room, operation and
// member readers move out of it.
Result<ServerMsg> message_of_kind(Value& value, std::size_t kind) {
    switch (kind) {
    case 0:
        return fields(value, snapshot_record);
    case 1:
        return fields(value, ops_record);
    case 2:
        return fields(value, presence_record);
    case 3:
        return fields(value, error_record);
    case 4:
        // A pong has no fields, so its array form may hold the tag alone: three elements are
        // reported as length 2. Extra members of the object form are ignored.
        if (value.is_array() && value.as_array().size() > 1)
            return std::unexpected(
                json::invalid_length(value.as_array().size() - 1, "0 elements in sequence"));
        return ServerPong{};
    }
    // Reached only if the tag table has an entry without a case above.
    return std::unexpected(json::custom_error("unreachable message kind"));
}

} // namespace

Result<std::size_t> room_wire_match_server_msg_tag(Value const& value) {
    if (!value.is_string())
        return std::unexpected(room_read::wrong_type(value, "variant identifier"));
    std::size_t const index = room_read::find_word(server_msg_tags, value.as_string());
    // find_word answers with the table's size when no tag matches.
    if (index == server_msg_tags.size())
        return std::unexpected(json::unknown_variant(value.as_string(), server_msg_tags));
    return index;
}

Result<ServerMsg> room_wire_decode_server_msg(std::string_view text) {
    Value value = TRY(wire_json_buffer_value(text));
    if (value.is_array()) {
        auto const& elements = value.as_array();
        if (elements.empty())
            return std::unexpected(json::invalid_length(0, "tuple variant ServerMsg with a tag"));
        std::size_t const kind = TRY(room_wire_match_server_msg_tag(elements.front()));
        return message_of_kind(value, kind);
    }
    if (!value.is_object())
        return std::unexpected(room_read::wrong_type(value, "internally tagged enum ServerMsg"));
    std::optional<std::size_t> kind;
    // The tag may stand anywhere among the members, so the scan goes on to the end and catches a
    // second one. The duplicate check comes before the match, so a repeated "t" is reported as
    // such whatever its value.
    for (auto const& member : value.as_object()) {
        if (member.key != "t")
            continue;
        if (kind)
            return std::unexpected(json::duplicate_field("t"));
        kind = TRY(room_wire_match_server_msg_tag(member.value));
    }
    if (!kind)
        return std::unexpected(json::missing_field("t"));
    // The tag is held as an index by now, not as a view into `value`, so the fields can be moved
    // out freely.
    return message_of_kind(value, *kind);
}

void room_encode_server_msg(ServerMsg const& msg, std::string& out) {
    json::Writer w(out, room_json_write_options());
    w.begin_object();
    w.member("t", server_msg_tags[msg.index()]);
    // One overload for each kind of message; std::visit does not compile if the variant gains one
    // that has none here.
    struct Members {
        json::Writer& w;
        void operator()(ServerSnapshot const& m) const {
            w.key("room");
            room_encode_room(m.room, w);
            w.member("you", m.you);
            if (m.resumeToken)
                w.member("resumeToken", *m.resumeToken);
        }
        void operator()(ServerOps const& m) const {
            w.member_u64("seq", m.seq);
            w.key("ops");
            w.begin_array();
            for (auto const& op : m.ops)
                room_write_op(op, w);
            w.end_array();
            w.member("by", m.by);
        }
        void operator()(ServerPresence const& m) const { serialize_room_members(w, m.members); }
        void operator()(ServerError const& m) const {
            w.member("code", m.code);
            w.member("message", m.message);
            if (m.requestId)
                w.member("requestId", *m.requestId);
        }
        // The tag written above is the whole message.
        void operator()(ServerPong const&) const {}
    };
    std::visit(Members{w}, msg);
    w.end_object();
}

} // namespace roost
