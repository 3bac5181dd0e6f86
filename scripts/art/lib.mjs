// Shared tools of the artwork generator: a seeded random source, gradient
// noise, PNG encoding and decoding, and the calls to the Debian tools that
// turn SVG into the stored formats (rsvg-convert, cwebp, cjpeg).
//
// Everything here must give the same bytes on every run: random numbers come
// from a seed, the noise uses only exact arithmetic (no Math.sin), and the
// tools are called with fixed options and no metadata.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync, inflateSync } from 'node:zlib';

// mulberry32: small, fast and fully determined by its 32-bit seed.
export function rng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.range = (lo, hi) => lo + (hi - lo) * next();
  next.int = (lo, hi) => Math.floor(next.range(lo, hi + 1));
  next.pick = (list) => list[Math.floor(next() * list.length)];
  return next;
}

const gradients = [
  [1, 0],
  [-1, 0],
  [0, 1],
  [0, -1],
  [Math.SQRT1_2, Math.SQRT1_2],
  [-Math.SQRT1_2, Math.SQRT1_2],
  [Math.SQRT1_2, -Math.SQRT1_2],
  [-Math.SQRT1_2, -Math.SQRT1_2],
];

// 2-D gradient noise in about -1..1.
export function perlin(seed) {
  const random = rng(seed);
  const perm = new Uint8Array(512);
  const base = Array.from({ length: 256 }, (_, i) => i);
  for (let i = 255; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [base[i], base[j]] = [base[j], base[i]];
  }
  for (let i = 0; i < 512; i += 1) perm[i] = base[i & 255];
  const fade = (t) => t * t * t * (t * (t * 6 - 15) + 10);
  const dot = (hash, x, y) => {
    const g = gradients[hash & 7];
    return g[0] * x + g[1] * y;
  };
  return (x, y) => {
    const xf = Math.floor(x);
    const yf = Math.floor(y);
    const xi = xf & 255;
    const yi = yf & 255;
    const dx = x - xf;
    const dy = y - yf;
    const u = fade(dx);
    const v = fade(dy);
    const aa = perm[perm[xi] + yi];
    const ab = perm[perm[xi] + yi + 1];
    const ba = perm[perm[xi + 1] + yi];
    const bb = perm[perm[xi + 1] + yi + 1];
    const x1 = dot(aa, dx, dy) + u * (dot(ba, dx - 1, dy) - dot(aa, dx, dy));
    const x2 = dot(ab, dx, dy - 1) + u * (dot(bb, dx - 1, dy - 1) - dot(ab, dx, dy - 1));
    return (x1 + v * (x2 - x1)) * 1.4;
  };
}

// Fractal sum of `octaves` layers of noise, normalised to about -1..1.
export function fbm(noise, x, y, octaves = 5, gain = 0.5) {
  let sum = 0;
  let amplitude = 1;
  let total = 0;
  let frequency = 1;
  for (let i = 0; i < octaves; i += 1) {
    sum += amplitude * noise(x * frequency, y * frequency);
    total += amplitude;
    amplitude *= gain;
    frequency *= 2;
  }
  return sum / total;
}

export const clamp = (value, lo = 0, hi = 1) => (value < lo ? lo : value > hi ? hi : value);
export const mix = (a, b, t) => a + (b - a) * t;
export const smoothstep = (lo, hi, x) => {
  const t = clamp((x - lo) / (hi - lo));
  return t * t * (3 - 2 * t);
};

// Colour ramp lookup: stops are [position, [r, g, b]] in ascending order.
export function ramp(stops, t) {
  if (t <= stops[0][0]) return stops[0][1];
  for (let i = 1; i < stops.length; i += 1) {
    if (t <= stops[i][0]) {
      const [p0, c0] = stops[i - 1];
      const [p1, c1] = stops[i];
      const k = (t - p0) / (p1 - p0);
      return [mix(c0[0], c1[0], k), mix(c0[1], c1[1], k), mix(c0[2], c1[2], k)];
    }
  }
  return stops[stops.length - 1][1];
}

// Numbers in SVG text: two decimals at most, no trailing zeros.
export function num(value) {
  const text = (Math.round(value * 100) / 100).toFixed(2);
  return text.replace(/\.?0+$/, '') || '0';
}

export function points(list) {
  return list.map(([x, y]) => `${num(x)} ${num(y)}`).join(' ');
}

// A smooth path through the points (Catmull-Rom as cubic Béziers).
export function smoothPath(list) {
  if (list.length < 2) return '';
  let d = `M${num(list[0][0])} ${num(list[0][1])}`;
  for (let i = 0; i < list.length - 1; i += 1) {
    const p0 = list[Math.max(0, i - 1)];
    const p1 = list[i];
    const p2 = list[i + 1];
    const p3 = list[Math.min(list.length - 1, i + 2)];
    const c1 = [p1[0] + (p2[0] - p0[0]) / 6, p1[1] + (p2[1] - p0[1]) / 6];
    const c2 = [p2[0] - (p3[0] - p1[0]) / 6, p2[1] - (p3[1] - p1[1]) / 6];
    d += `C${num(c1[0])} ${num(c1[1])} ${num(c2[0])} ${num(c2[1])} ${num(p2[0])} ${num(p2[1])}`;
  }
  return d;
}

