/*
 * Runs an HTTP and WebSocket server on a loopback address, with TLS and plain HTTP on the same
 * port, and lets fault rules bend its answers. An accepted socket goes to a Detector, which looks
 * at the first bytes and hands stream and buffer to an HttpSession. That session reads a request,
 * logs it, takes a matching fault, passes through hold, delay and answer, then writes and reads
 * again, or moves its stream into a WsSession on an upgrade. Each connection has its own strand,
 * and pending callbacks keep its session alive through shared pointers. Server::create binds,
 * start() begins accepting, and stop() joins the threads before Impl goes away.
 */
#include "tools/dev-service/server.hpp"

#include "base/service_clock.hpp"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <poll.h>
#include <thread>

namespace roost::dev {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Bounds the body of one request, which is collected in memory as a string; going over it is
// answered with 413 in on_read.
constexpr std::size_t request_body_limit = 32 * 1024 * 1024;
constexpr std::size_t request_header_limit = 64 * 1024;
// Counts from the moment it is set, not from the last byte. HttpSession sets it before a header is
// read and not again for the body, so a request has 60 seconds to arrive in full.
constexpr auto idle_timeout = 60s;
constexpr std::size_t chunk_size = 16 * 1024;

using PlainStream = beast::tcp_stream;
// Asio's own stream: Beast 1.81's wrapper refuses the buffered handshake
// under C++20 concepts.
using TlsStream = net::ssl::stream<beast::tcp_stream>;

bool is_loopback(net::ip::address const& address) {
    if (address.is_v4())
        return address.to_v4().to_bytes()[0] == 127;
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_bytes()[0] == 127;
    return v6.is_loopback();
}

} // namespace

std::expected<std::string, std::string> check_loopback_address(std::string_view text) {
    std::string candidate(text == "localhost" ? "127.0.0.1" : text);
    boost::system::error_code ec;
    auto address = net::ip::make_address(candidate, ec);
    if (ec)
        return std::unexpected("--bind " + std::string(text) + " is not an IP address");
    if (!is_loopback(address))
        return std::unexpected("--bind " + std::string(text) +
                               " is not a loopback address; dev-service only listens on 127.0.0.0/8 or ::1");
    return address.to_string();
}

// State shared by all connections, which hold plain references to it, so it must outlive every
// session. Members are destroyed from the bottom up: the acceptor goes before the io_context it is
// built on, and hooks are still there while the io_context destroys its pending handlers and the
// sessions they hold.
struct Server::Impl {
    ListenOptions options;
    ServerHooks hooks;
    net::io_context ioc;
    std::optional<ssl::context> tls_context;
    tcp::acceptor acceptor{ioc};
    std::string address;
    std::uint16_t port = 0;
    std::vector<std::thread> threads;
    std::atomic<bool> stopped = false;
    std::mutex stop_mutex;

    void do_accept();
};

