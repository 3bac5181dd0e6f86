// The dev-service executable over real sockets: sign-in, the profile check,
// fault injection, the request log, state across restarts and the bind rule.

#include "base/http.hpp"
#include "base/json.hpp"
#include "support/dev_service.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

using roost::test::DevServiceOptions;
using roost::test::DevServiceProcess;
using namespace std::chrono_literals;

// The app's own loopback sign-in listener, reduced to what the test needs:
// it accepts one connection, keeps the request target and answers 200.
class CallbackListener {
public:
    // Sets up in an order that matters: bind, listen, read the port back, and only then start the
    // thread. Once the constructor returns, the port is known and connections are queued by the
    // kernel even if the thread has not reached accept yet.
    CallbackListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-initialising leaves sin_port at 0, which asks the kernel for a free port, so tests
        // running side by side do not compete for a fixed one.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 4);
        // getsockname reads this as the size of the buffer and fills addr with the port the kernel
        // chose.
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_target = std::async(std::launch::async, [this] { return serve_one(); });
    }
    ~CallbackListener() { ::close(m_fd); }

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    // The target of the one request, or empty when none came in time.
    std::string target() { return m_target.wait_for(10s) == std::future_status::ready ? m_target.get() : ""; }

private:
    // Runs on the async thread and serves a single connection. Both waits are limited to ten
    // seconds, so a browser step that never comes ends in an empty string instead of a hung test.
    std::string serve_one() {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return "";
        int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return "";
        pollfd pc{c, POLLIN, 0};
        char buf[4096];
        // A poll that times out counts as zero bytes read, which leaves the request empty and the
        // result empty as well. Just the request line is needed, so the rest of the headers can be
        // ignored.
        ssize_t n = ::poll(&pc, 1, 10000) == 1 ? ::read(c, buf, sizeof buf) : 0;
        std::string request(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        std::string page = "Signed in.";
        // The length is computed from the page and the connection is announced as closing, so the
        // client can tell where the answer ends.
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                             "\r\nConnection: close\r\n\r\n" + page;
        (void)::write(c, answer.data(), answer.size());
        ::close(c);
        // The target lies between the first two spaces. If there is no space at all, first_space +
        // 1 wraps round to 0, the second search also finds nothing, and the check below returns an
        // empty string.
        auto first_space = request.find(' ');
        auto second_space = request.find(' ', first_space + 1);
        if (first_space == std::string::npos || second_space == std::string::npos)
            return "";
        // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so this takes 6 - 3 - 1 = 2 characters
        // from position 4, which is "/x".
        return request.substr(first_space + 1, second_space - first_space - 1);
    }

    int m_fd = -1;
    std::uint16_t m_port = 0;
    // Holds the result of serve_one. A future from std::async waits for its task when it is
    // destroyed, so the thread does not outlive the listener's members.
    std::future<std::string> m_target;
};

// Builds a client that accepts the service's certificate. The default cap of 64 KiB is part of the
// sign-in test, which expects a 70 KiB answer to be refused; tests that fetch pictures or large
// bodies pass a higher one. On failure it records the error and returns null.
std::unique_ptr<roost::http::Client> make_client(std::chrono::milliseconds timeout = 10s,
                                                 std::uint64_t max_body = 64 * 1024) {
    roost::http::ClientOptions options;
    options.extra_ca_file = DevServiceProcess::ca_file();
    options.total_timeout = timeout;
    options.connect_timeout = 5s;
    options.max_body_bytes = max_body;
    auto client = roost::http::Client::create(options);
    EXPECT_TRUE(client) << (client ? "" : client.error().message);
    return client ? std::move(*client) : nullptr;
}

// Invalid JSON is recorded as a failure with the text shown, and a default value is returned so
// that the test can go on.
roost::json::Value parse(std::string const& text) {
    auto value = roost::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : roost::json::Value();
}

// An absent member and one that is not a string both become "<missing>", so a comparison fails
// with readable text instead of following a null pointer.
std::string string_at(roost::json::Value const& v, std::string_view key) {
    auto const* member = v.find(key);
    return member && member->is_string() ? member->as_string() : std::string("<missing>");
}

