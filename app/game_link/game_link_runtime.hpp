#pragma once

// The shared state of the game-account link, registered empty at start: no
// owner, state Idle, account generation 0, operation id 0. The link state
// belongs to one owner and account generation; when the signed-in account
// moves, the realignment (game_link_unlink.hpp) resets it for the new one
// with a new operation id, which supersedes a running attempt.
//
// Lock order: `link` before `attempt`, then the desktop core's lock. The two
// plain locks are held only for short copies and changes; `unlink_lock` is
// held across the remote unlink's DELETE and nothing else.

#include "base/sync.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace roost {

enum class GameLinkStatus : std::uint8_t {
    Idle,
    CheckingSteam,
    Queued,
    Authenticating,
    Linking,
    Linked,
    Error,
    NeedsRelink,
};

struct GameLinkRecord {
    std::optional<std::string> owner;
    GameLinkStatus state{GameLinkStatus::Idle};
    std::uint64_t account_generation{0};
    std::uint64_t operation_id{0};
    std::uint64_t snapshot_sequence{0};
};

// One running link attempt; its identity is owner, generation and operation id.
struct GameLinkAttempt {
    std::string owner;
    std::uint64_t account_generation{0};
    std::uint64_t operation_id{0};
    std::atomic<bool> cancelled{false};
};

// Starts a background task without waiting for it.
using GameLinkTaskSpawner = std::function<void(std::move_only_function<void()>)>;

struct GameLinkRuntime {
    // Filled while a link attempt runs; a remote unlink does not start then.
    PoisonableMutex<std::shared_ptr<GameLinkAttempt>> attempt;
    PoisonableMutex<GameLinkRecord> link;
    // Held around the remote unlink's DELETE.
    AsyncLock unlink_lock;
    std::atomic<std::uint64_t> request_counter{0};
    // True while an unlink runs.
    std::atomic<bool> unlinking{false};
    // How the remote-unlink task is started; unset, it gets a thread of its
    // own (tests run it in place).
    GameLinkTaskSpawner spawn_task;
};

// Plus 1; after the largest value comes 1, never 0.
[[nodiscard]] constexpr std::uint64_t next_game_link_operation_id(std::uint64_t value) {
    return value == UINT64_MAX ? 1 : value + 1;
}

// A new operation id, the given owner and generation, state Idle. The
// caller holds the `link` lock.
void game_link_state_reset(GameLinkRecord& link, std::optional<std::string> owner, std::uint64_t generation);

// Marks the attempt cancelled; its flow notices at its next check.
void game_link_attempt_cancel(GameLinkAttempt& attempt);

} // namespace roost
