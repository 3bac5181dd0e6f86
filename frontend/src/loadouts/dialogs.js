// The modal steps of the loadout views: the form dialog, the confirmation,
// the unsaved-work question and the item picker.
import { desktop } from '../bridge.js';
import { buildElement } from '../dom.js';
import { errorText, sentence } from './common.js';
import { buildOptionsQuery, choiceDetail, disambiguate } from './model.js';
import { rememberItem, thumbnail } from './items.js';

let dialogCount = 0;
const nextId = (prefix) => {
  dialogCount += 1;
  return `${prefix}-${dialogCount}`;
};

// Appends and shows a dialog; `onClose` runs once when it closes for any
// reason, and the dialog leaves the page.
function openModal(dialog, onClose) {
  dialog.addEventListener('close', () => {
    dialog.remove();
    onClose();
  }, { once: true });
  document.body.append(dialog);
  try {
    dialog.showModal();
  } catch {
    dialog.remove();
    onClose();
    return false;
  }
  return true;
}

function dialogHead(eyebrow, title, closeLabel, onClose) {
  const titleId = nextId('v2-loadout-dialog-title');
  const close = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-quiet'], ['text', closeLabel]]);
  close.addEventListener('click', onClose);
  const head = buildElement('header', [['class', 'v2-loadout-dialog-head']], [
    buildElement('div', [], [
      buildElement('p', [['class', 'v2-eyebrow'], ['text', eyebrow]]),
      buildElement('h2', [['id', titleId], ['text', title]]),
    ]),
    close,
  ]);
  return { head, close, titleId };
}

// fields: [{type: 'number'|'text'|'select', name, label, value, min, max, step, help, choices: [{value, label}]}]
export function formDialog({ title, note, fields, confirmLabel = 'Apply' }) {
  return new Promise((resolve) => {
    let answer = null;
    const dialog = buildElement('dialog', [['class', 'v2-form-dialog v2-loadout-dialog']]);
    const { head, titleId } = dialogHead('LOADOUT', title, 'Cancel', () => dialog.close());
    dialog.setAttribute('aria-labelledby', titleId);
    const form = buildElement('form', [['class', 'v2-form-dialog-card']]);
    form.append(head);
    if (note) form.append(buildElement('p', [['class', 'v2-loadout-dialog-note'], ['text', note]]));
    const controls = [];
    for (const field of fields) {
      const id = nextId('v2-loadout-field');
      let control;
      if (field.type === 'select') {
        control = buildElement('select', [['id', id], ['name', field.name], ['required', true], ['class', 'v2-input']]);
        for (const choice of field.choices ?? []) {
          const option = buildElement('option', [['value', choice.value], ['text', choice.label]]);
          if (String(choice.value) === String(field.value ?? '')) option.selected = true;
          control.append(option);
        }
      } else {
        control = buildElement('input', [
          ['id', id],
          ['name', field.name],
          ['type', field.type === 'number' ? 'number' : 'text'],
          ['class', 'v2-input'],
          ['required', true],
          ['min', field.min],
          ['max', field.max],
          ['step', field.step],
        ]);
        control.value = String(field.value ?? '');
      }
      controls.push(control);
      form.append(buildElement('div', [['class', 'v2-field']], [
        buildElement('label', [['for', id], ['class', 'v2-field-label'], ['text', field.label]]),
        control,
        field.help ? buildElement('p', [['class', 'v2-field-hint'], ['text', field.help]]) : null,
      ]));
    }
    const confirm = buildElement('button', [['type', 'submit'], ['class', 'v2-button v2-button-primary'], ['text', confirmLabel]]);
    form.append(buildElement('div', [['class', 'v2-form-dialog-actions']], [confirm]));
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      if (!form.reportValidity()) return;
      answer = Object.fromEntries(controls.map((control) => [control.name, control.value]));
      dialog.close();
    });
    dialog.append(form);
    if (openModal(dialog, () => resolve(answer))) controls[0]?.focus();
  });
}

