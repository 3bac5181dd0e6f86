// The leaderboard view: one page of the standings for a season, narrowed by
// a search, in the order and with the ranks the source publishes.
import { desktop } from '../bridge.js';
import { buildElement } from '../dom.js';
import { emptyState, rowsSkeleton } from '../states.js';
import { feedErrorState, sourceDetails, stampDate } from './freshness.js';

export const LEADERBOARD_SEARCH_MS = 300;
// The native side bounds the search in UTF-8 bytes, not in characters.
export const LEADERBOARD_SEARCH_BYTES = 96;

const utf8 = new TextEncoder();

// The longest start of `text` that fits in `limit` UTF-8 bytes, cut between
// code points (the encoder stops before a code point that would not fit).
export function utf8Prefix(text, limit = LEADERBOARD_SEARCH_BYTES) {
  return text.slice(0, utf8.encodeInto(text, new Uint8Array(limit)).read);
}

const number = (value) => (value === null || value === undefined || value === '' ? 'Unknown' : typeof value === 'number' ? value.toLocaleString() : String(value));

export function leaderboardView(body, view) {
  // `shown`: the page and page count of the last answer, which the pager
  // reads; `totalPages` only bounds the next request.
  const state = { season: null, page: 1, totalPages: 1, shown: { page: 1, totalPages: 1 }, data: null, built: false, counter: 0, timer: null };
  const search = buildElement('input', [
    ['class', 'v2-input v2-leader-search'],
    ['type', 'search'],
    ['maxlength', LEADERBOARD_SEARCH_BYTES],
    ['placeholder', 'Search players'],
    ['aria-label', 'Search players'],
  ]);
  const season = buildElement('select', [['class', 'v2-input v2-leader-season'], ['aria-label', 'Leaderboard season']]);
  const previous = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-quiet v2-leader-previous'], ['aria-label', 'Previous page'], ['text', '‹']]);
  const next = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-quiet v2-leader-next'], ['aria-label', 'Next page'], ['text', '›']]);
  const pageText = buildElement('span', [['class', 'roost-pager-text']]);
  const controls = buildElement('div', [['class', 'v2-leader-controls']], [search, season, buildElement('div', [['class', 'roost-pager']], [previous, pageText, next])]);
  const source = buildElement('div', [['class', 'v2-leader-source']]);
  const rows = buildElement('div', [['class', 'v2-leader-rows']]);

  const showPager = () => {
    previous.disabled = state.shown.page <= 1;
    next.disabled = state.shown.page >= state.shown.totalPages;
  };

  const load = (page) => {
    const wanted = Math.min(Math.max(1, page), Math.max(1, state.totalPages));
    const counter = ++state.counter;
    if (!state.built) body.replaceChildren(rowsSkeleton(10, 'Loading leaderboard page'));
    else {
      rows.classList.add('is-busy');
      rows.setAttribute('aria-busy', 'true');
      previous.disabled = true;
      next.disabled = true;
    }
    desktop.intelligenceLeaderboard({ season: state.season, page: wanted, query: utf8Prefix(search.value.trim()) }).then(
      (result) => {
        if (view.disposed || counter !== state.counter) return;
        draw(result?.data ?? {});
      },
      (error) => {
        if (view.disposed || counter !== state.counter) return;
        rows.classList.remove('is-busy');
        rows.removeAttribute('aria-busy');
        // A page no source holds would fail again: the pager stays where
        // the last answer left it, and "Try again" asks for that page (with
        // the season and search as they are now).
        state.totalPages = state.shown.totalPages;
        showPager();
        const card = buildElement('div', [['class', 'roost-well']], [feedErrorState('Leaderboard unavailable', error, () => load(state.shown.page))]);
        if (state.built) rows.replaceChildren(card);
        else body.replaceChildren(card);
      },
    );
  };

  const draw = (data) => {
    state.data = data;
    state.season = data.season ?? null;
    state.page = Number.isInteger(data.page) ? data.page : 1;
    state.totalPages = Math.max(1, Number.isInteger(data.totalPages) ? data.totalPages : 1);
    state.shown = { page: state.page, totalPages: state.totalPages };
    season.replaceChildren(...(data.seasons ?? []).map((n) =>
      buildElement('option', [['value', n], ['selected', n === state.season], ['text', `Season ${n}`]])));
    pageText.textContent = `Page ${state.page} / ${state.totalPages}`;
    const total = Number(data.total ?? 0);
    const seen = (data.rows ?? []).find((row) => row.capturedAt)?.capturedAt;
    const seenDate = seen ? stampDate(seen) : null;
    const note = buildElement('p', [['class', 'v2-source-note'], ['text', `${total.toLocaleString()} player record${total === 1 ? '' : 's'}${seenDate ? ` · seen ${seenDate.toLocaleDateString()}` : ''}`]]);
    source.replaceChildren(sourceDetails(data.provenance, data.updatedAt, [note]));
    const list = data.rows ?? [];
    if (!list.length) {
      rows.replaceChildren(buildElement('div', [['class', 'roost-well']], [emptyState('No matching players', 'Clear the search, or choose another season.')]));
    } else {
      const head = buildElement('tr', [], ['Rank', 'Player', 'Total level', 'Total XP', 'Cash', 'Unlocks'].map((h) =>
        buildElement('th', [['scope', 'col'], ['class', h === 'Player' ? '' : 'is-number'], ['text', h]])));
      const body_ = list.map((row) => buildElement('tr', [['data-stable-id', row.stableId], ['class', row.rank <= 3 ? 'is-top' : '']], [
        buildElement('td', [['class', 'is-number v2-leader-rank'], ['text', `#${row.rank}`]]),
        buildElement('td', [], [
          buildElement('strong', [['text', row.displayName]]),
          row.username && row.username !== row.displayName ? buildElement('small', [['text', row.username]]) : null,
        ]),
        buildElement('td', [['class', 'is-number'], ['text', number(row.totalLevel)]]),
        buildElement('td', [['class', 'is-number'], ['text', number(row.totalXp)]]),
        buildElement('td', [['class', 'is-number'], ['text', number(row.cash)]]),
        buildElement('td', [['class', 'is-number'], ['text', number(row.unlockCount)]]),
      ]));
      rows.replaceChildren(
        buildElement('p', [['class', 'roost-leader-basis'], ['text', 'Rank comes from the source. Players are listed in the order it publishes them.']]),
        buildElement('div', [['class', 'v2-table-wrap']], [buildElement('table', [['class', 'v2-table v2-leader-table']], [buildElement('thead', [], [head]), buildElement('tbody', [], body_)])]),
      );
    }
    rows.classList.remove('is-busy');
    rows.removeAttribute('aria-busy');
    showPager();
    if (!state.built) {
      state.built = true;
      body.replaceChildren(controls, source, rows);
    }
  };

  season.addEventListener('change', () => {
    state.season = Number(season.value);
    state.totalPages = 1;
    load(1);
  });
  // Held to the native bound as the user types (a composition once it ends).
  const boundSearch = () => {
    const bounded = utf8Prefix(search.value);
    if (bounded !== search.value) search.value = bounded;
  };
  search.addEventListener('compositionend', boundSearch);
  search.addEventListener('input', (event) => {
    if (!event.isComposing) boundSearch();
    clearTimeout(state.timer);
    state.timer = setTimeout(() => {
      state.totalPages = 1;
      load(1);
    }, LEADERBOARD_SEARCH_MS);
  });
  search.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    clearTimeout(state.timer);
    state.totalPages = 1;
    load(1);
  });
  previous.addEventListener('click', () => load(state.shown.page - 1));
  next.addEventListener('click', () => load(state.shown.page + 1));

  load(1);
  return () => {
    clearTimeout(state.timer);
    state.counter += 1;
  };
}
