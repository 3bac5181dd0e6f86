/*
 * Gets a Steam ticket by running a helper child and reading the file it leaves, turning each way a
 * run can end into a ticket or one error. A request checks the owner and takes the process-wide
 * slot; the session it returns carries the token that frees the slot and the flag and counter a
 * run can watch for cancellation. A run checks for the game, creates the ticket file, sends the
 * child three lines and leaves forking, polling and reaping to the runner. The run does not take
 * the slot itself, so holding a session meanwhile is up to the caller. Ticket files are swept
 * before a new one is made and again after the run.
 */
#include "app/game_link/game_steam_ticket.hpp"

#include "app/game_link/game_process.hpp"
#include "app/game_link/game_steam_helper.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/single_instance.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace roost {

namespace {

// This bounds how late an exit, a cancel or the deadline is noticed. With the default 20 s
// deadline a run makes at most about 2000 polls.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// Waiting the default 1500 ms for the slot means about 30 of these pauses.
constexpr auto kSlotPause = std::chrono::milliseconds(50);
constexpr std::size_t kReadPiece = 1024;

std::string errno_kind(int error) {
    switch (error) {
    case ENOENT:
        return "NotFound";
    case EACCES:
    case EPERM:
        return "PermissionDenied";
    case EPIPE:
        return "BrokenPipe";
    case EINVAL:
        return "InvalidInput";
    case EAGAIN:
        return "WouldBlock";
    case EINTR:
        return "Interrupted";
    case ENOMEM:
        return "OutOfMemory";
    default:
        return "Other";
    }
}

// An explicit kind wins, otherwise it is derived from the errno, and with neither it stays unset.
// For example failed("spawn", ENOENT) yields os_error 2 and "NotFound", while the oversized-input
// case passes no errno and names "InvalidInput" itself.
HelperOutcome failed(std::string stage, std::optional<int> os_error, std::optional<std::string> kind = {}) {
    HelperOutcome outcome;
    outcome.kind = HelperOutcome::Kind::Failed;
    outcome.failure.stage = std::move(stage);
    outcome.failure.os_error = os_error;
    outcome.failure.kind = kind       ? std::move(kind)
                           : os_error ? std::optional(errno_kind(*os_error))
                                      : std::nullopt;
    return outcome;
}

HelperOutcome outcome_of(HelperOutcome::Kind kind) {
    HelperOutcome outcome;
    outcome.kind = kind;
    return outcome;
}

// Resetting to -1 makes a second close a no-op. Without it, close_all could close a number that
// another thread has been given in the meantime.
void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Ends the child and everything in its group, then reaps it.
void end_child(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // A signal can interrupt the wait, and giving up then would leave a zombie. Any other error,
    // such as no such child, ends the loop.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Writes without letting a closed read end end the process: SIGPIPE is held
// back on this thread and a pending one taken away again.
bool write_payload(int fd, std::string_view bytes, int& error) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    bool ok = true;
    // A write may take only part of the bytes, so the loop resumes at `done` until all are
    // written.
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 carries no errno, so it is reported as EIO instead of being retried
        // forever.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The failed write left a SIGPIPE pending on this thread. It has to be consumed before the old
    // mask returns, or it would be delivered at that moment. The zero timeout makes sigtimedwait a
    // poll that ends once none is left.
    if (!ok && error == EPIPE) {
        timespec zero{};
        while (::sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return ok;
}

// What the pipe holds now, never waiting; up to the caps. False with the
// errno on a read failure.
bool drain_stderr(int fd, std::string& kept, int& error) {
    std::array<char, kReadPiece> buffer{};
    // Reading stops at the cap and leaves the rest in the pipe: with 500 of 512 bytes kept, the
    // next read asks for 12 at most. The descriptor must be non-blocking, since EAGAIN is how the
    // loop learns that the pipe is empty for now.
    while (kept.size() < kSteamHelperStderrKept) {
        auto n = ::read(fd, buffer.data(), std::min(buffer.size(), kSteamHelperStderrKept - kept.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n < 0) {
            error = errno;
            return false;
        }
        // End of file counts as success just like an empty pipe; the child's end is learned from
        // waitpid, not from here.
        if (n == 0)
            return true;
        kept.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return true;
}

// Unlike the stderr drain, this reads on past the cap and throws the surplus away, so a talkative
// child does not stall on a full pipe. `seen` counts every byte: 5000 bytes written give seen 5000
// and 4098 kept.
bool drain_stdout(int fd, std::string& kept, std::uint64_t& seen, int& error) {
    std::array<char, kReadPiece> buffer{};
    for (;;) {
        auto n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EPIPE))
            return true;
        if (n < 0) {
            error = errno;
            return false;
        }
        if (n == 0)
            return true;
        seen += static_cast<std::uint64_t>(n);
        if (kept.size() < kSteamHelperStdoutKept)
            kept.append(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(n),
                                                             kSteamHelperStdoutKept - kept.size()));
    }
}

// The child's report before exec: {stage, errno}; stage 1 the job, 2 exec.
struct ChildReport {
    int stage;
    int error;
};

// In the child, between fork and exec: `fd` becomes `target` and stays open
// across the exec (dup2 onto itself would keep its close-on-exec flag).
void child_move_to(int fd, int target) {
    // The two are equal when this process ran with a standard stream closed, so that a pipe end
    // was given number 0, 1 or 2.
    if (fd == target)
        ::fcntl(fd, F_SETFD, 0);
    else
        ::dup2(fd, target);
}

// In the child: every descriptor above the standard streams closes on exec,
// whatever this process opened without close-on-exec (its sockets among
// them). The report pipe stays usable until the exec closes it.
void child_close_on_exec_from_3(int fd_limit) {
    // This must follow the moves onto the standard streams, which lie below 3 and so stay open.
    // The loop below does the same one descriptor at a time where the call fails.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    for (int fd = 3; fd < fd_limit; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Called before the fork, so the child only needs the number. The cap of 1 << 20 (1048576) keeps
// the fallback loop finite when the limit is unlimited or huge; a soft limit of 1024 is returned
// as it is.
int descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > 1 << 20)
        return 1 << 20;
    return static_cast<int>(limit.rlim_cur);
}

// Keeps the low 16 bits of the errno under a fixed upper half and reads the result as signed.
// EPERM (1) becomes 0x80070001, which the log shows as -2147024895.
std::int32_t hresult_of(int error) {
    return static_cast<std::int32_t>(0x80070000u | (error & 0xffff));
}

} // namespace