// The control endpoint, over plain HTTP.
class Control {
public:
    // Has a client of its own, so control calls are unaffected by the limits a test sets on the
    // client it is examining. The plain HTTP address is used even when the service also speaks
    // TLS.
    explicit Control(DevServiceProcess const& service)
        : m_base(service.http_base()), m_client(make_client()) {}

    // Accepts any success status. An empty answer is not parsed and comes back as a default value,
    // so calls whose answer has no body can use this too.
    roost::json::Value post(std::string const& path, std::string const& body) {
        auto answer =
            m_client->send(roost::http::Request::with_json(roost::http::Method::Post, m_base + path, body));
        EXPECT_TRUE(answer && answer->is_success())
            << path << ": " << (answer ? answer->body : answer.error().message);
        return answer && !answer->body.empty() ? parse(answer->body) : roost::json::Value();
    }
    roost::json::Value get(std::string const& path) {
        auto answer = m_client->send(roost::http::Request::get(m_base + path));
        EXPECT_TRUE(answer && answer->status == 200) << path;
        return answer ? parse(answer->body) : roost::json::Value();
    }
    // Polls a fault rule until it holds a request (watchdog: 10 s).
    bool wait_held(std::string const& id) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // Each round asks for the rule's statistics again, and a missing "held" member counts as
        // not held yet. The short sleep keeps the loop from flooding the service, and the deadline
        // turns a request that never arrives into false.
        while (std::chrono::steady_clock::now() < deadline) {
            auto stats = get("/__control/faults/" + id);
            if (auto const* held = stats.find("held"); held && held->as_number().to_u64().value_or(0) > 0)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Returns the logged requests for one path, or an empty vector when the answer has no list.
    // The path goes into the query unescaped, so it must not contain characters that have a
    // meaning there.
    std::vector<roost::json::Value> requests(std::string const& path) {
        auto log = get("/__control/requests?path=" + path);
        auto const* list = log.find("requests");
        return list && list->is_array() ? list->as_array() : std::vector<roost::json::Value>{};
    }

private:
    std::string m_base;
    std::unique_ptr<roost::http::Client> m_client;
};

std::string login_url(std::string const& base, std::uint16_t callback_port) {
    return base + "/api/auth/steam/login?to=http%3A%2F%2F127.0.0.1%3A" + std::to_string(callback_port);
}

// Follows the sign-in page to the callback as a browser would; answers the
// callback's target.
std::string sign_in_through_browser(roost::http::Client& client, std::string const& base) {
    // The listener has to exist first, since its port goes into the login address.
    CallbackListener callback;
    auto page = client.send(roost::http::Request::get(login_url(base, callback.port())));
    EXPECT_TRUE(page) << (page ? "" : page.error().message);
    if (!page)
        return "";
    // The redirect arrives here as an answer of its own, which lets the test inspect the Location
    // before taking the step itself.
    EXPECT_EQ(page->status, 302);
    auto location = page->headers.get("Location");
    EXPECT_TRUE(location);
    if (!location)
        return "";
    // The service adds /auth/done to the bare return address, and the result follows as the query.
    std::string prefix = "http://127.0.0.1:" + std::to_string(callback.port()) + "/auth/done?";
    EXPECT_TRUE(location->starts_with(prefix)) << *location;
    auto back = client.send(roost::http::Request::get(std::string(*location)));
    EXPECT_TRUE(back && back->status == 200);
    // Waits for the listener's thread to finish and returns what it recorded, so the result is
    // what really went over the socket and not just the Location text.
    return callback.target();
}

// Turns "/auth/done?steam=abc.def" into "abc.def". Any other target, such as one with "?error=",
// gives an empty string.
std::string token_of(std::string const& callback_target) {
    std::string const key = "/auth/done?steam=";
    if (!callback_target.starts_with(key))
        return "";
    return callback_target.substr(key.size());
}

// One sign-in followed by eight requests to /api/me. Their number and order matter, because the
// end of the test compares the log entry by entry; an added or removed request means changing the
// size, the list of faults and the indexes there.
TEST(DevService, SignInOverTlsThenProfileFaultsAndRequestLog) {
    auto service = DevServiceProcess::start({.tls = true});
    ASSERT_TRUE(service) << service.error();
    auto client = make_client();
    ASSERT_TRUE(client);
    Control control(*service);

    auto token = token_of(sign_in_through_browser(*client, service->https_base()));
    ASSERT_FALSE(token.empty());
    // The form the app accepts: Base64url pieces joined by exactly one ".".
    EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 1);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
              std::string::npos);

    auto me_url = service->https_base() + "/api/me";
    auto me = client->send(roost::http::Request::get(me_url).bearer(token));
    ASSERT_TRUE(me) << me.error().message;
    ASSERT_EQ(me->status, 200) << me->body;
    auto user = parse(me->body);
    EXPECT_EQ(string_at(user, "sid"), "76561190000000001");
    EXPECT_EQ(string_at(user, "name"), "Roost Developer");
    ASSERT_TRUE(user.find("exp") && user.find("iat"));
    // Compares the two times with each other and not with the clock, so the test does not depend
    // on when it runs.
    EXPECT_GT(user.find("exp")->as_number().to_i64().value_or(0),
              user.find("iat")->as_number().to_i64().value_or(0));
    // The keys come in the wire order of the profile answer.
    EXPECT_TRUE(
        me->body.starts_with(R"({"sid":"76561190000000001","name":"Roost Developer","avatar":null,"iat":)"))
        << me->body;

    // This token has the accepted form, two pieces joined by one dot, so it is refused for being
    // unknown and not for its shape.
    auto wrong = client->send(roost::http::Request::get(me_url).bearer("nobody.knows"));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_EQ(string_at(parse(wrong->body), "error"), "unauthorized");
    auto missing = client->send(roost::http::Request::get(me_url));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 401);

    // 1. Held past the client's time-out.
    auto hold = control.post("/__control/faults", R"({"path":"/api/me","hold":true})");
    // The id names the rule in three later places: the wait for the held request, the release, and
    // the expected log.
    auto hold_id = string_at(hold, "id");
    auto impatient_request = roost::http::Request::get(me_url).bearer(token);
    // Shortens the wait for this request alone; the client's own limit of ten seconds still
    // applies to the others.
    impatient_request.timeout = 300ms;
    auto impatient = client->send(impatient_request);
    ASSERT_FALSE(impatient);
    EXPECT_EQ(impatient.error().kind, roost::http::ErrorKind::TimedOut);
    // The client has given up by now, yet the rule must still report the request as held. This
    // proves that the request reached the service and that the time-out came from the hold.
    EXPECT_TRUE(control.wait_held(hold_id));
    // Lets go of the request that is still waiting in the service, so that it does not linger for
    // the rest of the test.
    control.post("/__control/faults/" + hold_id + "/release", "");

    // 2. A forced 503 with the service's error body.
    control.post(
        "/__control/faults",
        R"({"path":"/api/me","status":503,"body":"{\"error\":\"unavailable\",\"message\":\"Down.\"}"})");
    auto down = client->send(roost::http::Request::get(me_url).bearer(token));
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 503);
    EXPECT_EQ(string_at(parse(down->body), "error"), "unavailable");

    // 3. A 70 KiB answer: past a 64 KiB cap, whole under a larger one.
    control.post("/__control/faults", R"({"path":"/api/me","bodySize":71680,"times":2})");
    // 71680 bytes are 70 * 1024, above the default cap of 65536. The error kind says that the
    // announced length was enough to refuse the answer. The refused request still uses up one of
    // the rule's two turns, and the one below takes the other.
    auto big = client->send(roost::http::Request::get(me_url).bearer(token));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, roost::http::ErrorKind::TooLargeAnnounced);
    auto roomy = roost::http::Request::get(me_url).bearer(token);
    // Raises the cap to 1048576 bytes for this request only, so the same 71680 bytes now fit.
    roomy.max_body_bytes = 1 << 20;
    auto big_allowed = client->send(roomy);
    ASSERT_TRUE(big_allowed);
    EXPECT_EQ(big_allowed->body.size(), 71680u);
    EXPECT_TRUE(roost::json::parse(big_allowed->body));

    // The rules were used up: the route answers again.
    auto again = client->send(roost::http::Request::get(me_url).bearer(token));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);

    auto log = control.requests("/api/me");
    // The eight are one valid profile check, two with a wrong or missing token, the held one, the
    // 503, two large answers and the final normal one.
    ASSERT_EQ(log.size(), 8u);
    std::vector<std::string> faults;
    for (auto const& entry : log) {
        EXPECT_TRUE(entry.find("tls")->as_bool());
        auto const* fault = entry.find("fault");
        // A request that no rule touched has a null fault, written as "-" to keep the comparison
        // below readable.
        faults.push_back(fault->is_null() ? "-" : fault->as_string());
        // The token itself never reaches the log.
        EXPECT_EQ(roost::json::to_string(entry).find(token), std::string::npos);
    }
    // Reads in request order. The hold was the first rule, the 503 is f2 and the large answer is
    // f3, listed twice because it served two requests.
    EXPECT_EQ(faults, (std::vector<std::string>{"-", "-", "-", hold_id, "f2", "f3", "f3", "-"}));
    EXPECT_EQ(string_at(log[0], "account"), "76561190000000001");
    // Entries 1 and 2 are the unknown and the missing token, so neither can be tied to an account.
    EXPECT_TRUE(log[1].find("account")->is_null());
    EXPECT_TRUE(log[2].find("account")->is_null());
    // Starts as false, so the check below also fails when the log has no Authorization header at
    // all. Each header is stored as an array of name and value.
    bool redacted = false;
    for (auto const& header : log[0].find("headers")->as_array()) {
        if (header.as_array()[0].as_string() == "Authorization")
            redacted = header.as_array()[1].as_string() == "Bearer [redacted]";
    }
    EXPECT_TRUE(redacted);
}

