// Pure readings of a builder view: whether two views are the same, slot keys
// and labels, socket labels, the lines of stacks, where a dragged stack lands
// on a compartment board, the totals and planning lines, and the picker's
// texts and queries.
import { formatKg, formatNumber } from './common.js';

// Whether two values read from JSON hold the same data: objects by their
// keys and values, in any order; arrays by their items, in order.
export function sameJson(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i += 1) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) if (!Object.hasOwn(b, key) || !sameJson(a[key], b[key])) return false;
  return true;
}

export const WORN_SLOTS = Object.freeze(['primary', 'sidearm', 'specialist', 'helmet', 'armor', 'vest', 'backpack', 'traversal']);
const maxSlings = 8;

export function locationKey(location) {
  if (typeof location === 'string' && WORN_SLOTS.includes(location)) return location;
  if (location && typeof location === 'object' && Number.isInteger(location.sling) && location.sling >= 0) {
    return `sling${location.sling}`;
  }
  return 'other';
}

export function slotKeys(slingCount) {
  const count = Number.isInteger(slingCount) ? Math.min(Math.max(slingCount, 0), maxSlings) : 0;
  return [...WORN_SLOTS, ...Array.from({ length: count }, (_, index) => `sling${index}`)];
}

export function slotLabel(key, slingSlots) {
  const sling = /^sling(\d+)$/.exec(key);
  if (sling) return slingSlots >= 2 ? `Sling ${Number(sling[1]) + 1}` : 'Sling';
  return key ? key[0].toUpperCase() + key.slice(1) : key;
}

// "SightMount" → "Sight mount", "under_barrel-RIS" → "Under barrel RIS".
export function socketLabel(socket) {
  const words = String(socket ?? '')
    .replace(/[_-]+/g, ' ')
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .trim()
    .split(/\s+/)
    .filter(Boolean);
  return words
    .map((word, index) => {
      if (index === 0) return word[0].toUpperCase() + word.slice(1);
      if (word.length >= 2 && word === word.toUpperCase() && /[A-Z]/.test(word)) return word;
      return word.toLowerCase();
    })
    .join(' ');
}

export const attachmentSockets = (item) =>
  (Array.isArray(item?.sockets) ? item.sockets : []).filter((socket) => typeof socket === 'string' && !/magazine/i.test(socket));

export function fittedAttachment(piece, socket) {
  const wanted = socket.toLowerCase();
  return (piece?.attachments ?? []).find((attachment) => String(attachment?.socket ?? '').toLowerCase() === wanted) ?? null;
}

export function compartmentLabel(compartments, id) {
  const index = compartments.findIndex((compartment) => compartment.id === id);
  return index < 0 ? 'Compartment' : `Compartment ${index + 1}`;
}

// `compartments` are the backpack's for a personal stack and the vehicle's
// cargo compartments for a cargo stack.
export function stackWhere(stack, compartments, cargo) {
  const placement = stack?.placement;
  if (placement && compartments.some((compartment) => compartment.id === placement.compartment_id)) {
    return `${compartmentLabel(compartments, placement.compartment_id)} · column ${placement.x + 1}, row ${placement.y + 1}`;
  }
  return cargo ? 'In cargo' : 'Overflow / unplaced';
}

export function footprint(item) {
  const size = item?.gridSize;
  if (Array.isArray(size) && size.length === 2 && size.every((n) => Number.isInteger(n) && n >= 1)) return { w: size[0], h: size[1] };
  return { w: 1, h: 1 };
}

// Where a dragged stack lands: `cell` is the board cell under the pointer,
// `grab` the cell of the tile that was held; `others` are the tiles already
// on the board ({x, y, w, h}). Answers {x, y} or {refused: 'bounds'|'overlap'}.
export function dropPlacement({ compartment, size, cell, grab = { x: 0, y: 0 }, others = [] }) {
  const x = cell.x - grab.x;
  const y = cell.y - grab.y;
  if (x < 0 || y < 0 || x + size.w > compartment.width || y + size.h > compartment.height) return { refused: 'bounds' };
  const overlaps = others.some(
    (tile) => x < tile.x + tile.w && tile.x < x + size.w && y < tile.y + tile.h && tile.y < y + size.h,
  );
  return overlaps ? { refused: 'overlap' } : { x, y };
}

// "Validation state" words as the review heading shows them.
export const spacedWord = (word) => String(word ?? '').replace(/([A-Z])/g, ' $1').trim();

export function issueFlagged(issues, instanceId) {
  return (issues ?? []).some(
    (issue) => issue?.instanceId === instanceId && (issue.code === 'unavailable_item' || issue.code === 'missing_item'),
  );
}

// --- Totals, planning and toolbar texts ---

function massCell(weight, unknown) {
  return `${formatKg(weight)} kg${unknown ? ` + ${unknown} unknown` : ''}`;
}

