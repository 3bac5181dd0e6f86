/*
 * Keeps the desktop core's local loadout library and the builder's draft in step. A search counts
 * the query's characters, locks the core, draws a request id, turns matching records into cards
 * and returns a view that can be written as JSON. A finished load is installed either as a
 * writable library or as an empty read-only one, and that read-only flag later stops draft saves.
 * Saving a draft works on a clone, so the builder is touched only once the store has accepted it.
 * The functions that take core or library state rely on the caller to hold the lock.
 */
#include "desktop-core/service_library.hpp"

#include "base/json_writer.hpp"
#include "base/text.hpp"

namespace roost {

namespace {

// Only the text is lowercased here, so the query must arrive lowercased: "Scout" as a query would
// miss the name "Scout", while "scout" finds it.
bool contains_folded(std::string_view text, std::string_view folded_query) {
    return ascii_lowercase(text).find(folded_query) != std::string::npos;
}

// Writes the key in both cases, so a reader finds the same set of keys each time. A present but
// empty string stays a string and does not become null.
void optional_text(json::Writer& w, std::string_view key, std::optional<std::string> const& value) {
    if (value)
        w.member(key, *value);
    else
        w.member_null(key);
}

void write_card(json::Writer& w, LibraryCard const& card) {
    w.begin_object();
    w.member("id", card.id);
    optional_text(w, "cloudId", card.cloud_id);
    w.member("name", card.name);
    w.member("ownerName", card.owner_name);
    w.member("visibility", loadout_visibility_word(card.visibility));
    w.member("syncStatus", loadout_sync_status_word(card.sync_status));
    w.member_u64("revision", card.revision);
    w.member_u64("documentRevision", card.document_revision);
    w.member_bool("hasPublished", card.has_published);
    w.member_bool("hasUnpublishedChanges", card.has_unpublished_changes);
    optional_text(w, "primaryItemId", card.primary_item_id);
    optional_text(w, "updatedAt", card.updated_at);
    w.end_object();
}

// The view points into library.owner, so it must not be kept past a change of that owner.
std::optional<std::string_view> store_owner(LibraryState const& library) {
    if (!library.owner)
        return std::nullopt;
    return std::string_view(*library.owner);
}

} // namespace

LibraryCard library_record_card(LoadoutRecord const& record) {
    LibraryCard card;
    card.id = record.id;
    card.cloud_id = record.cloud_id;
    card.name = record.name;
    card.visibility = record.visibility;
    card.sync_status = record.sync_status;
    card.revision = record.revision;
    card.document_revision = record.document.revision;
    // A loadout already in Community offers "Publish changes", not a first
    // snapshot.
    card.has_published = record.published;
    // The first piece in the primary location wins and the rest are not looked at. With no such
    // piece the id stays absent and goes out as null.
    for (auto const& piece : record.document.equipment) {
        if (piece.location.kind == EquipmentLocationKind::primary) {
            card.primary_item_id = piece.item_id;
            break;
        }
    }
    // An empty timestamp counts as absent, so the response carries null and not "".
    if (!record.document.updatedAt.empty())
        card.updated_at = record.document.updatedAt;
    return card;
}

std::vector<LibraryCard> library_search_match(LoadoutRecords const& records, std::string_view query) {
    std::vector<LibraryCard> cards;
    for (auto const& record : records) {
        // An empty query takes every record without folding any text. Name and description are
        // searched separately, so a query cannot match across the end of one and the start of the
        // other.
        bool const match = query.empty() || contains_folded(record.name, query) ||
                           contains_folded(record.document.description, query);
        if (match)
            cards.push_back(library_record_card(record));
    }
    return cards;
}

// Gives out the value from before the advance: with the sequence at 5 the caller gets 5. Reading
// and advancing are two steps, so the core must be locked.
std::uint64_t library_take_request_id(DesktopCore& core) {
    std::uint64_t const id = core.library_sequence;
    core.library_sequence = next_generation(core.library_sequence);
    return id;
}

// The limit counts the query as typed, before trimming: 96 letters and one trailing space make 97
// and are refused. A refused query returns before the lock and uses up no request id.
std::expected<LibraryView, CommandError> library_search(DesktopState& state, std::string_view query) {
    // 1. The length is checked before the lock.
    if (utf8_scalar_count(query) > library_query_max_chars)
        return std::unexpected(
            command_error_new("query_too_long", "Library search is limited to 96 characters."));
    // 2.–3.
    auto core = TRY(state.lock_desktop_core());
    LibraryView view;
    view.request_id = library_take_request_id(*core);
    // 4.–5.
    std::string const folded = ascii_lowercase(trim_white_space(query));
    // The cards are copies, so the view stays valid after the lock is released, and the
    // pending-to-local correction below alters what is shown but not the stored record.
    view.cards = library_search_match(core->library.library.records, folded);
    // A pending status with no operation running was left by an earlier run.
    for (auto& card : view.cards)
        if (card.sync_status == LoadoutSyncStatus::pending &&
            !core->library.pending_cloud_ops.contains(card.id))
            card.sync_status = LoadoutSyncStatus::local;
    // 6.
    view.account_generation = core->account_generation;
    // After a failed load this is the text library_install_load left behind, so the search still
    // succeeds and the view explains why it has no cards.
    view.message = core->library.message;
    return view;
}

std::string library_view_to_response(LibraryView const& view) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("kind", view.kind);
    w.member_u64("accountGeneration", view.account_generation);
    w.member_u64("requestId", view.request_id);
    w.member("state", view.state);
    w.key("cards");
    w.begin_array();
    for (auto const& card : view.cards)
        write_card(w, card);
    w.end_array();
    optional_text(w, "nextCursor", view.next_cursor);
    optional_text(w, "message", view.message);
    w.end_object();
    return out;
}

