/*
 * Tests how a catalog document becomes a catalog, in the stages a load goes through: decoding the
 * JSON into a wire record, checking the model, and looking items up. Decoder tests look at a
 * single item and never reach the model checks, so a negative price can decode there and still be
 * refused by a full load. The first tests read the stored catalog and pin its contents, so their
 * counts and names must change together with that data. The others use small documents whose one
 * deviation explains the expected message.
 */
#include "base/json.hpp"
#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/catalog/catalog_fixture.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace roost {
namespace {

using testing::catalog_document;
using testing::load_catalog;
using testing::load_error;
using testing::plain_item;

// Decodes one item without the model checks and returns a reference to it. The static list owns
// the decoded wires, because a reference into a local wire would dangle once the function returns.
const Item& only_item(const std::string& item_json) {
    static std::vector<CatalogWire> keep;
    auto wire = catalog_decode_json(catalog_document({item_json}));
    if (!wire) {
        ADD_FAILURE() << catalog_error_message(wire.error());
        std::abort();
    }
    keep.push_back(std::move(*wire));
    return keep.back().items.front();
}

// Gives the decoder's message alone; a document that decodes but would fail the model checks
// counts as decoded.
std::string decode_error(const std::string& item_json) {
    auto wire = catalog_decode_json(catalog_document({item_json}));
    return wire ? "<decoded>" : catalog_error_message(wire.error());
}

TEST(CatalogStored, LoadsWithItsTabsInFileOrder) {
    auto catalog = catalog_parse_json(catalog_stored_document());
    ASSERT_TRUE(catalog) << catalog_error_message(catalog.error());
    EXPECT_EQ(catalog->generated_at(), "2026-09-07");
    // The tab counts below add up to the same 531 (40 + 232 + 96 + 14 + 12 + 6 + 23 + 18 + 21 + 0
    // + 26 + 34 + 9), so no item sits outside the listed tabs.
    EXPECT_EQ(catalog->items().size(), 531u);

    const std::vector<std::pair<std::string, std::pair<std::string, std::size_t>>> tabs = {
        {"weapons", {"Weapons", 40}},
        {"attachments", {"Attachments", 232}},
        {"ammunition", {"Ammunition", 96}},
        {"armor", {"Armour", 14}},
        {"throwables", {"Throwables", 12}},
        {"deployables", {"Deployables", 6}},
        {"vehicles", {"Vehicles", 23}},
        {"mounted-weapons", {"Mounted Weapons", 18}},
        {"storage", {"Storage", 21}},
        {"keycards", {"Keycards", 0}},
        {"buildables", {"Buildables", 26}},
        {"equipment", {"Equipment", 34}},
        {"other", {"Other", 9}},
    };
    // Sizes are asserted first because the loop indexes both lists.
    ASSERT_EQ(catalog->tabs().size(), tabs.size());
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        EXPECT_EQ(catalog->tabs()[i].id, tabs[i].first);
        EXPECT_EQ(catalog->tabs()[i].label, tabs[i].second.first);
        auto count = std::count_if(catalog->items().begin(), catalog->items().end(),
                                   [&](const Item& item) { return item.tab == tabs[i].first; });
        // A tab may have no items: keycards is expected with a count of 0.
        EXPECT_EQ(static_cast<std::size_t>(count), tabs[i].second.second) << tabs[i].first;
    }
    // File order: the ids as a generic JSON reading of the document lists them.
    auto generic = json::parse(catalog_stored_document());
    ASSERT_TRUE(generic);
    const auto& listed = generic->find("items")->as_array();
    // Equal lengths are required before the two lists are walked with one index.
    ASSERT_EQ(listed.size(), catalog->items().size());
    for (std::size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(listed[i].find("id")->as_string(), catalog->items()[i].id) << i;

    // This asks more of the stored data than the loader does, which accepts items without a
    // category or role.
    for (const auto& item : catalog->items()) {
        EXPECT_FALSE(item.name.empty()) << item.id;
        EXPECT_FALSE(item.category.empty()) << item.id;
        EXPECT_FALSE(item.role.empty()) << item.id;
    }
}

TEST(CatalogStored, StartUpLoadGivesTheCommandError) {
    auto stored = catalog_load_stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->items().size(), 531u);
    // The document has a date but neither items nor tabs, and the missing items are what gets
    // reported. The model error arrives wrapped as a command error that is not retryable and names
    // no field.
    auto broken = catalog_load_stored(R"({"generatedAt":"2026-09-07"})");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), command_error_new("invalid_catalog", "catalog contains no items"));
    EXPECT_FALSE(broken.error().retryable);
    EXPECT_FALSE(broken.error().field);
}

