// The setup hook builds the social state right after the desktop state, so
// every social, squad-post and sign-in command finds it by type.

#include "app/lib.hpp"
#include "app/social/social_state.hpp"
#include "desktop-core/service.hpp"
#include "shell/headless_shell.hpp"
#include "tests/app/env_guard.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

TEST(SocialSetup, TheSocialStateIsRegisteredWithTheDesktopState) {
    testing::TempDir root;
    testing::EnvGuard env;
    testing::isolate_data_folders(env, root.path());
    env.set("BASTION_DATA_DIR", (root.path() / "data").string());

    bool desktop = false;
    std::shared_ptr<SocialState> social;
    RunOptions options;
    options.make_shell = [](AppContext const& context) {
        std::vector<WindowConfig> windows;
        for (auto const& w : context.config.windows)
            windows.push_back(WindowConfig{.label = w.label});
        return std::expected<std::unique_ptr<Shell>, ShellError>(
            std::make_unique<HeadlessShell>(windows, HeadlessShell::CreateWindows::OnRun));
    };
    options.before_run = [&](Shell& shell, Dispatcher&) {
        shell.post([&shell, &desktop, &social] {
            desktop = shell.states().has<DesktopState>();
            social = shell.state<SocialState>();
            shell.exit(0);
        });
    };
    EXPECT_EQ(run_app(std::move(options)), 0);
    EXPECT_TRUE(desktop);
    ASSERT_TRUE(social);
    // A fresh state: nobody's presence, squad posts in their defaults.
    EXPECT_EQ(*social->presence.lock(), presence_state_default());
    EXPECT_EQ(social->lfg_state.lock()->status, "idle");
    EXPECT_EQ(social->presence_revision.load(), 1u);
}

} // namespace
} // namespace roost
