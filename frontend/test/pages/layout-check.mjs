// What a person sees wrong in a laid-out page, as a list of sentences:
// - a text of a page head over (or within 12 px beside) another of it;
// - a control that no scrolling brings into the window, or that stays
//   covered by something else where scrolling brings it (a box laid over
//   it, however little of it the box covers);
// - a control that sticks out of the box (border or fill) drawn around it;
// - text cut by a box that neither scrolls nor ends it with an ellipsis;
// - a figure (a number) broken across lines;
// - a card's title (a legend) drawn across its card's border or past it;
// - a figure column whose heading does not stand over it.
//
// Functions that take nothing from outside, so page tests hand them to the
// browser (page.evaluate(layoutProblems, where)) and the end-to-end layout
// walk runs their text in the program's own web view.
export function layoutProblems(where = '') {
  const problems = [];
  const say = (text) => problems.push(where ? `${where}: ${text}` : text);
  const styles = new Map();
  const style = (el) => {
    let s = styles.get(el);
    if (!s) {
      s = getComputedStyle(el);
      styles.set(el, s);
    }
    return s;
  };
  const name = (el) => {
    const text = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || '').trim().replace(/\s+/g, ' ');
    const cls = typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/)[0]}` : '';
    return `${el.tagName.toLowerCase()}${cls}${text ? ` "${text.slice(0, 40)}"` : ''}`;
  };
  // Left out: what the window does not show on purpose (closed or hidden
  // parts, inert ones) and the map, whose plane is panned to what lies
  // beyond its view.
  const skipped = (el) => {
    if (el.closest('[inert], [hidden], [aria-hidden="true"], .v2-map-viewport, .v2-map-plane, svg, template')) return true;
    const closed = el.closest('details:not([open])');
    return Boolean(closed && !closed.querySelector(':scope > summary')?.contains(el));
  };
  const rendered = (el) => el.getClientRects().length > 0 && style(el).visibility !== 'hidden' && !skipped(el);
  // Screen-reader texts and inputs drawn by their label.
  const tiny = (r) => r.width < 3 || r.height < 3;
  const hiddenOnPurpose = (el) => {
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      const s = style(a);
      if ((s.clip && s.clip !== 'auto') || (s.clipPath && s.clipPath !== 'none') || Number(s.opacity) === 0) return true;
      const r = a.getBoundingClientRect();
      if (s.overflow !== 'visible' && tiny(r)) return true;
    }
    return false;
  };
  const contains = (s) => /paint|layout|strict|content/.test(s.contain ?? '');
  const transformed = (s) => s.transform !== 'none' || s.filter !== 'none' || s.perspective !== 'none' || contains(s);

  // The boxes that can clip `el`, innermost first: every ancestor with an
  // overflow other than visible on its containing-block chain.
  const clippers = (el) => {
    const out = [];
    let position = style(el).position;
    for (let a = el.parentElement; a && a !== document.body && a !== document.documentElement; a = a.parentElement) {
      const s = style(a);
      const holds = position === 'fixed' ? transformed(s) : position === 'absolute' ? s.position !== 'static' || transformed(s) : true;
      if (!holds) continue;
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') out.push(a);
      position = s.position;
    }
    return out;
  };

  // The box [lo, hi] on one axis of a clipper showing [min, max] of content
  // that scrolls (by `pos` of `range`) or not: how far scrolling moves it to
  // the clipper's middle, or null when it cannot be brought in.
  const bring = (lo, hi, min, max, scrolls, pos, range) => {
    if (!scrolls) return lo >= min - 1 && hi <= max + 1 ? 0 : null;
    const start = min - pos;
    if (lo < start - 1 || hi > start + range + (max - min) + 1) return null;
    const wanted = (lo + hi) / 2 - (min + max) / 2;
    const d = Math.max(-pos, Math.min(range - pos, wanted));
    const nlo = lo - d;
    const nhi = hi - d;
    if (nhi - nlo > max - min) return nlo <= min + 1 ? d : null;
    return nlo >= min - 1 && nhi <= max + 1 ? d : null;
  };
  const scrollsOn = (s, axis, a) => {
    const o = axis === 'x' ? s.overflowX : s.overflowY;
    const range = axis === 'x' ? a.scrollWidth - a.clientWidth : a.scrollHeight - a.clientHeight;
    return (o === 'auto' || o === 'scroll') && range > 0;
  };
  const clipsOn = (s, axis) => (axis === 'x' ? s.overflowX : s.overflowY) !== 'visible';

  // Where `rect` can be brought by scrolling the boxes around `el`: the
  // scrolls it takes ([element, dx, dy]) and the box it ends in, or the box
  // that keeps it out (`blocked`).
  // A box that `ends` on an axis draws the text up to its own edge and ends
  // it with an ellipsis there: what lies past that edge is cut on purpose,
  // and the boxes around it see only what it draws.
  const reach = (el, rect, { ends } = {}) => {
    let box = { l: rect.left, t: rect.top, r: rect.right, b: rect.bottom };
    const scrolls = [];
    for (const a of clippers(el)) {
      const s = style(a);
      const ar = a.getBoundingClientRect();
      const l = ar.left + a.clientLeft;
      const t = ar.top + a.clientTop;
      const move = { x: 0, y: 0 };
      for (const axis of ['x', 'y']) {
        if (!clipsOn(s, axis)) continue;
        const [lo, hi, min, max] = axis === 'x' ? [box.l, box.r, l, l + a.clientWidth] : [box.t, box.b, t, t + a.clientHeight];
        if (ends?.(a, s, axis)) {
          const [from, to] = [Math.max(lo, min), Math.min(hi, max)];
          if (axis === 'x') box = { ...box, l: from, r: Math.max(from, to) };
          else box = { ...box, t: from, b: Math.max(from, to) };
          continue;
        }
        const scrolling = scrollsOn(s, axis, a);
        const pos = axis === 'x' ? a.scrollLeft : a.scrollTop;
        const range = axis === 'x' ? a.scrollWidth - a.clientWidth : a.scrollHeight - a.clientHeight;
        const d = bring(lo, hi, min, max, scrolling, pos, range);
        if (d === null) return { blocked: a, axis };
        move[axis] = d;
      }
      if (move.x || move.y) scrolls.push([a, move.x, move.y]);
      box = { l: box.l - move.x, r: box.r - move.x, t: box.t - move.y, b: box.b - move.y };
    }
    if (box.l < -1 || box.t < -1 || box.r > innerWidth + 1 || box.b > innerHeight + 1) return { blocked: null, axis: box.l < -1 || box.r > innerWidth + 1 ? 'x' : 'y' };
    return { scrolls, box };
  };

  // --- page heads ---------------------------------------------------------
  for (const head of document.querySelectorAll('.v2-page-head, .social-header')) {
    if (!rendered(head)) continue;
    const lines = [];
    for (const part of head.children) {
      if (!rendered(part)) continue;
      const walker = document.createTreeWalker(part, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.data.trim() || !rendered(node.parentElement)) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        // The glyphs' band, not the font's whole line: tight titles keep
        // their lines closer than their fonts' boxes.
        const size = parseFloat(style(node.parentElement).fontSize) || 14;
        for (const r of range.getClientRects()) {
          if (r.width < 1) continue;
          const middle = (r.top + r.bottom) / 2;
          lines.push({ part, text: node.data.trim(), l: r.left, r: r.right, t: middle - size * 0.36, b: middle + size * 0.36 });
        }
      }
    }
    for (let i = 0; i < lines.length; i += 1) {
      for (let j = i + 1; j < lines.length; j += 1) {
        const a = lines[i];
        const b = lines[j];
        if (a.part === b.part) continue;
        if (a.t < b.b && b.t < a.b && a.l < b.r + 12 && b.l < a.r + 12) {
          say(`in the page head "${a.text.slice(0, 30)}" runs into "${b.text.slice(0, 30)}"`);
        }
      }
    }
  }

  // --- controls -------------------------------------------------------------
  const controlSelector = [
    'button', 'input:not([type=hidden])', 'select', 'textarea', 'a[href]', 'summary',
    '[role=button]', '[role=switch]', '[role=tab]', '[role=checkbox]', '[tabindex]:not([tabindex="-1"])',
  ].join(',');
  const controls = [...document.querySelectorAll(controlSelector)].filter((el) => {
    if (!rendered(el)) return false;
    const r = el.getBoundingClientRect();
    return !tiny(r) && !hiddenOnPurpose(el);
  });
  const ownedBy = (hit, el) => {
    if (!hit) return false;
    if (hit === el || el.contains(hit) || hit.contains(el)) return true;
    const label = hit.closest('label');
    return Boolean(label && (label.control === el || label.contains(el)));
  };
  const drawsBox = (s) => {
    const seen = (colour) => colour && !/rgba\([^)]*,\s*0\)|transparent/.test(colour);
    const bordered = parseFloat(s.borderLeftWidth) > 0 && parseFloat(s.borderRightWidth) > 0 && seen(s.borderLeftColor) && seen(s.borderRightColor);
    return bordered || seen(s.backgroundColor) || s.backgroundImage !== 'none';
  };
  // The nearest box drawn around `el` that no clipping box lies within
  // (a box that clips is the reach's matter), or null.
  const boxAround = (el) => {
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = style(a);
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible' || /absolute|fixed/.test(s.position)) return null;
      if (drawsBox(s)) return a;
    }
    return null;
  };
  // The boxes laid over others: positioned out of the flow, or stuck.
  const floaters = [...document.body.querySelectorAll('*')].filter((el) =>
    /absolute|fixed|sticky/.test(style(el).position) && rendered(el) && !tiny(el.getBoundingClientRect()));
  const outside = (r, b) => r.left < b.left - 1 || r.right > b.right + 1 || r.top < b.top - 1 || r.bottom > b.bottom + 1;
  for (const el of controls) {
    if (!el.isConnected) continue;
    const r = el.getBoundingClientRect();
    const found = reach(el, r);
    if (found.blocked !== undefined) {
      const by = found.blocked ? name(found.blocked) : 'the window';
      say(`${name(el)} lies outside ${by} (${found.axis === 'x' ? 'across' : 'down'}) and cannot be scrolled into view`);
      continue;
    }
    // Where scrolling brings it, nothing else lies over it.
    const undo = [];
    for (const [a, dx, dy] of found.scrolls) {
      undo.push([a, a.scrollLeft, a.scrollTop]);
      a.scrollTo({ left: a.scrollLeft + dx, top: a.scrollTop + dy, behavior: 'instant' });
    }
    const now = el.getBoundingClientRect();
    const middle = (now.top + now.bottom) / 2;
    const points = [
      [(now.left + now.right) / 2, middle],
      [now.left + now.width * 0.25, middle],
      [now.right - now.width * 0.25, middle],
    ];
    // The Players dock floats over the stage of a narrow window by design,
    // and a result notice over the page for a while: what they cover is
    // back when they close.
    const dock = document.querySelector('.v2-social-dock');
    const floating = dock && !dock.contains(el) && /absolute|fixed/.test(style(dock).position);
    const passing = (hit) => (floating && dock.contains(hit)) || Boolean(hit.closest('.v2-result-bar'));
    const foreign = (hit) => !ownedBy(hit, el) && !(hit && passing(hit));
    let over = points.map(([x, y]) => document.elementFromPoint(x, y)).find(foreign);
    // A box laid over the control covers it where the two overlap, however
    // little of the control that is: the middle of their overlap is looked at.
    for (const box of over === undefined ? floaters : []) {
      if (box.contains(el) || el.contains(box) || passing(box)) continue;
      const b = box.getBoundingClientRect();
      const l = Math.max(now.left, b.left);
      const r = Math.min(now.right, b.right);
      const t = Math.max(now.top, b.top);
      const bottom = Math.min(now.bottom, b.bottom);
      if (r - l < 2 || bottom - t < 2) continue;
      const hit = document.elementFromPoint((l + r) / 2, (t + bottom) / 2);
      if (hit && box.contains(hit) && foreign(hit)) {
        over = hit;
        break;
      }
    }
    if (over !== undefined) say(`${name(el)} is covered by ${over ? name(over) : 'nothing drawn'}`);
    for (const [a, left, top] of undo.reverse()) a.scrollTo({ left, top, behavior: 'instant' });
    // Inside the box drawn around it.
    if (/absolute|fixed/.test(style(el).position)) continue;
    const box = boxAround(el);
    if (box && outside(r, box.getBoundingClientRect())) say(`${name(el)} sticks out of ${name(box).slice(0, 60)}`);
  }

  // --- cut text ---------------------------------------------------------------
  const ellipsised = (a, s, axis, parent) => {
    if (axis === 'x') return s.textOverflow === 'ellipsis' && (parent === a || style(parent).display.startsWith('inline'));
    return s.webkitLineClamp && s.webkitLineClamp !== 'none';
  };
  const cutSeen = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!node.data.trim() || !parent || parent.closest('option, select, textarea, script, style, noscript')) continue;
    if (!rendered(parent) || hiddenOnPurpose(parent)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = /absolute|fixed/.test(style(parent).position) ? null : boxAround(parent);
    // A line its own box ends with an ellipsis is drawn up to that box's edge.
    const own = style(parent).overflowX !== 'visible' && ellipsised(parent, style(parent), 'x', parent) ? parent.getBoundingClientRect() : null;
    for (const r of range.getClientRects()) {
      if (r.width < 1 || r.height < 1) continue;
      const drawn = own ? { left: Math.max(r.left, own.left), right: Math.min(r.right, own.right) } : r;
      if (box && (drawn.left < box.getBoundingClientRect().left - 1 || drawn.right > box.getBoundingClientRect().right + 1)) {
        say(`"${node.data.trim().slice(0, 40)}" runs out of ${name(box).slice(0, 60)}`);
        break;
      }
      const found = reach(parent, r, { ends: (a, s, axis) => ellipsised(a, s, axis, parent) });
      if (found.blocked === undefined) continue;
      const key = `${node.data.trim().slice(0, 40)}|${found.blocked ? name(found.blocked) : ''}`;
      if (cutSeen.has(key)) break;
      cutSeen.add(key);
      say(`"${node.data.trim().slice(0, 40)}" is cut by ${found.blocked ? name(found.blocked).slice(0, 60) : 'the window'} with no ellipsis`);
      break;
    }
  }

  // --- figures broken across lines ---------------------------------------------
  // A number (with its separators and unit sign) drawn on more than one line.
  const figure = /^[+\u2212-]?\d[\d,.:]*\s?%?$/;
  const figures = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = figures.nextNode(); node; node = figures.nextNode()) {
    const text = node.data.trim();
    if (text.length < 2 || !figure.test(text) || !node.parentElement || !rendered(node.parentElement)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const lines = new Set([...range.getClientRects()].filter((r) => r.width >= 1).map((r) => Math.round(r.top)));
    if (lines.size > 1) say(`the figure "${text}" breaks across ${lines.size} lines`);
  }

  // --- legends ------------------------------------------------------------------
  // A card's title drawn across the card's border, or past its sides.
  for (const legend of document.querySelectorAll('fieldset > legend')) {
    if (!rendered(legend)) continue;
    const card = legend.parentElement.getBoundingClientRect();
    const r = legend.getBoundingClientRect();
    const border = parseFloat(style(legend.parentElement).borderTopWidth) || 0;
    if (border > 0 && r.top < card.top + border - 0.5) say(`the card title "${legend.textContent.trim()}" is drawn across its card's border`);
    if (r.left < card.left - 0.5 || r.right > card.right + 0.5) say(`the card title "${legend.textContent.trim()}" runs past its card`);
  }

  // --- figure columns -----------------------------------------------------------
  const rightAligned = (cell) => /right|end/.test(style(cell).textAlign);
  for (const table of document.querySelectorAll('table')) {
    if (!rendered(table)) continue;
    const heads = [...(table.tHead?.rows[0]?.cells ?? [])];
    const rows = [...table.tBodies].flatMap((body) => [...body.rows]);
    heads.forEach((head, column) => {
      const cells = rows.map((row) => row.cells[column]).filter((cell) => cell && cell.colSpan === 1 && cell.textContent.trim());
      if (cells.length && cells.every(rightAligned) && !rightAligned(head)) {
        say(`the heading "${head.textContent.trim()}" stands left of its right-aligned figures`);
      }
    });
  }
  return problems;
}

