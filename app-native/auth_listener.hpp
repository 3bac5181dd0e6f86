#pragma once

// The loopback end of the browser sign-in.
//
// The flow opens a listener on 127.0.0.1 (a port the system picks), sends the
// browser to the service's Steam login page with the listener as its return
// address, and waits for the browser to come back to /auth/done with the
// session token (`steam`) or an error code (`error`).
//
// The port is no secret: any local process, or a web page that probes
// loopback ports, can reach it. So every listener draws a fresh random
// `state` that only the return address carries, and only a GET of /auth/done
// whose Host is exactly 127.0.0.1:<port> and whose `state` is that value
// counts as the callback. Anything else (a favicon, a stray page, a request
// under another host name, a callback someone else made up to sign the user
// into their own account) gets a 404 and the flow keeps waiting. A request is
// read up to the end of its headers, at most 4 KiB and for at most 5 s.
// Connections are read side by side, each within its own bound: a browser's
// spare connection that never sends a request holds up nothing but itself.
// Neither the token nor the state is ever logged.

#include "base/command_error.hpp"
#include "base/random.hpp"
#include "base/time.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace roost {

// <base without trailing "/">/api/auth/steam/login?to=http%3A%2F%2F127.0.0.1%3A<port>%3Fstate%3D<state>:
// the return address is the listener's root with the state as its query,
// which the service keeps when it sends the browser back to /auth/done.
[[nodiscard]] std::string auth_steam_login_url(std::string_view base, std::uint16_t port,
                                               std::string_view state);

// The sign-in's state: `new_sign_in_state` (base/random.hpp).

// The decoded value of the first `key=` piece of a query ("+" is a space, a
// "%" without two hex digits stays as it is, invalid UTF-8 becomes U+FFFD).
[[nodiscard]] std::optional<std::string> query_param(std::string_view query, std::string_view key);

// The message for a callback's error code.
[[nodiscard]] std::string steam_sign_in_error_text(std::string_view code);

struct SignInCallback {
    std::optional<std::string> steam;
    std::optional<std::string> error;
};

// The token of a callback, or auth_failed with the callback's error text, or
// "Steam sign-in returned nothing usable".
[[nodiscard]] std::expected<std::string, CommandError> sign_in_callback_token(SignInCallback const& callback);

// What the listener does with one request it has read.
struct SignInRequestVerdict {
    // Present for the callback, absent for a request that gets the 404.
    std::optional<SignInCallback> callback;
};

// The rules above for the bytes of one request (up to the end of its headers),
// for the listener on `port` that expects `state`.
[[nodiscard]] SignInRequestVerdict classify_sign_in_request(std::string_view request, std::uint16_t port,
                                                            std::string_view state);

// The answers written to the browser.
[[nodiscard]] std::string sign_in_not_found_response();
[[nodiscard]] std::string sign_in_page_response(bool succeeded);

struct SignInListenerOptions {
    MonotonicClock const* clock = nullptr; // the system clock when unset
    std::chrono::milliseconds request_timeout{std::chrono::seconds(5)};
    // How often a wait looks at the clock again (so a test's manual clock is seen).
    std::chrono::milliseconds poll_slice{std::chrono::milliseconds(50)};
    // Asked at every wait slice: an error ends the wait with it and closes
    // the listener, so an abandoned sign-in frees its worker at once instead
    // of holding it until the browser deadline.
    std::function<std::optional<CommandError>()> give_up;
};

class SignInListener {
public:
    // Bound to 127.0.0.1 with a port the system picks and a state of its own;
    // auth_listener "Steam sign-in could not start." when that fails.
    [[nodiscard]] static std::expected<SignInListener, CommandError> bind(SignInListenerOptions options = {});

    SignInListener(SignInListener&& other) noexcept;
    SignInListener& operator=(SignInListener&& other) noexcept;
    SignInListener(SignInListener const&) = delete;
    ~SignInListener();

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    // What the return address carries and the callback must bring back.
    [[nodiscard]] std::string const& state() const { return m_state; }

    // Serves connections until the callback has been answered, then closes the
    // listener. A connection already waiting is served even past the deadline.
    // auth_failed "Steam sign-in timed out" when the deadline passes first,
    // "sign-in listener failed" when the listener breaks. Blocking; one thread.
    [[nodiscard]] std::expected<SignInCallback, CommandError> serve_until_callback(MonotonicTime deadline);

    void close();

private:
    SignInListener(int fd, std::uint16_t port, std::string state, SignInListenerOptions options)
        : m_fd(fd), m_port(port), m_state(std::move(state)), m_options(std::move(options)) {}
    [[nodiscard]] MonotonicClock const& clock() const;

    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::string m_state;
    SignInListenerOptions m_options;
};

// ---- the browser part of a sign-in ----

inline constexpr std::chrono::seconds sign_in_browser_deadline{300};

// What is known of a hand-over of the login URL to the browser: empty while
// the opener still runs (an opener that starts a browser can stay running
// until the browser closes), then true when it handed the address over and
// false when it failed.
using BrowserVerdict = std::function<std::optional<bool>()>;

// Starts handing the login URL to the user's browser and answers at once
// with a way to learn the verdict, however late it comes; an empty function
// when the browser could not be started at all. Whether a window opens is not
// observed.
using OpenInBrowser = std::function<BrowserVerdict(std::string_view url)>;

// Binds the listener, starts the browser on the service's login page with the
// listener as its return address, and serves the callback at once, while the
// browser's verdict is learned beside it: a browser that fails before the
// callback has come ends the wait with auth_browser, whenever it fails. The
// wait lasts 300 s from the browser's start. Answers the session token, or
// auth_listener, auth_browser or auth_failed. The listener is closed on every
// way out. Blocking: runs on a worker.
[[nodiscard]] std::expected<std::string, CommandError>
obtain_token_through_browser(std::string_view service_base, OpenInBrowser const& open_in_browser,
                             SignInListenerOptions options = {});

} // namespace roost
