/*
 * Checks how a set of overlay hotkeys is bound, replaced and rolled back, and what a fired
 * shortcut does. Registration takes the shell, the previous set and the next one, and its effects
 * are read back in three places: the fake facility's keys, the shared map from shortcut id to
 * action, and the log in a temporary data folder. A fired shortcut is looked up in that map and
 * acts on the overlay held by the shell. The last fixture repeats the path with real key grabs on
 * an Xvfb server, where run_posted must carry out the events.
 */
#include "app/desktop/hotkeys.hpp"
#include "app/env_guard.hpp"
#include "app/updates/update_support.hpp"
#include "base/try.hpp"
#include "platform/support/xvfb.hpp"
#include "shell/headless_shell.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace roost {
namespace {

using namespace std::chrono_literals;

// A facility that keeps its bindings in memory and refuses what it is told to.
class FakeShortcuts final : public GlobalShortcuts {
public:
    std::expected<void, std::string> register_shortcut(platform::Shortcut const& shortcut) override {
        // Refusal is tested before duplication, and either error leaves bound as it was. Both
        // compare the to_string form, so a test refuses a key by its printed name, such as "F7".
        if (refused.contains(shortcut.to_string()))
            return std::unexpected("the key " + shortcut.to_string() +
                                   " is already grabbed by another program");
        if (std::ranges::find(bound, shortcut.to_string()) != bound.end())
            return std::unexpected(std::string("already registered"));
        bound.push_back(shortcut.to_string());
        return {};
    }
    std::expected<void, std::string> unregister_all() override {
        // Counted before the failure check, so a failed attempt counts too and an unchanged count
        // proves that no release was tried. On failure the bindings stay.
        ++unregister_calls;
        if (fail_unregister)
            return std::unexpected(std::string("the X server went away"));
        bound.clear();
        return {};
    }
    void set_handler(platform::ShortcutHandler handler) override { this->handler = std::move(handler); }

    std::vector<std::string> bound;
    std::set<std::string> refused;
    bool fail_unregister = false;
    int unregister_calls = 0;
    platform::ShortcutHandler handler;
};

class FakeOverlay final : public OverlayControl {
public:
    std::expected<bool, std::string> toggle_visibility() override {
        visible = !visible;
        return visible;
    }
    std::expected<bool, std::string> toggle_click_through() override {
        if (broken)
            return std::unexpected(std::string("Overlay state is unavailable."));
        click_through = !click_through;
        return click_through;
    }
    std::expected<double, std::string> cycle_opacity() override {
        // Steps 1.0 to 0.75 to 0.5 and back to 1.0, with a tolerance of 0.01 instead of an exact
        // comparison of doubles. A value off these steps goes to 0.75.
        if (std::abs(opacity - 1.0) < 0.01)
            opacity = 0.75;
        else if (std::abs(opacity - 0.75) < 0.01)
            opacity = 0.5;
        else if (std::abs(opacity - 0.5) < 0.01)
            opacity = 1.0;
        else
            opacity = 0.75;
        return opacity;
    }
    void hide_for_exit() override {}

    bool visible = false;
    bool click_through = false;
    bool broken = false;
    double opacity = 1.0;
};

// The order is toggle overlay, click-through, opacity cycle, as the field names in the error
// messages below show.
Hotkeys keys(std::string a, std::string b, std::string c) {
    return {std::move(a), std::move(b), std::move(c)};
}

std::uint32_t id_of(std::string_view text) {
    return MUST(platform::parse_shortcut(text)).id();
}

class HotkeyRegistration : public ::testing::Test {
protected:
    HotkeyRegistration() {
        m_env.set("BASTION_DATA_DIR", (m_folder.path() / "data").string());
        m_shell.manage(m_map);
        install_global_shortcuts(m_shell, m_facility);
    }

    // Cuts each log line after its first "] ", so that expectations hold the bare messages: "[p]
    // a\n[p] b\n" gives "a" and "b". After the final newline the position equals the size, so no
    // empty entry follows.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> out;
        auto all = test::read_text(m_folder.path() / "data" / "tarnockroost.log");
        std::size_t at = 0;
        while (at < all.size()) {
            auto end = all.find('\n', at);
            auto line = all.substr(at, end - at);
            out.push_back(line.substr(line.find("] ") + 2));
            at = end == std::string::npos ? all.size() : end + 1;
        }
        return out;
    }

    std::map<std::uint32_t, HotkeyAction> map_contents() {
        // The return value is built before guard is destroyed, so the copy is made under the lock
        // and compared without it.
        auto guard = MUST(m_map->lock());
        return {guard->begin(), guard->end()};
    }

