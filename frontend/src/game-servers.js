// The server browser (route `status`): the game's servers of one region,
// read on request through `game_servers`. Read-only: nothing is joined and
// nothing is inferred from the rows beyond what they say. A refresh that
// fails keeps the rows on show, marked stale; `rate_limited` blocks new
// loads for 65 s with a countdown.
import { invokeDesktop } from './bridge.js';
import { buildElement } from './dom.js';
import { RATE_LIMIT_RETRY_MS, gameLinkController } from './experience.js';
import { emptyState, errorState, rowsSkeleton } from './states.js';

export const KNOWN_REGIONS = Object.freeze([Object.freeze({ id: 'na-central', label: 'North America Central' })]);
export const REGION_ID_PATTERN = /^[A-Za-z0-9_-]{1,64}$/;
const OTHER = '__other';
const UNUSABLE = 'The server browser returned an unusable response.';
const MAX_ROWS = 4096;
const MAX_TIME_MS = 8.64e15;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isWhole = (value) => Number.isSafeInteger(value) && value >= 0;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u001f\u007f]/g;
const isId = (value) => typeof value === 'string' && value.length > 0 && value.length <= 512 && !CONTROL.test(value);
const OPTIONAL_TEXTS = ['name', 'map', 'variant', 'experience', 'sky', 'cl'];

function optionalText(row, key) {
  if (!Object.hasOwn(row, key)) return undefined;
  const value = row[key];
  if (value === null) return null;
  if (typeof value !== 'string' || value.length > 4096) return undefined;
  return value.replace(CONTROLS, '').trim();
}

export function parseServerRow(row) {
  if (!isObject(row) || !isId(row.id) || !isId(row.zone)) return null;
  if (typeof row.official !== 'boolean' || typeof row.passworded !== 'boolean') return null;
  for (const key of ['players', 'maxPlayers', 'reserved', 'levelMin', 'levelMax']) if (!isWhole(row[key])) return null;
  const texts = {};
  for (const key of OPTIONAL_TEXTS) {
    const text = optionalText(row, key);
    if (text === undefined) return null;
    texts[key] = text;
  }
  if (!Object.hasOwn(row, 'persistProgression')) return null;
  if (row.persistProgression !== null && typeof row.persistProgression !== 'boolean') return null;
  return {
    id: row.id,
    zone: row.zone,
    name: texts.name,
    official: row.official,
    map: texts.map,
    variant: texts.variant,
    players: row.players,
    maxPlayers: row.maxPlayers,
    reserved: row.reserved,
    passworded: row.passworded,
    levelMin: row.levelMin,
    levelMax: row.levelMax,
  };
}

