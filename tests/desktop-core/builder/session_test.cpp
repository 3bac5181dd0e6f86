/*
 * Sends JSON actions to a builder session and checks what they do to the draft, the undo and redo
 * histories, the flags and the status text. Effective edits must be recorded, while edits without
 * effect and refused ones must leave the whole session equal to a copy taken before. Read-only
 * sessions and the bounds check on opening have tests of their own. At the end, a long run of
 * random actions checks the same rules on drafts that no test spells out.
 */
#include "builder_fixture.hpp"
#include "desktop-core/loadout/bounds.hpp"

#include <fmt/format.h>
#include <random>

namespace roost::testing {
namespace {

using Session = BuilderFixture;

// A different number makes an effective edit, while repeating the current one makes an edit that
// changes nothing. The tests rely on both.
std::string rename(int n) {
    return fmt::format(R"({{"type":"setName","name":"Kit {}"}})", n);
}

TEST_F(Session, EffectiveEditsRecordUndoStepsUpToTwenty) {
    // A new session has nothing in either history, and asking for a step is then an error, not a
    // silent success.
    EXPECT_EQ(error_code(apply(R"({"type":"undo"})")), "nothing_to_undo");
    EXPECT_EQ(error_code(apply(R"({"type":"redo"})")), "nothing_to_redo");
    for (int i = 1; i <= 25; ++i)
        must(rename(i));
    // The 25 edits leave the states before them: the original name and Kit 1 to Kit 24. With room
    // for twenty, Kit 5 to Kit 24 remain, so twenty undos end at Kit 5 and not at the original.
    EXPECT_EQ(session.undo_history.size(), builder_history_limit);
    EXPECT_TRUE(session.dirty);
    EXPECT_EQ(session.status, "Changes are not saved.");
    for (int i = 0; i < 20; ++i)
        must(R"({"type":"undo"})");
    EXPECT_EQ(draft().name, "Kit 5") << "the five oldest steps fell out";
    EXPECT_EQ(error_code(apply(R"({"type":"undo"})")), "nothing_to_undo");
    EXPECT_EQ(session.redo_history.size(), builder_history_limit);
    EXPECT_EQ(session.status, "Last builder change undone.");
    // The last state undone was Kit 6, so it is the first to come back.
    must(R"({"type":"redo"})");
    EXPECT_EQ(draft().name, "Kit 6");
    EXPECT_EQ(session.status, "Undone change restored.");
}

TEST_F(Session, RedoRestoresTheNewestUndoneAndAnEditClearsIt) {
    for (int i = 1; i <= 3; ++i)
        must(rename(i));
    // Two undos lead from Kit 3 to Kit 1 and leave Kit 2 and Kit 3 to redo. Redo must bring Kit 2,
    // the one undone last.
    must(R"({"type":"undo"})");
    must(R"({"type":"undo"})");
    EXPECT_EQ(session.redo_history.size(), 2u);
    must(R"({"type":"redo"})");
    EXPECT_EQ(draft().name, "Kit 2");
    // Kit 3 could still be redone here. A new edit starts another line of changes, so that step
    // has to go.
    must(rename(9));
    EXPECT_TRUE(session.redo_history.empty());
}

TEST_F(Session, AnEditThatChangesNothingRecordsNothing) {
    must(rename(1));
    must(rename(2));
    // The undo leaves a redo step behind, so the comparison below would notice if the repeated
    // name cleared it.
    must(R"({"type":"undo"})");
    // Set by hand to values that an effective edit would overwrite, so that any such change shows.
    session.dirty = false;
    session.sync_status = LoadoutSyncStatus::synced;
    session.status = "Saved.";
    BuilderSession const before = session;
    must(rename(1));
    EXPECT_EQ(session, before) << "same name: histories, flags and status stay";
}

TEST_F(Session, AFailingActionLeavesEverythingAsItWas) {
    must(R"({"type":"setEquipment","location":"primary","itemId":"rifle"})");
    must(R"({"type":"setEquipment","location":"backpack","itemId":"pack"})");
    // Takes the pack off again and leaves a redo step, so the comparison also covers the redo
    // history.
    must(R"({"type":"undo"})");
    session.sync_status = LoadoutSyncStatus::synced;
    BuilderSession const before = session;
    // Each fails after the rules already changed the draft in place.
    for (auto text : {std::string(R"({"type":"setEquipment","location":"primary","itemId":"pistol"})"),
                      R"({"type":"setAttachment","equipmentId":")" + last_equipment() +
                          R"(","socket":"Sight","itemId":"grip"})"}) {
        // Compared after each action, so that a change made by the first cannot be put down to the
        // second.
        EXPECT_FALSE(apply(text)) << text;
        EXPECT_EQ(session, before) << text;
    }
}

