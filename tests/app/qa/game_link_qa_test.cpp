/*
 * Checks the rules under which environment variables may replace the base addresses of the game
 * link. A table test covers which addresses count as loopback; the fixture tests build profile
 * folders under a private temporary folder, set the variables and read the decision back.
 * game_link_qa_config answers in two layers: an error for a partial or bad set, an empty optional
 * when no override is asked for, and the bases otherwise. set_complete() supplies the full set
 * that the rejection cases then change in one point each.
 */
#include "app/env_guard.hpp"
#include "app/qa/game_link_qa.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace roost {
namespace {

namespace fs = std::filesystem;
using roost::testing::EnvGuard;
using roost::testing::TempDir;

TEST(QaLoopbackBase, AcceptsOnlyBareHttpOnLoopback) {
    struct Case {
        char const* base;
        bool ok;
    } const cases[] = {
        {"http://127.0.0.1:8787", true},    {"http://127.8.9.10/", true},
        {"http://localhost:9000", true},    {"http://LOCALHOST:9000/", true},
        {"http://[::1]:4000", true},        {"HTTP://127.0.0.1", true},
        {"http://127.1:80", true}, // the shorthand of 127.0.0.1
        {"https://127.0.0.1", false},       {"http://127.0.0.1/api", false},
        {"http://127.0.0.1/?", false},      {"http://127.0.0.1/#top", false},
        {"http://qa@127.0.0.1/", false},    {"http://:secret@127.0.0.1/", false},
        {"http://0.0.0.0/", false},         {"http://10.0.0.1/", false},
        {"http://192.168.1.2:80/", false},  {"http://8.8.8.8/", false},
        {"http://[::2]/", false},           {"http://localhost.example/", false},
        {"http://127.0.0.1:99999/", false}, {"", false},
        {"127.0.0.1:8787", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(qa_loopback_base_ok(c.base), c.ok) << c.base;
}

struct GameLinkQa : ::testing::Test {
    TempDir root;
    EnvGuard env;
    fs::path tmp = root.path() / "tmp";
    fs::path profile = tmp / "tarnockroost-qa-1";

    GameLinkQa() {
        roost::testing::isolate_data_folders(env, root.path());
        fs::create_directories(profile);
        // Set outright rather than left to the umask, because a profile its group can write to is
        // refused.
        fs::permissions(profile, fs::perms::owner_all);
        env.set("TMPDIR", tmp.string());
        for (auto const* name : {"TARNOCKROOST_QA_GAME_LINK", "BASTION_PRAGMA_GAME_BASE",
                                 "BASTION_PRAGMA_SOCIAL_BASE", "BASTION_STEAM_TICKET_FAKE"})
            env.unset(name);
    }

    // Sets all five variables on every call, so calling it again undoes whatever an earlier row
    // set or unset.
    void set_complete() {
        env.set("BASTION_DATA_DIR", profile.string());
        env.set("TARNOCKROOST_QA_GAME_LINK", "1");
        env.set("BASTION_PRAGMA_GAME_BASE", "http://127.0.0.1:7001");
        env.set("BASTION_PRAGMA_SOCIAL_BASE", "http://localhost:7002/");
        env.set("BASTION_STEAM_TICKET_FAKE", "1");
    }

    bool disposable(fs::path const& dir) {
        env.set("BASTION_DATA_DIR", dir.string());
        return game_link_qa_disposable_profile();
    }
};

TEST_F(GameLinkQa, NoSwitchVariableMeansNoOverrideEvenWithAProfile) {
    env.set("BASTION_DATA_DIR", profile.string());
    auto outcome = game_link_qa_config(std::nullopt);
    ASSERT_TRUE(outcome);
    // Success holding an empty optional: a data folder alone does not count as the start of an
    // override.
    EXPECT_FALSE(outcome->has_value());
}

TEST_F(GameLinkQa, ACompleteOverrideKeepsItsBasesAsGiven) {
    set_complete();
    auto outcome = game_link_qa_config("http://127.0.0.1:8787");
    ASSERT_TRUE(outcome && outcome->has_value());
    EXPECT_EQ((*outcome)->game_base, "http://127.0.0.1:7001");
    EXPECT_EQ((*outcome)->social_base, "http://localhost:7002/");
}

TEST_F(GameLinkQa, AnyPartialOrBadSetIsRejected) {
    struct Change {
        char const* what;
        char const* name;
        char const* value; // nullptr: unset
    } const changes[] = {
        {"only the fake ticket", nullptr, nullptr},
        {"no data folder", "BASTION_DATA_DIR", nullptr},
        {"an empty game base", "BASTION_PRAGMA_GAME_BASE", ""},
        {"no social base", "BASTION_PRAGMA_SOCIAL_BASE", nullptr},
        {"a game base off loopback", "BASTION_PRAGMA_GAME_BASE", "http://10.1.1.1/"},
        {"a social base over https", "BASTION_PRAGMA_SOCIAL_BASE", "https://127.0.0.1/"},
        {"a game base of invalid text", "BASTION_PRAGMA_GAME_BASE", "http://127.0.0.1/\xff"},
        {"the switch not exactly 1", "TARNOCKROOST_QA_GAME_LINK", "true"},
        {"an empty switch", "TARNOCKROOST_QA_GAME_LINK", ""},
        {"the fake ticket not exactly 1", "BASTION_STEAM_TICKET_FAKE", "1 "},
        {"a profile outside the temporary folder", "BASTION_DATA_DIR", "/var/tarnockroost-qa-1"},
    };
    for (auto const& change : changes) {
        set_complete();
        // The row without a name strips the other three override variables, so the fake ticket
        // stands alone beside a valid profile. That is an error too, not the absence of an
        // override.
        if (!change.name) {
            for (auto const* name :
                 {"TARNOCKROOST_QA_GAME_LINK", "BASTION_PRAGMA_GAME_BASE", "BASTION_PRAGMA_SOCIAL_BASE"})
                env.unset(name);
        } else if (change.value) {
            // An empty value is set and not unset: those rows check that a variable present but
            // blank still makes the set bad.
            env.set(change.name, change.value);
        } else {
            env.unset(change.name);
        }
        EXPECT_FALSE(game_link_qa_config(std::nullopt)) << change.what;
    }
    // The service base is judged only when one is given.
    set_complete();
    EXPECT_TRUE(game_link_qa_config(std::nullopt));
    EXPECT_FALSE(game_link_qa_config("https://roost.example"));
}

TEST_F(GameLinkQa, TheProfileMustExistBelowTheTemporaryFolderWithoutALink) {
    EXPECT_TRUE(disposable(profile));
    EXPECT_TRUE(disposable(profile.string() + "/")); // a trailing separator is ignored here

    auto mixed = tmp / "TarnockRoost-QA-1";
    fs::create_directory(mixed);
    fs::permissions(mixed, fs::perms::owner_all);
    // The folder exists with the right permissions, so only the capitals in its name can cause the
    // refusal.
    EXPECT_FALSE(disposable(mixed));

    auto bare = tmp / "tarnockroost-qa-";
    fs::create_directory(bare);
    EXPECT_FALSE(disposable(bare));

    EXPECT_FALSE(disposable(tmp / "tarnockroost-qa-missing"));

    // A link anywhere on the path, even one that ends below the temporary folder.
    auto real = tmp / "real";
    fs::create_directories(real / "tarnockroost-qa-2");
    fs::permissions(real / "tarnockroost-qa-2", fs::perms::owner_all);
    // Accepted by its direct path, two levels below the temporary folder, so the refusal through
    // via/ comes from the link alone.
    EXPECT_TRUE(disposable(real / "tarnockroost-qa-2"));
    fs::create_directory_symlink(real, tmp / "via");
    EXPECT_FALSE(disposable(tmp / "via" / "tarnockroost-qa-2"));
    fs::create_directory_symlink(profile, tmp / "tarnockroost-qa-link");
    EXPECT_FALSE(disposable(tmp / "tarnockroost-qa-link"));

    // Outside the temporary folder, and writable by the group.
    auto outside = root.path() / "tarnockroost-qa-out";
    fs::create_directory(outside);
    fs::permissions(outside, fs::perms::owner_all);
    EXPECT_FALSE(disposable(outside));
    // This must follow the checks that expect the profile to pass, since it stays group-writable
    // from here on.
    fs::permissions(profile, fs::perms::owner_all | fs::perms::group_write);
    EXPECT_FALSE(disposable(profile));

    EXPECT_FALSE(disposable("relative/tarnockroost-qa-1"));
}

} // namespace
} // namespace roost
