#include "base/json_reader.hpp"
#include "desktop-core/rooms/room_read.hpp"
#include "desktop-core/rooms/room_wire.hpp"

namespace roost {

using json::Result;
using json::Value;
using room_read::FieldSpec;
using room_read::Need;
using room_read::Path;
using room_read::UnknownKeys;

namespace {

constexpr Path W = Path::Wire;

constexpr FieldSpec room_fields[] = {
    {"code", Need::Required},
    {"team", Need::Required},
    {"map"},
    {"round", Need::Required},
    {"shapes", Need::Required},
    {"requests", Need::Required},
    {"squads", Need::Required},
    {"members", Need::Required},
    {"chat", Need::Required},
    {"zone"},
    {"locked"},
    {"seq", Need::Required},
    {"created"},
    {"touched"},
};

constexpr FieldSpec member_fields[] = {
    {"cid", Need::Required},
    {"name", Need::Required},
    {"view", Need::Required},
    {"squad"},
    {"steam"},
    {"loadout"},
    {"connected", Need::Required},
    {"lastSeen", Need::Required},
};

constexpr FieldSpec steam_fields[] = {{"sid", Need::Required}, {"avatar"}};

Result<void> must_be_object(Value const& value, std::string_view record) {
    if (value.is_object())
        return {};
    std::string expected = "struct ";
    expected += record;
    return std::unexpected(room_read::wrong_type(value, expected));
}

// An object keyed by text; a key met again replaces the record stored before.
template <class T, class Read>
Result<RoomMap<T>> keyed(Value& value, Read read) {
    if (!value.is_object())
        return std::unexpected(room_read::wrong_type(value, "a map"));
    RoomMap<T> out;
    for (auto& member : value.as_object())
        out.insert_or_assign(std::move(member.key), TRY(read(std::move(member.value))));
    return out;
}

} // namespace

Result<Value> wire_json_buffer_value(std::string_view text) {
    return json::parse(text, {.duplicate_keys = json::DuplicateKeys::KeepAll});
}

Result<Room> room_wire_decode_room(Value&& value) {
    TRY(must_be_object(value, "Room"));
    Room room;
    auto read = [&](std::size_t i, Value& field) -> Result<void> {
        switch (i) {
        case 0:
            room.code = TRY(room_read::text<W>(field));
            break;
        case 1:
            room.team = TRY(room_read::text<W>(field));
            break;
        case 2:
            if (!field.is_null())
                room.map = TRY(room_wire_decode_map_name(field));
            break;
        case 3:
            room.round = TRY(room_wire_content_to_u32(field));
            break;
        case 4:
            room.shapes = TRY(room_wire_decode_shape_map(std::move(field)));
            break;
        case 5:
            room.requests = TRY(room_wire_decode_request_map(std::move(field)));
            break;
        case 6:
            room.squads = TRY(room_wire_decode_squad_map(std::move(field)));
            break;
        case 7:
            room.members = TRY(room_wire_decode_member_map(std::move(field)));
            break;
        case 8:
            room.chat = TRY(room_wire_decode_chat_list(std::move(field)));
            break;
        case 9:
            room.zone = TRY(room_read::optional_text<W>(field));
            break;
        case 10:
            room.locked = TRY(room_read::boolean(field));
            break;
        case 11:
            room.seq = TRY(room_wire_content_to_u64(field));
            break;
        case 12:
            room.created = TRY(room_wire_next_value(field));
            break;
        case 13:
            room.touched = TRY(room_wire_next_value(field));
            break;
        }
        return {};
    };
    TRY(room_read::read_object<W>(value, room_fields, UnknownKeys::Skip, read));
    return room;
}

Result<MemberMap> room_wire_decode_member_map(Value&& value) {
    return keyed<Member>(value, room_wire_decode_member);
}

Result<Member> room_wire_decode_member(Value&& value) {
    TRY(must_be_object(value, "Member"));
    Member m;
    auto read = [&](std::size_t i, Value& field) -> Result<void> {
        switch (i) {
        case 0:
            m.cid = TRY(room_read::text<W>(field));
            break;
        case 1:
            m.name = TRY(room_read::text<W>(field));
            break;
        case 2:
            m.view = TRY(room_wire_decode_member_view(field));
            break;
        case 3:
            m.squad = TRY(room_read::optional_text<W>(field));
            break;
        case 4:
            if (!field.is_null())
                m.steam = TRY(room_wire_decode_steam_ref(std::move(field)));
            break;
        case 5:
            m.loadout = TRY(room_read::optional_text<W>(field));
            break;
        case 6:
            m.connected = TRY(room_read::boolean(field));
            break;
        case 7:
            m.lastSeen = TRY(room_wire_next_value(field));
            break;
        }
        return {};
    };
    TRY(room_read::read_object<W>(value, member_fields, UnknownKeys::Skip, read));
    return m;
}

Result<SteamRef> room_wire_decode_steam_ref(Value&& value) {
    TRY(must_be_object(value, "SteamRef"));
    SteamRef s;
    auto read = [&](std::size_t i, Value& field) -> Result<void> {
        if (i == 0)
            s.sid = TRY(room_read::text<W>(field));
        else
            s.avatar = TRY(room_read::optional_text<W>(field));
        return {};
    };
    TRY(room_read::read_object<W>(value, steam_fields, UnknownKeys::Skip, read));
    return s;
}

Result<std::vector<ChatMsg>> room_wire_decode_chat_list(Value&& value) {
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
