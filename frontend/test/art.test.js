// The stored pictures: formats and sizes read from the files' own headers,
// the marker index, the notices, and that the committed files are what the
// generator makes today.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { checkAgainst } from '../../scripts/art/generate.mjs';
import { decodePng } from '../../scripts/art/lib.mjs';

const frontend = join(dirname(fileURLToPath(import.meta.url)), '..');
const publicDir = join(frontend, 'public');
const read = (path) => readFileSync(join(publicDir, path));

// --- Header readers -------------------------------------------------------

function pngInfo(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'PNG signature');
  assert.equal(bytes.toString('latin1', 12, 16), 'IHDR');
  const colourTypes = { 0: 'grey', 2: 'rgb', 3: 'palette', 4: 'grey-alpha', 6: 'rgba' };
  return {
    format: 'png',
    width: bytes.readUInt32BE(16),
    height: bytes.readUInt32BE(20),
    depth: bytes[24],
    colour: colourTypes[bytes[25]],
  };
}

function webpInfo(bytes) {
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF', 'RIFF container');
  assert.equal(bytes.toString('latin1', 8, 12), 'WEBP', 'WebP form');
  assert.equal(bytes.readUInt32LE(4) + 8, bytes.length, 'RIFF size covers the file');
  const chunks = [];
  for (let offset = 12; offset + 8 <= bytes.length; ) {
    const size = bytes.readUInt32LE(offset + 4);
    chunks.push({ type: bytes.toString('latin1', offset, offset + 4), offset: offset + 8, size });
    offset += 8 + size + (size & 1);
  }
  const first = chunks[0];
  const data = bytes.subarray(first.offset);
  if (first.type === 'VP8L') {
    assert.equal(data[0], 0x2f, 'lossless signature');
    const bits = data.readUInt32LE(1);
    return {
      format: 'webp',
      lossless: true,
      width: (bits & 0x3fff) + 1,
      height: ((bits >>> 14) & 0x3fff) + 1,
      alpha: Boolean((bits >>> 28) & 1),
      chunks: chunks.map((c) => c.type),
    };
  }
  if (first.type === 'VP8X') {
    const canvas = (o) => data[o] | (data[o + 1] << 8) | (data[o + 2] << 16);
    return {
      format: 'webp',
      lossless: chunks.some((c) => c.type === 'VP8L'),
      width: canvas(4) + 1,
      height: canvas(7) + 1,
      alpha: Boolean(data[0] & 0x10),
      chunks: chunks.map((c) => c.type),
    };
  }
  assert.equal(first.type, 'VP8 ', 'simple lossy WebP');
  assert.deepEqual([...data.subarray(3, 6)], [0x9d, 0x01, 0x2a], 'key frame start code');
  return {
    format: 'webp',
    lossless: false,
    width: data.readUInt16LE(6) & 0x3fff,
    height: data.readUInt16LE(8) & 0x3fff,
    alpha: false,
    chunks: chunks.map((c) => c.type),
  };
}

function jpegInfo(bytes) {
  assert.equal(bytes.readUInt16BE(0), 0xffd8, 'JPEG start of image');
  for (let offset = 2; offset < bytes.length; ) {
    assert.equal(bytes[offset], 0xff, `JPEG marker at ${offset}`);
    const marker = bytes[offset + 1];
    const length = bytes.readUInt16BE(offset + 2);
    if (marker >= 0xc0 && marker <= 0xc2) {
      return {
        format: 'jpeg',
        progressive: marker === 0xc2,
        height: bytes.readUInt16BE(offset + 5),
        width: bytes.readUInt16BE(offset + 7),
        components: bytes[offset + 9],
      };
    }
    offset += 2 + length;
  }
  throw new Error('JPEG without a frame header');
}

const sniff = (bytes) => {
  if (bytes[0] === 0x89) return pngInfo(bytes);
  if (bytes.toString('latin1', 0, 4) === 'RIFF') return webpInfo(bytes);
  if (bytes[0] === 0xff && bytes[1] === 0xd8) return jpegInfo(bytes);
  throw new Error('unknown picture format');
};

// --- The stored tree --------------------------------------------------------

const markerIds = [
  'artillery', 'assault', 'driver', 'fob', 'medic', 'pilot', 'recon', 'spawn_board', 'support', 'tower', 'warning',
];
const vectorMarkers = ['artillery', 'fob', 'spawn_board', 'warning'];
const roleIcons = [
  'careerlevel_unranked', 'role_driver', 'role_infantry', 'role_medic', 'role_pilot', 'role_recon', 'role_support',
];
const maps = ['bakurani', 'ozeti', 'zesty'];

