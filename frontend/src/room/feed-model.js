// The room feed as data: the items of the displayed room and the pending
// operations under a filter, their order and pages, age labels, unread rules,
// request details and the matching of pending entries to the room. The dock
// draws from these.

export const FEED_PAGE_SIZE = 120;
export const PENDING_LIMIT_MS = 20_000;
export const PENDING_FAILED_TEXT = 'No room update received. Retry or dismiss.';

const kindLabels = { ammo: 'Ammo', build: 'Build', fuel: 'Fuel', medical: 'Medical', vehicle: 'Vehicle', other: 'Other' };
const markerLabels = {
  fob: 'FOB', enemy_fob: 'Enemy FOB', enemy_unit: 'Enemy Unit', rally: 'Rally', objective: 'Objective', vehicle: 'Vehicle',
};

export const requestKindLabel = (kind) => kindLabels[kind] ?? String(kind ?? '');

export function ageLabel(ts, now) {
  const s = Math.max(0, Math.round((now - ts) / 1000));
  if (s < 45) return 'now';
  const m = Math.round(s / 60);
  if (m < 60) return `${Math.max(1, m)}m`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h}h`;
  return `${Math.round(h / 24)}d`;
}

export function personName(value) {
  if (typeof value !== 'string' || !value.trim()) return 'Unknown';
  if (/^\d{17}$/.test(value)) return 'Unknown player';
  return value.trim().slice(0, 64);
}

const maxTime = 8.64e15;
function isoTime(value) {
  if (!Number.isSafeInteger(value) || Math.abs(value) > maxTime) return null;
  return new Date(value).toISOString();
}

const pct = (v) => (v * 100).toFixed(1);
const inMap = (p) => Array.isArray(p) && p.length === 2 && p.every((v) => Number.isFinite(v) && v >= 0 && v <= 1);

export function requestDetails(request, now) {
  const named = (name, ts) => (typeof name === 'string' && name ? `${personName(name)} · ${isoTime(ts) ?? 'Unknown'}` : 'Unknown');
  let location;
  if (typeof request.towerId === 'string' && request.towerId.trim()) location = `Tower anchor ${request.towerId.trim().slice(0, 64)}`;
  else if (inMap(request.at)) location = `Map coordinate ${pct(request.at[0])}%, ${pct(request.at[1])}%`;
  else location = 'Map coordinate unavailable';
  let expires = isoTime(request.expiresAt);
  if (expires === null) expires = 'Unknown';
  else if (!Number.isFinite(now)) expires = `${expires} (server time; local estimate unavailable)`;
  else {
    const r = request.expiresAt - now;
    expires = r <= 0
      ? `${expires} (server time; local estimate: expired)`
      : `${expires} (server time; local estimate: about ${Math.ceil(r / 1000)}s remaining)`;
  }
  return [
    ['Requested by', personName(request.by)],
    ['Location', location],
    ['Created', isoTime(request.ts) ?? 'Unknown'],
    ['Expires', expires],
    ['Acknowledged', named(request.acknowledgedBy, request.acknowledgedTs)],
    ['Claimed', named(request.claimedBy, request.claimedTs)],
    ['Delivered', named(request.deliveredBy, request.deliveredTs)],
  ];
}

function eventText(shape) {
  switch (shape.kind) {
    case 'marker':
      return ['placed', shape.label || markerLabels[shape.marker] || 'a marker'];
    case 'text':
      return ['noted', String(shape.text ?? '')];
    case 'line':
      return ['drew', 'a line'];
    case 'arrow':
      return ['drew', 'an arrow'];
    case 'danger':
      return ['marked', 'a danger zone'];
    case 'arty':
      return ['plotted', 'an artillery line'];
    default:
      return ['added', 'an annotation'];
  }
}

export function shapePosition(shape) {
  if (shape.kind === 'marker' || shape.kind === 'text') return shape.at;
  if (shape.kind === 'arty') return shape.gun;
  if (Array.isArray(shape.pts) && shape.pts.length) return shape.pts[0];
  return [0.5, 0.5];
}

function nearLabel(room, at) {
  if (!inMap(at)) return null;
  let best = null;
  for (const shape of Object.values(room.shapes ?? {})) {
    if ((shape.kind !== 'marker' && shape.kind !== 'text') || !inMap(shape.at)) continue;
    const d = Math.hypot(shape.at[0] - at[0], shape.at[1] - at[1]);
    if (d <= 0.08 && (best === null || d < best.d)) {
      const label = shape.kind === 'marker' ? shape.label || markerLabels[shape.marker] || '' : String(shape.text ?? '');
      best = { d, label };
    }
  }
  return best?.label || null;
}

function requestView(room, request, you) {
  const title = `${requestKindLabel(request.kind).toUpperCase()} REQUEST`;
  const meta = [personName(request.by)];
  const near = nearLabel(room, request.at);
  if (near) meta.push(`near ${near}`);
  if (typeof request.note === 'string' && request.note) meta.push(request.note);
  let status;
  let actions = [];
  if (request.status === 'claimed') {
    if (request.acknowledgedBy) meta.push('acked');
    if (request.claimedBy && request.claimedBy === you) status = 'CLAIMED BY YOU';
    else status = request.claimedBy ? `CLAIMED BY ${request.claimedBy}` : 'CLAIMED BY SQUAD';
    if (request.claimedBy && request.claimedBy === you) actions = ['deliver'];
  } else if (request.status === 'delivered') {
    status = 'DELIVERED';
    meta.splice(0, meta.length, request.deliveredBy ? `${personName(request.by)} → ${personName(request.deliveredBy)}` : personName(request.by));
  } else {
    if (request.acknowledgedBy) meta.push(`acknowledged by ${personName(request.acknowledgedBy)}`);
    status = 'OPEN';
    actions = request.acknowledgedBy ? ['claim'] : ['claim', 'ack'];
  }
  return { title, glyph: requestKindLabel(request.kind).charAt(0).toUpperCase(), meta: meta.join(' · '), status, actions };
}

const byNewest = (a, b) => (b.ts - a.ts) || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0);

// Every item of the feed for `filter`, ordered. ctx: {room, pending, filter,
// you (member name or null), unread (Set), lastSeen}.
export function feedItems(ctx) {
  const { room, pending = [], filter = 'all', unread = new Set(), lastSeen = 0 } = ctx;
  const actorName = ctx.you || 'Player';
  const pendingItems = pending
    .filter((entry) => filter === 'all' || (filter === 'requests' && entry.stream === 'requests') || (filter === 'chat' && entry.stream === 'chat'))
    .map((entry) => ({ type: 'pending', key: `pending:${entry.id}`, id: entry.id, ts: entry.ts, entry, unread: false }));
  const outstanding = [];
  const rest = [];
  if (room) {
    if (filter !== 'chat') {
      for (const request of Object.values(room.requests ?? {})) {
        const item = {
          type: 'request', key: `request:${request.id}`, id: request.id, ts: request.ts, request,
          view: requestView(room, request, ctx.you), unread: unread.has(request.id),
        };
        (request.status === 'delivered' ? rest : outstanding).push(item);
      }
    }
    if (filter !== 'requests') {
      for (const message of room.chat ?? []) {
        rest.push({
          type: 'chat', key: `chat:${message.id}`, id: message.id, ts: message.ts, message,
          unread: message.by !== actorName && message.ts > lastSeen,
        });
      }
    }
    if (filter === 'all') {
      for (const shape of Object.values(room.shapes ?? {})) {
        const [verb, subject] = eventText(shape);
        rest.push({
          type: 'event', key: `event:${shape.id}`, id: shape.id, ts: shape.ts, shape, verb, subject,
          actor: personName(shape.by), at: shapePosition(shape),
          unread: shape.by !== actorName && shape.ts > lastSeen,
        });
      }
    }
  }
  pendingItems.sort(byNewest);
  outstanding.sort(byNewest);
  rest.sort(byNewest);
  return { items: [...pendingItems, ...outstanding, ...rest], outstandingCount: outstanding.length };
}

// The page `index` of `items` with its dividers, as a list of
// {divider: text} and items. Answers {rows, page, pages}.
export function feedPage(items, index, filter) {
  const pages = Math.max(1, Math.ceil(items.length / FEED_PAGE_SIZE));
  const page = Math.min(Math.max(0, index), pages - 1);
  const slice = items.slice(page * FEED_PAGE_SIZE, (page + 1) * FEED_PAGE_SIZE);
  const outstandingTotal = items.filter((item) => item.type === 'request' && item.request.status !== 'delivered').length;
  const rows = [];
  let seenOutstanding = false;
  let laterShown = false;
  let newAboveShown = false;
  let unreadBefore = false;
  slice.forEach((item, i) => {
    const isOutstanding = item.type === 'request' && item.request.status !== 'delivered';
    if (isOutstanding && !seenOutstanding) {
      seenOutstanding = true;
      rows.push({ divider: `OUTSTANDING · ${outstandingTotal}`, key: 'divider:outstanding' });
    } else if (!isOutstanding && item.type !== 'pending' && seenOutstanding && !laterShown) {
      laterShown = true;
      rows.push({ divider: filter === 'requests' ? 'DELIVERED' : 'EARLIER ACTIVITY', key: 'divider:later' });
    }
    if (!newAboveShown && item.type !== 'pending' && !item.unread && i > 0 && unreadBefore) {
      newAboveShown = true;
      rows.push({ divider: 'NEW ABOVE', key: 'divider:new' });
    }
    if (item.unread) unreadBefore = true;
    rows.push(item);
  });
  return { rows, page, pages };
}

// Pending entries the room confirms are dropped; answers the entries left.
// A failed entry goes too once the room holds exactly what it sent (its
// shape or request id, its chat line's client id): the connection sends again
// what a drop swallowed, and a Retry then would post it twice.
export function confirmPending(pending, room, you) {
  if (!room) return pending;
  const actorName = you || 'Player';
  const chat = room.chat ?? [];
  const anyClientId = chat.some((message) => message.clientId);
  const used = new Set();
  return pending.filter((entry) => {
    const key = entry.key;
    if (entry.error) {
      if (key.kind === 'shape') return !Object.hasOwn(room.shapes ?? {}, key.id);
      if (key.kind === 'request') return !Object.hasOwn(room.requests ?? {}, key.id);
      if (key.kind === 'chat' && key.clientId) return !chat.some((message) => message.clientId === key.clientId);
      return true;
    }
    if (key.kind === 'shape') return !Object.hasOwn(room.shapes ?? {}, key.id);
    if (key.kind === 'request') return !Object.hasOwn(room.requests ?? {}, key.id);
    if (key.kind === 'chat') {
      if (key.clientId && chat.some((message) => message.clientId === key.clientId)) return false;
      if (key.clientId && anyClientId) return true;
      const match = chat.find((message) => !message.clientId && !used.has(message.id) && message.text === key.text &&
        message.by === actorName && message.ts >= entry.ts - 1000);
      if (match) {
        used.add(match.id);
        return false;
      }
      return true;
    }
    return true;
  });
}

// Marks entries older than the limit as failed; answers whether any changed.
// An entry waits from `since` (the moment the room was last online with it
// queued) when it has one, else from its time.
export function expirePending(pending, now) {
  let changed = false;
  for (const entry of pending) {
    if (!entry.error && now - (entry.since ?? entry.ts) > PENDING_LIMIT_MS) {
      entry.error = PENDING_FAILED_TEXT;
      changed = true;
    }
  }
  return changed;
}
