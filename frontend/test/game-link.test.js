// The game-link controller against stand-in commands and a hand-driven clock.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  RATE_LIMIT_RETRY_MS,
  createGameLinkController,
  describeGameLink,
  gameLinkPrompt,
  isGameLinkStatus,
} from '../src/experience/game-link.js';
import { followServiceClock } from '../src/service-clock.js';

const status = (state, extra = {}) => ({
  accountGeneration: 1,
  operationId: 0,
  signedIn: true,
  busy: false,
  state,
  ...extra,
});
const error = (code, extra) => status({ state: 'error', code, message: code }, extra);

// Timers that run only when the test moves the clock.
function fakeClock() {
  let now = 1_000_000;
  let nextId = 1;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout(callback, ms) {
      const id = nextId++;
      timers.set(id, { at: now + ms, callback, ms });
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    pending: () => [...timers.values()].map((t) => t.ms),
    async advance(ms) {
      const until = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].callback();
        await flush();
      }
      now = until;
      await flush();
    },
  };
}

const flush = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

// Commands answered from queues (or a default), recording each call.
function fakeCommands(answers = {}) {
  const calls = [];
  const queues = Object.fromEntries(Object.entries(answers).map(([k, v]) => [k, Array.isArray(v) ? [...v] : v]));
  const invoke = async (command) => {
    calls.push(command);
    const entry = queues[command];
    const answer = Array.isArray(entry) ? (entry.length > 1 ? entry.shift() : entry[0]) : entry;
    if (answer instanceof Error) throw answer;
    if (answer === undefined) throw new Error(`no answer for ${command}`);
    return typeof answer === 'function' ? answer() : answer;
  };
  return { calls, invoke, count: (name) => calls.filter((c) => c === name).length };
}

function setup(answers, extra = {}) {
  const clock = fakeClock();
  const commands = fakeCommands(answers);
  const controller = createGameLinkController({ ...clock, invoke: commands.invoke, ...extra });
  const snapshots = [];
  controller.subscribe({ onChange: (s) => snapshots.push(s) });
  return { clock, commands, controller, snapshots, last: () => snapshots[snapshots.length - 1] };
}

describe('isGameLinkStatus', { timeout: 10000 }, () => {
  const cases = [
    ['idle', status({ state: 'idle' }), true],
    ['queued with nulls', status({ state: 'queued', position: null, etaSeconds: null, since: 5 }), true],
    ['queued without since', status({ state: 'queued', position: 1, etaSeconds: 2 }), false],
    ['linked', status({ state: 'linked', displayName: 'Kestrel', fetchedAt: null }), true],
    ['linked, long name', status({ state: 'linked', displayName: 'x'.repeat(4097), fetchedAt: null }), false],
    ['error', error('rate_limited'), true],
    ['error without message', status({ state: 'error', code: 'x' }), false],
    ['unknown state', status({ state: 'dancing' }), false],
    ['state array', status([]), false],
    ['negative generation', { ...status({ state: 'idle' }), accountGeneration: -1 }, false],
    ['fractional operation', { ...status({ state: 'idle' }), operationId: 1.5 }, false],
    ['busy missing', { ...status({ state: 'idle' }), busy: undefined }, false],
    ['array', [], false],
  ];
  for (const [name, value, expected] of cases) {
    it(name, () => assert.equal(isGameLinkStatus(value), expected));
  }
});

