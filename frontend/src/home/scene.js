// The home page's map scene: the map's preview picture, and over it, when
// motion is allowed, a slowly settling 3-D view of the same picture drawn
// with three.js. three.js is fetched only once a 3-D view can be shown, and
// any failure to load or run it leaves the picture as it is.
//
// Starting the view is the heaviest work of the app's first page: loading
// three.js, making the drawing context, compiling its shaders, taking in the
// picture. Each is a step of its own, and each waits until no key or press
// has come for a moment: a page busy with them while the user types would
// take the keys late, and a click on the next field taken before the last
// keys sends those keys there.
import { preloadAndImport } from '../preload.js';
import { firstEntrance, gsap, isReducedMotion } from '../experience.js';

const CAMERA_AT = { x: 0, y: 1.78, z: 2.92 };
const CAMERA_FROM = { x: 0.3, y: 2.2, z: 3.7 };
const LOOK_AT = [0, 0, 0.55];
const PLANE_TURN = -0.045;
const PLANE_TURN_FROM = -0.13;

function cssUrl(url) {
  return `url(${JSON.stringify(String(url))})`;
}

function nextFrames(count, run) {
  if (typeof requestAnimationFrame !== 'function') {
    run();
    return () => {};
  }
  let handle = 0;
  let cancelled = false;
  const step = (left) => {
    handle = requestAnimationFrame(() => {
      if (cancelled) return;
      if (left <= 1) run();
      else step(left - 1);
    });
  };
  step(count);
  return () => {
    cancelled = true;
    cancelAnimationFrame(handle);
  };
}

// How long no key or press must have come before a step of the start runs.
const QUIET_MS = 400;

// Runs steps one at a time, each in a task of its own once the user has let
// the keyboard and the pointer rest for QUIET_MS. `step(run)` answers a
// promise of run's result; after `stop()` no further step runs (their
// promises never settle).
function quietSteps() {
  let lastInput = -Infinity;
  let stopped = false;
  const timers = new Set();
  const onInput = () => {
    lastInput = performance.now();
  };
  const inputs = ['keydown', 'input', 'pointerdown'];
  for (const type of inputs) window.addEventListener(type, onInput, { capture: true, passive: true });
  const step = (run) =>
    new Promise((resolve, reject) => {
      const wait = () => {
        if (stopped) return;
        const left = lastInput + QUIET_MS - performance.now();
        const timer = setTimeout(() => {
          timers.delete(timer);
          if (stopped) return;
          if (performance.now() - lastInput < QUIET_MS) {
            wait();
            return;
          }
          try {
            resolve(run());
          } catch (error) {
            reject(error);
          }
        }, Math.max(0, left));
        timers.add(timer);
      };
      wait();
    });
  return {
    step,
    stop() {
      stopped = true;
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
      for (const type of inputs) window.removeEventListener(type, onInput, { capture: true });
    },
  };
}

const loadThree = () => preloadAndImport(() => import('three'));

export function startMapScene(block, { label, previewUrl }) {
  const fallback = document.createElement('div');
  fallback.className = 'v2-scene-fallback';
  fallback.setAttribute('role', 'img');
  fallback.setAttribute('aria-label', `${label} map preview`);
  fallback.style.backgroundImage = `linear-gradient(115deg, rgba(8,12,14,.1), rgba(8,12,14,.82)), ${cssUrl(previewUrl)}`;
  block.append(fallback);

  let disposed = false;
  let loading = false;
  let view = null;
  const steps = quietSteps();

  // The block says how far its scene came: "waiting" until motion, a shown
  // page and a user at rest let it start, "loading" while three.js and the
  // picture are on their way, then "drawn" or "picture" (the preview alone).
  const settle = (state) => {
    if (!disposed) block.dataset.scene = state;
  };
  settle('waiting');
  const tryStart = () => {
    if (disposed || loading || view || isReducedMotion() || document.hidden) return;
    loading = true;
    const failed = () => {
      loading = false;
      settle('picture');
    };
    steps.step(() => {
      settle('loading');
      return loadThree();
    }).then((three) => {
      if (disposed || view || isReducedMotion()) {
        loading = false;
        return undefined;
      }
      return steps.step(() => buildView(three, block, fallback, previewUrl, settle, steps.step)).then((built) => {
        loading = false;
        if (disposed) {
          built?.dispose();
          return;
        }
        view = built;
        if (!view) settle('picture');
      }, failed);
    }, failed);
  };

  const onVisibility = () => tryStart();
  const onPolicy = () => tryStart();
  document.addEventListener('visibilitychange', onVisibility);
  window.addEventListener('tarnock:motion-policy', onPolicy);
  const cancelFrames = nextFrames(2, tryStart);

  return () => {
    if (disposed) return;
    disposed = true;
    cancelFrames();
    steps.stop();
    document.removeEventListener('visibilitychange', onVisibility);
    window.removeEventListener('tarnock:motion-policy', onPolicy);
    if (view) view.dispose();
    view = null;
    fallback.remove();
  };
}

function disposeMaterial(material) {
  for (const one of Array.isArray(material) ? material : [material]) one?.dispose?.();
}

