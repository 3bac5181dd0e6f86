/*
 * Builds loadout values from a JSON decoder by composing constant field tables, from small records
 * such as magazines and placements up to the whole document. Units, locations and level maps have
 * hand-written readers, because their JSON is a word, a single-member object or an open set of
 * keys. The document entry points all end in one shared reader; they differ in whether null is
 * accepted and in who owns the decoder. A failure at any depth ends the read and goes back to the
 * caller as an error instead of a partly filled value.
 */
#include "desktop-core/loadout/decode.hpp"

#include "base/json_record.hpp"
#include "base/try.hpp"

#include <array>
#include <limits>
#include <span>

namespace roost {

namespace {

using json::Decoder;
using json::Error;
using json::Kind;
using json::Result;

// Serves only the unknown-word error. The match itself goes through equipment_location_from_str,
// which has its own table in document.cpp, so a new location word belongs in both.
constexpr std::array<std::string_view, 10> location_words{
    "primary", "sidearm", "specialist", "helmet", "armor", "vest", "backpack", "traversal", "sling", "other",
};
// The accepted words as the error lists them; stack_unit_from_str decides what really matches, so
// the two have to agree.
constexpr std::array<std::string_view, 2> unit_words{"base", "purchasebundle"};

// Gives an error raised by these readers the decoder's current place, so call it before reading
// any further.
Error located(Decoder& d, std::string message) {
    return d.locate(json::custom_error(std::move(message)));
}

// Closes the object form of a unit or location, which holds a single member:
// a comma (whatever follows it, a closing brace included) or any other byte
// where the closing brace belongs is "expected value", placed where the reader
// stopped; only the end of the input keeps the reader's own message.
Result<void> end_single_member(Decoder& d) {
    // next_key has three outcomes here: an error, no key because the object ends, or another key.
    // After {"sling":1} it yields no key and the brace is consumed below, while {"sling":1,"x":2}
    // yields a key and is refused.
    auto more = d.next_key();
    if (!more) {
        // The comparison is with the reader's exact wording. If that text changed, input cut off
        // after the value would be reported as "expected value" instead.
        if (more.error().message == "EOF while parsing an object")
            return std::unexpected(std::move(more.error()));
        return std::unexpected(Error{"expected value", more.error().position});
    }
    if (*more)
        return std::unexpected(located(d, "expected value"));
    return d.end_object();
}

// ---- records -------------------------------------------------------------
//
// Every record may stand as an array of its fields that stops once the
// required ones (which lead) are in; the rest keep their defaults.

constexpr json::RecordRules rules(std::string_view type_name) {
    // A short array can only drop fields from its tail, so in each table the required fields come
    // first and the declaration order is part of the accepted format.
    return {.type_name = type_name, .short_array = json::ShortArray::TrailingDefaults};
}

// With both fields required, the array form needs both values, socket first.
constexpr auto attachment_record = json::record<AttachmentInstance>(
    rules("AttachmentInstance"), json::required("socket", &AttachmentInstance::socket),
    json::required("item_id", &AttachmentInstance::item_id));

constexpr auto ammo_record =
    json::record<AmmoState>(rules("AmmoState"), json::required("item_id", &AmmoState::item_id),
                            json::required("rounds", &AmmoState::rounds));

// The two round counts are read independently: ["m",30,45] is accepted here with more rounds
// loaded than the capacity, and ammo_item_id stays empty.
constexpr auto magazine_record =
    json::record<MagazineState>(rules("MagazineState"), json::required("item_id", &MagazineState::item_id),
                                json::required("capacity", &MagazineState::capacity),
                                json::required("loaded_rounds", &MagazineState::loaded_rounds),
                                json::optional("ammo_item_id", &MagazineState::ammo_item_id));

// For example, ["c1",2,3] gives x 2, y 3 and leaves rotated false. Both coordinates are 16-bit, so
// 70000 is refused.
constexpr auto placement_record =
    json::record<Placement>(rules("Placement"), json::required("compartment_id", &Placement::compartment_id),
                            json::required("x", &Placement::x), json::required("y", &Placement::y),
                            json::defaulted("rotated", &Placement::rotated));

// These three are named because later tables use each of them twice: magazines in stacks and
// equipment, placements in stacks and cargo, ammo for the loaded and the chambered rounds.
constexpr auto read_magazine = json::reader(magazine_record);
constexpr auto read_placement = json::reader(placement_record);
constexpr auto read_ammo = json::reader(ammo_record);

// A plain word, or an object whose single member names the word with null.
Result<StackUnit> read_unit(Decoder& d) {
    auto const kind = TRY(d.peek());
    // Both written forms look up their word here, so an unknown one gets the same error either
    // way. The error takes the decoder's current place, hence the call right after the word is
    // read.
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
    // An empty object names no unit, so {} is refused as well.
    auto key = TRY(d.next_key());
    if (!key)
        return std::unexpected(located(d, "expected value"));
    // The word is settled before its value is looked at: {"crate":5} reports the unknown word, not
    // the wrong value type.
    auto const unit = TRY(match(std::string(*key)));
    // {"base":null} means the same as "base", while {"base":1} is a type error.
    if (TRY(d.peek()) != Kind::Null)
        return std::unexpected(d.invalid_type("unit"));
    TRY(d.read_null());
    TRY(end_single_member(d));
    return unit;
}

// A stack without a unit counts as base, the member's initial value. Placement and magazine stay
// empty when left out or null.
constexpr auto stack_record = json::record<CarriedStack>(
    rules("CarriedStack"), json::required("instance_id", &CarriedStack::instance_id),
    json::required("item_id", &CarriedStack::item_id), json::required("quantity", &CarriedStack::quantity),
    json::optional("placement", &CarriedStack::placement, json::optional_of(read_placement)),
    json::defaulted("unit", &CarriedStack::unit, read_unit),
    json::optional("magazine", &CarriedStack::magazine, json::optional_of(read_magazine)));

constexpr auto read_stack = json::reader(stack_record);

// Accepts a bare word for the eight plain kinds, or an object with one member: {"helmet":null},
// {"sling":1} or {"other":"belt"}. The kind has to be known first, because it decides what type
// the member's value must have.
Result<EquipmentLocation> read_location(Decoder& d) {
    auto const kind = TRY(d.peek());
    if (kind == Kind::String) {
        std::string const word(TRY(d.read_string()));
        auto const found = equipment_location_from_str(word);
        if (!found)
            return std::unexpected(d.locate(json::unknown_variant(word, location_words)));
        // These two kinds carry a value that a bare word cannot supply, so "sling" alone is
        // refused rather than read as index 0.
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

    // Starting from the plain form leaves the index at 0 and the text empty; just the member that
    // belongs to the kind is filled in below.
    EquipmentLocation location = EquipmentLocation::plain(*found);
    if (*found == EquipmentLocationKind::sling) {
        // The index is eight bits wide, so 255 is the largest accepted and 256 fails here.
        location.sling_index = TRY(json::read_u8(d));
    } else if (*found == EquipmentLocationKind::other) {
        location.other = TRY(json::read_string(d));
    } else {
        // A plain kind has nothing to carry, so null is the one value its object form may hold.
        if (TRY(d.peek()) != Kind::Null)
            return std::unexpected(d.invalid_type("unit"));
        TRY(d.read_null());
    }

    TRY(end_single_member(d));
    return location;
}

// The location has no default, so equipment without one is refused. The four members after it may
// be missing: attachments then becomes an empty list and the others stay unset.
constexpr auto equipment_record = json::record<EquipmentInstance>(
    rules("EquipmentInstance"), json::required("instance_id", &EquipmentInstance::instance_id),
    json::required("item_id", &EquipmentInstance::item_id),
    json::required("location", &EquipmentInstance::location, read_location),
    json::defaulted("attachments", &EquipmentInstance::attachments,
                    json::list_of(json::reader(attachment_record))),
    json::optional("magazine", &EquipmentInstance::magazine, json::optional_of(read_magazine)),
    json::optional("loaded_ammo", &EquipmentInstance::loaded_ammo, json::optional_of(read_ammo)),
    json::optional("chambered", &EquipmentInstance::chambered, json::optional_of(read_ammo)));

// Entries are read on their own: neither a repeated slot nor an instance_id that matches nothing
// is noticed here.
constexpr auto quick_slot_record =
    json::record<QuickSlotRef>(rules("QuickSlotRef"), json::required("slot", &QuickSlotRef::slot),
                               json::required("instance_id", &QuickSlotRef::instance_id));

// The stack reads a placement of its own, so one cargo entry can hold two different ones; neither
// is copied to the other.
constexpr auto cargo_record = json::record<CargoStack>(
    rules("CargoStack"), json::required("stack", &CargoStack::stack, read_stack),
    json::optional("placement", &CargoStack::placement, json::optional_of(read_placement)));

constexpr auto transport_record = json::record<TransportPlan>(
    rules("TransportPlan"), json::required("instance_id", &TransportPlan::instance_id),
    json::required("item_id", &TransportPlan::item_id),
    json::defaulted("cargo", &TransportPlan::cargo, json::list_of(json::reader(cargo_record))));

// Role to level; a repeated role replaces the earlier level.
Result<std::map<std::string, std::uint32_t>> read_levels(Decoder& d) {
    // Unlike the records, this map has no array form.
    if (TRY(d.peek()) != Kind::Object)
        return std::unexpected(d.invalid_type("a map"));
    TRY(d.begin_object());
    std::map<std::string, std::uint32_t> levels;
    while (auto key = TRY(d.next_key())) {
        // The role gets its own string before the level is read, so it does not depend on the
        // decoder's key once reading moves on.
        std::string role(*key);
        // Plain insertion would keep the first level; this way, where the decoder lets a repeated
        // key through, {"medic":1,"medic":3} ends with 3.
        levels.insert_or_assign(std::move(role), TRY(json::read_u32(d)));
    }
    TRY(d.end_object());
    return levels;
}

// Nothing is required, so {} gives default preferences. Keys match byte for byte, and these are
// camel case where the item records use snake case.
constexpr auto preferences_record = json::record<LoadoutPreferences>(
    rules("LoadoutPreferences"), json::optional("budget", &LoadoutPreferences::budget),
    json::optional("weightTarget", &LoadoutPreferences::weightTarget),
    json::defaulted("unlockLevels", &LoadoutPreferences::unlockLevels, read_levels),
    json::defaulted("goals", &LoadoutPreferences::goals));

// Provenance may be absent from a document, but once present it needs all four members, and a
// missing one fails the whole document.
constexpr auto provenance_record = json::record<LoadoutProvenance>(
    rules("LoadoutProvenance"), json::required("kind", &LoadoutProvenance::kind),
    json::required("sourceId", &LoadoutProvenance::sourceId),
    json::required("originalCode", &LoadoutProvenance::originalCode),
    json::required("diagnostics", &LoadoutProvenance::diagnostics));

using Doc = LoadoutDocument;
// No field is required: {} reads as a document with schemaVersion 2, revision 0 and empty lists. A
// version that is given is stored as it stands, without comparing it to 2. Because the array form
// goes by position, a field inserted in the middle would shift the meaning of every later value.
constexpr auto document_record = json::record<Doc>(
    rules("LoadoutDocument"), json::defaulted("schemaVersion", &Doc::schemaVersion),
    json::defaulted("id", &Doc::id), json::defaulted("name", &Doc::name),
    json::defaulted("description", &Doc::description), json::defaulted("tags", &Doc::tags),
    json::defaulted("sourceVersion", &Doc::sourceVersion), json::defaulted("revision", &Doc::revision),
    json::defaulted("createdAt", &Doc::createdAt), json::defaulted("updatedAt", &Doc::updatedAt),
    json::defaulted("equipment", &Doc::equipment, json::list_of(json::reader(equipment_record))),
    json::defaulted("stacks", &Doc::stacks, json::list_of(read_stack)),
    json::defaulted("quickSlots", &Doc::quickSlots, json::list_of(json::reader(quick_slot_record))),
    json::optional("transport", &Doc::transport, json::optional_of(json::reader(transport_record))),
    json::defaulted("preferences", &Doc::preferences, json::reader(preferences_record)),
    json::optional("provenance", &Doc::provenance, json::optional_of(json::reader(provenance_record))));

constexpr auto read_document = json::reader(document_record);

} // namespace

Result<LoadoutDocument> loadout_cloud_decode_document(Decoder& d) {
    return read_document(d);
}

// Null gives an empty optional, which is distinct from {}, a present document made of defaults.
Result<std::optional<LoadoutDocument>> loadout_json_read_optional_document(Decoder& d) {
    return json::read_optional(d, read_document);
}

Result<LoadoutDocument> loadout_json_decode_document(Decoder& d) {
    return read_document(d);
}

// Stops after the document's last byte; loadout_import_decode_text is what checks the rest of the
// text.
Result<LoadoutDocument> loadout_import_decode_document(Decoder& d) {
    return read_document(d);
}

std::expected<LoadoutDocument, std::string> loadout_import_decode_text(std::string_view text) {
    // Repeated keys and a leading byte order mark are refused, and nesting is limited to the
    // reader's default depth.
    json::TextDecoder decoder(
        text, json::ReadOptions{json::DuplicateKeys::Refuse, json::Bom::Refuse, json::default_depth_limit});
    auto document = loadout_import_decode_document(decoder);
    if (!document)
        return std::unexpected(document.error().to_string());
    // Needed because the document reader stops at the closing brace: without it, {} followed by
    // other text would pass as an empty document.
    if (auto end = decoder.finish(); !end)
        return std::unexpected(end.error().to_string());
    return std::move(*document);
}

Result<CarriedStack> loadout_read_carried_stack(Decoder& d) {
    return read_stack(d);
}
// Goes straight to the field table, since equipment has no named reader of its own above.
Result<EquipmentInstance> loadout_read_equipment_instance(Decoder& d) {
    return json::read_record(d, equipment_record);
}
Result<EquipmentLocation> loadout_read_location(Decoder& d) {
    return read_location(d);
}
Result<LoadoutPreferences> loadout_read_preferences(Decoder& d) {
    return json::read_record(d, preferences_record);
}

} // namespace roost
