// The Maps & Artillery page in headless Chromium: the layer list and its
// toggles, the camera's fit state, stale maps views, the error state, and the
// tile queue's bounds while the user zooms across pyramid levels.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe } from 'node:test';
import { fileURLToPath } from 'node:url';
import { appOrigin, bootSettings, openApp, pageTest, rejection } from './harness.mjs';
import { mapsView } from './operations-fixtures.mjs';

const tilePicture = readFileSync(fileURLToPath(new URL('../../public/map-previews/bakurani-thumb.jpg', import.meta.url)));

// Serves every tile and map picture after `delayMs`, counting requests.
async function serveTiles(app, delayMs = 30) {
  const seen = [];
  await app.context.route(/\/(tiles|maps)\//, async (route) => {
    seen.push(route.request().url());
    await new Promise((resolve) => setTimeout(resolve, delayMs));
    await route.fulfill({ status: 200, contentType: 'image/jpeg', body: tilePicture }).catch(() => {});
  });
  return seen;
}

async function openMaps(t, { commands = {}, tileBase, ...options } = {}) {
  const base = tileBase ?? (await appOrigin());
  const app = await openApp(t, {
    route: 'maps',
    commands: {
      get_settings: () => bootSettings({ tileBase: base }),
      roost_maps_snapshot: () => mapsView(),
      roost_maps_apply_scoped: () => mapsView(),
      ...commands,
    },
    ...options,
  });
  await app.page.locator('.v2-operations').waitFor();
  return app;
}

const tileStats = (page) =>
  page.locator('.v2-map-tiles').evaluate((layer) => ({
    size: Number(layer.dataset.queueSize ?? 0),
    pending: Number(layer.dataset.queuePending ?? 0),
    inflight: Number(layer.dataset.queueInflight ?? 0),
    visible: Number(layer.dataset.visible ?? 0),
    ready: Number(layer.dataset.ready ?? 0),
  }));

