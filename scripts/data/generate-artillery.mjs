// Builds frontend/data/artillery.json, the community firing table the
// artillery solver and the map page read. Deterministic.
//
//   node scripts/data/generate-artillery.mjs          writes the file
//   node scripts/data/generate-artillery.mjs --check  fails when the file is stale
//
// Every trajectory steps its elevation by 10 MIL from one sample to the
// next; the tables below hold the measured ranges in metres, in that order.

import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const output = join(root, "frontend", "data", "artillery.json");

// Elevations from `first`, stepping by `step`, one per range.
const samples = (first, step, ranges) => ranges.map((range, i) => [range, first + i * step]);

const mortarSingle = samples(950, -10, [
  80, 87, 93, 99, 105, 110, 115, 118, 122, 127, 132, 140, 151, 163, 175, 187, 198, 208, 219, 229, 239, 250,
  260, 270, 280, 290, 300, 310, 319, 329, 339, 348, 358, 367, 376, 385, 394, 403, 412, 420, 429, 437, 446,
  454, 462, 470, 478, 486, 494, 501, 509, 516, 524, 531, 538, 545, 552, 559, 565, 572, 578, 585, 591, 597,
  603, 609, 615, 620, 626, 631, 636, 641, 646, 651, 656, 661, 666, 670, 675, 680, 684, 688, 693, 697,
]);

const spgHigh = samples(610, 10, [
  2629, 2629, 2628, 2626, 2624, 2621, 2617, 2613, 2609, 2604, 2599, 2592, 2584, 2576, 2567, 2557, 2546, 2536,
  2524, 2513, 2501, 2488, 2474, 2460, 2444, 2429, 2412, 2395, 2378, 2360, 2342, 2323, 2303, 2282, 2261, 2239,
  2217, 2194, 2171, 2147, 2123, 2098, 2072, 2046, 2019, 1991, 1963, 1934, 1905, 1875, 1844, 1813, 1782, 1750,
  1717, 1684, 1650, 1616, 1582, 1547, 1512, 1475, 1438, 1401, 1363, 1324, 1285, 1245, 1205, 1165, 1124, 1083,
  1041, 999, 956, 913, 869, 825, 780, 735,
]);

const spgLow = samples(20, 10, [
  1181, 1232, 1283, 1334, 1384, 1433, 1482, 1529, 1576, 1622, 1666, 1709, 1751, 1792, 1832, 1870, 1907, 1944,
  1979, 2014, 2046, 2079, 2110, 2139, 2168, 2196, 2223, 2249, 2273, 2296, 2319, 2341, 2362, 2383, 2403, 2422,
  2439, 2456, 2471, 2485, 2499, 2513, 2526, 2538, 2550, 2561, 2570, 2579, 2586, 2593, 2599, 2605, 2610, 2615,
  2620, 2623, 2626, 2628, 2629,
]);

const mortarNames = {
  en: "L81 Mortar",
  ru: "Миномёт L81",
  uk: "Міномет L81",
  de: "L81-Mörser",
  fr: "Mortier L81",
  es: "Mortero L81",
  pl: "Moździerz L81",
  pt: "Morteiro L81",
  "zh-cn": "L81 迫击炮",
  ko: "L81 박격포",
  ja: "L81 迫撃砲",
  cat: "Morter L81",
};

const spgNames = Object.fromEntries(["en", "ru", "uk", "de", "fr", "es", "pl", "pt", "ko", "cat"].map((k) => [k, "SPH-2"]));

// `rangeKm` is the page's own figure; the solver does not read it.
const document = {
  default: "mortar",
  weapons: [
    {
      id: "mortar",
      names: mortarNames,
      rangeKm: 0.684,
      minRangeKm: 0.132,
      maxRangeKm: 0.684,
      minElevationMil: 150,
      maxElevationMil: 850,
      ballistics: { single: mortarSingle },
    },
    {
      id: "spg",
      names: spgNames,
      rangeKm: 2.629,
      minRangeKm: 0.78,
      maxRangeKm: 2.629,
      minElevationMil: 20,
      maxElevationMil: 1390,
      ballistics: { high: spgHigh, low: spgLow },
    },
  ],
};

for (const [name, list, count] of [["single", mortarSingle, 84], ["high", spgHigh, 80], ["low", spgLow, 59]]) {
  if (list.length !== count) throw new Error(`${name}: ${list.length} samples, ${count} expected`);
}

const text = JSON.stringify(document, null, 2) + "\n";

if (process.argv.includes("--check")) {
  if (readFileSync(output, "utf8") !== text) {
    console.error("artillery.json is stale: run node scripts/data/generate-artillery.mjs");
    process.exit(1);
  }
} else {
  writeFileSync(output, text);
}
console.log(JSON.stringify({ weapons: document.weapons.length, bytes: Buffer.byteLength(text) }));
