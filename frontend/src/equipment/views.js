// The five analysis views. Each raises its request counter before every
// request and draws an answer only while the view is shown and the counter
// still holds the value taken for it.
import { desktop } from '../bridge.js';
import { actionButton, buildElement } from '../dom.js';
import {
  BUDGET_HINT,
  DEFAULT_SCENARIO,
  HOLDOVER_SIGN_HELP,
  HOLDOVER_UNITS_HELP,
  OPTIMIZER_GOALS,
  RANGE_HINT,
  WEIGHT_HINT,
  armoryItemLink,
  armourLevelLabel,
  ballisticsFromHash,
  ballisticsLink,
  formatTtk,
  goalHint,
  readScenario,
  removeFromList,
  sameList,
  scenarioLabels,
  scenarioParts,
  scenarioSummary,
  snapRange,
  validateBudget,
  validateWeightTarget,
  writeScenario,
} from '../equipment-model.js';
import { staggerItems, withButtonProgress } from '../experience.js';
import { cardsSkeleton, chartSkeleton, columnsSkeleton, emptyState, errorState, lanesSkeleton, rowsSkeleton, skeletonStack } from '../states.js';
import {
  candidateTiles,
  cellText,
  damageText,
  defaultWeapons,
  emptyReasonText,
  lowestIndices,
  pastEffectiveRange,
  rangeStatus,
  sniperRow,
  sniperTiles,
} from './cells.js';
import {
  artBuilder,
  busyBadge,
  labelledField,
  loadingError,
  messageOf,
  pageFrame,
  replaceAddress,
  selectControl,
  sessionStore,
  statTile,
  weaponPicker,
  well,
} from './blocks.js';

const optionsData = async () => (await desktop.equipmentOptions()).data;

function viewState() {
  return { disposed: false, counter: 0 };
}

function table(headings, rows, className) {
  return buildElement('div', [['class', 'v2-table-wrap']], [
    buildElement('table', [['class', `v2-table ${className}`]], [
      buildElement('thead', [], [buildElement('tr', [], headings.map((heading) => buildElement('th', [['scope', 'col'], ['text', heading]])))]),
      buildElement('tbody', [], rows),
    ]),
  ]);
}

// --- Compare -----------------------------------------------------------------

