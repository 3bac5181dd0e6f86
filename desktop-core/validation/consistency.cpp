// The consistency pass: how the parts of a document fit together. Steps are
// numbered as the pass runs them; issues of the carry pass with the same code
// and instance win at de-duplication, so overlaps here are harmless.

#include "desktop-core/validation/consistency.hpp"

#include "desktop-core/loadout/bounds.hpp"
#include "desktop-core/validation/arrangement.hpp"
#include "desktop-core/validation/ascii.hpp"
#include "desktop-core/validation/fittings.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace roost {

namespace {

// Written in lower case, but compared without regard to case and as whole words, so a subcategory
// that merely contains one of these does not match.
constexpr std::array<std::string_view, 9> weapon_subcategories{
    "bow",           "pistol",         "shotgun",        "launcher",          "sniper rifle",
    "assault rifle", "submachine gun", "marksman rifle", "light machine gun",
};

// Decides by subcategory, whereas the carry pass looks at the item's tab for its ammunition
// warning; a change to one does not affect the other.
bool is_weapon(Item const& item) {
    return std::ranges::any_of(weapon_subcategories, [&](std::string_view s) {
        return carry_equal_ignoring_case(item.subcategory, s);
    });
}

// The locations that take weapons. The kind "other" belongs neither here nor to the body
// locations, so a weapon placed there is reported as being in the wrong slot.
bool is_weapon_location(EquipmentLocation const& location) {
    switch (location.kind) {
    case EquipmentLocationKind::primary:
    case EquipmentLocationKind::sidearm:
    case EquipmentLocationKind::specialist:
    case EquipmentLocationKind::sling:
        return true;
    default:
        return false;
    }
}

// The locations where an item must name the location in its equip slots. Adding a new kind to the
// enum leaves it outside both groups until it is listed.
bool is_body_location(EquipmentLocation const& location) {
    switch (location.kind) {
    case EquipmentLocationKind::helmet:
    case EquipmentLocationKind::armor:
    case EquipmentLocationKind::vest:
    case EquipmentLocationKind::backpack:
    case EquipmentLocationKind::traversal:
        return true;
    default:
        return false;
    }
}

// A missing list gives false, the same as a list without the word.
bool lists_ignoring_case(std::optional<std::vector<std::string>> const& list, std::string_view wanted) {
    return list && std::ranges::any_of(
                       *list, [&](std::string const& e) { return carry_equal_ignoring_case(e, wanted); });
}

// Comparing an empty optional with a value gives false, so unknown flags are not reported here.
// The carry pass is stricter and does report an item with no vendor information, apart from priced
// ammunition with vendor categories.
bool not_obtainable(Item const& item) {
    return item.in_vendor == false || item.wip == true;
}

// An empty calibre means unknown and never counts as a difference; two known ones must be equal to
// the letter.
bool calibres_differ(std::string const& a, std::string const& b) {
    return !a.empty() && !b.empty() && a != b;
}

// The working state of one run. Earlier steps fill fields that later ones read: instance ids for
// the quick slots, sling and backpack data for the sling and container checks, footprints for the
// compartments. It holds references to the catalog, document and issue list, so it must not
// outlive the call. It is filled by position, so the order of the fields matters too.
struct Pass {
    Catalog const& catalog;
    LoadoutDocument const& document;
    std::vector<ValidationIssue>& issues;
    ConsistencyFacts facts;

    // Ids of equipment, personal stacks, the vehicle and its cargo, all in one space. Complete
    // after the transport step.
    std::unordered_set<std::string> physical_ids;
    // Location keys already taken by equipped items.
    std::unordered_set<std::string> slot_keys;
    std::uint8_t sling_count = 0;
    // The highest sling count declared by an equipped backpack, kept within 0 to 9. Zero means no
    // backpack offers a sling.
    std::int64_t sling_capacity = 0;
    // Holds equipped backpacks that the catalog could resolve. Only whether it is empty is asked
    // later, as a sign that placed stacks have a container.
    std::vector<std::string> backpack_ids;
    // Sizes of the personal stacks that the catalog knows, gathered by the stack step for the
    // compartment check.
    std::vector<StackFootprint> footprints;
    std::unordered_set<std::uint8_t> quick_slot_numbers;

