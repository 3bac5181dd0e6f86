#pragma once

// The progression page's data: the checked progression feed, the manual
// levels of the intelligence state and the observed progression that the
// signed-in game account last reported, for one selected role.

#include "app-native/intelligence/progression_feed.hpp"
#include "desktop-core/experience_intelligence.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace roost {

inline constexpr std::string_view observed_progression_semantics =
    "Observed PlayerMastery XP amount and rewarded level; XP-table estimate is derived from published "
    "thresholds and is not a replacement for the observed values.";
// Fresh for 30 minutes after it was fetched.
inline constexpr std::int64_t observed_progression_fresh_ms = 1'800'000;

struct ProgressionRoleView {
    std::string id;
    std::string name;
    std::int64_t max_level = 0;
    std::int64_t total_xp_to_max = 0;
    std::vector<LevelXp> levels;
};

struct ObservedRoleView {
    std::string id;
    std::string name;
    std::string xp_amount;
    std::int64_t rewarded_level = 0;
    std::optional<std::int64_t> xp_table_estimate;
    // "match", "conflict" or "unavailable".
    std::string level_status;
};

struct ObservedProgressionView {
    std::string status;
    std::string source;
    std::optional<std::int64_t> fetched_at;
    std::vector<ObservedRoleView> roles;
    std::optional<std::int64_t> career_xp_table_estimate;
    std::string career_estimate_status;
    std::string career_source;
};

struct ProgressionView {
    IntelProvenance provenance;
    std::string generated_at;
    std::vector<ProgressionRoleView> roles;
    std::string selected_role;
    std::int64_t manual_level = 0;
    std::int64_t goal_level = 0;
    std::optional<std::int64_t> xp_to_goal;
    std::vector<ProgressionUnlock> unlocks;
    // Every reward action, then every end-of-match reward.
    std::vector<RewardAction> actions;
    std::optional<std::string> manual_status;
    bool manual_read_only = false;
    // The manual levels shown are held only for this run: the last save of
    // them failed (or the file is read-only), so Save stays offered.
    bool manual_unsaved = false;
    ObservedProgressionView observed;
};

// `now_ms` judges the observed record's freshness; `career_source` is the
// link to the published career XP table. The view takes the feed's tables
// over (a caller that keeps the feed passes a copy).
[[nodiscard]] ProgressionView build_progression_view(ProgressionFeed feed, IntelProvenance const& provenance,
                                                     IntelState const& state,
                                                     ObservedProgression const& observed, std::int64_t now_ms,
                                                     std::string_view career_source);

// The observed block alone.
[[nodiscard]] ObservedProgressionView build_observed_progression(ProgressionFeed const& feed,
                                                                 ObservedProgression const& observed,
                                                                 std::int64_t now_ms,
                                                                 std::string_view career_source);

// The `data` object of the progression answer, compact.
void write_progression_view(json::Writer& w, ProgressionView const& view);

} // namespace roost
