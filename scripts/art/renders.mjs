// Catalog item renders: a side view of one item per file, 512 × 256, drawn as
// shaded flat shapes on a transparent ground (the pages lay them over cards
// and the armory's detail view).
//
// Which items get a render is decided from the catalog snapshot alone, so a
// new snapshot gives a new, still deterministic set: each section takes its
// count from one catalog tab, shared as evenly as possible over the tab's
// subcategories (earlier subcategories take the remainder, a small
// subcategory gives what it has), and inside a subcategory the picks are
// spread evenly over its catalog order, first and last included.
import { num, svgDocument } from './lib.mjs';

export const renderWidth = 512;
export const renderHeight = 256;

export const sectionCounts = { attachments: 37, gear: 1, vehicles: 22, weapons: 34 };
const sectionTabs = { attachments: 'attachments', gear: 'equipment', vehicles: 'vehicles', weapons: 'weapons' };

// `count` picks from `list`, the first and the last included.
function spread(list, count) {
  if (count === 1) return [list[0]];
  return Array.from({ length: count }, (_, i) => list[Math.floor((i * (list.length - 1)) / (count - 1))]);
}

function share(groups, count) {
  const sizes = groups.map((group) => group.length);
  const taken = sizes.map(() => 0);
  let left = Math.min(count, sizes.reduce((a, b) => a + b, 0));
  while (left > 0) {
    for (let i = 0; i < sizes.length && left > 0; i += 1) {
      if (taken[i] < sizes[i]) {
        taken[i] += 1;
        left -= 1;
      }
    }
  }
  return taken;
}

// Answers [{ section, slug, kind, item }] in ascending slug order, and the
// sections whose tab holds fewer items than the section's count.
export function chooseRenderItems(catalog) {
  const chosen = [];
  const short = [];
  for (const [section, count] of Object.entries(sectionCounts)) {
    const tab = sectionTabs[section];
    const items = catalog.items.filter((item) => item.tab === tab);
    const order = (catalog.subcategories?.[tab] ?? []).map((entry) => entry.id);
    for (const item of items) if (!order.includes(item.subcategorySlug)) order.push(item.subcategorySlug);
    const groups = order.map((id) => items.filter((item) => item.subcategorySlug === id));
    const taken = share(groups, count);
    if (items.length < count) short.push({ section, count, available: items.length });
    groups.forEach((group, i) => {
      for (const item of spread(group, taken[i])) {
        chosen.push({ section, slug: item.slug, kind: item.subcategorySlug, item });
      }
    });
  }
  chosen.sort((a, b) => (a.slug < b.slug ? -1 : a.slug > b.slug ? 1 : 0));
  return { chosen, short };
}

export const renderPath = (entry) => `/catalog-renders/${entry.section}/${entry.slug}.webp`;

// --- Drawing kit -------------------------------------------------------------

const tones = {
  steel: ['#7a8488', '#3a4246', '#171c1f'],
  black: ['#687176', '#2c3236', '#101315'],
  tan: ['#d8c59f', '#a68f68', '#6e5c40'],
  olive: ['#8f9870', '#5b6345', '#363c29'],
  sand: ['#d2bd8e', '#a38f63', '#6d5e40'],
  grey: ['#a4acaf', '#687276', '#3c4448'],
  wood: ['#b97d46', '#83522b', '#4d2f18'],
  rubber: ['#3a3f42', '#1b1f21', '#0a0c0d'],
  glass: ['#a6e2e8', '#4f98a1', '#1b3e43'],
  lime: ['#c3ecc9', '#6fb47e', '#234a2c'],
  smoke: ['#8c8f86', '#54574f', '#2b2d28'],
  amber: ['#ffc978', '#e79d3f', '#9a5f1f'],
  ivory: ['#f6f2e8', '#d9d3c5', '#a09a8d'],
  red: ['#f39a8f', '#cf5144', '#7d261d'],
  navy: ['#6f8594', '#3d5261', '#1d2a33'],
};

function defs() {
  const gradients = Object.entries(tones)
    .map(
      ([name, [top, middle, bottom]]) =>
        `<linearGradient id="t-${name}" x1="0" y1="0" x2="0" y2="1">` +
        `<stop offset="0" stop-color="${top}"/><stop offset="0.45" stop-color="${middle}"/>` +
        `<stop offset="1" stop-color="${bottom}"/></linearGradient>`,
    )
    .join('');
  return (
    `<defs>${gradients}` +
    '<radialGradient id="ground"><stop offset="0" stop-color="#000" stop-opacity="0.42"/>' +
    '<stop offset="1" stop-color="#000" stop-opacity="0"/></radialGradient></defs>'
  );
}

const edge = 'stroke="#050708" stroke-opacity="0.75" stroke-width="2" stroke-linejoin="round"';
const shape = (d, tone) => `<path d="${d}" fill="url(#t-${tone})" ${edge} fill-rule="evenodd"/>`;
const disc = (cx, cy, r, tone) =>
  `<circle cx="${num(cx)}" cy="${num(cy)}" r="${num(r)}" fill="url(#t-${tone})" ${edge}/>`;
const cut = (d) => `<path d="${d}" fill="#06080a" fill-opacity="0.82"/>`;
const shine = (d, width = 2) =>
  `<path d="${d}" fill="none" stroke="#ffffff" stroke-opacity="0.22" stroke-width="${width}" stroke-linecap="round"/>`;
const line = (d, tone, width) =>
  `<path d="${d}" fill="none" stroke="url(#t-${tone})" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round"/>` +
  `<path d="${d}" fill="none" stroke="#050708" stroke-opacity="0.35" stroke-width="1"/>`;
const teeth = (x0, x1, y, width = 4) =>
  `<path d="M${num(x0)} ${num(y)}H${num(x1)}" stroke="#06080a" stroke-opacity="0.8" stroke-width="${width}" stroke-dasharray="3 4"/>`;
const ground = (cx, cy, rx) =>
  `<ellipse cx="${num(cx)}" cy="${num(cy)}" rx="${num(rx)}" ry="${num(rx / 18 + 4)}" fill="url(#ground)"/>`;

const poly = (list) => `M${list.map(([x, y]) => `${num(x)} ${num(y)}`).join('L')}Z`;
const rect = (x, y, w, h) => `M${num(x)} ${num(y)}h${num(w)}v${num(h)}h${num(-w)}Z`;
// A rectangle with its four corners cut at `c`.
const box = (x, y, w, h, c = 3) =>
  poly([
    [x + c, y],
    [x + w - c, y],
    [x + w, y + c],
    [x + w, y + h - c],
    [x + w - c, y + h],
    [x + c, y + h],
    [x, y + h - c],
    [x, y + c],
  ]);
