// Source tables of the built-in ballistics data set. `generate-ballistics.mjs`
// turns them into frontend/data/ballistics.json; weapon ids, slugs and names
// come from the stored catalog so both documents always agree.

export const generatedAt = "2026-09-03";
export const assumedHealth = 100;

export const hitLocations = [
  ["head", "Head"],
  ["neck", "Neck"],
  ["torso_upper", "Upper torso"],
  ["torso_middle", "Middle torso"],
  ["torso_lower", "Lower torso"],
  ["pelvis", "Pelvis"],
  ["arm_upper", "Upper arm"],
  ["arm_lower", "Lower arm"],
  ["arm_hand", "Hand"],
  ["leg_thigh", "Upper leg"],
  ["leg_calf", "Lower leg"],
  ["leg_foot", "Foot"],
];

// Multipliers in the order of hitLocations above.
export const hitboxes = {
  "Assault Rifle": [2.35, 1.7625, 1.1, 1, 0.95, 0.9, 0.54, 0.45, 0.27, 0.54, 0.45, 0.27],
  "Submachine Gun": [2.0, 1.5, 1.0, 1, 0.95, 0.9, 0.6, 0.5, 0.3, 0.6, 0.5, 0.3],
  "Light Machine Gun": [2.2, 1.65, 1.1, 1, 0.95, 0.9, 0.55, 0.45, 0.27, 0.55, 0.45, 0.27],
  Shotgun: [1.6, 1.3, 1.0, 1, 0.95, 0.9, 0.7, 0.6, 0.4, 0.7, 0.6, 0.4],
  "Marksman Rifle": [2.5, 1.875, 1.2, 1, 0.95, 0.9, 0.6, 0.5, 0.3, 0.6, 0.5, 0.3],
  "Sniper Rifle": [3.0, 2.25, 1.3, 1.1, 1.0, 0.95, 0.7, 0.55, 0.35, 0.7, 0.55, 0.35],
  Pistol: [2.0, 1.5, 1.0, 0.95, 0.9, 0.85, 0.55, 0.45, 0.25, 0.55, 0.45, 0.25],
  "Combat Bow": [2.5, 2.0, 1.2, 1.1, 1.0, 0.95, 0.6, 0.5, 0.3, 0.6, 0.5, 0.3],
};

export const rounds = [
  ["FMJ", "Standard (FMJ)"],
  ["HollowPoint", "Flesh Damage (HP)"],
  ["ArmorPiercing", "Armor Piercing (AP)"],
];

// id, name, slug, icon, slot, tier, reduction, durability, covers
export const armour = [
  ["Id.Item.LightArmor", "Level 1 Armor", "level-1-armor", "t_ui_vendor_armor_001a", "armor", "Armor.Light", 30, 200, ["torso_lower", "torso_middle", "torso_upper"]],
  ["Id.Item.MediumArmor", "Level 2 Armor", "level-2-armor", "t_ui_vendor_armor_002a", "armor", "Armor.Medium", 40, 220, ["torso_lower", "torso_middle", "torso_upper"]],
  ["Id.Item.HeavyArmor", "Level 3 Armor", "level-3-armor", "t_ui_vendor_armor_003a", "armor", "Armor.Heavy", 55, 250, ["torso_lower", "torso_middle", "torso_upper"]],
  ["Id.Item.SuperHeavyArmor", "Level 4 Armor", "level-4-armor", "t_ui_vendor_armor_004a", "armor", "Armor.SuperHeavy", 65, 300, ["torso_lower", "torso_middle", "torso_upper", "pelvis", "arm_upper"]],
  ["Id.Item.LightHelmet", "Level 1 Helmet", "level-1-helmet", "t_ui_vendor_helmet_001a", "helmet", "Helmet.Light", 30, 80, ["head"]],
  ["Id.Item.MediumHelmet", "Level 2 Helmet", "level-2-helmet", "t_ui_vendor_helmet_002a", "helmet", "Helmet.Medium", 40, 100, ["head"]],
  ["Id.Item.HeavyHelmet", "Level 3 Helmet", "level-3-helmet", "t_ui_vendor_helmet_003a", "helmet", "Helmet.Heavy", 55, 180, ["head", "neck"]],
  ["Id.Item.SuperHeavyHelmet", "Level 4 Helmet", "level-4-helmet", "t_ui_vendor_helmet_004a", "helmet", "Helmet.SuperHeavy", 65, 200, ["head", "neck"]],
];

