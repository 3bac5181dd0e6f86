// Source tables of the stored catalog. Each family below is written the way a
// designer keeps it: one row per item, with only the figures that differ.
// `generate.mjs` turns these rows into frontend/data/database.json.

export const generatedAt = "2026-09-07";

export const tabs = [
  ["weapons", "Weapons"],
  ["attachments", "Attachments"],
  ["ammunition", "Ammunition"],
  ["armor", "Armour"],
  ["throwables", "Throwables"],
  ["deployables", "Deployables"],
  ["vehicles", "Vehicles"],
  ["mounted-weapons", "Mounted Weapons"],
  ["storage", "Storage"],
  ["keycards", "Keycards"],
  ["buildables", "Buildables"],
  ["equipment", "Equipment"],
  ["other", "Other"],
];

// Calibre key -> display label (shared with the ballistics data set).
export const calibreLabels = {
  "120x570mm": "120mm",
  "120x800mm.Standard": "81mm",
  "122mm": "122mm",
  "122mm.Havoc": "122mm",
  "155mm.Expensive": "155mm",
  "155mm.Expensive.Sandbox": "155mm",
  "155mm.Standard": "155mm",
  "155mm.Standard.Sandbox": "155mm",
  "20x102mm": "20x102mm",
  "308Win": ".308 Win",
  "30mm": "30mm",
  "338Nor": ".338",
  "35x228mm": "35x228mm",
  "40mm": "40mm",
  "45ACP": ".45 ACP",
  "45Colt": ".45 Colt",
  "50AE": "50AE",
  "50Cal": ".50Cal",
  "545mm": "5.45mm",
  "556mm": "5.56mm",
  "70mm": "",
  "762x51mm": "7.62x51mm",
  "72mm": "72mm",
  "762mm": "7.62mm",
  "762x54mm": "7.62x54mm",
  "12g.RifledSlug": "12g Slug",
  "7mmBuck": "12g Buckshot",
  "84mm": "84mm",
  "93mm": "93mm",
  "9mm": "9mm",
  "84mm.TVGuided": "84mm",
  "BatteryCharge": "Battery Charge",
  "Arrow": "Broadhead Arrow",
  "Arrow.Explosive": "Broadhead Arrow",
  "DroneProjectile": "Stingray",
};

export const slotLabels = {
  Primary: "Primary",
  Secondary: "Secondary",
  Sidearm: "Sidearm",
  Specialist: "Specialist",
  Helmet: "Helmet",
  Armor: "Armour",
  Vest: "Vest",
  Backpack: "Backpack",
  Traversal: "Traversal",
  SupplyContainer: "Supply container",
};

export const statVariance = {
  price: 0.05,
  weight: 0.02,
  recoil: 0.1,
  muzzleVelocity: 0.03,
};

// ---------------------------------------------------------------- weapons
// slug, name, subcategory, calibre, price, weight, grid [w,h], role,
// unlock [role, level, cash] or null, extra fields.
// Sockets by family; a weapon also takes the sockets its listed parts need.
const rifleSockets = ["Muzzle", "Sight", "Underbarrel", "Magazine", "Stock", "Laser"];
const pistolSockets = ["Muzzle", "Sight", "Magazine", "Laser"];
const sniperSockets = ["Muzzle", "Sight", "Underbarrel", "Magazine", "Stock"];

export const weapons = [
  // Assault rifles
  ["m4", "M4", "Assault Rifle", "556mm", 3100, 3.4, [5, 2], "Infantry", ["Infantry", 3, 3000], { slots: [...rifleSockets, "Barrel", "Handguard"], rpm: 800, velocity: 910 }],
  ["ak74", "AK74", "Assault Rifle", "545mm", 2700, 3.3, [5, 2], "Infantry", null, { slots: [...rifleSockets, "Barrel", "Handguard"], rpm: 650, velocity: 900 }],
  ["a-91", "A-91", "Assault Rifle", "556mm", 2900, 3.0, [4, 2], "Infantry", ["Infantry", 6, 4500], { slots: ["Sight", "Magazine"], rpm: 800, velocity: 910 }],
  ["akm", "AKM", "Assault Rifle", "762mm", 2600, 3.6, [5, 2], "Infantry", ["Career", 4, 2500], { slots: [...rifleSockets, "Barrel", "Handguard"], rpm: 600, velocity: 715 }],
  ["galil", "Galil ARM", "Assault Rifle", "556mm", 3000, 4.0, [5, 2], "Support", ["Support", 5, 3500], { slots: [...rifleSockets, "Barrel", "Handguard"], rpm: 650, velocity: 915 }],
  ["scar-h", "SCAR-H", "Assault Rifle", "762x51mm", 4200, 3.9, [5, 2], "Infantry", ["Infantry", 12, 8000], { slots: [...rifleSockets, "Barrel", "Handguard"], rpm: 600, velocity: 790 }],
  ["g36c", "G36C", "Assault Rifle", "556mm", 3200, 2.8, [4, 2], "Infantry", ["Infantry", 8, 5000], { slots: [...rifleSockets, "Barrel", "Handguard"], rpm: 750, velocity: 850 }],
  ["famas", "FAMAS", "Assault Rifle", "556mm", 3300, 3.6, [4, 2], "Infantry", ["Infantry", 10, 6000], { slots: rifleSockets, rpm: 950, velocity: 925 }],
  ["aug", "AUG A3", "Assault Rifle", "556mm", 3600, 3.6, [4, 2], "Recon", ["Recon", 9, 6500], { slots: [...rifleSockets, "Handguard"], rpm: 700, velocity: 940 }],
  ["hk416", "HK416", "Assault Rifle", "556mm", 3900, 3.5, [5, 2], "Infantry", ["Infantry", 15, 9000], { slots: [...rifleSockets, "Barrel", "Handguard"], rpm: 850, velocity: 890 }],
  // Submachine guns
  ["mp5", "MP5A3", "Submachine Gun", "9mm", 1900, 2.5, [4, 2], "Driver", null, { slots: [...rifleSockets, "Barrel", "Handguard"], rpm: 800, velocity: 400 }],
  ["ump45", "UMP45", "Submachine Gun", "45ACP", 2100, 2.3, [4, 2], "Driver", ["Driver", 4, 2000], { slots: rifleSockets, rpm: 600, velocity: 285 }],
  ["vector", "Vector .45", "Submachine Gun", "45ACP", 3400, 2.7, [4, 2], "Pilot", ["Pilot", 10, 7000], { slots: [...rifleSockets, "Barrel"], rpm: 1100, velocity: 290 }],
  ["uzi", "UZI", "Submachine Gun", "9mm", 1500, 3.5, [3, 2], "Pilot", null, { slots: ["Muzzle", "Sight", "Magazine", "Stock", "Laser"], rpm: 600, velocity: 400 }],
  ["pp-19", "PP-19 Bizon", "Submachine Gun", "9mm", 1800, 2.7, [4, 2], "Driver", ["Driver", 7, 3000], { slots: ["Muzzle", "Sight", "Magazine", "Stock"], rpm: 680, velocity: 380 }],
  // Light machine guns
  ["m249", "M249", "Light Machine Gun", "556mm", 5200, 7.5, [6, 2], "Support", ["Support", 8, 9000], { slots: ["Muzzle", "Sight", "Underbarrel", "Magazine", "Barrel"], rpm: 750, velocity: 915 }],
  ["pkm", "PKM", "Light Machine Gun", "762x54mm", 5600, 8.9, [6, 2], "Support", ["Support", 14, 12000], { slots: ["Muzzle", "Sight", "Magazine", "Barrel"], rpm: 650, velocity: 825 }],
  ["rpk-74", "RPK-74", "Light Machine Gun", "545mm", 4100, 5.0, [6, 2], "Support", ["Support", 3, 4000], { slots: ["Muzzle", "Sight", "Underbarrel", "Magazine", "Stock", "Handguard"], rpm: 600, velocity: 960 }],
  ["m60", "M60E4", "Light Machine Gun", "762x51mm", 6100, 10.5, [6, 2], "Support", ["Support", 20, 15000], { slots: ["Muzzle", "Sight", "Underbarrel", "Magazine"], rpm: 580, velocity: 853 }],
  // Shotguns
  ["m870", "M870", "Shotgun", "7mmBuck", 1400, 3.6, [5, 2], "Infantry", null, { slots: ["Muzzle", "Sight", "Stock", "Barrel", "Handguard", "Laser"], rpm: 60, velocity: 400, internal: 7, shells: ["12g.RifledSlug", "7mmBuck"] }],
  ["m1014", "M1014", "Shotgun", "7mmBuck", 2800, 3.8, [5, 2], "Infantry", ["Infantry", 11, 6000], { slots: ["Muzzle", "Sight", "Stock", "Barrel", "Laser"], rpm: 220, velocity: 400, internal: 7, shells: ["12g.RifledSlug", "7mmBuck"] }],
  ["saiga-12", "Saiga-12K", "Shotgun", "7mmBuck", 3000, 3.5, [5, 2], "Driver", ["Driver", 12, 6500], { slots: ["Muzzle", "Sight", "Magazine", "Handguard"], rpm: 300, velocity: 400, shells: ["12g.RifledSlug", "7mmBuck"] }],
  // Marksman rifles
  ["svd", "SVD", "Marksman Rifle", "762x54mm", 4800, 4.3, [6, 2], "Recon", ["Recon", 6, 7500], { slots: [...sniperSockets, "Handguard"], rpm: 100, velocity: 830 }],
  ["mk14", "Mk14 EBR", "Marksman Rifle", "762x51mm", 5400, 5.1, [5, 2], "Recon", ["Recon", 11, 10000], { slots: sniperSockets, rpm: 180, velocity: 853 }],
  ["sks", "SKS", "Marksman Rifle", "762mm", 1700, 3.9, [6, 2], "Recon", null, { slots: ["Muzzle", "Sight"], rpm: 120, velocity: 735, internal: 10 }],
  ["m110", "M110", "Marksman Rifle", "762x51mm", 5900, 4.9, [6, 2], "Recon", ["Recon", 16, 12500], { slots: sniperSockets, rpm: 160, velocity: 783 }],
  // Sniper rifles
  ["m24", "M24 SWS", "Sniper Rifle", "308Win", 4600, 5.4, [6, 2], "Recon", ["Recon", 4, 6000], { slots: ["Muzzle", "Sight", "Underbarrel", "Stock", "Barrel"], rpm: 40, velocity: 790, internal: 5 }],
  ["awm", "AWM", "Sniper Rifle", "338Nor", 7800, 6.9, [7, 2], "Recon", ["Recon", 22, 20000], { slots: sniperSockets, rpm: 35, velocity: 936 }],
  ["m82", "M82A1", "Sniper Rifle", "50Cal", 9200, 13.0, [7, 2], "Recon", ["Recon", 28, 30000], { slots: ["Muzzle", "Sight", "Underbarrel", "Magazine"], rpm: 60, velocity: 853 }],
  ["mosin", "Mosin-Nagant", "Sniper Rifle", "762x54mm", 1600, 4.0, [7, 2], "Recon", null, { slots: ["Muzzle", "Sight", "Stock", "Barrel"], rpm: 30, velocity: 865, internal: 5 }],
  // Pistols
  ["m1911", "M1911", "Pistol", "45ACP", 700, 1.1, [2, 2], "None", null, { slots: pistolSockets, rpm: 400, velocity: 253 }],
  ["glock-17", "Glock 17", "Pistol", "9mm", 650, 0.9, [2, 2], "None", null, { slots: [...pistolSockets, "Barrel"], rpm: 450, velocity: 375 }],
  ["desert-eagle", "Desert Eagle", "Pistol", "50AE", 1900, 2.0, [2, 2], "None", ["Career", 12, 4000], { slots: pistolSockets, rpm: 200, velocity: 470 }],
  ["m9", "M9", "Pistol", "9mm", 600, 1.0, [2, 2], "Medic", null, { slots: pistolSockets, rpm: 420, velocity: 381 }],
  ["revolver", "Single Action Army", "Pistol", "45Colt", 900, 1.1, [2, 2], "None", ["Career", 7, 2200], { slots: ["Sight"], rpm: 150, velocity: 300, internal: 6 }],
  // Launchers
  ["rpg-7", "RPG-7", "Launcher", "93mm", 3800, 7.0, [6, 2], "Infantry", ["Infantry", 9, 8000], { slots: ["Sight"], rpm: 6, velocity: 115, internal: 1 }],
  ["at4", "AT4", "Launcher", "84mm", 2500, 6.7, [6, 2], "Infantry", ["Infantry", 5, 5000], { slots: [], rpm: 6, velocity: 285, internal: 1 }],
  ["m32", "M32 MGL", "Launcher", "40mm", 4400, 5.3, [5, 2], "Support", ["Support", 18, 14000], { slots: ["Sight"], rpm: 100, velocity: 76, internal: 6 }],
  ["carl-gustaf", "Carl Gustaf M4", "Launcher", "84mm", 6500, 7.0, [6, 2], "Support", ["Support", 24, 22000], { slots: ["Sight"], rpm: 6, velocity: 255, internal: 1 }],
  // Bow
  ["compound-bow", "Compound Bow", "Bow", "Arrow", 1200, 2.1, [5, 2], "Recon", ["Recon", 2, 1500], { slots: ["Sight"], rpm: 30, velocity: 100, internal: 1 }],
];

