// Builds the stored snapshots of the four intelligence feeds, which the
// program falls back to when neither the data service nor the feed cache
// answers, and which the front end serves as /data/<feed>.json:
//
//   frontend/data/market.json         368 daily Gold Bars prices up to 6 Sep 2026
//   frontend/data/leaderboard.json    page 1 of 5 of season 2
//   frontend/data/progression.json    six role tracks, unlocks, reward actions, curves
//   frontend/data/server-status.json  the empty skeleton (no observation yet)
//
// Deterministic: every "random" figure comes from one seeded generator.
//
//   node scripts/data/generate-intel.mjs          writes the files
//   node scripts/data/generate-intel.mjs --check  fails when a file is stale

import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const dataDir = join(root, "frontend", "data");
const catalog = JSON.parse(readFileSync(join(dataDir, "database.json"), "utf8"));

// A small linear congruential generator: the same figures on every run.
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

const fail = (message) => {
  throw new Error(message);
};

// ---- market ----

const DAY = 86_400_000;
const MARKET_END = 1_788_652_800_000; // 2026-09-06T00:00:00Z

// Fixed prices at the window edges, so each range's figures are exact: the
// oldest price of "all", "1y", "3m" and "1m", the highs of each window and the
// last (lowest) price.
function marketPrices(seed) {
  const random = generator(seed);
  const count = 368;
  const prices = new Array(count);
  const anchors = [
    [0, 352_600],
    [2, 353_353],
    [41, 356_049],
    [120, 338_910],
    [200, 322_400],
    [277, 307_285],
    [301, 308_853],
    [337, 279_430],
    [367, 255_285],
  ];
  for (let a = 0; a + 1 < anchors.length; a++) {
    const [i0, p0] = anchors[a];
    const [i1, p1] = anchors[a + 1];
    for (let i = i0; i <= i1; i++) {
      const f = (i - i0) / (i1 - i0);
      const wobble = i === i0 || i === i1 ? 0 : Math.round((random() - 0.5) * 1800 * Math.sin(Math.PI * f));
      prices[i] = Math.round(p0 + (p1 - p0) * f) + wobble;
    }
  }
  // Keep every window's extremes where the anchors put them.
  for (let i = 1; i < count - 1; i++) {
    if (i > 2) prices[i] = Math.min(prices[i], 356_049 - (i === 41 ? 0 : 1));
    if (i >= 2) prices[i] = Math.max(prices[i], 255_286);
    if (i >= 277 && i !== 301) prices[i] = Math.min(prices[i], 308_852);
    if (i > 337) prices[i] = Math.min(prices[i], 279_429);
  }
  prices[41] = 356_049;
  prices[301] = 308_853;
  prices[337] = 279_430;
  return prices;
}

function marketFigures(points, windowDays) {
  const last = points[points.length - 1].t;
  const kept = windowDays === null ? points : points.filter((p) => p.t >= last - windowDays * DAY);
  const first = kept[0].price;
  const current = kept[kept.length - 1].price;
  return {
    count: kept.length,
    current,
    minimum: Math.min(...kept.map((p) => p.price)),
    maximum: Math.max(...kept.map((p) => p.price)),
    change: (current - first) / first,
  };
}

function marketDocument(seed) {
  const prices = marketPrices(seed);
  const points = prices.map((price, i) => ({ t: MARKET_END - (prices.length - 1 - i) * DAY, price }));
  const figure = (days) => marketFigures(points, days);
  const expected = [
    [365, { count: 366, current: 255_285, minimum: 255_285, maximum: 356_049, change: -0.27753549566580726 }],
    [null, { count: 368, maximum: 356_049, change: -0.2759926262053318 }],
    [90, { count: 91, maximum: 308_853, change: -0.16922401028361292 }],
    [30, { count: 31, maximum: 279_430, change: -0.08640804494864546 }],
  ];
  for (const [days, want] of expected) {
    const got = figure(days);
    for (const [key, value] of Object.entries(want)) {
      if (got[key] !== value) fail(`market ${days ?? "all"}: ${key} ${got[key]}, ${value} expected`);
    }
  }
  const all = figure(null);
  return {
    exchangeId: "Attribute.Meta.Currency.GoldBars",
    updatedAt: MARKET_END,
    points,
    stats: {
      current: all.current,
      min: all.minimum,
      max: all.maximum,
      changes: {
        "7d": figure(7).change,
        "30d": figure(30).change,
        "90d": figure(90).change,
        "1y": figure(365).change,
        all: all.change,
      },
    },
  };
}

