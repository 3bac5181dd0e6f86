/*
 * Checks the progression view built from the stored feed, the user's chosen role, levels and
 * goals, and the observed progress of an account. The fixture holds these inputs as fields; a test
 * changes them and calls view(), which builds the result anew. Expected XP figures are read from
 * the feed's own level table instead of being written as numbers. The remaining checks cover the
 * freshness of observed data and the key order of the written JSON.
 */
#include "base/json.hpp"
#include "desktop-core/intelligence/progression_view.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

// Members are initialized in declaration order for each test, so changes to the state or the
// observed data do not reach the next test.
class ProgressionViewTest : public ::testing::Test {
protected:
    ProgressionFeed feed = parse_progression_feed(progression_stored_feed()).value();
    IntelState state = intel_state_default();
    ObservedProgression observed = initial_progression_status();
    std::int64_t const now = 1'788'652'800'000;

    // The result reflects the fields at the moment of the call. After changing state or observed,
    // call it again; a view taken earlier stays as it was.
    ProgressionView view() {
        return build_progression_view(feed, {}, state, observed, now, "https://site/c");
    }
    // The level is used directly as an index without a bounds check, so it must exist in the
    // table. The first role's table supplies the expected values for the other roles too, which
    // holds only while their totals agree.
    std::int64_t total(std::int64_t level) const { return feed.roles[0].levels[level].total_xp; }
};

TEST_F(ProgressionViewTest, StartsOnCareerWithItsUnlocks) {
    auto v = view();
    EXPECT_EQ(v.selected_role, "career");
    EXPECT_EQ(v.manual_level, 0);
    EXPECT_EQ(v.goal_level, 0);
    EXPECT_FALSE(v.xp_to_goal);
    // Career comes first in the view and has no level table of its own, which is also why it has
    // no XP to a goal.
    ASSERT_EQ(v.roles.size(), 7u);
    EXPECT_EQ(v.roles[0].id, "career");
    EXPECT_EQ(v.roles[0].max_level, 150);
    EXPECT_TRUE(v.roles[0].levels.empty());
    EXPECT_EQ(v.roles[2].name, "Assault");
    EXPECT_EQ(v.unlocks.size(), 58u);
    for (auto const& u : v.unlocks)
        EXPECT_EQ(u.role, "career");
    // The counts belong to the stored feed and change with its data. The last action is the last
    // end-of-match entry, so that group closes the list.
    EXPECT_EQ(v.actions.size(), 241u);
    EXPECT_EQ(v.actions.back().tag, feed.end_of_match.back().tag);
}

TEST_F(ProgressionViewTest, GoalsAndXpToGoal) {
    struct Case {
        char const* role;
        std::optional<std::int64_t> level, goal;
        std::int64_t goal_level;
        std::optional<std::int64_t> xp_to_goal;
    };
    // Without a stored goal, levels 4 and 5 aim for 10, while medic at 37 aims for 37 and needs 0
    // XP. Career gets a goal level but no XP figure. The last two names end with goal level 0 and
    // no XP, like an untouched career.
    Case const cases[] = {
        {"medic", 4, std::nullopt, 10, total(10) - total(4)},
        {"medic", 37, std::nullopt, 37, 0},
        {"recon", 10, 20, 20, total(20) - total(10)},
        {"recon", 5, std::nullopt, 10, total(10) - total(5)},
        {"career", 5, std::nullopt, 5, std::nullopt},
        {"career", 120, 150, 150, std::nullopt},
        {"tarnock", std::nullopt, std::nullopt, 0, std::nullopt},
        {"unknown", std::nullopt, std::nullopt, 0, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.role);
        // Medic and recon appear twice, so levels and goals left from the earlier pass would spoil
        // the later one.
        state = intel_state_default();
        state.selected_role = c.role;
        // The raw name goes into the selection, but levels and goals are stored under the
        // canonical one. A name that has none falls back to career.
        auto canonical = canonical_progression_role(c.role).value_or("career");
        if (c.level)
            state.levels[canonical] = *c.level;
        if (c.goal)
            state.goals[canonical] = *c.goal;
        auto v = view();
        EXPECT_EQ(v.selected_role, canonical);
        EXPECT_EQ(v.goal_level, c.goal_level);
        EXPECT_EQ(v.xp_to_goal, c.xp_to_goal);
    }
}

