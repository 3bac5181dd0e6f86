/*
 * Turns a bag's catalog record into a list of grids and lays carried stacks out on them.
 * Dimensions are looked up first, then the placing function copies and sorts the stacks, builds
 * one bitmap of taken cells per compartment id, judges the existing placements and lets the
 * remaining stacks search for free cells. Both passes write to the same bitmaps, so the manual
 * pass has to run first. The check entry point reuses that function by passing it placed stacks
 * only, which leaves the search nothing to do.
 */
#include "desktop-core/validation/arrangement.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

namespace roost {

namespace {

// An id match wins over a slug match when the same text could be either.
Item const* resolve(Catalog const& catalog, std::string_view reference) {
    if (auto const* item = catalog_find_item_by_id(catalog, reference))
        return item;
    return catalog_find_item_by_slug(catalog, reference);
}

// Cells taken in one compartment, one bit per column. Every accepted
// rectangle lies inside its compartment (at most 64 by 64), so two rectangles
// intersect exactly when they share a cell.
struct Occupancy {
    std::array<std::uint64_t, 64> rows{};

    // Needs x + w to be at most 64, or the high columns are shifted out. For x = 2 and w = 3 the
    // run is 0b111 and the mask 0b11100, columns 2 to 4.
    static std::uint64_t mask(std::uint32_t x, std::uint32_t w) {
        // Shifting a 64-bit value by 64 is undefined, so a full-width run gets its own case.
        std::uint64_t const run = w >= 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << w) - 1);
        return run << x;
    }

    // Indexes rows up to y + h - 1 without a check of its own; callers test the rectangle against
    // the compartment first.
    bool is_free(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const {
        std::uint64_t const m = mask(x, w);
        for (std::uint32_t r = y; r < y + h; ++r) {
            if (rows[r] & m)
                return false;
        }
        return true;
    }

    void take(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
        std::uint64_t const m = mask(x, w);
        for (std::uint32_t r = y; r < y + h; ++r)
            rows[r] |= m;
    }
};

// Pairs a compartment's size with the bitmap for its id. Compartments that repeat an id point to
// one bitmap, so no cell under that id is given out twice.
struct Grid {
    Compartment const* compartment = nullptr;
    Occupancy* occupancy = nullptr;
};

} // namespace

// An item whose entries are all refused still yields a bag, with an empty list; that is a
// different answer from nothing.
std::optional<BagCompartments> bag_compartments_from_catalog(Catalog const& catalog, std::string_view bag_id,
                                                             std::string_view bag_item) {
    auto const* item = resolve(catalog, bag_item);
    if (!item || !item->compartments)
        return std::nullopt;
    BagCompartments bag{std::string(bag_id), {}};
    auto const& entries = *item->compartments;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        auto const& entry = entries[index];
        // A refused entry is skipped but still uses up its index, so ids stay tied to catalog
        // positions: for bag "b", entries 4x5, 0x3, 2x2 give "b:0" and "b:2".
        if (entry.size() != 2 || entry[0] < 1 || entry[0] > 64 || entry[1] < 1 || entry[1] > 64)
            continue;
        bag.compartments.push_back(Compartment{std::string(bag_id) + ":" + std::to_string(index),
                                               static_cast<std::uint16_t>(entry[0]),
                                               static_cast<std::uint16_t>(entry[1])});
    }
    return bag;
}