// There is no default case, so a compiler that warns about unhandled enumerators will point here
// when one is added. "?" is reached only by a value outside the enum's list.
std::string_view steam_ticket_error_text(SteamTicketError error) {
    switch (error) {
    case SteamTicketError::UnsupportedPlatform:
        return "UnsupportedPlatform";
    case SteamTicketError::InvalidOwner:
        return "InvalidOwner";
    case SteamTicketError::Busy:
        return "Busy";
    case SteamTicketError::GameRunning:
        return "GameRunning";
    case SteamTicketError::ProcessCheckFailed:
        return "ProcessCheckFailed";
    case SteamTicketError::SteamInitFailed:
        return "SteamInitFailed";
    case SteamTicketError::SteamNotRunning:
        return "SteamNotRunning";
    case SteamTicketError::NotLoggedOn:
        return "NotLoggedOn";
    case SteamTicketError::SteamIdMismatch:
        return "SteamIdMismatch";
    case SteamTicketError::CallbackTimeout:
        return "CallbackTimeout";
    case SteamTicketError::Cancelled:
        return "Cancelled";
    case SteamTicketError::SdkUnavailable:
        return "SdkUnavailable";
    case SteamTicketError::WorkerStopped:
        return "WorkerStopped";
    case SteamTicketError::TicketFileMissing:
        return "TicketFileMissing";
    }
    return "?";
}

