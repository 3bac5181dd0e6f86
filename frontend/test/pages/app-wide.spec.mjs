// What holds across every page at once: each of the 21 routes mounts (or
// shows the workspace fallback while its page is not built) and leaves
// nothing subscribed behind when the next route replaces it; a burst of
// navigations ends on the last one; the rail fits the smallest window on
// every route; and under reduced motion nothing animates and three.js is
// never requested, whichever page is open.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe } from 'node:test';
import { assetTree, bootstrapAnswer, openApp, pageTest, settingsSnapshot } from './harness.mjs';

const routePages = {
  home: 'home',
  armory: 'armory',
  compare: 'equipment',
  ballistics: 'equipment',
  sniper: 'equipment',
  optimizer: 'equipment',
  'tier-list': 'equipment',
  'new-loadout': 'loadouts',
  'my-loadouts': 'loadouts',
  community: 'loadouts',
  progression: 'intelligence',
  market: 'intelligence',
  leaderboard: 'intelligence',
  status: 'game-servers',
  maps: 'operations',
  room: 'operations',
  'find-squad': 'squad-finder',
  players: 'players',
  account: 'game-account',
  settings: 'about',
  about: 'about',
};
const routes = Object.keys(routePages);
const groupOf = {
  armory: 'equipment', compare: 'equipment', ballistics: 'equipment', sniper: 'equipment', optimizer: 'equipment',
  'tier-list': 'equipment', 'new-loadout': 'loadouts', 'my-loadouts': 'loadouts', community: 'loadouts',
  progression: 'intelligence', market: 'intelligence', leaderboard: 'intelligence', status: 'intelligence',
  maps: 'operations', room: 'operations', 'find-squad': 'squad', players: 'squad',
};
const smallestWindow = { width: 980, height: 660 };

let built;
before(async () => {
  const names = readdirSync(join(await assetTree(), 'assets'));
  built = new Set(names.map((file) => /^([a-z-]+)-[\w-]{8}\.js$/.exec(file)?.[1]).filter(Boolean));
});

// 'page' when the route's page is mounted, 'fallback' for the workspace error.
const stageState = (page, route) =>
  page.waitForFunction((name) => {
    if (document.querySelector('.v2-shell')?.dataset.route !== name) return null;
    const stage = document.querySelector('main.v2-stage');
    if (stage?.querySelector(':scope > .v2-route-host')) return 'page';
    if (stage?.querySelector('section.v2-error-state')) return 'fallback';
    return null;
  }, route).then((handle) => handle.jsonValue());

const listenerTotal = (shell) => {
  const open = {};
  for (const [event, ids] of shell.listening) if (ids.size) open[event] = ids.size;
  return open;
};

// Unlistening crosses to the test asynchronously; give it a moment.
async function eventually(read, expected, what) {
  let last;
  for (const end = Date.now() + 5000; Date.now() < end; ) {
    last = read();
    try {
      assert.deepEqual(last, expected);
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 20));
    }
  }
  assert.deepEqual(last, expected, what);
}

const expectedState = (route) => (built.has(routePages[route]) ? 'page' : 'fallback');

// The shell-wide subscriptions that stay for the whole run, measured on a
// route whose page keeps none: the fallback of a page not built, else About.
function quietRoute() {
  return routes.find((route) => expectedState(route) === 'fallback') ?? 'about';
}

// Answers of a signed-out start with an empty room, so every page has what it reads first.
const commands = {
  roost_room_snapshot: { code: null, state: 'offline', you: null, room: null },
};

