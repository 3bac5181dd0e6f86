// The animation helpers the pages share. Every one is decorative: under
// reduced motion, or without an element, the element is left in its final
// state at once and the caller never waits.
import { gsap } from 'gsap';
import { isReducedMotion, runAmbientLoop, staggerDelays } from './motion-policy.js';

export { gsap };

const cleared = 'opacity,transform';
const svgNs = 'http://www.w3.org/2000/svg';

function elementsOf(input) {
  if (!input) return [];
  if (typeof Element !== 'undefined' && input instanceof Element) return [input];
  if (typeof input[Symbol.iterator] !== 'function') return [];
  return Array.from(input).filter(Boolean);
}

const still = () => isReducedMotion();

// The long entrances (Home's scene flying in, its light sweep and drifting
// band) play once in a start of the app: true the first time `name` asks.
// Every later visit draws the page at rest, so it settles as quickly as any
// other page.
const entrancesPlayed = new Set();

export function firstEntrance(name) {
  if (entrancesPlayed.has(name)) return false;
  entrancesPlayed.add(name);
  return true;
}

// An entrance tween owns the opacity and transform of what it brings in. A
// transition of the element's own on them (a card's hover lift) would trail
// every frame of the tween and end the entrance a transition late, so the
// element's transitions wait until the tween is over, and come back a frame
// later, when nothing is left for them to follow.
function holdingTransitions(items, animation) {
  const held = items.map((item) => [item, item.style.getPropertyValue('transition')]);
  for (const [item] of held) item.style.setProperty('transition', 'none');
  let given = false;
  const giveBack = () => {
    if (given) return;
    given = true;
    const restore = () => {
      for (const [item, before] of held) {
        if (before) item.style.setProperty('transition', before);
        else item.style.removeProperty('transition');
      }
    };
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(restore);
    else restore();
  };
  animation.eventCallback('onComplete', giveBack);
  animation.eventCallback('onInterrupt', giveBack);
  return animation;
}

export function animateEntrances(root) {
  if (!root || still()) return null;
  const items = elementsOf(root.querySelectorAll('[data-enter]'));
  if (!items.length) return null;
  return holdingTransitions(items, gsap.from(items, { opacity: 0, y: 16, duration: 0.54, stagger: 0.055, ease: 'power3.out', clearProps: cleared }));
}

const pageHeads = '.v2-page-head, .social-page-head, .social-header, .v2-library-head';

export function animatePageEnter(root) {
  if (!root || still()) return null;
  const head = root.querySelector(pageHeads);
  const children = Array.from(root.children).filter(
    (child) => !child.hasAttribute('data-no-enter') && child !== head && !(head && child.contains(head)),
  );
  const from = { opacity: 0, y: 8, duration: 0.18, ease: 'power2.out', clearProps: cleared };
  if (!head && !children.length) return holdingTransitions([root], gsap.from(root, from));
  const timeline = gsap.timeline();
  if (head) timeline.from(head, from, 0);
  if (children.length) timeline.from(children, from, head ? 0.04 : 0);
  return holdingTransitions(head ? [head, ...children] : children, timeline);
}

export function revealItems(elements) {
  const items = elementsOf(elements);
  if (!items.length || still()) return null;
  return holdingTransitions(items, gsap.from(items, { opacity: 0, y: 12, duration: 0.3, stagger: 0.08, ease: 'power3.out', clearProps: cleared }));
}

// However long the list, its last element is in place 0.36 s after the first
// starts: a page opened on purpose settles within about 0.4 s.
const STAGGER_SPREAD_MS = 140;

export function staggerItems(elements, { step } = {}) {
  const items = elementsOf(elements);
  if (!items.length || still()) return null;
  const delays = staggerDelays(items.length, step ?? 18, STAGGER_SPREAD_MS);
  return holdingTransitions(
    items,
    gsap.from(items, {
      opacity: 0,
      y: 8,
      duration: 0.22,
      ease: 'power2.out',
      delay: (index) => delays[index],
      clearProps: cleared,
    }),
  );
}

