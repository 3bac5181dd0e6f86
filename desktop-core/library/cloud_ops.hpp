#pragma once

// The steps a cloud loadout command runs inside the desktop core around its
// requests. A command begins its operation under the lock (the loadout gets
// an in-flight entry named by an operation token and is marked pending),
// sends its request with no lock held, and then, under the lock again,
// either records the answer or ends the operation with a status. The
// in-flight entry is what keeps two operations on one loadout apart: an
// answer whose token is no longer in the table, or that arrives under
// another account, changes nothing.
//
// Answers are checked before they are recorded, and only the operation's own
// record is written: a service cannot rename another loadout, hand it to
// another owner or slip in a share token for a link nobody asked for.

#include "base/command_error.hpp"
#include "base/time.hpp"
#include "desktop-core/cloud/cloud_records.hpp"
#include "desktop-core/library/library_ops.hpp"
#include "desktop-core/service.hpp"
#include "desktop-core/service_account.hpp"
#include "desktop-core/service_library.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace roost {

// What one cloud operation carries across its request.
struct CloudOperation {
    std::string local_id;
    std::string session_token;
    std::string account_id;
    std::optional<std::string> cloud_id;
    std::uint64_t account_generation = 0;
    std::uint64_t operation_token = 0;
    // The service's revision the record last recorded (sent as expectedRevision).
    std::uint64_t cloud_revision = 0;
    // Its revision is the base revision: a later one is a local edit.
    LoadoutDocument document;
};

// What the delete reads to choose between the local and the cloud way.
struct DeleteTarget {
    std::string session_token;
    std::optional<std::string> cloud_id;
    std::uint64_t account_generation = 0;
    std::uint64_t cloud_revision = 0;
    LoadoutDocument document;
};

// What sharing the current draft captures: the operation, and the builder as
// it was, so that an edit during the request is noticed.
struct ShareSnapshot {
    CloudOperation operation;
    std::optional<std::string> unlisted_token;
    LoadoutDocument builder_document;
    bool builder_dirty = false;
};

// How an answer changes the record's unlisted token.
struct ShareTokenUpdate {
    enum class Kind : std::uint8_t { unchanged, set, remove };
    Kind kind = Kind::unchanged;
    std::string token; // set only

    static ShareTokenUpdate unchanged() { return {}; }
    static ShareTokenUpdate set(std::string token) { return {Kind::set, std::move(token)}; }
    static ShareTokenUpdate remove() { return {Kind::remove, {}}; }
    // The answer's token when it has one, else none (publish, visibility, rotation).
    static ShareTokenUpdate from_answer(std::optional<std::string> const& token) {
        return token ? set(*token) : remove();
    }
};

struct CloudIdentity {
    std::string cloud_id;
    std::uint64_t revision = 0;
};

// Equal apart from `id` and `revision`, which the service assigns.
[[nodiscard]] bool cloud_document_same_content(LoadoutDocument const& a, LoadoutDocument const& b);

[[nodiscard]] CommandError stale_operation_command_error();
[[nodiscard]] CommandError invalid_cloud_response_command_error();

// Refuses a second operation on the loadout ("operation_pending"), a missing
// session ("unauthorized" with `unauthorized_message`) and a missing record;
// otherwise marks the record pending, enters the operation and saves the
// library. A failed save takes the entry and the status back.
[[nodiscard]] std::expected<CloudOperation, CommandError>
begin_cloud_operation(DesktopState& state, std::string_view id,
                      std::string_view unauthorized_message = "Sign in to manage cloud loadouts.");

// Ends the operation with `status` when it still owns the loadout; another
// token changes nothing and succeeds.
[[nodiscard]] std::expected<void, CommandError>
mark_cloud_operation(DesktopState& state, std::string_view id, std::uint64_t token, LoadoutSyncStatus status);

[[nodiscard]] std::expected<DeleteTarget, CommandError> cloud_delete_target(DesktopState& state,
                                                                            std::string_view id);

// "unsaved_changes" when the builder holds this loadout dirty.
[[nodiscard]] std::expected<ShareSnapshot, CommandError> core_library_share_current(DesktopState& state,
                                                                                    std::string_view id);

// Core locked; changes nothing. Passes only while account, entry, record and
// builder are as the snapshot saw them (and the record holds `expected`).
[[nodiscard]] std::expected<void, CommandError>
apply_cloud_response(DesktopCore const& core, ShareSnapshot const& snapshot,
                     std::optional<CloudIdentity> const& expected);
