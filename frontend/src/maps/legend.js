// The reference map's own chrome at the top right of the map: the "LEGEND"
// button with its popover, and the zoom group. (The Bastion page has its own
// zoom group in the room chrome and no legend.)
import { buildElement } from '../dom.js';
import { markerPicture } from './tiles.js';

// [sample, title, note]; a sample is a marker picture name or a drawn badge.
export const LEGEND_ROWS = Object.freeze([
  [{ picture: 'tower' }, 'Tower', 'A tower from the Towers layer.'],
  [{ picture: 'spawn_board' }, 'Spawn', 'A spawn board from the Spawns layer.'],
  [{ picture: 'fob' }, 'Safe zone', 'A safe zone from the Safe Zones layer.'],
  [{ picture: 'warning' }, 'Ladder · vendor · vehicle · fuel', 'One glyph for all four: the layer you switched on says which it is.'],
  [{ badge: 'cluster', text: '7' }, 'Grouped features', 'Numbers group nearby features; click to inspect.'],
  [{ badge: 'weapon', text: 'W' }, 'Weapon', 'Where you place the gun. Drag to move it.'],
  [{ badge: 'target', text: 'T' }, 'Target', 'Where the shot lands. Drag to move it.'],
  [{ badge: 'area', text: '' }, 'Settlement or area', 'A settlement, industry or terrain outline.'],
  [{ badge: 'place', text: 'Aa' }, 'Place name', 'Names shown while there is room for them.'],
]);

function sample(look) {
  const holder = buildElement('span', [['class', `v2-legend-sample${look.badge ? ` is-${look.badge}` : ''}`], ['aria-hidden', 'true']]);
  if (look.picture) {
    const picture = markerPicture(look.picture);
    const img = buildElement('img', [['src', picture.src], ['alt', ''], ['draggable', false], ['decoding', 'async']]);
    if (picture.srcset) img.srcset = picture.srcset;
    holder.append(img);
  } else {
    holder.textContent = look.text;
  }
  return holder;
}

let popoverCount = 0;

// hooks: {zoomBy(direction), fit()}
export function createMapsChrome(hooks) {
  popoverCount += 1;
  const popoverId = `v2-map-legend-${popoverCount}`;
  const legendButton = buildElement('button', [
    ['type', 'button'], ['class', 'v2-map-legend-button'], ['aria-expanded', 'false'], ['aria-controls', popoverId], ['text', 'LEGEND'],
  ]);
  const rows = LEGEND_ROWS.map(([look, title, note]) => buildElement('li', [['class', 'v2-legend-row']], [
    sample(look),
    buildElement('span', [['class', 'v2-legend-text']], [
      buildElement('strong', [['text', title]]),
      buildElement('span', [['class', 'v2-legend-note'], ['text', note]]),
    ]),
  ]));
  const popover = buildElement('section', [['class', 'v2-map-legend'], ['id', popoverId], ['aria-label', 'Map legend'], ['hidden', true]], [
    buildElement('h3', [['text', 'Map legend']]),
    buildElement('ul', [['class', 'v2-legend-rows']], rows),
  ]);
  const zoomOut = buildElement('button', [['type', 'button'], ['aria-label', 'Zoom out'], ['text', '−']]);
  const zoomIn = buildElement('button', [['type', 'button'], ['aria-label', 'Zoom in'], ['text', '+']]);
  const fit = buildElement('button', [['type', 'button'], ['aria-label', 'Fit the map'], ['text', 'FIT']]);
  zoomOut.addEventListener('click', () => hooks.zoomBy(-1));
  zoomIn.addEventListener('click', () => hooks.zoomBy(1));
  fit.addEventListener('click', () => hooks.fit());
  const element = buildElement('div', [['class', 'v2-ops-mapchrome']], [
    buildElement('div', [['class', 'v2-ops-mapchrome-row']], [
      legendButton,
      buildElement('div', [['class', 'v2-map-zoom'], ['role', 'group'], ['aria-label', 'Zoom']], [zoomOut, zoomIn, fit]),
    ]),
    popover,
  ]);

  function setOpen(open) {
    popover.hidden = !open;
    legendButton.setAttribute('aria-expanded', String(open));
    legendButton.classList.toggle('is-selected', open);
  }
  legendButton.addEventListener('click', () => setOpen(popover.hidden));
  element.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || popover.hidden) return;
    event.preventDefault();
    event.stopPropagation();
    setOpen(false);
    legendButton.focus();
  });

  return { element, close: () => setOpen(false) };
}
