#pragma once

// The builder's operations on the desktop core. Each takes the core lock,
// does its work, builds the answer view while it still holds the lock and
// releases it before returning, so a view always shows one consistent
// session. Before the session is replaced by another draft, a dirty draft is
// stored in the library first; a failure of that store ends the operation and
// keeps the session. Saving writes library.json with the lock released, as
// the library commands do: the draft counts as saved only if it was not
// edited again meanwhile, and a draft edited during the write of a new or
// opened one is stored again before it goes.

#include "base/command_error.hpp"
#include "desktop-core/builder/action.hpp"
#include "desktop-core/builder/view.hpp"
#include "desktop-core/service.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace roost {

using BuilderViewResult = std::expected<BuilderView, CommandError>;

// A new private draft ("Untitled loadout" without a name).
[[nodiscard]] BuilderViewResult core_builder_new(DesktopState& state, std::optional<std::string_view> name);
// A new private draft, as core_builder_new makes it, in place of the current
// one, whose unsaved changes are dropped, not stored: the user chose to
// discard them.
[[nodiscard]] BuilderViewResult core_builder_discard(DesktopState& state,
                                                     std::optional<std::string_view> name);
// Opens a record of the account's library; the open draft's own id reloads
// it and drops its unsaved changes.
[[nodiscard]] BuilderViewResult core_builder_open(DesktopState& state, std::string_view id);
// Stores the draft in the account's library. A read-only session (another
// account's published loadout) is never stored as an editable local copy.
[[nodiscard]] BuilderViewResult core_builder_save(DesktopState& state);
[[nodiscard]] BuilderViewResult core_builder_apply(DesktopState& state, BuilderAction action);
[[nodiscard]] BuilderViewResult core_builder_snapshot(DesktopState& state);
// The current draft, whatever it is, as a new private local draft named
// "<name> copy"; it is stored by the next save.
[[nodiscard]] BuilderViewResult core_copy_published(DesktopState& state);
// One of the loadout optimizer's stored candidates, named by the optimizer
// answer's request generation and its index there, as a new private local
// draft. The candidates stay, so the same one can be adopted again.
[[nodiscard]] BuilderViewResult core_adopt_optimizer_candidate(DesktopState& state,
                                                               std::uint64_t request_generation,
                                                               std::size_t candidate_index);

} // namespace roost