    void push(std::string_view code, std::optional<std::string_view> id, std::string_view message) {
        carry_push_issue(issues, code, id, message);
    }

    // 1
    void bounds() {
        // These messages share one code and name no instance, so after de-duplication the first
        // one stands for them all.
        for (auto const& message : loadout_document_check_bounds(document))
            push("malformed", std::nullopt, message);
    }

    // 2
    void instance_ids() {
        for (auto const& instance : document.equipment) {
            // A failed insert is the duplicate test, so the second holder of an id is reported,
            // not the first. Equipment goes in first: if a weapon and a stack share an id, the
            // stack gets the issue.
            if (!physical_ids.insert(instance.instance_id).second)
                push("duplicate_instance", instance.instance_id,
                     "physical instance ID occurs more than once");
        }
        for (auto const& stack : document.stacks) {
            if (!physical_ids.insert(stack.instance_id).second)
                push("duplicate_instance", stack.instance_id, "physical instance ID occurs more than once");
        }
    }

    // 3
    void transport() {
        if (!document.transport)
            return;
        auto const& plan = *document.transport;
        // The vehicle and its cargo join the same set, so an id may not be used again across
        // personal kit and transport.
        if (!physical_ids.insert(plan.instance_id).second)
            push("duplicate_instance", plan.instance_id, "transport instance ID occurs more than once");
        for (auto const& entry : plan.cargo) {
            auto const& stack = entry.stack;
            std::string_view const id = stack.instance_id;
            if (!physical_ids.insert(stack.instance_id).second)
                push("duplicate_instance", id, "cargo instance ID occurs more than once");
            if (stack.quantity == 0)
                push("invalid_quantity", id, "cargo quantity must be positive");
            auto const* item = carry_resolve_item(catalog, stack.item_id);
            if (!item) {
                push("missing_item", id, "cargo item is missing or retired in this catalog");
                // The remaining checks need the catalog entry.
                continue;
            }
            if (not_obtainable(*item))
                push("unavailable_item", id, "cargo item is not confirmed obtainable");
            // The choice between vehicle and ordinary limit is the same as in the carry pass, but
            // an unknown limit becomes a fact instead of an assumed limit of 1. That fact keeps an
            // otherwise clean document at incomplete, even for a single piece of cargo.
            auto const& limit = item->vehicle_stack ? item->vehicle_stack : item->max_stack;
            if (!limit)
                facts.stackLimitUnknown = true;
            else if (*limit == 0 || std::int64_t(stack.quantity) > *limit)
                push("stack_limit", id, "cargo quantity exceeds source maxStack");
        }
    }

