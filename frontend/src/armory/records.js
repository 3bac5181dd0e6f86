// The armory's data set and its pure readings: records from the native
// catalog pages or the stored snapshot, filtering, the texts of cards, facts
// and value bars, and the related items of a record.

export const TAB_ORDER = Object.freeze([
  'weapons', 'attachments', 'ammunition', 'armor', 'equipment', 'storage', 'deployables', 'vehicles',
  'mounted-weapons', 'throwables', 'buildables', 'other',
]);
export const PAGE_SIZE = 30;
const queryLimit = 100;

const unknown = 'Unknown';
const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);

export const formatWeightText = (value) => (isNumber(value) ? `${value.toLocaleString()} kg` : unknown);
export const gridText = (size) => (Array.isArray(size) && size.length === 2 ? `${size[0]} × ${size[1]}` : unknown);
export const kindLine = (record) => record.subcategory || record.subtitle || record.tab;

export function priceLabel(price) {
  if (!isNumber(price)) return { text: '— price unverified', muted: true };
  if (price === 0) return { text: 'Vendor · Free', muted: false };
  return { text: `Vendor · ${Math.round(price).toLocaleString()}`, muted: false };
}

export function acquisitionPrice(price) {
  if (!isNumber(price)) return 'Price unverified in source';
  if (price === 0) return 'Free';
  return `${Math.round(price).toLocaleString()} vendor price`;
}

export const vendorListing = (inVendor) =>
  inVendor === true ? 'Listed in vendor source' : inVendor === false ? 'Not listed in vendor source' : 'Vendor listing unconfirmed';

export const resultLine = (count, source, generatedAt) =>
  `${count.toLocaleString()} ${count === 1 ? 'record' : 'records'} · ${source} ${generatedAt}`;

// Reads every tab of the native catalog: the first page of weapons names
// the tabs, each tab's pages are then followed one after another, the tabs
// in parallel. `query(q)` is the catalog command.
export async function nativeDataSet(query, manifest, snapshotBySlug) {
  const first = await query({ tab: 'weapons', limit: queryLimit });
  const tabs = (first.tabs ?? []).filter((tab) => tab.count > 0);
  const pages = await Promise.all(tabs.map(async (tab) => {
    let page = tab.id === 'weapons' ? first : await query({ tab: tab.id, limit: queryLimit });
    const items = [...(page.items ?? [])];
    const subcategories = page.subcategories ?? [];
    while (page.nextCursor) {
      page = await query({ tab: tab.id, cursor: page.nextCursor, limit: queryLimit });
      items.push(...(page.items ?? []));
    }
    return { tab, items, subcategories };
  }));
  const set = emptySet(String(first.sourceVersion ?? ''), 'equipment database');
  for (const { tab, items, subcategories } of pages) {
    set.counts[tab.id] = tab.count;
    set.tabs[tab.id] = tab.label;
    set.subcategories[tab.id] = subcategories.map((entry) => ({ slug: entry.id, label: entry.label, count: entry.count }));
    for (const item of items) {
      const stored = snapshotBySlug.get(item.slug);
      set.items.push({
        ...pick(item, nativeFields),
        subcategoryKey: item.subcategory,
        fits: stored?.fits,
        slot: stored?.slot,
        slots: stored?.slots,
        attributes: stored?.attributes,
        renderUrl: manifest[item.slug],
      });
    }
  }
  return set;
}

const nativeFields = [
  'id', 'slug', 'name', 'tab', 'category', 'subcategory', 'subtitle', 'description', 'calibre', 'calibreLabel', 'role',
  'price', 'weight', 'gridSize', 'amount', 'maxStack', 'vehicleStack', 'inVendor', 'wip', 'assetUrl', 'facts',
];
const pick = (object, keys) => Object.fromEntries(keys.filter((key) => key in object).map((key) => [key, object[key]]));

function emptySet(generatedAt, source) {
  return { generatedAt, source, counts: {}, tabs: {}, subcategories: {}, items: [] };
}

