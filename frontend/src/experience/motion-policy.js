// The one reduced-motion policy every animation obeys, the stagger rule, and
// the ambient loops that run only while they can be seen.

const policyEvent = 'tarnock:motion-policy';
let settingReduced = false;
let systemQuery;

function mediaQuery() {
  if (systemQuery !== undefined) return systemQuery;
  systemQuery = null;
  try {
    if (typeof globalThis.window?.matchMedia === 'function') {
      systemQuery = window.matchMedia('(prefers-reduced-motion: reduce)');
      const onChange = () => evaluateMotionPolicy();
      if (typeof systemQuery.addEventListener === 'function') systemQuery.addEventListener('change', onChange);
      else if (typeof systemQuery.addListener === 'function') systemQuery.addListener(onChange);
    }
  } catch {
    systemQuery = null;
  }
  return systemQuery;
}

export function systemPrefersReducedMotion() {
  return Boolean(mediaQuery()?.matches);
}

export function isReducedMotion() {
  return settingReduced || systemPrefersReducedMotion();
}

// Applies the policy to the document and tells every listener.
export function evaluateMotionPolicy() {
  const reduced = isReducedMotion();
  const root = globalThis.document?.documentElement;
  if (root) {
    if (reduced) root.setAttribute('data-reduced-motion', 'true');
    else root.removeAttribute('data-reduced-motion');
  }
  if (typeof globalThis.window?.dispatchEvent === 'function' && typeof CustomEvent === 'function') {
    window.dispatchEvent(new CustomEvent(policyEvent, { detail: { reduced } }));
  }
  return reduced;
}

export function setReducedMotion(flag) {
  settingReduced = Boolean(flag);
  return evaluateMotionPolicy();
}

// Delays in seconds for `count` elements: `step` ms apart, squeezed so that
// the whole list never spreads over more than `cap` ms.
export function staggerDelays(count, step = 18, cap = 280) {
  const n = Math.floor(Number(count));
  if (!(n > 0)) return [];
  const spacing = n === 1 ? step : Math.min(step, cap / (n - 1));
  return Array.from({ length: n }, (_, i) => (i * spacing) / 1000);
}

function documentHidden() {
  const doc = globalThis.document;
  return Boolean(doc && (doc.hidden || doc.visibilityState === 'hidden'));
}

// Keeps `data-page-hidden` on the root in step with the document's
// visibility, and `data-page-unfocused` with the window's focus: a window
// left beside or behind the game runs no animation either.
export function watchPageHidden() {
  const doc = globalThis.document;
  if (!doc) return () => {};
  const root = doc.documentElement;
  const mark = (name, on) => {
    if (on) root.setAttribute(name, 'true');
    else root.removeAttribute(name);
  };
  const apply = () => mark('data-page-hidden', documentHidden());
  const onBlur = () => mark('data-page-unfocused', true);
  const onFocus = () => mark('data-page-unfocused', false);
  apply();
  mark('data-page-unfocused', typeof doc.hasFocus === 'function' && !doc.hasFocus());
  doc.addEventListener('visibilitychange', apply);
  window.addEventListener('blur', onBlur);
  window.addEventListener('focus', onFocus);
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    doc.removeEventListener('visibilitychange', apply);
    window.removeEventListener('blur', onBlur);
    window.removeEventListener('focus', onFocus);
  };
}

// An endless animation made by `factory` (an object with play, pause and
// kill): killed under reduced motion, paused while the window is hidden or
// unfocused, created afresh when motion is allowed again.
export function runAmbientLoop(factory) {
  const doc = globalThis.document;
  let animation = null;
  let stopped = false;
  let focused = typeof doc?.hasFocus === 'function' ? doc.hasFocus() : true;

  const kill = () => {
    const current = animation;
    animation = null;
    current?.kill?.();
  };
  const evaluate = () => {
    if (stopped) return;
    if (isReducedMotion()) {
      kill();
      return;
    }
    if (documentHidden() || !focused) {
      animation?.pause?.();
      return;
    }
    if (!animation) animation = factory() ?? null;
    animation?.play?.();
  };
  const onBlur = () => {
    focused = false;
    evaluate();
  };
  const onFocus = () => {
    focused = true;
    evaluate();
  };
  doc?.addEventListener('visibilitychange', evaluate);
  window.addEventListener('blur', onBlur);
  window.addEventListener('focus', onFocus);
  window.addEventListener(policyEvent, evaluate);
  evaluate();

  return () => {
    if (stopped) return;
    stopped = true;
    doc?.removeEventListener('visibilitychange', evaluate);
    window.removeEventListener('blur', onBlur);
    window.removeEventListener('focus', onFocus);
    window.removeEventListener(policyEvent, evaluate);
    kill();
  };
}
