// The application shell module: the main window's frame, the router over the
// 21 routes, and the helpers the page modules share. Pages import these from
// here, never from the shell's own parts.
import { startShellFlows } from './experience/flows.js';

export { readStoredValue, writeStoredValue } from './experience/storage.js';
export { shellSession } from './experience/flows.js';
export { confirmDialog } from './experience/confirm-dialog.js';
export { withButtonProgress } from './experience/progress.js';
export { squadPostClient } from './experience/squad-post-client.js';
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
  firstEntrance,
  floatLoop,
  gsap,
  playBootIntro,
  revealItems,
  slideIn,
  staggerItems,
  tiltWithPointer,
  tweenNumber,
} from './experience/motion.js';

// The start: bootstrap, frame, session, first route (the flows' part).
startShellFlows();
