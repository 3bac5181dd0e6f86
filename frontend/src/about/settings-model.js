// The rules of the settings form that need no page: comparing snapshots,
// naming the field an error points at, and the texts of failed saves.

export const FIELD_LABELS = Object.freeze({
  callsign: 'Callsign',
  unitName: 'Unit name',
  inkIndex: 'Map ink',
  overlayOpacity: 'Overlay opacity',
  'hotkeys.toggleOverlay': 'Toggle overlay shortcut',
  'hotkeys.clickThrough': 'Toggle click-through shortcut',
  'hotkeys.opacityCycle': 'Cycle opacity shortcut',
});

const FIELD_INPUTS = Object.freeze({
  callsign: 'callsign',
  unitName: 'unitName',
  overlayOpacity: 'overlayOpacity',
  'hotkeys.toggleOverlay': 'toggleOverlay',
  'hotkeys.clickThrough': 'clickThrough',
  'hotkeys.opacityCycle': 'opacityCycle',
});

export const HOTKEY_NAMES = Object.freeze(['toggleOverlay', 'clickThrough', 'opacityCycle']);

const percent = (value) => Math.round(Number(value) * 100);

// Opacity is compared in whole percent, the slider's own step, so a stored
// 0.8049 and a slider at 80 are the same setting.
export function settingsEqual(a, b) {
  if (!a || !b) return false;
  const hotkeysA = a.hotkeys ?? {};
  const hotkeysB = b.hotkeys ?? {};
  return (
    a.callsign === b.callsign &&
    a.unitName === b.unitName &&
    Boolean(a.reducedMotion) === Boolean(b.reducedMotion) &&
    Boolean(a.clickThrough) === Boolean(b.clickThrough) &&
    HOTKEY_NAMES.every((name) => (hotkeysA[name] ?? '') === (hotkeysB[name] ?? '')) &&
    percent(a.overlayOpacity) === percent(b.overlayOpacity)
  );
}

export function settingsFieldInput(field) {
  return Object.hasOwn(FIELD_INPUTS, field) ? FIELD_INPUTS[field] : null;
}

export function opacityFromSlider(value) {
  const number = Number(value);
  if (!Number.isFinite(number)) return 0.05;
  return Math.min(1, Math.max(0.05, number / 100));
}

export function sliderFromOpacity(opacity) {
  const number = Number(opacity);
  return Math.min(100, Math.max(5, Math.round((Number.isFinite(number) ? number : 1) * 100)));
}

// The saved snapshot with the form's values ({callsign, unitName,
// reducedMotion, clickThrough, overlayOpacity as the slider's percent,
// hotkeys}); what the form does not edit (map ink, presence) goes back
// unchanged.
export function formSnapshot(saved, values) {
  return {
    ...saved,
    callsign: String(values.callsign ?? '').trim(),
    unitName: String(values.unitName ?? '').trim(),
    reducedMotion: Boolean(values.reducedMotion),
    clickThrough: Boolean(values.clickThrough),
    overlayOpacity: opacityFromSlider(values.overlayOpacity),
    hotkeys: {
      ...(saved?.hotkeys ?? {}),
      ...Object.fromEntries(HOTKEY_NAMES.map((name) => [name, String(values.hotkeys?.[name] ?? '').trim()])),
    },
  };
}

function messageOf(error, fallback) {
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message.trim()) {
    return error.message;
  }
  if (typeof error === 'string' && error.trim()) return error;
  return fallback;
}

// A conflict's message is complete on its own; every other error names the
// field it is about.
export function saveErrorText(error, attempt = 1) {
  const message = messageOf(error, 'Settings could not be saved.');
  const code = error && typeof error === 'object' ? error.code : undefined;
  const field = error && typeof error === 'object' ? error.field : undefined;
  let text = message;
  if (code !== 'settings_conflict' && typeof field === 'string' && Object.hasOwn(FIELD_LABELS, field)) {
    text = `${FIELD_LABELS[field]}: ${message}`;
  }
  if (attempt >= 2) text += ` · Attempt ${attempt}`;
  return text;
}

export function rereadErrorText(error) {
  return `${saveErrorText(error, 1)} · Could not reread the saved settings`;
}

export const WARNING_FALLBACK = 'Settings saved, but the overlay could not apply a runtime change yet.';

// A warning may overtake its save's answer: one for a newer revision waits
// for that answer, one for an older revision is stale.
export function classifyWarning(payload, savedRevision) {
  const message = payload && typeof payload.message === 'string' ? payload.message : WARNING_FALLBACK;
  const revision = payload && Number.isSafeInteger(payload.revision) ? payload.revision : null;
  if (revision !== null && revision !== savedRevision) {
    if (revision > savedRevision) return { action: 'pending', message, revision };
    return { action: 'ignore', message, revision };
  }
  return { action: 'show', message, revision };
}

export function clockText(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(date.getHours())}:${pad(date.getMinutes())}`;
}
