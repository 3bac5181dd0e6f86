// Builds frontend/data/database.json from catalog-tables.mjs.
// Deterministic: the same tables always give the same bytes.
//
//   node scripts/data/generate-catalog.mjs          writes the file
//   node scripts/data/generate-catalog.mjs --check  fails when the file is stale

import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import * as T from "./catalog-tables.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const output = join(root, "frontend", "data", "database.json");

// Keys in the order the item record declares them; the two extra keys
// (`vehicle`, `tracer`) are carried for the front end only.
const keyOrder = [
  "id", "slug", "name", "tab", "category", "subcategory", "subcategorySlug", "price", "weight", "gridSize",
  "calibre", "calibreLabel", "role", "icon", "description", "flavor", "unlock", "equipSlots", "subtitle",
  "amount", "ammoSlug", "roundType", "fits", "fitsAny", "slots", "slot", "effects", "compartments",
  "attributes", "capacity", "maxStack", "vehicleStack", "inVendor", "wip", "vendorCategories", "quickSlots",
  "weaponSlings", "internalMagazine", "defaultSupplies", "magnification", "zeroing", "fixedZeroing",
  "rangeBand", "durability", "vehicle", "tracer",
];

const categories = {
  weapons: "Item.Category.Weapon",
  attachments: "Item.Category.Attachment",
  ammunition: "Item.Category.Ammunition",
  armor: "Item.Category.Armor",
  throwables: "Item.Category.Throwable",
  deployables: "Item.Category.Deployable",
  vehicles: "Item.Category.Vehicle",
  "mounted-weapons": "Item.Category.MountedWeapon",
  storage: "Item.Category.Storage",
  buildables: "Item.Category.Buildable",
  equipment: "Item.Category.Equipment",
  other: "Item.Category.Misc",
};

const iconWords = {
  weapons: "weapon", attachments: "attachment", ammunition: "ammo", throwables: "throwable",
  deployables: "deployable", vehicles: "vehicle", "mounted-weapons": "emplacement", storage: "storage",
  buildables: "buildable", equipment: "equipment", other: "misc",
};

const kebab = (text) => text.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
const idWord = (text) => text.replace(/[^A-Za-z0-9]+/g, "");
const round = (value, places = 3) => Number(value.toFixed(places));
const unlockOf = (u) => (u ? { role: u[0], level: u[1], cash: u[2] } : undefined);
const effect = ([key, label, magnitude, benefit]) => ({ key, label, magnitude, benefit });

function item(fields) {
  const tab = fields.tab;
  const base = {
    id: fields.id ?? `Id.Item.${idWord(fields.name)}`,
    category: categories[tab],
    subcategorySlug: fields.subcategory ? kebab(fields.subcategory) : undefined,
    icon: fields.icon ?? `t_ui_vendor_${iconWords[tab]}_${fields.slug.replace(/-/g, "_")}`,
    role: fields.role ?? "None",
  };
  const merged = { ...base, ...fields };
  const ordered = {};
  for (const key of keyOrder) {
    if (merged[key] !== undefined) ordered[key] = merged[key];
  }
  for (const key of Object.keys(merged)) {
    if (!keyOrder.includes(key)) throw new Error(`unknown key ${key} on ${fields.slug}`);
  }
  return ordered;
}

const items = [];
const ammoSlugOf = {};

// ---------------------------------------------------------------- weapons
const fireModes = {
  "Assault Rifle": "automatic", "Submachine Gun": "automatic", "Light Machine Gun": "automatic",
  Shotgun: "pump", "Marksman Rifle": "semi-automatic", "Sniper Rifle": "bolt-action", Pistol: "semi-automatic",
  Launcher: "single-shot", Bow: "drawn",
};
const weaponSlots = { Pistol: ["Sidearm"], Launcher: ["Specialist"], Bow: ["Primary", "Specialist"],
  "Light Machine Gun": ["Primary"], "Marksman Rifle": ["Primary"], "Sniper Rifle": ["Primary"] };

function weaponAmmoSlug(calibre) {
  const small = T.smallArms.find((row) => row[0] === calibre);
  if (small) return `${kebab(small[0])}-fmj`;
  const shell = T.ordnance.find((row) => row[0] === calibre);
  return shell ? shell[2] : "";
}

