// The market scenarios on a page double: the observation run touches the
// page only in a throw-away profile, and a catalog whose next page begins
// where the first did fails the paging wait.

#include "app/env_guard.hpp"
#include "app/qa/qa_evidence.hpp"
#include "app/qa/qa_scenarios.hpp"
#include "tests/app/qa/page_double.hpp"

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

// Each test gets its own root folder, with TMPDIR pointed at a folder inside it and the profile at
// a name that passes the throw-away check. The member order counts: tmp is built from root.path(),
// so root must be declared before it.
struct MarketScenario : ::testing::Test {
    TempDir root;
    EnvGuard env;
    fs::path tmp = root.path() / "tmp";
    std::vector<std::string> lines;

    MarketScenario() {
        roost::testing::isolate_data_folders(env, root.path());
        fs::create_directories(tmp);
        env.set("TMPDIR", tmp.string());
        env.set("BASTION_DATA_DIR", (tmp / "tarnockroost-qa-market").string());
        // The sink gets a view, so the text is copied into a string before the call returns. It
        // captures this, which is why the destructor takes the sink out again before lines is
        // destroyed.
        qa_set_log_sink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~MarketScenario() override { qa_set_log_sink({}); }

    QaStep run(PageDouble& page, std::string const& name) {
        QaCaptureRequest request{nullptr, "market", name, 1440, 900};
        return dispatch_capture_scenario(request, page, name);
    }
};

TEST_F(MarketScenario, ObservationsRunOnlyInAThrowAwayProfile) {
    struct Case {
        fs::path data;
        bool runs;
    } const cases[] = {
        {tmp / "tarnockroost-qa-market", true},
        {tmp / "TarnockRoost-QA-market", true},
        {tmp / "roost-profile", false},
        {root.path() / "tarnockroost-qa-market", false},
        {tmp / "tarnockroost-qa-market" / "", false},
    };
    // Letter case in the last name does not matter, but its place does: the fourth case has a
    // fitting name beside tmp instead of inside it. The fifth ends in a separator, which leaves
    // the last name empty.
    for (auto const& c : cases) {
        env.set("BASTION_DATA_DIR", c.data.string());
        PageDouble page;
        auto result = run(page, "market-observations");
        // Both kinds of case fail, since the double has been given no answers. What tells them
        // apart is whether a script had reached the page by then.
        ASSERT_FALSE(result) << c.data;
        if (c.runs) {
            // The first thing it does is clear the market's stored observations.
            ASSERT_FALSE(page.scripts.empty()) << c.data;
            EXPECT_NE(page.scripts[0].find("localStorage.removeItem"), std::string::npos);
        } else {
            EXPECT_EQ(result.error(), "market QA requires a disposable profile") << c.data;
            EXPECT_TRUE(page.scripts.empty()) << c.data;
        }
    }
}

TEST_F(MarketScenario, ACatalogWhoseNextPageStartsWithTheSameNameFailsThePagingWait) {
    PageDouble page;
    int paging_polls = 0;
    // The first matching branch answers, so the order of the ifs decides for a script that holds
    // more than one of the marks.
    page.on_script = [&](std::string const& script) {
        auto has = [&](std::string_view part) { return script.find(part) != std::string::npos; };
        if (has("target.click()"))
            return QaScriptReply(std::string("true"));
        if (has("n !== ''")) {
            ++paging_polls;
            // Answering false on each poll plays a next page whose first row still has the old
            // name.
            return QaScriptReply(std::string("false"));
        }
        if (has(".length > 0"))
            return QaScriptReply(std::string("true"));
        // The reply is a JSON string whose content is JSON again, so the point is encoded twice.
        if (has("JSON.stringify({ x:"))
            return QaScriptReply(std::string(R"("{\"x\":400,\"y\":300}")"));
        if (has("textContent.trim() : ''"))
            return QaScriptReply(std::string(R"("Field dressing")"));
        return QaScriptReply(std::string("true"));
    };
    auto result = run(page, "market-catalog");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "timed out waiting for next vendor catalog page");
    // The length of the wait is pinned as a count of polls; one look more or fewer fails here.
    EXPECT_EQ(paging_polls, 80);
    // The first page was kept before the click.
    EXPECT_TRUE(fs::exists(tmp / "tarnockroost-qa-market" / "qa-captures" /
                           "market-catalog-first-page-1440x900.png"));
}

TEST_F(MarketScenario, AFirstRowNameThatIsNoTextFailsWithTheReadersError) {
    PageDouble page;
    page.on_script = [](std::string const& script) {
        if (script.find(".length > 0") != std::string::npos)
            return QaScriptReply(std::string("true"));
        // This is valid JSON but an object where the row's name should be a string, so the failure
        // comes from reading the answer and not from a wait.
        return QaScriptReply(std::string("{\"name\":1}"));
    };
    auto result = run(page, "market-catalog");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("line 1"), std::string::npos) << result.error();
    EXPECT_TRUE(page.mouse.empty());
}

} // namespace
} // namespace roost
