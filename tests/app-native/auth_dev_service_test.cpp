// The browser sign-in against the stand-in web service: a scripted browser
// (curl following the service's redirect) comes back to the loopback listener,
// and the token it brings passes the profile check.

#include "app-native/auth.hpp"
#include "app-native/auth_listener.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "support/dev_service.hpp"
#include "support/dev_service_suite.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace roost {
namespace {

using namespace std::chrono_literals;
using test::DevServiceProcess;

// Runs curl with `args` and answers its exit status and what it printed.
struct CurlResult {
    // Stays -1 when curl could not be started or was ended by a signal, which keeps both apart
    // from curl's own exit codes, where 0 is success.
    int status = -1;
    std::string output;
};

// The page body goes to `out_file` and is read back after curl has exited; if no file was written,
// the output is just empty. The 20 second limit on curl also bounds the blocking waitpid below.
CurlResult run_curl(std::vector<std::string> args, std::filesystem::path const& out_file) {
    args.insert(args.begin(), {"curl", "--silent", "--max-time", "20", "--output", out_file.string()});
    // These pointers lead into the strings of `args`, so `args` must not change between here and
    // the spawn.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    CurlResult result;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return result;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    std::ifstream in(out_file);
    result.output.assign(std::istreambuf_iterator<char>(in), {});
    return result;
}

// A raw connection to the listener that sends `bytes` (possibly nothing) and
// keeps the socket open until closed.
struct RawConnection {
    // Is -1 when the connection was refused; the tests use that to see that a listener has gone.
    int fd = -1;
    explicit RawConnection(std::uint16_t port, std::string_view bytes = {}) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where a SIGPIPE would
        // end the whole test program.
        if (!bytes.empty())
            (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    std::string read_all() const {
        std::string out;
        char buffer[512];
        ssize_t n = 0;
        // Blocks until the listener closes its end or the connection fails, so a return also shows
        // that the listener has let go of this connection.
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }
    ~RawConnection() {
        if (fd >= 0)
            ::close(fd);
    }
};

class SignInFlow : public test::TlsDevServiceSuite<SignInFlow> {
protected:
    void SetUp() override {
        ASSERT_NE(s_service, nullptr);
        http::ClientOptions options;
        options.total_timeout = 10s;
        auto made = http::Client::create(options);
        ASSERT_TRUE(made);
        m_control = std::move(*made);
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/roost-signin-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_check.extra_ca_file = DevServiceProcess::ca_file();
        m_check.connect_timeout = 2s;
        m_check.request_timeout = 10s;
    }
    void TearDown() override {
        (void)m_control->send(http::Request::del(base() + "/__control/faults"));
        std::error_code ignored;
        // With the error code the removal does not throw, so a leftover file cannot fail a test
        // that has passed.
        std::filesystem::remove_all(m_dir, ignored);
    }
    static std::string base() { return s_service->http_base(); }

    // Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed request
    // is recorded as a test failure and gives the caller an empty body.
    std::string control(std::string const& path, std::string const& body) {
        auto answer = m_control->send(http::Request::with_json(http::Method::Post, base() + path, body));
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
        if (!answer)
            return {};
        EXPECT_TRUE(answer->is_success()) << answer->status << " " << answer->body;
        return answer->body;
    }
    // Gives an empty string when the answer does not parse or has no string under "token", so
    // callers assert that the result is not empty before they use it.
    std::string new_account_token(std::string const& account) {
        auto made = json::parse(control("/__control/accounts", account));
        EXPECT_TRUE(made);
        auto const* token = made ? made->find("token") : nullptr;
        return token && token->is_string() ? token->as_string() : std::string();
    }

    // The scripted browser, on a thread of its own, and the listener's outcome.
    struct BrowserRun {
        std::expected<SignInCallback, CommandError> outcome;
        CurlResult browser;
    };
    // serve_until_callback blocks its caller until the browser comes back, so curl has to run on
    // another thread. The login address carries the listener's port and state, and curl follows
    // the redirect from the service to that port.
    BrowserRun sign_in_through_browser(SignInListener& listener) {
        std::string const url = auth_steam_login_url(base() + "/", listener.port(), listener.state());
        auto browser = std::async(std::launch::async, [url, out = m_dir / "page.html"] {
            return run_curl({"--location", "--max-redirs", "2", url}, out);
        });
        // Watchdog: a lost browser fails the test instead of hanging it.
        auto outcome = listener.serve_until_callback(std::chrono::steady_clock::now() + 30s);
        // The listener's outcome is already settled here; get() then waits for curl to finish
        // writing the page, which its own time limit bounds.
        return {std::move(outcome), browser.get()};
    }

