#pragma once

// Two diagnostic commands of the QA harness that exercise the Steam ticket
// machinery without the link flow and answer a JSON report instead of a
// ticket:
//
// - `game_steam_spawn_probe` starts the helper (this executable with
//   "--steam-ticket", pointed at a library that does not exist, so the
//   helper takes its QA route) or a shell child that only sleeps, and tells
//   how the run ended;
// - `game_steam_mint_probe` makes a real ticket request for an owner (the
//   prepared runtime, the process-wide ticket session, the game client
//   check, the helper run) and measures the ticket file.
//
// The ticket never leaves a probe: it is measured and both its files are
// removed whatever the child did; standard error is reported only with its
// long hexadecimal runs redacted. Neither probe writes a log line. Both
// commands answer the string "not_available" outside an owned temp profile.
//
// Blocking calls (they wait for the child); run on a worker.

#include "app/game_link/game_process.hpp"
#include "base/fs.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

class Dispatcher;

inline constexpr std::uint64_t kSpawnProbeHoldMaxMs = 10'000;
inline constexpr std::string_view kSpawnProbeMissingLibrary = "tarnockroost-qa-spawn-probe-missing.dll";
inline constexpr std::string_view kProbeNotAvailable = "not_available";

struct SpawnProbeRequest {
    std::optional<std::uint64_t> hold_ms;
    std::optional<std::string> mode;
    bool fake_ticket = false;
};

// The SpawnProbeReport's JSON text, or nothing when no ticket path could be
// made.
[[nodiscard]] std::optional<std::string> steam_spawn_probe_run(Path const& executable,
                                                               SpawnProbeRequest const& request);

struct MintProbeOptions {
    // The helper program; this executable when unset.
    std::optional<Path> executable;
    Path proc_root = default_proc_root();
};

// The MintProbeReport's JSON text.
[[nodiscard]] std::string steam_mint_probe_run(std::string const& owner, Path const& data_dir,
                                               MintProbeOptions const& options = {});

// The report of a probe that stopped at `stage` before any child ran.
[[nodiscard]] std::string steam_mint_probe_failure(std::string_view stage,
                                                   std::chrono::steady_clock::time_point started);

// Registers both commands (diagnostic: live only in QA mode). `helper` runs
// in place of this executable (tests hand in their own).
void register_steam_probe_commands(Dispatcher& dispatcher, MintProbeOptions helper = {});

} // namespace roost
