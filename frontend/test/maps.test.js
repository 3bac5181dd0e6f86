// The map view's arithmetic and its picture queue: pyramid levels, the
// visible range, the zoom limit, clamping and zooming about a point, click
// points, cluster groups, and the queue's bounds, retries and eviction.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  clampCamera, clusterGroups, decayVelocity, interpolate, locateTarget, planeGeometry, pointOnPlane, releaseVelocity, zoomAbout,
} from '../src/maps/camera.js';
import { createImageQueue } from '../src/maps/tile-queue.js';
import { arrowHead } from '../src/maps/room-shapes.js';
import {
  markerPicture, markerPictureName, thumbnailUrl, tileBaseAddress, tileLevel, tileMaxScale, tileUrl, visibleTiles,
} from '../src/maps/tiles.js';

describe('tile pyramid', () => {
  it('chooses the level from the effective pixels', () => {
    const cases = [
      [800, 1, 1, 2], [800, 1, 2, 3], [512, 1, 1, 1], [256, 1, 1, 0], [100, 1, 1, 0],
      [800, 24, 2, 6], [800, 1, undefined, 2], [800, 1, 0, 2], [0, 1, 1, 0], [Number.NaN, 1, 1, 0],
    ];
    for (const [side, scale, ratio, level] of cases) assert.equal(tileLevel(side, scale, ratio), level, `${side}×${scale}@${ratio}`);
  });

  it('derives the zoom limit from the finest level within 5 and 24', () => {
    for (const [side, limit] of [[800, 20.48], [400, 24], [4000, 5]]) assert.equal(tileMaxScale(side), limit);
  });

  it('lists the visible tiles with one tile of margin, row by row', () => {
    const camera = { ...planeGeometry(1000, 1000), m: 1, tx: 0, ty: 0 };
    const all = visibleTiles(camera, 2);
    assert.equal(all.length, 16);
    assert.deepEqual(all.slice(0, 5).map((t) => [t.x, t.y]), [[0, 0], [1, 0], [2, 0], [3, 0], [0, 1]]);
    // Zoomed in on the north-west corner at level 6: only the corner and its margin.
    const zoomed = clampCamera({ ...camera, m: 16, tx: 1e9, ty: 1e9 });
    const corner = visibleTiles(zoomed, 6);
    assert.ok(corner.length > 0 && corner.length < 4096 / 10);
    assert.deepEqual([corner[0].x, corner[0].y], [0, 0]);
    assert.ok(corner.every((t) => t.x <= 5 && t.y <= 5));
  });

  it('lists nothing when the range exceeds 1,024 tiles', () => {
    const wide = { ...planeGeometry(20000, 20000), m: 1, tx: 0, ty: 0 };
    assert.deepEqual(visibleTiles(wide, 6), []);
  });

  it('builds addresses from the tile base', () => {
    assert.equal(tileBaseAddress('tiles://'), 'tiles://localhost');
    assert.equal(tileBaseAddress('http://127.0.0.1:9/'), 'http://127.0.0.1:9');
    assert.equal(tileBaseAddress(''), '');
    assert.equal(tileUrl('tiles://localhost', 'ozeti', 3, 5, 2), 'tiles://localhost/tiles/ozeti/3/5/2.jpg');
    assert.equal(thumbnailUrl('tiles://localhost', 'zesty'), '/map-previews/zesty-thumb.jpg');
    assert.equal(thumbnailUrl('tiles://localhost', 'other'), 'tiles://localhost/maps/other-thumb.jpg');
  });

  it('maps marker icons to pictures', () => {
    const cases = [
      ['tower-inactive', 'x', 'tower'], ['safe-zone', 'x', 'fob'], ['fuel', 'x', 'warning'], [null, 'control.towers', 'tower'],
      ['unknown', 'bases.spawns', 'spawn_board'], ['__proto__', 'x', 'spawn_board'],
    ];
    for (const [icon, layer, name] of cases) assert.equal(markerPictureName(icon, layer), name, String(icon));
    assert.deepEqual(markerPicture('fob'), { src: '/map-markers/hi/svg/fob.svg' });
    assert.equal(markerPicture('tower').srcset, '/map-markers/hi/tower@1x.webp 1x, /map-markers/hi/tower@2x.webp 2x, /map-markers/hi/tower@4x.webp 4x');
    assert.deepEqual(markerPicture('odd'), { src: '/map-markers/odd.webp' });
  });
});

