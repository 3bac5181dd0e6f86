// The catalogue scenarios that settle or drive one page, on a page double:
// each passes only when it ends where it claims (still on its route, on the
// route it moves to, or with the pop-out still drawn) and when every step it
// drives found what it drives.

#include "app/qa/qa_scenarios.hpp"
#include "base/json.hpp"
#include "tests/app/qa/page_double.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace roost {
namespace {

using roost::testing::PageDouble;

// The page as these scenarios read it.
struct Page {
    std::set<std::string> shown{"find-squad"};
    std::string hash = "#/find-squad";
    std::string region = "set";
    bool card = true;
    bool focus_held = true;
    bool pop_out = true;

    QaScriptReply answer(std::string const& script) const {
        auto quoted = [](std::string const& text) { return json::to_string(json::Value(text)); };
        auto truth = [](bool value) { return std::string(value ? "true" : "false"); };
        if (script.contains("data-route") && script.contains("location.hash ===")) {
            for (auto const& route : shown)
                if (script.contains(json::to_string(json::Value("#/" + route))))
                    return truth(true);
            return truth(false);
        }
        if (script == "location.hash")
            return quoted(hash);
        if (script.contains("select.value ="))
            return quoted(region);
        if (script.contains("card.focus()"))
            return truth(card);
        if (script.contains("document.activeElement === window.__qaFocusedCard"))
            return truth(focus_held);
        if (script.contains(".social-root,[data-experience-players]"))
            return truth(pop_out);
        if (script.contains("JSON.stringify({ x:"))
            return quoted(R"({"x":40,"y":30})");
        if (script.contains("window.__qaLastTarget = null"))
            return truth(false);
        return std::unexpected("unexpected script: " + script.substr(0, 80));
    }
};

TEST(QaScenarioEnds, AScenarioPassesOnlyWhereItClaimsToEnd) {
    struct Case {
        char const* what;
        char const* scenario;
        char const* route;
        Page page;
        char const* error; // none: it passes
    };
    Page const on_find_squad;
    Page gone_home = on_find_squad;
    gone_home.shown = {"home"};
    gone_home.hash = "#/home";
    Page no_region = on_find_squad;
    no_region.region = "not found";
    Page no_eu = on_find_squad;
    no_eu.region = "not offered";
    Page on_armory = on_find_squad;
    on_armory.shown = {"armory"};
    Page no_card = on_armory;
    no_card.card = false;
    Page focus_lost = on_armory;
    focus_lost.focus_held = false;
    Page moved = on_find_squad;
    moved.shown = {"community"};
    Page stayed_home = on_find_squad;
    stayed_home.shown = {"home"};
    Page pop_out_gone = on_find_squad;
    pop_out_gone.pop_out = false;
    Case const cases[] = {
        {"settled in place", "lfg-20", "find-squad", on_find_squad, nullptr},
        {"settled after the page left", "lfg-20", "find-squad", gone_home,
         "the page left #/find-squad for #/home"},
        {"filtered", "lfg-1", "find-squad", on_find_squad, nullptr},
        {"filtered after the page left", "lfg-1", "find-squad", gone_home,
         "the page left #/find-squad for #/home"},
        {"no region filter", "lfg-1", "find-squad", no_region, "region filter was not found"},
        {"region not offered", "lfg-2", "find-squad", no_eu, "region EU was not offered"},
        {"focused", "armory-focus", "armory", on_armory, nullptr},
        {"no card to focus", "armory-focus", "armory", no_card, "target was not found"},
        {"focus not kept", "armory-focus", "armory", focus_lost, "the item card did not keep the focus"},
        {"moved to its shortcut", "home-community", "home", moved, nullptr},
        {"shortcut led nowhere", "home-community", "home", stayed_home,
         R"(timed out waiting for #/community to show .v2-library[data-kind="community"])"},
        {"pop-out settled", "players-popout", "players", on_find_squad, nullptr},
        {"pop-out emptied", "players-popout", "players", pop_out_gone,
         "the pop-out no longer shows the players page"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        PageDouble window;
        window.on_script = [&](std::string const& script) { return c.page.answer(script); };
        QaCaptureRequest request{nullptr, c.route, std::string(c.scenario), 1440, 900};
        auto ran = dispatch_capture_scenario(request, window, c.scenario);
        if (!c.error) {
            EXPECT_TRUE(ran) << ran.error();
            continue;
        }
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), c.error);
    }
}

// The evidence of a passing run is held to the same end.
TEST(QaScenarioEnds, ARunEndsOnItsRouteOrTheOneItMovesToAndThePopOutsOnNone) {
    EXPECT_EQ(qa_scenario_end_route("lfg-20", "find-squad"), "find-squad");
    EXPECT_EQ(qa_scenario_end_route("armory-focus", "armory"), "armory");
    EXPECT_EQ(qa_scenario_end_route("home-community", "home"), "community");
    EXPECT_EQ(qa_scenario_end_route("lfg-join", "find-squad"), "room");
    EXPECT_EQ(qa_scenario_end_route("players-popout", "players"), std::nullopt);
    EXPECT_EQ(qa_scenario_end_route("social-join", "players"), std::nullopt);
    EXPECT_EQ(qa_scenario_end_route("handoff-ready", "home"), std::nullopt);
    EXPECT_EQ(qa_scenario_end_route("no-such-thing", "home"), std::nullopt);
}

} // namespace
} // namespace roost
