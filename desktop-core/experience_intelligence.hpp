#pragma once

// The intelligence state: what the intelligence pages keep between commands.
// It sits behind a lock of its own inside DesktopState; where both are
// needed the core lock is taken first.
//
// The manual progression (levels and goals entered by hand) belongs to one
// owner at a time: the signed-in account or the guest. Making another owner
// current first settles the old owner's values (written, or held in memory
// for the rest of the run when they cannot or may not be written), then
// starts the new owner from empty values before its file is read, so one
// account never shows another's levels. A saved file that cannot be used is
// never overwritten by a load: the owner goes read-only and says why.

#include "base/fs.hpp"
#include "base/json_value.hpp"
#include "desktop-core/store/progression_store.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace roost {

inline constexpr std::string_view intel_guest_owner = "guest";
inline constexpr std::int64_t intel_default_goal_level = 10;

struct ManualSessionEdit {
    ManualProgress values;
    // Made while the owner's file was read-only.
    bool read_only = false;
    friend bool operator==(ManualSessionEdit const&, ManualSessionEdit const&) = default;
};

// Values held for the rest of the run, per owner key.
using ManualSessionEdits = std::unordered_map<std::string, ManualSessionEdit>;

struct IntelState {
    std::string selected_role = "career";
    std::string owner_key = std::string(intel_guest_owner);
    std::optional<std::string> manual_status;
    std::unordered_map<std::string, std::int64_t> levels;
    std::unordered_map<std::string, std::int64_t> goals;
    ManualSessionEdits session_edits;
    std::int64_t goal_level = intel_default_goal_level;
    bool loaded = false;
    bool read_only = false;
    bool unsaved_edits = false;
};

using IntelligenceState = IntelState;

// The observed progression of the signed-in account, as the game backend
// last reported it; kept in the desktop core.
struct ObservedRoleProgress {
    std::string name;
    std::string xp_amount;
    std::int64_t rewarded_level = 0;
    friend bool operator==(ObservedRoleProgress const&, ObservedRoleProgress const&) = default;
};

inline constexpr std::string_view observed_progression_source = "pragma.PlayerDataServiceRpc.GetV1";

struct ObservedProgression {
    std::optional<std::int64_t> fetched_at;
    // "available", "stale", "needs_relink" or "unavailable".
    std::string status;
    std::string source;
    std::vector<ObservedRoleProgress> roles;
    friend bool operator==(ObservedProgression const&, ObservedProgression const&) = default;
};

// Before any game-account result: "unavailable", no time, no roles.
[[nodiscard]] ObservedProgression initial_progression_status();

// The progression a game-account result shows (its `linked`, `stale`,
// `fetchedAt`, `status` and the roles of its `snapshot`).
[[nodiscard]] ObservedProgression observed_progression_view(json::Value const& result);

[[nodiscard]] IntelState intel_state_default();

// True when the pair is invalid: an unknown role, or a value outside 0..cap.
[[nodiscard]] bool progression_role_level_cap(std::string_view role, std::int64_t value);

// goal level := the selected role's goal, else 10; loaded := true.
void intel_manual_goal_sync(IntelState& state);

// Makes the account (the guest when absent or empty) the current owner.
// Never fails: every outcome lands in the status text and the flags.
void intel_manual_progress_load(IntelState& state, std::optional<std::string_view> account_id,
                                Path const& store_root);

// Writes the current values to the owner's file, or keeps them as the owner's
// session edits when the file is read-only or the write fails (the status
// says which). Nothing happens before the first load.
void intel_manual_progress_save(IntelState& state, Path const& store_root);

// Empties every role's level and goal and writes that, also over a file that
// was kept read-only; such a file is first copied aside once, as
// "progression-v1.json.preserved", so the reset never destroys it.
void intel_manual_progress_reset(IntelState& state, Path const& store_root);

// ---- roles ----

// "career"/"tarnock" → career, "assault"/"infantry" → infantry, the other
// five roles as they are; exact and case-sensitive; none for anything else.
[[nodiscard]] std::optional<std::string> canonical_progression_role(std::string_view name);
// "Career", "Driver", "Assault", "Medic", "Pilot", "Recon", "Support"; any
// other id unchanged.
[[nodiscard]] std::string progression_role_display_name(std::string_view id);
// The feed's key of a canonical role: "tarnock" for career.
[[nodiscard]] std::string_view progression_role_feed_key(std::string_view canonical);

// Selects the role (and syncs the goal level); "Unsupported progression
// role" for a name without a canonical form.
[[nodiscard]] std::expected<void, std::string> select_progression_role(IntelState& state,
                                                                       std::string_view role);

// Stores one role's level and goal and saves them; the role must already be
// canonical-able, the values within 0..cap (150 for career, else 100) and the
// goal at or above the level. Nothing is stored when a check fails.
[[nodiscard]] std::expected<void, std::string> set_manual_progression(IntelState& state,
                                                                      Path const& store_root,
                                                                      std::string_view role,
                                                                      std::int64_t level, std::int64_t goal);

} // namespace roost
