// The room drive on a page double: a page that agrees with every step runs
// the whole drive in order, and single answers turn it down where it
// matters: a chat message left in the input, the map the change aims at, a
// rewound room that takes a change, a saved view that is not JSON, and each
// wait of the plan import.

#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "base/helpers/raw_file.hpp"
#include "base/json_writer.hpp"
#include "tests/app/env_guard.hpp"
#include "tests/app/qa/page_double.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace roost {
namespace {

namespace fs = std::filesystem;
using roost::testing::AppDouble;
using roost::testing::PageDouble;

bool has(std::string const& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Gives text the form of a page answer that is a string: quoted, with inner quotes and line breaks
// escaped. JSON passed through it arrives encoded twice, as the saved views do.
QaScriptReply json_quoted(std::string const& text) {
    return json::to_string(json::Value(text));
}

// A Bastion page that agrees with every step: elements are found at one
// point, every condition holds, the saved views read back as JSON. A test
// overrides single answers through `override_answer`.
struct AgreeingPage {
    // Read each time a script asks for the map, so a test can change it between runs without
    // setting on_script again.
    std::string current_map = "ozeti";
    std::function<std::optional<QaScriptReply>(std::string const&)> override_answer;

    // The override is asked first and may return nullopt to leave a script to the standard
    // answers. Below it the first match wins, and the last line agrees to whatever no branch
    // knows, which covers both conditions and actions.
    QaScriptReply answer(std::string const& script) {
        // An empty std::function throws when called, so it is tested before use; that also lets a
        // test set it to nullptr to get the agreeing page back.
        if (override_answer)
            if (auto special = override_answer(script))
                return *special;
        if (has(script, "box.width *") || has(script, "scrollIntoView"))
            return std::string(R"("{\"x\":300,\"y\":200}")");
        if (has(script, "const read = window.__qaCurrentMap"))
            return json_quoted(current_map);
        if (has(script, "const read = window.__qaSavedRoomTools"))
            return json_quoted(R"({"mode":"live","availableSpanMs":60000})");
        if (has(script, "const read = window.__qaSavedRoomProjection"))
            return json_quoted(R"({"room":{"seq":41,"round":1}})");
        // The chat input reads as empty, which the chat step takes as a message already sent, so
        // no Enter follows.
        if (has(script, "String(el.value)"))
            return json_quoted("");
        return std::string("true");
    }
};

// The plan carries one shape because an export with empty shapes is turned down as an empty plan.
constexpr char const* kReplayPlan =
    R"({"kind":"tarnock-room-plan","mode":"replay","room":{"map":"ozeti","shapes":{"s1":{"id":"s1"}}}})";

// A throw-away profile whose download folders already hold the two exports
// the drive asks for, and a signal file where the creator has seen the
// request.
struct RoomDrive : ::testing::Test {
    // The paths below are built from root and from each other, and request takes a copy of app, so
    // these members must keep their order.
    roost::testing::TempDir root;
    roost::testing::EnvGuard env;
    fs::path tmp = root.path() / "tmp";
    fs::path data = tmp / "tarnockroost-qa-drive";
    fs::path signal = tmp / "room.signal";
    std::vector<std::string> lines;
    std::shared_ptr<AppDouble> app = std::make_shared<AppDouble>("dev.tarnock.roost");
    QaCaptureRequest request{app, "home", std::string("room-drive"), 1440, 900};
    AgreeingPage agreeing;
    PageDouble page;

    RoomDrive() {
        roost::testing::isolate_data_folders(env, root.path());
        fs::create_directories(tmp);
        env.set("TMPDIR", tmp.string());
        env.set("BASTION_DATA_DIR", data.string());
        env.set("TARNOCKROOST_QA_SIGNAL_FILE", signal.string());
        // The two exports are in place before the drive clicks anything, because the page double
        // downloads nothing itself. The kind and the mode inside each file must fit the folder it
        // lies in.
        for (auto [mode, text] :
             {std::pair{"live", R"({"kind":"tarnock-room-plan","mode":"live","room":{"shapes":{"a":{}}}})"},
              std::pair{"replay", kReplayPlan}}) {
            // This also makes the profile and its qa-captures folder, on which RoomImport's
            // constructor relies when it writes there.
            fs::create_directories(data / "qa-captures" / fmt::format("downloads-{}", mode));
            std::ofstream(data / "qa-captures" / fmt::format("downloads-{}", mode) / "plan.json") << text;
        }
        // The text ends without a line break. The drive puts one before each token it appends,
        // which gives "request-unread-seen\nrequest-placed" and not an empty line between them.
        std::ofstream(signal) << "join-ready\ndrive-started\nrequest-unread-seen";
        qa_set_log_sink([this](std::string_view line) { lines.emplace_back(line); });
        // The lambda goes through this to agreeing at call time, so an override or a map set later
        // in a test takes effect at once.
        page.on_script = [this](std::string const& script) { return agreeing.answer(script); };
    }
    // The sink points at this fixture, so it must be gone before lines is destroyed.
    ~RoomDrive() override { qa_set_log_sink({}); }

    // Calls run_room_drive directly, past the scenario dispatch and its code check. The page is
    // the fixture's own and keeps its records from one call to the next, so a test that drives
    // repeatedly has to clear them.
    QaStep drive() {
        QaScenario s{request, page, "room-drive"};
        return run_room_drive(s, "ABC123");
    }
    // The stem drops the folder and the extension, so a capture
    // "room-drive-00-joined-1440x900.png" is listed without ".png". The order is the order of
    // capture.
    std::vector<std::string> stages() const {
        std::vector<std::string> names;
        for (auto const& path : page.captures)
            names.push_back(path.stem().string());
        return names;
    }
    // Returns the index of the first script holding the part, or npos if there is none. As npos is
    // the greatest size_t, a missing script would compare as later than each real one, so callers
    // must rule it out.
    std::size_t first_script(std::string_view part) const {
        for (std::size_t i = 0; i < page.scripts.size(); ++i)
            if (has(page.scripts[i], part))
                return i;
        return std::string::npos;
    }
};

TEST_F(RoomDrive, APageThatAgreesIsDrivenThroughEveryStageAndTheCreatorIsToldDone) {
    auto driven = drive();
    ASSERT_TRUE(driven) << driven.error();
    EXPECT_EQ(stages(), (std::vector<std::string>{
                            "room-drive-00-joined-1440x900", "room-drive-01-annotate-1440x900",
                            "room-drive-02-request-1440x900", "room-drive-03-squad-1440x900",
                            "room-drive-04-overlay-1440x900", "room-drive-05-chat-steam-required-1440x900",
                            "room-drive-06-rewound-1440x900", "room-drive-07-live-1440x900",
                            "room-drive-08-map-reset-1440x900", "room-drive-09-round-1440x900",
                            "room-drive-10-rejoined-1440x900", "room-drive-11-imported-1440x900"}));
    // The planted tokens stay, and the drive adds two of its own: one after placing its request,
    // one at the very end.
    EXPECT_EQ(test::read_raw(signal), "join-ready\ndrive-started\nrequest-unread-seen\nrequest-placed\ndone");
    // The older views go out again as the program's own events, unchanged.
    EXPECT_EQ(app->emitted,
              (std::vector<std::string>{R"(roost://room-tools {"mode":"live","availableSpanMs":60000})",
                                        R"(roost://room {"room":{"seq":41,"round":1}})"}));
    // The log also holds other lines, so just the export and import reports are picked out before
    // their order is compared.
    std::vector<std::string> reports;
    for (auto const& line : lines)
        if (line.starts_with("QA_CAPTURE export-ok") || line.starts_with("QA_CAPTURE import-ok"))
            reports.push_back(line);
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "QA_CAPTURE export-ok mode=live", "QA_CAPTURE export-ok mode=replay",
                           "QA_CAPTURE import-ok invalid-file stale-preview confirmed-replacement"}));
    // The leave comes before the rejoin's code is typed, the import after it.
    auto leave = first_script("button.v2-bn-leave");
    auto rejoin = first_script("\"ABC123\"");
    auto import = first_script("Import room JSON");
    EXPECT_LT(leave, rejoin);
    EXPECT_LT(rejoin, import);
    // A missing import would be npos and still pass the comparison above. The other two need no
    // such check: a missing leave or rejoin already fails a less-than.
    EXPECT_NE(import, std::string::npos);
}

