// The armory in headless Chromium: a catalog of 10,000 items read by tab and
// page and then filtered, searched and paged without further calls; the
// snapshot when the native catalog fails; an item named in the address; the
// preview and its Escape; the detail and its related chips.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, rejection } from './harness.mjs';

const tabs = [
  ['weapons', 'Weapons', 2000], ['attachments', 'Attachments', 3000], ['ammunition', 'Ammunition', 2500],
  ['storage', 'Storage', 2500], ['keycards', 'Keycards', 0],
];

function catalogItem(tab, index) {
  const sub = index % 3 === 0 ? 'heavy' : 'light';
  return {
    id: `${tab}-${index}`, slug: `${tab}-${index}`, name: `${tab.slice(0, 3).toUpperCase()} item ${index}`, tab,
    category: 'Item', subcategory: sub === 'heavy' ? 'Heavy' : 'Light', subtitle: '', description: `Line one\nline two of ${index}`,
    calibre: tab === 'weapons' || tab === 'ammunition' ? (index % 2 ? '556mm' : '762mm') : null,
    calibreLabel: tab === 'weapons' ? (index % 2 ? '5.56mm' : '7.62mm') : null, role: null,
    price: index === 7 ? 0 : index * 10, weight: 1.5, gridSize: [2, 1], amount: null, maxStack: 1, vehicleStack: null,
    inVendor: true, wip: false, assetUrl: null, facts: [],
  };
}

// Pages of 100 per tab, each tab's subcategories on its first page.
function catalogQuery() {
  const byTab = new Map(tabs.map(([id, , count]) => [id, Array.from({ length: count }, (_, i) => catalogItem(id, i))]));
  return ({ query }) => {
    const items = byTab.get(query.tab) ?? [];
    const from = query.cursor ? Number(query.cursor) : 0;
    const to = from + query.limit;
    const first = !query.cursor;
    return {
      items: items.slice(from, to),
      nextCursor: to < items.length ? String(to) : null,
      sourceVersion: '2026.12.1',
      tabs: first && query.tab === 'weapons' ? tabs.map(([id, label, count]) => ({ id, label, count })) : [],
      subcategories: first ? [
        { id: 'Light', label: 'Light', count: items.filter((i) => i.subcategory === 'Light').length },
        { id: 'Heavy', label: 'Heavy', count: items.filter((i) => i.subcategory === 'Heavy').length },
      ] : [],
    };
  };
}

async function openArmory(t, options = {}) {
  const app = await openApp(t, { route: 'armory', commands: { roost_catalog_query: catalogQuery(), ...options.commands }, ...options });
  await app.page.locator('.v2-armory-count').waitFor();
  return { app, page: app.page };
}

const countLine = (page) => page.locator('.v2-armory-count').textContent();

describe('armory', () => {
  pageTest('reads every tab once and then filters 10,000 items in the page', async (t) => {
    const { app, page } = await openArmory(t, { viewport: { width: 1440, height: 900 } });
    assert.equal(await countLine(page), '2,000 records · equipment database 2026.12.1');
    const calls = app.shell.callsOf('roost_catalog_query');
    assert.equal(calls.length, 20 + 30 + 25 + 25, 'each page of each tab once; the empty tab is never asked for');
    assert.ok(calls.every((call) => Object.keys(call.args.query).every((key) => ['tab', 'cursor', 'limit'].includes(key))));
    assert.deepEqual(await page.getByRole('combobox', { name: 'Equipment category' }).locator('option').allTextContents(),
      ['Weapons', 'Attachments', 'Ammunition', 'Storage']);

    assert.equal(await page.locator('.v2-armory-grid > button').count(), 30);
    await page.getByRole('button', { name: 'Load more' }).click();
    assert.equal(await page.locator('.v2-armory-grid > button').count(), 60);

    const search = page.getByRole('searchbox', { name: 'Search Armory' });
    await search.fill('7.62MM');
    assert.equal(await countLine(page), '1,000 records · equipment database 2026.12.1');
    await search.fill('wea item 1999');
    assert.equal(await countLine(page), '1 record · equipment database 2026.12.1');
    await search.fill('');
    await page.getByRole('combobox', { name: 'Equipment subcategory' }).selectOption('Heavy');
    assert.equal(await countLine(page), '667 records · equipment database 2026.12.1');
    await page.getByRole('combobox', { name: 'Equipment category' }).selectOption('storage');
    assert.equal(await page.getByRole('combobox', { name: 'Equipment subcategory' }).inputValue(), 'all');
    assert.equal(await search.getAttribute('placeholder'), 'Search storage');
    await search.fill('wea item');
    await page.getByRole('heading', { name: 'Nothing matches that search' }).waitFor();
    assert.equal(await countLine(page), '0 records · equipment database 2026.12.1');

    await page.getByRole('button', { name: 'List', exact: true }).click();
    await search.fill('sto item 7');
    assert.equal(await page.getByRole('button', { name: 'List', exact: true }).getAttribute('aria-pressed'), 'true');
    await page.locator('.v2-armory-row[data-id="storage-7"]', { hasText: 'Vendor · Free' }).waitFor();
    assert.equal(app.shell.callsOf('roost_catalog_query').length, calls.length, 'filters, search, paging and layout make no call');
  });

  pageTest('falls back to the stored snapshot when the catalog cannot be read', async (t) => {
    const { page } = await openArmory(t, { commands: { roost_catalog_query: rejection({ code: 'catalog_unavailable', message: 'no catalog' }) } });
    assert.match(await countLine(page), /^40 records · saved equipment database 2026-09-07$/);
  });

  pageTest('an item named in the address opens its detail and leaves the address plain', async (t) => {
    const { page } = await openArmory(t, { route: '#/armory?item=ammunition-7' });
    const detail = page.locator('dialog.v2-armory-detail[open]');
    await detail.getByRole('heading', { name: 'AMM item 7' }).waitFor();
    assert.equal(await page.evaluate(() => location.hash), '#/armory');
    assert.equal(await page.getByRole('combobox', { name: 'Equipment category' }).inputValue(), 'ammunition');
    await detail.getByText('Free', { exact: true }).waitFor();
    assert.equal(await detail.locator('.v2-armory-description').textContent(), 'Line one\nline two of 7');
    await detail.getByRole('button', { name: 'Close details' }).click();
    await detail.waitFor({ state: 'detached' });
  });

  pageTest('Escape hides a preview until the pointer leaves the card', async (t) => {
    const { page } = await openArmory(t, { viewport: { width: 1440, height: 900 } });
    const card = page.locator('.v2-armory-grid > button').first();
    const preview = page.locator('.v2-armory-preview');
    await card.hover();
    await preview.waitFor({ state: 'visible' });
    await page.keyboard.press('Escape');
    await preview.waitFor({ state: 'hidden' });
    const box = await card.boundingBox();
    await page.mouse.move(box.x + 20, box.y + 30);
    await page.waitForTimeout(400);
    assert.equal(await preview.isHidden(), true, 'the dismissed card shows nothing while the pointer stays');
    await page.locator('.v2-armory-grid > button').nth(1).hover();
    await preview.waitFor({ state: 'visible' });
  });
});
