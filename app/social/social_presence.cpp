/*
 * Talks to the service about the presence lease and edits the presence state accordingly.
 * read_presence_epoch sends its request and stores the answer itself, under the presence lock.
 * put_presence only sends; its result is meant for apply_heartbeat or, when is_lease_refusal holds
 * for the error, for drop_presence_lease. Those two take the state by reference and lock nothing,
 * so the caller must already hold the lock.
 */
#include "app/social/social_presence.hpp"

#include "app/social/social_client.hpp"

namespace roost {

namespace {

constexpr std::string_view kEpochAction = "reading presence epoch";

CommandError epoch_changed() {
    return command_error_new("stale_request", "Presence changed while reading its epoch.");
}

} // namespace

std::expected<std::uint64_t, CommandError>
read_presence_epoch(DesktopState& desktop, SocialState& social, std::string_view service_base,
                    std::string_view token, std::string_view lease_id, std::uint64_t account_generation,
                    std::uint64_t revision) {
    // 1.-3.
    TRY(social_check_account(desktop, account_generation, kEpochAction));
    auto url = TRY(social_service_url(service_base, "/api/v2/presence/epoch"));
    auto answer = TRY(social_send_json(
        social.social_client(), social_build_request(http::Method::Get, std::move(url), token, std::nullopt),
        read_presence_epoch_wire));
    // 4.-5.
    TRY(social_check_account(desktop, account_generation, kEpochAction));
    // A first look without the lock, which spares taking it when the answer is already late. The
    // revision can still move after this line, so the check below is not a duplicate.
    if (social.presence_revision.load() != revision)
        return std::unexpected(epoch_changed());
    // 6.-8. The second look, under the lock, is what makes a late answer harmless.
    auto presence = social.presence.lock();
    TRY(social_check_account(desktop, account_generation, kEpochAction));
    // Started at revision 7 and finding 8 here, the call fails and the stored epoch stays as it
    // was. The lock is held until the return, so the check and the store are one step for others
    // who take it.
    bool same = presence->account_generation == account_generation && presence->listed == true &&
                presence->lease_id == lease_id && social.presence_revision.load() == revision;
    if (!same)
        return std::unexpected(epoch_changed());
    presence->epoch = answer.epoch;
    return answer.epoch;
}

std::expected<HeartbeatWire, CommandError> put_presence(http::Client& client, std::string_view service_base,
                                                        std::string_view token, std::string_view lease_id,
                                                        std::string_view status, std::uint64_t epoch,
                                                        bool rapid) {
    auto url = TRY(social_service_url(service_base, "/api/v2/presence"));
    json::Object body;
    body.set("epoch", json::Value(epoch));
    body.set("leaseId", json::Value(lease_id));
    body.set("rapid", json::Value(rapid));
    body.set("status", json::Value(status));
    // The error is handed back as it comes, so the caller can test its code with is_lease_refusal.
    return social_send_json(
        client, social_build_request(http::Method::Put, std::move(url), token, json::Value(std::move(body))),
        read_heartbeat_wire);
}

bool is_lease_refusal(CommandError const& error) {
    // Any other code answers false, so a failure of another kind is no reason by itself to drop
    // the lease.
    return error.code == "stale_presence_epoch" || error.code == "stale_session" ||
           error.code == "stale_lease";
}

void drop_presence_lease(PresenceState& presence, std::string_view message) {
    // The status is left alone; only the lease and what hangs on it are cleared.
    presence.visible = false;
    presence.listed = false;
    presence.lease_id.reset();
    presence.epoch.reset();
    presence.lease_expires_at.reset();
    presence.message = std::string(message);
}

// Leaves the lease id, epoch and listing untouched, so the next heartbeat can be sent under the
// same lease.
void apply_heartbeat(PresenceState& presence, HeartbeatWire const& answer) {
    presence.status = answer.status;
    presence.lease_expires_at = answer.expires_at;
    presence.message.reset();
}

} // namespace roost
