/*
 * Tests how carried stacks are laid out on the grids of a bag's compartments. Small builders make
 * stacks, footprints and a catalog; the tests then place stacks on hand-made grids or go through
 * the catalog, which supplies both compartments and footprints. A footprint is matched to its
 * stack by instance id. Stacks that already have a placement are checked before loose ones are
 * fitted in id order, and the result sorts them into placed, overflow and findings, with used and
 * total area.
 */
#include "desktop-core/validation/arrangement.hpp"
#include "desktop-core/validation/fixture.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace roost::testing;

// Has no placement, so the layout is free to choose one. Its item id is not in bag_catalog, so
// tests that need a size from the catalog replace it.
CarriedStack loose(std::string id) {
    return CarriedStack{std::move(id), "itm", 1, std::nullopt, StackUnit::base, {}};
}

// A stack that comes with a placement counts as placed by hand: it is checked where it stands and
// not moved.
CarriedStack at(std::string id, std::string compartment, std::uint16_t x, std::uint16_t y,
                bool rotated = false) {
    auto stack = loose(std::move(id));
    stack.placement = Placement{std::move(compartment), x, y, rotated};
    return stack;
}

// An id left out of this list has no footprint, which is how tests bring about missing_dimensions.
std::vector<StackFootprint> square(std::vector<std::string> ids, std::uint16_t side) {
    std::vector<StackFootprint> out;
    for (auto& id : ids)
        out.push_back({std::move(id), {side, side}});
    return out;
}

Catalog bag_catalog() {
    auto bag = make_item("itm-bag", "bag", "Bag", "equipment");
    // The third entry, 65 wide, is the invalid one. It sits in the middle so that a test can see
    // whether later entries keep their index.
    bag.compartments = {{CellList{1, 3}, CellList{3, 5}, CellList{65, 2}, CellList{1, 3}}};
    auto flat = make_item("itm-flat", "flat", "Flat", "equipment");
    // An empty list of compartments is not the same as none: "flat" declares zero of them, while
    // "none" below declares nothing.
    flat.compartments = std::vector<CellList>{};
    auto none = make_item("itm-none", "none", "None", "equipment");
    auto small = make_item("itm-small", "small", "Small", "equipment");
    small.grid_size = CellList{2, 2};
    auto odd = make_item("itm-odd", "odd", "Odd", "equipment");
    odd.grid_size = CellList{65, 1};
    return make_catalog({bag, flat, none, small, odd});
}

TEST(BagCompartments, ValidEntriesKeepTheirCatalogIndex) {
    auto const catalog = bag_catalog();
    auto const bag = bag_compartments_from_catalog(catalog, "bp-1", "bag");
    ASSERT_TRUE(bag);
    EXPECT_EQ(bag->bag_id, "bp-1");
    // The last id ends in 3, not 2, although entry 2 was dropped. Placements refer to compartments
    // by these ids, so renumbering would point them at the wrong grid.
    std::vector<Compartment> const expected{{"bp-1:0", 1, 3}, {"bp-1:1", 3, 5}, {"bp-1:3", 1, 3}};
    EXPECT_EQ(bag->compartments, expected);
    // 1×3 + 3×5 + 1×3 = 21; the dropped entry adds nothing.
    EXPECT_EQ(carry_place_stacks({}, {}, bag->compartments).capacity_area, 21u);

    // A bag that declares no list gives no result, just like an unknown item. The flat bag below
    // gives a result with zero compartments.
    EXPECT_FALSE(bag_compartments_from_catalog(catalog, "x", "itm-none"));
    EXPECT_FALSE(bag_compartments_from_catalog(catalog, "x", "unknown"));
    auto const flat = bag_compartments_from_catalog(catalog, "x", "flat");
    ASSERT_TRUE(flat);
    EXPECT_TRUE(flat->compartments.empty());
}

