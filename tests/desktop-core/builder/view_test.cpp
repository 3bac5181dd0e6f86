/*
 * Checks the view built from a session and a catalog: the compartments it lists, the stacks it
 * reports as overflow, and the validation, totals and undo flags it carries. Tests edit the
 * session's document directly or through actions, then build a new view, because a view already
 * taken does not follow later edits. The last test fills a view by hand and pins the JSON text
 * written from it.
 */
#include "builder_fixture.hpp"
#include "desktop-core/builder/view.hpp"
#include "desktop-core/loadout/encode.hpp"

namespace roost::testing {
namespace {

using View = BuilderFixture;

// Reduces compartments to their ids in listed order, so a comparison checks order as well as
// content.
std::vector<std::string> ids(std::vector<Compartment> const& compartments) {
    std::vector<std::string> out;
    for (auto const& c : compartments)
        out.push_back(c.id);
    return out;
}

TEST_F(View, CompartmentsComeFromTheFirstBackpackAndTheRestIsOverflow) {
    // Four situations: placed in the backpack's compartment, placed in one that does not exist,
    // not placed, and placed on the same cell as the first.
    draft().stacks = {placed_stack("in", "itm-bandage", 1, "bp:0", 0, 0),
                      placed_stack("elsewhere", "itm-bandage", 1, "old:0", 0, 0),
                      {"loose", "itm-bandage", 1, {}, StackUnit::base, {}},
                      placed_stack("overlapping", "itm-bandage", 1, "bp:0", 0, 0)};
    // With no equipment there are no compartments, so even a stack that has a placement counts as
    // overflow.
    auto view = builder_view(session, catalog);
    EXPECT_TRUE(view.compartments.empty());
    EXPECT_EQ(view.overflow, (std::vector<std::string>{"in", "elsewhere", "loose", "overlapping"}));

    // The second backpack entry adds no compartments; both listed ones carry the id of the first,
    // bp.
    draft().equipment = {
        field_pack(),
        {"bp2", "itm-pouch", EquipmentLocation::plain(EquipmentLocationKind::backpack), {}, {}, {}, {}}};
    view = builder_view(session, catalog);
    EXPECT_EQ(ids(view.compartments), (std::vector<std::string>{"bp:0", "bp:1"}));
    EXPECT_EQ(view.compartments[0], (Compartment{"bp:0", 3, 5}));
    // The stack named overlapping is not overflow although it shares cell 0,0 with another: naming
    // a listed compartment is enough here.
    EXPECT_EQ(view.overflow, (std::vector<std::string>{"elsewhere", "loose"}));

    // The first backpack now has no compartments, and the view does not fall back to the second.
    draft().equipment[0].item_id = "itm-bare-pack";
    EXPECT_TRUE(builder_view(session, catalog).compartments.empty());

    // The transport's compartments are listed apart, for its cargo.
    EXPECT_TRUE(builder_view(session, catalog).cargo_compartments.empty());
    // Cargo compartment ids follow the same pattern, from the transport's instance id: car gives
    // car:0.
    draft().transport = TransportPlan{"car", "itm-truck", {}};
    EXPECT_EQ(builder_view(session, catalog).cargo_compartments, (std::vector<Compartment>{{"car:0", 4, 4}}));
    draft().transport->item_id = "itm-buggy";
    EXPECT_TRUE(builder_view(session, catalog).cargo_compartments.empty());
}

TEST_F(View, CarriesTheValidationAndTheSession) {
    auto fresh = builder_view(session, catalog);
    EXPECT_FALSE(fresh.can_undo);
    EXPECT_FALSE(fresh.can_redo);
    must(R"({"type":"setEquipment","location":"primary","itemId":"rifle"})");
    auto edited = builder_view(session, catalog);
    EXPECT_TRUE(edited.can_undo);
    // Undoing the single edit turns both flags round: nothing left to undo, one step to redo.
    must(R"({"type":"undo"})");
    auto undone = builder_view(session, catalog);
    EXPECT_FALSE(undone.can_undo);
    EXPECT_TRUE(undone.can_redo);

    // The document is replaced outright, without an action, so that validation starts from one
    // known to have no issues.
    session.document = clean_document();
    auto clean = builder_view(session, catalog);
    EXPECT_EQ(clean.validation_state, ValidationState::referenceChecked);
    EXPECT_TRUE(clean.publication_ready);
    EXPECT_TRUE(clean.issues.empty());
    EXPECT_EQ(clean.totals, loadout_compute_totals(catalog, session.document));

    // An item id missing from the catalog is enough to block the document. The issues must equal
    // those of a direct validation call, so the view neither filters nor reorders them.
    session.document.equipment[0].item_id = "itm-gone";
    auto blocked = builder_view(session, catalog);
    EXPECT_EQ(blocked.validation_state, ValidationState::blocked);
    EXPECT_FALSE(blocked.publication_ready);
    EXPECT_EQ(blocked.issues, carry_validate_document(catalog, session.document).issues);
}

TEST_F(View, WritesTheSeventeenKeysInOrder) {
    // Fields left alone show their defaults in the text, and the ones set here take other values
    // so that a swapped or forgotten key is noticed.
    BuilderView view;
    view.document.id = "d";
    view.document.name = "N";
    view.totals.knownWeight = 2.5;
    // Without a value the unlock cost has to appear as null; the key must not be left out.
    view.totals.unlockCost.reset();
    view.validation_state = ValidationState::blocked;
    view.issues.push_back({IssueSeverity::warning, "c", std::nullopt, std::nullopt, "m", std::nullopt, "e"});
    view.compartments = {{"bag:0", 3, 5}};
    view.cargo_compartments = {{"car:0", 8, 6}};
    view.overflow = {"s"};
    view.can_redo = true;
    view.status = "Draft opened";
    view.visibility = LoadoutVisibility::unlisted;
    view.sync_status = LoadoutSyncStatus::failed;
    std::string const text = builder_view_to_response(view);
    // The document part is produced by its own serializer, so a change to the document format does
    // not break this test.
    std::string document;
    json::Writer w(document);
    ASSERT_TRUE(serialize_loadout_document_compact(view.document, w));
    // The whole text is compared, which fixes key order and number style: a weight of zero is
    // written 0.0 and a cost of zero 0.
    EXPECT_EQ(
        text,
        R"({"document":)" + document +
            R"(,"totals":{"knownCost":0,"knownWeight":2.5,"unknownPrice":0,"unknownWeight":0,)"
            R"("costComplete":true,"weightComplete":true,"transportCost":0,"transportWeight":0.0,)"
            R"("transportUnknownPrice":0,"transportUnknownWeight":0,"transportCostComplete":true,)"
            R"("transportWeightComplete":true,"loadedRounds":0,"reserveRounds":0,"vehicleLoadedRounds":0,)"
            R"("vehicleReserveRounds":0,"unlockCost":null},"validationState":"blocked",)"
            R"("issues":[{"severity":"warning","code":"c","instanceId":null,"location":null,"message":"m",)"
            R"("suggestedRepair":null,"sourceEvidence":"e"}],"publicationReady":false,)"
            R"("numericalComplete":false,"compartments":[{"id":"bag:0","width":3,"height":5}],)"
            R"("cargoCompartments":[{"id":"car:0","width":8,"height":6}],"overflow":["s"],"dirty":false,"persisted":false,"readOnly":false,"canUndo":false,)"
            R"("canRedo":true,"status":"Draft opened","visibility":"unlisted","syncStatus":"failed"})");
}

} // namespace
} // namespace roost::testing
