/*
 * Checks the application log: how a message becomes one escaped line, and how appending sends that
 * line to standard error and to a file in the data folder. Further tests cover rotation by size, a
 * folder that has to be created, a destination that fails, and many threads writing at once. The
 * file tests share a fixture that points the log at a temporary folder and holds the clock at a
 * fixed time, so whole lines can be compared exactly.
 */
#include "base/helpers/raw_file.hpp"
#include "base/helpers/scoped_env.hpp"
#include "base/helpers/temp_dir.hpp"
#include "base/log.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace roost {
namespace {

using namespace std::chrono_literals;

using test::read_raw;

// Sends standard error to a file for the life of the object.
class CapturedStderr {
public:
    // The current descriptor 2 is duplicated first so that the destructor can put it back. After
    // dup2 the file stays open through descriptor 2, so the descriptor from open can be closed at
    // once.
    explicit CapturedStderr(const std::filesystem::path& path) {
        m_saved = ::dup(STDERR_FILENO);
        int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // Points standard error at an arbitrary descriptor instead.
    explicit CapturedStderr(int fd) {
        // The caller still owns the descriptor passed in and has to close it; only the copy on
        // descriptor 2 is undone by the destructor.
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(fd, STDERR_FILENO);
    }
    ~CapturedStderr() {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }

private:
    // Holds the original standard error from construction to destruction.
    int m_saved;
};

class AppLog : public ::testing::Test {
protected:
    // The log finds its folder through this variable, so it must be set before a test appends;
    // tests that need another folder set it again.
    void SetUp() override { env.set("BASTION_DATA_DIR", dir.path().string()); }
    std::filesystem::path log_path() const { return dir / "tarnockroost.log"; }
    std::filesystem::path rotated_path() const { return dir / "tarnockroost.log.1"; }

