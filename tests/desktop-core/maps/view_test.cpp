/*
 * Checks the view built from map preferences, from the enabled layers to the items' geometry and
 * the artillery list, and the JSON text made from a view. Three tests get their view from build,
 * which runs the real builder on default preferences with only the map chosen, and then look up
 * layers or weapons by id. The serialisation test fills a view by hand instead, so its expected
 * text does not depend on map data.
 */
#include "desktop-core/maps/view.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

// The error text may be read only when there is no view, hence the condition in the streamed
// message. After a failure an empty view is returned and the test goes on.
MapsView build(std::string_view map) {
    MapPreferences p;
    p.selectedMap = std::string(map);
    auto view = maps_build_view(p, std::nullopt);
    EXPECT_TRUE(view) << (view ? "" : view.error().message);
    return view ? *view : MapsView{};
}

// The pointer refers into the caller's view, so that view must stay alive and its layers unchanged
// while it is used. An unknown id gives nullptr.
MapLayerView const* layer(MapsView const& view, std::string_view id) {
    for (auto const& l : view.layers) {
        if (l.id == id)
            return &l;
    }
    return nullptr;
}

TEST(MapsView, FirstRunEnablesTheDefaultLayers) {
    auto view = build("bakurani");
    EXPECT_EQ(view.enabledLayers, (std::vector<std::string>{"bases.spawns", "control.towers"}));
    EXPECT_EQ(view.layers.size(), 14u);
    for (auto const& l : view.layers)
        EXPECT_EQ(l.enabled, l.id == "bases.spawns" || l.id == "control.towers") << l.id;
    EXPECT_FALSE(view.message);
    EXPECT_TRUE(view.imageryAvailable);
    EXPECT_FALSE(view.scaleVerifiedInGame);
    EXPECT_EQ(view.coordinateNote, "Distances use a 16,320 m community reference, not verified in-game.");

    // Ozeti lists both defaults but has only the towers layer to switch on.
    auto ozeti = build("ozeti");
    EXPECT_EQ(ozeti.enabledLayers, (std::vector<std::string>{"bases.spawns", "control.towers"}));
    EXPECT_EQ(ozeti.coordinateNote, "Ozeti scale unverified; distance and elevation withheld.");
    for (auto const& l : ozeti.layers)
        EXPECT_EQ(l.enabled, l.id == "control.towers") << l.id;
}

TEST(MapsView, ItemsCarryNamesGeometryAndIcons) {
    auto view = build("zesty");
    auto const* zones = layer(view, "zones.terrain");
    ASSERT_TRUE(zones);
    EXPECT_EQ(zones->kind, "zone");
    // Ids count from 1 while the index counts from 0, so items[2] is zone-terrain-3.
    EXPECT_EQ(zones->items[2].id, "zone-terrain-3");
    EXPECT_EQ(zones->items[2].name, "Zone Terrain 3");
    EXPECT_FALSE(zones->items[2].at);
    EXPECT_TRUE(zones->items[2].polygon);
    EXPECT_FALSE(zones->items[2].icon);
    auto const* spawns = layer(view, "bases.spawns");
    ASSERT_TRUE(spawns);
    EXPECT_TRUE(spawns->items[0].at);
    EXPECT_FALSE(spawns->items[0].polygon);
    EXPECT_EQ(spawns->items[0].icon, "spawn");
}

TEST(MapsView, ArtilleryWeaponsListSortedTrajectoriesAndMetres) {
    auto view = build("bakurani");
    ASSERT_FALSE(view.artillery.empty());
    bool found = false;
    for (auto const& weapon : view.artillery) {
        if (weapon.id != "spg")
            continue;
        // Without this flag the test would pass unchecked if no spg were listed.
        found = true;
        EXPECT_EQ(weapon.trajectories, (std::vector<std::string>{"high", "low"}));
        EXPECT_GT(weapon.maxRangeMetres, weapon.minRangeMetres);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(view.selectedWeapon, "mortar");
    EXPECT_EQ(view.selectedTrajectory, "single");
}

TEST(MapsView, SerialisesCompactlyInKeyOrder) {
    MapsView view;
    view.accountGeneration = 3;
    view.selectedMap = "zesty";
    view.source = "s";
    view.coordinateNote = "n";
    view.enabledLayers = {"a"};
    // The unset polygon and icon must appear as null, not be left out.
    view.layers = {
        MapLayerView{"a", "A", "point", true, {MapLayerItemView{"i", "I", LayerPoint{0.5, 1}, {}, {}}}}};
    view.selectedWeapon = "w";
    view.selectedTrajectory = "t";
    // 1e300 * 1e300 overflows to infinity, which JSON cannot express, so maxRangeMetres is written
    // as null; the 100 is written as 100.0.
    view.artillery = {ArtilleryWeaponView{"w", "W", {"t"}, 100, 1e300 * 1e300}};
    EXPECT_EQ(
        serialize_maps_view(view),
        R"({"accountGeneration":3,"selectedMap":"zesty","source":"s","coordinateNote":"n",)"
        R"("imageryAvailable":true,"scaleVerifiedInGame":false,"enabledLayers":["a"],)"
        R"("layers":[{"id":"a","label":"A","kind":"point","enabled":true,"items":[{"id":"i","name":"I",)"
        R"("at":[0.5,1.0],"polygon":null,"icon":null}]}],"selectedWeapon":"w","selectedTrajectory":"t",)"
        R"("artillery":[{"id":"w","name":"W","trajectories":["t"],"minRangeMetres":100.0,)"
        R"("maxRangeMetres":null}],"message":null})");
}

} // namespace
} // namespace roost
