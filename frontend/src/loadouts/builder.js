// The loadout builder: draws one builder view at a time and sends every
// change as one builder action; the native builder answers with the whole
// new view, from which the page is drawn again.
import { desktop } from '../bridge.js';
import { accessibleLabel, actionButton, announce, buildElement, showRootMeasure, writeText } from '../dom.js';
import { currentGeneration, errorText, sentence, splitList } from './common.js';
import { resolveUnsavedWork } from './dialogs.js';
import { cachedItem, readItems } from './items.js';
import { planningLines, recheckStatus, sameJson, saveLabel, spacedWord, totalsCells } from './model.js';
import { buildPanels, panelInputs, viewItemIds } from './panels.js';
import { sharingControls } from './sharing.js';

const stateClass = {
  blocked: 'is-blocked',
  referenceChecked: 'is-checked',
  gameVerified: 'is-checked',
};

function reviewPanel(view) {
  const issues = view.issues ?? [];
  const summary = view.publicationReady
    ? 'This loadout is ready to publish.'
    : issues.length ? 'Fix the issues below to publish.' : 'Add gear to finish this loadout.';
  const panel = buildElement('aside', [['class', `v2-review${issues.length ? '' : ' is-compact'}`], ['aria-label', 'Review']], [
    buildElement('p', [['class', 'v2-eyebrow'], ['text', 'REVIEW']]),
  ]);
  if (issues.length) panel.append(buildElement('h2', [['class', 'v2-review-state'], ['text', spacedWord(view.validationState)]]));
  panel.append(buildElement('p', [['class', 'v2-review-summary'], ['text', summary]]));
  if (issues.length) {
    panel.append(buildElement('ul', [['class', 'v2-review-issues']], issues.map((issue) => buildElement('li', [['class', `is-${issue.severity}`]], [
      buildElement('strong', [['text', String(issue.severity ?? '')]]),
      buildElement('span', [['text', sentence(issue.message)]]),
      issue.suggestedRepair ? buildElement('small', [['text', sentence(issue.suggestedRepair)]]) : null,
    ]))));
  }
  const lines = planningLines(view);
  if (lines.length) {
    panel.append(buildElement('ul', [['class', 'v2-review-planning']], lines.map(([text, over]) =>
      buildElement('li', [['class', over ? 'is-over' : ''], ['text', text]]))));
  }
  return panel;
}

// The totals row: the one on the page takes the new values in place when it
// holds the same cells, since a stepper's edit changes only numbers in it.
function totalsRow(view, shown) {
  const cells = totalsCells(view);
  const className = `v2-builder-totals${view.document?.transport ? ' has-transport' : ''}`;
  const same = shown?.className === className && shown.children.length === cells.length
    && cells.every(([label], i) => shown.children[i].firstElementChild?.textContent === label);
  if (!same) {
    return buildElement('dl', [['class', className]], cells.map(([label, value]) => buildElement('div', [], [
      buildElement('dt', [['text', label]]), buildElement('dd', [['text', value]]),
    ])));
  }
  cells.forEach(([, value], i) => writeText(shown.children[i].lastElementChild, value));
  return shown;
}

function field(label, control) {
  return buildElement('label', [['class', 'v2-field']], [buildElement('span', [['class', 'v2-field-label'], ['text', label]]), control]);
}

// The plan's fields by their names, in the order the panel draws them.
const planFields = ['description', 'tags', 'budget', 'weightTarget', 'goals'];

