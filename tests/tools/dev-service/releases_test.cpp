// The web service's release list as the About page reads it: the shape and
// order it relies on, the CORS headers a page of another origin needs, the
// download host, and how a test serves a list of its own.

#include "base/http.hpp"
#include "base/json.hpp"
#include "support/dev_service.hpp"
#include "tools/dev-service/release_routes.hpp"
#include "tools/dev-service/service.hpp"

#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace {

using roost::test::DevServiceProcess;
using namespace std::chrono_literals;

roost::json::Value parse(std::string const& text) {
    auto value = roost::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : roost::json::Value();
}

std::string text_at(roost::json::Value const& v, std::string_view key) {
    auto const* member = v.is_object() ? v.find(key) : nullptr;
    return member && member->is_string() ? member->as_string() : std::string("<missing>");
}

std::optional<std::array<int, 3>> version_numbers(std::string const& text) {
    static std::regex const pattern(R"(^(\d+)\.(\d+)\.(\d+)$)");
    std::smatch match;
    if (!std::regex_match(text, match, pattern))
        return std::nullopt;
    return std::array<int, 3>{std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3])};
}

std::string app_version() {
    std::ifstream in(std::string(ROOST_SOURCE_DIR) + "/frontend/package.json");
    std::stringstream text;
    text << in.rdbuf();
    return text_at(parse(text.str()), "version");
}

bool is_text_list(roost::json::Value const* value) {
    if (!value || !value->is_array())
        return false;
    for (auto const& item : value->as_array()) {
        if (!item.is_string() || item.as_string().empty())
            return false;
    }
    return true;
}

// Everything the page reads of a release, with the types it expects; the
// download has to be one the page offers (https on `host`).
void expect_complete_release(roost::json::Value const& release, std::string const& host) {
    std::string version = text_at(release, "version");
    SCOPED_TRACE(version);
    EXPECT_TRUE(version_numbers(version));
    EXPECT_NE(text_at(release, "name"), "<missing>");
    EXPECT_NE(text_at(release, "summary"), "<missing>");
    auto const* sections = release.find("sections");
    ASSERT_TRUE(sections && sections->is_array());
    for (auto const& section : sections->as_array()) {
        ASSERT_TRUE(section.is_object());
        EXPECT_TRUE(is_text_list(section.find("items")));
    }
    EXPECT_TRUE(is_text_list(release.find("fixes")));
    auto const* download = release.find("download");
    ASSERT_TRUE(download && download->is_object());
    std::string file = text_at(*download, "file");
    EXPECT_TRUE(file.find(version) != std::string::npos) << file;
    EXPECT_EQ(text_at(*download, "url"), "https://" + host + "/downloads/" + file);
    auto const* size = download->find("sizeMb");
    ASSERT_TRUE(size && size->is_number());
    EXPECT_GT(size->as_number().as_double(), 0.0);
    EXPECT_TRUE(std::regex_match(text_at(*download, "sha256"), std::regex("^[0-9a-f]{64}$")));
}

// What the page needs: `latest` is the highest usable version, no two
// releases tie, and the newest comes first; `latest` is `expected_latest`
// (this build's version: nothing newer is offered, by default).
void expect_consistent_list(std::string const& body, std::string const& host,
                            std::string const& expected_latest = app_version()) {
    EXPECT_TRUE(body.starts_with(R"({"latest":)")) << body.substr(0, 40);
    auto list = parse(body);
    ASSERT_TRUE(list.is_object());
    auto const* releases = list.find("releases");
    ASSERT_TRUE(releases && releases->is_array());
    ASSERT_GE(releases->as_array().size(), 2u);
    std::optional<std::array<int, 3>> previous;
    for (auto const& release : releases->as_array()) {
        expect_complete_release(release, host);
        auto numbers = version_numbers(text_at(release, "version"));
        if (previous && numbers) {
            EXPECT_LT(*numbers, *previous) << "the list is not strictly newest first";
        }
        previous = numbers;
    }
    EXPECT_EQ(text_at(list, "latest"), text_at(releases->as_array().front(), "version"));
    EXPECT_EQ(text_at(list, "latest"), expected_latest);
}

std::unique_ptr<roost::http::Client> make_client() {
    roost::http::ClientOptions options;
    options.total_timeout = 10s;
    options.connect_timeout = 5s;
    auto client = roost::http::Client::create(options);
    EXPECT_TRUE(client) << (client ? "" : client.error().message);
    return client ? std::move(*client) : nullptr;
}

