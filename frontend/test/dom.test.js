// The DOM helpers that need no document.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { accessibleLabel, formatVendorPrice, formatWeight } from '../src/dom.js';

describe('accessibleLabel', () => {
  it('joins a label with what it acts on', () => {
    const cases = [
      ['Connect', 'game account', 'Connect game account'],
      ['Open', '  open  ', 'Open'],
      ['  Remove   item ', ' from   list ', 'Remove item from list'],
      ['Save loadout', 'Loadout', 'Save loadout'],
      ['', 'context only', 'context only'],
      ['label only', undefined, 'label only'],
      ['Edit', `${'x'.repeat(58)}  ${'y'.repeat(10)}`, `Edit ${'x'.repeat(58)}…`],
    ];
    for (const [label, context, expected] of cases) assert.equal(accessibleLabel(label, context), expected);
    const long = 'a'.repeat(70);
    assert.equal(accessibleLabel('Open', long), `Open ${'a'.repeat(59)}…`);
  });
});

describe('formatting', () => {
  it('says Unknown for absent values', () => {
    assert.equal(formatVendorPrice(null), 'Unknown');
    assert.equal(formatVendorPrice(undefined), 'Unknown');
    assert.equal(formatWeight(null), 'Unknown');
    assert.equal(formatVendorPrice(1234.6), `${(1235).toLocaleString()} vendor price`);
    assert.equal(formatWeight(2.5), `${(2.5).toLocaleString()} kg`);
  });
});