    // Goes straight to hotkey_fired, past the facility's handler, so the log can be read right
    // after the call without run_posted.
    void fire(std::string_view text, platform::ShortcutState state = platform::ShortcutState::Pressed) {
        hotkey_fired(m_shell, {id_of(text), state});
    }

    test::TempFolder m_folder;
    roost::testing::EnvGuard m_env;
    HeadlessShell m_shell;
    std::shared_ptr<HotkeyMap> m_map = std::make_shared<HotkeyMap>();
    std::shared_ptr<FakeShortcuts> m_facility = std::make_shared<FakeShortcuts>();
};

TEST_F(HotkeyRegistration, BindsTheSetInTableOrderAndLogsEachBinding) {
    auto defaults = default_hotkeys();
    ASSERT_TRUE(register_overlay_hotkeys(m_shell, defaults, defaults));
    EXPECT_EQ(m_facility->bound, (std::vector<std::string>{"F8", "F7", "F6"}));
    EXPECT_EQ(map_contents(),
              (std::map<std::uint32_t, HotkeyAction>{{id_of("F8"), HotkeyAction::ToggleOverlay},
                                                     {id_of("F7"), HotkeyAction::ClickThrough},
                                                     {id_of("F6"), HotkeyAction::OpacityCycle}}));
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"hotkey registered F8 -> ToggleOverlay",
                                                        "hotkey registered F7 -> ClickThrough",
                                                        "hotkey registered F6 -> OpacityCycle"}));
}

TEST_F(HotkeyRegistration, ABlankTextLeavesItsActionUnbound) {
    auto defaults = default_hotkeys();
    ASSERT_TRUE(register_overlay_hotkeys(m_shell, defaults, defaults));
    auto next = keys("F8", "  ", "Control+Shift+KeyO");
    ASSERT_TRUE(register_overlay_hotkeys(m_shell, defaults, next));
    EXPECT_EQ(m_facility->bound, (std::vector<std::string>{"F8", "Control+Shift+KeyO"}));
    EXPECT_EQ(map_contents().size(), 2u);
    // The old click-through key does nothing any more.
    m_shell.manage<OverlayControl>(std::make_shared<FakeOverlay>());
    auto lines = log_messages().size();
    fire("F7");
    EXPECT_EQ(log_messages().size(), lines);
}

// The whole set is checked before the old bindings are released: the unregister count stays the
// same across all four cases.
TEST_F(HotkeyRegistration, RefusedTextsChangeNothing) {
    auto defaults = default_hotkeys();
    ASSERT_TRUE(register_overlay_hotkeys(m_shell, defaults, defaults));
    int unregisters = m_facility->unregister_calls;
    struct Case {
        Hotkeys next;
        std::string message;
    };
    // Each error names the field and quotes the text as it was given. Duplicates are found on the
    // parsed shortcut, not on the text: "f9" clashes with "F9", and f8 between a tab and a newline
    // clashes with "F8", while the message still shows the escaped original.
    Case const cases[] = {
        {keys("F8", "Hyper+\"X\"", "F6"),
         R"(hotkeys.clickThrough: invalid shortcut "Hyper+\"X\"": `Hyper` is not a key name)"},
        {keys("F9", "F7", "f9"), R"(hotkeys.opacityCycle: duplicate shortcut "f9")"},
        {keys("Control+", "F7", "F6"),
         R"(hotkeys.toggleOverlay: invalid shortcut "Control+": the shortcut has an empty part)"},
        {keys("F8", "F7", "\tf8\n"), "hotkeys.opacityCycle: duplicate shortcut \"\\tf8\\n\""},
    };
    for (auto const& c : cases) {
        auto refused = register_overlay_hotkeys(m_shell, defaults, c.next);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.message);
    }
    EXPECT_EQ(m_facility->unregister_calls, unregisters);
    EXPECT_EQ(m_facility->bound, (std::vector<std::string>{"F8", "F7", "F6"}));
    EXPECT_EQ(map_contents().size(), 3u);
}

