// The progression view: the role bar, the manual planner of role levels that
// the native side keeps per account, the levels the linked game account
// reports, and the unlock, XP and reward tables of the selected role.
import { desktop } from '../bridge.js';
import { buildElement, headingRow } from '../dom.js';
import { armoryItemLink } from '../equipment-model.js';
import { animateDialogIn, staggerItems } from '../experience.js';
import { emptyState, lanesSkeleton } from '../states.js';
import { bindTablist } from '../tablist.js';
import { feedErrorState, sourceDetails } from './freshness.js';

const RANGE_MESSAGE = 'Levels run 0–100 for roles and 0–150 for Career.';
const GOAL_MESSAGE = 'Goal must be at or above the current level.';

const ROLE_ICONS = {
  career: 'careerlevel_unranked',
  infantry: 'role_infantry',
  medic: 'role_medic',
  recon: 'role_recon',
  support: 'role_support',
  driver: 'role_driver',
  pilot: 'role_pilot',
};

const UNAVAILABLE_OBSERVED = {
  status: 'unavailable',
  source: 'No linked game snapshot',
  fetchedAt: null,
  semantics: 'Observed game progression has not been linked yet.',
  roles: [],
  careerXpTableEstimate: null,
  careerEstimateStatus: 'unavailable',
  careerSource: 'Unavailable',
};

const TABLES = [
  ['unlocks', 'Unlocks'],
  ['xp', 'XP table'],
  ['actions', 'Rewards'],
];

const roleMax = (role) => (role === 'career' ? 150 : 100);
const number = (value) => (value === null || value === undefined || value === '' ? 'Unknown' : typeof value === 'number' ? value.toLocaleString() : String(value));
const wholeAtLeastZero = (value) => Number.isInteger(value) && value >= 0;

export function roleIcon(id) {
  return `/role-icons/${ROLE_ICONS[id] ?? ROLE_ICONS.career}.webp`;
}

function conditionLabel(text) {
  const label = (name) => {
    if (name === 'Target.Friendly') return 'Friendly targets';
    if (name === 'Target.PlayerOwned') return 'Player-owned targets';
    if (name.startsWith('Attribute.Gameplay.')) {
      return `Gameplay ${name.slice('Attribute.Gameplay.'.length).split('.').join(' ').replace(/([a-z0-9])([A-Z])/g, '$1 $2')}`;
    }
    return null;
  };
  const any = /^ANY\(([^,()]+)\)$/.exec(text);
  if (any && label(any[1])) return label(any[1]);
  return text.replace(/Attribute\.Gameplay\.[A-Za-z0-9.]+/g, (match) => label(match) ?? match);
}

export function actionConditions(action) {
  const parts = [];
  for (const variant of [...(action.xpVariants ?? []), ...(action.cashVariants ?? [])]) {
    parts.push(`${conditionLabel(String(variant.condition))}: ${variant.value}`);
  }
  if (action.xpDecayPerRepeat !== null && action.xpDecayPerRepeat !== undefined) {
    parts.push(`XP repeat decay: ${action.xpDecayPerRepeat}${action.xpDecayMaxRepeats !== null && action.xpDecayMaxRepeats !== undefined ? ` for up to ${action.xpDecayMaxRepeats} repeats` : ''}`);
  }
  if (action.cashDecayPerRepeat !== null && action.cashDecayPerRepeat !== undefined) {
    parts.push(`Cash repeat decay: ${action.cashDecayPerRepeat}${action.cashDecayMaxRepeats !== null && action.cashDecayMaxRepeats !== undefined ? ` for up to ${action.cashDecayMaxRepeats} repeats` : ''}`);
  }
  return parts.length ? parts.join(' · ') : 'None published';
}

const actionName = (action) => action.playerLabel || action.label || action.name;

function table(headings, rows, className) {
  const head = headingRow(headings, rows);
  return buildElement('div', [['class', 'v2-table-wrap']], [
    buildElement('table', [['class', `v2-table${className ? ` ${className}` : ''}`]], [buildElement('thead', [], [head]), buildElement('tbody', [], rows)]),
  ]);
}

