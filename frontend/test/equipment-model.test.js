// The equipment page model: input rules, labels, links between pages and the
// session's combat scenario; and the analysis views' cell texts and marks.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  DEFAULT_SCENARIO,
  SCENARIO_STORAGE_KEY,
  armoryItemFromHash,
  armoryItemLink,
  ballisticsFromHash,
  ballisticsLink,
  formatTtk,
  layoutForWidth,
  readScenario,
  removeFromList,
  scenarioLabels,
  scenarioSummary,
  searchPlaceholder,
  snapRange,
  validateBudget,
  validateWeightTarget,
  writeScenario,
} from '../src/equipment-model.js';
import { cellText, emptyReasonText, lowestIndices, rangeStatus, startValue } from '../src/equipment/cells.js';

const memoryStorage = (entries = {}) => {
  const map = new Map(Object.entries(entries));
  return { getItem: (key) => (map.has(key) ? map.get(key) : null), setItem: (key, value) => map.set(key, String(value)), map };
};

describe('input rules', () => {
  it('snaps ranges to 25 m steps within 0..500', () => {
    const cases = [[12.4, 0], [12.5, 25], [37.5, 50], [-10, 0], [620, 500], [Number.NaN, 50], ['30', 50]];
    for (const [value, expected] of cases) assert.equal(snapRange(value), expected, String(value));
    assert.equal(snapRange(undefined, 75), 75);
  });

  it('checks budgets and weight targets', () => {
    for (const bad of [1.5, 0, 1_000_001]) assert.match(validateBudget(bad), /^Enter a whole number between 1 and 1,000,000\.$/);
    for (const good of [1, 1_000_000]) assert.equal(validateBudget(good), undefined);
    for (const good of ['   ', '500', '0.1']) assert.equal(validateWeightTarget(good), undefined, good);
    for (const bad of ['0.05', 'heavy', '501']) assert.equal(validateWeightTarget(bad), 'Enter a weight between 0.1 and 500 kg, or leave it empty.', bad);
  });

  it('chooses the first armory layout by width', () => {
    assert.deepEqual([0, 980, 1180, 1181].map(layoutForWidth), ['grid', 'list', 'list', 'grid']);
  });
});

describe('labels', () => {
  it('summarises scenarios with labels where the options have them', () => {
    assert.equal(scenarioSummary(DEFAULT_SCENARIO), '50 m · FMJ · torso_upper · No helmet · Level 2 body armour');
    const labels = scenarioLabels({ rounds: [{ key: 'FMJ', label: 'Ball' }], hitLocations: [] }, DEFAULT_SCENARIO);
    assert.equal(scenarioSummary({ ...DEFAULT_SCENARIO, helmet: 3 }, labels), '50 m · Ball · torso_upper · Level 3 helmet · Level 2 body armour');
    assert.equal(formatTtk({ ttkSeconds: 0.4123 }), '0.412 s');
    assert.equal(formatTtk({ ttkSeconds: null }), 'Unavailable');
    assert.equal(searchPlaceholder(' Weapons '), 'Search weapons');
    assert.equal(searchPlaceholder(''), 'Search records');
  });

  it('removes the first occurrence only', () => {
    const list = ['a', 'b', 'a'];
    assert.equal(removeFromList(list, 'a'), true);
    assert.deepEqual(list, ['b', 'a']);
    assert.equal(removeFromList(list, 'z'), false);
  });
});

