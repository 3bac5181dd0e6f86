/*
 * Exercises searching the loadout library, rendering the result as JSON and saving a dirty builder
 * draft to disk. The tests put records straight into the core's memory or write a library.json
 * under the fixture's directory, then check the returned view, the core and the raw file.
 * library_search takes only the state and locks the core itself, so the tests finish with the core
 * before calling it. save_dirty_draft instead takes the core by reference, so those tests keep it
 * for the whole test.
 */
#include "desktop-core/service_library.hpp"
#include "tests/desktop-core/desktop_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>

namespace roost {
namespace {

namespace fs = std::filesystem;

using test::read_raw;
using test::write_raw;

// The record gets copies first, because the moves into the document leave the parameters
// unspecified. Record and document must share id and name.
LoadoutRecord record(std::string id, std::string name, std::string description = "") {
    LoadoutRecord r;
    r.id = id;
    r.name = name;
    r.document.id = std::move(id);
    r.document.name = std::move(name);
    r.document.description = std::move(description);
    return r;
}

// Keeps the cards' order, so comparing the result checks both which records matched and how they
// are sorted.
std::vector<std::string> ids(LibraryView const& view) {
    std::vector<std::string> out;
    for (auto const& card : view.cards)
        out.push_back(card.id);
    return out;
}

class CoreLibrary : public test::DesktopStateTest {
protected:
    Path guest_file() const { return dir.path() / "guest" / "library.json"; }