function planPanel(view, send, mount) {
  const document = view.document ?? {};
  const preferences = document.preferences ?? {};
  // The panel can stay on the page through later views (patchPlan), so its
  // actions read the preferences of the newest one.
  const shownPreferences = () => mount.view?.document?.preferences ?? preferences;
  const description = buildElement('textarea', [['class', 'v2-input'], ['name', 'description'], ['maxlength', 4096], ['rows', 3], ['placeholder', 'Purpose, squad role, or operating note']]);
  description.value = document.description ?? '';
  const tags = buildElement('input', [['class', 'v2-input'], ['name', 'tags'], ['maxlength', 512], ['placeholder', 'medic, logistics']]);
  tags.value = (document.tags ?? []).join(', ');
  const budget = buildElement('input', [['class', 'v2-input'], ['name', 'budget'], ['type', 'number'], ['min', 0], ['placeholder', 'No limit']]);
  budget.value = Number.isFinite(preferences.budget) ? String(preferences.budget) : '';
  const mass = buildElement('input', [['class', 'v2-input'], ['name', 'weightTarget'], ['type', 'number'], ['min', 0], ['step', 0.1], ['placeholder', 'No target']]);
  mass.value = Number.isFinite(preferences.weightTarget) ? String(preferences.weightTarget) : '';
  const goals = buildElement('input', [['class', 'v2-input'], ['name', 'goals'], ['maxlength', 512], ['placeholder', 'mobility, sustain']]);
  goals.value = (preferences.goals ?? []).join(', ');
  const number = (input) => (input.value.trim() === '' ? null : Number(input.value));
  const preferencesAction = () => ({
    type: 'setPreferences',
    budget: number(budget),
    weightTarget: number(mass),
    unlockLevels: shownPreferences().unlockLevels ?? {},
    goals: splitList(goals.value),
  });
  description.addEventListener('change', () => send({ type: 'setDescription', description: description.value }));
  tags.addEventListener('change', () => send({ type: 'setTags', tags: splitList(tags.value) }));
  for (const input of [budget, mass, goals]) input.addEventListener('change', () => send(preferencesAction()));
  const note = buildElement('p', [['class', 'v2-planning-note'], ['role', 'status'], ['text', mount.planningNote], ['hidden', !mount.planningNote]]);
  mount.planningNoteElement = note;
  // The update's own answer redraws the builder before its note is set, so
  // the note goes to whichever drawing is on the page by then.
  const setNote = (text) => {
    mount.planningNote = text;
    const shown = mount.planningNoteElement ?? note;
    shown.textContent = text;
    shown.hidden = !text;
  };
  const update = actionButton('Update planning targets', 'v2-button', async () => {
    setNote('Updating planning targets…');
    const failure = await send(preferencesAction(), 'Planning targets updated.');
    const time = new Date().toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
    setNote(failure ?? `Planning targets updated · ${time}`);
  });
  return buildElement('section', [['class', 'v2-builder-panel is-plan'], ['data-read-only', view.readOnly ? 'true' : 'false']], [
    buildElement('h2', [['text', 'Plan details']]),
    buildElement('div', [['class', 'v2-plan-grid']], [
      buildElement('div', [['class', 'is-wide']], [field('Description', description)]),
      buildElement('div', [['class', 'is-wide']], [field('Tags', tags)]),
      field('Budget', budget),
      field('Mass target (kg)', mass),
      field('Goals', goals),
      update,
    ]),
    note,
  ]);
}

// A plan panel drawn again takes the new values into the one on the page,
// so a field the user is typing into keeps its text and the keyboard (an
// answer to the field the user just left lands as they type in the next).
function patchPlan(shown, fresh, mount) {
  if (shown.dataset.readOnly !== fresh.dataset.readOnly) return false;
  for (const name of planFields) {
    const field = shown.querySelector(`[name="${name}"]`);
    const value = fresh.querySelector(`[name="${name}"]`)?.value ?? '';
    if (field && field !== globalThis.document.activeElement && field.value !== value) field.value = value;
  }
  mount.planningNoteElement = shown.querySelector('.v2-planning-note');
  return true;
}

