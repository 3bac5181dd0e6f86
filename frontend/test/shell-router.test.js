// The router's navigation numbers, leave guards and page lifecycle, against
// stand-ins for the stage, the hash and the page modules.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { createRouterCore, notBuiltMessage } from '../src/experience/router-core.js';

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// Lets every pending promise callback run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

function harness({ modules = {}, roomView = () => null } = {}) {
  const log = [];
  let hash = '';
  let guard = null;
  const location = {
    getHash: () => hash,
    setHash: (value) => {
      hash = value;
      log.push(['hash', value]);
    },
  };
  const frame = {
    title: null,
    setRoute: (route) => {
      guard = null;
      frame.title = null;
      log.push(['setRoute', route]);
    },
    setRouteTitle: (title) => {
      frame.title = title;
    },
    registerLeaveGuard: (g) => {
      guard = g;
    },
    confirmLeave: async () => (guard ? guard() : true),
  };
  const view = {
    shown: null,
    showLoading: (title) => {
      view.shown = `loading ${title}`;
    },
    createHost: () => ({ host: true }),
    showPage: (host) => {
      view.shown = host;
    },
    showError: (message, retry) => {
      view.shown = `error ${message}`;
      view.retry = retry;
    },
    closeDialogs: () => log.push(['closeDialogs']),
  };
  const bootstrap = { settings: { revision: 1, callsign: 'Old', unitName: 'U', reducedMotion: false } };
  const shellSettings = { tileBase: 'http://127.0.0.1', name: 'Old', unitName: 'U', room: null };
  const router = createRouterCore({
    location,
    view,
    frame,
    shellSettings,
    bootstrap,
    clients: { socialClient: 'social', squadPostClient: 'squads' },
    loadModule: async (name) => {
      log.push(['load', name]);
      const page = typeof modules[name] === 'function' ? await modules[name]() : modules[name];
      if (!page) throw new Error(notBuiltMessage);
      return page;
    },
    fetchRoomView: async () => roomView(),
  });
  const go = (value) => {
    hash = value;
    return router.handleHashChange();
  };
  return { router, log, view, frame, bootstrap, shellSettings, go, getHash: () => hash };
}

// A page whose mounts and disposals are recorded under its name.
function recordingPage(log, name, fn = 'renderHome') {
  return {
    [fn]: (host, ...args) => {
      log.push(['mount', name, args.length]);
      return () => log.push(['dispose', name]);
    },
  };
}