describe('maps page', () => {
  pageTest('groups the layers, toggles one through the native side and marks a failed toggle for retry', async (t) => {
    let fail = false;
    const app = await openMaps(t, {
      commands: {
        roost_maps_apply_scoped: (args) => {
          if (fail) return rejection({ code: 'store_failed', message: 'Disk full.', retryable: true });
          const view = mapsView();
          view.layers.find((l) => l.id === args.action.id).enabled = true;
          return view;
        },
      },
    });
    const { page } = app;
    // The layer list is drawn once the maps view has arrived, which may be
    // after the page itself.
    await page.locator('.v2-map-tools h3').nth(2).waitFor();
    const titles = await page.locator('.v2-map-tools h3').allTextContents();
    assert.deepEqual(titles, ['Places', 'Infrastructure', 'Gameplay']);
    const tower = page.locator('.v2-map-layer', { hasText: 'Towers' });
    assert.equal(await tower.getAttribute('title'), '1 mapped · up to 5 in play');
    await tower.click();
    const [call] = await app.shell.waitForCalls('roost_maps_apply_scoped');
    assert.deepEqual(call.args, { expectedAccountGeneration: 1, action: { type: 'toggleLayer', id: 'control.towers' } });
    await page.locator('.v2-map-layer.is-selected', { hasText: 'Towers' }).waitFor();
    // The marker's name loses its trailing pair of numbers.
    await page.getByRole('button', { name: 'North spawn · Spawns' }).waitFor();

    fail = true;
    await page.locator('.v2-map-layer', { hasText: 'Industry' }).click();
    const failed = page.locator('.v2-map-layer.is-failed', { hasText: 'Industry' });
    await failed.waitFor();
    assert.equal(await failed.getAttribute('title'), 'Industry could not be changed. Press to try again.');
    await page.locator('.v2-artillery-panel', { hasText: 'Disk full.' }).waitFor();
  });

  pageTest('ignores a maps view of an older account generation and shows the error state without a view', async (t) => {
    const app = await openMaps(t, { commands: { roost_maps_snapshot: () => mapsView({ accountGeneration: 3 }) } });
    const { page } = app;
    await page.locator('.v2-map-plane').waitFor();
    await app.shell.waitForListener('roost://maps');
    await app.shell.emit('roost://maps', mapsView({ accountGeneration: 2, selectedMap: 'ozeti' }));
    await app.shell.emit('roost://maps', mapsView({ accountGeneration: 3, selectedMap: 'zesty' }));
    await page.locator('.v2-map-thumb[alt="Zestafona map"]').waitFor({ state: 'attached' });
    assert.equal(await page.getByRole('combobox', { name: 'Operations map' }).inputValue(), 'zesty');

    const broken = await openMaps(t, {
      commands: { roost_maps_snapshot: rejection({ code: 'maps_unavailable', message: '', retryable: true }) },
    });
    await broken.page.getByText('Map unavailable').waitFor();
    await broken.page.getByText('Map data could not be read.').waitFor();
  });

  pageTest('Fit map follows the camera: enabled after a zoom, disabled again once fitted', async (t) => {
    const app = await openMaps(t, {
      commands: { roost_maps_snapshot: () => mapsView({ imageryAvailable: false }) },
    });
    const { page } = app;
    const fit = page.getByRole('button', { name: 'Fit map' });
    await page.locator('.v2-map-plane').waitFor();
    assert.equal(await fit.isDisabled(), true);
    const box = await page.locator('.v2-map-viewport').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -200);
    await page.waitForFunction(() => !document.querySelector('.v2-ops-actions button').disabled);
    assert.equal(await fit.getAttribute('title'), 'Return the map to its default view');
    await fit.click();
    await page.waitForFunction(() => document.querySelector('.v2-ops-actions button').disabled);
    // Without map pictures no tile is asked for.
    assert.deepEqual(app.requests.filter((url) => url.includes('/tiles/')), []);
  });

  pageTest('zooming across levels keeps at most 8 tiles loading and the queue within its bound, then every visible tile is ready', async (t) => {
    const app = await openMaps(t, { viewport: { width: 1440, height: 900 } });
    const { page } = app;
    const served = await serveTiles(app, 40);
    await page.locator('.v2-map-tile').first().waitFor({ state: 'attached' });
    // Every change of the queue's figures is recorded in the page.
    await page.evaluate(() => {
      window.__tileSamples = [];
      const layer = document.querySelector('.v2-map-tiles');
      new MutationObserver(() => {
        const d = layer.dataset;
        window.__tileSamples.push([+d.queueSize, +d.queuePending, +d.queueInflight, +d.visible]);
      }).observe(layer, { attributes: true });
    });
    const box = await page.locator('.v2-map-viewport').boundingBox();
    await page.mouse.move(box.x + box.width * 0.4, box.y + box.height * 0.45);
    for (let i = 0; i < 24; i += 1) {
      await page.mouse.wheel(0, -120);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    }
    for (let i = 0; i < 10; i += 1) {
      await page.mouse.wheel(0, 120);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    }
    await page.waitForFunction(() => {
      const d = document.querySelector('.v2-map-tiles').dataset;
      return d.queuePending === '0' && Number(d.visible) > 0 && d.ready === d.visible;
    }, undefined, { timeout: 20_000 });
    const samples = await page.evaluate(() => window.__tileSamples);
    assert.ok(samples.length > 50, 'the zoom changed the queue often');
    for (const [size, pending, inflight, visible] of samples) {
      assert.ok(inflight <= 8, `in flight ${inflight}`);
      assert.ok(size <= 300 + pending + visible, `queue ${size} beyond ${pending} pending and ${visible} visible`);
    }
    const levels = new Set(served.filter((url) => url.includes('/tiles/')).map((url) => url.split('/tiles/')[1].split('/')[1]));
    assert.ok(levels.size >= 3, `tiles of several levels were asked for: ${[...levels]}`);
    const stats = await tileStats(page);
    assert.equal(stats.ready, stats.visible);
  });

  pageTest('a tile that keeps failing is asked for three times and stays hidden', async (t) => {
    const app = await openMaps(t, { clock: true });
    const { page } = app;
    await app.context.route(/\/(tiles|maps)\//, (route) => route.fulfill({ status: 404, body: 'no' }));
    await page.locator('.v2-map-tile').first().waitFor({ state: 'attached' });
    await page.clock.runFor(2000);
    await page.waitForFunction(() => document.querySelector('.v2-map-tiles').dataset.queuePending === '0');
    // Counted from every request the page made: the first attempts can leave
    // before the route above is in place.
    const made = new Map();
    for (const url of app.requests) if (url.includes('/tiles/')) made.set(url, (made.get(url) ?? 0) + 1);
    const tiles = [...made];
    assert.ok(tiles.length > 0);
    for (const [url, count] of tiles) assert.equal(count, 3, url);
    assert.equal(await page.locator('.v2-map-tile.is-ready').count(), 0);
  });
});

