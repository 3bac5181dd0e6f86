/*
 * Turns the JSON form of a builder edit into a typed `BuilderAction`. The tag is read first and
 * becomes an index; that index selects the case that lists the variant's fields, and `FieldSource`
 * then feeds the values to their readers from either the object or the array form. One field list
 * thus serves both forms, and its order is the element order of the array form. The first fault
 * ends the decoding and is returned as the error, so no partly filled edit gets out.
 */
#include "desktop-core/builder/action.hpp"

#include <array>
#include <fmt/format.h>
#include <span>

namespace roost {

namespace {

using json::Result;
using json::Value;

// The position of a tag is its variant index, so "setName" is 0 and "redo" is 17. This order has
// to match `variant_names` and the case numbers in `decode_variant`.
constexpr auto tags = std::to_array<std::string_view>({
    "setName",
    "setDescription",
    "setTags",
    "setEquipment",
    "setMagazine",
    "setLoadedAmmo",
    "setAttachment",
    "addStack",
    "setStackQuantity",
    "removeStack",
    "setSpareMagazineAmmo",
    "placeStack",
    "setQuickSlot",
    "setTransport",
    "transferStack",
    "setPreferences",
    "undo",
    "redo",
});

// Used only to word the length error of the array form, by the same index as `tags`.
constexpr auto variant_names = std::to_array<std::string_view>({
    "SetName",
    "SetDescription",
    "SetTags",
    "SetEquipment",
    "SetMagazine",
    "SetLoadedAmmo",
    "SetAttachment",
    "AddStack",
    "SetStackQuantity",
    "RemoveStack",
    "SetSpareMagazineAmmo",
    "PlaceStack",
    "SetQuickSlot",
    "SetTransport",
    "TransferStack",
    "SetPreferences",
    "Undo",
    "Redo",
});

// Compares the counts only. Two tags in swapped places would still compile, so the order has to be
// kept by hand.
static_assert(tags.size() == std::variant_size_v<BuilderAction::Variant>);

// The part of a `Field` that does not depend on its types, so `FieldSource` can check the keys of
// each variant through one plain span.
struct FieldKey {
    std::string_view key;
    bool required = true;
};

// ---- value kinds ----

Result<std::string> text(Value const& v) {
    return json::decode_value(v, [](json::Decoder& d) { return json::read_string(d); });
}

// Null gives an empty optional; anything else has to pass as a string. In the array form, null is
// the only way to say "none", since no element may be left out.
Result<std::optional<std::string>> optional_text(Value const& v) {
    if (v.is_null())
        return std::optional<std::string>{};
    return std::optional<std::string>{TRY(text(v))};
}

// Stops at the first element that is not a string, so a list is read whole or not at all.
Result<std::vector<std::string>> text_list(Value const& v) {
    if (!v.is_array())
        return std::unexpected(json::invalid_type(json::describe_found(v), "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.as_array().size());
    for (auto const& element : v.as_array())
        out.push_back(TRY(text(element)));
    return out;
}

Result<bool> boolean(Value const& v) {
    return json::decode_value(v, json::read_bool);
}

// The reader is a template argument rather than a parameter, so each instantiation is a plain
// function taking just the value, the shape that `Field::read` is called with.
template <class T, Result<T> (*Read)(json::Decoder&)>
Result<T> number(Value const& v) {
    return json::decode_value(v, Read);
}

template <class T, Result<T> (*Read)(json::Decoder&)>
Result<std::optional<T>> optional_number(Value const& v) {
    if (v.is_null())
        return std::optional<T>{};
    // Naming the instantiation first keeps the comma between its template arguments out of the
    // `TRY` argument.
    auto read = number<T, Read>;
    return std::optional<T>{TRY(read(v))};
}

Result<std::uint32_t> u32_value(Value const& v) {
    return json::decode_value(v, json::read_u32);
}

// Reads an object of any keys, each with an unsigned 32-bit value; an empty object gives an empty
// map. The keys are not checked here.
Result<std::map<std::string, std::uint32_t>> unlock_levels(Value const& v) {
    if (!v.is_object())
        return std::unexpected(json::invalid_type(json::describe_found(v), "a map"));
    std::map<std::string, std::uint32_t> out;
    for (auto const& member : v.as_object())
        out[member.key] = TRY(u32_value(member.value));
    return out;
}

constexpr auto u16 = number<std::uint16_t, json::read_u16>;
constexpr auto u32 = number<std::uint32_t, json::read_u32>;
constexpr auto optional_u8 = optional_number<std::uint8_t, json::read_u8>;
constexpr auto optional_i64 = optional_number<std::int64_t, json::read_i64>;
constexpr auto optional_f64 = optional_number<double, json::read_f64>;

// ---- the two forms ----

// The members or elements after the tag, handed to `read(index, value)`.
class FieldSource {
public:
    // Keeps a reference to the value, so the source must not outlive it. The variant index serves
    // only the error text.
    FieldSource(Value const& value, std::size_t variant) : m_value(value), m_variant(variant) {}

    template <class Read>
    Result<void> fields(std::span<FieldKey const> keys, Read&& read) const {
        if (m_value.is_array())
            return from_array(keys, read);
        return from_object(keys, read);
    }

private:
    template <class Read>
    Result<void> from_object(std::span<FieldKey const> keys, Read& read) const {
        // Four is the largest field count of a variant at present, as in `PlaceStack`. A variant
        // with a fifth field needs a larger array here, because `seen` is indexed by field
        // position.
        std::array<bool, 4> seen{};
        for (auto const& member : m_value.as_object()) {
            // A member that matches no key is passed over without an error. The tag's own "type"
            // member goes this way too.
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (member.key == keys[i].key) {
                    TRY(read(i, member.value));
                    seen[i] = true;
                    break;
                }
            }
        }
        // Runs after all members are read, so a badly typed value is reported before a missing
        // one. Missing keys are reported in declared order: an "addStack" with only a quantity
        // names "itemId", not "cargo".
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i].required && !seen[i])
                return std::unexpected(json::missing_field(keys[i].key));
        return {};
    }

