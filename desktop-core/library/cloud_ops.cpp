/*
 * Carries the desktop core's side of a cloud loadout command: starts an operation, checks the
 * answer, merges it into the library's records, and builds share links and list cards.
 * begin_locked snapshots a record and saves it as pending before the operation enters
 * pending_cloud_ops. After the request, invalid_cloud_response_error judges the answer by itself,
 * while apply_cloud_response and finish_cloud_operation compare the snapshot with the core as it
 * now stands. Merges run on a copy of the records, which library_put_records swaps in and saves.
 * Functions given only a DesktopState lock the core themselves; those given a DesktopCore rely on
 * the caller's lock.
 */
#include "desktop-core/library/cloud_ops.hpp"

namespace roost {

namespace {

// The record of `id` as one the library alone holds, ready to change: the
// records are shared with the saves under way.
LoadoutRecord* edit_record(DesktopCore& core, std::string_view id) {
    // The lookup yields an index, not a pointer, because a changeable record has to come from the
    // container's own edit(). An unknown id gives null, so callers look the record up first or
    // check the result.
    auto const at = library_find_record_index(core.library.library.records, id);
    return at ? &core.library.library.records.edit(*at) : nullptr;
}

LoadoutRecord const* find_record(DesktopCore const& core, std::string_view id) {
    return library_find_record_by_key(core.library.library.records, id);
}

CommandError error_of(std::string_view code, std::string_view message) {
    return command_error_new(code, message);
}

CommandError stale_account_error() {
    return error_of("stale_account", "Account changed while the operation was running.");
}

CommandError operation_pending_error() {
    return error_of("operation_pending", "A cloud operation is already running for this loadout.");
}

CommandError missing_loadout_error() {
    return error_of("missing_loadout", "That saved loadout no longer exists.");
}

// Saves a library whose records were changed in memory; a failed save puts
// `previous` back, so memory and file keep agreeing.
std::expected<void, CommandError> save_or_restore(DesktopState& state, DesktopCore& core,
                                                  LoadoutRecords previous) {
    // The caller has already changed the records in the core; `previous` must be a copy taken
    // before that change, or there is nothing to go back to.
    auto saved = library_store_error(state, core);
    // Only a save that succeeded counts in library_writes; after a failed one the old records are
    // back and the counter stands still.
    if (!saved)
        core.library.library.records = std::move(previous);
    else
        ++core.library_writes;
    return saved;
}

// The caller holds the core's lock, which lets core_library_share_current run its own checks and
// this start under one lock with no gap between them. The order of the checks decides which error
// a caller sees: an operation under way is reported before a missing session, and that before a
// missing record.
std::expected<CloudOperation, CommandError> begin_locked(DesktopState& state, DesktopCore& core,
                                                         std::string_view id,
                                                         std::string_view unauthorized_message) {
    // 1.–3.
    if (core.library.pending_cloud_ops.contains(std::string(id)))
        return std::unexpected(operation_pending_error());
    if (!core.session_token)
        return std::unexpected(error_of("unauthorized", unauthorized_message));
    LoadoutRecord const* record = find_record(core, id);
    if (!record)
        return std::unexpected(missing_loadout_error());
    // Tested before anything changes, so a library that may not be written is refused with its
    // records and pending table as they were.
    TRY(library_ensure_writable(core.library));
    // 4.
    CloudOperation op;
    op.local_id = std::string(id);
    op.session_token = *core.session_token;
    // A session without a loaded account still starts, with an empty account id.
    // apply_cloud_response and finish_cloud_operation both require an account whose id equals this
    // one, so they refuse the answer if there is still no account by then.
    op.account_id = core.account ? core.account->id : std::string();
    op.cloud_id = record->cloud_id;
    op.account_generation = core.account_generation;
    op.cloud_revision = record->revision;
    // The document is cloned so that edits made during the request leave the sent version alone;
    // the later comparisons need it exactly as it was.
    op.document = loadout_document_clone(record->document);
    // Everything wanted from `record` has been copied by now. edit_record may put another object
    // in the place of a shared one, so `record` is not read past this point.
    LoadoutRecords previous = core.library.library.records;
    edit_record(core, id)->sync_status = LoadoutSyncStatus::pending;
    TRY(save_or_restore(state, core, std::move(previous)));
    // The token is taken only once the pending status is on disk, so a failed
    // start leaves no entry behind.
    op.operation_token = library_take_request_id(core);
    // The base kept here is the document's own revision, not cloud_revision, which counts the
    // service's versions. Both functions that check an answer against the entry compare this
    // number with op.document.revision.
    core.library.pending_cloud_ops[op.local_id] =
        PendingCloudOp{op.operation_token, op.document.revision, "cloud"};
    return op;
}

// The record becomes the cloud loadout, synced; it keeps its own id, which
// its document carries too, and its unlisted token.
void take_cloud_loadout(LoadoutRecord& record, CloudLoadout const& loadout) {
    // The record's id must be set before this call, because the next line writes it into the
    // document. With record id "a" and cloud id "c", the document arrives named "c" and is stored
    // as "a", while cloud_id keeps "c".
    record.document = loadout_document_clone(loadout.document);
    record.document.id = record.id;
    record.name = record.document.name;
    record.owner_id = loadout.owner.id;
    record.cloud_id = loadout.id;
    record.revision = loadout.revision;
    record.visibility = loadout.visibility;
    record.sync_status = LoadoutSyncStatus::synced;
    record.published = loadout.hasPublished;
}

// Settles the stored unlisted token after an answer. The record's visibility is not consulted,
// only the answer's, so the order of this call and the visibility assignment does not matter.
void apply_token_update(LoadoutRecord& target, CloudLoadout const& loadout, ShareTokenUpdate const& update) {
    switch (update.kind) {
    case ShareTokenUpdate::Kind::unchanged:
        // An answer that says nothing of the token leaves the stored one in place only while the
        // loadout is unlisted; for a private or public one the old token would belong to a link
        // that no longer applies.
        if (loadout.visibility != LoadoutVisibility::unlisted)
            target.unlisted_token.reset();
        break;
    case ShareTokenUpdate::Kind::set:
        target.unlisted_token = update.token;
        break;
    case ShareTokenUpdate::Kind::remove:
        target.unlisted_token.reset();
        break;
    }
}

} // namespace

// Works on a clone of `b` whose id and revision are overwritten with those of `a`, so the full
// comparison can differ only in the rest. A document "a" at revision 3 and a cloud copy "c" at
// revision 1 are equal here when their other contents agree.
bool cloud_document_same_content(LoadoutDocument const& a, LoadoutDocument const& b) {
    LoadoutDocument copy = loadout_document_clone(b);
    copy.id = a.id;
    copy.revision = a.revision;
    return loadout_document_eq(a, copy);
}

CommandError stale_operation_command_error() {
    return error_of("stale_operation", "A newer account or loadout edit replaced this response.");
}

CommandError invalid_cloud_response_command_error() {
    return error_of("invalid_response", "The loadout service returned an unusable response.");
}

std::expected<CloudOperation, CommandError> begin_cloud_operation(DesktopState& state, std::string_view id,
                                                                  std::string_view unauthorized_message) {
    auto core = TRY(state.lock_desktop_core());
    return begin_locked(state, *core, id, unauthorized_message);
}

// The save happens only when the token still matches the entry and the record still exists. Both
// misses return success, since a late caller has nothing left to report on.
std::expected<void, CommandError> mark_cloud_operation(DesktopState& state, std::string_view id,
                                                       std::uint64_t token, LoadoutSyncStatus status) {
    auto core = TRY(state.lock_desktop_core());
    if (!cloud_pending_op_lookup(core->library, id, token))
        return {};
    // The record can be deleted while its request runs; this check also keeps edit_record below
    // from returning null.
    if (!find_record(*core, id))
        return {};
    // Copied before the status changes, so that a failed save can put the former status back.
    LoadoutRecords previous = core->library.library.records;
    edit_record(*core, id)->sync_status = status;
    return save_or_restore(state, *core, std::move(previous));
}

// Only reads: no status is changed and no operation is entered, so an operation already pending
// does not stop it. A session is required even when the record has no cloud id.
std::expected<DeleteTarget, CommandError> cloud_delete_target(DesktopState& state, std::string_view id) {
    auto core = TRY(state.lock_desktop_core());
    if (!core->session_token)
        return std::unexpected(error_of("unauthorized", "Sign in to manage cloud loadouts."));
    LoadoutRecord const* record = find_record(*core, id);
    if (!record)
        return std::unexpected(missing_loadout_error());
    // The values follow the field order of DeleteTarget. The account generation and the cloud
    // revision are both 64-bit integers, so swapping them would still compile.
    return DeleteTarget{*core->session_token, record->cloud_id, core->account_generation, record->revision,
                        loadout_document_clone(record->document)};
}

// All the checks, the start of the operation and the capture of the builder happen under one lock,
// so the snapshot describes a single moment.
std::expected<ShareSnapshot, CommandError> core_library_share_current(DesktopState& state,
                                                                      std::string_view id) {
    auto core = TRY(state.lock_desktop_core());
    // 1.–5.
    if (core->library.pending_cloud_ops.contains(std::string(id)))
        return std::unexpected(operation_pending_error());
    if (!core->account || !core->session_token)
        return std::unexpected(error_of("unauthorized", "Sign in to manage cloud loadouts."));
    LoadoutRecord const* record = find_record(*core, id);
    if (!record)
        return std::unexpected(missing_loadout_error());
    // Only a dirty builder holding this very loadout refuses the share; unsaved edits to another
    // loadout do not matter here, though they are still captured below and compared later.
    if (core->builder.document.id == id && core->builder.dirty)
        return std::unexpected(error_of("unsaved_changes", "Save the current draft before sharing."));
    // Copied before begin_locked, which edits the record and may leave this pointer referring to
    // an object no longer in the library.
    std::optional<std::string> token = record->unlisted_token;
    // 6.
    ShareSnapshot snapshot;
    // Repeats the pending, session and record checks, which cannot turn out differently under the
    // same lock, and adds the writable check and the save. If it fails, the partly filled snapshot
    // is dropped.
    snapshot.operation = TRY(begin_locked(state, *core, id, "Sign in to manage cloud loadouts."));
    snapshot.unlisted_token = std::move(token);
    snapshot.builder_document = loadout_document_clone(core->builder.document);
    snapshot.builder_dirty = core->builder.dirty;
    return snapshot;
}

// Compares from the outside in: account, entry, record document, builder, then cloud identity. A
// changed account generation gives "stale_account"; the other mismatches give "stale_operation".
std::expected<void, CommandError> apply_cloud_response(DesktopCore const& core, ShareSnapshot const& snapshot,
                                                       std::optional<CloudIdentity> const& expected) {
    CloudOperation const& op = snapshot.operation;
    // 1.–2.
    if (core.account_generation != op.account_generation)
        return std::unexpected(stale_account_error());
    if (!core.account || core.account->id != op.account_id)
        return std::unexpected(stale_operation_command_error());
    // 3.
    auto entry = core.library.pending_cloud_ops.find(op.local_id);
    // Finding an entry for the loadout is not enough: it may belong to a later operation. The
    // token tells the two apart, and the base revision ties the entry to the document that was
    // sent.
    if (entry == core.library.pending_cloud_ops.end() || entry->second.token != op.operation_token ||
        entry->second.base_revision != op.document.revision)
        return std::unexpected(stale_operation_command_error());
    // 4.–5. A copy created during this operation carries the service's id and revision.
    LoadoutRecord const* record = find_record(core, op.local_id);
    if (!record)
        return std::unexpected(stale_operation_command_error());
    // True when the operation started without a cloud id and the caller now expects one, which
    // means the copy was made in between. The record's document may then differ from the sent one
    // in id and revision, so only its content is compared; in other cases those two must match as
    // well.
    bool const created_here = !op.cloud_id && expected;
    bool const document_same = created_here ? cloud_document_same_content(record->document, op.document)
                                            : loadout_document_eq(record->document, op.document);
    if (!document_same)
        return std::unexpected(stale_operation_command_error());
    // 6.
    if (core.builder.document.id != snapshot.builder_document.id ||
        !loadout_document_eq(core.builder.document, snapshot.builder_document) ||
        core.builder.dirty != snapshot.builder_dirty)
        return std::unexpected(stale_operation_command_error());
    // 7.
    if (expected) {
        // `expected` is the identity recorded during the operation and takes precedence over the
        // one it started with. If an operation began at cloud revision 4 and a step has since
        // recorded 5, the record must hold 5, not 4.
        if (record->cloud_id != expected->cloud_id || record->revision != expected->revision)
            return std::unexpected(stale_operation_command_error());
    } else if (op.cloud_id) {
        // With no expected identity, the record must still be linked as it was at the start. When
        // there was no cloud id then either, there is nothing to compare and the check passes.
        if (record->cloud_id != op.cloud_id || record->revision != op.cloud_revision)
            return std::unexpected(stale_operation_command_error());
    }
    return {};
}

std::expected<void, CommandError> core_apply_cloud_response(DesktopState& state,
                                                            ShareSnapshot const& snapshot,
                                                            std::optional<CloudIdentity> const& expected) {
    auto core = TRY(state.lock_desktop_core());
    return apply_cloud_response(*core, snapshot, expected);
}

// Gathers the tests into one flag, so each failure gives the same "invalid_response" error. The
// optional fields of `check` switch their tests off when unset, while owner, cloud id form,
// document id and visibility are tested for every answer.
std::expected<void, CommandError> invalid_cloud_response_error(MutationResult const& answer,
                                                               CloudAnswerCheck const& check) {
    CloudLoadout const& loadout = answer.loadout;
    bool ok = loadout.owner.id == check.owner_id && cloud_id_valid(loadout.id);
    if (check.cloud_id)
        ok = ok && loadout.id == *check.cloud_id;
    // In an answer the document goes by the cloud id; the record's own id is put back only when
    // the answer is merged.
    ok = ok && loadout.document.id == loadout.id && loadout.visibility == check.visibility;
    if (check.sent)
        ok = ok && cloud_document_same_content(*check.sent, loadout.document);
    // Equal revisions show that the document in the answer is the one of the loadout's current
    // revision, not of an earlier one.
    if (check.must_be_published)
        ok = ok && loadout.hasPublished && loadout.document.revision == loadout.revision;
    // The test against UINT64_MAX comes first because adding one to it would wrap to 0 and let
    // revision 0 pass. Otherwise an advance from 7 accepts 8 and nothing else.
    if (check.advance_from)
        ok = ok && *check.advance_from != UINT64_MAX && loadout.revision == *check.advance_from + 1;
    // A token is accepted only if unlisted visibility was asked for, and then only in valid form.
    // An answer without a token passes here; whether one is needed is left to the caller.
    if (answer.shareToken)
        ok = ok && check.visibility == LoadoutVisibility::unlisted &&
             cloud_share_token_valid(*answer.shareToken);
    if (!ok)
        return std::unexpected(invalid_cloud_response_command_error());
    return {};
}

// The document, name and owner stay as they are. Revision 0 goes with the missing cloud id, so a
// later start carries no trace of the former copy.
void library_unlink_record(LoadoutRecord& record) {
    record.cloud_id.reset();
    record.revision = 0;
    record.visibility = LoadoutVisibility::private_;
    record.unlisted_token.reset();
    record.published = false;
    record.sync_status = LoadoutSyncStatus::local;
}

namespace {

// One cloud copy belongs to one record. Any other that the library still
// links to it (a listing mirrored the copy before a create's late answer
// named it as another record's) lets go of it: a mirror that holds nothing
// but the copy goes, one with edits of its own stays as a local loadout, so
// that syncing or deleting it never reaches the copy the keeper's edits
// live in.
void release_other_holders(LoadoutRecords& records, std::string const& keeper, std::string const& cloud_id) {
    // Goes from the end because erase moves later records down by one. When index 1 of 3 is
    // erased, the former index 2 has already been visited, so none is skipped.
    for (std::size_t i = records.size(); i-- > 0;) {
        LoadoutRecord const& other = records[i];
        // A record without a cloud id compares unequal to any id here and is passed over, so
        // purely local loadouts are untouched.
        if (other.id == keeper || other.cloud_id != cloud_id)
            continue;
        if (other.sync_status == LoadoutSyncStatus::synced) {
            records.erase(i);
            continue;
        }
        library_unlink_record(records.edit(i));
    }
}

} // namespace

// Finds the target record, decides whether its document or the answer's wins, then writes the
// cloud fields in either case. A token update and a base revision come with an operation's answer;
// a listing leaves out the local id, and its rules differ below.
void library_merge_cloud_loadout(LoadoutRecords& records, CloudLoadout const& loadout,
                                 std::optional<std::string_view> local_id,
                                 std::optional<std::uint64_t> base_revision,
                                 ShareTokenUpdate const& token_update, PendingCloudOps const* running) {
    LoadoutRecord* target = nullptr;
    for (std::size_t i = 0; i < records.size(); ++i) {
        LoadoutRecord const& record = records[i];
        bool const match = local_id ? record.id == *local_id
                                    : record.cloud_id == loadout.id || record.id == loadout.document.id;
        if (match) {
            target = &records.edit(i);
            break;
        }
    }
    // A create whose answer never came leaves its record without a cloud id,
    // and the service names the copy it made by an id of its own: a listing
    // knows that record by the document the copy holds.
    bool created_unanswered = false;
    // Only a listing takes this second pass, as a local id already names the one record meant.
    // Records with an operation in `running` are left out, since their own answer may still come
    // and link them.
    if (!target && !local_id) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            LoadoutRecord const& record = records[i];
            if (!record.cloud_id &&
                (record.sync_status == LoadoutSyncStatus::pending ||
                 record.sync_status == LoadoutSyncStatus::failed) &&
                !(running && running->contains(record.id)) &&
                cloud_document_same_content(record.document, loadout.document)) {
                target = &records.edit(i);
                created_unanswered = true;
                break;
            }
        }
    }
    if (!target) {
        LoadoutRecord record;
        // The id has to be in place before take_cloud_loadout copies it into the document. With a
        // local id, a record deleted during the request comes back under its former id.
        record.id = local_id ? std::string(*local_id) : loadout.document.id;
        take_cloud_loadout(record, loadout);
        // Copied out before the move on the next line, which leaves record.id unusable.
        std::string const keeper = record.id;
        records.push_back(std::move(record));
        release_other_holders(records, keeper, loadout.id);
        return;
    }
    // With a base revision the document's revision decides: sent at 4 and now at 5 means edited,
    // still at 4 means not. Without one, the sync status is all there is to go by, so pending and
    // failed records count as edited too.
    bool edited = base_revision ? target->document.revision > *base_revision
                                : target->sync_status != LoadoutSyncStatus::synced;
    // A listing that finds the record's own unsynced document in its cloud
    // copy learns that an earlier sync reached the service though its answer
    // was lost (or the account left before it came): the record is synced at
    // that revision, its document left as it is. A sync still running
    // answers for itself.
    bool const settled =
        created_unanswered ||
        (edited && !local_id && !(running && running->contains(target->id)) &&
         target->cloud_id == loadout.id && cloud_document_same_content(target->document, loadout.document));
    // Clearing the flag makes keep_local false further down, so the record is marked synced and
    // takes the listed revision, while `settled` itself keeps the document from being replaced.
    if (settled)
        edited = false;
    // The answer to an operation on the record replaces its document only
    // when it holds what the record holds: a service that answers with
    // another copy (an earlier create replayed for its retry key) must not
    // take the local edits with it.
    bool const keep_local =
        edited || (local_id && !cloud_document_same_content(target->document, loadout.document));
    // When the local document is kept, its name stays too, because the name is taken from the
    // document and the two must agree.
    if (!keep_local && !settled) {
        // The record keeps its own id: the service names the document by its
        // cloud id, but a record's document always carries the record's.
        target->document = loadout_document_clone(loadout.document);
        target->document.id = target->id;
        target->name = target->document.name;
    }
    // A listing leaves the revision that unsynced edits were made on, so that
    // their sync meets the newer cloud revision as a conflict instead of
    // replacing it unseen.
    bool const keep_base = !local_id && keep_local && target->cloud_id == loadout.id;
    target->owner_id = loadout.owner.id;
    target->cloud_id = loadout.id;
    // Example: a record edited on cloud revision 3 meets a listing at 5. It keeps 3, so its next
    // sync names 3 as the version it was based on. For an operation's answer the revision moves on
    // even when local edits are kept, as those edits now follow the version just stored.
    if (!keep_base)
        target->revision = loadout.revision;
    target->visibility = loadout.visibility;
    target->published = loadout.hasPublished;
    // Kept edits are not in the cloud copy, so the record goes back to local and still has to be
    // synced.
    target->sync_status = keep_local ? LoadoutSyncStatus::local : LoadoutSyncStatus::synced;
    apply_token_update(*target, loadout, token_update);
    // Runs last, and with a copy of the id, because erasing other records can shift the container
    // and leave `target` pointing elsewhere.
    release_other_holders(records, std::string(target->id), loadout.id);
}

