#pragma once

// The client of the web service's game-account API under "/api/v2/game/".
//
// A client is built afresh for every operation from the service base and the
// session token and checked first: https to any host, plain http only to this
// machine, no credentials, query or fragment in the base; a token of 1 to
// 16384 bytes without control characters. Its own HTTP client has one
// overall 45 s time-out and never follows a redirect. A successful answer is
// read to at most 1 MiB and an error body to at most 4096 bytes; of an error
// body only its `error` code is used, never its message.
//
// Blocking calls; worker threads.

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

inline constexpr std::chrono::seconds kGameApiTimeout{45};
inline constexpr std::uint64_t kGameApiBodyCap = 1'048'576;
inline constexpr std::uint64_t kGameApiErrorBodyCap = 4096;
inline constexpr std::size_t kGameApiTokenMaxBytes = 16384;

enum class GameApiServiceCode : std::uint8_t {
    InvalidToken,
    AccountMismatch,
    UpstreamUnavailable,
    StorageUnavailable,
    NotLinked,
    NeedsRelink,
    Busy,
};

// The code text the service sends for it ("invalid_token", …).
[[nodiscard]] std::string_view game_api_service_code_text(GameApiServiceCode code);
[[nodiscard]] std::optional<GameApiServiceCode> game_api_service_code_from_text(std::string_view text);

struct GameApiError {
    enum class Kind : std::uint8_t {
        Coded,
        Configuration,
        SignedOut,
        Conflict,
        RateLimited,
        Unavailable,
        InvalidResponse,
    };
    Kind kind = Kind::Unavailable;
    GameApiServiceCode code = GameApiServiceCode::InvalidToken; // Coded only

    friend bool operator==(GameApiError const&, GameApiError const&) = default;
};

// "Coded(NeedsRelink)", "Unavailable", …: for log lines.
[[nodiscard]] std::string game_api_error_debug(GameApiError const& error);
// The IPC error code: the service code's text ("unavailable" for
// StorageUnavailable), "signed_out", "superseded", "rate_limited" or
// "unavailable".
[[nodiscard]] std::string_view game_api_error_code(GameApiError const& error);

struct GameApiOptions {
    // Settings of the HTTP client other than its time-out and redirects
    // (trusted CA files in tests).
    http::ClientOptions http;
};

class GameApiClient {
public:
    [[nodiscard]] std::string const& base() const { return m_base; }
    [[nodiscard]] http::Client& http_client() { return *m_http; }
    [[nodiscard]] std::string const& token() const { return m_token; }

private:
    friend std::expected<GameApiClient, GameApiError> game_api_client_new(std::string_view, std::string_view,
                                                                          GameApiOptions const&);
    GameApiClient(std::string base, std::string token, std::unique_ptr<http::Client> http)
        : m_base(std::move(base)), m_token(std::move(token)), m_http(std::move(http)) {}

    // scheme://authority with no path, query or fragment.
    std::string m_base;
    std::string m_token;
    std::unique_ptr<http::Client> m_http;
};

// `Configuration` when the base or the token is refused or the HTTP client
// cannot be built.
[[nodiscard]] std::expected<GameApiClient, GameApiError>
game_api_client_new(std::string_view base, std::string_view token, GameApiOptions const& options = {});

enum class GameApiMethod : std::uint8_t { Get, Post, Delete };

struct GameApiRequest {
    GameApiMethod method = GameApiMethod::Get;
    // Appended to "/api/v2/game/".
    std::string path;
    std::optional<std::string> region;
    std::optional<json::Value> body;
    // Shorter than the client's 45 s for this request only: at the deadline
    // the request is abandoned and answers `Unavailable`.
    std::optional<std::chrono::milliseconds> deadline;
    // Borrowed for the call: a fired token abandons the request (`Unavailable`).
    http::CancelToken const* cancel = nullptr;
};

// Success is 204 for DELETE (null, body unread) and 200 for the others (the
// body parsed as one JSON value).
[[nodiscard]] std::expected<json::Value, GameApiError> game_api_request(GameApiClient& client,
                                                                        GameApiRequest const& request);

// DELETE "link": the service forgets the account's game link.
[[nodiscard]] std::expected<void, GameApiError>
game_api_delete_link(GameApiClient& client, std::optional<std::chrono::milliseconds> deadline = std::nullopt);

// ---- the account view ----

// The account snapshot as the page receives it: {"linked":false}, or the
// seven members of a linked account checked and copied (`bindVerified`,
// `displayName`, `fetchedAt`, `linked`, `snapshot`, `stale`, `status`).
using GameAccountView = json::Value;

// An answer that fails the view's checks is `InvalidResponse`.
[[nodiscard]] std::expected<GameAccountView, GameApiError> game_account_view_read(json::Value const& answer);
[[nodiscard]] std::expected<GameAccountView, GameApiError>
game_account_snapshot_fetch(GameApiClient& client, GameApiRequest const& request);
// GET "me".
[[nodiscard]] std::expected<GameAccountView, GameApiError>
game_account_me_fetch(GameApiClient& client, http::CancelToken const* cancel = nullptr);
[[nodiscard]] bool game_account_status_is_linked(json::Value const& status);

} // namespace roost
