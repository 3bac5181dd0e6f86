#pragma once

// The progression feed: the game's XP table of each player role, what each
// role and the career track unlock and at which level, the actions that earn
// XP and cash with their rules, and the curves that scale them.
//
// Reading rules for every record: a JSON object by key (unknown keys skipped
// with their value, a repeated key refused), or an array of the field values
// in declared order (a shorter one takes the defaults for its tail, a longer
// one is refused). Null is refused except where a field is optional, where it
// reads as absent. Integer fields take only integer tokens (2.0 is refused);
// number fields take any number. A point is an array of exactly two numbers.
// Maps keep the later value of a repeated name and have no order.
//
// The career track's unlocks carry the role "tarnock".

#include "app-native/intelligence/intel_feed.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace roost {

using ProgressionPoint = std::pair<double, double>;
using PointList = std::vector<ProgressionPoint>;

struct LevelXp {
    std::int64_t level = 0;
    std::int64_t total_xp = 0;
    std::int64_t xp_from_previous = 0;
    friend bool operator==(LevelXp const&, LevelXp const&) = default;
};

struct RoleTrack {
    std::string id;
    std::string name;
    std::string tag;
    std::string xp_tag;
    std::int64_t max_level = 0;
    std::int64_t total_xp_to_max = 0;
    std::vector<LevelXp> levels;
};

struct PlacementTriple {
    double first = 0;
    double second = 0;
    double third = 0;
};

struct PlacementRules {
    PlacementTriple xp_factors;
    PlacementTriple cash_factors;
    PlacementTriple flat_cash;
    PointList xp_earned_curve;
    PointList cash_earned_curve;
};

struct Curve {
    std::string asset;
    PointList points;
};

struct RewardVariant {
    std::string condition;
    double value = 0;
};

struct RewardDecay {
    double per_repeat = 0;
    std::int64_t max_repeats = 0;
};

struct RewardRule {
    std::optional<double> base;
    std::optional<std::string> source;
    std::vector<RewardVariant> variants;
    std::optional<RewardDecay> decay;
};

struct RewardAction {
    std::string tag;
    std::string name;
    std::string label;
    std::optional<std::string> player_label;
    std::optional<std::string> target;
    std::optional<std::string> group;
    std::optional<RewardRule> xp;
    std::optional<RewardRule> cash;
    bool is_assist = false;
};

struct ProgressionUnlock {
    std::string id;
    std::optional<std::string> slug;
    std::string name;
    std::optional<std::string> tab;
    std::optional<std::string> subcategory;
    std::optional<std::string> icon;
    std::string role;
    std::int64_t level = 0;
    std::optional<std::int64_t> total_xp;
    std::optional<std::int64_t> cash;
    bool in_database = false;
};

struct XpItem {
    std::string id;
    std::string name;
    std::string role;
    std::optional<std::string> tab;
    std::optional<std::string> icon;
    std::optional<std::string> slug;
};

struct ProgressionFeed {
    std::string generated_at;
    std::vector<RoleTrack> roles;
    std::vector<ProgressionUnlock> unlocks;
    std::vector<RewardAction> actions;
    std::vector<RewardAction> end_of_match;
    PlacementRules placement;
    std::unordered_map<std::string, PointList> scalars;
    std::unordered_map<std::string, Curve> curves;
    std::vector<XpItem> xp_items;
};

using ProgressionSnapshot = ProgressionFeed;

inline constexpr std::string_view progression_feed_key = "progression";
inline constexpr std::string_view progression_feed_path = "/api/tarnock/progression";
// The data key of the career track in the feed's unlocks.
inline constexpr std::string_view progression_career_feed_key = "tarnock";

[[nodiscard]] ProgressionFeed progression_state_new();

[[nodiscard]] json::Result<std::vector<RoleTrack>> progression_decode_role_tracks(json::Decoder& d);
[[nodiscard]] json::Result<PlacementRules> progression_decode_placement(json::Decoder& d);
[[nodiscard]] json::Result<std::unordered_map<std::string, Curve>>
progression_decode_curves(json::Decoder& d);
[[nodiscard]] json::Result<std::vector<RewardAction>> progression_decode_reward_actions(json::Decoder& d);
[[nodiscard]] json::Result<std::unordered_map<std::string, PointList>>
progression_decode_scalars(json::Decoder& d);
[[nodiscard]] json::Result<std::vector<ProgressionUnlock>> progression_decode_unlocks(json::Decoder& d);
[[nodiscard]] json::Result<std::vector<XpItem>> progression_decode_xp_items(json::Decoder& d);
[[nodiscard]] json::Result<ProgressionFeed> progression_decode_feed(json::Decoder& d);

// The first failing check's text, or nothing when the feed may be used.
[[nodiscard]] std::optional<std::string> validate_progression_snapshot(ProgressionFeed const& feed);
[[nodiscard]] std::optional<std::string> progression_reward_validate(std::optional<RewardRule> const& rule);
[[nodiscard]] std::optional<std::string> progression_curve_validate(PointList const& points);

// The parse frame, the decoder and the checks.
[[nodiscard]] std::expected<ProgressionFeed, std::string> parse_progression_feed(std::string_view text);

[[nodiscard]] std::string_view progression_stored_feed();

} // namespace roost
