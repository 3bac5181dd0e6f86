#pragma once

// One link attempt from CheckingSteam to Linked: the game client closed,
// Steam running and the web service's link switched on; a Steam ticket
// session proved with a first ticket; the game backend's shard; the login
// queue (resumed from the owner's saved place, or entered anew); a fresh
// ticket exchanged for the game's two tokens; the tokens handed to the web
// service, which answers the account view; Linked.
//
// Every step runs under the attempt's watch: a thread that asks every tick
// (100 ms), and at once whenever the attempt is cancelled, whether the
// attempt may go on. When it may not, the watch abandons the transfer or
// wait in progress and moves the Steam session's cancel counter, and the
// flow ends as Cancelled without a further request. A step that completes
// after its attempt died is thrown away. The one exception is the link
// request itself, which the service may already be handling: it keeps going
// until its answer (or the client's own bound) with `unlink_lock` still
// held, so that an unlink that follows cannot overtake it, and so that the
// removal that waits behind it goes out the moment the answer is in.
//
// Blocking; a worker thread (the Steam work runs on the same thread and is
// cancelled through its session).

#include "app/game_link/game_link_api.hpp"
#include "app/game_link/game_link_runtime.hpp"
#include "app/game_link/game_protocol.hpp"
#include "desktop-core/service.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace roost {

// The placeholder ticket of a QA attempt, which the loopback game backend takes.
inline constexpr std::string_view kGameLinkQaTicket = "0a1b2c3d";

class GameLinkWatch;

struct LinkFlowContext {
    GameApiClient& service;
    GameProtocolClient const& protocol;
    std::shared_ptr<DesktopState> desktop;
    std::shared_ptr<GameLinkRuntime> runtime;
    std::shared_ptr<LinkAttempt> attempt;
    // Built from the QA overrides: no look at the local processes or Steam.
    bool qa_mark = false;
    GameLinkWatch* watch = nullptr;
};

// Whether the attempt may go on: not cancelled, the runtime realigned with
// the signed-in account, and the stored state still the attempt's.
[[nodiscard]] bool game_link_attempt_alive(LinkFlowContext const& context);

// The watch of one attempt; it lives as long as the flow.
class GameLinkWatch {
public:
    explicit GameLinkWatch(LinkFlowContext& context);
    ~GameLinkWatch();
    GameLinkWatch(GameLinkWatch const&) = delete;
    GameLinkWatch& operator=(GameLinkWatch const&) = delete;

    // True once the watch found the attempt dead; then for good.
    [[nodiscard]] bool fired() const { return m_fired.load(); }
    [[nodiscard]] http::CancelToken const* transfer() const { return &m_transfer; }
    [[nodiscard]] std::stop_token stop() const { return m_stop.get_token(); }

    // The link request changes the service's state, so it is not abandoned
    // when the attempt ends: it keeps a transfer of its own, which the watch
    // leaves alone.
    [[nodiscard]] http::CancelToken const* settling_transfer() const { return &m_settling_transfer; }
    // Before that request; false (send nothing) when the watch fired already.
    [[nodiscard]] bool begin_settling();
    // After it.
    void end_settling();

private:
    void run();
    void fire();

    LinkFlowContext& m_context;
    http::CancelToken m_transfer;
    std::stop_source m_stop;
    std::atomic<bool> m_fired{false};
    std::atomic<bool> m_done{false};
    http::CancelToken m_settling_transfer;
    std::atomic<bool> m_settling{false};
    std::thread m_thread;
};

// The whole flow; the display name and fetch time are in the stored state.
[[nodiscard]] LinkResult<void> game_link_flow(LinkFlowContext& context);

// A Steam ticket as lowercase hexadecimal text.
[[nodiscard]] LinkResult<std::string> game_link_mint_ticket(LinkFlowContext& context);

// Adds 1 to the attempt's Steam session's cancel counter, so that nothing
// started earlier for that session can still deliver a ticket.
void game_link_close_steam_step(LinkAttempt& attempt);

// The guarded file operations: the owner's resume file written or removed
// only while the attempt is current and the signed-in account is its own.
[[nodiscard]] LinkResult<bool>
game_link_save_queue_if_current(LinkFlowContext& context, std::string_view queue_token, std::uint64_t since);
[[nodiscard]] LinkResult<bool> game_link_clear_queue_if_current(LinkFlowContext& context);

// Unix time in ms from the environment's wall clock (0 before 1970).
[[nodiscard]] std::uint64_t game_link_now_ms(GameLinkRuntime const& runtime);

} // namespace roost
