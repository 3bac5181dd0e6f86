#pragma once

// Unlinking on the sign-out road, and the retry of an unlink the service did
// not confirm.
//
// A sign-out and the unlink command record the intent in the owner's
// pending-unlink marker (game_link_marker.hpp) before they wait for anything,
// so that however the program ends the removal is finished by a later start
// or sign-in; a confirmed removal clears its own marker. A link request that
// the service may be handling holds them up for at most one bound (5 s):
// past it the removal is pending, the caller says so, and it goes out as
// soon as that request has its answer.
// Whenever the game-link runtime meets a signed-in owner or account generation
// other than its own, `game_link_resume_pending_unlink` realigns it (cancels
// the running attempt, resets the link state, removes the previous owner's
// login-queue file) and, when the new owner has a marker, starts the remote
// unlink task, which asks again within 5 s and removes the marker on success.
//
// Blocking calls; worker threads.

#include "app-native/auth.hpp"
#include "app/game_link/game_link_api.hpp"
#include "app/game_link/game_link_runtime.hpp"
#include "base/command_error.hpp"
#include "base/fs.hpp"
#include "desktop-core/service.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

inline constexpr std::chrono::milliseconds kGameLinkUnlinkDeadline{5000};

struct GameLinkUnlinkOptions {
    // Where the markers and queue files live; resolve_data_dir() when unset.
    std::optional<Path> data_dir;
    // The bound of the DELETE.
    std::chrono::milliseconds deadline{kGameLinkUnlinkDeadline};
    GameApiOptions api;
};

// The owner's web-service base and session token while that owner is the
// signed-in account; nothing otherwise (or when the core cannot be read).
struct GameLinkCredentials {
    std::string service_base;
    std::string token;
};
[[nodiscard]] std::optional<GameLinkCredentials> game_link_owner_credentials(DesktopState& desktop,
                                                                             std::string_view owner);

// Brings the runtime in line with the account now signed in (see above).
// `storage` when a runtime lock is poisoned or the previous owner's queue
// file cannot be removed; the lock error of the desktop core unchanged.
[[nodiscard]] std::expected<void, CommandError>
game_link_resume_pending_unlink(std::shared_ptr<DesktopState> const& desktop,
                                std::shared_ptr<GameLinkRuntime> const& runtime,
                                GameLinkUnlinkOptions const& options = {});

// The retry for `owner`: nothing happens unless that owner is still signed
// in, no attempt runs and no other unlink is in progress. The marker is
// removed only after the service confirmed.
void game_link_remote_unlink_task(DesktopState& desktop, GameLinkRuntime& runtime, std::string const& owner,
                                  GameLinkUnlinkOptions const& options = {});

// The game-link step of a sign-out of `owner`, whose session token was
// `token`: the marker written (a failure is logged and leaves the intent
// unrecorded), then `unlink_lock` and the DELETE within one deadline, the own
// marker cleared after a confirmed removal. A link request that holds the
// lock past the deadline has the DELETE go out behind it, on a task of the
// runtime's. Done when the service confirmed and no link request of the
// owner ended unanswered before it (one that did may still bind the account
// afterwards); else Pending when the intent was recorded, Unrecorded when not.
[[nodiscard]] RemoteCleanup game_link_sign_out_unlink(GameLinkRuntime& runtime, std::string_view service_base,
                                                      std::string_view owner, std::string_view token,
                                                      GameLinkUnlinkOptions const& options = {});

// Records in the link state whether a marker is on disk for the runtime's
// owner (nobody signed in: for any account), as the status shows it. Takes
// the `link` lock; a look at the folder, no read of the markers.
void game_link_note_removal(GameLinkRuntime& runtime, Path const& data_dir);

// A link stored for `owner` at `before_ms` (Unix ms, the system clock the
// markers use) supersedes the removal recorded for that owner before it:
// that marker goes, a later one stays.
void game_link_drop_removal_before(GameLinkRuntime& runtime, Path const& data_dir, std::string_view owner,
                                   std::uint64_t before_ms);

// The unlink options of the runtime's environment.
[[nodiscard]] GameLinkUnlinkOptions game_link_unlink_options(GameLinkRuntime const& runtime);

// The `game_link_unlink` command: with `confirmed`, cancels a running
// attempt, resets the stored state (Idle, a new operation id), removes the
// owner's queue file, records the owner's pending marker and asks the
// service to forget the link; the status after it. A link request of the
// attempt that the service may be handling goes first: the command waits
// for it at most `link_settle_bound`, and past that answers at once with the
// removal pending (`unlink_pending`, and `busy` until the removal has gone
// out behind that request). The marker stays when the service did not
// confirm, or when that request ended unanswered, so that the next sign-in
// asks again. Nothing is done without `confirmed`.
[[nodiscard]] std::expected<GameLinkStatusView, CommandError>
game_link_unlink(std::shared_ptr<DesktopState> const& desktop,
                 std::shared_ptr<GameLinkRuntime> const& runtime, bool confirmed);

} // namespace roost
