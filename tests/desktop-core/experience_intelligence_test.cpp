/*
 * Checks how manually entered role levels and goals are kept per owner on disk, and how
 * progression observed from a game account is read from JSON. One state object holds the current
 * owner's values. Loading first settles that owner, by writing the edits or keeping them for the
 * session, and then brings in the requested owner's values. Files that cannot be used are left
 * untouched and make the state read-only until a reset. The tests use temporary folders and force
 * write failures by putting a plain file where a folder is needed.
 */
#include "base/helpers/raw_file.hpp"
#include "base/helpers/temp_dir.hpp"
#include "base/json.hpp"
#include "desktop-core/experience_intelligence.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace roost {
namespace {

namespace fs = std::filesystem;
using test::read_raw;
using test::write_raw;

// The cause follows this prefix. Where a test does not pin the wording of the cause, it checks the
// prefix alone.
constexpr std::string_view preserved_prefix = "Saved manual levels are preserved and read-only until reset: ";

// Every test gets its own folder and a default state, so neither files nor session edits pass from
// one test to another.
class ManualProgression : public ::testing::Test {
protected:
    test::TempDir dir;
    IntelState state = intel_state_default();
    Path root() const { return dir.path(); }
    // Must follow the layout the loader uses: guest values directly under "guest", account values
    // under "accounts" and the id. With no owner given it means the guest.
    Path file(std::optional<std::string> owner) const {
        return owner ? root() / "accounts" / *owner / "progression-v1.json"
                     : root() / "guest" / "progression-v1.json";
    }
};

// Despite its name the function returns true when a value is not allowed. Career goes up to 150,
// other roles to 100, and nothing may be negative. Names must be canonical here, so "assault" is
// refused even at a valid level.
TEST(ManualProgressionRules, RoleCaps) {
    struct Case {
        char const* role;
        std::int64_t value;
        bool invalid;
    };
    Case const cases[] = {
        {"career", 150, false}, {"career", 151, true}, {"medic", 100, false}, {"medic", 101, true},
        {"medic", -1, true},    {"Medic", 5, true},    {"assault", 5, true},  {"infantry", 0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + std::to_string(c.value));
        EXPECT_EQ(progression_role_level_cap(c.role, c.value), c.invalid);
    }
}

TEST_F(ManualProgression, NothingStoredStartsEmptyAndWritable) {
    intel_manual_progress_load(state, std::nullopt, root());
    EXPECT_TRUE(state.loaded);
    EXPECT_EQ(state.owner_key, "guest");
    EXPECT_TRUE(state.levels.empty());
    EXPECT_FALSE(state.read_only);
    EXPECT_FALSE(state.manual_status);
    // Without a stored goal the level to aim for starts at 10.
    EXPECT_EQ(state.goal_level, 10);
}

TEST_F(ManualProgression, ValidFileLoadsAndSyncsTheGoal) {
    // The career goal of 90 has to replace the default of 10 in goal_level, which is held apart
    // from the goals map.
    write_raw(file(std::nullopt), R"({"schemaVersion":1,"levels":{"career":20},"goals":{"career":90}})");
    intel_manual_progress_load(state, std::nullopt, root());
    EXPECT_EQ(state.levels.at("career"), 20);
    EXPECT_EQ(state.goal_level, 90);
    EXPECT_FALSE(state.read_only);
}

TEST_F(ManualProgression, UnusableFilesArePreservedReadOnly) {
    struct Case {
        char const* name;
        char const* text;
        std::string status;
    };
    // An empty status means that the cause is not pinned and just the prefix is compared. A single
    // level out of bounds, career 151, makes the whole file unusable.
    Case const cases[] = {
        {"newer", R"({"schemaVersion":2,"levels":{},"goals":{}})",
         std::string(preserved_prefix) + "manual progression file is unsupported or outside bounds"},
        {"out of bounds", R"({"schemaVersion":1,"levels":{"career":151},"goals":{}})",
         std::string(preserved_prefix) + "manual progression file is unsupported or outside bounds"},
        {"no goals", R"({"schemaVersion":1,"levels":{}})", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder and state per case are needed because loading into a used state would first
        // settle the owner already in it.
        test::TempDir own;
        write_raw(own.path() / "guest" / "progression-v1.json", c.text);
        IntelState s = intel_state_default();
        intel_manual_progress_load(s, std::nullopt, own.path());
        EXPECT_TRUE(s.read_only);
        EXPECT_TRUE(s.levels.empty());
        ASSERT_TRUE(s.manual_status);
        if (c.status.empty())
            EXPECT_TRUE(s.manual_status->starts_with(preserved_prefix)) << *s.manual_status;
        else
            EXPECT_EQ(*s.manual_status, c.status);
        // Switching away writes nothing over the preserved file.
        intel_manual_progress_load(s, "7656", own.path());
        EXPECT_EQ(read_raw(own.path() / "guest" / "progression-v1.json"), c.text);
    }
}

// Loading replaces the maps and does not merge them: A must not see the guest's medic level, and
// B, who has no file, starts empty and does not inherit A's pilot level.
TEST_F(ManualProgression, EachOwnerStartsFromItsOwnValues) {
    write_raw(file(std::nullopt), R"({"schemaVersion":1,"levels":{"medic":40},"goals":{}})");
    write_raw(file("A"), R"({"schemaVersion":1,"levels":{"pilot":7},"goals":{}})");
    intel_manual_progress_load(state, std::nullopt, root());
    intel_manual_progress_load(state, "A", root());
    EXPECT_EQ(state.owner_key, "A");
    EXPECT_EQ(state.levels, (std::unordered_map<std::string, std::int64_t>{{"pilot", 7}}));
    intel_manual_progress_load(state, "B", root());
    EXPECT_TRUE(state.levels.empty());
    // An empty account id is the guest.
    intel_manual_progress_load(state, "", root());
    EXPECT_EQ(state.owner_key, "guest");
    EXPECT_EQ(state.levels.at("medic"), 40);
}

TEST_F(ManualProgression, SettlingWritesTheOldOwnersValues) {
    intel_manual_progress_load(state, "A", root());
    state.levels["career"] = 33;
    // The test edits the state directly, so it has to set the flag itself; no write has happened
    // yet when the next load settles the owner.
    state.unsaved_edits = true;
    // The same owner again writes its values and reloads nothing.
    intel_manual_progress_load(state, "A", root());
    EXPECT_EQ(state.levels.at("career"), 33);
    EXPECT_FALSE(state.unsaved_edits);
    // The file and its folder did not exist before, so settling has to create both. The space
    // after the colon is part of the written format.
    EXPECT_NE(read_raw(file("A")).find("\"career\": 33"), std::string::npos);
}

// A failed write during a switch must not lose edits. They move into a session copy under the
// owner's key and come back when that owner is loaded again.
TEST_F(ManualProgression, ValuesThatCannotBeWrittenAreKeptForTheSession) {
    intel_manual_progress_load(state, "A", root());
    state.levels["recon"] = 12;
    state.unsaved_edits = true;
    // The owner's folder turns into a plain file, so the write must fail.
    write_raw(root() / "accounts" / "A", "");
    intel_manual_progress_load(state, std::nullopt, root());
    ASSERT_EQ(state.session_edits.count("A"), 1u);
    EXPECT_EQ(state.session_edits.at("A").values.levels.at("recon"), 12);
    EXPECT_FALSE(state.session_edits.at("A").read_only);
    // The guest must not show the values that could not be saved for A.
    EXPECT_TRUE(state.levels.empty());

    intel_manual_progress_load(state, "A", root());
    EXPECT_EQ(state.levels.at("recon"), 12);
    // The recovered values are on no disk yet, so the flag has to stay set for a later save to try
    // again. The state remains writable because the write failed and no preserved file is
    // involved.
    EXPECT_TRUE(state.unsaved_edits);
    EXPECT_FALSE(state.read_only);
    EXPECT_EQ(state.manual_status,
              "Recovered unsaved manual levels retained for this session. Saving will be "
              "retried after the next edit.");
}

// Edits made over a preserved file are kept for the session as well, but the read-only mark
// travels with them. Without it the return to A could lead to a write over the newer file.
TEST_F(ManualProgression, ReadOnlyEditsComeBackReadOnly) {
    write_raw(file("A"), R"({"schemaVersion":2,"levels":{},"goals":{}})");
    intel_manual_progress_load(state, "A", root());
    ASSERT_TRUE(state.read_only);
    state.levels["driver"] = 3;
    state.unsaved_edits = true;
    intel_manual_progress_load(state, std::nullopt, root());
    intel_manual_progress_load(state, "A", root());
    EXPECT_TRUE(state.read_only);
    EXPECT_EQ(state.levels.at("driver"), 3);
    EXPECT_EQ(state.manual_status,
              "Recovered session edits; the preserved saved file remains read-only until reset.");
    // The file must be unchanged after both switches, the one away from A and the one back.
    EXPECT_EQ(read_raw(file("A")), R"({"schemaVersion":2,"levels":{},"goals":{}})");
}

// Two aliases map to stored names: "tarnock" to "career" and "assault" to "infantry". Matching is
// exact, without trimming or change of case, so "Medic" and " recon" have no canonical form.
TEST(ManualProgressionRules, CanonicalRolesAndNames) {
    struct Case {
        char const* given;
        std::optional<std::string> canonical;
    };
    Case const cases[] = {{"career", "career"},     {"tarnock", "career"}, {"assault", "infantry"},
                          {"infantry", "infantry"}, {"medic", "medic"},    {"Medic", std::nullopt},
                          {" recon", std::nullopt}, {"", std::nullopt}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(canonical_progression_role(c.given), c.canonical);
    }
    // The display name can differ from the stored one: "infantry" is shown as "Assault". An
    // unknown role comes back unchanged.
    EXPECT_EQ(progression_role_display_name("infantry"), "Assault");
    EXPECT_EQ(progression_role_display_name("tarnock"), "Career");
    EXPECT_EQ(progression_role_display_name("pilot"), "Pilot");
    EXPECT_EQ(progression_role_display_name("other"), "other");
}

TEST_F(ManualProgression, SetRefusesOutOfRangeAndStoresCanonically) {
    intel_manual_progress_load(state, std::nullopt, root());
    auto const range = "Levels run 0\u2013100 for roles and 0\u2013150 for Career.";
    struct Case {
        char const* role;
        std::int64_t level, goal;
        std::optional<std::string> refusal;
    };
    // The cases share one state and run in order, so the later "tarnock" entry replaces the career
    // level of 150 with 120. A goal equal to the level is accepted, as 150 and 150 show, while 20
    // below a level of 30 is refused.
    Case const cases[] = {
        {"career", 150, 150, std::nullopt},
        {"medic", 101, 101, range},
        {"medic", -1, 10, range},
        {"medic", 30, 20, "Goal must be at or above the current level."},
        {"Recon", 5, 10, "Unsupported progression role"},
        {"assault", 5, 20, std::nullopt},
        {"tarnock", 120, 150, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + std::to_string(c.level));
        auto set = set_manual_progression(state, root(), c.role, c.level, c.goal);
        // Turns success into an empty optional, so accepted and refused cases go through the same
        // comparison.
        EXPECT_EQ(set ? std::nullopt : std::optional(set.error()), c.refusal);
    }
    // Medic and Recon are absent, so a refused call leaves nothing behind, and the aliases appear
    // under their canonical names.
    EXPECT_EQ(state.levels,
              (std::unordered_map<std::string, std::int64_t>{{"career", 120}, {"infantry", 5}}));
    EXPECT_EQ(state.goals.at("infantry"), 20);
    EXPECT_FALSE(state.manual_status);
    EXPECT_NE(read_raw(file(std::nullopt)).find("\"infantry\": 5"), std::string::npos);
}

TEST_F(ManualProgression, NewerFileStaysUntouchedUntilAResetKeepsItAside) {
    std::string const newer = R"({"schemaVersion":2,"levels":{"medic":9},"goals":{}})";
    write_raw(file("A"), newer);
    intel_manual_progress_load(state, "A", root());
    EXPECT_TRUE(state.read_only);
    EXPECT_EQ(state.manual_status,
              std::string(preserved_prefix) + "manual progression file is unsupported or outside bounds");

    // Setting a level succeeds even in read-only state, as the edit is held in memory; the status
    // tells the user that it has not been saved.
    ASSERT_TRUE(set_manual_progression(state, root(), "medic", 4, 10));
    EXPECT_EQ(state.levels.at("medic"), 4);
    EXPECT_EQ(state.manual_status,
              "Saved manual data is read-only; current edits are retained for this session until reset.");
    EXPECT_EQ(read_raw(file("A")), newer);

    // Reset is the step that ends read-only mode. It keeps the newer file under a ".preserved"
    // name and writes an empty version 1 file in its place.
    intel_manual_progress_reset(state, root());
    EXPECT_FALSE(state.read_only);
    EXPECT_TRUE(state.levels.empty());
    EXPECT_EQ(state.manual_status, "Manual progression reset by user.");
    EXPECT_NE(read_raw(file("A")).find("\"schemaVersion\": 1"), std::string::npos);
    EXPECT_EQ(read_raw(Path(file("A")) += ".preserved"), newer);
    // A second reset has nothing of a newer program left to keep.
    intel_manual_progress_reset(state, root());
    // The file being reset is now version 1, so no second copy with a numbered suffix may appear.
    EXPECT_FALSE(fs::exists(Path(file("A")) += ".preserved-1"));
}

TEST_F(ManualProgression, FailedSaveKeepsTheValuesAcrossAnOwnerSwitch) {
    intel_manual_progress_load(state, "A", root());
    // The owner's folder turns into a plain file, so every write must fail.
    write_raw(root() / "accounts" / "A", "");
    // The call reports success although the write fails: the values were accepted, and the failure
    // shows only in the status.
    ASSERT_TRUE(set_manual_progression(state, root(), "pilot", 6, 12));
    ASSERT_TRUE(state.manual_status);
    EXPECT_TRUE(state.manual_status->starts_with(
        "Could not save manual levels; unsaved values are retained for this session: "));
    EXPECT_EQ(state.levels.at("pilot"), 6);

    // Leaving A tries the write again, which still fails, so the values go into the session copy.
    intel_manual_progress_load(state, "B", root());
    EXPECT_TRUE(state.levels.empty());
    // With the obstacle gone a write could succeed, yet loading A must still bring back the
    // session copy, as no file holds these values.
    fs::remove(root() / "accounts" / "A");
    intel_manual_progress_load(state, "A", root());
    EXPECT_EQ(state.levels.at("pilot"), 6);
    EXPECT_EQ(state.goals.at("pilot"), 12);
    // The next edit writes, and the session copy is dropped.
    ASSERT_TRUE(set_manual_progression(state, root(), "pilot", 7, 12));
    EXPECT_FALSE(state.manual_status);
    // The copy must go once the file is written; otherwise a later load could bring back the older
    // level 6 over the saved 7.
    EXPECT_EQ(state.session_edits.count("A"), 0u);
    EXPECT_NE(read_raw(file("A")).find("\"pilot\": 7"), std::string::npos);
}

// A reset clears the values in memory even when the empty file cannot be written. The status must
// then report the failed save, not the usual message that progression was reset.
TEST_F(ManualProgression, FailedResetKeepsItsSaveFailure) {
    intel_manual_progress_load(state, "A", root());
    ASSERT_TRUE(set_manual_progression(state, root(), "pilot", 6, 12));
    // The earlier edit created this folder, so it has to be removed before a plain file can take
    // its name.
    fs::remove_all(root() / "accounts" / "A");
    write_raw(root() / "accounts" / "A", "");
    intel_manual_progress_reset(state, root());
    ASSERT_TRUE(state.manual_status);
    EXPECT_TRUE(state.manual_status->starts_with("Could not save manual levels"));
    EXPECT_TRUE(state.levels.empty());
}

TEST(ObservedProgression, ReadsTheGameAccountResult) {
    auto view = [](std::string_view text) { return observed_progression_view(json::parse(text).value()); };
    // Flattens the roles in their given order to name=amount@level, so one string comparison
    // covers content, order and skipped entries.
    auto roles = [](ObservedProgression const& o) {
        std::string out;
        for (auto const& r : o.roles)
            out += r.name + "=" + r.xp_amount + "@" + std::to_string(r.rewarded_level) + " ";
        return out;
    };
    struct Case {
        char const* result;
        char const* status;
        char const* roles;
    };
    // A missing "stale" field counts as stale, and a result that is not an object is stale as
    // well. Roles are still returned for stale or "needs_relink" results, so old data can be shown
    // with its status. The long case also leaves out career, although its amount and level are
    // well formed.
    Case const cases[] = {
        {R"([])", "stale", ""},
        {R"({"linked":false,"stale":false})", "unavailable", ""},
        {R"({"linked":true,"snapshot":{"observedProgression":{"roles":[{"id":"medic","xpAmount":"10","rewardedLevel":1}]}}})",
         "stale", "medic=10@1 "},
        {R"({"linked":true,"stale":false,"status":"needs_relink","snapshot":{"observedProgression":{"roles":[{"id":"medic","xpAmount":"10","rewardedLevel":1}]}}})",
         "needs_relink", "medic=10@1 "},
        {R"({"linked":true,"stale":false,"snapshot":{}})", "unavailable", ""},
        // Entries: capitals lowered, xpId form, an empty id skipped even with
        // an xpId, bad amounts and levels skipped, the first of a role kept.
        {R"({"stale":false,"snapshot":{"observedProgression":{"roles":[
            {"id":"Infantry","xpAmount":"5","rewardedLevel":0},
            {"xpId":"Attribute.Meta.XP.Role.Medic","amount":"7","rewardedLevel":2},
            {"id":"","xpId":"Attribute.Meta.XP.Role.Pilot","xpAmount":"1","rewardedLevel":1},
            {"id":"recon","xpAmount":"+12","rewardedLevel":1},
            {"id":"recon","xpAmount":"1a","rewardedLevel":1},
            {"id":"support","xpAmount":"3","rewardedLevel":3.5},
            {"id":"career","xpAmount":"3","rewardedLevel":3},
            {"id":"medic","xpAmount":"9","rewardedLevel":9}]}}})",
         "available", "infantry=5@0 medic=7@2 "},
        // The mastery components serve when the observed block has no role.
        {R"({"stale":false,"fetchedAt":5,"snapshot":{"observedProgression":{"roles":[]},"mastery":{"components":[
            {"xpId":"Attribute.Meta.XP.Role.Driver","amount":"44","rewardedLevel":4}]}}})",
         "available", "driver=44@4 "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.result);
        auto observed = view(c.result);
        EXPECT_EQ(observed.status, c.status);
        EXPECT_EQ(roles(observed), c.roles);
        // The source is the same for every case, whatever the status.
        EXPECT_EQ(observed.source, "pragma.PlayerDataServiceRpc.GetV1");
    }
    // The fetch time must be a non-negative integer; -1 and 1.5 leave it empty instead of being
    // clamped or rounded.
    EXPECT_EQ(view(R"({"stale":false,"fetchedAt":1788652800000})").fetched_at, 1788652800000);
    EXPECT_FALSE(view(R"({"stale":false,"fetchedAt":-1})").fetched_at);
    EXPECT_FALSE(view(R"({"stale":false,"fetchedAt":1.5})").fetched_at);
}

} // namespace
} // namespace roost
