#pragma once

// The one HTTP client of the program, on libcurl.
//
// A `Client` carries the settings that stay fixed for one kind of peer: its
// time-outs, the cap on an answer's body, its redirect policy and the trusted
// certificates. Calls are blocking and meant for worker threads; one client may
// be used from several threads at once (each call takes its own transfer
// handle from a small pool, so connections to the same peer are reused).
//
// Safety rules the client enforces on every call, whatever the caller asks:
//   * TLS is always verified, against the system store plus, optionally, one
//     extra CA file (tests use this for their throw-away CA).
//   * A request that carries credentials (a bearer token, an `Authorization`
//     header, or a user name in the URL) never follows a redirect, and goes
//     only over https or plain http to this machine; anything else is refused
//     before a connection is attempted.
//   * Header names and values with control characters are refused before a
//     header is built.
//   * A body larger than the cap is refused as soon as it is announced
//     (Content-Length), or as soon as the streamed bytes pass it.
//   * A POST, PATCH or DELETE is sent once: it goes over a connection of its
//     own, so an answer lost after the peer ran it is an error to the caller,
//     never a second send behind its back. GET and PUT may be sent again
//     when a kept connection turns out closed before any answer.
//   * Error texts never contain a header value or the URL: they may reach the
//     user and the log.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roost::http {

enum class ErrorKind {
    ClientUnavailable,   // libcurl could not be opened, or the CA files not read
    InvalidUrl,          // not an absolute http/https URL with a host
    InvalidHeader,       // a header name or value (or the bearer token) that cannot be sent
    InsecureCredentials, // credentials to a plain-http host that is not this machine
    ConnectFailed,       // name resolution or the connection failed
    TimedOut,            // the connect or the total time-out ran out
    Tls,                 // handshake or certificate verification failed
    TooLargeAnnounced,   // the answer announced a body above the cap
    TooLargeStreamed,    // the body grew past the cap while it was read
    RedirectRefused,     // a redirect left the allowed schemes
    TooManyRedirects,    // more redirects than the policy allows
    Cancelled,           // the caller's cancel token fired
    Aborted,             // a stream callback asked to stop
    Transfer,            // the connection broke or the answer was malformed
    Status,              // made by `status_error` for callers that refuse an answer by its status
    Other,
};

[[nodiscard]] std::string_view to_string(ErrorKind kind);

struct [[nodiscard]] Error {
    ErrorKind kind = ErrorKind::Other;
    // A complete sentence for the user; never names the URL or a header value.
    std::string message;
    // The transport's own diagnostic for the log (it may name the host, never a
    // header value); empty when there is nothing beyond `message`.
    std::string detail;
};

template <typename T>
using Result = std::expected<T, Error>;

// Set from any thread; a transfer that uses the token ends with
// `ErrorKind::Cancelled` at once: the cancel wakes the transfer's wait.
class CancelToken {
public:
    void cancel() {
        m_cancelled.store(true, std::memory_order_release);
        std::lock_guard lock(m_mutex);
        if (m_wake)
            m_wake();
    }
    [[nodiscard]] bool cancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    // The client's side: what wakes the transfer that uses the token now
    // (empty when none runs).
    void set_wake(std::function<void()> wake) const {
        std::lock_guard lock(m_mutex);
        m_wake = std::move(wake);
    }

private:
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_mutex;
    mutable std::function<void()> m_wake;
};

enum class Method { Get, Post, Put, Patch, Delete };

[[nodiscard]] std::string_view to_string(Method method);

struct Header {
    std::string name;
    std::string value;
};

// Response headers in arrival order, looked up by name ignoring ASCII case.
class Headers {
public:
    void add(std::string name, std::string value);
    void clear() { m_entries.clear(); }

    // The first header of that name.
    [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const&;
    std::optional<std::string_view> get(std::string_view name) && = delete;
    [[nodiscard]] std::vector<std::string_view> get_all(std::string_view name) const&;
    std::vector<std::string_view> get_all(std::string_view name) && = delete;
    [[nodiscard]] bool contains(std::string_view name) const;

    [[nodiscard]] std::span<Header const> entries() const& { return m_entries; }
    std::span<Header const> entries() && = delete;

private:
    std::vector<Header> m_entries;
};

struct Request {
    Method method = Method::Get;
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    // Sent as "Authorization: Bearer <token>". Makes the request a credentialed one.
    std::optional<std::string> bearer_token;
    // Replaces the client's total time-out for this request only.
    std::optional<std::chrono::milliseconds> timeout;
    // Replaces the client's body cap for this request only.
    std::optional<std::uint64_t> max_body_bytes;
    // Borrowed for the duration of the call.
    CancelToken const* cancel = nullptr;