TEST_F(HotkeyRegistration, AShortcutTakenElsewhereAtStartKeepsTheOthers) {
    // F7 is refused in both passes. The first binds and logs F8 and fails at F7; then the previous
    // set, here the same defaults, is put back without F7, which is how F6 gets bound. A returned
    // error therefore does not mean that nothing is bound.
    m_facility->refused = {"F7"};
    auto defaults = default_hotkeys();
    auto failed = register_overlay_hotkeys(m_shell, defaults, defaults);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "hotkeys.clickThrough: shortcut could not be registered (conflict or OS error): "
              "the key F7 is already grabbed by another program");
    EXPECT_EQ(m_facility->bound, (std::vector<std::string>{"F8", "F6"}));
    EXPECT_EQ(map_contents(),
              (std::map<std::uint32_t, HotkeyAction>{{id_of("F8"), HotkeyAction::ToggleOverlay},
                                                     {id_of("F6"), HotkeyAction::OpacityCycle}}));
    // The re-registration is silent: only the first success was logged.
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"hotkey registered F8 -> ToggleOverlay"}));
}

TEST_F(HotkeyRegistration, AFailedReplacementBringsThePreviousSetBack) {
    auto defaults = default_hotkeys();
    ASSERT_TRUE(register_overlay_hotkeys(m_shell, defaults, defaults));
    // F2 is refused, so the defaults return in their own order. The map is rolled back as well: F7
    // has its action again and F1 has none, so facility and map agree.
    m_facility->refused = {"F2"};
    auto failed = register_overlay_hotkeys(m_shell, defaults, keys("F1", "F2", "F3"));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("hotkeys.clickThrough: shortcut could not be registered"))
        << failed.error();
    EXPECT_EQ(m_facility->bound, (std::vector<std::string>{"F8", "F7", "F6"}));
    EXPECT_EQ(map_contents().at(id_of("F7")), HotkeyAction::ClickThrough);
    EXPECT_FALSE(map_contents().contains(id_of("F1")));
}

TEST_F(HotkeyRegistration, AFacilityThatCannotLetGoLeavesTheMapAsItWas) {
    auto defaults = default_hotkeys();
    ASSERT_TRUE(register_overlay_hotkeys(m_shell, defaults, defaults));
    // The failure comes from releasing the old keys. The map must then keep its three old actions,
    // because the facility still holds those keys.
    m_facility->fail_unregister = true;
    auto failed = register_overlay_hotkeys(m_shell, defaults, keys("F1", "F2", "F3"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "hotkeys: could not replace bindings: the X server went away");
    EXPECT_EQ(map_contents().size(), 3u);
    EXPECT_TRUE(map_contents().contains(id_of("F8")));
}

TEST_F(HotkeyRegistration, FiredShortcutsRunTheirActionAndLogTheResult) {
    auto overlay = std::make_shared<FakeOverlay>();
    m_shell.manage<OverlayControl>(overlay);
    auto defaults = default_hotkeys();
    ASSERT_TRUE(register_overlay_hotkeys(m_shell, defaults, defaults));
    auto before = log_messages().size();

    // Nine calls are made and seven lines expected: the release of F8 and the unbound F5 log
    // nothing. Four presses of F6 run through 0.75, 0.5 and 1 and start again at 0.75. The broken
    // overlay turns the second F7 into an ERROR line instead of dropping it.
    fire("F8");
    fire("F8", platform::ShortcutState::Released);
    fire("F7");
    for (int i = 0; i < 4; ++i)
        fire("F6");
    overlay->broken = true;
    fire("F7");
    fire("F5"); // not bound

    auto messages = log_messages();
    EXPECT_EQ(std::vector<std::string>(messages.begin() + std::ptrdiff_t(before), messages.end()),
              (std::vector<std::string>{
                  "hotkey fired ToggleOverlay -> visible=true",
                  "hotkey fired ClickThrough -> on=true",
                  "hotkey fired OpacityCycle -> opacity=0.75",
                  "hotkey fired OpacityCycle -> opacity=0.5",
                  "hotkey fired OpacityCycle -> opacity=1",
                  "hotkey fired OpacityCycle -> opacity=0.75",
                  "hotkey fired ClickThrough -> ERROR Overlay state is unavailable.",
              }));
}

TEST_F(HotkeyRegistration, WithoutAnOverlayTheLogSaysWhatWasAsked) {
    auto defaults = default_hotkeys();
    ASSERT_TRUE(register_overlay_hotkeys(m_shell, defaults, defaults));
    fire("F8");
    EXPECT_EQ(log_messages().back(),
              "hotkey fired ToggleOverlay -> ERROR The native overlay is unavailable on this platform.");
}

TEST_F(HotkeyRegistration, FacilityEventsReachTheUiThread) {
    m_shell.manage<OverlayControl>(std::make_shared<FakeOverlay>());
    auto defaults = default_hotkeys();
    ASSERT_TRUE(register_overlay_hotkeys(m_shell, defaults, defaults));
    ASSERT_TRUE(m_facility->handler);
    // The thread is joined at once, so the handler has returned before the log is read. Up to then
    // it has merely posted work; the action and its log line appear when run_posted runs that one
    // task.
    std::thread([&] { m_facility->handler({id_of("F8"), platform::ShortcutState::Pressed}); }).join();
    EXPECT_NE(log_messages().back(), "hotkey fired ToggleOverlay -> visible=true");
    EXPECT_EQ(m_shell.run_posted(), 1u);
    EXPECT_EQ(log_messages().back(), "hotkey fired ToggleOverlay -> visible=true");

    release_global_shortcuts(m_shell);
    EXPECT_FALSE(m_facility->handler);
    EXPECT_TRUE(m_facility->bound.empty());
    EXPECT_TRUE(map_contents().empty());
}

TEST(HotkeyRegistrationWithoutFacility, ReportsThatShortcutsAreUnavailable) {
    HeadlessShell shell;
    shell.manage(std::make_shared<HotkeyMap>());
    auto defaults = default_hotkeys();
    auto failed = register_overlay_hotkeys(shell, defaults, defaults);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "hotkeys: could not replace bindings: global shortcuts are unavailable");
}

