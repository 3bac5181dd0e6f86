// Catalog item records for the loadout views, read once per id for the life
// of the web view, and the pictures of an item: the stored render first, then
// the catalog's own address, then the snapshot's candidates.
import { desktop } from '../bridge.js';
import { buildElement } from '../dom.js';
import { itemImageCandidates, loadCatalog, loadRenderManifest } from '../experience.js';

const itemCache = new Map();
const itemReads = new Map();

// A failed read answers null and is not kept, so the next read asks again.
export function readItem(id) {
  if (typeof id !== 'string' || !id) return Promise.resolve(null);
  if (itemCache.has(id)) return Promise.resolve(itemCache.get(id));
  if (itemReads.has(id)) return itemReads.get(id);
  const read = desktop
    .catalogItem(id)
    .then((item) => {
      if (!item || typeof item !== 'object') return null;
      itemCache.set(id, item);
      return item;
    })
    .catch(() => null)
    .finally(() => itemReads.delete(id));
  itemReads.set(id, read);
  return read;
}

export const cachedItem = (id) => itemCache.get(id) ?? null;

// Remembers records that arrived in a picker page, so a pick needs no read.
export function rememberItem(item) {
  if (item && typeof item.id === 'string' && item.id && !itemCache.has(item.id)) itemCache.set(item.id, item);
}

export async function readItems(ids) {
  const unique = [...new Set(ids.filter((id) => typeof id === 'string' && id))];
  await Promise.all(unique.map(readItem));
}

let snapshotMap = null;
function snapshotRecords() {
  if (!snapshotMap) {
    snapshotMap = loadCatalog()
      .then((catalog) => new Map(catalog.items.map((record) => [record.id, record])))
      .catch(() => {
        snapshotMap = null;
        return new Map();
      });
  }
  return snapshotMap;
}

export function pictureSources(item, manifest, snapshot) {
  const sources = [];
  const add = (address) => {
    if (typeof address === 'string' && address && !sources.includes(address)) sources.push(address);
  };
  if (!item) return sources;
  if (manifest && typeof item.slug === 'string') add(manifest[item.slug]);
  add(item.assetUrl);
  for (const address of itemImageCandidates(snapshot?.get(item.id))) add(address);
  return sources;
}

export async function itemPictureSources(item) {
  const [manifest, snapshot] = await Promise.all([loadRenderManifest(), snapshotRecords()]);
  return pictureSources(item, manifest, snapshot);
}

const glyphOf = (item) => String(item?.name ?? '').slice(0, 2).toUpperCase() || '—';

// A glyph at once; the picture once its sources are known, each failed
// source giving way to the next and finally to the glyph again.
export function thumbnail(item, className = '') {
  const frame = buildElement('span', [['class', `v2-thumb ${className}${item ? '' : ' is-empty'}`.trim()]]);
  const glyph = buildElement('span', [['class', 'v2-thumb-glyph'], ['aria-hidden', 'true'], ['text', item ? glyphOf(item) : '—']]);
  frame.append(glyph);
  if (!item) return frame;
  itemPictureSources(item).then((sources) => {
    let index = 0;
    const tryNext = () => {
      frame.querySelector('img')?.remove();
      if (index >= sources.length) {
        glyph.hidden = false;
        frame.dataset.picture = 'none';
        return;
      }
      const image = buildElement('img', [['src', sources[index]], ['alt', ''], ['loading', 'lazy'], ['decoding', 'async']]);
      index += 1;
      image.addEventListener('error', tryNext, { once: true });
      image.addEventListener('load', () => {
        glyph.hidden = true;
        frame.dataset.picture = 'shown';
      }, { once: true });
      frame.append(image);
    };
    tryNext();
  });
  return frame;
}
