/*
 * Builds the data of the progression page from a checked feed, the stored manual levels and the
 * last observed account record, then writes it as one JSON object. build_progression_view consumes
 * the feed it is given, so whatever has to see the tracks or unlocks whole runs before they are
 * moved into the view. build_observed_progression only reads the feed and can also be called
 * alone. The current time comes in as an argument, and data that is absent or unusable ends as an
 * empty optional, a zero or a status word instead of an error.
 */
#include "desktop-core/intelligence/progression_view.hpp"

#include <algorithm>
#include <limits>

namespace roost {

namespace {

// An unsigned decimal of up to 128 bits with one optional leading "+".
std::optional<unsigned __int128> read_amount(std::string_view text) {
    // One "+" is dropped. "+" alone is then empty and refused, and "++5" fails at its second sign.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    unsigned __int128 value = 0;
    constexpr unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before the multiplication, because unsigned arithmetic would wrap silently. The
        // maximum ends in 5, so a value equal to max / 10 still takes the digit 5 but refuses 6.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The pointer leads into feed.roles and is good only until that vector is changed or destroyed; an
// unknown id gives null.
RoleTrack const* track_of(ProgressionFeed const& feed, std::string_view id) {
    auto it =
        std::find_if(feed.roles.begin(), feed.roles.end(), [&](RoleTrack const& t) { return t.id == id; });
    return it == feed.roles.end() ? nullptr : &*it;
}

// Searches by the level number instead of indexing, so the table may start at any level and have
// gaps; a level without a row gives null.
LevelXp const* row_of(RoleTrack const& track, std::int64_t level) {
    auto it = std::find_if(track.levels.begin(), track.levels.end(),
                           [&](LevelXp const& row) { return row.level == level; });
    return it == track.levels.end() ? nullptr : &*it;
}

// The two words passed through win over roles and age. A record that has roles but any other
// status than "available" can only become "stale".
std::string observed_status(ObservedProgression const& observed, std::int64_t now_ms) {
    if (observed.status == "unavailable" || observed.status == "needs_relink")
        return observed.status;
    if (observed.roles.empty())
        return "unavailable";
    // A missing or negative time, or one later than now (a clock set back), counts as stale; these
    // tests also keep the subtraction from overflowing. The limit is inclusive: fetched at
    // 1,000,000, the record is fresh up to 2,800,000 and stale at 2,800,001.
    bool const fresh = observed.status == "available" && observed.fetched_at && *observed.fetched_at >= 0 &&
                       now_ms >= *observed.fetched_at &&
                       now_ms - *observed.fetched_at <= observed_progression_fresh_ms;
    return fresh ? "available" : "stale";
}

void write_optional_i64(json::Writer& w, std::string_view key, std::optional<std::int64_t> value) {
    w.key(key);
    if (value)
        w.i64(*value);
    else
        w.null();
}

void write_optional_f64(json::Writer& w, std::string_view key, std::optional<double> value) {
    w.key(key);
    if (value)
        w.f64(*value); // null when not finite
    else
        w.null();
}

// An absent rule gives an empty array, while its base and source are written as null.
void write_variants(json::Writer& w, std::string_view key, std::optional<RewardRule> const& rule) {
    w.key(key);
    w.begin_array();
    if (rule) {
        for (auto const& variant : rule->variants) {
            w.begin_object();
            w.member("condition", variant.condition);
            w.member_f64("value", variant.value);
            w.end_object();
        }
    }
    w.end_array();
}

// The rule is flattened into the action's own object: the prefix "xp" gives xpBase, xpSource,
// xpVariants, xpDecayPerRepeat and xpDecayMaxRepeats.
void write_rule(json::Writer& w, std::string_view prefix, std::optional<RewardRule> const& rule) {
    std::string const p(prefix);
    write_optional_f64(w, p + "Base", rule ? rule->base : std::nullopt);
    w.member_or_null(p + "Source", rule ? rule->source : std::nullopt);
    write_variants(w, p + "Variants", rule);
    // The conditional yields a temporary copy, which this reference keeps alive until the end of
    // the function.
    auto const& decay = rule ? rule->decay : std::optional<RewardDecay>{};
    write_optional_f64(w, p + "DecayPerRepeat",
                       decay ? std::optional<double>(decay->per_repeat) : std::nullopt);
    write_optional_i64(w, p + "DecayMaxRepeats",
                       decay ? std::optional<std::int64_t>(decay->max_repeats) : std::nullopt);
}

} // namespace

ObservedProgressionView build_observed_progression(ProgressionFeed const& feed,
                                                   ObservedProgression const& observed, std::int64_t now_ms,
                                                   std::string_view career_source) {
    ObservedProgressionView view;
    view.status = observed_status(observed, now_ms);
    view.source = observed.source;
    view.fetched_at = observed.fetched_at;
    view.career_source = std::string(career_source);
    for (auto const& role : observed.roles) {
        // Each observed role gets a row, with its raw values, even if the feed has no track for it
        // or its amount cannot be read; it then keeps the "unavailable" set here.
        ObservedRoleView row{role.name,      progression_role_display_name(role.name),
                             role.xp_amount, role.rewarded_level,
                             std::nullopt,   "unavailable"};
        auto const* track = track_of(feed, role.name);
        auto const amount = read_amount(role.xp_amount);
        if (track && amount) {
            // Takes the highest level whose threshold the amount reaches, without needing sorted
            // rows. With thresholds 0, 1000 and 2500 for levels 1, 2 and 3, an amount of 1800
            // gives 2. Negative totals are skipped before the cast, which would turn them into
            // huge numbers.
            for (auto const& level : track->levels)
                if (level.total_xp >= 0 && static_cast<unsigned __int128>(level.total_xp) <= *amount &&
                    (!row.xp_table_estimate || level.level > *row.xp_table_estimate))
                    row.xp_table_estimate = level.level;
        }
        if (row.xp_table_estimate)
            row.level_status = *row.xp_table_estimate == role.rewarded_level ? "match" : "conflict";
        view.roles.push_back(std::move(row));
    }
    view.career_estimate_status = "unavailable";
    // The career estimate needs exactly six rows. One conflict then decides it; a mix of matches
    // and unavailable rows without a conflict stays "unavailable".
    if (view.roles.size() == 6) {
        auto status_is = [&](std::string_view s) {
            return [s](ObservedRoleView const& r) { return r.level_status == s; };
        };
        if (std::any_of(view.roles.begin(), view.roles.end(), status_is("conflict"))) {
            view.career_estimate_status = "conflict";
        } else if (std::all_of(view.roles.begin(), view.roles.end(), status_is("match"))) {
            view.career_estimate_status = "available";
            // Summed in 128 bits so that six 64-bit levels cannot overflow, then capped to the
            // 64-bit maximum. Levels 50, 40, 30, 20, 10 and 5 give 155.
            __int128 sum = 0;
            for (auto const& r : view.roles)
                sum += r.rewarded_level;
            view.career_xp_table_estimate =
                static_cast<std::int64_t>(std::min<__int128>(sum, std::numeric_limits<std::int64_t>::max()));
        }
    }
    return view;
}

ProgressionView build_progression_view(ProgressionFeed feed, IntelProvenance const& provenance,
                                       IntelState const& state, ObservedProgression const& observed,
                                       std::int64_t now_ms, std::string_view career_source) {
    ProgressionView view;
    view.provenance = provenance;
    view.generated_at = std::move(feed.generated_at);
    // 1.
    view.selected_role = canonical_progression_role(state.selected_role).value_or("career");
    // The feed can name a role by another key than the view does; tracks and unlocks are matched
    // by this one.
    std::string_view const feed_key = progression_role_feed_key(view.selected_role);
    bool const career = view.selected_role == "career";
    // 2.-3.
    auto const level = state.levels.find(view.selected_role);
    view.manual_level = level == state.levels.end() ? 0 : level->second;
    auto const goal = state.goals.find(view.selected_role);
    // A stored goal is used as it stands. Without one, career aims at its own manual level, and
    // another role at the default goal or its manual level, whichever is higher.
    view.goal_level = goal != state.goals.end() ? goal->second
                      : career                  ? view.manual_level
                               : std::max<std::int64_t>(view.manual_level, intel_default_goal_level);
    // 4.
    if (!career) {
        // The distance stays empty unless 0 <= manual level <= goal <= the track's maximum and
        // both levels have a row. Totals of 1000 at the manual level and 4500 at the goal give
        // 3500.
        if (auto const* track = track_of(feed, feed_key); track && view.manual_level >= 0 &&
                                                          view.goal_level >= view.manual_level &&
                                                          track->max_level >= view.goal_level) {
            auto const* goal_row = row_of(*track, view.goal_level);
            auto const* level_row = row_of(*track, view.manual_level);
            if (goal_row && level_row)
                view.xp_to_goal = goal_row->total_xp - level_row->total_xp;
        }
    }
    // 5.
    std::int64_t career_max = 0;
    // Career's maximum is the highest level among its unlocks, or 0 without any. This has to be
    // read before the loop further down moves unlocks out of the feed.
    for (auto const& unlock : feed.unlocks)
        if (unlock.role == progression_career_feed_key)
            career_max = std::max(career_max, unlock.level);
    view.roles.push_back(ProgressionRoleView{"career", "Career", career_max, 0, {}});
    // The observed block reads the tracks before they move into the view (11.).
    view.observed = build_observed_progression(feed, observed, now_ms, career_source);
    // Only the level tables are moved; id and numbers are copied. After this loop the feed's
    // tracks have no rows left to look up.
    for (auto& track : feed.roles)
        view.roles.push_back(ProgressionRoleView{track.id, progression_role_display_name(track.id),
                                                 track.max_level, track.total_xp_to_max,
                                                 std::move(track.levels)});
    // 6.
    for (auto& unlock : feed.unlocks) {
        if (unlock.role != feed_key)
            continue;
        // The role is rewritten from the feed's key to the selected role, so that the unlocks and
        // selectedRole use the same word in the answer.
        view.unlocks.push_back(std::move(unlock));
        view.unlocks.back().role = view.selected_role;
    }
    // 7.
    view.actions = std::move(feed.actions);
    view.actions.insert(view.actions.end(), std::make_move_iterator(feed.end_of_match.begin()),
                        std::make_move_iterator(feed.end_of_match.end()));
    // 8.
    view.manual_status = state.manual_status;
    view.manual_read_only = state.read_only;
    view.manual_unsaved = state.unsaved_edits;
    return view;
}

// No key depends on the data: absent optionals are written as null and empty lists as empty
// arrays, so a reader finds the same shape each time.
void write_progression_view(json::Writer& w, ProgressionView const& view) {
    w.begin_object();
    serialize_intel_provenance(w, view.provenance);
    w.member("generatedAt", view.generated_at);
    w.key("roles");
    w.begin_array();
    for (auto const& role : view.roles) {
        w.begin_object();
        w.member("id", role.id);
        w.member("name", role.name);
        w.member_i64("maxLevel", role.max_level);
        w.member_i64("totalXpToMax", role.total_xp_to_max);
        w.key("levels");
        w.begin_array();
        for (auto const& row : role.levels) {
            w.begin_object();
            w.member_i64("level", row.level);
            w.member_i64("totalXp", row.total_xp);
            w.member_i64("xpFromPrevious", row.xp_from_previous);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.member("selectedRole", view.selected_role);
    w.member_i64("manualLevel", view.manual_level);
    w.member_i64("goalLevel", view.goal_level);
    write_optional_i64(w, "xpToGoal", view.xp_to_goal);
    // Unlocks.
    w.key("unlocks");
    w.begin_array();
    for (auto const& u : view.unlocks) {
        w.begin_object();
        w.member("id", u.id);
        w.member_or_null("slug", u.slug);
        w.member("name", u.name);
        w.member_or_null("tab", u.tab);
        w.member_or_null("subcategory", u.subcategory);
        w.member_or_null("icon", u.icon);
        w.member("role", u.role);
        w.member_i64("level", u.level);
        write_optional_i64(w, "totalXp", u.total_xp);
        write_optional_i64(w, "cash", u.cash);
        w.member_bool("inDatabase", u.in_database);
        w.end_object();
    }
    w.end_array();
    // Actions.
    w.key("actions");
    w.begin_array();
    for (auto const& a : view.actions) {
        w.begin_object();
        w.member("tag", a.tag);
        w.member("name", a.name);
        w.member("label", a.label);
        w.member_or_null("playerLabel", a.player_label);
        w.member_or_null("target", a.target);
        w.member_or_null("group", a.group);
        w.member_bool("isAssist", a.is_assist);
        write_rule(w, "xp", a.xp);
        write_rule(w, "cash", a.cash);
        w.end_object();
    }
    w.end_array();
    w.member_or_null("manualStatus", view.manual_status);
    w.member_bool("manualReadOnly", view.manual_read_only);
    w.member_bool("manualUnsaved", view.manual_unsaved);
    // Observed progression.
    auto const& o = view.observed;
    w.key("observedProgression");
    w.begin_object();
    w.member("status", o.status);
    w.member("source", o.source);
    write_optional_i64(w, "fetchedAt", o.fetched_at);
    w.member("semantics", observed_progression_semantics);
    w.key("roles");
    w.begin_array();
    for (auto const& r : o.roles) {
        w.begin_object();
        w.member("id", r.id);
        w.member("name", r.name);
        // Written as the original text, since an amount can have up to 128 bits and many JSON
        // readers would round such a number.
        w.member("xpAmount", r.xp_amount);
        w.member_i64("rewardedLevel", r.rewarded_level);
        write_optional_i64(w, "xpTableEstimate", r.xp_table_estimate);
        w.member("levelStatus", r.level_status);
        w.end_object();
    }
    w.end_array();
    write_optional_i64(w, "careerXpTableEstimate", o.career_xp_table_estimate);
    w.member("careerEstimateStatus", o.career_estimate_status);
    w.member("careerSource", o.career_source);
    w.end_object();
    w.end_object();
}

} // namespace roost
