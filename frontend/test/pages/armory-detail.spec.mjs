// The armory's preview card and detail dialog in headless Chromium: where the
// preview is placed beside, across from, above or below its item and how it is
// kept inside the window; the detail's related chips (compatible magazines,
// the weapon's ammunition, the weapons an attachment fits), their limit of 12,
// and a chip that takes the page to its item.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest } from './harness.mjs';

// Native records; the slugs of the rifles and the magazines are those of the
// stored snapshot, so their `slot` and `fits` come from it.
function record(tab, id, slug, name, extra = {}) {
  return {
    id, slug, name, tab, category: 'Item', subcategory: 'General', subtitle: '', description: '', calibre: null,
    calibreLabel: null, role: null, price: 100, weight: 1, gridSize: [1, 1], amount: null, maxStack: 1, vehicleStack: null,
    inVendor: true, wip: false, assetUrl: null, facts: [], ...extra,
  };
}

const rifles = [
  record('weapons', 'Id.Item.M4', 'm4', 'M4 carbine', { calibre: '556mm', calibreLabel: '5.56mm' }),
  record('weapons', 'Id.Item.HK416', 'hk416', 'HK416 rifle', { calibre: '556mm', calibreLabel: '5.56mm' }),
  record('weapons', 'Id.Item.AKM', 'akm', 'AKM rifle', { calibre: '762mm', calibreLabel: '7.62mm' }),
  ...Array.from({ length: 27 }, (_, i) => record('weapons', `Id.Bench.W${i}`, `bench-weapon-${i}`, `Filler weapon ${i}`)),
];
const attachments = [
  ['Id.Item.STANAG20RNDMagazine', 'stanag-20', 'STANAG 20'],
  ['Id.Item.STANAG30RNDMagazine', 'stanag-30', 'STANAG 30'],
  ['Id.Item.AKM30RNDMagazine', 'akm-30', 'AKM 30'],
  ['Id.Item.PMAG30RNDMagazine', 'pmag-30', 'PMAG 30'],
  ['Id.Item.556mmSuppressor', '5-56mm-suppressor', '5.56 suppressor'],
].map(([id, slug, name]) => record('attachments', id, slug, name));
const rounds = [
  ...Array.from({ length: 14 }, (_, i) => record('ammunition', `Id.Bench.R${i}`, `bench-round-${i}`, `5.56 round ${i}`, { calibre: '556mm' })),
  record('ammunition', 'Id.Bench.R762', 'bench-round-762', '7.62 round', { calibre: '762mm' }),
];

function catalogQuery() {
  const byTab = { weapons: rifles, attachments, ammunition: rounds };
  const tabs = Object.entries(byTab).map(([id, items]) => ({ id, label: id[0].toUpperCase() + id.slice(1), count: items.length }));
  return ({ query }) => {
    const items = byTab[query.tab] ?? [];
    const from = query.cursor ? Number(query.cursor) : 0;
    const to = from + query.limit;
    return {
      items: items.slice(from, to),
      nextCursor: to < items.length ? String(to) : null,
      sourceVersion: '2026.12.1',
      tabs: !query.cursor && query.tab === 'weapons' ? tabs : [],
      subcategories: [],
    };
  };
}

async function openArmory(t, viewport) {
  const app = await openApp(t, { route: 'armory', viewport, reducedMotion: 'reduce', commands: { roost_catalog_query: catalogQuery() } });
  await app.page.locator('.v2-armory-count').waitFor();
  return app.page;
}

// Shows the preview of `item` through its focus listener (a real focus would
// scroll the item first) and answers the boxes of the item and the preview and
// the window's size.
async function previewOf(page, item) {
  // Rows still settling move the item: it is focused once it stays put.
  await item.evaluate(async (element) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    for (let last = NaN, still = 0, i = 0; still < 3 && i < 600; i += 1) {
      await frame();
      const top = element.getBoundingClientRect().top;
      still = top === last ? still + 1 : 0;
      last = top;
    }
    element.dispatchEvent(new FocusEvent('focus'));
  });
  const preview = page.locator('.v2-armory-preview');
  await preview.waitFor({ state: 'visible' });
  // Its picture arrives (or the product mark stands in) and it is placed
  // again at its final size.
  await preview.locator('.v2-armory-picture[data-picture]').waitFor();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return {
    item: await item.boundingBox(),
    preview: await preview.boundingBox(),
    window: await page.evaluate(() => ({ width: window.innerWidth, height: window.innerHeight })),
  };
}

// Scrolls the page's stage until the top of `item` is `y` px from the top of
// the window.
const placeAt = (item, y) =>
  item.evaluate((element, top) => document.querySelector('.v2-stage').scrollBy(0, element.getBoundingClientRect().top - top), y);

const near = (actual, expected, what) => assert.ok(Math.abs(actual - expected) <= 1, `${what}: ${actual} is not ${expected}`);

