#pragma once

// The child processes of the test itself (or of a process it started), read
// from /proc, so a test can tell that everything it made start was collected
// (a child that ended but was never waited for stays listed as a zombie,
// 'Z') or find a process that the program it started started in turn.

#include "support/time_scale.hpp"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace roost::test {

struct ChildProcess {
    pid_t pid = 0;
    char state = '?'; // as /proc shows it: 'Z' for a zombie
    std::string name; // the kernel's name of it, at most 15 bytes
};

// The children of `parent` (the test itself by default).
[[nodiscard]] inline std::vector<ChildProcess> child_processes(pid_t parent = ::getpid()) {
    std::vector<ChildProcess> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        auto const name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process can end between the listing and the read (ESRCH): it is
        // then no child any more, and nothing of it is read.
        int const fd = ::open((it->path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string stat(1024, '\0');
        ssize_t const got = ::read(fd, stat.data(), stat.size());
        ::close(fd);
        if (got <= 0)
            continue;
        stat.resize(static_cast<std::size_t>(got));
        // "<pid> (<name>) <state> <ppid> …"; the name may hold spaces and ')'.
        auto const open = stat.find('(');
        auto const close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open ||
            close + 4 > stat.size())
            continue;
        char const state = stat[close + 2];
        pid_t const ppid = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
        if (ppid == parent)
            out.push_back(
                {static_cast<pid_t>(std::stol(name)), state, stat.substr(open + 1, close - open - 1)});
    }
    return out;
}

// True once the test has no child left, running or zombie, within `cap`
// (stretched by the time scale).
[[nodiscard]] inline bool no_children_within(std::chrono::milliseconds cap) {
    auto const deadline = std::chrono::steady_clock::now() + scaled(cap);
    while (!child_processes().empty()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace roost::test
