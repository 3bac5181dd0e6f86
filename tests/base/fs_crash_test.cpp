/*
 * Kills a process at random moments while it replaces one file over and over, then checks that the
 * file holds one complete version. The parent forks the writer, sleeps, kills it, waits for its
 * end, reads the target and finally sweeps the leftovers. The wait must come before the sweep,
 * which spares files whose writer is still alive.
 */
#include "base/fs.hpp"
#include "base/helpers/raw_file.hpp"
#include "base/helpers/temp_dir.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace roost {
namespace {

// Two versions large enough that a write takes several system calls, each
// recognisable as a whole.
std::string version(char fill) {
    // Both versions have the same length, 8 + 262144 + 5 = 262157 bytes, so only comparing the
    // content tells them apart.
    std::string bytes = "begin:" + std::string(1, fill) + "\n";
    bytes += std::string(256 * 1024, fill);
    bytes += "\nend\n";
    return bytes;
}

std::string read_all(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void replace_forever(const Path& target, const std::string& a, const std::string& b) {
    for (std::uint64_t i = 0;; ++i) {
        // Starts with b, because the parent has already put a in place.
        auto result = atomic_replace_file(target, i % 2 ? a : b);
        // _exit skips the exit handlers copied from the test process. The parent sees a normal
        // exit instead of a signal and stops the test.
        if (!result)
            ::_exit(3);
    }
}

// And what a kill leaves beside the target is a temporary file of the
// target's family, which the next sweep removes.
TEST(AtomicReplaceCrash, KilledWriterNeverLeavesTheTargetMissingOrTorn) {
    test::TempDir dir;
    Path const target = dir / "library.json";
    std::string const a = version('a');
    std::string const b = version('b');
    ASSERT_TRUE(atomic_replace_file(target, a).has_value());

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int kills = 0;
    for (; kills < 200 && std::chrono::steady_clock::now() < give_up; ++kills) {
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            replace_forever(target, a, b);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with status " << status;

        std::string const content = read_all(target);
        ASSERT_TRUE(content == a || content == b)
            << "after kill " << kills << " the target holds " << content.size() << " bytes";
        for (auto const& name : test::entry_names(dir.path()))
            EXPECT_TRUE(name == "library.json" || name.starts_with(".library.json.")) << name;
        sweep_stale_temps(temp_family_of(target));
        EXPECT_EQ(test::entry_names(dir.path()), std::set<std::string>{"library.json"})
            << "after kill " << kills;
    }
    // The time limit may end the loop early on a slow machine; fewer than 20 kills would prove too
    // little.
    EXPECT_GE(kills, 20);
}

} // namespace
} // namespace roost
