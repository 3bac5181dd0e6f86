#pragma once

// The one way the native side talks to the product's web service for social
// work: presence, the player directory, friends, invitations, squad posts and
// the removal of the presence at sign-out.
//
// Every call goes the same road: check the inputs, read the session
// (`social_require_session`), build the URL from the service base
// (`social_service_url`), build the request with the bearer token
// (`social_build_request`), send it with one of the two senders, and, back
// under the caller's lock, check the account again before storing anything.
// Nothing here holds a lock across the network or keeps state apart from the
// HTTP client the caller hands in. Answers are bounded to 2 MiB, checked from
// the announced length and again while the body streams in. Every failure is
// a `CommandError` ready to be answered by a command.
//
// Any thread; the client may be shared by many tasks at once.

#include "base/command_error.hpp"
#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "base/json_value.hpp"
#include "desktop-core/service.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace roost {

inline constexpr std::uint64_t kSocialBodyCap = 2'097'152;
inline constexpr std::chrono::seconds kSocialTimeout{20};

// What one service call needs of the signed-in account.
struct ServiceSession {
    std::string token;
    std::uint64_t account_generation = 0;
    std::string service_base;
};

// What the social side reads of the desktop core's account, under its lock.
struct SocialAccount {
    bool signed_in = false;
    std::optional<std::string> steam_id;
    std::optional<std::string> token;
    std::uint64_t account_generation = 0;
};

// A copy of the account part of the core; `state_unavailable` when poisoned.
[[nodiscard]] std::expected<SocialAccount, CommandError> social_account_snapshot(DesktopState& desktop);

// `signed_out` "Sign in with Steam to use this feature." unless an account
// with a non-empty token is signed in; the lock error unchanged.
[[nodiscard]] std::expected<ServiceSession, CommandError> social_require_session(DesktopState& desktop);

// The base with its whole path replaced by `path` and its query (and
// fragment) dropped; `bad_service_url` when the base is no absolute URL.
[[nodiscard]] std::expected<std::string, CommandError> social_service_url(std::string_view base,
                                                                          std::string_view path);

// A request with the bearer token (never logged) and, with a body, the
// compact JSON text of it (object keys in byte order) as application/json.
[[nodiscard]] http::Request social_build_request(http::Method method, std::string url,
                                                 std::optional<std::string_view> token,
                                                 std::optional<json::Value> body);

// A client with the social time-out and body cap; `social_unavailable` when
// it cannot be built. `base` carries the other settings (trusted CA files
// in tests); its time-out and cap are replaced.
[[nodiscard]] std::expected<std::unique_ptr<http::Client>, CommandError>
social_http_client_new(http::ClientOptions base = {});

// For calls whose success carries no body: a 2xx answer succeeds without
// reading it. A refusal takes the error body's `error` and `message` as
// sent, empty texts included; a body that is no error body gives
// `request_rejected` "The service rejected this action.".
[[nodiscard]] std::expected<void, CommandError> social_send_no_content(http::Client& client,
                                                                       http::Request const& request);

// For calls that read an answer: the whole body of a 2xx answer. A refusal
// takes each of `error` and `message` only when it is a non-empty text.
[[nodiscard]] std::expected<std::string, CommandError> social_send_for_body(http::Client& client,
                                                                            http::Request const& request);

// The web service refused the session itself (its 401 "unauthorized": the
// session is unknown or has expired), not the action.
[[nodiscard]] bool is_session_refusal(CommandError const& error);

// `bad_service_response` "The service returned invalid data.".
[[nodiscard]] CommandError social_bad_response_error();

// social_send_for_body, then the body decoded by `decode(std::string_view)`
// (which answers a json::Result); a body that does not decode is
// `bad_service_response`.
template <typename Decode>
[[nodiscard]] auto social_send_json(http::Client& client, http::Request const& request, Decode&& decode)
    -> std::expected<typename std::invoke_result_t<Decode&, std::string_view>::value_type, CommandError> {
    auto body = social_send_for_body(client, request);
    if (!body)
        return std::unexpected(std::move(body.error()));
    auto decoded = decode(std::string_view(*body));
    if (!decoded)
        return std::unexpected(social_bad_response_error());
    return std::move(*decoded);
}

// The service's error body: an object with the optional texts `error` and
// `message` (absent reads as empty), or an array of the two in that order.
struct ErrorWire {
    std::string error;
    std::string message;
};

[[nodiscard]] std::optional<ErrorWire> parse_service_error_wire(std::string_view bytes);

// 1 to 64 ASCII letters, digits, "_" and "-"; else `invalid_identifier`
// "That <kind> identifier is invalid.".
[[nodiscard]] std::expected<void, CommandError> validate_service_id(std::string_view id,
                                                                    std::string_view kind);
// Exactly 17 ASCII digits; else `invalid_player`.
[[nodiscard]] std::expected<void, CommandError> validate_player_id(std::string_view id);

// 18 bytes of the system's secure random source in Base64url without
// padding: 24 characters. Presence lease ids and idempotency keys.
[[nodiscard]] std::string random_lease_id();

} // namespace roost
