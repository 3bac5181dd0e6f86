#pragma once

// The local loadout library: the records of one store's library.json in
// memory, the operations that change them, and the load with its one-time
// import of the earlier kits.json into the guest library.
//
// Every writing operation works on a copy of the record list (a copy of
// handles: the records themselves are shared). Written at once, the copy is
// installed only after the write succeeded, so memory and file never
// disagree. The operations run under the desktop lock, which serialises
// them. The forms that take a LibraryChange work the change out on a copy
// of the library without the lock; `library_install_change` installs it
// under the lock and leaves the write to the caller, to run after the lock is
// released: see PendingLibrarySave for what a failed write then does.
//
// The library lives beside the stores in desktop-core rather than in
// app-native: its records embed the loadout document and its import reads the
// catalog, and both belong to desktop-core.

#include "base/command_error.hpp"
#include "base/time.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"
#include "desktop-core/store/kits_store.hpp"
#include "desktop-core/store/library_store.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

enum class LibraryErrorKind : std::uint8_t { Store, InvalidName, MissingLoadout, InvalidDocument };

struct [[nodiscard]] LibraryError {
    LibraryErrorKind kind = LibraryErrorKind::Store;
    std::optional<StoreError> store; // Store only
    // MissingLoadout: the id asked for; InvalidDocument: the message.
    std::string text;

    static LibraryError from_store(StoreError error) {
        return {LibraryErrorKind::Store, std::move(error), {}};
    }
    static LibraryError invalid_name() { return {LibraryErrorKind::InvalidName, std::nullopt, {}}; }
    static LibraryError missing_loadout(std::string id) {
        return {LibraryErrorKind::MissingLoadout, std::nullopt, std::move(id)};
    }
    static LibraryError invalid_document(std::string message) {
        return {LibraryErrorKind::InvalidDocument, std::nullopt, std::move(message)};
    }
    friend bool operator==(LibraryError const&, LibraryError const&) = default;
};

[[nodiscard]] CommandError library_error_to_command_error(LibraryError const&);

// A failed write or read of library.json as a command answers it: the file
// by its own name (the folder it lives in means nothing to the user), and a
// library at its record limit as full, which no retry mends.
[[nodiscard]] CommandError library_storage_command_error(StoreError error);

// A cloud request under way for one loadout, named by its operation token.
struct PendingCloudOp {
    std::uint64_t token = 0;
    // The document revision when the operation began: a later one is a local edit.
    std::uint64_t base_revision = 0;
    std::string kind;
};

// The cloud operations running, by the local id of their record.
using PendingCloudOps = std::map<std::string, PendingCloudOp>;

// The cloud copy a draft was opened from: saving the draft links its record
// to that copy, so that its next sync updates the copy at the revision the
// draft started from.
struct LoadoutCloudLink {
    std::string cloud_id;
    std::uint64_t revision = 0;
    std::string owner_id;
    LoadoutVisibility visibility = LoadoutVisibility::private_;
    friend bool operator==(LoadoutCloudLink const&, LoadoutCloudLink const&) = default;
};

// A builder draft that could not be saved when the library changed owner.
struct UnsavedDraft {
    LoadoutDocument document;
    std::optional<std::string> owner;
    std::string message;
};

// The library as the desktop core holds it.
struct LibraryState {
    std::optional<std::string> owner;
    LoadoutLibrary library;
    bool loaded = false;
    std::vector<std::string> notes;
    // Shown as the library view's message (for example why it is read-only).
    std::optional<std::string> message;
    // Set when the load failed for another reason than a missing file: then
    // neither library.json nor its backup may be written.
    bool read_only = false;
    // Why it is read-only: what every write is answered with.
    std::optional<CommandError> read_only_reason;
    std::vector<UnsavedDraft> unsaved_drafts;
    std::uint64_t generation = 1;
    PendingCloudOps pending_cloud_ops;
};

