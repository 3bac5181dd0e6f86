// The main window's frame: window chrome, the rail with its groups, the top
// bar, the result bar, and the stage the pages draw into.
import { buildElement, iconSvg } from '../dom.js';
import { watchPageHidden } from './motion-policy.js';
import { NAV_GROUPS, parseOpenGroups, routeGroupId, routeGroupLabel, routeTitle } from './routes.js';
import { readStoredValue, writeStoredValue } from './storage.js';
import { buildWindowChrome } from './window-chrome.js';

const navGroupsKey = 'bastion.navGroups';
const resultMarks = { error: '!', pending: '…', success: '✓' };
const successLingerMs = 6000;

function navButton(route, label, extraClass = '') {
  return buildElement('button', [
    ['class', `v2-nav-item${extraClass}`],
    ['type', 'button'],
    ['data-route', route],
    ['text', label],
  ]);
}

function iconButton(icon, label) {
  return buildElement('button', [['class', 'v2-icon-button'], ['type', 'button'], ['aria-label', label]], [iconSvg(icon)]);
}

// The result bar: any module shows a notice through `tarnock:result`. It
// floats over the top bar's middle, where only the crumb is, so showing or
// hiding it moves nothing and covers no control of the bar; where that
// middle is too narrow to read in, it hangs under the bar over the page.
function buildResultBar() {
  const mark = buildElement('span', [['class', 'v2-result-mark'], ['aria-hidden', 'true']]);
  const text = buildElement('span', [['class', 'v2-result-text']]);
  const dismiss = buildElement('button', [['class', 'v2-result-dismiss'], ['type', 'button'], ['text', 'Dismiss']]);
  const bar = buildElement('div', [['class', 'v2-result-bar'], ['role', 'status'], ['aria-live', 'polite'], ['hidden', true]], [
    mark,
    text,
    dismiss,
  ]);
  let timer = null;
  const stopTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const hide = () => {
    stopTimer();
    bar.hidden = true;
  };
  dismiss.addEventListener('click', hide);
  const show = (detail) => {
    const message = detail && typeof detail.message === 'string' ? detail.message : '';
    if (!message.trim()) return;
    const kind = detail.kind === 'error' || detail.kind === 'pending' ? detail.kind : 'success';
    stopTimer();
    text.textContent = message;
    text.title = message;
    bar.setAttribute('data-kind', kind);
    mark.textContent = resultMarks[kind];
    bar.hidden = false;
    if (kind === 'success') {
      timer = setTimeout(() => {
        timer = null;
        if (text.textContent === message) bar.hidden = true;
      }, successLingerMs);
    }
  };
  return { bar, show, stop: stopTimer };
}

// The frame that index.html draws beside the root before any module runs;
// whatever the shell draws into the root takes its place.
export function removeStaticFrame(root) {
  root.ownerDocument?.querySelector?.('[data-static-frame]')?.remove();
}

