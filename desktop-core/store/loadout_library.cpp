/*
 * Carries out edits of a loadout library and its first load, including the one-time conversion of
 * old kits. Saving, renaming, duplicating and importing meet in upsert_document, and deletion
 * joins them in commit_records. There a change is either written and then installed at once, or
 * returned as a LibraryChange without touching the library. A planned change goes through
 * library_install_change under the desktop lock, then library_write_pending after the lock is
 * released, and library_restore_after_failed_write if that write fails. Records are shared between
 * lists, so each edit works on a record of its own and a failure leaves the old list intact.
 */
#include "desktop-core/store/loadout_library.hpp"

#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "desktop-core/loadout/bounds.hpp"
#include "desktop-core/loadout/encode.hpp"

#include <atomic>
#include <fmt/format.h>
#include <limits>

namespace roost {

namespace {

// Shared by every id made in this process, so two ids made in the same nanosecond still differ. It
// starts again at 0 with each run, where the time part of the id keeps the runs apart.
std::atomic<std::uint64_t> local_id_counter{0};

// Legacy counts are checked against this before they are multiplied or narrowed to the 32-bit
// quantity of a stack.
constexpr std::uint64_t max_u32 = std::numeric_limits<std::uint32_t>::max();
// The most base units one carried entry may become, after multiplying by the item's amount;
// exactly 1,000,000 is still accepted.
constexpr std::uint64_t legacy_quantity_limit = 1'000'000;
// Counts equipped items and carried stacks together in one imported draft.
constexpr std::size_t legacy_instance_limit = 512;
// Measured in bytes of the kit's source text, which is left out of the provenance when longer.
constexpr std::size_t legacy_source_limit = 131'072;

// The slug wins: a reference that is the slug of one item and the id of another resolves to the
// first.
Item const* find_legacy_item(Catalog const& catalog, std::string_view reference) {
    if (auto const* item = catalog.find_by_slug(reference))
        return item;
    return catalog.find_by_id(reference);
}

// The running hash is passed in, so hashing two pieces one after the other gives the same value as
// hashing them joined.
std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
    for (char c : bytes) {
        // Without the cast a byte of 0x80 or more could be sign-extended where char is signed,
        // flipping the upper bits and giving another hash on such platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Writes `records` and installs them, or, with `planned`, keeps them there
// for the caller to install, leaving `library` as it was.
std::expected<void, LibraryError> commit_records(Path const& root, std::optional<std::string_view> owner,
                                                 LoadoutLibrary& library, LoadoutRecords records,
                                                 LibraryChange* planned) {
    auto refuse = [&](StoreError error) -> std::expected<void, LibraryError> {
        return std::unexpected(LibraryError::from_store(std::move(error)));
    };
    // The direct form writes first. Either failure returns before `library.records` is assigned,
    // so memory never holds a change that this call could not save.
    if (!planned) {
        auto ticket = library_save_ticket(root, owner);
        if (!ticket)
            return refuse(std::move(ticket.error()));
        if (auto saved = save_library_records(*ticket, library.schema_version, records); !saved)
            return refuse(std::move(saved.error()));
        library.records = std::move(records);
        return {};
    }
    // Only the slot is found here, not a ticket. Ticket order must match the order of changes in
    // memory, and this change is not in memory yet; library_install_change draws the ticket when
    // it is.
    auto slot = library_save_slot(root, owner);
    if (!slot)
        return refuse(std::move(slot.error()));
    // What the write would refuse is refused before memory changes.
    if (library.schema_version != library_schema_version)
        return refuse(
            StoreError::unsupported_schema(slot->path, library.schema_version, library_schema_version));
    // A list of exactly 10,000 records passes; the 10,001st is refused.
    if (records.size() > library_record_limit)
        return refuse(StoreError::too_many_records(slot->path, records.size()));
    // This copy shares the library's list of handles. Holding it forces any later change of the
    // library to move to a list of its own, which is how library_install_change can tell that
    // something changed.
    planned->base = library.records;
    planned->records = std::move(records);
    planned->schema_version = library.schema_version;
    planned->slot = std::move(*slot);
    return {};
}

// Pairs become an array of two-element arrays rather than an object, which keeps their order and
// any repeated key: [["primary","a"],["vest","b"]]. No pairs give [].
void append_text_pairs(std::string& out, std::vector<std::pair<std::string, std::string>> const& pairs) {
    out += '[';
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i)
            out += ',';
        out += '[';
        json::append_string(out, pairs[i].first);
        out += ',';
        json::append_string(out, pairs[i].second);
        out += ']';
    }
    out += ']';
}

} // namespace

