/*
 * Exercises the run of a Steam ticket helper from outside: real child processes, real files and
 * the log are checked after the fact. Most tests write a shell script that plays the helper, pass
 * it to steam_ticket_run and compare the returned ticket or error; others call run_steam_helper
 * directly or use the app binary with a stub library set up through a config file. Cancellation
 * goes through a shared counter or flag, usually raised by a second thread. Later tests cover the
 * library folders, which live as long as something holds them and are otherwise removed by a
 * sweep, and the single request slot.
 */
#include "app/game_link/game_steam_sdk.hpp"
#include "app/game_link/game_steam_ticket.hpp"
#include "base/log.hpp"
#include "platform/single_instance.hpp"
#include "support/process_decoy.hpp"
#include "support/time_scale.hpp"

#include <csignal>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace roost {
namespace {

using namespace std::chrono_literals;

// Seventeen digits, the form steam_ticket_request accepts; the slot test below shows 16 digits, 18
// digits and a trailing letter being refused.
constexpr char const* kOwner = "76561190000000001";

// A file that cannot be opened reads as an empty string, not as an error. The polling loops below
// rely on this to treat "not there yet" and "not written yet" alike.
std::string read_all(Path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool process_gone(pid_t pid) {
    // Reaped, or a zombie of someone else's: either way it no longer runs.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat file means the process has been reaped.
    if (!std::getline(stat, line))
        return true;
    // The state letter follows the command name, which stands in parentheses and may itself hold
    // blanks or parentheses, so the search runs from the right. In "12 (a) b) Z 1" the last ')' is
    // the one after b, and two characters on stands Z.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Polls 2000 times with 5 ms between, so it gives up after ten seconds at the earliest. It is
// meant for processes this one cannot wait for because they are not its children.
bool wait_gone(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        if (process_gone(pid))
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Gives each test a directory of its own and points BASTION_DATA_DIR at it, so log_text reads only
// what that test logged.
class SteamTicket : public ::testing::Test {
protected:
    // The process id and test name keep test processes that run side by side out of each other's
    // directories.
    Path dir = Path(::testing::TempDir()) / ("steam-ticket-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override {
        // A leftover directory with the same name would bring an old log and old pid files into
        // the test.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::setenv("BASTION_DATA_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("BASTION_DATA_DIR");
        std::filesystem::remove_all(dir);
    }

    // A helper stand-in: a shell script that gets the three lines and does `body`.
    Path script(std::string const& body) {
        auto path = dir / "helper.sh";
        // The stream is a temporary, closed at the end of this statement. The script is then
        // complete, and no longer open for writing, which would make Linux refuse to execute it.
        // The ticket path is noted down in ticket-path so that a test can look for the file after
        // the run.
        std::ofstream(path) << "#!/bin/sh\nread owner\nread lib\nread ticket\necho \"$ticket\" > "
                            << (dir / "ticket-path") << "\n"
                            << body << "\n";
        // A file made by ofstream has no execute bit, and the script is started as a program.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // Runs a shell command as the helper with one input line, "in". Standard output is dropped;
    // err and stats go back to the caller.
    HelperOutcome shell(std::string const& text, std::string& err, HelperRunStats& stats,
                        std::chrono::milliseconds deadline = kSteamHelperDeadline, HelperCancel cancel = {}) {
        std::string out;
        return run_steam_helper({.program = "/bin/sh", .args = {"-c", text}}, "in\n", cancel, out, err, stats,
                                deadline);
    }
    std::string log_text() { return read_all(dir / "tarnockroost.log"); }
};

TEST_F(SteamTicket, ExitCodesAndTheTicketFileMapToErrors) {
    test::DecoyLock lock(test::DecoyLock::Mode::Shared);
    using E = SteamTicketError;
    struct Case {
        std::string body;
        std::expected<std::string, E> want;
    };
    // The bodies cover the size limits as well as the exit codes: 2048 bytes come back whole,
    // while 2049 bytes or none count as a missing ticket even with exit 0. Codes without an error
    // of their own, and death by a signal, become WorkerStopped. In the last case a ticket is
    // written, yet the exit code decides.
    Case const cases[] = {
        {"printf abc > \"$ticket\"; exit 0", std::string("abc")},
        {"head -c 2048 /dev/zero > \"$ticket\"; exit 0", std::string(2048, '\0')},
        {"head -c 2049 /dev/zero > \"$ticket\"; exit 0", std::unexpected(E::TicketFileMissing)},
        {": > \"$ticket\"; exit 0", std::unexpected(E::TicketFileMissing)},
        {"exit 0", std::unexpected(E::TicketFileMissing)},
        {"exit 10", std::unexpected(E::SteamNotRunning)},
        {"exit 11", std::unexpected(E::CallbackTimeout)},
        {"exit 12", std::unexpected(E::SdkUnavailable)},
        {"exit 13", std::unexpected(E::GameRunning)},
        {"exit 14", std::unexpected(E::SteamIdMismatch)},
        {"exit 15", std::unexpected(E::NotLoggedOn)},
        {"exit 1", std::unexpected(E::WorkerStopped)},
        {"exit 101", std::unexpected(E::WorkerStopped)},
        {"kill -9 $$", std::unexpected(E::WorkerStopped)},
        {"printf x > \"$ticket.tmp\"; printf y > \"$ticket\"; exit 12", std::unexpected(E::SdkUnavailable)},
    };
    for (auto const& c : cases) {
        // The counter stays at 0, the value passed beside it, so no run here is cancelled.
        std::atomic<std::uint64_t> counter{0};
        auto result = steam_ticket_run(kOwner, "/nowhere/libsteam_api.so", {&counter, 0, nullptr},
                                       {.executable = script(c.body)});
        EXPECT_EQ(result, c.want) << c.body;
        // Neither the ticket nor its temporary sibling stays behind.
        auto path = read_all(dir / "ticket-path");
        // pop_back on an empty string is undefined, so this has to stop the test. What is popped
        // is the newline that echo wrote.
        ASSERT_FALSE(path.empty());
        path.pop_back();
        EXPECT_TRUE(path.find("/tarnockroost-ticket.") != std::string::npos) << path;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.body;
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << c.body;
    }
    // The log gathers the lines of every case, so one reading after the loop is enough.
    auto log = log_text();
    EXPECT_NE(log.find("steam_ticket_helper exit 0 but ticket file absent/empty stage=file_read"),
              std::string::npos);
    EXPECT_NE(log.find("steam_ticket_helper exited code=Some(13)"), std::string::npos);
}

TEST_F(SteamTicket, TheTicketFileIsPrivateToThisUserAndGoesWithItsRun) {
    // The ticket file object lives only inside this lambda. Its path is copied out, and by the
    // time the lambda has returned the object is destroyed, which is what the last check of the
    // test looks at.
    auto path = [] {
        auto file = steam_ticket_file_new().value();
        auto path = file.path();
        struct stat st {};
        // lstat does not follow links, so a symbolic link in place of the file or directory would
        // fail the type checks.
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask 077 keeps the bits of group and others: mode 0600 gives 0, mode 0640 would give
        // 040.
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(::lstat(path.parent_path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        return path;
    }();
    EXPECT_TRUE(
        path.filename().string().starts_with("tarnockroost-ticket." + std::to_string(::getpid()) + "."))
        << path;
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A kill of the app between the helper's write and the end of the run leaves
// the ticket (and maybe the helper's temporary file): a credential on disk.
TEST_F(SteamTicket, TicketsThatEndedProcessesLeftAreSweptByTheNextRun) {
    test::DecoyLock lock(test::DecoyLock::Mode::Shared);
    auto runtime_dir = single_instance_private_dir().value();
    // Yields the pid of a process that has ended. The waitpid matters: without it the child would
    // stay a zombie, and its pid would still name an existing process.
    auto ended = [] {
        pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        ::waitpid(child, nullptr, 0);
        return child;
    };
    // The pid in the name is what tells an abandoned ticket from one in use: pid 4242 and number 7
    // give "tarnockroost-ticket.4242.7.tmp".
    auto name = [](pid_t pid, int n) { return fmt::format("tarnockroost-ticket.{}.{}.tmp", pid, n); };
    auto const killed_app = runtime_dir / name(ended(), 0);
    auto const killed_helper = runtime_dir / name(ended(), 7);
    // A run of another instance that is still going.
    auto const live = runtime_dir / name(::getppid(), 0);
    // Tickets in the names earlier versions wrote, left by a killed run.
    auto const earlier = runtime_dir / "tarnockroost-ticket-0123456789abcdef0123456789ABCDEF.bin";
    auto const earlier_write = runtime_dir / "tarnockroost-ticket-0123456789abcdef0123456789abcdef.bin.tmp";
    // ... and a file that only looks a little like one.
    auto const other = runtime_dir / "tarnockroost-ticket-notes.bin";
    for (auto const& path : {killed_app, killed_helper, live, earlier, earlier_write, other})
        std::ofstream(path) << "ticket";
    std::atomic<std::uint64_t> counter{0};
    // The sweep is part of an ordinary run, and the run must still deliver its own ticket.
    auto ticket = steam_ticket_run(kOwner, "/nowhere/libsteam_api.so", {&counter, 0, nullptr},
                                   {.executable = script("printf abc > \"$ticket\"; exit 0")});
    EXPECT_EQ(ticket, std::string("abc"));
    EXPECT_FALSE(std::filesystem::exists(killed_app));
    EXPECT_FALSE(std::filesystem::exists(killed_helper));
    EXPECT_FALSE(std::filesystem::exists(earlier));
    EXPECT_FALSE(std::filesystem::exists(earlier_write));
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(other));
    // The sweep kept these two on purpose, so the test has to clear them away itself.
    std::filesystem::remove(live);
    std::filesystem::remove(other);
}

TEST_F(SteamTicket, StderrIsKeptBoundedAndLongHexRunsAreRedacted) {
    test::DecoyLock lock(test::DecoyLock::Mode::Shared);
    // The lengths sit on both sides of the limit: a run of 64 hex digits is kept, one of 65 is
    // replaced.
    std::string const hex64(64, 'a'), hex65(65, 'b');
    // The zero bytes are turned into z because z is no hex digit and so cannot be taken for part
    // of a run.
    auto body = "printf '" + hex64 + " " + hex65 + " ' >&2; head -c 600 /dev/zero | tr '\\0' z >&2; exit 12";
    std::atomic<std::uint64_t> counter{0};
    EXPECT_EQ(steam_ticket_run(kOwner, "/nowhere/x.so", {&counter, 0, nullptr}, {.executable = script(body)}),
              std::unexpected(SteamTicketError::SdkUnavailable));
    auto log = log_text();
    // If the log lacks this entry, find gives npos and substr throws, which fails the test here.
    auto line = log.substr(log.find("steam_ticket_helper exited code=Some(12) stderr="));
    line = line.substr(0, line.find('\n'));
    // The redacted run and the z filler appear in one line, so the text was cut first and redacted
    // afterwards. Redacting first would shorten the start to 64 + 1 + 14 + 1 = 80 bytes and leave
    // room for 432 z.
    EXPECT_NE(line.find(hex64 + " <redacted-hex> z"), std::string::npos) << line;
    EXPECT_EQ(line.find(hex65), std::string::npos);
    // 512 bytes were kept: the 131 of the runs and blanks, then 381 of the 600.
    EXPECT_EQ(line.size() - line.find(" z") - 1, 381u);

    // Any character that is no hex digit ends a run: the dash keeps the two runs apart, so the
    // second is measured alone and stays. Below, upper case counts as hex and g does not.
    EXPECT_EQ(redact_hex_runs("x" + hex65 + "-" + hex64), "x<redacted-hex>-" + hex64);
    EXPECT_EQ(redact_hex_runs(std::string(65, 'F') + std::string(3, 'g')), "<redacted-hex>ggg");
}

TEST_F(SteamTicket, AHelperThatHangsIsEndedAtTheDeadlineAndByACancel) {
    std::string err;
    HelperRunStats stats;
    // The shell writes its own pid and then becomes sleep through exec, so the number names the
    // process that hangs.
    auto pid_file = dir / "pid";
    // The pid file appears once the runner has written the input, so a cancel
    // that follows it is seen by the runner's polling.
    auto hang = "read line; echo $$ > " + pid_file.string() + "; exec sleep 60";
    auto outcome = shell(hang, err, stats, 3s);
    EXPECT_EQ(outcome.kind, HelperOutcome::Kind::TimedOut);
    EXPECT_TRUE(stats.job_attached);
    // (On a loaded machine the shell may not have come so far before the deadline.)
    if (auto pid = read_all(pid_file); !pid.empty()) {
        // Checked at once instead of through wait_gone: when the runner returns, its child must
        // already have ended.
        EXPECT_TRUE(process_gone(std::stoi(pid)));
    }

    // The first run's pid file goes before the canceller starts watching for
    // the second run's.
    std::filesystem::remove(pid_file);
    std::atomic<std::uint64_t> counter{0};
    std::thread canceller([&] {
        // The shell's redirection creates the file before echo fills it, so existence alone is not
        // enough; stoi below would throw on an empty text.
        while (!std::filesystem::exists(pid_file) || read_all(pid_file).empty())
            std::this_thread::sleep_for(1ms);
        // The counter moves from 0 to 1 and no longer equals the value the run was given, which
        // cancels it.
        counter.fetch_add(1);
    });
    auto cancelled = shell(hang, err, stats, kSteamHelperDeadline, {&counter, 0, nullptr});
    canceller.join();
    EXPECT_EQ(cancelled.kind, HelperOutcome::Kind::Cancelled);
    EXPECT_GT(stats.poll_count, 0u);
    EXPECT_TRUE(process_gone(std::stoi(read_all(pid_file))));

    // A run asked to stop before it starts starts nothing.
    std::atomic<bool> flag{true};
    // The flag alone is enough here, with a null counter.
    EXPECT_EQ(shell("exit 0", err, stats, 1s, {nullptr, 0, &flag}).kind, HelperOutcome::Kind::Cancelled);
}

TEST_F(SteamTicket, TheHelperDiesWithThePollingThreadsProcess) {
    auto pid_file = dir / "pid";
    // The forked process plays the app. It blocks in run_steam_helper until it is killed, and
    // leaves through _exit so that it can never go on into the test framework's own code.
    pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        std::string out, err;
        HelperRunStats stats;
        (void)run_steam_helper(
            {.program = "/bin/sh", .args = {"-c", "echo $$ > " + pid_file.string() + "; exec sleep 60"}}, "",
            {}, out, err, stats);
        ::_exit(0);
    }
    // The wait has a limit, so a helper that never starts gives a failure and not an endless test.
    auto const deadline = std::chrono::steady_clock::now() + test::scaled(20s);
    while (read_all(pid_file).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    if (read_all(pid_file).empty()) {
        ::kill(parent, SIGKILL);
        ::waitpid(parent, nullptr, 0);
        FAIL() << "the helper never started";
    }
    auto helper = std::stoi(read_all(pid_file));
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    // The helper is a grandchild and cannot be waited for with waitpid, so its end is looked up in
    // /proc.
    EXPECT_TRUE(wait_gone(helper));
}

TEST_F(SteamTicket, TheHelperHoldsItsStandardStreamsAndItsOwnFilesOnly) {
    test::DecoyLock lock(test::DecoyLock::Mode::Shared);
    // What the app holds without close-on-exec: connections and internal pipes.
    int pair[2], pipe_fds[2];
    // None of these descriptors is marked close-on-exec, so a plain fork and exec would hand them
    // to the helper.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::pipe(pipe_fds), 0);
    int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(tcp, 0);
    auto sdk = steam_sdk_prepare(dir).value();
    auto listing = dir / "fds";
    // The stub library takes its settings from the file named in the environment variable; fds=
    // says where to write the list of open descriptors. The variable is set before the run so that
    // the helper inherits it.
    std::ofstream(dir / "stub.conf") << "fds=" << listing.string() << "\n";
    ::setenv("ROOST_STEAM_STUB_CONFIG", (dir / "stub.conf").c_str(), 1);
    std::atomic<std::uint64_t> counter{0};
    auto ticket = steam_ticket_run(kOwner, sdk->library_path(), {&counter, 0, nullptr},
                                   {.executable = Path(ROOST_APP_BINARY)});
    ::unsetenv("ROOST_STEAM_STUB_CONFIG");
    for (int fd : {pair[0], pair[1], pipe_fds[0], pipe_fds[1], tcp})
        ::close(fd);
    EXPECT_TRUE(ticket.has_value());

    // What the library saw its process hold, read from /proc.
    std::map<int, std::string> held;
    // Each line holds a number, a blank and the target. The split is at the first blank, so a
    // target may contain blanks.
    std::istringstream lines(read_all(listing));
    for (std::string line; std::getline(lines, line);)
        held[std::stoi(line.substr(0, line.find(' ')))] = line.substr(line.find(' ') + 1);
    // Indexing the map would quietly add empty entries for absent descriptors, so their presence
    // is settled first.
    ASSERT_TRUE(held.contains(0) && held.contains(1) && held.contains(2)) << read_all(listing);
    // Input carries the three lines to the helper and the error stream brings back text for the
    // log, so both are pipes. Standard output is not collected in this run.
    EXPECT_TRUE(held[0].starts_with("pipe:")) << held[0];
    EXPECT_EQ(held[1], "/dev/null");
    EXPECT_TRUE(held[2].starts_with("pipe:")) << held[2];
    // Beside them only the helper's own: the checked library and its folder.
    for (auto const& [fd, target] : held) {
        if (fd > 2) {
            EXPECT_TRUE(target.starts_with(sdk->folder_path().string())) << fd << " " << target;
        }
    }
}

TEST_F(SteamTicket, AHelperEndedMidRunLeavesNothingOnceItsRuntimeGoes) {
    test::DecoyLock lock(test::DecoyLock::Mode::Shared);
    auto sdk = steam_sdk_prepare(dir).value();
    auto folder = sdk->folder_path();
    auto stub_log = dir / "stub.log";
    // hang=init makes the stub stop inside its init call, and log= names the file where the
    // canceller sees that this point was reached.
    std::ofstream(dir / "stub.conf") << "hang=init\nlog=" << stub_log.string() << "\n";
    ::setenv("ROOST_STEAM_STUB_CONFIG", (dir / "stub.conf").c_str(), 1);
    // Cancelled once the helper hangs inside the library, its steam_appid.txt in place.
    // A run that ends before the library (a refusal, say) ends the wait too,
    // so the test fails on its answer instead of hanging.
    std::atomic<std::uint64_t> counter{0};
    std::atomic<bool> run_ended{false};
    std::thread canceller([&] {
        while (!run_ended && read_all(stub_log).find("init ") == std::string::npos)
            std::this_thread::sleep_for(2ms);
        counter.fetch_add(1);
    });
    auto ticket = steam_ticket_run(kOwner, sdk->library_path(), {&counter, 0, nullptr},
                                   {.executable = Path(ROOST_APP_BINARY)});
    // Must come before the join: if the stub never logged its init, the canceller would otherwise
    // loop forever.
    run_ended = true;
    canceller.join();
    ::unsetenv("ROOST_STEAM_STUB_CONFIG");
    EXPECT_EQ(ticket, std::unexpected(SteamTicketError::Cancelled));
    // The helper was ended before it could tidy up, so the file is still there. Releasing the
    // runtime then removes the folder together with this leftover.
    EXPECT_TRUE(std::filesystem::exists(folder / "steam_appid.txt"));
    sdk.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(SteamTicket, TheSweepRemovesTheLibraryFoldersNobodyHolds) {
    // Left by a killed app: the library copy and a helper's steam_appid.txt.
    auto stale = dir / ("game-sdk-" + steam_random_hex32());
    std::filesystem::create_directory(stale);
    std::ofstream(stale / std::string(kSteamLibraryFileName)) << "image";
    std::ofstream(stale / "steam_appid.txt") << "42";
    auto empty = dir / ("game-sdk-" + steam_random_hex32());
    std::filesystem::create_directory(empty);
    // In use: a live runtime's, and one whose helper still runs after its app went.
    auto live = steam_sdk_prepare(dir).value();
    auto helpers = dir / ("game-sdk-" + steam_random_hex32());
    std::filesystem::create_directory(helpers);
    // The descriptor stands for a helper that has outlived its app: the folder counts as in use
    // until it is closed.
    int helper_hold = steam_sdk_folder_hold(helpers);
    ASSERT_GE(helper_hold, 0);
    // Not ours: other names, and a link that is not followed.
    auto outside = dir / "outside";
    std::filesystem::create_directory(outside);
    std::ofstream(outside / "keep") << "x";
    // The link has a fitting name, so only its being a link keeps the sweep away from the target's
    // contents.
    std::filesystem::create_directory_symlink(outside, dir / ("game-sdk-" + steam_random_hex32()));
    std::filesystem::create_directory(dir / "game-sdk-notours");
    // The right length, but in upper case, which the folder sweep does not take as one of its
    // names.
    std::filesystem::create_directory(dir / ("game-sdk-" + std::string(32, 'A')));

    // The two are stale and empty. The folder held by descriptor goes in the second sweep, after
    // the close.
    EXPECT_EQ(steam_sdk_sweep(dir), 2u);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(empty));
    EXPECT_TRUE(std::filesystem::exists(live->library_path()));
    EXPECT_TRUE(std::filesystem::exists(helpers));
    EXPECT_TRUE(std::filesystem::exists(outside / "keep"));
    EXPECT_TRUE(std::filesystem::exists(dir / "game-sdk-notours"));
    EXPECT_TRUE(std::filesystem::exists(dir / ("game-sdk-" + std::string(32, 'A'))));
    ::close(helper_hold);
    EXPECT_EQ(steam_sdk_sweep(dir), 1u);
    EXPECT_FALSE(std::filesystem::exists(helpers));
    // A directory that does not exist counts as nothing to sweep and raises no error.
    EXPECT_EQ(steam_sdk_sweep(dir / "missing"), 0u);
}

// The real maker, with a sweep run in the moment between its mkdir and its
// hold: the sweep leaves the folder, and the maker goes on to use it.
TEST_F(SteamTicket, AFolderStillBeingMadeIsLeftToTheNextSweep) {
    // Both stay empty unless the hook runs, which tells "never called" apart from "swept nothing".
    std::optional<std::size_t> swept_while_made;
    std::optional<bool> there_while_made;
    steam_sdk_set_making_hook([&](Path const& folder) {
        swept_while_made = steam_sdk_sweep(dir);
        there_while_made = std::filesystem::exists(folder);
    });
    auto made = steam_sdk_prepare(dir);
    // Cleared before the first ASSERT, which may leave the function: the hook refers to locals of
    // this test.
    steam_sdk_set_making_hook({});
    ASSERT_TRUE(swept_while_made) << "the maker never reached its folder";
    EXPECT_EQ(*swept_while_made, 0u);
    EXPECT_TRUE(*there_while_made);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(std::filesystem::exists((*made)->library_path()));
    // Held from then on, the folder outlives the next sweep too; once let go, it is gone.
    EXPECT_EQ(steam_sdk_sweep(dir), 0u);
    auto const folder = (*made)->folder_path();
    EXPECT_TRUE(std::filesystem::exists(folder));
    // Resets the pointer inside the expected, which was the last holder of the folder.
    made->reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(SteamTicket, RunnerFailuresBeforeAChildExists) {
    std::string out, err;
    HelperRunStats stats;
    // Input of 4097 bytes is refused by the runner itself, hence a failure kind but no system
    // error number.
    auto big = run_steam_helper({.program = "/bin/true"}, std::string(4097, 'x'), {}, out, err, stats);
    EXPECT_EQ(big.kind, HelperOutcome::Kind::Failed);
    EXPECT_EQ(big.failure.stage, "pipe_create");
    EXPECT_EQ(big.failure.os_error, std::nullopt);
    EXPECT_EQ(big.failure.kind, "InvalidInput");
    auto missing = run_steam_helper({.program = dir / "no-such-program"}, "x", {}, out, err, stats);
    EXPECT_EQ(missing.kind, HelperOutcome::Kind::Failed);
    EXPECT_EQ(missing.failure.stage, "spawn");
    // The failed start comes back to the caller as a spawn failure with its errno, not as an exit
    // code of a child.
    EXPECT_EQ(missing.failure.os_error, ENOENT);
    // Output beyond its cap.
    auto large = run_steam_helper(
        {.program = "/bin/sh", .args = {"-c", "head -c 5000 /dev/zero"}, .stdout_pipe = true}, "", {}, out,
        err, stats);
    EXPECT_EQ(large.kind, HelperOutcome::Kind::OutputTooLarge);
    // The 5000 bytes exceed the cap; the part up to the cap is still handed over.
    EXPECT_EQ(out.size(), kSteamHelperStdoutKept);
    // The child's environment is the one given, this process's is untouched.
    out.clear();
    auto env = run_steam_helper({.program = "/bin/sh",
                                 .args = {"-c", "printf %s \"$ROOST_ONLY_CHILD\""},
                                 .environment = std::vector<std::string>{"ROOST_ONLY_CHILD=yes"},
                                 .stdout_pipe = true},
                                "", {}, out, err, stats);
    EXPECT_EQ(env.kind, HelperOutcome::Kind::Succeeded);
    EXPECT_EQ(env.stdout_text, "yes");
    EXPECT_EQ(std::getenv("ROOST_ONLY_CHILD"), nullptr);
}

TEST_F(SteamTicket, OneRequestHoldsTheSlotAtATime) {
    auto sdk = steam_sdk_prepare(dir).value();
    // One digit short, one too many, and the right length with a letter at the end.
    for (auto bad : {"7656119000000000", "765611900000000011", "7656119000000000x"})
        EXPECT_EQ(steam_ticket_request(bad, sdk, 0ms), std::unexpected(SteamTicketError::InvalidOwner));
    auto first = steam_ticket_request(kOwner, sdk).value();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(steam_ticket_request(kOwner, sdk), std::unexpected(SteamTicketError::Busy));
    // Only a lower bound: the second request must wait out the default time before it gives up.
    EXPECT_GE(std::chrono::steady_clock::now() - started, kSteamTicketSlotWait);
    // A run task still holding the token keeps the slot; ending the session stops its run.
    auto token = first->slot_token();
    // Counter and flag are fetched before the session goes, so that its effect on them can be read
    // afterwards.
    auto counter = first->cancel_counter();
    auto flag = first->cancel_flag();
    first.reset();
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(counter->load(), 1u);
    EXPECT_EQ(steam_ticket_request(kOwner, sdk, 100ms), std::unexpected(SteamTicketError::Busy));
    // Lets go of the slot while the request below is already waiting. The 60 s there is only an
    // upper bound; the request should succeed soon after the 200 ms.
    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        token.reset();
    });
    EXPECT_TRUE(steam_ticket_request(kOwner, sdk, 60s));
    release.join();
}

TEST_F(SteamTicket, SdkFoldersAreFreshPrivateAndGoWithTheirLastHolder) {
    // A relative path, a missing directory and a link to a good directory are refused alike, and
    // the missing one is not created.
    EXPECT_EQ(steam_sdk_prepare("relative/dir").error(), "sdk_path");
    EXPECT_EQ(steam_sdk_prepare(dir / "missing").error(), "sdk_path");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    std::filesystem::create_directory_symlink(dir, dir / "link");
    EXPECT_EQ(steam_sdk_prepare(dir / "link").error(), "sdk_path");
    auto a = steam_sdk_prepare(dir).value();
    auto b = steam_sdk_prepare(dir).value();
    EXPECT_NE(a->folder_path(), b->folder_path());
    EXPECT_TRUE(a->folder_path().filename().string().starts_with("game-sdk-"));
    // "game-sdk-" has 9 characters, followed by 32 random hex digits.
    EXPECT_EQ(a->folder_path().filename().string().size(), 9u + 32u);
    struct stat st {};
    ASSERT_EQ(::stat(a->folder_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(a->library_path().c_str(), &st), 0);
    // The copy of the library is readable by its owner only and writable by nobody, and the folder
    // around it is closed to other users.
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), steam_library_image().size());
    auto folder = a->folder_path();
    a.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

} // namespace
} // namespace roost
