// Updates of the desktop application in the main window: the top-bar pill,
// the sheet with the release notes and the install progress, and the
// background checks. Finding, verifying and installing is the native
// updater's work.
import { desktop, invokeDesktop, subscribeDesktop } from '../bridge.js';
import { buildElement } from '../dom.js';
import { needAmbientBeat } from './ambient-beat.js';
import { downloadPageUrl, siteHost } from './flows-origin.js';
import { INSTALLING_TEXT, parseUpdateNotes, progressView, startUpdateSchedule } from './update-sheet-model.js';

const NO_OUTCOME = Object.freeze({ checked: false, update: null, error: null });

let running = null;

function notesElements(notes) {
  return parseUpdateNotes(notes).map((block) =>
    block.kind === 'list'
      ? buildElement(
          'ul',
          [['class', 'v2-update-notes']],
          block.items.map((item) => buildElement('li', [['text', item]])),
        )
      : buildElement('p', [['text', block.text]]),
  );
}

function button(label, className) {
  return buildElement('button', [
    ['type', 'button'],
    ['class', className],
    ['text', label],
  ]);
}

function buildSheet({ confirmLeave, invoke }) {
  let info = null;
  let dismissed = false;
  let installing = false;
  let focusBefore = null;
  let linkAdded = false;

  const pillLabel = buildElement('span', [['class', 'v2-update-pill-label']]);
  const pill = buildElement(
    'button',
    [
      ['type', 'button'],
      ['class', 'v2-update-pill'],
      ['title', 'A newer TARNOCK ROOST is ready to install'],
      ['hidden', true],
    ],
    [buildElement('span', [['class', 'v2-update-pill-dot'], ['aria-hidden', 'true']]), pillLabel],
  );

  const title = buildElement('h2', [['class', 'v2-update-title'], ['id', 'tarnock-update-title']]);
  const notes = buildElement('div', [['class', 'v2-update-notes-body']]);
  const fill = buildElement('span', [['class', 'v2-update-progress-fill']]);
  const progress = buildElement('div', [['class', 'v2-update-progress'], ['hidden', true]], [fill]);
  const status = buildElement('p', [['class', 'v2-update-status'], ['role', 'status']]);
  const updateNow = button('Update now', 'v2-button v2-button-primary v2-update-now');
  const later = button('Later', 'v2-button v2-update-later');
  const actions = buildElement('div', [['class', 'v2-update-actions']], [updateNow, later]);
  const sheet = buildElement(
    'dialog',
    [
      ['class', 'v2-update-sheet'],
      ['aria-labelledby', 'tarnock-update-title'],
      ['data-roost-shell-dialog', ''],
      ['data-mandatory', 'false'],
    ],
    [
      buildElement('div', [['class', 'v2-update-card']], [
        buildElement('p', [['class', 'v2-update-eyebrow'], ['text', 'UPDATE READY']]),
        title,
        notes,
        buildElement('p', [['class', 'v2-update-restart'], ['text', 'Roost restarts after installing.']]),
        progress,
        status,
        actions,
      ]),
    ],
  );

  const mandatory = () => Boolean(info && info.mandatory);

  function setProgress(percent) {
    fill.style.width = `${percent}%`;
  }

  function closeSheet() {
    if (sheet.open) sheet.close();
  }

  function openSheet() {
    if (!info) return;
    title.textContent = `TARNOCK ROOST ${info.version}`;
    notes.replaceChildren(...notesElements(info.notes));
    later.hidden = mandatory();
    sheet.dataset.mandatory = mandatory() ? 'true' : 'false';
    if (!sheet.open) {
      focusBefore = document.activeElement;
      try {
        sheet.showModal();
      } catch (error) {
        console.warn('TARNOCK ROOST update sheet could not open', error);
        return;
      }
    }
    if (!installing) {
      status.textContent = mandatory() ? 'This update is required.' : '';
      progress.hidden = true;
    }
  }

  function applyUpdate(update) {
    if (!update) {
      info = null;
      dismissed = false;
      pill.hidden = true;
      needAmbientBeat(pill, false);
      if (!installing) closeSheet();
      return;
    }
    if (!info || info.version !== update.version) dismissed = false;
    info = update;
    pillLabel.textContent = `Update ${update.version} ready`;
    pill.setAttribute('aria-label', `Update ${update.version} is ready to install`);
    pill.hidden = false;
    // Its dot beats while the update waits.
    needAmbientBeat(pill, true);
    if (!dismissed && (update.mandatory || sheet.open)) openSheet();
  }

  async function check(force) {
    let answer;
    try {
      answer = await invoke('roost_update_check', { force: Boolean(force) });
    } catch (error) {
      console.warn('TARNOCK ROOST update check failed', error);
      return { ...NO_OUTCOME };
    }
    const available = answer?.available ?? null;
    const error = answer?.error ?? null;
    if (!error) applyUpdate(available);
    return { checked: true, update: available, error };
  }

  function addDownloadLink() {
    if (linkAdded) return;
    linkAdded = true;
    const link = button('Open the download page', 'v2-button v2-update-link');
    link.addEventListener('click', () => {
      desktop.openUrl(downloadPageUrl()).catch((error) => {
        console.warn('TARNOCK ROOST download page could not open', error);
      });
    });
    actions.append(link);
  }

  async function install() {
    if (installing) return;
    updateNow.disabled = true;
    status.textContent = 'Checking for unsaved work…';
    let allowed = false;
    let guardFailed = false;
    try {
      allowed = Boolean(await confirmLeave());
    } catch (error) {
      console.warn('TARNOCK ROOST update guard failed', error);
      guardFailed = true;
    }
    updateNow.disabled = false;
    if (!allowed) {
      status.textContent = guardFailed
        ? "Couldn't check for unsaved work, so nothing was installed. Try again."
        : 'Update postponed. Save your work, then choose Update now.';
      if (mandatory()) {
        dismissed = true;
        closeSheet();
      }
      return;
    }
    installing = true;
    updateNow.disabled = true;
    later.hidden = true;
    status.textContent = 'Preparing… Roost restarts after installing.';
    progress.hidden = false;
    setProgress(0);
    try {
      await invoke('roost_update_install');
      status.textContent = INSTALLING_TEXT;
    } catch (error) {
      console.warn('TARNOCK ROOST update failed', error);
      installing = false;
      progress.hidden = true;
      status.textContent = `Couldn't install the update. Download it from ${siteHost()}`;
      updateNow.disabled = false;
      updateNow.textContent = 'Try again';
      later.hidden = mandatory();
      addDownloadLink();
    }
  }

  function showProgress(payload) {
    if (!installing) return;
    const view = progressView(payload);
    setProgress(view.percent);
    status.textContent = view.text;
  }

  const refusesEscape = () => installing || mandatory();

  pill.addEventListener('click', () => openSheet());
  updateNow.addEventListener('click', () => install());
  later.addEventListener('click', () => {
    if (installing) return;
    dismissed = true;
    closeSheet();
  });
  // Escape is refused on the key itself as well, since some engines close a
  // dialog without a cancel event when Escape is pressed twice.
  sheet.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && refusesEscape()) event.preventDefault();
  });
  sheet.addEventListener('cancel', (event) => {
    if (refusesEscape()) {
      event.preventDefault();
      return;
    }
    dismissed = true;
  });
  sheet.addEventListener('close', () => {
    const target = focusBefore;
    focusBefore = null;
    if (target && target.isConnected && typeof target.focus === 'function') target.focus();
  });

  return { pill, sheet, check, showProgress, openSheet, closeSheet, hasUpdate: () => info !== null };
}

