#include "app/env_guard.hpp"
#include "app/qa/qa_mode.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace roost {
namespace {

namespace fs = std::filesystem;
using roost::testing::EnvGuard;
using roost::testing::TempDir;

struct QaMode : ::testing::Test {
    TempDir root;
    EnvGuard env;
    QaMode() { roost::testing::isolate_data_folders(env, root.path()); }
};

TEST_F(QaMode, OnlyThePrefixOrAnExactProbeSwitchTurnsItOn) {
    EXPECT_FALSE(qa_mode_active());
    env.set("tarnockroost_qa_lower", "1");
    EXPECT_FALSE(qa_mode_active());
    env.set("BASTION_PROBE", "1 ");
    EXPECT_FALSE(qa_mode_active());
    env.set("BASTION_PROBE", "1");
    EXPECT_TRUE(qa_mode_active());
    env.unset("BASTION_PROBE");
    env.set("TARNOCKROOST_QA_", "");
    EXPECT_TRUE(qa_mode_active());
}

// The temporary folder is the test's own, so that "outside" is well defined.
struct OwnedTempProfile : QaMode {
    fs::path tmp = root.path() / "tmp";
    OwnedTempProfile() {
        fs::create_directories(tmp);
        env.set("TMPDIR", tmp.string());
    }
    bool owned(std::string const& dir) {
        env.set("BASTION_DATA_DIR", dir);
        return qa_owned_temp_profile();
    }
};

TEST_F(OwnedTempProfile, JudgesThePathByItsTextWhenNothingIsThere) {
    auto const t = tmp.string();
    struct Case {
        std::string dir;
        bool owned;
    } const cases[] = {
        {t + "/TarnockRoost-QA-run7", true},     // the last name's prefix ignores case
        {t + "/a/b/tarnockroost-qa-deep", true}, // any depth
        {t + "/tarnockroost-qa-", true},         // the prefix alone
        {t + "/sub/tarnockroost-players-fixtures-2", true},
        {t + "/TarnockRoost-QA-run7/", false}, // an empty last name
        {t + "/tarnockroost-qa", false},       // no final hyphen
        {t, false},                            // the temporary folder itself
        {t + "/", false},
        {t + "x/tarnockroost-qa-1", false}, // a sibling that only shares letters
        {root.path().string() + "/elsewhere/tarnockroost-qa-1", false},
        {"relative/tarnockroost-qa-1", false},
        {"", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(owned(c.dir), c.owned) << c.dir;

    // The temporary folder's own letters are compared as they are.
    auto upper = t;
    for (auto& ch : upper)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_NE(upper, t);
    EXPECT_FALSE(owned(upper + "/tarnockroost-qa-1"));

    env.unset("BASTION_DATA_DIR");
    EXPECT_FALSE(qa_owned_temp_profile());
}

TEST_F(OwnedTempProfile, AFolderThatIsThereMustBeThisUsersOwnPrivateFolder) {
    auto good = tmp / "tarnockroost-qa-good";
    fs::create_directory(good);
    fs::permissions(good, fs::perms::owner_all);
    EXPECT_TRUE(owned(good.string()));

    auto shared = tmp / "tarnockroost-qa-shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::owner_all | fs::perms::group_all);
    EXPECT_FALSE(owned(shared.string()));

    auto linked = tmp / "tarnockroost-qa-linked";
    fs::create_directory_symlink(good, linked);
    EXPECT_FALSE(owned(linked.string()));

    auto file = tmp / "tarnockroost-qa-file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(owned(file.string()));
}

TEST_F(OwnedTempProfile, ThePathIsJudgedWhereItReallyIs) {
    auto const t = tmp.string();
    auto const elsewhere = root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, tmp / "link-out");
    fs::create_directories(tmp / "inside");
    fs::create_directory_symlink(tmp / "inside", tmp / "link-in");
    struct Case {
        std::string dir;
        bool owned;
    } const cases[] = {
        {t + "/../elsewhere/tarnockroost-qa-escape", false},      // a parent step out of it
        {t + "/a/../../elsewhere/tarnockroost-qa-escape", false}, // the same, past a missing folder
        {t + "/link-out/tarnockroost-qa-escape", false},          // a link in a parent leads out
        {t + "/link-out/../tarnockroost-qa-1", false},            // ".." after the link is the link's parent
        {t + "/a/../tarnockroost-qa-1", true},                    // steps that stay inside
        {t + "/./tarnockroost-qa-1", true},
        {t + "/link-in/tarnockroost-qa-1", true}, // a link that stays inside
        {t + "/tarnockroost-qa-1/..", false},     // ".." is no name
        {t + "/tarnockroost-qa-1/.", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(owned(c.dir), c.owned) << c.dir;
}

TEST_F(OwnedTempProfile, ARelativeTmpdirFallsBackToTheSystemFolder) {
    env.set("TMPDIR", "relative");
    EXPECT_EQ(qa_temp_folder(), fs::path("/tmp"));
    EXPECT_TRUE(owned("/tmp/tarnockroost-qa-never-made-by-this-test"));
    EXPECT_FALSE(owned("relative/tarnockroost-qa-1"));
}

} // namespace
} // namespace roost