namespace {

// Ends the TCP connection under any stream type without a TLS or WebSocket goodbye. Errors are
// dropped because the peer may be gone already. Closing makes operations still pending on the
// socket complete with an error, which is how other handlers learn of it.
template <class Stream>
void close_lowest(Stream& stream) {
    beast::error_code ec;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(stream).close();
}

// Gives an empty string when the socket no longer has a peer, for instance after a reset right
// after the accept.
std::string remote_of(tcp::socket const& socket) {
    beast::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    return ec ? std::string() : endpoint.address().to_string();
}

// Serialises an answer, applying a rule's wire damage. Answers the bytes and
// the length of the head within them.
struct WireAnswer {
    std::string bytes;
    std::size_t head_size = 0;
    bool close_after = false;
};

WireAnswer serialise(Response const& response, FaultRule const* fault, bool keep_alive, bool head_only) {
    WireAnswer out;
    std::string& w = out.bytes;
    w += "HTTP/1.1 " + std::to_string(response.status) + " ";
    w += reason_phrase(response.status);
    w += "\r\n";
    // Framing headers are worked out below from the body and the fault. Copying a handler's own
    // values as well could send two lengths that disagree.
    for (auto const& [name, value] : response.headers) {
        if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") ||
            iequals(name, "Connection"))
            continue;
        w += name + ": " + value + "\r\n";
    }
    bool chunked = (fault && fault->chunked_bytes) || response.chunked;
    // These faults leave the client unable to rely on where the answer ends, or replace the body
    // outright, so the connection is not reused. With a body of 100 bytes and truncate_at 40, the
    // head still declares 100, 40 bytes follow, and the close ends the wait for the other 60.
    bool damaged = fault && (fault->declared_length || fault->truncate_at || fault->chunked_bytes);
    if (chunked) {
        w += "Transfer-Encoding: chunked\r\n";
    } else if (response.status != 204 && response.status != 304) {
        std::size_t length = fault && fault->declared_length ? *fault->declared_length : response.body.size();
        w += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    out.close_after = !keep_alive || damaged;
    if (out.close_after)
        w += "Connection: close\r\n";
    w += "\r\n";
    // Everything up to here, including the blank line, counts as head; write_more uses this
    // boundary to slow the head without slowing the body.
    out.head_size = w.size();
    // An answer to HEAD keeps the Content-Length the body would have had, but sends none of the
    // body.
    if (head_only)
        return out;
    // Normal chunking sends the real body. An empty body skips the loop and leaves just the
    // closing zero chunk, which the client needs to see the end.
    if (chunked && !(fault && fault->chunked_bytes)) {
        for (std::size_t at = 0; at < response.body.size(); at += chunk_size) {
            std::size_t n = std::min(response.body.size() - at, chunk_size);
            char size_hex[32];
            std::snprintf(size_hex, sizeof size_hex, "%zx\r\n", n);
            w += size_hex;
            w.append(response.body, at, n);
            w += "\r\n";
        }
        w += "0\r\n\r\n";
    } else if (chunked) {
        std::size_t left = *fault->chunked_bytes;
        std::string filler(chunk_size, 'x');
        while (left > 0) {
            std::size_t n = std::min(left, chunk_size);
            char size_hex[32];
            std::snprintf(size_hex, sizeof size_hex, "%zx\r\n", n);
            w += size_hex;
            w.append(filler, 0, n);
            w += "\r\n";
            left -= n;
        }
        w += "0\r\n\r\n";
    } else if (fault && fault->truncate_at) {
        // The cut is capped at the body's size, so a rule that asks for more than there is sends
        // the whole body.
        w.append(response.body, 0, std::min(*fault->truncate_at, response.body.size()));
    } else {
        w += response.body;
    }
    return out;
}

Request to_request(http::request<http::string_body> const& req, std::string remote, bool tls) {
    Request out;
    out.method = std::string(req.method_string());
    out.target = std::string(req.target());
    // Splits at the first question mark and decodes nothing: /a?b=1?c gives path /a and query
    // b=1?c. Without a question mark, find returns npos and substr takes the whole target as the
    // path.
    auto q = out.target.find('?');
    out.path = out.target.substr(0, q);
    if (q != std::string::npos)
        out.query = out.target.substr(q + 1);
    for (auto const& field : req)
        out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    out.body = req.body();
    out.remote_address = std::move(remote);
    out.tls = tls;
    return out;
}

// One WebSocket connection after the upgrade.
template <class Stream>
class WsSession : public WsConnection, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    // Takes the stream over from the HttpSession along with its strand. Later calls from other
    // threads are posted to that strand, so the queue and the read and write flags are changed by
    // one handler at a time.
    WsSession(Stream&& stream) : m_ws(std::move(stream)) {}

    void accept(http::request<http::string_body> upgrade, WsCallbacks callbacks, bool malformed) {
        m_callbacks = std::move(callbacks);
        m_malformed = malformed;
        m_upgrade = std::move(upgrade);
        // Beast's WebSocket stream keeps its own timeouts, set on the next line. The deadline left
        // from HTTP would otherwise cut a healthy connection once it ran out.
        beast::get_lowest_layer(m_ws).expires_never();
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // Silenced by the handler already: the upgrade waits for the network.
        if (m_silent)
            return;
        start_accept();
    }

    // Writes an HTTP answer in place of the upgrade and closes.
    void refuse(std::string bytes) {
        // An Asio buffer merely points at the bytes, so the completion handler holds both the
        // string and the session until the write has ended.
        auto data = std::make_shared<std::string>(std::move(bytes));
        net::async_write(m_ws.next_layer(), net::buffer(*data),
                         [self = this->shared_from_this(), data](beast::error_code, std::size_t) {
                             close_lowest(self->m_ws.next_layer());
                         });
    }

