// The stored pictures: formats and sizes read from the files' own headers,
// the marker index, the catalog renders and their manifest, and the notices.
// That the committed files are what the generator makes today is checked by
// `scripts/art/generate.mjs --check`, a suite of its own (frontend_art): it
// runs the picture tools nearly three hundred times.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { decodePng } from '../../scripts/art/lib.mjs';
import { chooseRenderItems } from '../../scripts/art/renders.mjs';
import { filterRenderManifest } from '../src/experience/catalog-data.js';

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
      ['tarnock-roost-84.png', { format: 'png', width: 84, height: 84, depth: 8, colour: 'rgba' }],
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
    for (const name of ['tarnock-roost.png', 'tarnock-roost-84.png']) {
      const logo = decodePng(read(name));
      const alphaAt = (x, y) => logo.data[(y * logo.width + x) * 4 + 3];
      assert.equal(alphaAt(0, 0), 0, `${name}: logo corner is transparent`);
      assert.equal(alphaAt(logo.width / 2, logo.height / 2), 255, `${name}: logo plate is opaque`);
    }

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
});

// --- Catalog renders ------------------------------------------------------------

const renderSections = { attachments: 37, gear: 1, vehicles: 22, weapons: 34 };
const sectionTabs = { attachments: 'attachments', gear: 'equipment', vehicles: 'vehicles', weapons: 'weapons' };

// Member names in the order the file writes them (JSON.parse would move
// index-like names to the front).
function manifestKeys(text) {
  return [...text.matchAll(/^\s*("(?:[^"\\]|\\.)*")\s*:/gm)].map((match) => JSON.parse(match[1]));
}

// Alpha plane of a WebP, decoded by dwebp (from the same package as cwebp).
function webpAlpha(path) {
  const pam = execFileSync('dwebp', ['-quiet', '-pam', join(publicDir, path), '-o', '-'], { maxBuffer: 1 << 24 });
  const end = pam.indexOf('ENDHDR\n') + 7;
  const header = pam.toString('latin1', 0, end);
  const width = Number(/WIDTH (\d+)/.exec(header)[1]);
  const height = Number(/HEIGHT (\d+)/.exec(header)[1]);
  assert.match(header, /DEPTH 4/);
  return { width, height, at: (x, y) => pam[end + (y * width + x) * 4 + 3], pam, end };
}

describe('catalog renders', () => {
  const manifestText = read('catalog-renders/manifest.json').toString('utf8');
  const manifest = JSON.parse(manifestText);
  const catalog = storedCatalog();

  it('are listed in a manifest of 94 members in ascending key order, each naming its own stored file', () => {
    const keys = manifestKeys(manifestText);
    assert.equal(keys.length, 94);
    assert.deepEqual(Object.keys(manifest).sort(), [...keys].sort(), 'no member written twice');
    assert.deepEqual(keys, [...keys].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)), 'ascending order');
    const counts = {};
    const slugs = new Map(catalog.items.map((item) => [item.slug, item]));
    for (const key of keys) {
      assert.match(key, /^[a-z0-9][a-z0-9-]{0,127}$/, key);
      const match = /^\/catalog-renders\/([a-z]+)\/([a-z0-9-]+)\.webp$/.exec(manifest[key]);
      assert.ok(match, `${key}: ${manifest[key]}`);
      const [, section, name] = match;
      assert.ok(section in renderSections, `${key}: section ${section}`);
      assert.equal(name, key, 'file name equals the key');
      assert.ok(existsSync(join(publicDir, manifest[key].slice(1))), `${manifest[key]} is stored`);
      assert.equal(slugs.get(key)?.tab, sectionTabs[section], `${key} is a catalog item of the ${section} section`);
      counts[section] = (counts[section] ?? 0) + 1;
    }
    assert.deepEqual(counts, renderSections);
    // Nothing stored beside the listed renders.
    const stored = Object.keys(renderSections).flatMap((section) =>
      readdirSync(join(publicDir, 'catalog-renders', section)).map((file) => `/catalog-renders/${section}/${file}`),
    );
    assert.deepEqual(stored.sort(), Object.values(manifest).sort());
    // The shell's reader keeps every member.
    assert.deepEqual({ ...filterRenderManifest(manifest) }, manifest);
  });

  it('are WebP pictures with an alpha channel, cut out of a transparent ground', () => {
    for (const path of Object.values(manifest)) {
      const file = path.slice(1);
      const info = webpInfo(read(file));
      assert.equal(info.width, 512, `${file} width`);
      assert.equal(info.height, 256, `${file} height`);
      assert.ok(info.alpha && info.chunks.includes('ALPH'), `${file} carries an alpha plane`);
      const alpha = webpAlpha(file);
      for (const [x, y] of [[0, 0], [511, 0], [0, 255], [511, 255]]) assert.equal(alpha.at(x, y), 0, `${file} corner ${x},${y}`);
      let opaque = 0;
      for (let i = alpha.end + 3; i < alpha.pam.length; i += 4) if (alpha.pam[i] === 255) opaque += 1;
      assert.ok(opaque > 512 * 256 * 0.03, `${file} pictures something (${opaque} opaque pixels)`);
      assert.ok(opaque < 512 * 256 * 0.9, `${file} is not opaque edge to edge`);
    }
  });

  it('come with a notice holding the sum of every render', () => {
    const text = read('catalog-renders/NOTICE.txt').toString('utf8');
    assert.match(text, /generated artwork made for TARNOCK ROOST/);
    const sums = [...text.matchAll(/^SHA-256 ([0-9a-f]{64}) {2}(\S+)$/gm)].map((m) => [m[2], m[1]]);
    assert.deepEqual(sums.map(([file]) => `/catalog-renders/${file}`).sort(), Object.values(manifest).sort());
    for (const [file, sum] of sums) {
      assert.equal(createHash('sha256').update(read(`catalog-renders/${file}`)).digest('hex'), sum, file);
    }
  });
});

