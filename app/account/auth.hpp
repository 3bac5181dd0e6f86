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

#include "app/account/auth_services.hpp"
#include "app/dispatcher.hpp"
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