// The default takes in UnsupportedPlatform, InvalidOwner, Cancelled, SdkUnavailable and
// TicketFileMissing. A new enumerator lands there silently unless it gets a case of its own.
std::string_view steam_ticket_link_code(SteamTicketError error) {
    switch (error) {
    case SteamTicketError::Busy:
        return "steam_busy";
    case SteamTicketError::GameRunning:
        return "game_running";
    case SteamTicketError::ProcessCheckFailed:
        return "process_check_failed";
    case SteamTicketError::SteamInitFailed:
        return "steam_init_failed";
    case SteamTicketError::SteamNotRunning:
        return "steam_not_running";
    case SteamTicketError::NotLoggedOn:
        return "steam_not_logged_in";
    case SteamTicketError::SteamIdMismatch:
        return "steam_mismatch";
    case SteamTicketError::CallbackTimeout:
        return "steam_timeout";
    case SteamTicketError::WorkerStopped:
        return "worker_stopped";
    default:
        return "steam_unavailable";
    }
}

std::string redact_hex_runs(std::string_view text) {
    auto is_hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_hex(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        auto start = i;
        while (i < text.size() && is_hex(text[i]))
            ++i;
        // A run of exactly 64 characters passes unchanged and one of 65 is replaced. The marker
        // does not reveal the run's length.
        if (i - start > 64)
            out += "<redacted-hex>";
        else
            out.append(text.substr(start, i - start));
    }
    return out;
}

