/*
 * Exercises the builder's stack actions by applying JSON texts to one session and then comparing
 * the draft or the error code. The actions run against a catalog extended here with items of
 * chosen stack sizes, so the numbers in the expectations can be traced to an item. The tests cover
 * adding, loading spare magazines, changing quantities, removing, and moving stacks between the
 * person and the transport. Steps within a test build on one another: later actions use ids,
 * equipment and transport set up by earlier ones.
 */
#include "builder_fixture.hpp"
#include "desktop-core/builder/stacks.hpp"

#include <fmt/format.h>

namespace roost::testing {
namespace {

// The fixture catalog with items whose stack sizes the splitting tests need.
Catalog const& stacking_catalog() {
    static Catalog const catalog = [] {
        auto items = fixture_items();
        // The reference is finished with before the next emplace_back, since growing the list may
        // move its items and leave the reference dangling. Keep that order when adding items.
        auto& boxes = items.emplace_back(make_item("itm-boxes", "boxes", "Ammo Boxes", "equipment"));
        boxes.max_stack = 40;
        // Personal and cargo stacks have separate sizes, so 300 boxes in cargo become 150 and 150
        // and not stacks of 40.
        boxes.vehicle_stack = 150;
        boxes.grid_size = CellList{1, 1};
        auto& drums = items.emplace_back(make_item("itm-drums", "drums", "Fuel Drums", "equipment"));
        drums.max_stack = 40;
        drums.vehicle_stack = 0;
        drums.grid_size = CellList{1, 1};
        auto& rounds = items.emplace_back(make_item("itm-bulk", "bulk", "Bulk Rounds", "ammunition"));
        rounds.max_stack = 100;
        rounds.grid_size = CellList{1, 1};
        // No stack size is set, which means one per stack: three pebbles become three stacks of 1.
        auto& loose = items.emplace_back(make_item("itm-pebble", "pebble", "Pebble", "equipment"));
        loose.grid_size = CellList{1, 1};
        // Left without a grid size, so the item is found in the catalog but fails the footprint
        // check.
        items.emplace_back(make_item("itm-ghost", "ghost", "Ghost Item", "equipment"));
        return make_catalog(std::move(items));
    }();
    return catalog;
}

struct Stacks : BuilderFixture {

