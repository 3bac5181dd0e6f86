/*
 * Lists room invitations and carries out sending, deciding, revoking and joining. The first three
 * changes validate their input, take the current lease and put it into a request body, then share
 * one sender that compares the lease with the presence before the request and checks account and
 * revision after it. Listing merges a fetched page into the incoming or outgoing box. Joining
 * works from an accepted invitation already held locally and passes its room code on as an event.
 * No presence lock is held during a request, and the settings lock is taken only after the
 * presence lock is free.
 */
#include "app/social/social_invites.hpp"

#include "app/events.hpp"
#include "app/settings/settings.hpp"
#include "app/social/social_client.hpp"
#include "app/social/social_directory.hpp"
#include "desktop-core/rooms/room_core.hpp"

namespace roost {

namespace {

constexpr std::string_view kListAction = "loading invitations";
constexpr std::string_view kUpdateAction = "updating an invitation";
constexpr std::string_view kJoinAction = "joining an invitation";

// Used only before the request goes out, so the invitation at the service is unchanged by this
// call.
CommandError changed_before() {
    return command_error_new("stale_request", "Presence changed before updating the invitation.");
}

// Shares its code with the error above, but here the service has already answered the request. The
// change may stand there even though the local pages do not show it.
CommandError changed_while() {
    return command_error_new("stale_request", "Presence changed while updating the invitation.");
}

CommandError bad_revision() {
    return command_error_new("bad_revision", "That item revision is invalid. Reload before trying again.");
}

CommandError expired() {
    return command_error_new("invite_expired", "That room invitation has expired.");
}

// The lease of the presence, brought to the current account first; none
// unless the player is listed.
std::expected<std::optional<std::string>, CommandError> take_lease(DesktopState& desktop,
                                                                   SocialState& social) {
    auto account = TRY(social_account_snapshot(desktop));
    auto presence = social.presence.lock();
    reset_social_for_account(*presence, account.account_generation);
    // A lease alone is not enough, because one is installed while the listing is still under way.
    // An empty result is not an error here: each caller turns it into its own refusal.
    if (!presence->visible || !presence->lease_id)
        return std::optional<std::string>{};
    // The caller gets a copy that can be outdated once the lock is gone, which is why
    // send_invitation_mutation compares it with the presence again before sending.
    return presence->lease_id;
}

std::string invite_path(std::string_view id) {
    // The id passed validate_service_id: it needs no escaping.
    return "/api/v2/presence/invites/" + std::string(id);
}

} // namespace

// The box name is encoded but not checked here; social_list_invites lets only its two names
// through. The cursor is checked first, so a bad one ends the call before a URL is built.
std::expected<InvitesWire, CommandError> list_invitations(http::Client& client, std::string_view service_base,
                                                          std::string_view token, std::string_view box,
                                                          std::optional<std::string_view> cursor) {
    TRY(check_page_cursor(cursor));
    auto url = TRY(social_service_url(service_base, "/api/v2/presence/invites"));
    url += "?box=" + form_urlencode(box) + "&limit=50";
    if (cursor)
        url += "&cursor=" + form_urlencode(*cursor);
    return social_send_json(client,
                            social_build_request(http::Method::Get, std::move(url), token, std::nullopt),
                            read_invites_wire);
}

std::expected<SocialView, CommandError> social_list_invites(Shell& app, DesktopState& desktop,
                                                            SocialState& social, std::string_view box_name,
                                                            std::optional<std::string> cursor) {
    // 1.-4.
    if (box_name != "incoming" && box_name != "outgoing")
        return std::unexpected(command_error_new("bad_box", "Invitation list is invalid."));
    auto session = TRY(social_require_session(desktop));
    // Noted before the request, so any discovery change made during the wait shows up as a
    // different number afterwards.
    auto revision = social.presence_revision.load();
    // The view points into the local `cursor` string, which stays unmoved until the function
    // returns.
    auto page = TRY(list_invitations(social.social_client(), session.service_base, session.token, box_name,
                                     cursor ? std::optional<std::string_view>(*cursor) : std::nullopt));
    // 5.-6.
    TRY(social_check_account(desktop, session.account_generation, kListAction));
    // If the revision moved or the player is no longer visible, the fetched page is dropped and
    // the caller gets the present view as a success, without an event. Only a changed account is
    // an error at this point.
    auto presence = social.presence.lock();
    TRY(social_check_account(desktop, session.account_generation, kListAction));
    // 7. Only what was asked for the presence as it still is.
    if (social.presence_revision.load() != revision || !presence->visible)
        return social_view_snapshot(*presence, true);
    reset_social_for_account(*presence, session.account_generation);
    advance_social_request_id(*presence);
    presence->message.reset();
    auto& box = box_name == "incoming" ? presence->incoming : presence->outgoing;
    // No cursor means the first page was asked for, so the old items give way to it. With a cursor
    // the page continues the list and the earlier items must stay.
    if (!cursor)
        box.items.clear();
    upsert_invitations(box.items, page.invites);
    box.state = "ready";
    box.next_cursor = std::move(page.next_cursor);
    auto view = social_view_snapshot(*presence, true);
    (void)emit_social_event(app, view);
    return view;
}

// The shared path of inviting, deciding and revoking. The body must carry the lease the caller
// took under `leaseId`, because the comparison with the presence reads it from there.
std::expected<SocialView, CommandError> send_invitation_mutation(Shell& app, DesktopState& desktop,
                                                                 SocialState& social, http::Method method,
                                                                 std::string path, json::Object body) {
    // 1.
    auto session = TRY(social_require_session(desktop));
    std::uint64_t revision = 0;
    {
        // 2.-5. Nothing is sent for a presence that moved on.
        auto presence = social.presence.lock();
        TRY(social_check_account(desktop, session.account_generation, kUpdateAction));
        // A presence of another account is refused here and not reset to the current one, since
        // the lease in the body was taken before and could no longer match.
        if (presence->account_generation != session.account_generation || !presence->visible)
            return std::unexpected(changed_before());
        // A missing or non-text `leaseId` leaves `sent` empty, which does not equal an installed
        // lease and so ends in a refusal. The pointer looks into `body` and must not be used once
        // the body has been moved.
        auto const* lease = body.find("leaseId");
        std::optional<std::string> sent;
        if (lease && lease->is_string())
            sent = lease->as_string();
        if (presence->lease_id != sent)
            return std::unexpected(changed_before());
        // Read under the same lock that compared the lease, so a presence change made under the
        // lock after this block is measured against the state the lease belonged to.
        revision = social.presence_revision.load();
    }
    // 6.-7.
    auto url = TRY(social_service_url(session.service_base, path));
    // The presence lock is free during the request. The body is moved only now, after the block
    // that looked into it has ended.
    auto answer = TRY(social_send_json(
        social.social_client(),
        social_build_request(method, std::move(url), session.token, json::Value(std::move(body))),
        read_invite_wire));
    // 8.-9.
    TRY(social_check_account(desktop, session.account_generation, kUpdateAction));
    auto presence = social.presence.lock();
    TRY(social_check_account(desktop, session.account_generation, kUpdateAction));
    // Another listing, or an unlisting, may have started during the request. Its pages must not
    // receive an invitation that was handled under the earlier lease.
    if (social.presence_revision.load() != revision || !presence->visible)
        return std::unexpected(changed_while());
    // 10.-11.
    reset_social_for_account(*presence, session.account_generation);
    advance_social_request_id(*presence);
    presence->message.reset();
    // 12. The pages it belongs in, by the signed-in Steam id.
    auto sender = TRY(social_account_snapshot(desktop));
    // The two tests are independent: the answer goes to the outgoing page for its sender and to
    // the incoming page for its recipient. If the signed-in id is absent or matches neither, both
    // pages stay as they are and the view is still returned. The span presents the single
    // invitation as a list of one.
    if (sender.steam_id && *sender.steam_id == answer.invite.sender.id)
        upsert_invitations(presence->outgoing.items, std::span(&answer.invite, 1));
    auto recipient = TRY(social_account_snapshot(desktop));
    if (recipient.steam_id && *recipient.steam_id == answer.invite.recipient.id)
        upsert_invitations(presence->incoming.items, std::span(&answer.invite, 1));
    // 13.
    auto view = social_view_snapshot(*presence, true);
    (void)emit_social_event(app, view);
    return view;
}

std::expected<SocialView, CommandError> social_invite(Shell& app, DesktopState& desktop, SocialState& social,
                                                      std::string_view recipient_id) {
    // The refusals come in a fixed order: first the recipient's id, then the missing listing, then
    // the room. Each of them ends the call before a request is made.
    TRY(validate_player_id(recipient_id));
    auto lease = TRY(take_lease(desktop, social));
    if (!lease)
        return std::unexpected(command_error_new("invisible", "Enable discovery before inviting a player."));
    std::string room_code;
    {
        // After the presence lock, never inside it.
        auto settings = app.state<SettingsState>();
        auto locked = settings->lock();
        if (!locked)
            return std::unexpected(command_error_new("room_unavailable", "Room state is unavailable."));
        if (!(*locked)->room)
            return std::unexpected(
                command_error_new("room_required", "Join or create a room before inviting a player."));
        // Copied out because the settings lock ends with this block, long before the request is
        // sent.
        room_code = (*locked)->room->code;
    }
    json::Object body;
    // Drawn anew in each call, so inviting the same player twice sends two different keys.
    body.set("idempotencyKey", json::Value(random_lease_id()));
    body.set("leaseId", json::Value(std::move(*lease)));
    body.set("recipientId", json::Value(recipient_id));
    body.set("roomCode", json::Value(std::move(room_code)));
    return send_invitation_mutation(app, desktop, social, http::Method::Post, "/api/v2/presence/invites",
                                    std::move(body));
}

std::expected<SocialView, CommandError> social_decide_invite(Shell& app, DesktopState& desktop,
                                                             SocialState& social, std::string_view id,
                                                             std::string_view decision,
                                                             std::int64_t expected_revision) {
    // Must come before invite_path, which puts the id into the path without escaping it.
    TRY(validate_service_id(id, "invitation"));
    // Zero is accepted as a revision; only values below it are refused.
    if (expected_revision < 0)
        return std::unexpected(bad_revision());
    if (decision != "accepted" && decision != "declined")
        return std::unexpected(command_error_new("invalid_decision", "Choose accept or decline."));
    auto lease = TRY(take_lease(desktop, social));
    if (!lease)
        return std::unexpected(
            command_error_new("stale_lease", "Enable discovery before deciding an invitation."));
    json::Object body;
    body.set("decision", json::Value(decision));
    body.set("expectedRevision", json::Value(expected_revision));
    // The key has to be spelled exactly like this, as the sender looks it up to compare the lease
    // with the presence.
    body.set("leaseId", json::Value(std::move(*lease)));
    return send_invitation_mutation(app, desktop, social, http::Method::Patch, invite_path(id),
                                    std::move(body));
}

std::expected<SocialView, CommandError> social_revoke_invite(Shell& app, DesktopState& desktop,
                                                             SocialState& social, std::string_view id,
                                                             std::int64_t expected_revision) {
    TRY(validate_service_id(id, "invitation"));
    if (expected_revision < 0)
        return std::unexpected(bad_revision());
    auto lease = TRY(take_lease(desktop, social));
    if (!lease)
        return std::unexpected(
            command_error_new("stale_lease", "Enable discovery before cancelling an invitation."));
    json::Object body;
    body.set("expectedRevision", json::Value(expected_revision));
    body.set("leaseId", json::Value(std::move(*lease)));
    // Revoking sends its body with the Delete method, because the expected revision and the lease
    // travel there and only the id is in the path.
    return send_invitation_mutation(app, desktop, social, http::Method::Delete, invite_path(id),
                                    std::move(body));
}

// Relies on the incoming page: an invitation must already be there, through listing or accepting
// it, before it can be joined. Visibility is not tested, unlike in the calls that change an
// invitation.
std::expected<SocialView, CommandError> social_join_invite(Shell& app, DesktopState& desktop,
                                                           SocialState& social, std::string_view id,
                                                           std::int64_t expected_revision) {
    // 1.-3.
    TRY(validate_service_id(id, "invitation"));
    if (expected_revision < 0)
        return std::unexpected(bad_revision());
    // Takes an account snapshot and not a session, so a missing session does not stop the join.
    auto account = TRY(social_account_snapshot(desktop));
    std::string code;
    SocialView view;
    {
        // 4.-11.
        auto presence = social.presence.lock();
        TRY(social_check_account(desktop, account.account_generation, kJoinAction));
        reset_social_for_account(*presence, account.account_generation);
        auto const& items = presence->incoming.items;
        // All three must match. An accepted invitation now at revision 4 is not found when the
        // caller expects 3, and the answer is `invite_changed`.
        auto found = std::find_if(items.begin(), items.end(), [&](Invite const& item) {
            return item.id == id && item.status == "accepted" && item.revision == expected_revision;
        });
        if (found == items.end())
            return std::unexpected(
                command_error_new("invite_changed", "That invitation is no longer ready to join."));
        // The invitation's end is the service's time, and so is its judge.
        auto const service_now = unix_millis(desktop.service_clock().service_time(social.clocks.wall->now()));
        // A negative end is raised to 0 before the conversion; otherwise -1 would become a huge
        // unsigned value and seem never to expire. The end itself counts as expired: with an end
        // of 1,000, a service time of 999 passes and 1,000 is refused.
        if (service_now >= std::uint64_t(std::max<std::int64_t>(found->expires_at, 0)))
            return std::unexpected(expired());
        // Another player chose the code: only a room code is followed.
        auto normalised = found->room_code ? room_normalise_code(*found->room_code) : std::nullopt;
        // A missing code and one that does not normalise end in the same `invite_expired` refusal.
        if (!normalised)
            return std::unexpected(expired());
        code = std::move(*normalised);
        // Whether a session exists only sets a flag of the view here, where the other calls of
        // this area pass true because they required one at the start.
        view = social_view_snapshot(*presence, bool(social_require_session(desktop)));
    }
    // 12.-14.
    TRY(social_check_account(desktop, account.account_generation, kJoinAction));
    // Reached only if the account is still the same after the presence lock was released, so a
    // switch in between sends no join event. The event merely asks for the join: the returned view
    // was taken before it and does not show the result.
    json::Object payload;
    payload.set("code", json::Value(std::move(code)));
    (void)emit_join_room_requested(app, json::Value(std::move(payload)));
    return view;
}

} // namespace roost