export function svgDocument(width, height, body, viewBox = `0 0 ${width} ${height}`) {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" ` +
    `width="${width}" height="${height}" viewBox="${viewBox}">${body}</svg>\n`
  );
}

// --- PNG ---------------------------------------------------------------

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// RGBA, 8 bits per sample, no filtering (the tools re-encode it anyway).
export function encodePng(width, height, rgba) {
  const stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y += 1) {
    raw[y * (stride + 1)] = 0;
    Buffer.from(rgba.buffer, rgba.byteOffset + y * stride, stride).copy(raw, y * (stride + 1) + 1);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 6 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Decodes the 8-bit RGBA or RGB, non-interlaced PNGs that rsvg-convert writes.
export function decodePng(buffer) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 4;
  const data = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('latin1', offset + 4, offset + 8);
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 6 && body[9] !== 2)) {
        throw new Error('decodePng: only 8-bit RGB(A) non-interlaced pictures are read');
      }
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = new Uint8Array(width * height * 4);
  const line = new Uint8Array(stride);
  const previous = new Uint8Array(stride);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const source = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i += 1) {
      const left = i >= channels ? line[i - channels] : 0;
      const up = previous[i];
      const upLeft = i >= channels ? previous[i - channels] : 0;
      let predictor = 0;
      if (filter === 1) predictor = left;
      else if (filter === 2) predictor = up;
      else if (filter === 3) predictor = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        predictor = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      line[i] = (source[i] + predictor) & 0xff;
    }
    for (let x = 0; x < width; x += 1) {
      const o = (y * width + x) * 4;
      out[o] = line[x * channels];
      out[o + 1] = line[x * channels + 1];
      out[o + 2] = line[x * channels + 2];
      out[o + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    previous.set(line);
  }
  return { width, height, data: out };
}

export function pngDataUri(width, height, rgba) {
  return `data:image/png;base64,${encodePng(width, height, rgba).toString('base64')}`;
}

// --- Tools ---------------------------------------------------------------

let scratch;
let counter = 0;
function scratchFile(extension) {
  scratch ??= mkdtempSync(join(tmpdir(), 'roost-art-'));
  counter += 1;
  return join(scratch, `${counter}.${extension}`);
}

export function cleanScratch() {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
  scratch = undefined;
}

function run(tool, args) {
  try {
    execFileSync(tool, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (error) {
    const detail = error.stderr ? String(error.stderr).trim() : error.message;
    throw new Error(`${tool} failed: ${detail}`);
  }
}

export function renderSvg(svgText, width, height) {
  const input = scratchFile('svg');
  const output = scratchFile('png');
  writeFileSync(input, svgText);
  run('rsvg-convert', ['--width', String(width), '--height', String(height), '--format', 'png', '--output', output, input]);
  return readFileSync(output);
}

export function webpLossless(png) {
  const input = scratchFile('png');
  const output = scratchFile('webp');
  writeFileSync(input, png);
  run('cwebp', ['-quiet', '-lossless', '-z', '9', '-exact', '-metadata', 'none', input, '-o', output]);
  return readFileSync(output);
}

// `method` trades time for size; at 6 a small picture with alpha takes cwebp
// many times longer than at 4 and often comes out no smaller.
export function webpLossy(png, quality = 82, method = 6) {
  const input = scratchFile('png');
  const output = scratchFile('webp');
  writeFileSync(input, png);
  run('cwebp', ['-quiet', '-q', String(quality), '-alpha_q', '100', '-m', String(method), '-metadata', 'none', input, '-o', output]);
  return readFileSync(output);
}

// JPEG has no alpha: the picture is laid on `background` first.
export function jpeg(png, quality = 86, background = [8, 11, 13]) {
  const { width, height, data } = decodePng(png);
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`, 'latin1');
  const pixels = Buffer.alloc(width * height * 3);
  for (let i = 0, j = 0; i < data.length; i += 4, j += 3) {
    const a = data[i + 3] / 255;
    for (let c = 0; c < 3; c += 1) pixels[j + c] = Math.round(data[i + c] * a + background[c] * (1 - a));
  }
  const input = scratchFile('ppm');
  const output = scratchFile('jpg');
  writeFileSync(input, Buffer.concat([header, pixels]));
  run('cjpeg', ['-quality', String(quality), '-optimize', '-progressive', '-outfile', output, input]);
  return readFileSync(output);
}

export function sha256(buffer) {
  return createHash('sha256').update(buffer).digest('hex');
}
