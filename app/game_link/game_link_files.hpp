#pragma once

// The file steps the game link's small per-owner files share (the
// pending-unlink marker and the login-queue resume file): the owner check that
// comes before any path, the read of a plain file no larger than its bound,
// and the write through a temporary file renamed over the target.

#include "base/fs.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace roost {

// 17 ASCII digits.
[[nodiscard]] bool game_link_owner_valid(std::string_view owner);

// What stands at a file's path: directories and links are refused, and so is
// anything else that is not a plain file (a named pipe would block the read).
enum class GameLinkEntry : std::uint8_t { Missing, File, Invalid };
[[nodiscard]] std::expected<GameLinkEntry, std::error_code> game_link_inspect(Path const& path);

// Why a file could not be read: it is no plain file or larger than its bound
// (`error` empty), or the system failed (`error`).
struct GameLinkReadFault {
    std::error_code error;
    [[nodiscard]] bool invalid() const { return !error; }
};

// The text of the plain file at `path`; nothing when there is none.
[[nodiscard]] std::expected<std::optional<std::string>, GameLinkReadFault>
game_link_read_file(Path const& path, std::uint64_t max_bytes);

// Writes `text` to a fresh `temp_stem.<pid>.<n>.tmp`, flushes it and renames
// it over `target`; the temporary file is removed on failure.
[[nodiscard]] std::expected<void, std::error_code>
game_link_replace_through_temp(Path const& target, Path const& temp_stem, std::string_view text);

// Removes the temporary files of `temp_stem` that no live process writes,
// and those of the earlier "<stem>.<32 hex>.tmp" form.
void game_link_sweep_temps(Path const& temp_stem);

} // namespace roost
