// The start of the main window: bootstrap the desktop state (or fall back to
// a guest outside the desktop app), build the frame, follow the session,
// join rooms the native side asks for, render the first route, refresh the
// sign-in and start the squad hand-off.
import { desktop, invokeDesktop, subscribeDesktop } from '../bridge.js';
import { buildElement } from '../dom.js';
import {
  buildShellSettings,
  createJoinRequests,
  fallbackBootstrap,
  readBootSettings,
} from './flows-boot.js';
import { createHandoff } from './flows-handoff.js';
import { reportDesktopError } from './flows-report.js';
import { createRoomIndicator } from './flows-room.js';
import { readPageRecovery } from './page-recovery.js';
import { ACCOUNT_REQUEST, createAccountButton, createSessionFlow } from './flows-session.js';
import { buildShellFrame, removeStaticFrame } from './frame.js';
import { setReducedMotion, systemPrefersReducedMotion } from './motion-policy.js';
import { playBootIntro } from './motion.js';
import { loadPageModule } from './pages.js';
import { createPlayersDock } from './players-dock.js';
import { isPlayersWindowAddress, startPlayersWindow } from './players-window.js';
import { createRouter } from './router.js';
import { socialClient } from './social-client.js';
import { squadPostClient } from './squad-post-client.js';
import { readStoredValue } from './storage.js';
import { startUpdateChecks } from './update-sheet.js';
import { buildWindowChrome } from './window-chrome.js';

let state = null;

function hasCommandChannel() {
  return typeof window !== 'undefined' && typeof window.__ROOST__?.invoke === 'function';
}

function browserBootEnvironment(invoke) {
  return {
    globalBase: typeof window.BASTION_TILE_BASE === 'string' ? window.BASTION_TILE_BASE : undefined,
    location: window.location,
    convert: window.__ROOST__?.convertFileSrc,
    userAgent: navigator.userAgent,
    storedName: readStoredValue('bastion.name'),
    async readSettings() {
      if (!hasCommandChannel()) return undefined;
      try {
        return await invoke('get_settings');
      } catch (error) {
        console.warn('invoke(get_settings) failed', error);
        return undefined;
      }
    },
  };
}

// The bootstrap record and the live shell settings of this run.
export const shellState = () => state;

// The session view the shell holds now (null before the start has one).
export const shellSession = () => state?.bootstrap?.session ?? null;

function showStartupError(root, error) {
  const message =
    error && typeof error === 'object' && typeof error.message === 'string' && error.message
      ? error.message
      : 'The desktop service did not start.';
  const retry = buildElement('button', [
    ['type', 'button'],
    ['class', 'v2-button v2-button-primary'],
    ['text', 'Retry'],
  ]);
  retry.addEventListener('click', () => window.location.reload());
  root.replaceChildren(
    buildWindowChrome('main'),
    buildElement('main', [['class', 'v2-startup-error']], [
      buildElement('img', [
        ['src', '/tarnock-roost.png'],
        ['width', '64'],
        ['height', '64'],
        ['alt', ''],
      ]),
      buildElement('p', [['class', 'v2-eyebrow'], ['text', 'TARNOCK ROOST']]),
      buildElement('h1', [['text', 'Desktop service unavailable']]),
      buildElement('p', [['text', message]]),
      retry,
    ]),
  );
  removeStaticFrame(root);
}

async function subscribeAll(entries) {
  const stops = await Promise.all(
    entries.map(([event, handler]) => Promise.resolve(subscribeDesktop(event, handler)).catch(() => null)),
  );
  return () => {
    for (const stop of stops) if (typeof stop === 'function') stop();
  };
}

export async function startShellFlows() {
  const root = document.getElementById('app');
  if (!root) throw new Error('Application root is missing.');

  // Both requests go out at once; neither answer waits for the other.
  const bootSettings = readBootSettings(browserBootEnvironment(invokeDesktop));
  const bootstrapAnswer = desktop.bootstrap().then(
    (value) => ({ value }),
    (error) => ({ error }),
  );
  const boot = await bootSettings;

  let bootstrap;
  try {
    const answer = await bootstrapAnswer;
    if ('error' in answer) throw answer.error;
    bootstrap = answer.value;
  } catch (error) {
    if (hasCommandChannel()) {
      showStartupError(root, error);
      return;
    }
    bootstrap = fallbackBootstrap(boot, systemPrefersReducedMotion());
  }

  setReducedMotion(Boolean(bootstrap.settings?.reducedMotion));

  // The Players window runs its own entry instead of the main shell.
  if (isPlayersWindowAddress(window.location)) {
    await startPlayersWindow(root, bootstrap, { loadModule: loadPageModule, socialClient });
    return;
  }

  const shellSettings = buildShellSettings(boot, bootstrap);
  state = { bootstrap, shellSettings };
  const router = createRouter({ shellSettings, bootstrap, clients: { socialClient, squadPostClient } });

  let frame = null;
  const roomIndicator = createRoomIndicator({ navigate: router.navigate });
  const updates = startUpdateChecks({ confirmLeave: () => (frame ? frame.confirmLeave() : Promise.resolve(true)) });
  const accountButton = createAccountButton();
  const playersDock = createPlayersDock({ loadModule: loadPageModule, socialClient });
  frame = buildShellFrame(root, shellSettings, router.navigate, {
    topbarItems: [roomIndicator.element, updates.pill, accountButton.element, playersDock.button],
    updateSheet: updates.sheet,
    beforeRoute: (route) => playersDock.beforeRoute(route),
    onRoute: (route) => roomIndicator.setRoute(route),
    onDestroy: () => {
      updates.destroy();
      roomIndicator.destroy();
      accountButton.destroy();
    },
  });
  playersDock.attach(frame.dock);
  router.attach(frame);
  playBootIntro(root);

  let handoff = null;
  const session = createSessionFlow({
    bootstrap,
    shellSettings,
    accountButton,
    navigate: router.navigate,
    renderRoute: (force) => router.renderRoute(force),
    onSession: (view) => handoff?.followSession(view),
  });
  const joinRequest = createJoinRequests({
    join: (code, callsign) => desktop.roomJoin(code, callsign),
    callsign: () => shellSettings.name,
    navigate: router.navigate,
    report: reportDesktopError,
  });
  const unsubscribe = await subscribeAll([
    ['roost://session', (view) => session.apply(view)],
    ['roost://join-room-requested', (payload) => joinRequest(payload)],
  ]);

  session.apply(bootstrap.session);

  const onAccountRequest = () => session.accountRequest();
  window.addEventListener('hashchange', router.handleHashChange);
  window.addEventListener(ACCOUNT_REQUEST, onAccountRequest);

  router.renderRoute();
  session.refresh();
  readPageRecovery('Home').then((message) => {
    if (message) window.dispatchEvent(new CustomEvent('tarnock:result', { detail: { message, kind: 'error' } }));
  });

  handoff = createHandoff({
    root,
    session: session.session(),
    // The dialog's sign-in answers a session like the account button's.
    signIn: async () => {
      const view = await desktop.authBegin();
      session.apply(view);
      return view;
    },
  });
  handoff.start();

  playersDock.mount().catch((error) => console.error(error));

  window.addEventListener(
    'pagehide',
    () => {
      session.closeMenu();
      router.disposePage();
      playersDock.destroy();
      handoff.stop();
      unsubscribe();
      window.removeEventListener('hashchange', router.handleHashChange);
      window.removeEventListener(ACCOUNT_REQUEST, onAccountRequest);
      frame.destroy();
    },
    { once: true },
  );
}
