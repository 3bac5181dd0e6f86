#pragma once

// A loopback HTTP + WebSocket server that stands in for the outside hosts of
// the web view's content security policy.

#include "gtk_test_support.hpp"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace roost::test {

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
