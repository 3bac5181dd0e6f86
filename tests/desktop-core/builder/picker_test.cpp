/*
 * Pages through builder_picker_page for the choice kinds and compares what comes back with
 * builder_picker_candidates and with id lists written out by hand. The Picker fixture first equips
 * a rifle and adds a carried magazine, because several kinds need the id of such an instance in
 * the query. Further tests cover limits, cursors, size bounds, text search and queries that match
 * nothing. A last test, without the fixture, decodes BuilderOptionsQuery from JSON.
 */
#include "builder_fixture.hpp"
#include "desktop-core/builder/picker.hpp"

#include <fmt/format.h>

namespace roost::testing {
namespace {

// The fixture catalog with five more choices for each kind, and 130 small
// parts for the paging of long lists.
Catalog const& picker_catalog() {
    // Built once on the first call and shared from then on. The fixture's items come first, which
    // is why they lead the expected lists below.
    static Catalog const catalog = [] {
        auto items = fixture_items();
        for (int i = 0; i < 5; ++i) {
            // No reference is used after the next emplace_back, so growth of the container cannot
            // leave one dangling.
            auto& gun =
                items.emplace_back(make_item(fmt::format("itm-carbine-{}", i), fmt::format("carbine-{}", i),
                                             fmt::format("Carbine {}", i), "weapons"));
            // Written in capitals while the query asks for "primary": the carbines are still
            // expected, so this match ignores case.
            gun.equip_slots = {{"PRIMARY"}};
            gun.calibre = "7.62";
            auto& mag = items.emplace_back(make_item(fmt::format("itm-mag-{}", i), fmt::format("mag-{}", i),
                                                     fmt::format("Mag {}", i), "attachments"));
            mag.slot = "Magazine";
            mag.capacity = 20 + i;
            mag.fits = {{"rifle"}};
            // The footprint brings these five into the stack and cargo lists. The generated guns,
            // ammo, scopes and cars are given none and stay out of them.
            mag.grid_size = CellList{1, 2};
            auto& ammo =
                items.emplace_back(make_item(fmt::format("itm-ammo-{}", i), fmt::format("ammo-{}", i),
                                             fmt::format("Load {}", i), "Ammunition"));
            ammo.calibre = "5.56";
            // One load alone gets the label, so a search for it must give exactly one hit.
            ammo.calibre_label = i == 0 ? "Special Label" : "";
            auto& scope =
                items.emplace_back(make_item(fmt::format("itm-scope-{}", i), fmt::format("scope-{}", i),
                                             fmt::format("Scope {}", i), "attachments"));
            scope.slot = "Sight";
            scope.fits = {{"rifle"}};
            items.emplace_back(make_item(fmt::format("itm-car-{}", i), fmt::format("car-{}", i),
                                         fmt::format("Car {}", i), "VEHICLES"));
        }
        for (int i = 0; i < 130; ++i) {
            auto& part =
                items.emplace_back(make_item(fmt::format("itm-part-{}", i), fmt::format("part-{}", i),
                                             fmt::format("Part {}", i), "parts"));
            part.grid_size = CellList{1, 1};
            // Of the texts set for these items, only this one holds the word "spare", which the
            // paging test searches for.
            part.subcategory = "Spare parts";
        }
        return make_catalog(std::move(items));
    }();
    return catalog;
}

struct Picker : BuilderFixture {
    std::string rifle;
    std::string magazine;

