/*
 * Checks the rules that single edit actions must pass, mostly by sending the page's JSON through
 * the session and reading the draft or the error code. An action can be refused by its own rule,
 * such as "invalid_name", or afterwards by the bounds of the whole document, as
 * "invalid_document"; either way the draft keeps its earlier value. States that no action can
 * produce are written into the draft directly, and a few rules are called without a session. Items
 * may be named by slug or by id, while the draft stores the id.
 */
#include "base/text.hpp"
#include "builder_fixture.hpp"

#include <fmt/format.h>

namespace roost::testing {
namespace {

using EditRules = BuilderFixture;

// The name goes through the JSON writer, so tabs, quotes and characters outside ASCII arrive as a
// valid string.
std::string set_name(std::string const& name) {
    std::string quoted;
    json::append_string(quoted, name);
    return R"({"type":"setName","name":)" + quoted + "}";
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST_F(EditRules, NamesAreTrimmedAndCountedInCharacters) {
    must(set_name("  Scout  "));
    EXPECT_EQ(draft().name, "Scout");
    // U+3000 is the ideographic space. Trimming removes it like the tab and the space, which
    // leaves nothing of the name.
    auto blank = apply(set_name(" \t\u3000"));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().code, "invalid_name");
    EXPECT_EQ(blank.error().field, "name");
    // In UTF-8 this character takes two bytes, so 96 of them are 192 bytes and still pass. One
    // more character is refused even in plain ASCII.
    must(set_name(repeat("\u00e9", 96)));
    EXPECT_EQ(error_code(apply(set_name(repeat("a", 97)))), "invalid_name");
    // Within the name rule, past the document's byte bound.
    auto wide = apply(set_name(repeat("\U0001F600", 96)));
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().code, "invalid_document");
    EXPECT_EQ(wide.error().message, "document text exceeds bounds");
    EXPECT_EQ(draft().name, repeat("\u00e9", 96));
}

TEST_F(EditRules, DescriptionTagsAndPreferences) {
    must(R"({"type":"setDescription","description":")" + repeat("d", 4096) + "\"}");
    auto long_text = apply(R"({"type":"setDescription","description":")" + repeat("d", 4097) + "\"}");
    ASSERT_FALSE(long_text);
    EXPECT_EQ(long_text.error().code, "description_too_long");
    EXPECT_EQ(long_text.error().field, "description");
    // Unlike the name, the description may be emptied.
    must(R"({"type":"setDescription","description":""})");

    std::string tags = "[";
    for (int i = 0; i < 33; ++i)
        tags += (i ? ",\"t" : "\"t") + std::to_string(i) + "\"";
    tags += "]";
    // Sets a known tag first, so the check after the refusal can tell that the old list is still
    // there.
    must(R"({"type":"setTags","tags":["x"]})");
    auto too_many = apply(R"({"type":"setTags","tags":)" + tags + "}");
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().code, "invalid_document");
    EXPECT_EQ(too_many.error().message, "tags exceed bounds");
    EXPECT_EQ(draft().tags, std::vector<std::string>{"x"});

    // Zero is allowed for both, and -0.0 passes as well because it does not compare less than
    // zero.
    must(
        R"({"type":"setPreferences","budget":0,"weightTarget":-0.0,"unlockLevels":{"medic":3},"goals":["g"]})");
    EXPECT_EQ(draft().preferences.budget, 0);
    EXPECT_EQ(draft().preferences.unlockLevels.at("medic"), 3u);
    for (auto bad : {R"({"type":"setPreferences","weightTarget":-1,"unlockLevels":{},"goals":[]})",
                     R"({"type":"setPreferences","budget":-5,"unlockLevels":{},"goals":[]})"})
        EXPECT_EQ(error_code(apply(bad)), "invalid_preference") << bad;
    // NaN cannot be written as JSON; the rule is reached directly.
    LoadoutDocument copy = draft();
    // Every ordered comparison with NaN is false, so a check for "less than 0" alone would accept
    // it.
    BuilderAction nan{BuilderAction::SetPreferences{std::nullopt, std::nan(""), {}, {}}};
    EXPECT_EQ(error_code(builder_apply_action(copy, catalog, nan)), "invalid_preference");
}

