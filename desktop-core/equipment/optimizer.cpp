/*
 * Builds complete starter loadouts from catalog items and ranks them for one request.
 * optimizer_request_validate refuses bad values first, then search_pools gathers the medical
 * supply, backpacks and weapons once, and run_search combines them under a budget and weight
 * target. Every combination becomes a document that must be arranged and validated before it
 * counts. When nothing is found, empty_reason repeats the search on the same pools with a limit
 * lifted, to learn which one stood in the way. The pools hold plain pointers to catalog items, so
 * the catalog must stay alive and unchanged throughout.
 */
#include "desktop-core/equipment/optimizer.hpp"

#include "base/json_record.hpp"
#include "base/text.hpp"
#include "desktop-core/equipment/ttk_model.hpp"
#include "desktop-core/loadout/encode.hpp"
#include "desktop-core/store/loadout_library.hpp"
#include "desktop-core/validation/arrangement.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace roost {

namespace {

using Request = OptimizerRequest;
constexpr auto optimizer_record =
    json::record<Request>({"OptimizerRequest"}, json::required("budget", &Request::budget),
                          json::optional("weightTarget", &Request::weightTarget),
                          json::required("role", &Request::role), json::required("goal", &Request::goal));

// The highest budget a request may name, and also the budget empty_reason retries with to see
// whether more money would help.
constexpr std::int64_t max_budget = 1'000'000;
constexpr double min_weight_target = 0.1;
constexpr double max_weight_target = 500;
// These limits cap the work of one search at 64 × 32 × 32 = 65,536 documents tried. An empty
// result can cost up to two searches more.
constexpr std::size_t max_backpacks = 32;
constexpr std::size_t max_primaries = 64;
constexpr std::size_t max_magazines = 32;
constexpr std::size_t max_candidates = 3;
// The document bound of an identity.
constexpr std::size_t max_document_id_bytes = 128;

// Matched exactly, including case, so "medic" is refused.
constexpr std::array<std::string_view, 7> optimizer_roles = {"Any",   "Assault", "Support", "Medic",
                                                             "Recon", "Pilot",   "Driver"};
constexpr std::array<std::string_view, 3> optimizer_goals = {"value", "fastest", "cheapest"};

// Roles other than "Assault" pass through unchanged. The result may view the caller's own text, so
// it must not outlive it.
std::string_view catalog_role_word(std::string_view role) {
    return role == "Assault" ? std::string_view("Infantry") : role;
}

bool holds_slot(Item const& item, std::string_view slot) {
    return item.equip_slots && std::ranges::any_of(*item.equip_slots, [&](std::string const& entry) {
               return ascii_equal_ignoring_case(entry, slot);
           });
}

// The sides are widened to 64 bits before multiplying, so the area is compared without wrapping at
// 32 bits. 65,535 × 65,537 gives 4,294,967,295 and passes, while 65,536 × 65,536 gives exactly
// 2^32 and is refused. A missing size, or one without exactly two sides, is refused too.
bool valid_footprint(Item const& item) {
    if (!item.grid_size || item.grid_size->size() != 2)
        return false;
    std::uint64_t const width = (*item.grid_size)[0];
    std::uint64_t const height = (*item.grid_size)[1];
    return width != 0 && height != 0 && width * height < (std::uint64_t(1) << 32);
}

// Only the text is lowercased, so the part must already be given in lowercase, as "fmj" is.
bool contains_ignoring_case(std::string_view text, std::string_view part) {
    return ascii_lowercase(text).find(part) != std::string::npos;
}

bool is_fmj_ammunition_of(Item const& item, Item const& weapon) {
    if (item.tab != "ammunition" || item.calibre != weapon.calibre ||
        !contains_ignoring_case(item.round_type, "fmj"))
        return false;
    if (item.wip == true)
        return false;
    // The vendor flag has three states. True is enough by itself, an explicit false refuses, and a
    // missing flag needs both a price and at least one vendor category.
    return item.in_vendor == true ||
           (!item.in_vendor && item.price && item.vendor_categories && !item.vendor_categories->empty());
}

// The weapon's own ammunition is preferred, but it has to pass the same FMJ and calibre test;
// otherwise the first match in catalog order is taken. Null means the weapon cannot be part of a
// candidate.
Item const* fmj_ammunition_for(Catalog const& catalog, Item const& weapon) {
    if (!weapon.ammo_slug.empty()) {
        if (Item const* named = catalog.find_by_slug(weapon.ammo_slug);
            named && is_fmj_ammunition_of(*named, weapon))
            return named;
    }
    // Tracer loads are only taken when the weapon names one itself.
    for (auto const& item : catalog.items()) {
        if (is_fmj_ammunition_of(item, weapon) && !item.slug.ends_with("-t"))
            return &item;
    }
    return nullptr;
}

// A magazine may refer to the weapon by slug or by id, and one without a fits list fits nothing.
bool fits_weapon(Item const& magazine, Item const& weapon) {
    return magazine.fits && std::ranges::any_of(*magazine.fits, [&](std::string const& reference) {
               return reference == weapon.slug || reference == weapon.id;
           });
}

// Passing this test guarantees a price and a positive capacity, which run_search relies on when it
// dereferences both without checking again.
bool is_magazine_for(Item const& item, Item const& weapon) {
    return item.slot == "Magazine" && item.capacity && *item.capacity > 0 && fits_weapon(item, weapon) &&
           valid_footprint(item) && optimizer_item_available(item);
}

bool is_backpack(Item const& item) {
    return item.tab != "vehicles" && holds_slot(item, "backpack") && item.compartments &&
           !item.compartments->empty() && optimizer_item_available(item);
}

// A listed weight before an unlisted one.
bool lighter(Item const& a, Item const& b) {
    // Returns false both ways when the weights are equal or both unlisted; the callers then need
    // another tie-break.
    if (a.weight && b.weight)
        return *a.weight < *b.weight;
    return a.weight && !b.weight;
}

// True when neither item is lighter than the other, which includes equal weights and two unlisted
// ones. The backpack order uses it to decide when to fall through to the id.
bool heavier_or_unordered(Item const& a, Item const& b) {
    return !lighter(a, b) && !lighter(b, a);
}

// Cut at a character boundary, so a trimmed text stays valid UTF-8.
std::string trim_to_bytes(std::string text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text;
    std::size_t cut = max_bytes;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. text[cut] is the first byte to be
    // dropped, so if it is a continuation byte the cut lies inside a character and moves back to
    // its lead byte. With a limit of 128 and a three-byte character at bytes 126 to 128, the cut
    // moves from 128 to 126.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

// A weapon with its reference time to kill, worked out once so the search does not compute it
// again for each magazine and backpack.
struct Primary {
    Item const* item;
    double ttk;
};

// What every search of one request shares; the budget and the weight target
// are the search's own.
struct SearchPools {
    // Stays null when the catalog has no usable supply, and then every search on these pools finds
    // nothing.
    Item const* medical = nullptr;
    std::vector<Item const*> backpacks;
    std::vector<Primary> primaries;
    // Before the cut to 64: whether any weapon passes the primary picker.
    bool any_primary = false;
};

// Budget and weight target play no part here, which lets empty_reason change them and reuse the
// same pools.
SearchPools search_pools(Catalog const& catalog, Ballistics const& data, std::string_view role) {
    SearchPools pools;
    // 1. The cheapest medical supply, the smaller id on a tie.
    for (auto const& item : catalog.items()) {
        if (!is_optimizer_medical_supply(item))
            continue;
        // The price can be dereferenced because is_optimizer_medical_supply only accepts items
        // that have one.
        if (!pools.medical || *item.price < *pools.medical->price ||
            (*item.price == *pools.medical->price && item.id < pools.medical->id))
            pools.medical = &item;
    }
    // 2.
    for (auto const& item : catalog.items()) {
        if (is_backpack(item))
            pools.backpacks.push_back(&item);
    }
    // Cheapest first, then lighter, then smaller id. The order matters twice: the cut below keeps
    // the cheapest 32, and run_search stops at the first backpack that works.
    std::ranges::stable_sort(pools.backpacks, [](Item const* a, Item const* b) {
        if (*a->price != *b->price)
            return *a->price < *b->price;
        if (!heavier_or_unordered(*a, *b))
            return lighter(*a, *b);
        return a->id < b->id;
    });
    if (pools.backpacks.size() > max_backpacks)
        pools.backpacks.resize(max_backpacks);
    // 3.
    for (auto const& item : catalog.items()) {
        if (item.tab == "vehicles" || !holds_slot(item, "primary") || !optimizer_item_available(item) ||
            !optimizer_role_allows(item, role))
            continue;
        // A weapon without a reference time to kill is left out, since it could not be ranked.
        if (auto ttk = reference_ttk_for_item(data, item))
            pools.primaries.push_back({&item, *ttk});
    }
    pools.any_primary = !pools.primaries.empty();
    // The cut to 64 follows the id and not the time to kill, so the set kept does not depend on
    // the catalog's order when ids are distinct.
    std::ranges::stable_sort(pools.primaries,
                             [](Primary const& a, Primary const& b) { return a.item->id < b.item->id; });
    if (pools.primaries.size() > max_primaries)
        pools.primaries.resize(max_primaries);
    return pools;
}

// Puts together one unarranged document. The stacks are only a starting point: run_search replaces
// them with the arranged ones before validation.
LoadoutDocument candidate_document(Catalog const& catalog, Item const& weapon, Item const& magazine,
                                   Item const& backpack, Item const& ammunition, Item const& medical,
                                   std::uint32_t capacity, std::int64_t budget,
                                   std::optional<double> weight_target, std::string_view role) {
    LoadoutDocument d;
    // The prefix takes 18 of the 128 bytes, which leaves 110 for the slug before it is trimmed.
    d.id = trim_to_bytes("optimizer-preview-" + weapon.slug, max_document_id_bytes);
    // A name the library takes as it stands, so that an adopted candidate saves.
    d.name = std::string(utf8_prefix(weapon.name + " starter", loadout_name_max_chars));
    d.sourceVersion = catalog.generated_at();
    d.preferences.budget = budget;
    d.preferences.weightTarget = weight_target;
    d.preferences.goals = {"Source-compatible primary, FMJ, loaded spare, backpack and medical supply",
                           "Selected role prerequisite: " + std::string(role)};
    // The same full magazine state serves the weapon and the spare, so both hold the same round at
    // full capacity.
    MagazineState const loaded{magazine.id, capacity, capacity, ammunition.id};
    EquipmentInstance primary;
    primary.instance_id = std::string(optimizer_primary_id);
    primary.item_id = weapon.id;
    primary.location = EquipmentLocation::plain(EquipmentLocationKind::primary);
    primary.magazine = loaded;
    // Has to agree with the magazine above in round and count, as both describe the same load.
    primary.loaded_ammo = AmmoState{ammunition.id, capacity};
    d.equipment.push_back(std::move(primary));
    EquipmentInstance bag;
    // run_search passes this same id to the arrangement as the container, so the two must stay
    // equal.
    bag.instance_id = std::string(optimizer_backpack_id);
    bag.item_id = backpack.id;
    bag.location = EquipmentLocation::plain(EquipmentLocationKind::backpack);
    d.equipment.push_back(std::move(bag));
    d.stacks.push_back(CarriedStack{std::string(optimizer_spare_id), magazine.id, 1, std::nullopt,
                                    StackUnit::purchasebundle, loaded});
    d.stacks.push_back(CarriedStack{std::string(optimizer_medical_id), medical.id, 1, std::nullopt,
                                    StackUnit::purchasebundle, std::nullopt});
    return d;
}

std::string assumptions_for(std::vector<std::string> const& unmet) {
    if (unmet.empty())
        return std::string(optimizer_no_prerequisite);
    std::string text = "Source prerequisites: ";
    for (std::size_t i = 0; i < unmet.size(); ++i) {
        if (i)
            text += ", ";
        text += unmet[i];
    }
    return text;
}

// Lower is better for every goal. Any goal other than the two named here is ranked by time
// multiplied by cost: 0.8 s at 5,000 scores 4,000 and beats 0.5 s at 10,000, which scores 5,000.
double goal_score(OptimizerCandidate const& candidate, std::string_view goal) {
    double const cost = static_cast<double>(candidate.totals.knownCost);
    if (goal == "fastest")
        return candidate.modeledTtkSeconds;
    if (goal == "cheapest")
        return cost;
    return candidate.modeledTtkSeconds * cost;
}

// Gives at most one candidate per weapon in the pool, so one weapon's magazine variants cannot
// fill the ranking. Weapons without ammunition, a magazine or a fitting backpack drop out
// silently.
std::vector<OptimizerCandidate> run_search(Catalog const& catalog, SearchPools const& pools,
                                           std::int64_t budget, std::optional<double> weight_target,
                                           std::string_view role, std::string_view goal) {
    std::vector<OptimizerCandidate> found;
    if (!pools.medical)
        return found;
    for (Primary const& primary : pools.primaries) {
        Item const& weapon = *primary.item;
        // 4.
        Item const* ammunition = fmj_ammunition_for(catalog, weapon);
        if (!ammunition)
            continue;
        std::vector<Item const*> magazines;
        for (auto const& item : catalog.items()) {
            if (is_magazine_for(item, weapon))
                magazines.push_back(&item);
        }
        // Cheapest first, then the smaller capacity, then the smaller id. This decides which
        // magazines survive the cut and which one wins when total costs are equal.
        std::ranges::stable_sort(magazines, [](Item const* a, Item const* b) {
            if (*a->price != *b->price)
                return *a->price < *b->price;
            if (*a->capacity != *b->capacity)
                return *a->capacity < *b->capacity;
            return a->id < b->id;
        });
        if (magazines.size() > max_magazines)
            magazines.resize(max_magazines);
        // The cheapest passing candidate of this weapon over all its magazines.
        std::optional<OptimizerCandidate> best;
        // 5.
        for (Item const* magazine : magazines) {
            // Checked before the narrowing cast below, which would otherwise silently wrap a
            // larger capacity.
            if (*magazine->capacity > std::int64_t(UINT32_MAX))
                continue;
            auto const capacity = static_cast<std::uint32_t>(*magazine->capacity);
            for (Item const* backpack : pools.backpacks) {
                // Built afresh for each pair, because a successful attempt moves the document away
                // and arranging changes its stacks.
                LoadoutDocument document =
                    candidate_document(catalog, weapon, *magazine, *backpack, *ammunition, *pools.medical,
                                       capacity, budget, weight_target, role);
                // 5.2
                auto arranged = carry_arrange_in_compartments(catalog, document.stacks, optimizer_backpack_id,
                                                              backpack->id);
                // Anything left over or reported by the arrangement rules out this backpack, and
                // the next one is tried.
                if (!arranged.overflow_ids.empty() || !arranged.findings.empty())
                    continue;
                // 5.3
                document.stacks = std::move(arranged.stacks);
                // Validation needs the arranged stacks, so it must follow the assignment above.
                // Its totals are the ones compared with the limits, and a cost exactly equal to
                // the budget passes.
                CarryValidation validation = carry_validate_document(catalog, document);
                LoadoutTotals const& totals = validation.totals;
                // 5.4 A weight that does not compare passes.
                if (validation.validationState != ValidationState::referenceChecked || !totals.costComplete ||
                    totals.knownCost > budget || (weight_target && totals.knownWeight > *weight_target))
                    continue;
                // 5.5-5.7
                OptimizerCandidate candidate;
                // The title is copied from the document here because the document is moved into
                // the candidate further down.
                candidate.title = document.name;
                candidate.modeledTtkSeconds = primary.ttk;
                candidate.totals = totals;
                candidate.validation = validation.validationState;
                candidate.assumptions = assumptions_for(validation.unmetPrerequisites);
                candidate.document = std::move(document);
                // The strict comparison keeps the earlier magazine on equal cost.
                if (!best || candidate.totals.knownCost < best->totals.knownCost)
                    best = std::move(candidate);
                // Leaves only the backpack loop. Backpacks come cheapest first, so later ones are
                // not tried for this magazine, but the next magazine still is.
                break;
            }
        }
        // 6.
        if (best)
            found.push_back(std::move(*best));
    }
    // 7. Equal or unordered scores go to the lower cost, then the smaller id.
    std::ranges::stable_sort(found, [&](OptimizerCandidate const& a, OptimizerCandidate const& b) {
        double const sa = goal_score(a, goal);
        double const sb = goal_score(b, goal);
        if (sa < sb)
            return true;
        if (sb < sa)
            return false;
        if (a.totals.knownCost != b.totals.knownCost)
            return a.totals.knownCost < b.totals.knownCost;
        return a.document.id < b.document.id;
    });
    // Cut only after sorting, so the three kept are the best of all weapons.
    if (found.size() > max_candidates)
        found.resize(max_candidates);
    return found;
}

// Meant for a search that has already come back empty. It lifts the budget and then the weight
// target, one at a time. If exactly one of the two helps, that one is named; if both or neither
// do, the combined word is returned.
std::string empty_reason(Catalog const& catalog, SearchPools const& pools, OptimizerRequest const& request) {
    if (!pools.any_primary)
        return "noRoleWeapons";
    // Keeps the weight target and raises the budget to its maximum.
    bool const richer =
        !run_search(catalog, pools, max_budget, request.weightTarget, request.role, request.goal).empty();
    if (!request.weightTarget)
        return richer ? "increaseBudget" : "increaseBudgetOrWeightTarget";
    // Keeps the requested budget and drops the weight target.
    bool const unweighed =
        !run_search(catalog, pools, request.budget, std::nullopt, request.role, request.goal).empty();
    if (richer && !unweighed)
        return "increaseBudget";
    if (!richer && unweighed)
        return "relaxWeightTarget";
    return "increaseBudgetOrWeightTarget";
}

} // namespace

// Only the shape of the request is described by the record; ranges and allowed words are checked
// in optimizer_request_validate.
json::Result<void> json_decode(json::Decoder& d, OptimizerRequest& request) {
    return json::read_record(d, optimizer_record, request);
}

// A price is required in every case, and callers dereference it on the strength of this test. An
// explicit false vendor flag refuses; a missing one is accepted only for ammunition with a vendor
// category.
bool optimizer_item_available(Item const& item) {
    if (!item.price || item.wip == true)
        return false;
    return item.in_vendor == true || (!item.in_vendor && item.tab == "ammunition" && item.vendor_categories &&
                                      !item.vendor_categories->empty());
}

// The item's own role decides when it has one, and the unlock role is not consulted then. An item
// marked "Medic" with an "Infantry" unlock is therefore refused for "Assault". With neither role
// set, or a "Career" unlock, every role may use it.
bool optimizer_role_allows(Item const& item, std::string_view role) {
    if (role == "Any")
        return true;
    std::string_view const wanted = catalog_role_word(role);
    if (!item.role.empty() && item.role != "None")
        return item.role == wanted;
    if (!item.unlock || item.unlock->role.empty() || item.unlock->role == "Career")
        return true;
    return item.unlock->role == wanted;
}

// A missing stack limit is accepted, but a listed limit of zero is not.
bool is_optimizer_medical_supply(Item const& item) {
    return ascii_equal_ignoring_case(item.subcategory, "medical") && valid_footprint(item) &&
           (!item.max_stack || *item.max_stack > 0) && optimizer_item_available(item);
}

// Does not check its arguments: an unknown goal is ranked like "value", so callers with unchecked
// input should go through optimizer_request_validate.
std::vector<OptimizerCandidate> equipment_optimizer_candidates(Catalog const& catalog, Ballistics const& data,
                                                               std::int64_t budget,
                                                               std::optional<double> weight_target,
                                                               std::string_view role, std::string_view goal) {
    return run_search(catalog, search_pools(catalog, data, role), budget, weight_target, role, goal);
}

// Checks run in the order budget, weight target, role, goal, and the first failure is the one
// reported. No search work starts until all four pass.
std::expected<OptimizerResult, std::string>
optimizer_request_validate(Catalog const& catalog, Ballistics const& data, OptimizerRequest const& request) {
    if (request.budget < 1 || request.budget > max_budget)
        return std::unexpected(std::string("Budget must be between 1 and 1,000,000"));
    // Both bounds are inclusive, and NaN or infinity is refused.
    if (request.weightTarget &&
        !(std::isfinite(*request.weightTarget) && *request.weightTarget >= min_weight_target &&
          *request.weightTarget <= max_weight_target))
        return std::unexpected(std::string("Weight target must be between 0.1 and 500 kg"));
    if (std::ranges::find(optimizer_roles, request.role) == optimizer_roles.end())
        return std::unexpected(std::string("Unsupported role"));
    if (std::ranges::find(optimizer_goals, request.goal) == optimizer_goals.end())
        return std::unexpected(std::string("Unsupported optimization goal"));

    // Built once and shared with empty_reason, so the retries skip the catalog scan and the
    // time-to-kill work done here.
    SearchPools const pools = search_pools(catalog, data, request.role);
    OptimizerResult result;
    result.qualification = std::string(optimizer_qualification);
    result.candidates =
        run_search(catalog, pools, request.budget, request.weightTarget, request.role, request.goal);
    if (result.candidates.empty())
        result.emptyReason = empty_reason(catalog, pools, request);
    return result;
}

// The switch has no default, and a value outside the listed states also ends up as "stale".
std::string_view optimizer_validation_word(ValidationState state) {
    switch (state) {
    case ValidationState::blocked:
        return "invalid";
    case ValidationState::incomplete:
        return "incomplete";
    case ValidationState::referenceChecked:
        return "reference-checked";
    case ValidationState::gameVerified:
        return "game-verified";
    case ValidationState::stale:
        break;
    }
    return "stale";
}

json::Result<void> write_optimizer_result(json::Writer& w, OptimizerResult const& result) {
    w.begin_object();
    w.key("candidates");
    w.begin_array();
    for (auto const& candidate : result.candidates) {
        LoadoutTotals const& totals = candidate.totals;
        w.begin_object();
        w.member("title", candidate.title);
        w.member_f64("modeledTtkSeconds", candidate.modeledTtkSeconds);
        w.key("document");
        // An error returns from here with the object and array still open, so the writer's text
        // must be discarded when this function fails.
        TRY(serialize_loadout_document_compact(candidate.document, w));
        w.member_i64("personalCost", totals.knownCost);
        w.member_f64("personalWeight", totals.knownWeight);
        w.member_u64("unknownWeightCount", totals.unknownWeight);
        // Can be a constant because run_search drops every candidate whose cost is incomplete.
        w.member_bool("costComplete", true);
        w.member_bool("weightComplete", totals.weightComplete);
        w.member_i64("transportCost", totals.transportCost);
        w.member_f64("transportWeight", totals.transportWeight);
        w.member_bool("transportCostComplete", totals.transportCostComplete);
        w.member_bool("transportWeightComplete", totals.transportWeightComplete);
        w.member("validation", optimizer_validation_word(candidate.validation));
        w.member("assumptions", candidate.assumptions);
        w.end_object();
    }
    w.end_array();
    w.member("qualification", result.qualification);
    w.member_or_null("emptyReason", result.emptyReason);
    w.end_object();
    return {};
}

} // namespace roost
