/*
 * Checks the two forms in which settings leave the core: the reduced snapshot, and the full record
 * that the get_settings command answers. The snapshot tests fill a record, compare its exact text,
 * and then decode text back, including the exact message for each kind of bad input. The command
 * test builds a dispatcher and a headless shell and invokes the command before and after the
 * settings state is managed, because the command depends on that state.
 */
#include "app/lib.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/settings_snapshot.hpp"
#include "base/json_decode.hpp"
#include "shell/headless_shell.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

// The snapshot renames name to callsign and keeps its outer spaces. Keys follow the snapshot's own
// order, so revision comes first although it was not set first.
TEST(SettingsSnapshot, WrittenCompactInDeclarationOrder) {
    auto s = settings_default();
    s.name = " Vex ";
    s.unit_name = "U";
    s.ink_index = 11;
    s.revision = 9;
    s.overlay_opacity = 0.5;
    s.click_through = true;
    EXPECT_EQ(serialize_settings_snapshot(settings_snapshot_from(s)),
              R"({"revision":9,"callsign":" Vex ","unitName":"U","inkIndex":11,"reducedMotion":false,)"
              R"("presenceOptIn":false,"overlayOpacity":0.5,"clickThrough":true,)"
              R"("hotkeys":{"toggleOverlay":"F8","clickThrough":"F7","opacityCycle":"F6"}})");
}

// Unknown keys such as extra are skipped and do not return on writing. An integer opacity of 1 is
// accepted and comes back as 1.0.
TEST(SettingsSnapshot, DecodingNeedsEveryKey) {
    std::string const full =
        R"({"revision":1,"callsign":"a","unitName":"b","inkIndex":2,"reducedMotion":true,)"
        R"("presenceOptIn":false,"overlayOpacity":1,"clickThrough":false,"extra":[1],)"
        R"("hotkeys":{"toggleOverlay":"F8","clickThrough":" ","opacityCycle":"F6"}})";
    auto decoded = json::decode_text<SettingsSnapshot>(full);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(decoded->overlay_opacity, 1.0);
    EXPECT_EQ(decoded->hotkeys.click_through, " ");
    EXPECT_EQ(serialize_settings_snapshot(*decoded),
              R"({"revision":1,"callsign":"a","unitName":"b","inkIndex":2,"reducedMotion":true,)"
              R"("presenceOptIn":false,"overlayOpacity":1.0,"clickThrough":false,)"
              R"("hotkeys":{"toggleOverlay":"F8","clickThrough":" ","opacityCycle":"F6"}})");

    struct Case {
        std::string text;
        std::string message;
    };
    // Each text stops at one expected error. A bad value is reported ahead of keys that are also
    // missing, as with revision -1, and 2147483648 is one more than the largest i32.
    for (
        auto const& [text, message] : std::vector<Case>{
            {R"({"revision":1})", "missing field `callsign`"},
            {R"({"revision":-1,"callsign":"a"})", "invalid value: integer `-1`, expected u64"},
            {R"({"revision":1.5})", "invalid type: floating point `1.5`, expected u64"},
            {R"({"revision":1,"revision":2})", "duplicate field `revision`"},
            {R"({"revision":1,"callsign":"a","unitName":"b","inkIndex":2147483648})",
             "invalid value: integer `2147483648`, expected i32"},
            {R"({"revision":1,"callsign":"a","unitName":"b","inkIndex":0,"reducedMotion":"yes"})",
             "invalid type: string \"yes\", expected a boolean"},
            {R"({"revision":1,"callsign":"a","unitName":"b","inkIndex":0,"reducedMotion":true,)"
             R"("presenceOptIn":true,"overlayOpacity":1,"clickThrough":true,"hotkeys":{"toggleOverlay":"F8"}})",
             "missing field `clickThrough`"},
        }) {
        auto result = json::decode_text<SettingsSnapshot>(text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().message, message) << text;
    }
}

TEST(GetSettings, AnswersTheStoredRecordAndNeedsItsState) {
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{1, 1}};
    Dispatcher dispatcher(runtime, {});
    auto context = app_context_generate(AppConfigInputs::from_build());
    ASSERT_TRUE(context);
    register_app_commands(dispatcher, *context);
    shell.set_invoke_handler(dispatcher.invoke_handler());

    // Nothing has been managed yet, so the command is refused with the name of the argument it
    // could not fill.
    auto early = shell.reply(shell.invoke("get_settings"));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->kind, ReplyKind::RejectText);
    EXPECT_EQ(early->body, "state not managed for argument `state` of command `get_settings`");

    auto s = settings_default();
    s.cid = "ABCDEFGH";
    s.name = "  spaced  ";
    s.room = RoomRef{"R1", "Room", "map"};
    shell.manage(std::make_shared<SettingsState>(s));
    // The command takes no arguments from the caller, and the extra key x does not make it fail.
    auto reply = shell.reply(shell.invoke("get_settings", "{\"x\":1}"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, ReplyKind::Resolve);
    EXPECT_EQ(reply->body, write_settings_compact(s));
    auto parsed = json::parse(reply->body);
    ASSERT_TRUE(parsed && parsed->is_object());
    // Counts top-level keys only: hotkeys, overlayRect and room are one each, whatever they
    // contain.
    EXPECT_EQ(parsed->as_object().size(), 17u);

    auto version = shell.reply(shell.invoke("roost_app_version"));
    EXPECT_EQ(version->body, "\"1.6.0\"");
    // Reading settings and the version must not notify the views.
    EXPECT_TRUE(shell.events().empty());
}

} // namespace
} // namespace roost