TEST(CatalogStored, HoldsTheItemsOtherFeaturesName) {
    auto catalog = load_catalog(std::string(catalog_stored_document()));
    for (const char* slug : {"ak74", "m4", "svd", "a-91"}) {
        const Item* weapon = catalog.find_by_slug(slug);
        ASSERT_NE(weapon, nullptr) << slug;
        EXPECT_EQ(weapon->tab, "weapons");
    }
    EXPECT_EQ(catalog.find_by_slug("ak74")->name, "AK74");
    // Used without a null check because the loop above has already asserted that this slug exists.
    const Item* a91 = catalog.find_by_slug("a-91");
    EXPECT_EQ(a91->name, "A-91");

    // Returns the first item with exactly this display name, or null; names have no lookup of
    // their own in these tests, so it scans the list.
    auto named = [&](std::string_view name) -> const Item* {
        for (const auto& item : catalog.items()) {
            if (item.name == name)
                return &item;
        }
        return nullptr;
    };
    const Item* magazine = named("STANAG 20 RND Magazine");
    ASSERT_NE(magazine, nullptr);
    EXPECT_NE(magazine->subcategory.find("Magazine"), std::string::npos);
    // The optional must be asserted before it is dereferenced on the next line.
    ASSERT_TRUE(magazine->fits);
    EXPECT_NE(std::find(magazine->fits->begin(), magazine->fits->end(), "a-91"), magazine->fits->end());
    EXPECT_EQ(magazine->slot, "Magazine");

    const Item* round = named("5.56mm Standard (FMJ)");
    ASSERT_NE(round, nullptr);
    EXPECT_EQ(round->tab, "ammunition");
    // Weapon, magazine and round are tied together twice: by an equal calibre, and by slugs, with
    // the magazine's fits list naming the weapon and the weapon's ammo_slug naming the round.
    EXPECT_EQ(round->calibre, a91->calibre);
    EXPECT_EQ(round->calibre, magazine->calibre);
    EXPECT_EQ(a91->ammo_slug, round->slug);

    const Item* backpack = named("Field Backpack");
    ASSERT_NE(backpack, nullptr);
    ASSERT_TRUE(backpack->compartments);
    EXPECT_FALSE(backpack->compartments->empty());
    EXPECT_NE(named("Bandage"), nullptr);

    // It is enough that one item of each subcategory exists, whichever it is.
    bool sniper = false, marksman = false;
    for (const auto& item : catalog.items()) {
        sniper |= item.subcategory == "Sniper Rifle";
        marksman |= item.subcategory == "Marksman Rifle";
    }
    EXPECT_TRUE(sniper);
    EXPECT_TRUE(marksman);
}