// Unlike the merge, this lets the cloud copy win over local edits. The order matters: the draft is
// built from the old document first, then the record is overwritten, other holders let go, and the
// draft is appended.
void library_take_cloud_copy(LoadoutRecords& records, std::string_view local_id, CloudLoadout const& loadout,
                             ShareTokenUpdate const& token_update, WallClock const& clock) {
    auto const at = library_find_record_index(records, local_id);
    if (!at) {
        // Without the record there is no local document to save, so the merge simply appends the
        // copy under `local_id`.
        library_merge_cloud_loadout(records, loadout, local_id, std::nullopt, token_update);
        return;
    }
    std::optional<LoadoutRecord> kept;
    // Differences in id or revision alone do not produce a draft, which would otherwise be a plain
    // duplicate of the cloud copy.
    if (!cloud_document_same_content(records[*at].document, loadout.document)) {
        LoadoutRecord const& own = records[*at];
        kept.emplace();
        // The copy's id comes from loadout_copy_document and is used for the record as well,
        // keeping record and document under one id. No cloud id, revision or token is carried
        // over, so the draft is not linked to the copy.
        kept->document = loadout_copy_document(own.document, clock);
        kept->id = kept->document.id;
        kept->name = kept->document.name;
        kept->owner_id = own.owner_id;
    }
    LoadoutRecord& target = records.edit(*at);
    take_cloud_loadout(target, loadout);
    apply_token_update(target, loadout, token_update);
    release_other_holders(records, std::string(local_id), loadout.id);
    // Appended after the last use of `target`, since growing the container may move the records it
    // refers to.
    if (kept)
        records.push_back(std::move(*kept));
}

