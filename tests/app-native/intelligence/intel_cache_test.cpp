#include "app-native/intelligence/intel_cache.hpp"
#include "app-native/intelligence/intel_feed.hpp"
#include "base/helpers/raw_file.hpp"
#include "base/helpers/scoped_env.hpp"
#include "base/helpers/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace roost {
namespace {

namespace fs = std::filesystem;

class IntelCache : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv env;
    void SetUp() override { env.set("BASTION_DATA_DIR", dir.path().string()); }
    Path folder() const { return dir.path() / "data-cache" / "intelligence"; }
    Path target() const { return folder() / "market.json"; }
    Path previous() const { return folder() / "market.json.previous"; }
    Path temporary() const { return folder() / ("market.json." + std::to_string(::getpid()) + ".tmp"); }
};

TEST_F(IntelCache, KeysMapToFilesInTheFeedFolder) {
    EXPECT_EQ(intel_cache_path("server-status"), folder() / "server-status.json");
    EXPECT_EQ(intel_cache_path("Page_2-x"), folder() / "Page_2-x.json");
    for (char const* bad : {"", "a.b", "a b", "a/b", "caf\xc3\xa9"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(intel_cache_path(bad));
        intel_cache_write(bad, "{}");
        EXPECT_FALSE(intel_cache_read(bad));
    }
    EXPECT_FALSE(fs::exists(folder())) << "a refused key writes nothing";
}

TEST_F(IntelCache, ReadsUpToTheLimitAndOnlyUtf8) {
    EXPECT_FALSE(intel_cache_read("market"));
    std::string const exact(intel_feed_limit, ' ');
    intel_cache_write("market", exact);
    EXPECT_EQ(intel_cache_read("market").value_or("").size(), intel_feed_limit);
    test::write_raw(target(), exact + " ");
    EXPECT_FALSE(intel_cache_read("market"));
    test::write_raw(target(), "{\"a\":\"\xff\"}");
    EXPECT_FALSE(intel_cache_read("market"));
    intel_cache_write("market", std::string(intel_feed_limit + 1, ' '));
    EXPECT_FALSE(intel_cache_read("market")) << "an oversized text is not written";
}

TEST_F(IntelCache, WriteReplacesTheWholeTextAndLeavesNoCopies) {
    intel_cache_write("market", "old");
    intel_cache_write("market", "{\"new\":\"caf\xc3\xa9\"}");
    EXPECT_EQ(test::read_raw(target()), "{\"new\":\"caf\xc3\xa9\"}");
    EXPECT_FALSE(fs::exists(previous()));
    EXPECT_FALSE(fs::exists(temporary()));
}

// The write protocol's three outcomes when renames fail: a first rename that
// fails and a second that succeeds, both failing, and a failed write.
TEST_F(IntelCache, FailedRenamesKeepTheOldText) {
    intel_cache_write("market", "old");
    struct Case {
        char const* name;
        int failing_renames; // of the temporary file onto the target
        bool write_fails;
        char const* target_text;
        bool temporary_left;
    };
    Case const cases[] = {
        {"second try succeeds", 1, false, "new", false},
        {"both tries fail", 2, false, "old", true},
        {"write fails", 0, true, "old", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(temporary());
        int failures = c.failing_renames;
        auto const& system = intel_cache_system_files();
        IntelCacheFiles files{
            [&](Path const& p, std::string_view text) { return !c.write_fails && system.write(p, text); },
            [&](Path const& from, Path const& to) {
                if (from == temporary() && failures-- > 0)
                    return false;
                return system.rename(from, to);
            },
            system.remove,
        };
        intel_cache_write("market", "new", files);
        EXPECT_EQ(test::read_raw(target()), c.target_text);
        EXPECT_FALSE(fs::exists(previous()));
        EXPECT_EQ(fs::exists(temporary()), c.temporary_left);
        intel_cache_write("market", "old");
    }
}

} // namespace
} // namespace roost
