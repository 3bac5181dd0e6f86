/*
 * Checks how server status, market and leaderboard feeds turn into view JSON. Feed text goes
 * through its parser, is combined with a provenance value and written out. The result is then
 * compared as raw text where key order matters, or parsed again where single fields matter. The
 * expected values pin the fallbacks for absent fields and the age at which a server status turns
 * stale.
 */
#include "base/json.hpp"
#include "desktop-core/intelligence/feed_views.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace roost {
namespace {

// The text as written, in its own key order.
template <class Write>
std::string written(Write&& write) {
    std::string out;
    // The writer appends to out, which is returned while the writer still exists, so the text must
    // already be complete when the callback ends.
    json::Writer w(out);
    write(w);
    return out;
}

template <class Write>
json::Value parsed(Write&& write) {
    return json::parse(written(write)).value();
}

// The same provenance serves all views here, which is why the market output below carries a
// server-status URL. The two empty optionals come out as null for sourceTimestamp and
// refreshError, and the 7 as refreshedAtMs.
IntelProvenance live() {
    return IntelProvenance{FeedOrigin::Live, "https://x/api/tarnock/server-status", std::nullopt, 7,
                           std::nullopt};
}

TEST(ServerStatusView, ObservationWords) {
    std::int64_t const now = 1'788'652'800'000;
    auto snapshot = [](std::int64_t fetched_at, std::int64_t players) {
        ServerStatusSnapshot s;
        s.fetched_at = fetched_at;
        s.totals.players = players;
        s.complete = true;
        return s;
    };
    // Used with a fetch time equal to now, so the word "saved" can only come from the provenance,
    // not from the age.
    auto saved = live();
    saved.origin = FeedOrigin::Saved;
    saved.refresh_error = "The server answered with status 503.";
    struct Case {
        char const* name;
        ServerStatusSnapshot snapshot;
        IntelProvenance provenance;
        char const* word;
    };
    // Times up to 9,999,999,999 are read as seconds and larger ones as milliseconds. The largest
    // seconds value therefore lies far after now and counts as observed, while 10,000,000,000 ms
    // falls in 1970 and is stale. The age limit of 900,000 ms is inclusive: 300 s is 300,000 ms
    // and passes, 1200 s is 1,200,000 ms and does not.
    Case const cases[] = {
        {"no time", snapshot(0, 5), live(), "unavailable"},
        {"seconds, 300 s old", snapshot(now / 1000 - 300, 5), live(), "observed"},
        {"nobody online", snapshot(now / 1000 - 300, 0), live(), "observed-zero"},
        {"20 minutes old", snapshot(now / 1000 - 1200, 5), live(), "stale"},
        {"exactly 900,000 ms", snapshot(now - 900'000, 5), live(), "observed"},
        {"one more millisecond", snapshot(now - 900'001, 5), live(), "stale"},
        {"in the future", snapshot(now + 60'000, 5), live(), "observed"},
        {"largest seconds", snapshot(9'999'999'999, 5), live(), "observed"},
        {"smallest milliseconds", snapshot(10'000'000'000, 5), live(), "stale"},
        {"from the cache", snapshot(now / 1000, 5), saved, "saved"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server_status_view(c.snapshot, c.provenance, now).observation, c.word);
    }
}

TEST(ServerStatusView, RowsTakeMaxPlayersAsTheirCapacity) {
    // Server a has only max_players, so its capacity becomes 100; server b has both, and its own
    // capacity of 50 wins. Fields absent from the feed are written as null rather than left out.
    auto snapshot = parse_server_status_feed(
        R"({"fetched_at":10,"regions":[{"id":"eu","players":3}],"servers":[{"id":"a","max_players":100},)"
        R"({"id":"b","capacity":50,"max_players":100}],"queues":[{"queued":4}],"totals":{"players":3}})");
    ASSERT_TRUE(snapshot) << snapshot.error();
    auto data = written(
        [&](json::Writer& w) { write_server_status_view(w, server_status_view(*snapshot, live(), 0)); });
    EXPECT_NE(
        data.find(
            R"("rows":[{"id":"a","name":null,"region":null,"players":null,"capacity":100,"queued":null,"status":null},)"
            R"({"id":"b","name":null,"region":null,"players":null,"capacity":50,"queued":null,"status":null}])"),
        std::string::npos)
        << data;
    EXPECT_NE(
        data.find(
            R"("regions":[{"id":"eu","name":null,"players":3,"capacity":null,"servers":null,"queued":null}])"),
        std::string::npos)
        << data;
    // Without a time nothing of the lists is shown.
    snapshot->fetched_at = 0;
    // Clearing the time also hides the total: players was 3 and is now null, while rows stays an
    // array, just an empty one.
    auto empty = parsed(
        [&](json::Writer& w) { write_server_status_view(w, server_status_view(*snapshot, live(), 0)); });
    EXPECT_TRUE(empty.find("rows")->as_array().empty());
    EXPECT_TRUE(empty.find("players")->is_null());
    EXPECT_TRUE(empty.find("fetchedAt")->is_null());
}

TEST(MarketView, WritesTheWindowAndItsFigures) {
    // The points arrive as 3, 1, 2 and are written by ascending timestamp. The current price is
    // 30, that of the latest point, not the 1 in stats, and change is null although stats has a
    // figure for "all".
    auto snapshot = parse_market_feed(R"({"exchangeId":"x","updatedAt":9,"points":[[3,30],[1,0],[2,20]],)"
                                      R"("stats":{"current":1,"changes":{"all":1}}})");
    ASSERT_TRUE(snapshot);
    auto data = written([&](json::Writer& w) { write_market_view(w, *snapshot, live(), MarketRange::All); });
    // The text is cut at the exchangeId key: this half holds the figures, the next check the
    // provenance before it.
    EXPECT_EQ(
        data.substr(data.find("\"exchangeId\"")),
        R"("exchangeId":"x","updatedAt":9,"range":"all","points":[{"timestamp":1,"price":0},)"
        R"({"timestamp":2,"price":20},{"timestamp":3,"price":30}],"current":30,"minimum":0,"maximum":30,)"
        R"("change":null})");
    EXPECT_EQ(
        data.substr(0, data.find(",\"exchangeId\"")),
        R"({"provenance":{"origin":"live","sourceUrl":"https://x/api/tarnock/server-status","sourceTimestamp":null,)"
        R"("refreshedAtMs":7,"refreshError":null})");
}

TEST(LeaderboardView, KeepsTheFeedsOrderAndEchoesTheGeneration) {
    // Page, page count and total are missing from the feed, so they come out as 1, 1 and the
    // number of entries, 2. Rank 7 stays ahead of rank 2, and the query keeps its surrounding
    // spaces.
    auto feed = parse_leaderboard_feed(R"({"updatedAt":"u","entries":[{"rank":7,"username":"b"},{"rank":2}],)"
                                       R"("season":2,"seasons":[2,1],"q":" x "})");
    ASSERT_TRUE(feed);
    auto data =
        parsed([&](json::Writer& w) { write_leaderboard_view(w, leaderboard_view(*feed, live(), 0)); });
    EXPECT_EQ(data.find("generation")->as_number().unsigned_value(), 0u);
    EXPECT_EQ(data.find("page")->as_number().signed_value(), 1);
    EXPECT_EQ(data.find("totalPages")->as_number().signed_value(), 1);
    EXPECT_EQ(data.find("total")->as_number().signed_value(), 2);
    EXPECT_EQ(data.find("query")->as_string(), " x ");
    auto const& rows = data.find("rows")->as_array();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].find("rank")->as_number().signed_value(), 7);
    // The second entry has nothing but a rank, so its name falls back to a fixed text.
    EXPECT_EQ(rows[1].find("displayName")->as_string(), "Unknown player");
    std::vector<std::string> keys;
    for (auto const& member : rows[0].as_object())
        keys.push_back(member.key);
    // Joining the keys turns the order check into one string comparison, so a moved, added or
    // missing key shows up in the failure message.
    EXPECT_EQ(fmt::format("{}", fmt::join(keys, ",")),
              "stableId,rank,displayName,username,ingameName,totalLevel,totalXp,cash,goldBars,unlockCount,"
              "roleInfantry,roleMedic,roleRecon,roleSupport,roleDriver,rolePilot,capturedAt");
}

} // namespace
} // namespace roost
