#include "app/desktop/hotkeys.hpp"
#include "app/dispatcher.hpp"
#include "app/overlay/native_overlay.hpp"
#include "app/settings/settings_save.hpp"
#include "shell/headless_shell.hpp"
#include "tests/app/env_guard.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

struct OverlayFixture : ::testing::Test {
    OverlayFixture() {
        env.set("BASTION_DATA_DIR", dir.path().string());
        env.unset("BASTION_OVERLAY_LOG");
        settings = settings_default();
        settings.overlay_rect = {100, 50, 600, 700};
        settings.configured = true;
        shell.manage(std::make_shared<SettingsState>(settings));
        shell.set_invoke_handler(dispatcher.invoke_handler());
        register_overlay_commands(dispatcher);
    }
    ~OverlayFixture() override { overlay_release(shell); }
    // The reports come from another thread; each test waits for them with a bound.
    void await_reports(std::size_t count) { ASSERT_TRUE(shell.wait_for_events("overlay:opacity", count)); }
    std::string invoke(std::string_view name, std::string_view payload = "{}") {
        auto reply = shell.reply(shell.invoke(std::string(name), std::string(payload)));
        return reply ? reply->body : "<no reply>";
    }

    testing::EnvGuard env;
    testing::TempDir dir;
    Settings settings;
    HeadlessShell shell;
    AsyncRuntime runtime{AsyncRuntime::Sizes{1, 1}};
    Dispatcher dispatcher{runtime, {}};
};

TEST_F(OverlayFixture, StartsHiddenAndReportsOnceWithTheFiveEventsInOrder) {
    ASSERT_TRUE(overlay_start(shell, settings));
    await_reports(1);
    std::vector<std::string> names;
    for (auto const& e : shell.events())
        names.push_back(e.event);
    EXPECT_EQ(names, (std::vector<std::string>{"overlay:state", "overlay:collapsed", "overlay:click-through",
                                               "overlay:opacity"}));
    EXPECT_EQ(
        shell.events_named("overlay:state")[0].payload,
        R"({"visible":false,"clickThrough":false,"opacity":1.0,"collapsed":false,"x":100,"y":50,"w":600,"h":700})");
    EXPECT_EQ(invoke("overlay_snapshot"), shell.events_named("overlay:state")[0].payload);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "settings.json"));
}

TEST_F(OverlayFixture, CommandsClampAndReportBack) {
    ASSERT_TRUE(overlay_start(shell, settings));
    await_reports(1);
    EXPECT_EQ(invoke("overlay_toggle"), "true");
    await_reports(2);
    EXPECT_NE(shell.events_named("overlay:state").back().payload.find("\"visible\":true"), std::string::npos);
    EXPECT_EQ(invoke("overlay_set_opacity", R"({"value":0})"), "0.05");
    EXPECT_EQ(invoke("overlay_set_opacity", R"({"value":3})"), "1.0");
    await_reports(4);
    EXPECT_EQ(invoke("overlay_set_rect", R"({"x":5,"y":6,"w":100,"h":10})"), "null");
    await_reports(5);
    EXPECT_EQ(
        invoke("overlay_snapshot"),
        R"({"visible":true,"clickThrough":false,"opacity":1.0,"collapsed":false,"x":5,"y":6,"w":520,"h":88})");
    EXPECT_EQ(invoke("overlay_set_rect", R"({"x":5,"y":6,"w":4294967295,"h":4294967295})"), "null");
    await_reports(6);
    EXPECT_NE(invoke("overlay_snapshot").find("\"w\":16384,\"h\":16384"), std::string::npos);
    EXPECT_EQ(invoke("overlay_collapse", R"({"collapsed":true})"), "null");
    EXPECT_EQ(invoke("overlay_click_through", R"({"on":true})"), "true");
    await_reports(8);
    EXPECT_EQ(shell.events_named("overlay:collapsed").back().payload, "true");
    EXPECT_EQ(shell.events_named("overlay:click-through").back().payload, "true");
    EXPECT_TRUE(overlay_prefs_load().collapsed);
    auto saved = *MUST(shell.states().get<SettingsState>()->lock());
    EXPECT_EQ(saved.overlay_rect, (Rect{5, 6, 16384, 16384}));
    EXPECT_TRUE(saved.click_through);
    EXPECT_EQ(invoke("overlay_mark_requests_seen"), "null");
    auto bad = shell.reply(shell.invoke("overlay_set_rect", R"({"x":5,"y":6,"w":-1,"h":10})"));
    ASSERT_TRUE(bad);
    EXPECT_NE(bad->kind, ReplyKind::Resolve);
}

TEST_F(OverlayFixture, HotkeyControlAndPoisonedView) {
    ASSERT_TRUE(overlay_start(shell, settings));
    await_reports(1);
    EXPECT_EQ(overlay_toggle_visibility(shell), true);
    EXPECT_EQ(overlay_cycle_opacity(shell), 0.75);
    EXPECT_EQ(overlay_toggle_click_through(shell), true);
    await_reports(4);
    EXPECT_TRUE(overlay_apply_opacity(shell, 0.5));
    await_reports(5);
    EXPECT_EQ(overlay_cycle_opacity(shell), 1.0);
    await_reports(6);

    shell.states().get<NativeOverlayState>()->view.poison();
    EXPECT_EQ(invoke("overlay_snapshot"), "\"Overlay state is temporarily unavailable.\"");
    EXPECT_EQ(invoke("overlay_click_through", R"({"on":false})"), "false");
    await_reports(7);
    EXPECT_EQ(shell.events_named("overlay:click-through").back().payload, "false");
}

TEST(OverlayOperations, OpacityCycleAndDefaultRect) {
    struct Case {
        double from, to;
    };
    for (auto c : {Case{1.0, 0.75}, Case{0.75, 0.5}, Case{0.5, 1.0}, Case{0.995, 0.75}, Case{0.3, 0.75}})
        EXPECT_EQ(overlay_next_opacity(c.from), c.to) << c.from;
    EXPECT_EQ(overlay_default_rect_for_monitor(0, 0, 1920, 1080), (Rect{1376, 60, 520, 720}));
    EXPECT_EQ(overlay_default_rect_for_monitor(0, 0, 1280, 800), (Rect{736, 60, 520, 660}));
    EXPECT_EQ(overlay_default_rect_for_monitor(0, 0, 1280, 120).h, 0u);
}

} // namespace
} // namespace roost
