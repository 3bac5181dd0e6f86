#pragma once

// Placing one carried stack: a personal stack in a compartment of the
// equipped backpack, a cargo stack in a cargo compartment of the transport.
// A compartment is a grid of cells; a stack covers its item's footprint from
// its x, y, never turned. A placement must stay inside the compartment and
// may not cover a cell of another placed stack of the same place; stacks
// that only touch along an edge do not overlap.

#include "desktop-core/builder/action.hpp"
#include "desktop-core/builder/edit_rules.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"
#include "desktop-core/validation/arrangement.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace roost {

[[nodiscard]] BuilderResult builder_place_stack(LoadoutDocument& draft, Catalog const& catalog,
                                                BuilderAction::PlaceStack const& action);

// out_of_bounds "item crosses the compartment boundary" when the footprint
// at the stack's placement leaves the compartment.
[[nodiscard]] std::optional<PlacementFinding> placement_check_footprint(CarriedStack const& stack,
                                                                        std::uint16_t compartment_width,
                                                                        std::uint16_t compartment_height,
                                                                        std::uint16_t footprint_width,
                                                                        std::uint16_t footprint_height);

// Does another placed stack (not the one at `placing`) cover a cell of the
// candidate rectangle in the same compartment? Stacks whose item has no
// footprint never block.
[[nodiscard]] bool placement_find_overlap(std::span<CarriedStack const> stacks, std::size_t placing,
                                          std::string_view compartment_id, std::uint16_t x, std::uint16_t y,
                                          std::uint16_t width, std::uint16_t height, Catalog const& catalog);

} // namespace roost
