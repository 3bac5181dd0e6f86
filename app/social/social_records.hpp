#pragma once

// The social records as the web service sends them, and their readers.
//
// Every reader takes an object (members in any order, unknown members
// skipped, a known member given twice refused, required members checked in
// declaration order after the object closes) or an array of the values in
// declaration order. Integers reject fractions, exponents and values outside
// their type. A failure anywhere refuses the whole answer: the callers turn
// it into `bad_service_response` and store nothing from it.

#include "app/social/social_state.hpp"
#include "base/json_decode.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

struct SteamFriendWire {
    std::string id;
    std::string name;
    std::optional<std::string> avatar;
    std::uint8_t steam_state = 0;
    std::optional<std::string> game;

    friend bool operator==(SteamFriendWire const&, SteamFriendWire const&) = default;
};

// One page of the player directory; `players` absent is an empty page.
struct PlayersWire {
    std::vector<Player> players;
    std::optional<std::string> next_cursor;
};

// The Steam friends answer; `friendsVisible` false is a private list.
struct FriendsWire {
    bool friends_visible = false;
    std::vector<SteamFriendWire> friends;
};

struct InvitesWire {
    std::vector<Invite> invites;
    std::optional<std::string> next_cursor;
};

struct InviteWire {
    Invite invite;
};

struct PresenceEpochWire {
    std::uint64_t epoch = 0;
};

struct HeartbeatWire {
    bool visible = false;
    std::string status;
    std::int64_t expires_at = 0;
};

// An array of `Player` records.
[[nodiscard]] json::Result<std::vector<Player>> deserialize_player(json::Decoder& d);
// An array of `SteamFriendWire` records.
[[nodiscard]] json::Result<std::vector<SteamFriendWire>> deserialize_steam_friends(json::Decoder& d);
[[nodiscard]] json::Result<InvitePerson> deserialize_invite_person(json::Decoder& d);
[[nodiscard]] json::Result<Invite> deserialize_invite(json::Decoder& d);
// An array of `Invite` records; null or one bad element fails the list.
[[nodiscard]] json::Result<std::vector<Invite>> deserialize_invites(json::Decoder& d);

// Whole answer bodies: one value with nothing but white space after it.
[[nodiscard]] json::Result<PlayersWire> read_players_wire(std::string_view body);
[[nodiscard]] json::Result<FriendsWire> read_friends_wire(std::string_view body);
[[nodiscard]] json::Result<InvitesWire> read_invites_wire(std::string_view body);
[[nodiscard]] json::Result<InviteWire> read_invite_wire(std::string_view body);
[[nodiscard]] json::Result<PresenceEpochWire> read_presence_epoch_wire(std::string_view body);
[[nodiscard]] json::Result<HeartbeatWire> read_heartbeat_wire(std::string_view body);

// True as soon as one entry's id is not a Steam id (17 ASCII digits).
[[nodiscard]] bool players_contain_invalid_id(std::span<Player const> players);
[[nodiscard]] bool friends_contain_invalid_id(std::span<SteamFriendWire const> friends);

// A friends page item from the service's record: not in the app, not self.
[[nodiscard]] FriendEntry friend_entry_from_wire(SteamFriendWire const& wire);

} // namespace roost