    std::unique_ptr<http::Client> m_control;
    std::filesystem::path m_dir;
    ProfileCheckOptions m_check;
};

TEST_F(SignInFlow, BrowserComesBackWithATokenThatPassesTheProfileCheck) {
    auto listener = SignInListener::bind();
    ASSERT_TRUE(listener);
    // A stray request first: it gets the 404 and the flow keeps waiting.
    std::string stray_answer;
    {
        // The stray request is connected and sent before anyone serves, so it waits in the
        // socket's queue ahead of the browser's callback.
        RawConnection stray(listener->port(), "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Serving runs on its own thread because read_all below blocks this one until the listener
        // has answered and closed the stray connection.
        auto served = std::async(std::launch::async, [&] { return sign_in_through_browser(*listener); });
        stray_answer = stray.read_all();
        auto run = served.get();
        ASSERT_TRUE(run.outcome) << run.outcome.error().message;
        EXPECT_EQ(run.browser.status, 0);
        EXPECT_NE(run.browser.output.find("Signed in. You can close this tab."), std::string::npos);

        auto token = sign_in_callback_token(*run.outcome);
        ASSERT_TRUE(token);
        auto user = fetch_steam_user(base(), *token, m_check);
        ASSERT_TRUE(user) << user.error().message;
        EXPECT_EQ(user->sid, "76561190000000001");
        EXPECT_EQ(user->name, "Roost Developer");
    }
    EXPECT_TRUE(stray_answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << stray_answer;

    // The listener is gone once the callback was answered.
    RawConnection late(listener->port());
    // Nothing listens on the port any more, so the connect is refused and fd stays -1.
    EXPECT_EQ(late.fd, -1);
}

TEST_F(SignInFlow, CallbacksWithoutTheAttemptsStateAreRefusedAndTheFlowKeepsWaiting) {
    // A page or process that found the port tries to sign the user into its
    // own account with a real token of the service.
    std::string const forged = new_account_token(R"({"sid":"76561190000000066","name":"Intruder"})");
    ASSERT_FALSE(forged.empty());
    auto listener = SignInListener::bind();
    // A second live attempt supplies a state that is well formed and current, but belongs to
    // another listener.
    auto other_attempt = SignInListener::bind();
    ASSERT_TRUE(listener && other_attempt);
    std::string const host = "\r\nHost: 127.0.0.1:" + std::to_string(listener->port()) + "\r\n\r\n";
    // Changing just the last character keeps the length the same, so a check of length or prefix
    // alone would let this state through.
    std::string wrong = listener->state();
    wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
    // In order: no state, an empty one, one wrong in its last character, one from the other
    // attempt, the right one short of its first character, and an error report without a state.
    // The last shows that even a cancellation must carry the state, or any local page could end
    // the sign-in.
    std::string const refused[] = {
        "GET /auth/done?steam=" + forged + " HTTP/1.1" + host,
        "GET /auth/done?state=&steam=" + forged + " HTTP/1.1" + host,
        "GET /auth/done?state=" + wrong + "&steam=" + forged + " HTTP/1.1" + host,
        "GET /auth/done?state=" + other_attempt->state() + "&steam=" + forged + " HTTP/1.1" + host,
        "GET /auth/done?state=" + listener->state().substr(1) + "&steam=" + forged + " HTTP/1.1" + host,
        "GET /auth/done?error=cancelled HTTP/1.1" + host,
    };
    // Held by pointer so that growing the vector moves pointers and each socket is closed exactly
    // once.
    std::vector<std::unique_ptr<RawConnection>> forgeries;
    for (auto const& request : refused)
        forgeries.push_back(std::make_unique<RawConnection>(listener->port(), request));

    // The forged requests are already connected at this point, so the flow has to get past them to
    // reach the real callback.
    auto run = sign_in_through_browser(*listener);
    ASSERT_TRUE(run.outcome) << run.outcome.error().message;
    for (std::size_t i = 0; i < forgeries.size(); ++i) {
        std::string const answer = forgeries[i]->read_all();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << i << ": " << answer;
        EXPECT_EQ(answer.find("Signed in."), std::string::npos) << i;
    }
    auto token = sign_in_callback_token(*run.outcome);
    ASSERT_TRUE(token);
    // The account is checked as well as the token: the user must be the service's own ...0001, not
    // the ...0066 that the forged token stands for.
    EXPECT_NE(*token, forged);
    auto user = fetch_steam_user(base(), *token, m_check);
    ASSERT_TRUE(user) << user.error().message;
    EXPECT_EQ(user->sid, "76561190000000001");
    EXPECT_NE(run.browser.output.find("Signed in. You can close this tab."), std::string::npos);
}

TEST_F(SignInFlow, CancelledSignInShowsTheFailurePage) {
    // Makes the service send the browser back with an error in place of a token.
    control("/__control/signin", R"({"error":"cancelled"})");
    auto listener = SignInListener::bind();
    ASSERT_TRUE(listener);
    auto run = sign_in_through_browser(*listener);
    // The outcome holds a value even though the sign-in failed, because a callback with the right
    // state did arrive. The failure appears when sign_in_callback_token reads that callback.
    ASSERT_TRUE(run.outcome);
    auto token = sign_in_callback_token(*run.outcome);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), command_error_new("auth_failed", "Steam sign-in was cancelled"));
    EXPECT_EQ(run.browser.output.find("Signed in."), std::string::npos);
    EXPECT_NE(run.browser.output.find("did not complete"), std::string::npos);
}

TEST_F(SignInFlow, SilentConnectionDoesNotHoldTheFlow) {
    SignInListenerOptions options;
    // A short bound in real time, as no manual clock is set here: the listener may wait this long
    // for a request before it turns to the next connection.
    options.request_timeout = 200ms;
    auto listener = SignInListener::bind(options);
    ASSERT_TRUE(listener);
    RawConnection silent(listener->port());
    ASSERT_NE(silent.fd, -1);
    auto run = sign_in_through_browser(*listener);
    ASSERT_TRUE(run.outcome) << run.outcome.error().message;
    EXPECT_TRUE(sign_in_callback_token(*run.outcome));
    // The silent connection gets an answer too, although it never asked for anything; read_all
    // returns because the listener closes it.
    EXPECT_TRUE(silent.read_all().starts_with("HTTP/1.1 404"));
}

// A browser's spare connection, opened first and never used: the callback
// that comes on the next one is served while the spare one still waits (on
// a clock that never moves, its own bound never runs out).
TEST_F(SignInFlow, ASpareConnectionThatSendsNothingHoldsUpNoCallback) {
    // Time stands still until the test advances it, so the listener cannot get past the idle
    // connections by letting their bounds run out.
    ManualMonotonicClock clock;
    SignInListenerOptions options;
    options.clock = &clock;
    options.poll_slice = 5ms;
    auto listener = SignInListener::bind(options);
    ASSERT_TRUE(listener);
    RawConnection spare(listener->port());
    ASSERT_NE(spare.fd, -1);
    // A request broken off in the middle, so the flow is tried against a half-sent request as well
    // as against a connection with no bytes at all.
    RawConnection half(listener->port(), "GET /auth/done?state=");
    ASSERT_NE(half.fd, -1);
    std::string const url = auth_steam_login_url(base() + "/", listener->port(), listener->state());
    // The listener serves on another thread because curl runs on this one and needs the callback
    // answered before it can return.
    auto served =
        std::async(std::launch::async, [&] { return listener->serve_until_callback(clock.now() + 300s); });
    auto browser = run_curl({"--location", "--max-redirs", "2", url}, m_dir / "page.html");
    // Watchdog only: the callback is served as it comes.
    bool const in_time = served.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(in_time) << "the callback waited for the spare connection";
    // A listener that did wait is let go, one bound after another.
    for (int i = 0; i < 100 && served.wait_for(50ms) != std::future_status::ready; ++i)
        clock.advance(10s);
    // In the worst case the loop has moved the clock 100 times by 10 s, which is 1000 s and well
    // past the 300 s deadline, so a failing run ends here with an error and does not hang.
    auto outcome = served.get();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(sign_in_callback_token(*outcome));
    EXPECT_EQ(browser.status, 0);
    EXPECT_NE(browser.output.find("Signed in."), std::string::npos);
    // The listener is gone, and the connections it had not served were told
    // there is nothing here, without a wait for them.
    EXPECT_TRUE(spare.read_all().starts_with("HTTP/1.1 404")) << "the spare connection";
    // The temporary connection tries the old port again and must be refused.
    EXPECT_EQ(RawConnection(listener->port()).fd, -1);
}

TEST_F(SignInFlow, DeadlineEndsTheWaitButAWaitingCallbackIsServedFirst) {
    ManualMonotonicClock clock;
    SignInListenerOptions options;
    options.clock = &clock;
    options.poll_slice = 5ms;
    // A fixed point in time, 300 s after the clock's start, and not a span counted from the call
    // to serve_until_callback.
    MonotonicTime const deadline = clock.now() + 300s;

    auto listener = SignInListener::bind(options);
    ASSERT_TRUE(listener);
    // The token "a.b" is made up: the listener passes on what the callback brings, and no profile
    // check follows in this test.
    std::string const callback =
        "GET /auth/done?state=" + listener->state() +
        "&steam=a.b HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(listener->port()) + "\r\n\r\n";
    RawConnection waiting(listener->port(), callback);
    // The deadline is one second past before serving even begins, yet the callback already in the
    // socket's queue must still be taken.
    clock.advance(301s);
    auto outcome = listener->serve_until_callback(deadline);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->steam, "a.b");

