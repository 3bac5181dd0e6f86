#pragma once

// The start-up that end-to-end tests of the real program against the
// stand-in service share: a private X server for the whole binary, the
// program's path in the build tree, and a fixture base that skips a test
// unless both the program and the service are built, then starts the service
// (with /__control/) and a client for its control endpoints.
//
//     class ThingsApp : public roost::test::ProgramWithService {
//         void SetUp() override {
//             start_service(30s);
//             if (IsSkipped() || HasFatalFailure())
//                 return;
//             …
//         }
//     };

#include "shell/gtk_test_support.hpp"

#define ROOST_DEV_SERVICE_BINARY ROOST_BINARY_DIR "/tools/dev-service/dev-service"
#define ROOST_TEST_CA_DIR ROOST_BINARY_DIR "/test-ca"
#include "base/http.hpp"
#include "base/json_decode.hpp"
#include "e2e/program_run.hpp"
#include "support/dev_service.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace roost::test {

inline auto* const program_display = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

inline std::filesystem::path const program_binary =
    std::filesystem::path(ROOST_BINARY_DIR) / "main" / "tarnockroost";

class ProgramWithService : public ::testing::Test {
protected:
    // Skips the test unless the program and the service are built; starts
    // the service and a control client whose requests end after
    // `client_timeout`, the service started with `options`. A failure is
    // fatal to the test.
    void start_service(std::chrono::milliseconds client_timeout, DevServiceOptions options = {}) {
        if (!std::filesystem::exists(program_binary) || !std::filesystem::exists(DevServiceProcess::binary()))
            GTEST_SKIP() << "the program or the stand-in service is not built";
        auto started = DevServiceProcess::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        m_service.emplace(std::move(*started));
        auto client = http::Client::create({.total_timeout = scaled(client_timeout)});
        ASSERT_TRUE(client);
        m_client = std::move(*client);
    }

    // A request to the service's control endpoints; answers the body (empty
    // when no answer came, which fails the test).
    std::string control(http::Method method, std::string const& path, std::string body = "") {
        auto url = m_service->http_base() + path;
        auto request = body.empty() ? http::Request{.method = method, .url = url}
                                    : http::Request::with_json(method, url, std::move(body));
        auto answer = m_client->send(request);
        EXPECT_TRUE(answer);
        return answer ? answer->body : "";
    }

    // The frames the room server received, of room `code` (of every room
    // when empty), once one of them contains `needle` (any frame for an
    // empty needle); empty when none did within `cap` (scaled). The server
    // answers each wait after 20 s at most, so a busy machine asks again:
    // a test that acted on a timed-out answer would race the programs.
    std::vector<json::Value> wait_room_frame(std::string const& code, std::string_view needle,
                                             std::chrono::milliseconds cap = std::chrono::seconds(60)) {
        auto const deadline = std::chrono::steady_clock::now() + scaled(cap);
        return wait_room_frame_while(code, needle,
                                     [&] { return std::chrono::steady_clock::now() < deadline; });
    }

    // As wait_room_frame, asking again for as long as `sending` holds (the
    // program that sends the frame still runs) rather than for a set time;
    // empty once it no longer holds and the frame had not come.
    std::vector<json::Value> wait_room_frame_while(std::string const& code, std::string_view needle,
                                                   std::function<bool()> const& sending) {
        std::size_t seen = 0;
        for (;;) {
            // Asked before the look, so that a frame sent just before the
            // program ended is still found.
            bool const last = !sending();
            std::string query = "/__control/rooms/frames?waitMs=20000&atLeast=" + std::to_string(seen + 1);
            if (!code.empty())
                query += "&code=" + code;
            auto frames = json::decode_text<json::Value>(control(http::Method::Get, query));
            if (!frames || !frames->is_array())
                return {};
            auto const& list = frames->as_array();
            for (auto const& frame : list) {
                auto const* text = frame.find("text");
                if (text && text->is_string() && text->as_string().find(needle) != std::string::npos)
                    return list;
            }
            if (last)
                return {};
            seen = list.size();
        }
    }

    // The code of the first room anyone connected to, once a frame reached
    // the room server (waiting up to `wait_ms`, scaled); empty when none did.
    std::string first_room_code(int wait_ms = 30000) {
        auto frames = wait_room_frame("", "", std::chrono::milliseconds(wait_ms));
        if (frames.empty())
            return "";
        auto const* code = frames[0].find("code");
        return code && code->is_string() ? code->as_string() : "";
    }

    std::optional<DevServiceProcess> m_service;
    std::unique_ptr<http::Client> m_client;
};

// A suite whose tests share one stand-in service, started once for the
// suite; every test is skipped unless `Suite::program()` and the service are
// built. A suite that has a SetUp of its own calls this one first.
template <typename Suite>
class SuiteWithService : public ::testing::Test {
protected:
    static bool built() {
        return std::filesystem::exists(Suite::program()) &&
               std::filesystem::exists(DevServiceProcess::binary());
    }
    static void SetUpTestSuite() {
        if (!built())
            return;
        auto started = DevServiceProcess::start();
        if (started)
            s_service = new DevServiceProcess(std::move(*started));
    }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
    }
    void SetUp() override {
        if (!built())
            GTEST_SKIP() << "the program or the stand-in service is not built";
        ASSERT_NE(s_service, nullptr) << "the stand-in service did not start";
    }

    static inline DevServiceProcess* s_service = nullptr;
};

} // namespace roost::test
