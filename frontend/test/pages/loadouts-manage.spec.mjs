// The manage dialog of an own loadout in headless Chromium: rename, publish
// and sync close the dialog and speak on the redrawn card; a visibility with a
// viewer link keeps the dialog open and copies the link; the viewer link with
// and without a working clipboard; the enabled states follow the card the
// answer brings; a failure stays in the dialog; a cloud conflict offers
// either version; closing the dialog while the rotation is being prepared
// sends no rotation.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, rejection } from './harness.mjs';
import { itemAnswer, libraryCard, libraryView } from './loadouts-fixtures.mjs';

// A stand-in library whose management commands change its cards as the
// native library does, as far as the dialog can tell.
function managedLibrary(cards) {
  const records = new Map(cards.map((card) => [card.id, { ...card }]));
  const view = () => libraryView('mine', [...records.values()]);
  const change = (id, fields) => {
    Object.assign(records.get(id), fields);
    return view();
  };
  return {
    records,
    handlers: () => ({
      roost_library_list: () => view(),
      roost_library_rename: (args) => change(args.id, { name: args.name.trim() }),
      roost_library_publish: (args) => change(args.id, { hasPublished: true, hasUnpublishedChanges: false, syncStatus: 'synced' }),
      roost_library_sync: (args) => change(args.id, { syncStatus: 'synced' }),
      roost_library_set_visibility: (args) => ({
        library: change(args.id, { visibility: args.visibility }),
        shareUrl: args.visibility === 'private' ? null : `https://loadouts.example.test/v/${args.id}-${args.visibility}`,
      }),
      roost_library_share_url: (args) => `https://loadouts.example.test/v/${args.id}`,
      roost_library_prepare_confirmation: (args) => ({ operation: args.operation, id: args.id, nonce: 'nonce-1', message: 'The old link stops working.' }),
      roost_library_rotate_token: (args) => ({ library: view(), shareUrl: `https://loadouts.example.test/v/${args.id}-rotated` }),
      roost_catalog_item: itemAnswer,
    }),
  };
}

async function openManaged(t, cards, { commands = {}, clipboard = true } = {}) {
  const library = managedLibrary(cards);
  const app = await openApp(t, { route: 'my-loadouts', commands: { ...library.handlers(), ...commands } });
  if (clipboard) await app.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await app.page.locator('.v2-library').waitFor();
  return { app, page: app.page, library };
}

async function openDialog(page, name) {
  await page.getByRole('button', { name: `Manage loadout ${name}` }).click();
  const dialog = page.locator('dialog.v2-manage[open]');
  await dialog.waitFor();
  return dialog;
}

const cardNote = (page, id) => page.locator(`.v2-library-card[data-id="${id}"] .v2-library-card-note`);
const dialogStatus = (dialog) => dialog.locator('.v2-library-status');
const clipboardText = (page) => page.evaluate(() => navigator.clipboard.readText());
const breakClipboard = (page) =>
  page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });

