#pragma once

// The answers of the web service's voice and Discord routes, read strictly
// from the service and written back for the page with every key, in a fixed
// order, an absent value as null. Keys the service sends beyond these are
// dropped, so nothing the page is not meant to see (a query key, a bot
// token) passes through. Every reader takes a JSON object only: a wrong type,
// a missing required key or a key given twice fails the whole answer.

#include "base/json_decode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roost {

// One saved voice server; the same keys for both providers, each optional.
struct VoiceServerView {
    std::optional<std::string> host;
    std::optional<std::int64_t> query_port;
    std::optional<std::string> query_scheme;
    std::optional<std::string> join_host;
    std::optional<std::int64_t> join_port;
    std::optional<std::int64_t> virtual_server_id;
    std::optional<std::string> homeserver;
    std::optional<std::string> bot_user_id;
    std::optional<std::string> user_id;
    std::optional<std::int64_t> verified_at;

    friend bool operator==(VoiceServerView const&, VoiceServerView const&) = default;
};

// The user's own identities; a TeamSpeak identity has no key here.
struct VoiceIdentitiesView {
    std::optional<std::string> matrix;

    friend bool operator==(VoiceIdentitiesView const&, VoiceIdentitiesView const&) = default;
};

// A channel the service could not delete on a replaced or removed server.
struct VoiceChannelNotRemoved {
    std::string key;
    std::string channel_id;
    std::string name;
    std::optional<std::string> reason;

    friend bool operator==(VoiceChannelNotRemoved const&, VoiceChannelNotRemoved const&) = default;
};

struct VoiceServersView {
    std::optional<VoiceServerView> teamspeak;
    std::optional<VoiceServerView> matrix;
    std::string preferred;
    VoiceIdentitiesView identities;
    std::vector<VoiceChannelNotRemoved> channels_not_removed;
};

struct VoiceServerRemovedView {
    bool removed = false;
    std::vector<VoiceChannelNotRemoved> channels_not_removed;
};

// A room's or squad's channel on TeamSpeak or Matrix. The password is the
// channel's access secret: it is converted and answered, never kept.
struct VoiceChannelView {
    std::string url;
    std::string channel_id;
    std::vector<std::string> linked;
    std::vector<std::string> missing;
    std::string provider;
    std::optional<std::string> password;
};

struct DiscordLinkView {
    bool linked = false;
    std::optional<std::string> id;
    std::optional<std::string> username;
    std::optional<std::string> global_name;
    std::optional<std::string> avatar;
};

struct DiscordLinkUrl {
    std::string url;
};

// A room's or squad's Discord channel; `missing` is a count here.
struct DiscordVoiceView {
    std::string url;
    std::string channel_id;
    std::vector<std::string> linked;
    std::int64_t missing = 0;
};

[[nodiscard]] json::Result<VoiceServerView> deserialize_voice_server(json::Decoder& d);
[[nodiscard]] json::Result<VoiceIdentitiesView> deserialize_voice_identities(json::Decoder& d);
[[nodiscard]] json::Result<std::vector<VoiceChannelNotRemoved>>
deserialize_voice_channels_not_removed(json::Decoder& d);
[[nodiscard]] json::Result<VoiceServersView> deserialize_voice_servers_view(json::Decoder& d);
[[nodiscard]] json::Result<VoiceServerRemovedView> deserialize_voice_server_removed(json::Decoder& d);
[[nodiscard]] json::Result<VoiceChannelView> deserialize_voice_channel(json::Decoder& d);
[[nodiscard]] json::Result<DiscordLinkView> deserialize_discord_link(json::Decoder& d);
[[nodiscard]] json::Result<DiscordLinkUrl> deserialize_discord_link_url(json::Decoder& d);
[[nodiscard]] json::Result<DiscordVoiceView> deserialize_discord_voice(json::Decoder& d);

[[nodiscard]] std::string serialize_voice_servers_view(VoiceServersView const& view);
[[nodiscard]] std::string serialize_voice_server_removed(VoiceServerRemovedView const& view);
[[nodiscard]] std::string serialize_voice_channel(VoiceChannelView const& view);
[[nodiscard]] std::string serialize_discord_link(DiscordLinkView const& view);
[[nodiscard]] std::string serialize_discord_link_url(DiscordLinkUrl const& view);
[[nodiscard]] std::string serialize_discord_voice(DiscordVoiceView const& view);

} // namespace roost