// ------------------------------------------------------------- ammunition
// calibre -> weapon family words used in names and subcategories.
export const smallArms = [
  // calibre, name prefix, subcategory, price per purchase, amount, maxStack, weight per round
  ["556mm", "5.56mm", "Rifle Ammunition", 60, 30, 120, 0.012],
  ["545mm", "5.45mm", "Rifle Ammunition", 55, 30, 120, 0.011],
  ["762mm", "7.62mm", "Rifle Ammunition", 65, 30, 120, 0.016],
  ["762x51mm", "7.62x51mm", "Rifle Ammunition", 90, 20, 100, 0.024],
  ["762x54mm", "7.62x54mm", "Rifle Ammunition", 90, 20, 100, 0.022],
  ["308Win", ".308 Win", "Sniper Ammunition", 120, 10, 60, 0.025],
  ["338Nor", ".338", "Sniper Ammunition", 180, 10, 40, 0.034],
  ["50Cal", ".50Cal", "Heavy Ammunition", 260, 10, 40, 0.114],
  ["9mm", "9mm", "Pistol Ammunition", 30, 30, 150, 0.008],
  ["45ACP", ".45 ACP", "Pistol Ammunition", 40, 25, 150, 0.015],
  ["45Colt", ".45 Colt", "Pistol Ammunition", 45, 12, 60, 0.016],
];

export const roundKinds = [
  // suffix for names, slug word, round type text
  ["Standard (FMJ)", "fmj", "Standard (FMJ)"],
  ["Flesh Damage (HP)", "hp", "Flesh Damage (HP)"],
  ["Armor Piercing (AP)", "ap", "Armor Piercing (AP)"],
];

// Extra loads of the small-arms calibres: calibre, name suffix, slug word, round type, price factor.
export const extraLoads = [
  ["556mm", "Tracer", "tracer", "Tracer", 1.2],
  ["545mm", "Tracer", "tracer", "Tracer", 1.2],
  ["762mm", "Tracer", "tracer", "Tracer", 1.2],
  ["762x51mm", "Tracer", "tracer", "Tracer", 1.2],
  ["762x54mm", "Tracer", "tracer", "Tracer", 1.2],
  ["308Win", "Tracer", "tracer", "Tracer", 1.2],
  ["338Nor", "Tracer", "tracer", "Tracer", 1.2],
  ["50Cal", "Tracer", "tracer", "Tracer", 1.2],
  ["9mm", "Tracer", "tracer", "Tracer", 1.2],
  ["45ACP", "Tracer", "tracer", "Tracer", 1.2],
  ["9mm", "Subsonic", "subsonic", "Subsonic", 1.3],
  ["45ACP", "Subsonic", "subsonic", "Subsonic", 1.3],
  ["762mm", "Subsonic", "subsonic", "Subsonic", 1.3],
  ["556mm", "Match", "match", "Match Grade", 1.6],
  ["762x51mm", "Match", "match", "Match Grade", 1.6],
  ["308Win", "Match", "match", "Match Grade", 1.6],
  ["338Nor", "Match", "match", "Match Grade", 1.6],
  ["50Cal", "Incendiary", "incendiary", "Incendiary", 1.8],
];