describe('every route', () => {
  pageTest('mounts its page or the fallback, and leaves no subscription behind', { timeout: 180_000 }, async (t) => {
    const quiet = quietRoute();
    const app = await openApp(t, { route: quiet, commands, allowPageErrors: false });
    const { page, shell } = app;
    await stageState(page, quiet);
    // The Players dock's subscription belongs to the frame, not to a page.
    await shell.waitForListener('roost://social');
    const baseline = listenerTotal(shell);
    for (const route of routes) {
      await app.navigate(route);
      assert.equal(await stageState(page, route), expectedState(route), `route ${route}`);
      assert.equal(await page.locator('main.v2-stage > *').count(), 1, `one thing on the stage for ${route}`);
      await app.navigate(quiet);
      await stageState(page, quiet);
      await eventually(() => listenerTotal(shell), baseline, `subscriptions left behind by ${route}`);
    }
    assert.deepEqual(app.blocked, []);
  });

  pageTest('a burst of navigations ends on the last one, with one page and its subscriptions only', { timeout: 120_000 }, async (t) => {
    const quiet = quietRoute();
    const app = await openApp(t, { route: quiet, commands });
    const { page, shell } = app;
    await stageState(page, quiet);
    // The Players dock's subscription belongs to the frame, not to a page.
    await shell.waitForListener('roost://social');
    const baseline = listenerTotal(shell);
    // Every route there and back, each change in a task of its own so every
    // navigation starts before the next one overtakes it, then the quiet one.
    await page.evaluate(
      async (names) => {
        for (const name of names) {
          window.location.hash = `#/${name}`;
          await new Promise((r) => setTimeout(r, 0));
        }
      },
      [...routes, ...routes.toReversed(), quiet],
    );
    assert.equal(await stageState(page, quiet), expectedState(quiet));
    // Pages that were still loading when they were passed over must not
    // appear later: wait out their loads and look again.
    await page.waitForLoadState('networkidle');
    assert.equal(await stageState(page, quiet), expectedState(quiet));
    assert.equal(await page.locator('main.v2-stage > *').count(), 1);
    assert.equal(await page.locator('.v2-route-host').count(), expectedState(quiet) === 'page' ? 1 : 0);
    await eventually(() => listenerTotal(shell), baseline, 'subscriptions of passed-over pages');
  });

  pageTest('keeps the rail within the smallest window, with its own group open', { timeout: 120_000 }, async (t) => {
    const all = 'equipment,loadouts,intelligence,operations,squad';
    const app = await openApp(t, { route: 'home', commands, viewport: smallestWindow, storage: { 'bastion.navGroups': all } });
    const { page } = app;
    for (const route of routes) {
      await app.navigate(route);
      await stageState(page, route);
      const rail = await page.$eval('nav.v2-nav', (nav) => ({
        overflow: nav.scrollHeight - nav.clientHeight,
        open: [...nav.querySelectorAll('details.v2-nav-group')].filter((d) => d.open).map((d) => d.dataset.group),
      }));
      assert.ok(rail.overflow <= 1, `the rail overflows by ${rail.overflow} px on ${route}`);
      if (groupOf[route]) assert.ok(rail.open.includes(groupOf[route]), `the group of ${route} is closed`);
      // The window's own frame fits too: nothing scrolls but the stage.
      const scrolls = await page.evaluate(() => document.scrollingElement.scrollHeight > window.innerHeight + 1);
      assert.equal(scrolls, false, `the document scrolls on ${route}`);
    }
  });
});

// Animations still running after the page had time to settle: Web Animations
// (CSS animations and transitions) and GSAP tweens of the shell's timeline.
// Reduced motion cuts every CSS transition and animation to one instant
// (0.01 ms, once); one of those is a jump, not motion, even while a loaded
// browser has not yet drawn the frame that ends it, so only animations that
// last longer than that count, however far they have run.
const instantMs = 0.01;
async function runningAnimations(page) {
  return page.evaluate(async (instant) => {
    await new Promise((r) => setTimeout(r, 400));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const css = document
      .getAnimations()
      .filter((a) => a.playState === 'running')
      .filter((a) => !(a.effect?.getComputedTiming?.().endTime <= instant))
      .map((a) => {
        const name = a.animationName ?? a.transitionProperty ?? 'animation';
        const target = `${a.effect?.target?.className ?? '?'}${a.effect?.pseudoElement ?? ''}`;
        return `${name} on ${target} (ends at ${a.effect?.getComputedTiming?.().endTime} ms)`;
      });
    const shellUrl = performance
      .getEntriesByType('resource')
      .map((e) => e.name)
      .find((name) => /\/assets\/experience-[\w-]{8}\.js$/.test(name));
    let tweens = [];
    if (shellUrl) {
      const { gsap } = await import(shellUrl);
      if (gsap?.globalTimeline) {
        tweens = gsap.globalTimeline
          .getChildren(true, true, false)
          .filter((tween) => tween.isActive() || (tween.repeat() === -1 && !tween.paused()))
          .map((tween) => `gsap tween of ${[].concat(tween.targets()).map((e) => e?.className ?? e).join(', ')}`);
      }
    }
    return [...css, ...tweens];
  }, instantMs);
}

// The GSAP tweens of the shell's global timeline (active or not) that hold
// an element no longer in the document: the class names of their targets.
function tweensOfLeftElements(page) {
  return page.evaluate(async () => {
    const shellUrl = performance
      .getEntriesByType('resource')
      .map((e) => e.name)
      .find((name) => /\/assets\/experience-[\w-]{8}\.js$/.test(name));
    const { gsap } = await import(shellUrl);
    const targets = (tween) => [].concat(tween.targets());
    return gsap.globalTimeline
      .getChildren(true, true, false)
      .filter((tween) => targets(tween).some((target) => target instanceof Element && !target.isConnected))
      .map((tween) => targets(tween).map((target) => target.className).join(', '));
  });
}

