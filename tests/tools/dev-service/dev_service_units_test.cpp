// The pieces of dev-service that decide what a request means: route
// patterns, the loopback rules and how fault rules are used up.

#include "base/json.hpp"
#include "tools/dev-service/auth.hpp"
#include "tools/dev-service/faults.hpp"
#include "tools/dev-service/router.hpp"
#include "tools/dev-service/server.hpp"
#include "tools/dev-service/service.hpp"
#include "tools/dev-service/typed.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace roost::dev;

// All requests go through one router, so each row also shows that the other patterns don't take
// its path. The handlers echo their tag and parameters, which makes the body tell which route
// matched and what it captured.
TEST(DevServiceRouter, PatternsParamsAndMethods) {
    Router router;
    // The returned handler copies the tag, since it runs long after this call's parameter is gone.
    auto echo = [](std::string tag) {
        return [tag](Request& r) {
            std::string body = tag;
            // Parameters come out in the order of the container, not of the pattern: the tile
            // route names map, z, x, y, and its row expects map, x, y, z.
            for (auto const& [k, v] : r.params)
                body += " " + k + "=" + v;
            return Response::text(200, body);
        };
    };
    router.add("GET", "/api/rooms/{code}", echo("room"));
    router.add("POST", "/api/rooms", echo("create"));
    // A parameter can share its segment with literal text. In "2.jpg" the suffix is cut off and y
    // is 2; ".jpg" alone would leave y empty and is a 404, as is another suffix.
    router.add("GET", "/tiles/{map}/{z}/{x}/{y}.jpg", echo("tile"));
    // The starred parameter takes the rest of the path, slashes included, but needs at least one
    // character, so "/static/" is a 404.
    router.add("GET", "/static/{rest*}", echo("static"));

    struct Case {
        std::string method, path;
        int status;
        std::string body;
    };
    // A path that matches a pattern under another method gives 405, and a path that matches none
    // gives 404. HEAD is answered by the GET route. The body column counts only for rows with
    // status 200.
    Case const cases[] = {
        {"GET", "/api/rooms/ABC123", 200, "room code=ABC123"},
        {"HEAD", "/api/rooms/ABC123", 200, "room code=ABC123"},
        {"POST", "/api/rooms", 200, "create"},
        {"GET", "/api/rooms", 405, ""},
        {"DELETE", "/api/rooms/ABC123", 405, ""},
        {"GET", "/api/rooms/", 404, ""},
        {"GET", "/api/rooms/ABC/extra", 404, ""},
        {"GET", "/tiles/ozeti/3/5/2.jpg", 200, "tile map=ozeti x=5 y=2 z=3"},
        {"GET", "/tiles/ozeti/3/5/.jpg", 404, ""},
        {"GET", "/tiles/ozeti/3/5/2.png", 404, ""},
        {"GET", "/static/a/b/c.txt", 200, "static rest=a/b/c.txt"},
        {"GET", "/static/", 404, ""},
        // Segments are compared as sent: no decoding, no dot removal.
        {"GET", "/api/%72ooms/ABC", 404, ""},
        {"GET", "/api/rooms/../rooms/X", 404, ""},
    };
    for (auto const& c : cases) {
        Request request;
        request.method = c.method;
        request.path = c.path;
        auto response = router.handle(request);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
        if (c.status == 200) {
            EXPECT_EQ(response.body, c.body) << c.path;
        } else {
            // For refusals only the presence of an "error" member is checked, so the wording can
            // change without touching the table.
            EXPECT_NE(response.body.find("\"error\":"), std::string::npos) << c.path;
        }
    }
}

