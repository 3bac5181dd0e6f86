// Pure texts of the analysis results: comparison cells, the lowest-time
// marks, sniper rows and optimizer tiles.

const leadingNumber = /^(-?\d+(?:\.\d+)?)(.*)$/s;

// "1200 m" reads "1,200 m"; a missing value reads Unknown.
export function cellText(value) {
  if (value === null || value === undefined) return 'Unknown';
  const text = String(value);
  const match = leadingNumber.exec(text);
  if (!match) return text;
  return `${Number(match[1]).toLocaleString(undefined, { maximumFractionDigits: 3 })}${match[2]}`;
}

// Indices of the lowest finite times; none with fewer than two such times.
export function lowestIndices(values) {
  const finite = values.map((value, index) => [value, index]).filter(([value]) => typeof value === 'number' && Number.isFinite(value));
  if (finite.length < 2) return [];
  const lowest = Math.min(...finite.map(([value]) => value));
  return finite.filter(([value]) => value === lowest).map(([, index]) => index);
}

export function rangeStatus(entry) {
  if (entry.issue) return entry.issue;
  return entry.inEffectiveRange === true ? 'Within source range' : 'Beyond source range';
}

export const damageText = (damage) => (typeof damage === 'number' && Number.isFinite(damage) ? damage.toFixed(1) : 'Unavailable');

export function sniperRow(row) {
  return [
    `${row.rangeM} m`,
    `${(row.dropM * 100).toFixed(0)} cm`,
    `${(row.holdoverM * 100).toFixed(1)} cm`,
    row.holdoverMils.toFixed(2),
    row.holdoverMoa.toFixed(2),
  ];
}

export function sniperTiles(answer) {
  const unknown = (value, suffix) => (value === null || value === undefined ? 'Unknown' : `${value}${suffix}`);
  const endpoints = answer.sourceZeroEndpoints ?? [];
  return [
    ['Muzzle velocity', unknown(answer.muzzleVelocity, ' m/s')],
    ['Effective range', unknown(answer.effectiveRange, ' m')],
    ['Accuracy', unknown(answer.accuracyMoa, ' MOA')],
    ['Zeroing distances', endpoints.length ? endpoints.map((n) => `${n} m`).join(' / ') : 'Unavailable'],
  ];
}

export const pastEffectiveRange = (answer) =>
  Number.isFinite(answer.selectedZeroM) && Number.isFinite(answer.effectiveRange) && answer.selectedZeroM > answer.effectiveRange;

const emptyReasons = {
  noRoleWeapons: 'No weapons in the source data are listed for this role yet.',
  increaseBudget: 'Increase the budget.',
  relaxWeightTarget: 'Raise or remove the personal weight target.',
};
export const emptyReasonText = (reason) => emptyReasons[reason] ?? 'Increase the budget, or raise the personal weight target.';

export function candidateTiles(candidate) {
  return [
    ['Personal purchase', candidate.costComplete ? Number(candidate.personalCost).toLocaleString() : 'Unknown'],
    ['Personal mass', `${Number(candidate.personalWeight ?? 0).toFixed(2)} kg${candidate.weightComplete === false ? ` + ${candidate.unknownWeightCount} unknown` : ''}`],
    ['Transport purchase', candidate.transportCostComplete ? Number(candidate.transportCost).toLocaleString() : 'Unknown'],
  ];
}

// Weapons by name in the locale's collation.
export const byName = (weapons) => [...weapons].sort((a, b) => String(a.name).localeCompare(String(b.name)));

export function defaultWeapons(weapons) {
  return ['ak74', 'm4', 'svd'].map((slug) => weapons.find((weapon) => weapon.slug === slug)).filter(Boolean).map((weapon) => weapon.id);
}

export function startValue(values, wanted, fallback) {
  const list = values.map(String);
  if (wanted !== undefined && wanted !== null && list.includes(String(wanted))) return String(wanted);
  if (fallback !== undefined && list.includes(String(fallback))) return String(fallback);
  return list[0] ?? '';
}
