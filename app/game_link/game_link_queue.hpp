#pragma once

// The login-queue resume file of one owner, "game-queue-<owner>.json" in the
// data folder: the place a link attempt holds in the game backend's login
// queue (its token and when it was first taken), so that a later attempt of
// the same Steam account within 24 hours takes the same place again.
//
// {"version":1,"owner":…,"queueToken":…,"startedAt":…}, at most 24,576
// bytes, written through "game-queue-<owner>.<pid>.<n>.tmp" (created new,
// 0600, flushed) renamed over the target, so a crash leaves the old file or
// the new one. The queue token is a credential: it lives only here, so a
// temporary file is removed when its write fails, and one that a crash left
// is swept by the next read, write or removal of the owner's file. The owner
// id (17 ASCII digits) is checked before it enters any path. A place older
// than 24 hours reads as none and stays until replaced or removed.
//
// Synchronous file work; any thread. The callers decide which locks are held.

#include "app/game_link/game_link_files.hpp"
#include "base/fs.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace roost {

inline constexpr std::uint64_t kGameQueueFileMaxBytes = 24'576;
inline constexpr std::uint64_t kGameQueueLifetimeMs = 86'400'000;

struct QueueFileError {
    enum class Kind : std::uint8_t { OwnerInvalid, RecordInvalid, FileInvalid, Io };
    Kind kind = Kind::Io;
    std::error_code error; // Io only
};

struct SavedQueue {
    std::string queue_token;
    std::uint64_t started_at = 0;

    friend bool operator==(SavedQueue const&, SavedQueue const&) = default;
};

[[nodiscard]] Path game_queue_file_path(Path const& data_dir, std::string_view owner);

// `RecordInvalid` for a token that breaks its rule, a clock before 1970
// (`now_ms` 0) or a start later than `now_ms`.
[[nodiscard]] std::expected<void, QueueFileError>
game_queue_file_write_at(Path const& data_dir, std::string_view owner, std::string_view queue_token,
                         std::uint64_t started_at, std::uint64_t now_ms);

// The saved place; nothing when there is no file or the place is older than
// 24 hours at `now_ms`.
[[nodiscard]] std::expected<std::optional<SavedQueue>, QueueFileError>
game_queue_file_read_at(Path const& data_dir, std::string_view owner, std::uint64_t now_ms);

// Deletes the owner's file; none is success. A directory or a link in its
// place is `FileInvalid` and stays.
[[nodiscard]] std::expected<void, QueueFileError> game_queue_file_remove_at(Path const& data_dir,
                                                                            std::string_view owner);

// The data folder and the system clock.
[[nodiscard]] std::expected<void, QueueFileError>
game_queue_file_write(std::string_view owner, std::string_view queue_token, std::uint64_t started_at);
[[nodiscard]] std::expected<std::optional<SavedQueue>, QueueFileError>
game_queue_file_read(std::string_view owner);
[[nodiscard]] std::expected<void, QueueFileError> game_queue_file_remove(std::string_view owner);

} // namespace roost