    test::TempDir dir;
    test::ScopedEnv env;
    // The time stands still unless a test sets it, which gives each line the stamp 1700000000123.
    ManualWallClock clock{WallTime{} + 1'700'000'000'123ms};
};

TEST(AppLogLine, Format) {
    EXPECT_EQ(app_log_line(0, "tray: quit"), "[0] tray: quit\n");
    EXPECT_EQ(app_log_line(1700000000123, "hotkey fired F8"), "[1700000000123] hotkey fired F8\n");
}

// No message can end its line early or make it read otherwise than it was
// written: what would is spelled out, the rest stays as it is.
TEST(AppLogLine, ControlAndBidiCharactersAndBrokenUtf8AreEscaped) {
    struct Case {
        char const* name;
        std::string message;
        std::string written;
    };
    Case const cases[] = {
        {"line feed", "Eve\n[1797000000000] game_link forged line",
         "Eve\\n[1797000000000] game_link forged line"},
        {"carriage return", "a\rb", "a\\rb"},
        {"tab", "a\tb", "a\\tb"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"escape", "\x1b[31mred", "\\x1b[31mred"},
        {"unit separator", "\x1f", "\\x1f"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"C1 next line",
         "a\xc2\x85"
         "b",
         "a\\u0085b"},
        {"C1 CSI", "\xc2\x9b", "\\u009b"},
        {"line separator",
         "a\xe2\x80\xa8"
         "b",
         "a\\u2028b"},
        {"paragraph separator", "\xe2\x80\xa9", "\\u2029"},
        {"left-to-right embedding", "\xe2\x80\xaa", "\\u202a"},
        {"right-to-left override",
         "user=\xe2\x80\xae"
         "gnp.exe",
         "user=\\u202egnp.exe"},
        {"left-to-right isolate", "\xe2\x81\xa6", "\\u2066"},
        {"pop directional isolate", "\xe2\x81\xa9", "\\u2069"},
        {"lone continuation byte", "a\x80z", "a\\x80z"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"truncated sequence at the end", "name=\xe2\x82", "name=\\xe2\\x82"},
        {"byte never in UTF-8", "\xff", "\\xff"},
        {"encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        // Kept as they are.
        {"plain text and a backslash", "path=C:\\Games\\x", "path=C:\\Games\\x"},
        {"letters beyond ASCII", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x99\x82",
         "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x99\x82"},
        {"no-break space and zero-width joiner", "\xc2\xa0\xe2\x80\x8d", "\xc2\xa0\xe2\x80\x8d"},
        {"left-to-right mark", "\xe2\x80\x8e", "\xe2\x80\x8e"},
        {"empty", "", ""},
    };
    for (auto const& c : cases)
        EXPECT_EQ(app_log_line(5, c.message), "[5] " + c.written + "\n") << c.name;
}

TEST_F(AppLog, WritesTheSameLineToStandardErrorAndTheFile) {
    {
        CapturedStderr capture(dir / "stderr.txt");
        append_app_log("tray: toggle overlay", clock);
    }
    EXPECT_EQ(read_raw(dir / "stderr.txt"), "[1700000000123] tray: toggle overlay\n");
    EXPECT_EQ(read_raw(log_path()), "[1700000000123] tray: toggle overlay\n");
    struct stat info {};
    ASSERT_EQ(::stat(log_path().c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: only the owner
    // may read and write the log.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AppLog, AMessageWithALineBreakStaysOneLineInBothPlaces) {
    {
        CapturedStderr capture(dir / "stderr.txt");
        append_app_log("game_link linked display=Eve\n[1797000000000] game_link forged line", clock);
    }
    std::string const line =
        "[1700000000123] game_link linked display=Eve\\n[1797000000000] game_link forged line\n";
    EXPECT_EQ(read_raw(dir / "stderr.txt"), line);
    EXPECT_EQ(read_raw(log_path()), line);
}

TEST_F(AppLog, ClockBefore1970GivesZero) {
    CapturedStderr capture(dir / "stderr.txt");
    // Ten seconds before the epoch would be -10000 milliseconds; the stamp is held at 0 instead.
    clock.set(WallTime{} - 10s);
    append_app_log("hotkey fired F8", clock);
    EXPECT_EQ(read_raw(log_path()), "[0] hotkey fired F8\n");
}

TEST_F(AppLog, ExactlyTwoMebibytesIsStillAppendedTo) {
    CapturedStderr capture(dir / "stderr.txt");
    std::string const existing(app_log_rotate_threshold, 'x');
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the append looks at its size.
    std::ofstream(log_path(), std::ios::binary) << existing;
    append_app_log("next", clock);
    // The size is compared before the new line is added, and only a larger file rotates. The line
    // may therefore carry the file past the threshold, and the next append would rotate it.
    EXPECT_FALSE(std::filesystem::exists(rotated_path()));
    EXPECT_EQ(read_raw(log_path()), existing + "[1700000000123] next\n");
}

TEST_F(AppLog, OneBytePastRotatesBeforeTheWrite) {
    CapturedStderr capture(dir / "stderr.txt");
    std::string const existing(app_log_rotate_threshold + 1, 'x');
    std::ofstream(log_path(), std::ios::binary) << existing;
    std::ofstream(rotated_path(), std::ios::binary) << "older generation";
    append_app_log("first of the new file", clock);
    EXPECT_EQ(read_raw(rotated_path()), existing); // the old .1 is replaced
    EXPECT_EQ(read_raw(log_path()), "[1700000000123] first of the new file\n");
    // Only one older generation is kept, so rotation never moves the previous .1 on to a .2.
    EXPECT_FALSE(std::filesystem::exists(dir / "tarnockroost.log.2"));
}

TEST_F(AppLog, MissingDataDirIsCreatedWithItsParents) {
    CapturedStderr capture(dir / "stderr.txt");
    auto const nested = dir / "a" / "b" / "data";
    env.set("BASTION_DATA_DIR", nested.string());
    append_app_log("setup fresh_layout=true", clock);
    EXPECT_EQ(read_raw(nested / "tarnockroost.log"), "[1700000000123] setup fresh_layout=true\n");
    struct stat info {};
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(AppLog, UnwritableDataDirStillReachesStandardError) {
    // A regular file in place of a parent folder makes creation fail whatever rights the test runs
    // with, which removing write permission would not do for root.
    std::ofstream(dir / "blocker") << "a file where the folder should be";
    env.set("BASTION_DATA_DIR", (dir / "blocker" / "data").string());
    {
        CapturedStderr capture(dir / "stderr.txt");
        append_app_log("tray FAILED: no icon", clock);
    }
    EXPECT_EQ(read_raw(dir / "stderr.txt"), "[1700000000123] tray FAILED: no icon\n");
}

TEST_F(AppLog, StandardErrorThatRefusesTheWriteIsIgnored) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]); // nobody reads: writes fail with EPIPE (and would raise SIGPIPE)
    {
        // The default action of SIGPIPE ends the process, so merely getting past the append to the
        // last check is part of the test.
        CapturedStderr capture(fds[1]);
        append_app_log("room client error: closed", clock);
    }
    ::close(fds[1]);
    EXPECT_EQ(read_raw(log_path()), "[1700000000123] room client error: closed\n");
}

TEST_F(AppLog, MissingStandardErrorIsNotHandedToTheNextFile) {
    // The descriptor is closed in a child process so that the test run keeps its own standard
    // error. The child reports through its exit code.
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(STDERR_FILENO);
        append_app_log("app start cid=ABCDEFGH", clock);
        // open returns the lowest free descriptor, so it would return 2 here if the append had
        // left that number free. _exit then skips the destructors and exit handlers copied from
        // the parent, which still needs its temporary folder.
        int const fd = ::open((dir / "other").c_str(), O_WRONLY | O_CREAT, 0600);
        ::_exit(fd == STDERR_FILENO ? 1 : 0);
    }
    int status = 0;
    // Waiting for the child also makes sure its line is in the log before the file is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "descriptor 2 went to an ordinary file";
    EXPECT_EQ(read_raw(log_path()), "[1700000000123] app start cid=ABCDEFGH\n");
}

TEST_F(AppLog, EightThreadsLoseNoLine) {
    CapturedStderr capture("/dev/null");
    // Start just under the threshold so the writers also race through rotations.
    std::ofstream(log_path(), std::ios::binary) << std::string(app_log_rotate_threshold - 1000, 'x') << '\n';
    constexpr int threads = 8;
    // The 3200 lines are at most 234 bytes each, less than 750,000 bytes together. That total has
    // to stay below the threshold: a second rotation would replace the .1 file and lose lines that
    // the count below expects.
    constexpr int lines_per_thread = 400;
    std::string const padding(200, 'p');
    std::vector<std::thread> workers;
    // The worker number is captured by value because the loop goes on changing t while the threads
    // run.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < lines_per_thread; ++i)
                append_app_log("worker t=" + std::to_string(t) + " i=" + std::to_string(i) + " " + padding,
                               clock);
        });
    for (auto& worker : workers)
        worker.join();

    std::set<std::string> seen;
    for (auto const& path : {rotated_path(), log_path()}) {
        std::istringstream in(read_raw(path));
        for (std::string line; std::getline(in, line);) {
            // The filler written before the threads started forms a line of its own and is not
            // counted.
            if (line.starts_with("xxx"))
                continue;
            // A line torn or mixed by two writers would fail the check of its start or of its
            // padding at the end.
            ASSERT_TRUE(line.starts_with("[1700000000123] worker t=")) << line;
            ASSERT_TRUE(line.ends_with(padding)) << line;
            EXPECT_TRUE(seen.insert(line).second) << "duplicate " << line;
        }
    }
    // Each line carries its own pair of t and i and duplicates are reported above, so 3200
    // distinct lines mean that none was lost.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * lines_per_thread));
}

} // namespace
} // namespace roost