describe('loadout manage dialog', () => {
  pageTest('rename, publish and sync redraw the list, speak on the card and close the dialog', async (t) => {
    const { app, page } = await openManaged(t, [
      libraryCard('a', { name: 'Kit a' }),
      libraryCard('u', { name: 'Scout kit', visibility: 'unlisted' }),
      libraryCard('p', { name: 'Open kit', visibility: 'public', hasPublished: true }),
    ]);

    let dialog = await openDialog(page, 'Kit a');
    assert.equal(await dialog.getByRole('heading', { name: 'Kit a' }).count(), 1);
    assert.equal(await dialog.getByRole('textbox', { name: 'Rename loadout' }).inputValue(), 'Kit a');
    await dialog.getByRole('textbox', { name: 'Rename loadout' }).fill('Night kit');
    await dialog.getByRole('button', { name: 'Rename' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(app.shell.callsOf('roost_library_rename').map((call) => call.args), [{ id: 'a', name: 'Night kit' }]);
    await page.locator('.v2-library-name', { hasText: 'Night kit' }).waitFor();
    assert.equal(await cardNote(page, 'a').textContent(), '', 'a rename has no success text');

    dialog = await openDialog(page, 'Night kit');
    await dialog.getByRole('button', { name: 'Sync private draft' }).click();
    await dialog.waitFor({ state: 'detached' });
    await cardNote(page, 'a').getByText('Draft synced to your cloud library.').waitFor();
    await page.locator('.v2-library-card[data-id="a"]', { hasText: 'Cloud synced' }).waitFor();

    const publishCases = [
      ['Scout kit', 'u', 'Publish snapshot', 'Snapshot published — unlisted, so only people with the link see it.'],
      ['Open kit', 'p', 'Publish changes', 'Snapshot published.'],
    ];
    for (const [name, id, label, text] of publishCases) {
      dialog = await openDialog(page, name);
      await dialog.getByRole('button', { name: label, exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      await cardNote(page, id).getByText(text, { exact: true }).waitFor();
    }
    assert.deepEqual(app.shell.callsOf('roost_library_publish').map((call) => call.args.id), ['u', 'p']);
    // Once published, the dialog offers to publish the changes.
    dialog = await openDialog(page, 'Scout kit');
    await dialog.getByRole('button', { name: 'Publish changes', exact: true }).waitFor();
  });

  pageTest('a visibility with a viewer link keeps the dialog open, copies the link and follows the new card', async (t) => {
    const { app, page } = await openManaged(t, [libraryCard('a', { name: 'Kit a' })]);
    const dialog = await openDialog(page, 'Kit a');
    const viewerLink = dialog.getByRole('button', { name: 'Copy viewer link' });
    const rotate = dialog.getByRole('button', { name: 'Revoke & replace link' });
    const linkField = dialog.getByRole('textbox', { name: 'Viewer link' });
    assert.equal(await viewerLink.isDisabled(), true);
    assert.equal(await viewerLink.getAttribute('title'), 'Only unlisted and public loadouts have a viewer link');
    assert.equal(await linkField.isHidden(), true);

    await dialog.getByRole('combobox', { name: 'Sharing visibility' }).selectOption('unlisted');
    await dialog.getByRole('button', { name: 'Apply visibility' }).click();
    await dialogStatus(dialog).getByText('Visibility set to Unlisted link. Viewer link copied.', { exact: true }).waitFor();
    assert.deepEqual(app.shell.callsOf('roost_library_set_visibility').map((call) => call.args), [{ id: 'a', visibility: 'unlisted' }]);
    assert.equal(await linkField.inputValue(), 'https://loadouts.example.test/v/a-unlisted');
    assert.equal(await clipboardText(page), 'https://loadouts.example.test/v/a-unlisted');
    assert.equal(await cardNote(page, 'a').textContent(), 'Visibility set to Unlisted link.');
    await page.locator('.v2-library-card[data-id="a"] .v2-library-visibility', { hasText: 'Unlisted link' }).waitFor();
    // The dialog now reads the unlisted card.
    assert.equal(await viewerLink.isDisabled(), false);
    assert.equal(await rotate.isDisabled(), false);
    assert.equal(await rotate.getAttribute('title'), '');

    // Public: a viewer link, but no rotating one; a failed copy points to Copy link.
    await breakClipboard(page);
    await dialog.getByRole('combobox', { name: 'Sharing visibility' }).selectOption('public');
    await dialog.getByRole('button', { name: 'Apply visibility' }).click();
    await dialogStatus(dialog).getByText('Visibility set to Public community snapshot. The link could not be copied — use Copy link.', { exact: true }).waitFor();
    assert.equal(await linkField.inputValue(), 'https://loadouts.example.test/v/a-public');
    assert.equal(await viewerLink.isDisabled(), false);
    assert.equal(await rotate.isDisabled(), true);
    assert.equal(await rotate.getAttribute('title'), 'Only unlisted loadouts have a rotating link');

    // Back to private: no link comes back, so the dialog closes.
    await dialog.getByRole('combobox', { name: 'Sharing visibility' }).selectOption('private');
    await dialog.getByRole('button', { name: 'Apply visibility' }).click();
    await dialog.waitFor({ state: 'detached' });
    await cardNote(page, 'a').getByText('Visibility set to Private draft.', { exact: true }).waitFor();
    const reopened = await openDialog(page, 'Kit a');
    assert.equal(await reopened.getByRole('combobox', { name: 'Sharing visibility' }).inputValue(), 'private');
    assert.equal(await reopened.getByRole('textbox', { name: 'Viewer link' }).isHidden(), true);
  });

  pageTest('the viewer link is shown and copied, and Copy link says whether the copy worked', async (t) => {
    const { app, page } = await openManaged(t, [libraryCard('u', { name: 'Scout kit', visibility: 'unlisted' })]);
    const dialog = await openDialog(page, 'Scout kit');
    await dialog.getByRole('button', { name: 'Copy viewer link' }).click();
    await dialogStatus(dialog).getByText('Viewer link ready. It is on your clipboard.', { exact: true }).waitFor();
    assert.deepEqual(app.shell.callsOf('roost_library_share_url').map((call) => call.args), [{ id: 'u' }]);
    assert.equal(await dialog.getByRole('textbox', { name: 'Viewer link' }).inputValue(), 'https://loadouts.example.test/v/u');
    assert.equal(await clipboardText(page), 'https://loadouts.example.test/v/u');
    assert.equal(await cardNote(page, 'u').textContent(), 'Viewer link ready.');

    await page.evaluate(() => navigator.clipboard.writeText(''));
    await dialog.getByRole('button', { name: 'Copy link' }).click();
    await dialogStatus(dialog).getByText('Link copied.', { exact: true }).waitFor();
    assert.equal(await clipboardText(page), 'https://loadouts.example.test/v/u');

    await breakClipboard(page);
    await dialog.getByRole('button', { name: 'Copy link' }).click();
    await dialogStatus(dialog).getByText('The link could not be copied. Select it and copy it by hand.', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Copy viewer link' }).click();
    await dialogStatus(dialog).getByText('Viewer link ready. It could not be copied — use Copy link.', { exact: true }).waitFor();
  });

  pageTest('a refused call stays in the dialog in sentence form', async (t) => {
    const { page } = await openManaged(t, [libraryCard('a', { name: 'Kit a' })], {
      commands: {
        roost_library_sync: rejection({ code: 'signed_out', message: 'sign in again to sync loadouts', retryable: false }),
        roost_library_rename: rejection({ code: 'invalid_name', message: 'Loadout names are at most 96 characters.', retryable: false, field: 'name' }),
        roost_library_set_visibility: rejection({ code: 'cloud_unavailable', retryable: true }),
      },
    });
    const dialog = await openDialog(page, 'Kit a');
    const cases = [
      ['Sync private draft', 'Sign in again to sync loadouts.'],
      ['Rename', 'Loadout names are at most 96 characters.'],
      ['Apply visibility', 'Loadouts are unavailable right now.'],
    ];
    for (const [button, text] of cases) {
      await dialog.getByRole('button', { name: button, exact: true }).click();
      await dialogStatus(dialog).getByText(text, { exact: true }).waitFor();
    }
    assert.equal(await dialog.isVisible(), true, 'the dialog stays open');
    assert.equal(await cardNote(page, 'a').textContent(), '');
  });

  pageTest('a cloud conflict offers both versions, and a failed settlement stays unsettled in the dialog', async (t) => {
    const conflict = { code: 'revision_conflict', message: 'A newer cloud revision exists. The loadout is at revision 2.', retryable: false };
    const cases = [
      ['Use cloud version', 'cloud', 'Edit from B', 'Cloud version taken; your edit is kept as a copy.', ['a', 'a-copy']],
      ['Keep my version', 'local', 'Edit from A', 'Your version replaced the cloud copy.', ['a']],
    ];
    for (const [button, keep, settledName, text, ids] of cases) {
      // The first settlement cannot be stored; the second goes through.
      let attempts = 0;
      const { app, page, library } = await openManaged(t, [libraryCard('a', { name: 'Edit from A', syncStatus: 'failed' })], {
        commands: {
          roost_library_sync: (args) => {
            if (!args.keep) return rejection(conflict);
            attempts += 1;
            if (attempts === 1) return rejection({ code: 'storage_error', message: 'The library file could not be written.', retryable: true });
            Object.assign(library.records.get('a'), { name: settledName, syncStatus: 'synced' });
            if (args.keep === 'cloud') library.records.set('a-copy', libraryCard('a-copy', { name: 'Edit from A copy' }));
            return libraryView('mine', [...library.records.values()]);
          },
        },
      });
      const dialog = await openDialog(page, 'Edit from A');
      const choices = dialog.getByRole('group', { name: 'Settle the cloud conflict' });
      assert.equal(await choices.isHidden(), true, 'no choice before a conflict');
      await dialog.getByRole('button', { name: 'Sync private draft' }).click();
      await dialogStatus(dialog).getByText('A newer cloud revision exists. The loadout is at revision 2.', { exact: true }).waitFor();
      await choices.waitFor();

      await choices.getByRole('button', { name: button }).click();
      await dialogStatus(dialog).getByText('The library file could not be written.', { exact: true }).waitFor();
      assert.equal(await dialog.isVisible(), true, `${keep}: the dialog stays open`);
      assert.equal(await choices.isVisible(), true, `${keep}: both ways out stay offered`);
      assert.equal(await cardNote(page, 'a').textContent(), '', `${keep}: nothing is reported as settled`);

      await choices.getByRole('button', { name: button }).click();
      await dialog.waitFor({ state: 'detached' });
      await cardNote(page, 'a').getByText(text, { exact: true }).waitFor();
      await page.locator('.v2-library-card[data-id="a"] .v2-library-name', { hasText: settledName }).waitFor();
      assert.deepEqual(await page.locator('.v2-library-card').evaluateAll((cards) => cards.map((card) => card.dataset.id)), ids);
      assert.deepEqual(app.shell.callsOf('roost_library_sync').map((call) => call.args), [{ id: 'a' }, { id: 'a', keep }, { id: 'a', keep }]);
    }
  });

  pageTest('a cloud copy deleted elsewhere offers keeping the loadout here or uploading it again', async (t) => {
    const gone = { code: 'not_found', message: 'That loadout is no longer available.', retryable: false };
    const cases = [
      ['Keep on this device', 'detach', 'Kept on this device as a local loadout.', { syncStatus: 'local', cloudId: null }],
      ['Upload as new', 'new', 'Uploaded as a new cloud loadout.', { syncStatus: 'synced', cloudId: 'cl-fresh' }],
    ];
    for (const [button, keep, text, settled] of cases) {
      const { app, page, library } = await openManaged(t, [libraryCard('a', { name: 'Orphan kit', syncStatus: 'failed', cloudId: 'cl-gone' })], {
        commands: {
          roost_library_sync: (args) => {
            if (!args.keep) return rejection(gone);
            Object.assign(library.records.get('a'), settled);
            return libraryView('mine', [...library.records.values()]);
          },
        },
      });
      const dialog = await openDialog(page, 'Orphan kit');
      const choices = dialog.getByRole('group', { name: 'The cloud copy is gone' });
      assert.equal(await choices.isHidden(), true, 'no choice before the copy is found gone');
      await dialog.getByRole('button', { name: 'Sync private draft' }).click();
      await dialogStatus(dialog).getByText('That loadout is no longer available.', { exact: true }).waitFor();
      await choices.waitFor();
      assert.equal(await dialog.getByRole('group', { name: 'Settle the cloud conflict' }).isHidden(), true);

      await choices.getByRole('button', { name: button }).click();
      await dialog.waitFor({ state: 'detached' });
      await cardNote(page, 'a').getByText(text, { exact: true }).waitFor();
      assert.deepEqual(app.shell.callsOf('roost_library_sync').map((call) => call.args), [{ id: 'a' }, { id: 'a', keep }]);
    }
  });

  pageTest('closing the dialog while the rotation is prepared sends no rotation', async (t) => {
    const { app, page } = await openManaged(t, [libraryCard('u', { name: 'Scout kit', visibility: 'unlisted' })]);
    app.shell.defer('roost_library_prepare_confirmation');
    const dialog = await openDialog(page, 'Scout kit');
    await dialog.getByRole('button', { name: 'Revoke & replace link' }).click();
    const [prepared] = await app.shell.waitForHeld('roost_library_prepare_confirmation');
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
    await prepared.answer();
    // A frame later the page has taken the answer in; it would have asked by then.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    assert.deepEqual(await page.locator('dialog[open]').allTextContents(), [], 'no confirmation is asked');
    assert.equal(app.shell.callsOf('roost_library_rotate_token').length, 0);
  });
});