describe('map camera', () => {
  const base = { ...planeGeometry(1000, 600), m: 1, tx: 0, ty: 0 };

  it('centres a plane smaller than the viewport and never shows an empty strip when larger', () => {
    assert.deepEqual(clampCamera({ ...base, tx: 50, ty: -40 }), { ...base, tx: 0, ty: 0 });
    const big = { ...base, m: 3 };
    for (const [tx, ty] of [[1e6, 1e6], [-1e6, -1e6], [17, -3]]) {
      const c = clampCamera({ ...big, tx, ty });
      const a = c.S * c.m;
      const left = c.ox + c.tx;
      const top = c.oy + c.ty;
      assert.ok(left <= 1e-9 && left + a >= c.W - 1e-9, `x ${tx}`);
      assert.ok(top <= 1e-9 && top + a >= c.H - 1e-9, `y ${ty}`);
    }
  });

  it('keeps the map point under the pointer while zooming and clamps the scale', () => {
    const p = [520, 310];
    const zoomed = zoomAbout(base, p, 2, 5);
    const mapPoint = (c) => [(p[0] - c.ox - c.tx) / (c.S * c.m), (p[1] - c.oy - c.ty) / (c.S * c.m)];
    mapPoint(base).forEach((v, i) => assert.ok(Math.abs(v - mapPoint(zoomed)[i]) < 1e-9));
    assert.equal(zoomAbout(base, p, 50, 5).m, 5);
    assert.equal(zoomAbout(base, p, 0.2, 5).m, 1);
  });

  it('eases out over the animation and locates a point at the centre', () => {
    const from = { m: 1, tx: 0, ty: 0 };
    const to = { m: 3, tx: -100, ty: 40 };
    assert.deepEqual(interpolate(from, to, 0), from);
    assert.deepEqual(interpolate(from, to, 1), to);
    assert.ok(interpolate(from, to, 0.5).m > 2, 'ease-out is past half way at half time');
    const located = locateTarget(base, [0.5, 0.5], 2.5);
    assert.ok(Math.abs(located.ox + located.tx + 0.5 * located.S * 2.5 - 500) < 1e-9);
  });

  it('answers the map point of a click, ignoring points off the plane', () => {
    const rect = { left: 100, top: 50, width: 400, height: 400 };
    assert.deepEqual(pointOnPlane(rect, 300, 150), [0.5, 0.25]);
    assert.equal(pointOnPlane(rect, 99, 150), null);
    assert.equal(pointOnPlane({ ...rect, width: 0 }, 100, 50), null);
  });

  it('coasts only after a fast enough release and slows down', () => {
    assert.equal(releaseVelocity([{ x: 0, y: 0, t: 0 }, { x: 0.1, y: 0, t: 100 }]), null);
    const v = releaseVelocity([{ x: 0, y: 0, t: 0 }, { x: 50, y: -20, t: 100 }]);
    assert.deepEqual(v, { vx: 0.5, vy: -0.2 });
    const slower = decayVelocity(v, 16.667);
    assert.ok(Math.abs(slower.vx - 0.46) < 1e-9);
    assert.deepEqual(decayVelocity({ vx: 0.003, vy: 0 }, 16.667), { vx: 0, vy: 0 });
  });

  it('groups markers closer than 30 screen pixels', () => {
    assert.deepEqual(clusterGroups([[0, 0], [29, 0]], 1), [[0, 1]]);
    assert.deepEqual(clusterGroups([[0, 0], [31, 0]], 1), []);
    // At scale 2 the same plane distance is 62 screen pixels.
    assert.deepEqual(clusterGroups([[0, 0], [29, 0]], 2), []);
    // Chains join: a–b and b–c make one group.
    assert.deepEqual(clusterGroups([[0, 0], [20, 0], [40, 0], [200, 0]], 1), [[0, 1, 2]]);
  });
});

// Pictures that load or fail when the test says so.
function fakePictures() {
  const made = [];
  const factory = () => {
    const picture = {
      src: '', onload: null, onerror: null, removed: false,
      removeAttribute(name) {
        if (name === 'src') this.src = '';
      },
      remove() {
        this.removed = true;
      },
    };
    made.push(picture);
    return picture;
  };
  return { made, factory };
}

function fakeTimers() {
  const timers = new Map();
  let next = 1;
  return {
    timers,
    setTimeout: (fn, ms) => {
      timers.set(next, { fn, ms });
      return next++;
    },
    clearTimeout: (id) => timers.delete(id),
    fire() {
      const due = [...timers];
      timers.clear();
      for (const [, timer] of due) timer.fn();
      return due.map(([, timer]) => timer.ms);
    },
  };
}

