// The shell's shared helpers and vocabularies, and the route table.
import assert from 'node:assert/strict';
import { afterEach, describe, it } from 'node:test';
import { withButtonProgress } from '../src/experience/progress.js';
import {
  NAV_GROUPS,
  ROUTES,
  pageModuleOf,
  parseOpenGroups,
  readRoute,
  routeGroupLabel,
  routeTitle,
} from '../src/experience/routes.js';
import { readStoredValue, writeStoredValue } from '../src/experience/storage.js';
import * as vocabulary from '../src/experience/vocabulary.js';

describe('vocabularies', () => {
  it('lists the ids in their order with their exact labels', () => {
    assert.deepEqual(vocabulary.MAP_IDS, ['bakurani', 'ozeti', 'zesty']);
    assert.deepEqual(vocabulary.MAP_LABELS, { bakurani: 'Bakurani', ozeti: 'Ozeti', zesty: 'Zesty' });
    assert.deepEqual(vocabulary.MARKER_KINDS, ['fob', 'enemy_fob', 'enemy_unit', 'rally', 'objective', 'vehicle']);
    assert.deepEqual(Object.values(vocabulary.MARKER_LABELS), ['FOB', 'Enemy FOB', 'Enemy Unit', 'Rally', 'Objective', 'Vehicle']);
    assert.deepEqual(vocabulary.REQUEST_KINDS, ['ammo', 'build', 'fuel', 'medical', 'vehicle', 'other']);
    assert.deepEqual(Object.values(vocabulary.REQUEST_LABELS), ['Ammo', 'Build', 'Fuel', 'Medical', 'Vehicle', 'Other']);
    assert.deepEqual(vocabulary.MEMBER_VIEW_LABELS, { command: 'Command', logistics: 'Logistics', battlefield: 'Battlefield' });
    assert.equal(vocabulary.DRAWING_MAX_POINTS, 2000);
    assert.equal(vocabulary.PLAN_MAX_SHAPES, 5000);
  });

  it('cannot be changed by a page', () => {
    assert.throws(() => vocabulary.MAP_IDS.push('other'), TypeError);
    assert.throws(() => {
      'use strict';
      vocabulary.MARKER_LABELS.fob = 'Base';
    }, TypeError);
  });
});

describe('routes', () => {
  it('has the 21 routes, each grouped at most once, and the rail groups in order', () => {
    assert.equal(ROUTES.length, 21);
    assert.deepEqual(NAV_GROUPS.map((g) => g.id), ['equipment', 'loadouts', 'intelligence', 'operations', 'squad']);
    const grouped = NAV_GROUPS.flatMap((g) => g.items.map((item) => item.route));
    assert.equal(new Set(grouped).size, grouped.length);
    assert.deepEqual(ROUTES.filter((r) => !grouped.includes(r)), ['home', 'account', 'settings', 'about']);
  });

  it('reads the route from the hash', () => {
    const cases = [
      ['', 'home'], ['#', 'home'], ['#/', 'home'], ['#/nowhere', 'home'], ['#/room', 'room'], ['#room', 'room'],
      ['#/room?code=AB12CD', 'room'], ['#/room/extra', 'room'], ['#/market?range=7d', 'market'],
      ['#//market', 'home'], ['#/tier-list', 'tier-list'], ['#/players?popout=1', 'players'], ['#/ROOM', 'home'],
    ];
    for (const [hash, route] of cases) assert.equal(readRoute(hash), route, hash);
  });

  it('titles each route and names its group', () => {
    const cases = [
      ['room', 'Bastion', 'Operations'], ['maps', 'Maps & Artillery', 'Operations'], ['status', 'Server browser', 'Intelligence'],
      ['home', 'Roost', 'Roost'], ['account', 'Account', 'Account'], ['settings', 'Settings', 'Application'],
      ['about', 'About', 'Application'], ['tier-list', 'Tier list', 'Equipment'], [null, 'Roost', 'Roost'],
    ];
    for (const [route, title, group] of cases) {
      assert.equal(routeTitle(route), title);
      assert.equal(routeGroupLabel(route), group);
    }
  });

  it('maps every route to a page module', () => {
    const modules = new Set(ROUTES.map(pageModuleOf));
    assert.deepEqual([...modules].sort(), [
      'about', 'armory', 'equipment', 'game-account', 'game-servers', 'home', 'intelligence', 'loadouts', 'operations',
      'players', 'squad-finder',
    ]);
    assert.equal(pageModuleOf('settings'), 'about');
    assert.equal(pageModuleOf('status'), 'game-servers');
  });

  it('reads the remembered open groups', () => {
    assert.deepEqual(parseOpenGroups(null), ['equipment', 'operations']);
    assert.deepEqual(parseOpenGroups(''), []);
    assert.deepEqual(parseOpenGroups('squad,,loadouts'), ['squad', 'loadouts']);
    assert.deepEqual(parseOpenGroups('squad,bogus,squad, equipment'), ['squad', 'equipment']);
  });
});

describe('stored values', () => {
  afterEach(() => {
    delete globalThis.localStorage;
  });

  it('reads and writes through local storage', () => {
    const map = new Map();
    globalThis.localStorage = { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, v) };
    assert.equal(readStoredValue('bastion.name'), null);
    writeStoredValue('bastion.name', 'Hawk');
    assert.equal(readStoredValue('bastion.name'), 'Hawk');
  });

  it('treats a failing or missing storage as absent and drops writes', () => {
    assert.equal(readStoredValue('x'), null);
    writeStoredValue('x', '1');
    globalThis.localStorage = {
      getItem: () => {
        throw new Error('SecurityError');
      },
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    };
    assert.equal(readStoredValue('x'), null);
    assert.doesNotThrow(() => writeStoredValue('x', '1'));
    Object.defineProperty(globalThis, 'localStorage', {
      configurable: true,
      get() {
        throw new Error('denied');
      },
    });
    assert.equal(readStoredValue('x'), null);
  });
});

function fakeButton(text, disabled = false) {
  const classes = new Set();
  return {
    textContent: text,
    disabled,
    classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c), contains: (c) => classes.has(c) },
  };
}

describe('withButtonProgress', () => {
  it('shows progress while the promise runs and restores the button afterwards', async () => {
    const button = fakeButton('Save');
    let finish;
    const running = withButtonProgress(button, new Promise((resolve) => (finish = resolve)));
    assert.equal(button.textContent, 'Working…');
    assert.equal(button.disabled, true);
    assert.ok(button.classList.contains('is-progress'));
    finish(42);
    assert.equal(await running, 42);
    assert.deepEqual([button.textContent, button.disabled, button.classList.contains('is-progress')], ['Save', false, false]);
  });

  it('passes a failure on and keeps a button that was disabled before disabled', async () => {
    const button = fakeButton('Join', true);
    await assert.rejects(withButtonProgress(button, Promise.reject(new Error('nope')), 'Joining…'), /nope/);
    assert.deepEqual([button.textContent, button.disabled, button.classList.contains('is-progress')], ['Join', true, false]);
  });
});