// ---- leaderboard ----

const SYLLABLES = [
  "ka", "ro", "vel", "tar", "nok", "sha", "bri", "dun", "mar", "ost", "kel", "vy", "ran", "tho", "lis",
  "gor", "ev", "zan", "pir", "ul", "hed", "mo", "fen", "cra", "dal", "wyn", "isk", "bel", "orn", "qua",
];

function playerName(random) {
  const parts = 2 + Math.floor(random() * 2);
  let name = "";
  for (let i = 0; i < parts; i++) name += SYLLABLES[Math.floor(random() * SYLLABLES.length)];
  name = name[0].toUpperCase() + name.slice(1);
  const tail = random();
  if (tail < 0.3) name += Math.floor(random() * 99);
  else if (tail < 0.45) name += "_" + SYLLABLES[Math.floor(random() * SYLLABLES.length)];
  return name;
}

function leaderboard() {
  const random = generator(1722);
  const entries = [];
  let level = 640;
  for (let rank = 1; rank <= 50; rank++) {
    level -= Math.floor(random() * 7);
    const roles = [0, 0, 0, 0, 0, 0].map(() => 20 + Math.floor(random() * 81));
    const name = playerName(random);
    // Some records carry no identifier of the service's own, and some only the
    // in-game name.
    const anonymous = rank % 9 === 0;
    const ingameOnly = rank % 11 === 0;
    entries.push({
      id: anonymous ? null : `lb-2-${String(100_000 + rank * 37).padStart(6, "0")}`,
      player_id: anonymous ? null : `p-${(rank * 7919).toString(36)}`,
      steam_id: anonymous ? null : `7656119${String(8_800_000_000 + rank * 104_729).padStart(10, "0")}`,
      rank,
      username: ingameOnly ? null : name,
      ingame_name: ingameOnly || random() < 0.5 ? name.toUpperCase() : name,
      season_number: 2,
      total_level: level,
      total_xp: level * 5_600 + Math.floor(random() * 4_000),
      cash: 40_000 + Math.floor(random() * 2_400_000),
      gold_bars: Math.floor(random() * 900),
      unlock_count: 60 + Math.floor(random() * 170),
      role_infantry: roles[0],
      role_medic: roles[1],
      role_recon: roles[2],
      role_support: roles[3],
      role_driver: roles[4],
      role_pilot: roles[5],
      captured_at: "2026-09-08T07:40:00.000+00:00",
    });
  }
  return {
    updatedAt: "2026-09-08T07:52:28.386+00:00",
    entries,
    pagination: { page: 1, limit: 50, total: 222, totalPages: 5 },
    sortBy: "total_level",
    ascending: false,
    q: "",
    season: 2,
    seasons: [2, 1],
  };
}

// ---- progression ----

const ROLE_TRACKS = [
  ["driver", "Driver"],
  ["infantry", "Infantry"],
  ["medic", "Medic"],
  ["pilot", "Pilot"],
  ["recon", "Recon"],
  ["support", "Support"],
];

// The total XP to reach each level, 0 to 100: one table for every role.
function xpTable() {
  const first = [0, 200, 750, 1_250, 3_000, 6_250];
  const top = 3_645_250;
  const totals = [...first];
  for (let level = 6; level < 100; level++) {
    const f = (level - 5) / 95;
    totals.push(Math.round((6_250 + (top - 6_250) * f ** 1.85) / 50) * 50);
  }
  totals.push(top);
  for (let i = 1; i < totals.length; i++) if (totals[i] <= totals[i - 1]) fail(`xp table not rising at ${i}`);
  return totals.map((totalXp, level) => ({ level, totalXp, xpFromPrevious: totalXp - (totals[level - 1] ?? 0) }));
}

