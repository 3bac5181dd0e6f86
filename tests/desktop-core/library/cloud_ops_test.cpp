// The core's steps around cloud requests, without a network: beginning and
// ending operations, the staleness guards, the answer check, recording an
// answer, the share links and the cards of cloud list entries.

#include "base/json.hpp"
#include "desktop-core/library/cloud_ops.hpp"
#include "desktop-core/service_library.hpp"
#include "tests/desktop-core/desktop_fixture.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using test::read_raw;
using test::write_raw;

// The signed-in account and the owner in the prepared answers share this id; the answer check
// compares the two.
constexpr char const* kOwner = "76561190000000001";

// Signs in an account on top of the desktop state fixture and offers helpers to store a loadout,
// read its record back and build the answer a service would give for it.
class CloudOps : public test::DesktopStateTest {
protected:
    // The library stays in the guest file although an account is signed in, because stored() saves
    // it without an owner.
    Path guest_file() const { return dir.path() / "guest" / "library.json"; }

    void SetUp() override {
        DesktopStateTest::SetUp();
        auto c = core();
        c->account = SessionAccount{kOwner, "Roost Developer", std::nullopt, 4'102'444'800};
        // Without this token begin_cloud_operation refuses with "unauthorized", so the tests need
        // it before they start an operation.
        c->session_token = "session-token";
    }

    // Puts a new draft into the library in memory and on disk and returns its id, which is also
    // the key of its record. Repeated calls with the same name add separate records.
    std::string stored(std::string_view name) {
        auto c = core();
        LoadoutDocument document = loadout_new_draft(state->catalog(), name);
        MUST(library_upsert_document(state->store_root(), std::nullopt, c->library.library, document));
        return document.id;
    }
    // Returns a copy, made before the temporary guard from core() goes away, so later changes to
    // the library do not show in it. The id must exist, since the pointer found is dereferenced
    // unchecked.
    LoadoutRecord record(std::string_view id) {
        return *library_find_record_by_key(core()->library.library.records, id);
    }

    // The service's answer for the record: its document under the cloud id.
    CloudLoadout answer_for(std::string_view id, std::string cloud_id, std::uint64_t revision) {
        CloudLoadout loadout;
        // The id is copied here and moved from further down, so this line has to come first.
        loadout.id = cloud_id;
        loadout.owner = {kOwner, "Roost Developer"};
        loadout.revision = revision;
        loadout.document = loadout_document_clone(record(id).document);
        loadout.document.id = std::move(cloud_id);
        // Document and loadout must carry the same revision, or the answer check rejects the pair.
        // Visibility and hasPublished keep their defaults for the tests to set.
        loadout.document.revision = revision;
        return loadout;
    }
};

TEST_F(CloudOps, BeginRefusesInOrderAndMarksPending) {
    std::string const id = stored("Ranger");
    auto op = begin_cloud_operation(*state, id);
    ASSERT_TRUE(op) << op.error().message;
    EXPECT_EQ(op->session_token, "session-token");
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::pending);
    // The pending status is in the file as well, so it was saved before any request could go out.
    EXPECT_NE(read_raw(guest_file()).find("\"sync_status\": \"pending\""), std::string::npos);
    // One operation per loadout: while the first has not ended, a second start for the same id is
    // refused.
    EXPECT_EQ(begin_cloud_operation(*state, id).error().code, "operation_pending");

    // Ending with another token leaves entry, record and file alone.
    std::string const file = read_raw(guest_file());
    // A foreign token is not an error. The call succeeds and changes nothing, so a late ending
    // cannot close an operation that began after it.
    ASSERT_TRUE(mark_cloud_operation(*state, id, op->operation_token + 1, LoadoutSyncStatus::failed));
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::pending);
    EXPECT_EQ(read_raw(guest_file()), file);
    ASSERT_TRUE(mark_cloud_operation(*state, id, op->operation_token, LoadoutSyncStatus::failed));
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::failed);
    // Ending with the right token also removes the entry, which is what frees the loadout for
    // another operation.
    EXPECT_TRUE(core()->library.pending_cloud_ops.empty());

    EXPECT_EQ(begin_cloud_operation(*state, "nope").error().code, "missing_loadout");
    // The id is valid and no operation is running by now, so the missing session token is the only
    // reason left to refuse.
    core()->session_token.reset();
    EXPECT_EQ(begin_cloud_operation(*state, id).error(),
              command_error_new("unauthorized", "Sign in to manage cloud loadouts."));
}