TEST_F(ProgressionViewTest, ObservedEstimatesAndCareer) {
    auto role = [](char const* id, std::string xp, std::int64_t level) {
        return ObservedRoleProgress{id, std::move(xp), level};
    };
    std::string const level10 = std::to_string(total(10));
    // This is 10 to the power of 39, more than an unsigned 128-bit number can hold (about 3.4
    // times 10 to the 38), so support gets no estimate.
    std::string const beyond128 = "1" + std::string(39, '0');
    observed = ObservedProgression{now - 1000, "available", "src", {}};
    // One XP below the level 10 total still gives 9, and 5 XP above the level 100 total still
    // gives 100. A leading plus sign is accepted. Infantry has XP for level 10 but a rewarded
    // level of 3, which makes the conflict.
    observed.roles = {role("recon", level10, 10),       role("medic", std::to_string(total(10) - 1), 9),
                      role("pilot", "+" + level10, 10), role("driver", std::to_string(total(100) + 5), 100),
                      role("support", beyond128, 1),    role("infantry", level10, 3)};
    auto v = view().observed;
    ASSERT_EQ(v.roles.size(), 6u);
    char const* statuses[] = {"match", "match", "match", "match", "unavailable", "conflict"};
    std::optional<std::int64_t> estimates[] = {10, 9, 10, 100, std::nullopt, 10};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(v.roles[i].id);
        EXPECT_EQ(v.roles[i].level_status, statuses[i]);
        EXPECT_EQ(v.roles[i].xp_table_estimate, estimates[i]);
    }
    EXPECT_EQ(v.roles[0].name, "Recon");
    // A conflict wins over an unavailable role.
    EXPECT_EQ(v.career_estimate_status, "conflict");
    EXPECT_FALSE(v.career_xp_table_estimate);

    // With all six roles at level 10 and matching, the career estimate is their sum, 6 times 10.
    for (auto& r : observed.roles) {
        r.xp_amount = level10;
        r.rewarded_level = 10;
    }
    v = view().observed;
    EXPECT_EQ(v.career_estimate_status, "available");
    EXPECT_EQ(v.career_xp_table_estimate, 60);
    // Five matching roles are not enough: with one missing there is no partial sum, the estimate
    // is unavailable.
    observed.roles.pop_back();
    EXPECT_EQ(view().observed.career_estimate_status, "unavailable");
    // The career source is the address handed to the builder by view(), not the "src" of the
    // observed data.
    EXPECT_EQ(view().observed.career_source, "https://site/c");
}

TEST_F(ProgressionViewTest, ObservedFreshness) {
    observed = ObservedProgression{std::nullopt, "available", "src", {ObservedRoleProgress{"recon", "1", 0}}};
    struct Case {
        std::optional<std::int64_t> fetched_at;
        char const* kept;
        bool roles;
        char const* status;
    };
    // An age of exactly 1,800,000 ms, half an hour, is still available; one more is stale, and so
    // is a time in the future or none. A kept status such as needs_relink outlasts a fresh time,
    // and an empty role list gives unavailable.
    Case const cases[] = {
        {now - 1'800'000, "available", true, "available"},
        {now - 1'800'001, "available", true, "stale"},
        {now + 1, "available", true, "stale"},
        {std::nullopt, "available", true, "stale"},
        {now, "needs_relink", true, "needs_relink"},
        {now, "available", false, "unavailable"},
        {now, "stale", true, "stale"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.status);
        ObservedProgression o = observed;
        o.fetched_at = c.fetched_at;
        o.status = c.kept;
        if (!c.roles)
            o.roles.clear();
        EXPECT_EQ(build_observed_progression(feed, o, now, "").status, c.status);
    }
}

TEST_F(ProgressionViewTest, WritesTheKeysInOrder) {
    std::string out;
    json::Writer w(out);
    write_progression_view(w, view());
    auto data = json::parse(out).value();
    std::vector<std::string> keys;
    for (auto const& member : data.as_object())
        keys.push_back(member.key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"provenance", "generatedAt", "roles", "selectedRole", "manualLevel",
                                        "goalLevel", "xpToGoal", "unlocks", "actions", "manualStatus",
                                        "manualReadOnly", "manualUnsaved", "observedProgression"}));
    auto const& action = data.find("actions")->as_array()[0];
    std::vector<std::string> action_keys;
    for (auto const& member : action.as_object())
        action_keys.push_back(member.key);
    EXPECT_EQ(action_keys.size(), 17u);
    // The position is fixed as well as the count, so a key inserted before xpBase fails here.
    EXPECT_EQ(action_keys[7], "xpBase");
    EXPECT_EQ(data.find("observedProgression")->find("semantics")->as_string().size(), 157u);
}

} // namespace
} // namespace roost
