/*
 * Turns the JSON tree of a server frame into room records. The room, member and Steam records are
 * declared here as field tables that room_read::read_declared runs, while the other record readers
 * hand over to shared room_read templates fixed to the wire path. The tables name the public
 * readers for their nested values, so decoding a room runs the map, member, chat and number
 * readers in turn, each using up its part of the tree. Errors come back as Result values through
 * each level, so one bad leaf makes the whole room fail.
 */
#include "base/json_reader.hpp"
#include "desktop-core/rooms/room_read.hpp"
#include "desktop-core/rooms/room_wire.hpp"

namespace roost {

using json::Result;
using json::Value;
using room_read::Need;
using room_read::Path;
using room_read::UnknownKeys;

namespace {

// Passed as a template argument, so the choice of wire rules in the shared readers is made at
// compile time.
constexpr Path W = Path::Wire;

constexpr auto read_text = [](Value& v) { return room_read::text<W>(v); };
constexpr auto read_optional_text = [](Value& v) { return room_read::optional_text<W>(v); };

// A null leaves the member unset.
template <class Read>
constexpr auto unless_null(Read read) {
    // Gets the member itself rather than returning a value, because on null it must leave the
    // default in place. A key holding null therefore ends up the same as an absent key, and only a
    // value that is not null can fail in `read`.
    return [read](Value& v, auto& member) -> Result<void> {
        if (!v.is_null())
            member = TRY(read(v));
        return {};
    };
}

// A member whose reader takes the value over.
template <class Read>
constexpr auto taking(Read read) {
    // The field tables hand each reader an lvalue, while the public record readers want an rvalue;
    // this bridges the two. The tree value must not be read again afterwards, since its contents
    // may have been moved out.
    return [read](Value& v) { return read(std::move(v)); };
}

// An object keyed by text; a key met again replaces the record stored before.
template <class T, class Read>
Result<RoomMap<T>> keyed(Value& value, Read read) {
    // The map key is taken from the object alone and is not compared with the id inside the
    // record. Given {"a": r1, "a": r2}, the result holds one entry "a" with r2, but r1 is decoded
    // first, so a broken r1 still fails the whole map.
    if (!value.is_object())
        return std::unexpected(room_read::wrong_type(value, "a map"));
    RoomMap<T> out;
    for (auto& member : value.as_object())
        out.insert_or_assign(std::move(member.key), TRY(read(std::move(member.value))));
    return out;
}

using room_read::field;

// Fields without Need::Required (map, zone, locked, created, touched) may be absent and then keep
// the defaults of a fresh Room. The five collections are required, so an empty one has to arrive
// as an empty object or list. Keys and their order match what room_encode_room writes.
constexpr auto room_record = room_read::record<Room>(
    "Room", UnknownKeys::Skip, field("code", Need::Required, &Room::code, read_text),
    field("team", Need::Required, &Room::team, read_text),
    field("map", &Room::map, unless_null(room_wire_decode_map_name)),
    field("round", Need::Required, &Room::round, room_wire_content_to_u32),
    field("shapes", Need::Required, &Room::shapes, taking(room_wire_decode_shape_map)),
    field("requests", Need::Required, &Room::requests, taking(room_wire_decode_request_map)),
    field("squads", Need::Required, &Room::squads, taking(room_wire_decode_squad_map)),
    field("members", Need::Required, &Room::members, taking(room_wire_decode_member_map)),
    field("chat", Need::Required, &Room::chat, taking(room_wire_decode_chat_list)),
    field("zone", &Room::zone, read_optional_text), field("locked", &Room::locked, room_read::boolean),
    field("seq", Need::Required, &Room::seq, room_wire_content_to_u64),
    field("created", &Room::created, room_wire_next_value),
    field("touched", &Room::touched, room_wire_next_value));

// `squad`, `steam` and `loadout` may be missing, matching room_encode_member, which leaves them
// out when unset. Making one of them required would refuse members written by that function.
constexpr auto member_record = room_read::record<Member>(
    "Member", UnknownKeys::Skip, field("cid", Need::Required, &Member::cid, read_text),
    field("name", Need::Required, &Member::name, read_text),
    field("view", Need::Required, &Member::view, room_wire_decode_member_view),
    field("squad", &Member::squad, read_optional_text),
    field("steam", &Member::steam, unless_null(taking(room_wire_decode_steam_ref))),
    field("loadout", &Member::loadout, read_optional_text),
    field("connected", Need::Required, &Member::connected, room_read::boolean),
    field("lastSeen", Need::Required, &Member::lastSeen, room_wire_next_value));

constexpr auto steam_record = room_read::record<SteamRef>(
    "SteamRef", UnknownKeys::Skip, field("sid", Need::Required, &SteamRef::sid, read_text),
    field("avatar", &SteamRef::avatar, read_optional_text));

} // namespace

Result<Value> wire_json_buffer_value(std::string_view text) {
    // KeepAll is what lets the two kinds of object treat repeats differently: a record can see and
    // refuse a repeated key, while `keyed` lets the later entry win. A parser that merged repeats
    // would hide them from both.
    return json::parse(text, {.duplicate_keys = json::DuplicateKeys::KeepAll});
}

Result<Room> room_wire_decode_room(Value&& value) {
    // `value` has a name and so is an lvalue here; read_declared empties it in place, which is why
    // callers must give it up with std::move.
    return room_read::read_declared<W>(value, room_record);
}

Result<MemberMap> room_wire_decode_member_map(Value&& value) {
    // The member reader goes in without `taking`, because `keyed` already moves each entry into
    // it.
    return keyed<Member>(value, room_wire_decode_member);
}

Result<Member> room_wire_decode_member(Value&& value) {
    return room_read::read_declared<W>(value, member_record);
}

Result<SteamRef> room_wire_decode_steam_ref(Value&& value) {
    return room_read::read_declared<W>(value, steam_record);
}

Result<std::vector<ChatMsg>> room_wire_decode_chat_list(Value&& value) {
    // The list reader passes elements as lvalues, so the lambda moves each one on to the reader,
    // which takes it over.
    return room_read::read_list<W>(
        value, [](Value& element) { return room_wire_decode_chat_msg(std::move(element)); });
}

Result<ChatMsg> room_wire_decode_chat_msg(Value&& value) {
    return room_read::chat_msg<W>(value);
}

Result<Shape> room_wire_decode_shape(Value&& value) {
    return room_read::shape<W>(value);
}

Result<ShapeMap> room_wire_decode_shape_map(Value&& value) {
    return keyed<Shape>(value, room_wire_decode_shape);
}

Result<MapPoint> room_wire_decode_point(Value const& value) {
    // A point holds only numbers, so there is no text to move out and the tree can stay const.
    return room_read::point<W>(value);
}

Result<std::vector<MapPoint>> room_wire_decode_point_list(Value const& value) {
    return room_read::point_list<W>(value);
}

Result<std::size_t> room_wire_decode_shape_kind(Value const& value) {
    return room_read::shape_tag<W>(value);
}

Result<SupplyRequest> room_wire_decode_supply_request(Value&& value) {
    return room_read::supply_request<W>(value);
}

Result<Squad> room_wire_decode_squad(Value&& value) {
    return room_read::squad<W>(value);
}

Result<RequestMap> room_wire_decode_request_map(Value&& value) {
    return keyed<SupplyRequest>(value, room_wire_decode_supply_request);
}

Result<SquadMap> room_wire_decode_squad_map(Value&& value) {
    return keyed<Squad>(value, room_wire_decode_squad);
}

Result<RoomPlan> room_wire_decode_room_plan(Value&& value) {
    return room_read::room_plan<W>(value);
}

Result<std::vector<Shape>> room_wire_decode_shape_list(Value&& value) {
    return room_read::shape_list<W>(value);
}

Result<std::vector<SupplyRequest>> room_wire_decode_request_list(Value&& value) {
    return room_read::request_list<W>(value);
}

Result<std::vector<Squad>> room_wire_decode_squad_list(Value&& value) {
    return room_read::squad_list<W>(value);
}

Result<MapName> room_wire_decode_map_name(Value const& value) {
    // The word table and the enum must belong together; the name readers below differ only in that
    // pair.
    return room_read::name<W, MapName>(value, map_name_words);
}

Result<MemberView> room_wire_decode_member_view(Value const& value) {
    return room_read::name<W, MemberView>(value, member_view_words);
}

Result<MarkerKind> room_wire_decode_marker_kind(Value const& value) {
    return room_read::name<W, MarkerKind>(value, marker_kind_words);
}

Result<SupplyKind> room_wire_decode_supply_kind(Value const& value) {
    return room_read::name<W, SupplyKind>(value, supply_kind_words);
}

Result<RequestStatus> room_wire_decode_request_status(Value const& value) {
    return room_read::name<W, RequestStatus>(value, request_status_words);
}

Result<std::uint32_t> room_wire_content_to_u32(Value const& value) {
    // The integer readers take no path argument, unlike the text and record readers, so their
    // rules are not specific to the wire.
    return room_read::u32(value);
}

Result<std::uint64_t> room_wire_content_to_u64(Value const& value) {
    return room_read::u64(value);
}

Result<std::int64_t> room_wire_next_value(Value const& value) {
    return room_read::i64(value);
}

Result<Op> room_wire_decode_op(Value&& value) {
    return room_read::op<W>(value);
}

Result<std::size_t> room_wire_match_op_tag(Value const& value) {
    return room_read::op_tag(value);
}

Result<std::vector<Op>> room_wire_decode_op_list(Value&& value) {
    return room_read::read_list<W>(value,
                                   [](Value& element) { return room_wire_decode_op(std::move(element)); });
}

} // namespace roost
