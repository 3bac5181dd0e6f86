/*
 * Checks the catalog query from its JSON form to the finished page. query_from covers decoding;
 * the other tests build a CatalogQuery directly and run it on the stored catalog or on a small one
 * made for the purpose. A query narrows the items by tab, subcategory, text and availability, then
 * cursor and limit cut one page from the matches. The page also carries the total of all matches,
 * the cursor for the next page, and counts per tab and subcategory that follow rules of their own.
 * core_catalog_query takes no base address, so the last test uses catalog_query_page to check icon
 * links.
 */
#include "base/json.hpp"
#include "desktop-core/catalog/catalog_fixture.hpp"
#include "desktop-core/catalog/query.hpp"

#include <gtest/gtest.h>

namespace roost {
namespace {

using testing::catalog_document;
using testing::load_catalog;

CatalogQuery query_from(std::string_view json_text) {
    auto value = json::parse(json_text);
    // The streamed message is evaluated when the check fails, so error() is not called on a good
    // value.
    EXPECT_TRUE(value) << value.error().to_string();
    auto query = json::decode_value<CatalogQuery>(*value);
    EXPECT_TRUE(query) << query.error().to_string();
    // A refused query is reported by the check above and then becomes an empty one, so the
    // caller's comparison still runs.
    return query.value_or(CatalogQuery{});
}

// Keeps page order, so the tests that compare slugs check the order of the items as well as which
// ones matched.
std::vector<std::string> slugs_of(const CatalogPage& page) {
    std::vector<std::string> slugs;
    for (const auto& view : page.items)
        slugs.push_back(view.slug);
    return slugs;
}

// 100 items s0..s99 in one tab.
Catalog hundred_items() {
    // The number in each slug is the item's position, so a page read from cursor "60" must begin
    // with s60.
    std::vector<std::string> items;
    for (int i = 0; i < 100; ++i)
        items.push_back(testing::plain_item("Id." + std::to_string(i), "s" + std::to_string(i)));
    return load_catalog(catalog_document(items));
}

// A few items whose fields are chosen so that each search field is the only
// one holding the letters "ak".
Catalog search_catalog() {
    // Item "six" holds the letters just in fields that the search skips, such as id, description
    // and subtitle, so finding it would mean one of them was read. Other items serve the remaining
    // tests: "WEAPONS" and "elsewhere" are not tab ids as written, "rak-2" is both in vendor and
    // wip, and "ten" has an empty subcategory.
    return load_catalog(catalog_document(
        {
            R"({"id":"Id.1","slug":"rifle-1","name":"AK74","tab":"weapons","subcategory":"Assault Rifle","inVendor":true})",
            R"({"id":"Id.2","slug":"rak-2","name":"Two","tab":"weapons","subcategory":"Assault Rifle","inVendor":true,"wip":true})",
            R"({"id":"Id.3","slug":"three","name":"Three","tab":"weapons","category":"Item.Category.Oak","subcategory":"zeta"})",
            R"({"id":"Id.4","slug":"four","name":"Four","tab":"WEAPONS","subcategory":"Assault Rifle","calibre":"5.45mmAK"})",
            R"({"id":"Id.5","slug":"five","name":"Five","tab":"ammunition","subcategory":"Rifle Ammunition","calibreLabel":"7.62 AKM","inVendor":false})",
            R"({"id":"Id.AK","slug":"six","name":"Six","tab":"ammunition","subcategory":"Rifle Ammunition","description":"ak","flavor":"AK","subtitle":"ak","roundType":"AK","subcategorySlug":"ak"})",
            R"({"id":"Id.7","slug":"seven","name":"Seven","tab":"attachments","subcategory":"Sights","role":"Oakley","inVendor":true})",
            R"({"id":"Id.8","slug":"eight","name":"Eight","tab":"elsewhere","subcategory":"Sights","inVendor":true,"wip":false})",
            R"({"id":"Id.9","slug":"nine","name":"Nine","tab":"weapons","subcategory":"Assault Rifle","category":"Snake"})",
            R"({"id":"Id.10","slug":"ten","name":"Ten","tab":"weapons","subcategory":"","role":""})",
        },
        R"({"weapons":"Weapons","attachments":"Attachments","ammunition":"Ammunition"})"));
}

TEST(CatalogQueryDecode, ObjectArrayAndRefusals) {
    EXPECT_EQ(query_from("{}"), CatalogQuery{});
    // Unknown members such as "other" are ignored, and fields not given keep their defaults.
    EXPECT_EQ(query_from(R"({"tab":"weapons","text":"ak","cursor":"5","limit":3,"other":[1]})"),
              (CatalogQuery{"weapons", "", "ak", "", "5", 3}));
    // An array fills the fields by position: tab, subcategory, text, availability, cursor, limit.
    // A short array leaves the rest at their defaults, while the seven-element one below is
    // refused.
    EXPECT_EQ(query_from(R"(["weapons","Sights"])"), (CatalogQuery{"weapons", "Sights", "", "", {}, {}}));
    // cursor and limit are optional, so null means not given. The text fields have no such state,
    // and a null tab is refused.
    EXPECT_EQ(query_from(R"({"cursor":null,"limit":null})"), CatalogQuery{});

    for (const char* refused : {R"({"tab":null})", R"({"limit":-1})", R"({"limit":2.0})", R"({"limit":"2"})",
                                R"({"cursor":5})", R"(["","","","","",1,"x"])", R"("text")"}) {
        auto value = json::parse(refused);
        // The text must be valid JSON, so that the refusal below comes from decoding the query and
        // not from parsing.
        ASSERT_TRUE(value) << refused;
        EXPECT_FALSE(json::decode_value<CatalogQuery>(*value)) << refused;
    }
}

TEST(CatalogQuery, EmptyQueryGivesTheFirstPageOfTheStoredCatalog) {
    auto catalog = load_catalog(std::string(catalog_stored_document()));
    auto page = core_catalog_query(catalog, {});
    ASSERT_TRUE(page);
    // A fatal check, as the loop below indexes 48 items. 48 is the page size when no limit is
    // given.
    ASSERT_EQ(page->items.size(), 48u);
    for (std::size_t i = 0; i < 48; ++i)
        EXPECT_EQ(page->items[i].id, catalog.items()[i].id);
    EXPECT_EQ(page->total, 531u);
    // The cursor is the position of the next item written as text: items 0 to 47 were given, so
    // the next page starts at 48.
    EXPECT_EQ(page->next_cursor, "48");
    EXPECT_EQ(page->source_version, "2026-09-07");
    ASSERT_EQ(page->tabs.size(), 13u);
    EXPECT_EQ(page->tabs[1], (CatalogFacet{"attachments", "Attachments", 232}));
    // A tab without items is still listed, with a count of 0.
    EXPECT_EQ(page->tabs[9], (CatalogFacet{"keycards", "Keycards", 0}));

    auto vendor = core_catalog_query(catalog, {.availability = "vendor"});
    auto unconfirmed = core_catalog_query(catalog, {.availability = "unconfirmed"});
    // The two words split the catalog: each item falls under one or the other, so the totals add
    // up to the full 531. The check below rules out a filter that puts everything under vendor.
    EXPECT_EQ(vendor->total + unconfirmed->total, 531u);
    EXPECT_GT(unconfirmed->total, 0u);
}

TEST(CatalogQuery, PageSizes) {
    auto catalog = load_catalog(std::string(catalog_stored_document()));
    struct Case {
        std::optional<std::uint64_t> limit;
        std::size_t items;
        std::optional<std::string> next;
    };
    // A limit is brought into the range 1 to 100 and not refused: 0 gives one item, 101 and 1000
    // give 100. The next cursor follows the number of items really given, so 1000 leads to "100"
    // and skips nothing.
    const Case cases[] = {
        {0, 1, "1"}, {1, 1, "1"}, {48, 48, "48"}, {100, 100, "100"}, {101, 100, "100"}, {1000, 100, "100"},
    };
    for (const auto& c : cases) {
        auto page = core_catalog_query(catalog, {.limit = c.limit});
        ASSERT_TRUE(page);
        EXPECT_EQ(page->items.size(), c.items) << *c.limit;
        EXPECT_EQ(page->next_cursor, c.next) << *c.limit;
    }
}

TEST(CatalogQuery, CursorsAndTheLastPage) {
    auto catalog = hundred_items();
    struct Case {
        const char* cursor;
        std::uint64_t limit;
        std::size_t items;
        const char* first; // slug of the first item, or nullptr when none
        std::optional<std::string> next;
    };
    // 60 plus 40 reaches the total of 100, so there is no next page, while 60 plus 30 leaves "90".
    // A leading plus or zeros are accepted, but the next cursor is plain digits. A start at or
    // past the end gives an empty page, not an error. In the last row, start plus limit would wrap
    // around 64 bits to 94, which is below 100 and could pass for a further page; the result must
    // still be empty with no cursor.
    const Case cases[] = {
        {"60", 40, 40, "s60", std::nullopt},
        {"60", 30, 30, "s60", "90"},
        {"+5", 2, 2, "s5", "7"},
        {"5", 2, 2, "s5", "7"},
        {"00000000000000000000000000000005", 2, 2, "s5", "7"}, // 32 bytes
        {"99", 10, 1, "s99", std::nullopt},
        {"100", 10, 0, nullptr, std::nullopt},
        {"18446744073709551615", 48, 0, nullptr, std::nullopt},
        {"18446744073709551610", 100, 0, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        auto page = core_catalog_query(catalog, {.cursor = c.cursor, .limit = c.limit});
        ASSERT_TRUE(page) << c.cursor;
        EXPECT_EQ(page->items.size(), c.items) << c.cursor;
        // The total counts all matches, so it stays at 100 even when the cursor lies past the end.
        EXPECT_EQ(page->total, 100u);
        // front() must not be called on an empty page, which the table marks with a null slug.
        if (c.first) {
            EXPECT_EQ(page->items.front().slug, c.first) << c.cursor;
        }
        EXPECT_EQ(page->next_cursor, c.next) << c.cursor;
    }

    // Signs without digits, spaces, hex and trailing letters are refused. The long row of zeros is
    // 33 bytes, one over the limit, though its value is 5. 18446744073709551616 is the first
    // number that does not fit in 64 bits, and it is an error, not cut down to the largest value.
    for (const char* bad : {"", "+", "-", "-5", "5a", "5 ", " 5", "0x5", "000000000000000000000000000000005",
                            "18446744073709551616", "99999999999999999999"}) {
        auto page = core_catalog_query(catalog, {.cursor = bad});
        ASSERT_FALSE(page) << bad;
        EXPECT_EQ(page.error(), command_error_new("invalid_cursor", "Catalog page cursor is invalid."))
            << bad;
    }
}

TEST(CatalogQuery, SearchTextLength) {
    auto catalog = search_catalog();
    EXPECT_TRUE(core_catalog_query(catalog, {.text = std::string(96, 'x')}));
    std::string accents;
    // Each accented letter takes two bytes in UTF-8, so this text has 96 characters in 192 bytes.
    // It must pass, because the limit counts characters.
    for (int i = 0; i < 96; ++i)
        accents += "\u00e9";
    EXPECT_TRUE(core_catalog_query(catalog, {.text = accents}));

    auto expected = command_error_new("query_too_long", "Catalog search is limited to 96 characters.");
    expected.field = "text";
    // The length is taken before trimming: "ak" with 95 spaces would trim to two characters but is
    // refused at 97.
    for (const std::string& text : {std::string(97, 'x'), "ak" + std::string(95, ' '), accents + " "}) {
        // The cursor is invalid as well, yet the expected error is the one for the text, so the
        // text length has to be checked before the cursor.
        auto page = core_catalog_query(catalog, {.text = text, .cursor = "bad"});
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error(), expected);
    }
}

TEST(CatalogQuery, SearchesSevenFieldsIgnoringAsciiCase) {
    auto catalog = search_catalog();
    // Spaces around the text are trimmed, including the ideographic space U+3000, and the search
    // then runs on "AK".
    auto page = core_catalog_query(catalog, {.text = "  AK \u3000"});
    ASSERT_TRUE(page);
    // name, slug, category, subcategory ("Snake" is in category), calibre, calibreLabel, role.
    EXPECT_EQ(slugs_of(*page),
              (std::vector<std::string>{"rifle-1", "rak-2", "three", "four", "five", "seven", "nine"}));
    EXPECT_EQ(page->total, 7u);

    // Text that is blank after trimming sets no filter, so all ten items match.
    auto blank = core_catalog_query(catalog, {.text = " \t "});
    EXPECT_EQ(blank->total, 10u);
    // Non-ASCII letters are compared as they are.
    EXPECT_EQ(core_catalog_query(catalog, {.text = "\u00c0K"})->total, 0u);
}

TEST(CatalogQuery, Availability) {
    auto catalog = search_catalog();
    struct Case {
        const char* word;
        std::vector<std::string> slugs;
    };
    // An item counts as vendor when inVendor is true and wip is not. "rak-2" is in vendor but wip,
    // so it is unconfirmed, as are items where inVendor is false or missing. The words are
    // case-sensitive, and an unknown one matches nothing without being an error.
    const Case cases[] = {
        {"vendor", {"rifle-1", "seven", "eight"}},
        {"unconfirmed", {"rak-2", "three", "four", "five", "six", "nine", "ten"}},
        {"Vendor", {}},
        {"everything", {}},
    };
    for (const auto& c : cases) {
        auto page = core_catalog_query(catalog, {.availability = c.word});
        ASSERT_TRUE(page);
        EXPECT_EQ(slugs_of(*page), c.slugs) << c.word;
        // Tabs are listed even when the filter leaves no items.
        EXPECT_EQ(page->tabs.size(), 3u);
    }
    EXPECT_EQ(core_catalog_query(catalog, {.availability = "all"})->total, 10u);
}

TEST(CatalogQuery, TabAndSubcategoryFacets) {
    auto catalog = search_catalog();
    // Filtering by tab ignores ASCII case, so "Weapons" also finds "four", whose tab is "WEAPONS".
    // The tab counts compare exactly, which is why six items are listed here but the weapons count
    // is 5.
    auto page = core_catalog_query(catalog, {.tab = "Weapons"});
    ASSERT_TRUE(page);
    EXPECT_EQ(slugs_of(*page),
              (std::vector<std::string>{"rifle-1", "rak-2", "three", "four", "nine", "ten"}));
    // Whole-catalog counts; "WEAPONS" and "elsewhere" count for no tab.
    EXPECT_EQ(page->tabs, (std::vector<CatalogFacet>{{"weapons", "Weapons", 5},
                                                     {"attachments", "Attachments", 1},
                                                     {"ammunition", "Ammunition", 2}}));
    // Counted over the six items of the chosen tab. "ten" has an empty subcategory and adds no
    // entry, so the counts add up to 5.
    EXPECT_EQ(page->subcategories,
              (std::vector<CatalogFacet>{{"Assault Rifle", "Assault Rifle", 4}, {"zeta", "zeta", 1}}));

    auto narrowed =
        core_catalog_query(catalog, {.tab = "weapons", .subcategory = "assault rifle", .text = "AK"});
    EXPECT_EQ(slugs_of(*narrowed), (std::vector<std::string>{"rifle-1", "rak-2", "four", "nine"}));
    // Subcategory counts follow the tab but not the chosen subcategory or text, so the other
    // choices stay on offer after one is picked.
    EXPECT_EQ(narrowed->subcategories, page->subcategories);

    auto all = core_catalog_query(catalog, {});
    EXPECT_EQ(all->total, 10u);
    // The entries are sorted: "zeta" is met on the third item, before the ammunition and sights,
    // yet comes last. The tabs above keep the order of the document's tab table instead.
    EXPECT_EQ(all->subcategories, (std::vector<CatalogFacet>{{"Assault Rifle", "Assault Rifle", 4},
                                                             {"Rifle Ammunition", "Rifle Ammunition", 2},
                                                             {"Sights", "Sights", 2},
                                                             {"zeta", "zeta", 1}}));

    // This catalog's table has no "keycards" tab. The result is an empty page with the usual tab
    // list, not an error.
    auto unknown = core_catalog_query(catalog, {.tab = "keycards"});
    EXPECT_EQ(unknown->total, 0u);
    EXPECT_EQ(unknown->next_cursor, std::nullopt);
    EXPECT_TRUE(unknown->subcategories.empty());
    EXPECT_EQ(unknown->tabs.size(), 3u);
}

TEST(CatalogQuery, PageJsonAndAssetAddresses) {
    // The second item matches but falls outside the one-item page. It still shows in the total and
    // the tab count, and it adds no subcategory entry because it has none.
    auto catalog = load_catalog(catalog_document(
        {R"({"id":"Id.A","slug":"a","name":"A","tab":"weapons","icon":"t_a","subcategory":"S"})",
         R"({"id":"Id.B","slug":"b","name":"B","tab":"weapons"})"},
        R"({"weapons":"Weapons"})"));
    auto page = catalog_query_page(catalog, "http://127.0.0.1:8787", {.limit = 1});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->items.front().asset_url, "http://127.0.0.1:8787/icons/t_a.webp");
    // nextCursor is written as a string, the form a query accepts back; a numeric cursor is
    // refused when decoding.
    EXPECT_EQ(
        catalog_page_to_json(*page),
        R"({"items":[{"id":"Id.A","slug":"a","name":"A","tab":"weapons","category":"","subcategory":"S",)"
        R"("subtitle":"","description":"","calibre":null,"calibreLabel":null,"role":null,"price":null,)"
        R"("weight":null,"gridSize":null,"amount":null,"capacity":null,"maxStack":null,"vehicleStack":null,)"
        R"("quickSlots":null,"weaponSlings":null,"inVendor":null,"wip":false,)"
        R"("assetUrl":"http://127.0.0.1:8787/icons/t_a.webp","sockets":[],"facts":[]}],)"
        R"("nextCursor":"1","total":2,"sourceVersion":"2026-09-07",)"
        R"("tabs":[{"id":"weapons","label":"Weapons","count":2}],)"
        R"("subcategories":[{"id":"S","label":"S","count":1}]})");
}

} // namespace
} // namespace roost
