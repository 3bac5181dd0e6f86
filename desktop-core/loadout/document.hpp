#pragma once

// The loadout document (schema version 2): one player's kit as plain values.
//
// Every record owns its strings, lists and nested records, so a copy is always
// deep and `==` is structural over every field. The builder keeps copies for
// undo, the library and the cloud exchange whole documents, and the optimizer
// makes candidates; none of them share parts of a document with another.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

// The ten locations, in the order the reader lists them when it meets an
// unknown word.
enum class EquipmentLocationKind : std::uint8_t {
    primary,
    sidearm,
    specialist,
    helmet,
    armor,
    vest,
    backpack,
    traversal,
    sling,
    other,
};

struct EquipmentLocation {
    EquipmentLocationKind kind = EquipmentLocationKind::primary;
    // Meaningful only for `sling`.
    std::uint8_t sling_index = 0;
    // Meaningful only for `other`.
    std::string other;

    static EquipmentLocation plain(EquipmentLocationKind kind) { return {kind, 0, {}}; }
    static EquipmentLocation sling(std::uint8_t index) { return {EquipmentLocationKind::sling, index, {}}; }
    static EquipmentLocation other_text(std::string text) {
        return {EquipmentLocationKind::other, 0, std::move(text)};
    }

    bool is_plain() const { return kind < EquipmentLocationKind::sling; }

    friend bool operator==(EquipmentLocation const& a, EquipmentLocation const& b) {
        if (a.kind != b.kind)
            return false;
        if (a.kind == EquipmentLocationKind::sling)
            return a.sling_index == b.sling_index;
        if (a.kind == EquipmentLocationKind::other)
            return a.other == b.other;
        return true;
    }
};

enum class StackUnit : std::uint8_t {
    base,
    purchasebundle,
};

struct AttachmentInstance {
    std::string socket;
    std::string item_id;
    friend bool operator==(AttachmentInstance const&, AttachmentInstance const&) = default;
};

struct MagazineState {
    std::string item_id;
    std::uint32_t capacity = 0;
    std::uint32_t loaded_rounds = 0;
    std::optional<std::string> ammo_item_id;
    friend bool operator==(MagazineState const&, MagazineState const&) = default;
};

struct AmmoState {
    std::string item_id;
    std::uint32_t rounds = 0;
    friend bool operator==(AmmoState const&, AmmoState const&) = default;
};

struct EquipmentInstance {
    std::string instance_id;
    std::string item_id;
    EquipmentLocation location;
    std::vector<AttachmentInstance> attachments;
    std::optional<MagazineState> magazine;
    std::optional<AmmoState> loaded_ammo;
    std::optional<AmmoState> chambered;
    friend bool operator==(EquipmentInstance const&, EquipmentInstance const&) = default;
};

struct Placement {
    std::string compartment_id;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool rotated = false;
    friend bool operator==(Placement const&, Placement const&) = default;
};

struct CarriedStack {
    std::string instance_id;
    std::string item_id;
    std::uint32_t quantity = 0;
    std::optional<Placement> placement;
    StackUnit unit = StackUnit::base;
    std::optional<MagazineState> magazine;
    friend bool operator==(CarriedStack const&, CarriedStack const&) = default;
};

struct QuickSlotRef {
    std::uint8_t slot = 0;
    std::string instance_id;
    friend bool operator==(QuickSlotRef const&, QuickSlotRef const&) = default;
};

struct CargoStack {
    CarriedStack stack;
    // Kept apart from `stack.placement`; validation reports when they disagree.
    std::optional<Placement> placement;
    friend bool operator==(CargoStack const&, CargoStack const&) = default;
};

struct TransportPlan {
    std::string instance_id;
    std::string item_id;
    std::vector<CargoStack> cargo;
    friend bool operator==(TransportPlan const&, TransportPlan const&) = default;
};

struct LoadoutPreferences {
    std::optional<std::int64_t> budget;
    // Compared as a number: 0 equals -0 and NaN equals nothing.
    std::optional<double> weightTarget;
    // std::map over std::string orders keys by unsigned byte value.
    std::map<std::string, std::uint32_t> unlockLevels;
    std::vector<std::string> goals;
    friend bool operator==(LoadoutPreferences const&, LoadoutPreferences const&) = default;
};

struct LoadoutProvenance {
    std::string kind;
    std::string sourceId;
    std::string originalCode;
    std::vector<std::string> diagnostics;
    friend bool operator==(LoadoutProvenance const&, LoadoutProvenance const&) = default;
};

inline constexpr std::uint16_t loadout_schema_version = 2;

struct LoadoutDocument {
    std::uint16_t schemaVersion = loadout_schema_version;
    std::string id;
    std::string name;
    std::string description;
    std::vector<std::string> tags;
    std::string sourceVersion;
    std::uint64_t revision = 0;
    std::string createdAt;
    std::string updatedAt;
    std::vector<EquipmentInstance> equipment;
    std::vector<CarriedStack> stacks;
    std::vector<QuickSlotRef> quickSlots;
    std::optional<TransportPlan> transport;
    LoadoutPreferences preferences;
    std::optional<LoadoutProvenance> provenance;
    friend bool operator==(LoadoutDocument const&, LoadoutDocument const&) = default;
};

enum class LoadoutVisibility : std::uint8_t { private_, unlisted, public_ };
enum class LoadoutSyncStatus : std::uint8_t { local, pending, synced, failed };

[[nodiscard]] std::string_view loadout_visibility_word(LoadoutVisibility);
[[nodiscard]] std::string_view loadout_sync_status_word(LoadoutSyncStatus);

// One record of library.json: a document with the library's bookkeeping.
struct LoadoutRecord {
    std::string id;
    std::string name;
    LoadoutDocument document;
    std::string owner_id;
    std::optional<std::string> cloud_id;
    std::uint64_t revision = 0;
    LoadoutVisibility visibility = LoadoutVisibility::private_;
    LoadoutSyncStatus sync_status = LoadoutSyncStatus::local;
    std::optional<std::string> unlisted_token;
    // Whether the cloud copy has a published snapshot, as the service's last
    // answer for it (or the last cloud listing) said. Not stored: the file's
    // record has a fixed array form; the first listing after a start tells it
    // again.
    bool published = false;
    friend bool operator==(LoadoutRecord const&, LoadoutRecord const&) = default;
};

[[nodiscard]] LoadoutDocument loadout_document_clone(LoadoutDocument const&);
[[nodiscard]] CarriedStack carried_stack_clone(CarriedStack const&);
[[nodiscard]] bool loadout_document_eq(LoadoutDocument const&, LoadoutDocument const&);
[[nodiscard]] bool loadout_part_equals(CarriedStack const&, CarriedStack const&);

// The location word, "sling" with its index, or the free text of an other location.
[[nodiscard]] std::string equipment_location_key(EquipmentLocation const&);

// The written word of a location kind ("primary" ... "other").
[[nodiscard]] std::string_view equipment_location_word(EquipmentLocationKind);

// Exact, case-sensitive match against the ten words; nothing when none matches.
// For sling and other only the kind is named; the reader fills in the rest.
[[nodiscard]] std::optional<EquipmentLocationKind> equipment_location_from_str(std::string_view word);

[[nodiscard]] std::string_view stack_unit_word(StackUnit);
[[nodiscard]] std::optional<StackUnit> stack_unit_from_str(std::string_view word);

} // namespace roost