// Shells, arrows and ordnance: calibre, name, slug, subcategory, round type, price, amount, maxStack, weight, grid.
export const ordnance = [
  ["7mmBuck", "12g Buckshot", "12g-buckshot", "Shotgun Shells", "Buckshot", 40, 10, 50, 0.045, [1, 1]],
  ["12g.RifledSlug", "12g Slug", "12g-slug", "Shotgun Shells", "Slug", 45, 10, 50, 0.045, [1, 1]],
  ["50AE", "50AE Standard (FMJ)", "50ae-fmj", "Pistol Ammunition", "Standard (FMJ)", 60, 14, 70, 0.021, [1, 1]],
  ["Arrow", "Broadhead Arrow", "broadhead-arrow", "Arrows", "Broadhead", 50, 6, 24, 0.03, [2, 1]],
  ["Arrow.Explosive", "Explosive Arrow", "explosive-arrow", "Arrows", "Explosive", 140, 2, 12, 0.05, [2, 1]],
  ["20x102mm", "20x102mm HEI Belt", "20x102mm-hei", "Cannon Rounds", "High Explosive Incendiary", 400, 100, 400, 0.25, [2, 2]],
  ["20x102mm", "20x102mm AP Belt", "20x102mm-ap", "Cannon Rounds", "Armor Piercing", 450, 100, 400, 0.25, [2, 2]],
  ["35x228mm", "35x228mm HE Clip", "35x228mm-he", "Cannon Rounds", "High Explosive", 520, 28, 112, 1.5, [2, 2]],
  ["35x228mm", "35x228mm AP Clip", "35x228mm-ap", "Cannon Rounds", "Armor Piercing", 560, 28, 112, 1.5, [2, 2]],
  ["30mm", "30mm HE Belt", "30mm-he", "Cannon Rounds", "High Explosive", 480, 40, 160, 0.8, [2, 2]],
  ["30mm", "30mm AP Belt", "30mm-ap", "Cannon Rounds", "Armor Piercing", 520, 40, 160, 0.8, [2, 2]],
  ["30mm", "30mm HEI Belt", "30mm-hei", "Cannon Rounds", "High Explosive Incendiary", 540, 40, 160, 0.8, [2, 2]],
  ["40mm", "40mm HE Grenade", "40mm-he", "Grenade Rounds", "High Explosive", 120, 6, 24, 0.23, [1, 1]],
  ["40mm", "40mm Smoke Grenade", "40mm-smoke", "Grenade Rounds", "Smoke", 70, 6, 24, 0.2, [1, 1]],
  ["40mm", "40mm Buckshot", "40mm-buckshot", "Grenade Rounds", "Buckshot", 90, 6, 24, 0.2, [1, 1]],
  ["40mm", "40mm Flare", "40mm-flare", "Grenade Rounds", "Illumination", 60, 6, 24, 0.18, [1, 1]],
  ["40mm", "40mm HEDP Grenade", "40mm-hedp", "Grenade Rounds", "Dual Purpose", 150, 6, 24, 0.23, [1, 1]],
  ["93mm", "PG-7V HEAT Rocket", "pg-7v-heat", "Rockets", "High Explosive Anti-Tank", 700, 2, 4, 2.2, [3, 1]],
  ["93mm", "OG-7V Fragmentation Rocket", "og-7v-frag", "Rockets", "High Explosive", 550, 2, 4, 2.0, [3, 1]],
  ["93mm", "PG-7VR Tandem Rocket", "pg-7vr-tandem", "Rockets", "Tandem HEAT", 1100, 2, 4, 4.5, [4, 1]],
  ["93mm", "TBG-7V Thermobaric Rocket", "tbg-7v-thermobaric", "Rockets", "Thermobaric", 950, 2, 4, 4.5, [4, 1]],
  ["84mm", "84mm HEAT Round", "84mm-heat", "Recoilless Rounds", "High Explosive Anti-Tank", 800, 2, 4, 3.2, [3, 1]],
  ["84mm", "84mm HEDP Round", "84mm-hedp", "Recoilless Rounds", "Dual Purpose", 750, 2, 4, 3.3, [3, 1]],
  ["84mm", "84mm ADM Round", "84mm-adm", "Recoilless Rounds", "Area Defence", 650, 2, 4, 3.1, [3, 1]],
  ["84mm", "84mm Smoke Round", "84mm-smoke", "Recoilless Rounds", "Smoke", 400, 2, 4, 3.1, [3, 1]],
  ["84mm", "84mm Illumination Round", "84mm-illum", "Recoilless Rounds", "Illumination", 380, 2, 4, 3.0, [3, 1]],
  ["84mm.TVGuided", "84mm TV-Guided Missile", "84mm-tv-guided", "Guided Missiles", "Guided", 2400, 2, 2, 6.0, [4, 1]],
  ["72mm", "72mm LAW Rocket", "72mm-law", "Rockets", "High Explosive Anti-Tank", 500, 2, 4, 1.8, [3, 1]],
  ["70mm", "70mm Hydra HE Rocket", "70mm-hydra-he", "Aircraft Ordnance", "High Explosive", 900, 2, 14, 10.1, [4, 1]],
  ["70mm", "70mm Hydra Flechette Rocket", "70mm-hydra-flechette", "Aircraft Ordnance", "Flechette", 950, 2, 14, 10.1, [4, 1]],
  ["120x570mm", "120mm APFSDS Shell", "120mm-apfsds", "Tank Shells", "Kinetic Penetrator", 1500, 2, 20, 20, [4, 1]],
  ["120x570mm", "120mm HEAT Shell", "120mm-heat", "Tank Shells", "High Explosive Anti-Tank", 1300, 2, 20, 23, [4, 1]],
  ["120x570mm", "120mm HE Shell", "120mm-he", "Tank Shells", "High Explosive", 1100, 2, 20, 23, [4, 1]],
  ["120x800mm.Standard", "81mm HE Mortar Round", "81mm-he", "Mortar Rounds", "High Explosive", 220, 4, 16, 4.2, [2, 1]],
  ["120x800mm.Standard", "81mm Smoke Mortar Round", "81mm-smoke", "Mortar Rounds", "Smoke", 160, 4, 16, 4.4, [2, 1]],
  ["120x800mm.Standard", "81mm Illumination Mortar Round", "81mm-illum", "Mortar Rounds", "Illumination", 150, 4, 16, 4.0, [2, 1]],
  ["122mm", "122mm HE Shell", "122mm-he", "Artillery Shells", "High Explosive", 900, 2, 8, 21.8, [4, 1]],
  ["122mm", "122mm Smoke Shell", "122mm-smoke", "Artillery Shells", "Smoke", 700, 2, 8, 22.3, [4, 1]],
  ["122mm.Havoc", "122mm Grad Rocket", "122mm-grad", "Artillery Rockets", "High Explosive", 1200, 2, 8, 66, [6, 1]],
  ["155mm.Standard", "155mm HE Shell", "155mm-he", "Artillery Shells", "High Explosive", 1400, 2, 8, 43.5, [4, 1]],
  ["155mm.Expensive", "155mm Guided Shell", "155mm-guided", "Artillery Shells", "Precision Guided", 5200, 2, 4, 48, [4, 1]],
  ["155mm.Standard.Sandbox", "155mm HE Shell (Training)", "155mm-he-training", "Artillery Shells", "High Explosive", 1, 2, 8, 43.5, [4, 1]],
  ["155mm.Expensive.Sandbox", "155mm Guided Shell (Training)", "155mm-guided-training", "Artillery Shells", "Precision Guided", 1, 2, 4, 48, [4, 1]],
  ["BatteryCharge", "Battery Charge Cell", "battery-charge-cell", "Energy Cells", "Charge", 300, 4, 16, 0.4, [1, 1]],
  ["DroneProjectile", "Stingray Drone Munition", "stingray-munition", "Drone Munitions", "Loitering Munition", 1600, 2, 4, 3.5, [2, 2]],
];

// --------------------------------------------------------- magazines
// name, slug, calibre, capacity, fits, price, weight, grid
export const magazines = [
  ["STANAG 20 RND Magazine", "stanag-20", "556mm", 20, ["a-91", "m4", "hk416"], 30, 0.3, [1, 1]],
  ["STANAG 30 RND Magazine", "stanag-30", "556mm", 30, ["m4", "hk416", "a-91", "famas", "m249"], 40, 0.45, [1, 2]],
  ["STANAG 40 RND Magazine", "stanag-40", "556mm", 40, ["m4", "hk416"], 70, 0.55, [1, 2]],
  ["PMAG 30 RND Magazine", "pmag-30", "556mm", 30, ["m4", "hk416", "a-91"], 55, 0.38, [1, 2]],
  ["STANAG 60 RND Quad Magazine", "stanag-60-quad", "556mm", 60, ["m4", "hk416"], 160, 0.9, [2, 2]],
  ["Galil 35 RND Magazine", "galil-35", "556mm", 35, ["galil"], 50, 0.5, [1, 2]],
  ["Galil 50 RND Magazine", "galil-50", "556mm", 50, ["galil"], 90, 0.7, [1, 2]],
  ["G36 30 RND Magazine", "g36-30", "556mm", 30, ["g36c"], 45, 0.4, [1, 2]],
  ["G36 100 RND Drum", "g36-100-drum", "556mm", 100, ["g36c"], 260, 1.6, [2, 2]],
  ["FAMAS 25 RND Magazine", "famas-25", "556mm", 25, ["famas"], 40, 0.35, [1, 2]],
  ["AUG 30 RND Magazine", "aug-30", "556mm", 30, ["aug"], 45, 0.4, [1, 2]],
  ["AUG 42 RND Magazine", "aug-42", "556mm", 42, ["aug"], 75, 0.55, [1, 2]],
  ["M249 100 RND Soft Pouch", "m249-100-pouch", "556mm", 100, ["m249"], 180, 1.8, [2, 2]],
  ["M249 200 RND Box", "m249-200-box", "556mm", 200, ["m249"], 320, 3.2, [2, 2]],
  ["AK-74 30 RND Magazine", "ak74-30", "545mm", 30, ["ak74", "rpk-74"], 35, 0.45, [1, 2]],
  ["AK-74 45 RND Magazine", "ak74-45", "545mm", 45, ["rpk-74", "ak74"], 65, 0.6, [1, 2]],
  ["RPK-74 60 RND Magazine", "rpk74-60", "545mm", 60, ["rpk-74"], 110, 0.95, [1, 2]],
  ["AKM 30 RND Magazine", "akm-30", "762mm", 30, ["akm"], 35, 0.5, [1, 2]],
  ["AKM 40 RND Magazine", "akm-40", "762mm", 40, ["akm"], 60, 0.65, [1, 2]],
  ["SCAR-H 20 RND Magazine", "scar-h-20", "762x51mm", 20, ["scar-h"], 60, 0.5, [1, 2]],
  ["SCAR-H 25 RND Magazine", "scar-h-25", "762x51mm", 25, ["scar-h"], 85, 0.6, [1, 2]],
  ["Mk14 20 RND Magazine", "mk14-20", "762x51mm", 20, ["mk14"], 60, 0.5, [1, 2]],
  ["M110 20 RND Magazine", "m110-20", "762x51mm", 20, ["m110"], 65, 0.45, [1, 2]],
  ["M60 100 RND Belt Box", "m60-100-box", "762x51mm", 100, ["m60"], 300, 3.5, [2, 2]],
  ["SVD 10 RND Magazine", "svd-10", "762x54mm", 10, ["svd"], 50, 0.3, [1, 1]],
  ["PKM 100 RND Box", "pkm-100-box", "762x54mm", 100, ["pkm"], 320, 3.9, [2, 2]],
  ["AWM 5 RND Magazine", "awm-5", "338Nor", 5, ["awm"], 90, 0.25, [1, 1]],
  ["M82 10 RND Magazine", "m82-10", "50Cal", 10, ["m82"], 150, 1.2, [1, 2]],
  ["MP5 15 RND Magazine", "mp5-15", "9mm", 15, ["mp5"], 20, 0.2, [1, 1]],
  ["MP5 30 RND Magazine", "mp5-30", "9mm", 30, ["mp5"], 30, 0.3, [1, 2]],
  ["UZI 20 RND Magazine", "uzi-20", "9mm", 20, ["uzi"], 20, 0.2, [1, 1]],
  ["UZI 32 RND Magazine", "uzi-32", "9mm", 32, ["uzi"], 30, 0.3, [1, 2]],
  ["PP-19 64 RND Helical Magazine", "pp19-64", "9mm", 64, ["pp-19"], 90, 0.8, [1, 2]],
  ["UMP45 25 RND Magazine", "ump45-25", "45ACP", 25, ["ump45"], 35, 0.3, [1, 2]],
  ["Vector 13 RND Magazine", "vector-13", "45ACP", 13, ["vector"], 25, 0.2, [1, 1]],
  ["Vector 25 RND Magazine", "vector-25", "45ACP", 25, ["vector"], 45, 0.35, [1, 2]],
  ["M1911 7 RND Magazine", "m1911-7", "45ACP", 7, ["m1911"], 15, 0.1, [1, 1]],
  ["M1911 10 RND Magazine", "m1911-10", "45ACP", 10, ["m1911"], 25, 0.14, [1, 1]],
  ["Glock 17 RND Magazine", "glock-17-rnd", "9mm", 17, ["glock-17"], 15, 0.1, [1, 1]],
  ["Glock 33 RND Magazine", "glock-33-rnd", "9mm", 33, ["glock-17"], 35, 0.2, [1, 2]],
  ["M9 15 RND Magazine", "m9-15", "9mm", 15, ["m9"], 15, 0.1, [1, 1]],
  ["Desert Eagle 7 RND Magazine", "desert-eagle-7", "50AE", 7, ["desert-eagle"], 30, 0.2, [1, 1]],
  ["Saiga-12 8 RND Magazine", "saiga-8", "7mmBuck", 8, ["saiga-12"], 45, 0.4, [1, 2]],
  ["Saiga-12 20 RND Drum", "saiga-20-drum", "7mmBuck", 20, ["saiga-12"], 150, 1.4, [2, 2]],
];