export function animateDialogIn(element) {
  if (!element || still()) return null;
  const timeline = gsap.timeline();
  timeline.fromTo(
    element,
    { opacity: 0, scale: 0.98, '--roost-backdrop-blur': '0px' },
    { opacity: 1, scale: 1, '--roost-backdrop-blur': '5px', duration: 0.16, ease: 'power2.out', clearProps: cleared },
    0,
  );
  timeline.fromTo(element, { '--roost-dialog-shadow': 0 }, { '--roost-dialog-shadow': 1, duration: 0.2, ease: 'power1.out' }, 0.2);
  return timeline;
}

// Resolves when the dialog may close; a killed tween or a stalled frame
// clock (hidden window) never keeps the dialog open.
export function animateDialogOut(element) {
  if (!element || still()) return Promise.resolve();
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(finish, 400);
    gsap.to(element, {
      opacity: 0,
      scale: 0.985,
      '--roost-backdrop-blur': '0px',
      duration: 0.12,
      ease: 'power1.in',
      onComplete: finish,
      onInterrupt: finish,
    });
  });
}

export function slideIn(element, side = 'left') {
  if (!element || still()) return null;
  const axis = side === 'top' || side === 'bottom' ? 'y' : 'x';
  const offset = side === 'left' || side === 'top' ? -6 : 6;
  return gsap.from(element, { opacity: 0, [axis]: offset, duration: 0.14, ease: 'power2.out', clearProps: cleared });
}

const numberTweens = new WeakMap();
const groupedRound = (value) => Math.round(value).toLocaleString();

export function tweenNumber(element, from, to, format = groupedRound) {
  if (!element) return null;
  numberTweens.get(element)?.kill();
  numberTweens.delete(element);
  const start = Number(from);
  const end = Number(to);
  if (still() || start === end || !Number.isFinite(start) || !Number.isFinite(end)) {
    element.textContent = format(to);
    return null;
  }
  const state = { value: start };
  const tween = gsap.to(state, {
    value: end,
    duration: 0.25,
    ease: 'power1.out',
    onUpdate: () => {
      element.textContent = format(state.value);
    },
    onComplete: () => {
      element.textContent = format(to);
      numberTweens.delete(element);
    },
  });
  numberTweens.set(element, tween);
  return tween;
}

export function drawStroke(path, ms = 400) {
  if (!path || still()) return null;
  let length;
  try {
    length = path.getTotalLength();
  } catch {
    return null;
  }
  if (!Number.isFinite(length) || length <= 0) return null;
  const undash = () => {
    path.style.removeProperty('stroke-dasharray');
    path.style.removeProperty('stroke-dashoffset');
  };
  path.style.strokeDasharray = String(length);
  path.style.strokeDashoffset = String(length);
  return gsap.to(path, {
    strokeDashoffset: 0,
    duration: ms / 1000,
    ease: 'power2.out',
    onComplete: undash,
    onInterrupt: undash,
  });
}

const clamp01 = (value) => Math.min(1, Math.max(0, value));

// How long after a key the pointer leaves the tilt alone.
const KEYS_REST_MS = 800;

