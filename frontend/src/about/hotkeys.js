// Global hotkey texts as the native side parses them ("Control+Shift+KeyA")
// and the capture field that records one from a key press.
import { buildElement } from '../dom.js';

export const DEFAULT_HOTKEYS = Object.freeze({
  toggleOverlay: 'F8',
  clickThrough: 'F7',
  opacityCycle: 'F6',
});

const modifierCode = /^(Control|Alt|Shift|Meta|OS)(Left|Right)?$/;

// Physical key codes, not characters, so a shortcut means the same key on
// every keyboard layout.
export function hotkeyFromEvent(event) {
  const code = event && typeof event.code === 'string' ? event.code : '';
  if (!code || modifierCode.test(code)) return null;
  const parts = [];
  if (event.ctrlKey) parts.push('Control');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push('Super');
  parts.push(code);
  return parts.join('+');
}

function partLabel(part) {
  if (part === 'Control') return 'Ctrl';
  if (part === 'Super') return 'Win';
  if (part === 'Escape') return 'Esc';
  if (part.startsWith('Key')) return part.slice(3);
  if (part.startsWith('Digit')) return part.slice(5);
  if (part.startsWith('Numpad')) return `Num ${part.slice(6)}`;
  return part;
}

export function hotkeyLabel(text) {
  const value = typeof text === 'string' ? text.trim() : '';
  if (!value) return 'Not bound';
  return value.split('+').map(partLabel).join(' + ');
}

// One capture at a time in the whole window: starting another field's capture
// ends the previous one.
let activeCapture = null;

export function hotkeyField(name, label, value) {
  const input = buildElement('input', [['type', 'hidden'], ['name', name], ['value', value ?? '']]);
  input.value = value ?? '';
  const capture = buildElement('button', [
    ['type', 'button'],
    ['class', 'roost-hotkey-capture'],
    ['aria-describedby', `${name}-help`],
  ]);
  const reset = buildElement('button', [
    ['type', 'button'],
    ['class', 'v2-button v2-button-quiet roost-hotkey-reset'],
    ['aria-label', `Revert ${label}`],
    ['text', 'Revert'],
  ]);
  const help = buildElement('p', [
    ['class', 'roost-hotkey-help'],
    ['id', `${name}-help`],
    ['text', 'Click, then press a key. Esc cancels.'],
  ]);
  const element = buildElement('div', [['class', 'v2-settings-field roost-hotkey-field'], ['data-field', name]], [
    buildElement('span', [['class', 'v2-settings-label'], ['text', label]]),
    input,
    buildElement('span', [['class', 'roost-hotkey-row']], [capture, reset]),
    help,
  ]);

  let saved = input.value;
  let capturing = false;

  const draw = () => {
    const current = input.value.trim();
    capture.classList.toggle('is-capturing', capturing);
    capture.classList.toggle('is-empty', !current);
    capture.textContent = capturing ? 'Press a key…' : hotkeyLabel(current);
    let spoken;
    if (capturing) spoken = 'press a key';
    else spoken = current ? hotkeyLabel(current) : 'none set';
    capture.setAttribute('aria-label', `${label} hotkey: ${spoken}`);
  };

  const changed = () => {
    capture.dispatchEvent(new CustomEvent('tarnock:hotkey-changed', { bubbles: true, detail: { name } }));
  };

  // Taken before every other handler, so the page's own keys never see the
  // press that becomes the shortcut.
  const onKey = (event) => {
    event.preventDefault();
    event.stopPropagation();
    event.stopImmediatePropagation();
    if (event.key === 'Escape' || event.code === 'Escape') {
      stop();
      return;
    }
    const shortcut = hotkeyFromEvent(event);
    if (!shortcut) return;
    stop();
    setValue(shortcut);
  };

  function start() {
    if (capturing) return;
    if (activeCapture && activeCapture !== stop) activeCapture();
    capturing = true;
    activeCapture = stop;
    window.addEventListener('keydown', onKey, true);
    draw();
  }

  function stop() {
    if (!capturing) return;
    capturing = false;
    if (activeCapture === stop) activeCapture = null;
    window.removeEventListener('keydown', onKey, true);
    draw();
  }

  function setValue(next) {
    stop();
    const text = next ?? '';
    const differs = input.value !== text;
    input.value = text;
    draw();
    if (differs) changed();
  }

  capture.addEventListener('click', (event) => {
    event.preventDefault();
    if (capturing) stop();
    else start();
  });
  capture.addEventListener('blur', stop);
  reset.addEventListener('click', (event) => {
    event.preventDefault();
    setValue(saved);
  });

  draw();
  return {
    element,
    input,
    capture,
    name,
    get value() {
      return input.value;
    },
    get saved() {
      return saved;
    },
    get capturing() {
      return capturing;
    },
    setValue,
    setSaved(next) {
      saved = next ?? '';
    },
    stop,
  };
}
