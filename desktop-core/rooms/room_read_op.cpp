#include "desktop-core/rooms/room_read.hpp"

namespace roost::room_read {

using json::Result;
using json::Value;

namespace {

constexpr FieldSpec plan_import_fields[] = {
    {"requestId", Need::Required}, {"expectedSeq", Need::Required}, {"plan", Need::Required}};
constexpr FieldSpec shape_put_fields[] = {{"shape", Need::Required}};
constexpr FieldSpec id_fields[] = {{"id", Need::Required}};
constexpr FieldSpec req_put_fields[] = {{"req", Need::Required}};
constexpr FieldSpec claim_fields[] = {{"id", Need::Required}, {"by"}, {"ts"}};
constexpr FieldSpec deliver_fields[] = {{"id", Need::Required}, {"ts"}};
constexpr FieldSpec squad_put_fields[] = {{"squad", Need::Required}};
constexpr FieldSpec member_set_fields[] = {{"view"}, {"squad"}, {"name"}, {"loadout"}, {"cid"}};
constexpr FieldSpec map_set_fields[] = {{"map"}};
constexpr FieldSpec zone_set_fields[] = {{"id"}};
constexpr FieldSpec lock_fields[] = {{"locked", Need::Required}};
constexpr FieldSpec chat_fields[] = {{"text", Need::Required}, {"clientId"}};
constexpr FieldSpec chat_msg_fields[] = {{"msg", Need::Required}};

// Null clears; a text sets.
template <Path P>
Result<TextChange> change(In<P>& value) {
    if (value.is_null())
        return TextChange::clear();
    return TextChange::set(TRY(text<P>(value)));
}

// The variant's fields from the members other than the tag, which no variant
// has as a field and so is skipped with every other unknown key.
template <Path P, class Read>
Result<void> fields(In<P>& value, std::span<FieldSpec const> specs, Read&& read) {
    return read_object<P>(value, specs, UnknownKeys::Skip, read);
}

template <Path P, class T>
Result<Op> claim_like(In<P>& value) {
    T op;
    TRY((fields<P>(value, claim_fields, [&](std::size_t i, In<P>& field) -> Result<void> {
        if (i == 0)
            op.id = TRY(text<P>(field));
        else if (i == 1)
            op.by = TRY(optional_text<P>(field));
        else
            op.ts = TRY(optional_i64(field));
        return {};
    })));
    return op;
}

template <Path P, class T>
Result<Op> id_only(In<P>& value) {
    T op;
    TRY((fields<P>(value, id_fields, [&](std::size_t, In<P>& field) -> Result<void> {
        op.id = TRY(text<P>(field));
        return {};
    })));
    return op;
}

template <Path P>
Result<Op> op_of_tag(In<P>& value, std::size_t tag) {
    switch (tag) {
    case 0: {
        PlanImportOp op;
        TRY((fields<P>(value, plan_import_fields, [&](std::size_t i, In<P>& field) -> Result<void> {
            if (i == 0)
                op.requestId = TRY(text<P>(field));
            else if (i == 1)
                op.expectedSeq = TRY(u64(field));
            else
                op.plan = TRY(room_plan<P>(field));
            return {};
        })));
        return op;
    }
    case 1: {
        std::optional<Shape> shape_value;
        TRY((fields<P>(value, shape_put_fields, [&](std::size_t, In<P>& field) -> Result<void> {
            shape_value = TRY(shape<P>(field));
            return {};
        })));
        return ShapePutOp{std::move(*shape_value)};
    }
    case 2:
        return id_only<P, ShapeDelOp>(value);
    case 3: {
        ReqPutOp op;
        TRY((fields<P>(value, req_put_fields, [&](std::size_t, In<P>& field) -> Result<void> {
            op.req = TRY(supply_request<P>(field));
            return {};
        })));
        return op;
    }
    case 4:
        return claim_like<P, ReqClaimOp>(value);
    case 5:
        return claim_like<P, ReqAckOp>(value);
    case 6: {
        ReqDeliverOp op;
        TRY((fields<P>(value, deliver_fields, [&](std::size_t i, In<P>& field) -> Result<void> {
            if (i == 0)
                op.id = TRY(text<P>(field));
            else
                op.ts = TRY(optional_i64(field));
            return {};
        })));
        return op;
    }
    case 7:
        return id_only<P, ReqDelOp>(value);
    case 8: {
        SquadPutOp op;
        TRY((fields<P>(value, squad_put_fields, [&](std::size_t, In<P>& field) -> Result<void> {
            op.squad = TRY(squad<P>(field));
            return {};
        })));
        return op;
    }
    case 9:
        return id_only<P, SquadDelOp>(value);
    case 10: {
        MemberSetOp op;
        TRY((fields<P>(value, member_set_fields, [&](std::size_t i, In<P>& field) -> Result<void> {
            switch (i) {
            case 0:
                if (!field.is_null())
                    op.view = TRY((name<P, MemberView>(field, member_view_words)));
                break;
            case 1:
                op.squad = TRY(change<P>(field));
                break;
            case 2:
                op.name = TRY(optional_text<P>(field));
                break;
            case 3:
                op.loadout = TRY(change<P>(field));
                break;
            case 4:
                op.cid = TRY(optional_text<P>(field));
                break;
            }
            return {};
        })));
        return op;
    }
    case 11: {
        MapSetOp op;
        TRY((fields<P>(value, map_set_fields, [&](std::size_t, In<P>& field) -> Result<void> {
            if (!field.is_null())
                op.map = TRY((name<P, MapName>(field, map_name_words)));
            return {};
        })));
        return op;
    }
    case 12: {
        ZoneSetOp op;
        TRY((fields<P>(value, zone_set_fields, [&](std::size_t, In<P>& field) -> Result<void> {
            op.id = TRY(optional_text<P>(field));
            return {};
        })));
        return op;
    }
    case 13:
        return RoundNewOp{};
    case 14: {
        RoomLockOp op;
        TRY((fields<P>(value, lock_fields, [&](std::size_t, In<P>& field) -> Result<void> {
            op.locked = TRY(boolean(field));
            return {};
        })));
        return op;
    }
    case 15: {
        ChatOp op;
        TRY((fields<P>(value, chat_fields, [&](std::size_t i, In<P>& field) -> Result<void> {
            if (i == 0)
                op.text = TRY(text<P>(field));
            else
                op.clientId = TRY(optional_text<P>(field));
            return {};
        })));
        return op;
    }
    case 16: {
        ChatMsgOp op;
        TRY((fields<P>(value, chat_msg_fields, [&](std::size_t, In<P>& field) -> Result<void> {
            op.msg = TRY(chat_msg<P>(field));
            return {};
        })));
        return op;
    }
    }
    return std::unexpected(json::custom_error("unreachable operation tag"));
}

} // namespace

Result<std::size_t> op_tag(Value const& value) {
    if (!value.is_string())
        return std::unexpected(wrong_type(value, "variant identifier"));
    std::size_t const index = find_word(op_tags, value.as_string());
    if (index == op_tags.size())
        return std::unexpected(json::unknown_variant(value.as_string(), op_tags));
    return index;
}

template <Path P>
Result<Op> op(In<P>& value) {
    if (!value.is_object())
        return std::unexpected(wrong_type(value, "internally tagged enum Op"));
    std::optional<std::size_t> tag;
    for (auto const& member : value.as_object()) {
        if (member.key != "op")
            continue;
        if (tag)
            return std::unexpected(json::duplicate_field("op"));
        tag = TRY(op_tag(member.value));
    }
    if (!tag)
        return std::unexpected(json::missing_field("op"));
    return op_of_tag<P>(value, *tag);
}

template Result<Op> op<Path::Page>(In<Path::Page>&);
template Result<Op> op<Path::Wire>(In<Path::Wire>&);

} // namespace roost::room_read
