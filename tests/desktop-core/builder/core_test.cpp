/*
 * Drives the builder commands that work on the shared desktop state: new, discard, open, save,
 * copy, adopt and auto-pack. A command takes the session in the core, stores a changed draft in
 * the library where leaving it would lose work, and answers with a view of the resulting session.
 * The tests compare that view with the session, the library records in memory and, for the write
 * tests, the file on disk. Hooks run an edit or a snapshot in the middle of a save, to pin down
 * what happens when the draft changes between being read and being stored. The last test covers a
 * poisoned core lock.
 */
#include "desktop-core/builder/auto_pack.hpp"
#include "desktop-core/builder/core.hpp"
#include "desktop-core/builder/picker.hpp"
#include "desktop-core/desktop_fixture.hpp"
#include "desktop-core/library/library_ops.hpp"
#include "desktop-core/service_library.hpp"
#include "desktop-core/store/library_store.hpp"
#include "desktop-core/store/library_write_probe.hpp"

#include <functional>

namespace roost {
namespace {

using BuilderCore = test::DesktopStateTest;

// The smallest edit that makes a draft dirty. The name also tells the tests which state of the
// draft ended up in the library.
BuilderAction rename(std::string name) {
    return BuilderAction{BuilderAction::SetName{std::move(name)}};
}

TEST_F(BuilderCore, NewStoresADirtyDraftFirst) {
    auto fresh = core_builder_new(*state, std::nullopt);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->document.name, "Untitled loadout");
    EXPECT_EQ(fresh->status, "Private draft \u00b7 not yet saved");
    EXPECT_TRUE(core()->library.library.records.empty()) << "a clean draft is not stored";

    ASSERT_TRUE(core_builder_apply(*state, rename("Scout")));
    std::string const scout = core()->builder.document.id;
    // A name of only spaces counts as no name, so the default is used just as for std::nullopt.
    auto named = core_builder_new(*state, "  ");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->document.name, "Untitled loadout");
    ASSERT_EQ(core()->library.library.records.size(), 1u);
    // The record is stored under the document's own id, which is why the tests can look a draft up
    // by the id it had in the builder.
    EXPECT_EQ(core()->library.library.records[0].id, scout);
    EXPECT_FALSE(named->dirty);
    EXPECT_FALSE(named->persisted);
}

TEST_F(BuilderCore, DiscardDropsTheDraftUnstored) {
    // A new draft, changed: discarded, neither it nor the next new draft stores it.
    ASSERT_TRUE(core_builder_apply(*state, rename("Scout")));
    auto fresh = core_builder_discard(*state, std::nullopt);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->document.name, "Untitled loadout");
    EXPECT_FALSE(fresh->dirty);
    EXPECT_FALSE(fresh->can_undo);
    // Starting a new draft stores a dirty one first, so a library that is still empty afterwards
    // shows that the discard left nothing to store.
    ASSERT_TRUE(core_builder_new(*state, std::nullopt));
    EXPECT_TRUE(core()->library.library.records.empty());

    // A saved loadout changed again: the stored record keeps what was saved.
    ASSERT_TRUE(core_builder_apply(*state, rename("Medic")));
    ASSERT_TRUE(core_builder_save(*state));
    ASSERT_TRUE(core_builder_apply(*state, rename("Medic, changed")));
    ASSERT_TRUE(core_builder_discard(*state, "Next"));
    EXPECT_EQ(core()->builder.document.name, "Next");
    // Gives a leftover change one more chance to reach the library. The record must still read
    // "Medic", not "Medic, changed".
    ASSERT_TRUE(core_builder_new(*state, std::nullopt));
    ASSERT_EQ(core()->library.library.records.size(), 1u);
    EXPECT_EQ(core()->library.library.records[0].document.name, "Medic");
}