// --------------------------------------------------------- muzzle devices
// group name, calibre, fits; every group gets the listed device kinds.
export const muzzleGroups = [
  ["5.56mm", "556mm", ["m4", "hk416", "g36c", "famas", "aug", "galil", "m249"], ["Suppressor", "Compensator", "Flash Hider", "Muzzle Brake"]],
  ["5.45mm", "545mm", ["ak74", "rpk-74"], ["Suppressor", "Compensator", "Flash Hider", "Muzzle Brake"]],
  ["7.62mm", "762mm", ["akm", "sks"], ["Suppressor", "Compensator", "Flash Hider", "Muzzle Brake"]],
  ["7.62x51mm", "762x51mm", ["scar-h", "mk14", "m110", "m60"], ["Suppressor", "Compensator", "Flash Hider", "Muzzle Brake"]],
  ["7.62x54mm", "762x54mm", ["svd", "pkm", "mosin"], ["Suppressor", "Compensator", "Flash Hider", "Muzzle Brake"]],
  [".308 Win", "308Win", ["m24"], ["Suppressor", "Muzzle Brake"]],
  [".338", "338Nor", ["awm"], ["Suppressor", "Muzzle Brake"]],
  [".50Cal", "50Cal", ["m82"], ["Suppressor", "Muzzle Brake"]],
  ["9mm", "9mm", ["mp5", "uzi", "pp-19", "glock-17", "m9"], ["Suppressor", "Compensator", "Flash Hider", "Muzzle Brake"]],
  [".45 ACP", "45ACP", ["ump45", "vector", "m1911"], ["Suppressor", "Compensator", "Flash Hider"]],
  ["12g", "7mmBuck", ["m870", "m1014", "saiga-12"], ["Suppressor", "Choke", "Breacher"]],
  ["50AE", "50AE", ["desert-eagle"], ["Compensator"]],
  ["Compact 9mm", "9mm", ["glock-17", "m9"], ["Suppressor"]],
  ["Oil Filter", "762mm", ["akm", "ak74"], ["Suppressor"]],
  ["Linear", "556mm", ["m4", "hk416"], ["Compensator"]],
];

// name, slug, fits, price, weight, effects [key, label, magnitude, benefit]
export const stocks = [
  ["M4 Collapsible Stock", "m4-collapsible-stock", ["m4", "hk416"], 120, 0.3],
  ["M4 Fixed Stock", "m4-fixed-stock", ["m4", "hk416"], 140, 0.45],
  ["AK Folding Stock", "ak-folding-stock", ["ak74", "akm", "rpk-74"], 110, 0.4],
  ["AK Polymer Stock", "ak-polymer-stock", ["ak74", "akm"], 90, 0.35],
  ["Galil Skeleton Stock", "galil-skeleton-stock", ["galil"], 100, 0.3],
  ["G36 Folding Stock", "g36-folding-stock", ["g36c"], 120, 0.35],
  ["SCAR Precision Stock", "scar-precision-stock", ["scar-h"], 260, 0.6],
  ["MP5 Retractable Stock", "mp5-retractable-stock", ["mp5"], 90, 0.3],
  ["UZI Folding Stock", "uzi-folding-stock", ["uzi"], 70, 0.25],
  ["UMP Folding Stock", "ump-folding-stock", ["ump45"], 80, 0.3],
  ["Vector Fixed Stock", "vector-fixed-stock", ["vector"], 150, 0.35],
  ["M870 Tactical Stock", "m870-tactical-stock", ["m870"], 110, 0.5],
  ["M1014 Collapsible Stock", "m1014-collapsible-stock", ["m1014"], 160, 0.5],
  ["SVD Skeleton Stock", "svd-skeleton-stock", ["svd"], 180, 0.4],
  ["Mk14 EBR Chassis", "mk14-ebr-chassis", ["mk14"], 320, 1.2],
  ["M24 Precision Stock", "m24-precision-stock", ["m24"], 280, 0.9],
  ["Mosin Archangel Stock", "mosin-archangel-stock", ["mosin"], 240, 1.1],
  ["PP-19 Folding Stock", "pp19-folding-stock", ["pp-19"], 80, 0.3],
];

export const handguards = [
  ["M4 Quad Rail Handguard", "m4-quad-rail", ["m4", "hk416"], 150, 0.35],
  ["M4 M-LOK Handguard", "m4-mlok-handguard", ["m4", "hk416"], 170, 0.28],
  ["AK Rail Handguard", "ak-rail-handguard", ["ak74", "akm"], 130, 0.4],
  ["AK Wooden Handguard", "ak-wooden-handguard", ["ak74", "akm", "rpk-74"], 60, 0.3],
  ["Galil Rail Handguard", "galil-rail-handguard", ["galil"], 120, 0.35],
  ["G36 Rail Handguard", "g36-rail-handguard", ["g36c"], 130, 0.3],
  ["SCAR Extended Rail", "scar-extended-rail", ["scar-h"], 180, 0.4],
  ["MP5 Rail Handguard", "mp5-rail-handguard", ["mp5"], 100, 0.25],
  ["M870 Rail Forend", "m870-rail-forend", ["m870"], 90, 0.3],
  ["SVD Rail Handguard", "svd-rail-handguard", ["svd"], 140, 0.35],
  ["Saiga Rail Handguard", "saiga-rail-handguard", ["saiga-12"], 120, 0.35],
  ["AUG Rail Mount", "aug-rail-mount", ["aug"], 110, 0.2],
];

export const barrels = [
  ["M4 14.5in Barrel", "m4-14in-barrel", ["m4"], 220, 0.9],
  ["M4 10.3in Barrel", "m4-10in-barrel", ["m4"], 240, 0.7],
  ["HK416 16.5in Barrel", "hk416-16in-barrel", ["hk416"], 300, 1.0],
  ["AK-74 Long Barrel", "ak74-long-barrel", ["ak74"], 200, 1.0],
  ["AKM Short Barrel", "akm-short-barrel", ["akm"], 180, 0.7],
  ["Galil ARM Barrel", "galil-arm-barrel", ["galil"], 210, 0.9],
  ["G36 Long Barrel", "g36-long-barrel", ["g36c"], 230, 0.9],
  ["SCAR-H CQC Barrel", "scar-h-cqc-barrel", ["scar-h"], 260, 0.8],
  ["MP5 SD Barrel", "mp5-sd-barrel", ["mp5"], 280, 0.6],
  ["Vector Long Barrel", "vector-long-barrel", ["vector"], 200, 0.4],
  ["M870 Short Barrel", "m870-short-barrel", ["m870"], 120, 0.6],
  ["M870 Long Barrel", "m870-long-barrel", ["m870"], 140, 0.9],
  ["M1014 Long Barrel", "m1014-long-barrel", ["m1014"], 180, 0.9],
  ["Mosin Obrez Barrel", "mosin-obrez-barrel", ["mosin"], 80, 0.4],
  ["M24 Heavy Barrel", "m24-heavy-barrel", ["m24"], 340, 1.6],
  ["M249 Para Barrel", "m249-para-barrel", ["m249"], 260, 1.0],
  ["PKM Heavy Barrel", "pkm-heavy-barrel", ["pkm"], 320, 1.8],
  ["Glock 17 Threaded Barrel", "glock-17-threaded-barrel", ["glock-17"], 90, 0.1],
];

