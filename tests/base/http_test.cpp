/*
 * Runs the HTTP client against servers scripted inside each test and checks both the result the
 * caller gets and what reached the server. A typical test starts an HttpTestServer with a handler,
 * makes a client through make_client, sends requests, and compares the response or error kind with
 * the server's record of requests and connections. Handlers return a Reply, which can also close
 * the connection or stall after its bytes. Tests with a server declare a Watchdog before it, so
 * the watchdog is destroyed last and its bound covers the teardown too.
 */
#include "base/http.hpp"
#include "base/support/http_print.hpp"
#include "base/support/http_test_server.hpp"
#include "base/support/watchdog.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using roost::test::HttpTestServer;
using roost::test::ReceivedRequest;
using roost::test::Reply;
using roost::test::Watchdog;

namespace http = roost::http;

namespace {

// Callers name just the options their test is about; the others keep the defaults of
// ClientOptions.
std::unique_ptr<http::Client> make_client(http::ClientOptions options = {}) {
    auto client = http::Client::create(std::move(options));
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

// A port on which nothing listens: bound, never listened on, kept bound so no
// other test can take it while this one runs.
class ClosedPort {
public:
    ClosedPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so bind lets the kernel pick a free one and getsockname reads back
        // which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    // Closing gives the port back to the system, so the object has to outlive the requests sent to
    // its URL.
    ~ClosedPort() { ::close(m_fd); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

} // namespace

// --- body caps -------------------------------------------------------------

struct CapCase {
    char const* name;
    bool chunked;
    std::size_t length;
    // The kind with which both the buffered and the streamed call must fail; nullopt when both
    // must succeed.
    std::optional<http::ErrorKind> error;
};

// The fixture adds nothing of its own; it ties the suite name to the type of its cases.
class HttpBodyCap : public testing::TestWithParam<CapCase> {};

// The client's limit, from which the case lengths are built. The expected message below spells out
// 4096, so a change here needs a change there.
constexpr std::uint64_t cap = 4096;

// The cap is inclusive: 4096 bytes pass and 4097 fail. A plain reply announces its length, so the
// excess is known from the head; a chunked one has no announced length, so the excess shows only
// while bytes arrive, and the error kind differs accordingly.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpBodyCap,
    testing::Values(CapCase{"announced_at_cap", false, cap, std::nullopt},
                    CapCase{"announced_one_past", false, cap + 1, http::ErrorKind::TooLargeAnnounced},
                    CapCase{"chunked_at_cap", true, cap, std::nullopt},
                    CapCase{"chunked_one_past", true, cap + 1, http::ErrorKind::TooLargeStreamed},
                    CapCase{"empty", false, 0, std::nullopt}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_P(HttpBodyCap, BufferedAndStreamedCallsKeepTheCap) {
    Watchdog watchdog(20s);
    auto const& param = GetParam();
    std::string body(param.length, 'x');
    // The handler holds references to param and body, which are declared before the server and so
    // outlive it.
    HttpTestServer server([&](ReceivedRequest const&) {
        if (!param.chunked)
            return roost::test::reply(200, body);
        // Uneven chunks, so the cap is crossed inside a chunk.
        std::vector<std::string> chunks;
        // With 4097 bytes this makes four chunks of 1000 and one of 97, so byte 4097 is the last
        // of the fifth chunk. An empty body makes no chunks.
        for (std::size_t at = 0; at < body.size(); at += 1000)
            chunks.push_back(body.substr(at, 1000));
        return roost::test::chunked_reply(200, chunks);
    });
    auto client = make_client({.max_body_bytes = cap});

    auto response = client->send(http::Request::get(server.url()));
    // Counts what the handler was really given, to be compared with the cap or the full length
    // below.
    std::uint64_t streamed = 0;
    auto head = client->stream(http::Request::get(server.url()),
                               {.on_chunk = [&](std::string_view chunk, http::Progress) {
                                   streamed += chunk.size();
                                   return http::Continue::Yes;
                               }});

    if (param.error) {
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().kind, *param.error);
        // The text is the same for an announced and a streamed excess; only the kind tells them
        // apart.
        EXPECT_EQ(response.error().message, "The response is larger than 4096 bytes.");
        ASSERT_FALSE(head.has_value());
        EXPECT_EQ(head.error().kind, *param.error);
        // How much arrives before the failure is left open, from nothing to the full 4096 bytes,
        // but the handler must not be given a byte beyond the cap.
        EXPECT_LE(streamed, cap);
    } else {
        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->body, body);
        ASSERT_TRUE(head.has_value()) << head.error().message;
        EXPECT_EQ(streamed, param.length);
    }
}

TEST(HttpBodyCapTest, AnnouncedOversizeIsRefusedWithoutWaitingForTheBody) {
    Watchdog watchdog(20s);
    // The head announces far more than the cap, and then nothing comes: a
    // client that waited for the body would only end at its time-out.
    HttpTestServer server([](ReceivedRequest const&) {
        return Reply{roost::test::status_head(200, {{"Content-Length", "10000000000"}}) + "\r\n",
                     Reply::After::Stall};
    });
    // The 10 s time-out is shorter than the watchdog's 20 s, so a client that waits would end with
    // TimedOut and fail the check on the kind, rather than bring down the whole process.
    auto client = make_client({.total_timeout = 10s, .max_body_bytes = 65536});
    auto response = client->send(http::Request::get(server.url()));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, http::ErrorKind::TooLargeAnnounced);
}

// The body is one byte over the request's own cap of 65536, and the message must name that number,
// which shows which of the two caps was applied.
TEST(HttpBodyCapTest, RequestCapReplacesTheClientCap) {
    Watchdog watchdog(20s);
    HttpTestServer server(
        [](ReceivedRequest const&) { return roost::test::reply(200, std::string(65537, 'a')); });
    // No cap is given here, so the client has only its default one.
    auto client = make_client();
    auto request = http::Request::get(server.url());
    request.max_body_bytes = 65536;
    auto response = client->send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, http::ErrorKind::TooLargeAnnounced);
    EXPECT_EQ(response.error().message, "The response is larger than 65536 bytes.");
}

