#include "base/helpers/raw_file.hpp"
#include "base/helpers/temp_dir.hpp"
#include "desktop-core/experience_intelligence.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace roost {
namespace {

namespace fs = std::filesystem;
using test::read_raw;
using test::write_raw;

constexpr std::string_view preserved_prefix = "Saved manual levels are preserved and read-only until reset: ";

class ManualProgression : public ::testing::Test {
protected:
    test::TempDir dir;
    IntelState state = intel_state_default();
    Path root() const { return dir.path(); }
    Path file(std::optional<std::string> owner) const {
        return owner ? root() / "accounts" / *owner / "progression-v1.json"
                     : root() / "guest" / "progression-v1.json";
    }
};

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
    EXPECT_EQ(state.goal_level, 10);
}

TEST_F(ManualProgression, ValidFileLoadsAndSyncsTheGoal) {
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
    Case const cases[] = {
        {"newer", R"({"schemaVersion":2,"levels":{},"goals":{}})",
         std::string(preserved_prefix) + "manual progression file is unsupported or outside bounds"},
        {"out of bounds", R"({"schemaVersion":1,"levels":{"career":151},"goals":{}})",
         std::string(preserved_prefix) + "manual progression file is unsupported or outside bounds"},
        {"no goals", R"({"schemaVersion":1,"levels":{}})", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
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
    state.unsaved_edits = true;
    // The same owner again writes its values and reloads nothing.
    intel_manual_progress_load(state, "A", root());
    EXPECT_EQ(state.levels.at("career"), 33);
    EXPECT_FALSE(state.unsaved_edits);
    EXPECT_NE(read_raw(file("A")).find("\"career\": 33"), std::string::npos);
}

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
    EXPECT_TRUE(state.levels.empty());

    intel_manual_progress_load(state, "A", root());
    EXPECT_EQ(state.levels.at("recon"), 12);
    EXPECT_TRUE(state.unsaved_edits);
    EXPECT_FALSE(state.read_only);
    EXPECT_EQ(state.manual_status,
              "Recovered unsaved manual levels retained for this session. Saving will be "
              "retried after the next edit.");
}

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
    EXPECT_EQ(read_raw(file("A")), R"({"schemaVersion":2,"levels":{},"goals":{}})");
}

} // namespace
} // namespace roost
