#pragma once

// The library operations of the desktop core: the listing of the local
// library, and the steps that keep the builder's unsaved draft when the
// builder or the library changes hands. The record-level work is the
// library layer's (store/loadout_library); these steps decide what is passed
// to it and what happens to the builder around it. A library change reaches
// memory only after library.json was written, and the builder changes only
// after the library step succeeded.

#include "base/command_error.hpp"
#include "desktop-core/builder/session.hpp"
#include "desktop-core/service.hpp"
#include "desktop-core/store/loadout_library.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

inline constexpr std::size_t library_query_max_chars = 96;
inline constexpr std::string_view draft_saved_status = "Private draft saved on this device.";

struct LibraryCard {
    std::string id;
    std::optional<std::string> cloud_id;
    std::string name;
    std::string owner_name;
    LoadoutVisibility visibility = LoadoutVisibility::private_;
    LoadoutSyncStatus sync_status = LoadoutSyncStatus::local;
    std::uint64_t revision = 0;
    std::uint64_t document_revision = 0;
    bool has_published = false;
    bool has_unpublished_changes = false;
    std::optional<std::string> primary_item_id;
    std::optional<std::string> updated_at;
    friend bool operator==(LibraryCard const&, LibraryCard const&) = default;
};

struct LibraryView {
    std::string kind = "mine";
    std::uint64_t account_generation = 1;
    std::uint64_t request_id = 1;
    std::string state = "ready";
    std::vector<LibraryCard> cards;
    std::optional<std::string> next_cursor;
    std::optional<std::string> message;
    friend bool operator==(LibraryView const&, LibraryView const&) = default;
};

// The card of a local record.
[[nodiscard]] LibraryCard library_record_card(LoadoutRecord const& record);

// The cards of the records whose name, or else document description, with
// ASCII letters lowercased, contains `query` (already trimmed and folded);
// every record for an empty query. Library order.
[[nodiscard]] std::vector<LibraryCard> library_search_match(LoadoutRecords const& records,
                                                            std::string_view query);

// The current account's library listed for a query of at most 96 characters.
// Every search takes a request id, even though it changes nothing else.
[[nodiscard]] std::expected<LibraryView, CommandError> library_search(DesktopState& state,
                                                                      std::string_view query);

// The seven keys in their order; absent parts as null.
[[nodiscard]] std::string library_view_to_response(LibraryView const& view);

// The current value of the library sequence; the sequence advances (never to 0).
[[nodiscard]] std::uint64_t library_take_request_id(DesktopCore& core);

// Puts a finished load in place, or, on a failure, an empty read-only library
// whose message says why; gives that failure. The records of the previous
// owner never stay under the new one.
std::optional<CommandError> library_install_load(LibraryState& library,
                                                 std::expected<LibraryLoad, LibraryError> loaded);

// Refuses every write to a library whose load failed: neither its file nor
// its backup may be replaced.
[[nodiscard]] std::expected<void, CommandError> library_ensure_writable(LibraryState const& library);

// ---- the builder's draft (all with the core already locked) ----

// The given document replaces the draft: not dirty, persisted, the given sync
// status, histories emptied, the saved status text. Read-only and
// visibility stay.
void mark_draft_saved(BuilderSession& builder, LoadoutDocument saved, LoadoutSyncStatus sync_status);

// Saves a draft that is dirty and not read-only into the current library; on
// a failure the builder is unchanged. Called before the builder or the
// library changes hands.
[[nodiscard]] std::expected<void, CommandError> save_dirty_draft(DesktopState& state, DesktopCore& core);

// The same at a sign-out: a draft that cannot be saved is kept in the
// library's list of unsaved drafts with its owner and the failure's message,
// and the failure is given for the caller to report.
[[nodiscard]] std::optional<CommandError> save_dirty_draft_or_keep(DesktopState& state, DesktopCore& core);

// Keeps the builder's draft in the list of unsaved drafts, under the current
// library owner, with the message of the save that failed.
void keep_unsaved_draft(DesktopCore& core, std::string message);

} // namespace roost
