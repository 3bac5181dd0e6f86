#pragma once

// dev-service: the loopback stand-in for every remote peer of the app (the
// product's web service and room server, the intelligence feeds, the game
// backend, Steam sign-in, the update endpoint). It is stateful: the stores
// live in the ServiceContext, each feature registers its routes from
// register_routes() (service.cpp), and tests drive faults and read the
// request log through /__control/ when the service runs with --control.

#include "tools/dev-service/accounts.hpp"
#include "tools/dev-service/faults.hpp"
#include "tools/dev-service/request_log.hpp"
#include "tools/dev-service/router.hpp"
#include "tools/dev-service/server.hpp"
#include "tools/dev-service/state.hpp"
#include "tools/dev-service/updates.hpp"

#include <atomic>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace roost::dev {

struct ServiceOptions {
    ListenOptions listen;
    std::optional<std::filesystem::path> state_dir;
    // Offered at the update endpoint until a test publishes a release.
    std::optional<UpdateSample> update_sample;
    // With the control endpoint: the room frames it keeps, in bytes of text
    // (the newest; older ones go first).
    std::size_t room_frame_log_bytes = 32 * 1024 * 1024;
    // A few listed players and Steam friends for the default account.
    bool demo_social = false;
    // Other players' squad posts from the start (`make run`).
    bool sample_squads = false;
};

// What the next visit of the Steam sign-in page does: sign in an account, or
// come back with one of the error codes the client knows.
struct SignInPlan {
    std::optional<std::string> sid;
    std::optional<std::string> name;
    std::optional<std::string> avatar;
    std::optional<std::string> error;
    std::optional<std::int64_t> exp;
};

class SignInPlans {
public:
    void push(SignInPlan plan);
    [[nodiscard]] std::optional<SignInPlan> take();
    void clear();

private:
    std::mutex m_mutex;
    std::deque<SignInPlan> m_plans;
};

// A member of a room as the voice routes see it.
struct RoomMemberInfo {
    std::string id;
    std::string name;
    // The Steam id of a signed-in member; none for a guest.
    std::optional<std::string> account;
    std::optional<std::string> squad;
    std::optional<std::string> squad_name;
};

struct ServiceContext {
    explicit ServiceContext(ServiceOptions const& options);

    // The service's own clock: the machine's, moved by what a test set
    // (`/__control/clock`), so a test can let a token's lifetime pass
    // without waiting. Sessions and the `Date` of every answer follow it.
    std::atomic<std::int64_t> clock_offset_ms{0};
    [[nodiscard]] std::int64_t now_ms() const;

    ServiceOptions options;
    Router routes;
    Router control_routes;
    RequestLog log;
    Faults faults;
    StateFile state;
    Accounts accounts;
    SignInPlans sign_in_plans;
    // Whether the room server holds a room of that code (set by the rooms).
    std::function<bool(std::string_view code)> room_exists;
    // The members of the room of that code, or nothing without such a room.
    std::function<std::optional<std::vector<RoomMemberInfo>>(std::string_view code)> room_members;
    // Run after the network threads stop and before the sockets go: stores
    // that keep WebSocket connections drop them here.
    std::vector<std::function<void()>> on_shutdown;
};

// Every route of the service; each feature adds its own register_* call.
void register_routes(ServiceContext& context);
void register_control_routes(ServiceContext& context);
void register_auth_routes(ServiceContext& context);
void register_picture_routes(ServiceContext& context);
void register_update_routes(ServiceContext& context);
void register_voice_routes(ServiceContext& context);

class DevService {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<DevService>, std::string>
    create(ServiceOptions options);
    ~DevService();

    [[nodiscard]] std::uint16_t port() const { return m_server->port(); }
    [[nodiscard]] std::string const& address() const { return m_server->address(); }
    [[nodiscard]] ServiceContext& context() { return *m_context; }
    // "http://127.0.0.1:PORT" (or [::1]); TLS clients use "https://" with the same authority.
    [[nodiscard]] std::string http_origin() const;

    void start() { m_server->start(); }
    void stop();
    void wait_for_signal() { m_server->wait_for_signal(); }

private:
    DevService() = default;
    std::unique_ptr<ServiceContext> m_context;
    std::unique_ptr<Server> m_server;
};

} // namespace roost::dev
