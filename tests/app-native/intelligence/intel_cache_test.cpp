/*
 * Exercises the feed cache on real files: text goes in through intel_cache_write and is judged by
 * intel_cache_read and by the raw bytes and names left in the folder. Before each test the fixture
 * points BASTION_DATA_DIR at its own temporary directory. Failures come from substituted file
 * operations or from a child process with a file size limit. Folder listings are compared whole,
 * so a leftover file fails the test.
 */
#include "app-native/intelligence/intel_cache.hpp"
#include "app-native/intelligence/intel_feed.hpp"
#include "base/helpers/child_process.hpp"
#include "base/helpers/raw_file.hpp"
#include "base/helpers/scoped_env.hpp"
#include "base/helpers/temp_dir.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <set>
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
    // The dot after `json` keeps the target itself from matching: market.json.12.tmp is temporary,
    // market.json is not.
    static bool is_temporary(Path const& path) {
        auto const name = path.filename().string();
        return name.starts_with("market.json.") && name.ends_with(".tmp");
    }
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
    // Written around intel_cache_write, which has a limit of its own, so the refusal must come
    // from the reader: one byte over is too much.
    test::write_raw(target(), exact + " ");
    EXPECT_FALSE(intel_cache_read("market"));
    // Byte 0xff cannot occur in UTF-8, so the read gives nothing although the text is far below
    // the limit.
    test::write_raw(target(), "{\"a\":\"\xff\"}");
    EXPECT_FALSE(intel_cache_read("market"));
    intel_cache_write("market", std::string(intel_feed_limit + 1, ' '));
    EXPECT_FALSE(intel_cache_read("market")) << "an oversized text is not written";
}

TEST_F(IntelCache, WriteReplacesTheWholeTextAndLeavesNoCopies) {
    intel_cache_write("market", "old");
    intel_cache_write("market", "{\"new\":\"caf\xc3\xa9\"}");
    EXPECT_EQ(test::read_raw(target()), "{\"new\":\"caf\xc3\xa9\"}");
    EXPECT_EQ(test::entry_names(folder()), std::set<std::string>{"market.json"});
}

// The write protocol's outcomes when a step fails: a first rename that fails
// and a second that succeeds, both failing, and a write that fails. None
// leaves a temporary file or the previous copy behind.
TEST_F(IntelCache, FailedStepsKeepTheOldTextAndLeaveNothingBehind) {
    intel_cache_write("market", "old");
    struct Case {
        char const* name;
        int failing_renames; // of the temporary file onto the target
        bool write_fails;
        char const* target_text;
    };
    Case const cases[] = {
        {"second try succeeds", 1, false, "new"},
        {"both tries fail", 2, false, "old"},
        {"write fails", 0, true, "old"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int failures = c.failing_renames;
        auto const& system = intel_cache_system_files();
        IntelCacheFiles files{
            [&](Path const& from, Path const& to) {
                // The name test comes first, so renames of other files neither fail nor use up the
                // count. With 1 to fail, the first try sees 1 and fails; the second sees 0 and
                // reaches the real rename.
                if (is_temporary(from) && failures-- > 0)
                    return false;
                return system.rename(from, to);
            },
            system.remove,
        };
        // The limit of 2 bytes is below the 3 of "new", so the write cannot finish. It is set in a
        // child to keep it off the test process; the result 0 shows that the child got past the
        // failed write.
        if (c.write_fails)
            EXPECT_EQ(test::in_child_with_file_size_limit(2,
                                                          [&] {
                                                              intel_cache_write("market", "new", files);
                                                              return 0;
                                                          }),
                      0);
        else
            intel_cache_write("market", "new", files);
        EXPECT_EQ(test::read_raw(target()), c.target_text);
        EXPECT_EQ(test::entry_names(folder()), std::set<std::string>{"market.json"});
        // Puts the starting text back: the first case leaves "new", and the later ones expect to
        // find "old".
        intel_cache_write("market", "old");
    }
}

// A write cut short by a crash leaves its temporary file; the next write of
// any key takes it away, whichever key it was for, and leaves a live
// process's and the other keys' copies.
TEST_F(IntelCache, TheNextWriteSweepsWhatCrashedWritesOfEveryKeyLeft) {
    intel_cache_write("market", "old");
    intel_cache_write("status", "kept");
    std::string const ended = std::to_string(test::ended_process_id());
    // The first four carry an ended process's number, one with a further number after it and one
    // for a key that has no stored file. The last has no placeholder, so the format ignores the
    // argument and the name keeps process 1, which is running.
    for (auto const* name : {"market.json.{}.tmp", "market.json.{}.7.tmp", "status.json.{}.tmp",
                             "leaderboard.json.{}.tmp", "market.json.1.tmp"})
        test::write_raw(folder() / fmt::format(fmt::runtime(name), ended), "cut");
    intel_cache_write("market", "new");
    EXPECT_EQ(test::read_raw(target()), "new");
    EXPECT_EQ(test::read_raw(folder() / "status.json"), "kept");
    EXPECT_EQ(test::entry_names(folder()),
              (std::set<std::string>{"market.json", "status.json", "market.json.1.tmp"}));
}

} // namespace
} // namespace roost
