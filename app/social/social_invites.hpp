#pragma once

// Room invitations: a listed player who is in a room invites another listed
// player into it; the recipient accepts or declines, the sender cancels,
// and the recipient follows an accepted invitation into the room. The
// invitations live on the web service, which names the sender from the
// token and numbers each invitation's revisions; the desktop keeps copies
// in the `incoming` and `outgoing` pages of the presence state.
//
// Every change goes through `send_invitation_mutation`, which checks the
// presence (same account, listed, same lease) before the request and the
// presence revision after it, so an answer that arrives after a sign-out or
// a discovery change is never stored. The service's change stands then; the
// next list shows it.
//
// Worker threads: everything here but `upsert_invitations` (social_state)
// blocks on the network or the social locks.

#include "app/social/social_records.hpp"
#include "app/social/social_state.hpp"
#include "app/social/social_view.hpp"
#include "base/command_error.hpp"
#include "base/json_value.hpp"
#include "shell/shell.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

// GET /api/v2/presence/invites?box=…&limit=50[&cursor=…]; a bad cursor is
// refused before any request.
[[nodiscard]] std::expected<InvitesWire, CommandError>
list_invitations(http::Client& client, std::string_view service_base, std::string_view token,
                 std::string_view box, std::optional<std::string_view> cursor);

// `roost_social_list_invites`: the page stored (without a cursor replacing
// the box's items, with one extending them) and emitted while nothing moved
// the presence meanwhile and the player is listed; otherwise the unchanged
// view, with nothing stored or emitted.
[[nodiscard]] std::expected<SocialView, CommandError> social_list_invites(Shell& app, DesktopState& desktop,
                                                                          SocialState& social,
                                                                          std::string_view box_name,
                                                                          std::optional<std::string> cursor);

// Sends one change of an invitation and folds the answered invitation into
// the outgoing page (when the player sent it) and the incoming page (when
// the player received it). `body` carries the lease id under `leaseId`.
[[nodiscard]] std::expected<SocialView, CommandError>
send_invitation_mutation(Shell& app, DesktopState& desktop, SocialState& social, http::Method method,
                         std::string path, json::Object body);

// The four invitation commands.
[[nodiscard]] std::expected<SocialView, CommandError>
social_invite(Shell& app, DesktopState& desktop, SocialState& social, std::string_view recipient_id);
[[nodiscard]] std::expected<SocialView, CommandError>
social_decide_invite(Shell& app, DesktopState& desktop, SocialState& social, std::string_view id,
                     std::string_view decision, std::int64_t expected_revision);
[[nodiscard]] std::expected<SocialView, CommandError> social_revoke_invite(Shell& app, DesktopState& desktop,
                                                                           SocialState& social,
                                                                           std::string_view id,
                                                                           std::int64_t expected_revision);
// Checks the stored copy (accepted, this revision, unexpired on the wall
// clock, with a room code that is a room code), then asks the main window to
// join that room. Sends nothing to the service.
[[nodiscard]] std::expected<SocialView, CommandError> social_join_invite(Shell& app, DesktopState& desktop,
                                                                         SocialState& social,
                                                                         std::string_view id,
                                                                         std::int64_t expected_revision);

} // namespace roost
