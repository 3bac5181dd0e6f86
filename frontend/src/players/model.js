// What the Players panel reads out of a social view, without the DOM: which
// view is newer, the words each row shows, who may be invited, how the lists
// sort, and the service's texts as the user reads them.

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
const idCollator = new Intl.Collator();

// Service words that read better as a sentence of our own.
const mappedMessages = new Map([
  ['internal error', 'Roost service hiccup. It retries on its own.'],
  ['internal', 'Roost service hiccup. It retries on its own.'],
  ['unavailable', 'Roost service is unavailable right now. It retries on its own.'],
  ['upstream_unavailable', 'Roost service is unavailable right now. It retries on its own.'],
  ['rate limited', 'Too many requests. Slowing down for a moment.'],
  ['rate_limited', 'Too many requests. Slowing down for a moment.'],
  ['unauthorized', 'Your Steam session expired. Sign in again.'],
  ['invalid_token', 'Your Steam session expired. Sign in again.'],
]);

// A service message or error text as shown; '' for none.
export function mapMessage(text) {
  if (typeof text !== 'string') return '';
  const trimmed = text.trim();
  if (!trimmed) return '';
  const known = mappedMessages.get(trimmed.toLowerCase());
  if (known) return known;
  if (/^[a-z_ ]{3,40}$/.test(trimmed)) return `${trimmed[0].toUpperCase()}${trimmed.slice(1)}.`;
  return trimmed;
}

// The text of a failed action.
export function failureText(error) {
  if (typeof error === 'string') return mapMessage(error) || 'The action could not be completed.';
  const message = error && typeof error === 'object' && typeof error.message === 'string' ? error.message : '';
  return mapMessage(message) || 'The action could not be completed.';
}

// Whether `next` replaces `current`: a higher account generation, or the
// same one with a request id no lower.
export function isNewerView(current, next) {
  if (!next || typeof next !== 'object') return false;
  if (!current) return true;
  const generation = Number(next.accountGeneration);
  const held = Number(current.accountGeneration);
  if (generation !== held) return generation > held;
  return Number(next.requestId) >= Number(current.requestId);
}

const emptyPage = Object.freeze({ state: 'idle', items: [], nextCursor: null, message: null });

export function pageOf(view, key) {
  const page = view?.[key];
  if (page && typeof page === 'object' && Array.isArray(page.items)) return page;
  if (key === 'friends') {
    return { state: 'unavailable', items: [], nextCursor: null, message: 'Steam friends are unavailable right now.' };
  }
  return emptyPage;
}

// The friends page as the panel shows it: a private list shows no items.
export function shownFriends(view) {
  const page = pageOf(view, 'friends');
  if (view?.friendsVisible === false) return { ...page, state: 'private', items: [] };
  return page;
}

// A directory page as its list shows it: the rows `pick` keeps of its items
// (the player's own entry and friends go from the roster), so its status
// line and stale note speak of the rows shown. A signed-in view's page the
// service has not answered yet is loading, not empty.
export function shownPage(view, page, pick) {
  const items = pick(page.items);
  const state = page.state === 'idle' && view?.signedIn ? 'loading' : page.state;
  return { ...page, state, items };
}

// A signed-out view that still has something to show keeps the full panel.
export function hasContent(view) {
  if (view.friendsVisible === false) return true;
  return ['friends', 'roster', 'incoming', 'outgoing'].some((key) => {
    const page = pageOf(view, key);
    return page.items.length > 0 || page.state !== 'idle';
  });
}

export function isStale(page) {
  return page.items.length > 0 && page.state !== 'ready' && page.state !== 'idle';
}

// The line above a list: { text, error } or null.
export function listStatus(page, emptyText) {
  if (page.items.length > 0) return null;
  const message = mapMessage(page.message);
  switch (page.state) {
    case 'loading':
      return { text: 'Loading…', error: false };
    case 'offline':
    case 'unavailable':
    case 'stale':
      return { text: message || 'This list is unavailable right now.', error: false };
    case 'private':
      return { text: message || 'This list is private in Steam.', error: false };
    case 'error':
      return { text: message || 'Could not load this list.', error: true };
    default:
      return { text: emptyText, error: false };
  }
}

// The note before the rows of a stale list.
export function staleNote(page, label) {
  const text = mapMessage(page.message) || 'A fresh update is unavailable.';
  if (text.toLowerCase().startsWith('last known')) return text;
  const prefix = page.state === 'loading' ? 'Refreshing' : `Last known ${label}`;
  return `${prefix} · ${text}`;
}