HelperOutcome run_steam_helper(HelperCommand const& command, std::string_view input,
                               HelperCancel const& cancel, std::string& stdout_buffer,
                               std::string& stderr_buffer, HelperRunStats& stats,
                               std::chrono::milliseconds deadline) {
    // Only the stats are reset. The two text buffers are appended to and their caps count what
    // they already hold, so callers should pass them empty.
    stats = {};
    // 1.-2.
    if (input.size() > 4096)
        return failed("pipe_create", std::nullopt, "InvalidInput");
    if (cancel.cancelled())
        return outcome_of(HelperOutcome::Kind::Cancelled);
    // 3.
    auto deadline_at = std::chrono::steady_clock::now() + deadline;

    // 4.-5. The whole payload fits the pipe, so writing it never waits for the child.
    int in[2] = {-1, -1}, err[2] = {-1, -1}, out[2] = {-1, -1}, report[2] = {-1, -1};
    // Usable at any point, because ends not yet opened or already closed hold -1 and are skipped.
    auto close_all = [&] {
        for (int* fd : {&in[0], &in[1], &err[0], &err[1], &out[0], &out[1], &report[0], &report[1]})
            close_fd(*fd);
    };
    if (::pipe2(in, O_CLOEXEC) != 0)
        return failed("pipe_create", errno);
    // Linux may give a user who already holds many pipes a smaller one than usual, so the real
    // capacity is asked for instead of assumed.
    int capacity = ::fcntl(in[1], F_GETPIPE_SZ);
    if (capacity < 0) {
        // errno is saved first because the closes may overwrite it.
        int e = errno;
        close_all();
        return failed("pipe_create", e);
    }
    if (capacity == 0 || static_cast<std::size_t>(capacity) < input.size()) {
        close_all();
        return failed("pipe_create", std::nullopt, "InvalidInput");
    }
    bool pipes = ::pipe2(err, O_CLOEXEC) == 0 && ::pipe2(report, O_CLOEXEC) == 0;
    // Either way out[1] becomes the child's standard output. With /dev/null, out[0] stays -1,
    // which later tells the drain that there is nothing to read.
    if (pipes)
        pipes = command.stdout_pipe ? ::pipe2(out, O_CLOEXEC) == 0
                                    : (out[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC)) >= 0;
    if (!pipes) {
        int e = errno;
        close_all();
        return failed("pipe_create", e);
    }

    // 6. Everything the child needs is ready before the fork: after it,
    // only async-signal-safe calls.
    std::vector<std::string> argv_text{command.program.string()};
    // All strings must be in place before their pointers are taken: growing the vector moves the
    // strings, and short ones keep their characters inside the object.
    argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    char** env = environ;
    // A set but empty list gives the child an empty environment, while an unset one passes on this
    // process's own.
    if (command.environment) {
        env_text = *command.environment;
        for (auto& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }
    int const fd_limit = descriptor_limit();
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        int e = errno;
        close_all();
        return failed("spawn", e);
    }
    // The child and the parent both call setpgid, so the group exists whichever runs first.
    // Otherwise a quick kill of the group could come before the child had joined it.
    if (pid == 0) {
        ::setpgid(0, 0);
        ChildReport job{1, 0};
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            job.error = errno;
        // If the parent died before prctl took effect, no death signal will ever come. A changed
        // parent pid reveals that, and the child quits without running the helper.
        if (::getppid() != parent)
            ::_exit(127);
        // Failing to arrange the death signal is reported but does not stop the run; the child
        // goes on to exec.
        if (job.error != 0)
            (void)!::write(report[1], &job, sizeof job);
        child_move_to(in[0], STDIN_FILENO);
        child_move_to(out[1], STDOUT_FILENO);
        child_move_to(err[1], STDERR_FILENO);
        child_close_on_exec_from_3(fd_limit);
        ::execve(argv[0], argv.data(), env);
        // execve returns only on failure, so reaching this line means errno holds the reason.
        ChildReport exec{2, errno};
        (void)!::write(report[1], &exec, sizeof exec);
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    // The parent gives up the child's ends. Keeping report[1] open would make the loop below wait
    // forever for end of file, and keeping in[0] open would hide a dead child from the payload
    // write.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(report[1]);

    // 7. The child's reports end with its exec (the pipe closes on exec).
    stats.job_attached = true;
    std::optional<int> exec_error;
    // Blocks until the child execs or exits. Zero, one or two records can arrive; end of file
    // makes the size check fail and ends the loop. A successful exec sends no stage 2 record, so
    // exec_error stays unset.
    for (;;) {
        ChildReport r{};
        auto n = ::read(report[0], &r, sizeof r);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof r))
            break;
        if (r.stage == 1) {
            stats.job_attached = false;
            append_app_log(fmt::format(
                "steam helper job attach failed (stage=job_assign, os={}); continuing without job",
                hresult_of(r.error)));
        } else {
            exec_error = r.error;
        }
    }
    close_fd(report[0]);
    // The child is about to exit by itself here, but it still has to be reaped.
    if (exec_error) {
        end_child(pid);
        close_all();
        return failed("spawn", *exec_error);
    }

    // The common way out once exec has succeeded. `reaped` says whether waitpid has already
    // collected the child: if not, it is killed and waited for; if so, only its group is
    // signalled, and that only when the job was attached.
    auto finish = [&](HelperOutcome outcome, bool reaped) {
        if (!reaped)
            end_child(pid);
        else if (stats.job_attached)
            ::kill(-pid, SIGKILL); // what the helper left in its group ends with the run
        close_all();
        return outcome;
    };

    // 8.
    if (cancel.cancelled())
        return finish(outcome_of(HelperOutcome::Kind::Cancelled), false);
    // The clock started before the pipes were made, so a slow spawn uses up the deadline too. A
    // deadline of 0 ends here with the child killed.
    if (std::chrono::steady_clock::now() >= deadline_at)
        return finish(outcome_of(HelperOutcome::Kind::TimedOut), false);

    // 9.
    int write_error = 0;
    if (!write_payload(in[1], input, write_error))
        return finish(failed("stdin_write", write_error), false);
    // Closing the write end gives the child end of file after the payload.
    close_fd(in[1]);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    // The drains read until EAGAIN. On a blocking descriptor a silent child would hold the loop
    // inside read, and neither cancel nor deadline would be seen.
    if (out[0] >= 0)
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);

    // 10.
    std::uint64_t stdout_seen = 0;
    // A stdout read error ends the run because the output is part of the result. A stderr error is
    // only noted, the first time, since that text is just for diagnosis.
    auto drain = [&]() -> std::optional<HelperOutcome> {
        int e = 0;
        if (out[0] >= 0 && !drain_stdout(out[0], stdout_buffer, stdout_seen, e))
            return failed("stdout_read", e);
        if (!drain_stderr(err[0], stderr_buffer, e) && !stats.first_stderr_error_stage)
            stats.first_stderr_error_stage = "stderr_read";
        return std::nullopt;
    };
    // Cancel is tested before the deadline and both before the child's status, so a child that has
    // just exited can still be reported as Cancelled or TimedOut.
    for (;;) {
        ++stats.poll_count;
        if (cancel.cancelled())
            return finish(outcome_of(HelperOutcome::Kind::Cancelled), false);
        if (std::chrono::steady_clock::now() >= deadline_at)
            return finish(outcome_of(HelperOutcome::Kind::TimedOut), false);
        if (auto broken = drain())
            return finish(*broken, false);
        int status = 0;
        auto waited = ::waitpid(pid, &status, WNOHANG);
        if (waited < 0 && errno == EINTR)
            continue;
        // The child's state is unknown after this error, so it is treated as not reaped and
        // killed.
        if (waited < 0)
            return finish(failed("wait", errno), false);
        if (waited == 0) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        // Drains once more, because the child may have written between the last drain and its
        // exit.
        if (auto broken = drain())
            return finish(*broken, true);
        // An exit status of 12 stays 12, while death by SIGKILL (9) becomes 137. Neither can be
        // confused with success, which is 0.
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (code != 0) {
            auto outcome = outcome_of(HelperOutcome::Kind::Exited);
            outcome.exit_code = code;
            return finish(outcome, true);
        }
        // The keep limit is one byte above what is accepted: 4097 bytes pass, 4098 or more are too
        // large. A non-zero exit has been returned by now, so it takes precedence over the size.
        if (stdout_seen > kSteamHelperStdoutKept - 1)
            return finish(outcome_of(HelperOutcome::Kind::OutputTooLarge), true);
        auto outcome = outcome_of(HelperOutcome::Kind::Succeeded);
        outcome.stdout_text = utf8_decode_lossy(stdout_buffer);
        return finish(outcome, true);
    }
}