// A change already installed in the library in memory whose library.json
// write is still to come, in the order of `ticket`, once the desktop lock is
// released. When that write fails, `previous` goes back in place provided
// the records are still exactly `records`; when another change came on top,
// the memory keeps both and the later change's own save carries them.
struct PendingLibrarySave {
    LibrarySaveTicket ticket;
    std::uint32_t schema_version = library_schema_version;
    LoadoutRecords records;
    LoadoutRecords previous;
};

// A change worked out on a copy of the library (`base`, a copy of handles
// taken under the desktop lock) with the lock released: finding the record,
// copying and checking its document, the new record and the list of handles
// that holds it. Installing it under the lock again is then a few handle
// moves and a counter, whatever the size of the library.
struct LibraryChange {
    LoadoutRecords base;
    LoadoutRecords records;
    std::uint32_t schema_version = library_schema_version;
    LibrarySaveSlot slot;
};

// ---- identifiers, names, drafts ----

inline constexpr std::size_t loadout_name_max_chars = 96;
inline constexpr std::string_view untitled_loadout_name = "Untitled loadout";

// prefix (first 12 characters) "-" 32 hex digits of Unix nanoseconds "-" 12 hex digits of a process counter.
[[nodiscard]] std::string loadout_local_id(std::string_view prefix,
                                           WallClock const& clock = system_wall_clock());
// "epoch-ms:" and the Unix milliseconds.
[[nodiscard]] std::string loadout_timestamp(WallClock const& clock = system_wall_clock());
// Trimmed, cut to 96 characters, "Untitled loadout" when nothing remains.
[[nodiscard]] std::string loadout_draft_name(std::string_view text);
// A copy of `document` under a fresh id, named "<name> copy", as a draft
// that was never saved (revision 0, created now).
[[nodiscard]] LoadoutDocument loadout_copy_document(LoadoutDocument const& document,
                                                    WallClock const& clock = system_wall_clock());
// The trimmed name, or nothing when it is empty or longer than 96 characters.
[[nodiscard]] std::optional<std::string> library_validate_name(std::string_view text);
[[nodiscard]] LoadoutDocument loadout_new_draft(Catalog const& catalog, std::string_view name,
                                                WallClock const& clock = system_wall_clock());
[[nodiscard]] std::expected<void, LibraryError> library_check_bounds(LoadoutDocument const&);

// ---- lookups ----

[[nodiscard]] LoadoutRecord const* library_find_record_by_key(LoadoutRecords const& records,
                                                              std::string_view id, std::size_t from = 0);
[[nodiscard]] LoadoutRecord const* library_find_record_by_key(std::vector<LoadoutRecord> const& records,
                                                              std::string_view id, std::size_t from = 0);
// The position of the first record of that id, from `from` on.
[[nodiscard]] std::optional<std::size_t> library_find_record_index(LoadoutRecords const& records,
                                                                   std::string_view id, std::size_t from = 0);

// ---- operations (each writes library.json before it changes `library`) ----

// With a link, the record takes the linked cloud copy's identity as well.
[[nodiscard]] std::expected<void, LibraryError>
library_upsert_document(Path const& root, std::optional<std::string_view> owner, LoadoutLibrary& library,
                        LoadoutDocument& document, WallClock const& clock = system_wall_clock(),
                        LoadoutCloudLink const* link = nullptr);
[[nodiscard]] std::expected<void, LibraryError>
library_rename_record(Path const& root, std::optional<std::string_view> owner, LoadoutLibrary& library,
                      std::string_view id, std::string_view name,
                      WallClock const& clock = system_wall_clock());
[[nodiscard]] std::expected<std::string, LibraryError>
library_duplicate_record(Path const& root, std::optional<std::string_view> owner, LoadoutLibrary& library,
                         std::string_view id, WallClock const& clock = system_wall_clock());
[[nodiscard]] std::expected<void, LibraryError> library_delete_record(Path const& root,
                                                                      std::optional<std::string_view> owner,
                                                                      LoadoutLibrary& library,
                                                                      std::string_view id);
[[nodiscard]] std::expected<std::string, LibraryError> library_export_record(LoadoutLibrary const& library,
                                                                             std::string_view id);
