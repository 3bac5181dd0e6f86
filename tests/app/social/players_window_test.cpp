// The Players window through its command, and the refresh task's question
// whether a window is on screen, on the headless shell (whose window calls
// can be made to fail one kind at a time).

#include "app/social/players_window.hpp"
#include "tests/app/social/social_app.hpp"

#include <future>
#include <gtest/gtest.h>

namespace roost {
namespace {

using namespace std::chrono_literals;
using WindowCall = HeadlessShell::WindowCall;

struct PlayersWindowTest : ::testing::Test {
    testing::SocialApp app{"http://127.0.0.1:9"};

    HeadlessShell::Reply open() { return app.call("roost_open_players_window"); }

    // Asked from a worker, as the refresh task asks, while this thread plays
    // the UI thread.
    bool shown() {
        auto answer = std::async(std::launch::async, [this] { return any_main_window_shown(app.shell); });
        while (answer.wait_for(1ms) != std::future_status::ready)
            app.shell.run_posted();
        return answer.get();
    }
};

TEST_F(PlayersWindowTest, TheFirstCallBuildsTheWindowAndLaterOnesBringItBack) {
    auto reply = open();
    EXPECT_EQ(reply.kind, ReplyKind::Resolve);
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(app.shell.window_call_log(), (std::vector<std::string>{"create main", "create players"}));
    auto config = players_window_config();
    EXPECT_EQ(config.url, "index.html#/players?popout=1");
    EXPECT_EQ(config.title, "Players - TARNOCK ROOST");
    EXPECT_EQ(std::tuple(config.width, config.height, config.min_width, config.min_height),
              std::tuple(420, 760, std::optional(360), std::optional(560)));

    // Minimised and behind the main window: restored and focused, never built twice.
    ASSERT_TRUE(app.shell.minimise("players"));
    ASSERT_TRUE(app.shell.focus("main"));
    EXPECT_EQ(open().kind, ReplyKind::Resolve);
    EXPECT_EQ(app.shell.window_call_log(),
              (std::vector<std::string>{"create main", "create players", "focus main", "show players",
                                        "unminimise players", "focus players"}));
    EXPECT_FALSE(*app.shell.is_minimised("players"));
    EXPECT_TRUE(app.shell.is_focused("players"));
}

TEST_F(PlayersWindowTest, EachFailingStepHasItsOwnSentence) {
    app.shell.fail_window_call("players", WindowCall::Create);
    auto reply = open();
    EXPECT_NE(reply.body.find(R"("code":"window_unavailable")"), std::string::npos);
    EXPECT_NE(reply.body.find("Players window could not be opened."), std::string::npos);
    app.shell.fail_window_call("players", WindowCall::Create, false);
    ASSERT_EQ(open().kind, ReplyKind::Resolve);

    struct Case {
        WindowCall call;
        char const* message;
    };
    for (auto const& c : {Case{WindowCall::Show, "Players window could not be shown."},
                          Case{WindowCall::Unminimise, "Players window could not be restored."},
                          Case{WindowCall::Focus, "Players window could not be focused."}}) {
        app.shell.fail_window_call("players", c.call);
        reply = open();
        EXPECT_EQ(reply.kind, ReplyKind::RejectJson);
        EXPECT_NE(reply.body.find(c.message), std::string::npos) << reply.body;
        EXPECT_NE(reply.body.find(R"("retryable":false)"), std::string::npos);
        app.shell.fail_window_call("players", c.call, false);
    }
}

TEST_F(PlayersWindowTest, AWindowIsOnScreenWhenItIsVisibleAndNotMinimised) {
    EXPECT_TRUE(shown());
    ASSERT_TRUE(app.shell.minimise("main"));
    EXPECT_FALSE(shown());
    ASSERT_TRUE(app.shell.create_window(players_window_config()));
    EXPECT_TRUE(shown());
    ASSERT_TRUE(app.shell.hide("players"));
    EXPECT_FALSE(shown());
    // A window whose minimised state cannot be told counts as shown; one whose
    // visibility cannot be told does not.
    ASSERT_TRUE(app.shell.show("players"));
    app.shell.fail_window_call("players", WindowCall::IsMinimised);
    EXPECT_TRUE(shown());
    app.shell.fail_window_call("players", WindowCall::IsVisible);
    EXPECT_FALSE(shown());
}

TEST_F(PlayersWindowTest, AQuestionNobodyAnswersEndsWithTheStop) {
    std::stop_source stop;
    auto answer =
        std::async(std::launch::async, [&] { return any_main_window_shown(app.shell, stop.get_token()); });
    // Nobody runs the posted question (the loop is ending); the stop lets the
    // asker go with "not shown".
    stop.request_stop();
    EXPECT_FALSE(answer.get());
}

} // namespace
} // namespace roost
