#pragma once

// The test side of dev-service's squad posts, beside the generic control
// calls of CloudControl (accounts, fault rules, the request log): planted
// posts, the page size and clock offset, and what the service holds of join
// requests, reports and blocks.
//
//     LfgControl control(*service);
//     control.reset();
//     control.plant(post_json("sq-1", owner_sid));
//     control.page_size(2);

#include "support/cloud_control.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

namespace roost::test {

class LfgControl : public CloudControl {
public:
    using CloudControl::CloudControl;

    // Forgets every post, request, report and block, the page size, the clock
    // offset, every fault rule and the request log.
    void reset() {
        send(http::Method::Delete, "/__control/lfg");
        clear_faults();
        clear_requests();
    }
    // A post object kept exactly as given.
    void plant(std::string const& post) { send(http::Method::Post, "/__control/lfg/posts", post); }
    void page_size(std::optional<std::size_t> size) {
        send(http::Method::Post, "/__control/lfg/config",
             size ? fmt::format(R"({{"pageSize":{}}})", *size) : std::string(R"({"pageSize":null})"));
    }
    // Moves the service's clock; answers its "now" in milliseconds.
    std::int64_t clock_offset(std::int64_t ms) {
        auto answer =
            send(http::Method::Post, "/__control/lfg/config", fmt::format(R"({{"clockOffsetMs":{}}})", ms));
        auto const* now = answer.find("now");
        return now && now->is_number() ? now->as_number().to_i64().value_or(0) : 0;
    }
    std::vector<json::Value> posts() { return list("/__control/lfg/posts", "posts"); }
    std::vector<json::Value> join_requests() { return list("/__control/lfg/requests", "requests"); }
    std::vector<json::Value> reports() { return list("/__control/lfg/reports", "reports"); }
    std::vector<json::Value> blocks() { return list("/__control/lfg/blocks", "blocks"); }

private:
    std::vector<json::Value> list(std::string const& path, std::string_view key) {
        auto answer = send(http::Method::Get, path);
        auto const* items = answer.find(key);
        return items && items->is_array() ? items->as_array() : std::vector<json::Value>{};
    }
};

} // namespace roost::test
