// The room family's map steps on a page double: a placement tries the
// requested point, then above, right, left and below it, and clicks the
// first where the map itself lies; a chip missing or not pressing gets its
// tool again and a logged hotbar state; an open panel is not clicked.

#include "app/env_guard.hpp"
#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "base/helpers/raw_file.hpp"
#include "tests/app/qa/page_double.hpp"

#include <filesystem>
#include <fstream>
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

TEST(PlaceOnMapPlane, TriesAboveRightLeftAndBelowThenClicksTheFirstFreePoint) {
    PageDouble page;
    int probes = 0;
    page.on_script = [&](std::string const&) {
        ++probes;
        return QaScriptReply(std::string(probes < 4 ? "null" : R"("{\"x\":310.5,\"y\":222}")"));
    };
    ASSERT_TRUE(place_on_map_plane(page, 0.3, 0.5));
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

TEST(PlaceOnMapPlane, FiveCoveredPointsOrNoPlaneAreAnObstruction) {
    for (auto reply : {"null", R"("{\"x\":\"a\",\"y\":1}")", "\"covered\""}) {
        PageDouble page;
        page.on_script = [&](std::string const&) { return QaScriptReply(std::string(reply)); };
        auto placed = place_on_map_plane(page, 0.5, 0.5);
        ASSERT_FALSE(placed) << reply;
        EXPECT_EQ(placed.error(), "map plane placement point was obstructed by stage chrome");
        EXPECT_EQ(page.scripts.size(), 5u);
        EXPECT_TRUE(page.mouse.empty());
    }
    PageDouble broken;
    broken.on_script = [](std::string const&) {
        return QaScriptReply(std::unexpected(std::string("script timed out")));
    };
    EXPECT_EQ(place_on_map_plane(broken, 0.5, 0.5).error(), "script timed out");
    EXPECT_EQ(broken.scripts.size(), 1u);
}

// A Bastion page with its hotbar: what the last located element was (a tool
// or a chip), how often each was clicked, whether the chip is there yet and
// whether it reads pressed once clicked.
struct HotbarPage {
    std::string last;
    int tool_clicks = 0;
    int chip_clicks = 0;
    // The chip appears once the tool was clicked this many times.
    int chip_after_tool_clicks = 0;
    bool chip_presses = true;

    QaScriptReply answer(std::string const& script) {
        auto has = [&](std::string_view part) { return script.find(part) != std::string::npos; };
        auto yes = [](bool v) { return QaScriptReply(std::string(v ? "true" : "false")); };
        if (has("target.click()")) {
            (last == "tool" ? tool_clicks : chip_clicks) += 1;
            return yes(true);
        }
        if (has("JSON.stringify(out)"))
            return QaScriptReply(std::string(R"("{\"tool\":\"marker\"}")"));
        bool const chip = has("data-marker");
        if (has("scrollIntoView")) {
            last = chip ? "chip" : "tool";
            if (chip && tool_clicks < chip_after_tool_clicks)
                return QaScriptReply(std::string("null"));
            return QaScriptReply(std::string(R"("{\"x\":10,\"y\":20}")"));
        }
        if (has("aria-pressed') === 'true'"))
            return yes(chip ? chip_presses : true);
        if (has("Boolean(document.querySelector("))
            return yes(tool_clicks >= chip_after_tool_clicks);
        return yes(false);
    }
};

struct RoomSteps : ::testing::Test {
    std::vector<std::string> lines;
    RoomSteps() {
        qa_set_log_sink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~RoomSteps() override { qa_set_log_sink({}); }
    std::vector<std::string> stage_tags() const {
        std::vector<std::string> tags;
        for (auto const& line : lines)
            if (line.starts_with("QA_CAPTURE stage-state "))
                tags.push_back(line.substr(23, line.find(':') - 23));
        return tags;
    }
};

TEST_F(RoomSteps, AChipNotYetShownIsLoggedOnceGetsItsToolAgainAndThreeMoreSeconds) {
    HotbarPage hotbar;
    hotbar.chip_after_tool_clicks = 1;
    PageDouble page;
    page.on_script = [&](std::string const& script) { return hotbar.answer(script); };
    ASSERT_TRUE(select_tool_chip(page, "marker", "rally"));
    EXPECT_EQ(stage_tags(), std::vector<std::string>{"set_chip-missing"});
    EXPECT_EQ(lines[0], R"(QA_CAPTURE stage-state set_chip-missing: {"tool":"marker"})");
    EXPECT_EQ(hotbar.tool_clicks, 1);
    EXPECT_EQ(hotbar.chip_clicks, 1);

    // Never shown: the second wait's time-out is the step's error.
    HotbarPage empty;
    empty.chip_after_tool_clicks = 99;
    PageDouble never;
    never.on_script = [&](std::string const& script) { return empty.answer(script); };
    EXPECT_EQ(select_tool_chip(never, "marker", "rally").error(),
              "timed out waiting for marker chips present");
}

TEST_F(RoomSteps, AChipThatNeverReadsPressedIsTriedThreeTimesWithItsToolBetween) {
    HotbarPage hotbar;
    hotbar.chip_presses = false;
    PageDouble page;
    page.on_script = [&](std::string const& script) { return hotbar.answer(script); };
    auto pressed = select_tool_chip(page, "marker", "rally");
    ASSERT_FALSE(pressed);
    EXPECT_EQ(pressed.error(), "timed out waiting for marker rally chip selected");
    EXPECT_EQ(stage_tags(), (std::vector<std::string>{"set_chip-retry", "set_chip-retry", "set_chip"}));
    EXPECT_EQ(hotbar.tool_clicks, 2);
    // Each attempt is a toggle of three clicks.
    EXPECT_EQ(hotbar.chip_clicks, 9);
}

TEST_F(RoomSteps, AStageStateIsCutAtSixHundredCharactersOrSaysWhyItIsMissing) {
    PageDouble page;
    page.on_script = [](std::string const&) { return QaScriptReply(qa_literal(std::string(700, 'x'))); };
    log_stage_state(page, "tag");
    PageDouble broken;
    broken.on_script = [](std::string const&) {
        return QaScriptReply(std::unexpected(std::string("script timed out")));
    };
    log_stage_state(broken, "tag");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "QA_CAPTURE stage-state tag: " + std::string(600, 'x'));
    EXPECT_EQ(lines[1], "QA_CAPTURE stage-state tag: unavailable (script timed out)");
}

TEST_F(RoomSteps, AnOpenPanelIsNotClickedAndAClosedOneGetsASecondClick) {
    PageDouble open;
    open.on_script = [](std::string const&) { return QaScriptReply(std::string("true")); };
    ASSERT_TRUE(open_room_panel(open, qa_locate_selector("button.trigger"), ".panel", "command"));
    EXPECT_EQ(open.scripts.size(), 1u);
    EXPECT_TRUE(open.mouse.empty());

    int clicks = 0;
    PageDouble closed;
    closed.on_script = [&](std::string const& script) {
        if (script.find("target.click()") != std::string::npos) {
            ++clicks;
            return QaScriptReply(std::string("true"));
        }
        if (script.find("scrollIntoView") != std::string::npos)
            return QaScriptReply(std::string(R"("{\"x\":1,\"y\":2}")"));
        return QaScriptReply(std::string("false"));
    };
    auto shown = open_room_panel(closed, qa_locate_selector("button.trigger"), ".panel", "command");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "timed out waiting for command panel open");
    EXPECT_EQ(clicks, 2);
}

namespace fs = std::filesystem;

// The room download in a throw-away profile: the click drops `files` into
// the download folder, as the web view would.
struct RoomExport : RoomSteps {
    roost::testing::TempDir root;
    roost::testing::EnvGuard env;
    fs::path tmp = root.path() / "tmp";
    fs::path data = tmp / "tarnockroost-qa-room";
    RoomExport() {
        roost::testing::isolate_data_folders(env, root.path());
        fs::create_directories(tmp);
        env.set("TMPDIR", tmp.string());
        env.set("BASTION_DATA_DIR", data.string());
    }
    QaStep run(std::string_view mode, std::vector<std::pair<std::string, std::string>> files,
               PageDouble& page) {
        page.on_script = [&, files, mode = std::string(mode)](std::string const& script) {
            if (script.find("target.click()") != std::string::npos) {
                for (auto const& [name, text] : files)
                    std::ofstream(data / "qa-captures" / ("downloads-" + mode) / name) << text;
                return QaScriptReply(std::string("true"));
            }
            return QaScriptReply(std::string(R"("{\"x\":5,\"y\":6}")"));
        };
        return check_room_export(page, mode);
    }
};

constexpr char const* kLivePlan =
    R"({"kind":"tarnock-room-plan","mode":"live","room":{"shapes":{"s1":{"id":"s1"}}}})";

TEST_F(RoomExport, TheFirstReadableJsonFileIsCheckedAndKept) {
    PageDouble page;
    ASSERT_TRUE(run("live", {{"notes.json", "{not json"}, {"plan.json", kLivePlan}}, page));
    EXPECT_EQ(test::read_raw(data / "qa-captures" / "room-live-export.json"), kLivePlan);
    EXPECT_EQ(lines, std::vector<std::string>{"QA_CAPTURE export-ok mode=live"});
}

TEST_F(RoomExport, AWrongPlanOrNoJsonFileFails) {
    struct Case {
        std::string mode;
        std::string name;
        std::string text;
        std::string error;
    } const cases[] = {
        {"replay", "plan.json", kLivePlan,
         "downloaded room export has the wrong schema, mode, or empty plan"},
        {"live", "plan.json", R"({"kind":"tarnock-room-plan","mode":"live","room":{"shapes":{}}})",
         "downloaded room export has the wrong schema, mode, or empty plan"},
        {"live", "plan.json", R"({"kind":"room","mode":"live","room":{"shapes":{"a":1}}})",
         "downloaded room export has the wrong schema, mode, or empty plan"},
        {"live", "plan.JSON", kLivePlan, "live room export did not download to the QA profile"},
    };
    for (auto const& c : cases) {
        fs::remove_all(data);
        PageDouble page;
        auto result = run(c.mode, {{c.name, c.text}}, page);
        ASSERT_FALSE(result) << c.name << " " << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
    // Outside a throw-away profile nothing is clicked.
    env.set("BASTION_DATA_DIR", (root.path() / "profile").string());
    PageDouble page;
    EXPECT_EQ(run("live", {}, page).error(), "export QA requires a disposable profile");
    EXPECT_TRUE(page.scripts.empty());
}

TEST(RoomImportDocument, SeedsOneDeliveredRequestMakingWhatIsMissing) {
    // Written with sorted members.
    auto const seeded = std::string(R"("request-qa":{"at":[0.3,0.3],"id":"request-qa","kind":"ammo",)"
                                    R"("note":"Imported request reopens","status":"delivered"})");
    EXPECT_EQ(room_import_document(R"({"kind":"tarnock-room-plan"})").value(),
              R"({"kind":"tarnock-room-plan","room":{"requests":{)" + seeded + "}}}");
    EXPECT_EQ(room_import_document(R"({"room":{"map":"ozeti","requests":{"r1":{}}}})").value(),
              R"({"room":{"map":"ozeti","requests":{"r1":{},)" + seeded + "}}}");
    EXPECT_FALSE(room_import_document(R"({"room":[]})"));
    EXPECT_FALSE(room_import_document(R"({"room":{"requests":7}})"));
    EXPECT_FALSE(room_import_document("[]"));
    auto broken = room_import_document("{bad");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("line 1"), std::string::npos) << broken.error();
}

} // namespace
} // namespace roost