    // Replaces the records in memory only. Nothing reaches the disk, so searches see them without
    // a library file.
    void put_records(std::vector<LoadoutRecord> records) {
        core()->library.library.records = std::move(records);
    }
};

TEST_F(CoreLibrary, QueryLengthCountsCharactersAndIsCheckedBeforeTheLock) {
    // Each unit is one character of two bytes, so the query is 96 characters but 192 bytes and
    // passes only if characters are counted.
    std::string wide;
    for (int i = 0; i < 96; ++i)
        wide += "\xc3\xa9";
    EXPECT_TRUE(library_search(*state, wide));
    // With the core unusable, 97 characters still give the length error, while 96 get as far as
    // the lock and fail there. The pair fixes the order of the two checks.
    state->poison_core_for_test();
    EXPECT_EQ(library_search(*state, wide + "e").error(),
              command_error_new("query_too_long", "Library search is limited to 96 characters."));
    EXPECT_EQ(library_search(*state, wide).error().code, "state_unavailable");
}

TEST_F(CoreLibrary, MatchFoldsAsciiOnlyAndKeepsLibraryOrder) {
    // Record 2 can match "AL" only through its description. The literal of record 3 is split
    // because a hex escape swallows every hex digit after it, and the c of "clair" is one.
    put_records({
        record("1", "Alpha Recon"),
        record("2", "Night run", "A light kit for ALpine maps"),
        record("3", "\xc3\x89"
                    "clair"), // "Éclair": not folded
        record("4", "Bravo", "heavy"),
    });
    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    // Queries are trimmed first, the ideographic space included, and an empty remainder matches
    // everything. The accented capital must match exactly, while the ASCII letters after it may
    // differ in case.
    Case const cases[] = {
        {"", {"1", "2", "3", "4"}},
        {" \t\u3000", {"1", "2", "3", "4"}},
        {"AL", {"1", "2"}},
        {"  recon ", {"1"}},
        {"\xc3\xa9"
         "clair",
         {}},
        {"\xc3\x89"
         "CLAIR",
         {"3"}},
        {"zzz", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        auto view = library_search(*state, c.query);
        ASSERT_TRUE(view);
        EXPECT_EQ(ids(*view), c.ids);
    }
}

TEST_F(CoreLibrary, RequestIdsComeFromOneSequence) {
    auto first = library_search(*state, "");
    auto second = library_search(*state, "x");
    EXPECT_EQ(second->request_id, first->request_id + 1);
    // A search reports the current value and then advances it. At the maximum the next id is 1, so
    // 0 is skipped on wrapping.
    core()->library_sequence = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(library_search(*state, "")->request_id, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(library_search(*state, "")->request_id, 1u);
}

TEST_F(CoreLibrary, ViewJson) {
    LoadoutRecord saved = record("L-1", "Alpha");
    saved.cloud_id = "C-9";
    saved.revision = 4;
    saved.visibility = LoadoutVisibility::unlisted;
    saved.sync_status = LoadoutSyncStatus::synced;
    saved.document.revision = 3;
    saved.document.updatedAt = "epoch-ms:12";
    EquipmentInstance sidearm;
    sidearm.item_id = "pistol";
    sidearm.location = EquipmentLocation::plain(EquipmentLocationKind::sidearm);
    EquipmentInstance primary = sidearm;
    primary.item_id = "rifle";
    primary.location = EquipmentLocation::plain(EquipmentLocationKind::primary);
    // The sidearm comes first, so "rifle" in the JSON shows that the primary item is chosen by
    // location and not by position.
    saved.document.equipment = {sidearm, primary};
    put_records({saved, record("L-2", "Bare")});
    {
        // The block lets go of the core before library_search needs it.
        auto c = core();
        c->account_generation = 3;
        c->library_sequence = 8;
        c->library.message = "Read only.";
    }
    auto view = library_search(*state, "");
    ASSERT_TRUE(view);
    // The text is compared exactly, so key order counts too. Revisions 4 and 3 differ to tell
    // record from document, and the bare record shows absent values as null but an empty owner
    // name as "".
    EXPECT_EQ(library_view_to_response(*view),
              R"({"kind":"mine","accountGeneration":3,"requestId":8,"state":"ready","cards":[)"
              R"({"id":"L-1","cloudId":"C-9","name":"Alpha","ownerName":"","visibility":"unlisted",)"
              R"("syncStatus":"synced","revision":4,"documentRevision":3,"hasPublished":false,)"
              R"("hasUnpublishedChanges":false,"primaryItemId":"rifle","updatedAt":"epoch-ms:12"},)"
              R"({"id":"L-2","cloudId":null,"name":"Bare","ownerName":"","visibility":"private",)"
              R"("syncStatus":"local","revision":0,"documentRevision":0,"hasPublished":false,)"
              R"("hasUnpublishedChanges":false,"primaryItemId":null,"updatedAt":null}],)"
              R"("nextCursor":null,"message":"Read only."})");
}

TEST_F(CoreLibrary, CleanOrReadOnlyDraftsAreNotSaved) {
    auto c = core();
    // Success also covers having nothing to save, so it does not prove that a record exists.
    EXPECT_TRUE(save_dirty_draft(*state, *c));
    c->builder.dirty = true;
    c->builder.read_only = true; // a published snapshot of another account
    EXPECT_TRUE(save_dirty_draft(*state, *c));
    EXPECT_TRUE(c->library.library.records.empty());
    EXPECT_FALSE(fs::exists(guest_file()));
}

TEST_F(CoreLibrary, DirtyDraftIsSavedAndMarkedSaved) {
    auto c = core();
    c->builder.dirty = true;
    c->builder.document.name = "  Edited  ";
    c->builder.visibility = LoadoutVisibility::unlisted;
    // A save resets the failed sync status to local but leaves the visibility as chosen.
    c->builder.sync_status = LoadoutSyncStatus::failed;
    c->builder.undo_history.push_back(c->builder.document);
    c->builder.redo_history.push_back(c->builder.document);
    std::string const id = c->builder.document.id;
    ASSERT_TRUE(save_dirty_draft(*state, *c));

    ASSERT_EQ(c->library.library.records.size(), 1u);
    EXPECT_EQ(c->library.library.records[0].id, id);
    // The builder takes back the document as stored, with the trimmed name and new revision, so
    // later edits start from what is on disk.
    EXPECT_EQ(c->builder.document, c->library.library.records[0].document);
    EXPECT_EQ(c->builder.document.name, "Edited");
    EXPECT_EQ(c->builder.document.revision, 1u);
    EXPECT_FALSE(c->builder.dirty);
    EXPECT_TRUE(c->builder.persisted);
    EXPECT_EQ(c->builder.sync_status, LoadoutSyncStatus::local);
    EXPECT_EQ(c->builder.visibility, LoadoutVisibility::unlisted);
    // Undo and redo steps from before the save are dropped.
    EXPECT_TRUE(c->builder.undo_history.empty());
    EXPECT_TRUE(c->builder.redo_history.empty());
    EXPECT_EQ(c->builder.status, "Private draft saved on this device.");
    EXPECT_NE(read_raw(guest_file()).find(id), std::string::npos);
}

TEST_F(CoreLibrary, FailedSaveLeavesTheBuilderAsItWas) {
    // A library that a newer program wrote is never rewritten.
    std::string const newer = R"({"schema_version":3,"records":[]})";
    write_raw(guest_file(), newer);
    auto c = core();
    c->builder.dirty = true;
    // A copy of the whole session, so one comparison shows that the failed save changed none of
    // the compared state.
    BuilderSession const before = c->builder;
    auto saved = save_dirty_draft(*state, *c);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, "future_schema");
    // Trying again would meet the same newer file, so the error is final, unlike a failed write.
    EXPECT_FALSE(saved.error().retryable);
    EXPECT_EQ(c->builder, before);
    EXPECT_EQ(read_raw(guest_file()), newer);

    // At a sign-out the draft is kept in the library's list with its owner and why.
    write_raw(dir.path() / "accounts" / "7656" / "library.json", newer);
    // The owner selects the file, so this save goes to accounts/7656/library.json and fails on the
    // newer schema there.
    c->library.owner = "7656";
    // The call succeeds although the save failed: the draft moves to unsaved_drafts, and the
    // returned message is the one stored with it.
    auto kept = save_dirty_draft_or_keep(*state, *c);
    ASSERT_TRUE(kept);
    ASSERT_EQ(c->library.unsaved_drafts.size(), 1u);
    EXPECT_EQ(c->library.unsaved_drafts[0].document, before.document);
    EXPECT_EQ(c->library.unsaved_drafts[0].owner, "7656");
    EXPECT_EQ(c->library.unsaved_drafts[0].message, kept->message);
}

TEST_F(CoreLibrary, WriteErrorIsARetryableStorageError) {
    // The guest folder is a plain file, so nothing can be written into it.
    write_raw(dir.path() / "guest", "");
    auto c = core();
    c->builder.dirty = true;
    auto saved = save_dirty_draft(*state, *c);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, "storage_error");
    EXPECT_TRUE(saved.error().retryable);
    // The draft stays dirty, so a retry still has something to save, and no record appears in
    // memory that the disk lacks.
    EXPECT_TRUE(c->builder.dirty);
    EXPECT_TRUE(c->library.library.records.empty());
}

} // namespace
} // namespace roost
