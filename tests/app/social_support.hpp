/*
 * Starts the dev-service on first use and drives it over its control paths with one HTTP client,
 * so tests can make accounts, add fault rules and read back what was sent. A failed start leaves
 * no client, so ok() has to hold before anything is sent. fault() answers the id that wait_held()
 * polls, and clear() removes rules and log between tests, since the process outlives each of them.
 * The account helpers skip the real sign-in and write into the locked desktop core.
 */
#pragma once

// What the social and game-link tests share: one dev-service process per test
// program (its control endpoint, accounts and fault rules) and a desktop
// state whose account a test sets directly.

#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "desktop-core/service.hpp"
#include "support/dev_service.hpp"
#include "tests/app/env_guard.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace roost::testing {

using namespace std::chrono_literals;

class SocialService {
public:
    static SocialService& get() {
        static SocialService service;
        return service;
    }

    [[nodiscard]] std::string const& base() const { return m_base; }
    [[nodiscard]] std::string const& error() const { return m_error; }
    // Both halves count: when only the HTTP client fails, the process is already stored and
    // m_error alone tells of it.
    [[nodiscard]] bool ok() const { return m_service.has_value() && m_error.empty(); }

    // A transport failure fails the running test and answers a default response, so callers go on
    // to parse that instead of stopping. The status is not checked here.
    http::Response control(http::Method method, std::string const& path, std::string body = "") {
        auto request = body.empty() ? http::Request{.method = method, .url = m_base + path}
                                    : http::Request::with_json(method, m_base + path, std::move(body));
        auto response = m_client->send(request);
        EXPECT_TRUE(response) << (response ? "" : response.error().message);
        return response ? *response : http::Response{};
    }

    // A fresh account of the service; answers its token.
    std::string new_token(std::string const& sid) {
        // The sid is spliced into the JSON unescaped, so it must hold no quote or backslash.
        auto answer =
            control(http::Method::Post, "/__control/accounts", R"({"sid":")" + sid + R"(","name":"Tester"})");
        auto value = json::decode_text<json::Value>(answer.body);
        if (!value || !value->find("token"))
            return {};
        return value->find("token")->as_string();
    }

    // Adds a fault rule; answers its id.
    std::string fault(std::string const& rule) {
        auto answer = control(http::Method::Post, "/__control/faults", rule);
        auto value = json::decode_text<json::Value>(answer.body);
        return value && value->find("id") ? value->find("id")->as_string() : std::string();
    }

    void clear() {
        control(http::Method::Delete, "/__control/faults");
        control(http::Method::Delete, "/__control/requests");
    }

    // The logged requests to `path` with `method`, oldest first.
    std::vector<json::Value> requests(std::string const& method, std::string const& path) {
        auto answer = control(http::Method::Get, "/__control/requests?method=" + method + "&path=" + path);
        auto value = json::decode_text<json::Value>(answer.body);
        std::vector<json::Value> out;
        if (!value)
            return out;
        // Takes a bare array or an object with a "requests" array. Other shapes give an empty
        // list, so no entries can also mean an unreadable answer.
        json::Value const* list = value->is_array() ? &*value : value->find("requests");
        if (list && list->is_array())
            for (auto const& entry : list->as_array())
                out.push_back(entry);
        return out;
    }

    // Waits (with a watchdog) until the rule holds a request.
    bool wait_held(std::string const& rule) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto stats = control(http::Method::Get, "/__control/faults/" + rule);
            // Searches the raw text, so a count of 0 or 2 keeps the loop polling until the
            // deadline.
            if (stats.body.find(R"("held":1)") != std::string::npos)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

private:
    // Failures are kept in m_error, not thrown: a static whose constructor throws would be built
    // again at the next get().
    SocialService() {
        auto service = test::DevServiceProcess::start();
        if (!service) {
            m_error = service.error();
            return;
        }
        m_service.emplace(std::move(*service));
        m_base = m_service->http_base();
        auto client = http::Client::create({.total_timeout = 10s});
        if (!client) {
            m_error = client.error().message;
            return;
        }
        m_client = std::move(*client);
    }

    std::optional<test::DevServiceProcess> m_service;
    std::unique_ptr<http::Client> m_client;
    std::string m_base;
    std::string m_error;
};

// A desktop state on its own store root, signed out, with `service_base`.
inline std::shared_ptr<DesktopState> make_desktop(std::string const& service_base) {
    DesktopStartInput input;
    input.client_id = "abc123XY";
    input.service_base = service_base;
    auto desktop = DesktopState::create(input);
    EXPECT_TRUE(desktop) << (desktop ? "" : desktop.error().message);
    return desktop ? std::shared_ptr<DesktopState>(std::move(*desktop)) : nullptr;
}

inline void sign_in(DesktopState& desktop, std::string const& sid, std::optional<std::string> token,
                    std::uint64_t generation) {
    // Account, token and generation change under one lock, so a reader holding it sees no mixture.
    // The generation is stored as given, not counted up; a test of an account change must pass a
    // new number.
    auto core = desktop.lock_desktop_core().value();
    core->account =
        SessionAccount{.id = sid, .name = "Tester", .avatar_url = std::nullopt, .expires_at = 4102444800};
    core->session_token = std::move(token);
    core->account_generation = generation;
}

inline void sign_out(DesktopState& desktop, std::uint64_t generation) {
    auto core = desktop.lock_desktop_core().value();
    // The token goes with the account, so no session is left behind for a signed-out state.
    core->account.reset();
    core->session_token.reset();
    core->account_generation = generation;
}

} // namespace roost::testing
