#pragma once

// The signed-in player's Steam friends, as the web service reports them
// (GET /api/v2/players/friends), each marked with their presence in this
// app from the player directory.
//
// Loads run one at a time under `friends_load_lock` and at most once a
// minute unless the minute is cleared; each load that goes to the network
// draws the next `friends_generation`, and its outcome is published in
// `friends_watch`, where the newest generation wins, so a friends refresh
// that finds another load running can wait for that one's outcome.
//
// Worker threads: a load blocks on the network.

#include "app/social/social_records.hpp"
#include "app/social/social_state.hpp"
#include "base/command_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace roost {

inline constexpr std::uint64_t kFriendsIntervalMs = 60'000;

struct FriendsLoad {
    std::uint64_t generation = 0;
    std::expected<FriendsWire, CommandError> answer;
};

// Due when no load began yet (`friends_requested_ms` 0) or one began at
// least a minute ago on the monotonic clock.
[[nodiscard]] bool friends_load_due(PresenceState const& presence, std::uint64_t monotonic_ms);

// Nothing when not due; otherwise the load's generation and the answer.
// The start is stamped before the request, so a failed load also waits a
// minute before the next automatic one. The account is the caller's to check.
[[nodiscard]] std::optional<FriendsLoad>
load_steam_friends(SocialState& social, std::string_view service_base, std::string_view token);

// Stores an answer as the friends page: "ready", or "private" with "Your
// Steam friends list is private." (keeping what friends it sent). The
// caller holds the presence lock.
void apply_friends_result(PresenceState& presence, FriendsWire const& answer, std::uint64_t wall_ms);

// Each friend takes `online` of the first directory player with its id and,
// while online, that player's status; without one (or with no players at
// all) the friend is not in the app.
void merge_app_presence_into_friends(std::vector<FriendEntry>& friends, std::span<Player const> players);

// The outcome of load `generation` in `friends_watch`, waking its waiters,
// unless a newer load's outcome is already there (then nobody is woken).
void publish_friends_result(SocialState& social, std::uint64_t generation,
                            std::expected<void, CommandError> outcome);

} // namespace roost