// --- time-outs, connection failures, cancellation --------------------------

TEST(HttpTimeoutTest, StalledBodyEndsAtTheTotalTimeout) {
    Watchdog watchdog(20s);
    HttpTestServer server([](ReceivedRequest const&) {
        // Ten of the 100 announced bytes arrive before the stall. The connection and the head are
        // fine by then, so the time-out has to cover the reading of the body as well.
        return Reply{roost::test::status_head(200, {{"Content-Length", "100"}}) + "\r\n0123456789",
                     Reply::After::Stall};
    });
    auto client = make_client({.total_timeout = 300ms});
    auto response = client->send(http::Request::get(server.url()));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, http::ErrorKind::TimedOut);
}

TEST(HttpTimeoutTest, RequestTimeoutReplacesTheClientTimeout) {
    Watchdog watchdog(20s);
    // Not even a status line is sent, so the client waits for the first byte of the answer.
    HttpTestServer server([](ReceivedRequest const&) { return Reply{"", Reply::After::Stall}; });
    // The client's 60 s are longer than the watchdog's 20 s, so a request whose own 300 ms were
    // ignored would not pass by merely waiting longer.
    auto client = make_client({.total_timeout = 60s});
    auto request = http::Request::get(server.url());
    request.timeout = 300ms;
    auto response = client->send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, http::ErrorKind::TimedOut);
}

TEST(HttpTimeoutTest, RefusedConnectionIsConnectFailed) {
    Watchdog watchdog(20s);
    // A bound socket that does not listen makes the kernel refuse the connection at once, so no
    // time-out is involved.
    ClosedPort port;
    auto client = make_client();
    auto response = client->send(http::Request::get(port.url()));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, http::ErrorKind::ConnectFailed);
    // The message is to stay free of the address; the error's detail field is not held to that
    // here.
    EXPECT_EQ(response.error().message.find("127.0.0.1"), std::string::npos);
}

// Whether libcurl is mapped into this process.
bool curl_is_loaded() {
    // Linux lists each mapping of the process here, with the path of the file behind it. Searching
    // for a part of the line also finds names with a version suffix, such as libcurl.so.4. If the
    // list cannot be opened the loop does not run and the answer is false.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libcurl.so") != std::string::npos)
            return true;
    return false;
}

