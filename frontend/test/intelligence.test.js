// The intelligence page's pure parts: freshness labels, the market chart's
// geometry and the sell-back observation rules.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { provenanceSummary, stampDay } from '../src/intelligence/freshness.js';
import { LEADERBOARD_SEARCH_BYTES, utf8Prefix } from '../src/intelligence/leaderboard.js';
import { axisMargin, chartBox, changeText, marketPositions, niceTicks } from '../src/intelligence/market-chart.js';
import { createObservationStore, mergeObservations, parseImport, validateObservation } from '../src/intelligence/sell-observations.js';

describe('freshness labels', () => {
  it('names the source and the day', () => {
    const cases = [
      [{ origin: 'live', refreshError: null }, '2026-09-14', 'Live data from 14 Sep'],
      [{ origin: 'live', refreshError: null }, null, 'Live data'],
      [{ origin: 'saved', refreshError: 'The server answered with status 503.' }, '2026-09-14', 'Showing saved data from 14 Sep'],
      [{ origin: 'saved', refreshError: null }, '2026-09-14', 'Saved data from 14 Sep'],
      [{ origin: 'bundled', refreshError: 'The server answered with status 503.' }, '2026-09-07', 'Built-in data from 7 Sep'],
      [{ origin: 'bundled', refreshError: null }, undefined, 'Built-in data'],
      [{ origin: 'live' }, 'not a date', 'Live data from not a date'],
    ];
    for (const [provenance, stamp, text] of cases) assert.equal(provenanceSummary(provenance, stamp), text);
  });
  it('reads seconds and milliseconds alike', () => {
    assert.equal(stampDay(1788652800), stampDay(1788652800000));
    assert.equal(stampDay('1788652800000'), stampDay(1788652800));
  });
});

describe('leaderboard search', () => {
  it('keeps the longest start that fits the native bound in UTF-8 bytes, whole code points only', () => {
    assert.equal(LEADERBOARD_SEARCH_BYTES, 96);
    const cases = [
      ['hawk', 'hawk'],
      ['a'.repeat(96), 'a'.repeat(96)],
      ['a'.repeat(97), 'a'.repeat(96)],
      ['é'.repeat(50), 'é'.repeat(48)],
      [`a${'é'.repeat(48)}`, `a${'é'.repeat(47)}`],
      ['€'.repeat(33), '€'.repeat(32)],
      ['😀'.repeat(25), '😀'.repeat(24)],
      [`${'x'.repeat(95)}😀`, 'x'.repeat(95)],
    ];
    for (const [text, expected] of cases) {
      const bounded = utf8Prefix(text);
      assert.equal(bounded, expected, text);
      assert.ok(new TextEncoder().encode(bounded).length <= 96);
    }
  });
});

describe('market chart', () => {
  it('makes nice ticks and room for their labels', () => {
    assert.deepEqual(niceTicks(352600, 352813), [352600, 352650, 352700, 352750, 352800, 352850]);
    assert.deepEqual(niceTicks(5, 5), [5]);
    assert.deepEqual(niceTicks(Number.NaN, 5), []);
    assert.equal(axisMargin(['352,850'], 13), Math.ceil(16 + 7 * 13 * 0.58 + 10));
  });
  it('fits the chart to the window', () => {
    assert.deepEqual(chartBox(1000.4, 900, 400), { w: 1000, h: 340 });
    assert.deepEqual(chartBox(200, 500, 400), { w: 900, h: 196 });
    assert.deepEqual(chartBox(Number.NaN, Number.NaN, 0), { w: 900, h: 326 });
  });
  it('places points by time', () => {
    assert.deepEqual(marketPositions([{ timestamp: 10 }, { timestamp: 15 }, { timestamp: 20 }]), [0, 0.5, 1]);
    assert.deepEqual(marketPositions([{ timestamp: 7 }]), [0]);
  });
  it('words the change', () => {
    assert.equal(changeText(-0.0213, '1y'), '▼ -2.1% over 1 year');
    assert.equal(changeText(-0.27753549566580726, '1y'), '▼ -27.8% over 1 year');
    assert.equal(changeText(0.025, '3m'), '▲ +2.5% over 3 months');
    assert.equal(changeText(null, '1y'), 'Change unavailable');
  });
});