    [[nodiscard]] static Request get(std::string url);
    [[nodiscard]] static Request del(std::string url);
    // A request with a JSON text as its body and the matching Content-Type.
    [[nodiscard]] static Request with_json(Method method, std::string url, std::string json);

    Request& header(std::string name, std::string value);
    Request& bearer(std::string token);
};

struct ResponseHead {
    int status = 0;
    Headers headers;
    // The URL that gave this answer, after the redirects that were followed.
    std::string url;
    // The body length the answer announced, if it announced one.
    std::optional<std::uint64_t> content_length;

    [[nodiscard]] bool is_success() const { return status >= 200 && status <= 299; }
};

struct Response : ResponseHead {
    std::string body;
};

struct Progress {
    std::uint64_t downloaded = 0;
    // The announced body length, 0 when the answer announced none.
    std::uint64_t total = 0;
};

enum class Continue { Yes, No };

struct StreamHandler {
    // Called once, when the final answer's head has arrived and before any body
    // byte; `Continue::No` ends the call with `ErrorKind::Aborted`. Optional.
    std::function<Continue(ResponseHead const&)> on_head;
    // Called for each chunk of the body, with the count so far including it.
    std::function<Continue(std::string_view chunk, Progress progress)> on_chunk;
};

struct RedirectPolicy {
    enum class Schemes {
        // Every hop keeps the first URL's scheme.
        Same,
        // From https only to https; from http to http or https.
        NoDowngrade,
    };

    // 0: a redirect answer is returned as it is, and never followed.
    std::uint32_t max_redirects = 0;
    Schemes schemes = Schemes::NoDowngrade;

    [[nodiscard]] static RedirectPolicy none() { return {}; }
    [[nodiscard]] static RedirectPolicy follow(std::uint32_t max, Schemes schemes = Schemes::NoDowngrade) {
        return {max, schemes};
    }
};

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // Bounds the whole call, from the first connect to the last body byte,
    // redirects included.
    std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
    std::uint64_t max_body_bytes = 16 * 1024 * 1024;
    RedirectPolicy redirects = RedirectPolicy::none();
    std::optional<std::string> user_agent;
    // One more trusted CA (PEM), on top of the system store. Verification is
    // never turned off; this is how tests trust their own CA.
    std::optional<std::filesystem::path> extra_ca_file;
    // The PEM bundle that stands for the system store; the libcurl default
    // (the distribution's bundle) when unset.
    std::optional<std::filesystem::path> system_ca_file;
};

class Client {
public:
    [[nodiscard]] static Result<std::unique_ptr<Client>> create(ClientOptions options = {});
    ~Client();

    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    // The whole answer, body held in memory up to the cap. Any status is an
    // answer; only transport failures are errors.
    [[nodiscard]] Result<Response> send(Request const& request);

    // The body handed to `handler` chunk by chunk, under the same cap.
    [[nodiscard]] Result<ResponseHead> stream(Request const& request, StreamHandler const& handler);

    [[nodiscard]] ClientOptions const& options() const { return m_options; }

    struct Pool;

private:
    Client(ClientOptions options, std::string ca_blob);
    Result<ResponseHead> run(Request const& request, StreamHandler const* handler, std::string* body);

    ClientOptions m_options;
    // Empty when the libcurl default store is used as it is.
    std::string m_ca_blob;
    std::unique_ptr<Pool> m_pool;
};

// For callers that treat an answer outside 200 to 299 as a failure: "The
// server answered with status 404." (the URL is left out, as in every error).
[[nodiscard]] Error status_error(ResponseHead const& head);

// True for "localhost", 127.0.0.0/8 and ::1 (as a URL host, with or without
// the brackets).
[[nodiscard]] bool is_loopback_host(std::string_view host);

} // namespace roost::http