// Covers planned sign-in results, return addresses that are refused, and return addresses whose
// query is kept. The totals checked on the way, one account and 21 log entries, depend on the
// number of cases in each list.
TEST(DevService, SignInPlansAndReturnAddressRule) {
    auto service = DevServiceProcess::start();
    ASSERT_TRUE(service) << service.error();
    auto client = make_client();
    Control control(*service);

    for (std::string code :
         {"cancelled", "bad_return", "bad_return_to", "steam_rejected", "not_configured"}) {
        // Sets the outcome of the sign-in that follows, so it is sent again before each one.
        control.post("/__control/signin", R"({"error":")" + code + R"("})");
        EXPECT_EQ(sign_in_through_browser(*client, service->http_base()), "/auth/done?error=" + code);
    }

    // The quotation marks in the name have to survive the control request, the stored account and
    // the profile answer, each of which needs them escaped in JSON.
    control.post("/__control/signin", R"({"sid":"76561190000000042","name":"Second \"Player\""})");
    auto token = token_of(sign_in_through_browser(*client, service->http_base()));
    auto me = client->send(roost::http::Request::get(service->http_base() + "/api/me").bearer(token));
    ASSERT_TRUE(me && me->status == 200);
    EXPECT_EQ(string_at(parse(me->body), "name"), "Second \"Player\"");

    // The browser, and a fresh token, only ever go back to a loopback http listener.
    std::string const refused[] = {
        "",
        "?to=",
        "?to=https%3A%2F%2F127.0.0.1%3A5000",
        "?to=http%3A%2F%2Fexample.com%3A5000",
        "?to=http%3A%2F%2F10.0.0.1%3A5000",
        "?to=http%3A%2F%2F127.0.0.1",
        "?to=http%3A%2F%2F127.0.0.1%3A5000%2Fsomewhere",
        "?to=http%3A%2F%2Fuser%40127.0.0.1%3A5000",
        "?to=http%3A%2F%2F127.0.0.1%3A5000%2Fsomewhere%3Fstate%3Dx",
        "?to=http%3A%2F%2F127.0.0.1%3A5000%3Fstate%3Dx%23frag",
        "?to=http%3A%2F%2F127.0.0.1.evil.test%3A5000",
    };
    // The list varies one address in many ways: missing or empty, https, a foreign or private
    // host, no port, a path, user information, a fragment, and a host name that merely begins with
    // 127.0.0.1.
    for (auto const& query : refused) {
        auto page =
            client->send(roost::http::Request::get(service->http_base() + "/api/auth/steam/login" + query));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 400) << query;
        // A refusal must not carry a Location either, or a browser could still be sent on.
        EXPECT_FALSE(page->headers.contains("Location")) << query;
        EXPECT_EQ(string_at(parse(page->body), "error"), "bad_return_to");
    }
    auto accounts = control.get("/__control/accounts");
    // One successful sign-in made one account. The five planned errors and the refused addresses
    // must not have added any.
    EXPECT_EQ(accounts.find("accounts")->as_array().size(), 1u);

    // The return address's query comes back exactly as sent, before the result.
    struct Kept {
        std::string to_query;
        std::string callback;
    };
    // The address is decoded exactly once: %252B becomes %2B and stays that way, not a plus sign.
    // The result is joined with "&" when there is a query, and a lone "?" counts as no query, so
    // no stray "&" appears.
    Kept const kept[] = {
        {"%3Fstate%3DAb-_9", "/auth/done?state=Ab-_9&error=cancelled"},
        {"%2F%3Fstate%3DAb%252B%26n%3D1", "/auth/done?state=Ab%2B&n=1&error=cancelled"},
        {"%3F", "/auth/done?error=cancelled"},
    };
    for (auto const& k : kept) {
        control.post("/__control/signin", R"({"error":"cancelled"})");
        // The Location is compared and not followed, so nothing needs to listen on port 5000.
        auto page = client->send(roost::http::Request::get(
            service->http_base() + "/api/auth/steam/login?to=http%3A%2F%2F127.0.0.1%3A5000" + k.to_query));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 302) << k.to_query;
        EXPECT_EQ(page->headers.get("Location").value_or(""), "http://127.0.0.1:5000" + k.callback);
    }

    // The log holds the client's requests only: 6 sign-ins, 1 profile check,
    // 11 refused and 3 more sign-ins, and none of the control calls.
    auto all = control.get("/__control/requests").find("requests")->as_array();
    // 6 + 1 + 11 + 3 = 21. The callbacks are absent because they went to the test's own listener
    // and not to the service.
    EXPECT_EQ(all.size(), 21u);
    for (auto const& entry : all)
        EXPECT_FALSE(string_at(entry, "path").starts_with("/__control/")) << string_at(entry, "path");
}

