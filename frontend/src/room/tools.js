// The drawing tools of the Bastion map: the tool state, what a map click
// produces with the current tool, and the room operation a placement becomes.
// Pure: the toolbar and the map view hold the elements.

export const TOOLS = Object.freeze([
  { key: '1', id: 'pan', label: 'PAN' },
  { key: '2', id: 'marker', label: 'MARKER' },
  { key: '3', id: 'line', label: 'LINE' },
  { key: '4', id: 'arrow', label: 'ARROW' },
  { key: '5', id: 'zone', label: 'ZONE' },
  { key: '6', id: 'text', label: 'TEXT' },
  { key: '7', id: 'request', label: 'REQUEST' },
  { key: '8', id: 'artillery', label: 'ARTILLERY' },
  { key: '9', id: 'erase', label: 'ERASE' },
]);

export const MARKER_CHIPS = Object.freeze([
  ['fob', 'FOB'], ['enemy_fob', 'EN FOB'], ['enemy_unit', 'EN UNIT'], ['rally', 'RALLY'],
  ['objective', 'OBJECTIVE'], ['vehicle', 'VEHICLE'],
]);
export const REQUEST_CHIPS = Object.freeze([
  ['ammo', 'AMMO'], ['build', 'BUILD'], ['fuel', 'FUEL'], ['medical', 'MEDICAL'], ['vehicle', 'VEHICLE'], ['other', 'OTHER'],
]);

const markerLabels = {
  fob: 'FOB', enemy_fob: 'Enemy FOB', enemy_unit: 'Enemy Unit', rally: 'Rally', objective: 'Objective', vehicle: 'Vehicle',
};

export const ERASE_RADIUS = 0.05;

export function initialToolState() {
  return { tool: 'pan', label: '', markerKind: 'rally', requestKind: 'ammo', firstPoint: null, readOnly: false };
}

export function chooseTool(state, id) {
  return { ...state, tool: state.readOnly ? 'pan' : id, firstPoint: null };
}

export function toolHint(state) {
  if (state.readOnly) return 'Replay is read-only. Return to live to change the shared map.';
  const first = state.firstPoint !== null;
  switch (state.tool) {
    case 'pan':
      return 'Drag to pan. Click the map to inspect nearby features.';
    case 'marker':
      return 'Name the marker, pick a kind, then click the map.';
    case 'text':
      return 'Type the note, then click the map.';
    case 'request':
      return 'Pick a kind, add an optional note, then click the map.';
    case 'line':
    case 'arrow':
      return first ? 'Choose the second point.' : 'Choose the first point.';
    case 'zone':
      return first ? 'Choose the opposite corner.' : 'Choose the first corner.';
    case 'artillery':
      return first ? 'Choose the target.' : 'Choose the weapon position.';
    case 'erase':
      return 'Click near a shared annotation or request to remove it.';
    default:
      return '';
  }
}

// A click at p: answers {state, placement (or null), hint}.
export function placeAt(state, p) {
  const point = [p[0], p[1]];
  if (state.readOnly || state.tool === 'pan') return { state, placement: { kind: 'inspect', at: point }, hint: toolHint(state) };
  const label = state.label.trim();
  switch (state.tool) {
    case 'marker':
      return { state, placement: { kind: 'marker', at: point, marker: state.markerKind, label }, hint: toolHint(state) };
    case 'text': {
      if (!label) return { state, placement: null, hint: 'Enter note text before placing it.' };
      const next = { ...state, label: '' };
      return { state: next, placement: { kind: 'text', at: point, text: label }, hint: toolHint(next) };
    }
    case 'request': {
      const next = { ...state, label: '' };
      return { state: next, placement: { kind: 'request', at: point, request: state.requestKind, note: label }, hint: toolHint(next) };
    }
    case 'erase':
      return { state, placement: { kind: 'erase', at: point }, hint: toolHint(state) };
    case 'line':
    case 'arrow':
    case 'zone':
    case 'artillery': {
      if (state.firstPoint === null) {
        const next = { ...state, firstPoint: point };
        return { state: next, placement: null, hint: toolHint(next) };
      }
      const a = state.firstPoint;
      const next = { ...state, firstPoint: null };
      let placement;
      if (state.tool === 'zone') placement = { kind: 'zone', points: [a, [point[0], a[1]], point, [a[0], point[1]]] };
      else if (state.tool === 'artillery') placement = { kind: 'artillery', gun: a, target: point };
      else placement = { kind: state.tool, points: [a, point] };
      return { state: next, placement, hint: toolHint(next) };
    }
    default:
      return { state, placement: null, hint: toolHint(state) };
  }
}