export function parseServersEnvelope(answer) {
  if (!isObject(answer) || !isWhole(answer.accountGeneration) || !isWhole(answer.requestId)) return null;
  const data = answer.data;
  if (!isObject(data)) return null;
  if (typeof data.region !== 'string' || CONTROL.test(data.region) || !REGION_ID_PATTERN.test(data.region)) return null;
  if (!isWhole(data.fetchedAt) || data.fetchedAt > MAX_TIME_MS || typeof data.cached !== 'boolean') return null;
  if (!Array.isArray(data.servers) || data.servers.length > MAX_ROWS) return null;
  const servers = [];
  for (const row of data.servers) {
    const parsed = parseServerRow(row);
    if (!parsed) return null;
    servers.push(parsed);
  }
  return {
    accountGeneration: answer.accountGeneration,
    requestId: answer.requestId,
    region: data.region,
    fetchedAt: data.fetchedAt,
    cached: data.cached,
    servers,
  };
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
const shownName = (row) => (row.name ? row.name : 'Unknown');
const clock = (date) => [date.getHours(), date.getMinutes(), date.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
const levelText = (row) =>
  row.official && row.levelMin === 0 && row.levelMax === 0 ? 'No cap' : `${row.levelMin}–${row.levelMax}`;

function option(value, label, selected = false) {
  return buildElement('option', [['value', value], ['text', label], ['selected', selected]]);
}

export function mountGameServers(container, dependencies = {}) {
  const deps = {
    invoke: (command, args) => invokeDesktop(command, args),
    controller: gameLinkController,
    now: () => Date.now(),
    setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
    clearInterval: (handle) => globalThis.clearInterval(handle),
    ...dependencies,
  };

  const choice = buildElement('select', [['name', 'regionChoice']], [
    ...KNOWN_REGIONS.map((r) => option(r.id, r.label, r.id === 'na-central')),
    option(OTHER, 'Enter another region ID'),
  ]);
  const help = buildElement('p', [
    ['class', 'v2-game-servers-help'],
    ['id', 'v2-game-servers-help'],
    [
      'text',
      'North America Central is verified. Other regions are reached by ID only — enter one if you already know its ID. Those results are unverified.',
    ],
  ]);
  const field = buildElement('input', [
    ['name', 'region'],
    ['type', 'text'],
    ['value', 'na-central'],
    ['placeholder', 'Region ID, for example na-central'],
    ['maxlength', '64'],
    ['aria-label', 'Region ID'],
    ['aria-describedby', 'v2-game-servers-help'],
    ['autocomplete', 'off'],
    ['spellcheck', 'false'],
    ['hidden', true],
  ]);
  const submit = buildElement('button', [['type', 'submit'], ['class', 'v2-button v2-button-primary'], ['text', 'Load servers']]);
  const form = buildElement('form', [['class', 'v2-game-servers-form'], ['novalidate', true]], [
    buildElement('label', [['class', 'v2-game-servers-region']], [
      buildElement('span', [['text', 'Region']]),
      choice,
      field,
    ]),
    submit,
  ]);
  const messageLine = buildElement('p', [['class', 'v2-game-servers-message'], ['role', 'status'], ['aria-live', 'polite']]);
  const metaLine = buildElement('p', [['class', 'v2-game-servers-meta']]);
  const search = buildElement('input', [
    ['type', 'search'],
    ['placeholder', 'Search server names'],
    ['aria-label', 'Search server names'],
    ['maxlength', '64'],
  ]);
  const sort = buildElement('select', [['aria-label', 'Sort servers']], [
    option('players-desc', 'Most players', true),
    option('players-asc', 'Fewest players'),
    option('name', 'Name A–Z'),
  ]);
  const kind = buildElement('select', [['aria-label', 'Official or community servers']], [
    option('all', 'Official and community', true),
    option('official', 'Official only'),
    option('community', 'Community only'),
  ]);
  const hidePassworded = buildElement('input', [['type', 'checkbox']]);
  const count = buildElement('p', [['class', 'v2-game-servers-count'], ['role', 'status']]);
  const tools = buildElement('div', [['class', 'v2-game-servers-tools'], ['hidden', true]], [
    search,
    sort,
    kind,
    buildElement('label', [['class', 'v2-game-servers-check']], [hidePassworded, ' Hide password protected']),
    count,
  ]);
  const well = buildElement('div', [['class', 'v2-game-servers-well']]);
  const accountLine = buildElement('p', [['class', 'v2-game-servers-account']], [
    'Need to connect your account? ',
    buildElement('a', [['href', '#/account'], ['text', 'Connect a game account']]),
  ]);
  const section = buildElement('section', [['class', 'v2-workspace v2-game-servers']], [
    buildElement('header', [['class', 'v2-page-head']], [
      buildElement('p', [['class', 'v2-eyebrow'], ['text', 'INTELLIGENCE']]),
      buildElement('h1', [['text', 'Server browser']]),
      buildElement('p', [['class', 'v2-page-intro'], ['text', 'Read-only server list. No join or location data is inferred.']]),
    ]),
    buildElement('div', [['class', 'v2-game-servers-card']], [form, help, messageLine, metaLine, tools, well, accountLine]),
  ]);
  container.replaceChildren(section);

  let mounted = true;
  let sequence = 0;
  let accountGeneration = null;
  let loadedRegion = null;
  let rows = [];
  let stale = false;
  let metaText = null;
  let loading = null;
  let errorText = null;
  let lastChecked = null;
  let live = false;
  let countdownEnd = null;
  let countdownTimer = null;
  let focusIndex = 0;

  function say(text, kindOfMessage) {
    messageLine.textContent = text;
    if (kindOfMessage) messageLine.dataset.kind = kindOfMessage;
    else delete messageLine.dataset.kind;
  }

  const remaining = () =>
    countdownEnd === null ? 0 : Math.max(0, Math.ceil((countdownEnd - deps.now()) / 1000));
  const counting = () => countdownEnd !== null && remaining() > 0;

  function visibleRows() {
    const text = search.value.trim().toLowerCase();
    const shown = rows.filter((row) => {
      if (kind.value === 'official' && !row.official) return false;
      if (kind.value === 'community' && row.official) return false;
      if (hidePassworded.checked && row.passworded) return false;
      if (!text) return true;
      return (row.name ?? '').toLowerCase().includes(text) || row.zone.toLowerCase().includes(text);
    });
    const ordered = shown.map((row, index) => ({ row, index }));
    const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
    ordered.sort((a, b) => {
      let order;
      if (sort.value === 'name') order = collator.compare(shownName(a.row), shownName(b.row));
      else if (sort.value === 'players-asc') order = a.row.players - b.row.players;
      else order = b.row.players - a.row.players;
      return order || a.index - b.index;
    });
    return ordered.map((entry) => entry.row);
  }

  function cell(main, small, title) {
    const parts = [buildElement('span', [['class', 'v2-game-servers-main'], ['text', main], ...(title ? [['title', title]] : [])])];
    if (small !== undefined) parts.push(buildElement('small', [['text', small]]));
    return buildElement('td', [], parts);
  }

  function listOf(shown) {
    const body = shown.map((row, index) => {
      const tr = buildElement('tr', [['tabindex', index === focusIndex ? '0' : '-1']], [
        cell(shownName(row), row.zone, shownName(row)),
        buildElement('td', [], [
          buildElement('span', [
            ['class', `v2-game-servers-tag ${row.official ? 'is-official' : 'is-community'}`],
            ['text', row.official ? 'Official' : 'Community'],
          ]),
          buildElement('small', [['text', row.passworded ? 'Password protected' : 'Open']]),
        ]),
        cell(row.map || 'Unknown', row.variant || 'Unknown'),
        cell(`${row.players} / ${row.maxPlayers}`, row.reserved === 0 ? 'No reserved slots' : `${row.reserved} reserved`),
        cell(levelText(row)),
      ]);
      tr.addEventListener('keydown', (event) => {
        const step = event.key === 'ArrowDown' ? 1 : event.key === 'ArrowUp' ? -1 : 0;
        if (!step) return;
        const next = tr.parentElement?.children[index + step];
        if (!next) return;
        event.preventDefault();
        tr.tabIndex = -1;
        next.tabIndex = 0;
        focusIndex = index + step;
        next.focus();
      });
      return tr;
    });
    const head = buildElement('thead', [], [
      buildElement('tr', [], ['Server', 'Access', 'Map · variant', 'Players', 'Level'].map((t) => buildElement('th', [['scope', 'col'], ['text', t]]))),
    ]);
    const table = buildElement('table', [['aria-label', 'Game servers']], [head, buildElement('tbody', [], body)]);
    return buildElement(
      'div',
      [
        ['class', 'v2-game-servers-list'],
        ['tabindex', '0'],
        ['role', 'region'],
        ['aria-label', 'Server list, scroll to view additional columns'],
        ['data-stale', stale ? 'true' : 'false'],
      ],
      [table],
    );
  }

  function draw() {
    if (!mounted) return;
    const shown = visibleRows();
    tools.hidden = rows.length === 0;
    count.textContent = rows.length ? `${shown.length} of ${rows.length} ${rows.length === 1 ? 'server' : 'servers'}` : '';
    accountLine.hidden = live;
    if (counting()) submit.textContent = `Try again in ${remaining()}s`;
    else submit.textContent = loadedRegion !== null ? 'Refresh' : 'Load servers';
    const note = lastChecked ? `Last checked ${lastChecked}` : undefined;
    let content = null;
    if (loading !== null && rows.length === 0) content = rowsSkeleton(6, `Loading ${loading} servers`);
    else if (rows.length > 0) {
      if (focusIndex >= shown.length) focusIndex = 0;
      content = shown.length
        ? listOf(shown)
        : emptyState('No servers match these filters', 'Clear the name search, or widen the filters above.');
    } else if (errorText !== null) {
      content = counting()
        ? errorState('Server browser unavailable', `Try again in ${remaining()}s.`, undefined, note)
        : errorState('Server browser unavailable', errorText, () => load(), note);
    } else if (loadedRegion !== null) content = emptyState('No servers reported for this region');
    well.replaceChildren(...(content ? [content] : []));
  }

  function startCountdown() {
    countdownEnd = deps.now() + RATE_LIMIT_RETRY_MS;
    submit.disabled = true;
    if (countdownTimer !== null) deps.clearInterval(countdownTimer);
    const tick = () => {
      if (!mounted) return;
      if (remaining() > 0) {
        draw();
        return;
      }
      deps.clearInterval(countdownTimer);
      countdownTimer = null;
      countdownEnd = null;
      if (loading === null) submit.disabled = false;
      draw();
    };
    countdownTimer = deps.setInterval(tick, 1000);
    tick();
  }

  function refusedText(code) {
    if (code === 'signed_out' && !live) return 'Sign in to Steam before viewing game servers.';
    if (code === 'invalid_response') return UNUSABLE;
    return "The server list did not load. Roost's service could not reach the game just now.";
  }

  function showFailure(text, refresh) {
    if (refresh && rows.length) {
      stale = true;
      metaLine.textContent = `${metaText ?? ''} · Stale`;
      say(text, 'error');
    } else {
      errorText = text;
      say('');
    }
  }

  async function load() {
    if (!mounted) return;
    // 1.
    if (submit.disabled) {
      say(counting() ? `Waiting ${remaining()}s before the next attempt.` : 'Already checking the server list.');
      return;
    }
    // 2.
    const region = field.value.trim();
    if (!REGION_ID_PATTERN.test(region)) {
      say('Enter a valid region ID using letters, numbers, hyphens, or underscores.', 'error');
      return;
    }
    // 3.-4.
    const mine = ++sequence;
    const refresh = region === loadedRegion;
    if (!refresh) {
      loadedRegion = null;
      rows = [];
      stale = false;
      metaText = null;
      metaLine.textContent = '';
    }
    loading = region;
    errorText = null;
    submit.disabled = true;
    say(`Loading ${region} servers…`);
    draw();
    // 5.
    let answer;
    let failure = null;
    try {
      answer = await deps.invoke('game_servers', { region });
    } catch (error) {
      failure = error ?? {};
    }
    if (!mounted || mine !== sequence) return;
    // 6.
    loading = null;
    lastChecked = clock(new Date(deps.now()));
    if (failure) {
      // 9.
      const code = failure && typeof failure === 'object' ? failure.code : undefined;
      showFailure(refusedText(code), refresh);
      if (code === 'rate_limited') startCountdown();
    } else {
      const parsed = parseServersEnvelope(answer);
      if (
        !parsed ||
        parsed.region !== region ||
        (accountGeneration !== null && parsed.accountGeneration !== accountGeneration)
      ) {
        // 7.
        showFailure(UNUSABLE, refresh);
      } else {
        // 8.
        if (accountGeneration === null) accountGeneration = parsed.accountGeneration;
        rows = parsed.servers;
        loadedRegion = parsed.region;
        stale = false;
        focusIndex = 0;
        const when = new Date(parsed.fetchedAt).toLocaleString();
        metaText = `${parsed.cached ? 'Cached response' : 'Fetched response'} · Fetched ${when} · ${plural(rows.length, 'server')} · ${parsed.region}`;
        metaLine.textContent = metaText;
        say(`${plural(rows.length, 'server')} in ${parsed.region}.`, 'ok');
      }
    }
    // 10.
    if (!counting()) submit.disabled = false;
    draw();
  }

  function regionEdited() {
    if (field.value.trim() === loadedRegion) return;
    sequence += 1;
    submit.disabled = counting();
    loading = null;
    rows = [];
    loadedRegion = null;
    stale = false;
    metaText = null;
    errorText = null;
    metaLine.textContent = '';
    say('Select Load servers to read this region.');
    draw();
  }

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    load();
  });
  choice.addEventListener('change', () => {
    if (choice.value === OTHER) {
      field.hidden = false;
      field.value = '';
      field.focus();
    } else {
      field.hidden = true;
      field.value = choice.value;
    }
    regionEdited();
  });
  field.addEventListener('input', regionEdited);
  for (const control of [search, sort, kind, hidePassworded]) {
    control.addEventListener(control === search ? 'input' : 'change', () => draw());
  }

  const unsubscribe = deps.controller.subscribe({
    onChange(snapshot) {
      live = snapshot?.copy?.tone === 'live';
      if (mounted) draw();
    },
  });
  say('Choose a region, then select Load servers.');
  draw();

  return () => {
    mounted = false;
    sequence += 1;
    if (countdownTimer !== null) deps.clearInterval(countdownTimer);
    countdownTimer = null;
    unsubscribe();
    container.replaceChildren();
  };
}
