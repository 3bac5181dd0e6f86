// Map marker pictures: one per marker id, drawn on a 128-unit square and
// rendered at 32, 64 and 128 pixels. Squad roles sit on a cyan disc, map
// objects on an amber square, the warning on a red triangle.
import { svgDocument } from './lib.mjs';

const ivory = '#ece7da';
const ink = '#0b1013';

const stroke = (d, width = 10, colour = ivory) =>
  `<path d="${d}" fill="none" stroke="${colour}" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round"/>`;
const fill = (d, colour = ivory) => `<path d="${d}" fill="${colour}"/>`;

const roleDisc = (colour) =>
  `<circle cx="64" cy="64" r="56" fill="${ink}" fill-opacity="0.92"/>` +
  `<circle cx="64" cy="64" r="52" fill="none" stroke="${colour}" stroke-width="9"/>`;
const objectPlate = (colour) =>
  `<rect x="10" y="10" width="108" height="108" fill="${ink}" fill-opacity="0.92"/>` +
  `<rect x="14.5" y="14.5" width="99" height="99" fill="none" stroke="${colour}" stroke-width="9"/>`;

const cyan = '#62b8c1';
const amber = '#e79d3f';
const danger = '#e0695d';

const markers = {
  artillery: {
    plate: objectPlate(amber),
    glyph: stroke('M30 90C42 44 86 44 98 90', 9) + `<circle cx="98" cy="90" r="9" fill="${amber}"/>` + stroke('M30 98H98', 7),
    source: 'Drawn for TARNOCK ROOST: a firing arc ending in an impact point.',
  },
  assault: {
    plate: roleDisc(cyan),
    glyph: stroke('M38 72 64 46 90 72M38 92 64 66 90 92', 11),
    source: 'Drawn for TARNOCK ROOST: a double chevron.',
  },
  driver: {
    plate: roleDisc(cyan),
    glyph:
      `<circle cx="64" cy="64" r="28" fill="none" stroke="${ivory}" stroke-width="9"/>` +
      `<circle cx="64" cy="64" r="7" fill="${ivory}"/>` +
      stroke('M64 71V92M57 62 37 58M71 62 91 58', 8),
    source: 'Drawn for TARNOCK ROOST: a steering wheel.',
  },
  fob: {
    plate: objectPlate(amber),
    glyph: stroke('M34 98V58H94V98Z', 9) + stroke('M34 58 64 36 94 58', 9) + fill('M56 98V76H72V98Z', amber),
    source: 'Drawn for TARNOCK ROOST: a forward base shelter.',
  },
  medic: {
    plate: roleDisc(cyan),
    glyph: fill('M55 34H73V55H94V73H73V94H55V73H34V55H55Z'),
    source: 'Drawn for TARNOCK ROOST: a medical cross.',
  },
  pilot: {
    plate: roleDisc(cyan),
    glyph:
      fill('M54 58 22 50 30 60 24 66 32 66 28 74 54 72Z') +
      fill('M74 58 106 50 98 60 104 66 96 66 100 74 74 72Z') +
      `<circle cx="64" cy="65" r="11" fill="${ivory}"/>`,
    source: 'Drawn for TARNOCK ROOST: pilot wings.',
  },
  recon: {
    plate: roleDisc(cyan),
    glyph:
      stroke('M28 64C40 44 88 44 100 64 88 84 40 84 28 64Z', 8) + `<circle cx="64" cy="64" r="11" fill="${ivory}"/>`,
    source: 'Drawn for TARNOCK ROOST: an open eye.',
  },
  spawn_board: {
    plate: objectPlate(amber),
    glyph: stroke('M36 38H92V74H36Z', 8) + stroke('M64 84V100M48 100H80', 8) + stroke('M64 66V46M54 56 64 46 74 56', 7),
    source: 'Drawn for TARNOCK ROOST: a deployment board with an arrow.',
  },
  support: {
    plate: roleDisc(cyan),
    glyph: stroke('M36 60H92V92H36Z', 8) + stroke('M36 60 92 92M92 60 36 92', 5) + stroke('M48 50V36M64 50V32M80 50V36', 9),
    source: 'Drawn for TARNOCK ROOST: an ammunition crate.',
  },
  tower: {
    plate: objectPlate(amber),
    glyph: stroke('M64 46 46 100M64 46 82 100M52 82H76', 8) + stroke('M46 40C40 34 40 26 46 20M82 40C88 34 88 26 82 20', 6) + `<circle cx="64" cy="40" r="7" fill="${ivory}"/>`,
    source: 'Drawn for TARNOCK ROOST: a radio tower.',
  },
  warning: {
    plate:
      `<path d="M64 10 122 114H6Z" fill="${ink}" fill-opacity="0.92"/>` +
      `<path d="M64 20 113 108H15Z" fill="none" stroke="${danger}" stroke-width="9" stroke-linejoin="round"/>`,
    glyph: stroke('M64 48V78', 11) + `<circle cx="64" cy="94" r="6.5" fill="${ivory}"/>`,
    source: 'Drawn for TARNOCK ROOST: a warning triangle.',
  },
};

export const markerIds = Object.keys(markers);
// The ids whose vector form is stored beside the raster sizes.
export const vectorMarkerIds = ['artillery', 'fob', 'spawn_board', 'warning'];

export function markerSvg(id, size = 128) {
  const marker = markers[id];
  if (!marker) throw new Error(`no marker ${id}`);
  return svgDocument(size, size, marker.plate + marker.glyph, '0 0 128 128');
}

export function markerSource(id) {
  return markers[id].source;
}
