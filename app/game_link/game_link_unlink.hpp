#pragma once

// Unlinking on the sign-out road, and the retry of an unlink the service did
// not confirm.
//
// A sign-out records the intent in the owner's pending-unlink marker
// (game_link_marker.hpp) before it asks the service to forget the link, with
// the DELETE bounded to 5 s; a confirmed removal clears its own marker.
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

// `storage` "Local account connection data could not be updated.".
[[nodiscard]] CommandError game_link_storage_error();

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
// unrecorded), the DELETE under `unlink_lock` within the deadline, the own
// marker cleared after a confirmed removal. Done when the service confirmed
// and no link request of the owner was abandoned unanswered before it (one
// that was may still bind the account afterwards); else Pending when the
// intent was recorded, Unrecorded when not.
[[nodiscard]] RemoteCleanup game_link_sign_out_unlink(GameLinkRuntime& runtime, std::string_view service_base,
                                                      std::string_view owner, std::string_view token,
                                                      GameLinkUnlinkOptions const& options = {});

// The unlink options of the runtime's environment.
[[nodiscard]] GameLinkUnlinkOptions game_link_unlink_options(GameLinkRuntime const& runtime);

// The `game_link_unlink` command: with `confirmed`, cancels a running
// attempt, resets the stored state (Idle, a new operation id), removes the
// owner's queue file and asks the service to forget the link; the status
// after it. A link request of the attempt that the service may be handling
// is answered (or abandoned at its bound) before the removal goes out; an
// abandoned one leaves the owner's pending marker, so that the next sign-in
// asks again. Nothing is done without `confirmed`.
[[nodiscard]] std::expected<GameLinkStatusView, CommandError>
game_link_unlink(std::shared_ptr<DesktopState> const& desktop,
                 std::shared_ptr<GameLinkRuntime> const& runtime, bool confirmed);

} // namespace roost
