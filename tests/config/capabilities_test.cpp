/*
 * Pins which built-in commands each window may call and which addresses the opener accepts. The
 * counts guard the size of the grant table, while the case list checks single pairs of window
 * label and command. A change to the grants therefore usually needs both the totals and the cases
 * updated.
 */
#include "config/capabilities.hpp"

#include <gtest/gtest.h>
#include <set>

namespace roost {
namespace {

TEST(Capabilities, GrantCounts) {
    EXPECT_EQ(builtin_functions().size(), 109u);
    EXPECT_EQ(granted_count(GrantedWindow::Main), 105u);
    EXPECT_EQ(granted_count(GrantedWindow::Overlay), 100u);
    EXPECT_EQ(granted_count(GrantedWindow::Players), 9u);
    // A set drops repeats, so a final size equal to the table's proves that no command name is
    // listed twice.
    std::set<std::string_view> names;
    for (auto const& f : builtin_functions()) {
        EXPECT_TRUE(is_builtin_command(f.name)) << f.name;
        // The windows field is a nonzero value for each entry, so no command sits in the table
        // without being granted somewhere.
        EXPECT_NE(f.windows, 0) << f.name;
        names.insert(f.name);
    }
    EXPECT_EQ(names.size(), 109u);
}

TEST(Capabilities, GrantsByWindow) {
    struct Case {
        char const* label;
        char const* function;
        bool allowed;
    };
    // Labels and command names must match exactly: Main with a capital, an empty label and a name
    // with a trailing space are all refused. Grants are separate per window, so overlay may set
    // its position while main may not.
    for (auto [label, function, allowed] : std::initializer_list<Case>{
             {"players", "plugin:event|listen", true},
             {"players", "plugin:event|unlisten", true},
             {"players", "plugin:event|emit", false},
             {"players", "plugin:window|inner_size", false},
             {"players", "plugin:opener|open_url", false},
             {"players", "plugin:window|minimize", true},
             {"players", "plugin:window|toggle_maximize", true},
             {"players", "plugin:window|close", true},
             {"players", "plugin:window|start_dragging", true},
             {"players", "plugin:window|is_maximized", true},
             {"main", "plugin:window|inner_size", true},
             {"main", "plugin:opener|open_url", true},
             {"main", "plugin:updater|check", true},
             {"main", "plugin:window|set_position", false},
             {"main", "plugin:window|set_ignore_cursor_events", false},
             {"overlay", "plugin:window|set_position", true},
             {"overlay", "plugin:window|minimize", false},
             {"overlay", "plugin:updater|check", false},
             {"main", "plugin:global-shortcut|register", false},
             {"main", "plugin:deep-link|get_current", false},
             {"main", "plugin:window|set_title", false},
             {"main", "plugin:webview|create_webview_window", false},
             {"Main", "plugin:event|listen", false},
             {"other", "plugin:event|listen", false},
             {"", "plugin:event|listen", false},
             {"main", "plugin:event|listen ", false},
         }) {
        EXPECT_EQ(builtin_allowed(label, function), allowed) << label << " " << function;
    }
}

TEST(Capabilities, OpenerScope) {
    for (auto ok : {"https://example.org/x", "http://127.0.0.1:1/", "mailto:a@b", "tel:+1"})
        EXPECT_TRUE(opener_url_allowed(ok)) << ok;
    for (auto bad : {"file:///etc/passwd", "steam://run/1", "HTTPS://x", "javascript:alert(1)", ""})
        EXPECT_FALSE(opener_url_allowed(bad)) << bad;
}

TEST(Capabilities, ProgramCommandsAreNotBuiltins) {
    EXPECT_FALSE(is_builtin_command("roost_social_snapshot"));
    // The bare name is not enough; a built-in is known by its full plugin:…|… form.
    EXPECT_FALSE(is_builtin_command("open_url"));
    EXPECT_TRUE(is_builtin_command("plugin:window|close"));
}

} // namespace
} // namespace roost
