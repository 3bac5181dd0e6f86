// The room signal file: its line format, what a reader counts as a token,
// the creator's hold time, and two processes appending at once losing
// nothing.

#include "app/env_guard.hpp"
#include "app/qa/qa_room_signal.hpp"
#include "base/helpers/child_process.hpp"
#include "base/helpers/raw_file.hpp"
#include "support/time_scale.hpp"
#include "tests/app/qa/page_double.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using roost::testing::EnvGuard;
using roost::testing::SteppingClock;
using roost::testing::TempDir;
using test::read_raw;

// The line break goes in front of a later token, not after each one, so the file never ends in a
// break. Three writes give "create-ready\njoin-ready\ndrive-started", with two breaks for three
// tokens. An emptied file counts as having no token yet, just like a missing one.
TEST(RoomSignalFile, TheFirstTokenStandsAloneAndEachLaterOneFollowsOneLineBreak) {
    TempDir dir;
    SteppingClock clock;
    auto const path = dir.path() / "signal.txt";
    ASSERT_TRUE(write_room_signal(clock, path, "create-ready"));
    EXPECT_EQ(read_raw(path), "create-ready");
    ASSERT_TRUE(write_room_signal(clock, path, "join-ready"));
    ASSERT_TRUE(write_room_signal(clock, path, "drive-started"));
    EXPECT_EQ(read_raw(path), "create-ready\njoin-ready\ndrive-started");
    // An emptied file starts again without a line break.
    { std::ofstream(path, std::ios::trunc); }
    ASSERT_TRUE(write_room_signal(clock, path, "done"));
    EXPECT_EQ(read_raw(path), "done");
    // Nothing but the file and its lock is left beside it.
    std::set<std::string> names;
    // The whole set of names is compared below, so a temporary file left by any of the four writes
    // fails the test as surely as a missing lock would.
    for (auto const& entry : fs::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"signal.txt", "signal.txt.lock"}));
}

TEST(RoomSignalFile, TemporaryFilesAreNamedAfterTheFileAndSweptByTheNextWrite) {
    for (auto const* path : {"/t/signal.txt", "/t/signal"}) {
        // The prefix is the file name without its last extension, so a name with no extension
        // gives the same "signal" as signal.txt.
        auto const family = room_signal_temp_family(path);
        EXPECT_EQ(family.folder, fs::path("/t")) << path;
        EXPECT_EQ(family.prefix, "signal") << path;
    }
    // Only the last extension goes: "a.b.txt" keeps its inner dot and becomes "a.b".
    EXPECT_EQ(room_signal_temp_family("/t/a.b.txt").prefix, "a.b");

    // A process killed between its write and its rename left its temporary file.
    TempDir dir;
    SteppingClock clock;
    auto const path = dir.path() / "signal.txt";
    // The name is built by hand as prefix, process id, a number and ".tmp", the form the sweep
    // must recognise. The id has to be that of a process that has ended, because the test stands
    // for a writer that was killed.
    auto const left = dir.path() / ("signal." + std::to_string(test::ended_process_id()) + ".0.tmp");
    test::write_raw(left, "create-ready\njoin-ready");
    ASSERT_TRUE(write_room_signal(clock, path, "create-ready"));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(test::entry_names(dir.path()), (std::set<std::string>{"signal.txt", "signal.txt.lock"}));

    // A folder in the file's place: it cannot be read as the signal, so the
    // write is refused before anything is written, and leaves nothing.
    auto const blocked = dir.path() / "blocked.txt";
    fs::create_directories(blocked / "inside");
    // The lock is taken before the read, which is why blocked.txt.lock exists below even though
    // this write is refused.
    auto refused = write_room_signal(clock, blocked, "done");
    ASSERT_FALSE(refused);
    // Only the start of the message is checked: it tells which step refused, here the read and not
    // the lock.
    EXPECT_TRUE(refused.error().starts_with("room signal read: ")) << refused.error();
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_EQ(test::entry_names(dir.path()),
              (std::set<std::string>{"signal.txt", "signal.txt.lock", "blocked.txt", "blocked.txt.lock"}));
}

