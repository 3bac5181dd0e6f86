/*
 * Keeps a user's hand-entered role levels and goals for one owner at a time, in memory and in that
 * owner's file. A load first settles the previous owner's values, then takes the new owner's from
 * the session edits or, failing that, from the file. An edit changes the memory and saves at once;
 * when the file is read-only or the write fails, the values go into `session_edits` under the
 * owner key and `manual_status` tells the user. A load has to come before a save, which does
 * nothing while `loaded` is false.
 */
#include "desktop-core/experience_intelligence.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <filesystem>

namespace roost {

namespace {

constexpr std::string_view save_failed_prefix =
    "Could not save manual levels; unsaved values are retained for this session: ";
constexpr std::string_view recovered_read_only =
    "Recovered session edits; the preserved saved file remains read-only until reset.";
constexpr std::string_view recovered_unsaved =
    "Recovered unsaved manual levels retained for this session. Saving will be retried after the next edit.";

// A failed save as the page shows it: the store's file by its own name, not
// by the folder it lives in (a temporary file's full path means nothing to
// the user and tells the page where the profile lives).
std::string save_failure_text(StoreError error) {
    // The error is a by-value copy, so replacing its path here leaves the caller's error intact.
    if (!error.path.empty())
        error.path = Path(progression_file_name);
    return std::string(save_failed_prefix) + store_error_display(error);
}

// The store's owner for an owner key: the guest folder for "guest".
std::optional<std::string_view> store_owner(std::string const& owner_key) {
    // The returned view points into the key passed in, which must outlive its use.
    if (owner_key == intel_guest_owner)
        return std::nullopt;
    return owner_key;
}

ManualProgress current_values(IntelState const& state) {
    ManualProgress values;
    values.schemaVersion = 1;
    values.levels = state.levels;
    values.goals = state.goals;
    return values;
}

// Step 2 of a load: the old owner's values are written, or kept for the session.
void settle_current_owner(IntelState& state, Path const& store_root) {
    if (!state.read_only) {
        // Runs whether or not there are unsaved edits, so leaving or reloading an owner also
        // retries a write that failed before.
        auto saved = save_progression_store(store_root, store_owner(state.owner_key), current_values(state));
        if (saved) {
            state.session_edits.erase(state.owner_key);
            state.unsaved_edits = false;
        } else {
            // Marked as not read-only, so a later load of this owner takes the values up again as
            // unsaved and may write them.
            state.session_edits[state.owner_key] = ManualSessionEdit{current_values(state), false};
            state.manual_status = save_failure_text(saved.error());
        }
        return;
    }
    // A read-only owner without edits leaves no entry, so its next load reads the file again.
    if (state.unsaved_edits)
        state.session_edits[state.owner_key] = ManualSessionEdit{current_values(state), true};
}

} // namespace

ObservedProgression initial_progression_status() {
    return ObservedProgression{std::nullopt, "unavailable", std::string(observed_progression_source), {}};
}

IntelState intel_state_default() {
    return IntelState{};
}

// True means the level is refused: it is negative, above the role's cap, or the role has no cap.
// The cap itself is accepted.
bool progression_role_level_cap(std::string_view role, std::int64_t value) {
    auto const cap = progression_role_max_level(role);
    return !cap || value < 0 || value > *cap;
}

// Runs at the end of a load, once the goals are in place, because it also sets `loaded` and so
// opens the way for saves.
void intel_manual_goal_sync(IntelState& state) {
    auto const goal = state.goals.find(state.selected_role);
    state.goal_level = goal == state.goals.end() ? intel_default_goal_level : goal->second;
    state.loaded = true;
}

// A missing or empty account id means the guest owner. Loading the current owner again saves its
// values but doesn't read the file, so edits in memory survive.
void intel_manual_progress_load(IntelState& state, std::optional<std::string_view> account_id,
                                Path const& store_root) {
    // 1. The new owner key.
    std::string const new_owner =
        account_id && !account_id->empty() ? std::string(*account_id) : std::string(intel_guest_owner);
    // 2.–3. Settle the old owner; the same owner again keeps what is in memory.
    if (state.loaded) {
        // Must run before `owner_key` changes, since it files the old values under that key.
        settle_current_owner(state, store_root);
        if (new_owner == state.owner_key)
            return;
    }
    // 4. Start the new owner from nothing.
    state.owner_key = new_owner;
    state.levels.clear();
    state.goals.clear();
    state.read_only = false;
    // 5. Values kept for this session win over the file.
    if (auto const edit = state.session_edits.find(new_owner); edit != state.session_edits.end()) {
        state.levels = edit->second.values.levels;
        state.goals = edit->second.values.goals;
        state.read_only = edit->second.read_only;
        state.manual_status = std::string(edit->second.read_only ? recovered_read_only : recovered_unsaved);
        // The entry stays in `session_edits` until a save succeeds, and the flag makes a read-only
        // owner's values be kept again at the next switch.
        state.unsaved_edits = true;
        intel_manual_goal_sync(state);
        return;
    }
    // 6.–7. The owner's file, with the store's recovery and the bounds check.
    ManualProgressLoad loaded = load_manual_progress(store_root, store_owner(new_owner));
    state.unsaved_edits = false;
    state.read_only = loaded.read_only;
    state.manual_status = std::move(loaded.warning);
    // Without a value the levels and goals stay empty from the clearing above, and the loader's
    // warning is what the user sees.
    if (loaded.value) {
        state.levels = std::move(loaded.value->levels);
        state.goals = std::move(loaded.value->goals);
    }
    // 8.
    intel_manual_goal_sync(state);
}

} // namespace roost