describe('router', () => {
  let savedWindow;
  beforeEach(() => {
    savedWindow = globalThis.window;
    globalThis.window = new EventTarget();
  });
  afterEach(() => {
    globalThis.window = savedWindow;
  });

  it('shows home for an unknown hash and passes the room view to it', async () => {
    let context;
    const modules = { home: { renderHome: (host, ctx) => ((context = ctx), () => {}) } };
    const t = harness({ modules, roomView: () => ({ code: 'AB12CD' }) });
    await t.go('#/nowhere');
    assert.equal(context.route, 'home');
    assert.deepEqual(context.activeRoom, { code: 'AB12CD' });
    assert.equal(context.settings, t.shellSettings);
    assert.deepEqual(t.view.shown, { host: true });
  });

  it('keeps the last room view for other routes and gives home null when the snapshot fails', async () => {
    let fail = false;
    const contexts = [];
    const page = { renderHome: (h, c) => contexts.push(c), renderIntelligence: (h, c) => contexts.push(c) };
    const t = harness({
      modules: { home: page, intelligence: page },
      roomView: () => {
        if (fail) throw new Error('offline');
        return { code: 'ROOM01' };
      },
    });
    await t.go('#/home');
    await t.go('#/market');
    fail = true;
    await t.go('#/home');
    assert.deepEqual(contexts.map((c) => [c.route, c.activeRoom?.code ?? null]), [['home', 'ROOM01'], ['market', 'ROOM01'], ['home', null]]);
  });

  it('renders the shown route again when navigating to it', async () => {
    const log = [];
    const t = harness({ modules: { intelligence: recordingPage(log, 'market', 'renderIntelligence') } });
    await t.go('#/market?range=7d');
    await t.router.navigate('market');
    assert.deepEqual(log, [['mount', 'market', 1], ['dispose', 'market'], ['mount', 'market', 1]]);
    assert.equal(t.getHash(), '#/market?range=7d');
    t.router.navigate('home');
    assert.equal(t.getHash(), '#/home');
  });

  it('mounts only the last of two quick navigations and disposes a late first mount at once', async () => {
    const slowMount = deferred();
    const log = [];
    const modules = {
      intelligence: { renderIntelligence: () => slowMount.promise },
      loadouts: recordingPage(log, 'loadouts', 'renderLoadouts'),
    };
    const t = harness({ modules });
    const first = t.go('#/market');
    await settle();
    const second = t.go('#/my-loadouts');
    await second;
    slowMount.resolve(() => log.push(['dispose', 'market']));
    await first;
    assert.deepEqual(log, [['mount', 'loadouts', 1], ['dispose', 'market']]);
    assert.deepEqual(t.view.shown, { host: true });
    assert.equal(t.router.currentRoute(), 'my-loadouts');
  });

  it('does not mount a page whose module arrives after a newer navigation', async () => {
    const slowModule = deferred();
    const log = [];
    const t = harness({
      modules: { intelligence: () => slowModule.promise, loadouts: recordingPage(log, 'loadouts', 'renderLoadouts') },
    });
    const first = t.go('#/market');
    await settle();
    await t.go('#/community');
    slowModule.resolve(recordingPage(log, 'market', 'renderIntelligence'));
    await first;
    assert.deepEqual(log, [['mount', 'loadouts', 1]]);
  });

  it('shows the error state only for the newest navigation, and Retry renders again', async () => {
    const slow = deferred();
    let failing = true;
    const t = harness({
      modules: {
        intelligence: () => slow.promise,
        about: {
          renderAbout: () => {
            if (failing) throw { code: 'boom', message: 'The release list broke.' };
            return () => {};
          },
        },
      },
    });
    const first = t.go('#/market');
    await settle();
    await t.go('#/about');
    assert.equal(t.view.shown, 'error The release list broke.');
    slow.reject(new Error('late failure'));
    await first;
    assert.equal(t.view.shown, 'error The release list broke.');
    failing = false;
    await t.view.retry();
    assert.deepEqual(t.view.shown, { host: true });
  });

  it('falls back to the workspace error for pages not built or without their mount function', async () => {
    const t = harness({ modules: { armory: { somethingElse: () => {} } } });
    await t.go('#/status');
    assert.equal(t.view.shown, `error ${notBuiltMessage}`);
    await t.go('#/armory');
    assert.equal(t.view.shown, `error ${notBuiltMessage}`);
    const u = harness({ modules: { loadouts: { renderLoadouts: () => Promise.reject('text only') } } });
    await u.go('#/community');
    assert.equal(u.view.shown, 'error This workspace could not be loaded.');
  });

  it('keeps the page when its leave guard refuses and puts a changed hash back without rendering', async () => {
    const log = [];
    let allow = false;
    const t = harness({
      modules: {
        operations: {
          renderOperations: (host, context) => {
            log.push(['mount', context.route]);
            context.registerLeaveGuard(async () => allow);
            return () => log.push(['dispose', context.route]);
          },
        },
        intelligence: recordingPage(log, 'market', 'renderIntelligence'),
      },
    });
    await t.go('#/room');
    await t.go('#/market');
    assert.equal(t.getHash(), '#/room');
    assert.deepEqual(log, [['mount', 'room']]);
    // The hash change caused by putting it back is ignored once.
    await t.router.handleHashChange();
    assert.deepEqual(log, [['mount', 'room']]);
    allow = true;
    await t.go('#/market');
    assert.deepEqual(log, [['mount', 'room'], ['dispose', 'room'], ['mount', 'market', 1]]);
  });

  it('forced renders skip the guard, and a guard that throws keeps the page', async () => {
    const log = [];
    const t = harness({
      modules: {
        operations: {
          renderOperations: (host, context) => {
            log.push(['mount', context.route]);
            context.registerLeaveGuard(() => {
              throw new Error('broken guard');
            });
            return () => log.push(['dispose', context.route]);
          },
        },
      },
    });
    await t.go('#/maps');
    await t.go('#/room');
    assert.deepEqual(log, [['mount', 'maps']]);
    assert.equal(t.getHash(), '#/maps');
    await t.router.renderRoute(true);
    assert.deepEqual(log, [['mount', 'maps'], ['dispose', 'maps'], ['mount', 'maps']]);
  });

  it('lets only the shown page retitle the frame or register a guard', async () => {
    const contexts = [];
    const page = { renderIntelligence: (h, c) => contexts.push(c), renderLoadouts: (h, c) => contexts.push(c) };
    const t = harness({ modules: { intelligence: page, loadouts: page } });
    await t.go('#/market');
    contexts[0].setRouteTitle('Market · 7 days');
    assert.equal(t.frame.title, 'Market · 7 days');
    await t.go('#/community');
    contexts[0].setRouteTitle('stale');
    contexts[0].registerLeaveGuard(async () => false);
    assert.equal(t.frame.title, null);
    await t.go('#/market');
    assert.equal(t.router.currentRoute(), 'market');
  });

  it('mounts each page with its own arguments and applies a saved settings record', async () => {
    const calls = [];
    const modules = {
      about: { renderAbout: (...args) => calls.push(['about', args.length]) },
      'squad-finder': { mountSquadFinder: (host, client) => calls.push(['squads', client]) },
      players: { mountPlayers: (host, client, options) => calls.push(['players', client, options.mode]) },
      'game-servers': { mountGameServers: (...args) => calls.push(['servers', args.length]) },
      'game-account': { mountGameAccount: (...args) => calls.push(['account', args.length]) },
    };
    let onSaved;
    modules.about.renderSettings = (host, settings, save, context) => {
      onSaved = save;
      calls.push(['settings', settings.revision, context.route]);
    };
    const t = harness({ modules });
    for (const hash of ['#/settings', '#/about', '#/find-squad', '#/players', '#/status', '#/account']) await t.go(hash);
    assert.deepEqual(calls, [
      ['settings', 1, 'settings'], ['about', 1], ['squads', 'squads'], ['players', 'social', 'page'], ['servers', 1], ['account', 1],
    ]);
    const events = [];
    window.addEventListener('tarnock:motion-policy', (event) => events.push(event.detail.reduced));
    const saved = { revision: 2, callsign: 'Hawk', unitName: 'Night', reducedMotion: true };
    onSaved(saved);
    assert.equal(t.bootstrap.settings, saved);
    assert.deepEqual([t.shellSettings.name, t.shellSettings.unitName], ['Hawk', 'Night']);
    assert.deepEqual(events, [true]);
    onSaved({ ...saved, reducedMotion: false });
  });

  it('disposes the page before the next one loads and closes open dialogs', async () => {
    const log = [];
    const t = harness({ modules: { intelligence: recordingPage(log, 'market', 'renderIntelligence') } });
    await t.go('#/market');
    await t.go('#/leaderboard');
    const order = t.log.filter(([k]) => ['closeDialogs', 'setRoute', 'load'].includes(k));
    assert.deepEqual(order, [['closeDialogs'], ['setRoute', 'market'], ['load', 'intelligence'], ['closeDialogs'], ['setRoute', 'leaderboard'], ['load', 'intelligence']]);
    assert.deepEqual(log, [['mount', 'market', 1], ['dispose', 'market'], ['mount', 'market', 1]]);
    t.router.disposePage();
    assert.deepEqual(log.at(-1), ['dispose', 'market']);
  });
});
