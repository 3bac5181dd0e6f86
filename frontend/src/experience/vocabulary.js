// The words the map, room and squad pages share.

const freezeAll = (entries) => Object.freeze(Object.fromEntries(entries));

const mapEntries = [['bakurani', 'Bakurani'], ['ozeti', 'Ozeti'], ['zesty', 'Zesty']];
export const MAP_IDS = Object.freeze(mapEntries.map(([id]) => id));
export const MAP_LABELS = freezeAll(mapEntries);

const markerEntries = [
  ['fob', 'FOB'], ['enemy_fob', 'Enemy FOB'], ['enemy_unit', 'Enemy Unit'], ['rally', 'Rally'],
  ['objective', 'Objective'], ['vehicle', 'Vehicle'],
];
export const MARKER_KINDS = Object.freeze(markerEntries.map(([id]) => id));
export const MARKER_LABELS = freezeAll(markerEntries);

const requestEntries = [
  ['ammo', 'Ammo'], ['build', 'Build'], ['fuel', 'Fuel'], ['medical', 'Medical'], ['vehicle', 'Vehicle'], ['other', 'Other'],
];
export const REQUEST_KINDS = Object.freeze(requestEntries.map(([id]) => id));
export const REQUEST_LABELS = freezeAll(requestEntries);

export const MEMBER_VIEW_LABELS = freezeAll([['command', 'Command'], ['logistics', 'Logistics'], ['battlefield', 'Battlefield']]);

// The largest drawing a room accepts, and the largest plan an import takes.
export const DRAWING_MAX_POINTS = 2000;
export const PLAN_MAX_SHAPES = 5000;