TEST_F(EditRules, LocationsResolveExactly) {
    struct Case {
        char const* text;
        bool ok;
        EquipmentLocation location;
    };
    // Names match exactly, including case. The sling number may have a plus sign or leading zeros
    // and must lie in 0 to 255, with nothing after it. Whether the backpack offers that sling is a
    // separate check made when equipping.
    Case const cases[] = {
        {"primary", true, EquipmentLocation::plain(EquipmentLocationKind::primary)},
        {"traversal", true, EquipmentLocation::plain(EquipmentLocationKind::traversal)},
        {"sling0", true, EquipmentLocation::sling(0)},
        {"sling+2", true, EquipmentLocation::sling(2)},
        {"sling007", true, EquipmentLocation::sling(7)},
        {"sling255", true, EquipmentLocation::sling(255)},
        {"Primary", false, {}},
        {"sling", false, {}},
        {"sling+", false, {}},
        {"sling-1", false, {}},
        {"sling256", false, {}},
        {"sling1x", false, {}},
        {"other", false, {}},
        {"", false, {}},
    };
    for (auto const& c : cases) {
        auto resolved = builder_location_resolve(c.text);
        EXPECT_EQ(resolved.has_value(), c.ok) << c.text;
        if (c.ok && resolved) {
            EXPECT_EQ(*resolved, c.location) << c.text;
        }
        if (!c.ok && !resolved) {
            EXPECT_EQ(resolved.error().message, "Equipment location is invalid.");
        }
    }
}

TEST_F(EditRules, EquippingChecksSlotsAndReplacesTheOccupant) {
    must(R"({"type":"setEquipment","location":"primary","itemId":"rifle"})");
    ASSERT_EQ(draft().equipment.size(), 1u);
    EXPECT_EQ(draft().equipment[0].item_id, "itm-rifle") << "the id is stored, never the slug";
    std::string const first = last_equipment();

    auto wrong = apply(R"({"type":"setEquipment","location":"primary","itemId":"itm-pistol"})");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, "wrong_slot");
    EXPECT_EQ(wrong.error().message, "Example Pistol is not declared for primary.");
    ASSERT_EQ(draft().equipment.size(), 1u);
    EXPECT_EQ(last_equipment(), first) << "a refused swap keeps the occupant";

    // The banner takes the rifle's place as a new instance: still one piece of equipment, but with
    // another id.
    must(R"({"type":"setEquipment","location":"primary","itemId":"banner"})");
    ASSERT_EQ(draft().equipment.size(), 1u);
    EXPECT_NE(last_equipment(), first);
    EXPECT_EQ(error_code(apply(R"({"type":"setEquipment","location":"primary","itemId":"nope"})")),
              "missing_item");
    // A null item empties the location. The refused "nope" before it had left the banner there.
    must(R"({"type":"setEquipment","location":"primary","itemId":null})");
    EXPECT_TRUE(draft().equipment.empty());
    EXPECT_EQ(error_code(apply(R"({"type":"setEquipment","location":"Primary","itemId":"rifle"})")),
              "invalid_location");
}

TEST_F(EditRules, SlingsNeedTheFirstBackpackAndSecondaryWeapons) {
    // No backpack is worn yet, so not even sling 0 exists.
    auto sling = apply(R"({"type":"setEquipment","location":"sling0","itemId":"rifle"})");
    ASSERT_FALSE(sling);
    EXPECT_EQ(sling.error().message, "Example Rifle is not declared for sling0.");
    must(R"({"type":"setEquipment","location":"backpack","itemId":"pack"})");
    must(R"({"type":"setEquipment","location":"sling0","itemId":"rifle"})");
    // With this pack sling 0 is accepted and sling 1 is not.
    EXPECT_EQ(error_code(apply(R"({"type":"setEquipment","location":"sling1","itemId":"rifle"})")),
              "wrong_slot");

    auto items = fixture_items();
    // Raises the pack's declared slings to 10 in a separate catalog. The draft refers to the pack
    // by id, so the same equipment can be checked against it.
    for (auto& item : items)
        if (item.id == "itm-pack")
            item.weapon_slings = 10;
    Catalog const wide = make_catalog(items);
    auto const& equipment = draft().equipment;
    Item const& rifle = *wide.find_by_id("itm-rifle");
    EXPECT_TRUE(builder_slot_candidates(wide, equipment, rifle, EquipmentLocation::sling(7)));
    // Sling 8 would be the ninth. It is refused although the pack now declares 10, so the declared
    // number does not lift the limit of eight.
    EXPECT_FALSE(builder_slot_candidates(wide, equipment, rifle, EquipmentLocation::sling(8)));
    // Sling 0 exists and is in range, so the refusal is due to the pistol itself.
    EXPECT_FALSE(builder_slot_candidates(wide, equipment, *wide.find_by_id("itm-pistol"),
                                         EquipmentLocation::sling(0)));
}