describe('image queue', () => {
  it('loads at most maxInflight pictures at once, in request order', () => {
    const pictures = fakePictures();
    const queue = createImageQueue({ createPicture: pictures.factory });
    for (let i = 0; i < 12; i += 1) queue.request(`k${i}`, `u${i}`);
    assert.equal(queue.inflight, 8);
    assert.deepEqual(pictures.made.map((p) => p.src), ['u0', 'u1', 'u2', 'u3', 'u4', 'u5', 'u6', 'u7', '', '', '', '']);
    pictures.made[0].onload();
    assert.equal(pictures.made[8].src, 'u8');
    assert.equal(queue.state('k0'), 'ready');
    assert.equal(queue.pending, 11);
    assert.equal(queue.request('k0', 'other'), pictures.made[0], 'a known key answers its picture');
  });

  it('retries a failure after 250 and 500 ms, then leaves it in error until retried', () => {
    const pictures = fakePictures();
    const timers = fakeTimers();
    const errors = [];
    const queue = createImageQueue({ createPicture: pictures.factory, ...timers, onError: (key) => errors.push(key) });
    const picture = queue.request('a', 'ua');
    picture.onerror();
    assert.deepEqual(timers.fire(), [250]);
    assert.equal(picture.src, 'ua');
    picture.onerror();
    assert.deepEqual(timers.fire(), [500]);
    picture.onerror();
    assert.equal(timers.timers.size, 0);
    assert.equal(queue.state('a'), 'error');
    assert.deepEqual(errors, ['a']);
    assert.equal(queue.pending, 0);
    assert.equal(queue.retry('a', 'ua2'), true);
    assert.equal(picture.src, 'ua2');
    picture.onload();
    assert.equal(queue.retry('a'), false, 'a ready picture is not retried');
  });

  it('evicts the least recently used ready pictures beyond the limit, never protected or pending ones', () => {
    const pictures = fakePictures();
    const queue = createImageQueue({ createPicture: pictures.factory, limit: 3, maxInflight: 10 });
    for (const key of ['a', 'b', 'c']) queue.request(key, key);
    for (const picture of pictures.made) picture.onload();
    queue.retain(new Set(['a']));
    queue.image('b');
    queue.request('d', 'd');
    assert.equal(queue.size, 3);
    assert.equal(queue.state('c'), null, 'c was the least recently used unprotected picture');
    assert.equal(pictures.made[2].removed, true);
    assert.equal(queue.state('a'), 'ready');
    // Everything pending or protected: nothing more can go.
    queue.retain(new Set(['a', 'b', 'd']));
    queue.request('e', 'e');
    assert.equal(queue.size, 4);
  });

  it('drops waiting and loading pictures that are no longer retained', () => {
    const pictures = fakePictures();
    const timers = fakeTimers();
    const queue = createImageQueue({ createPicture: pictures.factory, maxInflight: 1, ...timers });
    queue.request('loading', 'l');
    queue.request('waiting', 'w');
    queue.request('kept', 'k');
    queue.retain(new Set(['kept']));
    assert.equal(queue.state('loading'), null);
    assert.equal(queue.state('waiting'), null);
    assert.equal(pictures.made[0].src, '', 'the aborted load lost its address');
    assert.equal(pictures.made[2].src, 'k', 'the kept picture starts loading');
    assert.equal(queue.inflight, 1);
    // A late answer of an aborted picture changes nothing.
    pictures.made[0].onload?.();
    assert.equal(queue.size, 1);
    queue.clear();
    assert.equal(queue.size, 0);
    assert.equal(queue.pending, 0);
  });
});

describe('arrow heads', () => {
  it('point along the last segment from the last point, growing with the stroke', () => {
    const [tip, left, right] = arrowHead([0, 0], [100, 0], 2);
    assert.deepEqual(tip, [100, 0]);
    // Behind the tip, one barb on each side, as far from the line.
    assert.equal(left[0], 90);
    assert.equal(right[0], 90);
    assert.equal(left[1], -right[1]);
    assert.ok(Math.abs(left[1]) > 4);
    const wide = arrowHead([0, 0], [0, 100], 8);
    assert.deepEqual(wide[0], [0, 100]);
    assert.equal(wide[1][1], 100 - 28);
    assert.equal(arrowHead([5, 5], [5, 5], 2), null);
  });
});
