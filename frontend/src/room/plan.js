// Room plan files: the export document (with the room's own ids renumbered),
// the strict reader of a chosen file, and the import operation built from a
// read plan.

export const PLAN_KIND = 'tarnock-room-plan';
export const PLAN_MAX_BYTES = 2_000_000;
const MAPS = new Set(['bakurani', 'ozeti', 'zesty']);
const MARKERS = new Set(['fob', 'enemy_fob', 'enemy_unit', 'rally', 'objective', 'vehicle']);
const REQUEST_KINDS = new Set(['ammo', 'build', 'fuel', 'medical', 'vehicle', 'other']);
const STATUSES = new Set(['open', 'claimed', 'delivered']);
const RESERVED = new Set(['__proto__', 'constructor', 'prototype']);

export const utf8Length = (text) => new TextEncoder().encode(text).length;

const codeUnitOrder = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

function renumber(object, prefix) {
  const ids = Object.keys(object ?? {}).sort(codeUnitOrder);
  return new Map(ids.map((id, i) => [id, `${prefix}-${i + 1}`]));
}

const copyPoint = (p) => [p[0], p[1]];

function omit(object, keys) {
  return Object.fromEntries(Object.entries(object).filter(([key]) => !keys.includes(key)));
}
const requestOnlyInRoom = [
  'by', 'ts', 'claimedBy', 'claimedTs', 'acknowledgedBy', 'acknowledgedTs', 'deliveredBy', 'deliveredTs', 'expiresAt',
];

// The document for `room` (the live one or a replay frame's).
export function buildPlanDocument(room, mode, now = Date.now()) {
  const squadIds = renumber(room.squads, 'squad');
  const shapeIds = renumber(room.shapes, 'shape');
  const requestIds = renumber(room.requests, 'request');
  const squads = {};
  for (const [oldId, id] of squadIds) {
    squads[id] = { ...omit(room.squads[oldId], ['leader']), id };
  }
  const shapes = {};
  for (const [oldId, id] of shapeIds) {
    const squad = room.shapes[oldId].squad;
    const shape = { ...omit(room.shapes[oldId], ['by', 'ts', 'squad']), id };
    if (squad !== undefined && squad !== null && squadIds.has(squad)) shape.squad = squadIds.get(squad);
    shapes[id] = shape;
  }
  const requests = {};
  for (const [oldId, id] of requestIds) {
    requests[id] = { ...omit(room.requests[oldId], requestOnlyInRoom), id };
  }
  return {
    kind: PLAN_KIND,
    schemaVersion: 1,
    exportedAt: new Date(now).toISOString(),
    mode,
    // A fresh room is still in round 0; a plan file counts rounds from 1.
    room: { map: room.map ?? null, round: Math.max(1, room.round), shapes, requests, squads, zone: room.zone ?? null },
  };
}

export function planFileName(mode, now = Date.now()) {
  return `tarnock-room-${mode}-${new Date(now).toISOString().slice(0, 10)}.json`;
}

class PlanError extends Error {}
const fail = (reason) => {
  throw new PlanError(`Cannot import plan: ${reason}`);
};

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const requireObject = (value, part) => {
  if (!isObject(value)) fail(`${part} must be an object.`);
};
const codePoints = (text) => [...text].length;
// eslint-disable-next-line no-control-regex
const controlChars = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/;
// eslint-disable-next-line no-control-regex
const anyControl = /[\u0000-\u001F\u007F]/;

function checkKeys(object, allowed, what) {
  for (const key of Object.keys(object)) {
    if (RESERVED.has(key)) fail('reserved object ID.');
    if (!allowed.includes(key)) fail(`unexpected ${what} field: ${key.slice(0, 50)}.`);
  }
}

function checkId(value) {
  if (typeof value !== 'string' || !value.trim() || codePoints(value) > 64 || anyControl.test(value)) fail('invalid object ID.');
  if (RESERVED.has(value)) fail('reserved object ID.');
}

function checkText(value, max, blankAllowed) {
  return typeof value === 'string' && codePoints(value) <= max && !controlChars.test(value) && (blankAllowed || value.trim() !== '');
}