// Every magazine-fed weapon has a magazine that fits it and loads its round.
TEST(CatalogStored, WeaponsHaveFittingMagazinesAndMatchingRounds) {
    auto catalog = load_catalog(std::string(catalog_stored_document()));
    for (const auto& weapon : catalog.items()) {
        if (weapon.tab != "weapons")
            continue;
        // An ASSERT ends the whole test at the first weapon without a round, since the lookup that
        // follows would have nothing to find. The EXPECT checks let the loop go on and report
        // further weapons.
        ASSERT_FALSE(weapon.ammo_slug.empty()) << weapon.slug;
        const Item* round = catalog.find_by_slug(weapon.ammo_slug);
        ASSERT_NE(round, nullptr) << weapon.slug;
        EXPECT_EQ(round->calibre, weapon.calibre) << weapon.slug;
        // An unset flag counts as a detachable magazine. A weapon with an internal one must state
        // its own capacity and skips the magazine search.
        if (weapon.internal_magazine.value_or(false)) {
            EXPECT_TRUE(weapon.capacity) << weapon.slug;
            continue;
        }
        bool fitted = false;
        // The search does not stop at the first match, so each magazine that fits the weapon is
        // checked for calibre and capacity.
        for (const auto& magazine : catalog.items()) {
            if (magazine.slot == "Magazine" && magazine.fits &&
                std::find(magazine.fits->begin(), magazine.fits->end(), weapon.slug) !=
                    magazine.fits->end()) {
                EXPECT_EQ(magazine.calibre, weapon.calibre) << magazine.slug;
                EXPECT_TRUE(magazine.capacity) << magazine.slug;
                fitted = true;
            }
        }
        EXPECT_TRUE(fitted) << weapon.slug;
    }
}

// The decoder has no required fields; a missing id or slug is left for the model checks to refuse.
TEST(CatalogDecode, EmptyItemTakesEmptyValues) {
    const Item& item = only_item("{}");
    EXPECT_EQ(item, Item{});
    EXPECT_TRUE(item.attributes.empty());
    EXPECT_FALSE(item.fits);
}

TEST(CatalogDecode, KeepsAbsentApartFromEmpty) {
    // Null and a missing key both give an absent value, while an empty list is present and empty.
    // The gridSize2 key must not be taken for gridSize.
    const Item& item = only_item(R"({"fits":[],"slots":null,"slot":null,"rangeBand":null,"gridSize":null,
        "weight":3,"price":-5,"gridSize2":1,"vehicle":{"seats":4},"tracer":true,
        "attributes":{"zoom":2,"zoom":4},"unlock":{"level":0},"effects":[{"key":"k","magnitude":null}]})");
    ASSERT_TRUE(item.fits);
    EXPECT_TRUE(item.fits->empty());
    EXPECT_FALSE(item.slots);
    EXPECT_FALSE(item.slot);
    EXPECT_FALSE(item.range_band);
    EXPECT_FALSE(item.grid_size);
    // A whole number is accepted where a real is expected, though the reverse is refused for
    // price.
    EXPECT_EQ(item.weight, 3.0);
    // The sign is no concern of the decoder; a full load refuses a negative price later.
    EXPECT_EQ(item.price, -5);
    // Attributes are a map, so a repeated key is no error and the last value wins: zoom 2, then 4,
    // leaves one entry of 4. Repeated keys of an item itself are refused.
    EXPECT_EQ(item.attributes.at("zoom"), 4.0);
    EXPECT_EQ(item.attributes.size(), 1u);
    ASSERT_TRUE(item.unlock);
    // Unset parts keep their own kind of empty: the role becomes an empty string, the cash stays
    // absent, and the level of 0 counts as given.
    EXPECT_EQ(*item.unlock, (Unlock{"", 0, std::nullopt}));
    ASSERT_TRUE(item.effects);
    EXPECT_EQ(item.effects->at(0), (Effect{"k", "", std::nullopt, std::nullopt}));
}