    // 4
    void equipment_instance(EquipmentInstance const& instance) {
        std::string_view const id = instance.instance_id;
        auto const& location = instance.location;
        auto const* item = carry_resolve_item(catalog, instance.item_id);
        if (!item) {
            push("missing_item", id, "item is missing or retired in this catalog");
            // An unresolved item leaves no trace in the slot, sling and backpack fields, so a
            // backpack missing from the catalog offers no slings to the later steps.
            return;
        }
        if (not_obtainable(*item))
            push("unavailable_item", id, "item is not confirmed obtainable; retain as a private draft");

        bool const weapon = is_weapon(*item);
        if (is_weapon_location(location)) {
            // A non-weapon may use the specialist location if its own equip slots name it. No
            // other weapon location has this exception.
            bool const specialist_exempt = location.kind == EquipmentLocationKind::specialist &&
                                           lists_ignoring_case(item->equip_slots, "specialist");
            if (!weapon && !specialist_exempt)
                push("wrong_slot", id,
                     "only weapons may occupy primary, sidearm, specialist or sling locations");
        } else if (weapon) {
            push("wrong_slot", id,
                 "weapon must use a primary, sidearm, specialist or verified sling location");
        }

        std::string const key = equipment_location_key(location);
        // The first item keeps the slot; each later one with the same key is reported.
        if (!slot_keys.insert(key).second)
            push("duplicate_slot", id, "only one item may occupy this equipped slot");

        bool const sling = location.kind == EquipmentLocationKind::sling;
        // The counter is one byte wide. Without the cap, the 256th sling item would wrap it to
        // zero and the sling check would find nothing to report.
        if (sling && sling_count < 255)
            ++sling_count;

        // A missing or empty list says nothing, so it raises no issue here. Slings are also
        // allowed by the word "secondary".
        if (item->equip_slots && !item->equip_slots->empty()) {
            bool const allowed = lists_ignoring_case(item->equip_slots, key) ||
                                 (sling && lists_ignoring_case(item->equip_slots, "secondary"));
            if (!allowed)
                push("wrong_slot", id, "source equipSlots does not allow this location");
        }

        // Body locations are stricter: the item must name the location, so a helmet without any
        // equip slots is reported even though the check above let it pass.
        if (is_body_location(location)) {
            if (!lists_ignoring_case(item->equip_slots, equipment_location_word(location.kind)))
                push("wrong_slot", id, "item does not match its equipped location");
            if (location.kind == EquipmentLocationKind::backpack) {
                backpack_ids.push_back(instance.instance_id);
                // A declared 12 counts as 9 and a negative number as 0. Several backpacks do not
                // add up: with 1 and 2 slings the capacity is 2.
                if (item->weapon_slings)
                    sling_capacity =
                        std::max(sling_capacity, std::clamp<std::int64_t>(*item->weapon_slings, 0, 9));
            }
        }

        // A level not yet reached is a fact for the result, not an issue, so it does not affect
        // the state. An empty role stands for the account, and a role the user has not entered
        // counts as level 0. For a required account level 5 and a user level of 3, the text is
        // "account level 5".
        if (item->unlock && item->unlock->level) {
            std::string const role = item->unlock->role.empty() ? std::string("account") : item->unlock->role;
            auto const& levels = document.preferences.unlockLevels;
            auto const found = levels.find(role);
            std::int64_t const user_level = found == levels.end() ? 0 : std::int64_t(found->second);
            if (user_level < *item->unlock->level)
                facts.unmetPrerequisites.push_back(role + " level " + std::to_string(*item->unlock->level));
        }

        // Pushing turns each fitting finding into an error with the finding's own code and
        // instance.
        for (auto const& finding : carry_validate_equipment_fittings(catalog, instance))
            push(finding.code, finding.instance_id, finding.message);

        if (instance.magazine)
            inserted_magazine(instance, *item);
    }

    // 4.10
    void inserted_magazine(EquipmentInstance const& instance, Item const& weapon) {
        std::string_view const id = instance.instance_id;
        auto const& magazine = *instance.magazine;
        if (magazine.loaded_rounds > magazine.capacity)
            push("invalid_magazine_load", id, "loaded rounds exceed magazine capacity");
        // An unresolved magazine skips only the catalog comparisons; the two that need just the
        // document still run. The carry pass has reported the missing item.
        if (auto const* item = carry_resolve_item(catalog, magazine.item_id)) {
            if (item->fits && !item->fits->empty() &&
                std::ranges::none_of(
                    *item->fits, [&](std::string const& e) { return e == weapon.slug || e == weapon.id; }))
                push("incompatible_magazine", id, "magazine does not fit this weapon");
            if (item->capacity && *item->capacity != std::int64_t(magazine.capacity))
                push("magazine_capacity_mismatch", id, "magazine capacity does not match the catalog");
            if (magazine.ammo_item_id) {
                if (auto const* ammo = carry_resolve_item(catalog, *magazine.ammo_item_id)) {
                    // The ammunition is compared with both magazine and weapon, since either
                    // calibre may be unknown. If both differ, the two issues share code and
                    // instance and merge into one.
                    if (calibres_differ(item->calibre, ammo->calibre))
                        push("incompatible_ammo", id, "magazine and loaded ammunition calibres differ");
                    if (calibres_differ(weapon.calibre, ammo->calibre))
                        push("incompatible_ammo", id, "weapon and loaded ammunition calibres differ");
                }
            }
        }
        // The same rounds can be recorded in two places, which must then agree on count and item:
        // 30 in one and 29 in the other is an issue. The item references are compared as written,
        // without a catalog lookup.
        if (instance.loaded_ammo) {
            bool const agree = magazine.loaded_rounds == instance.loaded_ammo->rounds &&
                               magazine.ammo_item_id &&
                               *magazine.ammo_item_id == instance.loaded_ammo->item_id;
            if (!agree)
                push("duplicate_loaded_ammo", id, "magazine ammo and loaded ammo fields disagree");
        }
    }

