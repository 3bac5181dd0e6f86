/*
 * Runs the loopback half of the browser sign-in on non-blocking sockets.
 * obtain_token_through_browser binds a listener, puts its port and state into the login URL,
 * starts the browser and then blocks in serve_until_callback. That loop collects bytes per
 * connection and lets classify_sign_in_request decide between the callback and a 404, checking
 * against the same port and state that went into the URL. sign_in_callback_token finally turns the
 * callback into a token or an error. A listener serves one sign-in: each return from
 * serve_until_callback leaves it closed, and a further call fails at once.
 */
#include "app-native/auth_listener.hpp"

#include "base/text.hpp"
#include "base/try.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace roost {

namespace {

constexpr std::size_t max_request_bytes = 4'096;
constexpr std::string_view callback_path = "/auth/done";
// Used both to build the return address and to read the callback, so the two cannot drift apart.
constexpr std::string_view state_key = "state";

CommandError auth_failed(std::string_view message) {
    return command_error_new("auth_failed", message);
}

// HTTP header names ignore case. Only A to Z are folded, without regard to the locale; other bytes
// must be equal as they are.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// In constant time, so that how much of a guess was right shows nowhere.
bool state_matches(std::optional<std::string> const& given, std::string_view expected) {
    // The sizes must be compared first, because sodium_memcmp reads expected.size() bytes from
    // both sides. An empty expected state is refused outright, since comparing zero bytes would
    // count as a match.
    return !expected.empty() && given && given->size() == expected.size() &&
           sodium_memcmp(given->data(), expected.data(), expected.size()) == 0;
}

// The message goes into the page unescaped, so pass fixed text only, as sign_in_page_response
// does. The page is built before the headers because Content-Length needs its size in bytes.
std::string html_response(std::string_view message) {
    std::string page = "<!doctype html><meta charset=\"utf-8\"><title>TARNOCK ROOST</title>"
                       "<style>html{background:#070a0c;color:#e6eef4;font:16px/1.5 system-ui,sans-serif}"
                       "div{margin:18vh auto;max-width:26em;text-align:center}"
                       "b{color:#ff9d2e;letter-spacing:.12em}</style>"
                       "<div><p><b>TARNOCK ROOST</b></p><p>";
    page += message;
    page += "</p></div>";
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    out += std::to_string(page.size());
    out += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    out += page;
    return out;
}

// Sends what it can before the time runs out; failures are ignored because
// the browser's side of the exchange does not change the flow.
void send_all(int fd, std::string_view bytes, MonotonicClock const& clock, MonotonicTime until,
              std::chrono::milliseconds slice) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a connection the browser has closed into an error;
        // otherwise SIGPIPE would by default end the process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The socket's buffer is full. The wait lasts one slice at most before send is tried and
        // the clock read again; poll's own result is not needed, as the next send shows what
        // happened.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && clock.now() < until) {
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, static_cast<int>(slice.count()));
            continue;
        }
        return;
    }
}

} // namespace

std::string auth_steam_login_url(std::string_view base, std::uint16_t port, std::string_view state) {
    while (base.ends_with('/'))
        base.remove_suffix(1);
    std::string return_address = "http://127.0.0.1:" + std::to_string(port);
    return_address += "?";
    return_address += state_key;
    return_address += "=";
    // The state is encoded here as a query value and again below as part of the whole address, so
    // the service gets the address back intact after decoding once. A state "a+b" becomes "a%2Bb"
    // here and "a%252Bb" in the URL.
    return_address += percent_encode_component(state);
    std::string url(base);
    url += "/api/auth/steam/login?to=";
    url += percent_encode_component(return_address);
    return url;
}

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
    auto value = form_query_value(query, key);
    if (!value)
        return std::nullopt;
    return utf8_decode_lossy(*value);
}

std::string steam_sign_in_error_text(std::string_view code) {
    if (code == "cancelled")
        return "Steam sign-in was cancelled";
    if (code == "bad_return" || code == "bad_return_to")
        return "The sign-in came back to the wrong address";
    if (code == "steam_rejected")
        return "Steam did not confirm the sign-in";
    if (code == "not_configured")
        return "Sign-in is not configured on the server yet";
    // An unknown code is shown as it came, so "x" gives "Steam sign-in failed (x)".
    return "Steam sign-in failed (" + std::string(code) + ")";
}