describe('sell-back observations', () => {
  const now = Date.parse('2026-09-10T12:00:00.000Z');
  const good = {
    id: 'user-1', slug: 'm4', sellPrice: 900, scope: 'per-stack', quantity: 3, observedAt: '2026-09-09T10:00:00.000Z',
    gameVersion: '0.11', sourceVersion: 'screen 4', vendorContext: 'FOB vendor',
  };
  const check = (changes, slugs = new Set(['m4'])) =>
    validateObservation({ ...good, ...changes }, { knownSlugs: slugs, now, kind: 'user-verified' });
  it('checks each field with its own message', () => {
    const cases = [
      [{ scope: 'per-unit' }, 'Per-unit observations must have quantity 1.'],
      [{ sourceUrl: 'http://example.com/a' }, 'Game version, source version, and vendor context are required; a source URL must be HTTPS.'],
      [{ sourceUrl: 'https://me@example.com/a' }, 'Game version, source version, and vendor context are required; a source URL must be HTTPS.'],
      [{ slug: 'nope' }, 'Unknown catalog slug: nope.'],
      [{ slug: 7 }, 'Unknown catalog slug: missing.'],
      [{ sellPrice: 1.5 }, 'Sell price must be a whole number from 0 to 10,000,000.'],
      [{ observedAt: '2026-09-11T10:00:00.000Z' }, 'Observation timestamp must be ISO UTC and not in the future.'],
      [{ observedAt: '2026-09-09T10:00:00Z' }, 'Observation timestamp must be ISO UTC and not in the future.'],
      [{ id: '-bad' }, 'Observation id is invalid.'],
      [{ extra: 1 }, 'Observation contains an unsupported field.'],
    ];
    for (const [changes, message] of cases) assert.equal(check(changes).error, message, JSON.stringify(changes));
    assert.equal(check({ sourceUrl: 'https://example.com/a' }).observation.sourceUrl, 'https://example.com/a');
    assert.equal(check({ gameVersion: ' 0.11 ' }).observation.gameVersion, '0.11');
  });
  it('imports rows, replacing by id, and refuses a merge with errors', () => {
    const doc = (observations) => JSON.stringify({ schemaVersion: 1, exportedAt: '2026-09-09T11:00:00.000Z', observations });
    const parsed = parseImport(doc([{ ...good, scope: 'per-unit' }, good, good]), { knownSlugs: new Set(['m4']), now });
    assert.deepEqual(parsed.errors, ['Row 1: Per-unit observations must have quantity 1.', 'Row 3: duplicate observation id.']);
    assert.equal(mergeObservations([], parsed).error, 'Fix the rejected rows before merging this import.');
    const clean = parseImport(doc([{ ...good, sellPrice: 5 }]), { knownSlugs: new Set(['m4']), existingIds: new Set(['user-1']), now });
    assert.equal(clean.replacements, 1);
    assert.equal(clean.observations[0].kind, 'imported-observation');
    const merged = mergeObservations([{ ...good, kind: 'user-verified' }, { ...good, id: 'other' }], clean);
    assert.deepEqual(merged.list.map((o) => [o.id, o.sellPrice]), [['user-1', 5], ['other', 900]]);
    assert.equal(parseImport('{', {}).error, 'Import is not valid JSON.');
    assert.equal(parseImport(JSON.stringify({ schemaVersion: 2, exportedAt: good.observedAt, observations: [] }), { now }).error,
      'Unsupported observation schema version.');
  });
  it('keeps an unreadable stored list aside before the first write', () => {
    const items = new Map([['tarnock-roost.market.sell-observations.v1', '{"schemaVersion":9}']]);
    const storage = { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => items.set(k, v) };
    const store = createObservationStore(storage);
    store.read();
    assert.deepEqual(store.list, []);
    assert.match(store.status, /^Unsupported observation schema version\./);
    assert.equal(store.write([{ ...good, kind: 'user-verified' }]), null);
    const aside = [...items.keys()].filter((k) => k.startsWith('tarnock-roost.market.sell-observations.v1.unreadable-'));
    assert.equal(aside.length, 1);
    assert.equal(items.get(aside[0]), '{"schemaVersion":9}');
    assert.equal(store.write([]), null);
    assert.equal([...items.keys()].length, 2, 'kept aside once');
    assert.equal(store.write(new Array(2001).fill(good)), 'Too many saved sell observations.');
  });
});
