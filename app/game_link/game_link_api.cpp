/*
 * Talks to the game account service over HTTP and reduces its answers to a checked JSON view or a
 * `GameApiError`. `game_api_client_new` validates the base URL and token once; `game_api_request`
 * then builds on that origin, streams the answer under a size cap and sorts the outcome by status.
 * The account fetches pass a successful answer on to `game_account_view_read`, which checks its
 * members and rebuilds it. The service code tables serve both directions, text to code and code to
 * text.
 */
#include "app/game_link/game_link_api.hpp"

#include "app/links/deep_link_url.hpp"
#include "base/json_decode.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"

#include <array>
#include <fmt/format.h>

namespace roost {

namespace {

// Indexed by the numeric value of `GameApiServiceCode`, as is the name table below, so a new or
// moved enumerator needs the same change in both.
constexpr std::array<std::string_view, 7> kServiceCodeTexts = {
    "invalid_token",
    "account_mismatch",
    "upstream_unavailable",
    "storage_unavailable",
    "not_linked",
    "needs_relink",
    "busy",
};
constexpr std::array<std::string_view, 7> kServiceCodeNames = {
    "InvalidToken",
    "AccountMismatch",
    "UpstreamUnavailable",
    "StorageUnavailable",
    "NotLinked",
    "NeedsRelink",
    "Busy",
};

GameApiError error_of(GameApiError::Kind kind) {
    return GameApiError{.kind = kind};
}

// U+0000 to U+001F and U+007F to U+009F (the latter in UTF-8 as C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

bool loopback_host(std::string_view host) {
    // The IPv6 loopback is accepted with or without brackets, so the test does not depend on how
    // the parser stores such a host.
    if (host == "localhost" || host == "[::1]" || host == "::1")
        return true;
    // An IPv4 address whose first byte is 127 (the parser has normalised it).
    return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Works byte by byte, so a multi-byte character gives one escape per byte: "a b/é" becomes
// "a+b%2F%C3%A9". The unsigned cast keeps bytes above 7F from being formatted as negative numbers.
std::string form_urlencode(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
            c == '-' || c == '.' || c == '_')
            out += ch;
        else if (c == ' ')
            out += '+';
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Empty both for a body that does not decode and for a code text not in the table; the caller then
// falls back to the HTTP status.
std::optional<GameApiServiceCode> code_of_error_body(std::string_view body) {
    struct ErrorBody {
        std::string error;
    };
    static constexpr auto error_record = json::record<ErrorBody>(
        {.type_name = "ErrorBody", .expected = "an error body", .array_form = json::ArrayForm::Refused},
        json::required("error", &ErrorBody::error));
    auto code = json::decode_record(body, error_record);
    if (!code)
        return std::nullopt;
    return game_api_service_code_from_text(code->error);
}

// Also receives statuses that are not errors in themselves: a 302, a 404 or a 204 to a GET all end
// as `InvalidResponse`, and 503 as `Unavailable`.
GameApiError error_of_status(int status) {
    using Kind = GameApiError::Kind;
    if (status == 401 || status == 403)
        return error_of(Kind::SignedOut);
    if (status == 409)
        return error_of(Kind::Conflict);
    if (status == 429)
        return error_of(Kind::RateLimited);
    if (status >= 500 && status <= 599)
        return error_of(Kind::Unavailable);
    return error_of(Kind::InvalidResponse);
}

} // namespace

std::string_view game_api_service_code_text(GameApiServiceCode code) {
    return kServiceCodeTexts[static_cast<std::size_t>(code)];
}

// Exact, case-sensitive match; the position found is the enum value, so "not_linked" at index 4
// gives the code with value 4.
std::optional<GameApiServiceCode> game_api_service_code_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kServiceCodeTexts.size(); ++i)
        if (kServiceCodeTexts[i] == text)
            return static_cast<GameApiServiceCode>(i);
    return std::nullopt;
}

std::string game_api_error_debug(GameApiError const& error) {
    using Kind = GameApiError::Kind;
    switch (error.kind) {
    case Kind::Coded:
        return fmt::format("Coded({})", kServiceCodeNames[static_cast<std::size_t>(error.code)]);
    case Kind::Configuration:
        return "Configuration";
    case Kind::SignedOut:
        return "SignedOut";
    case Kind::Conflict:
        return "Conflict";
    case Kind::RateLimited:
        return "RateLimited";
    case Kind::Unavailable:
        return "Unavailable";
    case Kind::InvalidResponse:
        return "InvalidResponse";
    }
    // Reached only by a value outside the enum, since each case above returns.
    return {};
}

