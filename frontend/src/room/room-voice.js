// The room column's voice: the room voice button with its note and result
// line, the squad voice button of the settings panel, and the dialogs that
// send the user to the Account page. The preferred provider decides which
// service opens the channel (Discord, or the squad's TeamSpeak or Matrix
// server). Each opening remembers the room code, the room generation and
// the user's squad, and stops silently after any await once one of them
// changed or the page is gone, so leaving the room while voice opens opens
// nothing. A TeamSpeak channel's password lives only in the result line.
import { desktop } from '../bridge.js';
import { buildElement, writeProperty, writeText } from '../dom.js';
import {
  addServerText,
  discordErrorText,
  discordMissingText,
  errorCode,
  matrixMissingText,
  openDiscordLink,
  passwordLine,
  preferenceHint,
  preferredVoice,
  providerLabel,
  voiceErrorText,
  voiceHint,
} from '../voice.js';

const FALLBACK = 'Voice channel could not be opened.';

const svgNs = 'http://www.w3.org/2000/svg';
function headsetIcon() {
  const svg = document.createElementNS(svgNs, 'svg');
  for (const [name, value] of [['width', '16'], ['height', '16'], ['viewBox', '0 0 24 24'], ['aria-hidden', 'true']]) {
    svg.setAttribute(name, value);
  }
  const path = document.createElementNS(svgNs, 'path');
  path.setAttribute('d', 'M4 14v-2a8 8 0 0 1 16 0v2M4 14h3v6H5a1 1 0 0 1-1-1zm16 0h-3v6h2a1 1 0 0 0 1-1z');
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '1.8');
  path.setAttribute('stroke-linejoin', 'round');
  svg.append(path);
  return svg;
}

