// The local library operations on a real store folder: what each one writes,
// what the builder keeps, and the single-use confirmations.

#include "base/helpers/watchdog.hpp"
#include "base/json.hpp"
#include "desktop-core/builder/session.hpp"
#include "desktop-core/library/library_ops.hpp"
#include "desktop-core/loadout/encode.hpp"
#include "tests/desktop-core/desktop_fixture.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <semaphore>
#include <thread>

namespace roost {
namespace {

using test::read_raw;
using test::write_raw;

// Drives rename, duplicate, import, export and delete against a store in a temporary folder, then
// compares three places: the in-memory library, the guest file and the builder session. Tests set
// up state directly through the core handle, run one command, and read the result back through a
// new handle. Those handles are kept in short inner blocks or temporaries, so none is still alive
// when a command needs the core for itself. The concurrency tests install process-wide hooks that
// run in the middle of a command, and clear them again because the hooks refer to locals of the
// test. A derived fixture adds a hand-moved clock for confirmations that can be used once and
// expire.
class LibraryOps : public test::DesktopStateTest {
protected:
    Path guest_file() const { return dir.path() / "guest" / "library.json"; }

    // Stores a fresh draft named `name`; gives its id.
    std::string stored(std::string_view name) {
        auto c = core();
        LoadoutDocument document = loadout_new_draft(state->catalog(), name);
        MUST(library_upsert_document(state->store_root(), std::nullopt, c->library.library, document));
        return document.id;
    }

    // Returns a copy, so the result stays usable after the temporary core handle is gone. The
    // lookup result is dereferenced unchecked, so the id must be in the library.
    LoadoutRecord record(std::string_view id) {
        return *library_find_record_by_key(core()->library.library.records, id);
    }
    std::size_t count() { return core()->library.library.records.size(); }

