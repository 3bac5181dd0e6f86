// The account button in the top bar, its menu, and the session handler that
// every SessionView (event, sign-in answers, start) goes through.
import { desktop } from '../bridge.js';
import { buildElement, iconSvg } from '../dom.js';
import { needAmbientBeat } from './ambient-beat.js';
import { followServiceClock } from '../service-clock.js';
import { reportDesktopError } from './flows-report.js';
import { gameLinkController } from './game-link.js';

export const ACCOUNT_REQUEST = 'tarnock:account-request';

function initialOf(name) {
  const trimmed = String(name ?? '').trim();
  return trimmed ? [...trimmed][0].toUpperCase() : '?';
}

export function createAccountButton(controller = gameLinkController) {
  const avatar = buildElement('span', [['class', 'v2-account-avatar'], ['aria-hidden', 'true'], ['text', '?']]);
  const name = buildElement('span', [['class', 'v2-account-name'], ['data-account-name', true], ['text', 'Connect Steam']]);
  const dot = buildElement('span', [['class', 'v2-account-dot'], ['aria-hidden', 'true']]);
  const link = buildElement('span', [['class', 'v2-account-link'], ['hidden', true], ['text', 'not linked']]);
  const element = buildElement(
    'button',
    [
      ['type', 'button'],
      ['class', 'v2-account'],
      ['aria-haspopup', 'menu'],
      ['aria-expanded', 'false'],
      ['aria-label', 'Account'],
    ],
    [avatar, name, dot, link, iconSvg('chevron')],
  );
  element.addEventListener('click', () => window.dispatchEvent(new Event(ACCOUNT_REQUEST)));

  const showLink = (copy) => {
    // A working link's dot beats.
    needAmbientBeat(element, copy?.tone === 'working');
    if (!copy) {
      element.removeAttribute('data-link');
      element.removeAttribute('title');
      link.hidden = true;
      return;
    }
    element.dataset.link = copy.tone;
    element.title = copy.headline;
    link.hidden = copy.tone === 'live';
  };
  const unsubscribe = controller.subscribe({ onChange: (snapshot) => showLink(snapshot.copy) });

  return {
    element,
    // `connecting`: this view turned the session into signed in.
    show(session, connecting) {
      const accountName = session && session.signedIn && session.account ? String(session.account.name ?? '') : '';
      const shown = accountName.trim();
      name.textContent = shown || 'Connect Steam';
      avatar.textContent = initialOf(shown);
      dot.className = 'v2-account-dot';
      if (session && session.signedIn) dot.classList.add('is-on');
      if (connecting) dot.classList.add('is-connecting');
    },
    destroy() {
      unsubscribe();
      needAmbientBeat(element, false);
    },
  };
}

function createAccountMenu(button, navigate) {
  let menu = null;

  function close() {
    if (!menu) return;
    const current = menu;
    menu = null;
    current.remove();
    button.setAttribute('aria-expanded', 'false');
  }

  function item(label, onClick, className) {
    const element = buildElement('button', [
      ['type', 'button'],
      ['role', 'menuitem'],
      ['class', className ? `v2-account-menu-item ${className}` : 'v2-account-menu-item'],
      ['text', label],
    ]);
    element.addEventListener('click', onClick);
    return element;
  }

  function open(onSignOut) {
    const gameAccount = item('Game account', () => {
      close();
      navigate('account');
    });
    const players = item('Open Players', () => {
      close();
      navigate('players');
    });
    const signOut = item('Sign out', () => onSignOut(signOut), 'is-danger');
    const element = buildElement(
      'div',
      [
        ['class', 'v2-account-menu'],
        ['role', 'menu'],
        ['aria-label', 'Account actions'],
      ],
      [gameAccount, players, signOut],
    );
    element.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      close();
      button.focus();
    });
    element.addEventListener('focusout', (event) => {
      // "Sign out" disables itself while it runs; the focus it drops is not
      // the user leaving the menu.
      if (event.target.disabled) return;
      setTimeout(() => {
        if (menu === element && !element.contains(document.activeElement)) close();
      }, 0);
    });
    menu = element;
    (button.parentElement ?? document.body).append(element);
    button.setAttribute('aria-expanded', 'true');
    gameAccount.focus();
  }

  return { open, close, isOpen: () => menu !== null };
}

function closeForeignDialogs() {
  for (const dialog of document.querySelectorAll('dialog')) {
    if (dialog.hasAttribute('data-roost-shell-dialog')) continue;
    if (dialog.open) dialog.close();
    dialog.remove();
  }
}

// `bootstrap` is the record kept for the run; `shellSettings` the live page
// settings; `renderRoute(force)` the router's; `onSession(view)` is told of
// every held view (the hand-off follows it).
export const SESSION_EXPIRED_TEXT = 'Your Steam session has expired. Sign in again.';

export function createSessionFlow({ bootstrap, shellSettings, accountButton, navigate, renderRoute, onSession }) {
  let held = bootstrap.session;
  const menu = createAccountMenu(accountButton.element, navigate);
  // What was said already: each is told once, not with every later view.
  let toldClock = null;
  let toldEnd = null;

  // The native side marks the one view of a session the service ended, and
  // names a computer clock that is far off; both stay until dismissed.
  function tell(view) {
    const clock = typeof view.clockNotice === 'string' && view.clockNotice ? view.clockNotice : null;
    if (clock && clock !== toldClock) reportDesktopError({ message: clock });
    toldClock = clock;
    if (view.ended === 'expired' && toldEnd !== view.accountGeneration) {
      toldEnd = view.accountGeneration;
      reportDesktopError({ message: SESSION_EXPIRED_TEXT });
    }
  }

  function apply(view) {
    if (!view || typeof view !== 'object' || !Number.isFinite(view.accountGeneration)) return;
    if (view.accountGeneration < held.accountGeneration) return;
    followServiceClock(view);
    tell(view);
    const changed = view.accountGeneration !== held.accountGeneration || Boolean(view.signedIn) !== Boolean(held.signedIn);
    held = view;
    bootstrap.session = view;
    if (changed) {
      menu.close();
      closeForeignDialogs();
      renderRoute(true);
    }
    if (!String(bootstrap.settings?.callsign ?? '').trim()) {
      shellSettings.name = view.account && typeof view.account.name === 'string' ? view.account.name : '';
    }
    accountButton.show(view, changed && Boolean(view.signedIn));
    onSession?.(view);
  }

  async function signOut(item) {
    item.disabled = true;
    try {
      const view = await desktop.authSignOut();
      menu.close();
      apply(view);
    } catch (error) {
      item.disabled = false;
      if (item.isConnected) item.focus();
      reportDesktopError(error);
    }
  }

  async function signIn() {
    try {
      apply(await desktop.authBegin());
    } catch (error) {
      reportDesktopError(error);
    }
  }

  async function refresh() {
    try {
      apply(await desktop.authRefresh());
    } catch (error) {
      if (error && error.code === 'unauthorized') {
        apply({ signedIn: false, accountGeneration: held.accountGeneration, account: null });
      } else {
        reportDesktopError(error);
      }
    }
  }

  function accountRequest() {
    if (held.signedIn) {
      if (menu.isOpen()) menu.close();
      else menu.open(signOut);
    } else {
      signIn();
    }
  }

  return { apply, refresh, signIn, accountRequest, closeMenu: menu.close, session: () => held };
}
