// The update pill and sheet in the page: optional and mandatory updates, the
// leave guard before an install, download progress and a failed install.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, rejection } from './harness.mjs';

const update = (version, mandatory, notes = 'Faster maps\n- Fixed the pill\r\n* Added notes\nThanks') => ({
  version,
  notes,
  date: null,
  mandatory,
});

// Answers the check with whatever `current.answer` holds at the time.
function checks(current) {
  return {
    roost_auth_refresh: rejection({ code: 'unauthorized', message: 'Sign in again.', retryable: false }),
    roost_room_snapshot: { state: 'offline', code: null, room: null, you: null },
    roost_handoff_snapshot: { state: 'idle', accountGeneration: 0, postId: null, preview: null, message: null, intentId: 1 },
    roost_update_check: () => current.answer,
    open_url: null,
  };
}

const FIRST_CHECK_MS = 10000;
const INTERVAL_MS = 4 * 3600 * 1000;

async function startWith(t, answer, options = {}) {
  const current = { answer: { available: answer, error: null } };
  // A light page that checks for updates on its own neither: the clock then
  // has few frames to run and every check is the schedule's.
  const app = await openApp(t, { route: 'account', clock: { paused: true }, ...options, commands: { ...checks(current), ...options.commands } });
  await app.shell.waitForCalls('roost_handoff_snapshot');
  await app.page.clock.runFor(FIRST_CHECK_MS);
  await app.shell.waitForCalls('roost_update_check');
  return { app, current, pill: app.page.locator('button.v2-update-pill'), sheet: app.page.locator('dialog.v2-update-sheet') };
}

const isOpen = (sheet) => sheet.evaluate((dialog) => dialog.open);

describe('update checks', () => {
  pageTest('an optional update lights the pill; the sheet shows its notes and Later dismisses it', async (t) => {
    const { app, current, pill, sheet } = await startWith(t, update('1.7.0', false));
    await pill.waitFor();
    assert.deepEqual(app.shell.callsOf('roost_update_check')[0].args, { force: false });
    assert.equal(await pill.locator('.v2-update-pill-label').textContent(), 'Update 1.7.0 ready');
    assert.equal(await pill.getAttribute('aria-label'), 'Update 1.7.0 is ready to install');
    assert.equal(await isOpen(sheet), false);

    await pill.dispatchEvent('click');
    assert.equal(await isOpen(sheet), true);
    assert.equal(await sheet.locator('h2.v2-update-title').textContent(), 'TARNOCK ROOST 1.7.0');
    assert.equal(await sheet.getAttribute('data-mandatory'), 'false');
    const notes = await sheet
      .locator('.v2-update-notes-body > *')
      .evaluateAll((nodes) => nodes.map((n) => `${n.tagName}:${n.textContent}`));
    assert.deepEqual(notes, ['P:Faster maps', 'UL:Fixed the pillAdded notes', 'P:Thanks']);
    await sheet.getByRole('button', { name: 'Later' }).dispatchEvent('click');
    assert.equal(await isOpen(sheet), false);

    current.answer = { available: null, error: null };
    await app.page.clock.fastForward(INTERVAL_MS);
    await app.shell.waitForCalls('roost_update_check', 2);
    await pill.waitFor({ state: 'hidden' });
  });

  pageTest('notes from outside are text, never markup', async (t) => {
    const { app, sheet, pill } = await startWith(t, update('1.7.0', true, '<img src=x onerror=alert(1)>\n- <b>bold</b>'));
    await pill.waitFor();
    assert.equal(await isOpen(sheet), true);
    assert.equal(await sheet.locator('.v2-update-notes-body img, .v2-update-notes-body b').count(), 0);
    assert.equal(await sheet.locator('.v2-update-notes-body li').textContent(), '<b>bold</b>');
    assert.equal(app.pageErrors.length, 0);
  });

  pageTest('a mandatory update opens by itself, hides Later and refuses Escape', async (t) => {
    const { app, sheet } = await startWith(t, update('2.0.0', true));
    await app.page.waitForFunction(() => document.querySelector('dialog.v2-update-sheet')?.open);
    assert.equal(await sheet.getAttribute('data-mandatory'), 'true');
    assert.equal(await sheet.locator('.v2-update-later').isHidden(), true);
    assert.equal(await sheet.locator('.v2-update-status').textContent(), 'This update is required.');
    await sheet.locator('.v2-update-now').focus();
    await app.page.keyboard.press('Escape');
    await app.page.keyboard.press('Escape');
    assert.equal(await isOpen(sheet), true);
  });

  pageTest('a window focus checks again only an hour after the last check', async (t) => {
    const { app } = await startWith(t, null);
    const focus = () => app.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await app.page.clock.fastForward(59 * 60000);
    await focus();
    await app.page.clock.runFor(10);
    assert.equal(app.shell.callsOf('roost_update_check').length, 1);
    await app.page.clock.fastForward(2 * 60000);
    await focus();
    await app.shell.waitForCalls('roost_update_check', 2);
  });
});