export function compareView(host, context, view) {
  const body = pageFrame(host, 'Compare', 'Compare up to three weapons side by side. Missing values stay visible as Unknown.');
  const scenario = { ...DEFAULT_SCENARIO, body: 0 };
  async function load() {
    body.replaceChildren(columnsSkeleton(3));
    let options;
    let art;
    try {
      [options, art] = await Promise.all([optionsData(), artBuilder()]);
    } catch (error) {
      if (!view.disposed) loadingError(body, error, load);
      return;
    }
    if (view.disposed) return;
    const chosen = defaultWeapons(options.weapons ?? []);
    const picker = weaponPicker(options.weapons ?? [], 'Add weapon to comparison');
    const grid = buildElement('div', [['class', 'v2-compare-grid']]);
    const adjust = actionButton('Adjust in Ballistics', 'v2-link-button', () => {
      window.location.hash = ballisticsLink(chosen, scenario);
    });
    const line = buildElement('p', [['class', 'v2-compare-scenario']], [
      `Modeled TTK at ${scenarioSummary(scenario, scenarioLabels(options, scenario))} `, adjust,
    ]);
    const rows = buildElement('div', [['class', 'v2-compare-rows']]);
    const note = buildElement('p', [['class', 'v2-source-note'], ['role', 'status']]);
    const tableEl = buildElement('div', [['class', 'v2-compare-table']], [grid, line, rows]);
    body.replaceChildren(
      buildElement('div', [['class', 'v2-compare-tools']], [picker, buildElement('span', [['text', 'Three weapons maximum']])]),
      tableEl,
      note,
    );
    const clear = () => {
      grid.replaceChildren();
      note.textContent = '';
      line.hidden = true;
    };
    async function run() {
      view.counter += 1;
      const mine = view.counter;
      picker.disabled = chosen.length >= 3;
      if (!chosen.length) {
        clear();
        rows.replaceChildren(well(emptyState('Choose between one and three weapons', undefined, { label: 'Choose a weapon', onClick: () => picker.focus() })));
        return;
      }
      note.textContent = 'Calculating comparison...';
      const sent = [...chosen];
      try {
        const answer = await desktop.equipmentCompare({ itemIds: sent, scenario });
        if (view.disposed || mine !== view.counter || !sameList(sent, chosen)) return;
        draw(answer.data);
      } catch (error) {
        if (view.disposed || mine !== view.counter || !sameList(sent, chosen)) return;
        clear();
        rows.replaceChildren(well(errorState('Comparison unavailable', messageOf(error), run)));
      }
    }
    function draw(result) {
      const columns = result.columns ?? [];
      grid.replaceChildren(buildElement('div', [['class', 'v2-compare-corner'], ['aria-hidden', 'true']]), ...columns.map((column) => {
        const remove = actionButton('Remove', 'v2-button v2-button-quiet v2-remove', () => {
          if (removeFromList(chosen, column.itemId)) {
            remove.disabled = true;
            run();
          }
        }, `Remove ${column.name}`);
        return buildElement('article', [['class', 'v2-compare-card']], [
          buildElement('div', [['class', 'v2-compare-art']], [art({ id: column.itemId, slug: column.slug, name: column.name })]),
          buildElement('span', [['class', 'v2-compare-class'], ['text', column.category ?? '']]),
          buildElement('h2', [['text', column.name]]),
          remove,
        ]);
      }));
      tableEl.dataset.columns = String(columns.length);
      line.hidden = false;
      const row = (label, values, best) => buildElement('div', [['class', 'v2-compare-row']], [
        buildElement('strong', [['text', label]]),
        ...values.map((value, index) => buildElement('span', [['class', best.includes(index) ? 'is-best' : ''], ['text', value]])),
      ]);
      const combat = result.combat ?? [];
      rows.replaceChildren(
        row('Modeled TTK', combat.map((entry) => (entry.ttkSeconds === null || entry.ttkSeconds === undefined ? 'Unknown' : formatTtk(entry))),
          lowestIndices(combat.map((entry) => entry.ttkSeconds))),
        ...(result.rows ?? []).map((entry) => row(entry.label, (entry.values ?? []).map(cellText), entry.bestIndices ?? [])),
      );
      note.textContent = `Ballistics ${result.generatedAt} · ${result.scope}`;
    }
    picker.addEventListener('change', () => {
      const id = picker.value;
      picker.value = '';
      if (!id || chosen.includes(id) || chosen.length >= 3) return;
      chosen.push(id);
      run();
    });
    run();
  }
  load();
}

// --- Ballistics ---------------------------------------------------------------

