// Constants and pure functions shared by the equipment analysis pages, the
// armory and the intelligence page: the analysis forms' input rules, the
// labels of scenarios and results, the optimizer goals, the links that carry
// an item or a scenario between pages, and the session's combat scenario.

export const DEFAULT_SCENARIO = Object.freeze({ round: 'FMJ', zone: 'torso_upper', helmet: 0, body: 2, rangeM: 50 });

export const RANGE_HINT = '0–500 m, in 25 m steps';
export const BUDGET_MAX = 1_000_000;
export const BUDGET_HINT = `${(1).toLocaleString()} to ${BUDGET_MAX.toLocaleString()}`;
export const WEIGHT_MIN = 0.1;
export const WEIGHT_HINT = 'Optional · 0.1 to 500 kg';
export const UPDATING_LABEL = 'Updating';
export const HOLDOVER_SIGN_HELP = 'Positive = aim above, negative = aim below.';
export const HOLDOVER_UNITS_HELP =
  'Mils and MOA are the same holdover in scope marks — use whichever your optic is marked in.';
export const IMAGE_UNAVAILABLE = 'Image unavailable';
export const SCENARIO_STORAGE_KEY = 'tarnock.equipment.scenario';

export const OPTIMIZER_GOALS = Object.freeze([
  Object.freeze({ value: 'cheapest', label: 'Lowest cost', hint: 'Cheapest complete kit that fits the budget.' }),
  Object.freeze({ value: 'fastest', label: 'Fastest modeled kill', hint: 'Shortest modeled time to kill the budget allows.' }),
  Object.freeze({ value: 'value', label: 'Balance cost and kill time', hint: 'Trades a little kill speed for a lower price.' }),
]);

export function snapRange(value, fallback = 50) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  const clamped = Math.min(Math.max(value, 0), 500);
  return Math.floor(clamped / 25 + 0.5) * 25;
}

export function validateBudget(n) {
  if (Number.isInteger(n) && n >= 1 && n <= BUDGET_MAX) return undefined;
  return `Enter a whole number between ${BUDGET_HINT.replace(' to ', ' and ')}.`;
}

export function validateWeightTarget(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return undefined;
  const value = Number(trimmed);
  if (Number.isFinite(value) && value >= WEIGHT_MIN && value <= 500) return undefined;
  return 'Enter a weight between 0.1 and 500 kg, or leave it empty.';
}

export const layoutForWidth = (width) => (width > 0 && width <= 1180 ? 'list' : 'grid');

export const armourLevelLabel = (level) => (level === 0 ? 'None' : `Level ${level}`);

export function scenarioParts(scenario, labels = {}) {
  return [
    `${scenario.rangeM} m`,
    labels.round ?? scenario.round,
    labels.zone ?? scenario.zone,
    scenario.helmet ? `Level ${scenario.helmet} helmet` : 'No helmet',
    scenario.body ? `Level ${scenario.body} body armour` : 'No body armour',
  ];
}

export const scenarioSummary = (scenario, labels) => scenarioParts(scenario, labels).join(' · ');

export function scenarioLabels(options, scenario) {
  const labels = {};
  const round = (options?.rounds ?? []).find((entry) => entry.key === scenario.round);
  const zone = (options?.hitLocations ?? []).find((entry) => entry.key === scenario.zone);
  if (round) labels.round = round.label;
  if (zone) labels.zone = zone.label;
  return labels;
}

export function formatTtk(result) {
  const seconds = result?.ttkSeconds;
  if (seconds === undefined || seconds === null) return 'Unavailable';
  return `${Number(seconds).toFixed(3)} s`;
}

export const goalHint = (value) => OPTIMIZER_GOALS.find((goal) => goal.value === value)?.hint ?? '';

export function searchPlaceholder(tabLabel) {
  const label = String(tabLabel ?? '').trim().toLowerCase();
  return label ? `Search ${label}` : 'Search records';
}

export function removeFromList(list, value) {
  const index = list.indexOf(value);
  if (index < 0) return false;
  list.splice(index, 1);
  return true;
}

export const sameList = (a, b) => a.length === b.length && a.every((value, index) => value === b[index]);

export const armoryItemLink = (slug) => `#/armory?item=${encodeURIComponent(slug)}`;

// The query of a fragment naming `route` ("#/route?…" or "#route?…"), or
// null when the fragment names another route or has no query.
function routeQuery(hash, route) {
  const text = String(hash ?? '');
  const match = new RegExp(`^#/?${route}(\\?.*)?$`).exec(text);
  if (!match || !match[1]) return null;
  return new URLSearchParams(match[1].slice(1));
}

export function armoryItemFromHash(hash) {
  const item = routeQuery(hash, 'armory')?.get('item');
  return item ? item : null;
}

export function ballisticsLink(weaponIds, scenario) {
  const params = new URLSearchParams();
  if (weaponIds.length) params.set('weapons', weaponIds.join(','));
  params.set('range', String(scenario.rangeM));
  params.set('round', scenario.round);
  params.set('zone', scenario.zone);
  params.set('helmet', String(scenario.helmet));
  params.set('body', String(scenario.body));
  return `#/ballistics?${params.toString()}`;
}

export function ballisticsFromHash(hash) {
  const params = routeQuery(hash, 'ballistics');
  if (!params) return { weaponIds: [], scenario: null };
  const weaponIds = String(params.get('weapons') ?? '')
    .split(',')
    .map((piece) => piece.trim())
    .filter(Boolean);
  const number = (name) => {
    const text = params.get(name);
    if (text === null || !text.trim()) return null;
    const value = Number(text);
    return Number.isFinite(value) ? value : null;
  };
  const round = params.get('round');
  const zone = params.get('zone');
  const [range, helmet, body] = [number('range'), number('helmet'), number('body')];
  if (!round || !zone || range === null || helmet === null || body === null) return { weaponIds, scenario: null };
  return { weaponIds, scenario: { round, zone, helmet, body, rangeM: snapRange(range) } };
}

export function readScenario(storage, fallback = DEFAULT_SCENARIO) {
  try {
    const text = storage?.getItem(SCENARIO_STORAGE_KEY);
    if (!text) return fallback;
    const value = JSON.parse(text);
    const finite = (n) => typeof n === 'number' && Number.isFinite(n);
    if (
      !value || typeof value !== 'object' ||
      typeof value.round !== 'string' || !value.round ||
      typeof value.zone !== 'string' || !value.zone ||
      !finite(value.helmet) || !finite(value.body) || !finite(value.rangeM)
    ) {
      return fallback;
    }
    return { round: value.round, zone: value.zone, helmet: value.helmet, body: value.body, rangeM: snapRange(value.rangeM) };
  } catch {
    return fallback;
  }
}

export function writeScenario(storage, scenario) {
  try {
    storage?.setItem(SCENARIO_STORAGE_KEY, JSON.stringify({
      round: scenario.round, zone: scenario.zone, helmet: scenario.helmet, body: scenario.body, rangeM: scenario.rangeM,
    }));
  } catch {
    // A full or refused storage keeps the page's own copy only.
  }
}
