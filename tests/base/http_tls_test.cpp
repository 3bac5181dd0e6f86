/*
 * Runs the HTTP client against local TLS servers and checks which certificate authorities it
 * accepts and which redirects between http and https it follows. The fixture makes the
 * certificates before the first test; a test then typically starts servers with a chosen
 * certificate, builds a client with chosen CA files and redirect policy, and sends requests. A
 * failure shows up in one of two places: in Client::create when a CA file cannot be used, or in
 * send when the handshake or a redirect is refused. Some tests also look at what a server
 * recorded, to show that a refusal came before any request reached it.
 */
#include "base/http.hpp"
#include "base/support/http_print.hpp"
#include "base/support/http_test_server.hpp"
#include "base/support/test_certificates.hpp"
#include "base/support/watchdog.hpp"

#include <fstream>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using roost::test::HttpTestServer;
using roost::test::ReceivedRequest;
using roost::test::Watchdog;

namespace http = roost::http;

namespace {

// Two unrelated authorities, each with a localhost server certificate; made
// once for the whole suite, since key generation is the slow part.
class HttpTls : public testing::Test {
protected:
    // Issuers are named by the label given to make_ca, so both authorities are made before the
    // server certificates that refer to them.
    static void SetUpTestSuite() {
        s_certs = new roost::test::TestCertificates();
        s_trusted_ca = s_certs->make_ca("trusted");
        s_other_ca = s_certs->make_ca("other");
        s_trusted_server = s_certs->make_server("trusted-server", "trusted");
        s_other_server = s_certs->make_server("other-server", "other");
    }

    // Ends the certificate object after the last test of the suite instead of at process exit.
    // When googletest repeats the run, setup and teardown happen again, so every pass gets its own
    // object.
    static void TearDownTestSuite() {
        delete s_certs;
        s_certs = nullptr;
    }

    // Takes only what the server has to present. The CA stays out of it, because trust is decided
    // by the options of the client.
    static HttpTestServer::Tls tls(roost::test::ServerCertificate const& cert) {
        return {cert.certificate, cert.key};
    }

    // Ignores the request, so any path is answered. The body "secure" tells this reply from the
    // "plain" one in the redirect tests.
    static roost::test::Reply ok(ReceivedRequest const&) { return roost::test::reply(200, "secure"); }

    // Static because googletest builds a new fixture object for each test, and these values have
    // to outlast it.
    static inline roost::test::TestCertificates* s_certs = nullptr;
    static inline std::filesystem::path s_trusted_ca;
    static inline std::filesystem::path s_other_ca;
    static inline roost::test::ServerCertificate s_trusted_server;
    static inline roost::test::ServerCertificate s_other_server;
};

} // namespace

TEST_F(HttpTls, ExtraCaIsTrusted) {
    Watchdog watchdog(20s);
    HttpTestServer server(ok, tls(s_trusted_server));
    auto client = http::Client::create({.extra_ca_file = s_trusted_ca});
    // ASSERT rather than EXPECT: the next line dereferences the result, which is undefined when it
    // holds an error.
    ASSERT_TRUE(client.has_value()) << client.error().detail;
    auto response = (*client)->send(http::Request::get(server.url()));
    ASSERT_TRUE(response.has_value()) << response.error().message << " / " << response.error().detail;
    EXPECT_EQ(response->body, "secure");

    // The same name under "localhost" matches the certificate too.
    auto by_name =
        (*client)->send(http::Request::get("https://localhost:" + std::to_string(server.port()) + "/"));
    ASSERT_TRUE(by_name.has_value()) << by_name.error().detail;
}