export function ballisticsView(host, context, view) {
  const body = pageFrame(host, 'Ballistics', 'Compare modeled time-to-kill under explicit range, hit-zone, ammunition, and armour assumptions.');
  const fromAddress = ballisticsFromHash(window.location.hash);
  if (fromAddress.scenario || fromAddress.weaponIds.length) replaceAddress('#/ballistics');
  const storage = sessionStore();
  const start = fromAddress.scenario ?? readScenario(storage);
  async function load() {
    body.replaceChildren(skeletonStack(chartSkeleton('Loading source ballistics'), rowsSkeleton(6)));
    let options;
    let art;
    try {
      [options, art] = await Promise.all([optionsData(), artBuilder()]);
    } catch (error) {
      if (!view.disposed) loadingError(body, error, load);
      return;
    }
    if (view.disposed) return;
    const weapons = options.weapons ?? [];
    const known = new Map(weapons.map((weapon) => [weapon.id, weapon]));
    let chosen = fromAddress.weaponIds.filter((id) => known.has(id)).slice(0, 5);
    if (!chosen.length) chosen = defaultWeapons(weapons);

    const slider = buildElement('input', [['type', 'range'], ['min', 0], ['max', 500], ['step', 25], ['aria-label', 'Range in metres']]);
    const box = buildElement('input', [['type', 'number'], ['class', 'v2-range-number'], ['min', 0], ['max', 500], ['step', 25], ['aria-label', 'Range in metres']]);
    slider.value = String(start.rangeM);
    box.value = String(start.rangeM);
    const levels = (options.armourLevels ?? []).map((level) => [level, armourLevelLabel(level)]);
    const round = selectControl('Ammunition', (options.rounds ?? []).map((r) => [r.key, r.label]), start.round, 'FMJ');
    const zone = selectControl('Hit location', (options.hitLocations ?? []).map((z) => [z.key, z.label]), start.zone, 'torso_upper');
    const helmet = selectControl('Helmet', levels, start.helmet, 0);
    const bodyArmour = selectControl('Body armour', levels, start.body, 2);
    const picker = weaponPicker(weapons, 'Add weapon to model');
    const limitNote = buildElement('span', [['class', 'v2-source-note']]);
    const chips = buildElement('div', [['class', 'v2-weapon-chips']]);
    const scenarioText = buildElement('span', [['class', 'v2-result-scenario']]);
    const badge = busyBadge();
    const results = buildElement('div', [['class', 'v2-ballistics-results']]);
    body.replaceChildren(
      buildElement('div', [['class', 'v2-model-controls']], [
        labelledField('Range', buildElement('div', [['class', 'v2-range-control']], [slider, box, buildElement('span', [['class', 'v2-range-unit'], ['text', 'm']])]), RANGE_HINT),
        labelledField('Round', round),
        labelledField('Hit zone', zone),
        labelledField('Helmet', helmet),
        labelledField('Body armour', bodyArmour),
      ]),
      buildElement('div', [['class', 'v2-weapons-row']], [
        buildElement('span', [['class', 'v2-lab-label'], ['text', 'Weapons']]),
        chips,
        buildElement('div', [['class', 'v2-weapon-add']], [picker, limitNote]),
      ]),
      buildElement('div', [['class', 'v2-result-head']], [scenarioText, badge]),
      results,
      buildElement('details', [['class', 'v2-assumptions v2-assumptions-fold']], [
        buildElement('summary', [['text', 'Model assumptions']]),
        buildElement('p', [['text', `Snapshot ${options.generatedAt} · ${options.assumedHealth} health · first impact includes simple flight time · published falloff and armour coverage. Network latency, limb state, spread, recoil and healing are outside this model.`]]),
      ]),
    );
    const idle = () => {
      badge.hidden = true;
      results.removeAttribute('aria-busy');
    };
    async function run() {
      view.counter += 1;
      const mine = view.counter;
      box.value = slider.value;
      picker.disabled = chosen.length >= 5;
      limitNote.textContent = chosen.length >= 5 ? 'Five weapons maximum' : '';
      chips.replaceChildren(...chosen.map((id) => {
        const name = known.get(id)?.name ?? 'Weapon';
        const chip = buildElement('button', [['type', 'button'], ['class', 'v2-weapon-chip'], ['aria-label', `Remove ${name}`]], [
          name, buildElement('i', [['aria-hidden', 'true'], ['text', '×']]),
        ]);
        chip.addEventListener('click', () => {
          if (removeFromList(chosen, id)) run();
        });
        return chip;
      }));
      if (!chosen.length) {
        idle();
        scenarioText.textContent = '';
        results.replaceChildren(well(emptyState('Choose between one and five weapons', undefined, { label: 'Choose a weapon', onClick: () => picker.focus() })));
        return;
      }
      const scenario = {
        round: round.value, zone: zone.value, helmet: Number(helmet.value), body: Number(bodyArmour.value), rangeM: Number(slider.value),
      };
      const sent = [...chosen];
      badge.hidden = false;
      results.setAttribute('aria-busy', 'true');
      try {
        const answer = await desktop.equipmentCombat({ weaponIds: sent, scenario });
        if (view.disposed || mine !== view.counter || !sameList(sent, chosen)) return;
        scenarioText.textContent = scenarioSummary(scenario, scenarioLabels(options, scenario));
        writeScenario(storage, scenario);
        idle();
        results.replaceChildren(table(['Weapon', 'TTK', 'Damage / hit', 'Shots', 'Range status', 'Remove'], (answer.data ?? []).map((entry) => {
          const remove = actionButton('Remove', 'v2-button v2-button-quiet v2-remove', () => {
            remove.disabled = true;
            if (removeFromList(chosen, entry.itemId)) run();
          }, `Remove ${entry.name}`);
          return buildElement('tr', [], [
            buildElement('td', [], [art({ slug: entry.slug, name: entry.name }), buildElement('strong', [['text', entry.name]]),
              entry.blockedBy ? buildElement('small', [['text', entry.blockedBy]]) : null]),
            buildElement('td', [['class', 'is-primary'], ['text', formatTtk(entry)]]),
            buildElement('td', [['text', damageText(entry.damage)]]),
            buildElement('td', [['text', entry.shotsToKill ?? 'Unavailable']]),
            buildElement('td', [['text', rangeStatus(entry)]]),
            buildElement('td', [], [remove]),
          ]);
        }), 'v2-ballistics-table'));
      } catch (error) {
        if (view.disposed || mine !== view.counter || !sameList(sent, chosen)) return;
        idle();
        results.replaceChildren(well(errorState('Model unavailable', messageOf(error), run)));
      }
    }
    for (const control of [slider, round, zone, helmet, bodyArmour]) control.addEventListener('input', run);
    box.addEventListener('change', () => {
      slider.value = String(snapRange(Number(box.value)));
      run();
    });
    picker.addEventListener('change', () => {
      const id = picker.value;
      picker.value = '';
      if (!id || chosen.includes(id) || chosen.length >= 5) return;
      chosen.push(id);
      run();
    });
    run();
  }
  load();
}