const slots = (x0, x1, y, h, pitch, w) => {
  let out = '';
  for (let x = x0; x + w <= x1; x += pitch) out += cut(box(x, y, w, h, Math.min(2, h / 2)));
  return out;
};
const group = (body, transform) => `<g transform="${transform}">${body}</g>`;

// Hashes the slug into a small whole number, for variations that should stay
// put when other items come and go.
function variant(slug, modulo) {
  let h = 2166136261;
  for (const ch of slug) h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
  return h % modulo;
}

// --- Weapon parts --------------------------------------------------------------

function optic(kind, x, railY, tone = 'black', length = 120, glass = 'glass') {
  const y = railY;
  if (kind === 'dot') {
    return (
      shape(box(x, y - 8, 40, 8, 1), 'black') +
      shape(box(x + 4, y - 30, 34, 24, 5), tone) +
      shape(rect(x + 34, y - 26, 4, 16), glass) +
      shine(`M${x + 8} ${y - 27}H${x + 30}`)
    );
  }
  if (kind === 'holo') {
    return (
      shape(box(x, y - 8, 52, 8, 1), 'black') +
      shape(
        poly([[x + 2, y - 8], [x + 50, y - 8], [x + 50, y - 34], [x + 40, y - 34],
          [x + 36, y - 14], [x + 16, y - 14], [x + 12, y - 34], [x + 2, y - 34]]),
        tone,
      ) +
      shape(rect(x + 14, y - 32, 24, 4), glass)
    );
  }
  if (kind === 'prism') {
    return (
      shape(box(x, y - 8, 58, 8, 1), 'black') +
      shape(box(x + 4, y - 36, 50, 30, 6), tone) +
      shape(poly([[x + 54, y - 34], [x + 64, y - 38], [x + 64, y - 6], [x + 54, y - 8]]), 'black') +
      shape(rect(x + 62, y - 34, 3, 24), glass) +
      shine(`M${x + 10} ${y - 33}H${x + 46}`)
    );
  }
  // A tube scope: eyepiece at the back, objective bell at the front.
  const bell = kind === 'long' ? 34 : 24;
  const tubeY = y - 26;
  return (
    shape(box(x + length * 0.24, y - 10, 14, 10, 1), 'black') +
    shape(box(x + length * 0.66, y - 10, 14, 10, 1), 'black') +
    shape(poly([[x, tubeY - 6], [x + 22, tubeY - 2], [x + 22, tubeY + 14], [x, tubeY + 18]]), tone) +
    shape(rect(x + 20, tubeY, length - 20, 12), tone) +
    shape(box(x + length * 0.42, tubeY - 12, 16, 12, 2), tone) +
    shape(poly([[x + length, tubeY], [x + length + bell, tubeY - 10], [x + length + bell, tubeY + 22], [x + length, tubeY + 12]]), tone) +
    shape(rect(x + length + bell - 3, tubeY - 8, 4, 28), glass) +
    shine(`M${x + 24} ${tubeY + 3}H${x + length - 4}`)
  );
}

function magazine(kind, x, y, tone, length = 54) {
  switch (kind) {
    case 'curved':
    {
      const k = length / 54;
      return shape(`M${x} ${y}h28Q${num(x + 36 * k)} ${num(y + 38 * k)} ${num(x + 58 * k)} ${num(y + 70 * k)}l-28 12Q${num(x + 12 * k)} ${num(y + 44 * k)} ${x} ${y}Z`, tone);
    }
    case 'drum':
      return shape(rect(x + 4, y, 24, 16), tone) + disc(x + 16, y + 40, 32, tone) + disc(x + 16, y + 40, 10, 'black');
    case 'box':
      return shape(box(x - 6, y, 54, 46, 4), tone) + cut(rect(x + 2, y + 10, 38, 3));
    case 'short':
      return shape(poly([[x, y], [x + 26, y], [x + 28, y + 30], [x + 2, y + 32]]), tone);
    case 'long':
      return shape(poly([[x, y], [x + 26, y], [x + 34, y + 76], [x + 8, y + 78]]), tone);
    case 'none':
      return '';
    default:
      return shape(poly([[x, y], [x + 26, y], [x + 30, y + length - 2], [x + 4, y + length]]), tone);
  }
}

function stock(kind, x0, x1, top, bottom, tone) {
  if (kind === 'none') return '';
  if (kind === 'tube') {
    return (
      shape(rect(x0 + 24, top + 6, x1 - x0 - 24, 14), 'black') +
      shape(poly([[x0, top - 2], [x0 + 40, top + 2], [x0 + 44, top + 24], [x0 + 40, bottom + 14], [x0 + 4, bottom + 20]]), tone) +
      cut(rect(x0 + 12, top + 10, 20, 6))
    );
  }
  if (kind === 'folding') {
    return shape(`M${x1} ${top + 6}H${x0 + 8}V${bottom + 16}H${x0 + 20}V${top + 18}H${x1}Z`, tone);
  }
  const outer = poly([[x0, top - 6], [x1, top + 2], [x1, bottom - 4], [x0 + 30, bottom + 18], [x0, bottom + 20]]);
  if (kind === 'skeleton') {
    const inner = poly([[x0 + 14, top + 6], [x1 - 18, top + 10], [x0 + 30, bottom + 4], [x0 + 14, bottom + 6]]);
    return shape(`${outer}${inner}`, tone);
  }
  return shape(outer, kind === 'wood' ? 'wood' : tone) + shine(`M${x0 + 6} ${top - 3}L${x1 - 6} ${top + 4}`);
}

