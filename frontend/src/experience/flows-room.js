// The room indicator of the top bar: the active room's code, who is online,
// and the supply requests that arrived while the user was elsewhere.
import { desktop, subscribeDesktop } from '../bridge.js';
import { buildElement, writeText } from '../dom.js';
import { needAmbientBeat } from './ambient-beat.js';

const DEFAULT_TITLE = 'Your active room — one click back from anywhere';
export const REQUESTS_SEEN = 'tarnock:requests-seen';

const listOf = (collection) => {
  if (Array.isArray(collection)) return collection;
  if (collection && typeof collection === 'object') return Object.values(collection);
  return [];
};
const requestWord = (count) => (count === 1 ? 'request' : 'requests');

// The counting rules, kept apart from the drawing.
export function createRequestTracker() {
  let code = null;
  let initialised = false;
  const seen = new Set();
  const unread = new Set();

  return {
    apply(view, route) {
      const nextCode = view && typeof view.code === 'string' ? view.code : null;
      if (nextCode !== code) {
        code = nextCode;
        initialised = false;
        seen.clear();
        unread.clear();
      }
      const room = view && view.room && typeof view.room === 'object' ? view.room : null;
      const requests = listOf(room?.requests).filter((request) => request && typeof request === 'object');
      const open = requests.filter((request) => request.status === 'open');
      const openIds = new Set(open.map((request) => request.id));
      for (const id of [...unread]) if (!openIds.has(id)) unread.delete(id);
      if (!initialised) {
        for (const request of requests) seen.add(request.id);
        if (room) initialised = true;
        return;
      }
      const member = room && view.you !== undefined && view.you !== null ? room.members?.[view.you] : undefined;
      const ownName = member && typeof member.name === 'string' ? member.name : '';
      for (const request of open) {
        if (seen.has(request.id)) continue;
        seen.add(request.id);
        if (ownName && request.by !== ownName && route !== 'room') unread.add(request.id);
      }
    },
    clearUnread() {
      unread.clear();
    },
    unreadCount: () => unread.size,
  };
}

export function roomPillView(view, unreadCount) {
  const code = view && typeof view.code === 'string' && view.code ? view.code : null;
  const room = view && view.room && typeof view.room === 'object' ? view.room : null;
  const state = view?.state;
  const online = Boolean(room) && state === 'online';
  const members = listOf(room?.members).filter((member) => member && member.connected === true).length;
  // A room that is not live shows no one online: the members it lists are
  // what it last heard, not who is there now.
  const presence = online ? `${members} online` : state === 'connecting' ? 'connecting…' : 'offline';
  const count = room ? presence : state === 'connecting' ? 'connecting…' : 'offline';
  const unread = unreadCount > 0 ? `${unreadCount} unread ${requestWord(unreadCount)}` : '';
  const label = room ? `Bastion ${code}, ${presence}${unread ? `, ${unread}` : ''}` : 'Bastion';
  const title = room
    ? `${room.team} · Round ${room.round} · ${presence}${unread ? ` · ${unread}` : ''}`
    : DEFAULT_TITLE;
  return { hidden: !code, code: code ?? '', online, count, label, title, badge: unreadCount };
}

export function createRoomIndicator({ navigate, snapshot = () => desktop.roomSnapshot(), subscribe = subscribeDesktop }) {
  const dot = buildElement('span', [['class', 'v2-room-pill-dot'], ['aria-hidden', 'true']]);
  const code = buildElement('strong', [['class', 'v2-room-pill-code']]);
  const count = buildElement('span', [['class', 'v2-room-pill-count']]);
  const badge = buildElement('span', [['class', 'v2-room-pill-badge'], ['aria-hidden', 'true'], ['hidden', true]]);
  const element = buildElement(
    'button',
    [
      ['type', 'button'],
      ['class', 'v2-room-pill'],
      ['title', DEFAULT_TITLE],
      ['hidden', true],
    ],
    [dot, code, buildElement('span', [['class', 'v2-room-pill-sep'], ['aria-hidden', 'true'], ['text', '·']]), count, badge],
  );
  element.addEventListener('click', () => navigate('room'));

  const tracker = createRequestTracker();
  let lastView = null;
  let route = null;
  let disposed = false;
  let eventSeen = false;
  let unlisten = null;

  // Every room view redraws the pill, and most change nothing in it: only
  // what differs is written, so the top bar is not laid out again for nothing.
  function draw() {
    const view = roomPillView(lastView, tracker.unreadCount());
    if (element.hidden !== view.hidden) element.hidden = view.hidden;
    writeText(code, view.code);
    writeText(count, view.count);
    writeText(badge, String(view.badge));
    if (badge.hidden !== (view.badge === 0)) badge.hidden = view.badge === 0;
    element.classList.toggle('is-online', view.online);
    element.classList.toggle('has-unread', view.badge > 0);
    if (element.getAttribute('aria-label') !== view.label) element.setAttribute('aria-label', view.label);
    if (element.title !== view.title) element.title = view.title;
    document.documentElement.toggleAttribute('data-room-online', view.online);
    // The rail's accent and the pill's beacon beat while online.
    needAmbientBeat(element, view.online);
  }

  function apply(view) {
    if (disposed || !view || typeof view !== 'object') return;
    lastView = view;
    tracker.apply(view, route);
    draw();
  }

  const onSeen = () => {
    tracker.clearUnread();
    draw();
  };
  window.addEventListener(REQUESTS_SEEN, onSeen);

  Promise.resolve(
    subscribe('roost://room', (view) => {
      eventSeen = true;
      apply(view);
    }),
  )
    .then((stop) => {
      if (disposed) stop?.();
      else unlisten = stop;
    })
    .catch(() => {});
  Promise.resolve()
    .then(snapshot)
    .then((view) => {
      // A room event that came first is newer than this answer.
      if (!eventSeen) apply(view);
    })
    .catch(() => {});

  return {
    element,
    setRoute(next) {
      route = next;
      if (next === 'room') tracker.clearUnread();
      if (!disposed) draw();
    },
    destroy() {
      if (disposed) return;
      disposed = true;
      window.removeEventListener(REQUESTS_SEEN, onSeen);
      unlisten?.();
      unlisten = null;
      document.documentElement.removeAttribute('data-room-online');
      needAmbientBeat(element, false);
    },
  };
}