// After the swap, `records` holds the former library, which is what save_or_restore needs to undo
// a failed save. No second copy has to be made.
std::expected<void, CommandError> library_put_records(DesktopState& state, DesktopCore& core,
                                                      LoadoutRecords records) {
    TRY(library_ensure_writable(core.library));
    std::swap(records, core.library.library.records);
    return save_or_restore(state, core, std::move(records));
}

std::expected<void, CommandError> persist_library(DesktopState& state, DesktopCore& core,
                                                  CloudLoadout const& loadout,
                                                  std::optional<std::string_view> local_id,
                                                  std::optional<std::uint64_t> base_revision,
                                                  ShareTokenUpdate const& token_update) {
    TRY(library_ensure_writable(core.library));
    // The merge changes this copy, so the core's records stay as they were until
    // library_put_records swaps the result in.
    LoadoutRecords records = core.library.library.records;
    library_merge_cloud_loadout(records, loadout, local_id, base_revision, token_update);
    return library_put_records(state, core, std::move(records));
}

// Compares neither the record's document nor the builder with the snapshot, so edits made during
// the request do not refuse the answer. The record must already hold the identity in `sent`; one
// without a cloud id is stale here.
std::expected<void, CommandError> finish_cloud_operation(DesktopState& state, ShareSnapshot const& snapshot,
                                                         CloudIdentity const& sent,
                                                         CloudLoadout const& answer,
                                                         ShareTokenUpdate const& token_update) {
    CloudOperation const& op = snapshot.operation;
    auto core = TRY(state.lock_desktop_core());
    // 1.–5.
    if (core->account_generation != op.account_generation)
        return std::unexpected(stale_account_error());
    if (!core->account || core->account->id != op.account_id)
        return std::unexpected(stale_operation_command_error());
    auto entry = core->library.pending_cloud_ops.find(op.local_id);
    if (entry == core->library.pending_cloud_ops.end() || entry->second.token != op.operation_token ||
        entry->second.base_revision != op.document.revision)
        return std::unexpected(stale_operation_command_error());
    LoadoutRecord const* record = find_record(*core, op.local_id);
    if (!record || record->cloud_id != sent.cloud_id || record->revision != sent.revision ||
        record->owner_id != op.account_id)
        return std::unexpected(stale_operation_command_error());
    // 6.–7.
    TRY(stale_operation_error(*core, op.local_id, op.account_generation, op.operation_token));
    // The sent document's revision serves as the base. If it was sent at 4 and the user has since
    // saved 5, the merge keeps document 5 as local edits and still records the answer's cloud id
    // and revision.
    return persist_library(state, *core, answer, op.local_id, op.document.revision, token_update);
}

