#pragma once

// Starting other programs. A program is always started from an argument
// vector (never through a shell), so no byte of an argument can turn into a
// command of its own. A detached child runs in a session of its own with
// /dev/null as its standard streams and none of our other descriptors, so it
// outlives us and holds nothing of ours open.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <sys/types.h>

namespace roost::platform {

struct ProcessError {
    std::string message;
};

// Starts `program` (an absolute path; no search in PATH) with `args` after
// argv[0], which is the program's path. Returns its process id at once; the
// caller never waits for it. Any thread.
[[nodiscard]] std::expected<pid_t, ProcessError> spawn_detached(std::filesystem::path const& program,
                                                                std::span<std::string const> args);

// How a child had ended by the time its caller stopped waiting.
struct ChildOutcome {
    enum class Kind : std::uint8_t { Exited, Signalled, Running };
    Kind kind = Kind::Running;
    int code = 0; // the exit status (Exited) or the signal (Signalled)
};

// Waits up to `patience` for `pid`, a child of spawn_detached, to end, and
// collects it. A child still running then is collected by a thread of its
// own whenever it ends, so no child is ever left a zombie. Blocks the calling
// thread for up to `patience`: never call it on the UI thread.
[[nodiscard]] ChildOutcome await_child(pid_t pid, std::chrono::milliseconds patience);

// How a child watched by watch_child stands: Running until it ends, then how
// it ended, for good. Copies share what they learn.
class ChildWatch {
public:
    struct State;
    explicit ChildWatch(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    [[nodiscard]] ChildOutcome outcome() const;

private:
    std::shared_ptr<State> m_state;
};

// Learns how `pid`, a child of spawn_detached, ends, however late, without
// blocking: a thread of its own collects the child whenever it ends.
[[nodiscard]] ChildWatch watch_child(pid_t pid);

} // namespace roost::platform
