// The reference map's weapon and target markers in headless Chromium: a drag
// moves its point and asks for one new solution on release, a short press
// moves nothing, and holding a dragged marker near an edge pans the map under
// it. Also the map's legend popover and zoom group.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest } from './harness.mjs';
import { mapsView, openRoomPage, roomServer } from './operations-fixtures.mjs';

const weapons = [{ id: 'mortar', name: 'Mortar', trajectories: ['low', 'high'] }];
const isCalibration = (request) => request.gun[0] === 0 && request.gun[1] === 0 && request.target[0] === 1 && request.target[1] === 0;

async function openMaps(t, { commands = {}, ...options } = {}) {
  const app = await openApp(t, {
    route: 'maps',
    ...options,
    commands: {
      roost_maps_snapshot: () => mapsView({ artillery: weapons }),
      roost_maps_apply_scoped: () => mapsView({ artillery: weapons }),
      roost_artillery_solve: ({ request }) => ({
        state: 'estimate', distanceMetres: isCalibration(request) ? 4000 : 812, bearingDegrees: 91.5, elevationLabel: '1200 MIL',
        terrainDeltaMetres: null, modelAngleDegrees: null, flightTimeSeconds: null, qualification: 'Table reading.',
      }),
      ...commands,
    },
  });
  await app.page.locator('.v2-map-plane').waitFor();
  return app;
}

// The solver requests for placed points (calibration left out).
const solves = (app) => app.shell.callsOf('roost_artillery_solve').map((c) => c.args.request).filter((r) => !isCalibration(r));

async function clickMap(page, [x, y]) {
  const box = await page.locator('.v2-map-plane').boundingBox();
  await page.mouse.click(box.x + x * box.width, box.y + y * box.height);
}

// Measured in the page in one step: the markers are drawn again as answers arrive.
function centreOf(locator) {
  return locator.evaluate((node) => {
    const box = node.getBoundingClientRect();
    return [box.x + box.width / 2, box.y + box.height / 2];
  });
}

async function placePoints(app, gun, target) {
  const { page } = app;
  await page.getByRole('button', { name: 'Weapon', exact: true }).click();
  await clickMap(page, gun);
  await page.getByRole('button', { name: 'Target', exact: true }).click();
  await clickMap(page, target);
  await page.getByRole('button', { name: 'Inspect', exact: true }).click();
  await page.locator('.v2-ops-step', { hasText: 'Weapon and target placed.' }).waitFor();
  await page.locator('.v2-ops-grid').waitFor();
}

const near = (a, b, tolerance = 0.004) => assert.ok(Math.abs(a - b) < tolerance, `${a} is near ${b}`);

