/*
 * Places carried stacks and cargo into compartments through placeStack actions and checks the
 * outcome or the error code. The Placing fixture wears a bag with a single compartment and keeps
 * that compartment's id, which the tests combine with the ids of stacks they add. Bounds, overlap,
 * removal, a change of bag and a transport's hold are covered this way. The last test calls
 * placement_check_footprint and placement_find_overlap directly, to reach coordinates near the
 * 16-bit limit.
 */
#include "builder_fixture.hpp"
#include "desktop-core/builder/placement.hpp"

#include <fmt/format.h>

namespace roost::testing {
namespace {

// A bag of one 4 x 6 compartment, a 1 x 2 and a 2 x 2 item, and an item
// without a footprint.
Catalog const& placing_catalog() {
    static Catalog const catalog = [] {
        auto items = fixture_items();
        auto& bag = items.emplace_back(make_item("itm-tall-bag", "tall-bag", "Tall Bag", "equipment"));
        bag.equip_slots = {{"Backpack"}};
        // Four columns by six rows. As the only compartment it has index 0, so an id ending in
        // ":1" is unknown for this bag.
        bag.compartments = {{CellList{4, 6}}};
        auto& box = items.emplace_back(make_item("itm-box", "box", "Box", "equipment"));
        box.grid_size = CellList{2, 2};
        return make_catalog(std::move(items));
    }();
    return catalog;
}

struct Placing : BuilderFixture {
    std::string bag;
    std::string compartment;

