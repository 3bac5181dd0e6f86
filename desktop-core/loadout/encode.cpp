/*
 * Writes loadout documents and library records as JSON through a streaming writer, in the shape
 * the readers in decode.cpp accept. Each helper writes exactly one value, so whoever calls it has
 * already written the key or opened the array. Most unset members are written as null, but a
 * missing provenance or unlisted token is left out altogether. The public functions differ in
 * where the text goes: a new string, or a writer that the caller has already set up.
 */
#include "desktop-core/loadout/encode.hpp"

namespace roost {

namespace {

// An empty list still produces [], so the key written before the call has its value.
void write_strings(json::Writer& w, std::vector<std::string> const& list) {
    w.begin_array();
    for (auto const& text : list)
        w.string(text);
    w.end_array();
}

// The null matters because callers write the key first: returning without a value would leave that
// key dangling. The magazine, ammo and transport helpers follow the same rule.
void write_placement(json::Writer& w, std::optional<Placement> const& placement) {
    if (!placement) {
        w.null();
        return;
    }
    w.begin_object();
    w.member("compartment_id", std::string_view(placement->compartment_id));
    w.member_u64("x", placement->x);
    w.member_u64("y", placement->y);
    w.member("rotated", placement->rotated);
    w.end_object();
}

void write_magazine(json::Writer& w, std::optional<MagazineState> const& magazine) {
    if (!magazine) {
        w.null();
        return;
    }
    w.begin_object();
    w.member("item_id", std::string_view(magazine->item_id));
    w.member_u64("capacity", magazine->capacity);
    w.member_u64("loaded_rounds", magazine->loaded_rounds);
    // ammo_item_id appears even when unset, as null, so a written magazine has the same four
    // members each time.
    if (magazine->ammo_item_id)
        w.member("ammo_item_id", std::string_view(*magazine->ammo_item_id));
    else
        w.member_null("ammo_item_id");
    w.end_object();
}

void write_ammo(json::Writer& w, std::optional<AmmoState> const& ammo) {
    if (!ammo) {
        w.null();
        return;
    }
    w.begin_object();
    w.member("item_id", std::string_view(ammo->item_id));
    w.member_u64("rounds", ammo->rounds);
    w.end_object();
}

// Members come in the same order as the reader's table. Reading by key does not need this, but it
// keeps the object form in line with the positional array form.
void write_equipment(json::Writer& w, EquipmentInstance const& instance) {
    w.begin_object();
    w.member("instance_id", std::string_view(instance.instance_id));
    w.member("item_id", std::string_view(instance.item_id));
    w.key("location");
    // Locations are the one member here whose JSON type varies: a string for plain kinds, an
    // object for sling and other.
    loadout_write_location(w, instance.location);
    w.key("attachments");
    w.begin_array();
    for (auto const& attachment : instance.attachments) {
        w.begin_object();
        w.member("socket", std::string_view(attachment.socket));
        w.member("item_id", std::string_view(attachment.item_id));
        w.end_object();
    }
    w.end_array();
    w.key("magazine");
    write_magazine(w, instance.magazine);
    w.key("loaded_ammo");
    write_ammo(w, instance.loaded_ammo);
    w.key("chambered");
    write_ammo(w, instance.chambered);
    w.end_object();
}

void write_transport(json::Writer& w, std::optional<TransportPlan> const& transport) {
    if (!transport) {
        w.null();
        return;
    }
    w.begin_object();
    w.member("instance_id", std::string_view(transport->instance_id));
    w.member("item_id", std::string_view(transport->item_id));
    w.key("cargo");
    w.begin_array();
    // Both placements of an entry are written, the stack's own inside the stack and the cargo's
    // beside it, so a difference between them survives a round trip.
    for (auto const& entry : transport->cargo) {
        w.begin_object();
        w.key("stack");
        loadout_write_carried_stack(w, entry.stack);
        w.key("placement");
        write_placement(w, entry.placement);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

// Unset budget and weight target become null, which reads back as unset. A weight target that is
// NaN or infinite therefore comes back as no target at all.
void write_preferences(json::Writer& w, LoadoutPreferences const& preferences) {
    w.begin_object();
    if (preferences.budget)
        w.member_i64("budget", *preferences.budget);
    else
        w.member_null("budget");
    // The writer turns a value that is not finite into null.
    if (preferences.weightTarget)
        w.member_f64("weightTarget", *preferences.weightTarget);
    else
        w.member_null("weightTarget");
    w.key("unlockLevels");
    w.begin_object();
    // The map is sorted by role, so equal levels give the same text whatever order they were added
    // in.
    for (auto const& [role, level] : preferences.unlockLevels)
        w.member_u64(role, level);
    w.end_object();
    w.key("goals");
    write_strings(w, preferences.goals);
    w.end_object();
}

// Writes the complete document as one object. All members except provenance are present even when
// empty, so a default document still shows [] for its lists and null for transport.
void write_document(json::Writer& w, LoadoutDocument const& document) {
    w.begin_object();
    // The document's stored version goes out, not the loadout_schema_version constant, so writing
    // does not upgrade a document.
    w.member_u64("schemaVersion", document.schemaVersion);
    w.member("id", std::string_view(document.id));
    w.member("name", std::string_view(document.name));
    w.member("description", std::string_view(document.description));
    w.key("tags");
    write_strings(w, document.tags);
    w.member("sourceVersion", std::string_view(document.sourceVersion));
    w.member_u64("revision", document.revision);
    w.member("createdAt", std::string_view(document.createdAt));
    w.member("updatedAt", std::string_view(document.updatedAt));
    w.key("equipment");
    w.begin_array();
    for (auto const& instance : document.equipment)
        write_equipment(w, instance);
    w.end_array();
    w.key("stacks");
    w.begin_array();
    for (auto const& stack : document.stacks)
        loadout_write_carried_stack(w, stack);
    w.end_array();
    w.key("quickSlots");
    w.begin_array();
    for (auto const& ref : document.quickSlots) {
        w.begin_object();
        w.member_u64("slot", ref.slot);
        w.member("instance_id", std::string_view(ref.instance_id));
        w.end_object();
    }
    w.end_array();
    w.key("transport");
    write_transport(w, document.transport);
    w.key("preferences");
    write_preferences(w, document.preferences);
    // The key sits inside the condition, so without provenance neither key nor value is written.
    if (auto const& provenance = document.provenance) {
        w.key("provenance");
        w.begin_object();
        w.member("kind", std::string_view(provenance->kind));
        w.member("sourceId", std::string_view(provenance->sourceId));
        w.member("originalCode", std::string_view(provenance->originalCode));
        w.key("diagnostics");
        write_strings(w, provenance->diagnostics);
        w.end_object();
    }
    w.end_object();
}

} // namespace

// Mirrors read_location: helmet becomes "helmet", sling 1 becomes {"sling":1}, and an other
// location becomes {"other":"..."} with its free text. Writing sling or other as a bare word would
// produce JSON that reader refuses.
void loadout_write_location(json::Writer& w, EquipmentLocation const& location) {
    switch (location.kind) {
    case EquipmentLocationKind::sling:
        w.begin_object();
        w.member_u64("sling", location.sling_index);
        w.end_object();
        return;
    case EquipmentLocationKind::other:
        w.begin_object();
        w.member("other", std::string_view(location.other));
        w.end_object();
        return;
    default:
        w.string(equipment_location_word(location.kind));
        return;
    }
}

// Used for carried stacks and for the stack inside a cargo entry. The unit is written even when it
// is base, although the reader would assume that by default.
void loadout_write_carried_stack(json::Writer& w, CarriedStack const& stack) {
    w.begin_object();
    w.member("instance_id", std::string_view(stack.instance_id));
    w.member("item_id", std::string_view(stack.item_id));
    w.member_u64("quantity", stack.quantity);
    w.key("placement");
    write_placement(w, stack.placement);
    w.member("unit", stack_unit_word(stack.unit));
    w.key("magazine");
    write_magazine(w, stack.magazine);
    w.end_object();
}

json::Result<std::string> loadout_json_encode_document(LoadoutDocument const& document) {
    std::string out;
    // Just a starting capacity that saves the first few reallocations; longer documents grow the
    // string as usual.
    out.reserve(128);
    json::Writer writer(out);
    write_document(writer, document);
    return out;
}

// Adds one value at the writer's current position, so the caller must be where a value may stand.
// The result type allows for an error, but this function returns success every time.
json::Result<void> serialize_loadout_document_compact(LoadoutDocument const& document, json::Writer& writer) {
    write_document(writer, document);
    return {};
}

// Writes the record objects one after another without surrounding brackets, so the caller opens
// and closes the array. An empty span writes nothing.
json::Result<void> library_json_encode_record(std::span<LoadoutRecord const> records, json::Writer& w) {
    for (auto const& record : records) {
        w.begin_object();
        w.member("id", std::string_view(record.id));
        w.member("name", std::string_view(record.name));
        w.key("document");
        // The document carries its own id, name and revision. They are written separately from the
        // record's and are not compared with them.
        write_document(w, record.document);
        w.member("owner_id", std::string_view(record.owner_id));
        if (record.cloud_id)
            w.member("cloud_id", std::string_view(*record.cloud_id));
        else
            w.member_null("cloud_id");
        w.member_u64("revision", record.revision);
        w.member("visibility", loadout_visibility_word(record.visibility));
        w.member("sync_status", loadout_sync_status_word(record.sync_status));
        // Unlike cloud_id, which becomes null when unset, a missing token leaves no member behind.
        if (record.unlisted_token)
            w.member("unlisted_token", std::string_view(*record.unlisted_token));
        w.end_object();
    }
    return {};
}

} // namespace roost
