// The Bastion room column: the room head, the start form, the feed of
// requests, chat and map annotations with its pending operations, the chat
// composer and quick requests, squad and view settings and the overlay
// controls. Every room change goes out through `send` as a scoped room
// operation; every room view that comes back is accepted here first.
import { desktop, subscribeDesktop } from '../bridge.js';
import { announce, buildElement, rebuildWhenChanged, writeAttribute, writeProperty, writeText } from '../dom.js';
import { serviceNow } from '../service-clock.js';
import {
  FEED_PAGE_SIZE, ageLabel, confirmPending, expirePending, feedItems, feedPage, requestDetails,
} from './feed-model.js';
import { createChime } from './chime.js';
import { createRoomVoice } from './room-voice.js';
import { newId } from './tools.js';

const ROOM_FALLBACK = 'The room could not be updated.';
const OFFLINE_TEXT = 'Join an online room before changing the shared map.';
const CHAT_OFFLINE_TEXT = 'The room is offline; the message was not sent.';
const viewLabels = { command: 'Command', logistics: 'Logistics', battlefield: 'Battlefield' };
// The reports the user dismissed, by room generation. The room view carries
// the connection's reports of the operations it could not deliver for as
// long as the room session lasts; the room page builds a new dock at every
// visit, so what was dismissed lives here, beside no dock in particular.
const dismissedLost = { generation: null, ids: new Set() };
function dismissedLostOf(generation) {
  if (dismissedLost.generation !== generation) {
    dismissedLost.generation = generation;
    dismissedLost.ids = new Set();
  }
  return dismissedLost.ids;
}
// The status line for a view without a message of its own. Before any room
// was joined (idle) nothing has failed, so the line stays empty.
const roomStateText = { online: 'Connected', connecting: 'Connecting…', idle: '' };

export function errorText(error, fallback) {
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message) return error.message;
  return fallback;
}

export function showResult(message, kind) {
  try {
    window.dispatchEvent(new CustomEvent('tarnock:result', { detail: { message, kind } }));
  } catch {
    // A notice that cannot be shown changes nothing on the page.
  }
}

const button = (text, attributes = []) => buildElement('button', [['type', 'button'], ...attributes], [text]);

