/*
 * Starts a recording shell script through spawn_detached and inspects what the new process saw.
 * The script writes its arguments, its session id and whether descriptor 100 is open, one per
 * line, and the test reads them back in that order. Paths that cannot be started must give an
 * error with a fixed text.
 */
#include "platform/process.hpp"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace roost::platform {
namespace {

namespace fs = std::filesystem;

class Spawn : public ::testing::Test {
protected:
    Spawn() {
        char pattern[] = "/tmp/roost-spawn-test-XXXXXX";
        m_dir = ::mkdtemp(pattern);
        m_script = m_dir / "record.sh";
        // The output goes to out.tmp and is renamed only once every command has succeeded, so the
        // appearance of "out" means that it is complete.
        std::ofstream(m_script) << "#!/bin/sh\n"
                                   "{ printf '%s\\n' \"$@\"; ps -o sid= -p $$; test -e /proc/$$/fd/100 && "
                                   "echo inherited || echo closed; } > '"
                                << (m_dir / "out.tmp").string() << "' && mv '" << (m_dir / "out.tmp").string()
                                << "' '" << (m_dir / "out").string() << "'\n";
        fs::permissions(m_script, fs::perms::owner_all);
    }
    ~Spawn() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // After ten seconds this returns an empty string, and the caller then fails on its first
    // getline.
    std::string wait_output() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(m_dir / "out") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream in(m_dir / "out");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_dir;
    fs::path m_script;
};

TEST_F(Spawn, ArgumentsArriveAsTheyAreInASessionOfTheirOwn) {
    // A descriptor without close-on-exec, as a library might leave one.
    int opened = ::open("/dev/null", O_RDONLY);
    // F_DUPFD takes the lowest free descriptor from 100 upwards and leaves close-on-exec off. The
    // script looks for exactly 100, hence the assertion below.
    int leak = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    ASSERT_EQ(leak, 100);
    // Had a shell seen these, the second would create a file named "owned" and the third would be
    // replaced by the output of id.
    std::string const args[] = {"--quiet", "a b; touch " + (m_dir / "owned").string(), "$(id)"};
    auto pid = spawn_detached(m_script, args);
    ASSERT_TRUE(pid) << pid.error().message;
    auto out = wait_output();
    std::istringstream lines(out);
    std::string line;
    for (auto const& expected : args) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, expected);
    }
    // Its own session: the session id is its own process id.
    ASSERT_TRUE(std::getline(lines, line));
    // ps may pad the number with spaces, which stol skips.
    EXPECT_EQ(std::stol(line), *pid);
    // None of our other descriptors.
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "closed");
    ::close(leak);
    EXPECT_FALSE(fs::exists(m_dir / "owned"));
}

TEST_F(Spawn, OnlyAbsoluteExecutablePathsStart) {
    // The relative name is refused for its form alone. The absolute one reaches the system, whose
    // error text then appears in the message, with only the file name and not the folder.
    std::string const none[] = {""};
    auto relative = spawn_detached("record.sh", none);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message, "could not start record.sh: not an absolute path");

    auto missing = spawn_detached(m_dir / "nothing-here", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "could not start nothing-here: No such file or directory");
}

} // namespace
} // namespace roost::platform