namespace roost {

namespace {

constexpr std::string_view read_only_edit =
    "Saved manual data is read-only; current edits are retained for this session until reset.";
constexpr std::string_view reset_done = "Manual progression reset by user.";

constexpr std::string_view role_keys[] = {"driver", "infantry", "medic", "pilot", "recon", "support"};

// "career" is not among these keys, so callers handle it separately.
bool is_role_key(std::string_view role) {
    for (auto key : role_keys)
        if (key == role)
            return true;
    return false;
}

} // namespace

// Success is reported through the state: `unsaved_edits` is false and the status is empty. On
// failure the flag keeps its value, which intel_manual_progress_reset relies on.
void intel_manual_progress_save(IntelState& state, Path const& store_root) {
    // 1.-2.
    if (!state.loaded)
        return;
    ManualProgress const values = current_values(state);
    // 3.
    if (state.read_only) {
        // Without edits nothing is recorded, so the warning from the load stays in
        // `manual_status`.
        if (state.unsaved_edits) {
            state.session_edits[state.owner_key] = ManualSessionEdit{values, true};
            state.manual_status = std::string(read_only_edit);
        }
        return;
    }
    // 4.
    auto saved = save_progression_store(store_root, store_owner(state.owner_key), values);
    if (saved) {
        state.session_edits.erase(state.owner_key);
        state.manual_status.reset();
        state.unsaved_edits = false;
        return;
    }
    state.session_edits[state.owner_key] = ManualSessionEdit{values, false};
    state.manual_status = save_failure_text(saved.error());
}

// Empties the values in memory first, then tries to make the file match. If the write fails, the
// emptied values are what the session keeps.
void intel_manual_progress_reset(IntelState& state, Path const& store_root) {
    bool const was_read_only = state.read_only;
    state.levels.clear();
    state.goals.clear();
    state.goal_level = intel_default_goal_level;
    // Has to be cleared before the save, which would otherwise take its read-only branch and write
    // nothing.
    state.read_only = false;
    state.unsaved_edits = true;
    // The file that was kept read-only is copied aside before it is replaced.
    if (was_read_only && state.loaded) {
        auto path = store_file_path(store_root, store_owner(state.owner_key), progression_file_name);
        if (path && std::filesystem::exists(*path)) {
            Path aside = *path;
            aside += ".preserved";
            if (auto copied = store_corrupt_artifact_name(*path, aside); !copied) {
                // Without a copy the file must not be replaced, so the read-only mark is restored
                // and the save is skipped. The emptied values are kept for the session.
                state.read_only = true;
                state.session_edits[state.owner_key] = ManualSessionEdit{current_values(state), true};
                state.manual_status = std::string(save_failed_prefix) + copied.error().text;
                return;
            }
        }
    }
    intel_manual_progress_save(state, store_root);
    // Setting `unsaved_edits` above makes this test work: only a successful write clears it, so a
    // failure message is not overwritten.
    if (!state.unsaved_edits)
        state.manual_status = std::string(reset_done);
}

// Matching is exact and case-sensitive. "tarnock" becomes "career" and "assault" becomes
// "infantry", so both spellings share one entry in the levels and goals.
std::optional<std::string> canonical_progression_role(std::string_view name) {
    if (name == "career" || name == "tarnock")
        return std::string("career");
    if (name == "assault")
        return std::string("infantry");
    if (is_role_key(name))
        return std::string(name);
    return std::nullopt;
}

// Expects a canonical id: "infantry" gives "Assault", while an unknown id comes back unchanged.
std::string progression_role_display_name(std::string_view id) {
    if (id == "career" || id == "tarnock")
        return "Career";
    if (id == "infantry")
        return "Assault";
    if (is_role_key(id)) {
        std::string name(id);
        // The role keys are non-empty and start with a lowercase ASCII letter, so the shift is
        // valid: "medic" becomes "Medic".
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        return name;
    }
    return std::string(id);
}

// Maps "career" back to "tarnock" and returns anything else as a view of the caller's own text.
std::string_view progression_role_feed_key(std::string_view canonical) {
    return canonical == "career" ? std::string_view("tarnock") : canonical;
}

// An unsupported name leaves the state untouched. A role without a stored goal gets the default.
std::expected<void, std::string> select_progression_role(IntelState& state, std::string_view role) {
    auto canonical = canonical_progression_role(role);
    if (!canonical)
        return std::unexpected(std::string("Unsupported progression role"));
    state.selected_role = std::move(*canonical);
    auto const goal = state.goals.find(state.selected_role);
    state.goal_level = goal == state.goals.end() ? intel_default_goal_level : goal->second;
    return {};
}

// Checks everything before changing the state, so a refused edit leaves no trace. Success means
// the edit was accepted, not that it reached the disk; a failed write shows in `manual_status`.
std::expected<void, std::string> set_manual_progression(IntelState& state, Path const& store_root,
                                                        std::string_view role, std::int64_t level,
                                                        std::int64_t goal) {
    auto canonical = canonical_progression_role(role);
    if (!canonical)
        return std::unexpected(std::string("Unsupported progression role"));
    // These limits are repeated in the message below and must change together with it.
    std::int64_t const cap = *canonical == "career" ? 150 : 100;
    if (level < 0 || level > cap || goal < 0 || goal > cap)
        return std::unexpected(std::string("Levels run 0\u2013100 for roles and 0\u2013150 for Career."));
    // An equal goal is allowed: level 40 accepts goal 40 and refuses 39.
    if (goal < level)
        return std::unexpected(std::string("Goal must be at or above the current level."));
    state.levels[*canonical] = level;
    state.goals[*canonical] = goal;
    // Must be set before the save, which for a read-only owner keeps the values only when this
    // flag is true.
    state.unsaved_edits = true;
    intel_manual_progress_save(state, store_root);
    return {};
}

} // namespace roost
