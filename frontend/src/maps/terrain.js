// The terrain height estimate for the artillery reference: a published
// manifest and 16-bit height chunks fetched from the terrain host, each read
// bounded in size and time, every chunk checked against its SHA-256 before
// use, and at most eight chunks per map kept in memory.

export const MANIFEST_LIMIT = 524_288;
export const CHUNK_LIMIT = 614_400;
export const FETCH_TIMEOUT_MS = 8000;
export const CHUNK_CACHE = 8;
const MAP_SIDE_GAME_UNITS = 163.2;
const FORMAT = 'tarnock-landscape-collision-u16-v1';
const terrainIds = { bakurani: 'bakurani', ozeti: 'ozeti', zesty: 'zestafona' };

export const terrainMapId = (map) => (Object.hasOwn(terrainIds, map) ? terrainIds[map] : null);

class TerrainError extends Error {}
const fail = (message) => {
  throw new TerrainError(message);
};

// Reads at most `limit` bytes of `url`; slower than the time limit aborts.
export async function boundedFetch(url, { limit, kind, fetchImpl = fetch, timeoutMs = FETCH_TIMEOUT_MS, timers = globalThis }) {
  const controller = new AbortController();
  const timer = timers.setTimeout(() => controller.abort(), timeoutMs);
  try {
    let response;
    try {
      response = await fetchImpl(url, { signal: controller.signal, credentials: 'omit', redirect: 'error' });
    } catch (error) {
      if (controller.signal.aborted) fail('Terrain request timed out');
      throw error;
    }
    if (!response.ok) fail(`Terrain ${kind} returned ${response.status}`);
    const declared = Number(response.headers?.get?.('content-length'));
    if (Number.isFinite(declared) && declared > limit) fail('Terrain response exceeds its size limit');
    const reader = response.body?.getReader?.();
    if (!reader) fail('Terrain response has no readable body');
    const parts = [];
    let total = 0;
    for (;;) {
      let step;
      try {
        step = await reader.read();
      } catch (error) {
        if (controller.signal.aborted) fail('Terrain request timed out');
        throw error;
      }
      if (step.done) break;
      total += step.value.byteLength;
      if (total > limit) {
        reader.cancel().catch(() => {});
        fail('Terrain response exceeds its size limit');
      }
      parts.push(step.value);
    }
    const bytes = new Uint8Array(total);
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.byteLength;
    }
    return bytes;
  } finally {
    timers.clearTimeout(timer);
  }
}