describe('describeGameLink', { timeout: 10000 }, () => {
  const now = Date.UTC(2026, 0, 1);
  it('reads freshness in minutes and hours', () => {
    const linked = (minutesAgo) =>
      describeGameLink(status({ state: 'linked', displayName: 'K', fetchedAt: now - minutesAgo * 60000 }), { now });
    assert.equal(linked(0.2).detail, 'Live stats · synced just now.');
    assert.equal(linked(12).detail, 'Live stats · synced 12 min ago.');
    assert.equal(linked(95).detail, 'Live stats · synced 2 h ago.');
    assert.equal(describeGameLink(status({ state: 'linked', displayName: 'K', fetchedAt: null })).detail, 'Live stats.');
  });

  it('reads the age of the service\'s stamp on the services\' clock', () => {
    // The computer's clock is two hours ahead of the service's, which
    // fetched the stats a minute and a half before its own now.
    const offset = -2 * 3_600_000;
    const linked = () => describeGameLink(
      status({ state: 'linked', displayName: 'K', fetchedAt: Date.now() + offset - 90_000 })).detail;
    try {
      followServiceClock({ serviceClockOffsetMs: offset });
      assert.equal(linked(), 'Live stats · synced 2 min ago.');
    } finally {
      followServiceClock(null);
    }
    assert.equal(linked(), 'Live stats · synced 2 h ago.');
  });

  it('reads the queue with the locale digit grouping', () => {
    const queued = (etaSeconds) =>
      describeGameLink(status({ state: 'queued', position: 1234, etaSeconds, since: 0 }), { locale: 'en-US' }).detail;
    assert.equal(queued(5340), 'position 1,234 · about 89 min');
    assert.equal(queued(5400), 'position 1,234 · about 2 h');
    assert.equal(queued(10), 'position 1,234 · about 1 min');
    assert.equal(
      describeGameLink(status({ state: 'queued', position: null, etaSeconds: null, since: 0 })).detail,
      "Waiting for a place in the game's login queue.",
    );
  });

  it('describes errors by what the controller is doing', () => {
    const gameRunning = error('game_running');
    assert.deepEqual(describeGameLink(gameRunning, { watching: 'game' }), {
      headline: 'Close TARNOCK to connect',
      detail: 'Roost connects the moment the game closes, and the link holds while you play.',
      tone: 'waiting',
      badge: 'Waiting for the game to close',
      action: null,
    });
    assert.equal(describeGameLink(gameRunning, { watching: 'steam' }).badge, 'Waiting for Steam');
    const stopped = describeGameLink(error('steam_not_logged_in'), { stopped: true });
    assert.equal(stopped.tone, 'error');
    assert.equal(stopped.badge, 'Not connected');
    assert.equal(stopped.action, 'retry');
    assert.equal(describeGameLink(error('invalid_token')).action, 'sign-in');
    const retrying = describeGameLink(error('unavailable'), { nextRetryMs: 15000 });
    assert.equal(retrying.detail, 'Roost tries again shortly. Next try in 15 s.');
    assert.equal(retrying.badge, 'Retrying');
    assert.equal(retrying.action, null);
  });

  it('describes signed out, idle and renewal', () => {
    assert.equal(describeGameLink({ ...status({ state: 'linked' }), signedIn: false }).action, 'sign-in');
    assert.equal(describeGameLink(status({ state: 'idle' })).action, 'connect');
    assert.equal(describeGameLink(status({ state: 'idle' }), { hasLinkedAccount: true }).tone, 'live');
    assert.equal(
      describeGameLink(status({ state: 'idle' }), { hasLinkedAccount: true, needsRelink: true }).headline,
      'Reconnecting',
    );
    // A renewal that nothing runs for offers its Retry, idle or not.
    for (const state of [status({ state: 'idle' }), status({ state: 'needsRelink' })]) {
      const waiting = describeGameLink(state, { hasLinkedAccount: true, needsRelink: true, active: false });
      assert.equal(waiting.headline, 'Connection needs renewing');
      assert.equal(waiting.action, 'retry');
      const running = describeGameLink(state, { hasLinkedAccount: true, needsRelink: true, active: true });
      assert.equal(running.headline, 'Reconnecting');
    }
  });

  it('gives unknown codes the generic prompt', () => {
    assert.equal(gameLinkPrompt('nope').headline, 'The connection did not complete');
    assert.equal(gameLinkPrompt('constructor').auto, 'backoff');
  });
});