export function identityHint(id) {
  const text = String(id ?? '').trim();
  return text.length > 6 ? `ID ends ${text.slice(-4)}` : `ID ${text}`;
}

const nameKey = (name) => String(name ?? '').trim().toLowerCase();

// Names (trimmed, lower-cased) that occur more than once.
export function repeatedNames(players) {
  const seen = new Set();
  const repeated = new Set();
  for (const player of players ?? []) {
    const key = nameKey(player?.name);
    if (seen.has(key)) repeated.add(key);
    seen.add(key);
  }
  return repeated;
}

export const isRepeated = (repeated, name) => repeated.has(nameKey(name));

export function steamLabel(friend, stale) {
  if (stale) return 'Steam status unknown';
  return Number(friend.steamState) > 0 ? 'Steam online' : 'Steam offline';
}

export function appLabel(online, status, stale) {
  if (stale) return 'Roost status unknown';
  if (!online) return 'Offline';
  if (status === 'in_squad') return 'In squad';
  if (status === 'available') return 'Not in squad';
  return 'Online';
}

export function friendClass(friend, stale) {
  if (stale) return 'unknown';
  if (!friend.appOnline) return 'offline';
  return friend.appStatus === 'in_squad' ? 'in_squad' : 'available';
}

export function playerClass(player, stale) {
  if (stale) return 'unknown';
  if (!player.online) return 'offline';
  return player.status === 'in_squad' || player.status === 'available' ? player.status : 'online';
}

// Why a friend cannot be invited, or '' when they can.
export function friendInviteBlock(friend, { listed, stale }) {
  if (!listed) return 'Set your presence to Listed before inviting';
  if (stale) return appLabel(friend.appOnline, friend.appStatus, true);
  if (friend.appOnline && friend.appStatus === 'in_squad') return 'In squad in TARNOCK ROOST';
  if (friend.appOnline && friend.appStatus !== 'available') return 'Busy in TARNOCK ROOST';
  if (!friend.appOnline) return 'Not signed in to TARNOCK ROOST';
  return '';
}

const byName = (a, b) => collator.compare(String(a.name ?? ''), String(b.name ?? '')) || idCollator.compare(String(a.id), String(b.id));

export function sortFriends(friends) {
  return [...friends].sort((a, b) => (Number(b.steamState) > 0) - (Number(a.steamState) > 0) || byName(a, b));
}

// The roster without the player and without the friends shown above it.
export function shownRoster(roster, friendsShown) {
  const friendIds = new Set(friendsShown.map((friend) => friend.id));
  return roster
    .filter((player) => !player.isSelf && !friendIds.has(player.id))
    .sort((a, b) => Boolean(b.online) - Boolean(a.online) || byName(a, b));
}

// Expired and revoked invitations: one per other side and status, the most
// recently updated, at the place of the first.
export function collapseDeadInvites(items, boxName) {
  const other = (item) => (boxName === 'incoming' ? item.sender?.id : item.recipient?.id);
  const out = [];
  const kept = new Map();
  for (const item of items ?? []) {
    if (item.status !== 'expired' && item.status !== 'revoked') {
      out.push(item);
      continue;
    }
    const key = `${other(item)}\u0000${item.status}`;
    const at = kept.get(key);
    if (at === undefined) {
      kept.set(key, out.length);
      out.push(item);
    } else if (Number(item.updatedAt) > Number(out[at].updatedAt)) {
      out[at] = item;
    }
  }
  return out;
}

export function timeLeft(expiresAt, now) {
  const left = Number(expiresAt) - now;
  if (!(left > 0)) return 'Expired';
  return `${Math.max(1, Math.ceil(left / 60000))}m left`;
}

// Only an open invitation counts down; a finished one (accepted, declined,
// expired, revoked) says only what became of it.
export function inviteLine(invite, now) {
  const status = String(invite.status ?? '').replace('_', ' ');
  return invite.status === 'pending' ? `${status} · ${timeLeft(invite.expiresAt, now)}` : status;
}

// Only pictures from the web are shown; the pictures a page may load could
// otherwise reach this machine's own ports.
export function avatarSource(url) {
  if (typeof url !== 'string' || !url) return null;
  try {
    return new URL(url).protocol === 'https:' ? url : null;
  } catch {
    return null;
  }
}

export function initialOf(name) {
  const trimmed = String(name ?? '').trim();
  return trimmed ? [...trimmed][0].toUpperCase() : 'T';
}