function costCell(cost, unknown) {
  return `${formatNumber(cost ?? 0)}${unknown ? ` + ${unknown} unknown` : ''}`;
}

export function totalsCells(view) {
  const totals = view.totals ?? {};
  const document = view.document ?? {};
  const hasEquipment = (document.equipment ?? []).length > 0;
  const cells = [
    ['Personal mass', massCell(totals.knownWeight, totals.unknownWeight)],
    ['Personal cost', hasEquipment ? costCell(totals.knownCost, totals.unknownPrice) : 'None'],
    ['Personal rounds', hasEquipment ? `${totals.loadedRounds ?? 0} loaded · ${totals.reserveRounds ?? 0} reserve` : 'None'],
  ];
  if (document.transport) {
    cells.push(
      ['Transport', massCell(totals.transportWeight, totals.transportUnknownWeight)],
      ['Transport cost', costCell(totals.transportCost, totals.transportUnknownPrice)],
      ['Cargo rounds', `${totals.vehicleLoadedRounds ?? 0} loaded · ${totals.vehicleReserveRounds ?? 0} reserve`],
    );
  }
  return cells;
}

// The planning lines of the review panel: [text, over].
export function planningLines(view) {
  const preferences = view.document?.preferences ?? {};
  const totals = view.totals ?? {};
  const lines = [];
  if (Number.isFinite(preferences.budget)) {
    const cost = totals.knownCost ?? 0;
    lines.push(cost > preferences.budget
      ? [`Budget ${formatNumber(preferences.budget)} · this build costs ${formatNumber(cost)} — over by ${formatNumber(cost - preferences.budget)}.`, true]
      : ['Within budget.', false]);
  }
  if (Number.isFinite(preferences.weightTarget)) {
    const weight = totals.knownWeight ?? 0;
    const note = totals.unknownWeight ? ` (+ ${totals.unknownWeight} unknown)` : '';
    lines.push(weight > preferences.weightTarget
      ? [`Mass target ${preferences.weightTarget} kg · this build weighs ${formatKg(weight)} kg${note} — over by ${formatKg(weight - preferences.weightTarget)} kg.`, true]
      : [`Within mass target${note}.`, false]);
  }
  if ((preferences.goals ?? []).length) lines.push([`Goals: ${preferences.goals.join(', ')}.`, false]);
  return lines;
}

export function saveLabel(view) {
  if (view.readOnly) return 'Save a copy to My Loadouts';
  if (view.dirty || !view.persisted) return view.persisted ? 'Save' : 'Save draft';
  return 'Saved';
}

export function recheckStatus(view) {
  const count = (view.issues ?? []).length;
  return count === 0 ? 'Checked against the catalog · no issues.' : `Checked against the catalog · ${count} issue${count === 1 ? '' : 's'}.`;
}

// --- The item picker ---

// Suffixes that tell equally named choices apart, by item id.
export function disambiguate(items) {
  const groups = new Map();
  for (const item of items) {
    const name = String(item?.name ?? '');
    if (!groups.has(name)) groups.set(name, []);
    groups.get(name).push(item);
  }
  const properties = [
    (item) => (item.subtitle ? String(item.subtitle) : ''),
    (item) => (item.calibreLabel ? String(item.calibreLabel) : ''),
    (item) => (Number.isFinite(item.capacity) ? `${item.capacity} capacity` : ''),
    (item) => (Number.isFinite(item.price) ? `${formatNumber(item.price)} cost` : ''),
  ];
  const suffixes = new Map();
  for (const group of groups.values()) {
    if (group.length < 2) continue;
    const separating = properties.find((property) => {
      const values = group.map(property);
      return values.every(Boolean) && new Set(values).size === values.length;
    });
    group.forEach((item, index) => {
      if (separating) suffixes.set(item.id, separating(item));
      else if (index > 0) suffixes.set(item.id, `variant ${index + 1}`);
    });
  }
  return suffixes;
}

export function choiceDetail(item) {
  const weight = Number.isFinite(item?.weight) ? `${item.weight} kg` : 'mass unknown';
  const parts = [];
  for (const part of [item?.subcategory, item?.calibreLabel, weight]) {
    const text = String(part ?? '').trim();
    if (text && text !== parts.at(-1)) parts.push(text);
  }
  return parts.join(' · ');
}

const pickerLimit = 60;

export function buildOptionsQuery(request, text, cursor) {
  const query = { kind: request.kind };
  for (const key of ['location', 'equipmentId', 'instanceId', 'socket']) {
    if (request[key] !== undefined && request[key] !== null) query[key] = request[key];
  }
  if (text) query.text = text;
  if (cursor) query.cursor = cursor;
  query.limit = pickerLimit;
  return query;
}

