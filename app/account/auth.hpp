#pragma once

// The sign-in commands: `roost_auth_begin` (Steam through the system
// browser), `roost_auth_refresh` (restore or re-check the session) and
// `roost_auth_sign_out`.
//
// Each begins a sign-in attempt in the desktop core, does its slow part (the
// browser, the profile check, the service-side clean-up) with no lock held,
// and lets the core install or clear the session only while its attempt is
// still the newest. Afterwards it brings the pages up to date in a fixed
// order: the social state when the account changed, then the session,
// builder, library and room views.
//
// What the commands need of the social, squad-post and game-link states goes
// through `AuthPeers`, so that they can be tested without a web service for
// each of them. The real peers are the default.

#include "app-native/auth.hpp"
#include "app-native/auth_listener.hpp"
#include "app/dispatcher.hpp"
#include "app/social/social_account.hpp"
#include "base/command_error.hpp"
#include "base/fs.hpp"
#include "base/http.hpp"
#include "base/time.hpp"
#include "desktop-core/auth_session.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

class Shell;

class AuthPeers {
public:
    virtual ~AuthPeers() = default;

    // Brings the social state in line with the account now signed in (or out). Blocks.
    virtual void reconcile_account(Shell& app, DesktopState& desktop) = 0;

    // Brings the game-link runtime in line with the signed-out account;
    // `storage` when its local record cannot be updated.
    [[nodiscard]] virtual std::expected<void, CommandError> resume_pending_unlink(Shell& app,
                                                                                  DesktopState& desktop) = 0;

    // Asks the service to forget the game-account link of the account that
    // signed out, leaving the intent on disk in case it does not confirm.
    // Blocks for at most the services' `unlink_bound`, the wait for the game
    // link's unlink lock included.
    [[nodiscard]] virtual RemoteCleanup sign_out_unlink(Shell& app, std::string_view service_base,
                                                        std::string_view owner_id,
                                                        std::string_view token) = 0;

    // Takes the presence lease of the account of generation `old_generation`,
    // resets the social and squad-post states for `new_generation` and sends
    // their views. Answers the lease, for `sign_out_unlist`. Blocks.
    [[nodiscard]] virtual SignOutLease sign_out_social(Shell& app, std::uint64_t old_generation,
                                                       std::uint64_t new_generation) = 0;

    // Asks the service to forget the presence of `lease` with `token`, the
    // token of the account that signed out, whoever signed in since. Blocks;
    // runs on a thread of its own beside `sign_out_unlink`.
    virtual void sign_out_unlist(Shell& app, std::string_view service_base, std::string_view token,
                                 SignOutLease const& lease) = 0;
};

// The peers built on the registered SocialState and GameLinkRuntime.
[[nodiscard]] std::shared_ptr<AuthPeers> default_auth_peers();

inline constexpr std::chrono::seconds sign_out_unlink_bound{5};

// One check at a time of a session the service refused, and after one that
// found it good, none for that account for `recheck_after`.
struct SessionRefusalGuard {
    std::mutex mutex;
    bool checking = false;
    std::uint64_t kept_generation = 0;
    MonotonicTime kept_at{};
};

inline constexpr std::chrono::seconds session_recheck_after{60};

// What the commands use beside the shared states. The setup hook may register
// one; without it the defaults below serve.
struct AuthServices {
    // Seals the saved session for the current user.
    std::shared_ptr<SessionProtector const> protector;
    ProfileCheckOptions profile_check;
    OpenInBrowser open_in_browser;
    SignInListenerOptions listener;
    // How long the sign-out waits for the service to forget the game-account link.
    std::chrono::milliseconds unlink_bound{sign_out_unlink_bound};
    // Where the game-link markers live (the data folder when unset).
    std::optional<Path> data_dir;
    // Settings of the service clients other than their time-outs (trusted CA files in tests).
    http::ClientOptions service_http;
    std::shared_ptr<AuthPeers> peers;
    std::shared_ptr<SessionRefusalGuard> refusals = std::make_shared<SessionRefusalGuard>();
    MonotonicClock const* monotonic = &system_monotonic_clock();
    std::chrono::milliseconds recheck_after{session_recheck_after};
};

// The current user's protection, the system browser, the real peers.
[[nodiscard]] std::shared_ptr<AuthServices> default_auth_services();

// The registered services, else the defaults (made once).
[[nodiscard]] AuthServices& auth_services(Shell& app);

// The saved session sealed with platform::UserProtection.
[[nodiscard]] std::shared_ptr<SessionProtector const> user_session_protector();

// The command bodies. Each blocks: a worker thread.
[[nodiscard]] std::expected<SessionView, CommandError> steam_sign_in(Shell& app, DesktopState& desktop);
[[nodiscard]] std::expected<SessionView, CommandError> auth_refresh(Shell& app, DesktopState& desktop);

// A call of the account of `generation` was refused by the web service as
// an unknown or expired session. The session is checked once more (the
// refresh above); when the service refuses it there too, the account is
// signed out here as a sign-out would sign it out, without the service-side
// clean-up that the dead token could not do, and the session view that
// announces it says "ended":"expired", so the main window can tell the user
// once. Nothing happens for an account that is no longer the current one,
// while another check runs, or within `recheck_after` of a check that found
// the session good. Blocks: a worker thread.
void end_refused_session(Shell& app, DesktopState& desktop, std::uint64_t generation);

struct SignOutView {
    SessionView session;
    RemoteCleanup remote_cleanup = RemoteCleanup::Done;
};
[[nodiscard]] std::expected<SignOutView, CommandError> auth_sign_out(Shell& app, DesktopState& desktop);

// `roost_auth_begin`, `roost_auth_refresh`, `roost_auth_sign_out`.
void register_auth_commands(Dispatcher& dispatcher);

} // namespace roost