export function snapshotDataSet(catalog, manifest) {
  const set = emptySet(String(catalog.generatedAt ?? ''), 'saved equipment database');
  const counts = new Map();
  for (const item of catalog.items) {
    set.items.push({ ...item, subcategoryKey: item.subcategorySlug, renderUrl: manifest[item.slug] });
    counts.set(item.tab, (counts.get(item.tab) ?? 0) + 1);
    const key = `${item.tab}\u0000${item.subcategorySlug}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  for (const [tab, label] of Object.entries(catalog.tabs ?? {})) {
    const count = counts.get(tab) ?? 0;
    if (!count) continue;
    set.counts[tab] = count;
    set.tabs[tab] = label;
    set.subcategories[tab] = (catalog.subcategories?.[tab] ?? []).map((entry) => ({
      slug: entry.id, label: entry.label, count: counts.get(`${tab}\u0000${entry.id}`) ?? 0,
    }));
  }
  return set;
}

export const orderedTabs = (set) => TAB_ORDER.filter((tab) => set.counts[tab] > 0);

export function filterRecords(items, { tab, subcategory = 'all', query = '' }) {
  return items.filter((record) => {
    if (record.tab !== tab) return false;
    if (subcategory !== 'all' && record.subcategoryKey !== subcategory) return false;
    if (!query) return true;
    const haystack = [record.name, record.calibreLabel, record.id, record.subcategory].filter(Boolean).join(' ').toLowerCase();
    return haystack.includes(query);
  });
}

function zeroEndpoints(attributes) {
  const min = attributes?.MinZeroingRange;
  const max = attributes?.MaxZeroingRange;
  const hasMin = isNumber(min);
  const hasMax = isNumber(max);
  if (!hasMin && !hasMax) return unknown;
  if (!hasMin || !hasMax || min === max) return `${hasMin ? min : max} m`;
  return `${min} / ${max} m`;
}

const countOf = (list) => (Array.isArray(list) ? String(list.length) : unknown);
const valueOf = (value) => (value === undefined || value === null || value === '' ? unknown : String(value));

export function recordFacts(record) {
  if (Array.isArray(record.facts) && record.facts.length) return record.facts.slice(0, 5).map((fact) => [fact.label, fact.value]);
  const facts = [['Weight', formatWeightText(record.weight)], ['Grid', gridText(record.gridSize)]];
  switch (record.tab) {
    case 'weapons':
      facts.push(['Calibre', record.calibreLabel || unknown], ['Attachment points', countOf(record.slots)], ['Zero endpoints', zeroEndpoints(record.attributes)]);
      break;
    case 'attachments':
      facts.push(['Socket', valueOf(record.slot)], ['Compatible weapons', countOf(record.fits)], ['Declared effects', countOf(record.effects)]);
      break;
    case 'ammunition':
      facts.push(['Purchase amount', valueOf(record.amount)], ['Carry stack', valueOf(record.maxStack)], ['Vehicle stack', valueOf(record.vehicleStack)]);
      break;
    case 'storage':
      facts.push(['Compartments', countOf(record.compartments)], ['Quick slots', valueOf(record.quickSlots)], ['Slings', valueOf(record.weaponSlings)]);
      break;
    case 'vehicles':
      facts.push(['Seats', valueOf(record.vehicle?.seats)], ['Top speed', valueOf(record.vehicle?.topSpeed)], ['Fuel', valueOf(record.vehicle?.fuel)]);
      break;
    default:
      facts.push(['Maximum stack', valueOf(record.maxStack)], ['Equip locations', Array.isArray(record.equipSlots) && record.equipSlots.length ? record.equipSlots.join(', ') : unknown]);
  }
  return facts.slice(0, 5);
}

const multipliers = [
  ['AccuracyMultiplier', 'Accuracy'], ['SpreadMultiplier', 'Spread'], ['VerticalRecoilMultiplier', 'Vertical recoil'],
  ['HorizontalRecoilMultiplier', 'Horizontal recoil'], ['AdsZoomMultiplier', 'ADS zoom'], ['EquipSpeedMultiplier', 'Equip speed'],
  ['HolsterSpeedMultiplier', 'Holster speed'],
];
const fraction = (value, scale) => Math.min(Math.max(value / scale, 0), 1);

// [label, value text, fraction or null]
export function valueBars(record) {
  const attributes = record.attributes ?? {};
  const bars = [['Mass', formatWeightText(record.weight), isNumber(record.weight) ? fraction(record.weight, 20) : null]];
  if (isNumber(attributes.Length)) bars.push(['Length', `${attributes.Length} cm`, fraction(attributes.Length, 140)]);
  if (isNumber(attributes.AimTime)) bars.push(['Aim time', `${attributes.AimTime.toFixed(2)} s`, fraction(attributes.AimTime, 1.2)]);
  for (const [key, label] of multipliers) {
    if (isNumber(attributes[key])) bars.push([label, `${attributes[key].toFixed(2)}×`, fraction(attributes[key], 2)]);
  }
  bars.push(['Grid', gridText(record.gridSize), null], ['Carry stack', valueOf(record.maxStack), null]);
  return bars;
}

const relatedLimit = 12;

export function relatedSections(record, items) {
  const names = (list) => list.slice(0, relatedLimit);
  const fitsWeapon = (entry) => Array.isArray(entry.fits) && (entry.fits.includes(record.slug) || entry.fits.includes(record.id));
  if (record.tab === 'weapons') {
    const sections = [];
    const magazines = items.filter((entry) => entry.slot === 'Magazine' && fitsWeapon(entry));
    const ammunition = record.calibre ? items.filter((entry) => entry.tab === 'ammunition' && entry.calibre === record.calibre) : [];
    if (magazines.length) sections.push(['Compatible magazines', names(magazines)]);
    if (ammunition.length) sections.push(['Source ammunition', names(ammunition)]);
    return sections;
  }
  if (Array.isArray(record.fits) && record.fits.length) {
    const weapons = items.filter((entry) => entry.tab === 'weapons' && (record.fits.includes(entry.slug) || record.fits.includes(entry.id)));
    return weapons.length ? [['Fits', names(weapons)]] : [];
  }
  return [];
}