ArrangementResult carry_place_stacks(std::span<CarriedStack const> stacks,
                                     std::span<StackFootprint const> footprints,
                                     std::span<Compartment const> compartments) {
    ArrangementResult result;

    // The keys are views into the caller's footprints, which outlive this map. When an instance id
    // is repeated, the last footprint counts.
    std::unordered_map<std::string_view, ItemFootprint> footprint_of;
    footprint_of.reserve(footprints.size());
    for (auto const& entry : footprints)
        footprint_of.insert_or_assign(std::string_view(entry.instance_id), entry.footprint);

    result.stacks.assign(stacks.begin(), stacks.end());
    // Instance id order makes the layout independent of the input order as long as ids are unique;
    // it also decides which of two overlapping manual placements keeps its cells, the lower id.
    std::stable_sort(
        result.stacks.begin(), result.stacks.end(),
        [](CarriedStack const& a, CarriedStack const& b) { return a.instance_id < b.instance_id; });

    // The occupancy table is keyed by compartment id; the first compartment
    // with an id is the one a placement names.
    std::vector<Occupancy> occupancies;
    // Grids hold pointers into this vector, so it must never reallocate; the reserve covers the
    // largest number of bitmaps the loop can add.
    occupancies.reserve(compartments.size());
    std::unordered_map<std::string_view, Grid> grid_of;
    std::vector<Grid> grids;
    grids.reserve(compartments.size());
    for (auto const& compartment : compartments) {
        result.capacity_area += std::uint32_t(compartment.width) * compartment.height;
        auto [it, inserted] = grid_of.try_emplace(std::string_view(compartment.id), Grid{});
        if (inserted) {
            occupancies.emplace_back();
            it->second = Grid{&compartment, &occupancies.back()};
        }
        grids.push_back(Grid{&compartment, it->second.occupancy});
    }

    auto finding = [&](std::string_view code, std::string_view message, std::string const& instance_id) {
        result.findings.push_back(PlacementFinding{std::string(code), std::string(message), instance_id});
    };

    // First pass: manual placements claim their cells before anything is placed.
    for (auto const& stack : result.stacks) {
        // A stack refused in this pass gets one finding, claims no cells and keeps its placement,
        // so the second pass skips it too: it ends up in neither the placed nor the overflow ids.
        if (!stack.placement)
            continue;
        auto const& placement = *stack.placement;
        auto const fp = footprint_of.find(std::string_view(stack.instance_id));
        if (fp == footprint_of.end()) {
            finding("missing_dimensions", "no source footprint is available", stack.instance_id);
            continue;
        }
        auto const grid = grid_of.find(std::string_view(placement.compartment_id));
        if (grid == grid_of.end()) {
            finding("unknown_compartment", "placement names an unknown compartment", stack.instance_id);
            continue;
        }
        if (placement.rotated) {
            finding("rotation_unverified", "rotation is not source-verified", stack.instance_id);
            continue;
        }
        std::uint32_t const x = placement.x, y = placement.y, w = fp->second.width, h = fp->second.height;
        auto const& compartment = *grid->second.compartment;
        // Must come before the bitmap test, which relies on the rectangle being inside. With x = 3
        // and w = 2 in a compartment 4 wide, 5 > 4 is refused.
        if (x + w > compartment.width || y + h > compartment.height) {
            finding("out_of_bounds", "manual placement crosses the compartment boundary", stack.instance_id);
            continue;
        }
        if (!grid->second.occupancy->is_free(x, y, w, h)) {
            finding("overlap", "manual placements overlap", stack.instance_id);
            continue;
        }
        grid->second.occupancy->take(x, y, w, h);
        result.placed_ids.push_back(stack.instance_id);
        result.used_area += w * h;
    }

    // Second pass: first fit for the stacks without a place.
    for (auto& stack : result.stacks) {
        if (stack.placement)
            continue;
        auto const fp = footprint_of.find(std::string_view(stack.instance_id));
        if (fp == footprint_of.end()) {
            result.overflow_ids.push_back(stack.instance_id);
            finding("missing_dimensions", "unassigned item has no source footprint", stack.instance_id);
            continue;
        }
        std::uint32_t const w = fp->second.width, h = fp->second.height;
        bool placed = false;
        for (auto const& grid : grids) {
            auto const& compartment = *grid.compartment;
            if (compartment.width < w || compartment.height < h)
                continue;
            // The inner break leaves only the column loop, so the row loop tests placed as well.
            // In a 4x2 compartment with columns 0 to 2 of row 0 taken, a 2x1 stack fails at x = 0,
            // 1 and 2, then lands at x = 0, y = 1.
            for (std::uint32_t y = 0; y + h <= compartment.height && !placed; ++y) {
                for (std::uint32_t x = 0; x + w <= compartment.width; ++x) {
                    if (!grid.occupancy->is_free(x, y, w, h))
                        continue;
                    grid.occupancy->take(x, y, w, h);
                    // Changes the result's own copy; the caller's stacks stay as they were.
                    stack.placement = Placement{compartment.id, static_cast<std::uint16_t>(x),
                                                static_cast<std::uint16_t>(y), false};
                    result.placed_ids.push_back(stack.instance_id);
                    result.used_area += w * h;
                    placed = true;
                    break;
                }
            }
            if (placed)
                break;
        }
        // Lack of room is reported through the overflow ids alone, without a finding.
        if (!placed)
            result.overflow_ids.push_back(stack.instance_id);
    }

    return result;
}

// A stack left out here surfaces later as a missing_dimensions finding when it is placed.
std::vector<StackFootprint> carry_stack_footprints(Catalog const& catalog,
                                                   std::span<CarriedStack const> stacks) {
    std::vector<StackFootprint> out;
    out.reserve(stacks.size());
    for (auto const& stack : stacks) {
        if (auto fp = catalog_item_footprint(catalog, stack.item_id))
            out.push_back(StackFootprint{stack.instance_id, *fp});
    }
    return out;
}

ArrangementResult carry_arrange_in_compartments(Catalog const& catalog, std::span<CarriedStack const> stacks,
                                                std::string_view bag_id, std::string_view bag_item) {
    auto bag = bag_compartments_from_catalog(catalog, bag_id, bag_item);
    if (!bag) {
        // Without a compartment list the stacks come back unsorted and every one overflows, even
        // those with a manual placement; both areas stay 0.
        ArrangementResult result;
        result.stacks.assign(stacks.begin(), stacks.end());
        for (auto const& stack : stacks)
            result.overflow_ids.push_back(stack.instance_id);
        // This finding concerns the bag as a whole, so it carries no instance id.
        result.findings.push_back(PlacementFinding{
            "missing_compartments", "the selected bag has no source-declared compartments", std::nullopt});
        return result;
    }
    auto const footprints = carry_stack_footprints(catalog, stacks);
    return carry_place_stacks(stacks, footprints, bag->compartments);
}

// Unplaced ids keep the input order, while placed ids follow instance id order. A stack whose
// placement is refused is in neither list and shows up only in the findings.
PlacementCheckResult carry_check_placements(std::span<CarriedStack const> stacks,
                                            std::span<StackFootprint const> footprints,
                                            std::span<Compartment const> compartments) {
    std::vector<CarriedStack> placed;
    PlacementCheckResult result;
    for (auto const& stack : stacks) {
        if (stack.placement)
            placed.push_back(stack);
        else
            result.unplaced_ids.push_back(stack.instance_id);
    }
    // Every stack passed here has a placement, so the first-fit pass skips them all and the
    // overflow list stays empty.
    auto arranged = carry_place_stacks(placed, footprints, compartments);
    result.placed_ids = std::move(arranged.placed_ids);
    result.findings = std::move(arranged.findings);
    result.used_area = arranged.used_area;
    result.capacity_area = arranged.capacity_area;
    return result;
}

} // namespace roost
