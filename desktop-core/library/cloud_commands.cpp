/*
 * Carries out the library commands that talk to the cloud service: listing, syncing, publishing,
 * sharing, deleting, replacing a link and opening. The usual path of a change is to begin an
 * operation, which yields a snapshot of the loadout and a token, to send the request without the
 * core lock, and to record the answer under the lock once the account generation and the token
 * have been checked again. A refusal for an old revision is compared with the cloud copy first,
 * because a lost answer to an earlier request looks just like an edit made elsewhere. Listings use
 * numbered requests instead of operations, and fall back to what is already held when the service
 * fails.
 */
#include "desktop-core/library/cloud_commands.hpp"

#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "desktop-core/builder/core.hpp"
#include "desktop-core/library/cloud_ops.hpp"
#include "desktop-core/library/library_ops.hpp"
#include "desktop-core/validation/carry.hpp"

#include <mutex>

namespace roost {

namespace {

using ViewResult = std::expected<LibraryView, CommandError>;
using ShareResult = std::expected<LibraryShareOutcome, CommandError>;

CommandError error_of(std::string_view code, std::string_view message) {
    return command_error_new(code, message);
}

constexpr std::string_view cloud_copy_differs_message =
    "A newer cloud revision exists. The cloud copy holds other changes than this loadout; sync again to "
    "replace them with it.";

// The pointer leads into the core's records, so it is good only while the caller holds the core
// lock and leaves the records unchanged.
LoadoutRecord const* find_record(DesktopCore const& core, std::string_view id) {
    return library_find_record_by_key(core.library.library.records, id);
}

// Ends the operation with `status` and answers `error`, or the storage
// failure of that end.
CommandError ended(DesktopState& state, CloudOperation const& op, LoadoutSyncStatus status,
                   CommandError error) {
    auto marked = mark_cloud_operation(state, op.local_id, op.operation_token, status);
    if (!marked)
        return std::move(marked.error());
    return error;
}

// For errors that come from the service. Refusals found on this side, such as sync_required or
// unpublishable, go through ended with the status local instead, as nothing was attempted.
CommandError failed(DesktopState& state, CloudOperation const& op, CloudError const& error) {
    return ended(state, op, LoadoutSyncStatus::failed, cloud_error_to_command_error(error));
}

// The answer is the operation's own loadout: the account's, under the cloud
// id that was sent (any valid id for a create).
std::expected<void, CommandError> check_own_answer(MutationResult const& answer, CloudOperation const& op,
                                                   std::optional<std::string_view> cloud_id) {
    // The owner is compared with the account captured when the operation began, not with whoever
    // is signed in now.
    bool ok = answer.loadout.owner.id == op.account_id && cloud_id_valid(answer.loadout.id);
    if (cloud_id)
        ok = ok && answer.loadout.id == *cloud_id;
    // A token is accepted only on an unlisted loadout and only when well formed. An answer without
    // a token passes here; what that means for the stored token is decided when the answer is
    // recorded.
    if (answer.shareToken)
        ok = ok && answer.loadout.visibility == LoadoutVisibility::unlisted &&
             cloud_share_token_valid(*answer.shareToken);
    if (!ok)
        return std::unexpected(invalid_cloud_response_command_error());
    return {};
}

// Needs the core lock held by the caller. Unsaved edits of another loadout do not count, nor does
// a read-only draft.
bool builder_holds_unsaved(DesktopCore const& core, std::string_view id) {
    return core.builder.document.id == id && core.builder.dirty && !core.builder.read_only;
}

CommandError unsaved_before_cloud_copy_error() {
    return error_of("unsaved_changes",
                    "The builder holds unsaved changes to this loadout. Save or undo them before using the "
                    "cloud version.");
}

bool stale_revision(CloudError const& error) {
    return error.kind == CloudErrorKind::revision_conflict;
}

// The operation's cloud copy as the service holds it now; none when it
// cannot be read or is not the account's own under the operation's id.
std::optional<MutationResult> own_cloud_copy(CloudService const& service, CloudOperation const& op) {
    if (!op.cloud_id)
        return std::nullopt;
    // A failed read and a foreign copy both come back as none. The callers then keep the conflict
    // error they already have, so a failure of this extra read does not hide the first one.
    auto copy = cloud_get_loadout(service, op.session_token, *op.cloud_id);
    if (!copy || !check_own_answer(*copy, op, *op.cloud_id))
        return std::nullopt;
    return std::move(*copy);
}

// After a refusal for a stale revision: the cloud copy's revision when the
// copy holds the operation's own document. An earlier request for this
// loadout moved the copy on and its answer was lost, so the request can go
// again at that revision; another document is a real conflict.
template <class Answer>
std::optional<std::uint64_t> own_moved_revision(CloudService const& service, CloudOperation const& op,
                                                std::expected<Answer, CloudError> const& answer) {
    // Only the error side of the answer is read, hence the template. Example: the record knows
    // revision 4, an earlier publish moved the copy to 5 and its answer was lost. The request at 4
    // is refused, the copy holds the same document, and 5 is returned. The callers send once more
    // at that revision; a second conflict is reported.
    if (answer || !stale_revision(answer.error()))
        return std::nullopt;
    auto copy = own_cloud_copy(service, op);
    if (!copy || !cloud_document_same_content(op.document, copy->loadout.document))
        return std::nullopt;
    return copy->loadout.revision;
}

// A loadout that is no longer unlisted loses its stored link token, whatever the answer carries.
ShareTokenUpdate answer_token_update(MutationResult const& answer) {
    if (answer.loadout.visibility != LoadoutVisibility::unlisted)
        return ShareTokenUpdate::remove();
    return ShareTokenUpdate::from_answer(answer.shareToken);
}

// Records an accepted answer: the operation must still own the loadout.
std::expected<void, CommandError> record_answer(DesktopState& state, CloudOperation const& op,
                                                CloudLoadout const& loadout, ShareTokenUpdate const& update) {
    // The check and the write share one hold of the lock, so no newer operation can slip in
    // between. The revision passed on is that of the document that was sent, because the record
    // may have been edited during the request.
    auto core = TRY(state.lock_desktop_core());
    TRY(stale_operation_error(*core, op.local_id, op.account_generation, op.operation_token));
    return persist_library(state, *core, loadout, op.local_id, op.document.revision, update);
}

// The view points into the operation's own string, so the operation has to outlive it.
std::optional<std::string_view> cloud_id_of(CloudOperation const& op) {
    if (!op.cloud_id)
        return std::nullopt;
    return std::string_view(*op.cloud_id);
}

// The result points into the validation or the fallback, so both must live until it is used. The
// fallback covers a document that is not publishable yet lists no issue.
std::string_view first_issue_or(CarryValidation const& validation, std::string_view fallback) {
    return validation.issues.empty() ? fallback : std::string_view(validation.issues.front().message);
}

bool publishable(CarryValidation const& validation) {
    return validation.validationState == ValidationState::referenceChecked;
}

// Keeps the cards and changes only state and message, so a failed refresh reaches the caller as a
// usable view instead of an error.
LibraryView offline(LibraryView view, std::string message) {
    view.state = "offline";
    view.message = std::move(message);
    return view;
}

// Folds ASCII letters only: "  Rope " becomes "rope", while accented letters have to be typed in
// the case the name uses.
std::string folded_query(std::string_view query) {
    return ascii_lowercase(trim_white_space(query));
}

// Expects a query already passed through folded_query. An empty one matches every card; otherwise
// a part of the name or of the owner's name is enough, so "rope" finds "Ropewalk".
bool card_matches(LibraryCard const& card, std::string_view folded) {
    return folded.empty() || ascii_lowercase(card.name).find(folded) != std::string::npos ||
           ascii_lowercase(card.owner_name).find(folded) != std::string::npos;
}

// ---- listing ----

struct RefreshTicket {
    // Compared with the newest number stored for the same kind; once they differ, the answer is
    // stale.
    std::uint64_t request_id = 0;
    std::uint64_t account_generation = 0;
    // A copy, so that the requests can go out after the lock is released. Empty when signed out.
    std::optional<std::string> token;
    std::optional<std::string> account_id;
};

// Number, generation, token and account are read under one hold, so they belong to the same
// session. Storing the number makes an older refresh of this kind stale at once and leaves the
// other kind alone.
std::expected<RefreshTicket, CommandError> refresh_begin(DesktopState& state, std::string const& kind) {
    auto core = TRY(state.lock_desktop_core());
    RefreshTicket ticket;
    ticket.request_id = library_take_request_id(*core);
    core->library_requests[kind] = ticket.request_id;
    ticket.account_generation = core->account_generation;
    ticket.token = core->session_token;
    if (core->account)
        ticket.account_id = core->account->id;
    return ticket;
}

std::expected<void, CommandError> refresh_current(DesktopCore const& core, std::string const& kind,
                                                  RefreshTicket const& ticket,
                                                  std::string_view stale_account) {
    // The account is checked first, so a switch of account is reported as such even if a newer
    // request exists too. If requests 7 and 8 were made for one kind, the answer to 7 finds 8
    // stored and is refused.
    if (core.account_generation != ticket.account_generation)
        return std::unexpected(error_of("stale_account", stale_account));
    auto found = core.library_requests.find(kind);
    if (found == core.library_requests.end() || found->second != ticket.request_id)
        return std::unexpected(
            error_of("stale_operation", "A newer library request replaced this response."));
    return {};
}

// Merges the own loadouts page by page, each page under the lock after the
// staleness checks.
std::expected<void, CommandError> refresh_mine(DesktopState& state, CloudService const& service,
                                               std::optional<std::string_view> cursor) {
    static std::string const kind = "mine";
    auto ticket = TRY(refresh_begin(state, kind));
    // Checked after the ticket is taken, so a signed-out call still makes an older refresh stale.
    if (!ticket.token)
        return std::unexpected(error_of("unauthorized", "Sign in to view cloud loadouts."));
    std::optional<std::string> next =
        cursor ? std::optional<std::string>(std::string(*cursor)) : std::nullopt;
    // The limit ends the loop even if the service keeps handing out cursors. Each page is
    // committed on its own, so a failure on the third page leaves the first two merged.
    for (std::size_t page_index = 0; page_index < library_mine_page_limit; ++page_index) {
        std::optional<std::string_view> page_cursor;
        // A view into next, which is not reassigned until this page's request is over.
        if (next)
            page_cursor = *next;
        auto page = cloud_list_page(service, cloud_mine_path, *ticket.token, page_cursor);
        if (!page)
            return std::unexpected(cloud_error_to_command_error(page.error()));
        // Taken anew for each page and released at the end of the pass, so the request for the
        // next page runs without it. Account and request number may have changed in that time,
        // hence the check that follows.
        auto core = TRY(state.lock_desktop_core());
        TRY(refresh_current(*core, kind, ticket, "Account changed while the library was loading."));
        // One write per page, whatever it holds.
        LoadoutRecords records = core->library.library.records;
        bool merged = false;
        for (auto& card : page->loadouts) {
            // The page may have been put together before a delete was carried out; merging such a
            // card would bring the loadout back. A card without a document has nothing to make a
            // record from.
            if (core->deleted_cloud_ids.contains(card.id) || !card.document)
                continue;
            // The own list holds only the account's loadouts; anything else is not merged.
            if (!ticket.account_id || card.owner.id != *ticket.account_id)
                continue;
            auto loadout = cloud_loadout_from_card(std::move(card));
            if (!loadout)
                continue;
            // A list page does not answer a sharing request, so the link token the record holds is
            // left unchanged.
            library_merge_cloud_loadout(records, *loadout, std::nullopt, std::nullopt,
                                        ShareTokenUpdate::unchanged(), &core->library.pending_cloud_ops);
            merged = true;
        }
        if (merged)
            TRY(library_put_records(state, *core, std::move(records)));
        if (!page->nextCursor)
            break;
        next = std::move(page->nextCursor);
    }
    return {};
}

ViewResult refresh_community(DesktopState& state, CloudService const& service, std::string_view query,
                             std::optional<std::string_view> cursor) {
    static std::string const kind = "community";
    // Counted in characters, not bytes, and before a ticket is taken: a refused query does not
    // make a running request stale.
    if (utf8_scalar_count(query) > library_query_max_chars)
        return std::unexpected(error_of("query_too_long", "Library search is limited to 96 characters."));
    auto ticket = TRY(refresh_begin(state, kind));
    std::string const folded = folded_query(query);
    // The community list is requested without a session token, so it works signed out. The query
    // is not sent either; it filters the loaded cards afterwards.
    auto page = cloud_list_page(service, cloud_community_path, std::nullopt, cursor);
    auto core = TRY(state.lock_desktop_core());
    LibraryView view;
    view.kind = kind;
    view.account_generation = ticket.account_generation;
    view.request_id = ticket.request_id;
    // A stale request must not answer even from the held cards, so the check comes first. With no
    // cards held there is nothing to show and the service's error goes out.
    if (!page) {
        TRY(refresh_current(*core, kind, ticket, "Account changed while the operation was running."));
        if (core->community_cards.empty())
            return std::unexpected(cloud_error_to_command_error(page.error()));
        for (auto const& card : core->community_cards) {
            LibraryCard made = library_cloud_card(card);
            if (card_matches(made, folded))
                view.cards.push_back(std::move(made));
        }
        view.next_cursor = core->community_cursor;
        return offline(std::move(view), "Community refresh failed; showing the last loaded cards.");
    }
    TRY(refresh_current(*core, kind, ticket, "Account changed while the library was loading."));
    // No cursor means a first page, which starts the list over. A further page is added to it, and
    // a card already held is replaced in its place: A, B followed by a page of B, C gives A, B, C.
    if (!cursor)
        core->community_cards.clear();
    for (auto& card : page->loadouts) {
        auto same = std::find_if(core->community_cards.begin(), core->community_cards.end(),
                                 [&](CloudCard const& held) { return held.id == card.id; });
        if (same != core->community_cards.end())
            *same = std::move(card);
        else
            core->community_cards.push_back(std::move(card));
    }
    core->community_cursor = page->nextCursor;
    // The view shows all pages loaded so far, not just the newest one, without the loadouts
    // deleted here.
    for (auto const& card : core->community_cards) {
        if (core->deleted_cloud_ids.contains(card.id))
            continue;
        LibraryCard made = library_cloud_card(card);
        if (card_matches(made, folded))
            view.cards.push_back(std::move(made));
    }
    view.next_cursor = page->nextCursor;
    return view;
}

// The last community view answered, kept for the offline answers.
struct CommunitySlot {
    // Guards the kept view alone and is separate from the core lock.
    std::mutex mutex;
    std::optional<LibraryView> view;
};

CommunitySlot& community_slot() {
    // Created on first use, which the language makes safe for several threads, and shared by all
    // callers in the process.
    static CommunitySlot slot;
    return slot;
}

} // namespace

// ---- sync ----

std::optional<ConflictChoice> conflict_choice_from_word(std::string_view word) {
    // An unknown word gives an empty result, so the caller has to refuse it. ConflictChoice::none
    // has no word here.
    if (word == "cloud")
        return ConflictChoice::keep_cloud;
    if (word == "local")
        return ConflictChoice::keep_local;
    if (word == "detach")
        return ConflictChoice::keep_as_local;
    if (word == "new")
        return ConflictChoice::upload_as_new;
    return std::nullopt;
}

namespace {

// A record whose cloud copy is gone (deleted on another device) lets go of
// it once the service confirms the copy is gone: the record stays, as a
// local loadout that was never synced. Anything else the service answers
// leaves the record linked.
std::expected<void, CommandError> release_lost_copy(DesktopState& state, CloudService const& service,
                                                    std::string_view id) {
    // The status is read before the operation begins, so that the paths that release nothing can
    // put back what the user saw before.
    LoadoutSyncStatus before = LoadoutSyncStatus::local;
    {
        auto core = TRY(state.lock_desktop_core());
        if (LoadoutRecord const* record = find_record(*core, id))
            before = record->sync_status;
    }
    auto op = TRY(begin_cloud_operation(state, id, "Sign in to sync loadouts."));
    // There is no copy to let go of, which counts as success; the operation still has to be
    // closed.
    if (!op.cloud_id) {
        TRY(mark_cloud_operation(state, op.local_id, op.operation_token, before));
        return {};
    }
    auto copy = cloud_get_loadout(service, op.session_token, *op.cloud_id);
    if (copy)
        return std::unexpected(
            ended(state, op, before,
                  error_of("cloud_copy_present",
                           "The cloud copy of this loadout still exists. Sync it to settle any changes.")));
    // Only not_found proves that the copy is gone. After a network error, for instance, it may
    // still exist, so the link is kept and the record marked failed.
    if (copy.error().kind != CloudErrorKind::not_found)
        return std::unexpected(failed(state, op, copy.error()));
    // The lock was free during the request, so ownership of the operation, write access and the
    // record itself are all looked up again before anything changes.
    auto core = TRY(state.lock_desktop_core());
    TRY(stale_operation_error(*core, op.local_id, op.account_generation, op.operation_token));
    TRY(library_ensure_writable(core->library));
    LoadoutRecords records = core->library.library.records;
    auto const at = library_find_record_index(records, op.local_id);
    if (!at)
        return std::unexpected(error_of("missing_loadout", "That saved loadout no longer exists."));
    library_unlink_record(records.edit(*at));
    TRY(library_put_records(state, *core, std::move(records)));
    // Added only after the unlinked record is stored. A list page still on its way could otherwise
    // merge the old copy back in.
    core->deleted_cloud_ids.insert(*op.cloud_id);
    // A draft opened from that copy and not saved since would link the
    // record to it again on its save.
    if (core->builder.cloud_link && core->builder.cloud_link->cloud_id == *op.cloud_id)
        core->builder.cloud_link.reset();
    return {};
}

} // namespace

// Creates a copy for a loadout without one and updates it otherwise; `choice` settles an earlier
// conflict. The view answered is a fresh search made after the result is recorded.
std::expected<LibraryOutcome, CommandError> core_library_sync(DesktopState& state,
                                                              CloudService const& service,
                                                              std::string_view id, ConflictChoice choice) {
    // Taking the cloud copy while the builder holds unsaved edits of the
    // loadout would leave those edits standing on the version just turned
    // down: the next save and sync would send them over the copy unseen.
    if (choice == ConflictChoice::keep_cloud) {
        // An early refusal that spares the request. The builder may be edited while the request
        // runs, so the same test is made again under the lock in phase 3.
        auto core = TRY(state.lock_desktop_core());
        if (builder_holds_unsaved(*core, id))
            return std::unexpected(unsaved_before_cloud_copy_error());
    }
    if (choice == ConflictChoice::keep_as_local || choice == ConflictChoice::upload_as_new) {
        // Both choices first need the old link released. For an upload the function then calls
        // itself with none: the record has no cloud id any more, so that call creates a new copy,
        // and it cannot enter this branch again.
        TRY(release_lost_copy(state, service, id));
        if (choice == ConflictChoice::upload_as_new)
            return core_library_sync(state, service, id, ConflictChoice::none);
        return LibraryOutcome{TRY(library_search(state, "")), BuilderChanged::No};
    }
    // Phase 1.
    auto op = TRY(begin_cloud_operation(state, id, "Sign in to sync loadouts."));
    // Phase 2: no lock. The document's own id is the create's retry key, so a
    // repeated create after a lost answer is recognised.
    std::expected<MutationResult, CloudError> answer = std::unexpected(CloudError{});
    // Set only when the user chose the cloud copy and its content really differs. With equal
    // content the copy read back is recorded like any accepted answer.
    bool take_copy = false;
    if (!op.cloud_id) {
        answer = cloud_create_loadout(service, op.session_token, op.document, op.document.id);
    } else if (choice == ConflictChoice::none) {
        // Sent with the revision this record last saw. If the record knows 4 and the service holds
        // 5, the update is refused instead of overwriting 5; the content of the copy then decides
        // whether that is a real conflict.
        answer =
            cloud_update_loadout(service, op.session_token, *op.cloud_id, op.document, op.cloud_revision);
        // A newer revision that holds this very document is this record's
        // own earlier update, whose answer was lost: the copy answers it.
        if (!answer && stale_revision(answer.error()))
            if (auto copy = own_cloud_copy(service, op);
                copy && cloud_document_same_content(op.document, copy->loadout.document))
                answer = std::move(*copy);
    } else {
        // A settled conflict: the copy as it is now decides. An edit of the
        // copy between this read and the update is a conflict again.
        answer = cloud_get_loadout(service, op.session_token, *op.cloud_id);
        // With equal content no update is sent, as the copy already read serves as the answer. An
        // answer that fails the check is left as it is and refused in phase 3.
        if (answer && check_own_answer(*answer, op, *op.cloud_id) &&
            !cloud_document_same_content(op.document, answer->loadout.document)) {
            if (choice == ConflictChoice::keep_cloud)
                take_copy = true;
            else
                answer = cloud_update_loadout(service, op.session_token, *op.cloud_id, op.document,
                                              answer->loadout.revision);
        }
    }
    LibraryOutcome outcome;
    {
        // Phase 3.
        auto core = TRY(state.lock_desktop_core());
        // If another operation has taken over the loadout or the account has changed, this one
        // returns without touching the record, whose status now belongs to the newer operation.
        auto entry = core->library.pending_cloud_ops.find(op.local_id);
        if (core->account_generation != op.account_generation ||
            entry == core->library.pending_cloud_ops.end() || entry->second.token != op.operation_token)
            return std::unexpected(
                error_of("stale_operation", "A newer account or loadout operation replaced this response."));
        // The order matters: the answer may be read only once it is known to exist, and an unsaved
        // draft is a reason to refuse only when a valid copy would be taken.
        std::optional<CommandError> refusal;
        if (!answer)
            refusal = cloud_error_to_command_error(answer.error());
        else if (auto checked = check_own_answer(*answer, op, cloud_id_of(op)); !checked)
            refusal = checked.error();
        else if (take_copy && builder_holds_unsaved(*core, op.local_id))
            refusal = unsaved_before_cloud_copy_error();
        if (refusal) {
            (void)cloud_pending_op_lookup(core->library, op.local_id, op.operation_token);
            // The record may have been deleted during the request; then there is no status to set
            // and only the refusal is returned.
            if (auto const at = library_find_record_index(core->library.library.records, op.local_id)) {
                // The record is edited in place, so the old records are kept to be put back if
                // storing fails. Memory and file then still agree.
                LoadoutRecords previous = core->library.library.records;
                LoadoutRecord* record = &core->library.library.records.edit(*at);
                // Edited during the request: the edit is what the user has now.
                record->sync_status = record->document.revision > op.document.revision
                                          ? LoadoutSyncStatus::local
                                          : LoadoutSyncStatus::failed;
                if (auto saved = library_store_error(state, *core); !saved) {
                    core->library.library.records = std::move(previous);
                    return std::unexpected(std::move(saved.error()));
                }
                ++core->library_writes;
            }
            return std::unexpected(std::move(*refusal));
        }
        TRY(stale_operation_error(*core, op.local_id, op.account_generation, op.operation_token));
        // Taking the copy replaces the record's document with the one from the cloud. The other
        // branch records that the document sent has been accepted.
        if (take_copy) {
            TRY(library_ensure_writable(core->library));
            LoadoutRecords records = core->library.library.records;
            library_take_cloud_copy(records, op.local_id, answer->loadout, answer_token_update(*answer));
            TRY(library_put_records(state, *core, std::move(records)));
        } else {
            TRY(persist_library(state, *core, answer->loadout, op.local_id, op.document.revision,
                                answer_token_update(*answer)));
            // Another document than the one sent (an earlier create replayed
            // for its retry key): the record keeps its own, unsynced, now
            // linked to that copy, so that the next sync sends it as an update.
            if (!cloud_document_same_content(op.document, answer->loadout.document))
                return std::unexpected(error_of("revision_conflict", cloud_copy_differs_message));
        }
        // The draft of the loadout follows unless it holds newer edits; the
        // copy taken from the cloud replaces only a clean one.
        LoadoutRecord const* record = find_record(*core, op.local_id);
        // If revision 6 was sent, a draft at 6 takes over the synced state, while one already at 7
        // keeps its newer edits.
        bool const follows =
            take_copy ? !core->builder.dirty : core->builder.document.revision <= op.document.revision;
        if (record && core->builder.document.id == op.local_id && follows) {
            mark_draft_saved(core->builder, loadout_document_clone(record->document),
                             LoadoutSyncStatus::synced);
            // Tells the caller that the builder's content or status changed and has to be shown
            // again.
            outcome.builder = BuilderChanged::Yes;
        }
    }
    // Runs after the block above has released the core lock.
    outcome.view = TRY(library_search(state, ""));
    return outcome;
}

// ---- listing ----

ViewResult library_list(DesktopState& state, CloudService const& service, std::string_view kind,
                        std::string_view query, std::optional<std::string_view> cursor) {
    if (kind == "community") {
        auto refreshed = refresh_community(state, service, query, cursor);
        auto& slot = community_slot();
        // Taken only after the refresh has returned, so no caller waits on this mutex for the
        // length of a network request.
        std::lock_guard lock(slot.mutex);
        if (refreshed) {
            slot.view = *refreshed;
            return refreshed;
        }
        // Without an earlier answer the error itself goes out. Otherwise the kept view is returned
        // as offline, with the error's text as its message.
        if (!slot.view)
            return refreshed;
        return offline(*slot.view, refreshed.error().message);
    }
    if (kind != "mine")
        return std::unexpected(error_of("invalid_library", "Library kind is invalid."));
    bool signed_in = false;
    {
        auto core = TRY(state.lock_desktop_core());
        signed_in = core->account.has_value();
    }
    // Signed out, the stored records are the whole answer, and this is not reported as offline.
    if (!signed_in)
        return library_search(state, query);
    // An overlong query starts no refresh; library_search alone decides how it is answered.
    if (utf8_scalar_count(query) > library_query_max_chars)
        return library_search(state, query);
    auto refreshed = refresh_mine(state, service, cursor);
    // The search runs even after a failed refresh, so stored records and the pages merged before
    // the failure still show. The failure turns into the offline message.
    auto view = TRY(library_search(state, query));
    if (!refreshed)
        return offline(std::move(view), refreshed.error().message);
    return view;
}

// ---- publish and visibility ----

ViewResult core_library_publish(DesktopState& state, CloudService const& service, std::string_view id) {
    // The operation begins before the checks, so each refusal below has to close it again, which
    // is what ended and failed do.
    auto op = TRY(begin_cloud_operation(state, id));
    CarryValidation const validation = carry_validate_document(state.catalog(), op.document);
    if (!publishable(validation))
        return std::unexpected(ended(
            state, op, LoadoutSyncStatus::local,
            error_of("unpublishable", first_issue_or(validation, "Complete the draft before publishing."))));
    // Publishing sends only the id and the revision, never the document, so there has to be a copy
    // in the cloud already.
    if (!op.cloud_id)
        return std::unexpected(ended(state, op, LoadoutSyncStatus::local,
                                     error_of("sync_required", "Sync this loadout before publishing.")));
    // On a stale revision the request is repeated once, and only if the copy still holds the
    // operation's own document.
    auto answer = cloud_publish(service, op.session_token, *op.cloud_id, op.cloud_revision);
    if (auto moved = own_moved_revision(service, op, answer))
        answer = cloud_publish(service, op.session_token, *op.cloud_id, *moved);
    if (!answer)
        return std::unexpected(failed(state, op, answer.error()));
    if (auto checked = check_own_answer(*answer, op, cloud_id_of(op)); !checked)
        return std::unexpected(ended(state, op, LoadoutSyncStatus::failed, checked.error()));
    TRY(record_answer(state, op, answer->loadout, ShareTokenUpdate::from_answer(answer->shareToken)));
    return library_search(state, "");
}

ShareResult core_library_set_visibility(DesktopState& state, CloudService const& service, std::string_view id,
                                        LoadoutVisibility visibility) {
    // 1.–2.
    if (visibility != LoadoutVisibility::private_) {
        // Checked before the sync below, so a loadout refused here is not uploaded first. Making a
        // loadout private skips the check, so an incomplete one can still be withdrawn.
        auto target = TRY(cloud_delete_target(state, id));
        CarryValidation const validation = carry_validate_document(state.catalog(), target.document);
        if (!publishable(validation))
            return std::unexpected(
                error_of("unpublishable", first_issue_or(validation, "Complete the draft before sharing.")));
    }
    // The sync runs as a complete operation with its own token and is finished before the next one
    // begins. If it fails, the visibility is left alone.
    auto target = TRY(cloud_delete_target(state, id));
    // 3. The cloud copy first, as an operation of its own.
    if (!target.cloud_id)
        (void)TRY(core_library_sync(state, service, id));
    // 4.–6.
    auto op = TRY(begin_cloud_operation(state, id));
    // Looked at again, because the lock was free between the sync and this operation and the
    // record may have lost its link.
    if (!op.cloud_id)
        return std::unexpected(ended(state, op, LoadoutSyncStatus::local,
                                     error_of("sync_required", "Sync this loadout before sharing it.")));
    auto answer =
        cloud_set_visibility(service, op.session_token, *op.cloud_id, visibility, op.cloud_revision);
    if (auto moved = own_moved_revision(service, op, answer))
        answer = cloud_set_visibility(service, op.session_token, *op.cloud_id, visibility, *moved);
    // 7.
    if (!answer)
        return std::unexpected(failed(state, op, answer.error()));
    if (auto checked = check_own_answer(*answer, op, cloud_id_of(op)); !checked)
        return std::unexpected(ended(state, op, LoadoutSyncStatus::failed, checked.error()));
    // 8.–10.
    LibraryShareOutcome outcome;
    // Built from the token in this very answer, not from one stored earlier.
    outcome.share_url = build_loadout_share_url(state.service_base(), answer->loadout, answer->shareToken);
    TRY(record_answer(state, op, answer->loadout, ShareTokenUpdate::from_answer(answer->shareToken)));
    outcome.view = TRY(library_search(state, ""));
    return outcome;
}

// ---- sharing the current draft ----

ShareResult core_library_share_current_run(DesktopState& state, CloudService const& service,
                                           std::string_view id, LoadoutVisibility visibility) {
    // 1.
    if (visibility == LoadoutVisibility::private_)
        return core_library_set_visibility(state, service, id, visibility);
    // 2.–3.
    auto snapshot = TRY(core_library_share_current(state, id));
    // Refers into the snapshot, which therefore has to stay alive and unmoved until the function
    // returns.
    CloudOperation const& op = snapshot.operation;
    // Used when the local side has moved on: the guard or the operation's token no longer fits.
    // The record then goes back to local, as its present content still has to be sent.
    auto local_on_failure = [&](CommandError error) {
        return std::unexpected(ended(state, op, LoadoutSyncStatus::local, std::move(error)));
    };
    // Used when the service refuses, its answer does not check out, or the created copy cannot be
    // recorded.
    auto failed_with = [&](CommandError error) {
        return std::unexpected(ended(state, op, LoadoutSyncStatus::failed, std::move(error)));
    };
    // Here not_found is reported as the sharing feature being absent, not as a missing loadout.
    auto sharing_error = [](CloudError const& error) {
        if (error.kind == CloudErrorKind::not_found)
            return error_of("sharing_unavailable", "Current sharing is unavailable in this deployment.");
        return cloud_error_to_command_error(error);
    };
    // The guard is asked once before anything is sent and again after each step. It gets no
    // identity while the loadout has no cloud copy, and the target as soon as there is one.
    if (auto guard = core_apply_cloud_response(state, snapshot, std::nullopt); !guard)
        return local_on_failure(guard.error());
    // 4.
    CloudIdentity target;
    if (op.cloud_id) {
        target = {*op.cloud_id, op.cloud_revision};
        if (auto guard = core_apply_cloud_response(state, snapshot, target); !guard)
            return local_on_failure(guard.error());
    } else {
        // The document's own id is the retry key, so repeating the command after a lost answer
        // does not ask for a second copy.
        auto created = cloud_create_loadout(service, op.session_token, op.document, op.document.id);
        if (!created)
            return failed_with(sharing_error(created.error()));
        if (auto guard = core_apply_cloud_response(state, snapshot, std::nullopt); !guard)
            return local_on_failure(guard.error());
        // A fresh copy must be private and carry no token, since nothing has been shared yet. Any
        // other answer is refused before it is recorded.
        CloudAnswerCheck check;
        check.owner_id = op.account_id;
        check.visibility = LoadoutVisibility::private_;
        check.sent = &op.document;
        if (auto checked = invalid_cloud_response_error(*created, check); !checked || created->shareToken)
            return failed_with(invalid_cloud_response_command_error());
        // Under one hold: the guard, then the created copy recorded.
        std::optional<CommandError> guard_error;
        // The errors are carried out of the block so that the operation is closed after the lock
        // is released; the closing helpers work on the state themselves.
        std::optional<CommandError> record_error;
        {
            auto core = TRY(state.lock_desktop_core());
            if (auto guard = apply_cloud_response(*core, snapshot, std::nullopt); !guard)
                guard_error = std::move(guard.error());
            else if (auto recorded = persist_library(state, *core, created->loadout, op.local_id,
                                                     op.document.revision, ShareTokenUpdate::remove());
                     !recorded)
                record_error = std::move(recorded.error());
        }
        if (guard_error)
            return local_on_failure(std::move(*guard_error));
        if (record_error)
            return failed_with(std::move(*record_error));
        // From here on the created copy is treated like one that existed before, with its first
        // revision as the base of the share request.
        target = {created->loadout.id, created->loadout.revision};
        if (auto guard = core_apply_cloud_response(state, snapshot, target); !guard)
            return local_on_failure(guard.error());
    }
    // 5.
    auto answer = cloud_share_current(service, op.session_token, target.cloud_id, op.document, visibility,
                                      target.revision);
    if (!answer)
        return failed_with(sharing_error(answer.error()));
    // 6.
    CloudAnswerCheck check;
    // The answer has to be the account's own copy under the target id, hold the document that was
    // sent, have the visibility asked for, be published and have moved on from the revision sent.
    check.owner_id = op.account_id;
    check.cloud_id = target.cloud_id;
    check.visibility = visibility;
    check.sent = &op.document;
    check.advance_from = target.revision;
    check.must_be_published = true;
    if (auto checked = invalid_cloud_response_error(*answer, check); !checked)
        return failed_with(checked.error());
    // 7.
    std::optional<std::string> const token =
        share_visibility_token(answer->loadout.visibility, answer->shareToken, snapshot.unlisted_token);
    // For an unlisted loadout a new token replaces the stored one, and an answer without a token
    // leaves it. Any other visibility drops it, so an old link is not offered again.
    ShareTokenUpdate const update = visibility == LoadoutVisibility::unlisted
                                        ? (answer->shareToken ? ShareTokenUpdate::set(*answer->shareToken)
                                                              : ShareTokenUpdate::unchanged())
                                        : ShareTokenUpdate::remove();
    LibraryShareOutcome outcome;
    outcome.share_url = build_loadout_share_url(state.service_base(), answer->loadout, token);
    // 8.
    bool guard_passed = false;
    std::optional<CommandError> stale;
    {
        auto core = TRY(state.lock_desktop_core());
        // Guard, token check and write share one hold of the lock. A failing guard is not an error
        // yet, because the service has already accepted the share.
        if (apply_cloud_response(*core, snapshot, target)) {
            guard_passed = true;
            auto current =
                stale_operation_error(*core, op.local_id, op.account_generation, op.operation_token);
            if (!current)
                stale = std::move(current.error());
            else
                TRY(persist_library(state, *core, answer->loadout, op.local_id, op.document.revision,
                                    update));
        }
    }
    if (stale)
        return local_on_failure(std::move(*stale));
    // The share went through, but the loadout was edited meanwhile. The accepted answer is still
    // handed over to finish the operation, and the caller learns that the newer edits are not part
    // of it.
    if (!guard_passed) {
        if (auto finished = finish_cloud_operation(state, snapshot, target, answer->loadout, update);
            !finished)
            return local_on_failure(finished.error());
        return std::unexpected(
            error_of("partial_success", "Publication confirmed, but newer edits remain unshared."));
    }
    outcome.view = TRY(library_search(state, ""));
    {
        // The lock was free during the search, so the account may have changed. A link made by one
        // account must not be returned with the view of another.
        auto core = TRY(state.lock_desktop_core());
        if (core->account_generation != op.account_generation)
            return std::unexpected(stale_operation_command_error());
    }
    return outcome;
}

// ---- delete and rotation ----

std::expected<LibraryOutcome, CommandError>
core_library_delete_run(DesktopState& state, CloudService const& service, std::string_view id,
                        std::string_view nonce, MonotonicClock const& clock) {
    // 1.
    TRY(require_confirmation(state, confirm_delete_word, id, nonce, clock));
    // 2.–8. A missing session or record, or no cloud copy: only the local record goes.
    auto target = cloud_delete_target(state, id);
    if (target && target->cloud_id) {
        auto op = TRY(begin_cloud_operation(state, id));
        // The record may have lost its cloud id since the target was looked up. Nothing is deleted
        // remotely then; the operation is closed and the local delete goes on.
        if (op.cloud_id) {
            auto deleted = cloud_delete_loadout(service, op.session_token, *op.cloud_id, op.cloud_revision);
            // A copy that moved on since this device last saw it goes at the
            // revision it has now only while it holds this record's own
            // document (an answer of ours that was lost): the user confirmed
            // deleting what this card shows, not an edit made elsewhere that
            // the card has never shown.
            if (auto moved = own_moved_revision(service, op, deleted))
                deleted = cloud_delete_loadout(service, op.session_token, *op.cloud_id, *moved);
            // A copy the service no longer has is as deleted as one it just removed.
            if (!deleted && deleted.error().kind != CloudErrorKind::not_found)
                return std::unexpected(failed(state, op, deleted.error()));
            // If the account or the operation changed during the request, the function stops here
            // and the local record stays, although the copy may be gone.
            auto core = TRY(state.lock_desktop_core());
            TRY(stale_operation_error(*core, op.local_id, op.account_generation, op.operation_token));
            // Keeps a list page requested before the delete from merging the loadout back.
            core->deleted_cloud_ids.insert(*op.cloud_id);
        } else {
            TRY(mark_cloud_operation(state, op.local_id, op.operation_token, LoadoutSyncStatus::local));
        }
    }
    // 9.
    bool held = false;
    {
        auto core = TRY(state.lock_desktop_core());
        // Asked before the delete, because afterwards the builder may no longer hold this
        // document.
        held = core->builder.document.id == id;
    }
    LibraryOutcome outcome;
    outcome.view = TRY(core_library_delete(state, id));
    outcome.builder = held ? BuilderChanged::Yes : BuilderChanged::No;
    return outcome;
}

namespace {

// A failure after the request may have been carried out: no answer, an
// answer that could not be read, or a failing server.
bool may_have_reached_the_service(CloudError const& error) {
    // A status of 503 counts, since the server may have failed after doing the work. A 403 does
    // not: the service answered and refused, so the old token still stands.
    return error.kind == CloudErrorKind::network || error.kind == CloudErrorKind::invalid_response ||
           (error.kind == CloudErrorKind::rejected && error.status >= 500);
}

// A rotation that may have been carried out though its answer never came:
// the token the record holds may be dead already, so it is dropped rather
// than handed out again as the viewer link, and the user hears why.
CommandError rotation_unanswered(DesktopState& state, CloudOperation const& op, CloudError const& error) {
    // The error code of the original failure is kept; only the text is replaced.
    CommandError answer = cloud_error_to_command_error(error);
    answer.message = "Replacing the link got no answer, so the old link may already have stopped working. "
                     "Replace the link again to get a working one.";
    auto core = state.lock_desktop_core();
    if (!core)
        return std::move(core.error());
    // If a newer operation owns the loadout, the token in the record may be that operation's, so
    // it is not dropped.
    if (!stale_operation_error(**core, op.local_id, op.account_generation, op.operation_token))
        return answer;
    if (!library_ensure_writable((*core)->library))
        return answer;
    // Works on a copy that is handed over whole, so the token and the status change together.
    LoadoutRecords records = (*core)->library.library.records;
    if (auto const at = library_find_record_index(records, op.local_id)) {
        LoadoutRecord& record = records.edit(*at);
        record.unlisted_token.reset();
        record.sync_status = LoadoutSyncStatus::failed;
        // A storage failure takes the place of the answer, since the dropped token was then not
        // stored.
        if (auto saved = library_put_records(state, **core, std::move(records)); !saved)
            return std::move(saved.error());
    }
    return answer;
}

} // namespace

ShareResult core_library_rotate_token(DesktopState& state, CloudService const& service, std::string_view id,
                                      std::string_view nonce, MonotonicClock const& clock) {
    // Comes before the operation, so an unconfirmed call neither changes the record's status nor
    // reaches the service.
    TRY(require_confirmation(state, confirm_rotate_word, id, nonce, clock));
    auto op = TRY(begin_cloud_operation(state, id));
    if (!op.cloud_id)
        return std::unexpected(
            ended(state, op, LoadoutSyncStatus::local,
                  error_of("sync_required", "Sync this loadout before rotating its link.")));
    auto answer = cloud_rotate_share_token(service, op.session_token, *op.cloud_id, op.cloud_revision);
    // An earlier rotation of ours whose answer was lost moved the copy on.
    if (auto moved = own_moved_revision(service, op, answer))
        answer = cloud_rotate_share_token(service, op.session_token, *op.cloud_id, *moved);
    // Has to come before the general failure below, which would only mark the record failed and
    // leave the doubtful token in place.
    if (!answer && may_have_reached_the_service(answer.error()))
        return std::unexpected(rotation_unanswered(state, op, answer.error()));
    if (!answer)
        return std::unexpected(failed(state, op, answer.error()));
    if (auto checked = check_own_answer(*answer, op, cloud_id_of(op)); !checked)
        return std::unexpected(ended(state, op, LoadoutSyncStatus::failed, checked.error()));
    LibraryShareOutcome outcome;
    outcome.share_url = build_loadout_share_url(state.service_base(), answer->loadout, answer->shareToken);
    // Stores the new token before the view is read. If storing fails, the error is returned and
    // the new link is not handed out.
    TRY(record_answer(state, op, answer->loadout, ShareTokenUpdate::from_answer(answer->shareToken)));
    outcome.view = TRY(library_search(state, ""));
    return outcome;
}

// ---- open ----

std::expected<OpenOutcome, CommandError> core_library_open(DesktopState& state, CloudService const& service,
                                                           std::string_view id) {
    // 1.–2. Local first.
    auto local = core_builder_open(state, id);
    if (local)
        return OpenOutcome{std::move(*local), false};
    // Only a loadout unknown on this device is looked up in the cloud; any other local failure is
    // returned as it is.
    if (local.error().code != "missing_loadout")
        return std::unexpected(std::move(local.error()));
    // 3.
    std::uint64_t generation = 0;
    // Stays empty when signed out, and the request then goes out without a token.
    std::optional<std::string> token;
    {
        auto core = TRY(state.lock_desktop_core());
        generation = core->account_generation;
        token = core->session_token;
    }
    std::optional<std::string_view> sent_token;
    if (token)
        sent_token = *token;
    auto answer = cloud_get_loadout(service, sent_token, id);
    if (!answer)
        return std::unexpected(cloud_error_to_command_error(answer.error()));
    // The draft it replaces is stored first, with the file written outside
    // the lock.
    auto saved = TRY(library_save_builder_draft(state, DraftSave::WhenDirty));
    auto core = TRY(state.lock_desktop_core());
    // The copy was fetched with the earlier session, so it is not opened under another account. A
    // draft saved just above stays saved.
    if (core->account_generation != generation)
        return std::unexpected(error_of("stale_account", "Account changed while the loadout was loading."));
    if (saved)
        library_mark_draft_saved(core->builder, *saved);
    // Edited again since that save: stored here, under the lock.
    bool const was_dirty = saved || (core->builder.dirty && !core->builder.read_only);
    // Covers edits made between the save above and this lock. If it fails, the function returns
    // and the draft stays in the builder.
    TRY(save_dirty_draft(state, *core));
    CloudLoadout const& loadout = answer->loadout;
    // Compared under the same hold that replaces the draft, so ownership and access cannot come
    // from different accounts.
    bool const own = core->account && core->account->id == loadout.owner.id;
    LoadoutDocument document = loadout_document_clone(loadout.document);
    // The account's own copy opens linked to it, so that saving and syncing
    // the draft updates that copy rather than creating another from a stale
    // retry key; a record that already holds the copy takes it back under
    // its own id.
    std::optional<LoadoutCloudLink> link;
    if (own) {
        auto const& records = core->library.library.records;
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].cloud_id == loadout.id) {
                // If record "a" holds cloud copy "c1", opening "c1" gives the draft the id "a", so
                // a save goes to that record instead of adding a second one.
                document.id = records[i].id;
                break;
            }
        link = LoadoutCloudLink{loadout.id, loadout.revision, loadout.owner.id, loadout.visibility};
    }
    // Someone else's loadout opens read-only, as local and without a link, so it is not tied to a
    // copy the account does not own.
    auto session = TRY(builder_session_open(std::move(document), loadout.visibility,
                                            own ? LoadoutSyncStatus::synced : LoadoutSyncStatus::local,
                                            own ? BuilderAccess::Editable : BuilderAccess::ReadOnly));
    session.cloud_link = std::move(link);
    // Assigned only after the new session was opened without error; until then the old draft stays
    // in the builder.
    core->builder = std::move(session);
    // The flag tells the caller that a draft was stored on the way, so the library has changed as
    // well.
    return OpenOutcome{builder_view(core->builder, state.catalog()), was_dirty};
}

// The view's text is already JSON and is appended as it is, while the link is escaped as a string.
// Without a link the result ends in "shareUrl":null, so the key is present either way.
std::string library_share_result_to_response(LibraryShareOutcome const& outcome) {
    std::string out = "{\"library\":";
    out += library_view_to_response(outcome.view);
    out += ",\"shareUrl\":";
    if (outcome.share_url)
        json::append_string(out, *outcome.share_url);
    else
        out += "null";
    out += '}';
    return out;
}

} // namespace roost