namespace {

// Earlier versions named a ticket "tarnockroost-ticket-<32 hex>.bin" and its
// helper's write "<ticket>.tmp"; nothing writes those names now, so any that
// are found were left by a run that ended before it could remove them.
bool is_earlier_ticket_name(std::string_view name) {
    constexpr std::string_view prefix = "tarnockroost-ticket-";
    if (!name.starts_with(prefix))
        return false;
    name.remove_prefix(prefix.size());
    // Only the first 32 characters are tested as hex. A 33rd digit stays in front of ".bin" and
    // makes the final comparison fail.
    if (name.size() < 32 || !std::all_of(name.begin(), name.begin() + 32, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        }))
        return false;
    name.remove_prefix(32);
    return name == ".bin" || name == ".bin.tmp";
}

void sweep_tickets_in(Path const& dir) {
    sweep_stale_temps(steam_ticket_files_in(dir));
    std::error_code error;
    // A file that cannot be examined or removed does not end the scan, because increment resets
    // `error` before the loop condition reads it. A folder that cannot be opened gives no
    // iterations.
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        if (is_earlier_ticket_name(it->path().filename().string()) && it->is_regular_file(error))
            std::filesystem::remove(it->path(), error);
}

} // namespace

void steam_ticket_sweep() {
    if (auto dir = single_instance_private_dir())
        sweep_tickets_in(*dir);
}

// Sweeps before creating, so the new file is not among those looked at. A missing private folder
// and a failed create or finish all come back as SdkUnavailable.
std::expected<TempFile, SteamTicketError> steam_ticket_file_new() {
    auto dir = single_instance_private_dir();
    if (!dir)
        return std::unexpected(SteamTicketError::SdkUnavailable);
    sweep_tickets_in(*dir);
    auto file = TempFile::create(steam_ticket_files_in(*dir));
    if (!file)
        return std::unexpected(SteamTicketError::SdkUnavailable);
    // The helper renames its ticket over the empty file.
    if (!file->finish(FlushToDisk::No))
        return std::unexpected(SteamTicketError::SdkUnavailable);
    return std::move(*file);
}

std::optional<Path> current_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty())
        return std::nullopt;
    return path;
}

// ---- the slot and the session ----

namespace {

// True means taken. The static is built on first use, and the language makes that safe between
// threads.
PoisonableMutex<bool>& ticket_slot() {
    static PoisonableMutex<bool> slot{false};
    return slot;
}

void steam_ticket_lock_release() {
    auto busy = ticket_slot().lock();
    if (busy)
        **busy = false;
}

} // namespace

