/*
 * Checks how one catalog item is found and turned into the view shown for it. The tests use two
 * routes. view_of decodes a one-item document and maps the record straight to a view, so odd field
 * values can be tried without loading a catalog. The lookup tests load a catalog through the
 * fixture and call core_catalog_item, which also gets the base address needed for the icon link.
 * Expected fact rows are compared as whole lists, so their order, text and tone all count.
 */
#include "desktop-core/catalog/catalog_fixture.hpp"
#include "desktop-core/catalog/item_view.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using testing::catalog_document;
using testing::load_catalog;

// There is no trailing slash, as "/icons/" is joined directly to it. The expected addresses in
// AssetAddress spell this base out again and must change along with it.
constexpr std::string_view base = "http://127.0.0.1:8787";

// Views are built from decoded records; the model checks play no part.
CatalogItemView view_of(const std::string& item_json) {
    // The decoder expects a whole document, so the single item is wrapped in one first.
    auto wire = catalog_decode_json(catalog_document({item_json}));
    if (!wire) {
        // ADD_FAILURE records the error and carries on. A fatal ASSERT returns without a value, so
        // it cannot be used in a function that returns a view. The caller then goes on with an
        // empty view.
        ADD_FAILURE() << catalog_error_message(wire.error());
        return {};
    }
    // front() relies on the document above holding exactly one item.
    return catalog_item_facts(wire->items.front());
}

// The key "x" is the id of the first item and also the slug of the second, and the item with the
// id wins. A key that is no item's id, such as "first", falls back to the slugs.
TEST(CatalogItem, FindsByIdBeforeSlug) {
    // 128 characters is the longest key accepted. The lookup further down with one more "i" makes
    // 129 and is refused.
    std::string long_id(128, 'i');
    auto catalog = load_catalog(catalog_document({
        R"({"id":"x","slug":"first"})",
        R"({"id":"Id.B","slug":"x"})",
        R"({"id":")" + long_id + R"(","slug":"long"})",
    }));
    EXPECT_EQ(core_catalog_item(catalog, base, "x")->slug, "first");
    EXPECT_EQ(core_catalog_item(catalog, base, "Id.B")->slug, "x");
    EXPECT_EQ(core_catalog_item(catalog, base, long_id)->slug, "long");
    EXPECT_EQ(core_catalog_item(catalog, base, "first")->id, "x");

    // An empty or overlong key is an invalid id, while a well-formed key that matches nothing
    // gives missing_item, so callers can tell the two apart.
    auto invalid = command_error_new("invalid_item_id", "Catalog item ID is invalid.");
    EXPECT_EQ(core_catalog_item(catalog, base, "").error(), invalid);
    EXPECT_EQ(core_catalog_item(catalog, base, long_id + "i").error(), invalid);
    EXPECT_EQ(core_catalog_item(catalog, base, "gone").error(),
              command_error_new("missing_item", "That catalog item no longer exists."));
}

