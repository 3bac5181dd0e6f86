/*
 * Changes whether the player is listed and renews the published status, keeping the local presence
 * in step with the lease at the service. A discovery change raises the shared presence revision,
 * updates the local state under the presence lock, talks to the network with that lock released,
 * and checks account and revision again before it stores the outcome. A status update only reads
 * the revision, so it gives way to a discovery change without displacing one. When the service
 * refuses the lease, both take the same path to unlist the player locally.
 */
#include "app/social/social_discovery.hpp"

#include "app/settings/settings.hpp"
#include "app/social/social_account.hpp"
#include "app/social/social_client.hpp"
#include "app/social/social_presence.hpp"

#include <algorithm>

namespace roost {

namespace {

constexpr std::string_view kDiscoveryAction = "updating discovery";
constexpr std::string_view kStatusAction = "updating status";

CommandError discovery_changed() {
    return command_error_new("stale_request", "Discovery changed while updating.");
}

CommandError status_changed() {
    return command_error_new("stale_request", "Presence changed while updating status.");
}

// The account and the command's revision, as every step after a wait checks them.
std::expected<void, CommandError> still_current(DesktopState& desktop, SocialState& social,
                                                std::uint64_t generation, std::uint64_t revision,
                                                std::string_view action, CommandError (*changed)()) {
    // The account comes first, so a changed account is reported as such even if the revision moved
    // too. `changed` is called only on a mismatch; it lets discovery and status share this check
    // with their own messages.
    TRY(social_check_account(desktop, generation, action));
    if (social.presence_revision.load() != revision)
        return std::unexpected(changed());
    return {};
}

// The lease this command made or used is gone at the service (or could not
// be set up): unlisted, with `message`, unless the presence moved on to
// another account or lease (or, with `revision`, another change) meanwhile.
void drop_lease(Shell& app, SocialState& social, std::uint64_t generation, std::string_view lease_id,
                std::string_view message, std::optional<std::uint64_t> revision = std::nullopt) {
    auto presence = social.presence.lock();
    // A refusal can arrive after a newer listing has installed its own lease. Comparing the id
    // under the lock keeps that newer lease from being dropped by the late answer.
    if (presence->account_generation != generation || presence->lease_id != lease_id)
        return;
    // Listing passes no revision and drops its lease for as long as that lease is installed. The
    // status update passes the one it started with, so a later change keeps the lease.
    if (revision && social.presence_revision.load() != *revision)
        return;
    drop_presence_lease(*presence, message);
    (void)emit_social_event(app, social_view_snapshot(*presence, true));
}

// 10.-12. of both directions.
std::expected<SocialView, CommandError> complete_discovery(Shell& app, DesktopState& desktop,
                                                           SocialState& social, ServiceSession const& session,
                                                           std::uint64_t revision, bool visible,
                                                           std::optional<std::string> const& lease) {
    TRY(still_current(desktop, social, session.account_generation, revision, kDiscoveryAction,
                      discovery_changed));
    // Waiting for the lock can let another change in, so the check is repeated while holding it.
    // The check before the lock spares the wait when the answer is already stale.
    auto presence = social.presence.lock();
    TRY(still_current(desktop, social, session.account_generation, revision, kDiscoveryAction,
                      discovery_changed));
    reset_social_for_account(*presence, session.account_generation);
    // Listing may finish only while its own lease is still the installed one. Unlisting hands in
    // no lease and skips the comparison.
    if (visible && presence->lease_id != lease)
        return std::unexpected(discovery_changed());
    presence->visible = visible;
    // Taken once under the lock, so the event and the command's answer show the same state.
    auto view = social_view_snapshot(*presence, true);
    (void)emit_social_event(app, view);
    return view;
}

// Called without the presence lock, which is taken only to store results. The epoch must be read
// first because the heartbeat is sent with it, and the player becomes visible only in
// complete_discovery, after the heartbeat has succeeded.
std::expected<SocialView, CommandError> list_player(Shell& app, DesktopState& desktop, SocialState& social,
                                                    ServiceSession const& session, std::uint64_t revision,
                                                    std::string lease, std::string status) {
    // 7.
    auto epoch = read_presence_epoch(desktop, social, session.service_base, session.token, lease,
                                     session.account_generation, revision);
    // Without an epoch no heartbeat can be sent for this lease, so a failure of whatever kind
    // tries to drop it.
    if (!epoch) {
        drop_lease(app, social, session.account_generation, lease,
                   "Discovery could not be enabled; choose Listed again.");
        return std::unexpected(std::move(epoch.error()));
    }
    // 8.-9.
    TRY(still_current(desktop, social, session.account_generation, revision, kDiscoveryAction,
                      discovery_changed));
    auto beat = put_presence(social.social_client(), session.service_base, session.token, lease, status,
                             *epoch, true);
    if (!beat) {
        // Narrower than the epoch case: only a refusal of the lease itself drops it. Other
        // heartbeat errors are returned with the lease left installed.
        if (is_lease_refusal(beat.error()))
            drop_lease(app, social, session.account_generation, lease, kDiscoveryChangedMessage);
        return std::unexpected(std::move(beat.error()));
    }
    // A request that succeeds can still answer that the player is not visible. That counts as a
    // failure, and nothing from the answer is stored.
    if (!beat->visible)
        return std::unexpected(command_error_new("presence_rejected", "Discovery could not be enabled."));
    {
        auto presence = social.presence.lock();
        TRY(still_current(desktop, social, session.account_generation, revision, kDiscoveryAction,
                          discovery_changed));
        reset_social_for_account(*presence, session.account_generation);
        // If another lease is installed by now, its fields stay untouched and complete_discovery
        // reports the change as `stale_request`.
        if (presence->lease_id == lease) {
            // The status is taken from the service's answer, not from the one that was sent.
            presence->status = beat->status;
            presence->lease_expires_at = beat->expires_at;
            presence->epoch = *epoch;
        }
    }
    return complete_discovery(app, desktop, social, session, revision, true, lease);
}

// With no lease there is nothing to remove at the service, so this goes straight to the local
// completion. The epoch may be absent even when a lease exists, since a lease is installed before
// its epoch is known.
std::expected<SocialView, CommandError> unlist_player(Shell& app, DesktopState& desktop, SocialState& social,
                                                      ServiceSession const& session, std::uint64_t revision,
                                                      std::optional<std::string> lease,
                                                      std::optional<std::uint64_t> epoch) {
    // 7. The lease this command took is always given back at the service,
    // whatever happened meanwhile: nobody else will remove it.
    if (lease) {
        TRY(social_delete_presence(social.social_client(), session.service_base, session.token, *lease,
                                   epoch));
        // By now the lease has been removed. If a newer change has started, the visible state
        // belongs to it, and this call ends with an error without touching the presence.
        if (social.presence_revision.load() != revision)
            return std::unexpected(discovery_changed());
    }
    return complete_discovery(app, desktop, social, session, revision, false, std::nullopt);
}

} // namespace

std::expected<SocialView, CommandError> social_set_discovery(Shell& app, DesktopState& desktop,
                                                             SocialState& social, bool visible) {
    // 1.-2.
    auto session = TRY(social_require_session(desktop));
    // fetch_add returns the old value, so adding 1 gives this call its own number: at 7 the
    // counter becomes 8 and the revision is 8. Of two overlapping calls, only the one holding the
    // latest number passes the later checks.
    std::uint64_t revision = social.presence_revision.fetch_add(1) + 1;
    // 3. The choice is saved whatever happens later.
    {
        // This lock ends with the block, before the presence is locked, so the two are not held
        // together. The file is written while it is held, so another change made under the same
        // lock cannot slip in between setting the value and saving it.
        auto settings = app.state<SettingsState>();
        auto locked = settings->lock();
        if (!locked)
            return std::unexpected(
                command_error_new("settings_unavailable", "Discovery preference is unavailable."));
        (*locked)->presence_visibility = visible;
        if (!save_settings_file(**locked))
            return std::unexpected(
                command_error_new("settings_write", "Discovery preference could not be saved."));
    }
    // 4.-6.
    std::optional<std::string> lease;
    std::optional<std::uint64_t> epoch;
    std::string status;
    {
        auto presence = social.presence.lock();
        // Saving the file and waiting for the lock both take time, so a newer call may have taken
        // over. In that case the presence is left to it.
        TRY(still_current(desktop, social, session.account_generation, revision, kDiscoveryAction,
                          discovery_changed));
        reset_social_for_account(*presence, session.account_generation);
        // `listed` records what was asked for, while `visible` stays false until
        // complete_discovery has the service's agreement. In between, a listed player can have a
        // lease and still not be visible.
        presence->listed = visible;
        advance_social_request_id(*presence);
        presence->visible = false;
        presence->lease_expires_at.reset();
        if (visible) {
            presence->lease_id = random_lease_id();
            // The old epoch went with the old lease, so it must not be sent along with the new
            // lease id.
            presence->epoch.reset();
            presence->message.reset();
            lease = presence->lease_id;
            status = derive_presence_status(desktop);
        } else {
            presence->message.reset();
            // Only the player's own entry leaves the roster; the others stay. Both invitation
            // pages are emptied.
            std::erase_if(presence->roster.items, [](Player const& player) { return player.is_self; });
            presence->incoming = SocialPage<Invite>{};
            presence->outgoing = SocialPage<Invite>{};
            // Moves the lease out and leaves none behind, so no other command can pick it up from
            // here on. The local copy is then what unlist_player needs for the removal at the
            // service.
            lease = std::exchange(presence->lease_id, std::nullopt);
            epoch = std::exchange(presence->epoch, std::nullopt);
            // The snapshot needs the lock, the event does not, so the lock is released in between.
            // The event goes out before the network call, and the player is shown as unlisted
            // without waiting for the service.
            auto view = social_view_snapshot(*presence, true);
            presence.release();
            (void)emit_social_event(app, view);
        }
    }
    // The lease always has a value here, because the visible branch has just set it.
    if (visible)
        return list_player(app, desktop, social, session, revision, std::move(*lease), std::move(status));
    return unlist_player(app, desktop, social, session, revision, std::move(lease), epoch);
}

std::expected<SocialView, CommandError> social_set_status(Shell& app, DesktopState& desktop,
                                                          SocialState& social, std::string_view status) {
    // 1.-3.
    if (status != "available" && status != "in_squad")
        return std::unexpected(command_error_new("invalid_status", "Choose Available or In squad."));
    auto session = TRY(social_require_session(desktop));
    // Read before the presence is locked. A discovery change that slips in between makes the later
    // checks fail, instead of its revision being taken for the one this call started with.
    auto revision = social.presence_revision.load();
    // 4.
    std::string lease;
    std::uint64_t epoch = 0;
    {
        auto presence = social.presence.lock();
        reset_social_for_account(*presence, session.account_generation);
        // Both conditions are needed: while social_set_discovery is still listing the player, the
        // lease is already set but `visible` is false.
        if (!presence->lease_id || !presence->visible)
            return std::unexpected(
                command_error_new("invisible", "Enable discovery before setting a status."));
        if (!presence->epoch)
            return std::unexpected(command_error_new("presence_unavailable",
                                                     "Presence is still initializing; try again shortly."));
        lease = *presence->lease_id;
        epoch = *presence->epoch;
    }
    // 5.-7. The room decides the status; the argument was only checked.
    auto derived = derive_presence_status(desktop);
    TRY(still_current(desktop, social, session.account_generation, revision, kStatusAction, status_changed));
    // Sent without the presence lock, using the copies of lease and epoch made above. The check
    // just before it is the last point at which a stale call can give up without sending anything.
    auto beat = put_presence(social.social_client(), session.service_base, session.token, lease, derived,
                             epoch, true);
    if (!beat) {
        if (is_lease_refusal(beat.error()))
            drop_lease(app, social, session.account_generation, lease, kDiscoveryChangedMessage, revision);
        return std::unexpected(std::move(beat.error()));
    }
    TRY(still_current(desktop, social, session.account_generation, revision, kStatusAction, status_changed));
    auto presence = social.presence.lock();
    TRY(still_current(desktop, social, session.account_generation, revision, kStatusAction, status_changed));
    reset_social_for_account(*presence, session.account_generation);
    advance_social_request_id(*presence);
    // The derived status is stored as it was sent, whereas the expiry comes from the service's
    // answer.
    presence->status = derived;
    presence->lease_expires_at = beat->expires_at;
    presence->message.reset();
    auto view = social_view_snapshot(*presence, true);
    (void)emit_social_event(app, view);
    return view;
}

} // namespace roost
