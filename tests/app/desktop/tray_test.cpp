/*
 * Checks the tray icon's layout and picture and what its menu items do. tray_menu_event takes an
 * item id and acts on the shell: it ends the run, toggles the managed overlay or restores the main
 * window. The fixture sends the log to a temporary folder, and last_message reads the latest line
 * back to tell which branch ran.
 */
#include "app/desktop/hotkeys.hpp"
#include "app/desktop/tray.hpp"
#include "app/env_guard.hpp"
#include "app/updates/update_support.hpp"
#include "shell/headless_shell.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

class CountingOverlay final : public OverlayControl {
public:
    std::expected<bool, std::string> toggle_visibility() override {
        ++toggles;
        return true;
    }
    std::expected<bool, std::string> toggle_click_through() override { return true; }
    std::expected<double, std::string> cycle_opacity() override { return 1.0; }
    void hide_for_exit() override {}
    int toggles = 0;
};

class TrayMenu : public ::testing::Test {
protected:
    TrayMenu() { m_env.set("BASTION_DATA_DIR", (m_folder.path() / "data").string()); }

    std::string last_message() const {
        auto all = test::read_text(m_folder.path() / "data" / "tarnockroost.log");
        // The early return keeps pop_back away from an empty string, where it would be undefined.
        // With the final newline gone, rfind finds the end of the line before; for a single line
        // it gives npos, and npos + 1 is 0, the start of the text.
        if (all.empty())
            return {};
        all.pop_back();
        auto line = all.substr(all.rfind('\n') + 1);
        return line.substr(line.find("] ") + 2);
    }

    test::TempFolder m_folder;
    roost::testing::EnvGuard m_env;
    HeadlessShell m_shell;
};

TEST(TrayLayout, IdentifierTooltipAndTheThreeItemsInOrder) {
    auto layout = tray_layout();
    EXPECT_EQ(layout.id, "bastion");
    EXPECT_EQ(layout.tooltip, "TARNOCK ROOST");
    ASSERT_EQ(layout.items.size(), 3u);
    EXPECT_EQ(layout.items[0].id, "show");
    EXPECT_EQ(layout.items[0].label, "Show TARNOCK ROOST");
    EXPECT_EQ(layout.items[1].id, "toggle");
    EXPECT_EQ(layout.items[1].label, "Toggle overlay");
    EXPECT_EQ(layout.items[2].id, "quit");
    EXPECT_EQ(layout.items[2].label, "Quit");
}

TEST(TrayIcon, TheStoredPictureIs32By32WithAlpha) {
    auto image = platform::decode_tray_image(tray_icon_png());
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ((*image)->width(), 32);
    EXPECT_EQ((*image)->height(), 32);
    EXPECT_TRUE((*image)->has_alpha());
}

TEST_F(TrayMenu, QuitLogsLastAndExitsWithZero) {
    tray_menu_event(m_shell, "quit");
    EXPECT_EQ(last_message(), "tray: quit");
    EXPECT_EQ(m_shell.exit_code(), 0);
}

// The item logs the request even when the shell holds no overlay. Neither call sets an exit code.
TEST_F(TrayMenu, ToggleWorksWithAndWithoutAnOverlay) {
    tray_menu_event(m_shell, "toggle");
    EXPECT_EQ(last_message(), "tray: toggle overlay");
    auto overlay = std::make_shared<CountingOverlay>();
    m_shell.manage<OverlayControl>(overlay);
    tray_menu_event(m_shell, "toggle");
    EXPECT_EQ(overlay->toggles, 1);
    EXPECT_FALSE(m_shell.exit_code());
}

TEST_F(TrayMenu, ShowRestoresTheMainWindowOrOnlyLogs) {
    ASSERT_TRUE(m_shell.minimise("main"));
    tray_menu_event(m_shell, "show");
    EXPECT_EQ(last_message(), "tray: show main");
    EXPECT_EQ(m_shell.is_minimised("main"), false);

    // The second window leaves the shell with one open after "main" is closed. Asking for "main"
    // then logs as before but does not create it again.
    ASSERT_TRUE(m_shell.create_window({.label = "players"}));
    ASSERT_TRUE(m_shell.close("main"));
    tray_menu_event(m_shell, "show");
    EXPECT_EQ(last_message(), "tray: show main");
    EXPECT_FALSE(m_shell.has_window("main"));
}

TEST_F(TrayMenu, UnknownItemsAreIgnored) {
    tray_menu_event(m_shell, "settings");
    EXPECT_EQ(last_message(), "");
    EXPECT_FALSE(m_shell.exit_code());
}

TEST_F(TrayMenu, WithoutADesktopSessionTheTrayFailsAndABadIconIsLoggedFirst) {
    auto failed = build_tray_icon(m_shell);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "there is no desktop session to show a tray icon in");

    std::uint8_t const broken[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
    // The undecodable icon is logged before the missing session makes the call fail, so both
    // problems can be seen. A failed build leaves no TrayHolder in the shell's states.
    EXPECT_FALSE(build_tray_icon(m_shell, broken));
    EXPECT_TRUE(last_message().starts_with("tray icon load FAILED: ")) << last_message();
    EXPECT_FALSE(m_shell.states().has<TrayHolder>());
}

} // namespace
} // namespace roost
