// The shell's one validated copy of the stored equipment catalog and of the
// render manifest, shared by every page, and the picture addresses built from
// them.
import { serviceOrigin } from './flows-origin.js';

const CATALOG_PATH = '/data/database.json';
const MANIFEST_PATH = '/catalog-renders/manifest.json';
const MAX_ITEMS = 10000;
const MAX_MANIFEST_ENTRIES = 500;
const STORED_PREVIEW_MAPS = new Set(['bakurani', 'ozeti', 'zesty']);
const SLUG_PATTERN = /^[a-z0-9][a-z0-9-]{0,127}$/;
const RENDER_PATTERN = /^\/catalog-renders\/[a-z0-9-]+\/[a-z0-9-]+\.webp$/;

const SHAPE_ERROR = 'Catalog snapshot has an unsupported shape.';

const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);
const isText = (value, max) => typeof value === 'string' && value.length > 0 && value.length <= max;
const isAmount = (value) =>
  value === undefined || value === null || (typeof value === 'number' && Number.isFinite(value) && value >= 0);
const isCells = (value) => Number.isInteger(value) && value >= 1 && value <= 100;
const isGridSize = (value) =>
  value === undefined || value === null || (Array.isArray(value) && value.length === 2 && value.every(isCells));

function isCatalogItem(item) {
  return (
    isObject(item) &&
    isText(item.id, 128) &&
    isText(item.slug, 128) &&
    isText(item.name, 192) &&
    isText(item.tab, 64) &&
    ['price', 'weight', 'amount', 'maxStack', 'vehicleStack'].every((key) => isAmount(item[key])) &&
    isGridSize(item.gridSize)
  );
}

export function validateCatalog(document) {
  if (!isObject(document)) throw new Error('Catalog envelope is missing.');
  const { generatedAt, items } = document;
  if (
    typeof generatedAt !== 'string' ||
    generatedAt.length > 64 ||
    !Array.isArray(items) ||
    items.length > MAX_ITEMS ||
    !items.every(isCatalogItem) ||
    !('tabs' in document) ||
    !('counts' in document) ||
    !('subcategories' in document)
  ) {
    throw new Error(SHAPE_ERROR);
  }
  const ids = new Set();
  for (const item of items) {
    if (ids.has(item.id)) throw new Error('Catalog snapshot contains duplicate record IDs.');
    ids.add(item.id);
  }
  return document;
}

let catalogLoad = null;

async function fetchCatalog() {
  const response = await fetch(CATALOG_PATH, { cache: 'no-cache' });
  if (!response.ok) throw new Error(`Bundled catalog unavailable (${response.status}).`);
  return validateCatalog(await response.json());
}

export function loadCatalog() {
  if (!catalogLoad) {
    const load = fetchCatalog();
    catalogLoad = load;
    // A failed load is forgotten so that the next caller tries again.
    load.catch(() => {
      if (catalogLoad === load) catalogLoad = null;
    });
  }
  return catalogLoad;
}

// The manifest is a frozen object without a prototype, so a slug such as
// "constructor" never reads an inherited member.
export function filterRenderManifest(document) {
  const manifest = Object.create(null);
  if (isObject(document)) {
    const entries = Object.entries(document);
    if (entries.length <= MAX_MANIFEST_ENTRIES) {
      for (const [slug, address] of entries) {
        if (SLUG_PATTERN.test(slug) && typeof address === 'string' && RENDER_PATTERN.test(address)) {
          manifest[slug] = address;
        }
      }
    }
  }
  return Object.freeze(manifest);
}

let manifestLoad = null;

async function fetchManifest() {
  try {
    const response = await fetch(MANIFEST_PATH, { cache: 'no-cache' });
    if (!response.ok) return filterRenderManifest(null);
    return filterRenderManifest(await response.json());
  } catch {
    return filterRenderManifest(null);
  }
}

// Kept for the whole run, an empty answer included.
export function loadRenderManifest() {
  if (!manifestLoad) manifestLoad = fetchManifest();
  return manifestLoad;
}

function iconUrl(icon) {
  if (typeof icon !== 'string' || icon === '') return null;
  return `${serviceOrigin()}/icons/${encodeURIComponent(icon)}.webp`;
}

export function itemImageCandidates(item) {
  const candidates = [];
  if (!item) return candidates;
  for (const address of [item.renderUrl, item.assetUrl, iconUrl(item.icon)]) {
    if (typeof address !== 'string' || address === '' || candidates.includes(address)) continue;
    candidates.push(address);
  }
  return candidates;
}

export function mapPreviewUrl(tileBase, map) {
  if (STORED_PREVIEW_MAPS.has(map)) return `/map-previews/${map}-thumb.jpg`;
  const base = String(tileBase ?? '').replace(/\/$/, '');
  return `${base}/maps/${map}-thumb.jpg`;
}
