/*
 * Gives the page's callers plain functions over the shared readers in room_read. Most of them do
 * no more than fix the Path::Page template argument, so a change in how records are read belongs
 * in those readers. A call takes a parsed value and returns the decoded record or the reader's
 * error. No state is kept between calls, so they need no order.
 */
#include "desktop-core/rooms/room_json.hpp"

#include "desktop-core/rooms/room_read.hpp"

namespace roost {

using json::Result;
using json::Value;
using room_read::Path;

Result<Op> room_json_decode_op(Value const& value) {
    return room_read::op<Path::Page>(value);
}

Result<Op> room_json_read_op(json::Decoder& decoder) {
    // A failure to take the value is returned at once, before any decoding of the operation.
    auto value = TRY(decoder.take_value());
    return room_json_decode_op(value);
}

Result<std::size_t> room_json_match_op_tag(Value const& value) {
    // Takes no path argument, so the tag is not read in a way special to the page.
    return room_read::op_tag(value);
}

Result<Shape> room_json_decode_shape(Value const& value) {
    return room_read::shape<Path::Page>(value);
}

Result<std::vector<Shape>> room_json_decode_shape_list(Value const& value) {
    return room_read::shape_list<Path::Page>(value);
}

Result<std::size_t> shape_kind_from_content(Value const& value) {
    return room_read::shape_tag<Path::Page>(value);
}

Result<MarkerKind> room_json_decode_marker_kind(Value const& value) {
    // The enum type and its word table are passed separately here, so the two have to be kept
    // matched by hand.
    return room_read::name<Path::Page, MarkerKind>(value, marker_kind_words);
}

Result<MapPoint> room_json_decode_point(Value const& value) {
    return room_read::point<Path::Page>(value);
}

Result<std::vector<MapPoint>> room_json_decode_point_list(Value const& value) {
    return room_read::point_list<Path::Page>(value);
}

Result<SupplyRequest> room_json_decode_supply_request(Value const& value) {
    return room_read::supply_request<Path::Page>(value);
}

Result<std::vector<SupplyRequest>> room_json_decode_request_list(Value const& value) {
    return room_read::request_list<Path::Page>(value);
}

Result<SupplyKind> room_json_decode_supply_kind(Value const& value) {
    return room_read::name<Path::Page, SupplyKind>(value, supply_kind_words);
}

Result<RequestStatus> room_json_decode_request_status(Value const& value) {
    return room_read::name<Path::Page, RequestStatus>(value, request_status_words);
}

Result<Squad> room_json_decode_squad(Value const& value) {
    return room_read::squad<Path::Page>(value);
}

Result<std::vector<Squad>> room_json_decode_squad_list(Value const& value) {
    return room_read::squad_list<Path::Page>(value);
}

Result<ChatMsg> room_json_decode_chat_msg(Value const& value) {
    return room_read::chat_msg<Path::Page>(value);
}

Result<RoomPlan> room_json_decode_room_plan(Value const& value) {
    return room_read::room_plan<Path::Page>(value);
}

Result<MapName> room_json_decode_map_name(Value const& value) {
    return room_read::name<Path::Page, MapName>(value, map_name_words);
}

Result<MemberView> room_json_decode_member_view(Value const& value) {
    return room_read::name<Path::Page, MemberView>(value, member_view_words);
}

Result<std::uint64_t> room_content_to_u64(Value const& value) {
    return room_read::u64(value);
}

std::size_t match_chat_msg_field(std::string_view key) {
    // The order is the result: "ts" gives 3, and a key that is not listed gives 5, the length of
    // the list. Moving an entry changes the number callers get.
    constexpr std::string_view keys[] = {"id", "by", "text", "ts", "clientId"};
    return room_read::find_word(keys, key);
}

} // namespace roost
