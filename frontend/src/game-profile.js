// The game profile card shared by the home and game account pages: the
// linked account's figures, greyed once they are old, or the manual
// progression plan when no game account is linked. Hosts feed it the views
// they read; it asks only the progression feed for the manual plan.
import { desktop } from './bridge.js';
import { buildElement } from './dom.js';

const STALE_AFTER_MS = 1_800_000;
const MAX_TIMER_MS = 2_147_483_647;
const MAX_TIME_MS = 8.64e15;
const MAX_SHORT_TEXT = 4096;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isWhole = (value) => Number.isSafeInteger(value) && value >= 0;
const isTimeMs = (value) => isWhole(value) && value <= MAX_TIME_MS;
const isBoolean = (value) => value === true || value === false;
// eslint-disable-next-line no-control-regex
const controlCharacter = /[\u0000-\u001f\u007f]/;

export function isShortText(value) {
  return typeof value === 'string' && value.length <= MAX_SHORT_TEXT && !controlCharacter.test(value);
}

const nullOr = (check) => (value) => value === null || check(value);

// The names the pages give the roles, by the ids the progression feed and
// the game use (the game's infantry is the pages' Assault). An unknown id
// shows as it stands.
const ROLE_NAMES = {
  career: 'Career',
  tarnock: 'Career',
  assault: 'Assault',
  infantry: 'Assault',
  medic: 'Medic',
  recon: 'Recon',
  support: 'Support',
  driver: 'Driver',
  pilot: 'Pilot',
};

export function roleName(id) {
  const text = String(id ?? '');
  return ROLE_NAMES[text.toLowerCase()] ?? text;
}

function isSnapshot(value) {
  if (value === null) return true;
  if (!isObject(value) || !isObject(value.wallet)) return false;
  const wallet = value.wallet;
  return (
    nullOr(isShortText)(wallet.cash) &&
    nullOr(isShortText)(wallet.goldBars) &&
    nullOr(isWhole)(value.season) &&
    (value.mastery === null || isObject(value.mastery))
  );
}

const LINK_STATUSES = new Set(['unverified', 'linked', 'needs_relink']);

export function isGameAccountView(view) {
  if (!isObject(view)) return false;
  if (view.linked === false) return true;
  if (view.linked !== true) return false;
  return (
    LINK_STATUSES.has(view.status) &&
    isBoolean(view.bindVerified) &&
    isBoolean(view.stale) &&
    nullOr(isShortText)(view.displayName) &&
    nullOr(isTimeMs)(view.fetchedAt) &&
    isSnapshot(view.snapshot)
  );
}

export function isGameAccountEnvelope(value) {
  return isObject(value) && isWhole(value.accountGeneration) && isWhole(value.requestId) && isGameAccountView(value.data);
}

// The plan the progression feed keeps for the signed-in account, its role by
// the name the feed gives it; an answer for another account gives none.
export function manualPlanFrom(result, accountGeneration) {
  if (!isObject(result) || result.accountGeneration !== accountGeneration) return null;
  if (!Number.isSafeInteger(result.requestGeneration)) return null;
  const data = result.data;
  if (!isObject(data) || !isShortText(data.selectedRole)) return null;
  if (!isWhole(data.manualLevel) || !isWhole(data.goalLevel)) return null;
  const listed = Array.isArray(data.roles) ? data.roles.find((role) => isObject(role) && role.id === data.selectedRole) : null;
  const role = listed && isShortText(listed.name) && listed.name ? listed.name : roleName(data.selectedRole);
  return { role, manualLevel: data.manualLevel, goalLevel: data.goalLevel };
}

export function numberText(value) {
  if (value === null || value === undefined || value === '') return 'Unknown';
  if (typeof value === 'number') return Number.isFinite(value) ? value.toLocaleString() : 'Unknown';
  const text = String(value);
  if (/^-?\d+$/.test(text)) {
    const negative = text.startsWith('-');
    const digits = negative ? text.slice(1) : text;
    return (negative ? '-' : '') + digits.replace(/\B(?=(\d{3})+$)/g, ',');
  }
  return text;
}

export function topRole(snapshot) {
  const components = snapshot?.mastery?.components;
  if (!Array.isArray(components)) return 'Unknown';
  let best = null;
  for (const component of components) {
    if (!isObject(component) || typeof component.xpId !== 'string') continue;
    const name = component.xpId.split('.').at(-1);
    const level = component.rewardedLevel;
    if (!name || typeof level !== 'number' || Number.isNaN(level)) continue;
    if (!best || level > best.level) best = { name, level };
  }
  return best ? `${roleName(best.name)} ${best.level}` : 'Unknown';
}

function syncedTime(ms) {
  return new Date(ms).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
}

// A view's fetchedAt is the service's stamp: the hosts hand in the
// services' clock (service-clock.js) as `now`.
const defaultDependencies = {
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (handle) => clearTimeout(handle),
  progression: () => desktop.intelligenceProgression(),
};

