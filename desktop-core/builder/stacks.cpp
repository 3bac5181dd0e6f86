/*
 * Adds, resizes, removes, loads and moves carried stacks, either in the personal list or in the
 * transport's cargo. For most actions a cargo flag picks the list; a transfer names its direction
 * instead. Each operation finishes its checks before its first write, so a refusal leaves the
 * draft unchanged. A quantity above the limit of one stack is split when adding but refused when
 * resizing. Whenever a stack leaves the personal list, builder_forget_quick_slots runs for its id.
 */
#include "desktop-core/builder/stacks.hpp"

#include "desktop-core/builder/session.hpp"
#include "desktop-core/store/loadout_library.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

namespace roost {

namespace {

// Held as a signed 64-bit value so that it compares with the catalog's signed counts without a
// conversion.
constexpr std::int64_t max_u32 = std::numeric_limits<std::uint32_t>::max();

CommandError no_cargo_plan() {
    return command_error_new("missing_transport", "There is no transport cargo plan.");
}

CommandError quantity_outside_limit() {
    return command_error_new("invalid_quantity", "Quantity is outside the safe limit.");
}

// Guards the narrowing casts to 32 bits: an absent, zero or negative count fails, and so does one
// above 4,294,967,295.
bool usable_count(std::optional<std::int64_t> const& value) {
    return value && *value >= 1 && *value <= max_u32;
}

// A magazine item gives every stack an empty magazine of its capacity.
std::optional<MagazineState> magazine_record(Item const& item) {
    // A magazine item without a usable capacity gets no record, so its stacks are treated as
    // ordinary ones and builder_set_spare_magazine_ammo refuses them as not_magazine.
    if (item.slot != "Magazine" || !usable_count(item.capacity))
        return std::nullopt;
    return MagazineState{item.id, static_cast<std::uint32_t>(*item.capacity), 0, {}};
}

// With cargo set, the draft must have a transport: it is dereferenced unchecked, so callers test
// for it first. The pointer leads into the draft's own list and must not be kept across an add or
// a removal.
CarriedStack* find_stack(LoadoutDocument& draft, std::string_view id, bool cargo) {
    if (!cargo) {
        auto found = std::ranges::find(draft.stacks, id, &CarriedStack::instance_id);
        return found == draft.stacks.end() ? nullptr : &*found;
    }
    for (auto& entry : draft.transport->cargo)
        if (entry.stack.instance_id == id)
            return &entry.stack;
    return nullptr;
}

} // namespace

// Cargo prefers vehicle_stack and falls back to max_stack only when it is absent. With max_stack
// 30 and vehicle_stack 60, the declared count is 30 for a personal stack and 60 for cargo; with
// vehicle_stack 0, cargo gets 1 and not 30. The result is also capped at
// builder_stack_quantity_limit.
std::uint32_t builder_physical_stack_limit(Item const& item, StackPlace place) {
    auto const& declared =
        place == StackPlace::Cargo && item.vehicle_stack ? item.vehicle_stack : item.max_stack;
    // One, not zero, for an unusable count: builder_add_stack divides by this limit and takes it
    // off the remaining quantity in a loop.
    if (!usable_count(declared))
        return 1;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(*declared, builder_stack_quantity_limit));
}