// The write puts a new file under the name instead of opening what the name leads to. The target
// therefore keeps its "keep", and the path is a plain file afterwards.
TEST(RoomSignalFile, ALinkAtTheSignalPathIsReplacedNotWrittenThrough) {
    TempDir dir;
    SteppingClock clock;
    auto const target = dir.path() / "elsewhere.txt";
    { std::ofstream(target) << "keep"; }
    fs::create_symlink(target, dir.path() / "signal.txt");
    ASSERT_TRUE(write_room_signal(clock, dir.path() / "signal.txt", "done"));
    EXPECT_EQ(read_raw(target), "keep");
    EXPECT_FALSE(fs::is_symlink(dir.path() / "signal.txt"));
    // A link in the lock's place is refused.
    fs::remove(dir.path() / "signal.txt.lock");
    // The first write left a real lock file under this name. It has to be removed first, since a
    // link cannot be created over an existing entry.
    fs::create_symlink(target, dir.path() / "signal.txt.lock");
    auto refused = write_room_signal(clock, dir.path() / "signal.txt", "again");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("room signal lock: ")) << refused.error();
}

TEST(RoomSignalFile, BytesThatAreNotTextAreKeptWithTheOtherSidesToken) {
    TempDir dir;
    SteppingClock clock;
    auto const path = dir.path() / "signal.txt";
    // The space after \xfe also ends the hex escape, which would otherwise take in any hex digits
    // that follow it. The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so a writer that
    // decoded the text or dropped bad lines would change what is compared below.
    std::string const held = "create-ready\n\xff\xfe stray\njoin-ready";
    { std::ofstream(path, std::ios::binary) << held; }
    ASSERT_TRUE(write_room_signal(clock, path, "drive-started"));
    EXPECT_EQ(read_raw(path), held + "\ndrive-started");
    // The odd line does not stop the search: a token on a line after it is still found.
    EXPECT_TRUE(room_signal_has(read_raw(path), "join-ready"));
}

TEST(RoomSignalFile, AWriterThatCannotTakeTheLockGivesUpAtItsCap) {
    TempDir dir;
    auto const path = dir.path() / "signal.txt";
    auto lock_path = path;
    // += appends to the file name itself, giving signal.txt.lock; /= would have made a path inside
    // signal.txt.
    lock_path += ".lock";
    // Another writer holds the lock and never lets go.
    int const held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // An flock lock belongs to the open file, not to the process, so this descriptor also holds
    // off a writer in the same process that opens the lock file for itself.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The write runs on its own thread so the test can stop waiting for it. The clock lives in
    // that thread, and its total sleep is handed back with the result.
    auto writing = std::async(std::launch::async, [&] {
        SteppingClock clock;
        auto wrote = write_room_signal(clock, path, "join-ready");
        return std::pair(wrote, clock.slept);
    });
    // This limit is on real time and only catches a write that never gives up. The cap itself is
    // checked on the stepping clock below.
    bool const ended = writing.wait_for(test::scaled(std::chrono::seconds(30))) == std::future_status::ready;
    ::close(held); // lets a writer that waits for ever go on
    // The lock is released before this check on purpose. A failed ASSERT returns from the test,
    // and the future from std::async then blocks in its destructor until the writer ends, which a
    // writer without a cap would never do while the lock was held.
    ASSERT_TRUE(ended) << "the write waited for the lock without a bound";
    auto [wrote, slept] = writing.get();
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error(), "timed out waiting for room signal lock");
    // The sleeps add up to the cap exactly, with no overshoot.
    EXPECT_EQ(slept, 5000ms);
    // Nothing is written without the lock, so the signal file was not even created.
    EXPECT_FALSE(fs::exists(path));
}