TEST_F(RoomDrive, ARelativeSignalPathSkipsTheHandshakeButStillGetsDone) {
    // The working folder belongs to the whole process, so it is kept here and put back below.
    auto const cwd = fs::current_path();
    // The relative signal path is resolved against the working folder, so this makes
    // "relative.signal" land inside the test's own tmp.
    fs::current_path(tmp);
    env.set("TARNOCKROOST_QA_SIGNAL_FILE", "relative.signal");
    auto driven = drive();
    // Restored before the ASSERT, because a failing ASSERT returns from the test at once and would
    // leave later tests in this folder.
    fs::current_path(cwd);
    ASSERT_TRUE(driven) << driven.error();
    // The file holds the one token: request-placed belongs to the skipped handshake, and the first
    // token in a new file gets no line break before it.
    EXPECT_EQ(test::read_raw(tmp / "relative.signal"), "done");
    // Without any signal file the drive runs alone.
    env.unset("TARNOCKROOST_QA_SIGNAL_FILE");
    PageDouble alone;
    alone.on_script = [this](std::string const& script) { return agreeing.answer(script); };
    QaScenario s{request, alone, "room-drive"};
    EXPECT_TRUE(run_room_drive(s, "ABC123"));
}

TEST_F(RoomDrive, ARoomThatTakesAChangeWhileRewoundFailsTheRejectionCheck) {
    agreeing.override_answer = [](std::string const& script) -> std::optional<QaScriptReply> {
        // One condition is turned down, so the steps before it pass and the drive stops exactly at
        // this check.
        if (has(script, "__qaRewind.startsWith('rejected:')"))
            return std::string("false");
        return std::nullopt;
    };
    auto driven = drive();
    ASSERT_FALSE(driven);
    EXPECT_EQ(driven.error(), "timed out waiting for rewind mutation rejection");
    // The rewound view is captured after the rejection check, so stage 05 stays the last one. The
    // saved views go out later still, hence no emitted events.
    EXPECT_EQ(stages().back(), "room-drive-05-chat-steam-required-1440x900");
    EXPECT_TRUE(app->emitted.empty());
}