// Uses two service processes in turn on one directory. What the second one knows about the account
// can only have come from the state file.
TEST(DevService, RestartWithTheSameStateKeepsAccountsAndTokens) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/roost-dev-service-state-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir_template));
    std::filesystem::path state = dir_template;
    std::string token;
    {
        auto service = DevServiceProcess::start({.state_dir = state});
        ASSERT_TRUE(service) << service.error();
        Control control(*service);
        token = string_at(control.post("/__control/accounts", R"({"sid":"76561190000000007","name":"Kept"})"),
                          "token");
        // The file is read further down, so the service must have ended first; exit code 0 shows
        // that it shut down in an orderly way.
        ASSERT_EQ(service->stop(), 0);
    }
    {
        std::ifstream in(state / "state.json");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("76561190000000007"), std::string::npos);
        EXPECT_EQ(text.str().find(token), std::string::npos) << "the state file keeps only token hashes";
    }
    auto service = DevServiceProcess::start({.state_dir = state});
    ASSERT_TRUE(service) << service.error();
    auto client = make_client();
    // The token was issued by the first process, so a 200 means the second can recognise it from
    // the stored hash.
    auto me = client->send(roost::http::Request::get(service->http_base() + "/api/me").bearer(token));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200);
    EXPECT_EQ(string_at(parse(me->body), "name"), "Kept");
    // Stops the service before its state directory is removed.
    service->stop();
    std::filesystem::remove_all(state);
}

