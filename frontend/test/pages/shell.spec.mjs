// The shell's frame in a real engine: routes and titles, the rail's groups
// and its fit at the smallest window, the result bar, the window chrome and
// the motion policy.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, rejection } from './harness.mjs';

const smallestWindow = { width: 980, height: 660 };

const openGroups = (page) =>
  page.$$eval('details.v2-nav-group', (all) => all.filter((d) => d.open).map((d) => d.dataset.group));

const storedGroups = (page) => page.evaluate(() => localStorage.getItem('bastion.navGroups'));

const railOverflow = (page) =>
  page.$eval('nav.v2-nav', (nav) => nav.scrollHeight - nav.clientHeight);

describe('routes and titles', () => {
  pageTest('an unknown hash shows home and a query after the route still names it', async (t) => {
    const app = await openApp(t, { route: '#/no-such-page' });
    const { page } = app;
    await page.waitForFunction(() => document.querySelector('.v2-shell')?.dataset.route === 'home');
    assert.equal(await page.title(), 'Roost · TARNOCK ROOST');
    await app.navigate('#/market?range=7d');
    await page.waitForFunction(() => document.querySelector('.v2-shell').dataset.route === 'market');
    assert.equal(await page.textContent('[data-route-title]'), 'Market');
    assert.equal(await page.textContent('[data-route-group]'), 'INTELLIGENCE');
    const selected = await page.$$eval('.v2-shell [aria-current="page"]', (all) => all.map((e) => e.dataset.route));
    assert.deepEqual(selected, ['market']);
  });

  pageTest('the room route reads Bastion, and a page whose module cannot load shows the workspace error with Retry', async (t) => {
    const app = await openApp(t, { route: 'room' });
    const { page } = app;
    await page.waitForFunction(() => document.querySelector('.v2-shell')?.dataset.route === 'room');
    assert.equal(await page.title(), 'Bastion · TARNOCK ROOST');
    await page.locator('main.v2-stage section.v2-operations.is-room').waitFor();
    // The intelligence pages' module never arrives.
    await page.route(/\/assets\/intelligence-[^/]*\.js$/, (route) => route.abort());
    await app.navigate('progression');
    const error = page.locator('main.v2-stage section.v2-error-state');
    await error.waitFor();
    assert.equal(await error.locator('strong').textContent(), 'Workspace unavailable');
    await error.getByRole('button', { name: 'Retry workspace' }).click();
    await error.waitFor();
    assert.equal(await page.title(), 'Progression · TARNOCK ROOST');
  });

  pageTest('rail items, the wordmark and the foot navigate', async (t) => {
    const app = await openApp(t, { route: 'tier-list' });
    const { page } = app;
    await app.shell.waitForCalls('roost_handoff_snapshot');
    await page.locator('.v2-nav-item[data-route="maps"]').click();
    // The title follows once the route has been drawn, a moment after the hash.
    await page.waitForFunction(() => location.hash === '#/maps' && document.querySelector('.v2-shell')?.dataset.route === 'maps');
    assert.equal(await page.textContent('[data-route-title]'), 'Maps & Artillery');
    await page.locator('.v2-nav-foot-item[data-route="about"]').click();
    await page.waitForFunction(() => location.hash === '#/about' && document.querySelector('.v2-shell')?.dataset.route === 'about');
    assert.equal(await page.textContent('[data-route-group]'), 'APPLICATION');
    await page.locator('button.v2-wordmark').click();
    await page.waitForFunction(() => location.hash === '#/home');
  });

  pageTest('of two quick navigations only the last one is shown, however late the first one ends', async (t) => {
    const app = await openApp(t, { route: 'about', defer: ['roost_room_snapshot'] });
    const { page, shell } = app;
    await page.waitForFunction(() => document.querySelector('.v2-shell')?.dataset.route === 'about');
    // The room indicator's own snapshot is held since the start; the home
    // page's comes on top of it.
    await shell.waitForCalls('roost_handoff_snapshot');
    const held = shell.heldOf('roost_room_snapshot').length;
    await app.navigate('home');
    const calls = await shell.waitForHeld('roost_room_snapshot', held + 1);
    await app.navigate('tier-list');
    await page.waitForFunction(() => document.querySelector('.v2-shell').dataset.route === 'tier-list');
    for (const call of calls) call.resolve({ code: null, state: 'offline', you: null, room: null });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await page.evaluate(() => document.querySelector('.v2-shell').dataset.route), 'tier-list');
    assert.equal(await page.title(), 'Tier list · TARNOCK ROOST');
  });
});