// A long gun seen from the left, muzzle to the right. `o` holds the layout in
// pixels of the 512 × 256 canvas and the kinds of the parts.
function longGun(o) {
  const top = o.top ?? 100;
  const bottom = top + (o.depth ?? 30);
  const mid = top + 12;
  const tone = o.tone ?? 'black';
  const furniture = o.furniture ?? tone;
  const gripX = o.bullpup ? o.rx1 - 70 : o.rx0 + (o.gripAt ?? 18);
  const magX = o.bullpup ? o.rx0 + 24 : gripX + 54;
  let body = ground(256, 214, 220);
  body += stock(o.stock ?? 'fixed', o.sx0 ?? 22, o.rx0, top, bottom, furniture);
  if (o.tubeMag) body += shape(rect(o.rx1, bottom - 12, o.tubeMag, 11), 'steel');
  if (o.helical) {
    // A helical magazine runs under the barrel instead of hanging below.
    body += shape(box(o.rx0 + 60, bottom - 6, o.hx1 - o.rx0 - 40, 26, 12), 'black');
    for (let x = o.rx0 + 76; x < o.hx1 + 8; x += 14) body += cut(rect(x, bottom - 4, 3, 22));
  }
  body += shape(rect(o.hx1 - 4, mid - 5, o.mx - o.hx1 - (o.device ?? 18) + 4, 10), 'steel');
  body += shine(`M${o.hx1} ${mid - 3}H${o.mx - (o.device ?? 18)}`, 1.5);
  if (o.device !== 0) body += shape(box(o.mx - (o.device ?? 18), mid - 8, o.device ?? 18, 16, 2), 'black');
  if (o.frontPost) body += shape(poly([[o.hx1 + 10, mid - 5], [o.hx1 + 16, top - 16], [o.hx1 + 22, top - 16], [o.hx1 + 26, mid - 5]]), 'black');
  if (o.bipod) {
    const bx = o.bipodX ?? o.hx1 - 30;
    body += line(`M${bx} ${bottom - 4}L${bx - 24} ${bottom + 62}M${bx + 6} ${bottom - 4}L${bx + 30} ${bottom + 62}`, 'steel', 6);
  }
  body += magazine(o.mag ?? 'straight', magX, bottom - 2, o.magTone ?? tone);
  body += shape(poly([[gripX, bottom - 2], [gripX + 24, bottom - 2], [gripX + 12, bottom + 46], [gripX - 12, bottom + 44]]), furniture);
  body += line(`M${gripX + 24} ${bottom}V${bottom + 16}Q${gripX + 24} ${bottom + 20} ${gripX + 30} ${bottom + 20}H${gripX + 46}`, 'steel', 4);
  body += shape(box(o.rx0, top, o.rx1 - o.rx0, bottom - top, 4), tone);
  body += cut(rect(o.rx0 + (o.rx1 - o.rx0) * 0.55, top + 9, 26, 6));
  body += shine(`M${o.rx0 + 6} ${top + 3}H${o.rx1 - 6}`);
  if (o.bolt) body += line(`M${o.rx1 - 34} ${top + 14}L${o.rx1 - 22} ${bottom + 8}`, 'steel', 5) + disc(o.rx1 - 22, bottom + 10, 7, 'steel');
  const guardTone = o.handguardTone ?? tone;
  if (o.pump) {
    body += shape(box(o.pump[0], bottom - 16, o.pump[1], 20, 4), guardTone) + slots(o.pump[0] + 8, o.pump[0] + o.pump[1] - 6, bottom - 10, 8, 12, 6);
  } else {
    body += shape(box(o.rx1, top + 2, o.hx1 - o.rx1, bottom - top - 4, 3), guardTone);
    if (o.slots) body += slots(o.rx1 + 10, o.hx1 - 8, top + 9, 10, o.slots, o.slots - 8);
    body += shine(`M${o.rx1 + 4} ${top + 5}H${o.hx1 - 4}`);
  }
  if (o.rail) {
    const railEnd = o.railToEnd ? o.hx1 : o.rx1;
    body += shape(rect(o.rx0 + 8, top - 6, railEnd - o.rx0 - 8, 6), 'black') + teeth(o.rx0 + 10, railEnd - 2, top - 4);
  }
  if (o.handle) {
    body += shape(`M${o.rx0 + 20} ${top}V${top - 24}H${o.rx1 - 16}V${top}H${o.rx1 - 28}V${top - 14}H${o.rx0 + 32}V${top}Z`, tone);
  }
  if (o.optic) body += optic(o.optic, o.opticX ?? o.rx0 + 24, top - (o.rail ? 6 : 0), o.opticTone ?? 'black', o.opticLength ?? 120);
  return body;
}

const isTan = (slug) => /(^|-)tan($|-)/.test(slug);

function weapon(entry) {
  const { slug, kind } = entry;
  const v = variant(slug, 4);
  const ak = /^(ak|rpk|pkm|saiga|svd|sks|pp-19|mosin)/.test(slug);
  const tone = slug === 'famas' || slug === 'scar-h' ? 'tan' : 'black';
  const wood = /^(akm|sks|mosin|svd|m1014)$/.test(slug) && slug !== 'm1014';
  switch (kind) {
    case 'assault-rifle': {
      const compact = /c$/.test(slug);
      return longGun({
        sx0: 22, rx0: 128, rx1: 262, hx1: compact ? 340 : 382, mx: compact ? 418 : 466,
        tone, furniture: wood ? 'wood' : tone, handguardTone: wood ? 'wood' : tone,
        stock: wood ? 'wood' : ak ? 'folding' : compact ? 'skeleton' : ['tube', 'fixed', 'skeleton', 'tube'][v],
        mag: ak || slug === 'galil' ? 'curved' : 'straight', magTone: ak ? 'steel' : tone,
        bullpup: slug === 'aug' || slug === 'famas', rail: !ak, railToEnd: !ak && v % 2 === 0,
        slots: ak ? 0 : 24, optic: ak || compact ? undefined : ['dot', 'holo', 'prism', 'dot'][v],
        handle: slug === 'famas' || compact, frontPost: ak,
      });
    }
    case 'submachine-gun':
      return longGun({
        sx0: 70, rx0: 160, rx1: 300, hx1: 360, mx: 420, top: 104, depth: 34,
        stock: slug === 'uzi' ? 'folding' : slug === 'vector' ? 'skeleton' : 'tube',
        mag: slug === 'pp-19' ? 'none' : 'straight', helical: slug === 'pp-19', rail: true, optic: v % 2 ? 'dot' : undefined, opticX: 196,
        gripAt: slug === 'uzi' ? 70 : 26, device: slug === 'mp5' ? 10 : 18,
      });
    case 'light-machine-gun':
      return longGun({
        sx0: 18, rx0: 120, rx1: 270, hx1: 370, mx: 488, depth: 34,
        stock: ak ? 'wood' : 'fixed', furniture: ak ? 'wood' : 'black', tone: slug === 'm249' ? 'tan' : 'black',
        mag: slug === 'rpk-74' ? 'curved' : 'box', magTone: slug === 'm249' ? 'olive' : 'black',
        bipod: true, handle: !ak, rail: slug === 'm249', slots: 0, device: 22,
      });
    case 'shotgun':
      if (slug === 'saiga-12') {
        return longGun({ sx0: 24, rx0: 132, rx1: 270, hx1: 370, mx: 460, stock: 'folding', mag: 'long', frontPost: true, device: 14 });
      }
      return longGun({
        sx0: 20, rx0: 140, rx1: 250, hx1: 250, mx: 480, stock: slug === 'm1014' ? 'tube' : 'fixed',
        mag: 'none', tubeMag: 200, pump: slug === 'm870' ? [300, 80] : undefined, device: 0, rail: slug === 'm1014',
        handguardTone: 'black',
      });
    case 'marksman-rifle':
      return longGun({
        sx0: 16, rx0: 130, rx1: 266, hx1: 380, mx: 482,
        tone: slug === 'mk14' ? 'tan' : 'black', furniture: wood || slug === 'sks' ? 'wood' : 'black',
        handguardTone: wood || slug === 'sks' ? 'wood' : undefined,
        stock: wood || slug === 'sks' ? 'wood' : 'skeleton', mag: slug === 'sks' ? 'short' : 'straight',
        rail: !wood, optic: 'scope', opticX: 142, opticLength: 110, slots: wood ? 0 : 30,
      });
    case 'sniper-rifle':
      return longGun({
        sx0: 14, rx0: 140, rx1: 268, hx1: slug === 'm82' ? 360 : 330, mx: 494, depth: slug === 'm82' ? 36 : 28,
        tone: slug === 'awm' ? 'olive' : 'black', furniture: slug === 'mosin' ? 'wood' : slug === 'awm' ? 'olive' : 'black',
        handguardTone: slug === 'mosin' ? 'wood' : undefined,
        stock: slug === 'mosin' ? 'wood' : 'fixed', mag: slug === 'mosin' ? 'none' : slug === 'm82' ? 'straight' : 'short',
        bolt: slug !== 'm82', bipod: slug !== 'mosin', optic: slug === 'mosin' ? 'scope' : 'long', opticX: 150,
        opticLength: 104, rail: slug !== 'mosin', device: slug === 'm82' ? 30 : 14,
      });
    case 'pistol':
      return pistol(slug);
    case 'launcher':
      return launcher(slug);
    case 'bow':
      return bow();
    default:
      return longGun({ sx0: 22, rx0: 128, rx1: 262, hx1: 382, mx: 466 });
  }
}

