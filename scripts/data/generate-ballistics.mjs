// Builds frontend/data/ballistics.json from ballistics-tables.mjs and the
// stored catalog (run generate-catalog.mjs first). Deterministic.
//
//   node scripts/data/generate-ballistics.mjs          writes the file
//   node scripts/data/generate-ballistics.mjs --check  fails when the file is stale

import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import * as T from "./ballistics-tables.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const catalog = JSON.parse(readFileSync(join(root, "frontend", "data", "database.json"), "utf8"));
const output = join(root, "frontend", "data", "ballistics.json");

const bySlug = new Map(catalog.items.map((item) => [item.slug, item]));
const byId = new Map(catalog.items.map((item) => [item.id, item]));
const round = (value, places = 4) => Number(value.toFixed(places));

const hitboxes = {};
for (const [weaponClass, row] of Object.entries(T.hitboxes)) {
  if (row.length !== T.hitLocations.length) throw new Error(`${weaponClass}: ${row.length} multipliers`);
  hitboxes[weaponClass] = Object.fromEntries(T.hitLocations.map(([key], i) => [key, row[i]]));
}

const armour = T.armour.map(([id, name, slug, icon, slot, tier, reduction, durability, covers]) => {
  const item = byId.get(id);
  if (!item || item.slug !== slug || item.name !== name || item.icon !== icon) {
    throw new Error(`armour ${id} does not match the catalog`);
  }
  return { id, name, slug, icon, slot, tier, reduction, durability, covers };
});

const calibres = {};
for (const [id, label, baseDamage, mass, diameter, dragModel, pellets, loads, combat, armourClass] of T.calibres) {
  const record = { key: id };
  if (label !== null) record.label = label;
  record.baseDamage = baseDamage;
  record.mass = mass;
  record.diameter = diameter;
  record.dragModel = dragModel;
  if (pellets !== null) record.pellets = pellets;
  if (loads !== null && loads.length > 0) record.loads = loads;
  if (combat !== null) {
    record.combat = Object.fromEntries(
      Object.entries(combat).map(([kind, [bare, penScalar, factors]]) => [
        kind,
        {
          bare,
          penScalar,
          vsTier: Object.fromEntries(T.tiers.map((tier, i) => [tier, factors[i]])),
          plateArmor: round(factors[3] * 0.9, 3),
          plateHelmet: round(factors[7] * 0.9, 3),
        },
      ]),
    );
  }
  if (label !== null) {
    // Presentation figures the data set does not read.
    record.dragCoefficient = T.dragModels.find(([name]) => name === dragModel)[2];
    record.ricochetAngle = round(70 - Math.min(baseDamage, 300) / 10, 1);
    record.roundIcons = (loads ?? []).map((kind) => `t_ui_round_${id.toLowerCase().replace(/[^a-z0-9]+/g, "_")}_${kind.toLowerCase()}`);
    record.href = `/equipment/calibres/${encodeURIComponent(id)}`;
    record.armourClass = armourClass;
  }
  calibres[id] = record;
}
if (Object.keys(calibres).length !== 35) throw new Error("35 calibres expected");

const weapons = T.weapons.map(([slug, weaponClass, fireModes, effectiveRange, accuracyMoa, falloff, damageMult, burst, pattern]) => {
  const item = bySlug.get(slug);
  if (!item || item.tab !== "weapons") throw new Error(`weapon ${slug} is not a catalog weapon`);
  const record = {
    id: item.id,
    slug,
    name: item.name,
    subcategory: weaponClass === "Combat Bow" ? "Equipment" : item.subcategory,
  };
  if (weaponClass) record.weaponClass = weaponClass;
  record.calibre = item.calibre;
  record.roundsPerMinute = item.attributes.roundsPerMinute;
  record.fireModes = fireModes;
  record.muzzleVelocity = item.attributes.muzzleVelocity;
  record.effectiveRange = effectiveRange;
  record.accuracyMoa = accuracyMoa;
  record.falloff = falloff;
  record.damageMult = damageMult;
  const shells = catalog.items.find((i) => i.slug === slug).subcategory === "Shotgun" ? ["12g.RifledSlug", "7mmBuck"] : [];
  if (shells.length) record.shells = shells;
  record.supportedCalibres = shells.length ? shells : [item.calibre];
  record.roundsPerBurst = burst;
  record.recoilPatternLength = pattern;
  if (!calibres[record.calibre]) throw new Error(`${slug}: unknown calibre ${record.calibre}`);
  return record;
});
if (weapons.length !== 35) throw new Error("35 weapons expected");

const dragCurves = {};
for (const [name, points, low, high] of T.dragModels) {
  const step = 600 / (points - 1);
  dragCurves[name] = Array.from({ length: points }, (_, i) => {
    const speed = i * step;
    const t = speed / 600;
    // A transonic bump around two thirds of the range, as measured curves show.
    const bump = Math.exp(-((t - 0.66) ** 2) / 0.01) * (high - low) * 0.35;
    return [round(speed, 1), round(low + (high - low) * t * t + bump, 4)];
  });
}

const document = {
  generatedAt: T.generatedAt,
  assumedHealth: T.assumedHealth,
  hitLocations: T.hitLocations.map(([key, label]) => ({ key, label })),
  hitboxes,
  rounds: T.rounds.map(([key, label]) => ({ key, label })),
  armour,
  calibres,
  weapons,
  dragCurves,
};
const text = JSON.stringify(document, null, 1) + "\n";

if (process.argv.includes("--check")) {
  if (readFileSync(output, "utf8") !== text) {
    console.error("ballistics.json is stale: run node scripts/data/generate-ballistics.mjs");
    process.exit(1);
  }
} else {
  writeFileSync(output, text);
}
console.log(JSON.stringify({ weapons: weapons.length, calibres: Object.keys(calibres).length, bytes: Buffer.byteLength(text) }));
