// The ballistics feed against a loopback server: answers, size caps, time-outs,
// redirects, TLS with a test CA, and the order of the sources.

#include "app-native/data.hpp"
#include "base/support/http_test_server.hpp"
#include "base/support/test_certificates.hpp"
#include "base/support/watchdog.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::ReceivedRequest;
using test::Reply;

// The cap is 16 * 1024 * 1024 = 16777216 bytes. The number is written out here and once more, plus
// one, as the Content-Length in the declared-length test, so changing ballistics_feed_max_bytes
// means changing both texts.
const std::string size_message = "feed response exceeds 16777216 bytes";

std::string builtin() {
    return std::string(ballistics_builtin_document());
}

// Uses EXPECT_TRUE because the fatal ASSERT macros cannot be used in a function that returns a
// value. On failure the caller goes on with a default data set, so the failed check here is the
// one to read first.
Ballistics builtin_data() {
    auto data = ballistics_read_document(ballistics_builtin_document());
    EXPECT_TRUE(data);
    return data ? std::move(*data) : Ballistics{};
}

// A valid document padded with white space to exactly `size` bytes.
std::string padded_document(std::size_t size) {
    // JSON allows white space after the document, so the padded text still reads as the same data.
    // `size` must not be below the length of the built-in text, since resize() would then cut the
    // document.
    std::string text = builtin();
    text.resize(size, ' ');
    return text;
}

// Short time-outs so failures come back at once; the watchdog bounds the rest.
FeedOptions quick(std::chrono::milliseconds total = 10s) {
    FeedOptions options;
    options.connect_timeout = 2s;
    options.total_timeout = total;
    return options;
}

// Folds both outcomes into one string, so that a test can compare a success and an exact error
// message in the same way. "<fetched>" stands for success.
std::string fetch_error(const std::string& url, const FeedOptions& options = quick()) {
    auto data = ballistics_fetch_feed(url, options);
    return data ? "<fetched>" : data.error().message;
}

TEST(BallisticsFeed, ValidAnswer) {
    test::Watchdog watchdog(30s);
    HttpTestServer server([](const ReceivedRequest&) { return test::reply(200, builtin()); });
    auto data = ballistics_fetch_feed(server.url("/data/ballistics.json"), quick());
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(*data, builtin_data());
    auto requests = server.requests();
    // Exactly one request shows that a good answer is neither retried nor fetched again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/data/ballistics.json");
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    EXPECT_FALSE(requests[0].header("Authorization"));
}

TEST(BallisticsFeed, AnswersThatFail) {
    test::Watchdog watchdog(30s);
    struct Case {
        const char* path;
        Reply reply;
        std::string phrase;
    };
    // The 404 and 599 answers carry a valid document, so only the status can make them fail. The
    // 204 passes the status check and fails later, in the reader, because its body is empty. The
    // last two rows are well-formed JSON that validation refuses, which shows that a fetch
    // validates as well as reads.
    const std::vector<Case> cases = {
        {"/404", test::reply(404, builtin()), "status 404 for "},
        {"/503", test::reply(503, "busy"), "status 503 for "},
        {"/599", test::reply(599, builtin()), "status 599 for "},
        {"/204", test::reply(204, ""), "EOF while parsing a value"},
        {"/empty", test::reply(200, ""), "EOF while parsing a value"},
        {"/trailing", test::reply(200, builtin() + "\n]"), "trailing characters"},
        {"/bom", test::reply(200, "\xEF\xBB\xBF" + builtin()), "expected value at line 1 column 1"},
        {"/html", test::reply(200, "<html></html>"), "expected value"},
        {"/duplicate", test::reply(200, R"({"generatedAt":"a","generatedAt":"b"})"),
         "duplicate field `generatedAt`"},
        {"/invalid", test::reply(200, "{}"), std::string(ballistics_bounds_message)},
        {"/identities",
         test::reply(200,
                     R"({"generatedAt":"x","assumedHealth":100,"hitLocations":[["head","Head"]],)"
                     R"("calibres":{"9mm":{}},"weapons":[{"id":"a","slug":"a"},{"id":"a","slug":"b"}]})"),
         std::string(ballistics_identity_message)},
    };
    // The handler reads `cases` by reference, so the table has to be declared before the server
    // and outlive it.
    HttpTestServer server([&](const ReceivedRequest& request) {
        for (const auto& c : cases) {
            if (request.target == c.path)
                return c.reply;
        }
        return test::reply(500, "unexpected");
    });
    for (const auto& c : cases) {
        auto message = fetch_error(server.url(c.path));
        // Looks for a phrase instead of the whole message, because the full text can hold parts
        // that vary, such as the server's address.
        EXPECT_NE(message.find(c.phrase), std::string::npos) << c.path << " -> " << message;
    }
    // A 3xx that is not a redirect is read like any other answer.
    HttpTestServer moved([](const ReceivedRequest&) { return test::reply(300, builtin()); });
    EXPECT_EQ(fetch_error(moved.url("/")), "<fetched>");
}

