#pragma once

// The game account link's commands: check the game and Steam, start, follow
// and cancel a link attempt, unlink, read and refresh the linked account's
// view, and list the game's servers of a region. Nothing announces progress:
// the front end polls `game_link_status`.
//
// Each asynchronous body blocks; a worker thread. `game_link_preflight`
// runs on the thread that delivers the call.

#include "app/dispatcher.hpp"
#include "app/game_link/game_link_api.hpp"
#include "app/game_link/game_link_runtime.hpp"
#include "app/game_link/game_protocol.hpp"
#include "base/command_error.hpp"
#include "desktop-core/service.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace roost {

struct GameLinkPreflight {
    bool game_running = false;
    bool steam_running = false;
};
// The look at the processes; one that finds Steam closed ends the pause of
// an earlier refusal of Steam's, so that a restarted Steam is asked at once.
[[nodiscard]] std::expected<GameLinkPreflight, CommandError> game_link_preflight(GameLinkRuntime& runtime);

struct GameLinkProtocol {
    std::shared_ptr<GameProtocolClient> client;
    // Built from the QA overrides.
    bool qa_mark = false;
};
// The QA overrides when a QA launch gives them (all loopback), else the
// environment's bases, else this build's.
[[nodiscard]] std::expected<GameLinkProtocol, CommandError>
game_link_protocol_client(GameLinkRuntime const& runtime, std::string_view service_base);

[[nodiscard]] std::expected<GameLinkStatusView, CommandError>
game_link_start(std::shared_ptr<DesktopState> const& desktop,
                std::shared_ptr<GameLinkRuntime> const& runtime);
[[nodiscard]] std::expected<GameLinkStatusView, CommandError>
game_link_status(std::shared_ptr<DesktopState> const& desktop,
                 std::shared_ptr<GameLinkRuntime> const& runtime);
[[nodiscard]] std::expected<GameLinkStatusView, CommandError>
game_link_cancel(std::shared_ptr<DesktopState> const& desktop,
                 std::shared_ptr<GameLinkRuntime> const& runtime);

// One attempt's background task: the flow, then its outcome recorded.
void game_link_task(std::shared_ptr<DesktopState> desktop, std::shared_ptr<GameLinkRuntime> runtime,
                    std::shared_ptr<LinkAttempt> attempt, std::shared_ptr<GameApiClient> service,
                    std::shared_ptr<GameProtocolClient> protocol, bool qa_mark);

// ---- the account and the server list ----

struct GameBackendEnvelope {
    std::uint64_t account_generation = 0;
    std::uint64_t request_id = 0;
    json::Value data;
};

struct GameBackendMode {
    enum class Kind : std::uint8_t { Me, Sync, Servers };
    Kind kind = Kind::Me;
    std::string region; // Servers only
};

[[nodiscard]] std::expected<GameBackendEnvelope, CommandError>
game_backend_call(std::shared_ptr<DesktopState> const& desktop,
                  std::shared_ptr<GameLinkRuntime> const& runtime, GameBackendMode const& mode);
[[nodiscard]] std::string game_backend_envelope_to_response(GameBackendEnvelope const& envelope);

// The service's `servers` rows in their fixed sixteen-key shape, or
// `InvalidResponse` for more than 4096 rows or any bad row.
[[nodiscard]] std::expected<json::Value, GameApiError> server_rows_to_display(json::Value const& servers);
// The envelope of a server list for `region`, as the front end receives it.
[[nodiscard]] std::expected<json::Value, GameApiError> game_servers_read(json::Value const& answer,
                                                                         std::string_view region);
// 1 to 64 characters of A-Z, a-z, 0-9, "-" and "_".
[[nodiscard]] bool game_server_region_ok(std::string_view region);

// The game-link commands (the two probes are the QA harness's).
void register_game_link_commands(Dispatcher& dispatcher);

} // namespace roost
