// The home page's map table and the texts it derives from it.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { cleanJoinCode, homeMap, mapIndexLabel, mapSourceLabel, memberCountText } from '../src/home/maps.js';

describe('home maps', () => {
  it('falls back to Bakurani for an absent or unknown id', () => {
    for (const id of [null, undefined, '', 'nowhere', 'BAKURANI', '__proto__']) {
      const map = homeMap(id);
      assert.equal(map.id, 'bakurani', String(id));
      assert.equal(mapIndexLabel(map), 'FIELD MAP 01');
      assert.equal(mapSourceLabel(map), 'BAKURANI · OPERATIONS MAP');
    }
  });

  it('numbers the maps in their order', () => {
    const zesty = homeMap('zesty');
    assert.equal(mapIndexLabel(zesty), 'FIELD MAP 03');
    assert.equal(mapSourceLabel(zesty), 'ZESTAFONA · OPERATIONS MAP');
    assert.equal(zesty.status, 'Map and layer data available');
    assert.equal(homeMap('ozeti').status, 'Map available · distance unverified');
  });

  it('keeps only letters and digits of a join code, in capitals', () => {
    assert.equal(cleanJoinCode('ab-3 c.d!é9'), 'AB3CD9');
    assert.equal(cleanJoinCode(null), '');
  });

  it('counts members with the right plural', () => {
    const cases = [[{}, '0 members'], [{ a: {} }, '1 member'], [{ a: {}, b: {}, c: {} }, '3 members'], [null, '0 members']];
    for (const [members, expected] of cases) assert.equal(memberCountText(members), expected);
  });
});
