// The shared catalog and render manifest loads, against a stand-in fetch.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';

let loads = 0;
const freshModule = () => import(`../src/experience/catalog-data.js?copy=${(loads += 1)}`);

let requests;
let respond;
beforeEach(() => {
  requests = [];
  globalThis.fetch = async (url, init) => {
    requests.push([url, init]);
    return respond(url);
  };
});
afterEach(() => {
  delete globalThis.fetch;
});

const ok = (body) => ({ ok: true, status: 200, json: async () => structuredClone(body) });
const item = (id, extra = {}) => ({ id, slug: id, name: `Item ${id}`, tab: 'weapons', ...extra });
const catalog = (items) => ({ generatedAt: '2026-09-07', items, tabs: [], counts: {}, subcategories: {} });

describe('loadCatalog', { timeout: 10000 }, () => {
  it('fetches once for concurrent callers, without the cache', async () => {
    const { loadCatalog } = await freshModule();
    respond = () => ok(catalog([item('a')]));
    const [first, second] = await Promise.all([loadCatalog(), loadCatalog()]);
    assert.equal(first, second);
    assert.equal(first.items[0].id, 'a');
    assert.deepEqual(requests, [['/data/database.json', { cache: 'no-cache' }]]);
  });

  it('forgets a failed load so that the next call fetches again', async () => {
    const { loadCatalog } = await freshModule();
    respond = () => ({ ok: false, status: 503, json: async () => ({}) });
    await assert.rejects(loadCatalog(), { message: 'Bundled catalog unavailable (503).' });
    respond = () => ok(catalog([]));
    assert.deepEqual((await loadCatalog()).items, []);
    assert.equal(requests.length, 2);
  });

  const shapeError = { message: 'Catalog snapshot has an unsupported shape.' };
  const cases = [
    ['an array', [], { message: 'Catalog envelope is missing.' }],
    ['gridSize [0, 2]', catalog([item('a', { gridSize: [0, 2] })]), shapeError],
    ['gridSize [2, 1, 1]', catalog([item('a', { gridSize: [2, 1, 1] })]), shapeError],
    ['gridSize [1.5, 2]', catalog([item('a', { gridSize: [1.5, 2] })]), shapeError],
    ['a negative price', catalog([item('a', { price: -1 })]), shapeError],
    ['an empty name', catalog([item('a', { name: '' })]), shapeError],
    ['a long id', catalog([item('x'.repeat(129))]), shapeError],
    ['no tabs', { generatedAt: 'x', items: [], counts: {}, subcategories: {} }, shapeError],
    ['a long generatedAt', { ...catalog([]), generatedAt: 'x'.repeat(65) }, shapeError],
    ['10,001 items', catalog(Array.from({ length: 10001 }, (_, i) => item(`i${i}`))), shapeError],
    ['duplicate ids', catalog([item('a'), item('a')]), { message: 'Catalog snapshot contains duplicate record IDs.' }],
  ];
  for (const [name, body, expected] of cases) {
    it(`rejects ${name}`, async () => {
      const { loadCatalog } = await freshModule();
      respond = () => ok(body);
      await assert.rejects(loadCatalog(), expected);
    });
  }

  it('accepts 10,000 items, null grid sizes and null amounts', async () => {
    const { loadCatalog } = await freshModule();
    const items = Array.from({ length: 10000 }, (_, i) => item(`i${i}`, { gridSize: null, weight: null, price: 0 }));
    items[0].gridSize = [100, 1];
    respond = () => ok(catalog(items));
    assert.equal((await loadCatalog()).items.length, 10000);
  });

  it('passes a JSON failure on', async () => {
    const { loadCatalog } = await freshModule();
    respond = () => ({ ok: true, status: 200, json: async () => JSON.parse('{') });
    await assert.rejects(loadCatalog(), SyntaxError);
  });
});

describe('loadRenderManifest', { timeout: 10000 }, () => {
  it('keeps only well-formed entries, and reads inherited names safely', async () => {
    const { loadRenderManifest } = await freshModule();
    respond = () =>
      ok({
        'rifle-a': '/catalog-renders/weapons/rifle-a.webp',
        'Bad-Key': '/catalog-renders/weapons/b.webp',
        outside: '/elsewhere/weapons/o.webp',
        png: '/catalog-renders/weapons/p.png',
        number: 4,
      });
    const manifest = await loadRenderManifest();
    assert.deepEqual(Object.keys(manifest), ['rifle-a']);
    assert.equal(manifest.constructor, undefined);
    assert.equal(requests[0][1].cache, 'no-cache');
  });

  it('answers an empty map for 501 entries, arrays and failures, and never retries', async () => {
    const big = Object.fromEntries(Array.from({ length: 501 }, (_, i) => [`s${i}`, `/catalog-renders/a/s${i}.webp`]));
    for (const answer of [() => ok(big), () => ok([]), () => ({ ok: false, status: 404 }), () => Promise.reject(new Error('x'))]) {
      const { loadRenderManifest } = await freshModule();
      respond = answer;
      assert.deepEqual(Object.keys(await loadRenderManifest()), []);
      respond = () => ok({ a: '/catalog-renders/a/a.webp' });
      assert.deepEqual(Object.keys(await loadRenderManifest()), []);
    }
    const { loadRenderManifest } = await freshModule();
    respond = () => ok(Object.fromEntries(Object.entries(big).slice(0, 500)));
    assert.equal(Object.keys(await loadRenderManifest()).length, 500);
  });
});

describe('picture addresses', { timeout: 10000 }, () => {
  it('orders candidates, drops empties and repeats, and encodes icon names', async () => {
    const { itemImageCandidates } = await freshModule();
    assert.deepEqual(itemImageCandidates({ renderUrl: '/r.webp', assetUrl: '/r.webp', icon: 'a b/c' }), [
      '/r.webp',
      'http://127.0.0.1:8787/icons/a%20b%2Fc.webp',
    ]);
    assert.deepEqual(itemImageCandidates({ renderUrl: '', assetUrl: '/a.png' }), ['/a.png']);
    assert.deepEqual(itemImageCandidates({}), []);
  });

  it('uses stored previews for the three maps and the tile base otherwise', async () => {
    const { mapPreviewUrl } = await freshModule();
    assert.equal(mapPreviewUrl('https://tiles.example/', 'ozeti'), '/map-previews/ozeti-thumb.jpg');
    assert.equal(mapPreviewUrl('http://127.0.0.1:9/', 'harbor'), 'http://127.0.0.1:9/maps/harbor-thumb.jpg');
  });
});