TEST_F(BuilderCore, OpenReloadsTheStoredRecord) {
    ASSERT_TRUE(core_builder_apply(*state, rename("Scout")));
    ASSERT_TRUE(core_builder_save(*state));
    std::string const id = core()->builder.document.id;
    ASSERT_TRUE(core_builder_apply(*state, rename("Unsaved")));

    // The id is that of the draft already open. Were the draft stored first, as when leaving it
    // for another loadout, this would read back "Unsaved" instead of "Scout".
    auto reopened = core_builder_open(*state, id);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->document.name, "Scout") << "reopening the open draft drops its changes";
    EXPECT_EQ(reopened->status, "Draft opened");
    EXPECT_TRUE(reopened->persisted);
    EXPECT_FALSE(reopened->can_undo);

    ASSERT_TRUE(core_builder_apply(*state, rename("Changed")));
    // Here the id is a different one, so the dirty draft is stored before the lookup, and that
    // save stands even though the lookup then fails.
    auto missing = core_builder_open(*state, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "missing_loadout");
    EXPECT_EQ(core()->library.library.records[0].document.name, "Changed") << "stored before the lookup";

    // Written straight into the record, past the checks an edit would go through: 40 tags are more
    // than a document may have.
    core()->library.library.records.edit(0).document.tags.assign(40, "t");
    // Puts a draft with a known name in the builder, so the last check can tell that the refused
    // open did not replace it.
    ASSERT_TRUE(core_builder_new(*state, "Other"));
    auto invalid = core_builder_open(*state, id);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().code, "invalid_document");
    EXPECT_EQ(core()->builder.document.name, "Other");
}

TEST_F(BuilderCore, SaveStoresTheDraftAndClearsTheHistories) {
    ASSERT_TRUE(core_builder_apply(*state, rename("Scout")));
    auto saved = core_builder_save(*state);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->dirty);
    EXPECT_TRUE(saved->persisted);
    EXPECT_FALSE(saved->can_undo);
    EXPECT_EQ(saved->status, "Private draft saved on this device.");
    EXPECT_EQ(saved->document.revision, 1u);
    // The record and the answer must agree in full, including the revision that the save has just
    // raised to 1.
    EXPECT_EQ(core()->library.library.records.at(0).document, saved->document);
}

TEST_F(BuilderCore, APublishedSnapshotIsCopiedNeverSaved) {
    LoadoutDocument published = core()->builder.document;
    published.name = "  Their kit ";
    published.revision = 7;
    published.provenance = LoadoutProvenance{"cloud", "c1", "", {}};
    // The read-only session is installed directly in the core, which stands in for opening a
    // published loadout.
    core()->builder = MUST(builder_session_open(published, LoadoutVisibility::public_,
                                                LoadoutSyncStatus::synced, BuilderAccess::ReadOnly));
    // All three commands run while the list is built, before the first check, so the refusals are
    // also shown not to affect each other.
    for (auto refused : {core_builder_save(*state), core_builder_apply(*state, rename("Mine")),
                         core_builder_auto_pack(*state)}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "read_only");
    }
    EXPECT_TRUE(core()->library.library.records.empty());

    auto copy = core_copy_published(*state);
    ASSERT_TRUE(copy);
    // The copy's name is trimmed before the suffix is added: "  Their kit " becomes "Their kit
    // copy".
    EXPECT_EQ(copy->document.name, "Their kit copy");
    EXPECT_NE(copy->document.id, published.id);
    EXPECT_TRUE(copy->document.id.starts_with("loadout-"));
    // Revision 7 and the provenance belong to the published document. The copy starts over as a
    // local one with its own id.
    EXPECT_EQ(copy->document.revision, 0u);
    EXPECT_TRUE(copy->document.createdAt.empty());
    EXPECT_FALSE(copy->document.provenance);
    EXPECT_TRUE(copy->dirty);
    // The copy is reported as persisted although it is dirty. An adopted candidate differs: it is
    // dirty and not persisted.
    EXPECT_TRUE(copy->persisted);
    EXPECT_FALSE(copy->read_only);
    EXPECT_EQ(copy->visibility, LoadoutVisibility::private_);
    EXPECT_EQ(copy->sync_status, LoadoutSyncStatus::local);
    EXPECT_EQ(copy->status, "Copied to My Loadouts as a private draft.");
    // Saving was refused as read-only before the copy, so success here shows that the session now
    // holds an editable document.
    ASSERT_TRUE(core_builder_save(*state));
}

