// What the start reads before the bootstrap: the boot settings (tile base,
// name, saved room), the fallback bootstrap used outside the desktop app,
// and the shell settings handed to every page.
import { serviceOrigin } from './flows-origin.js';

const withoutTrailingSlash = (text) => text.replace(/\/$/, '');
const nonEmptyText = (value) => typeof value === 'string' && value !== '';

// A custom scheme (such as the tile scheme) becomes the web view's address
// for that scheme.
export function schemeAddress(scheme, { convert, userAgent }) {
  if (typeof convert === 'function') return withoutTrailingSlash(String(convert('', scheme)));
  if (/Windows/.test(userAgent ?? '')) return `http://${scheme}.localhost`;
  return `${scheme}://localhost`;
}

export function settingsTileBase(value, environment) {
  let scheme;
  try {
    scheme = new URL(value).protocol.slice(0, -1);
  } catch {
    scheme = null;
  }
  if (scheme === null || scheme === 'http' || scheme === 'https') return withoutTrailingSlash(value);
  return withoutTrailingSlash(schemeAddress(scheme, environment));
}

export function initialTileBase({ globalBase, location, origin = serviceOrigin() }) {
  if (nonEmptyText(globalBase)) return withoutTrailingSlash(globalBase);
  if (location && (location.protocol === 'http:' || location.protocol === 'https:')) return location.origin;
  return origin;
}

// `environment`: {globalBase, location, convert, userAgent, storedName,
// readSettings (async; answers the native settings or undefined)}.
export async function readBootSettings(environment) {
  const boot = {
    tileBase: initialTileBase(environment),
    name: nonEmptyText(environment.storedName) ? environment.storedName : '',
    room: null,
  };
  const settings = await environment.readSettings();
  if (settings && typeof settings === 'object') {
    if (nonEmptyText(settings.tileBase)) boot.tileBase = settingsTileBase(settings.tileBase, environment);
    if (nonEmptyText(settings.name)) boot.name = settings.name;
    boot.room = settings.room ?? null;
  }
  return boot;
}

export function fallbackBootstrap(boot, systemReducedMotion) {
  return {
    apiVersion: 2,
    session: { signedIn: false, accountGeneration: 0, account: null },
    settings: {
      revision: 0,
      callsign: boot.name,
      unitName: '',
      inkIndex: 0,
      reducedMotion: Boolean(systemReducedMotion),
      presenceOptIn: false,
      overlayOpacity: 1,
      clickThrough: false,
      hotkeys: { toggleOverlay: '', clickThrough: '', opacityCycle: '' },
    },
    catalog: {
      state: 'ready',
      generatedAt: '2026-09-07',
      itemCount: 531,
      source: 'Bundled renderer preview',
      message: null,
    },
    activeBuilderId: null,
    roomGeneration: 0,
    capabilities: { overlay: false, globalHotkeys: false, playersWindow: false },
  };
}

const firstNonEmpty = (...values) => values.find(nonEmptyText) ?? '';

export function buildShellSettings(boot, bootstrap) {
  return {
    tileBase: boot.tileBase,
    name: firstNonEmpty(bootstrap.settings?.callsign, bootstrap.session?.account?.name, boot.name),
    unitName: typeof bootstrap.settings?.unitName === 'string' ? bootstrap.settings.unitName : '',
    room: boot.room,
  };
}

const ROOM_CODE = /^[A-Z0-9]{6}$/;

// Join requests from the native side: one join at a time; requests that
// arrive meanwhile are dropped.
export function createJoinRequests({ join, callsign, navigate, report }) {
  let running = false;
  return function handle(payload) {
    if (!payload || typeof payload.code !== 'string') return;
    const code = payload.code.trim().toUpperCase();
    if (!ROOM_CODE.test(code) || running) return;
    running = true;
    Promise.resolve()
      .then(() => join(code, String(callsign() ?? '').trim()))
      .then(
        () => navigate('room'),
        (error) => report(error),
      )
      .finally(() => {
        running = false;
      });
  };
}
