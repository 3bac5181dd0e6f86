// The map camera's arithmetic: the plane's size and resting place in the
// viewport, clamping so no empty strip shows, zooming about a point, the
// eased animation and the point a click lands on. Pure, so it is tested
// without a page.

export const ANIMATION_MS = 240;
export const CLICK_SLOP_PX = 5;

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

export function planeGeometry(W, H) {
  const S = Math.max(1, Math.min(W, H) * 0.95);
  return { W, H, S, ox: (W - S) / 2, oy: (H - S) / 2 };
}

// One axis: a plane of `a` pixels in a viewport of `V` resting at `o`.
export function clampAxis(t, a, V, o) {
  if (a <= V) return (V - a) / 2 - o;
  return clamp(t, V - o - a, -o);
}

export function clampCamera(camera) {
  const a = camera.S * camera.m;
  return {
    ...camera,
    tx: clampAxis(camera.tx, a, camera.W, camera.ox),
    ty: clampAxis(camera.ty, a, camera.H, camera.oy),
  };
}

// The translation that keeps the map point under screen point p fixed.
export function zoomAbout(camera, p, m1, maxScale) {
  const scale = clamp(m1, 1, maxScale);
  const ratio = scale / camera.m;
  return clampCamera({
    ...camera,
    m: scale,
    tx: p[0] - camera.ox - (p[0] - camera.ox - camera.tx) * ratio,
    ty: p[1] - camera.oy - (p[1] - camera.oy - camera.ty) * ratio,
  });
}

export const wheelScale = (m, deltaY, maxScale) => clamp(deltaY < 0 ? m * 1.15 : m * 0.87, 1, maxScale);

export const isFitted = (camera) => camera.m === 1 && camera.tx === 0 && camera.ty === 0;

export const easeOut = (u) => 1 - (1 - clamp(u, 0, 1)) ** 3;

export function interpolate(from, to, u) {
  const k = easeOut(u);
  return { m: from.m + (to.m - from.m) * k, tx: from.tx + (to.tx - from.tx) * k, ty: from.ty + (to.ty - from.ty) * k };
}

// The camera that centres map point `at` at `scale`.
export function locateTarget(camera, at, scale) {
  return clampCamera({
    ...camera,
    m: scale,
    tx: camera.W / 2 - camera.ox - at[0] * camera.S * scale,
    ty: camera.H / 2 - camera.oy - at[1] * camera.S * scale,
  });
}

// The map point of a click at viewport position (px, py), or null outside.
export function pointOnPlane(rect, px, py) {
  if (!(rect.width > 0) || !(rect.height > 0)) return null;
  const x = (px - rect.left) / rect.width;
  const y = (py - rect.top) / rect.height;
  if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return null;
  return [x, y];
}

// Pan velocity from the last samples {x, y, t}: pixels per millisecond over
// the 120 ms before the last one; null when too slow to coast.
export function releaseVelocity(samples) {
  if (samples.length < 2) return null;
  const last = samples[samples.length - 1];
  const first = samples.find((s) => last.t - s.t <= 120) ?? last;
  const elapsed = last.t - first.t;
  if (!(elapsed > 0)) return null;
  const vx = (last.x - first.x) / elapsed;
  const vy = (last.y - first.y) / elapsed;
  if (Math.abs(vx) < 0.003 && Math.abs(vy) < 0.003) return null;
  return { vx, vy };
}

export function decayVelocity(v, dt) {
  const factor = 0.92 ** (dt / 16.667);
  const next = (value) => (Math.abs(value * factor) < 0.003 ? 0 : value * factor);
  return { vx: next(v.vx), vy: next(v.vy) };
}

// Markers closer than 30 screen pixels join one group (connected sets).
export function clusterGroups(points, scale) {
  const limit = 30 / scale;
  const parent = points.map((_, i) => i);
  const find = (i) => (parent[i] === i ? i : (parent[i] = find(parent[i])));
  for (let i = 0; i < points.length; i += 1) {
    for (let j = i + 1; j < points.length; j += 1) {
      if (Math.hypot(points[i][0] - points[j][0], points[i][1] - points[j][1]) < limit) {
        const a = find(i);
        const b = find(j);
        if (a !== b) parent[Math.max(a, b)] = Math.min(a, b);
      }
    }
  }
  const groups = new Map();
  points.forEach((_, i) => {
    const root = find(i);
    if (!groups.has(root)) groups.set(root, []);
    groups.get(root).push(i);
  });
  return [...groups.values()].filter((group) => group.length >= 2);
}