TEST(DevService, UnreadableStateIsSetAsideNotOverwritten) {
    char dir_template[] = "/tmp/roost-dev-service-state-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir_template));
    std::filesystem::path state = dir_template;
    // Valid JSON with a known version but an account entry that has no fields, so it is the
    // content that cannot be loaded. The temporary stream closes at the end of the statement, so
    // the file is complete before the service starts.
    std::ofstream(state / "state.json") << "{\"version\":1,\"sections\":{\"accounts\":{\"accounts\":[{}]}}}";
    auto service = DevServiceProcess::start({.state_dir = state});
    ASSERT_TRUE(service) << service.error();
    Control control(*service);
    // Gives the service something new to save. The count below then shows that the earlier file
    // was kept under another name.
    control.post("/__control/accounts", R"({"sid":"76561190000000008","name":"New"})");
    service->stop();
    int corrupt = 0;
    for (auto const& entry : std::filesystem::directory_iterator(state)) {
        if (entry.path().filename().string().starts_with("state.json.corrupt-"))
            ++corrupt;
    }
    // Exactly one copy: the damaged file is set aside once, and the later save and stop add no
    // more.
    EXPECT_EQ(corrupt, 1);
    EXPECT_NE(service->output().find("could not be read"), std::string::npos) << service->output();

    // A file from a newer version stops the start and stays as it is.
    std::ofstream(state / "state.json", std::ios::trunc) << R"({"version":99,"sections":{}})";
    // Waits for the process to end by itself, since this start is meant to fail. The pair holds
    // the exit code first and the output second.
    auto refused = DevServiceProcess::run_to_exit({"--port", "0", "--state", state.string()});
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_NE(refused->first, 0);
    EXPECT_NE(refused->second.find("newer dev-service"), std::string::npos) << refused->second;
    std::filesystem::remove_all(state);
}

