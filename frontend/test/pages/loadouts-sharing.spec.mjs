// Sharing the loadout being edited, in headless Chromium: the status each
// answer of the share command leads to (a link copied or not, no link for
// each visibility, a partial success), the chip and the link row that follow
// the confirmed visibility, a saved draft shared without saving again, and a
// redraw in the middle of a request that keeps "Apply sharing" busy.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, rejection } from './harness.mjs';
import { builderView, emptyDocument, itemAnswer } from './loadouts-fixtures.mjs';

const document = emptyDocument({ id: 'kit-1', name: 'Scout kit' });
const readyView = (overrides = {}) => builderView(document, { publicationReady: true, persisted: true, dirty: false, status: 'saved', ...overrides });

async function openSharing(t, share, { view = readyView(), clipboard = true } = {}) {
  const app = await openApp(t, {
    route: 'new-loadout',
    commands: {
      roost_builder_new: () => view,
      roost_builder_save: () => readyView(),
      roost_catalog_item: itemAnswer,
      roost_library_share_current: share,
    },
  });
  if (clipboard) await app.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const page = app.page;
  await page.getByRole('heading', { name: 'Loadout builder' }).waitFor();
  await page.getByRole('button', { name: 'Share', exact: true }).click();
  return { app, page };
}

async function share(page, visibility) {
  await page.getByRole('combobox', { name: 'Loadout visibility' }).selectOption(visibility);
  await page.getByRole('button', { name: 'Apply sharing' }).click();
}

const status = (page) => page.locator('.v2-builder-status');

describe('builder sharing', () => {
  pageTest('each answer of the share command ends in its own status', async (t) => {
    let answer = null;
    const { app, page } = await openSharing(t, () => answer);
    const cases = [
      ['unlisted', { shareUrl: null }, 'Unlisted publication confirmed. This device has no copyable link; rotate the link in your library to create one.'],
      ['public', { shareUrl: '' }, 'Published, but no link was returned. Reopen the library to copy it.'],
      ['private', { shareUrl: null }, 'Private · saved.'],
      ['public', rejection({ code: 'partial_success', message: 'saved on this device; the cloud copy waits for the next sync' }), 'Saved on this device; the cloud copy waits for the next sync.'],
      ['unlisted', rejection({ code: 'cloud_unavailable', message: 'The loadout service is unreachable.' }), 'Sharing could not be completed. The loadout service is unreachable.'],
    ];
    for (const [visibility, reply, text] of cases) {
      answer = reply;
      await share(page, visibility);
      await status(page).getByText(text, { exact: true }).waitFor();
    }
    assert.deepEqual(app.shell.callsOf('roost_library_share_current').map((call) => call.args.visibility),
      ['unlisted', 'public', 'private', 'public', 'unlisted']);
    assert.ok(app.shell.callsOf('roost_library_share_current').every((call) => call.args.id === 'kit-1'));
    assert.equal(app.shell.callsOf('roost_builder_save').length, 0, 'a saved, unchanged draft is not saved again');
    // The chip names the last confirmed visibility; failures confirm nothing.
    assert.equal(await page.locator('.v2-visibility-chip').textContent(), 'Private draft');
    assert.equal(await page.getByRole('textbox', { name: 'Share link' }).isHidden(), true);
  });

  pageTest('a returned link is shown and copied, or kept for Copy link when the copy fails', async (t) => {
    const { page } = await openSharing(t, (args) => ({ shareUrl: `https://loadouts.example.test/v/${args.id}-${args.visibility}` }));
    await share(page, 'unlisted');
    await status(page).getByText('Unlisted · link copied.', { exact: true }).waitFor();
    const link = page.getByRole('textbox', { name: 'Share link' });
    assert.equal(await link.inputValue(), 'https://loadouts.example.test/v/kit-1-unlisted');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://loadouts.example.test/v/kit-1-unlisted');
    assert.equal(await page.locator('.v2-visibility-chip').textContent(), 'Unlisted link');
    assert.equal(await page.locator('.v2-share-description').textContent(), 'Unlisted link — anyone you send the link to can view it.');

    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    });
    await share(page, 'public');
    await status(page).getByText('Public · confirmed; copy failed. Retry copy.', { exact: true }).waitFor();
    assert.equal(await link.inputValue(), 'https://loadouts.example.test/v/kit-1-public');
    await page.getByRole('button', { name: 'Copy link' }).click();
    await status(page).getByText('The link could not be copied. Select it and copy it by hand.', { exact: true }).waitFor();
  });

  pageTest('a redraw during a request keeps Apply sharing busy until the request ends', async (t) => {
    const { app, page } = await openSharing(t, () => ({ shareUrl: 'https://loadouts.example.test/v/kit-1' }));
    app.shell.defer('roost_library_share_current');
    await share(page, 'unlisted');
    const [held] = await app.shell.waitForHeld('roost_library_share_current');
    await status(page).getByText(/^Sharing as Unlisted…/).waitFor();

    // A view that changes nothing in the toolbar keeps the open panel.
    await app.shell.emit('roost://builder', readyView({ status: 'recheck done' }));
    await status(page).getByText(/^Sharing as Unlisted…/).waitFor();
    const apply = page.getByRole('button', { name: 'Apply sharing' });
    assert.equal(await apply.isDisabled(), true);
    assert.equal(await apply.getAttribute('aria-busy'), 'true');

    // A new toolbar draws new sharing controls, its panel folded.
    await app.shell.emit('roost://builder', readyView({ status: 'recheck done', canUndo: true }));
    await page.getByRole('button', { name: 'Undo the last change' }).and(page.locator(':enabled')).waitFor();
    await status(page).getByText(/^Sharing as Unlisted…/).waitFor();
    assert.equal(await apply.isVisible(), false);
    await page.getByRole('button', { name: 'Share', exact: true }).click();
    assert.equal(await apply.isDisabled(), true);
    assert.equal(await apply.getAttribute('aria-busy'), 'true');

    await held.answer();
    await status(page).getByText('Unlisted · link copied.', { exact: true }).waitFor();
    assert.equal(await apply.isDisabled(), false);
    assert.equal(await apply.getAttribute('aria-busy'), null);
  });
});