describe('installing', () => {
  pageTest('shows the download progress, and a failed install offers Try again and the download page', async (t) => {
    const { app, sheet } = await startWith(t, update('2.0.0', true), {
      commands: { roost_update_install: rejection('The package signature did not verify.') },
      defer: ['roost_update_install'],
    });
    await app.page.waitForFunction(() => document.querySelector('dialog.v2-update-sheet')?.open);
    const status = sheet.locator('.v2-update-status');
    const fill = sheet.locator('.v2-update-progress-fill');
    const now = sheet.locator('.v2-update-now');

    // Progress outside an install is ignored.
    await app.shell.emit('roost://update-progress', { downloaded: 1, total: 2 });
    assert.equal(await status.textContent(), 'This update is required.');

    await now.dispatchEvent('click');
    const [install] = await app.shell.waitForHeld('roost_update_install');
    assert.equal(await status.textContent(), 'Preparing… Roost restarts after installing.');
    assert.equal(await sheet.locator('.v2-update-progress').isVisible(), true);
    assert.equal(await now.isDisabled(), true);

    await app.shell.emit('roost://update-progress', { downloaded: 524288, total: 0 });
    assert.equal(await status.textContent(), 'Downloading… 0.5 MB');
    assert.equal(await fill.evaluate((el) => el.style.width), '0%');
    await app.shell.emit('roost://update-progress', { downloaded: 2097152, total: 4194304 });
    assert.equal(await status.textContent(), 'Downloading… 2.0 of 4.0 MB');
    assert.equal(await fill.evaluate((el) => el.style.width), '50%');
    await app.shell.emit('roost://update-progress', { downloaded: 9999999, total: 4194304 });
    assert.equal(await status.textContent(), 'Installing… Roost will restart in a moment.');
    assert.equal(await fill.evaluate((el) => el.style.width), '100%');
    await app.page.keyboard.press('Escape');
    assert.equal(await isOpen(sheet), true);

    await install.answer();
    await status.filter({ hasText: "Couldn't install the update. Download it from 127.0.0.1" }).waitFor();
    assert.equal(await now.textContent(), 'Try again');
    assert.equal(await now.isEnabled(), true);
    assert.equal(await sheet.locator('.v2-update-progress').isHidden(), true);
    assert.equal(await sheet.locator('.v2-update-later').isHidden(), true);
    const link = sheet.getByRole('button', { name: 'Open the download page' });
    await link.dispatchEvent('click');
    const [open] = await app.shell.waitForCalls('open_url');
    assert.deepEqual(open.args, { url: 'http://127.0.0.1:8787/download' });

    await now.dispatchEvent('click');
    const [again] = await app.shell.waitForHeld('roost_update_install');
    await again.answer();
    await status.filter({ hasText: "Couldn't install" }).waitFor();
    assert.equal(await sheet.getByRole('button', { name: 'Open the download page' }).count(), 1);
  });

  pageTest('unsaved settings postpone a mandatory install, close the sheet and keep it closed for that version', async (t) => {
    const { app, current, pill, sheet } = await startWith(t, update('2.0.0', true), { route: 'settings' });
    await app.page.waitForFunction(() => document.querySelector('dialog.v2-update-sheet')?.open);
    await app.page.evaluate(() => document.querySelector('dialog.v2-update-sheet').close());
    const callsign = app.page.getByLabel('Callsign');
    await callsign.fill('Changed');
    await pill.dispatchEvent('click');
    await sheet.locator('.v2-update-now').dispatchEvent('click');
    const leave = app.page.locator('dialog.v2-form-dialog');
    await leave.getByRole('button', { name: 'Stay' }).dispatchEvent('click');
    await app.page.waitForFunction(() => !document.querySelector('dialog.v2-update-sheet').open);
    assert.equal(
      await sheet.locator('.v2-update-status').textContent(),
      'Update postponed. Save your work, then choose Update now.',
    );
    assert.equal(await pill.isVisible(), true);
    assert.equal(app.shell.callsOf('roost_update_install').length, 0);

    await app.page.clock.fastForward(INTERVAL_MS);
    await app.shell.waitForCalls('roost_update_check', 2);
    assert.equal(await isOpen(sheet), false);
    current.answer = { available: update('2.0.1', true), error: null };
    await app.page.clock.fastForward(INTERVAL_MS);
    await app.shell.waitForCalls('roost_update_check', 3);
    await app.page.waitForFunction(() => document.querySelector('dialog.v2-update-sheet').open);
    assert.equal(await sheet.locator('h2.v2-update-title').textContent(), 'TARNOCK ROOST 2.0.1');
  });
});