TEST(CatalogItem, AssetAddress) {
    struct Case {
        // Holds the whole JSON member, name included, so that an empty string can stand for an
        // item with no icon at all.
        std::string icon_json;
        std::optional<std::string> url;
    };
    // Letters, digits, underscore, hyphen and dot pass, up to 160 characters. One character more,
    // an empty name, a slash, a space, a percent sign or a non-ASCII letter gives no address.
    const std::vector<Case> cases = {
        {R"("icon":"t_ui_vendor_weapon_m4")", "http://127.0.0.1:8787/icons/t_ui_vendor_weapon_m4.webp"},
        {R"("icon":"scope-4x.v2_final")", "http://127.0.0.1:8787/icons/scope-4x.v2_final.webp"},
        {"\"icon\":\"" + std::string(160, 'a') + "\"",
         "http://127.0.0.1:8787/icons/" + std::string(160, 'a') + ".webp"},
        {"\"icon\":\"" + std::string(161, 'a') + "\"", std::nullopt},
        {R"("icon":"")", std::nullopt},
        {"", std::nullopt},
        {R"("icon":"a/b")", std::nullopt},
        {R"("icon":"a b")", std::nullopt},
        {R"("icon":"..%2f")", std::nullopt},
        {R"("icon":"\u00e9")", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string item = R"({"id":"Id.A","slug":"a")";
        // The comma is added with the member, since a trailing comma before the brace would make
        // the document invalid JSON.
        if (!c.icon_json.empty())
            item += "," + c.icon_json;
        item += "}";
        auto catalog = load_catalog(catalog_document({item}));
        // A refused icon name does not fail the lookup: the item is still found, by its slug, and
        // just its address is absent.
        EXPECT_EQ(core_catalog_item(catalog, base, "a")->asset_url, c.url) << c.icon_json;
    }
}

TEST(CatalogItem, ViewFields) {
    // A gridSize of three numbers and empty texts decode without error and become absent values in
    // the view, instead of failing the item.
    auto view = view_of(R"({"id":"Id.A","slug":"a","gridSize":[1,2,3],"calibre":"","calibreLabel":"5.56mm",
        "role":"","slots":["Muzzle","Sight"],"inVendor":false,"weight":3})");
    EXPECT_EQ(view.grid_size, std::nullopt);
    EXPECT_EQ(view.calibre, std::nullopt);
    EXPECT_EQ(view.calibre_label, "5.56mm");
    EXPECT_EQ(view.role, std::nullopt);
    // in_vendor has three states: false here stays distinct from the missing value checked below.
    // wip has two, and a missing one reads as false.
    EXPECT_EQ(view.in_vendor, false);
    EXPECT_FALSE(view.wip);
    EXPECT_EQ(view.sockets, (std::vector<std::string>{"Muzzle", "Sight"}));
    // Compared as text, so member order and number form count too. Absent values are written as
    // null, not left out, and weight 3 is written as 3.0. The "slots" list comes out as "sockets"
    // and adds no fact row.
    EXPECT_EQ(
        catalog_item_view_to_json(view),
        R"({"id":"Id.A","slug":"a","name":"","tab":"","category":"","subcategory":"","subtitle":"",)"
        R"("description":"","calibre":null,"calibreLabel":"5.56mm","role":null,"price":null,"weight":3.0,)"
        R"("gridSize":null,"amount":null,"capacity":null,"maxStack":null,"vehicleStack":null,)"
        R"("quickSlots":null,"weaponSlings":null,"inVendor":false,"wip":false,"assetUrl":null,)"
        R"("sockets":["Muzzle","Sight"],"facts":[]})");

    auto plain = view_of(R"({"id":"Id.A","slug":"a","gridSize":[2,3],"wip":true})");
    EXPECT_EQ(plain.grid_size, (std::pair<std::uint32_t, std::uint32_t>{2, 3}));
    EXPECT_EQ(plain.in_vendor, std::nullopt);
    EXPECT_TRUE(plain.wip);
}

TEST(CatalogItem, FactRowsInTheirOrder) {
    // The effects cover each mix of parts. The value is the key, then a space and the magnitude if
    // there is one. benefit true, false or missing gives Benefit, Cost or Neutral. "Nothing" has
    // neither key nor magnitude, so its value is empty and its row is dropped; "Blank" keeps " 3"
    // with the leading space. An empty label does not drop a row.
    auto view = view_of(R"({"id":"Id.A","slug":"a","equipSlots":["Primary","Secondary"],"slot":"Muzzle",
        "fits":["m4","a-91"],"zeroing":[100,200,300],"compartments":[[2,2],[3],[4,1]],"quickSlots":-2,
        "weaponSlings":1,"effects":[{"key":"verticalRecoil","label":"Vertical recoil","magnitude":2,"benefit":true},
        {"key":"adsSpeed","label":"ADS speed","magnitude":1.5,"benefit":false},{"key":"sound","label":"Sound"},
        {"key":"","label":"Nothing"},{"key":"","label":"Blank","magnitude":3},{"key":"x","label":""}]})");
    // Effects follow the fixed rows in input order. The compartment [3] is not a pair and is
    // skipped, leaving 2×2 and 4×1. Quick slots of -2 still has the Benefit tone, so the sign
    // plays no part there.
    const std::vector<FactRow> expected = {
        {"Equip slots", "Primary, Secondary", FactTone::Neutral},
        {"Socket", "Muzzle", FactTone::Neutral},
        {"Fits", "m4, a-91", FactTone::Neutral},
        {"Zeroing", "100\u2013300 m", FactTone::Neutral},
        {"Compartments", "2\u00d72 \u00b7 4\u00d71", FactTone::Benefit},
        {"Quick slots", "-2", FactTone::Benefit},
        {"Weapon slings", "1", FactTone::Benefit},
        {"Vertical recoil", "verticalRecoil 2", FactTone::Benefit},
        {"ADS speed", "adsSpeed 1.5", FactTone::Cost},
        {"Sound", "sound", FactTone::Neutral},
        {"Blank", " 3", FactTone::Neutral},
        {"", "x", FactTone::Neutral},
    };
    EXPECT_EQ(view.facts, expected);
}