describe('leave guards', () => {
  pageTest('a page that refuses keeps its work and the hash goes back; allowed, the next page opens', async (t) => {
    const app = await openApp(t, { route: 'settings' });
    const { page } = app;
    const callsign = page.locator('input[name="callsign"]');
    await callsign.fill('Hawk');
    await page.locator('.v2-nav-item[data-route="armory"]').click();
    const dialog = page.getByRole('dialog', { name: 'Leave without saving?' });
    await dialog.getByRole('button', { name: 'Stay' }).click();
    await page.waitForFunction(() => location.hash === '#/settings');
    // Putting the hash back does not draw the page again: the edit is still there.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
    assert.equal(await callsign.inputValue(), 'Hawk');
    assert.equal(await page.evaluate(() => document.querySelector('.v2-shell').dataset.route), 'settings');
    assert.equal(await page.title(), 'Settings · TARNOCK ROOST');

    await page.locator('.v2-nav-item[data-route="armory"]').click();
    await dialog.getByRole('button', { name: 'Leave' }).click();
    await page.waitForFunction(() => document.querySelector('.v2-shell').dataset.route === 'armory');
    assert.equal(await page.locator('input[name="callsign"]').count(), 0);
    // The guard went with its page.
    await page.locator('.v2-nav-foot-item[data-route="settings"]').click();
    await page.waitForFunction(() => document.querySelector('.v2-shell').dataset.route === 'settings');
    assert.equal(await page.getByRole('dialog').count(), 0);
  });
});

describe('the rail', () => {
  pageTest('opens Equipment and Operations when nothing is stored', async (t) => {
    const app = await openApp(t, { route: 'about' });
    assert.deepEqual(await openGroups(app.page), ['equipment', 'operations']);
  });

  pageTest('remembers groups in the order the user opens them, and opens the group of a route', async (t) => {
    const app = await openApp(t, { route: 'about', storage: { 'bastion.navGroups': '' } });
    const { page } = app;
    assert.deepEqual(await openGroups(page), []);
    await page.locator('details[data-group="squad"] > summary').click();
    await page.locator('details[data-group="loadouts"] > summary').click();
    await page.waitForFunction(() => localStorage.getItem('bastion.navGroups') === 'squad,loadouts');
    await app.navigate('market');
    await page.waitForFunction(() => localStorage.getItem('bastion.navGroups') === 'squad,loadouts,intelligence');
    await page.locator('details[data-group="squad"] > summary').click();
    await page.waitForFunction(() => localStorage.getItem('bastion.navGroups') === 'loadouts,intelligence');
    assert.deepEqual(await openGroups(page), ['loadouts', 'intelligence']);
  });

  pageTest('writes the remembered groups when one joins, and their new order only once the page is put away', async (t) => {
    // At the main window's size the five groups do not fit, so each route of a
    // group the frame closed to make room opens it again and moves it last.
    const app = await openApp(t, { route: 'home' });
    const { page } = app;
    await page.evaluate(() => {
      window.__stored = [];
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function noted(key, value) {
        if (this === localStorage && key === 'bastion.navGroups') window.__stored.push(value);
        return setItem.call(this, key, value);
      };
    });
    const routes = ['armory', 'new-loadout', 'market', 'maps', 'find-squad', 'about'];
    const tour = async () => {
      for (const route of routes) {
        await app.navigate(route);
        await page.waitForFunction((name) => document.querySelector('.v2-shell')?.dataset.route === name, route);
      }
      return page.evaluate(() => window.__stored.splice(0));
    };
    assert.deepEqual(await tour(), [
      'equipment,operations,loadouts',
      'equipment,operations,loadouts,intelligence',
      'equipment,operations,loadouts,intelligence,squad',
    ]);
    assert.ok((await railOverflow(page)) <= 1);
    assert.deepEqual(await tour(), [], 'a second tour writes nothing');
    // Put away, the page stores the order it keeps.
    const order = await page.evaluate(() => {
      window.dispatchEvent(new PageTransitionEvent('pagehide'));
      return window.__stored.splice(0);
    });
    assert.equal(order.length, 1);
    assert.deepEqual(order[0].split(',').toSorted(), ['equipment', 'intelligence', 'loadouts', 'operations', 'squad']);
    assert.equal(await storedGroups(page), order[0]);
  });

  pageTest('fits at the smallest window by closing the oldest groups, never the current one, and re-opens them', async (t) => {
    const all = 'equipment,loadouts,intelligence,operations,squad';
    const app = await openApp(t, { route: 'tier-list', viewport: smallestWindow, storage: { 'bastion.navGroups': all } });
    const { page } = app;
    await page.waitForFunction(() => document.querySelector('.v2-shell')?.dataset.route === 'tier-list');
    assert.ok((await railOverflow(page)) <= 1, 'the rail overflows at 980×660');
    const open = await openGroups(page);
    assert.ok(open.includes('equipment'), 'the current route group stays open');
    const closed = ['equipment', 'loadouts', 'intelligence', 'operations', 'squad'].filter((g) => !open.includes(g));
    assert.ok(closed.length > 0, 'all five groups fit at 980×660, so nothing was closed');
    // Closed oldest first: the closed ones are the oldest remembered after the kept group.
    assert.deepEqual(closed, ['loadouts', 'intelligence', 'operations', 'squad'].slice(0, closed.length));
    // Closing to fit never changes what is remembered.
    assert.equal(await storedGroups(page), all);
    await page.setViewportSize({ width: 1280, height: 2000 });
    await page.waitForFunction(() => [...document.querySelectorAll('details.v2-nav-group')].every((d) => d.open));
    // The selected item can be seen in the rail.
    const visible = await page.$eval('.v2-nav-item[data-route="tier-list"]', (item) => {
      const box = item.getBoundingClientRect();
      const nav = item.closest('nav').getBoundingClientRect();
      return box.top >= nav.top - 1 && box.bottom <= nav.bottom + 1;
    });
    assert.ok(visible);
  });
});

