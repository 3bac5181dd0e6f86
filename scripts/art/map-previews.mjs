// Preview pictures of the three maps (480 × 480): shaded relief with the
// map's river, roads and settlements drawn over it and the map grid on top.
// Each map has its own seed, so a preview never changes between runs.
import { clamp, fbm, mix, num, perlin, pngDataUri, rng, smoothPath, smoothstep, svgDocument } from './lib.mjs';
import { distanceToPolyline, heightField, shadeField, wanderingLine } from './terrain.mjs';

export const previewSize = 480;

function settlement(random, cx, cy, radius, count, angle, size = 1) {
  let rects = '';
  for (let i = 0; i < count; i += 1) {
    const a = random.range(0, 1);
    const r = radius * Math.sqrt(a);
    const gx = Math.round((random.range(-1, 1) * r) / 9) * 9;
    const gy = Math.round((random.range(-1, 1) * r) / 9) * 9;
    const w = random.range(4, 8) * size;
    const h = random.range(3.5, 6.5) * size;
    const shade = random.pick(['#c9c1ae', '#b4ab98', '#d8d0bd', '#a79f8d']);
    rects += `<rect x="${num(gx - w / 2)}" y="${num(gy - h / 2)}" width="${num(w)}" height="${num(h)}" fill="${shade}"/>`;
  }
  return `<g transform="translate(${num(cx)} ${num(cy)}) rotate(${num(angle)})" fill-opacity="0.9">${rects}</g>`;
}

function road(line, width = 2.6) {
  const d = smoothPath(line.map(([x, y]) => [x * previewSize, y * previewSize]));
  return (
    `<path d="${d}" fill="none" stroke="#1d201b" stroke-opacity="0.55" stroke-width="${num(width + 2.2)}" stroke-linecap="round"/>` +
    `<path d="${d}" fill="none" stroke="#d6c9a2" stroke-width="${num(width)}" stroke-linecap="round"/>`
  );
}

function river(line, width) {
  const d = smoothPath(line.map(([x, y]) => [x * previewSize, y * previewSize]));
  return (
    `<path d="${d}" fill="none" stroke="#2b3a37" stroke-opacity="0.7" stroke-width="${num(width + 5)}" stroke-linecap="round"/>` +
    `<path d="${d}" fill="none" stroke="#4f6f78" stroke-width="${num(width)}" stroke-linecap="round"/>` +
    `<path d="${d}" fill="none" stroke="#7c9ca2" stroke-opacity="0.45" stroke-width="${num(width / 3)}" stroke-linecap="round"/>`
  );
}

function grid() {
  let d = '';
  for (let i = 1; i < 8; i += 1) {
    const p = num((i * previewSize) / 8);
    d += `M${p} 0V${previewSize}M0 ${p}H${previewSize}`;
  }
  return (
    `<path d="${d}" stroke="#ece7da" stroke-opacity="0.16" stroke-width="1" fill="none"/>` +
    `<rect x="1" y="1" width="${previewSize - 2}" height="${previewSize - 2}" fill="none" stroke="#ece7da" stroke-opacity="0.3" stroke-width="2"/>`
  );
}

function fields(random, count, area) {
  let shapes = '';
  for (let i = 0; i < count; i += 1) {
    const x = random.range(area[0], area[2]) * previewSize;
    const y = random.range(area[1], area[3]) * previewSize;
    const w = random.range(18, 46);
    const h = random.range(14, 34);
    const colour = random.pick(['#7f8a55', '#9a9561', '#6d7a4d', '#a39a6a']);
    shapes += `<rect x="${num(x)}" y="${num(y)}" width="${num(w)}" height="${num(h)}" fill="${colour}" fill-opacity="0.28" transform="rotate(${num(random.range(-14, 14))} ${num(x)} ${num(y)})"/>`;
  }
  return shapes;
}

