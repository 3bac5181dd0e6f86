/*
 * Puts a carried stack into a grid compartment, or takes it out again when the action names none.
 * builder_place_stack finds the stack and picks the route: a personal stack is measured against
 * the equipped backpack, a cargo stack goes through place_cargo_stack and is measured against the
 * transport. Both routes meet in checked_placement, which reads its list through a stack_at
 * callback so that one body serves plain stacks and stacks held in cargo entries. The draft is
 * written only after the last check has passed, so a refusal leaves it as it was.
 */
#include "desktop-core/builder/placement.hpp"

#include <algorithm>
#include <limits>

namespace roost {

namespace {

// Stops at 65,535 instead of wrapping.
std::uint16_t saturating_add(std::uint16_t a, std::uint16_t b) {
    // The sum is made in 32 bits and then cut: 65,530 + 10 is 65,540 and becomes 65,535. Wrapped
    // to 16 bits it would be 4, and a rectangle near the far end would seem to stop before it
    // starts.
    return static_cast<std::uint16_t>(
        std::min<std::uint32_t>(std::uint32_t(a) + b, std::numeric_limits<std::uint16_t>::max()));
}

// Does a placed stack of the list other than `placing` (`stack_at(i)` the
// i-th of `count`) cover a cell of the candidate rectangle?
template <class StackAt>
bool overlaps_any(std::size_t count, StackAt const& stack_at, std::size_t placing,
                  std::string_view compartment_id, std::uint16_t x, std::uint16_t y, std::uint16_t width,
                  std::uint16_t height, Catalog const& catalog) {
    for (std::size_t i = 0; i < count; ++i) {
        CarriedStack const& other = stack_at(i);
        // Leaving out the stack being placed lets it move onto cells it covers now.
        if (i == placing || !other.placement || other.placement->compartment_id != compartment_id)
            continue;
        auto const footprint = catalog_item_footprint(catalog, other.item_id);
        if (!footprint)
            continue;
        auto const& at = other.placement;
        // Ends are exclusive, hence the strict comparisons. A candidate at x 0 with width 2 ends
        // at 2, so a stack at x 2 only touches it (2 < 2 fails), while one at x 1 shares a column.
        // Both axes must overlap for a shared cell.
        if (at->x < saturating_add(x, width) && x < saturating_add(at->x, footprint->width) &&
            at->y < saturating_add(y, height) && y < saturating_add(at->y, footprint->height))
            return true;
    }
    return false;
}

// Steps 5 to 9 for the stack at `index` of a list of `count` (`stack_at(i)`
// the i-th): the compartment among `compartments`, the footprint, the
// bounds, and no overlap with the list's other stacks. Answers the placement.
template <class StackAt>
std::expected<Placement, CommandError>
checked_placement(std::span<Compartment const> compartments, std::size_t count, StackAt const& stack_at,
                  std::size_t index, Catalog const& catalog, BuilderAction::PlaceStack const& action) {
    // Both callers return early when the action has no compartment_id; the unchecked dereferences
    // below rely on that.
    CarriedStack const& stack = stack_at(index);
    // 5.
    auto compartment = std::ranges::find(compartments, *action.compartment_id, &Compartment::id);
    if (compartment == compartments.end())
        return std::unexpected(
            command_error_new("unknown_compartment", "That compartment no longer exists."));
    // 6.
    auto footprint = catalog_item_footprint(catalog, stack.item_id);
    // The stack being placed must have a footprint, unlike its neighbours, which overlaps_any
    // passes over when theirs is unknown.
    if (!footprint)
        return std::unexpected(
            command_error_new("missing_footprint", "Item footprint is not source verified."));
    // 7.
    Placement placement{*action.compartment_id, action.x, action.y, false};
    // The bounds check reads the position from a stack, so the new placement is tried on a clone
    // and the draft's own stack keeps its old one if a check fails.
    CarriedStack candidate = carried_stack_clone(stack);
    candidate.placement = placement;
    // 8.
    if (auto finding = placement_check_footprint(candidate, compartment->width, compartment->height,
                                                 footprint->width, footprint->height))
        return std::unexpected(command_error_new(finding->code, finding->message));
    // 9.
    if (overlaps_any(count, stack_at, index, *action.compartment_id, action.x, action.y, footprint->width,
                     footprint->height, catalog))
        return std::unexpected(
            command_error_new("overlap", "That placement overlaps another carried stack."));
    return placement;
}

// A cargo stack goes into a cargo compartment of the transport, with the
// same checks against the other cargo as a personal stack meets in the
// backpack; the entry's placement and its stack's are kept equal.
BuilderResult place_cargo_stack(TransportPlan& transport, std::size_t index, Catalog const& catalog,
                                BuilderAction::PlaceStack const& action) {
    CargoStack& entry = transport.cargo[index];
    // Taking a stack out needs no catalog data, so it works even when the compartments are
    // unknown.
    if (!action.compartment_id) {
        entry.placement.reset();
        entry.stack.placement.reset();
        return {};
    }
    auto compartments = bag_compartments_from_catalog(catalog, transport.instance_id, transport.item_id);
    if (!compartments)
        return std::unexpected(
            command_error_new("missing_compartments", "Vehicle cargo compartments are not source verified."));
    // Without the spelled-out reference type the lambda would return by value and try to copy each
    // stack it hands out.
    auto const stack_at = [&](std::size_t i) -> CarriedStack const& { return transport.cargo[i].stack; };
    auto placement = TRY(checked_placement(compartments->compartments, transport.cargo.size(), stack_at,
                                           index, catalog, action));
    // Copy first, move second: after the move the local placement can no longer be relied on.
    entry.placement = placement;
    entry.stack.placement = std::move(placement);
    return {};
}

} // namespace

BuilderResult builder_place_stack(LoadoutDocument& draft, Catalog const& catalog,
                                  BuilderAction::PlaceStack const& action) {
    // 1. A personal stack first, then the transport's cargo.
    auto found = std::ranges::find(draft.stacks, action.instance_id, &CarriedStack::instance_id);
    // Cargo is searched only when no personal stack has the id, so a personal stack wins if both
    // lists hold it.
    if (found == draft.stacks.end()) {
        if (draft.transport) {
            auto const& cargo = draft.transport->cargo;
            auto entry = std::ranges::find_if(
                cargo, [&](CargoStack const& held) { return held.stack.instance_id == action.instance_id; });
            if (entry != cargo.end())
                return place_cargo_stack(*draft.transport, std::size_t(entry - cargo.begin()), catalog,
                                         action);
        }
        return std::unexpected(command_error_new("missing_stack", "That carried stack no longer exists."));
    }
    // 2.
    if (!action.compartment_id) {
        // This comes before the backpack lookup, so a stack can be unplaced while no backpack is
        // equipped.
        found->placement.reset();
        return {};
    }
    // 3.
    auto bag = std::ranges::find_if(draft.equipment, [](EquipmentInstance const& piece) {
        return piece.location.kind == EquipmentLocationKind::backpack;
    });
    if (bag == draft.equipment.end())
        return std::unexpected(command_error_new("missing_bag", "Choose a backpack before placing items."));
    // 4.
    auto compartments = bag_compartments_from_catalog(catalog, bag->instance_id, bag->item_id);
    if (!compartments)
        return std::unexpected(
            command_error_new("missing_compartments", "Backpack compartments are not source verified."));
    // 5.-9.
    std::size_t const index = std::size_t(found - draft.stacks.begin());
    // Positions given to stack_at are those of draft.stacks, the same list index was taken from,
    // so the stack recognises itself in the overlap check.
    auto const stack_at = [&](std::size_t i) -> CarriedStack const& { return draft.stacks[i]; };
    auto placement = TRY(
        checked_placement(compartments->compartments, draft.stacks.size(), stack_at, index, catalog, action));
    // 10.
    found->placement = std::move(placement);
    return {};
}

std::optional<PlacementFinding> placement_check_footprint(CarriedStack const& stack,
                                                          std::uint16_t compartment_width,
                                                          std::uint16_t compartment_height,
                                                          std::uint16_t footprint_width,
                                                          std::uint16_t footprint_height) {
    // A stack without a placement is measured from 0, 0, which asks whether the item fits the
    // compartment at all. The 32-bit type keeps the sums below from wrapping.
    std::uint32_t const x = stack.placement ? stack.placement->x : 0;
    std::uint32_t const y = stack.placement ? stack.placement->y : 0;
    // Ending exactly on the boundary is allowed: in a compartment 4 wide, a footprint of 2 fits at
    // x 2 (4 <= 4) but not at x 3 (5).
    if (x + footprint_width <= compartment_width && y + footprint_height <= compartment_height)
        return std::nullopt;
    return PlacementFinding{"out_of_bounds", "item crosses the compartment boundary", stack.instance_id};
}

// To test against every stack, pass a placing that is no index of the list, such as stacks.size();
// then none is left out.
bool placement_find_overlap(std::span<CarriedStack const> stacks, std::size_t placing,
                            std::string_view compartment_id, std::uint16_t x, std::uint16_t y,
                            std::uint16_t width, std::uint16_t height, Catalog const& catalog) {
    auto const stack_at = [&](std::size_t i) -> CarriedStack const& { return stacks[i]; };
    return overlaps_any(stacks.size(), stack_at, placing, compartment_id, x, y, width, height, catalog);
}

} // namespace roost