TEST(DevServiceRequest, QueryAndBearer) {
    Request r;
    // "to" appears twice and the first one wins. "bad" holds two broken escapes, one with letters
    // that aren't hex digits and one cut short; both must come through as written instead of
    // failing the lookup.
    r.query = "a=1&to=http%3A%2F%2F127.0.0.1%3A9&to=second&plus=a+b&bad=%zz%4";
    EXPECT_EQ(r.query_param("to"), "http://127.0.0.1:9");
    EXPECT_EQ(r.query_param("plus"), "a b");
    EXPECT_EQ(r.query_param("bad"), "%zz%4");
    // An absent parameter is nullopt, which callers can tell apart from one that is present but
    // empty.
    EXPECT_EQ(r.query_param("missing"), std::nullopt);
    // Header names are case-insensitive in HTTP, so the lower-case spelling must be found too.
    r.headers = {{"authorization", "Bearer abc.def"}};
    EXPECT_EQ(r.bearer_token(), "abc.def");
    r.headers = {{"Authorization", "Basic abc"}};
    EXPECT_EQ(r.bearer_token(), std::nullopt);
    // The scheme with nothing after it counts as no token, not as an empty one.
    r.headers = {{"Authorization", "Bearer "}};
    EXPECT_EQ(r.bearer_token(), std::nullopt);
}

TEST(DevServiceLoopback, BindAddressesAndReturnAddresses) {
    for (auto ok : {"127.0.0.1", "127.1.2.3", "::1", "localhost", "::ffff:127.0.0.1"})
        EXPECT_TRUE(check_loopback_address(ok)) << ok;
    for (auto bad :
         {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "::ffff:10.0.0.1", "fe80::1", "example.com", ""})
        EXPECT_FALSE(check_loopback_address(bad)) << bad;

    EXPECT_EQ(loopback_return_address("http://127.0.0.1:5000"), "http://127.0.0.1:5000");
    // The trailing slash is dropped, so both spellings yield the same address and a path can be
    // appended without doubling the slash.
    EXPECT_EQ(loopback_return_address("http://127.0.0.1:5000/"), "http://127.0.0.1:5000");
    EXPECT_EQ(loopback_return_address("http://localhost:80"), "http://localhost:80");
    EXPECT_EQ(loopback_return_address("http://[::1]:7000"), "http://[::1]:7000");
    // The address must be plain http with a loopback host and an explicit, non-zero port. User
    // info, a path, a query, a fragment or a missing scheme each rule it out, and so does a host
    // name that merely begins with "localhost".
    for (auto bad : {"https://127.0.0.1:5000", "http://127.0.0.1", "http://127.0.0.1:0", "http://10.1.1.1:80",
                     "http://localhost.evil.test:80", "http://a@127.0.0.1:80", "http://127.0.0.1:80/x",
                     "http://127.0.0.1:80?x", "http://127.0.0.1:80#x", "//127.0.0.1:80", "127.0.0.1:80"})
        EXPECT_FALSE(loopback_return_address(bad)) << bad;

    // The sign-in's way back keeps the return address's query as sent.
    EXPECT_EQ(sign_in_callback_prefix("http://127.0.0.1:5000"), "http://127.0.0.1:5000/auth/done?");
    // The result ends in "?" or "&", so the next parameter can be appended directly. The escape
    // %2B stays encoded: decoded to "+", it would later be read as a space.
    EXPECT_EQ(sign_in_callback_prefix("http://127.0.0.1:5000?state=a%2Bb&x"),
              "http://127.0.0.1:5000/auth/done?state=a%2Bb&x&");
    EXPECT_EQ(sign_in_callback_prefix("http://[::1]:7000/?state=s"), "http://[::1]:7000/auth/done?state=s&");
    // An empty query adds nothing, so no stray "&" follows the question mark.
    EXPECT_EQ(sign_in_callback_prefix("http://localhost:80?"), "http://localhost:80/auth/done?");
    // A query is the one thing allowed here beyond the plain return address. The path, fragment,
    // port, scheme, host and user info rules still hold, and a raw space in the query is refused.
    for (auto bad : {"http://127.0.0.1:80/x?state=s", "http://127.0.0.1:80?state=s#x",
                     "http://127.0.0.1?state=s", "https://127.0.0.1:80?state=s", "http://10.1.1.1:80?state=s",
                     "http://a@127.0.0.1:80?s", "http://127.0.0.1:80?a b", "127.0.0.1:80?state=s"})
        EXPECT_FALSE(sign_in_callback_prefix(bad)) << bad;
}