function pistol(slug) {
  let body = ground(256, 222, 150);
  if (slug === 'revolver') {
    body += shape(rect(250, 86, 200, 22), 'steel') + shape(box(330, 80, 20, 8, 1), 'steel');
    body += shape(box(200, 78, 64, 50, 8), 'steel') + cut(rect(208, 90, 48, 4)) + cut(rect(208, 104, 48, 4));
    body += shape(poly([[130, 80], [204, 80], [204, 132], [182, 136]]), 'steel');
    body += shape(`M140 104Q172 112 178 132L170 212Q140 220 116 206Q128 160 120 118Z`, 'wood');
    body += line('M196 130V150Q196 158 206 158H226', 'steel', 5);
    body += shine('M254 90H446') + shine('M206 83H258');
    return body;
  }
  const big = slug === 'desert-eagle';
  const length = big ? 270 : 230;
  const x0 = 256 - length / 2;
  const slideH = big ? 48 : 40;
  const tone = slug === 'm1911' || slug === 'm9' ? 'steel' : 'black';
  body += shape(box(x0, 128, length * 0.72, 20, 4), 'black');
  body += shape(poly([[x0 + 10, 140], [x0 + 72, 140], [x0 + 58, 228], [x0 - 6, 222]]), slug === 'm1911' ? 'wood' : 'black');
  body += line(`M${x0 + 74} 146V162Q${x0 + 74} 172 ${x0 + 86} 172H${x0 + 110}`, 'black', 5);
  body += shape(box(x0 - 4, 128 - slideH + 8, length, slideH, big ? 3 : 6), tone);
  body += slots(x0 + 6, x0 + 50, 96, slideH - 18, 8, 3);
  body += cut(rect(x0 + length * 0.52, 128 - slideH + 20, 30, 6));
  body += shape(rect(x0 + length - 10, 104, 12, 12), 'steel');
  body += shape(rect(x0 + length - 26, 128 - slideH + 2, 8, 6), 'black');
  if (slug === 'm9') {
    // Open-top slide and an exposed hammer.
    body += cut(rect(x0 + length * 0.5, 128 - slideH + 8, length * 0.36, 8));
    body += shape(poly([[x0 - 4, 96], [x0 - 18, 86], [x0 - 20, 96], [x0 - 4, 108]]), 'steel');
  }
  if (slug === 'glock-17') body += shape(rect(x0 + length * 0.3, 148, length * 0.36, 8), 'black') + teeth(x0 + length * 0.3, x0 + length * 0.66, 152, 6);
  body += shine(`M${x0 + 4} ${128 - slideH + 12}H${x0 + length - 10}`);
  return body;
}

function launcher(slug) {
  let body = ground(256, 220, 220);
  if (slug === 'rpg-7') {
    body += shape(rect(30, 112, 330, 20), 'olive');
    body += shape(poly([[30, 108], [60, 112], [60, 132], [30, 136]]), 'steel');
    body += shape(box(170, 106, 80, 32, 6), 'wood');
    body += shape(poly([[150, 132], [170, 132], [160, 180], [142, 178]]), 'black');
    body += shape(poly([[264, 132], [284, 132], [276, 176], [256, 174]]), 'black');
    body += shape(`M356 112L372 96Q420 86 448 106Q486 118 496 122Q486 126 448 138Q420 158 372 148L356 132Z`, 'olive');
    body += shape(rect(334, 116, 24, 12), 'steel');
    body += optic('dot', 196, 106, 'black');
    body += shine('M62 115H352');
    return body;
  }
  if (slug === 'm32') {
    body += shape(poly([[30, 96], [130, 108], [130, 134], [46, 152], [30, 152]]), 'black');
    body += shape(rect(130, 104, 70, 30), 'black');
    body += shape(box(196, 86, 110, 70, 12), 'olive') + slots(204, 300, 98, 46, 16, 10);
    body += shape(rect(306, 100, 140, 26), 'black') + shape(box(330, 96, 70, 36, 6), 'black') + slots(338, 396, 104, 20, 14, 8);
    body += shape(poly([[150, 134], [172, 134], [162, 184], [140, 182]]), 'black');
    body += optic('holo', 214, 86, 'black');
    return body;
  }
  const gustaf = slug === 'carl-gustaf';
  body += shape(rect(40, 98, 420, 40), gustaf ? 'steel' : 'olive');
  body += shape(poly([[26, 88], [58, 96], [58, 140], [26, 148]]), gustaf ? 'black' : 'olive');
  body += shape(box(456, 94, 24, 48, 4), 'black');
  for (const x of [120, 300, 400]) body += shape(rect(x, 96, 10, 44), 'black');
  body += shape(poly([[220, 138], [244, 138], [234, 188], [212, 186]]), 'black');
  body += shape(poly([[310, 138], [330, 138], [324, 176], [304, 174]]), 'black');
  if (gustaf) body += optic('prism', 230, 98, 'black');
  else body += shape(rect(250, 84, 40, 14), 'black');
  body += shine('M60 102H454', 3);
  return body;
}