export const tiers = [
  "Armor.Light", "Armor.Medium", "Armor.Heavy", "Armor.SuperHeavy",
  "Helmet.Light", "Helmet.Medium", "Helmet.Heavy", "Helmet.SuperHeavy",
];

// vsTier factors in the order of `tiers`.
const rifle = {
  FMJ: [1, 1, [1, 1, 1, 1, 1, 1, 1, 0.75]],
  HollowPoint: [2, 1.5, [0.54, 0.54, 0.54, 0.54, 0.36, 0.36, 0.36, 0.27]],
  ArmorPiercing: [0.8, 0.5, [0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.6]],
};
const intermediate = {
  FMJ: [1, 1, [1, 1, 0.9, 0.8, 1, 1, 0.9, 0.7]],
  HollowPoint: [1.8, 1.5, [0.5, 0.5, 0.45, 0.4, 0.36, 0.36, 0.33, 0.27]],
  ArmorPiercing: [0.85, 0.6, [0.85, 0.85, 0.85, 0.8, 0.85, 0.85, 0.8, 0.65]],
};
const pistol = {
  FMJ: [1, 1, [1, 0.9, 0.75, 0.5, 1, 0.9, 0.75, 0.5]],
  HollowPoint: [1.6, 1.5, [0.45, 0.4, 0.3, 0.2, 0.36, 0.3, 0.25, 0.2]],
  ArmorPiercing: [0.9, 0.7, [0.9, 0.85, 0.8, 0.6, 0.9, 0.85, 0.8, 0.6]],
};
const heavy = {
  FMJ: [1, 1, [1, 1, 1, 1, 1, 1, 1, 1]],
  HollowPoint: [1.5, 1.5, [0.8, 0.8, 0.7, 0.6, 0.6, 0.6, 0.5, 0.45]],
  ArmorPiercing: [0.9, 0.5, [1, 1, 1, 1, 1, 1, 1, 0.9]],
};
const buckshot = { FMJ: [1, 1, [0.6, 0.6, 0.6, 0.36, 0.7, 0.7, 0.7, 0.7]] };
const slug = { FMJ: [1, 1, [0.9, 0.8, 0.7, 0.5, 0.9, 0.8, 0.7, 0.55]] };
const magnum = { FMJ: [1, 1, [1, 0.95, 0.85, 0.7, 1, 0.95, 0.85, 0.65]] };
const arrow = { FMJ: [1, 1, [0.5, 0.4, 0.3, 0.2, 0.5, 0.4, 0.3, 0.2]] };
const cannon = { FMJ: [1, 1, [1, 1, 1, 1, 1, 1, 1, 1]] };

const allLoads = ["FMJ", "HollowPoint", "ArmorPiercing"];

