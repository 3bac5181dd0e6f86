#pragma once

// The shared state of the game-account link, registered empty at start: no
// owner, state Idle, account generation 0, operation id 0. The link state
// belongs to one owner and account generation; when the signed-in account
// moves, the realignment (game_link_unlink.hpp) resets it for the new one
// with a new operation id, which supersedes a running attempt.
//
// An attempt is current while the stored owner, account generation and
// operation id are its own. Every setter checks that first, under the `link`
// lock, and changes nothing (answering false) for an attempt that is not
// current or from a state its step does not follow; the flow then ends as
// Cancelled. Every change of owner or operation id supersedes the running
// attempt.
//
// Lock order: `link` before `attempt`, then the desktop core's lock. The two
// plain locks are held only for short copies and changes; `unlink_lock` is
// held across the service requests that create or remove the link.

#include "app/game_link/game_link_api.hpp"
#include "app/game_link/game_protocol.hpp"
#include "base/command_error.hpp"
#include "base/fs.hpp"
#include "base/http.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace roost {

class SteamTicketSession;

struct LinkIdle {
    friend bool operator==(LinkIdle, LinkIdle) = default;
};
struct LinkCheckingSteam {
    friend bool operator==(LinkCheckingSteam, LinkCheckingSteam) = default;
};
struct LinkQueued {
    std::optional<std::uint64_t> position;
    std::optional<std::uint64_t> eta_seconds;
    // Unix ms at which the place was first taken.
    std::uint64_t since = 0;
    friend bool operator==(LinkQueued const&, LinkQueued const&) = default;
};
struct LinkAuthenticating {
    friend bool operator==(LinkAuthenticating, LinkAuthenticating) = default;
};
struct LinkLinking {
    friend bool operator==(LinkLinking, LinkLinking) = default;
};
struct LinkLinked {
    std::optional<std::uint64_t> fetched_at;
    std::string display_name;
    friend bool operator==(LinkLinked const&, LinkLinked const&) = default;
};
struct LinkError {
    std::string code;
    std::string message;
    friend bool operator==(LinkError const&, LinkError const&) = default;
};
struct LinkNeedsRelink {
    friend bool operator==(LinkNeedsRelink, LinkNeedsRelink) = default;
};

// In this order; Idle, Linked and NeedsRelink are the resting states.
using StoredLinkState = std::variant<LinkIdle, LinkCheckingSteam, LinkQueued, LinkAuthenticating, LinkLinking,
                                     LinkLinked, LinkError, LinkNeedsRelink>;

[[nodiscard]] bool link_state_resting(StoredLinkState const& state);
// "idle", "checkingSteam", "queued", …
[[nodiscard]] std::string_view link_state_tag(StoredLinkState const& state);

struct LinkState {
    std::optional<std::string> owner;
    StoredLinkState state = LinkIdle{};
    std::uint64_t account_generation = 0;
    std::uint64_t operation_id = 0;
    std::uint64_t snapshot_sequence = 0;
    // A pending-unlink marker is on disk: the owner's, or (nobody signed in)
    // any account's. Follows every marker this process writes or removes,
    // and the files a killed run left, from the realignment on.
    bool removal_pending = false;
};

struct LinkAttemptIdentity {
    std::string owner;
    std::uint64_t account_generation = 0;
    std::uint64_t operation_id = 0;
    friend bool operator==(LinkAttemptIdentity const&, LinkAttemptIdentity const&) = default;
};

// One running link attempt, from `game_link_start` until its task ends.
// Cancelling it wakes its watch at once, which abandons the transfer or wait
// in progress.
struct LinkAttempt {
    LinkAttemptIdentity identity;
    PoisonableMutex<std::shared_ptr<SteamTicketSession>> steam_request;
    std::atomic<bool> cancelled{false};

    explicit LinkAttempt(LinkAttemptIdentity id) : identity(std::move(id)) {}

    // The watch's wake-up: notified by every cancel.
    std::mutex wake_mutex;
    std::condition_variable wake;
    void notify_watch();
};

// How a link attempt fails.
struct GameLinkFailureKind {
    enum class Kind : std::uint8_t { Cancelled, QueueExpired, Throttled, Temporary, Failed, Storage };
    Kind kind = Kind::Cancelled;
    std::string code; // Failed only