function bow() {
  let body = ground(256, 214, 210);
  body += line('M70 150Q150 96 212 118M442 150Q362 96 300 118', 'black', 12);
  body += shape('M204 108Q256 86 308 108L300 132Q256 120 212 132Z', 'black');
  body += shape(box(234, 124, 44, 60, 10), 'black');
  body += disc(64, 154, 18, 'steel') + disc(448, 154, 18, 'steel');
  body += line('M64 172L448 172M64 136L448 172', 'ivory', 2);
  body += shape(rect(250, 82, 12, 42), 'amber');
  body += line('M256 104H480', 'steel', 3);
  return body;
}

// --- Vehicles --------------------------------------------------------------------

const wheel = (cx, cy, r) =>
  disc(cx, cy, r, 'rubber') + disc(cx, cy, r * 0.56, 'steel') + `<circle cx="${num(cx)}" cy="${num(cy)}" r="${num(r * 0.18)}" fill="#06080a"/>`;

function tracks(x0, x1, y, h, wheels) {
  let body = shape(`M${x0 + h / 2} ${y}H${x1 - h / 2}A${h / 2} ${h / 2} 0 0 1 ${x1 - h / 2} ${y + h}H${x0 + h / 2}A${h / 2} ${h / 2} 0 0 1 ${x0 + h / 2} ${y}Z`, 'rubber');
  const step = (x1 - x0 - h) / (wheels - 1);
  for (let i = 0; i < wheels; i += 1) body += disc(x0 + h / 2 + i * step, y + h / 2, h * 0.36, 'steel');
  return body + teeth(x0 + h / 2, x1 - h / 2, y + 2, 4);
}

function vehicle(entry) {
  const { slug, kind } = entry;
  let body = ground(256, 218, 230);
  switch (kind) {
    case 'light-vehicles':
      if (slug === 'dirt-bike') {
        body += wheel(130, 180, 40) + wheel(382, 180, 40);
        body += line('M130 180L210 120H300L382 180M300 120L340 80', 'steel', 8);
        body += shape('M170 118Q220 96 290 104L300 124H190Z', 'amber') + shape(box(196, 96, 90, 14, 6), 'black');
        body += line('M326 76H356', 'black', 8);
        return body;
      }
      if (slug === 'atv') {
        body += wheel(140, 176, 44) + wheel(372, 176, 44);
        body += shape('M96 150Q110 112 170 112H340Q400 112 420 150Z', 'olive');
        body += shape(box(200, 96, 110, 18, 6), 'black') + line('M330 110L356 80H380', 'black', 7);
        body += shape(rect(96, 104, 70, 10), 'black') + shape(rect(352, 104, 64, 10), 'black');
        return body;
      }
      return car(slug === 'pickup-truck' ? 'pickup' : 'jeep');
    case 'armoured-cars':
      return car('humvee');
    case 'logistics':
      return truck(slug);
    case 'armoured-personnel-carriers':
      body += [118, 206, 306, 394].map((x) => wheel(x, 182, 28)).join('');
      body += shape('M40 150L70 112H190L220 96H330L350 112H440L476 150L440 172H72Z', 'olive');
      body += shape(box(250, 74, 60, 24, 8), 'olive') + line('M310 84H404', 'steel', 6);
      body += slots(110, 420, 136, 6, 40, 14) + shine('M74 114H188M224 98H328');
      return body;
    case 'infantry-fighting-vehicles':
    case 'tanks': {
      const tank = kind === 'tanks';
      const tone = slug === 'm1a2-abrams' || slug === 'm2-bradley' ? 'sand' : 'olive';
      body += tracks(56, 456, 160, 46, tank ? 7 : 6);
      body += shape(poly([[36, 150], [60, 120], [440, 120], [480, 150], [456, 166], [56, 166]]), tone);
      const turret = tank ? [180, 330] : [210, 320];
      body += shape(poly([[turret[0], 120], [turret[0] + 16, 84], [turret[1] - 10, 84], [turret[1] + 12, 104], [turret[1], 120]]), tone);
      body += shape(rect(turret[1] + 6, 94, tank ? 168 : 108, tank ? 10 : 7), 'steel');
      if (tank) body += shape(box(turret[1] + 96, 90, 28, 18, 3), tone);
      body += shape(box(turret[0] + 40, 72, 40, 14, 4), tone) + shine(`M${turret[0] + 20} 88H${turret[1] - 14}`) + shine('M66 124H436');
      return body;
    }
    case 'helicopters':
    case 'attack-helicopters':
      return helicopter(slug, kind === 'attack-helicopters');
    case 'boats':
      return boat(slug);
    case 'drones':
      body += line('M140 128H372', 'black', 8);
      body += shape(box(200, 110, 112, 38, 12), 'grey') + disc(256, 158, 14, 'glass');
      body += shape(rect(130, 112, 20, 16), 'black') + shape(rect(362, 112, 20, 16), 'black');
      body += `<ellipse cx="140" cy="106" rx="70" ry="6" fill="#9aa3a6" fill-opacity="0.55"/><ellipse cx="372" cy="106" rx="70" ry="6" fill="#9aa3a6" fill-opacity="0.55"/>`;
      body += line('M216 148L190 186M296 148L322 186', 'black', 6);
      return body;
    default:
      return body + car('jeep');
  }
}

function car(kind) {
  let body = ground(256, 218, 220);
  const tone = kind === 'humvee' ? 'sand' : 'olive';
  if (kind === 'pickup') {
    body += shape('M30 176V134L60 126H196L232 86H318L350 126H462Q480 130 482 150V176Z', 'grey');
    body += shape(poly([[242, 94], [300, 94], [300, 124], [222, 124]]), 'glass') + shape(poly([[308, 94], [316, 94], [342, 124], [308, 124]]), 'glass');
    body += line('M40 126H196', 'black', 4);
  } else if (kind === 'humvee') {
    body += shape('M24 180V128L50 114H200L232 80H344L372 112H470Q486 118 488 140V180Z', tone);
    body += shape(poly([[240, 88], [288, 88], [288, 112], [224, 112]]), 'glass') + shape(poly([[298, 88], [338, 88], [360, 112], [298, 112]]), 'glass');
    body += shape(rect(244, 62, 56, 18), tone) + line('M300 70H350', 'steel', 5);
  } else {
    body += shape('M40 176V124L70 118H170L210 78H330V118H450Q470 122 472 146V176Z', tone);
    body += shape(poly([[216, 86], [322, 86], [322, 116], [188, 116]]), 'glass');
    body += shape(box(30, 124, 36, 40, 6), 'black');
    body += line('M210 78L340 78', 'black', 5);
  }
  body += shine('M60 122H456', 2);
  body += wheel(124, 182, 36) + wheel(392, 182, 36);
  return body;
}