for (const [slug, name, subcategory, calibre, price, weight, grid, role, unlock, extra] of T.weapons) {
  const internal = extra.internal !== undefined;
  const recoil = { "Assault Rifle": 1.0, "Submachine Gun": 0.7, "Light Machine Gun": 1.3, Shotgun: 1.8,
    "Marksman Rifle": 1.5, "Sniper Rifle": 2.2, Pistol: 0.6, Launcher: 2.5, Bow: 0.3 }[subcategory];
  items.push(item({
    slug, name, tab: "weapons", subcategory, price, weight, gridSize: grid, calibre,
    calibreLabel: T.calibreLabels[calibre], role,
    description: `${T.calibreLabels[calibre] || calibre} ${subcategory.toLowerCase()}, ${fireModes[subcategory]}.`,
    flavor: `Standard issue for ${role === "None" ? "every squad member" : `the ${role.toLowerCase()} role`}.`,
    unlock: unlockOf(unlock),
    equipSlots: weaponSlots[subcategory] ?? ["Primary", "Secondary"],
    subtitle: subcategory,
    ammoSlug: weaponAmmoSlug(calibre),
    slots: extra.slots,
    attributes: {
      recoilVertical: round(recoil * 10, 2),
      recoilHorizontal: round(recoil * 4, 2),
      adsTime: round(0.18 + weight * 0.04, 3),
      roundsPerMinute: extra.rpm,
      muzzleVelocity: extra.velocity,
    },
    capacity: internal ? extra.internal : undefined,
    maxStack: 1,
    inVendor: true,
    vendorCategories: ["Weapons", subcategory],
    internalMagazine: internal ? true : undefined,
  }));
}

// ------------------------------------------------------------ attachments
const attachment = (fields) =>
  items.push(item({ tab: "attachments", maxStack: 1, inVendor: true, vendorCategories: ["Attachments"], ...fields }));

// Unlock levels of attachments follow their price; starter parts are free.
const attachmentUnlock = (price) =>
  price < 250 ? undefined : { role: "Career", level: Math.min(30, Math.round(price / 120)), cash: Math.round(price * 1.5) };

for (const [name, slug, calibre, capacity, fits, price, weight, grid] of T.magazines) {
  attachment({
    name, slug, subcategory: "Magazines", price, weight, gridSize: grid, calibre,
    calibreLabel: T.calibreLabels[calibre], description: `${capacity}-round magazine for ${T.calibreLabels[calibre]}.`,
    flavor: "Check the feed lips before a long patrol.", unlock: attachmentUnlock(price), subtitle: "Magazine",
    fits, slot: "Magazine", capacity,
    effects: capacity >= 40 ? [effect(["reloadSpeed", "Reload speed", round(capacity / 20, 1), false])] : undefined,
  });
}

const muzzleEffects = {
  Suppressor: [["sound", "Sound suppression", 40, true], ["muzzleVelocity", "Muzzle velocity", 3, false]],
  Compensator: [["horizontalRecoil", "Horizontal recoil", 12, true], ["verticalRecoil", "Vertical recoil", 4, true]],
  "Flash Hider": [["flash", "Muzzle flash", 60, true]],
  "Muzzle Brake": [["verticalRecoil", "Vertical recoil", 15, true], ["sound", "Report", 10, false]],
  Choke: [["spread", "Pellet spread", 20, true]],
  Breacher: [["doorBreach", "Door breaching", null, true], ["spread", "Pellet spread", 10, false]],
};
const muzzlePrice = { Suppressor: 450, Compensator: 160, "Flash Hider": 110, "Muzzle Brake": 180, Choke: 90, Breacher: 120 };
for (const [group, calibre, fits, kinds] of T.muzzleGroups) {
  for (const kind of kinds) {
    const name = `${group} ${kind}`;
    attachment({
      name, slug: kebab(name), subcategory: "Muzzles", price: muzzlePrice[kind],
      weight: kind === "Suppressor" ? 0.45 : 0.15, gridSize: kind === "Suppressor" ? [2, 1] : [1, 1],
      calibre, calibreLabel: T.calibreLabels[calibre], description: `${kind} threaded for ${group} barrels.`,
      flavor: "Torque it down before every mission.", unlock: attachmentUnlock(muzzlePrice[kind]), subtitle: "Muzzle device",
      fits, slot: "Muzzle", effects: muzzleEffects[kind].map(effect),
    });
  }
}