TEST(BallisticsFeed, DeclaredLengthIsCheckedBeforeTheBody) {
    test::Watchdog watchdog(30s);
    HttpTestServer server([](const ReceivedRequest& request) {
        if (request.target == "/exact")
            return test::reply(200, padded_document(ballistics_feed_max_bytes));
        // Announce one byte too many, then send nothing: waiting for the body
        // would run into the (long) total time-out and the watchdog.
        return Reply{test::status_head(200, {{"Content-Length", "16777217"}}) + "\r\n", Reply::After::Stall};
    });
    // The total time-out of 120 s is longer than the 30 s watchdog, so this passes only if the
    // fetch gives up on the declared length alone.
    EXPECT_EQ(fetch_error(server.url("/over"), quick(120s)), size_message);
    EXPECT_EQ(fetch_error(server.url("/exact")), "<fetched>");
    server.release();
}

TEST(BallisticsFeed, StreamedBodyIsCappedWhileReading) {
    test::Watchdog watchdog(60s);
    // Cuts the text into pieces of 1 MiB; substr() shortens the last one. A body of exactly 16 MiB
    // gives 16 chunks, and one byte more gives a 17th chunk holding that single byte.
    auto chunks_of = [](std::string text) {
        std::vector<std::string> chunks;
        for (std::size_t at = 0; at < text.size(); at += 1 << 20)
            chunks.push_back(text.substr(at, 1 << 20));
        return chunks;
    };
    HttpTestServer server([&](const ReceivedRequest& request) {
        // A chunked answer declares no length, so the client can notice the extra byte only by
        // counting what it has read. The two targets sit on either side of the limit: 16777216
        // bytes pass and 16777217 fail.
        std::size_t size = ballistics_feed_max_bytes + (request.target == "/over" ? 1 : 0);
        return test::chunked_reply(200, chunks_of(padded_document(size)));
    });
    EXPECT_EQ(fetch_error(server.url("/over")), size_message);
    EXPECT_EQ(fetch_error(server.url("/exact")), "<fetched>");
}

TEST(BallisticsFeed, SlowHeadRunsIntoTheTimeOut) {
    test::Watchdog watchdog(30s);
    // The connection is accepted but not even a status line is sent, so the 300 ms total time-out
    // has to end the fetch, not the 2 s connect time-out.
    HttpTestServer server([](const ReceivedRequest&) { return Reply{"", Reply::After::Stall}; });
    EXPECT_EQ(fetch_error(server.url("/slow"), quick(300ms)), "The request timed out.");
    server.release();
}

TEST(BallisticsFeed, RedirectsAreFollowedWithinTheLimit) {
    test::Watchdog watchdog(30s);
    // The handler needs the server's own URL, which exists only once the server does. Declaring
    // the pointer first lets the lambda capture it by reference; it is set before the first
    // request arrives.
    std::unique_ptr<HttpTestServer> server;
    server = std::make_unique<HttpTestServer>([&](const ReceivedRequest& request) {
        if (request.target == "/loop")
            return test::redirect_reply(302, server->url("/loop"));
        // /hop/N sends N more redirects before the document.
        if (request.target.starts_with("/hop/")) {
            // Skips the five characters of "/hop/" to leave the number.
            int left = std::stoi(request.target.substr(5));
            if (left == 0)
                return test::reply(200, builtin());
            return test::redirect_reply(307, server->url("/hop/" + std::to_string(left - 1)));
        }
        return test::reply(404, "");
    });
    EXPECT_EQ(fetch_error(server->url("/loop")), "The server redirected too many times.");
    // /hop/10 answers with ten redirects, counting down to /hop/0, and the eleventh request gets
    // the document. /hop/11 needs one redirect more, so ten is the largest number followed.
    EXPECT_EQ(fetch_error(server->url("/hop/10")), "<fetched>");
    EXPECT_EQ(fetch_error(server->url("/hop/11")), "The server redirected too many times.");
}

TEST(BallisticsFeed, AddressesThatCannotBeRequested) {
    test::Watchdog watchdog(30s);
    // These are a path without a host, an empty string, a scheme without a host and a scheme other
    // than http or https. All of them give the same message.
    for (const char* url : {"/data/ballistics.json", "", "http://", "ftp://127.0.0.1/x"})
        EXPECT_EQ(fetch_error(url), "The address is not a valid http or https URL.") << url;
}

class BallisticsFeedTls : public ::testing::Test {
protected:
    void SetUp() override {
        // The CA has to be made first, because the server certificate refers to it by the name
        // "feed-ca".
        ca = certificates.make_ca("feed-ca");
        leaf = certificates.make_server("feed-server", "feed-ca");
    }

    test::TestCertificates certificates;
    std::filesystem::path ca;
    test::ServerCertificate leaf;
};