TEST(CatalogDecode, PositionalForms) {
    // An item may be an array whose values fill the fields in order. These ten end with price 12,
    // weight 1.5 and grid 2 by 3, and fields past the end keep their empty values.
    const Item& item = only_item(R"(["Id.A","a","Alpha","weapons","Cat","Sub","sub",12,1.5,[2,3]])");
    EXPECT_EQ(item.id, "Id.A");
    EXPECT_EQ(item.subcategory_slug, "sub");
    EXPECT_EQ(item.price, 12);
    EXPECT_EQ(item.grid_size, (CellList{2, 3}));
    EXPECT_TRUE(item.calibre.empty());

    const Item& with_unlock =
        only_item(R"({"unlock":["Recon",4,900],"effects":[["adsSpeed","ADS speed",1,false]]})");
    EXPECT_EQ(*with_unlock.unlock, (Unlock{"Recon", 4, 900}));
    EXPECT_EQ(with_unlock.effects->at(0), (Effect{"adsSpeed", "ADS speed", 1.0, false}));

    // All 44 fields in their kinds, then one value too many.
    std::string too_long = "[";
    // Each position gets the smallest value its field accepts: an empty string for the text
    // positions, an empty object at 28 and null elsewhere. A wrong kind would raise a type error
    // before the end, so this condition must follow the field order.
    for (int i = 0; i < 44; ++i) {
        bool text = i <= 6 || (i >= 10 && i <= 15) || i == 18 || i == 20 || i == 21;
        too_long += text ? "\"\"," : i == 28 ? "{}," : "null,";
    }
    // The 45th value, and the cause of the trailing characters error.
    too_long += "null]";
    EXPECT_NE(decode_error(too_long).find("trailing characters"), std::string::npos);

    // The whole document has an array form too: date, tabs, items. A fourth value is refused in
    // the same way.
    auto whole = catalog_decode_json(R"(["2026-09-07",{"weapons":"Weapons"},[{"id":"a","slug":"a"}]])");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->items.size(), 1u);
    EXPECT_EQ(whole->tabs.front(), (CatalogTab{"weapons", "Weapons"}));
    auto four = catalog_decode_json(R"(["2026-09-07",{},[],1])");
    ASSERT_FALSE(four);
    EXPECT_NE(catalog_error_message(four.error()).find("trailing characters"), std::string::npos);
}

// Every decoder failure is a JSON error of the whole load, with a position.
TEST(CatalogDecode, RefusesWrongKindsAndRepeats) {
    // The phrase is a part of the expected message, not all of it, so the full wording may vary
    // around it.
    struct Case {
        const char* item;
        const char* phrase;
    };
    // The number rows sit just past a limit or differ in spelling. 5.0 and 5e0 are refused for a
    // whole-number field although their value is whole, and -0 is read as floating point.
    // 9223372036854775808 is one more than a signed 64-bit integer holds, and 4294967296 one more
    // than an unsigned 32-bit one. In the last row the open string swallows the closing brackets,
    // so the text ends inside it.
    const Case cases[] = {
        {R"({"price":5.0})", "invalid type: floating point `5.0`"},
        {R"({"price":5e0})", "invalid type: floating point"},
        {R"({"price":9223372036854775808})", "invalid value: integer `9223372036854775808`"},
        {R"({"price":-0})", "invalid type: floating point"},
        {R"({"gridSize":[-1,2]})", "invalid value: integer `-1`"},
        {R"({"gridSize":[4294967296,2]})", "invalid value: integer `4294967296`"},
        {R"({"gridSize":[1.0,2]})", "invalid type: floating point"},
        {R"({"subtitle":null})", "invalid type: null, expected a string"},
        {R"({"fits":[null]})", "invalid type: null, expected a string"},
        {R"({"fits":"m4"})", "expected a sequence"},
        {R"({"attributes":null})", "invalid type: null"},
        {R"({"attributes":{"zoom":"2"}})", "invalid type: string"},
        {R"({"inVendor":1})", "expected a boolean"},
        {R"({"slug":"a","slug":"a"})", "duplicate field `slug`"},
        {R"({"unlock":{"role":"a","role":"b"}})", "duplicate field `role`"},
        {R"({"effects":[{"key":"a","key":"b"}]})", "duplicate field `key`"},
        {R"({"unlock":"Recon"})", "Unlock"},
        {R"(7)", "Item"},
        {R"({"name":"unterminated})", "EOF"},
    };
    for (const auto& c : cases) {
        auto message = decode_error(c.item);
        // Three parts are checked: the prefix that marks a JSON error, the phrase, and the
        // position.
        EXPECT_TRUE(message.starts_with("catalog JSON: ")) << c.item << " -> " << message;
        EXPECT_NE(message.find(c.phrase), std::string::npos) << c.item << " -> " << message;
        EXPECT_NE(message.find(" at line "), std::string::npos) << c.item << " -> " << message;
    }
}