for (const [table, subcategory, slot, subtitle, effects] of [
  [T.stocks, "Stocks", "Stock", "Stock", [["verticalRecoil", "Vertical recoil", 6, true], ["adsSpeed", "ADS speed", 2, false]]],
  [T.handguards, "Handguards", "Handguard", "Handguard", [["handling", "Handling", 4, true]]],
  [T.barrels, "Barrels", "Barrel", "Barrel", [["muzzleVelocity", "Muzzle velocity", 5, true], ["handling", "Handling", 3, false]]],
]) {
  for (const [name, slug, fits, price, weight] of table) {
    attachment({
      name, slug, subcategory, price, weight, gridSize: slot === "Barrel" ? [3, 1] : [2, 1],
      description: `${subtitle} for the ${fits.map((s) => items.find((i) => i.slug === s).name).join(" and ")}.`,
      flavor: "Fitted by the armourer.", unlock: attachmentUnlock(price), subtitle, fits, slot,
      effects: effects.map(effect),
    });
  }
}

for (const [family, familySlug, magnification, zeroing, fixed, band, variants] of T.sightFamilies) {
  for (const [name, word, price] of variants) {
    const zoom = /^(\d+(?:\.\d+)?)(?:-(\d+))?x/.exec(name);
    const low = zoom ? Number(zoom[1].replace(/^(\d)(\d)$/, "$1.$2")) : magnification[0];
    const high = zoom && zoom[2] ? Number(zoom[2]) : zoom ? low : magnification[1];
    attachment({
      name, slug: `${familySlug}-${word}`, subcategory: "Sights", price, weight: round(0.1 + high * 0.03, 2),
      gridSize: high >= 8 ? [3, 1] : high > 1 ? [2, 1] : [1, 1],
      description: `${family} with ${low === high ? `${low}x` : `${low}-${high}x`} magnification.`,
      flavor: "Zero it before you trust it.", unlock: attachmentUnlock(price), subtitle: family, fitsAny: true,
      slot: "Sight", attributes: { zoom: high }, magnification: [low, high], zeroing,
      fixedZeroing: fixed ? true : undefined, rangeBand: band,
    });
  }
}

for (const [table, subcategory, slot] of [[T.underbarrels, "Underbarrel", "Underbarrel"], [T.lasers, "Lasers", "Laser"]]) {
  for (const [name, slug, price, weight, effects] of table) {
    attachment({
      name, slug, subcategory, price, weight, gridSize: [1, 1],
      description: `${name} for any rail with a free ${slot.toLowerCase()} mount.`, flavor: "Universal rail mount.",
      unlock: attachmentUnlock(price), subtitle: slot, fitsAny: true, slot, effects: effects.map(effect),
    });
  }
}

// ------------------------------------------------------------- ammunition
const ammoUnlock = { hp: ["Career", 6, 400], ap: ["Career", 10, 800], tracer: ["Career", 3, 200],
  subsonic: ["Recon", 5, 500], match: ["Recon", 9, 900], incendiary: ["Support", 15, 1500] };
let tracerFlags = 0;
function ammo(fields, tracer) {
  const maxStack = fields.maxStack;
  items.push(item({
    tab: "ammunition", inVendor: true, vendorCategories: ["Ammunition"],
    vehicleStack: maxStack * 4, ...fields, tracer,
  }));
  if (tracer !== undefined) tracerFlags++;
}

