// The loadout builder: draws one builder view at a time and sends every
// change as one builder action; the native builder answers with the whole
// new view, from which the page is drawn again.
import { desktop } from '../bridge.js';
import { accessibleLabel, actionButton, announce, buildElement } from '../dom.js';
import { errorText, sentence, splitList } from './common.js';
import { resolveUnsavedWork } from './dialogs.js';
import { readItems } from './items.js';
import { planningLines, recheckStatus, saveLabel, spacedWord, totalsCells } from './model.js';
import { buildPanels, viewItemIds } from './panels.js';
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

function field(label, control) {
  return buildElement('label', [['class', 'v2-field']], [buildElement('span', [['class', 'v2-field-label'], ['text', label]]), control]);
}

function planPanel(view, send, mount) {
  const document = view.document ?? {};
  const preferences = document.preferences ?? {};
  const description = buildElement('textarea', [['class', 'v2-input'], ['maxlength', 4096], ['rows', 3], ['placeholder', 'Purpose, squad role, or operating note']]);
  description.value = document.description ?? '';
  const tags = buildElement('input', [['class', 'v2-input'], ['maxlength', 512], ['placeholder', 'medic, logistics']]);
  tags.value = (document.tags ?? []).join(', ');
  const budget = buildElement('input', [['class', 'v2-input'], ['type', 'number'], ['min', 0], ['placeholder', 'No limit']]);
  budget.value = Number.isFinite(preferences.budget) ? String(preferences.budget) : '';
  const mass = buildElement('input', [['class', 'v2-input'], ['type', 'number'], ['min', 0], ['step', 0.1], ['placeholder', 'No target']]);
  mass.value = Number.isFinite(preferences.weightTarget) ? String(preferences.weightTarget) : '';
  const goals = buildElement('input', [['class', 'v2-input'], ['maxlength', 512], ['placeholder', 'mobility, sustain']]);
  goals.value = (preferences.goals ?? []).join(', ');
  const number = (input) => (input.value.trim() === '' ? null : Number(input.value));
  const preferencesAction = () => ({
    type: 'setPreferences',
    budget: number(budget),
    weightTarget: number(mass),
    unlockLevels: preferences.unlockLevels ?? {},
    goals: splitList(goals.value),
  });
  description.addEventListener('change', () => send({ type: 'setDescription', description: description.value }));
  tags.addEventListener('change', () => send({ type: 'setTags', tags: splitList(tags.value) }));
  for (const input of [budget, mass, goals]) input.addEventListener('change', () => send(preferencesAction()));
  const note = buildElement('p', [['class', 'v2-planning-note'], ['role', 'status'], ['text', mount.planningNote], ['hidden', !mount.planningNote]]);
  const setNote = (text) => {
    mount.planningNote = text;
    note.textContent = text;
    note.hidden = !text;
  };
  const update = actionButton('Update planning targets', 'v2-button', async () => {
    setNote('Updating planning targets…');
    const failure = await send(preferencesAction(), 'Planning targets updated.');
    const time = new Date().toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });
    setNote(failure ?? `Planning targets updated · ${time}`);
  });
  return buildElement('section', [['class', 'v2-builder-panel is-plan']], [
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

// mount: {isCurrent(), context, flow, planningNote, host, draw(view)}.
export function createBuilder(mount) {
  let drawings = 0;
  let statusLine = null;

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
      if (button?.isConnected) {
        button.disabled = false;
        button.removeAttribute('aria-busy');
      }
    }
  }

  async function draw(view) {
    drawings += 1;
    const mine = drawings;
    await readItems(viewItemIds(view));
    if (mine !== drawings || !mount.isCurrent()) return;
    const { context } = mount;
    const document = view.document ?? {};
    const readOnly = Boolean(view.readOnly);

    if (view.persisted) context.setRouteTitle?.(readOnly ? 'View loadout' : 'Edit loadout');
    else context.setRouteTitle?.(null);
    if (!readOnly && view.dirty) {
      context.registerLeaveGuard?.(() =>
        resolveUnsavedWork(document.name, async () => {
          const saved = await desktop.builderSave();
          await draw(saved);
        }, (text) => {
          setStatus(text);
          announce(text);
        }));
    } else {
      context.registerLeaveGuard?.(null);
    }

    statusLine = buildElement('p', [['class', `v2-builder-status ${stateClass[view.validationState] ?? ''}`.trim()], ['role', 'status'], ['aria-live', 'polite']]);
    statusLine.textContent = sentence(view.status);

    const name = buildElement('input', [['class', 'v2-input v2-builder-name'], ['maxlength', 96], ['aria-label', 'Loadout name'], ['disabled', readOnly]]);
    name.value = document.name ?? '';
    name.addEventListener('change', () => send({ type: 'setName', name: name.value }));

    const save = actionButton(saveLabel(view), 'v2-button v2-button-primary', () =>
      call(() => (readOnly ? desktop.builderCopyCurrent() : desktop.builderSave()), save), accessibleLabel(`${saveLabel(view)} loadout`, document.name));
    if (saveLabel(view) === 'Saved') save.disabled = true;

    if (readOnly) mount.flow.invalidate();
    const sharing = sharingControls(view, statusLine, mount.flow, setStatus);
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
      const arrange = actionButton('Auto arrange', 'v2-button', () => {
        if (!(document.stacks ?? []).length) {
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

    const panels = buildPanels(view, send, setStatus);
    const totals = buildElement('dl', [['class', `v2-builder-totals${document.transport ? ' has-transport' : ''}`]],
      totalsCells(view).map(([label, value]) => buildElement('div', [], [
        buildElement('dt', [['text', label]]), buildElement('dd', [['text', value]]),
      ])));
    const main = buildElement('div', [['class', 'v2-builder-main']], [
      panels.equipment, totals, panels.carry, panels.transport, planPanel(view, send, mount), sharing.panel,
    ]);
    const review = reviewPanel(view);
    const body = buildElement('div', [['class', `v2-builder-body${(view.issues ?? []).length ? '' : ' is-single'}`]], [main, review]);
    if (readOnly) {
      for (const control of body.querySelectorAll('button, input, select, textarea')) control.disabled = true;
    }
    const section = buildElement('section', [['class', `v2-builder${readOnly ? ' is-read-only' : ''}`], ['data-read-only', readOnly ? 'true' : 'false']], [header, body]);
    mount.observer?.disconnect();
    mount.observer = typeof ResizeObserver === 'function'
      ? new ResizeObserver(() => section.style.setProperty('--v2-head-h', `${header.offsetHeight}px`))
      : null;
    mount.observer?.observe(header);
    mount.host.replaceChildren(section);
    mount.view = view;
  }

  return { draw, send };
}
