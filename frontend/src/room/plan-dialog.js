// EXPORT and IMPORT of the room column: the plan file download, and the
// import dialog that reads a chosen file, previews the replacement and sends
// one `plan.import` guarded by the room's `seq` at preview time.
import { desktop } from '../bridge.js';
import { buildElement } from '../dom.js';
import { errorText, showResult } from './dock.js';
import {
  PLAN_MAX_BYTES, buildPlanDocument, planFileName, planImportOperation, planWireTooLarge, readPlanText, utf8Length,
} from './plan.js';

const shellMapLabels = { bakurani: 'Bakurani', ozeti: 'Ozeti', zesty: 'Zesty' };
const IMPORT_LIMIT_MS = 20_000;

// env: {dock, accountGeneration(), isReadOnly()}
export function createPlanTools(env) {
  let dialog = null;

  async function exportPlan() {
    const live = env.dock.snapshot()?.room ?? null;
    const replay = env.isReadOnly() ? env.dock.shownRoom() : null;
    const room = replay ?? live;
    if (!room) {
      showResult('Join a room before downloading a plan.', 'error');
      return;
    }
    try {
      const mode = replay ? 'replay' : 'live';
      const now = Date.now();
      const text = JSON.stringify(buildPlanDocument(room, mode, now), null, 2);
      if (utf8Length(text) > PLAN_MAX_BYTES) {
        showResult('This room plan is too large to export safely.', 'error');
        return;
      }
      // Success only once the file is written.
      await desktop.saveFile(text, planFileName(mode, now));
      showResult(mode === 'live'
        ? 'Room plan JSON download started; check your Downloads folder.'
        : 'Replay JSON download started; check your Downloads folder.', 'success');
    } catch (error) {
      showResult(errorText(error, 'The room plan could not be exported.'), 'error');
    }
  }

  function open() {
    const view = env.dock.snapshot();
    if (env.isReadOnly() || !env.dock.online() || !view?.room) {
      showResult('Join an online room and return to Live before importing.', 'error');
      return;
    }
    close();
    const state = { plan: null, base: null, reads: 0, inFlight: false, requestId: null, timer: 0 };
    const title = buildElement('h2', [['id', 'v2-plan-import-title'], ['text', 'Import room plan']]);
    const cancel = buildElement('button', [['type', 'button'], ['class', 'v2-button']], ['Cancel']);
    const file = buildElement('input', [['type', 'file'], ['accept', '.json,application/json'], ['aria-label', 'Room plan JSON file']]);
    const status = buildElement('p', [['class', 'v2-plan-status'], ['role', 'status']]);
    const preview = buildElement('div', [['class', 'v2-plan-preview']]);
    const refresh = buildElement('button', [['type', 'button'], ['class', 'v2-button'], ['hidden', true]], ['Refresh preview']);
    const replace = buildElement('button', [['type', 'button'], ['class', 'v2-button is-danger'], ['disabled', true]], ['Replace room plan']);
    const node = buildElement('dialog', [['class', 'v2-form-dialog v2-plan-dialog'], ['aria-labelledby', 'v2-plan-import-title']], [
      buildElement('div', [['class', 'v2-form-dialog-card']], [
        buildElement('header', [['class', 'v2-form-dialog-head']], [title, cancel]),
        buildElement('p', [['text', 'Choose a TARNOCK room-plan JSON export (up to 2 MB). Export the current plan first if you want a backup.']]),
        file, status, preview, buildElement('div', [['class', 'v2-form-dialog-actions']], [refresh, replace]),
      ]),
    ]);
    const setStatus = (text) => {
      status.textContent = text;
    };
    const applicable = () => {
      const now = env.dock.snapshot();
      return Boolean(state.plan && state.base && now?.state === 'online' && now.room && !env.isReadOnly() &&
        now.generation === state.base.generation && now.code === state.base.code && now.room.seq === state.base.room.seq);
    };
    function render() {
      const can = applicable();
      replace.disabled = !can || state.inFlight;
      cancel.disabled = state.inFlight;
      refresh.hidden = !(state.plan && !can && !state.inFlight);
      if (state.plan && state.base && !can && !state.inFlight) setStatus('The room changed. Refresh the preview before importing.');
      preview.replaceChildren();
      if (state.plan && state.base) {
        const r = state.plan.room;
        const count = (o) => Object.keys(o).length;
        const base = state.base.room;
        preview.append(
          buildElement('p', [['text', `${r.map ? shellMapLabels[r.map] : 'No map'} · ${count(r.shapes)} drawings · ${count(r.requests)} requests · ${count(r.squads)} squads`]]),
          buildElement('p', [['text', `From ${state.plan.mode} export, source round ${r.round}, ${new Date(state.plan.exportedAt).toLocaleString()}.`]]),
          buildElement('p', [['text', `Replaces this room's ${count(base.shapes ?? {})} drawings, ${count(base.requests ?? {})} requests, map, active zone, and squads. Starts a new round and unassigns members from squads. Requests reopen; imported squads have no leader. Chat, roster, and access settings stay in this room.`]]),
        );
      }
    }
    file.addEventListener('change', async () => {
      state.reads += 1;
      const read = state.reads;
      state.plan = null;
      state.base = null;
      const chosen = file.files?.[0];
      if (!chosen) {
        render();
        return;
      }
      if (chosen.size > PLAN_MAX_BYTES) {
        setStatus('Cannot import plan: file exceeds 2 MB.');
        render();
        return;
      }
      setStatus('Reading and validating plan…');
      let text;
      try {
        text = await chosen.text();
      } catch {
        if (read === state.reads) setStatus('The plan file could not be read.');
        return;
      }
      if (read !== state.reads || dialog?.node !== node) return;
      const answer = readPlanText(text);
      if (answer.error) {
        setStatus(answer.error);
        render();
        return;
      }
      state.plan = answer.plan;
      state.base = env.dock.snapshot();
      setStatus('Review the replacement below. Nothing changes until you confirm.');
      render();
    });
    refresh.addEventListener('click', () => {
      state.base = env.dock.snapshot();
      setStatus('Review the replacement below.');
      render();
    });
    replace.addEventListener('click', async () => {
      if (!applicable() || state.inFlight) return;
      state.requestId = crypto.randomUUID();
      const operation = planImportOperation(state.plan, state.requestId, state.base.room.seq);
      if (planWireTooLarge(operation)) {
        setStatus('This plan is too large after preparing it for import. Split it into smaller plans.');
        return;
      }
      state.inFlight = true;
      file.disabled = true;
      setStatus('Import submitted; waiting for the room to confirm…');
      render();
      state.timer = setTimeout(() => {
        state.inFlight = false;
        state.base = null;
        render();
        replace.disabled = true;
        cancel.disabled = false;
        setStatus('No import confirmation received. Close this preview and check the room before retrying.');
      }, IMPORT_LIMIT_MS);
      try {
        env.dock.accept(await desktop.roomApplyScoped(env.accountGeneration(), state.base.generation, operation));
      } catch (error) {
        clearTimeout(state.timer);
        state.inFlight = false;
        file.disabled = false;
        setStatus(errorText(error, 'Import could not be sent.'));
        render();
      }
    });
    cancel.addEventListener('click', () => close());
    node.addEventListener('cancel', (event) => {
      event.preventDefault();
      if (!state.inFlight) close();
    });
    document.body.append(node);
    node.showModal();
    file.focus();
    dialog = { node, state, render, setStatus, file };
  }

  function observe(view) {
    if (!dialog || !dialog.state.base) return;
    const { state } = dialog;
    if (view.generation !== state.base.generation || view.code !== state.base.code || env.isReadOnly()) {
      close();
      return;
    }
    if (state.inFlight && view.lastPlanImport === state.requestId) {
      close();
      showResult('Room plan imported. Requests reopened and a new round started.', 'success');
      return;
    }
    if (state.inFlight && view.failedPlanImport?.requestId === state.requestId) {
      clearTimeout(state.timer);
      state.inFlight = false;
      dialog.file.disabled = false;
      dialog.setStatus(String(view.failedPlanImport.message ?? ''));
    }
    dialog.render();
  }

  function close() {
    if (!dialog) return;
    clearTimeout(dialog.state.timer);
    dialog.state.reads += 1;
    try {
      dialog.node.close();
    } catch {
      // Already closed.
    }
    dialog.node.remove();
    dialog = null;
  }

  return { exportPlan, open, observe, cleanup: close };
}
