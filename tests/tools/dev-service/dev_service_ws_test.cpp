// WebSocket on the dev-service port: the echo route, and the malformed frame
// that a fault rule sends in place of the session.

#include "base/http.hpp"
#include "support/dev_service.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using roost::test::DevServiceProcess;
using namespace std::chrono_literals;

// A failed connect is stored in the handshake code as well. Both codes start out as success, so a
// run cut off by the deadline looks free of errors; check the received text or an expected error
// too.
struct Exchange {
    beast::error_code handshake;
    beast::error_code read;
    std::string received;
};

// Connects, sends one text frame and reads one; the io_context's run_for is
// the watchdog.
// An empty `text` reads without writing first.
Exchange echo_once(std::uint16_t port, std::string const& text) {
    // Declared first and so destroyed last, after the stream that uses it. The handlers run only
    // inside run_one_for below, while the locals they refer to are still alive.
    net::io_context ioc;
    websocket::stream<beast::tcp_stream> ws(ioc);
    Exchange out;
    bool done = false;
    beast::flat_buffer buffer;
    // Five seconds for the handshake, five for an idle connection, and no keep-alive pings.
    ws.set_option(websocket::stream_base::timeout{5s, 5s, false});
    beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
            if (ec) {
                out.handshake = ec;
                done = true;
                return;
            }
            ws.async_handshake("127.0.0.1:" + std::to_string(port), "/ws/echo", [&](beast::error_code ec) {
                out.handshake = ec;
                if (ec) {
                    done = true;
                    return;
                }
                auto read = [&]() {
                    ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
                        out.read = ec;
                        out.received = beast::buffers_to_string(buffer.data());
                        done = true;
                    });
                };
                if (text.empty())
                    return read();
                // The read lambda is captured by copy: it is a local of the handshake handler,
                // which has returned by the time the write completes.
                ws.async_write(net::buffer(text), [&, read](beast::error_code ec, std::size_t) {
                    if (ec) {
                        out.read = ec;
                        done = true;
                        return;
                    }
                    read();
                });
            });
        });
    // Each call runs at most one handler or gives up after 100 ms, so both the done flag and the
    // deadline are checked again in between.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline)
        ioc.run_one_for(100ms);
    return out;
}

TEST(DevServiceWebSocket, EchoAndMalformedFrame) {
    auto service = DevServiceProcess::start();
    ASSERT_TRUE(service) << service.error();

    auto fine = echo_once(service->port(), "hello room");
    EXPECT_FALSE(fine.handshake) << fine.handshake.message();
    EXPECT_FALSE(fine.read) << fine.read.message();
    EXPECT_EQ(fine.received, "hello room");

    auto client = roost::http::Client::create({});
    ASSERT_TRUE(client);
    auto rule = (*client)->send(
        roost::http::Request::with_json(roost::http::Method::Post, service->http_base() + "/__control/faults",
                                        R"({"path":"/ws/echo","malformedFrame":true})"));
    ASSERT_TRUE(rule && rule->status == 200);

    // The malformed frame arrives without any message from the client, so this exchange only
    // reads.
    auto broken = echo_once(service->port(), "");
    EXPECT_FALSE(broken.handshake) << broken.handshake.message();
    // The handshake succeeds and the error comes from reading the frame: Beast reports this code
    // when reserved header bits are set that no extension has claimed.
    EXPECT_EQ(broken.read, websocket::error::bad_reserved_bits) << broken.read.message();
    EXPECT_TRUE(broken.received.empty());

    // The rule was for one connection only.
    auto after = echo_once(service->port(), "again");
    // The same route echoes again, which shows the rule was used up by the broken connection.
    EXPECT_EQ(after.received, "again");
}

} // namespace