TEST_F(CloudOps, AFailedStartSaveLeavesNoEntry) {
    // The draft has to be stored while the folder is still there, because storing writes the
    // library file itself.
    std::string const id = stored("Ranger");
    // The guest folder becomes a file: nothing can be written into it.
    std::filesystem::remove_all(dir.path() / "guest");
    write_raw(dir.path() / "guest", "");
    auto op = begin_cloud_operation(*state, id);
    ASSERT_FALSE(op);
    EXPECT_EQ(op.error().code, "storage_error");
    EXPECT_TRUE(op.error().retryable);
    // The pending mark is undone in memory too. Otherwise the record would wait for an operation
    // that did not start.
    EXPECT_EQ(record(id).sync_status, LoadoutSyncStatus::local);
    EXPECT_TRUE(core()->library.pending_cloud_ops.empty());
}

TEST_F(CloudOps, AnswerChecks) {
    std::string const id = stored("Ranger");
    LoadoutDocument const sent = record(id).document;
    // Revision 8 is exactly one above the 7 set in advance_from below, as the check demands.
    MutationResult good{answer_for(id, "cloud-1", 8), std::nullopt};
    good.loadout.visibility = LoadoutVisibility::unlisted;
    good.loadout.hasPublished = true;
    CloudAnswerCheck check;
    check.owner_id = kOwner;
    check.cloud_id = std::string_view("cloud-1");
    check.visibility = LoadoutVisibility::unlisted;
    // The check keeps only a pointer, so the sent document must outlive it. The answer's document
    // has the cloud id instead of the local one and still passes, so the id is not part of the
    // comparison.
    check.sent = &sent;
    check.advance_from = 7;
    check.must_be_published = true;
    // The function returns success for a valid answer and an error for an invalid one, despite how
    // its name reads.
    ASSERT_TRUE(invalid_cloud_response_error(good, check));

    struct Case {
        char const* what;
        std::function<void(MutationResult&)> damage;
    };
    // Each entry breaks one rule and keeps the others. "Another id" changes loadout and document
    // together, so they agree with each other but not with the expected cloud id. Revision 9 is
    // likewise set in both, leaving only the step from 7 to 9 as the fault.
    std::vector<Case> const cases = {
        {"another owner", [](MutationResult& a) { a.loadout.owner.id = "76561190000000009"; }},
        {"another id", [](MutationResult& a) { a.loadout.id = a.loadout.document.id = "cloud-2"; }},
        {"document under another id", [](MutationResult& a) { a.loadout.document.id = "cloud-2"; }},
        {"another visibility", [](MutationResult& a) { a.loadout.visibility = LoadoutVisibility::public_; }},
        {"another document", [](MutationResult& a) { a.loadout.document.name = "Renamed"; }},
        {"not published", [](MutationResult& a) { a.loadout.hasPublished = false; }},
        {"snapshot of another revision", [](MutationResult& a) { a.loadout.document.revision = 7; }},
        {"revision not advanced by one",
         [](MutationResult& a) { a.loadout.revision = a.loadout.document.revision = 9; }},
        {"token of 257 bytes", [](MutationResult& a) { a.shareToken = std::string(257, 't'); }},
        {"token with a slash", [](MutationResult& a) { a.shareToken = "abc/def"; }},
    };
    for (auto const& c : cases) {
        // Damage is done to a fresh copy, so a rejection cannot stem from an earlier case.
        MutationResult bad = good;
        c.damage(bad);
        auto checked = invalid_cloud_response_error(bad, check);
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error(), invalid_cloud_response_command_error()) << c.what;
    }
    MutationResult with_token = good;
    // 256 bytes is the longest token accepted; the case with 257 above is just past it.
    with_token.shareToken = std::string(256, 't');
    EXPECT_TRUE(invalid_cloud_response_error(with_token, check));
    // The expected and the answered visibility change together, so they still agree and only the
    // token is left to reject.
    check.visibility = LoadoutVisibility::public_;
    with_token.loadout.visibility = LoadoutVisibility::public_;
    EXPECT_FALSE(invalid_cloud_response_error(with_token, check)) << "a token for a public share";
    check.advance_from = UINT64_MAX;
    EXPECT_FALSE(invalid_cloud_response_error(good, check));
}