    void send_text(std::string text) override {
        net::post(m_ws.get_executor(), [self = this->shared_from_this(), text = std::move(text)]() mutable {
            if (self->m_finished)
                return;
            self->m_queue.push_back(std::move(text));
            // A size of 1 means the queue was empty before this text. With more waiting, either a
            // write is in flight and its handler goes on to the next text, or the connection is
            // silent and resume() restarts the writing.
            if (self->m_queue.size() == 1 && !self->m_writing)
                self->do_write();
        });
    }

    void close(std::uint16_t code, std::string reason) override {
        net::post(m_ws.get_executor(), [self = this->shared_from_this(), code, reason = std::move(reason)]() {
            // The first close wins: its code and reason are sent and later calls do nothing.
            // finish() runs whether or not the closing handshake succeeds.
            if (self->m_finished || self->m_closing)
                return;
            self->m_closing = true;
            self->m_ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                                   [self](beast::error_code) { self->finish(); });
        });
    }

    void send_raw(std::string bytes) override {
        net::post(m_ws.get_executor(), [self = this->shared_from_this(), bytes = std::move(bytes)]() {
            auto data = std::make_shared<std::string>(bytes);
            // Writes beneath the WebSocket layer, so nothing adds a frame header: the caller's
            // bytes reach the peer as they are, which allows frames the library would refuse to
            // produce.
            net::async_write(self->m_ws.next_layer(), net::buffer(*data),
                             [self, data](beast::error_code, std::size_t) {});
        });
    }

    void drop() override {
        // What the dropped connection had sent after this is never read,
        // however much of it already waits in the stream's buffer.
        m_dropped = true;
        net::post(m_ws.get_executor(), [self = this->shared_from_this()]() {
            // The pending read fails and finishes the session; a write in
            // flight still owns its buffer until then.
            close_lowest(self->m_ws.next_layer());
        });
    }

    void silence() override {
        // The handler may silence a connection before its upgrade is
        // answered, on the thread that runs it.
        auto apply = [self = this->shared_from_this()] {
            if (!self->m_finished)
                self->m_silent = true;
        };
        // Before the upgrade is answered the flag is set directly, so that accept(), called right
        // after the handler returns, already sees it. Posted instead, it would arrive after
        // start_accept() and the upgrade would go out.
        if (!m_accept_started)
            return apply();
        net::post(m_ws.get_executor(), std::move(apply));
    }

    bool resume(bool answer_upgrade) override {
        // A false result means the upgrade is still unanswered and the caller did not ask for it
        // to be answered; nothing changes then. True means the resumption was queued, not that the
        // connection had been silent.
        if (!answer_upgrade && !m_accept_started)
            return false;
        net::post(m_ws.get_executor(), [self = this->shared_from_this()] {
            if (self->m_finished || !self->m_silent)
                return;
            self->m_silent = false;
            // The connection may have died during the silence, when nobody was told. Held texts
            // are then discarded and the session ends. If a read is still pending, closing the
            // socket makes it fail and its handler calls finish(); otherwise that has to happen
            // here.
            if (self->m_read_failed || self->peer_gone()) {
                self->m_held.clear();
                close_lowest(self->m_ws.next_layer());
                if (!self->m_reading)
                    self->finish();
                return;
            }
            if (!self->m_accept_started)
                return self->start_accept();
            // Held texts go out before a new read starts, which keeps them in the order they were
            // sent. If on_text asks for silence again, that is posted and takes effect after this
            // handler, so the loop is not interrupted.
            for (auto& text : std::exchange(self->m_held, {}))
                if (self->m_callbacks.on_text)
                    self->m_callbacks.on_text(text);
            // The flag is set only where no read is in flight, so this cannot start a second read
            // beside a pending one, which Beast does not allow.
            if (self->m_read_waiting)
                self->do_read();
            if (!self->m_queue.empty() && !self->m_writing)
                self->do_write();
        });
        return true;
    }

