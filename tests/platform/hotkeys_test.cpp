/*
 * Tests global shortcuts at three levels: parsing text into modifiers and a key, filtering
 * auto-repeat out of key events, and grabbing keys on an Xvfb server started for each fixture
 * test. In the last, xdotool sends keys, the facility passes events for grabbed ones to its
 * handler, and Recorder stores them until the test has seen enough. Registration takes a parsed
 * shortcut, and the events are matched to it by id.
 */
#include "platform/hotkeys.hpp"
#include "platform/support/xvfb.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace roost::platform {
namespace {

// Each shortcut has one canonical text, with modifiers in the order Control, Alt, Shift, Super. So
// `shift + control + keyf` becomes Control+Shift+KeyF: case and the spaces around parts are
// ignored, and the modifiers are reordered. A bare letter or digit gains its Key or Digit prefix.
TEST(ShortcutParse, AcceptsTheFrontEndFormAndCommonSpellings) {
    struct Case {
        std::string_view text;
        std::string_view canonical;
    };
    Case const cases[] = {
        {"F8", "F8"},
        {"f8", "F8"},
        {" F7 ", "F7"},
        {"Control+Alt+Shift+Super+KeyF", "Control+Alt+Shift+Super+KeyF"},
        {"shift + control + keyf", "Control+Shift+KeyF"},
        {"Ctrl+A", "Control+KeyA"},
        {"CmdOrCtrl+Digit1", "Control+Digit1"},
        {"Alt+1", "Alt+Digit1"},
        {"Meta+Numpad1", "Super+Numpad1"},
        {"ArrowUp", "ArrowUp"},
        {"Option+Space", "Alt+Space"},
        {"F24", "F24"},
    };
    for (auto const& c : cases) {
        auto parsed = parse_shortcut(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->to_string(), c.canonical) << c.text;
    }
}

// The place of a key is checked as well as its name: F8+F7 and F8+Control both fail because F8 is
// not last. Control++F8 has an empty part between the two plus signs. The function keys end at
// F24, so F25 is an unknown name.
TEST(ShortcutParse, RefusesWhatIsNotOneKeyAfterModifiers) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    Case const cases[] = {
        {"", "the shortcut is empty"},
        {"   ", "the shortcut is empty"},
        {"Control+", "the shortcut has an empty part"},
        {"Control++F8", "the shortcut has an empty part"},
        {"Control+Shift", "the shortcut has no key, only modifiers"},
        {"F8+F7", "a key must come last, after the modifiers"},
        {"F8+Control", "a key must come last, after the modifiers"},
        {"Shift+Shift+F8", "the modifier `Shift` appears twice"},
        {"Hyper+F8", "`Hyper` is not a key name"},
        {"F25", "`F25` is not a key name"},
    };
    for (auto const& c : cases) {
        auto parsed = parse_shortcut(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.message) << c.text;
    }
}

// Ids follow from the parsed pair and not from the text, so two spellings of one shortcut agree,
// while one modifier less or another key changes the id.
TEST(ShortcutParse, IdsAreEqualExactlyForEqualModifierAndKeyPairs) {
    auto a = *parse_shortcut("Control+Shift+KeyF");
    auto b = *parse_shortcut("shift+ctrl+f");
    auto c = *parse_shortcut("Control+KeyF");
    auto d = *parse_shortcut("Control+Shift+KeyG");
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a.id(), c.id());
    EXPECT_NE(a.id(), d.id());
}

