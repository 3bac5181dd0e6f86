// The Voice section of the Account page ("Squad voice"): the preferred voice,
// the TeamSpeak and Matrix servers the squad's voice channels open on, the
// user's Matrix ID, and the Discord card it is built around.
//
// Saves, removals, identity changes and the preference run one at a time:
// while one runs every field and button of the section is disabled (the
// Discord card aside). Every load and operation advances the section's
// sequence, and an outcome is applied only while the sequence is unchanged
// and the section lives. The credentials (the query key, the bot token) are
// sent once and never kept: their fields empty after a save, Cancel and
// sign-out, and no status line, console line or kept view holds them.
import { desktop } from '../bridge.js';
import { buildElement } from '../dom.js';
import { confirmDialog } from '../experience.js';
import {
  VOICE_PROVIDERS,
  channelsNotRemovedText,
  providerLabel,
  voiceErrorText,
  voiceSaveErrorText,
} from '../voice.js';

const SERVER_HELP = 'Only one person in the squad needs this. It is the server the room is created on.';
const SAVED_CREDENTIAL = 'Credential saved. Enter it again to change the server.';
const MATRIX_ID = /^@[^:]+:.+$/;

let fieldIds = 0;

function field(label, attributes, note) {
  const id = `v2-voice-field-${(fieldIds += 1)}`;
  const input = buildElement('input', [['id', id], ['class', 'v2-voice-input'], ...attributes]);
  const row = buildElement('div', [['class', 'v2-voice-field']], [
    buildElement('label', [['for', id], ['text', label]]),
    input,
    note ? buildElement('p', [['class', 'v2-voice-note'], ['text', note]]) : null,
  ]);
  return { row, input };
}

const secretField = (label, placeholder, note) =>
  field(label, [['type', 'password'], ['placeholder', placeholder], ['autocomplete', 'off'], ['spellcheck', false]], note);

const button = (label, className, accessibleName) => {
  const element = buildElement('button', [['type', 'button'], ['class', className], ['text', label]]);
  if (accessibleName) element.setAttribute('aria-label', accessibleName);
  return element;
};

function statusLine() {
  const element = buildElement('p', [['class', 'v2-voice-status'], ['role', 'status']]);
  return {
    element,
    say(text, kind) {
      element.textContent = text;
      if (kind) element.dataset.kind = kind;
      else delete element.dataset.kind;
    },
  };
}

function adminNote(lines) {
  return buildElement('div', [['class', 'v2-voice-admin']], [
    buildElement('p', [['class', 'v2-voice-admin-title'], ['text', 'For the server administrator']]),
    ...lines.map((line) => buildElement('p', [['text', line]])),
  ]);
}

// A whole number typed in a field, else the field's default.
const wholeOr = (text, fallback) => {
  const typed = String(text).trim();
  return /^\d+$/.test(typed) && Number.isSafeInteger(Number(typed)) ? Number(typed) : fallback;
};

