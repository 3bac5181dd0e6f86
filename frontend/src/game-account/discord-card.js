// The Discord card of the Voice section: shows whether a Discord account is
// linked to the signed-in Steam account, links one in the browser (the
// service completes the link; the card checks back every 2 s, at most 60
// times) and unlinks it after a confirmation. After every draw it reports
// its readiness (`linked`, `not-linked` or `failed`) through `onLinked`.
//
// Every load and link attempt advances the card's sequence; an answer is
// used only while the sequence is unchanged and the card lives.
import { desktop } from '../bridge.js';
import { buildElement } from '../dom.js';
import { confirmDialog } from '../experience.js';
import {
  DISCORD_LINK_POLL_ATTEMPTS,
  DISCORD_LINK_POLL_MS,
  discordAvatarUrl,
  discordErrorText,
  discordHandle,
} from '../voice.js';

const HELP_NOT_LINKED =
  'Connect Discord to open voice channels for your bastion or squad from inside the app. Your Discord stays tied to this Steam account.';
const HELP_LINKED =
  'Discord is connected. Room voice and squad voice open from inside the app. Your Discord stays tied to this Steam account.';
const HELP_UNKNOWN = 'The Discord connection for this Steam account could not be read. Retry to check again.';
const CHECKING = 'Checking the Discord connection…';

const button = (label, className, hidden = false) =>
  buildElement('button', [['type', 'button'], ['class', className], ['hidden', hidden], ['text', label]]);

