#pragma once

// Compartment grids and the placement of carried stacks in them.
//
// A bag's catalog record declares compartments, each a grid of at most 64 by
// 64 cells; every stack's item has a footprint. Manual placements are judged
// first and keep their cells; stacks without a place then go first-fit, row
// by row, never rotated. Everything here is pure: new values in, new values out.

#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

using ItemFootprint = GridFootprint;

struct Compartment {
    // The bag identity, a colon and the entry's index in the catalog list.
    std::string id;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool operator==(Compartment const&) const = default;
};

struct BagCompartments {
    std::string bag_id;
    std::vector<Compartment> compartments;
};

struct StackFootprint {
    std::string instance_id;
    ItemFootprint footprint;
};

struct PlacementFinding {
    std::string code;
    std::string message;
    std::optional<std::string> instance_id;
    bool operator==(PlacementFinding const&) const = default;
};

struct ArrangementResult {
    std::vector<CarriedStack> stacks;
    std::vector<std::string> placed_ids;
    std::vector<std::string> overflow_ids;
    std::vector<PlacementFinding> findings;
    std::uint32_t used_area = 0;
    std::uint32_t capacity_area = 0;
};

struct PlacementCheckResult {
    std::vector<std::string> placed_ids;
    std::vector<std::string> unplaced_ids;
    std::vector<PlacementFinding> findings;
    std::uint32_t used_area = 0;
    std::uint32_t capacity_area = 0;
};

// Nothing when the reference finds no item or the item declares no list.
[[nodiscard]] std::optional<BagCompartments>
bag_compartments_from_catalog(Catalog const&, std::string_view bag_id, std::string_view bag_item);

[[nodiscard]] ArrangementResult carry_place_stacks(std::span<CarriedStack const> stacks,
                                                   std::span<StackFootprint const> footprints,
                                                   std::span<Compartment const> compartments);

[[nodiscard]] ArrangementResult carry_arrange_in_compartments(Catalog const&,
                                                              std::span<CarriedStack const> stacks,
                                                              std::string_view bag_id,
                                                              std::string_view bag_item);

// Judges the placements the stacks already have; places nothing.
[[nodiscard]] PlacementCheckResult carry_check_placements(std::span<CarriedStack const> stacks,
                                                          std::span<StackFootprint const> footprints,
                                                          std::span<Compartment const> compartments);

// The footprint list of the given stacks, in order, for those whose item has one.
[[nodiscard]] std::vector<StackFootprint> carry_stack_footprints(Catalog const&,
                                                                 std::span<CarriedStack const> stacks);

} // namespace roost
