#pragma once

// The presence lease of a listed player. A lease id is made locally (a
// fresh one for every listing); the service gives the epoch it must be
// renewed under (GET /api/v2/presence/epoch) and each heartbeat (PUT
// /api/v2/presence) keeps the player on the directory until the answered
// expiry. The service refuses a lease that another listing, a new epoch or
// an ended session overtook with one of three codes, after which the lease
// is dropped and the player is unlisted until they list again.
//
// Worker threads: both requests block on the network.

#include "app/social/social_records.hpp"
#include "app/social/social_state.hpp"
#include "base/command_error.hpp"

#include <cstdint>
#include <expected>
#include <string_view>

namespace roost {

inline constexpr std::string_view kDiscoveryChangedMessage = "Discovery changed; choose Listed again.";

// GET /api/v2/presence/epoch, then the epoch stored in the presence state
// only while it still belongs to `account_generation`, is listed, holds
// `lease_id` and `presence_revision` still equals `revision`; otherwise
// `stale_request` "Presence changed while reading its epoch.". The account
// is checked ("reading presence epoch") before and after the request and
// under the lock.
[[nodiscard]] std::expected<std::uint64_t, CommandError>
read_presence_epoch(DesktopState& desktop, SocialState& social, std::string_view service_base,
                    std::string_view token, std::string_view lease_id, std::uint64_t account_generation,
                    std::uint64_t revision);

// PUT /api/v2/presence {"epoch","leaseId","rapid","status"}; reads and
// changes no state.
[[nodiscard]] std::expected<HeartbeatWire, CommandError>
put_presence(http::Client& client, std::string_view service_base, std::string_view token,
             std::string_view lease_id, std::string_view status, std::uint64_t epoch, bool rapid);

// "stale_presence_epoch", "stale_session" or "stale_lease": the service no
// longer honours the lease.
[[nodiscard]] bool is_lease_refusal(CommandError const& error);

// The lease is gone: not listed, not visible, no lease, epoch or expiry,
// and `message` for the user.
void drop_presence_lease(PresenceState& presence, std::string_view message);

// A heartbeat answer taken: its status and expiry, the notice cleared.
void apply_heartbeat(PresenceState& presence, HeartbeatWire const& answer);

} // namespace roost
