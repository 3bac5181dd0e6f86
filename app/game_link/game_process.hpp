#pragma once

// Whether the game client or the Steam client runs: one scan of the running
// processes by executable name. A process's name is its `comm` or the last
// component of its argv[0] (after the last slash or backslash), compared whole with
// ASCII case ignored, so a game started through a compatibility layer
// (argv[0] "Z:\…\TarnockClient-Win64-Shipping.exe") is found although
// `comm` keeps only 15 bytes.
//
// Blocking but quick; any thread. The scan reads a /proc tree whose root is
// an argument, so tests hand it a fake one.

#include "base/fs.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace roost {

inline constexpr std::string_view kGameClientProcessName = "TarnockClient-Win64-Shipping.exe";

using ProcessNamePredicate = bool (*)(std::string_view name);

// "TarnockClient-Win64-Shipping.exe".
[[nodiscard]] bool is_game_client_process(std::string_view name);
// "steam" or "steam.exe".
[[nodiscard]] bool is_steam_client_process(std::string_view name);

// The scan itself could not be made.
struct ProcessCheckFailed {
    friend bool operator==(ProcessCheckFailed, ProcessCheckFailed) = default;
};

[[nodiscard]] Path default_proc_root();

// Whether some process's name satisfies `predicate`. A process that ends
// while it is read is passed over.
[[nodiscard]] std::expected<bool, ProcessCheckFailed>
game_process_check(ProcessNamePredicate predicate, Path const& proc_root = default_proc_root());

enum class GameRunningCheck : std::uint8_t { Closed, GameRunning, ProcessCheckFailed };

// The game client check of the ticket helper and the ticket request.
[[nodiscard]] GameRunningCheck game_running_check(Path const& proc_root = default_proc_root());

} // namespace roost
