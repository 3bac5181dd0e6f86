// Step 2 of the Account page: the game-account card. The page hands it the
// container it owns (`slot`, between the sign-in card and the Voice
// section); the card fills the slot and answers
// {setSignedIn(signedIn), accountActionFinished(kind), isBusy(), dispose()}.
// `onRemovalPending(pending, signedIn)` hears whether the status says a
// removal of linked game data is recorded and not yet done.
//
// The card polls the link status every second while it is mounted (one
// second after each poll has ended), shows each state with its queue place,
// feeds every status and snapshot to the game-link controller, and offers
// Connect or Retry, Cancel, Sync now and, once an account is linked, Unlink
// account behind a confirmation. Answers overtaken by a newer one of
// their kind, of a lower operation id or request id, or of another account
// generation are dropped without a word.
import { invokeDesktop } from '../bridge.js';
import { buildElement, writeText } from '../dom.js';
import { confirmDialog, describeGameLink, gameLinkController, isGameLinkStatus } from '../experience.js';
import { createGameProfileCard, isGameAccountEnvelope } from '../game-profile.js';
import { serviceNow } from '../service-clock.js';
import { accountErrorText } from './account-errors.js';

// The card is drawn again after every poll: what did not change is left as it
// is, so an idle card lays nothing out again.
function writeData(element, key, value) {
  if (element.dataset[key] !== value) element.dataset[key] = value;
}

function writeFlag(element, name, value) {
  if (element[name] !== value) element[name] = value;
}

