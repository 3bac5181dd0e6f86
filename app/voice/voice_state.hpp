#pragma once

// The voice and Discord services: two shared states, each one HTTP client of
// the product's web service, and the frame every voice and Discord command
// follows. A command checks its own arguments first (so a bad one is told
// even signed out, and nothing is sent), then reads the session, builds the
// URL and the request with the bearer token, sends it and reads the answer
// within 2 MiB. Nothing is kept between calls, logged or emitted: the link
// to Discord and every voice setting live in the service.
//
// Any thread; the clients are shared by every task at once.

#include "app/social/social_client.hpp"
#include "base/command_error.hpp"
#include "base/http.hpp"
#include "desktop-core/service.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace roost {

class VoiceState {
public:
    explicit VoiceState(std::unique_ptr<http::Client> client) : m_client(std::move(client)) {}
    [[nodiscard]] http::Client& client() { return *m_client; }

private:
    std::unique_ptr<http::Client> m_client;
};

class DiscordState {
public:
    explicit DiscordState(std::unique_ptr<http::Client> client) : m_client(std::move(client)) {}
    [[nodiscard]] http::Client& client() { return *m_client; }

private:
    std::unique_ptr<http::Client> m_client;
};

// The client settings of both: a 20 s time-out over the whole exchange and
// answers of at most 2 MiB. `base` carries the rest (trusted CA files in
// tests). Nothing is sent or read here.
// `voice_unavailable` "Voice servers could not start." when the client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<VoiceState>, CommandError>
voice_state_new(http::ClientOptions base = {});
// `discord_unavailable` "Discord service could not start." likewise.
[[nodiscard]] std::expected<std::shared_ptr<DiscordState>, CommandError>
discord_state_new(http::ClientOptions base = {});

// Sends one prepared request and decodes a 2xx body with `read_view` (a
// `json::Result<T>(json::Decoder&)`) as exactly one JSON value; anything
// else is `bad_service_response`. Refusals and transport failures as
// `social_send_for_body` answers them.
template <typename ReadView>
[[nodiscard]] auto read_service_response(http::Client& client, http::Request const& request,
                                         ReadView&& read_view) {
    return social_send_json(client, request,
                            [&](std::string_view body) { return json::decode_text(body, read_view); });
}

// "teamspeak" or "matrix" exactly ("discord" too with `allow_discord`);
// else `bad_provider` "That voice provider is invalid.".
[[nodiscard]] std::expected<void, CommandError> check_voice_provider(std::string_view provider,
                                                                     bool allow_discord = false);

// Six bytes, each an ASCII digit or letter of either case; else
// `bad_room_code` "That room code is invalid.".
[[nodiscard]] std::optional<CommandError> bad_room_code_error(std::string_view code);

// "squad" or "room" exactly; else `bad_scope` "That voice scope is invalid.".
[[nodiscard]] std::expected<void, CommandError> check_voice_scope(std::string_view scope);

// What a checked command sends: the session's token and the request, built
// on the service base with `path` (the base's own path and query dropped).
[[nodiscard]] std::expected<http::Request, CommandError>
voice_service_request(DesktopState& core, http::Method method, std::string_view path,
                      std::optional<json::Value> body);

} // namespace roost
