/*
 * Starts child processes with their standard streams on /dev/null and waits for them with a
 * deadline stretched by scaled(). Xvfb::start() launches the server, reads the display number from
 * a pipe and returns an object that owns the process, and its destructor stops and reaps it.
 * Clients go through spawn_program() with DISPLAY pointing at that server: run() waits for the
 * end, while start_client() hands the pid to the caller, who then has to wait for it.
 */
#pragma once

// A private X server for one test: Xvfb picks a free display itself
// (-displayfd), so suites running in parallel never meet. It never resets: a
// test that starts a program twice must not meet it in the middle of the
// reset that follows the last client. Also runs small X clients (xdotool)
// against it.

#include "tests/support/time_scale.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <expected>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace roost::test {

inline std::expected<pid_t, std::string> spawn_program(std::vector<std::string> const& args,
                                                       std::vector<std::string> const& extra_env = {},
                                                       int keep_fd = -1) {
    // argv and envp hold bare pointers into `args`, `env_store` and `environ`, so none of these
    // may change before the spawn call returns.
    std::vector<char*> argv;
    for (auto const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_store(extra_env);
    std::vector<char*> envp;
    for (auto& e : env_store)
        envp.push_back(e.data());
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        // Names are compared up to and including the equals sign: an inherited "DISPLAY=:0" and an
        // extra "DISPLAY=:7" both give "DISPLAY=", so the inherited one is left out and the child
        // sees one value.
        for (auto const& extra : extra_env)
            replaced =
                replaced || entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
        if (!replaced)
            envp.push_back(*e);
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    (void)keep_fd;
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::unexpected("cannot start " + args[0]);
    return pid;
}

// The exit status, or nothing when it did not end within `bound`.
inline std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + scaled(bound);
    while (true) {
        int status = 0;
        // A child ended by a signal is reported as a shell would: SIGTERM, 15, becomes 143.
        // Success also reaps the child, so the pid must not be waited for again.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class Xvfb {
public:
    // `screen` is the first screen's WIDTHxHEIGHTxDEPTH.
    static std::expected<Xvfb, std::string> start(std::string screen = "320x240x24") {
        int fds[2];
        // Close-on-exec keeps both ends out of other children; the server's own end is opened up
        // again below.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return std::unexpected(std::string("pipe failed"));
        std::string fd_text = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb",     "-displayfd", fd_text, "-nolisten", "tcp",
                                         "-noreset", "-screen",    "0",     screen};
        std::vector<char*> argv;
        for (auto const& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Keep the write end open in the child (dup2 onto itself clears CLOEXEC).
        posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
        pid_t pid = -1;
        // The parent closes its write end straight after this, so a server that dies early gives
        // end of file instead of a wait until the deadline.
        int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            return std::unexpected(std::string("cannot start Xvfb"));
        }
        // The pid gets its owner before the number is read, so the failing return below stops the
        // server through the destructor.
        Xvfb server;
        server.m_pid = pid;
        std::string number;
        auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(20));
        // The number counts as complete only at its newline: a lone "1" could be the start of
        // "12". "7" and a newline end as ":7".
        while (number.empty() || number.back() != '\n') {
            pollfd p{fds[0], POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                break;
            char c;
            if (::read(fds[0], &c, 1) != 1)
                break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (number.empty() || number.back() != '\n')
            return std::unexpected(std::string("Xvfb did not report its display"));
        number.pop_back();
        server.m_display = ":" + number;
        return server;
    }

    // The source is left with pid -1, so its destructor does not stop the server that has moved
    // on.
    Xvfb(Xvfb&& other) noexcept
        : m_pid(std::exchange(other.m_pid, -1)), m_display(std::move(other.m_display)) {}
    Xvfb& operator=(Xvfb&&) = delete;
    ~Xvfb() {
        // The guard matters because kill() with -1 signals every process the user may signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            if (!wait_for_exit(m_pid, std::chrono::seconds(10))) {
                ::kill(m_pid, SIGKILL);
                (void)wait_for_exit(m_pid, std::chrono::seconds(5));
            }
        }
    }

    [[nodiscard]] std::string const& display() const { return m_display; }

    // Runs an X client against this display to its end; its exit status.
    [[nodiscard]] std::optional<int> run(std::vector<std::string> args) const {
        // An empty result means either that the client could not start or that it had not ended
        // within the bound.
        auto pid = spawn_program(args, {"DISPLAY=" + m_display});
        if (!pid)
            return std::nullopt;
        return wait_for_exit(*pid, std::chrono::seconds(20));
    }

    [[nodiscard]] std::optional<pid_t> start_client(std::vector<std::string> args) const {
        auto pid = spawn_program(args, {"DISPLAY=" + m_display});
        if (!pid)
            return std::nullopt;
        return *pid;
    }

private:
    Xvfb() = default;
    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace roost::test
