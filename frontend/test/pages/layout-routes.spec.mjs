// Every route of the main window at the window's minimum (980 × 660), its
// default (1280 × 820) and 1440 × 900, with the Players dock closed and
// open, and the Players window at its own size (420 × 760) and its minimum
// (360 × 560): nothing the layout check finds (layout-check.mjs: page heads,
// controls out of reach or covered, cut text, broken figures, figure
// headings). The native side here is the page suite's stand-in, so pages it
// does not answer show their error cards; every route with its real content,
// at every size the style sheets switch at, is walked in the program's own
// web view (tests/e2e/layout_test.cpp). Each view is pictured into the
// build's test artifacts (pages/routes/) for a person to look at.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { describe } from 'node:test';
import { mainWindowSize, openApp, pageTest, scaledMs, signedInSession, socialPage, socialView } from './harness.mjs';
import { layoutProblems, pageSettled } from './layout-check.mjs';

const routes = [
  'home', 'armory', 'compare', 'ballistics', 'sniper', 'optimizer', 'tier-list', 'new-loadout',
  'my-loadouts', 'community', 'progression', 'market', 'leaderboard', 'status', 'maps', 'room',
  'find-squad', 'players', 'account', 'settings', 'about',
];
const sizes = [{ width: 980, height: 660 }, mainWindowSize, { width: 1440, height: 900 }];
const artifacts = process.env.ROOST_FRONTEND_DIST
  ? resolve(process.env.ROOST_FRONTEND_DIST, '..', '..', 'test-artifacts', 'pages', 'routes')
  : join(tmpdir(), 'roost-page-artifacts', 'routes');

const friend = (n, name, extra = {}) => ({
  id: `7656119000000${String(n).padStart(4, '0')}`, name, avatar: null, steamState: 1, game: 'Tarnock',
  appOnline: true, appStatus: 'available', isSelf: false, ...extra,
});
const player = (n, name, extra = {}) => ({
  id: `7656119000001${String(n).padStart(4, '0')}`, name, avatar: null, status: 'available', isSelf: false,
  online: true, lastSeenAt: null, ...extra,
});
const people = () => socialView({
  signedIn: true,
  friends: socialPage({ items: [friend(1, 'Wren'), friend(2, 'Kestrel Longname', { appStatus: 'in_squad' }), friend(3, 'Quill', { appOnline: false, steamState: 0, game: null })] }),
  roster: socialPage({ items: [player(1, 'Osprey'), player(2, 'Halcyon', { status: 'in_squad' }), player(3, 'Basalt', { online: false })] }),
});

// A page has settled once nothing of its stage has changed for 400 ms (or
// its drawing has gone on for 8 s, past which the check looks at it as it is).
async function settled(page, route = null) {
  if (route) {
    await page.waitForFunction((name) => document.querySelector('.v2-shell')?.dataset.route === name
      && !document.querySelector('.v2-route-loading'), route);
  }
  await page.evaluate(pageSettled, scaledMs(8000));
}

describe('every route at the walked window sizes', () => {
  for (const size of sizes) {
    pageTest(`every route at ${size.width}×${size.height}, the Players dock closed and open`, { timeout: 240_000 }, async (t) => {
      const app = await openApp(t, {
        viewport: size,
        reducedMotion: 'reduce',
        commands: { roost_social_snapshot: people(), roost_session: signedInSession() },
      });
      const { page } = app;
      await mkdir(artifacts, { recursive: true });
      const problems = [];
      for (const dock of ['closed', 'open']) {
        for (const route of routes) {
          await app.navigate(route);
          await settled(page, route);
          const open = await page.evaluate(() => document.body.classList.contains('social-dock-open'));
          if (route !== 'players' && open !== (dock === 'open')) {
            await page.locator('.v2-players-button').click();
            await settled(page, route);
          }
          const where = `${route} at ${size.width}×${size.height}, dock ${dock}`;
          problems.push(...await page.evaluate(layoutProblems, where));
          await page.screenshot({ path: join(artifacts, `${route}-dock-${dock}-${size.width}x${size.height}.png`) });
        }
      }
      assert.deepEqual(problems, []);
    });
  }
});

