// Builds frontend/data/maps/{bakurani,ozeti,zesty}.layers.json, the overlay
// layers of the three maps that the native side validates and the map page
// draws. Deterministic: every position comes from a seeded generator, so the
// same script always writes the same bytes.
//
//   node scripts/data/generate-maps.mjs          writes the files
//   node scripts/data/generate-maps.mjs --check  fails when a file is stale

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const outputDir = join(root, "frontend", "data", "maps");

// A small linear congruential generator: portable and reproducible.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

// Four decimals keep the documents small and every value inside [0, 1].
const round = (value, places = 4) => Number(value.toFixed(places));
const clampUnit = (value) => Math.min(0.98, Math.max(0.02, value));

const settlementWords = [
  "Harrowgate", "Velmor", "Astrin", "Kethbury", "Dunmarch", "Orlesk", "Pellavin", "Sorrowby",
  "Tarnholm", "Brisk Hollow", "Cairnwick", "Mossden", "Quellan", "Ravensdell", "Stonebrook",
  "Lowmere", "Fenwarden", "Gildcross", "Hollin", "Marrowvale", "Nethershaw", "Ostrava Rise",
];
const terrainWords = [
  "Quarry", "Sawmill", "Pumping Station", "Radio Mast", "Grain Silos", "Rail Yard", "Cement Works",
  "Old Dam", "Brickworks", "Substation", "Ridge", "Marsh", "Pine Wood", "Gorge", "Crater Field",
  "Lake", "Hill", "Depot", "Pass", "Foundry", "Mine", "Bluff", "Orchard", "Reservoir", "Airstrip",
  "Canal Lock", "Water Tower", "Fuel Depot", "Bridge", "Steppe", "Cliffs", "Barrow", "Heath",
  "Coal Tip", "Weir", "Cannery", "Kilns",
];

// The group table: id, label, kind, fill or icon.
const zoneFills = {
  "zones.towers": 0xd8b82e,
  "zones.settlements": 0xe07a3c,
  "zones.industry": 0x8fa3bf,
  "zones.terrain": 0x7fa86a,
};
const pointIcons = {
  "features.ladders": "ladder",
  "bases.spawns": "spawn",
  "bases.safe": "safe-zone",
  "bases.garage": "garage",
  "bases.vehicle": "vehicle-deploy",
  "bases.fuel": "fuel",
  "control.towers": "tower",
  "control.towers_inactive": "tower-inactive",
};
const groupLabels = {
  "labels.settlements": "Settlement Names",
  "labels.terrain": "Industry & Terrain Names",
  "zones.towers": "Towers (areas)",
  "zones.settlements": "Settlements (areas)",
  "zones.industry": "Industry & Infrastructure (areas)",
  "zones.terrain": "Terrain & Landmarks (areas)",
  "features.ladders": "Ladders",
  "bases.spawns": "Spawns",
  "bases.safe": "Safe Zones",
  "bases.garage": "Garage Vendors",
  "bases.vehicle": "Vehicle Deploy",
  "bases.fuel": "Fuel Refill",
  "control.towers": "Control towers",
  "control.towers_inactive": "Abandoned towers",
};
const groupOrder = Object.keys(groupLabels);

const maps = {
  bakurani: {
    seed: 0x6b61,
    metres: 16320,
    towerLabel: "Control towers",
    counts: {
      "labels.settlements": 15, "labels.terrain": 34, "zones.towers": 11, "zones.settlements": 15,
      "zones.industry": 15, "zones.terrain": 19, "features.ladders": 101, "bases.spawns": 3,
      "bases.safe": 3, "bases.garage": 3, "bases.vehicle": 3, "bases.fuel": 3, "control.towers": 7,
      "control.towers_inactive": 4,
    },
    groups: 14,
    items: 236,
  },
  ozeti: {
    seed: 0x6f7a,
    metres: 16320,
    towerLabel: "Control towers · 4",
    counts: {
      "labels.settlements": 20, "labels.terrain": 31, "zones.towers": 4, "zones.settlements": 20,
      "zones.industry": 2, "zones.terrain": 29, "control.towers": 4,
    },
    groups: 7,
    items: 110,
  },
  zesty: {
    seed: 0x7a65,
    metres: 16384,
    towerLabel: "Control towers · 5",
    counts: {
      "labels.settlements": 15, "labels.terrain": 36, "zones.towers": 5, "zones.settlements": 15,
      "zones.industry": 3, "zones.terrain": 33, "features.ladders": 92, "bases.spawns": 3,
      "bases.safe": 3, "bases.vehicle": 3, "bases.fuel": 3, "control.towers": 5,
    },
    groups: 12,
    items: 216,
  },
};

