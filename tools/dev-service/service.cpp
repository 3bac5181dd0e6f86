/*
 * Builds the running service from its context and its server, and takes it down again.
 * DevService::create() makes the ServiceContext, hangs the features' routes on it, loads the state
 * file and only then opens the server, which receives plain pointers into the context through
 * ServerHooks. The context therefore has to outlive the server. SignInPlans is a first-in,
 * first-out queue of sign-in outcomes under a mutex of its own.
 */
#include "tools/dev-service/service.hpp"

#include "tools/dev-service/ballistics.hpp"
#include "tools/dev-service/cloud_loadouts.hpp"
#include "tools/dev-service/game.hpp"
#include "tools/dev-service/intel_feeds.hpp"
#include "tools/dev-service/lfg.hpp"
#include "tools/dev-service/release_routes.hpp"
#include "tools/dev-service/rooms.hpp"
#include "tools/dev-service/social_routes.hpp"
#include "tools/dev-service/terrain.hpp"

#include <chrono>

namespace roost::dev {

void SignInPlans::push(SignInPlan plan) {
    std::lock_guard lock(m_mutex);
    m_plans.push_back(std::move(plan));
}

std::optional<SignInPlan> SignInPlans::take() {
    std::lock_guard lock(m_mutex);
    if (m_plans.empty())
        return std::nullopt;
    auto plan = std::move(m_plans.front());
    m_plans.pop_front();
    return plan;
}

void SignInPlans::clear() {
    std::lock_guard lock(m_mutex);
    m_plans.clear();
}

// The clock given to accounts is in whole seconds and calls now_ms() each time it is asked, so a
// later change of clock_offset_ms reaches it too.
ServiceContext::ServiceContext(ServiceOptions const& options_)
    : options(options_), state(options_.state_dir), accounts(state, [this] { return now_ms() / 1000; }) {}

std::int64_t ServiceContext::now_ms() const {
    auto const machine = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return machine + clock_offset_ms.load();
}

void register_routes(ServiceContext& context) {
    register_control_routes(context);
    register_auth_routes(context);
    register_picture_routes(context);
    register_update_routes(context);
    register_ballistics_routes(context);
    register_intel_routes(context);
    register_lfg_routes(context);
    register_social_routes(context);
    register_game_routes(context);
    register_release_routes(context);
    register_room_routes(context);
    register_cloud_loadout_routes(context);
    register_terrain_routes(context);
    register_voice_routes(context);
}

std::expected<std::unique_ptr<DevService>, std::string> DevService::create(ServiceOptions options) {
    std::unique_ptr<DevService> service(new DevService());
    service->m_context = std::make_unique<ServiceContext>(options);
    auto& context = *service->m_context;
    // The routes add their stores to the state file first, so it fills them all.
    register_routes(context);
    if (auto loaded = context.state.load(); !loaded)
        return std::unexpected(loaded.error());

    ServerHooks hooks;
    hooks.routes = &context.routes;
    hooks.control_routes = &context.control_routes;
    hooks.log = &context.log;
    hooks.faults = &context.faults;
    // The captured reference is to the object m_context owns, not to the local pointer, so it
    // stays good when service is returned.
    hooks.account_of_token = [&context](std::string_view token) {
        return context.accounts.account_of_token(token);
    };
    hooks.now_ms = [&context] { return context.now_ms(); };
    auto server = Server::create(options.listen, std::move(hooks));
    if (!server)
        return std::unexpected(server.error());
    service->m_server = std::move(*server);
    return service;
}

std::string DevService::http_origin() const {
    auto const& host = m_server->address();
    // Only an IPv6 address holds a colon; the brackets keep its colons apart from the one before
    // the port.
    bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(m_server->port());
}

void DevService::stop() {
    // create() can fail before there is a server, and the destructor still calls stop() on that
    // object.
    if (!m_server)
        return;
    m_server->stop();
    // After an explicit stop() the destructor runs these hooks a second time, so a hook must bear
    // being called again.
    for (auto& hook : m_context->on_shutdown)
        hook();
}

DevService::~DevService() {
    stop();
    // The server (and the io_context behind every session) goes before the
    // stores its handlers point into.
    m_server.reset();
}

} // namespace roost::dev
