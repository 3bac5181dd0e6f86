// Sell-back observations: what vendors paid the user for an item, as the
// user saw it in the game. The data source publishes purchase prices only,
// so these are the user's own records, kept in this profile's local storage
// as an export document, entered by hand, imported from a JSON file and
// exported to one.
import { desktop } from '../bridge.js';
import { buildElement } from '../dom.js';

export const OBSERVATION_STORE_KEY = 'tarnock-roost.market.sell-observations.v1';
export const MAX_OBSERVATIONS = 2000;
export const MAX_DOCUMENT_BYTES = 262_144;
const PAGE_ROWS = 25;

const FIELDS = [
  'id', 'slug', 'sellPrice', 'scope', 'quantity', 'observedAt', 'gameVersion', 'sourceVersion', 'vendorContext',
  'sourceUrl', 'sourceNote', 'kind',
];
const REQUIRED_TEXT = 'Game version, source version, and vendor context are required; a source URL must be HTTPS.';

const byteLength = (text) => new TextEncoder().encode(text).length;
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const wholeIn = (value, low, high) => Number.isInteger(value) && value >= low && value <= high;

function randomId() {
  try {
    return crypto.randomUUID();
  } catch {
    return `${Math.random().toString(36).slice(2)}-${Math.random().toString(36).slice(2)}`;
  }
}

// An instant in its standard ISO form, not later than now.
function isoNotFuture(value, now) {
  if (typeof value !== 'string') return false;
  const date = new Date(value);
  return !Number.isNaN(date.getTime()) && date.toISOString() === value && date.getTime() <= now;
}

function boundedText(value, max, required) {
  if (value === undefined || value === null) return required ? null : '';
  if (typeof value !== 'string') return null;
  const trimmed = value.trim();
  if ((required && !trimmed) || trimmed.length > max) return null;
  return trimmed;
}

function httpsAddress(value) {
  if (value === undefined || value === null || value === '') return '';
  if (typeof value !== 'string' || value.length > 512) return null;
  try {
    const url = new URL(value);
    if (url.protocol !== 'https:' || !url.hostname || url.username || url.password) return null;
    return value;
  } catch {
    return null;
  }
}

// One observation, checked; the first failure wins.
export function validateObservation(record, { knownSlugs = new Set(), now = Date.now(), kind, defaultId }) {
  if (!isObject(record)) return { error: 'Observation must be an object.' };
  if (Object.keys(record).some((key) => !FIELDS.includes(key))) return { error: 'Observation contains an unsupported field.' };
  const id = record.id === undefined ? defaultId : record.id;
  if (typeof id !== 'string' || !/^[A-Za-z0-9][A-Za-z0-9._:-]{0,95}$/.test(id)) return { error: 'Observation id is invalid.' };
  const slug = typeof record.slug === 'string' ? record.slug.trim() : null;
  if (!slug || slug.length > 160) return { error: 'Unknown catalog slug: missing.' };
  if (knownSlugs.size && !knownSlugs.has(slug)) return { error: `Unknown catalog slug: ${slug}.` };
  if (!wholeIn(record.sellPrice, 0, 10_000_000)) return { error: 'Sell price must be a whole number from 0 to 10,000,000.' };
  if (record.scope !== 'per-unit' && record.scope !== 'per-stack') return { error: 'Price scope must be per-unit or per-stack.' };
  if (!wholeIn(record.quantity, 1, 100_000)) return { error: 'Quantity must be a whole number from 1 to 100,000.' };
  if (record.scope === 'per-unit' && record.quantity !== 1) return { error: 'Per-unit observations must have quantity 1.' };
  if (!isoNotFuture(record.observedAt, now)) return { error: 'Observation timestamp must be ISO UTC and not in the future.' };
  const gameVersion = boundedText(record.gameVersion, 80, true);
  const sourceVersion = boundedText(record.sourceVersion, 120, true);
  const vendorContext = boundedText(record.vendorContext, 160, true);
  const sourceUrl = httpsAddress(record.sourceUrl);
  const sourceNote = boundedText(record.sourceNote, 300, false);
  if ([gameVersion, sourceVersion, vendorContext, sourceUrl, sourceNote].includes(null)) return { error: REQUIRED_TEXT };
  return {
    observation: {
      id, slug, sellPrice: record.sellPrice, scope: record.scope, quantity: record.quantity, observedAt: record.observedAt,
      gameVersion, sourceVersion, vendorContext, sourceUrl, sourceNote, kind,
    },
  };
}

