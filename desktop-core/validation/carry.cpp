/*
 * Judges a loadout document against the catalog and turns what it finds into issues, a state and a
 * publish flag. The entry point near the end runs the carry checks over equipment, stacks, quick
 * slots and transport, then hands the same issue list to the consistency pass, and only then
 * removes duplicates. That order matters, because the earlier issue is the one that stays. The
 * checks resolve an item first and stop early when it is absent, while an item that is merely
 * unavailable is reported and still examined further. Magazine and ammunition checks serve both
 * equipped weapons and loose stacks; a null weapon marks the loose case.
 */
#include "desktop-core/validation/carry.hpp"

#include "desktop-core/validation/arrangement.hpp"
#include "desktop-core/validation/ascii.hpp"
#include "desktop-core/validation/consistency.hpp"

#include <set>
#include <tuple>

namespace roost {

namespace {

// Turns a view into an owned copy, so an issue can outlive the document or temporary text it was
// made from.
std::optional<std::string> opt(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// Obtainable: not work in progress, and sold by a vendor, or (when the
// catalog says nothing about vendors) ammunition with a known price.
bool obtainable(Item const& item) {
    // A missing work-in-progress flag counts as finished; only an explicit true rejects the item
    // here.
    if (item.wip.value_or(false))
        return false;
    // Once the catalog states a vendor flag, it decides alone. An ammunition item marked false is
    // therefore rejected even if it has a price and vendor categories.
    if (item.in_vendor)
        return *item.in_vendor;
    return item.tab == "ammunition" && item.price && item.vendor_categories &&
           !item.vendor_categories->empty();
}

// The two spellings of one location: the key is looked up in an item's equip slots, the label is
// put into messages for the reader.
struct SlotWords {
    std::string key;
    std::string label;
};

// Gives the lookup key and the bracketed label of a location, for instance "(Helmet)" for the
// helmet kind. The label table is indexed by the numeric value of the kind, so its order must
// follow the enum. Sling and other have no entry in the table and must be answered before the
// index is taken.
SlotWords slot_words(EquipmentLocation const& location) {
    static constexpr std::string_view display[] = {"Primary", "Sidearm", "Specialist", "Helmet",
                                                   "Armor",   "Vest",    "Backpack",   "Traversal"};
    // Items list sling use under the word "secondary", so the key differs from the label. The
    // consistency pass accepts the same word for slings.
    if (location.kind == EquipmentLocationKind::sling)
        return {"secondary", "(Sling)"};
    // Empty words keep the later code simple: the empty key matches no ordinary equip slot entry,
    // and the empty label is left out of messages.
    if (location.kind == EquipmentLocationKind::other)
        return {"", ""};
    auto const index = static_cast<std::size_t>(location.kind);
    std::string label;
    // Two extra characters for the brackets.
    label.reserve(display[index].size() + 2);
    label += '(';
    label += display[index];
    label += ')';
    return {std::string(equipment_location_word(location.kind)), std::move(label)};
}

// A missing list gives the same answer as a list without the word, so a caller that reports on
// false also reports items whose source says nothing.
bool has_entry_ignoring_case(std::optional<std::vector<std::string>> const& list, std::string_view wanted) {
    if (!list)
        return false;
    for (auto const& entry : *list) {
        if (carry_equal_ignoring_case(entry, wanted))
            return true;
    }
    return false;
}

// The magazine must name the weapon by slug or id, compared exactly, including letter case. A
// magazine without a fits list counts as not fitting.
bool fits_weapon(Item const& magazine, Item const& weapon) {
    if (!magazine.fits)
        return false;
    for (auto const& entry : *magazine.fits) {
        if (entry == weapon.slug || entry == weapon.id)
            return true;
    }
    return false;
}

// Checks one equipped item with everything attached to or loaded in it. All issues carry the
// equipped item's instance id, including those about attachments, magazine and ammunition, since
// that is the entry the user has to change.
void carry_equipment(Catalog const& catalog, EquipmentInstance const& instance,
                     std::vector<ValidationIssue>& issues) {
    std::string_view const id = instance.instance_id;
    // Does not return: the item itself is still worth checking at an unverified location.
    if (instance.location.kind == EquipmentLocationKind::other)
        carry_push_issue(issues, "unverified_location", id,
                         "This equipment location has no verified carry rule.");
    auto const words = slot_words(instance.location);

    auto const* item =
        carry_check_item_available_labelled(catalog, instance.item_id, id, words.label, issues);
    // Every later check reads the item, so an absent one ends here with its missing_item issue
    // already recorded.
    if (!item)
        return;

    if (!has_entry_ignoring_case(item->equip_slots, words.key))
        carry_push_issue(issues, "wrong_slot", id, "Source equipSlots does not allow this location.");

    // Tells the reader where the attachment sits. For a weapon named A in the sidearm location, an
    // unavailable attachment B is reported as "B fitted to A (Sidearm) is unconfirmed ...".
    std::string attachment_label = "fitted to " + item->name;
    if (!words.label.empty())
        attachment_label += " " + words.label;
    // Only availability is judged here, so the returned item is dropped. The consistency pass runs
    // the fittings check on the same instance.
    for (auto const& attachment : instance.attachments)
        (void)carry_check_item_available_labelled(catalog, attachment.item_id, id, attachment_label, issues);

    // Passing the equipped item as the weapon makes the magazine check compare fit and calibre
    // with it.
    if (instance.magazine)
        carry_check_magazine(catalog, *instance.magazine, item, id, issues);

    if (instance.loaded_ammo) {
        carry_check_loaded_ammo(catalog, *instance.loaded_ammo, item, id, issues);
        // Without a separate magazine the rounds must sit inside the weapon. That is accepted only
        // if the catalog flags an internal magazine and gives a capacity that holds them: with
        // capacity 5, five rounds pass and six are reported. An unknown capacity is reported too.
        if (!instance.magazine) {
            bool const verified = item->internal_magazine.value_or(false) && item->capacity &&
                                  *item->capacity >= std::int64_t(instance.loaded_ammo->rounds);
            if (!verified)
                carry_push_issue(issues, "internal_capacity_unverified", id,
                                 "Internal magazine capacity is not verified by this source; retain this "
                                 "configuration as a private draft.");
        }
    }

    // The chambered round is checked apart from the magazine, so its calibre must match as well. A
    // count of zero fails twice, as invalid ammunition and as a wrong chamber count.
    if (instance.chambered) {
        carry_check_loaded_ammo(catalog, *instance.chambered, item, id, issues);
        if (instance.chambered->rounds != 1)
            carry_push_issue(issues, "chamber_count", id, "A chambered round must be a single round.");
    }

    // Any one source is enough. A loaded-ammunition entry or a magazine with zero rounds does not
    // count as one.
    bool const has_ammunition = instance.chambered ||
                                (instance.loaded_ammo && instance.loaded_ammo->rounds > 0) ||
                                (instance.magazine && instance.magazine->loaded_rounds > 0);
    // This is a warning, so it is built directly; the shared helper makes errors. It does not
    // block the document, but its code is looked for when the state is chosen and holds the
    // document at incomplete.
    if (item->tab == "weapons" && !has_ammunition) {
        issues.push_back(ValidationIssue{
            IssueSeverity::warning, "weapon_ammo_incomplete", std::string(id), words.key,
            "Weapon ammunition configuration is incomplete.",
            "Select a compatible magazine and ammunition, or retain this as a draft.", std::nullopt});
    }
}

// Checks that each quick slot points at a personal stack of a kind known to allow quick access.
// Whether the slot number exists on the vest is left to the consistency pass.
void carry_quick_slots(Catalog const& catalog, LoadoutDocument const& document,
                       std::vector<ValidationIssue>& issues) {
    for (auto const& ref : document.quickSlots) {
        CarriedStack const* target = nullptr;
        // Searching only the personal stacks is what rules out equipped items and vehicle cargo:
        // their ids are not found and are reported as unavailable targets.
        for (auto const& stack : document.stacks) {
            if (stack.instance_id == ref.instance_id) {
                target = &stack;
                break;
            }
        }
        if (!target) {
            carry_push_issue(issues, "quickslot_target_unavailable", ref.instance_id,
                             "Quick access must reference a personal carried item, not a vehicle or equipped "
                             "weapon.");
            continue;
        }
        auto const* item = carry_resolve_item(catalog, target->item_id);
        // An unresolved item is passed over, because the stack check has already reported it as
        // missing. An item on a tab other than these three is reported.
        if (item && item->tab != "deployables" && item->tab != "throwables" && item->tab != "equipment")
            carry_push_issue(issues, "quickslot_item_unverified", ref.instance_id,
                             "This item's quick-access eligibility is not established by the source.");
    }
}

// Checks the vehicle, then each cargo stack, then whether the cargo fits. An item that is not a
// vehicle is reported but its cargo is still examined.
void carry_transport(Catalog const& catalog, TransportPlan const& transport,
                     std::vector<ValidationIssue>& issues) {
    std::string_view const id = transport.instance_id;
    auto const* vehicle = carry_check_item_available(catalog, transport.item_id, id, issues);
    if (!vehicle)
        return;
    if (vehicle->tab != "vehicles")
        carry_push_issue(issues, "invalid_transport", id, "Transport must be a source vehicle.");

    for (auto const& entry : transport.cargo) {
        // The true argument selects the vehicle stack limit where the catalog has one.
        carry_check_carried_stack(catalog, entry.stack, true, issues);
        // A cargo entry records its placement twice, and both must agree. The fit check further
        // down receives only the stack, so the entry's own field has no say there.
        if (entry.placement != entry.stack.placement)
            carry_push_issue(issues, "cargo_placement_conflict", entry.stack.instance_id,
                             "Cargo placement fields disagree.");
    }
    // With nothing to carry, an unknown cargo capacity does not matter and is not reported.
    if (transport.cargo.empty())
        return;

    auto const bag = bag_compartments_from_catalog(catalog, transport.instance_id, transport.item_id);
    // The fit cannot be judged without compartments, so one error on the vehicle replaces the
    // placement checks.
    if (!bag) {
        carry_push_issue(
            issues, "cargo_capacity_unverified", id,
            "Vehicle cargo capacity is not provided; contents are retained in a private transport "
            "plan.");
        return;
    }
    // The placement check takes plain stacks, so they are copied out of their cargo entries; the
    // document stays untouched.
    std::vector<CarriedStack> copies;
    copies.reserve(transport.cargo.size());
    for (auto const& entry : transport.cargo)
        copies.push_back(entry.stack);
    auto const footprints = carry_stack_footprints(catalog, copies);
    auto const check = carry_check_placements(copies, footprints, bag->compartments);
    for (auto const& finding : check.findings) {
        carry_push_issue(issues, finding.code,
                         finding.instance_id ? std::optional<std::string_view>(*finding.instance_id)
                                             : std::nullopt,
                         finding.message);
    }
    // One issue on the vehicle covers all unplaced cargo, however many stacks are involved. For
    // personal stacks a missing placement is no error and only lowers the state to incomplete.
    if (!check.unplaced_ids.empty())
        carry_push_issue(issues, "cargo_overflow", id, "Vehicle cargo includes unplaced items.");
}

// Keeps the first issue for each combination of code, instance and location, in the original
// order. Severity and message are not part of the key, so two issues that differ only in wording
// collapse into the earlier one.
std::vector<ValidationIssue> deduplicate(std::vector<ValidationIssue> issues) {
    using Key =
        std::tuple<std::string_view, std::optional<std::string_view>, std::optional<std::string_view>>;
    std::set<Key> seen;
    std::vector<ValidationIssue> kept;
    // Room for the case without duplicates. The stored keys depend on this reservation, so it must
    // stay at least as large as the number of issues kept.
    kept.reserve(issues.size());
    for (auto& issue : issues) {
        // This key serves only the lookup. Moving the issue below may leave its views pointing at
        // emptied strings, which is why a second key is built from the kept issue for storing.
        Key key{issue.code,
                issue.instanceId ? std::optional<std::string_view>(*issue.instanceId) : std::nullopt,
                issue.location ? std::optional<std::string_view>(*issue.location) : std::nullopt};
        if (seen.contains(key))
            continue;
        kept.push_back(std::move(issue));
        auto const& last = kept.back();
        // Keys view the kept issue's own strings, which stay put: `kept`
        // never reallocates past its reserved size.
        seen.insert(Key{last.code,
                        last.instanceId ? std::optional<std::string_view>(*last.instanceId) : std::nullopt,
                        last.location ? std::optional<std::string_view>(*last.location) : std::nullopt});
    }
    return kept;
}

} // namespace

// The last case breaks out to the final return, so the function gives a word even for a value
// outside the enum. Leaving out a default lets compilers warn when a new enumerator is not
// handled.
std::string_view issue_severity_word(IssueSeverity severity) {
    switch (severity) {
    case IssueSeverity::error:
        return "error";
    case IssueSeverity::warning:
        return "warning";
    case IssueSeverity::info:
        break;
    }
    return "info";
}

// Built like the severity words: stale is also the answer for a value outside the enum.
std::string_view validation_state_word(ValidationState state) {
    switch (state) {
    case ValidationState::blocked:
        return "blocked";
    case ValidationState::incomplete:
        return "incomplete";
    case ValidationState::referenceChecked:
        return "referenceChecked";
    case ValidationState::gameVerified:
        return "gameVerified";
    case ValidationState::stale:
        break;
    }
    return "stale";
}

void validation_issue_write(json::Writer& w, ValidationIssue const& issue) {
    // Writes the key even when the value is absent, so each issue object has the same keys in the
    // same order.
    auto optional = [&](std::string_view key, std::optional<std::string> const& value) {
        if (value)
            w.member(key, std::string_view(*value));
        else
            w.member_null(key);
    };
    w.begin_object();
    w.member("severity", issue_severity_word(issue.severity));
    w.member("code", std::string_view(issue.code));
    optional("instanceId", issue.instanceId);
    optional("location", issue.location);
    w.member("message", std::string_view(issue.message));
    optional("suggestedRepair", issue.suggestedRepair);
    optional("sourceEvidence", issue.sourceEvidence);
    w.end_object();
}

// Tries the id before the slug, so a reference that is one item's id and another's slug gives the
// item with that id. Callers treat null as absent from the catalog.
Item const* carry_resolve_item(Catalog const& catalog, std::string_view reference) {
    if (auto const* item = catalog_find_item_by_id(catalog, reference))
        return item;
    return catalog_find_item_by_slug(catalog, reference);
}

// Records an error without location, repair hint or evidence; the evidence is filled in after
// de-duplication. The texts are copied, so callers may pass temporary strings.
void carry_push_issue(std::vector<ValidationIssue>& issues, std::string_view code,
                      std::optional<std::string_view> instance_id, std::string_view message) {
    issues.push_back(ValidationIssue{IssueSeverity::error, std::string(code), opt(instance_id), std::nullopt,
                                     std::string(message), std::nullopt, std::nullopt});
}

// Null means absent, nothing else. An unavailable item is reported and still returned, so the
// caller can go on to check limits, slots and calibres.
Item const* carry_check_item_available(Catalog const& catalog, std::string_view reference,
                                       std::optional<std::string_view> instance_id,
                                       std::vector<ValidationIssue>& issues) {
    auto const* item = carry_resolve_item(catalog, reference);
    if (!item) {
        carry_push_issue(issues, "missing_item", instance_id,
                         "Referenced item is absent from this source snapshot.");
        return nullptr;
    }
    if (!obtainable(*item))
        carry_push_issue(issues, "unavailable_item", instance_id,
                         "Item availability is unconfirmed or marked work in progress. Keep it in a private "
                         "draft.");
    return item;
}

// Works like the unlabelled check, but names the item and its place in the message, which helps
// when several parts share one instance id.
Item const* carry_check_item_available_labelled(Catalog const& catalog, std::string_view reference,
                                                std::optional<std::string_view> instance_id,
                                                std::string_view label,
                                                std::vector<ValidationIssue>& issues) {
    auto const* item = carry_resolve_item(catalog, reference);
    if (!item) {
        carry_push_issue(issues, "missing_item", instance_id,
                         "Referenced item is absent from this source snapshot.");
        return nullptr;
    }
    if (!obtainable(*item)) {
        std::string message = item->name;
        // The space is added only between two non-empty parts, so an item without a label gets no
        // double space.
        if (!message.empty() && !label.empty())
            message += ' ';
        message += label;
        message +=
            " is unconfirmed or marked work in progress in the source catalog. Keep it in a private draft.";
        carry_push_issue(issues, "unavailable_item", instance_id, message);
    }
    return item;
}

// Checks that the loaded item is ammunition, that there is at least one round, and that the
// calibre matches the weapon. With a null weapon the calibre is left to the caller.
void carry_check_loaded_ammo(Catalog const& catalog, AmmoState const& ammunition, Item const* weapon,
                             std::optional<std::string_view> instance_id,
                             std::vector<ValidationIssue>& issues) {
    auto const* ammo = carry_check_item_available(catalog, ammunition.item_id, instance_id, issues);
    if (!ammo)
        return;
    if (ammo->tab != "ammunition" || ammunition.rounds == 0)
        carry_push_issue(issues, "invalid_ammo", instance_id,
                         "Loaded contents must be ammunition with a positive round count.");
    // An empty weapon calibre counts as a mismatch, even if the ammunition's is empty too. The
    // consistency pass is milder and compares calibres only when both are known.
    if (weapon && (weapon->calibre.empty() || weapon->calibre != ammo->calibre))
        carry_push_issue(issues, "incompatible_ammo", instance_id,
                         "Ammunition does not have a verified matching calibre for this weapon.");
}

void carry_check_carried_stack(Catalog const& catalog, CarriedStack const& stack, bool vehicle,
                               std::vector<ValidationIssue>& issues) {
    std::string_view const id = stack.instance_id;
    auto const* item = carry_check_item_available(catalog, stack.item_id, id, issues);
    if (!item)
        return;

    // Cargo uses the vehicle limit if there is one, else the ordinary limit. With a vehicle limit
    // of 10 and an ordinary limit of 3, five pieces pass as cargo and fail as a personal stack.
    auto const& source = vehicle && item->vehicle_stack ? item->vehicle_stack : item->max_stack;
    // An unknown limit is treated as 1, and a source value below 1 is raised to 1. So two pieces
    // without a known limit are an error, while a single piece passes this check.
    std::int64_t const limit = source ? std::max<std::int64_t>(*source, 1) : 1;
    if (stack.quantity == 0 || std::int64_t(stack.quantity) > limit)
        carry_push_issue(issues, "stack_limit", id,
                         "Quantity exceeds the source stack limit; split into separate physical stacks.");

    if (!stack.magazine)
        return;
    auto const* magazine_item = carry_resolve_item(catalog, stack.magazine->item_id);
    // Both references are resolved before comparing, so a stack naming the item by id and a
    // magazine naming it by slug still match. The quantity must be one because the contents
    // describe a single magazine.
    if (stack.quantity != 1 || !magazine_item || magazine_item->id != item->id)
        carry_push_issue(issues, "magazine_identity", id,
                         "Loaded spare magazine contents must belong to this single magazine instance.");
    // The null weapon selects the spare-magazine path, which looks for a matching calibre among
    // the weapons the magazine fits.
    carry_check_magazine(catalog, *stack.magazine, nullptr, id, issues);
}

// Checks a magazine, and its contents if loaded, for both equipped and spare magazines. Problems
// with identity or fit do not stop the later checks, so one call can report several issues.
void carry_check_magazine(Catalog const& catalog, MagazineState const& magazine, Item const* weapon,
                          std::optional<std::string_view> instance_id, std::vector<ValidationIssue>& issues) {
    auto const* item = carry_check_item_available(catalog, magazine.item_id, instance_id, issues);
    if (!item)
        return;

    // The document repeats the capacity, which must equal the catalog's. For a catalog capacity of
    // 30, a document with 30 and 30 loaded passes; 31 loaded fails, and so does a stated capacity
    // of 20. A missing catalog slot or capacity fails as well.
    bool const identity = item->slot && *item->slot == "Magazine" && item->capacity &&
                          magazine.capacity != 0 && std::int64_t(magazine.capacity) == *item->capacity &&
                          std::int64_t(magazine.loaded_rounds) <= *item->capacity;
    if (!identity)
        carry_push_issue(issues, "invalid_magazine", instance_id,
                         "Magazine identity, capacity or loaded count does not match the source.");

    if (weapon && !fits_weapon(*item, *weapon))
        carry_push_issue(issues, "incompatible_magazine", instance_id,
                         "Source does not explicitly allow this magazine on the selected weapon.");

    // An empty magazine needs no ammunition; an ammunition reference it may still hold is not
    // looked at.
    if (magazine.loaded_rounds == 0)
        return;
    if (!magazine.ammo_item_id) {
        carry_push_issue(issues, "missing_loaded_ammo", instance_id,
                         "Loaded magazine has no ammunition identity.");
        return;
    }
    carry_check_loaded_ammo(catalog, AmmoState{*magazine.ammo_item_id, magazine.loaded_rounds}, weapon,
                            instance_id, issues);
    // With a weapon at hand, the call above has already compared the calibres.
    if (weapon)
        return;

    // A spare magazine has no weapon to compare with, so the weapons it fits stand in. One
    // resolved weapon with a known, equal calibre is enough; entries the catalog cannot resolve
    // are skipped. If it fits A and B and only B shares the ammunition's calibre, it passes.
    auto const* ammo = carry_resolve_item(catalog, *magazine.ammo_item_id);
    bool compatible = false;
    if (ammo && item->fits) {
        for (auto const& entry : *item->fits) {
            auto const* fitted = carry_resolve_item(catalog, entry);
            if (fitted && !fitted->calibre.empty() && fitted->calibre == ammo->calibre) {
                compatible = true;
                break;
            }
        }
    }
    if (!compatible)
        carry_push_issue(issues, "incompatible_ammo", instance_id,
                         "Spare magazine ammunition has no verified compatible calibre.");
}

// Runs both passes on one list, then derives the state from the issues that remain and from the
// facts the consistency pass returns. Problems become entries in the result.
CarryValidation carry_validate_document(Catalog const& catalog, LoadoutDocument const& document) {
    std::vector<ValidationIssue> issues;

    for (auto const& instance : document.equipment)
        carry_equipment(catalog, instance, issues);
    for (auto const& stack : document.stacks)
        carry_check_carried_stack(catalog, stack, false, issues);
    carry_quick_slots(catalog, document, issues);
    if (document.transport)
        carry_transport(catalog, *document.transport, issues);

    // Must follow the carry checks, so that their fuller messages win when both report the same
    // code for the same instance.
    auto facts = carry_consistency_pass(catalog, document, issues);

    std::string const& stamp = catalog.generated_at();
    // An empty version means the document was not tied to a snapshot, a different one that it was
    // tied to another. Both give a warning here and are told apart when the state is chosen.
    if (document.sourceVersion.empty() || document.sourceVersion != stamp) {
        issues.push_back(
            ValidationIssue{IssueSeverity::warning, "source_review_required", std::nullopt, std::nullopt,
                            "Review this draft against the current item snapshot before publishing.",
                            "Revalidate after reviewing changed or missing items.", std::nullopt});
    }

    CarryValidation result;
    result.issues = deduplicate(std::move(issues));

    std::string const evidence = std::string(carry_source_display_name) + " item catalog " + stamp;
    for (auto& issue : result.issues) {
        // Evidence already set by a check is kept.
        if (!issue.sourceEvidence)
            issue.sourceEvidence = evidence;
    }

    result.totals = loadout_compute_totals(catalog, document);
    result.unmetPrerequisites = std::move(facts.unmetPrerequisites);

    bool any_error = false;
    bool ammo_incomplete = false;
    for (auto const& issue : result.issues) {
        any_error = any_error || issue.severity == IssueSeverity::error;
        ammo_incomplete = ammo_incomplete || issue.code == "weapon_ammo_incomplete";
    }
    // Looks at personal stacks only; unplaced cargo is handled by the transport check.
    bool unplaced = false;
    for (auto const& stack : document.stacks)
        unplaced = unplaced || !stack.placement;
    bool const empty = document.equipment.empty() && document.stacks.empty() && !document.transport;

    // The order of the branches is the ranking. Errors outrank everything. An empty version must
    // be tested before the comparison, or it would count as stale. A document from another
    // snapshot with an unplaced stack is stale, not incomplete, because the version is tested
    // first. The last branch needs a matching version and no open question.
    if (any_error)
        result.validationState = ValidationState::blocked;
    else if (document.sourceVersion.empty())
        result.validationState = ValidationState::incomplete;
    else if (document.sourceVersion != stamp)
        result.validationState = ValidationState::stale;
    else if (empty || facts.backpackWithoutCompartments || facts.stackLimitUnknown || ammo_incomplete ||
             unplaced)
        result.validationState = ValidationState::incomplete;
    else
        result.validationState = ValidationState::referenceChecked;

    result.publicationReady = result.validationState == ValidationState::referenceChecked;
    // Depends only on the totals, so a blocked document can still have complete numbers, and a
    // publishable one may lack a cost or weight.
    result.numericalComplete = result.totals.costComplete && result.totals.weightComplete;
    return result;
}

} // namespace roost
