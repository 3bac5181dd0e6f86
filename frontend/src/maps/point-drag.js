// Dragging a point marker (the artillery weapon and target) across the map: a
// press turns into a drag after a few pixels, the point follows the pointer
// inside the map, and while the pointer rests near an edge of the viewport the
// map pans under it on every frame, so a point can be carried past the edge.

export const DRAG_SLOP_PX = 5;
export const EDGE_PX = 24;
export const EDGE_SPEED_PX = 14;

const clamp01 = (value) => Math.min(1, Math.max(0, value));

// One frame's pan for a pointer at (x, y) inside a viewport of w × h pixels:
// the nearer the edge, the faster, and always towards the map beyond it.
export function edgePan(x, y, w, h) {
  const push = (distance) => (distance < EDGE_PX ? (EDGE_SPEED_PX * (EDGE_PX - Math.max(0, distance))) / EDGE_PX : 0);
  return { dx: push(x) - push(w - x), dy: push(y) - push(h - y) };
}

// The map point under viewport position (x, y), kept inside the map.
export function pointUnder(camera, x, y) {
  const a = camera.S * camera.m;
  return [clamp01((x - camera.ox - camera.tx) / a), clamp01((y - camera.oy - camera.ty) / a)];
}

// env: {enabled(), viewport, camera(), panBy(dx, dy), move(point), end()}.
// `move` is called with each new point while dragging; `end` once after a
// drag (not after a plain press).
export function attachPointDrag(node, env) {
  let press = null;

  function origin() {
    const rect = env.viewport.getBoundingClientRect();
    return { left: rect.left + env.viewport.clientLeft, top: rect.top + env.viewport.clientTop };
  }

  function follow() {
    const o = origin();
    env.move(pointUnder(env.camera(), press.x - o.left, press.y - o.top));
  }

  function tick() {
    if (!press?.dragging) return;
    const o = origin();
    const { dx, dy } = edgePan(press.x - o.left, press.y - o.top, env.viewport.clientWidth, env.viewport.clientHeight);
    if (dx !== 0 || dy !== 0) {
      env.panBy(dx, dy);
      follow();
    }
    press.frame = requestAnimationFrame(tick);
  }

  function finish() {
    if (!press) return;
    const { dragging, frame } = press;
    press = null;
    cancelAnimationFrame(frame);
    node.classList.remove('is-dragging');
    if (dragging) env.end();
  }

  node.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || !env.enabled()) return;
    event.stopPropagation();
    try {
      node.setPointerCapture(event.pointerId);
    } catch {
      // A synthetic press has no capture to take; the drag still follows it.
    }
    press = { id: event.pointerId, startX: event.clientX, startY: event.clientY, x: event.clientX, y: event.clientY, dragging: false, frame: 0 };
  });
  node.addEventListener('pointermove', (event) => {
    if (!press || event.pointerId !== press.id) return;
    press.x = event.clientX;
    press.y = event.clientY;
    if (!press.dragging) {
      if (Math.hypot(press.x - press.startX, press.y - press.startY) <= DRAG_SLOP_PX) return;
      press.dragging = true;
      node.classList.add('is-dragging');
      press.frame = requestAnimationFrame(tick);
    }
    follow();
  });
  node.addEventListener('pointerup', (event) => {
    if (press && event.pointerId === press.id) finish();
  });
  node.addEventListener('pointercancel', finish);
  node.addEventListener('lostpointercapture', finish);

  return {
    dragging: () => Boolean(press?.dragging),
    cancel: finish,
  };
}
