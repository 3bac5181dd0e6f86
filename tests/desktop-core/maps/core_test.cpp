/*
 * Exercises map preferences through the desktop state, where an account generation guards the
 * changes. A snapshot hands out the current generation, and a scoped apply passes it back so that
 * an answer for a changed account is refused. The generation is compared before the write and
 * again after it, so a refusal can mean either that nothing was saved or that the change is
 * already on disk.
 */
#include "desktop-core/desktop_fixture.hpp"
#include "desktop-core/maps/core.hpp"

#include <filesystem>

namespace roost {
namespace {

using MapsCoreTest = test::DesktopStateTest;

TEST_F(MapsCoreTest, SnapshotCarriesTheGenerationAndWritesNothing) {
    auto const generation = core()->account_generation;
    auto view = core_maps_snapshot(*state);
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_EQ(view->accountGeneration, generation);
    EXPECT_EQ(view->selectedMap, "bakurani");
    // Showing the default map must not create the preferences file.
    EXPECT_FALSE(std::filesystem::exists(state->store_root() / "guest" / "maps.json"));
}

TEST_F(MapsCoreTest, ScopedApplyRefusesAnOutdatedGenerationAndWritesNothing) {
    auto const generation = core()->account_generation;
    MapsAction const action{MapsActionKind::SelectMap, "zesty"};
    // The test is for equality, not for age: a number ahead of the current one is refused just
    // like an older one.
    auto stale = core_maps_apply(*state, generation + 1, action);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(),
              command_error_new("stale_account", "Account changed while saving the map preference."));
    // This refusal comes before the write, so no file appears.
    EXPECT_FALSE(std::filesystem::exists(state->store_root() / "guest" / "maps.json"));

    auto applied = core_maps_apply(*state, generation, action);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(applied->selectedMap, "zesty");
    EXPECT_EQ(core_maps_snapshot(*state)->selectedMap, "zesty");
}

TEST_F(MapsCoreTest, AnAccountChangeDuringTheWriteMakesTheScopedApplyStaleButKeepsTheFile) {
    auto const generation = core()->account_generation;
    MapsAction const action{MapsActionKind::SelectMap, "ozeti"};
    // The callback raises the generation during the apply: the first comparison sees N and passes,
    // the one after the write sees N + 1 and refuses.
    auto stale = core_maps_apply(*state, generation, action, [&] { core()->account_generation += 1; });
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(),
              command_error_new("stale_account", "Account changed while saving the map preference."));
    // The change is on disk already; only the answer is refused.
    EXPECT_EQ(core_maps_snapshot(*state)->selectedMap, "ozeti");

    // The unscoped apply does not look again.
    MapsAction const other{MapsActionKind::SelectMap, "zesty"};
    auto applied = core_maps_apply(*state, std::nullopt, other, [&] { core()->account_generation += 1; });
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(applied->selectedMap, "zesty");
}

TEST_F(MapsCoreTest, PoisonedStateIsUnavailable) {
    // A poisoned core must come back as an error value from both reading calls, even though the
    // map id is a valid one.
    state->poison_core_for_test();
    EXPECT_EQ(core_maps_snapshot(*state).error().code, "state_unavailable");
    EXPECT_EQ(core_maps_preview(*state, "ozeti").error().code, "state_unavailable");
}

} // namespace
} // namespace roost
