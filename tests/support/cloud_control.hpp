#pragma once

// The test side of dev-service's cloud loadouts: accounts with tokens, fault
// rules (the generic ones of /__control/faults and the answer shapes of
// /__control/loadouts/faults), seeded loadouts, the page size, the stored
// loadouts and the request log, all over the plain-HTTP control endpoint.
//
//     auto service = DevServiceProcess::start({.tls = true});
//     CloudControl control(*service);
//     auto token = control.account("76561190000000001", "Roost Developer");
//     control.shape(R"({"kind":"pad","bytes":8388608,"chunked":true})");

#include "base/http.hpp"
#include "base/json.hpp"
#include "support/dev_service.hpp"
#include "support/time_scale.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace roost::test {

class CloudControl {
public:
    explicit CloudControl(DevServiceProcess const& service) : m_base(service.http_base()) {
        auto client = http::Client::create({.connect_timeout = std::chrono::seconds(5),
                                            .total_timeout = std::chrono::seconds(10),
                                            .max_body_bytes = 32 * 1024 * 1024});
        EXPECT_TRUE(client);
        if (client)
            m_client = std::move(*client);
    }

    // A fresh session token for the account (made or renamed on the way).
    std::string account(std::string_view sid, std::string_view name) {
        std::string body;
        json::Writer w(body);
        w.begin_object();
        w.member("sid", sid);
        w.member("name", name);
        w.end_object();
        auto answer = send(http::Method::Post, "/__control/accounts", body);
        auto const* token = answer.find("token");
        return token && token->is_string() ? token->as_string() : std::string();
    }

    // A generic fault rule (README: "A fault rule"); answers its id.
    std::string fault(std::string const& rule) {
        return id_of(send(http::Method::Post, "/__control/faults", rule));
    }
    // An answer shape of the cloud loadout routes; answers its id.
    std::string shape(std::string const& rule) {
        return id_of(send(http::Method::Post, "/__control/loadouts/faults", rule));
    }
    // Polls a generic rule until it holds a request (watchdog: 10 s).
    bool wait_held(std::string const& id) {
        auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(10));
        while (std::chrono::steady_clock::now() < deadline) {
            auto stats = send(http::Method::Get, "/__control/faults/" + id);
            if (auto const* held = stats.find("held"); held && held->as_number().to_u64().value_or(0) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Lets the requests held by a generic rule go on.
    void release(std::string const& id) { send(http::Method::Post, "/__control/faults/" + id + "/release"); }
    void clear_faults() {
        send(http::Method::Delete, "/__control/faults");
        send(http::Method::Delete, "/__control/loadouts/faults");
    }
    // null: the limit the client asks for.
    void page_size(std::optional<std::size_t> size) {
        send(http::Method::Post, "/__control/loadouts/config",
             size ? R"({"pageSize":)" + std::to_string(*size) + "}" : std::string(R"({"pageSize":null})"));
    }
    // {"ownerId", "ownerName"?, "document", "visibility"?, "publish"?}: the mutation answer.
    json::Value seed(std::string const& body) {
        return send(http::Method::Post, "/__control/loadouts", body);
    }
    // Every stored loadout as its owner's mutation answer, the share token included.
    std::vector<json::Value> loadouts() {
        auto all = send(http::Method::Get, "/__control/loadouts");
        return all.is_array() ? all.as_array() : std::vector<json::Value>{};
    }
    // Deletes one stored loadout behind the client's back.
    void remove(std::string const& cloud_id) {
        send(http::Method::Delete, "/__control/loadouts/" + cloud_id);
    }
    void reset() {
        send(http::Method::Delete, "/__control/loadouts");
        send(http::Method::Delete, "/__control/faults");
        send(http::Method::Delete, "/__control/requests");
    }
    // The logged requests whose path is exactly `path`, or all of them.
    std::vector<json::Value> requests(std::optional<std::string_view> path = {}) {
        auto log = send(http::Method::Get, path ? "/__control/requests?path=" + std::string(*path)
                                                : std::string("/__control/requests"));
        auto const* list = log.find("requests");
        return list && list->is_array() ? list->as_array() : std::vector<json::Value>{};
    }
    void clear_requests() { send(http::Method::Delete, "/__control/requests"); }

    // With a session token, as that account's own client.
    json::Value send(http::Method method, std::string const& path, std::optional<std::string> body = {},
                     std::optional<std::string> bearer = {}) {
        if (!m_client)
            return {};
        http::Request request = body ? http::Request::with_json(method, m_base + path, *body)
                                     : http::Request{.method = method, .url = m_base + path};
        request.bearer_token = std::move(bearer);
        auto answer = m_client->send(request);
        EXPECT_TRUE(answer && answer->is_success())
            << path << ": " << (answer ? answer->body : answer.error().message);
        if (!answer || answer->body.empty())
            return {};
        auto value = json::parse(answer->body);
        return value ? std::move(*value) : json::Value();
    }

private:
    static std::string id_of(json::Value const& answer) {
        auto const* id = answer.find("id");
        return id && id->is_string() ? id->as_string() : std::string();
    }

    std::string m_base;
    std::unique_ptr<http::Client> m_client;
};

} // namespace roost::test
