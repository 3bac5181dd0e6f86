#pragma once

// The child processes of the test itself, read from /proc, so a test can
// tell that everything it made start was collected: a child that ended but
// was never waited for stays listed as a zombie ('Z').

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
};

[[nodiscard]] inline std::vector<ChildProcess> child_processes() {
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
        auto const close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size())
            continue;
        char const state = stat[close + 2];
        pid_t const parent = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
        if (parent == ::getpid())
            out.push_back({static_cast<pid_t>(std::stol(name)), state});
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