// A missing file and a newer schema get codes of their own; the remaining store errors share the
// wording of library_storage_command_error.
CommandError library_error_to_command_error(LibraryError const& error) {
    switch (error.kind) {
    case LibraryErrorKind::Store:
        if (error.store && error.store->kind == StoreErrorKind::Missing)
            return command_error_new("missing_storage", "Saved loadout storage is missing.");
        if (error.store && error.store->kind == StoreErrorKind::UnsupportedSchema)
            return command_error_new("future_schema",
                                     "Saved loadouts were created by a newer app and remain read-only.");
        if (error.store)
            return library_storage_command_error(*error.store);
        {
            // A store failure that carries no details still has to be answered, so it gets an
            // empty message and is marked as retryable.
            CommandError e = command_error_new("storage_error", "");
            e.retryable = true;
            return e;
        }
    case LibraryErrorKind::InvalidName:
        return command_error_new("invalid_name", "Loadout name must be 1\u201396 characters.");
    case LibraryErrorKind::MissingLoadout:
        return command_error_new("missing_loadout", "That saved loadout no longer exists.");
    case LibraryErrorKind::InvalidDocument:
        return command_error_new("invalid_document", error.text);
    }
    // Reached only by a kind outside the cases above, so that every path returns an error.
    return command_error_new("storage_error", "");
}