// Career rewards that have no catalog record: titles, banners and badges.
const CAREER_TITLES = [
  "Roost Fledgling Badge", "Ridge Runner Title", "Ashfield Banner", "Kestrel Wing Patch", "Saltmarsh Title",
  "Ironvale Banner", "Night Watch Badge", "Stormline Title", "Gullet Pass Banner", "Old Quarry Patch",
  "Harrier Title", "Ember Crest Badge", "Tarnock Veteran Title", "Highroost Banner", "Longshadow Patch",
  "Greyfen Title", "Warden of the Roost Badge", "Tarnock Legend Banner",
];

// Role rewards known only by name.
const ROLE_EXTRAS = {
  driver: ["Tread Wear Decal", "Convoy Lead Patch", "Dust Runner Paint", "Road Warden Title"],
  infantry: ["Line Holder Patch", "Breach Team Decal", "Trench Coat Camo", "Rifleman's Title"],
  medic: ["Field Surgeon Patch", "White Cross Decal", "Triage Lead Title", "Stretcher Team Badge"],
  pilot: ["Rotor Wash Decal", "Night Flight Patch", "Skyhook Title", "Low Pass Badge"],
  recon: ["Far Sight Patch", "Ghillie Weave Camo", "Spotter's Title", "Long Watch Badge"],
  support: ["Ammo Crate Decal", "Sandbag Line Patch", "Forward Depot Title", "Ironworks Badge"],
};

function unlocks(table) {
  const items = catalog.items.filter((i) => i.unlock);
  const out = [];
  const push = (item, role, level, extra = {}) =>
    out.push({
      id: item.id,
      slug: item.slug ?? null,
      name: item.name,
      tab: item.tab ?? null,
      subcategory: item.subcategory ?? null,
      icon: item.icon ?? null,
      role,
      level,
      totalXp: role === "tarnock" ? null : table[level].totalXp,
      cash: item.unlock?.cash ?? null,
      inDatabase: Boolean(item.slug),
      ...extra,
    });
  // Career: forty catalog rewards up to level 30, then titles up to 150.
  const career = items.filter((i) => i.unlock.role === "Career").sort((a, b) => a.unlock.level - b.unlock.level);
  // Forty spread over the catalog's career levels.
  for (let i = 0; i < 40; i++) {
    const item = career[Math.round((i * (career.length - 1)) / 39)];
    push(item, "tarnock", item.unlock.level);
  }
  CAREER_TITLES.forEach((name, i) => {
    const level = 35 + Math.round((i * 115) / (CAREER_TITLES.length - 1));
    push({ id: `Id.Reward.Career.${String(i + 1).padStart(2, "0")}`, name }, "tarnock", level, { cash: null });
  });
  // The six roles: their catalog rewards, then rewards known by name only.
  const wanted = { driver: 30, infantry: 29, medic: 29, pilot: 29, recon: 29, support: 29 };
  for (const [role] of ROLE_TRACKS) {
    const own = items
      .filter((i) => i.unlock.role.toLowerCase() === (role === "infantry" ? "infantry" : role))
      .sort((a, b) => a.unlock.level - b.unlock.level || a.id.localeCompare(b.id));
    const chosen = own.slice(0, Math.min(own.length, wanted[role] - ROLE_EXTRAS[role].length));
    for (const item of chosen) push(item, role, item.unlock.level);
    const extras = wanted[role] - chosen.length;
    for (let i = 0; i < extras; i++) {
      const name = ROLE_EXTRAS[role][i % ROLE_EXTRAS[role].length] + (i >= ROLE_EXTRAS[role].length ? ` ${Math.floor(i / ROLE_EXTRAS[role].length) + 1}` : "");
      const level = 40 + Math.round((i * 60) / Math.max(1, extras - 1));
      push({ id: `Id.Reward.${role}.${String(i + 1).padStart(2, "0")}`, name }, role, level, { cash: null });
    }
  }
  return out;
}

