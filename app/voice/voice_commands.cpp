/*
 * Registers the voice and Discord commands, turning a call's arguments into one web service
 * request and the reply into JSON text. A handler takes its shared states, reads and checks
 * whatever arguments it has, then hands the result of voice_service_request to view_answer or
 * null_answer. That result may already hold an error, such as a missing session, and the two
 * helpers turn it into a refusal before anything is sent. The handlers capture nothing, so what
 * outlives a call sits in the shared states.
 */
#include "app/voice/voice_commands.hpp"

#include "app/voice/voice_state.hpp"
#include "app/voice/voice_views.hpp"

namespace roost {

namespace {

// Shared ownership held for the length of one call. The handlers use `*core` and the reference
// from `state->client()`, and these pointers keep both objects alive until the answer is built.
template <typename State>
struct States {
    std::shared_ptr<DesktopState> core;
    std::shared_ptr<State> state;
};

// Looks up `core` before `state`, so when both lookups would fail the caller hears about `core`.
// Handlers call this ahead of reading arguments, which puts a state failure before an argument
// failure.
template <typename State>
std::expected<States<State>, Rejection> take_states(CommandArgs& args) {
    auto core = TRY(args.state<DesktopState>("core"));
    auto state = TRY(args.state<State>("state"));
    return States<State>{std::move(core), std::move(state)};
}

// The helpers and checks report CommandError while a command answers with Rejection; this is the
// one place in these handlers where the first is wrapped into the second.
CommandResult refused(CommandError const& error) {
    return std::unexpected(Rejection(error));
}

// Sends `request` and answers the view `read` decodes, written by `write`.
template <typename Read, typename Write>
CommandResult view_answer(http::Client& client, std::expected<http::Request, CommandError> request,
                          Read&& read, Write&& write) {
    // The request was built by the caller before this function ran, so a failure there arrives
    // here as a value. It must be tested before `*request` is read below.
    if (!request)
        return refused(request.error());
    auto view = read_service_response(client, *request, read);
    if (!view)
        return refused(view.error());
    return write(*view);
}

// Sends `request`, whose success carries no body, and answers null.
CommandResult null_answer(http::Client& client, std::expected<http::Request, CommandError> request) {
    if (!request)
        return refused(request.error());
    if (auto sent = social_send_no_content(client, *request); !sent)
        return refused(sent.error());
    // A command's answer is JSON text, so success without a body still needs a valid JSON value,
    // not an empty string.
    return std::string("null");
}

// The room-channel commands' local checks, in their order: code, then scope.
std::expected<void, CommandError> check_room_channel(std::string_view code, std::string_view scope) {
    // The two checks report in opposite senses: an engaged optional here means the code is bad,
    // whereas an engaged expected from check_voice_scope means the scope is good.
    if (auto bad = bad_room_code_error(code))
        return std::unexpected(std::move(*bad));
    return check_voice_scope(scope);
}

// Joins the provider in without escaping, so callers run check_voice_provider first. After that
// check "matrix" gives /api/v2/voice/servers/matrix, and no slash or question mark can reach the
// path.
std::string servers_path(std::string_view provider) {
    return "/api/v2/voice/servers/" + std::string(provider);
}

// Also joins without escaping. It relies on check_room_channel having limited the code to six
// ASCII letters or digits; `channel` is a literal at both call sites. "AB12C3" and "voice" give
// /api/v2/rooms/AB12C3/voice.
std::string room_path(std::string_view code, std::string_view channel) {
    return "/api/v2/rooms/" + std::string(code) + "/" + std::string(channel);
}

} // namespace

json::Value voice_identity_body(std::string_view external_id) {
    return json::Object{{"externalId", json::Value(external_id)}};
}

// The names and argument keys below are what callers use, so changing one breaks them. Within a
// handler the order of steps decides which error wins: states, argument reading, local checks,
// then session and URL.
void register_voice_commands(Dispatcher& dispatcher) {
    dispatcher.add("roost_voice_servers", [](CommandArgs& args) -> CommandResult {
        auto [core, state] = TRY(take_states<VoiceState>(args));
        // The `{}` passed as the last argument is an empty optional, meaning a request with no
        // body; it is not an empty JSON object.
        return view_answer(state->client(),
                           voice_service_request(*core, http::Method::Get, "/api/v2/voice/servers", {}),
                           deserialize_voice_servers_view, serialize_voice_servers_view);
    });
    dispatcher.add("roost_voice_save_server", [](CommandArgs& args) -> CommandResult {
        auto [core, state] = TRY(take_states<VoiceState>(args));
        auto provider = TRY(args.required<std::string>("provider"));
        // Both arguments are read before either is checked, so a missing `config` is reported
        // ahead of an unknown provider.
        auto config = TRY(args.required<json::Value>("config"));
        if (auto checked = check_voice_provider(provider); !checked)
            return refused(checked.error());
        // Tests the outer shape alone: a list, string or number is refused here, while the members
        // of an object go to the service as given.
        if (!config.is_object())
            return refused(command_error_new("bad_body", "That server configuration is invalid."));
        return view_answer(
            state->client(),
            voice_service_request(*core, http::Method::Put, servers_path(provider), std::move(config)),
            deserialize_voice_servers_view, serialize_voice_servers_view);
    });
    dispatcher.add("roost_voice_remove_server", [](CommandArgs& args) -> CommandResult {
        auto [core, state] = TRY(take_states<VoiceState>(args));
        auto provider = TRY(args.required<std::string>("provider"));
        if (auto checked = check_voice_provider(provider); !checked)
            return refused(checked.error());
        return view_answer(state->client(),
                           voice_service_request(*core, http::Method::Delete, servers_path(provider), {}),
                           deserialize_voice_server_removed, serialize_voice_server_removed);
    });
    dispatcher.add("roost_voice_set_identity", [](CommandArgs& args) -> CommandResult {
        auto [core, state] = TRY(take_states<VoiceState>(args));
        auto provider = TRY(args.required<std::string>("provider"));
        // Goes into the request body rather than the path, so it needs none of the character
        // limits that the provider and room code have.
        auto external_id = TRY(args.required<std::string>("externalId"));
        if (auto checked = check_voice_provider(provider); !checked)
            return refused(checked.error());
        return null_answer(state->client(), voice_service_request(*core, http::Method::Put,
                                                                  "/api/v2/voice/identity/" + provider,
                                                                  voice_identity_body(external_id)));
    });
    dispatcher.add("roost_voice_clear_identity", [](CommandArgs& args) -> CommandResult {
        auto [core, state] = TRY(take_states<VoiceState>(args));
        auto provider = TRY(args.required<std::string>("provider"));
        if (auto checked = check_voice_provider(provider); !checked)
            return refused(checked.error());
        return null_answer(state->client(), voice_service_request(*core, http::Method::Delete,
                                                                  "/api/v2/voice/identity/" + provider, {}));
    });
    dispatcher.add("roost_voice_set_preferred", [](CommandArgs& args) -> CommandResult {
        auto [core, state] = TRY(take_states<VoiceState>(args));
        auto provider = TRY(args.required<std::string>("provider"));
        // Discord can be preferred although it has no server or identity entry here, so this is
        // the one handler that lets it through. The provider travels in the body, not the path.
        if (auto checked = check_voice_provider(provider, /*allow_discord=*/true); !checked)
            return refused(checked.error());
        return null_answer(state->client(),
                           voice_service_request(*core, http::Method::Put, "/api/v2/voice/preferred",
                                                 json::Object{{"provider", json::Value(provider)}}));
    });
    dispatcher.add("roost_room_voice", [](CommandArgs& args) -> CommandResult {
        auto [core, state] = TRY(take_states<VoiceState>(args));
        auto code = TRY(args.required<std::string>("code"));
        auto scope = TRY(args.required<std::string>("scope"));
        auto provider = TRY(args.required<std::string>("provider"));
        // Code, scope and provider are checked in that order and the first failure is answered.
        // With code "AB12", scope "team" and provider "discord" all three are wrong, and the
        // caller sees `bad_room_code` because the code has four bytes instead of six.
        if (auto checked = check_room_channel(code, scope); !checked)
            return refused(checked.error());
        if (auto checked = check_voice_provider(provider); !checked)
            return refused(checked.error());
        json::Value body = json::Object{{"provider", json::Value(provider)}, {"scope", json::Value(scope)}};
        return view_answer(
            state->client(),
            voice_service_request(*core, http::Method::Post, room_path(code, "voice"), std::move(body)),
            deserialize_voice_channel, serialize_voice_channel);
    });

    dispatcher.add("roost_discord_me", [](CommandArgs& args) -> CommandResult {
        // From here on the handlers ask for DiscordState, so these requests go through that
        // state's own HTTP client, not the one in VoiceState.
        auto [core, state] = TRY(take_states<DiscordState>(args));
        return view_answer(state->client(),
                           voice_service_request(*core, http::Method::Get, "/api/v2/discord/me", {}),
                           deserialize_discord_link, serialize_discord_link);
    });
    dispatcher.add("roost_discord_link", [](CommandArgs& args) -> CommandResult {
        auto [core, state] = TRY(take_states<DiscordState>(args));
        return view_answer(state->client(),
                           voice_service_request(*core, http::Method::Post, "/api/v2/discord/link", {}),
                           deserialize_discord_link_url, serialize_discord_link_url);
    });
    dispatcher.add("roost_discord_unlink", [](CommandArgs& args) -> CommandResult {
        auto [core, state] = TRY(take_states<DiscordState>(args));
        // Shares its path with `roost_discord_link`; the method alone separates them, POST to
        // begin linking and DELETE to unlink.
        return null_answer(state->client(),
                           voice_service_request(*core, http::Method::Delete, "/api/v2/discord/link", {}));
    });
    dispatcher.add("roost_room_discord", [](CommandArgs& args) -> CommandResult {
        auto [core, state] = TRY(take_states<DiscordState>(args));
        auto code = TRY(args.required<std::string>("code"));
        auto scope = TRY(args.required<std::string>("scope"));
        if (auto checked = check_room_channel(code, scope); !checked)
            return refused(checked.error());
        // The body carries no provider, since the last part of the path already says Discord.
        // "AB12C3" with scope "squad" posts {"scope":"squad"} to /api/v2/rooms/AB12C3/discord.
        return view_answer(state->client(),
                           voice_service_request(*core, http::Method::Post, room_path(code, "discord"),
                                                 json::Object{{"scope", json::Value(scope)}}),
                           deserialize_discord_voice, serialize_discord_voice);
    });
}

} // namespace roost
