/*
 * Converts the loadout enums to and from their written words, and provides named copy and compare
 * functions that rely on the records' own value semantics. Location words come from one table
 * indexed by the enum's value, used in both directions, while the other enums are spelled out case
 * by case.
 */
#include "desktop-core/loadout/document.hpp"

#include <array>

namespace roost {

namespace {

// The order must follow EquipmentLocationKind exactly: primary is index 0 and sling is 8. A word
// out of place would change both what is written and what is read back.
constexpr std::array<std::string_view, 10> location_words{
    "primary", "sidearm", "specialist", "helmet", "armor", "vest", "backpack", "traversal", "sling", "other",
};

} // namespace

LoadoutDocument loadout_document_clone(LoadoutDocument const& document) {
    return document;
}

CarriedStack carried_stack_clone(CarriedStack const& stack) {
    return stack;
}

bool loadout_document_eq(LoadoutDocument const& a, LoadoutDocument const& b) {
    return a == b;
}

bool loadout_part_equals(CarriedStack const& a, CarriedStack const& b) {
    return a == b;
}

std::string_view equipment_location_word(EquipmentLocationKind kind) {
    return location_words[static_cast<std::size_t>(kind)];
}

// Sling 2 becomes "sling2". This is a lookup key, not the JSON form, which read_location expects
// as {"sling":2}.
std::string equipment_location_key(EquipmentLocation const& location) {
    switch (location.kind) {
    case EquipmentLocationKind::sling:
        return "sling" + std::to_string(location.sling_index);
    case EquipmentLocationKind::other:
        return location.other;
    default:
        return std::string(equipment_location_word(location.kind));
    }
}

std::optional<EquipmentLocationKind> equipment_location_from_str(std::string_view word) {
    for (std::size_t i = 0; i < location_words.size(); ++i) {
        if (location_words[i] == word)
            return static_cast<EquipmentLocationKind>(i);
    }
    return std::nullopt;
}

std::string_view loadout_visibility_word(LoadoutVisibility visibility) {
    switch (visibility) {
    case LoadoutVisibility::private_:
        return "private";
    case LoadoutVisibility::unlisted:
        return "unlisted";
    case LoadoutVisibility::public_:
        // The last enumerator leaves the switch, so the final return covers it and every path
        // yields a word.
        break;
    }
    return "public";
}

std::string_view loadout_sync_status_word(LoadoutSyncStatus status) {
    switch (status) {
    case LoadoutSyncStatus::local:
        return "local";
    case LoadoutSyncStatus::pending:
        return "pending";
    case LoadoutSyncStatus::synced:
        return "synced";
    case LoadoutSyncStatus::failed:
        break;
    }
    return "failed";
}

std::string_view stack_unit_word(StackUnit unit) {
    return unit == StackUnit::base ? "base" : "purchasebundle";
}

std::optional<StackUnit> stack_unit_from_str(std::string_view word) {
    if (word == "base")
        return StackUnit::base;
    if (word == "purchasebundle")
        return StackUnit::purchasebundle;
    return std::nullopt;
}

} // namespace roost
