// The armory page: every catalog item, read once from the native catalog by
// tab and page (or from the stored snapshot when the catalog cannot be read),
// then filtered, searched and paged in the page with no further calls.
import { desktop } from './bridge.js';
import { buildElement, formatVendorPrice, iconSvg } from './dom.js';
import {
  IMAGE_UNAVAILABLE,
  armoryItemFromHash,
  layoutForWidth,
  searchPlaceholder,
} from './equipment-model.js';
import {
  animateDialogIn,
  animateDialogOut,
  animatePageEnter,
  floatLoop,
  itemImageCandidates,
  loadCatalog,
  loadRenderManifest,
  slideIn,
  staggerItems,
} from './experience.js';
import { cardsSkeleton, emptyState, errorState, productMark } from './states.js';
import {
  PAGE_SIZE,
  acquisitionPrice,
  filterRecords,
  formatWeightText,
  gridText,
  kindLine,
  nativeDataSet,
  orderedTabs,
  priceLabel,
  recordFacts,
  relatedSections,
  resultLine,
  snapshotDataSet,
  valueBars,
  vendorListing,
} from './armory/records.js';

const previewDelayMs = 180;
const edge = 14;

async function buildDataSet() {
  const manifest = await loadRenderManifest();
  let snapshot = null;
  const snapshotLoad = loadCatalog().then((catalog) => {
    snapshot = catalog;
    return catalog;
  });
  let bySlug;
  try {
    bySlug = new Map((await snapshotLoad).items.map((item) => [item.slug, item]));
  } catch {
    bySlug = new Map();
  }
  try {
    return await nativeDataSet((query) => desktop.catalogQuery(query), manifest, bySlug);
  } catch {
    const catalog = snapshot ?? (await loadCatalog());
    return snapshotDataSet(catalog, manifest);
  }
}

// A picture that walks its sources and ends at the product mark.
function picture(record, large = false) {
  const frame = buildElement('figure', [['class', `v2-armory-picture${large ? ' is-large' : ''}`]]);
  const sources = itemImageCandidates(record);
  let index = 0;
  const fallback = () => {
    frame.replaceChildren(productMark(), buildElement('figcaption', [['text', IMAGE_UNAVAILABLE]]));
    frame.dataset.picture = 'none';
  };
  const next = () => {
    if (index >= sources.length) {
      fallback();
      return;
    }
    const image = buildElement('img', [
      ['src', sources[index]], ['alt', ''], ['loading', large ? 'eager' : 'lazy'], ['decoding', 'async'],
    ]);
    index += 1;
    image.addEventListener('error', next, { once: true });
    image.addEventListener('load', () => {
      frame.dataset.picture = 'shown';
    }, { once: true });
    frame.replaceChildren(image);
  };
  next();
  return frame;
}

const factList = (facts, className = 'v2-armory-facts') =>
  buildElement('dl', [['class', className]], facts.map(([label, value]) =>
    buildElement('div', [], [buildElement('dt', [['text', label]]), buildElement('dd', [['text', String(value)]])])));

