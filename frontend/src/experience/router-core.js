// Routing between the pages named in the address's hash. Every navigation
// takes a number; each wait is followed by a check, so only the newest one
// touches the stage, and a page that finishes mounting after it was
// superseded is disposed at once.
import { setReducedMotion } from './motion-policy.js';
import { pageModuleOf, readRoute, routeTitle } from './routes.js';

// How each page module is mounted; the argument lists are the pages' own.
const mountCalls = {
  home: ['renderHome', (host, { context }) => [host, context]],
  armory: ['renderArmory', (host, { context }) => [host, context]],
  equipment: ['renderEquipment', (host, { context }) => [host, context]],
  'game-servers': ['mountGameServers', (host) => [host]],
  intelligence: ['renderIntelligence', (host, { context }) => [host, context]],
  operations: ['renderOperations', (host, { context }) => [host, context]],
  loadouts: ['renderLoadouts', (host, { context }) => [host, context]],
  'squad-finder': ['mountSquadFinder', (host, { clients }) => [host, clients.squadPostClient]],
  players: ['mountPlayers', (host, { clients }) => [host, clients.socialClient, { mode: 'page' }]],
  'game-account': ['mountGameAccount', (host) => [host]],
};
const settingsMount = ['renderSettings', (host, { context, settings, onSaved }) => [host, settings, onSaved, context]];
const aboutMount = ['renderAbout', (host) => [host]];

export const notBuiltMessage = 'This workspace is not part of this build yet.';

function mountPage(name, route, page, host, env) {
  const [fn, args] = name === 'about' ? (route === 'settings' ? settingsMount : aboutMount) : mountCalls[name];
  if (!page || typeof page[fn] !== 'function') throw new Error(notBuiltMessage);
  return page[fn](...args(host, env));
}

// Whether the hash itself names `route` (an unknown hash shows home but does
// not name it).
function hashNames(hash, route) {
  let text = String(hash ?? '');
  if (text.startsWith('#')) text = text.slice(1);
  if (text.startsWith('/')) text = text.slice(1);
  return text.split(/[/?]/, 1)[0] === route;
}

function callDispose(dispose) {
  if (typeof dispose !== 'function') return;
  try {
    dispose();
  } catch (error) {
    console.error(error);
  }
}

function failureMessage(error) {
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message) return error.message;
  return 'This workspace could not be loaded.';
}

// options: location {getHash, setHash}, view {showLoading(title), createHost(),
// keepTyping(), showPage(host, kept), showError(message, retry), closeDialogs()}, loadModule(name),
// fetchRoomView(), shellSettings, bootstrap, clients, and
// onSettingsStored(listener), which tells of settings any page stored.
export function createRouterCore(options) {
  const { location, view, loadModule, fetchRoomView } = options;
  const shellSettings = options.shellSettings ?? {};
  const bootstrap = options.bootstrap ?? {};
  const clients = options.clients ?? {};
  let frame = options.frame ?? null;
  let navigation = 0;
  let shownNavigation = 0;
  let lastShown = null;
  let dispose = null;
  let activeRoom = null;
  let ignoreHashChanges = 0;

  function onSettingsSaved(newSettings) {
    bootstrap.settings = newSettings;
    setReducedMotion(Boolean(newSettings?.reducedMotion));
    shellSettings.name = newSettings?.callsign ?? '';
    shellSettings.unitName = newSettings?.unitName ?? '';
  }
  // A callsign saved from Home or the room dock reaches the settings page
  // the next time it opens, with the revision that save made.
  options.onSettingsStored?.(onSettingsSaved);

  function navigate(route) {
    if (hashNames(location.getHash(), route)) {
      return renderRoute();
    }
    location.setHash(`#/${route}`);
    return undefined;
  }

  // The context only acts while its page is the one shown, so a page that
  // was replaced cannot retitle or guard its successor.
  function buildContext(route, number) {
    const current = () => number === shownNavigation && frame;
    return {
      route,
      navigate,
      settings: shellSettings,
      activeRoom,
      setRouteTitle(title) {
        if (current()) frame.setRouteTitle(title);
      },
      registerLeaveGuard(guard) {
        if (current()) frame.registerLeaveGuard(guard);
      },
    };
  }

  function disposePage() {
    const current = dispose;
    dispose = null;
    callDispose(current);
  }

  async function renderRoute(force = false) {
    const route = readRoute(location.getHash());
    navigation += 1;
    const number = navigation;
    const superseded = () => number !== navigation;

    if (!force) {
      let allowed;
      try {
        allowed = await frame.confirmLeave();
      } catch (error) {
        // A guard that breaks keeps the page: unsaved work is not thrown away.
        console.error(error);
        allowed = false;
      }
      if (!allowed) {
        if (!superseded() && lastShown !== null && !hashNames(location.getHash(), lastShown)) {
          ignoreHashChanges = 1;
          location.setHash(`#/${lastShown}`);
        }
        return;
      }
    }
    if (superseded()) return;

    let room = activeRoom;
    if (route === 'home') {
      try {
        room = (await fetchRoomView()) ?? null;
      } catch {
        room = null;
      }
      if (superseded()) return;
    }

    // The same page drawn again (a session change) keeps what the user was
    // typing into it.
    const kept = force && route === lastShown ? (view.keepTyping?.() ?? null) : null;
    disposePage();
    view.closeDialogs();
    lastShown = route;
    shownNavigation = number;
    frame.setRoute(route);
    activeRoom = room;
    const context = buildContext(route, number);
    view.showLoading(routeTitle(route));

    try {
      const name = pageModuleOf(route);
      const page = await loadModule(name);
      if (superseded()) return;
      const host = view.createHost();
      const answered = await mountPage(name, route, page, host, {
        route,
        context,
        clients,
        settings: bootstrap.settings,
        onSaved: onSettingsSaved,
      });
      if (superseded()) {
        callDispose(answered);
        return;
      }
      dispose = typeof answered === 'function' ? answered : null;
      view.showPage(host, kept);
    } catch (error) {
      if (superseded()) return;
      console.error(error);
      view.showError(failureMessage(error), () => renderRoute());
    }
  }

  function handleHashChange() {
    if (ignoreHashChanges > 0) {
      ignoreHashChanges -= 1;
      return undefined;
    }
    return renderRoute();
  }

  return {
    navigate,
    renderRoute,
    handleHashChange,
    disposePage,
    attach(newFrame) {
      frame = newFrame;
    },
    currentRoute: () => lastShown,
  };
}