// Folds several kinds into one word: a storage failure, a bad configuration and an unreadable
// answer all read "unavailable". Other service codes keep their own text, so `Busy` gives "busy".
std::string_view game_api_error_code(GameApiError const& error) {
    using Kind = GameApiError::Kind;
    switch (error.kind) {
    case Kind::Coded:
        return error.code == GameApiServiceCode::StorageUnavailable ? "unavailable"
                                                                    : game_api_service_code_text(error.code);
    case Kind::SignedOut:
        return "signed_out";
    case Kind::Conflict:
        return "superseded";
    case Kind::RateLimited:
        return "rate_limited";
    case Kind::Configuration:
    case Kind::Unavailable:
    case Kind::InvalidResponse:
        return "unavailable";
    }
    return "unavailable";
}

std::expected<GameApiClient, GameApiError> game_api_client_new(std::string_view base, std::string_view token,
                                                               GameApiOptions const& options) {
    auto const configuration = std::unexpected(error_of(GameApiError::Kind::Configuration));
    // 1.-4.
    auto url = parse_absolute_url(base);
    // The order matters: `host` may be dereferenced below only because a missing one has returned
    // here.
    if (!url || !url->host || url->opaque_path)
        return configuration;
    bool const loopback = loopback_host(*url->host);
    // Plain http is accepted for a loopback host only, as the bearer token would otherwise travel
    // unencrypted.
    if (url->scheme != "https" && !(url->scheme == "http" && loopback))
        return configuration;
    if (!url->username.empty() || !url->password.empty() || url->query || url->fragment)
        return configuration;
    // 5.
    if (token.empty() || token.size() > kGameApiTokenMaxBytes || has_control_character(token))
        return configuration;
    // 6. Caps are applied per answer below, so the client's own cap never
    // decides before the status is known.
    auto http_options = options.http;
    // These three settings replace whatever the caller put in `options.http`. With redirects off,
    // a 3xx reaches the status mapping as an ordinary answer.
    http_options.total_timeout = kGameApiTimeout;
    http_options.redirects = http::RedirectPolicy::none();
    http_options.max_body_bytes = UINT64_MAX;
    auto client = http::Client::create(std::move(http_options));
    if (!client)
        return configuration;
    // 7. Only scheme and authority are kept: every request names its own path.
    url->path.clear();
    auto origin = url->serialize();
    // Request URLs append "/api/v2/game/" to the origin, so a slash left here would double up.
    while (origin.ends_with('/'))
        origin.pop_back();
    return GameApiClient(std::move(origin), std::string(token), std::move(*client));
}

std::expected<json::Value, GameApiError> game_api_request(GameApiClient& client,
                                                          GameApiRequest const& request) {
    using Kind = GameApiError::Kind;
    // 1.-2.
    std::string url = client.base() + "/api/v2/game/" + request.path;
    // Only the region is escaped; `path` goes in as given, so callers must pass it ready for a
    // URL.
    if (request.region)
        url += "?region=" + form_urlencode(*request.region);
    http::Method method = request.method == GameApiMethod::Get    ? http::Method::Get
                          : request.method == GameApiMethod::Post ? http::Method::Post
                                                                  : http::Method::Delete;
    http::Request req;
    if (request.body)
        req = http::Request::with_json(method, std::move(url), json::to_string(*request.body));
    else {
        req.method = method;
        req.url = std::move(url);
    }
    req.bearer(client.token());
    // A deadline can only shorten the wait: one equal to or above `kGameApiTimeout` is ignored and
    // the client's total timeout applies.
    if (request.deadline && *request.deadline < kGameApiTimeout)
        req.timeout = *request.deadline;
    req.cancel = request.cancel;

    // 3.-5.
    bool const is_delete = request.method == GameApiMethod::Delete;
    std::optional<http::ResponseHead> head;
    std::string body;
    bool over_cap = false;
    http::StreamHandler handler;
    // The head is copied out because the decisions below are made after the stream has ended. A
    // DELETE answered with 204 is complete at this point, so reading stops.
    handler.on_head = [&](http::ResponseHead const& h) {
        head = h;
        return is_delete && h.status == 204 ? http::Continue::No : http::Continue::Yes;
    };
    handler.on_chunk = [&](std::string_view chunk, http::Progress) {
        bool const success = !is_delete && head && head->status == 200;
        auto cap = success ? kGameApiBodyCap : kGameApiErrorBodyCap;
        // Tested before appending, so `body` never grows past the cap. With a cap of 10 and 8
        // bytes held, a chunk of 2 fits and a chunk of 3 stops the read.
        if (body.size() + chunk.size() > cap) {
            over_cap = true;
            return http::Continue::No;
        }
        body.append(chunk);
        return http::Continue::Yes;
    };
    auto sent = client.http_client().stream(req, handler);
    // Without a head there is no status to judge, whatever ended the exchange, so the service
    // counts as unavailable.
    if (!head)
        return std::unexpected(error_of(Kind::Unavailable));
    bool const read_failed = !sent;

    // Comes before any use of `read_failed`, because the handler itself stopped this stream and
    // that must not count as a failure.
    if (is_delete && head->status == 204)
        return json::Value(nullptr);
    if (!is_delete && head->status == 200) {
        // The cap is checked ahead of `read_failed`: stopping at the cap is the handler's own
        // doing, and an oversized answer is invalid, not a sign of an unreachable service.
        if (over_cap)
            return std::unexpected(error_of(Kind::InvalidResponse));
        if (read_failed)
            return std::unexpected(error_of(Kind::Unavailable));
        auto value = json::decode_text<json::Value>(body);
        if (!value)
            return std::unexpected(error_of(Kind::InvalidResponse));
        return std::move(*value);
    }
    // An error body that broke off or ran over its cap is set aside.
    if (!read_failed && !over_cap)
        if (auto code = code_of_error_body(body))
            return std::unexpected(GameApiError{.kind = Kind::Coded, .code = *code});
    // A DELETE answered with 200 also gets here, since only 204 counts as its success, and without
    // a known code in the body it becomes `InvalidResponse`.
    return std::unexpected(error_of_status(head->status));
}