// --- Sniper ------------------------------------------------------------------------

export function sniperView(host, context, view) {
  const body = pageFrame(host, 'Sniper', 'Where to aim past your zero. Idealized flat-fire reference built from published muzzle velocity and zeroing distances.');
  async function load() {
    body.replaceChildren(skeletonStack(chartSkeleton('Loading long-range records'), rowsSkeleton(6)));
    let options;
    let art;
    try {
      [options, art] = await Promise.all([optionsData(), artBuilder()]);
    } catch (error) {
      if (!view.disposed) loadingError(body, error, load);
      return;
    }
    if (view.disposed) return;
    const rifles = (options.weapons ?? []).filter((weapon) => /sniper|marksman/i.test(String(weapon.category ?? '')))
      .sort((a, b) => String(a.name).localeCompare(String(b.name)));
    const svd = rifles.find((weapon) => weapon.slug === 'svd');
    const weapon = selectControl('Weapon', rifles.map((r) => [r.id, r.name]), svd?.id);
    const zero = buildElement('select', [['class', 'v2-select'], ['aria-label', 'Zeroing distance']]);
    const thumb = buildElement('span', [['class', 'v2-sniper-thumb']]);
    const cards = buildElement('div', [['class', 'v2-sniper-cards']]);
    const scenarioText = buildElement('span', [['class', 'v2-result-scenario']]);
    const badge = busyBadge();
    const results = buildElement('div', [['class', 'v2-sniper-results']]);
    const reference = buildElement('div', [['class', 'v2-assumptions']]);
    body.replaceChildren(
      buildElement('div', [['class', 'v2-model-controls v2-sniper-controls']], [
        labelledField('Weapon', buildElement('div', [['class', 'v2-sniper-pick']], [thumb, weapon])),
        labelledField('Zeroing distance', zero),
      ]),
      cards,
      buildElement('div', [['class', 'v2-result-head']], [scenarioText, badge]),
      results,
      reference,
    );
    const idle = () => {
      badge.hidden = true;
      results.removeAttribute('aria-busy');
    };
    async function run(zeroM) {
      view.counter += 1;
      const mine = view.counter;
      badge.hidden = false;
      results.setAttribute('aria-busy', 'true');
      try {
        let answer = (await desktop.equipmentSniper({ weaponId: weapon.value, zeroM })).data;
        if (view.disposed || mine !== view.counter) return;
        const endpoints = answer.sourceZeroEndpoints ?? [];
        if (zeroM === 0 && endpoints.length) {
          zero.replaceChildren(...endpoints.map((n) => buildElement('option', [['value', String(n)], ['text', `${n} m`]])));
          zero.disabled = false;
          answer = (await desktop.equipmentSniper({ weaponId: weapon.value, zeroM: endpoints[0] })).data;
          if (view.disposed || mine !== view.counter) return;
        } else if (!endpoints.length) {
          zero.replaceChildren(buildElement('option', [['value', ''], ['text', 'Unavailable']]));
          zero.disabled = true;
        }
        draw(answer);
      } catch (error) {
        if (view.disposed || mine !== view.counter) return;
        idle();
        results.replaceChildren(well(errorState('Holdover unavailable', messageOf(error), () => run(0))));
      }
    }
    function draw(answer) {
      thumb.replaceChildren(art({ slug: answer.slug, name: answer.name }));
      scenarioText.textContent = answer.selectedZeroM === null || answer.selectedZeroM === undefined
        ? `${answer.name} · zeroed at an unavailable distance`
        : `${answer.name} · zeroed at ${answer.selectedZeroM} m`;
      idle();
      cards.replaceChildren(...sniperTiles(answer).map(([label, value]) => statTile(label, value)));
      const endpoints = answer.sourceZeroEndpoints ?? [];
      reference.replaceChildren(buildElement('strong', [['text', 'Reference limits']]), buildElement('p', [['text', endpoints.length
        ? String(answer.qualification ?? '')
        : 'Zeroing distances are unavailable for this rifle. No firing solution is inferred.']]));
      const rows = answer.rows ?? [];
      if (!rows.length) {
        results.replaceChildren();
        return;
      }
      const past = pastEffectiveRange(answer);
      results.replaceChildren(
        buildElement('p', [['class', 'v2-holdover-help']], [buildElement('strong', [['text', HOLDOVER_SIGN_HELP]]), ' ', buildElement('span', [['text', HOLDOVER_UNITS_HELP]])]),
        table(['Range', 'Drop', 'Holdover', 'Mils', 'MOA'], rows.map((row) => {
          const highlight = row.rangeM === answer.selectedZeroM;
          const cells = sniperRow(row).map((text) => buildElement('td', [['text', text]]));
          if (highlight && past) cells[0].append(buildElement('small', [['text', 'zero · past listed effective range']]));
          return buildElement('tr', [['class', highlight ? 'is-highlight roost-flash' : '']], cells);
        }), 'v2-sniper-table'),
        past ? buildElement('p', [['class', 'v2-source-note'], ['text', 'Zeroed past the listed effective range; every listed range holds under.']]) : null,
      );
    }
    weapon.addEventListener('change', () => run(0));
    zero.addEventListener('change', () => run(Number(zero.value)));
    run(0);
  }
  load();
}

