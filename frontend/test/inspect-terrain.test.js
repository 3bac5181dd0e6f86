// Map feature inspection's hit test, and the terrain reader's checks: the
// manifest rules, a chunk's size and digest, the bounded fetch, the height
// lookup and the chunk cache.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, it } from 'node:test';
import { optionalNumber } from '../src/maps/artillery.js';
import { candidateDistance, hitTest, inspectionCandidates } from '../src/maps/inspect.js';
import { boundedFetch, createTerrain, heightAt, readManifest, samplePosition } from '../src/maps/terrain.js';

describe('inspection hit test', () => {
  const zone = { kind: 'shape', id: 'z', label: 'Danger', polygon: [[0.4, 0.4], [0.6, 0.4], [0.6, 0.6], [0.4, 0.6]] };
  it('puts a zone around the click at distance 0 ahead of a nearby marker, and requests ahead of points', () => {
    const candidates = [
      { kind: 'poi', id: 'p', label: 'Spawn', point: [0.5, 0.501] },
      zone,
      { kind: 'request', id: 'r', label: 'Ammo', point: [0.5, 0.501] },
    ];
    const { hits, total } = hitTest(candidates, [0.5, 0.5], 0.01, 20);
    assert.equal(total, 3);
    assert.deepEqual(hits.map((h) => h.id), ['z', 'r', 'p']);
    assert.equal(candidateDistance(zone, [0.5, 0.3]).toFixed(6), '0.100000');
  });

  it('measures lines by their nearest segment point and refuses bad queries', () => {
    const line = { kind: 'shape', id: 'l', line: [[0, 0], [1, 0]] };
    assert.equal(candidateDistance(line, [0.5, 0.2]), 0.2);
    assert.equal(candidateDistance(line, [1.5, 0]), 0.5);
    for (const [q, r, k] of [[[2, 0], 1, 1], [[0, 0], -1, 1], [[0, 0], 1, 1.5], [[0, 0], Number.NaN, 1]]) {
      assert.deepEqual(hitTest([line], q, r, k), { hits: [], total: 0 });
    }
    const many = Array.from({ length: 45 }, (_, i) => ({ kind: 'poi', id: `p${String(i).padStart(2, '0')}`, point: [0.5, 0.5] }));
    const page = hitTest(many, [0.5, 0.5], 0, 40);
    assert.equal(page.total, 45);
    assert.equal(page.hits.length, 40);
  });

  it('lists enabled features, and room objects only with valid points', () => {
    const view = { layers: [
      { id: 'a', label: 'A', enabled: true, items: [{ id: '1', name: '', at: [0.1, 0.1] }, { id: '2', name: 'x', at: null }] },
      { id: 'b', label: 'B', enabled: false, items: [{ id: '3', name: 'y', at: [0.2, 0.2] }] },
    ] };
    const room = {
      requests: { r: { id: 'r', kind: 'ammo', status: 'open', by: 'Owl', at: [0.3, 0.3] } },
      shapes: {
        out: { id: 'out', kind: 'line', by: 'Owl', pts: [[0.1, 0.1], [1.05, 0.2]] },
        arty: { id: 'arty', kind: 'arty', by: 'Owl', gun: [0.1, 0.1], target: [0.2, 0.2] },
      },
    };
    const labels = inspectionCandidates(view, room).map((c) => `${c.kind}:${c.label}`);
    assert.deepEqual(labels, ['poi:A', 'request:Ammo request · open · Owl', 'shape:Arty · Owl']);
  });
});

describe('artillery inputs', () => {
  it('reads optional numbers by their range and step', () => {
    const rules = { min: -10000, max: 10000, step: 0.1 };
    const cases = [['', { value: null }], ['2.5', { value: 2.5 }], ['0.05', { error: true }], ['10001', { error: true }], ['-3.3', { value: -3.3 }]];
    for (const [text, expected] of cases) assert.deepEqual(optionalNumber({ value: text }, rules), expected, text);
  });
});

