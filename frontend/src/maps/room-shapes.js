// The room's lines, arrows, danger areas and artillery lines, painted on one
// canvas on the map plane instead of one vector element each. A vector
// overlay of a thousand elements was painted again on every frame of a pan
// and on every change of the room; the canvas moves with the plane for free.
// It is painted again, at most once a frame, when the scale changes (strokes
// keep their screen width) or a pan leaves the part of the plane it covers;
// with many shapes in view a zoom stretches the picture until the scale
// settles. A change of the room paints only the rectangle the changed
// shapes leave and take, so the page's own repaint stays that small.
//
// The strokes, fills and dashes are read once from a probe element of each
// vector style, so the style sheet keeps the look.
import { createRepaintRule, emptyCanvas, placeCanvas, regionFor } from './room-labels.js';

const svgNs = 'http://www.w3.org/2000/svg';
// Past this many changed shapes one full paint is cheaper than the clipped one.
const PARTIAL_LIMIT = 64;
// Below this many shapes in view a scale change repaints in the same frame;
// above it the stretched picture stands in until the scale settles.
const INSTANT_LIMIT = 150;

// A room colour that passed the colour check but that the style sheet would
// refuse (five or seven digits) strokes nothing, as the vector element did.
const strokeColour = (colour) => (typeof colour === 'string' && [4, 5, 7, 9].includes(colour.length) ? colour : null);

// The head of an arrow whose last segment runs from `from` to `to` (screen
// pixels) for a stroke `width` wide: the tip and the two barbs, or null when
// the segment has no direction. It grows with the stroke, never below a size
// the eye reads as a head.
export function arrowHead(from, to, width) {
  const dx = to[0] - from[0];
  const dy = to[1] - from[1];
  const length = Math.hypot(dx, dy);
  if (!(length > 0)) return null;
  const size = arrowHeadSize(width);
  const ux = dx / length;
  const uy = dy / length;
  const back = [to[0] - ux * size, to[1] - uy * size];
  const half = size * 0.55;
  return [to, [back[0] - uy * half, back[1] + ux * half], [back[0] + uy * half, back[1] - ux * half]];
}

const arrowHeadSize = (width) => Math.max(10, (Number.isFinite(width) ? width : 0) * 3.5);