TEST(DevServiceReleases, ListOverTheWireIsWhatTheAboutPageReads) {
    auto service = DevServiceProcess::start();
    ASSERT_TRUE(service) << service.error();
    auto client = make_client();
    ASSERT_TRUE(client);

    auto answer = client->send(roost::http::Request::get(service->http_base() + "/api/releases"));
    ASSERT_TRUE(answer) << answer.error().message;
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(answer->headers.get("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(answer->headers.get("Access-Control-Allow-Origin").value_or(""), "*");
    expect_consistent_list(answer->body, service->authority());
}

// A test serves its own list with a fault rule that keeps the route's
// headers, so a page of another origin can still read it; removing the rule
// brings the sample list back.
TEST(DevServiceReleases, ControlRuleServesAnotherList) {
    auto service = DevServiceProcess::start();
    ASSERT_TRUE(service) << service.error();
    auto client = make_client();
    ASSERT_TRUE(client);
    std::string const list =
        R"({"latest":"1.8.0","releases":[{"version":"1.8.0","download":{"url":"https://)" +
        service->authority() + R"(/downloads/x.exe"}}]})";
    roost::json::Value rule = roost::json::Object{};
    rule.as_object().set("path", "/api/releases");
    rule.as_object().set("method", "GET");
    rule.as_object().set("persist", true);
    rule.as_object().set("body", list);
    auto added = client->send(roost::http::Request::with_json(
        roost::http::Method::Post, service->http_base() + "/__control/faults", roost::json::to_string(rule)));
    ASSERT_TRUE(added && added->status == 200) << (added ? added->body : added.error().message);
    std::string id = text_at(parse(added->body), "id");

    for (int i = 0; i < 2; ++i) {
        auto answer = client->send(roost::http::Request::get(service->http_base() + "/api/releases"));
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, list);
        EXPECT_EQ(answer->headers.get("Access-Control-Allow-Origin").value_or(""), "*");
    }

    auto removed = client->send(roost::http::Request::del(service->http_base() + "/__control/faults/" + id));
    ASSERT_TRUE(removed && removed->is_success());
    auto answer = client->send(roost::http::Request::get(service->http_base() + "/api/releases"));
    ASSERT_TRUE(answer) << answer.error().message;
    expect_consistent_list(answer->body, service->authority());
}

class DevServiceReleasesInProcess : public testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(roost::dev::ServiceOptions options) {
        auto created = roost::dev::DevService::create(std::move(options));
        ASSERT_TRUE(created) << created.error();
        m_service = std::move(*created);
    }

    roost::dev::Response handle(std::string method, roost::dev::HeaderList headers) {
        roost::dev::Request request;
        request.method = std::move(method);
        request.target = request.path = "/api/releases";
        request.headers = std::move(headers);
        return m_service->context().routes.handle(request);
    }

    std::unique_ptr<roost::dev::DevService> m_service;
};

// The page trusts a download only on the service's own host; a Host header
// that is not a loopback authority is not written into the list.
TEST_F(DevServiceReleasesInProcess, DownloadAddressesFollowOnlyALoopbackHost) {
    struct Case {
        std::optional<std::string> host;
        std::string expected;
    };
    Case const cases[] = {
        {"127.0.0.1:8787", "127.0.0.1:8787"}, {"localhost:9000", "localhost:9000"},
        {"[::1]:7000", "[::1]:7000"},         {"127.0.0.2:41000", "127.0.0.2:41000"},
        {"tarnock.example:443", "127.0.0.1"}, {"127.0.0.1:80@evil.example", "127.0.0.1"},
        {"127.0.0.1:8787/evil", "127.0.0.1"}, {"127.0.0.1", "127.0.0.1"},
        {std::nullopt, "127.0.0.1"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.host.value_or("<no Host>"));
        roost::dev::HeaderList headers;
        if (c.host)
            headers.emplace_back("Host", *c.host);
        auto answer = handle("GET", headers);
        ASSERT_EQ(answer.status, 200);
        expect_consistent_list(answer.body, c.expected);
    }
}

TEST_F(DevServiceReleasesInProcess, PreflightAllowsTheGet) {
    auto answer = handle("OPTIONS", {{"Origin", "roost://app"},
                                     {"Access-Control-Request-Method", "GET"},
                                     {"Access-Control-Request-Headers", "cache-control, pragma"}});
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin").value_or(""), "*");
    EXPECT_NE(answer.header("Access-Control-Allow-Methods").value_or("").find("GET"), std::string::npos);
    EXPECT_EQ(answer.header("Access-Control-Allow-Headers").value_or(""), "cache-control, pragma");

    // Only a plain list of header names is repeated back.
    auto odd = handle("OPTIONS", {{"Access-Control-Request-Headers", "x-a;\"quoted\""}});
    EXPECT_EQ(odd.status, 204);
    EXPECT_FALSE(odd.header("Access-Control-Allow-Headers"));

    EXPECT_EQ(handle("POST", {}).status, 405);
}

// A service that offers an update sample (`make run`) lists it as the latest
// release, with its own package, so About pairs the update it finds with it.
TEST_F(DevServiceReleasesInProcess, AnUpdateSampleIsListedAsTheLatestReleaseWithItsPackage) {
    roost::dev::UpdateSample sample;
    sample.version = "1.6.1";
    sample.notes = "The sample release of this development build.\n- Its installer changes nothing.";
    sample.package_name = "roost-1.6.1.run";
    sample.package = std::string(1024 * 1024, 'x');
    start({.update_sample = sample});

    auto answer = handle("GET", {{"Host", "127.0.0.1:8787"}});
    ASSERT_EQ(answer.status, 200);
    expect_consistent_list(answer.body, "127.0.0.1:8787", "1.6.1");
    auto list = parse(answer.body);
    auto const& newest = list.find("releases")->as_array().front();
    EXPECT_EQ(text_at(newest, "name"), "TARNOCK ROOST 1.6.1");
    EXPECT_EQ(text_at(newest, "summary"), "The sample release of this development build.");
    auto const& download = *newest.find("download");
    EXPECT_EQ(text_at(download, "file"), "roost-1.6.1.run");
    EXPECT_EQ(download.find("sizeMb")->as_number().as_double(), 1.0);
    // The SHA-256 of a mebibyte of "x".
    EXPECT_EQ(text_at(download, "sha256"),
              "8f990ba0b577b51cf009ea049368c16bbda1b21e1b93be07a824758bb253c39b");
    EXPECT_EQ(text_at(list.find("releases")->as_array()[1], "version"), app_version());
}

} // namespace
