// The overlay's self-test and smoke test in the real program under a private
// X server, against the stand-in service (its tiles): a probe launch steps the
// real overlay through its hotkey operations and the tile scheme, printing
// its PROBE lines, and ends the program, or leaves it running when asked to
// hold; a smoke launch paints the sample room before the overlay starts, and
// the capture scenario of the same name paints it again into the evidence.

#include "e2e/program_with_service.hpp"
#include "support/qa_profile.hpp"

#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace roost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text after "] " of every log line that begins with `mark` there.
std::vector<std::string> lines_marked(std::string const& log, std::string_view mark) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < log.size()) {
        auto end = log.find('\n', at);
        auto line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (auto found = line.find(fmt::format("] {}", mark)); found != std::string::npos)
            out.push_back(line.substr(found + 2));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

class QaOverlay : public test::SuiteWithService<QaOverlay> {
public:
    static fs::path program() { return test::program_binary; }

protected:
    void SetUp() override {
        SuiteWithService::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_profile =
            std::make_unique<test::QaProfile>(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                              test::QaProfileOptions{.ws_base = s_service->ws_base()});
    }

    std::unique_ptr<test::QaProfile> m_profile;
};

TEST_F(QaOverlay, AProbeLaunchStepsTheRealOverlayAndTheTilesThenEndsTheProgram) {
    auto run =
        m_profile->run(test::program_binary, "", {{"BASTION_PROBE", "1"}, {"BASTION_PROBE_TILES", "1"}}, 90);
    ASSERT_EQ(run.exit_code, 0) << run.log;
    auto lines = lines_marked(run.log, "PROBE ");
    ASSERT_GE(lines.size(), 3u) << run.log;

    // The overlay's place is the first run's default on this screen.
    std::smatch where;
    ASSERT_TRUE(std::regex_search(lines[2], where, std::regex(R"(size=(\d+x\d+) pos=(\d+,\d+))")))
        << lines[2];
    auto state = [&](bool visible, bool collapsed, bool click, std::string_view opacity) {
        return fmt::format("renderer=native-layered visible={} collapsed={} size={} pos={} click_through={} "
                           "opacity={}",
                           visible, collapsed, where[1].str(), where[2].str(), click, opacity);
    };
    std::vector<std::string> want = {
        "PROBE start",
        "PROBE assert=native-hidden/ok",
        "PROBE step=toggle-overlay-1 ok visible=true | " + state(true, false, false, "1"),
        "PROBE assert=toggle-overlay-1/visible ok (=true)",
        "PROBE step=click-through-on ok on=true | " + state(true, false, true, "1"),
        "PROBE assert=click-through-on/visible ok (=true)",
        "PROBE step=click-through-off ok on=false | " + state(true, false, false, "1"),
        "PROBE assert=click-through-off/visible ok (=true)",
        "PROBE step=opacity-cycle-1 ok opacity=0.75 | " + state(true, false, false, "0.75"),
        "PROBE assert=opacity-cycle-1/visible ok (=true)",
        "PROBE step=opacity-cycle-2 ok opacity=0.5 | " + state(true, false, false, "0.5"),
        "PROBE assert=opacity-cycle-2/visible ok (=true)",
        "PROBE step=opacity-cycle-3 ok opacity=1 | " + state(true, false, false, "1"),
        "PROBE assert=opacity-cycle-3/visible ok (=true)",
        "PROBE step=collapse ok collapsed | " + state(true, true, false, "1"),
        "PROBE assert=collapse/visible ok (=true)",
        "PROBE step=expand ok expanded | " + state(true, false, false, "1"),
        "PROBE assert=expand/visible ok (=true)",
        "PROBE step=rest-state ok at rest | " + state(true, false, false, "1"),
        "PROBE assert=rest-state/visible ok (=true)",
    };
    ASSERT_GE(lines.size(), want.size() + 7) << run.log;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + std::ptrdiff_t(want.size())), want);

    // Each tile twice, the second time from the cache on disk; the way out of
    // the cache is refused.
    std::vector<std::string> tiles(lines.begin() + std::ptrdiff_t(want.size()),
                                   lines.begin() + std::ptrdiff_t(want.size()) + 7);
    std::vector<std::pair<std::string, std::string>> const asked = {
        {"/bakurani/0/0/0.jpg", "tiles/bakurani/0/0/0.jpg"},
        {"/bakurani/6/32/32.jpg", "tiles/bakurani/6/32/32.jpg"},
        {"/maps/bakurani-thumb.jpg", "maps/bakurani-thumb.jpg"},
    };
    for (std::size_t i = 0; i < 6; ++i) {
        auto const& [path, key] = asked[i / 2];
        std::regex line(fmt::format(R"(PROBE tile pass={} path={} key={} status=200 bytes=[1-9]\d* ms=\d+ )"
                                    R"(on_disk=true)",
                                    i % 2 + 1, path, key));
        EXPECT_TRUE(std::regex_match(tiles[i], line)) << tiles[i];
    }
    EXPECT_EQ(tiles[6], "PROBE tile traversal-rejected status=400");

    std::vector<std::string> rest(lines.begin() + std::ptrdiff_t(want.size()) + 7, lines.end());
    ASSERT_EQ(rest.size(), 5u) << run.log;
    EXPECT_EQ(rest[0], "PROBE step=toggle-overlay-2 ok visible=false | " + state(false, false, false, "1"));
    EXPECT_EQ(rest[1], "PROBE assert=toggle-overlay-2/visible ok (=false)");
    EXPECT_EQ(rest[2], "PROBE step=toggle-overlay-3 ok visible=true | " + state(true, false, false, "1"));
    EXPECT_EQ(rest[3], "PROBE assert=toggle-overlay-3/visible ok (=true)");
    EXPECT_TRUE(std::regex_match(rest[4], std::regex(R"(PROBE done after \d+\.\ds)"))) << rest[4];
    // The same lines are in the program's log file.
    auto file = test::read_raw(m_profile->data() / "tarnockroost.log");
    EXPECT_EQ(lines_marked(file, "PROBE "), lines);
}

