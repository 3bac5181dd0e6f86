/*
 * Turns parsed JSON into supply requests, squads, chat messages and whole room plans. Each record
 * has a constexpr table that pairs a key with a member and the function that reads it, and the
 * readers hand a value and its table to read_declared. The list readers walk an array with
 * read_list and use the record readers for the elements; a plan reads its requests and squads
 * through them and its shapes through shape_list. Failures come back in the Result. The Path
 * parameter separates the page's form from the wire's, and both are instantiated at the end.
 */
#include "desktop-core/rooms/room_read.hpp"

namespace roost::room_read {

using json::Result;
using json::Value;

// ---- supply requests, squads, chat ----

namespace {

// The path is fixed when a table names read_text<P>, so the table can hold the reader as a
// constant.
template <Path P>
constexpr auto read_text = [](In<P>& v) { return text<P>(v); };
template <Path P>
constexpr auto read_optional_text = [](In<P>& v) { return optional_text<P>(v); };
// Numbers are read the same way on both paths, so these two need no Path parameter.
constexpr auto read_i64 = [](json::Value const& v) { return i64(v); };
constexpr auto read_optional_i64 = [](json::Value const& v) { return optional_i64(v); };

using SR = SupplyRequest;
// The order of the fields counts: check_array_length takes a field's index as its place in an
// array, and first_missing reports the earliest one absent. The claim, acknowledgement and
// delivery fields are not marked Required, so a request nobody has acted on yet can be read.
template <Path P>
constexpr auto request_record = record<SR>(
    "SupplyRequest", UnknownKeys::Skip, field("id", Need::Required, &SR::id, read_text<P>),
    field("kind", Need::Required, &SR::kind,
          [](json::Value const& v) { return name<P, SupplyKind>(v, supply_kind_words); }),
    field("at", Need::Required, &SR::at, [](json::Value const& v) { return point<P>(v); }),
    field("note", &SR::note, read_optional_text<P>), field("by", Need::Required, &SR::by, read_text<P>),
    field("ts", Need::Required, &SR::ts, read_i64),
    field("status", Need::Required, &SR::status,
          [](json::Value const& v) { return name<P, RequestStatus>(v, request_status_words); }),
    field("claimedBy", &SR::claimedBy, read_optional_text<P>),
    field("claimedTs", &SR::claimedTs, read_optional_i64),
    field("acknowledgedBy", &SR::acknowledgedBy, read_optional_text<P>),
    field("acknowledgedTs", &SR::acknowledgedTs, read_optional_i64),
    field("deliveredBy", &SR::deliveredBy, read_optional_text<P>),
    field("deliveredTs", &SR::deliveredTs, read_optional_i64),
    field("towerId", &SR::towerId, read_optional_text<P>),
    field("expiresAt", &SR::expiresAt, read_optional_i64));

// The leader has index 3, so a squad object that lacks just that key has bit 3 clear for
// first_missing.
template <Path P>
constexpr auto squad_record = record<Squad>("Squad", UnknownKeys::Skip,
                                            field("id", Need::Required, &Squad::id, read_text<P>),
                                            field("name", Need::Required, &Squad::name, read_text<P>),
                                            field("color", Need::Required, &Squad::color, read_text<P>),
                                            field("leader", Need::Required, &Squad::leader, read_text<P>));

// clientId is read as optional text, since a line may come without one. The resend code recognises
// our own lines by it.
template <Path P>
constexpr auto chat_record = record<ChatMsg>("ChatMsg", UnknownKeys::Skip,
                                             field("id", Need::Required, &ChatMsg::id, read_text<P>),
                                             field("by", Need::Required, &ChatMsg::by, read_text<P>),
                                             field("text", Need::Required, &ChatMsg::text, read_text<P>),
                                             field("ts", Need::Required, &ChatMsg::ts, read_i64),
                                             field("clientId", &ChatMsg::clientId, read_optional_text<P>));

// Unknown keys fail a plan: an import replaces the whole plan, so a key it
// does not know would be a part of the plan silently lost. A null map leaves
// the plan's.
template <Path P>
constexpr auto plan_record = record<RoomPlan>(
    "RoomPlan", UnknownKeys::Refuse,
    field("map", Need::RequiredInArray, &RoomPlan::map,
          [](json::Value const& v, std::optional<MapName>& map) -> Result<void> {
              // This reader is given the member itself and returns no value, so null can succeed
              // without an assignment. The inner parentheses keep the comma between the template
              // arguments from splitting the argument of TRY.
              if (!v.is_null())
                  map = TRY((name<P, MapName>(v, map_name_words)));
              return {};
          }),
    field("shapes", Need::Required, &RoomPlan::shapes, [](In<P>& v) { return shape_list<P>(v); }),
    field("requests", Need::Required, &RoomPlan::requests, [](In<P>& v) { return request_list<P>(v); }),
    field("squads", Need::Required, &RoomPlan::squads, [](In<P>& v) { return squad_list<P>(v); }),
    field("zone", Need::RequiredInArray, &RoomPlan::zone, read_optional_text<P>));

} // namespace

template <Path P>
Result<SupplyRequest> supply_request(In<P>& value) {
    return read_declared<P>(value, request_record<P>);
}

template <Path P>
Result<Squad> squad(In<P>& value) {
    return read_declared<P>(value, squad_record<P>);
}

template <Path P>
Result<ChatMsg> chat_msg(In<P>& value) {
    return read_declared<P>(value, chat_record<P>);
}

// ---- lists and the plan ----

template <Path P>
Result<std::vector<SupplyRequest>> request_list(In<P>& value) {
    return read_list<P>(value, [](In<P>& element) { return supply_request<P>(element); });
}

template <Path P>
Result<std::vector<Squad>> squad_list(In<P>& value) {
    return read_list<P>(value, [](In<P>& element) { return squad<P>(element); });
}

// Shapes, requests and squads must be present even when they are empty lists. Map and zone are
// RequiredInArray, which first_missing does not ask for, so an object may omit them.
template <Path P>
Result<RoomPlan> room_plan(In<P>& value) {
    return read_declared<P>(value, plan_record<P>);
}

// The templates are defined in this source file, so other sources can link only to the instances
// made here. A new reader needs a line in this list, and a new path needs its own use of the
// macro.
#define ROOST_ROOM_READERS(P)                                                                                \
    template Result<SupplyRequest> supply_request<P>(In<P>&);                                                \
    template Result<Squad> squad<P>(In<P>&);                                                                 \
    template Result<ChatMsg> chat_msg<P>(In<P>&);                                                            \
    template Result<RoomPlan> room_plan<P>(In<P>&);                                                          \
    template Result<std::vector<SupplyRequest>> request_list<P>(In<P>&);                                     \
    template Result<std::vector<Squad>> squad_list<P>(In<P>&);

ROOST_ROOM_READERS(Path::Page)
ROOST_ROOM_READERS(Path::Wire)

#undef ROOST_ROOM_READERS

} // namespace roost::room_read