TEST(QuotedText, EscapesLikeADebugString) {
    EXPECT_EQ(quoted_text("F8"), "\"F8\"");
    // Quote, backslash, newline, tab and carriage return get a two-character escape, the control
    // byte 1 its hex value in braces, and a letter outside ASCII stays as it is.
    EXPECT_EQ(quoted_text("a\"b\\c\n\t\r"), R"("a\"b\\c\n\t\r")");
    EXPECT_EQ(quoted_text(std::string("\x01", 1)), R"("\u{1}")");
    EXPECT_EQ(quoted_text("Ä+F8"), "\"Ä+F8\"");
}

// ---- end to end on an X server ----

class HotkeysOnX11 : public HotkeyRegistration {
protected:
    // The inherited m_shell keeps its fake facility; these tests use m_real_shell, with its own
    // map. The server must be started first, because installing the facility needs its display.
    void SetUp() override {
        auto server = test::Xvfb::start();
        ASSERT_TRUE(server) << server.error();
        m_server.emplace(std::move(*server));
        m_real_shell.manage(m_real_map);
        ASSERT_TRUE(install_global_shortcuts(m_real_shell, m_server->display()));
        m_real_shell.manage<OverlayControl>(std::make_shared<FakeOverlay>());
    }
    // Runs while m_server is still alive, so the shortcuts are released before their display goes
    // away.
    void TearDown() override { release_global_shortcuts(m_real_shell); }

    bool wait_for_log(std::string const& line) {
        // Key events arrive at some later time and are posted to the shell, so each attempt runs
        // the posted work before it reads the log again.
        return test::eventually([&] {
            m_real_shell.run_posted();
            auto messages = log_messages();
            return std::ranges::find(messages, line) != messages.end();
        });
    }

    std::optional<test::Xvfb> m_server;
    HeadlessShell m_real_shell;
    std::shared_ptr<HotkeyMap> m_real_map = std::make_shared<HotkeyMap>();
};

TEST_F(HotkeysOnX11, TheConfiguredToggleFires) {
    auto defaults = default_hotkeys();
    ASSERT_TRUE(register_overlay_hotkeys(m_real_shell, defaults, defaults));
    ASSERT_EQ(m_server->run({"xdotool", "key", "F8"}), 0);
    EXPECT_TRUE(wait_for_log("hotkey fired ToggleOverlay -> visible=true"));
}

TEST_F(HotkeysOnX11, AKeyAnotherClientGrabbedFirstFailsAndTheRestStayBound) {
    // A second client of the same display takes F7 first. It stays in scope to the end of the
    // test, because an X server drops a client's grabs when its connection closes.
    auto other = platform::create_x11_shortcut_facility(m_server->display());
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE((*other)->register_shortcut(MUST(platform::parse_shortcut("F7"))));

    auto defaults = default_hotkeys();
    auto failed = register_overlay_hotkeys(m_real_shell, defaults, defaults);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "hotkeys.clickThrough: shortcut could not be registered (conflict or OS error): "
              "the key F7 is already grabbed by another program");
    ASSERT_EQ(m_server->run({"xdotool", "key", "F6"}), 0);
    EXPECT_TRUE(wait_for_log("hotkey fired OpacityCycle -> opacity=0.75"));
}

} // namespace
} // namespace roost