    auto idle = SignInListener::bind(options);
    ASSERT_TRUE(idle);
    auto waited =
        std::async(std::launch::async, [&] { return idle->serve_until_callback(clock.now() + 300s); });
    // A wait in real time: with the manual clock at rest the listener must still be waiting. It
    // also gives the other thread time to read the clock for its deadline before the clock moves.
    EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
    // The clock stands at 301 s, so the deadline is 601 s, and this step lands exactly on it:
    // reaching the deadline is enough to end the wait.
    clock.advance(300s);
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    auto timed_out = waited.get();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), command_error_new("auth_failed", "Steam sign-in timed out"));
}

TEST_F(SignInFlow, BrowserFlowTimesFromTheBrowserStartAndClosesOnEveryWayOut) {
    ManualMonotonicClock clock;
    SignInListenerOptions options;
    options.clock = &clock;
    options.poll_slice = 5ms;

    // The command may have waited long before the browser started: the
    // deadline counts from the start, so the callback still lands.
    std::future<CurlResult> browser;
    std::string first_url;
    // The second argument stands in for opening the system browser. It is handed the login address
    // and returns a verdict through which the flow can ask how the browser fared.
    auto token = obtain_token_through_browser(
        base() + "/",
        [&](std::string_view url) {
            first_url = url;
            // The clock jumps while the browser is still being opened, so a deadline taken before
            // that moment would have lost 400 s already.
            clock.advance(400s);
            // The address is copied into the task because curl's thread runs on after this
            // callback has returned, when the view may no longer be valid.
            browser = std::async(std::launch::async, [u = std::string(url), out = m_dir / "page.html"] {
                return run_curl({"--location", u}, out);
            });
            // A verdict with a function that yields no value: the browser was started and there is
            // nothing to report yet, so the flow goes on waiting. The empty verdict further down
            // means that it could not be started.
            return BrowserVerdict([] { return std::optional<bool>(); });
        },
        options);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(browser.get().status, 0);
    auto user = fetch_steam_user(base(), *token, m_check);
    ASSERT_TRUE(user) << user.error().message;

    // A browser that cannot be started ends the flow, and its listener with it.
    std::uint16_t port = 0;
    std::string url;
    auto refused = obtain_token_through_browser(
        base(),
        [&](std::string_view opened) {
            url = opened;
            // The return address sits percent-encoded in the login address, so its last "%3A" is
            // the colon before the port. Skipping those three characters leaves text such as
            // "40123%2F", and stoi stops at the percent sign and gives 40123.
            port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind("%3A") + 3)));
            return BrowserVerdict();
        },
        options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), command_error_new("auth_browser", "The system browser could not be opened."));
    ASSERT_NE(port, 0);
    // The flow has returned its error, and the port it had bound must be closed by then.
    EXPECT_EQ(RawConnection(port).fd, -1);

    // Each flow sent its own state, and nothing else beside the return address.
    auto state_of = [](std::string const& login) {
        // This is "?state=" in percent-encoded form, 11 characters long, hence the 11 below. The
        // rest of the address is taken to its very end, so anything appended after the state would
        // show up as a wrong length.
        auto at = login.find("%3Fstate%3D");
        return at == std::string::npos ? std::string() : login.substr(at + 11);
    };
    EXPECT_EQ(state_of(first_url).size(), 43u) << first_url;
    EXPECT_EQ(state_of(url).size(), 43u) << url;
    EXPECT_NE(state_of(first_url), state_of(url));
    // A bare ampersand would mean a second parameter for the service itself; the login address may
    // have only the return address.
    EXPECT_EQ(url.find('&'), std::string::npos) << url;
}