// An import document: its rows checked one by one. `keepVerified` keeps a
// row's own user-verified kind (reading the store); a file import always
// marks its rows as imported.
export function parseImport(text, { knownSlugs = new Set(), existingIds = new Set(), keepVerified = false, now = Date.now() } = {}) {
  const fail = (error) => ({ error, observations: [], errors: [], replacements: 0 });
  if (byteLength(text) > MAX_DOCUMENT_BYTES) return fail('Import exceeds the 256 KiB limit.');
  let document;
  try {
    document = JSON.parse(text);
  } catch {
    return fail('Import is not valid JSON.');
  }
  if (!isObject(document)) return fail('Import must be a JSON object.');
  if (Object.keys(document).some((key) => !['schemaVersion', 'exportedAt', 'observations'].includes(key))) {
    return fail('Import contains an unsupported field.');
  }
  if (document.schemaVersion !== 1) return fail('Unsupported observation schema version.');
  if (!isoNotFuture(document.exportedAt, now)) return fail('Import export date must be ISO UTC and not in the future.');
  if (!Array.isArray(document.observations) || document.observations.length > MAX_OBSERVATIONS) {
    return fail('Import observations must be a bounded array.');
  }
  const observations = [];
  const errors = [];
  const seen = new Set();
  document.observations.forEach((row, index) => {
    const n = index + 1;
    const kind = keepVerified && row?.kind === 'user-verified' ? 'user-verified' : 'imported-observation';
    const checked = validateObservation(row, { knownSlugs, now, kind, defaultId: `import-${n}-${randomId()}` });
    if (checked.error) {
      errors.push(`Row ${n}: ${checked.error}`);
      return;
    }
    if (seen.has(checked.observation.id)) {
      errors.push(`Row ${n}: duplicate observation id.`);
      return;
    }
    seen.add(checked.observation.id);
    observations.push(checked.observation);
  });
  const replacements = observations.filter((o) => existingIds.has(o.id)).length;
  return { error: errors[0] ?? null, observations, errors, replacements };
}

export function mergeObservations(list, imported) {
  if (imported.errors.length) return { error: 'Fix the rejected rows before merging this import.' };
  const merged = [...list];
  for (const observation of imported.observations) {
    const at = merged.findIndex((o) => o.id === observation.id);
    if (at >= 0) merged[at] = observation;
    else merged.push(observation);
  }
  if (merged.length > MAX_OBSERVATIONS) return { error: 'Import would exceed the profile observation limit.' };
  return { list: merged };
}

export function exportDocument(list, now = Date.now()) {
  return JSON.stringify({ schemaVersion: 1, exportedAt: new Date(now).toISOString(), observations: list });
}

// The store over local storage. A stored text that fails to read is copied
// once, under the key with ".unreadable-<ms>", before anything is written
// over it, so a later save never replaces it silently.
export function createObservationStore(storage = globalThis.localStorage) {
  let unreadable = null;
  const store = {
    list: [],
    status: '',
    read() {
      let text;
      try {
        text = storage.getItem(OBSERVATION_STORE_KEY);
      } catch {
        store.status = 'Saved sell observations could not be read from this profile.';
        store.list = [];
        return;
      }
      if (text === null || text === '') {
        store.list = [];
        return;
      }
      const parsed = parseImport(text, { keepVerified: true });
      if (parsed.error) {
        unreadable = text;
        store.status = `${parsed.error} The saved list is kept aside before the next save.`;
        store.list = [];
        return;
      }
      store.list = parsed.observations;
    },
    // Answers an error text, or null once the list is stored.
    write(list) {
      if (list.length > MAX_OBSERVATIONS) return 'Too many saved sell observations.';
      const text = exportDocument(list);
      if (byteLength(text) > MAX_DOCUMENT_BYTES) return 'Sell observations exceed the 256 KiB export limit.';
      try {
        let kept = null;
        if (unreadable !== null) {
          kept = `${OBSERVATION_STORE_KEY}.unreadable-${Date.now()}`;
          storage.setItem(kept, unreadable);
          unreadable = null;
        }
        storage.setItem(OBSERVATION_STORE_KEY, text);
        store.list = list;
        store.keptAside = kept;
        return null;
      } catch {
        return 'Sell observations could not be saved to this profile.';
      }
    },
    latest(slug) {
      let best = null;
      for (const o of store.list) if (o.slug === slug && (!best || o.observedAt > best.observedAt)) best = o;
      return best;
    },
  };
  return store;
}

