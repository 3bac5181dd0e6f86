// The reduced-motion policy, the stagger rule and the ambient loop, against
// a stand-in window and document.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';

class FakeRoot {
  attributes = new Map();
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  removeAttribute(name) {
    this.attributes.delete(name);
  }
  hasAttribute(name) {
    return this.attributes.has(name);
  }
}

const system = new EventTarget();
system.matches = false;
let policy;

before(async () => {
  globalThis.window = new EventTarget();
  window.matchMedia = () => system;
  globalThis.document = new EventTarget();
  document.documentElement = new FakeRoot();
  document.hidden = false;
  document.visibilityState = 'visible';
  document.hasFocus = () => true;
  policy = await import('../src/experience/motion-policy.js');
});

after(() => {
  delete globalThis.window;
  delete globalThis.document;
});

function setSystem(reduced) {
  system.matches = reduced;
  system.dispatchEvent(new Event('change'));
}

function setHidden(hidden) {
  document.hidden = hidden;
  document.visibilityState = hidden ? 'hidden' : 'visible';
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('reduced-motion policy', () => {
  beforeEach(() => {
    policy.setReducedMotion(false);
    setSystem(false);
  });

  it('is on for the app setting or the system preference, and says so on the root and in an event', () => {
    const seen = [];
    const listener = (event) => seen.push(event.detail.reduced);
    window.addEventListener('tarnock:motion-policy', listener);
    assert.equal(policy.isReducedMotion(), false);
    policy.setReducedMotion(true);
    assert.equal(document.documentElement.hasAttribute('data-reduced-motion'), true);
    setSystem(true);
    policy.setReducedMotion(false);
    assert.equal(policy.isReducedMotion(), true);
    setSystem(false);
    assert.equal(document.documentElement.hasAttribute('data-reduced-motion'), false);
    window.removeEventListener('tarnock:motion-policy', listener);
    assert.deepEqual(seen, [true, true, true, false]);
  });
});

describe('staggerDelays', () => {
  it('spaces elements by the step and squeezes long lists into the cap', () => {
    assert.deepEqual(policy.staggerDelays(0), []);
    assert.deepEqual(policy.staggerDelays(-3), []);
    assert.deepEqual(policy.staggerDelays(1), [0]);
    const ten = policy.staggerDelays(10);
    assert.equal(ten.length, 10);
    assert.ok(Math.abs(ten[1] - 0.018) < 1e-12);
    assert.ok(Math.abs(ten[9] - 0.162) < 1e-12);
    const fifty = policy.staggerDelays(50);
    assert.ok(Math.abs(fifty[49] - 0.28) < 1e-12);
    assert.ok(Math.abs(fifty[1] - 0.28 / 49) < 1e-12);
    const custom = policy.staggerDelays(3, 100, 50);
    assert.deepEqual(custom, [0, 0.025, 0.05]);
  });
});

function fakeAnimation(log) {
  const id = log.made.length + 1;
  log.made.push(id);
  return {
    play: () => log.calls.push(['play', id]),
    pause: () => log.calls.push(['pause', id]),
    kill: () => log.calls.push(['kill', id]),
  };
}

describe('ambient loops', () => {
  beforeEach(() => {
    policy.setReducedMotion(false);
    setSystem(false);
    setHidden(false);
  });

  it('pause while hidden or unfocused and play again when seen', () => {
    const log = { made: [], calls: [] };
    const stop = policy.runAmbientLoop(() => fakeAnimation(log));
    setHidden(true);
    setHidden(false);
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('focus'));
    stop();
    assert.deepEqual(log.calls, [['play', 1], ['pause', 1], ['play', 1], ['pause', 1], ['play', 1], ['kill', 1]]);
  });

  it('are killed under reduced motion and restart from a fresh animation', () => {
    const log = { made: [], calls: [] };
    const stop = policy.runAmbientLoop(() => fakeAnimation(log));
    setSystem(true);
    setHidden(true);
    setHidden(false);
    setSystem(false);
    stop();
    setSystem(true);
    assert.deepEqual(log.made, [1, 2]);
    assert.deepEqual(log.calls, [['play', 1], ['kill', 1], ['play', 2], ['kill', 2]]);
  });

  it('never start under reduced motion or while hidden', () => {
    const log = { made: [], calls: [] };
    policy.setReducedMotion(true);
    const stopReduced = policy.runAmbientLoop(() => fakeAnimation(log));
    policy.setReducedMotion(false);
    setHidden(true);
    stopReduced();
    const stopHidden = policy.runAmbientLoop(() => fakeAnimation(log));
    assert.deepEqual(log.made, [1]);
    setHidden(false);
    stopHidden();
    assert.deepEqual(log.made, [1, 2]);
  });
});