// Sights: family, magnification [low, high], zeroing [near, far], fixed zeroing,
// range band, variants [name, slug word, price].
export const sightFamilies = [
  ["Red Dot", "red-dot", [1, 1], [50, 100], true, "Close", [["Compact Red Dot", "compact", 180], ["Tube Red Dot", "tube", 220], ["Micro Red Dot", "micro", 260], ["Open Red Dot", "open", 200], ["Cantilever Red Dot", "cantilever", 240], ["Riser Red Dot", "riser", 230], ["Low Red Dot", "low", 190], ["Green Dot", "green", 210], ["Circle Dot", "circle", 250], ["Chevron Dot", "chevron", 270]]],
  ["Holographic Sight", "holo", [1, 1], [50, 150], true, "Close", [["Holographic Sight", "standard", 320], ["Holographic Sight (Tan)", "tan", 330], ["Compact Holographic Sight", "compact", 300], ["Holographic Sight with Magnifier", "magnifier", 520], ["Ring Holographic Sight", "ring", 340], ["Night Holographic Sight", "night", 420]]],
  ["Pistol Reflex Sight", "pistol-reflex", [1, 1], [25, 50], true, "Close", [["Pistol Reflex Sight", "standard", 160], ["Pistol Reflex Sight (Large)", "large", 190], ["Slide Mini Reflex", "slide", 170], ["Pistol Green Reflex", "green", 180]]],
  ["Prism Scope", "prism", [2, 3], [100, 300], false, "Close / mid", [["2x Prism Scope", "2x", 340], ["3x Prism Scope", "3x", 380], ["2.5x Prism Scope", "2-5x", 360], ["3x Compact Prism", "3x-compact", 390], ["2x Combat Prism", "2x-combat", 350], ["3x Battle Prism", "3x-battle", 400]]],
  ["Combat Scope", "acog", [4, 4], [100, 600], false, "Mid", [["4x Combat Scope", "4x", 520], ["4x Combat Scope (Tan)", "4x-tan", 530], ["3.5x Combat Scope", "3-5x", 500], ["4x Combat Scope with Dot", "4x-dot", 580], ["4x Rail Scope", "4x-rail", 540], ["4x Compact Combat Scope", "4x-compact", 560]]],
  ["Variable Scope", "variable", [1, 6], [100, 500], false, "Close / mid", [["1-4x Variable Scope", "1-4x", 620], ["1-6x Variable Scope", "1-6x", 700], ["1-8x Variable Scope", "1-8x", 820], ["1-4x Hunting Scope", "1-4x-hunting", 560], ["1-6x Tactical Scope", "1-6x-tactical", 760], ["2-7x Variable Scope", "2-7x", 720]]],
  ["Marksman Scope", "marksman", [8, 8], [100, 800], false, "Mid / long", [["8x Marksman Scope", "8x", 820], ["6x Marksman Scope", "6x", 760], ["8x Fixed Scope", "8x-fixed", 800], ["PSO-1 Scope", "pso-1", 700]]],
  ["Long Range Scope", "long", [12, 12], [100, 1200], false, "Long", [["12x Long Range Scope", "12x", 1100], ["10x Long Range Scope", "10x", 1000], ["12x Tactical Scope", "12x-tactical", 1200], ["14x Long Range Scope", "14x", 1300]]],
  ["Sniper Scope", "sniper", [3, 12], [100, 1500], false, "Mid / long", [["3-12x Sniper Scope", "3-12x", 1250], ["5-25x Sniper Scope", "5-25x", 1800], ["4-16x Sniper Scope", "4-16x", 1450], ["3-18x Sniper Scope", "3-18x", 1600], ["6-24x Sniper Scope", "6-24x", 1900], ["3-9x Hunting Scope", "3-9x", 900]]],
  ["Thermal Sight", "thermal", [2, 8], [100, 800], false, "Mid", [["2x Thermal Sight", "2x", 2400], ["4x Thermal Sight", "4x", 3000], ["2-8x Thermal Scope", "2-8x", 3800], ["Thermal Clip-on", "clip-on", 2600]]],
  ["Night Vision Sight", "night", [1, 4], [50, 400], false, "Close / mid", [["Night Vision Sight", "standard", 1800], ["4x Night Vision Scope", "4x", 2200], ["Night Vision Clip-on", "clip-on", 1700], ["Digital Night Sight", "digital", 2000]]],
];

// name, slug word, price, weight, effects
export const underbarrels = [
  ["Vertical Grip", "vertical-grip", 80, 0.15, [["verticalRecoil", "Vertical recoil", 8, true], ["adsSpeed", "ADS speed", 2, false]]],
  ["Short Vertical Grip", "short-vertical-grip", 85, 0.12, [["verticalRecoil", "Vertical recoil", 6, true]]],
  ["Angled Grip", "angled-grip", 90, 0.12, [["adsSpeed", "ADS speed", 6, true], ["horizontalRecoil", "Horizontal recoil", 2, false]]],
  ["Stubby Grip", "stubby-grip", 70, 0.08, [["horizontalRecoil", "Horizontal recoil", 5, true]]],
  ["Folding Grip", "folding-grip", 95, 0.14, [["verticalRecoil", "Vertical recoil", 5, true], ["adsSpeed", "ADS speed", 1, true]]],
  ["Ergo Grip", "ergo-grip", 110, 0.13, [["handling", "Handling", 4, true]]],
  ["Skeleton Grip", "skeleton-grip", 120, 0.07, [["adsSpeed", "ADS speed", 4, true]]],
  ["Cobra Grip", "cobra-grip", 100, 0.11, [["horizontalRecoil", "Horizontal recoil", 4, true], ["verticalRecoil", "Vertical recoil", 3, true]]],
  ["Rubberised Grip", "rubberised-grip", 75, 0.13, [["stability", "Stability", 3, true]]],
  ["Potato Grip", "potato-grip", 65, 0.16, [["verticalRecoil", "Vertical recoil", 7, true], ["adsSpeed", "ADS speed", 3, false]]],
  ["Hand Stop", "hand-stop", 50, 0.05, [["adsSpeed", "ADS speed", 2, true]]],
  ["Barricade Stop", "barricade-stop", 60, 0.06, [["stability", "Stability", 2, true]]],
  ["Bipod", "bipod", 160, 0.4, [["deployedRecoil", "Deployed recoil", 40, true], ["adsSpeed", "ADS speed", 5, false]]],
  ["Heavy Bipod", "heavy-bipod", 220, 0.6, [["deployedRecoil", "Deployed recoil", 55, true], ["adsSpeed", "ADS speed", 8, false]]],
  ["Mini Bipod", "mini-bipod", 140, 0.25, [["deployedRecoil", "Deployed recoil", 30, true]]],
  ["Precision Bipod", "precision-bipod", 260, 0.45, [["deployedRecoil", "Deployed recoil", 50, true], ["swayReduction", "Sway reduction", 10, true]]],
  ["Grip Pod", "grip-pod", 190, 0.3, [["verticalRecoil", "Vertical recoil", 5, true], ["deployedRecoil", "Deployed recoil", 25, true]]],
  ["Shooting Rest", "shooting-rest", 120, 0.35, [["swayReduction", "Sway reduction", 6, true]]],
  ["Vertical Grip (Tan)", "vertical-grip-tan", 85, 0.15, [["verticalRecoil", "Vertical recoil", 8, true], ["adsSpeed", "ADS speed", 2, false]]],
  ["Angled Grip (Tan)", "angled-grip-tan", 95, 0.12, [["adsSpeed", "ADS speed", 6, true], ["horizontalRecoil", "Horizontal recoil", 2, false]]],
  ["Tactical Foregrip", "tactical-foregrip", 130, 0.17, [["verticalRecoil", "Vertical recoil", 9, true], ["adsSpeed", "ADS speed", 3, false]]],
  ["Compact Foregrip", "compact-foregrip", 90, 0.1, [["handling", "Handling", 3, true]]],
  ["Ribbed Grip", "ribbed-grip", 80, 0.12, [["stability", "Stability", 4, true]]],
  ["Monopod", "monopod", 170, 0.3, [["swayReduction", "Sway reduction", 8, true], ["adsSpeed", "ADS speed", 2, false]]],
];

