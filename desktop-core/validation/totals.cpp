/*
 * Adds up what a loadout costs, weighs and holds in rounds, and what its unlocks cost. One walk
 * over the document fills two tallies of quantity per item, one for carried things and one for the
 * transport with its cargo, and gathers round counts and unlock cash on the way. Pricing runs only
 * after the walk, because rounding up to whole purchases needs each item's final quantity. Integer
 * sums stop at the limits of their type instead of wrapping, and what the catalog cannot price or
 * weigh is counted beside the known sums.
 */
#include "desktop-core/validation/totals.hpp"

#include "desktop-core/validation/ascii.hpp"

#include <cmath>
#include <limits>

namespace roost {

namespace {

// Null means the catalog knows the reference neither as an id nor as a slug; callers handle that
// case themselves.
Item const* resolve(Catalog const& catalog, std::string_view reference) {
    if (auto const* item = catalog_find_item_by_id(catalog, reference))
        return item;
    return catalog_find_item_by_slug(catalog, reference);
}

// Unsigned addition wraps, and a wrapped sum is always smaller than either operand: 4294967290 +
// 10 gives 4, so the result becomes 4294967295.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    std::uint32_t const sum = a + b;
    return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}

// Signed overflow is undefined in C++, hence the checked builtin. Only operands of the same sign
// can overflow, so the sign of b tells which limit was passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// Casting NaN or an out-of-range double to an integer is undefined, so those cases are settled
// before the cast. The upper bound is 2^63 itself, since the largest int64 has no exact double.
// Fractions are dropped toward zero: 12.9 becomes 12.
std::int64_t truncate_cost(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Accepts null, so a failed lookup can be passed straight in and counts as not ammunition.
bool is_ammunition(Item const* item) {
    return item && carry_equal_ignoring_case(item->tab, "ammunition");
}

// The unknown counters count tally lines, not units: 30 pieces of one unpriced item add 1.
struct Priced {
    std::int64_t cost = 0;
    double weight = 0.0;
    std::uint32_t unknown_price = 0;
    std::uint32_t unknown_weight = 0;
};

Priced price_tally(Catalog const& catalog, TotalsTally const& tally) {
    Priced out;
    for (auto const& [id, quantity] : tally) {
        // Adding a quantity of zero still creates a line in the tally. Skipping it keeps an
        // unknown item nobody carries from marking the totals incomplete.
        if (quantity == 0)
            continue;
        auto const* item = resolve(catalog, id);
        if (!item) {
            out.unknown_price = saturating_add(out.unknown_price, 1u);
            out.unknown_weight = saturating_add(out.unknown_weight, 1u);
            continue;
        }
        // An amount that is absent or below 2 means one unit per purchase, which also rules out
        // dividing by zero.
        double const purchase = item->amount && *item->amount >= 2 ? double(*item->amount) : 1.0;
        if (item->price) {
            // Part of a pack costs a full one: 45 units at 20 per purchase is 2.25, rounded up to
            // 3, so a price of 10 gives 30. The weight below still uses the 45 units.
            double const purchases = std::ceil(double(quantity) / purchase);
            // Each line is held to the i64 range; the sum of lines saturates too.
            out.cost = saturating_add(out.cost, truncate_cost(double(*item->price) * purchases));
        } else {
            out.unknown_price = saturating_add(out.unknown_price, 1u);
        }
        if (item->weight)
            out.weight += double(quantity) * *item->weight;
        else
            out.unknown_weight = saturating_add(out.unknown_weight, 1u);
    }
    return out;
}

} // namespace

void loadout_totals_write(json::Writer& w, LoadoutTotals const& t) {
    w.begin_object();
    w.member_i64("knownCost", t.knownCost);
    w.member_f64("knownWeight", t.knownWeight);
    w.member_u64("unknownPrice", t.unknownPrice);
    w.member_u64("unknownWeight", t.unknownWeight);
    w.member("costComplete", t.costComplete);
    w.member("weightComplete", t.weightComplete);
    w.member_i64("transportCost", t.transportCost);
    w.member_f64("transportWeight", t.transportWeight);
    w.member_u64("transportUnknownPrice", t.transportUnknownPrice);
    w.member_u64("transportUnknownWeight", t.transportUnknownWeight);
    w.member("transportCostComplete", t.transportCostComplete);
    w.member("transportWeightComplete", t.transportWeightComplete);
    w.member_u64("loadedRounds", t.loadedRounds);
    w.member_u64("reserveRounds", t.reserveRounds);
    w.member_u64("vehicleLoadedRounds", t.vehicleLoadedRounds);
    w.member_u64("vehicleReserveRounds", t.vehicleReserveRounds);
    // A written 0 means the unlocks are known to cost nothing, which a reader must keep apart from
    // null.
    if (t.unlockCost)
        w.member_i64("unlockCost", *t.unlockCost);
    else
        w.member_null("unlockCost");
    w.end_object();
}

void totals_add_quantity(Catalog const& catalog, TotalsTally& tally, std::string_view reference,
                         std::uint32_t quantity) {
    auto const* item = resolve(catalog, reference);
    // A reference the catalog lacks is keyed by its own text, so repeats of it share one line and
    // count as one unknown.
    std::string key = item ? item->id : std::string(reference);
    auto& line = tally[std::move(key)];
    line = saturating_add(line, quantity);
}

void totals_add_unlock_cost(Catalog const& catalog, std::set<std::string>& seen, std::string_view reference,
                            std::int64_t& unlock_cost, bool& unlock_known) {
    auto const* item = resolve(catalog, reference);
    std::string key = item ? item->id : std::string(reference);
    // Marked as seen under the canonical id before anything is added, so an item named once by id
    // and once by slug is charged once.
    if (!seen.insert(std::move(key)).second)
        return;
    // Without an unlock record there is nothing to add, and the sum stays known.
    if (!item || !item->unlock)
        return;
    // A single unlock without a cash figure clears the flag, and nothing here sets it again.
    if (item->unlock->cash)
        unlock_cost = saturating_add(unlock_cost, *item->unlock->cash);
    else
        unlock_known = false;
}

LoadoutTotals loadout_compute_totals(Catalog const& catalog, LoadoutDocument const& document) {
    LoadoutTotals totals;
    // The tallies are priced apart, so packs are not shared between them: 10 rounds carried and 10
    // in cargo, sold by 20, make two purchases.
    TotalsTally personal;
    TotalsTally transport;
    // Shared by the whole walk, so an item both carried and in cargo is charged for its unlock
    // once.
    std::set<std::string> seen;
    std::int64_t unlock_cost = 0;
    bool unlock_known = true;

    auto unlock = [&](std::string_view reference) {
        totals_add_unlock_cost(catalog, seen, reference, unlock_cost, unlock_known);
    };

    for (auto const& instance : document.equipment) {
        unlock(instance.item_id);
        totals_add_quantity(catalog, personal, instance.item_id, 1);
        for (auto const& attachment : instance.attachments) {
            unlock(attachment.item_id);
            totals_add_quantity(catalog, personal, attachment.item_id, 1);
        }
        if (instance.magazine) {
            unlock(instance.magazine->item_id);
            totals_add_quantity(catalog, personal, instance.magazine->item_id, 1);
        }
        // The instance's own loaded ammunition takes precedence over the magazine's record;
        // reading both would count the rounds twice.
        if (instance.loaded_ammo) {
            totals_add_quantity(catalog, personal, instance.loaded_ammo->item_id,
                                instance.loaded_ammo->rounds);
            totals.loadedRounds = saturating_add(totals.loadedRounds, instance.loaded_ammo->rounds);
        } else if (instance.magazine && instance.magazine->ammo_item_id) {
            totals_add_quantity(catalog, personal, *instance.magazine->ammo_item_id,
                                instance.magazine->loaded_rounds);
            totals.loadedRounds = saturating_add(totals.loadedRounds, instance.magazine->loaded_rounds);
        }
        // Chambered rounds come on top of either source: 30 loaded and 1 chambered make 31.
        if (instance.chambered) {
            totals_add_quantity(catalog, personal, instance.chambered->item_id, instance.chambered->rounds);
            totals.loadedRounds = saturating_add(totals.loadedRounds, instance.chambered->rounds);
        }
    }

    for (auto const& stack : document.stacks) {
        unlock(stack.item_id);
        totals_add_quantity(catalog, personal, stack.item_id, stack.quantity);
        if (is_ammunition(resolve(catalog, stack.item_id)))
            totals.reserveRounds = saturating_add(totals.reserveRounds, stack.quantity);
        // Rounds inside a carried stack's magazine count as reserve, whereas those in a cargo
        // magazine count as vehicle loaded rounds.
        if (stack.magazine) {
            unlock(stack.magazine->item_id);
            if (auto const& ammo = stack.magazine->ammo_item_id) {
                unlock(*ammo);
                totals_add_quantity(catalog, personal, *ammo, stack.magazine->loaded_rounds);
                totals.reserveRounds = saturating_add(totals.reserveRounds, stack.magazine->loaded_rounds);
            }
        }
    }

    // Without a transport its tally stays empty, which prices to zero with both completeness flags
    // true.
    if (document.transport) {
        unlock(document.transport->item_id);
        totals_add_quantity(catalog, transport, document.transport->item_id, 1);
        for (auto const& entry : document.transport->cargo) {
            auto const& stack = entry.stack;
            unlock(stack.item_id);
            totals_add_quantity(catalog, transport, stack.item_id, stack.quantity);
            if (is_ammunition(resolve(catalog, stack.item_id)))
                totals.vehicleReserveRounds = saturating_add(totals.vehicleReserveRounds, stack.quantity);
            if (stack.magazine && stack.magazine->ammo_item_id) {
                totals_add_quantity(catalog, transport, *stack.magazine->ammo_item_id,
                                    stack.magazine->loaded_rounds);
                totals.vehicleLoadedRounds =
                    saturating_add(totals.vehicleLoadedRounds, stack.magazine->loaded_rounds);
            }
        }
    }

    auto const p = price_tally(catalog, personal);
    totals.knownCost = p.cost;
    totals.knownWeight = p.weight;
    totals.unknownPrice = p.unknown_price;
    totals.unknownWeight = p.unknown_weight;
    totals.costComplete = p.unknown_price == 0;
    totals.weightComplete = p.unknown_weight == 0;

    auto const t = price_tally(catalog, transport);
    totals.transportCost = t.cost;
    totals.transportWeight = t.weight;
    totals.transportUnknownPrice = t.unknown_price;
    totals.transportUnknownWeight = t.unknown_weight;
    totals.transportCostComplete = t.unknown_price == 0;
    totals.transportWeightComplete = t.unknown_weight == 0;

    // The partial sum is dropped once any unlock lacks a cash figure, so a present value always
    // covers every unlock recorded in the walk.
    totals.unlockCost = unlock_known ? std::optional<std::int64_t>(unlock_cost) : std::nullopt;
    return totals;
}

} // namespace roost
