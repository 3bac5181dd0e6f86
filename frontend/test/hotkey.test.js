// Hotkey capture rules: which key presses become a shortcut, and how a
// shortcut reads on screen.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { DEFAULT_HOTKEYS, hotkeyFromEvent, hotkeyLabel } from '../src/about/hotkeys.js';

const press = (code, held = {}) => ({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...held });

describe('hotkeyFromEvent', () => {
  it('ignores presses without a key code and modifiers on their own', () => {
    for (const code of ['', undefined, 'Control', 'ControlLeft', 'ControlRight', 'Alt', 'AltRight', 'Shift', 'ShiftLeft',
      'Meta', 'MetaRight', 'OS', 'OSLeft']) {
      assert.equal(hotkeyFromEvent(press(code, { shiftKey: true })), null, String(code));
    }
    assert.equal(hotkeyFromEvent(null), null);
  });

  it('names held modifiers in a fixed order before the physical key', () => {
    const cases = [
      [press('KeyA', { ctrlKey: true, shiftKey: true }), 'Control+Shift+KeyA'],
      [press('F8', { ctrlKey: true }), 'Control+F8'],
      [press('Digit1', { metaKey: true, altKey: true, shiftKey: true, ctrlKey: true }), 'Control+Alt+Shift+Super+Digit1'],
      [press('Numpad5'), 'Numpad5'],
      [press('ShiftLock'), 'ShiftLock'],
    ];
    for (const [event, expected] of cases) assert.equal(hotkeyFromEvent(event), expected);
  });
});

describe('hotkeyLabel', () => {
  it('reads each part in its short form', () => {
    const cases = [
      ['Control+Shift+KeyA', 'Ctrl + Shift + A'],
      ['Control+F8', 'Ctrl + F8'],
      ['Numpad5', 'Num 5'],
      ['Super+Digit3', 'Win + 3'],
      ['Alt+Escape', 'Alt + Esc'],
      ['F7', 'F7'],
    ];
    for (const [text, expected] of cases) assert.equal(hotkeyLabel(text), expected);
  });

  it('says "Not bound" for blank or missing texts', () => {
    for (const text of ['', '   ', null, undefined]) assert.equal(hotkeyLabel(text), 'Not bound');
  });

  it('defaults to F8, F7 and F6', () => {
    assert.deepEqual({ ...DEFAULT_HOTKEYS }, { toggleOverlay: 'F8', clickThrough: 'F7', opacityCycle: 'F6' });
  });
});