TEST_F(CloudOps, RecordingKeepsTheRecordsIdAndNewerLocalEdits) {
    std::string const id = stored("Ranger");
    // Taken before the answer is recorded. It stands for the revision an operation started from
    // and is handed back to persist_library to tell whether the record was edited since.
    std::uint64_t const base = record(id).document.revision;
    CloudLoadout answer = answer_for(id, "cloud-1", 3);
    {
        auto c = core();
        // The caller passes the core it already holds. The braces let that guard go before
        // record() asks for its own.
        ASSERT_TRUE(persist_library(*state, *c, answer, id, base, ShareTokenUpdate::unchanged()));
    }
    LoadoutRecord r = record(id);
    EXPECT_EQ(r.document.id, id) << "the record's document keeps the record's id";
    EXPECT_EQ(r.document.revision, 3u);
    EXPECT_EQ(r.cloud_id, "cloud-1");
    EXPECT_EQ(r.revision, 3u);
    EXPECT_EQ(r.sync_status, LoadoutSyncStatus::synced);
    // The saved file must remain valid with the new cloud fields in it.
    EXPECT_TRUE(library_file_valid(guest_file()));

    // An answer that holds another document than the record: the identity
    // is recorded, the document stays, unsynced.
    answer.document.name = "Ranger (cloud)";
    // This is the record's present revision, so the revision guard sees no local edit. What keeps
    // the document here is the differing content alone.
    std::uint64_t const held = record(id).document.revision;
    {
        auto c = core();
        ASSERT_TRUE(persist_library(*state, *c, answer, id, held, ShareTokenUpdate::unchanged()));
    }
    r = record(id);
    EXPECT_EQ(r.name, "Ranger");
    EXPECT_EQ(r.document.name, "Ranger");
    EXPECT_EQ(r.cloud_id, "cloud-1");
    EXPECT_EQ(r.sync_status, LoadoutSyncStatus::local);

    // Edited after the operation began: owner, id, revision and visibility
    // from the service, the document and name from here.
    ASSERT_TRUE(core_library_rename(*state, id, "Local edit"));
    answer.revision = 4;
    answer.visibility = LoadoutVisibility::unlisted;
    {
        auto c = core();
        // The share token is recorded even though the local document is kept: cloud identity and
        // content are decided separately.
        ASSERT_TRUE(persist_library(*state, *c, answer, id, base, ShareTokenUpdate::set("tok_1")));
    }
    r = record(id);
    EXPECT_EQ(r.name, "Local edit");
    EXPECT_EQ(r.sync_status, LoadoutSyncStatus::local);
    EXPECT_EQ(r.revision, 4u);
    EXPECT_EQ(r.unlisted_token, "tok_1");

    // Leaving unlisted drops the token even when told to keep it.
    answer.visibility = LoadoutVisibility::public_;
    {
        auto c = core();
        // The record still holds tok_1 from the step before, and unchanged() asks to keep it. The
        // public visibility in the answer overrides that.
        ASSERT_TRUE(persist_library(*state, *c, answer, id, std::nullopt, ShareTokenUpdate::unchanged()));
    }
    EXPECT_FALSE(record(id).unlisted_token);
}

// A loadout the service says is published lists as published, so its card
// offers "Publish changes"; a copy of it is a new draft that was never
// published.
TEST_F(CloudOps, APublishedAnswerStaysWithTheRecord) {
    std::string const id = stored("Ranger");
    CloudLoadout answer = answer_for(id, "cloud-1", 3);
    answer.visibility = LoadoutVisibility::public_;
    answer.hasPublished = true;
    {
        auto c = core();
        ASSERT_TRUE(persist_library(*state, *c, answer, id, std::nullopt, ShareTokenUpdate::unchanged()));
    }
    EXPECT_TRUE(library_record_card(record(id)).has_published);
    EXPECT_TRUE(library_file_valid(guest_file()));

    // Duplicating returns the cards of the whole library, so the loop sees both the original and
    // the copy; only the card with the original id may count as published.
    auto copy = core_library_duplicate(*state, id);
    ASSERT_TRUE(copy);
    for (auto const& card : copy->cards)
        EXPECT_EQ(card.has_published, card.id == id) << card.name;

    // An answer without a published snapshot (its snapshot withdrawn) says so.
    answer.hasPublished = false;
    {
        auto c = core();
        ASSERT_TRUE(persist_library(*state, *c, answer, id, std::nullopt, ShareTokenUpdate::unchanged()));
    }
    // The flag follows the latest answer in both directions and does not stick once set.
    EXPECT_FALSE(library_record_card(record(id)).has_published);
}