// What a page shows in place of its content, as a list of sentences: an
// error card or alert, an empty card, a card or skeleton still loading. A
// walk whose pages are given their content calls this beside
// layoutProblems: a page laid out as an error card fits any window.
export function contentProblems(where = '') {
  const problems = [];
  const say = (text) => problems.push(where ? `${where}: ${text}` : text);
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'
    && !el.closest('[inert], [hidden], [aria-hidden="true"], template, dialog:not([open])');
  const text = (el) => (el.innerText || el.textContent || '').trim().replace(/\s+/g, ' ').slice(0, 120);
  for (const card of document.querySelectorAll('.roost-state')) {
    if (!shown(card)) continue;
    const kind = ['error', 'empty', 'loading'].find((k) => card.classList.contains(`is-${k}`)) ?? 'state';
    say(`shows the ${kind} card "${text(card)}" where its content belongs`);
  }
  for (const alert of document.querySelectorAll('[role=alert], .v2-startup-error')) {
    if (!shown(alert) || alert.closest('.roost-state') || !text(alert)) continue;
    say(`shows the alert "${text(alert)}"`);
  }
  const loading = [...document.querySelectorAll('.roost-skel, .v2-skeleton, .v2-route-loading')].filter(shown);
  if (loading.length) say(`is still loading (${loading.length} skeletons)`);
  return problems;
}

// Resolves once the page has settled: nothing of its stage (the main
// window's, or the Players window's) has changed for `quiet` ms and, with
// `loaded`, no skeleton or loading card is shown any more (a page still
// waiting for its answer can stay unchanged for a long while on a busy
// machine), or `cap` ms have gone by, past which the check looks at it as
// it is.
export async function pageSettled(cap, quiet = 400, loaded = false) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const loaders = () => document.querySelectorAll('.roost-skel, .v2-skeleton, .v2-route-loading');
  const look = () => {
    const stage = document.querySelector('.v2-stage, .v2-players-popout');
    return `${stage?.scrollHeight}|${stage?.textContent.length}|${loaders().length}`;
  };
  const loading = () =>
    loaded && [...loaders()].some((e) => e.getClientRects().length > 0 && e.checkVisibility?.() !== false);
  const start = performance.now();
  let last = look();
  let since = start;
  while ((performance.now() - since < quiet || loading()) && performance.now() - start < cap) {
    await frame();
    const now = look();
    if (now !== last) since = performance.now();
    last = now;
  }
}
