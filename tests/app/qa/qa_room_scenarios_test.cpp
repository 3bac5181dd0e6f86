// The room family's map steps on a page double: a placement tries the
// requested point, then above, right, left and below it, and clicks the
// first where the map itself lies.

#include "app/qa/qa_scenarios.hpp"
#include "tests/app/qa/page_double.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace roost {
namespace {

using roost::testing::PageDouble;

// The fractions a probe script asks for, as written into it.
std::string fractions_of(std::string const& script) {
    auto at = [&](std::string_view mark) {
        auto from = script.find(mark);
        if (from == std::string::npos)
            return std::string("?");
        from += mark.size();
        return script.substr(from, script.find(';', from) - from);
    };
    return at("box.width * ") + "," + at("box.height * ");
}

TEST(QaPlaceOnMapPlane, TriesAboveRightLeftAndBelowThenClicksTheFirstFreePoint) {
    PageDouble page;
    int probes = 0;
    page.on_script = [&](std::string const&) {
        ++probes;
        return QaScriptReply(std::string(probes < 4 ? "null" : R"("{\"x\":310.5,\"y\":222}")"));
    };
    ASSERT_TRUE(qa_place_on_map_plane(page, 0.3, 0.5));
    ASSERT_EQ(page.scripts.size(), 4u);
    std::vector<std::string> asked;
    for (auto const& script : page.scripts)
        asked.push_back(fractions_of(script));
    EXPECT_EQ(asked, (std::vector<std::string>{"0.3,0.5", "0.3,0.44", "0.36,0.5", "0.24,0.5"}));
    ASSERT_EQ(page.mouse.size(), 3u);
    EXPECT_EQ(page.mouse[0], R"({"type":"mouseMoved","x":310.5,"y":222.0,"button":"none","clickCount":0})");
    EXPECT_EQ(page.mouse[1], R"({"type":"mousePressed","x":310.5,"y":222.0,"button":"left","clickCount":1})");
    EXPECT_EQ(page.mouse[2],
              R"({"type":"mouseReleased","x":310.5,"y":222.0,"button":"left","clickCount":1})");
}

TEST(QaPlaceOnMapPlane, FiveCoveredPointsOrNoPlaneAreAnObstruction) {
    for (auto reply : {"null", R"("{\"x\":\"a\",\"y\":1}")", "\"covered\""}) {
        PageDouble page;
        page.on_script = [&](std::string const&) { return QaScriptReply(std::string(reply)); };
        auto placed = qa_place_on_map_plane(page, 0.5, 0.5);
        ASSERT_FALSE(placed) << reply;
        EXPECT_EQ(placed.error(), "map plane placement point was obstructed by stage chrome");
        EXPECT_EQ(page.scripts.size(), 5u);
        EXPECT_TRUE(page.mouse.empty());
    }
    PageDouble broken;
    broken.on_script = [](std::string const&) {
        return QaScriptReply(std::unexpected(std::string("script timed out")));
    };
    EXPECT_EQ(qa_place_on_map_plane(broken, 0.5, 0.5).error(), "script timed out");
    EXPECT_EQ(broken.scripts.size(), 1u);
}

} // namespace
} // namespace roost