function truck(slug) {
  let body = ground(256, 218, 236);
  const cargo =
    slug === 'fuel-truck'
      ? shape('M30 172V120Q30 92 66 92H290Q320 92 320 120V172Z', 'grey') + line('M60 104H296', 'black', 3)
      : slug === 'ambulance'
        ? shape(box(26, 78, 296, 96, 8), 'ivory') + shape('M160 100h16v16h16v16h-16v16h-16v-16h-16v-16h16Z', 'red')
        : slug === 'logistics-truck'
          ? shape(rect(26, 150, 296, 22), 'olive') +
            [[36, 104, 80, 46], [122, 92, 96, 58], [224, 110, 88, 40], [70, 66, 84, 38]]
              .map(([x, y, w, h]) => shape(box(x, y, w, h, 3), 'wood') + cut(rect(x + 6, y + h / 2 - 2, w - 12, 4)))
              .join('')
          : shape(box(26, 80, 296, 94, 4), 'olive') + slots(40, 316, 92, 70, 34, 4);
  body += shape(rect(24, 172, 444, 14), 'black');
  body += cargo;
  body += shape('M330 176V100Q330 84 346 84H412L452 126Q486 130 488 150V176Z', slug === 'ambulance' ? 'ivory' : 'olive');
  body += shape(poly([[352, 94], [408, 94], [440, 126], [352, 126]]), 'glass');
  body += shine('M340 88H408') + wheel(84, 190, 30) + wheel(160, 190, 30) + wheel(418, 190, 30);
  return body;
}

function helicopter(slug, attack) {
  let body = ground(256, 222, 200);
  const tone = slug === 'mh-6' ? 'black' : slug === 'mi-24' || slug === 'mi-8' ? 'olive' : 'olive';
  if (attack) {
    body += shape('M120 130Q150 104 230 100L300 84Q350 82 380 104Q420 118 426 136Q400 152 320 154H150Q124 150 120 130Z', tone);
    body += shape('M300 88Q346 86 372 106L300 110Z', 'glass') + shape('M250 96L290 90L292 108L246 110Z', 'glass');
    body += shape('M130 126L30 114L24 100H12L16 136L130 142Z', tone);
    body += shape(box(216, 146, 90, 10, 3), 'black') + shape(box(220, 154, 60, 16, 6), 'steel');
    body += line(`M${slug === 'mi-24' ? 392 : 398} 148L430 164`, 'steel', 5);
  } else {
    const small = slug === 'mh-6';
    if (slug === 'mi-8') {
      body += shape('M70 134Q76 98 170 94H350Q420 96 444 136Q438 166 380 170H110Q70 164 70 134Z', 'grey');
      body += shape('M80 128L16 116L8 98H2L6 136L82 146Z', 'grey');
      body += shape('M376 104Q424 110 440 136L376 134Z', 'glass');
      for (let x = 170; x < 350; x += 34) body += disc(x, 122, 8, 'glass');
      body += wheel(150, 186, 14) + wheel(380, 186, 14);
      body += line('M256 94V72', 'steel', 8) + `<ellipse cx="256" cy="70" rx="246" ry="5" fill="#a4acaf" fill-opacity="0.5"/>`;
      return body;
    }
    body += small
      ? shape('M170 142Q170 96 250 92Q330 92 350 132Q350 160 300 166H200Q170 162 170 142Z', tone) + shape('M190 130L40 118L30 104H20L24 136L190 146Z', tone)
      : shape('M100 132Q110 98 190 96H330Q396 98 420 136Q414 164 360 168H130Q100 160 100 132Z', tone) + shape('M110 126L20 114L12 98H4L8 136L112 144Z', tone);
    body += small ? shape('M290 102Q336 104 346 134L290 136Z', 'glass') : shape('M350 104Q396 108 414 136L350 134Z', 'glass') + cut(box(200, 116, 80, 30, 4));
    body += small ? line('M200 166L190 190M300 166L310 190M170 192H340', 'steel', 5) : wheel(170, 184, 14) + wheel(356, 184, 14);
  }
  body += line('M256 92V72', 'steel', 8) + `<ellipse cx="256" cy="70" rx="238" ry="5" fill="#a4acaf" fill-opacity="0.5"/>`;
  body += disc(20, 112, 18, 'steel').replace('url(#t-steel)', '#a4acaf" fill-opacity="0.35');
  return body;
}

function boat(slug) {
  let body = ground(256, 206, 236);
  if (slug === 'rhib') {
    body += shape('M40 150Q50 130 80 128H420L470 120Q480 150 440 168H100Q50 170 40 150Z', 'rubber');
    body += shape(poly([[90, 168], [440, 168], [420, 186], [130, 186]]), 'grey');
    body += shape(box(230, 96, 60, 32, 6), 'black') + shape(poly([[244, 96], [290, 96], [296, 84], [250, 84]]), 'glass');
    body += shape(box(44, 110, 30, 60, 6), 'black');
    return body;
  }
  const tone = slug === 'patrol-boat' ? 'navy' : 'grey';
  body += shape('M20 120H460L496 112Q480 170 430 184H70Q30 170 20 120Z', tone);
  body += shine('M30 124H456', 3) + cut(rect(40, 140, 400, 4));
  body += shape(box(slug === 'patrol-boat' ? 200 : 150, 66, slug === 'patrol-boat' ? 130 : 110, 56, 6), 'ivory');
  body += shape(rect(slug === 'patrol-boat' ? 214 : 164, 76, slug === 'patrol-boat' ? 100 : 80, 16), 'glass');
  if (slug === 'patrol-boat') body += line('M264 66V34M236 44H292', 'steel', 4) + line('M400 110L440 96', 'steel', 5);
  return body;
}

// --- Attachments -----------------------------------------------------------------

// Relative size of a muzzle device by the calibre it is made for.
const calibreScale = { '9mm': 0.8, '45acp': 0.84, '556mm': 0.9, '545mm': 0.9, '762mm': 1, '762x51mm': 1.05, '762x54mm': 1.1 };

