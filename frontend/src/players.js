// The Players panel: the player's own listing, their Steam friends with
// their presence in the app, the other listed players and the room
// invitations received and sent. One module draws it in three places, told
// apart by a mode: the dock beside the main window's stage, the Players page,
// and the separate Players window.
//
// The native social service holds everything; the panel takes one snapshot
// when mounted, then lives on `roost://social` and on the views its own
// actions answer, keeping the newest by (accountGeneration, requestId). One
// action runs at a time, and an action's outcome is dropped once the mount is
// gone or the account changed under it. The service sends a view every few
// seconds whether or not anything changed: a view that shows the same as the
// drawn one is not drawn at all, and one that differs is drawn afresh off the
// page and brought into the panel as its differences only, so an unchanged
// control keeps its node (a press on it that spans a view still clicks) and
// an idle panel costs no layout. The directory lists (friends and other
// players) can hold a thousand rows:
// past a few pages they draw only the rows in and near their scroll view,
// and the one that holds the focus, over a spacer as tall as the whole list.
import morphdom from 'morphdom';
import { buildElement } from './dom.js';
import { serviceNow } from './service-clock.js';
import { readStoredValue, writeStoredValue } from './experience.js';
import {
  appLabel,
  avatarSource,
  collapseDeadInvites,
  failureText,
  friendClass,
  friendInviteBlock,
  hasContent,
  identityHint,
  initialOf,
  inviteLine,
  isNewerView,
  isRepeated,
  isStale,
  listStatus,
  mapMessage,
  pageOf,
  playerClass,
  repeatedNames,
  shownFriends,
  shownPage,
  shownRoster,
  sortFriends,
  staleNote,
  steamLabel,
} from './players/model.js';

export { collapseDeadInvites, identityHint, repeatedNames };

const collapsedKey = 'roost.players.collapsed';
// A directory row's height and the list's gap until a drawn row is measured,
// and the rows drawn beyond each end of the scroll view.
const defaultRowPitch = 54;
const overscanRows = 6;
// A list of up to a few pages draws every row.
const wholeListRows = 200;
const modes = new Set(['dock', 'page', 'popout']);
const svgNs = 'http://www.w3.org/2000/svg';