// A terrain host in memory: a manifest with one or two chunks.
const V = 511;
function chunkBytes(fill) {
  const bytes = new Uint8Array(V * V * 2);
  const view = new DataView(bytes.buffer);
  for (let r = 0; r < V; r += 1) for (let c = 0; c < V; c += 1) view.setUint16((r * V + c) * 2, fill(c, r), true);
  return bytes;
}
const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');

function manifestDoc(chunks, overrides = {}) {
  return {
    mapId: 'ozeti', format: 'tarnock-landscape-collision-u16-v1', verticesPerSide: 511, chunkQuads: 510,
    chunkXMin: 0, chunkXMax: 1, chunkYMin: 0, chunkYMax: 0,
    gameUnitsToLandscapeQuadsX: '6.25', gameUnitsToLandscapeQuadsY: 3.125, globalQuadOffsetX: 0, globalQuadOffsetY: 0,
    worldZOffsetMeters: 10, worldZScaleMetersPerLocalUnit: 1,
    coverage: { gameXMin: 0, gameXMax: 163.2, gameYMin: 0, gameYMax: 163.2 },
    chunks, ...overrides,
  };
}

function fakeHost(files) {
  const fetched = [];
  const fetchImpl = async (url) => {
    fetched.push(url);
    const body = files.get(url);
    if (body === undefined) return { ok: false, status: 404, headers: new Headers(), body: null };
    const bytes = typeof body === 'string' ? new TextEncoder().encode(body) : body;
    return { ok: true, status: 200, headers: new Headers(), body: new Blob([bytes]).stream() };
  };
  return { fetched, fetchImpl };
}

const base = 'https://terrain.test/releases/assets-v1/data/terrain';

