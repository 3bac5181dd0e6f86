// The server-status view: only timestamped observations are shown as status.
import { desktop } from '../bridge.js';
import { buildElement, headingRow } from '../dom.js';
import { tweenNumber } from '../experience.js';
import { rowsSkeleton } from '../states.js';
import { feedErrorState, sourceStrip } from './freshness.js';

const number = (value) => (value === null || value === undefined || value === '' ? 'Unknown' : typeof value === 'number' ? value.toLocaleString() : String(value));

function metric(label, value) {
  return buildElement('article', [['class', 'v2-metric']], [buildElement('span', [['text', label]]), buildElement('strong', [['text', number(value)]])]);
}

export function statusView(body, view) {
  let counter = 0;
  const refreshButton = () => {
    const button = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-quiet v2-status-refresh'], ['text', 'Refresh']]);
    button.addEventListener('click', load);
    return button;
  };
  function load() {
    const mine = ++counter;
    body.replaceChildren(rowsSkeleton(6, 'Checking server observation'));
    desktop.intelligenceServerStatus().then(
      (result) => {
        if (view.disposed || mine !== counter) return;
        draw(result?.data ?? {});
      },
      (error) => {
        if (view.disposed || mine !== counter) return;
        body.replaceChildren(buildElement('div', [['class', 'roost-well']], [feedErrorState('Server status unavailable', error, load)]));
      },
    );
  }
  function draw(data) {
    if (data.observation === 'unavailable') {
      body.replaceChildren(buildElement('div', [['class', 'roost-well']], [
        buildElement('div', [['class', 'v2-status-empty']], [
          buildElement('span', [['class', 'v2-status-beacon'], ['aria-hidden', 'true']]),
          buildElement('div', [], [
            buildElement('h2', [['text', 'Status unavailable']]),
            buildElement('p', [['text', 'No server observation has been recorded yet.']]),
            refreshButton(),
          ]),
        ]),
      ]));
      return;
    }
    const players = buildElement('strong', [['text', '0']]);
    const parts = [
      buildElement('div', [['class', 'roost-status-hero']], [buildElement('span', [['text', 'Players online']]), players]),
      buildElement('div', [['class', 'v2-status-grid']], [metric('Capacity', data.capacity), metric('Servers', data.servers), metric('Queued', data.queued)]),
      sourceStrip(data.provenance, data.fetchedAt),
      refreshButton(),
    ];
    const rows = data.rows ?? [];
    if (rows.length) {
      const body = rows.map((r) => buildElement('tr', [], [
        buildElement('td', [['text', number(r.name)]]),
        buildElement('td', [['text', number(r.region)]]),
        buildElement('td', [['class', 'is-number'], ['text', number(r.players)]]),
        buildElement('td', [['class', 'is-number'], ['text', number(r.capacity)]]),
        buildElement('td', [['class', 'is-number'], ['text', number(r.queued)]]),
        buildElement('td', [['text', number(r.status)]]),
      ]));
      const head = headingRow(['Server', 'Region', 'Players', 'Capacity', 'Queued', 'State'], body);
      parts.push(buildElement('div', [['class', 'v2-table-wrap']], [buildElement('table', [['class', 'v2-table v2-status-table']], [
        buildElement('thead', [], [head]),
        buildElement('tbody', [], body),
      ])]));
    }
    body.replaceChildren(...parts);
    if (data.players === null || data.players === undefined) players.textContent = 'Unknown';
    else tweenNumber(players, 0, data.players);
  }
  load();
  return () => {
    counter += 1;
  };
}