// The observed level of a role that "Use observed level" copies, or null.
function observedLevel(observed, role) {
  if (role === 'career') return observed.careerEstimateStatus === 'available' && wholeAtLeastZero(observed.careerXpTableEstimate) ? observed.careerXpTableEstimate : null;
  const entry = (observed.roles ?? []).find((r) => r.id === role);
  return entry && wholeAtLeastZero(entry.rewardedLevel) ? entry.rewardedLevel : null;
}

function xpToGoalText(roleData, current, goal) {
  if (!roleData || current < 0 || goal < current || goal > roleData.maxLevel) return 'XP to goal unavailable';
  const at = (level) => roleData.levels?.find((row) => row.level === level);
  const from = at(current);
  const to = at(goal);
  if (!from || !to) return 'XP to goal unavailable';
  return `${(to.totalXp - from.totalXp).toLocaleString()} XP to goal`;
}

function confirmReset() {
  return new Promise((resolve) => {
    const cancel = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-quiet'], ['text', 'Cancel']]);
    const confirm = buildElement('button', [['type', 'button'], ['class', 'v2-button is-danger'], ['text', 'Reset all roles']]);
    const dialog = buildElement('dialog', [['class', 'v2-form-dialog roost-reset-dialog']], [
      buildElement('div', [['class', 'v2-form-dialog-card']], [
        buildElement('header', [['class', 'v2-form-dialog-head']], [
          buildElement('div', [], [buildElement('span', [['class', 'v2-eyebrow'], ['text', 'CONFIRM']]), buildElement('h2', [['text', 'Reset every role?']])]),
          cancel,
        ]),
        buildElement('p', [['class', 'v2-dialog-copy'], ['text', 'This clears the saved current level and goal for every role, including the ones you are not looking at.']]),
        buildElement('div', [['class', 'v2-form-dialog-actions']], [confirm]),
      ]),
    ]);
    let answer = false;
    cancel.addEventListener('click', () => dialog.close());
    confirm.addEventListener('click', () => {
      answer = true;
      dialog.close();
    });
    dialog.addEventListener('close', () => {
      dialog.remove();
      resolve(answer);
    });
    document.body.append(dialog);
    dialog.showModal();
    cancel.focus();
    animateDialogIn(dialog);
  });
}

