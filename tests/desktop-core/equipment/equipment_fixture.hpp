/*
 * Supplies ballistics by value, so a test may change its copy, and one parsed catalog by constant
 * reference, shared by all callers. `fixture_ballistics` starts from the built-in set and appends
 * to it, while the catalog comes from JSON text held in this header. Entries refer to each other
 * by key: a weapon's class names a hitbox table and its calibre names a calibre entry. The two
 * sniper rifles appear in both data sets under the same IDs and slugs.
 */
#pragma once

// The equipment analyses' shared fixtures: the stored ballistics data set
// with a few weapons of known figures added, and a small catalog whose items
// cover the comparison, the sniper table and one optimizer candidate.

#include "app-native/data.hpp"
#include "base/try.hpp"
#include "desktop-core/catalog/catalog.hpp"

#include <gtest/gtest.h>
#include <string>

namespace roost::testing {

// The slug is copied into `slug` first and moved into `name` second; the other way round, the copy
// would be taken from a moved-from string. The falloff stays at 1 up to 300, so distance costs
// nothing unless a caller replaces it.
inline WeaponB fixture_weapon(std::string id, std::string slug, std::string subcategory, std::string calibre,
                              double rpm, double velocity) {
    WeaponB weapon;
    weapon.id = std::move(id);
    weapon.slug = slug;
    weapon.name = std::move(slug);
    weapon.subcategory = std::move(subcategory);
    weapon.calibre = std::move(calibre);
    weapon.rounds_per_minute = rpm;
    weapon.muzzle_velocity = velocity;
    weapon.falloff = {{0, 1}, {300, 1}};
    return weapon;
}

inline Ballistics stored_ballistics() {
    return MUST(ballistics_read_builtin());
}

// The stored set plus a shotgun of class multiplier 0.99 and the sniper
// rifles of the zeroing tables.
inline Ballistics fixture_ballistics() {
    // This is a copy of its own, so the additions do not reach what `stored_ballistics` returns
    // elsewhere.
    Ballistics data = stored_ballistics();
    HitboxTable shotgun;
    // Walking the loaded hit locations gives each of them an entry, so the multiplier is 0.99
    // wherever a pellet lands.
    for (auto const& location : data.hit_locations)
        shotgun[location.key] = 0.99;
    data.hitboxes["Test Shotgun"] = shotgun;
    auto buck = fixture_weapon("Id.Test.Shotgun", "test-shotgun", "Shotgun", "7mmBuck", 120, 480);
    buck.weapon_class = "Test Shotgun";
    buck.falloff = {{0, 1}, {30, 1}};
    data.weapons.push_back(buck);
    auto marksman =
        fixture_weapon("Id.Test.Marksman880", "marksman-880", "Sniper Rifle", "762x54mm", 60, 880);
    marksman.effective_range = 500;
    // The spread is set to zero for this rifle only; the next one keeps the default of its type.
    marksman.accuracy_moa = 0;
    data.weapons.push_back(marksman);
    auto sniper = fixture_weapon("Id.Test.Sniper865", "sniper-865", "Sniper Rifle", "762x54mm", 30, 865);
    sniper.effective_range = 500;
    data.weapons.push_back(sniper);
    // Weapons whose damage is their falloff multiplier alone.
    Calibre unit;
    // `key` repeats the map key used below. With a base damage of 1 and a hitbox table of ones,
    // the falloff is the only factor left that changes with range.
    unit.key = "UnitCal";
    unit.base_damage = 1;
    unit.combat["FMJ"] = RoundCombat{1, 1, {}};
    data.calibres["UnitCal"] = unit;
    HitboxTable ones;
    for (auto const& location : data.hit_locations)
        ones[location.key] = 1;
    data.hitboxes["Unit"] = ones;
    auto curved = fixture_weapon("Id.Test.FalloffA", "falloff-a", "Test", "UnitCal", 60, 1000);
    curved.weapon_class = "Unit";
    // Each pair is a range and a multiplier: full damage up to 200, 0.6 at 300 and 0.1 at 1200.
    curved.falloff = {{0, 1}, {200, 1}, {300, 0.6}, {1200, 0.1}};
    data.weapons.push_back(curved);
    // The copy keeps the class and calibre of the first weapon, so only its identity and curve
    // have to be replaced.
    auto late = curved;
    late.id = "Id.Test.FalloffB";
    late.slug = late.name = "falloff-b";
    // This curve begins at 500, which leaves shorter ranges in front of its first point.
    late.falloff = {{500, 1}, {1200, 0.2}};
    data.weapons.push_back(late);
    return data;
}

// The text is static, so the returned reference stays valid. Some entries are uneven on purpose:
// the AK74 has an empty subcategory and a blank calibre label, and the second sniper rifle lists
// its zeroing from far to near and has no range attributes.
inline std::string const& fixture_catalog_document() {
    static std::string const text =
        R"json({"generatedAt":"2026-09-07","tabs":{"weapons":"Weapons","armor":"Armour",
"attachments":"Attachments","ammunition":"Ammunition","equipment":"Equipment"},"items":[
{"id":"Id.Item.M4","slug":"m4","name":"M4","tab":"weapons","category":"Item.Category.Weapon",
 "subcategory":"Assault Rifle","price":1250,"weight":3.5,"gridSize":[2,1],"calibre":"556mm",
 "calibreLabel":"5.56mm","role":"Infantry","unlock":{"role":"Infantry","level":3},
 "equipSlots":["Primary","Secondary"],"ammoSlug":"556mm-fmj","slots":["Magazine"],"capacity":30,
 "durability":100,"maxStack":1,"inVendor":true},
{"id":"Id.Item.AK74","slug":"ak74","name":"AK74","tab":"weapons","category":"Item.Category.Weapon",
 "subcategory":"","price":2000,"weight":3.5,"gridSize":[5,2],"calibre":"545mm","calibreLabel":" ",
 "role":"None","unlock":{"role":"Career","level":25},"equipSlots":["Primary"],"ammoSlug":"545mm-fmj",
 "durability":80,"maxStack":1,"inVendor":true},
{"id":"Id.Item.Helmet2","slug":"helmet-2","name":"Level 2 Helmet","tab":"armor",
 "category":"Item.Category.Helmet","equipSlots":["Helmet"],"price":800,"weight":1.2,"inVendor":true},
{"id":"Id.Item.Helmet3","slug":"helmet-3","name":"Level 3 Helmet","tab":"armor",
 "category":"Item.Category.Helmet","equipSlots":["Helmet"],"price":1200,"weight":1.4,"inVendor":true},
{"id":"Id.Test.Marksman880","slug":"marksman-880","name":"Marksman 880","tab":"weapons",
 "subcategory":"Sniper Rifle","zeroing":[100,300],"attributes":{"MinZeroingRange":100,"MaxZeroingRange":300}},
{"id":"Id.Test.Sniper865","slug":"sniper-865","name":"Sniper 865","tab":"weapons",
 "subcategory":"Sniper Rifle","zeroing":[800,200]},
{"id":"Id.Test.Scope","slug":"scope-8x","name":"8x Scope","tab":"attachments","slot":"Sight",
 "zeroing":[100,300]},
{"id":"Id.Item.556FMJ","slug":"556mm-fmj","name":"5.56mm FMJ","tab":"ammunition","calibre":"556mm",
 "roundType":"Standard (FMJ)","price":100,"amount":30,"weight":0.01,"gridSize":[1,1],"maxStack":120,
 "vendorCategories":["Ammunition"]},
{"id":"Id.Item.545FMJ","slug":"545mm-fmj","name":"5.45mm FMJ","tab":"ammunition","calibre":"545mm",
 "roundType":"Standard (FMJ)","price":100,"amount":30,"weight":0.01,"gridSize":[1,1],"maxStack":120,
 "vendorCategories":["Ammunition"]},
{"id":"Id.Item.Stanag30","slug":"stanag-30","name":"STANAG 30","tab":"attachments","subcategory":"Magazines",
 "slot":"Magazine","capacity":30,"calibre":"556mm","fits":["m4"],"maxStack":1,"price":50,"weight":0.3,
 "gridSize":[1,2],"inVendor":true},
{"id":"Id.Item.FieldPack","slug":"field-pack","name":"Field Pack","tab":"equipment","subcategory":"Backpacks",
 "equipSlots":["Backpack"],"compartments":[[4,4]],"price":500,"weight":1.0,"inVendor":true},
{"id":"Id.Item.Bandage","slug":"bandage","name":"Bandage","tab":"equipment","subcategory":"Medical",
 "maxStack":10,"price":20,"weight":0.1,"gridSize":[1,1],"inVendor":true}
]})json";
    return text;
}

// The catalog is parsed on the first call and then kept for the whole run.
inline Catalog const& fixture_equipment_catalog() {
    static Catalog const catalog = [] {
        auto parsed = catalog_parse_json(fixture_catalog_document());
        if (!parsed) {
            // `ADD_FAILURE` only records the failure and goes on, and the lambda has to return a
            // catalog. Without one, the run ends here.
            ADD_FAILURE() << catalog_error_message(parsed.error());
            std::abort();
        }
        return std::move(*parsed);
    }();
    return catalog;
}

} // namespace roost::testing