describe('the result bar', () => {
  const notify = (page, detail) =>
    page.evaluate((d) => window.dispatchEvent(new CustomEvent('tarnock:result', { detail: d })), detail);
  const bar = (page) =>
    page.$eval('.v2-result-bar', (el) => ({
      hidden: el.hidden,
      kind: el.dataset.kind ?? null,
      mark: el.querySelector('.v2-result-mark').textContent,
      text: el.querySelector('.v2-result-text').textContent,
    }));

  pageTest('hides a success after 6 s unless it was replaced, and keeps errors until dismissed', async (t) => {
    const app = await openApp(t, {
      route: 'about',
      clock: { paused: true },
      // A guest whose refresh is refused quietly, so the bar starts empty.
      commands: { roost_auth_refresh: rejection({ code: 'unauthorized', message: 'Not signed in.', retryable: false }) },
    });
    const { page } = app;
    await page.clock.runFor(100);
    assert.equal((await bar(page)).hidden, true);
    await notify(page, { message: '   ', kind: 'error' });
    await notify(page, { kind: 'error' });
    assert.equal((await bar(page)).hidden, true);
    await notify(page, { message: 'Saved.', kind: 'whatever' });
    assert.deepEqual(await bar(page), { hidden: false, kind: 'success', mark: '✓', text: 'Saved.' });
    await page.clock.runFor(5900);
    assert.equal((await bar(page)).hidden, false);
    await page.clock.runFor(200);
    assert.equal((await bar(page)).hidden, true);

    await notify(page, { message: 'First.', kind: 'success' });
    await page.clock.runFor(3000);
    await notify(page, { message: 'Joining…', kind: 'pending' });
    await page.clock.runFor(10000);
    assert.deepEqual(await bar(page), { hidden: false, kind: 'pending', mark: '…', text: 'Joining…' });

    await notify(page, { message: 'Sign-in failed.', kind: 'error' });
    await page.clock.runFor(60000);
    assert.deepEqual(await bar(page), { hidden: false, kind: 'error', mark: '!', text: 'Sign-in failed.' });
    await page.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal((await bar(page)).hidden, true);
  });
});

