/*
 * Sends roost_settings_save through a headless shell and dispatcher and follows a save into
 * everything it touches: the stored record, the desktop view, the file, the shortcuts, the overlay
 * and the events. Two in-memory fakes stand in for the shortcut facility and the overlay, and
 * record what they are asked to do. The fixture keeps the starting record in stored; input() turns
 * it into a snapshot, a test alters that and calls save(), then compares the outcome with stored.
 * A refused save has to leave all of that state as it was, including shortcuts that were already
 * replaced.
 */
#include "app/desktop/hotkeys.hpp"
#include "app/desktop_state.hpp"
#include "app/events.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/settings_save.hpp"
#include "app/settings/settings_snapshot.hpp"
#include "base/helpers/scoped_env.hpp"
#include "base/helpers/temp_dir.hpp"
#include "shell/headless_shell.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <set>

namespace roost {
namespace {

// Keeps its bindings in memory and refuses what it is told to.
class FakeShortcuts final : public GlobalShortcuts {
public:
    std::expected<void, std::string> register_shortcut(platform::Shortcut const& shortcut) override {
        // The refusal comes before the push, so bound lists just the accepted shortcuts, in the
        // order of registration.
        if (refused.contains(shortcut.to_string()))
            return std::unexpected("the key " + shortcut.to_string() + " is grabbed elsewhere");
        bound.push_back(shortcut.to_string());
        return {};
    }
    std::expected<void, std::string> unregister_all() override {
        // Failed attempts count too. On failure the bindings stay in place, as the early return
        // skips the clear.
        ++unregister_calls;
        if (fail_unregister)
            return std::unexpected(std::string("the X server went away"));
        bound.clear();
        return {};
    }
    // No key press is simulated in these tests, so the handler is dropped.
    void set_handler(platform::ShortcutHandler) override {}

    std::vector<std::string> bound;
    std::set<std::string> refused;
    bool fail_unregister = false;
    int unregister_calls = 0;
};

// Records each request before deciding whether to fail, so a test can tell an overlay that refused
// from one that was never asked.
class FakeAppearance final : public OverlayAppearance {
public:
    std::expected<void, std::string> apply_opacity(double opacity) override {
        opacities.push_back(opacity);
        if (broken)
            return std::unexpected(std::string("no window"));
        return {};
    }
    std::expected<void, std::string> apply_click_through(bool enabled) override {
        click_throughs.push_back(enabled);
        if (broken)
            return std::unexpected(std::string("no window"));
        return {};
    }
    std::vector<double> opacities;
    std::vector<bool> click_throughs;
    bool broken = false;
};

class SettingsSave : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv env;
    HeadlessShell shell;
    // Declared before the dispatcher that is built on it. Members are destroyed in reverse order,
    // so the dispatcher goes first.
    AsyncRuntime runtime{AsyncRuntime::Sizes{1, 1}};
    Dispatcher dispatcher{runtime, {}};
    // The fixture shares ownership of both fakes, so tests can change and inspect them after
    // handing them to the shell.
    std::shared_ptr<FakeShortcuts> facility = std::make_shared<FakeShortcuts>();
    std::shared_ptr<FakeAppearance> overlay = std::make_shared<FakeAppearance>();
    std::shared_ptr<SettingsState> settings;
    std::shared_ptr<DesktopState> desktop;
    Settings stored;

    // The record and the desktop view start from the same stored settings, both at revision 4. The
    // hotkey map and the shortcut facility are in place before the first registration, which binds
    // F8, F7 and F6. The overlay is left out on purpose: a test that wants one adds it, and the
    // others show what happens without it.
    void SetUp() override {
        env.set("BASTION_DATA_DIR", data_dir().string());
        stored = settings_default();
        stored.cid = "ABCDEFGH";
        stored.ws_base = "ws://127.0.0.1:8787";
        stored.name = "Hawk";
        stored.revision = 4;
        stored.overlay_opacity = 0.5;
        stored.room = RoomRef{"R1", "Room", "map"};
        settings = std::make_shared<SettingsState>(stored);
        shell.manage(settings);
        desktop = MUST(desktop_state_new(stored));
        shell.manage(desktop);
        shell.manage(std::make_shared<HotkeyMap>());
        install_global_shortcuts(shell, facility);
        ASSERT_TRUE(register_overlay_hotkeys(shell, stored.hotkeys, stored.hotkeys));
        // Starts the count afresh, so later checks see the calls made by the save and not those of
        // the setup.
        facility->unregister_calls = 0;
        register_desktop_commands(dispatcher);
        shell.set_invoke_handler(dispatcher.invoke_handler());
    }

