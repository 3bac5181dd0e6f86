// The release list of the About page: which releases count, when the list
// offers one, the notes it shows, and which download addresses are trusted.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  compareVersions,
  fetchReleaseList,
  releaseLookupResult,
  releaseNotes,
  serviceBase,
  splitNotes,
  trustedDownloadUrl,
} from '../src/about/releases.js';

const release = (version, extra = {}) => ({
  version,
  download: { url: `https://roost.example/downloads/${version}.msi`, file: `${version}.msi`, sizeMb: 41.2, sha256: 'ab' },
  ...extra,
});

describe('compareVersions', () => {
  it('orders by the three numbers and puts invalid texts below valid ones', () => {
    const cases = [
      ['1.6.0', '1.6.0', 0],
      ['1.10.0', '1.9.9', 1],
      ['1.6.0', '1.6.1', -1],
      [' 2.0.0 ', '1.99.99', 1],
      ['1.6', '0.0.1', -1],
      ['v1.6.0', '1.6', 0],
      [null, '0.0.0', -1],
    ];
    for (const [a, b, expected] of cases) assert.equal(compareVersions(a, b), expected, `${a} vs ${b}`);
  });
});

describe('releaseLookupResult', () => {
  it('offers the highest usable release when it is newer than the running one', () => {
    const list = { latest: '1.8.0', releases: [release('1.7.0'), release('1.8.0', { name: 'Eight' }), { version: '9.0.0' }] };
    const result = releaseLookupResult(list, '1.6.0');
    assert.equal(result.latestVersion, '1.8.0');
    assert.equal(result.release.name, 'Eight');
  });

  it('offers nothing when latest disagrees, when nothing is newer, or when nothing is usable', () => {
    const cases = [
      [{ latest: '1.7.0', releases: [release('1.7.0'), release('1.8.0')] }, '1.6.0', null],
      [{ latest: 1.8, releases: [release('1.8.0')] }, '1.6.0', null],
      [{ latest: '1.6.0', releases: [{ version: '1.6.0', download: { url: '  ' } }] }, '1.0.0', null],
      [{ latest: '1.6.0', releases: 'none' }, '1.0.0', null],
      [[], '1.0.0', null],
    ];
    for (const [list, current, expected] of cases) assert.equal(releaseLookupResult(list, current), expected);
    const same = releaseLookupResult({ latest: '1.6.0', releases: [release('1.6.0')] }, '1.6.0');
    assert.equal(same.release, null);
  });

  it('lets the earlier of two equal versions win', () => {
    const first = release('1.8.0', { name: 'first' });
    const result = releaseLookupResult({ latest: ' 1.8.0', releases: [first, release('1.8.0', { name: 'second' })] }, '1.0.0');
    assert.equal(result.release, first);
  });
});

describe('release notes', () => {
  it('takes the release sections and fixes, else the updater notes line by line', () => {
    const rich = { sections: [{ items: ['One', 2, 'Two'] }, null, { items: 'x' }], fixes: ['Fix'] };
    assert.deepEqual(releaseNotes(rich, { notes: 'ignored' }), ['One', 'Two', 'Fix']);
    assert.deepEqual(releaseNotes({ sections: [], fixes: [] }, { notes: '- a\r\n\n• b\n*   c \nplain' }), ['a', 'b', 'c', 'plain']);
    assert.deepEqual(releaseNotes(null, { notes: null }), []);
    // The summary shown above the list is the notes' first line, as a
    // release without sections often has it: the list starts after it.
    const notes = { notes: 'Faster sign-in\n- Fixes the map\n- Fixes the dock' };
    assert.deepEqual(releaseNotes({ summary: 'Faster sign-in', sections: [] }, notes), ['Fixes the map', 'Fixes the dock']);
    assert.deepEqual(releaseNotes({ summary: ' - Faster sign-in ' }, notes), ['Fixes the map', 'Fixes the dock']);
    assert.deepEqual(releaseNotes({ summary: 'Another summary' }, notes), ['Faster sign-in', 'Fixes the map', 'Fixes the dock']);
    assert.deepEqual(releaseNotes(null, notes), ['Faster sign-in', 'Fixes the map', 'Fixes the dock']);
    assert.deepEqual(splitNotes('  -\n*\n'), []);
  });
});

describe('service base and trusted downloads', () => {
  it('turns the WebSocket origin into the matching HTTP one', () => {
    assert.equal(serviceBase('ws://127.0.0.1:8787'), 'http://127.0.0.1:8787');
    assert.equal(serviceBase('wss://roost.example/socket'), 'https://roost.example');
    assert.equal(serviceBase('ftp://roost.example'), null);
    assert.equal(serviceBase('not a url'), null);
  });

  it('trusts only https addresses on the product host', () => {
    const origin = 'wss://roost.example';
    const cases = [
      ['https://roost.example/downloads/a.msi', 'https://roost.example/downloads/a.msi'],
      ['https://ROOST.example:8443/a.msi', 'https://roost.example:8443/a.msi'],
      ['http://roost.example/a.msi', null],
      ['https://roost.example.evil.test/a.msi', null],
      ['https://roost.example@evil.test/a.msi', null],
      ['https://user:pw@roost.example/a.msi', null],
      ['javascript:alert(1)', null],
      ['/downloads/a.msi', null],
      [42, null],
    ];
    for (const [url, expected] of cases) assert.equal(trustedDownloadUrl(url, origin), expected, String(url));
  });
});

describe('fetchReleaseList', () => {
  const answer = (status, body) => async () => ({ ok: status < 300, status, json: async () => body() });

  it('asks the service path and answers the list', async () => {
    let asked;
    const list = { latest: '1.0.0', releases: [] };
    const result = await fetchReleaseList({
      base: 'http://127.0.0.1:1',
      fetchImpl: async (url, init) => {
        asked = [url, init.cache];
        return { ok: true, json: async () => list };
      },
    });
    assert.deepEqual(asked, ['http://127.0.0.1:1/api/releases', 'no-cache']);
    assert.equal(result, list);
  });

  it('answers null for every failure', async () => {
    const failures = [
      answer(500, () => ({ releases: [] })),
      answer(200, () => {
        throw new SyntaxError('not JSON');
      }),
      answer(200, () => ({ releases: {} })),
      async () => {
        throw new TypeError('offline');
      },
    ];
    for (const fetchImpl of failures) assert.equal(await fetchReleaseList({ base: 'http://127.0.0.1:1', fetchImpl }), null);
  });

  it('gives up when the page closes or the time runs out', async () => {
    const hanging = (_url, { signal }) =>
      new Promise((_resolve, reject) => signal.addEventListener('abort', () => reject(new Error('aborted'))));
    const page = new AbortController();
    const closed = fetchReleaseList({ base: 'http://127.0.0.1:1', fetchImpl: hanging, signal: page.signal });
    page.abort();
    assert.equal(await closed, null);
    assert.equal(await fetchReleaseList({ base: 'http://127.0.0.1:1', fetchImpl: hanging, timeoutMs: 1 }), null);
  });
});