export function createVoiceSection(discordCard) {
  // ---- the head, the load strip and the preference ----
  const signedOutNote = buildElement('p', [['class', 'v2-voice-signed-out'], ['text', 'Sign in with Steam first.']]);
  const loadRetry = button('Retry', 'v2-button v2-button-quiet');
  const loadStrip = buildElement('div', [['class', 'v2-voice-load-error'], ['hidden', true]], [
    buildElement('p', [['text', "Couldn't load voice settings."]]),
    loadRetry,
  ]);
  const segments = new Map();
  for (const provider of VOICE_PROVIDERS) {
    const state = buildElement('span', [['class', 'v2-voice-segment-state']]);
    const element = buildElement(
      'button',
      [['type', 'button'], ['class', 'v2-voice-segment'], ['aria-pressed', 'false'], ['data-provider', provider]],
      [buildElement('span', [['class', 'v2-voice-segment-label'], ['text', providerLabel(provider)]]), state],
    );
    segments.set(provider, { element, state });
  }
  const preference = statusLine();
  const preferred = buildElement('div', [['class', 'v2-voice-preferred']], [
    buildElement('p', [['class', 'v2-voice-label'], ['text', 'Preferred voice']]),
    buildElement('div', [['class', 'v2-voice-segments'], ['role', 'group'], ['aria-label', 'Preferred voice']],
      [...segments.values()].map((s) => s.element)),
    preference.element,
  ]);

  // ---- TeamSpeak ----
  const ts = {
    summaryTitle: buildElement('p', [['class', 'v2-voice-summary-title']]),
    joins: buildElement('p', [['class', 'v2-voice-summary-line']]),
    insecure: buildElement('p', [['class', 'v2-voice-summary-warning'], ['text', 'Re-save this server over https.']]),
    edit: button('Edit', 'v2-button v2-button-quiet', 'Edit TeamSpeak server'),
    remove: button('Remove', 'v2-button v2-button-quiet', 'Remove TeamSpeak server'),
    host: field('Server address', [['type', 'text'], ['placeholder', 'voice.example.org'], ['autocomplete', 'off']]),
    queryPort: field('Query port', [['type', 'number'], ['min', '1'], ['max', '65535'], ['value', '443']],
      'The query must answer over https with a certificate the internet trusts. Put it behind a proxy such as Caddy; the wiki shows the two lines.'),
    key: secretField('Query API key', 'Query API key'),
    virtualServer: field('Virtual server', [['type', 'number'], ['min', '1'], ['value', '1']]),
    joinHost: field('Join address', [['type', 'text'], ['placeholder', 'Same as address'], ['autocomplete', 'off']]),
    joinPort: field('Join port', [['type', 'number'], ['min', '1'], ['max', '65535'], ['value', '9987']]),
    save: button('Test and save', 'v2-button v2-button-primary'),
    cancel: button('Cancel', 'v2-button v2-button-quiet'),
    status: statusLine(),
  };
  ts.summary = buildElement('div', [['class', 'v2-voice-summary']], [
    buildElement('div', [['class', 'v2-voice-summary-head']], [ts.summaryTitle, buildElement('div', [['class', 'v2-voice-summary-actions']], [ts.edit, ts.remove])]),
    ts.joins,
    ts.insecure,
    buildElement('p', [['class', 'v2-voice-summary-line'], ['text', SAVED_CREDENTIAL]]),
  ]);
  ts.form = buildElement('div', [['class', 'v2-voice-form']], [
    adminNote([
      "Open your TeamSpeak server's admin panel and create a query API key with server-admin scope.",
      'Paste that key below. Nobody else in the squad ever sees or needs it.',
    ]),
    ts.host.row,
    ts.queryPort.row,
    ts.key.row,
    buildElement('details', [['class', 'v2-voice-advanced']], [
      buildElement('summary', [['text', 'Advanced']]),
      ts.virtualServer.row,
      ts.joinHost.row,
      ts.joinPort.row,
    ]),
    buildElement('div', [['class', 'v2-voice-buttons']], [ts.save, ts.cancel]),
  ]);
  const teamspeakCard = buildElement('section', [['class', 'v2-voice-card v2-voice-teamspeak'], ['aria-label', 'TeamSpeak server']], [
    buildElement('h3', [['class', 'v2-voice-card-title'], ['text', 'TeamSpeak server']]),
    buildElement('p', [['class', 'v2-voice-help'], ['text', SERVER_HELP]]),
    ts.summary,
    ts.form,
    ts.status.element,
  ]);

  // ---- Matrix ----
  const mx = {
    summaryTitle: buildElement('p', [['class', 'v2-voice-summary-title']]),
    bot: buildElement('p', [['class', 'v2-voice-summary-line']]),
    insecure: buildElement('p', [['class', 'v2-voice-summary-warning'], ['text', 'Re-save this server over https.']]),
    edit: button('Edit', 'v2-button v2-button-quiet', 'Edit Matrix server'),
    remove: button('Remove', 'v2-button v2-button-quiet', 'Remove Matrix server'),
    homeserver: field('Homeserver', [['type', 'text'], ['placeholder', 'https://matrix.example.org'], ['autocomplete', 'off']],
      'The URL must start with https://.'),
    token: secretField('Bot access token', 'Bot access token'),
    save: button('Test and save', 'v2-button v2-button-primary'),
    cancel: button('Cancel', 'v2-button v2-button-quiet'),
    status: statusLine(),
    id: field('Matrix ID', [['type', 'text'], ['placeholder', '@you:example.org'], ['autocomplete', 'off']]),
    saveId: button('Save Matrix ID', 'v2-button'),
    clearId: button('Clear Matrix ID', 'v2-button v2-button-quiet'),
    idStatus: statusLine(),
  };
  mx.summary = buildElement('div', [['class', 'v2-voice-summary']], [
    buildElement('div', [['class', 'v2-voice-summary-head']], [mx.summaryTitle, buildElement('div', [['class', 'v2-voice-summary-actions']], [mx.edit, mx.remove])]),
    mx.bot,
    mx.insecure,
    buildElement('p', [['class', 'v2-voice-summary-line'], ['text', SAVED_CREDENTIAL]]),
  ]);
  mx.form = buildElement('div', [['class', 'v2-voice-form']], [
    adminNote([
      'Create a bot user on your homeserver and sign in as it once to get its access token.',
      "Paste the bot's token below — not your own Matrix ID, which each player adds separately.",
    ]),
    mx.homeserver.row,
    mx.token.row,
    buildElement('div', [['class', 'v2-voice-buttons']], [mx.save, mx.cancel]),
  ]);
  const matrixCard = buildElement('section', [['class', 'v2-voice-card v2-voice-matrix'], ['aria-label', 'Matrix']], [
    buildElement('div', [['class', 'v2-voice-block']], [
      buildElement('h3', [['class', 'v2-voice-card-title'], ['text', 'Matrix server']]),
      buildElement('p', [['class', 'v2-voice-help'], ['text', SERVER_HELP]]),
      mx.summary,
      mx.form,
      mx.status.element,
    ]),
    buildElement('div', [['class', 'v2-voice-block v2-voice-identity']], [
      buildElement('h3', [['class', 'v2-voice-card-title'], ['text', 'Your Matrix ID']]),
      buildElement('p', [['class', 'v2-voice-help'], ['text', 'Everyone who wants to be invited adds theirs here. No server needed.']]),
      mx.id.row,
      buildElement('div', [['class', 'v2-voice-buttons']], [mx.saveId, mx.clearId]),
      mx.idStatus.element,
    ]),
  ]);

  const element = buildElement('section', [['class', 'v2-voice-servers'], ['aria-labelledby', 'v2-voice-heading']], [
    buildElement('div', [['class', 'v2-voice-head']], [
      buildElement('p', [['class', 'v2-eyebrow'], ['text', 'STEP 3 · VOICE']]),
      buildElement('h2', [['id', 'v2-voice-heading'], ['text', 'Squad voice']]),
    ]),
    buildElement('p', [
      ['class', 'v2-voice-intro'],
      ['text', 'The Voice button in the bastion opens a channel on whichever of these you choose. Discord needs nothing but a connection; TeamSpeak and Matrix need a server you already run.'],
    ]),
    signedOutNote,
    loadStrip,
    preferred,
    buildElement('div', [['class', 'v2-voice-cards']], [discordCard, teamspeakCard, matrixCard]),
  ]);

  // Every control an operation disables, the Discord card aside.
  const controls = [
    loadRetry, ...[...segments.values()].map((s) => s.element),
    ts.edit, ts.remove, ts.host.input, ts.queryPort.input, ts.key.input, ts.virtualServer.input, ts.joinHost.input,
    ts.joinPort.input, ts.save, ts.cancel,
    mx.edit, mx.remove, mx.homeserver.input, mx.token.input, mx.save, mx.cancel, mx.id.input, mx.saveId, mx.clearId,
  ];

  let live = true;
  let signedIn = false;
  let sequence = 0;
  let busy = false;
  let view = null;
  let loadFailed = false;
  let discordReady = 'checking';
  const formOpen = { teamspeak: true, matrix: true };

  function serverOf(provider) {
    const server = view?.[provider];
    return server !== null && typeof server === 'object' ? server : null;
  }

  function draw() {
    signedOutNote.hidden = signedIn;
    loadStrip.hidden = !loadFailed || !signedIn;
    const chosen = typeof view?.preferred === 'string' ? view.preferred : 'discord';
    for (const [provider, { element: segment, state }] of segments) {
      const selected = signedIn && view !== null && provider === chosen;
      segment.classList.toggle('is-selected', selected);
      segment.setAttribute('aria-pressed', String(selected));
      let text;
      if (!signedIn) text = 'Sign in first';
      else if (provider === 'discord')
        text = { checking: 'Checking…', failed: "Couldn't load", linked: 'Connected' }[discordReady] ?? 'Not connected';
      else if (loadFailed && view === null) text = 'Unknown';
      else text = serverOf(provider) ? 'Server saved' : 'No server yet';
      state.textContent = text;
    }
    for (const [provider, card] of [['teamspeak', ts], ['matrix', mx]]) {
      const server = serverOf(provider);
      const open = formOpen[provider] || !server;
      card.form.hidden = !open;
      card.summary.hidden = open;
      card.cancel.hidden = !server;
    }
    const t = serverOf('teamspeak');
    if (t) {
      ts.summaryTitle.textContent = `TeamSpeak · ${t.host ?? ''}`;
      ts.joins.textContent = `joins at ${t.joinHost || t.host || ''}:${t.joinPort ?? 9987} · virtual server ${t.virtualServerId ?? 1}`;
      ts.insecure.hidden = t.queryScheme === 'https';
    }
    const m = serverOf('matrix');
    if (m) {
      mx.summaryTitle.textContent = `Matrix · ${m.homeserver ?? ''}`;
      mx.bot.textContent = m.botUserId ? `bot ${m.botUserId}` : '';
      mx.bot.hidden = !m.botUserId;
      mx.insecure.hidden = /^https:\/\//i.test(String(m.homeserver ?? ''));
    }
    for (const control of controls) control.disabled = busy || !signedIn;
    loadRetry.disabled = busy || !signedIn;
    element.setAttribute('aria-busy', String(busy));
  }

  // Refills one provider's fields from the kept view; the credential always empties.
  function refill(provider) {
    const server = serverOf(provider);
    if (provider === 'teamspeak') {
      ts.key.input.value = '';
      ts.host.input.value = server?.host ?? '';
      ts.queryPort.input.value = String(server?.queryPort ?? 443);
      ts.virtualServer.input.value = String(server?.virtualServerId ?? 1);
      ts.joinHost.input.value = server?.joinHost && server.joinHost !== server.host ? server.joinHost : '';
      ts.joinPort.input.value = String(server?.joinPort ?? 9987);
    } else {
      mx.token.input.value = '';
      mx.homeserver.input.value = server?.homeserver ?? '';
    }
  }

  function applyView(next, provider = null) {
    view = next;
    loadFailed = false;
    for (const p of provider === null ? ['teamspeak', 'matrix'] : [provider]) {
      refill(p);
      formOpen[p] = !serverOf(p);
    }
    if (provider === null) mx.id.input.value = view?.identities?.matrix ?? serverOf('matrix')?.userId ?? '';
  }

  async function load() {
    const mine = (sequence += 1);
    draw();
    try {
      const answer = await desktop.voiceServers();
      if (!live || mine !== sequence) return;
      applyView(answer);
    } catch {
      if (!live || mine !== sequence) return;
      loadFailed = true;
    }
    draw();
  }

  // Runs one operation: the section is disabled meanwhile; `apply` gets the
  // answer only while the operation is still the newest.
  async function operate(work, apply, fail) {
    if (!live || !signedIn || busy) return;
    const mine = (sequence += 1);
    busy = true;
    draw();
    try {
      const answer = await work();
      if (live && mine === sequence) await apply(answer, mine);
    } catch (error) {
      if (live && mine === sequence) fail(error);
    } finally {
      if (live && mine === sequence) {
        busy = false;
        draw();
      }
    }
  }

  function saveText(provider, answer) {
    let text = `${providerLabel(provider)} server saved.`;
    if (answer?.preferred === provider) text += ' Now your preferred voice.';
    const left = channelsNotRemovedText(answer?.channelsNotRemoved);
    if (left) text += ` ${left}`;
    return text;
  }

  function saveServer(provider, card, config) {
    card.status.say('Testing the connection…');
    operate(
      () => desktop.voiceSaveServer(provider, config),
      (answer) => {
        applyView(answer, provider);
        card.status.say(saveText(provider, answer), 'ok');
      },
      (error) => card.status.say(voiceSaveErrorText(error, 'That server could not be saved.'), 'error'),
    );
  }

  ts.save.addEventListener('click', () => {
    const host = ts.host.input.value.trim();
    const apiKey = ts.key.input.value.trim();
    if (!host) return ts.status.say('Enter the server address.', 'error');
    if (!apiKey) return ts.status.say('Enter the query API key.', 'error');
    const joinHost = ts.joinHost.input.value.trim();
    saveServer('teamspeak', ts, {
      host,
      queryPort: wholeOr(ts.queryPort.input.value, 443),
      queryScheme: 'https',
      apiKey,
      virtualServerId: wholeOr(ts.virtualServer.input.value, 1),
      joinHost: joinHost || host,
      joinPort: wholeOr(ts.joinPort.input.value, 9987),
    });
    // The key went out once; it is not kept for another try.
    ts.key.input.value = '';
  });

  mx.save.addEventListener('click', () => {
    const homeserver = mx.homeserver.input.value.trim();
    const accessToken = mx.token.input.value.trim();
    if (!homeserver || !accessToken) return mx.status.say('Enter the homeserver and bot token first.', 'error');
    saveServer('matrix', mx, { homeserver, accessToken, userId: null });
    mx.token.input.value = '';
  });

  for (const [provider, card] of [['teamspeak', ts], ['matrix', mx]]) {
    card.edit.addEventListener('click', () => {
      formOpen[provider] = true;
      card.status.say(SAVED_CREDENTIAL);
      draw();
    });
    card.cancel.addEventListener('click', () => {
      formOpen[provider] = false;
      refill(provider);
      card.status.say('');
      draw();
    });
    card.remove.addEventListener('click', async () => {
      const label = providerLabel(provider);
      const yes = await confirmDialog({
        title: `Remove ${label} server?`,
        text: `Voice channels on this ${label} server will be removed and the saved details deleted. You can add it again later.`,
        confirm: 'Remove',
        cancel: 'Cancel',
        cancelClass: 'v2-button v2-button-quiet',
        className: 'v2-voice-dialog',
      });
      if (!yes) return;
      operate(
        () => desktop.voiceRemoveServer(provider),
        async (answer, mine) => {
          let text = `${label} server removed.`;
          const left = channelsNotRemovedText(answer?.channelsNotRemoved);
          if (left) text += ` ${left}`;
          try {
            const fresh = await desktop.voiceServers();
            if (!live || mine !== sequence) return;
            applyView(fresh, provider);
            card.status.say(text, 'ok');
          } catch (error) {
            if (!live || mine !== sequence) return;
            applyView({ ...(view ?? {}), [provider]: null }, provider);
            card.status.say(`${text}\n${voiceErrorText(error, 'The saved servers could not be refreshed.')}`, 'ok');
          }
        },
        (error) => card.status.say(voiceErrorText(error, 'That server could not be removed.'), 'error'),
      );
    });
  }

  const setIdentity = (id) => {
    if (view) {
      view = { ...view, identities: { ...(view.identities ?? {}), matrix: id } };
      if (serverOf('matrix')) view.matrix = { ...view.matrix, userId: id };
    }
  };

  mx.saveId.addEventListener('click', () => {
    const id = mx.id.input.value.trim();
    if (!MATRIX_ID.test(id)) return mx.idStatus.say('Enter your Matrix ID like @you:example.org.', 'error');
    operate(
      () => desktop.voiceSetIdentity('matrix', id),
      () => {
        setIdentity(id);
        mx.idStatus.say('Matrix ID saved.', 'ok');
      },
      (error) => mx.idStatus.say(voiceErrorText(error, 'That Matrix ID could not be saved.'), 'error'),
    );
  });

  mx.clearId.addEventListener('click', () => {
    operate(
      () => desktop.voiceClearIdentity('matrix'),
      () => {
        mx.id.input.value = '';
        setIdentity(null);
        mx.idStatus.say('Matrix ID removed.', 'ok');
      },
      (error) => mx.idStatus.say(voiceErrorText(error, 'That Matrix ID could not be removed.'), 'error'),
    );
  });

  for (const [provider, { element: segment }] of segments) {
    segment.addEventListener('click', () => {
      const current = typeof view?.preferred === 'string' ? view.preferred : 'discord';
      if (!signedIn || busy || provider === current) return;
      preference.say('Saving…');
      operate(
        () => desktop.voiceSetPreferred(provider),
        () => {
          view = { ...(view ?? {}), preferred: provider };
          preference.say(`${providerLabel(provider)} is now your preferred voice.`, 'ok');
        },
        (error) => preference.say(voiceErrorText(error, 'That preference could not be saved.'), 'error'),
      );
    });
  }

  loadRetry.addEventListener('click', () => {
    if (busy || !signedIn) return;
    load();
  });

  function reset() {
    view = null;
    loadFailed = false;
    busy = false;
    discordReady = 'checking';
    formOpen.teamspeak = true;
    formOpen.matrix = true;
    refill('teamspeak');
    refill('matrix');
    mx.id.input.value = '';
    for (const line of [preference, ts.status, mx.status, mx.idStatus]) line.say('');
  }

  reset();
  draw();
  return {
    element,
    setSignedIn(value) {
      const next = Boolean(value);
      if (!live || next === signedIn) return;
      signedIn = next;
      sequence += 1;
      reset();
      draw();
      if (signedIn) load();
    },
    setDiscordReady(state) {
      if (!live || state === discordReady) return;
      discordReady = state;
      draw();
    },
    dispose() {
      live = false;
      sequence += 1;
      element.remove();
    },
  };
}