describe('armory preview and detail', () => {
  pageTest('the preview sits beside its item, across when it would leave the window, and stays inside it', async (t) => {
    const page = await openArmory(t, { width: 1440, height: 900 });
    const cards = page.locator('.v2-armory-grid > button');

    await placeAt(cards.first(), 100);
    const first = await previewOf(page, cards.first());
    near(first.preview.width, 340, 'width on a wide window');
    near(first.preview.x, first.item.x + first.item.width + 14, 'to the right of the first card');
    near(first.preview.y, first.item.y - 28, 'top 28 px above the card');

    // The last card of the first row has no room on its right.
    const rowTops = await cards.evaluateAll((all) => all.map((card) => card.getBoundingClientRect().top));
    const lastInRow = rowTops.filter((top) => top === rowTops[0]).length - 1;
    const right = await previewOf(page, cards.nth(lastInRow));
    near(right.preview.x, right.item.x - 14 - 340, 'to the left of the last card in the row');

    // Near the bottom of the window the top is held 14 px above its bottom edge.
    await placeAt(cards.nth(27), 860);
    const low = await previewOf(page, cards.nth(27));
    assert.ok(low.item.y - 28 + low.preview.height > low.window.height - 14, 'the case needs a card this low');
    near(low.preview.y, low.window.height - 14 - low.preview.height, 'kept 14 px above the bottom');

    // Near the top of the window it is held 14 px below the top edge.
    await placeAt(cards.nth(lastInRow + 1), 20);
    const high = await previewOf(page, cards.nth(lastInRow + 1));
    assert.ok(high.item.y - 28 < 14, 'the case needs a card this high');
    near(high.preview.y, 14, 'kept 14 px below the top');
  });

  pageTest('on a narrow window the preview goes below its item, or above it when there is room', async (t) => {
    const page = await openArmory(t, { width: 360, height: 900 });
    const rows = page.locator('.v2-armory-list > button');

    await placeAt(rows.nth(2), 100);
    const below = await previewOf(page, rows.nth(2));
    near(below.preview.width, 360 - 28, 'width on a narrow window');
    near(below.preview.x, Math.min(Math.max(below.item.x, 14), 360 - 14 - below.preview.width), 'at the row\'s left, inside the margins');
    assert.ok(below.item.y - 14 - below.preview.height < 14, 'the case needs a row without room above');
    near(below.preview.y, below.item.y + below.item.height + 14, 'below the row');

    await placeAt(rows.nth(20), 860);
    const above = await previewOf(page, rows.nth(20));
    assert.ok(above.item.y - 14 - above.preview.height >= 14, 'the case needs room above');
    near(above.preview.x, below.preview.x, 'at the row\'s left again');
    near(above.preview.y, above.item.y - 14 - above.preview.height, 'above the row');
  });

  pageTest('related chips list magazines, ammunition and fitting weapons, and a chip opens its item', async (t) => {
    const page = await openArmory(t, { width: 1440, height: 900 });
    const detail = page.locator('dialog.v2-armory-detail[open]');
    const chipsOf = (title) => detail.locator('.v2-armory-related', { has: page.getByRole('heading', { name: title }) }).locator('.v2-chip');

    await page.getByRole('button', { name: 'Open M4 carbine' }).click();
    await detail.getByRole('heading', { name: 'M4 carbine' }).waitFor();
    assert.deepEqual(await detail.locator('.v2-armory-related h3').allTextContents(), ['Compatible magazines', 'Source ammunition']);
    assert.deepEqual(await chipsOf('Compatible magazines').allTextContents(), ['STANAG 20', 'STANAG 30', 'PMAG 30'],
      'magazines whose fits name the rifle, in catalog order; not the muzzle device');
    assert.deepEqual(await chipsOf('Source ammunition').allTextContents(), Array.from({ length: 12 }, (_, i) => `5.56 round ${i}`),
      'rounds of the rifle\'s calibre, at most 12');

    await chipsOf('Compatible magazines').nth(1).click();
    await detail.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('combobox', { name: 'Equipment category' }).inputValue(), 'attachments');
    assert.equal(await page.getByRole('combobox', { name: 'Equipment subcategory' }).inputValue(), 'all');
    assert.equal(await page.getByRole('searchbox', { name: 'Search Armory' }).inputValue(), 'STANAG 30');
    assert.equal(await page.locator('.v2-armory-count').textContent(), '1 record · equipment database 2026.12.1');
    assert.deepEqual(await page.locator('.v2-armory-grid > button').evaluateAll((all) => all.map((b) => b.dataset.id)),
      ['Id.Item.STANAG30RNDMagazine']);

    // An attachment lists the weapons it fits; choosing one goes back to weapons.
    await page.getByRole('searchbox', { name: 'Search Armory' }).fill('suppressor');
    await page.getByRole('button', { name: 'Open 5.56 suppressor' }).click();
    await detail.getByRole('heading', { name: '5.56 suppressor' }).waitFor();
    assert.deepEqual(await detail.locator('.v2-armory-related h3').allTextContents(), ['Fits']);
    assert.deepEqual(await chipsOf('Fits').allTextContents(), ['M4 carbine', 'HK416 rifle']);
    await chipsOf('Fits').nth(1).click();
    await detail.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('combobox', { name: 'Equipment category' }).inputValue(), 'weapons');
    assert.equal(await page.getByRole('searchbox', { name: 'Search Armory' }).inputValue(), 'HK416 rifle');
    assert.equal(await page.locator('.v2-armory-count').textContent(), '1 record · equipment database 2026.12.1');

    // A record with neither fits nor a calibre has no related section.
    await page.getByRole('searchbox', { name: 'Search Armory' }).fill('filler weapon 3');
    await page.getByRole('button', { name: 'Open Filler weapon 3' }).click();
    await detail.getByRole('heading', { name: 'Filler weapon 3' }).waitFor();
    assert.equal(await detail.locator('.v2-armory-related').count(), 0);
  });
});