TEST_F(CloudOps, AListingMergeKeepsEveryRecordThatIsNotSynced) {
    struct Case {
        LoadoutSyncStatus status;
        bool keeps_local;
    };
    // Only a synced record takes over the listed document. A kept record ends as local whatever it
    // was before, so pending and failed do not survive the merge.
    std::vector<Case> const cases = {
        {LoadoutSyncStatus::local, true},
        {LoadoutSyncStatus::pending, true},
        {LoadoutSyncStatus::failed, true},
        {LoadoutSyncStatus::synced, false},
    };
    for (auto const& c : cases) {
        // The records of earlier passes stay in the library under the same name, so the loop below
        // has to find this one by id.
        std::string const id = stored("Mine");
        {
            auto guard = core();
            auto& records = guard->library.library.records;
            for (std::size_t i = 0; i < records.size(); ++i)
                if (records[i].id == id) {
                    auto& r = records.edit(i);
                    // The cloud id ends in the last four characters of the record id, which must
                    // therefore be at least four long. It links the record as if it had been
                    // uploaded before.
                    r.cloud_id = "cloud-" + id.substr(id.size() - 4);
                    r.sync_status = c.status;
                }
        }
        CloudLoadout answer = answer_for(id, *record(id).cloud_id, 5);
        answer.document.name = "From the cloud";
        {
            auto guard = core();
            // No record id is passed, as for an entry of a listing, so the record has to be found
            // through its cloud id.
            ASSERT_TRUE(persist_library(*state, *guard, answer, std::nullopt, std::nullopt,
                                        ShareTokenUpdate::unchanged()));
        }
        LoadoutRecord const r = record(id);
        EXPECT_EQ(r.name == "Mine", c.keeps_local) << static_cast<int>(c.status);
        EXPECT_EQ(r.sync_status, c.keeps_local ? LoadoutSyncStatus::local : LoadoutSyncStatus::synced);
        // Kept edits stay on the revision they were made on, so their sync still conflicts.
        EXPECT_EQ(r.revision, c.keeps_local ? 0u : 5u);
    }
    // A cloud loadout no record knows is appended, synced.
    CloudLoadout fresh = answer_for(record(stored("Seed")).id, "cloud-new", 1);
    {
        // The Seed record holds the same document but is still local, so it is not taken for the
        // original of this copy.
        auto guard = core();
        ASSERT_TRUE(persist_library(*state, *guard, fresh, std::nullopt, std::nullopt,
                                    ShareTokenUpdate::unchanged()));
    }
    LoadoutRecord const appended = core()->library.library.records.back();
    // With no local record to keep an id from, the service's id becomes both the record's and the
    // document's.
    EXPECT_EQ(appended.id, "cloud-new");
    EXPECT_EQ(appended.document.id, "cloud-new");
    EXPECT_EQ(appended.sync_status, LoadoutSyncStatus::synced);
}