// id, label (null: none), baseDamage, mass, diameter, dragModel, pellets,
// loads, combat, armourClass
export const calibres = [
  ["120x570mm", "120mm", 400, 20, 12, "G1 (Flat Bottom)", null, ["FMJ"], null, 6],
  ["120x800mm.Standard", "81mm", 250, 4.2, 8.1, "GL (Blunt Nose)", null, [], null, 5],
  ["122mm", "122mm", 420, 21.8, 12.2, "G1 (Flat Bottom)", null, [], null, 6],
  ["122mm.Havoc", "122mm", 380, 66, 12.2, "GC (Cylinder)", null, [], null, 6],
  ["155mm.Expensive", "155mm", 450, 48, 15.5, "G1 (Flat Bottom)", null, [], null, 6],
  ["155mm.Expensive.Sandbox", "155mm", 450, 48, 15.5, "G1 (Flat Bottom)", null, [], null, 6],
  ["155mm.Standard", "155mm", 450, 43.5, 15.5, "G1 (Flat Bottom)", null, [], null, 6],
  ["155mm.Standard.Sandbox", "155mm", 450, 43.5, 15.5, "G1 (Flat Bottom)", null, [], null, 6],
  ["20x102mm", "20x102mm", 140, 0.1, 2.0, "G1 (Flat Bottom)", null, ["FMJ"], cannon, 4],
  ["308Win", ".308 Win", 60, 0.012, 0.782, "G7 (Boat Tail)", null, allLoads, rifle, 3],
  ["30mm", "30mm", 180, 0.39, 3.0, "G1 (Flat Bottom)", null, [], null, 5],
  ["338Nor", ".338", 80, 0.0194, 0.861, "G7 (Boat Tail)", null, allLoads, rifle, 3],
  ["35x228mm", "35x228mm", 200, 0.55, 3.5, "G1 (Flat Bottom)", null, ["FMJ"], cannon, 5],
  ["40mm", "40mm", 150, 0.23, 4.0, "GL (Blunt Nose)", null, [], null, 4],
  ["45ACP", ".45 ACP", 30, 0.015, 1.143, "G1 (Flat Bottom)", null, allLoads, pistol, 1],
  ["45Colt", ".45 Colt", 36, 0.016, 1.148, "G1 (Flat Bottom)", null, allLoads, pistol, 1],
  ["50AE", "50AE", 45, 0.019, 1.27, "G1 (Flat Bottom)", null, ["FMJ"], magnum, 2],
  ["50Cal", ".50Cal", 120, 0.046, 1.295, "G7 (Boat Tail)", null, allLoads, heavy, 4],
  ["545mm", "5.45mm", 27, 0.0034, 0.56, "G7 (Boat Tail)", null, allLoads, intermediate, 1.1],
  ["556mm", "5.56mm", 28, 0.004, 0.57, "G7 (Boat Tail)", null, allLoads, intermediate, 1.1],
  ["70mm", null, 100, 10.1, 12, "GC (Cylinder)", null, null, null, null],
  ["762x51mm", "7.62x51mm", 45, 0.0095, 0.782, "G7 (Boat Tail)", null, allLoads, rifle, 2],
  ["72mm", "72mm", 260, 1.8, 7.2, "GC (Cylinder)", null, [], null, 5],
  ["762mm", "7.62mm", 34, 0.008, 0.791, "G1 (Flat Bottom)", null, allLoads, intermediate, 1.5],
  ["762x54mm", "7.62x54mm", 46, 0.0096, 0.792, "G7 (Boat Tail)", null, allLoads, rifle, 2],
  ["12g.RifledSlug", "12g Slug", 70, 0.028, 1.85, "GL (Blunt Nose)", null, [], slug, 2],
  ["7mmBuck", "12g Buckshot", 25, 0.004, 0.83282, "GA (Pellet)", 8, ["FMJ"], buckshot, 1],
  ["84mm", "84mm", 320, 3.2, 8.4, "GC (Cylinder)", null, [], null, 6],
  ["93mm", "93mm", 300, 2.2, 9.3, "GC (Cylinder)", null, [], null, 6],
  ["9mm", "9mm", 22, 0.008, 0.9, "G1 (Flat Bottom)", null, allLoads, pistol, 1],
  ["84mm.TVGuided", "84mm", 360, 6.0, 8.4, "GC (Cylinder)", null, [], null, 6],
  ["BatteryCharge", "Battery Charge", 40, 0.001, 0.5, "GL (Blunt Nose)", null, [], null, 1],
  ["Arrow", "Broadhead Arrow", 65, 0.03, 0.9, "GL (Blunt Nose)", null, ["FMJ"], arrow, 1],
  ["Arrow.Explosive", "Broadhead Arrow", 90, 0.05, 1.1, "GL (Blunt Nose)", null, [], null, 2],
  ["DroneProjectile", "Stingray", 220, 3.5, 11, "GC (Cylinder)", null, [], null, 5],
];