// New ids: a prefix, a hyphen and 20 hexadecimal digits of a random UUID.
export function newId(prefix, uuid = () => crypto.randomUUID()) {
  return `${prefix}-${uuid().replace(/-/g, '').slice(0, 20)}`;
}

// The operation and pending entry of a placement (not for inspect or erase).
// env: {actor, now, id(prefix)}.
export function placementOperation(placement, env) {
  if (placement.kind === 'request') {
    const req = { id: env.id('request'), kind: placement.request, at: placement.at };
    if (placement.note) req.note = placement.note;
    Object.assign(req, { by: env.actor, ts: env.now, status: 'open' });
    return {
      op: { op: 'req.put', req },
      pending: { label: `${placement.request.toUpperCase()} REQUEST`, stream: 'requests', key: { kind: 'request', id: req.id } },
    };
  }
  const base = { id: env.id('shape'), by: env.actor, ts: env.now };
  let shape;
  let label;
  switch (placement.kind) {
    case 'marker':
      shape = { ...base, kind: 'marker', at: placement.at, marker: placement.marker };
      if (placement.label) shape.label = placement.label;
      label = placement.label || (markerLabels[placement.marker] ?? placement.marker).toUpperCase();
      break;
    case 'text':
      shape = { ...base, kind: 'text', at: placement.at, text: placement.text, color: '#f5e8c9' };
      label = 'MAP NOTE';
      break;
    case 'zone':
      shape = { ...base, kind: 'danger', pts: placement.points, color: '#d66a48' };
      label = 'DANGER ZONE';
      break;
    case 'line':
    case 'arrow':
      shape = { ...base, kind: placement.kind, pts: placement.points, color: '#efb74c', width: 3 };
      label = placement.kind === 'line' ? 'LINE' : 'ARROW';
      break;
    case 'artillery':
      shape = { ...base, kind: 'arty', gun: placement.gun, target: placement.target };
      label = 'ARTILLERY LINE';
      break;
    default:
      return null;
  }
  return { op: { op: 'shape.put', shape }, pending: { label, stream: 'events', key: { kind: 'shape', id: shape.id } } };
}

function shapePoints(shape) {
  switch (shape?.kind) {
    case 'line':
    case 'arrow':
    case 'danger':
      return Array.isArray(shape.pts) ? shape.pts : [];
    case 'arty':
      return [shape.gun, shape.target];
    case 'marker':
    case 'text':
      return [shape.at];
    default:
      return [];
  }
}

const validPair = (p) => Array.isArray(p) && p.length === 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]);

// The erase operation for a click at p, or null when nothing is near enough.
export function eraseOperation(room, p) {
  let best = null;
  const consider = (kind, id, point) => {
    if (!validPair(point)) return;
    const distance = Math.hypot(point[0] - p[0], point[1] - p[1]);
    if (best === null || distance < best.distance) best = { kind, id, distance };
  };
  for (const shape of Object.values(room?.shapes ?? {})) for (const point of shapePoints(shape)) consider('shape', shape.id, point);
  for (const request of Object.values(room?.requests ?? {})) consider('request', request.id, request.at);
  if (best === null || best.distance > ERASE_RADIUS) return null;
  return best.kind === 'shape' ? { op: 'shape.del', id: best.id } : { op: 'req.del', id: best.id };
}
