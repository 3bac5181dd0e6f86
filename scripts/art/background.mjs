// The home page's backdrop (1438 × 808): a dark relief table with contour
// lines, a planning grid, a route in amber and a squad track in cyan. It has
// an alpha channel: the left edge and the bottom fade out so the page's ink
// shows through behind the text column.
import { clamp, fbm, mix, num, perlin, pngDataUri, rng, smoothPath, smoothstep, svgDocument } from './lib.mjs';
import { heightField, shadeField, wanderingLine } from './terrain.mjs';

export const backgroundWidth = 1438;
export const backgroundHeight = 808;

export function backgroundSvg() {
  const width = backgroundWidth;
  const height = backgroundHeight;
  const noise = perlin(53);
  const random = rng(0x5707e);
  const field = heightField(width, height, (x, y) => {
    const ridge = 1 - Math.abs(fbm(noise, x * 2.1 + 4, y * 2.1 + 1, 5));
    return clamp(0.15 + 0.5 * ridge * ridge + 0.3 * fbm(noise, x * 1.2 + 20, y * 1.2 + 30, 3));
  });
  const pixels = shadeField(field, width, height, {
    colours: [
      [0, [10, 14, 16]],
      [0.5, [22, 29, 31]],
      [0.8, [36, 42, 42]],
      [1, [52, 56, 52]],
    ],
    relief: 0.12,
    light: 0.75,
    contourStep: 0.035,
    contourColour: [150, 150, 138],
    contourAlpha: 0.16,
    indexEvery: 4,
    tint: (x, y, rgb) => {
      // A warm haze over the upper right, where the light comes from.
      const glow = smoothstep(0.75, 0, Math.sqrt((x - 0.78) ** 2 + (y - 0.08) ** 2));
      return [mix(rgb[0], 70, glow * 0.35), mix(rgb[1], 50, glow * 0.3), mix(rgb[2], 26, glow * 0.25)];
    },
  });

  let grid = '';
  for (let x = 0; x <= width; x += 72) grid += `M${x} 0V${height}`;
  for (let y = 26; y <= height; y += 72) grid += `M0 ${y}H${width}`;

  const route = wanderingLine(random, [0.38, 0.5], [0.96, 0.16], 9, 0.03).map(([x, y]) => [x * width, y * width]);
  const track = wanderingLine(random, [0.52, 0.54], [0.9, 0.4], 8, 0.02).map(([x, y]) => [x * width, y * width]);
  const waypoints = route
    .filter((_, i) => i % 3 === 0)
    .map(
      ([x, y]) =>
        `<rect x="${num(x - 6)}" y="${num(y - 6)}" width="12" height="12" transform="rotate(45 ${num(x)} ${num(y)})" fill="#080b0d" stroke="#e79d3f" stroke-width="2"/>`,
    )
    .join('');
  const end = route[route.length - 1];

  const body =
    '<defs>' +
    '<linearGradient id="fade-x" x1="0" y1="0" x2="1" y2="0">' +
    '<stop offset="0" stop-color="#fff" stop-opacity="0.05"/>' +
    '<stop offset="0.34" stop-color="#fff" stop-opacity="0.55"/>' +
    '<stop offset="0.6" stop-color="#fff" stop-opacity="1"/></linearGradient>' +
    '<linearGradient id="fade-y" x1="0" y1="0" x2="0" y2="1">' +
    '<stop offset="0.7" stop-color="#fff" stop-opacity="1"/>' +
    '<stop offset="1" stop-color="#fff" stop-opacity="0.35"/></linearGradient>' +
    '<mask id="fade-mask" maskUnits="userSpaceOnUse" x="0" y="0" width="100%" height="100%">' +
    `<rect width="${width}" height="${height}" fill="url(#fade-x)"/></mask>` +
    '<mask id="fade-mask-y" maskUnits="userSpaceOnUse" x="0" y="0" width="100%" height="100%">' +
    `<rect width="${width}" height="${height}" fill="url(#fade-y)"/></mask>` +
    '<radialGradient id="vignette" cx="0.7" cy="0.35" r="0.85">' +
    '<stop offset="0.45" stop-color="#080b0d" stop-opacity="0"/>' +
    '<stop offset="1" stop-color="#080b0d" stop-opacity="0.75"/></radialGradient>' +
    '</defs>' +
    '<g mask="url(#fade-mask-y)"><g mask="url(#fade-mask)">' +
    `<image width="${width}" height="${height}" xlink:href="${pngDataUri(width, height, pixels)}"/>` +
    `<path d="${grid}" stroke="#ece7da" stroke-opacity="0.06" stroke-width="1" fill="none"/>` +
    `<rect width="${width}" height="${height}" fill="url(#vignette)"/>` +
    `<path d="${smoothPath(track)}" fill="none" stroke="#62b8c1" stroke-opacity="0.45" stroke-width="2" stroke-dasharray="3 7" stroke-linecap="round"/>` +
    `<path d="${smoothPath(route)}" fill="none" stroke="#e79d3f" stroke-opacity="0.22" stroke-width="9"/>` +
    `<path d="${smoothPath(route)}" fill="none" stroke="#e79d3f" stroke-opacity="0.85" stroke-width="2.2" stroke-dasharray="14 8"/>` +
    waypoints +
    `<circle cx="${num(end[0])}" cy="${num(end[1])}" r="22" fill="none" stroke="#e79d3f" stroke-opacity="0.6" stroke-width="2"/>` +
    `<circle cx="${num(end[0])}" cy="${num(end[1])}" r="5" fill="#ffb75a"/>` +
    '</g></g>';
  return svgDocument(width, height, body);
}