for (const [calibre, prefix, subcategory, price, amount, maxStack, weight] of T.smallArms) {
  for (const [suffix, word, roundType] of T.roundKinds) {
    const name = `${prefix} ${suffix}`;
    const slug = `${kebab(calibre)}-${word}`;
    if (word === "fmj") ammoSlugOf[calibre] = slug;
    ammo({
      name, slug, subcategory, price: word === "fmj" ? price : Math.round(price * (word === "ap" ? 1.8 : 1.4)),
      weight, gridSize: [1, 1], calibre, calibreLabel: T.calibreLabels[calibre],
      description: `${roundType} rounds in ${T.calibreLabels[calibre]}.`, flavor: "Sold by the box.",
      unlock: unlockOf(ammoUnlock[word]), subtitle: roundType, amount, roundType, maxStack,
    }, word === "ap" ? undefined : false);
  }
}
for (const [calibre, suffix, word, roundType, factor] of T.extraLoads) {
  const row = T.smallArms.find((r) => r[0] === calibre);
  const [, prefix, subcategory, price, amount, maxStack, weight] = row;
  ammo({
    name: `${prefix} ${suffix}`, slug: `${kebab(calibre)}-${word}`, subcategory, price: Math.round(price * factor),
    weight, gridSize: [1, 1], calibre, calibreLabel: T.calibreLabels[calibre],
    description: `${roundType} rounds in ${T.calibreLabels[calibre]}.`, flavor: "Sold by the box.",
    unlock: unlockOf(ammoUnlock[word]), subtitle: roundType, amount, roundType, maxStack,
    wip: word === "incendiary" ? true : undefined,
  }, word === "tracer" ? true : undefined);
}
const noGridOrdnance = new Set(["Tank Shells", "Artillery Shells", "Artillery Rockets", "Aircraft Ordnance", "Cannon Rounds"]);
for (const [calibre, name, slug, subcategory, roundType, price, amount, maxStack, weight, grid] of T.ordnance) {
  const training = calibre.endsWith(".Sandbox");
  ammo({
    name, slug, subcategory, price, weight, gridSize: noGridOrdnance.has(subcategory) ? undefined : grid, calibre,
    calibreLabel: T.calibreLabels[calibre], description: `${roundType} ${subcategory.toLowerCase()} (${T.calibreLabels[calibre] || calibre}).`,
    flavor: training ? "Inert training round." : "Handle with care.",
    unlock: price >= 200 && !training ? { role: "Support", level: Math.min(30, Math.round(price / 200) + 2), cash: price } : undefined,
    subtitle: roundType, amount, roundType, maxStack, inVendor: training ? false : true,
    wip: calibre === "155mm.Expensive" ? true : undefined,
  }, ["7mmBuck", "12g.RifledSlug"].includes(calibre) ? false : undefined);
}

// Weapons fire the standard load of their calibre.
for (const weapon of items.filter((i) => i.tab === "weapons")) {
  if (ammoSlugOf[weapon.calibre]) weapon.ammoSlug = ammoSlugOf[weapon.calibre];
}

// ---------------------------------------------------------------- armour
for (const [id, name, slug, icon, slot, durability, weight, price, unlock] of T.armour) {
  items.push(item({
    id, slug, name, icon, tab: "armor", subcategory: slot === "Armor" ? "Body Armour" : "Helmets", price, weight,
    description: `${name.replace(/ (Armor|Helmet)$/, "")} protection for the ${slot === "Armor" ? "torso" : "head"}.`,
    flavor: "Rated against rifle fire at its level.", unlock: unlockOf(unlock), equipSlots: [slot],
    subtitle: slot === "Armor" ? "Body armour" : "Helmet", maxStack: 1, inVendor: true,
    vendorCategories: ["Armour"], durability,
  }));
}
for (const [name, slug, quickSlots, weight, price, role, unlock] of T.vests) {
  items.push(item({
    slug, name, tab: "armor", subcategory: "Vests", price, weight, role,
    description: `Load-bearing vest with ${quickSlots} quick slots.`, flavor: "Everything within reach.",
    unlock: unlockOf(unlock), equipSlots: ["Vest"], subtitle: "Vest", maxStack: 1, inVendor: true,
    vendorCategories: ["Armour"], quickSlots, durability: 60,
  }));
}

// ------------------------------------------------------------ throwables
for (const [name, slug, subcategory, price, amount, maxStack, weight, role, unlock] of T.throwables) {
  items.push(item({
    slug, name, tab: "throwables", subcategory, price, weight, gridSize: [1, 1], role,
    description: `${subcategory === "Smoke" ? "Smoke screen" : name} for close work.`, flavor: "Pull, throw, take cover.",
    unlock: unlockOf(unlock), subtitle: subcategory, amount, maxStack, vehicleStack: maxStack * 5,
    inVendor: slug === "sticky-grenade" ? false : true, vendorCategories: ["Throwables"],
  }));
}

