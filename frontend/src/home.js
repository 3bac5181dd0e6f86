// The home page (route `home`): the ready room. Hero copy, the form that
// creates or joins a shared room, a resume card for a room already online,
// the game profile, shortcuts into the loadout pages, and behind it all the
// selected map's scene.
import { desktop } from './bridge.js';
import { buildElement } from './dom.js';
import {
  ambientSweep,
  animatePageEnter,
  firstEntrance,
  gsap,
  mapPreviewUrl,
  readStoredValue,
  revealItems,
  tiltWithPointer,
  writeStoredValue,
} from './experience.js';
import { HOME_MAPS, LAST_MAP_KEY, cleanJoinCode, homeMap, mapIndexLabel, mapSourceLabel, memberCountText } from './home/maps.js';
import { createProfileBlock } from './home/profile.js';
import { startMapScene } from './home/scene.js';

const SAVED_NOTICE_MS = 2000;

const trimmed = (value) => String(value ?? '').trim();

function errorMessage(error) {
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message) return error.message;
  return 'The room is unavailable right now.';
}

function result(message, kind) {
  try {
    window.dispatchEvent(new CustomEvent('tarnock:result', { detail: { message, kind } }));
  } catch {
    // A notice that cannot be shown changes nothing on the page.
  }
}

function field(labelText, control, hint) {
  return buildElement('label', [['class', 'v2-field']], [
    buildElement('span', [['class', 'v2-field-label'], ['text', labelText]]),
    control,
    hint ? buildElement('span', [['class', 'v2-field-hint'], ['text', hint]]) : null,
  ]);
}

function resumeCard(activeRoom, navigate) {
  const room = activeRoom?.room;
  if (!room || activeRoom.state !== 'online') return null;
  const code = activeRoom.code ?? room.code ?? '';
  const mapText = (typeof room.map === 'string' && room.map ? room.map : 'map unavailable').toUpperCase();
  const card = buildElement('button', [
    ['type', 'button'],
    ['class', 'v2-resume-card'],
    ['aria-label', `Resume bastion ${code}`],
  ], [
    buildElement('span', [['class', 'v2-eyebrow'], ['text', 'ACTIVE ROOM SQUAD']]),
    buildElement('strong', [['class', 'v2-resume-team'], ['text', String(room.team ?? '').toUpperCase()]]),
    buildElement('span', [['class', 'v2-resume-meta'], ['text', `${mapText} · ${memberCountText(room.members)}`]]),
    buildElement('span', [['class', 'v2-resume-action'], ['text', 'Resume bastion →']]),
  ]);
  card.addEventListener('click', () => navigate('room'));
  return card;
}

function shortcut(index, title, subtitle, route, navigate) {
  const button = buildElement('button', [['type', 'button'], ['class', 'v2-shortcut'], ['data-route-target', route]], [
    buildElement('span', [['class', 'v2-shortcut-index'], ['text', index]]),
    buildElement('span', [['class', 'v2-shortcut-copy']], [
      buildElement('strong', [['class', 'v2-shortcut-title'], ['text', title]]),
      buildElement('span', [['class', 'v2-shortcut-subtitle'], ['text', subtitle]]),
    ]),
    buildElement('span', [['class', 'v2-shortcut-arrow'], ['aria-hidden', 'true'], ['text', '↗']]),
  ]);
  button.addEventListener('click', () => navigate(route));
  return button;
}

