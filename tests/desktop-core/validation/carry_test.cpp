/*
 * Tests that pin down how a loadout document is judged against a fixture catalog: which issue
 * codes appear, on which instance, with what wording, and what overall state results. Nearly every
 * test starts from a fresh clean document, breaks one thing, runs a validator and looks the
 * expected issue up by code and instance. Some tests run the full validation, whose result holds
 * de-duplicated issues, state and totals. Others call the consistency pass directly, which appends
 * raw findings to a vector supplied by the caller, so wording that the full result drops can still
 * be seen.
 */
#include "desktop-core/validation/carry.hpp"
#include "desktop-core/validation/consistency.hpp"
#include "desktop-core/validation/fixture.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace roost::testing;

// Runs the full validation on the shared fixture catalog. Tests that need altered items build
// their own catalog and call carry_validate_document directly.
CarryValidation validate(LoadoutDocument const& document) {
    return carry_validate_document(fixture_catalog(), document);
}

// Makes failure output readable by giving each issue its own indented line. A dash in the brackets
// marks an issue that belongs to the whole document and not to one instance.
std::string describe(std::vector<ValidationIssue> const& issues) {
    std::string out;
    for (auto const& issue : issues)
        out += "  " + issue.code + " [" + issue.instanceId.value_or("-") + "] " + issue.message + "\n";
    return out;
}

// Returns the first issue matching both code and instance, or null. An empty instance matches only
// an issue that has none; it is not a wildcard. The pointer refers into the given vector, so that
// vector must outlive any use of the result beyond a null check.
ValidationIssue const* find_issue(std::vector<ValidationIssue> const& issues, std::string_view code,
                                  std::optional<std::string> const& instance) {
    for (auto const& issue : issues) {
        if (issue.code == code && issue.instanceId == instance)
            return &issue;
    }
    return nullptr;
}

// The baseline for the other tests: the unedited document must give no issues at all. If it did,
// an issue found after an edit could no longer be put down to that edit.
TEST(CarryValidation, CleanDocumentIsReferenceChecked) {
    auto const result = validate(clean_document());
    EXPECT_TRUE(result.issues.empty()) << describe(result.issues);
    EXPECT_EQ(result.validationState, ValidationState::referenceChecked);
    EXPECT_TRUE(result.publicationReady);
    EXPECT_TRUE(result.numericalComplete);
}

// One row of the table below: a single edit to a clean document and the issue it must cause. The
// name becomes part of the generated test name, so it must be unique and use only letters, digits
// and underscores.
struct IssueCase {
    char const* name;
    std::function<void(LoadoutDocument&)> edit;
    char const* code;
    // Left empty for findings about the document as a whole. The lookup then insists that the
    // issue carries no instance either.
    std::optional<std::string> instance;
    char const* message;
    // Most rows break a hard rule, so blocked is the default and rows ending as incomplete or
    // stale override it. An empty and an outdated source version give the same code and message,
    // so only this field tells those two rows apart.
    ValidationState state = ValidationState::blocked;
};

class CarryIssue : public ::testing::TestWithParam<IssueCase> {};

// Checks one row from edit to final state. The expected issue only has to be present, so an edit
// may cause further issues without failing the row, but the state is judged from all of them
// together.
TEST_P(CarryIssue, IsReportedWithItsMessage) {
    auto const& c = GetParam();
    auto document = clean_document();
    c.edit(document);
    auto const result = validate(document);
    auto const* issue = find_issue(result.issues, c.code, c.instance);
    // This has to be a fatal assertion because the lines after it dereference the pointer.
    ASSERT_NE(issue, nullptr) << "missing " << c.code << "; got\n" << describe(result.issues);
    EXPECT_EQ(issue->message, c.message);
    // Required for each row, including those that expect a phrase from the consistency pass, so
    // findings from either pass must leave the full validation with this evidence text.
    EXPECT_EQ(issue->sourceEvidence, std::optional<std::string>("Quartermaster item catalog 2026-09-07"));
    EXPECT_EQ(result.validationState, c.state) << describe(result.issues);
    // Publication is allowed exactly when the state is referenceChecked; incomplete and stale hold
    // it back just as blocked does.
    EXPECT_EQ(result.publicationReady, c.state == ValidationState::referenceChecked);
}

// Depends on the clean document keeping gun-1 as its first equipment entry. The reference goes
// stale if the equipment vector grows, so edits call this again instead of holding on to the
// result.
EquipmentInstance& rifle(LoadoutDocument& d) {
    return d.equipment[0];
}

// Builds a cargo entry whose placement is stored twice, once in the inner stack and once beside
// it. Both copies start out equal, since validation reports entries in which they disagree.
// Passing no placement makes an unplaced entry.
CargoStack cargo(std::string id, std::string item, std::uint32_t quantity,
                 std::optional<Placement> placement) {
    CarriedStack stack;
    stack.instance_id = std::move(id);
    stack.item_id = std::move(item);
    stack.quantity = quantity;
    stack.placement = placement;
    return CargoStack{stack, placement};
}