    // 5
    void slings() {
        // Concerns the loadout as a whole, so no instance is named. With a capacity of 1, two
        // sling items are reported.
        if (sling_count > sling_capacity)
            push("sling_not_verified", std::nullopt,
                 "extra weapon requires a declared weapon sling on the current backpack");
        // Sling indexes start at 0, so a capacity of 1 allows index 0 only. A single weapon at
        // index 1 passes the count above and is caught here.
        for (auto const& instance : document.equipment) {
            if (instance.location.kind == EquipmentLocationKind::sling &&
                std::int64_t(instance.location.sling_index) >= sling_capacity)
                push("sling_index_unavailable", instance.instance_id,
                     "sling index is outside the current backpack's declared capacity");
        }
    }

    // 6. A placed stack needs somewhere to lie: an equipped backpack, or any
    // other equipped item that declares compartments.
    void stacks(bool has_container) {
        for (auto const& stack : document.stacks) {
            std::string_view const id = stack.instance_id;
            if (auto const* item = carry_resolve_item(catalog, stack.item_id)) {
                // One piece is fine whatever the limit is, so an unknown limit raises the open
                // question only from two pieces on.
                if (!item->max_stack) {
                    if (stack.quantity >= 2)
                        facts.stackLimitUnknown = true;
                } else if (*item->max_stack == 0 || std::int64_t(stack.quantity) > *item->max_stack) {
                    push("stack_limit", id, "stack quantity exceeds the bounded source limit");
                }
                // A stack without a known footprint gets no entry. The compartment check later
                // receives this list as it is.
                if (auto fp = catalog_item_footprint(catalog, stack.item_id))
                    footprints.push_back(StackFootprint{stack.instance_id, *fp});
            } else {
                push("missing_item", id, "stack item is missing or retired in this catalog");
            }
            // Applies even if the item itself could not be resolved, since it depends only on the
            // placement.
            if (stack.placement && !has_container)
                push("no_container", id, "placed stack has no equipped backpack or container");
        }
    }

    // 7
    void quick_slots() {
        // The best vest counts and several do not add up. Without a vest, or with one that
        // declares nothing, the value stays 0 and every quick slot is reported.
        std::int64_t vest_slots = 0;
        for (auto const& instance : document.equipment) {
            if (instance.location.kind != EquipmentLocationKind::vest)
                continue;
            auto const* item = carry_resolve_item(catalog, instance.item_id);
            if (item && item->quick_slots)
                vest_slots = std::max(vest_slots, *item->quick_slots);
        }
        for (auto const& ref : document.quickSlots) {
            std::string_view const id = ref.instance_id;
            // Slot numbers start at 0, so a vest with four quick slots accepts 0 to 3.
            if (std::int64_t(ref.slot) >= vest_slots)
                push("quickslot_unverified", id, "quick slot is not provided by the equipped vest");
            // Any physical id passes here, including equipment and cargo. Narrowing the target to
            // personal stacks is the task of the carry pass.
            if (!physical_ids.contains(ref.instance_id))
                push("quickslot_target_missing", id, "quick slot references no physical instance");
            if (!quick_slot_numbers.insert(ref.slot).second)
                push("duplicate_quickslot", id, "quick slot index is assigned more than once");
        }
    }

