#include "app/voice/voice_views.hpp"

#include "base/json_writer.hpp"

namespace roost {

namespace {

using json::Decoder;
using json::Field;
using json::Presence;
using json::Result;

// A record that must be an object: the array form of the record reader is no
// answer of the service.
template <typename F>
Result<void> read_object(Decoder& d, json::RecordShape const& shape, F&& read_field) {
    if (TRY(d.peek()) != json::Kind::Object)
        return std::unexpected(d.invalid_type("struct " + std::string(shape.type_name)));
    return json::read_record(d, shape, std::forward<F>(read_field));
}

Result<std::optional<std::string>> optional_text(Decoder& d) {
    return json::read_optional(d, [](Decoder& d) { return json::read_string(d); });
}

Result<std::optional<std::int64_t>> optional_integer(Decoder& d) {
    return json::read_optional(d, [](Decoder& d) { return json::read_i64(d); });
}

Result<std::vector<std::string>> text_list(Decoder& d) {
    return json::read_list(d, [](Decoder& d) { return json::read_string(d); });
}

void optional_member(json::Writer& w, std::string_view key, std::optional<std::int64_t> const& value) {
    if (value)
        w.member_i64(key, *value);
    else
        w.member_null(key);
}

void text_list_member(json::Writer& w, std::string_view key, std::vector<std::string> const& items) {
    w.key(key);
    w.begin_array();
    for (auto const& item : items)
        w.string(item);
    w.end_array();
}

constexpr Field server_fields[] = {{"host"},     {"queryPort"},       {"queryScheme"}, {"joinHost"},
                                   {"joinPort"}, {"virtualServerId"}, {"homeserver"},  {"botUserId"},
                                   {"userId"},   {"verifiedAt"}};

void serialize_voice_server(json::Writer& w, VoiceServerView const& s) {
    w.begin_object();
    w.member_or_null("host", s.host);
    optional_member(w, "queryPort", s.query_port);
    w.member_or_null("queryScheme", s.query_scheme);
    w.member_or_null("joinHost", s.join_host);
    optional_member(w, "joinPort", s.join_port);
    optional_member(w, "virtualServerId", s.virtual_server_id);
    w.member_or_null("homeserver", s.homeserver);
    w.member_or_null("botUserId", s.bot_user_id);
    w.member_or_null("userId", s.user_id);
    optional_member(w, "verifiedAt", s.verified_at);
    w.end_object();
}

void serialize_voice_channels_not_removed(json::Writer& w, std::vector<VoiceChannelNotRemoved> const& list) {
    w.key("channelsNotRemoved");
    w.begin_array();
    for (auto const& c : list) {
        w.begin_object();
        w.member("key", c.key);
        w.member("channelId", c.channel_id);
        w.member("name", c.name);
        w.member_or_null("reason", c.reason);
        w.end_object();
    }
    w.end_array();
}

constexpr Field identity_fields[] = {{"matrix"}};
constexpr Field not_removed_fields[] = {
    {"key", Presence::Required}, {"channelId", Presence::Required}, {"name", Presence::Required}, {"reason"}};
constexpr Field servers_fields[] = {
    {"teamspeak"}, {"matrix"}, {"preferred", Presence::Required}, {"identities"}, {"channelsNotRemoved"}};
constexpr Field removed_fields[] = {{"removed", Presence::Required}, {"channelsNotRemoved"}};
constexpr Field channel_fields[] = {{"url", Presence::Required},      {"channelId", Presence::Required},
                                    {"linked", Presence::Required},   {"missing", Presence::Required},
                                    {"provider", Presence::Required}, {"password"}};
constexpr Field discord_link_fields[] = {
    {"linked", Presence::Required}, {"id"}, {"username"}, {"globalName"}, {"avatar"}};
constexpr Field link_url_fields[] = {{"url", Presence::Required}};
constexpr Field discord_voice_fields[] = {{"url", Presence::Required},
                                          {"channelId", Presence::Required},
                                          {"linked", Presence::Required},
                                          {"missing", Presence::Required}};

} // namespace

Result<VoiceServerView> deserialize_voice_server(Decoder& d) {
    VoiceServerView s;
    TRY(read_object(d, {"VoiceServerView", server_fields}, [&](Decoder& d, std::size_t i) -> Result<void> {
        switch (i) {
        case 0:
            s.host = TRY(optional_text(d));
            break;
        case 1:
            s.query_port = TRY(optional_integer(d));
            break;
        case 2:
            s.query_scheme = TRY(optional_text(d));
            break;
        case 3:
            s.join_host = TRY(optional_text(d));
            break;
        case 4:
            s.join_port = TRY(optional_integer(d));
            break;
        case 5:
            s.virtual_server_id = TRY(optional_integer(d));
            break;
        case 6:
            s.homeserver = TRY(optional_text(d));
            break;
        case 7:
            s.bot_user_id = TRY(optional_text(d));
            break;
        case 8:
            s.user_id = TRY(optional_text(d));
            break;
        case 9:
            s.verified_at = TRY(optional_integer(d));
            break;
        }
        return {};
    }));
    return s;
}

Result<VoiceIdentitiesView> deserialize_voice_identities(Decoder& d) {
    VoiceIdentitiesView identities;
    TRY(read_object(d, {"VoiceIdentitiesView", identity_fields},
                    [&](Decoder& d, std::size_t) -> Result<void> {
                        identities.matrix = TRY(optional_text(d));
                        return {};
                    }));
    return identities;
}

Result<std::vector<VoiceChannelNotRemoved>> deserialize_voice_channels_not_removed(Decoder& d) {
    return json::read_list(d, [](Decoder& d) -> Result<VoiceChannelNotRemoved> {
        VoiceChannelNotRemoved c;
        TRY(read_object(d, {"VoiceChannelNotRemoved", not_removed_fields},
                        [&](Decoder& d, std::size_t i) -> Result<void> {
                            switch (i) {
                            case 0:
                                c.key = TRY(json::read_string(d));
                                break;
                            case 1:
                                c.channel_id = TRY(json::read_string(d));
                                break;
                            case 2:
                                c.name = TRY(json::read_string(d));
                                break;
                            case 3:
                                c.reason = TRY(optional_text(d));
                                break;
                            }
                            return {};
                        }));
        return c;
    });
}

Result<VoiceServersView> deserialize_voice_servers_view(Decoder& d) {
    VoiceServersView view;
    auto server = [](Decoder& d) { return json::read_optional(d, deserialize_voice_server); };
    TRY(read_object(d, {"VoiceServersView", servers_fields}, [&](Decoder& d, std::size_t i) -> Result<void> {
        switch (i) {
        case 0:
            view.teamspeak = TRY(server(d));
            break;
        case 1:
            view.matrix = TRY(server(d));
            break;
        case 2:
            view.preferred = TRY(json::read_string(d));
            break;
        case 3:
            view.identities = TRY(deserialize_voice_identities(d));
            break;
        case 4:
            view.channels_not_removed = TRY(deserialize_voice_channels_not_removed(d));
            break;
        }
        return {};
    }));
    return view;
}

Result<VoiceServerRemovedView> deserialize_voice_server_removed(Decoder& d) {
    VoiceServerRemovedView view;
    TRY(read_object(d, {"VoiceServerRemovedView", removed_fields},
                    [&](Decoder& d, std::size_t i) -> Result<void> {
                        if (i == 0)
                            view.removed = TRY(json::read_bool(d));
                        else
                            view.channels_not_removed = TRY(deserialize_voice_channels_not_removed(d));
                        return {};
                    }));
    return view;
}

Result<VoiceChannelView> deserialize_voice_channel(Decoder& d) {
    VoiceChannelView view;
    TRY(read_object(d, {"VoiceChannelView", channel_fields}, [&](Decoder& d, std::size_t i) -> Result<void> {
        switch (i) {
        case 0:
            view.url = TRY(json::read_string(d));
            break;
        case 1:
            view.channel_id = TRY(json::read_string(d));
            break;
        case 2:
            view.linked = TRY(text_list(d));
            break;
        case 3:
            view.missing = TRY(text_list(d));
            break;
        case 4:
            view.provider = TRY(json::read_string(d));
            break;
        case 5:
            view.password = TRY(optional_text(d));
            break;
        }
        return {};
    }));
    return view;
}

Result<DiscordLinkView> deserialize_discord_link(Decoder& d) {
    DiscordLinkView view;
    TRY(read_object(d, {"DiscordLinkView", discord_link_fields},
                    [&](Decoder& d, std::size_t i) -> Result<void> {
                        switch (i) {
                        case 0:
                            view.linked = TRY(json::read_bool(d));
                            break;
                        case 1:
                            view.id = TRY(optional_text(d));
                            break;
                        case 2:
                            view.username = TRY(optional_text(d));
                            break;
                        case 3:
                            view.global_name = TRY(optional_text(d));
                            break;
                        case 4:
                            view.avatar = TRY(optional_text(d));
                            break;
                        }
                        return {};
                    }));
    return view;
}

Result<DiscordLinkUrl> deserialize_discord_link_url(Decoder& d) {
    DiscordLinkUrl view;
    TRY(read_object(d, {"DiscordLinkUrl", link_url_fields}, [&](Decoder& d, std::size_t) -> Result<void> {
        view.url = TRY(json::read_string(d));
        return {};
    }));
    return view;
}

Result<DiscordVoiceView> deserialize_discord_voice(Decoder& d) {
    DiscordVoiceView view;
    TRY(read_object(d, {"DiscordVoiceView", discord_voice_fields},
                    [&](Decoder& d, std::size_t i) -> Result<void> {
                        switch (i) {
                        case 0:
                            view.url = TRY(json::read_string(d));
                            break;
                        case 1:
                            view.channel_id = TRY(json::read_string(d));
                            break;
                        case 2:
                            view.linked = TRY(text_list(d));
                            break;
                        case 3:
                            view.missing = TRY(json::read_i64(d));
                            break;
                        }
                        return {};
                    }));
    return view;
}

std::string serialize_voice_servers_view(VoiceServersView const& view) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    for (auto [key, server] : {std::pair{"teamspeak", &view.teamspeak}, std::pair{"matrix", &view.matrix}}) {
        w.key(key);
        if (*server)
            serialize_voice_server(w, **server);
        else
            w.null();
    }
    w.member("preferred", view.preferred);
    w.key("identities");
    w.begin_object();
    w.member_or_null("matrix", view.identities.matrix);
    w.end_object();
    serialize_voice_channels_not_removed(w, view.channels_not_removed);
    w.end_object();
    return out;
}