    std::filesystem::path data_dir() const { return dir.path() / "data"; }

    // Matches the stored record, so a test needs to set just the fields it is about.
    SettingsSnapshot input() const { return settings_snapshot_from(stored); }

    // Expected revision and snapshot are separate arguments because the snapshot carries a
    // revision of its own, and the two may disagree.
    HeadlessShell::Reply save(SettingsSnapshot const& snapshot, std::uint64_t expected) {
        auto payload = R"({"settings":)" + serialize_settings_snapshot(snapshot) + R"(,"expectedRevision":)" +
                       std::to_string(expected) + "}";
        return MUST_OPT(shell.reply(shell.invoke("roost_settings_save", payload)));
    }

    // A missing reply is recorded as a failure and replaced by a rejection, so the test can go on
    // without reading an empty optional.
    static HeadlessShell::Reply MUST_OPT(std::optional<HeadlessShell::Reply> reply) {
        EXPECT_TRUE(reply);
        return reply.value_or(HeadlessShell::Reply{ReplyKind::RejectText, "no answer"});
    }

    // Uses the program's own error serialiser, so the tests compare code, message and field
    // without repeating the JSON layout.
    static std::string error_json(std::string code, std::string message,
                                  std::optional<std::string> field = {}) {
        auto error = command_error_new(code, message);
        error.field = std::move(field);
        return command_error_to_json(error);
    }

    // Returns a copy, so a test can compare it later without holding the lock.
    Settings record() { return *MUST(settings->lock()); }
    // The revision lives in two places, the stored record and the desktop core. A save has to move
    // both, which is why the tests check them separately.
    std::uint64_t view_revision() { return MUST(desktop->lock_desktop_core())->settings.revision; }
    bool file_written() const { return std::filesystem::exists(data_dir() / "settings.json"); }

    // Nothing of a failed save may show anywhere.
    void expect_untouched() {
        EXPECT_EQ(record(), stored);
        EXPECT_EQ(view_revision(), 4u);
        EXPECT_FALSE(file_written());
        EXPECT_TRUE(shell.events().empty());
        EXPECT_EQ(facility->bound, (std::vector<std::string>{"F8", "F7", "F6"}));
    }
};

TEST_F(SettingsSave, AnUnchangedSaveWritesTheFileAndMovesTheRevision) {
    // The overlay is present so that the empty lists at the end mean it was not called, not that
    // it was absent.
    shell.manage<OverlayAppearance>(overlay);
    auto snapshot = input();
    snapshot.revision = 999; // only expectedRevision counts
    auto reply = save(snapshot, 4);
    ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;

    // The reply carries the new revision, 4 + 1 = 5, and not the 999 that was sent.
    snapshot.revision = 5;
    EXPECT_EQ(reply.body, serialize_settings_snapshot(snapshot));
    EXPECT_EQ(view_revision(), 5u);
    auto expected_record = stored;
    expected_record.revision = 5;
    EXPECT_EQ(record(), expected_record);
    ASSERT_TRUE(file_written());
    std::ifstream file(data_dir() / "settings.json");
    std::string const text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(MUST(parse_settings_json(text)), expected_record);

    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, event_names::kSettings);
    // Listeners get exactly the text that the caller gets.
    EXPECT_EQ(events[0].payload, reply.body);
    // Equal hotkeys must not be released and bound again, not even for a moment.
    EXPECT_EQ(facility->unregister_calls, 0);
    EXPECT_TRUE(overlay->opacities.empty());
    EXPECT_TRUE(overlay->click_throughs.empty());
}