    // The builder holds the record, with an unsaved edit of its own.
    void hold_dirty(std::string_view id) {
        auto c = core();
        // The clone keeps the record's id, which is what ties the builder to that record when it
        // is later renamed or deleted.
        c->builder.document =
            loadout_document_clone(library_find_record_by_key(c->library.library.records, id)->document);
        c->builder.document.description = "unsaved edit";
        c->builder.dirty = true;
    }
};

TEST_F(LibraryOps, RenameTrimsAndTheHeldDraftCountsAsSavedWithItsOtherEdits) {
    std::string const id = stored("Recon");
    {
        auto c = core();
        // These fields change in memory only. The record is the sole one, so index 0 is the one
        // just stored.
        auto& r = c->library.library.records.edit(0);
        r.cloud_id = "cloud-1";
        r.sync_status = LoadoutSyncStatus::synced;
    }
    hold_dirty(id);
    auto view = core_library_rename(*state, id, "  Night Recon \t");
    ASSERT_TRUE(view) << view.error().message;
    ASSERT_EQ(view->cards.size(), 1u);
    EXPECT_EQ(view->cards[0].name, "Night Recon");
    LoadoutRecord const r = record(id);
    EXPECT_EQ(r.document.name, "Night Recon");
    // The cloud copy stays known, and the next sync sends the new name.
    EXPECT_EQ(r.cloud_id, "cloud-1");
    // Synced falls back to local because the stored name now differs from the cloud copy, while
    // the kept cloud_id still links the two.
    EXPECT_EQ(r.sync_status, LoadoutSyncStatus::local);
    auto c = core();
    EXPECT_EQ(c->builder.document.name, "Night Recon");
    // The rename touches only the name in the held draft. Its description survives, and yet the
    // dirty flag is cleared.
    EXPECT_EQ(c->builder.document.description, "unsaved edit");
    EXPECT_FALSE(c->builder.dirty);
    EXPECT_NE(read_raw(guest_file()).find("Night Recon"), std::string::npos);
}

TEST_F(LibraryOps, RenameRefusals) {
    std::string const id = stored("Recon");
    std::string const before = read_raw(guest_file());
    // Builds a name of 96 characters in 192 bytes. Adding one "e" makes 97 characters and must be
    // refused, while the 96 alone must pass, so the limit counts characters and not bytes.
    std::string wide;
    for (int i = 0; i < 96; ++i)
        wide += "\xc3\xa9";
    struct Case {
        std::string id;
        std::string name;
        std::string code;
    };
    std::vector<Case> const cases = {
        {id, "", "invalid_name"},
        {id, " \t ", "invalid_name"},
        {id, wide + "e", "invalid_name"},
        // The name is checked before the record is looked up.
        {"nope", "", "invalid_name"},
        {"nope", "Fine", "missing_loadout"},
    };
    for (auto const& c : cases) {
        auto renamed = core_library_rename(*state, c.id, c.name);
        ASSERT_FALSE(renamed) << c.name;
        EXPECT_EQ(renamed.error().code, c.code) << c.name;
    }
    // Byte equality shows that no refused rename rewrote the file, not even with the same content.
    EXPECT_EQ(read_raw(guest_file()), before);
    EXPECT_TRUE(core_library_rename(*state, id, wide)) << "96 characters of two bytes each";
}

TEST_F(LibraryOps, DuplicateIsAPrivateLocalCopyAndLeavesTheBuilder) {
    // The name is already at the 96-character limit, so the copy's suffix cannot simply be
    // appended.
    std::string const name(96, 'n');
    std::string const id = stored(name);
    {
        auto c = core();
        auto& r = c->library.library.records.edit(0);
        // Gives the source a cloud identity and a link token, so that the checks below prove the
        // copy drops them rather than never having had them.
        r.cloud_id = "cloud-1";
        r.visibility = LoadoutVisibility::unlisted;
        r.unlisted_token = "secret";
    }
    BuilderSession const builder = core()->builder;
    auto view = core_library_duplicate(*state, id);
    ASSERT_TRUE(view) << view.error().message;
    ASSERT_EQ(count(), 2u);
    // New records go to the end, so the copy is at index 1 behind its source.
    LoadoutRecord const copy = core()->library.library.records[1];
    EXPECT_NE(copy.id, id);
    // The base name is cut to make room: 91 characters plus the 5 of " copy" give 96 again.
    EXPECT_EQ(copy.name, std::string(91, 'n') + " copy");
    EXPECT_EQ(copy.visibility, LoadoutVisibility::private_);
    EXPECT_EQ(copy.sync_status, LoadoutSyncStatus::local);
    EXPECT_FALSE(copy.cloud_id);
    EXPECT_FALSE(copy.unlisted_token);
    EXPECT_EQ(core()->builder, builder);
    EXPECT_EQ(core_library_duplicate(*state, "nope").error().code, "missing_loadout");
}

TEST_F(LibraryOps, ExportedTextImportsAsANewRecordNamingItsSource) {
    std::string const id = stored("Recon");
    auto text = core_library_export(*state, id);
    ASSERT_TRUE(text) << text.error().message;
    // Only the document: no record fields.
    EXPECT_EQ(text->find("sync_status"), std::string::npos);
    EXPECT_EQ(text->find('\n'), std::string::npos);

    auto view = core_library_import(*state, *text);
    ASSERT_TRUE(view) << view.error().message;
    ASSERT_EQ(view->cards.size(), 2u);
    LoadoutRecord const imported = core()->library.library.records[1];
    EXPECT_NE(imported.id, id);
    EXPECT_EQ(imported.name, "Recon");
    ASSERT_TRUE(imported.document.provenance);
    // Import assigns a new id, so the original id survives only here, as the source of the copy.
    EXPECT_EQ(imported.document.provenance->sourceId, id);

    EXPECT_EQ(core_library_export(*state, "nope").error().code, "missing_loadout");
    // The JSON stops before its closing brace, so it fails to decode and must add no record. The
    // count of 2 below is the source plus the one good import.
    auto broken = core_library_import(*state, "{\"schemaVersion\":2");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, "invalid_document");
    EXPECT_EQ(count(), 2u);
}

TEST_F(LibraryOps, DeleteOfTheHeldLoadoutGivesAFreshDraft) {
    std::string const held = stored("Held");
    std::string const other = stored("Other");
    hold_dirty(held);
    {
        auto c = core();
        // Puts something in the undo history, so that finding it empty after the delete shows a
        // real reset.
        c->builder.undo_history.push_back(c->builder.document);
    }

    // Another loadout: the builder stays as it is.
    BuilderSession const builder = core()->builder;
    ASSERT_TRUE(core_library_delete(*state, other));
    EXPECT_EQ(core()->builder, builder);

    auto view = core_library_delete(*state, held);
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_TRUE(view->cards.empty());
    auto c = core();
    // The builder cannot go on holding a deleted record, since a later save would bring it back
    // under the same id. It gets a draft with a new id, clean and not persisted.
    EXPECT_NE(c->builder.document.id, held);
    EXPECT_EQ(c->builder.document.name, "Untitled loadout");
    EXPECT_EQ(c->builder.status, "Private draft \u00b7 not yet saved");
    EXPECT_TRUE(c->builder.undo_history.empty());
    EXPECT_FALSE(c->builder.dirty || c->builder.persisted || c->builder.read_only);
    EXPECT_EQ(read_raw(guest_file()).find(held), std::string::npos);
}

TEST_F(LibraryOps, DeleteWaitsForARunningCloudOperation) {
    std::string const id = stored("Syncing");
    // The entry is keyed by loadout id, and its presence alone blocks the delete. The record's own
    // sync_status is not changed here.
    core()->library.pending_cloud_ops[id] = PendingCloudOp{7, 1, "cloud"};
    auto refused = core_library_delete(*state, id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "operation_pending");
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(core_library_delete(*state, "nope").error().code, "missing_loadout");
}

TEST_F(LibraryOps, ALibraryOfANewerProgramRefusesWritesButExports) {
    std::string const id = stored("Recon");
    // Exported before the library turns read-only, so the import below is refused for that reason
    // and not for bad text.
    std::string const text = MUST(core_library_export(*state, id));
    {
        auto c = core();
        // Each refused write reports the code stored in read_only_reason, so the caller learns why
        // the library is locked.
        c->library.read_only = true;
        c->library.read_only_reason = command_error_new(
            "future_schema", "Saved loadouts were created by a newer app and remain read-only.");
    }
    std::string const before = read_raw(guest_file());
    EXPECT_EQ(core_library_rename(*state, id, "New").error().code, "future_schema");
    EXPECT_EQ(core_library_duplicate(*state, id).error().code, "future_schema");
    EXPECT_EQ(core_library_import(*state, text).error().code, "future_schema");
    EXPECT_EQ(core_library_delete(*state, id).error().code, "future_schema");
    EXPECT_EQ(read_raw(guest_file()), before);
    // Export only reads, so it keeps working and the user can still get loadouts out.
    EXPECT_TRUE(core_library_export(*state, id));
}

TEST_F(LibraryOps, PendingWithoutARunningOperationIsListedAsLocal) {
    std::string const left = stored("Left over");
    std::string const running = stored("Running");
    {
        auto c = core();
        // Both records are marked pending, but only one gets a matching entry in
        // pending_cloud_ops. The view must tell them apart by that entry and not by the stored
        // status.
        for (std::size_t i = 0; i < c->library.library.records.size(); ++i)
            c->library.library.records.edit(i).sync_status = LoadoutSyncStatus::pending;
        c->library.pending_cloud_ops[running] = PendingCloudOp{3, 1, "cloud"};
    }
    auto view = MUST(library_search(*state, ""));
    ASSERT_EQ(view.cards.size(), 2u);
    EXPECT_EQ(view.cards[0].sync_status, LoadoutSyncStatus::local);
    EXPECT_EQ(view.cards[1].sync_status, LoadoutSyncStatus::pending);
}

// ---- confirmations ----

TEST_F(LibraryOps, TheFileIsWrittenWithTheCoreLockReleased) {
    test::Watchdog watchdog;
    std::string const id = stored("Recon");
    std::binary_semaphore entered{0};
    std::binary_semaphore go_on{0};
    // The hook runs on the command's thread. It reports that the write has been reached, then
    // blocks there until the test lets it go on.
    library_store_set_write_hook([&](Path const&) {
        entered.release();
        go_on.acquire();
    });
    // Filled by the command thread and read only after join, which orders the two accesses. The
    // optional also shows whether the command returned a result at all.
    std::optional<std::expected<LibraryView, CommandError>> renamed;
    std::thread command([&] { renamed = core_library_rename(*state, id, "Scout"); });
    entered.acquire();
    {
        // Another command takes the lock while the write is held, and finds
        // the change already in the library.
        auto other = state->lock_desktop_core();
        // Not an ASSERT, which would leave the test with the thread still joinable and blocked on
        // go_on; destroying a joinable std::thread ends the process.
        EXPECT_TRUE(other);
        if (other) {
            EXPECT_EQ(library_find_record_by_key((*other)->library.library.records, id)->name, "Scout");
        }
    }
    EXPECT_NE(read_raw(guest_file()).find("\"Recon\""), std::string::npos) << "not on disk yet";
    go_on.release();
    command.join();
    // Cleared only after the join, when the command can no longer be inside the hook, and before
    // the semaphores it refers to go out of scope.
    library_store_set_write_hook({});
    ASSERT_TRUE(renamed && *renamed);
    EXPECT_NE(read_raw(guest_file()).find("\"Scout\""), std::string::npos);
}

TEST_F(LibraryOps, AChangeOvertakenBeforeItsInstallIsWorkedOutAgain) {
    std::string const alpha = stored("Alpha");
    std::string const bravo = stored("Bravo");
    auto on_disk = [&] { return load_library_store(dir.path(), std::nullopt)->value.records; };
    // Another change lands between the first try's copy and its install; an
    // install over it would bring the old Bravo back.
    int tries = 0;
    // The hook takes the core itself, so it can only run while the command does not hold the lock.
    // It interferes on the first try alone, so the second one installs and tries ends at 2.
    library_ops_set_change_hook([&] {
        if (tries++ == 0) {
            auto c = core();
            MUST(library_rename_record(state->store_root(), std::nullopt, c->library.library, bravo,
                                       "Bravo 2"));
        }
    });
    auto renamed = core_library_rename(*state, alpha, "Alpha 2");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(record(alpha).name, "Alpha 2");
    EXPECT_EQ(record(bravo).name, "Bravo 2");
    // Memory and disk must agree at the end, whichever of the two changes was written last.
    EXPECT_EQ(on_disk(), core()->library.library.records);

    // Overtaken on every try it makes without the lock, the command holds
    // the lock for its last one.
    tries = 0;
    // Interferes on each call: the first names it "Bravo 3" and the second "Bravo 4". The final
    // try under the lock does not call the hook, so tries stops at 2.
    library_ops_set_change_hook([&] {
        auto c = core();
        MUST(library_rename_record(state->store_root(), std::nullopt, c->library.library, bravo,
                                   "Bravo " + std::to_string(3 + tries++)));
    });
    auto again = core_library_duplicate(*state, alpha);
    library_ops_set_change_hook({});
    ASSERT_TRUE(again);
    EXPECT_EQ(tries, 2);
    // Three records mean exactly one copy was added; the two abandoned tries left nothing behind.
    EXPECT_EQ(count(), 3u);
    EXPECT_EQ(record(bravo).name, "Bravo 4");
    EXPECT_EQ(on_disk(), core()->library.library.records);
}

TEST_F(LibraryOps, AChangeForAnOwnerWhoLeftMeanwhileGoesToTheNewOwner) {
    // Both libraries are empty, so only the owner tells them apart.
    std::string const exported =
        loadout_json_encode_document(loadout_new_draft(state->catalog(), "Recon")).value();
    library_ops_set_change_hook([&] {
        auto c = core();
        // Switches once. On the next try the owner is already set, so the hook does nothing and
        // the import can land.
        if (!c->library.owner)
            library_switch_owner(c->library, "acct-1");
    });
    auto imported = core_library_import(*state, exported);
    library_ops_set_change_hook({});
    ASSERT_TRUE(imported);
    EXPECT_EQ(*core()->library.owner, "acct-1");
    EXPECT_EQ(count(), 1u);
    // The overtaken try must not have written the import to the guest's file, where it would
    // belong to the wrong owner.
    EXPECT_FALSE(std::filesystem::exists(guest_file()));
    EXPECT_EQ(load_library_store(dir.path(), "acct-1")->value.records, core()->library.library.records);
}

TEST_F(LibraryOps, AFailedWritePutsThePreviousRecordsBackAndLeavesTheBuilder) {
    std::string const id = stored("Recon");
    std::string const other = stored("Sniper");
    hold_dirty(id);
    BuilderSession const builder = core()->builder;
    // A folder in the file's place, which no save may clear away.
    library_store_set_write_hook([](Path const& path) {
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
    });
    auto const renamed = core_library_rename(*state, id, "Scout");
    auto const deleted = core_library_delete(*state, other);
    library_store_set_write_hook({});
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().code, "storage_error");
    EXPECT_TRUE(renamed.error().retryable);
    ASSERT_FALSE(deleted);
    // Each command changes the library before it writes, so a failed write has to undo that: the
    // old name is back and the deleted record is present again.
    EXPECT_EQ(record(id).name, "Recon");
    EXPECT_EQ(count(), 2u);
    EXPECT_EQ(core()->builder.document.name, builder.document.name);
    // The draft stays dirty, since a rename that was not saved must not count as saving its edits.
    EXPECT_TRUE(core()->builder.dirty);
}

