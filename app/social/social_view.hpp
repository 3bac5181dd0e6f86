#pragma once

// `SocialView`: everything the front end learns about presence, friends, the
// roster and invitations, as one record. It is the payload of
// `roost://social` and the answer of every social command, so a pushed event
// and an answer are handled alike. The front end keeps the newest view by
// (accountGeneration, requestId).
//
// A view owns copies of everything it shows: it is taken under the presence
// lock and written after the lock is released.

#include "app/events.hpp"
#include "app/social/social_state.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace roost {

namespace json {
class Writer;
}

struct SocialView {
    std::uint64_t account_generation = 0;
    std::uint64_t request_id = 0;
    bool signed_in = false;
    bool discovery_visible = false;
    std::string status;
    SocialPage<FriendEntry> friends;
    std::optional<bool> friends_visible;
    SocialPage<Player> roster;
    SocialPage<Invite> incoming;
    SocialPage<Invite> outgoing;
    std::optional<std::string> message;
};

// The caller holds the presence lock.
[[nodiscard]] SocialView social_view_snapshot(PresenceState const& presence, bool signed_in);

// Compact JSON in the view's key order; "friendsVisible" and an invitation's
// "roomCode" are left out while unknown, every other absent value is null.
void serialize_social_view(SocialView const& view, json::Writer& writer);
[[nodiscard]] std::string social_view_to_text(SocialView const& view);
[[nodiscard]] std::string social_view_to_response(SocialView view);
// A roster player and an invitation in the view's object form, which is the
// web service's form of them too.
void social_write_player(json::Writer& w, Player const& player);
void social_write_invite(json::Writer& w, Invite const& invite);

// `roost://social` with the view to every window; any thread. Callers
// ignore the outcome.
EmitResult emit_social_event(Shell& app, SocialView const& view);

} // namespace roost
