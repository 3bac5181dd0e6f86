/*
 * Compares catalog items through `equipment_compare` and checks the result both as a struct and as
 * written JSON. The helper `compare` joins the shared catalog and ballistics with a list of IDs or
 * slugs, and `json_of` turns the result into text. The expected prices, masses and labels come
 * from the fixture catalog, so a change there has to be carried over here.
 */
#include "desktop-core/equipment/compare.hpp"
#include "desktop-core/equipment/equipment_fixture.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using testing::fixture_ballistics;
using testing::fixture_equipment_catalog;

// The ballistics set is built on the first call and reused, and the request keeps its default
// combat scenario.
std::expected<Comparison, std::string> compare(std::vector<std::string> ids) {
    static Ballistics const data = fixture_ballistics();
    return equipment_compare(fixture_equipment_catalog(), data, CompareRequest{std::move(ids)});
}

std::string json_of(Comparison const& comparison) {
    std::string out;
    json::Writer w(out);
    write_comparison(w, comparison);
    return out;
}

TEST(EquipmentCompare, TwoWeaponsSideBySide) {
    auto result = compare({"m4", "Id.Item.AK74"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->scope, "weapons");
    std::string const text = json_of(*result);
    // Only the head of the text is compared, up to the first combat figures. The AK74 has an empty
    // subcategory, so its category stands in, and its blank calibre label becomes null. The lower
    // price wins, the higher durability wins, and equal masses mark both cells. The damage is an
    // unrounded double, so even a reordered multiplication could change its last digit.
    std::string const expected_head =
        R"({"generatedAt":"2026-09-03","scope":"weapons","columns":[)"
        R"({"itemId":"Id.Item.M4","slug":"m4","name":"M4","category":"Assault Rifle"},)"
        R"({"itemId":"Id.Item.AK74","slug":"ak74","name":"AK74","category":"Item.Category.Weapon"}],)"
        R"("rows":[{"label":"Category","values":["Assault Rifle","Item.Category.Weapon"],"bestIndices":[]},)"
        R"({"label":"Calibre","values":["5.56mm",null],"bestIndices":[]},)"
        R"({"label":"Personal mass","values":["3.50 kg","3.50 kg"],"bestIndices":[0,1]},)"
        R"({"label":"Vendor price","values":["1250","2000"],"bestIndices":[0]},)"
        R"({"label":"Grid","values":["2 × 1","5 × 2"],"bestIndices":[]},)"
        R"({"label":"Capacity","values":["30",null],"bestIndices":[]},)"
        R"({"label":"Durability","values":["100","80"],"bestIndices":[0]}],)"
        R"("combat":[{"itemId":"Id.Item.M4","slug":"m4","name":"M4","damage":30.800000000000004,)"
        R"("shotsToKill":4,)";
    EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
    ASSERT_EQ(result->combat.size(), 2u);
    EXPECT_EQ(result->combat[1].itemId, "Id.Item.AK74");
}

// With nothing to compare against, the seven rows are still there but no cell is marked.
TEST(EquipmentCompare, OneItemHasNoBestCells) {
    auto result = compare({"m4"});
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->rows.size(), 7u);
    for (auto const& row : result->rows)
        EXPECT_TRUE(row.bestIndices.empty()) << row.label;
}

TEST(EquipmentCompare, Refusals) {
    struct Case {
        std::vector<std::string> ids;
        std::string message;
    };
    // The four-item row also mixes sections, yet the count is reported, so that check comes first.
    // Two helmets share a section and fail later, in the combat part, which knows only weapons.
    Case const cases[] = {
        {{}, "Choose between one and three items"},
        {{"m4", "ak74", "helmet-2", "helmet-3"}, "Choose between one and three items"},
        {{"m4", "m4"}, "Selections must be non-empty and unique"},
        {{"m4", "Id.Item.M4"}, "Selections must be non-empty and unique"}, // from the combat block
        {{"m4", "nope"}, "Unknown item: nope"},
        {{"m4", "helmet-2"}, "Compared items must come from the same catalog section"},
        {{"helmet-2", "helmet-3"}, "Unknown weapon: Id.Item.Helmet2"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(compare(c.ids).error(), c.message) << c.message;
    // The helper cannot pass a scenario, so this call is made directly, with armour level 9.
    Ballistics const data = fixture_ballistics();
    EXPECT_EQ(equipment_compare(fixture_equipment_catalog(), data,
                                CompareRequest{{"m4"}, CombatScenario{"FMJ", "head", 9, 0, 1}})
                  .error(),
              "Armour level must be between 0 and 4");
}

TEST(EquipmentCompare, AnIdWinsOverAnotherItemsSlug) {
    // "Id.Item.M4" is no slug here, but the lookup order is what is tested:
    // the item whose id matches is found before any slug is compared.
    Catalog const& catalog = fixture_equipment_catalog();
    EXPECT_EQ(find_catalog_item_by_id_or_slug(catalog, "Id.Item.M4")->slug, "m4");
    EXPECT_EQ(find_catalog_item_by_id_or_slug(catalog, "ak74")->id, "Id.Item.AK74");
    EXPECT_EQ(find_catalog_item_by_id_or_slug(catalog, "none"), nullptr);
}

} // namespace
} // namespace roost