export function renderArmory(host) {
  let disposed = false;
  let data = null;
  const state = { tab: 'weapons', query: '', subcategory: 'all', shown: PAGE_SIZE, view: layoutForWidth(window.innerWidth) };
  let wanted = armoryItemFromHash(window.location.hash);
  if (wanted) {
    try {
      history.replaceState(history.state, '', '#/armory');
    } catch {
      // The address keeps the item; the page still opens it.
    }
  }
  let previewTimer = 0;
  let previewItem = null;
  let previewAnchor = null;
  let dismissed = null;
  let closeDetail = null;

  const tabSelect = buildElement('select', [['class', 'v2-input'], ['aria-label', 'Equipment category']]);
  const search = buildElement('input', [['type', 'search'], ['class', 'v2-input'], ['maxlength', 96], ['aria-label', 'Search Armory']]);
  const subSelect = buildElement('select', [['class', 'v2-input'], ['aria-label', 'Equipment subcategory']]);
  const controls = buildElement('div', [['class', 'v2-armory-controls']], [
    buildElement('label', [['class', 'v2-field']], [buildElement('span', [['class', 'v2-field-label'], ['text', 'Category']]), tabSelect]),
    buildElement('label', [['class', 'v2-field v2-armory-search']], [
      buildElement('span', [['class', 'v2-field-label'], ['text', 'Search']]),
      buildElement('span', [['class', 'v2-armory-search-box']], [iconSvg('search'), search]),
    ]),
    buildElement('label', [['class', 'v2-field']], [buildElement('span', [['class', 'v2-field-label'], ['text', 'Subcategory']]), subSelect]),
  ]);
  const results = buildElement('div', [['class', 'v2-armory-results']]);
  const preview = buildElement('aside', [['class', 'v2-armory-preview'], ['hidden', true], ['aria-hidden', 'true']]);
  const section = buildElement('section', [['class', 'v2-armory']], [
    buildElement('header', [['class', 'v2-page-head']], [
      buildElement('p', [['class', 'v2-eyebrow'], ['text', 'EQUIPMENT DATABASE']]),
      buildElement('h1', [['text', 'Armory']]),
      buildElement('p', [['class', 'v2-page-intro'], ['text', 'Search weapons, attachments, ammunition, storage, vehicles, and field equipment.']]),
    ]),
    controls,
    results,
  ]);
  controls.hidden = true;
  document.body.append(preview);

  const resultLineEl = buildElement('p', [['class', 'v2-armory-count'], ['role', 'status']]);
  const cardsButton = buildElement('button', [['type', 'button'], ['class', 'v2-button'], ['text', 'Cards']]);
  const listButton = buildElement('button', [['type', 'button'], ['class', 'v2-button'], ['text', 'List']]);
  const list = buildElement('div', [['class', 'v2-armory-list']]);
  const more = buildElement('button', [['type', 'button'], ['class', 'v2-button'], ['text', 'Load more']]);

  function hidePreview() {
    clearTimeout(previewTimer);
    previewItem = null;
    previewAnchor = null;
    preview.hidden = true;
  }

  function showPreview(record, anchor) {
    if (disposed) return;
    previewItem = record;
    const line = [record.calibreLabel, record.role && record.role !== 'None' ? record.role : null].filter(Boolean).join(' · ')
      || record.category || 'Source classification unavailable';
    preview.replaceChildren(
      buildElement('p', [['class', 'v2-armory-preview-top']], [
        buildElement('span', [['text', kindLine(record)]]), buildElement('span', [['text', 'CATALOG RECORD']]),
      ]),
      picture(record, true),
      buildElement('h3', [['text', record.name]]),
      buildElement('p', [['class', 'v2-armory-preview-line'], ['text', line]]),
      factList(recordFacts(record)),
      factList([['Listed price', formatVendorPrice(Number.isFinite(record.price) ? record.price : null)]]),
      buildElement('p', [['class', 'v2-armory-preview-hint'], ['text', 'Select for complete source details']]),
    );
    preview.hidden = false;
    previewAnchor = anchor;
    const side = placePreview(anchor);
    slideIn(preview, side);
  }

  // Places the shown preview beside its item (or above or below it on a
  // narrow window), inside the window; answers the side it came from.
  function placePreview(anchor) {
    const box = anchor.getBoundingClientRect();
    const width = Math.min(340, window.innerWidth - 2 * edge);
    preview.style.width = `${width}px`;
    const height = preview.offsetHeight;
    let left = box.right + edge;
    let side = 'left';
    if (left + width > window.innerWidth - edge) {
      left = box.left - edge - width;
      side = 'right';
    }
    let top;
    if (left < edge) {
      left = Math.min(Math.max(box.left, edge), window.innerWidth - edge - width);
      top = box.top - edge - height >= edge ? box.top - edge - height : box.bottom + edge;
      side = 'top';
    } else {
      top = Math.min(Math.max(box.top - 28, edge), window.innerHeight - edge - height);
    }
    preview.style.left = `${left}px`;
    preview.style.top = `${top}px`;
    return side;
  }
  // The preview's picture arrives (or gives way to the product mark) after
  // it was placed: placed again at its new size, it keeps clear of its item.
  const previewSize = new ResizeObserver(() => {
    if (!preview.hidden && previewAnchor?.isConnected) placePreview(previewAnchor);
  });
  previewSize.observe(preview);

  function attachPreview(element, record) {
    element.addEventListener('pointerenter', () => {
      clearTimeout(previewTimer);
      if (dismissed === record) return;
      dismissed = null;
      previewTimer = setTimeout(() => showPreview(record, element), previewDelayMs);
    });
    element.addEventListener('pointerleave', () => {
      if (dismissed === record) dismissed = null;
      hidePreview();
    });
    element.addEventListener('focus', () => {
      dismissed = null;
      clearTimeout(previewTimer);
      showPreview(record, element);
    });
    element.addEventListener('blur', hidePreview);
  }

  const onKey = (event) => {
    if (event.key !== 'Escape' || preview.hidden) return;
    event.stopPropagation();
    event.preventDefault();
    dismissed = previewItem;
    hidePreview();
  };
  window.addEventListener('keydown', onKey, true);

  function drawItem(record) {
    const price = priceLabel(record.price);
    const priceEl = buildElement('span', [['class', `v2-armory-price${price.muted ? ' is-muted' : ''}`], ['text', price.text]]);
    let element;
    if (state.view === 'grid') {
      element = buildElement('button', [['type', 'button'], ['class', 'v2-item-card v2-armory-card'], ['aria-label', `Open ${record.name}`]], [
        picture(record),
        buildElement('span', [['class', 'v2-armory-kind'], ['text', kindLine(record)]]),
        buildElement('strong', [['class', 'v2-item-card-title'], ['text', record.name]]),
        buildElement('span', [['class', 'v2-armory-card-facts']], [
          buildElement('span', [['text', `Weight · ${formatWeightText(record.weight)}`]]),
          buildElement('span', [['text', `Grid · ${gridText(record.gridSize)}`]]),
        ]),
        buildElement('span', [['class', 'v2-armory-calibre'], ['text', record.calibreLabel || record.subtitle || '']]),
        priceEl,
        buildElement('span', [['class', 'v2-armory-open'], ['text', 'View details']]),
      ]);
    } else {
      element = buildElement('button', [['type', 'button'], ['class', 'v2-armory-row'], ['aria-label', `Open ${record.name}`]], [
        picture(record),
        buildElement('span', [['class', 'v2-armory-row-name']], [
          buildElement('strong', [['text', record.name]]), buildElement('small', [['text', kindLine(record)]]),
        ]),
        buildElement('span', [['text', `${record.calibreLabel || 'Calibre unknown'} · ${formatWeightText(record.weight)}`]]),
        priceEl,
        buildElement('span', [['class', 'v2-armory-open']], [buildElement('span', [['class', 'v2-armory-open-word'], ['text', 'Details']]), ' ›']),
      ]);
    }
    element.dataset.id = record.id;
    attachPreview(element, record);
    element.addEventListener('click', () => openDetail(record));
    return element;
  }

  function syncSelects() {
    const tabs = orderedTabs(data);
    tabSelect.replaceChildren(...tabs.map((tab) => buildElement('option', [['value', tab], ['text', data.tabs[tab] ?? tab]])));
    tabSelect.value = state.tab;
    const options = [['all', `All · ${(data.counts[state.tab] ?? 0).toLocaleString()}`]];
    for (const entry of data.subcategories[state.tab] ?? []) options.push([entry.slug, `${entry.label} · ${entry.count.toLocaleString()}`]);
    subSelect.replaceChildren(...options.map(([value, label]) => buildElement('option', [['value', value], ['text', label]])));
    subSelect.value = state.subcategory;
    search.placeholder = searchPlaceholder(data.tabs[state.tab]);
  }

  function draw(from = 0) {
    if (disposed || !data) return;
    syncSelects();
    const found = filterRecords(data.items, state);
    resultLineEl.textContent = resultLine(found.length, data.source, data.generatedAt);
    list.className = state.view === 'grid' ? 'v2-armory-grid' : 'v2-armory-list';
    cardsButton.setAttribute('aria-pressed', String(state.view === 'grid'));
    listButton.setAttribute('aria-pressed', String(state.view === 'list'));
    if (!found.length) {
      list.replaceChildren(emptyState('Nothing matches that search', 'Try another category, or fewer words.'));
      more.hidden = true;
      return;
    }
    const drawn = found.slice(0, state.shown);
    if (from > 0 && list.children.length === from) {
      const added = drawn.slice(from).map(drawItem);
      list.append(...added);
      staggerItems(added);
    } else {
      const items = drawn.map(drawItem);
      list.replaceChildren(...items);
      staggerItems(items);
    }
    more.hidden = drawn.length >= found.length;
  }

  function openDetail(record) {
    closeDetail?.();
    hidePreview();
    const dialog = buildElement('dialog', [['class', 'v2-armory-detail'], ['aria-label', record.name]]);
    const closeButton = buildElement('button', [['type', 'button'], ['class', 'v2-icon-button'], ['aria-label', 'Close details']], [iconSvg('close')]);
    const hero = picture(record, true);
    const stopFloat = floatLoop(hero);
    const otherFacts = recordFacts(record).filter(([label]) => !['Weight', 'Grid', 'Calibre'].includes(label));
    const related = relatedSections(record, data.items).map(([title, entries]) =>
      buildElement('section', [['class', 'v2-armory-related']], [
        buildElement('h3', [['text', title]]),
        buildElement('div', [['class', 'v2-armory-chips']], entries.map((entry) => {
          const chip = buildElement('button', [['type', 'button'], ['class', 'v2-chip'], ['text', entry.name]]);
          chip.addEventListener('click', () => {
            close().then(() => {
              state.tab = entry.tab;
              state.subcategory = 'all';
              state.query = entry.name.trim().toLowerCase();
              search.value = entry.name;
              state.shown = PAGE_SIZE;
              draw();
            });
          });
          return chip;
        })),
      ]));
    const bars = valueBars(record).map(([label, text, share]) =>
      buildElement('div', [['class', `v2-armory-bar${share === null ? ' is-missing' : ''}`]], [
        buildElement('span', [['text', label]]),
        buildElement('span', [['text', text]]),
        (() => {
          const track = buildElement('span', [['class', 'v2-armory-bar-track']], [buildElement('span', [['class', 'v2-armory-bar-fill']])]);
          track.firstChild.style.width = `${Math.round((share ?? 0) * 100)}%`;
          return track;
        })(),
      ]));
    const description = buildElement('p', [['class', 'v2-armory-description'], ['text', record.description || 'No description is present in this source record.']]);
    dialog.append(
      closeButton,
      buildElement('header', [['class', 'v2-armory-hero']], [
        hero,
        buildElement('div', [], [
          buildElement('p', [['class', 'v2-eyebrow'], ['text', `${record.tab} · SOURCE RECORD`]]),
          buildElement('h2', [['text', record.name]]),
          buildElement('p', [['text', record.subtitle || record.subcategory || 'Classification unavailable']]),
        ]),
      ]),
      buildElement('div', [['class', 'v2-armory-detail-body']], [
        factList([
          ['Category', record.subcategory || record.category || 'Unknown'],
          ['Calibre', record.calibreLabel || 'Unknown'],
          ...otherFacts,
        ]),
        buildElement('div', [['class', 'v2-armory-detail-text']], [
          buildElement('div', [['class', 'v2-armory-acquisition']], [
            buildElement('strong', [['text', vendorListing(record.inVendor)]]),
            buildElement('span', [['class', Number.isFinite(record.price) ? '' : 'is-muted'], ['text', acquisitionPrice(record.price)]]),
          ]),
          buildElement('section', [], [buildElement('h3', [['text', 'Source values']]), ...bars]),
          ...related,
          buildElement('section', [], [
            buildElement('h3', [['text', 'Source description']]),
            description,
            record.flavor ? buildElement('p', [['class', 'v2-armory-flavor'], ['text', record.flavor]]) : null,
            record.wip ? buildElement('p', [['class', 'v2-flag'], ['text', 'This record is marked work in progress by the source.']]) : null,
          ]),
        ]),
      ]),
      buildElement('footer', [['class', 'v2-armory-detail-foot']], [
        buildElement('span', [['class', 'v2-chip'], ['text', data.source]]),
        buildElement('span', [['text', `Acquired ${data.generatedAt}`]]),
        buildElement('span', [['text', `Source ID · ${record.id}`]]),
      ]),
    );
    let closing = null;
    const close = () => {
      if (!closing) {
        closing = animateDialogOut(dialog).then(() => {
          stopFloat();
          if (dialog.open) dialog.close();
          dialog.remove();
          if (closeDetail === close) closeDetail = null;
        });
      }
      return closing;
    };
    closeDetail = close;
    closeButton.addEventListener('click', () => close());
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      close();
    });
    dialog.addEventListener('click', (event) => {
      if (event.target === dialog) close();
    });
    document.body.append(dialog);
    dialog.showModal();
    animateDialogIn(dialog);
    closeButton.focus();
  }

  tabSelect.addEventListener('change', () => {
    state.tab = tabSelect.value;
    state.subcategory = 'all';
    state.shown = PAGE_SIZE;
    dismissed = null;
    draw();
  });
  search.addEventListener('input', () => {
    state.query = search.value.trim().toLowerCase();
    state.shown = PAGE_SIZE;
    draw();
  });
  subSelect.addEventListener('change', () => {
    state.subcategory = subSelect.value;
    state.shown = PAGE_SIZE;
    draw();
  });
  for (const [button, view] of [[cardsButton, 'grid'], [listButton, 'list']]) {
    button.addEventListener('click', () => {
      if (state.view === view) return;
      state.view = view;
      draw();
    });
  }
  more.addEventListener('click', () => {
    const from = list.children.length;
    state.shown += PAGE_SIZE;
    draw(from);
  });

  async function load() {
    results.replaceChildren(cardsSkeleton(12, 'Loading equipment records'));
    try {
      const built = await buildDataSet();
      if (disposed) return;
      data = built;
      controls.hidden = false;
      results.replaceChildren(
        buildElement('div', [['class', 'v2-armory-toolbar']], [
          resultLineEl,
          buildElement('div', [['role', 'group'], ['aria-label', 'Result layout'], ['class', 'v2-armory-layout']], [cardsButton, listButton]),
        ]),
        list,
        more,
      );
      const named = wanted ? data.items.find((record) => record.slug === wanted || record.id === wanted) : null;
      wanted = null;
      if (named) {
        state.tab = named.tab;
        state.subcategory = 'all';
      } else if (!data.counts[state.tab]) {
        state.tab = orderedTabs(data)[0] ?? state.tab;
      }
      draw();
      if (named) openDetail(named);
    } catch (error) {
      if (disposed) return;
      results.replaceChildren(buildElement('div', [['class', 'v2-armory-well']], [
        errorState('Armory unavailable', error?.message || 'The source could not be read.', () => load(),
          'The bundled catalog ships with the app; no network is required.'),
      ]));
    }
  }

  host.replaceChildren(section);
  animatePageEnter(section);
  load();

  return () => {
    disposed = true;
    clearTimeout(previewTimer);
    previewSize.disconnect();
    window.removeEventListener('keydown', onKey, true);
    preview.remove();
    closeDetail?.();
  };
}
