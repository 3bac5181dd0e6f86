#pragma once

// How the social state follows the desktop core's account.
//
// After the core has switched accounts (a sign-in, a session refresh, a
// sign-out), `social_reconcile_account` replaces the presence and squad-post
// states for the account now current, applies the stored discovery choice
// again and sends fresh `roost://social` and `roost://lfg` views. At sign-out
// the lease of the account that leaves is handed to the sign-out first
// (`social_take_lease_for_sign_out`), so that the presence can be removed at
// the web service with the token of that account, even after another account
// has signed in.
//
// Both block on the social state's asynchronous locks and, for the presence
// removal, on the network: worker threads only.

#include "app/social/social_state.hpp"
#include "base/command_error.hpp"
#include "desktop-core/service.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// The saved `presenceVisibility`, copied under the settings lock and
// released at once; a missing or poisoned settings state counts as never
// chosen.
[[nodiscard]] std::optional<bool> stored_discovery_choice(Shell& app);

// Advances `presence_revision`, then under the presence and squad-post locks
// resets both states for the current account generation (the discovery
// choice re-read from the registered `SettingsState`; none registered counts
// as unset), builds both views with the current signed-in flag and, after
// releasing the locks, emits `roost://social` then `roost://lfg`. When the
// account cannot be read nothing changes and nothing is emitted.
void social_reconcile_account(Shell& app, SocialState& social, DesktopState& desktop);

struct SignOutLease {
    bool matched = false;
    std::optional<std::string> lease_id;
    std::optional<std::uint64_t> epoch;
};

// With the presence lock held: when the state belongs to
// `expected_generation`, takes its lease id and epoch out and resets it to
// the defaults marked with `new_generation`; otherwise changes nothing and
// answers `matched` false.
[[nodiscard]] SignOutLease social_take_lease_for_sign_out(PresenceState& presence,
                                                          std::uint64_t expected_generation,
                                                          std::uint64_t new_generation);

// DELETE /api/v2/presence with {"epoch":…,"leaseId":…} (the epoch only when
// known) and the signed-out account's token as bearer.
[[nodiscard]] std::expected<void, CommandError>
social_delete_presence(http::Client& client, std::string_view service_base, std::string_view token,
                       std::string_view lease_id, std::optional<std::uint64_t> epoch);

// The social step of a sign-out of the account of generation `old_generation`
// that left the core at `new_generation`, taken at once so that no sign-in
// that follows can take the lease with it:
//   1. under the presence lock, the lease is taken (nothing more happens when
//      the presence belongs to another generation);
//   2. under the squad-post lock, a squad-post state of `old_generation` is
//      reset for `new_generation`; both views are built (signed out);
//   3. after both locks, `presence_revision` is advanced, `roost://social`
//      and then (when it was reset) `roost://lfg` are emitted.
// Answers the lease taken, to be given up with `social_sign_out_unlist`.
[[nodiscard]] SignOutLease social_sign_out_reset(Shell& app, SocialState& social,
                                                 std::uint64_t old_generation, std::uint64_t new_generation);

// Removes at the service the presence of a lease that a sign-out took, with
// the token of the account that left, whoever is signed in by now. That
// outcome is answered for the log and otherwise ignored (an unusable base
// sends nothing). Answers nothing when there was no lease.
std::optional<std::expected<void, CommandError>> social_sign_out_unlist(SocialState& social,
                                                                        std::string_view service_base,
                                                                        std::string_view token,
                                                                        SignOutLease const& lease);

} // namespace roost
