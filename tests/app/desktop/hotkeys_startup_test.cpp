// The program's start with its global shortcuts and tray, on a headless shell
// and a private X server.

#include "app/desktop/hotkeys.hpp"
#include "app/desktop/tray.hpp"
#include "app/env_guard.hpp"
#include "app/lib.hpp"
#include "app/settings/settings.hpp"
#include "app/updates/update_support.hpp"
#include "base/try.hpp"
#include "platform/support/xvfb.hpp"
#include "shell/headless_shell.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace roost {
namespace {

namespace fs = std::filesystem;

class StartWithShortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        roost::testing::isolate_data_folders(m_env, m_root.path());
        m_data = m_root.path() / "data";
        m_env.set("BASTION_DATA_DIR", m_data.string());
        auto server = test::Xvfb::start();
        ASSERT_TRUE(server) << server.error();
        m_server.emplace(std::move(*server));
    }

    void write_settings(Hotkeys hotkeys) {
        auto settings = settings_default();
        settings.configured = true;
        settings.hotkeys = std::move(hotkeys);
        fs::create_directories(m_data);
        test::write_text(m_data / "settings.json", write_settings_json(settings));
    }

    // Runs the start; `drive` runs on the UI thread once set-up is done.
    int run(std::function<void(HeadlessShell&)> drive) {
        RunOptions options;
        options.shortcut_display = m_server->display();
        options.make_shell = [](AppContext const&) {
            return std::expected<std::unique_ptr<Shell>, ShellError>(std::make_unique<HeadlessShell>(
                std::vector<WindowConfig>{HeadlessShell::main_window_config()},
                HeadlessShell::CreateWindows::OnRun));
        };
        options.before_run = [drive](Shell& shell, Dispatcher&) {
            auto& headless = static_cast<HeadlessShell&>(shell);
            headless.post([&headless, drive] { drive(headless); });
        };
        return run_app(std::move(options));
    }

    std::vector<std::string> log_messages() const {
        std::vector<std::string> out;
        auto all = test::read_text(m_data / "tarnockroost.log");
        std::size_t at = 0;
        while (at < all.size()) {
            auto end = all.find('\n', at);
            auto line = all.substr(at, end - at);
            out.push_back(line.substr(line.find("] ") + 2));
            at = end == std::string::npos ? all.size() : end + 1;
        }
        return out;
    }

    bool logged(std::string_view prefix) const {
        auto messages = log_messages();
        return std::ranges::any_of(messages, [&](auto const& m) { return m.starts_with(prefix); });
    }

    roost::testing::TempDir m_root;
    roost::testing::EnvGuard m_env;
    fs::path m_data;
    std::optional<test::Xvfb> m_server;
};

TEST_F(StartWithShortcuts, TheToggleKeyFiresAndTrayQuitEndsTheRunWithZero) {
    write_settings(default_hotkeys());
    int code = run([this](HeadlessShell& shell) {
        ASSERT_EQ(m_server->run({"xdotool", "key", "F8"}), 0);
        // The shortcut's event is posted to this thread; keep serving it until
        // the line is there, then quit through the tray.
        ASSERT_TRUE(test::eventually([&] {
            shell.run_posted();
            return logged("hotkey fired ToggleOverlay -> ");
        }));
        tray_menu_event(shell, "quit");
    });
    EXPECT_EQ(code, 0);
    // (The overlay's own thread may still log its start after the quit.)
    EXPECT_TRUE(logged("tray: quit"));
    EXPECT_TRUE(logged("hotkey registered F8 -> ToggleOverlay"));
    // No desktop session on a headless shell: the program runs without a tray.
    EXPECT_TRUE(logged("tray FAILED: "));
}

TEST_F(StartWithShortcuts, AnUnparsableHotkeyStillStartsWithNoShortcutBound) {
    write_settings({"Control+Bogus", "F7", "F6"});
    std::optional<bool> f7_was_free;
    int code = run([&](HeadlessShell& shell) {
        // Another client can take F7: the program holds nothing.
        auto other = platform::create_x11_shortcut_facility(m_server->display());
        f7_was_free = other && (*other)->register_shortcut(MUST(platform::parse_shortcut("F7"))).has_value();
        shell.exit(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(f7_was_free, true);
    EXPECT_TRUE(logged(
        "hotkey registration FAILED: hotkeys.toggleOverlay: invalid shortcut \"Control+Bogus\": `Bogus` "
        "is not a key name"));
    EXPECT_FALSE(logged("hotkey registered"));
}

} // namespace
} // namespace roost
