// The start's first frame: the page draws the window chrome, the rail and a
// home skeleton from its own markup and style sheet before any module runs,
// asks for the settings and the bootstrap at once, and the live shell takes
// the frame's place without moving it.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, shellIntroOver } from './harness.mjs';

// Where the frame's parts sit, by selector.
const framePlaces = (page) =>
  page.evaluate(() => {
    const places = {};
    for (const selector of [
      '.v2-window-chrome',
      '.v2-window-chrome-brand',
      '.v2-rail',
      '.v2-wordmark',
      '.v2-nav-group[data-group="equipment"] summary',
      '.v2-nav-item[data-route="armory"]',
      '.v2-nav-group[data-group="squad"] summary',
      '.v2-nav-foot-item[data-route="about"]',
      '.v2-topbar',
      '.v2-crumb',
    ]) {
      const box = document.querySelector(selector)?.getBoundingClientRect();
      places[selector] = box ? [box.x, box.y, box.width, box.height].map(Math.round) : null;
    }
    return places;
  });

describe('static frame', () => {
  pageTest('paints without scripts, in the shell style sheet', async (t) => {
    const app = await openApp(t, { shell: false, waitForShell: false });
    await app.context.close();
    const context = await (await app.context.browser()).newContext({ javaScriptEnabled: false, viewport: { width: 1280, height: 820 } });
    t.after(() => context.close());
    const page = await context.newPage();
    await page.goto(app.url());
    for (const selector of ['.v2-window-chrome', '.v2-rail', '.v2-topbar', '[data-static-home] .v2-skeleton']) {
      assert.ok(await page.locator(selector).first().isVisible(), selector);
    }
    const rail = await page.locator('.v2-rail').boundingBox();
    assert.equal(Math.round(rail.width), 208, 'the rail is laid out by the shell style sheet');
    assert.deepEqual(await page.locator('.v2-nav-group[open]').evaluateAll((groups) => groups.map((g) => g.dataset.group)), [
      'equipment',
      'operations',
    ]);
  });

  pageTest('asks for the settings and the bootstrap at once, shows the skeleton meanwhile, and keeps the frame in place', async (t) => {
    const app = await openApp(t, { defer: ['roost_bootstrap'], waitForShell: false });
    const [held] = await app.shell.waitForHeld('roost_bootstrap');
    // The settings were asked for beside the held bootstrap, not after it.
    await app.shell.waitForCalls('get_settings');
    assert.ok(await app.page.locator('[data-static-home] .v2-skeleton').first().isVisible());
    // The frame stands in for none of the shell's own marks: #app stays empty
    // until the shell draws, and no page is on the stage.
    assert.equal(await app.page.locator('#app > *').count(), 0);
    assert.equal(await app.page.locator('.v2-stage > .v2-route-host').count(), 0);
    const before = await framePlaces(app.page);
    await held.answer();
    await app.page.locator('.v2-home .v2-hero-line').waitFor();
    // The start's intro slides the rail in; the frame is compared once it ends.
    await shellIntroOver(app.page);
    assert.equal(await app.page.locator('[data-static-frame]').count(), 0, 'the live shell replaced the static frame');
    assert.equal(await app.page.locator('.v2-shell').count(), 1);
    assert.deepEqual(await framePlaces(app.page), before);
  });
});
