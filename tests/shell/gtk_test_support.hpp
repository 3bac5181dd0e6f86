#pragma once

// Support for tests that need a real display and web view: a private Xvfb
// server per test process (when no DISPLAY is set), the environment WebKit
// needs inside a root-run container and a main-loop spinner with a watchdog.
// The loopback stand-in for outside hosts is in loopback_server.hpp, apart:
// Boost.Beast is the heaviest header of the tests, and most of them that need
// a display need no server.

#include "platform/support/xvfb.hpp"
#include "support/time_scale.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <glib.h>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace roost::test {

// Starts Xvfb on a free display (it picks the number itself) unless the
// process already has a display, and points WebKit at settings that work in
// a container. Test-only: nothing of this is in the product. Given a source
// file (__FILE__), only when a test of that file runs: the test program of a
// folder holds other files' tests too, which need no display.
class DisplayEnvironment : public ::testing::Environment {
public:
    DisplayEnvironment() = default;
    explicit DisplayEnvironment(char const* for_file) : m_for_file(for_file) {}

    void SetUp() override {
        if (m_for_file && !runs_a_test_of(m_for_file))
            return;
        ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        auto data = std::filesystem::temp_directory_path() / ("roost-gtk-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(data);
        m_data = data;
        ::setenv("WEBVIEW2_USER_DATA_FOLDER", data.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (data / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (data / "data").c_str(), 1);
        if (std::getenv("DISPLAY") && *std::getenv("DISPLAY"))
            return;
        auto server = Xvfb::start("1600x1000x24");
        ASSERT_TRUE(server) << server.error();
        m_server.emplace(std::move(*server));
        ::setenv("DISPLAY", m_server->display().c_str(), 1);
    }

    void TearDown() override {
        m_server.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_data, ec);
    }

private:
    static bool runs_a_test_of(std::string_view file) {
        auto const& tests = *::testing::UnitTest::GetInstance();
        for (int i = 0; i < tests.total_test_suite_count(); ++i) {
            auto const& suite = *tests.GetTestSuite(i);
            for (int j = 0; j < suite.total_test_count(); ++j) {
                auto const& info = *suite.GetTestInfo(j);
                if (info.should_run() && info.file() == file)
                    return true;
            }
        }
        return false;
    }

    char const* m_for_file = nullptr;
    std::optional<Xvfb> m_server;
    std::filesystem::path m_data;
};

// A 1 × 1 PNG picture.
inline std::string const& one_pixel_png() {
    static constexpr unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
        0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    static std::string const bytes(reinterpret_cast<char const*>(png), sizeof png);
    return bytes;
}

// Runs the default main context until `done()` holds or `limit` passes.
// Returns false on the time-out, so a test fails instead of hanging.
inline bool spin_until(std::function<bool()> const& done,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    guint wake = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(wake);
    return ok;
}

} // namespace roost::test