TEST(CarryPlaceStacks, SortsByInstanceIdAndPlacesFirstFit) {
    std::vector<Compartment> const grid{{"c", 3, 5}};
    auto const result = carry_place_stacks(std::vector{loose("b"), loose("a"), loose("ab")},
                                           square({"a", "b", "ab"}, 2), grid);
    ASSERT_EQ(result.stacks.size(), 3u);
    EXPECT_EQ(result.stacks[0].instance_id, "a");
    EXPECT_EQ(result.stacks[1].instance_id, "ab");
    EXPECT_EQ(result.stacks[2].instance_id, "b");
    // Every column of rows 0 and 1 collides with a, so ab goes down to row 2.
    EXPECT_EQ(result.stacks[0].placement, (Placement{"c", 0, 0, false}));
    EXPECT_EQ(result.stacks[1].placement, (Placement{"c", 0, 2, false}));
    // With a on rows 0 and 1 and ab on rows 2 and 3, what is left is column 2 and row 4, each one
    // cell wide, so a 2×2 stack cannot fit.
    EXPECT_FALSE(result.stacks[2].placement);
    EXPECT_EQ(result.placed_ids, (std::vector<std::string>{"a", "ab"}));
    EXPECT_EQ(result.overflow_ids, (std::vector<std::string>{"b"}));
    // Running out of room is ordinary overflow and makes no finding. The used area is 4 + 4 = 8 of
    // 15 cells.
    EXPECT_TRUE(result.findings.empty());
    EXPECT_EQ(result.used_area, 8u);
    EXPECT_EQ(result.capacity_area, 15u);
}

TEST(CarryPlaceStacks, ManualPlacementRules) {
    std::vector<Compartment> const grid{{"c", 4, 4}};
    struct Case {
        CarriedStack stack;
        std::optional<std::string> code;
    };
    // clang-format off
    Case const cases[] = {
        {at("s", "c", 2, 0), std::nullopt},
        {at("s", "c", 3, 0), "out_of_bounds"},
        {at("s", "c", 0, 3), "out_of_bounds"},
        {at("s", "c", 0, 0, true), "rotation_unverified"},
        {at("s", "other:0", 0, 0), "unknown_compartment"},
        {at("unsized", "c", 0, 0), "missing_dimensions"},
    };
    // clang-format on
    for (auto const& c : cases) {
        // A 2×2 stack at x = 2 covers columns 2 and 3 of the 4×4 grid and fits; at x = 3 it would
        // need column 4. Rotation is refused even for a square. The id "unsized" has no footprint,
        // as just "s" is listed.
        auto const result = carry_place_stacks(std::vector{c.stack}, square({"s"}, 2), grid);
        if (!c.code) {
            EXPECT_EQ(result.placed_ids, std::vector<std::string>{c.stack.instance_id});
            EXPECT_TRUE(result.findings.empty());
            continue;
        }
        ASSERT_EQ(result.findings.size(), 1u) << *c.code;
        EXPECT_EQ(result.findings[0].code, *c.code);
        EXPECT_EQ(result.findings[0].instance_id, std::optional<std::string>(c.stack.instance_id));
        // A refused manual placement is in neither list: it is not placed, and it does not fall
        // back to overflow or a new position.
        EXPECT_TRUE(result.placed_ids.empty());
        EXPECT_TRUE(result.overflow_ids.empty());
        EXPECT_EQ(result.stacks[0].placement, c.stack.placement) << "a refused placement is kept as it was";
    }
}

