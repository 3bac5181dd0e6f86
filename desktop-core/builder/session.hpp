#pragma once

// The loadout builder edits exactly one draft at a time. The draft and what
// the builder knows about it (status line, undo and redo histories, and the
// five flags) live in one BuilderSession inside the desktop core, touched
// only under the core lock. New, open and copy replace the session whole.

#include "base/time.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace roost {

inline constexpr std::size_t builder_history_limit = 20;
inline constexpr std::string_view builder_new_draft_status = "Private draft \u00b7 not yet saved";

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
    friend bool operator==(BuilderSession const&, BuilderSession const&) = default;
};

// A fresh private draft named "Untitled loadout": the session at start-up
// and after every account change.
[[nodiscard]] BuilderSession builder_session_new_draft(Catalog const& catalog,
                                                       WallClock const& clock = system_wall_clock());

} // namespace roost