static_assert(library_record_limit == 10'000, "the full library's message names the limit");

// A full library returns before `retryable` is set, because repeating the save cannot succeed
// until records are deleted. Other storage errors are marked as retryable.
CommandError library_storage_command_error(StoreError error) {
    if (error.kind == StoreErrorKind::TooManyRecords)
        return command_error_new(
            "storage_error",
            "The loadout library is full (10,000 loadouts). Delete some loadouts, then try again.");
    // The message then names just library.json instead of the folder it lies in. The error is
    // taken by value, so the caller's own keeps the full path. An empty path stays empty.
    if (!error.path.empty())
        error.path = Path(library_file_name);
    CommandError e = command_error_new("storage_error", store_error_display(error));
    e.retryable = true;
    return e;
}

// ---- identifiers, names, drafts ----

std::string loadout_local_id(std::string_view prefix, WallClock const& clock) {
    // Relaxed order is enough: only the distinctness of the numbers matters, and no other memory
    // is published through the counter.
    std::uint64_t const counter = local_id_counter.fetch_add(1, std::memory_order_relaxed);
    // The prefix is cut to 12, so "legacy-equipment" appears as "legacy-equip" while
    // "legacy-stack" fits whole. Both numbers are padded hexadecimal: counter 26 is written as
    // 00000000001a.
    return fmt::format("{}-{:032x}-{:012x}", utf8_prefix(prefix, 12), unix_nanos_now(clock), counter);
}

std::string loadout_timestamp(WallClock const& clock) {
    return fmt::format("epoch-ms:{}", unix_millis_now(clock));
}

// Never refuses, unlike library_validate_name: text that is too long is cut and blank text becomes
// the untitled name. White space is trimmed before the cut, so leading spaces do not use up the
// allowed length.
std::string loadout_draft_name(std::string_view text) {
    std::string_view const trimmed = utf8_prefix(trim_white_space(text), loadout_name_max_chars);
    return trimmed.empty() ? std::string(untitled_loadout_name) : std::string(trimmed);
}

// Refuses instead of shortening, because this checks a name that is about to be stored. Length is
// counted in Unicode scalars after trimming, so a name of two-byte letters may take twice as many
// bytes as the limit. Blank text gives nothing.
std::optional<std::string> library_validate_name(std::string_view text) {
    std::string_view const trimmed = trim_white_space(text);
    if (trimmed.empty() || utf8_scalar_count(trimmed) > loadout_name_max_chars)
        return std::nullopt;
    return std::string(trimmed);
}

// The draft belongs to no library until it is passed to an upsert, which then raises its revision
// and sets `updatedAt` again.
LoadoutDocument loadout_new_draft(Catalog const& catalog, std::string_view name, WallClock const& clock) {
    LoadoutDocument document;
    document.id = loadout_local_id("loadout", clock);
    document.name = loadout_draft_name(name);
    document.sourceVersion = catalog.generated_at();
    document.createdAt = loadout_timestamp(clock);
    // Copied rather than read from the clock again, so the two times of a fresh draft are equal.
    document.updatedAt = document.createdAt;
    return document;
}

// All violations are joined into one error text, so the user sees every problem at once.
std::expected<void, LibraryError> library_check_bounds(LoadoutDocument const& document) {
    auto const violations = loadout_document_check_bounds(document);
    if (!violations.empty())
        return std::unexpected(LibraryError::invalid_document(loadout_bounds_join(violations)));
    return {};
}

// The pointer leads into a shared record, so it is good only while some list still holds that
// record. A `from` at or past the end gives null.
LoadoutRecord const* library_find_record_by_key(LoadoutRecords const& records, std::string_view id,
                                                std::size_t from) {
    auto const at = library_find_record_index(records, id, from);
    return at ? &records[*at] : nullptr;
}

LoadoutRecord const* library_find_record_by_key(std::vector<LoadoutRecord> const& records,
                                                std::string_view id, std::size_t from) {
    for (std::size_t i = from; i < records.size(); ++i)
        if (records[i].id == id)
            return &records[i];
    return nullptr;
}

// Ids may repeat; this gives the first match at or after `from`, and passing the last result plus
// one finds the next.
std::optional<std::size_t> library_find_record_index(LoadoutRecords const& records, std::string_view id,
                                                     std::size_t from) {
    for (std::size_t i = from; i < records.size(); ++i)
        if (records[i].id == id)
            return i;
    return std::nullopt;
}

// ---- operations ----

namespace {

// On success `document` receives what was stored: the trimmed name, the id, the times and the
// raised revision. A document at revision 3 is stored as 4, and a new one at 0 as 1. On failure it
// is unchanged.
std::expected<void, LibraryError>
upsert_document(LibraryChange* planned, Path const& root, std::optional<std::string_view> owner,
                LoadoutLibrary& library, LoadoutDocument& document, WallClock const& clock,
                std::optional<std::size_t> known_at = std::nullopt, LoadoutCloudLink const* link = nullptr) {
    // 1. Work on a copy; the caller's document changes only on success.
    LoadoutDocument stored = document;
    auto name = library_validate_name(stored.name);
    if (!name)
        return std::unexpected(LibraryError::invalid_name());
    stored.name = std::move(*name);
    // 2.–4. Identity and timestamps.
    if (stored.id.empty())
        stored.id = loadout_local_id("loadout", clock);
    if (stored.createdAt.empty())
        stored.createdAt = loadout_timestamp(clock);
    // Set on every save, also over a time the caller supplied; `createdAt` is filled only when
    // empty.
    stored.updatedAt = loadout_timestamp(clock);
    // 5. The revision saturates.
    if (stored.revision != std::numeric_limits<std::uint64_t>::max())
        ++stored.revision;
    // 6. Bounds.
    TRY(library_check_bounds(stored));
    // 7. Replace the first record of that id, or append one.
    LoadoutRecords records = library.records;
    // A caller that has just found the first record of the document's id
    // says where, which spares a second walk over a large library.
    if (known_at && (*known_at >= records.size() || records[*known_at].id != stored.id))
        known_at.reset();
    LoadoutRecord* record = nullptr;
    // The test is whether an index is present, not its value, so a match at index 0 takes the
    // replacing branch.
    if (auto const at = known_at ? known_at : library_find_record_index(records, stored.id)) {
        // `records` still shares its records with the library. Editing a private copy keeps the
        // library and any save under way unchanged until the commit succeeds.
        record = &records.edit(*at);
        record->document = stored;
        record->name = stored.name;
        // The content now differs from what was last synced. The record keeps its other cloud
        // fields and its owner unless a link below replaces them.
        record->sync_status = LoadoutSyncStatus::local;
    } else {
        LoadoutRecord fresh;
        fresh.id = stored.id;
        fresh.name = stored.name;
        fresh.document = stored;
        // A record that already exists keeps its owner; a new guest record has an empty one.
        fresh.owner_id = owner ? std::string(*owner) : std::string();
        records.push_back(std::move(fresh));
        // The list holds records behind const handles, so even the one just added is reached
        // through `edit` to set the link fields.
        record = &records.edit(records.size() - 1);
    }
    // Applied after both branches, so the link's owner wins over the one set for a new record.
    // `record->revision` is the record's own number, apart from `document.revision`.
    if (link) {
        record->cloud_id = link->cloud_id;
        record->revision = link->revision;
        record->owner_id = link->owner_id;
        record->visibility = link->visibility;
    }
    // 8.–9. Write, then install.
    TRY(commit_records(root, owner, library, std::move(records), planned));
    // Reached only after the commit. In the planned form that means the change is prepared, not
    // yet installed or written, but the caller's document already carries the new id and revision.
    document = std::move(stored);
    return {};
}

// The name is checked before the record is looked up, so a bad name is reported even for an
// unknown id. The rest is an ordinary upsert, so a rename also raises the revision and repeats the
// bounds check.
std::expected<void, LibraryError> rename_record(LibraryChange* planned, Path const& root,
                                                std::optional<std::string_view> owner,
                                                LoadoutLibrary& library, std::string_view id,
                                                std::string_view name, WallClock const& clock) {
    auto trimmed = library_validate_name(name);
    if (!trimmed)
        return std::unexpected(LibraryError::invalid_name());
    auto const at = library_find_record_index(library.records, id);
    if (!at)
        return std::unexpected(LibraryError::missing_loadout(std::string(id)));
    LoadoutDocument document = library.records[*at].document;
    document.name = std::move(*trimmed);
    // The first record of `id`: the first of the document's id whenever the two agree.
    return upsert_document(planned, root, owner, library, document, clock, at);
}

std::expected<std::string, LibraryError> duplicate_record(LibraryChange* planned, Path const& root,
                                                          std::optional<std::string_view> owner,
                                                          LoadoutLibrary& library, std::string_view id,
                                                          WallClock const& clock) {
    auto const* record = library_find_record_by_key(library.records, id);
    if (!record)
        return std::unexpected(LibraryError::missing_loadout(std::string(id)));
    // The copy has a new id, so the upsert appends it as a new record: its revision becomes 1 and
    // it takes none of the source record's cloud fields. It is made before the upsert replaces the
    // list that `record` points into.
    LoadoutDocument copy = loadout_copy_document(record->document, clock);
    TRY(upsert_document(planned, root, owner, library, copy, clock));
    return copy.id;
}

// Removes every record of the id, not just the first one that the lookups find.
std::expected<void, LibraryError> delete_record(LibraryChange* planned, Path const& root,
                                                std::optional<std::string_view> owner,
                                                LoadoutLibrary& library, std::string_view id) {
    // An unknown id is refused here; otherwise an unchanged list would be written and reported as
    // a deletion.
    if (!library_find_record_by_key(library.records, id))
        return std::unexpected(LibraryError::missing_loadout(std::string(id)));
    LoadoutRecords records;
    records.reserve(library.records.size());
    // Survivors are passed on as handles, not copied, so they keep their encoded text. Deleting
    // one of 5,000 records leaves 4,999 that the save need not encode again if an earlier save
    // did.
    for (std::size_t i = 0; i < library.records.size(); ++i)
        if (library.records[i].id != id)
            records.push_back(library.records.handle(i));
    return commit_records(root, owner, library, std::move(records), planned);
}

// The imported document always gets a new id, so importing the same text twice makes two records
// and never overwrites one.
std::expected<std::string, LibraryError> import_json(LibraryChange* planned, Path const& root,
                                                     std::optional<std::string_view> owner,
                                                     LoadoutLibrary& library, std::string_view bytes,
                                                     WallClock const& clock) {
    auto decoded = loadout_import_decode(bytes);
    if (!decoded)
        return std::unexpected(LibraryError::invalid_document(decoded.error().message));
    LoadoutDocument document = std::move(*decoded);
    // Copied out before the next line replaces `document.id`, which the prefix is a view of.
    std::string const source_id(utf8_prefix(document.id, 128));
    document.id = loadout_local_id("loadout", clock);
    document.createdAt.clear();
    document.updatedAt.clear();
    // The upsert raises this to 1 and fills the cleared times, so the import does not carry on the
    // history of its source.
    document.revision = 0;
    // Replaces whatever provenance the text brought along; the old id survives only here as the
    // source id.
    document.provenance =
        LoadoutProvenance{"imported-v2", source_id, "", {"Imported as a fresh private local draft."}};
    auto name = library_validate_name(document.name);
    if (!name)
        return std::unexpected(LibraryError::invalid_name());
    document.name = std::move(*name);
    TRY(upsert_document(planned, root, owner, library, document, clock));
    return document.id;
}

} // namespace

LoadoutDocument loadout_copy_document(LoadoutDocument const& document, WallClock const& clock) {
    LoadoutDocument copy = document;
    copy.id = loadout_local_id("loadout", clock);
    // The 91 kept characters and the 5 of " copy" make 96, the longest name allowed, so copying a
    // loadout with a full-length name still passes validation.
    copy.name = std::string(utf8_prefix(document.name, 91)) + " copy";
    copy.revision = 0;
    copy.createdAt = loadout_timestamp(clock);
    copy.updatedAt = copy.createdAt;
    return copy;
}

// The forms without a LibraryChange pass nullptr, so the file is written before the call returns
// and `library` changes only if that worked.
std::expected<void, LibraryError>
library_upsert_document(Path const& root, std::optional<std::string_view> owner, LoadoutLibrary& library,
                        LoadoutDocument& document, WallClock const& clock, LoadoutCloudLink const* link) {
    return upsert_document(nullptr, root, owner, library, document, clock, std::nullopt, link);
}

std::expected<void, LibraryError> library_rename_record(Path const& root,
                                                        std::optional<std::string_view> owner,
                                                        LoadoutLibrary& library, std::string_view id,
                                                        std::string_view name, WallClock const& clock) {
    return rename_record(nullptr, root, owner, library, id, name, clock);
}

std::expected<std::string, LibraryError>
library_duplicate_record(Path const& root, std::optional<std::string_view> owner, LoadoutLibrary& library,
                         std::string_view id, WallClock const& clock) {
    return duplicate_record(nullptr, root, owner, library, id, clock);
}

std::expected<void, LibraryError> library_delete_record(Path const& root,
                                                        std::optional<std::string_view> owner,
                                                        LoadoutLibrary& library, std::string_view id) {
    return delete_record(nullptr, root, owner, library, id);
}

std::expected<std::string, LibraryError> library_import_json(Path const& root,
                                                             std::optional<std::string_view> owner,
                                                             LoadoutLibrary& library, std::string_view bytes,
                                                             WallClock const& clock) {
    return import_json(nullptr, root, owner, library, bytes, clock);
}

// The working copy of each form below is a copy of handles; the operation
// leaves it as it was, but its walk and its checks read it without the lock.
std::expected<void, LibraryError> library_upsert_document(LibraryChange& change, Path const& root,
                                                          std::optional<std::string_view> owner,
                                                          LoadoutLibrary const& snapshot,
                                                          LoadoutDocument& document, WallClock const& clock,
                                                          LoadoutCloudLink const* link) {
    // The copy shares the snapshot's list, which ends up as `change.base`; the later installation
    // compares the live library with it.
    LoadoutLibrary work = snapshot;
    return upsert_document(&change, root, owner, work, document, clock, std::nullopt, link);
}

std::expected<void, LibraryError> library_rename_record(LibraryChange& change, Path const& root,
                                                        std::optional<std::string_view> owner,
                                                        LoadoutLibrary const& snapshot, std::string_view id,
                                                        std::string_view name, WallClock const& clock) {
    LoadoutLibrary work = snapshot;
    return rename_record(&change, root, owner, work, id, name, clock);
}

std::expected<std::string, LibraryError>
library_duplicate_record(LibraryChange& change, Path const& root, std::optional<std::string_view> owner,
                         LoadoutLibrary const& snapshot, std::string_view id, WallClock const& clock) {
    LoadoutLibrary work = snapshot;
    return duplicate_record(&change, root, owner, work, id, clock);
}

std::expected<void, LibraryError> library_delete_record(LibraryChange& change, Path const& root,
                                                        std::optional<std::string_view> owner,
                                                        LoadoutLibrary const& snapshot, std::string_view id) {
    LoadoutLibrary work = snapshot;
    return delete_record(&change, root, owner, work, id);
}

std::expected<std::string, LibraryError> library_import_json(LibraryChange& change, Path const& root,
                                                             std::optional<std::string_view> owner,
                                                             LoadoutLibrary const& snapshot,
                                                             std::string_view bytes, WallClock const& clock) {
    LoadoutLibrary work = snapshot;
    return import_json(&change, root, owner, work, bytes, clock);
}

// Must run under the lock that guards `library`. False means that nothing was touched and the
// change has to be planned again from the current library.
bool library_install_change(LoadoutLibrary& library, LibraryChange& change, PendingLibrarySave& save) {
    // Of two changes planned from one snapshot, the first installs and the second is refused here;
    // installing it would drop the first change. The test compares pointers, so it is quick under
    // the lock.
    if (!library.records.same_list(change.base) || library.schema_version != change.schema_version)
        return false;
    // Drawn in the same locked step that changes memory, so a later change always has a later
    // ticket. The slot is moved out, which makes the change usable once.
    save.ticket = library_draw_ticket(std::move(change.slot));
    save.schema_version = change.schema_version;
    save.previous = std::move(library.records);
    // Copied before the next line moves the list away. The save and the library then share one
    // list until the library changes again.
    save.records = change.records;
    library.records = std::move(change.records);
    return true;
}

// Leaves the library as it is. A document that cannot be encoded is reported as invalid, not as a
// storage error.
std::expected<std::string, LibraryError> library_export_record(LoadoutLibrary const& library,
                                                               std::string_view id) {
    auto const* record = library_find_record_by_key(library.records, id);
    if (!record)
        return std::unexpected(LibraryError::missing_loadout(std::string(id)));
    auto text = loadout_json_encode_document(record->document);
    if (!text)
        return std::unexpected(LibraryError::invalid_document(text.error().to_string()));
    return std::move(*text);
}

// Reads only `save`, so the library may go on changing meanwhile. A superseded write counts as
// success, since a newer file already holds this change.
std::expected<void, LibraryError> library_write_pending(PendingLibrarySave const& save) {
    if (auto saved = save_library_records(save.ticket, save.schema_version, save.records); !saved)
        return std::unexpected(LibraryError::from_store(std::move(saved.error())));
    return {};
}

// Rolls back only while the library still holds exactly the records of the failed save. If A fails
// after B was installed on top of it, the lists differ and nothing is undone, because going back
// to A's `previous` would lose B as well.
void library_restore_after_failed_write(LoadoutLibrary& library, PendingLibrarySave& save) {
    if (library.records.same_records(save.records))
        library.records = std::move(save.previous);
}

void library_switch_owner(LibraryState& state, std::optional<std::string_view> owner) {
    // Two absent owners are both the guest and count as the same. The same owner is still reset
    // when its library was not loaded.
    bool const same = (!state.owner && !owner) || (state.owner && owner && *state.owner == *owner);
    if (same && state.loaded)
        return;
    state.owner = owner ? std::optional<std::string>(std::string(*owner)) : std::nullopt;
    state.library = LoadoutLibrary{};
    state.loaded = false;
    state.read_only = false;
    state.read_only_reason.reset();
    state.message.reset();
    // A number noted before the switch no longer matches afterwards. The step after the largest
    // value is 1, so 0 is skipped.
    state.generation =
        state.generation == std::numeric_limits<std::uint64_t>::max() ? 1 : state.generation + 1;
    state.notes.clear();
    // A cloud answer that arrives for the former owner then finds no operation to complete.
    state.pending_cloud_ops.clear();
}

// Takes the operation out, so it can be completed only once. A token that does not match leaves
// the entry in place, because it belongs to another operation on the same id.
std::optional<PendingCloudOp> cloud_pending_op_lookup(LibraryState& state, std::string_view id,
                                                      std::uint64_t token) {
    auto it = state.pending_cloud_ops.find(std::string(id));
    if (it == state.pending_cloud_ops.end() || it->second.token != token)
        return std::nullopt;
    // Moved out first, because erasing the entry destroys it.
    PendingCloudOp op = std::move(it->second);
    state.pending_cloud_ops.erase(it);
    return op;
}

// ---- legacy import ----

EquipmentLocation legacy_slot_location(std::string_view word) {
    static constexpr std::pair<std::string_view, EquipmentLocationKind> plain[] = {
        {"primary", EquipmentLocationKind::primary},       {"sidearm", EquipmentLocationKind::sidearm},
        {"specialist", EquipmentLocationKind::specialist}, {"helmet", EquipmentLocationKind::helmet},
        {"armor", EquipmentLocationKind::armor},           {"vest", EquipmentLocationKind::vest},
        {"backpack", EquipmentLocationKind::backpack},     {"traversal", EquipmentLocationKind::traversal},
    };
    // The match is exact, including case: "helmet" is a known slot, while "Helmet" and "secondary"
    // are kept as "legacy-Helmet" and "legacy-secondary".
    for (auto const& [name, kind] : plain)
        if (name == word)
            return EquipmentLocation::plain(kind);
    return EquipmentLocation::other_text("legacy-" + std::string(word));
}

// This text is hashed into the draft's id, so any change to its key order, spacing or number
// format gives the same kit another id. An empty kit gives {"slots":[],"carried":[],"ammo":[]}.
std::string legacy_kit_source_text(Kit const& kit) {
    std::string out = "{\"slots\":";
    append_text_pairs(out, kit.slots);
    out += ",\"carried\":[";
    for (std::size_t i = 0; i < kit.carried.size(); ++i) {
        if (i)
            out += ',';
        out += '[';
        json::append_string(out, kit.carried[i].first);
        out += ',';
        out += std::to_string(kit.carried[i].second);
        out += ']';
    }
    out += "],\"ammo\":";
    append_text_pairs(out, kit.ammo);
    out += '}';
    return out;
}

// Neither clock nor counter takes part, so the same kit gets the same id on every import. Two
// 64-bit hashes with different starting values, the second being the first with its halves
// swapped, make 32 hexadecimal digits.
std::string legacy_draft_id(std::string_view kit_id, std::string_view source_text) {
    auto hash = [&](std::uint64_t basis) {
        std::uint64_t h = fnv1a(basis, kit_id);
        // The zero byte separates the parts, so "ab" with "c" and "a" with "bc" hash differently.
        // The length has to be given, since a view made from the literal alone would stop at the
        // zero and be empty.
        h = fnv1a(h, std::string_view("\0", 1));
        return fnv1a(h, source_text);
    };
    return fmt::format("legacy-{:016x}{:016x}", hash(0xcbf29ce484222325ull), hash(0x84222325cbf29ce4ull));
}

// Never fails: whatever cannot be carried over is left out or kept as a raw reference, mostly with
// a note. The caller still has to check the document's bounds.
LegacyKitImport legacy_import_kit(SavedKit const& saved, Catalog const& catalog, WallClock const& clock) {
    LegacyKitImport out;
    auto& notes = out.notes;
    std::string const source = legacy_kit_source_text(saved.kit);

    // 1.–2. A document like a new draft, with the stable legacy identity.
    LoadoutDocument document;
    document.id = legacy_draft_id(saved.id, source);
    document.name = loadout_draft_name(saved.name);
    document.tags = {"legacy-import", "needs-review"};
    document.sourceVersion = catalog.generated_at();
    document.createdAt = loadout_timestamp(clock);
    document.updatedAt = document.createdAt;

    // 3. Equipped items by old slot.
    for (auto const& [word, reference] : saved.kit.slots) {
        EquipmentInstance instance;
        instance.instance_id = loadout_local_id("legacy-equipment", clock);
        instance.location = legacy_slot_location(word);
        if (auto const* item = find_legacy_item(catalog, reference)) {
            // References may be slugs; the draft stores the catalog id.
            instance.item_id = item->id;
            if (word == "secondary")
                notes.push_back(fmt::format(
                    "{}: the earlier Secondary slot needs a source-backed sling assignment.", saved.name));
        } else {
            notes.push_back(
                fmt::format("{}: retained legacy reference for missing item {}; repair is required.",
                            saved.name, reference));
            // The unknown reference is kept as the item id, so the entry stays visible and can be
            // repaired.
            instance.item_id = reference;
        }
        document.equipment.push_back(std::move(instance));
    }

    // 4. Carried items become stacks.
    for (auto const& [reference, count] : saved.kit.carried) {
        // Tested while the count is still signed; a negative one would turn into a huge quantity
        // in the cast below. Such entries get no note.
        if (count <= 0)
            continue;
        auto const n = static_cast<std::uint64_t>(count);
        auto quantity_note = [&] {
            notes.push_back(
                fmt::format("{}: legacy quantity for {} exceeds safe V2 bounds and remains in retained "
                            "kits.json for manual recovery.",
                            saved.name, reference));
        };
        std::uint64_t quantity = n;
        // These defaults stand for an item the catalog lacks: a count of 3 becomes three stacks of
        // one under the old reference.
        std::uint64_t stack_size = 1;
        std::string item_id = reference;
        if (auto const* item = find_legacy_item(catalog, reference)) {
            // A missing, zero, negative or oversized value leaves the stack size at 1. This keeps
            // the division below from dividing by zero and each stack within 32 bits.
            if (item->max_stack && *item->max_stack >= 1 &&
                static_cast<std::uint64_t>(*item->max_stack) <= max_u32)
                stack_size = static_cast<std::uint64_t>(*item->max_stack);
            // Ammunition was counted in packs: a count of 3 with an amount of 30 becomes 90 base
            // units. Other tabs keep the count as it is.
            std::uint64_t multiplier = 1;
            if (ascii_equal_ignoring_case(item->tab, "ammunition") && item->amount && *item->amount >= 1 &&
                static_cast<std::uint64_t>(*item->amount) <= max_u32)
                multiplier = static_cast<std::uint64_t>(*item->amount);
            // n < 2^32 and multiplier < 2^32: the product fits 64 bits.
            if (n > max_u32 || n * multiplier > max_u32 || n * multiplier > legacy_quantity_limit) {
                quantity_note();
                continue;
            }
            quantity = n * multiplier;
            item_id = item->id;
        } else if (n > legacy_quantity_limit) {
            quantity_note();
            continue;
        }
        // Rounds up so that a partial stack counts: 90 units in stacks of 60 need (90 + 59) / 60 =
        // 2.
        std::uint64_t const needed = (quantity + stack_size - 1) / stack_size;
        // An entry is taken whole or not at all. Later entries are still tried, so a smaller one
        // may fit after a larger one was left out.
        if (document.equipment.size() + document.stacks.size() + needed > legacy_instance_limit) {
            notes.push_back(
                fmt::format("{}: legacy stacks for {} exceed the V2 instance limit and remain in retained "
                            "kits.json for manual recovery.",
                            saved.name, reference));
            continue;
        }
        for (std::uint64_t remaining = quantity; remaining > 0;) {
            // With 90 units and a stack size of 60 the loop makes stacks of 60 and 30, the number
            // computed in `needed`.
            std::uint64_t const take = std::min(stack_size, remaining);
            CarriedStack stack;
            stack.instance_id = loadout_local_id("legacy-stack", clock);
            stack.item_id = item_id;
            stack.quantity = static_cast<std::uint32_t>(take);
            stack.unit = StackUnit::base;
            document.stacks.push_back(std::move(stack));
            remaining -= take;
        }
    }

    // 5.–6. Notes about what the draft does not carry over.
    if (!saved.kit.ammo.empty() || !saved.kit.carried.empty())
        notes.push_back(
            fmt::format("{}: earlier ammunition/count data was retained without inventing loaded magazines "
                        "or bag placements.",
                        saved.name));
    // A text of exactly 131,072 bytes is still embedded.
    bool const too_large = source.size() > legacy_source_limit;
    if (too_large)
        notes.push_back(fmt::format(
            "{}: the original record is too large to embed; the complete kits.json source remains retained.",
            saved.name));

    // 7. Provenance.
    LoadoutProvenance provenance;
    provenance.kind = "native-v1-kit";
    provenance.sourceId = std::string(utf8_prefix(saved.id, 128));
    provenance.originalCode = too_large ? std::string() : source;
    // The document embeds at most 64 notes, each cut to 512, while `out.notes` keeps all of them
    // in full for the caller.
    for (std::size_t i = 0; i < notes.size() && i < 64; ++i)
        provenance.diagnostics.emplace_back(utf8_prefix(notes[i], 512));
    document.provenance = std::move(provenance);

    // 8. The record.
    out.record.id = document.id;
    out.record.name = document.name;
    // Moved last, since the record's id and name are read from the document first. The ids have to
    // agree, because library_load refuses a stored record whose ids differ.
    out.record.document = std::move(document);
    return out;
}

std::expected<LibraryLoad, LibraryError> library_load(Path const& root, std::optional<std::string_view> owner,
                                                      Catalog const& catalog, WallClock const& clock) {
    // 1. The store folder (a refused account id fails here).
    if (auto dir = store_owner_dir(root, owner); !dir)
        return std::unexpected(LibraryError::from_store(std::move(dir.error())));

    // 2.–5. Probe, full read with recovery, version and count checks.
    auto stored = load_library_store(root, owner);
    if (stored) {
        // 6. Every record against its document.
        for (auto const& record : stored->value.records) {
            // One mismatched record fails the whole load instead of being dropped, so no record
            // vanishes unnoticed at the next save.
            if (record.id != record.document.id)
                return std::unexpected(LibraryError::invalid_document(
                    fmt::format("record {} does not match its document identity", record.id)));
            TRY(library_check_bounds(record.document));
        }
        // 7.
        LibraryLoad load;
        load.records = std::move(stored->value.records);
        load.schema_version = stored->value.schema_version;
        // The notice tells of how the store obtained its value, and reaches the user with the
        // other notes.
        if (stored->notice)
            load.notes.push_back(std::move(*stored->notice));
        return load;
    }
    // Only a missing library may go on to the first-run import. After any other error, importing
    // the kits would write a new library.json in place of one that exists but could not be read.
    if (stored.error().kind != StoreErrorKind::Missing)
        return std::unexpected(LibraryError::from_store(std::move(stored.error())));

    // 8. No library.json: an account starts empty, the guest imports kits.json once.
    if (owner)
        return LibraryLoad{};
    auto kits = load_kits_store(root);
    if (!kits) {
        // With no kits either, the guest starts empty and nothing is written, so the next load
        // looks for both files again.
        if (kits.error().kind == StoreErrorKind::Missing)
            return LibraryLoad{};
        return std::unexpected(LibraryError::from_store(std::move(kits.error())));
    }
    LibraryLoad load;
    LoadoutLibrary library;
    for (auto const& saved : kits->value) {
        auto imported = legacy_import_kit(saved, catalog, clock);
        // A draft outside the document bounds would make every later load
        // fail; it stays in kits.json instead.
        if (auto bounds = library_check_bounds(imported.record.document); !bounds) {
            // Added after the draft was built, so this note appears only in the load's notes; the
            // draft that would have held it is dropped.
            imported.notes.push_back(
                fmt::format("{}: the earlier kit exceeds the V2 document bounds ({}) and remains in "
                            "retained kits.json for manual recovery.",
                            saved.name, bounds.error().text));
            load.notes.insert(load.notes.end(), imported.notes.begin(), imported.notes.end());
            continue;
        }
        load.notes.insert(load.notes.end(), imported.notes.begin(), imported.notes.end());
        library.records.push_back(std::move(imported.record));
    }
    // Written even when no draft was accepted, so that library.json exists and the import does not
    // run again. If the write fails the load fails too, and a later attempt derives the same draft
    // ids from the same kits.
    if (auto saved = save_library_store(root, std::nullopt, library); !saved)
        return std::unexpected(LibraryError::from_store(std::move(saved.error())));
    // Counted before the list is moved out on the next line, which leaves `library.records` empty.
    // Kits that were left out are not included.
    load.imported = library.records.size();
    load.records = std::move(library.records);
    load.notes.push_back(fmt::format(
        "Imported {} earlier local loadout(s) as private drafts; kits.json was retained.", load.imported));
    return load;
}

} // namespace roost
