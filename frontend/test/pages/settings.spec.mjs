// The settings page in headless Chromium: what counts as a change, failed
// saves with their field marks and attempts, the revision conflict's Retry
// and Revert, a warning that overtakes its save's answer, hotkey capture, the
// save bar clear of the control in focus, and the leave guard.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { bootstrapAnswer, openApp, pageTest, rejection, settingsSnapshot } from './harness.mjs';

const CONFLICT = {
  code: 'settings_conflict',
  message: 'Settings changed elsewhere. Reload this page to pick them up.',
  retryable: false,
};

const stored = (overrides = {}) =>
  settingsSnapshot({ revision: 4, callsign: 'Hawk', unitName: 'Ninth', overlayOpacity: 0.8, ...overrides });

// Answers a save as the native side does: the snapshot with the next revision.
const savedAs = (revision) => ({ settings }) => ({ ...settings, revision });

async function openSettings(t, { commands = {}, ...options } = {}) {
  const app = await openApp(t, {
    route: 'settings',
    commands: { roost_bootstrap: () => bootstrapAnswer({ settings: stored() }), ...commands },
    ...options,
  });
  await app.page.locator('.v2-settings').waitFor();
  return app;
}

const messageOf = (page) => page.locator('.v2-settings-message');

async function waitForMessage(page, pattern) {
  await page.waitForFunction(
    ([source, flags]) => new RegExp(source, flags).test(document.querySelector('.v2-settings-message')?.textContent ?? ''),
    [pattern.source, pattern.flags],
  );
  return messageOf(page).textContent();
}