// shape: {key, kind (line, arrow, danger, arty), pts [[x, y], ...] (valid
// points only), colour (string or null), width (number or null)}; its bounds
// are kept on it. host: the vector overlay the probes are put in.
export function createRoomShapes({ host }) {
  const canvas = document.createElement('canvas');
  canvas.className = 'v2-room-shapes-canvas';
  canvas.setAttribute('aria-hidden', 'true');
  const context = canvas.getContext('2d');
  let shapes = [];
  let look = null;
  let painted = null;
  let camera = null;
  let disposed = false;

  function readLook() {
    const read = (kind) => {
      const probe = document.createElementNS(svgNs, 'polyline');
      probe.setAttribute('class', `v2-room-shape is-${kind}`);
      host.append(probe);
      const style = getComputedStyle(probe);
      const paintOf = (value) => (!value || value === 'none' ? null : value);
      const numbers = (value) => (String(value ?? '').match(/-?\d*\.?\d+/g) ?? []).map(Number);
      const part = {
        fill: paintOf(style.fill),
        stroke: paintOf(style.stroke),
        width: Number.parseFloat(style.strokeWidth) || 1,
        dash: numbers(style.strokeDasharray),
        cap: style.strokeLinecap || 'butt',
        join: style.strokeLinejoin || 'miter',
      };
      probe.remove();
      return part;
    };
    return { line: read('line'), arrow: read('arrow'), danger: read('danger'), arty: read('arty') };
  }

  function ensureLook() {
    look ??= readLook();
    return look;
  }

  // What one shape is painted with: its own colour and width where the
  // vector element took them from the room, else the style sheet's.
  function styleOf(shape) {
    const base = look[shape.kind] ?? look.line;
    if (shape.kind === 'arty') return base;
    let width = base.width;
    if (shape.kind !== 'danger' && Number.isFinite(shape.width) && shape.width >= 0) width = shape.width;
    return { ...base, stroke: strokeColour(shape.colour), width };
  }

  // Plane-normalised bounds and the screen pixels a stroke reaches past them.
  function boundsOf(shape) {
    if (!shape.bounds) {
      let x0 = Infinity;
      let y0 = Infinity;
      let x1 = -Infinity;
      let y1 = -Infinity;
      for (const [x, y] of shape.pts) {
        x0 = Math.min(x0, x);
        y0 = Math.min(y0, y);
        x1 = Math.max(x1, x);
        y1 = Math.max(y1, y);
      }
      const width = styleOf(shape).width;
      shape.bounds = { x0, y0, x1, y1, pad: (shape.kind === 'arrow' ? arrowHeadSize(width) : width / 2) + 2 };
    }
    return shape.bounds;
  }

  // A shape's box in screen pixels relative to the painted region's corner.
  function screenBox(shape) {
    const { region, m, S } = painted;
    const b = boundsOf(shape);
    return {
      x0: (b.x0 * S - region.x) * m - b.pad,
      y0: (b.y0 * S - region.y) * m - b.pad,
      x1: (b.x1 * S - region.x) * m + b.pad,
      y1: (b.y1 * S - region.y) * m + b.pad,
    };
  }

  const meets = (a, b) => a.x0 < b.x1 && a.x1 > b.x0 && a.y0 < b.y1 && a.y1 > b.y0;

  function drawShape(shape) {
    if (shape.pts.length < 2) return;
    const { region, m, S } = painted;
    const style = styleOf(shape);
    context.beginPath();
    for (let i = 0; i < shape.pts.length; i += 1) {
      const x = (shape.pts[i][0] * S - region.x) * m;
      const y = (shape.pts[i][1] * S - region.y) * m;
      if (i === 0) context.moveTo(x, y);
      else context.lineTo(x, y);
    }
    if (shape.kind === 'danger') {
      context.closePath();
      if (style.fill) {
        context.fillStyle = style.fill;
        context.fill();
      }
    }
    if (!style.stroke || !(style.width > 0)) return;
    context.strokeStyle = style.stroke;
    context.lineWidth = style.width;
    context.lineCap = style.cap;
    context.lineJoin = style.join;
    context.setLineDash(style.dash);
    context.stroke();
    if (shape.kind === 'arrow') drawArrowHead(shape, style);
  }

  // At the last point, pointing along the last segment that has a length.
  function drawArrowHead(shape, style) {
    const { region, m, S } = painted;
    const screen = (p) => [(p[0] * S - region.x) * m, (p[1] * S - region.y) * m];
    const tip = screen(shape.pts.at(-1));
    for (let i = shape.pts.length - 2; i >= 0; i -= 1) {
      const head = arrowHead(screen(shape.pts[i]), tip, style.width);
      if (!head) continue;
      context.beginPath();
      context.moveTo(head[0][0], head[0][1]);
      context.lineTo(head[1][0], head[1][1]);
      context.lineTo(head[2][0], head[2][1]);
      context.closePath();
      context.setLineDash([]);
      context.fillStyle = style.stroke;
      context.fill();
      return;
    }
  }

  function drawWithin(box) {
    for (const shape of shapes) if (meets(screenBox(shape), box)) drawShape(shape);
  }

  function clearCanvas() {
    painted = null;
    emptyCanvas(canvas);
  }

  function paint(c) {
    rule.cancel();
    if (disposed) return;
    if (shapes.length === 0 || !(c.S > 0) || !(c.m > 0)) {
      clearCanvas();
      return;
    }
    ensureLook();
    painted = placeCanvas(canvas, context, c);
    context.setTransform(painted.unit, 0, 0, painted.unit, 0, 0);
    drawWithin({ x0: 0, y0: 0, x1: canvas.width / painted.unit, y1: canvas.height / painted.unit });
  }

  function manyInView(c) {
    const region = regionFor(c);
    const box = { x0: 0, y0: 0, x1: region.w * c.m, y1: region.h * c.m };
    const saved = painted;
    painted = { region, m: c.m, S: c.S };
    let count = 0;
    for (const shape of shapes) {
      if (meets(screenBox(shape), box)) count += 1;
      if (count > INSTANT_LIMIT) break;
    }
    painted = saved;
    return count > INSTANT_LIMIT;
  }

  const rule = createRepaintRule({ painted: () => painted, paint, crowded: manyInView });

  // Each drawn frame of the map.
  function frame(c) {
    camera = c;
    if (disposed || shapes.length === 0) return;
    rule.frame(c);
  }

  // Paints again only the rectangle that the shapes which left or joined
  // cover, with every shape that reaches into it, in order.
  function repaintChanged(gone, joined) {
    const width = canvas.width / painted.unit;
    const height = canvas.height / painted.unit;
    let box = null;
    for (const shape of [...gone, ...joined]) {
      const b = screenBox(shape);
      box = box ? { x0: Math.min(box.x0, b.x0), y0: Math.min(box.y0, b.y0), x1: Math.max(box.x1, b.x1), y1: Math.max(box.y1, b.y1) } : b;
    }
    if (!box) return;
    // Whole canvas pixels, so the cleared edge is not left half painted.
    const u = painted.unit;
    const x0 = Math.max(0, Math.floor(box.x0 * u) / u);
    const y0 = Math.max(0, Math.floor(box.y0 * u) / u);
    const x1 = Math.min(width, Math.ceil(box.x1 * u) / u);
    const y1 = Math.min(height, Math.ceil(box.y1 * u) / u);
    if (!(x1 > x0 && y1 > y0)) return;
    const clip = { x0, y0, x1, y1 };
    context.save();
    context.setTransform(u, 0, 0, u, 0, 0);
    context.beginPath();
    context.rect(x0, y0, x1 - x0, y1 - y0);
    context.clip();
    context.clearRect(x0, y0, x1 - x0, y1 - y0);
    drawWithin(clip);
    context.restore();
  }

  // The room's vector shapes in drawing order. A shape whose data changed
  // comes as a new object, so the ones kept are the same objects.
  function setShapes(next) {
    const before = shapes;
    shapes = next;
    if (disposed || !camera) return;
    if (shapes.length === 0) {
      rule.cancel();
      clearCanvas();
      return;
    }
    if (!painted || !look || rule.settling()) {
      paint(camera);
      return;
    }
    const kept = new Set(next);
    const previous = new Set(before);
    const gone = before.filter((shape) => !kept.has(shape));
    const joined = next.filter((shape) => !previous.has(shape));
    if (gone.length + joined.length === 0) return;
    // The kept shapes must keep their order, or everything is painted again.
    const stayed = next.filter((shape) => previous.has(shape));
    let i = 0;
    let ordered = true;
    for (const shape of before) {
      if (!kept.has(shape)) continue;
      if (stayed[i] !== shape) {
        ordered = false;
        break;
      }
      i += 1;
    }
    if (!ordered || gone.length + joined.length > PARTIAL_LIMIT) paint(camera);
    else repaintChanged(gone, joined);
  }

  function invalidate() {
    look = null;
    for (const shape of shapes) shape.bounds = null;
    if (!disposed && camera && shapes.length > 0) paint(camera);
  }
  const themeWatch = new MutationObserver(invalidate);
  themeWatch.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });

  function cleanup() {
    disposed = true;
    rule.cancel();
    themeWatch.disconnect();
    clearCanvas();
  }

  return { element: canvas, frame, setShapes, invalidate, cleanup };
}