BuilderResult builder_add_stack(LoadoutDocument& draft, Catalog const& catalog,
                                BuilderAction::AddStack const& action) {
    // 1.
    if (action.quantity < 1 || action.quantity > builder_stack_quantity_limit)
        return std::unexpected(quantity_outside_limit());
    // 2.-3.
    Item const* item = TRY(builder_resolve_item(catalog, action.item_id));
    if (!item->grid_size)
        return std::unexpected(command_error_new(
            "missing_footprint", fmt::format("{} has no source-backed carried footprint.", item->name)));
    // 4.-5.
    StackPlace const place = action.cargo ? StackPlace::Cargo : StackPlace::Personal;
    std::uint32_t const limit = builder_physical_stack_limit(*item, place);
    // Rounds up: 70 pieces at a limit of 30 need (70 + 29) / 30 = 3 stacks.
    std::size_t const needed = (std::size_t(action.quantity) + limit - 1) / limit;
    // All needed stacks are counted in advance, so an action that would pass the limit halfway
    // adds none of them.
    if (builder_physical_instance_count(draft) + needed > builder_instance_limit)
        return std::unexpected(
            command_error_new("instance_limit", "The loadout reached its safe physical-instance limit."));
    // 6.
    if (action.cargo && !draft.transport)
        return std::unexpected(
            command_error_new("missing_transport", "Choose transport before adding cargo."));
    // 7.
    std::uint32_t remaining = action.quantity;
    // Full stacks come first and the rest last: 70 at a limit of 30 becomes 30, 30 and 10. Each
    // stack gets its own local id and, for a magazine item, its own empty magazine.
    while (remaining > 0) {
        std::uint32_t const quantity = std::min(limit, remaining);
        remaining -= quantity;
        CarriedStack stack{loadout_local_id(action.cargo ? "cargo" : "stack"),
                           item->id,
                           quantity,
                           {},
                           StackUnit::base,
                           magazine_record(*item)};
        if (action.cargo)
            draft.transport->cargo.push_back({std::move(stack), std::nullopt});
        else
            draft.stacks.push_back(std::move(stack));
    }
    return {};
}

BuilderResult builder_set_stack_quantity(LoadoutDocument& draft, Catalog const& catalog,
                                         BuilderAction::SetStackQuantity const& action) {
    // 1.
    if (action.quantity == 0)
        return builder_remove_stack(draft, action.instance_id, action.cargo);
    // 2.-3.
    if (action.quantity > builder_stack_quantity_limit)
        return std::unexpected(quantity_outside_limit());
    // Must come before find_stack, which reads the transport without checking it.
    if (action.cargo && !draft.transport)
        return std::unexpected(no_cargo_plan());
    // 4.
    CarriedStack* stack = find_stack(draft, action.instance_id, action.cargo);
    if (!stack)
        return std::unexpected(command_error_new("missing_stack", "That carried stack no longer exists."));
    // 5.
    if (stack->magazine && action.quantity != 1)
        return std::unexpected(
            command_error_new("magazine_quantity", "Loaded magazines are separate physical instances."));
    // 6.
    Item const* item = TRY(builder_resolve_item(catalog, stack->item_id));
    // The limit depends on where the stack lies, so a quantity accepted in cargo may be refused
    // for a personal stack of the same item.
    std::uint32_t const limit =
        builder_physical_stack_limit(*item, action.cargo ? StackPlace::Cargo : StackPlace::Personal);
    if (action.quantity > limit)
        return std::unexpected(command_error_new(
            "stack_limit",
            fmt::format("One physical stack is limited to {}. Add another stack for more.", limit)));
    // 7.
    stack->quantity = action.quantity;
    return {};
}

// instance_id is read again after the erase, so it must not be a view into the stack that is being
// removed.
BuilderResult builder_remove_stack(LoadoutDocument& draft, std::string_view instance_id, bool cargo) {
    std::size_t removed = 0;
    if (cargo) {
        // 1.
        if (!draft.transport)
            return std::unexpected(no_cargo_plan());
        removed = std::erase_if(draft.transport->cargo, [&](CargoStack const& entry) {
            return entry.stack.instance_id == instance_id;
        });
    } else {
        // 2.
        removed =
            std::erase_if(draft.stacks, [&](CarriedStack const& s) { return s.instance_id == instance_id; });
        if (removed > 0)
            builder_forget_quick_slots(draft, instance_id);
    }
    // 3.
    if (removed == 0)
        return std::unexpected(command_error_new("missing_stack", "That carried stack no longer exists."));
    return {};
}

