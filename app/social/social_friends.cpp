/*
 * Loads the Steam friends from the service, stores them in the presence and marks who is online in
 * this app. A load decides under the presence lock whether it is due and stamps its start there,
 * then sends the request with only the load lock held. The number it draws later decides whether
 * its outcome may replace the one in the watch. Storing, marking and publishing are the caller's
 * steps, and storing must come before marking because it replaces the entries.
 */
#include "app/social/social_friends.hpp"

#include "app/social/social_client.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace roost {

bool friends_load_due(PresenceState const& presence, std::uint64_t monotonic_ms) {
    if (presence.friends_requested_ms == 0)
        return true;
    // Monotonic, so never behind the stamp; the subtraction still saturates.
    auto since =
        monotonic_ms > presence.friends_requested_ms ? monotonic_ms - presence.friends_requested_ms : 0;
    // The limit is inclusive: with a stamp of 5,000 the next load is due at 65,000 but not at
    // 64,999.
    return since >= kFriendsIntervalMs;
}

std::optional<FriendsLoad> load_steam_friends(SocialState& social, std::string_view service_base,
                                              std::string_view token) {
    // 1. One load at a time; a second caller waits for the first to end.
    auto running = social.friends_load_lock.lock();
    // 2.-3.
    {
        // Tested only after the load lock is held. A caller that waited for another load sees the
        // stamp of that load and, within the minute, returns nothing instead of sending a second
        // request.
        auto presence = social.presence.lock();
        if (!friends_load_due(*presence, social.clocks.monotonic_ms()))
            return std::nullopt;
    }
    // 4.-5.
    FriendsLoad load{.generation = social.friends_generation.fetch_add(1) + 1,
                     .answer = std::unexpected(CommandError{})};
    {
        // The presence lock is held just for the stamp and is free again during the request, so a
        // slow service does not block other users of the presence.
        auto presence = social.presence.lock();
        presence->friends_requested_ms = social.clocks.monotonic_ms();
    }
    // 6.-8.
    auto url = social_service_url(service_base, "/api/v2/players/friends");
    // The generation is drawn and the start is stamped by now, so a URL error is returned as a
    // failed load and not as "not due". Its outcome can then be published under that generation.
    if (!url) {
        load.answer = std::unexpected(std::move(url.error()));
        return load;
    }
    load.answer = social_send_json(
        social.social_client(), social_build_request(http::Method::Get, std::move(*url), token, std::nullopt),
        read_friends_wire);
    return load;
}

void apply_friends_result(PresenceState& presence, FriendsWire const& answer, std::uint64_t wall_ms) {
    auto& page = presence.friends;
    page.state = answer.friends_visible ? "ready" : "private";
    page.items.clear();
    page.items.reserve(answer.friends.size());
    for (auto const& wire : answer.friends)
        page.items.push_back(friend_entry_from_wire(wire));
    page.next_cursor.reset();
    if (answer.friends_visible)
        page.message.reset();
    else
        page.message = "Your Steam friends list is private.";
    presence.friends_visible = answer.friends_visible;
    presence.friends_updated_ms = wall_ms;
}

void merge_app_presence_into_friends(std::vector<FriendEntry>& friends, std::span<Player const> players) {
    // The first player of each id.
    std::unordered_map<std::string_view, Player const*> by_id;
    // The index holds views of the ids and pointers into `players`, so that span must not change
    // while this function runs. emplace ignores an id it already has.
    by_id.reserve(players.size());
    for (auto const& player : players)
        by_id.emplace(player.id, &player);
    for (auto& entry : friends) {
        auto found = by_id.find(entry.id);
        Player const* match = found == by_id.end() ? nullptr : found->second;
        // Clearing both fields matters for a friend marked online by an earlier merge, who would
        // otherwise keep the old mark.
        if (!match) {
            entry.app_online = false;
            entry.app_status.reset();
            continue;
        }
        entry.app_online = match->online;
        entry.app_status = match->online ? std::optional<std::string>(match->status) : std::nullopt;
    }
}

void publish_friends_result(SocialState& social, std::uint64_t generation,
                            std::expected<void, CommandError> outcome) {
    // Publishers compare and store one at a time.
    std::lock_guard publishing(social.friends_publish_lock);
    // An equal generation passes, since only older ones are turned away: with 5 in the watch, an
    // outcome of 4 is dropped while 5 and 6 are sent. Without the lock, an older outcome could
    // pass this test and then overwrite a newer one.
    if (generation < social.friends_watch.borrow().value.generation)
        return;
    social.friends_watch.send(FriendsOutcome{.result = std::move(outcome), .generation = generation});
}

} // namespace roost