TEST_F(BuilderCore, TheDraftsFileIsWrittenWithTheCoreLockFree) {
    // Stores a second loadout for the "open" case to switch to. The lambda returns a value, and
    // ASSERT macros only work in functions returning void, hence the EXPECTs.
    std::string const other = [&] {
        EXPECT_TRUE(core_builder_apply(*state, rename("Other")));
        EXPECT_TRUE(core_builder_save(*state));
        return core()->builder.document.id;
    }();
    struct Case {
        char const* what;
        std::function<BuilderViewResult()> command;
    };
    Case const cases[] = {
        {"save", [&] { return core_builder_save(*state); }},
        {"new", [&] { return core_builder_new(*state, std::nullopt); }},
        {"open", [&] { return core_builder_open(*state, other); }},
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(core_builder_new(*state, std::nullopt)) << c.what;
        // Without a change, "new" and "open" would have no draft to store and the probe would
        // never run.
        ASSERT_TRUE(core_builder_apply(*state, rename(std::string("Before ") + c.what))) << c.what;
        // Taken before the command, because "new" and "open" put another document in the builder.
        std::string const id = core()->builder.document.id;
        {
            // The snapshot needs the core lock. If the command kept that lock during the write,
            // the snapshot could not finish while the file is being written, and finished() would
            // report it.
            test::WhileLibraryIsWritten probe([&] { (void)core_builder_snapshot(*state); });
            auto answered = c.command();
            ASSERT_TRUE(answered) << c.what << ": " << answered.error().message;
            EXPECT_TRUE(probe.ran()) << c.what;
            EXPECT_TRUE(probe.finished()) << c.what << ": the write held the core lock";
        }
        auto const* record = library_find_record_by_key(core()->library.library.records, id);
        ASSERT_NE(record, nullptr) << c.what;
        EXPECT_EQ(record->document.name, std::string("Before ") + c.what);
        // Reads the file back and compares every record, so memory and disk may not drift apart
        // once the lock is released around the write.
        auto on_disk = load_library_store(dir.path(), std::nullopt);
        ASSERT_TRUE(on_disk) << c.what;
        EXPECT_EQ(on_disk->value.records, core()->library.library.records) << c.what;
    }
}

TEST_F(BuilderCore, AnEditWhileTheDraftIsWrittenIsNeverMarkedSavedNorLost) {
    // Saved explicitly: the edit stays on the draft, unsaved, for the next save.
    ASSERT_TRUE(core_builder_apply(*state, rename("Scout")));
    std::string const scout = core()->builder.document.id;
    {
        // The rename arrives when "Scout" is already on its way to disk. The answer must then show
        // the newer name as unsaved, since clearing the dirty flag would lose it.
        test::WhileLibraryIsWritten edit(
            [&] { ASSERT_TRUE(core_builder_apply(*state, rename("Scout later"))); });
        auto saved = core_builder_save(*state);
        ASSERT_TRUE(saved);
        ASSERT_TRUE(edit.finished());
        EXPECT_EQ(saved->document.name, "Scout later");
        EXPECT_TRUE(saved->dirty);
        EXPECT_TRUE(saved->can_undo) << "the histories stay with unsaved changes";
    }
    // The record holds the draft as it was when the save began. The second save below brings in
    // the later name.
    EXPECT_EQ(library_find_record_by_key(core()->library.library.records, scout)->document.name, "Scout");
    ASSERT_TRUE(core_builder_save(*state));
    EXPECT_EQ(library_find_record_by_key(core()->library.library.records, scout)->document.name,
              "Scout later");
    EXPECT_FALSE(core()->builder.dirty);

    // Left for a new draft: the later edit is stored before the draft goes.
    ASSERT_TRUE(core_builder_apply(*state, rename("Recon")));
    {
        // This time the command wants to replace the draft. It has to notice the edit made during
        // the write and store again before the new draft takes its place.
        test::WhileLibraryIsWritten edit(
            [&] { ASSERT_TRUE(core_builder_apply(*state, rename("Recon later"))); });
        auto fresh = core_builder_new(*state, "Next");
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(edit.finished());
        EXPECT_EQ(fresh->document.name, "Next");
    }
    // The id is still `scout`, as the builder never left that document: the renames to "Recon" and
    // "Recon later" changed the same record.
    EXPECT_EQ(library_find_record_by_key(core()->library.library.records, scout)->document.name,
              "Recon later");
    EXPECT_EQ(load_library_store(dir.path(), std::nullopt)->value.records, core()->library.library.records);

    // An edit while the change is worked out, before it is installed: the
    // save takes the newer draft instead.
    ASSERT_TRUE(core_builder_apply(*state, rename("Sniper")));
    std::string const sniper = core()->builder.document.id;
    int tries = 0;
    library_ops_set_change_hook([&] {
        // Only the first call edits. An edit on each call would make each new attempt outdated as
        // well.
        if (tries++ == 0) {
            ASSERT_TRUE(core_builder_apply(*state, rename("Sniper later")));
        }
    });
    auto saved = core_builder_save(*state);
    // The hook captures `tries` by reference, so it is removed before an ASSERT can return from
    // the test and leave it behind.
    library_ops_set_change_hook({});
    ASSERT_TRUE(saved);
    // The first change was worked out from "Sniper" and dropped, the second from "Sniper later"
    // and installed.
    EXPECT_EQ(tries, 2);
    EXPECT_FALSE(saved->dirty);
    EXPECT_EQ(library_find_record_by_key(core()->library.library.records, sniper)->document.name,
              "Sniper later");
}

