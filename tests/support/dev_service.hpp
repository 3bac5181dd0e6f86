#pragma once

// Starts the real tools/dev-service executable for a test, on port 0, and
// stops it again. The service writes the port it got into a file in a
// private temporary folder; its stdout and stderr go to a log file there,
// which output() returns for failure messages.
//
//     auto service = roost::test::DevServiceProcess::start({.tls = true});
//     ASSERT_TRUE(service) << service.error();
//     auto url = service->https_base() + "/api/me";   // trust ca_file()
//
// Suites that use it are declared with DEV_SERVICE in roost_tests(), which
// defines ROOST_DEV_SERVICE_BINARY and ROOST_TEST_CA_DIR and runs the test CA
// fixture first.

#include "support/time_scale.hpp"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace roost::test {

struct DevServiceOptions {
    // Serve TLS (with the test CA's certificate) beside plain HTTP.
    bool tls = false;
    // Enable /__control/.
    bool control = true;
    std::optional<std::filesystem::path> state_dir;
    std::string bind = "127.0.0.1";
    std::vector<std::string> extra_args;
    // Watchdog for the start: the port file must appear within this time.
    std::chrono::milliseconds start_timeout{15000};
};

class DevServiceProcess {
public:
    [[nodiscard]] static std::filesystem::path binary() { return ROOST_DEV_SERVICE_BINARY; }
    [[nodiscard]] static std::filesystem::path ca_dir() { return ROOST_TEST_CA_DIR; }
    // The CA file that a client adds to its trusted certificates.
    [[nodiscard]] static std::filesystem::path ca_file() { return ca_dir() / "ca.pem"; }

    [[nodiscard]] static std::expected<DevServiceProcess, std::string> start(DevServiceOptions options = {}) {
        DevServiceProcess p;
        char dir_template[] = "/tmp/roost-dev-service-XXXXXX";
        if (!mkdtemp(dir_template))
            return std::unexpected("cannot create a temporary folder");
        p.m_dir = dir_template;
        auto port_file = p.m_dir / "port";

        std::vector<std::string> args = {binary().string(),  "--port", "0",          "--port-file",
                                         port_file.string(), "--bind", options.bind, "--exit-with-parent"};
        if (options.control)
            args.push_back("--control");
        if (options.tls) {
            args.insert(args.end(), {"--tls-cert", (ca_dir() / "server.pem").string(), "--tls-key",
                                     (ca_dir() / "server.key").string()});
        }
        if (options.state_dir)
            args.insert(args.end(), {"--state", options.state_dir->string()});
        args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

        auto pid = spawn(args, p.log_file());
        if (!pid)
            return std::unexpected(pid.error());
        p.m_pid = *pid;

        auto deadline = std::chrono::steady_clock::now() + scaled(options.start_timeout);
        while (true) {
            std::ifstream in(port_file);
            unsigned port = 0;
            if (in >> port && port > 0 && port < 65536) {
                p.m_port = static_cast<std::uint16_t>(port);
                p.m_host =
                    options.bind.find(':') != std::string::npos ? "[" + options.bind + "]" : options.bind;
                return p;
            }
            if (auto status = p.wait_exit(std::chrono::milliseconds(0)))
                return std::unexpected("dev-service exited with status " + std::to_string(*status) +
                                       " before listening: " + p.output());
            if (std::chrono::steady_clock::now() > deadline)
                return std::unexpected("dev-service did not report its port in time: " + p.output());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Runs the executable with `args` to its end (for tests of refused starts).
    // Answers the exit status and the output, or an error when it hangs.
    [[nodiscard]] static std::expected<std::pair<int, std::string>, std::string>
    run_to_exit(std::vector<std::string> args, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        DevServiceProcess p;
        char dir_template[] = "/tmp/roost-dev-service-XXXXXX";
        if (!mkdtemp(dir_template))
            return std::unexpected("cannot create a temporary folder");
        p.m_dir = dir_template;
        args.insert(args.begin(), binary().string());
        args.push_back("--exit-with-parent");
        auto pid = spawn(args, p.log_file());
        if (!pid)
            return std::unexpected(pid.error());
        p.m_pid = *pid;
        auto status = p.wait_exit(timeout);
        if (!status)
            return std::unexpected("dev-service did not exit in time: " + p.output());
        return std::pair{*status, p.output()};
    }

    DevServiceProcess(DevServiceProcess&& other) noexcept { *this = std::move(other); }
    DevServiceProcess& operator=(DevServiceProcess&& other) noexcept {
        if (this != &other) {
            cleanup();
            m_pid = std::exchange(other.m_pid, -1);
            m_exit_status = other.m_exit_status;
            m_port = other.m_port;
            m_host = std::move(other.m_host);
            m_dir = std::exchange(other.m_dir, {});
        }
        return *this;
    }
    ~DevServiceProcess() { cleanup(); }

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    [[nodiscard]] std::string authority() const { return m_host + ":" + std::to_string(m_port); }
    [[nodiscard]] std::string http_base() const { return "http://" + authority(); }
    [[nodiscard]] std::string https_base() const { return "https://" + authority(); }
    [[nodiscard]] std::string ws_base() const { return "ws://" + authority(); }
    [[nodiscard]] std::string wss_base() const { return "wss://" + authority(); }

    // What the service printed so far.
    [[nodiscard]] std::string output() const {
        std::ifstream in(log_file());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Ends the service with SIGTERM (SIGKILL after the watchdog) and answers
    // its exit status.
    std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (m_pid <= 0)
            return std::nullopt;
        ::kill(m_pid, SIGTERM);
        auto status = wait_exit(timeout);
        if (!status) {
            ::kill(m_pid, SIGKILL);
            status = wait_exit(std::chrono::seconds(5));
        }
        return status;
    }

    // The exit status once the process has ended within `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        if (m_pid <= 0)
            return m_exit_status;
        auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
        while (true) {
            int status = 0;
            pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                m_exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_exit_status;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    DevServiceProcess() = default;

    [[nodiscard]] std::filesystem::path log_file() const { return m_dir / "output.log"; }

    static std::expected<pid_t, std::string> spawn(std::vector<std::string> const& args,
                                                   std::filesystem::path const& log) {
        std::vector<char*> argv;
        for (auto const& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return std::unexpected("cannot start " + args[0] + ": " + std::to_string(rc));
        return pid;
    }

    void cleanup() {
        if (m_pid > 0)
            stop();
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
            m_dir.clear();
        }
    }

    pid_t m_pid = -1;
    std::optional<int> m_exit_status;
    std::uint16_t m_port = 0;
    std::string m_host;
    std::filesystem::path m_dir;
};

} // namespace roost::test