// --- Optimizer ----------------------------------------------------------------------

const roles = ['Any', 'Assault', 'Medic', 'Recon', 'Support', 'Driver', 'Pilot'];

export function optimizerView(host, context, view) {
  const body = pageFrame(host, 'Optimizer', 'Suggest starter loadouts within a budget, weight target and role.');
  const budget = buildElement('input', [['class', 'v2-input'], ['name', 'budget'], ['type', 'number'], ['min', 1], ['max', 1_000_000], ['value', 25000]]);
  const weight = buildElement('input', [['class', 'v2-input'], ['name', 'weight'], ['type', 'number'], ['min', 0.1], ['max', 500], ['step', 0.1], ['placeholder', 'Optional kg']]);
  const role = buildElement('select', [['class', 'v2-select'], ['name', 'role'], ['aria-label', 'role']], roles.map((r) => buildElement('option', [['value', r], ['text', r]])));
  const goal = buildElement('select', [['class', 'v2-select'], ['name', 'goal'], ['aria-label', 'goal']],
    OPTIMIZER_GOALS.map((g) => buildElement('option', [['value', g.value], ['text', g.label]])));
  const goalNote = buildElement('small', [['class', 'v2-field-hint'], ['text', goalHint(goal.value)]]);
  goal.addEventListener('change', () => {
    goalNote.textContent = goalHint(goal.value);
  });
  const budgetField = labelledField('Budget', budget, BUDGET_HINT);
  const weightField = labelledField('Personal weight target', weight, WEIGHT_HINT);
  const submit = buildElement('button', [['type', 'submit'], ['class', 'v2-button v2-button-primary'], ['text', 'Suggest loadouts']]);
  const form = buildElement('form', [['class', 'v2-optimizer-form'], ['novalidate', true]], [
    budgetField, weightField, labelledField('Role', role),
    buildElement('label', [['class', 'v2-model-field']], [buildElement('span', [['text', 'Priority']]), goal, goalNote]),
    submit,
  ]);
  const idlePanel = () => buildElement('div', [['class', 'v2-optimizer-empty']], [
    buildElement('p', [['class', 'v2-optimizer-idle'], ['text', 'Suggestions appear here. Every one uses compatible equipment and the same carry check as the loadout builder.']]),
  ]);
  let panel = idlePanel();
  const layout = buildElement('div', [['class', 'v2-optimizer-layout']], [form, panel]);
  body.replaceChildren(layout);
  const setPanel = (next) => {
    panel.replaceWith(next);
    panel = next;
  };

  const fieldError = (field, input, hint, message) => {
    const small = field.querySelector('small');
    field.classList.toggle('is-invalid', Boolean(message));
    if (message) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
    small.className = message ? 'v2-field-hint is-error' : 'v2-field-hint';
    small.textContent = message ?? hint;
  };
  budget.addEventListener('input', () => fieldError(budgetField, budget, BUDGET_HINT, null));
  weight.addEventListener('input', () => fieldError(weightField, weight, WEIGHT_HINT, null));

  async function suggest() {
    const budgetValue = budget.value.trim() === '' ? Number.NaN : Number(budget.value);
    const weightText = weight.value.trim();
    const budgetProblem = validateBudget(budgetValue);
    const weightProblem = validateWeightTarget(weightText);
    fieldError(budgetField, budget, BUDGET_HINT, budgetProblem);
    fieldError(weightField, weight, WEIGHT_HINT, weightProblem);
    if (budgetProblem || weightProblem) {
      const first = budgetProblem ? budget : weight;
      first.focus();
      first.select();
      return;
    }
    setPanel(buildElement('div', [['class', 'v2-optimizer-empty']], [cardsSkeleton(3, 'Suggesting loadouts')]));
    view.counter += 1;
    const mine = view.counter;
    const request = { budget: budgetValue, weightTarget: weightText ? Number(weightText) : null, role: role.value, goal: goal.value };
    try {
      const [answer, art] = await withButtonProgress(submit, Promise.all([desktop.equipmentOptimize(request), artBuilder()]), 'Suggesting…');
      if (view.disposed || mine !== view.counter) return;
      drawResults(answer, art, mine);
    } catch (error) {
      if (view.disposed || mine !== view.counter) return;
      setPanel(buildElement('div', [['class', 'v2-optimizer-empty']], [well(errorState('Optimizer unavailable', messageOf(error), () => suggest()))]));
    }
  }

  function drawResults(answer, art, mine) {
    const result = answer.data ?? {};
    const generation = answer.requestGeneration;
    const results = buildElement('div', [['class', 'v2-optimizer-results']], [
      buildElement('p', [['class', 'v2-source-note'], ['text', String(result.qualification ?? '')]]),
    ]);
    const candidates = result.candidates ?? [];
    if (!candidates.length) {
      results.append(emptyState('No complete loadout fits these limits', emptyReasonText(result.emptyReason)));
      setPanel(results);
      return;
    }
    const cards = candidates.map((candidate, index) => {
      const first = candidate.document?.equipment?.[0];
      const open = actionButton('Open in New Loadout', 'v2-button v2-button-primary', async () => {
        try {
          const adopted = await desktop.equipmentAdoptOptimizer(generation, index);
          const loadouts = await import('../loadouts.js');
          if (view.disposed || mine !== view.counter) return;
          if (loadouts.stageBuilder(adopted, answer.accountGeneration)) context.navigate('new-loadout');
        } catch (error) {
          if (view.disposed || mine !== view.counter) return;
          results.querySelector('.v2-optimizer-adopt-error')?.remove();
          const failure = errorState('Could not open this candidate', messageOf(error));
          failure.classList.add('v2-optimizer-adopt-error');
          results.prepend(failure);
        }
      });
      return buildElement('article', [['class', 'v2-optimizer-card']], [
        first ? art({ id: first.item_id, name: candidate.title }) : null,
        buildElement('p', [['class', 'v2-eyebrow'], ['text', `${Number(candidate.modeledTtkSeconds ?? 0).toFixed(3)} S MODELED TTK`]]),
        buildElement('h2', [['text', candidate.title]]),
        buildElement('div', [['class', 'v2-solution-grid']], candidateTiles(candidate).map(([label, value]) => statTile(label, value))),
        buildElement('p', [['text', String(candidate.assumptions ?? '')]]),
        open,
      ]);
    });
    results.append(...cards);
    setPanel(results);
    staggerItems(cards, { step: 24 });
  }

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    suggest();
  });
}