// A newly answered token goes before the stored one, which fills in when the service sends none.
// Both are ignored unless the loadout is unlisted.
std::optional<std::string> share_visibility_token(LoadoutVisibility visibility,
                                                  std::optional<std::string> const& answered,
                                                  std::optional<std::string> const& stored) {
    if (visibility != LoadoutVisibility::unlisted)
        return std::nullopt;
    return answered ? answered : stored;
}

std::optional<std::string> build_loadout_share_url(std::string_view base, CloudLoadout const& loadout,
                                                   std::optional<std::string> const& token) {
    // Removes each trailing slash, so a base ending in "//" still gives a path with a single one.
    // An empty base ends the loop before back() is called.
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    switch (loadout.visibility) {
    case LoadoutVisibility::private_:
        return std::nullopt;
    case LoadoutVisibility::unlisted:
        if (!token || !cloud_share_token_valid(*token))
            return std::nullopt;
        // The token follows "#": a URL fragment is not sent with the HTTP request, so the viewer
        // page has to read it on its own side.
        return std::string(base) + "/loadouts/shared#" + *token;
    case LoadoutVisibility::public_:
        if (!cloud_id_valid(loadout.id))
            return std::nullopt;
        return std::string(base) + "/loadouts/view/" + loadout.id;
    }
    return std::nullopt;
}