// A client is made at start by several parts of the program; the library
// and everything it links join the process only with the first request. The
// check runs in a process of its own, started afresh for this test alone:
// in the suite's process an earlier test may have sent a request already.
TEST(HttpClientTest, LibcurlIsOpenedByTheFirstRequestNotByTheClient) {
    // In this style gtest runs the test binary again for the child. The "fast" style would only
    // fork, and the child would inherit the libraries already mapped in the suite's process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Watchdog watchdog(20s);
            ClosedPort port;
            auto client = http::Client::create({});
            if (!client || curl_is_loaded()) {
                // Each failed step has its own exit code from 1 to 3 and a line on stderr, so a
                // code other than 0 tells how far the child came.
                std::fputs(client ? "libcurl was loaded before the first request\n" : "no client\n", stderr);
                std::_Exit(1);
            }
            auto response = (*client)->send(http::Request::get(port.url()));
            if (response || response.error().kind != http::ErrorKind::ConnectFailed) {
                // A refused connection is the wanted result: it needs no server in the child, yet
                // shows that the request got as far as connecting.
                std::fputs("the closed port did not fail to connect\n", stderr);
                std::_Exit(2);
            }
            if (!curl_is_loaded()) {
                // This check keeps the first one meaningful: if the library were linked in
                // statically or had another name, curl_is_loaded would be false both times and the
                // earlier check would prove nothing.
                std::fputs("libcurl was not loaded by the request\n", stderr);
                std::_Exit(3);
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(HttpTimeoutTest, BrokenAnswersAreTransferErrors) {
    Watchdog watchdog(20s);
    // The first answer announces 50 bytes and delivers 13; in the last, "zz" stands where a
    // hexadecimal chunk size belongs.
    std::vector<std::string> answers = {
        "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nonly a little",  // truncated
        "",                                                            // closed without a word
        "hello there\r\n\r\n",                                         // not HTTP
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", // bad chunk
    };
    for (auto const& answer : answers) {
        // Each answer gets a new server and client, so a connection left over from one cannot
        // affect the next.
        HttpTestServer server([&](ReceivedRequest const&) { return Reply{answer, Reply::After::Close}; });
        auto client = make_client();
        auto response = client->send(http::Request::get(server.url()));
        ASSERT_FALSE(response.has_value()) << answer;
        EXPECT_EQ(response.error().kind, http::ErrorKind::Transfer)
            << answer << " / " << response.error().detail;
    }
}

TEST(HttpCancelTest, CancelEndsAStalledTransfer) {
    Watchdog watchdog(20s);
    HttpTestServer server([](ReceivedRequest const&) {
        return Reply{roost::test::status_head(200, {{"Content-Length", "100"}}) + "\r\nabc",
                     Reply::After::Stall};
    });
    // With 60 s the time-out is far off, so the transfer can end early only through the token.
    auto client = make_client({.total_timeout = 60s});
    http::CancelToken token;
    std::thread canceller([&] {
        // Waits until the server has the request, so that the cancel hits a running transfer.
        // Cancelling earlier could stop the call before it sends anything, which is the case of
        // the next test.
        server.wait_for_requests(1);
        token.cancel();
    });
    auto request = http::Request::get(server.url());
    // The request holds a pointer, so the token must live until send has returned.
    request.cancel = &token;
    auto response = client->send(request);
    // Joined before the assertions: a failing ASSERT leaves the function, and destroying a thread
    // that is still joinable ends the process through std::terminate.
    canceller.join();
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, http::ErrorKind::Cancelled);
}

TEST(HttpCancelTest, CancelledTokenSendsNothing) {
    Watchdog watchdog(20s);
    // The server would answer properly, so a failure can only come from the token.
    HttpTestServer server([](ReceivedRequest const&) { return roost::test::reply(200, "ok"); });
    auto client = make_client();
    http::CancelToken token;
    token.cancel();
    auto request = http::Request::get(server.url());
    request.cancel = &token;
    auto response = client->send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, http::ErrorKind::Cancelled);
    // No connection at all, not just no request: the token has to be looked at before connecting.
    EXPECT_EQ(server.connections(), 0u);
}

TEST(HttpCancelTest, StreamHandlerCanStopTheTransfer) {
    Watchdog watchdog(20s);
    HttpTestServer server([](ReceivedRequest const&) { return roost::test::reply(404, "missing"); });
    auto client = make_client();
    bool saw_chunk = false;
    auto head = client->stream(http::Request::get(server.url()),
                               {.on_head =
                                    [](http::ResponseHead const& head) {
                                        // The 404 makes this return No, which must end the
                                        // transfer before its body is handed over.
                                        return head.is_success() ? http::Continue::Yes : http::Continue::No;
                                    },
                                .on_chunk =
                                    [&](std::string_view, http::Progress) {
                                        saw_chunk = true;
                                        return http::Continue::Yes;
                                    }});
    ASSERT_FALSE(head.has_value());
    // A stop by the handler is reported as Aborted, apart from the Cancelled that a token gives.
    EXPECT_EQ(head.error().kind, http::ErrorKind::Aborted);
    EXPECT_FALSE(saw_chunk);
}

