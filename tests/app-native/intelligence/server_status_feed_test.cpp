/*
 * Checks that parse_server_status_feed turns a feed text into a snapshot or a refusal sentence.
 * Apart from the stored skeleton, the documents come from the `feed` helper, which fills one fixed
 * outline with raw JSON. Server records may leave members out, but the feed itself may not leave
 * out `queues`.
 */
#include "app-native/intelligence/server_status_feed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace roost {
namespace {

// `queues` is the whole member with its trailing comma, so an empty argument leaves the member out
// altogether.
std::string feed(std::string_view servers = "[]", std::string_view totals = R"({"players":1})",
                 std::string_view queues = R"("queues":[],)") {
    return fmt::format(R"({{"fetched_at":5,"regions":[],"servers":{},{}"totals":{}}})", servers, queues,
                       totals);
}

TEST(ServerStatusFeed, StoredSkeletonIsTheEmptyObservation) {
    ASSERT_EQ(server_status_stored_feed().size(), 113u);
    auto snapshot = parse_server_status_feed(server_status_stored_feed());
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->fetched_at, 0);
    EXPECT_TRUE(snapshot->complete);
}

TEST(ServerStatusFeed, ReadsOptionalMembersOfTheRecords) {
    auto snapshot = parse_server_status_feed(
        feed(R"([{"id":"a","name":null,"max_players":100,"extra":[1]},{}])", R"({"players":3,"queued":2})"));
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_EQ(snapshot->servers.size(), 2u);
    EXPECT_EQ(snapshot->servers[0].id, "a");
    EXPECT_FALSE(snapshot->servers[0].name);
    EXPECT_EQ(snapshot->servers[0].max_players, 100);
    // A server's missing capacity stays absent, while the same figure in the totals becomes 0.
    EXPECT_FALSE(snapshot->servers[0].capacity);
    EXPECT_EQ(snapshot->totals.players, 3);
    EXPECT_EQ(snapshot->totals.capacity, 0);
}

TEST(ServerStatusFeed, RefusesIncompleteOrOutOfBoundsFeeds) {
    // Empty records are valid, so their number, 10,001, is the one cause of the refusal.
    std::string servers = "[";
    for (int i = 0; i < 10'001; ++i)
        servers += i ? ",{}" : "{}";
    servers += "]";
    std::string const bounds = "server-status snapshot is invalid or exceeds supported bounds";
    struct Case {
        std::string text;
        std::optional<std::string> refusal;
    };
    // A missing or null `queues` gets the bounds sentence, unlike a null `players` in the totals,
    // which is a decoding error with a column. 10,000,000 players on a server still pass; one more
    // does not.
    Case const cases[] = {
        {feed("[]", R"({"players":1})", ""), bounds},
        {feed("[]", R"({"players":1})", R"("queues":null,)"), bounds},
        {feed("[]", R"({"players":-1})"), bounds},
        {feed(R"([{"players":10000001}])"), bounds},
        {feed(R"([{"players":10000000}])"), std::nullopt},
        {feed(servers), bounds},
        {feed("[]", R"({"players":null})"), "invalid type: null, expected i64 at line 1 column 78"},
        {feed(R"([{"players":1.5}])"),
         "invalid type: floating point `1.5`, expected i64 at line 1 column 54"},
        {feed(R"([{"id":"a","id":"b"}])"), "duplicate field `id` at line 1 column 54"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 90));
        auto snapshot = parse_server_status_feed(c.text);
        EXPECT_EQ(snapshot ? std::nullopt : std::optional(snapshot.error()), c.refusal);
    }
}

} // namespace
} // namespace roost
