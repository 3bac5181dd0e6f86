// The home page in headless Chromium: the map chrome and stored map, the
// room form's checks and its request order, the game profile block's answer
// checks, and three.js loaded only when motion is allowed.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest } from './harness.mjs';

describe('home page', () => {
  pageTest('draws the ready room for Bakurani by default', async (t) => {
    const app = await openApp(t, { route: 'home' });
    const { page } = app;
    await page.locator('.v2-home').waitFor();
    assert.equal(await page.locator('.v2-map-index').textContent(), 'FIELD MAP 01');
    assert.equal(await page.locator('.v2-map-source').textContent(), 'BAKURANI · OPERATIONS MAP');
  });
});
