// Answers of the native commands every page start needs, shaped as the
// program answers them for a fresh data folder. Each returns a new object, so
// a test may change its copy freely.

export function settingsSnapshot(overrides = {}) {
  return {
    revision: 1,
    callsign: '',
    unitName: '',
    inkIndex: 0,
    reducedMotion: false,
    presenceOptIn: false,
    overlayOpacity: 1,
    clickThrough: false,
    hotkeys: { toggleOverlay: 'F8', clickThrough: 'F7', opacityCycle: 'F6' },
    ...overrides,
  };
}

export function sessionView(overrides = {}) {
  return { signedIn: false, accountGeneration: 0, account: null, ...overrides };
}

export function signedInSession(overrides = {}) {
  return sessionView({
    signedIn: true,
    accountGeneration: 1,
    account: {
      id: '76561190000000001',
      name: 'Warden',
      avatarUrl: null,
      expiresAt: '2099-01-01T00:00:00Z',
    },
    ...overrides,
  });
}

export function bootstrapAnswer({ session, settings, ...rest } = {}) {
  return {
    apiVersion: 2,
    session: sessionView(session),
    settings: settingsSnapshot(settings),
    catalog: {
      state: 'ready',
      generatedAt: '2026-09-07',
      itemCount: 531,
      source: 'Bundled renderer preview',
      message: null,
    },
    activeBuilderId: null,
    capabilities: { overlay: true, globalHotkeys: true, playersWindow: true },
    roomGeneration: 0,
    ...rest,
  };
}

// The boot settings of `get_settings` (a fresh data folder's defaults).
export function bootSettings(overrides = {}) {
  return {
    wsBase: 'ws://127.0.0.1:8787',
    tileBase: 'tiles://',
    cid: '',
    name: '',
    unitName: '',
    inkIndex: 0,
    reducedMotion: false,
    presenceOptIn: false,
    presenceVisibility: null,
    revision: 1,
    hotkeys: { toggleOverlay: 'F8', clickThrough: 'F7', opacityCycle: 'F6' },
    overlayOpacity: 1,
    overlayRect: { x: 1380, y: 60, w: 520, h: 720 },
    clickThrough: false,
    configured: false,
    room: null,
    nativeSettingsImported: false,
    ...overrides,
  };
}

// A page of the social view, and the view itself (a signed-in, listed player
// with empty lists unless told otherwise).
export function socialPage(overrides = {}) {
  return { state: 'ready', items: [], nextCursor: null, message: null, ...overrides };
}

export function socialView(overrides = {}) {
  return {
    schemaVersion: 1,
    accountGeneration: 1,
    requestId: 1,
    signedIn: true,
    discovery: 'visible',
    status: 'available',
    friends: socialPage(),
    roster: socialPage(),
    incoming: socialPage(),
    outgoing: socialPage(),
    message: null,
    ...overrides,
  };
}

// The view of nobody signed in, as the native side answers a fresh start.
export function signedOutSocialView() {
  const idle = socialPage({ state: 'idle' });
  return socialView({
    accountGeneration: 0,
    requestId: 0,
    signedIn: false,
    discovery: 'invisible',
    friends: idle,
    roster: idle,
    incoming: idle,
    outgoing: idle,
  });
}

// What every page test starts with unless it says otherwise; every other
// command answers as an unbuilt one does: "Command <name> not found".
export function defaultHandlers() {
  let maximised = false;
  return {
    roost_bootstrap: () => bootstrapAnswer(),
    get_settings: () => bootSettings(),
    roost_app_version: '1.6.0',
    roost_social_snapshot: () => signedOutSocialView(),
    'plugin:window|is_maximized': () => maximised,
    'plugin:window|toggle_maximize': () => {
      maximised = !maximised;
      return null;
    },
    'plugin:window|internal_toggle_maximize': () => {
      maximised = !maximised;
      return null;
    },
    'plugin:window|minimize': null,
    'plugin:window|close': null,
    'plugin:window|start_dragging': null,
  };
}
