#pragma once

// Child processes for tests of what a crash or a failing write leaves behind.

#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace roost::test {

// The id of a process that has ended and been reaped: the writer of a file
// that a crash left behind.
inline pid_t ended_process_id() {
    pid_t const child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Runs `body` in a child process whose files can grow to `bytes` at most (a
// write past that fails with EFBIG) and gives the exit code `body` returned,
// or -1 when the child did not exit by itself.
template <class Body>
int in_child_with_file_size_limit(rlim_t bytes, Body&& body) {
    pid_t const child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit const limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace roost::test
