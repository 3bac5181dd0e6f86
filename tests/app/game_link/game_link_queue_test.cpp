/*
 * Checks the saved queue place by writing, reading and removing real files in a folder of its own,
 * with the current time passed in as an argument. The write and the read apply matching rules to
 * owner, token and start time, but a bad record is RecordInvalid when written and FileInvalid when
 * read. Expiry is no error: the read succeeds and holds nothing. The last two tests cover crashes,
 * one by killing a forked writer and one by planting the temporary files such a writer would
 * leave.
 */
#include "app/game_link/game_link_queue.hpp"
#include "base/helpers/child_process.hpp"
#include "base/helpers/raw_file.hpp"

#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace roost {
namespace {

constexpr char const* kOwner = "76561190000000001";
// Passing a fixed time lets the tests hit the lifetime and future limits to the exact millisecond.
constexpr std::uint64_t kNow = 1'800'000'000'000;

class QueueFile : public ::testing::Test {
protected:
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders.
    Path dir = Path(::testing::TempDir()) / ("game-queue-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        // Clears what an aborted run with the same process id may have left, so that the entry
        // counts start from zero.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void write_raw(std::string const& text) {
        std::ofstream(game_queue_file_path(dir, kOwner), std::ios::binary) << text;
    }
    std::string read_raw() {
        std::ifstream in(game_queue_file_path(dir, kOwner), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A failed read marks the test as failed and then returns nothing, so the caller can go on
    // comparing without touching a missing value.
    std::optional<SavedQueue> read_at(std::uint64_t now) {
        auto read = game_queue_file_read_at(dir, kOwner, now);
        EXPECT_TRUE(read);
        return read.value_or(std::nullopt);
    }
    // Counts everything in the folder, temporary files included.
    std::size_t entries() {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}));
    }
};

TEST_F(QueueFile, APlaceReadsBackForTwentyFourHoursAndNotAMillisecondLonger) {
    ASSERT_TRUE(game_queue_file_write_at(dir, kOwner, "tok-1", kNow, kNow));
    EXPECT_EQ(read_raw(),
              R"({"version":1,"owner":"76561190000000001","queueToken":"tok-1","startedAt":1800000000000})");
    // The limit itself is still inside the lifetime: an age of exactly kGameQueueLifetimeMs reads
    // back, one more millisecond does not.
    EXPECT_EQ(read_at(kNow + kGameQueueLifetimeMs), std::optional<SavedQueue>(SavedQueue{"tok-1", kNow}));
    EXPECT_EQ(read_at(kNow + kGameQueueLifetimeMs + 1), std::optional<SavedQueue>{});
    // An expired place stays on disk until it is replaced or removed.
    EXPECT_TRUE(std::filesystem::exists(game_queue_file_path(dir, kOwner)));
    ASSERT_TRUE(game_queue_file_remove_at(dir, kOwner));
    // At kNow the place would still be fresh, so the empty result comes from the removal and not
    // from expiry.
    EXPECT_EQ(read_at(kNow), std::optional<SavedQueue>{});
    EXPECT_TRUE(game_queue_file_remove_at(dir, kOwner));
    EXPECT_EQ(entries(), 0u);
}

TEST_F(QueueFile, FilesThatBreakARuleReadAsInvalid) {
    struct Case {
        std::string text;
        std::string why;
    };
    std::string const owner = kOwner;
    Case const cases[] = {
        {R"({"version":2,"owner":")" + owner + R"(","queueToken":"t","startedAt":1})", "version 2"},
        {R"({"version":256,"owner":")" + owner + R"(","queueToken":"t","startedAt":1})", "version above 255"},
        {R"({"version":1,"owner":"76561190000000002","queueToken":"t","startedAt":1})", "another owner"},
        {R"({"version":1,"owner":")" + owner + R"(","queueToken":"","startedAt":1})", "empty token"},
        {R"({"version":1,"owner":")" + owner + R"(","queueToken":"a\tb","startedAt":1})",
         "control character"},
        {R"({"version":1,"owner":")" + owner + R"(","queueToken":"a\u0085b","startedAt":1})", "C1 control"},
        {R"({"version":1,"owner":")" + owner + R"(","queueToken":"t","startedAt":1800000000001})",
         "in the future"},
        {R"({"version":1,"owner":")" + owner + R"(","queueToken":"t"})", "missing member"},
        {R"({"version":1,"version":1,"owner":")" + owner + R"(","queueToken":"t","startedAt":1})", "twice"},
        {R"({"version":1,"owner":")" + owner + R"(","queueToken":"t","startedAt":1} x)", "trailing text"},
        {R"({"version":1,"owner":")" + owner + R"(","queueToken":"t","startedAt":"1"})", "wrong type"},
    };
    for (auto const& c : cases) {
        write_raw(c.text);
        auto read = game_queue_file_read_at(dir, kOwner, kNow);
        ASSERT_FALSE(read) << c.why;
        EXPECT_EQ(read.error().kind, QueueFileError::Kind::FileInvalid) << c.why;
    }
    // Unknown members are ignored, white space may follow.
    write_raw(R"({"version":1,"owner":")" + owner +
              R"(","queueToken":"t","startedAt":1799999999000,"note":"x"}  )"
              "\n");
    // This start time is one second before kNow, so the record is fresh and its value can be
    // compared.
    EXPECT_EQ(read_at(kNow), std::optional<SavedQueue>(SavedQueue{"t", 1'799'999'999'000}));
    // 24,577 bytes are too many even for a valid record padded with white space.
    auto valid = R"({"version":1,"owner":")" + owner + R"(","queueToken":"t","startedAt":1})";
    // Padded to exactly the limit, which is still accepted. Only success is checked, since a start
    // time of 1 has expired and the read holds no place.
    write_raw(valid + std::string(kGameQueueFileMaxBytes - valid.size(), ' '));
    EXPECT_TRUE(game_queue_file_read_at(dir, kOwner, kNow));
    write_raw(valid + std::string(kGameQueueFileMaxBytes + 1 - valid.size(), ' '));
    EXPECT_EQ(game_queue_file_read_at(dir, kOwner, kNow).error().kind, QueueFileError::Kind::FileInvalid);
}

