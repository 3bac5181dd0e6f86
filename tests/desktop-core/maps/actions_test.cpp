/*
 * Follows map preference actions from their JSON form to the saved file. The decode tests turn
 * tagged objects into a kind and a value. The fixture then applies actions below a temporary root
 * without an account, which puts the preferences in the guest folder. Successive actions in a test
 * build on the file that the previous one saved, so their order matters. Refusals are checked by
 * their error code and, in several cases, by their message.
 */
#include "base/helpers/raw_file.hpp"
#include "base/helpers/temp_dir.hpp"
#include "desktop-core/maps/actions.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace roost {
namespace {

using test::read_raw;
using test::TempDir;
using test::write_raw;

// GoogleTest constructs a new fixture for each test, so each gets its own root and preferences do
// not carry over between tests.
struct MapsActionsTest : ::testing::Test {
    TempDir root;
    Path file() const { return root.path() / "guest" / "maps.json"; }
    std::expected<MapsView, CommandError> apply(MapsActionKind kind, std::string value) {
        return maps_apply_action(root.path(), std::nullopt, MapsAction{kind, std::move(value)});
    }
    // Reads from disk rather than from a returned view, so it shows what was really stored. A
    // failed load is recorded as a test failure and default preferences are returned, which lets
    // the caller continue.
    MapPreferences saved() {
        auto loaded = maps_load_preferences(root.path(), std::nullopt);
        EXPECT_TRUE(loaded);
        return loaded ? loaded->preferences : MapPreferences{};
    }
};

TEST(MapsActionDecode, TagsFieldsAndFailures) {
    // The type comes last here, so decoding must not depend on seeing the tag first, and the
    // unknown field is passed over.
    auto action = json::decode_text<MapsAction>(R"({"map":"ozeti","extra":1,"type":"selectMap"})");
    ASSERT_TRUE(action) << action.error().to_string();
    // The extra parentheses stop the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(*action, (MapsAction{MapsActionKind::SelectMap, "ozeti"}));
    auto toggle = json::decode_text<MapsAction>(R"({"type":"toggleLayer","id":"bases.spawns"})");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->kind, MapsActionKind::ToggleLayer);
    // Covers a tag in the wrong case, a tag that is not a string, a missing tag, a missing value
    // and a value that is not a string.
    for (std::string_view text :
         {R"({"type":"SelectMap","map":"x"})", R"({"type":1,"map":"x"})", R"({"map":"x"})",
          R"({"type":"selectWeapon"})", R"({"type":"selectWeapon","id":3})"}) {
        EXPECT_FALSE(json::decode_text<MapsAction>(text)) << text;
    }
    // A type of any other word or kind is refused naming the four words.
    for (std::string_view text : {R"({"type":"zoom"})", R"({"type":1,"map":"x"})",
                                  R"({"id":"x","type":null})", R"({"type":["selectMap"],"map":"x"})"}) {
        auto refused = json::decode_text<MapsAction>(text);
        ASSERT_FALSE(refused) << text;
        EXPECT_NE(refused.error().message.find(
                      "expected one of `selectMap`, `toggleLayer`, `selectWeapon`, `selectTrajectory`"),
                  std::string::npos)
            << refused.error().message;
        EXPECT_TRUE(refused.error().position) << text;
    }
    EXPECT_EQ(maps_json_match_action_tag("selectTrajectory"), MapsActionKind::SelectTrajectory);
    // A prefix of a tag is not a match.
    EXPECT_FALSE(maps_json_match_action_tag("select"));
}

TEST(MapsNormalizeId, TrimsAndFoldsOnlyTheThreeIds) {
    EXPECT_EQ(maps_normalize_id(" Ozeti\t").value_or(""), "ozeti");
    EXPECT_EQ(maps_normalize_id("ZESTY").value_or(""), "zesty");
    // An unknown name, an empty one and one with a space inside get the same error; only outer
    // blanks are trimmed.
    for (std::string_view text : {"zestafona", "", "bak urani"}) {
        auto id = maps_normalize_id(text);
        ASSERT_FALSE(id) << text;
        EXPECT_EQ(id.error(), command_error_new("invalid_map", "That map is unavailable."));
    }
}