describe('the controller', { timeout: 10000 }, () => {
  it('starts nothing on its own while the program holds the automatic start, and starts on Connect', async () => {
    const t = setup({ game_link_start: status({ state: 'checkingSteam' }, { busy: true }), game_link_status: status({ state: 'checkingSteam' }, { busy: true }) },
      { automaticStart: () => false });
    for (const state of ['idle', 'needsRelink']) {
      t.controller.notifyStatus(status({ state }, { operationId: state === 'idle' ? 1 : 2 }), false);
      await flush();
    }
    t.controller.notifyStatus(status({ state: 'idle' }, { operationId: 3 }), false);
    await flush();
    assert.equal(t.commands.count('game_link_start'), 0);
    assert.equal(t.last().active, false);
    assert.equal(t.last().copy.action, 'connect');
    assert.equal(t.controller.retry(), 'started');
    await flush();
    assert.equal(t.commands.count('game_link_start'), 1);
    assert.equal(t.last().active, true);
  });

  it('retries with growing delays, rate limits wait at least 65 s, and stops after four retries', async () => {
    const t = setup({ game_link_start: error('rate_limited'), game_link_status: error('rate_limited') });
    t.controller.notifyStatus(status({ state: 'idle' }), false);
    await flush();
    assert.equal(t.commands.count('game_link_start'), 1);
    assert.deepEqual(t.clock.pending(), [RATE_LIMIT_RETRY_MS]);
    assert.equal(t.last().nextRetryMs, 65000);
    assert.equal(t.last().copy.badge, 'Retrying');

    await t.clock.advance(65000);
    assert.equal(t.commands.count('game_link_start'), 2);
    assert.deepEqual(t.clock.pending(), [65000]);
    await t.clock.advance(65000);
    assert.deepEqual(t.clock.pending(), [65000]);
    await t.clock.advance(65000);
    assert.deepEqual(t.clock.pending(), [120000]);
    await t.clock.advance(120000);
    assert.deepEqual(t.clock.pending(), []);
    assert.equal(t.commands.count('game_link_start'), 5);
    assert.equal(t.last().stopped, true);
    assert.equal(t.last().copy.badge, 'Not connected');
    assert.equal(t.last().copy.action, 'retry');
  });

  it('uses the 15, 30, 60, 120 s ladder for other codes', async () => {
    const t = setup({ game_link_start: error('unavailable'), game_link_status: error('unavailable') });
    t.controller.notifyStatus(status({ state: 'idle' }), false);
    await flush();
    const delays = [];
    for (let i = 0; i < 4; i += 1) {
      delays.push(...t.clock.pending());
      await t.clock.advance(t.clock.pending()[0]);
    }
    assert.deepEqual(delays, [15000, 30000, 60000, 120000]);
    assert.equal(t.last().stopped, true);
  });

  it('watches the game every 5 s and switches to Steam when both are closed', async () => {
    const preflights = [
      { gameRunning: true, steamRunning: true },
      { gameRunning: true, steamRunning: true },
      { gameRunning: false, steamRunning: false },
      { gameRunning: false, steamRunning: true },
    ];
    const t = setup({
      game_link_start: [error('game_running'), status({ state: 'linking' })],
      game_link_preflight: () => preflights.shift(),
      game_link_status: status({ state: 'linking' }),
    });
    t.controller.notifyStatus(status({ state: 'idle' }), false);
    await flush();
    assert.deepEqual(t.clock.pending(), [5000]);
    assert.equal(t.last().copy.badge, 'Waiting for the game to close');
    await t.clock.advance(5000);
    await t.clock.advance(5000);
    assert.equal(t.commands.count('game_link_preflight'), 2);
    assert.deepEqual(t.clock.pending(), [5000]);
    await t.clock.advance(5000);
    assert.equal(t.last().watching, 'steam');
    assert.equal(t.last().copy.badge, 'Waiting for Steam');
    await t.clock.advance(5000);
    assert.equal(t.commands.count('game_link_start'), 2);
    assert.equal(t.last().watching, null);
    assert.equal(t.last().active, true);
    assert.deepEqual(t.clock.pending(), [2000]);
  });

  // Steam that runs (while `steam.running` says so) and refuses every connection.
  const refusingSteam = () => {
    const steam = { running: true };
    const t = setup({
      game_link_start: error('steam_not_running'),
      game_link_preflight: () => ({ gameRunning: false, steamRunning: steam.running }),
      game_link_status: error('steam_not_running'),
    });
    t.controller.notifyStatus(status({ state: 'idle' }), false);
    return { t, steam };
  };

  it('asks Steam that runs but refuses again after pauses that double to 4 min, and at once after it restarts', async () => {
    const { t, steam } = refusingSteam();
    await flush();
    // The first failure looks for Steam at once, sees it running and asks again.
    assert.equal(t.commands.count('game_link_start'), 2);
    const pauses = [15000, 30000, 60000, 120000, 240000, 240000, 240000];
    for (let i = 0; i < pauses.length; i += 1) {
      const pause = pauses[i];
      assert.equal(t.commands.count('game_link_start'), i + 2);
      assert.equal(t.last().steamRefused, true);
      assert.equal(t.last().copy.headline, 'Steam is not ready to connect');
      assert.equal(t.last().copy.detail.endsWith(`Next try in ${pause / 1000} s.`), true, t.last().copy.detail);
      // A polled status of the same failure changes nothing.
      t.controller.notifyStatus(error('steam_not_running'), false);
      const looks = t.commands.count('game_link_preflight');
      await t.clock.advance(pause - 1);
      assert.equal(t.commands.count('game_link_start'), i + 2);
      // Steam is looked at through the pause.
      assert.equal(t.commands.count('game_link_preflight') - looks, Math.floor((pause - 1) / 5000));
      await t.clock.advance(1);
    }
    // Closed when the pause ends: watched again, and asked at once once it runs.
    steam.running = false;
    await t.clock.advance(240000);
    const starts = t.commands.count('game_link_start');
    assert.equal(t.last().watching, 'steam');
    assert.equal(t.last().steamRefused, false);
    assert.equal(t.last().copy.headline, 'Open Steam to connect');
    steam.running = true;
    await t.clock.advance(5000);
    assert.equal(t.commands.count('game_link_start'), starts + 1);
    assert.equal(t.last().steamRefused, true);
  });

  it('ends a refusal pause once Steam is seen restarted', async () => {
    const { t, steam } = refusingSteam();
    await flush();
    // Into the 4 min pause.
    for (const pause of [15000, 30000, 60000, 120000]) await t.clock.advance(pause);
    assert.equal(t.last().copy.detail.endsWith('Next try in 240 s.'), true, t.last().copy.detail);
    const starts = t.commands.count('game_link_start');
    // Steam is closed for a restart and opened again, well within the pause.
    steam.running = false;
    await t.clock.advance(5000);
    assert.equal(t.last().steamRefused, false);
    assert.equal(t.last().watching, 'steam');
    assert.equal(t.last().copy.badge, 'Waiting for Steam');
    steam.running = true;
    await t.clock.advance(5000);
    assert.equal(t.commands.count('game_link_start'), starts + 1);
  });

  it('counts down on the native pause, whatever this page saw before', async () => {
    // A page mounted afresh (or after a sign-in) meets Steam in a pause that
    // the native side began earlier: its next try is when that pause ends.
    const refused = error('steam_not_running', { steamRetryInMs: 110000 });
    const t = setup({
      game_link_start: refused,
      game_link_preflight: { gameRunning: false, steamRunning: true },
      game_link_status: refused,
    });
    t.controller.notifyStatus(status({ state: 'idle' }), false);
    await flush();
    assert.equal(t.last().nextRetryMs, 110000);
    assert.equal(t.last().copy.headline, 'Steam is not ready to connect');
    assert.equal(t.last().copy.detail.endsWith('Next try in 110 s.'), true, t.last().copy.detail);
    const starts = t.commands.count('game_link_start');
    await t.clock.advance(109999);
    assert.equal(t.commands.count('game_link_start'), starts, 'no try the native side would turn away');
    await t.clock.advance(1);
    assert.equal(t.commands.count('game_link_start'), starts + 1);
  });

  it('keeps showing the check while the start that follows a look at Steam is out', async () => {
    let second = null;
    const t = setup({
      game_link_start: [
        error('steam_not_running'),
        () =>
          new Promise((resolve) => {
            second = resolve;
          }),
      ],
      game_link_preflight: { gameRunning: false, steamRunning: true },
      game_link_status: error('steam_not_running'),
    });
    t.controller.notifyStatus(status({ state: 'idle' }), false);
    await flush();
    assert.equal(t.commands.count('game_link_start'), 2);
    assert.notEqual(second, null);
    assert.equal(t.last().copy.headline, 'Checking Steam');
    assert.deepEqual(
      t.snapshots.filter((s) => s.copy?.badge === 'Retrying').map((s) => s.copy.headline),
      [],
      'nothing retries before the start has its answer',
    );
    second(error('steam_not_running', { steamRetryInMs: 15000 }));
    await flush();
    assert.equal(t.last().copy.headline, 'Steam is not ready to connect');
  });

  it('shows the look for Steam after Connect or Retry, not a wait for it', async () => {
    let answer = null;
    const t = setup({
      game_link_start: [error('steam_not_running'), status({ state: 'linking' })],
      game_link_preflight: () =>
        new Promise((resolve) => {
          answer = resolve;
        }),
      game_link_status: status({ state: 'linking' }),
    });
    t.controller.notifyStatus(status({ state: 'idle' }), false);
    await flush();
    // The start found no Steam; the look that follows at once is still running.
    assert.equal(t.commands.count('game_link_preflight'), 1);
    assert.equal(t.last().copy.headline, 'Checking Steam');
    assert.notEqual(t.last().copy.badge, 'Waiting for Steam');
    answer({ gameRunning: false, steamRunning: true });
    await flush();
    assert.equal(t.commands.count('game_link_start'), 2);
    assert.equal(t.last().copy.headline, 'Finishing the connection');

    // Retry after a failure goes the same way; with Steam really closed the
    // card then waits for it.
    const r = setup({
      game_link_start: error('steam_not_running'),
      game_link_preflight: () =>
        new Promise((resolve) => {
          answer = resolve;
        }),
      game_link_status: error('steam_not_running'),
    });
    r.controller.notifyStatus(error('service_paused'), false);
    assert.equal(r.controller.retry(), 'started');
    await flush();
    assert.equal(r.last().copy.headline, 'Checking Steam');
    answer({ gameRunning: false, steamRunning: false });
    await flush();
    assert.equal(r.last().copy.headline, 'Open Steam to connect');
    assert.equal(r.last().copy.badge, 'Waiting for Steam');
    assert.deepEqual(r.clock.pending(), [5000]);
  });

  it('polls every 2 s while progressing and settles once linked', async () => {
    const t = setup({
      game_link_start: status({ state: 'checkingSteam' }),
      game_link_status: [status({ state: 'queued', position: 3, etaSeconds: 60, since: 1 }), status({ state: 'linked', displayName: 'K', fetchedAt: null })],
    });
    t.controller.notifyStatus(status({ state: 'idle' }), false);
    await flush();
    assert.deepEqual(t.clock.pending(), [2000]);
    await t.clock.advance(2000);
    assert.equal(t.last().copy.badge, 'In queue');
    await t.clock.advance(2000);
    assert.equal(t.last().linked, true);
    assert.equal(t.last().active, false);
    assert.deepEqual(t.clock.pending(), []);
  });

  it('starts a renewal at once, then asks for a manual reconnect once nothing runs', async () => {
    const t = setup({ game_link_start: new Error('down'), game_link_status: new Error('down') });
    const relink = status({ state: 'needsRelink' });
    t.controller.notifyStatus(relink, true);
    assert.equal(t.last().copy.headline, 'Reconnecting');
    await flush();
    assert.equal(t.commands.count('game_link_start'), 1);
    t.controller.notifyStatus(relink, true);
    await flush();
    assert.equal(t.commands.count('game_link_start'), 1);
    assert.equal(t.last().copy.headline, 'Reconnecting');
    t.controller.cancelled();
    assert.equal(t.last().copy.headline, 'Connection needs renewing');
    assert.equal(t.last().copy.action, 'retry');
  });

  it('ignores statuses of an older account generation and starts afresh for a newer one', async () => {
    const t = setup({
      game_link_start: [error('unavailable', { accountGeneration: 4 }), error('unavailable', { accountGeneration: 5 })],
    });
    t.controller.notifyStatus(status({ state: 'idle' }, { accountGeneration: 4 }), false);
    await flush();
    const before = t.snapshots.length;
    t.controller.notifyStatus(status({ state: 'linked', displayName: 'K', fetchedAt: null }, { accountGeneration: 3 }), false);
    assert.equal(t.snapshots.length, before);
    assert.equal(t.last().active, true);
    t.controller.notifyStatus(status({ state: 'idle' }, { accountGeneration: 5 }), false);
    await flush();
    assert.equal(t.commands.count('game_link_start'), 2);
    assert.deepEqual(t.clock.pending(), [15000]);
  });

  it('answers unavailable to retry before any status, and started after', async () => {
    const t = setup({ game_link_start: status({ state: 'linked', displayName: 'K', fetchedAt: null }) });
    assert.equal(t.controller.retry(), 'unavailable');
    assert.equal(t.commands.count('game_link_start'), 0);
    t.controller.notifyStatus(error('steam_init_failed'), false);
    assert.equal(t.last().stopped, true);
    assert.equal(t.controller.retry(), 'started');
    await flush();
    assert.equal(t.last().linked, true);
  });

  it('drops a start answer that arrives after the account changed', async () => {
    let release;
    const t = setup({
      game_link_start: [() => new Promise((resolve) => (release = resolve)), error('unavailable')],
      game_link_status: error('unavailable'),
    });
    t.controller.notifyStatus(status({ state: 'idle' }, { accountGeneration: 1 }), false);
    await flush();
    t.controller.notifyStatus({ ...status({ state: 'idle' }, { accountGeneration: 2 }), signedIn: false }, false);
    release(status({ state: 'linked', displayName: 'Old', fetchedAt: null }, { accountGeneration: 1 }));
    await flush();
    assert.equal(t.last().linked, false);
    assert.equal(t.last().copy.headline, 'Signed out');
  });

  it('stays quiet after the user cancels until retry', async () => {
    const t = setup({ game_link_start: error('unavailable'), game_link_status: error('unavailable') });
    t.controller.notifyStatus(status({ state: 'idle' }), false);
    await flush();
    t.controller.cancelled();
    assert.deepEqual(t.clock.pending(), []);
    await t.clock.advance(200000);
    assert.equal(t.commands.count('game_link_start'), 1);
  });
});