const weapons = [{ id: 'mortar', name: 'Mortar', trajectories: ['low', 'high'], minRangeMetres: 50, maxRangeMetres: 1200 }];
const solved = (request) => ({
  state: 'estimate', distanceMetres: 812.4, bearingDegrees: 91.26, elevationLabel: '1210 MIL',
  terrainDeltaMetres: request.terrainDeltaMetres, modelAngleDegrees: null, flightTimeSeconds: 14.04, qualification: 'Reference only.',
});

describe('maps page inspection and artillery', () => {
  pageTest('a click in Inspect mode lists the features near it, and a marker opens its facts', async (t) => {
    const app = await openMaps(t, { commands: { roost_maps_snapshot: () => mapsView({ imageryAvailable: false }) } });
    const { page } = app;
    await page.locator('.v2-map-plane').waitFor();
    const box = await page.locator('.v2-map-plane').boundingBox();
    // 16 screen pixels right of the marker: off its button, within the 18-pixel reach.
    await page.mouse.click(box.x + 0.8 * box.width + 16, box.y + 0.8 * box.height);
    const panel = page.getByLabel('Map feature inspection');
    await panel.getByRole('heading', { name: 'Map features' }).waitFor();
    assert.deepEqual(await panel.locator('li').allTextContents(), ['South spawn']);
    await panel.getByText('Showing 1–1 of 1.').waitFor();
    await panel.getByRole('button', { name: 'Close inspection' }).click();
    assert.equal(await panel.isHidden(), true);
    await page.getByRole('button', { name: 'North spawn · Spawns' }).click();
    await panel.getByRole('heading', { name: 'Map feature' }).waitFor();
    await panel.getByText('Layer: Spawns').waitFor();
    await panel.getByText('Map position 20.0%, 20.0%').waitFor();
  });

  pageTest('weapon and target clicks ask the solver; a bad height difference is refused before it', async (t) => {
    const app = await openMaps(t, {
      commands: {
        roost_maps_snapshot: () => mapsView({ imageryAvailable: false, artillery: weapons }),
        roost_artillery_solve: (args) => solved(args.request),
      },
    });
    const { page } = app;
    await page.getByRole('combobox', { name: 'Artillery weapon' }).waitFor();
    await page.getByText('Flatter arc, shorter flight time.').waitFor();
    const box = await page.locator('.v2-map-plane').boundingBox();
    await page.getByRole('button', { name: 'Weapon', exact: true }).click();
    await page.mouse.click(box.x + 0.25 * box.width, box.y + 0.5 * box.height);
    await page.getByRole('button', { name: 'Target', exact: true }).click();
    await page.mouse.click(box.x + 0.75 * box.width, box.y + 0.5 * box.height);
    await page.locator('.v2-ops-cell', { hasText: 'Distance' }).getByText('812 m').waitFor();
    await page.locator('.v2-ops-cell', { hasText: 'Bearing' }).getByText('91.3°').waitFor();
    await page.locator('.v2-ops-cell', { hasText: 'Model angle' }).getByText('Unavailable').waitFor();
    const calls = app.shell.callsOf('roost_artillery_solve').map((c) => c.args.request);
    const last = calls.at(-1);
    assert.equal(last.map, 'bakurani');
    assert.equal(last.weapon, 'mortar');
    assert.ok(Math.abs(last.gun[0] - 0.25) < 0.01 && Math.abs(last.target[0] - 0.75) < 0.01);
    assert.equal(last.terrainDeltaMetres, null);
    assert.ok(calls.some((c) => c.gun[0] === 0 && c.target[0] === 1 && c.target[1] === 0), 'the map was calibrated');
    await page.getByLabel('Weapon marker, draggable').waitFor();

    const before = app.shell.callsOf('roost_artillery_solve').length;
    await page.getByText('Terrain & flight').click();
    await page.getByLabel('Manual target minus gun elevation in metres').fill('0.05');
    await page.getByLabel('Manual target minus gun elevation in metres').press('Tab');
    await page.getByText('Enter a height difference between -10,000 and 10,000 metres.').waitFor();
    assert.equal(app.shell.callsOf('roost_artillery_solve').length, before);
    await page.getByLabel('Manual target minus gun elevation in metres').fill('12.5');
    await page.getByLabel('Manual target minus gun elevation in metres').press('Tab');
    await page.locator('.v2-ops-cell', { hasText: 'Target ΔZ' }).getByText('12.5 m').waitFor();
    const manual = app.shell.callsOf('roost_artillery_solve').at(-1).args.request;
    assert.equal(manual.terrainDeltaMetres, 12.5);
    assert.equal(manual.terrainSource, 'Manual measured input');
  });
});