BuilderResult builder_set_spare_magazine_ammo(LoadoutDocument& draft, Catalog const& catalog,
                                              BuilderAction::SetSpareMagazineAmmo const& action) {
    // 1.-3.
    if (action.cargo && !draft.transport)
        return std::unexpected(no_cargo_plan());
    CarriedStack* stack = find_stack(draft, action.instance_id, action.cargo);
    if (!stack)
        return std::unexpected(command_error_new("missing_stack", "That magazine no longer exists."));
    if (!stack->magazine)
        return std::unexpected(command_error_new("not_magazine", "That stack is not a configured magazine."));
    MagazineState& magazine = *stack->magazine;
    // 4.
    if (!action.item_id || action.rounds == 0) {
        // Unloading comes before the catalog lookups, so a magazine can be emptied even if its
        // calibre cannot be verified. Either missing ammunition or zero rounds clears both fields,
        // which keeps an ammunition id from staying behind with no rounds.
        magazine.ammo_item_id.reset();
        magazine.loaded_rounds = 0;
        return {};
    }
    // 5.
    if (action.rounds > magazine.capacity)
        return std::unexpected(
            command_error_new("invalid_magazine_load", "Loaded rounds exceed magazine capacity."));
    // 6.-8.
    Item const* ammo = TRY(builder_resolve_item(catalog, *action.item_id));
    // The calibre is looked up for the item named in the magazine record, which magazine_record
    // filled from the stack's item.
    Item const* magazine_item = TRY(builder_resolve_item(catalog, magazine.item_id));
    auto const calibre = magazine_verified_calibre(catalog, *magazine_item);
    if (!calibre)
        return std::unexpected(
            command_error_new("unverified_magazine_calibre",
                              "This magazine's calibre cannot be verified from its compatible weapons."));
    if (ammo->tab != "ammunition" || ammo->calibre != *calibre)
        return std::unexpected(
            command_error_new("incompatible_ammo", "That ammunition is not confirmed for this magazine."));
    // 9.
    magazine.ammo_item_id = ammo->id;
    // Here rounds is neither zero, which returned early, nor above the capacity, which was
    // refused.
    magazine.loaded_rounds = action.rounds;
    return {};
}

BuilderResult builder_transfer_stack(LoadoutDocument& draft, BuilderAction::TransferStack const& action) {
    if (action.to_cargo) {
        // 1.-3.
        auto found = std::ranges::find(draft.stacks, action.instance_id, &CarriedStack::instance_id);
        if (found == draft.stacks.end())
            return std::unexpected(
                command_error_new("missing_stack", "That personal stack no longer exists."));
        if (!draft.transport)
            return std::unexpected(command_error_new(
                "missing_transport", "Choose transport before moving personal items to cargo."));
        // The transport was checked above because there is no way back from here. The stack is
        // moved out before the erase, which makes `found` invalid; its id, quantity and magazine
        // travel with it.
        CarriedStack stack = std::move(*found);
        draft.stacks.erase(found);
        // The old position refers to a backpack compartment and means nothing in the cargo, so the
        // stack arrives unplaced.
        stack.placement.reset();
        // Takes the id from the local stack, since the list entry is already gone.
        builder_forget_quick_slots(draft, stack.instance_id);
        draft.transport->cargo.push_back({std::move(stack), std::nullopt});
        return {};
    }
    // 1.-3.
    if (!draft.transport)
        return std::unexpected(no_cargo_plan());
    auto& cargo = draft.transport->cargo;
    auto found = std::ranges::find_if(
        cargo, [&](CargoStack const& entry) { return entry.stack.instance_id == action.instance_id; });
    if (found == cargo.end())
        return std::unexpected(command_error_new("missing_stack", "That cargo stack no longer exists."));
    // Only the inner stack is kept; the cargo entry's own placement goes with the entry, and the
    // stack's copy is cleared below.
    CarriedStack stack = std::move(found->stack);
    cargo.erase(found);
    stack.placement.reset();
    draft.stacks.push_back(std::move(stack));
    return {};
}

} // namespace roost