describe('settings page', () => {
  pageTest('enables saving only while the form differs from the saved settings', async (t) => {
    const { page } = await openSettings(t);
    const save = page.getByRole('button', { name: 'Save settings' });
    assert.equal(await messageOf(page).textContent(), 'No changes yet');
    assert.ok(await save.isDisabled());
    const slider = page.locator('input[name="overlayOpacity"]');
    assert.equal(await slider.inputValue(), '80');
    await slider.fill('81');
    assert.equal(await messageOf(page).textContent(), 'Unsaved changes');
    assert.ok(await save.isEnabled());
    assert.equal(await page.locator('.v2-settings-output').textContent(), '81 %');
    await slider.fill('80');
    assert.equal(await messageOf(page).textContent(), 'No changes yet');
    assert.ok(await save.isDisabled());
  });

  pageTest('opens with the callsign Home saved, and saves over the revision that save made', async (t) => {
    // A fresh profile: no callsign stored yet. A save over an older revision
    // is refused, as the native side refuses it.
    let revision = 1;
    const app = await openApp(t, {
      route: 'home',
      commands: {
        roost_bootstrap: () => bootstrapAnswer({ settings: settingsSnapshot({ revision }) }),
        roost_settings_save: ({ settings, expectedRevision }) => {
          if (expectedRevision !== revision) return rejection(CONFLICT);
          revision += 1;
          return { ...settings, revision };
        },
      },
    });
    const { page, shell } = app;
    await page.getByRole('textbox', { name: 'Callsign' }).fill('Ace');
    await page.getByRole('textbox', { name: 'Room name' }).fill('Night Watch');
    await page.getByRole('textbox', { name: 'Room name' }).blur();
    await page.locator('.v2-form-message', { hasText: 'Saved.' }).waitFor();
    await app.navigate('settings');
    await page.locator('.v2-settings').waitFor();
    assert.equal(await page.locator('input[name="callsign"]').inputValue(), 'Ace');
    assert.equal(await page.locator('input[name="unitName"]').inputValue(), 'Night Watch');
    await page.locator('input[name="overlayOpacity"]').fill('70');
    await page.getByRole('button', { name: 'Save settings' }).click();
    await waitForMessage(page, /^Saved/);
    assert.equal(await page.locator('#callsign-error').textContent(), '');
    const saves = shell.callsOf('roost_settings_save');
    assert.equal(saves.at(-1).args.expectedRevision, saves.at(-2).args.expectedRevision + 1);
    assert.equal(saves.at(-1).args.settings.callsign, 'Ace');
  });

  pageTest('refuses a blank callsign without calling the native side', async (t) => {
    const { page, shell } = await openSettings(t);
    await page.locator('input[name="callsign"]').fill('   ');
    await page.getByRole('button', { name: 'Save settings' }).click();
    assert.equal(await page.locator('#callsign-error').textContent(), 'Callsign is required');
    assert.equal(await page.locator('input[name="callsign"]').getAttribute('aria-invalid'), 'true');
    assert.equal(shell.callsOf('roost_settings_save').length, 0);
  });

  pageTest('marks the field a save error names and counts the attempts', async (t) => {
    const invalid = { code: 'invalid_hotkey', field: 'hotkeys.clickThrough', message: 'That shortcut is invalid.', retryable: false };
    const { page, shell } = await openSettings(t, { commands: { roost_settings_save: rejection(invalid) } });
    await page.locator('input[name="unitName"]').fill('Tenth');
    await page.getByRole('button', { name: 'Save settings' }).click();
    const text = 'Toggle click-through shortcut: That shortcut is invalid.';
    assert.equal(await waitForMessage(page, /shortcut/), text);
    assert.equal(await messageOf(page).getAttribute('role'), 'alert');
    const field = page.locator('[data-field="clickThrough"]');
    assert.match(await field.getAttribute('class'), /is-invalid/);
    const retry = page.getByRole('button', { name: 'Retry saving settings' });
    await retry.click();
    assert.equal(await waitForMessage(page, /Attempt 2/), `${text} · Attempt 2`);
    await retry.click();
    assert.equal(await waitForMessage(page, /Attempt 3/), `${text} · Attempt 3`);
    assert.equal(shell.callsOf('roost_settings_save').length, 3);
    // Editing the marked field clears its mark and the error.
    await page.getByRole('button', { name: /^Toggle click-through hotkey/ }).click();
    await page.keyboard.press('F9');
    assert.doesNotMatch(await field.getAttribute('class'), /is-invalid/);
    assert.equal(await messageOf(page).textContent(), 'Unsaved changes');
  });

  pageTest('Retry after a conflict rereads the settings and saves the same values over them', async (t) => {
    let bootstraps = 0;
    const { page, shell } = await openSettings(t, {
      commands: {
        roost_bootstrap: () => {
          bootstraps += 1;
          return bootstrapAnswer({ settings: stored(bootstraps === 1 ? {} : { revision: 9, unitName: 'Elsewhere' }) });
        },
        roost_settings_save: rejection(CONFLICT),
      },
    });
    await page.locator('input[name="callsign"]').fill('Kite');
    await page.getByRole('button', { name: 'Save settings' }).click();
    assert.equal(await waitForMessage(page, /changed elsewhere/), CONFLICT.message);
    const before = bootstraps;
    shell.handle('roost_settings_save', savedAs(10));
    await page.getByRole('button', { name: 'Retry saving settings' }).click();
    await waitForMessage(page, /^Saved · \d\d:\d\d$/);
    assert.equal(bootstraps, before + 1);
    const saves = shell.callsOf('roost_settings_save');
    assert.equal(saves.length, 2);
    assert.equal(saves[0].args.expectedRevision, 4);
    assert.equal(saves[1].args.expectedRevision, 9);
    assert.equal(saves[1].args.settings.callsign, 'Kite');
    assert.equal(saves[1].args.settings.unitName, 'Ninth');
    assert.ok(await page.locator('.v2-settings-recovery').isHidden());
  });

  pageTest('Revert after a conflict shows the stored settings', async (t) => {
    let bootstraps = 0;
    const { page, shell } = await openSettings(t, {
      commands: {
        roost_bootstrap: () => {
          bootstraps += 1;
          return bootstrapAnswer({ settings: stored(bootstraps === 1 ? {} : { revision: 7, callsign: 'Other' }) });
        },
        roost_settings_save: rejection(CONFLICT),
      },
    });
    await page.locator('input[name="callsign"]').fill('Kite');
    await page.getByRole('button', { name: 'Save settings' }).click();
    await waitForMessage(page, /changed elsewhere/);
    await page.getByRole('button', { name: 'Revert changes' }).click();
    await page.waitForFunction(() => document.querySelector('input[name="callsign"]').value === 'Other');
    assert.equal(await messageOf(page).textContent(), 'No changes yet');
    assert.equal(shell.callsOf('roost_settings_save').length, 1);
    // A later save names the reread revision.
    shell.handle('roost_settings_save', savedAs(8));
    await page.locator('input[name="unitName"]').fill('Tenth');
    await page.getByRole('button', { name: 'Save settings' }).click();
    await waitForMessage(page, /^Saved/);
    assert.equal(shell.callsOf('roost_settings_save')[1].args.expectedRevision, 7);
  });

  pageTest('a failed reread keeps the conflict so the next Retry rereads again', async (t) => {
    let bootstraps = 0;
    const { page, shell } = await openSettings(t, {
      commands: {
        roost_bootstrap: () => {
          bootstraps += 1;
          if (bootstraps === 2) throw { code: 'unavailable', message: 'Desktop service unavailable.', retryable: true };
          return bootstrapAnswer({ settings: stored({ revision: bootstraps === 1 ? 4 : 6 }) });
        },
        roost_settings_save: rejection(CONFLICT),
      },
    });
    await page.locator('input[name="callsign"]').fill('Kite');
    await page.getByRole('button', { name: 'Save settings' }).click();
    await waitForMessage(page, /changed elsewhere/);
    const retry = page.getByRole('button', { name: 'Retry saving settings' });
    await retry.click();
    assert.equal(
      await waitForMessage(page, /reread/),
      'Desktop service unavailable. · Could not reread the saved settings',
    );
    shell.handle('roost_settings_save', savedAs(7));
    await retry.click();
    await waitForMessage(page, /^Saved/);
    assert.equal(bootstraps, 3);
    assert.equal(shell.callsOf('roost_settings_save').at(-1).args.expectedRevision, 6);
  });

  pageTest('a warning that arrives before its save answers is shown after the answer', async (t) => {
    const { page, shell } = await openSettings(t, { defer: ['roost_settings_save'] });
    await shell.waitForListener('roost://settings-warning');
    await page.locator('input[name="overlayOpacity"]').fill('50');
    await page.getByRole('button', { name: 'Save settings' }).click();
    const [save] = await shell.waitForHeld('roost_settings_save');
    await shell.emit('roost://settings-warning', { message: 'Old news.', revision: 3 });
    const warning = 'Settings saved, but the overlay opacity could not be applied right now. Restart the app to apply it.';
    await shell.emit('roost://settings-warning', { message: warning, revision: 5 });
    assert.match(await messageOf(page).textContent(), /^Saving…/);
    await save.resolve({ ...save.args.settings, revision: 5 });
    assert.equal(await waitForMessage(page, /Restart/), warning);
    assert.equal(await messageOf(page).getAttribute('role'), 'alert');
  });

  pageTest('a warning after the answer replaces the saved time; an older one is ignored', async (t) => {
    const { page, shell } = await openSettings(t, { commands: { roost_settings_save: savedAs(5) } });
    await shell.waitForListener('roost://settings-warning');
    await page.locator('input[name="unitName"]').fill('Tenth');
    await page.getByRole('button', { name: 'Save settings' }).click();
    await waitForMessage(page, /^Saved · /);
    await shell.emit('roost://settings-warning', { message: 'Stale.', revision: 4 });
    assert.match(await messageOf(page).textContent(), /^Saved · /);
    await shell.emit('roost://settings-warning', { revision: 5 });
    assert.equal(
      await waitForMessage(page, /overlay/),
      'Settings saved, but the overlay could not apply a runtime change yet.',
    );
  });

  pageTest('captures a hotkey from the next key press that is not a modifier alone', async (t) => {
    const { page } = await openSettings(t);
    const capture = page.getByRole('button', { name: /^Toggle overlay hotkey/ });
    assert.equal(await capture.textContent(), 'F8');
    await capture.click();
    assert.equal(await capture.textContent(), 'Press a key…');
    assert.equal(await capture.getAttribute('aria-label'), 'Toggle overlay hotkey: press a key');
    await page.keyboard.press('Shift');
    assert.equal(await capture.textContent(), 'Press a key…');
    await page.keyboard.press('Control+F8');
    assert.equal(await capture.textContent(), 'Ctrl + F8');
    assert.equal(await page.locator('input[name="toggleOverlay"]').inputValue(), 'Control+F8');
    assert.equal(await messageOf(page).textContent(), 'Unsaved changes');

    await capture.click();
    await page.keyboard.press('Escape');
    assert.equal(await capture.textContent(), 'Ctrl + F8');
    await capture.click();
    await page.keyboard.press('Numpad5');
    assert.equal(await capture.textContent(), 'Num 5');

    await page.getByRole('button', { name: 'Revert Toggle overlay' }).click();
    assert.equal(await capture.textContent(), 'F8');
    await page.getByRole('button', { name: /^Cycle opacity hotkey/ }).click();
    await page.keyboard.press('KeyQ');
    await page.getByRole('button', { name: 'Restore defaults' }).click();
    assert.equal(await page.locator('input[name="opacityCycle"]').inputValue(), 'F6');
    assert.equal(await messageOf(page).textContent(), 'No changes yet');
  });

  pageTest('a control reached by Tab stands clear of the save bar, its focus ring too, and Restore defaults lines up with the fields, at both window sizes', async (t) => {
    for (const viewport of [{ width: 980, height: 660 }, { width: 1440, height: 900 }]) {
      const size = `${viewport.width}×${viewport.height}`;
      const { page } = await openSettings(t, { viewport, reducedMotion: 'reduce' });
      await page.evaluate(() => document.querySelector('.v2-stage').scrollTo({ top: 0, behavior: 'instant' }));
      // From the hotkey before it, as a keyboard user comes to it.
      await page.getByRole('button', { name: 'Revert Cycle opacity' }).focus();
      for (let i = 0; i < 4 && !await page.evaluate(() => document.activeElement?.textContent === 'Restore defaults'); i += 1) {
        await page.keyboard.press('Tab');
      }
      const seen = await page.evaluate(() => {
        const button = document.activeElement;
        const style = getComputedStyle(button);
        const ring = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
        const r = button.getBoundingClientRect();
        const bar = document.querySelector('.v2-settings-actions').getBoundingClientRect();
        const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        const card = button.parentElement;
        const edge = card.getBoundingClientRect().left + card.clientLeft + parseFloat(getComputedStyle(card).paddingLeft);
        const text = document.createRange();
        text.selectNodeContents(button);
        return {
          name: button.textContent, ring: style.outlineStyle, ringBottom: r.bottom + ring, barTop: bar.top, shown: button.contains(hit),
          inset: Math.round(text.getBoundingClientRect().left - edge),
        };
      });
      assert.equal(seen.name, 'Restore defaults', size);
      assert.notEqual(seen.ring, 'none', `${size}: no focus ring`);
      assert.ok(seen.shown, `${size}: "Restore defaults" lies under the save bar`);
      assert.ok(seen.ringBottom <= seen.barTop, `${size}: its focus ring ends at ${seen.ringBottom}, under the save bar at ${seen.barTop}`);
      assert.ok(Math.abs(seen.inset) <= 1, `${size}: its text starts ${seen.inset} px inside the fields' line`);
    }
  });

  // The bar's measured height reaches both the cards' padding and the page
  // area's scroll padding (which sits above the page and never saw a value
  // set on the page's own element), and stays on the root across visits.
  pageTest('the save bar\'s measured height keeps the cards and the page area clear of it, visit after visit', async (t) => {
    const app = await openSettings(t, { viewport: { width: 980, height: 660 }, reducedMotion: 'reduce' });
    const { page } = app;
    const clearance = () =>
      page.waitForFunction(() => {
        const bar = Math.ceil(document.querySelector('.v2-settings-actions')?.getBoundingClientRect().height ?? 0);
        const grid = document.querySelector('.v2-settings-grid');
        if (!bar || !grid || parseFloat(getComputedStyle(grid).paddingBottom) !== bar) return null;
        return { bar, scrollPadding: parseFloat(getComputedStyle(document.querySelector('.v2-stage')).scrollPaddingBottom) };
      }).then((handle) => handle.jsonValue());
    const first = await clearance();
    assert.notEqual(first.bar, 68, 'the bar is not as tall as the stand-in height, so the two can be told apart');
    assert.equal(first.scrollPadding, first.bar + 16);
    for (let visit = 0; visit < 2; visit += 1) {
      await app.navigate('about');
      await page.locator('.v2-about').waitFor();
      await app.navigate('settings');
      await page.locator('.v2-settings').waitFor();
      assert.deepEqual(await clearance(), first);
    }
    // None of the page's elements carries the height itself.
    assert.equal(await page.locator('.v2-stage [style*="--v2-settings-footer-h"]').count(), 0);
  });

  pageTest('asks before leaving with unsaved changes', async (t) => {
    const app = await openSettings(t);
    const { page } = app;
    await page.locator('input[name="unitName"]').fill('Tenth');
    await app.navigate('about');
    const dialog = page.locator('dialog.v2-form-dialog');
    await dialog.getByText('Leave without saving?').waitFor();
    await dialog.getByRole('button', { name: 'Stay' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.ok(await page.locator('.v2-settings').isVisible());
    await app.navigate('about');
    await dialog.getByRole('button', { name: 'Leave' }).click();
    await page.locator('.v2-about').waitFor();
  });
});
