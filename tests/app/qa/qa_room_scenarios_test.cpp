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
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace roost {
namespace {

using namespace std::chrono_literals;
using roost::testing::PageDouble;

// The fractions a probe script asks for, as written into it.
std::string fractions_of(std::string const& script) {
    // Returns the text between the mark and the next semicolon: "box.width * 0.3;" gives "0.3". A
    // missing mark gives "?", so the comparison fails with a readable value.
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
        // The first three points are answered as covered and the fourth as free, so the point
        // below, the fifth in the order, is not asked for.
        return QaScriptReply(std::string(probes < 4 ? "null" : R"("{\"x\":310.5,\"y\":222}")"));
    };
    ASSERT_TRUE(place_on_map_plane(page, 0.3, 0.5));
    ASSERT_EQ(page.scripts.size(), 4u);
    std::vector<std::string> asked;
    for (auto const& script : page.scripts)
        asked.push_back(fractions_of(script));
    // The step is 0.06 of the plane's size: from 0.3,0.5 the height goes to 0.44, then the width
    // to 0.36 and 0.24. The texts are compared, so a fraction written with rounding digits would
    // fail.
    EXPECT_EQ(asked, (std::vector<std::string>{"0.3,0.5", "0.3,0.44", "0.36,0.5", "0.24,0.5"}));
    ASSERT_EQ(page.mouse.size(), 3u);
    // The click lands on the point the page answered, not on one worked out from the fractions.
    // The pointer is moved there first with no button, then pressed and released.
    EXPECT_EQ(page.mouse[0], R"({"type":"mouseMoved","x":310.5,"y":222.0,"button":"none","clickCount":0})");
    EXPECT_EQ(page.mouse[1], R"({"type":"mousePressed","x":310.5,"y":222.0,"button":"left","clickCount":1})");
    EXPECT_EQ(page.mouse[2],
              R"({"type":"mouseReleased","x":310.5,"y":222.0,"button":"left","clickCount":1})");
}

TEST(PlaceOnMapPlane, FiveCoveredPointsOrNoPlaneAreAnObstruction) {
    // Three ways of not being a free point: no value, a point whose x is text, and a string that
    // holds no JSON. Each counts as covered, so the next point is tried until all five are used
    // up.
    for (auto reply : {"null", R"("{\"x\":\"a\",\"y\":1}")", "\"covered\""}) {
        PageDouble page;
        page.on_script = [&](std::string const&) { return QaScriptReply(std::string(reply)); };
        auto placed = place_on_map_plane(page, 0.5, 0.5);
        ASSERT_FALSE(placed) << reply;
        EXPECT_EQ(placed.error(), "map plane placement point was obstructed by stage chrome");
        EXPECT_EQ(page.scripts.size(), 5u);
        EXPECT_TRUE(page.mouse.empty());
    }
    // A script that fails is not a covered point. Its own error ends the placement after the first
    // probe instead of being hidden behind four more.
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
    // Set when an element is located and read when a click comes, since the click script carries
    // no selector of its own.
    std::string last;
    int tool_clicks = 0;
    int chip_clicks = 0;
    // The chip appears once the tool was clicked this many times.
    int chip_after_tool_clicks = 0;
    bool chip_presses = true;

    // The order of the branches matters: a click is taken first and credited to the element
    // located last. Unlike the agreeing page of the room drive, this one answers false to what it
    // does not know.
    QaScriptReply answer(std::string const& script) {
        auto has = [&](std::string_view part) { return script.find(part) != std::string::npos; };
        auto yes = [](bool v) { return QaScriptReply(std::string(v ? "true" : "false")); };
        if (has("target.click()")) {
            (last == "tool" ? tool_clicks : chip_clicks) += 1;
            return yes(true);
        }
        if (has("JSON.stringify(out)"))
            return QaScriptReply(std::string(R"("{\"tool\":\"marker\"}")"));
        // Chip scripts are told from tool scripts by this attribute name; the locating, pressed
        // and presence branches build on it.
        bool const chip = has("data-marker");
        if (has("scrollIntoView")) {
            last = chip ? "chip" : "tool";
            // A chip that is not there yet cannot be located either, in line with the presence
            // answer further down.
            if (chip && tool_clicks < chip_after_tool_clicks)
                return QaScriptReply(std::string("null"));
            return QaScriptReply(std::string(R"("{\"x\":10,\"y\":20}")"));
        }
        // A tool reads pressed whatever happens, so a failure in these tests comes from the chip.
        if (has("aria-pressed') === 'true'"))
            return yes(chip ? chip_presses : true);
        if (has("Boolean(document.querySelector("))
            return yes(tool_clicks >= chip_after_tool_clicks);
        return yes(false);
    }
};

// Collects the log of the step under test. The sink captures this, so the destructor has to clear
// it before lines goes.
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
    // One tool click brings the chip up. The step does not click the tool by itself at first, so
    // the first wait must run out before the chip can appear.
    hotbar.chip_after_tool_clicks = 1;
    PageDouble page;
    page.on_script = [&](std::string const& script) { return hotbar.answer(script); };
    ASSERT_TRUE(select_tool_chip(page, "marker", "rally"));
    EXPECT_EQ(stage_tags(), std::vector<std::string>{"set_chip-missing"});
    EXPECT_EQ(lines[0], R"(QA_CAPTURE stage-state set_chip-missing: {"tool":"marker"})");
    // The single tool click is the repeat after the first wait, and the chip then reads pressed
    // after one click.
    EXPECT_EQ(hotbar.tool_clicks, 1);
    EXPECT_EQ(hotbar.chip_clicks, 1);

    // Never shown: the second wait's time-out is the step's error.
    HotbarPage empty;
    // More tool clicks than the step makes, so the chip stays away for both waits.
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
    // The first two failed attempts are logged as retries and the third under the plain tag,
    // because nothing follows it.
    EXPECT_EQ(stage_tags(), (std::vector<std::string>{"set_chip-retry", "set_chip-retry", "set_chip"}));
    // Three attempts have two gaps between them, and the tool is clicked once in each.
    EXPECT_EQ(hotbar.tool_clicks, 2);
    // Each attempt is a toggle of three clicks.
    EXPECT_EQ(hotbar.chip_clicks, 9);
}

TEST_F(RoomSteps, AStageStateIsCutAtSixHundredCharactersOrSaysWhyItIsMissing) {
    PageDouble page;
    // The answer is a quoted string of 700 characters. The cut applies to the text inside, so the
    // log shows 600 letters and no quotation marks.
    page.on_script = [](std::string const&) { return QaScriptReply(qa_literal(std::string(700, 'x'))); };
    log_stage_state(page, "tag");
    PageDouble broken;
    broken.on_script = [](std::string const&) {
        return QaScriptReply(std::unexpected(std::string("script timed out")));
    };
    // A failed script is written to the log and not returned, so looking at the state cannot
    // replace the error of the step that asked for it.
    log_stage_state(broken, "tag");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "QA_CAPTURE stage-state tag: " + std::string(600, 'x'));
    EXPECT_EQ(lines[1], "QA_CAPTURE stage-state tag: unavailable (script timed out)");
}

TEST_F(RoomSteps, AnOpenPanelIsNotClickedAndAClosedOneGetsASecondClick) {
    PageDouble open;
    open.on_script = [](std::string const&) { return QaScriptReply(std::string("true")); };
    ASSERT_TRUE(open_room_panel(open, qa_locate_selector("button.trigger"), ".panel", "command"));
    // The one script is the look whether the panel is shown; on true the step ends before it
    // locates the trigger.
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
        // The panel reads as closed throughout, so the step clicks, waits, clicks a second time
        // and then fails with the time-out of its last wait.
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
        // Only tmp is made here. The profile and its download folder are left to the export check.
        fs::create_directories(tmp);
        env.set("TMPDIR", tmp.string());
        env.set("BASTION_DATA_DIR", data.string());
    }
    QaStep run(std::string_view mode, std::vector<std::pair<std::string, std::string>> files,
               PageDouble& page) {
        // The page keeps this lambda after run has returned, so files and mode are copied into it;
        // a reference to either parameter would dangle. The mode becomes a string because the view
        // does not own its text.
        page.on_script = [&, files, mode = std::string(mode)](std::string const& script) {
            if (script.find("target.click()") != std::string::npos) {
                // An output stream makes no folders, so these files appear only if the check
                // created the download folder before it clicked.
                for (auto const& [name, text] : files)
                    std::ofstream(data / "qa-captures" / ("downloads-" + mode) / name) << text;
                return QaScriptReply(std::string("true"));
            }
            return QaScriptReply(std::string(R"("{\"x\":5,\"y\":6}")"));
        };
        return check_room_export(page, mode);
    }
};

// One shape is enough for the plan not to count as empty; the failing cases below change the mode,
// the kind, the shapes or the file name.
constexpr char const* kLivePlan =
    R"({"kind":"tarnock-room-plan","mode":"live","room":{"shapes":{"s1":{"id":"s1"}}}})";

TEST_F(RoomExport, TheFirstReadableJsonFileIsCheckedAndKept) {
    PageDouble page;
    // notes.json cannot be parsed and is passed over instead of ending the check, so plan.json is
    // found whichever of the two is looked at first.
    ASSERT_TRUE(run("live", {{"notes.json", "{not json"}, {"plan.json", kLivePlan}}, page));
    // The kept file has exactly the downloaded text; it is not written anew from the parsed
    // document.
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
    // The first three files are found and turned down for their content: wrong mode, no shapes,
    // wrong kind. The fourth has a good plan, but the extension is compared with its letter case,
    // so ".JSON" counts as no download at all.
    for (auto const& c : cases) {
        // Without this the plan left by the pass before could be found and judged in place of the
        // new one.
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
    // The document has neither room nor requests, so both objects are made on the way to the
    // seeded request.
    EXPECT_EQ(room_import_document(R"({"kind":"tarnock-room-plan"})").value(),
              R"({"kind":"tarnock-room-plan","room":{"requests":{)" + seeded + "}}}");
    // Requests that are already there stay, and the seeded one joins them; the map is untouched.
    EXPECT_EQ(room_import_document(R"({"room":{"map":"ozeti","requests":{"r1":{}}}})").value(),
              R"({"room":{"map":"ozeti","requests":{"r1":{},)" + seeded + "}}}");
    // Just missing members are made. A room or requests of another type, or a document that is no
    // object, is refused and not overwritten.
    EXPECT_FALSE(room_import_document(R"({"room":[]})"));
    EXPECT_FALSE(room_import_document(R"({"room":{"requests":7}})"));
    EXPECT_FALSE(room_import_document("[]"));
    auto broken = room_import_document("{bad");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("line 1"), std::string::npos) << broken.error();
}

// The two clients of a room test on a page double: every page condition
// holds at once (unless the roster is made to fail), the room's code reads
// `code_reply`, and `on_first_script` runs when the page is first asked
// anything (the creator has emptied the signal file by then).
struct RoomPage {
    // A JSON string with a space before the code and an escaped line break after it, so a reader
    // that does not trim would keep both.
    std::string code_reply = R"(" ABC123\n")";
    bool roster = true;
    std::function<void()> on_first_script;
    bool asked = false;

    QaScriptReply answer(std::string const& script) {
        auto has = [&](std::string_view part) { return script.find(part) != std::string::npos; };
        // Runs once, ahead of the first answer, so whatever it writes to the signal file is there
        // before the client can act on that answer.
        if (!asked && on_first_script)
            on_first_script();
        asked = true;
        if (has("scrollIntoView"))
            return QaScriptReply(std::string(R"("{\"x\":10,\"y\":20}")"));
        // The chat script may name the same client, so scripts with the chat message are let
        // through. Turning the roster off then fails the roster wait and nothing else.
        if (has("QA Alpha") && !has("Bravo checking in"))
            return QaScriptReply(std::string(roster ? "true" : "false"));
        // The wait for a full code also names this element; it is told apart by its length test
        // and gets the plain true below, while the read gets the code itself.
        if (has("v2-bn-code") && !has("length === 6"))
            return QaScriptReply(code_reply);
        return QaScriptReply(std::string("true"));
    }
};

struct RoomClient : RoomSteps {
    roost::testing::TempDir root;
    roost::testing::EnvGuard env;
    fs::path data = root.path() / "tmp" / "tarnockroost-qa-room";
    fs::path signal = root.path() / "signal.txt";
    // The signal file gets an absolute path, which the handshake requires, and is not created
    // here: a test that needs one plants it.
    RoomClient() {
        roost::testing::isolate_data_folders(env, root.path());
        fs::create_directories(root.path() / "tmp");
        env.set("TMPDIR", (root.path() / "tmp").string());
        env.set("BASTION_DATA_DIR", data.string());
        env.set("TARNOCKROOST_QA_ROOM_CODE", "ABC123");
        env.set("TARNOCKROOST_QA_SIGNAL_FILE", signal.string());
    }
    QaStep run(std::string const& name, RoomPage& room, PageDouble& page) {
        // The lambda refers to the caller's room, so room must live as long as the page is in use.
        page.on_script = [&](std::string const& script) { return room.answer(script); };
        QaCaptureRequest request{nullptr, "home", name, 1440, 900};
        return run_room_scenario(QaScenario{request, page, name});
    }
    // For tests that look at the result or the files but not at the page.
    QaStep run(std::string const& name) {
        RoomPage room;
        PageDouble page;
        return run(name, room, page);
    }
    // Replaces the whole file instead of appending. Binary mode writes the text as it is, so a
    // planted "\r\n" is compared unchanged later.
    void plant(std::string const& text) const { std::ofstream(signal, std::ios::binary) << text; }
    // "(none)" keeps a file that does not exist apart from one that is empty; several tests depend
    // on the difference.
    std::string signal_text() const { return fs::exists(signal) ? test::read_raw(signal) : "(none)"; }
    std::vector<std::string> stages() const {
        std::vector<std::string> names;
        for (auto const& line : lines)
            if (line.starts_with("QA_CAPTURE stage-ok name="))
                names.push_back(line.substr(25));
        return names;
    }
};

TEST_F(RoomClient, OnlyTheExactNamesAreRoomScenariosAndTheEvidenceFolderComesFirst) {
    // Other letter case, one letter more, a space or hyphen at the end and a bare prefix are all
    // refused, so names are matched whole and exactly.
    for (auto name : {"Room-join", "ROOM-CREATE", "room-joins", "room-create ", "maps-artillery-", "room"}) {
        // Removed for each name, so the folder checked below was made by this very run, although
        // the name was refused.
        fs::remove_all(data);
        RoomPage room;
        PageDouble page;
        auto result = run(name, room, page);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "unknown room scenario") << name;
        EXPECT_TRUE(fs::is_directory(data / "qa-captures")) << name;
        EXPECT_TRUE(page.scripts.empty()) << name;
    }
}

TEST_F(RoomClient, TheSecondClientNeedsItsCodeAsText) {
    // Once the code is missing and once it holds the byte 0xff, which cannot occur in UTF-8. The
    // literal is split because the digits 12 would otherwise be read as part of the hex escape.
    for (auto code : {std::optional<std::string>(), std::optional<std::string>("AB\xff"
                                                                               "12")}) {
        if (code)
            env.set("TARNOCKROOST_QA_ROOM_CODE", *code);
        else
            env.unset("TARNOCKROOST_QA_ROOM_CODE");
        for (auto name : {"room-join", "room-drive"}) {
            RoomPage room;
            PageDouble page;
            auto result = run(name, room, page);
            ASSERT_FALSE(result) << name;
            EXPECT_EQ(result.error(), "TARNOCKROOST_QA_ROOM_CODE is required") << name;
            EXPECT_TRUE(page.scripts.empty()) << name;
            // The code is checked before the first token is written, so a client that cannot join
            // does not announce itself.
            EXPECT_EQ(signal_text(), "(none)") << name;
        }
    }
}

// The driver waits for nobody: it says it is there and that it starts.
TEST_F(RoomClient, TheDriverAnnouncesItselfAndItsStartWithoutWaiting) {
    RoomPage room;
    PageDouble page;
    (void)run("room-drive", room, page);
    // The outcome of the drive is not looked at, just how the file begins. It did not exist
    // before, so join-ready stands first without a line break, and more tokens may follow.
    EXPECT_TRUE(signal_text().starts_with("join-ready\ndrive-started")) << signal_text();
}

// The passive client waits for the creator, then says it is there, then
// waits for the driver: each time-out leaves what it had written so far.
TEST_F(RoomClient, TheJoinerWaitsForTheCreatorAnswersAndWaitsForTheDriver) {
    struct Case {
        std::string planted;
        std::string error;
        std::string after;
    } const cases[] = {
        {"", "timed out waiting for room signal create-ready", ""},
        {"create-ready", "timed out waiting for room signal drive-started", "create-ready\njoin-ready"},
        {"create-ready\r\n drive-started ", "", "create-ready\r\n drive-started \njoin-ready"},
    };
    // An empty file stops at the first wait, with nothing written. With create-ready alone the
    // joiner adds join-ready and stops at the second. In the third case both tokens are found
    // although a carriage return and spaces surround them.
    for (auto const& c : cases) {
        plant(c.planted);
        RoomPage room;
        PageDouble page;
        auto result = run("room-join", room, page);
        // An empty expected error stands for success, so one comparison covers both outcomes.
        EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.planted;
        EXPECT_EQ(signal_text(), c.after) << c.planted;
        // Joined with the code as given, before any handshake.
        ASSERT_FALSE(page.scripts.empty());
        EXPECT_NE(page.scripts[1].find("\"ABC123\""), std::string::npos) << page.scripts[1];
        if (c.error.empty()) {
            // The sleep is counted on the double's clock, so the test asks for at least 800 ms
            // without really waiting for them.
            EXPECT_GE(page.time.slept, 800ms);
        }
    }
    // No roster of exactly the two clients: no handshake at all.
    plant("create-ready\ndrive-started");
    RoomPage room;
    room.roster = false;
    PageDouble page;
    EXPECT_EQ(run("room-join", room, page).error(),
              "timed out waiting for exact two-client roster after join");
    // Both tokens were there, so the handshake would have gone through; the missing join-ready
    // shows that the roster is checked before it.
    EXPECT_EQ(signal_text(), "create-ready\ndrive-started");
}

TEST_F(RoomClient, WithoutAnAbsoluteSignalPathTheJoinerSkipsTheHandshake) {
    for (auto value :
         {std::optional<std::string>(), std::optional<std::string>("room-join-relative.signal")}) {
        if (value)
            env.set("TARNOCKROOST_QA_SIGNAL_FILE", *value);
        else
            env.unset("TARNOCKROOST_QA_SIGNAL_FILE");
        // No creator takes part here, so success means that neither of the two signal waits was
        // entered.
        EXPECT_TRUE(run("room-join")) << value.value_or("unset");
        // A relative name would be resolved against the working folder, so that is where a stray
        // file would show up.
        EXPECT_FALSE(fs::exists("room-join-relative.signal"));
        EXPECT_FALSE(fs::exists(signal));
    }
}

TEST_F(RoomClient, TheCreatorEmptiesTheSignalFileAndHandsTheDriverItsTurns) {
    // Left over from an earlier room, with a done that would satisfy the creator's last wait too
    // early if the file were not emptied first.
    plant("done\nstale");
    RoomPage room;
    // The other client's side, all at once: it only counts once the
    // creator has emptied the file.
    room.on_first_script = [&] { plant("join-ready\ndrive-started\nrequest-placed\ndone"); };
    PageDouble page;
    ASSERT_TRUE(run("room-create", room, page)) << lines.size();
    // The creator appends its two tokens behind the planted ones. Had it emptied the file after
    // its first page script, those would be gone and its waits would time out.
    EXPECT_EQ(signal_text(),
              "join-ready\ndrive-started\nrequest-placed\ndone\ncreate-ready\nrequest-unread-seen");
    EXPECT_EQ(stages(), (std::vector<std::string>{
                            "room-create-01-created-1440x900", "room-create-02-joined-1440x900",
                            "room-create-02-request-unread-1440x900", "room-create-02-request-seen-1440x900",
                            "room-create-03-converged-1440x900"}));
    bool marked = false;
    for (auto const& script : page.scripts)
        marked = marked || script.find("v2-bn-mark-read") != std::string::npos;
    EXPECT_TRUE(marked);
    // The code as the page shows it, trimmed, without a line break, private.
    auto const code = data / "qa-captures" / "room-code.txt";
    EXPECT_EQ(test::read_raw(code), "ABC123");
    // The mask leaves the permission bits alone, and these must be exactly read and write for the
    // owner, with nothing for the group or others.
    EXPECT_EQ(fs::status(code).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RoomClient, TheCreatorGivesUpOnAMissingTokenAfterItsHold) {
    // Sets how long the creator holds the room open for a token, in milliseconds.
    env.set("TARNOCKROOST_QA_ROOM_HOLD_MS", "2500");
    RoomPage room;
    // The driver joins and starts but does not report a placed request, so the first wait after
    // the joined stage is the one that runs out.
    room.on_first_script = [&] { plant("join-ready\ndrive-started"); };
    PageDouble page;
    auto result = run("room-create", room, page);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "timed out waiting for room signal request-placed");
    EXPECT_EQ(stages().back(), "room-create-02-joined-1440x900");
    // The two bounds show that the hold comes from the variable: the client waits the 2.5 s in
    // full but gives up well before 10 s.
    EXPECT_GE(page.time.slept, 2500ms);
    EXPECT_LT(page.time.slept, 10000ms);
}

TEST_F(RoomClient, WithoutASignalPathTheCreatorSkipsEveryHandshakeStep) {
    env.unset("TARNOCKROOST_QA_SIGNAL_FILE");
    RoomPage room;
    PageDouble page;
    ASSERT_TRUE(run("room-create", room, page));
    // The unread and seen stages belong to the handshake, so three of the five captures remain.
    EXPECT_EQ(stages(),
              (std::vector<std::string>{"room-create-01-created-1440x900", "room-create-02-joined-1440x900",
                                        "room-create-03-converged-1440x900"}));
    // The steps tied to the other client's request must be gone from the page as well, not just
    // from the log: no look for an unread mark, no marking as read, no check for "Connected".
    for (auto const& script : page.scripts) {
        EXPECT_EQ(script.find("v2-bn-mark-read"), std::string::npos);
        EXPECT_EQ(script.find("is-unread"), std::string::npos);
        EXPECT_EQ(script.find("=== \"Connected\""), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(signal));
}

} // namespace
} // namespace roost
