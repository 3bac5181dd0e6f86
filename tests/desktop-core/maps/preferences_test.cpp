/*
 * Exercises loading and saving of map preferences against real files in a temporary folder. The
 * fixture's put writes raw text where the loader looks, load runs the loader, and the tests
 * compare the resulting preferences, the message for the user and the bytes on disk. Within one
 * test the files persist from step to step, so the order of writes, removals, loads and saves
 * decides what a later step sees.
 */
#include "base/helpers/raw_file.hpp"
#include "base/helpers/temp_dir.hpp"
#include "desktop-core/maps/preferences.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace roost {
namespace {

using test::read_raw;
using test::TempDir;
using test::write_raw;

struct MapsPreferencesTest : ::testing::Test {
    TempDir root;
    Path folder() const { return root.path() / "guest"; }
    Path file() const { return folder() / "maps.json"; }
    void put(std::string_view text) {
        std::filesystem::create_directories(folder());
        write_raw(file(), text);
    }
    // A failed load is recorded as a test failure, yet defaults are returned so that the caller
    // never dereferences an empty result. Broken file content is no such failure: it comes back as
    // preferences plus a message.
    LoadedMapPreferences load() {
        auto loaded = maps_load_preferences(root.path(), std::nullopt);
        EXPECT_TRUE(loaded);
        return loaded ? *loaded : LoadedMapPreferences{};
    }
};

TEST_F(MapsPreferencesTest, FirstRunGivesDefaultsWithoutMessage) {
    auto loaded = load();
    EXPECT_EQ(loaded.preferences, MapPreferences{});
    EXPECT_FALSE(loaded.message);
    // With nothing saved, the layers come from the map's own defaults, and an id that is no known
    // map gets none.
    for (std::string_view map : {"bakurani", "ozeti", "zesty"})
        EXPECT_EQ(maps_enabled_layers_for({}, map),
                  (std::set<std::string>{"bases.spawns", "control.towers"}));
    EXPECT_TRUE(maps_enabled_layers_for({}, "other").empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(MapsPreferencesTest, WrittenFormRoundTripsExactly) {
    MapPreferences p;
    p.version = 0;
    p.selectedMap = "ozeti";
    // The empty list for ozeti must be written as [] and come back as an entry, or the comparison
    // with p below would fail.
    p.enabled = {{"ozeti", {}}, {"zesty", {"bases.spawns", "control.towers"}}};
    p.weapon = "spg";
    p.trajectory = "low";
    ASSERT_TRUE(maps_save_preferences(root.path(), std::nullopt, p));
    EXPECT_EQ(read_raw(file()), "{\n"
                                "  \"version\": 0,\n"
                                "  \"selectedMap\": \"ozeti\",\n"
                                "  \"enabled\": {\n"
                                "    \"ozeti\": [],\n"
                                "    \"zesty\": [\n"
                                "      \"bases.spawns\",\n"
                                "      \"control.towers\"\n"
                                "    ]\n"
                                "  },\n"
                                "  \"weapon\": \"spg\",\n"
                                "  \"trajectory\": \"low\"\n"
                                "}");
    auto loaded = load();
    EXPECT_EQ(loaded.preferences, p);
    EXPECT_FALSE(loaded.message);
}

TEST_F(MapsPreferencesTest, ReadFormTable) {
    std::string const unreadable = "Saved map preferences could not be read; safe defaults are active.";
    struct Case {
        std::string text;
        std::string selected;
        std::optional<std::string> message;
    };
    // Unknown map names fall back to bakurani without a message, and a capital or a leading blank
    // is enough to miss, while zestafona is accepted for zesty. An array is read by position, so
    // its second element is the map. Version 2 has its own message, but -1, 4294967296 (one more
    // than 32 unsigned bits hold) and a string count as unreadable. The case padded with blanks is
    // valid JSON refused for its length.
    Case const cases[] = {
        {"{}", "bakurani", std::nullopt},
        {R"({"selectedMap":"ozeti"})", "ozeti", std::nullopt},
        {R"({"selectedMap":"zestafona"})", "zesty", std::nullopt},
        {R"({"selectedMap":"Zesty"})", "bakurani", std::nullopt},
        {R"({"selectedMap":" ozeti"})", "bakurani", std::nullopt},
        {R"([1,"ozeti",{},"mortar","single"])", "ozeti", std::nullopt},
        {R"({"version":2,"selectedMap":"ozeti"})", "bakurani",
         "Saved map preferences were created by a newer app."},
        {R"({"version":-1})", "bakurani", unreadable},
        {R"({"version":4294967296})", "bakurani", unreadable},
        {R"({"version":"1"})", "bakurani", unreadable},
        {R"({"selectedMap":"ozeti","selectedMap":"zesty"})", "bakurani", unreadable},
        {"\xEF\xBB\xBF{}", "bakurani", unreadable},
        {R"({"enabled":{"zesty":[1]}})", "bakurani", unreadable},
        {"{\"selectedMap\":\"ozeti\"" + std::string(32'768, ' ') + "}", "bakurani", unreadable},
        {"not json", "bakurani", unreadable},
    };
    for (auto const& c : cases) {
        // The cut keeps the 32,768 padding blanks out of a failure report.
        SCOPED_TRACE(c.text.substr(0, 80));
        // No save runs in this loop, so there is no backup that could stand in for a broken case.
        put(c.text);
        auto loaded = load();
        EXPECT_EQ(loaded.preferences.selectedMap, c.selected);
        EXPECT_EQ(loaded.message, c.message);
    }
}

TEST_F(MapsPreferencesTest, LayersAreCleanedAndWeaponsResolved) {
    // The zesty list ends up sorted, without the repeated control.towers and the unknown no.such;
    // the unknown map moon loses its whole entry.
    put(R"({"enabled":{"zesty":["control.towers","bases.spawns","control.towers","no.such"],"moon":["x"]},)"
        R"("weapon":"spg","trajectory":"mid"})");
    auto loaded = load();
    EXPECT_EQ(loaded.preferences.enabled, (std::map<std::string, std::vector<std::string>>{
                                              {"zesty", {"bases.spawns", "control.towers"}}}));
    EXPECT_EQ(loaded.preferences.weapon, "spg");
    // The weapon spg has no trajectory "mid", so only the trajectory is replaced.
    EXPECT_EQ(loaded.preferences.trajectory, "high");
    // An unknown weapon becomes mortar, and the trajectory has to fit that weapon: the saved
    // "high" gives way to "single".
    put(R"({"weapon":"trebuchet","trajectory":"high"})");
    loaded = load();
    EXPECT_EQ(loaded.preferences.weapon, "mortar");
    EXPECT_EQ(loaded.preferences.trajectory, "single");
}

TEST_F(MapsPreferencesTest, RecoversFromCompanions) {
    put("{broken");
    write_raw(folder() / "maps.json.bak", R"({"selectedMap":"ozeti"})");
    auto loaded = load();
    EXPECT_EQ(loaded.preferences.selectedMap, "ozeti");
    ASSERT_TRUE(loaded.message);
    EXPECT_NE(loaded.message->find("restored last-good backup"), std::string::npos);

    // With the backup removed, the leftover temporary file is the only readable copy, so the
    // result proves where it came from.
    std::filesystem::remove(folder() / "maps.json.bak");
    write_raw(folder() / ".maps.json.tmp-1-1", R"({"selectedMap":"zesty"})");
    loaded = load();
    EXPECT_EQ(loaded.preferences.selectedMap, "zesty");
    ASSERT_TRUE(loaded.message);
    EXPECT_NE(loaded.message->find("recovered interrupted write"), std::string::npos);

    // A save over an unreadable file keeps it aside as a corrupt companion.
    std::filesystem::remove(folder() / ".maps.json.tmp-1-1");
    // maps.json still holds "{broken" here, since the two loads recovered without rewriting it;
    // the check of the kept copy relies on that.
    ASSERT_TRUE(maps_save_preferences(root.path(), std::nullopt, MapPreferences{}));
    bool corrupt_kept = false;
    for (auto const& entry : std::filesystem::directory_iterator(folder()))
        corrupt_kept = corrupt_kept || (entry.path().filename().string().starts_with("maps.json.corrupt-") &&
                                        read_raw(entry.path()) == "{broken");
    EXPECT_TRUE(corrupt_kept);
}

TEST_F(MapsPreferencesTest, CopiesSetAsideAreNeverLoadedAsTheRecord) {
    // What a save kept aside stays aside: a damaged file and a newer app's
    // file are no last-good copy, whatever they hold.
    std::filesystem::create_directories(folder());
    // Both files hold readable preferences, so only their names can keep them from being used.
    write_raw(folder() / "maps.json.corrupt-3", R"({"selectedMap":"ozeti"})");
    write_raw(folder() / "maps.json.newer", R"({"selectedMap":"zesty"})");
    auto loaded = load();
    EXPECT_EQ(loaded.preferences, MapPreferences{});
    EXPECT_FALSE(loaded.message);

    // Beside a broken primary they are not tried either, and stay as they are.
    put("{broken");
    loaded = load();
    EXPECT_EQ(loaded.preferences.selectedMap, "bakurani");
    EXPECT_EQ(loaded.message, "Saved map preferences could not be read; safe defaults are active.");
    EXPECT_EQ(read_raw(folder() / "maps.json.corrupt-3"), R"({"selectedMap":"ozeti"})");
    EXPECT_EQ(read_raw(file()), "{broken");
}

TEST_F(MapsPreferencesTest, NewerFileIsSetAsideOnceAndSurvivesLaterChanges) {
    std::string const newer = R"({"version":7,"selectedMap":"ozeti"})";
    put(newer);
    MapPreferences p;
    // The first save moves the version 7 file to maps.json.newer. The second finds the file
    // written by the first, so nothing more is set aside and the earlier copy keeps its bytes.
    ASSERT_TRUE(maps_save_preferences(root.path(), std::nullopt, p));
    p.selectedMap = "zesty";
    ASSERT_TRUE(maps_save_preferences(root.path(), std::nullopt, p));
    EXPECT_EQ(read_raw(folder() / "maps.json.newer"), newer);
    EXPECT_FALSE(std::filesystem::exists(folder() / "maps.json.newer-1"));
    EXPECT_EQ(load().preferences.selectedMap, "zesty");
}

TEST_F(MapsPreferencesTest, SaveFailureIsRetryable) {
    // A plain file where the account folder belongs: no replacement can land.
    write_raw(folder(), "not a folder");
    auto saved = maps_save_preferences(root.path(), std::nullopt, MapPreferences{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, "map_preferences_write");
    EXPECT_EQ(saved.error().message, "Map layer choices could not be saved.");
    EXPECT_TRUE(saved.error().retryable);
    EXPECT_EQ(read_raw(folder()), "not a folder");
}

} // namespace
} // namespace roost