// Adds one stored loadout and a clock that moves only when a test advances it, so expiry can be
// tested to the nanosecond without waiting.
class Confirmations : public LibraryOps {
protected:
    ManualMonotonicClock clock;
    std::string id;

    void SetUp() override {
        // The base set-up has to come first, because stored() needs the state and its store
        // folder.
        LibraryOps::SetUp();
        id = stored("Recon");
    }

    std::string prepare(std::string_view operation) {
        return MUST(core_prepare_confirmation(*state, operation, id, clock)).nonce;
    }
    // Folds the result into one string, "ok" or the error code, so a test can compare outcomes
    // directly.
    std::string confirm(std::string_view operation, std::string_view nonce) {
        auto done = require_confirmation(*state, operation, id, nonce, clock);
        return done ? "ok" : done.error().code;
    }
};

TEST_F(Confirmations, PromptNamesTheOperation) {
    auto prompt = MUST(core_prepare_confirmation(*state, "delete", id, clock));
    EXPECT_TRUE(prompt.nonce.starts_with("confirm-"));
    // Compares the whole text, so the order of the keys is fixed as well as their values.
    EXPECT_EQ(confirmation_prompt_to_response(prompt),
              R"({"operation":"delete","id":")" + id + R"(","nonce":")" + prompt.nonce +
                  R"(","message":"Delete this local and cloud loadout?"})");
    EXPECT_EQ(MUST(core_prepare_confirmation(*state, "rotateToken", id, clock)).message,
              "Revoke the previous unlisted link and create a new one?");
}