private:
    void start_accept() {
        // Set before the handshake starts: from here on silence() posts its change and resume() no
        // longer refuses.
        m_accept_started = true;
        m_ws.async_accept(m_upgrade,
                          [self = this->shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
    }

    // Whether the peer has closed or reset its end, whatever it sent before.
    bool peer_gone() {
        // While silent there may be no read pending to notice a close, so the kernel is asked.
        // POLLRDHUP reports a peer that shut its sending side even when unread data still waits,
        // and the zero timeout makes the call return at once. A failed poll counts as gone.
        pollfd poll_fd{beast::get_lowest_layer(m_ws).socket().native_handle(), POLLRDHUP, 0};
        if (::poll(&poll_fd, 1, 0) < 0)
            return true;
        return (poll_fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    void on_accept(beast::error_code ec) {
        if (ec)
            return finish();
        if (m_malformed) {
            // A text frame with every reserved bit set: no extension was
            // negotiated, so a conforming peer must fail the connection.
            auto data = std::make_shared<std::string>("\xF1\x05hello", 7);
            // The first byte, F1, is 1111 0001: final frame, three reserved bits, opcode 1 for
            // text. The second is the length 5, giving 2 + 5 = 7 bytes. They are written under the
            // WebSocket stream, which would frame them properly.
            net::async_write(m_ws.next_layer(), net::buffer(*data),
                             [self = this->shared_from_this(), data](beast::error_code, std::size_t) {
                                 // Let the peer fail the connection its own way:
                                 // stop sending, and drain what it still says.
                                 beast::error_code ignored;
                                 beast::get_lowest_layer(self->m_ws)
                                     .socket()
                                     .shutdown(tcp::socket::shutdown_send, ignored);
                                 // Set once and not renewed by drain(), so a peer that keeps
                                 // talking is still cut off after five seconds in total.
                                 beast::get_lowest_layer(self->m_ws).expires_after(5s);
                                 self->drain();
                             });
            return;
        }
        do_read();
    }

    // Reads and throws away raw bytes until the peer closes or the deadline passes; either one
    // arrives as an error and ends the session. The bytes are never committed to the buffer, so
    // the same space serves each round.
    void drain() {
        m_ws.next_layer().async_read_some(
            m_drain.prepare(4096), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                self->m_drain.clear();
                if (ec) {
                    close_lowest(self->m_ws.next_layer());
                    return self->finish();
                }
                self->drain();
            });
    }

    // A silent connection reads nothing: the next read waits for the network.
    void do_read() {
        if (m_silent) {
            m_read_waiting = true;
            return;
        }
        m_read_waiting = false;
        m_reading = true;
        m_ws.async_read(m_buffer, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            self->m_reading = false;
            // A read that was on its way when the network fell silent
            // delivers nothing until the network is back.
            if (ec && self->m_silent) {
                // The end of the connection is kept back rather than reported: on_close must not
                // fire while the network is meant to be silent. resume() finds this flag and
                // finishes the session.
                self->m_read_failed = true;
                return;
            }
            if (self->m_dropped)
                close_lowest(self->m_ws.next_layer());
            if (ec || self->m_dropped)
                return self->finish();
            // The text is copied out and the buffer emptied before the next read, because
            // async_read appends: the next message would otherwise begin with this one.
            std::string text = beast::buffers_to_string(self->m_buffer.data());
            self->m_buffer.consume(self->m_buffer.size());
            if (self->m_silent) {
                self->m_held.push_back(std::move(text));
                self->m_read_waiting = true;
                return;
            }
            if (self->m_callbacks.on_text)
                self->m_callbacks.on_text(text);
            self->do_read();
        });
    }

    // Sends the front of the queue, one text at a time, as Beast allows a single write in flight.
    // When silent it leaves the queue as it is for resume().
    void do_write() {
        if (m_silent)
            return;
        m_writing = true;
        m_ws.text(true);
        // The buffer points into the front element, so that element must stay until the handler
        // pops it. Adding to the back of a deque does not move it, which lets send_text() queue
        // more meanwhile.
        m_ws.async_write(net::buffer(m_queue.front()),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->m_writing = false;
                             if (ec || self->m_finished) {
                                 self->m_queue.clear();
                                 return self->finish();
                             }
                             self->m_queue.pop_front();
                             if (!self->m_queue.empty())
                                 self->do_write();
                         });
    }

    // Reached from failed reads and writes, from close() and from resume(); the flag makes
    // on_close run at most once.
    void finish() {
        if (m_finished)
            return;
        m_finished = true;
        // A write on its way owns the front of the queue until it ends.
        m_queue.erase(m_queue.begin() + (m_writing && !m_queue.empty() ? 1 : 0), m_queue.end());
        // The callback is moved out and the rest cleared before it runs. A callback that holds a
        // pointer to this session would otherwise keep both alive for good.
        auto on_close = std::move(m_callbacks.on_close);
        m_callbacks = {};
        if (on_close)
            on_close();
    }

    websocket::stream<Stream> m_ws;
    beast::flat_buffer m_buffer;
    beast::flat_buffer m_drain;
    // Kept as a member because a connection silenced by its handler answers the upgrade much
    // later, when resume() calls start_accept().
    http::request<http::string_body> m_upgrade;
    WsCallbacks m_callbacks;
    std::deque<std::string> m_queue;
    bool m_malformed = false;
    bool m_closing = false;
    bool m_finished = false;
    bool m_silent = false;
    // Read before the silence was applied, delivered after it.
    std::vector<std::string> m_held;
    bool m_read_failed = false;
    // Atomic because silence() and resume() read it on the caller's thread, outside the strand.
    std::atomic<bool> m_accept_started = false;
    // Set by drop() on the caller's thread before its close is posted, so a read completing on the
    // strand in between already discards its message.
    std::atomic<bool> m_dropped = false;
    bool m_reading = false;
    bool m_read_waiting = false;
    bool m_writing = false;
};