export function confirmDialog({ title, text, confirmLabel, cancelLabel = 'Cancel' }) {
  return new Promise((resolve) => {
    let answer = false;
    const dialog = buildElement('dialog', [['class', 'v2-form-dialog v2-loadout-dialog']]);
    const { head, close, titleId } = dialogHead('CONFIRM', title, cancelLabel, () => dialog.close());
    dialog.setAttribute('aria-labelledby', titleId);
    const confirm = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-danger is-danger'], ['text', confirmLabel]]);
    confirm.addEventListener('click', () => {
      answer = true;
      dialog.close();
    });
    dialog.append(buildElement('div', [['class', 'v2-form-dialog-card']], [
      head,
      buildElement('p', [['text', text]]),
      buildElement('div', [['class', 'v2-form-dialog-actions']], [confirm]),
    ]));
    if (openModal(dialog, () => resolve(answer))) close.focus();
  });
}

export function unsavedWorkDialog(name) {
  return new Promise((resolve) => {
    let answer = 'cancel';
    const dialog = buildElement('dialog', [['class', 'v2-form-dialog v2-loadout-dialog']]);
    const { head, titleId } = dialogHead('UNSAVED WORK', 'Save this loadout first?', 'Cancel', () => dialog.close());
    dialog.setAttribute('aria-labelledby', titleId);
    const choose = (value) => () => {
      answer = value;
      dialog.close();
    };
    const discard = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-danger is-danger'], ['text', 'Discard changes']]);
    const save = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-primary'], ['text', 'Save and continue']]);
    discard.addEventListener('click', choose('discard'));
    save.addEventListener('click', choose('save'));
    const shown = String(name ?? '').trim() || 'this loadout';
    dialog.append(buildElement('div', [['class', 'v2-form-dialog-card']], [
      head,
      buildElement('p', [['text', `Your changes to ${shown} have not been saved yet.`]]),
      buildElement('div', [['class', 'v2-form-dialog-actions']], [discard, save]),
    ]));
    if (openModal(dialog, () => resolve(answer))) save.focus();
  });
}

// Answers true to leave, false to stay. `discard` drops the changes where
// they are kept; a save or a discard that fails keeps the page.
export async function resolveUnsavedWork(name, save, reportError, discard = null) {
  const choice = await unsavedWorkDialog(name);
  const step = choice === 'save' ? save : choice === 'discard' ? discard : null;
  if (choice !== 'save' && choice !== 'discard') return false;
  try {
    await step?.();
    return true;
  } catch (error) {
    reportError?.(sentence(errorText(error)));
    return false;
  }
}

// --- The item picker -------------------------------------------------------

const searchDelayMs = 180;