TEST(DevService, BindOnlyToLoopback) {
    // Covers the wildcard addresses of IPv4 and IPv6, two private addresses and a host name. The
    // output has to repeat the rejected address, so the reason for the exit is clear to whoever
    // started it.
    for (std::string address : {"0.0.0.0", "::", "192.168.1.10", "10.0.0.1", "example.com"}) {
        auto run = DevServiceProcess::run_to_exit({"--port", "0", "--bind", address});
        ASSERT_TRUE(run) << run.error();
        EXPECT_NE(run->first, 0) << address;
        EXPECT_NE(run->second.find("--bind " + address), std::string::npos) << run->second;
    }
    for (std::string address : {"127.0.0.2", "::1"}) {
        auto service = DevServiceProcess::start({.bind = address});
        ASSERT_TRUE(service) << address << ": " << service.error();
        auto health = make_client()->send(roost::http::Request::get(service->http_base() + "/health"));
        ASSERT_TRUE(health) << address << ": " << health.error().message;
        EXPECT_EQ(health->status, 200);
    }
}

// Without the flag the control paths answer 404 for both reading and writing, while ordinary
// routes keep working.
TEST(DevService, ControlEndpointNeedsTheFlag) {
    auto service = DevServiceProcess::start({.control = false});
    ASSERT_TRUE(service) << service.error();
    auto client = make_client();
    auto log = client->send(roost::http::Request::get(service->http_base() + "/__control/requests"));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->status, 404);
    auto fault = client->send(roost::http::Request::with_json(roost::http::Method::Post,
                                                              service->http_base() + "/__control/faults",
                                                              R"({"path":"/health","drop":true})"));
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->status, 404);
    // Had the rule above been accepted, this request would have been dropped. The 200 shows that
    // it was refused in effect and not just in its status.
    auto health = client->send(roost::http::Request::get(service->http_base() + "/health"));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

