/*
 * Tests the store's naming rules and its file operations. The name and error tests compare paths
 * and texts built from fixed inputs. The file tests get a temporary folder each, plant files with
 * raw helpers that go around the store, call one operation, then check content, permissions and
 * the names left in the folder. Together they fix which companion files belong to a stored file:
 * its temporary files, its backup and its set-aside corrupt copies.
 */
#include "base/helpers/raw_file.hpp"
#include "base/helpers/temp_dir.hpp"
#include "desktop-core/store/store.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace roost {
namespace {

namespace fs = std::filesystem;
using test::read_raw;
using test::write_raw;

// Lists hidden files too, so forgotten temporary files show up. Sorting is needed because
// directory iteration has no fixed order; a leading dot sorts before letters.
std::vector<std::string> names_in(Path const& folder) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StoreNames, OwnerIdRule) {
    struct Case {
        std::string id;
        bool ok;
    };
    // Windows device names are refused in any letter case, but just as whole names: CONSOLE and
    // COM10 pass. The length limit is 128 bytes, and a trailing dot or space, a slash and
    // non-ASCII bytes are refused.
    Case const cases[] = {
        {"CON", false},
        {"com1", false},
        {"Lpt9", false},
        {"clock$", false},
        {"CONSOLE", true},
        {"COM10", true},
        {"user.", false},
        {"user ", false},
        {"", false},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"76561198000000001", true},
        {"a_b-C9", true},
        {"a/b", false},
        {"..", false},
        {"\xc3\xa9", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        auto dir = store_owner_dir("/root", c.id);
        EXPECT_EQ(dir.has_value(), c.ok);
        if (!dir) {
            EXPECT_EQ(dir.error().kind, StoreErrorKind::InvalidKey);
            EXPECT_EQ(store_error_display(dir.error()), "invalid account key: " + c.id);
        }
    }
    // No owner means the guest folder. Account ids sit one level deeper, under accounts, so an id
    // cannot collide with the guest folder.
    EXPECT_EQ(*store_owner_dir("/root", std::nullopt), Path("/root/guest"));
    EXPECT_EQ(*store_owner_dir("/root", "76561198000000001"), Path("/root/accounts/76561198000000001"));
}

TEST(StoreNames, FileNameRule) {
    struct Case {
        std::string name;
        bool ok;
    };
    // Both slash kinds and control characters, including 0x7F, are refused so that a name stays
    // one path component. A leading dot is fine, but "." and ".." are not.
    Case const cases[] = {
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"a\tb", false},
        {"a\x7f", false},
        {std::string(129, 'n'), false},
        {std::string(128, 'n'), true},
        {"library.json", true},
        {".hidden", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store_file_name_valid(c.name), c.ok);
        // Building a path applies the same rule, so a bad name never turns into a path.
        auto path = store_file_path("/root", std::nullopt, c.name);
        EXPECT_EQ(path.has_value(), c.ok);
        if (!path) {
            EXPECT_EQ(store_error_display(path.error()), "invalid storage filename: " + c.name);
        }
    }
}

TEST(StoreNames, CompanionNames) {
    Path const temp = store_temp_name("/s/guest/library.json");
    // The temporary file sits in the target's own folder, which lets a rename within one file
    // system put it in place.
    EXPECT_EQ(temp.parent_path(), Path("/s/guest"));
    EXPECT_TRUE(temp.filename().string().starts_with(".library.json.tmp-"));
    // ".N.tmp-T-C": two decimal numbers, the counter growing per use.
    Path const next = store_temp_name("/s/guest/library.json");
    EXPECT_NE(temp, next);
    // A path ending in a slash has an empty file name, and "store" is used in its place.
    EXPECT_TRUE(store_temp_name("/s/guest/").filename().string().starts_with(".store.tmp-"));
    // The suffix is added after the full name and does not replace ".json".
    EXPECT_EQ(store_backup_path("/s/guest/library.json"), Path("/s/guest/library.json.bak"));
    EXPECT_TRUE(
        store_corrupt_candidate("/s/library.json").filename().string().starts_with("library.json.corrupt-"));
}