TEST(DevServiceFaults, CountsPathsAndHolds) {
    Faults faults;
    FaultRule twice;
    twice.path = "/api/me";
    // The rule serves two requests: the first two takes match, the third finds it used up.
    twice.times = 2;
    twice.status = 503;
    auto id = faults.add(twice);
    FaultRule forever;
    forever.path = "/api/rooms/*";
    forever.method = "POST";
    // A match on a holding rule carries a gate, on which the request waits until the rule is
    // released or removed.
    forever.hold = true;
    auto hold_id = faults.add(forever);

    EXPECT_TRUE(faults.take("GET", "/api/me"));
    EXPECT_TRUE(faults.take("GET", "/api/me"));
    EXPECT_FALSE(faults.take("GET", "/api/me"));
    EXPECT_FALSE(faults.take("GET", "/api/me/"));
    // A used-up rule stays on record, so its hits can still be read after it has turned inactive.
    auto stats = faults.stats(id);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->hits, 2u);
    EXPECT_FALSE(stats->active);

    // The path fits the wildcard, but the rule is for POST alone.
    EXPECT_FALSE(faults.take("GET", "/api/rooms/X"));
    int resumed = 0;
    for (int i = 0; i < 3; ++i) {
        auto match = faults.take("POST", "/api/rooms/X");
        ASSERT_TRUE(match);
        // The callback is stored in the gate and counted as held. It captures a local by
        // reference, so the gate has to be released or its rule removed before this test ends.
        match->gate->wait([&resumed] { ++resumed; });
    }
    EXPECT_EQ(faults.stats(hold_id)->held, 3u);
    EXPECT_TRUE(faults.release(hold_id));
    // The callbacks have run by the time release returns; there is no event loop here that could
    // run them later.
    EXPECT_EQ(resumed, 3);
    EXPECT_EQ(faults.stats(hold_id)->held, 0u);
    // Clearing a rule lets what it still holds go, so nothing waits forever.
    faults.take("POST", "/api/rooms/Y")->gate->wait([&resumed] { ++resumed; });
    // Release emptied the gate but left the rule active, so one more request could be held.
    // Removing the rule resumes that one as well, taking the count from 3 to 4.
    EXPECT_TRUE(faults.remove(hold_id));
    EXPECT_EQ(resumed, 4);
    EXPECT_FALSE(faults.take("POST", "/api/rooms/Y"));
}

TEST(DevServiceFaults, PaddedBodiesHaveTheExactSize) {
    FaultRule rule;
    // With no body given, the size is met by a JSON object with a filler string. The size covers
    // the whole text: 8 bytes of opening, 2 of closing and 71670 of filler.
    rule.body_size = 71680;
    auto body = Faults::forced_body(rule);
    EXPECT_EQ(body.size(), 71680u);
    EXPECT_TRUE(body.starts_with(R"({"pad":")"));
    EXPECT_TRUE(body.ends_with(R"("})"));
    rule.body = "{}";
    rule.body_size = 10;
    // A given body is padded at the end with spaces, here 2 + 8 = 10 bytes. JSON allows trailing
    // whitespace, so it still parses.
    EXPECT_EQ(Faults::forced_body(rule), "{}        ");
}

} // namespace

namespace {

// Reads until the blank line that ends a head, or fails after the watchdog.
std::string read_head(int fd) {
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) {
        // The ten seconds apply to each wait for data, not to the whole head.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return got + "<timed out>";
        char buf[512];
        auto n = ::read(fd, buf, sizeof buf);
        // Zero means the peer closed the connection and a negative value is an error; both end the
        // read with the same marker, after whatever had arrived.
        if (n <= 0)
            return got + "<closed>";
        got.append(buf, static_cast<std::size_t>(n));
    }
    // The last read may have taken bytes past the blank line, and they are returned too. A caller
    // that expects a second answer should therefore read this one before it sends what triggers
    // the next.
    return got;
}

