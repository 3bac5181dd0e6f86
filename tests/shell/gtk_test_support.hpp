#pragma once

// Support for tests that need a real display and web view: a private Xvfb
// server per test process (when no DISPLAY is set), the environment WebKit
// needs inside a root-run container, a main-loop spinner with a watchdog and
// a loopback HTTP + WebSocket server that stands in for outside hosts.

#include "platform/support/xvfb.hpp"
#include "support/time_scale.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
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

// A loopback stand-in for the outside hosts of the content security policy.
// GET /script.js, /data.json (CORS-open) and /pixel.png; a WebSocket on /ws;
// GET /hold answers only after the test's hold function has run (a page can
// wait there while the test inspects the program from outside).
// Listens on 127.0.0.1 at a port the system picks; ends with the object.
class LoopbackServer {
public:
    LoopbackServer() : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        m_port = m_acceptor.local_endpoint().port();
        m_thread = std::thread([this] { serve(); });
    }

    ~LoopbackServer() {
        boost::system::error_code ec;
        m_stopping = true;
        // shutdown() wakes a blocked accept() or read(); close() alone may not.
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        {
            std::lock_guard lock(m_mutex);
            for (int fd : m_fds)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : m_connections)
            if (t.joinable())
                t.join();
        m_acceptor.close(ec);
    }

    [[nodiscard]] unsigned short port() const { return m_port; }

    // Runs on the server's connection thread for each GET /hold.
    void set_hold(std::function<void()> hold) {
        std::lock_guard lock(m_mutex);
        m_hold = std::move(hold);
    }

private:
    void serve() {
        // Bounded: a test opens a handful of connections at most.
        for (int accepted = 0; accepted < 64 && !m_stopping; ++accepted) {
            boost::asio::ip::tcp::socket socket(m_io);
            boost::system::error_code ec;
            m_acceptor.accept(socket, ec);
            if (ec)
                return;
            {
                std::lock_guard lock(m_mutex);
                m_fds.push_back(socket.native_handle());
            }
            m_connections.emplace_back([this, s = std::move(socket)]() mutable { handle(std::move(s)); });
        }
    }

    void handle(boost::asio::ip::tcp::socket socket) {
        namespace http = boost::beast::http;
        namespace websocket = boost::beast::websocket;
        boost::system::error_code ec;
        socket.set_option(boost::asio::socket_base::keep_alive(false), ec);
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(socket, buffer, request, ec);
        if (ec)
            return;
        if (websocket::is_upgrade(request)) {
            websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
            ws.accept(request, ec);
            if (ec)
                return;
            ws.write(boost::asio::buffer(std::string("hello")), ec);
            boost::beast::flat_buffer incoming;
            ws.read(incoming, ec); // until the page closes
            return;
        }
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::access_control_allow_origin, "*");
        response.set(http::field::cache_control, "no-store");
        auto target = std::string(request.target());
        if (target == "/script.js") {
            response.set(http::field::content_type, "text/javascript");
            response.body() = "window.__loopbackScriptRan = true;";
        } else if (target == "/data.json") {
            response.set(http::field::content_type, "application/json");
            response.body() = R"({"ok":true})";
        } else if (target == "/hold") {
            std::function<void()> hold;
            {
                std::lock_guard lock(m_mutex);
                hold = m_hold;
            }
            if (hold)
                hold();
            response.set(http::field::content_type, "application/json");
            response.body() = "true";
        } else if (target == "/pixel.png") {
            response.body() = one_pixel_png();
        } else {
            response.result(http::status::not_found);
        }
        response.keep_alive(false);
        response.prepare_payload();
        http::write(socket, response, ec);
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    unsigned short m_port{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::vector<std::thread> m_connections;
    std::mutex m_mutex;
    std::vector<int> m_fds;
    std::function<void()> m_hold;
};

} // namespace roost::test
