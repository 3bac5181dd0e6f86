// Map feature inspection: what lies near a click (feature points of the
// enabled layers and, on the Bastion page, the room's requests and
// drawings), the list of a cluster's members, and one feature's facts.
import { buildElement } from '../dom.js';

const capital = (text) => String(text ?? '').charAt(0).toUpperCase() + String(text ?? '').slice(1);
const validPoint = (p) => Array.isArray(p) && p.length === 2 && p.every((v) => Number.isFinite(v) && v >= 0 && v <= 1);
const pct = (v) => (v * 100).toFixed(1);
const kindOrder = { request: 0, poi: 1, shape: 2 };
export const INSPECT_PAGE = 20;

// The candidates: {kind, id, label, point} or {kind, id, label, line|polygon}.
export function inspectionCandidates(mapsView, room) {
  const out = [];
  for (const layer of mapsView?.layers ?? []) {
    if (!layer.enabled) continue;
    for (const item of layer.items ?? []) {
      if (!item.at) continue;
      out.push({ kind: 'poi', id: `${layer.id}/${item.id}`, label: item.name || layer.label, point: item.at });
    }
  }
  if (room) {
    for (const request of Object.values(room.requests ?? {})) {
      out.push({ kind: 'request', id: request.id, label: `${capital(request.kind)} request · ${request.status} · ${request.by}`, point: request.at });
    }
    for (const shape of Object.values(room.shapes ?? {})) {
      const base = { kind: 'shape', id: shape.id, label: `${capital(shape.kind)} · ${shape.by}` };
      if (shape.kind === 'line' || shape.kind === 'arrow') out.push({ ...base, line: shape.pts });
      else if (shape.kind === 'danger') out.push({ ...base, polygon: shape.pts });
      else if (shape.kind === 'arty') out.push({ ...base, line: [shape.gun, shape.target] });
      else if (shape.kind === 'text' || shape.kind === 'marker') out.push({ ...base, point: shape.at });
    }
  }
  return out.filter((c) => {
    if (c.point !== undefined) return validPoint(c.point);
    const points = c.line ?? c.polygon;
    return Array.isArray(points) && points.length > 0 && points.every(validPoint);
  });
}

function segmentDistance(q, a, b) {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const length = dx * dx + dy * dy;
  const t = length === 0 ? 0 : Math.min(1, Math.max(0, ((q[0] - a[0]) * dx + (q[1] - a[1]) * dy) / length));
  return Math.hypot(q[0] - (a[0] + t * dx), q[1] - (a[1] + t * dy));
}

function inside(q, polygon) {
  let odd = false;
  for (let i = 0, j = polygon.length - 1; i < polygon.length; j = i, i += 1) {
    const [xi, yi] = polygon[i];
    const [xj, yj] = polygon[j];
    if ((yi > q[1]) !== (yj > q[1]) && q[0] < ((xj - xi) * (q[1] - yi)) / (yj - yi) + xi) odd = !odd;
  }
  return odd;
}

export function candidateDistance(c, q) {
  if (c.point) return Math.hypot(c.point[0] - q[0], c.point[1] - q[1]);
  const points = c.line ?? c.polygon;
  if (points.length === 1) return Math.hypot(points[0][0] - q[0], points[0][1] - q[1]);
  if (c.polygon && points.length >= 3 && inside(q, points)) return 0;
  let best = Infinity;
  for (let i = 0; i + 1 < points.length; i += 1) best = Math.min(best, segmentDistance(q, points[i], points[i + 1]));
  if (c.polygon) best = Math.min(best, segmentDistance(q, points[points.length - 1], points[0]));
  return best;
}

// Answers {hits, total}: the first k candidates within r of q.
export function hitTest(candidates, q, r, k) {
  if (!validPoint(q) || !Number.isFinite(r) || r < 0 || !Number.isInteger(k) || k < 0) return { hits: [], total: 0 };
  const hits = [];
  for (const c of candidates) {
    const distance = candidateDistance(c, q);
    if (distance <= r) hits.push({ ...c, distance });
  }
  hits.sort((a, b) => a.distance - b.distance || kindOrder[a.kind] - kindOrder[b.kind] || String(a.id).localeCompare(String(b.id)));
  return { hits: hits.slice(0, k), total: hits.length };
}

// env: {host, candidates(), radius(), placeAt(point), detailOnName(), viewport}
export function createInspector(env) {
  const panel = env.host;
  panel.setAttribute('aria-label', 'Map feature inspection');
  panel.tabIndex = -1;
  panel.hidden = true;
  panel.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      close();
    }
  });

  function show(children) {
    panel.replaceChildren(...children);
    panel.hidden = false;
    panel.querySelector('h3')?.focus();
  }
  const heading = (text) => buildElement('h3', [['tabindex', '-1'], ['text', text]]);
  const closeButton = () => {
    const b = buildElement('button', [['type', 'button'], ['class', 'v2-button']], ['Close inspection']);
    b.addEventListener('click', close);
    return b;
  };

  function inspect(q, offset = 0) {
    const { hits, total } = hitTest(env.candidates(), q, env.radius(), offset + INSPECT_PAGE);
    const shown = hits.slice(offset);
    const parts = [
      heading('Map features'),
      buildElement('p', [['text', `${total} nearby feature(s) · Map coordinate ${pct(q[0])}%, ${pct(q[1])}%`]]),
      buildElement('ul', [], shown.map((hit) => buildElement('li', [['text', hit.label]]))),
      buildElement('p', [['class', 'v2-inspect-count'], ['text', shown.length ? `Showing ${offset + 1}–${offset + shown.length} of ${total}.` : 'No nearby features.']]),
    ];
    if (offset > 0) {
      const b = buildElement('button', [['type', 'button']], ['Previous features']);
      b.addEventListener('click', () => inspect(q, Math.max(0, offset - INSPECT_PAGE)));
      parts.push(b);
    }
    if (offset + shown.length < total) {
      const b = buildElement('button', [['type', 'button']], ['Next features']);
      b.addEventListener('click', () => inspect(q, offset + INSPECT_PAGE));
      parts.push(b);
    }
    parts.push(closeButton());
    show(parts);
  }

  function feature(record) {
    show([
      heading('Map feature'),
      buildElement('p', [['text', record.name]]),
      buildElement('p', [['text', `Layer: ${record.layer.label}`]]),
      buildElement('p', [['text', `Map position ${pct(record.at[0])}%, ${pct(record.at[1])}%`]]),
      closeButton(),
    ]);
  }

  function cluster(records) {
    const rows = records.map((record) => {
      const name = buildElement('button', [['type', 'button']], [record.name]);
      name.addEventListener('click', () => {
        if (env.detailOnName()) feature(record);
        else {
          close();
          env.placeAt([record.at[0], record.at[1]]);
        }
      });
      const details = buildElement('button', [['type', 'button'], ['class', 'v2-bn-quiet'], ['aria-label', `Details for ${record.name}`]], ['Details']);
      details.addEventListener('click', () => feature(record));
      return buildElement('li', [], [name, details]);
    });
    show([
      heading('Markers here'),
      buildElement('p', [['text', `${records.length} markers share this position. Choose one to place it or read its facts.`]]),
      buildElement('ul', [], rows),
      closeButton(),
    ]);
  }

  function close() {
    const hadFocus = panel.contains(document.activeElement);
    panel.hidden = true;
    panel.replaceChildren();
    if (hadFocus) env.viewport?.focus();
  }

  return { inspect, feature, cluster, close };
}
