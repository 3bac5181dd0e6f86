// Shaded relief: a height field from noise, lit from the north-west, coloured
// by height, with contour lines. The map previews and the home backdrop are
// built on it.
import { clamp, ramp } from './lib.mjs';

// Samples `height(x, y)` (x, y in 0..1 across the width) on a width × height
// grid. Answers a Float64Array in row order.
export function heightField(width, height, sample) {
  const field = new Float64Array(width * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) field[y * width + x] = sample(x / width, y / width);
  }
  return field;
}

// Lights and colours the field into RGBA pixels.
// options: colours (ramp stops over 0..1), relief (height scale for the
// normals), light (0..1 mix of shading), contourStep, contourColour [r, g, b],
// contourAlpha, indexEvery (every n-th contour is stronger), tint(x, y, rgb)
// for a last per-pixel change.
export function shadeField(field, width, height, options) {
  const {
    colours,
    relief = 6,
    light = 0.7,
    contourStep = 0,
    contourColour = [0, 0, 0],
    contourAlpha = 0.25,
    indexEvery = 5,
    tint,
  } = options;
  const pixels = new Uint8Array(width * height * 4);
  const lx = -0.6;
  const ly = -0.6;
  const lz = 0.53;
  const at = (x, y) => field[clamp(y, 0, height - 1) * width + clamp(x, 0, width - 1)];
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const h = field[y * width + x];
      const dx = (at(x + 1, y) - at(x - 1, y)) * relief * width * 0.5;
      const dy = (at(x, y + 1) - at(x, y - 1)) * relief * width * 0.5;
      const length = Math.sqrt(dx * dx + dy * dy + 1);
      const lit = clamp((-dx * lx - dy * ly + lz) / length / 0.9);
      const shade = 1 - light + light * 1.25 * lit;
      let [r, g, b] = ramp(colours, clamp(h));
      r *= shade;
      g *= shade;
      b *= shade;
      if (contourStep > 0) {
        const band = Math.floor(h / contourStep);
        const right = Math.floor(at(x + 1, y) / contourStep);
        const down = Math.floor(at(x, y + 1) / contourStep);
        if (band !== right || band !== down) {
          const top = Math.max(band, right, down);
          const alpha = top % indexEvery === 0 ? Math.min(1, contourAlpha * 2.2) : contourAlpha;
          r += (contourColour[0] - r) * alpha;
          g += (contourColour[1] - g) * alpha;
          b += (contourColour[2] - b) * alpha;
        }
      }
      if (tint) [r, g, b] = tint(x / width, y / width, [r, g, b], h);
      const o = (y * width + x) * 4;
      pixels[o] = clamp(Math.round(r), 0, 255);
      pixels[o + 1] = clamp(Math.round(g), 0, 255);
      pixels[o + 2] = clamp(Math.round(b), 0, 255);
      pixels[o + 3] = 255;
    }
  }
  return pixels;
}

// Distance from (x, y) to a polyline.
export function distanceToPolyline(x, y, line) {
  let best = Infinity;
  for (let i = 0; i < line.length - 1; i += 1) {
    const [ax, ay] = line[i];
    const [bx, by] = line[i + 1];
    const vx = bx - ax;
    const vy = by - ay;
    const t = clamp(((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy || 1));
    const px = ax + vx * t - x;
    const py = ay + vy * t - y;
    const d = px * px + py * py;
    if (d < best) best = d;
  }
  return Math.sqrt(best);
}

// A wandering line from `start` to `end` (both [x, y] in 0..1), `steps`
// points, displaced sideways by up to `wander`.
export function wanderingLine(random, start, end, steps, wander) {
  const line = [];
  let offset = 0;
  const nx = -(end[1] - start[1]);
  const ny = end[0] - start[0];
  const n = Math.sqrt(nx * nx + ny * ny) || 1;
  for (let i = 0; i <= steps; i += 1) {
    const t = i / steps;
    offset += random.range(-1, 1) * wander;
    offset *= 0.86;
    const fade = Math.min(t, 1 - t) * 4 > 1 ? 1 : Math.min(t, 1 - t) * 4;
    line.push([start[0] + (end[0] - start[0]) * t + (nx / n) * offset * fade, start[1] + (end[1] - start[1]) * t + (ny / n) * offset * fade]);
  }
  return line;
}
