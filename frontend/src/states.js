// State cards and loading skeletons shared by the catalogue, equipment,
// intelligence, loadout, server and squad-finder pages.
import { buildElement } from './dom.js';

const svgNs = 'http://www.w3.org/2000/svg';

function svgElement(tag, attributes) {
  const element = document.createElementNS(svgNs, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  return element;
}

export function productMark() {
  const svg = svgElement('svg', {
    class: 'roost-mark',
    viewBox: '0 0 108 108',
    'aria-hidden': 'true',
    focusable: 'false',
    fill: 'none',
    stroke: 'currentColor',
  });
  svg.append(
    svgElement('circle', { cx: 54, cy: 54, r: 40, 'stroke-width': 3 }),
    svgElement('path', { d: 'M54 4v20M54 84v20M4 54h20M84 54h20', 'stroke-width': 3, 'stroke-linecap': 'square' }),
    svgElement('polyline', {
      points: '34 38 74 38 54 38 54 71',
      'stroke-width': 6.5,
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
    }),
    svgElement('path', { d: 'M39 83h30', 'stroke-width': 5, 'stroke-linecap': 'round' }),
  );
  return svg;
}

export function stateCard({ kind, title, body, action, note }) {
  const card = buildElement('div', [
    ['class', `roost-state is-${kind}`],
    ['role', kind === 'error' ? 'alert' : 'status'],
  ]);
  card.append(productMark(), buildElement('h2', [['class', 'roost-state-title'], ['text', title]]));
  if (body) card.append(buildElement('p', [['class', 'roost-state-body'], ['text', body]]));
  if (action) {
    const button = buildElement(
      'button',
      [
        ['type', 'button'],
        ['class', 'v2-button v2-button-primary roost-state-action'],
      ],
      [action.label],
    );
    button.addEventListener('click', action.onClick);
    card.append(button);
  }
  if (note) card.append(buildElement('p', [['class', 'roost-state-note'], ['text', note]]));
  return card;
}

// The text a failure shows: a string, an Error's or a command error's message.
export function errorText(error) {
  if (typeof error === 'string' && error.trim()) return error;
  if (error instanceof Error && error.message) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String(error.message);
  return 'The source could not be read.';
}

export function errorState(title, error, retry, note) {
  return stateCard({
    kind: 'error',
    title,
    body: errorText(error),
    action: retry ? { label: 'Try again', onClick: retry } : undefined,
    note,
  });
}

export function emptyState(title, body, action, note) {
  return stateCard({ kind: 'empty', title, body, action, note });
}

export function signedOutState(title, body, note) {
  const onClick = () => {
    try {
      window.dispatchEvent(new Event('tarnock:account-request'));
    } catch {
      // A failed dispatch leaves the card as it is.
    }
  };
  return stateCard({ kind: 'signed-out', title, body, action: { label: 'Connect Steam', onClick }, note });
}

function skeleton(variant, label, shapes) {
  const block = buildElement('div', [
    ['class', 'roost-skel-shapes'],
    ['aria-hidden', 'true'],
  ]);
  block.append(...shapes);
  return buildElement(
    'div',
    [
      ['class', `roost-skel roost-skel-${variant}`],
      ['role', 'status'],
      ['aria-label', label],
    ],
    [block],
  );
}

const div = (className) => buildElement('div', [['class', className]]);
const atLeastOne = (count) => Math.max(1, Math.floor(Number(count) || 0));
const repeat = (count, make) => Array.from({ length: atLeastOne(count) }, make);

export function chartSkeleton(label = 'Loading chart') {
  const plot = div('roost-skel-plot');
  const svg = svgElement('svg', { viewBox: '0 0 600 220', preserveAspectRatio: 'none' });
  svg.append(
    svgElement('path', { d: 'M0 176H600M0 132H600M0 88H600M0 44H600', 'stroke-width': 1, class: 'roost-skel-grid' }),
    svgElement('path', {
      d: 'M4 190C120 172 180 120 268 104 352 89 430 60 596 26',
      'stroke-width': 4,
      class: 'roost-skel-curve',
    }),
  );
  plot.append(svg);
  return skeleton('chart', label, [div('roost-skel-bar is-title'), plot, div('roost-skel-axis')]);
}

function row(className) {
  const element = div(className);
  element.append(...repeat(5, () => div('roost-skel-cell')));
  return element;
}

export function rowsSkeleton(rows = 8, label = 'Loading table') {
  return skeleton('rows', label, [row('roost-skel-row is-head'), ...repeat(rows, () => row('roost-skel-row'))]);
}

export function cardsSkeleton(count = 8, label = 'Loading records') {
  return skeleton(
    'cards',
    label,
    repeat(count, () => {
      const card = div('roost-skel-card');
      card.append(div('roost-skel-art'), div('roost-skel-bar'), div('roost-skel-bar is-short'));
      return card;
    }),
  );
}

export function lanesSkeleton(count = 5, label = 'Loading tiers') {
  return skeleton(
    'lanes',
    label,
    repeat(count, () => {
      const lane = div('roost-skel-lane');
      lane.append(div('roost-skel-lane-tier'), div('roost-skel-lane-fill'));
      return lane;
    }),
  );
}

export function columnsSkeleton(count = 3, label = 'Loading comparison') {
  return skeleton(
    'cols',
    label,
    repeat(count, () => {
      const column = div('roost-skel-column');
      column.append(
        div('roost-skel-art'),
        div('roost-skel-bar'),
        div('roost-skel-bar is-short'),
        div('roost-skel-bar is-short'),
      );
      return column;
    }),
  );
}

export function skeletonStack(...skeletons) {
  const stack = div('roost-skel-stack');
  stack.append(...skeletons);
  return stack;
}