[[nodiscard]] std::expected<std::string, LibraryError>
library_import_json(Path const& root, std::optional<std::string_view> owner, LoadoutLibrary& library,
                    std::string_view bytes, WallClock const& clock = system_wall_clock());

// The same operations worked out on `snapshot` into `change`, which neither
// the library nor the file sees until it is installed.
[[nodiscard]] std::expected<void, LibraryError>
library_upsert_document(LibraryChange& change, Path const& root, std::optional<std::string_view> owner,
                        LoadoutLibrary const& snapshot, LoadoutDocument& document,
                        WallClock const& clock = system_wall_clock(), LoadoutCloudLink const* link = nullptr);
[[nodiscard]] std::expected<void, LibraryError>
library_rename_record(LibraryChange& change, Path const& root, std::optional<std::string_view> owner,
                      LoadoutLibrary const& snapshot, std::string_view id, std::string_view name,
                      WallClock const& clock = system_wall_clock());
[[nodiscard]] std::expected<std::string, LibraryError>
library_duplicate_record(LibraryChange& change, Path const& root, std::optional<std::string_view> owner,
                         LoadoutLibrary const& snapshot, std::string_view id,
                         WallClock const& clock = system_wall_clock());
[[nodiscard]] std::expected<void, LibraryError> library_delete_record(LibraryChange& change, Path const& root,
                                                                      std::optional<std::string_view> owner,
                                                                      LoadoutLibrary const& snapshot,
                                                                      std::string_view id);
[[nodiscard]] std::expected<std::string, LibraryError>
library_import_json(LibraryChange& change, Path const& root, std::optional<std::string_view> owner,
                    LoadoutLibrary const& snapshot, std::string_view bytes,
                    WallClock const& clock = system_wall_clock());

// Under the desktop lock: installs the change and draws its ticket into
// `save`, or, when the records are no longer the ones it was worked out on
// (another change came in between), changes nothing and answers false: the
// caller works it out again on the library as it is now.
[[nodiscard]] bool library_install_change(LoadoutLibrary& library, LibraryChange& change,
                                          PendingLibrarySave& save);

// Writes a pending save (after the desktop lock is released). A superseded
// one succeeds: the newer file holds its change.
[[nodiscard]] std::expected<void, LibraryError> library_write_pending(PendingLibrarySave const& save);

// After a failed pending write, under the lock again: puts the previous
// records back when nothing changed them since.
void library_restore_after_failed_write(LoadoutLibrary& library, PendingLibrarySave& save);

// Changing the owner drops the records and every cloud-side entry and raises
// the generation; the same owner with loaded records changes nothing.
void library_switch_owner(LibraryState& state, std::optional<std::string_view> owner);

// Removes and gives the pending operation of `id` when it carries `token`.
[[nodiscard]] std::optional<PendingCloudOp> cloud_pending_op_lookup(LibraryState& state, std::string_view id,
                                                                    std::uint64_t token);

// ---- load and legacy import ----

struct LibraryLoad {
    LoadoutRecords records;
    std::uint32_t schema_version = library_schema_version;
    std::vector<std::string> notes;
    std::size_t imported = 0;
};

[[nodiscard]] std::expected<LibraryLoad, LibraryError>
library_load(Path const& root, std::optional<std::string_view> owner, Catalog const& catalog,
             WallClock const& clock = system_wall_clock());

[[nodiscard]] EquipmentLocation legacy_slot_location(std::string_view word);
// The compact JSON of a kit that the import keeps as the draft's original code.
[[nodiscard]] std::string legacy_kit_source_text(Kit const& kit);
// "legacy-" and two FNV-1a hashes of id, a zero byte and the source text.
[[nodiscard]] std::string legacy_draft_id(std::string_view kit_id, std::string_view source_text);

struct LegacyKitImport {
    LoadoutRecord record;
    std::vector<std::string> notes;
};

[[nodiscard]] LegacyKitImport legacy_import_kit(SavedKit const& kit, Catalog const& catalog,
                                                WallClock const& clock = system_wall_clock());

} // namespace roost