// A token wins over an error code, and an empty token counts as none: "steam=&error=cancelled"
// gives the message for cancelled.
std::expected<std::string, CommandError> sign_in_callback_token(SignInCallback const& callback) {
    if (callback.steam && !callback.steam->empty())
        return *callback.steam;
    if (callback.error)
        return std::unexpected(auth_failed(steam_sign_in_error_text(*callback.error)));
    return std::unexpected(auth_failed("Steam sign-in returned nothing usable"));
}

SignInRequestVerdict classify_sign_in_request(std::string_view request, std::uint16_t port,
                                              std::string_view state) {
    auto head_end = request.find("\r\n\r\n");
    if (head_end == std::string_view::npos)
        return {};
    // Keeps the line break of the last header line, so each line in head ends in one and the
    // search for the request line cannot fail. For "GET / HTTP/1.1" with no headers, head_end is
    // 14, head is 16 bytes long, and nothing is left after the request line is removed.
    std::string_view head = request.substr(0, head_end + 2);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);

    // Method, target, version; the target is matched as sent, never decoded.
    std::string const line_text = utf8_decode_lossy(request_line);
    // Two words are enough; the version is not looked at.
    auto words = split_white_space(line_text);
    if (words.size() < 2 || words[0] != "GET")
        return {};
    std::string_view target = words[1];
    auto question = target.find('?');
    std::string_view path = target.substr(0, question);
    // Without a "?" the position is npos, and npos + 1 wraps to 0, which would make the whole
    // target the query. The path above needs no such care, as substr cuts npos to the end.
    std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    if (path != callback_path)
        return {};

    // Exactly one Host, naming the listener as the login URL did.
    std::string const expected_host = "127.0.0.1:" + std::to_string(port);
    int hosts = 0;
    bool host_ok = false;
    while (!head.empty()) {
        auto end = head.find("\r\n");
        std::string_view line = head.substr(0, end);
        head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        if (ascii_iequals(line.substr(0, colon), "host")) {
            // host_ok remembers only the last Host line, so the count is what refuses a request
            // with two of them, whichever comes last. A request without Host leaves the count at 0
            // and is refused as well.
            ++hosts;
            host_ok = trim_ows(line.substr(colon + 1)) == expected_host;
        }
    }
    if (hosts != 1 || !host_ok)
        return {};
    if (!state_matches(query_param(query, state_key), state))
        return {};

    // Both values may be absent. It is still the callback, and sign_in_callback_token then reports
    // that nothing usable came back.
    return {SignInCallback{query_param(query, "steam"), query_param(query, "error")}};
}

std::string sign_in_not_found_response() {
    return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: "
           "close\r\n\r\n";
}

std::string sign_in_page_response(bool succeeded) {
    return html_response(succeeded ? "Signed in. You can close this tab."
                                   : "Sign-in did not complete. You can close this tab and try again.");
}

std::expected<SignInListener, CommandError> SignInListener::bind(SignInListenerOptions options) {
    auto failed = [] {
        return std::unexpected(command_error_new("auth_listener", "Steam sign-in could not start."));
    };
    // Drawn before the socket exists, so a failure here leaves no descriptor to close.
    auto state = new_sign_in_state();
    if (!state)
        return failed();
    // Non-blocking is required: serve_until_callback accepts until the system reports EAGAIN, and
    // a blocking socket would hang there. SOCK_CLOEXEC keeps the descriptor out of programs this
    // process executes.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return failed();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // Port 0 asks the system for a free port, and getsockname then writes the chosen one into
    // address. From listen on, connections queue in the kernel, so a browser that returns before
    // serving starts is not turned away.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return failed();
    }
    return SignInListener(fd, ntohs(address.sin_port), std::move(*state), std::move(options));
}

