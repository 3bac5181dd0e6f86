// The arithmetic of dragging a map point (edge pan and the point under the
// pointer) and the new-request chime's sound envelope against a fake audio
// context.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { planeGeometry } from '../src/maps/camera.js';
import { edgePan, pointUnder } from '../src/maps/point-drag.js';
import { createChime } from '../src/room/chime.js';

describe('edge pan while dragging', () => {
  it('pans faster nearer an edge, towards the map beyond it, and not at all away from the edges', () => {
    const cases = [
      // [x, y, expected dx, expected dy] in a 400 × 300 viewport
      [200, 150, 0, 0],
      [24, 150, 0, 0],
      [23, 150, 14 / 24, 0],
      [12, 150, 7, 0],
      [0, 150, 14, 0],
      [-30, 150, 14, 0],
      [388, 150, -7, 0],
      [200, 0, 0, 14],
      [200, 300, 0, -14],
      [0, 0, 14, 14],
      [400, 300, -14, -14],
    ];
    for (const [x, y, dx, dy] of cases) {
      const pan = edgePan(x, y, 400, 300);
      assert.ok(Math.abs(pan.dx - dx) < 1e-9 && Math.abs(pan.dy - dy) < 1e-9, `(${x}, ${y}) gives ${pan.dx}, ${pan.dy}`);
    }
  });

  it('maps a viewport position to the map point under it, clamped to the map', () => {
    const camera = { ...planeGeometry(1000, 800), m: 2, tx: -400, ty: -300 };
    // S = 760, ox = 120, oy = 20; the plane's left edge is at 120 − 400 = −280.
    const [x, y] = pointUnder(camera, 480, 400);
    assert.ok(Math.abs(x - 760 / 1520) < 1e-12 && Math.abs(y - 680 / 1520) < 1e-12);
    assert.deepEqual(pointUnder(camera, -1000, 5000), [0, 1]);
  });
});

describe('request chime', () => {
  function fakeContext(state = 'running') {
    const log = [];
    const param = (name) => ({
      setValueAtTime: (v, t) => log.push([name, 'set', v, t]),
      exponentialRampToValueAtTime: (v, t) => log.push([name, 'ramp', v, t]),
    });
    const context = {
      state,
      currentTime: 10,
      destination: { name: 'out' },
      resumed: 0,
      async resume() {
        context.resumed += 1;
        context.state = 'running';
      },
      createOscillator: () => ({
        type: '', frequency: param('frequency'),
        connect: (node) => log.push(['connect', node === context.destination ? 'out' : 'gain']),
        start: (t) => log.push(['start', t]),
        stop: (t) => log.push(['stop', t]),
      }),
      createGain: () => ({ gain: param('gain'), connect: (node) => log.push(['gain-connect', node === context.destination ? 'out' : '?']) }),
      close: async () => log.push(['close']),
    };
    return { context, log };
  }

  it('plays a 660 Hz blip rising to 0.045 in 12 ms and gone by 170 ms, only once sound is on', async () => {
    const { context, log } = fakeContext('suspended');
    let made = 0;
    const chime = createChime(() => {
      made += 1;
      return context;
    });
    chime.play();
    assert.deepEqual(log, [], 'nothing plays before sound is turned on');
    assert.equal(await chime.enable(), true);
    assert.equal(await chime.enable(), true);
    assert.equal(made, 1, 'one context for the page');
    assert.equal(context.resumed, 1, 'a suspended context is resumed');
    chime.play();
    const near = (a, b) => Math.abs(a - b) < 1e-9;
    const at = (entry, name, kind, value, t) => entry[0] === name && entry[1] === kind && near(entry[2], value) && near(entry[3], t);
    assert.ok(log.some((e) => at(e, 'frequency', 'set', 660, 10)));
    const gain = log.filter((e) => e[0] === 'gain');
    assert.ok(at(gain[0], 'gain', 'set', 0.0001, 10));
    assert.ok(at(gain[1], 'gain', 'ramp', 0.045, 10.012));
    assert.ok(at(gain[2], 'gain', 'ramp', 0.0001, 10.16));
    assert.ok(log.some((e) => e[0] === 'start' && near(e[1], 10)));
    assert.ok(log.some((e) => e[0] === 'stop' && near(e[1], 10.17)));
    assert.ok(log.some((e) => e[0] === 'gain-connect' && e[1] === 'out'));
    chime.close();
    assert.deepEqual(log.at(-1), ['close']);
  });

  it('stays off when no audio context can be made', async () => {
    const chime = createChime(() => {
      throw new Error('blocked');
    });
    assert.equal(await chime.enable(), false);
    chime.play();
  });
});
