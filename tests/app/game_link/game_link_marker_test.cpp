// The pending-unlink marker: its record, the strictly growing time stamp,
// the clear that only removes its own intent, and every file it refuses.

#include "app/game_link/game_link_marker.hpp"
#include "app/game_link/game_link_queue.hpp"
#include "base/helpers/raw_file.hpp"
#include "tests/app/env_guard.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace std::chrono_literals;
using Kind = PendingUnlinkError::Kind;

// Runs the marker calls against a fresh temporary folder and a hand-moved clock, then checks both
// the returned value and what is on disk. A write stores the owner and a millisecond stamp and
// returns that stamp; a later clear passes it back, so the two calls share nothing but the number
// and the file. Refusals are told apart by kind: a bad owner, an unusable file or clock, and a
// failing folder. The queue file's removal is tested beside it because it follows the same owner
// and file type rules.
constexpr char const* kOwner = "76561190000000301";

using test::read_raw;

void write_text(Path const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own environment guard, folder and clock, so a stamp or file from one test
// can't reach the next.
struct MarkerTest : ::testing::Test {
    testing::EnvGuard env;
    testing::TempDir root;
    Path dir;
    // The stamp is this clock's millisecond count since WallTime{}, which is why an untouched
    // clock yields exactly 1700000000000.
    ManualWallClock clock{WallTime{} + 1'700'000'000'000ms};

    void SetUp() override {
        testing::isolate_data_folders(env, root.path());
        // The folder has to exist before the first write, since a write into a missing folder
        // fails with Io.
        dir = root.path() / "data";
        std::filesystem::create_directories(dir);
        // The retry log line lands in the data folder.
        env.set("BASTION_DATA_DIR", dir.string());
    }
    Path marker() const { return pending_unlink_marker_path(dir, kOwner); }
    // Log files are skipped because a write over an existing marker logs a line into this same
    // folder. A leftover temporary file still counts.
    std::size_t entries() const {
        std::size_t n = 0;
        for (auto const& entry : std::filesystem::directory_iterator(dir))
            n += entry.path().extension() != ".log";
        return n;
    }
};

TEST_F(MarkerTest, AWrittenMarkerReadsBackAndIsRemoved) {
    auto written = pending_unlink_marker_write(dir, kOwner, clock);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(*written, 1'700'000'000'000u);
    EXPECT_EQ(marker().filename(), "game-pending-unlink-76561190000000301.json");
    // The comparison is byte for byte, so the order of the members and the absence of white space
    // are part of the format.
    EXPECT_EQ(read_raw(marker()), R"({"version":1,"owner":"76561190000000301","markedAt":1700000000000})");
    // No temporary file stays behind.
    EXPECT_EQ(entries(), 1u);

    auto read = pending_unlink_marker_read(dir, kOwner);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (PendingUnlinkMarker{kOwner, 1'700'000'000'000u}));

    ASSERT_TRUE(pending_unlink_marker_remove(dir, kOwner));
    EXPECT_FALSE(std::filesystem::exists(marker()));
    // A missing marker is a successful read that holds nothing, not an error, and removing it
    // again succeeds too.
    EXPECT_EQ(pending_unlink_marker_read(dir, kOwner).value(), std::nullopt);
    EXPECT_TRUE(pending_unlink_marker_remove(dir, kOwner));
}

