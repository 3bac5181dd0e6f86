/*
 * Checks how arrange_carried_items places personal stacks in the worn backpack and cargo in the
 * vehicle. Each test fills the session's draft directly, without edit actions, so instance ids,
 * list order and even placements that cross an edge are under its control. It then packs and reads
 * back the placements, the status text and the undo history. The compartment ids it expects are
 * the owner's instance id and an index, such as `bag:0` or `t:0`.
 */
#include "builder_fixture.hpp"
#include "desktop-core/builder/auto_pack.hpp"

namespace roost::testing {
namespace {

// A bag of one 3 x 3 compartment and a 2 x 2 item.
Catalog const& packing_catalog() {
    static Catalog const catalog = [] {
        auto items = fixture_items();
        auto& bag = items.emplace_back(make_item("itm-small-bag", "small-bag", "Small Bag", "equipment"));
        bag.equip_slots = {{"Backpack"}};
        bag.compartments = {{CellList{3, 3}}};
        // This emplace_back may reallocate the vector and leave `bag` dangling, so everything set
        // through `bag` has to come before it.
        auto& box = items.emplace_back(make_item("itm-box", "box", "Box", "equipment"));
        box.grid_size = CellList{2, 2};
        return make_catalog(std::move(items));
    }();
    return catalog;
}

struct AutoPack : BuilderFixture {
    BuilderResult pack() { return arrange_carried_items(session, packing_catalog()); }
    void equip(char const* item) {
        // The fixed instance id "bag" is what makes the expected compartment id `bag:0`.
        draft().equipment.push_back(
            {"bag", item, EquipmentLocation::plain(EquipmentLocationKind::backpack), {}, {}, {}, {}});
    }
    void carry(char const* id, char const* item) {
        draft().stacks.push_back({id, item, 1, {}, StackUnit::base, {}});
    }
};

TEST_F(AutoPack, NeedsAnEditableDraftWithABackpack) {
    carry("a", "itm-box");
    BuilderSession const before = session;
    EXPECT_EQ(error_code(pack()), "missing_bag");
    // The whole session is compared, so a refusal may not change the status or the undo history
    // either.
    EXPECT_EQ(session, before);
    // The draft still has no backpack, so getting "read_only" here shows that this check comes
    // before the one for the bag.
    session.read_only = true;
    EXPECT_EQ(error_code(pack()), "read_only");
}

TEST_F(AutoPack, SortsPlacesAndReportsOverflow) {
    equip("itm-small-bag");
    carry("b", "itm-box");
    carry("a", "itm-box");
    draft().transport =
        TransportPlan{"t",
                      "itm-truck",
                      {{{"c", "itm-crate", 1, Placement{"t:0", 3, 3, false}, StackUnit::base, {}},
                        Placement{"t:0", 3, 3, false}}}};
    auto const cargo = draft().transport->cargo;
    LoadoutDocument const before = draft();
    ASSERT_TRUE(pack());
    ASSERT_EQ(draft().stacks.size(), 2u);
    EXPECT_EQ(draft().stacks[0].instance_id, "a");
    EXPECT_EQ(draft().stacks[0].placement, (Placement{"bag:0", 0, 0, false}));
    // The first box covers columns and rows 0 to 1 of the 3 x 3 grid. What remains is an L one
    // cell wide, too narrow for another 2 x 2.
    EXPECT_FALSE(draft().stacks[1].placement) << "no room left for the second";
    EXPECT_EQ(session.status, "Items arranged; overflow remains visible.");
    EXPECT_EQ(draft().transport->cargo, cargo);
    EXPECT_TRUE(session.dirty);

    ASSERT_TRUE(builder_session_apply(session, packing_catalog(), BuilderAction{BuilderAction::Undo{}}));
    // One undo takes back the new order as well as the placement: the list is b, a again.
    EXPECT_EQ(draft(), before);
    ASSERT_TRUE(builder_session_apply(session, packing_catalog(), BuilderAction{BuilderAction::Redo{}}));
    EXPECT_EQ(draft().stacks[0].placement, (Placement{"bag:0", 0, 0, false}));
    EXPECT_EQ(session.status, "Undone change restored.");
}

TEST_F(AutoPack, RecordsAStepEvenWhenNothingMoves) {
    equip("itm-small-bag");
    // A 2 x 2 box at 2,2 needs column and row 3, but the compartment ends at 2.
    draft().stacks.push_back({"kept", "itm-box", 1, Placement{"bag:0", 2, 2, false}, StackUnit::base, {}});
    // The loop has to run at least builder_history_limit times for the size check to hold, so it
    // must grow with that limit.
    for (int i = 0; i < 21; ++i)
        ASSERT_TRUE(pack());
    EXPECT_EQ(session.undo_history.size(), builder_history_limit);
    EXPECT_EQ(draft().stacks[0].placement, (Placement{"bag:0", 2, 2, false})) << "a crossing placement stays";
    EXPECT_EQ(session.status, "Carried items arranged in source-declared compartments.");
}

// Unplaced cargo goes first-fit into the truck's 4 x 4 in list order, after
// the personal stacks, placed cargo keeps its place, and what finds no room
// is overflow. Without a backpack the cargo is still packed.
TEST_F(AutoPack, CargoIsPackedIntoTheTransportAfterThePersonalStacks) {
    auto crate = [](char const* id, std::optional<Placement> at = std::nullopt) {
        // Cargo holds its placement twice, on the entry and on the stack inside it, and both start
        // out equal.
        return CargoStack{{id, "itm-crate", 1, at, StackUnit::base, {}}, at};
    };
    for (bool with_bag : {true, false}) {
        session = builder_session_new_draft(fixture_catalog(), "Draft");
        if (with_bag) {
            equip("itm-small-bag");
            carry("a", "itm-box");
        }
        draft().transport =
            TransportPlan{"t",
                          "itm-truck",
                          {crate("z"), crate("kept", Placement{"t:0", 2, 0, false}), crate("y"), crate("x")}};
        ASSERT_TRUE(pack()) << with_bag;
        auto const& cargo = draft().transport->cargo;
        std::vector<std::string> order;
        for (auto const& entry : cargo)
            order.push_back(entry.stack.instance_id);
        EXPECT_EQ(order, (std::vector<std::string>{"z", "kept", "y", "x"})) << "the list keeps its order";
        // The kept crate holds columns 2 to 3 of rows 0 to 1. So z takes 0,0, y finds the top rows
        // full and goes to 0,2, and x gets the last block at 2,2.
        EXPECT_EQ(cargo[0].placement, (Placement{"t:0", 0, 0, false}));
        EXPECT_EQ(cargo[1].placement, (Placement{"t:0", 2, 0, false}));
        EXPECT_EQ(cargo[2].placement, (Placement{"t:0", 0, 2, false}));
        EXPECT_EQ(cargo[3].placement, (Placement{"t:0", 2, 2, false}));
        for (auto const& entry : cargo)
            EXPECT_EQ(entry.stack.placement, entry.placement);
        if (with_bag) {
            EXPECT_EQ(draft().stacks[0].placement, (Placement{"bag:0", 0, 0, false}));
        }
        EXPECT_EQ(session.status, "Carried items arranged in source-declared compartments.") << with_bag;
    }
    // This continues the pass without a bag, where four 2 x 2 crates already fill all 16 cells.
    draft().transport->cargo.push_back(crate("w"));
    ASSERT_TRUE(pack());
    EXPECT_FALSE(draft().transport->cargo[4].placement);
    EXPECT_EQ(session.status, "Items arranged; overflow remains visible.");
}

TEST_F(AutoPack, ABagWithoutCompartmentsLeavesEverythingInOverflow) {
    equip("itm-bare-pack");
    carry("b", "itm-box");
    carry("a", "itm-box");
    auto const stacks = draft().stacks;
    ASSERT_TRUE(pack());
    // The stacks stay in the order b, a: with no compartment to fill, even the sort leaves no
    // trace, though a history step is recorded.
    EXPECT_EQ(draft().stacks, stacks);
    EXPECT_EQ(session.status, "Items arranged; overflow remains visible.");
    EXPECT_EQ(session.undo_history.size(), 1u);
}

} // namespace
} // namespace roost::testing
