// The unranked career badge and the six role icons of the intelligence
// page's progression tabs: 256 × 256, an emblem on a chamfered dark plate,
// transparent outside it.
import { svgDocument } from './lib.mjs';

const ivory = '#ece7da';
const amber = '#e79d3f';
const muted = '#68716f';

const line = (d, colour = ivory, width = 12) =>
  `<path d="${d}" fill="none" stroke="${colour}" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round"/>`;
const solid = (d, colour) => `<path d="${d}" fill="${colour}"/>`;
const ring = (cx, cy, r, colour = ivory, width = 12) =>
  `<circle cx="${cx}" cy="${cy}" r="${r}" fill="none" stroke="${colour}" stroke-width="${width}"/>`;

const emblems = {
  careerlevel_unranked:
    line('M128 62 184 84V136C184 168 160 190 128 202 96 190 72 168 72 136V84Z', muted, 10) +
    line('M104 132H152', muted, 12) +
    `<circle cx="128" cy="104" r="7" fill="${muted}"/>`,
  role_infantry:
    line('M76 150C76 106 98 82 128 82 158 82 180 106 180 150Z', ivory, 12) +
    line('M60 150H196', amber, 12) +
    line('M98 150V170C98 184 112 192 128 192 144 192 158 184 158 170V150', ivory, 10) +
    line('M100 116H156', ivory, 8),
  role_medic: solid('M110 66H146V110H190V146H146V190H110V146H66V110H110Z', amber) + line('M110 66H146V110H190V146H146V190H110V146H66V110H110Z', ivory, 6),
  role_recon:
    ring(94, 150, 30) +
    ring(162, 150, 30) +
    line('M124 150H132', ivory, 12) +
    line('M74 126 92 78H112L118 120M182 126 164 78H144L138 120', ivory, 10) +
    `<circle cx="94" cy="150" r="10" fill="${amber}"/><circle cx="162" cy="150" r="10" fill="${amber}"/>`,
  role_support:
    line('M72 114H184V190H72Z', ivory, 10) +
    line('M72 114 184 190M184 114 72 190', muted, 7) +
    line('M72 114H184', amber, 10) +
    line('M96 98V66M128 98V60M160 98V66', amber, 14),
  role_driver:
    ring(128, 128, 56) +
    `<circle cx="128" cy="128" r="14" fill="${amber}"/>` +
    line('M128 142V184M114 124 74 116M142 124 182 116', ivory, 12),
  role_pilot:
    solid('M112 112 40 96 56 112 44 124 62 124 52 138 112 138Z', ivory) +
    solid('M144 112 216 96 200 112 212 124 194 124 204 138 144 138Z', ivory) +
    `<circle cx="128" cy="125" r="22" fill="${amber}"/>` +
    line('M128 160V186', ivory, 10),
};

export const roleIconNames = Object.keys(emblems);

export function roleIconSvg(name) {
  const emblem = emblems[name];
  if (!emblem) throw new Error(`no role icon ${name}`);
  const accent = name === 'careerlevel_unranked' ? muted : amber;
  const body =
    '<defs><linearGradient id="plate" x1="0" y1="0" x2="1" y2="1">' +
    '<stop offset="0" stop-color="#171e21"/><stop offset="1" stop-color="#0b0f11"/></linearGradient></defs>' +
    '<path d="M36 16H220L240 36V220L220 240H36L16 220V36Z" fill="url(#plate)"/>' +
    '<path d="M36.5 17.5H219.5L238.5 36.5V219.5L219.5 238.5H36.5L17.5 219.5V36.5Z" fill="none" stroke="#ece7da" stroke-opacity="0.14" stroke-width="3"/>' +
    `<path d="M38 20H218" stroke="${accent}" stroke-width="5"/>` +
    emblem;
  return svgDocument(256, 256, body);
}
