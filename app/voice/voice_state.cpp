/*
 * Builds the HTTP clients behind the two shared states, checks command arguments locally and
 * prepares requests. The states are made once with fixed limits; afterwards a command runs the
 * checks it needs and then voice_service_request, which reads the session from the core. The
 * checks touch no shared data, so they work without a session.
 */
#include "app/voice/voice_state.hpp"

namespace roost {

namespace {

std::expected<std::unique_ptr<http::Client>, CommandError>
service_client(http::ClientOptions base, std::string_view code, std::string_view message) {
    // One bound over the whole exchange, the connect included.
    base.connect_timeout = kSocialTimeout;
    base.total_timeout = kSocialTimeout;
    base.max_body_bytes = kSocialBodyCap;
    // The client library's own reason is dropped.
    auto client = http::Client::create(std::move(base));
    if (!client)
        return std::unexpected(command_error_new(code, message));
    // The unique_ptr cannot be copied, so it is moved out of the expected and ownership passes to
    // the state being created.
    return std::move(*client);
}

// Plain ranges keep the locale out of it and accept negative `char` values, which std::isalnum
// does not. Bytes of non-ASCII UTF-8 text fall outside all three ranges.
bool ascii_letter_or_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

std::expected<std::shared_ptr<VoiceState>, CommandError> voice_state_new(http::ClientOptions base) {
    auto client = TRY(service_client(std::move(base), "voice_unavailable", "Voice servers could not start."));
    return std::make_shared<VoiceState>(std::move(client));
}

std::expected<std::shared_ptr<DiscordState>, CommandError> discord_state_new(http::ClientOptions base) {
    auto client =
        TRY(service_client(std::move(base), "discord_unavailable", "Discord service could not start."));
    return std::make_shared<DiscordState>(std::move(client));
}

// The comparison is exact, so "Matrix" and an empty string are refused. Callers put an accepted
// provider straight into a URL path, so a new name here must also fit there.
std::expected<void, CommandError> check_voice_provider(std::string_view provider, bool allow_discord) {
    if (provider == "teamspeak" || provider == "matrix" || (allow_discord && provider == "discord"))
        return {};
    return std::unexpected(command_error_new("bad_provider", "That voice provider is invalid."));
}

std::optional<CommandError> bad_room_code_error(std::string_view code) {
    // Counts bytes, not characters. "AB-123" has the right length but fails at the dash, and an
    // empty code fails here without entering the loop.
    bool ok = code.size() == 6;
    for (char c : code)
        ok = ok && ascii_letter_or_digit(c);
    if (ok)
        return std::nullopt;
    return command_error_new("bad_room_code", "That room code is invalid.");
}

std::expected<void, CommandError> check_voice_scope(std::string_view scope) {
    if (scope == "squad" || scope == "room")
        return {};
    return std::unexpected(command_error_new("bad_scope", "That voice scope is invalid."));
}

std::expected<http::Request, CommandError> voice_service_request(DesktopState& core, http::Method method,
                                                                 std::string_view path,
                                                                 std::optional<json::Value> body) {
    // The session comes first, so being signed out is reported before a bad URL, and the request
    // is built only once both are there.
    auto session = TRY(social_require_session(core));
    auto url = TRY(social_service_url(session.service_base, path));
    return social_build_request(method, std::move(url), session.token, std::move(body));
}

} // namespace roost