export function tiltWithPointer(element, degrees = 2) {
  if (!element) return () => {};
  const toX = gsap.quickTo(element, 'rotationX', { duration: 0.6, ease: 'power2.out' });
  const toY = gsap.quickTo(element, 'rotationY', { duration: 0.6, ease: 'power2.out' });
  // Each tilt redraws the whole scene for the length of its tween, so only a
  // new aim starts one: the engine reports the resting pointer again after
  // every change of the page under it, and those reports change nothing.
  let aim = { x: 0, y: 0 };
  const tiltTo = (x, y) => {
    if (x === aim.x && y === aim.y) return;
    aim = { x, y };
    toX(x);
    toY(y);
  };
  const level = () => tiltTo(0, 0);
  // Keys go before the tilt. Each of its frames repaints the whole scene
  // where the page is drawn in software, and the engine gives the page the
  // next key only once it has taken the last: keys typed during a tilt fell
  // behind the typist, and a click on the next field overtook them there.
  // A key holds the tilt where it is; the pointer tilts the scene again once
  // the keys have rested.
  let keyAt = -Infinity;
  const onKey = () => {
    keyAt = performance.now();
    toX.tween.pause();
    toY.tween.pause();
  };
  const onMove = (event) => {
    if (still() || performance.now() - keyAt < KEYS_REST_MS) return;
    const box = element.getBoundingClientRect();
    if (!(box.width > 0) || !(box.height > 0)) return;
    const rx = clamp01((event.clientX - box.left) / box.width);
    const ry = clamp01((event.clientY - box.top) / box.height);
    // A tenth of a degree is below what the eye sees of the scene's tilt.
    const round = (value) => Math.round(value * 10) / 10;
    tiltTo(round((0.5 - ry) * 2 * degrees), round((rx - 0.5) * 2 * degrees));
  };
  const onOut = (event) => {
    if (!event.relatedTarget) level();
  };
  window.addEventListener('pointermove', onMove);
  window.addEventListener('mouseout', onOut);
  window.addEventListener('blur', level);
  window.addEventListener('keydown', onKey, { capture: true, passive: true });
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('mouseout', onOut);
    window.removeEventListener('blur', level);
    window.removeEventListener('keydown', onKey, { capture: true });
    // A quickTo's tween stays paused in GSAP's global timeline between aims,
    // where killTweensOf does not reach it; left there, it would keep the
    // element, and the page around it, for as long as the app runs.
    toX.tween.kill();
    toY.tween.kill();
    gsap.set(element, { clearProps: 'transform' });
  };
}

// The cloud band is faint and soft and drifts about 11 px a second, so a step
// every two seconds changes no pixel by more than a few levels: it looks the
// same as moving every frame. Where the page is drawn in software, though,
// each step repaints everything under the band, the 3-D view included, and
// costs tens of milliseconds. So the band drifts only as the page comes in,
// and then rests where it got to: a page left open beside the game costs
// nothing while nothing on it changes.
const DRIFT_STEPS_PER_SECOND = 0.5;
const BAND_FROM = -60;
const BAND_REST = -42.4;
const BAND_SECONDS = 6;

// A linear drift of `element` along x (percent of its own width, `from` to
// `to` in `seconds`), placed from the clock by a timer every few seconds
// instead of on every animation frame; at `to` it stops and leaves no timer.
// Answers the ambient loop's animation: play, pause and kill.
function steppedDrift(element, { from, to, seconds }) {
  const place = gsap.quickSetter(element, 'xPercent');
  const period = seconds * 1000;
  let elapsed = 0;
  let since = 0;
  let timer = null;
  let done = false;
  const now = () => performance.now();
  const step = () => {
    const at = elapsed + now() - since;
    if (at >= period) {
      place(to);
      done = true;
      timer = null;
      return;
    }
    place(from + ((to - from) * at) / period);
    timer = setTimeout(step, 1000 / DRIFT_STEPS_PER_SECOND);
  };
  const pause = () => {
    if (timer === null) return;
    clearTimeout(timer);
    timer = null;
    elapsed += now() - since;
  };
  return {
    play() {
      if (timer !== null || done) return;
      since = now();
      step();
    },
    pause,
    kill: pause,
  };
}

