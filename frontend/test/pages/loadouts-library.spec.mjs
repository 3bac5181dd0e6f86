// The loadout library lists in headless Chromium: search and paging across
// cursors, the empty states, the two-step delete and link rotation with their
// nonces, import of malformed and oversized files, export names, and opening
// a card in the builder.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest } from './harness.mjs';
import { builderView, emptyDocument, libraryCard, libraryView, standInLibrary } from './loadouts-fixtures.mjs';

async function openLibrary(t, { route = 'my-loadouts', library, commands = {}, ...options } = {}) {
  const app = await openApp(t, { route, commands: { ...library.handlers(), ...commands }, ...options });
  await app.page.locator('.v2-library').waitFor();
  return { app, page: app.page };
}

const names = (page) => page.locator('.v2-library-name').allTextContents();

describe('loadout library', () => {
  pageTest('searches and pages across cursors, merging repeated cards', async (t) => {
    const cards = ['a', 'b', 'c', 'd', 'e'].map((id) => libraryCard(id, { name: id === 'e' ? 'Sniper e' : `Kit ${id}` }));
    const library = standInLibrary(cards);
    const { app, page } = await openLibrary(t, { library });
    assert.deepEqual(await names(page), ['Kit a', 'Kit b']);
    assert.deepEqual(app.shell.callsOf('roost_library_list')[0].args, { kind: 'mine', query: '', cursor: null });

    await page.getByRole('button', { name: 'Load more' }).click();
    await page.locator('.v2-library-name', { hasText: 'Kit d' }).waitFor();
    assert.deepEqual(app.shell.callsOf('roost_library_list')[1].args, { kind: 'mine', query: '', cursor: '2' });

    // A page that repeats a shown card keeps it once, in its place, with the newer content.
    app.shell.handle('roost_library_list', () => libraryView('mine', [libraryCard('b', { name: 'Kit b renamed' }), cards[4]]));
    await page.getByRole('button', { name: 'Load more' }).click();
    await page.locator('.v2-library-name', { hasText: 'Sniper e' }).waitFor();
    assert.deepEqual(await names(page), ['Kit a', 'Kit b renamed', 'Kit c', 'Kit d', 'Sniper e']);
    assert.equal(await page.getByRole('button', { name: 'Load more' }).isHidden(), true);

    app.shell.handle('roost_library_list', library.handlers().roost_library_list);
    const search = page.getByRole('searchbox', { name: 'Search My Loadouts' });
    await search.pressSequentially('zzz');
    await page.getByRole('heading', { name: 'No matches' }).waitFor();
    const searches = app.shell.callsOf('roost_library_list').filter((call) => call.args.query !== '');
    assert.deepEqual(searches.map((call) => call.args.query), ['zzz'], 'typing is debounced into one search');
    await page.getByRole('button', { name: 'Clear search' }).click();
    await page.locator('.v2-library-name', { hasText: 'Kit a' }).waitFor();
    assert.deepEqual(await names(page), ['Kit a', 'Kit b']);
  });

  pageTest('delete and link rotation go through the confirmation with its nonce', async (t) => {
    const library = standInLibrary([libraryCard('a', { visibility: 'unlisted' }), libraryCard('b')], { pageSize: 10 });
    const { app, page } = await openLibrary(t, { library });

    await page.getByRole('button', { name: 'Manage loadout Kit b' }).click();
    const manage = page.locator('dialog.v2-manage[open]');
    assert.equal(await manage.getByRole('button', { name: 'Copy viewer link' }).isDisabled(), true);
    assert.equal(await manage.getByRole('button', { name: 'Revoke & replace link' }).isDisabled(), true);
    await manage.getByRole('button', { name: 'Delete loadout' }).click();
    const confirm = page.locator('dialog[open]', { hasText: 'Really delete b?' });
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });
    assert.equal(app.shell.callsOf('roost_library_delete').length, 0, 'a cancelled confirmation sends nothing');

    await manage.getByRole('button', { name: 'Delete loadout' }).click();
    await page.locator('dialog[open]', { hasText: 'Really delete b?' }).getByRole('button', { name: 'Delete loadout' }).click();
    await app.shell.waitForCalls('roost_library_delete');
    assert.deepEqual(app.shell.callsOf('roost_library_delete')[0].args, { id: 'b', confirmationNonce: 'nonce-2' });
    await manage.waitFor({ state: 'detached' });
    assert.deepEqual(await names(page), ['Kit a']);

    await page.getByRole('button', { name: 'Manage loadout Kit a' }).click();
    assert.equal(await manage.getByRole('button', { name: 'Revoke & replace link' }).isDisabled(), false);
    await manage.getByRole('button', { name: 'Revoke & replace link' }).click();
    await page.locator('dialog[open]', { hasText: 'Replace unlisted link?' }).getByRole('button', { name: 'Replace link' }).click();
    await manage.getByText(/^New link created; the old one no longer works\./).waitFor();
    assert.deepEqual(app.shell.callsOf('roost_library_rotate_token')[0].args, { id: 'a', confirmationNonce: 'nonce-3' });
    assert.equal(await manage.getByRole('textbox', { name: 'Viewer link' }).inputValue(), 'https://loadouts.example.test/v/new-token');
  });

  pageTest('import shows the reason a malformed or oversized file is refused', async (t) => {
    const library = standInLibrary([libraryCard('a')]);
    const { page } = await openLibrary(t, { library });
    const importFile = async (name, text) => {
      const chooser = page.waitForEvent('filechooser');
      await page.getByRole('button', { name: 'Import loadout file' }).click();
      await (await chooser).setFiles({ name, mimeType: 'application/json', buffer: Buffer.from(text) });
    };
    const cases = [
      ['broken.json', '{"name": ', 'Loadout document is not JSON at line 1 column 2.'],
      ['huge.json', JSON.stringify({ name: 'Huge', description: 'x'.repeat(300_000) }), 'Loadout document exceeds byte limit.'],
      ['good.tarnock-loadout.json', JSON.stringify({ ...emptyDocument(), name: '  Field kit ' }), 'Imported Field kit.'],
    ];
    for (const [name, text, message] of cases) {
      await importFile(name, text);
      await page.locator('.v2-library-status', { hasText: message }).waitFor();
    }
    await page.locator('.v2-library-name', { hasText: 'Field kit' }).waitFor();
    assert.equal(await page.locator('input[type="file"]').count(), 0, 'the chooser leaves the page');
  });

  // A card's four actions stand in a row or two above two, never three and
  // one, at every window width from the minimum to 1440, the Players dock
  // closed or open.
  pageTest('a card\'s four actions are never three and one', async (t) => {
    const library = standInLibrary([libraryCard('a', { name: 'Ridge recon kit' }), libraryCard('b'), libraryCard('c')], { pageSize: 10 });
    const { page } = await openLibrary(t, { library, reducedMotion: 'reduce' });
    await page.locator('.v2-library-card').first().waitFor();
    const ragged = [];
    const widths = [];
    for (let width = 980; width <= 1440; width += 20) widths.push(['closed', width]);
    for (let width = 980; width <= 1440; width += 20) widths.push(['open', width]);
    for (const [dock, width] of widths) {
      if (dock === 'open' && width === 980) {
        await page.locator('.v2-players-button').click();
        await page.waitForFunction(() => document.body.classList.contains('social-dock-open'));
      }
      await page.setViewportSize({ width, height: 820 });
      const rows = await page.locator('.v2-library-actions').first().evaluate(async (actions) => {
        await new Promise(requestAnimationFrame);
        const tops = [...actions.children].map((button) => Math.round(button.getBoundingClientRect().top));
        return [...new Set(tops)].map((top) => tops.filter((t) => t === top).length);
      });
      if (!['4', '2,2'].includes(rows.join())) ragged.push(`${width}, dock ${dock}: ${rows.join(' + ')}`);
    }
    assert.deepEqual(ragged, []);
  });

  pageTest('export offers a cleaned file name', async (t) => {
    const library = standInLibrary([libraryCard('a', { name: '../Recon: kit?' })]);
    const { app, page } = await openLibrary(t, { library, commands: { roost_library_export: () => '{"name":"x"}' } });
    await page.getByRole('button', { name: 'Export loadout ../Recon: kit?' }).click();
    assert.deepEqual(await app.shell.download(), { name: '__Recon_ kit_.tarnock-loadout.json', text: '{"name":"x"}' });
    await page.getByText('Download requested: __Recon_ kit_.tarnock-loadout.json').waitFor();
  });

  pageTest('a community card shows its facts and opens read-only in the builder', async (t) => {
    const library = standInLibrary([libraryCard('p', { name: 'Public kit', ownerName: 'Warden', visibility: 'public', syncStatus: 'synced', primaryItemId: 'rifle' })], { kind: 'community' });
    const document = emptyDocument({ id: 'p', name: 'Public kit' });
    const { app, page } = await openLibrary(t, {
      route: 'community',
      library,
      commands: { roost_library_open: () => builderView(document, { readOnly: true, persisted: true, visibility: 'public' }) },
    });
    await page.getByText('By Warden · Cloud synced').waitFor();
    await page.locator('.v2-library-facts dd', { hasText: 'AK-74' }).waitFor();
    assert.deepEqual(await page.locator('.v2-library-facts dd').allTextContents(), ['AK-74', 'Unknown', '3.30 kg', 'Unknown']);
    assert.equal(await page.getByRole('button', { name: 'Manage loadout Public kit' }).count(), 0);
    await page.getByRole('button', { name: 'View loadout Public kit' }).click();
    await page.locator('.v2-builder.is-read-only').waitFor();
    assert.equal(app.shell.callsOf('roost_builder_new').length, 0, 'the staged view is shown instead of a new draft');
    assert.equal(await page.getByRole('textbox', { name: 'Loadout name' }).inputValue(), 'Public kit');
  });

  pageTest('an empty community list points to My Loadouts', async (t) => {
    const { page } = await openLibrary(t, { route: 'community', library: standInLibrary([], { kind: 'community' }) });
    await page.getByRole('heading', { name: 'No public loadouts yet' }).waitFor();
    await page.getByRole('button', { name: 'Open My Loadouts' }).click();
    await page.getByRole('heading', { name: 'My Loadouts' }).waitFor();
    await page.getByRole('heading', { name: 'No loadouts yet' }).waitFor();
  });
});
