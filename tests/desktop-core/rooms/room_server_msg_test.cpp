// The room socket's messages: the client's exact texts, and the server frames
// read or refused.

#include "base/try.hpp"
#include "desktop-core/rooms/room_server_msg.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace roost {
namespace {

// Pins down the exact text written for client messages, and which server frames are read or
// refused and with what wording. Small helpers turn a message into its text, or a frame into its
// error text, so most checks are plain string comparisons. Field order, number form and error
// wording are thus all part of what is held fixed. A recording sink takes the place of the socket
// to show what is sent and how failures come back. One minimal room text serves the snapshot cases
// in both the object and the array form.
std::string client_text(ClientMsg const& msg) {
    std::string out;
    auto written = room_write_client_msg(msg, out);
    EXPECT_TRUE(written) << written.error().message;
    return out;
}

// Acceptance is returned as a marker string, so a frame that should have been refused shows up in
// the table checks as a readable mismatch rather than a bare false.
std::string refusal(std::string_view text) {
    auto msg = room_wire_decode_server_msg(text);
    return msg ? std::string("<accepted>") : msg.error().to_string();
}

// Leaves out the map, zone, lock and both timestamps, so each snapshot read from it also shows
// that a room may lack them. Snapshots relies on "code" being its key, and other checks expect seq
// to be 10.
constexpr std::string_view room_text =
    R"({"code":"ABC234","team":"Red","round":0,"shapes":{},"requests":{},"squads":{},"members":{},"chat":[],"seq":10})";

// The extra text is pasted just before the closing brace, so it must be empty or start with a
// comma. Passing ,"resumeToken":null gives a frame ending in "you":"c1","resumeToken":null}.
std::string snapshot(std::string_view extra) {
    return std::string(R"({"t":"snapshot","room":)") + std::string(room_text) + R"(,"you":"c1")" +
           std::string(extra) + "}";
}

// Unset optionals are left out rather than written as null, and a resume token may appear without
// the other token. Quotes inside a name are escaped.
TEST(RoomClientMsg, ExactTexts) {
    EXPECT_EQ(client_text(ClientHello{"c1", "Ada", MemberView::Command, {}, {}}),
              R"({"t":"hello","cid":"c1","name":"Ada","view":"command"})");
    EXPECT_EQ(
        client_text(ClientHello{"c1", "A \"d\" a", MemberView::Battlefield, "tok", "res"}),
        R"({"t":"hello","cid":"c1","name":"A \"d\" a","view":"battlefield","token":"tok","resumeToken":"res"})");
    EXPECT_EQ(client_text(ClientHello{"c1", "Ada", MemberView::Logistics, {}, "res"}),
              R"({"t":"hello","cid":"c1","name":"Ada","view":"logistics","resumeToken":"res"})");
    EXPECT_EQ(client_text(ClientPing{}), R"({"t":"ping"})");
    EXPECT_EQ(client_text(ClientOp{ReqClaimOp{"r1", "c1", 42}}),
              R"({"t":"op","op":{"op":"req.claim","id":"r1","by":"c1","ts":42}})");
    // Whole coordinates keep a fraction or an exponent: 0 is written as 0.0, 3 as 3.0 and 1e16 as
    // 1e+16. The empty optional before the timestamp vanishes, while the zero timestamp is still
    // written.
    EXPECT_EQ(client_text(ClientOp{ShapePutOp{ArtyShape{"a", {1e16, 0}, {0.5, 3}, "b", {}, 0}}}),
              R"({"t":"op","op":{"op":"shape.put","shape":{"kind":"arty","id":"a","gun":[1e+16,0.0],)"
              R"("target":[0.5,3.0],"by":"b","ts":0}}})");
}

// The command writes the message once, for its size check and for the
// socket: the same bytes as the socket's own writer, the cap counting the
// operation alone.
TEST(RoomClientMsg, OperationWrittenOnceForItsCheckAndTheSocket) {
    for (Op const& op :
         {Op{ReqClaimOp{"r1", "c1", 42}}, Op{ChatOp{"h\u00e9 \"there\"", "cl-1"}},
          Op{ShapePutOp{ArtyShape{"a", {1e16, 0}, {0.5, 3}, "b", {}, 0}}}, Op{PlanImportOp{"req", 7, {}}}}) {
        // Starting from text already in the buffer shows that the writer appends and does not
        // overwrite.
        std::string out = "kept";
        auto bytes = room_write_client_op(op, out);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(out, "kept" + client_text(ClientOp{op}));
        std::string alone;
        ASSERT_TRUE(room_encode_op(op, alone));
        // The count leaves out the envelope and the text already there. For the req.claim case the
        // operation is 46 bytes; the envelope adds 16, so the whole message is 62.
        EXPECT_EQ(*bytes, alone.size());
    }
    // A failed write must leave the buffer as it was, including no trace of the envelope's
    // opening.
    std::string out = "kept";
    EXPECT_FALSE(room_write_client_op(
        ShapePutOp{TextShape{"t", {std::numeric_limits<double>::infinity(), 0}, "x", "c", "b"}}, out));
    EXPECT_EQ(out, "kept");
}