TEST_F(EditRules, ReplacingTheBackpackTakesBackItsPlacementsAndQuickSlots) {
    must(R"({"type":"setEquipment","location":"backpack","itemId":"pack"})");
    std::string const bag = last_equipment();
    must(R"({"type":"setEquipment","location":"vest","itemId":"vest"})");
    std::string const vest = last_equipment();
    must(R"({"type":"addStack","itemId":"bandage","quantity":5,"cargo":false})");
    std::string const stack = last_stack();
    // The compartment id is the bag's instance id followed by `:0`, so the placement loses its
    // meaning once that bag is gone.
    must(R"({"type":"placeStack","instanceId":")" + stack + R"(","compartmentId":")" + bag +
         R"(:0","x":0,"y":0})");
    must(R"({"type":"setQuickSlot","instanceId":")" + bag + R"(","slot":0})");
    must(R"({"type":"setQuickSlot","instanceId":")" + vest + R"(","slot":1})");
    // A second backpack instance that only a stored document could hold.
    draft().equipment.push_back({"bag-2",
                                 "itm-bare-pack",
                                 EquipmentLocation::plain(EquipmentLocationKind::backpack),
                                 {},
                                 {},
                                 {},
                                 {}});
    draft().stacks.push_back(
        {"other", "itm-bandage", 1, Placement{"bag-2:0", 0, 0, false}, StackUnit::base, {}});

    // The new pack gets an instance id of its own, so neither old placement could refer to it.
    // Both stacks stay in the draft, unplaced.
    must(R"({"type":"setEquipment","location":"backpack","itemId":"bare-pack"})");
    auto bags = std::ranges::count_if(draft().equipment, [](EquipmentInstance const& piece) {
        return piece.location.kind == EquipmentLocationKind::backpack;
    });
    EXPECT_EQ(bags, 1) << "every earlier backpack goes";
    EXPECT_FALSE(draft().stacks[0].placement);
    EXPECT_FALSE(draft().stacks[1].placement);
    ASSERT_EQ(draft().quickSlots.size(), 1u) << "the removed bag loses its quick slot";
    // The vest was not replaced, so its entry survives with the same instance id.
    EXPECT_EQ(draft().quickSlots[0].instance_id, vest);
}

TEST_F(EditRules, TheInstanceLimitSparesReplacements) {
    must(R"({"type":"setEquipment","location":"primary","itemId":"rifle"})");
    // Fills the draft to the limit directly. The rifle counts too, so the loop relies on the
    // builder's own count and not on the number of stacks.
    while (builder_physical_instance_count(draft()) < builder_instance_limit)
        draft().stacks.push_back(
            {"s" + std::to_string(draft().stacks.size()), "itm-bandage", 1, {}, StackUnit::base, {}});
    // The banner replaces the rifle and the total stays at the limit. The helmet would go to an
    // empty location and add one.
    must(R"({"type":"setEquipment","location":"primary","itemId":"banner"})");
    EXPECT_EQ(error_code(apply(R"({"type":"setEquipment","location":"helmet","itemId":"helmet"})")),
              "instance_limit");
}

