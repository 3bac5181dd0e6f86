/*
 * Builds validation test data in layers: make_item fills the common fields, fixture_items adds
 * what sets each item apart, and make_catalog turns a list into a Catalog or aborts the run. Small
 * builders then make equipment and stacks that name those items by id, and clean_document joins
 * them. These links are plain strings, so renaming an item id or the bp instance in one place
 * breaks whatever points at it. The catalog from fixture_catalog is shared and const, while
 * documents are built afresh on each call, so a test can alter its own.
 */
#pragma once

// A small catalog that covers every rule of carry validation, and a clean
// loadout against it that validates with nothing to report.

#include "desktop-core/catalog/catalog.hpp"
#include "desktop-core/loadout/document.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace roost::testing {

// Serves as the default generated_at of a catalog and as the sourceVersion of clean_document, so
// the two agree unless a test passes another stamp.
inline constexpr char const* fixture_stamp = "2026-09-07";

// in_vendor starts as true, so an item that needs another value must set it afterwards, as itm-556
// does.
inline Item make_item(std::string id, std::string slug, std::string name, std::string tab) {
    Item item;
    item.id = std::move(id);
    item.slug = std::move(slug);
    item.name = std::move(name);
    item.tab = std::move(tab);
    item.in_vendor = true;
    return item;
}