// env: {settings, accountGeneration, mapsView(), locate(at), armRequest(kind),
// disarm(), exportPlan(), importPlan(), onSnapshot(view), navigate(route), now()}
export function createDock(env) {
  // Room items carry the room's times: read against the services' clock.
  const now = env.now ?? serviceNow;
  let disposed = false;
  let current = null;
  let replayRoom = null;
  let readOnly = false;
  let filter = 'all';
  let pageIndex = 0;
  let lastSeen = now();
  const unread = new Set();
  const known = new Set();
  let seededCode = null;
  let pending = [];
  // Pending entries in the order they were made, whatever their times.
  let made = 0;
  const syncing = new Set();
  const openDetails = new Set();
  let shownKeys = new Set();
  let firstRender = true;
  let overlay = null;
  let armed = null;
  let interval = 0;
  let copyTimer = 0;
  // A NEW ROUND waiting for the room view that holds it: {generation, above}.
  let awaitedRound = null;
  const unsubscribers = [];
  let soundOn = false;
  const chime = createChime(env.makeAudioContext);

  const root = buildElement('aside', [['class', 'v2-bn-dock'], ['aria-label', 'Live feed']]);

  // Head.
  const dot = buildElement('span', [['class', 'v2-bn-dot']]);
  const code = buildElement('strong', [['class', 'v2-bn-code'], ['text', 'Not joined']]);
  const copy = button('Copy', [['class', 'v2-bn-copy']]);
  const leave = button('Leave', [['class', 'v2-bn-leave']]);
  const meta = buildElement('p', [['class', 'v2-bn-meta'], ['text', 'No active room']]);
  const accessValue = buildElement('span', [['class', 'v2-bn-access-state'], ['text', 'Guests allowed']]);
  const access = buildElement('button', [
    ['type', 'button'], ['role', 'switch'], ['class', 'v2-bn-access'], ['aria-checked', 'false'],
    ['title', 'Guests can join with the code; Steam required admits verified players only.'],
  ], ['Access ', accessValue]);
  const replayButton = button('REPLAY', [['class', 'v2-bn-replay-button']]);
  const newRound = button('NEW ROUND');
  const exportButton = button('EXPORT', [['title', 'Download room JSON'], ['aria-label', 'Download room JSON']]);
  const importButton = button('IMPORT', [['title', 'Import room JSON'], ['aria-label', 'Import room JSON']]);
  const accessRow = buildElement('div', [['class', 'v2-bn-row']], [access]);
  const roundRow = buildElement('div', [['class', 'v2-bn-row v2-bn-round']], [replayButton, newRound, exportButton, importButton]);
  const voice = createRoomVoice({
    snapshot: () => current,
    squad: () => youMember()?.squad ?? null,
    online: () => online(),
    setStatus: (text) => setStatus(text),
    showResult,
    navigate: (route) => env.navigate?.(route),
    isLive: () => !disposed,
  });
  const voiceGroup = buildElement('div', [['class', 'v2-bn-group'], ['role', 'group'], ['aria-label', 'Voice']], [voice.roomButton, voice.note, voice.line]);
  const chipsRow = buildElement('div', [['class', 'v2-bn-members']]);
  const settingsButton = buildElement('button', [
    ['type', 'button'], ['class', 'v2-bn-settings-button'], ['aria-haspopup', 'dialog'], ['aria-expanded', 'false'],
  ], ['Squad & view settings']);
  const squadGroup = buildElement('div', [['class', 'v2-bn-group'], ['role', 'group'], ['aria-label', 'Squad']], [chipsRow, settingsButton]);
  const status = buildElement('p', [['class', 'v2-bn-status'], ['role', 'status'], ['text', 'Loading room…']]);
  const head = buildElement('div', [['class', 'v2-bn-head']], [
    buildElement('div', [['class', 'v2-bn-group'], ['role', 'group'], ['aria-label', 'Room']], [
      buildElement('div', [['class', 'v2-bn-row']], [dot, code, copy, leave]), meta, accessRow, roundRow,
    ]),
    voiceGroup, squadGroup, status,
  ]);

  // Start.
  const callsign = buildElement('input', [['type', 'text'], ['maxlength', '24'], ['placeholder', 'Your callsign'], ['aria-label', 'Your callsign']]);
  callsign.value = env.settings?.name ?? '';
  const createButton = button('Create room', [['class', 'v2-button v2-button-primary']]);
  const codeInput = buildElement('input', [['type', 'text'], ['maxlength', '6'], ['placeholder', 'Room code'], ['aria-label', 'Room code']]);
  const joinButton = buildElement('button', [['type', 'submit'], ['class', 'v2-button']], ['Join']);
  const joinForm = buildElement('form', [['class', 'v2-bn-join']], [codeInput, joinButton]);
  const startNote = buildElement('p', [['class', 'v2-bn-start-note'], ['hidden', true]]);
  const start = buildElement('section', [['class', 'v2-bn-start']], [
    buildElement('h2', [['text', 'Start a room']]),
    buildElement('p', [['class', 'v2-bn-lede'], ['text', 'Create a room for your squad, or join one with a six-character code.']]),
    buildElement('label', [['class', 'v2-field']], [buildElement('span', [['text', 'Callsign']]), callsign]),
    createButton, buildElement('p', [['class', 'v2-bn-caption'], ['text', 'Join by code']]), joinForm, startNote,
  ]);

  // Actions the connection lost, each kept until dismissed.
  const lost = buildElement('div', [['class', 'v2-bn-lost'], ['aria-label', 'Unconfirmed room actions'], ['hidden', true]]);

  // Filters, feed, pager.
  const filterButtons = {
    all: button('ALL', [['aria-pressed', 'true']]),
    requests: button('REQUESTS · 0', [['aria-pressed', 'false']]),
    chat: button('CHAT', [['aria-pressed', 'false']]),
  };
  const markRead = button('Mark all read', [['class', 'v2-bn-mark-read']]);
  const filters = buildElement('div', [['class', 'v2-bn-filters']], [filterButtons.all, filterButtons.requests, filterButtons.chat, markRead]);
  const feed = buildElement('div', [['class', 'v2-bn-feed'], ['role', 'log'], ['aria-label', 'Room activity'], ['tabindex', '-1']]);
  const newer = button('Newer');
  const older = button('Older');
  const pageLabel = buildElement('span', [['class', 'v2-bn-page-label']]);
  const pager = buildElement('div', [['class', 'v2-bn-pager'], ['hidden', true]], [newer, pageLabel, older]);

  // Composer.
  const message = buildElement('input', [['type', 'text'], ['maxlength', '280'], ['placeholder', 'Message squad'], ['aria-label', 'Message squad']]);
  const send = buildElement('button', [['type', 'submit']], ['Send']);
  const chatForm = buildElement('form', [['class', 'v2-bn-chat']], [message, send]);
  // Why a line was not sent; the status line keeps showing the connection.
  const chatNote = buildElement('p', [['class', 'v2-bn-chat-note'], ['role', 'status'], ['hidden', true]]);
  const quickKinds = [['ammo', '+ AMMO'], ['medical', '+ MEDICAL'], ['fuel', '+ FUEL'], ['build', '+ BUILD']];
  const quickChips = quickKinds.map(([kind, label]) => {
    const chip = button(label, [['class', 'v2-bn-quick-chip'], ['title', 'Then click the map to place'], ['data-kind', kind]]);
    chip.addEventListener('click', () => arm(kind));
    return chip;
  });
  const quickStatus = buildElement('p', [['class', 'v2-bn-quick-status'], ['role', 'status']]);
  const composer = buildElement('div', [['class', 'v2-bn-composer']], [
    chatForm, chatNote, buildElement('div', [['class', 'v2-bn-quick']], [buildElement('span', [['text', 'QUICK REQUEST']]), ...quickChips]), quickStatus,
  ]);

  // Footer and panels.
  const overlaySwitchValue = buildElement('span', [['text', 'Off']]);
  const overlaySwitch = buildElement('button', [['type', 'button'], ['role', 'switch'], ['aria-checked', 'false'], ['class', 'v2-bn-overlay-switch']], ['In-game overlay ', overlaySwitchValue]);
  const overlayStatus = buildElement('span', [['class', 'v2-bn-overlay-status']]);
  const adjust = button('Adjust');
  const footer = buildElement('div', [['class', 'v2-bn-footer']], [overlaySwitch, overlayStatus, adjust]);
  const showOverlay = button('Show overlay', [['aria-pressed', 'false']]);
  const compact = button('Compact', [['aria-pressed', 'false']]);
  const clickThrough = button('Click-through', [['aria-pressed', 'false']]);
  const opacity = buildElement('input', [['type', 'range'], ['min', '5'], ['max', '100'], ['step', '5'], ['aria-label', 'Overlay opacity']]);
  const overlayPanel = panel('Overlay', 'Overlay controls', 'Close overlay controls', [showOverlay, compact, clickThrough,
    buildElement('label', [], [buildElement('span', [['text', 'Opacity']]), opacity])]);
  const viewSelect = buildElement('select', [['aria-label', 'My room view']]);
  for (const [id, label] of Object.entries(viewLabels)) viewSelect.append(buildElement('option', [['value', id], ['text', label]]));
  const zoneSelect = buildElement('select', [['aria-label', 'Active control zone']]);
  const squadSelect = buildElement('select', [['aria-label', 'My squad']]);
  const squadName = buildElement('input', [['type', 'text'], ['maxlength', '40'], ['placeholder', 'New squad name'], ['aria-label', 'New squad name']]);
  const createSquad = button('Create squad');
  const leaveSquad = button('Leave squad');
  const soundButton = button('Sound off', [['class', 'v2-bn-sound'], ['aria-pressed', 'false']]);
  const settingsPanel = panel('Squad & view settings', 'Squad & view settings', 'Close squad and view settings', [
    buildElement('label', [], [buildElement('span', [['text', 'View']]), viewSelect]),
    buildElement('label', [], [buildElement('span', [['text', 'Active zone']]), zoneSelect]),
    buildElement('label', [], [buildElement('span', [['text', 'Squad']]), squadSelect]),
    squadName, createSquad, leaveSquad, voice.squadButton, soundButton,
  ]);
  const replayHost = buildElement('div', [['class', 'v2-bn-replay-host']]);
  const replayPanel = panel('Replay & coverage', 'Replay and coverage', 'Close replay panel', [replayHost]);
  const panels = [settingsPanel, overlayPanel, replayPanel];

  function panel(title, label, closeLabel, children) {
    const close = button('×', [['aria-label', closeLabel]]);
    const node = buildElement('section', [['class', 'v2-bn-panel'], ['aria-label', label], ['hidden', true]], [
      buildElement('div', [['class', 'v2-bn-panel-head']], [buildElement('h3', [['text', title]]), close]), ...children,
    ]);
    close.addEventListener('click', () => {
      node.hidden = true;
      syncPanelButtons();
    });
    return node;
  }
  function togglePanel(which) {
    const open = which.hidden;
    for (const p of panels) p.hidden = true;
    which.hidden = !open;
    placeReplayPanel();
    syncPanelButtons();
  }
  // The replay panel hangs just under the room head, leaving its buttons free.
  function placeReplayPanel() {
    if (!replayPanel.hidden) replayPanel.style.top = `${head.offsetTop + head.offsetHeight + 8}px`;
  }
  function syncPanelButtons() {
    settingsButton.setAttribute('aria-expanded', String(!settingsPanel.hidden));
  }
  settingsButton.addEventListener('click', () => togglePanel(settingsPanel));
  // The replay panel floats over the feed; a press anywhere else puts it away.
  function onOutsidePress(event) {
    if (replayPanel.hidden || replayPanel.contains(event.target) || replayButton.contains(event.target)) return;
    replayPanel.hidden = true;
    syncPanelButtons();
  }
  document.addEventListener('pointerdown', onOutsidePress, true);
  adjust.addEventListener('click', () => togglePanel(overlayPanel));
  replayButton.addEventListener('click', () => togglePanel(replayPanel));

  root.append(head, lost, start, filters, feed, pager, composer, footer, ...panels);

  // --- Room state ---------------------------------------------------------------------------------
  const room = () => current?.room ?? null;
  const shownRoom = () => replayRoom ?? room();
  const online = () => Boolean(current?.room) && current.state === 'online';
  const you = () => {
    const id = current?.you;
    const member = id && room()?.members ? room().members[id] : null;
    return member?.name ?? null;
  };
  const actor = () => you() || 'Player';
  const youMember = () => (current?.you && room()?.members ? room().members[current.you] ?? null : null);

  function setStatus(text) {
    writeText(status, text ?? '');
    writeProperty(status, 'hidden', !text);
  }

  function showChatNote(text) {
    writeText(chatNote, text);
    writeProperty(chatNote, 'hidden', !text);
  }

  // One report per lost operation, as the room view lists them, until the
  // user dismisses it. Reports already shown keep their nodes.
  function renderLost() {
    const generation = current?.generation ?? null;
    const dismissed = dismissedLostOf(generation);
    const reports = (Array.isArray(current?.lost) ? current.lost : [])
      .filter((report) => report && typeof report.text === 'string' && !dismissed.has(report.id));
    const wanted = new Set(reports.map((report) => String(report.id)));
    for (const item of [...lost.children]) if (!wanted.has(item.dataset.id)) item.remove();
    const shown = new Map([...lost.children].map((item) => [item.dataset.id, item]));
    reports.forEach((report, index) => {
      let item = shown.get(String(report.id));
      if (!item) {
        const dismiss = button('Dismiss', [['class', 'v2-bn-lost-dismiss'], ['aria-label', 'Dismiss this report']]);
        item = buildElement('div', [['class', 'v2-bn-lost-item'], ['role', 'alert']], [
          buildElement('p', [['text', report.text]]), dismiss,
        ]);
        item.dataset.id = String(report.id);
        dismiss.addEventListener('click', () => {
          dismissedLostOf(generation).add(report.id);
          renderLost();
        });
      }
      if (lost.children[index] !== item) lost.insertBefore(item, lost.children[index] ?? null);
    });
    writeProperty(lost, 'hidden', lost.childElementCount === 0);
  }

  function detectRequests(view) {
    const r = view.room;
    if (!r) return;
    if (view.code !== seededCode) {
      known.clear();
      unread.clear();
      seededCode = view.code;
      for (const id of Object.keys(r.requests ?? {})) known.add(id);
      return;
    }
    for (const id of [...unread]) if (r.requests?.[id]?.status !== 'open') unread.delete(id);
    const name = you();
    let fresh = 0;
    for (const request of Object.values(r.requests ?? {})) {
      if (request.status !== 'open' || known.has(request.id) || !name) continue;
      known.add(request.id);
      if (request.by !== name) {
        unread.add(request.id);
        fresh += 1;
      }
    }
    if (fresh > 0) {
      if (soundOn) chime.play();
      announce(fresh === 1 ? '1 new supply request in the bastion feed.' : `${fresh} new supply requests in the bastion feed.`);
    }
  }

  function accept(view) {
    if (disposed || !view || typeof view !== 'object') return;
    // A view that came before this one (a command's answer) is taken in first.
    if (waitingView) acceptWaiting();
    if (current) {
      if (view.generation < current.generation) return;
      if (view.state === 'connecting' && view.generation === current.generation && current.state === 'online') return;
      if (view.generation === current.generation && view.code === current.code && view.room && current.room &&
        view.room.seq < current.room.seq) {
        view = { ...view, room: current.room };
      }
    }
    const place = feedPlace();
    const wasOnline = online();
    current = view;
    renderLost();
    detectRequests(view);
    syncing.clear();
    pending = confirmPending(pending, view.room, you());
    // What waited while the room was away waits afresh from its return.
    if (online() && !wasOnline) {
      for (const entry of pending) if (!entry.error) entry.since = now();
      showChatNote('');
    }
    setStatus(view.message || (roomStateText[view.state] ?? 'Room connection unavailable'));
    reportRound(view);
    env.onSnapshot?.(view);
    render(place);
  }

  // Room views can come faster than the page draws them (a busy room, a plan
  // import, a reconnect's catch-up). A view is taken in as it comes when
  // none was this frame; after one, each waits in place of the one before
  // until the frame has passed, and then the newest is taken in. A view
  // whose message the next one does not carry (an action the connection
  // lost) is taken in as it is, so no report is passed over. Where no frame
  // comes (a hidden window) a timer ends the frame.
  let waitingView = null;
  let viewFrame = 0;
  let viewTimer = 0;
  function acceptSoon(view) {
    if (disposed || !view || typeof view !== 'object') return;
    if (waitingView && (waitingView.message ?? null) !== (view.message ?? null)) acceptWaiting();
    if (viewFrame) {
      waitingView = view;
      return;
    }
    holdFrame();
    accept(view);
  }
  function holdFrame() {
    viewFrame = requestAnimationFrame(frameEnded);
    viewTimer = setTimeout(frameEnded, 250);
  }
  function frameEnded() {
    cancelAnimationFrame(viewFrame);
    clearTimeout(viewTimer);
    viewFrame = 0;
    viewTimer = 0;
    if (!waitingView || disposed) return;
    holdFrame();
    acceptWaiting();
  }
  function acceptWaiting() {
    const view = waitingView;
    waitingView = null;
    if (view) accept(view);
  }

  // The apply answers before the room server has taken the operation, so the
  // new round is reported from the first view that holds it.
  function reportRound(view) {
    if (!awaitedRound) return;
    if (view.generation !== awaitedRound.generation) {
      awaitedRound = null;
      return;
    }
    if (!view.room || view.room.round <= awaitedRound.above) return;
    awaitedRound = null;
    const text = `Round ${view.room.round} started.`;
    setStatus(text);
    showResult(text, 'success');
  }

  async function sendOp(op, description) {
    if (disposed || readOnly) return;
    if (!online()) {
      setStatus(OFFLINE_TEXT);
      return;
    }
    let entry = null;
    if (description) {
      made += 1;
      entry = { id: newId('queued'), label: description.label, ts: now(), made, stream: description.stream, key: description.key, error: null, op };
      pending.push(entry);
      renderFeed();
    }
    await deliver(op, entry);
  }

  async function deliver(op, entry) {
    try {
      const answer = await desktop.roomApplyScoped(env.accountGeneration, current.generation, op);
      accept(answer);
    } catch (error) {
      if (disposed) return;
      const text = errorText(error, ROOM_FALLBACK);
      if (entry) {
        entry.error = text;
        renderFeed();
      } else {
        setStatus(text);
        showResult(text, 'error');
      }
    }
  }

  // A Retry sends the failed entries of the same stream made before this
  // one first, oldest first, one after another: the room gets them in the
  // order they were made, whichever card the user retries first.
  async function retryFrom(entry) {
    const due = pending
      .filter((other) => other.error && other.stream === entry.stream && other.made <= entry.made)
      .sort((a, b) => a.made - b.made);
    const t = now();
    for (const other of due) {
      other.error = null;
      other.ts = t;
      other.since = t;
    }
    renderFeed();
    for (const other of due) {
      if (disposed) return;
      await deliver(other.op, other);
    }
  }

  // --- Controls -----------------------------------------------------------------------------------
  copy.addEventListener('click', async () => {
    const text = current?.code;
    if (!text) return;
    if (!navigator.clipboard?.writeText) {
      setStatus('Select the room code to copy it.');
      showResult('Copy failed. Select the room code instead.', 'error');
      return;
    }
    try {
      await navigator.clipboard.writeText(text);
      setStatus('Room code copied.');
      showResult('Room code copied.', 'success');
      copy.textContent = 'Copied';
      clearTimeout(copyTimer);
      copyTimer = setTimeout(() => {
        copy.textContent = 'Copy';
      }, 1500);
    } catch {
      setStatus('Copy failed. Select the room code instead.');
      showResult('Copy failed. Select the room code instead.', 'error');
    }
  });

  async function startRoom(kind) {
    const name = callsign.value.trim() || String(env.settings?.name ?? '').trim();
    const note = (text) => {
      startNote.textContent = text ?? '';
      startNote.hidden = !text;
    };
    if (!name) {
      note('Enter a callsign to create or join a room.');
      callsign.focus();
      return;
    }
    let joinCode = '';
    if (kind === 'join') {
      joinCode = codeInput.value.trim().toUpperCase();
      if (joinCode.length !== 6) {
        note('Enter the six-character room code.');
        codeInput.focus();
        return;
      }
    }
    if (name !== env.settings?.name && env.settings) {
      env.settings.name = name;
      desktop.settingsSaveIdentity(name, String(env.settings.unitName ?? '').trim()).catch(() => {});
    }
    const team = String(env.settings?.unitName ?? '').trim() || `${name}'s unit`;
    createButton.disabled = true;
    joinButton.disabled = true;
    note(kind === 'create' ? 'Creating room…' : 'Joining room…');
    showResult(kind === 'create' ? 'Creating room pending…' : 'Joining room pending…', 'pending');
    try {
      const answer = kind === 'create'
        ? await desktop.roomCreate(team, env.mapsView()?.selectedMap ?? null, name)
        : await desktop.roomJoin(joinCode, name);
      if (disposed) return;
      accept(answer);
      note(answer?.message ?? '');
      codeInput.value = '';
      showResult(kind === 'create' ? 'Room created.' : 'Room joined.', 'success');
    } catch (error) {
      if (disposed) return;
      const text = errorText(error, 'The room is unavailable right now.');
      note(text);
      showResult(text, 'error');
    } finally {
      createButton.disabled = false;
      joinButton.disabled = false;
    }
  }
  createButton.addEventListener('click', () => startRoom('create'));
  joinForm.addEventListener('submit', (event) => {
    event.preventDefault();
    startRoom('join');
  });

  leave.addEventListener('click', async () => {
    leave.disabled = true;
    showResult('Leaving room pending…', 'pending');
    try {
      const answer = await desktop.roomLeaveScoped(env.accountGeneration, current?.generation ?? 0);
      if (disposed) return;
      accept(answer);
      showResult('Left room.', 'success');
      env.navigate?.('home');
    } catch (error) {
      if (disposed) return;
      const text = errorText(error, 'The room could not be left.');
      setStatus(text);
      showResult(text, 'error');
    } finally {
      leave.disabled = false;
    }
  });

  async function direct(op, success, fallback = ROOM_FALLBACK) {
    if (disposed || readOnly || !current) {
      setStatus('The live room view is no longer available.');
      return null;
    }
    try {
      const answer = await desktop.roomApplyScoped(env.accountGeneration, current.generation, op);
      accept(answer);
      const text = success?.(answer);
      if (text) {
        setStatus(text);
        showResult(text, 'success');
      }
      return answer;
    } catch (error) {
      const text = errorText(error, fallback);
      setStatus(text);
      showResult(text, 'error');
      return null;
    }
  }
  newRound.addEventListener('click', () => {
    if (!online()) {
      setStatus(OFFLINE_TEXT);
      return;
    }
    const asked = { generation: current?.generation, above: room()?.round ?? 0 };
    awaitedRound = room() ? asked : null;
    direct({ op: 'round.new' }, (answer) => (answer?.room ? null : 'New round started.')).then((answer) => {
      if (!answer && awaitedRound === asked) awaitedRound = null;
    });
  });
  access.addEventListener('click', () => sendOp({ op: 'room.lock', locked: !room()?.locked }));
  exportButton.addEventListener('click', () => env.exportPlan?.());
  importButton.addEventListener('click', () => env.importPlan?.());

  chatForm.addEventListener('submit', (event) => {
    event.preventDefault();
    const text = message.value.trim();
    if (!text || readOnly) return;
    // The line stays in the box to be sent once the room is back.
    if (!online()) {
      showChatNote(CHAT_OFFLINE_TEXT);
      return;
    }
    showChatNote('');
    message.value = '';
    const clientId = newId('chat');
    sendOp({ op: 'chat', text, clientId }, { label: 'MESSAGE', stream: 'chat', key: { kind: 'chat', text, clientId } });
  });

  function arm(kind) {
    armed = kind;
    env.armRequest?.(kind);
    renderQuick();
  }
  function disarm() {
    if (armed === null) return;
    armed = null;
    renderQuick();
  }
  function renderQuick() {
    for (const chip of quickChips) {
      chip.classList.toggle('is-selected', chip.dataset.kind === armed);
      chip.classList.toggle('is-dimmed', armed !== null && chip.dataset.kind !== armed);
    }
    quickStatus.textContent = armed ? `Click the map to place the ${armed.toUpperCase()} request · Esc cancels` : '';
  }
  root.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    if (panels.some((p) => !p.hidden)) {
      for (const p of panels) p.hidden = true;
      syncPanelButtons();
      event.stopPropagation();
      event.preventDefault();
      return;
    }
    disarm();
  });

  for (const [name, node] of Object.entries(filterButtons)) {
    node.addEventListener('click', () => {
      filter = name;
      pageIndex = 0;
      render();
    });
  }
  markRead.addEventListener('click', () => {
    unread.clear();
    lastSeen = now();
    desktop.overlayMarkRequestsSeen().catch(() => {});
    window.dispatchEvent(new CustomEvent('tarnock:requests-seen'));
    render();
  });
  newer.addEventListener('click', () => {
    pageIndex -= 1;
    renderFeed();
  });
  older.addEventListener('click', () => {
    pageIndex += 1;
    renderFeed();
  });

  viewSelect.addEventListener('change', () => sendOp({ op: 'member.set', view: viewSelect.value }));
  zoneSelect.addEventListener('change', () => sendOp({ op: 'zone.set', id: zoneSelect.value || null }));
  squadSelect.addEventListener('change', () => sendOp({ op: 'member.set', squad: squadSelect.value || null }));
  leaveSquad.addEventListener('click', () => sendOp({ op: 'member.set', squad: null }));
  soundButton.addEventListener('click', async () => {
    if (soundOn) {
      soundOn = false;
      render();
      return;
    }
    const ready = await chime.enable();
    if (disposed) return;
    soundOn = ready;
    render();
  });
  createSquad.addEventListener('click', async () => {
    const name = squadName.value.trim();
    if (!name) {
      setStatus('Enter a squad name first.');
      return;
    }
    if (!online()) {
      setStatus('Join an online room before creating a squad.');
      return;
    }
    squadName.value = '';
    const id = newId('squad');
    const failed = 'The squad could not be created.';
    const made = await direct({ op: 'squad.put', squad: { id, name, color: '#d7a53d', leader: actor() } }, null, failed);
    if (made) await direct({ op: 'member.set', squad: id }, null, failed);
  });

  // Overlay.
  function showOverlayView(view) {
    if (!view || typeof view !== 'object') return;
    overlay = view;
    const percent = Math.round(Number(view.opacity) * 100);
    overlaySwitch.setAttribute('aria-checked', String(Boolean(view.visible)));
    overlaySwitchValue.textContent = view.visible ? 'On' : 'Off';
    overlayStatus.textContent = `${view.collapsed ? 'Compact' : 'Full'} · ${percent}% opacity`;
    overlayStatus.classList.toggle('is-online', Boolean(view.visible));
    showOverlay.textContent = view.visible ? 'Hide overlay' : 'Show overlay';
    showOverlay.setAttribute('aria-pressed', String(Boolean(view.visible)));
    compact.textContent = view.collapsed ? 'Expand' : 'Compact';
    compact.setAttribute('aria-pressed', String(Boolean(view.collapsed)));
    clickThrough.textContent = view.clickThrough ? 'Enable interaction' : 'Click-through';
    clickThrough.setAttribute('aria-pressed', String(Boolean(view.clickThrough)));
    opacity.value = String(percent);
  }
  async function overlayAction(control, call) {
    control.disabled = true;
    try {
      await call();
      showOverlayView(await desktop.overlaySnapshot());
    } catch (error) {
      if (!disposed) setStatus(errorText(error, 'The native overlay is unavailable.'));
    } finally {
      control.disabled = false;
    }
  }
  showOverlay.addEventListener('click', () => overlayAction(showOverlay, () => desktop.overlayToggle()));
  overlaySwitch.addEventListener('click', () => overlayAction(overlaySwitch, () => desktop.overlayToggle()));
  compact.addEventListener('click', () => overlayAction(compact, () => desktop.overlayCollapse(!overlay?.collapsed)));
  clickThrough.addEventListener('click', () => overlayAction(clickThrough, () => desktop.overlayClickThrough(!overlay?.clickThrough)));
  opacity.addEventListener('change', () => overlayAction(opacity, () => desktop.overlaySetOpacity(Number(opacity.value) / 100)));

  // --- Rendering ----------------------------------------------------------------------------------
  // An annotation's item shows who did what to which object and when, not
  // where the object stands: one moved on the map leaves its item as it is
  // (its ◎ finds the object where it stands now).
  function itemSignature(item) {
    const drawn = item.type === 'event' ? [item.actor, item.verb, item.subject, item.ts, item.shape.id]
      : item.entry ?? item.request ?? item.message;
    return JSON.stringify([item.type, drawn, item.unread, readOnly, syncing.has(item.id), openDetails.has(item.key)]);
  }

  function renderItem(item) {
    const t = now();
    if (item.type === 'divider') return buildElement('div', [['class', 'v2-bn-divider'], ['text', item.divider]]);
    if (item.type === 'pending') {
      const entry = item.entry;
      const card = buildElement('article', [['class', `v2-bn-item is-pending${entry.error ? ' is-failed' : ''}`]], [
        buildElement('strong', [['text', entry.label]]),
        buildElement('span', [['class', 'v2-bn-pending-state'], ['text', entry.error ? 'failed' : 'syncing…']]),
        buildElement('p', [['class', 'v2-bn-note'], ['text', entry.error ?? 'Queued; awaiting room update. Tap to dismiss.']]),
      ]);
      if (entry.error) {
        const retry = button('Retry');
        const dismiss = button('Dismiss');
        retry.addEventListener('click', () => retryFrom(entry));
        dismiss.addEventListener('click', () => {
          pending = pending.filter((e) => e !== entry);
          renderFeed();
        });
        card.append(retry, dismiss);
      } else {
        card.title = 'Dismiss this local placeholder; the queued op is already sent.';
        card.addEventListener('click', () => {
          pending = pending.filter((e) => e !== entry);
          renderFeed();
        });
      }
      return card;
    }
    if (item.type === 'request') {
      const request = item.request;
      const v = item.view;
      const tone = request.status === 'claimed' ? 'is-claimed' : request.status === 'delivered' ? 'is-delivered is-history' : 'is-open';
      const card = buildElement('article', [['class', `v2-bn-item v2-bn-request ${tone}${item.unread ? ' is-unread' : ''}${syncing.has(request.id) ? ' is-syncing' : ''}`],
        ['data-key', item.key]]);
      if (item.unread) card.append(buildElement('span', [['class', 'v2-bn-pulse'], ['title', 'New since last seen']]));
      card.append(buildElement('div', [['class', 'v2-bn-item-head']], [
        buildElement('span', [['class', 'v2-bn-glyph'], ['text', v.glyph]]),
        buildElement('strong', [['text', v.title]]),
        buildElement('span', [['class', 'v2-bn-age'], ['data-ts', String(request.ts)], ['text', request.status === 'delivered' ? '✓ DELIVERED' : ageLabel(request.ts, t)]]),
      ]));
      card.append(buildElement('p', [['class', 'v2-bn-item-meta'], ['text', request.status === 'delivered' ? `${v.meta} · ${ageLabel(request.ts, t)}` : `${v.meta} · ${v.status}`]]));
      if (request.status !== 'delivered') {
        const actions = buildElement('div', [['class', 'v2-bn-actions']]);
        const labels = { claim: ['Claim', 'req.claim'], ack: ['Acknowledge', 'req.ack'], deliver: ['Mark delivered', 'req.deliver'] };
        for (const action of v.actions) {
          const [label, op] = labels[action];
          const b = button(label, [['disabled', readOnly || syncing.has(request.id)], ['data-focus', `${item.key}:${action}`]]);
          b.addEventListener('click', () => {
            syncing.add(request.id);
            renderFeed();
            sendOp({ op, id: request.id });
          });
          actions.append(b);
        }
        const locate = button('Locate', [['class', 'v2-bn-locate'], ['title', 'Show on map'], ['aria-label', `Show ${v.title} on the map`]]);
        locate.addEventListener('click', () => env.locate?.(request.at));
        const remove = button('Remove request', [['disabled', readOnly]]);
        remove.addEventListener('click', () => sendOp({ op: 'req.del', id: request.id }));
        const more = buildElement('details', [['class', 'v2-bn-more']], [
          buildElement('summary', [['aria-label', `More actions for ${v.title}`], ['title', `More actions for ${v.title}`], ['text', 'More']]), remove,
        ]);
        actions.append(locate, more);
        card.append(actions);
      }
      const details = buildElement('details', [['class', 'v2-bn-details']], [buildElement('summary', [['text', 'Details']])]);
      details.open = openDetails.has(item.key);
      details.addEventListener('toggle', () => {
        if (details.open) openDetails.add(item.key);
        else openDetails.delete(item.key);
      });
      const list = buildElement('dl');
      for (const [term, value] of requestDetails(request, t)) list.append(buildElement('dt', [['text', term]]), buildElement('dd', [['text', value]]));
      details.append(list);
      card.append(details);
      return card;
    }
    if (item.type === 'chat') {
      return buildElement('article', [['class', `v2-bn-item v2-bn-chat-item${item.unread ? ' is-unread' : ''}`], ['data-key', item.key]], [
        buildElement('div', [['class', 'v2-bn-item-head']], [
          buildElement('strong', [['text', String(item.message.by ?? '')]]),
          buildElement('span', [['class', 'v2-bn-age'], ['data-ts', String(item.message.ts)], ['text', ageLabel(item.message.ts, t)]]),
        ]),
        buildElement('p', [['class', 'v2-bn-chat-text'], ['text', String(item.message.text ?? '')]]),
      ]);
    }
    const locate = button('◎', [['class', 'v2-bn-quiet v2-bn-locate'], ['title', 'Show on map'], ['aria-label', `Show ${item.subject} on the map`]]);
    locate.addEventListener('click', () => env.locate?.((nodes.get(item.key)?.item ?? item).at));
    const remove = button('Remove annotation', [['disabled', readOnly]]);
    remove.addEventListener('click', () => sendOp({ op: 'shape.del', id: item.shape.id }));
    return buildElement('article', [['class', `v2-bn-item v2-bn-event${item.unread ? ' is-unread' : ''}`], ['data-key', item.key]], [
      buildElement('span', [['class', 'v2-bn-bullet'], ['text', '◆']]),
      buildElement('span', [['class', 'v2-bn-event-text']], [`${item.actor} ${item.verb} `, buildElement('em', [['text', item.subject]])]),
      buildElement('span', [['class', 'v2-bn-age'], ['data-ts', String(item.ts)], ['text', ageLabel(item.ts, t)]]),
      locate,
      buildElement('details', [['class', 'v2-bn-more']], [
        buildElement('summary', [['aria-label', `More actions for ${item.subject}`], ['text', 'More']]), remove,
      ]),
    ]);
  }

  // Keyed reconciliation: nodes whose signature is unchanged stay in place.
  const nodes = new Map();
  // Where the feed is scrolled to, read before the page changes anything, so
  // reading it does not lay the page out in the middle of a redraw.
  function feedPlace() {
    const scrollTop = feed.scrollTop;
    if (scrollTop <= 4) return { scrollTop, anchorKey: null, anchorOffset: 0 };
    const anchor = [...feed.children].find((child) => child.offsetTop >= scrollTop);
    return { scrollTop, anchorKey: anchor?.dataset.key, anchorOffset: anchor ? anchor.offsetTop - scrollTop : 0 };
  }

  function renderFeed(place = feedPlace()) {
    const r = shownRoom();
    const { items, outstandingCount } = feedItems({ room: r, pending, filter, you: you(), unread, lastSeen });
    writeText(filterButtons.requests, `REQUESTS · ${outstandingCount}`);
    const { rows, page, pages } = feedPage(items, pageIndex, filter);
    pageIndex = page;
    writeProperty(pager, 'hidden', pages <= 1);
    writeProperty(newer, 'disabled', page === 0);
    writeProperty(older, 'disabled', page >= pages - 1);
    writeText(pageLabel, `Page ${page + 1} of ${pages} · ${items.length} items`);

    const focusKey = document.activeElement?.dataset?.focus ?? null;
    const { scrollTop, anchorKey, anchorOffset } = place;
    const atTop = scrollTop <= 4;

    if (rows.length === 0) {
      nodes.clear();
      const text = !r ? 'Room activity appears here once you create or join a room.'
        : filter === 'requests' ? 'No requests yet. Use the + chips to ask for ammo, fuel, builds or medics.'
          : 'No activity yet. Place a marker or send a message.';
      feed.replaceChildren(buildElement('p', [['class', 'v2-bn-empty'], ['text', text]]));
      firstRender = false;
      return;
    }
    const wanted = [];
    const seen = new Set();
    for (const row of rows) {
      const item = row.divider ? { ...row, type: 'divider' } : row;
      const signature = item.type === 'divider' ? item.divider : itemSignature(item);
      const known = nodes.get(item.key);
      let node;
      if (known && known.signature === signature) {
        node = known.node;
        known.item = item;
      } else {
        // The node it replaces leaves at once, so the nodes after it stay.
        known?.node.remove();
        node = renderItem(item);
        node.dataset.key = item.key;
        if (!firstRender && !shownKeys.has(item.key) && !document.documentElement.hasAttribute('data-reduced-motion')) {
          node.classList.add('is-entering');
          // Moved later, when the feed's order changes, it does not fade in again.
          node.addEventListener('animationend', () => node.classList.remove('is-entering'), { once: true });
        }
        nodes.set(item.key, { node, signature, item });
      }
      seen.add(item.key);
      wanted.push(node);
    }
    for (const [key, { node }] of nodes) {
      if (seen.has(key)) continue;
      node.remove();
      nodes.delete(key);
    }
    // Move only what is out of place, so kept nodes are never detached needlessly.
    const empty = feed.querySelector('.v2-bn-empty');
    if (empty) empty.remove();
    let cursor = feed.firstChild;
    for (const node of wanted) {
      if (cursor === node) {
        cursor = cursor.nextSibling;
        continue;
      }
      feed.insertBefore(node, cursor);
    }
    while (cursor) {
      const next = cursor.nextSibling;
      cursor.remove();
      cursor = next;
    }
    shownKeys = seen;
    firstRender = false;
    // Writing the position lays the page out at once, so it is left alone
    // when nodes put in above kept it at the top.
    if (atTop) {
      if (scrollTop !== 0) feed.scrollTop = 0;
    } else if (anchorKey) {
      const again = nodes.get(anchorKey)?.node;
      if (again) feed.scrollTop = again.offsetTop - anchorOffset;
    }
    if (focusKey) feed.querySelector(`[data-focus="${CSS.escape(focusKey)}"]`)?.focus();
  }

  function refreshAges() {
    const t = now();
    for (const age of feed.querySelectorAll('.v2-bn-age[data-ts]')) {
      if (age.textContent === '✓ DELIVERED') continue;
      writeText(age, ageLabel(Number(age.dataset.ts), t));
    }
  }

  // Small lists of the head and settings are built again only when what they
  // show changed (rebuildWhenChanged).
  const setValue = (select, value) => {
    if (select.value !== value) select.value = value;
  };
  // A select's options as [value, text] pairs, and the one chosen.
  function showOptions(select, pairs, value) {
    rebuildWhenChanged(select, pairs, () => pairs.map(([id, text]) => buildElement('option', [['value', id], ['text', text]])));
    setValue(select, value);
  }

  function render(place = feedPlace()) {
    const r = room();
    const on = online();
    const writable = on && !readOnly;
    writeText(code, current?.code ?? 'Not joined');
    writeProperty(copy, 'disabled', !current?.code);
    writeProperty(copy, 'title', r ? '' : 'Join a room first');
    dot.classList.toggle('is-online', on);
    const shown = shownRoom();
    const members = Object.values(shown?.members ?? {});
    // A live room that is not online shows nobody there: its members are
    // what it last heard. A replay frame shows its own moment.
    const live = on || Boolean(replayRoom);
    const presence = live ? `${members.filter((m) => m.connected).length} online` : 'offline';
    writeText(meta, r ? `${r.team} · Round ${r.round} · ${presence}` : 'No active room');
    writeAttribute(access, 'aria-checked', String(Boolean(r?.locked)));
    writeText(accessValue, r?.locked ? 'Steam required' : 'Guests allowed');
    writeProperty(access, 'disabled', !writable);
    for (const node of [voiceGroup, squadGroup, accessRow, roundRow, composer]) writeProperty(node, 'hidden', !r);
    writeProperty(start, 'hidden', Boolean(r) || readOnly);
    writeProperty(newRound, 'disabled', !writable);
    writeProperty(importButton, 'disabled', !writable);
    writeProperty(leave, 'disabled', !r);
    // A line can be typed while the room is away; sending it says why not.
    const composable = Boolean(r) && !readOnly;
    writeProperty(message, 'disabled', !composable);
    writeProperty(send, 'disabled', !composable);
    for (const chip of quickChips) {
      writeProperty(chip, 'disabled', !writable);
      writeProperty(chip, 'title', writable ? 'Then click the map to place' : 'Join a room to request supplies');
    }
    writeProperty(message, 'title', !r ? 'Join a room first' : on ? '' : 'The room is offline; send once it is back.');
    if (!writable) disarm();
    root.classList.toggle('is-read-only', readOnly);
    voice.render();
    for (const control of [viewSelect, zoneSelect, squadSelect, squadName, createSquad, leaveSquad, soundButton]) writeProperty(control, 'disabled', !writable);
    writeText(soundButton, soundOn ? 'Sound on' : 'Sound off');
    writeAttribute(soundButton, 'aria-pressed', String(soundOn));
    soundButton.classList.toggle('is-selected', soundOn);

    // Member chips.
    const sorted = [...members].sort((a, b) => String(a.name).localeCompare(String(b.name)));
    const chips = sorted.slice(0, 6).map((member) => {
      const squad = member.squad && shown?.squads?.[member.squad];
      const title = [squad?.name, member.view, member.steam ? 'Steam verified' : null].filter(Boolean).join(' · ');
      return { name: String(member.name ?? ''), online: live && Boolean(member.connected), title };
    });
    rebuildWhenChanged(chipsRow, [chips, sorted.length], () => {
      const nodes = chips.map((chip) => buildElement('span', [['class', `v2-bn-chip${chip.online ? ' is-online' : ''}`], ['title', chip.title], ['text', chip.name]]));
      if (sorted.length > 6) nodes.push(buildElement('span', [['class', 'v2-bn-chip'], ['text', `+${sorted.length - 6}`]]));
      return nodes;
    });
    const mine = youMember();
    const myView = mine?.view && viewLabels[mine.view] ? mine.view : 'battlefield';
    writeProperty(settingsButton, 'title', `View, active zone, squad, squad voice and request sound · You are on ${viewLabels[myView]}`);
    setValue(viewSelect, myView);
    const zones = [['', 'No active zone']];
    for (const layer of env.mapsView()?.layers ?? []) {
      if (!layer.id.includes('control') && !layer.id.includes('tower')) continue;
      for (const item of layer.items ?? []) zones.push([item.id, item.name || item.id]);
    }
    showOptions(zoneSelect, zones, r?.zone ?? '');
    const squads = [['', 'No squad']];
    for (const squad of Object.values(r?.squads ?? {}).sort((a, b) => String(a.name).localeCompare(String(b.name)))) {
      squads.push([squad.id, String(squad.name ?? '')]);
    }
    showOptions(squadSelect, squads, mine?.squad ?? '');

    placeReplayPanel();
    writeProperty(markRead, 'disabled', unread.size === 0);
    writeProperty(markRead, 'title', r ? 'Mark every item in the feed as read' : 'Join a room first');
    writeAttribute(markRead, 'aria-label', unread.size ? `Mark ${unread.size} new items seen` : 'Nothing new to mark seen');
    for (const [name, node] of Object.entries(filterButtons)) {
      writeAttribute(node, 'aria-pressed', String(name === filter));
      node.classList.toggle('is-selected', name === filter);
    }
    renderFeed(place);
  }

  // --- Start --------------------------------------------------------------------------------------
  async function begin() {
    const unlisten = await subscribeDesktop('roost://room', (view) => acceptSoon(view));
    if (disposed) unlisten();
    else unsubscribers.push(unlisten);
    for (let attempt = 0; attempt < 50 && !disposed; attempt += 1) {
      try {
        const view = await desktop.roomSnapshot();
        accept(view);
        if (view?.state !== 'connecting') break;
      } catch (error) {
        if (!disposed) setStatus(errorText(error, 'The room action could not be completed.'));
        break;
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    if (disposed) return;
    voice.start();
    desktop.overlaySnapshot().then(showOverlayView, (error) => {
      if (!disposed) overlayStatus.textContent = errorText(error, 'The native overlay is unavailable.');
    });
    const unlistenOverlay = await subscribeDesktop('overlay:state', (view) => showOverlayView(view));
    if (disposed) unlistenOverlay();
    else unsubscribers.push(unlistenOverlay);
  }

  interval = setInterval(() => {
    // Nothing can confirm an entry while the room is away.
    if (online() && expirePending(pending, now())) renderFeed();
    else refreshAges();
  }, 15_000);

  render();
  begin();

  return {
    element: root,
    replayHost,
    send: (op, description) => sendOp(op, description),
    accept: (view) => accept(view),
    snapshot: () => current,
    online,
    actor,
    shownRoom,
    setReplay(roomValue) {
      replayRoom = roomValue ?? null;
      render();
    },
    setReadOnly(flag) {
      readOnly = Boolean(flag);
      render();
    },
    setStatus,
    disarm,
    pageSize: FEED_PAGE_SIZE,
    cleanup() {
      disposed = true;
      cancelAnimationFrame(viewFrame);
      clearTimeout(viewTimer);
      waitingView = null;
      clearInterval(interval);
      clearTimeout(copyTimer);
      chime.close();
      voice.dispose();
      document.removeEventListener('pointerdown', onOutsidePress, true);
      for (const unlisten of unsubscribers) unlisten();
      root.remove();
    },
  };
}