// --- redirects -------------------------------------------------------------

namespace {

// Answers /start with a redirect to /target, and /target with "arrived".
Reply redirect_once(ReceivedRequest const& request, int status = 302) {
    // Any target other than /target is redirected, so a client that follows makes exactly two
    // requests.
    if (request.target == "/target")
        return roost::test::reply(200, "arrived");
    // The location is a bare path, which the client has to resolve against the URL it asked for.
    return roost::test::redirect_reply(status, "/target");
}

} // namespace

TEST(HttpRedirectTest, FollowsWithinTheLimit) {
    Watchdog watchdog(20s);
    HttpTestServer server([](ReceivedRequest const& request) { return redirect_once(request); });
    // One redirect is needed and three are allowed, so the limit plays no part in the result.
    auto client = make_client({.redirects = http::RedirectPolicy::follow(3)});
    auto response = client->send(http::Request::get(server.url("/start")));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "arrived");
    // The response carries the URL that gave the final answer, not the one first asked for.
    EXPECT_EQ(response->url, server.url("/target"));
}

// A client made without a redirect policy hands the 302 back as a normal response, with its
// location header for the caller to use.
TEST(HttpRedirectTest, WithoutAPolicyTheRedirectIsTheAnswer) {
    Watchdog watchdog(20s);
    HttpTestServer server([](ReceivedRequest const& request) { return redirect_once(request); });
    auto client = make_client();
    auto response = client->send(http::Request::get(server.url("/start")));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->headers.get("location"), "/target");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpRedirectTest, OneRedirectTooManyFails) {
    Watchdog watchdog(20s);
    // The redirect leads to /again each time, so the chain has no end and only the limit stops it.
    HttpTestServer server([](ReceivedRequest const&) { return roost::test::redirect_reply(302, "/again"); });
    auto client = make_client({.redirects = http::RedirectPolicy::follow(2)});
    auto response = client->send(http::Request::get(server.url("/start")));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, http::ErrorKind::TooManyRedirects);
    // Two followed redirects make three requests: /start, /again, /again. The redirect in the
    // third answer is the one too many.
    EXPECT_EQ(server.requests().size(), 3u);
}

struct CredentialCase {
    char const* name;
    // Gets the request and the URL separately, because a credential can sit in either of them.
    std::function<void(http::Request&, std::string&)> add;
};

class HttpCredentialRedirect : public testing::TestWithParam<CredentialCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, HttpCredentialRedirect,
                         testing::Values(CredentialCase{"bearer", [](http::Request& r,
                                                                     std::string&) { r.bearer("abc.def"); }},
                                         CredentialCase{"authorization_header",
                                                        [](http::Request& r, std::string&) {
                                                            // Set by hand and in lower case, so the client has
                                                            // to notice the header by its name, whatever its
                                                            // case, and not only through bearer().
                                                            r.header("authorization", "Basic dXNlcjpwdw==");
                                                        }},
                                         CredentialCase{"user_in_url",
                                                        [](http::Request&, std::string& url) {
                                                            url.insert(url.find("127."), "user:pw@");
                                                        }}),
                         [](auto const& info) { return std::string(info.param.name); });

// The policy allows five redirects and the target is on the same server, yet the 307 itself must
// come back as the answer. It is a response and not an error, so the caller can decide what to do
// next.
TEST_P(HttpCredentialRedirect, IsNeverFollowed) {
    Watchdog watchdog(20s);
    HttpTestServer server([](ReceivedRequest const& request) { return redirect_once(request, 307); });
    auto client = make_client({.redirects = http::RedirectPolicy::follow(5)});
    std::string url = server.url("/start");
    http::Request request;
    // Runs before the URL is stored in the request, since the user_in_url case rewrites it.
    GetParam().add(request, url);
    request.url = url;
    auto response = client->send(request);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 307);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/start");
    // Shows that the credential did go out with the first request, so the redirect was not held
    // back for a request that had lost it. The user and password in the URL must arrive as this
    // header too.
    EXPECT_TRUE(requests[0].header("authorization").has_value());
}

struct MethodRewriteCase {
    int status;
    // The method and the presence of the body that the server must see in the second request, the
    // one to /target.
    char const* method_after;
    bool body_after;
};

