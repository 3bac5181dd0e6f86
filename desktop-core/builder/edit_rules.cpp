/*
 * Applies one builder action to a loadout draft in place, and turns the first broken rule into a
 * command error. builder_apply_action sends the action through apply_own_steps to the handler of
 * its type, then checks the bounds of the whole document. Handlers work directly on the draft, and
 * several clear the old value before they check the new one, so the order of their steps decides
 * what a rule sees. Items are looked up in the catalog and held by pointer while the draft keeps
 * their ids. The location, sling, calibre and counting rules near the end keep no state of their
 * own.
 */
#include "desktop-core/builder/edit_rules.hpp"

#include "base/text.hpp"
#include "desktop-core/builder/placement.hpp"
#include "desktop-core/builder/session.hpp"
#include "desktop-core/builder/stacks.hpp"
#include "desktop-core/loadout/bounds.hpp"
#include "desktop-core/store/loadout_library.hpp"
#include "desktop-core/validation/fittings.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <set>

namespace roost {

namespace {

using Action = BuilderAction;

// Signed 64-bit on purpose: a magazine's capacity is compared with it before the cast to 32 bits,
// so the cast cannot lose digits.
constexpr std::int64_t max_u32 = std::numeric_limits<std::uint32_t>::max();

CommandError field_error(std::string_view code, std::string_view message, std::string_view field) {
    CommandError error = command_error_new(code, message);
    error.field = std::string(field);
    return error;
}

// Maps a location kind to the word an item must list among its slots. Slings are the exception to
// the shared location words, because a slung weapon declares itself as secondary. The kind `other`
// is turned away by builder_slot_candidates before this is called.
std::string_view slot_word(EquipmentLocationKind kind) {
    switch (kind) {
    case EquipmentLocationKind::sling:
        return "secondary";
    case EquipmentLocationKind::other:
        return {};
    default:
        return equipment_location_word(kind);
    }
}

// An item without a slot list fits nowhere. Case is ignored, so a catalog entry "Secondary"
// matches the word "secondary".
bool names_slot(Item const& item, std::string_view word) {
    if (!item.equip_slots)
        return false;
    return std::ranges::any_of(
        *item.equip_slots, [&](std::string const& slot) { return ascii_equal_ignoring_case(slot, word); });
}

// The pointer leads into draft.equipment and becomes invalid once that vector grows or loses
// elements. The handlers that use it change the piece itself, not the vector.
EquipmentInstance* find_equipment(LoadoutDocument& draft, std::string_view id) {
    for (auto& piece : draft.equipment)
        if (piece.instance_id == id)
            return &piece;
    return nullptr;
}

CommandError missing_equipment() {
    return command_error_new("missing_equipment", "That equipped item no longer exists.");
}

// ---- the document's own fields ----

BuilderResult set_name(LoadoutDocument& draft, Action::SetName const& action) {
    // The limit applies after trimming and counts characters, not bytes: "  Scout  " is stored as
    // "Scout", and 96 two-byte letters pass although they take 192 bytes. A name of nothing but
    // white space counts as empty.
    std::string_view const trimmed = trim_white_space(action.name);
    if (trimmed.empty() || utf8_scalar_count(trimmed) > builder_name_max_chars)
        return std::unexpected(
            field_error("invalid_name", "Loadout name must be 1\u201396 characters.", "name"));
    draft.name = std::string(trimmed);
    return {};
}

BuilderResult set_description(LoadoutDocument& draft, Action::SetDescription const& action) {
    // Unlike the name, a description may be empty and is stored with its outer white space.
    if (utf8_scalar_count(action.description) > builder_description_max_chars)
        return std::unexpected(field_error("description_too_long",
                                           "Description is limited to 4,096 characters.", "description"));
    draft.description = action.description;
    return {};
}

BuilderResult set_preferences(LoadoutDocument& draft, Action::SetPreferences const& action) {
    bool const bad_budget = action.budget && *action.budget < 0;
    // The finite test is needed beside the sign test: NaN compares false with everything, so `<
    // 0.0` alone would let it through, and positive infinity too.
    bool const bad_weight =
        action.weight_target && (!std::isfinite(*action.weight_target) || *action.weight_target < 0.0);
    if (bad_budget || bad_weight)
        return std::unexpected(command_error_new(
            "invalid_preference", "Budget and weight targets must be finite, non-negative values."));
    // All four preferences are overwritten together. An absent budget or weight target clears the
    // stored one, so an action must carry the values it wants to keep.
    draft.preferences.budget = action.budget;
    draft.preferences.weightTarget = action.weight_target;
    draft.preferences.unlockLevels = action.unlock_levels;
    draft.preferences.goals = action.goals;
    return {};
}

// ---- equipment and its fittings ----

// Removes the instances at `location` with what they hold; a backpack also
// takes back the placements in its compartments. Every backpack goes, since a
// second one would be ignored by the view, placement and auto-pack.
void clear_location(LoadoutDocument& draft, EquipmentLocation const& location) {
    // The ids are copied because the pieces they come from are destroyed by the erase, while the
    // placements and quick slots below still have to be compared with them.
    std::set<std::string> removed;
    std::erase_if(draft.equipment, [&](EquipmentInstance const& piece) {
        if (!(piece.location == location))
            return false;
        removed.insert(piece.instance_id);
        return true;
    });
    if (removed.empty())
        return;
    if (location.kind == EquipmentLocationKind::backpack) {
        for (auto& stack : draft.stacks) {
            if (!stack.placement)
                continue;
            // A compartment in a bag is named by the bag's instance id, a colon and a rest. The
            // colon test keeps "bag1" from claiming "bag12:main", where the character after the
            // prefix is "2". The size test comes first so that the index stays inside the text. A
            // matching stack stays in the draft, merely unplaced.
            std::string_view const compartment = stack.placement->compartment_id;
            bool const inside = std::ranges::any_of(removed, [&](std::string const& bag) {
                return compartment.size() > bag.size() && compartment.starts_with(bag) &&
                       compartment[bag.size()] == ':';
            });
            if (inside)
                stack.placement.reset();
        }
    }
    std::erase_if(draft.quickSlots,
                  [&](QuickSlotRef const& ref) { return removed.contains(ref.instance_id); });
}

// The location is resolved before anything is cleared, so a bad location text leaves the draft as
// it was. Clearing comes before the slot and limit checks, so the old piece does not count against
// its replacement: with 512 instances, swapping one helmet leaves 511 at the check and passes.
// Without an item id the action ends after clearing, which is how a location is emptied.
BuilderResult set_equipment(LoadoutDocument& draft, Catalog const& catalog,
                            Action::SetEquipment const& action) {
    // 1.
    EquipmentLocation const location = TRY(builder_location_resolve(action.location));
    // 2.
    clear_location(draft, location);
    // 3.
    if (!action.item_id)
        return {};
    // 4.
    Item const* item = TRY(builder_resolve_item(catalog, *action.item_id));
    // 5.
    if (!builder_slot_candidates(catalog, draft.equipment, *item, location))
        return std::unexpected(
            command_error_new("wrong_slot", fmt::format("{} is not declared for {}.", item->name,
                                                        equipment_location_key(location))));
    // 6.
    if (builder_physical_instance_count(draft) >= builder_instance_limit)
        return std::unexpected(
            command_error_new("instance_limit", "The loadout reached its safe physical-instance limit."));
    // 7.
    draft.equipment.push_back({loadout_local_id("equipment"), item->id, location, {}, {}, {}, {}});
    return {};
}

BuilderResult set_magazine(LoadoutDocument& draft, Catalog const& catalog,
                           Action::SetMagazine const& action) {
    // 1.
    EquipmentInstance* piece = find_equipment(draft, action.equipment_id);
    if (!piece)
        return std::unexpected(missing_equipment());
    // 2.
    if (!action.item_id) {
        // The loaded rounds are recorded both in the magazine and on the piece, so taking the
        // magazine out must clear both.
        piece->magazine.reset();
        piece->loaded_ammo.reset();
        return {};
    }
    // 3.-4.
    Item const* magazine = TRY(builder_resolve_item(catalog, *action.item_id));
    // The capacity must be known and lie between 1 and 4,294,967,295; the cast to 32 bits below
    // relies on this.
    if (!magazine->capacity || *magazine->capacity < 1 || *magazine->capacity > max_u32)
        return std::unexpected(
            command_error_new("invalid_magazine", "Magazine capacity is not source verified."));
    // 5.-6.
    Item const* weapon = TRY(builder_resolve_item(catalog, piece->item_id));
    // A magazine's list may name a weapon by id or by slug, so both are compared. A magazine
    // without a list is refused.
    bool const fits = magazine->fits && std::ranges::any_of(*magazine->fits, [&](std::string const& entry) {
                          return entry == weapon->id || entry == weapon->slug;
                      });
    if (!fits)
        return std::unexpected(
            command_error_new("incompatible_magazine",
                              fmt::format("{} is not confirmed for {}.", magazine->name, weapon->name)));
    // 7.
    piece->magazine = MagazineState{magazine->id, static_cast<std::uint32_t>(*magazine->capacity), 0, {}};
    // The new magazine starts with zero rounds and no ammunition. Rounds left on the piece would
    // contradict it, so loading is a separate action that must follow this one.
    piece->loaded_ammo.reset();
    return {};
}

BuilderResult set_loaded_ammo(LoadoutDocument& draft, Catalog const& catalog,
                              Action::SetLoadedAmmo const& action) {
    // 1.
    EquipmentInstance* piece = find_equipment(draft, action.equipment_id);
    if (!piece)
        return std::unexpected(missing_equipment());
    // 2.
    if (!action.item_id || action.rounds == 0) {
        // No item and zero rounds both mean unload. The magazine stays fitted and is emptied, so
        // that it agrees with the piece.
        piece->loaded_ammo.reset();
        if (piece->magazine) {
            piece->magazine->loaded_rounds = 0;
            piece->magazine->ammo_item_id.reset();
        }
        return {};
    }
    // 3.
    Item const* ammo = TRY(builder_resolve_item(catalog, *action.item_id));
    if (ammo->tab != "ammunition")
        return std::unexpected(command_error_new("invalid_ammo", "Choose an ammunition record."));
    // 4.-5.
    Item const* weapon = TRY(builder_resolve_item(catalog, piece->item_id));
    // The empty test matters: two records without a calibre would otherwise compare equal and
    // count as a match.
    if (ammo->calibre.empty() || ammo->calibre != weapon->calibre)
        return std::unexpected(command_error_new(
            "incompatible_ammo", fmt::format("{} is not confirmed for {}.", ammo->name, weapon->name)));
    // 6.
    if (action.rounds > builder_loaded_rounds_limit)
        return std::unexpected(
            command_error_new("invalid_quantity", "Loaded round count exceeds the safe limit."));
    // 7.
    if (piece->magazine) {
        // With a magazine of 30, 30 rounds pass and 31 are refused. Without a magazine just the
        // general round limit above applies.
        if (action.rounds > piece->magazine->capacity)
            return std::unexpected(
                command_error_new("invalid_magazine_load", "Loaded rounds exceed magazine capacity."));
        // The same item and count go into the magazine here and onto the piece below; any change
        // to one must be made to the other.
        piece->magazine->loaded_rounds = action.rounds;
        piece->magazine->ammo_item_id = ammo->id;
    }
    // 8.
    piece->loaded_ammo = AmmoState{ammo->id, action.rounds};
    return {};
}

BuilderResult set_attachment(LoadoutDocument& draft, Catalog const& catalog,
                             Action::SetAttachment const& action) {
    // 1.
    if (action.socket.empty() || action.socket.size() > builder_socket_max_bytes)
        return std::unexpected(command_error_new("invalid_socket", "Attachment socket is invalid."));
    // 2.
    EquipmentInstance* piece = find_equipment(draft, action.equipment_id);
    if (!piece)
        return std::unexpected(missing_equipment());
    // 3.
    std::erase_if(piece->attachments, [&](AttachmentInstance const& attachment) {
        // Sockets are compared without case, so fitting "Optic" replaces what sits in "optic". The
        // old attachment goes first, which keeps it from being judged as a rival of the new one.
        return ascii_equal_ignoring_case(attachment.socket, action.socket);
    });
    // 4.
    if (!action.item_id)
        return {};
    // 5.-7.
    Item const* item = TRY(builder_resolve_item(catalog, *action.item_id));
    // The new attachment is tried on a copy, and the piece takes it over once the check has found
    // nothing.
    EquipmentInstance fitted = *piece;
    fitted.attachments.push_back({action.socket, item->id});
    // The check covers the whole piece, so a finding about another fitting also refuses this
    // attachment. The first finding becomes the error.
    auto const findings = carry_validate_equipment_fittings(catalog, fitted);
    if (!findings.empty())
        return std::unexpected(command_error_new(findings.front().code, findings.front().message));
    *piece = std::move(fitted);
    return {};
}

// ---- quick slots and transport ----

BuilderResult set_quick_slot(LoadoutDocument& draft, Catalog const& catalog,
                             Action::SetQuickSlot const& action) {
    // 1.
    bool const known =
        std::ranges::any_of(draft.stacks,
                            [&](CarriedStack const& s) { return s.instance_id == action.instance_id; }) ||
        find_equipment(draft, action.instance_id);
    // Personal stacks and equipment are searched, but not the vehicle's cargo: an item lying there
    // is reported as missing.
    if (!known)
        return std::unexpected(command_error_new("missing_instance", "That item no longer exists."));
    // 2.-3.
    builder_forget_quick_slots(draft, action.instance_id);
    // The item's earlier slots were dropped just above, which keeps it in at most one slot.
    // Without a new slot the action ends here as an unassignment.
    if (!action.slot)
        return {};
    // 4.
    std::optional<std::int64_t> offered;
    for (auto const& piece : draft.equipment) {
        if (piece.location.kind != EquipmentLocationKind::vest)
            continue;
        Item const* vest = builder_find_item(catalog, piece.item_id);
        if (!vest || !vest->quick_slots || *vest->quick_slots < 0 || *vest->quick_slots > 255)
            continue;
        // With several vests the largest count applies, not the sum: 4 and 6 give 6, so slots 0 to
        // 5 are accepted. A vest with an unknown or out-of-range count adds nothing, and if none
        // qualifies every slot is refused.
        offered = std::max(offered.value_or(0), *vest->quick_slots);
    }
    if (!offered || *action.slot >= *offered)
        return std::unexpected(command_error_new("quickslot_unverified",
                                                 "That quick slot is not provided by the equipped vest."));
    // 5.-6.
    std::erase_if(draft.quickSlots, [&](QuickSlotRef const& ref) { return ref.slot == *action.slot; });
    // The slot's former holder has been removed, so each slot number is held once. Sorting
    // afterwards keeps the list in slot order whatever the order of assignment.
    draft.quickSlots.push_back({*action.slot, action.instance_id});
    std::ranges::stable_sort(draft.quickSlots, {}, &QuickSlotRef::slot);
    return {};
}

BuilderResult set_transport(LoadoutDocument& draft, Catalog const& catalog,
                            Action::SetTransport const& action) {
    // 1.
    if (!action.item_id) {
        // The cargo is part of the plan, so removing the vehicle drops its cargo as well.
        draft.transport.reset();
        return {};
    }
    // 2.
    Item const* vehicle = TRY(builder_resolve_item(catalog, *action.item_id));
    if (vehicle->tab != "vehicles")
        return std::unexpected(command_error_new("invalid_transport", "Choose a vehicle record."));
    // The vehicle already chosen keeps its plan: a new plan id would orphan
    // every placement in its cargo compartments.
    if (draft.transport && draft.transport->item_id == vehicle->id)
        return {};
    // 3. Another vehicle has other compartments: its cargo starts unplaced.
    std::vector<CargoStack> cargo;
    if (draft.transport)
        cargo = std::move(draft.transport->cargo);
    for (auto& entry : cargo) {
        // A cargo entry and the stack inside it each have a placement; both are cleared, so that
        // neither points into the previous vehicle.
        entry.placement.reset();
        entry.stack.placement.reset();
    }
    draft.transport = TransportPlan{loadout_local_id("transport"), vehicle->id, std::move(cargo)};
    return {};
}

BuilderResult apply_own_steps(LoadoutDocument& draft, Catalog const& catalog, BuilderAction const& action) {
    return std::visit(
        [&](auto const& a) -> BuilderResult {
            using A = std::decay_t<decltype(a)>;
            // The branches are chosen at compile time by the action's type. A new action type
            // without a branch here still compiles and ends in the last one, as an
            // `invalid_action` error.
            if constexpr (std::is_same_v<A, Action::SetName>)
                return set_name(draft, a);
            else if constexpr (std::is_same_v<A, Action::SetDescription>)
                return set_description(draft, a);
            else if constexpr (std::is_same_v<A, Action::SetTags>) {
                // Tags are taken over without a check of their own; what can still refuse them is
                // the bounds check that follows each successful step.
                draft.tags = a.tags;
                return {};
            } else if constexpr (std::is_same_v<A, Action::SetEquipment>)
                return set_equipment(draft, catalog, a);
            else if constexpr (std::is_same_v<A, Action::SetMagazine>)
                return set_magazine(draft, catalog, a);
            else if constexpr (std::is_same_v<A, Action::SetLoadedAmmo>)
                return set_loaded_ammo(draft, catalog, a);
            else if constexpr (std::is_same_v<A, Action::SetAttachment>)
                return set_attachment(draft, catalog, a);
            else if constexpr (std::is_same_v<A, Action::AddStack>)
                return builder_add_stack(draft, catalog, a);
            else if constexpr (std::is_same_v<A, Action::SetStackQuantity>)
                return builder_set_stack_quantity(draft, catalog, a);
            else if constexpr (std::is_same_v<A, Action::RemoveStack>)
                return builder_remove_stack(draft, a.instance_id, a.cargo);
            else if constexpr (std::is_same_v<A, Action::SetSpareMagazineAmmo>)
                return builder_set_spare_magazine_ammo(draft, catalog, a);
            else if constexpr (std::is_same_v<A, Action::PlaceStack>)
                return builder_place_stack(draft, catalog, a);
            else if constexpr (std::is_same_v<A, Action::SetQuickSlot>)
                return set_quick_slot(draft, catalog, a);
            else if constexpr (std::is_same_v<A, Action::SetTransport>)
                return set_transport(draft, catalog, a);
            else if constexpr (std::is_same_v<A, Action::TransferStack>)
                return builder_transfer_stack(draft, a);
            else if constexpr (std::is_same_v<A, Action::SetPreferences>)
                return set_preferences(draft, a);
            else
                // The session handles undo and redo before it gets here.
                return std::unexpected(
                    command_error_new("invalid_action", "Undo and redo belong to the session."));
        },
        action.value);
}

} // namespace

// A refused step returns before the bounds check, so its own error is the one reported. The bounds
// check reads the whole draft, hence content already out of bounds refuses an unrelated edit too.
BuilderResult builder_apply_action(LoadoutDocument& draft, Catalog const& catalog,
                                   BuilderAction const& action) {
    TRY(apply_own_steps(draft, catalog, action));
    return invalid_document_error(draft);
}

std::expected<EquipmentLocation, CommandError> builder_location_resolve(std::string_view text) {
    static constexpr EquipmentLocationKind plain[] = {
        EquipmentLocationKind::primary,  EquipmentLocationKind::sidearm,   EquipmentLocationKind::specialist,
        EquipmentLocationKind::helmet,   EquipmentLocationKind::armor,     EquipmentLocationKind::vest,
        EquipmentLocationKind::backpack, EquipmentLocationKind::traversal,
    };
    // The words must match exactly, case included.
    for (auto kind : plain)
        if (text == equipment_location_word(kind))
            return EquipmentLocation::plain(kind);
    auto invalid = [] {
        return std::unexpected(command_error_new("invalid_location", "Equipment location is invalid."));
    };
    if (!text.starts_with("sling"))
        return invalid();
    std::string_view digits = text.substr(5);
    // One plus sign is skipped; a second one fails the digit test. "sling" and "sling+" have no
    // digits left and are refused.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return invalid();
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return invalid();
        // The range is tested after every digit, so the value is at most 255 before each step and
        // cannot exceed 2559, far from overflow. "sling007" gives 7; "sling256" runs through 2 and
        // 25 and is refused at 256.
        value = value * 10 + unsigned(c - '0');
        if (value > 255)
            return invalid();
    }
    return EquipmentLocation::sling(static_cast<std::uint8_t>(value));
}

