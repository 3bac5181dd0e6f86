#pragma once

// The room-server side of the room records: the wire readers, which take what
// the server sends, and the one set of writers, whose text goes to the server
// inside operations and to the page inside the views.
//
// Readers take over one value of the tree that wire_json_buffer_value builds
// from a server frame (objects keep every member in the order received,
// repeated keys too) and move its texts out. They accept only the forms the
// server writes: records as objects, names as strings. A key of the record met
// twice fails it, a required key missing fails it, and unknown keys are skipped
// (a plan refuses them). Any failure fails the whole value that carries it; the
// connection then drops the whole frame without a word, so the wording of these
// errors is seen only by tests.
//
// Writers: compact JSON, keys in declared order, an optional value that is not
// set left out, null only where it means something of its own (`map` and `zone`
// of a room or plan, `map` of "map.set", `id` of "zone.set", the clearing
// `squad` and `loadout` of "member.set"). Integers in plain decimal; floats as
// the shortest text that reads back the same, an integral value keeping ".0"
// and exponents signed (1e+16), whatever the writer's own float format. The
// record writers cannot fail and write a number that is not finite as null;
// room_encode_op refuses such an operation instead, so no member ever sends a
// coordinate the others would have to drop the whole batch for.

#include "base/json_error.hpp"
#include "base/json_value.hpp"
#include "base/json_writer.hpp"
#include "desktop-core/rooms/room_model.hpp"
#include "desktop-core/rooms/room_ops.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

// ---- reading ----

// One JSON value of a server text frame, with repeated keys kept, then only
// white space; numbers beyond a double are refused.
[[nodiscard]] json::Result<json::Value> wire_json_buffer_value(std::string_view text);

[[nodiscard]] json::Result<Room> room_wire_decode_room(json::Value&& value);
// Keyed as the object gives them; a key met again replaces the member before.
[[nodiscard]] json::Result<MemberMap> room_wire_decode_member_map(json::Value&& value);
[[nodiscard]] json::Result<Member> room_wire_decode_member(json::Value&& value);
[[nodiscard]] json::Result<SteamRef> room_wire_decode_steam_ref(json::Value&& value);
[[nodiscard]] json::Result<std::vector<ChatMsg>> room_wire_decode_chat_list(json::Value&& value);
[[nodiscard]] json::Result<ChatMsg> room_wire_decode_chat_msg(json::Value&& value);

[[nodiscard]] json::Result<Shape> room_wire_decode_shape(json::Value&& value);
[[nodiscard]] json::Result<ShapeMap> room_wire_decode_shape_map(json::Value&& value);
[[nodiscard]] json::Result<MapPoint> room_wire_decode_point(json::Value const& value);
[[nodiscard]] json::Result<std::vector<MapPoint>> room_wire_decode_point_list(json::Value const& value);
[[nodiscard]] json::Result<std::size_t> room_wire_decode_shape_kind(json::Value const& value);

[[nodiscard]] json::Result<SupplyRequest> room_wire_decode_supply_request(json::Value&& value);
[[nodiscard]] json::Result<Squad> room_wire_decode_squad(json::Value&& value);
[[nodiscard]] json::Result<RequestMap> room_wire_decode_request_map(json::Value&& value);
[[nodiscard]] json::Result<SquadMap> room_wire_decode_squad_map(json::Value&& value);

[[nodiscard]] json::Result<RoomPlan> room_wire_decode_room_plan(json::Value&& value);
[[nodiscard]] json::Result<std::vector<Shape>> room_wire_decode_shape_list(json::Value&& value);
[[nodiscard]] json::Result<std::vector<SupplyRequest>> room_wire_decode_request_list(json::Value&& value);
[[nodiscard]] json::Result<std::vector<Squad>> room_wire_decode_squad_list(json::Value&& value);

[[nodiscard]] json::Result<MapName> room_wire_decode_map_name(json::Value const& value);
[[nodiscard]] json::Result<MemberView> room_wire_decode_member_view(json::Value const& value);
[[nodiscard]] json::Result<MarkerKind> room_wire_decode_marker_kind(json::Value const& value);
[[nodiscard]] json::Result<SupplyKind> room_wire_decode_supply_kind(json::Value const& value);
[[nodiscard]] json::Result<RequestStatus> room_wire_decode_request_status(json::Value const& value);

[[nodiscard]] json::Result<std::uint32_t> room_wire_content_to_u32(json::Value const& value);
[[nodiscard]] json::Result<std::uint64_t> room_wire_content_to_u64(json::Value const& value);
// A signed 64-bit integer.
[[nodiscard]] json::Result<std::int64_t> room_wire_next_value(json::Value const& value);

[[nodiscard]] json::Result<Op> room_wire_decode_op(json::Value&& value);
[[nodiscard]] json::Result<std::size_t> room_wire_match_op_tag(json::Value const& value);
// All or nothing: the first operation that fails fails the list.
[[nodiscard]] json::Result<std::vector<Op>> room_wire_decode_op_list(json::Value&& value);

// ---- writing ----

// Compact, with the floats of the room records.
[[nodiscard]] json::WriteOptions room_json_write_options();

void room_json_encode_point(json::Writer& w, MapPoint point);
// The member "pts" with its points.
void room_json_encode_points(json::Writer& w, std::vector<MapPoint> const& pts);
// The member "width".
void room_json_encode_width(json::Writer& w, double width);
// The member "ts".
void room_json_encode_ts(json::Writer& w, std::int64_t ts);
// The member "map": the name, or null.
void room_json_encode_map_name(json::Writer& w, std::optional<MapName> map);

void room_encode_shape(Shape const& shape, json::Writer& w);
void room_encode_supply_request(SupplyRequest const& request, json::Writer& w);
void room_encode_squad(Squad const& squad, json::Writer& w);
void room_encode_chat_msg(ChatMsg const& msg, json::Writer& w);
void room_encode_member(Member const& member, json::Writer& w);
void room_encode_plan(RoomPlan const& plan, json::Writer& w);
// The member "plan".
void room_json_encode_plan(json::Writer& w, RoomPlan const& plan);
// A whole room, keys in declared order, `map` and `zone` null when not set.
void room_encode_room(Room const& room, json::Writer& w);

// Whether every coordinate and width the operation carries is finite.
[[nodiscard]] bool room_op_is_finite(Op const& op);

struct [[nodiscard]] RoomEncodeError {
    std::string message;
    friend bool operator==(RoomEncodeError const&, RoomEncodeError const&) = default;
};

// Why an operation holding a number that is not finite is not sent.
[[nodiscard]] RoomEncodeError room_non_finite_error();

// Appends the operation's text; an operation holding a number that is not
// finite is refused and nothing is appended.
[[nodiscard]] std::expected<void, RoomEncodeError> room_encode_op(Op const& op, std::string& out);
// Writes the operation object as the next value; the caller has checked
// room_op_is_finite.
void room_write_op(Op const& op, json::Writer& w);

// The members of the views, each preceded by a comma unless it comes first.
void room_view_encode_shapes(json::Writer& w, ShapeMap const& shapes);
void serialize_room_requests(json::Writer& w, RequestMap const& requests);
void room_view_encode_squads(json::Writer& w, SquadMap const& squads);
void serialize_room_members(json::Writer& w, MemberMap const& members);
void serialize_room_chat(json::Writer& w, std::vector<ChatMsg> const& chat);
void serialize_room_map_field(json::Writer& w, std::optional<MapName> map);

} // namespace roost
