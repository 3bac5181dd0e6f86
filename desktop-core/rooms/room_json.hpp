#pragma once

// The page decoders: the room operations and the records inside them, read from
// the value the command layer parsed out of a call's payload (repeated keys have
// been dealt with there). They check form and type only, never content or
// size: the room action's size limits are measured on the encoded operation.
//
// Beside a record's object with its camelCase keys, the page's JSON layer
// accepts the array of its fields in declared order, a name (map, member view,
// supply kind, request status, marker kind) as a string or as an object whose
// one key is the name with null or {} under it, and a shape's kind as its index
// 0 to 5. A failure is one JSON-layer message ("missing field `text`", "unknown
// variant `Zesty`, expected one of `zesty`, `bakurani`, `ozeti`", "invalid
// length 3, expected struct Squad with 4 elements"), which the command layer
// wraps into its invalid-argument answer; nothing of a failing operation is kept.

#include "base/json_error.hpp"
#include "base/json_reader.hpp"
#include "base/json_value.hpp"
#include "desktop-core/rooms/room_model.hpp"
#include "desktop-core/rooms/room_ops.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace roost {

// The whole `op` argument of the room apply commands.
//
// "member.set" is read with its `cid` and "chat.msg" with its whole message, as
// the operation language has them, but only the room server may say who a
// member or a chat line is: the room commands refuse both from the page, so a
// page cannot speak for another member.
[[nodiscard]] json::Result<Op> room_json_decode_op(json::Value const& value);
// The same, for the command layer's typed argument readers.
[[nodiscard]] json::Result<Op> room_json_read_op(json::Decoder& decoder);

// The value of `op`: the variant number 0 to 16 (op_tags), for a string equal
// to one of the tags byte for byte.
[[nodiscard]] json::Result<std::size_t> room_json_match_op_tag(json::Value const& value);

[[nodiscard]] json::Result<Shape> room_json_decode_shape(json::Value const& value);
[[nodiscard]] json::Result<std::vector<Shape>> room_json_decode_shape_list(json::Value const& value);
// A shape's tag: a kind name, or its index 0 to 5.
[[nodiscard]] json::Result<std::size_t> shape_kind_from_content(json::Value const& value);
[[nodiscard]] json::Result<MarkerKind> room_json_decode_marker_kind(json::Value const& value);
[[nodiscard]] json::Result<MapPoint> room_json_decode_point(json::Value const& value);
[[nodiscard]] json::Result<std::vector<MapPoint>> room_json_decode_point_list(json::Value const& value);

[[nodiscard]] json::Result<SupplyRequest> room_json_decode_supply_request(json::Value const& value);
[[nodiscard]] json::Result<std::vector<SupplyRequest>>
room_json_decode_request_list(json::Value const& value);
[[nodiscard]] json::Result<SupplyKind> room_json_decode_supply_kind(json::Value const& value);
[[nodiscard]] json::Result<RequestStatus> room_json_decode_request_status(json::Value const& value);

[[nodiscard]] json::Result<Squad> room_json_decode_squad(json::Value const& value);
[[nodiscard]] json::Result<std::vector<Squad>> room_json_decode_squad_list(json::Value const& value);
[[nodiscard]] json::Result<ChatMsg> room_json_decode_chat_msg(json::Value const& value);
// Unknown keys are refused here, unlike in the other records.
[[nodiscard]] json::Result<RoomPlan> room_json_decode_room_plan(json::Value const& value);

[[nodiscard]] json::Result<MapName> room_json_decode_map_name(json::Value const& value);
[[nodiscard]] json::Result<MemberView> room_json_decode_member_view(json::Value const& value);

// `expectedSeq`: a JSON integer from 0 to 18446744073709551615.
[[nodiscard]] json::Result<std::uint64_t> room_content_to_u64(json::Value const& value);

// The position of a ChatMsg key: id 0, by 1, text 2, ts 3, clientId 4, any
// other key 5 (skipped).
[[nodiscard]] std::size_t match_chat_msg_field(std::string_view key);

} // namespace roost