class HttpRedirectMethod : public testing::TestWithParam<MethodRewriteCase> {};

// After 301, 302 and 303 a POST goes on as a GET without its body, as browsers do it; 307 and 308
// repeat the method and the body unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, HttpRedirectMethod,
                         testing::Values(MethodRewriteCase{301, "GET", false},
                                         MethodRewriteCase{302, "GET", false},
                                         MethodRewriteCase{303, "GET", false},
                                         MethodRewriteCase{307, "POST", true},
                                         MethodRewriteCase{308, "POST", true}),
                         [](auto const& info) { return std::to_string(info.param.status); });

TEST_P(HttpRedirectMethod, PostAfterRedirect) {
    Watchdog watchdog(20s);
    int status = GetParam().status;
    HttpTestServer server([&](ReceivedRequest const& request) { return redirect_once(request, status); });
    // One redirect is all that redirect_once needs, so this is the smallest limit that lets the
    // request through.
    auto client = make_client({.redirects = http::RedirectPolicy::follow(1)});
    auto response =
        client->send(http::Request::with_json(http::Method::Post, server.url("/start"), R"({"a":1})"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    auto requests = server.requests();
    // Must hold before requests[1] is read below, so it is an ASSERT and ends the test otherwise.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, GetParam().method_after);
    EXPECT_EQ(requests[1].body, GetParam().body_after ? R"({"a":1})" : "");
    // The content type has to go together with the body; a GET that still announced JSON would
    // describe a body it does not have.
    EXPECT_EQ(requests[1].header("content-type").has_value(), GetParam().body_after);
}

// --- credentials and headers -----------------------------------------------

TEST(HttpCredentialTest, BearerToPlainHttpElsewhereIsRefusedBeforeAnyLookup) {
    // No server is started, as neither request may leave the client. Names under .invalid are
    // reserved and do not resolve, which is what lets the error kind show the order of the checks.
    auto client = make_client();
    auto response = client->send(http::Request::get("http://example.invalid/api/me").bearer("abc.def"));
    ASSERT_FALSE(response.has_value());
    // A lookup would have failed as connect_failed; the refusal comes first.
    EXPECT_EQ(response.error().kind, http::ErrorKind::InsecureCredentials);

    // The same rule holds for an Authorization header set by hand, so it cannot be bypassed by
    // leaving out bearer().
    auto header =
        client->send(http::Request::get("http://example.invalid/").header("Authorization", "Bearer x"));
    ASSERT_FALSE(header.has_value());
    EXPECT_EQ(header.error().kind, http::ErrorKind::InsecureCredentials);
}

// The counterpart to the refusal above: a plain http URL is accepted with a token when its host is
// this machine, and the token arrives with the "Bearer " prefix that the client adds.
TEST(HttpCredentialTest, BearerToLoopbackIsSent) {
    Watchdog watchdog(20s);
    HttpTestServer server([](ReceivedRequest const&) { return roost::test::reply(200, "{}"); });
    auto client = make_client();
    auto response = client->send(http::Request::get(server.url("/api/me")).bearer("abc.def"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer abc.def");
}

TEST(HttpCredentialTest, UnsendableTokensAndHeadersAreRefusedBeforeSending) {
    Watchdog watchdog(20s);
    HttpTestServer server([](ReceivedRequest const&) { return roost::test::reply(200, "{}"); });
    auto client = make_client();
    // The first four put control characters into a token: a line break, a zero byte, DEL and a
    // tab. The next two put line breaks into a value, and the last three use names with a space,
    // no characters and a colon. The length 7 is needed for the zero byte: built from the bare
    // literal, the string would end there and be the valid token "abc".
    std::vector<http::Request> requests = {
        http::Request::get(server.url()).bearer("abc\r\nX-Injected: 1"),
        http::Request::get(server.url()).bearer(std::string("abc\0def", 7)),
        http::Request::get(server.url()).bearer("abc\x7f"),
        http::Request::get(server.url()).bearer("abc\tdef"),
        http::Request::get(server.url()).header("X-Value", "a\r\nX-Injected: 1"),
        http::Request::get(server.url()).header("X-Value", "a\nb"),
        http::Request::get(server.url()).header("Bad Name", "v"),
        http::Request::get(server.url()).header("", "v"),
        http::Request::get(server.url()).header("X-Colon:", "v"),
    };
    for (auto const& request : requests) {
        auto response = client->send(request);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().kind, http::ErrorKind::InvalidHeader);
        // The bad tokens start with "abc", so this finds an error message that quotes them.
        EXPECT_EQ(response.error().message.find("abc"), std::string::npos);
    }
    // One server serves the whole list, so a single connection by any of the requests would show
    // here.
    EXPECT_EQ(server.connections(), 0u);
}

TEST(HttpCredentialTest, LoopbackHosts) {
    // The IPv4 block is covered up to its last address, 127.255.255.255. Names match in any case,
    // and the IPv6 address counts with or without brackets, short or written out.
    for (auto host : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "127.255.255.255", "::1", "[::1]",
                      "[0:0:0:0:0:0:0:1]"})
        EXPECT_TRUE(http::is_loopback_host(host)) << host;
    for (auto host : {"example.invalid", "128.0.0.1", "10.0.0.1", "localhost.", "127.0.0.1.example.invalid",
                      "localhost.example.invalid", "[::2]", "::ffff:127.0.0.1", "", "0.0.0.0"})
        EXPECT_FALSE(http::is_loopback_host(host)) << host;
}

TEST(HttpCredentialTest, InvalidUrlsAreRefused) {
    auto client = make_client();
    // These lack a scheme or a host, use a scheme other than http, or contain a space. Nothing
    // listens for them, so the InvalidUrl kind also shows that the refusal comes ahead of any
    // attempt to connect.
    for (auto url : {"", "example.com/path", "ftp://127.0.0.1/", "file:///etc/passwd", "http://",
                     "http://127.0.0.1/a b", "gopher://127.0.0.1/"}) {
        auto response = client->send(http::Request::get(url));
        ASSERT_FALSE(response.has_value()) << url;
        EXPECT_EQ(response.error().kind, http::ErrorKind::InvalidUrl) << url;
    }
}

// Brings about failures of different sorts with the same two secrets in the request, and searches
// the error texts for them.
TEST(HttpSecretTest, ErrorsNeverCarryHeaderValues) {
    Watchdog watchdog(30s);
    std::string const token = "tok3n-secret.value";
    std::string const key = "k3y-value-abcdef";
    HttpTestServer stall([](ReceivedRequest const&) { return Reply{"", Reply::After::Stall}; });
    HttpTestServer big([](ReceivedRequest const&) { return roost::test::reply(200, std::string(100, 'x')); });
    HttpTestServer broken([](ReceivedRequest const&) {
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nab", Reply::After::Close};
    });
    ClosedPort closed;
    // The 300 ms end the call to the stalled server. The cap of 10 bytes lies below the 100 bytes
    // of big and also below the 50 that broken announces.
    auto client = make_client({.total_timeout = 300ms, .max_body_bytes = 10});

    // In the last URL the token is part of the path too, so an error text that quotes the URL
    // would give it away.
    std::vector<std::string> urls = {closed.url(), stall.url(), big.url(), broken.url(),
                                     "http://example.invalid/" + token};
    for (auto const& url : urls) {
        auto response = client->send(http::Request::get(url).bearer(token).header("X-Api-Key", key));
        ASSERT_FALSE(response.has_value()) << url;
        // Both texts are searched, since detail may be logged just as message may be shown.
        for (auto const* text : {&response.error().message, &response.error().detail}) {
            EXPECT_EQ(text->find(token), std::string::npos) << *text;
            EXPECT_EQ(text->find(key), std::string::npos) << *text;
        }
    }
}

// --- requests and answers --------------------------------------------------

struct MethodCase {
    http::Method method;
    // The method as the server must read it from the request line; it names the test case as well.
    char const* wire;
};

class HttpMethod : public testing::TestWithParam<MethodCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, HttpMethod,
                         testing::Values(MethodCase{http::Method::Post, "POST"},
                                         MethodCase{http::Method::Put, "PUT"},
                                         MethodCase{http::Method::Patch, "PATCH"},
                                         MethodCase{http::Method::Delete, "DELETE"}),
                         [](auto const& info) { return std::string(info.param.wire); });

TEST_P(HttpMethod, SendsTheJsonBodyAndHeaders) {
    Watchdog watchdog(20s);
    // Sends the received body back, so comparing response->body with the JSON covers both
    // directions.
    HttpTestServer server(
        [](ReceivedRequest const& request) { return roost::test::reply(201, request.body); });
    auto client = make_client();
    std::string json = R"({"name":"squad","size":4})";
    auto response = client->send(
        http::Request::with_json(GetParam().method, server.url("/api/rooms"), json).header("X-Request", "1"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, json);
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, GetParam().wire);
    EXPECT_EQ(seen.target, "/api/rooms");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.header("x-request"), "1");
    // With an Expect header the client would hold the body back until the server sends an interim
    // answer, or until it gives up waiting.
    EXPECT_FALSE(seen.header("expect").has_value());
}