TEST_F(SettingsSave, ChangedValuesAreStoredExactlyAndTheRestOfTheRecordKept) {
    auto snapshot = input();
    // The limit of 48 counts characters, so 49 bytes pass. The outer spaces count as well and are
    // stored, unlike in the import, which trims them.
    snapshot.callsign = "  \u00e9" + std::string(44, 'x') + " "; // 48 characters, 49 bytes
    snapshot.unit_name = "Unit";
    // The highest accepted ink; 12 is refused in the checks below.
    snapshot.ink_index = 11;
    snapshot.reduced_motion = true;
    snapshot.presence_opt_in = true;
    // The step from 0.5 is 0.0009. The record still takes the exact value, though the overlay is
    // not asked to change; a step of 0.002 in a later test does reach it.
    snapshot.overlay_opacity = 0.5009; // too small a move for the overlay
    // A blank text means no shortcut: it is stored as typed but not registered, which leaves two
    // bindings.
    snapshot.hotkeys = {"Control+Shift+KeyO", "   ", "Digit1"};
    shell.manage<OverlayAppearance>(overlay);
    auto reply = save(snapshot, 4);
    ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;

    auto now = record();
    EXPECT_EQ(now.name, snapshot.callsign);
    EXPECT_EQ(now.hotkeys, (Hotkeys{"Control+Shift+KeyO", "   ", "Digit1"}));
    EXPECT_EQ(now.overlay_opacity, 0.5009);
    EXPECT_EQ(now.room, stored.room);
    EXPECT_EQ(now.cid, stored.cid);
    EXPECT_EQ(facility->bound, (std::vector<std::string>{"Control+Shift+KeyO", "Digit1"}));
    EXPECT_TRUE(overlay->opacities.empty());
    EXPECT_EQ(shell.events_named(event_names::kSettingsWarning).size(), 0u);
}

TEST_F(SettingsSave, AStaleRevisionIsAConflictAndChangesNothing) {
    auto snapshot = input();
    snapshot.callsign = "Other";
    // One below and one above the current 4: the revisions must be equal, so a number from the
    // future is a conflict too.
    for (std::uint64_t expected : {3u, 5u}) {
        auto reply = save(snapshot, expected);
        EXPECT_EQ(reply.kind, ReplyKind::RejectJson);
        EXPECT_EQ(reply.body, error_json("settings_conflict",
                                         "Settings changed elsewhere. Reload this page to pick them up."));
    }
    expect_untouched();
}

TEST_F(SettingsSave, TheLargestRevisionStaysWhereItIs) {
    // Only the desktop core is changed here, while the record still holds 4. That the save is
    // accepted shows which of the two the expected revision is compared with. Adding one would
    // wrap to 0, so the maximum is kept, and the record takes it over.
    MUST(desktop->lock_desktop_core())->settings.revision = UINT64_MAX;
    auto reply = save(input(), UINT64_MAX);
    ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
    EXPECT_EQ(record().revision, UINT64_MAX);
    EXPECT_EQ(view_revision(), UINT64_MAX);
}

TEST_F(SettingsSave, InputChecksComeInTheirOrder) {
    struct Case {
        std::function<void(SettingsSnapshot&)> change;
        std::string code;
        std::string field;
        std::string message;
    };
    // 65 letters fail as an invalid shortcut. The last case uses 65 spaces instead: they count as
    // blank, get past that check and are stopped by the later one on text length.
    std::string const too_long_key = std::string(65, 'K');
    Case const cases[] = {
        {[&](auto& s) { s.hotkeys.click_through = too_long_key; }, "invalid_hotkey", "hotkeys.clickThrough",
         "That shortcut is invalid."},
        {[&](auto& s) {
             // Two bad values at once: the shortcut is reported, so shortcuts are parsed before
             // the callsign is measured.
             s.callsign = std::string(49, 'c');
             s.hotkeys.opacity_cycle = "Hyper+X";
         },
         "invalid_hotkey", "hotkeys.opacityCycle", "That shortcut is invalid."},
        {[](auto& s) {
             // Again two bad values: the callsign is reported and not the ink, so the callsign is
             // checked first.
             s.callsign = std::string(49, 'c');
             s.ink_index = 12;
         },
         "invalid_callsign", "callsign", "Callsign is limited to 48 characters."},
        {[](auto& s) { s.unit_name = std::string(65, 'u'); }, "invalid_unit_name", "unitName",
         "Unit name is limited to 64 characters."},
        {[](auto& s) { s.ink_index = -1; }, "invalid_ink", "inkIndex", "Map ink selection is invalid."},
        {[](auto& s) { s.ink_index = 12; }, "invalid_ink", "inkIndex", "Map ink selection is invalid."},
        {[](auto& s) { s.overlay_opacity = 0.049; }, "invalid_opacity", "overlayOpacity",
         "Overlay opacity must be between 5% and 100%."},
        {[](auto& s) { s.overlay_opacity = 1.001; }, "invalid_opacity", "overlayOpacity",
         "Overlay opacity must be between 5% and 100%."},
        {[](auto& s) { s.hotkeys.toggle_overlay = std::string(65, ' '); }, "invalid_hotkey",
         "hotkeys.toggleOverlay", "Hotkey text is too long."},
    };
    for (auto const& c : cases) {
        // Each case starts from a fresh snapshot, so a change cannot leak into the next one.
        auto snapshot = input();
        c.change(snapshot);
        auto reply = save(snapshot, 4);
        EXPECT_EQ(reply.body, error_json(c.code, c.message, c.field));
    }
    expect_untouched();

    // Settings that lack most members fail while the arguments are being read, before the checks
    // above, and give a plain text instead of an error object.
    auto wrong_type = MUST_OPT(shell.reply(
        shell.invoke("roost_settings_save", R"({"settings":{"revision":1},"expectedRevision":4})")));
    EXPECT_EQ(wrong_type.kind, ReplyKind::RejectText);
    expect_untouched();
}

