#pragma once

// Processes for the game-link checks, which look for the game client and the
// Steam client by name.
//
// - FakeProc: a /proc tree of our own, with entries of a chosen `comm` and
//   argv[0]; the scan takes its root as an argument.
// - Decoy: a real `sleep` whose argv[0] is a chosen name, for the tests of
//   the real scan; it ends with the object, or with the test program.
// - DecoyLock: a decoy game client would make every real scan of every
//   other test program see a running game. Tests that start one hold the
//   lock exclusively; tests whose real scans must see the game closed (the
//   Steam ticket helper's runs) hold it shared.

#include "base/fs.hpp"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace roost::test {

class FakeProc {
public:
    explicit FakeProc(Path root) : m_root(std::move(root)) { std::filesystem::create_directories(m_root); }

    // A process with that `comm` (a line, as the kernel writes it) and argv[0].
    void add(int pid, std::string const& comm, std::string const& argv0 = "") {
        auto dir = m_root / std::to_string(pid);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "comm") << comm << "\n";
        std::string cmdline = argv0.empty() ? comm : argv0;
        cmdline.push_back('\0');
        cmdline += "--flag";
        cmdline.push_back('\0');
        std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
    }

    [[nodiscard]] Path const& root() const { return m_root; }

private:
    Path m_root;
};

class DecoyLock {
public:
    enum class Mode { Shared, Exclusive };
    explicit DecoyLock(Mode mode) {
        m_fd = ::open(ROOST_BINARY_DIR "/game-decoy.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(m_fd, 0);
        if (m_fd >= 0) {
            EXPECT_EQ(::flock(m_fd, mode == Mode::Shared ? LOCK_SH : LOCK_EX), 0);
        }
    }
    ~DecoyLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DecoyLock(DecoyLock const&) = delete;
    DecoyLock& operator=(DecoyLock const&) = delete;

private:
    int m_fd = -1;
};

class Decoy {
public:
    explicit Decoy(std::string const& argv0) {
        std::string name = argv0, seconds = "600";
        char* argv[] = {name.data(), seconds.data(), nullptr};
        pid_t const parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // A test program that crashes or is ended by its time limit takes
            // its decoy with it: a decoy left behind would show every later
            // test's real scan a running game for its ten minutes.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            ::execve("/bin/sleep", argv, environ);
            ::_exit(127);
        }
        EXPECT_GT(m_pid, 0);
        // The process shows its argv[0] once it has run exec.
        for (int i = 0; i < 2000; ++i) {
            std::ifstream cmdline("/proc/" + std::to_string(m_pid) + "/cmdline");
            std::string first;
            std::getline(cmdline, first, '\0');
            if (first == argv0)
                break;
            ::usleep(1000);
        }
    }
    ~Decoy() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Decoy(Decoy const&) = delete;
    Decoy& operator=(Decoy const&) = delete;

private:
    pid_t m_pid = -1;
};

} // namespace roost::test