// The band drifts in and a light sweeps across as the page first comes in;
// with `entrance` false (a later visit) the band is drawn where it rests and
// nothing moves.
export function ambientSweep(element, { entrance = true } = {}) {
  if (!element) return () => {};
  const band = document.createElement('div');
  band.className = 'roost-cloud-band';
  band.setAttribute('aria-hidden', 'true');
  element.append(band);
  let sweep = null;
  let sweepTween = null;
  if (entrance && !still()) {
    sweep = document.createElement('div');
    sweep.className = 'roost-light-sweep';
    sweep.setAttribute('aria-hidden', 'true');
    element.append(sweep);
    sweepTween = gsap.fromTo(
      sweep,
      { xPercent: -120, opacity: 0 },
      { xPercent: 120, opacity: 1, duration: 0.9, ease: 'power1.inOut', onComplete: () => sweep.remove() },
    );
  }
  let stopLoop = () => {};
  if (entrance) stopLoop = runAmbientLoop(() => steppedDrift(band, { from: BAND_FROM, to: BAND_REST, seconds: BAND_SECONDS }));
  else gsap.set(band, { xPercent: BAND_REST });
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    stopLoop();
    sweepTween?.kill();
    sweep?.remove();
    band.remove();
  };
}

export function floatLoop(element, amplitude = 2, period = 5) {
  if (!element) return () => {};
  const shadow = (offset, blur, alpha) => `drop-shadow(0px ${offset}px ${blur}px rgba(0, 0, 0, ${alpha}))`;
  const stopLoop = runAmbientLoop(() =>
    gsap.fromTo(
      element,
      { y: -amplitude, filter: shadow(14 + amplitude, 16, 0.5) },
      {
        y: amplitude,
        filter: shadow(14 - amplitude, 12, 0.42),
        duration: period / 2,
        ease: 'sine.inOut',
        repeat: -1,
        yoyo: true,
      },
    ),
  );
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    stopLoop();
    gsap.set(element, { clearProps: 'transform,filter' });
  };
}

let bootIntroPlayed = false;

// The document says when the rail is at rest: once the intro has ended, was
// cut short or was never played (data-boot-intro="over").
const bootIntroOver = () => document.documentElement.setAttribute('data-boot-intro', 'over');

// Once per page load, even when the frame is built again.
export function playBootIntro(root) {
  if (bootIntroPlayed) return null;
  bootIntroPlayed = true;
  const wordmark = root && !still() ? root.querySelector('.v2-wordmark') : null;
  if (!wordmark) {
    bootIntroOver();
    return null;
  }
  const ring = document.createElementNS(svgNs, 'svg');
  ring.setAttribute('class', 'roost-boot-ring');
  ring.setAttribute('viewBox', '0 0 108 108');
  ring.setAttribute('aria-hidden', 'true');
  const circle = document.createElementNS(svgNs, 'circle');
  for (const [name, value] of [
    ['cx', '54'], ['cy', '54'], ['r', '44'], ['fill', 'none'], ['stroke', 'currentColor'], ['stroke-width', '5'],
    ['stroke-dasharray', '277'], ['stroke-dashoffset', '277'],
  ]) {
    circle.setAttribute(name, value);
  }
  ring.append(circle);
  wordmark.append(ring);
  const lines = elementsOf(wordmark.querySelectorAll('.v2-wordmark-copy > *'));
  const groups = elementsOf(root.querySelectorAll('.v2-nav-group'));
  // A key ends the intro, as it does Home's entrance: the keys go first.
  let timeline = null;
  const onKey = () => {
    if (timeline && timeline.progress() < 1) timeline.progress(1);
  };
  const removeRing = () => {
    window.removeEventListener('keydown', onKey, { capture: true });
    ring.remove();
    bootIntroOver();
  };
  window.addEventListener('keydown', onKey, { capture: true, passive: true });
  timeline = gsap.timeline({ onComplete: removeRing, onInterrupt: removeRing });
  timeline.to(circle, { attr: { 'stroke-dashoffset': 0 }, duration: 0.35, ease: 'power2.out' }, 0);
  if (lines.length) {
    timeline.from(lines, { opacity: 0, x: -6, duration: 0.22, stagger: 0.05, ease: 'power2.out', clearProps: cleared }, 0.18);
  }
  if (groups.length) {
    timeline.from(groups, { opacity: 0, x: -8, duration: 0.24, stagger: 0.04, ease: 'power2.out', clearProps: cleared }, 0.28);
  }
  timeline.to(ring, { opacity: 0, duration: 0.18, ease: 'power1.in' }, 0.34);
  return timeline;
}