describe('terrain reader', () => {
  it('refuses manifests outside the format and chunk files outside the folder', () => {
    const url = `${base}/ozeti/manifest.json`;
    const entry = { file: 'c0.bin', bytes: V * V * 2, minLocalZ: 0, maxLocalZ: 100, sha256: 'a'.repeat(64) };
    assert.equal(readManifest(manifestDoc({ '0,0': entry }), 'ozeti', url).chunks.get('0,0').url, `${base}/ozeti/c0.bin`);
    const cases = [
      { verticesPerSide: 513 }, { format: 'other' }, { mapId: 'bakurani' }, { chunkXMin: 2 }, { worldZScaleMetersPerLocalUnit: 0 },
      { worldZOffsetMeters: '10' }, { coverage: { gameXMin: 0, gameXMax: 170, gameYMin: 0, gameYMax: 1 } },
      { chunks: { '0,0': { ...entry, file: '../bakurani/c0.bin' } } },
      { chunks: { '0,0': { ...entry, file: 'https://elsewhere.test/c0.bin' } } },
      { chunks: { '0,0': { ...entry, file: '%2e%2e/x.bin' } } },
      { chunks: { '0,0': { ...entry, file: './' } } },
      { chunks: { '0,0': { ...entry, bytes: 614_401 } } },
      { chunks: { '5,0': entry } },
      { chunks: { '0,0': { ...entry, sha256: 'xyz' } } },
    ];
    for (const change of cases) {
      assert.throws(() => readManifest(manifestDoc({ '0,0': entry }, change), 'ozeti', url), /Unsupported Terrain3D manifest/, JSON.stringify(change));
    }
  });

  it('places points in chunks and interpolates heights', () => {
    const manifest = readManifest(manifestDoc({}), 'ozeti', `${base}/ozeti/manifest.json`);
    // x: 163.2 × 0.25 × 6.25 = 255 quads; y: 163.2 × 0.5 × 3.125 = 255.
    const at = samplePosition(manifest, [0.25, 0.5]);
    assert.equal(at.key, '0,0');
    assert.ok(Math.abs(at.lx - 255) < 1e-9 && Math.abs(at.ly - 255) < 1e-9);
    assert.equal(samplePosition(manifest, [0.75, 0.5]).key, '1,0');
    assert.equal(samplePosition(manifest, [1.01, 0.5]), null);
    const entry = { minLocalZ: 0, maxLocalZ: 65535 };
    const bytes = chunkBytes((c) => c);
    assert.equal(heightAt(manifest, entry, bytes, 10.5, 3), 10 + 10.5);
  });

  it('estimates the height difference, checks digests and sizes, and caches verified chunks', async () => {
    const low = chunkBytes(() => 0);
    const high = chunkBytes(() => 65535);
    const files = new Map([
      [`${base}/ozeti/c0.bin`, low],
      [`${base}/ozeti/c1.bin`, high],
    ]);
    const chunks = {
      '0,0': { file: 'c0.bin', bytes: low.length, minLocalZ: 0, maxLocalZ: 50, sha256: sha(low).toUpperCase() },
      '1,0': { file: 'c1.bin', bytes: high.length, minLocalZ: 0, maxLocalZ: 50, sha256: sha(low) },
    };
    files.set(`${base}/ozeti/manifest.json`, JSON.stringify(manifestDoc(chunks)));
    const host = fakeHost(files);
    const digest = async (bytes) => sha(bytes);
    const terrain = createTerrain({ base, fetchImpl: host.fetchImpl, digest });
    await assert.rejects(terrain.estimate('ozeti', [0.25, 0.5], [0.75, 0.5]), /Terrain chunk ozeti:1,0 failed checksum validation/);
    assert.deepEqual(terrain.cachedChunks('ozeti'), ['0,0'], 'the refused chunk is not kept');
    await assert.rejects(terrain.estimate('ozeti', [0.25, 0.5], [0.75, 0.5]), /checksum/);
    assert.equal(host.fetched.filter((u) => u.endsWith('c1.bin')).length, 2, 'a refused chunk is fetched again');
    assert.equal(host.fetched.filter((u) => u.endsWith('c0.bin')).length, 1, 'a verified chunk is fetched once');

    const same = await terrain.estimate('ozeti', [0.25, 0.5], [0.3, 0.5]);
    assert.equal(same.delta, 0);
    assert.equal(same.source, 'Terrain3D published manifest (ozeti; session-cached after retrieval)');
    await assert.rejects(createTerrain({ base: '', fetchImpl: host.fetchImpl, digest }).estimate('ozeti', [0.1, 0.1], [0.2, 0.2]), /unavailable/);
    await assert.rejects(createTerrain({ base, fetchImpl: host.fetchImpl, digest }).estimate('moon', [0.1, 0.1], [0.2, 0.2]), /Terrain is unavailable for moon/);
  });

  it('bounds every read by size and time', async () => {
    const big = fakeHost(new Map([['u', new Uint8Array(2000)]]));
    await assert.rejects(boundedFetch('u', { limit: 1000, kind: 'chunk', fetchImpl: big.fetchImpl }), /exceeds its size limit/);
    const declared = async () => ({ ok: true, status: 200, headers: new Headers({ 'content-length': '5000' }), body: new Blob(['x']).stream() });
    await assert.rejects(boundedFetch('u', { limit: 1000, kind: 'chunk', fetchImpl: declared }), /exceeds its size limit/);
    await assert.rejects(boundedFetch('missing', { limit: 10, kind: 'manifest', fetchImpl: big.fetchImpl }), /Terrain manifest returned 404/);
    const bodiless = async () => ({ ok: true, status: 200, headers: new Headers(), body: null });
    await assert.rejects(boundedFetch('u', { limit: 10, kind: 'chunk', fetchImpl: bodiless }), /no readable body/);
    // A host that never answers is cut off when the (injected) timer fires.
    let fire;
    const timers = { setTimeout: (fn) => { fire = fn; return 1; }, clearTimeout: () => {} };
    const hanging = (url, { signal }) => new Promise((_, reject) => signal.addEventListener('abort', () => reject(new Error('aborted'))));
    const pending = boundedFetch('u', { limit: 10, kind: 'chunk', fetchImpl: hanging, timers });
    fire();
    await assert.rejects(pending, /Terrain request timed out/);
  });
});
