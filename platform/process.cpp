#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace roost::platform {

namespace {

std::string spawn_error(std::filesystem::path const& program, int code) {
    return "could not start " + program.filename().string() + ": " + std::strerror(code);
}

// Frees the spawn attribute and file actions on every path out.
struct SpawnParts {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    bool attr_ready = false;
    bool actions_ready = false;

    ~SpawnParts() {
        if (actions_ready)
            posix_spawn_file_actions_destroy(&actions);
        if (attr_ready)
            posix_spawnattr_destroy(&attr);
    }
};

// Collects `pid` once it ends; false when it is no child of ours (any more).
bool collect(pid_t pid, int options, ChildOutcome& outcome) {
    int status = 0;
    pid_t got = -1;
    while ((got = ::waitpid(pid, &status, options)) < 0 && errno == EINTR) {
    }
    if (got <= 0)
        return false;
    if (WIFEXITED(status))
        outcome = {ChildOutcome::Kind::Exited, WEXITSTATUS(status)};
    else
        outcome = {ChildOutcome::Kind::Signalled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    return true;
}

// Whether `pid` ended within `patience`: a pidfd becomes readable when the
// process ends; without pidfds (an old kernel, a sandbox) the child is
// asked every 10 ms.
bool ends_within(pid_t pid, std::chrono::milliseconds patience, ChildOutcome& outcome) {
    auto const deadline = std::chrono::steady_clock::now() + patience;
    if (int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); fd >= 0) {
        for (;;) {
            // Rounded up: a wait cut to whole milliseconds never ends before the patience does.
            auto const left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            int const polled = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (polled < 0 && errno == EINTR)
                continue;
            ::close(fd);
            return polled > 0 && collect(pid, 0, outcome);
        }
    }
    for (;;) {
        if (collect(pid, WNOHANG, outcome))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

ChildOutcome await_child(pid_t pid, std::chrono::milliseconds patience) {
    ChildOutcome outcome;
    if (ends_within(pid, patience, outcome))
        return outcome;
    std::thread([pid] {
        ChildOutcome ignored;
        (void)collect(pid, 0, ignored);
    }).detach();
    return ChildOutcome{};
}

struct ChildWatch::State {
    std::mutex mutex;
    ChildOutcome outcome;
};

ChildOutcome ChildWatch::outcome() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->outcome;
}

ChildWatch watch_child(pid_t pid) {
    auto state = std::make_shared<ChildWatch::State>();
    std::thread([pid, state] {
        ChildOutcome ended;
        // A pid that is no child of ours has nothing more to tell: it counts
        // as ended without a failure.
        if (!collect(pid, 0, ended))
            ended = {ChildOutcome::Kind::Exited, 0};
        std::lock_guard lock(state->mutex);
        state->outcome = ended;
    }).detach();
    return ChildWatch(std::move(state));
}

std::expected<pid_t, ProcessError> spawn_detached(std::filesystem::path const& program,
                                                  std::span<std::string const> args) {
    if (!program.is_absolute())
        return std::unexpected(
            ProcessError{"could not start " + program.string() + ": not an absolute path"});

    std::string argv0 = program.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(argv0.data());
    std::vector<std::string> copies(args.begin(), args.end());
    for (auto& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    SpawnParts parts;
    if (int rc = posix_spawnattr_init(&parts.attr); rc != 0)
        return std::unexpected(ProcessError{spawn_error(program, rc)});
    parts.attr_ready = true;
    if (int rc = posix_spawn_file_actions_init(&parts.actions); rc != 0)
        return std::unexpected(ProcessError{spawn_error(program, rc)});
    parts.actions_ready = true;

    // Signals we ignore (SIGPIPE, for the log) would stay ignored across exec;
    // the child starts with the defaults and an empty mask.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&parts.attr, &defaults);
    posix_spawnattr_setsigmask(&parts.attr, &empty);
    posix_spawnattr_setflags(&parts.attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    posix_spawn_file_actions_addopen(&parts.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&parts.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&parts.actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&parts.actions, 3);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv0.c_str(), &parts.actions, &parts.attr, argv.data(), environ);
    if (rc != 0)
        return std::unexpected(ProcessError{spawn_error(program, rc)});
    return pid;
}

} // namespace roost::platform