TEST_F(MarkerTest, EveryWriteIsLaterThanTheOneBefore) {
    EXPECT_EQ(pending_unlink_marker_write(dir, kOwner, clock).value(), 1'700'000'000'000u);
    // The same millisecond, and a clock that went back.
    EXPECT_EQ(pending_unlink_marker_write(dir, kOwner, clock).value(), 1'700'000'000'001u);
    // The clock now stands at 1699999995000, behind the stored 1700000000001, so the result comes
    // from the stored stamp plus one.
    clock.advance(-5s);
    EXPECT_EQ(pending_unlink_marker_write(dir, kOwner, clock).value(), 1'700'000'000'002u);
    // Time moved on past the marker.
    clock.advance(60s);
    // 1699999995000 plus 60000 is 1700000055000, later than the stored stamp, so the clock's own
    // value is used.
    EXPECT_EQ(pending_unlink_marker_write(dir, kOwner, clock).value(), 1'700'000'055'000u);
    // A marker ten seconds ahead is rewritten one millisecond later still, and
    // the log says it has waited 0 ms.
    write_text(marker(), R"({"version":1,"owner":"76561190000000301","markedAt":1700000065000})");
    // The clock is 10000 ms behind the stored stamp here. The new stamp is the stored one plus 1,
    // and the negative wait is reported as 0.
    EXPECT_EQ(pending_unlink_marker_write(dir, kOwner, clock).value(), 1'700'000'065'001u);
    auto log = read_raw(dir / "tarnockroost.log");
    EXPECT_NE(log.find("game_pending_unlink: owner still pending after 0 ms, retrying"), std::string::npos)
        << log;
}