    template <class Read>
    Result<void> from_array(std::span<FieldKey const> keys, Read& read) const {
        auto const& elements = m_value.as_array();
        // The tag takes one element, and the caller has already refused an empty array, so this
        // cannot wrap below zero.
        std::size_t const given = elements.size() - 1;
        // The count must match exactly, with optional fields included. For "setQuickSlot" with
        // only an instance id, 1 is given against 2 keys and the edit is refused, while the object
        // form accepts the same edit without "slot".
        if (given != keys.size())
            return std::unexpected(
                json::invalid_length(given, fmt::format("struct variant BuilderAction::{} with {} elements",
                                                        variant_names[m_variant], keys.size())));
        for (std::size_t i = 0; i < keys.size(); ++i)
            TRY(read(i, elements[i + 1]));
        return {};
    }

    Value const& m_value;
    std::size_t m_variant;
};

// Answers the tag's position in `tags`, which is the variant index. The comparison is exact, so a
// different letter case is an unknown variant.
Result<std::size_t> read_tag(Value const& tag) {
    if (!tag.is_string())
        return std::unexpected(json::invalid_type(json::describe_found(tag), "a string"));
    for (std::size_t i = 0; i < tags.size(); ++i)
        if (tag.as_string() == tags[i])
            return i;
    return std::unexpected(json::unknown_variant(tag.as_string(), tags));
}

using Action = BuilderAction;

// One member of a variant: its key, whether the object form may leave it out,
// and how its value is read into the variant's field.
template <class A, class M, class Read>
struct Field {
    std::string_view key;
    M A::*member;
    Read read;
    bool required = true;
};

template <class A, class M, class Read>
constexpr Field<A, M, Read> field(std::string_view key, M A::*member, Read read) {
    return {key, member, read};
}

template <class A, class M, class Read>
constexpr Field<A, M, Read> optional_field(std::string_view key, M A::*member, Read read) {
    return {key, member, read, false};
}

// The member is assigned only when its reader succeeds.
template <class A, class M, class Read>
Result<void> read_field(A& a, Field<A, M, Read> const& f, Value const& v) {
    a.*f.member = TRY(f.read(v));
    return {};
}

// Builds the key list from the fields, then lets the source call back with a position and a value
// for each one found.
template <class A, class... Fields>
Result<Action> decode_fields(FieldSource const& source, Fields const&... fields) {
    std::array<FieldKey, sizeof...(Fields)> const keys{FieldKey{fields.key, fields.required}...};
    // An optional field that the object form leaves out keeps the default it gets here, an empty
    // optional, the same result as an explicit null.
    A a;
    TRY(source.fields(keys, [&](std::size_t i, Value const& v) -> Result<void> {
        Result<void> result;
        // The fields have different types and cannot be indexed at run time, so the fold below
        // counts through them and reads only the one whose position equals `i`. With `i` at 1, the
        // first and third fields are skipped.
        std::size_t index = 0;
        ((index++ == i ? (void)(result = read_field(a, fields, v)) : (void)0), ...);
        return result;
    }));
    return Action{std::move(a)};
}

// Still goes through the source with no keys, so the array form refuses extra elements after the
// tag, while the object form ignores extra members.
template <class A>
Result<Action> decode_empty(FieldSource const& source) {
    TRY(source.fields({}, [](std::size_t, Value const&) -> Result<void> { return {}; }));
    return Action{A{}};
}

// The index comes from `read_tag` and is therefore below the number of tags. The field order in
// each case is the array form's order, so reordering the arguments changes what the page has to
// send.
Result<Action> decode_variant(std::size_t variant, FieldSource const& source) {
    using A = Action;
    switch (variant) {
    case 0:
        return decode_fields<A::SetName>(source, field("name", &A::SetName::name, text));
    case 1:
        return decode_fields<A::SetDescription>(source,
                                                field("description", &A::SetDescription::description, text));
    case 2:
        return decode_fields<A::SetTags>(source, field("tags", &A::SetTags::tags, text_list));
    case 3:
        return decode_fields<A::SetEquipment>(
            source, field("location", &A::SetEquipment::location, text),
            optional_field("itemId", &A::SetEquipment::item_id, optional_text));
    case 4:
        return decode_fields<A::SetMagazine>(
            source, field("equipmentId", &A::SetMagazine::equipment_id, text),
            optional_field("itemId", &A::SetMagazine::item_id, optional_text));
    case 5:
        return decode_fields<A::SetLoadedAmmo>(
            source, field("equipmentId", &A::SetLoadedAmmo::equipment_id, text),
            optional_field("itemId", &A::SetLoadedAmmo::item_id, optional_text),
            field("rounds", &A::SetLoadedAmmo::rounds, u32));
    case 6:
        return decode_fields<A::SetAttachment>(
            source, field("equipmentId", &A::SetAttachment::equipment_id, text),
            field("socket", &A::SetAttachment::socket, text),
            optional_field("itemId", &A::SetAttachment::item_id, optional_text));
    case 7:
        return decode_fields<A::AddStack>(source, field("itemId", &A::AddStack::item_id, text),
                                          field("quantity", &A::AddStack::quantity, u32),
                                          field("cargo", &A::AddStack::cargo, boolean));
    case 8:
        return decode_fields<A::SetStackQuantity>(
            source, field("instanceId", &A::SetStackQuantity::instance_id, text),
            field("quantity", &A::SetStackQuantity::quantity, u32),
            field("cargo", &A::SetStackQuantity::cargo, boolean));
    case 9:
        return decode_fields<A::RemoveStack>(source, field("instanceId", &A::RemoveStack::instance_id, text),
                                             field("cargo", &A::RemoveStack::cargo, boolean));
    case 10:
        return decode_fields<A::SetSpareMagazineAmmo>(
            source, field("instanceId", &A::SetSpareMagazineAmmo::instance_id, text),
            optional_field("itemId", &A::SetSpareMagazineAmmo::item_id, optional_text),
            field("rounds", &A::SetSpareMagazineAmmo::rounds, u32),
            field("cargo", &A::SetSpareMagazineAmmo::cargo, boolean));
    case 11:
        // As an array this reads the tag, the instance id, the compartment id or null, then x and
        // y.
        return decode_fields<A::PlaceStack>(
            source, field("instanceId", &A::PlaceStack::instance_id, text),
            optional_field("compartmentId", &A::PlaceStack::compartment_id, optional_text),
            field("x", &A::PlaceStack::x, u16), field("y", &A::PlaceStack::y, u16));
    case 12:
        return decode_fields<A::SetQuickSlot>(source,
                                              field("instanceId", &A::SetQuickSlot::instance_id, text),
                                              optional_field("slot", &A::SetQuickSlot::slot, optional_u8));
    case 13:
        return decode_fields<A::SetTransport>(
            source, optional_field("itemId", &A::SetTransport::item_id, optional_text));
    case 14:
        return decode_fields<A::TransferStack>(source,
                                               field("instanceId", &A::TransferStack::instance_id, text),
                                               field("toCargo", &A::TransferStack::to_cargo, boolean));
    case 15:
        // The budget and weight target may be left out of an object, but the unlock levels and
        // goals have to be present, even when empty.
        return decode_fields<A::SetPreferences>(
            source, optional_field("budget", &A::SetPreferences::budget, optional_i64),
            optional_field("weightTarget", &A::SetPreferences::weight_target, optional_f64),
            field("unlockLevels", &A::SetPreferences::unlock_levels, unlock_levels),
            field("goals", &A::SetPreferences::goals, text_list));
    case 16:
        return decode_empty<A::Undo>(source);
    // Takes index 17, "redo". A new tag needs its own case above, or it would decode as a redo.
    default:
        return decode_empty<A::Redo>(source);
    }
}

} // namespace

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<std::string_view const> builder_action_tags() {
    return tags;
}

// The tag is settled before any field is looked at, so an unknown tag is reported ahead of faulty
// fields, wherever "type" stands among the members.
Result<BuilderAction> builder_action_decode(Value const& value) {
    std::size_t variant = 0;
    if (value.is_object()) {
        Value const* tag = value.find("type");
        if (!tag)
            return std::unexpected(json::missing_field("type"));
        variant = TRY(read_tag(*tag));
    } else if (value.is_array()) {
        if (value.as_array().empty())
            return std::unexpected(json::missing_field("type"));
        variant = TRY(read_tag(value.as_array().front()));
    } else {
        return std::unexpected(
            json::invalid_type(json::describe_found(value), "a BuilderAction object or array"));
    }
    return decode_variant(variant, FieldSource(value, variant));
}

Result<void> json_decode(json::Decoder& decoder, BuilderAction& action) {
    // Takes the whole value as a tree first, because the tag that decides how to read the fields
    // may come after them.
    Value const value = TRY(decoder.take_value());
    // On a failure `action` keeps its earlier content, as the assignment is not reached.
    action = TRY(builder_action_decode(value));
    return {};
}

} // namespace roost
