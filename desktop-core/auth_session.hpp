#pragma once

// Installing and clearing the signed-in session in the desktop core.
//
// Three operations change who is signed in: a sign-in, a refresh and a
// sign-out. Each begins with `begin_auth_attempt`, which advances the core's
// sign-in attempt generation; only the operation that began last may install
// or clear a session, so overlapping operations settle on the newest one and
// the others answer `stale_auth`.
//
// An install that switches to another account does everything that can fail
// first (the unsaved draft, the new owner's library and manual progression,
// the session files) and changes the core only when all of it worked, so a
// failure leaves the previous account fully in place, its saved session file
// included. A clear, on the other hand, always ends signed out: what went
// wrong on the way is handed back beside the signed-out view.
//
// The file steps run under the core lock, like every other core change; the
// profile check's request does not.

#include "app-native/auth.hpp"
#include "base/command_error.hpp"
#include "desktop-core/service.hpp"
#include "desktop-core/store/session.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace roost {

// What an operation takes from the core when it begins.
struct AuthAttempt {
    // A copy of the signed-in session token; absent while nobody is signed in.
    std::optional<std::string> token;
    std::uint64_t generation = 0;
    // A sign-out could not remove the saved session files.
    bool cleanup_pending = false;
};

// Advances the sign-in attempt generation and copies the token and the flag.
[[nodiscard]] std::expected<AuthAttempt, CommandError> begin_auth_attempt(DesktopState& desktop);

// stale_auth "A newer sign-in or sign-out replaced this response."
[[nodiscard]] CommandError stale_auth_error();

// Makes the verified account the signed-in one and saves its token. With the
// account that already owns the library only the token and the account record
// change; another account switches the library, builder, room, requests and
// manual progression to it and advances the account generation.
[[nodiscard]] std::expected<SessionView, CommandError>
install_signed_in_session(DesktopState& desktop, SessionProtector const& protector, std::uint64_t attempt,
                          std::string token, SessionAccount account);

// The account that a clear signed out.
struct SignedOutAccount {
    std::string owner_id;
    std::string token;
    std::uint64_t account_generation = 0;
};

struct SessionOutcome {
    SessionView view;
    std::optional<SignedOutAccount> remote;
    // The first failure that did not stop the clear.
    std::optional<CommandError> cleanup_error;
};

// Records the sign-out on disk, removes the saved session and switches the
// core to the guest's data with a new account generation.
[[nodiscard]] std::expected<SessionOutcome, CommandError> clear_saved_session(DesktopState& desktop,
                                                                              std::uint64_t attempt);

// The saved token, or the empty text when none is saved.
[[nodiscard]] std::expected<std::string, CommandError> load_saved_session(DesktopState& desktop,
                                                                          SessionProtector const& protector);

// Checks the token's form, asks the web service whose it is, and installs the
// account when the attempt is still the newest. Blocks on the request.
[[nodiscard]] std::expected<SessionView, CommandError>
check_steam_session(std::string token, DesktopState& desktop, SessionProtector const& protector,
                    std::uint64_t attempt, ProfileCheckOptions const& options = {});

} // namespace roost