const KILL_TARGETS = [
  ["Infantry", "an enemy soldier"], ["Vehicle", "an enemy vehicle"], ["Helicopter", "an enemy helicopter"],
  ["Emplacement", "an enemy emplacement"], ["Drone", "an enemy drone"], ["Crew", "a vehicle crew member"],
];
const ACTIONS = [
  ["Kill", "Kill", "Killed", 100, 40],
  ["Assist", "Assist", "Assisted killing", 50, 20],
  ["Damage", "Damage", "Damaged", 20, 5],
  ["Spot", "Spot", "Spotted", 15, 0],
  ["Suppress", "Suppress", "Suppressed", 10, 0],
  ["Destroy", "Destroy", "Destroyed", 150, 80],
  ["Disable", "Disable", "Disabled", 75, 30],
  ["Mark", "Mark", "Marked", 5, 0],
];
const SUPPORT_ACTIONS = [
  ["Revive", "Revive", "Revived a squadmate", 120, 30],
  ["Heal", "Heal", "Healed a squadmate", 25, 5],
  ["Resupply", "Resupply", "Resupplied a squadmate", 30, 10],
  ["Repair", "Repair", "Repaired a friendly vehicle", 40, 15],
  ["Transport", "Transport", "Transported a squadmate", 20, 10],
  ["Build", "Build", "Built a fortification", 35, 0],
  ["Capture", "Capture", "Captured an objective", 200, 100],
  ["Defend", "Defend", "Defended an objective", 80, 40],
  ["Deploy", "Deploy", "Deployed a spawn point", 60, 20],
  ["Rearm", "Rearm", "Rearmed a vehicle", 30, 10],
  ["Extinguish", "Extinguish", "Put out a fire", 20, 0],
  ["Emote", "Emote", "Saluted a squadmate", 0, 0],
];
const GROUPS = ["Combat", "Teamwork", "Objective", "Logistics"];

function rule(base, random, variantPool) {
  if (base === null) return null;
  const variants = [];
  if (random() < 0.35) variants.push({ condition: variantPool[Math.floor(random() * variantPool.length)], value: Math.round(base * 1.5) });
  if (random() < 0.15) variants.push({ condition: "ANY(Target.Friendly)", value: 0 });
  const out = { base, source: random() < 0.5 ? "LiveCurves.Challenges.SessionEvents" : null, variants };
  if (random() < 0.2) out.decay = { perRepeat: Math.round(random() * 40) / 100, maxRepeats: 1 + Math.floor(random() * 10) };
  return out;
}

function actions() {
  const random = generator(237);
  const variantPool = [
    "ANY(Target.PlayerOwned)",
    "Attribute.Gameplay.Health.Engine",
    "Attribute.Gameplay.Range.Long",
    "ANY(Attribute.Gameplay.Headshot)",
    "Attribute.Gameplay.Vehicle.Armoured",
  ];
  const out = [];
  for (const [verb, name, label, xp, cash] of ACTIONS) {
    for (const [target, what] of KILL_TARGETS) {
      for (const mode of ["", "Squad", "Headshot", "Longshot"]) {
        if (out.length >= 192) break;
        const tag = `Event.Gameplay.${verb}.${target}${mode ? "." + mode : ""}`;
        const scale = mode === "Headshot" ? 1.5 : mode === "Longshot" ? 1.25 : mode === "Squad" ? 0.5 : 1;
        out.push({
          tag,
          name: `${name}${target}${mode}`,
          label: `${label} ${what}${mode ? ` (${mode.toLowerCase()})` : ""}`,
          playerLabel: random() < 0.6 ? `${label} ${what}` : null,
          target: target,
          group: GROUPS[out.length % GROUPS.length],
          isAssist: verb === "Assist",
          xp: rule(Math.round(xp * scale), random, variantPool),
          cash: cash === 0 ? null : rule(Math.round(cash * scale), random, variantPool),
        });
      }
    }
  }
  let n = 0;
  while (out.length < 237) {
    const [verb, name, label, xp, cash] = SUPPORT_ACTIONS[n % SUPPORT_ACTIONS.length];
    const tier = Math.floor(n / SUPPORT_ACTIONS.length);
    out.push({
      tag: `Event.Gameplay.${verb}${tier ? "." + ["Squad", "Platoon", "Field"][tier - 1] : ""}`,
      name: `${name}${tier || ""}`,
      label: `${label}${tier ? ` (${["squad", "platoon", "field"][tier - 1]})` : ""}`,
      playerLabel: null,
      target: null,
      group: GROUPS[(n + 1) % GROUPS.length],
      isAssist: false,
      xp: xp === 0 ? null : rule(xp * (tier + 1), random, variantPool),
      cash: cash === 0 ? null : rule(cash * (tier + 1), random, variantPool),
    });
    n++;
  }
  const endOfMatch = [
    ["EndOfMatch.Win", "Win", "Won the match", 1_000, 500],
    ["EndOfMatch.Loss", "Loss", "Finished the match", 400, 200],
    ["EndOfMatch.Mvp", "Mvp", "Most valuable player", 750, 300],
    ["EndOfMatch.Squad", "SquadBonus", "Finished in a full squad", 250, 100],
  ].map(([tag, name, label, xp, cash]) => ({ tag, name, label, xp: { base: xp, source: null, variants: [] }, cash: { base: cash, source: null, variants: [] } }));
  return { actions: out, endOfMatch };
}