// A rough ring of `count` points around a centre, never closed.
function outline(next, centre, radius, count) {
  const points = [];
  for (let i = 0; i < count; i += 1) {
    const angle = (2 * Math.PI * i) / count;
    const r = radius * (0.7 + 0.3 * next());
    points.push([
      round(clampUnit(centre[0] + r * Math.cos(angle))),
      round(clampUnit(centre[1] + r * Math.sin(angle))),
    ]);
  }
  return points;
}

// The world position in centimetres, centred on the middle of the map.
const worldOf = (metres, at) => at.map((v) => Math.round((0.5 - v) * metres * 100));

function buildMap(id, plan) {
  const next = random(plan.seed);
  const point = () => [round(clampUnit(next())), round(clampUnit(next()))];
  const settlementCentres = Array.from({ length: plan.counts["labels.settlements"] }, point);
  const terrainCentres = Array.from({ length: plan.counts["labels.terrain"] }, point);
  const towerCentres = Array.from({ length: plan.counts["control.towers"] }, point);
  const name = (words, i) => words[i % words.length] + (i >= words.length ? ` ${Math.floor(i / words.length) + 1}` : "");

  const groups = [];
  for (const groupId of groupOrder) {
    const count = plan.counts[groupId];
    if (count === undefined) continue;
    const items = [];
    for (let i = 0; i < count; i += 1) {
      const serial = i + 1;
      if (groupId === "labels.settlements") {
        items.push({ id: `settlement-${serial}`, name: name(settlementWords, i), at: settlementCentres[i] });
      } else if (groupId === "labels.terrain") {
        items.push({ id: `terrain-${serial}`, name: name(terrainWords, i), at: terrainCentres[i] });
      } else if (groupId.startsWith("zones.")) {
        const word = groupId.slice("zones.".length);
        let centre;
        let radius;
        if (groupId === "zones.towers") {
          centre = towerCentres[i % towerCentres.length];
          radius = 0.012;
        } else if (groupId === "zones.settlements") {
          centre = settlementCentres[i];
          radius = 0.025;
        } else if (groupId === "zones.industry") {
          centre = terrainCentres[i % terrainCentres.length];
          radius = 0.018;
        } else {
          centre = terrainCentres[(i + 3) % terrainCentres.length];
          radius = 0.035;
        }
        const points = 4 + Math.floor(next() * 41); // 4 to 44
        items.push({ id: `zone-${word}-${serial}`, poly: outline(next, centre, radius, points), fill: zoneFills[groupId] });
      } else {
        const icon = pointIcons[groupId];
        const tower = groupId.startsWith("control.");
        const at = groupId === "control.towers" ? towerCentres[i] : point();
        const label = tower
          ? `${groupId === "control.towers" ? "Tower" : "Abandoned Tower"} ${String.fromCharCode(65 + i)}`
          : `${groupLabels[groupId].replace(/s$/, "")} ${serial}`;
        items.push({
          id: `${groupId.split(".")[1].replace(/_/g, "-")}-${serial}`,
          name: label,
          at,
          icon,
          ue: tower ? null : worldOf(plan.metres, at),
        });
      }
    }
    const label = groupId === "control.towers" ? plan.towerLabel : groupLabels[groupId];
    const kind = groupId.startsWith("labels.") ? "label" : groupId.startsWith("zones.") ? "zone" : "point";
    groups.push({ id: groupId, label, kind, items });
  }

  const items = groups.reduce((sum, group) => sum + group.items.length, 0);
  if (groups.length !== plan.groups || items !== plan.items) {
    throw new Error(`${id}: ${groups.length} groups and ${items} items, ${plan.groups} and ${plan.items} expected`);
  }
  const km = (plan.metres / 1000).toFixed(3);
  return {
    map: id,
    source: `Tarnock Roost cartography survey of ${id}, revision 2026-11`,
    coords: `at and poly are fractions of the map picture (x from the left, y from the top); ue is the world position in centimetres from the map centre; the map is ${km} km across`,
    groups,
  };
}

let stale = false;
const summary = {};
if (!process.argv.includes("--check")) mkdirSync(outputDir, { recursive: true });
for (const [id, plan] of Object.entries(maps)) {
  const text = JSON.stringify(buildMap(id, plan), null, 1) + "\n";
  const output = join(outputDir, `${id}.layers.json`);
  summary[id] = Buffer.byteLength(text);
  if (process.argv.includes("--check")) {
    let current = null;
    try {
      current = readFileSync(output, "utf8");
    } catch {
      current = null;
    }
    if (current !== text) {
      console.error(`${id}.layers.json is stale: run node scripts/data/generate-maps.mjs`);
      stale = true;
    }
  } else {
    writeFileSync(output, text);
  }
}
if (stale) process.exit(1);
console.log(JSON.stringify({ bytes: summary }));
