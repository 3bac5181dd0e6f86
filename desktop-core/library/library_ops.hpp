#pragma once

// The local library operations of the desktop core: import, export, rename,
// duplicate and delete of saved loadouts, the single-use confirmations that
// guard the destructive commands, and the saving of the library after a
// cloud step. Each operation holds the core lock only to copy the records
// (shared handles) and, once it has worked the change out on that copy
// without the lock, to install it and draw its place in the save order; a
// change that another one overtook in between is worked out again. The file
// is written after that, without the lock; the view it answers is built
// under a later hold (library_search), so it may already show what another
// command changed in between.

#include "base/command_error.hpp"
#include "base/time.hpp"
#include "desktop-core/service.hpp"
#include "desktop-core/service_library.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

inline constexpr std::string_view confirm_delete_word = "delete";
inline constexpr std::string_view confirm_rotate_word = "rotateToken";
inline constexpr Duration confirmation_lifetime = std::chrono::seconds(120);

// The library's owner as the store calls take it.
[[nodiscard]] std::optional<std::string_view> library_store_owner(LibraryState const& library);

[[nodiscard]] std::expected<LibraryView, CommandError> core_library_import(DesktopState& state,
                                                                           std::string_view json_text);
[[nodiscard]] std::expected<std::string, CommandError> core_library_export(DesktopState& state,
                                                                           std::string_view id);
// The draft the builder holds takes the trimmed name and counts as saved,
// whatever else it held unsaved.
[[nodiscard]] std::expected<LibraryView, CommandError>
core_library_rename(DesktopState& state, std::string_view id, std::string_view name);
[[nodiscard]] std::expected<LibraryView, CommandError> core_library_duplicate(DesktopState& state,
                                                                              std::string_view id);
// Refused with "operation_pending" while a cloud operation runs on the
// loadout, so its answer never lands on a record the user removed. The
// builder holding the loadout gets a fresh untitled draft.
[[nodiscard]] std::expected<LibraryView, CommandError> core_library_delete(DesktopState& state,
                                                                           std::string_view id);

// Writes a change that a command installed under the lock, after the lock
// was released; a failure puts the previous records back when nothing changed
// them since, and answers the store's error.
[[nodiscard]] std::expected<void, CommandError> library_finish_save(DesktopState& state,
                                                                    PendingLibrarySave& save);

// The builder's draft as a save took it, and in the form it was stored.
struct SavedDraft {
    LoadoutDocument taken;
    LoadoutDocument stored;
    std::optional<LoadoutCloudLink> link;
};

enum class DraftSave : std::uint8_t { Always, WhenDirty };

// Saves the builder's draft as the commands above save: the draft taken and
// the records copied under the core lock, the change worked out without it,
// installed under it, and the file written once it is released. `WhenDirty`
// saves nothing (and answers nothing) for a clean or read-only draft, or for
// the draft of `unless_id`; `Always` refuses a read-only draft
// ("read_only"). The builder itself is left as it is: the caller marks it
// saved under its next hold (`library_mark_draft_saved`), so that a draft
// edited again in between keeps its newer, unsaved changes.
[[nodiscard]] std::expected<std::optional<SavedDraft>, CommandError>
library_save_builder_draft(DesktopState& state, DraftSave when,
                           std::optional<std::string_view> unless_id = std::nullopt);

// Core already locked: marks the builder saved, in the stored form, when it
// still holds the very document that was saved; answers whether it did.
bool library_mark_draft_saved(BuilderSession& builder, SavedDraft& saved);

// Runs in each try that a command makes without the lock, once its change
// is worked out and before the lock is taken again to install it; for tests
// that change the library at that point. Empty clears it.
void library_ops_set_change_hook(std::function<void()> hook);

// Writes the library's records as they are in memory ("storage_error",
// retryable, with the store's text). Core already locked.
[[nodiscard]] std::expected<void, CommandError> library_store_error(DesktopState& state, DesktopCore& core);

// ---- confirmations ----

struct ConfirmationPrompt {
    std::string operation;
    std::string id;
    std::string nonce;
    std::string message;
};

[[nodiscard]] std::expected<ConfirmationPrompt, CommandError>
core_prepare_confirmation(DesktopState& state, std::string_view operation, std::string_view id,
                          MonotonicClock const& clock = system_monotonic_clock());
// Consumes the entry whatever the outcome: one attempt per prompt.
[[nodiscard]] std::expected<void, CommandError>
require_confirmation(DesktopState& state, std::string_view operation, std::string_view id,
                     std::string_view nonce, MonotonicClock const& clock = system_monotonic_clock());
[[nodiscard]] std::string confirmation_prompt_to_response(ConfirmationPrompt const& prompt);

} // namespace roost
