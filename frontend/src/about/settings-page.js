// The settings page (route `settings`): the one page that edits the whole
// settings snapshot. Saves name the revision they started from; when the
// stored settings moved on meanwhile the save is refused, and Retry or
// Revert reread them on the user's request.
import { desktop, subscribeDesktop } from '../bridge.js';
import { buildElement, showRootMeasure } from '../dom.js';
import { animatePageEnter } from '../experience.js';
import { DEFAULT_HOTKEYS, hotkeyField } from './hotkeys.js';
import { confirmLeaveDialog } from './leave-dialog.js';
import {
  HOTKEY_NAMES,
  classifyWarning,
  clockText,
  formSnapshot,
  rereadErrorText,
  saveErrorText,
  settingsEqual,
  settingsFieldInput,
  sliderFromOpacity,
} from './settings-model.js';

const HOTKEY_LABELS = {
  toggleOverlay: 'Toggle overlay',
  clickThrough: 'Toggle click-through',
  opacityCycle: 'Cycle opacity',
};

function textField(labelText, input, extra = []) {
  return buildElement('label', [['class', 'v2-settings-field'], ['data-field', input.name]], [
    buildElement('span', [['class', 'v2-settings-label'], ['text', labelText]]),
    input,
    ...extra,
  ]);
}

function checkField(labelText, input, note) {
  return buildElement('label', [['class', 'v2-settings-check'], ['data-field', input.name]], [
    input,
    buildElement('span', [['class', 'v2-settings-check-copy']], [
      buildElement('span', [['class', 'v2-settings-label'], ['text', labelText]]),
      note ? buildElement('span', [['class', 'v2-settings-note'], ['text', note]]) : null,
    ]),
  ]);
}

function card(title, children) {
  return buildElement('fieldset', [['class', 'v2-setting-card']], [
    buildElement('legend', [['class', 'v2-setting-card-title'], ['text', title]]),
    ...children,
  ]);
}