describe('weapon and target markers', () => {
  pageTest('a drag moves its point and solves once on release; a short press moves nothing', async (t) => {
    const app = await openMaps(t);
    const { page } = app;
    await placePoints(app, [0.3, 0.5], [0.6, 0.5]);
    const placed = solves(app).length;
    const plane = await page.locator('.v2-map-plane').boundingBox();
    const weapon = page.getByRole('button', { name: 'Weapon marker, draggable' });
    assert.equal(await page.getByRole('button', { name: 'Target marker, draggable' }).count(), 1);

    // Four pixels is still a press.
    let [x, y] = await centreOf(weapon);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 4, y, { steps: 2 });
    await page.mouse.up();
    assert.equal(solves(app).length, placed, 'a press asks for no solution');
    const [again] = await centreOf(weapon);
    near(again, x, 0.5);

    // A drag of 60 pixels right and 30 down.
    [x, y] = await centreOf(weapon);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 30, y + 15, { steps: 5 });
    await page.mouse.move(x + 60, y + 30, { steps: 5 });
    const during = await centreOf(weapon);
    near(during[0], x + 60, 1);
    near(during[1], y + 30, 1);
    assert.equal(solves(app).length, placed, 'no solution while dragging');
    await page.mouse.up();
    await waitForSolves(app, placed + 1);
    const last = solves(app).at(-1);
    near(last.gun[0], 0.3 + 60 / plane.width);
    near(last.gun[1], 0.5 + 30 / plane.height);
    assert.deepEqual(last.target, solves(app)[placed - 1].target, 'the target stays');
    assert.equal(solves(app).length, placed + 1, 'exactly one solution per drag');
    // The marker was drawn again at the new point (the solution's answer may redraw it once more).
    await weapon.waitFor({ state: 'visible' });
    const redrawn = await centreOf(weapon);
    near(redrawn[0], x + 60, 1);
  });

  pageTest('a dragged marker held near the viewport edge pans the map and is carried along', async (t) => {
    const app = await openMaps(t);
    const { page } = app;
    await placePoints(app, [0.5, 0.5], [0.6, 0.4]);
    // Zoomed in, the map is wider than the viewport and can pan.
    for (let i = 1; i <= 3; i += 1) {
      await page.getByRole('button', { name: 'Zoom in' }).click();
      await page.waitForFunction(
        (m) => Math.abs(Number(/scale\(([\d.]+)\)/.exec(document.querySelector('.v2-map-plane').style.transform)?.[1]) - m) < 1e-6,
        1.4 ** i,
      );
    }
    const placed = solves(app).length;
    const viewport = await page.locator('.v2-map-viewport').boundingBox();
    const transformBefore = await page.locator('.v2-map-plane').evaluate((node) => node.style.transform);
    const target = page.getByRole('button', { name: 'Target marker, draggable' });
    const [x, y] = await centreOf(target);
    const edgeX = viewport.x + viewport.width - 6;
    // Where the edge lies on the map before anything pans: the pan may begin
    // while the pointer is still on its way there, on a busy machine well before.
    const startBox = await page.locator('.v2-map-plane').boundingBox();
    const reached = (edgeX - startBox.x) / startBox.width;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(edgeX, y, { steps: 8 });
    // Held still, the map keeps panning left under the pointer.
    await page.waitForFunction((before) => {
      const tx = (transform) => Number(/translate\((-?[\d.]+)px/.exec(transform)?.[1]);
      return tx(document.querySelector('.v2-map-plane').style.transform) < tx(before) - 60;
    }, transformBefore);
    await page.mouse.up();
    await waitForSolves(app, placed + 1);
    const last = solves(app).at(-1);
    assert.ok(last.target[0] > reached + 0.01, `the point was carried east of where the pointer first reached (${last.target[0]} > ${reached})`);
    assert.ok(last.target[0] <= 1, 'the point stays inside the map');
    near(last.target[1], 0.4, 0.01);
    // The marker sits under the pointer again, once the redraw after the
    // solution's answer is in.
    await page.waitForFunction((at) => {
      const node = document.querySelector('[aria-label="Target marker, draggable"]');
      const box = node?.getBoundingClientRect();
      return Boolean(box) && Math.abs(box.x + box.width / 2 - at) < 2;
    }, edgeX, { timeout: 5000 }).catch(() => {});
    const [markerX] = await centreOf(target);
    near(markerX, edgeX, 2);
  });
});

async function waitForSolves(app, count) {
  const deadline = Date.now() + 5000;
  while (solves(app).length < count) {
    if (Date.now() > deadline) throw new Error(`expected ${count} solutions, saw ${solves(app).length}`);
    await app.shell.waitForCalls('roost_artillery_solve', app.shell.callsOf('roost_artillery_solve').length + 1, 5000);
  }
}

describe('reference map chrome', () => {
  pageTest('the legend popover opens and closes from its button and lists the nine samples', async (t) => {
    const app = await openMaps(t);
    const { page } = app;
    const button = page.getByRole('button', { name: 'LEGEND' });
    assert.equal(await button.getAttribute('aria-expanded'), 'false');
    const legend = page.getByRole('region', { name: 'Map legend' });
    assert.equal(await legend.isVisible(), false);
    await button.click();
    await legend.waitFor();
    assert.equal(await button.getAttribute('aria-expanded'), 'true');
    const rows = await legend.locator('.v2-legend-row').evaluateAll((nodes) => nodes.map((row) => ({
      title: row.querySelector('strong').textContent,
      note: row.querySelector('.v2-legend-note').textContent,
      picture: row.querySelector('img')?.getAttribute('src') ?? null,
      badge: row.querySelector('.v2-legend-sample').textContent,
    })));
    assert.deepEqual(rows, [
      { title: 'Tower', note: 'A tower from the Towers layer.', picture: '/map-markers/hi/tower@1x.webp', badge: '' },
      { title: 'Spawn', note: 'A spawn board from the Spawns layer.', picture: '/map-markers/hi/svg/spawn_board.svg', badge: '' },
      { title: 'Safe zone', note: 'A safe zone from the Safe Zones layer.', picture: '/map-markers/hi/svg/fob.svg', badge: '' },
      {
        title: 'Ladder · vendor · vehicle · fuel', note: 'One glyph for all four: the layer you switched on says which it is.',
        picture: '/map-markers/hi/svg/warning.svg', badge: '',
      },
      { title: 'Grouped features', note: 'Numbers group nearby features; click to inspect.', picture: null, badge: '7' },
      { title: 'Weapon', note: 'Where you place the gun. Drag to move it.', picture: null, badge: 'W' },
      { title: 'Target', note: 'Where the shot lands. Drag to move it.', picture: null, badge: 'T' },
      { title: 'Settlement or area', note: 'A settlement, industry or terrain outline.', picture: null, badge: '' },
      { title: 'Place name', note: 'Names shown while there is room for them.', picture: null, badge: 'Aa' },
    ]);
    await button.click();
    await legend.waitFor({ state: 'hidden' });
    assert.equal(await button.getAttribute('aria-expanded'), 'false');
    await button.click();
    await legend.waitFor();
    await page.keyboard.press('Escape');
    await legend.waitFor({ state: 'hidden' });
    assert.equal(await button.getAttribute('aria-expanded'), 'false');
  });

  pageTest('the zoom group zooms in and fits the map again', async (t) => {
    const app = await openMaps(t);
    const { page } = app;
    const fitMap = page.getByRole('button', { name: 'Fit map', exact: true });
    assert.equal(await fitMap.isDisabled(), true);
    await page.getByRole('button', { name: 'Zoom in' }).click();
    await page.waitForFunction(() => /scale\(1\.4\)/.test(document.querySelector('.v2-map-plane').style.transform));
    assert.equal(await fitMap.isDisabled(), false);
    await page.getByRole('button', { name: 'Zoom out' }).click();
    await page.getByRole('button', { name: 'Zoom in' }).click();
    await page.getByRole('button', { name: 'Zoom in' }).click();
    await page.getByRole('button', { name: 'Fit the map' }).click();
    await page.waitForFunction(() => /scale\(1\)/.test(document.querySelector('.v2-map-plane').style.transform));
    await page.waitForFunction(() => document.querySelector('.v2-ops-actions button')?.disabled === true);
  });
});