// One HTTP connection: reads requests one after another, applies fault rules,
// routes and writes the answers.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    // The buffer arrives with the bytes the Detector has read; without them the first request
    // would lose its beginning. The timer shares the stream's executor, so its handlers run on the
    // same strand. The peer's address is taken now, since it can no longer be asked for once the
    // peer has gone.
    HttpSession(Stream&& stream, beast::flat_buffer&& buffer, Server::Impl& server, bool tls)
        : m_stream(std::move(stream)), m_buffer(std::move(buffer)), m_server(server), m_tls(tls),
          m_timer(m_stream.get_executor()) {
        m_remote = remote_of(beast::get_lowest_layer(m_stream).socket());
    }

    void start() {
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            beast::get_lowest_layer(m_stream).expires_after(idle_timeout);
            // The handshake starts from the bytes already buffered, and its handler removes the
            // count it used, so TLS records are not later parsed as HTTP.
            m_stream.async_handshake(
                ssl::stream_base::server, m_buffer.data(),
                [self = this->shared_from_this()](beast::error_code ec, std::size_t used) {
                    if (ec)
                        return close_lowest(self->m_stream);
                    self->m_buffer.consume(used);
                    self->do_read();
                });
        } else {
            do_read();
        }
    }

private:
    void do_read() {
        // A Beast parser serves a single message, so each request gets a new one. The buffer
        // stays, as it may already hold the start of a following request.
        m_parser.emplace();
        m_parser->body_limit(request_body_limit);
        m_parser->header_limit(request_header_limit);
        beast::get_lowest_layer(m_stream).expires_after(idle_timeout);
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    // Clients such as libcurl announce larger bodies with "Expect:
    // 100-continue" and wait a while for the interim answer before sending.
    void on_header(beast::error_code ec) {
        // Errors share on_read's handling, so a Content-Length over the limit, which Beast reports
        // with the header, is still answered with 413.
        if (ec)
            return on_read(ec);
        auto const& head = m_parser->get();
        if (iequals(head[http::field::expect], "100-continue") && !m_parser->is_done()) {
            static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(m_stream, net::buffer(interim.data(), interim.size()),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec)
                                     return close_lowest(self->m_stream);
                                 self->read_body();
                             });
            return;
        }
        read_body();
    }

    void read_body() {
        http::async_read(
            m_stream, m_buffer, *m_parser,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            // The rest of the body is left unread, so the start of a next request could not be
            // found on this connection; it has to close after the answer.
            m_keep_alive = false;
            return write(Response::error(413, "payload_too_large", "The request body is too large."),
                         nullptr);
        }
        // Also the normal end of a kept-alive connection: the client closed it or sent nothing
        // until the deadline.
        if (ec)
            return do_close();
        auto& req = m_parser->get();
        m_keep_alive = req.keep_alive();
        m_request = to_request(req, m_remote, m_tls);
        bool upgrade = websocket::is_upgrade(req);

        // The test's own control calls stay out of the log, which records
        // what the client under test sent.
        if (m_request.path.starts_with("/__control/")) {
            // When control is off, or the peer is not on loopback, the answer is the same 404 as
            // for an unknown path. Control calls return before a fault is taken, so they neither
            // use up a rule nor suffer from one.
            if (!m_server.options.control || !is_remote_loopback())
                return write(Response::error(404, "not_found", "Nothing is served at this path."), nullptr);
            return write(m_server.hooks.control_routes->handle(m_request), nullptr);
        }

        LoggedRequest entry;
        entry.method = m_request.method;
        entry.target = m_request.target;
        entry.path = m_request.path;
        entry.headers = m_request.headers;
        entry.body_size = m_request.body.size();
        if (!m_request.body.empty())
            entry.body = m_request.body;
        entry.remote_address = m_remote;
        entry.tls = m_tls;
        entry.websocket = upgrade;
        if (auto token = m_request.bearer_token(); token && m_server.hooks.account_of_token)
            entry.account = m_server.hooks.account_of_token(*token);
        // Logged before any fault acts, so a request that is dropped or held still shows up. The
        // returned number lets the rule's id be added to the same entry afterwards.
        auto seq = m_server.hooks.log->add(std::move(entry));

        m_fault = m_server.hooks.faults->take(m_request.method, m_request.path, m_request.query);
        if (m_fault)
            m_server.hooks.log->set_fault(seq, m_fault->rule.id);
        m_upgrade = upgrade;
        step_hold();
    }

    bool is_remote_loopback() {
        beast::error_code ec;
        auto endpoint = beast::get_lowest_layer(m_stream).socket().remote_endpoint(ec);
        return !ec && is_loopback(endpoint.address());
    }

    // 1. Hold until a test releases the rule.
    void step_hold() {
        if (!m_fault || !m_fault->rule.hold)
            return step_delay();
        // Lifts the deadline left from reading, so the hold has no limit of its own; write() sets
        // a new one.
        beast::get_lowest_layer(m_stream).expires_never();
        auto executor = m_stream.get_executor();
        // The gate's callback holds the session, which keeps the connection open while nothing
        // else refers to it. The step is posted back to the strand, whichever thread opens the
        // gate.
        m_fault->gate->wait([self = this->shared_from_this(), executor]() {
            net::post(executor, [self]() { self->step_delay(); });
        });
    }

    // 2. Delay.
    void step_delay() {
        if (!m_fault || m_fault->rule.delay_ms == 0)
            return step_answer();
        beast::get_lowest_layer(m_stream).expires_never();
        m_timer.expires_after(std::chrono::milliseconds(m_fault->rule.delay_ms));
        m_timer.async_wait([self = this->shared_from_this()](beast::error_code) { self->step_answer(); });
    }

    // 3. Drop, force an answer, or route (and maybe drop its answer).
    void step_answer() {
        // Points into m_fault, which after_write() resets, so it must not be kept beyond the
        // answer; write() copies the delay it needs later into m_slow_ms.
        FaultRule const* fault = m_fault ? &m_fault->rule : nullptr;
        if (fault && fault->drop)
            return close_lowest(m_stream);
        // A forced status answers without routing, so the handler does not run and has no effects.
        // This comes before the upgrade check and so refuses WebSocket requests too.
        if (fault && fault->status) {
            Response forced;
            forced.status = *fault->status;
            forced.body = Faults::forced_body(*fault);
            forced.headers.emplace_back("Content-Type", fault->content_type.value_or("application/json"));
            for (auto const& header : fault->headers)
                forced.set_header(header.first, header.second);
            return write(std::move(forced), fault);
        }
        if (m_upgrade)
            return upgrade(fault);
        Response response = m_server.hooks.routes->handle(m_request);
        // The handler has run by now, so its changes stand although the client sees just a closed
        // connection: the case of an answer lost on the way, as opposed to drop above.
        if (fault && fault->drop_answer)
            return close_lowest(m_stream);
        if (fault) {
            for (auto const& header : fault->headers)
                response.set_header(header.first, header.second);
            // Replaces the body alone; the handler's status stays, and the length is computed
            // later from the new body.
            if (fault->body || fault->body_size)
                response.body = Faults::forced_body(*fault);
        }
        write(std::move(response), fault);
    }

    void upgrade(FaultRule const* fault) {
        // Looked up while this session still owns the stream, so an unknown path can get an
        // ordinary 404. Once the stream is moved below, any answer has to go through the
        // WsSession.
        auto* handler = m_server.hooks.routes->find_websocket(m_request);
        if (!handler)
            return write(Response::error(404, "not_found", "Nothing is served at this path."), nullptr);
        auto session = std::make_shared<WsSession<Stream>>(std::move(m_stream));
        // The handler gets the connection before the upgrade is answered, so it can keep it or
        // silence it. It returns either the callbacks for accept() or an HTTP answer, which
        // refuse() sends before closing.
        auto accepted = (*handler)(m_request, session);
        if (!accepted) {
            session->refuse(serialise(accepted.error(), nullptr, false, false).bytes);
            return;
        }
        session->accept(std::move(m_parser->release()), std::move(*accepted),
                        fault && fault->malformed_frame);
    }

    void write(Response response, FaultRule const* fault) {
        // As every origin server with a clock does; a rule's own Date stays.
        if (m_server.hooks.now_ms && !response.header("Date"))
            response.headers.emplace_back(
                "Date", format_http_date(WallTime{} + std::chrono::milliseconds(m_server.hooks.now_ms())));
        bool head_only = m_request.method == "HEAD";
        // The whole answer is built up front and moved into m_out, which must stay unchanged until
        // the last write ends, since the writes point into it.
        auto wire = serialise(response, fault, m_keep_alive, head_only);
        m_close_after = wire.close_after;
        m_out = std::move(wire.bytes);
        m_head_size = wire.head_size;
        m_written = 0;
        m_slow_ms = fault ? fault->slow_head_ms : 0;
        beast::get_lowest_layer(m_stream).expires_after(idle_timeout);
        write_more();
    }

    void write_more() {
        if (m_written >= m_out.size())
            return after_write();
        std::size_t n = m_out.size() - m_written;
        // With a slow head each byte is its own write. For a head of 100 bytes and 50 ms there are
        // pauses after bytes 1 to 99, about 4.95 seconds, and the body then follows in one write.
        if (m_slow_ms > 0 && m_written < m_head_size)
            n = 1;
        net::async_write(m_stream, net::buffer(m_out.data() + m_written, n),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t written) {
                             if (ec)
                                 return close_lowest(self->m_stream);
                             self->m_written += written;
                             if (self->m_slow_ms > 0 && self->m_written < self->m_head_size) {
                                 // The pauses may add up to more than the idle timeout, so the
                                 // deadline is lifted after the first slow byte.
                                 beast::get_lowest_layer(self->m_stream).expires_never();
                                 self->m_timer.expires_after(std::chrono::milliseconds(self->m_slow_ms));
                                 self->m_timer.async_wait([self](beast::error_code) { self->write_more(); });
                                 return;
                             }
                             self->write_more();
                         });
    }

    void after_write() {
        m_out.clear();
        // The fault belongs to one request; the next one on this connection takes its own.
        m_fault.reset();
        if (m_close_after)
            return do_close();
        do_read();
    }

    // TLS sends its closing message and waits up to five seconds for the peer's before closing.
    // Plain HTTP shuts the sending side, and the socket itself closes when the last reference to
    // the session goes.
    void do_close() {
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            beast::get_lowest_layer(m_stream).expires_after(5s);
            m_stream.async_shutdown(
                [self = this->shared_from_this()](beast::error_code) { close_lowest(self->m_stream); });
        } else {
            beast::error_code ec;
            m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        }
    }

    Stream m_stream;
    beast::flat_buffer m_buffer;
    Server::Impl& m_server;
    bool m_tls;
    std::string m_remote;
    net::steady_timer m_timer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    Request m_request;
    std::optional<FaultMatch> m_fault;
    bool m_keep_alive = true;
    bool m_upgrade = false;
    bool m_close_after = false;
    std::string m_out;
    std::size_t m_head_size = 0;
    std::size_t m_written = 0;
    std::uint64_t m_slow_ms = 0;
};