describe('links', () => {
  it('reads the armory item only from an armory address', () => {
    assert.equal(armoryItemLink('ak 74/x'), '#/armory?item=ak%2074%2Fx');
    const cases = [
      ['#/armory?item=m4', 'm4'],
      ['#armory?item=m4', 'm4'],
      ['#/armory', null],
      ['#/armory?item=', null],
      ['#/armoryx?item=m4', null],
      ['#/compare?item=m4', null],
    ];
    for (const [hash, expected] of cases) assert.equal(armoryItemFromHash(hash), expected, hash);
  });

  it('writes and reads ballistics links', () => {
    assert.equal(ballisticsLink(['a', 'b'], DEFAULT_SCENARIO), '#/ballistics?weapons=a%2Cb&range=50&round=FMJ&zone=torso_upper&helmet=0&body=2');
    const blank = ballisticsFromHash('#/ballistics?weapons=a,,b&range=30&round=FMJ&zone=head&helmet=1&body=');
    assert.deepEqual(blank, { weaponIds: ['a', 'b'], scenario: null });
    const full = ballisticsFromHash('#/ballistics?weapons=a,,b&range=30&round=FMJ&zone=head&helmet=1&body=0');
    assert.deepEqual(full.scenario, { round: 'FMJ', zone: 'head', helmet: 1, body: 0, rangeM: 25 });
    assert.deepEqual(ballisticsFromHash('#/compare?weapons=a'), { weaponIds: [], scenario: null });
    assert.deepEqual(ballisticsFromHash(ballisticsLink([], DEFAULT_SCENARIO)), { weaponIds: [], scenario: { ...DEFAULT_SCENARIO } });
  });
});

describe('session scenario', () => {
  it('reads a stored scenario, snapping its range, and falls back on anything else', () => {
    const stored = (value) => memoryStorage({ [SCENARIO_STORAGE_KEY]: typeof value === 'string' ? value : JSON.stringify(value) });
    assert.equal(readScenario(stored({ ...DEFAULT_SCENARIO, rangeM: 480.5 })).rangeM, 475);
    for (const bad of [{ ...DEFAULT_SCENARIO, rangeM: '50' }, { ...DEFAULT_SCENARIO, round: '' }, '{broken', 'null']) {
      assert.equal(readScenario(stored(bad)), DEFAULT_SCENARIO, JSON.stringify(bad));
    }
    assert.equal(readScenario(undefined), DEFAULT_SCENARIO);
    assert.equal(readScenario({ getItem: () => { throw new Error('denied'); } }), DEFAULT_SCENARIO);
  });

  it('writes the five fields and ignores a failing storage', () => {
    const storage = memoryStorage();
    writeScenario(storage, { ...DEFAULT_SCENARIO, extra: 1 });
    assert.deepEqual(JSON.parse(storage.map.get(SCENARIO_STORAGE_KEY)), DEFAULT_SCENARIO);
    assert.doesNotThrow(() => writeScenario({ setItem: () => { throw new Error('full'); } }, DEFAULT_SCENARIO));
    assert.doesNotThrow(() => writeScenario(undefined, DEFAULT_SCENARIO));
  });
});

describe('analysis cells', () => {
  it('rewrites a leading number in the number format and keeps other texts', () => {
    const cases = [[null, 'Unknown'], ['1200 m', '1,200 m'], ['-3.14159 x', '-3.142 x'], ['Full auto', 'Full auto'], ['7.62x39', '7.62x39']];
    for (const [value, expected] of cases) assert.equal(cellText(value), expected, String(value));
  });

  it('marks the lowest finite times, all ties, and none with fewer than two times', () => {
    const cases = [[[0.4, null], []], [[0.3, 0.2, 0.2], [1, 2]], [[null, Infinity, 0.5, 0.7], [2]], [[], []]];
    for (const [values, expected] of cases) assert.deepEqual(lowestIndices(values), expected, JSON.stringify(values));
  });

  it('words range states, empty optimizer answers and start values', () => {
    assert.equal(rangeStatus({ issue: 'Out of data', inEffectiveRange: true }), 'Out of data');
    assert.equal(rangeStatus({ inEffectiveRange: null }), 'Beyond source range');
    assert.equal(emptyReasonText('odd'), 'Increase the budget, or raise the personal weight target.');
    assert.equal(startValue([0, 1, 2], 5, 2), '2');
    assert.equal(startValue([0, 1], 1, 0), '1');
    assert.equal(startValue([], 1, 0), '');
  });
});