// Adds a stored optimizer answer to the core. A candidate is addressed by the run number and its
// index in the list, and the answer also carries the account generation it was made for. Adoption
// needs all three to match before it touches the builder or the library.
class AdoptCandidate : public BuilderCore {
protected:
    // Revision, dates, provenance and the preview id are filled in on purpose, so a test can see
    // that adoption resets each of them.
    LoadoutDocument candidate(std::string name) {
        LoadoutDocument document = core()->builder.document;
        // The id is built first, because the next line moves `name` away.
        document.id = "optimizer-preview-" + name;
        document.name = std::move(name);
        document.revision = 4;
        document.createdAt = "2026-01-01T00:00:00Z";
        document.updatedAt = "2026-01-02T00:00:00Z";
        document.provenance = LoadoutProvenance{"cloud", "c1", "", {}};
        return document;
    }
    // Two candidates of the run numbered 5 for the current account.
    void store_candidates() {
        // Built before `locked` is taken, as candidate() goes through core() itself and `locked`
        // lives to the end of the function.
        std::vector<LoadoutDocument> documents{candidate("M4 starter"), candidate("AK starter")};
        auto locked = core();
        locked->optimizer_candidates =
            OptimizerCandidates{locked->account_generation, 5, std::move(documents)};
    }
    static void expect_stale(BuilderViewResult const& result, std::string_view what) {
        // A failed ASSERT leaves only this helper, and the calling test goes on. `what` tells
        // which case failed.
        ASSERT_FALSE(result) << what;
        EXPECT_EQ(result.error().code, "stale_optimizer") << what;
        EXPECT_EQ(result.error().message,
                  "Those candidates changed. Build candidates again before adopting one.")
            << what;
        EXPECT_FALSE(result.error().retryable) << what;
    }
};

TEST_F(AdoptCandidate, TheChosenCandidateBecomesAFreshPrivateDraft) {
    store_candidates();
    ASSERT_TRUE(core_builder_apply(*state, rename("Unsaved work")));
    std::string const unsaved = core()->builder.document.id;

    // Indexes count from 0, so 1 is the second candidate, "AK starter".
    auto adopted = core_adopt_optimizer_candidate(*state, 5, 1);
    ASSERT_TRUE(adopted) << adopted.error().message;
    EXPECT_EQ(adopted->document.name, "AK starter");
    EXPECT_TRUE(adopted->document.id.starts_with("loadout-")) << adopted->document.id;
    EXPECT_EQ(adopted->document.revision, 0u);
    EXPECT_TRUE(adopted->document.createdAt.empty());
    EXPECT_TRUE(adopted->document.updatedAt.empty());
    EXPECT_FALSE(adopted->document.provenance);
    EXPECT_EQ(adopted->status, "Candidate adopted as a private draft.");
    EXPECT_TRUE(adopted->dirty);
    // In no list until it is saved: the builder must not show it as saved.
    EXPECT_FALSE(adopted->persisted);
    EXPECT_FALSE(adopted->read_only);
    EXPECT_EQ(adopted->visibility, LoadoutVisibility::private_);
    EXPECT_EQ(adopted->sync_status, LoadoutSyncStatus::local);
    EXPECT_FALSE(adopted->can_undo);
    EXPECT_FALSE(adopted->can_redo);
    // The unsaved draft went to the library first; the adopted one is not
    // stored until it is saved.
    auto const& records = core()->library.library.records;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, unsaved);
    EXPECT_EQ(records[0].document.name, "Unsaved work");

    // The candidates stay: adopting again gives another new draft.
    auto again = core_adopt_optimizer_candidate(*state, 5, 1);
    ASSERT_TRUE(again);
    EXPECT_NE(again->document.id, adopted->document.id);
    auto locked = core();
    ASSERT_TRUE(locked->optimizer_candidates);
    // Adoption works on a copy: the stored candidate still has its preview id and revision 4.
    EXPECT_EQ(locked->optimizer_candidates->candidates->at(1).id, "optimizer-preview-AK starter");
    EXPECT_EQ(locked->optimizer_candidates->candidates->at(1).revision, 4u);
}