const numberLike = (value) => {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return Number(value);
  return Number.NaN;
};
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The checked manifest, with each chunk's address resolved; `manifestUrl`
// decides where chunk files may live: strictly inside its folder.
export function readManifest(doc, mapId, manifestUrl) {
  const bad = () => fail('Unsupported Terrain3D manifest');
  if (!isObject(doc) || doc.mapId !== mapId || doc.format !== FORMAT) bad();
  const fields = {};
  for (const key of ['verticesPerSide', 'chunkQuads', 'chunkXMin', 'chunkXMax', 'chunkYMin', 'chunkYMax',
    'gameUnitsToLandscapeQuadsX', 'gameUnitsToLandscapeQuadsY', 'globalQuadOffsetX', 'globalQuadOffsetY']) {
    fields[key] = numberLike(doc[key]);
    if (!Number.isFinite(fields[key])) bad();
  }
  if (fields.verticesPerSide !== 511 || fields.chunkQuads !== 510) bad();
  for (const axis of ['X', 'Y']) {
    const min = fields[`chunk${axis}Min`];
    const max = fields[`chunk${axis}Max`];
    if (!Number.isInteger(min) || !Number.isInteger(max) || min > max) bad();
    if (fields[`gameUnitsToLandscapeQuads${axis}`] === 0) bad();
  }
  const zOffset = doc.worldZOffsetMeters;
  const zScale = doc.worldZScaleMetersPerLocalUnit;
  if (typeof zOffset !== 'number' || !Number.isFinite(zOffset) || typeof zScale !== 'number' || !Number.isFinite(zScale) || zScale === 0) bad();
  if (!isObject(doc.coverage)) bad();
  const coverage = {};
  for (const key of ['gameXMin', 'gameXMax', 'gameYMin', 'gameYMax']) {
    coverage[key] = numberLike(doc.coverage[key]);
    if (!(coverage[key] >= 0 && coverage[key] <= MAP_SIDE_GAME_UNITS)) bad();
  }
  if (coverage.gameXMin > coverage.gameXMax || coverage.gameYMin > coverage.gameYMax) bad();
  if (!isObject(doc.chunks)) bad();
  const base = new URL(manifestUrl);
  const folder = new URL('./', base);
  const chunks = new Map();
  for (const [key, entry] of Object.entries(doc.chunks)) {
    const match = /^(-?\d+),(-?\d+)$/.exec(key);
    if (!match) bad();
    const cx = Number(match[1]);
    const cy = Number(match[2]);
    if (cx < fields.chunkXMin || cx > fields.chunkXMax || cy < fields.chunkYMin || cy > fields.chunkYMax) bad();
    if (!isObject(entry) || typeof entry.file !== 'string' || entry.file === '') bad();
    let address;
    try {
      address = new URL(entry.file, base);
    } catch {
      bad();
    }
    if (address.origin !== base.origin || !address.pathname.startsWith(folder.pathname) || address.pathname === folder.pathname) bad();
    if (address.href.includes('%2e') || address.href.includes('%2E') || address.search || address.hash) bad();
    if (!Number.isInteger(entry.bytes) || entry.bytes < 1 || entry.bytes > CHUNK_LIMIT) bad();
    for (const z of ['minLocalZ', 'maxLocalZ']) if (typeof entry[z] !== 'number' || !Number.isFinite(entry[z])) bad();
    if (typeof entry.sha256 !== 'string' || !/^[0-9a-fA-F]{64}$/.test(entry.sha256)) bad();
    chunks.set(key, { url: address.href, bytes: entry.bytes, minLocalZ: entry.minLocalZ, maxLocalZ: entry.maxLocalZ, sha256: entry.sha256.toLowerCase() });
  }
  return { mapId, ...fields, worldZOffsetMeters: zOffset, worldZScaleMetersPerLocalUnit: zScale, coverage, chunks };
}

// The chunk key and local position of a map point, or null outside the data.
export function samplePosition(manifest, point) {
  if (!Array.isArray(point) || point.length !== 2 || !point.every((v) => Number.isFinite(v) && v >= 0 && v <= 1)) return null;
  const g = [MAP_SIDE_GAME_UNITS * point[0], MAP_SIDE_GAME_UNITS * point[1]];
  const c = manifest.coverage;
  if (g[0] < c.gameXMin || g[0] > c.gameXMax || g[1] < c.gameYMin || g[1] > c.gameYMax) return null;
  const q = [manifest.globalQuadOffsetX + g[0] * manifest.gameUnitsToLandscapeQuadsX, manifest.globalQuadOffsetY + g[1] * manifest.gameUnitsToLandscapeQuadsY];
  const chunk = q.map((v) => Math.floor(v / manifest.chunkQuads));
  if (chunk[0] < manifest.chunkXMin || chunk[0] > manifest.chunkXMax || chunk[1] < manifest.chunkYMin || chunk[1] > manifest.chunkYMax) return null;
  const local = q.map((v, i) => v - chunk[i] * manifest.chunkQuads);
  if (!local.every((v) => v >= 0 && v <= manifest.chunkQuads)) return null;
  const cap = manifest.verticesPerSide - 1;
  return { key: `${chunk[0]},${chunk[1]}`, lx: Math.min(local[0], cap), ly: Math.min(local[1], cap) };
}