describe('choosing the items that get a render', () => {
  const item = (tab, subcategorySlug, slug) => ({ tab, subcategorySlug, slug });
  const tabItems = (tab, groups) =>
    Object.entries(groups).flatMap(([sub, n]) => Array.from({ length: n }, (_, i) => item(tab, sub, `${tab}-${sub}-${i}`)));
  const picked = (chosen, section) =>
    chosen
      .filter((entry) => entry.section === section)
      .map((entry) => entry.slug)
      .sort();

  it('shares a section over its subcategories, spreads the picks and reports a short tab', () => {
    const catalog = {
      subcategories: {
        weapons: [{ id: 'b' }, { id: 'a' }, { id: 'c' }],
        attachments: [{ id: 'x' }],
        vehicles: [{ id: 'v' }],
        equipment: [{ id: 'm' }, { id: 'n' }],
      },
      items: [
        // 34 weapons wanted: b gives all its 3, a and c share the other 31
        // and a, listed before c, takes the odd one.
        ...tabItems('weapons', { a: 40, b: 3, c: 40 }),
        // 37 wanted, 10 present; one item of an unlisted subcategory still counts.
        ...tabItems('attachments', { x: 9, y: 1 }),
        ...tabItems('vehicles', { v: 22 }),
        ...tabItems('equipment', { m: 3, n: 3 }),
        item('ammunition', 'rounds', 'not-a-section'),
      ],
    };
    const { chosen, short } = chooseRenderItems(catalog);
    const weapons = picked(chosen, 'weapons');
    assert.equal(weapons.length, 34);
    const bySub = (sub) => weapons.filter((slug) => slug.startsWith(`weapons-${sub}-`)).length;
    assert.deepEqual([bySub('a'), bySub('b'), bySub('c')], [16, 3, 15]);
    // First and last of a subcategory are both taken.
    assert.ok(weapons.includes('weapons-a-0') && weapons.includes('weapons-a-39'));
    assert.equal(picked(chosen, 'attachments').length, 10);
    assert.ok(picked(chosen, 'attachments').includes('attachments-y-0'));
    assert.deepEqual(picked(chosen, 'gear'), ['equipment-m-0']);
    assert.deepEqual(short, [{ section: 'attachments', count: 37, available: 10 }]);
    const slugs = chosen.map((entry) => entry.slug);
    assert.deepEqual(slugs, [...slugs].sort());
    assert.ok(!slugs.includes('not-a-section'));
  });

  it('names each item of the stored catalog once', () => {
    const { chosen, short } = chooseRenderItems(storedCatalog());
    assert.deepEqual(short, []);
    assert.equal(new Set(chosen.map((entry) => entry.slug)).size, chosen.length);
  });
});

function storedCatalog() {
  return JSON.parse(readFileSync(join(frontend, 'data', 'database.json'), 'utf8'));
}