TEST(StoreErrors, DisplayTexts) {
    struct Case {
        StoreError error;
        std::string text;
    };
    // The optional last argument of corrupt adds the backup's problem to the text. A limit error
    // has no path, so it borrows the "too large" wording with <named> in the path's place. The
    // byte 0xFF is not valid UTF-8 and is shown as the replacement character, bytes EF BF BD.
    Case const cases[] = {
        {StoreError::missing("/a/b"), "storage file is missing: /a/b"},
        {StoreError::read("/a/b", "denied"), "could not read /a/b: denied"},
        {StoreError::write("/a/b", "full"), "could not write /a/b: full"},
        {StoreError::corrupt("/a/b", "bad"), "storage file /a/b is corrupt: bad"},
        {StoreError::corrupt("/a/b", "bad", "gone"), "storage file /a/b is corrupt: bad; backup: gone"},
        {StoreError::unsupported_schema("/a/b", 3, 1),
         "storage file /a/b uses unsupported schema 3 (current 1)"},
        {StoreError::too_large("/a/b", 9), "storage file /a/b is too large (9 bytes)"},
        {StoreError::too_many_records("/a/b", 10001), "storage file /a/b has too many records (10001)"},
        {StoreError::serialize("nope"), "could not serialize storage: nope"},
        {StoreError::limit_out_of_range(0), "storage file <named> is too large (0 bytes)"},
        {StoreError::missing(Path("/a/\xff")), "storage file is missing: /a/\xef\xbf\xbd"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(store_error_display(c.error), c.text);
}

class StoreFiles : public ::testing::Test {
protected:
    test::TempDir dir;
    Path root() const { return dir.path(); }
};

TEST_F(StoreFiles, BoundedReadAtAndPastTheLimit) {
    Path const file = root() / "f";
    write_raw(file, std::string(100, 'x'));
    // The limit is inclusive: 100 bytes pass with limit 100. With limit 99 the error carries the
    // file's size, 100, not the limit.
    EXPECT_EQ(store_read_bounded(file, 100)->size(), 100u);
    auto past = store_read_bounded(file, 99);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), StoreError::too_large(file, 100));

    EXPECT_EQ(store_read_bounded(root() / "none", 10).error(), StoreError::missing(root() / "none"));
    // The file exists and is readable, so these errors come from the limit alone: zero is too low
    // and store_max_limit + 1 too high.
    for (std::uint64_t limit : {std::uint64_t{0}, store_max_limit + 1})
        EXPECT_EQ(store_read_bounded(file, limit).error(), StoreError::limit_out_of_range(limit));
    auto dir_read = store_read_bounded(root(), 10);
    ASSERT_FALSE(dir_read);
    // Leaves the exact kind open; what matters is that a folder is not taken for a missing file.
    EXPECT_NE(dir_read.error().kind, StoreErrorKind::Missing);
}

TEST_F(StoreFiles, ReadFileAnswersAbsentForMissing) {
    auto absent = store_read_file(root(), std::nullopt, "session.bin", 64);
    // Unlike the bounded read, a missing file is a success without a value here, so callers can
    // tell "nothing stored" from a failure.
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
    // The file "x" does not exist either, so this shows that a bad limit is reported rather than
    // answered as absent. The owner check below works the same way.
    EXPECT_EQ(store_read_file(root(), std::nullopt, "x", store_max_limit + 1).error(),
              StoreError::limit_out_of_range(store_max_limit + 1));
    EXPECT_EQ(store_read_file(root(), "CON", "x", 10).error().kind, StoreErrorKind::InvalidKey);
}

TEST_F(StoreFiles, WriteFileIsAtomicAndPrivate) {
    ASSERT_TRUE(store_write_file(root(), "acct1", "session.bin", "secret", 64));
    Path const path = root() / "accounts" / "acct1" / "session.bin";
    EXPECT_EQ(read_raw(path), "secret");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps the permission bits: the file is for its owner alone, and so is the account
    // folder, with 0700.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_TRUE(store_write_file(root(), "acct1", "session.bin", "second", 64));
    EXPECT_EQ(read_raw(path), "second");
    // No backup and no leftovers from the generic write.
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"session.bin"});

    // Five bytes against a limit of 4. This write and the one with limit 0 must leave the earlier
    // content in place, which the last check confirms.
    auto too_long = store_write_file(root(), "acct1", "session.bin", "12345", 4);
    EXPECT_EQ(too_long.error(), StoreError::too_large(path, 5));
    EXPECT_EQ(store_write_file(root(), "acct1", "session.bin", "x", 0).error(),
              StoreError::limit_out_of_range(0));
    EXPECT_EQ(read_raw(path), "second");
}

