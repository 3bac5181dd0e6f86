// Building blocks of the analysis views: the page frame, item art, pickers,
// fields, tiles, wells and the loading error.
import { buildElement } from '../dom.js';
import { IMAGE_UNAVAILABLE } from '../equipment-model.js';
import { animatePageEnter, itemImageCandidates, loadCatalog, loadRenderManifest } from '../experience.js';
import { errorState } from '../states.js';
import { byName, startValue } from './cells.js';

export function pageFrame(host, title, intro) {
  const body = buildElement('div', [['class', 'v2-lab-body']]);
  const section = buildElement('section', [['class', 'v2-workspace v2-lab']], [
    buildElement('header', [['class', 'v2-page-head'], ['data-enter', true]], [
      buildElement('div', [], [
        buildElement('p', [['class', 'v2-eyebrow'], ['text', 'EQUIPMENT LAB']]),
        buildElement('h1', [['text', title]]),
      ]),
      buildElement('p', [['class', 'v2-page-intro'], ['text', intro]]),
    ]),
    body,
  ]);
  host.replaceChildren(section);
  animatePageEnter(section);
  return body;
}

// Finds pictures for {id, slug, name} in the stored catalog and renders.
export async function artBuilder() {
  const [catalog, manifest] = await Promise.all([loadCatalog().catch(() => null), loadRenderManifest()]);
  const byId = new Map();
  const bySlug = new Map();
  for (const item of catalog?.items ?? []) {
    byId.set(item.id, item);
    bySlug.set(item.slug, item);
  }
  const candidates = ({ id, slug }) => {
    const item = byId.get(id) ?? bySlug.get(slug);
    const list = item ? [manifest[item.slug], ...itemImageCandidates(item)] : slug && manifest[slug] ? [manifest[slug]] : [];
    return [...new Set(list.filter(Boolean))];
  };
  return (thing) => itemArt(String(thing.name ?? ''), candidates(thing));
}

function itemArt(name, sources) {
  const art = buildElement('span', [['class', 'v2-equipment-art'], ['role', 'img'], ['aria-label', `${name} image`]]);
  let index = 0;
  const missing = () => {
    art.replaceChildren(buildElement('span', [
      ['class', 'v2-art-missing'],
      ['aria-label', `${name} ${IMAGE_UNAVAILABLE.toLowerCase()}`],
      ['text', name.slice(0, 2).toUpperCase()],
    ]));
  };
  const next = () => {
    if (index >= sources.length) {
      missing();
      return;
    }
    const image = buildElement('img', [['src', sources[index]], ['alt', `${name} equipment image`], ['decoding', 'async']]);
    index += 1;
    image.addEventListener('error', next, { once: true });
    art.replaceChildren(image);
  };
  next();
  return art;
}

export function weaponPicker(weapons, label) {
  const select = buildElement('select', [['class', 'v2-select'], ['aria-label', label]]);
  select.append(buildElement('option', [['value', ''], ['text', 'Add a weapon...']]));
  for (const weapon of byName(weapons)) select.append(buildElement('option', [['value', weapon.id], ['text', weapon.name]]));
  select.value = '';
  return select;
}

export function selectControl(label, pairs, wanted, fallback) {
  const select = buildElement('select', [['class', 'v2-select'], ['aria-label', label]]);
  for (const [value, text] of pairs) select.append(buildElement('option', [['value', String(value)], ['text', text]]));
  select.value = startValue(pairs.map(([value]) => value), wanted, fallback);
  return select;
}

export function labelledField(label, control, hint) {
  return buildElement('label', [['class', 'v2-model-field']], [
    buildElement('span', [['text', label]]),
    control,
    hint ? buildElement('small', [['class', 'v2-field-hint'], ['text', hint]]) : null,
  ]);
}

export const statTile = (label, value) =>
  buildElement('article', [['class', 'v2-stat']], [buildElement('span', [['text', label]]), buildElement('strong', [['text', value]])]);

export const well = (card) => buildElement('div', [['class', 'roost-well']], [card]);

export const messageOf = (error) =>
  (error && typeof error === 'object' && typeof error.message === 'string' && error.message) || 'The source could not be read.';

export function loadingError(body, error, retry) {
  body.replaceChildren(well(errorState('Equipment model unavailable', messageOf(error), retry, 'Source records ship with the app; no network is required.')));
}

export function busyBadge() {
  return buildElement('span', [['class', 'v2-result-updating'], ['hidden', true], ['text', 'Updating']]);
}

// Replaces the address without a navigation; a refusal changes nothing.
export function replaceAddress(hash) {
  try {
    history.replaceState(history.state, '', hash);
  } catch {
    // The address keeps its old text.
  }
}

export function sessionStore() {
  try {
    return window.sessionStorage;
  } catch {
    return undefined;
  }
}