// Builds the view; `step` runs each later part of its start (compiling the
// shaders, taking in the picture, the first drawing) in a task of its own.
// Nothing is drawn before the picture is there, so the shaders are compiled
// once, for the material that shows it.
function buildView(THREE, block, fallback, previewUrl, settle, step) {
  let renderer;
  try {
    renderer = new THREE.WebGLRenderer({ antialias: true, alpha: true, powerPreference: 'high-performance' });
  } catch {
    return null;
  }
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 1.75));
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  renderer.setClearColor(0x000000, 0);
  const canvas = renderer.domElement;
  canvas.classList.add('v2-scene-canvas');
  canvas.setAttribute('aria-hidden', 'true');
  // Out of the flow and sized by the block, so the drawing buffer's size can
  // never feed back into the block's own size.
  Object.assign(canvas.style, { position: 'absolute', inset: '0', width: '100%', height: '100%' });
  fallback.after(canvas);

  const camera = new THREE.PerspectiveCamera(34, 1, 0.1, 20);
  camera.position.set(CAMERA_AT.x, CAMERA_AT.y, CAMERA_AT.z);
  camera.lookAt(...LOOK_AT);

  const geometry = new THREE.PlaneGeometry(5.6, 5.6, 1, 1);
  const material = new THREE.MeshBasicMaterial({ color: 0x53635f, transparent: true, opacity: 0.95 });
  const plane = new THREE.Mesh(geometry, material);
  plane.rotation.x = -Math.PI / 2;
  plane.rotation.z = PLANE_TURN;

  const grid = new THREE.GridHelper(5.6, 24, 0xe69b43, 0xa8b3ad);
  grid.position.y = 0.006;
  for (const one of Array.isArray(grid.material) ? grid.material : [grid.material]) {
    one.transparent = true;
    one.opacity = 0.16;
  }

  const scene = new THREE.Scene();
  scene.add(plane, grid);

  let disposed = false;
  let lost = false;
  let ready = false;
  let missedDraw = false;
  let texture = null;

  // No render loop: the scene is drawn once it is ready, then on tween
  // updates and resizes, and never while the page is hidden.
  const draw = () => {
    if (disposed || lost || !ready) return;
    if (document.hidden) {
      missedDraw = true;
      return;
    }
    missedDraw = false;
    camera.lookAt(...LOOK_AT);
    renderer.render(scene, camera);
  };

  const resize = () => {
    const width = Math.max(1, Math.round(block.clientWidth));
    const height = Math.max(1, Math.round(block.clientHeight));
    renderer.setSize(width, height, false);
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    draw();
  };
  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(resize) : null;
  observer?.observe(block);
  resize();

  // The view flies in once in a start of the app; built again (Home opened
  // again, another map) it is drawn at rest at once, and the picture under
  // it gives way quickly.
  const flyIn = firstEntrance('home-scene');
  if (!flyIn) fallback.classList.add('is-at-rest');
  let intro = null;
  const startIntro = () => {
    if (!flyIn) return;
    intro = gsap.timeline({ onUpdate: draw });
    intro.fromTo(camera.position, { ...CAMERA_FROM }, { ...CAMERA_AT, duration: 1.2, ease: 'power3.out' }, 0);
    intro.fromTo(plane.rotation, { z: PLANE_TURN_FROM }, { z: PLANE_TURN, duration: 1.1, ease: 'power3.out' }, 0);
    if (document.hidden) intro.pause();
  };
  if (flyIn) {
    camera.position.set(CAMERA_FROM.x, CAMERA_FROM.y, CAMERA_FROM.z);
    plane.rotation.z = PLANE_TURN_FROM;
  }

  const showPicture = () => {
    if (disposed) return;
    canvas.remove();
    settle('picture');
  };
  const loader = new THREE.TextureLoader();
  loader.setCrossOrigin('anonymous');
  loader.load(
    previewUrl,
    (loaded) => {
      if (disposed) {
        loaded.dispose();
        return;
      }
      texture = loaded;
      texture.colorSpace = THREE.SRGBColorSpace;
      material.map = texture;
      material.color.set(0xa9ada8);
      material.needsUpdate = true;
      step(() => (disposed ? undefined : renderer.compileAsync(scene, camera)))
        .then(() => step(() => disposed || renderer.initTexture(texture)))
        .then(() =>
          step(() => {
            if (disposed || lost) return;
            ready = true;
            fallback.classList.add('is-loaded');
            draw();
            settle('drawn');
            startIntro();
          }),
        )
        .catch(showPicture);
    },
    undefined,
    showPicture,
  );

  const onVisibility = () => {
    if (document.hidden) {
      intro?.pause();
      return;
    }
    if (intro && intro.progress() < 1) intro.resume();
    if (missedDraw) draw();
  };
  const onPolicy = (event) => {
    if (event?.detail?.reduced === true) intro?.kill();
  };
  // Each frame of the fly-in draws the whole scene, and the engine gives the
  // page the next key only once it has taken the last: a key ends it.
  const onKey = () => {
    if (intro && intro.progress() < 1) intro.progress(1);
  };
  // A lost context is not brought back: the picture takes over again.
  const onLost = () => {
    lost = true;
    intro?.kill();
    canvas.hidden = true;
    fallback.classList.remove('is-loaded');
  };
  document.addEventListener('visibilitychange', onVisibility);
  window.addEventListener('tarnock:motion-policy', onPolicy);
  window.addEventListener('keydown', onKey, { capture: true, passive: true });
  canvas.addEventListener('webglcontextlost', onLost);

  return {
    dispose() {
      if (disposed) return;
      disposed = true;
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('tarnock:motion-policy', onPolicy);
      window.removeEventListener('keydown', onKey, { capture: true });
      canvas.removeEventListener('webglcontextlost', onLost);
      intro?.kill();
      observer?.disconnect();
      texture?.dispose();
      geometry.dispose();
      material.dispose();
      grid.geometry.dispose();
      disposeMaterial(grid.material);
      renderer.dispose();
      renderer.forceContextLoss();
      canvas.remove();
    },
  };
}