describe('the window chrome', () => {
  pageTest('drives the window and shows its maximised state', async (t) => {
    const app = await openApp(t, { route: 'about' });
    const { page, shell } = app;
    const chrome = page.locator('header.v2-window-chrome-main');
    assert.equal(await chrome.getAttribute('data-window-chrome-ready'), 'true');
    const maximize = chrome.locator('[data-window-control="maximize"]');
    assert.equal(await maximize.getAttribute('aria-label'), 'Maximize window');
    await maximize.click();
    await page.waitForFunction(
      () => document.querySelector('[data-window-control="maximize"]').dataset.maximized === 'true',
    );
    assert.equal(await maximize.getAttribute('title'), 'Restore window');
    assert.equal(await maximize.textContent(), '❐');
    await chrome.locator('[data-window-control="minimize"]').click();
    await chrome.locator('[data-window-control="close"]').click();
    await shell.waitForCalls('plugin:window|close');
    assert.equal(shell.callsOf('plugin:window|minimize').length, 1);
    assert.equal(shell.callsOf('plugin:window|toggle_maximize').length, 1);
  });

  pageTest('the Players variant names its context and releases its listeners once', async (t) => {
    const app = await openApp(t, { route: 'about' });
    const { page, shell } = app;
    await shell.waitForCalls('roost_handoff_snapshot');
    const result = await page.evaluate(async () => {
      const link = document.querySelector('link[rel="modulepreload"][href*="/assets/experience-"]');
      const { buildWindowChrome } = await import(link.href);
      const header = buildWindowChrome('players');
      const identity = [...header.querySelector('.v2-window-chrome-identity').children].map((e) => [
        e.className,
        e.textContent,
        e.getAttribute('aria-hidden'),
      ]);
      const controls = [...header.querySelectorAll('[data-window-control]')].map((b) => [b.dataset.windowControl, b.title]);
      header.disposeWindowChrome();
      header.disposeWindowChrome();
      return { classes: header.className, drag: header.dataset.dragRegion, identity, controls };
    });
    assert.deepEqual(result, {
      classes: 'v2-window-chrome v2-window-chrome-players',
      drag: 'deep',
      identity: [
        ['v2-window-chrome-brand', 'TARNOCK ROOST', null],
        ['v2-window-chrome-divider', '/', 'true'],
        ['v2-window-chrome-context', 'PLAYERS', null],
      ],
      controls: [['minimize', 'Minimize window'], ['maximize', 'Maximize window'], ['close', 'Close window']],
    });
    // After its disposal the chrome no longer asks the window on focus.
    const before = shell.callsOf('plugin:window|is_maximized').length;
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await shell.waitForCalls('plugin:window|is_maximized', before + 1);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
    // Only the main window's chrome answered the focus.
    assert.equal(shell.callsOf('plugin:window|is_maximized').length, before + 1);
  });

  pageTest('does nothing outside the desktop app', async (t) => {
    const app = await openApp(t, { route: 'about', shell: false });
    const chrome = app.page.locator('header.v2-window-chrome-main');
    assert.equal(await chrome.getAttribute('data-window-chrome-ready'), 'false');
    await chrome.locator('[data-window-control="close"]').click();
    assert.equal(await app.page.evaluate(() => document.querySelector('.v2-shell') !== null), true);
  });
});

describe('motion', () => {
  pageTest('the system preference turns reduced motion on and no boot ring is drawn', async (t) => {
    const app = await openApp(t, { route: 'about', reducedMotion: 'reduce' });
    const { page } = app;
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-reduced-motion'));
    assert.equal(await page.locator('.roost-boot-ring').count(), 0);
    // With no intro to play, the rail is at rest from the start.
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-boot-intro')), 'over');
  });

  pageTest('the boot ring draws once and is removed, and the page-hidden mark follows visibility', async (t) => {
    const app = await openApp(t, { route: 'about' });
    const { page } = app;
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-reduced-motion')), false);
    await page.waitForFunction(() => document.querySelector('.roost-boot-ring') === null);
    const hidden = await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
      return document.documentElement.hasAttribute('data-page-hidden');
    });
    assert.equal(hidden, true);
  });
});