export function buildShellFrame(root, shellSettings, navigate, parts = {}) {
  let currentRoute = null;
  let leaveGuard = null;
  // Open groups in the order the user opened them, oldest first.
  let remembered = parseOpenGroups(readStoredValue(navGroupsKey));
  const autoClosed = new Set();

  // The set goes to local storage as soon as a group joins or leaves it. A
  // route that only re-opens a group the frame had closed to make room moves
  // it to the end, which a tour of the routes does on every change: that
  // order is stored when the window is put away, so the tour writes nothing.
  let storedText = readStoredValue(navGroupsKey);
  let orderUnsaved = false;
  const saveRemembered = () => {
    orderUnsaved = false;
    const text = remembered.join(',');
    if (text === storedText) return;
    storedText = text;
    writeStoredValue(navGroupsKey, text);
  };
  const saveOrderLater = () => {
    orderUnsaved = true;
  };
  const onPageHide = () => {
    if (orderUnsaved) saveRemembered();
  };
  const onPutAway = () => {
    if (document.visibilityState === 'hidden') onPageHide();
  };
  const remember = (id) => {
    remembered = [...remembered.filter((g) => g !== id), id];
  };
  const forget = (id) => {
    remembered = remembered.filter((g) => g !== id);
  };
  const expectedOpen = (id) => remembered.includes(id) && !autoClosed.has(id);

  const go = (route) => () => navigate(route);

  // The rail.
  const wordmark = buildElement('button', [['class', 'v2-wordmark'], ['type', 'button'], ['aria-label', 'Go to Roost']], [
    buildElement('img', [['src', '/tarnock-roost-84.png'], ['width', '42'], ['height', '42'], ['alt', '']]),
    buildElement('span', [['class', 'v2-wordmark-copy']], [
      buildElement('strong', [['text', 'TARNOCK']]),
      buildElement('small', [['text', 'ROOST']]),
    ]),
  ]);
  wordmark.addEventListener('click', go('home'));

  const groupElements = new Map();
  const itemElements = new Map();
  const nav = buildElement('nav', [['class', 'v2-nav']]);
  for (const group of NAV_GROUPS) {
    const items = buildElement('div', [['class', 'v2-nav-items']]);
    for (const item of group.items) {
      const button = navButton(item.route, item.label);
      button.addEventListener('click', go(item.route));
      itemElements.set(item.route, button);
      items.append(button);
    }
    const details = buildElement('details', [['class', 'v2-nav-group'], ['data-group', group.id]], [
      buildElement('summary', [], [buildElement('span', [['text', group.label]]), iconSvg('chevron')]),
      items,
    ]);
    details.open = expectedOpen(group.id);
    details.addEventListener('toggle', () => {
      if (details.open === expectedOpen(group.id)) return;
      autoClosed.delete(group.id);
      if (details.open) remember(group.id);
      else forget(group.id);
      saveRemembered();
      if (details.open) fitRail();
    });
    groupElements.set(group.id, details);
    nav.append(details);
  }
  const foot = buildElement('div', [['class', 'v2-nav-foot']]);
  for (const [route, label] of [['settings', 'Settings'], ['about', 'About']]) {
    const button = navButton(route, label, ' v2-nav-foot-item');
    button.addEventListener('click', go(route));
    itemElements.set(route, button);
    foot.append(button);
  }
  const rail = buildElement('aside', [['class', 'v2-rail'], ['aria-label', 'Primary navigation']], [wordmark, nav, foot]);

  // The main column.
  const back = iconButton('back', 'Go back');
  back.addEventListener('click', () => window.history.back());
  const home = iconButton('home', 'Go to Roost');
  home.addEventListener('click', go('home'));
  const crumbGroup = buildElement('span', [['data-route-group', true], ['text', 'ROOST']]);
  const crumbTitle = buildElement('strong', [['data-route-title', true], ['text', 'Roost']]);
  const result = buildResultBar();
  const topbar = buildElement('header', [['class', 'v2-topbar']], [
    back,
    home,
    buildElement('div', [['class', 'v2-top-middle']], [
      buildElement('div', [['class', 'v2-crumb']], [crumbGroup, crumbTitle]),
      buildElement('div', [['class', 'v2-top-spacer']]),
      result.bar,
    ]),
    ...(parts.topbarItems ?? []),
  ]);
  // The page's static frame keeps its home skeleton on the stage until the
  // first page draws, so the start shows no empty stage in between.
  const staticHome = root.ownerDocument?.querySelector?.('[data-static-frame] [data-static-home]') ?? null;
  const stage = buildElement('main', [['class', 'v2-stage'], ['tabindex', '-1']], staticHome ? [staticHome] : []);
  // The Players dock starts closed: out of the tab order and hidden from
  // assistive technology until the Players panel opens it.
  const dock = buildElement('aside', [
    ['class', 'v2-social-dock'],
    ['id', 'tarnock-players-dock'],
    ['aria-label', 'Players'],
    ['data-experience-players', true],
    ['inert', true],
    ['aria-hidden', 'true'],
  ]);
  const main = buildElement('div', [['class', 'v2-main']], [
    topbar,
    buildElement('div', [['class', 'v2-body']], [stage, dock]),
  ]);
  const chrome = buildWindowChrome('main');
  const shellRoot = buildElement('div', [['class', 'v2-shell']], [chrome, rail, main]);
  const liveRegion = buildElement('div', [['class', 'sr-only'], ['aria-live', 'polite'], ['data-live-region', true]]);
  root.replaceChildren(shellRoot, ...(parts.updateSheet ? [parts.updateSheet] : []), liveRegion);
  removeStaticFrame(root);

  // Closes the oldest remembered groups, one at a time, until the list fits;
  // the current route's group always stays open.
  function fitRail() {
    if (!nav.isConnected) return;
    for (const id of autoClosed) {
      const details = groupElements.get(id);
      if (details && remembered.includes(id)) details.open = true;
    }
    autoClosed.clear();
    const keep = routeGroupId(currentRoute);
    const candidates = remembered.filter((id) => id !== keep);
    const overflows = () => nav.scrollHeight - nav.clientHeight > 1;
    while (candidates.length && overflows()) {
      const id = candidates.shift();
      const details = groupElements.get(id);
      if (!details?.open) continue;
      details.open = false;
      autoClosed.add(id);
    }
  }

  function setRouteTitle(title) {
    const text = (typeof title === 'string' && title) || routeTitle(currentRoute) || 'Roost';
    crumbTitle.textContent = text;
    document.title = `${text} · TARNOCK ROOST`;
  }

  function setRoute(route) {
    currentRoute = route;
    parts.beforeRoute?.(route);
    leaveGuard = null;
    for (const element of shellRoot.querySelectorAll('[data-route]')) {
      const selected = element.getAttribute('data-route') === route;
      element.classList.toggle('is-selected', selected);
      if (selected) element.setAttribute('aria-current', 'page');
      else element.removeAttribute('aria-current');
    }
    const groupId = routeGroupId(route);
    const details = groupId ? groupElements.get(groupId) : null;
    if (details && !details.open) {
      autoClosed.delete(groupId);
      const joins = !remembered.includes(groupId);
      remember(groupId);
      if (joins) saveRemembered();
      else saveOrderLater();
      details.open = true;
    }
    fitRail();
    itemElements.get(route)?.scrollIntoView?.({ block: 'nearest' });
    setRouteTitle(null);
    crumbGroup.textContent = routeGroupLabel(route).toUpperCase();
    parts.onRoute?.(route);
    shellRoot.setAttribute('data-route', route);
  }

  const onResult = (event) => result.show(event.detail);
  const onResize = () => fitRail();
  window.addEventListener('tarnock:result', onResult);
  window.addEventListener('resize', onResize);
  document.addEventListener('visibilitychange', onPutAway);
  window.addEventListener('pagehide', onPageHide);
  const stopHiddenWatch = watchPageHidden();

  let destroyed = false;
  return {
    shellRoot,
    topbar,
    stage,
    dock,
    setRoute,
    setRouteTitle,
    registerLeaveGuard(guard) {
      leaveGuard = typeof guard === 'function' ? guard : null;
    },
    async confirmLeave() {
      return leaveGuard ? leaveGuard() : true;
    },
    fitRail,
    destroy() {
      if (destroyed) return;
      destroyed = true;
      parts.onDestroy?.();
      window.removeEventListener('tarnock:result', onResult);
      window.removeEventListener('resize', onResize);
      document.removeEventListener('visibilitychange', onPutAway);
      window.removeEventListener('pagehide', onPageHide);
      onPageHide();
      result.stop();
      stopHiddenWatch();
      chrome.disposeWindowChrome();
      root.replaceChildren();
    },
  };
}