TEST_F(HttpTls, CertificateOfAnotherCaFails) {
    Watchdog watchdog(20s);
    HttpTestServer server(ok, tls(s_other_server));
    auto client = http::Client::create({.extra_ca_file = s_trusted_ca});
    ASSERT_TRUE(client.has_value());
    // The token is a marker. It must show up neither in the error detail nor at the server, whose
    // request list stays empty because the handshake fails before headers are sent.
    auto response = (*client)->send(http::Request::get(server.url()).bearer("secret-bearer-token"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, http::ErrorKind::Tls);
    EXPECT_EQ(response.error().detail.find("secret-bearer-token"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());
}

// Same server certificate as in ExtraCaIsTrusted, with only the client options changed. The Tls
// error shows that the success there came from extra_ca_file and not from a client that accepts
// anything.
TEST_F(HttpTls, WithoutTheExtraCaTheTestCaIsUnknown) {
    Watchdog watchdog(20s);
    HttpTestServer server(ok, tls(s_trusted_server));
    auto client = http::Client::create();
    ASSERT_TRUE(client.has_value());
    auto response = (*client)->send(http::Request::get(server.url()));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, http::ErrorKind::Tls);
}

TEST_F(HttpTls, SystemStoreStillCountsBesideTheExtraCa) {
    Watchdog watchdog(20s);
    // "other" stands for the system store here, "trusted" is the extra CA:
    // servers of both are accepted, so the extra CA adds to the store.
    HttpTestServer system_server(ok, tls(s_other_server));
    HttpTestServer extra_server(ok, tls(s_trusted_server));
    // Designated initializers have to follow the declaration order of the options, so
    // extra_ca_file stays ahead of system_ca_file.
    auto client = http::Client::create({.extra_ca_file = s_trusted_ca, .system_ca_file = s_other_ca});
    ASSERT_TRUE(client.has_value()) << client.error().detail;
    auto from_system = (*client)->send(http::Request::get(system_server.url()));
    ASSERT_TRUE(from_system.has_value()) << from_system.error().detail;
    auto from_extra = (*client)->send(http::Request::get(extra_server.url()));
    ASSERT_TRUE(from_extra.has_value()) << from_extra.error().detail;
}

TEST_F(HttpTls, DefaultSystemBundleIsKeptWithTheExtraCa) {
    Watchdog watchdog(20s);
    // No outside host may be reached from a test; what can be seen here is
    // that the distribution's bundle still loads beside the extra CA and the
    // extra CA still works on top of it.
    HttpTestServer server(ok, tls(s_trusted_server));
    auto client = http::Client::create({.extra_ca_file = s_trusted_ca});
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE((*client)->send(http::Request::get(server.url())).has_value());
}

// Needs no server: create reads the CA files itself, so a bad path or bad content surfaces before
// there is a client to send with.
TEST_F(HttpTls, UnreadableOrEmptyCaFilesStopTheClient) {
    auto missing = http::Client::create({.extra_ca_file = s_certs->file("missing.pem")});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, http::ErrorKind::ClientUnavailable);
    EXPECT_EQ(missing.error().message, "The secure network client is unavailable.");

    auto not_pem = s_certs->file("not-pem.pem");
    // The temporary stream is flushed and closed at the end of this statement, so the text is in
    // the file before create opens it.
    std::ofstream(not_pem) << "hello";
    auto garbage = http::Client::create({.extra_ca_file = not_pem});
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error().kind, http::ErrorKind::ClientUnavailable);

    auto no_bundle = http::Client::create({.system_ca_file = s_certs->file("missing-bundle.pem")});
    ASSERT_FALSE(no_bundle.has_value());
    EXPECT_EQ(no_bundle.error().kind, http::ErrorKind::ClientUnavailable);
}

TEST_F(HttpTls, RedirectFromHttpsToHttpIsRefused) {
    Watchdog watchdog(20s);
    // Declared before the secure server, whose handler holds a reference to it. Locals are
    // destroyed in reverse order, so the handler cannot outlive what it refers to.
    HttpTestServer plain([](ReceivedRequest const&) { return roost::test::reply(200, "plain"); });
    HttpTestServer secure(
        [&](ReceivedRequest const&) { return roost::test::redirect_reply(302, plain.url("/x")); },
        tls(s_trusted_server));
    // The two policies differ for http to https, as the next test shows, but must agree on
    // refusing the way down.
    for (auto schemes : {http::RedirectPolicy::Schemes::NoDowngrade, http::RedirectPolicy::Schemes::Same}) {
        auto client = http::Client::create(
            {.redirects = http::RedirectPolicy::follow(5, schemes), .extra_ca_file = s_trusted_ca});
        ASSERT_TRUE(client.has_value());
        auto response = (*client)->send(http::Request::get(secure.url("/start")));
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().kind, http::ErrorKind::RedirectRefused);
    }
    // Counts connections, not requests: the redirect has to be refused from its target URL alone,
    // before a socket is opened to it.
    EXPECT_EQ(plain.connections(), 0u);
}

TEST_F(HttpTls, RedirectFromHttpToHttpsDependsOnThePolicy) {
    Watchdog watchdog(20s);
    HttpTestServer secure(ok, tls(s_trusted_server));
    HttpTestServer plain(
        [&](ReceivedRequest const&) { return roost::test::redirect_reply(301, secure.url("/y")); });

    // Without a scheme argument, follow(5) allows the step up from http to https.
    auto upgrade =
        http::Client::create({.redirects = http::RedirectPolicy::follow(5), .extra_ca_file = s_trusted_ca});
    ASSERT_TRUE(upgrade.has_value());
    auto upgraded = (*upgrade)->send(http::Request::get(plain.url("/start")));
    ASSERT_TRUE(upgraded.has_value()) << upgraded.error().detail;
    EXPECT_EQ(upgraded->body, "secure");
    // The response carries the URL it finally came from, not the one that was asked for.
    EXPECT_EQ(upgraded->url, secure.url("/y"));

    auto same = http::Client::create(
        {.redirects = http::RedirectPolicy::follow(5, http::RedirectPolicy::Schemes::Same),
         .extra_ca_file = s_trusted_ca});
    ASSERT_TRUE(same.has_value());
    auto refused = (*same)->send(http::Request::get(plain.url("/start")));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, http::ErrorKind::RedirectRefused);
}

TEST_F(HttpTls, BearerTravelsOverHttps) {
    Watchdog watchdog(20s);
    HttpTestServer server(ok, tls(s_trusted_server));
    auto client = http::Client::create({.extra_ca_file = s_trusted_ca});
    ASSERT_TRUE(client.has_value());
    auto response = (*client)->send(http::Request::get(server.url("/api/me")).bearer("abc.def"));
    ASSERT_TRUE(response.has_value()) << response.error().detail;
    // at(0) throws if nothing arrived, so a lost request fails here too. The "Bearer " prefix is
    // added by bearer().
    EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer abc.def");
}
