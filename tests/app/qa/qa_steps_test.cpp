// The scenario step primitives on a page double: how a click finds, waits
// for and hits its target, how waits end, and what stage evidence writes.

#include "app/env_guard.hpp"
#include "app/qa/page_double.hpp"
#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_steps.hpp"
#include "base/helpers/raw_file.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using roost::testing::EnvGuard;
using roost::testing::PageDouble;
using roost::testing::TempDir;
using test::read_raw;

// The doubles tell the click script from the script that looks for the target by this text alone.
// If the text in the click script changes, they answer it with a point or null instead of true or
// false.
bool is_click_script(std::string const& script) {
    return script.find("target.click()") != std::string::npos;
}

// The reply is read as JSON and not searched as text: blanks around the value do not matter ("
// true " passes), but blanks inside the string do ("true " in quotes fails). Case counts too, and
// an empty reply is false.
TEST(QaReplyIsTrue, TakesTheLiteralAndTheStringTrueOnly) {
    struct Case {
        char const* reply;
        bool expected;
    } const cases[] = {{"true", true}, {"\"true\"", true}, {" true ", true},    {"false", false},
                       {"1", false},   {"\"yes\"", false}, {"\"TRUE\"", false}, {"\"true \"", false},
                       {"tru", false}, {"null", false},    {"", false}};
    for (auto const& c : cases)
        EXPECT_EQ(qa_reply_is_true(c.reply), c.expected) << c.reply;
}

TEST(QaClick, ATargetNeverFoundFailsAfterTwelvePollsAndOneStabilityCheck) {
    // No on_script is set, so each look at the target ends as null, which the expected error
    // quotes as value=null.
    PageDouble page;
    auto locator = qa_locate_selector(".missing");
    auto result = qa_click(page, locator);
    ASSERT_FALSE(result);
    // The locator quoted with its line breaks and indentation made blanks.
    EXPECT_EQ(result.error().find('\n'), std::string::npos) << result.error();
    EXPECT_TRUE(result.error().starts_with(
        "target x missing (value=null; script=(() => { const el = (document.querySelector(\".missing\"));"))
        << result.error();
    EXPECT_EQ(page.scripts.size(), 14u); // the first look, 12 polls, one check
    // That is 3000 ms of polling and 220 ms before the stability check, 3220 ms in all. The check
    // and its pause come even when polling found nothing, which is why a 14th script is counted.
    EXPECT_EQ(page.time.slept, 12 * 250ms + 220ms);
    // Without a point there is nowhere to aim, so not even a move may be sent.
    EXPECT_TRUE(page.mouse.empty());
}

TEST(QaLog, AReportIsOneLineWhateverItsTextsHold) {
    std::vector<std::string> lines;
    // The sink holds a reference to lines and gets only a view of each line, so the text is copied
    // here. The empty sink set below has to come before lines goes out of scope, or a later report
    // would write into a dead vector.
    qa_set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    // Line breaks are turned into visible escapes, not dropped: "\r\n" ends up as the four
    // characters \r\n, so a page's text cannot start a second report line.
    qa_log("QA_CAPTURE failed: scenario=x the page said\nfirst\r\nsecond");
    qa_log("QA_CAPTURE dom-ok path=/p");
    qa_set_log_sink({});
    EXPECT_EQ(lines,
              (std::vector<std::string>{"QA_CAPTURE failed: scenario=x the page said\\nfirst\\r\\nsecond",
                                        "QA_CAPTURE dom-ok path=/p"}));
}

TEST(QaClick, AReplyThatIsNoJsonIsNoTarget) {
    PageDouble page;
    // A target reply is JSON inside a JSON string. Here the outer string parses but its content
    // {x: does not, which gives "not found". Below, the content is a proper object with x and no
    // y, so the missing member is named instead.
    page.on_script = [](std::string const&) { return QaScriptReply(std::string("\"{x:\"")); };
    EXPECT_EQ(qa_click(page, qa_locate_selector("b")).error(), "target was not found");
    page.on_script = [](std::string const&) { return QaScriptReply(std::string("\"{\\\"x\\\":3}\"")); };
    EXPECT_EQ(qa_click(page, qa_locate_selector("b")).error(), "target y missing");
}

