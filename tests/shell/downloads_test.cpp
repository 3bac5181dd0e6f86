// The download folder's side of a download: names made safe and unique, and
// the move into place that never replaces a file and leaves nothing partial.

#include "base/helpers/raw_file.hpp"
#include "shell/downloads.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace roost {
namespace {

namespace fs = std::filesystem;

TEST(DownloadNames, AreOneSafeFileNameThatKeepsItsExtension) {
    struct Case {
        std::string suggested, cleaned;
    };
    std::string const long_stem(300, 'k');
    // Separators and control bytes become underscores and leading dots are dropped:
    // "../../etc/passwd" turns into ".._.._etc_passwd" and then "_.._etc_passwd". Each invalid
    // UTF-8 byte gives its own underscore. The long name is cut in the stem: 179 letters and the
    // 21 bytes of ".tarnock-loadout.json" make 200.
    Case const cases[] = {
        {"tarnock-room-live-2026-01-02.json", "tarnock-room-live-2026-01-02.json"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"a\\b/c", "a_b_c"},
        {"line\nbreak\x7f.json", "line_break_.json"},
        {std::string("bad\xff\xfe.json"), "bad__.json"},
        {".hidden.json", "hidden.json"},
        {" . ", "download"},
        {"", "download"},
        {"Ünïcode ✓ kit.tarnock-loadout.json", "Ünïcode ✓ kit.tarnock-loadout.json"},
        {long_stem + ".tarnock-loadout.json", std::string(179, 'k') + ".tarnock-loadout.json"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(clean_download_name(c.suggested), c.cleaned) << c.suggested;
    // Cut on a character boundary: 150 two-byte letters are 300 bytes.
    std::string letters;
    for (int i = 0; i < 150; ++i)
        letters += "é";
    // The 200 bytes kept are 100 whole letters.
    auto cut = clean_download_name(letters);
    EXPECT_EQ(cut.size(), 200u);
    EXPECT_EQ(cut, letters.substr(0, 200));

    // The number goes before the whole compound extension, and number 1 leaves the name as it is.
    EXPECT_EQ(numbered_download_name("Kit.tarnock-loadout.json", 2), "Kit (2).tarnock-loadout.json");
    EXPECT_EQ(numbered_download_name("plan.json", 3), "plan (3).json");
    EXPECT_EQ(numbered_download_name("README", 2), "README (2)");
    EXPECT_EQ(numbered_download_name("plan.json", 1), "plan.json");

    EXPECT_EQ(download_folder("/x/dl", "/home/u"), fs::path("/x/dl"));
    EXPECT_EQ(download_folder(nullptr, "/home/u"), fs::path("/home/u/Downloads"));
}

TEST(DownloadPlacing, TakesTheFirstFreeNameAndIsPrivate) {
    auto root = fs::temp_directory_path() / ("roost-downloads-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto folder = root / "Downloads"; // made by the first download
    // Writes the bytes into a fresh partial folder, which has to be 0700, and returns the file's
    // path. The temporary stream closes at the end of its statement, so the bytes are on file
    // before the move. The file is then set to 0644, so the 0600 found at the end must come from
    // place_download.
    auto write_partial = [&](std::string const& bytes) {
        auto partial = make_partial_folder(folder);
        EXPECT_TRUE(partial);
        struct stat info {};
        EXPECT_EQ(::stat(partial->c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        std::ofstream(*partial / "plan.json") << bytes;
        ::chmod((*partial / "plan.json").c_str(), 0644);
        return *partial / "plan.json";
    };
    // Both ask for the same name; the second has to step aside to number 2 and leave the first
    // file's bytes alone.
    auto first = place_download(write_partial("one"), folder, "plan.json");
    auto second = place_download(write_partial("two"), folder, "plan.json");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, folder / "plan.json");
    EXPECT_EQ(*second, folder / "plan (2).json");
    EXPECT_EQ(test::read_raw(*first), "one");
    EXPECT_EQ(test::read_raw(*second), "two");
    struct stat info {};
    ASSERT_EQ(::stat(second->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the two files: the partial folders went with their files.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2);
    // A source that does not exist has to be reported as a failure.
    EXPECT_FALSE(place_download(folder / "missing", folder, "plan.json"));
    fs::remove_all(root);
}

} // namespace
} // namespace roost