export const lasers = [
  ["Red Laser", "red-laser", 140, 0.08, [["hipFire", "Hip-fire spread", 10, true], ["visibility", "Visibility", null, false]]],
  ["Green Laser", "green-laser", 180, 0.08, [["hipFire", "Hip-fire spread", 12, true], ["visibility", "Visibility", null, false]]],
  ["IR Laser", "ir-laser", 260, 0.1, [["hipFire", "Hip-fire spread", 10, true]]],
  ["Weapon Light", "weapon-light", 120, 0.12, [["illumination", "Illumination", null, true]]],
  ["Light and Laser Combo", "light-laser-combo", 320, 0.2, [["hipFire", "Hip-fire spread", 10, true], ["illumination", "Illumination", null, true]]],
  ["Strobe Light", "strobe-light", 150, 0.12, [["blind", "Blinding strobe", null, true]]],
  ["Pistol Light", "pistol-light", 90, 0.06, [["illumination", "Illumination", null, true]]],
  ["Pistol Laser", "pistol-laser", 110, 0.05, [["hipFire", "Hip-fire spread", 8, true]]],
  ["Compact Red Laser", "compact-red-laser", 120, 0.06, [["hipFire", "Hip-fire spread", 8, true]]],
  ["Compact Green Laser", "compact-green-laser", 150, 0.06, [["hipFire", "Hip-fire spread", 9, true]]],
  ["High-Output Light", "high-output-light", 200, 0.16, [["illumination", "Illumination", null, true], ["visibility", "Visibility", null, false]]],
  ["IR Illuminator", "ir-illuminator", 280, 0.14, [["illumination", "Illumination", null, true]]],
  ["Tactical Laser Module", "tactical-laser-module", 340, 0.22, [["hipFire", "Hip-fire spread", 14, true], ["adsSpeed", "ADS speed", 1, false]]],
  ["Pistol Light and Laser", "pistol-light-laser", 190, 0.09, [["hipFire", "Hip-fire spread", 8, true], ["illumination", "Illumination", null, true]]],
  ["Scout Light", "scout-light", 160, 0.11, [["illumination", "Illumination", null, true]]],
  ["Rangefinding Laser", "rangefinding-laser", 420, 0.2, [["rangefinding", "Rangefinding", null, true]]],
];

// ---------------------------------------------------------------- armour
// id, name, slug, icon, slot word, durability, weight, price, unlock
export const armour = [
  ["Id.Item.LightArmor", "Level 1 Armor", "level-1-armor", "t_ui_vendor_armor_001a", "Armor", 200, 4.0, 400, null],
  ["Id.Item.MediumArmor", "Level 2 Armor", "level-2-armor", "t_ui_vendor_armor_002a", "Armor", 220, 6.5, 900, ["Career", 5, 1500]],
  ["Id.Item.HeavyArmor", "Level 3 Armor", "level-3-armor", "t_ui_vendor_armor_003a", "Armor", 250, 9.0, 1800, ["Career", 12, 4000]],
  ["Id.Item.SuperHeavyArmor", "Level 4 Armor", "level-4-armor", "t_ui_vendor_armor_004a", "Armor", 300, 13.5, 3500, ["Career", 20, 9000]],
  ["Id.Item.LightHelmet", "Level 1 Helmet", "level-1-helmet", "t_ui_vendor_helmet_001a", "Helmet", 80, 1.0, 200, null],
  ["Id.Item.MediumHelmet", "Level 2 Helmet", "level-2-helmet", "t_ui_vendor_helmet_002a", "Helmet", 100, 1.4, 500, ["Career", 4, 800]],
  ["Id.Item.HeavyHelmet", "Level 3 Helmet", "level-3-helmet", "t_ui_vendor_helmet_003a", "Helmet", 180, 2.0, 1100, ["Career", 10, 2500]],
  ["Id.Item.SuperHeavyHelmet", "Level 4 Helmet", "level-4-helmet", "t_ui_vendor_helmet_004a", "Helmet", 200, 2.8, 2200, ["Career", 18, 6000]],
];

// name, slug, quick slots, weight, price, role, unlock
export const vests = [
  ["Chest Rig", "chest-rig", 2, 0.9, 150, "None", null],
  ["Tactical Vest", "tactical-vest", 4, 1.6, 450, "Infantry", ["Infantry", 4, 900]],
  ["Plate Carrier Vest", "plate-carrier-vest", 3, 2.4, 600, "Infantry", ["Career", 8, 1400]],
  ["Medic Vest", "medic-vest", 4, 1.5, 500, "Medic", ["Medic", 5, 1000]],
  ["Recon Vest", "recon-vest", 2, 1.1, 400, "Recon", ["Recon", 6, 1100]],
  ["Assault Vest", "assault-vest", 5, 2.0, 800, "Support", ["Support", 12, 2200]],
];

// ---------------------------------------------------------------- storage
// name, slug, subcategory, equip slot or null, compartments, weapon slings,
// weight, price, role, unlock, extra
export const storage = [
  ["Daypack", "daypack", "Backpacks", "Backpack", [[4, 3]], 0, 0.8, 150, "None", null],
  ["Field Backpack", "field-backpack", "Backpacks", "Backpack", [[6, 4], [2, 3], [2, 3]], 1, 1.6, 450, "None", ["Career", 3, 600]],
  ["Assault Pack", "assault-pack", "Backpacks", "Backpack", [[5, 4], [2, 2]], 1, 1.3, 380, "Infantry", ["Infantry", 5, 800]],
  ["Patrol Pack", "patrol-pack", "Backpacks", "Backpack", [[6, 5], [3, 2]], 1, 2.0, 600, "Infantry", ["Infantry", 9, 1300]],
  ["Medic Pack", "medic-pack", "Backpacks", "Backpack", [[5, 4], [2, 4], [2, 4]], 0, 1.8, 550, "Medic", ["Medic", 4, 900]],
  ["Sniper Drag Bag", "sniper-drag-bag", "Backpacks", "Backpack", [[7, 2], [3, 3]], 2, 2.2, 700, "Recon", ["Recon", 8, 1500]],
  ["Raid Backpack", "raid-backpack", "Backpacks", "Backpack", [[6, 6], [2, 3], [2, 3]], 1, 2.6, 900, "Support", ["Support", 14, 2500]],
  ["Large Rucksack", "large-rucksack", "Backpacks", "Backpack", [[7, 6], [3, 3], [3, 3]], 2, 3.4, 1300, "Support", ["Career", 20, 4000]],
  ["Radio Pack", "radio-pack", "Backpacks", "Backpack", [[4, 4], [2, 2]], 0, 3.0, 650, "Recon", ["Recon", 12, 1800]],
  ["Engineer Pack", "engineer-pack", "Backpacks", "Backpack", [[6, 4], [3, 4]], 1, 2.4, 750, "Driver", ["Driver", 6, 1200]],
  ["Ammo Pouch", "ammo-pouch", "Pouches", null, [[2, 2]], 0, 0.2, 60, "None", null],
  ["Grenade Pouch", "grenade-pouch", "Pouches", null, [[2, 1], [2, 1]], 0, 0.2, 70, "None", null],
  ["Medical Pouch", "medical-pouch", "Pouches", null, [[3, 2]], 0, 0.25, 80, "Medic", null],
  ["Utility Pouch", "utility-pouch", "Pouches", null, [[3, 3]], 0, 0.3, 110, "None", ["Career", 6, 300]],
  ["Dry Bag", "dry-bag", "Cases", null, [[4, 4]], 0, 0.5, 200, "None", ["Career", 9, 500]],
  ["Weapon Case", "weapon-case", "Cases", null, [[8, 3]], 0, 4.5, 900, "None", ["Career", 15, 2000]],
  ["Ammo Can", "ammo-can", "Cases", null, [[3, 2]], 0, 1.5, 150, "Support", ["Support", 3, 400]],
  ["Tool Box", "tool-box", "Cases", null, [[4, 3]], 0, 2.5, 250, "Driver", ["Driver", 3, 500]],
  ["Supply Crate", "supply-crate", "Supply Containers", "SupplyContainer", null, 0, 25, 800, "Support", ["Support", 6, 1500], { defaultSupplies: 500 }],
  ["Ammo Resupply Box", "ammo-resupply-box", "Supply Containers", "SupplyContainer", null, 0, 18, 600, "Support", ["Support", 10, 2000], { defaultSupplies: 300 }],
  ["Medical Supply Box", "medical-supply-box", "Supply Containers", "SupplyContainer", null, 0, 12, 500, "Medic", ["Medic", 8, 1600], { defaultSupplies: 200 }],
];

// ------------------------------------------------------------ throwables
// name, slug, subcategory, price, amount, maxStack, weight, role, unlock, effects
export const throwables = [
  ["M67 Frag Grenade", "m67-frag", "Grenades", 120, 2, 4, 0.4, "None", null],
  ["RGD-5 Frag Grenade", "rgd-5-frag", "Grenades", 100, 2, 4, 0.31, "None", null],
  ["Impact Grenade", "impact-grenade", "Grenades", 160, 2, 4, 0.35, "Infantry", ["Infantry", 7, 900]],
  ["Incendiary Grenade", "incendiary-grenade", "Grenades", 180, 2, 3, 0.5, "Support", ["Support", 9, 1200]],
  ["Flashbang", "flashbang", "Tactical", 90, 2, 4, 0.24, "Infantry", ["Infantry", 2, 300]],
  ["Smoke Grenade (White)", "smoke-white", "Smoke", 60, 2, 4, 0.5, "None", null],
  ["Smoke Grenade (Red)", "smoke-red", "Smoke", 60, 2, 4, 0.5, "None", ["Career", 3, 200]],
  ["Smoke Grenade (Green)", "smoke-green", "Smoke", 60, 2, 4, 0.5, "None", ["Career", 3, 200]],
  ["Tear Gas Grenade", "tear-gas", "Tactical", 110, 2, 3, 0.45, "Support", ["Support", 11, 1100]],
  ["Decoy Grenade", "decoy-grenade", "Tactical", 80, 2, 4, 0.3, "Recon", ["Recon", 5, 500]],
  ["Throwing Knife", "throwing-knife", "Blades", 50, 4, 8, 0.15, "Recon", ["Recon", 3, 300]],
  ["Sticky Grenade", "sticky-grenade", "Grenades", 200, 2, 3, 0.45, "Infantry", ["Infantry", 13, 1800]],
];

