// The game-account link as the user sees it: the prompts for every error
// code, the texts for every link state, and the one controller that keeps the
// link alive on its own (automatic start, waiting for the game or Steam,
// growing retry delays, polling while an attempt runs).
import { invokeDesktop } from '../bridge.js';
import { serviceNow } from '../service-clock.js';

export const RATE_LIMIT_RETRY_MS = 65000;
const WATCH_INTERVAL_MS = 5000;
const PROGRESS_INTERVAL_MS = 2000;
const MAX_PROGRESS_POLLS = 1800;
const RETRY_DELAYS_MS = [15000, 30000, 60000, 120000];
// Steam runs but refuses the connection: asked again after these pauses, the
// last one over and over, each time only once Steam is seen running.
const STEAM_REFUSAL_DELAYS_MS = [15000, 30000, 60000, 120000, 240000];
const MAX_TEXT = 4096;
const MAX_TIME_MS = 8.64e15;

const PROGRESSING = new Set(['checkingSteam', 'queued', 'authenticating', 'linking']);

const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
const isTime = (value) => isCount(value) && value <= MAX_TIME_MS;
const isOptional = (value, check) => value === null || value === undefined || check(value);
const isShortText = (value) => typeof value === 'string' && value.length <= MAX_TEXT;

function isLinkState(state) {
  if (!isRecord(state)) return false;
  switch (state.state) {
    case 'idle':
    case 'checkingSteam':
    case 'authenticating':
    case 'linking':
    case 'needsRelink':
      return true;
    case 'queued':
      return isOptional(state.position, isCount) && isOptional(state.etaSeconds, isCount) && isTime(state.since);
    case 'linked':
      return isShortText(state.displayName) && isOptional(state.fetchedAt, isTime);
    case 'error':
      return isShortText(state.code) && isShortText(state.message);
    default:
      return false;
  }
}

export function isGameLinkStatus(value) {
  return (
    isRecord(value) &&
    isCount(value.accountGeneration) &&
    isCount(value.operationId) &&
    typeof value.signedIn === 'boolean' &&
    typeof value.busy === 'boolean' &&
    isLinkState(value.state)
  );
}

const prompt = (headline, detail, tone, auto) => Object.freeze({ headline, detail, tone, auto });
const RELINK_DETAIL = 'Sign in to Steam with the account you used here, then Retry.';
const SOON = 'Roost tries again shortly.';

const PROMPTS = {
  game_running: prompt(
    'Close TARNOCK to connect',
    'Roost connects the moment the game closes, and the link holds while you play.',
    'waiting',
    'watch-game',
  ),
  steam_not_running: prompt('Open Steam to connect', 'Roost connects on its own once Steam is running.', 'waiting', 'watch-steam'),
  steam_not_logged_in: prompt(
    'Sign in to Steam to connect',
    'Steam is open but nobody is signed in. Roost tries again once you are.',
    'waiting',
    'backoff',
  ),
  steam_init_failed: prompt('Steam refused the connection', 'Restart Steam, then press Retry.', 'error', 'never'),
  steam_timeout: prompt('Steam took too long to answer', 'Keep Steam open; Roost tries again shortly.', 'error', 'backoff'),
  steam_unavailable: prompt('Steam did not answer', 'Open Steam and sign in; Roost tries again shortly.', 'error', 'backoff'),
  steam_busy: prompt('Another connection is still running', 'Roost tries again in a moment.', 'working', 'backoff'),
  steam_mismatch: prompt('Steam is signed into a different account', RELINK_DETAIL, 'blocked', 'never'),
  account_mismatch: prompt('This game session belongs to a different account', RELINK_DETAIL, 'blocked', 'never'),
  process_check_failed: prompt('Could not check whether TARNOCK is running', SOON, 'error', 'backoff'),
  worker_stopped: prompt('The connection helper stopped', SOON, 'error', 'backoff'),
  service_paused: prompt(
    "Roost's account link service is off right now",
    'Nothing to do on your side. Try again later.',
    'paused',
    'never',
  ),
  unavailable: prompt("Roost's service did not answer", SOON, 'error', 'backoff'),
  upstream_unavailable: prompt('The game service did not answer', SOON, 'error', 'backoff'),
  rate_limited: prompt('Too many attempts', 'Roost waits a minute, then tries again.', 'working', 'backoff'),
  invalid_token: prompt('Your Steam session expired', 'Sign in with Steam again.', 'blocked', 'never'),
  queue_expired: prompt("The game's login queue expired", 'Roost joins it again from the start.', 'working', 'backoff'),
  needs_relink: prompt('Reconnecting', 'The game connection needs renewing.', 'working', 'backoff'),
  not_linked: prompt('Not connected', 'Connect once with TARNOCK closed. It holds while you play.', 'off', 'never'),
  qa_configuration: prompt(
    'This build cannot connect',
    'The desktop connection is not configured for this build.',
    'blocked',
    'never',
  ),
};
const UNKNOWN_PROMPT = prompt('The connection did not complete', SOON, 'error', 'backoff');
const STEAM_REFUSED_PROMPT = prompt(
  'Steam is not ready to connect',
  'Steam is open but did not accept the connection yet. If this goes on, restart Steam.',
  'waiting',
  'backoff',
);