// A raw socket is used because the test must hold the body back until the interim answer has
// arrived.
TEST(DevServiceInProcess, AnswersExpectContinueBeforeTheBody) {
    ServiceOptions options;
    options.listen.control = true;
    auto service = DevService::create(options);
    ASSERT_TRUE(service) << service.error();
    (*service)->start();

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is asked of the running service instead of being fixed here.
    addr.sin_port = htons((*service)->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string body = R"({"path":"/health","status":418})";
    std::string head =
        "POST /__control/faults HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n";
    // Only the head goes out. If the service waited for the body first, both sides would wait and
    // the read below would time out.
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    EXPECT_TRUE(read_head(fd).starts_with("HTTP/1.1 100 Continue\r\n"));
    ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    // The final answer follows only once the promised number of body bytes has arrived.
    EXPECT_TRUE(read_head(fd).starts_with("HTTP/1.1 200 OK\r\n"));
    ::close(fd);
    // The service runs in this process, so the rule posted over the socket can be looked up
    // directly in its context.
    EXPECT_EQ((*service)->context().faults.all_stats().size(), 1u);
    (*service)->stop();
}

} // namespace

namespace {

struct Named {
    std::string name;
};

// This overload sits in the same namespace as Named, where argument-dependent lookup finds it for
// templates that decode a Named.
roost::json::Result<void> json_decode(roost::json::Decoder& d, Named& n) {
    static constexpr roost::json::Field fields[] = {{"name", roost::json::Presence::Required}};
    // The callback ignores the index because the record has a single field. A value of the wrong
    // type makes read_string fail, and TRY passes that error on.
    return roost::json::read_record(d, {"Named", fields},
                                    [&](roost::json::Decoder& d, std::size_t) -> roost::json::Result<void> {
                                        n.name = TRY(roost::json::read_string(d));
                                        return {};
                                    });
}

TEST(DevServiceTyped, StrictBodiesAndSignedInRoutes) {
    ServiceContext context{ServiceOptions{}};
    // The answer joins the account's id and the decoded name, so one comparison shows that both
    // reached the handler.
    auto handler = signed_in_json<Named>(context, [](Request&, Account const& who, Named body) {
        return Response::text(200, who.sid + ":" + body.name);
    });
    context.accounts.upsert({"76561190000000009", "Typed", std::nullopt});
    auto token = context.accounts.issue_token("76561190000000009")->token;
    // This token is issued with the current time as its limit and is refused at once, so a token
    // is no longer valid at the limit itself.
    auto expired = context.accounts.issue_token("76561190000000009", context.accounts.now())->token;

    struct Case {
        std::string token, body;
        int status;
        std::string code;
    };
    // An unknown member is ignored, but a repeated member, trailing text, a wrong type and an
    // empty body are refused. The 401 rows all carry a valid body, so only the token can be the
    // cause.
    Case const cases[] = {
        {token, R"({"name":"a"})", 200, ""},
        {token, R"({"name":"a","extra":1})", 200, ""},
        {token, R"({"name":"a","name":"b"})", 400, "invalid_request"},
        {token, R"({"name":"a"} x)", 400, "invalid_request"},
        {token, R"({"name":7})", 400, "invalid_request"},
        {token, "", 400, "invalid_request"},
        {"", R"({"name":"a"})", 401, "unauthorized"},
        {"not.known", R"({"name":"a"})", 401, "unauthorized"},
        {expired, R"({"name":"a"})", 401, "unauthorized"},
    };
    for (auto const& c : cases) {
        Request request;
        request.body = c.body;
        // An empty token in the table means that no header is sent at all, unlike "not.known",
        // which is sent but matches no account.
        if (!c.token.empty())
            request.headers.emplace_back("Authorization", "Bearer " + c.token);
        auto response = handler(request);
        EXPECT_EQ(response.status, c.status) << c.body;
        if (c.status == 200) {
            EXPECT_EQ(response.body, "76561190000000009:a");
        } else {
            auto parsed = roost::json::parse(response.body);
            // A fatal check, because the lines after it dereference the parsed value.
            ASSERT_TRUE(parsed) << response.body;
            EXPECT_EQ(parsed->find("error")->as_string(), c.code) << c.body;
            EXPECT_TRUE(parsed->find("message")->is_string());
        }
    }
}

} // namespace