TEST_F(EditRules, MagazinesAndLoadedAmmunition) {
    must(R"({"type":"setEquipment","location":"primary","itemId":"rifle"})");
    std::string const rifle = last_equipment();
    // `item` is inserted as raw JSON, so callers pass their own quotes, or null to remove the
    // magazine. The doubled braces are fmt's way to write a single one.
    auto set_magazine = [&](std::string_view item) {
        return apply(fmt::format(R"({{"type":"setMagazine","equipmentId":"{}","itemId":{}}})", rifle, item));
    };
    auto load = [&](std::string_view item, unsigned rounds) {
        return apply(fmt::format(R"({{"type":"setLoadedAmmo","equipmentId":"{}","itemId":{},"rounds":{}}})",
                                 rifle, item, rounds));
    };
    EXPECT_EQ(error_code(set_magazine("\"itm-sight\"")), "invalid_magazine");
    auto loose = set_magazine("\"mag-loose\"");
    ASSERT_FALSE(loose);
    EXPECT_EQ(loose.error().message, "Loose Magazine is not confirmed for Example Rifle.");
    // Its fits name the weapon's slug, not its id.
    ASSERT_TRUE(set_magazine("\"mag30\""));
    // The capacity of 30 comes with the magazine, which starts with no rounds and no ammunition
    // type.
    EXPECT_EQ(draft().equipment[0].magazine, (MagazineState{"itm-mag30", 30, 0, std::nullopt}));

    EXPECT_EQ(error_code(load("\"bandage\"", 10)), "invalid_ammo");
    auto nine = load("\"ammo-9mm\"", 10);
    ASSERT_FALSE(nine);
    EXPECT_EQ(nine.error().message, "9mm Round is not confirmed for Example Rifle.");
    // One round more than the magazine holds. The next load, of exactly 30, is accepted.
    EXPECT_EQ(error_code(load("\"ammo-556\"", 31)), "invalid_magazine_load");
    ASSERT_TRUE(load("\"ammo-556\"", 30));
    // The load is recorded in two places, on the magazine and as the weapon's loaded ammunition,
    // and the two have to agree.
    EXPECT_EQ(draft().equipment[0].magazine, (MagazineState{"itm-mag30", 30, 30, "itm-556"}));
    EXPECT_EQ(draft().equipment[0].loaded_ammo, (AmmoState{"itm-556", 30}));

    // Set by hand, so the following lines can show that changing the magazine clears the loaded
    // rounds but not the chambered one.
    draft().equipment[0].chambered = AmmoState{"itm-556", 1};
    ASSERT_TRUE(set_magazine("\"mag30\""));
    EXPECT_FALSE(draft().equipment[0].loaded_ammo) << "a new magazine is empty";
    EXPECT_TRUE(draft().equipment[0].chambered) << "the chambered round stays";
    ASSERT_TRUE(load("\"ammo-556\"", 10));
    // Loading zero rounds unloads: the loaded ammunition is removed, while the magazine stays with
    // a count of 0.
    ASSERT_TRUE(load("\"ammo-556\"", 0));
    EXPECT_FALSE(draft().equipment[0].loaded_ammo);
    EXPECT_EQ(draft().equipment[0].magazine->loaded_rounds, 0u);

    ASSERT_TRUE(set_magazine("null"));
    EXPECT_FALSE(draft().equipment[0].magazine);
    // The weapon has no magazine at this point, yet the answer is about the quantity, so that
    // limit is checked first.
    EXPECT_EQ(error_code(load("\"ammo-556\"", 1'000'001)), "invalid_quantity");
    EXPECT_EQ(error_code(apply(R"({"type":"setMagazine","equipmentId":"gone","itemId":"mag30"})")),
              "missing_equipment");
}

TEST_F(EditRules, AttachmentsReplaceTheirSocketAndPassTheFittingsCheck) {
    must(R"({"type":"setEquipment","location":"primary","itemId":"rifle"})");
    std::string const rifle = last_equipment();
    auto attach = [&](std::string_view socket, std::string_view item) {
        return apply(fmt::format(R"({{"type":"setAttachment","equipmentId":"{}","socket":"{}","itemId":{}}})",
                                 rifle, socket, item));
    };
    ASSERT_TRUE(attach("Sight", "\"sight\""));
    // Socket names are compared without regard to case. The second attachment replaces the first
    // and brings its own spelling, "sight".
    ASSERT_TRUE(attach("sight", "\"sight\""));
    ASSERT_EQ(draft().equipment[0].attachments.size(), 1u);
    EXPECT_EQ(draft().equipment[0].attachments[0], (AttachmentInstance{"sight", "itm-sight"}));
    auto grip = attach("Underbarrel", "\"grip\"");
    ASSERT_FALSE(grip);
    EXPECT_EQ(grip.error().code, "unknown_socket");
    EXPECT_EQ(error_code(attach("", "\"sight\"")), "invalid_socket");
    // An empty name and one of 129 characters are refused as names, before it matters whether the
    // weapon has such a socket.
    EXPECT_EQ(error_code(attach(repeat("s", 129), "\"sight\"")), "invalid_socket");
    ASSERT_TRUE(attach("SIGHT", "null"));
    EXPECT_TRUE(draft().equipment[0].attachments.empty());
}

