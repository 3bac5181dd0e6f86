// The map view both operations routes share: a square plane in a viewport,
// panned and zoomed by one camera, showing the map pictures and tiles, the
// enabled feature layers, and on the Bastion page the room's drawings and
// supply requests. Camera changes touch only the plane's transform and the
// `--map-scale` variable (in the map's own rule, see elementMeasures);
// drawing is coalesced into animation frames.
import { buildElement, elementMeasures } from '../dom.js';
import { needAmbientBeat } from '../experience/ambient-beat.js';
import {
  ANIMATION_MS, CLICK_SLOP_PX, clampCamera, clusterGroups, decayVelocity, interpolate, isFitted, locateTarget,
  planeGeometry, pointOnPlane, releaseVelocity, wheelScale, zoomAbout,
} from './camera.js';
import { createRoomLabels } from './room-labels.js';
import { createRoomShapes } from './room-shapes.js';
import { createImageQueue } from './tile-queue.js';
import {
  PLAIN_MAX_SCALE, mapPictureUrl, markerPicture, markerPictureName, thumbnailUrl, tileBaseAddress, tileKey, tileLevel,
  tileMaxScale, tileUrl, visibleTiles,
} from './tiles.js';

const svgNs = 'http://www.w3.org/2000/svg';
const colourPattern = /^#[0-9a-fA-F]{3,8}$/;
export const safeColour = (value, fallback) => (typeof value === 'string' && colourPattern.test(value) ? value : fallback);

export const MAP_PAGE_LABELS = Object.freeze({ bakurani: 'Bakurani', ozeti: 'Ozeti', zesty: 'Zestafona' });
export const mapPageLabel = (id) => MAP_PAGE_LABELS[id] ?? String(id ?? '');

const markerMarks = { fob: 'F', enemy_fob: 'EF', enemy_unit: 'E', rally: 'R', objective: 'O', vehicle: 'V' };
const capital = (text) => String(text ?? '').charAt(0).toUpperCase() + String(text ?? '').slice(1);

function svgElement(tag, attributes = {}) {
  const element = document.createElementNS(svgNs, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  return element;
}

const validPoint = (p) => Array.isArray(p) && p.length === 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]);
const pointsText = (pts) => pts.filter(validPoint).map((p) => `${p[0] * 1000},${p[1] * 1000}`).join(' ');

// A marker's display name: a trailing pair of long numbers is dropped.
export function displayName(name) {
  const text = String(name ?? '');
  const stripped = text.replace(/\s+\d{4,}\s+\d{4,}\s*$/, '').trim();
  return stripped || text;
}

// What decides whether a room object is drawn again: everything it shows.
function shapeSignature(s) {
  if (s.kind === 'line' || s.kind === 'arrow') return JSON.stringify([s.id, s.kind, s.pts, s.color, s.width]);
  if (s.kind === 'danger') return JSON.stringify([s.id, s.kind, s.pts, s.color]);
  if (s.kind === 'arty') return JSON.stringify([s.id, s.kind, s.gun, s.target]);
  if (s.kind === 'text') return JSON.stringify([s.id, s.kind, s.at, s.text, s.by]);
  return JSON.stringify([s.id, s.kind, s.at, s.marker, s.label, s.by]);
}
const requestSignature = (r) => JSON.stringify([r.id, r.kind, r.at, r.status]);