    // Applies one action with the extended catalog in place of the fixture's own, and returns the
    // result so that a test can examine a refusal too.
    BuilderResult run(std::string_view text) {
        return builder_session_apply(session, stacking_catalog(), action(text));
    }
    // For steps that must succeed. The ASSERT returns from this helper only, so the calling test
    // records the failure but carries on with its next line.
    void ok(std::string_view text) {
        auto result = run(text);
        ASSERT_TRUE(result) << text << ": " << result.error().code << " " << result.error().message;
    }
    // Lists the quantities in draft order. With cargo set it dereferences the transport, so a
    // setTransport action has to come first.
    std::vector<std::uint32_t> quantities(bool cargo) const {
        std::vector<std::uint32_t> out;
        if (cargo) {
            for (auto const& entry : session.document.transport->cargo)
                out.push_back(entry.stack.quantity);
        } else {
            for (auto const& stack : session.document.stacks)
                out.push_back(stack.quantity);
        }
        return out;
    }
};

TEST_F(Stacks, AddingSplitsByTheStackSizeOfThePlace) {
    // The split fills whole stacks first and leaves the remainder last: 250 at 100 per stack gives
    // 100, 100 and 50.
    ok(R"({"type":"addStack","itemId":"bulk","quantity":250,"cargo":false})");
    EXPECT_EQ(quantities(false), (std::vector<std::uint32_t>{100, 100, 50}));
    auto const& stacks = draft().stacks;
    EXPECT_NE(stacks[0].instance_id, stacks[1].instance_id);
    EXPECT_TRUE(stacks[0].instance_id.starts_with("stack-"));
    EXPECT_EQ(stacks[0].unit, StackUnit::base);
    EXPECT_FALSE(stacks[0].placement);

    ok(R"({"type":"addStack","itemId":"pebble","quantity":3,"cargo":false})");
    EXPECT_EQ(quantities(false), (std::vector<std::uint32_t>{100, 100, 50, 1, 1, 1}));

    // Cargo needs a transport, so the same action is refused here and accepted once the truck is
    // set.
    EXPECT_EQ(error_code(run(R"({"type":"addStack","itemId":"boxes","quantity":300,"cargo":true})")),
              "missing_transport");
    ok(R"({"type":"setTransport","itemId":"truck"})");
    ok(R"({"type":"addStack","itemId":"boxes","quantity":300,"cargo":true})");
    EXPECT_EQ(quantities(true), (std::vector<std::uint32_t>{150, 150}));
    EXPECT_TRUE(draft().transport->cargo[0].stack.instance_id.starts_with("cargo-"));
    // A declared vehicle stack size of 0 is used as declared: one per stack.
    ok(R"({"type":"addStack","itemId":"drums","quantity":300,"cargo":true})");
    // The two stacks of boxes are still there, and 300 drums at one per stack bring the count to 2
    // + 300 = 302.
    EXPECT_EQ(draft().transport->cargo.size(), 302u);
    EXPECT_EQ(draft().transport->cargo.back().stack.quantity, 1u);
    // The vehicle size of 0 has no effect on personal stacks, which go by max_stack.
    EXPECT_EQ(builder_physical_stack_limit(*stacking_catalog().find_by_id("itm-drums"), StackPlace::Personal),
              40u);
}

TEST_F(Stacks, AddingChecksQuantityFootprintAndTheInstanceLimit) {
    // Quantities are refused at both ends: 0 and 1,000,001.
    EXPECT_EQ(error_code(run(R"({"type":"addStack","itemId":"bulk","quantity":0,"cargo":false})")),
              "invalid_quantity");
    EXPECT_EQ(error_code(run(R"({"type":"addStack","itemId":"bulk","quantity":1000001,"cargo":false})")),
              "invalid_quantity");
    EXPECT_EQ(error_code(run(R"({"type":"addStack","itemId":"nope","quantity":1,"cargo":false})")),
              "missing_item");
    auto ghost = run(R"({"type":"addStack","itemId":"ghost","quantity":1,"cargo":false})");
    ASSERT_FALSE(ghost);
    EXPECT_EQ(ghost.error().message, "Ghost Item has no source-backed carried footprint.");

    // Stacks are pushed straight into the draft to reach 510 quickly. From there 3 more would make
    // 513 and are refused, while 2 more land exactly on the accepted 512. The pushed records hold
    // the catalog id, whereas the actions name the item by its slug.
    while (builder_physical_instance_count(draft()) < 510)
        draft().stacks.push_back(
            {"s" + std::to_string(draft().stacks.size()), "itm-pebble", 1, {}, StackUnit::base, {}});
    // 513 is refused before the missing transport is looked at.
    EXPECT_EQ(error_code(run(R"({"type":"addStack","itemId":"pebble","quantity":3,"cargo":true})")),
              "instance_limit");
    ok(R"({"type":"addStack","itemId":"pebble","quantity":2,"cargo":false})");
    EXPECT_EQ(builder_physical_instance_count(draft()), 512u);
}

TEST_F(Stacks, MagazinesAreStacksOfOneWithTheirOwnLoad) {
    // A quantity of 2 gives two separate stacks, since each magazine carries its own load. A new
    // one starts with capacity 30, no rounds and no ammunition.
    ok(R"({"type":"addStack","itemId":"mag30","quantity":2,"cargo":false})");
    ASSERT_EQ(draft().stacks.size(), 2u);
    EXPECT_EQ(draft().stacks[0].magazine, (MagazineState{"itm-mag30", 30, 0, std::nullopt}));
    std::string const mag = draft().stacks[0].instance_id;
    // Doubled braces are how fmt writes a literal brace, so the formatted text is plain JSON.
    auto quantity = [&](unsigned n) {
        return run(fmt::format(
            R"({{"type":"setStackQuantity","instanceId":"{}","quantity":{},"cargo":false}})", mag, n));
    };
    EXPECT_EQ(error_code(quantity(2)), "magazine_quantity");
    ASSERT_TRUE(quantity(1));

    // The item is inserted without quotes, so callers pass either a quoted slug or a bare null.
    auto load = [&](std::string const& id, std::string_view item, unsigned rounds) {
        return run(fmt::format(
            R"({{"type":"setSpareMagazineAmmo","instanceId":"{}","itemId":{},"rounds":{},"cargo":false}})",
            id, item, rounds));
    };
    // Two things are wrong here, 31 rounds for a capacity of 30 and an unknown item; the round
    // count decides the error.
    EXPECT_EQ(error_code(load(mag, "\"nope\"", 31)), "invalid_magazine_load") << "before the lookup";
    EXPECT_EQ(error_code(load(mag, "\"ammo-9mm\"", 30)), "incompatible_ammo");
    ASSERT_TRUE(load(mag, "\"ammo-556\"", 30));
    EXPECT_EQ(draft().stacks[0].magazine, (MagazineState{"itm-mag30", 30, 30, "itm-556"}));
    EXPECT_EQ(draft().stacks[0].quantity, 1u);
    // A null item unloads the magazine: the 30 rounds asked for are dropped and the count returns
    // to 0.
    ASSERT_TRUE(load(mag, "null", 30));
    EXPECT_EQ(draft().stacks[0].magazine, (MagazineState{"itm-mag30", 30, 0, std::nullopt}));

    ok(R"({"type":"addStack","itemId":"bulk","quantity":5,"cargo":false})");
    EXPECT_EQ(error_code(load(last_stack(), "\"ammo-556\"", 1)), "not_magazine");
    EXPECT_EQ(error_code(load("gone", "\"ammo-556\"", 1)), "missing_stack");
    ok(R"({"type":"addStack","itemId":"mag-loose","quantity":1,"cargo":false})");
    EXPECT_EQ(error_code(load(last_stack(), "\"ammo-556\"", 1)), "unverified_magazine_calibre");
}

TEST_F(Stacks, QuantitiesAndRemoval) {
    ok(R"({"type":"addStack","itemId":"bulk","quantity":10,"cargo":false})");
    std::string const id = last_stack();
    auto quantity = [&](unsigned n, bool cargo = false) {
        return run(fmt::format(R"({{"type":"setStackQuantity","instanceId":"{}","quantity":{},"cargo":{}}})",
                               id, n, cargo));
    };
    // One above the stack size of 100 is refused, not split as addStack would do; 100 itself is
    // accepted.
    auto limit = quantity(101);
    ASSERT_FALSE(limit);
    EXPECT_EQ(limit.error().code, "stack_limit");
    EXPECT_EQ(limit.error().message, "One physical stack is limited to 100. Add another stack for more.");
    ASSERT_TRUE(quantity(100));
    EXPECT_EQ(draft().stacks[0].quantity, 100u);
    EXPECT_EQ(error_code(quantity(5, true)), "missing_transport");
    EXPECT_EQ(error_code(run(fmt::format(R"({{"type":"removeStack","instanceId":"{}","cargo":true}})", id))),
              "missing_transport")
        << "even though a personal stack has that id";

    ok(R"({"type":"setEquipment","location":"vest","itemId":"vest"})");
    ok(fmt::format(R"({{"type":"setQuickSlot","instanceId":"{}","slot":0}})", id));
    // Setting 0 removes the stack and with it the quick slot that names it, so a second try no
    // longer finds the id.
    ASSERT_TRUE(quantity(0));
    EXPECT_TRUE(draft().stacks.empty());
    EXPECT_TRUE(draft().quickSlots.empty());
    EXPECT_EQ(error_code(quantity(0)), "missing_stack");
}

TEST_F(Stacks, TransfersKeepIdentityAndDropPlacementsAndQuickSlots) {
    ok(R"({"type":"setEquipment","location":"vest","itemId":"vest"})");
    ok(R"({"type":"setEquipment","location":"backpack","itemId":"pack"})");
    // Compartment ids are the equipment's instance id, a colon and an index, so the bag's id is
    // needed to place the stack below.
    std::string const bag = last_equipment();
    ok(R"({"type":"addStack","itemId":"bulk","quantity":80,"cargo":false})");
    std::string const id = last_stack();
    ok(fmt::format(R"({{"type":"placeStack","instanceId":"{}","compartmentId":"{}:0","x":0,"y":0}})", id,
                   bag));
    ok(fmt::format(R"({{"type":"setQuickSlot","instanceId":"{}","slot":1}})", id));
    auto transfer = [&](bool to_cargo) {
        return run(fmt::format(R"({{"type":"transferStack","instanceId":"{}","toCargo":{}}})", id, to_cargo));
    };
    auto no_truck = transfer(true);
    ASSERT_FALSE(no_truck);
    EXPECT_EQ(no_truck.error().message, "Choose transport before moving personal items to cargo.");
    ok(R"({"type":"setTransport","itemId":"truck"})");
    ASSERT_TRUE(transfer(true));
    EXPECT_TRUE(draft().stacks.empty());
    EXPECT_TRUE(draft().quickSlots.empty());
    ASSERT_EQ(draft().transport->cargo.size(), 1u);
    // The id stays the same, keeping its personal form although stacks added to cargo get ids
    // starting with cargo-. The quantity of 80 is kept as well, while the backpack placement is
    // gone.
    EXPECT_EQ(draft().transport->cargo[0], (CargoStack{{id, "itm-bulk", 80, {}, StackUnit::base, {}}, {}}));
    // A placement is written in by hand so that the move back has one to drop.
    draft().transport->cargo[0].placement = Placement{"t:0", 0, 0, false};
    ASSERT_TRUE(transfer(false));
    ASSERT_EQ(draft().stacks.size(), 1u);
    EXPECT_EQ(draft().stacks[0], (CarriedStack{id, "itm-bulk", 80, {}, StackUnit::base, {}}));
    // The stack is personal again, so looking for it in cargo fails.
    auto gone = transfer(false);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "That cargo stack no longer exists.");
}

} // namespace
} // namespace roost::testing
