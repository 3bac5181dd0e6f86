#include "desktop-core/builder/auto_pack.hpp"
#include "desktop-core/builder/core.hpp"
#include "desktop-core/builder/picker.hpp"
#include "desktop-core/desktop_fixture.hpp"
#include "desktop-core/service_library.hpp"

namespace roost {
namespace {

using BuilderCore = test::DesktopStateTest;

BuilderAction rename(std::string name) {
    return BuilderAction{BuilderAction::SetName{std::move(name)}};
}

TEST_F(BuilderCore, NewStoresADirtyDraftFirst) {
    auto fresh = core_builder_new(*state, std::nullopt);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->document.name, "Untitled loadout");
    EXPECT_EQ(fresh->status, "Private draft \u00b7 not yet saved");
    EXPECT_TRUE(core()->library.library.records.empty()) << "a clean draft is not stored";

    ASSERT_TRUE(core_builder_apply(*state, rename("Scout")));
    std::string const scout = core()->builder.document.id;
    auto named = core_builder_new(*state, "  ");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->document.name, "Untitled loadout");
    ASSERT_EQ(core()->library.library.records.size(), 1u);
    EXPECT_EQ(core()->library.library.records[0].id, scout);
    EXPECT_FALSE(named->dirty);
    EXPECT_FALSE(named->persisted);
}

TEST_F(BuilderCore, OpenReloadsTheStoredRecord) {
    ASSERT_TRUE(core_builder_apply(*state, rename("Scout")));
    ASSERT_TRUE(core_builder_save(*state));
    std::string const id = core()->builder.document.id;
    ASSERT_TRUE(core_builder_apply(*state, rename("Unsaved")));

    auto reopened = core_builder_open(*state, id);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->document.name, "Scout") << "reopening the open draft drops its changes";
    EXPECT_EQ(reopened->status, "Draft opened");
    EXPECT_TRUE(reopened->persisted);
    EXPECT_FALSE(reopened->can_undo);

    ASSERT_TRUE(core_builder_apply(*state, rename("Changed")));
    auto missing = core_builder_open(*state, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "missing_loadout");
    EXPECT_EQ(core()->library.library.records[0].document.name, "Changed") << "stored before the lookup";

    core()->library.library.records[0].document.tags.assign(40, "t");
    ASSERT_TRUE(core_builder_new(*state, "Other"));
    auto invalid = core_builder_open(*state, id);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().code, "invalid_document");
    EXPECT_EQ(core()->builder.document.name, "Other");
}

TEST_F(BuilderCore, SaveStoresTheDraftAndClearsTheHistories) {
    ASSERT_TRUE(core_builder_apply(*state, rename("Scout")));
    auto saved = core_builder_save(*state);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->dirty);
    EXPECT_TRUE(saved->persisted);
    EXPECT_FALSE(saved->can_undo);
    EXPECT_EQ(saved->status, "Private draft saved on this device.");
    EXPECT_EQ(saved->document.revision, 1u);
    EXPECT_EQ(core()->library.library.records.at(0).document, saved->document);
}

TEST_F(BuilderCore, APublishedSnapshotIsCopiedNeverSaved) {
    LoadoutDocument published = core()->builder.document;
    published.name = "  Their kit ";
    published.revision = 7;
    published.provenance = LoadoutProvenance{"cloud", "c1", "", {}};
    core()->builder = MUST(builder_session_open(published, LoadoutVisibility::public_,
                                                LoadoutSyncStatus::synced, BuilderAccess::ReadOnly));
    for (auto refused : {core_builder_save(*state), core_builder_apply(*state, rename("Mine")),
                         core_builder_auto_pack(*state)}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "read_only");
    }
    EXPECT_TRUE(core()->library.library.records.empty());

    auto copy = core_copy_published(*state);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->document.name, "Their kit copy");
    EXPECT_NE(copy->document.id, published.id);
    EXPECT_TRUE(copy->document.id.starts_with("loadout-"));
    EXPECT_EQ(copy->document.revision, 0u);
    EXPECT_TRUE(copy->document.createdAt.empty());
    EXPECT_FALSE(copy->document.provenance);
    EXPECT_TRUE(copy->dirty);
    EXPECT_TRUE(copy->persisted);
    EXPECT_FALSE(copy->read_only);
    EXPECT_EQ(copy->visibility, LoadoutVisibility::private_);
    EXPECT_EQ(copy->sync_status, LoadoutSyncStatus::local);
    EXPECT_EQ(copy->status, "Copied to My Loadouts as a private draft.");
    ASSERT_TRUE(core_builder_save(*state));
}

TEST_F(BuilderCore, APoisonedLockAnswersStateUnavailable) {
    state->poison_core_for_test();
    for (auto result : {core_builder_snapshot(*state), core_builder_new(*state, std::nullopt),
                        core_builder_apply(*state, rename("x")), core_copy_published(*state)})
        EXPECT_EQ(result.error().code, "state_unavailable");
    EXPECT_EQ(core_builder_options(*state, {}).error().code, "state_unavailable");
}

} // namespace
} // namespace roost