// name, slug, subcategory, price, maxStack, weight, grid, role, unlock
export const deployables = [
  ["Claymore Mine", "claymore", "Explosives", 400, 2, 1.6, [2, 1], "Support", ["Support", 7, 1400]],
  ["C4 Charge", "c4-charge", "Explosives", 500, 3, 1.1, [1, 1], "Driver", ["Driver", 9, 1800]],
  ["Deployable Ammo Box", "deployable-ammo-box", "Support", 300, 1, 6.0, [2, 2], "Support", ["Support", 2, 600]],
  ["Field Medical Station", "field-medical-station", "Support", 450, 1, 7.5, [2, 2], "Medic", ["Medic", 6, 1500]],
  ["Sandbag Kit", "sandbag-kit", "Fortification", 120, 4, 2.0, [1, 1], "None", null],
  ["Radio Beacon", "radio-beacon", "Support", 350, 1, 2.5, [1, 2], "Recon", ["Recon", 4, 900]],
];

// name, slug, subcategory, price, role, unlock, vehicle figures
export const vehicles = [
  ["ATV", "atv", "Light Vehicles", 1200, "Driver", null, { seats: 2, topSpeedKph: 85, armour: "None", cargoCells: 12 }],
  ["Dirt Bike", "dirt-bike", "Light Vehicles", 900, "Driver", null, { seats: 2, topSpeedKph: 110, armour: "None", cargoCells: 4 }],
  ["Pickup Truck", "pickup-truck", "Light Vehicles", 2500, "Driver", ["Driver", 3, 2000], { seats: 5, topSpeedKph: 140, armour: "None", cargoCells: 48 }],
  ["Utility Jeep", "utility-jeep", "Light Vehicles", 2200, "Driver", ["Driver", 2, 1500], { seats: 4, topSpeedKph: 120, armour: "None", cargoCells: 24 }],
  ["Humvee", "humvee", "Armoured Cars", 6500, "Driver", ["Driver", 8, 6000], { seats: 4, topSpeedKph: 110, armour: "Light", cargoCells: 36 }],
  ["Supply Truck", "supply-truck", "Logistics", 5500, "Driver", ["Driver", 5, 4000], { seats: 2, topSpeedKph: 90, armour: "None", cargoCells: 120 }],
  ["Fuel Truck", "fuel-truck", "Logistics", 5200, "Driver", ["Driver", 7, 4500], { seats: 2, topSpeedKph: 85, armour: "None", cargoCells: 16 }],
  ["Ambulance", "ambulance", "Logistics", 4800, "Medic", ["Medic", 10, 5000], { seats: 6, topSpeedKph: 115, armour: "None", cargoCells: 40 }],
  ["Logistics Truck", "logistics-truck", "Logistics", 6000, "Driver", ["Driver", 11, 7000], { seats: 2, topSpeedKph: 95, armour: "Light", cargoCells: 160 }],
  ["BTR-80", "btr-80", "Armoured Personnel Carriers", 14000, "Driver", ["Driver", 14, 15000], { seats: 10, topSpeedKph: 80, armour: "Medium", cargoCells: 60 }],
  ["BMP-2", "bmp-2", "Infantry Fighting Vehicles", 18000, "Driver", ["Driver", 17, 20000], { seats: 9, topSpeedKph: 65, armour: "Medium", cargoCells: 48 }],
  ["M2 Bradley", "m2-bradley", "Infantry Fighting Vehicles", 21000, "Driver", ["Driver", 20, 24000], { seats: 9, topSpeedKph: 66, armour: "Medium", cargoCells: 54 }],
  ["T-72", "t-72", "Tanks", 32000, "Driver", ["Driver", 24, 35000], { seats: 3, topSpeedKph: 60, armour: "Heavy", cargoCells: 12 }],
  ["M1A2 Abrams", "m1a2-abrams", "Tanks", 38000, "Driver", ["Driver", 28, 42000], { seats: 4, topSpeedKph: 67, armour: "Heavy", cargoCells: 16 }],
  ["UH-60 Black Hawk", "uh-60", "Helicopters", 26000, "Pilot", ["Pilot", 8, 25000], { seats: 12, topSpeedKph: 295, armour: "Light", cargoCells: 80 }],
  ["Mi-8", "mi-8", "Helicopters", 24000, "Pilot", ["Pilot", 6, 22000], { seats: 16, topSpeedKph: 250, armour: "Light", cargoCells: 100 }],
  ["MH-6 Little Bird", "mh-6", "Helicopters", 15000, "Pilot", ["Pilot", 3, 12000], { seats: 6, topSpeedKph: 280, armour: "None", cargoCells: 8 }],
  ["AH-64 Apache", "ah-64", "Attack Helicopters", 45000, "Pilot", ["Pilot", 22, 50000], { seats: 2, topSpeedKph: 293, armour: "Medium", cargoCells: 0 }],
  ["Mi-24 Hind", "mi-24", "Attack Helicopters", 42000, "Pilot", ["Pilot", 19, 46000], { seats: 10, topSpeedKph: 335, armour: "Medium", cargoCells: 40 }],
  ["Patrol Boat", "patrol-boat", "Boats", 7000, "Driver", ["Driver", 9, 8000], { seats: 6, topSpeedKph: 75, armour: "Light", cargoCells: 40 }],
  ["RHIB", "rhib", "Boats", 3500, "Driver", ["Driver", 4, 3000], { seats: 8, topSpeedKph: 90, armour: "None", cargoCells: 24 }],
  ["Transport Boat", "transport-boat", "Boats", 5000, "Driver", ["Driver", 6, 5000], { seats: 12, topSpeedKph: 55, armour: "None", cargoCells: 80 }],
  ["Recon Quadcopter", "recon-quadcopter", "Drones", 1800, "Recon", ["Recon", 7, 3000], { seats: 0, topSpeedKph: 70, armour: "None", cargoCells: 0 }],
];

// Cargo grids and kerb weights (kg) of the vehicles; a vehicle without a grid
// carries no cargo.
export const vehicleCargo = {
  atv: [[[3, 2]], 340],
  "dirt-bike": [[[2, 2]], 120],
  "pickup-truck": [[[6, 4]], 2100],
  "utility-jeep": [[[4, 3]], 1600],
  humvee: [[[6, 4], [3, 3]], 5400],
  "supply-truck": [[[8, 6], [8, 6]], 9800],
  "fuel-truck": [[[4, 4]], 11000],
  ambulance: [[[6, 4], [4, 4]], 4200],
  "logistics-truck": [[[8, 8], [4, 4]], 14500],
  "btr-80": [[[6, 4]], 13600],
  "bmp-2": [[[6, 4], [2, 4]], 14300],
  "m2-bradley": [[[6, 4], [3, 4]], 27600],
  "t-72": [[[4, 3]], 41500],
  "m1a2-abrams": [[[4, 4]], 62000],
  "uh-60": [[[8, 5], [4, 4]], 5200],
  "mi-8": [[[8, 6], [4, 4]], 7200],
  "mh-6": [[[4, 2]], 720],
  "ah-64": [null, 5200],
  "mi-24": [[[6, 4], [4, 2]], 8500],
  "patrol-boat": [[[6, 4], [2, 2]], 8000],
  rhib: [[[4, 3], [2, 3]], 2300],
  "transport-boat": [[[6, 4], [6, 4]], 6500],
  "recon-quadcopter": [null, 4.5],
};

// name, slug, subcategory, calibre, price, role, unlock
export const mountedWeapons = [
  ["M2 Browning", "m2-browning", "Heavy Machine Guns", "50Cal", 4500, "Support", ["Support", 10, 5000]],
  ["DShK", "dshk", "Heavy Machine Guns", "50Cal", 4200, "Support", ["Support", 9, 4500]],
  ["M240 Mount", "m240-mount", "Machine Guns", "762x51mm", 3000, "Support", ["Support", 5, 3000]],
  ["PKM Mount", "pkm-mount", "Machine Guns", "762x54mm", 2800, "Support", ["Support", 4, 2800]],
  ["Mk19 Grenade Launcher", "mk19", "Grenade Launchers", "40mm", 6000, "Support", ["Support", 15, 8000]],
  ["AGS-17", "ags-17", "Grenade Launchers", "40mm", 5600, "Support", ["Support", 13, 7000]],
  ["TOW Launcher", "tow-launcher", "Anti-Tank", "84mm.TVGuided", 9000, "Infantry", ["Infantry", 18, 12000]],
  ["Kornet Launcher", "kornet-launcher", "Anti-Tank", "84mm.TVGuided", 8800, "Infantry", ["Infantry", 17, 11500]],
  ["SPG-9", "spg-9", "Anti-Tank", "72mm", 4000, "Infantry", ["Infantry", 8, 4000]],
  ["Oerlikon GDF", "oerlikon-gdf", "Anti-Aircraft", "35x228mm", 12000, "Support", ["Support", 21, 16000]],
  ["M61 Vulcan", "m61-vulcan", "Anti-Aircraft", "20x102mm", 14000, "Pilot", ["Pilot", 16, 18000]],
  ["2A42 Autocannon", "2a42-autocannon", "Autocannons", "30mm", 11000, "Driver", ["Driver", 16, 14000]],
  ["81mm Mortar", "81mm-mortar", "Mortars", "120x800mm.Standard", 3500, "Support", ["Support", 6, 3500]],
  ["D-30 Howitzer", "d-30-howitzer", "Artillery", "122mm", 16000, "Support", ["Support", 23, 20000]],
  ["M777 Howitzer", "m777-howitzer", "Artillery", "155mm.Standard", 22000, "Support", ["Support", 27, 28000]],
  ["BM-21 Grad", "bm-21-grad", "Artillery", "122mm.Havoc", 20000, "Support", ["Support", 25, 26000]],
  ["Hydra Rocket Pod", "hydra-rocket-pod", "Aircraft Weapons", "70mm", 9500, "Pilot", ["Pilot", 14, 11000]],
  ["2A46 Tank Gun", "2a46-tank-gun", "Tank Guns", "120x570mm", 18000, "Driver", ["Driver", 24, 24000]],
];