inline std::vector<Item> fixture_items() {
    std::vector<Item> items;

    auto rifle = make_item("itm-rifle", "rifle", "Example Rifle", "weapons");
    rifle.subcategory = "Assault Rifle";
    rifle.calibre = "5.56";
    rifle.equip_slots = {{"Primary", "Secondary"}};
    rifle.slots = {{"Muzzle", "Sight", "Magazine"}};
    rifle.price = 1000;
    rifle.weight = 3.5;
    rifle.grid_size = CellList{4, 2};
    items.push_back(rifle);

    auto pistol = make_item("itm-pistol", "pistol", "Example Pistol", "weapons");
    pistol.subcategory = "Pistol";
    pistol.calibre = "9mm";
    pistol.equip_slots = {{"Sidearm"}};
    pistol.internal_magazine = true;
    pistol.capacity = 30;
    pistol.price = 300;
    pistol.weight = 0.8;
    items.push_back(pistol);

    auto mag = make_item("itm-mag30", "mag30", "Rifle Magazine", "attachments");
    mag.subcategory = "Magazines";
    mag.slot = "Magazine";
    mag.capacity = 30;
    mag.calibre = "5.56";
    // Names the weapon by its slug, rifle, not by its id, itm-rifle.
    mag.fits = {{"rifle"}};
    mag.max_stack = 1;
    mag.price = 50;
    mag.weight = 0.3;
    mag.grid_size = CellList{1, 2};
    items.push_back(mag);

    // Has the Magazine slot and a capacity like itm-mag30, but no subcategory, calibre, fits,
    // price or weight.
    auto loose = make_item("itm-mag-loose", "mag-loose", "Loose Magazine", "attachments");
    loose.slot = "Magazine";
    loose.capacity = 30;
    loose.max_stack = 1;
    loose.grid_size = CellList{1, 2};
    items.push_back(loose);

    auto ammo = make_item("itm-556", "ammo-556", "5.56 Round", "ammunition");
    ammo.calibre = "5.56";
    // Emptied rather than set to false, which is a third state beside true and false.
    ammo.in_vendor = std::nullopt;
    // The price buys amount rounds, and totals round up to whole purchases. In clean_document 30
    // loaded and 60 stacked rounds make 90, so 9 purchases or 1620.
    ammo.price = 180;
    ammo.amount = 10;
    ammo.vendor_categories = {{"ammo"}};
    ammo.max_stack = 120;
    ammo.weight = 0.01;
    ammo.grid_size = CellList{1, 1};
    items.push_back(ammo);

    auto ammo9 = make_item("itm-9mm", "ammo-9mm", "9mm Round", "ammunition");
    ammo9.calibre = "9mm";
    ammo9.price = 100;
    ammo9.max_stack = 60;
    ammo9.weight = 0.01;
    ammo9.grid_size = CellList{1, 1};
    items.push_back(ammo9);

    auto sight = make_item("itm-sight", "sight", "Red Dot", "attachments");
    sight.subcategory = "Sights";
    sight.slot = "Sight";
    sight.fits = {{"rifle"}};
    sight.price = 200;
    sight.weight = 0.2;
    items.push_back(sight);

    // A universal item with the Muzzle slot, the same shape as itm-brake in the fittings test,
    // which is reported as compatibility_unresolved.
    auto can = make_item("itm-can", "suppressor", "Suppressor", "attachments");
    can.subcategory = "Muzzles";
    can.slot = "Muzzle";
    can.fits_any = true;
    items.push_back(can);

    // Fits any weapon, yet itm-rifle lists no Underbarrel socket to put it in.
    auto grip = make_item("itm-grip", "grip", "Grip", "attachments");
    grip.slot = "Underbarrel";
    grip.fits_any = true;
    items.push_back(grip);

    auto pack = make_item("itm-pack", "pack", "Field Pack", "equipment");
    pack.equip_slots = {{"Backpack"}};
    pack.compartments = {{CellList{3, 5}, CellList{2, 2}}};
    pack.weapon_slings = 1;
    pack.price = 500;
    pack.weight = 1.0;
    items.push_back(pack);

    // A backpack with no compartments set, in contrast to itm-pack.
    auto bare = make_item("itm-bare-pack", "bare-pack", "Bare Pack", "equipment");
    bare.equip_slots = {{"Backpack"}};
    items.push_back(bare);

    auto pouch = make_item("itm-pouch", "pouch", "Belt Pouch", "equipment");
    pouch.equip_slots = {{"Traversal"}};
    pouch.compartments = {{CellList{2, 2}}};
    items.push_back(pouch);

    auto vest = make_item("itm-vest", "vest", "Chest Rig", "equipment");
    vest.equip_slots = {{"Vest"}};
    vest.quick_slots = 3;
    items.push_back(vest);

    auto bandage = make_item("itm-bandage", "bandage", "Bandage", "equipment");
    bandage.max_stack = 10;
    bandage.price = 20;
    bandage.weight = 0.1;
    bandage.grid_size = CellList{1, 1};
    items.push_back(bandage);

    auto grenade = make_item("itm-grenade", "grenade", "Grenade", "throwables");
    grenade.max_stack = 3;
    grenade.grid_size = CellList{1, 1};
    items.push_back(grenade);

    auto flare = make_item("itm-flare", "flare", "Flare", "deployables");
    flare.grid_size = CellList{1, 1};
    items.push_back(flare);

    auto wip = make_item("itm-wip", "wip-thing", "Prototype", "equipment");
    wip.wip = true;
    wip.max_stack = 5;
    wip.grid_size = CellList{1, 1};
    items.push_back(wip);

    auto truck = make_item("itm-truck", "truck", "Supply Truck", "vehicles");
    truck.compartments = {{CellList{4, 4}}};
    truck.price = 5000;
    truck.weight = 3000.0;
    items.push_back(truck);

    auto buggy = make_item("itm-buggy", "buggy", "Buggy", "vehicles");
    items.push_back(buggy);

    auto crate = make_item("itm-crate", "crate", "Crate", "equipment");
    // The two stack limits differ, 1 here and 4 for vehicles, so reading the wrong one changes the
    // result.
    crate.max_stack = 1;
    crate.vehicle_stack = 4;
    crate.grid_size = CellList{2, 2};
    items.push_back(crate);

    auto helmet = make_item("itm-helmet", "helmet", "Helmet", "equipment");
    helmet.equip_slots = {{"Helmet"}};
    helmet.unlock = Unlock{"medic", 5, 15000};
    items.push_back(helmet);

    auto banner = make_item("itm-banner", "banner", "Banner", "equipment");
    banner.subcategory = "Banner";
    banner.equip_slots = {{"Primary", "Specialist"}};
    items.push_back(banner);

    // A weapon whose one equip slot is Helmet, with a lower-case subcategory where itm-pistol has
    // Pistol.
    auto odd = make_item("itm-odd-gun", "odd-gun", "Helmet Gun", "weapons");
    odd.subcategory = "pistol";
    odd.calibre = "9mm";
    odd.equip_slots = {{"Helmet"}};
    items.push_back(odd);

    auto charm = make_item("itm-charm", "charm", "Charm", "equipment");
    charm.equip_slots = {{""}};
    items.push_back(charm);

    return items;
}