export function gameLinkPrompt(code) {
  return Object.hasOwn(PROMPTS, code) ? PROMPTS[code] : UNKNOWN_PROMPT;
}

const record = (headline, detail, tone, badge, action = null) => ({ headline, detail, tone, badge, action });

const CHECKING_STEAM = () => record('Checking Steam', 'Looking for Steam and the game.', 'working', 'Connecting');
const RENEWING = () => record('Reconnecting', 'The game connection is being renewed.', 'working', 'Renewing');
const CONNECTED = () => record('Connected', 'Live stats.', 'live', 'Live');
const NOT_CONNECTED = () =>
  record('Not connected', 'Connect once with TARNOCK closed. It holds while you play.', 'off', 'Not connected', 'connect');
const RENEWAL_NEEDED = () =>
  record('Connection needs renewing', 'Reconnect to bring live stats back.', 'off', 'Not connected', 'retry');

function freshness(fetchedAt, now) {
  if (fetchedAt === null || fetchedAt === undefined) return 'Live stats.';
  const minutes = Math.round((now - fetchedAt) / 60000);
  if (minutes < 1) return 'Live stats · synced just now.';
  if (minutes < 60) return `Live stats · synced ${minutes} min ago.`;
  return `Live stats · synced ${Math.round(minutes / 60)} h ago.`;
}

function queueText(state, locale) {
  const parts = [];
  if (isCount(state.position)) parts.push(`position ${state.position.toLocaleString(locale)}`);
  if (isCount(state.etaSeconds)) {
    const minutes = Math.max(1, Math.round(state.etaSeconds / 60));
    parts.push(minutes >= 90 ? `about ${Math.round(minutes / 60)} h` : `about ${minutes} min`);
  }
  return parts.length ? parts.join(' · ') : "Waiting for a place in the game's login queue.";
}

function describeError(state, context) {
  const p = state.code === 'steam_not_running' && context.steamRefused ? STEAM_REFUSED_PROMPT : gameLinkPrompt(state.code);
  const action = state.code === 'invalid_token' ? 'sign-in' : 'retry';
  if (context.watching === 'game') return record(p.headline, p.detail, 'waiting', 'Waiting for the game to close');
  // A look at Steam, or the start that follows one, is under way: the last
  // failure is what led to it, not what is going on.
  if (context.checkingSteam) return CHECKING_STEAM();
  if (context.watching === 'steam') return record(p.headline, p.detail, 'waiting', 'Waiting for Steam');
  if (context.stopped || p.auto === 'never') {
    return record(p.headline, p.detail, p.tone === 'waiting' ? 'error' : p.tone, 'Not connected', action);
  }
  const pending = context.nextRetryMs;
  const next =
    typeof pending === 'number' && Number.isFinite(pending)
      ? ` Next try in ${Math.max(1, Math.round(pending / 1000))} s.`
      : '';
  return record(p.headline, p.detail + next, p.tone, 'Retrying');
}

// A renewal that nothing runs for (cancelled, or stopped): the user's way
// forward is Retry. Only a caller that knows (`active` false) says so.
const renewalIdle = (context) => context.active === false && !context.watching && !Number.isFinite(context.nextRetryMs);

