// The settings form's rules: what counts as a change, which field an error
// marks, the texts of failed saves, and warnings that overtake their save.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  classifyWarning,
  formSnapshot,
  rereadErrorText,
  saveErrorText,
  settingsEqual,
  settingsFieldInput,
} from '../src/about/settings-model.js';

const saved = Object.freeze({
  revision: 4,
  callsign: 'Hawk',
  unitName: 'Ninth',
  inkIndex: 2,
  reducedMotion: false,
  presenceOptIn: true,
  overlayOpacity: 0.8,
  clickThrough: false,
  hotkeys: { toggleOverlay: 'F8', clickThrough: 'F7', opacityCycle: 'F6' },
});

const formValues = (changes = {}) => ({
  callsign: saved.callsign,
  unitName: saved.unitName,
  reducedMotion: saved.reducedMotion,
  clickThrough: saved.clickThrough,
  overlayOpacity: '80',
  hotkeys: { ...saved.hotkeys },
  ...changes,
});

describe('settingsEqual and the form snapshot', () => {
  it('compares opacity in whole percent', () => {
    assert.ok(settingsEqual(formSnapshot(saved, formValues()), saved));
    assert.ok(!settingsEqual(formSnapshot(saved, formValues({ overlayOpacity: '81' })), saved));
    assert.ok(settingsEqual({ ...saved, overlayOpacity: 0.8049 }, saved));
  });

  it('sees a change in every edited field and ignores the others', () => {
    const changes = [
      { callsign: 'Kite' },
      { unitName: 'Tenth' },
      { reducedMotion: true },
      { clickThrough: true },
      { hotkeys: { ...saved.hotkeys, opacityCycle: 'Control+F6' } },
    ];
    for (const change of changes) {
      assert.ok(!settingsEqual(formSnapshot(saved, formValues(change)), saved), JSON.stringify(change));
    }
    assert.ok(settingsEqual({ ...saved, inkIndex: 5, presenceOptIn: false, revision: 9 }, saved));
  });

  it('trims texts, clamps opacity and sends map ink and presence back unchanged', () => {
    const snapshot = formSnapshot(saved, formValues({
      callsign: '  Kite ',
      overlayOpacity: '2',
      hotkeys: { toggleOverlay: ' F9 ', clickThrough: '', opacityCycle: 'F6' },
    }));
    assert.equal(snapshot.callsign, 'Kite');
    assert.equal(snapshot.overlayOpacity, 0.05);
    assert.deepEqual(snapshot.hotkeys, { toggleOverlay: 'F9', clickThrough: '', opacityCycle: 'F6' });
    assert.equal(snapshot.inkIndex, 2);
    assert.equal(snapshot.presenceOptIn, true);
    assert.equal(snapshot.revision, 4);
    assert.equal(formSnapshot(saved, formValues({ overlayOpacity: '100' })).overlayOpacity, 1);
  });
});

describe('settingsFieldInput', () => {
  it('maps error fields to form inputs', () => {
    const cases = [
      ['callsign', 'callsign'],
      ['unitName', 'unitName'],
      ['overlayOpacity', 'overlayOpacity'],
      ['hotkeys.toggleOverlay', 'toggleOverlay'],
      ['hotkeys.clickThrough', 'clickThrough'],
      ['hotkeys.opacityCycle', 'opacityCycle'],
      ['inkIndex', null],
      ['toString', null],
      [undefined, null],
    ];
    for (const [field, input] of cases) assert.equal(settingsFieldInput(field), input, String(field));
  });
});

describe('save error texts', () => {
  it('prefixes the field label, except for a conflict, and counts attempts from the second on', () => {
    const invalid = { code: 'invalid_hotkey', field: 'hotkeys.clickThrough', message: 'That shortcut is invalid.' };
    const conflict = {
      code: 'settings_conflict',
      message: 'Settings changed elsewhere. Reload this page to pick them up.',
      field: 'callsign',
    };
    const cases = [
      [invalid, 1, 'Toggle click-through shortcut: That shortcut is invalid.'],
      [invalid, 3, 'Toggle click-through shortcut: That shortcut is invalid. · Attempt 3'],
      [conflict, 1, 'Settings changed elsewhere. Reload this page to pick them up.'],
      [conflict, 2, 'Settings changed elsewhere. Reload this page to pick them up. · Attempt 2'],
      [{ code: 'settings_write' }, 1, 'Settings could not be saved.'],
      [{ code: 'x', field: 'inkIndex', message: 'Bad ink.' }, 1, 'Map ink: Bad ink.'],
      [{ code: 'x', field: 'nothing', message: 'Odd.' }, 1, 'Odd.'],
      [null, 1, 'Settings could not be saved.'],
    ];
    for (const [error, attempt, expected] of cases) assert.equal(saveErrorText(error, attempt), expected);
  });

  it('says when the saved settings could not be reread', () => {
    assert.equal(rereadErrorText({ message: 'Offline.' }), 'Offline. · Could not reread the saved settings');
  });
});

describe('classifyWarning', () => {
  it('keeps a warning for a newer revision until its save answers and drops an older one', () => {
    assert.deepEqual(classifyWarning({ message: 'Late.', revision: 5 }, 4), { action: 'pending', message: 'Late.', revision: 5 });
    assert.equal(classifyWarning({ message: 'Old.', revision: 3 }, 4).action, 'ignore');
    assert.deepEqual(classifyWarning({ message: 'Now.', revision: 4 }, 4), { action: 'show', message: 'Now.', revision: 4 });
  });

  it('shows warnings without a usable revision, with the fallback text when the message is missing', () => {
    const fallback = 'Settings saved, but the overlay could not apply a runtime change yet.';
    assert.deepEqual(classifyWarning({ revision: 2.5 }, 4), { action: 'show', message: fallback, revision: null });
    assert.equal(classifyWarning(null, 4).message, fallback);
    assert.equal(classifyWarning({ message: 7, revision: '5' }, 4).action, 'show');
  });
});