// Works from the stored record alone and needs no session. Unlike build_loadout_share_url, it
// tells the reasons for having no link apart by error code, and a malformed stored token or id
// gives "invalid_response".
std::expected<std::string, CommandError> core_library_share_url(DesktopState& state, std::string_view id) {
    auto core = TRY(state.lock_desktop_core());
    LoadoutRecord const* record = find_record(*core, id);
    if (!record)
        return std::unexpected(missing_loadout_error());
    // The base as held: a trailing "/" stays.
    std::string const& base = state.service_base();
    switch (record->visibility) {
    case LoadoutVisibility::private_:
        return std::unexpected(error_of("private_loadout", "Private loadouts do not have a viewer link."));
    case LoadoutVisibility::unlisted:
        if (!record->unlisted_token)
            return std::unexpected(
                error_of("missing_share_token", "Rotate the unlisted link to create a new share token."));
        if (!cloud_share_token_valid(*record->unlisted_token))
            return std::unexpected(invalid_cloud_response_command_error());
        return base + "/loadouts/shared#" + *record->unlisted_token;
    case LoadoutVisibility::public_:
        if (!record->cloud_id)
            return std::unexpected(error_of("sync_required", "Sync this loadout before copying its link."));
        if (!cloud_id_valid(*record->cloud_id))
            return std::unexpected(invalid_cloud_response_command_error());
        return base + "/loadouts/view/" + *record->cloud_id;
    }
    // Reached only if the stored visibility is none of the three cases above.
    return std::unexpected(missing_loadout_error());
}

