/*
 * Talks to the game's backend and turns its JSON answers into checked values. Each call checks the
 * arguments it was given, sends through `exchange`, which bounds the answer and maps failures to
 * `GameProtocolError`, and hands the parsed value to one of the readers. The readers accept an
 * answer only when its required members have the right type and form. Authentication needs a shard
 * id, which the info call supplies, and a pass token. The client holds only the two origins and
 * the HTTP client, so no answer is remembered from one call to the next.
 */
#include "app/game_link/game_protocol.hpp"

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "config/build_settings.hpp"

#include <algorithm>
#include <vector>

namespace roost {

namespace {

using Error = GameProtocolError;

bool loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]")
        return true;
    return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::string origin_of(ParsedUrl url) {
    url.path.clear();
    auto text = url.serialize();
    while (text.ends_with('/'))
        text.pop_back();
    return text;
}

Error error_of_transport(http::Error const& error) {
    switch (error.kind) {
    case http::ErrorKind::Cancelled:
        return Error::Cancelled;
    case http::ErrorKind::TimedOut:
        return Error::Timeout;
    default:
        return Error::Transport;
    }
}

// The order of the tests decides. With `rejects_client_errors`, 401 and 403 become `Rejected`
// before the `Unauthorized` test is reached; 429 is `TooManyRequests` either way. Without it, a
// 4xx that has no test of its own, such as 404, ends as `BadResponse`.
Error error_of_status(int status, bool rejects_client_errors) {
    if (status >= 300 && status <= 399)
        return Error::Redirected;
    if (status >= 400 && status <= 499 && rejects_client_errors)
        return status == 429 ? Error::TooManyRequests : Error::Rejected;
    if (status == 401 || status == 403)
        return Error::Unauthorized;
    if (status == 429)
        return Error::TooManyRequests;
    if (status >= 500 && status <= 599)
        return Error::ServerError;
    return Error::BadResponse;
}

// Sends and reads: the JSON value of a 2xx answer (its body to at most
// 64 KiB), else the status's error; a non-2xx body is never read.
std::expected<json::Value, Error> exchange(GameProtocolClient const& client, http::Request request,
                                           bool rejects_client_errors, http::CancelToken const* cancel) {
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kGameProtocolTimeout);
    request.cancel = cancel;
    // Stays empty until the response head arrives, which tells a request that got no answer from
    // one that failed later.
    std::optional<int> status;
    std::string body;
    bool over_cap = false;
    http::StreamHandler handler;
    handler.on_head = [&](http::ResponseHead const& head) {
        status = head.status;
        return head.is_success() ? http::Continue::Yes : http::Continue::No;
    };
    handler.on_chunk = [&](std::string_view chunk, http::Progress) {
        // Tested before the append, so `body` never grows past the cap; a body of exactly 65,536
        // bytes is still accepted.
        if (body.size() + chunk.size() > kGameProtocolBodyCap) {
            over_cap = true;
            return http::Continue::No;
        }
        body.append(chunk);
        return http::Continue::Yes;
    };
    auto sent = client.http_client().stream(request, handler);
    // The results are judged in a fixed order. Without a head only the transport can explain the
    // failure; with one, the status comes first, since the handler itself stops the stream on a
    // non-2xx answer.
    if (!status)
        return std::unexpected(sent ? Error::Transport : error_of_transport(sent.error()));
    if (*status < 200 || *status > 299)
        return std::unexpected(error_of_status(*status, rejects_client_errors));
    // Comes before the look at `sent`, so that a stop made by the cap is `BadResponse` whatever
    // the stream reports for it.
    if (over_cap)
        return std::unexpected(Error::BadResponse);
    // The connection may fail after a 2xx head; the part of the body that did arrive is then not
    // parsed.
    if (!sent)
        return std::unexpected(error_of_transport(sent.error()));
    // Repeated keys are kept so that `collect_shards` meets each "gameShardId", and two different
    // ones in the same object are noticed instead of one hiding the other.
    auto value = json::parse(body, {.duplicate_keys = json::DuplicateKeys::KeepAll});
    if (!value)
        return std::unexpected(Error::BadResponse);
    return std::move(*value);
}