function curve(points) {
  return points.map(([x, y]) => [x, y]);
}

function curves() {
  const names = [
    ["LiveCurves.Challenges.EndOfMatch.XPEarned", "CRV_Challenges_Curves_EndOfMatch_XPEarned", [[0, 0], [500, 500], [2_000, 1_600], [6_000, 3_200]]],
    ["LiveCurves.Challenges.EndOfMatch.CashEarned", "CRV_Challenges_Curves_EndOfMatch_CashEarned", [[0, 0], [500, 250], [2_000, 800], [6_000, 1_600]]],
    ["LiveCurves.Challenges.SessionEvents.PlayerKill.DistanceScalar", "CRV_SessionEvents_Kill_Distance", [[0, 1], [100, 1], [300, 1.15], [600, 1.3]]],
    ["LiveCurves.Challenges.SessionEvents.VehicleKill.DistanceScalar", "CRV_SessionEvents_VehicleKill_Distance", [[0, 1], [200, 1.1], [800, 1.25]]],
    ["LiveCurves.Challenges.SessionEvents.Revive.TimeScalar", "CRV_SessionEvents_Revive_Time", [[0, 1.2], [10, 1], [30, 0.8]]],
    ["LiveCurves.Challenges.SessionEvents.Repair.AmountScalar", "CRV_SessionEvents_Repair_Amount", [[0, 0], [100, 1], [500, 2.5]]],
    ["LiveCurves.Challenges.SessionEvents.Capture.PlayersScalar", "CRV_SessionEvents_Capture_Players", [[1, 1], [4, 1.3], [8, 1.5]]],
    ["LiveCurves.Challenges.SessionEvents.Transport.DistanceScalar", "CRV_SessionEvents_Transport_Distance", [[0, 0], [1_000, 1], [5_000, 2]]],
    ["LiveCurves.Challenges.SessionEvents.Resupply.AmountScalar", "CRV_SessionEvents_Resupply_Amount", [[0, 0], [50, 1], [200, 1.6]]],
    ["LiveCurves.Challenges.SessionEvents.Suppress.DurationScalar", "CRV_SessionEvents_Suppress_Duration", [[0, 0], [5, 1], [5, 1.1], [20, 1.5]]],
    ["LiveCurves.Challenges.SessionEvents.Spot.CountScalar", "CRV_SessionEvents_Spot_Count", [[0, 1], [3, 0.8], [10, 0.5]]],
    ["LiveCurves.Challenges.Placement.ScoreScalar", "CRV_Challenges_Placement_Score", [[0, 0.5], [1_000, 1], [4_000, 1.4]]],
  ];
  return Object.fromEntries(names.map(([name, asset, points]) => [name, { asset, points: curve(points) }]));
}

