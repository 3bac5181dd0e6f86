// The ballistics feed against tools/dev-service over HTTP and HTTPS, with its
// faults driven through /__control/faults.

#include "app-native/data.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/support/watchdog.hpp"
#include "support/dev_service.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace std::chrono_literals;
using test::DevServiceProcess;

// The cap is 16 MiB, 16 * 1024 * 1024 bytes. The text is compared in full by the padding check, so
// a change of wording or limit has to be made here too.
const std::string size_message = "feed response exceeds 16777216 bytes";
constexpr std::string_view feed_path = "/data/ballistics.json";
constexpr std::string_view mirror_path = "/data/tarnock-intel/ballistics.json";

// Each test gets its own fixture and with it a newly started service, so faults and the request
// log do not carry over from one test to the next.
class BallisticsDevService : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, which is why the tests can use the
    // service and the control client without checking them again.
    void SetUp() override {
        auto started = DevServiceProcess::start({.tls = true});
        ASSERT_TRUE(started) << started.error();
        service.emplace(std::move(*started));
        http::ClientOptions options;
        options.total_timeout = 10s;
        auto made = http::Client::create(options);
        ASSERT_TRUE(made);
        // The control client is separate from the feed options, so a test can shorten the feed's
        // timeout without slowing or breaking the calls that set up faults.
        control = std::move(*made);
        feed.connect_timeout = 2s;
        feed.total_timeout = 10s;
        // The service's HTTPS certificate is trusted only through this extra CA file; the HTTPS
        // test removes it to see the connection refused.
        feed.extra_ca_file = DevServiceProcess::ca_file();
    }

    // Takes a whole rule as a JSON object. The assertions leave only this helper when they fail,
    // so the calling test still goes on and may report further failures.
    void fault(const std::string& rule) {
        auto answer = control->send(
            http::Request::with_json(http::Method::Post, service->http_base() + "/__control/faults", rule));
        ASSERT_TRUE(answer) << answer.error().message;
        ASSERT_EQ(answer->status, 200) << answer->body;
    }

    void clear_faults() {
        auto request = http::Request::del(service->http_base() + "/__control/faults");
        ASSERT_TRUE(control->send(request));
    }

    // The paths requested so far, in order.
    std::vector<std::string> requested_paths() {
        auto answer = control->send(http::Request::get(service->http_base() + "/__control/requests"));
        EXPECT_TRUE(answer);
        std::vector<std::string> paths;
        auto log = json::parse(answer->body);
        EXPECT_TRUE(log) << answer->body;
        // An answer that is no JSON or has no "requests" array is recorded as a failure and gives
        // an empty list, so the caller's comparison fails as well.
        const json::Value* entries = log ? log->find("requests") : nullptr;
        if (!entries || !entries->is_array()) {
            ADD_FAILURE() << answer->body;
            return paths;
        }
        for (const auto& entry : entries->as_array()) {
            auto path = std::string(entry.find("path")->as_string());
            // The tests' own control calls are left out, so that only the feed requests are
            // compared.
            if (!path.starts_with("/__control"))
                paths.push_back(path);
        }
        return paths;
    }

    // Turns both outcomes into one string, so a test can expect a message or "<fetched>" with the
    // same comparison.
    std::string fetch_error(std::string_view base, std::string_view path) {
        auto data = ballistics_fetch_feed(std::string(base) + std::string(path), feed);
        return data ? "<fetched>" : data.error().message;
    }

    // Declared first, so it is created before the other members and destroyed after them. A hang
    // while the service is being stopped therefore falls under the watchdog too.
    test::Watchdog watchdog{60s, "ballistics dev-service test"};
    std::optional<DevServiceProcess> service;
    std::unique_ptr<http::Client> control;
    FeedOptions feed;
};

TEST_F(BallisticsDevService, ServesTheBuiltInCopyOverHttpAndHttps) {
    // The reference for all four fetches. The copies the service hands out must stay equal to the
    // built-in document, or this test fails.
    auto builtin = ballistics_read_document(ballistics_builtin_document());
    ASSERT_TRUE(builtin);
    for (const auto& base : {service->http_base(), service->https_base()}) {
        for (auto path : {feed_path, mirror_path}) {
            auto data = ballistics_fetch_feed(base + std::string(path), feed);
            ASSERT_TRUE(data) << base << path << ": " << data.error().message;
            EXPECT_EQ(*data, *builtin);
        }
    }
    // A copy, so the fixture's own options keep their CA file.
    FeedOptions untrusted = feed;
    untrusted.extra_ca_file.reset();
    EXPECT_EQ(
        ballistics_fetch_feed(service->https_base() + std::string(feed_path), untrusted).error().message,
        "The secure connection to the server could not be verified.");
}