TEST_F(BallisticsFeedTls, VerifiesAgainstTheTestCaAndNeverDowngrades) {
    test::Watchdog watchdog(30s);
    // This server would answer with a valid document, so a followed downgrade would show up as
    // "<fetched>" and as a recorded request.
    HttpTestServer plain([](const ReceivedRequest&) { return test::reply(200, builtin()); });
    HttpTestServer secure(
        [&](const ReceivedRequest& request) {
            if (request.target == "/down")
                return test::redirect_reply(302, plain.url("/data/ballistics.json"));
            return test::reply(200, builtin());
        },
        HttpTestServer::Tls{leaf.certificate, leaf.key});

    auto trusted = quick();
    trusted.extra_ca_file = ca;
    EXPECT_EQ(fetch_error(secure.url("/data/ballistics.json"), trusted), "<fetched>");
    // The same URL without the extra CA must fail; otherwise the success above would not prove
    // that the certificate is checked.
    EXPECT_EQ(fetch_error(secure.url("/data/ballistics.json")),
              "The secure connection to the server could not be verified.");
    EXPECT_EQ(fetch_error(secure.url("/down"), trusted),
              "The server redirected to an address that is not allowed.");
    // The redirect to plain http is refused before anything is sent to its target.
    EXPECT_TRUE(plain.requests().empty());
}

TEST(BallisticsLoad, SourcesInOrder) {
    test::Watchdog watchdog(30s);
    struct Case {
        int first_status;
        std::string first_body;
        int second_status;
        std::string second_body;
        const char* expected_generated_at;
    };
    // Each source gets its own date, so generated_at tells which one supplied the data; the
    // built-in copy keeps the original. The built-in text must contain that date, because
    // replace() throws when find() returns npos.
    std::string second = builtin();
    second.replace(second.find("2026-09-03"), 10, "2026-10-01");
    std::string first = builtin();
    first.replace(first.find("2026-09-03"), 10, "2026-11-11");
    // Well-formed, but validation refuses a data set without weapons, so the loader has to move on
    // to the next source.
    const std::string empty_weapons =
        R"({"generatedAt":"x","assumedHealth":100,"hitLocations":[["h","H"]],"calibres":{"a":{}},"weapons":[]})";
    // In order: the first source is good, is missing, or is invalid with a good second; then the
    // first is invalid and the second down; then neither body can be read. The last two rows end
    // at the built-in copy.
    const std::vector<Case> cases = {
        {200, first, 200, second, "2026-11-11"},
        {404, "", 200, second, "2026-10-01"},
        {200, empty_weapons, 200, second, "2026-10-01"},
        {200, empty_weapons, 503, "", "2026-09-03"},
        {200, "{", 200, "[1]", "2026-09-03"},
    };
    for (const auto& c : cases) {
        // A fresh server for each row keeps requests() limited to that row.
        HttpTestServer server([&](const ReceivedRequest& request) {
            if (request.target == "/base/data/tarnock-intel/ballistics.json")
                return test::reply(c.first_status, c.first_body);
            if (request.target == "/base/data/ballistics.json")
                return test::reply(c.second_status, c.second_body);
            return test::reply(500, "");
        });
        // The two trailing slashes must be dropped, or the targets the handler compares would not
        // match.
        auto data = ballistics_load_dataset(server.url("/base//"), quick());
        ASSERT_TRUE(data) << data.error().message;
        EXPECT_EQ(data->generated_at, c.expected_generated_at);
        auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].target, "/base/data/tarnock-intel/ballistics.json");
        // Only the first row stops after one request. All the others must have asked both sources,
        // in this order, including those that end at the built-in copy.
        if (c.expected_generated_at != std::string("2026-11-11")) {
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].target, "/base/data/ballistics.json");
        } else {
            EXPECT_EQ(requests.size(), 1u);
        }
    }
}

TEST(BallisticsLoad, BuiltInCopyWhenNothingCanBeRequested) {
    test::Watchdog watchdog(30s);
    // A base of slashes alone leaves two URLs without a host. Both fetches fail, and the built-in
    // copy is used.
    auto data = ballistics_load_dataset("///", quick());
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(*data, builtin_data());
}

// The built-in copy is read and validated like a downloaded one; its failure
// is the loader's only error, which names both the second source and the copy.
TEST(BallisticsLoad, BuiltInCopyThatFails) {
    test::Watchdog watchdog(30s);
    HttpTestServer server([](const ReceivedRequest&) { return test::reply(404, ""); });
    auto base = server.url("");
    // The second argument takes the place of the built-in text. In "{} x" the object ends at
    // column 2 and the stray x stands at column 4, which is the position in the message.
    auto broken = ballistics_load_dataset_with(base, "{} x", quick());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message,
              "The server answered with status 404 for " + base +
                  "/data/ballistics.json.; bundled ballistics: trailing characters at "
                  "line 1 column 4");
    // "{}" reads without error but breaks the bounds, so here the failure comes from validation
    // and carries no line or column.
    auto unfit = ballistics_load_dataset_with(base, "{}", quick());
    ASSERT_FALSE(unfit);
    EXPECT_TRUE(unfit.error().message.ends_with(std::string("; bundled ballistics: ") +
                                                std::string(ballistics_bounds_message)))
        << unfit.error().message;
}

} // namespace
} // namespace roost