    void SetUp() override {
        ok(R"({"type":"setEquipment","location":"backpack","itemId":"tall-bag"})");
        bag = last_equipment();
        // A compartment's id is its owner's instance id, a colon and the index. It is therefore
        // tied to this one bag and not to the kind of item.
        compartment = bag + ":0";
    }
    // Hands back the result unchecked, for tests that expect a refusal; ok() is for steps that
    // must succeed.
    BuilderResult run(std::string_view text) {
        return builder_session_apply(session, placing_catalog(), action(text));
    }
    void ok(std::string_view text) {
        auto result = run(text);
        ASSERT_TRUE(result) << text << ": " << result.error().code << " " << result.error().message;
    }
    std::string add(std::string_view item) {
        // Doubled braces come out of fmt as single ones; the lone pair takes the item.
        ok(fmt::format(R"({{"type":"addStack","itemId":"{}","quantity":1,"cargo":false}})", item));
        return last_stack();
    }
    BuilderResult place(std::string const& id, std::string const& where, int x, int y) {
        return run(
            fmt::format(R"({{"type":"placeStack","instanceId":"{}","compartmentId":"{}","x":{},"y":{}}})", id,
                        where, x, y));
    }
};

TEST_F(Placing, FootprintsStayInsideTheCompartment) {
    std::string const mag = add("mag30"); // 1 x 2
    // The last place that fits: column 3 and rows 4 and 5 of a 4 x 6 grid. One column further
    // needs 4 + 1 = 5 columns and is refused.
    ASSERT_TRUE(place(mag, compartment, 3, 4));
    EXPECT_EQ(draft().stacks[0].placement, (Placement{compartment, 3, 4, false}));
    auto out = place(mag, compartment, 4, 4);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, "out_of_bounds");
    EXPECT_EQ(out.error().message, "item crosses the compartment boundary");
    EXPECT_EQ(draft().stacks[0].placement->x, 3) << "a refused move keeps the old place";
    // 65535 + 2 would wrap to 1 in 16 bits and seem to fit, so the sum must not wrap.
    EXPECT_EQ(error_code(place(mag, compartment, 0, 65535)), "out_of_bounds");
    EXPECT_EQ(error_code(place(mag, bag + ":1", 0, 0)), "unknown_compartment");
    EXPECT_EQ(error_code(place("gone", compartment, 0, 0)), "missing_stack");
}

TEST_F(Placing, StacksMayTouchButNotOverlap) {
    std::string const a = add("box");
    std::string const b = add("box");
    // Box a covers columns 0 and 1, box b columns 2 and 3. Moving b to column 1 makes them share
    // that column.
    ASSERT_TRUE(place(a, compartment, 0, 0));
    ASSERT_TRUE(place(b, compartment, 2, 0)) << "side by side";
    auto overlap = place(b, compartment, 1, 0);
    ASSERT_FALSE(overlap);
    EXPECT_EQ(overlap.error().message, "That placement overlaps another carried stack.");
    ASSERT_TRUE(place(a, compartment, 0, 0)) << "its own place does not block it";

    // A stack whose item has no footprint cannot be placed and never blocks.
    draft().stacks.push_back(
        {"ghost", "itm-helmet", 1, Placement{compartment, 0, 2, false}, StackUnit::base, {}});
    EXPECT_EQ(error_code(place("ghost", compartment, 0, 0)), "missing_footprint");
    ASSERT_TRUE(place(b, compartment, 0, 2));
}

TEST_F(Placing, TakingOutAndTheBagsThatGoAway) {
    std::string const a = add("box");
    // Null takes a stack out of its compartment. The first call finds the stack unplaced and must
    // still succeed.
    ok(fmt::format(R"({{"type":"placeStack","instanceId":"{}","compartmentId":null,"x":0,"y":0}})", a));
    ASSERT_TRUE(place(a, compartment, 0, 0));
    ok(fmt::format(R"({{"type":"placeStack","instanceId":"{}","compartmentId":null,"x":0,"y":0}})", a));
    EXPECT_FALSE(draft().stacks[0].placement);

    // The three refusals differ by cause: a bag without compartments, no bag at all, and a
    // compartment id that the worn bag does not have.
    ok(R"({"type":"setEquipment","location":"backpack","itemId":"bare-pack"})");
    EXPECT_EQ(error_code(place(a, compartment, 0, 0)), "missing_compartments");
    ok(R"({"type":"setEquipment","location":"backpack","itemId":null})");
    EXPECT_EQ(error_code(place(a, compartment, 0, 0)), "missing_bag");
    ok(R"({"type":"setEquipment","location":"backpack","itemId":"pack"})");
    ASSERT_TRUE(place(a, last_equipment() + ":0", 1, 3)) << "the new bag's own compartments work";
    // The old id was built from the first bag's instance id, and the new bag has another one.
    EXPECT_EQ(error_code(place(a, compartment, 0, 0)), "unknown_compartment");
}

// Cargo goes into the transport's own compartments (the truck's one 4 x 4)
// with the same checks among the cargo; the entry's placement and its
// stack's stay equal.
TEST_F(Placing, CargoGoesIntoTheTransportsCompartments) {
    ok(R"({"type":"setTransport","itemId":"truck"})");
    // Built like a bag's compartment id, but from the transport's instance id.
    std::string const hold = draft().transport->instance_id + ":0";
    for (int i = 0; i < 2; ++i)
        ok(R"({"type":"addStack","itemId":"crate","quantity":1,"cargo":true})");
    // Each edit replaces the draft: the cargo is read anew after each.
    auto cargo = [&](std::size_t i) -> CargoStack const& { return draft().transport->cargo[i]; };
    std::string const a = cargo(0).stack.instance_id;
    std::string const b = cargo(1).stack.instance_id;
    std::string const personal = add("box");
    // Same coordinates as the first crate gets below, but in another compartment, so the two must
    // not collide.
    ASSERT_TRUE(place(personal, compartment, 0, 0));

    ASSERT_TRUE(place(a, hold, 0, 0)) << "the personal box in the bag is no obstacle";
    EXPECT_EQ(cargo(0).placement, (Placement{hold, 0, 0, false}));
    EXPECT_EQ(cargo(0).stack.placement, cargo(0).placement);
    struct Case {
        std::string where;
        int x, y;
        std::string code;
    };
    // The crates act as 2 x 2. At 1,1 the second shares a cell with the first, at 3,0 it would
    // need a fifth column, and 2,2 fills the far corner. Cargo cannot use the bag's compartment.
    // The refused tries come first and leave the crate unplaced for the last one.
    for (auto const& c : std::vector<Case>{{hold, 1, 1, "overlap"},
                                           {hold, 3, 0, "out_of_bounds"},
                                           {compartment, 0, 2, "unknown_compartment"},
                                           {hold, 2, 2, "ok"}})
        EXPECT_EQ(error_code(place(b, c.where, c.x, c.y)), c.code) << c.where << " " << c.x << "," << c.y;
    EXPECT_EQ(error_code(place(personal, hold, 0, 2)), "unknown_compartment")
        << "personal stacks stay in the bag";

    // Taking cargo out has to clear both copies of the placement, the entry's and its stack's.
    ok(fmt::format(R"({{"type":"placeStack","instanceId":"{}","compartmentId":null,"x":0,"y":0}})", a));
    EXPECT_FALSE(cargo(0).placement);
    EXPECT_FALSE(cargo(0).stack.placement);
    // The id is built from the buggy's own instance id, so the refusal is due to its having no
    // compartments and not to an outdated id.
    ok(R"({"type":"setTransport","itemId":"buggy"})");
    EXPECT_EQ(error_code(place(b, draft().transport->instance_id + ":0", 0, 0)), "missing_compartments");
}

TEST(PlacementChecks, RectanglesAndSaturatingSums) {
    CarriedStack stack{"s", "itm-box", 1, Placement{"c", 2, 4, false}, StackUnit::base, {}};
    // An empty result means no problem. From 2,4 a 2 x 2 item ends exactly at 4 and 6; three
    // columns would end at 5 and cross the edge.
    EXPECT_FALSE(placement_check_footprint(stack, 4, 6, 2, 2));
    auto crossing = placement_check_footprint(stack, 4, 6, 3, 2);
    ASSERT_TRUE(crossing);
    EXPECT_EQ(crossing->instance_id, "s");
    std::vector<CarriedStack> const stacks{
        {"far", "itm-box", 1, Placement{"c", 65534, 0, false}, StackUnit::base, {}}};
    // Both rectangles start at column 65534 and share row 1. Their far edge, 65536, would wrap to
    // 0 in 16 bits and hide the overlap; held at 65535 it still leaves one column in common.
    EXPECT_TRUE(placement_find_overlap(stacks, 9, "c", 65534, 1, 2, 2, placing_catalog()));
    // The far edge stops at 65,535, so a rectangle starting there touches nothing.
    EXPECT_FALSE(placement_find_overlap(stacks, 9, "c", 65535, 0, 2, 2, placing_catalog()));
    EXPECT_FALSE(placement_find_overlap(stacks, 9, "d", 65534, 0, 2, 2, placing_catalog()));
    // The second argument is the index of the stack to leave out, here the one that would block.
    // The 9 used above lies past the list and leaves out nothing.
    EXPECT_FALSE(placement_find_overlap(stacks, 0, "c", 65534, 0, 2, 2, placing_catalog()));
}

} // namespace
} // namespace roost::testing
