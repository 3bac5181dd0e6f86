#pragma once

// Steam tickets from the parent's side. The main process never loads the
// Steam library: a ticket comes from a short-lived helper child (its own
// executable with "--steam-ticket", game_steam_helper.hpp), fed three lines
// on standard input and read back from a ticket file.
//
// - One request at a time per process: `steam_ticket_request` takes the
//   process-wide slot (waiting at most 1.5 s) and gives a session that holds
//   it until its last holder lets go.
// - `steam_ticket_run` is one helper run: the game client check, a fresh
//   ticket file in this user's private runtime folder (the ticket is a
//   credential; what a killed run left there is swept by the next), the run with a 20 s deadline polled every
//   10 ms, the exit code's meaning, the file read and both files removed.
// - `run_steam_helper` is the child runner, shared with the diagnostic
//   probes. It forks from the calling thread, which then polls and reaps the
//   child; the child has a process group of its own and dies with that
//   thread (PR_SET_PDEATHSIG), which together stand for a job: whatever the
//   helper leaves behind in its group ends with the run. A run is cancelled
//   as soon as its cancel flag is set or its cancel counter moves.
//
// Blocking calls; the blocking pool.

#include "app/game_link/game_steam_sdk.hpp"
#include "base/fs.hpp"
#include "base/sync.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

inline constexpr std::chrono::milliseconds kSteamTicketSlotWait{1500};
inline constexpr std::chrono::milliseconds kSteamHelperDeadline{20'000};
inline constexpr std::size_t kSteamHelperStderrKept = 512;
inline constexpr std::size_t kSteamHelperStdoutKept = 4098;

enum class SteamTicketError : std::uint8_t {
    UnsupportedPlatform,
    InvalidOwner,
    Busy,
    GameRunning,
    ProcessCheckFailed,
    SteamInitFailed,
    SteamNotRunning,
    NotLoggedOn,
    SteamIdMismatch,
    CallbackTimeout,
    Cancelled,
    SdkUnavailable,
    WorkerStopped,
    TicketFileMissing,
};

// "Busy", "GameRunning", …: the words written in log lines.
[[nodiscard]] std::string_view steam_ticket_error_text(SteamTicketError error);
// The link error code: "steam_busy", "game_running", … ("steam_unavailable"
// for the rest).
[[nodiscard]] std::string_view steam_ticket_link_code(SteamTicketError error);

// ---- the child runner ----

struct HelperCommand {
    Path program;
    // After argv[0], which is the program's path.
    std::vector<std::string> args;
    // The child's whole environment ("NAME=value"); unset: this process's.
    std::optional<std::vector<std::string>> environment;
    // Standard output to a pipe (kept, bounded) instead of /dev/null.
    bool stdout_pipe = false;
};

struct HelperFailure {
    // "pipe_create", "spawn", "stdin_write", "wait", "stdout_peek", "stdout_read".
    std::string stage;
    std::optional<int> os_error;
    // The error's category, for diagnostics ("InvalidInput", "NotFound", …).
    std::optional<std::string> kind;
};

struct HelperOutcome {
    enum class Kind : std::uint8_t { Failed, TimedOut, Cancelled, OutputTooLarge, Exited, Succeeded };
    Kind kind = Kind::Failed;
    HelperFailure failure;   // Failed
    int exit_code = 0;       // Exited: non-zero; a signal death is 128 + the signal
    std::string stdout_text; // Succeeded
};

// Filled whatever the outcome.
struct HelperRunStats {
    bool job_attached = false;
    std::uint64_t poll_count = 0;
    std::optional<std::string> first_stderr_error_stage;
};

// A run stops as soon as `flag` is set or `counter` differs from `expected`.
struct HelperCancel {
    std::atomic<std::uint64_t> const* counter = nullptr;
    std::uint64_t expected = 0;
    std::atomic<bool> const* flag = nullptr;

    [[nodiscard]] bool cancelled() const {
        return (flag && flag->load()) || (counter && counter->load() != expected);
    }
};

[[nodiscard]] HelperOutcome run_steam_helper(HelperCommand const& command, std::string_view input,
                                             HelperCancel const& cancel, std::string& stdout_buffer,
                                             std::string& stderr_buffer, HelperRunStats& stats,
                                             std::chrono::milliseconds deadline = kSteamHelperDeadline);

// Every maximal run of more than 64 hexadecimal characters becomes
// "<redacted-hex>".
[[nodiscard]] std::string redact_hex_runs(std::string_view text);

// A fresh, empty ticket file in the private runtime folder of this user
// (the single-instance socket's), one of steam_ticket_files_in() of that
// folder, held as this process's own until it is dropped, which removes it.
// The tickets and temporary files that ended processes left there (a kill
// between the helper's write and the end of the run) are swept first.
[[nodiscard]] std::expected<TempFile, SteamTicketError> steam_ticket_file_new();

// The same sweep on its own, as the app starts.
void steam_ticket_sweep();

// This program's own executable.
[[nodiscard]] std::optional<Path> current_executable_path();

// ---- the session ----

class SteamTicketSession {
public:
    SteamTicketSession(std::string owner, std::shared_ptr<SteamSdkRuntime> sdk,
                       std::shared_ptr<void> slot_token);
    // Sets the cancel flag and moves the counter: a run still going stops.
    ~SteamTicketSession();
    SteamTicketSession(SteamTicketSession const&) = delete;
    SteamTicketSession& operator=(SteamTicketSession const&) = delete;

    [[nodiscard]] std::string const& owner() const { return m_owner; }
    [[nodiscard]] std::shared_ptr<SteamSdkRuntime> const& sdk() const { return m_sdk; }
    [[nodiscard]] std::shared_ptr<std::atomic<std::uint64_t>> const& cancel_counter() const {
        return m_counter;
    }
    [[nodiscard]] std::shared_ptr<std::atomic<bool>> const& cancel_flag() const { return m_flag; }
    // One ticket run of this session at a time.
    [[nodiscard]] AsyncLock& mint_permit() { return *m_permit; }
    [[nodiscard]] std::shared_ptr<void> const& slot_token() const { return m_slot_token; }

    // Adds 1 to the cancel counter.
    void advance_cancel_counter() { m_counter->fetch_add(1); }

private:
    std::string m_owner;
    std::shared_ptr<SteamSdkRuntime> m_sdk;
    std::shared_ptr<std::atomic<std::uint64_t>> m_counter;
    std::shared_ptr<std::atomic<bool>> m_flag;
    std::shared_ptr<AsyncLock> m_permit;
    std::shared_ptr<void> m_slot_token;
};

// `InvalidOwner` unless 17 ASCII digits (before the slot is touched);
// `Busy` when the slot stays taken for `wait`.
[[nodiscard]] std::expected<std::shared_ptr<SteamTicketSession>, SteamTicketError>
steam_ticket_request(std::string const& owner, std::shared_ptr<SteamSdkRuntime> sdk,
                     std::chrono::milliseconds wait = kSteamTicketSlotWait, std::stop_token stop = {});

struct SteamTicketRunOptions {
    // The helper program; this executable when unset.
    std::optional<Path> executable;
    Path proc_root = "/proc";
    std::chrono::milliseconds deadline = kSteamHelperDeadline;
};

// One complete run: the ticket's bytes (1 to 2048) or why there is none.
[[nodiscard]] std::expected<std::string, SteamTicketError>
steam_ticket_run(std::string const& owner, Path const& library_path, HelperCancel const& cancel,
                 SteamTicketRunOptions const& options = {});

} // namespace roost