// Sets the records, notes and read-only state together, so that nothing from the previous load
// survives in either branch. The owner, the unsaved drafts and the pending cloud operations are
// left as they are.
std::optional<CommandError> library_install_load(LibraryState& library,
                                                 std::expected<LibraryLoad, LibraryError> loaded) {
    // Set on failure too: it says that a load has finished, while read_only tells whether it
    // succeeded.
    library.loaded = true;
    if (loaded) {
        library.library.records = std::move(loaded->records);
        library.library.schema_version = loaded->schema_version;
        library.notes = std::move(loaded->notes);
        library.read_only = false;
        library.read_only_reason.reset();
        library.message.reset();
        return std::nullopt;
    }
    CommandError error = library_error_to_command_error(loaded.error());
    library.library = LoadoutLibrary{};
    library.notes.clear();
    library.read_only = true;
    library.read_only_reason = error;
    library.message = error.message;
    return error;
}

// Prefers the stored error, then the library's message, then a fixed text. library_install_load
// sets the first two together, so the later choices serve a library made read-only without a
// reason.
std::expected<void, CommandError> library_ensure_writable(LibraryState const& library) {
    if (!library.read_only)
        return {};
    if (library.read_only_reason)
        return std::unexpected(*library.read_only_reason);
    return std::unexpected(
        command_error_new("storage_error", library.message.value_or("Saved loadouts are read-only.")));
}

// Clears the cloud link as well, so it must run after the save that still needs the link.
void mark_draft_saved(BuilderSession& builder, LoadoutDocument saved, LoadoutSyncStatus sync_status) {
    builder.document = std::move(saved);
    builder.dirty = false;
    builder.persisted = true;
    builder.sync_status = sync_status;
    builder.status = std::string(draft_saved_status);
    builder.undo_history.clear();
    builder.redo_history.clear();
    builder.cloud_link.reset();
}

// Success can also mean that there was nothing to save: a clean or read-only draft returns before
// the library is checked, so it passes even when the library is read-only.
std::expected<void, CommandError> save_dirty_draft(DesktopState& state, DesktopCore& core) {
    // 1.
    if (!core.builder.dirty || core.builder.read_only)
        return {};
    TRY(library_ensure_writable(core.library));
    // 2. The clone takes the stored form (id, timestamps, revision) on success.
    LoadoutDocument clone = loadout_document_clone(core.builder.document);
    // Points into the builder and is null without a link. The builder's link must therefore stay
    // in place until the upsert has returned.
    LoadoutCloudLink const* link = core.builder.cloud_link ? &*core.builder.cloud_link : nullptr;
    auto stored = library_upsert_document(state.store_root(), store_owner(core.library), core.library.library,
                                          clone, system_wall_clock(), link);
    if (!stored)
        return std::unexpected(library_error_to_command_error(stored.error()));
    // 3.
    mark_draft_saved(core.builder, std::move(clone), LoadoutSyncStatus::local);
    return {};
}

// The builder itself is not reset on failure and stays dirty, so a second call that fails again
// adds a second entry.
std::optional<CommandError> save_dirty_draft_or_keep(DesktopState& state, DesktopCore& core) {
    auto saved = save_dirty_draft(state, core);
    if (saved)
        return std::nullopt;
    // The message is copied out before the error is moved to the caller; in the other order the
    // kept draft could lose its text.
    keep_unsaved_draft(core, saved.error().message);
    return std::move(saved.error());
}

// Takes the owner as it is at this moment, so it has to run before the library passes to another
// owner. The cloned document is independent of later edits in the builder.
void keep_unsaved_draft(DesktopCore& core, std::string message) {
    core.library.unsaved_drafts.push_back(
        UnsavedDraft{loadout_document_clone(core.builder.document), core.library.owner, std::move(message)});
}

} // namespace roost