[[nodiscard]] std::expected<void, CommandError>
core_apply_cloud_response(DesktopState& state, ShareSnapshot const& snapshot,
                          std::optional<CloudIdentity> const& expected);

// What an answer must match.
struct CloudAnswerCheck {
    std::string_view owner_id;
    std::optional<std::string_view> cloud_id;
    LoadoutVisibility visibility = LoadoutVisibility::private_;
    LoadoutDocument const* sent = nullptr;
    // The answer's revision must be this plus one.
    std::optional<std::uint64_t> advance_from;
    bool must_be_published = false;
};

// "invalid_response" unless the answer is the loadout that was sent.
[[nodiscard]] std::expected<void, CommandError> invalid_cloud_response_error(MutationResult const& answer,
                                                                             CloudAnswerCheck const& check);

// Records a loadout the service answered, core locked, on a copy of the
// records. With a local id only that record is written (appended again when
// it went meanwhile); without one, the record of the loadout's cloud id, else
// of its document's id, else a pending or failed record without a cloud id
// that holds the copy's document (a create whose answer was lost). Local
// edits are kept when the document's revision passed `base_revision`, or,
// without one, while the record is not synced; with a local id also when the
// answer holds another document than the record. A listing (no local id)
// never moves the cloud revision of a record whose local edits it keeps; an
// unsynced record whose document the listed copy holds, with no operation of
// `running` on it, is synced at the copy's revision.
//
// The merge alone, on the caller's copy; nothing is saved.
void library_merge_cloud_loadout(LoadoutRecords& records, CloudLoadout const& loadout,
                                 std::optional<std::string_view> local_id,
                                 std::optional<std::uint64_t> base_revision,
                                 ShareTokenUpdate const& token_update,
                                 PendingCloudOps const* running = nullptr);
// Settles a conflict for the cloud copy, on the caller's copy of the
// records: the record of `local_id` becomes `loadout`, synced, and its own
// document, when the copy holds another, stays beside it as a new local
// draft named "<name> copy". Without that record the copy is appended as a
// listing would. Nothing is saved.
void library_take_cloud_copy(LoadoutRecords& records, std::string_view local_id, CloudLoadout const& loadout,
                             ShareTokenUpdate const& token_update,
                             WallClock const& clock = system_wall_clock());
// The record lets go of its cloud copy and keeps its document: a local
// loadout that was never synced, private, with no link.
void library_unlink_record(LoadoutRecord& record);
// Puts `records` in place and saves them; on a failure the old ones come back.
[[nodiscard]] std::expected<void, CommandError> library_put_records(DesktopState& state, DesktopCore& core,
                                                                    LoadoutRecords records);

[[nodiscard]] std::expected<void, CommandError> persist_library(DesktopState& state, DesktopCore& core,
                                                                CloudLoadout const& loadout,
                                                                std::optional<std::string_view> local_id,
                                                                std::optional<std::uint64_t> base_revision,
                                                                ShareTokenUpdate const& token_update);

// Under the lock: the account, the entry and the record (the identity sent
// and the account as owner) must be unchanged; then ends the operation and
// records the answer over any newer local edits.
[[nodiscard]] std::expected<void, CommandError>
finish_cloud_operation(DesktopState& state, ShareSnapshot const& snapshot, CloudIdentity const& sent,
                       CloudLoadout const& answer, ShareTokenUpdate const& token_update);

[[nodiscard]] std::optional<std::string> share_visibility_token(LoadoutVisibility visibility,
                                                                std::optional<std::string> const& answered,
                                                                std::optional<std::string> const& stored);

// The viewer link of an answer: none for private, or for unlisted without a
// token; a token or id that breaks its rule gives none either.
[[nodiscard]] std::optional<std::string> build_loadout_share_url(std::string_view base,
                                                                 CloudLoadout const& loadout,
                                                                 std::optional<std::string> const& token);

// The link of a stored record, from what the library holds.
[[nodiscard]] std::expected<std::string, CommandError> core_library_share_url(DesktopState& state,
                                                                              std::string_view id);

// The card of one entry of a cloud list.
[[nodiscard]] LibraryCard library_cloud_card(CloudCard const& card);

} // namespace roost
