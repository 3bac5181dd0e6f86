/*
 * Scans a process table for the game client and the Steam client and tells found, not found and
 * scan failed apart. The tests hand game_process_check a predicate and a folder laid out like
 * /proc; the last test leaves the folder out and lets the scan meet real decoy processes.
 * game_running_check turns the same scan into a three-way answer.
 */
#include "app/game_link/game_process.hpp"
#include "support/process_decoy.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

class GameProcessCheck : public ::testing::Test {
protected:
    // Process id and test name keep test programs that run side by side out of each other's
    // folders.
    Path root =
        Path(::testing::TempDir()) / ("game-proc-" + std::to_string(::getpid()) + "-" +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::remove_all(root); }
    void TearDown() override { std::filesystem::remove_all(root); }
};

TEST_F(GameProcessCheck, NamesAreComparedWholeWithAsciiCaseIgnored) {
    struct Case {
        std::string comm;
        std::string argv0;
        bool game;
        bool steam;
    };
    // A name counts whole, from comm or from the part of argv[0] after the last separator.
    // "Z:\g\Old-TarnockClient-Win64-Shipping.exe" fails on its prefix, and a trailing backslash
    // leaves an empty last part.
    Case const cases[] = {
        {"bash", "", false, false},
        {"steam", "", false, true},
        {"Steam", "/home/u/.steam/ubuntu12_32/STEAM", false, true},
        // Wine and Proton give a Windows program its Windows path: either separator ends a folder.
        {"wine64", "C:\\Program Files\\steam.exe", false, true},
        {"TarnockClient-W", "Z:\\home\\u\\Games\\Tarnock\\TarnockClient-Win64-Shipping.exe", true, false},
        {"TarnockClient-W", "z:\\g\\tarnockclient-win64-shipping.exe", true, false},
        {"wine-preloader", "/opt/proton/drive_c\\Tarnock/bin\\TarnockClient-Win64-Shipping.exe", true, false},
        {"TarnockClient-W", "Z:\\g\\TarnockClient-Win64-Shipping.exe\\", false, false},
        {"TarnockClient-W", "Z:\\g\\Old-TarnockClient-Win64-Shipping.exe", false, false},
        {"wine64", "/opt/wine/steam.exe", false, true},
        {"steamwebhelper", "", false, false},
        {"steam.exe.bak", "", false, false},
        {"TarnockClient-W", "Z:/games/TARNOCKCLIENT-WIN64-SHIPPING.EXE", true, false},
        {"TarnockClient-W", "/g/TarnockClient-Win64-Shipping.exe.old", false, false},
        {"TarnockClient-Win64-Shipping", "", false, false},
    };
    for (auto const& c : cases) {
        // Starts each row with an empty table, so no entry of the row before can match.
        std::filesystem::remove_all(root);
        test::FakeProc proc(root);
        proc.add(1, "init", "/sbin/init");
        proc.add(4242, c.comm, c.argv0);
        EXPECT_EQ(game_process_check(is_game_client_process, root), c.game) << c.comm << " " << c.argv0;
        EXPECT_EQ(game_process_check(is_steam_client_process, root), c.steam) << c.comm << " " << c.argv0;
    }
}

TEST_F(GameProcessCheck, EntriesThatAreNoProcessOrHaveGoneArePassedOver) {
    test::FakeProc proc(root);
    // Holds a matching comm, but its name is no process number, so it must not count.
    std::filesystem::create_directories(root / "self");
    std::ofstream(root / "self" / "comm") << "steam\n";
    std::filesystem::create_directories(root / "77"); // ended while the scan ran: nothing to read
    std::ofstream(root / "steam") << "";
    EXPECT_EQ(game_process_check(is_steam_client_process, root), false);
    // A real entry beside the odd ones is still found, so they are skipped and do not end the
    // scan.
    proc.add(78, "steam");
    EXPECT_EQ(game_process_check(is_steam_client_process, root), true);
}

TEST_F(GameProcessCheck, AScanThatCannotBeMadeFails) {
    // A failed scan must not look like "not running", or a caller would go ahead while the game
    // may be open.
    EXPECT_EQ(game_process_check(is_steam_client_process, root / "missing"),
              std::unexpected(ProcessCheckFailed{}));
    EXPECT_EQ(game_running_check(root / "missing"), GameRunningCheck::ProcessCheckFailed);
}

TEST_F(GameProcessCheck, TheRealScanFindsDecoysByTheirArgvZero) {
    // Decoys are visible to the whole machine. Without the exclusive lock, one from another test
    // program could spoil the Closed checks.
    test::DecoyLock lock(test::DecoyLock::Mode::Exclusive);
    EXPECT_EQ(game_running_check(), GameRunningCheck::Closed);
    {
        test::Decoy game{std::string(kGameClientProcessName)};
        test::Decoy steam("steam");
        EXPECT_EQ(game_running_check(), GameRunningCheck::GameRunning);
        EXPECT_EQ(game_process_check(is_steam_client_process), true);
    }
    EXPECT_EQ(game_running_check(), GameRunningCheck::Closed);
}

} // namespace
} // namespace roost
