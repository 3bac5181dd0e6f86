// The application shell module: the main window's frame, the router over the
// 21 routes, and the helpers the page modules share. Pages import these from
// here, never from the shell's own parts.
import { buildShellFrame } from './experience/frame.js';
import { evaluateMotionPolicy } from './experience/motion-policy.js';
import { playBootIntro } from './experience/motion.js';
import { createRouter } from './experience/router.js';
import { readStoredValue } from './experience/storage.js';

export { readStoredValue, writeStoredValue } from './experience/storage.js';
export { withButtonProgress } from './experience/progress.js';
export {
  DRAWING_MAX_POINTS,
  MAP_IDS,
  MAP_LABELS,
  MARKER_KINDS,
  MARKER_LABELS,
  MEMBER_VIEW_LABELS,
  PLAN_MAX_SHAPES,
  REQUEST_KINDS,
  REQUEST_LABELS,
} from './experience/vocabulary.js';
export { NAV_GROUPS, ROUTES, routeTitle } from './experience/routes.js';
export { buildWindowChrome } from './experience/window-chrome.js';
export { itemImageCandidates, loadCatalog, loadRenderManifest, mapPreviewUrl } from './experience/catalog-data.js';
export {
  RATE_LIMIT_RETRY_MS,
  describeGameLink,
  gameLinkController,
  gameLinkPrompt,
  isGameLinkStatus,
} from './experience/game-link.js';
export { checkAndOfferUpdate, checkForUpdate } from './experience/update-sheet.js';
export { isReducedMotion, runAmbientLoop, setReducedMotion, staggerDelays } from './experience/motion-policy.js';
export {
  ambientSweep,
  animateDialogIn,
  animateDialogOut,
  animateEntrances,
  animatePageEnter,
  drawStroke,
  floatLoop,
  gsap,
  playBootIntro,
  revealItems,
  slideIn,
  staggerItems,
  tiltWithPointer,
  tweenNumber,
} from './experience/motion.js';

// The start-up flows (bootstrap, session, room pill, hand-off) live in their
// own part; it is found by name so that the frame alone can run without it.
const flows = import.meta.glob('./experience/flows.js', { eager: true })['./experience/flows.js'];

// The frame and the routes without the desktop flows: enough to open every
// page while the flows are not part of the build.
function startBareShell(root) {
  evaluateMotionPolicy();
  const shellSettings = {
    tileBase: window.location.origin,
    name: readStoredValue('bastion.name') ?? '',
    unitName: '',
    room: null,
  };
  const bootstrap = { settings: null };
  const router = createRouter({ shellSettings, bootstrap });
  const frame = buildShellFrame(root, shellSettings, router.navigate);
  router.attach(frame);
  playBootIntro(root);
  window.addEventListener('hashchange', router.handleHashChange);
  router.renderRoute();
  window.addEventListener(
    'pagehide',
    () => {
      router.disposePage();
      frame.destroy();
    },
    { once: true },
  );
}

if (typeof flows?.startShellFlows === 'function') {
  flows.startShellFlows();
} else {
  const root = document.getElementById('app');
  if (root) startBareShell(root);
}
