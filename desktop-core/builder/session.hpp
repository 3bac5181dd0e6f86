#pragma once

// The loadout builder edits exactly one draft at a time. The draft and what
// the builder knows about it (status line, undo and redo histories, and the
// five flags) live in one BuilderSession inside the desktop core, touched
// only under the core lock. New, open and copy replace the session whole.
//
// Every edit is all-or-nothing: the session keeps the draft as it was before
// the action and puts it back when the edit rules refuse, so a failed action
// leaves the draft, both histories, the flags and the status untouched. An
// edit that changes nothing records nothing. The histories keep whole
// documents, at most 20 each; the oldest falls out first.

#include "base/command_error.hpp"
#include "base/time.hpp"
#include "desktop-core/builder/action.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"
#include "desktop-core/store/loadout_library.hpp"

#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

inline constexpr std::size_t builder_history_limit = 20;
inline constexpr std::string_view builder_new_draft_status = "Private draft \u00b7 not yet saved";
inline constexpr std::string_view builder_opened_status = "Draft opened";
inline constexpr std::string_view builder_read_only_status = "Published snapshot \u00b7 copy to edit";
inline constexpr std::string_view builder_changed_status = "Changes are not saved.";
inline constexpr std::string_view builder_undone_status = "Last builder change undone.";
inline constexpr std::string_view builder_redone_status = "Undone change restored.";
inline constexpr std::string_view builder_copied_status = "Copied to My Loadouts as a private draft.";
inline constexpr std::string_view builder_adopted_status = "Candidate adopted as a private draft.";

struct BuilderSession {
    LoadoutDocument document;
    std::string status;
    std::deque<LoadoutDocument> undo_history;
    std::deque<LoadoutDocument> redo_history;
    bool dirty = false;
    bool persisted = false;
    bool read_only = false;
    LoadoutVisibility visibility = LoadoutVisibility::private_;
    LoadoutSyncStatus sync_status = LoadoutSyncStatus::local;
    // Set while a draft opened from the account's own cloud copy waits for
    // its first save, which links its record to that copy.
    std::optional<LoadoutCloudLink> cloud_link;
    friend bool operator==(BuilderSession const&, BuilderSession const&) = default;
};

enum class BuilderAccess : std::uint8_t { Editable, ReadOnly };

// A fresh private draft: the session at start-up, after every account change
// and for a new draft ("Untitled loadout" when the name trims to nothing).
[[nodiscard]] BuilderSession builder_session_new_draft(Catalog const& catalog,
                                                       std::string_view name = untitled_loadout_name,
                                                       WallClock const& clock = system_wall_clock());

// A session over a document from storage, a copy or the cloud: persisted,
// clean, no histories. `invalid_document` with the joined bounds messages
// when the document is outside its bounds.
[[nodiscard]] std::expected<BuilderSession, CommandError> builder_session_open(LoadoutDocument document,
                                                                               LoadoutVisibility visibility,
                                                                               LoadoutSyncStatus sync_status,
                                                                               BuilderAccess access);

// Undo, redo or one edit applied to the session (read-only sessions refuse
// all three).
[[nodiscard]] std::expected<void, CommandError>
builder_session_apply(BuilderSession& session, Catalog const& catalog, BuilderAction action);

// The current draft goes onto the undo history as a new step: the redo
// history empties, the draft is dirty and local from now on.
void builder_session_record_edit(BuilderSession& session, LoadoutDocument before);

// Pushes onto the back; a history that would hold 21 drops its front.
void builder_history_push(std::deque<LoadoutDocument>& history, LoadoutDocument document);

// The first item whose id is `key`, else the first whose slug is.
[[nodiscard]] Item const* builder_find_item(Catalog const& catalog, std::string_view key);

} // namespace roost
