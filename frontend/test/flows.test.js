// The shell flows' pure parts: boot settings, shell settings, join requests
// and the room indicator's request counting.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  buildShellSettings,
  createJoinRequests,
  fallbackBootstrap,
  initialTileBase,
  readBootSettings,
  settingsTileBase,
} from '../src/experience/flows-boot.js';
import { createRequestTracker, roomPillView } from '../src/experience/flows-room.js';

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

describe('boot settings', { timeout: 10000 }, () => {
  const linux = { userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' };

  it('picks the tile base from the page global, the page origin, then the service', () => {
    assert.equal(initialTileBase({ globalBase: 'https://t.example/', location: null }), 'https://t.example');
    assert.equal(
      initialTileBase({ location: { protocol: 'http:', origin: 'http://127.0.0.1:5173' } }),
      'http://127.0.0.1:5173',
    );
    assert.equal(initialTileBase({ location: { protocol: 'roost:', origin: 'null' }, origin: 'https://svc' }), 'https://svc');
  });

  it('turns a custom-scheme tile base into the web view address of that scheme', () => {
    assert.equal(settingsTileBase('https://tiles.example/', linux), 'https://tiles.example');
    assert.equal(settingsTileBase('tiles://cache/', linux), 'tiles://localhost');
    assert.equal(settingsTileBase('tiles://cache', { userAgent: 'Windows NT 10.0' }), 'http://tiles.localhost');
    assert.equal(
      settingsTileBase('tiles://cache', { convert: (path, scheme) => `${scheme}://localhost/${path}` }),
      'tiles://localhost',
    );
  });

  it('lets the native settings replace the tile base and name, and keeps the room', async () => {
    const boot = await readBootSettings({
      ...linux,
      location: { protocol: 'roost:' },
      origin: 'https://svc',
      storedName: 'Local',
      readSettings: async () => ({ tileBase: '', name: 'Native', room: { code: 'ABC123' } }),
    });
    assert.deepEqual(boot, { tileBase: 'https://svc', name: 'Native', room: { code: 'ABC123' } });
    const none = await readBootSettings({ ...linux, origin: 'https://svc', storedName: null, readSettings: async () => undefined });
    assert.deepEqual(none, { tileBase: 'https://svc', name: '', room: null });
  });

  it('names the shell after the callsign, then the account, then the boot name', () => {
    const boot = { tileBase: 't', name: 'Boot', room: null };
    const bootstrap = (callsign, account) => ({
      settings: { callsign, unitName: 'Unit' },
      session: { signedIn: Boolean(account), accountGeneration: 1, account },
    });
    assert.equal(buildShellSettings(boot, bootstrap('Call', { name: 'Acct' })).name, 'Call');
    assert.equal(buildShellSettings(boot, bootstrap('', { name: 'Acct' })).name, 'Acct');
    assert.equal(buildShellSettings(boot, bootstrap('', null)).name, 'Boot');
    assert.equal(buildShellSettings(boot, bootstrap('', null)).unitName, 'Unit');
  });

  it('falls back to a signed-out guest with the boot name as callsign', () => {
    const fallback = fallbackBootstrap({ name: 'Boot' }, true);
    assert.deepEqual(fallback.session, { signedIn: false, accountGeneration: 0, account: null });
    assert.equal(fallback.settings.callsign, 'Boot');
    assert.equal(fallback.settings.reducedMotion, true);
    assert.equal(fallback.catalog.itemCount, 531);
  });
});

describe('join requests', { timeout: 10000 }, () => {
  function harness() {
    const joins = [];
    const navigations = [];
    const reports = [];
    let finish;
    const handle = createJoinRequests({
      join: (code, callsign) => {
        joins.push([code, callsign]);
        return new Promise((resolve, reject) => (finish = { resolve, reject }));
      },
      callsign: () => '  Kestrel ',
      navigate: (route) => navigations.push(route),
      report: (error) => reports.push(error),
    });
    return { handle, joins, navigations, reports, finish: () => finish };
  }

  it('accepts six letters or digits in upper case and drops the others', async () => {
    const h = harness();
    for (const code of ['abc12', 'ABC-12', 'ABCDEFG', 42, null]) h.handle({ code });
    h.handle(null);
    await flush();
    assert.deepEqual(h.joins, []);
    h.handle({ code: ' abc123 ' });
    await flush();
    assert.deepEqual(h.joins, [['ABC123', 'Kestrel']]);
  });

  it('runs one join at a time, navigates on success and reports a failure', async () => {
    const h = harness();
    h.handle({ code: 'AAAAAA' });
    await flush();
    h.handle({ code: 'BBBBBB' });
    await flush();
    assert.equal(h.joins.length, 1);
    h.finish().resolve({});
    await flush();
    assert.deepEqual(h.navigations, ['room']);
    h.handle({ code: 'CCCCCC' });
    await flush();
    const failure = { code: 'room_not_found', message: 'No room with that code.' };
    h.finish().reject(failure);
    await flush();
    assert.deepEqual(h.reports, [failure]);
    h.handle({ code: 'DDDDDD' });
    await flush();
    assert.equal(h.joins.length, 3);
  });
});

describe('room indicator', { timeout: 10000 }, () => {
  const view = (requests, extra = {}) => ({
    code: 'ABC123',
    state: 'online',
    you: 'm1',
    room: {
      team: 'Blue',
      round: 3,
      members: { m1: { name: 'Me', connected: true }, m2: { name: 'Ann', connected: true }, m3: { name: 'Bo', connected: false } },
      requests: Object.fromEntries(requests.map((r) => [r.id, r])),
    },
    ...extra,
  });
  const request = (id, by = 'Ann', status = 'open') => ({ id, by, status });

  it('counts nothing that existed when the room first appeared', () => {
    const tracker = createRequestTracker();
    tracker.apply(view([request('r1')]), 'home');
    assert.equal(tracker.unreadCount(), 0);
    tracker.apply(view([request('r1'), request('r2'), request('r3', 'Me')]), 'home');
    assert.equal(tracker.unreadCount(), 1);
  });

  it('counts none on the room route, drops closed ones and starts over for another room', () => {
    const tracker = createRequestTracker();
    tracker.apply(view([]), 'home');
    tracker.apply(view([request('r1')]), 'room');
    assert.equal(tracker.unreadCount(), 0);
    tracker.apply(view([request('r1'), request('r2')]), 'maps');
    assert.equal(tracker.unreadCount(), 1);
    tracker.apply(view([request('r1'), request('r2', 'Ann', 'done')]), 'maps');
    assert.equal(tracker.unreadCount(), 0);
    tracker.apply(view([request('r4')]), 'maps');
    assert.equal(tracker.unreadCount(), 1);
    tracker.apply(view([request('r4'), request('r5')], { code: 'ZZZ999' }), 'maps');
    assert.equal(tracker.unreadCount(), 0);
  });

  it('does not initialise before a view with a room', () => {
    const tracker = createRequestTracker();
    tracker.apply({ code: 'ABC123', state: 'connecting', room: null }, 'home');
    tracker.apply(view([request('r1')]), 'home');
    assert.equal(tracker.unreadCount(), 0);
  });

  it('draws the labels and titles', () => {
    const pill = roomPillView(view([]), 2);
    assert.equal(pill.count, '2 online');
    assert.equal(pill.label, 'Bastion ABC123, 2 online, 2 unread requests');
    assert.equal(pill.title, 'Blue · Round 3 · 2 online · 2 unread requests');
    assert.equal(pill.online, true);
    assert.equal(roomPillView(view([]), 1).label, 'Bastion ABC123, 2 online, 1 unread request');
    const connecting = roomPillView({ code: 'ABC123', state: 'connecting', room: null }, 0);
    assert.deepEqual([connecting.count, connecting.label, connecting.online], ['connecting…', 'Bastion', false]);
    assert.equal(roomPillView({ code: null, state: 'offline', room: null }, 0).hidden, true);
    assert.equal(roomPillView({ code: 'ABC123', state: 'offline', room: null }, 0).count, 'offline');
    // A room that is away counts nobody online: its members are who it last heard.
    const away = roomPillView(view([], { state: 'offline' }), 0);
    assert.deepEqual([away.count, away.label, away.title, away.online],
      ['offline', 'Bastion ABC123, offline', 'Blue · Round 3 · offline', false]);
    assert.equal(roomPillView(view([], { state: 'connecting' }), 0).count, 'connecting…');
  });
});