TEST_F(AdoptCandidate, OnlyTheShownAnswerOfTheCurrentAccountCanBeAdopted) {
    expect_stale(core_adopt_optimizer_candidate(*state, 1, 0), "nothing stored");
    {
        auto locked = core();
        // The run number and account match here, but the run has no list to choose from.
        locked->optimizer_candidates = OptimizerCandidates{locked->account_generation, 5, std::nullopt};
    }
    expect_stale(core_adopt_optimizer_candidate(*state, 5, 0), "no candidate list");

    store_candidates();
    ASSERT_TRUE(core_builder_apply(*state, rename("Unsaved work")));
    // The run must be exactly 5. Its neighbours 4 and 6 are both refused, so a view of another run
    // cannot pick from this list.
    expect_stale(core_adopt_optimizer_candidate(*state, 4, 0), "an older run");
    expect_stale(core_adopt_optimizer_candidate(*state, 6, 0), "a newer run");
    expect_stale(core_adopt_optimizer_candidate(*state, 5, 2), "index equal to the count");
    // Two candidates make 0 and 1 the valid indexes. A bounds test written as index + 1 would wrap
    // to 0 for this value and let it through.
    expect_stale(core_adopt_optimizer_candidate(*state, 5, SIZE_MAX), "largest index");
    {
        auto locked = core();
        // The stored answer keeps the earlier generation, so run 5 and index 0 are no longer
        // enough.
        locked->account_generation = next_generation(locked->account_generation);
    }
    expect_stale(core_adopt_optimizer_candidate(*state, 5, 0), "another account");
    // A refusal touches neither the builder nor the library.
    EXPECT_EQ(core()->builder.document.name, "Unsaved work");
    EXPECT_TRUE(core()->builder.dirty);
    EXPECT_TRUE(core()->library.library.records.empty());
}

TEST_F(AdoptCandidate, ACandidateThatFailsTheBoundsKeepsTheSessionButTheSaveStays) {
    store_candidates();
    // Run, index and account are all valid in this test. Only the document itself is over its
    // bounds, with 40 tags.
    core()->optimizer_candidates->candidates->at(0).tags.assign(40, "t");
    ASSERT_TRUE(core_builder_apply(*state, rename("Unsaved work")));
    std::string const unsaved = core()->builder.document.id;

    auto refused = core_adopt_optimizer_candidate(*state, 5, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_document");
    EXPECT_EQ(core()->builder.document.id, unsaved);
    EXPECT_EQ(core()->builder.document.name, "Unsaved work");
    // The unsaved draft is stored before the candidate is checked, so the save remains after the
    // refusal. A stale request is turned away earlier and stores nothing.
    ASSERT_EQ(core()->library.library.records.size(), 1u);
    EXPECT_EQ(core()->library.library.records[0].id, unsaved);
}

TEST_F(BuilderCore, APoisonedLockAnswersStateUnavailable) {
    state->poison_core_for_test();
    // Reading, changing, copying and adopting must all answer with an error instead of throwing or
    // using the state behind the poisoned lock.
    for (auto result : {core_builder_snapshot(*state), core_builder_new(*state, std::nullopt),
                        core_builder_apply(*state, rename("x")), core_copy_published(*state),
                        core_adopt_optimizer_candidate(*state, 1, 0)})
        EXPECT_EQ(result.error().code, "state_unavailable");
    EXPECT_EQ(core_builder_options(*state, {}).error().code, "state_unavailable");
}

} // namespace
} // namespace roost