TEST_F(SignInFlow, ProfileCheckOverHttpsWithAFreshAccount) {
    // The spaces around the name must come back untouched, and the expiry, 1 January 2100, lies
    // beyond the signed 32-bit range, so it survives only in a wider type.
    std::string const token = new_account_token(
        R"({"sid":"76561190000000042","name":"  Spaced  ","avatar":"https://a.test/x.jpg","exp":4102444800})");
    ASSERT_FALSE(token.empty());
    // The two extra slashes check that the base address is joined to the path correctly whatever
    // it ends in. The https connection relies on the extra CA file set in SetUp.
    auto user = fetch_steam_user(s_service->https_base() + "//", token, m_check);
    ASSERT_TRUE(user) << user.error().message;
    EXPECT_EQ(user->sid, "76561190000000042");
    EXPECT_EQ(user->name, "  Spaced  ");
    EXPECT_EQ(user->avatar, "https://a.test/x.jpg");
    EXPECT_EQ(user->exp, 4102444800);
}

TEST_F(SignInFlow, ProfileCheckErrors) {
    auto error_of = [&](std::string const& token) {
        auto user = fetch_steam_user(base(), token, m_check);
        // An unexpected success becomes an error with the code "<ok>", which equals none of the
        // expected ones, so the comparison fails with a readable value.
        return user ? CommandError{"<ok>", "", false, {}} : user.error();
    };
    EXPECT_EQ(error_of("not.known"),
              (CommandError{"unauthorized", "Steam session expired. Sign in again.", false, {}}));

    // The account is valid and far from its expiry, so each failure below comes from the fault
    // rule and not from the token.
    std::string const token =
        new_account_token(R"({"sid":"76561190000000043","name":"Sam","exp":4102444800})");
    struct Case {
        std::string rule;
        CommandError error;
    };
    // A 403 means the session is over, while 500 and 404 are service trouble that may be retried.
    // The size limit is 65536 bytes: one byte more is too large, with a declared length or in
    // chunks, and exactly 65536 passes that check and then fails as a profile. The last two bodies
    // are well-formed JSON, but one is null and the other expired one second into 1970.
    Case const cases[] = {
        {R"({"path":"/api/me","status":403})",
         {"unauthorized", "Steam session expired. Sign in again.", false, {}}},
        {R"({"path":"/api/me","status":500})",
         {"auth_service", "Steam profile check returned status 500.", true, {}}},
        {R"({"path":"/api/me","status":404})",
         {"auth_service", "Steam profile check returned status 404.", true, {}}},
        {R"({"path":"/api/me","status":200,"bodySize":65537})",
         {"invalid_response", "Steam profile response was too large.", false, {}}},
        {R"({"path":"/api/me","status":200,"chunkedBytes":65537})",
         {"invalid_response", "Steam profile response was too large.", false, {}}},
        {R"({"path":"/api/me","status":200,"bodySize":65536})",
         {"invalid_response", "Steam profile response was invalid.", false, {}}},
        {R"({"path":"/api/me","status":200,"body":"null"})",
         {"invalid_response", "Steam profile response was invalid.", false, {}}},
        {R"({"path":"/api/me","status":200,"body":"{\"sid\":\"76561190000000043\",\"name\":\"Sam\",\"exp\":1}"})",
         {"invalid_response", "Steam profile response was invalid.", false, {}}},
    };
    for (auto const& c : cases) {
        // Each rule is removed again after its case, so that no answer is shaped by the rule of
        // the case before.
        control("/__control/faults", c.rule);
        EXPECT_EQ(error_of(token), c.error) << c.rule;
        (void)m_control->send(http::Request::del(base() + "/__control/faults"));
    }

    // Here the connection breaks with no answer at all, which is a network error worth retrying.
    control("/__control/faults", R"({"path":"/api/me","drop":true})");
    auto dropped = error_of(token);
    EXPECT_EQ(dropped.code, "network");
    EXPECT_TRUE(dropped.retryable);
    // The message must not carry the service's address, which the text of a transport error could
    // easily bring along.
    EXPECT_EQ(dropped.message.find(base()), std::string::npos);
}