// ------------------------------------------------------------ deployables
for (const [name, slug, subcategory, price, maxStack, weight, grid, role, unlock] of T.deployables) {
  items.push(item({
    slug, name, tab: "deployables", subcategory, price, weight, gridSize: grid, role,
    description: `${name}, placed in the field.`, flavor: "Set it and move on.", unlock: unlockOf(unlock),
    subtitle: subcategory, maxStack, vehicleStack: maxStack * 4, inVendor: true, vendorCategories: ["Deployables"],
  }));
}

// -------------------------------------------------------------- vehicles
for (const [name, slug, subcategory, price, role, unlock, figures] of T.vehicles) {
  const [cargo, weight] = T.vehicleCargo[slug];
  if (cargo && cargo.reduce((sum, [w, h]) => sum + w * h, 0) > figures.cargoCells) throw new Error(`${slug} cargo`);
  items.push(item({
    slug, name, tab: "vehicles", subcategory, price, weight, role, compartments: cargo ?? undefined,
    description: `${subcategory.replace(/s$/, "")} seating ${figures.seats}.`, flavor: "Sign it out at the motor pool.",
    unlock: unlockOf(unlock), subtitle: subcategory.replace(/s$/, ""), inVendor: true,
    wip: slug === "recon-quadcopter" ? true : undefined, vendorCategories: ["Vehicles"], vehicle: figures,
  }));
}

// ------------------------------------------------------- mounted weapons
for (const [name, slug, subcategory, calibre, price, role, unlock] of T.mountedWeapons) {
  items.push(item({
    slug, name, tab: "mounted-weapons", subcategory, price, calibre, calibreLabel: T.calibreLabels[calibre], role,
    description: `${subcategory.replace(/s$/, "")} firing ${T.calibreLabels[calibre] || calibre}.`,
    flavor: "Crew-served.", unlock: unlockOf(unlock), subtitle: subcategory.replace(/s$/, ""), inVendor: true,
    vendorCategories: ["Emplacements"],
  }));
}

// ---------------------------------------------------------------- storage
for (const [name, slug, subcategory, slot, compartments, slings, weight, price, role, unlock, extra] of T.storage) {
  const cells = compartments ? compartments.reduce((sum, [w, h]) => sum + w * h, 0) : 0;
  items.push(item({
    slug, name, tab: "storage", subcategory, price, weight,
    gridSize: slot === "Backpack" ? undefined : slot === "SupplyContainer" ? (slug === "ammo-resupply-box" ? [3, 2] : undefined) : compartments.length > 1 ? [2, 2] : [Math.min(3, compartments[0][0]), Math.min(2, compartments[0][1])],
    role, description: compartments ? `${cells} cells of storage in ${compartments.length} compartment${compartments.length > 1 ? "s" : ""}.` : `Holds ${extra.defaultSupplies} supplies for the squad.`,
    flavor: "Pack heavy things low.", unlock: unlockOf(unlock), equipSlots: slot ? [slot] : undefined,
    subtitle: subcategory.replace(/s$/, ""), compartments: compartments ?? undefined,
    maxStack: 1, inVendor: true, vendorCategories: ["Storage"],
    weaponSlings: slot === "Backpack" ? slings : undefined, defaultSupplies: extra?.defaultSupplies,
  }));
}

// ------------------------------------------------------------ buildables
for (const [name, slug, subcategory, , supplies] of T.buildables) {
  items.push(item({
    slug, name, tab: "buildables", subcategory, role: subcategory === "Command" ? "Recon" : "Support",
    description: `Built on site for ${supplies} supplies.`, flavor: "Needs a shovel and a friend.",
    subtitle: subcategory.replace(/s$/, ""), attributes: { supplyCost: supplies, buildTime: Math.round(supplies / 5) },
  }));
}