// A create whose answer was lost left its record without a cloud id; the
// listed copy, named by the service's own id, is that record's only while
// the record was sent (pending or failed), holds the copy's document and has
// no operation running that will answer for itself.
TEST_F(CloudOps, AListingLinksTheRecordOfAnUnansweredCreate) {
    struct Case {
        char const* what;
        LoadoutSyncStatus status;
        bool running;
        bool edited;
        bool linked;
    };
    Case const cases[] = {
        {"pending", LoadoutSyncStatus::pending, false, false, true},
        {"failed", LoadoutSyncStatus::failed, false, false, true},
        {"never sent", LoadoutSyncStatus::local, false, false, false},
        {"create running", LoadoutSyncStatus::pending, true, false, false},
        {"edited since", LoadoutSyncStatus::failed, false, true, false},
    };
    for (auto const& c : cases) {
        std::string const id = stored(c.what);
        // The position in the array makes the cloud ids differ, cloud-0 to cloud-4. The answer is
        // built before the edit below, so an edited record no longer matches it.
        CloudLoadout const copy = answer_for(id, std::string("cloud-") + std::to_string(&c - cases), 4);
        // The merge runs on a copy of the records. The library itself keeps the unlinked drafts,
        // and nothing is saved.
        LoadoutRecords records = core()->library.library.records;
        auto const at = *library_find_record_index(records, id);
        records.edit(at).sync_status = c.status;
        if (c.edited)
            records.edit(at).document.name = "Edited since";
        PendingCloudOps running;
        // The entry is keyed by the record's local id, since a create has no cloud id to go by
        // yet.
        if (c.running)
            running[id] = PendingCloudOp{7, record(id).document.revision, "cloud"};
        std::size_t const before = records.size();
        library_merge_cloud_loadout(records, copy, std::nullopt, std::nullopt, ShareTokenUpdate::unchanged(),
                                    &running);
        // Looked up by position after the merge, which may have added a record. New ones go to the
        // end, so the index still points to the same record.
        LoadoutRecord const& r = records[at];
        // A copy that is not linked is not lost: it is added as a record of its own, so the count
        // grows by one.
        EXPECT_EQ(records.size(), c.linked ? before : before + 1) << c.what;
        EXPECT_EQ(r.cloud_id.has_value(), c.linked) << c.what;
        if (c.linked) {
            EXPECT_EQ(r.cloud_id, copy.id) << c.what;
            EXPECT_EQ(r.revision, 4u) << c.what;
            EXPECT_EQ(r.sync_status, LoadoutSyncStatus::synced) << c.what;
            // Linking gives the record the service's identity in cloud_id, but its document keeps
            // the local id.
            EXPECT_EQ(r.document.id, id) << c.what;
        }
    }
}

// One cloud copy, one record: an answer that names a copy as one record's
// takes it from any other that still links to it. A clean mirror goes; one
// with edits of its own stays, as a local loadout.
TEST_F(CloudOps, AnAnswerTakesItsCopyFromAnyOtherRecord) {
    // The two passes differ only in the sync status of the mirror: synced means a clean mirror,
    // local one with its own edits.
    for (bool const edited : {false, true}) {
        std::string const keeper = stored("Keeper");
        std::string const mirror = stored("Mirror");
        LoadoutRecords records = core()->library.library.records;
        LoadoutRecord& held = records.edit(*library_find_record_index(records, mirror));
        held.cloud_id = "cloud-shared";
        held.revision = 2;
        held.visibility = LoadoutVisibility::unlisted;
        held.unlisted_token = "token-of-the-old-link-000";
        held.sync_status = edited ? LoadoutSyncStatus::local : LoadoutSyncStatus::synced;
        // The answer is recorded for the keeper by id, while the mirror still claims the same
        // cloud id from the setup above.
        library_merge_cloud_loadout(records, answer_for(keeper, "cloud-shared", 3), keeper, std::nullopt,
                                    ShareTokenUpdate::unchanged());
        EXPECT_EQ(library_find_record_by_key(records, keeper)->cloud_id, "cloud-shared");
        LoadoutRecord const* left = library_find_record_by_key(records, mirror);
        if (!edited) {
            EXPECT_EQ(left, nullptr);
            continue;
        }
        ASSERT_NE(left, nullptr);
        // The edited mirror loses everything that tied it to the service: cloud id, revision,
        // visibility and link token. Left in place, these would have two records pointing at one
        // copy. The name, as part of its content, stays.
        EXPECT_FALSE(left->cloud_id);
        EXPECT_EQ(left->revision, 0u);
        EXPECT_EQ(left->sync_status, LoadoutSyncStatus::local);
        EXPECT_EQ(left->visibility, LoadoutVisibility::private_);
        EXPECT_FALSE(left->unlisted_token);
        EXPECT_EQ(left->name, "Mirror");
    }
}

