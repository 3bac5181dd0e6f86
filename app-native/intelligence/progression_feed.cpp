#include "app-native/intelligence/progression_feed.hpp"

#include "base/text.hpp"

#include <array>
#include <cmath>
#include <set>

namespace roost {

namespace {

using json::Decoder;
using json::Field;
template <class T>
using R = json::Result<T>;

constexpr auto tail_defaults = json::ShortArray::TrailingDefaults;
constexpr auto ignore_unknown = json::UnknownFields::Ignore;

constexpr Field level_fields[] = {{"level"}, {"totalXp"}, {"xpFromPrevious"}};
constexpr Field track_fields[] = {{"id"},       {"name"},         {"tag"},   {"xpTag"},
                                  {"maxLevel"}, {"totalXpToMax"}, {"levels"}};
constexpr Field triple_fields[] = {{"first"}, {"second"}, {"third"}};
constexpr Field placement_fields[] = {
    {"xpFactors"}, {"cashFactors"}, {"flatCash"}, {"xpEarnedCurve"}, {"cashEarnedCurve"}};
constexpr Field curve_fields[] = {{"asset"}, {"points"}};
constexpr Field variant_fields[] = {{"condition"}, {"value"}};
constexpr Field decay_fields[] = {{"perRepeat"}, {"maxRepeats"}};
constexpr Field rule_fields[] = {{"base"}, {"source"}, {"variants"}, {"decay"}};
constexpr Field action_fields[] = {{"tag"},   {"name"}, {"label"}, {"playerLabel"}, {"target"},
                                   {"group"}, {"xp"},   {"cash"},  {"isAssist"}};
constexpr Field unlock_fields[] = {{"id"},   {"slug"},  {"name"},    {"tab"},  {"subcategory"}, {"icon"},
                                   {"role"}, {"level"}, {"totalXp"}, {"cash"}, {"inDatabase"}};
constexpr Field xp_item_fields[] = {{"id"}, {"name"}, {"role"}, {"tab"}, {"icon"}, {"slug"}};
constexpr Field feed_fields[] = {{"generatedAt"}, {"roles"},   {"unlocks"}, {"actions"}, {"endOfMatch"},
                                 {"placement"},   {"scalars"}, {"curves"},  {"xpItems"}};

template <class Record, std::size_t N, class Read>
R<Record> record(Decoder& d, std::string_view name, Field const (&fields)[N], Read&& read) {
    Record out{};
    TRY(json::read_record(d, {name, fields, ignore_unknown, tail_defaults},
                          [&](Decoder& d, std::size_t i) -> R<void> { return read(d, i, out); }));
    return out;
}

R<std::string> text(Decoder& d) {
    return json::read_string(d);
}
R<std::optional<std::string>> optional_text(Decoder& d) {
    return json::json_read_optional_string(d);
}
R<std::optional<std::int64_t>> optional_i64(Decoder& d) {
    return json::read_optional(d, [](Decoder& d) { return json::read_i64(d); });
}
R<std::optional<double>> optional_f64(Decoder& d) {
    return json::read_optional(d, [](Decoder& d) { return json::read_f64(d); });
}

R<ProgressionPoint> read_point(Decoder& d) {
    std::array<double, 2> xy{};
    std::size_t i = 0;
    TRY(json::read_fixed(d, 2, "an array of length 2", [&](Decoder& d) -> R<void> {
        xy[i++] = TRY(json::read_f64(d));
        return {};
    }));
    return ProgressionPoint{xy[0], xy[1]};
}

R<PointList> read_points(Decoder& d) {
    return json::read_list(d, read_point);
}

R<LevelXp> read_level(Decoder& d) {
    return record<LevelXp>(d, "LevelXp", level_fields, [](Decoder& d, std::size_t i, LevelXp& l) -> R<void> {
        std::int64_t* values[] = {&l.level, &l.total_xp, &l.xp_from_previous};
        *values[i] = TRY(json::read_i64(d));
        return {};
    });
}

R<RoleTrack> read_track(Decoder& d) {
    return record<RoleTrack>(d, "RoleTrack", track_fields,
                             [](Decoder& d, std::size_t i, RoleTrack& t) -> R<void> {
                                 switch (i) {
                                 case 0:
                                     t.id = TRY(text(d));
                                     break;
                                 case 1:
                                     t.name = TRY(text(d));
                                     break;
                                 case 2:
                                     t.tag = TRY(text(d));
                                     break;
                                 case 3:
                                     t.xp_tag = TRY(text(d));
                                     break;
                                 case 4:
                                     t.max_level = TRY(json::read_i64(d));
                                     break;
                                 case 5:
                                     t.total_xp_to_max = TRY(json::read_i64(d));
                                     break;
                                 case 6:
                                     t.levels = TRY(json::read_list(d, read_level));
                                     break;
                                 }
                                 return {};
                             });
}

R<PlacementTriple> read_triple(Decoder& d) {
    return record<PlacementTriple>(d, "PlacementTriple", triple_fields,
                                   [](Decoder& d, std::size_t i, PlacementTriple& t) -> R<void> {
                                       double* values[] = {&t.first, &t.second, &t.third};
                                       *values[i] = TRY(json::read_f64(d));
                                       return {};
                                   });
}

R<Curve> read_curve(Decoder& d) {
    return record<Curve>(d, "Curve", curve_fields, [](Decoder& d, std::size_t i, Curve& c) -> R<void> {
        if (i == 0)
            c.asset = TRY(text(d));
        else
            c.points = TRY(read_points(d));
        return {};
    });
}

R<RewardVariant> read_variant(Decoder& d) {
    return record<RewardVariant>(d, "RewardVariant", variant_fields,
                                 [](Decoder& d, std::size_t i, RewardVariant& v) -> R<void> {
                                     if (i == 0)
                                         v.condition = TRY(text(d));
                                     else
                                         v.value = TRY(json::read_f64(d));
                                     return {};
                                 });
}

R<std::optional<RewardDecay>> read_decay(Decoder& d) {
    return json::read_optional(d, [](Decoder& d) {
        return record<RewardDecay>(d, "RewardDecay", decay_fields,
                                   [](Decoder& d, std::size_t i, RewardDecay& r) -> R<void> {
                                       if (i == 0)
                                           r.per_repeat = TRY(json::read_f64(d));
                                       else
                                           r.max_repeats = TRY(json::read_i64(d));
                                       return {};
                                   });
    });
}

R<std::optional<RewardRule>> read_rule(Decoder& d) {
    return json::read_optional(d, [](Decoder& d) {
        return record<RewardRule>(d, "RewardRule", rule_fields,
                                  [](Decoder& d, std::size_t i, RewardRule& r) -> R<void> {
                                      switch (i) {
                                      case 0:
                                          r.base = TRY(optional_f64(d));
                                          break;
                                      case 1:
                                          r.source = TRY(optional_text(d));
                                          break;
                                      case 2:
                                          r.variants = TRY(json::read_list(d, read_variant));
                                          break;
                                      case 3:
                                          r.decay = TRY(read_decay(d));
                                          break;
                                      }
                                      return {};
                                  });
    });
}

R<RewardAction> read_action(Decoder& d) {
    return record<RewardAction>(d, "RewardAction", action_fields,
                                [](Decoder& d, std::size_t i, RewardAction& a) -> R<void> {
                                    switch (i) {
                                    case 0:
                                        a.tag = TRY(text(d));
                                        break;
                                    case 1:
                                        a.name = TRY(text(d));
                                        break;
                                    case 2:
                                        a.label = TRY(text(d));
                                        break;
                                    case 3:
                                        a.player_label = TRY(optional_text(d));
                                        break;
                                    case 4:
                                        a.target = TRY(optional_text(d));
                                        break;
                                    case 5:
                                        a.group = TRY(optional_text(d));
                                        break;
                                    case 6:
                                        a.xp = TRY(read_rule(d));
                                        break;
                                    case 7:
                                        a.cash = TRY(read_rule(d));
                                        break;
                                    case 8:
                                        a.is_assist = TRY(json::read_bool(d));
                                        break;
                                    }
                                    return {};
                                });
}

R<ProgressionUnlock> read_unlock(Decoder& d) {
    return record<ProgressionUnlock>(d, "ProgressionUnlock", unlock_fields,
                                     [](Decoder& d, std::size_t i, ProgressionUnlock& u) -> R<void> {
                                         switch (i) {
                                         case 0:
                                             u.id = TRY(text(d));
                                             break;
                                         case 1:
                                             u.slug = TRY(optional_text(d));
                                             break;
                                         case 2:
                                             u.name = TRY(text(d));
                                             break;
                                         case 3:
                                             u.tab = TRY(optional_text(d));
                                             break;
                                         case 4:
                                             u.subcategory = TRY(optional_text(d));
                                             break;
                                         case 5:
                                             u.icon = TRY(optional_text(d));
                                             break;
                                         case 6:
                                             u.role = TRY(text(d));
                                             break;
                                         case 7:
                                             u.level = TRY(json::read_i64(d));
                                             break;
                                         case 8:
                                             u.total_xp = TRY(optional_i64(d));
                                             break;
                                         case 9:
                                             u.cash = TRY(optional_i64(d));
                                             break;
                                         case 10:
                                             u.in_database = TRY(json::read_bool(d));
                                             break;
                                         }
                                         return {};
                                     });
}

R<XpItem> read_xp_item(Decoder& d) {
    return record<XpItem>(d, "XpItem", xp_item_fields, [](Decoder& d, std::size_t i, XpItem& x) -> R<void> {
        switch (i) {
        case 0:
            x.id = TRY(text(d));
            break;
        case 1:
            x.name = TRY(text(d));
            break;
        case 2:
            x.role = TRY(text(d));
            break;
        case 3:
            x.tab = TRY(optional_text(d));
            break;
        case 4:
            x.icon = TRY(optional_text(d));
            break;
        case 5:
            x.slug = TRY(optional_text(d));
            break;
        }
        return {};
    });
}

template <class Value, class Read>
R<std::unordered_map<std::string, Value>> read_named(Decoder& d, Read&& read) {
    std::unordered_map<std::string, Value> out;
    TRY(json::read_map(d, [&](Decoder& d, std::string_view key) -> R<void> {
        out[std::string(key)] = TRY(read(d));
        return {};
    }));
    return out;
}

constexpr std::array<std::string_view, 6> role_keys = {"driver", "infantry", "medic",
                                                       "pilot",  "recon",    "support"};

bool is_role_key(std::string_view id) {
    return std::find(role_keys.begin(), role_keys.end(), id) != role_keys.end();
}

bool finite(double value) {
    return std::isfinite(value);
}

bool unlock_invalid(ProgressionUnlock const& u) {
    return u.id.empty() || is_blank(u.name) || u.level < 0 ||
           (!is_role_key(u.role) && u.role != progression_career_feed_key);
}

} // namespace

ProgressionFeed progression_state_new() {
    return ProgressionFeed{};
}

R<std::vector<RoleTrack>> progression_decode_role_tracks(Decoder& d) {
    return json::read_list(d, read_track);
}

R<PlacementRules> progression_decode_placement(Decoder& d) {
    return record<PlacementRules>(d, "PlacementRules", placement_fields,
                                  [](Decoder& d, std::size_t i, PlacementRules& p) -> R<void> {
                                      switch (i) {
                                      case 0:
                                          p.xp_factors = TRY(read_triple(d));
                                          break;
                                      case 1:
                                          p.cash_factors = TRY(read_triple(d));
                                          break;
                                      case 2:
                                          p.flat_cash = TRY(read_triple(d));
                                          break;
                                      case 3:
                                          p.xp_earned_curve = TRY(read_points(d));
                                          break;
                                      case 4:
                                          p.cash_earned_curve = TRY(read_points(d));
                                          break;
                                      }
                                      return {};
                                  });
}

R<std::unordered_map<std::string, Curve>> progression_decode_curves(Decoder& d) {
    return read_named<Curve>(d, read_curve);
}

R<std::vector<RewardAction>> progression_decode_reward_actions(Decoder& d) {
    return json::read_list(d, read_action);
}

R<std::unordered_map<std::string, PointList>> progression_decode_scalars(Decoder& d) {
    return read_named<PointList>(d, read_points);
}

R<std::vector<ProgressionUnlock>> progression_decode_unlocks(Decoder& d) {
    return json::read_list(d, read_unlock);
}

R<std::vector<XpItem>> progression_decode_xp_items(Decoder& d) {
    return json::read_list(d, read_xp_item);
}

R<ProgressionFeed> progression_decode_feed(Decoder& d) {
    return record<ProgressionFeed>(d, "ProgressionFeed", feed_fields,
                                   [](Decoder& d, std::size_t i, ProgressionFeed& f) -> R<void> {
                                       switch (i) {
                                       case 0:
                                           f.generated_at = TRY(text(d));
                                           break;
                                       case 1:
                                           f.roles = TRY(progression_decode_role_tracks(d));
                                           break;
                                       case 2:
                                           f.unlocks = TRY(progression_decode_unlocks(d));
                                           break;
                                       case 3:
                                           f.actions = TRY(progression_decode_reward_actions(d));
                                           break;
                                       case 4:
                                           f.end_of_match = TRY(progression_decode_reward_actions(d));
                                           break;
                                       case 5:
                                           f.placement = TRY(progression_decode_placement(d));
                                           break;
                                       case 6:
                                           f.scalars = TRY(progression_decode_scalars(d));
                                           break;
                                       case 7:
                                           f.curves = TRY(progression_decode_curves(d));
                                           break;
                                       case 8:
                                           f.xp_items = TRY(progression_decode_xp_items(d));
                                           break;
                                       }
                                       return {};
                                   });
}

std::optional<std::string> progression_reward_validate(std::optional<RewardRule> const& rule) {
    if (!rule)
        return std::nullopt;
    bool valid = (!rule->base || finite(*rule->base)) && rule->variants.size() <= 1000;
    for (auto const& variant : rule->variants)
        valid = valid && !variant.condition.empty() && finite(variant.value);
    if (rule->decay)
        valid = valid && finite(rule->decay->per_repeat) && !(rule->decay->per_repeat < 0) &&
                rule->decay->max_repeats >= 0 && rule->decay->max_repeats <= 1000;
    if (valid)
        return std::nullopt;
    return std::string("progression contains an invalid reward rule");
}

std::optional<std::string> progression_curve_validate(PointList const& points) {
    bool valid = points.size() <= 10'000;
    for (std::size_t i = 0; valid && i < points.size(); ++i)
        valid = finite(points[i].first) && finite(points[i].second) &&
                (i + 1 == points.size() || points[i].first <= points[i + 1].first);
    if (valid)
        return std::nullopt;
    return std::string("progression contains an invalid curve");
}

std::optional<std::string> validate_progression_snapshot(ProgressionFeed const& f) {
    auto within = [](std::size_t n, std::size_t high) { return n >= 1 && n <= high; };
    // 1.
    if (is_blank(f.generated_at) || !within(f.roles.size(), 16) || !within(f.unlocks.size(), 10'000) ||
        !within(f.actions.size(), 10'000) || !within(f.end_of_match.size(), 100) || f.scalars.empty() ||
        !within(f.curves.size(), 1000) || !within(f.xp_items.size(), 10'000))
        return std::string("progression snapshot is empty or exceeds supported bounds");
    // 2.-3.
    std::set<std::string_view> seen;
    for (auto const& track : f.roles) {
        if (!is_role_key(track.id) || !seen.insert(track.id).second || track.max_level != 100 ||
            track.levels.size() != 101)
            return std::string("progression role tracks are missing, duplicated or unsupported");
        std::int64_t previous = 0;
        for (std::size_t k = 0; k < track.levels.size(); ++k) {
            auto const& row = track.levels[k];
            // The difference is taken only once the order is known, so it cannot overflow.
            if (row.level != static_cast<std::int64_t>(k) || row.total_xp < previous ||
                row.xp_from_previous != row.total_xp - previous)
                return track.id + " has an invalid level/XP sequence";
            previous = row.total_xp;
        }
        if (previous != track.total_xp_to_max)
            return track.id + " totalXpToMax does not match level 100";
    }
    if (seen.size() < role_keys.size())
        return std::string("progression must contain all six role tracks");
    // 4.
    for (auto const& unlock : f.unlocks)
        if (unlock_invalid(unlock))
            return std::string("progression contains an invalid unlock");
    // 5.
    for (auto const* list : {&f.actions, &f.end_of_match}) {
        for (auto const& action : *list) {
            if (action.tag.empty() || action.label.empty())
                return std::string("progression contains an unidentified reward action");
            if (auto refused = progression_reward_validate(action.xp))
                return refused;
            if (auto refused = progression_reward_validate(action.cash))
                return refused;
        }
    }
    // 6.
    for (auto const& [name, points] : f.scalars)
        if (auto refused = progression_curve_validate(points))
            return refused;
    for (auto const& [name, curve] : f.curves)
        if (auto refused = progression_curve_validate(curve.points))
            return refused;
    return std::nullopt;
}

std::expected<ProgressionFeed, std::string> parse_progression_feed(std::string_view text) {
    return intel_parse_frame<ProgressionFeed>(text, progression_decode_feed, validate_progression_snapshot);
}

} // namespace roost
