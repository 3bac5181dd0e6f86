/*
 * Emits app events into a headless shell, which records them, then compares the recorded names,
 * targets and JSON text with exact expected values. Each test builds its own shell, so indexes
 * into the record start at zero and follow the order of emission.
 */
#include "app/events.hpp"
#include "shell/headless_shell.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace roost {
namespace {

TEST(Events, TheCatalogueIsCompleteAndEveryNameIsCarried) {
    auto names = event_catalogue();
    EXPECT_EQ(names.size(), 17u);
    // The set drops repeats, so a name listed twice would pass the count above but fail here.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 17u);
    HeadlessShell shell;
    for (auto name : names)
        EXPECT_TRUE(emit_text_event(shell, name, "null")) << name;
    EXPECT_TRUE(is_valid_event_name(event_names::kDeepLinkNewUrl));
    EXPECT_EQ(shell.events().size(), 17u);
}

TEST(Events, PayloadForms) {
    HeadlessShell shell;
    (void)emit_bool_event(shell, event_names::kOverlayCollapsed, true);
    (void)emit_bool_event(shell, event_names::kOverlayClickThrough, false);
    (void)emit_opacity_event(shell, 0.35);
    (void)emit_opacity_event(shell, 1.0);
    (void)emit_opacity_event(shell, std::nan(""));
    (void)emit_opacity_event(shell, std::numeric_limits<double>::infinity());
    (void)emit_settings_warning(shell, "Settings saved, but x. Restart the app to apply it.", 42);

    json::Object code;
    code.set("code", json::Value("AB12"));
    (void)emit_join_room_requested(shell, json::Value(std::move(code)));

    auto events = shell.events();
    // Fatal on a wrong count, because the lines below index up to events[7].
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0].payload, "true");
    EXPECT_EQ(events[1].payload, "false");
    EXPECT_EQ(events[2].payload, "0.35");
    // A whole value keeps its decimal point: 1.0 is written "1.0", not "1".
    EXPECT_EQ(events[3].payload, "1.0");
    // JSON has no number for NaN or infinity, so both opacities arrive as null.
    EXPECT_EQ(events[4].payload, "null");
    EXPECT_EQ(events[5].payload, "null");
    EXPECT_EQ(events[6].event, "roost://settings-warning");
    EXPECT_EQ(events[6].payload,
              R"({"message":"Settings saved, but x. Restart the app to apply it.","revision":42})");
    EXPECT_FALSE(events[6].target);
    EXPECT_EQ(events[7].event, "roost://join-room-requested");
    EXPECT_EQ(events[7].target, "main");
    EXPECT_EQ(events[7].payload, R"({"code":"AB12"})");
}

TEST(Events, AssembledPayloadsComeOutWithSortedKeys) {
    HeadlessShell shell;
    json::Object payload;
    payload.set("zeta", json::Value(1));
    payload.set("alpha", json::Value(2));
    // Setting "zeta" again replaces its 1 with 3 and adds no second member.
    payload.set("zeta", json::Value(3));
    (void)emit_json_event(shell, event_names::kRoom, json::Value(std::move(payload)));
    EXPECT_EQ(shell.events().at(0).payload, R"({"alpha":2,"zeta":3})");
}

TEST(Events, ARefusedEmissionDeliversNothingAndReportsAnError) {
    HeadlessShell shell;
    int heard = 0;
    // Listening under the refused name itself catches a delivery that the shell's record would not
    // show.
    shell.listen("bad name", [&](std::string_view) { ++heard; });
    EXPECT_FALSE(emit_bool_event(shell, "bad name", true));
    EXPECT_TRUE(shell.events().empty());
    EXPECT_EQ(heard, 0);
}

} // namespace
} // namespace roost