// The source is left with -1, so only one of the two objects closes the socket.
SignInListener::SignInListener(SignInListener&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_port(other.m_port), m_state(std::move(other.m_state)),
      m_options(other.m_options) {}

SignInListener& SignInListener::operator=(SignInListener&& other) noexcept {
    // Closing comes first, or the socket held so far would leak. The self check keeps an
    // assignment to itself from closing the socket it should keep.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_port = other.m_port;
        m_state = std::move(other.m_state);
        m_options = other.m_options;
    }
    return *this;
}

SignInListener::~SignInListener() {
    close();
}

void SignInListener::close() {
    // The member is set to -1 as it closes, so calling this again does nothing. Closing the same
    // number twice could hit a descriptor opened in between.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

MonotonicClock const& SignInListener::clock() const {
    return m_options.clock ? *m_options.clock : system_monotonic_clock();
}

namespace {

// One accepted connection while its request is read, each within its own
// bound, so that an idle one holds up nothing but itself.
struct PendingRequest {
    // Set to -1 once the request is closed; serve_until_callback drops such entries after its
    // pass.
    int fd = -1;
    std::string bytes;
    MonotonicTime until;
};

// Browsers open spare connections at will; past this many at once the
// oldest gives way to the newest.
constexpr std::size_t max_open_requests = 16;

void close_request(PendingRequest& request) {
    if (request.fd >= 0)
        ::close(std::exchange(request.fd, -1));
}

// A request that fills the bound without a blank line also counts as complete.
// classify_sign_in_request finds no end of headers in it, so it gets the 404.
bool request_complete(PendingRequest const& request) {
    return request.bytes.size() >= max_request_bytes || request.bytes.find("\r\n\r\n") != std::string::npos;
}

// Reads what the connection has now; false once it has closed, failed or
// sent all it may.
bool read_available(PendingRequest& request) {
    char buffer[1024];
    while (!request_complete(request)) {
        // Asks for no more than the room left: with 4,000 bytes held, at most 96. The loop
        // condition keeps that room above zero, so a result of 0 means that the other side has
        // closed.
        ssize_t n =
            ::recv(request.fd, buffer, std::min(sizeof buffer, max_request_bytes - request.bytes.size()), 0);
        if (n > 0) {
            request.bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // True only when the socket is merely empty for now; a close or a real error gives false.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return false;
}

} // namespace

std::expected<SignInCallback, CommandError> SignInListener::serve_until_callback(MonotonicTime deadline) {
    if (m_fd < 0)
        return std::unexpected(auth_failed("sign-in listener failed"));
    std::vector<PendingRequest> open;
    auto close_all = [&] {
        for (auto& request : open)
            close_request(request);
        open.clear();
        close();
    };
    auto broken = [&] {
        close_all();
        return std::unexpected(auth_failed("sign-in listener failed"));
    };
    while (true) {
        // 1. Every connection that is waiting, then whatever each has sent:
        // a callback already here is served even past the deadline.
        while (true) {
            int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0) {
                // ECONNABORTED means a client left before it was accepted, which says nothing
                // about the listener itself.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return broken();
                break;
            }
            // Entries are added at the back and removed in place, so the front is the oldest. With
            // 16 open, the next arrival closes that one without an answer.
            if (open.size() >= max_open_requests) {
                close_request(open.front());
                open.erase(open.begin());
            }
            open.push_back({connection, {}, clock().now() + m_options.request_timeout});
        }
        // One reading serves the request bounds and the deadline in this pass. The deadline is
        // tested only after the reads below, which is why a callback that has already arrived
        // still counts.
        MonotonicTime const now = clock().now();
        for (auto& request : open) {
            bool const more = read_available(request);
            // A request that ran out of time falls through with whatever it has sent; without the
            // end of its headers it gets the 404.
            if (more && now < request.until)
                continue;
            // 2. Read up to the end of its headers, closed, or out of time.
            SignInRequestVerdict verdict = classify_sign_in_request(request.bytes, m_port, m_state);
            std::string const answer =
                verdict.callback
                    ? sign_in_page_response(sign_in_callback_token(*verdict.callback).has_value())
                    : sign_in_not_found_response();
            // Sending gets a time bound of its own, so a request that used up its reading time can
            // still be answered.
            send_all(request.fd, answer, clock(), clock().now() + m_options.request_timeout,
                     m_options.poll_slice);
            ::shutdown(request.fd, SHUT_WR);
            // Marks the entry with -1 instead of erasing it, which would invalidate the loop over
            // open. The mark also leaves it out of the goodbye to the others below.
            close_request(request);
            if (verdict.callback) {
                // The others are told there is nothing here, as far as
                // their sockets take it at once; none is waited for.
                std::string const not_found = sign_in_not_found_response();
                for (auto& other : open)
                    if (other.fd >= 0) {
                        (void)::send(other.fd, not_found.data(), not_found.size(),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
                        ::shutdown(other.fd, SHUT_WR);
                    }
                close_all();
                // The verdict owns its strings, so they remain valid after close_all has cleared
                // the requests.
                return std::move(*verdict.callback);
            }
        }
        std::erase_if(open, [](PendingRequest const& request) { return request.fd < 0; });

        // 3. Nothing yet: the caller's reasons to stop, then a wait for any of them.
        if (m_options.give_up) {
            // Asked before the deadline is tested, so the caller's reason is the one reported when
            // both apply.
            if (auto reason = m_options.give_up()) {
                close_all();
                return std::unexpected(std::move(*reason));
            }
        }
        if (now >= deadline) {
            close_all();
            return std::unexpected(auth_failed("Steam sign-in timed out"));
        }
        // Rebuilt on each pass because the set of connections changes. The listener goes in first,
        // and the check of waits.front() below relies on that.
        std::vector<pollfd> waits;
        waits.push_back({m_fd, POLLIN, 0});
        for (auto const& request : open)
            waits.push_back({request.fd, POLLIN, 0});
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The shorter of the time left and the slice: with 30 ms left and a slice of 50 the wait
        // is 30. Less than a millisecond left is cut to 0 here and raised to 1 in the call, so the
        // loop does not spin.
        int const wait = static_cast<int>(std::min(left, m_options.poll_slice).count());
        // An interrupted wait is no failure; the next pass looks at everything afresh.
        if (::poll(waits.data(), waits.size(), std::max(wait, 1)) < 0 && errno != EINTR)
            return broken();
        if (waits.front().revents & (POLLERR | POLLNVAL))
            return broken();
    }
}

std::expected<std::string, CommandError> obtain_token_through_browser(std::string_view service_base,
                                                                      OpenInBrowser const& open_in_browser,
                                                                      SignInListenerOptions options) {
    auto browser_failed = [] {
        return command_error_new("auth_browser", "The system browser could not be opened.");
    };
    // The browser's verdict is asked at every wait slice, beside the
    // caller's own reason to give up; it is known only once the browser has
    // been started, after the listener is bound.
    auto verdict = std::make_shared<BrowserVerdict>();
    // The listener stores this function before the browser starts, so it holds the verdict through
    // a shared pointer and sees the value assigned later. The caller's own give_up is moved inside
    // and is asked whenever the browser has not failed.
    options.give_up = [verdict, browser_failed,
                       give_up = std::move(options.give_up)]() -> std::optional<CommandError> {
        if (*verdict) {
            // Only a definite false ends the wait. An empty answer means the opener is still
            // running, and true means the callback may yet come.
            if (std::optional<bool> handed = (*verdict)(); handed && !*handed)
                return browser_failed();
        }
        return give_up ? give_up() : std::nullopt;
    };
    // Must be taken before options is moved into bind. It refers to the clock itself and not to
    // the options, so it stays valid afterwards.
    MonotonicClock const& clock = options.clock ? *options.clock : system_monotonic_clock();
    auto listener = TRY(SignInListener::bind(std::move(options)));
    std::string const url = auth_steam_login_url(service_base, listener.port(), listener.state());
    *verdict = open_in_browser(url);
    // The listener is already bound here; its destructor closes it on this return.
    if (!*verdict)
        return std::unexpected(browser_failed());
    // Counted from the return of open_in_browser, so time spent binding and starting the browser
    // does not shorten the user's 300 s.
    MonotonicTime const deadline = clock.now() + sign_in_browser_deadline;
    auto callback = TRY(listener.serve_until_callback(deadline));
    return sign_in_callback_token(callback);
}

} // namespace roost