// The counter and flag are held by shared pointers, so a run that copied them can go on reading
// them after the session is gone.
SteamTicketSession::SteamTicketSession(std::string owner, std::shared_ptr<SteamSdkRuntime> sdk,
                                       std::shared_ptr<void> slot_token)
    : m_owner(std::move(owner)), m_sdk(std::move(sdk)),
      m_counter(std::make_shared<std::atomic<std::uint64_t>>(0)),
      m_flag(std::make_shared<std::atomic<bool>>(false)), m_permit(std::make_shared<AsyncLock>()),
      m_slot_token(std::move(slot_token)) {}

// The members are destroyed after this body, so the cancel signals go out before the slot token is
// let go. A copy of the token held elsewhere keeps the slot taken for longer.
SteamTicketSession::~SteamTicketSession() {
    m_flag->store(true);
    m_counter->fetch_add(1);
}

std::expected<std::shared_ptr<SteamTicketSession>, SteamTicketError>
steam_ticket_request(std::string const& owner, std::shared_ptr<SteamSdkRuntime> sdk,
                     std::chrono::milliseconds wait, std::stop_token stop) {
    // 1.
    bool digits = owner.size() == 17;
    // Plain comparison with '0' and '9' does not depend on the locale and refuses signs, spaces
    // and non-ASCII bytes even when the length is 17.
    for (char c : owner)
        digits = digits && c >= '0' && c <= '9';
    if (!digits)
        return std::unexpected(SteamTicketError::InvalidOwner);
    // 2.-3.
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            // The inner block gives the lock back before the pause below; sleeping with it held
            // would keep the current owner from releasing the slot.
            auto busy = ticket_slot().lock();
            if (!busy)
                return std::unexpected(SteamTicketError::Busy);
            if (!**busy) {
                **busy = true;
                // The token's value is never used. It points at a static so that it is not null,
                // and its deleter frees the slot instead of memory when the last copy goes.
                static int token_target = 0;
                std::shared_ptr<void> token(&token_target, [](void*) { steam_ticket_lock_release(); });
                return std::make_shared<SteamTicketSession>(owner, std::move(sdk), std::move(token));
            }
        }
        // Tested after the attempt, so even a wait of 0 tries once. A stop request is answered
        // with Busy as well.
        if (std::chrono::steady_clock::now() >= deadline || stop.stop_requested())
            return std::unexpected(SteamTicketError::Busy);
        std::this_thread::sleep_for(kSlotPause);
    }
}