TEST_F(MarkerTest, AClearRemovesOnlyItsOwnIntent) {
    // With no marker on disk there is nothing to clear, and that counts as success whatever the
    // stamp.
    EXPECT_TRUE(pending_unlink_marker_clear(dir, kOwner, 5));
    auto first = pending_unlink_marker_write(dir, kOwner, clock).value();
    // The clock has not moved, so the stamps are 1700000000000 and 1700000000001. Were they equal,
    // the older clear below would delete the newer marker.
    auto second = pending_unlink_marker_write(dir, kOwner, clock).value();
    // The older sign-out's stamp leaves the newer marker in place.
    ASSERT_TRUE(pending_unlink_marker_clear(dir, kOwner, first));
    EXPECT_EQ(pending_unlink_marker_read(dir, kOwner).value()->marked_at, second);
    ASSERT_TRUE(pending_unlink_marker_clear(dir, kOwner, second));
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST_F(MarkerTest, AnOwnerThatIsNotSeventeenDigitsTouchesNoFile) {
    // The owner becomes part of a file name. The list covers 16 digits, 18 digits, a path, 17
    // characters ending in a letter, and nothing at all.
    for (char const* bad :
         {"7656119000000030", "765611900000003011", "../../etc/passwd", "7656119000000030a", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(pending_unlink_marker_write(dir, bad, clock).error().kind, Kind::OwnerInvalid);
        EXPECT_EQ(pending_unlink_marker_read(dir, bad).error().kind, Kind::OwnerInvalid);
        EXPECT_EQ(pending_unlink_marker_clear(dir, bad, 1).error().kind, Kind::OwnerInvalid);
        EXPECT_EQ(pending_unlink_marker_remove(dir, bad).error().kind, Kind::OwnerInvalid);
        EXPECT_EQ(game_queue_file_remove_at(dir, bad).error().kind, QueueFileError::Kind::OwnerInvalid);
    }
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(PendingUnlinkError{Kind::OwnerInvalid}.text(), "invalid pending-unlink owner");
}

TEST_F(MarkerTest, InvalidFilesReadAsInvalidAndAreReplacedByAWrite) {
    struct Case {
        char const* name;
        std::string text;
    };
    std::string const valid = R"({"version":1,"owner":"76561190000000301","markedAt":12})";
    // Apart from the array and the non-JSON bytes, each text is a near copy of the valid record
    // with one thing wrong. The padding is computed from the record's length, so the oversized
    // file has exactly 4097 bytes.
    std::vector<Case> const cases = {
        {"another owner", R"({"version":1,"owner":"76561190000000302","markedAt":12})"},
        {"version 2", R"({"version":2,"owner":"76561190000000301","markedAt":12})"},
        {"a missing member", R"({"version":1,"owner":"76561190000000301"})"},
        {"a member twice", R"({"version":1,"owner":"76561190000000301","markedAt":12,"markedAt":12})"},
        {"a negative time", R"({"version":1,"owner":"76561190000000301","markedAt":-1})"},
        {"text after the object", valid + " x"},
        {"an array", R"([1,"76561190000000301",12])"},
        {"one byte over the limit", valid + std::string(4097 - valid.size(), ' ')},
        {"not JSON", "\x01\x02"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written anew for each case because the write at the end of the previous
        // round left a valid marker.
        write_text(marker(), c.text);
        auto read = pending_unlink_marker_read(dir, kOwner);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, Kind::FileInvalid);
        EXPECT_EQ(read.error().text(), "pending-unlink marker file is invalid");
        // The stamp 12 matches what several of these files hold, yet the clear still refuses: a
        // file that does not read as valid is not compared by stamp.
        EXPECT_EQ(pending_unlink_marker_clear(dir, kOwner, 12).error().kind, Kind::FileInvalid);
        // A write must get past an unreadable marker, or one broken file would keep a new intent
        // from being recorded.
        ASSERT_TRUE(pending_unlink_marker_write(dir, kOwner, clock));
        EXPECT_TRUE(pending_unlink_marker_read(dir, kOwner));
    }
    // Unknown members, white space up to the limit: fine.
    write_text(marker(), R"({"extra":[{}],"version":1,"owner":"76561190000000301","markedAt":12})" +
                             std::string(4000, '\n'));
    EXPECT_EQ(pending_unlink_marker_read(dir, kOwner).value()->marked_at, 12u);
}

TEST_F(MarkerTest, ADirectoryOrALinkInItsPlaceIsRefused) {
    std::filesystem::create_directory(marker());
    EXPECT_EQ(pending_unlink_marker_read(dir, kOwner).error().kind, Kind::FileInvalid);
    EXPECT_EQ(pending_unlink_marker_write(dir, kOwner, clock).error().kind, Kind::FileInvalid);
    // The directory has to go first, since a symbolic link can't be created where an entry already
    // exists.
    std::filesystem::remove(marker());

    auto elsewhere = root.path() / "elsewhere.json";
    // The target holds a valid marker for this owner, so the refusals can only come from the link
    // itself.
    write_text(elsewhere, R"({"version":1,"owner":"76561190000000301","markedAt":12})");
    std::filesystem::create_symlink(elsewhere, marker());
    EXPECT_EQ(pending_unlink_marker_read(dir, kOwner).error().kind, Kind::FileInvalid);
    EXPECT_EQ(pending_unlink_marker_write(dir, kOwner, clock).error().kind, Kind::FileInvalid);
    // The file the link points at is untouched.
    EXPECT_EQ(read_raw(elsewhere), R"({"version":1,"owner":"76561190000000301","markedAt":12})");

    std::filesystem::remove(marker());
    std::filesystem::create_directory(game_queue_file_path(dir, kOwner));
    EXPECT_EQ(game_queue_file_remove_at(dir, kOwner).error().kind, QueueFileError::Kind::FileInvalid);
}

TEST_F(MarkerTest, ClockAndFolderFailures) {
    // One millisecond before the epoch is a negative count, which the unsigned stamp can't hold,
    // so the write fails instead of wrapping to a huge value.
    ManualWallClock before_1970{WallTime{} - 1ms};
    EXPECT_EQ(pending_unlink_marker_write(dir, kOwner, before_1970).error().kind, Kind::FileInvalid);

    auto missing = root.path() / "no-such-folder";
    auto failed = pending_unlink_marker_write(missing, kOwner, clock);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::Io);
    EXPECT_TRUE(failed.error().text().starts_with("pending-unlink marker I/O failed: "))
        << failed.error().text();

    // A regular file where the folder should be (tests run as root, so
    // permissions cannot make a folder unwritable).
    write_text(root.path() / "plain", "x");
    EXPECT_EQ(pending_unlink_marker_write(root.path() / "plain", kOwner, clock).error().kind, Kind::Io);
}

TEST_F(MarkerTest, TheQueueFileOfAnOwnerIsRemovedWhateverItHolds) {
    // The content is no valid record, so this passes only if removal doesn't parse the file first.
    write_text(game_queue_file_path(dir, kOwner), "anything");
    EXPECT_TRUE(game_queue_file_remove_at(dir, kOwner));
    EXPECT_FALSE(std::filesystem::exists(game_queue_file_path(dir, kOwner)));
    EXPECT_TRUE(game_queue_file_remove_at(dir, kOwner));
}

} // namespace
} // namespace roost