const sellText = (o) =>
  o.scope === 'per-unit' ? `${Number(o.sellPrice).toLocaleString()} · per unit` : `${Number(o.sellPrice).toLocaleString()} · per stack of ${Number(o.quantity).toLocaleString()}`;
const kindText = (o) => (o.kind === 'user-verified' ? 'User verified' : 'Imported observation');

function localDateTime(iso) {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? 'Invalid date' : date.toLocaleString();
}

// "YYYY-MM-DDTHH:MM" in local time, for a datetime-local input.
function localInputValue(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

const quiet = (text, attributes = []) =>
  buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-quiet'], ...attributes], [text]);

function field(label, input) {
  return buildElement('label', [['class', 'v2-sell-observation-field']], [buildElement('span', [['text', label]]), input]);
}

// `loadCatalog` gives the catalog whose slugs observations may name.
export function createObservationPanel({ onChange = () => {}, storage, loadCatalog }) {
  const store = createObservationStore(storage);
  const known = new Map();
  let catalogReady = false;
  let catalogFailed = false;
  let disposed = false;
  let importCounter = 0;
  let pending = null;
  let page = 0;
  let editing = null;

  const status = buildElement('p', [['class', 'v2-source-note v2-sell-observation-status'], ['role', 'status']]);
  const form = buildElement('div', [['class', 'v2-sell-observation-form'], ['hidden', true]]);
  const preview = buildElement('div', [['class', 'v2-sell-observation-import'], ['hidden', true]]);
  const rows = buildElement('div', [['class', 'v2-sell-observation-rows']]);
  const file = buildElement('input', [['type', 'file'], ['accept', 'application/json,.json'], ['hidden', true], ['class', 'v2-sell-observation-file']]);
  const add = quiet('Add observation', [['data-action', 'add']]);
  const importButton = quiet('Import JSON', [['data-action', 'import']]);
  const exportButton = quiet('Export JSON', [['data-action', 'export']]);
  const element = buildElement('section', [['class', 'v2-sell-observations']], [
    buildElement('div', [['class', 'v2-sell-observation-head']], [
      buildElement('div', [], [
        buildElement('h3', [['text', 'Observed sell-back values']]),
        buildElement('p', [['class', 'v2-source-note'], ['text', 'TARNOCK Intel publishes vendor purchase prices only. The sell-back values here are your own observations, kept in this profile.']]),
      ]),
      buildElement('div', [['class', 'v2-sell-observation-actions']], [add, importButton, exportButton, file]),
    ]),
    status,
    form,
    preview,
    rows,
  ]);

  const say = (text) => {
    status.textContent = text;
  };
  const knownSlugs = () => new Set(known.keys());
  const nameOf = (slug) => known.get(slug)?.name || slug;

  const save = (list, success) => {
    const failed = store.write(list);
    if (failed) {
      say(failed);
      return false;
    }
    say(store.keptAside ? `${success} The unreadable saved list was kept as ${store.keptAside}.` : success);
    drawRows();
    onChange();
    return true;
  };

  const updateButtons = () => {
    const ready = known.size > 0;
    add.setAttribute('aria-disabled', ready ? 'false' : 'true');
    importButton.setAttribute('aria-disabled', ready ? 'false' : 'true');
    for (const edit of rows.querySelectorAll('[data-action="edit"]')) edit.disabled = !ready;
  };

  function drawRows() {
    if (!store.list.length) {
      rows.replaceChildren(buildElement('p', [['class', 'v2-source-note'], ['text', 'No sell-back observations saved in this profile.']]));
      updateButtons();
      return;
    }
    const sorted = [...store.list].sort((a, b) => (a.observedAt < b.observedAt ? 1 : a.observedAt > b.observedAt ? -1 : 0));
    const pages = Math.ceil(sorted.length / PAGE_ROWS);
    page = Math.min(page, pages - 1);
    const shown = sorted.slice(page * PAGE_ROWS, (page + 1) * PAGE_ROWS);
    const body = shown.map((o) => {
      const name = nameOf(o.slug);
      const context = [buildElement('small', [['text', `${o.vendorContext} · game ${o.gameVersion} · source ${o.sourceVersion}`]])];
      if (o.sourceUrl) {
        const link = buildElement('a', [['href', o.sourceUrl], ['class', 'v2-sell-observation-source'], ['rel', 'noreferrer'], ['text', 'Source']]);
        // Outside addresses open in the system browser, never in the web view.
        link.addEventListener('click', (event) => {
          event.preventDefault();
          desktop.openUrl(o.sourceUrl).catch(() => say('The source link could not be opened.'));
        });
        context.push(link);
      }
      const edit = quiet('Edit', [['data-action', 'edit'], ['aria-label', `Edit sell observation for ${name}`]]);
      edit.addEventListener('click', () => openForm(o));
      const remove = quiet('Remove', [['data-action', 'remove'], ['aria-label', `Remove sell observation for ${name}`]]);
      remove.addEventListener('click', () => {
        if (!window.confirm(`Remove the sell observation for ${name}?`)) return;
        save(store.list.filter((x) => x.id !== o.id), 'Sell observation removed.');
      });
      return buildElement('tr', [['data-id', o.id]], [
        buildElement('td', [], [buildElement('strong', [['text', name]]), buildElement('small', [['text', o.slug]])]),
        buildElement('td', [], [buildElement('strong', [['text', sellText(o)]]), buildElement('small', [['text', `${kindText(o)} · ${localDateTime(o.observedAt)}`]])]),
        buildElement('td', [], context),
        buildElement('td', [['class', 'v2-sell-observation-row-actions']], [edit, remove]),
      ]);
    });
    const head = buildElement('tr', [], ['Item', 'Observed sell value', 'Context', 'Actions'].map((h) => buildElement('th', [['scope', 'col'], ['text', h]])));
    const parts = [buildElement('div', [['class', 'v2-table-wrap']], [buildElement('table', [['class', 'v2-table v2-sell-observation-table']], [buildElement('thead', [], [head]), buildElement('tbody', [], body)])])];
    if (pages > 1) {
      const previous = quiet('Previous');
      const next = quiet('Next');
      previous.disabled = page === 0;
      next.disabled = page >= pages - 1;
      previous.addEventListener('click', () => {
        page -= 1;
        drawRows();
      });
      next.addEventListener('click', () => {
        page += 1;
        drawRows();
      });
      parts.push(buildElement('div', [['class', 'v2-sell-observation-pager']], [previous, buildElement('span', [['text', `Page ${page + 1} of ${pages}`]]), next]));
    }
    rows.replaceChildren(...parts);
    updateButtons();
  }

  function openForm(observation = null) {
    editing = observation;
    const items = [...known.values()].sort((a, b) => String(a.name).localeCompare(String(b.name)));
    const select = buildElement('select', [['class', 'v2-input'], ['name', 'slug']], items.map((item) =>
      buildElement('option', [['value', item.slug], ['selected', observation ? item.slug === observation.slug : false], ['text', item.name || item.slug]])));
    const input = (attributes) => buildElement('input', [['class', 'v2-input'], ...attributes]);
    const sell = input([['type', 'number'], ['name', 'sellPrice'], ['min', 0], ['max', 10_000_000], ['step', 1], ['value', observation ? observation.sellPrice : 0]]);
    const scope = buildElement('select', [['class', 'v2-input'], ['name', 'scope']], [
      buildElement('option', [['value', 'per-unit'], ['text', 'Per unit'], ['selected', observation?.scope === 'per-unit']]),
      buildElement('option', [['value', 'per-stack'], ['text', 'Per stack'], ['selected', observation?.scope === 'per-stack']]),
    ]);
    const quantity = input([['type', 'number'], ['name', 'quantity'], ['min', 1], ['max', 100_000], ['step', 1], ['value', observation ? observation.quantity : 1]]);
    const startTime = localInputValue(observation ? new Date(observation.observedAt) : new Date());
    const observedAt = input([['type', 'datetime-local'], ['name', 'observedAt'], ['value', startTime]]);
    const text = (name, max, placeholder, value) => input([['type', 'text'], ['name', name], ['maxlength', max], ['placeholder', placeholder], ['value', value ?? '']]);
    const gameVersion = text('gameVersion', 80, 'e.g. 0.11', observation?.gameVersion);
    const sourceVersion = text('sourceVersion', 120, 'e.g. screen build or capture ID', observation?.sourceVersion);
    const vendorContext = text('vendorContext', 160, 'e.g. FOB vendor', observation?.vendorContext);
    const sourceUrl = input([['type', 'url'], ['name', 'sourceUrl'], ['maxlength', 512], ['placeholder', 'Optional evidence URL'], ['value', observation?.sourceUrl ?? '']]);
    const sourceNote = text('sourceNote', 300, 'Optional note or quote', observation?.sourceNote);
    const checked = buildElement('input', [['type', 'checkbox'], ['name', 'verified'], ['checked', observation?.kind === 'user-verified']]);
    const error = buildElement('small', [['class', 'v2-sell-observation-error'], ['role', 'alert']]);
    const submit = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-primary'], ['data-action', 'save'], ['text', observation ? 'Save observation' : 'Save verified value']]);
    const cancel = quiet('Cancel', [['data-action', 'cancel']]);
    cancel.addEventListener('click', closeForm);
    submit.addEventListener('click', () => {
      if (sell.value.trim() === '') {
        error.textContent = 'Enter the sell value shown in-game.';
        return;
      }
      const local = new Date(observedAt.value);
      const time = observation && observedAt.value === startTime
        ? observation.observedAt
        : Number.isNaN(local.getTime()) ? '' : local.toISOString();
      if (!checked.checked) {
        error.textContent = 'Check the in-game sell value before saving a User verified observation.';
        return;
      }
      const record = {
        id: observation ? observation.id : `user-${randomId()}`,
        slug: select.value,
        sellPrice: Number(sell.value),
        scope: scope.value,
        quantity: Number(quantity.value),
        observedAt: time,
        gameVersion: gameVersion.value,
        sourceVersion: sourceVersion.value,
        vendorContext: vendorContext.value,
        sourceUrl: sourceUrl.value,
        sourceNote: sourceNote.value,
      };
      const result = validateObservation(record, { knownSlugs: knownSlugs(), kind: 'user-verified' });
      if (result.error) {
        error.textContent = result.error;
        return;
      }
      const list = observation
        ? store.list.map((o) => (o.id === observation.id ? result.observation : o))
        : [...store.list, result.observation];
      if (save(list, 'User verified sell observation saved.')) closeForm();
    });
    form.replaceChildren(
      buildElement('div', [['class', 'v2-sell-observation-grid']], [
        field('Item', select), field('Sell value', sell), field('Scope', scope), field('Quantity', quantity),
        field('Observed at', observedAt), field('Game version', gameVersion), field('Source version', sourceVersion),
        field('Vendor context', vendorContext), field('Source URL', sourceUrl), field('Source note', sourceNote),
      ]),
      buildElement('label', [['class', 'v2-sell-observation-check']], [checked, buildElement('span', [['text', 'I checked this value in-game']])]),
      error,
      buildElement('div', [['class', 'v2-sell-observation-form-actions']], [submit, cancel]),
    );
    form.hidden = false;
  }

  function closeForm() {
    editing = null;
    form.hidden = true;
    form.replaceChildren();
  }

  function hidePreview() {
    pending = null;
    preview.hidden = true;
    preview.replaceChildren();
  }

  function showPreview(parsed) {
    pending = parsed;
    const merge = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-primary'], ['data-action', 'merge'], ['text', 'Merge import']]);
    merge.disabled = parsed.errors.length > 0 || Boolean(parsed.error && !parsed.errors.length);
    merge.addEventListener('click', () => {
      const merged = mergeObservations(store.list, pending);
      if (merged.error) {
        say(merged.error);
        return;
      }
      if (save(merged.list, 'Imported observations merged.')) hidePreview();
    });
    const cancel = quiet('Cancel', [['data-action', 'cancel-import']]);
    cancel.addEventListener('click', hidePreview);
    const lines = parsed.errors.length
      ? parsed.errors
      : parsed.error
        ? [parsed.error]
        : parsed.observations.map((o) => `${nameOf(o.slug)}: ${sellText(o)} · ${kindText(o)}`);
    const count = parsed.observations.length + parsed.errors.length;
    preview.replaceChildren(
      buildElement('p', [['class', 'v2-source-note'], ['text', `Import preview · ${count} row${count === 1 ? '' : 's'} · ${parsed.replacements} replacement${parsed.replacements === 1 ? '' : 's'}`]]),
      buildElement('ul', [['class', parsed.errors.length || parsed.error ? 'v2-sell-observation-errors' : 'v2-sell-observation-preview']], lines.map((line) => buildElement('li', [['text', line]]))),
      buildElement('div', [['class', 'v2-sell-observation-form-actions']], [merge, cancel]),
    );
    preview.hidden = false;
  }

  add.addEventListener('click', () => {
    if (!known.size) {
      say('The catalog is still loading; observations need a known catalog slug.');
      return;
    }
    openForm();
  });
  importButton.addEventListener('click', () => {
    if (!known.size) {
      say('The catalog is still loading; imports need a known catalog slug.');
      return;
    }
    file.click();
  });
  file.addEventListener('change', () => {
    const chosen = file.files?.[0];
    file.value = '';
    if (!chosen) return;
    const counter = ++importCounter;
    hidePreview();
    preview.hidden = false;
    if (chosen.size > MAX_DOCUMENT_BYTES) {
      say('Import exceeds the 256 KiB limit.');
      preview.hidden = true;
      return;
    }
    chosen.text().then(
      (text) => {
        if (disposed || counter !== importCounter) return;
        showPreview(parseImport(text, { knownSlugs: knownSlugs(), existingIds: new Set(store.list.map((o) => o.id)) }));
      },
      () => {
        if (disposed || counter !== importCounter) return;
        preview.hidden = true;
        say('The selected observation file could not be read.');
      },
    );
  });
  // Success only once the shell has written the file.
  exportButton.addEventListener('click', async () => {
    if (exportButton.disabled) return;
    const count = store.list.length;
    exportButton.disabled = true;
    try {
      const saved = await desktop.saveFile(exportDocument(store.list), 'tarnock-sell-observations.json');
      // The shell may have given the file another name to keep an older one:
      // the line names the file it wrote.
      const where = typeof saved?.path === 'string' && saved.path !== '' ? saved.path : 'your Downloads folder';
      if (!disposed) say(`Saved ${count} observation${count === 1 ? '' : 's'} to ${where}.`);
    } catch (error) {
      const reason = typeof error?.message === 'string' && error.message ? ` ${error.message}` : '';
      if (!disposed) say(`Sell observations could not be exported.${reason}`);
    } finally {
      exportButton.disabled = false;
    }
  });

  const addItems = (items) => {
    for (const item of items ?? []) if (item?.slug) known.set(item.slug, item);
    updateButtons();
  };

  store.read();
  say(store.status);
  drawRows();
  Promise.resolve()
    .then(() => loadCatalog())
    .then(
      (catalog) => {
        if (disposed) return;
        catalogReady = true;
        addItems(catalog?.items);
        if (editing === null) drawRows();
      },
      () => {
        if (disposed) return;
        catalogFailed = true;
        if (!known.size) say('Catalog slugs could not be loaded; add/edit/import remain unavailable.');
      },
    );

  return {
    element,
    setCatalogItems: addItems,
    latest: (slug) => store.latest(slug),
    get ready() {
      return catalogReady && !catalogFailed;
    },
    cleanup() {
      disposed = true;
      importCounter += 1;
      element.remove();
    },
  };
}
