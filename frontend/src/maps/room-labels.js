// The room's text and marker label boxes, painted on one canvas on the map
// plane instead of one positioned box each. Hundreds of positioned boxes made
// every frame of a pan or zoom walk hundreds of layers; the canvas moves with
// the plane for free and is painted again only when the room changes, the
// scale settles or a pan leaves the part of the plane it covers. Each label's
// element stays in the page, hidden, for its id, text and title.
//
// The boxes look like the label box style: the sizes, font and colours are
// read once from a probe element with that style, and each text's wrapped
// lines are measured once.

// Below this many boxes in view a scale change repaints in the same frame;
// above it the stretched picture stands in until the scale settles.
const INSTANT_LIMIT = 150;
const SETTLE_MS = 140;
// Beyond the visible part of the plane, this share of the viewport on every
// side is painted too, so short pans need no repaint.
const MARGIN = 0.25;
const MAX_AREA = 2 ** 23;
// Above this many labels changed at once the whole canvas is painted again.
const PARTIAL_LIMIT = 64;

// The plane region worth painting for camera c, in plane pixels: the
// view and its margin, the same screen size at every scale, so the canvas
// keeps its size (and its memory) while the scale changes.
export function regionFor(c) {
  const w = ((1 + 2 * MARGIN) * c.W) / c.m;
  const h = ((1 + 2 * MARGIN) * c.H) / c.m;
  const left = (-(c.ox + c.tx) - MARGIN * c.W) / c.m;
  const top = (-(c.oy + c.ty) - MARGIN * c.H) / c.m;
  return { x: Math.max(0, Math.min(left, c.S - w)), y: Math.max(0, Math.min(top, c.S - h)), w, h };
}

export function coversView(c, region) {
  const left = Math.max(0, -(c.ox + c.tx) / c.m);
  const top = Math.max(0, -(c.oy + c.ty) / c.m);
  const right = Math.min(c.S, (c.W - (c.ox + c.tx)) / c.m);
  const bottom = Math.min(c.S, (c.H - (c.oy + c.ty)) / c.m);
  return left >= region.x - 0.5 && top >= region.y - 0.5 && right <= region.x + region.w + 0.5 &&
    bottom <= region.y + region.h + 0.5;
}

// Sizes and places a canvas on the plane for camera c, cleared, and answers
// what it then holds: the plane region, the camera scale it is painted for,
// canvas pixels per screen pixel, the device ratio and the plane side.
export function placeCanvas(canvas, context, c) {
  const ratio = window.devicePixelRatio || 1;
  const region = regionFor(c);
  let unit = ratio;
  const area = (1 + 2 * MARGIN) ** 2 * c.W * c.H * unit * unit;
  if (area > MAX_AREA) unit *= Math.sqrt(MAX_AREA / area);
  const width = Math.max(1, Math.ceil((1 + 2 * MARGIN) * c.W * unit));
  const height = Math.max(1, Math.ceil((1 + 2 * MARGIN) * c.H * unit));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  } else {
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, width, height);
  }
  canvas.style.left = `${region.x}px`;
  canvas.style.top = `${region.y}px`;
  canvas.style.width = `${width / (unit * c.m)}px`;
  canvas.style.height = `${height / (unit * c.m)}px`;
  return { region, m: c.m, unit, ratio, S: c.S };
}

// Lets go of a canvas's picture and memory. Setting a canvas's size, even
// the same one, clears and repaints it, so only a size that changes is set.
export function emptyCanvas(canvas) {
  if (canvas.width !== 0) canvas.width = 0;
  if (canvas.height !== 0) canvas.height = 0;
}

// When a map canvas paints again, for each drawn frame of the map: the
// painted picture stays while it covers the view at its scale; a new scale
// with many items in view (`crowded`) waits until the scale settles, the
// plane stretching the old picture meanwhile. `painted` answers what the
// canvas holds (as placeCanvas does), `paint` paints for a camera.
export function createRepaintRule({ painted, paint, crowded }) {
  let timer = 0;
  let lastScale = 0;
  let camera = null;
  const cancel = () => {
    clearTimeout(timer);
    timer = 0;
  };
  // The timer runs from the last change of scale, so a pan after a zoom
  // does not put the repaint off.
  function settleLater(m) {
    if (timer && m === lastScale) return;
    lastScale = m;
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = 0;
      if (camera) paint(camera);
    }, SETTLE_MS);
  }
  function frame(c) {
    camera = c;
    const held = painted();
    if (held && held.S === c.S && held.ratio === (window.devicePixelRatio || 1)) {
      if (Math.abs(held.m - c.m) < 1e-9) {
        cancel();
        if (coversView(c, held.region)) return;
      } else if (crowded(c)) {
        settleLater(c.m);
        return;
      }
    }
    paint(c);
  }
  return { frame, cancel, settling: () => timer !== 0 };
}