// The looks answer null, null, y=30, y=40, y=50, y=50. The click is due only when two looks in a
// row agree, so the sixth look ends the wait and the pointer goes to y=50, not to the y=30 where
// the target first appeared.
TEST(QaClick, WaitsUntilTheTargetStopsMovingThenClicksItByScript) {
    PageDouble page;
    int looks = 0;
    page.on_script = [&](std::string const& script) {
        if (is_click_script(script))
            return QaScriptReply(std::string("true"));
        ++looks;
        // Two polls without it, then moving twice, then still.
        if (looks <= 2)
            return QaScriptReply(std::string("null"));
        int const y = looks < 5 ? looks * 10 : 50;
        // The doubled braces are fmt's way to write single ones, and the escaped quotes put the
        // object inside a JSON string, as the page sends it.
        return QaScriptReply(fmt::format("\"{{\\\"x\\\":12.5,\\\"y\\\":{}}}\"", y));
    };
    ASSERT_TRUE(qa_click(page, qa_locate_selector("button")));
    EXPECT_EQ(looks, 6);
    // The script did the click, so the pointer only moves. A press and release here would click
    // the target twice.
    ASSERT_EQ(page.mouse.size(), 1u);
    EXPECT_EQ(page.mouse[0], R"({"type":"mouseMoved","x":12.5,"y":50.0,"button":"none","clickCount":0})");
}

TEST(QaClick, ATargetGoneBeforeTheClickGetsThePointerAtItsPoint) {
    PageDouble page;
    page.on_script = [](std::string const& script) {
        // A false reply says the element could not be clicked by script any more. The press and
        // release then go to the last known point, after the same move that a script click gets.
        if (is_click_script(script))
            return QaScriptReply(std::string("false"));
        return QaScriptReply(std::string("\"{\\\"x\\\":4,\\\"y\\\":7}\""));
    };
    ASSERT_TRUE(qa_click(page, qa_locate_selector("button")));
    ASSERT_EQ(page.mouse.size(), 3u);
    EXPECT_EQ(page.mouse[0], R"({"type":"mouseMoved","x":4.0,"y":7.0,"button":"none","clickCount":0})");
    EXPECT_EQ(page.mouse[1], R"({"type":"mousePressed","x":4.0,"y":7.0,"button":"left","clickCount":1})");
    EXPECT_EQ(page.mouse[2], R"({"type":"mouseReleased","x":4.0,"y":7.0,"button":"left","clickCount":1})");
}

// A failed script is not a missing target: null is polled again, while an error is handed to the
// caller word for word.
TEST(QaClick, AScriptFailureEndsItWithThatText) {
    PageDouble page;
    page.on_script = [](std::string const&) {
        return QaScriptReply(std::unexpected(std::string("script timed out")));
    };
    EXPECT_EQ(qa_click(page, qa_locate_selector("b")).error(), "script timed out");
}

// Unlike a click, a wait treats a failing script as "not yet". The text "boom" is lost on purpose
// of the check below: the error carries only the label given by the caller.
TEST(QaWaitFor, KeepsPollingThroughFailuresAndReportsItsOwnLabel) {
    PageDouble page;
    page.on_script = [](std::string const&) { return QaScriptReply(std::unexpected(std::string("boom"))); };
    auto waited = qa_wait_for(page, "x", "saved draft", 1000ms);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "timed out waiting for saved draft");
    // One look per 100 ms: a limit of 1000 ms gives ten.
    EXPECT_EQ(page.scripts.size(), 10u);

    PageDouble none;
    // With no time to spend the wait fails before its first look, so a condition that already
    // holds is not noticed either.
    EXPECT_FALSE(qa_wait_for(none, "x", "zero", 0ms));
    EXPECT_TRUE(none.scripts.empty());

    PageDouble later;
    later.on_script = [&](std::string const&) {
        // The double records a script before it asks on_script, so the size is 3 during the third
        // look. Two pauses of 100 ms lie before it, hence the 200 ms below.
        return QaScriptReply(std::string(later.scripts.size() == 3 ? "\"true\"" : "false"));
    };
    EXPECT_TRUE(qa_wait_for(later, "x", "third", 5000ms));
    EXPECT_EQ(later.time.slept, 200ms);
}

