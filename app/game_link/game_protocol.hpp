#pragma once

// The client of the game's own backend: its shard (GET "/v1/info" of the game
// base), its login queue (POST "/v1/loginqueue/getinqueuev1" and
// "/v1/loginqueue/checkticketv1") and the exchange of a Steam ticket for the
// game's two account tokens (POST "/v1/account/authenticateorcreatev2" of the
// social base).
//
// A base is a bare http or https origin; plain http only to this machine,
// since the Steam ticket rides in a body. Every request has one 20 s time-out
// and may be cancelled through its token; an answer body is read to at most
// 64 KiB. The client logs nothing and keeps nothing between requests; its
// errors carry no text, and the backend's own error body is never read.
//
// Blocking calls; worker threads.

#include "app/links/deep_link_url.hpp"
#include "base/http.hpp"
#include "base/json_value.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

inline constexpr std::chrono::seconds kGameProtocolTimeout{20};
inline constexpr std::size_t kGameProtocolBodyCap = 65'536;
inline constexpr std::size_t kGameProtocolTokenMax = 16'384;
inline constexpr std::size_t kGameTicketHexMax = 8'192;

enum class GameProtocolError : std::uint8_t {
    InvalidBase,
    InvalidRequest,
    Transport,
    Timeout,
    Redirected,
    Unauthorized,
    TooManyRequests,
    ServerError,
    Rejected,
    BadResponse,
    // The request's cancel token fired; the caller has given up on it.
    Cancelled,
};

struct LoginQueueStatus {
    std::optional<std::uint64_t> position;
    std::optional<std::uint64_t> eta_seconds;
    std::string token;
    // Limited to 15,000 .. 120,000; 60,000 when the backend gave none.
    std::uint64_t poll_delay_ms = 60'000;
    bool allowed_in = false;

    friend bool operator==(LoginQueueStatus const&, LoginQueueStatus const&) = default;
};

struct GameTokens {
    std::string game_token;
    std::string social_token;
};

// A bare origin ("/" or no path; no user, password, query or fragment) of
// scheme https, or http to a loopback host.
[[nodiscard]] std::expected<ParsedUrl, GameProtocolError> game_protocol_parse_base(std::string_view text);
// As above, and the host is 127.0.0.0/8, ::1 or "localhost".
[[nodiscard]] std::expected<ParsedUrl, GameProtocolError> loopback_url_parse(std::string_view text);

// 1 to 16,384 bytes, no control character (below U+0020, U+007F to U+009F).
[[nodiscard]] bool game_protocol_token_ok(std::string_view token);
// 36 characters, hexadecimal digits and "-" at 9, 14, 19, 24 (8-4-4-4-12).
[[nodiscard]] bool game_shard_id_ok(std::string_view text);

struct GameProtocolOptions {
    // Settings of the HTTP client other than its time-out.
    http::ClientOptions http;
};

class GameProtocolClient {
public:
    [[nodiscard]] std::string const& game_base() const { return m_game_base; }
    [[nodiscard]] std::string const& social_base() const { return m_social_base; }
    [[nodiscard]] http::Client& http_client() const { return *m_http; }

private:
    friend std::expected<std::shared_ptr<GameProtocolClient>, GameProtocolError>
    game_protocol_client_new(ParsedUrl const&, ParsedUrl const&, GameProtocolOptions const&);
    GameProtocolClient(std::string game, std::string social, std::unique_ptr<http::Client> http)
        : m_game_base(std::move(game)), m_social_base(std::move(social)), m_http(std::move(http)) {}

    // scheme://authority, no trailing "/".
    std::string m_game_base;
    std::string m_social_base;
    std::unique_ptr<http::Client> m_http;
};

// `Transport` when the HTTP client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<GameProtocolClient>, GameProtocolError>
game_protocol_client_new(ParsedUrl const& game_base, ParsedUrl const& social_base,
                         GameProtocolOptions const& options = {});
// The built-in bases of this build.
[[nodiscard]] std::expected<std::shared_ptr<GameProtocolClient>, GameProtocolError>
game_protocol_client_default(GameProtocolOptions const& options = {});

// POST of the object's compact text (keys in ascending byte order) with
// Content-Type and Accept "application/json". With `rejects_client_errors`,
// a 4xx other than 429 is `Rejected`.
[[nodiscard]] std::expected<json::Value, GameProtocolError>
game_protocol_post_json(GameProtocolClient const& client, std::string const& url, json::Object const& body,
                        bool rejects_client_errors, http::CancelToken const* cancel = nullptr);

// The one distinct "gameShardId" of the answer, anywhere in it.
[[nodiscard]] std::expected<std::string, GameProtocolError>
game_protocol_get_info(GameProtocolClient const& client, http::CancelToken const* cancel = nullptr);
[[nodiscard]] std::expected<LoginQueueStatus, GameProtocolError>
game_protocol_get_in_queue(GameProtocolClient const& client, http::CancelToken const* cancel = nullptr);
[[nodiscard]] std::expected<LoginQueueStatus, GameProtocolError>
game_protocol_check_ticket(GameProtocolClient const& client, std::string_view queue_token,
                           http::CancelToken const* cancel = nullptr);
[[nodiscard]] std::expected<GameTokens, GameProtocolError>
game_protocol_authenticate(GameProtocolClient const& client, std::string_view ticket_hex,
                           std::string_view shard_id, std::string_view pass_token,
                           http::CancelToken const* cancel = nullptr);

// The reading of an answer, apart from the transport (tests drive it).
[[nodiscard]] std::expected<LoginQueueStatus, GameProtocolError>
game_protocol_read_queue(json::Value const& value);
[[nodiscard]] std::expected<std::string, GameProtocolError>
game_protocol_read_shard(json::Value const& value);
[[nodiscard]] std::expected<GameTokens, GameProtocolError>
game_protocol_read_tokens(json::Value const& value);

} // namespace roost