export function createGameProfileCard(dependencies = {}) {
  const deps = { ...defaultDependencies, ...dependencies };
  const name = buildElement('div', [['class', 'v2-game-account-profile-name'], ['text', 'Account profile']]);
  const note = buildElement('p', [['class', 'v2-game-account-profile-note'], ['text', 'Awaiting account data.']]);
  const metrics = buildElement('div', [['class', 'v2-game-account-metrics']]);
  const element = buildElement('section', [['class', 'v2-game-account-profile'], ['aria-label', 'Game profile']], [
    name,
    note,
    metrics,
  ]);

  let disposed = false;
  let loads = 0;
  let generation = null;
  let planRequested = false;
  let planAnswered = false;
  let plan = null;
  let staleTimer = null;
  let view = null;
  let refreshFailed = false;

  const drawMetrics = (pairs) => {
    metrics.replaceChildren(
      ...pairs.map(([label, value]) =>
        buildElement('div', [['class', 'v2-game-account-metric']], [
          buildElement('span', [['text', label]]),
          buildElement('strong', [['text', value], ['title', value]]),
        ]),
      ),
    );
  };

  const clearStaleTimer = () => {
    if (staleTimer !== null) deps.clearTimer(staleTimer);
    staleTimer = null;
  };

  function drawLinked(current, failed = false) {
    const now = deps.now();
    const old = current.fetchedAt !== null && now - current.fetchedAt >= STALE_AFTER_MS;
    const stale = failed || refreshFailed || current.stale || current.status === 'needs_relink' || old;
    element.classList.toggle('is-stale', stale);
    name.textContent = current.displayName ? current.displayName : 'Unnamed game profile';
    let text = current.fetchedAt === null ? 'Waiting for the first sync' : `Synced ${syncedTime(current.fetchedAt)}`;
    if (stale) text += failed || refreshFailed ? ' · last refresh failed, trying again' : ' · refreshing';
    note.textContent = text;
    const snapshot = current.snapshot;
    drawMetrics([
      ['Cash', snapshot ? numberText(snapshot.wallet.cash) : 'Unknown'],
      ['Gold bars', snapshot ? numberText(snapshot.wallet.goldBars) : 'Unknown'],
      ['Season', snapshot && snapshot.season !== null ? numberText(snapshot.season) : 'Unknown'],
      ['Top role', snapshot ? topRole(snapshot) : 'Unknown'],
    ]);
    clearStaleTimer();
    if (current.fetchedAt !== null && now - current.fetchedAt < STALE_AFTER_MS) {
      const wait = Math.min(MAX_TIMER_MS, current.fetchedAt + STALE_AFTER_MS - now);
      staleTimer = deps.setTimer(() => {
        staleTimer = null;
        if (!disposed && view && view.linked) drawLinked(view);
      }, wait);
    }
  }

  function drawManual(loading) {
    element.classList.remove('is-stale');
    name.textContent = 'No linked profile';
    if (loading) note.textContent = 'Manual planning · loading…';
    else if (plan) note.textContent = 'Manual planning · no linked game snapshot';
    else note.textContent = 'Manual planning is unavailable right now.';
    drawMetrics([
      ['Selected role', plan ? plan.role : 'Unknown'],
      ['Manual level', plan ? numberText(plan.manualLevel) : 'Unknown'],
      ['Goal level', plan ? numberText(plan.goalLevel) : 'Unknown'],
      ['Game snapshot', 'Unknown'],
    ]);
  }

  function drawError() {
    element.classList.remove('is-stale');
    name.textContent = 'Account profile unavailable';
    note.textContent = 'Account data could not be loaded.';
    drawMetrics([
      ['Cash', 'Unknown'],
      ['Gold bars', 'Unknown'],
      ['Season', 'Unknown'],
      ['Mastery', 'Unknown'],
    ]);
  }

  function requestPlan() {
    if (planRequested) return;
    planRequested = true;
    loads += 1;
    const load = loads;
    const forGeneration = generation;
    const current = () => !disposed && load === loads && view && !view.linked;
    let request;
    try {
      request = Promise.resolve(deps.progression());
    } catch (error) {
      request = Promise.reject(error);
    }
    request.then(
      (result) => {
        if (!current()) return;
        plan = manualPlanFrom(result, forGeneration);
        planAnswered = true;
        drawManual(false);
      },
      () => {
        if (!current()) return;
        plan = null;
        planAnswered = true;
        drawManual(false);
      },
    );
  }

  function apply(next, accountGeneration) {
    if (disposed || !isWhole(accountGeneration) || !isGameAccountView(next)) return;
    if (generation !== null && accountGeneration < generation) return;
    clearStaleTimer();
    if (accountGeneration !== generation) {
      generation = accountGeneration;
      planRequested = false;
      planAnswered = false;
      plan = null;
    }
    view = next;
    refreshFailed = false;
    if (next.linked) {
      // The plan's request is dropped here, so an unlinked view later in the
      // same generation asks again instead of waiting for an answer forever.
      loads += 1;
      plan = null;
      planRequested = false;
      planAnswered = false;
      drawLinked(next);
      return;
    }
    drawManual(!planAnswered);
    requestPlan();
  }

  function fail() {
    if (disposed) return;
    if (view && view.linked) {
      loads += 1;
      refreshFailed = true;
      drawLinked(view, true);
    } else if (view) {
      drawManual(!planAnswered);
      requestPlan();
    } else {
      drawError();
    }
  }

  function dispose() {
    if (disposed) return;
    disposed = true;
    loads += 1;
    clearStaleTimer();
    element.remove();
  }

  return { element, apply, fail, dispose };
}