describe('reference map markers and narrow layout', () => {
  pageTest('a drag that starts on a feature marker pans the map and opens nothing; a plain click reads the feature', async (t) => {
    const app = await openMaps(t);
    const { page } = app;
    await page.getByRole('button', { name: 'Zoom in' }).click();
    await page.waitForFunction(() => /scale\(1\.4\)/.test(document.querySelector('.v2-map-plane').style.transform));
    const marker = page.getByRole('button', { name: 'South spawn · Spawns' });
    const before = await page.locator('.v2-map-plane').evaluate((node) => node.style.transform);
    const box = await marker.boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x - 40, y - 30, { steps: 6 });
    await page.mouse.up();
    const after = await page.locator('.v2-map-plane').evaluate((node) => node.style.transform);
    assert.notEqual(after, before, 'the map moved');
    assert.equal(await page.getByRole('heading', { name: 'Map feature' }).count(), 0, 'the drag opened no feature');
    assert.equal(await page.getByRole('heading', { name: 'Map features' }).count(), 0, 'nor an inspection');
    await marker.click();
    await page.getByRole('heading', { name: 'Map feature' }).waitFor();
    await page.locator('.v2-inspect', { hasText: 'Layer: Spawns' }).waitFor();
  });

  pageTest('markers of a layer just switched on arrive animated, one after another', async (t) => {
    const app = await openMaps(t, {
      commands: {
        roost_maps_apply_scoped: (args) => {
          const view = mapsView({ artillery: weapons });
          view.layers.find((l) => l.id === args.action.id).enabled = true;
          return view;
        },
      },
    });
    const { page } = app;
    await page.getByRole('button', { name: 'North spawn · Spawns' }).waitFor();
    assert.equal(await page.locator('.v2-authentic-marker.is-arriving').count(), 0, 'the first drawing does not animate');
    await page.locator('.v2-map-layer', { hasText: 'Towers' }).click();
    await page.getByRole('button', { name: 'Tower A · Towers' }).waitFor();
    const arriving = await page.locator('.v2-authentic-marker.is-arriving').evaluateAll((nodes) =>
      nodes.map((n) => [n.getAttribute('aria-label'), n.style.animationDelay]));
    assert.deepEqual(arriving, [['Tower A · Towers', '0ms']]);
  });

  pageTest('between 781 and 1100 pixels the Layers button opens the layer drawer and the solution opens once both points are placed', async (t) => {
    const app = await openMaps(t, { viewport: { width: 1000, height: 760 } });
    const { page } = app;
    const workspace = page.locator('.v2-ops-workspace');
    const layers = page.getByRole('button', { name: 'Show or hide the map layers' });
    await layers.waitFor();
    assert.equal(await page.locator('.v2-map-tools').isVisible(), false);
    await layers.click();
    await page.locator('.v2-map-tools').waitFor();
    assert.match(await workspace.getAttribute('class'), /layers-collapsed/);
    await layers.click();
    await page.locator('.v2-map-tools').waitFor({ state: 'hidden' });
    const solution = page.locator('details.v2-ops-solution');
    assert.equal(await solution.evaluate((node) => node.open), false);
    await placePoints(app, [0.3, 0.5], [0.6, 0.5]);
    assert.equal(await solution.evaluate((node) => node.open), true);
  });

  // The layout follows the stage the page is given, and so does the solution:
  // an open Players dock beside the default window narrows the stage as a
  // narrow window does.
  pageTest('beside the open Players dock the solution folds as the narrow layout does, and unfolds when the dock closes', async (t) => {
    const app = await openMaps(t);
    const { page } = app;
    const solution = page.locator('details.v2-ops-solution');
    const layers = page.getByRole('button', { name: 'Show or hide the map layers' });
    await page.locator('.v2-map-tools').waitFor();
    assert.equal(await solution.evaluate((node) => node.open), true, 'the wide layout shows the solution');
    await page.locator('.v2-players-button').click();
    await layers.waitFor();
    await page.waitForFunction(() => !document.querySelector('details.v2-ops-solution').open);
    await page.locator('.v2-players-button').click();
    await layers.waitFor({ state: 'hidden' });
    await page.waitForFunction(() => document.querySelector('details.v2-ops-solution').open);
  });

  // The scale keeps to the fitted map picture's corner, clear of its border,
  // whatever room the window gives the map.
  pageTest('the scale lies inside the map picture, clear of its border, at every window size', async (t) => {
    const problems = [];
    for (const viewport of [{ width: 980, height: 660 }, { width: 1280, height: 820 }, { width: 1440, height: 900 }]) {
      const app = await openMaps(t, { viewport, reducedMotion: 'reduce' });
      const { page } = app;
      await page.locator('.v2-map-scale').waitFor();
      const [scale, picture] = await Promise.all(['.v2-map-scale', '.v2-map-plane'].map((selector) =>
        page.locator(selector).evaluate((element) => element.getBoundingClientRect().toJSON())));
      const clear = Math.min(scale.left - picture.left, picture.right - scale.right, scale.top - picture.top, picture.bottom - scale.bottom);
      if (clear < 4) problems.push(`${viewport.width}×${viewport.height}: the scale comes within ${clear} px of the picture's border`);
      await app.context.close();
    }
    assert.deepEqual(problems, []);
  });

  // Bastion's scale stands above its tools at the stage's left: below the
  // picture where the stage is taller than it, over its corner where the
  // picture fills the stage's height, never across its border.
  // The chip and the layers pill at the map's top left give way to the zoom
  // group at its top right: beside the open Players dock, just under the
  // default window, the pill lay under "−" with its count cut.
  pageTest('Bastion\'s map chip and layers pill stand clear of the zoom buttons beside the open dock', async (t) => {
    const app = await openRoomPage(t, roomServer());
    const { page } = app;
    await page.locator('.v2-players-button').click();
    await page.waitForFunction(() => document.body.classList.contains('social-dock-open'));
    const problems = [];
    for (const width of [1251, 1265, 1279, 1280]) {
      await page.setViewportSize({ width, height: 820 });
      await page.waitForFunction(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));
      const [left, zoom] = await Promise.all(['.v2-bn-topleft', '.v2-bn-zoom'].map((selector) =>
        page.locator(selector).evaluate((element) => element.getBoundingClientRect().toJSON())));
      const gap = zoom.left - left.right;
      const cut = await page.locator('.v2-bn-topleft').evaluate((element) =>
        [...element.querySelectorAll('*')].some((child) => child.scrollWidth > child.clientWidth + 1 && getComputedStyle(child).overflow !== 'visible'));
      if (gap < 8 || cut) problems.push(`${width}×820: ${gap < 8 ? `the pill ends ${Math.round(-gap)} px into the zoom group` : 'its text is cut'}`);
    }
    assert.deepEqual(problems, []);
  });

  pageTest('Bastion\'s scale never lies across the map picture\'s border', async (t) => {
    const app = await openRoomPage(t, roomServer());
    const { page } = app;
    const problems = [];
    for (const viewport of [{ width: 980, height: 660 }, { width: 1250, height: 820 }, { width: 1280, height: 820 }, { width: 1440, height: 900 }]) {
      await page.setViewportSize(viewport);
      await page.locator('.v2-bn-bottom > .v2-map-scale').waitFor();
      await page.waitForFunction(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)))));
      const [scale, picture] = await Promise.all(['.v2-bn-bottom > .v2-map-scale', '.v2-map-plane'].map((selector) =>
        page.locator(selector).evaluate((element) => element.getBoundingClientRect().toJSON())));
      const inside = Math.min(scale.left - picture.left, picture.right - scale.right, scale.top - picture.top, picture.bottom - scale.bottom) >= 4;
      const apart = scale.right <= picture.left || scale.left >= picture.right || scale.bottom <= picture.top || scale.top >= picture.bottom;
      if (!inside && !apart) problems.push(`${viewport.width}×${viewport.height}: the scale lies across the picture's border`);
    }
    assert.deepEqual(problems, []);
  });
});