// `context`: {hasLinkedAccount, needsRelink, active, stopped, watching,
// nextRetryMs, steamRefused, checkingSteam} and, for tests, `now` (ms) and
// `locale`. `checkingSteam`: a look at Steam, or the start right after one,
// is running.
export function describeGameLink(status, context = {}) {
  // The service stamped fetchedAt: its age is read on the services' clock.
  const now = context.now ?? serviceNow();
  if (!status || !status.signedIn) {
    return record('Signed out', 'Sign in with Steam to see live stats.', 'off', 'Signed out', 'sign-in');
  }
  const state = status.state || {};
  switch (state.state) {
    case 'linked':
      return record('Connected', freshness(state.fetchedAt, now), 'live', 'Live');
    case 'needsRelink':
      return renewalIdle(context) ? RENEWAL_NEEDED() : RENEWING();
    case 'checkingSteam':
      return CHECKING_STEAM();
    case 'queued':
      return record("In the game's login queue", queueText(state, context.locale), 'working', 'In queue');
    case 'authenticating':
      return record('Signing in to the game', 'Almost there.', 'working', 'Connecting');
    case 'linking':
      return record('Finishing the connection', 'Saving the link to your Roost account.', 'working', 'Connecting');
    case 'error':
      return describeError(state, context);
    default:
      if (context.hasLinkedAccount) {
        if (!context.needsRelink) return CONNECTED();
        return renewalIdle(context) ? RENEWAL_NEEDED() : RENEWING();
      }
      return NOT_CONNECTED();
  }
}

// The program may hold the automatic start (a capture run that proves the
// Connect control); the link then starts only from the user's Connect.
const automaticStart = () => globalThis.window?.BASTION_GAME_LINK_AUTO_START !== false;

const defaultDependencies = () => ({
  invoke: (command) => invokeDesktop(command),
  automaticStart,
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle),
  now: serviceNow,
});