// request: {kind, location?, equipmentId?, instanceId?, socket?, text?};
// onPick(item) may open its own dialog and throw to keep the picker open.
export function openItemPicker(request, onPick) {
  const choices = new Map();
  let cursor = null;
  let timer = 0;
  let closed = false;
  // Only the newest search draws: an answer to one typed over, or to a page
  // of an older text, is dropped.
  let searchNumber = 0;
  // The cards on show by item id, so a choice drawn again keeps its card
  // (and its picture), and a new one starts from its own glyph.
  let cards = new Map();

  const dialog = buildElement('dialog', [['class', 'v2-form-dialog v2-loadout-dialog v2-picker']]);
  const { head, titleId } = dialogHead('SOURCE CATALOG', 'Choose item', 'Close', () => dialog.close());
  dialog.setAttribute('aria-labelledby', titleId);
  const search = buildElement('input', [
    ['type', 'search'],
    ['class', 'v2-input'],
    ['placeholder', 'Search source catalog'],
    ['aria-label', 'Search source catalog'],
  ]);
  search.value = request.text ?? '';
  const note = buildElement('p', [['class', 'v2-picker-note'], ['role', 'status'], ['text', 'Compatibility is checked before a selection is applied.']]);
  const grid = buildElement('div', [['class', 'v2-picker-grid']]);
  const more = buildElement('button', [['type', 'button'], ['class', 'v2-button'], ['hidden', true], ['text', 'Load more choices']]);
  dialog.append(buildElement('div', [['class', 'v2-form-dialog-card']], [head, search, note, grid, more]));

  function choiceCard(item, suffix) {
    const name = String(item.name ?? item.id);
    const label = suffix ? `Choose ${name} (${suffix})` : `Choose ${name}`;
    const detail = choiceDetail(item);
    const kept = cards.get(item.id);
    if (kept && kept.getAttribute('aria-label') === label && kept.dataset.detail === detail) return kept;
    const button = buildElement('button', [
      ['type', 'button'],
      ['class', 'v2-picker-choice'],
      ['aria-label', label],
      ['data-item', item.id],
      ['data-detail', detail],
    ], [
      thumbnail(item, 'is-picker'),
      buildElement('span', [['class', 'v2-picker-choice-text']], [
        buildElement('strong', [['text', suffix ? `${name} · ${suffix}` : name]]),
        item.wip ? buildElement('span', [['class', 'v2-flag'], ['text', 'Unconfirmed']]) : null,
        buildElement('small', [['text', detail]]),
      ]),
    ]);
    button.addEventListener('click', () => choose(item, button));
    return button;
  }

  function drawGrid(emptyText = 'No matching catalog records.') {
    const suffixes = disambiguate([...choices.values()]);
    const buttons = [...choices.values()].map((item) => choiceCard(item, suffixes.get(item.id)));
    cards = new Map(buttons.map((button) => [button.dataset.item, button]));
    grid.replaceChildren(...(buttons.length ? buttons : [buildElement('p', [['class', 'v2-picker-empty'], ['text', emptyText]])]));
    more.hidden = !cursor;
  }

  // While a new search runs the choices shown stay, dimmed (the grid is
  // busy), and the grid keeps its height: the dialog neither shrinks nor
  // moves until the answer is drawn.
  function holdHeight() {
    if (!grid.style.minHeight) grid.style.minHeight = `${grid.getBoundingClientRect().height}px`;
  }

  async function choose(item, button) {
    button.disabled = true;
    try {
      await onPick(item);
      dialog.close();
    } catch (error) {
      note.textContent = sentence(errorText(error));
    } finally {
      button.disabled = false;
    }
  }

  async function runSearch(fresh) {
    searchNumber += 1;
    const mine = searchNumber;
    const current = () => !closed && mine === searchNumber;
    grid.setAttribute('aria-busy', 'true');
    if (fresh) holdHeight();
    more.disabled = true;
    more.setAttribute('aria-busy', 'true');
    try {
      const answer = await desktop.builderOptions(buildOptionsQuery(request, search.value.trim(), fresh ? null : cursor));
      if (!current()) return;
      let items = Array.isArray(answer?.items) ? answer.items : [];
      if (request.kind === 'stack') items = items.filter((item) => Array.isArray(item?.gridSize));
      if (fresh) choices.clear();
      for (const item of items) {
        if (!item || typeof item.id !== 'string') continue;
        rememberItem(item);
        choices.set(item.id, item);
      }
      cursor = typeof answer?.nextCursor === 'string' && answer.nextCursor ? answer.nextCursor : null;
      note.textContent = `${choices.size} of ${Number(answer?.total ?? choices.size)} compatible choices shown.`;
      drawGrid();
    } catch (error) {
      if (!current()) return;
      const text = sentence(errorText(error));
      note.textContent = text;
      // The choices shown answered another text: a failed search shows why
      // instead; a failed page of more keeps them.
      if (fresh) {
        choices.clear();
        cursor = null;
      }
      if (choices.size === 0) drawGrid(text);
    } finally {
      if (current()) {
        more.disabled = false;
        more.removeAttribute('aria-busy');
        // The choices are the answer to what the field says only once no
        // search is waiting to run.
        if (!timer) {
          grid.removeAttribute('aria-busy');
          grid.style.minHeight = '';
        }
      }
    }
  }

  search.addEventListener('input', () => {
    clearTimeout(timer);
    grid.setAttribute('aria-busy', 'true');
    holdHeight();
    timer = setTimeout(() => {
      timer = 0;
      runSearch(true);
    }, searchDelayMs);
  });
  more.addEventListener('click', () => runSearch(false));
  const opened = openModal(dialog, () => {
    closed = true;
    clearTimeout(timer);
  });
  if (!opened) return dialog;
  search.focus();
  runSearch(true);
  return dialog;
}