// Keeps its own copy of each frame, because a string_view need not stay valid after the call. With
// failure set, it returns that text and records nothing.
struct RecordingSink final : RoomFrameSink {
    std::vector<std::string> frames;
    std::optional<std::string> failure;
    std::expected<void, std::string> send_text(std::string_view frame) override {
        if (failure)
            return std::unexpected(*failure);
        frames.emplace_back(frame);
        return {};
    }
};

TEST(RoomClientMsg, SendingWritesOneFrameOrNone) {
    RecordingSink sink;
    ASSERT_TRUE(room_send_client_msg(sink, ClientPing{}));
    ClientMsg const hello = ClientHello{"c1", "Ada", MemberView::Command, {}, {}};
    ASSERT_TRUE(room_send_client_msg(sink, hello));
    // Sending the same message again must give an identical frame, so nothing may carry over from
    // one send to the next.
    ASSERT_TRUE(room_send_client_msg(sink, hello));
    EXPECT_EQ(sink.frames,
              (std::vector<std::string>{R"({"t":"ping"})", client_text(hello), client_text(hello)}));

    // An operation that would carry a number that is not finite never leaves.
    auto refused = room_send_client_msg(
        sink,
        ClientOp{ShapePutOp{TextShape{"t", {std::numeric_limits<double>::quiet_NaN(), 0}, "x", "c", "b"}}});
    // Encoding fails before the sink is called, so the count stays at three: one ping and two
    // hellos.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RoomSendError::Kind::Encode);
    EXPECT_EQ(sink.frames.size(), 3u);

    // From here on the sink refuses everything. Its text must come back unchanged, under the
    // Socket kind, so a caller can tell a lost connection from a message that could not be
    // written.
    sink.failure = "socket closed";
    auto failed = room_send_client_msg(sink, ClientPing{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (RoomSendError{RoomSendError::Kind::Socket, "socket closed"}));
}

TEST(RoomServerMsg, Snapshots) {
    // The unknown key holds an object with its own "t", which must neither be taken for the
    // frame's tag nor cause a refusal.
    auto msg = room_wire_decode_server_msg(snapshot(R"(,"resumeToken":"rt","extra":{"t":1})"));
    ASSERT_TRUE(msg) << msg.error().to_string();
    auto const& s = std::get<ServerSnapshot>(*msg);
    EXPECT_EQ(s.room.code, "ABC234");
    EXPECT_EQ(s.room.seq, 10u);
    EXPECT_EQ(s.you, "c1");
    EXPECT_EQ(s.resumeToken, "rt");
    // An absent resume token and an explicit null both read as no token.
    EXPECT_FALSE(std::get<ServerSnapshot>(MUST(room_wire_decode_server_msg(snapshot("")))).resumeToken);
    EXPECT_FALSE(
        std::get<ServerSnapshot>(MUST(room_wire_decode_server_msg(snapshot(R"(,"resumeToken":null)"))))
            .resumeToken);
    // A room with keys this client does not know still reads.
    std::string theme = snapshot("");
    // The first "code" is the room's own, so the new key lands inside the room and not in the
    // envelope. If it were not found, insert would throw out_of_range.
    theme.insert(theme.find(R"("code")"), R"("theme":"dark",)");
    EXPECT_EQ(refusal(theme), "<accepted>");
}

TEST(RoomServerMsg, OpsPresenceErrorsAndPongs) {
    // The sequence number is the largest 64-bit value and would not survive a trip through a
    // double. The second operation has its tag after its field, so key order must not matter.
    auto ops = std::get<ServerOps>(MUST(room_wire_decode_server_msg(
        R"({"t":"ops","seq":18446744073709551615,"ops":[{"op":"round.new"},{"id":"z","op":"zone.set"}],"by":"c2"})")));
    EXPECT_EQ(ops.seq, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(ops.ops, (std::vector<Op>{RoundNewOp{}, ZoneSetOp{"z"}}));
    EXPECT_EQ(ops.by, "c2");

    // The tag comes last here, so the decoder has to hold on to the members until it knows the
    // kind of message.
    auto presence = std::get<ServerPresence>(MUST(room_wire_decode_server_msg(
        R"({"members":{"c1":{"cid":"c1","name":"Ada","view":"command","connected":true,"lastSeen":5}},"t":"presence"})")));
    EXPECT_EQ(presence.members.at("c1").name, "Ada");

    auto error = std::get<ServerError>(
        MUST(room_wire_decode_server_msg(R"({"code":"full","t":"error","message":""})")));
    EXPECT_EQ(error, (ServerError{"full", "", std::nullopt}));
    // A null requestId is the same as none, and a string is kept.
    auto with_id = std::get<ServerError>(
        MUST(room_wire_decode_server_msg(R"({"t":"error","code":"c","message":"m","requestId":null})")));
    EXPECT_FALSE(with_id.requestId);
    EXPECT_EQ(std::get<ServerError>(MUST(room_wire_decode_server_msg(
                                        R"({"t":"error","code":"c","message":"m","requestId":"r"})")))
                  .requestId,
              "r");

    // A pong ignores its other keys whatever their types, even a seq that is a string. Whitespace
    // around the frame is allowed, including a final newline.
    EXPECT_TRUE(std::holds_alternative<ServerPong>(
        MUST(room_wire_decode_server_msg(R"( {"t":"pong","seq":"x","t2":[1,{}]}   )"
                                         "\n"))));
}

// Whole messages are compared, positions included. Columns count from 1: {"t":"pong"} is 12
// characters, so a stray x right after it is at column 13, while empty input reports column 0.
TEST(RoomServerMsg, Refusals) {
    std::string const tags = "one of `snapshot`, `ops`, `presence`, `error`, `pong`";
    // Tags are case-sensitive, and repeated keys are refused even when their values agree. Numbers
    // are quoted by value, so 5e0 is reported as 5.0, and 1e999 is refused rather than becoming
    // infinity. An unknown key that a room would ignore is an error inside an imported plan.
    std::vector<std::pair<std::string, std::string>> const cases = {
        {R"({"t":"Snapshot"})", "unknown variant `Snapshot`, expected " + tags},
        {R"({"t":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"t":"pong","t":"pong"})", "duplicate field `t`"},
        {R"({"code":"c","message":"m"})", "missing field `t`"},
        {R"("pong")", "invalid type: string \"pong\", expected internally tagged enum ServerMsg"},
        {R"({"t":"pong"}x)", "trailing characters at line 1 column 13"},
        {R"({"t":"pong"} {})", "trailing characters at line 1 column 14"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"t":"error","code":"c"})", "missing field `message`"},
        {R"({"t":"error","code":"c","message":"m","code":"d"})", "duplicate field `code`"},
        {R"({"t":"error","code":5,"message":"m"})", "invalid type: integer `5`, expected a string"},
        {R"({"t":"ops","seq":-1,"ops":[],"by":"c"})", "invalid value: integer `-1`, expected u64"},
        {R"({"t":"ops","seq":5.0,"ops":[],"by":"c"})", "invalid type: floating point `5.0`, expected u64"},
        {R"({"t":"ops","seq":5e0,"ops":[],"by":"c"})", "invalid type: floating point `5.0`, expected u64"},
        {R"({"t":"ops","seq":"5","ops":[],"by":"c"})", "invalid type: string \"5\", expected u64"},
        {R"({"t":"ops","seq":5,"ops":[]})", "missing field `by`"},
        {R"({"t":"ops","seq":5,"by":"c","ops":[{"op":"round.new"},{"op":"nope"}]})",
         "unknown variant `nope`, expected one of `plan.import`, `shape.put`, `shape.del`, `req.put`, "
         "`req.claim`, "
         "`req.ack`, `req.deliver`, `req.del`, `squad.put`, `squad.del`, `member.set`, `map.set`, "
         "`zone.set`, "
         "`round.new`, `room.lock`, `chat`, `chat.msg`"},
        {R"({"t":"ops","seq":5,"by":"c","ops":[{"op":"shape.put","shape":{"kind":"text","id":"t","at":[1e999,0]}}]})",
         "number out of range at line 1 column 96"},
        {R"({"t":"ops","seq":5,"by":"c","ops":[{"op":"plan.import","requestId":"r","expectedSeq":0,)"
         R"("plan":{"shapes":[],"requests":[],"squads":[],"round":1}}]})",
         "unknown field `round`, expected one of `map`, `shapes`, `requests`, `squads`, `zone`"},
        {R"({"t":"presence"})", "missing field `members`"},
        {R"({"t":"presence","members":{"c":{"cid":"c"}}})", "missing field `name`"},
        {R"({"t":"snapshot","you":"c"})", "missing field `room`"},
        {snapshot(R"(,"you":"c2")"), "duplicate field `you`"},
    };
    for (auto const& [text, message] : cases)
        EXPECT_EQ(refusal(text), message) << text;
}

// The envelope's array form: the tag, then the fields in declared order.
TEST(RoomServerMsg, ArrayEnvelopes) {
    // The optional last field may be left off entirely, as here, or given as in the next check.
    auto snap = std::get<ServerSnapshot>(MUST(
        room_wire_decode_server_msg(std::string(R"(["snapshot",)") + std::string(room_text) + R"(,"c1"])")));
    EXPECT_EQ(snap.you, "c1");
    EXPECT_EQ(snap.room.seq, 10u);
    EXPECT_FALSE(snap.resumeToken);
    EXPECT_EQ(std::get<ServerSnapshot>(
                  MUST(room_wire_decode_server_msg(std::string(R"(["snapshot",)") + std::string(room_text) +
                                                   R"(,"c1","tok"])")))
                  .resumeToken,
              "tok");
    auto ops = std::get<ServerOps>(
        MUST(room_wire_decode_server_msg(R"(["ops",11,[{"op":"round.new"}],"somebody"])")));
    EXPECT_EQ(ops, (ServerOps{11, {RoundNewOp{}}, "somebody"}));
    auto presence = std::get<ServerPresence>(MUST(room_wire_decode_server_msg(
        R"(["presence",{"c1":{"cid":"c1","name":"Ada","view":"command","connected":true,"lastSeen":5}}])")));
    EXPECT_EQ(presence.members.at("c1").name, "Ada");
    EXPECT_EQ(std::get<ServerError>(MUST(room_wire_decode_server_msg(R"(["error","full","m"])"))),
              (ServerError{"full", "m", std::nullopt}));
    // In the array form too, null in the optional place reads the same as leaving it off.
    EXPECT_EQ(std::get<ServerError>(MUST(room_wire_decode_server_msg(R"(["error","full","m",null])"))),
              (ServerError{"full", "m", std::nullopt}));
    EXPECT_EQ(std::get<ServerError>(MUST(room_wire_decode_server_msg(R"(["error","full","m","r"])"))),
              (ServerError{"full", "m", "r"}));
    EXPECT_TRUE(std::holds_alternative<ServerPong>(MUST(room_wire_decode_server_msg(" [\"pong\"]\n"))));

    // Apart from the empty array, the reported lengths leave out the tag: ["error","c"] has length
    // 1 and ["error","c","m","r","x"] has length 4. The optional field is not part of the expected
    // 3, yet one extra element is accepted for it.
    std::vector<std::pair<std::string, std::string>> const refused = {
        {"[]", "invalid length 0, expected tuple variant ServerMsg with a tag"},
        {R"(["Pong"])",
         "unknown variant `Pong`, expected one of `snapshot`, `ops`, `presence`, `error`, `pong`"},
        {R"([1])", "invalid type: integer `1`, expected variant identifier"},
        {R"(["pong",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["error","c"])", "invalid length 1, expected tuple variant ServerMsg with 3 elements"},
        {R"(["error","c","m","r","x"])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["ops",5,[]])", "invalid length 2, expected tuple variant ServerMsg with 3 elements"},
        {R"(["ops",-1,[],"c"])", "invalid value: integer `-1`, expected u64"},
        {R"(["error","c","m"]x)", "trailing characters at line 1 column 18"},
        // The records inside keep their object form.
        {R"(["ops",5,[["round.new"]],"c"])", "invalid type: sequence, expected internally tagged enum Op"},
    };
    for (auto const& [text, message] : refused)
        EXPECT_EQ(refusal(text), message) << text;
}

// The result is the tag's place in the list snapshot, ops, presence, error, pong, counted from 0.
// A tag in the wrong case and a value that is not a string are both refused.
TEST(RoomServerMsg, TagMatcher) {
    EXPECT_EQ(MUST(room_wire_match_server_msg_tag(json::Value("snapshot"))), 0u);
    EXPECT_EQ(MUST(room_wire_match_server_msg_tag(json::Value("pong"))), 4u);
    EXPECT_FALSE(room_wire_match_server_msg_tag(json::Value("Pong")));
    EXPECT_FALSE(room_wire_match_server_msg_tag(json::Value()));
}

// An absent request id is left out, not written as null. The buffer is cleared between messages so
// that each comparison sees one message alone.
TEST(RoomServerMsg, WrittenTheWayTheServerWritesThem) {
    std::string out;
    room_encode_server_msg(ServerError{"locked", "Room is locked.", std::nullopt}, out);
    EXPECT_EQ(out, R"({"t":"error","code":"locked","message":"Room is locked."})");
    out.clear();
    room_encode_server_msg(ServerOps{3, {RoomLockOp{true}}, "c1"}, out);
    EXPECT_EQ(out, R"({"t":"ops","seq":3,"ops":[{"op":"room.lock","locked":true}],"by":"c1"})");
    out.clear();
    room_encode_server_msg(ServerPong{}, out);
    EXPECT_EQ(out, R"({"t":"pong"})");
}

} // namespace
} // namespace roost
