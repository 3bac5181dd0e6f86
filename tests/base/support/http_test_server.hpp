/*
 * Plays the remote side of an HTTP exchange inside the test process. An acceptor thread gives each
 * connection its own thread, which parses a request, asks the handler for a Reply, records the
 * request and writes the reply's bytes unaltered. One mutex guards the flags, the recorded
 * requests and the connection bookkeeping, and one condition variable wakes both waiting tests and
 * stalled connections. The destructor joins these threads, so whatever the handler captures by
 * reference must outlive the server.
 */
#pragma once

// A small loopback HTTP/1.1 server for client tests: it listens on
// 127.0.0.1 port 0, optionally speaks TLS, records every request, and answers
// with whatever raw bytes the test's handler returns (so a test can announce
// one length and send another, send chunks, or stall mid-body).

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace roost::test {

// The casts matter because tolower() is undefined for negative char values, and the size check
// keeps std::equal from reading past the end of b.
inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Returns the first match when a header is repeated. An absent header gives nullopt, while one
    // sent without a value gives an empty string.
    std::optional<std::string> header(std::string_view name) const {
        for (auto const& [key, value] : headers) {
            if (equals_ignoring_case(key, name))
                return value;
        }
        return std::nullopt;
    }
};

struct Reply {
    enum class After {
        KeepAlive,
        Close,
        // Hold the connection open, sending nothing more, until release() or
        // the server's end.
        Stall,
    };