TEST_F(MapsActionsTest, SelectMapKeepsEverythingElse) {
    // Turning towers off first leaves an entry for the default map that differs from its defaults,
    // so losing it when another map is selected would show.
    ASSERT_TRUE(apply(MapsActionKind::ToggleLayer, "control.towers"));
    auto view = apply(MapsActionKind::SelectMap, "ZESTY");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->selectedMap, "zesty");
    EXPECT_EQ(saved().enabled.at("bakurani"), std::vector<std::string>{"bases.spawns"});
    EXPECT_EQ(apply(MapsActionKind::SelectMap, "zestafona").error().code, "invalid_map");
}

TEST_F(MapsActionsTest, ToggleLayerStartsFromDefaultsAndLeavesAnEntry) {
    // With nothing saved, the toggle starts from the default layers, so switching towers off
    // leaves the spawns. The second toggle brings towers back, and the entry stays in the file
    // although it again names the default layers.
    auto view = apply(MapsActionKind::ToggleLayer, "control.towers");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->enabledLayers, std::vector<std::string>{"bases.spawns"});
    ASSERT_TRUE(apply(MapsActionKind::ToggleLayer, "control.towers"));
    EXPECT_EQ(saved().enabled.at("bakurani"), (std::vector<std::string>{"bases.spawns", "control.towers"}));

    struct Case {
        std::string id;
        std::string message;
    };
    // An empty id or one of 129 characters is malformed, while capitals are well formed but match
    // no layer. Layer ids are therefore not folded, unlike map ids.
    for (auto const& c :
         {Case{std::string(129, 'a'), "That map layer is invalid."}, Case{"", "That map layer is invalid."},
          Case{"BASES.SPAWNS", "That map layer is unavailable."}}) {
        auto failed = apply(MapsActionKind::ToggleLayer, c.id);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), command_error_new("invalid_layer", c.message));
    }
}

TEST_F(MapsActionsTest, WeaponAndTrajectoryPins) {
    auto view = apply(MapsActionKind::SelectWeapon, "spg");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->selectedTrajectory, "high");
    // Choosing a weapon sets its trajectory anew, even when it is the weapon already selected: low
    // is saved, then picking spg again returns it to high.
    ASSERT_TRUE(apply(MapsActionKind::SelectTrajectory, "low"));
    EXPECT_EQ(saved().trajectory, "low");
    ASSERT_TRUE(apply(MapsActionKind::SelectWeapon, "spg"));
    EXPECT_EQ(saved().trajectory, "high");
    EXPECT_EQ(apply(MapsActionKind::SelectTrajectory, "single").error().code, "invalid_trajectory");
    EXPECT_EQ(apply(MapsActionKind::SelectWeapon, "catapult").error(),
              command_error_new("invalid_weapon", "That artillery weapon is unavailable."));
}

TEST_F(MapsActionsTest, PreviewWritesNothing) {
    // The preview accepts the same loose spelling as a saved selection, but must leave no file
    // behind.
    auto view = maps_preview_view(root.path(), std::nullopt, " Ozeti ");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->selectedMap, "ozeti");
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(maps_preview_view(root.path(), std::nullopt, "moon").error().code, "invalid_map");
}

TEST_F(MapsActionsTest, ChangeOverANewerFileWritesVersionOneAndKeepsTheMessage) {
    // The folder has to be created by hand because the file is planted before any action has run.
    std::filesystem::create_directories(file().parent_path());
    // The map named in this newer file is not taken over: the view falls back to bakurani. The
    // toggle still succeeds and replaces the file with version 1, and its answer carries the
    // message about the newer one.
    write_raw(file(), R"({"version":3,"selectedMap":"ozeti"})");
    auto view = apply(MapsActionKind::ToggleLayer, "bases.spawns");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->message, "Saved map preferences were created by a newer app.");
    EXPECT_EQ(view->selectedMap, "bakurani");
    // The space after the colon ties this search to the indented layout of the saved file.
    EXPECT_NE(read_raw(file()).find("\"version\": 1"), std::string::npos);
}

} // namespace
} // namespace roost