    // Each id is read right after the action that creates the instance, since the tests need it
    // for their queries.
    void SetUp() override {
        run(R"({"type":"setEquipment","location":"primary","itemId":"rifle"})");
        rifle = last_equipment();
        run(R"({"type":"addStack","itemId":"mag30","quantity":1,"cargo":false})");
        magazine = last_stack();
    }
    // ASSERT_TRUE returns from this helper only, so SetUp still goes on to its next line after a
    // failure; GoogleTest then skips the test body.
    void run(std::string_view text) {
        auto result = builder_session_apply(session, picker_catalog(), action(text));
        ASSERT_TRUE(result) << text << ": " << result.error().code;
    }
    std::expected<CatalogPage, CommandError> page(BuilderOptionsQuery const& query) {
        return builder_picker_page(draft(), picker_catalog(), query);
    }
    // Every page of the query, `limit` at a time, following the cursors.
    std::vector<std::string> all_pages(BuilderOptionsQuery query, std::uint64_t limit) {
        // Collects ids over all pages. The cursor is reset first, so a query that was used before
        // starts at the top again.
        std::vector<std::string> ids;
        query.limit = limit;
        query.cursor.reset();
        // The cap ends the loop even if the picker keeps handing out cursors; the collected list
        // would then differ from the expected one.
        for (int guard = 0; guard < 100; ++guard) {
            auto got = page(query);
            EXPECT_TRUE(got);
            if (!got)
                break;
            EXPECT_LE(got->items.size(), limit);
            for (auto const& view : got->items)
                ids.push_back(view.id);
            // The total counts the matches of the whole query, so it must be the same on each
            // page, whatever the limit and cursor.
            EXPECT_EQ(got->total, builder_picker_candidates(draft(), picker_catalog(), query, "").size());
            if (!got->next_cursor)
                break;
            // A cursor is the decimal index of the next item, which equals the number of items
            // read so far. Seven items by two give "2", "4", "6" and then no cursor.
            EXPECT_EQ(*got->next_cursor, std::to_string(ids.size()));
            query.cursor = got->next_cursor;
        }
        return ids;
    }
};

BuilderOptionsQuery of_kind(std::string kind) {
    BuilderOptionsQuery query;
    query.kind = std::move(kind);
    return query;
}

// Ids end in 0 to 4, in step with the five rounds of the catalog's first loop.
std::vector<std::string> numbered(std::string_view prefix) {
    std::vector<std::string> out;
    for (int i = 0; i < 5; ++i)
        out.push_back(fmt::format("{}{}", prefix, i));
    return out;
}

// The fold over the comma operator appends the lists from left to right, so the order of the
// arguments is the order of the result.
template <class... Lists>
std::vector<std::string> join(std::vector<std::string> first, Lists const&... rest) {
    (first.insert(first.end(), rest.begin(), rest.end()), ...);
    return first;
}

// The limits give both kinds of last page: seven items by two end on a page of one, while six by
// two or by three end on a full page.
TEST_F(Picker, EachKindPagesThroughItsCandidates) {
    auto equipment = of_kind("equipment");
    equipment.location = "primary";
    EXPECT_EQ(all_pages(equipment, 2), join({"itm-rifle", "itm-banner"}, numbered("itm-carbine-")));

    auto magazines = of_kind("magazine");
    magazines.equipment_id = rifle;
    EXPECT_EQ(all_pages(magazines, 2), join({"itm-mag30"}, numbered("itm-mag-")));

    auto loaded = of_kind("loadedAmmo");
    loaded.equipment_id = rifle;
    EXPECT_EQ(all_pages(loaded, 4), join({"itm-556"}, numbered("itm-ammo-")));

    auto attachments = of_kind("attachment");
    attachments.equipment_id = rifle;
    // In lower case, although the scopes name the slot "Sight": sockets match without regard to
    // case.
    attachments.socket = "sight";
    EXPECT_EQ(all_pages(attachments, 3), join({"itm-sight"}, numbered("itm-scope-")));

    auto spare = of_kind("spareAmmo");
    // Spare ammo is chosen for a carried magazine, so the query names a stack; loaded ammo above
    // names the equipment instead.
    spare.instance_id = magazine;
    EXPECT_EQ(all_pages(spare, 5), join({"itm-556"}, numbered("itm-ammo-")));

    auto transport = of_kind("transport");
    EXPECT_EQ(all_pages(transport, 3), join({"itm-truck", "itm-buggy"}, numbered("itm-car-")));

    for (auto kind : {"stack", "cargo"}) {
        auto ids = all_pages(of_kind(kind), 100);
        // The fixture's ten items with a footprint, five magazines and the parts.
        EXPECT_EQ(ids.size(), 10u + 5u + 130u) << kind;
        EXPECT_EQ(ids.front(), "itm-rifle") << kind;
        EXPECT_EQ(ids.back(), "itm-part-129") << kind;
    }
}

TEST_F(Picker, DefaultPagesAreSixtyAndTheLimitIsClamped) {
    auto parts = of_kind("stack");
    // Padding and mixed case must not matter: this still finds all 130 parts by their subcategory.
    parts.text = " spare PARTS ";
    auto first = page(parts);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->total, 130u);
    EXPECT_EQ(first->items.size(), 60u);
    EXPECT_EQ(first->items.front().id, "itm-part-0");
    EXPECT_EQ(first->next_cursor, "60");
    EXPECT_EQ(first->source_version, picker_catalog().generated_at());
    EXPECT_TRUE(first->tabs.empty());
    // 130 matches less the 120 skipped leave ten, and a page that reaches the end carries no
    // cursor.
    parts.cursor = "120";
    auto last = page(parts);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->items.size(), 10u);
    EXPECT_FALSE(last->next_cursor);
    // A cursor at or past the end is no error. The page is empty but still reports the full total.
    parts.cursor = "130";
    auto beyond = page(parts);
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->items.empty());
    EXPECT_EQ(beyond->total, 130u);
    EXPECT_FALSE(beyond->next_cursor);

    parts.cursor.reset();
    // Zero is raised to one and 500 is cut to 100, so a limit out of range is adjusted, not
    // refused.
    parts.limit = 0;
    EXPECT_EQ(page(parts)->items.size(), 1u);
    parts.limit = 500;
    EXPECT_EQ(page(parts)->items.size(), 100u);
    // The largest 64-bit value is a valid cursor. Adding the limit of 100 to it with wraparound
    // would give 99, so the end of the page must be worked out without overflow.
    parts.cursor = "18446744073709551615";
    EXPECT_TRUE(page(parts)->items.empty());
}