TEST_F(RoomDrive, ASavedViewThatIsNotJsonOrCannotBeSentEndsTheDrive) {
    struct Case {
        std::string global;
        std::string error_start;
        std::size_t emitted;
    } const cases[] = {
        {"const read = window.__qaSavedRoomTools", "saved room-tools payload was invalid: ", 0},
        {"const read = window.__qaSavedRoomProjection", "saved room projection was invalid: ", 1},
    };
    // The tools view is sent before the room projection. A broken tools view therefore leaves 0
    // events, while a broken projection leaves 1, the tools event that had already gone out.
    for (auto const& c : cases) {
        // The app and the page are shared by the passes, so without clearing them the second count
        // would include events of an earlier drive.
        app->emitted.clear();
        page.scripts.clear();
        page.captures.clear();
        agreeing.override_answer = [&](std::string const& script) -> std::optional<QaScriptReply> {
            if (has(script, c.global))
                return json_quoted("{bad");
            return std::nullopt;
        };
        auto driven = drive();
        ASSERT_FALSE(driven) << c.global;
        EXPECT_TRUE(driven.error().starts_with(c.error_start)) << driven.error();
        EXPECT_GT(driven.error().size(), c.error_start.size()) << "the reader's own text follows";
        EXPECT_EQ(app->emitted.size(), c.emitted) << c.global;
    }
    // With the override gone both views parse again, so the error that remains is the one from
    // sending, passed on as it is.
    agreeing.override_answer = nullptr;
    app->emit_error = "the shell is gone";
    EXPECT_EQ(drive().error(), "the shell is gone");
}