function muzzle(slug, tone) {
  if (/suppressor/.test(slug)) {
    return (
      shape(box(120, 100, 290, 56, 10), tone) + shape(rect(96, 112, 30, 32), 'steel') +
      cut(rect(150, 112, 230, 3)) + shine('M130 104H400', 3)
    );
  }
  let body = shape(rect(150, 114, 40, 28), 'steel');
  if (/flash/.test(slug)) {
    body += shape(box(186, 104, 170, 48, 4), 'black');
    return body + cut(rect(260, 104, 96, 8)) + cut(rect(260, 124, 96, 8)) + cut(rect(260, 144, 96, 8)) + shine('M192 108H256');
  }
  if (/linear/.test(slug)) {
    body += shape(box(186, 98, 176, 60, 8), 'black') + shape(box(350, 104, 16, 48, 3), 'steel');
    return body + cut(rect(204, 112, 130, 4)) + cut(rect(204, 140, 130, 4)) + shine('M194 102H352', 3);
  }
  if (/brake/.test(slug)) {
    body += shape(box(186, 96, 150, 64, 4), 'black');
    return body + slots(204, 330, 106, 44, 44, 26) + shine('M192 100H330');
  }
  // Compensator: ports on the top only, so the gas pushes the muzzle down.
  body += shape(box(186, 102, 170, 52, 6), 'black');
  for (let x = 214; x < 340; x += 30) body += cut(box(x, 102, 16, 20, 2));
  return body + shine('M192 128H350');
}

function barrel(slug) {
  let body = '';
  if (/glock/.test(slug)) {
    body += shape(box(120, 96, 100, 56, 6), 'steel') + shape(rect(216, 110, 170, 28), 'steel');
    return body + shape(rect(370, 110, 26, 28), 'black') + teeth(372, 394, 124, 26) + shine('M126 100H214M220 113H368');
  }
  if (/sd-/.test(slug)) {
    body += shape(rect(40, 118, 70, 20), 'steel') + shape(box(104, 96, 340, 64, 12), 'black');
    for (let x = 130; x < 420; x += 28) body += `<circle cx="${x}" cy="128" r="7" fill="#06080a" fill-opacity="0.82"/>`;
    return body + shine('M112 100H436', 3);
  }
  const inches = Number(/(\d+)in/.exec(slug)?.[1] ?? 0);
  const length = inches ? 140 + inches * 18 : /long|heavy/.test(slug) ? 420 : /short/.test(slug) ? 240 : 320;
  const thick = /heavy|long/.test(slug) ? 20 : 16;
  const x0 = 256 - length / 2;
  const x1 = 256 + length / 2;
  body += shape(rect(x0, 128 - thick / 2, length, thick), 'steel') + shape(box(x0 - 14, 112, 44, 32, 4), 'steel');
  body += shape(box(x1 - 30, 128 - thick / 2 - 6, 30, thick + 12, 3), 'black');
  if (/^ak/.test(slug)) body += shape(poly([[x1 - 70, 128 - thick / 2], [x1 - 62, 90], [x1 - 52, 90], [x1 - 44, 128 - thick / 2]]), 'steel');
  else body += shape(box(x0 + length * 0.55, 108, 24, 40, 3), 'steel');
  if (/m1014|m870/.test(slug)) body += shape(rect(x0 + 20, 128 + thick / 2, length * 0.7, 12), 'steel');
  return body + shine(`M${x0 + 30} ${128 - thick / 2 + 3}H${x1 - 32}`);
}

function handguard(slug, tone) {
  if (/wooden/.test(slug)) return shape(box(110, 100, 292, 56, 14), 'wood') + cut(rect(130, 124, 250, 4)) + shine('M120 104H392');
  if (/mount/.test(slug)) {
    return shape(box(176, 110, 160, 20, 3), 'black') + teeth(180, 332, 112) + shape(box(196, 128, 120, 30, 8), tone) + cut(rect(214, 140, 84, 5));
  }
  if (/forend/.test(slug)) {
    let body = shape(box(150, 104, 212, 50, 12), tone) + shape(rect(160, 152, 192, 8), 'black') + teeth(162, 350, 156);
    for (let x = 170; x < 350; x += 18) body += cut(rect(x, 110, 6, 36));
    return body;
  }
  const length = /^ak/.test(slug) ? 280 : /^g36/.test(slug) ? 320 : 372;
  const x0 = 256 - length / 2;
  let body = shape(box(x0, 100, length, 56, 6), tone) + shape(rect(x0 + 4, 92, length - 8, 8), 'black') + teeth(x0 + 6, x0 + length - 6, 94);
  if (/quad/.test(slug)) {
    body += shape(rect(x0 + 4, 156, length - 8, 8), 'black') + teeth(x0 + 6, x0 + length - 6, 162) + teeth(x0 + 10, x0 + length - 10, 128, 8);
  } else if (/^g36/.test(slug)) {
    for (let x = x0 + 30; x < x0 + length - 20; x += 32) body += `<circle cx="${x}" cy="128" r="9" fill="#06080a" fill-opacity="0.82"/>`;
  } else {
    body += slots(x0 + 16, x0 + length - 12, 114, 16, 28, 18);
  }
  return body + shine(`M${x0 + 10} 104H${x0 + length - 10}`);
}

function laser(slug, tone) {
  const colour = /green/.test(slug) ? '#77c68e' : /ir-/.test(slug) ? '#8a949a' : '#e0695d';
  const dot = (cx, cy) => disc(cx, cy, 12, 'black') + `<circle cx="${cx}" cy="${cy}" r="5" fill="${colour}"/>`;
  if (/^pistol/.test(slug)) {
    let body = shape(box(186, 100, 130, 44, 10), tone) + shape(poly([[196, 144], [240, 144], [230, 176], [206, 176]]), 'black');
    if (/light/.test(slug)) body += shape(rect(310, 104, 12, 36), 'glass');
    if (/laser/.test(slug)) body += dot(296, /light/.test(slug) ? 134 : 122);
    return body + shine('M194 104H306');
  }
  if (/rangefinding/.test(slug)) {
    let body = shape(box(140, 88, 232, 80, 8), tone) + shape(rect(160, 168, 150, 10), 'black');
    body += disc(344, 110, 16, 'glass') + dot(344, 146) + shape(box(180, 78, 40, 10, 2), 'amber');
    return body + cut(rect(170, 110, 120, 6)) + shine('M150 92H362');
  }
  const light = /light|strobe|illuminator/.test(slug);
  let body = shape(box(150, 100, 170, 56, 8), tone) + shape(rect(170, 156, 120, 10), 'black');
  if (light) {
    const head = /illuminator/.test(slug) ? 110 : 48;
    body += shape(poly([[320, 96], [320 + head, 86], [320 + head, 170], [320, 160]]), tone) + shape(rect(314 + head, 92, 8, 72), 'glass');
    if (/illuminator/.test(slug)) body += teeth(330, 310 + head, 128, 40);
  }
  if (!light || /laser|combo/.test(slug)) body += dot(light ? 200 : 330, light ? 170 : 128);
  return body + cut(rect(190, 118, 40, 6)) + shine('M160 104H310');
}