TEST_F(StoreFiles, WriteFileRemovesWhatEarlierCutWritesLeft) {
    Path const guest = root() / "guest";
    // Leftovers of the file and of its backup are both swept by the next write. The third one
    // belongs to another file and has to survive, as its own write could still be under way.
    write_raw(guest / ".desktop-session.bin.tmp-1-2", "cut");
    write_raw(guest / ".desktop-session.bin.bak.tmp-3-4", "cut");
    write_raw(guest / ".desktop-session.cleared.tmp-1-2", "another file's");
    ASSERT_TRUE(store_write_file(root(), std::nullopt, "desktop-session.bin", "sealed", 64));
    EXPECT_EQ(names_in(guest),
              (std::vector<std::string>{".desktop-session.cleared.tmp-1-2", "desktop-session.bin"}));
}

TEST_F(StoreFiles, WriteIntoAFolderThatIsAFileFails) {
    write_raw(root() / "guest", "not a folder");
    auto written = store_write_file(root(), std::nullopt, "x", "y", 10);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, StoreErrorKind::Write);
    // The error names the folder that could not be used, not the file "x" inside it.
    EXPECT_EQ(written.error().path, root() / "guest");
}

TEST_F(StoreFiles, RemoveTakesTheWholeFamily) {
    Path const guest = root() / "guest";
    // The first six files form one family: the file, its backup, two temporary files and two
    // corrupt copies. The last two belong to library.json and must stay, even though one is also a
    // temporary file.
    write_raw(guest / "desktop-session.bin", "a");
    write_raw(guest / "desktop-session.bin.bak", "b");
    write_raw(guest / ".desktop-session.bin.tmp-1-2", "c");
    write_raw(guest / ".desktop-session.bin.tmp-3-4", "d");
    write_raw(guest / "desktop-session.bin.corrupt-5", "e");
    write_raw(guest / "desktop-session.bin.corrupt-5-1", "f");
    write_raw(guest / "library.json", "keep");
    write_raw(guest / ".library.json.tmp-1-1", "keep");
    ASSERT_TRUE(store_remove_file(root(), std::nullopt, "desktop-session.bin"));
    EXPECT_EQ(names_in(guest), (std::vector<std::string>{".library.json.tmp-1-1", "library.json"}));
    // Nothing left to remove is no error, nor is a missing folder.
    EXPECT_TRUE(store_remove_file(root(), std::nullopt, "desktop-session.bin"));
    EXPECT_TRUE(store_remove_file(root(), "nobody", "desktop-session.bin"));
}

TEST_F(StoreFiles, CopyLimited) {
    Path const source = root() / "src";
    write_raw(source, "payload");
    ASSERT_TRUE(store_copy_limited(source, root() / "dst"));
    EXPECT_EQ(read_raw(root() / "dst"), "payload");
    // The copy refuses an existing target instead of overwriting it.
    auto exists = store_copy_limited(source, root() / "dst");
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error().code, std::errc::file_exists);

    Path const big = root() / "big";
    {
        // The stream lives in its own block so that it is closed and flushed before the copy reads
        // the file.
        std::ofstream out(big, std::ios::binary);
        // Seeking to the limit and writing one byte gives a size of store_max_limit + 1, the
        // smallest size that must be refused, without writing all the bytes before it.
        out.seekp(static_cast<std::streamoff>(store_max_limit));
        out.put('x');
    }
    auto refused = store_copy_limited(big, root() / "big-copy");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "source exceeds 16777216 byte storage limit");
    // A refused copy leaves no partial target behind.
    EXPECT_FALSE(fs::exists(root() / "big-copy"));
}

TEST_F(StoreFiles, CorruptArtifactNamesRunOutAfterThirtyTwo) {
    Path const source = root() / "library.json";
    write_raw(source, "broken");
    Path const candidate = root() / "library.json.corrupt-7";
    for (int i = 0; i < 31; ++i) {
        // The arguments are the same each time, yet every call gives the next name, so a returned
        // name counts as taken at once.
        auto name = store_corrupt_artifact_name(source, candidate);
        ASSERT_TRUE(name);
        EXPECT_EQ(*name, i == 0 ? candidate : Path(candidate.string() + "-" + std::to_string(i)));
    }
    auto last = store_corrupt_artifact_name(source, candidate);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, Path(candidate.string() + "-31"));
    // The plain candidate plus the suffixes -1 to -31 make 32 names; the loop used 31 and the call
    // above the last, so this 33rd call fails.
    auto none = store_corrupt_artifact_name(source, candidate);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "could not allocate a unique recovery artifact");
}

} // namespace
} // namespace roost