describe('the Players window at its size and its minimum', () => {
  for (const size of [{ width: 420, height: 760 }, { width: 360, height: 560 }]) {
    pageTest(`the Players window at ${size.width}×${size.height}`, async (t) => {
      const many = people();
      many.roster = socialPage({ items: Array.from({ length: 24 }, (_, i) => player(10 + i, `Listed ${i + 1}`)) });
      const app = await openApp(t, {
        route: '#/players?popout=1',
        viewport: size,
        reducedMotion: 'reduce',
        commands: { roost_social_snapshot: many, roost_session: signedInSession() },
      });
      const { page } = app;
      await page.locator('main.v2-players-popout [data-social-list="other"] .social-name').first().waitFor();
      await settled(page);
      await mkdir(artifacts, { recursive: true });
      await page.screenshot({ path: join(artifacts, `players-window-${size.width}x${size.height}.png`) });
      const where = `the Players window at ${size.width}×${size.height}`;
      const problems = await page.evaluate(layoutProblems, where);

      // The title bar names the window; the scroll area ends at the window's
      // bottom, so its last pixels can be seen.
      const frame = () => page.evaluate(() => {
        const box = (selector) => document.querySelector(selector)?.getBoundingClientRect().toJSON() ?? null;
        return { chrome: box('.v2-window-chrome'), area: box('.v2-players-popout'), header: box('.social-popout .social-header'), height: innerHeight };
      });
      const before = await frame();
      if (before.area.bottom > before.height + 0.5) problems.push(`${where}: the scroll area runs ${before.area.bottom - before.height} px past the window`);
      // Nothing in the window scrolls sideways: the scroll area holds no
      // more than it shows, and a sideways wheel leaves the panel in place.
      // The program's web view counts the area's end padding past the
      // farthest of its parts' boxes, so a part that bleeds into the padding
      // (a negative margin) widens what it holds: that reach is checked too.
      const across = () => page.evaluate(() => {
        const area = document.querySelector('.v2-players-popout');
        const left = area.getBoundingClientRect().left + area.clientLeft;
        const ends = [...area.children].map((part) => part.getBoundingClientRect().right - left);
        const reach = Math.max(0, ...ends) + parseFloat(getComputedStyle(area).paddingRight);
        return { holds: Math.max(area.scrollWidth, Math.ceil(reach - 0.5)), shows: area.clientWidth, left: area.scrollLeft, page: document.scrollingElement.scrollLeft };
      });
      const wide = await across();
      if (wide.holds > wide.shows) problems.push(`${where}: the scroll area holds ${wide.holds - wide.shows} px more than it shows across`);
      const middle = await page.locator('.v2-players-popout').boundingBox();
      await page.mouse.move(middle.x + middle.width / 2, middle.y + middle.height / 2);
      await page.mouse.wheel(240, 0);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const moved = await across();
      if (moved.left || moved.page) problems.push(`${where}: a sideways wheel shifted the panel ${moved.left || moved.page} px`);
      if (!await page.locator('.v2-window-chrome-divider').isVisible() || !await page.locator('.v2-window-chrome-context').isVisible()) {
        problems.push(`${where}: "/ PLAYERS" is not shown in the title bar`);
      }

      // The wheel over a list scrolls the window's scroll area, never the
      // title bar out of the window; the sticky head then meets the top of
      // the scroll area, with nothing scrolled showing above it.
      const list = page.locator('main.v2-players-popout [data-social-list="friends"]');
      const at = await list.boundingBox();
      await page.mouse.move(at.x + at.width / 2, at.y + Math.min(at.height / 2, 20));
      for (let i = 0; i < 6; i += 1) await page.mouse.wheel(0, 240);
      await page.waitForFunction(() => document.querySelector('.v2-players-popout').scrollTop > 0).catch(() => {});
      const after = await frame();
      const scrolled = await page.evaluate(() => ({
        area: document.querySelector('.v2-players-popout').scrollTop,
        app: document.querySelector('#app').scrollTop,
        page: document.scrollingElement.scrollTop,
      }));
      if (!(scrolled.area > 0)) problems.push(`${where}: the wheel over the friends list does not scroll the window`);
      if (scrolled.app || scrolled.page || after.chrome.top !== 0) problems.push(`${where}: the wheel moved the title bar to ${after.chrome.top}`);
      if (after.header && after.header.top - after.area.top > 0.5) problems.push(`${where}: the sticky head leaves ${after.header.top - after.area.top} px of scrolled rows above it`);
      await page.screenshot({ path: join(artifacts, `players-window-scrolled-${size.width}x${size.height}.png`) });
      assert.deepEqual(problems, []);
    });
  }
});