// label: {key, at [x, y], text}. host: the element the probe box is put in;
// probeClass: the label box's classes.
export function createRoomLabels({ host, probeClass }) {
  const canvas = document.createElement('canvas');
  canvas.className = 'v2-room-labels';
  canvas.setAttribute('aria-hidden', 'true');
  const context = canvas.getContext('2d');
  const measure = document.createElement('canvas').getContext('2d');
  let labels = [];
  let look = null;
  const layouts = new Map();
  // What the canvas holds: the plane region (plane pixels), the camera scale
  // it was painted for, canvas pixels per screen pixel, and the plane side.
  let painted = null;
  let camera = null;
  let disposed = false;

  function readLook() {
    const probe = document.createElement('div');
    probe.className = probeClass;
    probe.style.visibility = 'hidden';
    probe.textContent = 'M';
    host.append(probe);
    // The computed style is live: once the probe leaves the page WebKit
    // answers empty strings, which the canvas ignores (black boxes, the
    // default font). Everything is copied out while the probe is in place.
    const style = getComputedStyle(probe);
    const px = (value) => Number.parseFloat(value) || 0;
    const border = px(style.borderTopWidth);
    const padX = px(style.paddingLeft);
    const padY = px(style.paddingTop);
    const height = probe.offsetHeight;
    const font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const { color, backgroundColor: background, borderTopColor: borderColor, maxWidth } = style;
    probe.remove();
    if (!(height > 0)) return null;
    measure.font = font;
    const metrics = measure.measureText('M');
    const ascent = metrics.fontBoundingBoxAscent ?? metrics.actualBoundingBoxAscent ?? 9;
    const descent = metrics.fontBoundingBoxDescent ?? metrics.actualBoundingBoxDescent ?? 3;
    const lineHeight = height - 2 * (border + padY);
    return {
      font,
      color,
      background,
      borderColor,
      border,
      padX,
      padY,
      lineHeight,
      baseline: (lineHeight - (ascent + descent)) / 2 + ascent,
      maxWidth: px(maxWidth) || Infinity,
    };
  }

  // Wrapped as a pre-wrap box of at most maxWidth wraps it: at spaces,
  // keeping the text's own line breaks; a word too long for a line overflows
  // a box of the full width.
  function layoutOf(text) {
    let layout = layouts.get(text);
    if (layout) return layout;
    const chrome = 2 * (look.border + look.padX);
    if (text === '') {
      layout = { lines: [], width: chrome, height: 2 * (look.border + look.padY) };
      layouts.set(text, layout);
      return layout;
    }
    const inner = look.maxWidth - chrome;
    const lines = [];
    let widest = 0;
    let wrapped = false;
    for (const paragraph of text.split('\n')) {
      let line = '';
      let width = 0;
      for (const word of paragraph.split(/(?<= )/)) {
        const next = line + word;
        const nextWidth = measure.measureText(next.trimEnd()).width;
        if (line && nextWidth > inner) {
          wrapped = true;
          lines.push(line);
          widest = Math.max(widest, width);
          line = word;
          width = measure.measureText(word.trimEnd()).width;
        } else {
          line = next;
          width = nextWidth;
        }
      }
      lines.push(line);
      widest = Math.max(widest, width);
    }
    const content = wrapped || widest > inner ? inner : widest;
    layout = { lines, width: content + chrome, height: lines.length * look.lineHeight + 2 * (look.border + look.padY) };
    layouts.set(text, layout);
    return layout;
  }

  function ensureLook() {
    if (!look) {
      look = readLook();
      layouts.clear();
    }
    return look;
  }

  // Whether a label at plane pixels can reach into the region: a box is at
  // most maxWidth screen pixels wide.
  function reaches(label, region, S, m) {
    const slack = Math.min(look.maxWidth, 400) / m;
    const x = label.at[0] * S;
    const y = label.at[1] * S;
    return x >= region.x - slack && x <= region.x + region.w + slack && y >= region.y - slack && y <= region.y + region.h + slack;
  }

  // A label's box in screen pixels relative to the region's corner; the
  // transform takes them to canvas pixels.
  function boxOf(label) {
    const { region, m, unit, S } = painted;
    const layout = layoutOf(label.text);
    const snap = (value) => Math.round(value * unit) / unit;
    const x = snap((label.at[0] * S - region.x) * m - layout.width / 2);
    const y = snap((label.at[1] * S - region.y) * m - layout.height / 2);
    return { x, y, layout };
  }

  function drawLabel(label) {
    const { x, y, layout } = boxOf(label);
    const b = look.border;
    context.fillStyle = look.background;
    context.fillRect(x, y, layout.width, layout.height);
    if (b > 0) {
      context.lineWidth = b;
      context.strokeStyle = look.borderColor;
      context.strokeRect(x + b / 2, y + b / 2, layout.width - b, layout.height - b);
    }
    context.fillStyle = look.color;
    const left = x + b + look.padX;
    const top = y + b + look.padY + look.baseline;
    for (let i = 0; i < layout.lines.length; i += 1) context.fillText(layout.lines[i], left, top + i * look.lineHeight);
  }

  function prepareContext() {
    context.setTransform(painted.unit, 0, 0, painted.unit, 0, 0);
    context.font = look.font;
    context.textBaseline = 'alphabetic';
  }

  function clearCanvas() {
    painted = null;
    emptyCanvas(canvas);
  }

  // Paints every label that can show in the region of camera c.
  function paint(c) {
    rule.cancel();
    if (!ensureLook() || !(c.S > 0) || !(c.m > 0)) {
      clearCanvas();
      return;
    }
    painted = placeCanvas(canvas, context, c);
    prepareContext();
    for (const label of labels) if (reaches(label, painted.region, c.S, c.m)) drawLabel(label);
  }

  const rule = createRepaintRule({
    painted: () => painted,
    paint,
    crowded: (c) => {
      const region = regionFor(c);
      let count = 0;
      for (const label of labels) {
        if (reaches(label, region, c.S, c.m)) count += 1;
        if (count > INSTANT_LIMIT) break;
      }
      return count > INSTANT_LIMIT;
    },
  });

  // Each drawn frame of the map.
  function frame(c) {
    camera = c;
    if (disposed || labels.length === 0) return;
    rule.frame(c);
  }

  const meets = (a, b) => a.x0 < b.x1 && a.x1 > b.x0 && a.y0 < b.y1 && a.y1 > b.y0;

  // Paints again only the boxes of the labels that left or joined, each with
  // every label that reaches into it, in order: one label moved repaints a
  // few boxes of the canvas, not all of it.
  function repaintChanged(changed) {
    const u = painted.unit;
    const width = canvas.width / u;
    const height = canvas.height / u;
    const boxes = [];
    for (const label of changed) {
      if (!reaches(label, painted.region, painted.S, painted.m)) continue;
      const { x, y, layout } = boxOf(label);
      // Whole canvas pixels, and one more for the edges' smoothing.
      const box = {
        x0: Math.max(0, Math.floor((x - 1) * u) / u),
        y0: Math.max(0, Math.floor((y - 1) * u) / u),
        x1: Math.min(width, Math.ceil((x + layout.width + 1) * u) / u),
        y1: Math.min(height, Math.ceil((y + layout.height + 1) * u) / u),
      };
      if (box.x1 > box.x0 && box.y1 > box.y0) boxes.push(box);
    }
    if (boxes.length === 0) return;
    context.save();
    prepareContext();
    context.beginPath();
    for (const box of boxes) context.rect(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    context.clip();
    for (const box of boxes) context.clearRect(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    for (const label of labels) {
      if (!reaches(label, painted.region, painted.S, painted.m)) continue;
      const { x, y, layout } = boxOf(label);
      const own = { x0: x, y0: y, x1: x + layout.width, y1: y + layout.height };
      if (boxes.some((box) => meets(own, box))) drawLabel(label);
    }
    context.restore();
  }

  // The room's labels in drawing order. `added` lists labels that join on
  // top with nothing else changed: they are painted over the picture. A
  // label whose text or place changed comes as a new object, so the ones
  // kept are the same objects.
  function setLabels(next, added = null) {
    const before = labels;
    labels = next;
    if (disposed || !camera) return;
    if (labels.length === 0) {
      rule.cancel();
      clearCanvas();
      return;
    }
    if (!painted || rule.settling() || !look) {
      paint(camera);
      return;
    }
    if (added) {
      prepareContext();
      for (const label of added) if (reaches(label, painted.region, painted.S, painted.m)) drawLabel(label);
      return;
    }
    const kept = new Set(next);
    const previous = new Set(before);
    const gone = before.filter((label) => !kept.has(label));
    const joined = next.filter((label) => !previous.has(label));
    if (gone.length + joined.length === 0) return;
    // The kept labels must keep their order, or everything is painted again.
    const stayed = next.filter((label) => previous.has(label));
    let i = 0;
    let ordered = true;
    for (const label of before) {
      if (!kept.has(label)) continue;
      if (stayed[i] !== label) {
        ordered = false;
        break;
      }
      i += 1;
    }
    if (!ordered || gone.length + joined.length > PARTIAL_LIMIT) paint(camera);
    else repaintChanged([...gone, ...joined]);
  }

  function invalidate() {
    look = null;
    layouts.clear();
    if (!disposed && camera && labels.length > 0) paint(camera);
  }
  const fonts = document.fonts;
  fonts?.addEventListener?.('loadingdone', invalidate);
  const themeWatch = new MutationObserver(invalidate);
  themeWatch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });

  function cleanup() {
    disposed = true;
    rule.cancel();
    fonts?.removeEventListener?.('loadingdone', invalidate);
    themeWatch.disconnect();
    clearCanvas();
  }

  return { element: canvas, frame, setLabels, invalidate, cleanup };
}
