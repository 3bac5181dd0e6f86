/*
 * Decodes a progression document and refuses one whose figures do not hold together. Constant
 * record tables bind JSON keys to struct members, smaller tables and readers nest inside larger
 * ones, and the decode functions run them against a Decoder. parse_progression_feed passes the
 * feed decoder and the snapshot check to the shared parse frame. Decoding settles shape and types;
 * limits, role names and the XP sums are checked afterwards on the finished struct. No state is
 * kept between calls.
 */
#include "app-native/intelligence/progression_feed.hpp"

#include "base/json_record.hpp"
#include "base/text.hpp"

#include <array>
#include <cmath>
#include <set>

namespace roost {

namespace {

using json::Decoder;
template <class T>
using R = json::Result<T>;

// Every record of the feed may stand as an array that stops early.
constexpr json::RecordRules rules(std::string_view type_name) {
    // For example, [5, 900] reads as a LevelXp of level 5 and total 900 with xp_from_previous left
    // at 0. The order of entries in each table below is therefore part of the format: moving one
    // changes what an array-form record means.
    return {.type_name = type_name, .short_array = json::ShortArray::TrailingDefaults};
}

// The callback runs per element and i carries the position from one call to the next. The 2 given
// to read_fixed must agree with the size of xy, because the indexed write has no bound check of
// its own.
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

// Assignment through operator[] is what lets a later value replace an earlier one of the same
// name; emplace would keep the first instead.
template <class Value, class Read>
R<std::unordered_map<std::string, Value>> read_named(Decoder& d, Read&& read) {
    std::unordered_map<std::string, Value> out;
    TRY(json::read_map(d, [&](Decoder& d, std::string_view key) -> R<void> {
        out[std::string(key)] = TRY(read(d));
        return {};
    }));
    return out;
}

constexpr auto level_record =
    json::record<LevelXp>(rules("LevelXp"), json::defaulted("level", &LevelXp::level),
                          json::defaulted("totalXp", &LevelXp::total_xp),
                          json::defaulted("xpFromPrevious", &LevelXp::xp_from_previous));

// Nests the level table as a list reader. A table has to be defined above the one that uses it,
// since these are constants initialised in order.
constexpr auto track_record = json::record<RoleTrack>(
    rules("RoleTrack"), json::defaulted("id", &RoleTrack::id), json::defaulted("name", &RoleTrack::name),
    json::defaulted("tag", &RoleTrack::tag), json::defaulted("xpTag", &RoleTrack::xp_tag),
    json::defaulted("maxLevel", &RoleTrack::max_level),
    json::defaulted("totalXpToMax", &RoleTrack::total_xp_to_max),
    json::defaulted("levels", &RoleTrack::levels, json::list_of(json::reader(level_record))));

// A place left out reads as 0 from the struct's initialisers, not as a neutral factor of 1.
constexpr auto triple_record = json::record<PlacementTriple>(
    rules("PlacementTriple"), json::defaulted("first", &PlacementTriple::first),
    json::defaulted("second", &PlacementTriple::second), json::defaulted("third", &PlacementTriple::third));
constexpr auto read_triple = json::reader(triple_record);

using Placement = PlacementRules;
// The three triples share one reader and the two curves another, so in array form only the
// position tells them apart.
constexpr auto placement_record = json::record<Placement>(
    rules("PlacementRules"), json::defaulted("xpFactors", &Placement::xp_factors, read_triple),
    json::defaulted("cashFactors", &Placement::cash_factors, read_triple),
    json::defaulted("flatCash", &Placement::flat_cash, read_triple),
    json::defaulted("xpEarnedCurve", &Placement::xp_earned_curve, read_points),
    json::defaulted("cashEarnedCurve", &Placement::cash_earned_curve, read_points));

constexpr auto curve_record = json::record<Curve>(rules("Curve"), json::defaulted("asset", &Curve::asset),
                                                  json::defaulted("points", &Curve::points, read_points));

constexpr auto variant_record = json::record<RewardVariant>(
    rules("RewardVariant"), json::defaulted("condition", &RewardVariant::condition),
    json::defaulted("value", &RewardVariant::value));

constexpr auto decay_record =
    json::record<RewardDecay>(rules("RewardDecay"), json::defaulted("perRepeat", &RewardDecay::per_repeat),
                              json::defaulted("maxRepeats", &RewardDecay::max_repeats));

// The decay member is wrapped in optional_of to keep two cases apart: a missing decay stays
// absent, while an empty object gives a decay of 0 with 0 repeats, which the reward check accepts.
constexpr auto rule_record = json::record<RewardRule>(
    rules("RewardRule"), json::optional("base", &RewardRule::base),
    json::optional("source", &RewardRule::source),
    json::defaulted("variants", &RewardRule::variants, json::list_of(json::reader(variant_record))),
    json::optional("decay", &RewardRule::decay, json::optional_of(json::reader(decay_record))));
constexpr auto read_rule = json::optional_of(json::reader(rule_record));

using Action = RewardAction;
constexpr auto action_record = json::record<Action>(
    rules("RewardAction"), json::defaulted("tag", &Action::tag), json::defaulted("name", &Action::name),
    json::defaulted("label", &Action::label), json::optional("playerLabel", &Action::player_label),
    json::optional("target", &Action::target), json::optional("group", &Action::group),
    json::optional("xp", &Action::xp, read_rule), json::optional("cash", &Action::cash, read_rule),
    json::defaulted("isAssist", &Action::is_assist));

using Unlock = ProgressionUnlock;
// The table lets id and role go missing, but they then read as empty strings, which unlock_invalid
// refuses. totalXp and cash stay absent instead of turning into 0.
constexpr auto unlock_record = json::record<Unlock>(
    rules("ProgressionUnlock"), json::defaulted("id", &Unlock::id), json::optional("slug", &Unlock::slug),
    json::defaulted("name", &Unlock::name), json::optional("tab", &Unlock::tab),
    json::optional("subcategory", &Unlock::subcategory), json::optional("icon", &Unlock::icon),
    json::defaulted("role", &Unlock::role), json::defaulted("level", &Unlock::level),
    json::optional("totalXp", &Unlock::total_xp), json::optional("cash", &Unlock::cash),
    json::defaulted("inDatabase", &Unlock::in_database));

constexpr auto xp_item_record = json::record<XpItem>(
    rules("XpItem"), json::defaulted("id", &XpItem::id), json::defaulted("name", &XpItem::name),
    json::defaulted("role", &XpItem::role), json::optional("tab", &XpItem::tab),
    json::optional("icon", &XpItem::icon), json::optional("slug", &XpItem::slug));

using Feed = ProgressionFeed;
// The member decoders are declared in the header, so the table can name them ahead of their
// definitions below. Apart from placement, which may be left out, a missing member decodes as
// empty and is refused later by the first check of validate_progression_snapshot.
constexpr auto feed_record =
    json::record<Feed>(rules("ProgressionFeed"), json::defaulted("generatedAt", &Feed::generated_at),
                       json::defaulted("roles", &Feed::roles, progression_decode_role_tracks),
                       json::defaulted("unlocks", &Feed::unlocks, progression_decode_unlocks),
                       json::defaulted("actions", &Feed::actions, progression_decode_reward_actions),
                       json::defaulted("endOfMatch", &Feed::end_of_match, progression_decode_reward_actions),
                       json::defaulted("placement", &Feed::placement, progression_decode_placement),
                       json::defaulted("scalars", &Feed::scalars, progression_decode_scalars),
                       json::defaulted("curves", &Feed::curves, progression_decode_curves),
                       json::defaulted("xpItems", &Feed::xp_items, progression_decode_xp_items));

// The size of this array also sets how many distinct tracks a feed must hold, so a key added here
// makes its track mandatory.
constexpr std::array<std::string_view, 6> role_keys = {"driver", "infantry", "medic",
                                                       "pilot",  "recon",    "support"};

bool is_role_key(std::string_view id) {
    return std::find(role_keys.begin(), role_keys.end(), id) != role_keys.end();
}

bool finite(double value) {
    return std::isfinite(value);
}

// The career key is accepted here but kept out of role_keys, where it would demand a level track
// of its own. Level 0 passes, a negative level does not.
bool unlock_invalid(ProgressionUnlock const& u) {
    return u.id.empty() || is_blank(u.name) || u.level < 0 ||
           (!is_role_key(u.role) && u.role != progression_career_feed_key);
}

} // namespace

ProgressionFeed progression_state_new() {
    return ProgressionFeed{};
}

R<std::vector<RoleTrack>> progression_decode_role_tracks(Decoder& d) {
    return json::read_list(d, json::reader(track_record));
}

R<PlacementRules> progression_decode_placement(Decoder& d) {
    return json::read_record(d, placement_record);
}

R<std::unordered_map<std::string, Curve>> progression_decode_curves(Decoder& d) {
    return read_named<Curve>(d, json::reader(curve_record));
}

// Used for both the actions and the endOfMatch member, so a change to the action table affects the
// two lists alike.
R<std::vector<RewardAction>> progression_decode_reward_actions(Decoder& d) {
    return json::read_list(d, json::reader(action_record));
}

// A scalar is a bare point list under its name, such as {"a": [[0, 1], [10, 2]]}, whereas a curve
// wraps its list in a record with an asset.
R<std::unordered_map<std::string, PointList>> progression_decode_scalars(Decoder& d) {
    return read_named<PointList>(d, read_points);
}

R<std::vector<ProgressionUnlock>> progression_decode_unlocks(Decoder& d) {
    return json::read_list(d, json::reader(unlock_record));
}

R<std::vector<XpItem>> progression_decode_xp_items(Decoder& d) {
    return json::read_list(d, json::reader(xp_item_record));
}

R<ProgressionFeed> progression_decode_feed(Decoder& d) {
    return json::read_record(d, feed_record);
}

// An absent rule passes, as an action need not give both XP and cash. One message covers every
// failure, so the tests are gathered in a single flag.
std::optional<std::string> progression_reward_validate(std::optional<RewardRule> const& rule) {
    if (!rule)
        return std::nullopt;
    bool valid = (!rule->base || finite(*rule->base)) && rule->variants.size() <= 1000;
    // The flag stands first in the chain so that a good variant cannot undo the failure of an
    // earlier one.
    for (auto const& variant : rule->variants)
        valid = valid && !variant.condition.empty() && finite(variant.value);
    // The finite test is needed beside the sign test: NaN < 0 is false, so NaN would pass the
    // latter. Both 0 and 1000 repeats are accepted, 1001 is not.
    if (rule->decay)
        valid = valid && finite(rule->decay->per_repeat) && !(rule->decay->per_repeat < 0) &&
                rule->decay->max_repeats >= 0 && rule->decay->max_repeats <= 1000;
    if (valid)
        return std::nullopt;
    return std::string("progression contains an invalid reward rule");
}

// An empty list and a single point pass. Equal x values are allowed, so x of 0, 5, 5 passes while
// 0, 5, 4 is refused.
std::optional<std::string> progression_curve_validate(PointList const& points) {
    bool valid = points.size() <= 10'000;
    // The last point has no successor, and the size comparison comes first to keep points[i + 1]
    // within the list. The loop ends at the first bad point and never starts on an oversized list.
    for (std::size_t i = 0; valid && i < points.size(); ++i)
        valid = finite(points[i].first) && finite(points[i].second) &&
                (i + 1 == points.size() || points[i].first <= points[i + 1].first);
    if (valid)
        return std::nullopt;
    return std::string("progression contains an invalid curve");
}

// The order of the checks decides which message a feed with several faults gets. The size limits
// come first, so the loops over roles, unlocks and actions run on bounded lists.
std::optional<std::string> validate_progression_snapshot(ProgressionFeed const& f) {
    // An empty list is refused like an oversized one: with a limit of 16, sizes 0 and 17 fail
    // while 1 and 16 pass.
    auto within = [](std::size_t n, std::size_t high) { return n >= 1 && n <= high; };
    // 1.
    if (is_blank(f.generated_at) || !within(f.roles.size(), 16) || !within(f.unlocks.size(), 10'000) ||
        !within(f.actions.size(), 10'000) || !within(f.end_of_match.size(), 100) || f.scalars.empty() ||
        !within(f.curves.size(), 1000) || !within(f.xp_items.size(), 10'000))
        return std::string("progression snapshot is empty or exceeds supported bounds");
    // 2.-3.
    std::set<std::string_view> seen;
    // The set holds views of the ids inside f, which must stay unchanged while it is in use.
    // insert reports false for an id already met, which catches duplicates; 101 rows stand for
    // levels 0 to 100.
    for (auto const& track : f.roles) {
        if (!is_role_key(track.id) || !seen.insert(track.id).second || track.max_level != 100 ||
            track.levels.size() != 101)
            return std::string("progression role tracks are missing, duplicated or unsupported");
        // Starting from 0 refuses a negative first total and makes the level 0 row's
        // xp_from_previous equal its own total.
        std::int64_t previous = 0;
        for (std::size_t k = 0; k < track.levels.size(); ++k) {
            // With previous at 300, the row at k = 2 passes as level 2, total 750, step 450; a
            // step of 400 or a total of 299 is refused.
            auto const& row = track.levels[k];
            // The difference is taken only once the order is known, so it cannot overflow.
            if (row.level != static_cast<std::int64_t>(k) || row.total_xp < previous ||
                row.xp_from_previous != row.total_xp - previous)
                return track.id + " has an invalid level/XP sequence";
            previous = row.total_xp;
        }
        // The row count was checked above, so previous now holds the total of level 100.
        if (previous != track.total_xp_to_max)
            return track.id + " totalXpToMax does not match level 100";
    }
    // The set holds only distinct known keys, so a smaller size means that a role is missing.
    if (seen.size() < role_keys.size())
        return std::string("progression must contain all six role tracks");
    // 4.
    for (auto const& unlock : f.unlocks)
        if (unlock_invalid(unlock))
            return std::string("progression contains an invalid unlock");
    // 5.
    for (auto const* list : {&f.actions, &f.end_of_match}) {
        // A tag and a label are required, but an action without any reward rule passes.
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