// Drops the null that a successful DELETE yields; the caller learns only whether it worked.
std::expected<void, GameApiError> game_api_delete_link(GameApiClient& client,
                                                       std::optional<std::chrono::milliseconds> deadline) {
    auto done =
        game_api_request(client, {.method = GameApiMethod::Delete, .path = "link", .deadline = deadline});
    if (!done)
        return std::unexpected(done.error());
    return {};
}

bool game_account_status_is_linked(json::Value const& status) {
    return status.is_string() && status.as_string() == "linked";
}

// Builds a new object from the checked members instead of passing the answer through, so unknown
// keys do not reach the caller. An unlinked account shrinks to {"linked": false}, whatever else
// was sent.
std::expected<GameAccountView, GameApiError> game_account_view_read(json::Value const& answer) {
    auto const invalid = std::unexpected(error_of(GameApiError::Kind::InvalidResponse));
    // 2.-3.
    auto const* linked = answer.find("linked");
    if (!answer.is_object() || !linked || !linked->is_bool())
        return invalid;
    if (!linked->as_bool())
        return json::Value(json::Object{{"linked", false}});
    // 4.
    auto const* status = answer.find("status");
    if (!status || !status->is_string() ||
        (status->as_string() != "linked" && status->as_string() != "unverified" &&
         status->as_string() != "needs_relink"))
        return invalid;
    auto const* bind = answer.find("bindVerified");
    auto const* stale = answer.find("stale");
    if (!bind || !bind->is_bool() || !stale || !stale->is_bool())
        return invalid;
    // The two members must agree: "linked" with `bindVerified` false is refused, while
    // "unverified" and "needs_relink" pass with either value.
    if (game_account_status_is_linked(*status) && !bind->as_bool())
        return invalid;
    // Null is a valid name but a missing member is not; `fetchedAt` and `snapshot` follow the same
    // rule.
    auto const* name = answer.find("displayName");
    if (!name || !(name->is_string() || name->is_null()))
        return invalid;
    auto const* fetched = answer.find("fetchedAt");
    // Of the numbers only unsigned integers pass, so -1 and 1.5 are refused.
    if (!fetched || !(fetched->is_null() || (fetched->is_number() && fetched->as_number().number_class() ==
                                                                         json::NumberClass::Unsigned)))
        return invalid;
    auto const* snapshot = answer.find("snapshot");
    if (!snapshot || !(snapshot->is_null() || snapshot->is_object()))
        return invalid;
    // 5.
    return json::Value(json::Object{{"bindVerified", *bind},
                                    {"displayName", *name},
                                    {"fetchedAt", *fetched},
                                    {"linked", true},
                                    {"snapshot", *snapshot},
                                    {"stale", *stale},
                                    {"status", *status}});
}

// `request` should name a path that answers with an account view; other JSON fails the member
// checks as `InvalidResponse`.
std::expected<GameAccountView, GameApiError> game_account_snapshot_fetch(GameApiClient& client,
                                                                         GameApiRequest const& request) {
    auto answer = game_api_request(client, request);
    if (!answer)
        return std::unexpected(answer.error());
    return game_account_view_read(*answer);
}

// Sets no deadline, so `kGameApiTimeout` bounds the call. `cancel` is passed on as a bare pointer
// and must stay alive until the call returns.
std::expected<GameAccountView, GameApiError> game_account_me_fetch(GameApiClient& client,
                                                                   http::CancelToken const* cancel) {
    return game_account_snapshot_fetch(client,
                                       {.method = GameApiMethod::Get, .path = "me", .cancel = cancel});
}

} // namespace roost