    static GameLinkFailureKind cancelled() { return {Kind::Cancelled, {}}; }
    static GameLinkFailureKind storage() { return {Kind::Storage, {}}; }
    static GameLinkFailureKind failed(std::string_view code) { return {Kind::Failed, std::string(code)}; }
    friend bool operator==(GameLinkFailureKind const&, GameLinkFailureKind const&) = default;
};

// "Cancelled", …, `Failed("steam_not_running")`.
[[nodiscard]] std::string game_link_failure_debug(GameLinkFailureKind const& kind);

template <typename T>
using LinkResult = std::expected<T, GameLinkFailureKind>;

// Starts a background task without waiting for it.
using GameLinkTaskSpawner = std::function<void(std::move_only_function<void()>)>;

inline constexpr std::chrono::milliseconds kGameLinkWatchTick{100};

// How long an unlink waits for the link request that the service may
// already be handling; past it the removal is pending (its marker is on
// disk) and is finished as soon as that request has its answer.
inline constexpr std::chrono::milliseconds kGameLinkSettleBound{5000};

// Steam open but refusing its API (the helper's exit 10) is not retried at
// once: the pause before the next helper run starts at 15 s and doubles with
// each refusal in a row, to at most 4 min.
inline constexpr std::chrono::seconds kSteamRefusalFirstPause{15};
inline constexpr std::chrono::seconds kSteamRefusalPauseCap{240};

struct SteamRefusalBackoff {
    std::uint32_t refusals = 0;
    // Before it, an attempt ends as "steam_not_running" without copying the
    // library or starting the helper.
    std::optional<MonotonicTime> retry_at;
};

struct GameLinkBases {
    std::string game_base;
    std::string social_base;
};

// What the link's tasks use beside the shared states; a test sets its own.
struct GameLinkEnvironment {
    // The game backend's bases in place of this build's (a QA launch's
    // overrides still win).
    std::optional<GameLinkBases> protocol_bases;
    // Where the queue files, markers and library folders live; resolve_data_dir() when unset.
    std::optional<Path> data_dir;
    Path proc_root = "/proc";
    WallClock const* wall_clock = &system_wall_clock();
    // The Steam refusal's pause.
    MonotonicClock const* monotonic_clock = &system_monotonic_clock();
    // The queue phase's waits.
    Sleeper* sleeper = &system_sleeper();
    std::chrono::milliseconds watch_tick = kGameLinkWatchTick;
    // The unlink command's wait for a link request in flight.
    std::chrono::milliseconds link_settle_bound = kGameLinkSettleBound;
    // The Steam ticket helper program; this executable when unset.
    std::optional<Path> helper_executable;
    std::chrono::milliseconds helper_deadline{20'000};
    GameApiOptions api;
    GameProtocolOptions protocol;

    [[nodiscard]] Path resolved_data_dir() const;
};

struct GameLinkRuntime {
    // The attempt that is running; filled by `game_link_start`, emptied by
    // its own task when it ends.
    PoisonableMutex<std::shared_ptr<LinkAttempt>> attempt;
    PoisonableMutex<LinkState> link;
    // Serialises the service requests that create or remove the link.
    AsyncLock unlink_lock;
    // The owner whose link request ended, after its attempt did, without the
    // service's answer: the service may still link that account after an
    // unlink, so the next unlink keeps its pending marker for a later
    // sign-in to finish.
    // Read and changed only with `unlink_lock` held.
    std::optional<std::string> unsettled_link_owner;
    std::atomic<std::uint64_t> request_counter{0};
    // True while an unlink runs.
    std::atomic<bool> unlinking{false};
    PoisonableMutex<SteamRefusalBackoff> steam_refusal;
    // How background tasks are started; unset, each gets a thread of its own.
    GameLinkTaskSpawner spawn_task;
    GameLinkEnvironment env;

