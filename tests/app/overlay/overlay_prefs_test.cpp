/*
 * Checks how the overlay's settings are read from JSON, written to overlay.json in the data folder
 * and read back, and how environment variables choose that folder, override the rectangle and turn
 * on the log. The tests that save point BASTION_DATA_DIR at a temporary folder before the first
 * load or save. The override is tested through its result on disk: it saves a record, which
 * overlay_prefs_load then returns.
 */
#include "app/overlay/overlay_prefs.hpp"
#include "tests/app/env_guard.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace roost {
namespace {

TEST(OverlayPrefs, ReadsPartialRecordsAndFallsBackWhole) {
    OverlayPrefs defaults;
    auto only_x = overlay_prefs_parse(R"({"x":5})");
    ASSERT_TRUE(only_x);
    OverlayPrefs expected;
    expected.x = 5;
    EXPECT_EQ(*only_x, expected);
    auto extra = overlay_prefs_parse(R"( {"zzz":[1,{"a":null}],"placed":true} )");
    ASSERT_TRUE(extra);
    EXPECT_TRUE(extra->placed);
    // An array gives the fields by position: the third is w, and h keeps its default.
    auto array = overlay_prefs_parse("[1,2,600]");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->w, 600);
    EXPECT_EQ(array->h, 720);
    // One bad part rejects the whole record: a repeated key, a wrong type, 3000000000 beyond the
    // 32-bit range, text after the object, or nine elements for eight fields.
    for (auto text : {R"({"x":1,"x":2})", R"({"x":"5"})", R"({"x":null})", R"({"x":3000000000})",
                      R"({"x":1} x)", "nope", "[1,2,3,4,1.0,true,false,true,9]", R"({"opacity":"1"})"})
        EXPECT_FALSE(overlay_prefs_parse(text)) << text;
    EXPECT_EQ(defaults, (OverlayPrefs{1380, 60, 520, 720, 1.0, false, false, false}));
}

TEST(OverlayPrefs, SavesInKeyOrderAndReadsBack) {
    testing::EnvGuard env;
    testing::TempDir dir;
    env.set("BASTION_DATA_DIR", dir.path().string());
    EXPECT_EQ(overlay_prefs_load(), OverlayPrefs{});
    // Each value differs from its default, so a field lost in saving or loading shows.
    OverlayPrefs p{-3, 7, 600, 400, 0.75, true, true, true};
    ASSERT_TRUE(overlay_prefs_save(p));
    std::ifstream in(dir.path() / "overlay.json");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{\n  \"x\": -3,\n  \"y\": 7,\n  \"w\": 600,\n  \"h\": 400,\n  \"opacity\": 0.75,\n"
                          "  \"clickThrough\": true,\n  \"collapsed\": true,\n  \"placed\": true\n}");
    EXPECT_EQ(overlay_prefs_load(), p);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "overlay.json.tmp"));
    EXPECT_NE(overlay_prefs_text(OverlayPrefs{}).find("\"opacity\": 1.0,"), std::string::npos);
}

TEST(OverlayPrefs, AFailedSaveKeepsItsTemporaryFileUntilTheNextSave) {
    testing::EnvGuard env;
    testing::TempDir dir;
    env.set("BASTION_DATA_DIR", dir.path().string());
    // A folder in the file's place: the rename fails.
    std::filesystem::create_directories(dir.path() / "overlay.json" / "inside");
    EXPECT_FALSE(overlay_prefs_save(OverlayPrefs{}));
    // A rename can't replace a folder that is not empty, so the folder must still be there with
    // its content.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "overlay.json" / "inside"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "overlay.json.tmp"));
    // The next save replaces it and leaves nothing beside the file.
    std::filesystem::remove_all(dir.path() / "overlay.json");
    ASSERT_TRUE(overlay_prefs_save(OverlayPrefs{}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "overlay.json.tmp"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "overlay.json"));
}

TEST(OverlayPrefs, DataDirFollowsTheVariables) {
    testing::EnvGuard env;
    env.set("BASTION_DATA_DIR", "");
    env.set("LOCALAPPDATA", "/tmp/local");
    EXPECT_EQ(overlay_data_dir(), Path("/tmp/local/TarnockRoost"));
    env.unset("LOCALAPPDATA");
    EXPECT_EQ(overlay_data_dir(), Path("TarnockRoost"));
}

TEST(OverlayPrefs, RectOverrideTakesExactlyFourIntegers) {
    struct Case {
        char const* text;
        std::vector<std::int32_t> pieces;
    };
    // Pieces that aren't 32-bit integers are dropped, not counted as zero. In the fourth text +-1,
    // the lone signs, the empty piece, the overflowing number and 1 2 all go, which leaves 7.
    for (auto const& c :
         std::vector<Case>{{"10, 20, 300, 50", {10, 20, 300, 50}},
                           {"+10,-20,600,400", {10, -20, 600, 400}},
                           {"10, 20, word, 600, 400", {10, 20, 600, 400}},
                           {"+-1,-,+,,99999999999,1 2,7", {7}},
                           // No-break, ideographic and line-separator spaces trim too.
                           {"\u00A010,\u300020\u3000,\u2028300, 50\u0085", {10, 20, 300, 50}}})
        EXPECT_EQ(parse_overlay_rect_pieces(c.text), c.pieces) << c.text;

    testing::EnvGuard env;
    testing::TempDir dir;
    env.set("BASTION_DATA_DIR", dir.path().string());
    env.set("BASTION_OVERLAY_RECT", "1,2,3");
    // Three pieces are not a rectangle, so nothing is written.
    overlay_rect_override_from_env();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "overlay.json"));
    env.set("BASTION_OVERLAY_RECT", "10, 20, 300, 50");
    overlay_rect_override_from_env();
    // A size of 300 by 50 is raised to 520 by 88, and the record is marked as placed.
    EXPECT_EQ(overlay_prefs_load(), (OverlayPrefs{10, 20, 520, 88, 1.0, false, false, true}));
    env.set("BASTION_OVERLAY_RECT", "0,0,4000000000,2000000000");
    overlay_rect_override_from_env();
    EXPECT_EQ(overlay_prefs_load().w, 520); // 4000000000 is no 32-bit integer: three pieces, nothing saved
    // 2000000000 still fits in 32 bits, so it gets through the parsing and is cut to
    // kOverlayMaxSide.
    env.set("BASTION_OVERLAY_RECT", "0,0,2000000000,2000000000");
    overlay_rect_override_from_env();
    EXPECT_EQ(overlay_prefs_load().w, kOverlayMaxSide);
}

TEST(OverlayPrefs, LogAppendsLinesOnlyWhenAsked) {
    testing::EnvGuard env;
    testing::TempDir dir;
    env.unset("BASTION_OVERLAY_LOG");
    // With the variable unset this line goes nowhere: the file read below must hold only the two
    // lines logged after the variable is set, the second appended to the first.
    overlay_log("lost");
    env.set("BASTION_OVERLAY_LOG", (dir.path() / "o.log").string());
    overlay_log("click_through true");
    overlay_log("show false");
    std::ifstream in(dir.path() / "o.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "click_through true\nshow false\n");
}

} // namespace
} // namespace roost
