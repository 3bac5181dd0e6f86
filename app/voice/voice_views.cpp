/*
 * Converts between the service's JSON and the view structs, in both directions. The constexpr
 * records list the keys with the struct members they fill, and the deserialize functions run a
 * Decoder through them; the serialize functions write the keys by hand in their own order. The two
 * sides are not linked, so a new field needs an entry in the record and a line in the writer.
 * Nested views are read through the public deserialize functions, whose header declarations let
 * the records name them before they are defined.
 */
#include "app/voice/voice_views.hpp"

#include "base/json_record.hpp"
#include "base/json_writer.hpp"

namespace roost {

namespace {

using json::Decoder;
using json::Result;

// Records that must be objects: the array form of the record reader is no
// answer of the service.
constexpr json::RecordRules object(std::string_view type_name) {
    return {.type_name = type_name, .array_form = json::ArrayForm::Refused};
}

// One object's text, its members written by `members(json::Writer&)`.
template <class F>
std::string object_text(F&& members) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    members(w);
    w.end_object();
    return out;
}

// Tests whether a value is present, not whether it is nonzero: a stored 0 is written as 0, and
// only an empty optional becomes null.
void optional_member(json::Writer& w, std::string_view key, std::optional<std::int64_t> const& value) {
    if (value)
        w.member_i64(key, *value);
    else
        w.member_null(key);
}

// An empty list is still written, as [], so the key does not vanish and does not turn into null.
void text_list_member(json::Writer& w, std::string_view key, std::vector<std::string> const& items) {
    w.key(key);
    w.begin_array();
    for (auto const& item : items)
        w.string(item);
    w.end_array();
}

// Writes a bare object without a key, so the caller must have written the key just before.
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

// Unlike serialize_voice_server this writes its own key, so it must be called inside an open
// object. Two answers use it, which keeps their lists in the same form.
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

using V = VoiceServerView;
// With every key optional, an empty object still decodes to a server that is present. It is
// written back as an object of ten nulls, while a server that is absent altogether is written as a
// single null.
constexpr auto server_record = json::record<V>(
    object("VoiceServerView"), json::optional("host", &V::host), json::optional("queryPort", &V::query_port),
    json::optional("queryScheme", &V::query_scheme), json::optional("joinHost", &V::join_host),
    json::optional("joinPort", &V::join_port), json::optional("virtualServerId", &V::virtual_server_id),
    json::optional("homeserver", &V::homeserver), json::optional("botUserId", &V::bot_user_id),
    json::optional("userId", &V::user_id), json::optional("verifiedAt", &V::verified_at));

constexpr auto identities_record = json::record<VoiceIdentitiesView>(
    object("VoiceIdentitiesView"), json::optional("matrix", &VoiceIdentitiesView::matrix));

using NotRemoved = VoiceChannelNotRemoved;
// The first three keys are required, so one entry lacking its name fails the whole list and with
// it the answer that holds it.
constexpr auto not_removed_record = json::record<NotRemoved>(
    object("VoiceChannelNotRemoved"), json::required("key", &NotRemoved::key),
    json::required("channelId", &NotRemoved::channel_id), json::required("name", &NotRemoved::name),
    json::optional("reason", &NotRemoved::reason));

// The `teamspeak` and `matrix` members are optionals, but deserialize_voice_server yields a plain
// view; this wraps that reader to fit them.
constexpr auto read_server = [](Decoder& d) { return json::read_optional(d, deserialize_voice_server); };

using Servers = VoiceServersView;
// Only `preferred` must be there. The answer {"preferred":"matrix"} decodes with both servers
// empty, no identity and no leftover channels, and is written back as
// {"teamspeak":null,"matrix":null,"preferred":"matrix","identities":{"matrix":null},"channelsNotRemoved":[]}.
constexpr auto servers_record = json::record<Servers>(
    object("VoiceServersView"), json::optional("teamspeak", &Servers::teamspeak, read_server),
    json::optional("matrix", &Servers::matrix, read_server), json::required("preferred", &Servers::preferred),
    json::defaulted("identities", &Servers::identities, deserialize_voice_identities),
    json::defaulted("channelsNotRemoved", &Servers::channels_not_removed,
                    deserialize_voice_channels_not_removed));

using Removed = VoiceServerRemovedView;
// `removed` has no fallback: an answer without it is an error, not a false. A missing channel list
// simply reads as empty.
constexpr auto removed_record =
    json::record<Removed>(object("VoiceServerRemovedView"), json::required("removed", &Removed::removed),
                          json::defaulted("channelsNotRemoved", &Removed::channels_not_removed,
                                          deserialize_voice_channels_not_removed));

using Channel = VoiceChannelView;
// `linked` and `missing` are required lists of strings, so a service answer must send [] when
// there is nobody to name. The password alone may be absent.
constexpr auto channel_record = json::record<Channel>(
    object("VoiceChannelView"), json::required("url", &Channel::url),
    json::required("channelId", &Channel::channel_id), json::required("linked", &Channel::linked),
    json::required("missing", &Channel::missing), json::required("provider", &Channel::provider),
    json::optional("password", &Channel::password));

using Link = DiscordLinkView;
// An account that is not linked needs nothing but {"linked":false}; the four details then stay
// empty.
constexpr auto discord_link_record = json::record<Link>(
    object("DiscordLinkView"), json::required("linked", &Link::linked), json::optional("id", &Link::id),
    json::optional("username", &Link::username), json::optional("globalName", &Link::global_name),
    json::optional("avatar", &Link::avatar));

constexpr auto link_url_record =
    json::record<DiscordLinkUrl>(object("DiscordLinkUrl"), json::required("url", &DiscordLinkUrl::url));

using DiscordVoice = DiscordVoiceView;
// Cannot share channel_record although the keys overlap: `missing` is an integer here and a list
// of strings there, so either form would fail under the other record.
constexpr auto discord_voice_record = json::record<DiscordVoice>(
    object("DiscordVoiceView"), json::required("url", &DiscordVoice::url),
    json::required("channelId", &DiscordVoice::channel_id), json::required("linked", &DiscordVoice::linked),
    json::required("missing", &DiscordVoice::missing));

} // namespace