    void spawn(std::move_only_function<void()> task);
};

// Plus 1; after the largest value comes 1, never 0.
[[nodiscard]] constexpr std::uint64_t next_game_link_operation_id(std::uint64_t value) {
    return value == UINT64_MAX ? 1 : value + 1;
}

// Whether the stored state belongs to the attempt. The caller holds `link`.
[[nodiscard]] bool game_link_is_current(LinkState const& link, LinkAttemptIdentity const& attempt);

// ---- the setters of the link flow (each takes the `link` lock) ----

[[nodiscard]] LinkResult<bool> game_link_attempt_is_current(GameLinkRuntime& runtime,
                                                            LinkAttemptIdentity const& attempt);
[[nodiscard]] LinkResult<bool> game_link_set_queued(GameLinkRuntime& runtime,
                                                    LinkAttemptIdentity const& attempt,
                                                    std::optional<std::uint64_t> position,
                                                    std::optional<std::uint64_t> eta_seconds,
                                                    std::uint64_t since);
[[nodiscard]] LinkResult<bool> game_link_set_authenticating(GameLinkRuntime& runtime,
                                                            LinkAttemptIdentity const& attempt);
[[nodiscard]] LinkResult<bool> game_link_set_linking(GameLinkRuntime& runtime,
                                                     LinkAttemptIdentity const& attempt);
[[nodiscard]] LinkResult<bool> game_link_set_linked(GameLinkRuntime& runtime,
                                                    LinkAttemptIdentity const& attempt,
                                                    std::optional<std::uint64_t> fetched_at,
                                                    std::string display_name);
[[nodiscard]] LinkResult<bool> game_link_is_queued_or_linked(GameLinkRuntime& runtime,
                                                             LinkAttemptIdentity const& attempt);
// Applies from CheckingSteam, Queued, Authenticating or Linking. The caller holds `link`.
bool game_link_set_error(LinkState& link, LinkAttemptIdentity const& attempt, std::string code,
                         std::string message);

// ---- the operations of the commands ----

// Under the desktop core's lock (ensure_account_unchanged_start): a new
// operation id, the owner and generation, state CheckingSteam.
[[nodiscard]] LinkAttemptIdentity game_link_begin_attempt(LinkState& link, std::string owner,
                                                          std::uint64_t generation);
// When `attempt` is still current: a new operation id and Idle.
bool game_link_cancel_attempt_state(LinkState& link, LinkAttemptIdentity const& attempt);
// A new operation id, the given owner and generation, state Idle. The
// caller holds the `link` lock.
void game_link_state_reset(LinkState& link, std::optional<std::string> owner, std::uint64_t generation);
// Cancels the running attempt (if any) and resets the state for the owner.
// The caller holds `link`; takes `attempt`.
void game_link_reset_for_unlink(GameLinkRuntime& runtime, LinkState& link, std::string owner,
                                std::uint64_t generation);
// Only from a resting state to a resting one, for the owner, generation and
// operation id the snapshot's request began with, and only when `sequence`
// is newer than the last one recorded.
// The caller holds `link`.
bool game_link_apply_snapshot_state(LinkState& link, std::optional<std::string> const& owner,
                                    std::uint64_t generation, std::uint64_t operation_id,
                                    std::uint64_t sequence, bool resting, StoredLinkState new_state);
// Marks the attempt cancelled, stops its Steam ticket run and wakes its watch.
void game_link_attempt_cancel(LinkAttempt& attempt);

// ---- the status view ----

struct GameLinkStatusView {
    std::uint64_t account_generation = 0;
    std::uint64_t operation_id = 0;
    bool signed_in = false;
    bool busy = false;
    StoredLinkState state;
    // The link's removal is recorded and not yet confirmed by the service
    // (`LinkState::removal_pending`).
    bool unlink_pending = false;
    // While Steam's refusal pause runs: how long until the next helper run
    // may go, so that the page counts down on the same clock.
    std::optional<std::uint64_t> steam_retry_in_ms;
};

// `storage` "Local account connection data could not be updated.": a marker,
// a queue file or a lock of the link that could not be used.
[[nodiscard]] CommandError game_link_storage_error();

// game_link_storage_error() when a lock is poisoned.
[[nodiscard]] std::expected<GameLinkStatusView, CommandError> game_link_status_read(GameLinkRuntime& runtime);
[[nodiscard]] std::string game_link_status_to_json(GameLinkStatusView const& view);

} // namespace roost