// name, slug, subcategory, price, supply cost
export const buildables = [
  ["Sandbag Wall", "sandbag-wall", "Fortifications", 0, 40],
  ["HESCO Barrier", "hesco-barrier", "Fortifications", 0, 120],
  ["Razor Wire", "razor-wire", "Obstacles", 0, 30],
  ["Barbed Wire Fence", "barbed-wire-fence", "Obstacles", 0, 25],
  ["Tank Trap", "tank-trap", "Obstacles", 0, 60],
  ["Concrete Barrier", "concrete-barrier", "Fortifications", 0, 90],
  ["Watchtower", "watchtower", "Structures", 0, 250],
  ["Bunker", "bunker", "Structures", 0, 400],
  ["Foxhole", "foxhole", "Fortifications", 0, 50],
  ["Trench Section", "trench-section", "Fortifications", 0, 80],
  ["Camouflage Net", "camouflage-net", "Concealment", 0, 35],
  ["Machine Gun Nest", "machine-gun-nest", "Emplacements", 0, 200],
  ["Mortar Pit", "mortar-pit", "Emplacements", 0, 180],
  ["Ammo Cache", "ammo-cache", "Logistics", 0, 150],
  ["Supply Depot", "supply-depot", "Logistics", 0, 300],
  ["Forward Radio", "forward-radio", "Command", 0, 200],
  ["Command Post", "command-post", "Command", 0, 500],
  ["Rally Point", "rally-point", "Command", 0, 60],
  ["Medical Tent", "medical-tent", "Support Structures", 0, 220],
  ["Field Hospital", "field-hospital", "Support Structures", 0, 450],
  ["Repair Station", "repair-station", "Support Structures", 0, 260],
  ["Vehicle Depot", "vehicle-depot", "Support Structures", 0, 500],
  ["Helipad", "helipad", "Support Structures", 0, 350],
  ["Generator", "generator", "Utilities", 0, 120],
  ["Floodlight", "floodlight", "Utilities", 0, 45],
  ["Checkpoint Gate", "checkpoint-gate", "Obstacles", 0, 100],
];

// name, slug, subcategory, price, amount, maxStack, weight, grid, role, unlock, extra
export const equipment = [
  ["Bandage", "bandage", "Medical", 20, 4, 10, 0.05, [1, 1], "None", null, { attributes: { healAmount: 15, useTime: 3 } }],
  ["Tourniquet", "tourniquet", "Medical", 40, 2, 6, 0.08, [1, 1], "None", null, { attributes: { useTime: 2 } }],
  ["Morphine Injector", "morphine-injector", "Medical", 90, 2, 6, 0.05, [1, 1], "Medic", ["Medic", 2, 300], { attributes: { healAmount: 40, useTime: 4 } }],
  ["First Aid Kit", "first-aid-kit", "Medical", 150, 1, 3, 0.6, [2, 1], "None", null, { attributes: { healAmount: 60, useTime: 6 } }],
  ["Medkit", "medkit", "Medical", 300, 1, 2, 1.2, [2, 2], "Medic", ["Medic", 4, 800], { attributes: { healAmount: 100, useTime: 8 } }],
  ["Defibrillator", "defibrillator", "Medical", 800, 1, 1, 2.0, [2, 2], "Medic", ["Medic", 10, 2500], { attributes: { reviveHealth: 35 } }],
  ["Splint", "splint", "Medical", 35, 2, 6, 0.15, [1, 2], "None", null, { attributes: { useTime: 4 } }],
  ["Blood Bag", "blood-bag", "Medical", 120, 1, 4, 0.5, [1, 2], "Medic", ["Medic", 7, 900], { attributes: { healAmount: 50, useTime: 7 } }],
  ["Painkillers", "painkillers", "Medical", 30, 4, 12, 0.05, [1, 1], "None", null, { attributes: { useTime: 1 } }],
  ["Surgical Kit", "surgical-kit", "Medical", 450, 1, 2, 1.1, [2, 1], "Medic", ["Medic", 13, 3000], { attributes: { useTime: 12 } }],
  ["Binoculars", "binoculars", "Optics", 200, 1, 1, 0.8, [2, 1], "Recon", ["Recon", 1, 200], { magnification: [8, 8] }],
  ["Laser Rangefinder", "laser-rangefinder", "Optics", 650, 1, 1, 0.9, [2, 1], "Recon", ["Recon", 7, 1500], { magnification: [6, 6] }],
  ["Spotting Scope", "spotting-scope", "Optics", 900, 1, 1, 1.6, [3, 1], "Recon", ["Recon", 14, 2800], { magnification: [20, 60] }],
  ["Night Vision Goggles", "night-vision-goggles", "Optics", 1400, 1, 1, 0.7, [2, 1], "None", ["Career", 11, 3000], {}],
  ["Thermal Goggles", "thermal-goggles", "Optics", 2600, 1, 1, 0.9, [2, 1], "Recon", ["Recon", 20, 6000], {}],
  ["Laser Designator", "laser-designator", "Optics", 1800, 1, 1, 2.2, [3, 2], "Recon", ["Recon", 16, 4000], { magnification: [10, 10] }],
  ["Entrenching Tool", "entrenching-tool", "Tools", 60, 1, 1, 1.0, [1, 3], "None", ["Career", 2, 100], {}],
  ["Wire Cutters", "wire-cutters", "Tools", 45, 1, 1, 0.4, [1, 2], "None", ["Career", 3, 120], {}],
  ["Repair Kit", "repair-kit", "Tools", 250, 1, 3, 1.5, [2, 2], "Driver", ["Driver", 2, 400], { attributes: { repairAmount: 25 } }],
  ["Toolkit", "toolkit", "Tools", 180, 1, 1, 2.0, [2, 1], "Driver", ["Driver", 2, 200], {}],
  ["Field Radio", "field-radio", "Tools", 400, 1, 1, 2.4, [2, 2], "Recon", ["Recon", 3, 600], {}],
  ["Flashlight", "flashlight", "Tools", 25, 1, 1, 0.2, [1, 1], "None", null, {}],
  ["Compass", "compass", "Tools", 15, 1, 1, 0.1, [1, 1], "None", null, {}],
  ["Drone Controller", "drone-controller", "Tools", 700, 1, 1, 1.0, [2, 1], "Recon", ["Recon", 9, 2000], {}],
  ["Grappling Hook", "grappling-hook", "Traversal", 220, 1, 1, 1.8, [2, 2], "Recon", ["Recon", 5, 900], { equipSlots: ["Traversal"], durability: 30 }],
  ["Parachute", "parachute", "Traversal", 500, 1, 1, 6.0, [3, 3], "Pilot", ["Pilot", 2, 700], { equipSlots: ["Traversal"] }],
  ["Climbing Rope", "climbing-rope", "Traversal", 120, 1, 1, 2.5, [2, 2], "None", ["Career", 4, 400], { equipSlots: ["Traversal"], durability: 50 }],
  ["Zipline Kit", "zipline-kit", "Traversal", 350, 1, 1, 3.0, [2, 2], "Infantry", ["Infantry", 10, 1500], { equipSlots: ["Traversal"], durability: 20 }],
  ["Combat Knife", "combat-knife", "Melee", 80, 1, 1, 0.3, [1, 2], "None", null, { equipSlots: ["Specialist"] }],
  ["Machete", "machete", "Melee", 110, 1, 1, 0.7, [1, 3], "None", ["Career", 6, 300], { equipSlots: ["Specialist"] }],
  ["Gas Mask", "gas-mask", "Survival", 150, 1, 1, 0.6, [2, 2], "None", ["Career", 5, 400], { durability: 100 }],
  ["Canteen", "canteen", "Survival", 20, 1, 2, 0.9, [1, 2], "None", null, {}],
  ["Ration Pack", "ration-pack", "Survival", 25, 2, 6, 0.5, [1, 1], "None", null, {}],
  ["Signal Flare", "signal-flare", "Survival", 35, 2, 6, 0.2, [1, 1], "None", null, {}],
];

// name, slug, subcategory, price, maxStack, weight, grid
export const other = [
  ["Cash Bundle", "cash-bundle", "Valuables", 1000, 50, 0.1, [1, 1]],
  ["Dog Tags", "dog-tags", "Valuables", 50, 20, 0.02, [1, 1]],
  ["Intel Documents", "intel-documents", "Intel", 300, 10, 0.2, [1, 1]],
  ["Encrypted Hard Drive", "encrypted-hard-drive", "Intel", 800, 5, 0.3, [1, 1]],
  ["Gold Watch", "gold-watch", "Valuables", 600, 5, 0.1, [1, 1]],
  ["Spare Parts", "spare-parts", "Materials", 40, 20, 0.5, [1, 1]],
  ["Fuel Can", "fuel-can", "Materials", 90, 2, 5.0, [2, 2]],
  ["Battery Pack", "battery-pack", "Materials", 60, 10, 0.4, [1, 1]],
  ["Lockpick Set", "lockpick-set", "Tools", 120, 1, 0.1, [1, 1]],
];