Result<VoiceServerView> deserialize_voice_server(Decoder& d) {
    return json::read_record(d, server_record);
}

Result<VoiceIdentitiesView> deserialize_voice_identities(Decoder& d) {
    return json::read_record(d, identities_record);
}

// Turns the record for one entry into a reader for list elements. Both servers_record and
// removed_record use this function for their `channelsNotRemoved` key.
Result<std::vector<VoiceChannelNotRemoved>> deserialize_voice_channels_not_removed(Decoder& d) {
    return json::read_list(d, json::reader(not_removed_record));
}

Result<VoiceServersView> deserialize_voice_servers_view(Decoder& d) {
    return json::read_record(d, servers_record);
}

Result<VoiceServerRemovedView> deserialize_voice_server_removed(Decoder& d) {
    return json::read_record(d, removed_record);
}

Result<VoiceChannelView> deserialize_voice_channel(Decoder& d) {
    return json::read_record(d, channel_record);
}

Result<DiscordLinkView> deserialize_discord_link(Decoder& d) {
    return json::read_record(d, discord_link_record);
}

Result<DiscordLinkUrl> deserialize_discord_link_url(Decoder& d) {
    return json::read_record(d, link_url_record);
}

Result<DiscordVoiceView> deserialize_discord_voice(Decoder& d) {
    return json::read_record(d, discord_voice_record);
}

std::string serialize_voice_servers_view(VoiceServersView const& view) {
    // The pairs hold pointers to the optionals, which avoids copying the server views and fixes
    // the order, TeamSpeak before Matrix.
    return object_text([&](json::Writer& w) {
        for (auto [key, server] :
             {std::pair{"teamspeak", &view.teamspeak}, std::pair{"matrix", &view.matrix}}) {
            w.key(key);
            // `server` points to an optional, so `*server` asks whether that server is saved and
            // `**server` is the view itself. Testing `server` alone would be true for both.
            if (*server)
                serialize_voice_server(w, **server);
            else
                w.null();
        }
        w.member("preferred", view.preferred);
        // Written as an object even when no identity is set, so a reader can look up `matrix`
        // inside it without first testing for null.
        w.key("identities");
        w.begin_object();
        w.member_or_null("matrix", view.identities.matrix);
        w.end_object();
        serialize_voice_channels_not_removed(w, view.channels_not_removed);
    });
}

std::string serialize_voice_server_removed(VoiceServerRemovedView const& view) {
    return object_text([&](json::Writer& w) {
        // A false is written like a true, so the page can tell that nothing was removed from the
        // answer itself.
        w.member_bool("removed", view.removed);
        serialize_voice_channels_not_removed(w, view.channels_not_removed);
    });
}

std::string serialize_voice_channel(VoiceChannelView const& view) {
    return object_text([&](json::Writer& w) {
        w.member("url", view.url);
        w.member("channelId", view.channel_id);
        text_list_member(w, "linked", view.linked);
        text_list_member(w, "missing", view.missing);
        w.member("provider", view.provider);
        // This puts the channel password in the answer text in plain form, so the returned string
        // must be handled as a secret, for instance kept out of logs.
        w.member_or_null("password", view.password);
    });
}

std::string serialize_discord_link(DiscordLinkView const& view) {
    return object_text([&](json::Writer& w) {
        w.member_bool("linked", view.linked);
        w.member_or_null("id", view.id);
        w.member_or_null("username", view.username);
        w.member_or_null("globalName", view.global_name);
        w.member_or_null("avatar", view.avatar);
    });
}

std::string serialize_discord_link_url(DiscordLinkUrl const& view) {
    return object_text([&](json::Writer& w) { w.member("url", view.url); });
}

std::string serialize_discord_voice(DiscordVoiceView const& view) {
    return object_text([&](json::Writer& w) {
        w.member("url", view.url);
        w.member("channelId", view.channel_id);
        text_list_member(w, "linked", view.linked);
        // Written as a number, matching the count the record reads; text_list_member would not
        // accept it.
        w.member_i64("missing", view.missing);
    });
}

} // namespace roost