export function renderSettings(container, settings, onSaved, context = {}) {
  const registerLeaveGuard = typeof context.registerLeaveGuard === 'function' ? context.registerLeaveGuard : () => {};
  const notifySaved = typeof onSaved === 'function' ? onSaved : () => {};

  // Without the shell's settings the page still sends every key the native
  // side requires; against settings saved before, revision 0 fails as a
  // conflict, whose Retry rereads them first.
  let saved = settings && typeof settings === 'object' ? settings : {
    revision: 0,
    callsign: '',
    unitName: '',
    inkIndex: 0,
    reducedMotion: false,
    presenceOptIn: false,
    overlayOpacity: 1,
    clickThrough: false,
    hotkeys: { ...DEFAULT_HOTKEYS },
  };
  let disposed = false;
  let attempts = 0;
  let errorText = '';
  let warningText = '';
  let savedNote = '';
  let pendingWarning = null;
  let conflict = false;
  let marked = null;
  let guardRegistered = false;

  // Identity.
  const callsign = buildElement('input', [
    ['type', 'text'],
    ['name', 'callsign'],
    ['maxlength', 32],
    ['autocomplete', 'nickname'],
    ['aria-describedby', 'callsign-error'],
  ]);
  const callsignError = buildElement('p', [['class', 'v2-settings-error'], ['id', 'callsign-error'], ['role', 'alert']]);
  const unitName = buildElement('input', [['type', 'text'], ['name', 'unitName'], ['maxlength', 48], ['autocomplete', 'organization']]);

  // Experience.
  const reducedMotion = buildElement('input', [['type', 'checkbox'], ['name', 'reducedMotion']]);
  const clickThrough = buildElement('input', [['type', 'checkbox'], ['name', 'overlayClickThrough']]);

  // Hotkeys.
  const hotkeys = Object.fromEntries(
    HOTKEY_NAMES.map((name) => [name, hotkeyField(name, HOTKEY_LABELS[name], saved.hotkeys?.[name] ?? '')]),
  );
  const restoreDefaults = buildElement('button', [
    ['type', 'button'],
    ['class', 'v2-button v2-button-quiet v2-settings-restore'],
    ['text', 'Restore defaults'],
  ]);

  // Overlay.
  const opacity = buildElement('input', [
    ['type', 'range'],
    ['name', 'overlayOpacity'],
    ['min', 5],
    ['max', 100],
    ['step', 1],
    ['aria-label', 'Overlay opacity'],
  ]);
  const opacityOutput = buildElement('output', [['class', 'v2-settings-output'], ['for', 'overlayOpacity']]);

  // Actions bar.
  const saveButton = buildElement('button', [['type', 'submit'], ['class', 'v2-button v2-button-primary'], ['text', 'Save settings']]);
  const message = buildElement('p', [['class', 'v2-settings-message'], ['role', 'status']]);
  const retryButton = buildElement('button', [
    ['type', 'button'],
    ['class', 'v2-button'],
    ['aria-label', 'Retry saving settings'],
    ['text', 'Retry'],
  ]);
  const revertButton = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-quiet'], ['text', 'Revert changes']]);
  const recovery = buildElement('div', [['class', 'v2-settings-recovery'], ['hidden', true]], [retryButton, revertButton]);
  const actions = buildElement('div', [['class', 'v2-settings-actions']], [saveButton, message, recovery]);

  const form = buildElement('form', [['class', 'v2-settings-grid'], ['novalidate', true], ['aria-label', 'Settings']], [
    card('Identity', [textField('Callsign', callsign, [callsignError]), textField('Unit name', unitName)]),
    card('Experience', [
      checkField('Reduced motion', reducedMotion),
      checkField('Overlay click-through', clickThrough, 'Mouse clicks pass through the overlay to the game.'),
      buildElement('a', [['class', 'v2-settings-link'], ['href', '#/players'], ['text', 'Manage who can see you in Players']]),
    ]),
    card('Global hotkeys', [...HOTKEY_NAMES.map((name) => hotkeys[name].element), restoreDefaults]),
    card('Overlay', [textField('Overlay opacity', opacity, [opacityOutput])]),
    actions,
  ]);

  const section = buildElement('section', [['class', 'v2-workspace v2-settings']], [
    buildElement('header', [['class', 'v2-page-head']], [
      buildElement('p', [['class', 'v2-eyebrow'], ['text', 'APPLICATION']]),
      buildElement('h1', [['text', 'Settings']]),
      buildElement('p', [
        ['class', 'v2-page-intro'],
        ['text', 'Personalize your callsign, squad presence, overlay, motion, and shortcuts. Your sign-in is never stored here.'],
      ]),
    ]),
    form,
    buildElement('a', [['class', 'v2-settings-link'], ['href', '#/about'], ['text', 'Open About & attribution']]),
  ]);

  const fieldElement = (name) => form.querySelector(`[data-field="${name}"]`);
  const inputOf = (name) => {
    if (hotkeys[name]) return hotkeys[name].input;
    return form.elements.namedItem(name);
  };

  const values = () => ({
    callsign: callsign.value,
    unitName: unitName.value,
    reducedMotion: reducedMotion.checked,
    clickThrough: clickThrough.checked,
    overlayOpacity: opacity.value,
    hotkeys: Object.fromEntries(HOTKEY_NAMES.map((name) => [name, hotkeys[name].value])),
  });
  const snapshot = () => formSnapshot(saved, values());
  const dirty = () => !settingsEqual(snapshot(), saved);

  const drawOpacity = () => {
    opacityOutput.textContent = `${opacity.value} %`;
  };

  function mark(name) {
    unmark();
    if (!name) return;
    marked = name;
    const input = inputOf(name);
    input?.setAttribute('aria-invalid', 'true');
    if (hotkeys[name]) hotkeys[name].capture.setAttribute('aria-invalid', 'true');
    fieldElement(name)?.classList.add('is-invalid');
  }

  function unmark() {
    if (!marked) return;
    const input = inputOf(marked);
    input?.removeAttribute('aria-invalid');
    if (hotkeys[marked]) hotkeys[marked].capture.removeAttribute('aria-invalid');
    fieldElement(marked)?.classList.remove('is-invalid');
    marked = null;
  }

  function drawMessage(override) {
    let text = override;
    let alert = false;
    if (text === undefined) {
      if (errorText) {
        text = errorText;
        alert = true;
      } else if (warningText) {
        text = warningText;
        alert = true;
      } else if (savedNote) {
        text = savedNote;
      } else {
        text = dirty() ? 'Unsaved changes' : 'No changes yet';
      }
    }
    message.setAttribute('role', alert ? 'alert' : 'status');
    message.textContent = text;
  }

  function guard() {
    return confirmLeaveDialog();
  }

  function refreshGuard() {
    if (disposed) return;
    const want = dirty();
    if (want === guardRegistered) return;
    guardRegistered = want;
    registerLeaveGuard(want ? guard : null);
  }

  function refresh(event) {
    if (disposed) return;
    const source = event?.target instanceof Element ? event.target : null;
    if (source) {
      warningText = '';
      savedNote = '';
    }
    saveButton.disabled = !dirty();
    if (callsign.value.trim()) callsignError.textContent = '';
    if (source && marked) {
      const owner = source.closest('[data-field]');
      if (source.name === marked || owner?.dataset.field === marked) {
        unmark();
        errorText = '';
      }
    }
    drawMessage();
    refreshGuard();
  }

  function putIntoForm(next) {
    callsign.value = next.callsign ?? '';
    unitName.value = next.unitName ?? '';
    for (const name of HOTKEY_NAMES) {
      const value = next.hotkeys?.[name] ?? '';
      hotkeys[name].setSaved(value);
      hotkeys[name].setValue(value);
    }
    reducedMotion.checked = Boolean(next.reducedMotion);
    clickThrough.checked = Boolean(next.clickThrough);
    opacity.value = String(sliderFromOpacity(next.overlayOpacity));
    drawOpacity();
    recovery.hidden = true;
    unmark();
    conflict = false;
    errorText = '';
    warningText = '';
    savedNote = '';
    refresh();
  }

  async function save() {
    if (disposed) return;
    const next = snapshot();
    if (!next.callsign) {
      mark('callsign');
      callsignError.textContent = 'Callsign is required';
      callsign.focus();
      return;
    }
    attempts += 1;
    const attempt = attempts;
    errorText = '';
    savedNote = '';
    saveButton.disabled = true;
    retryButton.disabled = true;
    drawMessage(attempt === 1 ? 'Saving…' : `Saving… (attempt ${attempt})`);
    try {
      const result = await desktop.settingsSave(next, saved.revision);
      if (disposed) return;
      attempts = 0;
      saved = result;
      notifySaved(result);
      if (pendingWarning && pendingWarning.revision === result.revision) warningText = pendingWarning.message;
      if (pendingWarning && pendingWarning.revision <= result.revision) pendingWarning = null;
      for (const name of HOTKEY_NAMES) hotkeys[name].setSaved(result.hotkeys?.[name] ?? '');
      recovery.hidden = true;
      unmark();
      conflict = false;
      savedNote = warningText ? '' : `Saved · ${clockText()}`;
    } catch (error) {
      if (disposed) return;
      errorText = saveErrorText(error, attempt);
      conflict = error?.code === 'settings_conflict';
      mark(settingsFieldInput(error?.field));
      recovery.hidden = false;
    } finally {
      if (!disposed) {
        retryButton.disabled = false;
        saveButton.disabled = !dirty();
        drawMessage();
        refreshGuard();
      }
    }
  }

  async function reread() {
    drawMessage('Rereading the saved settings…');
    try {
      const answer = await desktop.bootstrap();
      return { settings: answer.settings };
    } catch (error) {
      return { error };
    }
  }

  async function retry() {
    if (!conflict) {
      await save();
      return;
    }
    retryButton.disabled = true;
    saveButton.disabled = true;
    const answer = await reread();
    if (disposed) return;
    if (answer.error !== undefined) {
      errorText = rereadErrorText(answer.error);
      retryButton.disabled = false;
      saveButton.disabled = !dirty();
      drawMessage();
      return;
    }
    saved = answer.settings;
    conflict = false;
    await save();
  }

  async function revert() {
    if (!conflict) {
      putIntoForm(saved);
      return;
    }
    revertButton.disabled = true;
    retryButton.disabled = true;
    saveButton.disabled = true;
    const answer = await reread();
    if (disposed) return;
    if (answer.error !== undefined) {
      errorText = rereadErrorText(answer.error);
      saveButton.disabled = !dirty();
      drawMessage();
    } else {
      saved = answer.settings;
      notifySaved(answer.settings);
      putIntoForm(answer.settings);
    }
    revertButton.disabled = false;
    retryButton.disabled = false;
  }

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    save();
  });
  form.addEventListener('input', refresh);
  form.addEventListener('change', refresh);
  form.addEventListener('tarnock:hotkey-changed', refresh);
  opacity.addEventListener('input', drawOpacity);
  retryButton.addEventListener('click', retry);
  revertButton.addEventListener('click', revert);
  restoreDefaults.addEventListener('click', () => {
    for (const name of HOTKEY_NAMES) hotkeys[name].setValue(DEFAULT_HOTKEYS[name]);
  });

  let unlistenWarning = null;
  subscribeDesktop('roost://settings-warning', (payload) => {
    if (disposed) return;
    const warning = classifyWarning(payload, saved.revision);
    if (warning.action === 'pending') {
      if (!pendingWarning || warning.revision >= pendingWarning.revision) {
        pendingWarning = { revision: warning.revision, message: warning.message };
      }
    } else if (warning.action === 'show') {
      warningText = warning.message;
      savedNote = '';
      drawMessage();
    }
  }).then(
    (unlisten) => {
      if (disposed) unlisten();
      else unlistenWarning = unlisten;
    },
    () => {},
  );

  const observer = typeof ResizeObserver === 'function'
    ? new ResizeObserver(() => {
      const height = Math.ceil(actions.getBoundingClientRect().height);
      // The save bar's height, which the page keeps clear below its cards.
      if (height > 0) showRootMeasure('--v2-settings-footer-h', `${height}px`);
    })
    : null;
  observer?.observe(actions);

  container.replaceChildren(section);
  putIntoForm(saved);
  animatePageEnter(section);

  return () => {
    if (disposed) return;
    disposed = true;
    for (const name of HOTKEY_NAMES) hotkeys[name].stop();
    if (unlistenWarning) unlistenWarning();
    unlistenWarning = null;
    observer?.disconnect();
    if (guardRegistered) registerLeaveGuard(null);
    guardRegistered = false;
  };
}