inline Catalog make_catalog(std::vector<Item> items, std::string stamp = fixture_stamp) {
    CatalogWire wire;
    wire.generated_at = std::move(stamp);
    // These seven tabs cover those that fixture_items uses, and are declared whatever items are
    // passed.
    wire.tabs = {{"weapons", "Weapons"},        {"ammunition", "Ammunition"}, {"attachments", "Attachments"},
                 {"equipment", "Equipment"},    {"vehicles", "Vehicles"},     {"throwables", "Throwables"},
                 {"deployables", "Deployables"}};
    wire.items = std::move(items);
    auto catalog = Catalog::create(std::move(wire));
    // On refusal there is no catalog to return, so the reason is recorded as a test failure before
    // the process aborts, which also ends the remaining tests.
    if (!catalog) {
        ADD_FAILURE() << "fixture catalog refused: " << catalog_error_message(catalog.error());
        std::abort();
    }
    return std::move(*catalog);
}

// Built on the first call and then shared by reference, so later calls skip the build.
inline Catalog const& fixture_catalog() {
    static Catalog const catalog = make_catalog(fixture_items());
    return catalog;
}

inline EquipmentInstance loaded_rifle() {
    EquipmentInstance rifle;
    rifle.instance_id = "gun-1";
    rifle.item_id = "itm-rifle";
    rifle.location = EquipmentLocation::plain(EquipmentLocationKind::primary);
    // Both counts are 30, the capacity of itm-mag30, and the round has the same 5.56 calibre as
    // the rifle and the magazine.
    rifle.magazine = MagazineState{"itm-mag30", 30, 30, "itm-556"};
    return rifle;
}

inline EquipmentInstance field_pack() {
    EquipmentInstance pack;
    pack.instance_id = "bp";
    pack.item_id = "itm-pack";
    pack.location = EquipmentLocation::plain(EquipmentLocationKind::backpack);
    return pack;
}

// The compartment is written as the container's instance id, a colon and a number, as in bp:0 for
// field_pack.
inline CarriedStack placed_stack(std::string id, std::string item, std::uint32_t quantity,
                                 std::string compartment, std::uint16_t x, std::uint16_t y) {
    CarriedStack stack;
    stack.instance_id = std::move(id);
    stack.item_id = std::move(item);
    stack.quantity = quantity;
    stack.placement = Placement{std::move(compartment), x, y, false};
    return stack;
}

// Validates as referenceChecked with no issues at all.
inline LoadoutDocument clean_document() {
    LoadoutDocument document;
    document.id = "doc-1";
    document.name = "Rifleman";
    document.sourceVersion = fixture_stamp;
    document.equipment = {loaded_rifle(), field_pack()};
    // Both items take one cell, so columns 0 and 1 do not overlap, and 5 and 60 stay under the
    // stack limits of 10 and 120.
    document.stacks = {placed_stack("st-bandage", "itm-bandage", 5, "bp:0", 0, 0),
                       placed_stack("st-ammo", "itm-556", 60, "bp:0", 1, 0)};
    return document;
}

} // namespace roost::testing