TEST(CatalogItem, FactRowEdges) {
    // Empty lists give empty values and so no rows; one zeroing value stands for both ends.
    auto empty = view_of(R"({"id":"Id.A","slug":"a","equipSlots":[],"fits":[],"compartments":[[1]],
        "zeroing":[],"slot":""})");
    EXPECT_TRUE(empty.facts.empty());
    // An effect without a label keeps its row with an empty label, and the magnitude 2.0 is shown
    // as 2.
    auto single =
        view_of(R"({"id":"Id.A","slug":"a","zeroing":[50.25],"effects":[{"key":"k","magnitude":2.0}]})");
    EXPECT_EQ(single.facts, (std::vector<FactRow>{{"Zeroing", "50.25\u201350.25 m", FactTone::Neutral},
                                                  {"", "k 2", FactTone::Neutral}}));

    std::string effects;
    for (int i = 0; i < 20; ++i)
        effects += (i ? "," : "") + std::string(R"({"key":"e)") + std::to_string(i) + R"(","label":"E"})";
    // The slot adds one row ahead of the twenty effects, so 21 rows compete for 16 places. Socket
    // takes the first and e0 to e14 fill the other 15; e15 to e19 are cut.
    auto capped = view_of(R"({"id":"Id.A","slug":"a","slot":"Sight","effects":[)" + effects + "]}");
    ASSERT_EQ(capped.facts.size(), 16u);
    EXPECT_EQ(capped.facts.front().label, "Socket");
    EXPECT_EQ(capped.facts.back().value, "e14");
}

TEST(CatalogItem, TheMuzzleExample) {
    // Both magnitudes are positive, so the differing tones come from the benefit flag.
    auto view = view_of(R"({"id":"Id.A","slug":"a","slot":"Muzzle","fits":["a"],"effects":[
        {"key":"verticalRecoil","label":"Vertical recoil","magnitude":2,"benefit":true},
        {"key":"adsSpeed","label":"ADS speed","magnitude":1,"benefit":false}]})");
    EXPECT_EQ(view.facts, (std::vector<FactRow>{{"Socket", "Muzzle", FactTone::Neutral},
                                                {"Fits", "a", FactTone::Neutral},
                                                {"Vertical recoil", "verticalRecoil 2", FactTone::Benefit},
                                                {"ADS speed", "adsSpeed 1", FactTone::Cost}}));
}

// The text is the shortest one for the value, with no trailing ".0", unlike weight in the view's
// JSON. 1e21 and 0.0000001 are sizes at which common shortest formatting changes to an exponent;
// here the digits are written out.
TEST(CatalogItem, RealNumbersWithoutExponent) {
    EXPECT_EQ(catalog_format_real(100), "100");
    EXPECT_EQ(catalog_format_real(2.0), "2");
    EXPECT_EQ(catalog_format_real(1.5), "1.5");
    EXPECT_EQ(catalog_format_real(0.1), "0.1");
    EXPECT_EQ(catalog_format_real(1e21), "1000000000000000000000");
    EXPECT_EQ(catalog_format_real(0.0000001), "0.0000001");
}

} // namespace
} // namespace roost