TEST_F(RoomDrive, AMessageLeftInTheInputIsSentAgainWithEnter) {
    // The message arrives once Enter was pressed (the only key the chat sends).
    page.on_script = [&](std::string const& script) -> QaScriptReply {
        // No key has been pressed at first, so the first wait for the message runs out and the
        // step has to look at the input.
        if (has(script, ".v2-bn-chat-item"))
            return std::string(page.keys.empty() ? "false" : "true");
        // The input still holds the message, which is what makes the log say pending=true and
        // starts the second attempt.
        if (has(script, "String(el.value)"))
            return json_quoted("Bravo checking in");
        return agreeing.answer(script);
    };
    ASSERT_TRUE(room_drive_chat(page));
    EXPECT_EQ(lines, std::vector<std::string>{"QA_CAPTURE chat-retry pending=true"});
    std::size_t fills = 0;
    for (auto const& script : page.scripts)
        if (has(script, "el.value = \"Bravo checking in\""))
            ++fills;
    // The text is typed anew for the second attempt instead of relying on what was left in the
    // input, so it is filled in twice.
    EXPECT_EQ(fills, 2u);
    // One press of Enter takes two key events, so two entries mean that it was pressed once.
    ASSERT_EQ(page.keys.size(), 2u);
    EXPECT_TRUE(has(page.keys[0], R"("type":"keyDown","key":"Enter")")) << page.keys[0];

    // An emptied input is not sent again; the message still has 8 s to come.
    lines.clear();
    PageDouble empty;
    empty.on_script = [&](std::string const& script) -> QaScriptReply {
        if (has(script, ".v2-bn-chat-item"))
            return std::string("false");
        if (has(script, "String(el.value)"))
            return json_quoted("");
        return agreeing.answer(script);
    };
    // Time is read from the double's own clock, so the waits are measured without the test really
    // taking that long.
    auto const start = empty.time.now();
    auto sent = room_drive_chat(empty);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "timed out waiting for chat message after Enter");
    EXPECT_EQ(lines, std::vector<std::string>{"QA_CAPTURE chat-retry pending=false"});
    EXPECT_TRUE(empty.keys.empty());
    // Of these 11 s the wait after the retry decision accounts for 8 s, which leaves at least 3 s
    // for the wait before it.
    EXPECT_GE(empty.time.now() - start, std::chrono::milliseconds(11000));
}

TEST_F(RoomDrive, TheMapChangeAimsAtBakuraniOnlyFromOzeti) {
    struct Case {
        std::string current;
        std::string target;
    } const cases[] = {
        {"ozeti", "bakurani"}, {" ozeti\n", "bakurani"}, {"bakurani", "ozeti"},
        {"zesty", "ozeti"},    {"Ozeti", "ozeti"},       {"", "ozeti"},
    };
    // The name is trimmed, so " ozeti\n" counts as ozeti, but letter case is kept, so "Ozeti" does
    // not. An unknown or empty name goes to ozeti, so the target differs from the current map
    // whenever that is one of the two known names.
    for (auto const& c : cases) {
        EXPECT_EQ(room_map_target(c.current), c.target) << c.current;
        PageDouble map_page;
        agreeing.current_map = c.current;
        map_page.on_script = [&](std::string const& script) { return agreeing.answer(script); };
        auto changed = room_drive_map_change(map_page);
        ASSERT_TRUE(changed) << c.current << ": " << changed.error();
        auto expected = fmt::format("window.__qaExpectedMap = \"{}\"", c.target);
        auto option = fmt::format("toLowerCase() === \"{}\"", c.target);
        bool set = false;
        bool picked = false;
        // The expected map and the option clicked must name the same target, or the later wait
        // would look for a map that was not picked. The two may stand in different scripts, so
        // each is sought over the whole list.
        for (auto const& script : map_page.scripts) {
            set = set || has(script, expected);
            picked = picked || has(script, option);
        }
        EXPECT_TRUE(set && picked) << c.current;
    }
}

TEST_F(RoomDrive, AMapChipThatDoesNotFollowGetsASecondPick) {
    int picks = 0;
    bool option_located = false;
    page.on_script = [&](std::string const& script) -> QaScriptReply {
        // The click script does not say what it clicks, so the option is recognised by the
        // locating script before it. Both marks are needed: the picker's button selector and the
        // scroll into view.
        if (has(script, ".v2-bn-mappicker button") && has(script, "scrollIntoView"))
            option_located = true;
        if (has(script, "target.click()") && option_located) {
            ++picks;
            // Reset after each counted click, so clicks on other elements, such as opening the
            // picker, do not count as picks.
            option_located = false;
        }
        // The chip follows from the second pick on, so the first wait has to run out and bring
        // about exactly one repeat.
        if (has(script, "startsWith(window.__qaExpectedMap)"))
            return std::string(picks >= 2 ? "true" : "false");
        return agreeing.answer(script);
    };
    ASSERT_TRUE(room_drive_map_change(page));
    EXPECT_EQ(picks, 2);

    // A chip that never follows fails after the second, longer wait.
    PageDouble stuck;
    stuck.on_script = [&](std::string const& script) -> QaScriptReply {
        if (has(script, "startsWith(window.__qaExpectedMap)"))
            return std::string("false");
        return agreeing.answer(script);
    };
    EXPECT_EQ(room_drive_map_change(stuck).error(), "timed out waiting for map chip transition");
}

// The import on its own: the replay export kept by an earlier step.
struct RoomImport : RoomDrive {
    // The base constructor runs first and has already made qa-captures, without which this stream
    // could not create its file.
    RoomImport() { std::ofstream(data / "qa-captures" / "room-replay-export.json") << kReplayPlan; }
};