TEST(QaClickAndWait, TriesThreeTimesWithTheLongerLastWait) {
    PageDouble page;
    page.on_script = [](std::string const& script) {
        if (is_click_script(script))
            return QaScriptReply(std::string("true"));
        // The condition reaches the page unchanged, so the whole text can be compared. It stays
        // false to use up all the attempts.
        if (script == "done")
            return QaScriptReply(std::string("false"));
        return QaScriptReply(std::string("\"{\\\"x\\\":1,\\\"y\\\":1}\""));
    };
    auto result = qa_click_and_wait(page, qa_locate_selector("b"), "done", "claimed request");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "timed out waiting for claimed request");
    // Three clicks, waits of 3 + 3 + 8 s, two pauses of 500 ms.
    EXPECT_EQ(page.mouse.size(), 3u);
    // The target stands still from the first look, so each click costs one stability pause of 220
    // ms. Pauses of 500 ms lie between attempts and none follows the last: 660 + 14000 + 1000 =
    // 15660 ms.
    EXPECT_EQ(page.time.slept, 3 * 220ms + 14000ms + 1000ms);
}

TEST(QaInputs, FillSelectAndKeysSayWhatFailed) {
    PageDouble page;
    page.on_script = [](std::string const&) { return QaScriptReply(std::string("false")); };
    EXPECT_EQ(qa_fill_input(page, "input", "x", "input").error(), "input target was not found");
    EXPECT_EQ(qa_select_option(page, "My room view", "command").error(),
              R"(select My room view could not take "command")");
    // Texts go into the scripts as literals, quotes and all.
    ASSERT_FALSE(qa_fill_input(page, "input[name=\"a\"]", "it's \"so\"", "change"));
    // The newest script is the one to look at. Double quotes must arrive escaped and the
    // apostrophe as it is; otherwise the text would end its literal early and become code.
    EXPECT_NE(page.scripts.back().find(R"("input[name=\"a\"]")"), std::string::npos);
    EXPECT_NE(page.scripts.back().find(R"("it's \"so\"")"), std::string::npos);

    // The page still answers every script with false, yet the keys succeed, as they do not depend
    // on a script reply. Enter sends both down and up, while the Escape call sends just the event
    // it is given, so its caller has to pair them.
    ASSERT_TRUE(qa_press_enter(page));
    ASSERT_TRUE(qa_dispatch_escape(page, "keyUp"));
    ASSERT_EQ(page.keys.size(), 3u);
    EXPECT_EQ(
        page.keys[0],
        R"({"type":"keyDown","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13,"text":"\r"})");
    EXPECT_EQ(
        page.keys[1],
        R"({"type":"keyUp","key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13})");
    EXPECT_EQ(page.keys[2], R"({"type":"keyUp","key":"Escape","code":"Escape"})");
}

TEST(QaClickToggle, PutsItsSelectorIntoTheConditionAsALiteral) {
    PageDouble page;
    page.on_script = [](std::string const& script) {
        if (is_click_script(script))
            return QaScriptReply(std::string("true"));
        // The click script is tested for first, then the condition, and what is left is a look at
        // the target, which needs a point.
        if (script.find("aria-pressed") != std::string::npos)
            return QaScriptReply(std::string("true"));
        return QaScriptReply(std::string("\"{\\\"x\\\":1,\\\"y\\\":1}\""));
    };
    ASSERT_TRUE(qa_click_toggle(page, "button[data-tool='line']", "line tool"));
    // A successful toggle ends with its condition, so that is the last script recorded.
    auto const& condition = page.scripts.back();
    EXPECT_NE(condition.find(R"(document.querySelector("button[data-tool='line']"))"), std::string::npos);
}

// Members are built in the order they are declared: data needs root, and the constructor body runs
// after both. The data folder is set after the general isolation, so this value is the one that
// holds.
struct QaFiles : ::testing::Test {
    TempDir root;
    EnvGuard env;
    fs::path data = root.path() / "data";
    QaFiles() {
        roost::testing::isolate_data_folders(env, root.path());
        env.set("BASTION_DATA_DIR", data.string());
    }
    QaCaptureRequest request{nullptr, "home", std::string("loadout-local"), 1440, 900};
};

TEST_F(QaFiles, StageEvidenceKeepsItsBoundAndReplacesAnEarlierStage) {
    PageDouble page;
    // A page document of exactly `size` bytes, sent as the page sends it.
    auto document_of = [](std::size_t size) {
        // The frame [""] takes 4 bytes, so size 10 gives six letters; a size below 4 would wrap
        // around. The quoting adds bytes to the reply, but the bound applies to the document
        // inside it.
        return qa_literal("[\"" + std::string(size - 4, 'a') + "\"]");
    };
    std::size_t length = kQaEvidenceBound;
    // length is captured by reference, so the later steps change the document just by assigning to
    // it.
    page.on_script = [&](std::string const&) { return QaScriptReply(document_of(length)); };
    ASSERT_TRUE(qa_stage_evidence(page, request, "stage-a"));
    auto const json_path = data / "qa-captures" / "stage-a-1440x900.json";
    // The bound is inclusive: a document of exactly that size is written whole.
    EXPECT_EQ(read_raw(json_path).size(), kQaEvidenceBound);
    EXPECT_EQ(fs::status(json_path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(data / "qa-captures").permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_EQ(page.captures.size(), 1u);
    EXPECT_EQ(page.captures[0], data / "qa-captures" / "stage-a-1440x900.png");

    length = kQaEvidenceBound + 1;
    // One byte more is refused before anything is written or captured, so the old JSON and the
    // single capture remain.
    EXPECT_EQ(qa_stage_evidence(page, request, "stage-a").error(), "stage evidence exceeded its bound");
    EXPECT_EQ(read_raw(json_path).size(), kQaEvidenceBound); // the earlier stage stays
    EXPECT_EQ(page.captures.size(), 1u);

    // The JSON is written before the picture is taken. A failing capture therefore reports an
    // error but leaves the new 10 bytes in place of the earlier stage.
    page.on_capture = [](fs::path const&) {
        return QaInputReply(std::unexpected(std::string("stage capture timed out")));
    };
    length = 10;
    EXPECT_EQ(qa_stage_evidence(page, request, "stage-a").error(), "stage capture timed out");
    EXPECT_EQ(read_raw(json_path).size(), 10u); // the JSON of the stage is kept
}

TEST_F(QaFiles, AnEvidenceFolderThatIsALinkIsRefused) {
    fs::create_directories(data);
    fs::create_directories(root.path() / "elsewhere");
    fs::create_directory_symlink(root.path() / "elsewhere", data / "qa-captures");
    PageDouble page;
    // The document itself is valid, so the refusal can only come from the folder. A link is
    // refused even though it leads to a folder of the same user, and nothing may be written
    // through it.
    page.on_script = [](std::string const&) { return QaScriptReply(std::string("\"{}\"")); };
    auto stage = qa_stage_evidence(page, request, "linked");
    ASSERT_FALSE(stage);
    EXPECT_NE(stage.error().find("is not a folder of this user"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(root.path() / "elsewhere"));
}

TEST_F(QaFiles, ChromeSignalsGoToAnAbsoluteFolderOnly) {
    env.set("TARNOCKROOST_QA_CHROME_SIGNAL_DIR", "relative/signals");
    // A relative path is ignored, not resolved against the working folder, and the folder under
    // the data folder is used.
    EXPECT_EQ(qa_chrome_signal_dir(), data / "qa-chrome");
    ASSERT_TRUE(qa_write_chrome_signal("ready"));
    EXPECT_EQ(read_raw(data / "qa-chrome" / "ready.signal"), "ready");
    env.set("TARNOCKROOST_QA_CHROME_SIGNAL_DIR", (root.path() / "chrome").string());
    // The variable is read again for each signal, and the folder, which does not exist yet, is
    // created by the write.
    ASSERT_TRUE(qa_write_chrome_signal("minimize-clicked"));
    // The signal's name is in the file name only; the content is "ready" whatever the name.
    EXPECT_EQ(read_raw(root.path() / "chrome" / "minimize-clicked.signal"), "ready");
}

} // namespace
} // namespace roost