// env: {snapshot() (the room view), squad() (the user's squad id or null),
// online(), setStatus(text), showResult(text, kind), navigate(route), isLive()}
export function createRoomVoice(env) {
  const roomLabel = buildElement('span', [['text', 'Voice']]);
  const roomButton = buildElement('button', [['type', 'button'], ['class', 'v2-bn-voice']], [headsetIcon(), roomLabel]);
  const squadButton = buildElement('button', [['type', 'button'], ['class', 'v2-bn-squad-voice'], ['hidden', true]], ['Squad voice']);
  const note = buildElement('p', [['class', 'v2-bn-voice-note'], ['hidden', true]]);
  const lineText = buildElement('span', [['class', 'v2-bn-voice-text']]);
  const password = buildElement('span', [['class', 'v2-bn-voice-password'], ['hidden', true]]);
  const copy = buildElement('button', [['type', 'button'], ['class', 'v2-bn-voice-copy'], ['hidden', true]], ['Copy']);
  // Spaces between the parts, so the line reads (and is announced) as words.
  const line = buildElement('p', [['class', 'v2-bn-voice-line'], ['role', 'status'], ['hidden', true]], [lineText, ' ', password, ' ', copy]);

  let servers = null;
  let discordLinked = null;
  let lastOpened = null;
  let opening = false;
  let channelPassword = null;
  let copyTimer = 0;
  let dialog = null;
  // While an opening runs: whether it still counts (same room, generation
  // and squad, page alive).
  let stillCurrent = null;

  function showLine(text, secret = null) {
    writeText(lineText, text);
    channelPassword = secret;
    const shown = passwordLine(secret);
    password.hidden = copy.hidden = shown === null;
    writeText(password, shown ?? '');
    writeText(copy, 'Copy');
    line.hidden = !text && shown === null;
  }

  function render() {
    // An opening the user has walked away from (left the room or the squad)
    // says nothing more; its answer is dropped when it comes.
    if (stillCurrent && !stillCurrent()) showLine('');
    const code = env.snapshot()?.code ?? null;
    const { provider, ready } = preferredVoice(servers, discordLinked);
    const label = providerLabel(provider);
    const todo = provider === 'discord' ? 'Connect Discord on the Account page' : addServerText(provider);
    writeText(roomLabel, `Voice · ${label}`);
    writeText(squadButton, `Squad voice · ${label}`);
    writeProperty(roomButton, 'title', ready === false ? `${todo} first` : `Opens a private ${label} channel for everyone in this bastion.`);
    writeProperty(squadButton, 'title', ready === false ? `${todo} first` : `Opens a private ${label} channel for just your squad.`);
    const online = env.online();
    writeProperty(roomButton, 'disabled', !online || opening);
    writeProperty(squadButton, 'disabled', !online || opening);
    writeProperty(squadButton, 'hidden', !env.squad());
    // One outcome, one place: while the line shows what opened last, the
    // note does not say it again.
    const inLine = !line.hidden && lastOpened !== null && lineText.textContent === lastOpened.text;
    const opened = inLine ? null : lastOpened;
    const text = [voiceHint(servers, discordLinked, code, opened), preferenceHint(servers)].filter(Boolean).join(' ');
    writeText(note, text);
    writeProperty(note, 'hidden', !text);
  }

  async function loadServers() {
    try {
      const view = await desktop.voiceServers();
      if (env.isLive()) servers = view;
    } catch {
      // The button keeps the view it had.
    }
  }

  async function start() {
    try {
      const me = await desktop.discordMe();
      discordLinked = Boolean(me?.linked);
    } catch {
      discordLinked = false;
    }
    if (!env.isLive()) return;
    await loadServers();
    if (env.isLive()) render();
  }

  function closeDialog() {
    if (dialog?.open) dialog.close();
    dialog?.remove();
    dialog = null;
  }

  function askAccount({ title, text, action }) {
    closeDialog();
    const notNow = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-quiet']], ['Not now']);
    const go = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-primary']], [action]);
    const titleId = 'v2-bn-voice-dialog-title';
    const made = buildElement('dialog', [['class', 'v2-handoff-dialog v2-bn-voice-dialog'], ['aria-labelledby', titleId]], [
      buildElement('div', [['class', 'v2-handoff-card']], [
        buildElement('h2', [['id', titleId], ['text', title]]),
        buildElement('p', [['class', 'v2-handoff-status'], ['text', text]]),
        buildElement('div', [['class', 'v2-handoff-actions']], [notNow, go]),
      ]),
    ]);
    notNow.addEventListener('click', () => closeDialog());
    go.addEventListener('click', () => {
      closeDialog();
      env.navigate('account');
    });
    made.addEventListener('close', () => {
      made.remove();
      if (dialog === made) dialog = null;
    });
    dialog = made;
    document.body.append(made);
    try {
      made.showModal();
    } catch {
      made.remove();
      dialog = null;
      return;
    }
    notNow.focus();
  }

  async function open(scope) {
    const view = env.snapshot();
    const code = view?.code;
    if (!code || opening) return;
    const generation = view.generation;
    const squad = env.squad();
    const current = () =>
      env.isLive() && env.snapshot()?.code === code && env.snapshot()?.generation === generation && env.squad() === squad;
    const what = scope === 'squad' ? 'squad voice' : 'room voice';
    const done = scope === 'squad' ? 'Squad voice opened' : 'Room voice opened';
    opening = true;
    stillCurrent = current;
    render();
    let provider = preferredVoice(servers, discordLinked).provider;
    showLine(`Opening ${what} on ${providerLabel(provider)}…`);
    try {
      await loadServers();
      if (!current()) return;
      provider = preferredVoice(servers, discordLinked).provider;
      const label = providerLabel(provider);
      showLine(`Opening ${what} on ${label}…`);
      if (provider === 'discord') {
        let me = null;
        try {
          me = await desktop.discordMe();
        } catch {
          me = null;
        }
        if (!current()) return;
        discordLinked = Boolean(me?.linked);
        if (!discordLinked) {
          showLine('');
          askAccount({
            title: 'Connect Discord first',
            text: 'Connect your Discord account to open voice channels for this bastion.',
            action: 'Connect Discord',
          });
          return;
        }
        const channel = await desktop.roomDiscordVoice(code, scope);
        if (!current()) return;
        const onTheWeb = await openDiscordLink((url) => desktop.openUrl(url), channel?.url, current);
        if (!current()) return;
        // The note on members without Discord does not say where the
        // channel opened: after the web fallback the line says it too.
        const where = onTheWeb ? `${done} on the Discord website.` : null;
        const missing = discordMissingText(channel);
        const text = where && missing ? `${where} ${missing}` : (where ?? missing ?? `${done}.`);
        lastOpened = { provider, code, text };
        showLine(text);
        env.showResult(text, 'success');
        return;
      }
      let channel;
      try {
        channel = await desktop.roomVoice(code, scope, provider);
      } catch (error) {
        if (!current()) return;
        if (errorCode(error) !== 'no_server') throw error;
        showLine('');
        askAccount({
          title: `Add a ${label} server first`,
          text: `${voiceErrorText(error, FALLBACK)} Add one on the Account page.`,
          action: 'Open the Account page',
        });
        return;
      }
      if (!current()) return;
      await desktop.openUrl(channel?.url);
      if (!current()) return;
      const text = matrixMissingText(channel) ?? `${done} on ${label}.`;
      lastOpened = { provider, code, text };
      showLine(text, provider === 'teamspeak' ? (channel?.password ?? null) : null);
      env.showResult(text, 'success');
    } catch (error) {
      if (!current()) return;
      // The voice line carries the outcome, the latest one only: the room's
      // own status line is left to the room, and an earlier opening is no
      // longer what the note says.
      const text = provider === 'discord' ? discordErrorText(error, FALLBACK) : voiceErrorText(error, FALLBACK);
      lastOpened = null;
      showLine(text);
      env.showResult(text, 'error');
    } finally {
      if (!current()) showLine('');
      opening = false;
      stillCurrent = null;
      if (env.isLive()) render();
    }
  }

  copy.addEventListener('click', async () => {
    if (!channelPassword) return;
    if (!navigator.clipboard?.writeText) {
      env.setStatus('Select the password to copy it.');
      return;
    }
    try {
      await navigator.clipboard.writeText(channelPassword);
      env.setStatus('Channel password copied.');
      writeText(copy, 'Copied');
      clearTimeout(copyTimer);
      copyTimer = setTimeout(() => writeText(copy, 'Copy'), 1500);
    } catch {
      env.setStatus('Copy failed. Select the password instead.');
    }
  });
  roomButton.addEventListener('click', () => open('room'));
  squadButton.addEventListener('click', () => open('squad'));

  return {
    roomButton,
    squadButton,
    note,
    line,
    start,
    render,
    dispose() {
      clearTimeout(copyTimer);
      closeDialog();
      showLine('');
    },
  };
}
