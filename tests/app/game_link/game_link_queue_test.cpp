#include "app/game_link/game_link_queue.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace roost {
namespace {

constexpr char const* kOwner = "76561190000000001";
constexpr std::uint64_t kNow = 1'800'000'000'000;

class QueueFile : public ::testing::Test {
protected:
    Path dir = Path(::testing::TempDir()) / ("game-queue-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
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
    std::optional<SavedQueue> read_at(std::uint64_t now) {
        auto read = game_queue_file_read_at(dir, kOwner, now);
        EXPECT_TRUE(read);
        return read.value_or(std::nullopt);
    }
    std::size_t entries() {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}));
    }
};

TEST_F(QueueFile, APlaceReadsBackForTwentyFourHoursAndNotAMillisecondLonger) {
    ASSERT_TRUE(game_queue_file_write_at(dir, kOwner, "tok-1", kNow, kNow));
    EXPECT_EQ(read_raw(),
              R"({"version":1,"owner":"76561190000000001","queueToken":"tok-1","startedAt":1800000000000})");
    EXPECT_EQ(read_at(kNow + kGameQueueLifetimeMs), std::optional<SavedQueue>(SavedQueue{"tok-1", kNow}));
    EXPECT_EQ(read_at(kNow + kGameQueueLifetimeMs + 1), std::optional<SavedQueue>{});
    // An expired place stays on disk until it is replaced or removed.
    EXPECT_TRUE(std::filesystem::exists(game_queue_file_path(dir, kOwner)));
    ASSERT_TRUE(game_queue_file_remove_at(dir, kOwner));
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
    EXPECT_EQ(read_at(kNow), std::optional<SavedQueue>(SavedQueue{"t", 1'799'999'999'000}));
    // 24,577 bytes are too many even for a valid record padded with white space.
    auto valid = R"({"version":1,"owner":")" + owner + R"(","queueToken":"t","startedAt":1})";
    write_raw(valid + std::string(kGameQueueFileMaxBytes - valid.size(), ' '));
    EXPECT_TRUE(game_queue_file_read_at(dir, kOwner, kNow));
    write_raw(valid + std::string(kGameQueueFileMaxBytes + 1 - valid.size(), ' '));
    EXPECT_EQ(game_queue_file_read_at(dir, kOwner, kNow).error().kind, QueueFileError::Kind::FileInvalid);
}

TEST_F(QueueFile, BadOwnersAndRecordsTouchNoFile) {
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
    EXPECT_EQ(game_queue_file_write_at(dir, kOwner, "t", kNow + 1, kNow).error().kind,
              QueueFileError::Kind::RecordInvalid);
    EXPECT_EQ(game_queue_file_write_at(dir, kOwner, "t", 0, 0).error().kind,
              QueueFileError::Kind::RecordInvalid);
    EXPECT_EQ(entries(), 0u);
    // A folder in the target's place makes every operation refuse.
    std::filesystem::create_directory(game_queue_file_path(dir, kOwner));
    EXPECT_EQ(game_queue_file_write_at(dir, kOwner, "t", 1, kNow).error().kind,
              QueueFileError::Kind::FileInvalid);
    EXPECT_EQ(game_queue_file_read_at(dir, kOwner, kNow).error().kind, QueueFileError::Kind::FileInvalid);
    EXPECT_EQ(game_queue_file_remove_at(dir, kOwner).error().kind, QueueFileError::Kind::FileInvalid);
    EXPECT_EQ(entries(), 1u);
}

// A writer killed at any moment leaves the previous record or the new one,
// never a broken file; what it leaves behind is at most a temporary file.
TEST_F(QueueFile, AWriterKilledMidWayLeavesAWholeRecord) {
    ASSERT_TRUE(game_queue_file_write_at(dir, kOwner, "token-0", kNow, kNow));
    for (int round = 0; round < 20; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (std::uint64_t i = 1;; ++i)
                (void)game_queue_file_write_at(
                    dir, kOwner, "token-" + std::to_string(i) + std::string(3000, 'x'), kNow - i, kNow);
        }
        ::usleep(static_cast<useconds_t>(1000 + round * 700));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        auto read = game_queue_file_read_at(dir, kOwner, kNow);
        ASSERT_TRUE(read) << "round " << round;
        ASSERT_TRUE(*read);
        EXPECT_TRUE((*read)->queue_token.starts_with("token-"));
        for (auto const& entry : std::filesystem::directory_iterator(dir)) {
            auto name = entry.path().filename().string();
            EXPECT_TRUE(
                name == game_queue_file_path(dir, kOwner).filename().string() ||
                (name.starts_with(std::string("game-queue-") + kOwner + ".") && name.ends_with(".tmp")))
                << name;
        }
    }
}

} // namespace
} // namespace roost
