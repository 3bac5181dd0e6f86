// The Players window: the second native window, opened on
// "index.html#/players?popout=1", runs this entry instead of the main shell.
// It shows its own title bar, the Players panel and a strip for the session
// and room notices; it has no navigation, dock or account menu of its own.
import { desktop, subscribeDesktop } from '../bridge.js';
import { buildElement } from '../dom.js';
import { readPageRecovery } from './page-recovery.js';
import { followServiceClock } from '../service-clock.js';
import { readRoute } from './routes.js';
import { buildWindowChrome } from './window-chrome.js';

const roomNoticeMs = 8000;

function popoutValue(query) {
  return new URLSearchParams(query).get('popout');
}

// The route `players` with popout=1 in the page's query or in the query part
// of the address's fragment.
export function isPlayersWindowAddress(location) {
  if (!location || readRoute(location.hash) !== 'players') return false;
  const hash = String(location.hash ?? '');
  const fragmentQuery = hash.includes('?') ? hash.slice(hash.indexOf('?') + 1) : '';
  return popoutValue(location.search ?? '') === '1' || popoutValue(fragmentQuery) === '1';
}

export async function startPlayersWindow(root, bootstrap, { loadModule, socialClient }) {
  document.title = 'Players · TARNOCK ROOST';
  document.body.classList.add('v2-players-window');

  const chrome = buildWindowChrome('players');
  const main = buildElement('main', [['class', 'v2-players-popout'], ['data-experience-players', true]]);
  const text = buildElement('span', [['class', 'v2-popout-warning-text'], ['role', 'status']]);
  const dismiss = buildElement(
    'button',
    [
      ['type', 'button'],
      ['class', 'v2-button v2-button-quiet v2-popout-warning-dismiss'],
      ['aria-label', 'Dismiss room status'],
    ],
    ['Dismiss'],
  );
  const strip = buildElement('div', [['class', 'v2-popout-warning'], ['hidden', true]], [text, dismiss]);
  root.replaceChildren(chrome, main, strip);
  root.ownerDocument?.querySelector?.('[data-static-frame]')?.remove();

  let timer = null;
  const stopTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  // A duration of 0 keeps the text until it is dismissed.
  const show = (message, duration) => {
    stopTimer();
    text.textContent = message;
    strip.hidden = false;
    if (duration > 0) {
      timer = setTimeout(() => {
        timer = null;
        strip.hidden = true;
      }, duration);
    }
  };
  dismiss.addEventListener('click', () => {
    stopTimer();
    strip.hidden = true;
  });

  readPageRecovery('a fresh Players panel').then((message) => {
    if (message) show(message, 0);
  });

  followServiceClock(bootstrap?.session);
  desktop.authRefresh().then(followServiceClock, (error) => {
    if (error?.code === 'unauthorized') {
      if (bootstrap?.session?.signedIn) show('Your Steam session has expired. Sign in again from the main window.', 0);
    } else {
      show('Players are unavailable while offline. Your saved sign-in has not been removed.', 0);
    }
  });

  let unmount = null;
  let closed = false;
  const stopSession = await Promise.resolve(subscribeDesktop('roost://session', followServiceClock)).catch(() => null);
  const stopRoom = await Promise.resolve(
    subscribeDesktop('roost://room', (view) => {
      if (view?.state === 'connecting' || view?.state === 'online') {
        show('Room joined. Continue in the main TARNOCK ROOST window.', roomNoticeMs);
      } else if (view?.state === 'offline') {
        show(typeof view.message === 'string' && view.message ? view.message : 'The room connection is unavailable.', roomNoticeMs);
      }
    }),
  ).catch(() => null);

  window.addEventListener(
    'pagehide',
    () => {
      closed = true;
      if (typeof unmount === 'function') unmount();
      chrome.disposeWindowChrome();
      stopTimer();
      if (typeof stopRoom === 'function') stopRoom();
      if (typeof stopSession === 'function') stopSession();
      document.body.classList.remove('v2-players-window');
    },
    { once: true },
  );

  const page = await loadModule('players');
  if (closed) return;
  // There is no account menu here: the signed-out panel signs in itself.
  unmount = page.mountPlayers(main, socialClient, { mode: 'popout', signIn: () => desktop.authBegin() });
}