// The backend may report a failure in the body of a 2xx answer. The member's presence is enough;
// its value is not looked at.
bool has_service_error(json::Value const& value) {
    return value.is_object() && value.find("serviceError") != nullptr;
}

// Every "gameShardId" string of the tree; false when one is not a string.
bool collect_shards(json::Value const& value, std::vector<std::string>& out) {
    // Goes down through arrays and objects alike; a scalar has nothing to collect and counts as
    // success. On false, `out` may already hold some ids, and the caller drops them.
    if (value.is_array()) {
        for (auto const& element : value.as_array())
            if (!collect_shards(element, out))
                return false;
        return true;
    }
    if (!value.is_object())
        return true;
    for (auto const& member : value.as_object()) {
        if (member.key == "gameShardId") {
            if (!member.value.is_string())
                return false;
            out.push_back(member.value.as_string());
        }
        if (!collect_shards(member.value, out))
            return false;
    }
    return true;
}

// Null reads as an absent value. Anything else that is not an unsigned number sets `bad`, which is
// never cleared here, so several members can share one flag and one test at the end.
std::optional<std::uint64_t> unsigned_member(json::Value const& value, bool& bad) {
    if (value.is_null())
        return std::nullopt;
    if (!value.is_number() || value.as_number().number_class() != json::NumberClass::Unsigned) {
        bad = true;
        return std::nullopt;
    }
    return value.as_number().unsigned_value();
}

