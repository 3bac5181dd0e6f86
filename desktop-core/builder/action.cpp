#include "desktop-core/builder/action.hpp"

#include <array>
#include <fmt/format.h>
#include <span>

namespace roost {

namespace {

using json::Result;
using json::Value;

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

static_assert(tags.size() == std::variant_size_v<BuilderAction::Variant>);

struct FieldKey {
    std::string_view key;
    bool required = true;
};

// ---- value kinds ----

Result<std::string> text(Value const& v) {
    return json::decode_value(v, [](json::Decoder& d) { return json::read_string(d); });
}

Result<std::optional<std::string>> optional_text(Value const& v) {
    if (v.is_null())
        return std::optional<std::string>{};
    return std::optional<std::string>{TRY(text(v))};
}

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

template <class T, Result<T> (*Read)(json::Decoder&)>
Result<T> number(Value const& v) {
    return json::decode_value(v, Read);
}

template <class T, Result<T> (*Read)(json::Decoder&)>
Result<std::optional<T>> optional_number(Value const& v) {
    if (v.is_null())
        return std::optional<T>{};
    auto read = number<T, Read>;
    return std::optional<T>{TRY(read(v))};
}

Result<std::uint32_t> u32_value(Value const& v) {
    return json::decode_value(v, json::read_u32);
}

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
        std::array<bool, 4> seen{};
        for (auto const& member : m_value.as_object()) {
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (member.key == keys[i].key) {
                    TRY(read(i, member.value));
                    seen[i] = true;
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i].required && !seen[i])
                return std::unexpected(json::missing_field(keys[i].key));
        return {};
    }