TEST_F(Session, AReadOnlySessionRefusesEveryAction) {
    LoadoutDocument published = draft();
    auto opened = builder_session_open(published, LoadoutVisibility::public_, LoadoutSyncStatus::synced,
                                       BuilderAccess::ReadOnly);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, "Published snapshot \u00b7 copy to edit");
    EXPECT_TRUE(opened->persisted);
    // From here on apply() works on the opened read-only session.
    session = std::move(*opened);
    BuilderSession const before = session;
    // This session has no steps to undo or redo, yet the error is read_only: access is checked
    // before the histories. The std::string conversions give the braced list one element type,
    // which auto needs.
    for (auto text : {rename(1), std::string(R"({"type":"undo"})"), std::string(R"({"type":"redo"})")}) {
        auto refused = apply(text);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "read_only");
        EXPECT_EQ(refused.error().message, "Copy this published loadout before editing it.");
    }
    EXPECT_EQ(session, before);
}

TEST_F(Session, OpeningChecksTheBounds) {
    LoadoutDocument bad = draft();
    // Breaks two bounds at once, so the message has to join several problems; the search for "; "
    // below depends on that.
    bad.tags.assign(40, "t");
    bad.schemaVersion = 9;
    auto opened = builder_session_open(bad, LoadoutVisibility::private_, LoadoutSyncStatus::local,
                                       BuilderAccess::Editable);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, "invalid_document");
    EXPECT_EQ(opened.error().message, loadout_bounds_join(loadout_document_check_bounds(bad)));
    EXPECT_NE(opened.error().message.find("; "), std::string::npos);
}

