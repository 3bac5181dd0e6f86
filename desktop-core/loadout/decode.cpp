#include "desktop-core/loadout/decode.hpp"

#include "base/try.hpp"

#include <array>
#include <bitset>
#include <limits>
#include <span>

namespace roost {

namespace {

using json::Decoder;
using json::Error;
using json::Kind;
using json::NumberClass;
using json::Result;

constexpr std::array<std::string_view, 10> location_words{
    "primary", "sidearm", "specialist", "helmet", "armor", "vest", "backpack", "traversal", "sling", "other",
};
constexpr std::array<std::string_view, 2> unit_words{"base", "purchasebundle"};

Error located(Decoder& d, std::string message) {
    return d.locate(json::custom_error(std::move(message)));
}

// Closes the object form of a unit or location, which holds a single member:
// a comma (whatever follows it, a closing brace included) or any other byte
// where the closing brace belongs is "expected value", placed where the reader
// stopped; only the end of the input keeps the reader's own message.
Result<void> end_single_member(Decoder& d) {
    auto more = d.next_key();
    if (!more) {
        if (more.error().message == "EOF while parsing an object")
            return std::unexpected(std::move(more.error()));
        return std::unexpected(Error{"expected value", more.error().position});
    }
    if (*more)
        return std::unexpected(located(d, "expected value"));
    return d.end_object();
}

// ---- scalars -------------------------------------------------------------

Result<std::string> read_string(Decoder& d) {
    if (TRY(d.peek()) != Kind::String)
        return std::unexpected(d.invalid_type("a string"));
    return std::string(TRY(d.read_string()));
}

// An unsigned integer of the given width: negative or too large integers are
// invalid values, every number read as floating point an invalid type.
Result<std::uint64_t> read_unsigned(Decoder& d, std::uint64_t max, std::string_view name) {
    if (TRY(d.peek()) != Kind::Number)
        return std::unexpected(d.invalid_type(name));
    auto const number = TRY(d.read_number());
    switch (number.number_class()) {
    case NumberClass::Unsigned:
        if (number.unsigned_value() <= max)
            return number.unsigned_value();
        return std::unexpected(d.invalid_value(number.describe(), name));
    case NumberClass::Signed:
        return std::unexpected(d.invalid_value(number.describe(), name));
    case NumberClass::Float:
        break;
    }
    return std::unexpected(d.locate(json::invalid_type(number.describe(), name)));
}

Result<std::uint8_t> read_u8(Decoder& d) {
    return static_cast<std::uint8_t>(TRY(read_unsigned(d, 0xFF, "u8")));
}
Result<std::uint16_t> read_u16(Decoder& d) {
    return static_cast<std::uint16_t>(TRY(read_unsigned(d, 0xFFFF, "u16")));
}
Result<std::uint32_t> read_u32(Decoder& d) {
    return static_cast<std::uint32_t>(TRY(read_unsigned(d, 0xFFFF'FFFF, "u32")));
}
Result<std::uint64_t> read_u64(Decoder& d) {
    return read_unsigned(d, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::int64_t> read_i64(Decoder& d) {
    if (TRY(d.peek()) != Kind::Number)
        return std::unexpected(d.invalid_type("i64"));
    auto const number = TRY(d.read_number());
    switch (number.number_class()) {
    case NumberClass::Unsigned:
        if (number.unsigned_value() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(number.unsigned_value());
        return std::unexpected(d.invalid_value(number.describe(), "i64"));
    case NumberClass::Signed:
        return number.signed_value();
    case NumberClass::Float:
        break;
    }
    return std::unexpected(d.locate(json::invalid_type(number.describe(), "i64")));
}

Result<double> read_f64(Decoder& d) {
    if (TRY(d.peek()) != Kind::Number)
        return std::unexpected(d.invalid_type("f64"));
    return TRY(d.read_number()).as_double();
}

Result<bool> read_bool(Decoder& d) {
    if (TRY(d.peek()) != Kind::Bool)
        return std::unexpected(d.invalid_type("a boolean"));
    return TRY(d.read_bool());
}

template <class T, class Read>
Result<std::optional<T>> read_optional(Decoder& d, Read read) {
    if (TRY(d.peek()) == Kind::Null) {
        TRY(d.read_null());
        return std::optional<T>{};
    }
    return std::optional<T>(TRY(read(d)));
}

template <class T, class Read>
Result<std::vector<T>> read_list(Decoder& d, Read read) {
    if (TRY(d.peek()) != Kind::Array)
        return std::unexpected(d.invalid_type("a sequence"));
    TRY(d.begin_array());
    std::vector<T> out;
    while (TRY(d.next_element()))
        out.push_back(TRY(read(d)));
    TRY(d.end_array());
    return out;
}

Result<std::vector<std::string>> read_string_list(Decoder& d) {
    return read_list<std::string>(d, read_string);
}

// ---- records -------------------------------------------------------------

template <class T>
struct Field {
    std::string_view key;
    Result<void> (*read)(Decoder&, T&);
};

// Reads a record from its object or its array form. `required` is the
// number of leading fields (in declaration order) that must be given; all
// others keep the default of a value-initialised T.
template <class T, std::size_t N>
Result<T> read_record(Decoder& d, std::string_view type_name, std::array<Field<T>, N> const& fields,
                      std::size_t required) {
    auto const kind = TRY(d.peek());
    T record{};
    if (kind == Kind::Object) {
        TRY(d.begin_object());
        std::bitset<N> seen;
        while (auto key = TRY(d.next_key())) {
            std::size_t index = N;
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].key == *key) {
                    index = i;
                    break;
                }
            }
            if (index == N) {
                TRY(d.skip_value());
                continue;
            }
            if (seen[index])
                return std::unexpected(d.locate(json::duplicate_field(fields[index].key)));
            seen[index] = true;
            TRY(fields[index].read(d, record));
        }
        TRY(d.end_object());
        for (std::size_t i = 0; i < required; ++i) {
            if (!seen[i])
                return std::unexpected(d.locate(json::missing_field(fields[i].key)));
        }
        return record;
    }
    if (kind == Kind::Array) {
        TRY(d.begin_array());
        for (std::size_t i = 0; i < N; ++i) {
            if (!TRY(d.next_element())) {
                TRY(d.end_array());
                if (i < required)
                    return std::unexpected(
                        d.locate(json::invalid_length(i, json::struct_with_elements(type_name, N))));
                return record;
            }
            TRY(fields[i].read(d, record));
        }
        TRY(d.end_array());
        return record;
    }
    return std::unexpected(d.invalid_type("struct " + std::string(type_name)));
}

#define ROOST_FIELD(Type, key, expr)                                                                         \
    Field<Type> {                                                                                            \
        key, [](Decoder& d, Type& r) -> Result<void> {                                                       \
            expr;                                                                                            \
            return {};                                                                                       \
        }                                                                                                    \
    }

Result<AttachmentInstance> read_attachment(Decoder& d) {
    static constexpr std::array<Field<AttachmentInstance>, 2> fields{
        ROOST_FIELD(AttachmentInstance, "socket", r.socket = TRY(read_string(d))),
        ROOST_FIELD(AttachmentInstance, "item_id", r.item_id = TRY(read_string(d))),
    };
    return read_record(d, "AttachmentInstance", fields, 2);
}

Result<AmmoState> read_ammo(Decoder& d) {
    static constexpr std::array<Field<AmmoState>, 2> fields{
        ROOST_FIELD(AmmoState, "item_id", r.item_id = TRY(read_string(d))),
        ROOST_FIELD(AmmoState, "rounds", r.rounds = TRY(read_u32(d))),
    };
    return read_record(d, "AmmoState", fields, 2);
}

Result<MagazineState> read_magazine(Decoder& d) {
    static constexpr std::array<Field<MagazineState>, 4> fields{
        ROOST_FIELD(MagazineState, "item_id", r.item_id = TRY(read_string(d))),
        ROOST_FIELD(MagazineState, "capacity", r.capacity = TRY(read_u32(d))),
        ROOST_FIELD(MagazineState, "loaded_rounds", r.loaded_rounds = TRY(read_u32(d))),
        ROOST_FIELD(MagazineState, "ammo_item_id",
                    r.ammo_item_id = TRY(read_optional<std::string>(d, read_string))),
    };
    return read_record(d, "MagazineState", fields, 3);
}

Result<Placement> read_placement(Decoder& d) {
    static constexpr std::array<Field<Placement>, 4> fields{
        ROOST_FIELD(Placement, "compartment_id", r.compartment_id = TRY(read_string(d))),
        ROOST_FIELD(Placement, "x", r.x = TRY(read_u16(d))),
        ROOST_FIELD(Placement, "y", r.y = TRY(read_u16(d))),
        ROOST_FIELD(Placement, "rotated", r.rotated = TRY(read_bool(d))),
    };
    return read_record(d, "Placement", fields, 3);
}

// A plain word, or an object whose single member names the word with null.
Result<StackUnit> read_unit(Decoder& d) {
    auto const kind = TRY(d.peek());
    auto match = [&](std::string_view word) -> Result<StackUnit> {
        if (auto unit = stack_unit_from_str(word))
            return *unit;
        return std::unexpected(d.locate(json::unknown_variant(word, unit_words)));
    };
    if (kind == Kind::String) {
        std::string const word(TRY(d.read_string()));
        return match(word);
    }
    if (kind != Kind::Object)
        return std::unexpected(located(d, "expected value"));
    TRY(d.begin_object());
    auto key = TRY(d.next_key());
    if (!key)
        return std::unexpected(located(d, "expected value"));
    auto const unit = TRY(match(std::string(*key)));
    if (TRY(d.peek()) != Kind::Null)
        return std::unexpected(d.invalid_type("unit"));
    TRY(d.read_null());
    TRY(end_single_member(d));
    return unit;
}

Result<CarriedStack> read_stack(Decoder& d) {
    static constexpr std::array<Field<CarriedStack>, 6> fields{
        ROOST_FIELD(CarriedStack, "instance_id", r.instance_id = TRY(read_string(d))),
        ROOST_FIELD(CarriedStack, "item_id", r.item_id = TRY(read_string(d))),
        ROOST_FIELD(CarriedStack, "quantity", r.quantity = TRY(read_u32(d))),
        ROOST_FIELD(CarriedStack, "placement",
                    r.placement = TRY(read_optional<Placement>(d, read_placement))),
        ROOST_FIELD(CarriedStack, "unit", r.unit = TRY(read_unit(d))),
        ROOST_FIELD(CarriedStack, "magazine",
                    r.magazine = TRY(read_optional<MagazineState>(d, read_magazine))),
    };
    return read_record(d, "CarriedStack", fields, 3);
}

Result<EquipmentLocation> read_location(Decoder& d) {
    auto const kind = TRY(d.peek());
    if (kind == Kind::String) {
        std::string const word(TRY(d.read_string()));
        auto const found = equipment_location_from_str(word);
        if (!found)
            return std::unexpected(d.locate(json::unknown_variant(word, location_words)));
        if (*found == EquipmentLocationKind::sling || *found == EquipmentLocationKind::other)
            return std::unexpected(located(d, "invalid type: unit variant, expected newtype variant"));
        return EquipmentLocation::plain(*found);
    }
    if (kind != Kind::Object)
        return std::unexpected(located(d, "expected value"));

    TRY(d.begin_object());
    auto key = TRY(d.next_key());
    if (!key)
        return std::unexpected(located(d, "expected value"));
    auto const found = equipment_location_from_str(*key);
    if (!found)
        return std::unexpected(d.locate(json::unknown_variant(*key, location_words)));

    EquipmentLocation location = EquipmentLocation::plain(*found);
    if (*found == EquipmentLocationKind::sling) {
        location.sling_index = TRY(read_u8(d));
    } else if (*found == EquipmentLocationKind::other) {
        location.other = TRY(read_string(d));
    } else {
        if (TRY(d.peek()) != Kind::Null)
            return std::unexpected(d.invalid_type("unit"));
        TRY(d.read_null());
    }

    TRY(end_single_member(d));
    return location;
}

Result<EquipmentInstance> read_equipment(Decoder& d) {
    static constexpr std::array<Field<EquipmentInstance>, 7> fields{
        ROOST_FIELD(EquipmentInstance, "instance_id", r.instance_id = TRY(read_string(d))),
        ROOST_FIELD(EquipmentInstance, "item_id", r.item_id = TRY(read_string(d))),
        ROOST_FIELD(EquipmentInstance, "location", r.location = TRY(read_location(d))),
        ROOST_FIELD(EquipmentInstance, "attachments",
                    r.attachments = TRY(read_list<AttachmentInstance>(d, read_attachment))),
        ROOST_FIELD(EquipmentInstance, "magazine",
                    r.magazine = TRY(read_optional<MagazineState>(d, read_magazine))),
        ROOST_FIELD(EquipmentInstance, "loaded_ammo",
                    r.loaded_ammo = TRY(read_optional<AmmoState>(d, read_ammo))),
        ROOST_FIELD(EquipmentInstance, "chambered",
                    r.chambered = TRY(read_optional<AmmoState>(d, read_ammo))),
    };
    return read_record(d, "EquipmentInstance", fields, 3);
}

Result<QuickSlotRef> read_quick_slot(Decoder& d) {
    static constexpr std::array<Field<QuickSlotRef>, 2> fields{
        ROOST_FIELD(QuickSlotRef, "slot", r.slot = TRY(read_u8(d))),
        ROOST_FIELD(QuickSlotRef, "instance_id", r.instance_id = TRY(read_string(d))),
    };
    return read_record(d, "QuickSlotRef", fields, 2);
}

Result<CargoStack> read_cargo(Decoder& d) {
    static constexpr std::array<Field<CargoStack>, 2> fields{
        ROOST_FIELD(CargoStack, "stack", r.stack = TRY(read_stack(d))),
        ROOST_FIELD(CargoStack, "placement", r.placement = TRY(read_optional<Placement>(d, read_placement))),
    };
    return read_record(d, "CargoStack", fields, 1);
}

Result<TransportPlan> read_transport(Decoder& d) {
    static constexpr std::array<Field<TransportPlan>, 3> fields{
        ROOST_FIELD(TransportPlan, "instance_id", r.instance_id = TRY(read_string(d))),
        ROOST_FIELD(TransportPlan, "item_id", r.item_id = TRY(read_string(d))),
        ROOST_FIELD(TransportPlan, "cargo", r.cargo = TRY(read_list<CargoStack>(d, read_cargo))),
    };
    return read_record(d, "TransportPlan", fields, 2);
}

// Role to level; a repeated role replaces the earlier level.
Result<std::map<std::string, std::uint32_t>> read_levels(Decoder& d) {
    if (TRY(d.peek()) != Kind::Object)
        return std::unexpected(d.invalid_type("a map"));
    TRY(d.begin_object());
    std::map<std::string, std::uint32_t> levels;
    while (auto key = TRY(d.next_key())) {
        std::string role(*key);
        levels.insert_or_assign(std::move(role), TRY(read_u32(d)));
    }
    TRY(d.end_object());
    return levels;
}

Result<LoadoutPreferences> read_preferences(Decoder& d) {
    static constexpr std::array<Field<LoadoutPreferences>, 4> fields{
        ROOST_FIELD(LoadoutPreferences, "budget", r.budget = TRY(read_optional<std::int64_t>(d, read_i64))),
        ROOST_FIELD(LoadoutPreferences, "weightTarget",
                    r.weightTarget = TRY(read_optional<double>(d, read_f64))),
        ROOST_FIELD(LoadoutPreferences, "unlockLevels", r.unlockLevels = TRY(read_levels(d))),
        ROOST_FIELD(LoadoutPreferences, "goals", r.goals = TRY(read_string_list(d))),
    };
    return read_record(d, "LoadoutPreferences", fields, 0);
}

Result<LoadoutProvenance> read_provenance(Decoder& d) {
    static constexpr std::array<Field<LoadoutProvenance>, 4> fields{
        ROOST_FIELD(LoadoutProvenance, "kind", r.kind = TRY(read_string(d))),
        ROOST_FIELD(LoadoutProvenance, "sourceId", r.sourceId = TRY(read_string(d))),
        ROOST_FIELD(LoadoutProvenance, "originalCode", r.originalCode = TRY(read_string(d))),
        ROOST_FIELD(LoadoutProvenance, "diagnostics", r.diagnostics = TRY(read_string_list(d))),
    };
    return read_record(d, "LoadoutProvenance", fields, 4);
}

Result<LoadoutDocument> read_document(Decoder& d) {
    static constexpr std::array<Field<LoadoutDocument>, 15> fields{
        ROOST_FIELD(LoadoutDocument, "schemaVersion", r.schemaVersion = TRY(read_u16(d))),
        ROOST_FIELD(LoadoutDocument, "id", r.id = TRY(read_string(d))),
        ROOST_FIELD(LoadoutDocument, "name", r.name = TRY(read_string(d))),
        ROOST_FIELD(LoadoutDocument, "description", r.description = TRY(read_string(d))),
        ROOST_FIELD(LoadoutDocument, "tags", r.tags = TRY(read_string_list(d))),
        ROOST_FIELD(LoadoutDocument, "sourceVersion", r.sourceVersion = TRY(read_string(d))),
        ROOST_FIELD(LoadoutDocument, "revision", r.revision = TRY(read_u64(d))),
        ROOST_FIELD(LoadoutDocument, "createdAt", r.createdAt = TRY(read_string(d))),
        ROOST_FIELD(LoadoutDocument, "updatedAt", r.updatedAt = TRY(read_string(d))),
        ROOST_FIELD(LoadoutDocument, "equipment",
                    r.equipment = TRY(read_list<EquipmentInstance>(d, read_equipment))),
        ROOST_FIELD(LoadoutDocument, "stacks", r.stacks = TRY(read_list<CarriedStack>(d, read_stack))),
        ROOST_FIELD(LoadoutDocument, "quickSlots",
                    r.quickSlots = TRY(read_list<QuickSlotRef>(d, read_quick_slot))),
        ROOST_FIELD(LoadoutDocument, "transport",
                    r.transport = TRY(read_optional<TransportPlan>(d, read_transport))),
        ROOST_FIELD(LoadoutDocument, "preferences", r.preferences = TRY(read_preferences(d))),
        ROOST_FIELD(LoadoutDocument, "provenance",
                    r.provenance = TRY(read_optional<LoadoutProvenance>(d, read_provenance))),
    };
    return read_record(d, "LoadoutDocument", fields, 0);
}

#undef ROOST_FIELD

} // namespace

Result<LoadoutDocument> loadout_cloud_decode_document(Decoder& d) {
    return read_document(d);
}

Result<std::optional<LoadoutDocument>> loadout_json_read_optional_document(Decoder& d) {
    return read_optional<LoadoutDocument>(d, read_document);
}

Result<LoadoutDocument> loadout_json_decode_document(Decoder& d) {
    return read_document(d);
}

Result<LoadoutDocument> loadout_import_decode_document(Decoder& d) {
    return read_document(d);
}

std::expected<LoadoutDocument, std::string> loadout_import_decode_text(std::string_view text) {
    json::TextDecoder decoder(
        text, json::ReadOptions{json::DuplicateKeys::Refuse, json::Bom::Refuse, json::default_depth_limit});
    auto document = loadout_import_decode_document(decoder);
    if (!document)
        return std::unexpected(document.error().to_string());
    if (auto end = decoder.finish(); !end)
        return std::unexpected(end.error().to_string());
    return std::move(*document);
}

Result<CarriedStack> loadout_read_carried_stack(Decoder& d) {
    return read_stack(d);
}
Result<EquipmentInstance> loadout_read_equipment_instance(Decoder& d) {
    return read_equipment(d);
}
Result<EquipmentLocation> loadout_read_location(Decoder& d) {
    return read_location(d);
}
Result<LoadoutPreferences> loadout_read_preferences(Decoder& d) {
    return read_preferences(d);
}

} // namespace roost
