#pragma once

// What the sign-in commands use beside the shared states: the peers they
// reach through `AuthPeers`, the session's protection, the browser, the
// listener and the service clients' settings. The setup hook may register
// `AuthServices`; without it the defaults serve. The room commands read the
// service clients' settings from here too.

#include "app-native/auth.hpp"
#include "app-native/auth_listener.hpp"
#include "app/social/social_account.hpp"
#include "base/command_error.hpp"
#include "base/fs.hpp"
#include "base/http.hpp"
#include "base/time.hpp"
#include "desktop-core/auth_session.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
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

} // namespace roost
