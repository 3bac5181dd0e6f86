#pragma once

// The WebSocket side of a route. A handler sees the upgrade request and a
// connection it may keep (rooms keep theirs to broadcast); it either accepts
// with callbacks for the text frames and the close, or refuses with an HTTP
// answer that is written instead of the upgrade.

#include "tools/dev-service/http.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace roost::dev {

class WsConnection {
public:
    virtual ~WsConnection() = default;
    // Both may be called from any thread; frames go out in call order.
    virtual void send_text(std::string text) = 0;
    virtual void close(std::uint16_t code, std::string reason) = 0;
    // Writes bytes past the WebSocket framing, for tests of a peer's frame checks.
    virtual void send_raw(std::string bytes) = 0;
    // Ends the connection at once, without a close frame (a network drop).
    virtual void drop() = 0;
    // Plays a network that has gone silent for this connection, which stays
    // open: nothing more is read from it or written to it (what the room
    // sends meanwhile waits), and an upgrade not yet answered goes
    // unanswered.
    virtual void silence() = 0;
    // The network is back. A peer that gave up meanwhile (its end closed or
    // reset) is dropped without a byte of what it sent into the silence
    // being read, as the network never delivered it; otherwise the
    // connection goes on where it stopped. With `answer_upgrade` false, an
    // upgrade still unanswered stays unanswered (a connect whose packets the
    // network lost for good: its client has to give up on it), and the
    // answer is false.
    virtual bool resume(bool answer_upgrade) = 0;
};

struct WsCallbacks {
    std::function<void(std::string const& text)> on_text;
    std::function<void()> on_close;
};

using WsHandler = std::function<std::expected<WsCallbacks, Response>(
    Request& request, std::shared_ptr<WsConnection> connection)>;

} // namespace roost::dev