TEST_F(CloudOps, ShareGuardsNoticeEveryChange) {
    std::string const id = stored("Shared");
    LoadoutDocument const held = record(id).document;
    {
        auto c = core();
        // The builder holds the same document as the record, so the dirty flag alone decides the
        // first refusal.
        c->builder.document = loadout_document_clone(held);
        c->builder.dirty = true;
    }
    EXPECT_EQ(core_library_share_current(*state, id).error().code, "unsaved_changes");
    core()->builder.dirty = false;
    // Sharing also registers a pending operation: the case "entry gone" below removes it and the
    // answer is then refused.
    auto snapshot = core_library_share_current(*state, id);
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    // The control case: with nothing changed the answer may be applied, so the refusals below come
    // from their one change.
    ASSERT_TRUE(core_apply_cloud_response(*state, *snapshot, std::nullopt));

    struct Case {
        char const* what;
        std::function<void(DesktopCore&)> change;
        char const* code;
    };
    // A raised generation is reported as stale_account, while a changed account id with the same
    // generation counts as stale_operation. Index 0 is the shared record, the only one stored in
    // this test.
    std::vector<Case> const cases = {
        {"account switched", [](DesktopCore& c) { c.account_generation += 1; }, "stale_account"},
        {"another account", [](DesktopCore& c) { c.account->id = "76561190000000002"; }, "stale_operation"},
        {"entry gone", [&](DesktopCore& c) { c.library.pending_cloud_ops.clear(); }, "stale_operation"},
        {"record edited",
         [&](DesktopCore& c) { c.library.library.records.edit(0).document.description = "x"; },
         "stale_operation"},
        {"builder edited", [](DesktopCore& c) { c.builder.document.description = "y"; }, "stale_operation"},
        {"builder dirty", [](DesktopCore& c) { c.builder.dirty = true; }, "stale_operation"},
    };
    for (auto const& c : cases) {
        // The whole core is copied before the change and put back at the end of the pass, so every
        // case starts from the state in which the answer was acceptable.
        DesktopCore saved;
        {
            auto guard = core();
            saved = *guard;
            c.change(*guard);
        }
        auto guarded = core_apply_cloud_response(*state, *snapshot, std::nullopt);
        ASSERT_FALSE(guarded) << c.what;
        EXPECT_EQ(guarded.error().code, c.code) << c.what;
        *core() = std::move(saved);
    }
    // A copy created meanwhile carries the service's id and revision: the
    // content is what counts, and the record must hold that identity.
    {
        auto c = core();
        auto& r = c->library.library.records.edit(0);
        r.cloud_id = "cloud-9";
        r.revision = 1;
        // The raised revision alone must not count as an edit, as long as the content is the same.
        r.document.revision += 1;
    }
    EXPECT_TRUE(core_apply_cloud_response(*state, *snapshot, CloudIdentity{"cloud-9", 1}));
    // The record holds revision 1, so an identity naming revision 2 does not match and the answer
    // is refused.
    EXPECT_FALSE(core_apply_cloud_response(*state, *snapshot, CloudIdentity{"cloud-9", 2}));
}

TEST_F(CloudOps, LinksFromAnswers) {
    CloudLoadout loadout;
    loadout.id = "cloud-1";
    struct Case {
        LoadoutVisibility visibility;
        std::optional<std::string> token;
        std::optional<std::string> url;
    };
    // A private loadout gets no link even with a token at hand. An unlisted one needs a
    // well-formed token; a "#" inside it is refused, as it would clash with the separator in the
    // link. A public one is named by its id and needs no token.
    std::vector<Case> const cases = {
        {LoadoutVisibility::private_, "tok", std::nullopt},
        {LoadoutVisibility::unlisted, std::nullopt, std::nullopt},
        {LoadoutVisibility::unlisted, "tok-1_A", "https://svc.example/loadouts/shared#tok-1_A"},
        {LoadoutVisibility::unlisted, "tok#x", std::nullopt},
        {LoadoutVisibility::public_, std::nullopt, "https://svc.example/loadouts/view/cloud-1"},
    };
    for (auto const& c : cases) {
        loadout.visibility = c.visibility;
        // The three trailing slashes are trimmed, so the path follows the host after a single one.
        EXPECT_EQ(build_loadout_share_url("https://svc.example///", loadout, c.token), c.url);
    }
    loadout.visibility = LoadoutVisibility::public_;
    // The id becomes a part of the path, where "../" would lead to another address, so no link is
    // built.
    loadout.id = "../admin";
    EXPECT_FALSE(build_loadout_share_url("https://svc.example", loadout, std::nullopt));

    // A token from the answer goes before the stored one, which serves only as a fallback. For a
    // public loadout neither is kept.
    EXPECT_EQ(share_visibility_token(LoadoutVisibility::unlisted, std::nullopt, "stored"), "stored");
    EXPECT_EQ(share_visibility_token(LoadoutVisibility::unlisted, "new", "stored"), "new");
    EXPECT_FALSE(share_visibility_token(LoadoutVisibility::public_, "new", "stored"));
}

