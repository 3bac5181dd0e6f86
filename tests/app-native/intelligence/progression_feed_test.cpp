/*
 * Tests the progression feed in two stages, decoding and checking. parse_progression_feed runs
 * both, whereas json::decode_text with progression_decode_feed runs the decoding alone, which
 * tells an error of shape from a broken rule. Documents for the checks are made by changing one
 * thing in the stored snapshot, so the expected sentence can be put down to that change. The rule
 * and curve validators are also called directly, for their exact limits.
 */
#include "app-native/intelligence/progression_feed.hpp"
#include "base/json.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace roost {
namespace {

// The stored snapshot as a JSON value, changed by `edit` and written back.
std::string edited(std::function<void(json::Value&)> const& edit) {
    auto doc = json::parse(progression_stored_feed()).value();
    edit(doc);
    return json::to_string(doc);
}

// The returned reference points into `doc`, so edits through it change the document. The pointer
// from `find` is followed untested: the key must be present and hold an array.
json::Array& list(json::Value& doc, std::string_view key) {
    return doc.find(key)->as_array();
}

TEST(ProgressionFeed, StoredSnapshotHasTheServicesCounts) {
    auto feed = parse_progression_feed(progression_stored_feed());
    ASSERT_TRUE(feed) << feed.error();
    EXPECT_EQ(feed->generated_at, "2026-09-07");
    ASSERT_EQ(feed->roles.size(), 6u);
    for (auto const& track : feed->roles) {
        // Levels run from 0 to 100, hence 101 rows, and the index is the level: row 5 holds the
        // total for level 5.
        EXPECT_EQ(track.levels.size(), 101u);
        EXPECT_EQ(track.levels[5].total_xp, 6'250);
        EXPECT_EQ(track.total_xp_to_max, 3'645'250);
    }
    EXPECT_EQ(feed->unlocks.size(), 233u);
    EXPECT_EQ(std::count_if(feed->unlocks.begin(), feed->unlocks.end(),
                            [](auto const& u) { return u.role == "tarnock" && !u.total_xp; }),
              58);
    EXPECT_EQ(feed->actions.size(), 237u);
    EXPECT_EQ(feed->end_of_match.size(), 4u);
    EXPECT_EQ(feed->scalars.size(), 3u);
    EXPECT_EQ(feed->curves.size(), 12u);
    EXPECT_EQ(feed->xp_items.size(), 155u);
}

TEST(ProgressionFeed, ChecksGiveTheirOwnSentences) {
    auto track = [](json::Value& doc, std::size_t i) -> json::Value& { return list(doc, "roles")[i]; };
    auto row = [&](json::Value& doc, std::size_t t, std::size_t r) -> json::Value& {
        return track(doc, t).find("levels")->as_array()[r];
    };
    struct Case {
        char const* name;
        std::function<void(json::Value&)> edit;
        char const* refusal;
    };
    // A repeated or misspelt track, or one with 100 rows, gets a different sentence from five good
    // tracks, where nothing but their number is wrong. The list of match rewards grows to 101 by
    // repeating its first entry, so the length alone is at fault. In the last case the curve's
    // first coordinate goes from 10 back to 9.
    Case const cases[] = {
        {"blank generatedAt", [](json::Value& d) { *d.find("generatedAt") = "   "; },
         "progression snapshot is empty or exceeds supported bounds"},
        {"101 end-of-match rewards",
         [](json::Value& d) {
             auto& eom = list(d, "endOfMatch");
             while (eom.size() < 101)
                 eom.push_back(eom.front());
         },
         "progression snapshot is empty or exceeds supported bounds"},
        {"no scalars", [](json::Value& d) { *d.find("scalars") = json::Object{}; },
         "progression snapshot is empty or exceeds supported bounds"},
        {"a seventh track repeating recon", [&](json::Value& d) { list(d, "roles").push_back(track(d, 4)); },
         "progression role tracks are missing, duplicated or unsupported"},
        {"Recon with a capital", [&](json::Value& d) { *track(d, 4).find("id") = "Recon"; },
         "progression role tracks are missing, duplicated or unsupported"},
        {"100 rows", [&](json::Value& d) { track(d, 0).find("levels")->as_array().pop_back(); },
         "progression role tracks are missing, duplicated or unsupported"},
        {"five tracks", [](json::Value& d) { list(d, "roles").pop_back(); },
         "progression must contain all six role tracks"},
        {"a wrong step", [&](json::Value& d) { *row(d, 2, 3).find("xpFromPrevious") = 1; },
         "medic has an invalid level/XP sequence"},
        {"row 0 of 5 XP from 0", [&](json::Value& d) { *row(d, 1, 0).find("totalXp") = 5; },
         "infantry has an invalid level/XP sequence"},
        {"total to max", [&](json::Value& d) { *track(d, 4).find("totalXpToMax") = 1; },
         "recon totalXpToMax does not match level 100"},
        {"career unlock word", [](json::Value& d) { *list(d, "unlocks")[0].find("role") = "career"; },
         "progression contains an invalid unlock"},
        {"blank unlock name", [](json::Value& d) { *list(d, "unlocks")[0].find("name") = "  "; },
         "progression contains an invalid unlock"},
        {"negative unlock level", [](json::Value& d) { *list(d, "unlocks")[0].find("level") = -1; },
         "progression contains an invalid unlock"},
        {"empty action label", [](json::Value& d) { *list(d, "actions")[3].find("label") = ""; },
         "progression contains an unidentified reward action"},
        {"1,001 repeats",
         [](json::Value& d) {
             json::Object decay{{"perRepeat", 0.5}, {"maxRepeats", 1001}};
             list(d, "endOfMatch")[0].find("xp")->as_object().set("decay", json::Value(std::move(decay)));
         },
         "progression contains an invalid reward rule"},
        {"a curve going back",
         [](json::Value& d) {
             d.find("scalars")->as_object().set("matchScore", json::parse("[[10,0],[9,1]]").value());
         },
         "progression contains an invalid curve"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // `edited` parses the stored text again for each case, so the changes do not build up.
        auto feed = parse_progression_feed(edited(c.edit));
        ASSERT_FALSE(feed);
        EXPECT_EQ(feed.error(), c.refusal);
    }
}

TEST(ProgressionFeed, RuleAndCurveLimits) {
    RewardRule rule;
    rule.base = -5;
    rule.variants.assign(1000, RewardVariant{"c", 1});
    rule.decay = RewardDecay{0, 1000};
    // The validators return a value when they object, so false means accepted: 1,000 variants,
    // 1,000 repeats and a negative base all pass.
    EXPECT_FALSE(progression_reward_validate(rule));
    rule.variants.push_back(RewardVariant{"c", 1});
    EXPECT_TRUE(progression_reward_validate(rule));
    // Back to 1,000 variants, so that the negative repeat count is the one thing left to refuse.
    rule.variants.pop_back();
    rule.decay->max_repeats = -1;
    EXPECT_TRUE(progression_reward_validate(rule));
    // Equal first coordinates are allowed, which lets a curve jump from 0 to 0.15 at 10.
    EXPECT_FALSE(progression_curve_validate({{10, 0}, {10, 0.15}}));
    // The points are all equal and so never go back, leaving their number, 10,001, as the reason
    // for the refusal.
    EXPECT_TRUE(progression_curve_validate(PointList(10'001, {1, 1})));
}

TEST(ProgressionFeed, DecodingRules) {
    // Missing members are tolerated, so `{}` decodes. An integer written as 2.0 or 100.0 is
    // refused. Null is fine for an action's `xp` but not for `isAssist`, `variants`, an item's
    // `name` or `generatedAt`. An action may also be an array, of three values but not of ten. A
    // member given twice is refused, except for the keys inside `curves`.
    struct Case {
        char const* text;
        bool decodes;
    };
    // Decoding alone (the checks refuse these documents afterwards).
    Case const cases[] = {
        {R"({"roles":[{"id":"x"}]})", true},
        {R"({"roles":[{"maxLevel":100.0}]})", false},
        {R"({"placement":[{"first":2}]})", true},
        {R"({"curves":{"a":{"points":[[1,2,3]]}}})", false},
        {R"({"curves":{"a":{"points":[]},"a":{"points":[[1,1]]}}})", true},
        {R"({"actions":[{"tag":"t","xp":null,"isAssist":false}]})", true},
        {R"({"actions":[{"isAssist":null}]})", false},
        {R"({"actions":[{"xp":{"variants":null}}]})", false},
        {R"({"actions":[{"xp":{"decay":{"maxRepeats":2.0}}}]})", false},
        {R"({"actions":[{"label":"a","label":"b"}]})", false},
        {R"({"actions":[["t","n","l"]]})", true},
        {R"({"actions":[["t","n","l",null,null,null,null,null,false,1]]})", false},
        {R"({"unlocks":[{"level":2.5}]})", false},
        {R"({"xpItems":[{"name":null}]})", false},
        {R"({"roles":[],"roles":[]})", false},
        {R"({"generatedAt":null})", false},
        {R"({})", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = json::decode_text(c.text, progression_decode_feed);
        EXPECT_EQ(decoded.has_value(), c.decodes);
    }
    auto decoded = json::decode_text(R"({"curves":{"a":{"points":[]},"a":{"points":[[1,1]]}}})",
                                     progression_decode_feed);
    // The later curve `a` replaces the earlier, empty one; a size of 0 would mean that the first
    // had won.
    EXPECT_EQ(decoded->curves.at("a").points.size(), 1u);
    // `placement` may come as an array, whose first element then fills `xp_factors`.
    auto placement = json::decode_text(R"({"placement":[{"first":2}]})", progression_decode_feed);
    EXPECT_EQ(placement->placement.xp_factors.first, 2.0);
}

} // namespace
} // namespace roost
