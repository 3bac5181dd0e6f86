#!/usr/bin/env node
// Generates every stored picture of the front end, with its notice, into
// frontend/public/ (or the folder given with --out):
//   /tarnock-roost.png                     logo, PNG 512 × 512 RGBA
//   /tarnock-roost-84.png                  the same logo for the rail's wordmark, PNG 84 × 84 RGBA
//   /visuals/tarnock-store-background.jpg  home backdrop, WebP with alpha under a .jpg name
//   /map-previews/<map>-thumb.jpg          JPEG 480 × 480
//   /role-icons/<name>.webp                lossless WebP 256 × 256
//   /map-markers/<id>.webp, hi/…           lossless WebP 32/64/128, four SVGs, hi/index.json
//   /catalog-renders/<section>/<slug>.webp WebP 512 × 256 with alpha, manifest.json
// and, for the stand-in service (tools/dev-service/art/, or --service-out):
//   /<map>.jpg                             JPEG 1024 × 1024, the source its map tiles are cut from
// The output is committed, so building the front end needs none of the tools
// (rsvg-convert from librsvg2-bin, cwebp from webp, cjpeg from
// libjpeg-turbo-progs). Runs are deterministic: the same sources give the same
// bytes, which `--check` verifies against the committed files.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { backgroundHeight, backgroundSvg, backgroundWidth } from './background.mjs';
import { cleanScratch, jpeg, renderSvg, sha256, webpLossless, webpLossy } from './lib.mjs';
import { mapIds, mapPreviewSvg, previewSize } from './map-previews.mjs';
import { markerIds, markerSource, markerSvg, vectorMarkerIds } from './markers.mjs';
import { chooseRenderItems, itemRenderSvg, renderHeight, renderPath, renderWidth } from './renders.mjs';
import { logoSvg } from './mark.mjs';
import { roleIconNames, roleIconSvg } from './role-icons.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const defaultOut = join(repo, 'frontend', 'public');
export const defaultServiceOut = join(repo, 'tools', 'dev-service', 'art');
export const serviceArtSize = 1024;
const catalogPath = join(repo, 'frontend', 'data', 'database.json');

const generatedNote =
  'These pictures are generated artwork made for TARNOCK ROOST. They are drawn by\n' +
  'scripts/art/ in the TARNOCK ROOST sources (SVG written by the scripts, rendered\n' +
  'with rsvg-convert and encoded with cwebp or cjpeg); no outside picture, photo or\n' +
  'game asset went into them. Run `node scripts/art/generate.mjs` to make them again.\n';

function notice(title, lines) {
  return `${title}\n${'='.repeat(title.length)}\n\n${generatedNote}${lines.length ? `\n${lines.join('\n')}\n` : ''}`;
}

function write(out, path, bytes) {
  const target = join(out, path);
  mkdirSync(dirname(target), { recursive: true });
  writeFileSync(target, bytes);
}

// The item renders, their manifest and their notice with every render's sum.
function generateRenders(out) {
  const { chosen, short } = chooseRenderItems(JSON.parse(readFileSync(catalogPath, 'utf8')));
  for (const { section, count, available } of short) {
    console.warn(`catalog-renders: the catalog holds ${available} items for ${section}, not ${count}`);
  }
  const drawn = new Map();
  const members = [];
  const sums = [];
  for (const entry of chosen) {
    const svg = itemRenderSvg(entry);
    // Two items under one picture would tell the user they look alike.
    if (drawn.has(svg)) throw new Error(`catalog-renders: ${entry.slug} is drawn exactly like ${drawn.get(svg)}`);
    drawn.set(svg, entry.slug);
    const bytes = webpLossy(renderSvg(svg, renderWidth, renderHeight), 80, 4);
    write(out, `catalog-renders/${entry.section}/${entry.slug}.webp`, bytes);
    members.push(`  ${JSON.stringify(entry.slug)}: ${JSON.stringify(renderPath(entry))}`);
    sums.push(`SHA-256 ${sha256(bytes)}  ${entry.section}/${entry.slug}.webp`);
  }
  // Written member by member: an object would move slugs that look like
  // array indices ahead of the others and break the ascending order.
  write(out, 'catalog-renders/manifest.json', `{\n${members.join(',\n')}\n}\n`);
  write(
    out,
    'catalog-renders/NOTICE.txt',
    notice('Catalog item renders', [
      `One side view per chosen catalog item (WebP, ${renderWidth} × ${renderHeight}, with alpha), drawn from`,
      "the item's kind by scripts/art/renders.mjs. Each file is named exactly by the",
      "slug of the catalog record it pictures and listed under that slug in manifest.json;",
      'outside the drawn item every picture is transparent, so no render is an opaque',
      'picture edge to edge. Items without a render fall back to their game icon.',
      '',
      ...sums,
    ]),
  );
}

