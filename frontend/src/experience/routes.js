// The routes of the main window, the rail's groups and the titles the crumb
// and the document show for each route.

export const ROUTES = Object.freeze([
  'home', 'armory', 'compare', 'ballistics', 'sniper', 'optimizer', 'tier-list', 'new-loadout',
  'my-loadouts', 'community', 'progression', 'market', 'leaderboard', 'status', 'maps', 'room',
  'find-squad', 'players', 'account', 'settings', 'about',
]);

const group = (id, label, items) =>
  Object.freeze({ id, label, items: Object.freeze(items.map(([route, itemLabel]) => Object.freeze({ route, label: itemLabel }))) });

// Rail order.
export const NAV_GROUPS = Object.freeze([
  group('equipment', 'Equipment', [
    ['armory', 'Armory'], ['compare', 'Compare'], ['ballistics', 'Ballistics'], ['sniper', 'Sniper'],
    ['optimizer', 'Optimizer'], ['tier-list', 'Tier list'],
  ]),
  group('loadouts', 'Loadouts', [['new-loadout', 'New Loadout'], ['my-loadouts', 'My Loadouts'], ['community', 'Community']]),
  group('intelligence', 'Intelligence', [
    ['progression', 'Progression'], ['market', 'Market'], ['leaderboard', 'Leaderboard'], ['status', 'Server browser'],
  ]),
  group('operations', 'Operations', [['maps', 'Maps & Artillery'], ['room', 'Bastion']]),
  group('squad', 'Squad', [['find-squad', 'Find Squad'], ['players', 'Players']]),
]);

export const DEFAULT_OPEN_GROUPS = Object.freeze(['equipment', 'operations']);

const routeSet = new Set(ROUTES);
const groupOf = new Map();
const itemLabel = new Map();
for (const navGroup of NAV_GROUPS) {
  for (const item of navGroup.items) {
    groupOf.set(item.route, navGroup);
    itemLabel.set(item.route, item.label);
  }
}

const ownTitles = { home: 'Roost', account: 'Account', settings: 'Settings', about: 'About' };
const ownGroupLabels = { home: 'Roost', account: 'Account', settings: 'Application', about: 'Application' };

export const isRoute = (value) => typeof value === 'string' && routeSet.has(value);

export function routeTitle(route) {
  return itemLabel.get(route) ?? ownTitles[route] ?? 'Roost';
}

export function routeGroupLabel(route) {
  return groupOf.get(route)?.label ?? ownGroupLabels[route] ?? 'Roost';
}

export function routeGroupId(route) {
  return groupOf.get(route)?.id ?? null;
}

// "#/room?x" and "#room/extra" both name `room`; anything unknown names home.
export function readRoute(hash) {
  let text = String(hash ?? '');
  if (text.startsWith('#')) text = text.slice(1);
  if (text.startsWith('/')) text = text.slice(1);
  const name = text.split(/[/?]/, 1)[0];
  return isRoute(name) ? name : 'home';
}

// Which page module draws each route.
const pageOfRoute = {
  home: 'home',
  armory: 'armory',
  compare: 'equipment', ballistics: 'equipment', sniper: 'equipment', optimizer: 'equipment', 'tier-list': 'equipment',
  status: 'game-servers',
  progression: 'intelligence', market: 'intelligence', leaderboard: 'intelligence',
  maps: 'operations', room: 'operations',
  'new-loadout': 'loadouts', 'my-loadouts': 'loadouts', community: 'loadouts',
  settings: 'about', about: 'about',
  'find-squad': 'squad-finder',
  players: 'players',
  account: 'game-account',
};

export function pageModuleOf(route) {
  return pageOfRoute[route] ?? 'home';
}

// The remembered open groups: ids joined with ",", most recently opened last.
// An absent key opens the defaults; a stored empty text keeps all closed.
export function parseOpenGroups(stored) {
  if (stored === null || stored === undefined) return [...DEFAULT_OPEN_GROUPS];
  const known = new Set(NAV_GROUPS.map((g) => g.id));
  const seen = new Set();
  for (const piece of String(stored).split(',')) {
    const id = piece.trim();
    if (id && known.has(id)) seen.add(id);
  }
  return [...seen];
}