export function heightAt(manifest, entry, bytes, lx, ly) {
  const V = manifest.verticesPerSide;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const clampIndex = (v) => Math.min(Math.max(Math.floor(v), 0), V - 1);
  const i = clampIndex(lx);
  const j = clampIndex(ly);
  const i1 = Math.min(i + 1, V - 1);
  const j1 = Math.min(j + 1, V - 1);
  const sample = (c, r) => manifest.worldZOffsetMeters +
    (entry.minLocalZ + (view.getUint16((r * V + c) * 2, true) / 65535) * (entry.maxLocalZ - entry.minLocalZ)) * manifest.worldZScaleMetersPerLocalUnit;
  const fx = lx - i;
  const fy = ly - j;
  const top = sample(i, j) + (sample(i1, j) - sample(i, j)) * fx;
  const bottom = sample(i, j1) + (sample(i1, j1) - sample(i, j1)) * fx;
  return top + (bottom - top) * fy;
}

const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');

// options: {base (terrain folder address or empty), fetchImpl, digest(bytes) → hex, timers}
export function createTerrain(options) {
  const base = String(options.base ?? '').replace(/\/+$/, '');
  const fetchImpl = options.fetchImpl ?? ((...args) => fetch(...args));
  const digest = options.digest ?? (globalThis.crypto?.subtle ? async (bytes) => hex(await crypto.subtle.digest('SHA-256', bytes)) : null);
  const timers = options.timers ?? globalThis;
  const manifests = new Map();
  const chunkCaches = new Map();

  function manifestFor(mapId) {
    if (!manifests.has(mapId)) {
      const url = `${base}/${mapId}/manifest.json`;
      const load = (async () => {
        const bytes = await boundedFetch(url, { limit: MANIFEST_LIMIT, kind: 'manifest', fetchImpl, timers });
        let doc;
        try {
          doc = JSON.parse(new TextDecoder().decode(bytes));
        } catch {
          fail('Terrain manifest is not valid JSON');
        }
        return readManifest(doc, mapId, url);
      })();
      load.catch(() => manifests.delete(mapId));
      manifests.set(mapId, load);
    }
    return manifests.get(mapId);
  }

  function chunkFor(manifest, key) {
    if (!chunkCaches.has(manifest)) chunkCaches.set(manifest, new Map());
    const cache = chunkCaches.get(manifest);
    if (cache.has(key)) {
      const hit = cache.get(key);
      cache.delete(key);
      cache.set(key, hit);
      return hit;
    }
    const entry = manifest.chunks.get(key);
    const name = `${manifest.mapId}:${key}`;
    const load = (async () => {
      if (!entry) fail(`Terrain chunk ${name} is missing`);
      if (!digest) fail('Terrain checksum verification is unavailable');
      const bytes = await boundedFetch(entry.url, { limit: entry.bytes, kind: 'chunk', fetchImpl, timers });
      if (bytes.byteLength !== entry.bytes || bytes.byteLength < manifest.verticesPerSide ** 2 * 2) fail(`Terrain chunk ${name} has an unexpected size`);
      if ((await digest(bytes)).toLowerCase() !== entry.sha256) fail(`Terrain chunk ${name} failed checksum validation`);
      return { entry, bytes };
    })();
    load.catch(() => {
      if (cache.get(key) === load) cache.delete(key);
    });
    cache.set(key, load);
    while (cache.size > CHUNK_CACHE) cache.delete(cache.keys().next().value);
    return load;
  }

  return {
    // Answers {delta, source}; rejects when there is no estimate.
    async estimate(map, gun, target) {
      const mapId = terrainMapId(map);
      if (!mapId || !base) fail(`Terrain is unavailable for ${map}`);
      const manifest = await manifestFor(mapId);
      const a = samplePosition(manifest, gun);
      const b = samplePosition(manifest, target);
      if (!a || !b) fail('Terrain does not cover these points');
      const [ca, cb] = await Promise.all([chunkFor(manifest, a.key), chunkFor(manifest, b.key)]);
      const delta = heightAt(manifest, cb.entry, cb.bytes, b.lx, b.ly) - heightAt(manifest, ca.entry, ca.bytes, a.lx, a.ly);
      if (!Number.isFinite(delta)) fail('Terrain height is not finite');
      return { delta, source: `Terrain3D published manifest (${mapId}; session-cached after retrieval)` };
    },
    cachedChunks: (mapId) => {
      for (const [manifest, cache] of chunkCaches) if (manifest.mapId === mapId) return [...cache.keys()];
      return [];
    },
  };
}
