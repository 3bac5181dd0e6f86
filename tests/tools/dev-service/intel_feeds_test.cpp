// The stand-in intelligence service's leaderboard: a search narrows a
// season's standings without renumbering them.

#include "base/json.hpp"
#include "tools/dev-service/service.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

// Requests go straight to the service's routes in this process; the service is never started and
// no socket is opened.
class DevServiceLeaderboard : public testing::Test {
protected:
    void SetUp() override {
        auto created = roost::dev::DevService::create({});
        ASSERT_TRUE(created) << created.error();
        m_service = std::move(*created);
    }

    // One page's entries as player id → rank, in the answer's order.
    std::vector<std::pair<std::string, std::int64_t>> page(std::string const& query) {
        // No HTTP parser runs here, so the path, the query and the combined target must be filled
        // in by hand and agree.
        roost::dev::Request request;
        request.method = "GET";
        request.path = "/api/tarnock/leaderboard";
        request.query = query;
        request.target = request.path + "?" + query;
        auto answer = m_service->context().routes.handle(request);
        EXPECT_EQ(answer.status, 200) << answer.body;
        std::vector<std::pair<std::string, std::int64_t>> out;
        auto parsed = roost::json::parse(answer.body);
        // Without entries the result is empty, which the callers' size and emptiness checks then
        // report.
        if (!parsed || !parsed->find("entries"))
            return out;
        for (auto const& entry : parsed->find("entries")->as_array())
            out.emplace_back(entry.find("player_id")->as_string(),
                             entry.find("rank")->as_number().to_i64().value_or(-1));
        return out;
    }

    std::unique_ptr<roost::dev::DevService> m_service;
};

TEST_F(DevServiceLeaderboard, ASearchKeepsEachPlayersRankInTheSeason) {
    std::map<std::string, std::int64_t> standing;
    // Five pages of 50 have room for 250, so the 222 players fit, with 22 on the last page. Keying
    // by player id means a player repeated across pages would make the total fall short.
    for (int number = 1; number <= 5; ++number)
        for (auto const& [id, rank] : page(fmt::format("page={}&limit=50&season=2", number)))
            standing[id] = rank;
    ASSERT_EQ(standing.size(), 222u);

    // The second query starts past the first page of matches. The third decodes to " ZOL ", so the
    // search must still find players despite the spaces and capitals.
    for (auto const* query : {"page=1&limit=50&season=2&q=or", "page=2&limit=50&season=2&q=a",
                              "page=1&limit=50&season=2&q=%20ZOL%20"}) {
        SCOPED_TRACE(query);
        auto found = page(query);
        ASSERT_FALSE(found.empty());
        bool renumbered = false;
        for (std::size_t i = 0; i < found.size(); ++i) {
            // A player missing from the full standings makes at() throw, which also fails the
            // test.
            EXPECT_EQ(found[i].second, standing.at(found[i].first)) << found[i].first;
            // Becomes true once a rank differs from the entry's place on the page. Ranks 3 and 8
            // at places 1 and 2 would set it; ranks 1 and 2 would not.
            renumbered = renumbered || found[i].second != static_cast<std::int64_t>(i) + 1;
            if (i > 0) {
                EXPECT_LT(found[i - 1].second, found[i].second) << "the standings' order is kept";
            }
        }
        EXPECT_TRUE(renumbered) << "a search that happens to match the top ranks proves nothing";
    }
}

} // namespace
