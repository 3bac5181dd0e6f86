#pragma once

// The shared state of the game-account link, as the application start builds
// it: every field empty. The link commands fill and read it.

#include "base/sync.hpp"

#include <atomic>
#include <cstdint>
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
    std::uint64_t extra{0};
};

// The slot of the running link attempt. Its contents come with the link
// flow; while it is filled, a remote unlink does not start.
struct GameLinkAttempt;

struct GameLinkRuntime {
    PoisonableMutex<std::shared_ptr<GameLinkAttempt>> attempt;
    PoisonableMutex<GameLinkRecord> record;
    // Held by the remote unlink while it runs.
    AsyncMutex<std::uint64_t> unlink;
    std::atomic<bool> unlink_in_progress{false};
};

} // namespace roost
