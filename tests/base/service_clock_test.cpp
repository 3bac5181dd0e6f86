#include "base/service_clock.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace std::chrono_literals;

WallTime unix_at(std::int64_t seconds) {
    return WallTime{} + std::chrono::seconds(seconds);
}

TEST(HttpDate, ReadsTheThreeFormsAndRefusesTheRest) {
    // 1994-11-06 08:49:37 UTC
    auto const expected = unix_at(784111777);
    for (auto const* text :
         {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
        EXPECT_EQ(parse_http_date(text), expected) << text;
    }
    EXPECT_EQ(parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT"), WallTime{});
    EXPECT_EQ(parse_http_date("Tue, 29 Feb 2028 23:59:60 GMT"), unix_at(1835481599));
    EXPECT_EQ(parse_http_date("Friday, 01-Jan-27 00:00:00 GMT"), unix_at(1798761600));

    for (auto const* text : {
             "",
             "Sun, 06 Nov 1994 08:49:37 UTC",  // only GMT
             "Sun, 06 Nov 1994 08:49:37 GMT ", // nothing after it
             "Sun, 6 Nov 1994 08:49:37 GMT",   // two digits for the day
             "Sun, 31 Nov 1994 08:49:37 GMT",  // no such day
             "Mon, 29 Feb 2027 08:49:37 GMT",  // not a leap year
             "Sun, 06 Nov 1994 24:00:00 GMT",  // no such hour
             "Sun, 06 Nov 1969 08:49:37 GMT",  // before 1970
             "Sun, 06 Nov 1994 08:49 GMT",     // seconds missing
             "sun, 06 nov 1994 08:49:37 GMT",  // names are case-sensitive
             "1994-11-06T08:49:37Z",
         }) {
        EXPECT_EQ(parse_http_date(text), std::nullopt) << text;
    }
}

TEST(HttpDate, WritesTheFixdateThatItReads) {
    EXPECT_EQ(format_http_date(unix_at(784111777) + 999ms), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(format_http_date(WallTime{}), "Thu, 01 Jan 1970 00:00:00 GMT");
    for (std::int64_t at : {0LL, 951782400LL, 1835481599LL, 4102444799LL}) {
        EXPECT_EQ(parse_http_date(format_http_date(unix_at(at))), unix_at(at)) << at;
    }
}

TEST(ServiceClock, FollowsTheServicesDateAndIgnoresItsJitter) {
    ServiceClock clock;
    WallTime const local = unix_at(1'800'000'000);
    // A right clock: the date's whole second and the trip keep it at zero.
    EXPECT_FALSE(clock.observe(local, local));
    EXPECT_FALSE(clock.observe(local + 900ms, local));
    EXPECT_EQ(clock.offset(), 0ms);
    EXPECT_EQ(clock.service_time(local), local);

    // Two hours ahead: the service's time is behind the local clock.
    EXPECT_TRUE(clock.observe(local + 2h, local));
    EXPECT_EQ(clock.offset(), -2h + 500ms);
    EXPECT_EQ(clock.service_time(local + 2h), local + 500ms);
    // The next answers, a second apart, change nothing.
    EXPECT_FALSE(clock.observe(local + 2h + 1s, local));
    EXPECT_FALSE(clock.observe(local + 2h + 1s, local + 2s));
    EXPECT_EQ(clock.offset(), -2h + 500ms);

    // The clock set right again: back to exactly zero.
    EXPECT_TRUE(clock.observe(local + 300ms, local));
    EXPECT_EQ(clock.offset(), 0ms);

    ManualWallClock manual(local);
    clock.observe(local, local - 1h);
    ServiceWallClock wall(manual, clock);
    EXPECT_EQ(wall.now(), local - 1h + 500ms);
}

TEST(ServiceClock, TellsTheUserOnlyBeyondAFewMinutes) {
    struct Case {
        std::chrono::milliseconds offset;
        std::optional<std::string> notice;
    };
    auto const ahead = [](std::string_view amount) {
        return fmt::format("Your computer's clock is {} ahead; Roost uses the service's time.", amount);
    };
    Case const cases[] = {
        {0ms, std::nullopt},
        {-5min, std::nullopt},
        {5min, std::nullopt},
        {-7min, ahead("7 minutes")},
        {-1h, ahead("1 hour")},
        {-2h + 500ms, ahead("2 hours")},
        {-(47h + 29min), ahead("47 hours")},
        {-72h, ahead("3 days")},
        {3h, "Your computer's clock is 3 hours behind; Roost uses the service's time."},
    };
    for (auto const& c : cases)
        EXPECT_EQ(service_clock_notice(c.offset), c.notice) << c.offset.count();
}

} // namespace
} // namespace roost