// Pairs the JSON of a fault rule with the error kind the client must report for it.
struct WireFault {
    char const* rule;
    roost::http::ErrorKind error;
};

TEST(DevService, WireFaultsReachTheClient) {
    auto service = DevServiceProcess::start({.tls = true});
    ASSERT_TRUE(service) << service.error();
    Control control(*service);
    // The 1 MiB cap sets the cases apart. 5000 and 70000 bytes are below it, so those answers fail
    // for being cut short, while 3145728 bytes are 3 MiB and pass it. Sent in chunks they announce
    // no length, so the excess shows up while streaming.
    auto client = make_client(10s, 1 << 20);
    WireFault const cases[] = {
        {R"({"path":"/health","declaredLength":5000})", roost::http::ErrorKind::Transfer},
        {R"({"path":"/health","bodySize":70000,"truncateAt":1000})", roost::http::ErrorKind::Transfer},
        {R"({"path":"/health","chunkedBytes":3145728})", roost::http::ErrorKind::TooLargeStreamed},
        {R"({"path":"/health","drop":true})", roost::http::ErrorKind::Transfer},
    };
    for (auto const& c : cases) {
        // Each fault is tried in the clear and over TLS, because a broken connection reaches the
        // client by a different route in each. The rule is posted inside this loop since one
        // posting covers one request.
        for (auto const& base : {service->http_base(), service->https_base()}) {
            control.post("/__control/faults", c.rule);
            auto answer = client->send(roost::http::Request::get(base + "/health"));
            ASSERT_FALSE(answer) << c.rule << " over " << base << " gave status " << answer->status;
            EXPECT_EQ(answer.error().kind, c.error) << c.rule << ": " << answer.error().message;
        }
    }
    // A slow head still arrives whole.
    control.post("/__control/faults", R"({"path":"/health","slowHeadMs":1})");
    // The delay slows the answer without damaging it, so this request must succeed where the
    // others failed.
    auto slow = client->send(roost::http::Request::get(service->https_base() + "/health"));
    ASSERT_TRUE(slow) << slow.error().message;
    EXPECT_EQ(slow->status, 200);
}

TEST(DevService, RuleCountsOnceNTimesAndUntilCleared) {
    auto service = DevServiceProcess::start();
    ASSERT_TRUE(service) << service.error();
    Control control(*service);
    auto client = make_client();
    // Returns the status of one request to /health, or -1 when no answer came, which no expected
    // status can match.
    auto status = [&](std::string const& method = "GET") {
        auto request = roost::http::Request::get(service->http_base() + "/health");
        if (method == "DELETE")
            request.method = roost::http::Method::Delete;
        auto answer = client->send(request);
        return answer ? answer->status : -1;
    };
    // The third call is the important one: after two uses the rule is spent and the route answers
    // for itself again.
    control.post("/__control/faults", R"({"path":"/health","status":500,"times":2})");
    EXPECT_EQ(status(), 500);
    EXPECT_EQ(status(), 500);
    EXPECT_EQ(status(), 200);

    // The star makes the pattern match /health by its beginning. With persist the rule has no
    // count to use up, which the five requests below check.
    auto forever =
        control.post("/__control/faults", R"({"path":"/heal*","method":"GET","status":429,"persist":true})");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(status(), 429);
    // The DELETE passes by the rule and gets the route's own 405, not the planted 429.
    EXPECT_EQ(status("DELETE"), 405) << "the rule names GET only";
    // A persistent rule ends when it is deleted by its id, and the next request must then see the
    // normal answer.
    auto cleared = client->send(
        roost::http::Request::del(service->http_base() + "/__control/faults/" + string_at(forever, "id")));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, 204);
    EXPECT_EQ(status(), 200);
}

