#pragma once

// The login-queue resume file of one owner, "game-queue-<owner>.json" in the
// data folder. Only its removal lives here so far: the realignment to another
// account removes the previous owner's file.
//
// Synchronous file work; any thread.

#include "base/fs.hpp"

#include <cstdint>
#include <expected>
#include <string_view>
#include <system_error>

namespace roost {

struct QueueFileError {
    enum class Kind : std::uint8_t { OwnerInvalid, FileInvalid, Io };
    Kind kind = Kind::Io;
    std::error_code error; // Io only
};

[[nodiscard]] Path game_queue_file_path(Path const& data_dir, std::string_view owner);

// Deletes the owner's file; none is success. A directory or a link in its
// place is `FileInvalid` and stays.
[[nodiscard]] std::expected<void, QueueFileError> game_queue_file_remove_at(Path const& data_dir,
                                                                            std::string_view owner);

} // namespace roost
