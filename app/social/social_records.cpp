#include "app/social/social_records.hpp"

#include "app/social/social_client.hpp"

namespace roost {

namespace {

using json::Field;
using json::Presence;

constexpr Field player_fields[] = {
    {"id", Presence::Required},
    {"name", Presence::Required},
    {"avatar"},
    {"status", Presence::Required},
    {"isSelf", Presence::Required},
    {"online"},
    {"lastSeenAt"},
};

constexpr Field friend_fields[] = {
    {"id", Presence::Required},
    {"name", Presence::Required},
    {"avatar"},
    {"steamState", Presence::Required},
    {"game"},
};

constexpr Field person_fields[] = {{"id", Presence::Required}, {"name", Presence::Required}, {"avatar"}};

constexpr Field invite_fields[] = {
    {"id", Presence::Required},
    {"sender", Presence::Required},
    {"recipient", Presence::Required},
    {"status", Presence::Required},
    {"roomCode"},
    {"createdAt", Presence::Required},
    {"updatedAt", Presence::Required},
    {"expiresAt", Presence::Required},
    {"revision", Presence::Required},
};

constexpr Field players_wire_fields[] = {{"players"}, {"nextCursor"}};
constexpr Field friends_wire_fields[] = {{"friendsVisible", Presence::Required}, {"friends"}};
constexpr Field invites_wire_fields[] = {{"invites"}, {"nextCursor"}};
constexpr Field invite_wire_fields[] = {{"invite", Presence::Required}};
constexpr Field epoch_wire_fields[] = {{"epoch", Presence::Required}};
constexpr Field heartbeat_wire_fields[] = {
    {"visible", Presence::Required}, {"status", Presence::Required}, {"expiresAt", Presence::Required}};

json::Result<Player> read_player(json::Decoder& d) {
    Player p;
    // An array may leave off `online` and `lastSeenAt`.
    TRY(json::read_record(
        d,
        {.type_name = "Player", .fields = player_fields, .short_array = json::ShortArray::TrailingDefaults},
        [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
            switch (i) {
            case 0:
                p.id = TRY(json::read_string(d));
                break;
            case 1:
                p.name = TRY(json::read_string(d));
                break;
            case 2:
                p.avatar = TRY(json::json_read_optional_string(d));
                break;
            case 3:
                p.status = TRY(json::read_string(d));
                break;
            case 4:
                p.is_self = TRY(json::read_bool(d));
                break;
            case 5:
                p.online = TRY(json::read_bool(d));
                break;
            case 6:
                p.last_seen_at = TRY(json::read_optional(d, json::read_i64));
                break;
            }
            return {};
        }));
    return p;
}

json::Result<SteamFriendWire> read_steam_friend(json::Decoder& d) {
    SteamFriendWire f;
    TRY(json::read_record(d, {"SteamFriendWire", friend_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              switch (i) {
                              case 0:
                                  f.id = TRY(json::read_string(d));
                                  break;
                              case 1:
                                  f.name = TRY(json::read_string(d));
                                  break;
                              case 2:
                                  f.avatar = TRY(json::json_read_optional_string(d));
                                  break;
                              case 3:
                                  f.steam_state = TRY(json::read_u8(d));
                                  break;
                              case 4:
                                  f.game = TRY(json::json_read_optional_string(d));
                                  break;
                              }
                              return {};
                          }));
    return f;
}

template <class T, class F>
json::Result<T> read_body(std::string_view body, F&& read) {
    return json::decode_text(body, std::forward<F>(read));
}

} // namespace

json::Result<std::vector<Player>> deserialize_player(json::Decoder& d) {
    return json::read_list(d, read_player);
}

json::Result<std::vector<SteamFriendWire>> deserialize_steam_friends(json::Decoder& d) {
    return json::read_list(d, read_steam_friend);
}

json::Result<InvitePerson> deserialize_invite_person(json::Decoder& d) {
    InvitePerson p;
    TRY(json::read_record(d, {"InvitePerson", person_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              switch (i) {
                              case 0:
                                  p.id = TRY(json::read_string(d));
                                  break;
                              case 1:
                                  p.name = TRY(json::read_string(d));
                                  break;
                              case 2:
                                  p.avatar = TRY(json::json_read_optional_string(d));
                                  break;
                              }
                              return {};
                          }));
    return p;
}

json::Result<Invite> deserialize_invite(json::Decoder& d) {
    Invite v;
    TRY(json::read_record(d, {"Invite", invite_fields},
                          [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                              switch (i) {
                              case 0:
                                  v.id = TRY(json::read_string(d));
                                  break;
                              case 1:
                                  v.sender = TRY(deserialize_invite_person(d));
                                  break;
                              case 2:
                                  v.recipient = TRY(deserialize_invite_person(d));
                                  break;
                              case 3:
                                  v.status = TRY(json::read_string(d));
                                  break;
                              case 4:
                                  v.room_code = TRY(json::json_read_optional_string(d));
                                  break;
                              case 5:
                                  v.created_at = TRY(json::read_i64(d));
                                  break;
                              case 6:
                                  v.updated_at = TRY(json::read_i64(d));
                                  break;
                              case 7:
                                  v.expires_at = TRY(json::read_i64(d));
                                  break;
                              case 8:
                                  v.revision = TRY(json::read_i64(d));
                                  break;
                              }
                              return {};
                          }));
    return v;
}

json::Result<std::vector<Invite>> deserialize_invites(json::Decoder& d) {
    return json::read_list(d, deserialize_invite);
}

json::Result<PlayersWire> read_players_wire(std::string_view body) {
    return read_body<PlayersWire>(body, [](json::Decoder& d) -> json::Result<PlayersWire> {
        PlayersWire w;
        TRY(json::read_record(d, {"PlayersWire", players_wire_fields},
                              [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                  if (i == 0)
                                      w.players = TRY(deserialize_player(d));
                                  else
                                      w.next_cursor = TRY(json::json_read_optional_string(d));
                                  return {};
                              }));
        return w;
    });
}

json::Result<FriendsWire> read_friends_wire(std::string_view body) {
    return read_body<FriendsWire>(body, [](json::Decoder& d) -> json::Result<FriendsWire> {
        FriendsWire w;
        TRY(json::read_record(d, {"FriendsWire", friends_wire_fields},
                              [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                  if (i == 0)
                                      w.friends_visible = TRY(json::read_bool(d));
                                  else
                                      w.friends = TRY(deserialize_steam_friends(d));
                                  return {};
                              }));
        return w;
    });
}

json::Result<InvitesWire> read_invites_wire(std::string_view body) {
    return read_body<InvitesWire>(body, [](json::Decoder& d) -> json::Result<InvitesWire> {
        InvitesWire w;
        TRY(json::read_record(d, {"InvitesWire", invites_wire_fields},
                              [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                  if (i == 0)
                                      w.invites = TRY(deserialize_invites(d));
                                  else
                                      w.next_cursor = TRY(json::json_read_optional_string(d));
                                  return {};
                              }));
        return w;
    });
}

json::Result<InviteWire> read_invite_wire(std::string_view body) {
    return read_body<InviteWire>(body, [](json::Decoder& d) -> json::Result<InviteWire> {
        InviteWire w;
        TRY(json::read_record(d, {"InviteWire", invite_wire_fields},
                              [&](json::Decoder& d, std::size_t) -> json::Result<void> {
                                  w.invite = TRY(deserialize_invite(d));
                                  return {};
                              }));
        return w;
    });
}

json::Result<PresenceEpochWire> read_presence_epoch_wire(std::string_view body) {
    return read_body<PresenceEpochWire>(body, [](json::Decoder& d) -> json::Result<PresenceEpochWire> {
        PresenceEpochWire w;
        TRY(json::read_record(d, {"PresenceEpochWire", epoch_wire_fields},
                              [&](json::Decoder& d, std::size_t) -> json::Result<void> {
                                  w.epoch = TRY(json::read_u64(d));
                                  return {};
                              }));
        return w;
    });
}

json::Result<HeartbeatWire> read_heartbeat_wire(std::string_view body) {
    return read_body<HeartbeatWire>(body, [](json::Decoder& d) -> json::Result<HeartbeatWire> {
        HeartbeatWire w;
        TRY(json::read_record(d, {"HeartbeatWire", heartbeat_wire_fields},
                              [&](json::Decoder& d, std::size_t i) -> json::Result<void> {
                                  switch (i) {
                                  case 0:
                                      w.visible = TRY(json::read_bool(d));
                                      break;
                                  case 1:
                                      w.status = TRY(json::read_string(d));
                                      break;
                                  case 2:
                                      w.expires_at = TRY(json::read_i64(d));
                                      break;
                                  }
                                  return {};
                              }));
        return w;
    });
}

bool players_contain_invalid_id(std::span<Player const> players) {
    for (auto const& player : players)
        if (!validate_player_id(player.id))
            return true;
    return false;
}

bool friends_contain_invalid_id(std::span<SteamFriendWire const> friends) {
    for (auto const& entry : friends)
        if (!validate_player_id(entry.id))
            return true;
    return false;
}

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