// The expiry is the service's, and so is the clock it is read by: the
// answer's own Date, whatever the local clock shows; the desktop's service
// clock learns from it.
TEST_F(SignInFlow, TheExpiryIsJudgedByTheAnswersDate) {
    std::string const token =
        new_account_token(R"({"sid":"76561190000000044","name":"Ada","exp":4102444800})");
    struct Case {
        std::int64_t exp;
        std::string date;
        bool valid;
    };
    // The first expiry, 1,700,000,000, is 22:13:20 on that day. Row one therefore has one second
    // left and is valid, while row two has none: an expiry equal to the Date already counts as
    // over. Row three meets its expiry in the same way.
    Case const cases[] = {
        // Long past by the local clock, one second ahead by the service's.
        {1'700'000'000, "Tue, 14 Nov 2023 22:13:19 GMT", true},
        {1'700'000'000, "Tue, 14 Nov 2023 22:13:20 GMT", false},
        // Far ahead by the local clock, past by the service's.
        {4'102'444'800, "Fri, 01 Jan 2100 00:00:00 GMT", false},
    };
    for (auto const& c : cases) {
        // Doubled braces are fmt's escape for single ones. The body is JSON text inside a JSON
        // string, so its quotes keep their backslashes, and the raw literals pass them through
        // unchanged.
        control("/__control/faults",
                fmt::format(R"({{"path":"/api/me","status":200,"headers":{{"Date":"{}"}},)"
                            R"("body":"{{\"sid\":\"76561190000000044\",\"name\":\"Ada\",\"exp\":{}}}"}})",
                            c.date, c.exp));
        // A new clock for each case, so that nothing learnt from one Date carries over to the
        // next.
        ServiceClock service_clock;
        ProfileCheckOptions options = m_check;
        options.service_clock = &service_clock;
        auto user = fetch_steam_user(base(), token, options);
        EXPECT_EQ(user.has_value(), c.valid) << c.date;
        // The clock must agree with the verdict even when the profile is refused. In the 2100 row
        // the local time is far before the expiry, so the comparison can come out false only if
        // the clock took the Date from the refused answer.
        EXPECT_EQ(service_clock.service_time(std::chrono::system_clock::now()) <
                      WallTime{} + std::chrono::seconds(c.exp),
                  c.valid)
            << c.date;
        (void)m_control->send(http::Request::del(base() + "/__control/faults"));
    }
}

// The host is not the loopback address and the scheme is plain http, so the check must refuse. It
// reports a network error that is not retryable, unlike the dropped connection above, because
// trying again would change nothing.
TEST_F(SignInFlow, TokenNeverTravelsToAPlainHttpHostOffThisMachine) {
    auto user = fetch_steam_user("http://example.test", "a.b", m_check);
    ASSERT_FALSE(user);
    EXPECT_EQ(user.error().code, "network");
    EXPECT_FALSE(user.error().retryable);
}

} // namespace
} // namespace roost