TEST_F(SettingsSave, AKeyGivenTwiceRefusesTheSave) {
    auto const settings = serialize_settings_snapshot(input());
    // Without the braces a further member can be appended to the same object, which the serialiser
    // would not produce itself.
    auto const body = settings.substr(1, settings.size() - 2); // the members, without braces
    struct Case {
        std::string payload;
        std::string refusal;
    };
    Case const cases[] = {
        // Taken last, the second callsign would pass every check.
        {R"({"settings":{)" + body + R"(,"callsign":"Kite"},"expectedRevision":4})",
         "invalid args `settings` for command `roost_settings_save`: duplicate field `callsign`"},
        {R"({"settings":)" + settings + R"(,"expectedRevision":4,"expectedRevision":4})",
         "invalid args `expectedRevision` for command `roost_settings_save`: duplicate field "
         "`expectedRevision`"},
    };
    for (auto const& c : cases) {
        auto reply = MUST_OPT(shell.reply(shell.invoke("roost_settings_save", c.payload)));
        EXPECT_EQ(reply.kind, ReplyKind::RejectText) << c.payload;
        EXPECT_EQ(reply.body, c.refusal) << c.payload;
    }
    // Inside the shortcuts as well.
    auto hotkeys = settings.find(R"("hotkeys":{)");
    ASSERT_NE(hotkeys, std::string::npos);
    auto twice = settings;
    // The searched text, quotes, colon and brace included, is 11 characters long, so the extra key
    // lands just inside the hotkeys object, ahead of the regular toggleOverlay.
    twice.insert(hotkeys + 11, R"("toggleOverlay":"F2",)");
    auto reply = MUST_OPT(shell.reply(
        shell.invoke("roost_settings_save", R"({"settings":)" + twice + R"(,"expectedRevision":4})")));
    EXPECT_EQ(reply.body, "invalid args `settings` for command `roost_settings_save`: duplicate field "
                          "`toggleOverlay`");
    expect_untouched();
}

TEST_F(SettingsSave, ARefusedShortcutSplitsIntoFieldAndMessage) {
    // Covers three ways to fail: a key used twice, where the later field is named; a key the
    // system refuses, where its own field is named; and a failed release of the old bindings,
    // which belongs to no single key and is reported under "hotkeys".
    struct Case {
        std::function<void()> arrange;
        HotkeysSnapshot hotkeys;
        std::string field;
        std::string message_start;
    };
    Case const cases[] = {
        {[] {}, {"F9", "F7", "F9"}, "hotkeys.opacityCycle", "duplicate shortcut"},
        {[&] { facility->refused = {"F2"}; },
         {"F1", "F2", "F3"},
         "hotkeys.clickThrough",
         "shortcut could not be registered (conflict or OS error): "},
        {[&] { facility->fail_unregister = true; },
         {"F1", "F2", "F3"},
         "hotkeys",
         "could not replace bindings: "},
    };
    for (auto const& c : cases) {
        // All cases share one facility, so refusals set by the previous case must go before the
        // next one is arranged.
        facility->refused.clear();
        facility->fail_unregister = false;
        c.arrange();
        auto snapshot = input();
        snapshot.hotkeys = c.hotkeys;
        auto reply = save(snapshot, 4);
        ASSERT_EQ(reply.kind, ReplyKind::RejectJson);
        // Start and end are matched apart, because the detail between them can come from the
        // facility.
        EXPECT_TRUE(reply.body.starts_with(R"({"code":"hotkey_registration","field":")" + c.field +
                                           R"(","message":")" + c.message_start))
            << reply.body;
        EXPECT_TRUE(reply.body.ends_with(R"(","retryable":false})")) << reply.body;
        facility->fail_unregister = false;
        // In the second case F1 is accepted before F2 is refused, so finding F8, F7 and F6 here
        // proves that the old set is back.
        expect_untouched();
    }
}