// ------------------------------------------------------------- equipment
for (const [name, slug, subcategory, price, amount, maxStack, weight, grid, role, unlock, extra] of T.equipment) {
  items.push(item({
    slug, name, tab: "equipment", subcategory, price, weight, gridSize: grid, role,
    description: `${subcategory} equipment.`, flavor: "Every squad needs one.", unlock: unlockOf(unlock),
    equipSlots: extra.equipSlots, subtitle: subcategory, amount: amount > 1 ? amount : undefined,
    attributes: extra.attributes, maxStack, vehicleStack: maxStack * 4, inVendor: true,
    vendorCategories: ["Equipment"], magnification: extra.magnification, durability: extra.durability,
  }));
}

// ----------------------------------------------------------------- other
for (const [name, slug, subcategory, price, maxStack, weight, grid] of T.other) {
  items.push(item({
    slug, name, tab: "other", subcategory, price, weight, gridSize: grid,
    description: `${subcategory} found in the field.`, flavor: "Worth carrying home.", subtitle: subcategory,
    maxStack, vehicleStack: maxStack * 4, inVendor: subcategory === "Valuables" ? false : true,
  }));
}

// --------------------------------------------------------------- checks
const counts = {};
for (const [id] of T.tabs) counts[id] = 0;
for (const entry of items) counts[entry.tab]++;
const expected = { weapons: 40, attachments: 232, ammunition: 96, armor: 14, throwables: 12, deployables: 6,
  vehicles: 23, "mounted-weapons": 18, storage: 21, keycards: 0, buildables: 26, equipment: 34, other: 9 };
for (const [tab, count] of Object.entries(expected)) {
  if (counts[tab] !== count) throw new Error(`tab ${tab} has ${counts[tab]} items, expected ${count}`);
}
const ids = new Set(), slugs = new Set();
for (const entry of items) {
  if (ids.has(entry.id)) throw new Error(`duplicate id ${entry.id}`);
  if (slugs.has(entry.slug)) throw new Error(`duplicate slug ${entry.slug}`);
  if (!/^[a-z0-9]+(-[a-z0-9]+)*$/.test(entry.slug)) throw new Error(`bad slug ${entry.slug}`);
  ids.add(entry.id);
  slugs.add(entry.slug);
}
for (const entry of items) {
  for (const ref of entry.fits ?? []) if (!slugs.has(ref)) throw new Error(`${entry.slug} fits unknown ${ref}`);
  if (entry.ammoSlug && !slugs.has(entry.ammoSlug)) throw new Error(`${entry.slug} fires unknown ${entry.ammoSlug}`);
  if (entry.amount !== undefined && (entry.amount < 2 || entry.amount > 200)) throw new Error(`${entry.slug} amount`);
}
// Every socket a part occupies is offered by each weapon it fits.
for (const entry of items.filter((i) => i.fits)) {
  for (const ref of entry.fits) {
    const weapon = items.find((i) => i.slug === ref);
    if (!weapon.slots.includes(entry.slot)) throw new Error(`${entry.slug}: ${ref} has no ${entry.slot} socket`);
    if (entry.slot === "Magazine" && weapon.calibre !== entry.calibre) throw new Error(`${entry.slug} calibre`);
  }
}

const subcategories = {};
for (const [id] of T.tabs) {
  const names = [...new Set(items.filter((i) => i.tab === id && i.subcategory).map((i) => i.subcategory))].sort();
  subcategories[id] = names.map((name) => ({ id: kebab(name), label: name }));
}

const document = {
  generatedAt: T.generatedAt,
  counts,
  tabs: Object.fromEntries(T.tabs),
  subcategories,
  calibreLabels: T.calibreLabels,
  slotLabels: T.slotLabels,
  statVariance: T.statVariance,
  items,
};
const text = JSON.stringify(document) + "\n";

const summary = {
  items: items.length,
  gridSize: items.filter((i) => i.gridSize).length,
  fits: items.filter((i) => i.fits).length,
  compartments: items.filter((i) => i.compartments).length,
  unlock: items.filter((i) => i.unlock).length,
  vehicle: items.filter((i) => i.vehicle).length,
  tracer: tracerFlags,
  bytes: Buffer.byteLength(text),
};

if (process.argv.includes("--check")) {
  const current = readFileSync(output, "utf8");
  if (current !== text) {
    console.error("database.json is stale: run node scripts/data/generate-catalog.mjs");
    process.exit(1);
  }
} else {
  writeFileSync(output, text);
}
console.log(JSON.stringify(summary));
