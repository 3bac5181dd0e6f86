/*
 * Builds requests to the web service, sends them and turns the outcome into a result or a
 * `CommandError`. A session copied from the core supplies the token and the base, from which the
 * URL and the request are made. Both senders go through one streaming exchange, which settles
 * transport and size failures; the senders then judge the status and read the error body of a
 * refusal. Separate helpers check identifiers and make random ids.
 */
#include "app/social/social_client.hpp"

#include "app/links/deep_link_url.hpp"
#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"

#include <array>
#include <cstdlib>
#include <sodium.h>

namespace roost {

namespace {

CommandError offline_error() {
    auto error = command_error_new("social_offline", "Could not reach the TARNOCK ROOST service.");
    error.retryable = true;
    return error;
}

// Shares its code with `offline_error`, so a caller that goes by the code treats a broken-off
// answer like an unreachable service; only the sentence differs.
CommandError interrupted_error() {
    auto error = command_error_new("social_offline", "The service response was interrupted.");
    error.retryable = true;
    return error;
}

CommandError too_large_error() {
    return command_error_new("response_too_large", "The service response was too large.");
}

// Too many requests and server errors may pass with time: 503 is retryable, 404 is not.
bool status_retryable(int status) {
    return status == 429 || (status >= 500 && status <= 599);
}

constexpr std::string_view kRejectedCode = "request_rejected";
constexpr std::string_view kRejectedMessage = "The service rejected this action.";

// What one send saw: the head (once it arrived) and the body read so far.
struct Exchange {
    std::optional<http::ResponseHead> head;
    std::string body;
};

enum class ReadBody { Always, OnlyOnFailure };

// One send under the shared reply rules up to the status: transport and
// size failures become their errors here; any status is an answer.
std::expected<Exchange, CommandError> exchange(http::Client& client, http::Request const& request,
                                               ReadBody read) {
    Exchange seen;
    http::StreamHandler handler;
    handler.on_head = [&](http::ResponseHead const& head) {
        // Kept at once, because a failed stream returns only an error. The failure branches below
        // need the head to tell a broken-off body from a service that never answered.
        seen.head = head;
        // A success without content is not read at all.
        if (read == ReadBody::OnlyOnFailure && head.is_success())
            return http::Continue::No;
        // The client refused an announced length over the cap already.
        if (head.content_length)
            seen.body.reserve(static_cast<std::size_t>(*head.content_length));
        return http::Continue::Yes;
    };
    handler.on_chunk = [&](std::string_view chunk, http::Progress) {
        // Nothing is counted here; the limit on the total is the client's.
        seen.body.append(chunk);
        return http::Continue::Yes;
    };
    auto head = client.stream(request, handler);
    if (head) {
        seen.head = std::move(*head);
        return seen;
    }
    switch (head.error().kind) {
    case http::ErrorKind::TooLargeAnnounced:
    case http::ErrorKind::TooLargeStreamed:
        return std::unexpected(too_large_error());
    case http::ErrorKind::Aborted:
        // This is the normal end of a success whose body is not wanted: for a 204, `on_head`
        // answers No, the stream ends as Aborted, and the stored head is returned as the answer.
        // Any other abort is an interruption.
        if (seen.head && seen.head->is_success() && read == ReadBody::OnlyOnFailure)
            return seen;
        return std::unexpected(interrupted_error());
    default:
        // Once the head is in, a failure can only be the body breaking off.
        if (seen.head)
            return std::unexpected(interrupted_error());
        return std::unexpected(offline_error());
    }
}

} // namespace

// Token, signed-in flag and generation are copied under one lock, so they belong to the same
// moment. The lock is released on return, and the copy may be outdated by the time it is used.
std::expected<SocialAccount, CommandError> social_account_snapshot(DesktopState& desktop) {
    auto core = TRY(desktop.lock_desktop_core_now());
    SocialAccount account;
    account.signed_in = core->account.has_value();
    if (core->account)
        account.steam_id = core->account->id;
    account.token = core->session_token;
    account.account_generation = core->account_generation;
    return account;
}

std::expected<ServiceSession, CommandError> social_require_session(DesktopState& desktop) {
    auto account = TRY(social_account_snapshot(desktop));
    // The token is dereferenced right below, so its presence must be checked here as well as the
    // account's.
    if (!account.signed_in || !account.token || account.token->empty())
        return std::unexpected(command_error_new("signed_out", "Sign in with Steam to use this feature."));
    return ServiceSession{
        .token = std::move(*account.token),
        .account_generation = account.account_generation,
        .service_base = desktop.service_base(),
    };
}

std::expected<std::string, CommandError> social_service_url(std::string_view base, std::string_view path) {
    auto parsed = parse_absolute_url(base);
    if (!parsed || parsed->opaque_path || !parsed->host)
        return std::unexpected(
            command_error_new("bad_service_url", "The configured service URL is invalid."));
    // The base's own path is replaced, not extended. Callers pass literal
    // absolute paths whose segments need no encoding.
    parsed->path.clear();
    std::string_view rest = path;
    if (rest.starts_with('/'))
        rest.remove_prefix(1);
    // Splits at each slash: "/api/v2/presence" becomes "api", "v2" and "presence". The leading
    // slash was removed above, as it would otherwise add an empty first segment. A trailing slash
    // does add an empty last one.
    while (true) {
        auto slash = rest.find('/');
        parsed->path.emplace_back(rest.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    parsed->query.reset();
    parsed->fragment.reset();
    return parsed->serialize();
}

http::Request social_build_request(http::Method method, std::string url,
                                   std::optional<std::string_view> token, std::optional<json::Value> body) {
    http::Request request;
    if (body)
        request = http::Request::with_json(method, std::move(url), json::to_string(*body));
    else {
        request.method = method;
        request.url = std::move(url);
    }
    // A token the header cannot carry makes the send fail as offline; the
    // client refuses it before anything is sent.
    if (token)
        request.bearer(std::string(*token));
    return request;
}

std::expected<std::unique_ptr<http::Client>, CommandError> social_http_client_new(http::ClientOptions base) {
    base.total_timeout = kSocialTimeout;
    base.max_body_bytes = kSocialBodyCap;
    auto client = http::Client::create(std::move(base));
    if (!client)
        return std::unexpected(command_error_new("social_unavailable", "Social service could not start."));
    return std::move(*client);
}

std::expected<void, CommandError> social_send_no_content(http::Client& client, http::Request const& request) {
    // The head can be read without a check: `exchange` returns a value only after storing the
    // stream's head or after finding one from `on_head`.
    auto seen = TRY(exchange(client, request, ReadBody::OnlyOnFailure));
    if (seen.head->is_success())
        return {};
    CommandError error;
    if (auto wire = parse_service_error_wire(seen.body))
        error = command_error_new(wire->error, wire->message);
    else
        error = command_error_new(kRejectedCode, kRejectedMessage);
    error.retryable = status_retryable(seen.head->status);
    return std::unexpected(std::move(error));
}

std::expected<std::string, CommandError> social_send_for_body(http::Client& client,
                                                              http::Request const& request) {
    auto seen = TRY(exchange(client, request, ReadBody::Always));
    if (seen.head->is_success())
        return std::move(seen.body);
    auto wire = parse_service_error_wire(seen.body);
    // Each text falls back on its own: a body with the error "not_found" and no message keeps that
    // code and gets the stock sentence. An undecodable body gets both stock texts.
    auto error = command_error_new(
        wire && !wire->error.empty() ? std::string_view(wire->error) : kRejectedCode,
        wire && !wire->message.empty() ? std::string_view(wire->message) : kRejectedMessage);
    // Retrying depends on the status alone, whatever code the body named.
    error.retryable = status_retryable(seen.head->status);
    return std::unexpected(std::move(error));
}

// Goes by the code from the error body, not by the status. A 401 whose body cannot be decoded
// arrives as `request_rejected` and does not match.
bool is_session_refusal(CommandError const& error) {
    return error.code == "unauthorized";
}

CommandError social_bad_response_error() {
    return command_error_new("bad_service_response", "The service returned invalid data.");
}

namespace {

// The field order is also the order of the array form, so swapping the two would swap code and
// message there.
constexpr auto error_wire_record = json::record<ErrorWire>(
    {.type_name = "ErrorWire", .short_array = json::ShortArray::TrailingDefaults},
    json::defaulted("error", &ErrorWire::error), json::defaulted("message", &ErrorWire::message));

} // namespace

std::optional<ErrorWire> parse_service_error_wire(std::string_view bytes) {
    auto wire = json::decode_record(bytes, error_wire_record);
    if (!wire)
        return std::nullopt;
    return std::move(*wire);
}

std::expected<void, CommandError> validate_service_id(std::string_view id, std::string_view kind) {
    // The length counts bytes, so 64 passes and 65 fails. Once false, `ok` stays false. "squad-1"
    // passes; "a/b" fails, which matters where an id becomes part of a path, since
    // `social_service_url` splits at slashes. Bytes outside ASCII match none of the ranges.
    bool ok = !id.empty() && id.size() <= 64;
    for (char c : id)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-');
    if (!ok)
        return std::unexpected(
            command_error_new("invalid_identifier", "That " + std::string(kind) + " identifier is invalid."));
    return {};
}

std::expected<void, CommandError> validate_player_id(std::string_view id) {
    // The length decides first, so an empty id fails although the loop never runs.
    bool ok = id.size() == 17;
    for (char c : id)
        ok = ok && c >= '0' && c <= '9';
    if (!ok)
        return std::unexpected(command_error_new("invalid_player", "That player identifier is invalid."));
    return {};
}

std::string random_lease_id() {
    // 18 bytes are 144 bits, or exactly 24 characters of 6 bits, so no padding arises. The result
    // also satisfies `validate_service_id`, in length and in alphabet.
    std::array<unsigned char, 18> bytes{};
    // sodium_init is idempotent and thread-safe; randombytes_buf cannot fail
    // once it has succeeded.
    if (sodium_init() < 0)
        std::abort();
    randombytes_buf(bytes.data(), bytes.size());
    return base64url_encode(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

} // namespace roost