// The game check comes first, so a refusal there creates no file and starts no child. After the
// ticket file exists and the helper has been called, every outcome goes through the cleanup at the
// end.
std::expected<std::string, SteamTicketError> steam_ticket_run(std::string const& owner,
                                                              Path const& library_path,
                                                              HelperCancel const& cancel,
                                                              SteamTicketRunOptions const& options) {
    // 1.
    switch (game_running_check(options.proc_root)) {
    case GameRunningCheck::GameRunning:
        return std::unexpected(SteamTicketError::GameRunning);
    case GameRunningCheck::ProcessCheckFailed:
        return std::unexpected(SteamTicketError::ProcessCheckFailed);
    case GameRunningCheck::Closed:
        break;
    }
    // 2.-3.
    auto exe = options.executable ? options.executable : current_executable_path();
    if (!exe)
        return std::unexpected(SteamTicketError::WorkerStopped);
    auto ticket_file = steam_ticket_file_new();
    if (!ticket_file)
        return std::unexpected(ticket_file.error());
    // A copy of the path is kept because ticket_file is moved away before the final sweep still
    // needs its folder.
    Path const ticket_path = ticket_file->path();
    auto temp_path = ticket_path;
    temp_path += ".tmp";

    // 4.-6.
    HelperCommand command{.program = *exe, .args = {"--steam-ticket"}};
    // The order of the lines is the contract with the helper: owner, library, ticket file. More
    // than 4096 bytes in total is refused by the runner and ends as SdkUnavailable.
    auto payload = owner + "\n" + utf8_decode_lossy(library_path.string()) + "\n" +
                   utf8_decode_lossy(ticket_path.string()) + "\n";
    // The command leaves stdout_pipe false, so `out` stays empty and the ticket comes back through
    // the file alone.
    std::string out, err;
    HelperRunStats stats;
    auto outcome = run_steam_helper(command, payload, cancel, out, err, stats, options.deadline);

    // 7.
    std::expected<std::string, SteamTicketError> result = std::unexpected(SteamTicketError::SdkUnavailable);
    // Logs the program path's length and whether it exists, not the path itself. A missing program
    // gives stage=spawn kind=Some(NotFound) os=Some(2); a timeout has no failure record and shows
    // None for both.
    auto failure_line = [&](std::string_view stage, HelperFailure const* failure) {
        std::error_code ignored;
        bool exists = std::filesystem::exists(*exe, ignored);
        append_app_log(fmt::format(
            "steam_ticket_helper failed stage={} kind={} os={} job_attached={} exe_len={} exe_exists={}",
            stage, failure && failure->kind ? "Some(" + *failure->kind + ")" : std::string("None"),
            failure && failure->os_error ? fmt::format("Some({})", *failure->os_error) : std::string("None"),
            stats.job_attached, exe->string().size(), exists));
    };
    switch (outcome.kind) {
    case HelperOutcome::Kind::Succeeded: {
        // Exit code 0 alone is not proof of a ticket: the file was created empty, so empty content
        // means the helper put nothing there.
        auto bytes = read_file_bounded(ticket_path, 2048);
        if (!bytes || bytes->empty()) {
            append_app_log("steam_ticket_helper exit 0 but ticket file absent/empty stage=file_read");
            result = std::unexpected(SteamTicketError::TicketFileMissing);
        } else {
            result = std::move(*bytes);
        }
        break;
    }
    case HelperOutcome::Kind::Exited: {
        // Long hex runs are masked before the text reaches the log, since a ticket printed as hex
        // would be a credential in plain view.
        auto text = redact_hex_runs(trim_white_space(utf8_decode_lossy(err)));
        append_app_log(
            text.empty()
                ? fmt::format("steam_ticket_helper exited code=Some({})", outcome.exit_code)
                : fmt::format("steam_ticket_helper exited code=Some({}) stderr={}", outcome.exit_code, text));
        // Codes 10 to 15 have a meaning agreed with the helper and must change on both sides
        // together. Everything else, signal deaths such as 137 included, becomes WorkerStopped.
        switch (outcome.exit_code) {
        case 10:
            result = std::unexpected(SteamTicketError::SteamNotRunning);
            break;
        case 11:
            result = std::unexpected(SteamTicketError::CallbackTimeout);
            break;
        case 12:
            result = std::unexpected(SteamTicketError::SdkUnavailable);
            break;
        case 13:
            result = std::unexpected(SteamTicketError::GameRunning);
            break;
        case 14:
            result = std::unexpected(SteamTicketError::SteamIdMismatch);
            break;
        case 15:
            result = std::unexpected(SteamTicketError::NotLoggedOn);
            break;
        default:
            result = std::unexpected(SteamTicketError::WorkerStopped);
        }
        break;
    }
    case HelperOutcome::Kind::Failed:
        failure_line(outcome.failure.stage, &outcome.failure);
        result = std::unexpected(SteamTicketError::SdkUnavailable);
        break;
    // Shares CallbackTimeout with exit code 11, so callers cannot tell the two apart; the log line
    // can.
    case HelperOutcome::Kind::TimedOut:
        failure_line("timeout", nullptr);
        result = std::unexpected(SteamTicketError::CallbackTimeout);
        break;
    case HelperOutcome::Kind::Cancelled:
        failure_line("cancelled", nullptr);
        result = std::unexpected(SteamTicketError::Cancelled);
        break;
    case HelperOutcome::Kind::OutputTooLarge:
        failure_line("output_too_large", nullptr);
        result = std::unexpected(SteamTicketError::SdkUnavailable);
        break;
    }
    // 8. The ticket goes with its file, and what the ended helper left with it.
    { auto done = std::move(*ticket_file); }
    // The runner has reaped the child by now, and a successful ticket is already in `result`, so
    // removing the files loses nothing.
    sweep_stale_temps(steam_ticket_files_in(ticket_path.parent_path()));
    ::unlink(temp_path.c_str());
    return result;
}

} // namespace roost