TEST_F(QaOverlay, AHeldProbeLeavesTheProgramRunning) {
    auto out = m_profile->data() / "held.out";
    auto command = fmt::format("cd '{0}' && BASTION_DATA_DIR='{0}' XDG_CONFIG_HOME='{1}' BASTION_PROBE=1 "
                               "BASTION_PROBE_HOLD=1 exec '{2}' > '{3}' 2>&1",
                               m_profile->data().string(), m_profile->config_home().string(),
                               test::program_binary.string(), out.string());
    char const* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    auto running = [&] {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == 0;
    };
    auto deadline = std::chrono::steady_clock::now() + 60s * test::test_time_scale();
    std::string log;
    while (std::chrono::steady_clock::now() < deadline && running()) {
        log = test::read_raw(out);
        if (log.find("] PROBE hold-ready | renderer=native-layered visible=true") != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    // Past the point where an unheld probe ends the program, it still runs.
    std::this_thread::sleep_for(1s);
    bool const still = running();
    if (still) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    log = test::read_raw(out);
    EXPECT_TRUE(still) << log;
    EXPECT_NE(log.find("] PROBE hold-ready | "), std::string::npos) << log;
    EXPECT_EQ(log.find("] PROBE done after"), std::string::npos) << log;
    EXPECT_EQ(log.find("toggle-overlay-2"), std::string::npos) << log;
}

TEST_F(QaOverlay, TheSmokeLaunchAndTheSmokeCapturePaintTheSampleRoom) {
    auto start = m_profile->data() / "start";
    auto run = m_profile->run(test::program_binary, "home",
                              {{"TARNOCKROOST_QA_OVERLAY_SMOKE", "1"},
                               {"BASTION_OVERLAY_DUMP", start.string()},
                               {"TARNOCKROOST_QA_CAPTURE_SCENARIO", "native-overlay-smoke"}},
                              90);
    ASSERT_EQ(run.exit_code, 0) << run.log;
    // Before the overlay started, the verdict on standard output and its pictures.
    EXPECT_TRUE(std::regex_search(run.log, std::regex(R"((^|\n)OVERLAY ok 520x720 render=)"))) << run.log;
    for (auto suffix : {"-alpha.png", "-over.png"})
        EXPECT_GT(fs::file_size(start.string() + suffix), 0u) << suffix;
    // The capture's check, its two pictures in the evidence folder.
    auto folder = run.evidence;
    auto alpha = fs::file_size(folder / "native-overlay-smoke-1440x900-alpha.png");
    auto over = fs::file_size(folder / "native-overlay-smoke-1440x900-over.png");
    EXPECT_TRUE(run.has_line(
        fmt::format("QA_CAPTURE native-overlay-smoke PASS alpha_bytes={} composite_bytes={}", alpha, over)))
        << run.log;
}

} // namespace
} // namespace roost
