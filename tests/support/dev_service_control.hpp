#pragma once

// One dev-service process per test program, reached through its control
// endpoint: accounts, fault rules and the request log. Tests that only need
// the service running share this instead of starting one each.

#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "support/dev_service.hpp"
#include "support/time_scale.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace roost::test {

class SharedDevService {
public:
    static SharedDevService& get() {
        static SharedDevService service;
        return service;
    }

    [[nodiscard]] bool ok() const { return m_service.has_value() && m_error.empty(); }
    [[nodiscard]] std::string const& error() const { return m_error; }
    [[nodiscard]] std::string const& base() const { return m_base; }

    http::Response control(http::Method method, std::string const& path, std::string body = "") {
        auto request = body.empty() ? http::Request{.method = method, .url = m_base + path}
                                    : http::Request::with_json(method, m_base + path, std::move(body));
        auto response = m_client->send(request);
        EXPECT_TRUE(response) << (response ? "" : response.error().message);
        return response ? *response : http::Response{};
    }

    // A fresh account of the service; answers its token (empty on failure).
    std::string new_token(std::string const& sid, std::string const& name = "Tester") {
        auto answer = control(http::Method::Post, "/__control/accounts",
                              R"({"sid":")" + sid + R"(","name":")" + name + R"("})");
        return string_member(answer, "token");
    }

    // Adds a fault rule; answers its id.
    std::string fault(std::string const& rule) {
        return string_member(control(http::Method::Post, "/__control/faults", rule), "id");
    }

    // Removes every fault rule (the room server's too) and empties the
    // request log.
    void clear() {
        control(http::Method::Delete, "/__control/faults");
        control(http::Method::Delete, "/__control/rooms/faults");
        control(http::Method::Delete, "/__control/requests");
    }

    // The logged requests to `path` with `method`, oldest first.
    std::vector<json::Value> requests(std::string const& method, std::string const& path) {
        auto answer = control(http::Method::Get, "/__control/requests?method=" + method + "&path=" + path);
        auto value = json::decode_text<json::Value>(answer.body);
        std::vector<json::Value> out;
        if (!value)
            return out;
        json::Value const* list = value->is_array() ? &*value : value->find("requests");
        if (list && list->is_array())
            for (auto const& entry : list->as_array())
                out.push_back(entry);
        return out;
    }

    // Waits, up to 20 s, until the rule holds a request.
    bool wait_held(std::string const& rule) {
        using namespace std::chrono_literals;
        auto deadline = std::chrono::steady_clock::now() + scaled(20s);
        while (std::chrono::steady_clock::now() < deadline) {
            auto stats = control(http::Method::Get, "/__control/faults/" + rule);
            if (stats.body.find(R"("held":1)") != std::string::npos)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

private:
    SharedDevService() {
        using namespace std::chrono_literals;
        auto service = DevServiceProcess::start();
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

    static std::string string_member(http::Response const& answer, char const* name) {
        auto value = json::decode_text<json::Value>(answer.body);
        if (!value || !value->find(name) || !value->find(name)->is_string())
            return {};
        return value->find(name)->as_string();
    }

    std::optional<DevServiceProcess> m_service;
    std::unique_ptr<http::Client> m_client;
    std::string m_base;
    std::string m_error;
};

} // namespace roost::test