// options: {room (bool), tileBase, reduced(), onClick(point, source), onCamera(fitted),
// onFrame(planePixels), onMarker(record), onCluster(records)}
export function createMapView(options) {
  const tileBase = tileBaseAddress(options.tileBase);
  const reduced = options.reduced ?? (() => false);
  const root = buildElement('div', [['class', 'v2-tactical-map']]);
  const measures = elementMeasures(root);
  const viewport = buildElement('div', [['class', 'v2-map-viewport'], ['tabindex', '0'], ['aria-label', 'Tactical map']]);
  const plane = buildElement('div', [['class', 'v2-map-plane']]);
  const thumb = buildElement('img', [['class', 'v2-map-thumb'], ['alt', ''], ['draggable', false], ['decoding', 'async']]);
  const hi = buildElement('img', [['class', 'v2-map-hi'], ['alt', ''], ['draggable', false], ['decoding', 'async']]);
  const tileLayer = buildElement('div', [['class', 'v2-map-tiles']]);
  const overlay = svgElement('svg', { class: 'v2-map-overlay', viewBox: '0 0 1000 1000', preserveAspectRatio: 'none', 'aria-hidden': 'true' });
  const mapGroup = svgElement('g', { class: 'v2-map-layer-shapes' });
  overlay.append(mapGroup);
  // The room's vector shapes are painted by roomShapes, over the map's areas;
  // their elements stay in the page undisplayed, except new ones while they
  // arrive, which then hand over to the canvas.
  const roomOverlay = svgElement('svg', { class: 'v2-map-overlay', viewBox: '0 0 1000 1000', preserveAspectRatio: 'none', 'aria-hidden': 'true' });
  const roomGroup = svgElement('g', { class: 'v2-room-shapes' });
  const roomShapeNodes = svgElement('g', { class: 'v2-room-shape-nodes' });
  roomOverlay.append(roomGroup, roomShapeNodes);
  const roomShapes = createRoomShapes({ host: roomOverlay });
  const markers = buildElement('div', [['class', 'v2-map-markers']]);
  const roomMarkers = buildElement('div', [['class', 'v2-map-markers v2-room-markers']]);
  const solution = buildElement('div', [['class', 'v2-map-markers v2-bn-solution-layer']]);
  const roomLabels = createRoomLabels({ host: roomMarkers, probeClass: 'v2-room-map-object is-text' });
  // The elements of painted labels, undisplayed in one box over the plane
  // that keeps its own --map-scale, so a change of scale restyles none of
  // them; the box still gives their positions a place on the screen.
  const roomLabelNodes = buildElement('div', [['class', 'v2-room-label-nodes']]);
  plane.append(thumb, hi, tileLayer, overlay, roomShapes.element, roomOverlay, markers, roomLabels.element, roomMarkers, roomLabelNodes, solution);
  viewport.append(plane);
  root.append(viewport);

  let disposed = false;
  const beatUser = {};
  let view = null;
  let shownMap = null;
  let hiMap = null;
  let hiReady = false;
  let camera = { ...planeGeometry(1, 1), m: 1, tx: 0, ty: 0 };
  let maxScale = PLAIN_MAX_SCALE;
  let tileMap = '';
  let tileLevelShown = -1;
  const placedTiles = new Map();
  let frameRequest = 0;
  let layoutRequest = 0;
  let animation = 0;
  let inertia = 0;
  let lastFitted = true;
  let lastScale = 1;
  let interactTimer = 0;
  let drawnRoom = null;
  let shapeIds = new Set();
  let markerRecords = [];
  let clusterDescription = '';
  let clusterButtons = [];

  const queue = createImageQueue({
    onReady: (key) => {
      const picture = placedTiles.get(key);
      if (picture) picture.classList.add('is-ready');
      writeTileStats();
    },
    onError: () => writeTileStats(),
  });

  // The queue's figures, readable by the page tests and the bench.
  function writeTileStats() {
    tileLayer.dataset.queueSize = String(queue.size);
    tileLayer.dataset.queuePending = String(queue.pending);
    tileLayer.dataset.queueInflight = String(queue.inflight);
    tileLayer.dataset.visible = String(placedTiles.size);
    let ready = 0;
    for (const key of placedTiles.keys()) if (queue.state(key) === 'ready') ready += 1;
    tileLayer.dataset.ready = String(ready);
  }

  function resetTiles() {
    queue.clear();
    tileLayer.replaceChildren();
    placedTiles.clear();
    tileLevelShown = -1;
    writeTileStats();
  }

  function recomputeMaxScale() {
    maxScale = tileMap ? tileMaxScale(camera.S) : PLAIN_MAX_SCALE;
    if (camera.m > maxScale) camera = clampCamera({ ...camera, m: maxScale });
  }

  function updateTiles() {
    if (!tileMap || !(camera.S > 1)) return;
    const z = tileLevel(camera.S, camera.m, window.devicePixelRatio);
    const n = 2 ** z;
    if (z !== tileLevelShown) {
      queue.retain(new Set());
      tileLayer.replaceChildren();
      placedTiles.clear();
      tileLevelShown = z;
    }
    const visible = visibleTiles(camera, z);
    const keys = new Set();
    const size = `calc(${100 / n}% + ${0.5 / camera.m}px)`;
    for (const tile of visible) {
      const key = tileKey(tileMap, tile.z, tile.x, tile.y);
      keys.add(key);
      if (placedTiles.has(key)) continue;
      const picture = queue.request(key, tileUrl(tileBase, tileMap, tile.z, tile.x, tile.y));
      picture.className = 'v2-map-tile';
      picture.alt = '';
      picture.draggable = false;
      picture.style.left = `${(tile.x * 100) / n}%`;
      picture.style.top = `${(tile.y * 100) / n}%`;
      picture.style.width = size;
      picture.style.height = size;
      if (queue.state(key) === 'ready') picture.classList.add('is-ready');
      tileLayer.append(picture);
      placedTiles.set(key, picture);
    }
    for (const [key, picture] of placedTiles) {
      if (keys.has(key)) continue;
      picture.remove();
      placedTiles.delete(key);
    }
    queue.retain(keys);
    writeTileStats();
  }

  function onOnline() {
    for (const [key, picture] of placedTiles) {
      if (queue.state(key) !== 'error') continue;
      picture.classList.remove('is-ready');
      queue.retry(key);
    }
  }
  window.addEventListener('online', onOnline);

  function drawFrame() {
    frameRequest = 0;
    if (disposed) return;
    plane.style.transform = `translate(${camera.tx}px, ${camera.ty}px) scale(${camera.m})`;
    if (camera.m !== lastScale) {
      lastScale = camera.m;
      measures.set('--map-scale', String(camera.m));
      scheduleLayout();
      plane.classList.add('is-interacting');
      clearTimeout(interactTimer);
      interactTimer = setTimeout(() => plane.classList.remove('is-interacting'), 220);
    }
    hi.classList.toggle('is-visible', hiReady && camera.m >= 1);
    roomShapes.frame(camera);
    roomLabels.frame(camera);
    updateTiles();
    options.onFrame?.(camera.S * camera.m);
    const fitted = isFitted(camera);
    if (fitted !== lastFitted) {
      lastFitted = fitted;
      options.onCamera?.(fitted);
    }
  }

  function scheduleFrame() {
    if (!frameRequest && !disposed) frameRequest = requestAnimationFrame(drawFrame);
  }

  function flushFrame() {
    if (frameRequest) {
      cancelAnimationFrame(frameRequest);
      drawFrame();
    }
  }

  function stopInertia() {
    if (inertia) cancelAnimationFrame(inertia);
    inertia = 0;
  }

  function stopAnimation() {
    if (animation) cancelAnimationFrame(animation);
    animation = 0;
  }

  function animateTo(target) {
    stopInertia();
    stopAnimation();
    const to = clampCamera({ ...camera, ...target, m: Math.min(maxScale, Math.max(1, target.m)) });
    if (reduced()) {
      camera = to;
      scheduleFrame();
      return;
    }
    const from = { m: camera.m, tx: camera.tx, ty: camera.ty };
    const start = performance.now();
    const step = (now) => {
      const u = (now - start) / ANIMATION_MS;
      camera = { ...camera, ...interpolate(from, to, u) };
      if (u >= 1) {
        camera = { ...camera, m: to.m, tx: to.tx, ty: to.ty };
        animation = 0;
      } else {
        animation = requestAnimationFrame(step);
      }
      drawFrame();
    };
    animation = requestAnimationFrame(step);
  }

  const fit = () => animateTo({ m: 1, tx: 0, ty: 0 });
  const centre = () => [camera.W / 2, camera.H / 2];
  function zoomBy(direction) {
    const m1 = direction > 0 ? camera.m * 1.4 : camera.m / 1.4;
    animateTo(zoomAbout(camera, centre(), m1, maxScale));
  }
  function locate(at) {
    if (!validPoint(at)) return;
    animateTo(locateTarget(camera, at, Math.min(maxScale, Math.max(camera.m, 2.5))));
  }
  // A pan by screen pixels, as a dragged marker near an edge asks for.
  function panBy(dx, dy) {
    stopInertia();
    stopAnimation();
    camera = clampCamera({ ...camera, tx: camera.tx + dx, ty: camera.ty + dy });
    scheduleFrame();
  }

  function resize() {
    const geometry = planeGeometry(viewport.clientWidth, viewport.clientHeight);
    camera = clampCamera({ ...camera, ...geometry });
    recomputeMaxScale();
    camera = clampCamera(camera);
    plane.style.width = `${camera.S}px`;
    plane.style.height = `${camera.S}px`;
    plane.style.left = `${camera.ox}px`;
    plane.style.top = `${camera.oy}px`;
    // Where the fitted picture lies in the view, for the chrome that keeps
    // to its corner (the scale).
    measures.set('--map-plane-x', `${camera.ox}px`);
    measures.set('--map-plane-y', `${camera.oy}px`);
    scheduleLayout();
    drawFrame();
  }
  const resizeObserver = typeof ResizeObserver === 'function' ? new ResizeObserver(() => resize()) : null;
  resizeObserver?.observe(viewport);

  // Wheel.
  let viewportRect = null;
  let lastWheel = 0;
  viewport.addEventListener('wheel', (event) => {
    event.preventDefault();
    stopInertia();
    stopAnimation();
    const now = performance.now();
    if (!viewportRect || now - lastWheel > 200) viewportRect = viewport.getBoundingClientRect();
    lastWheel = now;
    const p = [event.clientX - viewportRect.left, event.clientY - viewportRect.top];
    camera = zoomAbout(camera, p, wheelScale(camera.m, event.deltaY, maxScale), maxScale);
    scheduleFrame();
  }, { passive: false });

  // Panning and clicks.
  let pan = null;
  let tally = 0;
  function beginPan(pointerId) {
    try {
      viewport.setPointerCapture(pointerId);
    } catch {
      // A synthetic press has no capture to take.
    }
    viewport.classList.add('is-panning');
    markers.classList.add('is-panning');
  }
  viewport.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    // A press on a feature marker or cluster stays a click until it moves
    // past the slop, and then hands over to a pan of the map.
    const onMarker = Boolean(event.target.closest('.v2-authentic-marker, .v2-marker-cluster'));
    if (!onMarker && event.target.closest('button')) return;
    stopInertia();
    stopAnimation();
    pan = {
      id: event.pointerId, x: event.clientX, y: event.clientY, held: onMarker, startX: event.clientX, startY: event.clientY,
      samples: [{ x: event.clientX, y: event.clientY, t: event.timeStamp }],
    };
    tally = 0;
    if (!onMarker) beginPan(event.pointerId);
  });
  viewport.addEventListener('pointermove', (event) => {
    if (!pan || event.pointerId !== pan.id) return;
    if (pan.held) {
      if (Math.hypot(event.clientX - pan.startX, event.clientY - pan.startY) <= CLICK_SLOP_PX) return;
      pan.held = false;
      beginPan(event.pointerId);
    }
    const dx = event.clientX - pan.x;
    const dy = event.clientY - pan.y;
    pan.x = event.clientX;
    pan.y = event.clientY;
    tally += Math.hypot(dx, dy);
    camera = clampCamera({ ...camera, tx: camera.tx + dx, ty: camera.ty + dy });
    pan.samples.push({ x: event.clientX, y: event.clientY, t: event.timeStamp });
    if (pan.samples.length > 5) pan.samples.shift();
    plane.classList.add('is-interacting');
    scheduleFrame();
  });
  const endPan = (cancelled) => {
    if (!pan) return;
    const samples = pan.samples;
    pan = null;
    viewport.classList.remove('is-panning');
    markers.classList.remove('is-panning');
    if (!reduced()) plane.classList.remove('is-interacting');
    if (cancelled) {
      tally = Infinity;
      return;
    }
    startInertia(samples);
  };
  viewport.addEventListener('pointerup', (event) => {
    if (pan && event.pointerId === pan.id) endPan(false);
  });
  viewport.addEventListener('pointercancel', () => endPan(true));
  viewport.addEventListener('lostpointercapture', () => {
    if (pan) endPan(true);
  });

  function startInertia(samples) {
    if (reduced()) return;
    let velocity = releaseVelocity(samples);
    if (!velocity) return;
    let previous = performance.now();
    const step = (now) => {
      const dt = Math.min(64, Math.max(1, now - previous));
      previous = now;
      const moved = { ...camera, tx: camera.tx + velocity.vx * dt, ty: camera.ty + velocity.vy * dt };
      const clamped = clampCamera(moved);
      velocity = decayVelocity(velocity, dt);
      if (clamped.tx !== moved.tx) velocity.vx = 0;
      if (clamped.ty !== moved.ty) velocity.vy = 0;
      camera = clamped;
      drawFrame();
      inertia = velocity.vx === 0 && velocity.vy === 0 ? 0 : requestAnimationFrame(step);
    };
    inertia = requestAnimationFrame(step);
  }

  // A marker click that ends a drag of the map is no click.
  function draggedAway(event) {
    if (event.detail === 0 || tally <= CLICK_SLOP_PX) return false;
    tally = 0;
    return true;
  }

  viewport.addEventListener('click', (event) => {
    if (event.target.closest('button')) return;
    const moved = tally;
    tally = 0;
    if (moved > CLICK_SLOP_PX) return;
    flushFrame();
    const point = pointOnPlane(plane.getBoundingClientRect(), event.clientX, event.clientY);
    if (point) options.onClick?.(point, null);
  });

  // Feature layers.
  // Markers of layers that were off at the previous redraw arrive animated.
  let drawnLayers = null;
  function drawLayers() {
    mapGroup.replaceChildren();
    markers.replaceChildren();
    markerRecords = [];
    clusterDescription = '';
    clusterButtons = [];
    const enabledNow = new Set((view?.layers ?? []).filter((layer) => layer.enabled).map((layer) => layer.id));
    const previousLayers = drawnLayers?.map === shownMap ? drawnLayers.enabled : null;
    const layersChanged = previousLayers !== null && (previousLayers.size !== enabledNow.size || [...enabledNow].some((id) => !previousLayers.has(id)));
    const animateArrivals = layersChanged && !reduced();
    drawnLayers = { map: shownMap, enabled: enabledNow };
    let arrivals = 0;
    for (const layer of view?.layers ?? []) {
      if (!layer.enabled) continue;
      for (const item of layer.items ?? []) {
        if (layer.kind === 'zone') {
          if (!Array.isArray(item.polygon) || item.polygon.length === 0) continue;
          const zoneClass = `v2-map-zone${layer.id.includes('industry') ? ' is-industry' : ''}`;
          mapGroup.append(svgElement('polygon', { class: zoneClass, points: pointsText(item.polygon) }));
        } else if (layer.kind === 'label') {
          if (!validPoint(item.at) || !item.name) continue;
          const place = buildElement('div', [['class', 'v2-map-place']], [buildElement('span', [['class', 'v2-map-label'], ['text', item.name]])]);
          place.style.left = `${item.at[0] * 100}%`;
          place.style.top = `${item.at[1] * 100}%`;
          markers.append(place);
        } else {
          if (!validPoint(item.at)) continue;
          const name = displayName(item.name);
          const title = item.name ? `${name} · ${layer.label}` : layer.label;
          const button = buildElement('button', [['class', 'v2-authentic-marker'], ['type', 'button'], ['title', title], ['aria-label', title]]);
          const picture = markerPicture(markerPictureName(item.icon, layer.id));
          const img = buildElement('img', [['src', picture.src], ['alt', ''], ['draggable', false], ['decoding', 'async']]);
          if (picture.srcset) img.srcset = picture.srcset;
          button.append(img);
          button.style.left = `${item.at[0] * 100}%`;
          button.style.top = `${item.at[1] * 100}%`;
          const record = { node: button, layerId: layer.id, name, at: item.at, item, layer };
          button.addEventListener('click', (event) => {
            event.stopPropagation();
            if (draggedAway(event)) return;
            if (options.onMarker) options.onMarker(record);
            else options.onClick?.([item.at[0], item.at[1]], record);
          });
          if (animateArrivals && !previousLayers.has(layer.id)) {
            button.classList.add('is-arriving');
            button.style.animationDelay = `${Math.min(24, arrivals) * 12}ms`;
            arrivals += 1;
          }
          markers.append(button);
          markerRecords.push(record);
        }
      }
    }
    scheduleLayout();
  }

  function scheduleLayout() {
    if (!layoutRequest && !disposed) layoutRequest = requestAnimationFrame(layout);
  }

  function layout() {
    layoutRequest = 0;
    if (disposed) return;
    // Clusters.
    const points = markerRecords.map((r) => [r.at[0] * camera.S, r.at[1] * camera.S]);
    const groups = clusterGroups(points, camera.m);
    const description = JSON.stringify(groups);
    if (description !== clusterDescription) {
      clusterDescription = description;
      for (const button of clusterButtons) button.remove();
      clusterButtons = [];
      for (const record of markerRecords) record.node.classList.remove('is-clustered');
      for (const group of groups) {
        const members = group.map((i) => markerRecords[i]);
        const layers = new Set(members.map((r) => r.layerId));
        const x = members.reduce((s, r) => s + r.at[0], 0) / members.length;
        const y = members.reduce((s, r) => s + r.at[1], 0) / members.length;
        let title = `${members.length} markers here: ${members.map((r) => r.name).join(', ')}`;
        if (title.length > 60) title = `${title.slice(0, 59)}…`;
        const button = buildElement('button', [
          ['class', `v2-marker-cluster${layers.size > 1 ? ' is-mixed' : ''}`], ['type', 'button'], ['title', title], ['aria-label', `Open ${title}`],
        ], [String(members.length)]);
        button.style.left = `${x * 100}%`;
        button.style.top = `${y * 100}%`;
        button.addEventListener('click', (event) => {
          event.stopPropagation();
          if (draggedAway(event)) return;
          clusterClick(members, [x, y], event.detail === 0);
        });
        for (const record of members) record.node.classList.add('is-clustered');
        markers.append(button);
        clusterButtons.push(button);
      }
    }
    // Place names that overlap an earlier one are hidden.
    const shown = [];
    for (const place of markers.querySelectorAll('.v2-map-place')) {
      place.classList.remove('is-crowded');
      const r = place.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      const hit = shown.some((s) => r.left - 3 < s.right && r.right + 3 > s.left && r.top - 3 < s.bottom && r.bottom + 3 > s.top);
      if (hit) place.classList.add('is-crowded');
      else shown.push(r);
    }
  }

  function clusterClick(members, at, fromKeyboard) {
    let smallest = Infinity;
    for (let i = 0; i < members.length; i += 1) {
      for (let j = i + 1; j < members.length; j += 1) {
        const d = Math.hypot(members[i].at[0] - members[j].at[0], members[i].at[1] - members[j].at[1]) * camera.S;
        smallest = Math.min(smallest, d);
      }
    }
    const separation = 30 / smallest;
    const separable = Number.isFinite(separation) && separation <= maxScale && camera.m < maxScale;
    if (fromKeyboard || !separable) {
      options.onCluster?.(members);
      return;
    }
    const scale = Math.min(maxScale, Math.min(camera.m * 4, Math.max(camera.m * 1.6, separation)));
    animateTo(locateTarget(camera, at, scale));
  }

  // Room objects. Each object keeps its node while its own data is
  // unchanged, so one new operation adds one node instead of redrawing
  // every drawing of the room.
  const roomNodes = new Map();
  // Label boxes are painted by roomLabels; their elements stay hidden, except
  // a new one while it fades in, which then hands over to the canvas.
  let labelList = [];
  let paintedLabels = [];
  const freshLabels = new Set();
  // Past the longest arrival animation (a line drawing itself, 0.3 s).
  const ARRIVAL_MS = 350;
  const labelText = (shape) => (shape.kind === 'text' ? String(shape.text ?? '') : shape.label || markerMarks[shape.marker] || '');
  const handOverTimers = new Set();

  // Vector shapes likewise: painted by roomShapes, their elements hidden,
  // except a new one while it draws itself or fades in.
  let vectorList = [];
  const freshVectors = new Set();

  // The new objects of one redraw finish arriving together and hand over to
  // their canvas.
  function handOverLater(batch, shapesArriving) {
    const timer = setTimeout(() => {
      handOverTimers.delete(timer);
      const settled = shapesArriving.filter((shape) => freshVectors.delete(shape));
      if (!disposed && settled.length > 0) {
        for (const shape of settled) {
          shape.node.classList.remove('is-new', 'is-drawing');
          roomShapeNodes.append(shape.node);
        }
        roomShapes.setShapes(vectorList.filter((v) => !freshVectors.has(v)));
      }
      const ready = batch.filter((label) => freshLabels.delete(label));
      if (disposed || ready.length === 0) return;
      for (const label of ready) {
        label.node.classList.remove('is-new');
        roomLabelNodes.append(label.node);
      }
      paintedLabels = labelList.filter((l) => !freshLabels.has(l));
      roomLabels.setLabels(paintedLabels, ready);
    }, ARRIVAL_MS);
    handOverTimers.add(timer);
  }

  // What the canvas paints of a vector shape, as its element would show it.
  function vectorOf(shape, node) {
    if (shape.kind === 'arty') return { node, kind: 'arty', pts: [shape.gun, shape.target], colour: null, width: null, bounds: null };
    return { node, kind: shape.kind, pts: shape.pts.filter(validPoint), colour: safeColour(shape.color, '#efb74c'), width: shape.width, bounds: null };
  }
  const dropVector = (vector) => vector && freshVectors.delete(vector);

  function adoptLabel(label, fresh, batch) {
    if (!fresh) return;
    freshLabels.add(label);
    batch.push(label);
  }

  const dropLabel = (label) => label && freshLabels.delete(label);

  function shapeNode(shape, fresh) {
    const colour = safeColour(shape.color, '#efb74c');
    let node = null;
    if ((shape.kind === 'line' || shape.kind === 'arrow' || shape.kind === 'danger') && Array.isArray(shape.pts)) {
      node = svgElement(shape.kind === 'danger' ? 'polygon' : 'polyline', { class: `v2-room-shape is-${shape.kind}`, points: pointsText(shape.pts) });
      node.setAttribute('stroke', colour);
      if (shape.kind !== 'danger' && Number.isFinite(shape.width)) node.setAttribute('stroke-width', String(shape.width));
    } else if (shape.kind === 'arty' && validPoint(shape.gun) && validPoint(shape.target)) {
      node = svgElement('line', {
        class: 'v2-room-shape is-arty', x1: shape.gun[0] * 1000, y1: shape.gun[1] * 1000, x2: shape.target[0] * 1000, y2: shape.target[1] * 1000,
      });
    } else if ((shape.kind === 'text' || shape.kind === 'marker') && validPoint(shape.at)) {
      const text = labelText(shape);
      node = buildElement('div', [
        ['class', `v2-room-map-object is-${shape.kind}`], ['title', `${shape.kind} by ${String(shape.by ?? '')}`], ['text', text],
      ]);
      node.style.left = `${shape.at[0] * 100}%`;
      node.style.top = `${shape.at[1] * 100}%`;
      if (fresh) node.classList.add('is-new');
    }
    if (!node) return null;
    node.setAttribute('data-shape-id', shape.id);
    if (fresh && node.namespaceURI === svgNs) node.classList.add(shape.kind === 'line' ? 'is-drawing' : 'is-new');
    return node;
  }

  function requestNode(request) {
    if (!validPoint(request.at)) return null;
    const kind = capital(request.kind);
    const node = buildElement('div', [
      ['class', `v2-room-map-object is-request is-${String(request.status ?? 'open')}`], ['title', `${kind} request · ${request.status}`],
      ['data-request-id', request.id], ['text', kind.charAt(0)],
    ]);
    node.style.left = `${request.at[0] * 100}%`;
    node.style.top = `${request.at[1] * 100}%`;
    return node;
  }

  // Each object is compared by its own signature, so a room whose objects
  // did not change touches nothing.
  function drawRoom(room) {
    drawnRoom = room;
    if (!room || (room.map && shownMap && room.map !== shownMap)) {
      if (roomNodes.size === 0) return;
      roomGroup.replaceChildren();
      roomShapeNodes.replaceChildren();
      roomMarkers.replaceChildren();
      roomLabelNodes.replaceChildren();
      for (const entry of roomNodes.values()) {
        dropLabel(entry.label);
        dropVector(entry.vector);
      }
      roomNodes.clear();
      shapeIds = new Set();
      labelList = [];
      paintedLabels = [];
      vectorList = [];
      roomLabels.setLabels([]);
      roomShapes.setShapes([]);
      return;
    }
    const previous = shapeIds;
    shapeIds = new Set();
    const animate = !reduced();
    const wanted = new Set();
    const svgOrder = [];
    const boxOrder = [];
    const labelNodeOrder = [];
    const vectorNodeOrder = [];
    const labelOrder = [];
    const vectorOrder = [];
    const arriving = [];
    const shapesArriving = [];
    const place = (key, own, data, make, text = null) => {
      wanted.add(key);
      const known = roomNodes.get(key);
      let entry = known && known.signature === own ? known : null;
      if (!entry) {
        known?.node?.remove();
        dropLabel(known?.label);
        dropVector(known?.vector);
        const node = make();
        const vector = node?.namespaceURI === svgNs ? vectorOf(data, node) : null;
        entry = { signature: own, node, label: node && text !== null ? { key, at: data.at, text: text(), node } : null, vector };
        roomNodes.set(key, entry);
        if (entry.label) adoptLabel(entry.label, node.classList.contains('is-new'), arriving);
        else if (vector && (node.classList.contains('is-new') || node.classList.contains('is-drawing'))) {
          freshVectors.add(vector);
          shapesArriving.push(vector);
        }
      }
      const node = entry.node;
      if (entry.label) {
        labelOrder.push(entry.label);
        (freshLabels.has(entry.label) ? boxOrder : labelNodeOrder).push(node);
      } else if (entry.vector) {
        vectorOrder.push(entry.vector);
        (freshVectors.has(entry.vector) ? svgOrder : vectorNodeOrder).push(node);
      } else if (node) boxOrder.push(node);
    };
    for (const shape of Object.values(room.shapes ?? {})) {
      shapeIds.add(shape.id);
      const label = shape.kind === 'text' || shape.kind === 'marker' ? () => labelText(shape) : null;
      place(`shape:${shape.id}`, shapeSignature(shape), shape, () => shapeNode(shape, animate && !previous.has(shape.id)), label);
    }
    let openRequests = false;
    for (const request of Object.values(room.requests ?? {})) {
      place(`request:${request.id}`, requestSignature(request), request, () => requestNode(request));
      openRequests ||= validPoint(request.at) && String(request.status ?? 'open') === 'open';
    }
    // Open requests' rings beat.
    needAmbientBeat(beatUser, openRequests);
    for (const [key, entry] of roomNodes) {
      if (wanted.has(key)) continue;
      entry.node?.remove();
      dropLabel(entry.label);
      dropVector(entry.vector);
      roomNodes.delete(key);
    }
    // Appending a node already in place moves nothing; only new ones join.
    const settle = (parent, nodes) => {
      let cursor = parent.firstChild;
      for (const node of nodes) {
        if (cursor === node) {
          cursor = cursor.nextSibling;
          continue;
        }
        parent.insertBefore(node, cursor);
      }
      while (cursor) {
        const next = cursor.nextSibling;
        cursor.remove();
        cursor = next;
      }
    };
    settle(roomGroup, svgOrder);
    settle(roomShapeNodes, vectorNodeOrder);
    settle(roomMarkers, boxOrder);
    settle(roomLabelNodes, labelNodeOrder);
    vectorList = vectorOrder;
    roomShapes.setShapes(vectorOrder.filter((v) => !freshVectors.has(v)));
    // Labels that only join at the end are painted over the picture.
    labelList = labelOrder;
    const before = paintedLabels;
    paintedLabels = labelOrder.filter((l) => !freshLabels.has(l));
    const grows = before.length <= paintedLabels.length && before.every((l, i) => paintedLabels[i] === l);
    roomLabels.setLabels(paintedLabels, grows ? paintedLabels.slice(before.length) : null);
    if (arriving.length > 0 || shapesArriving.length > 0) handOverLater(arriving, shapesArriving);
  }

  function update(mapsView) {
    view = mapsView;
    const changed = mapsView.selectedMap !== shownMap;
    shownMap = mapsView.selectedMap;
    const wanted = mapsView.imageryAvailable && tileBase ? shownMap : '';
    if (wanted !== tileMap) {
      tileMap = wanted;
      resetTiles();
      recomputeMaxScale();
    }
    const label = mapPageLabel(shownMap);
    thumb.src = thumbnailUrl(tileBase, shownMap);
    thumb.alt = `${label} map`;
    thumb.hidden = !mapsView.imageryAvailable;
    if (mapsView.imageryAvailable && tileBase) {
      if (changed || hiMap !== shownMap) {
        hiMap = shownMap;
        hiReady = false;
        hi.classList.remove('is-visible');
        hi.alt = `${label} map, higher resolution`;
        hi.onload = () => {
          hiReady = true;
          scheduleFrame();
        };
        hi.onerror = () => {
          hiReady = false;
          hi.classList.remove('is-visible');
        };
        hi.src = mapPictureUrl(tileBase, shownMap);
      }
    } else {
      hi.removeAttribute('src');
      hiReady = false;
      hiMap = null;
    }
    drawLayers();
    drawRoom(drawnRoom);
    if (changed) fit();
    else scheduleFrame();
  }

  function cleanup() {
    disposed = true;
    needAmbientBeat(beatUser, false);
    stopInertia();
    stopAnimation();
    if (frameRequest) cancelAnimationFrame(frameRequest);
    if (layoutRequest) cancelAnimationFrame(layoutRequest);
    clearTimeout(interactTimer);
    resizeObserver?.disconnect();
    window.removeEventListener('online', onOnline);
    queue.clear();
    for (const timer of handOverTimers) clearTimeout(timer);
    handOverTimers.clear();
    freshLabels.clear();
    freshVectors.clear();
    roomShapes.cleanup();
    roomLabels.cleanup();
    measures.remove();
    root.remove();
  }

  return {
    element: root,
    viewport,
    update,
    drawRoom,
    locate,
    zoomBy,
    panBy,
    fit,
    resize,
    cleanup,
    camera: () => ({ ...camera, maxScale }),
    shownMap: () => shownMap,
    shownView: () => view,
    solutionLayer: solution,
    markerRecords: () => markerRecords,
    roomMapDiffers: (room) => Boolean(room?.map && shownMap && room.map !== shownMap),
  };
}