// --- Tier list ------------------------------------------------------------------------

export function tierView(host, context, view) {
  const body = pageFrame(host, 'Tier list', 'TTK tiers for this scenario. Weapons are grouped by modeled time to kill under one fixed set of assumptions, not ranked overall.');
  const scenario = readScenario(sessionStore());
  async function load() {
    body.replaceChildren(lanesSkeleton(5, 'Grouping weapons by modeled TTK'));
    let answer;
    let options;
    let art;
    try {
      [answer, options, art] = await Promise.all([
        desktop.equipmentTier({ scenario }),
        optionsData().catch(() => null),
        artBuilder(),
      ]);
    } catch (error) {
      if (!view.disposed) loadingError(body, error, load);
      return;
    }
    if (view.disposed) return;
    const result = answer.data ?? {};
    const change = actionButton('Change scenario in Ballistics', 'v2-link-button', () => {
      window.location.hash = ballisticsLink([], scenario);
    });
    const lanes = (result.tiers ?? []).map((tier) => buildElement('section', [['class', 'v2-tier-lane'], ['tabindex', 0]], [
      buildElement('h2', [['text', tier.tier]]),
      buildElement('div', [['class', 'v2-tier-items']], (tier.weapons ?? []).map((weapon) => {
        const button = buildElement('button', [['type', 'button'], ['class', 'v2-tier-item'], ['aria-label', `Open ${weapon.name} in Armory`]], [
          art({ slug: weapon.slug, name: weapon.name }),
          buildElement('span', [], [
            buildElement('strong', [['text', weapon.name]]),
            buildElement('small', [['text', weapon.ttkSeconds === null || weapon.ttkSeconds === undefined ? 'Modeled TTK unavailable' : `${formatTtk(weapon)} modeled TTK`]]),
          ]),
          buildElement('span', [['class', 'v2-tier-open'], ['aria-hidden', 'true']], ['Details', ' ›']),
        ]);
        button.addEventListener('click', () => {
          window.location.hash = armoryItemLink(weapon.slug);
        });
        return button;
      })),
    ]));
    body.replaceChildren(buildElement('div', [['class', 'v2-tier-board']], [
      buildElement('div', [['class', 'v2-tier-scenario']], [
        buildElement('span', [['class', 'v2-lab-label'], ['text', 'Scenario']]),
        buildElement('div', [['class', 'roost-chips']], scenarioParts(scenario, scenarioLabels(options, scenario))
          .map((part) => buildElement('span', [['class', 'roost-chip is-static'], ['text', part]]))),
        change,
      ]),
      ...lanes,
      buildElement('p', [['class', 'v2-source-note'], ['text', `${result.generatedAt}. ${result.qualification} ${result.excludedCount} weapons the model cannot answer for are left out.`]]),
    ]));
    staggerItems(lanes, { step: 24 });
  }
  load();
}

export const newViewState = viewState;