function sight(slug, tone) {
  const glass = /green/.test(slug) ? 'lime' : 'glass';
  if (/^pistol-reflex/.test(slug)) {
    // An open reflex window over a slide mount.
    return (
      shape(box(186, 160, 140, 20, 3), 'black') +
      shape('M196 160V112Q196 96 212 96H300Q316 96 320 112L326 160H306L300 116H214V160Z', tone) +
      `<path d="M214 116H300L306 160H214Z" fill="url(#t-${glass})" fill-opacity="0.5"/>`
    );
  }
  const kind = /^red-dot/.test(slug) ? 'dot' : /^holo/.test(slug) ? 'holo' : /^(prism|acog|thermal|night)/.test(slug) ? 'prism' : 'scope';
  const scale = kind === 'scope' ? 1.7 : kind === 'dot' ? 4 : 3.2;
  const width = kind === 'scope' ? 200 : kind === 'dot' ? 40 : 64;
  const x = 256 - (width * scale) / 2;
  let inner = optic(kind === 'scope' && /sniper|long/.test(slug) ? 'long' : kind, 0, 0, tone, 170, glass) + shape(rect(-6, 0, width + 12, 8), 'black');
  if (/night|thermal/.test(slug)) inner += shape(box(6, -46, 30, 10, 2), 'black') + `<circle cx="46" cy="-41" r="2.5" fill="#77c68e"/>`;
  return group(inner, `translate(${num(x)} ${kind === 'scope' ? 166 : 186}) scale(${scale})`);
}

function attachment(entry) {
  const { slug, kind } = entry;
  const tone = isTan(slug) ? 'tan' : 'black';
  const body = ground(256, 200, 180);
  switch (kind) {
    case 'barrels':
      return body + barrel(slug);
    case 'handguards':
      return body + handguard(slug, tone);
    case 'lasers':
      return body + laser(slug, tone);
    case 'magazines': {
      const capacity = entry.item.capacity ?? 30;
      if (/drum/.test(slug)) return body + group(magazine('drum', 0, 0, tone), 'translate(230 40) scale(2.2)');
      if (/box|pouch/.test(slug)) {
        const boxTone = /pouch/.test(slug) ? 'olive' : 'black';
        return body + shape(box(176, 70, 160, 120, 10), boxTone) + cut(rect(196, 100, 120, 4)) + shape(rect(196, 56, 40, 16), 'steel');
      }
      if (/^pp19/.test(slug)) {
        // A helical magazine: a long cylinder carried under the barrel.
        let tube = shape(box(80, 100, 352, 56, 26), tone) + shape(rect(60, 116, 24, 24), 'steel');
        for (let x = 110; x < 420; x += 22) tube += `<path d="M${x} 102L${x + 12} 154" stroke="#06080a" stroke-opacity="0.6" stroke-width="3"/>`;
        return body + tube + shine('M96 106H416', 3);
      }
      const curved = /^(ak|rpk|akm|galil)/.test(slug);
      const metal = /^(stanag|ak74|akm|m1911|m9|desert)/.test(slug) ? 'steel' : /^aug/.test(slug) ? 'smoke' : tone;
      const length = 26 + capacity * 1.1;
      const place = `translate(${curved ? 180 : 216} ${num(128 - length * 1.3)}) scale(2.6)`;
      return body + group(magazine(curved ? 'curved' : 'straight', 0, 0, metal, length), place);
    }
    case 'muzzles':
      return body + group(muzzle(slug, tone), `translate(256 128) scale(${calibreScale[entry.item.calibre] ?? 1}) translate(-256 -128)`);
    case 'sights':
      return body + sight(slug, tone);
    case 'stocks': {
      const kindOf =
        /^g36|skeleton/.test(slug) ? 'skeleton'
        : /folding/.test(slug) ? 'folding'
        : /collapsible|retractable/.test(slug) ? 'tube'
        : 'fixed';
      return body + group(stock(kindOf, 0, 150, 0, 30, tone), 'translate(110 70) scale(1.9)');
    }
    case 'underbarrel': {
      let part = shape(rect(130, 80, 252, 12), 'black') + teeth(134, 378, 82);
      if (/bipod|pod|rest/.test(slug)) {
        part += shape(box(220, 88, 72, 26, 4), tone);
        return body + part + line(/monopod/.test(slug) ? 'M256 112V206' : 'M236 110L176 200M276 110L336 200', 'steel', 9);
      }
      if (/stop/.test(slug)) return body + part + shape(poly([[200, 92], [320, 92], [300, 130], [236, 130]]), tone);
      if (/angled|ergo/.test(slug)) return body + part + shape(poly([[170, 92], [330, 92], [230, 150], [190, 150]]), tone);
      if (/cobra/.test(slug)) {
        return body + part + shape('M214 92H300Q296 130 284 150Q276 192 250 200Q228 200 232 176Q240 150 226 128Q214 112 214 92Z', tone);
      }
      part += shape(box(226, 90, 60, /short|stubby/.test(slug) ? 60 : 110, 10), tone);
      return body + part + cut(rect(236, 112, 40, 4)) + cut(rect(236, 126, 40, 4)) + cut(rect(236, 140, 40, 4));
    }
    default:
      return body + shape(box(160, 100, 192, 56, 8), tone);
  }
}

// --- Gear ------------------------------------------------------------------------

function gear() {
  let body = ground(256, 200, 150);
  body += shape('M130 190V96Q130 70 200 70Q270 70 270 96V190Q270 216 200 216Q130 216 130 190Z', 'ivory');
  body += shape('M270 150H400Q420 150 420 170V196H270Z', 'ivory');
  body += `<ellipse cx="200" cy="96" rx="70" ry="26" fill="url(#t-ivory)" ${edge}/>`;
  body += `<ellipse cx="200" cy="96" rx="22" ry="8" fill="#06080a" fill-opacity="0.75"/>`;
  body += line('M140 130Q200 146 260 130M140 160Q200 176 260 160', 'grey', 2);
  return body;
}

export function itemRenderSvg(entry) {
  const draw = { weapons: weapon, vehicles: vehicle, attachments: attachment, gear }[entry.section];
  if (!draw) throw new Error(`no drawing for section ${entry.section}`);
  return svgDocument(renderWidth, renderHeight, defs() + draw(entry));
}