namespace {

// Treats a summary that is no object, a missing key, a value that is no string, and unusable text
// all alike, so the caller needs a single fallback.
std::optional<std::string> summary_text(json::Value const& summary, std::string_view key) {
    if (!summary.is_object())
        return std::nullopt;
    json::Value const* member = summary.find(key);
    if (!member || !member->is_string())
        return std::nullopt;
    std::string const& text = member->as_string();
    // size() counts bytes, so text in UTF-8 with multi-byte characters reaches the limit with
    // fewer than 128 characters. Text that is too long is dropped, not cut.
    if (text.empty() || text.size() > 128)
        return std::nullopt;
    return text;
}

} // namespace

// The card describes a cloud entry without looking into the library, so its id is the cloud id and
// its status is set to synced outright.
LibraryCard library_cloud_card(CloudCard const& card) {
    // The published summary is preferred when it has at least one member; an empty object or
    // another kind of value falls back to the entry's own summary.
    json::Value const& summary =
        card.publishedSummary.is_object() && !card.publishedSummary.as_object().empty()
            ? card.publishedSummary
            : card.summary;
    LibraryCard out;
    out.id = card.id;
    out.cloud_id = card.id;
    // A name on the card is used as it is, even an empty one; the length rule and the untitled
    // fallback apply only to a name taken from the summary.
    if (card.name)
        out.name = *card.name;
    else
        out.name = summary_text(summary, "name").value_or(std::string(untitled_loadout_name));
    out.owner_name = card.owner.name;
    out.visibility = card.visibility;
    out.sync_status = LoadoutSyncStatus::synced;
    out.revision = card.revision;
    out.document_revision = card.document ? card.document->revision : 0;
    out.has_published = card.hasPublished || card.publishedAt.has_value();
    // Published at 100 and updated at 150 counts as unpublished changes; equal times do not, nor
    // does an entry without a publishing time.
    out.has_unpublished_changes = card.publishedAt && *card.publishedAt < card.updatedAt;
    out.primary_item_id = summary_text(summary, "primaryItemId");
    out.updated_at = std::to_string(card.updatedAt);
    return out;
}

} // namespace roost
