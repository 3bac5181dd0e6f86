// The bridge: the front end's one way to the native side. `invokeDesktop`
// calls a named command with one JSON argument object, `subscribeDesktop`
// listens to a named event, and `desktop` maps page operations onto commands
// with fixed argument keys. Outside the desktop shell every call rejects with
// `desktop_unavailable` and subscriptions do nothing.

const desktopUnavailable = Object.freeze({
  code: 'desktop_unavailable',
  message: 'This action requires the TARNOCK ROOST desktop app.',
  retryable: false,
});

function shellInterface() {
  return typeof window === 'undefined' ? undefined : window.__ROOST__;
}

export function invokeDesktop(command, args) {
  const shell = shellInterface();
  if (!shell || typeof shell.invoke !== 'function') {
    return Promise.reject({ ...desktopUnavailable });
  }
  try {
    return args === undefined ? shell.invoke(command) : shell.invoke(command, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

export async function subscribeDesktop(event, handler) {
  const shell = shellInterface();
  if (!shell || typeof shell.listen !== 'function') return () => {};
  return shell.listen(event, (message) => handler(message.payload));
}

// Remembered for the page's lifetime; see the table below for who sets them.
let latestAccountGeneration = 0;
let cachedSettings;
// Told of every settings snapshot a save answers, whichever page saved it.
const settingsListeners = new Set();

// Calls `listener(settings)` after each save that stored settings; answers
// the function that stops it.
export function onSettingsStored(listener) {
  settingsListeners.add(listener);
  return () => settingsListeners.delete(listener);
}

// Answers arrive in any order, so a late answer of an older account must not
// wind the generation back; only a higher one is kept.
function rememberGeneration(value) {
  if (Number.isSafeInteger(value) && value > latestAccountGeneration) latestAccountGeneration = value;
}

function call(command, args, after) {
  return invokeDesktop(command, args).then((result) => {
    if (after) after(result);
    return result;
  });
}

const rememberFromResult = (result) => rememberGeneration(result.accountGeneration);
const cacheSettings = (result) => {
  cachedSettings = result;
  for (const listener of settingsListeners) listener(result);
};

function settingsUnavailable() {
  return Promise.reject({
    code: 'settings_unavailable',
    message: 'Settings are not loaded yet.',
    retryable: true,
  });
}

const nullable = (value) => (value === undefined ? null : value);

export const desktop = {
  bootstrap: () =>
    call('roost_bootstrap', undefined, (result) => {
      const generation = result.session.accountGeneration;
      const settings = result.settings;
      rememberGeneration(generation);
      cachedSettings = settings;
    }),
  settingsSave: (settings, expectedRevision) =>
    call('roost_settings_save', { settings, expectedRevision }, cacheSettings),
  settingsSaveIdentity: (callsign, unitName) => {
    if (!cachedSettings) return settingsUnavailable();
    const settings = { ...cachedSettings, callsign, unitName };
    return call('roost_settings_save', { settings, expectedRevision: cachedSettings.revision }, cacheSettings);
  },
  authBegin: () => call('roost_auth_begin', undefined, rememberFromResult),
  authRefresh: () => call('roost_auth_refresh', undefined, rememberFromResult),
  authSignOut: () => call('roost_auth_sign_out', undefined, rememberFromResult),
  gameAccountSync: () => call('game_account_sync'),
  handoffSnapshot: () => call('roost_handoff_snapshot'),
  handoffPreview: () => call('roost_handoff_preview'),
  handoffDismiss: (expectedIntentId) => call('roost_handoff_dismiss', { expectedIntentId }),
  catalogQuery: (query) => call('roost_catalog_query', { query }),
  catalogItem: (id) => call('roost_catalog_item', { id }),
  equipmentOptions: () => call('roost_equipment_options'),
  equipmentCompare: (request) => call('roost_equipment_compare', { request }),
  equipmentCombat: (request) => call('roost_equipment_combat', { request }),
  equipmentSniper: (request) => call('roost_equipment_sniper', { request }),
  equipmentTier: (request) => call('roost_equipment_tier', { request }),
  equipmentOptimize: (request) => call('roost_equipment_optimize', { request }),
  equipmentAdoptOptimizer: (requestGeneration, candidateIndex) =>
    call('roost_equipment_adopt_optimizer', { requestGeneration, candidateIndex }),
  intelligenceProgression: (role) => call('roost_intelligence_progression', { role: nullable(role) }),
  intelligenceSetManual: (role, level, goal) => call('roost_intelligence_set_manual', { role, level, goal }),
  intelligenceResetManual: () => call('roost_intelligence_reset_manual'),
  intelligenceMarket: (range) => call('roost_intelligence_market', { range }),
  intelligenceServerStatus: () => call('roost_intelligence_server_status'),
  intelligenceLeaderboard: (query) =>
    call('roost_intelligence_leaderboard', { query: { ...query, generation: 0 } }),
  builderNew: (name) => call('roost_builder_new', { name: nullable(name) }),
  // A new draft in place of the current one, whose changes are dropped unstored.
  builderDiscard: () => call('roost_builder_new', { name: null, discard: true }),
  builderOpen: (id) => call('roost_builder_open', { id }),
  builderSnapshot: () => call('roost_builder_snapshot'),
  builderOptions: (query) => call('roost_builder_options', { query }),
  builderApply: (action) => call('roost_builder_apply', { action }),
  builderAutoPack: () => call('roost_builder_auto_pack'),
  builderValidate: () => call('roost_builder_validate'),
  builderCopyCurrent: () => call('roost_builder_copy_current'),
  builderSave: () => call('roost_builder_save'),
  libraryList: (kind, query, cursor) =>
    call('roost_library_list', { kind, query: query === undefined ? '' : query, cursor: nullable(cursor) }),
  libraryOpen: (id) => call('roost_library_open', { id }),
  libraryDuplicate: (id) => call('roost_library_duplicate', { id }),
  libraryRename: (id, name) => call('roost_library_rename', { id, name }),
  libraryExport: (id) => call('roost_library_export', { id }),
  libraryShareUrl: (id) => call('roost_library_share_url', { id }),
  libraryImport: (json) => call('roost_library_import', { json }),
  // `keep` settles a conflict with another device's edit: 'cloud' or 'local'.
  librarySync: (id, keep) => call('roost_library_sync', keep ? { id, keep } : { id }),
  libraryPublish: (id) => call('roost_library_publish', { id }),
  librarySetVisibility: (id, visibility) => call('roost_library_set_visibility', { id, visibility }),
  libraryShareCurrent: (id, visibility) => call('roost_library_share_current', { id, visibility }),
  libraryPrepareConfirmation: (operation, id) => call('roost_library_prepare_confirmation', { operation, id }),
  libraryDelete: (id, confirmationNonce) => call('roost_library_delete', { id, confirmationNonce }),
  libraryRotateToken: (id, confirmationNonce) => call('roost_library_rotate_token', { id, confirmationNonce }),
  roomSnapshot: () => call('roost_room_snapshot'),
  mapsSnapshot: () => call('roost_maps_snapshot', undefined, rememberFromResult),
  mapsPreview: (map) => call('roost_maps_preview', { map }, rememberFromResult),
  mapsApply: (action) =>
    call(
      'roost_maps_apply_scoped',
      { expectedAccountGeneration: latestAccountGeneration, action },
      rememberFromResult,
    ),
  artillerySolve: (request) => call('roost_artillery_solve', { request }),
  roomCreate: (team, map, callsign) => call('roost_room_create', { team, map, callsign }),
  roomJoin: (code, callsign) => call('roost_room_join', { code, callsign }),
  roomApply: (op) => call('roost_room_apply', { op }),
  roomApplyScoped: (expectedAccountGeneration, expectedRoomGeneration, op) =>
    call('roost_room_apply_scoped', { expectedAccountGeneration, expectedRoomGeneration, op }),
  roomLeave: () => call('roost_room_leave'),
  roomLeaveScoped: (expectedAccountGeneration, expectedRoomGeneration) =>
    call('roost_room_leave_scoped', { expectedAccountGeneration, expectedRoomGeneration }),
  roomToolsSnapshot: () => call('roost_room_tools_snapshot'),
  roomToolsSelectFrame: (accountGeneration, roomGeneration, expectedRevision, timestampMs) =>
    call('roost_room_tools_select_frame', { accountGeneration, roomGeneration, expectedRevision, timestampMs }),
  roomToolsSelectLive: (accountGeneration, roomGeneration, expectedRevision) =>
    call('roost_room_tools_select_live', { accountGeneration, roomGeneration, expectedRevision }),
  overlaySnapshot: () => call('overlay_snapshot'),
  overlayMarkRequestsSeen: () => call('overlay_mark_requests_seen'),
  overlayToggle: () => call('overlay_toggle'),
  overlayCollapse: (collapsed) => call('overlay_collapse', { collapsed }),
  overlaySetOpacity: (value) => call('overlay_set_opacity', { value }),
  overlayClickThrough: (on) => call('overlay_click_through', { on }),
  openUrl: (url) => call('open_url', { url }),
  discordMe: () => call('roost_discord_me'),
  discordLink: () => call('roost_discord_link'),
  discordUnlink: () => call('roost_discord_unlink'),
  roomDiscordVoice: (code, scope) => call('roost_room_discord', { code, scope }),
  voiceServers: () => call('roost_voice_servers'),
  voiceSaveServer: (provider, config) => call('roost_voice_save_server', { provider, config }),
  voiceRemoveServer: (provider) => call('roost_voice_remove_server', { provider }),
  voiceSetIdentity: (provider, externalId) => call('roost_voice_set_identity', { provider, externalId }),
  voiceClearIdentity: (provider) => call('roost_voice_clear_identity', { provider }),
  voiceSetPreferred: (provider) => call('roost_voice_set_preferred', { provider }),
  roomVoice: (code, scope, provider) => call('roost_room_voice', { code, scope, provider }),
  // The shell's own services. A copy through the desktop's clipboard holds
  // after any number of awaited commands, where the web view's clipboard
  // takes a write only in the turn of the user's click.
  copyText: (text) => call('shell:clipboard|write_text', { text: String(text) }),
  // Once after the window loaded this page in place of one whose process
  // ended: {reason, step}; null otherwise.
  pageRecovery: () => call('shell:page|recovery'),
  // Saves `text` in the user's download folder as `name` (made unique there)
  // and answers {name, path} once the file is written; rejects otherwise.
  saveFile: async (text, name, type = 'application/json') => {
    const url = URL.createObjectURL(new Blob([text], { type }));
    try {
      return await call('shell:download|save', { url, name });
    } finally {
      URL.revokeObjectURL(url);
    }
  },
};