TEST(RoomSignalFile, AReaderTakesATokenOnALineOfItsOwnOnly) {
    struct Case {
        char const* text;
        bool found;
    } const cases[] = {
        {"join-ready", true},
        {"join-ready\r", true},
        {"  join-ready \t", true},
        {"a\r\njoin-ready\r\nb", true},
        {"create-ready\njoin-ready", true},
        {"join-ready-2", false},
        {"xjoin-ready", false},
        {"", false},
        {"join-\nready", false},
        {"\u00a0join-ready\u3000", true},
    };
    // The text is split at line breaks and each line is trimmed before it is compared whole.
    // "a\r\njoin-ready\r\nb" leaves "join-ready\r" as its second line, which trims to the token,
    // while "join-\nready" gives two lines that both differ. Trimming covers the Unicode spaces
    // U+00A0 and U+3000 too.
    for (auto const& c : cases)
        EXPECT_EQ(room_signal_has(c.text, "join-ready"), c.found) << c.text;
}

TEST(RoomSignalFile, AWaitPollsUntilTheTokenAndTimesOutWithItsName) {
    TempDir dir;
    auto const path = dir.path() / "signal.txt";
    SteppingClock clock;
    // With no time to wait and no file, the call fails without sleeping. A missing file is not a
    // read error, so the message gives no reason.
    auto none = wait_room_signal(clock, path, "done", 0ms);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "timed out waiting for room signal done");
    EXPECT_EQ(clock.slept, 0ms);

    ASSERT_TRUE(write_room_signal(clock, path, "join-ready"));
    auto missing = wait_room_signal(clock, path, "done", 1000ms);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "timed out waiting for room signal done");
    // The first wait added nothing to this total, so the 1000ms are those of the second wait
    // alone.
    EXPECT_EQ(clock.slept, 1000ms);
    EXPECT_TRUE(wait_room_signal(clock, path, "join-ready", 1000ms));
}

// The bound holds on both sides: a write that would take the file past it
// is refused and leaves the file as it was (every read would refuse the
// result), and a wait on a file it cannot read says why when it runs out.
TEST(RoomSignalFile, AWritePastTheBoundIsRefusedAndAWaitOnAnUnreadableFileSaysWhy) {
    // The bound is 1048576 bytes. The token has 10 and its line break 1, so a file of 1048565
    // bytes ends at exactly 1048576 and is accepted, while one of 1048566 would reach 1048577 and
    // is refused.
    constexpr std::size_t bound = 1 << 20;
    std::string_view const token = "join-ready";
    struct Case {
        std::size_t size;
        bool written;
    } const cases[] = {
        {bound - token.size() - 1, true}, // ends exactly at the bound
        {bound - token.size(), false},
        {bound, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        SteppingClock clock;
        auto const path = dir.path() / "signal.txt";
        // "create-ready" is 12 characters long, so the padding brings the text to exactly c.size.
        // It stays one line, and the new token needs a break before it.
        std::string const held = "create-ready" + std::string(c.size - 12, 'x');
        { std::ofstream(path, std::ios::binary) << held; }
        auto wrote = write_room_signal(clock, path, token);
        ASSERT_EQ(wrote.has_value(), c.written) << (wrote ? "" : wrote.error());
        if (c.written) {
            // The reader accepts a file of exactly the bound, so writer and reader agree on the
            // limit.
            EXPECT_TRUE(wait_room_signal(clock, path, token, 1000ms));
            continue;
        }
        // The size reported is the one the file would have had, counting the break: for a file
        // already at the bound, 1048576 + 1 + 10 = 1048587.
        EXPECT_EQ(wrote.error(), fmt::format("room signal write: the token would make the file {} bytes, "
                                             "more than a signal file",
                                             c.size + 1 + token.size()));
        EXPECT_EQ(read_raw(path), held);
    }

    TempDir dir;
    SteppingClock clock;
    auto const path = dir.path() / "signal.txt";
    { std::ofstream(path, std::ios::binary) << std::string(bound + 1, 'x'); }
    // A failed read does not end the wait early, because the file may become readable. The reason
    // is added in brackets once the time is up.
    auto oversized = wait_room_signal(clock, path, "done", 1000ms);
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error(), fmt::format("timed out waiting for room signal done (room signal read: the "
                                             "file holds {} bytes, more than a signal file)",
                                             bound + 1));
    // A file that comes back readable before the end times out plainly.
    fs::remove(path);
    auto missing = wait_room_signal(clock, path, "done", 1000ms);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "timed out waiting for room signal done");
}

