/*
 * Checks how a market feed text becomes a snapshot and how one range of it is summed up.
 * parse_market_feed decodes the text and applies the limits; market_range_stats then takes the
 * points of a range and gives the current, lowest and highest price and the change since the
 * oldest. The stored snapshot carries the feed's own change figures, which serve as a check on
 * that calculation, while small feeds built by the `feed` helper cover the edges.
 */
#include "app-native/intelligence/market_feed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace roost {
namespace {

MarketSnapshot parsed(std::string_view text) {
    auto snapshot = parse_market_feed(text);
    EXPECT_TRUE(snapshot) << snapshot.error();
    return snapshot.value_or(MarketSnapshot{});
}

// Both arguments go in as raw JSON, so malformed values can be passed. One refusal below names
// column 110, which counts this wrapper's characters: changing its text moves the column.
std::string feed(std::string_view points, std::string_view stats = R"({"changes":{}})") {
    return fmt::format(
        R"({{"exchangeId":"Attribute.Meta.Currency.GoldBars","updatedAt":5,"points":[{}],"stats":{}}})",
        points, stats);
}

TEST(MarketFeed, StoredSnapshotGivesTheFeedsOwnFigures) {
    ASSERT_EQ(market_stored_feed().size(), 13'164u);
    auto snapshot = parsed(market_stored_feed());
    EXPECT_EQ(snapshot.exchange_id, "Attribute.Meta.Currency.GoldBars");
    EXPECT_EQ(snapshot.updated_at, 1'788'652'800'000);
    struct Case {
        MarketRange range;
        std::size_t points;
        std::int64_t maximum;
        double change;
        char const* feed_key;
    };
    // Both ends of a window count, so 30 days of daily prices give 31 points. The change is a
    // fraction of the oldest price: for the month, (255,285 - 279,430) / 279,430 = -0.0864.
    Case const cases[] = {
        {MarketRange::Year, 366, 356'049, -0.27753549566580726, "1y"},
        {MarketRange::All, 368, 356'049, -0.2759926262053318, "all"},
        {MarketRange::Quarter, 91, 308'853, -0.16922401028361292, "90d"},
        {MarketRange::Month, 31, 279'430, -0.08640804494864546, "30d"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(market_range_word(c.range));
        auto stats = market_range_stats(snapshot, c.range);
        EXPECT_EQ(stats.points.size(), c.points);
        EXPECT_EQ(stats.current, 255'285);
        EXPECT_EQ(stats.maximum, c.maximum);
        // An exact comparison of doubles: reordering the arithmetic could alter the last digit and
        // fail here.
        EXPECT_EQ(stats.change, c.change);
        EXPECT_EQ(snapshot.stats.changes.at(c.feed_key), c.change);
    }
    EXPECT_EQ(market_range_stats(snapshot, MarketRange::Year).minimum, 255'285);
}

TEST(MarketFeed, SeriesOrdersMergesAndWindowsFromTheNewestPoint) {
    // Out of order, a repeated time (the later listing wins), a missing price.
    auto snapshot = parsed(feed(R"({"t":300,"price":9},{"t":100,"price":4},{"t":200,"price":1},)"
                                R"({"t":100,"price":6},{"t":250})"));
    // Five points become four: 100 at 6, 200 at 1, 250 at 0 and 300 at 9. The change is (9 - 6) /
    // 6 = 0.5, and the missing price counts as 0 in the minimum.
    auto series = market_sorted_points(snapshot);
    ASSERT_EQ(series.size(), 4u);
    EXPECT_EQ(series[0], (MarketPoint{100, 6}));
    EXPECT_EQ(series[2], (MarketPoint{250, 0}));
    auto all = market_range_stats(snapshot, MarketRange::All);
    EXPECT_EQ(all.minimum, 0);
    EXPECT_EQ(all.change, 0.5);

    // The window's start is inclusive and counts back from the newest point,
    // however long before updatedAt that point lies.
    std::int64_t const month = 2'592'000'000;
    auto edge = parsed(
        fmt::format(R"({{"exchangeId":"x","updatedAt":{},"points":[[{},10],[{},20],[{},30]]}})",
                    9'000'000'000'000, 5'000'000'000 - month - 1, 5'000'000'000 - month, 5'000'000'000));
    auto stats = market_range_stats(edge, MarketRange::Month);
    // The point one millisecond before the start is dropped, leaving 20 and 30: (30 - 20) / 20 =
    // 0.5. With the first point let in, the change would be 2.
    EXPECT_EQ(stats.points.size(), 2u);
    EXPECT_EQ(stats.change, 0.5);
    // An oldest price of 0 leaves the change out, not the other figures.
    auto zero = market_range_stats(parsed(feed(R"([1,0],[2,100])")), MarketRange::All);
    EXPECT_FALSE(zero.change);
    EXPECT_EQ(zero.current, 100);
    EXPECT_EQ(zero.minimum, 0);
}

TEST(MarketFeed, RefusesFeedsOutOfBounds) {
    std::string many;
    for (int i = 1; i <= 20'001; ++i)
        many += fmt::format("{}[{},1]", i > 1 ? "," : "", i);
    std::string const bounds = "market snapshot is empty, invalid or exceeds supported bounds";
    struct Case {
        std::string text;
        std::string refusal;
    };
    // There are two sorts of refusal. Values outside the limits share one sentence, while text
    // that does not decode gives the reason and a column, counted from 1, where the offending
    // token ends: for the 5.0 that is its final 0, at 33.
    Case const cases[] = {
        {feed(R"({"price":1})"), bounds},
        {feed(R"({"t":1,"price":-1})"), bounds},
        {feed(R"([1,1])", R"({"changes":{"1y":1e999}})"), "number out of range at line 1 column 110"},
        {feed(many), bounds},
        {R"({"exchangeId":"  ","updatedAt":5,"points":[[1,1]]})", bounds},
        {R"({"exchangeId":"x","points":[[1,1]]})", bounds},
        {R"({"exchangeId":"x","updatedAt":5,"points":[]})", bounds},
        {R"({"exchangeId":"x","updatedAt":5.0,"points":[[1,1]]})",
         "invalid type: floating point `5.0`, expected i64 at line 1 column 33"},
        {R"({"exchangeId":"x","exchangeId":"y"})", "duplicate field `exchangeId` at line 1 column 30"},
        {R"({"exchangeId":null})", "invalid type: null, expected a string at line 1 column 18"},
        {R"({"exchangeId":"x","updatedAt":5,"points":[[1,1]]} x)", "trailing characters at line 1 column 51"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        auto snapshot = parse_market_feed(c.text);
        ASSERT_FALSE(snapshot);
        EXPECT_EQ(snapshot.error(), c.refusal);
    }
    // Cutting at the last `,[` drops point 20,001 and leaves exactly the largest number allowed.
    std::string twenty_thousand = many.substr(0, many.rfind(",["));
    EXPECT_TRUE(parse_market_feed(feed(twenty_thousand)));
    // The text is all blanks, yet its size is what gets reported, so the length is checked before
    // decoding.
    EXPECT_EQ(parse_market_feed(std::string(intel_feed_limit + 1, ' ')).error(),
              "feed exceeds 16777216 bytes");
}

TEST(MarketFeed, RangesAreExactWords) {
    for (char const* word : {"1m", "3m", "1y", "all"})
        EXPECT_EQ(market_range_word(market_range_parse(word).value()), word);
    for (char const* word : {"1M", " 1m", "30d", ""})
        EXPECT_EQ(market_range_parse(word).error(), "Unsupported market range") << word;
}

} // namespace
} // namespace roost