export function generateAll(out) {
  try {
    write(out, 'tarnock-roost.png', renderSvg(logoSvg(), 512, 512));
    // The rail shows the logo at 40 px; a picture is kept decoded at its
    // own size (1 MiB for the large one), so the rail gets one of twice
    // its size.
    write(out, 'tarnock-roost-84.png', renderSvg(logoSvg(), 84, 84));

    write(
      out,
      'visuals/tarnock-store-background.jpg',
      webpLossy(renderSvg(backgroundSvg(), backgroundWidth, backgroundHeight)),
    );
    write(
      out,
      'visuals/NOTICE.txt',
      notice('Home page background', [
        'tarnock-store-background.jpg holds WebP data (1438 × 808, with alpha) under a',
        '.jpg name; web views decode pictures by their content.',
      ]),
    );

    const previewSums = [];
    for (const id of mapIds) {
      const bytes = jpeg(renderSvg(mapPreviewSvg(id), previewSize, previewSize));
      write(out, `map-previews/${id}-thumb.jpg`, bytes);
      previewSums.push(`SHA-256 ${sha256(bytes)}  ${id}-thumb.jpg`);
    }
    write(
      out,
      'map-previews/NOTICE.txt',
      notice('Map previews', [
        'Stylised relief previews of the three maps (JPEG, 480 × 480), for first launch',
        "and offline use. The web service's map thumbnails are to be these same files; the",
        'sums below let a copy be compared byte for byte.',
        '',
        ...previewSums,
      ]),
    );

    for (const name of roleIconNames) {
      write(out, `role-icons/${name}.webp`, webpLossless(renderSvg(roleIconSvg(name), 256, 256)));
    }
    write(
      out,
      'role-icons/NOTICE.txt',
      notice('Career and role icons', ['The unranked career badge and six role icons, lossless WebP, 256 × 256.']),
    );

    const index = {};
    for (const id of markerIds) {
      const sizes = { '1x': 32, '2x': 64, '4x': 128 };
      const webp = {};
      for (const [scale, size] of Object.entries(sizes)) {
        const bytes = webpLossless(renderSvg(markerSvg(id, size), size, size));
        write(out, `map-markers/hi/${id}@${scale}.webp`, bytes);
        if (scale === '1x') write(out, `map-markers/${id}.webp`, bytes);
        webp[scale] = `${id}@${scale}.webp`;
      }
      const entry = {};
      if (vectorMarkerIds.includes(id)) {
        write(out, `map-markers/hi/svg/${id}.svg`, markerSvg(id, 128));
        entry.svg = `svg/${id}.svg`;
      }
      entry.webp = webp;
      entry.source = markerSource(id);
      index[id] = entry;
    }
    write(out, 'map-markers/hi/index.json', `${JSON.stringify(index, null, 2)}\n`);
    write(
      out,
      'map-markers/NOTICE.txt',
      notice('Map marker pictures', [
        'One picture per marker id at 32 × 32 in this folder, and in hi/ the same',
        'markers at 32, 64 and 128 pixels (lossless WebP) with vector forms for',
        `${vectorMarkerIds.join(', ')} in hi/svg/. hi/index.json lists them.`,
      ]),
    );

    generateRenders(out);
  } finally {
    cleanScratch();
  }
}

// The stand-in service's map pictures: the previews' own drawing at the size
// the service cuts its tiles and whole-map pictures from.
export function generateServiceArt(out) {
  try {
    const sums = [];
    for (const id of mapIds) {
      const bytes = jpeg(renderSvg(mapPreviewSvg(id), serviceArtSize, serviceArtSize));
      write(out, `${id}.jpg`, bytes);
      sums.push(`SHA-256 ${sha256(bytes)}  ${id}.jpg`);
    }
    write(
      out,
      'NOTICE.txt',
      notice('Stand-in map art', [
        `The three maps as the previews draw them (JPEG, ${serviceArtSize} × ${serviceArtSize}). tools/dev-service`,
        'cuts its map tiles, at every level of the tile pyramid, and its whole-map',
        'pictures from these files; they are never part of the front end.',
        '',
        ...sums,
      ]),
    );
  } finally {
    cleanScratch();
  }
}

function listFiles(dir, base = dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? listFiles(path, base) : [relative(base, path)];
  });
}

// Regenerates into a scratch folder and answers the committed files that
// differ from a fresh run (or are missing).
export function checkAgainst(committed, generate = generateAll) {
  const fresh = mkdtempSync(join(tmpdir(), 'roost-art-check-'));
  try {
    generate(fresh);
    return listFiles(fresh)
      .sort()
      .filter((path) => {
        try {
          return !readFileSync(join(committed, path)).equals(readFileSync(join(fresh, path)));
        } catch {
          return true;
        }
      });
  } finally {
    rmSync(fresh, { recursive: true, force: true });
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const outIndex = args.indexOf('--out');
  const out = outIndex >= 0 ? resolve(args[outIndex + 1]) : defaultOut;
  const serviceIndex = args.indexOf('--service-out');
  const serviceOut = serviceIndex >= 0 ? resolve(args[serviceIndex + 1]) : defaultServiceOut;
  if (args.includes('--check')) {
    const stale = [
      ...checkAgainst(out),
      ...checkAgainst(serviceOut, generateServiceArt).map((path) => join(relative(repo, serviceOut), path)),
    ];
    if (stale.length) {
      console.error(`artwork differs from a fresh run: ${stale.join(', ')}`);
      console.error('run node scripts/art/generate.mjs and commit its output');
      process.exit(1);
    }
    console.log('artwork matches a fresh run');
  } else {
    generateAll(out);
    generateServiceArt(serviceOut);
    console.log(`artwork written to ${out} and ${serviceOut}`);
  }
}