TEST(RoomSignalFile, TwoProcessesAppendingAtOnceLoseNoToken) {
    TempDir dir;
    auto const path = dir.path() / "signal.txt";
    constexpr int kEach = 60;
    // Taken before the fork, so both children write with the clock they inherit.
    auto& clock = qa_system_clock();
    pid_t children[2] = {};
    for (int side = 0; side < 2; ++side) {
        children[side] = ::fork();
        ASSERT_GE(children[side], 0);
        // The child leaves through _exit, which runs no destructors or exit handlers of the copied
        // test process. The folder is thus left to the parent, and the child never goes on to the
        // checks below. Status 3 tells the parent that a write failed.
        if (children[side] == 0) {
            for (int i = 0; i < kEach; ++i)
                if (!write_room_signal(clock, path, fmt::format("{}-{}", side ? "driver" : "creator", i)))
                    ::_exit(3);
            ::_exit(0);
        }
    }
    // Both children must have ended before the file is read, or the last tokens could be missing.
    for (auto child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    auto text = read_raw(path);
    std::vector<std::string> lines[2];
    std::istringstream in(text);
    // A line that does not start with "driver-" lands in the creator's list, so a torn or merged
    // line spoils a comparison instead of being passed over.
    for (std::string line; std::getline(in, line);)
        lines[line.starts_with("driver-") ? 1 : 0].push_back(line);
    // The sides may interleave in any way; only the order within each side is fixed.
    for (int side = 0; side < 2; ++side) {
        // Every token of each side, in the order it wrote them.
        std::vector<std::string> expected;
        for (int i = 0; i < kEach; ++i)
            expected.push_back(fmt::format("{}-{}", side ? "driver" : "creator", i));
        EXPECT_EQ(lines[side], expected);
    }
    // 120 tokens need 119 breaks. One more would mean a blank line or a break at the end.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * kEach - 1);
}

TEST(RoomSignalSettings, TheSignalPathIsAbsoluteOrNone) {
    EnvGuard env;
    env.unset("TARNOCKROOST_QA_SIGNAL_FILE");
    EXPECT_FALSE(room_signal_path());
    // A relative path is treated as if none were set, not resolved against the working directory.
    env.set("TARNOCKROOST_QA_SIGNAL_FILE", "signal.txt");
    EXPECT_FALSE(room_signal_path());
    env.set("TARNOCKROOST_QA_SIGNAL_FILE", "/tmp/room/signal.txt");
    EXPECT_EQ(room_signal_path(), fs::path("/tmp/room/signal.txt"));
}

TEST(RoomSignalSettings, TheHoldTimeIsANumberInItsRangeOrThreeMinutes) {
    EnvGuard env;
    struct Case {
        char const* value;
        long expected;
    } const cases[] = {
        {"5000", 5000},     {"+2000", 2000},
        {"1000", 1000},     {"600000", 600000},
        {"999", 180000},    {"600001", 180000},
        {" 5000", 180000},  {"5000 ", 180000},
        {"", 180000},       {"+", 180000},
        {"++5000", 180000}, {"-5000", 180000},
        {"5e3", 180000},    {"99999999999999999999", 180000},
    };
    // Both ends of the range count, 1000 and 600000. A value outside it falls back to 180000 and
    // is not moved to the nearest end, so 999 does not become 1000. One leading plus is accepted,
    // but spaces, a second sign or trailing characters make the whole value invalid, as does a
    // number too large to hold.
    for (auto const& c : cases) {
        env.set("TARNOCKROOST_QA_ROOM_HOLD_MS", c.value);
        EXPECT_EQ(room_hold_ms().count(), c.expected) << '"' << c.value << '"';
    }
    env.unset("TARNOCKROOST_QA_ROOM_HOLD_MS");
    EXPECT_EQ(room_hold_ms().count(), 180000);
}

} // namespace
} // namespace roost