// A release takes its own time and that of the next press, if there is one. Equal times, such as
// 760 and 760, mark auto-repeat, and both halves are dropped. With no next press, or a later one
// such as 1200 after 990, the release is real and is delivered.
TEST(KeyRepeatFilter, AHeldKeyGivesOnePressAndOneRelease) {
    KeyRepeatFilter filter;
    using V = KeyRepeatFilter::Verdict;
    EXPECT_EQ(filter.press(74, 100), V::Deliver);
    // Core auto-repeat: release and press with one time stamp.
    EXPECT_EQ(filter.release(74, 760, 760), V::Drop);
    EXPECT_EQ(filter.press(74, 760), V::Drop);
    EXPECT_EQ(filter.release(74, 800, 800), V::Drop);
    EXPECT_EQ(filter.press(74, 800), V::Drop);
    // Detectable auto-repeat: presses alone.
    EXPECT_EQ(filter.press(74, 840), V::Drop);
    EXPECT_EQ(filter.release(74, 900, std::nullopt), V::Deliver);
    // Only dropped presses count: those at 760, 800 and 840 make 3, and the two dropped releases
    // add nothing.
    EXPECT_EQ(filter.repeats_dropped(), 3u);
    // The next physical press counts again, also right after a release.
    EXPECT_EQ(filter.press(74, 950), V::Deliver);
    EXPECT_EQ(filter.release(74, 990, 1200), V::Deliver);
    EXPECT_EQ(filter.press(74, 1200), V::Deliver);
}

// The release of key 73 must not end the hold of key 74: the press of 74 at time 4 is still a
// repeat, while 73 at time 5 is a new press.
TEST(KeyRepeatFilter, KeysAreTrackedApart) {
    KeyRepeatFilter filter;
    using V = KeyRepeatFilter::Verdict;
    EXPECT_EQ(filter.press(74, 1), V::Deliver);
    EXPECT_EQ(filter.press(73, 2), V::Deliver);
    EXPECT_EQ(filter.release(73, 3, std::nullopt), V::Deliver);
    EXPECT_EQ(filter.press(74, 4), V::Drop);
    EXPECT_EQ(filter.press(73, 5), V::Deliver);
}

// ---- on a real X server ----

class Recorder {
public:
    ShortcutHandler handler() {
        // The handler captures this, so it must be cleared before the Recorder goes away. The
        // mutex allows it to run on another thread than the test.
        return [this](ShortcutEvent const& event) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
            m_changed.notify_all();
        };
    }
    // Returns true once at least count events are stored, including those that came before the
    // call, and false when the bound runs out. Surplus events also satisfy it, so a test that
    // needs an exact number must check the size too.
    bool wait_for(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [&] { return m_events.size() >= count; });
    }
    // Returns a copy, which the caller can index without the lock while the handler may still
    // append.
    std::vector<ShortcutEvent> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ShortcutEvent> m_events;
};

class X11Shortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = test::Xvfb::start();
        ASSERT_TRUE(server) << server.error();
        m_server.emplace(std::move(*server));
        auto facility = create_x11_shortcut_facility(m_server->display());
        ASSERT_TRUE(facility) << facility.error();
        m_facility = std::move(*facility);
        m_facility->set_handler(m_recorder.handler());
    }
    void TearDown() override {
        // A failed ASSERT in SetUp skips the test body but not TearDown, so m_facility can be null
        // here. The handler goes first because it refers to m_recorder, and the facility goes
        // before the server it uses.
        if (m_facility)
            m_facility->set_handler({});
        m_facility.reset();
        m_server.reset();
    }

    // A failed ASSERT here returns only from key; the calling test is marked as failed but runs
    // on.
    void key(std::string const& name) { ASSERT_EQ(m_server->run({"xdotool", "key", name}), 0); }

    std::optional<test::Xvfb> m_server;
    std::unique_ptr<GlobalShortcutFacility> m_facility;
    Recorder m_recorder;
};

TEST_F(X11Shortcuts, AGrabbedKeyDeliversPressThenRelease) {
    auto f8 = *parse_shortcut("F8");
    ASSERT_TRUE(m_facility->register_shortcut(f8));
    key("F8");
    ASSERT_TRUE(m_recorder.wait_for(2));
    auto events = m_recorder.events();
    EXPECT_EQ(events[0].id, f8.id());
    EXPECT_EQ(events[0].state, ShortcutState::Pressed);
    EXPECT_EQ(events[1].id, f8.id());
    EXPECT_EQ(events[1].state, ShortcutState::Released);
}