TEST_F(QueueFile, BadOwnersAndRecordsTouchNoFile) {
    // The wrong lengths are joined by strings with a letter, a dot or a path prefix. Two of them
    // have the right 17 characters, so checking the length alone would not be enough.
    for (std::string bad : {"7656119000000000", "765611900000000011", "7656119000000000a", "../6119000000000",
                            "76561190000000.01"}) {
        EXPECT_EQ(game_queue_file_write_at(dir, bad, "t", 1, kNow).error().kind,
                  QueueFileError::Kind::OwnerInvalid);
        EXPECT_EQ(game_queue_file_read_at(dir, bad, kNow).error().kind, QueueFileError::Kind::OwnerInvalid);
        EXPECT_EQ(game_queue_file_remove_at(dir, bad).error().kind, QueueFileError::Kind::OwnerInvalid);
    }
    EXPECT_EQ(game_queue_file_write_at(dir, kOwner, "", 1, kNow).error().kind,
              QueueFileError::Kind::RecordInvalid);
    EXPECT_EQ(game_queue_file_write_at(dir, kOwner, std::string(16'385, 'a'), 1, kNow).error().kind,
              QueueFileError::Kind::RecordInvalid);
    // A start one millisecond after the given time is refused at the write already, as the read
    // would refuse it.
    EXPECT_EQ(game_queue_file_write_at(dir, kOwner, "t", kNow + 1, kNow).error().kind,
              QueueFileError::Kind::RecordInvalid);
    // Now is 0 as well, so the start is not in the future; zero is refused for its own sake.
    EXPECT_EQ(game_queue_file_write_at(dir, kOwner, "t", 0, 0).error().kind,
              QueueFileError::Kind::RecordInvalid);
    EXPECT_EQ(entries(), 0u);
    // A folder in the target's place makes every operation refuse.
    std::filesystem::create_directory(game_queue_file_path(dir, kOwner));
    EXPECT_EQ(game_queue_file_write_at(dir, kOwner, "t", 1, kNow).error().kind,
              QueueFileError::Kind::FileInvalid);
    EXPECT_EQ(game_queue_file_read_at(dir, kOwner, kNow).error().kind, QueueFileError::Kind::FileInvalid);
    EXPECT_EQ(game_queue_file_remove_at(dir, kOwner).error().kind, QueueFileError::Kind::FileInvalid);
    // Only the folder is left, so the refused write put no temporary file beside it.
    EXPECT_EQ(entries(), 1u);
}

// A writer killed at any moment leaves the previous record or the new one,
// never a broken file. After the restart nothing but that file is left (the
// cut write's temporary file held a token too), and the token read is the
// last one whose write was acknowledged, or the one after it when the kill
// fell between its rename and its acknowledgement.
TEST_F(QueueFile, AfterAWriterIsKilledTheNextReadFindsTheLastTokenAndNoTemporaryFile) {
    // The number tells the tokens apart, and the 3000 filler characters make each record longer to
    // write.
    auto token_of = [](std::uint64_t i) { return "token-" + std::to_string(i) + std::string(3000, 'x'); };
    ASSERT_TRUE(game_queue_file_write_at(dir, kOwner, token_of(0), kNow, kNow));
    std::uint64_t next = 1;
    for (int round = 0; round < 20; ++round) {
        // The child sends a number through this pipe only after the write of that token has
        // returned, so what arrives is a list of completed writes.
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child has to leave through _exit or the kill. Returning from here would run the
        // test's teardown in the child and delete the folder the parent is still using.
        if (child == 0) {
            ::close(acks[0]);
            for (std::uint64_t i = next;; ++i) {
                // The start time moves back by i, so it is never in the future. Exit codes 3 and 4
                // tell a failed write from a failed acknowledgement.
                if (!game_queue_file_write_at(dir, kOwner, token_of(i), kNow - i, kNow))
                    ::_exit(3);
                if (::write(acks[1], &i, sizeof i) != sizeof i)
                    ::_exit(4);
            }
        }
        ::close(acks[1]);
        // The kill falls at a different point of a later write each round.
        std::uint64_t acknowledged = 0;
        // Blocks until one write of this round is complete, so the kill can't come before there is
        // a token to find. As the parent has closed its own write end, a child that dies early
        // ends this read instead of hanging it.
        ASSERT_EQ(::read(acks[0], &acknowledged, sizeof acknowledged), ssize_t(sizeof acknowledged));
        ::usleep(static_cast<useconds_t>(round * 300));
        ::kill(child, SIGKILL);
        // The child is reaped before the pipe is drained. By then its write end is closed, so the
        // loop below reaches the end of the data instead of waiting for more.
        int status = 0;
        ::waitpid(child, &status, 0);
        // A writer that exited with 3 or 4 was not cut short by the kill, and the round would
        // prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with status " << status;
        for (std::uint64_t i = 0; ::read(acks[0], &i, sizeof i) == sizeof i;)
            acknowledged = i;
        ::close(acks[0]);

        // The restart: the next run reads the place.
        auto read = game_queue_file_read_at(dir, kOwner, kNow);
        ASSERT_TRUE(read) << "round " << round;
        ASSERT_TRUE(*read);
        auto const& token = (*read)->queue_token;
        // If the last acknowledgement was 7, the file may hold token 7, or token 8 when the rename
        // was done but the number not yet sent.
        EXPECT_TRUE(token == token_of(acknowledged) || token == token_of(acknowledged + 1))
            << "round " << round << ": read " << token.substr(0, token.find('x')) << ", acknowledged "
            << acknowledged;
        // This has to follow the read, because the read is what sweeps away the temporary file of
        // the killed writer.
        EXPECT_EQ(test::entry_names(dir), std::set<std::string>{game_queue_file_path(dir, kOwner).filename()})
            << "round " << round;
        // The next writer starts past the one the kill cut short.
        next = acknowledged + 2;
    }
}

// Temporary files that crashed writes left, of this version's form and of
// the earlier one, go with the next read, write or removal; a live
// process's and another owner's stay.
TEST_F(QueueFile, EveryUseOfTheFileSweepsWhatCrashedWritesLeft) {
    std::string const owner = kOwner;
    // The id of a process that has ended marks a temporary file as abandoned.
    std::string const ended = std::to_string(test::ended_process_id());
    std::string const legacy = "0123456789abcdef0123456789abcdef";
    std::vector<std::string> const left = {"game-queue-" + owner + "." + ended + ".0.tmp",
                                           "game-queue-" + owner + "." + legacy + ".tmp"};
    // Each name fails one condition of the sweep: process 1 is running, the second belongs to
    // another owner, and the third has 33 characters where the earlier form has 32.
    std::vector<std::string> const kept = {"game-queue-" + owner + ".1.0.tmp",
                                           "game-queue-76561190000000002." + ended + ".0.tmp",
                                           "game-queue-" + owner + "." + legacy + "0.tmp"};
    using Use = std::function<void()>;
    // The order matters a little: the read runs while no queue file exists, which shows that the
    // sweep doesn't depend on one, and the removal finds the file the write made.
    std::pair<char const*, Use> const uses[] = {
        {"read", [&] { EXPECT_TRUE(game_queue_file_read_at(dir, kOwner, kNow)); }},
        {"write", [&] { EXPECT_TRUE(game_queue_file_write_at(dir, kOwner, "t", kNow, kNow)); }},
        {"remove", [&] { EXPECT_TRUE(game_queue_file_remove_at(dir, kOwner)); }},
    };
    for (auto const& [name, use] : uses) {
        SCOPED_TRACE(name);
        // Both groups are planted again before each use, so every operation has to do the sweep
        // itself and can't profit from the one before.
        for (auto const& file : left)
            std::ofstream(dir / file) << "{\"queueToken\":\"secret\"}";
        for (auto const& file : kept)
            std::ofstream(dir / file) << "x";
        use();
        for (auto const& file : left)
            EXPECT_FALSE(std::filesystem::exists(dir / file)) << file;
        for (auto const& file : kept)
            EXPECT_TRUE(std::filesystem::exists(dir / file)) << file;
    }
}

} // namespace
} // namespace roost