export function createGameLinkController(dependencies = {}) {
  const deps = { ...defaultDependencies(), ...dependencies };
  const observers = new Set();
  let userCancelled = false;
  let startInFlight = false;
  let cycle = null;
  let startedForCycle = false;
  let last = null;
  let hasLinkedAccount = false;
  let active = false;
  let watching = null;
  let stopped = false;
  let timer = null;
  let timerKind = null;
  let nextRetryMs = null;
  let attempts = 0;
  let progressPolls = 0;
  // Whether the running start followed a look that saw Steam running, and
  // how often in a row Steam then refused.
  let steamSeenRunning = false;
  let steamRefusals = 0;
  let lookInFlight = false;
  // A look at Steam runs (right after a start that found no Steam), or the
  // start that a look which found Steam running led to.
  let checkingSteam = false;

  const progressing = (status) => Boolean(status) && PROGRESSING.has(status.state.state);
  const retryPending = () => timerKind === 'retry';

  function copy() {
    if (!last) return null;
    if (last.signedIn && last.state.state === 'needsRelink' && !active && !watching && !retryPending()) {
      return RENEWAL_NEEDED();
    }
    return describeGameLink(last, {
      hasLinkedAccount,
      needsRelink: false,
      stopped,
      watching,
      nextRetryMs,
      steamRefused: steamRefusals > 0,
      checkingSteam,
      now: deps.now(),
    });
  }

  function snapshot() {
    const linked = Boolean(
      last &&
        ((last.signedIn && last.state.state === 'linked') || (hasLinkedAccount && last.state.state !== 'needsRelink')),
    );
    return {
      active,
      linked,
      waitingForGame: watching === 'game',
      watching,
      stopped,
      nextRetryMs,
      steamRefused: steamRefusals > 0,
      checkingSteam,
      copy: copy(),
    };
  }

  function notify() {
    const current = snapshot();
    for (const observer of [...observers]) {
      try {
        observer.onChange(current);
      } catch (error) {
        console.warn('TARNOCK ROOST game link observer failed', error);
      }
    }
  }

  function cancelTimer() {
    if (timer !== null) deps.clearTimeout(timer);
    timer = null;
    timerKind = null;
  }

  function arm(kind, ms, run) {
    timerKind = kind;
    timer = deps.setTimeout(() => {
      timer = null;
      timerKind = null;
      run();
    }, ms);
  }

  const armWatch = () => {
    if (timer === null) arm('watch', WATCH_INTERVAL_MS, watchTick);
  };
  const armProgress = () => {
    if (timer !== null || progressPolls >= MAX_PROGRESS_POLLS) return;
    progressPolls += 1;
    arm('progress', PROGRESS_INTERVAL_MS, () => recheck());
  };
  const armRetry = (delay) => {
    if (timer !== null) return;
    const armedCycle = cycle;
    arm('retry', delay, async () => {
      if (userCancelled || cycle !== armedCycle) return;
      nextRetryMs = null;
      startedForCycle = false;
      steamSeenRunning = false;
      notify();
      await start();
      await recheck();
    });
  };
  // After a refusal: looks at Steam every 5 s while the pause runs. A Steam
  // seen closed ends the pause, so that once it runs again it is asked at
  // once; at the pause's end, starts only if Steam still runs.
  const armSteamRecheck = (delay) => {
    if (timer !== null) return;
    const armedCycle = cycle;
    const endsAt = deps.now() + delay;
    const next = () => {
      const left = endsAt - deps.now();
      if (left <= 0) {
        nextRetryMs = null;
        watching = 'steam';
        notify();
        watchTick();
        return;
      }
      nextRetryMs = left;
      arm('retry', Math.min(left, WATCH_INTERVAL_MS), async () => {
        if (userCancelled || cycle !== armedCycle) return;
        if (endsAt - deps.now() > 0 && (await steamSeenClosed())) {
          if (userCancelled || cycle !== armedCycle || timer !== null) return;
          steamRefusals = 0;
          nextRetryMs = null;
          watching = 'steam';
          notify();
          armWatch();
          return;
        }
        if (userCancelled || cycle !== armedCycle || timer !== null) return;
        next();
        notify();
      });
    };
    next();
  };
  // A look at the processes that found no Steam; a failed look says nothing.
  async function steamSeenClosed() {
    lookInFlight = true;
    try {
      const preflight = await deps.invoke('game_link_preflight');
      return Boolean(preflight) && preflight.steamRunning === false;
    } catch {
      return false;
    } finally {
      lookInFlight = false;
    }
  }

  function settle() {
    attempts = 0;
    progressPolls = 0;
    steamSeenRunning = false;
    steamRefusals = 0;
    startedForCycle = false;
    cancelTimer();
    active = false;
    watching = null;
    stopped = false;
    nextRetryMs = null;
    checkingSteam = false;
  }

  function handleError(code) {
    progressPolls = 0;
    if (timerKind === 'progress') cancelTimer();
    // A timer already says what comes next; while a look at the processes or
    // a start runs, a polled error is the one that led to it.
    if (timer !== null || startInFlight || lookInFlight) {
      notify();
      return;
    }
    const { auto } = gameLinkPrompt(code);
    // The native side's own pause after Steam refused: while it runs no
    // attempt can reach Steam, so the next try waits for its end. One clock
    // for both, whatever this page saw before (a sign-in, a new mount).
    const nativePause = isCount(last?.steamRetryInMs) && last.steamRetryInMs > 0 ? last.steamRetryInMs : null;
    const refused = auto === 'watch-steam' && (steamSeenRunning || nativePause !== null);
    const lookedBeforeStart = steamSeenRunning;
    steamSeenRunning = false;
    checkingSteam = false;
    if (!refused && auto !== 'watch-steam') steamRefusals = 0;
    if (refused) {
      // Steam was running when this attempt began, yet it failed as if Steam
      // were not: Steam refuses the connection, and is asked again later.
      const delay = nativePause ?? STEAM_REFUSAL_DELAYS_MS[Math.min(steamRefusals, STEAM_REFUSAL_DELAYS_MS.length - 1)];
      steamRefusals += 1;
      active = true;
      watching = null;
      stopped = false;
      nextRetryMs = delay;
      armSteamRecheck(delay);
    } else if (auto === 'watch-game' || auto === 'watch-steam') {
      active = true;
      watching = auto === 'watch-game' ? 'game' : 'steam';
      stopped = false;
      nextRetryMs = null;
      // A start that no look at Steam came before (Connect, Retry, the
      // automatic start): Steam is looked for at once, and the card says so
      // meanwhile, rather than "Waiting for Steam" while Steam may be open.
      if (watching === 'steam' && !lookedBeforeStart) {
        checkingSteam = true;
        notify();
        watchTick();
        return;
      }
      armWatch();
    } else if (auto === 'never' || !active || attempts >= RETRY_DELAYS_MS.length) {
      active = false;
      watching = null;
      stopped = true;
    } else {
      let delay = RETRY_DELAYS_MS[attempts];
      if (code === 'rate_limited') delay = Math.max(delay, RATE_LIMIT_RETRY_MS);
      attempts += 1;
      active = true;
      watching = null;
      stopped = false;
      nextRetryMs = delay;
      armRetry(delay);
    }
    notify();
  }

  function notifyStatus(status, linkedAccount) {
    if (!isGameLinkStatus(status)) return;
    if (cycle !== null && status.accountGeneration < cycle) return;
    if (status.accountGeneration !== cycle) {
      cycle = status.accountGeneration;
      // Another account: nothing of the last one's attempts carries over.
      settle();
    }
    last = status;
    hasLinkedAccount = Boolean(linkedAccount);
    const state = status.state.state;
    if (!status.signedIn || state === 'linked' || (hasLinkedAccount && !progressing(status) && state !== 'needsRelink')) {
      settle();
      notify();
      return;
    }
    if (state === 'error') {
      handleError(status.state.code);
      return;
    }
    if (progressing(status)) {
      if (timerKind === 'watch' || timerKind === 'retry') cancelTimer();
      active = true;
      watching = null;
      stopped = false;
      nextRetryMs = null;
      checkingSteam = false;
      notify();
      armProgress();
      return;
    }
    const due =
      status.signedIn &&
      deps.automaticStart() &&
      !userCancelled &&
      !startInFlight &&
      !startedForCycle &&
      (state === 'needsRelink' || (!hasLinkedAccount && state === 'idle'));
    if (due) {
      active = true;
      steamSeenRunning = false;
    }
    notify();
    if (due) start();
  }

  async function start() {
    const startCycle = cycle;
    startInFlight = true;
    startedForCycle = true;
    if (!active) {
      active = true;
      notify();
    }
    let answer;
    try {
      answer = await deps.invoke('game_link_start');
    } catch {
      answer = null;
    }
    startInFlight = false;
    if (cycle !== startCycle) return;
    if (isGameLinkStatus(answer)) notifyStatus(answer, hasLinkedAccount);
    else await recheck();
  }

  async function recheck() {
    if (userCancelled) return;
    const checkCycle = cycle;
    let answer;
    try {
      answer = await deps.invoke('game_link_status');
    } catch {
      if (cycle !== checkCycle) return;
      if (!watching) {
        if (progressing(last)) armProgress();
      } else {
        armWatch();
      }
      return;
    }
    if (cycle === checkCycle) notifyStatus(answer, hasLinkedAccount);
  }

  async function watchTick() {
    if (userCancelled || !watching) {
      checkingSteam = false;
      return;
    }
    const tickCycle = cycle;
    let clear = false;
    let steamClosed = false;
    lookInFlight = true;
    try {
      const preflight = await deps.invoke('game_link_preflight');
      const gameRunning = Boolean(preflight && preflight.gameRunning);
      const steamRunning = Boolean(preflight && preflight.steamRunning);
      if (watching === 'game') {
        clear = !gameRunning && steamRunning;
        if (!gameRunning && !steamRunning && cycle === tickCycle) {
          watching = 'steam';
          notify();
        }
      } else if (watching === 'steam') {
        clear = steamRunning;
        // Steam closed: once it runs again it is asked at once.
        steamClosed = !steamRunning && steamRefusals > 0;
        if (steamClosed) steamRefusals = 0;
      }
    } catch {
      clear = false;
    }
    lookInFlight = false;
    const wasChecking = checkingSteam;
    const lookedFor = watching;
    checkingSteam = false;
    if (cycle !== tickCycle || !watching || userCancelled) return;
    if (!clear) {
      armWatch();
      if (steamClosed || wasChecking) notify();
      return;
    }
    watching = null;
    nextRetryMs = null;
    startedForCycle = false;
    steamSeenRunning = true;
    // Steam was found running: the start that asks it is still the check,
    // until its outcome is known.
    checkingSteam = lookedFor === 'steam';
    notify();
    await start();
    await recheck();
  }

  function subscribe(observer) {
    observers.add(observer);
    try {
      observer.onChange(snapshot());
    } catch (error) {
      console.warn('TARNOCK ROOST game link observer failed', error);
    }
    return () => observers.delete(observer);
  }

  function retry() {
    if (cycle === null) return 'unavailable';
    userCancelled = false;
    attempts = 0;
    steamSeenRunning = false;
    steamRefusals = 0;
    startedForCycle = false;
    cancelTimer();
    stopped = false;
    watching = null;
    nextRetryMs = null;
    notify();
    start();
    return 'started';
  }

  function cancelled() {
    userCancelled = true;
    checkingSteam = false;
    cancelTimer();
    active = false;
    watching = null;
    stopped = false;
    nextRetryMs = null;
    notify();
  }

  return { subscribe, attach: subscribe, notifyStatus, retry, cancelled, snapshot };
}

export const gameLinkController = createGameLinkController();