// Builds a stack in the backpack compartment bp:1, in row 0 at the given column, and attaches
// magazine contents to it. The magazine values are listed as item, capacity, loaded rounds and
// ammunition item, so 30, 31 means 31 rounds in a magazine for 30.
CarriedStack spare(std::string id, std::string item, std::uint32_t quantity, MagazineState magazine,
                   std::uint16_t x) {
    auto stack = placed_stack(std::move(id), std::move(item), quantity, "bp:1", x, 0);
    stack.magazine = std::move(magazine);
    return stack;
}

// clang-format off
IssueCase const carry_cases[] = {
    {"missing_item", [](auto& d) { rifle(d).item_id = "nope"; }, "missing_item", "gun-1",
     "Referenced item is absent from this source snapshot."},
    {"unavailable_stack", [](auto& d) { d.stacks[0].item_id = "itm-wip"; }, "unavailable_item", "st-bandage",
     "Item availability is unconfirmed or marked work in progress. Keep it in a private draft."},
    {"unavailable_equipped", [](auto& d) {
         d.equipment.push_back({"hat", "itm-wip", EquipmentLocation::plain(EquipmentLocationKind::helmet), {}, {}, {}, {}}); },
     "unavailable_item", "hat",
     "Prototype (Helmet) is unconfirmed or marked work in progress in the source catalog. Keep it in a private draft."},
    {"unavailable_attachment", [](auto& d) { rifle(d).attachments.push_back({"Sight", "itm-wip"}); },
     "unavailable_item", "gun-1",
     "Prototype fitted to Example Rifle (Primary) is unconfirmed or marked work in progress in the source catalog. "
     "Keep it in a private draft."},
    {"unverified_location", [](auto& d) { rifle(d).location = EquipmentLocation::other_text("belt"); },
     "unverified_location", "gun-1", "This equipment location has no verified carry rule."},
    {"wrong_slot", [](auto& d) { rifle(d).item_id = "itm-pistol"; rifle(d).magazine.reset();
         // The rifle's magazine is removed and the pistol gets ten rounds of its own, so the row
         // is about a sidearm sitting in the primary location and not about a leftover rifle
         // magazine.
         rifle(d).loaded_ammo = AmmoState{"itm-9mm", 10}; }, "wrong_slot", "gun-1",
     "Source equipSlots does not allow this location."},
    {"internal_capacity", [](auto& d) { d.equipment.push_back({"p", "itm-pistol",
         EquipmentLocation::plain(EquipmentLocationKind::sidearm), {}, {}, AmmoState{"itm-9mm", 31}, {}}); },
     "internal_capacity_unverified", "p",
     "Internal magazine capacity is not verified by this source; retain this configuration as a private draft."},
    {"chamber_count", [](auto& d) { rifle(d).chambered = AmmoState{"itm-556", 2}; }, "chamber_count", "gun-1",
     "A chambered round must be a single round."},
    {"weapon_ammo_incomplete", [](auto& d) { rifle(d).magazine->loaded_rounds = 0; }, "weapon_ammo_incomplete",
     "gun-1", "Weapon ammunition configuration is incomplete.", ValidationState::incomplete},
    {"invalid_ammo", [](auto& d) { rifle(d).chambered = AmmoState{"itm-bandage", 1}; }, "invalid_ammo", "gun-1",
     "Loaded contents must be ammunition with a positive round count."},
    {"incompatible_ammo", [](auto& d) { rifle(d).magazine->ammo_item_id = "itm-9mm"; }, "incompatible_ammo",
     "gun-1", "Ammunition does not have a verified matching calibre for this weapon."},
    {"spare_incompatible_ammo", [](auto& d) {
         // Stack and magazine name the same item and 30 of 30 rounds is a valid load, which leaves
         // the calibre match as the thing under test.
         d.stacks.push_back(spare("sp", "itm-mag-loose", 1, {"itm-mag-loose", 30, 30, "itm-556"}, 0)); },
     "incompatible_ammo", "sp", "Spare magazine ammunition has no verified compatible calibre."},
    {"stack_limit", [](auto& d) { d.stacks[0].quantity = 11; }, "stack_limit", "st-bandage",
     "Quantity exceeds the source stack limit; split into separate physical stacks."},
    {"magazine_identity", [](auto& d) {
         // The stack is one item while its magazine contents name another. With zero rounds
         // loaded, no ammunition identity is needed, so the mismatch stands alone.
         d.stacks.push_back(spare("sp", "itm-mag30", 1, {"itm-mag-loose", 30, 0, {}}, 0)); },
     "magazine_identity", "sp", "Loaded spare magazine contents must belong to this single magazine instance."},
    {"invalid_magazine", [](auto& d) { rifle(d).magazine->capacity = 20; rifle(d).magazine->loaded_rounds = 20; },
     "invalid_magazine", "gun-1", "Magazine identity, capacity or loaded count does not match the source."},
    {"incompatible_magazine", [](auto& d) { rifle(d).magazine->item_id = "itm-mag-loose"; },
     "incompatible_magazine", "gun-1", "Source does not explicitly allow this magazine on the selected weapon."},
    {"missing_loaded_ammo", [](auto& d) { rifle(d).magazine->ammo_item_id.reset(); }, "missing_loaded_ammo",
     "gun-1", "Loaded magazine has no ammunition identity."},
    {"quickslot_target_unavailable", [](auto& d) { d.quickSlots.push_back({0, "gun-1"}); },
     "quickslot_target_unavailable", "gun-1",
     "Quick access must reference a personal carried item, not a vehicle or equipped weapon."},
    {"quickslot_item_unverified", [](auto& d) { d.quickSlots.push_back({0, "st-ammo"}); },
     "quickslot_item_unverified", "st-ammo", "This item's quick-access eligibility is not established by the source."},
    {"invalid_transport", [](auto& d) { d.transport = TransportPlan{"car", "itm-bandage", {}}; },
     "invalid_transport", "car", "Transport must be a source vehicle."},
    {"cargo_placement_conflict", [](auto& d) {
         auto entry = cargo("c1", "itm-crate", 1, Placement{"car:0", 0, 0, false});
         // Changes only the outer copy of the placement: the inner stack still says column 0 while
         // this one now says column 2.
         entry.placement->x = 2;
         d.transport = TransportPlan{"car", "itm-truck", {entry}}; },
     "cargo_placement_conflict", "c1", "Cargo placement fields disagree."},
    {"cargo_capacity_unverified", [](auto& d) {
         d.transport = TransportPlan{"car", "itm-buggy", {cargo("c1", "itm-crate", 1, Placement{"car:0", 0, 0, false})}}; },
     "cargo_capacity_unverified", "car",
     "Vehicle cargo capacity is not provided; contents are retained in a private transport plan."},
    {"cargo_overflow", [](auto& d) {
         // Unplaced cargo is reported against the vehicle, not against c1. The next row, where the
         // crate has a bad placement, is reported against the crate itself.
         d.transport = TransportPlan{"car", "itm-truck", {cargo("c1", "itm-crate", 1, std::nullopt)}}; },
     "cargo_overflow", "car", "Vehicle cargo includes unplaced items."},
    {"cargo_placement_finding", [](auto& d) {
         // Starting at column 3, the crate runs over the edge of the compartment. The finding
         // keeps the code and wording used for personal stacks, as the out_of_bounds row further
         // down shows.
         d.transport = TransportPlan{"car", "itm-truck", {cargo("c1", "itm-crate", 1, Placement{"car:0", 3, 0, false})}}; },
     "out_of_bounds", "c1", "manual placement crosses the compartment boundary"},
    {"source_review_empty", [](auto& d) { d.sourceVersion.clear(); }, "source_review_required", std::nullopt,
     "Review this draft against the current item snapshot before publishing.", ValidationState::incomplete},
    {"source_review_stale", [](auto& d) { d.sourceVersion = "2026-01-01"; }, "source_review_required", std::nullopt,
     "Review this draft against the current item snapshot before publishing.", ValidationState::stale},

    // The consistency pass.
    {"malformed", [](auto& d) { d.name.assign(257, 'n'); d.tags.assign(33, ""); }, "malformed", std::nullopt,
     "document text exceeds bounds"},
    {"duplicate_instance", [](auto& d) { d.stacks[1].instance_id = "gun-1"; }, "duplicate_instance", "gun-1",
     "physical instance ID occurs more than once"},
    {"duplicate_transport", [](auto& d) { d.transport = TransportPlan{"bp", "itm-truck", {}}; },
     "duplicate_instance", "bp", "transport instance ID occurs more than once"},
    {"duplicate_cargo", [](auto& d) {
         // The cargo reuses the ID of a personal stack, which shows that instance IDs must be
         // unique across personal items and vehicle cargo together.
         d.transport = TransportPlan{"car", "itm-truck", {cargo("st-ammo", "itm-crate", 1, Placement{"car:0", 0, 0, false})}}; },
     "duplicate_instance", "st-ammo", "cargo instance ID occurs more than once"},
    {"invalid_quantity", [](auto& d) {
         d.transport = TransportPlan{"car", "itm-truck", {cargo("c1", "itm-crate", 0, Placement{"car:0", 0, 0, false})}}; },
     "invalid_quantity", "c1", "cargo quantity must be positive"},
    {"only_weapons", [](auto& d) { rifle(d).item_id = "itm-banner"; rifle(d).magazine.reset(); },
     "wrong_slot", "gun-1", "only weapons may occupy primary, sidearm, specialist or sling locations"},
    {"weapon_location", [](auto& d) { d.equipment.push_back({"hg", "itm-odd-gun",
         EquipmentLocation::plain(EquipmentLocationKind::helmet), {}, {}, {}, AmmoState{"itm-9mm", 1}}); },
     "wrong_slot", "hg", "weapon must use a primary, sidearm, specialist or verified sling location"},
    {"equip_slots_other", [](auto& d) { d.equipment.push_back({"ch", "itm-charm",
         EquipmentLocation::other_text("belt"), {}, {}, {}, {}}); },
     "wrong_slot", "ch", "source equipSlots does not allow this location"},
    {"duplicate_slot", [](auto& d) { auto extra = field_pack(); extra.instance_id = "bp2";
         // The copy gets its own ID first; otherwise it would also count as a duplicate instance.
         // Of the two packs in the same slot, the later one is reported.
         d.equipment.push_back(extra); },
     "duplicate_slot", "bp2", "only one item may occupy this equipped slot"},
    {"fitting_finding", [](auto& d) { rifle(d).attachments.push_back({"Muzzle", "itm-sight"}); },
     "socket_mismatch", "gun-1", "attachment slot Sight does not match socket Muzzle"},
    {"invalid_magazine_load", [](auto& d) { rifle(d).magazine->loaded_rounds = 31; }, "invalid_magazine_load",
     "gun-1", "loaded rounds exceed magazine capacity"},
    {"magazine_capacity_mismatch", [](auto& d) { rifle(d).magazine->capacity = 20; rifle(d).magazine->loaded_rounds = 20; },
     "magazine_capacity_mismatch", "gun-1", "magazine capacity does not match the catalog"},
    {"duplicate_loaded_ammo", [](auto& d) { rifle(d).loaded_ammo = AmmoState{"itm-556", 20}; },
     "duplicate_loaded_ammo", "gun-1", "magazine ammo and loaded ammo fields disagree"},
    {"sling_not_verified", [](auto& d) {
         // Two weapons on slings ask for more than the fixture backpack declares. The finding is
         // about the total, so it names no instance, unlike the index check in the next row.
         auto a = loaded_rifle(); a.instance_id = "s0"; a.location = EquipmentLocation::sling(0);
         auto b = loaded_rifle(); b.instance_id = "s1"; b.location = EquipmentLocation::sling(1);
         d.equipment.push_back(a); d.equipment.push_back(b); },
     "sling_not_verified", std::nullopt, "extra weapon requires a declared weapon sling on the current backpack"},
    {"sling_index_unavailable", [](auto& d) {
         // A single sling weapon is still refused when its index is too high. Index 1 blocks here,
         // while a rifle at index 0 in WeaponAmmoWarningCarriesLocationAndRepair gets no further
         // than a warning.
         auto a = loaded_rifle(); a.instance_id = "s1"; a.location = EquipmentLocation::sling(1);
         d.equipment.push_back(a); },
     "sling_index_unavailable", "s1", "sling index is outside the current backpack's declared capacity"},
    {"no_container", [](auto& d) { d.equipment.pop_back(); }, "no_container", "st-bandage",
     "placed stack has no equipped backpack or container"},
    {"quickslot_unverified", [](auto& d) { d.quickSlots.push_back({0, "st-bandage"}); }, "quickslot_unverified",
     "st-bandage", "quick slot is not provided by the equipped vest"},
    {"quickslot_target_missing", [](auto& d) {
         // The vest is needed so that quick slot 0 exists. Without it the slot itself would be
         // unverified, as in the row above, whatever it points to.
         d.equipment.push_back({"v", "itm-vest", EquipmentLocation::plain(EquipmentLocationKind::vest), {}, {}, {}, {}});
         d.quickSlots.push_back({0, "ghost"}); },
     "quickslot_target_missing", "ghost", "quick slot references no physical instance"},
    {"duplicate_quickslot", [](auto& d) {
         d.equipment.push_back({"v", "itm-vest", EquipmentLocation::plain(EquipmentLocationKind::vest), {}, {}, {}, {}});
         // Both entries use index 1 but name different targets, so the clash is over the index.
         // The second entry, bp, is the one reported.
         d.quickSlots.push_back({1, "st-bandage"}); d.quickSlots.push_back({1, "bp"}); },
     "duplicate_quickslot", "bp", "quick slot index is assigned more than once"},
    {"overlap", [](auto& d) { d.stacks[1].placement->x = 0; }, "overlap", "st-bandage", "manual placements overlap"},
    {"out_of_bounds", [](auto& d) { d.stacks[1].placement->y = 5; }, "out_of_bounds", "st-ammo",
     "manual placement crosses the compartment boundary"},
    {"rotation_unverified", [](auto& d) { d.stacks[1].placement->rotated = true; }, "rotation_unverified", "st-ammo",
     "rotation is not source-verified"},
    {"missing_dimensions", [](auto& d) { d.stacks.push_back(placed_stack("st-sight", "itm-sight", 1, "bp:1", 0, 0)); },
     "missing_dimensions", "st-sight", "no source footprint is available"},
    {"unknown_compartment", [](auto& d) { d.stacks[1].placement->compartment_id = "bp:7"; },
     "unknown_compartment", "st-ammo", "placement names an unknown compartment"},
    {"magazine_quantity", [](auto& d) {
         // The magazine holds no rounds and quantity 2 is still refused. Having magazine contents
         // attached is enough to make the stack a single physical item.
         d.stacks.push_back(spare("sp", "itm-mag30", 2, {"itm-mag30", 30, 0, {}}, 0)); },
     "magazine_quantity", "sp", "a loaded spare magazine must have quantity one"},
    {"spare_magazine_load", [](auto& d) {
         d.stacks.push_back(spare("sp", "itm-mag30", 1, {"itm-mag30", 30, 31, "itm-556"}, 0)); },
     "invalid_magazine_load", "sp", "loaded rounds exceed spare magazine capacity"},
    {"spare_capacity_mismatch", [](auto& d) {
         // Capacity 20 disagrees with the catalog, while zero loaded rounds stay within either
         // capacity, so this cannot turn into the overload issue of the row above.
         d.stacks.push_back(spare("sp", "itm-mag30", 1, {"itm-mag30", 20, 0, {}}, 0)); },
     "magazine_capacity_mismatch", "sp", "spare magazine capacity does not match the catalog"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Codes, CarryIssue, ::testing::ValuesIn(carry_cases),
                         [](auto const& info) { return std::string(info.param.name); });

// Codes that the carry pass also records for the same instance: the pass's
// own phrases, seen before de-duplication keeps the carry pass's sentence.
TEST(ConsistencyPass, RecordsItsOwnPhrasesBehindTheCarryPass) {
    // Simpler than IssueCase: each finding here belongs to an instance, and the pass run on its
    // own yields no overall state to compare.
    struct Case {
        std::function<void(LoadoutDocument&)> edit;
        char const* code;
        char const* instance;
        char const* message;
    };
    // clang-format off
    Case const cases[] = {
        {[](auto& d) { rifle(d).item_id = "nope"; }, "missing_item", "gun-1", "item is missing or retired in this catalog"},
        {[](auto& d) { d.equipment[1].item_id = "itm-wip"; }, "unavailable_item", "bp",
         "item is not confirmed obtainable; retain as a private draft"},
        {[](auto& d) { d.equipment[1].item_id = "itm-bandage"; }, "wrong_slot", "bp", "item does not match its equipped location"},
        {[](auto& d) { d.stacks[0].item_id = "nope"; }, "missing_item", "st-bandage", "stack item is missing or retired in this catalog"},
        {[](auto& d) { d.stacks[0].quantity = 11; }, "stack_limit", "st-bandage", "stack quantity exceeds the bounded source limit"},
        {[](auto& d) { rifle(d).magazine->ammo_item_id = "itm-9mm"; }, "incompatible_ammo", "gun-1",
         "magazine and loaded ammunition calibres differ"},
        {[](auto& d) { d.stacks.push_back(spare("sp", "itm-mag30", 1, {"itm-mag30", 30, 30, "itm-9mm"}, 0)); },
         "incompatible_ammo", "sp", "spare magazine and ammunition calibres differ"},
        {[](auto& d) { d.transport = TransportPlan{"car", "itm-truck", {cargo("c1", "nope", 1, {})}}; },
         "missing_item", "c1", "cargo item is missing or retired in this catalog"},
        {[](auto& d) { d.transport = TransportPlan{"car", "itm-truck", {cargo("c1", "itm-wip", 1, {})}}; },
         "unavailable_item", "c1", "cargo item is not confirmed obtainable"},
        {[](auto& d) { d.transport = TransportPlan{"car", "itm-truck", {cargo("c1", "itm-crate", 5, {})}}; },
         "stack_limit", "c1", "cargo quantity exceeds source maxStack"},
    };
    // clang-format on
    for (auto const& c : cases) {
        // A new document for each case keeps one edit from leaking into the next.
        auto document = clean_document();
        c.edit(document);
        std::vector<ValidationIssue> issues;
        (void)carry_consistency_pass(fixture_catalog(), document, issues);
        auto const* issue = find_issue(issues, c.code, std::string(c.instance));
        // Being fatal, this ends the whole test at the first missing issue, so later cases are not
        // tried. The message names the code and instance because the loop has no test name for
        // each case.
        ASSERT_NE(issue, nullptr) << c.code << " " << c.instance << "\n" << describe(issues);
        EXPECT_EQ(issue->message, c.message);
    }
}

// The magazine stays in place while the item holding it changes, so the check has to compare the
// magazine with whatever is now equipped. The same banner in this location also draws wrong_slot
// in the table above; here only the magazine finding is looked up.
TEST(ConsistencyPass, MagazineFitsAndCapacityAgainstTheInsertedWeapon) {
    auto document = clean_document();
    rifle(document).item_id = "itm-banner"; // the magazine's fits list names only the rifle
    std::vector<ValidationIssue> issues;
    (void)carry_consistency_pass(fixture_catalog(), document, issues);
    auto const* issue = find_issue(issues, "incompatible_magazine", std::string("gun-1"));
    ASSERT_NE(issue, nullptr) << describe(issues);
    EXPECT_EQ(issue->message, "magazine does not fit this weapon");
}

// Runs only the consistency pass on the fixture catalog and returns its raw findings. The facts
// are handed over when the caller supplies a place for them and are dropped otherwise.
std::vector<ValidationIssue> consistency(LoadoutDocument const& document, ConsistencyFacts* facts = nullptr) {
    std::vector<ValidationIssue> issues;
    auto result = carry_consistency_pass(fixture_catalog(), document, issues);
    if (facts)
        *facts = std::move(result);
    return issues;
}

// The banner is refused in the primary location by the only_weapons row but accepted as a
// specialist item. A bandage in the same place is refused, so the location is not open to any
// non-weapon.
TEST(ConsistencyPass, SpecialistLocationAcceptsDeclaredNonWeapons) {
    auto document = clean_document();
    document.equipment.push_back(
        {"flag", "itm-banner", EquipmentLocation::plain(EquipmentLocationKind::specialist), {}, {}, {}, {}});
    // The issue vector is a temporary here, which is fine because the pointer is only compared
    // with null. The second half reads the message, so it keeps the vector in a named variable.
    EXPECT_EQ(find_issue(consistency(document), "wrong_slot", std::string("flag")), nullptr);

    document.equipment.back().item_id = "itm-bandage";
    auto const issues = consistency(document);
    auto const* issue = find_issue(issues, "wrong_slot", std::string("flag"));
    ASSERT_NE(issue, nullptr) << describe(issues);
    EXPECT_EQ(issue->message, "only weapons may occupy primary, sidearm, specialist or sling locations");
}

// Puts two weapons, s0 and s1, on slings and changes only what the backpack offers: first twelve
// slings, then a backpack item the catalog does not have.
TEST(ConsistencyPass, SlingCapacityComesFromTheBackpack) {
    auto with_slings = [](std::string pack_item) {
        auto document = clean_document();
        document.equipment[1].item_id = std::move(pack_item);
        // The stacks sit in the backpack's compartments. Clearing them keeps placement findings
        // out of the way when the backpack item cannot be found.
        document.stacks.clear();
        for (std::uint8_t i : {0, 1}) {
            auto extra = loaded_rifle();
            extra.instance_id = "s" + std::to_string(i);
            extra.location = EquipmentLocation::sling(i);
            document.equipment.push_back(extra);
        }
        return document;
    };
    auto wide = fixture_items();
    for (auto& item : wide) {
        if (item.id == "itm-pack")
            item.weapon_slings = 12;
    }
    auto const wide_catalog = make_catalog(wide);
    std::vector<ValidationIssue> issues;
    (void)carry_consistency_pass(wide_catalog, with_slings("itm-pack"), issues);
    // Two weapons are within twelve slings and index 1 is below twelve, so neither the total nor
    // the index may be reported.
    EXPECT_EQ(find_issue(issues, "sling_not_verified", std::nullopt), nullptr) << describe(issues);
    EXPECT_EQ(find_issue(issues, "sling_index_unavailable", std::string("s1")), nullptr) << describe(issues);

    // A backpack whose item is not found gives no slings and no compartments.
    ConsistencyFacts facts;
    auto const missing = consistency(with_slings("gone"), &facts);
    EXPECT_NE(find_issue(missing, "sling_not_verified", std::nullopt), nullptr) << describe(missing);
    // With no backpack item found, even index 0 is out of range, although the ordinary fixture
    // backpack takes a weapon there.
    EXPECT_NE(find_issue(missing, "sling_index_unavailable", std::string("s0")), nullptr);
    EXPECT_TRUE(facts.backpackWithoutCompartments);
}

TEST(ConsistencyPass, UnlockRoleDefaultsToAccount) {
    auto items = fixture_items();
    for (auto& item : items) {
        if (item.id == "itm-helmet")
            item.unlock = Unlock{"", 4, 100};
    }
    auto const catalog = make_catalog(items);
    auto document = clean_document();
    document.equipment.push_back(
        {"hat", "itm-helmet", EquipmentLocation::plain(EquipmentLocationKind::helmet), {}, {}, {}, {}});
    document.preferences.unlockLevels = {{"", 9}, {"account", 3}};
    std::vector<ValidationIssue> issues;
    auto const facts = carry_consistency_pass(catalog, document, issues);
    // The helmet asks for level 4 and the document supplies levels 9 and 3. Level 9 would have met
    // the requirement, so this result shows that the account entry, with 3, is the one compared.
    EXPECT_EQ(facts.unmetPrerequisites, std::vector<std::string>{"account level 4"});
}

// The consistency pass only asks whether a quick slot's target exists, and the transport counts as
// existing. Refusing targets that are not personal items falls to the carry pass, under
// quickslot_target_unavailable.
TEST(ConsistencyPass, QuickSlotsMayNameTheTransport) {
    auto document = clean_document();
    document.equipment.push_back(
        {"v", "itm-vest", EquipmentLocation::plain(EquipmentLocationKind::vest), {}, {}, {}, {}});
    document.transport = TransportPlan{"car", "itm-truck", {}};
    document.quickSlots = {{0, "car"}, {2, "st-bandage"}, {3, "st-ammo"}};
    auto const issues = consistency(document);
    EXPECT_EQ(find_issue(issues, "quickslot_target_missing", std::string("car")), nullptr)
        << describe(issues);
    // The vest provides index 2 but not index 3, so of the two personal stacks only st-ammo is
    // reported.
    EXPECT_EQ(find_issue(issues, "quickslot_unverified", std::string("st-bandage")), nullptr);
    EXPECT_NE(find_issue(issues, "quickslot_unverified", std::string("st-ammo")), nullptr);
}

// The carry pass compares tabs exactly; the totals fold ASCII case.
TEST(CarryValidation, AmmunitionTabIsComparedExactly) {
    auto items = fixture_items();
    auto shouted = make_item("itm-556-caps", "ammo-556-caps", "5.56 Caps", "Ammunition");
    // Calibre, stack limit and footprint are filled in so that the tab's spelling is the one thing
    // that can fail. Without a stack limit or a footprint the stack would raise issues of its own.
    shouted.calibre = "5.56";
    shouted.max_stack = 120;
    shouted.grid_size = CellList{1, 1};
    items.push_back(shouted);
    auto const catalog = make_catalog(items);
    auto document = clean_document();
    document.stacks[1].item_id = "itm-556-caps";
    rifle(document).magazine->ammo_item_id = "itm-556-caps";
    auto const result = carry_validate_document(catalog, document);
    EXPECT_NE(find_issue(result.issues, "invalid_ammo", std::string("gun-1")), nullptr)
        << describe(result.issues);
    // The reserve stack now uses the recased item and its rounds are still counted, even though
    // the same item is refused as loaded ammunition.
    EXPECT_EQ(result.totals.reserveRounds, 60u);
}

// Two missing attachments in different sockets share the code and the instance gun-1, so a single
// issue remains. The second half covers a clash between the passes: both report the missing rifle
// in different words, and the carry pass's words must be the ones found.
TEST(CarryValidation, DeduplicationKeepsTheCarryPassSentence) {
    auto document = clean_document();
    rifle(document).attachments = {{"Sight", "gone-1"}, {"Muzzle", "gone-2"}};
    auto const result = validate(document);
    auto const count =
        std::ranges::count_if(result.issues, [](auto const& i) { return i.code == "missing_item"; });
    EXPECT_EQ(count, 1) << describe(result.issues);

    document = clean_document();
    rifle(document).item_id = "nope";
    auto const missing = validate(document);
    auto const* issue = find_issue(missing.issues, "missing_item", std::string("gun-1"));
    ASSERT_NE(issue, nullptr);
    EXPECT_EQ(issue->message, "Referenced item is absent from this source snapshot.");
}

// Name and tags both break their bounds, yet only one malformed issue may come out. The malformed
// row in the table makes the same edit and pins which message is kept: the one about text.
TEST(CarryValidation, ShapeBoundsBecomeOneMalformedIssue) {
    auto document = clean_document();
    document.name.assign(257, 'n');
    document.tags.assign(33, "");
    auto const result = validate(document);
    auto const count =
        std::ranges::count_if(result.issues, [](auto const& i) { return i.code == "malformed"; });
    EXPECT_EQ(count, 1);
}

// An empty magazine is a warning, not an error, so the state ends as incomplete instead of
// blocked. The first sling is reported under the location word secondary.
TEST(CarryValidation, WeaponAmmoWarningCarriesLocationAndRepair) {
    auto document = clean_document();
    rifle(document).location = EquipmentLocation::sling(0);
    rifle(document).magazine->loaded_rounds = 0;
    auto const result = validate(document);
    auto const* issue = find_issue(result.issues, "weapon_ammo_incomplete", std::string("gun-1"));
    ASSERT_NE(issue, nullptr) << describe(result.issues);
    EXPECT_EQ(issue->severity, IssueSeverity::warning);
    EXPECT_EQ(issue->location, std::optional<std::string>("secondary"));
    EXPECT_EQ(issue->suggestedRepair,
              std::optional<std::string>(
                  "Select a compatible magazine and ammunition, or retain this as a draft."));
    EXPECT_EQ(result.validationState, ValidationState::incomplete) << describe(result.issues);
}

// Covers how the state is chosen when several conditions meet. Errors win over everything else, so
// a quantity of 11 blocks the document whether its source version is outdated or empty. Gaps in
// knowledge, such as an unplaced stack, only make it incomplete.
TEST(CarryValidation, StateRule) {
    struct Case {
        char const* name;
        std::function<void(LoadoutDocument&)> edit;
        ValidationState state;
    };
    // clang-format off
    Case const cases[] = {
        {"empty document", [](auto& d) { d.equipment.clear(); d.stacks.clear(); }, ValidationState::incomplete},
        {"error beats stale", [](auto& d) { d.sourceVersion = "old"; d.stacks[0].quantity = 11; }, ValidationState::blocked},
        {"error beats empty source", [](auto& d) { d.sourceVersion.clear(); d.stacks[0].quantity = 11; }, ValidationState::blocked},
        {"unplaced stack", [](auto& d) { d.stacks[0].placement.reset(); }, ValidationState::incomplete},
        {"backpack without compartments", [](auto& d) { d.equipment[1].item_id = "itm-bare-pack"; d.stacks.clear(); },
         ValidationState::incomplete},
        {"stack limit unknown in cargo", [](auto& d) {
             // The flare has no stack limit in the catalog. As vehicle cargo that leaves the
             // document incomplete, while the next case carries the same item as a personal stack
             // and is blocked.
             d.transport = TransportPlan{"car", "itm-truck", {cargo("c1", "itm-flare", 1, Placement{"car:0", 0, 0, false})}}; },
         ValidationState::incomplete},
        {"personal stack without maxStack is blocked", [](auto& d) {
             d.stacks.push_back(placed_stack("fl", "itm-flare", 3, "bp:1", 0, 0)); }, ValidationState::blocked},
        {"pouch is a container", [](auto& d) {
             // The backpack is the last equipment entry, so this removes it. The stacks are then
             // replaced as well, because the old ones name compartments of a backpack that is
             // gone. Compartment IDs are the container's instance ID, a colon and an index, hence
             // pouch:0.
             d.equipment.pop_back();
             d.equipment.push_back({"pouch", "itm-pouch", EquipmentLocation::plain(EquipmentLocationKind::traversal), {}, {}, {}, {}});
             d.stacks = {placed_stack("st-b", "itm-bandage", 5, "pouch:0", 0, 0)}; }, ValidationState::referenceChecked},
        {"clean", [](auto&) {}, ValidationState::referenceChecked},
    };
    // clang-format on
    for (auto const& c : cases) {
        auto document = clean_document();
        c.edit(document);
        auto const result = validate(document);
        // Not fatal, so the remaining cases still run; the case name in the output tells which one
        // failed.
        EXPECT_EQ(result.validationState, c.state) << c.name << "\n" << describe(result.issues);
    }
}

// Two equipped containers no longer make each other's stacks fail: each bag
// judges only the stacks placed in its own compartments.
TEST(CarryValidation, TwoContainersJudgeOnlyTheirOwnStacks) {
    auto document = clean_document();
    document.equipment.push_back(
        {"pouch", "itm-pouch", EquipmentLocation::plain(EquipmentLocationKind::traversal), {}, {}, {}, {}});
    // The grenade is placed in the pouch while the original stacks stay in the backpack. If each
    // container checked every stack, pouch:0 would be an unknown compartment to the backpack, and
    // the backpack's compartments would be unknown to the pouch.
    document.stacks.push_back(placed_stack("st-g", "itm-grenade", 1, "pouch:0", 1, 1));
    auto const result = validate(document);
    EXPECT_TRUE(result.issues.empty()) << describe(result.issues);
    EXPECT_EQ(result.validationState, ValidationState::referenceChecked);
}

// Fixes the exact JSON text, including key order. Absent optional values are written as null
// instead of being left out, so each issue object has the same keys. The first issue has every
// field filled and the second has only the required ones.
TEST(CarryValidation, IssueJsonForm) {
    std::string out;
    json::Writer writer(out);
    writer.begin_array();
    validation_issue_write(
        writer, ValidationIssue{IssueSeverity::warning, "weapon_ammo_incomplete", "gun-1", "primary",
                                "Weapon ammunition configuration is incomplete.", "Repair.", "Evidence"});
    validation_issue_write(
        writer, ValidationIssue{IssueSeverity::error, "malformed", {}, {}, "tags exceed bounds", {}, {}});
    writer.end_array();
    EXPECT_EQ(
        out,
        R"([{"severity":"warning","code":"weapon_ammo_incomplete","instanceId":"gun-1","location":"primary",)"
        R"("message":"Weapon ammunition configuration is incomplete.","suggestedRepair":"Repair.",)"
        R"("sourceEvidence":"Evidence"},{"severity":"error","code":"malformed","instanceId":null,)"
        R"("location":null,"message":"tags exceed bounds","suggestedRepair":null,"sourceEvidence":null}])");
    EXPECT_EQ(validation_state_word(ValidationState::referenceChecked), "referenceChecked");
    EXPECT_EQ(validation_state_word(ValidationState::gameVerified), "gameVerified");
}

// A missing unlock level is listed but raises no issue: with medic at 3 against a required 5 the
// document still ends as referenceChecked.
TEST(CarryValidation, UnmetPrerequisitesAndTotals) {
    auto document = clean_document();
    document.equipment.push_back(
        {"hat", "itm-helmet", EquipmentLocation::plain(EquipmentLocationKind::helmet), {}, {}, {}, {}});
    document.preferences.unlockLevels = {{"medic", 3}};
    auto const result = validate(document);
    EXPECT_EQ(result.unmetPrerequisites, std::vector<std::string>{"medic level 5"});
    EXPECT_EQ(result.totals.unlockCost, std::optional<std::int64_t>(15000));
    EXPECT_EQ(result.validationState, ValidationState::referenceChecked) << describe(result.issues);

    // Level 5 against a required 5 is enough, so the comparison includes the required level
    // itself.
    document.preferences.unlockLevels = {{"medic", 5}};
    EXPECT_TRUE(validate(document).unmetPrerequisites.empty());
}

// Names the weapon, magazine, ammunition and one stack by slug while the other stack keeps its ID.
// Reaching referenceChecked means that the fit and calibre checks work on the resolved items and
// not on the text stored in the document.
TEST(CarryValidation, ItemsResolveBySlugWhenNoIdMatches) {
    auto document = clean_document();
    rifle(document).item_id = "rifle";
    rifle(document).magazine = MagazineState{"mag30", 30, 30, "ammo-556"};
    document.stacks[0].item_id = "bandage";
    auto const result = validate(document);
    EXPECT_EQ(result.validationState, ValidationState::referenceChecked) << describe(result.issues);
}

} // namespace
} // namespace roost