describe('page-hidden attribute', () => {
  it('follows the visibility until stopped', () => {
    const stop = policy.watchPageHidden();
    setHidden(true);
    assert.equal(document.documentElement.hasAttribute('data-page-hidden'), true);
    setHidden(false);
    assert.equal(document.documentElement.hasAttribute('data-page-hidden'), false);
    stop();
    setHidden(true);
    assert.equal(document.documentElement.hasAttribute('data-page-hidden'), false);
    setHidden(false);
  });

  it('marks a window without the focus, from its start and on blur, until stopped', () => {
    const root = document.documentElement;
    document.hasFocus = () => false;
    let stop = policy.watchPageHidden();
    assert.equal(root.hasAttribute('data-page-unfocused'), true);
    window.dispatchEvent(new Event('focus'));
    assert.equal(root.hasAttribute('data-page-unfocused'), false);
    stop();
    document.hasFocus = () => true;
    stop = policy.watchPageHidden();
    assert.equal(root.hasAttribute('data-page-unfocused'), false);
    window.dispatchEvent(new Event('blur'));
    assert.equal(root.hasAttribute('data-page-unfocused'), true);
    window.dispatchEvent(new Event('focus'));
    stop();
    window.dispatchEvent(new Event('blur'));
    assert.equal(root.hasAttribute('data-page-unfocused'), false);
  });
});

describe('the ambient beat', () => {
  let beat;
  before(async () => {
    beat = await import('../src/experience/ambient-beat.js');
  });
  beforeEach(() => {
    policy.setReducedMotion(false);
    setSystem(false);
    setHidden(false);
  });

  // The root's beat attributes: the step, and whether a pulse shows.
  const root = () => document.documentElement;
  const state = () => [root().attributes.get('data-ambient-beat') ?? null, root().hasAttribute('data-ambient-pulse')];

  it('steps only while someone needs it, pulses every third step briefly, and leaves the root clean', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const room = {};
    const update = {};
    assert.deepEqual(state(), [null, false]);
    beat.needAmbientBeat(room, true);
    beat.needAmbientBeat(update, true);
    beat.needAmbientBeat(room, true);
    const seen = [state()];
    t.mock.timers.tick(beat.PULSE_MS);
    seen.push(state());
    for (let i = 0; i < 4; i += 1) {
      t.mock.timers.tick(beat.BEAT_MS - beat.PULSE_MS);
      seen.push(state());
      t.mock.timers.tick(beat.PULSE_MS);
      seen.push(state());
    }
    assert.deepEqual(seen, [
      ['0', true], ['0', false],
      ['1', false], ['1', false],
      ['2', false], ['2', false],
      ['3', true], ['3', false],
      ['0', false], ['0', false],
    ]);
    // One user left: it still beats; the last one gone: the root rests and no timer is left.
    beat.needAmbientBeat(room, false);
    t.mock.timers.tick(beat.BEAT_MS);
    assert.deepEqual(state(), ['1', false]);
    beat.needAmbientBeat(update, false);
    assert.deepEqual(state(), [null, false]);
    t.mock.timers.tick(beat.BEAT_MS * 10);
    assert.deepEqual(state(), [null, false]);
  });

  it('rests under reduced motion, holds still while unfocused, and starts again after either', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const user = {};
    beat.needAmbientBeat(user, true);
    assert.deepEqual(state(), ['0', true]);
    window.dispatchEvent(new Event('blur'));
    const held = state();
    t.mock.timers.tick(beat.BEAT_MS * 3);
    assert.deepEqual([held, state()], [['0', false], ['0', false]]);
    window.dispatchEvent(new Event('focus'));
    assert.deepEqual(state(), ['1', false]);
    policy.setReducedMotion(true);
    assert.deepEqual(state(), [null, false]);
    t.mock.timers.tick(beat.BEAT_MS * 3);
    assert.deepEqual(state(), [null, false]);
    policy.setReducedMotion(false);
    assert.deepEqual(state(), ['0', true]);
    beat.needAmbientBeat(user, false);
    assert.deepEqual(state(), [null, false]);
  });
});