TEST(HttpRequestTest, GetAndBodilessMethods) {
    Watchdog watchdog(20s);
    // A 204 has no body, so only the requests matter here.
    HttpTestServer server([](ReceivedRequest const&) { return roost::test::reply(204, ""); });
    auto client = make_client();
    ASSERT_TRUE(client->send(http::Request::get(server.url("/a?x=1"))).has_value());
    ASSERT_TRUE(client->send(http::Request::del(server.url("/b"))).has_value());
    // Filled in by hand with the body left unset, which differs from with_json and its body and
    // content type.
    http::Request put;
    put.method = http::Method::Put;
    put.url = server.url("/c");
    ASSERT_TRUE(client->send(put).has_value());
    http::Request post;
    post.method = http::Method::Post;
    post.url = server.url("/d");
    ASSERT_TRUE(client->send(post).has_value());
    // The calls ran one after the other, so the record has them in the order they were sent.
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/a?x=1");
    EXPECT_EQ(seen[1].method, "DELETE");
    // A DELETE without a body announces no length, while the PUT below has to announce a length of
    // 0, so that the server does not wait for a body or refuse the request.
    EXPECT_FALSE(seen[1].header("content-length").has_value());
    EXPECT_EQ(seen[2].method, "PUT");
    EXPECT_EQ(seen[2].header("content-length"), "0");
    // Without a body no content type is announced, libcurl's form type neither.
    for (auto const& request : seen)
        EXPECT_FALSE(request.header("content-type").has_value()) << request.method;
}