// mount: {isCurrent(), context, flow, planningNote, planningNoteElement, host, draw(view)}.
export function createBuilder(mount) {
  let drawings = 0;
  let statusLine = null;
  // The panels on the page by name, with the inputs they were drawn from, and
  // the section that holds them.
  let parts = new Map();
  let onPage = null;
  // The header on the page with what it was drawn from, and the sharing
  // flow's binding of its controls, replayed when the header stays.
  let shownHeader = null;
  let sharingDrawing = null;
  let latestView = null;
  let shownReview = null;
  let shownTitle;
  const flow = {
    bind: (drawing) => {
      sharingDrawing = drawing;
      mount.flow.bind(drawing);
    },
    share: (...args) => mount.flow.share(...args),
    invalidate: () => mount.flow.invalidate(),
  };

  const setStatus = (text) => {
    if (statusLine) statusLine.textContent = sentence(text);
  };

  async function send(action, successText) {
    if (!mount.isCurrent()) return null;
    try {
      const view = await desktop.builderApply(action);
      await draw(view);
      if (successText) {
        setStatus(successText);
        announce(sentence(successText));
      }
      return null;
    } catch (error) {
      const text = sentence(errorText(error));
      setStatus(text);
      announce(text);
      return text;
    }
  }

  async function call(operation, button, after) {
    if (button) {
      button.disabled = true;
      button.setAttribute('aria-busy', 'true');
    }
    try {
      const view = await operation();
      await draw(view);
      after?.(view);
    } catch (error) {
      setStatus(errorText(error));
    } finally {
      // A drawing puts a new button in its place; an answer that changed
      // nothing draws nothing, and the button it left busy is released here.
      if (button?.isConnected) {
        button.disabled = false;
        button.removeAttribute('aria-busy');
      }
    }
  }

  // The answer of an action and the `roost://builder` event it raised carry
  // the same view: whichever comes second waits for the first drawing
  // instead of building the whole section again. Views are read, never
  // changed, so the one drawn is kept to compare with.
  let latest = { view: undefined, section: null, settled: true, promise: Promise.resolve() };

  function draw(view) {
    const shown = view ?? null;
    if (sameJson(shown, latest.view) && (latest.section ? latest.section.isConnected : !latest.settled)) return latest.promise;
    const entry = { view: shown, section: null, settled: false, promise: null };
    latest = entry;
    entry.promise = drawView(view, entry).finally(() => {
      entry.settled = true;
    });
    return entry.promise;
  }

  // A new header rebuilds the sharing controls too, since the flow drives
  // the chip, the toggle and the panel of the drawing it was bound to.
  function drawHeader(view, statusClass) {
    const document = view.document ?? {};
    const readOnly = Boolean(view.readOnly);
    statusLine = buildElement('p', [['class', statusClass], ['role', 'status'], ['aria-live', 'polite']]);
    statusLine.textContent = sentence(view.status);
    const name = buildElement('input', [['class', 'v2-input v2-builder-name'], ['maxlength', 96], ['aria-label', 'Loadout name'], ['disabled', readOnly]]);
    name.value = document.name ?? '';
    name.addEventListener('change', () => send({ type: 'setName', name: name.value }));

    const save = actionButton(saveLabel(view), 'v2-button v2-button-primary', () =>
      call(() => (readOnly ? desktop.builderCopyCurrent() : desktop.builderSave()), save), accessibleLabel(`${saveLabel(view)} loadout`, document.name));
    if (saveLabel(view) === 'Saved') save.disabled = true;

    if (readOnly) mount.flow.invalidate();
    sharingDrawing = null;
    const sharing = sharingControls(view, statusLine, flow, setStatus);
    const decisions = buildElement('div', [['class', 'v2-builder-decisions']], [sharing.chip, sharing.toggle, save]);
    const tools = [];
    if (!readOnly) {
      const undo = actionButton('↶', 'v2-button v2-icon-tool', () => send({ type: 'undo' }), 'Undo the last change');
      undo.title = 'Undo the last change';
      undo.disabled = !view.canUndo;
      const redo = actionButton('↷', 'v2-button v2-icon-tool', () => send({ type: 'redo' }), 'Redo the last undone change');
      redo.title = 'Redo the last undone change';
      redo.disabled = !view.canRedo;
      const recheck = actionButton('Recheck', 'v2-button', () =>
        call(() => desktop.builderValidate(), null, (checked) => setStatus(recheckStatus(checked))));
      // The header outlives views that changed the stacks.
      const arrange = actionButton('Auto arrange', 'v2-button', () => {
        if (!(latestView?.document?.stacks ?? []).length) {
          setStatus('Nothing to arrange.');
          return;
        }
        call(() => desktop.builderAutoPack(), arrange);
      });
      tools.push(undo, redo, recheck, arrange);
    }
    const header = buildElement('header', [['class', 'v2-builder-head']], [
      buildElement('div', [['class', 'v2-builder-title']], [
        buildElement('h1', [['text', 'Loadout builder']]),
        buildElement('label', [['class', 'v2-builder-name-field']], [
          buildElement('span', [['class', 'v2-field-label'], ['text', 'Loadout name']]),
          buildElement('span', [['aria-hidden', 'true'], ['class', 'v2-builder-pencil'], ['text', '✎']]),
          name,
        ]),
      ]),
      buildElement('div', [['class', 'v2-builder-actions']], [
        buildElement('div', [['class', 'v2-builder-toolbar'], ['role', 'toolbar'], ['aria-label', 'Builder tools']], [...tools, decisions]),
        statusLine,
      ]),
    ]);
    return { header, sharingPanel: sharing.panel };
  }

  async function drawView(view, entry) {
    drawings += 1;
    const mine = drawings;
    // With every record read already, the view is drawn in the task that
    // brought it, before the other of its answer and its event is taken.
    const ids = viewItemIds(view);
    if (!ids.every((id) => cachedItem(id))) await readItems(ids);
    if (mine !== drawings || !mount.isCurrent()) return;
    const { context } = mount;
    const document = view.document ?? {};
    const readOnly = Boolean(view.readOnly);

    // Written only when it changes: each write lays out the top bar again.
    const title = view.persisted ? (readOnly ? 'View loadout' : 'Edit loadout') : null;
    if (title !== shownTitle) {
      context.setRouteTitle?.(title);
      shownTitle = title;
    }
    if (!readOnly && view.dirty) {
      context.registerLeaveGuard?.(() =>
        resolveUnsavedWork(document.name, async () => {
          const saved = await desktop.builderSave();
          await draw(saved);
        }, (text) => {
          setStatus(text);
          announce(text);
        }, async () => {
          // The page is left: the empty draft that takes the changes' place
          // is not drawn on the way out.
          mount.discarded = true;
          try {
            await desktop.builderDiscard();
          } catch (error) {
            mount.discarded = false;
            throw error;
          }
        }));
    } else {
      context.registerLeaveGuard?.(null);
    }

    latestView = view;
    const statusClass = `v2-builder-status ${stateClass[view.validationState] ?? ''}`.trim();
    const headerInputs = [readOnly, saveLabel(view), document.name ?? '', document.id ?? null, Boolean(view.canUndo),
      Boolean(view.canRedo), view.visibility ?? null, Boolean(view.publicationReady), Boolean(view.dirty), Boolean(view.persisted),
      currentGeneration() ?? 0];
    const keepHeader = sameJson(shownHeader?.inputs, headerInputs) && shownHeader.element.isConnected
      && shownHeader.element.closest('.v2-builder') === onPage;
    let header;
    let sharingPanel;
    if (keepHeader) {
      // The toolbar reads nothing that changed: only the status line is
      // written, and the sharing flow puts its own state back as it does on a
      // new drawing.
      header = shownHeader.element;
      sharingPanel = shownHeader.sharingPanel;
      if (statusLine.className !== statusClass) statusLine.className = statusClass;
      writeText(statusLine, sentence(view.status));
      if (readOnly) mount.flow.invalidate();
      else if (sharingDrawing) mount.flow.bind(sharingDrawing);
    } else {
      ({ header, sharingPanel } = drawHeader(view, statusClass));
      shownHeader = { inputs: headerInputs, element: header, sharingPanel };
    }

    // A panel drawn from the same inputs as the one on the page stays on the
    // page, with its pictures and open details: an edit lays out and paints
    // again only the panels it changed.
    const inputs = {
      ...panelInputs(view),
      plan: [readOnly, document.description, document.tags, document.preferences],
    };
    const shown = parts;
    parts = new Map();
    const part = (name, build, patch, refresh) => {
      const kept = shown.get(name);
      const live = kept?.element.isConnected && kept.element.closest('.v2-builder') === onPage;
      let element;
      if (live && (sameJson(kept.inputs, inputs[name]) || refresh?.(kept.element))) element = kept.element;
      else if (live && patch) {
        const fresh = build();
        element = patch(kept.element, fresh) ? kept.element : fresh;
      } else element = build();
      parts.set(name, { inputs: inputs[name], element });
      return element;
    };
    const panels = buildPanels(view, send, setStatus, part);
    const totals = totalsRow(view, onPage?.querySelector('.v2-builder-totals'));
    const mainParts = [panels.equipment, totals, panels.carry, panels.transport, part('plan', () => planPanel(view, send, mount), (shown, fresh) => patchPlan(shown, fresh, mount)), sharingPanel]
      .filter(Boolean);
    const reviewInputs = [view.issues ?? [], view.validationState ?? null, Boolean(view.publicationReady), planningLines(view)];
    const keepReview = sameJson(shownReview?.inputs, reviewInputs) && shownReview.element.isConnected
      && shownReview.element.closest('.v2-builder') === onPage;
    const review = keepReview ? shownReview.element : reviewPanel(view);
    shownReview = { inputs: reviewInputs, element: review };
    const bodyClass = `v2-builder-body${(view.issues ?? []).length ? '' : ' is-single'}`;
    const sectionClass = `v2-builder${readOnly ? ' is-read-only' : ''}`;
    let section;
    if (onPage?.parentElement === mount.host && onPage.className === sectionClass) {
      // The section on the page is updated in place: the panels that stayed
      // are already where they belong and are neither moved nor laid out again.
      section = onPage;
      const [headerSlot, bodySlot] = section.children;
      const [mainSlot, reviewSlot] = bodySlot.children;
      if (headerSlot !== header) headerSlot.replaceWith(header);
      if (bodySlot.className !== bodyClass) bodySlot.className = bodyClass;
      const slots = [...mainSlot.children];
      if (slots.length === mainParts.length) mainParts.forEach((element, i) => slots[i] !== element && slots[i].replaceWith(element));
      else mainSlot.replaceChildren(...mainParts);
      if (reviewSlot !== review) reviewSlot.replaceWith(review);
    } else {
      const body = buildElement('div', [['class', bodyClass]], [buildElement('div', [['class', 'v2-builder-main']], mainParts), review]);
      section = buildElement('section', [['class', sectionClass], ['data-read-only', readOnly ? 'true' : 'false']], [header, body]);
      mount.host.replaceChildren(section);
    }
    if (readOnly) {
      for (const control of section.querySelector('.v2-builder-body').querySelectorAll('button, input, select, textarea')) control.disabled = true;
    }
    const newHeader = !keepHeader || onPage !== section;
    onPage = section;
    if (newHeader) {
      mount.observer?.disconnect();
      mount.observer = typeof ResizeObserver === 'function'
        ? new ResizeObserver(() => showRootMeasure('--v2-head-h', `${header.offsetHeight}px`))
        : null;
      mount.observer?.observe(header);
    }
    entry.section = section;
    mount.view = view;
  }

  return { draw, send };
}