describe('leaving a route', () => {
  // Each page's host as the stage shows it, held weakly by the test, so that
  // after a collection a host still there is one something else holds.
  const watchHosts = (page) =>
    page.evaluate(() => {
      const stage = document.querySelector('main.v2-stage');
      window.__shownHosts = [];
      const note = () => {
        for (const host of stage.querySelectorAll(':scope > .v2-route-host')) {
          if (host.__shownRoute) continue;
          host.__shownRoute = document.querySelector('.v2-shell').dataset.route;
          window.__shownHosts.push(new WeakRef(host));
        }
      };
      note();
      new MutationObserver(note).observe(stage, { childList: true });
    });
  const heldHosts = (page) =>
    page.evaluate(() =>
      window.__shownHosts
        .map((ref) => ref.deref())
        .filter((host) => host && !host.isConnected)
        .map((host) => host.__shownRoute),
    );

  pageTest('lets go of every page it leaves, with its timelines and tweens', { timeout: 180_000 }, async (t) => {
    const app = await openApp(t, { route: 'home', commands });
    const { page } = app;
    await stageState(page, 'home');
    await watchHosts(page);
    for (const route of [...routes, 'home', 'about']) {
      await app.navigate(route);
      await stageState(page, route);
    }
    // Whatever was still moving has ended, so no running tween or animation
    // holds a page for a moment longer.
    assert.deepEqual(await runningAnimations(page), []);
    const cdp = await app.context.newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    assert.deepEqual(await heldHosts(page), [], 'pages still held after they were left');
    // Nor does GSAP's global timeline keep a tween of an element that left.
    assert.deepEqual(await tweensOfLeftElements(page), []);
  });

  // Every element that was given a custom property in its inline style
  // while in the document, or came into it with one: the route, the
  // element's tag and classes and the properties. WebKit keeps memory for
  // each such declaration, long after its element has gone.
  const watchInlineCustomProperties = (page) =>
    page.evaluate(() => {
      const found = new Set();
      window.__inlineCustom = found;
      const route = () => document.querySelector('.v2-shell')?.dataset.route;
      const check = (element) => {
        const names = [...(element.style ?? [])].filter((name) => name.startsWith('--'));
        if (names.length) found.add(`${route()}: ${element.localName}.${[...element.classList].join('.')} ${names.join(' ')}`);
      };
      const checkTree = (node) => {
        if (node.nodeType !== Node.ELEMENT_NODE) return;
        check(node);
        for (const element of node.querySelectorAll('[style]')) check(element);
      };
      checkTree(document.documentElement);
      new MutationObserver((records) => {
        for (const record of records) {
          if (record.type === 'attributes') check(record.target);
          else for (const node of record.addedNodes) checkTree(node);
        }
      }).observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['style'] });
    });

  pageTest('writes no custom property into the inline style of any element, visit after visit', { timeout: 180_000 }, async (t) => {
    const app = await openApp(t, { route: 'home', commands });
    const { page } = app;
    await stageState(page, 'home');
    await watchInlineCustomProperties(page);
    for (const route of [...routes, ...routes, 'home']) {
      await app.navigate(route);
      await stageState(page, route);
      // What the page draws once its data and its first measures have come.
      await page.waitForLoadState('networkidle');
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    }
    assert.deepEqual(await page.evaluate(() => [...window.__inlineCustom]), []);
  });
});

const threeRequests = (app) => app.requests.filter((url) => /\/assets\/three\.module-[\w-]+\.js$/.test(url));

describe('reduced motion', () => {
  const cases = [
    ['the system preference', { reducedMotion: 'reduce' }],
    [
      'the app setting',
      {
        commands: {
          ...commands,
          roost_bootstrap: () => bootstrapAnswer({ settings: settingsSnapshot({ reducedMotion: true }) }),
        },
      },
    ],
  ];
  for (const [name, options] of cases) {
    pageTest(`under ${name} nothing animates on any page and three.js is never loaded`, { timeout: 180_000 }, async (t) => {
      const app = await openApp(t, { commands, ...options, route: 'home' });
      const { page } = app;
      assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-reduced-motion')), true);
      for (const route of [...routes, 'home']) {
        await app.navigate(route);
        await stageState(page, route);
        assert.deepEqual(await runningAnimations(page), [], `animations on ${route}`);
      }
      assert.deepEqual(threeRequests(app), []);
    });
  }
});