TEST_F(BallisticsDevService, FaultsEndInTheirOutcomes) {
    struct Case {
        std::string rule; // fault on /data/ballistics.json
        std::string phrase;
    };
    // Phrases are matched as parts of the message, since the status texts go on after "for ". A
    // 204 and an empty 200 end alike, as an empty document. "{}" is valid JSON and fails only at
    // the bounds check. 16777217 is one byte over the cap: declaredLength announces it up front,
    // while a chunked body carries no length and has to be counted as it is read.
    const std::vector<Case> cases = {
        {R"("status":404)", "The server answered with status 404 for "},
        {R"("status":503,"body":"busy")", "The server answered with status 503 for "},
        {R"("status":204)", "EOF while parsing a value"},
        {R"("status":200,"body":"")", "EOF while parsing a value"},
        {R"("status":200,"body":"{\"generatedAt\":\"2026\"} and more")", "trailing characters"},
        {R"("status":200,"body":"{}")", std::string(ballistics_bounds_message)},
        {R"("declaredLength":16777217)", size_message},
        {R"("chunkedBytes":16777217)", size_message},
        // Exactly at the cap the body is read; the filler is no JSON document.
        {R"("chunkedBytes":16777216)", "expected value at line 1 column 1"},
    };
    for (const auto& base : {service->http_base(), service->https_base()}) {
        for (const auto& c : cases) {
            // Puts the path in front of the fragment: the first row becomes
            // {"path":"/data/ballistics.json","status":404}.
            fault(R"({"path":"/data/ballistics.json",)" + c.rule + "}");
            auto message = fetch_error(base, feed_path);
            EXPECT_NE(message.find(c.phrase), std::string::npos)
                << base << " " << c.rule << " -> " << message;
        }
    }
    // A valid document of exactly the cap is accepted; one byte more is refused.
    EXPECT_EQ(fetch_error(service->http_base(), "/data/ballistics.json?pad=16777216"), "<fetched>");
    EXPECT_EQ(fetch_error(service->http_base(), "/data/ballistics.json?pad=16777217"), size_message);
}

TEST_F(BallisticsDevService, SlowHeadAndRedirectLoop) {
    // The head is held back for 3000 ms, ten times the limit, so the timeout is what ends the
    // request.
    feed.total_timeout = 300ms;
    fault(R"({"path":"/data/ballistics.json","slowHeadMs":3000})");
    EXPECT_EQ(fetch_error(service->http_base(), feed_path), "The request timed out.");

    // The redirect loop takes several requests, and with the short limit it could end as a timeout
    // instead.
    feed.total_timeout = 10s;
    fault(
        R"({"path":"/data/ballistics.json","persist":true,"status":302,"headers":{"Location":"/data/ballistics.json"}})");
    // The path redirects to itself, so the rule has to persist to hit every hop. It must be
    // cleared afterwards, because the next redirect ends at this same path.
    EXPECT_EQ(fetch_error(service->http_base(), feed_path), "The server redirected too many times.");
    clear_faults();

    // A redirect that stays on https is followed; one down to http is refused.
    fault(R"({"path":"/data/tarnock-intel/ballistics.json","status":301,"headers":{"Location":")" +
          service->https_base() + R"(/data/ballistics.json"}})");
    EXPECT_EQ(fetch_error(service->https_base(), mirror_path), "<fetched>");
    fault(R"({"path":"/data/tarnock-intel/ballistics.json","status":301,"headers":{"Location":")" +
          service->http_base() + R"(/data/ballistics.json"}})");
    EXPECT_EQ(fetch_error(service->https_base(), mirror_path),
              "The server redirected to an address that is not allowed.");
}

TEST_F(BallisticsDevService, LoaderFallsBackInOrder) {
    // Both copies answer: the first source wins.
    auto first = ballistics_load_dataset(service->http_base() + "/", feed);
    ASSERT_TRUE(first) << first.error().message;
    // A single entry shows that the plain copy was not asked for. The base address was given with
    // a trailing slash, yet the logged path has no double one.
    EXPECT_EQ(requested_paths(), (std::vector<std::string>{std::string(mirror_path)}));

    // The mirror fails validation: the plain copy is read next.
    fault(R"({"path":"/data/tarnock-intel/ballistics.json","status":200,"body":"{\"weapons\":[]}"})");
    // The mirror answered with status 200, so it is the content, not the transport, that sends the
    // loader on to the next source.
    auto second = ballistics_load_dataset(service->http_base(), feed);
    ASSERT_TRUE(second) << second.error().message;
    // The log keeps growing across loads: the first entry belongs to the load above, the other two
    // to this one.
    EXPECT_EQ(requested_paths(), (std::vector<std::string>{std::string(mirror_path), std::string(mirror_path),
                                                           std::string(feed_path)}));

    // Both fail: the built-in copy.
    fault(R"({"path":"/data/tarnock-intel/ballistics.json","status":503})");
    fault(R"({"path":"/data/ballistics.json","status":404})");
    auto builtin = ballistics_load_dataset(service->http_base(), feed);
    ASSERT_TRUE(builtin) << builtin.error().message;
    // With both sources failing, the load still succeeds and gives the same data as reading the
    // built-in document directly.
    EXPECT_EQ(*builtin, *ballistics_read_document(ballistics_builtin_document()));
    // Three earlier requests plus two from this load: both sources were tried before the built-in
    // copy was used.
    EXPECT_EQ(requested_paths().size(), 5u);
}

} // namespace
} // namespace roost
