/*
 * Checks which addresses intel_http_get refuses outright and how intel_percent_encode writes bytes
 * for a URL. Refusals are compared word for word; the allowed plain-http address must still fail,
 * but with some other error.
 */
#include "app-native/intelligence/intel_feed.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

TEST(IntelFeed, AddressesMustBeHttpsOrLoopback) {
    FeedFetchOptions options;
    options.connect_timeout = std::chrono::milliseconds(500);
    options.total_timeout = std::chrono::milliseconds(1000);
    struct Case {
        // The loopback exception covers http and not ftp, and the whole host must match:
        // 127.0.0.1.example.com merely begins like one.
        char const* url;
        char const* refusal;
    };
    // Refused before any connection is made.
    Case const cases[] = {
        {"http://example.com/api/tarnock/market", "The feed address must use https."},
        {"ftp://127.0.0.1/x", "The feed address must use https."},
        {"https://user:pw@example.com/x", "The feed address must not carry credentials."},
        {"http://127.0.0.1.example.com/x", "The feed address must use https."},
        {"https:///x", "The feed address has no host."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto text = intel_http_get(c.url, options);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), c.refusal);
    }
    // Plain http to this machine is allowed (nothing listens on port 9 here).
    auto local = intel_http_get("http://127.0.0.1:9/api/tarnock/market", options);
    ASSERT_FALSE(local);
    EXPECT_NE(local.error(), "The feed address must use https.");
}

TEST(IntelFeed, PercentEncodingKeepsOnlyUnreservedBytes) {
    EXPECT_EQ(intel_percent_encode("a b&c"), "a%20b%26c");
    // `+` is byte 0x2B and becomes %2B; a two-byte character gives two escapes, one for each byte.
    EXPECT_EQ(intel_percent_encode("Az09-._~+"), "Az09-._~%2B");
    EXPECT_EQ(intel_percent_encode("\xc3\xa9"), "%C3%A9");
}

} // namespace
} // namespace roost
