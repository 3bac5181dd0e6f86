/*
 * Reads one room operation from a JSON object in two walks. The first looks for the tag alone,
 * since it may stand after the fields; its index in op_tags then picks a field table, and the
 * second walk fills the matching operation from that table. The tables are compile-time constants,
 * one set per path. On the wire the second walk moves texts out of the input, so a value can be
 * read only once, even when the read fails.
 */
#include "desktop-core/rooms/room_read.hpp"

namespace roost::room_read {

using json::Result;
using json::Value;

namespace {

// Null clears; a text sets.
template <Path P>
Result<TextChange> change(In<P>& value) {
    // Reached only when the key is present: an absent key leaves the member at its default, Keep,
    // which is how the three states stay apart.
    if (value.is_null())
        return TextChange::clear();
    return TextChange::set(TRY(text<P>(value)));
}

// The fields of each operation. A variant's fields come from the members
// other than the tag, which no variant has as a field and so is skipped with
// every other unknown key.
template <Path P>
struct OpFields {
    static constexpr auto read_text = [](In<P>& v) { return text<P>(v); };
    static constexpr auto read_optional_text = [](In<P>& v) { return optional_text<P>(v); };
    static constexpr auto read_change = [](In<P>& v) { return change<P>(v); };

    // Claiming and acknowledging carry the same fields, so T alone decides which operation comes
    // out. A null `by` or `ts` reads the same as one left out.
    template <class T>
    static constexpr auto
        claim_like = record<T>("", UnknownKeys::Skip, field("id", Need::Required, &T::id, read_text),
                               field("by", &T::by, read_optional_text), field("ts", &T::ts, optional_i64));
    template <class T>
    static constexpr auto id_only = record<T>("", UnknownKeys::Skip,
                                              field("id", Need::Required, &T::id, read_text));

