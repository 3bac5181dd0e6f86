#pragma once

// The network side of dev-service: one listening socket on a loopback
// address that serves HTTP/1.1 and WebSocket, in the clear and over TLS on
// the same port (a first byte of 0x16, a TLS handshake record, selects TLS).
// Sessions run on an io_context with a couple of threads, each connection on
// a strand of its own; route handlers run synchronously on those threads and
// must not block.

#include "tools/dev-service/faults.hpp"
#include "tools/dev-service/request_log.hpp"
#include "tools/dev-service/router.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace roost::dev {

struct ListenOptions {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 0;
    std::optional<std::filesystem::path> tls_cert;
    std::optional<std::filesystem::path> tls_key;
    bool control = false;
    int threads = 2;
};

// What the sessions need from the rest of the service.
struct ServerHooks {
    Router const* routes = nullptr;
    Router const* control_routes = nullptr;
    RequestLog* log = nullptr;
    Faults* faults = nullptr;
    // The account a bearer token names, for the request log.
    std::function<std::optional<std::string>(std::string_view token)> account_of_token;
    // The service's time in Unix ms, written as the `Date` of every answer.
    std::function<std::int64_t()> now_ms;
};

// Accepts only addresses in 127.0.0.0/8 and ::1 (and the name "localhost").
[[nodiscard]] std::expected<std::string, std::string> check_loopback_address(std::string_view address);

class Server {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<Server>, std::string>
    create(ListenOptions const& options, ServerHooks hooks);
    ~Server();
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    [[nodiscard]] std::string const& address() const;
    [[nodiscard]] bool tls() const;

    // Starts the worker threads; returns at once.
    void start();
    // Stops accepting, ends every session and joins the threads. Idempotent.
    void stop();
    // Blocks until SIGINT or SIGTERM arrives (for the executable).
    void wait_for_signal();

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace roost::dev