TEST_F(Picker, CursorsAndBounds) {
    auto query = of_kind("stack");
    // A leading plus and leading zeros are accepted, and all three spellings mean index 5.
    for (auto good : {"+5", "0005", "5"}) {
        query.cursor = good;
        auto got = page(query);
        ASSERT_TRUE(got) << good;
        EXPECT_EQ(got->items.front().id,
                  builder_picker_candidates(draft(), picker_catalog(), query, "")[5]->id);
    }
    // The last entry is one more than 64 bits can hold. Signs without digits, minus signs, spaces
    // and trailing letters are refused as well.
    for (auto bad : {"", "+", "-", "-5", " 5", "5 ", "5x", "18446744073709551616"}) {
        query.cursor = bad;
        auto got = page(query);
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(got.error().code, "invalid_cursor") << bad;
    }
    // The bad cursor serves as a probe: getting its error shows that the text had already passed
    // the bounds check.
    query.cursor = "x";
    query.text = std::string(96, 'a');
    EXPECT_EQ(page(query).error().code, "invalid_cursor") << "96 characters are within the bounds";
    // One field is too long in each round, so each bound is shown to work by itself.
    for (int field = 0; field < 4; ++field) {
        auto over = of_kind("transport");
        over.cursor = "x";
        // 96 spaces and one letter make 97 characters. The spaces count towards the bound although
        // the search disregards padding.
        if (field == 0)
            over.text = std::string(96, ' ') + "\u00e9";
        if (field == 1)
            over.equipment_id = std::string(129, 'e');
        if (field == 2)
            over.instance_id = std::string(129, 'i');
        if (field == 3)
            over.socket = std::string(129, 's');
        auto got = page(over);
        ASSERT_FALSE(got) << field;
        EXPECT_EQ(got.error().code, "invalid_picker") << "bounds come before the cursor";
        EXPECT_EQ(got.error().message, "The loadout choice request exceeds its safe bounds.");
    }
}

TEST_F(Picker, SearchAndSpotsTheDraftDoesNotHave) {
    auto loaded = of_kind("loadedAmmo");
    loaded.equipment_id = rifle;
    loaded.text = "special";
    auto label = page(loaded);
    ASSERT_TRUE(label);
    ASSERT_EQ(label->total, 1u) << "calibre labels are searched";
    EXPECT_EQ(label->items[0].id, "itm-ammo-0");

    // Each of these gives an empty page, not an error. Unlike sockets, kinds and locations must
    // match in case, and the rifle's id does not serve for spare ammo because it names equipment,
    // not a stack.
    std::vector<BuilderOptionsQuery> empty;
    empty.push_back(of_kind("Equipment"));
    empty.back().location = "primary";
    empty.push_back(of_kind("equipment"));
    empty.back().location = "Primary";
    empty.push_back(of_kind("magazine"));
    empty.back().equipment_id = "gone";
    empty.push_back(of_kind("spareAmmo"));
    empty.back().instance_id = rifle;
    empty.push_back(of_kind("loadout"));
    for (auto const& query : empty) {
        auto got = page(query);
        ASSERT_TRUE(got) << query.kind;
        EXPECT_EQ(got->total, 0u) << query.kind << " " << query.location;
    }

    // An unrelated problem of the instance keeps every attachment out.
    draft().equipment[0].attachments.push_back({"Muzzle", "itm-grip"});
    // The rifle's sight socket offered six choices in the paging test, so the zero here comes from
    // the entry pushed into the draft.
    auto attachments = of_kind("attachment");
    attachments.equipment_id = rifle;
    attachments.socket = "Sight";
    EXPECT_EQ(page(attachments)->total, 0u);
}

TEST(PickerQuery, DecodesObjectsAndShortArrays) {
    // The unknown member is skipped, and null is accepted for the cursor.
    auto object = json::decode_text<BuilderOptionsQuery>(
        R"({"kind":"stack","text":"x","cursor":null,"limit":5,"other":1})");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->kind, "stack");
    EXPECT_EQ(object->limit, 5u);
    // Array elements are taken by position, with the socket fifth. Fields after the end of a short
    // array stay unset.
    auto array = json::decode_text<BuilderOptionsQuery>(R"(["attachment","","e","","Sight"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->socket, "Sight");
    EXPECT_FALSE(array->cursor);
    // Nine elements are refused; the tests here use eight query fields.
    EXPECT_FALSE(json::decode_text<BuilderOptionsQuery>(R"(["a","","","","","","0",1,2])"));
    // Null is refused for the kind, though the cursor may have it. Negative and fractional limits
    // fail here in decoding, before any clamping could apply.
    EXPECT_FALSE(json::decode_text<BuilderOptionsQuery>(R"({"kind":null})"));
    EXPECT_FALSE(json::decode_text<BuilderOptionsQuery>(R"({"limit":-1})"));
    EXPECT_FALSE(json::decode_text<BuilderOptionsQuery>(R"({"limit":1.5})"));
}

} // namespace
} // namespace roost::testing