TEST(HttpResponseTest, StatusHeadersAndBodyOfAnyAnswer) {
    Watchdog watchdog(20s);
    // The two cookies differ in the case of their header name, so they test the lookup as well as
    // the repetition.
    HttpTestServer server([](ReceivedRequest const&) {
        return roost::test::reply(404, R"({"error":"not_found"})",
                                  {{"X-Thing", "one"}, {"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}});
    });
    auto client = make_client();
    auto response = client->send(http::Request::get(server.url()));
    // A 404 is still a successful call: send fails when no complete answer came, and the status is
    // left to the caller.
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 404);
    EXPECT_FALSE(response->is_success());
    EXPECT_EQ(response->body, R"({"error":"not_found"})");
    EXPECT_EQ(response->headers.get("x-thing"), "one");
    EXPECT_EQ(response->headers.get("X-THING"), "one");
    // Repeated headers stay separate and in the order they arrived, rather than being joined into
    // one value.
    EXPECT_EQ(response->headers.get_all("Set-Cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
    EXPECT_FALSE(response->headers.get("missing").has_value());
    // The length of the JSON text above: 21 characters, braces and quotes included.
    EXPECT_EQ(response->content_length, 21u);

    // Turns an answer into an error for callers that want to treat its status as a failure.
    auto error = http::status_error(*response);
    EXPECT_EQ(error.kind, http::ErrorKind::Status);
    EXPECT_EQ(error.message, "The server answered with status 404.");
}

TEST(HttpResponseTest, ConnectionsAreReused) {
    Watchdog watchdog(20s);
    HttpTestServer server([](ReceivedRequest const&) { return roost::test::reply(200, "ok"); });
    auto client = make_client();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client->send(http::Request::get(server.url())).has_value());
    // Three requests over one connection: the client must keep the connection open after an answer
    // and use it for the next call.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.connections(), 1u);
}

// The peer runs the request, then its connection, one a GET kept, closes
// before any answer byte. libcurl would send the request again on a fresh
// connection; only a request that leaves the same state however often it
// runs may be.
TEST(HttpResendTest, ARequestThatMustNotRunTwiceIsSentOnceWhenItsAnswerIsLost) {
    Watchdog watchdog(30s);
    struct Case {
        http::Method method;
        // How often the server must see /act, and whether the caller gets an answer in the end.
        std::size_t sends;
        bool answered;
    };
    // GET and PUT are sent a second time and succeed. DELETE is held to a single send here, like
    // POST and PATCH.
    Case const cases[] = {
        {http::Method::Get, 2, true},    {http::Method::Put, 2, true},     {http::Method::Post, 1, false},
        {http::Method::Patch, 1, false}, {http::Method::Delete, 1, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(http::to_string(c.method)));
        // Atomic, as the handler may run on a thread of the server while the test reads the count.
        // Declared before the server, so it outlives the handler that refers to it.
        std::atomic<int> ran = 0;
        HttpTestServer server([&](ReceivedRequest const& request) {
            if (request.target != "/act")
                return roost::test::reply(200, "warm");
            // Only the first /act loses its answer. A second one would get "done", so an unwanted
            // resend would look like a success to the caller and show in the count.
            if (ran++ == 0)
                return Reply{"", Reply::After::Close};
            return roost::test::reply(200, "done");
        });
        auto client = make_client();
        // Leaves an open connection for the next call to use. On a new connection libcurl would
        // not resend by itself, and the test would pass without checking anything.
        ASSERT_TRUE(client->send(http::Request::get(server.url("/warm"))).has_value());
        auto request = http::Request::with_json(c.method, server.url("/act"), R"({"post":1})");
        auto answer = client->send(request);
        // Checked for both outcomes: 2 means one resend and no more, 1 means none.
        EXPECT_EQ(ran.load(), int(c.sends));
        if (c.answered) {
            ASSERT_TRUE(answer.has_value()) << answer.error().message;
            EXPECT_EQ(answer->body, "done");
        } else {
            ASSERT_FALSE(answer.has_value());
            // The caller learns that the answer was lost, but not whether the server ran the
            // request, which it did here.
            EXPECT_EQ(answer.error().kind, http::ErrorKind::Transfer);
            // The client goes on serving later calls.
            ASSERT_TRUE(client->send(http::Request::get(server.url("/warm"))).has_value());
        }
    }
}

TEST(HttpResponseTest, OneClientServesManyThreads) {
    Watchdog watchdog(30s);
    HttpTestServer server(
        [](ReceivedRequest const& request) { return roost::test::reply(200, request.target); });
    auto client = make_client();
    // Counts the good answers across the threads, leaving the one check to the main thread after
    // the joins.
    std::atomic<int> good = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // Each request has a path of its own, such as "/t2/3", and the server echoes it.
                // An answer handed to the wrong thread would therefore not match.
                std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                auto response = client->send(http::Request::get(server.url(path)));
                if (response && response->body == path)
                    ++good;
            }
        });
    }
    // Joined before the check and before the client and server, which the threads use, are
    // destroyed.
    for (auto& thread : threads)
        thread.join();
    // Six threads with five requests each.
    EXPECT_EQ(good.load(), 30);
}