export function createDiscordCard({ onLinked } = {}) {
  const title = buildElement('h3', [['class', 'v2-voice-card-title'], ['text', 'Not connected']]);
  const connect = button('Connect Discord', 'v2-button v2-button-primary');
  const cancel = button('Cancel', 'v2-button v2-button-quiet', true);
  const retry = button('Retry', 'v2-button', true);
  const unlink = button('Unlink', 'v2-button v2-button-quiet', true);
  const help = buildElement('p', [['class', 'v2-voice-help'], ['text', HELP_NOT_LINKED]]);
  const status = buildElement('p', [['class', 'v2-voice-status'], ['role', 'status']]);
  const avatar = buildElement('img', [['class', 'v2-voice-discord-avatar'], ['alt', ''], ['width', '40'], ['height', '40'], ['hidden', true]]);
  avatar.addEventListener('error', () => {
    avatar.hidden = true;
  });
  const handle = buildElement('span', [['class', 'v2-voice-discord-handle']]);
  const identity = buildElement('div', [['class', 'v2-voice-discord-identity'], ['hidden', true]], [avatar, handle]);
  const element = buildElement('section', [['class', 'v2-voice-card v2-game-account-discord'], ['aria-label', 'Discord']], [
    buildElement('div', [['class', 'v2-voice-card-head']], [
      buildElement('div', [['class', 'v2-voice-card-titles']], [
        buildElement('p', [['class', 'v2-eyebrow'], ['text', 'DISCORD']]),
        title,
      ]),
      buildElement('div', [['class', 'v2-voice-card-actions']], [connect, cancel, retry, unlink]),
    ]),
    help,
    status,
    identity,
  ]);

  let live = true;
  let signedIn = false;
  let sequence = 0;
  let view = null;
  let loaded = false;
  let readFailed = false;
  let linking = false;
  let unlinking = false;
  let checks = 0;
  let timer = null;

  function say(text, kind) {
    status.textContent = text;
    if (kind) status.dataset.kind = kind;
    else delete status.dataset.kind;
  }

  function stopTimer() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  function stopLinking() {
    linking = false;
    stopTimer();
  }

  function readiness() {
    if (!signedIn) return 'not-linked';
    if (loaded && !readFailed) return view?.linked ? 'linked' : 'not-linked';
    if (readFailed && !loaded) return 'failed';
    return null;
  }

  function draw() {
    const linked = signedIn && Boolean(view?.linked);
    const unknown = signedIn && readFailed && !loaded;
    title.textContent = linked ? 'Connected' : unknown ? 'Connection unknown' : 'Not connected';
    help.textContent = linked ? HELP_LINKED : unknown ? HELP_UNKNOWN : HELP_NOT_LINKED;
    connect.hidden = linked;
    connect.textContent = signedIn ? 'Connect Discord' : 'Sign in with Steam first';
    connect.disabled = !signedIn || linking;
    cancel.hidden = !linking;
    retry.hidden = !unknown;
    unlink.hidden = !linked;
    unlink.disabled = unlinking;
    identity.hidden = !linked;
    if (linked) {
      handle.textContent = discordHandle(view) ?? 'Discord';
      const source = discordAvatarUrl(view);
      if (source) {
        if (avatar.getAttribute('src') !== source) avatar.src = source;
        avatar.hidden = false;
      } else {
        avatar.removeAttribute('src');
        avatar.hidden = true;
      }
    }
    const report = readiness();
    if (report !== null) onLinked?.(report);
  }

  async function load() {
    const mine = (sequence += 1);
    retry.disabled = true;
    try {
      const answer = await desktop.discordMe();
      if (!live || mine !== sequence) return;
      view = answer;
      loaded = true;
      readFailed = false;
      // The read answered: neither its earlier failure nor the Retry's
      // "checking" stays under the new state.
      if (status.dataset.kind === 'error' || status.textContent === CHECKING) say('');
    } catch (error) {
      if (!live || mine !== sequence) return;
      readFailed = true;
      console.warn('TARNOCK ROOST Discord link could not be read', error?.message ?? error);
      say("Couldn't load Discord connection.", 'error');
    } finally {
      if (live && mine === sequence) {
        retry.disabled = false;
        draw();
      }
    }
  }

  async function check(mine) {
    timer = null;
    if (!live || mine !== sequence || !linking) return;
    if (checks >= DISCORD_LINK_POLL_ATTEMPTS) {
      stopLinking();
      say("Discord didn't confirm the connection in time. Try again.", 'error');
      draw();
      return;
    }
    checks += 1;
    try {
      const answer = await desktop.discordMe();
      if (!live || mine !== sequence || !linking) return;
      if (answer?.linked) {
        view = answer;
        loaded = true;
        readFailed = false;
        stopLinking();
        say('Discord connected.', 'ok');
        draw();
        return;
      }
      timer = setTimeout(() => check(mine), DISCORD_LINK_POLL_MS);
    } catch (error) {
      if (!live || mine !== sequence || !linking) return;
      stopLinking();
      say(discordErrorText(error, 'Could not check the Discord connection.'), 'error');
      draw();
    }
  }

  connect.addEventListener('click', async () => {
    if (!live || !signedIn || linking) return;
    linking = true;
    checks = 0;
    say('Opening Discord…');
    const mine = (sequence += 1);
    draw();
    let url;
    try {
      ({ url } = await desktop.discordLink());
    } catch (error) {
      if (!live || mine !== sequence) return;
      stopLinking();
      say(discordErrorText(error, 'Could not start the Discord connection.'), 'error');
      draw();
      return;
    }
    if (!live || mine !== sequence) return;
    try {
      await desktop.openUrl(url);
    } catch {
      // The page the browser did not open can be opened again with a new attempt.
    }
    if (!live || mine !== sequence || !linking) return;
    say('Waiting for Discord…');
    check(mine);
  });

  cancel.addEventListener('click', () => {
    if (!linking) return;
    sequence += 1;
    stopLinking();
    say('');
    draw();
  });

  retry.addEventListener('click', () => {
    if (!live || !signedIn) return;
    say(CHECKING);
    load();
  });

  unlink.addEventListener('click', async () => {
    if (!live || unlinking) return;
    const who = discordHandle(view) ?? 'Discord';
    const yes = await confirmDialog({
      title: 'Unlink Discord?',
      text: `${who} will be disconnected. You'll lose access to squad and room voice channels until you reconnect.`,
      confirm: 'Unlink',
      cancel: 'Cancel',
      cancelClass: 'v2-button v2-button-quiet',
      className: 'v2-voice-dialog',
    });
    if (!yes || !live || !signedIn) return;
    unlinking = true;
    const mine = sequence;
    draw();
    try {
      await desktop.discordUnlink();
      if (!live || mine !== sequence) return;
      view = null;
      loaded = true;
      readFailed = false;
      say('Discord disconnected.', 'ok');
    } catch (error) {
      if (!live || mine !== sequence) return;
      say(discordErrorText(error, 'Could not disconnect Discord.'), 'error');
    } finally {
      unlinking = false;
      if (live) draw();
    }
  });

  draw();
  return {
    element,
    setSignedIn(value) {
      const next = Boolean(value);
      if (!live || next === signedIn) return;
      signedIn = next;
      sequence += 1;
      stopLinking();
      view = null;
      loaded = false;
      readFailed = false;
      unlinking = false;
      say('');
      draw();
      if (signedIn) load();
    },
    dispose() {
      live = false;
      sequence += 1;
      stopTimer();
      element.remove();
    },
  };
}
