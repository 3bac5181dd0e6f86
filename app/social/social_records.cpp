/*
 * Turns JSON answers of the service into the wire structs. Each record table pairs a key with a
 * member and says whether it may be absent. The deserialize functions read one nested value from a
 * decoder already under way, and the tables use them for their inner lists and objects; the read
 * functions take a whole body and start from the outermost table. Decoding does not check player
 * ids; the two contains-invalid-id functions do that as a separate step on the decoded lists.
 */
#include "app/social/social_records.hpp"

#include "app/social/social_client.hpp"
#include "base/json_record.hpp"

namespace roost {

namespace {

// An array may leave off `online` and `lastSeenAt`.
constexpr auto player_record = json::record<Player>(
    {.type_name = "Player", .short_array = json::ShortArray::TrailingDefaults},
    json::required("id", &Player::id), json::required("name", &Player::name),
    json::optional("avatar", &Player::avatar), json::required("status", &Player::status),
    json::required("isSelf", &Player::is_self), json::defaulted("online", &Player::online),
    json::optional("lastSeenAt", &Player::last_seen_at));

using Friend = SteamFriendWire;
// Unlike the player record, this one does not ask for short arrays. A friend without an avatar or
// a game is normal, but one without steamState fails to decode.
constexpr auto friend_record = json::record<Friend>(
    {"SteamFriendWire"}, json::required("id", &Friend::id), json::required("name", &Friend::name),
    json::optional("avatar", &Friend::avatar), json::required("steamState", &Friend::steam_state),
    json::optional("game", &Friend::game));

// Shared by both ends of an invitation, so sender and recipient follow the same rules.
constexpr auto person_record = json::record<InvitePerson>(
    {"InvitePerson"}, json::required("id", &InvitePerson::id), json::required("name", &InvitePerson::name),
    json::optional("avatar", &InvitePerson::avatar));

// Only roomCode may be absent, so code that joins a room has to check for it first. The revision
// is required because later changes to the invitation name the one they expect.
constexpr auto invite_record = json::record<Invite>(
    {"Invite"}, json::required("id", &Invite::id),
    json::required("sender", &Invite::sender, deserialize_invite_person),
    json::required("recipient", &Invite::recipient, deserialize_invite_person),
    json::required("status", &Invite::status), json::optional("roomCode", &Invite::room_code),
    json::required("createdAt", &Invite::created_at), json::required("updatedAt", &Invite::updated_at),
    json::required("expiresAt", &Invite::expires_at), json::required("revision", &Invite::revision));

// The body {} reads as an empty page with no cursor rather than as an error.
constexpr auto players_wire_record = json::record<PlayersWire>(
    {"PlayersWire"}, json::defaulted("players", &PlayersWire::players, deserialize_player),
    json::optional("nextCursor", &PlayersWire::next_cursor));
// Here {} fails, because friendsVisible is required: an empty list alone would not tell hidden
// friends from none.
constexpr auto friends_wire_record = json::record<FriendsWire>(
    {"FriendsWire"}, json::required("friendsVisible", &FriendsWire::friends_visible),
    json::defaulted("friends", &FriendsWire::friends, deserialize_steam_friends));
// As with the players, a missing list reads as empty and a missing cursor as none.
constexpr auto invites_wire_record = json::record<InvitesWire>(
    {"InvitesWire"}, json::defaulted("invites", &InvitesWire::invites, deserialize_invites),
    json::optional("nextCursor", &InvitesWire::next_cursor));
// The invitation sits under its own key, as in {"invite": {...}}; a bare invitation object does
// not decode.
constexpr auto invite_wire_record = json::record<InviteWire>(
    {"InviteWire"}, json::required("invite", &InviteWire::invite, deserialize_invite));
constexpr auto epoch_wire_record = json::record<PresenceEpochWire>(
    {"PresenceEpochWire"}, json::required("epoch", &PresenceEpochWire::epoch));
// With all three keys required, an answer lacking expiresAt fails to decode, so apply_heartbeat is
// never handed a lease without its expiry.
constexpr auto heartbeat_wire_record =
    json::record<HeartbeatWire>({"HeartbeatWire"}, json::required("visible", &HeartbeatWire::visible),
                                json::required("status", &HeartbeatWire::status),
                                json::required("expiresAt", &HeartbeatWire::expires_at));

} // namespace

// Reads a list of players, despite the singular name; the page of players and the fixture's roster
// both use it for their items.
json::Result<std::vector<Player>> deserialize_player(json::Decoder& d) {
    return json::read_list(d, json::reader(player_record));
}

// Serves both the service's friends answer and the fixture's friends page, so the two take entries
// of the same shape.
json::Result<std::vector<SteamFriendWire>> deserialize_steam_friends(json::Decoder& d) {
    return json::read_list(d, json::reader(friend_record));
}

json::Result<InvitePerson> deserialize_invite_person(json::Decoder& d) {
    return json::read_record(d, person_record);
}

// Used alone for the answer to a single change and by deserialize_invites for each element of a
// page, which keeps both forms alike.
json::Result<Invite> deserialize_invite(json::Decoder& d) {
    return json::read_record(d, invite_record);
}

json::Result<std::vector<Invite>> deserialize_invites(json::Decoder& d) {
    return json::read_list(d, deserialize_invite);
}

json::Result<PlayersWire> read_players_wire(std::string_view body) {
    return json::decode_record(body, players_wire_record);
}

json::Result<FriendsWire> read_friends_wire(std::string_view body) {
    return json::decode_record(body, friends_wire_record);
}

json::Result<InvitesWire> read_invites_wire(std::string_view body) {
    return json::decode_record(body, invites_wire_record);
}

json::Result<InviteWire> read_invite_wire(std::string_view body) {
    return json::decode_record(body, invite_wire_record);
}

// read_presence_epoch passes this to the request as its body reader.
json::Result<PresenceEpochWire> read_presence_epoch_wire(std::string_view body) {
    return json::decode_record(body, epoch_wire_record);
}

json::Result<HeartbeatWire> read_heartbeat_wire(std::string_view body) {
    return json::decode_record(body, heartbeat_wire_record);
}

// One bad id is enough to answer true, and the search stops there; an empty list answers false.
// The caller decides what follows: the fixture parser, for one, refuses the whole file.
bool players_contain_invalid_id(std::span<Player const> players) {
    for (auto const& player : players)
        if (!validate_player_id(player.id))
            return true;
    return false;
}

// Same rule as for the players, applied to the wire entries before they become FriendEntry values.
bool friends_contain_invalid_id(std::span<SteamFriendWire const> friends) {
    for (auto const& entry : friends)
        if (!validate_player_id(entry.id))
            return true;
    return false;
}

// The wire entry tells nothing about presence in the app, so those fields start as offline with no
// status and have to be filled in afterwards, as merge_app_presence_into_friends does for the
// fixture's list.
FriendEntry friend_entry_from_wire(SteamFriendWire const& wire) {
    return FriendEntry{
        .id = wire.id,
        .name = wire.name,
        .avatar = wire.avatar,
        .steam_state = wire.steam_state,
        .game = wire.game,
        .app_online = false,
        .app_status = std::nullopt,
        .is_self = false,
    };
}

} // namespace roost