TEST(HttpStreamTest, ProgressReportsTheAnnouncedTotalOrZero) {
    Watchdog watchdog(20s);
    std::string const body(200000, 'p');
    HttpTestServer server([&](ReceivedRequest const& request) {
        if (request.target == "/sized")
            return roost::test::reply(200, body);
        // The same 200000 bytes in two chunks, 70000 and 130000, without an announced length.
        return roost::test::chunked_reply(200, {body.substr(0, 70000), body.substr(70000)});
    });
    auto client = make_client();
    // The expected total is 200000 for /sized and 0 for /chunked, where 0 stands for a length that
    // is not known.
    for (auto [path, total] : {std::pair{"/sized", body.size()}, std::pair{"/chunked", std::size_t{0}}}) {
        std::string received;
        std::uint64_t last = 0;
        // The handler only gathers flags, so a wrong value in many chunks is reported once, with
        // the path it belongs to.
        bool totals_ok = true;
        bool monotonic = true;
        auto head = client->stream(http::Request::get(server.url(path)),
                                   {.on_chunk = [&](std::string_view chunk, http::Progress progress) {
                                       // Must come before the comparison: downloaded already
                                       // includes the chunk in hand, so it equals the received
                                       // size only after the append.
                                       received.append(chunk);
                                       // Being greater than the last value also rules out a call
                                       // with an empty chunk, as the count would then stand still.
                                       monotonic = monotonic && progress.downloaded == received.size() &&
                                                   progress.downloaded > last;
                                       // The total has to be right from the first chunk on, not
                                       // just at the end.
                                       totals_ok = totals_ok && progress.total == total;
                                       last = progress.downloaded;
                                       return http::Continue::Yes;
                                   }});
        ASSERT_TRUE(head.has_value()) << head.error().message;
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(received, body) << path;
        EXPECT_TRUE(monotonic) << path;
        EXPECT_TRUE(totals_ok) << path;
    }
}