export function progressionView(body, view) {
  const state = {
    role: 'career',
    table: 'unlocks',
    data: null,
    override: null,
    notice: null,
    rewardsQuery: '',
    rewardsShowEmpty: false,
    unsaved: new Map(),
    edits: new Map(),
    saving: new Set(),
    previousLevel: null,
    counter: 0,
  };

  const load = async (role, refreshing) => {
    state.role = role;
    state.override = null;
    state.notice = null;
    const counter = ++state.counter;
    body.setAttribute('aria-busy', 'true');
    body.replaceChildren(lanesSkeleton(4, refreshing ? 'Refreshing linked progression' : 'Loading progression'));
    if (refreshing) {
      try {
        await desktop.gameAccountSync();
      } catch (error) {
        if (view.disposed || counter !== state.counter) return;
        state.notice = `Linked account refresh failed: ${error?.message || 'The source could not be read.'}`;
      }
      if (view.disposed || counter !== state.counter) return;
    }
    try {
      const result = await desktop.intelligenceProgression(role);
      if (view.disposed || counter !== state.counter) return;
      state.data = result?.data ?? null;
      state.role = state.data?.selectedRole ?? role;
      draw();
    } catch (error) {
      if (view.disposed || counter !== state.counter) return;
      body.replaceChildren(buildElement('div', [['class', 'roost-well']], [feedErrorState('Progression unavailable', error, () => load(state.role, true))]));
    } finally {
      if (!view.disposed && counter === state.counter) body.removeAttribute('aria-busy');
    }
  };

  const roleData = () => state.data?.roles?.find((r) => r.id === state.role);

  function draw() {
    const data = state.data;
    const roles = data.roles ?? [];
    const observed = data.observedProgression ?? UNAVAILABLE_OBSERVED;
    // Where the figures come from (live, saved or built in), first: it is
    // read before any of them.
    const parts = [sourceDetails(data.provenance, data.generatedAt)];

    // 1. Role bar.
    const bar = buildElement('div', [['class', 'v2-role-bar'], ['role', 'tablist'], ['aria-label', 'Progression role'], ['data-role-count', roles.length]]);
    bar.style.gridTemplateColumns = `repeat(${roles.length || 6}, minmax(0, 1fr))`;
    const tabs = roles.map((role) => {
      const selected = role.id === state.role;
      const levels = role.levels?.length ?? 0;
      const detail = role.id === 'career' ? `Unlocks to level ${role.maxLevel}` : `${levels} levels`;
      const tab = buildElement('button', [
        ['type', 'button'],
        ['class', `v2-role${selected ? ' is-selected' : ''}`],
        ['role', 'tab'],
        ['data-role', role.id],
        ['aria-selected', selected ? 'true' : 'false'],
        ['title', role.id === 'career' ? detail : `${levels} published levels`],
      ], [
        buildElement('img', [['src', roleIcon(role.id)], ['alt', ''], ['class', role.id === 'career' ? 'roost-career-icon' : 'roost-role-icon']]),
        buildElement('strong', [['text', role.name]]),
        buildElement('small', [['text', detail]]),
      ]);
      const choose = () => {
        if (role.id !== state.role) load(role.id, false);
      };
      tab.addEventListener('click', choose);
      bar.append(tab);
      return [tab, choose];
    });
    parts.push(bar);

    // 2. Planner.
    const max = roleMax(state.role);
    const unsaved = state.unsaved.get(state.role);
    const current = buildElement('input', [['type', 'number'], ['class', 'v2-input'], ['min', 0], ['max', max], ['aria-label', 'Current manual level'], ['value', unsaved ? unsaved.current : data.manualLevel]]);
    const goal = buildElement('input', [['type', 'number'], ['class', 'v2-input'], ['min', 0], ['max', max], ['aria-label', 'Goal level'], ['value', unsaved ? unsaved.goal : data.goalLevel]]);
    const status = buildElement('small', [['class', 'roost-planner-status']]);
    const unsavedLine = buildElement('small', [['class', 'roost-planner-unsaved']]);
    const range = buildElement('span', [['class', 'roost-planner-range']]);
    const reason = buildElement('small', [['class', 'roost-planner-reason'], ['role', 'alert']]);
    const useObserved = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-quiet roost-planner-observed'], ['text', 'Use observed level']]);
    const save = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-primary roost-planner-save'], ['text', 'Save levels']]);
    const reset = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-quiet roost-planner-reset'], ['title', 'Clears the saved level and goal for every role, not just this one'], ['text', 'Reset all roles']]);

    const normalise = (input) => {
      const raw = Number(input.value);
      const rounded = Number.isFinite(raw) ? Math.round(raw) : 0;
      const clamped = Math.min(max, Math.max(0, rounded));
      input.value = String(clamped);
      return { value: clamped, out: clamped !== rounded };
    };
    const statusText = (c, g) => {
      if (state.override) return state.override;
      if (data.manualStatus) return data.manualStatus;
      if (state.role === 'career') return 'Career has unlock levels; no separate XP curve is published.';
      return xpToGoalText(roleData(), c, g);
    };
    const refresh = (c, g, outOfBounds) => {
      range.textContent = `Level ${c} → ${g}`;
      const differs = c !== data.manualLevel || g !== data.goalLevel;
      if (differs || state.saving.has(state.role)) state.unsaved.set(state.role, { current: c, goal: g });
      else state.unsaved.delete(state.role);
      // Levels the native side holds only for this run (a save of them
      // failed) are as unsaved as fresh edits, however often the page is drawn.
      const unsaved = differs || Boolean(data.manualUnsaved);
      unsavedLine.textContent = unsaved ? 'Unsaved changes' : '';
      reason.textContent = outOfBounds ? RANGE_MESSAGE : g < c ? GOAL_MESSAGE : '';
      reason.hidden = !reason.textContent;
      if (!(g < c)) status.textContent = statusText(c, g);
      save.disabled = Boolean(data.manualReadOnly) || g < c || !unsaved;
    };
    const onInput = () => {
      state.override = null;
      state.edits.set(state.role, (state.edits.get(state.role) ?? 0) + 1);
      const a = normalise(current);
      const b = normalise(goal);
      refresh(a.value, b.value, a.out || b.out);
    };
    current.addEventListener('input', onInput);
    goal.addEventListener('input', onInput);
    current.addEventListener('change', onInput);
    goal.addEventListener('change', onInput);

    const observedValue = observedLevel(observed, state.role);
    useObserved.disabled = observedValue === null;
    useObserved.title = observedValue === null
      ? 'No usable linked level is available for this role.'
      : 'Copy the observed linked level into the current planner field; your goal and saved plan stay unchanged.';
    useObserved.addEventListener('click', () => {
      current.value = String(observedValue);
      onInput();
    });

    save.addEventListener('click', async () => {
      const role = state.role;
      const counter = state.counter;
      const editsAtClick = state.edits.get(role) ?? 0;
      save.disabled = true;
      state.saving.add(role);
      try {
        const result = await desktop.intelligenceSetManual(role, Number(current.value), Number(goal.value));
        // Settled whether or not this view still shows the role.
        state.saving.delete(role);
        if (view.disposed || counter !== state.counter || role !== state.role) return;
        state.data = result?.data ?? state.data;
        if ((state.edits.get(role) ?? 0) === editsAtClick) {
          state.override = 'Levels saved.';
          state.unsaved.delete(role);
          state.edits.delete(role);
        } else {
          state.override = 'Levels saved · your newer edits are still unsaved';
        }
        draw();
      } catch (error) {
        state.saving.delete(role);
        if (view.disposed || counter !== state.counter || role !== state.role) return;
        status.textContent = error?.message || 'The source could not be read.';
        save.disabled = false;
      }
    });

    reset.addEventListener('click', async () => {
      const role = state.role;
      const counter = state.counter;
      if (!(await confirmReset())) return;
      if (view.disposed || counter !== state.counter || role !== state.role) return;
      reset.disabled = true;
      state.override = null;
      try {
        const result = await desktop.intelligenceResetManual();
        if (view.disposed || counter !== state.counter || role !== state.role) return;
        state.unsaved.clear();
        state.edits.clear();
        state.data = result?.data ?? state.data;
        draw();
      } catch (error) {
        if (view.disposed || counter !== state.counter || role !== state.role) return;
        status.textContent = error?.message || 'The source could not be read.';
        reset.disabled = false;
      }
    });

    const planner = buildElement('section', [['class', 'v2-planner-level']], [
      buildElement('div', [['class', 'roost-planner-copy']], [
        buildElement('h2', [['text', 'Manual progression planner']]),
        buildElement('small', [['class', 'roost-planner-provenance'], ['text', 'Planner levels are local inputs; they do not overwrite the linked game snapshot.']]),
        status,
        unsavedLine,
      ]),
      range,
      buildElement('div', [['class', 'roost-planner-fields']], [
        buildElement('label', [], [buildElement('span', [['text', 'Current']]), current]),
        buildElement('label', [], [buildElement('span', [['text', 'Goal']]), goal]),
        useObserved,
        save,
        reset,
      ]),
      reason,
    ]);
    parts.push(planner);
    const startCurrent = Number(current.value);
    const startGoal = Number(goal.value);
    refresh(startCurrent, startGoal, false);
    if (startGoal < startCurrent) status.textContent = statusText(startCurrent, startGoal);

    // 3. Linked progression.
    const statusWord = { needs_relink: 'Game connection needs renewal', available: 'Linked snapshot available', stale: 'Stale linked snapshot' }[observed.status] ?? 'No linked game snapshot';
    const observedAt = observed.fetchedAt ? ` · observed ${new Date(observed.fetchedAt).toLocaleString()}` : '';
    const refreshLinked = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-quiet roost-observed-refresh'], ['text', 'Refresh linked account']]);
    refreshLinked.addEventListener('click', () => load(state.role, true));
    const linked = buildElement('section', [['class', 'roost-observed-progression']], [
      buildElement('div', [['class', 'roost-observed-head']], [
        buildElement('h2', [['text', 'Linked progression']]),
        buildElement('p', [['class', 'roost-observed-status'], ['text', `${statusWord}${observedAt}`]]),
        buildElement('small', [['class', 'roost-observed-source'], ['text', `Source: ${observed.source}. ${observed.semantics}`]]),
        refreshLinked,
      ]),
    ]);
    if (state.notice) linked.append(buildElement('p', [['class', 'roost-observed-notice'], ['role', 'status'], ['text', state.notice]]));
    if (observed.status === 'needs_relink') {
      linked.append(buildElement('p', [['class', 'roost-observed-recovery'], ['role', 'alert']], [
        'Open Steam, close TARNOCK, then reconnect your game account. ',
        buildElement('a', [['href', '#/account'], ['text', 'Reconnect game account']]),
      ]));
    }
    if (observed.roles?.length) {
      linked.append(table(['Role', 'Observed XP', 'Rewarded level', 'XP-table estimate', 'Check'], observed.roles.map((r) =>
        buildElement('tr', [], [
          buildElement('td', [['text', r.name]]),
          buildElement('td', [['class', 'is-number'], ['text', number(r.xpAmount)]]),
          buildElement('td', [['class', 'is-number'], ['text', number(r.rewardedLevel)]]),
          buildElement('td', [['class', 'is-number'], ['text', r.xpTableEstimate === null || r.xpTableEstimate === undefined ? 'Unavailable' : r.xpTableEstimate.toLocaleString()]]),
          buildElement('td', [['text', r.levelStatus === 'match' ? 'Matches XP table' : r.levelStatus === 'conflict' ? 'Conflict' : 'Unavailable']]),
        ])), 'roost-observed-table'));
    } else {
      linked.append(emptyState('No role snapshot', 'Refresh the linked game account to read observed role XP.'));
    }
    const career = observed.careerEstimateStatus === 'available' && observed.careerXpTableEstimate !== null && observed.careerXpTableEstimate !== undefined
      ? `Career XP-table estimate: ${observed.careerXpTableEstimate.toLocaleString()}`
      : observed.careerEstimateStatus === 'conflict'
        ? 'Career XP-table estimate unavailable: one or more roles conflict.'
        : 'Career XP-table estimate unavailable until all six roles match.';
    linked.append(buildElement('p', [['class', 'roost-observed-career'], ['text', career]]));
    parts.push(linked);

    // 5.-6. Tables.
    const segment = buildElement('div', [['class', 'v2-segment'], ['role', 'tablist'], ['aria-label', 'Progression table']]);
    const content = buildElement('div', [['class', 'v2-intel-content']]);
    const tableTabs = TABLES.map(([key, label]) => {
      const selected = key === state.table;
      const tab = buildElement('button', [['type', 'button'], ['role', 'tab'], ['class', `v2-segment-option${selected ? ' is-selected' : ''}`], ['data-table', key], ['aria-selected', selected ? 'true' : 'false'], ['text', label]]);
      const choose = () => {
        if (key === state.table) return;
        state.table = key;
        draw();
      };
      tab.addEventListener('click', choose);
      segment.append(tab);
      return [tab, choose];
    });
    parts.push(segment, content);
    body.replaceChildren(...parts);
    bindTablist('progression-role', bar, tabs, Math.max(0, roles.findIndex((r) => r.id === state.role)));
    bindTablist('progression-table', segment, tableTabs, TABLES.findIndex(([key]) => key === state.table));

    const level = data.manualLevel;
    const previous = state.previousLevel;
    state.previousLevel = level;
    if (state.table === 'unlocks') drawUnlocks(content, data, level, previous);
    else if (state.table === 'xp') drawXp(content, level);
    else drawRewards(content, data);
  }

  function drawUnlocks(content, data, level, previous) {
    const unlocks = data.unlocks ?? [];
    if (!unlocks.length) {
      content.replaceChildren(emptyState('No unlocks in this role', 'This role publishes no unlock table.'));
      return;
    }
    const cards = unlocks.map((u) => {
      const met = u.level <= level;
      const flash = met && previous !== null && previous < level && u.level > previous;
      const note = [u.subcategory, u.inDatabase ? '' : 'Name kept; no catalog record'].filter(Boolean).join(' · ');
      const block = buildElement('div', [], [
        buildElement('strong', [['class', 'roost-unlock-name'], ['title', u.name], ['text', u.name]]),
        note ? buildElement('small', [['text', note]]) : null,
        buildElement('small', [['class', 'roost-unlock-cash'], ['text', u.cash === null || u.cash === undefined ? 'Purchase cost unknown' : `${u.cash.toLocaleString()} to buy`]]),
        u.inDatabase
          ? buildElement('a', [['class', 'roost-unlock-link'], ['href', u.slug ? armoryItemLink(u.slug) : '#/armory'], ['text', u.slug ? 'Open in Armory' : 'Open Armory']])
          : null,
      ]);
      return buildElement('article', [['class', `v2-unlock${met ? ' is-met' : ''}${flash ? ' roost-flash' : ''}`]], [
        buildElement('span', [['class', 'v2-unlock-level'], ['text', `LV ${u.level}`]]),
        block,
      ]);
    });
    content.replaceChildren(buildElement('div', [['class', 'v2-unlock-grid']], cards));
    staggerItems(cards, { step: 12 });
  }

  function drawXp(content, level) {
    const role = roleData();
    if (!role?.levels?.length) {
      content.replaceChildren(emptyState('XP curve unavailable', 'Career unlock levels are published without a separate Career XP curve.'));
      return;
    }
    content.replaceChildren(table(['Level', 'Total XP', 'From previous'], role.levels.map((row) =>
      buildElement('tr', [['class', row.level === level ? 'is-highlight roost-flash' : '']], [
        buildElement('td', [['class', 'is-number'], ['text', row.level]]),
        buildElement('td', [['class', 'is-number'], ['text', row.totalXp.toLocaleString()]]),
        buildElement('td', [['class', 'is-number'], ['text', row.xpFromPrevious.toLocaleString()]]),
      ])), 'roost-xp-table'));
  }

  function drawRewards(content, data) {
    const actions = data.actions ?? [];
    const search = buildElement('input', [['class', 'v2-input'], ['type', 'search'], ['maxlength', 96], ['placeholder', 'Search rewards'], ['aria-label', 'Search rewards'], ['value', state.rewardsQuery]]);
    const showEmpty = buildElement('input', [['type', 'checkbox'], ['checked', state.rewardsShowEmpty]]);
    const note = buildElement('p', [['class', 'v2-source-note roost-rewards-count']]);
    const holder = buildElement('div');
    const empty = (value) => value === null || value === undefined || value === 0;
    const refilter = () => {
      state.rewardsQuery = search.value;
      state.rewardsShowEmpty = showEmpty.checked;
      const query = search.value.trim().toLowerCase();
      const shown = actions.filter((a) => {
        if (!showEmpty.checked && empty(a.xpBase) && empty(a.cashBase)) return false;
        if (!query) return true;
        return String(actionName(a)).toLowerCase().includes(query) || actionConditions(a).toLowerCase().includes(query);
      });
      note.textContent = `${shown.length.toLocaleString()} of ${actions.length.toLocaleString()} rewards`;
      holder.replaceChildren(table(['Action', 'XP', 'Cash', 'Conditions'], shown.map((a) =>
        buildElement('tr', [], [
          buildElement('td', [['text', actionName(a)]]),
          buildElement('td', [['class', 'is-number'], ['text', number(a.xpBase)]]),
          buildElement('td', [['class', 'is-number'], ['text', number(a.cashBase)]]),
          buildElement('td', [['text', actionConditions(a)]]),
        ])), 'v2-actions-table'));
    };
    search.addEventListener('input', refilter);
    showEmpty.addEventListener('change', refilter);
    content.replaceChildren(
      buildElement('div', [['class', 'v2-rewards-filter']], [search, buildElement('label', [], [showEmpty, buildElement('span', [['text', 'Show rows with no reward']])])]),
      note,
      holder,
    );
    refilter();
  }

  load('career', true);
  return () => {
    state.counter += 1;
  };
}
