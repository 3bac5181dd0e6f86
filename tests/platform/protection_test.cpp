/*
 * Seals text with a key kept in a file and checks that only the same key and the undamaged bytes
 * open it again. Sealing creates the key file when there is none, while opening only ever reads
 * it, so most tests seal first to have a key in place. Failure is reported as an absent result in
 * both directions. The key file tests also look at permissions, leftovers of crashed starts and
 * what happens to a key that cannot be used.
 */
#include "base/helpers/child_process.hpp"
#include "platform/protection.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace roost::platform {
namespace {

namespace fs = std::filesystem;

// Every test works in a private folder, so no key of one test is seen by another.
class ProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/roost-protection-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    static std::string read_all(fs::path const& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void write_all(fs::path const& path, std::string const& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    fs::path m_dir;
};

TEST_F(ProtectionTest, RoundTripsAndHidesThePlainText) {
    // The "cfg" folder does not exist yet, so sealing has to create it along with the key.
    auto protection = UserProtection::with_key_file(m_dir / "cfg" / "session.key");
    std::string const plain = R"({"schemaVersion":1,"token":"abcDEF123.secret-part_xyz"})";
    auto sealed = protection.protect(plain);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->find("secret-part"), std::string::npos);
    // Sealing adds a fixed 44 bytes and leaves the length of the text visible. A change in this
    // sum means that the stored format has changed.
    EXPECT_EQ(sealed->size(), 4 + 24 + plain.size() + 16);
    EXPECT_EQ(protection.unprotect(*sealed), plain);
    // Each seal draws a fresh nonce.
    EXPECT_NE(protection.protect(plain), sealed);
}

TEST_F(ProtectionTest, KeyFileIsPrivateAndReusedAcrossInstances) {
    fs::path const key = m_dir / "cfg" / "session.key";
    // A start that crashed while it made the key left a key of its own.
    ASSERT_EQ(::mkdir(key.parent_path().c_str(), 0700), 0);
    // The name carries the id of a process that has ended, which marks the file as abandoned.
    write_all(key.parent_path() / (".session.key." + std::to_string(test::ended_process_id()) + ".0.tmp"),
              std::string(32, 'k'));
    auto sealed = UserProtection::with_key_file(key).protect("payload");
    ASSERT_TRUE(sealed);
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
    // Only the group and other bits are tested here, so the folder may have whatever permissions
    // its owner needs.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // Nothing but the key is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);
    std::string const first_key = read_all(key);
    // A second instance shares nothing with the first but the path, so opening the blob proves
    // that the key was read back from disk.
    EXPECT_EQ(UserProtection::with_key_file(key).unprotect(*sealed), "payload");
    EXPECT_EQ(read_all(key), first_key);
}

// A start that crashed between linking its key into place and dropping the
// temporary name leaves a second name of the key; it goes at the next load,
// opening or sealing, whether or not the key was made then.
TEST_F(ProtectionTest, ACrashedStartsSecondNameOfTheKeyGoesWhenTheKeyIsLoaded) {
    fs::path const key = m_dir / "cfg" / "session.key";
    auto const sealed = UserProtection::with_key_file(key).protect("payload");
    ASSERT_TRUE(sealed);
    fs::path const second_name =
        key.parent_path() / (".session.key." + std::to_string(test::ended_process_id()) + ".3.tmp");
    // Opening and sealing each have to clean up on their own, so the leftover is planted again for
    // each. The second link call can succeed only because the first round removed the name.
    for (bool seal : {false, true}) {
        ASSERT_EQ(::link(key.c_str(), second_name.c_str()), 0);
        auto protection = UserProtection::with_key_file(key);
        if (seal)
            EXPECT_TRUE(protection.protect("again"));
        else
            EXPECT_EQ(protection.unprotect(*sealed), "payload");
        EXPECT_FALSE(fs::exists(second_name)) << seal;
        struct stat st {};
        ASSERT_EQ(::stat(key.c_str(), &st), 0);
        // A link count of one shows that the surplus name is gone while the key itself remains.
        EXPECT_EQ(st.st_nlink, 1u) << seal;
    }
}

TEST_F(ProtectionTest, DamagedBlobsReadAsAbsent) {
    auto protection = UserProtection::with_key_file(m_dir / "session.key");
    auto sealed = protection.protect("a secret that matters");
    ASSERT_TRUE(sealed);
    // Changing the lowest bit of any single byte must be noticed, so no part of the blob, its
    // leading bytes included, goes unchecked.
    for (std::size_t i = 0; i < sealed->size(); ++i) {
        std::string flipped = *sealed;
        flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
        EXPECT_FALSE(protection.unprotect(flipped)) << "byte " << i;
    }
    // The cuts fall on the borders of the layout: 4, then 4 + 24 = 28, then 28 + 16 = 44, which
    // would leave no room for any text. The last one drops a single byte.
    for (std::size_t length :
         {std::size_t{0}, std::size_t{4}, std::size_t{28}, std::size_t{44}, sealed->size() - 1})
        EXPECT_FALSE(protection.unprotect(sealed->substr(0, length))) << "length " << length;
    EXPECT_FALSE(protection.unprotect(*sealed + "x"));
}

TEST_F(ProtectionTest, AnotherUsersKeyCannotOpenTheBlob) {
    auto mine = UserProtection::with_key_file(m_dir / "me" / "session.key");
    auto theirs = UserProtection::with_key_file(m_dir / "them" / "session.key");
    auto sealed = mine.protect("token");
    ASSERT_TRUE(sealed);
    // Sealing once gives the second user a key. Without it the opening below would fail for lack
    // of a key and say nothing about the wrong one.
    ASSERT_TRUE(theirs.protect("their own"));
    EXPECT_FALSE(theirs.unprotect(*sealed));
}

TEST_F(ProtectionTest, MissingOrDamagedKeyReadsAsAbsentAndIsNeverReplaced) {
    fs::path const key = m_dir / "session.key";
    auto protection = UserProtection::with_key_file(key);
    auto sealed = protection.protect("token");
    ASSERT_TRUE(sealed);

    // Unsealing never makes a key.
    fs::remove(key);
    // The same instance sealed a moment ago, so this also shows that the key is read from its file
    // each time and not kept in memory.
    EXPECT_FALSE(protection.unprotect(*sealed));
    EXPECT_FALSE(fs::exists(key));

    // A key of the wrong size is refused both ways and left as it is.
    write_all(key, "short");
    EXPECT_FALSE(protection.unprotect(*sealed));
    EXPECT_FALSE(protection.protect("token"));
    // Replacing an unusable key would make everything sealed with it unreadable for good, so the
    // file has to stay untouched.
    EXPECT_EQ(read_all(key), "short");

    // A folder where the key should be.
    fs::remove(key);
    fs::create_directory(key);
    EXPECT_FALSE(protection.protect("token"));
}

// The refusal comes before the key is made, so an empty input leaves no file behind.
TEST_F(ProtectionTest, EmptyInputIsNeverSealed) {
    auto protection = UserProtection::with_key_file(m_dir / "session.key");
    EXPECT_FALSE(protection.protect(""));
    EXPECT_FALSE(fs::exists(m_dir / "session.key"));
}

TEST_F(ProtectionTest, CurrentUserKeyLivesUnderTheConfigHome) {
    // The config home has to be set before for_current_user is called, so that the key lands in
    // the test's folder.
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1), 0);
    auto protection = UserProtection::for_current_user();
    ASSERT_TRUE(protection.key_file());
    EXPECT_EQ(*protection.key_file(), m_dir / "TarnockRoost" / "session.key");
    // apply takes the direction as an argument and must match protect and unprotect; the round
    // trip goes through it both ways.
    auto sealed = protection.apply("bytes", ProtectDirection::Protect);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(fs::exists(m_dir / "TarnockRoost" / "session.key"));
    EXPECT_EQ(protection.apply(*sealed, ProtectDirection::Unprotect), "bytes");
}

} // namespace
} // namespace roost::platform