TEST_F(CloudOps, LinksOfStoredRecords) {
    std::string const id = stored("Linked");
    // Changes the only record directly in memory, without saving, to reach combinations of fields
    // quickly.
    auto set = [&](LoadoutVisibility visibility, std::optional<std::string> cloud_id,
                   std::optional<std::string> token) {
        auto c = core();
        auto& r = c->library.library.records.edit(0);
        r.visibility = visibility;
        r.cloud_id = std::move(cloud_id);
        r.unlisted_token = std::move(token);
    };
    // Gives either the link or the error code as plain text, so both outcomes can be compared in
    // the same way.
    auto link = [&]() {
        auto url = core_library_share_url(*state, id);
        return url ? *url : url.error().code;
    };
    set(LoadoutVisibility::private_, "cloud-1", "tok");
    // Cloud id and token are both present, so the refusal rests on the visibility alone.
    EXPECT_EQ(link(), "private_loadout");
    set(LoadoutVisibility::unlisted, "cloud-1", std::nullopt);
    EXPECT_EQ(link(), "missing_share_token");
    set(LoadoutVisibility::unlisted, "cloud-1", "tok");
    EXPECT_EQ(link(), "https://svc.example/loadouts/shared#tok");
    set(LoadoutVisibility::public_, std::nullopt, std::nullopt);
    // A public link is built from the cloud id, so a record without one has to be synced first.
    EXPECT_EQ(link(), "sync_required");
    set(LoadoutVisibility::public_, "cloud-1", std::nullopt);
    EXPECT_EQ(link(), "https://svc.example/loadouts/view/cloud-1");
    EXPECT_EQ(core_library_share_url(*state, "nope").error().code, "missing_loadout");
}

TEST_F(CloudOps, CardsOfCloudListEntries) {
    auto summary = [](std::string_view text) { return MUST(json::parse(text)); };
    CloudCard card;
    card.id = "cloud-1";
    card.owner = {"765", "Squad Mate"};
    // Negative on purpose: the time is carried over as text with its sign, not rejected or set to
    // zero.
    card.updatedAt = -200;
    card.summary = summary(R"({"name":"From summary","primaryItemId":"rifle"})");
    card.publishedSummary = summary("{}");
    LibraryCard made = library_cloud_card(card);
    EXPECT_EQ(made.id, "cloud-1");
    EXPECT_EQ(made.cloud_id, "cloud-1");
    EXPECT_EQ(made.name, "From summary");
    EXPECT_EQ(made.owner_name, "Squad Mate");
    EXPECT_EQ(made.primary_item_id, "rifle");
    EXPECT_EQ(made.updated_at, "-200");
    EXPECT_EQ(made.sync_status, LoadoutSyncStatus::synced);
    // No publish time is set yet, and an empty published summary does not count as published.
    EXPECT_FALSE(made.has_published);

    // A name of 129 characters is not cut short but dropped for the default title, the same as one
    // that is not a string.
    card.summary = summary(R"({"name":")" + std::string(129, 'n') + R"("})");
    EXPECT_EQ(library_cloud_card(card).name, "Untitled loadout");
    card.summary = summary(R"({"name":7})");
    EXPECT_EQ(library_cloud_card(card).name, "Untitled loadout");
    // An array instead of an object is tolerated: fields are simply not found in it, and no error
    // arises.
    card.summary = summary(R"(["name"])");
    EXPECT_FALSE(library_cloud_card(card).primary_item_id);
    card.name = "";
    EXPECT_EQ(library_cloud_card(card).name, "") << "the entry's own name, even empty";
    // The summary is still the array without a name, and the entry's own name is cleared next, so
    // the published summary is the one source left.
    card.publishedSummary = summary(R"({"name":"Published"})");
    card.name.reset();
    EXPECT_EQ(library_cloud_card(card).name, "Published");

    // The update at 200 is later than the publication at 100, so the card reports changes that are
    // not published yet.
    card.updatedAt = 200;
    card.publishedAt = 100;
    made = library_cloud_card(card);
    EXPECT_TRUE(made.has_published);
    EXPECT_TRUE(made.has_unpublished_changes);
}

} // namespace
} // namespace roost