TEST(CarryPlaceStacks, OverlapAcceptsTheSmallerIdAndEdgesMayTouch) {
    std::vector<Compartment> const grid{{"c", 4, 4}};
    // Both stacks cover cell (1, 1). b is passed first, yet a wins, so input order does not
    // matter.
    auto const overlap =
        carry_place_stacks(std::vector{at("b", "c", 1, 1), at("a", "c", 0, 0)}, square({"a", "b"}, 2), grid);
    EXPECT_EQ(overlap.placed_ids, std::vector<std::string>{"a"});
    ASSERT_EQ(overlap.findings.size(), 1u);
    EXPECT_EQ(overlap.findings[0], (PlacementFinding{"overlap", "manual placements overlap", "b"}));

    // a covers columns 0 and 1, b columns 2 and 3: sharing an edge is not an overlap.
    auto const touching =
        carry_place_stacks(std::vector{at("a", "c", 0, 0), at("b", "c", 2, 0)}, square({"a", "b"}, 2), grid);
    EXPECT_EQ(touching.placed_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(touching.findings.empty());
}

TEST(CarryPlaceStacks, AutomaticPlacementAvoidsManualCellsWhateverTheIds) {
    std::vector<Compartment> const grid{{"c", 2, 4}};
    auto const result =
        carry_place_stacks(std::vector{loose("a"), at("z", "c", 0, 0)}, square({"a", "z"}, 2), grid);
    // a sorts before z but still has to go below it, because manual cells are taken before any
    // loose stack is fitted.
    EXPECT_EQ(result.stacks[0].placement, (Placement{"c", 0, 2, false}));
    // This list follows the order of placing, manual ones first, while the stacks themselves are
    // sorted by id.
    EXPECT_EQ(result.placed_ids, (std::vector<std::string>{"z", "a"}));
}

TEST(CarryPlaceStacks, OverflowWithAndWithoutFindings) {
    std::vector<Compartment> const grid{{"c", 1, 1}};
    auto const result =
        carry_place_stacks(std::vector{loose("big"), loose("bare")}, square({"big"}, 2), grid);
    // Both overflow, but for different reasons: "big" is known to be too large for the 1×1 grid
    // and gets no finding, while "bare" has no footprint and gets one.
    EXPECT_EQ(result.overflow_ids, (std::vector<std::string>{"bare", "big"}));
    ASSERT_EQ(result.findings.size(), 1u);
    EXPECT_EQ(result.findings[0],
              (PlacementFinding{"missing_dimensions", "unassigned item has no source footprint", "bare"}));

    // Without compartments the loose stack overflows silently, while the manual one is reported
    // for naming a compartment that is not there.
    auto const empty =
        carry_place_stacks(std::vector{loose("a"), at("m", "c", 0, 0)}, square({"a", "m"}, 1), {});
    EXPECT_EQ(empty.overflow_ids, std::vector<std::string>{"a"});
    ASSERT_EQ(empty.findings.size(), 1u);
    EXPECT_EQ(empty.findings[0].code, "unknown_compartment");
}

TEST(CarryPlaceStacks, LaterFootprintEntryWins) {
    std::vector<Compartment> const grid{{"c", 2, 2}};
    std::vector<StackFootprint> const footprints{{"a", {3, 3}}, {"a", {1, 1}}};
    // The 3×3 entry could not fit in the 2×2 grid, so a used area of 1 shows that the second entry
    // replaced it.
    auto const result = carry_place_stacks(std::vector{loose("a")}, footprints, grid);
    EXPECT_EQ(result.used_area, 1u);
}

TEST(CarryArrange, BagWithoutCompartmentsReportsOnce) {
    auto const catalog = bag_catalog();
    auto const result =
        carry_arrange_in_compartments(catalog, std::vector{loose("b"), loose("a")}, "bp", "itm-none");
    // The stacks come back in input order, b before a, unlike a normal layout. There is one
    // finding for the bag, with no instance id, instead of one per stack.
    EXPECT_EQ(result.overflow_ids, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(result.stacks[0].instance_id, "b");
    ASSERT_EQ(result.findings.size(), 1u);
    EXPECT_EQ(result.findings[0],
              (PlacementFinding{
                  "missing_compartments", "the selected bag has no source-declared compartments", {}}));
    EXPECT_EQ(result.capacity_area, 0u);
}

TEST(CarryArrange, FootprintsComeFromTheCatalog) {
    auto const catalog = bag_catalog();
    auto small = loose("s");
    small.item_id = "small";
    auto odd = loose("o");
    odd.item_id = "itm-odd"; // wider than any compartment can be: no footprint
    auto const result = carry_arrange_in_compartments(catalog, std::vector{small, odd}, "bp", "bag");
    EXPECT_EQ(result.placed_ids, std::vector<std::string>{"s"});
    // Index 1 because "o" sorts before "s". The 2×2 item cannot fit in bp:0, which is one cell
    // wide, so it goes to the 3×5 compartment bp:1.
    EXPECT_EQ(result.stacks[1].placement, (Placement{"bp:1", 0, 0, false}));
    EXPECT_EQ(result.overflow_ids, std::vector<std::string>{"o"});
    ASSERT_EQ(result.findings.size(), 1u);
    EXPECT_EQ(result.findings[0].code, "missing_dimensions");
}

TEST(CarryCheckPlacements, ReportsUnplacedAndChangesNothing) {
    std::vector<Compartment> const grid{{"c", 4, 4}};
    std::vector<CarriedStack> const stacks{loose("u2"), at("p", "c", 0, 0), loose("u1")};
    auto const result = carry_check_placements(stacks, square({"p", "u1", "u2"}, 1), grid);
    // Loose stacks are listed in input order and stay unplaced although the grid has room. Just p
    // counts toward the used area, 1 of 16 cells.
    EXPECT_EQ(result.unplaced_ids, (std::vector<std::string>{"u2", "u1"}));
    EXPECT_EQ(result.placed_ids, std::vector<std::string>{"p"});
    EXPECT_TRUE(result.findings.empty());
    EXPECT_EQ(result.used_area, 1u);
    EXPECT_EQ(result.capacity_area, 16u);
}

} // namespace
} // namespace roost