TEST(CatalogDecode, DocumentLevelRules) {
    // A find result of 0 means the message starts with this text.
    EXPECT_EQ(load_error(R"({"tabs":{},"tabs":{}})").find("catalog JSON: duplicate field `tabs` at line 1"),
              0u);
    // Null is a decoder error, whereas leaving the key out decodes and is reported later as a
    // missing generatedAt.
    EXPECT_NE(load_error(R"({"generatedAt":null})").find("invalid type: null"), std::string::npos);
    EXPECT_NE(load_error(R"({"tabs":[]})").find("a map of catalog tab ids to labels"), std::string::npos);
    EXPECT_NE(load_error(R"({"tabs":{"a":null}})").find("expected a string"), std::string::npos);
    EXPECT_NE(load_error(R"({"items":null})").find("invalid type: null"), std::string::npos);
    EXPECT_NE(load_error("\"x\"").find("CatalogWire"), std::string::npos);
    EXPECT_NE(load_error("").find("EOF"), std::string::npos);
    // Text after the document is refused, while trailing white space, two lines down, is allowed.
    EXPECT_NE(load_error(catalog_document({plain_item("a", "a")}) + " x").find("trailing characters"),
              std::string::npos);
    EXPECT_EQ(load_error(catalog_document({plain_item("a", "a")}) + " \n\t"), "<loaded>");
    // An unknown value is skipped by the rules a read keeps: nesting within
    // the limit is fine, past it the document is refused.
    auto nested = [](std::size_t depth) {
        return catalog_document(
            {R"({"id":"a","slug":"a","vehicle":)" + std::string(depth, '[') + std::string(depth, ']') + "}"});
    };
    // The arrays sit inside the document object, the items list and the item, so the two texts
    // reach 103 and 303 levels.
    EXPECT_EQ(load_error(nested(100)), "<loaded>");
    EXPECT_NE(load_error(nested(300)).find("recursion limit exceeded"), std::string::npos);
}

TEST(CatalogLoad, DocumentSizeBound) {
    std::string document = catalog_document({plain_item("a", "a")});
    // Padding with spaces reaches the limit exactly without changing the content, so white space
    // counts towards the size. One more space gives 16,777,217 bytes, one above the limit of
    // 16,777,216.
    std::string exact = document + std::string(catalog_max_document_bytes - document.size(), ' ');
    EXPECT_EQ(load_error(exact), "<loaded>");
    EXPECT_EQ(load_error(exact + " "), "catalog JSON is too large (16777217 bytes)");
}

// Ids and slugs are numbered so that they differ; repeated ones would bring a duplicate error into
// a test about counts.
std::string items_document(std::size_t count) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < count; ++i)
        items.push_back(plain_item("Id." + std::to_string(i), "s" + std::to_string(i)));
    return catalog_document(items);
}