// Random edits, valid and not, against a draft that grows towards its
// bounds: the draft never leaves them, and a refused edit changes nothing.
TEST_F(Session, RandomActionsKeepTheBoundsAndRefusalsChangeNothing) {
    // With a fixed seed the same build draws the same actions in each run, so the step number in a
    // failure message can be reached again.
    std::mt19937 rng(20260907);
    // Returns a copy of an element. The list must not be empty, as the remainder by zero is
    // undefined; some_id checks for that before it calls.
    auto pick = [&](auto const& list) { return list[rng() % list.size()]; };
    // The maximum is included: number(3) gives 0 to 3.
    auto number = [&](unsigned max) { return rng() % (max + 1); };
    std::vector<std::string> const items = {"rifle", "itm-pistol", "mag30",   "ammo-556", "ammo-9mm",
                                            "sight", "suppressor", "grip",    "pack",     "bare-pack",
                                            "vest",  "bandage",    "grenade", "flare",    "truck",
                                            "crate", "helmet",     "banner",  "nope"};
    std::vector<std::string> const locations = {"primary",  "sidearm", "helmet", "vest",
                                                "backpack", "sling0",  "sling1", "Primary"};
    // Ids come from equipment, carried stacks and cargo whatever the action needs, so many actions
    // name an instance of the wrong sort. "none" stands in when the chosen list is empty, and in
    // one draw of four regardless.
    auto some_id = [&]() -> std::string {
        auto const& d = draft();
        switch (number(3)) {
        case 0:
            return d.equipment.empty() ? "none" : pick(d.equipment).instance_id;
        case 1:
            return d.stacks.empty() ? "none" : pick(d.stacks).instance_id;
        case 2:
            return d.transport && !d.transport->cargo.empty() ? pick(d.transport->cargo).stack.instance_id
                                                              : "none";
        default:
            return "none";
        }
    };
    // Indices up to 2 may lie past the bag's last compartment, and without a bag the id belongs to
    // nothing.
    auto bag_compartment = [&]() -> std::string {
        for (auto const& piece : draft().equipment)
            if (piece.location.kind == EquipmentLocationKind::backpack)
                return piece.instance_id + ":" + std::to_string(number(2));
        return "x:0";
    };
    auto boolean = [&] { return number(1) ? "true" : "false"; };
    auto next_action = [&]() -> std::string {
        // Sixteen equally likely values. Two of them add stacks, which helps the draft grow, and
        // 15 falls to the default, where undo or redo is drawn.
        switch (number(15)) {
        case 0:
            return fmt::format(R"({{"type":"setName","name":"{}"}})", std::string(number(100), 'n'));
        case 1: {
            std::string tags;
            // The count is drawn once, in the loop's first part. Drawn in the condition, it would
            // change with each round.
            for (unsigned i = 0, n = number(34); i < n; ++i)
                tags += (i ? ",\"" : "\"") + std::string(number(70), 't') + "\"";
            return fmt::format(R"({{"type":"setTags","tags":[{}]}})", tags);
        }
        case 2:
            // The placeholder for the item has no quotes of its own, since one draw in five must
            // give a bare null, which empties the location.
            return fmt::format(R"({{"type":"setEquipment","location":"{}","itemId":{}}})", pick(locations),
                               number(4) ? "\"" + pick(items) + "\"" : "null");
        case 3:
        case 4:
            // From zero up to two million, so amounts at both extremes are tried along with
            // ordinary ones.
            return fmt::format(R"({{"type":"addStack","itemId":"{}","quantity":{},"cargo":{}}})", pick(items),
                               pick(std::vector<unsigned>{0, 1, 3, 25, 130, 2'000'000}), boolean());
        case 5:
            return fmt::format(R"({{"type":"setStackQuantity","instanceId":"{}","quantity":{},"cargo":{}}})",
                               some_id(), number(150), boolean());
        case 6:
            return fmt::format(R"({{"type":"removeStack","instanceId":"{}","cargo":{}}})", some_id(),
                               boolean());
        case 7:
            return fmt::format(
                R"({{"type":"placeStack","instanceId":"{}","compartmentId":"{}","x":{},"y":{}}})", some_id(),
                bag_compartment(), number(4), number(5));
        case 8:
            return fmt::format(R"({{"type":"setQuickSlot","instanceId":"{}","slot":{}}})", some_id(),
                               number(4));
        case 9:
            return fmt::format(R"({{"type":"setTransport","itemId":"{}"}})", pick(items));
        case 10:
            return fmt::format(R"({{"type":"transferStack","instanceId":"{}","toCargo":{}}})", some_id(),
                               boolean());
        case 11:
            return fmt::format(R"({{"type":"setMagazine","equipmentId":"{}","itemId":"{}"}})", some_id(),
                               pick(items));
        case 12:
            return fmt::format(R"({{"type":"setLoadedAmmo","equipmentId":"{}","itemId":"{}","rounds":{}}})",
                               some_id(), pick(items), number(40));
        case 13:
            return fmt::format(R"({{"type":"setAttachment","equipmentId":"{}","socket":"{}","itemId":"{}"}})",
                               some_id(), pick(std::vector<std::string>{"Sight", "Muzzle", ""}), pick(items));
        case 14:
            return fmt::format(
                R"({{"type":"setSpareMagazineAmmo","instanceId":"{}","itemId":"{}","rounds":{},"cargo":{}}})",
                some_id(), pick(items), number(40), boolean());
        default:
            return number(1) ? R"({"type":"undo"})" : R"({"type":"redo"})";
        }
    };
    std::size_t refused = 0;
    for (int step = 0; step < 3000; ++step) {
        std::string const text = next_action();
        // A full copy for each step, because a refusal may come at any of them and equality covers
        // the histories and flags too.
        BuilderSession const before = session;
        auto result = apply(text);
        if (!result) {
            ++refused;
            // ASSERT ends the run at the first wrong step; later steps would only build on a
            // session that is already wrong.
            ASSERT_EQ(session, before)
                << "step " << step << ": " << text << " (" << result.error().code << ")";
        }
        // Checked after refused and accepted steps alike, with the text of the action in the
        // message.
        ASSERT_TRUE(loadout_document_check_bounds(draft()).empty()) << "step " << step << ": " << text;
        // The count of physical instances has a limit of its own, checked apart from the
        // document's bounds.
        ASSERT_LE(builder_physical_instance_count(draft()), builder_instance_limit);
        ASSERT_LE(session.undo_history.size(), builder_history_limit);
        ASSERT_LE(session.redo_history.size(), builder_history_limit);
    }
    // Between a tenth and nine tenths of the 3000 steps must be refused. Outside that range the
    // run would hardly exercise one of the two outcomes and its checks would say little.
    EXPECT_GT(refused, 300u);
    EXPECT_LT(refused, 2700u);
}

} // namespace
} // namespace roost::testing