bool builder_slot_candidates(Catalog const& catalog, std::span<EquipmentInstance const> equipment,
                             Item const& item, EquipmentLocation const& location) {
    if (location.kind == EquipmentLocationKind::other)
        return false;
    if (location.kind == EquipmentLocationKind::sling) {
        auto const bag = std::ranges::find_if(equipment, [](EquipmentInstance const& piece) {
            return piece.location.kind == EquipmentLocationKind::backpack;
        });
        if (bag == equipment.end())
            return false;
        // By id only: a backpack stored under a slug offers no sling.
        Item const* bag_item = catalog.find_by_id(bag->item_id);
        if (!bag_item || !bag_item->weapon_slings || *bag_item->weapon_slings > 255)
            return false;
        // A bag with 2 slings accepts the indexes 0 and 1; one with 12 is cut to 8, so 7 is the
        // last. A negative count accepts none, because the comparison is signed.
        if (location.sling_index >= std::min(*bag_item->weapon_slings, builder_sling_limit))
            return false;
    }
    return names_slot(item, slot_word(location.kind));
}

std::optional<std::string> magazine_verified_calibre(Catalog const& catalog, Item const& magazine) {
    if (!magazine.fits)
        return std::nullopt;
    std::optional<std::string> found;
    for (auto const& item : catalog.items()) {
        // A weapon without a calibre says nothing about the magazine, so it is skipped and does
        // not count as a disagreement.
        if (item.tab != "weapons" || item.calibre.empty())
            continue;
        bool const named = std::ranges::any_of(
            *magazine.fits, [&](std::string const& entry) { return entry == item.id || entry == item.slug; });
        if (!named)
            continue;
        // A second, different calibre settles the answer as none at once; keeping the first would
        // make the result depend on catalog order.
        if (found && *found != item.calibre)
            return std::nullopt;
        found = item.calibre;
    }
    return found;
}

// A stack counts once whatever its quantity, and attachments and fitted magazines are not counted.
// Three pieces, ten stacks and a vehicle with four cargo entries make 3 + 10 + 1 + 4 = 18.
std::size_t builder_physical_instance_count(LoadoutDocument const& draft) {
    std::size_t count = draft.equipment.size() + draft.stacks.size();
    if (draft.transport)
        count += 1 + draft.transport->cargo.size();
    return count;
}

BuilderResult invalid_document_error(LoadoutDocument const& document) {
    auto const violations = loadout_document_check_bounds(document);
    if (violations.empty())
        return {};
    return std::unexpected(command_error_new("invalid_document", loadout_bounds_join(violations)));
}

std::expected<Item const*, CommandError> builder_resolve_item(Catalog const& catalog,
                                                              std::string_view reference) {
    if (Item const* item = builder_find_item(catalog, reference))
        return item;
    return std::unexpected(command_error_new("missing_item", "That catalog item no longer exists."));
}

void builder_forget_quick_slots(LoadoutDocument& draft, std::string_view instance_id) {
    std::erase_if(draft.quickSlots, [&](QuickSlotRef const& ref) { return ref.instance_id == instance_id; });
}

} // namespace roost