std::string serialize_voice_server_removed(VoiceServerRemovedView const& view) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member_bool("removed", view.removed);
    serialize_voice_channels_not_removed(w, view.channels_not_removed);
    w.end_object();
    return out;
}

std::string serialize_voice_channel(VoiceChannelView const& view) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("url", view.url);
    w.member("channelId", view.channel_id);
    text_list_member(w, "linked", view.linked);
    text_list_member(w, "missing", view.missing);
    w.member("provider", view.provider);
    w.member_or_null("password", view.password);
    w.end_object();
    return out;
}

std::string serialize_discord_link(DiscordLinkView const& view) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member_bool("linked", view.linked);
    w.member_or_null("id", view.id);
    w.member_or_null("username", view.username);
    w.member_or_null("globalName", view.global_name);
    w.member_or_null("avatar", view.avatar);
    w.end_object();
    return out;
}

std::string serialize_discord_link_url(DiscordLinkUrl const& view) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("url", view.url);
    w.end_object();
    return out;
}

std::string serialize_discord_voice(DiscordVoiceView const& view) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.member("url", view.url);
    w.member("channelId", view.channel_id);
    text_list_member(w, "linked", view.linked);
    w.member_i64("missing", view.missing);
    w.end_object();
    return out;
}

} // namespace roost