function checkColor(value) {
  if (typeof value !== 'string' || codePoints(value) > 32) fail('invalid color.');
  const ok = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(value) ||
    /^[a-zA-Z]+$/.test(value) || /^rgba?\([0-9., %]*\)$/.test(value);
  if (!ok) fail('unsupported color.');
}

function checkPoint(value) {
  if (!Array.isArray(value) || value.length !== 2 || !value.every((v) => typeof v === 'number' && Number.isFinite(v))) {
    fail('coordinates must be within the map bounds.');
  }
  if (!value.every((v) => v >= -0.05 && v <= 1.05)) fail('coordinates must be within the map bounds.');
  return copyPoint(value);
}

function checkPoints(value, min) {
  if (!Array.isArray(value) || value.length < min || value.length > 2000) fail(`a drawing needs ${min}–2000 points.`);
  return value.map(checkPoint);
}

const shapeKeys = {
  line: ['pts', 'color', 'width'],
  arrow: ['pts', 'color', 'width'],
  danger: ['pts', 'color'],
  text: ['at', 'text', 'color'],
  marker: ['at', 'marker', 'label'],
  arty: ['gun', 'target'],
};

function readShape(key, shape, squads) {
  requireObject(shape, 'shape');
  checkId(key);
  const kind = shape.kind;
  if (typeof kind !== 'string' || !Object.hasOwn(shapeKeys, kind)) fail('invalid drawing kind.');
  checkKeys(shape, ['id', 'kind', 'squad', ...shapeKeys[kind]], 'shape');
  if (shape.id !== key) fail('shape key does not match its ID.');
  const out = { id: key, kind };
  if (shape.squad !== undefined) {
    checkId(shape.squad);
    if (!Object.hasOwn(squads, shape.squad)) fail('drawing references a missing squad.');
    out.squad = shape.squad;
  }
  if (kind === 'line' || kind === 'arrow' || kind === 'danger') {
    out.pts = checkPoints(shape.pts, kind === 'danger' ? 3 : 2);
    checkColor(shape.color);
    out.color = shape.color;
    if (kind !== 'danger') {
      if (typeof shape.width !== 'number' || !Number.isFinite(shape.width) || !(shape.width > 0) || shape.width > 64) {
        fail('invalid stroke width.');
      }
      out.width = shape.width;
    }
  } else if (kind === 'text') {
    out.at = checkPoint(shape.at);
    if (!checkText(shape.text, 500, false)) fail('invalid drawing text.');
    out.text = shape.text;
    checkColor(shape.color);
    out.color = shape.color;
  } else if (kind === 'marker') {
    out.at = checkPoint(shape.at);
    if (typeof shape.marker !== 'string' || !MARKERS.has(shape.marker)) fail('invalid marker.');
    out.marker = shape.marker;
    if (shape.label !== undefined) {
      if (!checkText(shape.label, 128, true)) fail('invalid marker label.');
      out.label = shape.label;
    }
  } else {
    out.gun = checkPoint(shape.gun);
    out.target = checkPoint(shape.target);
  }
  return out;
}

function readRequest(key, request) {
  requireObject(request, 'request');
  checkId(key);
  checkKeys(request, ['id', 'kind', 'at', 'status', 'note', 'towerId'], 'request');
  if (request.id !== key) fail('request key does not match its ID.');
  if (typeof request.kind !== 'string' || !REQUEST_KINDS.has(request.kind)) fail('invalid request kind.');
  const out = { id: key, kind: request.kind, at: checkPoint(request.at) };
  if (typeof request.status !== 'string' || !STATUSES.has(request.status)) fail('invalid request status.');
  out.status = request.status;
  if (request.note !== undefined) {
    if (!checkText(request.note, 500, true)) fail('invalid request note.');
    out.note = request.note;
  }
  if (request.towerId !== undefined) {
    checkId(request.towerId);
    out.towerId = request.towerId;
  }
  return out;
}