TEST_F(X11Shortcuts, ModifiersMatterAndLockKeysDoNot) {
    auto plain = *parse_shortcut("F6");
    auto ctrl = *parse_shortcut("Control+F7");
    ASSERT_TRUE(m_facility->register_shortcut(plain));
    ASSERT_TRUE(m_facility->register_shortcut(ctrl));
    key("F7"); // not bound without Control: nothing
    key("ctrl+F7");
    ASSERT_TRUE(m_recorder.wait_for(2));
    // The bare F7 was sent first, so an event for it would stand at index 0 in place of this one.
    EXPECT_EQ(m_recorder.events()[0].id, ctrl.id());
    // Num Lock and Caps Lock on: the shortcut still fires.
    key("Num_Lock");
    key("Caps_Lock");
    key("F6");
    // Four events are two from Control+F7 and two from F6, so index 2 is the press of F6. The lock
    // keys themselves must add none.
    ASSERT_TRUE(m_recorder.wait_for(4));
    EXPECT_EQ(m_recorder.events()[2].id, plain.id());
    EXPECT_EQ(m_recorder.events().size(), 4u);
}

// Both facilities use the same X server, where a key combination can be grabbed by one client at a
// time, so a second facility in this process is enough to cause the conflict.
TEST_F(X11Shortcuts, AKeyAnotherClientHoldsIsAConflict) {
    auto other = create_x11_shortcut_facility(m_server->display());
    ASSERT_TRUE(other) << other.error();
    auto f7 = *parse_shortcut("F7");
    ASSERT_TRUE((*other)->register_shortcut(f7));
    auto refused = m_facility->register_shortcut(f7);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the key F7 is already grabbed by another program");
    // Once the other client lets go, the key can be ours.
    ASSERT_TRUE((*other)->unregister_all());
    EXPECT_TRUE(m_facility->register_shortcut(f7));
}

TEST_F(X11Shortcuts, UnregisterAllStopsDeliveryAndAllowsRebinding) {
    auto f8 = *parse_shortcut("F8");
    ASSERT_TRUE(m_facility->register_shortcut(f8));
    auto twice = m_facility->register_shortcut(f8);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "the shortcut F8 is already registered");
    ASSERT_TRUE(m_facility->unregister_all());
    key("F8");
    auto f9 = *parse_shortcut("F9");
    ASSERT_TRUE(m_facility->register_shortcut(f9));
    key("F9");
    ASSERT_TRUE(m_recorder.wait_for(2));
    // F8 was sent before F9, so if it were still delivered, its events would be among the first
    // two and fail this check.
    for (auto const& event : m_recorder.events())
        EXPECT_EQ(event.id, f9.id());
}

TEST_F(X11Shortcuts, AHeldKeyFiresOnce) {
    auto f8 = *parse_shortcut("F8");
    ASSERT_TRUE(m_facility->register_shortcut(f8));
    // Hold F8 long enough for the server's auto-repeat (660 ms, then every
    // 40 ms), then let go.
    ASSERT_EQ(m_server->run({"xdotool", "keydown", "F8", "sleep", "1.2", "keyup", "F8"}), 0);
    ASSERT_TRUE(m_recorder.wait_for(2));
    auto events = m_recorder.events();
    // wait_for is content with more than two events, so the exact size shows that no repeat got
    // through.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].state, ShortcutState::Pressed);
    EXPECT_EQ(events[1].state, ShortcutState::Released);
}

TEST(X11ShortcutsWithoutDisplay, CreationFailsWithAClearText) {
    // No server is expected under this display number. The failure comes back as an error value
    // with a fixed text.
    auto facility = create_x11_shortcut_facility(std::string(":987654"));
    ASSERT_FALSE(facility);
    EXPECT_EQ(facility.error(), "global shortcuts need an X display, and none could be opened");
}

} // namespace
} // namespace roost::platform