    template <class Read>
    Result<void> from_array(std::span<FieldKey const> keys, Read& read) const {
        auto const& elements = m_value.as_array();
        std::size_t const given = elements.size() - 1;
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

Result<std::size_t> read_tag(Value const& tag) {
    if (!tag.is_string())
        return std::unexpected(json::invalid_type(json::describe_found(tag), "a string"));
    for (std::size_t i = 0; i < tags.size(); ++i)
        if (tag.as_string() == tags[i])
            return i;
    return std::unexpected(json::unknown_variant(tag.as_string(), tags));
}

using Action = BuilderAction;

Result<Action> decode_variant(std::size_t variant, FieldSource const& source) {
    switch (variant) {
    case 0: {
        static constexpr FieldKey keys[] = {{"name"}};
        Action::SetName a;
        TRY(source.fields(keys, [&](std::size_t, Value const& v) -> Result<void> {
            a.name = TRY(text(v));
            return {};
        }));
        return Action{a};
    }
    case 1: {
        static constexpr FieldKey keys[] = {{"description"}};
        Action::SetDescription a;
        TRY(source.fields(keys, [&](std::size_t, Value const& v) -> Result<void> {
            a.description = TRY(text(v));
            return {};
        }));
        return Action{a};
    }
    case 2: {
        static constexpr FieldKey keys[] = {{"tags"}};
        Action::SetTags a;
        TRY(source.fields(keys, [&](std::size_t, Value const& v) -> Result<void> {
            a.tags = TRY(text_list(v));
            return {};
        }));
        return Action{a};
    }
    case 3: {
        static constexpr FieldKey keys[] = {{"location"}, {"itemId", false}};
        Action::SetEquipment a;
        TRY(source.fields(keys, [&](std::size_t i, Value const& v) -> Result<void> {
            if (i == 0)
                a.location = TRY(text(v));
            else
                a.item_id = TRY(optional_text(v));
            return {};
        }));
        return Action{a};
    }
    case 4: {
        static constexpr FieldKey keys[] = {{"equipmentId"}, {"itemId", false}};
        Action::SetMagazine a;
        TRY(source.fields(keys, [&](std::size_t i, Value const& v) -> Result<void> {
            if (i == 0)
                a.equipment_id = TRY(text(v));
            else
                a.item_id = TRY(optional_text(v));
            return {};
        }));
        return Action{a};
    }
    case 5: {
        static constexpr FieldKey keys[] = {{"equipmentId"}, {"itemId", false}, {"rounds"}};
        Action::SetLoadedAmmo a;
        TRY(source.fields(keys, [&](std::size_t i, Value const& v) -> Result<void> {
            if (i == 0)
                a.equipment_id = TRY(text(v));
            else if (i == 1)
                a.item_id = TRY(optional_text(v));
            else
                a.rounds = TRY(u32(v));
            return {};
        }));
        return Action{a};
    }
    case 6: {
        static constexpr FieldKey keys[] = {{"equipmentId"}, {"socket"}, {"itemId", false}};
        Action::SetAttachment a;
        TRY(source.fields(keys, [&](std::size_t i, Value const& v) -> Result<void> {
            if (i == 0)
                a.equipment_id = TRY(text(v));
            else if (i == 1)
                a.socket = TRY(text(v));
            else
                a.item_id = TRY(optional_text(v));
            return {};
        }));
        return Action{a};
    }
    case 7: {
        static constexpr FieldKey keys[] = {{"itemId"}, {"quantity"}, {"cargo"}};
        Action::AddStack a;
        TRY(source.fields(keys, [&](std::size_t i, Value const& v) -> Result<void> {
            if (i == 0)
                a.item_id = TRY(text(v));
            else if (i == 1)
                a.quantity = TRY(u32(v));
            else
                a.cargo = TRY(boolean(v));
            return {};
        }));
        return Action{a};
    }
    case 8: {
        static constexpr FieldKey keys[] = {{"instanceId"}, {"quantity"}, {"cargo"}};
        Action::SetStackQuantity a;
        TRY(source.fields(keys, [&](std::size_t i, Value const& v) -> Result<void> {
            if (i == 0)
                a.instance_id = TRY(text(v));
            else if (i == 1)
                a.quantity = TRY(u32(v));
            else
                a.cargo = TRY(boolean(v));
            return {};
        }));
        return Action{a};
    }
    case 9: {
        static constexpr FieldKey keys[] = {{"instanceId"}, {"cargo"}};
        Action::RemoveStack a;
        TRY(source.fields(keys, [&](std::size_t i, Value const& v) -> Result<void> {
            if (i == 0)
                a.instance_id = TRY(text(v));
            else
                a.cargo = TRY(boolean(v));
            return {};
        }));
        return Action{a};
    }
    case 10: {
        static constexpr FieldKey keys[] = {{"instanceId"}, {"itemId", false}, {"rounds"}, {"cargo"}};
        Action::SetSpareMagazineAmmo a;
        TRY(source.fields(keys, [&](std::size_t i, Value const& v) -> Result<void> {
            if (i == 0)
                a.instance_id = TRY(text(v));
            else if (i == 1)
                a.item_id = TRY(optional_text(v));
            else if (i == 2)
                a.rounds = TRY(u32(v));
            else
                a.cargo = TRY(boolean(v));
            return {};
        }));
        return Action{a};
    }
    case 11: {
        static constexpr FieldKey keys[] = {{"instanceId"}, {"compartmentId", false}, {"x"}, {"y"}};
        Action::PlaceStack a;
        TRY(source.fields(keys, [&](std::size_t i, Value const& v) -> Result<void> {
            if (i == 0)
                a.instance_id = TRY(text(v));
            else if (i == 1)
                a.compartment_id = TRY(optional_text(v));
            else if (i == 2)
                a.x = TRY(u16(v));
            else
                a.y = TRY(u16(v));
            return {};
        }));
        return Action{a};
    }
    case 12: {
        static constexpr FieldKey keys[] = {{"instanceId"}, {"slot", false}};
        Action::SetQuickSlot a;
        TRY(source.fields(keys, [&](std::size_t i, Value const& v) -> Result<void> {
            if (i == 0)
                a.instance_id = TRY(text(v));
            else
                a.slot = TRY(optional_u8(v));
            return {};
        }));
        return Action{a};
    }
    case 13: {
        static constexpr FieldKey keys[] = {{"itemId", false}};
        Action::SetTransport a;
        TRY(source.fields(keys, [&](std::size_t, Value const& v) -> Result<void> {
            a.item_id = TRY(optional_text(v));
            return {};
        }));
        return Action{a};
    }
    case 14: {
        static constexpr FieldKey keys[] = {{"instanceId"}, {"toCargo"}};
        Action::TransferStack a;
        TRY(source.fields(keys, [&](std::size_t i, Value const& v) -> Result<void> {
            if (i == 0)
                a.instance_id = TRY(text(v));
            else
                a.to_cargo = TRY(boolean(v));
            return {};
        }));
        return Action{a};
    }
    case 15: {
        static constexpr FieldKey keys[] = {
            {"budget", false}, {"weightTarget", false}, {"unlockLevels"}, {"goals"}};
        Action::SetPreferences a;
        TRY(source.fields(keys, [&](std::size_t i, Value const& v) -> Result<void> {
            if (i == 0)
                a.budget = TRY(optional_i64(v));
            else if (i == 1)
                a.weight_target = TRY(optional_f64(v));
            else if (i == 2)
                a.unlock_levels = TRY(unlock_levels(v));
            else
                a.goals = TRY(text_list(v));
            return {};
        }));
        return Action{a};
    }
    case 16:
        TRY(source.fields({}, [](std::size_t, Value const&) -> Result<void> { return {}; }));
        return Action{Action::Undo{}};
    default:
        TRY(source.fields({}, [](std::size_t, Value const&) -> Result<void> { return {}; }));
        return Action{Action::Redo{}};
    }
}

} // namespace

std::span<std::string_view const> builder_action_tags() {
    return tags;
}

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
    Value const value = TRY(decoder.take_value());
    action = TRY(builder_action_decode(value));
    return {};
}

} // namespace roost