const maps = {
  bakurani() {
    const random = rng(0xba4a);
    const noise = perlin(11);
    const riverLine = wanderingLine(random, [0.28, -0.05], [0.82, 1.05], 22, 0.05);
    const field = heightField(previewSize, previewSize, (x, y) => {
      let h = 0.5 + 0.42 * fbm(noise, x * 3.2 + 7, y * 3.2 + 3, 5);
      h += 0.18 * (x - 0.5);
      const d = distanceToPolyline(x, y, riverLine);
      h -= 0.2 * smoothstep(0.09, 0, d);
      return clamp(h);
    });
    const pixels = shadeField(field, previewSize, previewSize, {
      colours: [
        [0.15, [52, 64, 50]],
        [0.42, [84, 98, 64]],
        [0.62, [112, 116, 80]],
        [0.85, [142, 136, 104]],
        [1, [168, 162, 138]],
      ],
      relief: 0.16,
      light: 0.55,
      contourStep: 0.045,
      contourColour: [30, 34, 26],
      contourAlpha: 0.22,
    });
    const roadA = wanderingLine(random, [-0.05, 0.62], [1.05, 0.38], 14, 0.03);
    const roadB = wanderingLine(random, [0.5, 0.52], [0.46, 1.05], 10, 0.03);
    const overlay =
      fields(random, 26, [0.05, 0.1, 0.9, 0.9]) +
      river(riverLine, 7) +
      road(roadA) +
      road(roadB, 2) +
      settlement(random, 0.5 * previewSize, 0.52 * previewSize, 40, 46, -12) +
      settlement(random, 0.16 * previewSize, 0.6 * previewSize, 22, 16, 8) +
      settlement(random, 0.84 * previewSize, 0.36 * previewSize, 26, 20, -20);
    return { pixels, overlay };
  },

  ozeti() {
    const random = rng(0x07e7);
    const noise = perlin(23);
    const lake = [0.36, 0.62];
    const field = heightField(previewSize, previewSize, (x, y) => {
      const ridge = 1 - Math.abs(fbm(noise, x * 2.4 + 1, y * 2.4 + 9, 5, 0.5));
      let h = 0.08 + 0.9 * ridge * ridge * ridge;
      const dx = x - lake[0];
      const dy = (y - lake[1]) * 1.5;
      h = mix(h, 0.08, smoothstep(0.16, 0.05, Math.sqrt(dx * dx + dy * dy)));
      return clamp(h);
    });
    const pixels = shadeField(field, previewSize, previewSize, {
      colours: [
        [0.1, [44, 58, 56]],
        [0.35, [70, 82, 66]],
        [0.6, [104, 104, 90]],
        [0.8, [142, 138, 126]],
        [0.92, [196, 196, 190]],
        [1, [226, 226, 222]],
      ],
      relief: 0.1,
      light: 0.7,
      contourStep: 0.06,
      contourColour: [24, 28, 28],
      contourAlpha: 0.2,
      tint: (x, y, rgb, h) => {
        const dx = x - lake[0];
        const dy = (y - lake[1]) * 1.5;
        const water = smoothstep(0.085, 0.06, Math.sqrt(dx * dx + dy * dy));
        return [mix(rgb[0], 62, water), mix(rgb[1], 92, water), mix(rgb[2], 104, water)];
      },
    });
    const serpentine = [
      [0.0, 0.88],
      [0.18, 0.8],
      [0.3, 0.84],
      [0.52, 0.72],
      [0.46, 0.6],
      [0.6, 0.52],
      [0.54, 0.4],
      [0.7, 0.3],
      [0.66, 0.18],
      [0.82, 0.1],
      [1.02, 0.06],
    ];
    const overlay =
      river(wanderingLine(random, [0.36, 0.68], [0.08, 1.05], 12, 0.04), 4) +
      road(serpentine, 2.2) +
      settlement(random, 0.2 * previewSize, 0.8 * previewSize, 20, 14, 18) +
      settlement(random, 0.62 * previewSize, 0.5 * previewSize, 12, 7, -30, 0.8);
    return { pixels, overlay };
  },

  zesty() {
    const random = rng(0x2e57);
    const noise = perlin(37);
    const riverLine = wanderingLine(random, [-0.05, 0.5], [1.05, 0.56], 24, 0.035);
    const field = heightField(previewSize, previewSize, (x, y) => {
      const valley = Math.abs(y - 0.52) * 1.5;
      let h = 0.18 + valley * 0.9 + 0.3 * fbm(noise, x * 3 + 5, y * 3 + 2, 5);
      const d = distanceToPolyline(x, y, riverLine);
      h -= 0.12 * smoothstep(0.06, 0, d);
      return clamp(h);
    });
    const pixels = shadeField(field, previewSize, previewSize, {
      colours: [
        [0.12, [58, 66, 56]],
        [0.35, [86, 92, 70]],
        [0.6, [108, 112, 84]],
        [0.85, [132, 130, 106]],
        [1, [156, 152, 132]],
      ],
      relief: 0.16,
      light: 0.7,
      contourStep: 0.05,
      contourColour: [28, 30, 26],
      contourAlpha: 0.2,
      tint: (x, y, rgb) => {
        const urban = smoothstep(0.3, 0.08, Math.abs(x - 0.5)) * smoothstep(0.22, 0.06, Math.abs(y - 0.52));
        return [mix(rgb[0], 104, urban * 0.5), mix(rgb[1], 104, urban * 0.5), mix(rgb[2], 100, urban * 0.5)];
      },
    });
    const rail = [
      [-0.05, 0.4],
      [0.3, 0.41],
      [0.62, 0.43],
      [1.05, 0.45],
    ];
    const railPath = smoothPath(rail.map(([x, y]) => [x * previewSize, y * previewSize]));
    const overlay =
      river(riverLine, 9) +
      `<path d="${railPath}" fill="none" stroke="#202320" stroke-width="4"/>` +
      `<path d="${railPath}" fill="none" stroke="#b9b4a4" stroke-width="1.6" stroke-dasharray="6 4"/>` +
      road(wanderingLine(random, [0.5, -0.05], [0.52, 1.05], 12, 0.02), 2.8) +
      road(wanderingLine(random, [-0.05, 0.64], [1.05, 0.66], 12, 0.02), 2.2) +
      settlement(random, 0.42 * previewSize, 0.46 * previewSize, 46, 60, 2) +
      settlement(random, 0.6 * previewSize, 0.62 * previewSize, 44, 56, -4) +
      settlement(random, 0.78 * previewSize, 0.44 * previewSize, 24, 22, 6, 1.4) +
      settlement(random, 0.2 * previewSize, 0.6 * previewSize, 20, 14, -10);
    return { pixels, overlay };
  },
};

export const mapIds = Object.keys(maps);

export function mapPreviewSvg(id) {
  const { pixels, overlay } = maps[id]();
  const body =
    `<image width="${previewSize}" height="${previewSize}" xlink:href="${pngDataUri(previewSize, previewSize, pixels)}"/>` +
    overlay +
    grid();
  return svgDocument(previewSize, previewSize, body);
}