function readPlanDocument(doc) {
  requireObject(doc, 'document');
  for (const key of Object.keys(doc)) {
    if (!['kind', 'schemaVersion', 'exportedAt', 'mode', 'room'].includes(key)) fail(`unexpected document field: ${key.slice(0, 50)}.`);
  }
  if (doc.kind !== PLAN_KIND) fail('choose a TARNOCK room-plan export.');
  if (doc.schemaVersion !== 1) fail(`unsupported schema version ${String(doc.schemaVersion).slice(0, 16)}.`);
  if (typeof doc.exportedAt !== 'string' || codePoints(doc.exportedAt) > 40 || Number.isNaN(Date.parse(doc.exportedAt))) {
    fail('invalid export date.');
  }
  if (doc.mode !== 'live' && doc.mode !== 'replay') fail('invalid export mode.');
  const room = doc.room;
  requireObject(room, 'room');
  for (const key of Object.keys(room)) {
    if (!['map', 'round', 'shapes', 'requests', 'squads', 'zone'].includes(key)) fail(`unexpected room field: ${key.slice(0, 50)}.`);
  }
  if (room.map !== null && !(typeof room.map === 'string' && MAPS.has(room.map))) fail('invalid map.');
  if (!Number.isSafeInteger(room.round) || room.round < 1 || room.round > 4_294_967_295) fail('invalid source round.');

  requireObject(room.squads, 'squads');
  const squadKeys = Object.keys(room.squads);
  if (squadKeys.length > 64) fail('too many squads (maximum 64).');
  const squads = {};
  for (const key of squadKeys) {
    const squad = room.squads[key];
    requireObject(squad, 'squad');
    checkId(key);
    checkKeys(squad, ['id', 'name', 'color'], 'squad');
    if (squad.id !== key) fail('squad key does not match its ID.');
    if (!checkText(squad.name, 32, false)) fail('invalid squad name.');
    checkColor(squad.color);
    squads[key] = { id: key, name: squad.name, color: squad.color };
  }

  requireObject(room.shapes, 'shapes');
  const shapeKeyList = Object.keys(room.shapes);
  if (shapeKeyList.length > 5000) fail('too many shapes (maximum 5000).');
  const shapes = {};
  for (const key of shapeKeyList) shapes[key] = readShape(key, room.shapes[key], squads);

  requireObject(room.requests, 'requests');
  const requestKeys = Object.keys(room.requests);
  if (requestKeys.length > 500) fail('too many requests (maximum 500).');
  const requests = {};
  for (const key of requestKeys) requests[key] = readRequest(key, room.requests[key]);

  if (room.zone !== null) checkId(room.zone);
  if (room.map === null && (shapeKeyList.length || requestKeys.length || room.zone !== null)) {
    fail('drawings and requests need a map.');
  }
  return {
    exportedAt: doc.exportedAt,
    mode: doc.mode,
    room: { map: room.map, round: room.round, shapes, requests, squads, zone: room.zone },
  };
}

// Answers {plan} or {error} (the message to show).
export function readPlanText(text) {
  try {
    if (utf8Length(text) > PLAN_MAX_BYTES) fail('file exceeds 2 MB.');
    let doc;
    try {
      doc = JSON.parse(text);
    } catch {
      fail('file is not valid JSON.');
    }
    return { plan: readPlanDocument(doc) };
  } catch (error) {
    if (error instanceof PlanError) return { error: error.message };
    return { error: 'The plan file could not be read.' };
  }
}

// The `plan.import` operation for a read plan over a base room's `seq`.
export function planImportOperation(plan, requestId, expectedSeq) {
  const room = plan.room;
  return {
    op: 'plan.import',
    requestId,
    expectedSeq,
    plan: {
      map: room.map,
      zone: room.zone ?? null,
      shapes: Object.values(room.shapes).map((shape) => ({ ...shape, by: '', ts: 0 })),
      requests: Object.values(room.requests).map((request) => ({ ...request, status: 'open', by: '', ts: 0 })),
      squads: Object.values(room.squads).map((squad) => ({ ...squad, leader: '' })),
    },
  };
}

export const planWireTooLarge = (operation) => utf8Length(JSON.stringify({ t: 'op', op: operation })) > PLAN_MAX_BYTES;