TEST_F(Confirmations, RefusedPrompts) {
    // Operation words must match exactly: a different case, a trailing space or an empty word is
    // refused.
    for (std::string_view word : {"Delete", "delete ", "rotatetoken", ""}) {
        auto prompt = core_prepare_confirmation(*state, word, id, clock);
        ASSERT_FALSE(prompt);
        EXPECT_EQ(prompt.error(),
                  command_error_new("invalid_confirmation", "Confirmation operation is invalid."));
    }
    EXPECT_EQ(core_prepare_confirmation(*state, "delete", "nope", clock).error().code, "missing_loadout");
    // A refused prompt must leave nothing pending that a later confirm could use.
    EXPECT_TRUE(core()->pending_confirmations.empty());
}

TEST_F(Confirmations, EachPromptServesOneAttempt) {
    std::string const nonce = prepare("delete");
    EXPECT_EQ(confirm("delete", nonce), "ok");
    EXPECT_EQ(confirm("delete", nonce), "confirmation_required");

    // A wrong nonce uses the prompt up.
    std::string const right = prepare("delete");
    // The failed attempt consumes the pending prompt, so even the right nonce is refused
    // afterwards and guesses cannot be repeated against one prompt.
    EXPECT_EQ(confirm("delete", "confirm-0-0"), "confirmation_required");
    EXPECT_EQ(confirm("delete", right), "confirmation_required");

    // A second prompt replaces the first; failing with the first consumes both.
    std::string const first = prepare("delete");
    std::string const second = prepare("delete");
    EXPECT_EQ(confirm("delete", first), "confirmation_required");
    EXPECT_EQ(confirm("delete", second), "confirmation_required");

    // A nonce belongs to its operation.
    std::string const for_delete = prepare("delete");
    // The attempt under another operation does not find the delete prompt and so does not use it
    // up, which is why the same nonce still works on the next line.
    EXPECT_EQ(confirm("rotateToken", for_delete), "confirmation_required");
    EXPECT_EQ(confirm("delete", for_delete), "ok");
}

TEST_F(Confirmations, ValidForExactlyTwoMinutes) {
    std::string const in_time = prepare("rotateToken");
    // The limit is inclusive: at exactly 120 seconds the prompt still holds, and one nanosecond
    // more is too late. Age counts from each prepare, so the clock need not be reset between the
    // two cases.
    clock.advance(std::chrono::seconds(120));
    EXPECT_EQ(confirm("rotateToken", in_time), "ok");

    std::string const late = prepare("rotateToken");
    clock.advance(std::chrono::seconds(120) + std::chrono::nanoseconds(1));
    EXPECT_EQ(confirm("rotateToken", late), "confirmation_required");
}

} // namespace
} // namespace roost