describe('stored pictures', () => {
  it('have the format and size their readers expect', () => {
    const expected = [
      ['tarnock-roost.png', { format: 'png', width: 512, height: 512, depth: 8, colour: 'rgba' }],
      ['visuals/tarnock-store-background.jpg', { format: 'webp', width: 1438, height: 808, alpha: true }],
      ...maps.map((id) => [`map-previews/${id}-thumb.jpg`, { format: 'jpeg', width: 480, height: 480, components: 3 }]),
      ...roleIcons.map((name) => [`role-icons/${name}.webp`, { format: 'webp', lossless: true, width: 256, height: 256 }]),
      ...markerIds.map((id) => [`map-markers/${id}.webp`, { format: 'webp', lossless: true, width: 32, height: 32 }]),
      ...markerIds.flatMap((id) =>
        [
          ['1x', 32],
          ['2x', 64],
          ['4x', 128],
        ].map(([scale, size]) => [
          `map-markers/hi/${id}@${scale}.webp`,
          { format: 'webp', lossless: true, width: size, height: size },
        ]),
      ),
    ];
    for (const [path, want] of expected) {
      const info = sniff(read(path));
      for (const [key, value] of Object.entries(want)) assert.equal(info[key], value, `${path}: ${key}`);
    }
  });

  it('keep transparency where their pages lay them over other surfaces', () => {
    const logo = decodePng(read('tarnock-roost.png'));
    const alphaAt = (x, y) => logo.data[(y * logo.width + x) * 4 + 3];
    assert.equal(alphaAt(0, 0), 0, 'logo corner is transparent');
    assert.equal(alphaAt(256, 256), 255, 'logo plate is opaque');

    const background = webpInfo(read('visuals/tarnock-store-background.jpg'));
    assert.ok(background.chunks.includes('ALPH'), 'background carries an alpha plane');
    for (const name of roleIcons) assert.ok(webpInfo(read(`role-icons/${name}.webp`)).alpha, `${name} has alpha`);
    for (const id of markerIds) assert.ok(webpInfo(read(`map-markers/${id}.webp`)).alpha, `${id} has alpha`);
  });

  it('list the high-resolution markers in hi/index.json', () => {
    const index = JSON.parse(read('map-markers/hi/index.json').toString('utf8'));
    assert.deepEqual(Object.keys(index), markerIds);
    for (const [id, entry] of Object.entries(index)) {
      const keys = vectorMarkers.includes(id) ? ['svg', 'webp', 'source'] : ['webp', 'source'];
      assert.deepEqual(Object.keys(entry), keys, `${id} members`);
      assert.deepEqual(entry.webp, { '1x': `${id}@1x.webp`, '2x': `${id}@2x.webp`, '4x': `${id}@4x.webp` });
      for (const file of Object.values(entry.webp)) assert.ok(existsSync(join(publicDir, 'map-markers/hi', file)), file);
      assert.equal(typeof entry.source, 'string');
      assert.ok(entry.source.trim().length > 0, `${id} names its source`);
      if (entry.svg) {
        assert.equal(entry.svg, `svg/${id}.svg`);
        const svg = read(`map-markers/hi/${entry.svg}`).toString('utf8');
        assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg"/);
        // Vector pictures are drawn as images, but nothing in them may run or load.
        assert.doesNotMatch(svg, /<script|\son[a-z]+=|href=|<foreignObject/i);
      }
    }
  });

  it('come with notices that say they are generated, and the previews with their sums', () => {
    for (const folder of ['visuals', 'map-previews', 'role-icons', 'map-markers']) {
      assert.match(read(`${folder}/NOTICE.txt`).toString('utf8'), /generated artwork made for TARNOCK ROOST/, folder);
    }
    const previewNotice = read('map-previews/NOTICE.txt').toString('utf8');
    for (const id of maps) {
      const sum = createHash('sha256').update(read(`map-previews/${id}-thumb.jpg`)).digest('hex');
      assert.ok(previewNotice.includes(`SHA-256 ${sum}  ${id}-thumb.jpg`), `${id} sum in the notice`);
    }
    const top = readFileSync(join(frontend, '..', 'NOTICE'), 'utf8');
    assert.match(top, /generated artwork/i);
    assert.match(top, /SIL Open\s+Font\s+License/);
    assert.match(top, /fonts\/IBMPlex-LICENSE\.txt/);
  });

  it('are exactly what the generator makes', () => {
    assert.deepEqual(checkAgainst(publicDir), [], 'run node scripts/art/generate.mjs and commit its output');
  });
});