// Called once by the frame with its leave-guard confirmation.
export function startUpdateChecks({ confirmLeave }, dependencies = {}) {
  const invoke = dependencies.invoke ?? invokeDesktop;
  const subscribe = dependencies.subscribe ?? subscribeDesktop;
  const parts = buildSheet({ confirmLeave: confirmLeave ?? (async () => true), invoke });
  let destroyed = false;
  let unlisten = null;

  const stopSchedule = startUpdateSchedule({
    check: () => parts.check(false),
    setTimer: dependencies.setTimeout ?? ((callback, ms) => setTimeout(callback, ms)),
    clearTimer: dependencies.clearTimeout ?? ((handle) => clearTimeout(handle)),
    now: dependencies.now ?? (() => Date.now()),
    onFocus: (listener) => {
      window.addEventListener('focus', listener);
      return () => window.removeEventListener('focus', listener);
    },
  });

  Promise.resolve(subscribe('roost://update-progress', (payload) => parts.showProgress(payload)))
    .then((stop) => {
      if (destroyed) stop?.();
      else unlisten = stop;
    })
    .catch((error) => console.warn('TARNOCK ROOST update progress unavailable', error));

  const handle = {
    pill: parts.pill,
    sheet: parts.sheet,
    check: parts.check,
    open: parts.openSheet,
    destroy() {
      if (destroyed) return;
      destroyed = true;
      stopSchedule();
      unlisten?.();
      unlisten = null;
      parts.closeSheet();
      needAmbientBeat(parts.pill, false);
      if (running === handle) running = null;
    },
  };
  running = handle;
  return handle;
}

export async function checkForUpdate(force) {
  if (!running) return { ...NO_OUTCOME };
  return running.check(force);
}

export async function checkAndOfferUpdate(force) {
  if (!running) return { ...NO_OUTCOME };
  const handle = running;
  const outcome = await handle.check(force);
  if (outcome.update && running === handle) handle.open();
  return outcome;
}
