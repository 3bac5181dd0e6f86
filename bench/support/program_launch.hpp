// Starting and stopping the real program for the benchmarks that measure it
// on a private X server: its own data, config, cache and runtime folders under
// `dir`, stdin from /dev/null and its log beside its data, started out of the
// source tree so every page comes from the asset store.

#pragma once

#include "platform/support/xvfb.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace roost::bench {

inline pid_t start_program(std::string program, std::filesystem::path const& dir, std::string const& display,
                           std::vector<std::string> const& extra_env = {}) {
    std::vector<std::string> env = {
        "DISPLAY=" + display,
        "BASTION_DATA_DIR=" + (dir / "data").string(),
        "XDG_CONFIG_HOME=" + (dir / "config").string(),
        "XDG_CACHE_HOME=" + (dir / "cache").string(),
        "XDG_DATA_HOME=" + (dir / "share").string(),
        "XDG_RUNTIME_DIR=" + (dir / "run").string(),
        "HOME=" + dir.string(),
        "GDK_BACKEND=x11",
        "NO_AT_BRIDGE=1",
        // As in the end-to-end tests: a root-run container has no sandbox,
        // and the page is drawn in software.
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
        "WEBKIT_DISABLE_COMPOSITING_MODE=1",
    };
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    for (char const* keep : {"PATH", "LANG", "TMPDIR"})
        if (char const* value = std::getenv(keep))
            env.push_back(std::string(keep) + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto log = (dir / "program.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

inline void stop_program(pid_t pid) {
    ::kill(pid, SIGTERM);
    if (!roost::test::wait_for_exit(pid, std::chrono::seconds(5))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace roost::bench
