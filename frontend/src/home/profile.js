// The home page's game profile block: the game-account link's state in the
// words of the link controller, and the profile card once an account is
// linked. Loads are numbered; account answers must also match the status's
// account generation and never go back to an older request id.
import { invokeDesktop, subscribeDesktop } from '../bridge.js';
import { buildElement } from '../dom.js';
import { gameLinkController, isGameLinkStatus } from '../experience.js';
import { createGameProfileCard, isGameAccountEnvelope } from '../game-profile.js';
import { serviceNow } from '../service-clock.js';

function attemptTime(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}

const ACTION_LABELS = { 'sign-in': 'Sign in with Steam', retry: 'Retry' };

export function createProfileBlock({ navigate }) {
  const openAccount = buildElement('a', [['class', 'v2-home-open-account'], ['href', '#/account'], ['text', 'Open account']]);
  const head = buildElement('div', [['class', 'v2-home-game-profile-head']], [
    buildElement('h2', [['class', 'v2-eyebrow'], ['id', 'home-game-profile-title'], ['text', 'Game profile']]),
    openAccount,
  ]);
  const headline = buildElement('strong', [['class', 'v2-home-link-headline']]);
  const detail = buildElement('p', [['class', 'v2-home-link-detail']]);
  const attempt = buildElement('p', [['class', 'v2-home-link-attempt'], ['role', 'status'], ['hidden', true]]);
  const action = buildElement('button', [
    ['type', 'button'],
    ['class', 'v2-button v2-button-quiet v2-home-link-action'],
    ['aria-label', 'Connect game account'],
    ['hidden', true],
    ['text', 'Connect'],
  ]);
  const linkBox = buildElement('div', [['class', 'v2-home-link'], ['hidden', true]], [
    buildElement('div', [['class', 'v2-home-link-copy']], [headline, detail, attempt]),
    action,
  ]);
  const card = createGameProfileCard({ now: serviceNow });
  card.element.hidden = true;
  const element = buildElement('section', [
    ['class', 'v2-home-game-profile is-compact'],
    ['aria-labelledby', 'home-game-profile-title'],
    ['data-enter', true],
  ], [head, linkBox, card.element]);

  let disposed = false;
  let loads = 0;
  let highestRequestId = -1;
  let consideredLinked = false;
  let currentAction = null;
  let shownCopy = null;

  const setAttempt = (text) => {
    attempt.textContent = text;
    attempt.hidden = !text;
  };

  const showCard = (shown) => {
    card.element.hidden = !shown;
    element.classList.toggle('is-compact', !shown);
    head.hidden = !shown;
    if (shown) head.append(openAccount);
    else linkBox.append(openAccount);
  };
  showCard(false);

  async function load() {
    loads += 1;
    const load = loads;
    const current = () => !disposed && load === loads;
    try {
      const status = await invokeDesktop('game_link_status');
      if (!current()) return;
      if (!isGameLinkStatus(status)) {
        card.fail();
        return;
      }
      const generation = status.accountGeneration;
      if (!status.signedIn) {
        consideredLinked = false;
        gameLinkController.notifyStatus(status, false);
        showCard(false);
        card.apply({ linked: false }, generation);
        return;
      }
      const answer = await invokeDesktop('game_account_me');
      if (!current()) return;
      if (!isGameAccountEnvelope(answer)) {
        gameLinkController.notifyStatus(status, false);
        card.fail();
        return;
      }
      if (answer.accountGeneration !== generation || answer.requestId < highestRequestId) return;
      highestRequestId = answer.requestId;
      const linked = answer.data.linked === true;
      consideredLinked = linked;
      gameLinkController.notifyStatus(status, linked);
      showCard(linked);
      card.apply(answer.data, generation);
    } catch {
      if (current()) card.fail();
    }
  }

  const onChange = (snapshot) => {
    if (disposed || !snapshot) return;
    if (snapshot.linked && !consideredLinked) {
      consideredLinked = true;
      load();
    } else if (!snapshot.linked) {
      consideredLinked = false;
      showCard(false);
    }
    const copy = snapshot.copy;
    if (!copy) {
      linkBox.hidden = true;
      shownCopy = null;
      return;
    }
    if (!shownCopy || shownCopy.headline !== copy.headline || shownCopy.detail !== copy.detail) setAttempt('');
    shownCopy = { headline: copy.headline, detail: copy.detail };
    linkBox.hidden = false;
    linkBox.dataset.tone = copy.tone ?? 'off';
    headline.textContent = copy.headline ?? '';
    detail.textContent = copy.detail ?? '';
    currentAction = copy.action ?? null;
    action.hidden = currentAction === null;
    if (currentAction !== null) action.textContent = ACTION_LABELS[currentAction] ?? 'Connect';
  };

  action.addEventListener('click', async () => {
    if (disposed) return;
    if (currentAction === 'sign-in') {
      setAttempt('Opening the account page…');
      navigate('account');
      return;
    }
    setAttempt('Checking Steam…');
    action.disabled = true;
    let answer;
    try {
      answer = await gameLinkController.retry();
    } catch {
      answer = undefined;
    }
    if (disposed) return;
    action.disabled = false;
    setAttempt(
      answer === 'unavailable'
        ? 'Nothing to connect yet: sign in on the account page first.'
        : `Last attempt ${attemptTime()}`,
    );
  });

  const detach = gameLinkController.attach({ onChange });
  let unlistenSession = null;
  subscribeDesktop('roost://session', () => {
    if (!disposed) load();
  }).then(
    (unlisten) => {
      if (disposed) unlisten();
      else unlistenSession = unlisten;
    },
    () => {},
  );
  load();

  return {
    element,
    dispose() {
      if (disposed) return;
      disposed = true;
      loads += 1;
      if (typeof detach === 'function') detach();
      if (unlistenSession) unlistenSession();
      unlistenSession = null;
      card.dispose();
    },
  };
}
