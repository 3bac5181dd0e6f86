#include "desktop-core/experience_intelligence.hpp"

namespace roost {

namespace {

constexpr std::string_view save_failed_prefix =
    "Could not save manual levels; unsaved values are retained for this session: ";
constexpr std::string_view recovered_read_only =
    "Recovered session edits; the preserved saved file remains read-only until reset.";
constexpr std::string_view recovered_unsaved =
    "Recovered unsaved manual levels retained for this session. Saving will be retried after the next edit.";

// The store's owner for an owner key: the guest folder for "guest".
std::optional<std::string_view> store_owner(std::string const& owner_key) {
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
        auto saved = save_progression_store(store_root, store_owner(state.owner_key), current_values(state));
        if (saved) {
            state.session_edits.erase(state.owner_key);
            state.unsaved_edits = false;
        } else {
            state.session_edits[state.owner_key] = ManualSessionEdit{current_values(state), false};
            state.manual_status = std::string(save_failed_prefix) + store_error_display(saved.error());
        }
        return;
    }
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

bool progression_role_level_cap(std::string_view role, std::int64_t value) {
    auto const cap = progression_role_max_level(role);
    return !cap || value < 0 || value > *cap;
}

void intel_manual_goal_sync(IntelState& state) {
    auto const goal = state.goals.find(state.selected_role);
    state.goal_level = goal == state.goals.end() ? intel_default_goal_level : goal->second;
    state.loaded = true;
}

void intel_manual_progress_load(IntelState& state, std::optional<std::string_view> account_id,
                                Path const& store_root) {
    // 1. The new owner key.
    std::string const new_owner =
        account_id && !account_id->empty() ? std::string(*account_id) : std::string(intel_guest_owner);
    // 2.–3. Settle the old owner; the same owner again keeps what is in memory.
    if (state.loaded) {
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
        state.unsaved_edits = true;
        intel_manual_goal_sync(state);
        return;
    }
    // 6.–7. The owner's file, with the store's recovery and the bounds check.
    ManualProgressLoad loaded = load_manual_progress(store_root, store_owner(new_owner));
    state.unsaved_edits = false;
    state.read_only = loaded.read_only;
    state.manual_status = std::move(loaded.warning);
    if (loaded.value) {
        state.levels = std::move(loaded.value->levels);
        state.goals = std::move(loaded.value->goals);
    }
    // 8.
    intel_manual_goal_sync(state);
}

} // namespace roost