export function renderHome(container, context = {}) {
  const navigate = typeof context.navigate === 'function' ? context.navigate : () => {};
  const settings = context.settings && typeof context.settings === 'object' ? context.settings : {};

  let disposed = false;
  let requests = 0;
  let busy = false;
  let lastSaved = { name: trimmed(settings.name), unitName: trimmed(settings.unitName) };
  let savedTimer = null;
  let selected = homeMap(readStoredValue(LAST_MAP_KEY));
  let disposeScene = null;

  // Scene block and its chrome.
  const mapIndex = buildElement('span', [['class', 'v2-map-index']]);
  const mapSource = buildElement('span', [['class', 'v2-map-source']]);
  const sceneBlock = buildElement('div', [['class', 'v2-home-scene'], ['data-no-enter', true]], [
    buildElement('div', [['class', 'v2-map-chrome']], [mapIndex, mapSource]),
  ]);

  // Copy.
  const words = [
    buildElement('span', [['class', 'v2-hero-word'], ['text', 'Plan. ']]),
    buildElement('span', [['class', 'v2-hero-word'], ['text', 'Rally. ']]),
    buildElement('em', [['class', 'v2-hero-word is-amber'], ['text', 'Deploy.']]),
  ];
  const copy = buildElement('div', [['class', 'v2-home-copy']], [
    buildElement('p', [['class', 'v2-eyebrow'], ['text', 'FIELD COMMAND · READY ROOM']]),
    buildElement('h1', [['class', 'v2-hero-line']], words),
    buildElement('p', [['class', 'v2-home-lede'], ['text', 'Gear, maps, and squad planning for TARNOCK.']]),
    resumeCard(context.activeRoom, navigate),
  ]);

  // Room form.
  const callsign = buildElement('input', [
    ['type', 'text'],
    ['name', 'callsign'],
    ['maxlength', 32],
    ['autocomplete', 'nickname'],
    ['placeholder', 'Your callsign'],
    ['aria-label', 'Callsign'],
  ]);
  callsign.value = settings.name ?? '';
  const roomName = buildElement('input', [
    ['type', 'text'],
    ['name', 'unitName'],
    ['maxlength', 48],
    ['autocomplete', 'organization'],
    ['aria-label', 'Room name'],
  ]);
  roomName.value = settings.unitName ?? '';
  const mapSelect = buildElement('select', [['name', 'map'], ['aria-label', 'Map']],
    HOME_MAPS.map((map) => buildElement('option', [['value', map.id], ['text', map.label]])));
  mapSelect.value = selected.id;
  const createButton = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-primary'], ['text', 'Create Room']]);
  const codeInput = buildElement('input', [
    ['type', 'text'],
    ['class', 'v2-code-input'],
    ['name', 'code'],
    ['maxlength', 6],
    ['autocomplete', 'off'],
    ['spellcheck', false],
    ['placeholder', 'JOIN CODE'],
    ['aria-label', 'Six character room code'],
  ]);
  const joinButton = buildElement('button', [['type', 'button'], ['class', 'v2-button v2-button-quiet'], ['text', 'Join']]);
  const message = buildElement('p', [['class', 'v2-form-message'], ['role', 'status']]);
  const form = buildElement('div', [['class', 'v2-room-form'], ['data-enter', true]], [
    buildElement('p', [['class', 'v2-eyebrow'], ['text', 'BASTION']]),
    buildElement('div', [['class', 'v2-field-pair']], [
      field('Callsign', callsign),
      field('Room name', roomName, 'Something your squad recognises'),
      field('Deployment map', mapSelect),
    ]),
    buildElement('div', [['class', 'v2-room-actions']], [
      createButton,
      buildElement('span', [['class', 'v2-room-or'], ['text', 'or']]),
      codeInput,
      joinButton,
    ]),
    message,
  ]);

  const profile = createProfileBlock({ navigate });

  const shortcuts = buildElement('div', [['class', 'v2-shortcuts'], ['data-enter', true]], [
    shortcut('01', 'New Loadout', 'Start a fresh plan', 'new-loadout', navigate),
    shortcut('02', 'My Loadouts', 'Open your saved plans', 'my-loadouts', navigate),
    shortcut('03', 'Community', 'Browse shared loadouts', 'community', navigate),
  ]);

  const railLabel = buildElement('strong', [['data-home-map-label', true]]);
  const rail = buildElement('div', [['class', 'v2-home-rail']], [
    buildElement('span', [['text', 'MAP']]),
    buildElement('span', [['class', 'v2-home-rail-rule'], ['aria-hidden', 'true']]),
    railLabel,
  ]);

  const section = buildElement('section', [['class', 'v2-home']], [sceneBlock, copy, form, profile.element, shortcuts, rail]);

  const showMessage = (text) => {
    message.textContent = text;
  };

  const startScene = () => {
    if (disposeScene) disposeScene();
    disposeScene = startMapScene(sceneBlock, {
      label: selected.label,
      previewUrl: mapPreviewUrl(settings.tileBase, selected.id),
    });
  };

  const drawMap = () => {
    mapIndex.textContent = mapIndexLabel(selected);
    mapSource.textContent = mapSourceLabel(selected);
    railLabel.textContent = selected.label.toUpperCase();
    showMessage(selected.status);
  };

  const setBusy = (next) => {
    busy = next;
    createButton.disabled = next;
    joinButton.disabled = next;
  };

  async function saveIdentity() {
    const name = trimmed(callsign.value);
    const unitName = trimmed(roomName.value);
    if (!name) {
      if (!busy) showMessage('Callsign is required');
      return;
    }
    if (name === lastSaved.name && unitName === lastSaved.unitName) return;
    settings.name = name;
    settings.unitName = unitName;
    try {
      await desktop.settingsSaveIdentity(name, unitName);
      if (disposed) return;
      lastSaved = { name, unitName };
      if (busy) return;
      showMessage('Saved.');
      clearTimeout(savedTimer);
      savedTimer = setTimeout(() => {
        savedTimer = null;
        if (!disposed && message.textContent === 'Saved.') showMessage(selected.status);
      }, SAVED_NOTICE_MS);
    } catch (error) {
      if (!disposed && !busy) showMessage(errorMessage(error));
    }
  }

  function checkCallsign() {
    const name = trimmed(callsign.value);
    if (!name) {
      showMessage('Enter your callsign.');
      callsign.focus();
      return null;
    }
    settings.name = name;
    return name;
  }

  async function roomAction({ pending, call, fallback, success, before }) {
    setBusy(true);
    requests += 1;
    const request = requests;
    const current = () => !disposed && request === requests;
    showMessage(pending);
    result(pending, 'pending');
    try {
      const answer = await call();
      if (!current()) return;
      const text = answer && typeof answer.message === 'string' && answer.message ? answer.message : fallback;
      showMessage(text);
      result(success, 'success');
      if (before) before();
      navigate('room');
    } catch (error) {
      if (!current()) return;
      const text = errorMessage(error);
      showMessage(text);
      result(text, 'error');
    } finally {
      if (current()) setBusy(false);
    }
  }

  function createRoom() {
    if (busy) return;
    const name = checkCallsign();
    if (!name) return;
    const team = trimmed(roomName.value);
    if (!team) {
      showMessage('Enter a room name.');
      roomName.focus();
      return;
    }
    settings.unitName = team;
    const map = selected.id;
    roomAction({
      pending: 'Creating room…',
      call: () => desktop.roomCreate(team, map, name),
      fallback: 'Room ready.',
      success: 'Room created · opening bastion',
    });
  }

  function joinRoom() {
    if (busy) return;
    const name = checkCallsign();
    if (!name) return;
    const code = cleanJoinCode(codeInput.value);
    if (code.length !== 6) {
      showMessage('Enter the six-character room code.');
      codeInput.focus();
      return;
    }
    roomAction({
      pending: 'Joining room…',
      call: () => desktop.roomJoin(code, name),
      fallback: 'Room joined.',
      success: 'Joined room · opening bastion',
      before: () => {
        codeInput.value = '';
      },
    });
  }

  callsign.addEventListener('change', saveIdentity);
  roomName.addEventListener('change', saveIdentity);
  createButton.addEventListener('click', createRoom);
  joinButton.addEventListener('click', joinRoom);
  codeInput.addEventListener('input', () => {
    const clean = cleanJoinCode(codeInput.value);
    if (clean !== codeInput.value) codeInput.value = clean;
  });
  mapSelect.addEventListener('change', () => {
    selected = homeMap(mapSelect.value);
    mapSelect.value = selected.id;
    writeStoredValue(LAST_MAP_KEY, selected.id);
    drawMap();
    startScene();
  });

  container.replaceChildren(section);
  drawMap();
  startScene();

  // The long entrance plays at the app's start only: Home opened again
  // comes in as quickly as any other page.
  const longEntrance = firstEntrance('home');
  const entrance = [animatePageEnter(section), longEntrance ? revealItems(words) : null];
  const stopSweep = ambientSweep(sceneBlock, { entrance: longEntrance });
  const stopTilt = tiltWithPointer(sceneBlock, 2);
  // A key ends the entrance where it is: where the page is drawn in
  // software each of its frames repaints much of the page, and the engine
  // gives the page the next key only once it has taken the last, so keys
  // typed into the form during it fell behind the typist.
  const endEntrance = () => {
    window.removeEventListener('keydown', endEntrance, { capture: true });
    for (const tween of entrance) if (tween && tween.progress() < 1) tween.progress(1);
    const sweep = sceneBlock.querySelector('.roost-light-sweep');
    if (sweep) for (const tween of gsap.getTweensOf(sweep)) tween.progress(1);
  };
  window.addEventListener('keydown', endEntrance, { capture: true, passive: true });

  // The stage gives the keyboard to the callsign, or to Create Room once one
  // is saved, as the page shows.
  (trimmed(callsign.value) ? createButton : callsign).setAttribute('data-initial-focus', '');

  return () => {
    if (disposed) return;
    disposed = true;
    requests += 1;
    clearTimeout(savedTimer);
    window.removeEventListener('keydown', endEntrance, { capture: true });
    if (typeof stopTilt === 'function') stopTilt();
    if (typeof stopSweep === 'function') stopSweep();
    if (disposeScene) disposeScene();
    disposeScene = null;
    profile.dispose();
  };
}
