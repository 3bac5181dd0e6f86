// The product mark and the logo built on it. The mark's geometry is the one
// the states module draws inline (frontend/src/states.js `productMark`): a
// ring with four compass ticks, the initial T and an underline, in a 108-unit
// square.
import { svgDocument } from './lib.mjs';

export const markParts = {
  ring: { cx: 54, cy: 54, r: 40, width: 3 },
  ticks: 'M54 4v20M54 84v20M4 54h20M84 54h20',
  initial: '34 38 74 38 54 38 54 71',
  underline: 'M39 83h30',
};

// The 512 × 512 logo: the mark in amber and ivory on a dark square plate with
// chamfered corners; outside the plate the picture is transparent.
export function logoSvg() {
  const body =
    '<defs>' +
    '<linearGradient id="plate" x1="0" y1="0" x2="1" y2="1">' +
    '<stop offset="0" stop-color="#161d20"/><stop offset="1" stop-color="#080b0d"/></linearGradient>' +
    '<radialGradient id="glow" cx="0.5" cy="0.5" r="0.5">' +
    '<stop offset="0" stop-color="#e79d3f" stop-opacity="0.16"/>' +
    '<stop offset="1" stop-color="#e79d3f" stop-opacity="0"/></radialGradient>' +
    '</defs>' +
    '<path d="M40 24H472L488 40V472L472 488H40L24 472V40Z" fill="url(#plate)"/>' +
    '<path d="M40.5 24.5H471.5L487.5 40.5V471.5L471.5 487.5H40.5L24.5 471.5V40.5Z" fill="none" ' +
    'stroke="#ece7da" stroke-opacity="0.13" stroke-width="3"/>' +
    '<path d="M42 28H470" fill="none" stroke="#e79d3f" stroke-width="6"/>' +
    '<circle cx="256" cy="256" r="210" fill="url(#glow)"/>' +
    '<g transform="translate(256 256) scale(4.3) translate(-54 -54)" fill="none">' +
    '<circle cx="54" cy="54" r="40" stroke="#e79d3f" stroke-width="3.4"/>' +
    `<path d="${markParts.ticks}" stroke="#e79d3f" stroke-width="3.4" stroke-linecap="square"/>` +
    `<polyline points="${markParts.initial}" stroke="#ece7da" stroke-width="7.5" stroke-linecap="round" stroke-linejoin="round"/>` +
    `<path d="${markParts.underline}" stroke="#e79d3f" stroke-width="5.5" stroke-linecap="round"/>` +
    '</g>';
  return svgDocument(512, 512, body);
}