function writeAttribute(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

const POLL_MS = 1000;
const UNUSABLE = 'The account service returned an unusable response.';
const REMOVAL_PENDING =
  'Removing the link is pending: Roost finishes as soon as the service answers, or the next time you sign in.';
const CANCELLABLE = new Set(['checkingSteam', 'queued', 'authenticating']);

export function queueLine(state, now) {
  const position = Number.isSafeInteger(state.position) ? `Position ${state.position}` : 'Position unknown';
  const eta = Number.isSafeInteger(state.etaSeconds) ? `ETA ${state.etaSeconds}s` : 'ETA unknown';
  const elapsed = Math.max(0, Math.floor((now - state.since) / 1000));
  return `${position} · ${eta} · Elapsed ${elapsed}s`;
}

export function mountGameAccountCard(slot, dependencies = {}) {
  const deps = {
    invoke: (command, args) => invokeDesktop(command, args),
    confirm: (options) => confirmDialog(options),
    controller: gameLinkController,
    profileCard: () => createGameProfileCard({ now: serviceNow }),
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle),
    now: () => Date.now(),
    onRemovalPending: () => {},
    ...dependencies,
  };

  const heading = buildElement('h2', [['class', 'v2-game-account-title'], ['text', 'Checking sign-in…']]);
  const badge = buildElement('span', [['class', 'v2-game-account-badge'], ['hidden', true], ['text', 'Not connected']]);
  const message = buildElement('p', [['class', 'v2-game-account-message'], ['role', 'status']]);
  const queueDetail = buildElement('span', [['class', 'v2-game-account-queue-detail'], ['text', 'Waiting for status…']]);
  const queue = buildElement('div', [['class', 'v2-game-account-queue'], ['hidden', true]], [
    buildElement('strong', [['text', 'Login queue']]),
    queueDetail,
  ]);
  const profile = deps.profileCard();
  profile.element.hidden = true;
  const button = (label, extra = []) =>
    buildElement('button', [['type', 'button'], ['class', 'v2-button'], ['text', label], ...extra]);
  const connect = button('Connect', [['class', 'v2-button v2-button-primary'], ['hidden', true]]);
  const cancel = button('Cancel', [['hidden', true], ['disabled', true]]);
  const sync = button('Sync now', [['hidden', true], ['disabled', true]]);
  const unlink = button('Unlink account', [['hidden', true], ['disabled', true]]);
  const manual = button('Open manual progression', [['class', 'v2-button v2-button-quiet v2-game-account-manual']]);
  const card = buildElement(
    'section',
    [['class', 'v2-game-account-card is-compact'], ['data-busy', 'false'], ['aria-label', 'Game account']],
    [
      buildElement('div', [['class', 'v2-game-account-head']], [
        buildElement('div', [['class', 'v2-game-account-titles']], [
          buildElement('p', [['class', 'v2-eyebrow'], ['text', 'STEP 2 · GAME ACCOUNT']]),
          heading,
        ]),
        badge,
      ]),
      message,
      queue,
      profile.element,
      buildElement('div', [['class', 'v2-game-account-actions']], [connect, cancel, sync, unlink, manual]),
      buildElement('p', [['class', 'v2-game-account-disclosure']], [
        buildElement('strong', [['text', 'Unofficial, read-only.']]),
        ' Signing out of Steam removes linked game data.',
      ]),
    ],
  );
  slot.replaceChildren(card);

  let mounted = true;
  let accountGeneration = null;
  let lastOperation = 0;
  let lastRequest = -1;
  const seq = { poll: 0, action: 0, read: 0 };
  let polling = false;
  let acting = false;
  let pollTimer = null;
  let status = null;
  let tag = 'idle';
  let hasLinkedAccount = false;
  let needsRelink = false;
  let watching = null;
  let stopped = false;
  let nextRetryMs = null;
  // Whether the controller runs or waits to run an attempt; false once a
  // cancel or a stop left it idle.
  let linkActive = null;
  let steamRefused = false;
  let checkingSteam = false;
  let snapshotStale = false;
  // The status says the link's removal is recorded and not yet confirmed.
  let removalPending = false;
  let actionMessageShown = false;

  const signedIn = () => Boolean(status && status.signedIn);
  const busy = () => Boolean(status && status.busy);

  function say(text, kind) {
    writeText(message, text);
    if (kind) writeData(message, 'kind', kind);
    else delete message.dataset.kind;
  }

  function describe() {
    return describeGameLink(status, {
      hasLinkedAccount,
      needsRelink,
      active: linkActive ?? undefined,
      stopped,
      watching,
      nextRetryMs,
      steamRefused,
      checkingSteam,
    });
  }

  function renderHead() {
    const copy = describe();
    writeText(heading, copy.headline);
    const stale = copy.tone === 'live' && snapshotStale;
    writeText(badge, stale ? 'Stale' : copy.badge);
    writeData(badge, 'state', stale ? 'stale' : copy.tone);
    writeFlag(badge, 'hidden', badge.textContent.trim().toLowerCase() === copy.headline.trim().toLowerCase());
    card.classList.toggle('is-compact', profile.element.hidden);
    const offered = copy.action === 'connect' || copy.action === 'retry';
    writeFlag(connect, 'hidden', !offered);
    writeText(connect, copy.action === 'retry' ? 'Retry' : 'Connect');
    writeAttribute(connect, 'aria-label', `${connect.textContent} game account`);
    writeFlag(connect, 'disabled', acting || busy());
    const cancellable = busy() && CANCELLABLE.has(tag);
    writeFlag(cancel, 'hidden', !(cancellable || watching));
    writeFlag(cancel, 'disabled', !((cancellable && signedIn()) || watching));
    writeFlag(sync, 'hidden', !(signedIn() && hasLinkedAccount));
    writeFlag(sync, 'disabled', acting || busy() || !status);
    writeFlag(unlink, 'hidden', sync.hidden);
    writeFlag(unlink, 'disabled', sync.disabled);
  }

  function renderMessage() {
    if (tag === 'queued') {
      say('');
      return;
    }
    const copy = describe();
    const kind = copy.tone === 'error' || copy.tone === 'blocked' ? 'error' : copy.tone === 'live' ? 'ok' : undefined;
    say(copy.detail, kind);
  }

  function renderQueue() {
    writeFlag(queue, 'hidden', tag !== 'queued');
    if (tag === 'queued') writeText(queueDetail, queueLine(status.state, deps.now()));
  }

  function notifyController() {
    deps.controller.notifyStatus(status, hasLinkedAccount && !needsRelink);
  }

  function accept(next, fromAction = false) {
    if (!mounted) return;
    if (accountGeneration !== null && next.accountGeneration !== accountGeneration) return;
    if (next.operationId < lastOperation) return;
    accountGeneration = next.accountGeneration;
    lastOperation = next.operationId;
    const wasSignedIn = signedIn();
    if (!next.signedIn && wasSignedIn) {
      hasLinkedAccount = false;
      needsRelink = false;
      profile.element.hidden = true;
      profile.apply({ linked: false }, accountGeneration);
    }
    const previousTag = status ? tag : null;
    status = next;
    tag = next.state.state;
    // The linked account's connection expired: it stays so, through a
    // cancelled renewal's idle state, until a link or a fresh snapshot says otherwise.
    if (tag === 'needsRelink' && hasLinkedAccount) needsRelink = true;
    if (tag === 'linked') needsRelink = false;
    const changed = previousTag !== tag;
    // A removal that is pending, or that has just been done: the card shows
    // the link as the service holds it, read afresh each time this turns.
    const pending = next.unlinkPending === true;
    const pendingTurned = pending !== removalPending;
    const removalDone = removalPending && !pending;
    removalPending = pending;
    writeData(card, 'busy', next.busy ? 'true' : 'false');
    if (changed) actionMessageShown = false;
    if (fromAction) actionMessageShown = true;
    renderHead();
    renderQueue();
    if (!actionMessageShown) renderMessage();
    // Said only while nothing else goes on: a connection the user started
    // since is what the card tells of, and a link it makes supersedes the
    // removal rather than completing it.
    const quiet = next.signedIn && tag === 'idle';
    if (pending && quiet) {
      say(REMOVAL_PENDING);
      actionMessageShown = true;
    } else if (removalDone && quiet) {
      say('Game account unlinked.', 'ok');
      actionMessageShown = true;
    }
    if (pendingTurned) deps.onRemovalPending(pending, next.signedIn);
    if (next.signedIn && (!wasSignedIn || (changed && tag === 'linked') || pendingTurned)) readSnapshot();
    notifyController();
    renderHead();
    if (!actionMessageShown) renderMessage();
  }

  function applySnapshot(data) {
    snapshotStale = false;
    hasLinkedAccount = data.linked === true;
    needsRelink = hasLinkedAccount && data.status === 'needs_relink';
    writeFlag(profile.element, 'hidden', !hasLinkedAccount);
    profile.apply(data, accountGeneration);
    if (!hasLinkedAccount) {
      // The link is gone: the card falls back to idle in place. It reads no
      // snapshot again (that answer would land here once more) and keeps the
      // message of the action that found the link gone.
      if (status && (tag === 'linked' || tag === 'needsRelink')) {
        status = { ...status, state: { state: 'idle' } };
        tag = 'idle';
        actionMessageShown = false;
      }
      if (status && tag === 'idle') {
        renderQueue();
        notifyController();
      }
      renderHead();
      if (status && !actionMessageShown) renderMessage();
      return;
    }
    if (status && tag === 'idle') {
      renderHead();
      renderMessage();
    }
    notifyController();
    renderHead();
    if (!actionMessageShown) renderMessage();
  }

  // An answer of game_account_me or game_account_sync; true when applied.
  function takeEnvelope(answer) {
    if (!isGameAccountEnvelope(answer)) {
      profile.fail();
      snapshotStale = true;
      say(UNUSABLE, 'error');
      renderHead();
      return null;
    }
    if (answer.requestId < lastRequest) return false;
    if (accountGeneration !== null && answer.accountGeneration !== accountGeneration) return false;
    lastRequest = answer.requestId;
    accountGeneration = answer.accountGeneration;
    applySnapshot(answer.data);
    return true;
  }

  async function readSnapshot() {
    if (!mounted || !signedIn()) return;
    const mine = ++seq.read;
    try {
      const answer = await deps.invoke('game_account_me');
      if (!mounted || mine !== seq.read) return;
      takeEnvelope(answer);
    } catch (error) {
      if (!mounted || mine !== seq.read) return;
      profile.fail();
      snapshotStale = true;
      say(accountErrorText(error, 'The account profile is temporarily unavailable.'), 'error');
      renderHead();
    }
  }

  function schedulePoll() {
    if (!mounted) return;
    if (pollTimer !== null) deps.clearTimeout(pollTimer);
    pollTimer = deps.setTimeout(() => {
      pollTimer = null;
      poll();
    }, POLL_MS);
  }

  async function poll() {
    if (!mounted || polling) return;
    polling = true;
    const mine = ++seq.poll;
    try {
      const answer = await deps.invoke('game_link_status');
      if (!mounted || mine !== seq.poll) return;
      if (isGameLinkStatus(answer)) accept(answer);
      else if (!actionMessageShown) say(UNUSABLE, 'error');
    } catch (error) {
      if (!mounted || mine !== seq.poll) return;
      if (!actionMessageShown) say(accountErrorText(error, 'The account connection status is unavailable.'), 'error');
    } finally {
      polling = false;
      schedulePoll();
    }
  }

  function pollNow() {
    if (!polling) poll();
  }

  sync.addEventListener('click', async () => {
    if (!mounted || acting) return;
    acting = true;
    actionMessageShown = false;
    const mine = ++seq.action;
    writeFlag(sync, 'disabled', true);
    sync.setAttribute('aria-busy', 'true');
    say('Updating snapshot…');
    try {
      const answer = await deps.invoke('game_account_sync');
      if (!mounted || mine !== seq.action) return;
      // The service no longer holds the link (unlinked elsewhere): the
      // controller must not link it again on its own.
      if (isGameAccountEnvelope(answer) && answer.data.linked !== true) deps.controller.cancelled();
      const taken = takeEnvelope(answer);
      if (taken) say(answer.data.linked ? 'Snapshot updated.' : 'Not connected.', answer.data.linked ? 'ok' : 'error');
      actionMessageShown = true;
    } catch (error) {
      if (!mounted || mine !== seq.action) return;
      profile.fail();
      snapshotStale = true;
      if (error && error.code === 'needs_relink' && hasLinkedAccount) needsRelink = true;
      say(accountErrorText(error, 'The account snapshot could not be updated.'), 'error');
      actionMessageShown = true;
    } finally {
      if (mounted && mine === seq.action) {
        acting = false;
        sync.removeAttribute('aria-busy');
        renderHead();
        writeFlag(sync, 'disabled', sync.disabled || !status || busy());
        pollNow();
      }
    }
  });

  cancel.addEventListener('click', async () => {
    if (!mounted) return;
    deps.controller.cancelled();
    if (acting) return;
    acting = true;
    const mine = ++seq.action;
    renderHead();
    try {
      const answer = await deps.invoke('game_link_cancel');
      if (!mounted || mine !== seq.action) return;
      if (isGameLinkStatus(answer)) {
        accept(answer, true);
        renderMessage();
      } else {
        say(UNUSABLE, 'error');
        actionMessageShown = true;
      }
    } catch (error) {
      if (!mounted || mine !== seq.action) return;
      say(accountErrorText(error, 'The account operation could not be completed.'), 'error');
      actionMessageShown = true;
    } finally {
      if (mounted && mine === seq.action) {
        acting = false;
        renderHead();
        pollNow();
      }
    }
  });

  unlink.addEventListener('click', async () => {
    if (!mounted || acting) return;
    acting = true;
    const mine = ++seq.action;
    renderHead();
    try {
      const yes = await deps.confirm({
        title: 'Unlink game account?',
        text: 'The linked TARNOCK account and its snapshot are removed from TARNOCK ROOST. You can connect it again at any time.',
        cancel: 'Keep account',
        confirm: 'Unlink account',
        className: 'v2-game-account-dialog',
      });
      if (!yes || !mounted || mine !== seq.action) return;
      say('Unlinking game account…');
      const answer = await deps.invoke('game_link_unlink', { confirmed: true });
      if (!mounted || mine !== seq.action) return;
      if (!isGameLinkStatus(answer)) {
        say(UNUSABLE, 'error');
        actionMessageShown = true;
        return;
      }
      hasLinkedAccount = false;
      needsRelink = false;
      profile.element.hidden = true;
      profile.apply({ linked: false }, accountGeneration);
      // An unlink the user confirmed stays until the user connects again.
      deps.controller.cancelled();
      accept(answer, true);
      // Past its wait the removal is pending: the card says so until the
      // status says it is done.
      if (answer.unlinkPending === true) say(REMOVAL_PENDING);
      else say('Game account unlinked.', 'ok');
      readSnapshot();
    } catch (error) {
      if (!mounted || mine !== seq.action) return;
      say(accountErrorText(error, 'The game account could not be unlinked.'), 'error');
      actionMessageShown = true;
    } finally {
      if (mounted && mine === seq.action) {
        acting = false;
        renderHead();
        pollNow();
      }
    }
  });

  connect.addEventListener('click', () => {
    if (!mounted) return;
    actionMessageShown = false;
    deps.controller.retry();
    pollNow();
  });

  manual.addEventListener('click', () => {
    window.location.hash = '#/progression';
  });

  const detach = deps.controller.attach({
    onChange(snapshot) {
      if (!mounted) return;
      watching = snapshot.watching ?? (snapshot.waitingForGame ? 'game' : null);
      stopped = snapshot.stopped ?? false;
      nextRetryMs = snapshot.nextRetryMs ?? null;
      linkActive = typeof snapshot.active === 'boolean' ? snapshot.active : null;
      steamRefused = snapshot.steamRefused === true;
      checkingSteam = snapshot.checkingSteam === true;
      if (!status) return;
      renderHead();
      if (!actionMessageShown) renderMessage();
    },
  });

  poll();

  return {
    // The page's sign-in state; the card follows the link status's own.
    setSignedIn() {},
    // A sign-in start or sign-out of the page has ended: look again at once.
    accountActionFinished() {
      pollNow();
    },
    isBusy: () => acting,
    dispose() {
      mounted = false;
      seq.poll += 1;
      seq.action += 1;
      seq.read += 1;
      if (pollTimer !== null) deps.clearTimeout(pollTimer);
      pollTimer = null;
      detach();
      profile.dispose();
      slot.replaceChildren();
    },
  };
}
