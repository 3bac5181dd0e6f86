#include "desktop-core/rooms/room_read.hpp"

namespace roost::room_read {

using json::Result;
using json::Value;

// ---- supply requests, squads, chat ----

namespace {

constexpr FieldSpec request_fields[] = {
    {"id", Need::Required},
    {"kind", Need::Required},
    {"at", Need::Required},
    {"note"},
    {"by", Need::Required},
    {"ts", Need::Required},
    {"status", Need::Required},
    {"claimedBy"},
    {"claimedTs"},
    {"acknowledgedBy"},
    {"acknowledgedTs"},
    {"deliveredBy"},
    {"deliveredTs"},
    {"towerId"},
    {"expiresAt"},
};

constexpr FieldSpec squad_fields[] = {
    {"id", Need::Required}, {"name", Need::Required}, {"color", Need::Required}, {"leader", Need::Required}};

constexpr FieldSpec chat_fields[] = {{"id", Need::Required},
                                     {"by", Need::Required},
                                     {"text", Need::Required},
                                     {"ts", Need::Required},
                                     {"clientId"}};

constexpr FieldSpec plan_fields[] = {{"map", Need::RequiredInArray},
                                     {"shapes", Need::Required},
                                     {"requests", Need::Required},
                                     {"squads", Need::Required},
                                     {"zone", Need::RequiredInArray}};

} // namespace

template <Path P>
Result<SupplyRequest> supply_request(In<P>& value) {
    SupplyRequest r;
    auto read = [&](std::size_t i, In<P>& field) -> Result<void> {
        switch (i) {
        case 0:
            r.id = TRY(text<P>(field));
            break;
        case 1:
            r.kind = TRY((name<P, SupplyKind>(field, supply_kind_words)));
            break;
        case 2:
            r.at = TRY(point<P>(field));
            break;
        case 3:
            r.note = TRY(optional_text<P>(field));
            break;
        case 4:
            r.by = TRY(text<P>(field));
            break;
        case 5:
            r.ts = TRY(i64(field));
            break;
        case 6:
            r.status = TRY((name<P, RequestStatus>(field, request_status_words)));
            break;
        case 7:
            r.claimedBy = TRY(optional_text<P>(field));
            break;
        case 8:
            r.claimedTs = TRY(optional_i64(field));
            break;
        case 9:
            r.acknowledgedBy = TRY(optional_text<P>(field));
            break;
        case 10:
            r.acknowledgedTs = TRY(optional_i64(field));
            break;
        case 11:
            r.deliveredBy = TRY(optional_text<P>(field));
            break;
        case 12:
            r.deliveredTs = TRY(optional_i64(field));
            break;
        case 13:
            r.towerId = TRY(optional_text<P>(field));
            break;
        case 14:
            r.expiresAt = TRY(optional_i64(field));
            break;
        }
        return {};
    };
    TRY(read_record<P>(value, "SupplyRequest", request_fields, UnknownKeys::Skip, read));
    return r;
}

template <Path P>
Result<Squad> squad(In<P>& value) {
    Squad s;
    auto read = [&](std::size_t i, In<P>& field) -> Result<void> {
        std::string* const targets[] = {&s.id, &s.name, &s.color, &s.leader};
        *targets[i] = TRY(text<P>(field));
        return {};
    };
    TRY(read_record<P>(value, "Squad", squad_fields, UnknownKeys::Skip, read));
    return s;
}

template <Path P>
Result<ChatMsg> chat_msg(In<P>& value) {
    ChatMsg m;
    auto read = [&](std::size_t i, In<P>& field) -> Result<void> {
        switch (i) {
        case 0:
            m.id = TRY(text<P>(field));
            break;
        case 1:
            m.by = TRY(text<P>(field));
            break;
        case 2:
            m.text = TRY(text<P>(field));
            break;
        case 3:
            m.ts = TRY(i64(field));
            break;
        case 4:
            m.clientId = TRY(optional_text<P>(field));
            break;
        }
        return {};
    };
    TRY(read_record<P>(value, "ChatMsg", chat_fields, UnknownKeys::Skip, read));
    return m;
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

template <Path P>
Result<RoomPlan> room_plan(In<P>& value) {
    RoomPlan plan;
    // Unknown keys fail a plan: an import replaces the whole plan, so a key it
    // does not know would be a part of the plan silently lost.
    auto read = [&](std::size_t i, In<P>& field) -> Result<void> {
        switch (i) {
        case 0:
            if (!field.is_null())
                plan.map = TRY((name<P, MapName>(field, map_name_words)));
            break;
        case 1:
            plan.shapes = TRY(shape_list<P>(field));
            break;
        case 2:
            plan.requests = TRY(request_list<P>(field));
            break;
        case 3:
            plan.squads = TRY(squad_list<P>(field));
            break;
        case 4:
            plan.zone = TRY(optional_text<P>(field));
            break;
        }
        return {};
    };
    TRY(read_record<P>(value, "RoomPlan", plan_fields, UnknownKeys::Refuse, read));
    return plan;
}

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
