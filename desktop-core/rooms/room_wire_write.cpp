/*
 * Writes room records and operations as JSON through a json::Writer handed down from call to call.
 * Each record writer emits exactly one object and leaves commas and layout to the writer, so they
 * nest: an operation writes a plan, the plan its shapes, a shape its points. Coordinates and
 * widths all end in write_float, which gives them one number form in any writer. room_encode_op is
 * the entry that tests an operation for non-finite numbers before writing; room_write_op relies on
 * its caller for that.
 */
#include "desktop-core/rooms/room_wire.hpp"

#include <cmath>

namespace roost {

namespace {

// Used both for the options of a room writer and for the test in write_float; the two must agree,
// or room text would differ between operations and views.
constexpr json::FloatFormat room_floats = json::FloatFormat::ShortestSignedExponent;

// The room records' float form, also inside a view whose writer formats its
// own floats otherwise.
void write_float(json::Writer& w, double value) {
    // The writer can do the work itself when it already uses the room form. Non-finite values also
    // go this way, so that they come out as null instead of reaching append_double, whose text is
    // put in unquoted.
    if (w.options().floats == room_floats || !std::isfinite(value)) {
        w.f64(value);
        return;
    }
    std::string text;
    json::append_double(text, value, room_floats);
    // The finished digits go in as the next value, bypassing the writer's own float format: 2 is
    // written as 2.0 even where that format would shorten it.
    w.raw(text);
}

void optional_member(json::Writer& w, std::string_view key, std::optional<std::string> const& value) {
    // Tests presence, not content: a text that is set but empty is still written, as "".
    if (value)
        w.member(key, *value);
}

void optional_member(json::Writer& w, std::string_view key, std::optional<std::int64_t> value) {
    // A time of 0 that is set is written as 0; only an unset one drops the key.
    if (value)
        w.member_i64(key, *value);
}

void write_point_member(json::Writer& w, std::string_view key, MapPoint point) {
    w.key(key);
    room_json_encode_point(w, point);
}

// "by", the squad when there is one, then "ts": the tail of every shape.
template <class S>
void write_shape_tail(json::Writer& w, S const& s) {
    // Works for each shape type because they all carry `by`, `squad` and `ts` under the same
    // names.
    w.member("by", s.by);
    optional_member(w, "squad", s.squad);
    room_json_encode_ts(w, s.ts);
}

template <class S>
void write_polyline(json::Writer& w, S const& s) {
    // Shared by lines and arrows, whose fields are the same. Danger areas write their own fields
    // because they have no width.
    room_json_encode_points(w, s.pts);
    w.member("color", s.color);
    room_json_encode_width(w, s.width);
    write_shape_tail(w, s);
}

bool finite(MapPoint p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool finite(std::vector<MapPoint> const& pts) {
    // An empty list counts as finite, since it holds nothing that could be written as null.
    for (auto const& p : pts) {
        if (!finite(p))
            return false;
    }
    return true;
}

bool finite(Shape const& shape) {
    // There is no catch-all overload, so a shape type added to the variant does not compile until
    // its numbers are considered here. Only lines and arrows have a width to test beside their
    // points.
    struct Check {
        bool operator()(LineShape const& s) const { return std::isfinite(s.width) && finite(s.pts); }
        bool operator()(ArrowShape const& s) const { return std::isfinite(s.width) && finite(s.pts); }
        bool operator()(TextShape const& s) const { return finite(s.at); }
        bool operator()(MarkerShape const& s) const { return finite(s.at); }
        bool operator()(DangerShape const& s) const { return finite(s.pts); }
        bool operator()(ArtyShape const& s) const { return finite(s.gun) && finite(s.target); }
    };
    return std::visit(Check{}, shape);
}

void write_change(json::Writer& w, std::string_view key, TextChange const& change) {
    // An absent key and a null key mean different things, so Keep must write nothing at all. With
    // `squad` set to Clear and `loadout` to Keep, a member.set carries "squad":null and no
    // "loadout". Set with an empty text writes "", which is not the same as Clear.
    switch (change.action) {
    case TextChange::Action::Keep:
        break;
    case TextChange::Action::Clear:
        w.member_null(key);
        break;
    case TextChange::Action::Set:
        w.member(key, change.text);
        break;
    }
}

template <class T, class Write>
void write_map(json::Writer& w, std::string_view key, RoomMap<T> const& map, Write write) {
    // An empty map still writes its key with {}, which room_record needs because it requires these
    // collections. Entries come out in the map's iteration order, and `write` takes the record
    // first and the writer second, the parameter order of the record writers.
    w.key(key);
    w.begin_object();
    for (auto const& [id, record] : map) {
        w.key(id);
        write(record, w);
    }
    w.end_object();
}

} // namespace

json::WriteOptions room_json_write_options() {
    return json::WriteOptions{.layout = json::Layout::Compact, .floats = room_floats};
}

void room_json_encode_point(json::Writer& w, MapPoint point) {
    // A point is a bare pair with x first, so {1.5, 2} becomes [1.5,2.0]; swapping the two writes
    // would still give valid JSON but mirrored positions.
    w.begin_array();
    write_float(w, point.x);
    write_float(w, point.y);
    w.end_array();
}

void room_json_encode_points(json::Writer& w, std::vector<MapPoint> const& pts) {
    w.key("pts");
    w.begin_array();
    for (auto const& p : pts)
        room_json_encode_point(w, p);
    w.end_array();
}

void room_json_encode_width(json::Writer& w, double width) {
    w.key("width");
    write_float(w, width);
}

void room_json_encode_ts(json::Writer& w, std::int64_t ts) {
    w.member_i64("ts", ts);
}

void room_json_encode_map_name(json::Writer& w, std::optional<MapName> map) {
    // Null rather than a missing key, so that a map.set can say that no map is chosen.
    if (map)
        w.member("map", room_word(*map));
    else
        w.member_null("map");
}

void room_encode_shape(Shape const& shape, json::Writer& w) {
    // `kind` and `id` come first for each shape, then the fields of its type, then the shared
    // tail. A marker without label or squad gives kind, id, at, marker, by, ts.
    w.begin_object();
    w.member("kind", room_word(shape_kind(shape)));
    w.member("id", shape_id(shape));
    // Holds the writer by reference, so it must not outlive this call; std::visit uses it at once.
    struct Fields {
        json::Writer& w;
        void operator()(LineShape const& s) const { write_polyline(w, s); }
        void operator()(ArrowShape const& s) const { write_polyline(w, s); }
        void operator()(TextShape const& s) const {
            write_point_member(w, "at", s.at);
            w.member("text", s.text);
            w.member("color", s.color);
            write_shape_tail(w, s);
        }
        void operator()(MarkerShape const& s) const {
            write_point_member(w, "at", s.at);
            w.member("marker", room_word(s.marker));
            optional_member(w, "label", s.label);
            write_shape_tail(w, s);
        }
        void operator()(DangerShape const& s) const {
            room_json_encode_points(w, s.pts);
            w.member("color", s.color);
            write_shape_tail(w, s);
        }
        void operator()(ArtyShape const& s) const {
            write_point_member(w, "gun", s.gun);
            write_point_member(w, "target", s.target);
            write_shape_tail(w, s);
        }
    };
    std::visit(Fields{w}, shape);
    w.end_object();
}

void room_encode_supply_request(SupplyRequest const& r, json::Writer& w) {
    w.begin_object();
    w.member("id", r.id);
    w.member("kind", room_word(r.kind));
    write_point_member(w, "at", r.at);
    // Each optional field is decided by its own presence and not by `status`. The record is
    // written as it stands, so a claimed request without `claimedBy` simply lacks that key.
    optional_member(w, "note", r.note);
    w.member("by", r.by);
    room_json_encode_ts(w, r.ts);
    w.member("status", room_word(r.status));
    optional_member(w, "claimedBy", r.claimedBy);
    optional_member(w, "claimedTs", r.claimedTs);
    optional_member(w, "acknowledgedBy", r.acknowledgedBy);
    optional_member(w, "acknowledgedTs", r.acknowledgedTs);
    optional_member(w, "deliveredBy", r.deliveredBy);
    optional_member(w, "deliveredTs", r.deliveredTs);
    optional_member(w, "towerId", r.towerId);
    optional_member(w, "expiresAt", r.expiresAt);
    w.end_object();
}

void room_encode_squad(Squad const& s, json::Writer& w) {
    w.begin_object();
    w.member("id", s.id);
    w.member("name", s.name);
    w.member("color", s.color);
    w.member("leader", s.leader);
    w.end_object();
}

void room_encode_chat_msg(ChatMsg const& m, json::Writer& w) {
    w.begin_object();
    w.member("id", m.id);
    w.member("by", m.by);
    w.member("text", m.text);
    room_json_encode_ts(w, m.ts);
    optional_member(w, "clientId", m.clientId);
    w.end_object();
}

void room_encode_member(Member const& m, json::Writer& w) {
    w.begin_object();
    w.member("cid", m.cid);
    w.member("name", m.name);
    w.member("view", room_word(m.view));
    optional_member(w, "squad", m.squad);
    // Without a Steam reference the whole object is left out instead of being written empty,
    // because the reader requires `sid` inside it.
    if (m.steam) {
        w.key("steam");
        w.begin_object();
        w.member("sid", m.steam->sid);
        optional_member(w, "avatar", m.steam->avatar);
        w.end_object();
    }
    optional_member(w, "loadout", m.loadout);
    // Written even when false, since the member reader requires the key.
    w.member_bool("connected", m.connected);
    w.member_i64("lastSeen", m.lastSeen);
    w.end_object();
}

void room_encode_plan(RoomPlan const& plan, json::Writer& w) {
    w.begin_object();
    room_json_encode_map_name(w, plan.map);
    // Plans carry their records as arrays, while rooms use objects keyed by id. Here the id inside
    // each record is the only thing that names it, and repeated ids are written as they come.
    w.key("shapes");
    w.begin_array();
    for (auto const& s : plan.shapes)
        room_encode_shape(s, w);
    w.end_array();
    w.key("requests");
    w.begin_array();
    for (auto const& r : plan.requests)
        room_encode_supply_request(r, w);
    w.end_array();
    w.key("squads");
    w.begin_array();
    for (auto const& s : plan.squads)
        room_encode_squad(s, w);
    w.end_array();
    w.member_or_null("zone", plan.zone);
    w.end_object();
}

void room_json_encode_plan(json::Writer& w, RoomPlan const& plan) {
    w.key("plan");
    room_encode_plan(plan, w);
}

void room_encode_room(Room const& room, json::Writer& w) {
    w.begin_object();
    w.member("code", room.code);
    w.member("team", room.team);
    // The collections go through the same functions the views use, so a change to one of them
    // alters both the room text and the page's views.
    serialize_room_map_field(w, room.map);
    w.member_u64("round", room.round);
    room_view_encode_shapes(w, room.shapes);
    serialize_room_requests(w, room.requests);
    room_view_encode_squads(w, room.squads);
    serialize_room_members(w, room.members);
    serialize_room_chat(w, room.chat);
    w.member_or_null("zone", room.zone);
    w.member_bool("locked", room.locked);
    w.member_u64("seq", room.seq);
    w.member_i64("created", room.created);
    w.member_i64("touched", room.touched);
    w.end_object();
}

bool room_op_is_finite(Op const& op) {
    // Of the operations written below, only these three carry coordinates or widths; squads in a
    // plan have none. Anything else falls through to true, so a new operation with coordinates
    // needs its own branch here, as the compiler will not ask for one.
    if (auto const* put = std::get_if<ShapePutOp>(&op))
        return finite(put->shape);
    if (auto const* put = std::get_if<ReqPutOp>(&op))
        return finite(put->req.at);
    if (auto const* import = std::get_if<PlanImportOp>(&op)) {
        for (auto const& s : import->plan.shapes) {
            if (!finite(s))
                return false;
        }
        for (auto const& r : import->plan.requests) {
            if (!finite(r.at))
                return false;
        }
    }
    return true;
}

RoomEncodeError room_non_finite_error() {
    return RoomEncodeError{"The room action holds a coordinate or width that is not a finite number."};
}

std::expected<void, RoomEncodeError> room_encode_op(Op const& op, std::string& out) {
    // Written as null, such a number would make every other member drop the
    // whole batch that carries it; the action is refused here instead.
    if (!room_op_is_finite(op))
        return std::unexpected(room_non_finite_error());
    // Created only after the check, so a refusal leaves `out` as it was. These options also let
    // write_float take its direct path.
    json::Writer w(out, room_json_write_options());
    room_write_op(op, w);
    return {};
}

void room_write_op(Op const& op, json::Writer& w) {
    // The tag comes first, and the fields of the operation follow it in the same object with no
    // wrapper around them. Members has an overload for each type and no fallback, so an operation
    // added to the variant must be given its fields before this compiles.
    w.begin_object();
    w.member("op", room_op_tag(op));
    struct Members {
        json::Writer& w;
        void operator()(PlanImportOp const& o) const {
            w.member("requestId", o.requestId);
            w.member_u64("expectedSeq", o.expectedSeq);
            room_json_encode_plan(w, o.plan);
        }
        void operator()(ShapePutOp const& o) const {
            w.key("shape");
            room_encode_shape(o.shape, w);
        }
        void operator()(ShapeDelOp const& o) const { w.member("id", o.id); }
        void operator()(ReqPutOp const& o) const {
            w.key("req");
            room_encode_supply_request(o.req, w);
        }
        void operator()(ReqClaimOp const& o) const {
            w.member("id", o.id);
            // `by` and `ts` may be unset and are then left out, which leaves just the tag and the
            // id. A delivery has only `ts`.
            optional_member(w, "by", o.by);
            optional_member(w, "ts", o.ts);
        }
        void operator()(ReqAckOp const& o) const {
            w.member("id", o.id);
            optional_member(w, "by", o.by);
            optional_member(w, "ts", o.ts);
        }
        void operator()(ReqDeliverOp const& o) const {
            w.member("id", o.id);
            optional_member(w, "ts", o.ts);
        }
        void operator()(ReqDelOp const& o) const { w.member("id", o.id); }
        void operator()(SquadPutOp const& o) const {
            w.key("squad");
            room_encode_squad(o.squad, w);
        }
        void operator()(SquadDelOp const& o) const { w.member("id", o.id); }
        void operator()(MemberSetOp const& o) const {
            // Three ways of saying "unchanged" meet here: an unset `view`, `name` or `cid`, and
            // the Keep action for `squad` and `loadout`. All of them drop the key, so a change of
            // name alone carries just "op" and "name".
            if (o.view)
                w.member("view", room_word(*o.view));
            write_change(w, "squad", o.squad);
            optional_member(w, "name", o.name);
            write_change(w, "loadout", o.loadout);
            optional_member(w, "cid", o.cid);
        }
        void operator()(MapSetOp const& o) const { room_json_encode_map_name(w, o.map); }
        // The key is written even without a zone, because null is how the zone is cleared.
        void operator()(ZoneSetOp const& o) const { w.member_or_null("id", o.id); }
        // Starting a round needs no data, so the object holds nothing but its tag.
        void operator()(RoundNewOp const&) const {}
        void operator()(RoomLockOp const& o) const { w.member_bool("locked", o.locked); }
        void operator()(ChatOp const& o) const {
            w.member("text", o.text);
            optional_member(w, "clientId", o.clientId);
        }
        void operator()(ChatMsgOp const& o) const {
            w.key("msg");
            room_encode_chat_msg(o.msg, w);
        }
    };
    std::visit(Members{w}, op);
    w.end_object();
}

void room_view_encode_shapes(json::Writer& w, ShapeMap const& shapes) {
    // The map key and the `id` inside the shape are both written, and nothing here checks that
    // they agree.
    write_map(w, "shapes", shapes, room_encode_shape);
}

void serialize_room_requests(json::Writer& w, RequestMap const& requests) {
    write_map(w, "requests", requests, room_encode_supply_request);
}

void room_view_encode_squads(json::Writer& w, SquadMap const& squads) {
    write_map(w, "squads", squads, room_encode_squad);
}

void serialize_room_members(json::Writer& w, MemberMap const& members) {
    write_map(w, "members", members, room_encode_member);
}

void serialize_room_chat(json::Writer& w, std::vector<ChatMsg> const& chat) {
    // An array in stored order, unlike the keyed collections, so the order of the messages
    // survives the trip; an empty chat gives [].
    w.key("chat");
    w.begin_array();
    for (auto const& m : chat)
        room_encode_chat_msg(m, w);
    w.end_array();
}

void serialize_room_map_field(json::Writer& w, std::optional<MapName> map) {
    // Passes straight on, so the map in a view and the map in a plan cannot drift apart in form.
    room_json_encode_map_name(w, map);
}

} // namespace roost