// Reads a decimal number with an optional leading "+"; a lone "+" is refused like an empty text.
std::optional<std::uint64_t> eta_digits(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With `value` at 1844674407370955161, the digit 5
        // gives exactly UINT64_MAX and passes; the digit 6 lowers the limit to 1844674407370955160
        // and is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

bool game_protocol_token_ok(std::string_view token) {
    if (token.empty() || token.size() > kGameProtocolTokenMax)
        return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        auto c = static_cast<unsigned char>(token[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        // In UTF-8, U+0080 to U+009F are the byte pairs C2 80 to C2 9F, so the second byte has to
        // be looked at too. C2 A0, the no-break space, passes.
        if (c == 0xC2 && i + 1 < token.size()) {
            auto next = static_cast<unsigned char>(token[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return false;
        }
    }
    return true;
}

bool game_shard_id_ok(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Zero-based positions of the dashes. Digits of either case pass, and the text is not
        // brought to one case.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::expected<ParsedUrl, GameProtocolError> game_protocol_parse_base(std::string_view text) {
    auto url = parse_absolute_url(text);
    if (!url || !url->host || url->opaque_path || url->host->empty())
        return std::unexpected(Error::InvalidBase);
    if (url->scheme != "https" && !(url->scheme == "http" && loopback_host(*url->host)))
        return std::unexpected(Error::InvalidBase);
    if (!url->username.empty() || !url->password.empty() || url->query || url->fragment)
        return std::unexpected(Error::InvalidBase);
    if (url->path.size() > 1 || (url->path.size() == 1 && !url->path[0].empty()))
        return std::unexpected(Error::InvalidBase);
    return std::move(*url);
}

// Narrows the rules for a base to loopback hosts, for https as well as http; an error of the first
// step is returned unchanged.
std::expected<ParsedUrl, GameProtocolError> loopback_url_parse(std::string_view text) {
    auto url = game_protocol_parse_base(text);
    if (!url)
        return url;
    if (!loopback_host(*url->host))
        return std::unexpected(Error::InvalidBase);
    return url;
}

std::expected<std::shared_ptr<GameProtocolClient>, GameProtocolError>
game_protocol_client_new(ParsedUrl const& game_base, ParsedUrl const& social_base,
                         GameProtocolOptions const& options) {
    auto http_options = options.http;
    http_options.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kGameProtocolTimeout);
    // Connecting cannot be given longer than the whole request: a connect time-out of 30 s in the
    // options becomes 20 s.
    http_options.connect_timeout = std::min(http_options.connect_timeout, http_options.total_timeout);
    // The HTTP client's own body limit is lifted so that the cap in `exchange` is the one that
    // applies and an oversized answer comes back as `BadResponse`.
    http_options.max_body_bytes = UINT64_MAX;
    auto http = http::Client::create(std::move(http_options));
    if (!http)
        return std::unexpected(Error::Transport);
    // The constructor is private and open to this function as a friend; std::make_shared could not
    // reach it.
    return std::shared_ptr<GameProtocolClient>(
        new GameProtocolClient(origin_of(game_base), origin_of(social_base), std::move(*http)));
}

// The built-in bases pass through the same rules as any other text, so a bad one yields
// `InvalidBase` before a client is built.
std::expected<std::shared_ptr<GameProtocolClient>, GameProtocolError>
game_protocol_client_default(GameProtocolOptions const& options) {
    auto game = game_protocol_parse_base(build::kGameBase);
    if (!game)
        return std::unexpected(game.error());
    auto social = game_protocol_parse_base(build::kGameSocialBase);
    if (!social)
        return std::unexpected(social.error());
    return game_protocol_client_new(*game, *social, options);
}

// Sends the URL and the body as given; tokens and ids are tested by the callers before they get
// here.
std::expected<json::Value, GameProtocolError>
game_protocol_post_json(GameProtocolClient const& client, std::string const& url, json::Object const& body,
                        bool rejects_client_errors, http::CancelToken const* cancel) {
    auto request = http::Request::with_json(http::Method::Post, url, json::to_string(json::Value(body)));
    request.header("Accept", "application/json");
    return exchange(client, std::move(request), rejects_client_errors, cancel);
}

std::expected<std::string, GameProtocolError> game_protocol_read_shard(json::Value const& value) {
    if (has_service_error(value))
        return std::unexpected(Error::BadResponse);
    std::vector<std::string> shards;
    if (!collect_shards(value, shards))
        return std::unexpected(Error::BadResponse);
    // std::unique removes only neighbouring duplicates, hence the sort. One id repeated through
    // the answer counts once; no id, or two different ones, makes the answer unusable. The
    // comparison is by bytes, so the same id in two letter cases counts as two.
    std::sort(shards.begin(), shards.end());
    shards.erase(std::unique(shards.begin(), shards.end()), shards.end());
    if (shards.size() != 1 || !game_shard_id_ok(shards.front()))
        return std::unexpected(Error::BadResponse);
    return shards.front();
}

std::expected<LoginQueueStatus, GameProtocolError> game_protocol_read_queue(json::Value const& value) {
    if (!value.is_object() || has_service_error(value))
        return std::unexpected(Error::BadResponse);
    LoginQueueStatus status;
    auto const* token = value.find("token");
    auto const* allowed = value.find("isAllowedIn");
    // The token and the admission flag are required. The position, the ETA and the poll delay may
    // be absent or null, and then keep the defaults of `LoginQueueStatus`.
    if (!token || !token->is_string() || !game_protocol_token_ok(token->as_string()) || !allowed ||
        !allowed->is_bool())
        return std::unexpected(Error::BadResponse);
    status.token = token->as_string();
    status.allowed_in = allowed->as_bool();
    bool bad = false;
    if (auto const* position = value.find("positionInQueue"))
        status.position = unsigned_member(*position, bad);
    if (auto const* eta = value.find("eta"); eta && !eta->is_null()) {
        // The ETA arrives as text, not as a JSON number; a number here is refused.
        auto digits = eta->is_string() ? eta_digits(eta->as_string()) : std::nullopt;
        if (!digits)
            return std::unexpected(Error::BadResponse);
        // Milliseconds become whole seconds, rounded down: "12999" gives 12.
        status.eta_seconds = *digits / 1000;
    }
    if (auto const* poll = value.find("pollNextDuration")) {
        // Keeps the pace of polling within bounds: 5,000 becomes 15,000 and 300,000 becomes
        // 120,000.
        if (auto delay = unsigned_member(*poll, bad))
            status.poll_delay_ms = std::clamp<std::uint64_t>(*delay, 15'000, 120'000);
    }
    // Covers both the position and the poll delay, so a malformed optional member fails the whole
    // answer.
    if (bad)
        return std::unexpected(Error::BadResponse);
    return status;
}

std::expected<GameTokens, GameProtocolError> game_protocol_read_tokens(json::Value const& value) {
    if (!value.is_object() || has_service_error(value))
        return std::unexpected(Error::BadResponse);
    auto const* tokens = value.find("pragmaTokens");
    if (!tokens || !tokens->is_object())
        return std::unexpected(Error::BadResponse);
    auto const* game = tokens->find("pragmaGameToken");
    auto const* social = tokens->find("pragmaSocialToken");
    // Both tokens must be present and well formed; one alone is not returned.
    if (!game || !game->is_string() || !game_protocol_token_ok(game->as_string()) || !social ||
        !social->is_string() || !game_protocol_token_ok(social->as_string()))
        return std::unexpected(Error::BadResponse);
    return GameTokens{game->as_string(), social->as_string()};
}

std::expected<std::string, GameProtocolError> game_protocol_get_info(GameProtocolClient const& client,
                                                                     http::CancelToken const* cancel) {
    // With false for `rejects_client_errors`, a 401 or 403 is reported as `Unauthorized`.
    auto value = exchange(client, http::Request::get(client.game_base() + "/v1/info"), false, cancel);
    if (!value)
        return std::unexpected(value.error());
    return game_protocol_read_shard(*value);
}

std::expected<LoginQueueStatus, GameProtocolError>
game_protocol_get_in_queue(GameProtocolClient const& client, http::CancelToken const* cancel) {
    // The request has no parameters, so its body is an empty JSON object.
    auto value = game_protocol_post_json(client, client.game_base() + "/v1/loginqueue/getinqueuev1", {},
                                         false, cancel);
    if (!value)
        return std::unexpected(value.error());
    return game_protocol_read_queue(*value);
}

std::expected<LoginQueueStatus, GameProtocolError>
game_protocol_check_ticket(GameProtocolClient const& client, std::string_view queue_token,
                           http::CancelToken const* cancel) {
    // A malformed token is refused before anything is sent, so `InvalidRequest` means that the
    // backend was not asked.
    if (!game_protocol_token_ok(queue_token))
        return std::unexpected(Error::InvalidRequest);
    // Here client errors are `Rejected`, 401 and 403 included, so the caller can tell a refused
    // queue token from a server fault or a rate limit.
    auto value = game_protocol_post_json(client, client.game_base() + "/v1/loginqueue/checkticketv1",
                                         {{"token", std::string(queue_token)}}, true, cancel);
    if (!value)
        return std::unexpected(value.error());
    return game_protocol_read_queue(*value);
}

std::expected<GameTokens, GameProtocolError> game_protocol_authenticate(GameProtocolClient const& client,
                                                                        std::string_view ticket_hex,
                                                                        std::string_view shard_id,
                                                                        std::string_view pass_token,
                                                                        http::CancelToken const* cancel) {
    // Two hexadecimal digits stand for one byte, so the length must be even; the limit of 8,192
    // digits admits a ticket of up to 4,096 bytes. The loop below can only turn `hex` false, never
    // back to true.
    bool hex = !ticket_hex.empty() && ticket_hex.size() <= kGameTicketHexMax && ticket_hex.size() % 2 == 0;
    for (char c : ticket_hex)
        hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!hex || !game_protocol_token_ok(pass_token) || !game_shard_id_ok(shard_id))
        return std::unexpected(Error::InvalidRequest);
    auto value = game_protocol_post_json(client, client.social_base() + "/v1/account/authenticateorcreatev2",
                                         {{"gameShardId", std::string(shard_id)},
                                          {"loginQueuePassToken", std::string(pass_token)},
                                          {"providerId", "STEAM"},
                                          {"providerToken", std::string(ticket_hex)}},
                                         false, cancel);
    if (!value)
        return std::unexpected(value.error());
    return game_protocol_read_tokens(*value);
}

} // namespace roost