TEST(DevService, PicturesHaveTheirFormats) {
    auto service = DevServiceProcess::start();
    ASSERT_TRUE(service) << service.error();
    // Pictures can exceed the default cap of 64 KiB, so this client allows 4 MiB.
    auto client = make_client(10s, 4 << 20);
    struct Case {
        std::string path;
        int status;
        std::string magic;
    };
    // The expected beginnings are file signatures: JPEG data starts with FF D8 FF, and WebP is
    // stored in a RIFF container. The 404 rows cover tile positions that do not exist, unknown
    // maps and an icon name with an encoded space.
    Case const cases[] = {
        {"/tiles/bakurani/3/5/2.jpg", 200, "\xFF\xD8\xFF"},
        {"/tiles/ozeti/0/0/0.jpg", 200, "\xFF\xD8\xFF"},
        {"/maps/ozeti.jpg", 200, "\xFF\xD8\xFF"},
        {"/maps/zesty-thumb.jpg", 200, "\xFF\xD8\xFF"},
        {"/icons/ammo_762x39.webp", 200, "RIFF"},
        {"/tiles/bakurani/3/8/2.jpg", 404, ""},
        {"/tiles/bakurani/7/0/0.jpg", 404, ""},
        {"/tiles/nowhere/0/0/0.jpg", 404, ""},
        {"/maps/nowhere.jpg", 404, ""},
        {"/icons/bad%20name.webp", 404, ""},
    };
    for (auto const& c : cases) {
        auto answer = client->send(roost::http::Request::get(service->http_base() + c.path));
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, c.status) << c.path;
        // The signature is checked for found pictures only; the 404 rows leave it empty.
        if (c.status == 200) {
            EXPECT_TRUE(answer->body.starts_with(c.magic)) << c.path;
        }
    }
}

TEST(DevService, PictureGetsAreCountedPerPathWithTheirUserAgents) {
    auto service = DevServiceProcess::start();
    ASSERT_TRUE(service) << service.error();
    Control control(*service);
    auto client = make_client(10s, 4 << 20);
    // Has no return value because ASSERT_TRUE needs a void function. A failure there leaves this
    // lambda but not the test, so the counts below would then fail as well.
    auto get = [&](std::string const& path, std::string agent) {
        auto request = roost::http::Request::get(service->http_base() + path);
        request.header("User-Agent", std::move(agent));
        auto answer = client->send(request);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 200) << path;
    };
    get("/tiles/zesty/1/0/1.jpg", "TarnockRoost/1.6.0");
    get("/tiles/zesty/1/0/1.jpg", "Other/2");
    get("/maps/zesty.jpg", "TarnockRoost/1.6.0");
    // Two requests by two different agents give a count of 2 and two names.
    auto tile = control.get("/__control/pictures?path=/tiles/zesty/1/0/1.jpg");
    EXPECT_EQ(tile.find("gets")->as_number().to_u64(), 2u);
    ASSERT_TRUE(tile.find("userAgents") && tile.find("userAgents")->is_array());
    auto const& agents = tile.find("userAgents")->as_array();
    ASSERT_EQ(agents.size(), 2u);
    // The agent of the second request is listed first, so the list is not in order of arrival;
    // here it is alphabetical.
    EXPECT_EQ(agents[0].as_string(), "Other/2");
    EXPECT_EQ(agents[1].as_string(), "TarnockRoost/1.6.0");
    EXPECT_EQ(control.get("/__control/pictures?path=/maps/zesty.jpg").find("gets")->as_number().to_u64(), 1u);
    // A picture nobody asked for reports 0 instead of an error, so a test can check that something
    // was not fetched.
    EXPECT_EQ(control.get("/__control/pictures?path=/maps/ozeti.jpg").find("gets")->as_number().to_u64(), 0u);

    auto cleared = client->send(roost::http::Request::del(service->http_base() + "/__control/pictures"));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, 204);
    // The same path counted 1 before the DELETE, so the 0 here comes from the clearing.
    EXPECT_EQ(control.get("/__control/pictures?path=/maps/zesty.jpg").find("gets")->as_number().to_u64(), 0u);
}

} // namespace