// Reads the first bytes of a connection to tell TLS from plain HTTP.
class Detector : public std::enable_shared_from_this<Detector> {
public:
    Detector(tcp::socket&& socket, Server::Impl& server) : m_stream(std::move(socket)), m_server(server) {}

    void run() {
        // The accept handler runs outside the new connection's strand, so the work is moved there
        // before the stream is touched.
        net::dispatch(m_stream.get_executor(), [self = shared_from_this()]() {
            self->m_stream.expires_after(idle_timeout);
            beast::async_detect_ssl(self->m_stream, self->m_buffer,
                                    [self](beast::error_code ec, bool tls) { self->on_detect(ec, tls); });
        });
    }

private:
    void on_detect(beast::error_code ec, bool tls) {
        if (ec)
            return close_lowest(m_stream);
        if (tls) {
            // Without a certificate a TLS client cannot be answered in a form it would understand,
            // so the connection is simply closed. Plain HTTP is accepted even when TLS is
            // configured.
            if (!m_server.tls_context)
                return close_lowest(m_stream);
            std::make_shared<HttpSession<TlsStream>>(TlsStream(std::move(m_stream), *m_server.tls_context),
                                                     std::move(m_buffer), m_server, true)
                ->start();
            return;
        }
        std::make_shared<HttpSession<PlainStream>>(std::move(m_stream), std::move(m_buffer), m_server, false)
            ->start();
    }

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    Server::Impl& m_server;
};

} // namespace