TEST(CatalogLoad, ItemAndTabCounts) {
    EXPECT_EQ(load_error(items_document(10'000)), "<loaded>");
    // The message gives the number found, not the limit of 10,000.
    EXPECT_EQ(load_error(items_document(10'001)), "catalog has too many items (10001)");

    std::string tabs = "{";
    // Writes t0 to t128, with a comma before each entry but the first.
    for (int i = 0; i < 129; ++i)
        tabs += (i ? ",\"t" : "\"t") + std::to_string(i) + "\":\"T\"";
    tabs += "}";
    EXPECT_EQ(load_error(catalog_document({plain_item("a", "a")}, tabs)), "catalog has too many tabs (129)");
}

// The checks in their fixed order: each row breaks one rule (and sometimes a
// later one too, to show that the earlier rule decides).
TEST(CatalogLoad, ModelChecksInOrder) {
    const std::string ok = plain_item("Id.A", "a");
    // Long enough at 16,385 characters to be refused in the fields the rows below put it in.
    const std::string big(16'385, 'x');
    // Repeats one element into a JSON list, for rows that need more entries than a list may have.
    auto list_of = [](std::size_t count, std::string_view element) {
        std::string list = "[";
        for (std::size_t i = 0; i < count; ++i) {
            if (i)
                list += ',';
            list += element;
        }
        return list + "]";
    };
    std::string many_attributes = "{";
    // The names must differ, since repeated attribute keys would collapse into one entry and the
    // count would not be exceeded.
    for (int i = 0; i < 513; ++i)
        many_attributes += (i ? ",\"a" : "\"a") + std::to_string(i) + "\":1";
    many_attributes += "}";

    // Here the message is compared whole, so any change of wording in the loader shows up.
    struct Case {
        std::string document;
        std::string message;
    };
    // Rows with two faults show the order. An empty document lacks date, items and tabs, and the
    // date is reported. A repeated id wins over an earlier item's negative price, so ids are
    // compared across the list before single items are examined. Two items without an id are
    // duplicates of the empty id first. A bad grid comes before a bad price, and an unknown slug
    // in fits before one in ammoSlug. References go by slug, so Id.A is unknown even though an
    // item has that id.
    const std::vector<Case> cases = {
        {"{}", "catalog is missing generatedAt"},
        {R"({"generatedAt":"2026"})", "catalog contains no items"},
        {catalog_document({ok}, R"({"weapons":"Weapons"})", "\" \\t \""), "catalog is missing generatedAt"},
        {catalog_document({ok}, "{}"), "catalog contains no tabs"},
        {catalog_document({ok}, R"({"weapons":"Weapons"})", "\"" + big + "\""),
         "oversized field in generated_at"},
        {catalog_document({ok}, R"({"weapons":"Weapons","weapons":"Again"})"),
         "catalog has too many tabs (2)"},
        {catalog_document({ok}, R"({"weapons":""})"), "catalog has too many tabs (1)"},
        {catalog_document({ok}, R"({"":"Nothing"})"), "catalog has too many tabs (1)"},
        {catalog_document({ok}, "{\"weapons\":\"" + big + "\"}"), "oversized field in tab"},
        {catalog_document({ok, plain_item("Id.B", "b", "\"price\":-1"), plain_item("Id.A", "c")}),
         "duplicate item id: Id.A"},
        {catalog_document({ok, plain_item("Id.B", "a")}), "duplicate item slug: a"},
        {catalog_document({R"({"id":"Id.A"})"}), "catalog item is missing id or slug"},
        {catalog_document({R"({"slug":"a"})", R"({"slug":"b"})"}), "duplicate item id: "},
        {catalog_document({plain_item("Id.A", "a", "\"flavor\":\"" + big + "\"")}), "oversized field in a"},
        {catalog_document({plain_item("Id.A", "a", "\"equipSlots\":" + list_of(257, "\"Primary\""))}),
         "invalid numeric value for a"},
        {catalog_document({plain_item("Id.A", "a", "\"vendorCategories\":[\"" + big + "\"]")}),
         "oversized field in a"},
        {catalog_document({plain_item("Id.A", "a", "\"attributes\":" + many_attributes)}),
         "oversized field in a"},
        {catalog_document({plain_item("Id.A", "a", "\"rangeBand\":\"" + big + "\"")}),
         "oversized field in a"},
        {catalog_document({plain_item("Id.A", "a", "\"unlock\":{\"role\":\"" + big + "\"}")}),
         "invalid numeric value for a"},
        {catalog_document({plain_item("Id.A", "a", R"("unlock":{"cash":-1})")}),
         "invalid numeric value for a"},
        {catalog_document({plain_item("Id.A", "a", R"("gridSize":[256,65])")}),
         "invalid grid dimensions for a"},
        {catalog_document({plain_item("Id.A", "a", R"("gridSize":[0,4])")}), "invalid grid dimensions for a"},
        {catalog_document({plain_item("Id.A", "a", R"("gridSize":[4])")}), "invalid grid dimensions for a"},
        {catalog_document({plain_item("Id.A", "a", R"("gridSize":[1,2,3])")}),
         "invalid grid dimensions for a"},
        {catalog_document({plain_item("Id.A", "a", R"("gridSize":[129,128])")}),
         "invalid grid dimensions for a"},
        {catalog_document({plain_item("Id.A", "a", "\"compartments\":" + list_of(257, "[1,1]"))}),
         "invalid grid dimensions for a"},
        {catalog_document({plain_item("Id.A", "a", R"("compartments":[[2,2],[2,0]])")}),
         "invalid grid dimensions for a"},
        {catalog_document({plain_item("Id.A", "a", R"("gridSize":[0,1],"price":-1)")}),
         "invalid grid dimensions for a"},
        {catalog_document({plain_item("Id.A", "a", R"("price":-1)")}), "invalid numeric value for a"},
        {catalog_document({plain_item("Id.A", "a", R"("defaultSupplies":-3)")}),
         "invalid numeric value for a"},
        {catalog_document({plain_item("Id.A", "a", R"("weight":-0.5)")}), "invalid numeric value for a"},
        {catalog_document({plain_item("Id.A", "a", R"("zeroing":[100,-1])")}), "invalid numeric value for a"},
        {catalog_document({plain_item("Id.A", "a", "\"effects\":" + list_of(257, "{}"))}),
         "invalid numeric value for a"},
        {catalog_document({plain_item("Id.A", "a", "\"effects\":[{\"label\":\"" + big + "\"}]")}),
         "oversized field in a"},
        {catalog_document({plain_item("Id.A", "a", R"("fits":["Id.A"])")}), "a references unknown item Id.A"},
        {catalog_document({plain_item("Id.A", "a", R"("fits":["a","gone"],"ammoSlug":"gone2")")}),
         "a references unknown item gone"},
        {catalog_document({plain_item("Id.A", "a", R"("ammoSlug":"Id.A")")}),
         "a references unknown item Id.A"},
    };
    // The document is cut to 200 characters in the output because some rows hold very long strings
    // or lists.
    for (const auto& c : cases)
        EXPECT_EQ(load_error(c.document), c.message) << c.document.substr(0, 200);
}

TEST(CatalogLoad, AcceptsTheBoundaryValues) {
    // These are the accepted neighbours of the refused rows. A grid is limited by its area: 256 by
    // 64 and 128 by 128 both give 16,384, while 256 by 65 gives 16,640 and 129 by 128 gives
    // 16,512. Negative zero is not below zero, and attributes and effect magnitudes may be
    // negative. An item may refer to itself, and its tab need not be among the listed ones.
    const std::vector<std::string> passing = {
        plain_item("Id.A", "a", R"("gridSize":[256,64])"),
        plain_item("Id.A", "a", R"("gridSize":[128,128])"),
        plain_item("Id.A", "a", R"("weight":-0.0,"attributes":{"x":-2.5},"effects":[{"magnitude":-1}])"),
        R"({"id":"Id.A","slug":"a","fits":["a"],"ammoSlug":"a","tab":"nowhere"})",
        plain_item("Id.A", "a", R"("unlock":{"level":0,"cash":0},"price":0)"),
    };
    for (const auto& item : passing)
        EXPECT_EQ(load_error(catalog_document({item})), "<loaded>") << item;

    auto spaced =
        load_catalog(catalog_document({plain_item("Id.A", "a")}, testing::default_tabs, "\" 2026 \""));
    // Only a blank date counts as missing; a padded one is stored with its spaces.
    EXPECT_EQ(spaced.generated_at(), " 2026 ");
    // An id may equal another item's slug.
    EXPECT_EQ(load_error(catalog_document({plain_item("x", "a"), plain_item("Id.B", "x")})), "<loaded>");
}

// JSON cannot spell infinities; records built in memory can.
TEST(CatalogLoad, NonFiniteRealsAreInvalidNumbers) {
    // Builds a wire that passes the checks, then lets the caller alter its item, so a refusal
    // comes from that one change.
    auto wire_with = [](auto change) {
        CatalogWire wire;
        wire.generated_at = "2026-09-07";
        wire.tabs = {{"weapons", "Weapons"}};
        Item item;
        item.id = "Id.A";
        item.slug = "a";
        change(item);
        wire.items.push_back(std::move(item));
        return wire;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<CatalogWire> wires = {
        wire_with([&](Item& item) { item.weight = nan; }),
        wire_with([&](Item& item) { item.durability = inf; }),
        wire_with([&](Item& item) {
            // The first entry is finite, so the check has to look beyond it to find the infinity.
            item.magnification = std::vector<double>{1, inf};
        }),
        wire_with([&](Item& item) { item.attributes["x"] = -inf; }),
        wire_with([&](Item& item) {
            item.effects = std::vector<Effect>{{"k", "l", nan, true}};
        }),
    };
    for (const auto& wire : wires) {
        // The model check is called directly, as these values cannot arrive through the decoder.
        auto checked = catalog_check_model(wire);
        ASSERT_FALSE(checked);
        EXPECT_EQ(catalog_error_message(checked.error()), "invalid numeric value for a");
    }
    // The counterpart: a finite negative attribute passes, which also shows that the unaltered
    // wire is valid.
    EXPECT_TRUE(catalog_check_model(wire_with([](Item& item) { item.attributes["x"] = -2.5; })));
}

TEST(CatalogLookup, ByIdFirstThenBySlug) {
    // Two names are used twice on purpose. x is the id of item a and the slug of Id.B, and y is
    // the id of item b and the slug of Id.E, so the result shows which kind of match was taken.
    auto catalog = load_catalog(catalog_document({
        plain_item("x", "a", R"("gridSize":[2,3])"),
        plain_item("Id.B", "x", R"("gridSize":[4,1])"),
        plain_item("Id.C", "wide", R"("gridSize":[65,1])"),
        plain_item("Id.D", "bare"),
        plain_item("y", "b"),
        plain_item("Id.E", "y", R"("gridSize":[1,1])"),
    }));
    EXPECT_EQ(catalog_find_item_by_id(catalog, "x")->slug, "a");
    EXPECT_EQ(catalog_find_item_by_slug(catalog, "x")->id, "Id.B");
    // Matching is exact: neither letter case nor a leading space is forgiven.
    EXPECT_EQ(catalog_find_item_by_id(catalog, "X"), nullptr);
    EXPECT_EQ(catalog_find_item_by_slug(catalog, " a"), nullptr);

    // The match by id wins, giving 2 by 3; the item whose slug is x would have given 4 by 1.
    EXPECT_EQ(catalog_item_footprint(catalog, "x"), (GridFootprint{2, 3}));
    EXPECT_EQ(catalog_item_footprint(catalog, "Id.B"), (GridFootprint{4, 1}));
    // A grid of 65 by 1 passes the load, as its area is small, but yields no footprint. Callers
    // get the same empty result as for an item without a grid or an unknown name.
    EXPECT_EQ(catalog_item_footprint(catalog, "wide"), std::nullopt);
    EXPECT_EQ(catalog_item_footprint(catalog, "bare"), std::nullopt);
    EXPECT_EQ(catalog_item_footprint(catalog, "missing"), std::nullopt);
    // The item found by id decides, even without a grid.
    EXPECT_EQ(catalog_item_footprint(catalog, "y"), std::nullopt);
}

} // namespace
} // namespace roost