TEST_F(RoomImport, EachActionComesBeforeTheWaitThatChecksIt) {
    auto imported = check_room_import(page);
    ASSERT_TRUE(imported) << imported.error();
    std::vector<std::string_view> const order{
        "window.__qaImportJson = ",
        "window.__qaImportBefore.room",
        "Import room JSON",
        "Boolean(document.querySelector(\"dialog.v2-plan-dialog[open] input[type=file]\"))",
        "\"bad.json\"",
        "includes(\"not valid JSON\")",
        "\"plan.json\"",
        "includes(\"Requests reopen\")",
        "QA preview sequence guard",
        "includes(\"room changed\")",
        "\"refresh preview\"",
        "includes(\"\")",
        "\"replace room plan\"",
        "!document.querySelector(\"dialog[open]\")",
        "window.__qaImportResult = null",
        "__qaImportResult.ok === true",
        "chip.textContent.toLowerCase().includes(map)"};
    std::size_t last = 0;
    // Each part is sought from the start of the list, so one that turns up too early fails as well
    // as one that comes too late. Equal positions are allowed, since one script may hold two
    // neighbouring parts.
    for (auto part : order) {
        auto at = first_script(part);
        // Must stand before the comparison: npos is greater than any index and would pass it.
        ASSERT_NE(at, std::string::npos) << part;
        EXPECT_GE(at, last) << part;
        last = at;
    }
    // The seeded file goes into the page as a JSON literal.
    EXPECT_TRUE(has(page.scripts[first_script("window.__qaImportJson = ")], R"(\"request-qa\")"));
    EXPECT_EQ(lines.back(), "QA_CAPTURE import-ok invalid-file stale-preview confirmed-replacement");
}

TEST_F(RoomImport, AWaitThatNeverHoldsFailsWithItsLabel) {
    struct Case {
        std::string condition;
        std::string label;
    } const cases[] = {
        {"window.__qaImportBefore.room", "import baseline"},
        {"Boolean(document.querySelector(\"dialog.v2-plan-dialog[open] input[type=file]\"))",
         "import picker"},
        {"includes(\"not valid JSON\")", "invalid import rejected"},
        {"includes(\"Requests reopen\")", "validated import preview"},
        {"includes(\"room changed\")", "stale import preview blocked"},
        {"includes(\"\")", "refreshed import preview"},
        {"!document.querySelector(\"dialog[open]\")", "server-confirmed import"},
        {"__qaImportResult.ok === true", "import state and identity validation"},
        {"chip.textContent.toLowerCase().includes(map)", "import map and drawings visible"},
    };
    // Each pass turns down a single condition and agrees with the rest, so the import gets through
    // the earlier waits and the label in the error shows which one stopped it.
    for (auto const& c : cases) {
        lines.clear();
        PageDouble failing;
        failing.on_script = [&](std::string const& script) -> QaScriptReply {
            if (has(script, c.condition))
                return std::string("false");
            return agreeing.answer(script);
        };
        auto imported = check_room_import(failing);
        ASSERT_FALSE(imported) << c.label;
        EXPECT_EQ(imported.error(), "timed out waiting for " + c.label);
        // The success report must not be the last line. lines.empty() is tested first because
        // back() on an empty vector is undefined.
        EXPECT_TRUE(lines.empty() || !lines.back().starts_with("QA_CAPTURE import-ok")) << c.label;
    }
}

TEST_F(RoomImport, AMissingOrBrokenExportOrAnOrdinaryProfileStopsBeforeThePage) {
    fs::remove(data / "qa-captures" / "room-replay-export.json");
    auto missing = check_room_import(page);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
    // The text breaks off after a colon, so the file can be opened but not parsed, and the error
    // names the line.
    std::ofstream(data / "qa-captures" / "room-replay-export.json") << "{\"kind\":";
    auto broken = check_room_import(page);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(has(broken.error(), "line 1")) << broken.error();
    // This folder lies beside tmp and holds no export at all, yet the error is about the profile:
    // that check comes before the file is read.
    env.set("BASTION_DATA_DIR", (root.path() / "profile").string());
    EXPECT_EQ(check_room_import(page).error(), "import QA requires a disposable profile");
    // The same page served all three calls, so one look shows that none of them sent it a script.
    EXPECT_TRUE(page.scripts.empty());
}

} // namespace
} // namespace roost
