/*
 * Stands in for the voice side of the service: accounts save TeamSpeak or Matrix servers, link a
 * Discord user, and open voice channels for a room or one squad of it. One `VoiceStore` holds all
 * of it behind a single mutex, and each route calls one of its methods. Servers, the preferred
 * provider and Discord users go through `save` and `load`; Matrix IDs, pending links and planned
 * test outcomes are kept in memory only. A Discord link runs from `discord_link` through the
 * authorize page to `discord_callback`, joined by a one-time state. The control routes plan what
 * the next calls answer, and most plans are used up by the call that meets them.
 */
#include "tools/dev-service/voice.hpp"

#include "base/json_decode.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "tools/dev-service/auth.hpp"
#include "tools/dev-service/pictures.hpp"
#include "tools/dev-service/service.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sodium.h>
#include <string>
#include <vector>

namespace roost::dev {

namespace {

using json::Decoder;
using json::Field;
using json::Presence;

// Wall-clock time, because `verifiedAt` is shown to the page and saved across runs. Link expiry
// uses the same clock, so setting the system time forward ends pending links early.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// `save_server` and `load` fill this by position, so the order of the fields matters: swapping two
// texts or two numbers would still compile and mix the values up. The API key itself is not kept,
// only what `Accounts::token_hash` makes of it in `key_digest`.
struct TeamSpeakServer {
    std::string host;
    std::int64_t query_port = 443;
    std::string query_scheme;
    std::string join_host;
    std::int64_t join_port = 9987;
    std::int64_t virtual_server_id = 1;
    std::int64_t verified_at = 0;
    std::string key_digest;
};

// Filled by position too. `bot_user_id` is derived from the homeserver's host on saving, and the
// access token survives only as `token_digest`.
struct MatrixServer {
    std::string homeserver;
    std::string bot_user_id;
    std::int64_t verified_at = 0;
    std::string token_digest;
};

// The two optional members are written as null in answers to the page but left out of the saved
// file.
struct DiscordUser {
    std::string id;
    std::string username;
    std::optional<std::string> global_name;
    std::optional<std::string> avatar;
};

// An account's entry comes into being with these defaults the first time a handler indexes
// `m_accounts` with its sid, so an account that has set nothing already reads as preferring
// Discord.
struct VoiceAccount {
    std::optional<TeamSpeakServer> teamspeak;
    std::optional<MatrixServer> matrix;
    std::optional<std::string> matrix_id;
    std::string preferred = "discord";
    std::optional<DiscordUser> discord;
};

// A channel that a save or removal reports as left behind. The entries come from `control_voice`;
// nothing here works them out.
struct ChannelLeft {
    std::string key;
    std::string channel_id;
    std::string name;
    std::optional<std::string> reason;
};

// A Discord link started in the browser: whose it is and until when.
struct LinkState {
    std::string sid;
    std::int64_t expires_ms = 0;
};

// Ten minutes, 600,000 ms. It is the starting value of `m_state_ttl_ms`, the one `control_reset`
// restores, and the fallback when a planned lifetime does not fit 64 bits.
constexpr std::int64_t kLinkStateTtlMs = 10 * 60 * 1000;

// ---- the bodies the page sends, read strictly ----

struct TeamSpeakConfig {
    std::string host;
    std::int64_t query_port = 0;
    std::string query_scheme;
    std::string api_key;
    std::int64_t virtual_server_id = 0;
    std::string join_host;
    std::int64_t join_port = 0;
};

constexpr json::RecordRules strict(std::string_view type_name) {
    return {.type_name = type_name, .unknown = json::UnknownFields::Refuse};
}

// Shared by the query port and the join port. Port 0 is refused along with everything above 65535,
// so a saved port can always be written into a join link.
constexpr auto port = [](Decoder& d) { return json::read_signed(d, 1, 65535, "a port"); };

using TeamSpeak = TeamSpeakConfig;
constexpr auto teamspeak_record = json::record<TeamSpeak>(
    strict("TeamSpeakConfig"), json::required("host", &TeamSpeak::host),
    json::required("queryPort", &TeamSpeak::query_port, port),
    json::required("queryScheme", &TeamSpeak::query_scheme), json::required("apiKey", &TeamSpeak::api_key),
    json::required("virtualServerId", &TeamSpeak::virtual_server_id,
                   [](Decoder& d) { return json::read_signed(d, 1, 1'000'000, "a number"); }),
    json::required("joinHost", &TeamSpeak::join_host),
    json::required("joinPort", &TeamSpeak::join_port, port));

json::Result<TeamSpeakConfig> read_teamspeak_config(Decoder& d) {
    return json::read_record(d, teamspeak_record);
}

struct MatrixConfig {
    std::string homeserver;
    std::string access_token;
};

// `userId` is checked and not kept.
constexpr auto matrix_record = json::record<MatrixConfig>(
    strict("MatrixConfig"), json::required("homeserver", &MatrixConfig::homeserver),
    json::required("accessToken", &MatrixConfig::access_token),
    json::required("userId", [](Decoder& d, MatrixConfig&) -> json::Result<void> {
        TRY(json::read<std::optional<std::string>>(d));
        return {};
    }));

json::Result<MatrixConfig> read_matrix_config(Decoder& d) {
    return json::read_record(d, matrix_record);
}

// A body of exactly one text member `key`. The member's name is the caller's,
// given at run time, so this record is read with the callback form.
std::optional<std::string> single_text(std::string_view body, std::string_view key) {
    // The record rules refer to this array and to the caller's `key` while decoding runs; both
    // outlive the call, as the decoding ends inside this function.
    Field const fields[] = {{key, Presence::Required}};
    std::string value;
    auto read = json::decode_text(body, [&](Decoder& d) -> json::Result<void> {
        // With one required field and unknown ones refused, the inner callback can only be for
        // `key`, so it ignores the index it is given. `{}` and a body with a second member both
        // end as `nullopt`.
        return json::read_record(d, {"Body", fields, json::UnknownFields::Refuse},
                                 [&](Decoder& d, std::size_t) -> json::Result<void> {
                                     value = TRY(json::read_string(d));
                                     return {};
                                 });
    });
    if (!read)
        return std::nullopt;
    return value;
}

struct RoomVoiceBody {
    std::string provider;
    std::string scope;
};

constexpr auto room_voice_record =
    json::record<RoomVoiceBody>(strict("RoomVoice"), json::required("provider", &RoomVoiceBody::provider),
                                json::required("scope", &RoomVoiceBody::scope));

// "host" of "https://host:port/path", lower-cased as sent.
std::string host_of_url(std::string_view url) {
    auto start = url.find("://");
    std::string_view rest = start == std::string_view::npos ? url : url.substr(start + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    // A bracketed IPv6 host holds colons of its own, so it ends at "]" and not at the first ":".
    // Without a closing bracket `find` gives `npos`, adding 1 wraps to 0, and the host comes out
    // empty, which `save_server` refuses.
    if (rest.starts_with('['))
        return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

// The top-level name "invalid" is reserved never to resolve, which gives tests a host that fails
// without any planning. "voice.invalid" and "INVALID" match; "notinvalid" does not, because the
// dot is part of the suffix.
bool unreachable_host(std::string_view host) {
    std::string lower = ascii_lowercase(host);
    return lower == "invalid" || lower.ends_with(".invalid");
}

// Takes a count of random bytes, not of characters. Base64 turns three bytes into four characters,
// so 18 bytes give 24 characters and 12 give 16.
std::string random_text(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    return base64url_encode(raw);
}

// 18 decimal digits drawn from `seed`, stable for it (Discord's snowflakes).
std::string snowflake(std::string_view seed) {
    unsigned char digest[8];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<unsigned char const*>(seed.data()),
                       seed.size(), nullptr, 0);
    std::uint64_t n = 0;
    // Reads the digest as one big-endian number, so the same seed gives the same ID on any
    // machine.
    for (unsigned char b : digest)
        n = (n << 8) | b;
    // The remainder is at most 799,999,999,999,999,999, so the sum runs from
    // 100,000,000,000,000,000 to 899,999,999,999,999,999 and always has 18 digits without a
    // leading zero.
    return std::to_string(100'000'000'000'000'000ULL + n % 800'000'000'000'000'000ULL);
}

std::string_view provider_label(std::string_view provider) {
    return provider == "teamspeak" ? "TeamSpeak" : provider == "matrix" ? "Matrix" : "Discord";
}

// The origin the request came to: its scheme and a loopback Host, else the
// loopback address itself. A Host that is not loopback is never echoed.
std::string origin_of(Request const& request) {
    // Kept when the Host header is missing or refused, in which case the origin carries no port.
    // Callers thus always get a usable text, and none of them has to handle a failure.
    std::string authority = "127.0.0.1";
    if (auto host = request.header("Host"))
        if (auto address = loopback_return_address("http://" + *host))
            authority = address->substr(std::string_view("http://").size());
    return (request.tls ? "https://" : "http://") + authority;
}

Response html_page(int status, std::string_view title, std::string_view text) {
    std::string body = "<!doctype html><meta charset=utf-8><title>";
    body += title;
    body += "</title><body style=\"font:16px system-ui;background:#11171a;color:#ece7da;padding:48px\"><h1>";
    body += title;
    body += "</h1><p>";
    body += text;
    body += "</p></body>";
    return Response::text(status, std::move(body), "text/html; charset=utf-8");
}

// ---- the store ----

class VoiceStore final : public StateSection {
public:
    // Hands its own address to the state as a section, so the store must not be copied or moved
    // afterwards. `register_voice_routes` creates it on the heap and keeps it there.
    explicit VoiceStore(ServiceContext& context) : m_context(context) { context.state.add(*this); }

    [[nodiscard]] std::string name() const override { return "voice"; }

    // Takes `m_mutex` itself, which is not recursive. That is why the handlers close their locked
    // block before they call `m_context.state.changed()`: a save started on the same thread with
    // the lock held would never return.
    [[nodiscard]] json::Value save() const override {
        std::lock_guard lock(m_mutex);
        json::Object accounts;
        for (auto const& [sid, a] : m_accounts) {
            json::Object entry;
            if (a.teamspeak) {
                auto const& t = *a.teamspeak;
                entry.set("teamspeak", json::Object{{"host", t.host},
                                                    {"queryPort", json::Value(t.query_port)},
                                                    {"queryScheme", t.query_scheme},
                                                    {"joinHost", t.join_host},
                                                    {"joinPort", json::Value(t.join_port)},
                                                    {"virtualServerId", json::Value(t.virtual_server_id)},
                                                    {"verifiedAt", json::Value(t.verified_at)},
                                                    {"keyDigest", t.key_digest}});
            }
            if (a.matrix) {
                auto const& m = *a.matrix;
                entry.set("matrix", json::Object{{"homeserver", m.homeserver},
                                                 {"botUserId", m.bot_user_id},
                                                 {"verifiedAt", json::Value(m.verified_at)},
                                                 {"tokenDigest", m.token_digest}});
            }
            // Matrix IDs stay in memory: the file holds no identity.
            entry.set("preferred", a.preferred);
            if (a.discord) {
                auto const& u = *a.discord;
                json::Object user{{"id", u.id}, {"username", u.username}};
                if (u.global_name)
                    user.set("globalName", *u.global_name);
                if (u.avatar)
                    user.set("avatar", *u.avatar);
                entry.set("discord", std::move(user));
            }
            accounts.set(sid, std::move(entry));
        }
        return json::Object{{"accounts", std::move(accounts)}};
    }

    // Builds a complete map first and swaps it in at the end, so a value without an "accounts"
    // object returns an error and leaves the present accounts as they were. Matrix IDs, links and
    // plans are not touched.
    [[nodiscard]] std::expected<void, std::string> load(json::Value const& value) override {
        auto const* accounts = value.find("accounts");
        if (!accounts || !accounts->is_object())
            return std::unexpected("voice: no accounts");
        std::map<std::string, VoiceAccount, std::less<>> loaded;
        // The file is read leniently, unlike request bodies: a missing member or one of another
        // type becomes an empty text here, or 0 in `number` below.
        auto text = [](json::Value const& v, std::string_view key) {
            auto const* m = v.find(key);
            return m && m->is_string() ? m->as_string() : std::string();
        };
        auto number = [](json::Value const& v, std::string_view key) {
            auto const* m = v.find(key);
            return m && m->is_number() ? m->as_number().to_i64().value_or(0) : 0;
        };
        for (auto const& [sid, entry] : accounts->as_object()) {
            VoiceAccount a;
            if (auto const* t = entry.find("teamspeak"); t && t->is_object())
                a.teamspeak = TeamSpeakServer{text(*t, "host"),         number(*t, "queryPort"),
                                              text(*t, "queryScheme"),  text(*t, "joinHost"),
                                              number(*t, "joinPort"),   number(*t, "virtualServerId"),
                                              number(*t, "verifiedAt"), text(*t, "keyDigest")};
            if (auto const* m = entry.find("matrix"); m && m->is_object())
                a.matrix = MatrixServer{text(*m, "homeserver"), text(*m, "botUserId"),
                                        number(*m, "verifiedAt"), text(*m, "tokenDigest")};
            // An empty text would overwrite the "discord" default, so it counts as not saved.
            if (auto preferred = text(entry, "preferred"); !preferred.empty())
                a.preferred = preferred;
            if (auto const* u = entry.find("discord"); u && u->is_object()) {
                DiscordUser user{text(*u, "id"), text(*u, "username"), std::nullopt, std::nullopt};
                // Since `text` gives "" for a missing member, empty and absent are the same here;
                // both leave the optional unset, which the page sees as null.
                if (auto g = text(*u, "globalName"); !g.empty())
                    user.global_name = g;
                if (auto av = text(*u, "avatar"); !av.empty())
                    user.avatar = av;
                a.discord = std::move(user);
            }
            loaded.emplace(sid, std::move(a));
        }
        std::lock_guard lock(m_mutex);
        m_accounts = std::move(loaded);
        return {};
    }

    // ---- the voice servers ----

    Response servers(Request& request) {
        auto account = require_account(m_context, request);
        if (!account)
            return account.error();
        std::lock_guard lock(m_mutex);
        // Indexing creates the entry if the account has none yet. The reference must be to the
        // element inside `m_accounts`, because `servers_view` finds the account by its address.
        // Nothing is planned to be reported on a plain read, hence the empty list.
        return Response::json(200, servers_view(m_accounts[account->sid], {}));
    }

    // Checks the body, then asks for a planned refusal, then looks at the host, and only then
    // stores. A malformed body therefore does not use up a planned outcome, while a host that
    // counts as unreachable does.
    Response save_server(Request& request) {
        auto account = require_account(m_context, request);
        if (!account)
            return account.error();
        auto const& provider = request.param("provider");
        if (provider != "teamspeak" && provider != "matrix")
            return Response::error(404, "unknown_provider", "That voice provider is unknown.");
        std::vector<ChannelLeft> left;
        {
            std::lock_guard lock(m_mutex);
            if (provider == "teamspeak") {
                auto config = json::decode_text(request.body, read_teamspeak_config);
                if (!config || trim_white_space(config->host).empty() || config->api_key.empty())
                    return Response::error(400, "invalid", "Those TeamSpeak server details are incomplete.");
                // Also takes an "ok" off the queue; it returns a response only when the planned
                // outcome is a refusal.
                if (auto refused = planned_refusal(provider))
                    return *refused;
                if (unreachable_host(config->host) || unreachable_host(config->join_host))
                    return Response::error(422, "unreachable", "That TeamSpeak server could not be reached.");
                // An empty join host falls back to the query host with its outer white space
                // trimmed, so the join link always has a host to name.
                TeamSpeakServer server{std::string(trim_white_space(config->host)),
                                       config->query_port,
                                       config->query_scheme,
                                       config->join_host.empty() ? std::string(trim_white_space(config->host))
                                                                 : config->join_host,
                                       config->join_port,
                                       config->virtual_server_id,
                                       now_ms(),
                                       Accounts::token_hash(config->api_key)};
                m_accounts[account->sid].teamspeak = std::move(server);
            } else {
                auto config = json::decode_text(request.body, read_matrix_config);
                if (!config || config->homeserver.empty() || config->access_token.empty())
                    return Response::error(400, "invalid", "Those Matrix server details are incomplete.");
                if (!ascii_lowercase(config->homeserver).starts_with("https://"))
                    return Response::error(400, "invalid", "The homeserver URL must start with https://.");
                if (auto refused = planned_refusal(provider))
                    return *refused;
                auto host = host_of_url(config->homeserver);
                if (host.empty() || unreachable_host(host))
                    return Response::error(422, "unreachable", "That homeserver could not be reached.");
                m_accounts[account->sid].matrix =
                    MatrixServer{config->homeserver, "@roost-bot:" + host, now_ms(),
                                 Accounts::token_hash(config->access_token)};
            }
            // Takes the planned list and leaves an empty one behind, so it is reported once. A
            // refused save has already returned by now, and the list waits for the next save or
            // removal that goes through.
            left = std::exchange(m_channels_left, {});
        }
        (void)m_context.state.changed();
        // Locked a second time because the block above had to end before the state was told of the
        // change. The view is built from the entry as it stands now, which may include a change
        // another request made in between.
        std::lock_guard lock(m_mutex);
        return Response::json(200, servers_view(m_accounts[account->sid], left));
    }

    Response remove_server(Request& request) {
        auto account = require_account(m_context, request);
        if (!account)
            return account.error();
        auto const& provider = request.param("provider");
        if (provider != "teamspeak" && provider != "matrix")
            return Response::error(404, "unknown_provider", "That voice provider is unknown.");
        bool removed = false;
        std::vector<ChannelLeft> left;
        {
            std::lock_guard lock(m_mutex);
            auto& a = m_accounts[account->sid];
            if (provider == "teamspeak") {
                // Noted before the reset, which would lose it. Removing a server that was not
                // there is no error: the answer is still 200, with "removed" false, and a planned
                // list of channels is handed out all the same.
                removed = a.teamspeak.has_value();
                a.teamspeak.reset();
            } else {
                removed = a.matrix.has_value();
                a.matrix.reset();
            }
            left = std::exchange(m_channels_left, {});
        }
        (void)m_context.state.changed();
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.member_bool("removed", removed);
        write_channels_left(w, left);
        w.end_object();
        return Response::json(200, std::move(out));
    }

    // For "teamspeak" the body is checked for its shape and then dropped, as `channel` counts
    // every TeamSpeak player as linked. Only a Matrix ID is kept, and it decides who is listed as
    // linked there.
    Response set_identity(Request& request) {
        auto account = require_account(m_context, request);
        if (!account)
            return account.error();
        auto const& provider = request.param("provider");
        if (provider != "teamspeak" && provider != "matrix")
            return Response::error(404, "unknown_provider", "That voice provider is unknown.");
        auto id = single_text(request.body, "externalId");
        if (!id)
            return Response::error(400, "invalid", "The identity must be sent as externalId.");
        if (provider == "matrix") {
            auto colon = id->find(':');
            // Needs at least one character on each side of the colon. "@a:b" has its colon at
            // index 2 and passes; "@:b" has it at 1, and in "@a:" nothing follows it, so both are
            // refused.
            if (!id->starts_with('@') || colon == std::string::npos || colon < 2 || colon + 1 == id->size())
                return Response::error(400, "invalid", "A Matrix ID looks like @name:server.");
            std::lock_guard lock(m_mutex);
            // No call to `state.changed()` follows, since `save` leaves Matrix IDs out and the
            // file would not differ.
            m_matrix_ids[account->sid] = *id;
        }
        return Response::no_content();
    }

    Response clear_identity(Request& request) {
        auto account = require_account(m_context, request);
        if (!account)
            return account.error();
        auto const& provider = request.param("provider");
        if (provider != "teamspeak" && provider != "matrix")
            return Response::error(404, "unknown_provider", "That voice provider is unknown.");
        if (provider == "matrix") {
            std::lock_guard lock(m_mutex);
            // Erasing an ID that was never set does nothing, so repeating the call gives the same
            // 204.
            m_matrix_ids.erase(account->sid);
        }
        return Response::no_content();
    }

    Response set_preferred(Request& request) {
        auto account = require_account(m_context, request);
        if (!account)
            return account.error();
        auto provider = single_text(request.body, "provider");
        // Any of the three names is accepted, whether or not the account has saved a server or
        // linked a user for it.
        if (!provider || (*provider != "discord" && *provider != "teamspeak" && *provider != "matrix"))
            return Response::error(400, "invalid", "The preferred voice is discord, teamspeak or matrix.");
        {
            std::lock_guard lock(m_mutex);
            m_accounts[account->sid].preferred = *provider;
        }
        (void)m_context.state.changed();
        return Response::no_content();
    }

    // ---- Discord ----

    Response discord_me(Request& request) {
        auto account = require_account(m_context, request);
        if (!account)
            return account.error();
        std::lock_guard lock(m_mutex);
        // A reference into the map, good only under the lock, which is therefore held until the
        // answer is written.
        auto const& user = m_accounts[account->sid].discord;
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.member_bool("linked", user.has_value());
        if (user) {
            w.member("id", user->id);
            w.member("username", user->username);
            w.member_or_null("globalName", user->global_name);
            w.member_or_null("avatar", user->avatar);
        }
        w.end_object();
        return Response::json(200, std::move(out));
    }

    // Starts a link by remembering which account asked. The URL is opened in a browser, and the
    // routes behind it ask for no signed-in account, so the state in it is the only thing that
    // ties the callback to this account.
    Response discord_link(Request& request) {
        auto account = require_account(m_context, request);
        if (!account)
            return account.error();
        auto state = new_sign_in_state();
        if (!state)
            return Response::error(503, "discord_unavailable", "Discord linking is unavailable.");
        {
            std::lock_guard lock(m_mutex);
            // Abandoned links are cleared here, whenever any account starts a new one, so the map
            // does not grow with links nobody finished. An entry whose expiry equals the present
            // millisecond is already over, the same limit the callback uses.
            std::erase_if(m_link_states,
                          [now = now_ms()](auto const& entry) { return entry.second.expires_ms <= now; });
            // The lifetime is fixed when the link starts; planning another one through
            // `control_discord` changes later links only.
            m_link_states[*state] = LinkState{account->sid, now_ms() + m_state_ttl_ms};
        }
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.member("url", origin_of(request) + "/discord/authorize?state=" + percent_encode_component(*state));
        w.end_object();
        return Response::json(200, std::move(out));
    }

    Response discord_unlink(Request& request) {
        auto account = require_account(m_context, request);
        if (!account)
            return account.error();
        {
            std::lock_guard lock(m_mutex);
            m_accounts[account->sid].discord.reset();
        }
        (void)m_context.state.changed();
        return Response::no_content();
    }

    // Discord's consent page, as the browser sees it: it sends the browser
    // straight back with a code (or the planned refusal).
    Response discord_authorize(Request& request) {
        auto state = request.query_param("state").value_or("");
        std::string back = origin_of(request) + "/discord/callback?state=" + percent_encode_component(state);
        std::lock_guard lock(m_mutex);
        // A planned error serves one visit: `exchange` empties it, and the next visit gets a code
        // again. The state is passed on without a check here, because the callback is the one that
        // judges it.
        if (m_next_error)
            return Response::redirect(back +
                                      "&error=" + percent_encode_component(*std::exchange(m_next_error, {})));
        return Response::redirect(back + "&code=" + random_text(18));
    }

    Response discord_callback(Request& request) {
        auto state = request.query_param("state").value_or("");
        bool refused = request.query_param("error").has_value();
        {
            std::lock_guard lock(m_mutex);
            auto found = m_link_states.find(state);
            // Single use: the state goes whatever came back.
            if (found == m_link_states.end() || found->second.expires_ms <= now_ms()) {
                if (found != m_link_states.end())
                    m_link_states.erase(found);
                return html_page(400, "Discord was not connected",
                                 "This link has expired. Start again in TARNOCK ROOST.");
            }
            // Copied because the erase on the next line destroys the entry that `found` points to,
            // and the account is still needed further down.
            std::string sid = found->second.sid;
            m_link_states.erase(found);
            // A refusal, or a return without a code, answers 200 and leaves an existing Discord
            // link as it was. The code only has to be present; its value is not compared with the
            // one `discord_authorize` made.
            if (refused || !request.query_param("code"))
                return html_page(200, "Discord was not connected",
                                 "You can close this page and try again in TARNOCK ROOST.");
            // A planned user is used for one link and then gone. Without one the user is derived
            // from the account, so linking the same account again gives the same ID and username.
            DiscordUser user = m_next_user ? *std::exchange(m_next_user, {}) : generated_user(sid);
            m_accounts[sid].discord = std::move(user);
        }
        (void)m_context.state.changed();
        return html_page(200, "Discord connected", "You can close this page and return to TARNOCK ROOST.");
    }

    // ---- room channels ----

    Response room_voice(Request& request) {
        auto account = require_account(m_context, request);
        if (!account)
            return account.error();
        // Discord is refused here as a provider. It has its own route, whose body holds just the
        // scope, and both routes meet in `channel`.
        auto body = json::decode_record(request.body, room_voice_record);
        if (!body || (body->provider != "teamspeak" && body->provider != "matrix"))
            return Response::error(400, "bad_body", "That request was malformed.");
        return channel(request, *account, body->provider, body->scope);
    }

    Response room_discord(Request& request) {
        auto account = require_account(m_context, request);
        if (!account)
            return account.error();
        auto scope = single_text(request.body, "scope");
        if (!scope)
            return Response::error(400, "bad_body", "That request was malformed.");
        return channel(request, *account, "discord", *scope);
    }

    Response channel_page(Request& request) {
        return html_page(200, "Voice channel",
                         "This stands for the channel " + request.param("channel") +
                             ". Your voice client would open it.");
    }

    Response avatar(Request& request) {
        // The background colour depends on nothing but the name in the path, so an avatar looks
        // the same on each request, and different names mostly differ in colour.
        auto const& seed = request.param("avatar");
        unsigned char digest[3];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<unsigned char const*>(seed.data()),
                           seed.size(), nullptr, 0);
        Canvas canvas(64, 64);
        // Three digest bytes fill the upper 24 bits and the lowest byte is a fixed 0xff, as in the
        // figure's colour below. Bytes 0x12, 0x34, 0x56 give 0x123456ff.
        std::uint32_t colour = (std::uint32_t(digest[0]) << 24) | (std::uint32_t(digest[1]) << 16) |
                               (std::uint32_t(digest[2]) << 8) | 0xffU;
        canvas.fill_rect(0, 0, 64, 64, colour);
        // A square head above a wider block of shoulders. Both are centred on column 32 (20 + 24/2
        // and 12 + 40/2), and the shoulders end on the lower edge at 44 + 20 = 64.
        canvas.fill_rect(20, 16, 24, 24, 0xece7daffU);
        canvas.fill_rect(12, 44, 40, 20, 0xece7daffU);
        auto png = encode_png(canvas);
        if (!png)
            return Response::error(500, "internal", "The picture could not be drawn.");
        return Response::text(200, std::move(*png), "image/png");
    }

    // ---- control ----

    Response control_voice(Request& request) {
        auto body = json::decode_text<json::Value>(request.body);
        if (!body || !body->is_object())
            return Response::error(400, "invalid_request", "The plan is not a JSON object.");
        std::lock_guard lock(m_mutex);
        if (auto const* outcomes = body->find("outcomes"); outcomes && outcomes->is_array())
            for (auto const& o : outcomes->as_array()) {
                auto const* provider = o.find("provider");
                auto const* error = o.find("error");
                if (!provider || !provider->is_string() || !error || !error->is_string())
                    return Response::error(400, "invalid_request", "An outcome needs provider and error.");
                // Added behind what is already waiting for that provider, so several control calls
                // build up one sequence, and each save that gets as far as the planned check takes
                // one entry from the front.
                m_outcomes[provider->as_string()].push_back(error->as_string());
            }
        if (auto const* left = body->find("channelsLeft"); left && left->is_array())
            for (auto const& c : left->as_array()) {
                auto field = [&](std::string_view key) {
                    auto const* m = c.find(key);
                    return m && m->is_string() ? m->as_string() : std::string();
                };
                // Missing texts become "" and are passed on to the page like that; only `reason`
                // tells absent from present, and an empty one counts as absent.
                ChannelLeft entry{field("key"), field("channelId"), field("name"), std::nullopt};
                if (auto reason = field("reason"); !reason.empty())
                    entry.reason = reason;
                m_channels_left.push_back(std::move(entry));
            }
        return Response::no_content();
    }

    Response control_discord(Request& request) {
        auto body = json::decode_text<json::Value>(request.body);
        if (!body || !body->is_object())
            return Response::error(400, "invalid_request", "The plan is not a JSON object.");
        std::lock_guard lock(m_mutex);
        if (auto const* next = body->find("next"); next && next->is_object()) {
            auto field = [&](std::string_view key) -> std::optional<std::string> {
                auto const* m = next->find(key);
                return m && m->is_string() ? std::optional(m->as_string()) : std::nullopt;
            };
            // What the plan leaves out is filled in: a random ID and the name "squadmate", while
            // the global name and avatar stay null. A plan of an empty object therefore still
            // links a usable user.
            m_next_user =
                DiscordUser{field("id").value_or(snowflake(random_text(8))),
                            field("username").value_or("squadmate"), field("globalName"), field("avatar")};
        }
        if (auto const* error = body->find("error"); error && error->is_string())
            m_next_error = error->as_string();
        // Zero or a negative lifetime is a way to try the expired page: the link's expiry then
        // lies at or before the present, and the callback refuses it.
        if (auto const* ttl = body->find("stateTtlMs"); ttl && ttl->is_number())
            m_state_ttl_ms = ttl->as_number().to_i64().value_or(kLinkStateTtlMs);
        return Response::no_content();
    }

    // Clears the Discord plans and links along with the voice ones, although the route is named
    // after voice. Accounts are emptied too, so the state is told of the change and the next save
    // writes none.
    Response control_reset(Request&) {
        {
            std::lock_guard lock(m_mutex);
            m_accounts.clear();
            m_matrix_ids.clear();
            m_link_states.clear();
            m_outcomes.clear();
            m_channels_left.clear();
            m_next_user.reset();
            m_next_error.reset();
            m_state_ttl_ms = kLinkStateTtlMs;
        }
        (void)m_context.state.changed();
        return Response::no_content();
    }

private:
    // The next planned outcome of a save for `provider`, when it is a refusal.
    std::optional<Response> planned_refusal(std::string const& provider) {
        // Runs under the lock `save_server` holds. Indexing leaves an empty queue behind for a
        // provider without a plan, which means the same as no queue at all.
        auto& queue = m_outcomes[provider];
        if (queue.empty())
            return std::nullopt;
        // Each call takes one outcome, whatever it is. With "unreachable" and "ok" queued, the
        // first save answers 422, the second gets through, and the third finds the queue empty and
        // gets through as well.
        auto code = std::move(queue.front());
        queue.pop_front();
        if (code == "unauthorized")
            return Response::error(422, "unauthorized", "The server rejected those credentials.");
        if (code == "unreachable")
            return Response::error(422, "unreachable", "That server could not be reached.");
        if (code == "invalid")
            return Response::error(400, "invalid", "Those server details are invalid.");
        if (code == "ok")
            return std::nullopt;
        // Any other code is answered as a 503 under that same code, so a test can plan an error
        // the service has no wording for.
        return Response::error(503, code, "The voice server check failed.");
    }

    static DiscordUser generated_user(std::string const& sid) {
        auto id = snowflake("discord:" + sid);
        // Takes the last four characters of the sid, or the whole of a shorter one: "abcdef12"
        // gives "squadmateef12". The size test matters because the sizes are unsigned and the
        // subtraction would wrap. The ID is stable for the account, the avatar name is new each
        // time.
        return DiscordUser{id, "squadmate" + sid.substr(sid.size() > 4 ? sid.size() - 4 : 0), "Squadmate",
                           "a_" + random_text(12)};
    }

    // The member is written even when nothing was left behind, as an empty array, so the page
    // finds it in the answers to a read, a save and a removal alike.
    static void write_channels_left(json::Writer& w, std::vector<ChannelLeft> const& left) {
        w.key("channelsNotRemoved");
        w.begin_array();
        for (auto const& c : left) {
            w.begin_object();
            w.member("key", c.key);
            w.member("channelId", c.channel_id);
            w.member("name", c.name);
            w.member_or_null("reason", c.reason);
            w.end_object();
        }
        w.end_array();
    }

    // The caller holds the lock.
    std::string servers_view(VoiceAccount const& a, std::vector<ChannelLeft> const& left) const {
        std::string out;
        json::Writer w(out);
        w.begin_object();
        w.key("teamspeak");
        if (a.teamspeak) {
            auto const& t = *a.teamspeak;
            w.begin_object();
            w.member("host", t.host);
            w.member_i64("queryPort", t.query_port);
            w.member("queryScheme", t.query_scheme);
            w.member("joinHost", t.join_host);
            w.member_i64("joinPort", t.join_port);
            w.member_i64("virtualServerId", t.virtual_server_id);
            w.member_i64("verifiedAt", t.verified_at);
            w.end_object();
        } else {
            w.null();
        }
        // The Matrix ID is stored by account and not in the entry, so the sid has to be found
        // again first. The ID then appears twice below: as "userId" within a saved Matrix server,
        // and under "identities" even when no server is saved. Neither digest is written out.
        auto const* sid = account_of(a);
        std::optional<std::string> matrix_id;
        if (sid)
            if (auto found = m_matrix_ids.find(*sid); found != m_matrix_ids.end())
                matrix_id = found->second;
        w.key("matrix");
        if (a.matrix) {
            w.begin_object();
            w.member("homeserver", a.matrix->homeserver);
            w.member("botUserId", a.matrix->bot_user_id);
            w.member_or_null("userId", matrix_id);
            w.member_i64("verifiedAt", a.matrix->verified_at);
            w.end_object();
        } else {
            w.null();
        }
        w.member("preferred", a.preferred);
        w.key("identities");
        w.begin_object();
        w.member_or_null("matrix", matrix_id);
        w.end_object();
        write_channels_left(w, left);
        w.end_object();
        return out;
    }

    std::string const* account_of(VoiceAccount const& a) const {
        // Compares addresses, not contents, since two accounts may hold equal data. A copy of an
        // entry matches nothing and gives null, and the view would then show no Matrix ID.
        for (auto const& [sid, entry] : m_accounts)
            if (&entry == &a)
                return &sid;
        return nullptr;
    }

    Response channel(Request const& request, Account const& account, std::string const& provider,
                     std::string const& scope) {
        // The refusals go from the request to the room to the caller: a wrong scope is 400, an
        // unknown room 404, a stranger to the room 403, and squad voice without a squad 409. The
        // work on the answer starts only after all four.
        if (scope != "room" && scope != "squad")
            return Response::error(400, "bad_scope", "That voice scope is invalid.");
        auto const& code = request.param("code");
        // Asked for before `m_mutex` is taken, so the store's lock is not held while the rooms are
        // consulted. If nothing has supplied the lookup, each room counts as unknown.
        auto members = m_context.room_members ? m_context.room_members(code) : std::nullopt;
        if (!members)
            return Response::error(404, "room_not_found", "This bastion no longer exists.");
        // A member without an account never equals the caller's sid. `self` points into `members`,
        // which must stay unchanged from here on; the sorting further down works on a copy.
        auto self = std::find_if(members->begin(), members->end(),
                                 [&](RoomMemberInfo const& m) { return m.account == account.sid; });
        if (self == members->end())
            return Response::error(403, "not_a_member", "Join this bastion before opening voice.");
        std::vector<RoomMemberInfo> in_scope;
        if (scope == "squad") {
            if (!self->squad)
                return Response::error(409, "no_squad", "Join a squad first — squad voice needs one.");
            for (auto const& m : *members)
                if (m.squad == self->squad)
                    in_scope.push_back(m);
        } else {
            in_scope = *members;
        }
        // Puts the names in the answer in a fixed order, whatever order the room listed its
        // members in.
        std::ranges::sort(in_scope, {}, &RoomMemberInfo::name);
        // Part of each channel ID below, so the room and every squad get channels of their own.
        // Reading `self->squad` is sound because a squad scope without a squad has already
        // returned.
        std::string const scope_key = scope == "squad" ? "squad-" + *self->squad : std::string("room");
        std::string const channel_name =
            "Bastion " + code + (scope == "squad" ? " · " + self->squad_name.value_or(*self->squad) : "");

        // Held to the end of the method: the accounts and Matrix IDs are read below, and `owner`
        // points straight into `m_accounts`.
        std::lock_guard lock(m_mutex);
        std::string out;
        json::Writer w(out);
        w.begin_object();
        if (provider == "discord") {
            std::vector<std::string> linked;
            std::int64_t missing = 0;
            for (auto const& m : in_scope) {
                // `find` is used instead of indexing so that looking at other members does not
                // create entries for them. A member without an account counts as missing.
                auto found = m.account ? m_accounts.find(*m.account) : m_accounts.end();
                if (found != m_accounts.end() && found->second.discord)
                    linked.push_back(m.name);
                else
                    ++missing;
            }
            // Derived from the room code and scope, not drawn at random, so all members who ask
            // are sent to the same channel.
            auto guild = snowflake("guild:" + code);
            auto channel = snowflake("channel:" + code + ":" + scope_key);
            w.member("url", origin_of(request) + "/discord/channels/" + guild + "/" + channel);
            w.member("channelId", channel);
            write_names(w, "linked", linked);
            // For Discord this is a count, while the other two providers list the missing members
            // by name under the same key.
            w.member_i64("missing", missing);
            w.end_object();
            return Response::json(200, std::move(out));
        }

        // The server: the caller's own, else the first member's who saved one.
        VoiceAccount const* owner = nullptr;
        // Gives the account's entry only if it holds a server for the requested provider, so the
        // code below may read `teamspeak` or `matrix` from `owner` without testing it again.
        auto has_server = [&](std::string const& sid) -> VoiceAccount const* {
            auto found = m_accounts.find(sid);
            if (found == m_accounts.end())
                return nullptr;
            bool has = provider == "teamspeak" ? found->second.teamspeak.has_value()
                                               : found->second.matrix.has_value();
            return has ? &found->second : nullptr;
        };
        owner = has_server(account.sid);
        // Looks through the whole room and not just `in_scope`, so a squad can use a server saved
        // by someone outside it. The first match stays, as later rounds are skipped once `owner`
        // is set.
        for (auto const& m : *members)
            if (!owner && m.account)
                owner = has_server(*m.account);
        if (!owner)
            return Response::error(409, "no_server",
                                   "Nobody in this bastion has added a " +
                                       std::string(provider_label(provider)) + " server yet.");
        std::vector<std::string> linked, missing;
        if (provider == "teamspeak") {
            // TeamSpeak asks nothing of a player but the password.
            for (auto const& m : in_scope)
                linked.push_back(m.name);
            auto const& t = *owner->teamspeak;
            // Server 1, room code K7QX and room scope give "ts-1-K7QX-room".
            auto channel_id = "ts-" + std::to_string(t.virtual_server_id) + "-" + code + "-" + scope_key;
            w.member("url", "ts3server://" + t.join_host + "?port=" + std::to_string(t.join_port) +
                                "&channel=" + percent_encode_component(channel_name));
            w.member("channelId", channel_id);
            write_names(w, "linked", linked);
            // Nothing is added to `missing` for TeamSpeak; it is written as an empty array so that
            // both providers answer with the same members.
            write_names(w, "missing", missing);
            w.member("provider", "teamspeak");
            // Drawn anew for each call and not stored, so two members who ask get different
            // passwords.
            w.member("password", random_text(12));
        } else {
            // The conditional picks the list and the name is added to it. Unlike TeamSpeak, Matrix
            // needs an identity: a member without an account, or with none set through
            // `set_identity`, goes to `missing`.
            for (auto const& m : in_scope)
                (m.account && m_matrix_ids.contains(*m.account) ? linked : missing).push_back(m.name);
            // Shaped like a Matrix room ID. Code K7QX, squad "a" and a homeserver at chat.example
            // give "!k7qx-squad-a:chat.example". It is percent-encoded for the link because of its
            // "!" and ":".
            auto channel_id =
                "!" + ascii_lowercase(code) + "-" + scope_key + ":" + host_of_url(owner->matrix->homeserver);
            w.member("url", origin_of(request) + "/voice/matrix/" + percent_encode_component(channel_id));
            w.member("channelId", channel_id);
            write_names(w, "linked", linked);
            write_names(w, "missing", missing);
            w.member("provider", "matrix");
            // The member stays, as null, so the page can read the same key for both providers.
            w.member_null("password");
        }
        w.end_object();
        return Response::json(200, std::move(out));
    }

    static void write_names(json::Writer& w, std::string_view key, std::vector<std::string> const& names) {
        w.key(key);
        w.begin_array();
        for (auto const& name : names)
            w.string(name);
        w.end_array();
    }

    ServiceContext& m_context;
    // Guards every member below it. It is mutable because `save` is const and still has to lock.
    mutable std::mutex m_mutex;
    // A map and not a hash table or vector: its elements keep their addresses when others are
    // added, which `account_of` and the `owner` pointer in `channel` rely on.
    std::map<std::string, VoiceAccount, std::less<>> m_accounts;
    // Matrix IDs by account, in memory only.
    std::map<std::string, std::string, std::less<>> m_matrix_ids;
    // Discord link states by state text, in memory only.
    std::map<std::string, LinkState, std::less<>> m_link_states;
    // Planned save results by provider, oldest first. `control_voice` fills the queues and
    // `planned_refusal` empties them.
    std::map<std::string, std::deque<std::string>, std::less<>> m_outcomes;
    // Not kept per account or provider: the first save or removal that goes through takes the
    // whole list, whoever makes it.
    std::vector<ChannelLeft> m_channels_left;
    // This and `m_next_error` each hold one plan; planning again before it is used replaces it.
    std::optional<DiscordUser> m_next_user;
    std::optional<std::string> m_next_error;
    std::int64_t m_state_ttl_ms = kLinkStateTtlMs;
};

} // namespace

// Every handler holds a share of the store, so it stays alive for as long as the routes do. It
// keeps a reference to `context`, which must therefore outlive those routes.
void register_voice_routes(ServiceContext& context) {
    auto store = std::make_shared<VoiceStore>(context);
    auto& r = context.routes;
    // Turns a method into a route handler. All the bound methods take just a `Request&` and return
    // a `Response`, so a method with another signature would not compile here.
    auto bind = [store](Response (VoiceStore::*handler)(Request&)) {
        return [store, handler](Request& request) { return ((*store).*handler)(request); };
    };
    r.add("GET", "/api/v2/voice/servers", bind(&VoiceStore::servers));
    r.add("PUT", "/api/v2/voice/servers/{provider}", bind(&VoiceStore::save_server));
    r.add("DELETE", "/api/v2/voice/servers/{provider}", bind(&VoiceStore::remove_server));
    r.add("PUT", "/api/v2/voice/identity/{provider}", bind(&VoiceStore::set_identity));
    r.add("DELETE", "/api/v2/voice/identity/{provider}", bind(&VoiceStore::clear_identity));
    r.add("PUT", "/api/v2/voice/preferred", bind(&VoiceStore::set_preferred));
    r.add("GET", "/api/v2/discord/me", bind(&VoiceStore::discord_me));
    r.add("POST", "/api/v2/discord/link", bind(&VoiceStore::discord_link));
    r.add("DELETE", "/api/v2/discord/link", bind(&VoiceStore::discord_unlink));
    r.add("GET", "/discord/authorize", bind(&VoiceStore::discord_authorize));
    r.add("GET", "/discord/callback", bind(&VoiceStore::discord_callback));
    r.add("GET", "/discord/channels/{guild}/{channel}", bind(&VoiceStore::channel_page));
    r.add("GET", "/voice/matrix/{channel}", bind(&VoiceStore::channel_page));
    r.add("GET", "/avatars/{id}/{avatar}.png", bind(&VoiceStore::avatar));
    r.add("POST", "/api/v2/rooms/{code}/voice", bind(&VoiceStore::room_voice));
    r.add("POST", "/api/v2/rooms/{code}/discord", bind(&VoiceStore::room_discord));
    // The planning calls go into the separate control table, as in the other parts of this
    // service. They ask for no signed-in account, unlike the page's own voice calls.
    auto& control = context.control_routes;
    control.add("POST", "/__control/voice", bind(&VoiceStore::control_voice));
    control.add("POST", "/__control/discord", bind(&VoiceStore::control_discord));
    control.add("DELETE", "/__control/voice", bind(&VoiceStore::control_reset));
}

} // namespace roost::dev