    // 8. Each bag judges only the stacks placed in one of its own
    // compartments, so two bags never report each other's stacks; a stack
    // placed in a compartment no equipped bag has is reported once.
    void compartments(std::vector<std::optional<BagCompartments>> const& bags) {
        std::vector<PlacementFinding> kept;
        std::unordered_set<std::string_view> known;
        for (std::size_t i = 0; i < document.equipment.size(); ++i) {
            auto const& bag = bags[i];
            // No compartment data is expected for most equipment. For a backpack it leaves the fit
            // unknown, which is noted as a fact and holds the state at incomplete.
            if (!bag) {
                if (document.equipment[i].location.kind == EquipmentLocationKind::backpack)
                    facts.backpackWithoutCompartments = true;
                continue;
            }
            if (bag->compartments.empty())
                continue;
            // The sets hold views into the compartment ids, so the bag list must stay alive and
            // unchanged while this step runs.
            std::unordered_set<std::string_view> ids;
            for (auto const& compartment : bag->compartments) {
                ids.insert(compartment.id);
                known.insert(compartment.id);
            }
            std::vector<CarriedStack> mine;
            for (auto const& stack : document.stacks) {
                if (stack.placement && ids.contains(stack.placement->compartment_id))
                    mine.push_back(stack);
            }
            // With no stack placed in this bag there is nothing to judge.
            if (mine.empty())
                continue;
            auto check = carry_check_placements(mine, footprints, bag->compartments);
            for (auto& finding : check.findings)
                kept.push_back(std::move(finding));
        }
        for (auto const& finding : kept) {
            push(finding.code,
                 finding.instance_id ? std::optional<std::string_view>(*finding.instance_id) : std::nullopt,
                 finding.message);
        }
        // Unplaced stacks are no concern here. If no equipped item has compartments, the known set
        // is empty and each placed stack is reported.
        for (auto const& stack : document.stacks) {
            if (stack.placement && !known.contains(stack.placement->compartment_id))
                push("unknown_compartment", stack.instance_id, "placement names an unknown compartment");
        }
    }

    // 9
    void spare_magazines() {
        for (auto const& stack : document.stacks) {
            if (!stack.magazine)
                continue;
            std::string_view const id = stack.instance_id;
            auto const& magazine = *stack.magazine;
            if (stack.quantity != 1)
                push("magazine_quantity", id, "a loaded spare magazine must have quantity one");
            if (magazine.loaded_rounds > magazine.capacity)
                push("invalid_magazine_load", id, "loaded rounds exceed spare magazine capacity");
            auto const* item = carry_resolve_item(catalog, magazine.item_id);
            if (!item)
                continue;
            // Only a known capacity can disagree; a missing one raises nothing in this step.
            if (item->capacity && *item->capacity != std::int64_t(magazine.capacity))
                push("magazine_capacity_mismatch", id, "spare magazine capacity does not match the catalog");
            if (magazine.ammo_item_id) {
                auto const* ammo = carry_resolve_item(catalog, *magazine.ammo_item_id);
                if (ammo && calibres_differ(item->calibre, ammo->calibre))
                    push("incompatible_ammo", id, "spare magazine and ammunition calibres differ");
            }
        }
    }

    // Runs the steps in their numbered order, which the shared fields require. Ids must be
    // collected before the quick slots, equipment must be visited before slings and containers,
    // and footprints gathered before the compartments are checked.
    ConsistencyFacts run() {
        bounds();
        instance_ids();
        transport();
        for (auto const& instance : document.equipment)
            equipment_instance(instance);
        slings();

        // One entry for each equipped item, empty where there is no compartment data, so that
        // positions match the equipment list. Worked out once here and used for both the container
        // question and the compartment step.
        std::vector<std::optional<BagCompartments>> bags;
        bags.reserve(document.equipment.size());
        // A resolved backpack counts as a container even without compartment data. Any other item
        // counts only if it declares at least one compartment.
        bool has_container = !backpack_ids.empty();
        for (auto const& instance : document.equipment) {
            bags.push_back(bag_compartments_from_catalog(catalog, instance.instance_id, instance.item_id));
            has_container = has_container || (bags.back() && !bags.back()->compartments.empty());
        }

        stacks(has_container);
        quick_slots();
        compartments(bags);
        spare_magazines();
        // Facts is a member, so it would be copied without the explicit move. The pass is used up
        // afterwards and must not run again.
        return std::move(facts);
    }
};

} // namespace

ConsistencyFacts carry_consistency_pass(Catalog const& catalog, LoadoutDocument const& document,
                                        std::vector<ValidationIssue>& issues) {
    // The values follow the field order of the struct: the three references, the facts, then the
    // empty sets, counters and lists. A new field in the middle means changing this line too.
    Pass pass{catalog, document, issues, {}, {}, {}, 0, 0, {}, {}, {}};
    return pass.run();
}

} // namespace roost