TEST_F(EditRules, QuickSlotsComeFromTheLargestVestAndStaySorted) {
    must(R"({"type":"addStack","itemId":"bandage","quantity":1,"cargo":false})");
    std::string const a = last_stack();
    must(R"({"type":"addStack","itemId":"grenade","quantity":1,"cargo":false})");
    std::string const b = last_stack();
    auto slot = [&](std::string const& id, std::string_view number) {
        return apply(fmt::format(R"({{"type":"setQuickSlot","instanceId":"{}","slot":{}}})", id, number));
    };
    // Without a vest there is no quick slot to offer, so even slot 0 is refused.
    EXPECT_EQ(error_code(slot(a, "0")), "quickslot_unverified");
    must(R"({"type":"setEquipment","location":"vest","itemId":"vest"})");
    ASSERT_TRUE(slot(a, "2"));
    ASSERT_TRUE(slot(b, "0"));
    EXPECT_EQ(error_code(slot(a, "3")), "quickslot_unverified") << "the vest offers 0 to 2";
    // Stack a moves from slot 2 to slot 0, and b loses slot 0 to it. One entry remains, since a
    // stack holds one slot and a slot one stack.
    ASSERT_TRUE(slot(a, "0")) << "takes slot 0 from the other stack";
    ASSERT_EQ(draft().quickSlots.size(), 1u);
    ASSERT_TRUE(slot(b, "1"));
    // The list is compared in order, by slot number.
    EXPECT_EQ(draft().quickSlots, (std::vector<QuickSlotRef>{{0, a}, {1, b}}));
    ASSERT_TRUE(slot(a, "null"));
    EXPECT_EQ(draft().quickSlots, (std::vector<QuickSlotRef>{{1, b}}));
    EXPECT_EQ(error_code(slot("gone", "0")), "missing_instance");
}

// The vehicle already chosen keeps its plan, placed cargo and all; another
// vehicle takes the cargo along unplaced, under a new identity.
TEST_F(EditRules, TransportKeepsItsPlanUntilAnotherVehicleIsChosen) {
    EXPECT_EQ(error_code(apply(R"({"type":"setTransport","itemId":"crate"})")), "invalid_transport");
    must(R"({"type":"setTransport","itemId":"truck"})");
    std::string const first = draft().transport->instance_id;
    must(R"({"type":"addStack","itemId":"crate","quantity":2,"cargo":true})");
    std::string const crate = draft().transport->cargo[0].stack.instance_id;
    must(R"({"type":"placeStack","instanceId":")" + crate + R"(","compartmentId":")" + first +
         R"(:0","x":0,"y":0})");
    LoadoutDocument const placed = draft();
    std::size_t const steps = session.undo_history.size();
    // The vehicle is compared after the lookup, so its slug and its id both count as the one
    // already chosen.
    for (std::string const same : {"truck", "itm-truck"}) {
        ASSERT_TRUE(apply(R"({"type":"setTransport","itemId":")" + same + R"("})"));
        EXPECT_EQ(draft(), placed) << same;
        EXPECT_EQ(session.undo_history.size(), steps) << "nothing changed, nothing recorded";
    }
    must(R"({"type":"setTransport","itemId":"buggy"})");
    EXPECT_NE(draft().transport->instance_id, first);
    ASSERT_EQ(draft().transport->cargo.size(), 1u);
    // The old placement names a compartment of the first vehicle, whose instance id no longer
    // exists. It is cleared on the entry and on the stack inside it.
    EXPECT_FALSE(draft().transport->cargo[0].placement);
    EXPECT_FALSE(draft().transport->cargo[0].stack.placement);
    must(R"({"type":"setTransport","itemId":null})");
    EXPECT_FALSE(draft().transport);
}

TEST_F(EditRules, MagazineCalibreNeedsOneCalibreAmongItsWeapons) {
    auto items = fixture_items();
    auto& mag = items.emplace_back(make_item("itm-mixed", "mixed", "Mixed Magazine", "attachments"));
    mag.fits = {{"rifle", "pistol", "charm"}};
    Catalog const mixed = make_catalog(items);
    // The rifle on its own would give 5.56, as for the next magazine. Naming the other weapons
    // beside it leaves no single calibre, and the answer is none rather than a guess.
    EXPECT_EQ(magazine_verified_calibre(mixed, *mixed.find_by_id("itm-mixed")), std::nullopt);
    EXPECT_EQ(magazine_verified_calibre(catalog, *catalog.find_by_id("itm-mag30")), "5.56");
    // The function looks only at the weapons an item fits, not at whether it is a magazine, so a
    // sight gets a calibre too.
    EXPECT_EQ(magazine_verified_calibre(catalog, *catalog.find_by_id("itm-sight")), "5.56");
    EXPECT_EQ(magazine_verified_calibre(catalog, *catalog.find_by_id("itm-can")), std::nullopt);
}

} // namespace
} // namespace roost::testing
