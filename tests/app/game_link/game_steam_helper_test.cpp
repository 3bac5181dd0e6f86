/*
 * Runs the application as its own Steam ticket helper against a stub of the Steam library. The
 * parent sends three lines on standard input, and the helper checks them, the library file and the
 * process table before it asks Steam, then writes the ticket file. The answer comes back as an
 * exit code, with some detail on stderr. The stub reads its answers from a configuration file and
 * logs its calls, which lets the tests prove that Steam was not asked. A few tests call the
 * helper's function in their own process to see what it leaves behind.
 */
#include "app/game_link/game_steam_helper.hpp"
#include "app/game_link/game_steam_sdk.hpp"
#include "app/game_link/game_steam_ticket.hpp"
#include "app/qa/qa_mode.hpp"
#include "support/process_decoy.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

// POSIX asks programs to declare this themselves; it is read below to copy the test's environment
// for the child.
extern char** environ;

namespace roost {
namespace {

constexpr char const* kOwner = "76561190000000001";

// A file that cannot be opened reads as empty. The checks that the log holds no "init " rely on
// this, because the stub may never have created it.
std::string read_all(Path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Prepares a folder, a staged process table and an unpacked library for each test, and offers
// run() and exit_code() to start the helper on them.
class SteamHelper : public ::testing::Test {
protected:
    Path dir = Path(::testing::TempDir()) / ("steam-helper-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::shared_ptr<SteamSdkRuntime> sdk;
    Path config = dir / "stub.conf";
    Path stub_log = dir / "stub.log";
    Path ticket = dir / "ticket.bin";
    // The helper's game check reads this test's own process table, not the
    // machine's, where other test programs run game decoys of their own.
    Path profile = qa_temp_folder() / ("tarnockroost-qa-steam-helper-" + std::to_string(::getpid()));
    // Optional because it has to be built inside SetUp, after the old folder has been removed.
    std::optional<test::FakeProc> processes;

    void SetUp() override {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        processes.emplace(dir / "proc");
        sdk = steam_sdk_prepare(dir).value();
        configure("");
    }
    void TearDown() override {
        // Released first, since the prepared library lies under the folder that is removed next.
        sdk.reset();
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(profile);
    }

    // The two entries work as a pair: the staged process table is used only together with a
    // throw-away profile.
    std::vector<std::string> staged_env() const {
        return {"BASTION_DATA_DIR=" + profile.string(),
                "TARNOCKROOST_QA_PROC_ROOT=" + processes->root().string()};
    }

    // Writes the file anew, so answers set by an earlier call do not carry over; the log path is
    // needed each time.
    void configure(std::string const& lines) {
        std::ofstream(config) << "log=" << stub_log.string() << "\n" << lines;
    }

    // The order is fixed: owner, library path, ticket path, each ended by a newline.
    std::string input(std::string_view owner = kOwner) const {
        return std::string(owner) + "\n" + sdk->library_path().string() + "\n" + ticket.string() + "\n";
    }

    struct Run {
        HelperOutcome outcome;
        std::string stderr_text;
    };
    // The real executable as the helper, with the stub's configuration in its environment.
    Run run(std::string const& payload, std::vector<std::string> extra_env = {}) {
        // Tells whether the caller brings its own value for a name. The "=" is part of the
        // comparison, so a longer name with the same beginning does not match.
        auto given = [&](std::string_view entry) {
            auto name = entry.substr(0, entry.find('=') + 1);
            return std::ranges::any_of(extra_env, [&](auto const& e) { return e.starts_with(name); });
        };
        std::vector<std::string> env;
        // Copies the environment without the three names set below. Two entries for one name would
        // leave it to the lookup which of them counts.
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("ROOST_STEAM_STUB_CONFIG=") &&
                !std::string_view(*e).starts_with("BASTION_DATA_DIR=") &&
                !std::string_view(*e).starts_with("TARNOCKROOST_QA_PROC_ROOT="))
                env.emplace_back(*e);
        env.push_back("ROOST_STEAM_STUB_CONFIG=" + config.string());
        // A caller can replace a staged entry, also with an empty value: "BASTION_DATA_DIR=" takes
        // the profile away.
        for (auto const& entry : staged_env())
            if (!given(entry))
                env.push_back(entry);
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        HelperCommand command{.program = ROOST_APP_BINARY, .args = {"--steam-ticket"}, .environment = env};
        std::string out, err;
        HelperRunStats stats;
        std::atomic<bool> flag{false};
        auto outcome = run_steam_helper(command, payload, {nullptr, 0, &flag}, out, err, stats);
        return {outcome, err};
    }
    // An outcome that is neither success nor an exit gives -1, which equals none of the codes the
    // tests expect.
    int exit_code(std::string const& payload) {
        auto r = run(payload);
        return r.outcome.kind == HelperOutcome::Kind::Succeeded ? 0
               : r.outcome.kind == HelperOutcome::Kind::Exited  ? r.outcome.exit_code
                                                                : -1;
    }
};

// Sets the stub to one answer per row and checks exit code, stderr and the files left behind.
TEST_F(SteamHelper, EveryExitCodeOfTheSteamClientsAnswers) {
    struct Case {
        std::string config;
        int code;
        std::string stderr_start;
    };
    // The codes sort by cause: 10 for a failed initialisation, 11 for a callback that never comes,
    // 12 for an unusable ticket, 14 for another account and 15 for a user who is not logged on. A
    // ticket of 2048 bytes is accepted, 0 and 2049 are not. The message loses its outer blanks,
    // and its tab becomes a space.
    Case const cases[] = {
        {"", 0, ""},
        {"foreign_callbacks=3\n", 0, ""},
        {"ticket_size=2048\n", 0, ""},
        {"init_result=3\ninit_message=  no\tsteam client  \n", 10,
         "steam_init_failed code=3 msg=no steam client"},
        {"result=2\n", 12, ""},
        {"ticket_size=0\n", 12, ""},
        {"ticket_size=2049\n", 12, ""},
        {"ticket_handle=0\n", 12, ""},
        {"steam_id=76561190000000002\n", 14, ""},
        {"logged_on=false\n", 15, "steam_user_unavailable logged_on=false"},
        {"user=absent\n", 15, "steam_user_unavailable logged_on=false"},
        {"callback=never\n", 11, ""},
    };
    for (auto const& c : cases) {
        configure(c.config);
        // A ticket left by the row before would pass for a new one.
        std::filesystem::remove(ticket);
        auto r = run(input());
        int code = r.outcome.kind == HelperOutcome::Kind::Succeeded ? 0 : r.outcome.exit_code;
        EXPECT_EQ(code, c.code) << c.config;
        // Each text starts with the empty string, so rows without an expected text do not check
        // stderr.
        EXPECT_TRUE(r.stderr_text.starts_with(c.stderr_start)) << c.config << ": " << r.stderr_text;
        // The ticket file exists exactly when the code is 0, and the temporary file beside it is
        // gone either way, so a reader does not meet half a ticket.
        EXPECT_EQ(std::filesystem::exists(ticket), c.code == 0) << c.config;
        EXPECT_FALSE(std::filesystem::exists(ticket.string() + ".tmp")) << c.config;
    }
    configure("");
    std::filesystem::remove(ticket);
    ASSERT_EQ(exit_code(input()), 0);
    // The ticket names the owner, so the file can be matched to the account that was asked for.
    EXPECT_EQ(read_all(ticket), std::string("roost-steam-stub-ticket:") + kOwner);
    // Shut down after every successful initialisation; steam_appid.txt gone again.
    EXPECT_NE(read_all(stub_log).find("shutdown"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(sdk->folder_path() / "steam_appid.txt"));
}

TEST_F(SteamHelper, InputIsCheckedLineByLine) {
    auto lib = sdk->library_path().string();
    auto out = ticket.string();
    // Lines ended by CR LF are read like those ended by LF.
    std::string const crlf = std::string(kOwner) + "\r\n" + lib + "\r\n" + out + "\r\n";
    EXPECT_EQ(exit_code(crlf), 0);
    std::filesystem::remove(ticket);
    // Exactly 4096 bytes are read; one more is refused.
    auto padded = [&](std::size_t size) {
        // Fills the ticket path with slashes up to the wanted size. Repeated slashes name the same
        // file, so the input grows while its meaning stays.
        auto head = std::string(kOwner) + "\n" + lib + "\n" + dir.string();
        auto tail = std::string("/ticket.bin\n");
        return head + std::string(size - head.size() - tail.size(), '/') + tail;
    };
    EXPECT_EQ(exit_code(padded(4096)), 0);
    // (The runner never sends more than 4096 bytes; the helper refuses them all the same.)
    EXPECT_EQ(steam_ticket_helper_run(padded(4097)), 12);
    // The successful runs above did initialise the stub; their log has to go before its emptiness
    // can prove anything.
    std::filesystem::remove(stub_log);
    // One flaw per entry: a plus sign in the owner, 16 digits instead of 17, a fourth line, a
    // relative library path, a relative ticket path, an empty library line, ".." inside the
    // library path, and a byte that is not UTF-8.
    for (auto const& bad :
         {"+7656119000000001\n" + lib + "\n" + out + "\n",
          std::string("7656119000000000") + "\n" + lib + "\n" + out + "\n", input() + "extra\n",
          std::string(kOwner) + "\nrelative/libsteam_api.so\n" + out + "\n",
          std::string(kOwner) + "\n" + lib + "\nticket.bin\n", std::string(kOwner) + "\n\n" + out,
          std::string(kOwner) + "\n" +
              (sdk->folder_path() / ".." / sdk->folder_path().filename() / kSteamLibraryFileName).string() +
              "\n" + out + "\n",
          std::string("\xff") + "\n" + lib + "\n" + out + "\n"})
        EXPECT_EQ(exit_code(bad), 12) << bad;
    EXPECT_EQ(read_all(stub_log).find("init "), std::string::npos) << "Steam was asked";
}

// The library is judged by its content and its path, not by its name, because loading it means
// running its code.
TEST_F(SteamHelper, OnlyTheCarriedLibraryIsLoaded) {
    auto other = dir / "other";
    std::filesystem::create_directories(other);
    std::filesystem::permissions(other, std::filesystem::perms::owner_all);
    auto image = steam_library_image();
    auto changed = std::string(reinterpret_cast<char const*>(image.data()), image.size());
    // Flips one bit in the middle. Size and name stay right, so comparing those alone would not
    // notice.
    changed[changed.size() / 2] ^= 1;
    std::ofstream(other / kSteamLibraryFileName, std::ios::binary) << changed;
    EXPECT_EQ(exit_code(std::string(kOwner) + "\n" + (other / kSteamLibraryFileName).string() + "\n" +
                        ticket.string() + "\n"),
              12);
    // A folder on the way that is a link.
    std::filesystem::create_directory_symlink(sdk->folder_path(), dir / "linked");
    EXPECT_EQ(exit_code(std::string(kOwner) + "\n" + (dir / "linked" / kSteamLibraryFileName).string() +
                        "\n" + ticket.string() + "\n"),
              12);
    EXPECT_EQ(read_all(stub_log).find("init "), std::string::npos);

    // What was checked is what the descriptor holds, whatever the name points at later.
    auto fd = verify_steam_library(sdk->library_path());
    ASSERT_TRUE(fd);
    std::filesystem::rename(other / kSteamLibraryFileName, dir / "swapped.so");
    // Renaming into a folder needs write access to it, so the folder is opened up for its owner
    // first.
    std::filesystem::permissions(sdk->folder_path(), std::filesystem::perms::owner_all);
    std::filesystem::rename(dir / "swapped.so", sdk->library_path());
    // The descriptor still yields the carried image after the swap, while a new check by name,
    // below, meets the changed file and fails.
    EXPECT_EQ(read_all("/proc/self/fd/" + std::to_string(*fd)),
              std::string(reinterpret_cast<char const*>(image.data()), image.size()));
    EXPECT_FALSE(verify_steam_library(sdk->library_path()));
    ::close(*fd);
}

TEST_F(SteamHelper, RefusesWhileTheGameRunsWithoutAskingSteam) {
    // Run through a compatibility layer: `comm` is cut short, argv[0] is a Windows path.
    processes->add(4242, "TarnockClient-W", "Z:\\games\\Tarnock\\TarnockClient-Win64-Shipping.exe");
    EXPECT_EQ(exit_code(input()), 13);
    EXPECT_EQ(read_all(stub_log).find("init "), std::string::npos);
}

TEST_F(SteamHelper, AGameElsewhereOnTheMachineCountsOutsideAThrowAwayProfileOnly) {
    // A game client of some other program on this machine, as the real /proc shows it.
    test::DecoyLock lock(test::DecoyLock::Mode::Exclusive);
    test::Decoy game("TarnockClient-Win64-Shipping.exe");
    // The decoy runs on this machine, yet the helper succeeds: it read the staged table, which has
    // no game in it.
    EXPECT_EQ(exit_code(input()), 0);
    // Without this the ticket of the first run would make the last check of this test fail.
    std::filesystem::remove(ticket);
    // Without a throw-away profile the staged table is ignored and the machine's is read.
    auto r = run(input(), {"BASTION_DATA_DIR="});
    EXPECT_EQ(r.outcome.kind, HelperOutcome::Kind::Exited);
    EXPECT_EQ(r.outcome.exit_code, 13);
    EXPECT_FALSE(std::filesystem::exists(ticket));
}

TEST_F(SteamHelper, TheEnvironmentAndTheWorkingFolderComeBack) {
    // The helper's function runs inside the test process here, so the variables that run() would
    // give to a child are set on the process itself.
    for (auto const& entry : staged_env()) {
        auto eq = entry.find('=');
        ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    ::setenv("ROOST_STEAM_STUB_CONFIG", config.c_str(), 1);
    ::setenv("SteamAppId", "earlier", 1);
    ::unsetenv("SteamGameId");
    // Taken before the call, which moves to the library's folder while Steam is asked.
    auto cwd = std::filesystem::current_path();
    // A steam_appid.txt already there is neither replaced nor removed.
    std::filesystem::permissions(sdk->folder_path(), std::filesystem::perms::owner_all);
    std::ofstream(sdk->folder_path() / "steam_appid.txt") << "mine";
    EXPECT_EQ(steam_ticket_helper_run(input()), 0);
    EXPECT_STREQ(std::getenv("SteamAppId"), "earlier");
    // A variable that was not set before must be unset again, not left as an empty one.
    EXPECT_EQ(std::getenv("SteamGameId"), nullptr);
    EXPECT_EQ(std::filesystem::current_path(), cwd);
    EXPECT_EQ(read_all(sdk->folder_path() / "steam_appid.txt"), "mine");
    // While Steam was asked, both named the game and the library's folder was the working one.
    auto log = read_all(stub_log);
    EXPECT_NE(log.find("SteamAppId=2873880 SteamGameId=2873880 cwd=" + sdk->folder_path().string()),
              std::string::npos)
        << log;
    ::unsetenv("ROOST_STEAM_STUB_CONFIG");
    ::unsetenv("SteamAppId");
    ::unsetenv("BASTION_DATA_DIR");
    ::unsetenv("TARNOCKROOST_QA_PROC_ROOT");
}

// In an owned QA profile a switch lets the helper write a fixed ticket, so the steps around it can
// be tested without a Steam client.
TEST_F(SteamHelper, TheQaRouteWritesAFakeTicketWithoutSteam) {
    auto profile = Path(qa_temp_folder()) / ("tarnockroost-qa-helper-" + std::to_string(::getpid()));
    std::filesystem::create_directories(profile);
    std::filesystem::permissions(profile, std::filesystem::perms::owner_all);
    // A path that does not exist: success below proves that the library was never opened.
    auto missing = profile / "missing" / kSteamLibraryFileName;
    auto payload = "0\n" + missing.string() + "\n" + ticket.string() + "\n";
    auto env = std::vector<std::string>{"BASTION_DATA_DIR=" + profile.string(),
                                        "TARNOCKROOST_QA_HELPER_HOLD_MS=+50"};
    auto held = run(payload, env);
    // The profile alone changes nothing. The missing library and the owner "0" still lead to 12
    // until the switch for the fake ticket is added.
    EXPECT_EQ(held.outcome.exit_code, 12);
    env.push_back("TARNOCKROOST_QA_HELPER_FAKE_TICKET=1");
    auto faked = run(payload, env);
    EXPECT_EQ(faked.outcome.kind, HelperOutcome::Kind::Succeeded);
    EXPECT_EQ(read_all(ticket), std::string(240, 'A'));
    // Without an owned profile the owner "0" is refused.
    std::filesystem::remove(ticket);
    // The reverse case: the switch is set but the profile is gone, and the switch has no effect.
    auto plain = run(payload, {"BASTION_DATA_DIR=", "TARNOCKROOST_QA_HELPER_FAKE_TICKET=1"});
    EXPECT_EQ(plain.outcome.exit_code, 12);
    EXPECT_FALSE(std::filesystem::exists(ticket));
    // This local folder is not the fixture's profile, so TearDown would not remove it.
    std::filesystem::remove_all(profile);
}

// The library fills a fixed buffer of characters, and its text may hold any bytes; the result must
// fit on one line of stderr.
TEST(SteamHelperText, InitMessagesAreOneCleanLine) {
    std::string buffer(1024, '\0');
    buffer.replace(0, 14, " bad\x01pipe\xff \n");
    // The text ends at the first NUL. The control byte 0x01 becomes a space, the invalid byte 0xff
    // becomes U+FFFD, and the outer blanks and the newline are dropped.
    EXPECT_EQ(steam_init_message_text(buffer), "bad pipe\xef\xbf\xbd");
    // A full buffer has no NUL at all, so its size has to be the limit.
    EXPECT_EQ(steam_init_message_text(std::string(1024, 'x')), std::string(1024, 'x'));
}

} // namespace
} // namespace roost