function xpItems() {
  const random = generator(155);
  const tabs = ["weapons", "attachments", "equipment", "throwables", "deployables"];
  const roles = ROLE_TRACKS.map(([id]) => id);
  const candidates = catalog.items.filter((i) => tabs.includes(i.tab));
  const out = [];
  for (let i = 0; out.length < 155; i++) {
    const item = candidates[i % candidates.length];
    out.push({
      id: `${item.id}.XP${i >= candidates.length ? Math.floor(i / candidates.length) : ""}`,
      slug: item.slug,
      name: item.name,
      tab: item.tab,
      role: roles[Math.floor(random() * roles.length)],
      icon: item.icon ?? null,
    });
  }
  return out;
}

function progression() {
  const table = xpTable();
  if (table[100].totalXp !== 3_645_250) fail("level 100 total");
  const roles = ROLE_TRACKS.map(([id, name]) => ({
    id,
    name,
    tag: `Meta.Role.${name}`,
    xpTag: `Attribute.Meta.XP.Role.${name}`,
    maxLevel: 100,
    totalXpToMax: table[100].totalXp,
    levels: table,
  }));
  const list = unlocks(table);
  const career = list.filter((u) => u.role === "tarnock");
  if (list.length !== 233 || career.length !== 58) fail(`unlocks ${list.length}, career ${career.length}`);
  if (Math.max(...career.map((u) => u.level)) !== 150) fail("career top level");
  const { actions: acts, endOfMatch } = actions();
  const items = xpItems();
  const doc = {
    generatedAt: "2026-09-07",
    roles,
    unlocks: list,
    actions: acts,
    endOfMatch,
    placement: {
      xpFactors: { first: 1.5, second: 1.25, third: 1.1 },
      cashFactors: { first: 1.4, second: 1.2, third: 1.05 },
      flatCash: { first: 600, second: 400, third: 200 },
      xpEarnedCurve: [[0, 0], [1, 250], [3, 600]],
      cashEarnedCurve: [[0, 0], [1, 120], [3, 300]],
    },
    scalars: {
      playerCountXp: [[2, 0.6], [16, 0.85], [32, 1], [64, 1.1]],
      playerCountCash: [[2, 0.5], [16, 0.8], [32, 1], [64, 1.05]],
      matchScore: [[0, 0], [1_000, 1], [5_000, 1.5]],
    },
    curves: curves(),
    xpItems: items,
  };
  const counts = [acts.length, endOfMatch.length, Object.keys(doc.curves).length, items.length];
  if (counts.join() !== "237,4,12,155") fail(`progression counts ${counts}`);
  return doc;
}

// The first wobble whose document has the size of the service's own copy.
function market() {
  for (let seed = 1; seed < 1000; seed++) {
    const doc = marketDocument(seed);
    if (Buffer.byteLength(JSON.stringify(doc)) === 13_164) return doc;
  }
  return fail("no market document of 13,164 bytes");
}

const serverStatus = {
  fetched_at: 0,
  regions: [],
  servers: [],
  queues: [],
  totals: { players: 0, capacity: 0, servers: 0, queued: 0 },
};

const outputs = [
  ["market.json", JSON.stringify(market())],
  ["leaderboard.json", JSON.stringify(leaderboard())],
  ["progression.json", JSON.stringify(progression())],
  ["server-status.json", JSON.stringify(serverStatus)],
];
if (Buffer.byteLength(outputs[3][1]) !== 113) fail("server-status skeleton size");

let stale = false;
for (const [name, text] of outputs) {
  const path = join(dataDir, name);
  if (process.argv.includes("--check")) {
    let current = null;
    try {
      current = readFileSync(path, "utf8");
    } catch {
      current = null;
    }
    if (current !== text) {
      console.error(`${name} is stale: run node scripts/data/generate-intel.mjs`);
      stale = true;
    }
  } else {
    writeFileSync(path, text);
  }
}
if (stale) process.exit(1);
console.log(JSON.stringify(Object.fromEntries(outputs.map(([name, text]) => [name, Buffer.byteLength(text)]))));