function readCollapsed() {
  try {
    const value = JSON.parse(readStoredValue(collapsedKey) ?? '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

function svg(tag, attributes, children = []) {
  const element = document.createElementNS(svgNs, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  element.append(...children);
  return element;
}

// The product mark with round ends on its ticks.
function signInMark() {
  return svg('svg', { class: 'roost-mark', viewBox: '0 0 108 108', 'aria-hidden': 'true', focusable: 'false', fill: 'none', stroke: 'currentColor' }, [
    svg('circle', { cx: 54, cy: 54, r: 40, 'stroke-width': 3 }),
    svg('path', { d: 'M54 4v20M54 84v20M4 54h20M84 54h20', 'stroke-width': 3, 'stroke-linecap': 'round' }),
    svg('polyline', { points: '34 38 74 38 54 38 54 71', 'stroke-width': 6.5, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }),
    svg('path', { d: 'M39 83h30', 'stroke-width': 5, 'stroke-linecap': 'round' }),
  ]);
}

function popoutGlyph() {
  return svg('svg', { class: 'social-popout-glyph', viewBox: '0 0 16 16', 'aria-hidden': 'true', fill: 'none', stroke: 'currentColor', 'stroke-width': 1.6 }, [
    svg('path', { d: 'M9 2h5v5M14 2 7.5 8.5M12 9.5V14H2V4h4.5', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }),
  ]);
}

function chevron() {
  return svg('svg', { class: 'social-chevron', viewBox: '0 0 16 16', 'aria-hidden': 'true', fill: 'none', stroke: 'currentColor', 'stroke-width': 1.8 }, [
    svg('path', { d: 'm4 6 4 4 4-4', 'stroke-linecap': 'round', 'stroke-linejoin': 'round' }),
  ]);
}

// A picture that failed to load is not asked for again: the next drawing of
// its row would otherwise put it back.
const failedPictures = new Set();

function avatar(name, url) {
  const circle = buildElement('span', [['class', 'social-avatar'], ['aria-hidden', 'true']], [
    buildElement('span', [['class', 'social-avatar-initial'], ['text', initialOf(name)]]),
  ]);
  const source = avatarSource(url);
  if (source && !failedPictures.has(source)) {
    const picture = buildElement('img', [['src', source], ['alt', ''], ['loading', 'lazy'], ['referrerpolicy', 'no-referrer'], ['decoding', 'async']]);
    picture.addEventListener('error', () => {
      failedPictures.add(source);
      picture.remove();
    }, { once: true });
    circle.append(picture);
  }
  return circle;
}

// What a node is matched by when a fresh drawing is brought into the panel:
// its id, its section, or the key of an invitation row.
function nodeKey(node) {
  if (node.nodeType !== 1) return undefined;
  return node.id || node.getAttribute('data-social-section') || node.getAttribute('data-social-key') || undefined;
}

const isDirectoryList = (node) => node.classList?.contains('social-directory-list');

export function mountPlayers(container, socialClient, options = {}) {
  const mode = modes.has(options.mode) ? options.mode : 'dock';
  const state = {
    view: null,
    busy: '',
    error: '',
    note: null,
    joined: new Set(),
    windowOpened: false,
    renderedGeneration: null,
    // What the panel shows now, so a view that changes none of it is not drawn.
    drawnKey: null,
    sequence: 0,
    collapsed: readCollapsed(),
    disposed: false,
  };
  // Rows kept between redraws, by key, while their content is unchanged.
  let rows = new Map();
  // The drawn directory lists, by name: each list's rows as
  // [id, key, signature, build].
  let windowed = new Map();
  // What a click on each button does. The handler lives beside the node, not
  // on it, so a node kept across drawings answers as its latest drawing says.
  const actions = new WeakMap();
  let rowPitch = 0;
  let unsubscribe = null;

  container.classList.add('social-root', `social-${mode}`);
  const clicked = (event) => {
    const target = event.target instanceof Element ? event.target.closest('button') : null;
    if (target && container.contains(target)) actions.get(target)?.(event);
  };
  container.addEventListener('click', clicked);

  // ---- views and actions ----

  // Answers whether the view was taken.
  function accept(view) {
    if (!isNewerView(state.view, view)) return false;
    if (state.view && Number(view.accountGeneration) !== Number(state.view.accountGeneration)) {
      state.sequence += 1;
      state.joined.clear();
      state.error = '';
      state.busy = '';
      state.note = null;
      state.windowOpened = false;
    }
    state.view = view;
    return true;
  }

  // The panel's inputs besides the actions' own state: the view but for its
  // request id, and the time left of each invitation as worded now.
  function shownKey() {
    const view = state.view;
    if (!view) return null;
    const now = serviceNow();
    const lines = ['incoming', 'outgoing'].map((box) => pageOf(view, box).items.map((item) => inviteLine(item, now)));
    return JSON.stringify([{ ...view, requestId: 0 }, lines]);
  }

  function onView(view) {
    if (state.disposed || !accept(view)) return;
    if (!deferred && shownKey() === state.drawnKey) return;
    render();
  }

  async function runAction(key, task, notes) {
    if (state.busy || state.disposed) return;
    state.sequence += 1;
    const sequence = state.sequence;
    const generation = state.view ? Number(state.view.accountGeneration) : null;
    const current = () =>
      !state.disposed &&
      state.sequence === sequence &&
      (generation === null || Number(state.view?.accountGeneration) === generation);
    state.busy = key;
    state.error = '';
    state.note = notes?.pending ? { key, text: notes.pending } : null;
    render();
    const commits = [];
    try {
      const result = await task((step) => commits.push(step));
      if (result && typeof result === 'object' && 'accountGeneration' in result && current()) {
        const before = state.view ? Number(state.view.accountGeneration) : null;
        if (accept(result)) {
          if (Number(result.accountGeneration) === before) for (const step of commits) step();
          else render();
        }
      }
      if (notes && current()) {
        const text = typeof notes.done === 'function' ? notes.done(result) : notes.done;
        state.note = text ? { key, text } : null;
      }
    } catch (error) {
      if (current()) {
        state.error = failureText(error);
        state.note = null;
      }
    } finally {
      if (current()) {
        state.busy = '';
        render();
      }
    }
  }

  const listed = () => state.view?.discovery === 'visible';

  function invite(id) {
    runAction(`invite-${id}`, () => socialClient.invite(id));
  }

  // ---- keeping the reader's place ----

  function scrollers() {
    const out = [];
    for (let node = container; node; node = node.parentElement) {
      if (node.scrollHeight > node.clientHeight || node.scrollWidth > node.clientWidth) out.push(node);
    }
    const page = document.scrollingElement;
    if (page && !out.includes(page)) out.push(page);
    return out;
  }

  function capturePlace() {
    if (state.renderedGeneration === null || Number(state.view?.accountGeneration) !== state.renderedGeneration) return null;
    const focused = document.activeElement;
    const target = focused && container.contains(focused) ? focused.closest('[data-social-focus-key]') : null;
    const lists = new Map();
    for (const list of container.querySelectorAll('[data-social-list]')) lists.set(list.dataset.socialList, [list.scrollLeft, list.scrollTop]);
    const outer = scrollers().map((node) => [node, node.scrollLeft, node.scrollTop]);
    return {
      focus: target ? { key: target.dataset.socialFocusKey, section: target.closest('[data-social-section]')?.dataset.socialSection } : null,
      lists,
      outer,
    };
  }

  function restorePlace(place, store) {
    if (!place) {
      // Another account's panel starts at its top with nothing focused, as
      // a panel drawn anew would, though its nodes are kept.
      for (const node of [...scrollers(), ...container.querySelectorAll('[data-social-list]')]) node.scrollTo?.(0, 0);
      if (container.contains(document.activeElement)) document.activeElement.blur();
      fillLists(null, store);
      return;
    }
    for (const list of container.querySelectorAll('[data-social-list]')) {
      const offsets = place.lists.get(list.dataset.socialList);
      if (offsets) [list.scrollLeft, list.scrollTop] = offsets;
    }
    for (const [node, left, top] of place.outer) {
      if (node.isConnected) {
        node.scrollLeft = left;
        node.scrollTop = top;
      }
    }
    fillLists(place.focus, store);
    if (place.focus) {
      const candidates = container.querySelectorAll(`[data-social-focus-key="${CSS.escape(place.focus.key)}"]`);
      const match =
        [...candidates].find((element) => element.closest('[data-social-section]')?.dataset.socialSection === place.focus.section) ??
        candidates[0];
      match?.focus({ preventScroll: true });
    }
  }

  // ---- drawing ----

  function button(label, { focusKey, primary = false, onClick, disabled = false, extraClass = '', title }) {
    const element = buildElement('button', [
      ['type', 'button'],
      ['class', `v2-button${primary ? ' v2-button-primary' : ''}${extraClass ? ` ${extraClass}` : ''}`],
      ['data-social-focus-key', focusKey],
      ['title', title],
      ['disabled', disabled || Boolean(state.busy)],
    ], [label]);
    if (onClick) actions.set(element, onClick);
    return element;
  }

  function noteFor(key) {
    return state.note?.key === key ? buildElement('p', [['class', 'social-action-note'], ['role', 'status'], ['text', state.note.text]]) : null;
  }

  // Brings the nodes under `live` to what `fresh` holds, touching only what
  // differs. The directory lists keep their rows: fillList draws those.
  function bringUp(live, fresh, childrenOnly = false) {
    morphdom(live, fresh, {
      childrenOnly,
      getNodeKey: nodeKey,
      onBeforeElUpdated(from, to) {
        if (actions.has(to)) actions.set(from, actions.get(to));
        else actions.delete(from);
        return true;
      },
      onBeforeElChildrenUpdated: (from) => !isDirectoryList(from),
    });
  }

  // Sets a style or attribute only when it changes, so an unchanged row
  // queues no work for the page.
  function setStyle(element, name, value) {
    if (element.style[name] !== value) element.style[name] = value;
  }
  function setAttribute(element, name, value) {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
  }

  // A row from the cache when its content is the same as last time; a
  // changed row keeps its node and takes the differences of a fresh one.
  function cached(next, key, signature, build, place) {
    const hit = rows.get(key);
    let entry = hit;
    if (!hit || hit.signature !== signature) {
      const fresh = build();
      place(fresh);
      if (hit) bringUp(hit.element, fresh);
      entry = { signature, element: hit ? hit.element : fresh };
    }
    place(entry.element);
    next.set(key, entry);
    return entry.element;
  }

  // A directory list of `entries` ([id, key, signature, build] per row, the
  // signature a function, asked only of the rows drawn): empty now, its
  // spacer and rows once it is in the page (fillList).
  function directoryList(name, entries) {
    windowed.set(name, entries);
    return buildElement('ul', [['class', 'social-directory-list'], ['data-social-list', name]]);
  }

  // The list's scroll draws the rows it brings into view; one listener per
  // list node, which stays across drawings.
  const scrolling = new WeakSet();
  function followScroll(name, list) {
    if (scrolling.has(list)) return;
    scrolling.add(list);
    let scheduled = false;
    list.addEventListener('scroll', () => {
      if (scheduled) return;
      scheduled = true;
      requestAnimationFrame(() => {
        scheduled = false;
        const entries = windowed.get(name);
        if (!state.disposed && entries && entries.length > wholeListRows) fillList(name, list, entries, focusedPlace(), rows);
      });
    }, { passive: true });
  }

  function focusedPlace() {
    const focused = document.activeElement;
    const target = focused && container.contains(focused) ? focused.closest('[data-social-focus-key]') : null;
    return target ? { key: target.dataset.socialFocusKey, section: target.closest('[data-social-section]')?.dataset.socialSection } : null;
  }

  // Draws the rows of one list that its scroll view shows, a few beyond
  // each end, and the row of the focused control; rows drawn already stay
  // where they are in the page, so a focused one keeps its focus. The rows
  // come from the cache and go into `store`. The spacer under the rows is
  // as tall as all of them, so the reader's offset can be put back.
  function fillList(name, list, entries, focus, store) {
    if (!list.isConnected) return;
    followScroll(name, list);
    let spacer = list.firstElementChild?.classList.contains('social-list-spacer') ? list.firstElementChild : null;
    if (!entries.length) {
      if (list.firstChild) list.replaceChildren();
      return;
    }
    if (!spacer) {
      spacer = buildElement('li', [['class', 'social-list-spacer'], ['aria-hidden', 'true']]);
      list.prepend(spacer);
    }
    const pitch = rowPitch || defaultRowPitch;
    setStyle(spacer, 'height', `${entries.length * pitch - 2}px`);
    const whole = entries.length <= wholeListRows;
    const top = whole ? 0 : list.scrollTop;
    const first = whole ? 0 : Math.max(0, Math.floor(top / pitch) - overscanRows);
    const last = whole ? entries.length : Math.min(entries.length, Math.ceil((top + Math.max(list.clientHeight, pitch)) / pitch) + overscanRows);
    const wanted = new Set();
    for (let i = first; i < last; i += 1) wanted.add(i);
    const focusId = focus?.key?.includes(':') ? focus.key.slice(focus.key.indexOf(':') + 1) : null;
    if (focusId !== null && list.closest('[data-social-section]')?.dataset.socialSection === focus.section) {
      const at = entries.findIndex(([id]) => id === focusId);
      if (at >= 0) wanted.add(at);
    }
    const drawn = [...wanted].sort((a, b) => a - b).map((i) => {
      const [, key, signature, build] = entries[i];
      return cached(store, key, signature(), build, (element) => {
        setStyle(element, 'top', `${i * pitch}px`);
        setAttribute(element, 'aria-posinset', String(i + 1));
        setAttribute(element, 'aria-setsize', String(entries.length));
      });
    });
    const keep = new Set(drawn);
    for (const child of [...list.children]) if (child !== spacer && !keep.has(child)) child.remove();
    let cursor = spacer.nextSibling;
    for (const element of drawn) {
      if (element === cursor) cursor = cursor.nextSibling;
      else list.insertBefore(element, cursor);
    }
    if (!rowPitch && drawn.length) {
      const height = drawn[0].getBoundingClientRect().height;
      if (height > 0) {
        rowPitch = Math.round(height) + 2;
        if (rowPitch !== pitch) fillList(name, list, entries, focus, store);
      }
    }
  }

  function fillLists(focus, store) {
    for (const list of container.querySelectorAll('.social-directory-list[data-social-list]')) {
      const entries = windowed.get(list.dataset.socialList);
      if (entries) fillList(list.dataset.socialList, list, entries, focus, store);
    }
  }

  function header() {
    const children = [
      buildElement('div', [['class', 'social-heading']], [
        buildElement('p', [['class', 'social-eyebrow'], ['text', 'SQUAD']]),
        buildElement('h2', [['class', 'social-title'], ['text', 'Players']]),
      ]),
    ];
    if (mode !== 'popout') {
      const opened = state.windowOpened;
      const pop = button('', {
        focusKey: 'popout',
        extraClass: 'social-popout-button',
        title: opened ? 'Focus the separate Players window' : 'Open Players in a separate window',
        onClick: () => {
          const again = state.windowOpened;
          runAction(
            'popout',
            async () => {
              const answer = await socialClient.openPlayersWindow();
              state.windowOpened = true;
              return answer;
            },
            again
              ? { pending: 'Focusing the Players window…', done: 'Players window focused.' }
              : { pending: 'Opening the Players window…', done: 'Players window opened.' },
          );
        },
      });
      pop.append(popoutGlyph(), buildElement('span', [['text', opened ? 'Show window' : 'Pop out']]));
      children.push(pop);
    }
    return [buildElement('header', [['class', 'social-header']], children), noteFor('popout')];
  }

  function ownStatus() {
    const view = state.view;
    const discovery = view.discovery === 'visible' ? 'visible' : 'invisible';
    const status = view.status === 'in_squad' ? 'in_squad' : 'available';
    const toggle = buildElement('button', [
      ['type', 'button'],
      ['role', 'switch'],
      ['aria-checked', discovery === 'visible' ? 'true' : 'false'],
      ['aria-label', 'Show me to other Roost players'],
      ['class', `social-visibility social-visibility-switch is-${discovery}`],
      ['data-social-focus-key', 'visibility'],
      ['disabled', Boolean(state.busy)],
    ], [
      buildElement('span', [['class', 'social-switch-track'], ['aria-hidden', 'true']], [buildElement('span', [['class', 'social-switch-knob']])]),
      buildElement('span', [['class', 'social-switch-word'], ['text', discovery === 'visible' ? 'On' : 'Off']]),
    ]);
    actions.set(toggle, () => runAction('visibility', () => socialClient.setDiscovery(!listed())));
    return buildElement('section', [['class', 'social-controls social-own-status'], ['aria-label', 'Your TARNOCK ROOST status']], [
      buildElement('div', [['class', 'social-own-row']], [
        buildElement('div', [['class', 'social-own-copy']], [
          buildElement('h3', [['class', 'social-own-title'], ['text', 'Show me to other Roost players']]),
          buildElement('p', [
            ['class', 'social-note'],
            ['text', discovery === 'visible' ? 'Other players can see that you are on and invite you.' : 'You can browse privately. Other players cannot see you.'],
          ]),
        ]),
        toggle,
      ]),
      buildElement('div', [['class', `social-own-presence is-${status}`]], [
        buildElement('span', [['class', `social-dot${status === 'in_squad' ? ' roost-beat' : ''}`], ['aria-hidden', 'true']]),
        buildElement('span', [['class', 'social-own-state'], ['text', status === 'in_squad' ? 'You are in a squad.' : 'You are not in a squad.']]),
        buildElement('span', [['class', 'social-note'], ['text', 'Updates from your current Roost session']]),
      ]),
    ]);
  }

  function notice() {
    if (state.error) return buildElement('p', [['class', 'social-inline-error is-error'], ['role', 'alert'], ['text', state.error]]);
    const message = mapMessage(state.view.message);
    return message ? buildElement('p', [['class', 'social-inline-error'], ['role', 'status'], ['text', message]]) : null;
  }

  function section(key, title, count, note, body) {
    const collapsed = state.collapsed[key] === true;
    const bodyId = `social-section-body-${key}${mode === 'dock' ? '-dock' : ''}`;
    const toggle = buildElement('button', [
      ['type', 'button'],
      ['class', 'social-section-toggle'],
      ['aria-expanded', collapsed ? 'false' : 'true'],
      ['aria-controls', bodyId],
      ['data-social-focus-key', `section-toggle:${key}`],
    ], [chevron(), buildElement('span', [['class', 'social-section-title'], ['text', title]]), buildElement('span', [['class', 'social-count'], ['text', `(${count})`]])]);
    actions.set(toggle, () => {
      state.collapsed = { ...state.collapsed, [key]: !collapsed };
      writeStoredValue(collapsedKey, JSON.stringify(state.collapsed));
      render();
    });
    return buildElement('section', [['class', `social-section social-section-${key}${collapsed ? ' is-collapsed' : ''}`], ['data-social-section', key]], [
      buildElement('h3', [['class', 'social-section-heading']], [toggle]),
      buildElement('div', [['class', 'social-section-body'], ['id', bodyId], ['hidden', collapsed]], [note ? buildElement('p', [['class', 'social-note'], ['text', note]]) : null, ...body]),
    ]);
  }

  function statusLine(page, emptyText) {
    const status = listStatus(page, emptyText);
    return status ? buildElement('p', [['class', `social-state${status.error ? ' is-error' : ''}`], ['text', status.text]]) : null;
  }

  function nameBlock(name, id, repeated) {
    return buildElement('span', [['class', 'social-name-block']], [
      buildElement('span', [['class', 'social-name'], ['text', String(name ?? '') || 'Unnamed player']]),
      isRepeated(repeated, name) ? buildElement('span', [['class', 'social-row-ident'], ['text', identityHint(id)]]) : null,
    ]);
  }

  function friendRow(friend, { stale, repeated }) {
    const klass = friendClass(friend, stale);
    const game = friend.game ? (stale ? `Last known: ${friend.game}` : friend.game) : '';
    const meta = [steamLabel(friend, stale), appLabel(friend.appOnline, friend.appStatus, stale), game].filter(Boolean).join(' · ');
    const blocked = friendInviteBlock(friend, { listed: listed(), stale });
    const reasonId = `social-reason-${mode}-friend-${friend.id}`;
    const inviteButton = button('Invite', {
      focusKey: `friend-invite:${friend.id}`,
      primary: true,
      disabled: Boolean(blocked),
      title: blocked || 'Invite this friend to your current room',
      onClick: () => invite(friend.id),
    });
    inviteButton.setAttribute('aria-describedby', reasonId);
    return buildElement('li', [['class', 'social-player social-friend'], ['tabindex', '-1'], ['data-social-focus-key', `friend-row:${friend.id}`]], [
      avatar(friend.name, friend.avatar),
      buildElement('span', [['class', 'social-row-main']], [
        nameBlock(friend.name, friend.id, repeated),
        buildElement('span', [['class', `social-row-meta social-status social-steam-state social-app-state is-${klass}`]], [
          buildElement('span', [['class', 'social-dot'], ['aria-hidden', 'true']]),
          buildElement('span', [['text', meta]]),
        ]),
      ]),
      inviteButton,
      buildElement('span', [['class', 'sr-only'], ['id', reasonId], ['text', blocked || 'Invite this friend to your current room']]),
    ]);
  }

  function playerRow(player, { stale, repeated }) {
    const klass = playerClass(player, stale);
    const invitable = !stale && player.online && player.status === 'available';
    return buildElement('li', [['class', 'social-player'], ['tabindex', '-1'], ['data-social-focus-key', `player-row:${player.id}`]], [
      avatar(player.name, player.avatar),
      buildElement('span', [['class', 'social-row-main']], [
        nameBlock(player.name, player.id, repeated),
        buildElement('span', [['class', `social-row-meta social-status is-${klass}`]], [
          buildElement('span', [['class', 'social-dot'], ['aria-hidden', 'true']]),
          buildElement('span', [['text', appLabel(player.online, player.status, stale)]]),
        ]),
      ]),
      invitable
        ? button('Invite', {
            focusKey: `player-invite:${player.id}`,
            primary: true,
            disabled: !listed(),
            title: listed() ? 'Invite to your current room' : 'Set your presence to Listed before inviting',
            onClick: () => invite(player.id),
          })
        : null,
    ]);
  }

  function inviteRow(item, box, now) {
    const other = box === 'incoming' ? item.sender : item.recipient;
    const actions = [];
    const revision = Number(item.revision);
    if (box === 'incoming' && item.status === 'pending') {
      actions.push(
        button('Accept', { focusKey: `invite-accept:${item.id}`, primary: true, onClick: () => runAction(`accept-${item.id}`, () => socialClient.decideInvite(item.id, 'accepted', revision)) }),
        button('Decline', { focusKey: `invite-decline:${item.id}`, onClick: () => runAction(`decline-${item.id}`, () => socialClient.decideInvite(item.id, 'declined', revision)) }),
      );
    } else if (box === 'incoming' && item.status === 'accepted' && item.roomCode) {
      const joined = state.joined.has(item.id);
      actions.push(
        button(joined ? 'Joined' : 'Join room', {
          focusKey: `invite-join:${item.id}`,
          primary: !joined,
          disabled: joined,
          onClick: () =>
            runAction(`join-${item.id}`, async (commit) => {
              const answer = await socialClient.joinInvite(item.id, revision);
              commit(() => state.joined.add(item.id));
              return answer;
            }),
        }),
      );
    } else if (box === 'outgoing' && item.status === 'pending') {
      actions.push(button('Cancel', { focusKey: `invite-revoke:${item.id}`, onClick: () => runAction(`revoke-${item.id}`, () => socialClient.revokeInvite(item.id, revision)) }));
    }
    return buildElement('li', [['class', `social-invite is-${String(item.status ?? '').replace(/[^a-z_]/g, '')}`], ['data-social-key', `${box}:${item.id}`]], [
      avatar(other?.name, other?.avatar),
      buildElement('span', [['class', 'social-row-main']], [
        buildElement('span', [['class', 'social-name'], ['text', String(other?.name ?? '') || 'Unnamed player']]),
        buildElement('span', [['class', 'social-row-meta'], ['text', inviteLine(item, now)]]),
      ]),
      actions.length ? buildElement('span', [['class', 'social-row-actions']], actions) : null,
    ]);
  }

  function loadMore(onClick) {
    return button('Load more', { focusKey: 'load-more', extraClass: 'social-load-more', onClick });
  }

  function friendsSection() {
    const page = shownPage(state.view, shownFriends(state.view), sortFriends);
    const stale = isStale(page);
    const friends = page.items;
    const repeated = repeatedNames(friends);
    const body = [statusLine(page, 'No Steam friends are listed.')];
    if (['private', 'unavailable', 'error', 'stale'].includes(page.state)) {
      if (page.state === 'private') {
        body.push(buildElement('p', [['class', 'social-hint'], ['text', 'In Steam: Profile, Edit Profile, Privacy Settings, set Friends List to Public, then refresh.']]));
      }
      body.push(
        button('Refresh friends', {
          focusKey: 'refresh-friends',
          extraClass: 'social-refresh',
          onClick: () =>
            runAction('refresh-friends', () => socialClient.refreshFriends(), {
              pending: 'Refreshing your Steam friend list…',
              done: (view) => (view?.friendsVisible === false ? 'Steam still reports your friend list as private.' : 'Friend list refreshed.'),
            }),
        }),
        noteFor('refresh-friends'),
      );
    }
    if (stale) body.push(buildElement('p', [['class', 'social-stale-note'], ['text', staleNote(page, 'Steam friend data')]]));
    const busy = Boolean(state.busy);
    const list = directoryList('friends', friends.map((friend) => [
      String(friend.id),
      `friend:${friend.id}`,
      () => JSON.stringify([friend, stale, listed(), busy, isRepeated(repeated, friend.name)]),
      () => friendRow(friend, { stale, repeated }),
    ]));
    return { section: section('friends', 'Steam friends', friends.length, 'Your Steam friend list, with TARNOCK ROOST presence when available.', [...body.filter(Boolean), list]), friends };
  }

  function rosterSection(friendsShown) {
    const page = shownPage(state.view, pageOf(state.view, 'roster'), (items) => shownRoster(items, friendsShown));
    const stale = isStale(page);
    const players = page.items;
    const repeated = repeatedNames(players);
    const busy = Boolean(state.busy);
    const body = [statusLine(page, 'No other app players are available.')];
    if (stale) body.push(buildElement('p', [['class', 'social-stale-note'], ['text', staleNote(page, 'app player presence')]]));
    body.push(directoryList('other', players.map((player) => [
      String(player.id),
      `player:${player.id}`,
      () => JSON.stringify([player, stale, listed(), busy, isRepeated(repeated, player.name)]),
      () => playerRow(player, { stale, repeated }),
    ])));
    if (page.nextCursor) body.push(loadMore(() => runAction('more', () => socialClient.listRoster(page.nextCursor))));
    return section('roster', 'Other app players', players.length, 'TARNOCK ROOST players outside your Steam friends list.', body.filter(Boolean));
  }

  function inviteSection(box, title, emptyText, now) {
    const page = pageOf(state.view, box);
    const items = collapseDeadInvites(page.items, box);
    const body = [statusLine(page, emptyText)];
    body.push(buildElement('ul', [['class', 'social-invite-list'], ['data-social-list', box]], items.map((item) => inviteRow(item, box, now))));
    if (page.nextCursor) body.push(loadMore(() => runAction('more', () => socialClient.listInvites(box, page.nextCursor))));
    return section(box, title, items.length, null, body.filter(Boolean));
  }

  function signedOutPanel() {
    const ghosts = [62, 45, 70, 38, 56, 48, 66, 41, 58].map((width, index) => {
      const bar = buildElement('span', [['class', 'roost-ghost-bar']]);
      bar.style.width = `${width}%`;
      return buildElement('div', [['class', 'roost-ghost-row']], [
        buildElement('span', [['class', `roost-ghost-dot${index % 2 === 0 ? ' is-online' : ''}`]]),
        bar,
        buildElement('span', [['class', 'roost-ghost-stub']]),
      ]);
    });
    const connect = buildElement('button', [
      ['type', 'button'],
      ['class', 'v2-button v2-button-primary roost-state-action'],
      ['data-social-focus-key', 'signin'],
    ], ['Connect Steam']);
    actions.set(connect, () => {
      if (typeof options.signIn === 'function') {
        // The sign-in answers a session, not a view; the view follows as an event.
        runAction('signin', async () => {
          await options.signIn();
        });
      }
      else window.dispatchEvent(new CustomEvent('tarnock:account-request'));
    });
    return buildElement('div', [['class', 'social-signin-card roost-signed-out-hero']], [
      buildElement('div', [['class', 'roost-ghost-roster roost-shimmer-once'], ['aria-hidden', 'true'], ['inert', true]], ghosts),
      buildElement('div', [['class', 'roost-state is-signed-out'], ['role', 'status']], [
        signInMark(),
        buildElement('h2', [['class', 'roost-state-title'], ['text', "See who's on"]]),
        buildElement('p', [['class', 'roost-state-body'], ['text', 'Available, In squad or Invisible — your own state is yours to set.']]),
        connect,
        buildElement('p', [['class', 'roost-state-note'], ['text', 'Joining a room by code works without signing in.']]),
      ]),
    ]);
  }

  function panel() {
    const view = state.view;
    if (!view) return [buildElement('p', [['class', 'social-state'], ['text', state.error || 'Loading players…']])];
    if (!view.signedIn && !hasContent(view)) return [signedOutPanel()];
    const now = serviceNow();
    const own = ownStatus();
    const line = notice();
    const { section: friends, friends: friendsShown } = friendsSection();
    const roster = rosterSection(friendsShown);
    const incoming = inviteSection('incoming', 'Invitations', 'No invitations waiting.', now);
    const outgoing = inviteSection('outgoing', 'Sent', 'No invitations sent.', now);
    if (mode === 'page') {
      return [
        buildElement('div', [['class', 'social-page-layout']], [
          buildElement('div', [['class', 'social-page-directory']], [friends, roster]),
          buildElement('aside', [['class', 'social-page-side']], [own, line, incoming, outgoing]),
        ]),
      ];
    }
    return [own, line, friends, roster, incoming, outgoing];
  }

  function render() {
    if (state.disposed) return;
    if (hidden()) {
      deferred = true;
      return;
    }
    deferred = false;
    const place = capturePlace();
    const next = new Map();
    windowed = new Map();
    const fresh = document.createElement(container.tagName);
    fresh.append(...[...header(), ...panel()].filter(Boolean));
    bringUp(container, fresh, true);
    restorePlace(place, next);
    rows = next;
    if (state.view) state.renderedGeneration = Number(state.view.accountGeneration);
    state.drawnKey = shownKey();
    setAttribute(container, 'aria-busy', state.busy ? 'true' : 'false');
  }

  // ---- the mount ----

  // The closed dock draws nothing; the view it took meanwhile is drawn in
  // the first frame of its opening.
  let deferred = false;
  const hidden = () => mode === 'dock' && container.inert === true;
  const drawDeferred = () => {
    if (deferred && !hidden()) render();
  };
  const opening = typeof MutationObserver === 'function' && mode === 'dock'
    ? new MutationObserver(() => {
      if (deferred && !hidden()) requestAnimationFrame(drawDeferred);
    })
    : null;
  opening?.observe(container, { attributes: true, attributeFilter: ['inert'] });

  Promise.resolve()
    .then(() =>
      socialClient.subscribe(onView),
    )
    .then(
      (stop) => {
        if (state.disposed) stop?.();
        else unsubscribe = stop;
      },
      (error) => {
        if (state.disposed) return;
        state.error = failureText(error);
        render();
      },
    );
  render();
  runAction('initial', () => socialClient.snapshot());

  return () => {
    if (state.disposed) return;
    state.disposed = true;
    opening?.disconnect();
    if (typeof unsubscribe === 'function') unsubscribe();
    rows = new Map();
    windowed = new Map();
    container.removeEventListener('click', clicked);
    container.replaceChildren();
    container.removeAttribute('aria-busy');
    container.classList.remove('social-root', `social-${mode}`);
  };
}