describe('the top bar and its result strip beside the room, the update and the account', () => {
  const message = 'Room plan JSON download started; the file is room-ABC123-round-2.json in your Downloads folder.';
  for (const size of sizes) {
    pageTest(`the top bar keeps its controls whole and a result reads whole at ${size.width}×${size.height} while the room, the update and the account's link show`, async (t) => {
      const app = await openApp(t, {
        route: 'home',
        viewport: size,
        reducedMotion: 'reduce',
        clock: { paused: true },
        commands: {
          roost_room_snapshot: {
            state: 'online', code: 'ABC123', you: 'm1',
            room: { team: 'Blue', round: 2, members: { m1: { name: 'Me', connected: true } }, requests: {} },
          },
          roost_update_check: { available: { version: '1.7.0', notes: 'Fixes.', date: null, mandatory: false }, error: null },
          // The account button says the game account is not linked (Home
          // asks): the top bar at its fullest.
          game_link_status: { accountGeneration: 0, operationId: 0, signedIn: false, busy: false, state: { state: 'idle' } },
        },
      });
      const { page } = app;
      await page.locator('button.v2-room-pill').waitFor();
      await page.clock.runFor(10_000);
      await page.locator('button.v2-update-pill').waitFor();
      await page.locator('.v2-account-link:not([hidden])').waitFor();
      await app.navigate('maps');
      await page.waitForFunction(() => document.querySelector('.v2-shell')?.dataset.route === 'maps');
      await page.evaluate((text) => window.dispatchEvent(new CustomEvent('tarnock:result', { detail: { kind: 'success', message: text } })), message);
      await page.locator('.v2-result-bar').waitFor();
      await page.screenshot({ path: join(artifacts, `result-strip-${size.width}x${size.height}.png`) });
      const shown = await page.evaluate(() => {
        const text = document.querySelector('.v2-result-text');
        const box = text.getBoundingClientRect();
        const topbar = [...document.querySelectorAll('.v2-topbar button, .v2-topbar a[href]')].filter((b) => !b.closest('.v2-result-bar'));
        const bar = document.querySelector('.v2-result-bar').getBoundingClientRect();
        return {
          whole: text.scrollHeight <= text.clientHeight + 1 && text.scrollWidth <= text.clientWidth + 1,
          width: box.width,
          inside: box.left >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
          covered: topbar.filter((b) => {
            const r = b.getBoundingClientRect();
            return r.width && r.left < bar.right && r.right > bar.left && r.top < bar.bottom && r.bottom > bar.top;
          }).map((b) => b.getAttribute('aria-label') ?? b.textContent.trim()),
        };
      });
      assert.ok(shown.whole, 'the message is cut');
      assert.ok(shown.width >= 280, `the message has ${shown.width} px`);
      assert.ok(shown.inside, 'the message leaves the window');
      assert.deepEqual(shown.covered, [], 'the strip lies over the top bar\'s controls');
      assert.deepEqual(await page.evaluate(layoutProblems, `the result strip at ${size.width}×${size.height}`), []);
    });
  }
});
