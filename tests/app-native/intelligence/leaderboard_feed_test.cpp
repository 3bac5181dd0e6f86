/*
 * Covers the leaderboard feed from query to answer: bounds check, normalising, URL and cache key
 * on the way out, then parsing and matching the answer to the query on the way back. The two check
 * functions return an optional sentence, empty when nothing is wrong, and the tests compare it
 * exactly. Queries are normalised before they reach the URL, key or answer functions, but not
 * before the bounds check. Row names and identifiers are derived from the parsed entries.
 */
#include "app-native/intelligence/leaderboard_feed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace roost {
namespace {

// A parse failure is recorded but does not stop the test, which goes on with an empty feed.
LeaderboardFeed parsed(std::string_view text) {
    auto feed = parse_leaderboard_feed(text);
    EXPECT_TRUE(feed) << feed.error();
    return feed.value_or(LeaderboardFeed{});
}

// Takes the page before the season, whereas LeaderboardQuery is filled season first; its first
// member stays 0.
LeaderboardQuery query(std::int64_t page, std::optional<std::int64_t> season, std::string text) {
    return LeaderboardQuery{0, season, page, std::move(text)};
}

TEST(LeaderboardFeed, StoredPageHasTheServicesShape) {
    auto feed = parsed(leaderboard_stored_feed());
    EXPECT_EQ(feed.entries.size(), 50u);
    ASSERT_TRUE(feed.pagination);
    // 222 rows at 50 a page fill four pages and leave 22 for a fifth.
    EXPECT_EQ(feed.pagination->total, 222);
    EXPECT_EQ(feed.pagination->total_pages, 5);
    EXPECT_EQ(feed.seasons, (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(feed.updated_at, "2026-09-08T07:52:28.386+00:00");
    bool source = false, composite = false;
    for (auto const& entry : feed.entries) {
        EXPECT_EQ(entry.season_number, 2);
        auto id = leaderboard_stable_id(entry);
        source = source || id.starts_with("source:");
        composite = composite || id.starts_with("composite:");
    }
    EXPECT_TRUE(source && composite) << "both kinds of row identifier";
    EXPECT_FALSE(leaderboard_answer_check(feed, leaderboard_normalise(query(1, std::nullopt, ""))));
}

TEST(LeaderboardFeed, BoundsOfTheQuery) {
    std::string const refused = "Leaderboard request is outside supported bounds";
    // 32 characters of three bytes make 96 bytes and pass; a 33rd makes 99 and is refused. The
    // last case has 100 bytes, ten of them trailing spaces.
    std::string three_byte;
    for (int i = 0; i < 32; ++i)
        three_byte += "\xe2\x82\xac";
    struct Case {
        LeaderboardQuery q;
        bool ok;
    };
    Case const cases[] = {
        {query(0, std::nullopt, ""), false},
        {query(100'001, std::nullopt, ""), false},
        {query(100'000, std::nullopt, ""), true},
        {query(1, 0, ""), false},
        {query(1, -1, ""), false},
        {query(1, 1, ""), true},
        {query(1, std::nullopt, three_byte), true},
        {query(1, std::nullopt, three_byte + "\xe2\x82\xac"), false},
        {query(1, std::nullopt, std::string(90, 'a') + std::string(10, ' ')), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(fmt::format("page {} season {} query {} bytes", c.q.page, c.q.season.value_or(0),
                                 c.q.query.size()));
        EXPECT_EQ(leaderboard_query_refusal(c.q), c.ok ? std::nullopt : std::optional(refused));
    }
}

TEST(LeaderboardFeed, UrlsAndCacheKeys) {
    struct Case {
        LeaderboardQuery q;
        char const* url;
        char const* key;
    };
    // A key spells out season and page, then 16 hexadecimal digits after `q`. `s0` stands for no
    // season and cannot clash with a real one, because the bounds check refuses season 0. The URL
    // has its season and search parameters only when they are set.
    Case const cases[] = {
        {query(1, std::nullopt, ""), "B/api/tarnock/leaderboard?page=1&limit=50",
         "leaderboard-s0-p1-qcbf29ce484222325"},
        {query(2, 3, "  abc "), "B/api/tarnock/leaderboard?page=2&limit=50&season=3&q=abc",
         "leaderboard-s3-p2-qe71fa2190541574b"},
        {query(1, std::nullopt, "a b"), "B/api/tarnock/leaderboard?page=1&limit=50&q=a%20b", nullptr},
        {query(1, std::nullopt, "a b&c"), "B/api/tarnock/leaderboard?page=1&limit=50&q=a%20b%26c", nullptr},
        {query(1, std::nullopt, "caf\xc3\xa9~"), "B/api/tarnock/leaderboard?page=1&limit=50&q=caf%C3%A9~",
         nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto normalised = leaderboard_normalise(c.q);
        EXPECT_EQ(leaderboard_url("B", normalised), c.url);
        if (c.key) {
            EXPECT_EQ(leaderboard_cache_key(normalised), c.key);
        }
    }
    // White space around the search shares one key.
    EXPECT_EQ(leaderboard_cache_key(leaderboard_normalise(query(1, 2, " x "))),
              leaderboard_cache_key(leaderboard_normalise(query(1, 2, "x"))));
}

TEST(LeaderboardFeed, AcceptsOnlyAnAnswerToTheQuery) {
    // `rest` is spliced in straight after the entries, so it must be empty or start with a comma.
    // Just the first row carries a season, 3; the doubled braces are fmt's escape for single ones.
    auto page = [](std::string_view rest) {
        return parsed(fmt::format(
            R"({{"updatedAt":"u","entries":[{{"rank":1,"season_number":3}},{{"rank":2}}]{}}})", rest));
    };
    std::string const paged = R"(,"pagination":{"page":1,"limit":50,"total":2,"totalPages":1})";
    struct Case {
        LeaderboardFeed feed;
        LeaderboardQuery q;
        std::optional<std::string> refusal;
    };
    // With season 3 asked for, the feed must say 3 itself: the row's own number is not enough.
    // Season 4 is refused even though the feed says 4, because a row says 3. When no season is
    // asked for, the feed's 9 is ignored. The returned search is trimmed before the comparison,
    // but its case counts. An empty pagination object reads as page 0.
    Case const cases[] = {
        {page(""), query(1, std::nullopt, ""), "response omitted remote pagination"},
        {page(R"(,"pagination":null)"), query(1, std::nullopt, ""), "response omitted remote pagination"},
        {page(R"(,"pagination":{})"), query(1, std::nullopt, ""),
         "response page 0 did not match requested page 1"},
        {page(paged), query(2, std::nullopt, ""), "response page 1 did not match requested page 2"},
        {page(paged + R"(,"season":3)"), query(1, 3, ""), std::nullopt},
        {page(paged), query(1, 3, ""), "response did not match the requested season"},
        {page(paged + R"(,"season":4)"), query(1, 4, ""), "response did not match the requested season"},
        {page(paged + R"(,"season":9)"), query(1, std::nullopt, ""), std::nullopt},
        {page(paged + R"(,"q":" ab ")"), query(1, std::nullopt, "ab"), std::nullopt},
        {page(paged + R"(,"q":"AB")"), query(1, std::nullopt, "ab"),
         "response did not match the requested search"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(leaderboard_answer_check(c.feed, leaderboard_normalise(c.q)), c.refusal);
    }
}

TEST(LeaderboardFeed, EntriesRowsAndRefusals) {
    // A row without a rank is refused with the same sentence as a rank of 0.
    auto entries = parse_leaderboard_feed(R"({"updatedAt":"u","entries":[{}]})");
    EXPECT_EQ(entries.error(), "leaderboard snapshot is invalid or exceeds supported bounds");

    // Rows may be objects or arrays, whose values go by position: here the id is first and the
    // rank fourth. The empty id falls back to player_id and the blank username to ingame_name,
    // which keeps its spaces. The unknown member `x` is passed over, rank 1 may occur twice, and a
    // null `seasons` reads as empty.
    auto ok =
        parsed(R"({"updatedAt":"u","entries":[{"rank":1},["i","p","s",4],)"
               R"({"id":"","player_id":"p1","rank":2,"username":"   ","ingame_name":" In Game ","x":{}},)"
               R"({"rank":1,"username":" Name "}],"seasons":null})");
    ASSERT_EQ(ok.entries.size(), 4u);
    EXPECT_TRUE(ok.seasons.empty());
    EXPECT_EQ(leaderboard_display_name(ok.entries[0]), "Unknown player");
    EXPECT_TRUE(leaderboard_stable_id(ok.entries[0]).starts_with("composite:"));
    EXPECT_EQ(leaderboard_stable_id(ok.entries[1]), "source:i");
    EXPECT_EQ(ok.entries[1].rank, 4);
    EXPECT_EQ(leaderboard_stable_id(ok.entries[2]), "source:p1");
    EXPECT_EQ(leaderboard_display_name(ok.entries[2]), " In Game ");
    EXPECT_EQ(leaderboard_display_name(ok.entries[3]), " Name ");
    // The composite identifier follows the entry's figures.
    auto one = parsed(R"({"updatedAt":"u","entries":[{"rank":1,"total_xp":5}]})").entries[0];
    auto other = parsed(R"({"updatedAt":"u","entries":[{"rank":1,"total_level":5}]})").entries[0];
    EXPECT_NE(leaderboard_stable_id(one), leaderboard_stable_id(other));
    // The ninth value of an array row is total_xp. Both forms give the same figures, so they share
    // an identifier.
    EXPECT_EQ(
        leaderboard_stable_id(one),
        leaderboard_stable_id(
            parsed(R"({"updatedAt":"u","entries":[[null,null,null,1,null,null,null,null,5]]})").entries[0]));

    std::string thousand_and_one = R"({"updatedAt":"u","entries":[)";
    for (int i = 0; i < 1001; ++i)
        thousand_and_one += i ? R"(,{"rank":1})" : R"({"rank":1})";
    thousand_and_one += "]}";
    std::string const bounds = "leaderboard snapshot is invalid or exceeds supported bounds";
    for (std::string const& text :
         {thousand_and_one, std::string(R"({"updatedAt":"  "})"), std::string(R"({"entries":[]})"),
          std::string(R"({"updatedAt":"u","entries":[{"rank":0}]})")})
        EXPECT_EQ(parse_leaderboard_feed(text).error(), bounds);
    // Just the failure is checked here, not its sentence. The nulls of the last row run on past
    // the nine values accepted above, which makes the array too long.
    for (
        char const* text :
        {R"({"updatedAt":"u","entries":[{"rank":null}]})", R"({"updatedAt":"u","entries":[{"rank":1.5}]})",
         R"({"updatedAt":"u","entries":[{"rank":1,"rank":2}]})",
         R"({"updatedAt":"u","entries":[[null,null,null,1,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]]})"})
        EXPECT_FALSE(parse_leaderboard_feed(text).has_value()) << text;
}

} // namespace
} // namespace roost
