#include "desktop-core/builder/placement.hpp"

#include <algorithm>
#include <limits>

namespace roost {

namespace {

// Stops at 65,535 instead of wrapping.
std::uint16_t saturating_add(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>(
        std::min<std::uint32_t>(std::uint32_t(a) + b, std::numeric_limits<std::uint16_t>::max()));
}

} // namespace

BuilderResult builder_place_stack(LoadoutDocument& draft, Catalog const& catalog,
                                  BuilderAction::PlaceStack const& action) {
    // 1.
    auto found = std::ranges::find(draft.stacks, action.instance_id, &CarriedStack::instance_id);
    if (found == draft.stacks.end())
        return std::unexpected(command_error_new("missing_stack", "That carried stack no longer exists."));
    // 2.
    if (!action.compartment_id) {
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
    // 5.
    auto const& list = compartments->compartments;
    auto compartment = std::ranges::find(list, *action.compartment_id, &Compartment::id);
    if (compartment == list.end())
        return std::unexpected(
            command_error_new("unknown_compartment", "That compartment no longer exists."));
    // 6.
    auto footprint = catalog_item_footprint(catalog, found->item_id);
    if (!footprint)
        return std::unexpected(
            command_error_new("missing_footprint", "Item footprint is not source verified."));
    // 7.
    CarriedStack placed = carried_stack_clone(*found);
    placed.placement = Placement{*action.compartment_id, action.x, action.y, false};
    // 8.
    if (auto finding = placement_check_footprint(placed, compartment->width, compartment->height,
                                                 footprint->width, footprint->height))
        return std::unexpected(command_error_new(finding->code, finding->message));
    // 9.
    std::size_t const index = std::size_t(found - draft.stacks.begin());
    if (placement_find_overlap(draft.stacks, index, *action.compartment_id, action.x, action.y,
                               footprint->width, footprint->height, catalog))
        return std::unexpected(
            command_error_new("overlap", "That placement overlaps another carried stack."));
    // 10.
    *found = std::move(placed);
    return {};
}

std::optional<PlacementFinding> placement_check_footprint(CarriedStack const& stack,
                                                          std::uint16_t compartment_width,
                                                          std::uint16_t compartment_height,
                                                          std::uint16_t footprint_width,
                                                          std::uint16_t footprint_height) {
    std::uint32_t const x = stack.placement ? stack.placement->x : 0;
    std::uint32_t const y = stack.placement ? stack.placement->y : 0;
    if (x + footprint_width <= compartment_width && y + footprint_height <= compartment_height)
        return std::nullopt;
    return PlacementFinding{"out_of_bounds", "item crosses the compartment boundary", stack.instance_id};
}

bool placement_find_overlap(std::span<CarriedStack const> stacks, std::size_t placing,
                            std::string_view compartment_id, std::uint16_t x, std::uint16_t y,
                            std::uint16_t width, std::uint16_t height, Catalog const& catalog) {
    for (std::size_t i = 0; i < stacks.size(); ++i) {
        auto const& other = stacks[i];
        if (i == placing || !other.placement || other.placement->compartment_id != compartment_id)
            continue;
        auto const footprint = catalog_item_footprint(catalog, other.item_id);
        if (!footprint)
            continue;
        auto const& at = other.placement;
        if (at->x < saturating_add(x, width) && x < saturating_add(at->x, footprint->width) &&
            at->y < saturating_add(y, height) && y < saturating_add(at->y, footprint->height))
            return true;
    }
    return false;
}

} // namespace roost