void Server::Impl::do_accept() {
    // The strand keeps the handlers of one connection from running at the same time, even with
    // several threads. One accept is pending at a time, and the handler starts the next one even
    // after an error, until the server is stopped.
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (stopped)
            return;
        if (!ec) {
            // Small frames (a room's operations, an echo) leave at once
            // instead of waiting on the peer's acknowledgement.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Detector>(std::move(socket), *this)->run();
        }
        do_accept();
    });
}

// Checks the options, loads the TLS files and listens, so a bad address, unreadable certificate or
// busy port comes back as a message before any thread starts. Clients that connect before start()
// wait in the kernel's backlog.
std::expected<std::unique_ptr<Server>, std::string> Server::create(ListenOptions const& options,
                                                                   ServerHooks hooks) {
    auto address = check_loopback_address(options.bind);
    if (!address)
        return std::unexpected(address.error());
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->hooks = std::move(hooks);

    if (options.tls_cert || options.tls_key) {
        if (!options.tls_cert || !options.tls_key)
            return std::unexpected("--tls-cert and --tls-key go together");
        impl->tls_context.emplace(ssl::context::tls_server);
        auto& ctx = *impl->tls_context;
        ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        boost::system::error_code ec;
        ctx.use_certificate_chain_file(options.tls_cert->string(), ec);
        if (ec)
            return std::unexpected("cannot read the TLS certificate " + options.tls_cert->string() + ": " +
                                   ec.message());
        ctx.use_private_key_file(options.tls_key->string(), ssl::context::pem, ec);
        if (ec)
            return std::unexpected("cannot read the TLS key " + options.tls_key->string() + ": " +
                                   ec.message());
    }

    boost::system::error_code ec;
    tcp::endpoint endpoint(net::ip::make_address(*address), options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    // Lets a restarted server bind again while old connections on the port are still in TIME_WAIT.
    if (!ec)
        impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        impl->acceptor.bind(endpoint, ec);
    if (!ec)
        impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        return std::unexpected("cannot listen on " + *address + " port " + std::to_string(options.port) +
                               ": " + ec.message());
    impl->address = *address;
    // Read back from the socket because the requested port may be 0, for which the system picks a
    // free one.
    impl->port = impl->acceptor.local_endpoint().port();
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Server::~Server() {
    stop();
}

std::uint16_t Server::port() const {
    return m_impl->port;
}

std::string const& Server::address() const {
    return m_impl->address;
}

bool Server::tls() const {
    return m_impl->tls_context.has_value();
}

void Server::start() {
    // The pending accept gives the io_context work. Started without any, run() would return at
    // once and the threads would end.
    m_impl->do_accept();
    int n = std::max(1, m_impl->options.threads);
    for (int i = 0; i < n; ++i)
        m_impl->threads.emplace_back([this]() { m_impl->ioc.run(); });
}

// May be called again, as the destructor does: the exchange lets the first call do the work, and a
// second caller waits at the mutex until that is done. It must not run on one of the server's own
// threads, which would then join itself.
void Server::stop() {
    std::lock_guard lock(m_impl->stop_mutex);
    if (m_impl->stopped.exchange(true))
        return;
    net::post(m_impl->acceptor.get_executor(), [this]() {
        beast::error_code ec;
        m_impl->acceptor.close(ec);
    });
    m_impl->ioc.stop();
    for (auto& thread : m_impl->threads) {
        if (thread.joinable())
            thread.join();
    }
    // Held requests keep their sessions alive; they must go while the
    // io_context that owns their sockets still exists.
    m_impl->hooks.faults->abandon_holds();
}

void Server::wait_for_signal() {
    // Uses its own io_context, so it blocks the calling thread independently of the server. The
    // single wait is its only work, so run() returns after the first SIGINT or SIGTERM; while the
    // set exists, these signals do not end the process.
    net::io_context signals_ioc;
    net::signal_set signals(signals_ioc, SIGINT, SIGTERM);
    signals.async_wait([](beast::error_code, int) {});
    signals_ioc.run();
}

} // namespace roost::dev