    // Missing fields are reported in this order: with only expectedSeq given, the error names
    // requestId, not plan.
    static constexpr auto plan_import = record<PlanImportOp>(
        "", UnknownKeys::Skip, field("requestId", Need::Required, &PlanImportOp::requestId, read_text),
        field("expectedSeq", Need::Required, &PlanImportOp::expectedSeq, u64),
        field("plan", Need::Required, &PlanImportOp::plan, [](In<P>& v) { return room_plan<P>(v); }));
    static constexpr auto shape_put = record<ShapePutOp>(
        "", UnknownKeys::Skip,
        field("shape", Need::Required, &ShapePutOp::shape, [](In<P>& v) { return shape<P>(v); }));
    static constexpr auto req_put = record<ReqPutOp>(
        "", UnknownKeys::Skip,
        field("req", Need::Required, &ReqPutOp::req, [](In<P>& v) { return supply_request<P>(v); }));
    // Has no `by`, unlike claim_like; one that is sent is skipped as an unknown key.
    static constexpr auto deliver =
        record<ReqDeliverOp>("", UnknownKeys::Skip, field("id", Need::Required, &ReqDeliverOp::id, read_text),
                             field("ts", &ReqDeliverOp::ts, optional_i64));
    static constexpr auto squad_put = record<SquadPutOp>(
        "", UnknownKeys::Skip,
        field("squad", Need::Required, &SquadPutOp::squad, [](In<P>& v) { return squad<P>(v); }));
    // Only squad and loadout tell null from a missing key; for view, name and cid both give an
    // empty optional.
    static constexpr auto member_set =
        record<MemberSetOp>("", UnknownKeys::Skip,
                            field("view", &MemberSetOp::view,
                                  [](Value const& v, std::optional<MemberView>& view) -> Result<void> {
                                      if (!v.is_null())
                                          view = TRY((name<P, MemberView>(v, member_view_words)));
                                      return {};
                                  }),
                            field("squad", &MemberSetOp::squad, read_change),
                            field("name", &MemberSetOp::name, read_optional_text),
                            field("loadout", &MemberSetOp::loadout, read_change),
                            field("cid", &MemberSetOp::cid, read_optional_text));
    static constexpr auto map_set = record<MapSetOp>(
        "", UnknownKeys::Skip,
        field("map", &MapSetOp::map, [](Value const& v, std::optional<MapName>& map) -> Result<void> {
            // Null leaves the optional empty, as a missing key does, so an operation holding only
            // its tag still reads.
            if (!v.is_null())
                map = TRY((name<P, MapName>(v, map_name_words)));
            return {};
        }));
    static constexpr auto zone_set =
        record<ZoneSetOp>("", UnknownKeys::Skip, field("id", &ZoneSetOp::id, read_optional_text));
    static constexpr auto lock = record<RoomLockOp>(
        "", UnknownKeys::Skip, field("locked", Need::Required, &RoomLockOp::locked, boolean));
    static constexpr auto chat =
        record<ChatOp>("", UnknownKeys::Skip, field("text", Need::Required, &ChatOp::text, read_text),
                       field("clientId", &ChatOp::clientId, read_optional_text));
    static constexpr auto chat_msg = record<ChatMsgOp>(
        "", UnknownKeys::Skip,
        field("msg", Need::Required, &ChatMsgOp::msg, [](In<P>& v) { return chat_msg<P>(v); }));
};

template <Path P, class R, class... E>
Result<Op> op_from(In<P>& value, Record<R, E...> const& rec) {
    // The type of the record read selects the alternative of Op, which keeps operations with
    // identical fields, such as the deletions, distinct.
    return TRY(read_declared_object<P>(value, rec));
}

template <Path P>
Result<Op> op_of_tag(In<P>& value, std::size_t tag) {
    using F = OpFields<P>;
    // Each case number is a place in op_tags and in Op. The compiler checks only that those two
    // have equal length, so reordering either means renumbering here.
    switch (tag) {
    case 0:
        return op_from<P>(value, F::plan_import);
    case 1:
        return op_from<P>(value, F::shape_put);
    case 2:
        return op_from<P>(value, F::template id_only<ShapeDelOp>);
    case 3:
        return op_from<P>(value, F::req_put);
    case 4:
        return op_from<P>(value, F::template claim_like<ReqClaimOp>);
    case 5:
        return op_from<P>(value, F::template claim_like<ReqAckOp>);
    case 6:
        return op_from<P>(value, F::deliver);
    case 7:
        return op_from<P>(value, F::template id_only<ReqDelOp>);
    case 8:
        return op_from<P>(value, F::squad_put);
    case 9:
        return op_from<P>(value, F::template id_only<SquadDelOp>);
    case 10:
        return op_from<P>(value, F::member_set);
    case 11:
        return op_from<P>(value, F::map_set);
    case 12:
        return op_from<P>(value, F::zone_set);
    case 13:
        // Nothing is read, so other keys are ignored whatever they hold.
        return RoundNewOp{};
    case 14:
        return op_from<P>(value, F::lock);
    case 15:
        return op_from<P>(value, F::chat);
    case 16:
        return op_from<P>(value, F::chat_msg);
    }
    // op_tag yields only indexes below op_tags.size(), and each has a case above.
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
    // Runs to the end instead of stopping at the first match, so that a repeated tag is noticed.
    for (auto const& member : value.as_object()) {
        if (member.key != "op")
            continue;
        // The second walk skips "op" as an unknown key, so a repeat has to be refused here, even
        // one with the same value.
        if (tag)
            return std::unexpected(json::duplicate_field("op"));
        tag = TRY(op_tag(member.value));
    }
    if (!tag)
        return std::unexpected(json::missing_field("op"));
    // For {"id":"s1","op":"shape.del"} the tag is 2; the second walk reads id, skips op and gives
    // a ShapeDelOp holding "s1".
    return op_of_tag<P>(value, *tag);
}

// The template's body is visible only here, so callers in other source files link against these
// two instantiations.
template Result<Op> op<Path::Page>(In<Path::Page>&);
template Result<Op> op<Path::Wire>(In<Path::Wire>&);

} // namespace roost::room_read