// slug (a catalog weapon), class ("" for none; the bow is listed under
// Equipment), fire modes, effective range, accuracy (MOA), falloff, damage
// multiplier, rounds per burst, recoil pattern length. Rate of fire and muzzle
// velocity come from the catalog weapon's attributes.
export const weapons = [
  ["m4", "Assault Rifle", ["Automatic", "SemiAutomatic", "Burst"], 500, 1.5, [[0, 1], [100, 1], [300, 0.85], [500, 0.7]], null, 3, 30],
  ["ak74", "Assault Rifle", ["Automatic", "SemiAutomatic"], 450, 2.0, [[0, 1], [100, 1], [300, 0.82], [500, 0.68]], null, 0, 30],
  ["a-91", "Assault Rifle", ["Automatic", "SemiAutomatic"], 400, 2.0, [[0, 1], [80, 1], [250, 0.82], [450, 0.68]], null, 0, 30],
  ["akm", "Assault Rifle", ["Automatic", "SemiAutomatic"], 400, 2.5, [[0, 1], [80, 1], [250, 0.8], [400, 0.65]], 1.05, 0, 30],
  ["galil", "Assault Rifle", ["Automatic", "SemiAutomatic"], 450, 2.0, [[0, 1], [100, 1], [300, 0.84], [500, 0.7]], null, 0, 35],
  ["scar-h", "Assault Rifle", ["Automatic", "SemiAutomatic"], 600, 1.5, [[0, 1], [150, 1], [400, 0.88], [600, 0.75]], null, 0, 20],
  ["g36c", "Assault Rifle", ["Automatic", "SemiAutomatic", "Burst"], 400, 1.8, [[0, 1], [80, 1], [250, 0.82], [450, 0.68]], 0.95, 2, 30],
  ["aug", "Assault Rifle", ["Automatic", "SemiAutomatic"], 500, 1.4, [[0, 1], [120, 1], [350, 0.86], [550, 0.72]], null, 0, 30],
  ["hk416", "Assault Rifle", ["Automatic", "SemiAutomatic"], 500, 1.2, [[0, 1], [120, 1], [350, 0.86], [550, 0.72]], null, 0, 30],
  ["mp5", "Submachine Gun", ["Automatic", "SemiAutomatic", "Burst"], 200, 3.0, [[0, 1], [40, 1], [100, 0.75], [200, 0.55]], null, 3, 30],
  ["ump45", "Submachine Gun", ["Automatic", "SemiAutomatic", "Burst"], 180, 3.5, [[0, 1], [35, 1], [90, 0.72], [180, 0.5]], null, 2, 25],
  ["vector", "Submachine Gun", ["Automatic", "SemiAutomatic", "Burst"], 150, 3.5, [[0, 1], [30, 1], [80, 0.7], [150, 0.5]], 0.95, 2, 25],
  ["uzi", "Submachine Gun", ["Automatic", "SemiAutomatic"], 150, 4.0, [[0, 1], [30, 1], [80, 0.7], [150, 0.5]], null, 0, 32],
  ["m249", "Light Machine Gun", ["Automatic"], 700, 2.5, [[0, 1], [150, 1], [400, 0.85], [700, 0.7]], null, 0, 100],
  ["pkm", "Light Machine Gun", ["Automatic"], 800, 2.5, [[0, 1], [200, 1], [500, 0.88], [800, 0.75]], null, 0, 100],
  ["rpk-74", "Light Machine Gun", ["Automatic", "SemiAutomatic"], 600, 2.2, [[0, 1], [150, 1], [400, 0.84], [600, 0.7]], null, 0, 45],
  ["m60", "Light Machine Gun", ["Automatic"], 800, 2.8, [[0, 1], [200, 1], [500, 0.88], [800, 0.75]], 1.05, 0, 100],
  ["m870", "Shotgun", ["SemiAutomatic"], 40, 20, [[0, 1], [10, 1], [25, 0.6], [40, 0.3]], null, 0, 7],
  ["saiga-12", "Shotgun", ["SemiAutomatic"], 40, 22, [[0, 1], [10, 1], [25, 0.58], [40, 0.28]], 0.9, 0, 8],
  ["svd", "Marksman Rifle", ["SemiAutomatic"], 800, 1.2, [[0, 1], [300, 1], [600, 0.9], [900, 0.8]], null, 0, 10],
  ["mk14", "Marksman Rifle", ["SemiAutomatic", "Automatic"], 800, 1.0, [[0, 1], [300, 1], [600, 0.9], [900, 0.8]], null, 0, 20],
  ["sks", "Marksman Rifle", ["SemiAutomatic"], 500, 2.0, [[0, 1], [150, 1], [400, 0.85], [600, 0.72]], null, 0, 10],
  ["m110", "Marksman Rifle", ["SemiAutomatic"], 800, 0.9, [[0, 1], [300, 1], [600, 0.92], [900, 0.82]], null, 0, 20],
  ["m24", "Sniper Rifle", ["SemiAutomatic"], 900, 0.6, [[0, 1], [400, 1], [800, 0.92], [1200, 0.84]], null, 0, 5],
  ["awm", "Sniper Rifle", ["SemiAutomatic"], 1200, 0.5, [[0, 1], [500, 1], [1000, 0.94], [1500, 0.86]], null, 0, 5],
  ["m82", "Sniper Rifle", ["SemiAutomatic"], 1500, 1.0, [[0, 1], [600, 1], [1200, 0.94], [1800, 0.88]], null, 0, 10],
  ["mosin", "Sniper Rifle", ["SemiAutomatic"], 800, 1.5, [[0, 1], [300, 1], [700, 0.9], [1000, 0.8]], null, 0, 5],
  ["m1911", "Pistol", ["SemiAutomatic"], 50, 4.0, [[0, 1], [15, 1], [40, 0.7], [60, 0.5]], null, 0, 7],
  ["glock-17", "Pistol", ["SemiAutomatic"], 50, 4.0, [[0, 1], [15, 1], [40, 0.72], [60, 0.52]], null, 0, 17],
  ["desert-eagle", "Pistol", ["SemiAutomatic"], 60, 3.5, [[0, 1], [20, 1], [50, 0.78], [80, 0.6]], null, 0, 7],
  ["revolver", "Pistol", ["SemiAutomatic"], 50, 3.5, [[0, 1], [15, 1], [40, 0.75], [60, 0.55]], null, 0, 6],
  ["rpg-7", "", ["SemiAutomatic"], 200, null, [], null, 0, 1],
  ["at4", "", ["SemiAutomatic"], 300, null, [], null, 0, 1],
  ["m32", "", ["SemiAutomatic"], 350, null, [], null, 0, 6],
  ["compound-bow", "Combat Bow", ["SemiAutomatic"], 80, 3.0, [[0, 1], [30, 1], [60, 0.8], [100, 0.6]], null, 0, 1],
];

export const dragModels = [
  // name, points, coefficient at rest, coefficient at 600
  ["G1 (Flat Bottom)", 21, 0.263, 0.662],
  ["G7 (Boat Tail)", 13, 0.12, 0.3],
  ["GA (Pellet)", 21, 0.47, 0.9],
  ["GC (Cylinder)", 21, 0.82, 1.2],
  ["GL (Blunt Nose)", 21, 0.55, 1.05],
];
