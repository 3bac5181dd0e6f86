#include "platform/opener.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace roost::platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenerUrl, OnlyHttpAndHttpsWithAHostAndNoSpaces) {
    struct Case {
        std::string_view url;
        bool allowed;
    };
    Case const cases[] = {
        {"http://127.0.0.1:8787/api/auth/steam/login?to=http%3A%2F%2F127.0.0.1%3A5000", true},
        {"https://example.test/", true},
        {"HTTPS://example.test", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"-a http://x", false},
        {"--help", false},
        {"http://", false},
        {"http:///path", false},
        {"http://host/a b", false},
        {"http://host/\nrm", false},
        {"http://host/\x7f", false},
        {"", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
}

class OpenerRun : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/roost-opener-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_script = m_dir / "xdg-open";
        std::ofstream(m_script)
            << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n";
        fs::permissions(m_script, fs::perms::owner_all);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    // Watchdog: the fake opener must report within a few seconds.
    std::string wait_for_args() {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        fs::path const out = m_dir / "xdg-open.args";
        while (!fs::exists(out)) {
            if (std::chrono::steady_clock::now() > deadline)
                return "<timed out>";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path m_dir;
    fs::path m_script;
};

TEST_F(OpenerRun, PassesTheAddressAsOneArgumentWithoutAShell) {
    std::string const url = "http://127.0.0.1:1/x?a=1&b=$(touch%20pwned);c='q'";
    ASSERT_TRUE(open_url_with(m_script, url));
    EXPECT_EQ(wait_for_args(), "1\n" + url + "\n");
    EXPECT_FALSE(fs::exists(m_dir / "pwned"));
}

TEST_F(OpenerRun, FindsTheOpenerInPathAndRefusesOtherSchemes) {
    ASSERT_EQ(::setenv("PATH", ("/nonexistent:" + m_dir.string() + ":/usr/bin:/bin").c_str(), 1), 0);
    auto found = find_in_path("xdg-open");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, m_script);

    auto refused = open_url_in_browser("file:///etc/passwd");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, OpenerErrorKind::RefusedUrl);

    ASSERT_TRUE(open_url_in_browser("https://example.test/page"));
    EXPECT_EQ(wait_for_args(), "1\nhttps://example.test/page\n");
}

TEST_F(OpenerRun, MissingOpenerIsReported) {
    ASSERT_EQ(::setenv("PATH", (m_dir / "empty").c_str(), 1), 0);
    auto result = open_url_in_browser("https://example.test/");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, OpenerErrorKind::NotFound);
}

} // namespace
} // namespace roost::platform