    std::string bytes;
    After after = After::KeepAlive;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Leaves out the blank line that ends the head, so the caller can append it together with the
// body.
inline std::string status_head(int status, HeaderList const& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Test\r\n";
    for (auto const& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    return head;
}

inline Reply reply(int status, std::string body, HeaderList headers = {}) {
    // Taken from the body, so a body of "hi" is announced as 2. It is added even if the caller
    // passed a length of its own; a deliberately wrong length needs a Reply built by hand.
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    return {status_head(status, headers) + "\r\n" + body};
}

inline Reply chunked_reply(int status, std::vector<std::string> const& chunks, HeaderList headers = {}) {
    headers.emplace_back("Transfer-Encoding", "chunked");
    std::string bytes = status_head(status, headers) + "\r\n";
    char size[32];
    for (auto const& chunk : chunks) {
        // A size of zero marks the end of a chunked body, so an empty chunk would cut the reply
        // short.
        if (chunk.empty())
            continue;
        // Chunk sizes are hexadecimal: 16 bytes are announced as 10.
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        bytes += size + chunk + "\r\n";
    }
    bytes += "0\r\n\r\n";
    return {bytes};
}

inline Reply redirect_reply(int status, std::string const& location) {
    return reply(status, "moved", {{"Location", location}});
}

class HttpTestServer {
public:
    using Handler = std::function<Reply(ReceivedRequest const&)>;

    struct Tls {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };

    explicit HttpTestServer(Handler handler, std::optional<Tls> tls = std::nullopt)
        : m_handler(std::move(handler)) {
        // Plain sends pass MSG_NOSIGNAL, but SSL_write() offers no such flag, so a client that
        // hangs up early could otherwise kill the process. The setting is process-wide and
        // outlasts the server.
        std::signal(SIGPIPE, SIG_IGN);
        if (tls) {
            m_tls = SSL_CTX_new(TLS_server_method());
            if (!m_tls || SSL_CTX_use_certificate_chain_file(m_tls, tls->certificate.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(m_tls, tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
                throw std::runtime_error("test server: TLS set-up failed");
        }
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, which getsockname() reads back, so servers
        // running side by side do not collide.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 64) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("test server: cannot listen");
        m_port = ntohs(address.sin_port);
        // Started last, because the threads use the listener, the TLS context and the handler
        // without taking the lock.
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    // The order matters. The flag is set before anything is woken, the acceptor is joined before
    // m_connections is walked so that no thread can still be added, and the TLS context is freed
    // once no thread uses it.
    ~HttpTestServer() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            // Shutting a socket down wakes a thread blocked on it. The descriptor stays with that
            // thread, whose finish() closes it.
            for (int fd : m_open)
                ::shutdown(fd, SHUT_RDWR);
        }
        m_changed.notify_all();
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        for (auto& thread : m_connections)
            thread.join();
        ::close(m_listener);
        if (m_tls)
            SSL_CTX_free(m_tls);
    }

    HttpTestServer(HttpTestServer const&) = delete;
    HttpTestServer& operator=(HttpTestServer const&) = delete;

    std::uint16_t port() const { return m_port; }

    std::string url(std::string_view path = "/") const {
        return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) +
               std::string(path);
    }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Counts accepted sockets, including those whose TLS handshake failed, and does not fall when
    // one closes. Comparing it with the number of requests shows whether a client reused its
    // connection.
    std::size_t connections() const {
        std::lock_guard lock(m_mutex);
        return m_connection_count;
    }

    // Blocks until `count` requests have arrived; the caller's watchdog bounds it.
    void wait_for_requests(std::size_t count) const {
        std::unique_lock lock(m_mutex);
        // A stopping server also ends the wait, so fewer than count requests may have arrived on
        // return.
        m_changed.wait(lock, [&] { return m_requests.size() >= count || m_stopping; });
    }

    // Lets every stalled connection go on (and close).
    void release() {
        {
            std::lock_guard lock(m_mutex);
            // Stays set, so a reply that asks to stall after this call does not wait.
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    struct Connection {
        int fd = -1;
        SSL* ssl = nullptr;

        // End of stream and errors both come back as -1, because the callers treat them alike: the
        // connection is over.
        long read(char* buffer, std::size_t size) const {
            if (ssl) {
                int n = SSL_read(ssl, buffer, static_cast<int>(size));
                return n > 0 ? n : -1;
            }
            auto n = ::recv(fd, buffer, size, 0);
            return n > 0 ? n : -1;
        }

        // send() may accept only part of the data, so the loop drops what was taken and offers the
        // rest.
        bool write(std::string_view bytes) const {
            while (!bytes.empty()) {
                long n = ssl ? SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()))
                             : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
            return true;
        }
    };

    void accept_loop() {
        for (;;) {
            int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard lock(m_mutex);
            // Tested under the lock the destructor sets it with. A new connection is therefore
            // either in m_open when the sockets are shut down, or closed here.
            if (m_stopping) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            if (fd < 0)
                continue;
            ++m_connection_count;
            // Registered before its thread starts, so the entry exists by the time finish()
            // removes it.
            m_open.insert(fd);
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        Connection connection{fd, nullptr};
        if (m_tls) {
            connection.ssl = SSL_new(m_tls);
            SSL_set_fd(connection.ssl, fd);
            if (SSL_accept(connection.ssl) != 1) {
                ERR_clear_error();
                finish(connection);
                return;
            }
        }
        // Lives across requests, since one read may also bring in the start of the next request.
        std::string buffer;
        for (;;) {
            auto request = read_request(connection, buffer);
            if (!request)
                break;
            // Called without the lock, so a handler may call requests(), which does not contain
            // this request yet. Handlers of different connections can run at the same time and
            // must guard what they share.
            Reply answer = m_handler(*request);
            {
                std::lock_guard lock(m_mutex);
                // Recorded before the reply is written, so a client that has its response can rely
                // on requests() including the request.
                m_requests.push_back(std::move(*request));
            }
            m_changed.notify_all();
            if (!connection.write(answer.bytes) || answer.after == Reply::After::Close)
                break;
            if (answer.after == Reply::After::Stall) {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_released || m_stopping; });
                break;
            }
        }
        finish(connection);
    }

    // The descriptor leaves m_open before it is closed. In the other order the kernel could hand
    // the same number to a new connection, whose entry would then be erased.
    void finish(Connection& connection) {
        if (connection.ssl) {
            SSL_shutdown(connection.ssl);
            SSL_free(connection.ssl);
        }
        {
            std::lock_guard lock(m_mutex);
            m_open.erase(connection.fd);
        }
        ::close(connection.fd);
    }

    // Returns nullopt when the connection ends before the request is complete. The body's size
    // comes from Content-Length alone; without that header the body is empty.
    static std::optional<ReceivedRequest> read_request(Connection const& connection, std::string& buffer) {
        char chunk[16384];
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            long n = connection.read(chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        ReceivedRequest request;
        // A view into buffer, so what is kept from it must be copied before the erase below.
        std::string_view head(buffer.data(), end);
        auto line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        auto first = line.find(' ');
        // For "GET /x HTTP/1.1" the spaces are at 3 and 6, which gives the method GET and the two
        // characters /x as the target.
        auto second = line.find(' ', first + 1);
        request.method = std::string(line.substr(0, first));
        request.target = std::string(line.substr(first + 1, second - first - 1));
        std::size_t content_length = 0;
        while (line_end != std::string_view::npos) {
            head.remove_prefix(line_end + 2);
            // Moved on before the colon test, so that a line without a colon is skipped and not
            // read again.
            line_end = head.find("\r\n");
            line = head.substr(0, line_end);
            auto colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            std::string name(line.substr(0, colon));
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            request.headers.emplace_back(name, std::string(value));
            if (equals_ignoring_case(name, "content-length"))
                content_length = std::stoul(std::string(value));
        }
        buffer.erase(0, end + 4);
        while (buffer.size() < content_length) {
            long n = connection.read(chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        request.body = buffer.substr(0, content_length);
        buffer.erase(0, content_length);
        return request;
    }

    Handler m_handler;
    // Null means plain HTTP; url() and serve() choose by it.
    SSL_CTX* m_tls = nullptr;
    int m_listener = -1;
    std::uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_released = false;
    std::vector<ReceivedRequest> m_requests;
    std::size_t m_connection_count = 0;
    std::set<int> m_open;
    // Threads that have finished stay here too, until the destructor joins them.
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

} // namespace roost::test
