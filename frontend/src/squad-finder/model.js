// What the Find Squad page decides without the document: the vocabularies
// and limits of a post, the draft a composer starts from and how its typed
// numbers become the draft's numbers, which view replaces which, and the
// words a card shows for a post's state and time left.

export const REGIONS = Object.freeze(['Any', 'NA', 'EU', 'SA', 'AS', 'OCE']);
export const POST_REGIONS = Object.freeze(REGIONS.filter((region) => region !== 'Any'));
export const ACTIVITIES = Object.freeze(['Any', 'Casual', 'Tactical', 'Learning']);
export const VIEWS = Object.freeze(['browse', 'my_posts', 'my_requests', 'blocked']);

export const NUMERIC_LIMITS = Object.freeze({
  capacity: Object.freeze({ min: 2, max: 12 }),
  expiresHours: Object.freeze({ min: 1, max: 24 }),
});

export const TEXT_LIMITS = Object.freeze({ title: 80, description: 600, language: 12, roomCode: 6, reason: 512 });

// The room code alphabet in either case: no I, O, 0 or 1, so no post names a
// code that joining the room refuses.
export const ROOM_CODE_PATTERN = '[A-HJ-NP-Za-hj-np-z2-9]{6}';

export const DEFAULT_FILTERS = Object.freeze({ region: 'Any', activity: 'Any', micRequired: false });

const hourMs = 3_600_000;
const minuteMs = 60_000;

// A typed number for `limits`: empty or non-numeric text keeps `previous`;
// a number is rounded and held within the limits.
export function numericDraftValue(text, previous, limits) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return previous;
  const value = Number(trimmed);
  if (!Number.isFinite(value)) return previous;
  return Math.min(limits.max, Math.max(limits.min, Math.round(value)));
}

export function newDraft() {
  return {
    title: '',
    description: '',
    region: 'NA',
    language: 'en',
    activity: 'Any',
    micRequired: false,
    capacity: 4,
    expiresHours: 4,
    roomCode: null,
  };
}

// The room code as the draft holds it: trimmed, upper-cased, or null.
export function draftRoomCode(text) {
  const code = String(text ?? '').trim().toUpperCase();
  return code ? code : null;
}

// Hours left of a post, rounded up and held within the expiry limits (a post
// that expired edits with one hour).
export function hoursLeft(expiresAt, now) {
  const hours = Math.ceil((Number(expiresAt) - now) / hourMs);
  const { min, max } = NUMERIC_LIMITS.expiresHours;
  return Number.isFinite(hours) ? Math.min(max, Math.max(min, hours)) : min;
}

export function draftFromPost(post, now) {
  return {
    title: String(post.title ?? ''),
    description: String(post.description ?? ''),
    region: String(post.region ?? 'NA'),
    language: String(post.language ?? 'en'),
    activity: String(post.activity ?? 'Any'),
    micRequired: Boolean(post.micRequired),
    capacity: Number.isInteger(post.capacity) ? post.capacity : 4,
    expiresHours: hoursLeft(post.expiresAt, now),
    roomCode: typeof post.roomCode === 'string' && post.roomCode ? post.roomCode : null,
    expectedRevision: post.revision,
  };
}

// What goes out as a create's or an update's `input`.
export function draftInput(draft, editing) {
  const input = {
    title: draft.title,
    description: draft.description,
    region: draft.region,
    language: draft.language,
    activity: draft.activity,
    micRequired: Boolean(draft.micRequired),
    capacity: draft.capacity,
    expiresHours: draft.expiresHours,
    roomCode: draft.roomCode ?? null,
  };
  if (editing) input.expectedRevision = draft.expectedRevision;
  return input;
}

// Whether `next` replaces `current`: views go in (accountGeneration,
// requestId) order, so a reconcile's empty view that lands after a load of
// the same account committed meanwhile does not blank the list.
export function isNewerView(current, next) {
  if (!next || typeof next !== 'object') return false;
  if (!current) return true;
  const generation = Number(next.accountGeneration);
  const held = Number(current.accountGeneration);
  if (generation !== held) return generation > held;
  return Number(next.requestId) >= Number(current.requestId);
}

export const isExpired = (post, now) => !(Number(post.expiresAt) > now);
export const isFull = (post) => Number(post.memberCount) >= Number(post.capacity);

export function timeLeft(expiresAt, now) {
  const left = Number(expiresAt) - now;
  if (!(left > 0)) return 'Expired';
  if (left < minuteMs) return '< 1m left';
  const minutes = Math.ceil(left / minuteMs);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (!hours) return `${rest}m left`;
  return rest ? `${hours}h ${rest}m left` : `${hours}h left`;
}

// The chip of a post's state: "Expired", else the service's word unchanged
// with a class only when the word is a plain one.
export function stateChip(post, now) {
  if (isExpired(post, now)) return { text: 'Expired', className: 'is-expired' };
  const status = String(post.status ?? '');
  return { text: status, className: /^[a-z][a-z0-9-]{0,31}$/.test(status) ? `is-${status}` : '' };
}

export function filtersOf(view) {
  const filters = view?.filters;
  if (!filters || typeof filters !== 'object') return { ...DEFAULT_FILTERS };
  return {
    region: REGIONS.includes(filters.region) ? filters.region : 'Any',
    activity: ACTIVITIES.includes(filters.activity) ? filters.activity : 'Any',
    micRequired: filters.micRequired === true,
  };
}

export const isDefaultFilters = (filters) =>
  filters.region === 'Any' && filters.activity === 'Any' && !filters.micRequired;

export function failureText(error) {
  if (typeof error === 'string' && error) return error;
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message) return error.message;
  return 'The action could not be completed.';
}