TEST_F(SettingsSave, PoisonedLocksAnswerWithoutSaving) {
    // Poisoned one after the other to show the order: with both poisoned, the answer is about the
    // desktop state, so that lock is tried before the settings lock.
    settings->poison();
    EXPECT_EQ(save(input(), 4).body,
              error_json("settings_unavailable", "Settings are temporarily unavailable."));
    EXPECT_FALSE(file_written());
    // Has to be read before the core is poisoned, since view_revision needs that same lock.
    EXPECT_EQ(view_revision(), 4u);
    desktop->poison_core_for_test();
    EXPECT_EQ(save(input(), 4).body, error_json("state_unavailable", "Desktop state is unavailable."));
    EXPECT_FALSE(file_written());
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(SettingsSave, AFailedWriteBringsTheOldShortcutsBack) {
    // A regular file where the data folder belongs: nothing can be written.
    std::filesystem::remove_all(data_dir());
    std::ofstream(data_dir()) << "not a folder";

    auto snapshot = input();
    snapshot.callsign = "Changed";
    snapshot.hotkeys = {"F1", "F2", "F3"};
    auto reply = save(snapshot, 4);
    EXPECT_EQ(reply.body, error_json("settings_write", "Settings could not be saved."));
    // At least one release makes room for F1, F2 and F3, and another removes them again after the
    // failed write. Both are needed because the shortcuts change before the file is written.
    EXPECT_GE(facility->unregister_calls, 2);
    EXPECT_EQ(record(), stored);
    EXPECT_EQ(view_revision(), 4u);
    EXPECT_TRUE(shell.events().empty());
    EXPECT_EQ(facility->bound, (std::vector<std::string>{"F8", "F7", "F6"}));
}

TEST_F(SettingsSave, OverlayFailuresWarnBeforeTheSettingsEvent) {
    auto snapshot = input();
    // Both values differ from the stored ones, so the single warning has to join two messages.
    snapshot.overlay_opacity = 0.502;
    snapshot.click_through = true;

    // No overlay at all, then one that refuses: both warn the same way.
    for (bool registered : {false, true}) {
        if (registered) {
            // From the second round on an overlay exists but fails each call; the warning text
            // must not change.
            overlay->broken = true;
            shell.manage<OverlayAppearance>(overlay);
        }
        // Drops the events of the previous round, so index 0 is the warning of this save.
        shell.clear_events();
        // Read before the save: the rounds expect 4 and then 5, and their warnings carry 5 and
        // then 6.
        std::uint64_t const expected = view_revision();
        auto reply = save(snapshot, expected);
        ASSERT_EQ(reply.kind, ReplyKind::Resolve) << reply.body;
        auto events = shell.events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].event, event_names::kSettingsWarning);
        EXPECT_EQ(events[0].payload,
                  R"({"message":"Settings saved, but the overlay opacity could not be applied right now and )"
                  R"(the overlay click-through setting could not be applied right now. Restart the app to )"
                  R"(apply it.","revision":)" +
                      std::to_string(expected + 1) + "}");
        EXPECT_EQ(events[1].event, event_names::kSettings);
        EXPECT_EQ(events[1].payload, reply.body);
        // Later saves compare with the new record, so put the old values back.
        snapshot.overlay_opacity = snapshot.overlay_opacity == 0.502 ? 0.5 : 0.502;
        snapshot.click_through = !snapshot.click_through;
    }
    // The first round had no overlay to call, so the lists hold the values of the second round
    // alone, recorded even though both calls failed.
    EXPECT_EQ(overlay->opacities, (std::vector<double>{0.5}));
    EXPECT_EQ(overlay->click_throughs, (std::vector<bool>{false}));
}

TEST_F(SettingsSave, AWorkingOverlayGetsTheNewLookWithoutAWarning) {
    shell.manage<OverlayAppearance>(overlay);
    auto snapshot = input();
    // A step of 0.002 is large enough to be applied. Click-through is unchanged and must not be
    // sent along with it.
    snapshot.overlay_opacity = 0.502;
    ASSERT_EQ(save(snapshot, 4).kind, ReplyKind::Resolve);
    EXPECT_EQ(overlay->opacities, (std::vector<double>{0.502}));
    EXPECT_TRUE(overlay->click_throughs.empty());
    // The settings event stands alone, without a warning ahead of it.
    ASSERT_EQ(shell.events().size(), 1u);
    EXPECT_EQ(shell.events()[0].event, event_names::kSettings);
}

} // namespace
} // namespace roost
