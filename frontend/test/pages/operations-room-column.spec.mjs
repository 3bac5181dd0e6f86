// The Bastion page in headless Chromium: the new-request chime (a stubbed
// audio context records every blip) plays only for another member's new open
// request while sound is on, the member chips and the column's lists kept
// across room views that do not change them, the replay panel's outside
// press, the room status once withheld objects can show again, and the
// artillery tool: its weapon selects and the markers that drag only with it
// and send no room operation.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest } from './harness.mjs';
import { liveRoom, mapsView, roomServer, roomView } from './operations-fixtures.mjs';

async function openRoom(t, { server = roomServer(), commands = {}, maps = mapsView() } = {}) {
  const app = await openApp(t, {
    route: 'room',
    commands: {
      roost_maps_snapshot: () => structuredClone(maps),
      roost_maps_apply_scoped: () => structuredClone(maps),
      overlay_snapshot: { visible: false, clickThrough: false, opacity: 0.8, collapsed: false },
      overlay_mark_requests_seen: { visible: false, clickThrough: false, opacity: 0.8, collapsed: false },
      ...server.handlers(),
      ...commands,
    },
  });
  await app.page.locator('.v2-bn-dock .v2-bn-code', { hasText: 'ABC123' }).waitFor();
  await app.page.locator('.v2-map-plane').waitFor();
  return { app, server };
}

// An audio context stand-in that records each chime's oscillator and gain.
function installAudioStub(page, { failing = false } = {}) {
  return page.evaluate((fail) => {
    window.__chimes = [];
    window.__contexts = 0;
    const param = (log) => ({
      setValueAtTime: (value, at) => log.push(['set', value, at]),
      exponentialRampToValueAtTime: (value, at) => log.push(['ramp', value, at]),
    });
    window.AudioContext = class {
      constructor() {
        if (fail) throw new Error('audio blocked');
        window.__contexts += 1;
        this.state = 'suspended';
        this.currentTime = 2;
        this.destination = {};
      }
      resume() {
        this.state = 'running';
        return Promise.resolve();
      }
      close() {
        return Promise.resolve();
      }
      createOscillator() {
        const chime = { frequency: [], gain: null, type: null, start: null, stop: null };
        window.__chimes.push(chime);
        return {
          set type(value) { chime.type = value; },
          frequency: param(chime.frequency),
          connect: () => {},
          start: (at) => { chime.start = at; },
          stop: (at) => { chime.stop = at; },
        };
      }
      createGain() {
        const log = [];
        window.__chimes.at(-1).gain = log;
        return { gain: param(log), connect: () => {} };
      }
    };
  }, failing);
}

const chimeCount = (page) => page.evaluate(() => window.__chimes.length);

function request(id, by, overrides = {}) {
  return { id, kind: 'ammo', at: [0.4, 0.4], note: '', by, ts: Date.now(), status: 'open', ...overrides };
}

describe('new-request chime', () => {
  pageTest('chimes once per view of new requests from others, only with sound on, and never for the first view or own requests', async (t) => {
    const server = roomServer(roomView(liveRoom({ requests: { r0: request('r0', 'Owl') } })));
    const { app } = await openRoom(t, { server });
    const { page } = app;
    await installAudioStub(page);
    const view = structuredClone(server.view);
    const push = async (...requests) => {
      for (const r of requests) view.room.requests[r.id] = r;
      view.room.seq += 1;
      await app.shell.emit('roost://room', view);
      for (const r of requests) await page.locator(`.v2-bn-feed [data-key="request:${r.id}"]`).waitFor();
    };

    // The first view only seeds: the request there is not new.
    await page.locator('.v2-bn-feed [data-key="request:r0"]').waitFor();
    assert.equal(await page.locator('.v2-bn-request.is-unread').count(), 0);

    // Sound starts off: a new request is unread and announced, but silent.
    await push(request('r1', 'Owl'));
    await page.locator('.v2-bn-request.is-unread[data-key="request:r1"]').waitFor();
    await page.locator('[data-live-region]', { hasText: '1 new supply request in the bastion feed.' }).waitFor({ state: 'attached' });
    assert.equal(await page.evaluate(() => window.__contexts), 0, 'no audio context before sound is turned on');

    await page.getByRole('button', { name: 'Squad & view settings' }).click();
    const sound = page.getByRole('button', { name: 'Sound off' });
    assert.equal(await sound.getAttribute('aria-pressed'), 'false');
    await sound.click();
    const soundOn = page.getByRole('button', { name: 'Sound on' });
    await soundOn.waitFor();
    assert.equal(await soundOn.getAttribute('aria-pressed'), 'true');
    assert.equal(await page.evaluate(() => window.__contexts), 1);

    await push(request('r2', 'Owl'), request('r3', 'Owl'));
    assert.equal(await chimeCount(page), 1, 'one chime for one view');
    await page.locator('[data-live-region]', { hasText: '2 new supply requests in the bastion feed.' }).waitFor({ state: 'attached' });
    const [chime] = await page.evaluate(() => window.__chimes);
    assert.equal(chime.type, 'sine');
    assert.deepEqual(chime.frequency, [['set', 660, 2]]);
    const near = (a, b) => Math.abs(a - b) < 1e-9;
    assert.equal(chime.gain.length, 3);
    assert.ok(chime.gain[0][0] === 'set' && near(chime.gain[0][1], 0.0001) && near(chime.gain[0][2], 2));
    assert.ok(chime.gain[1][0] === 'ramp' && near(chime.gain[1][1], 0.045) && near(chime.gain[1][2], 2.012));
    assert.ok(chime.gain[2][0] === 'ramp' && near(chime.gain[2][1], 0.0001) && near(chime.gain[2][2], 2.16));
    assert.ok(near(chime.start, 2) && near(chime.stop, 2.17));

    // The user's own request, a claimed one and a view that only changes an old request stay silent.
    await push(request('r4', 'Hawk'));
    await push(request('r5', 'Owl', { status: 'claimed', claimedBy: 'Owl' }));
    view.room.requests.r2.note = 'moved';
    await push(view.room.requests.r2);
    assert.equal(await chimeCount(page), 1);
    assert.equal(await page.locator('.v2-bn-request.is-unread[data-key="request:r4"]').count(), 0, 'own requests are never unread');

    // Muted again: silent, though still unread.
    await soundOn.click();
    await page.getByRole('button', { name: 'Sound off' }).waitFor();
    await push(request('r6', 'Owl'));
    await page.locator('.v2-bn-request.is-unread[data-key="request:r6"]').waitFor();
    assert.equal(await chimeCount(page), 1);

    // Mark all read clears the unread set and the overlay's seen state.
    await page.evaluate(() => {
      window.__seen = 0;
      window.addEventListener('tarnock:requests-seen', () => { window.__seen += 1; });
    });
    await page.getByRole('button', { name: 'Close squad and view settings' }).click();
    await page.getByRole('button', { name: 'Mark 4 new items seen' }).click();
    await app.shell.waitForCalls('overlay_mark_requests_seen');
    assert.equal(await page.evaluate(() => window.__seen), 1);
    assert.equal(await page.locator('.v2-bn-request.is-unread').count(), 0);
  });

  pageTest('sound stays off when the audio context cannot start, and is off-limits outside a live room', async (t) => {
    const server = roomServer();
    const { app } = await openRoom(t, { server });
    const { page } = app;
    await installAudioStub(page, { failing: true });
    await page.getByRole('button', { name: 'Squad & view settings' }).click();
    await page.getByRole('button', { name: 'Sound off' }).click();
    // The click settles without turning sound on.
    await page.waitForFunction(() => document.querySelector('.v2-bn-sound')?.getAttribute('aria-pressed') === 'false');
    assert.equal(await page.locator('.v2-bn-sound').textContent(), 'Sound off');
    const view = structuredClone(server.view);
    view.state = 'offline';
    view.room.seq += 1;
    await app.shell.emit('roost://room', view);
    await page.locator('.v2-bn-status', { hasText: 'Room connection unavailable' }).waitFor();
    assert.equal(await page.locator('.v2-bn-sound').isDisabled(), true);
  });
});

describe('room status', () => {
  pageTest('says nothing of the connection before a room was joined, and speaks up once one fails', async (t) => {
    const idle = { generation: 1, state: 'idle', code: null, message: null, you: null, lastPlanImport: null, failedPlanImport: null, room: null };
    const app = await openApp(t, {
      route: 'room',
      commands: {
        roost_maps_snapshot: () => mapsView(),
        overlay_snapshot: { visible: false, clickThrough: false, opacity: 0.8, collapsed: false },
        roost_room_snapshot: idle,
      },
    });
    const { page } = app;
    await page.locator('.v2-bn-dock .v2-bn-meta', { hasText: 'No active room' }).waitFor();
    await page.waitForFunction(() => document.querySelector('.v2-bn-status')?.textContent !== 'Loading room…');
    assert.equal(await page.locator('.v2-bn-status').textContent(), '');
    assert.equal(await page.locator('.v2-bn-status').isHidden(), true);
    await app.shell.emit('roost://room', { ...idle, generation: 2, state: 'offline', code: 'ABC123' });
    await page.locator('.v2-bn-status', { hasText: 'Room connection unavailable' }).waitFor();
  });
});

describe('member chips', () => {
  pageTest('shows the first six members by name with their squad, stored view and Steam mark, then the rest as a count', async (t) => {
    const members = {
      m1: { name: 'Hawk', view: 'command', connected: true, squad: 'q1', steam: true },
      m2: { name: 'Owl', view: 'logistics', connected: false, squad: null, steam: false },
      m3: { name: 'Adder', view: 'battlefield', connected: true, squad: 'q1', steam: false },
      m4: { name: 'Crane', connected: true, squad: null, steam: true },
      m5: { name: 'Egret', view: 'command', connected: true, squad: null, steam: false },
      m6: { name: 'Dove', view: 'logistics', connected: true, squad: 'missing', steam: false },
      m7: { name: 'Finch', view: 'command', connected: true, squad: null, steam: false },
      m8: { name: 'Gull', view: 'command', connected: true, squad: null, steam: false },
    };
    const squads = { q1: { id: 'q1', name: 'Alpha', color: '#d7a53d', leader: 'Hawk' } };
    const server = roomServer(roomView(liveRoom({ members, squads })));
    const { app } = await openRoom(t, { server });
    const chips = await app.page.locator('.v2-bn-members .v2-bn-chip').evaluateAll((nodes) =>
      nodes.map((n) => [n.textContent, n.getAttribute('title'), n.classList.contains('is-online')]));
    assert.deepEqual(chips, [
      ['Adder', 'Alpha · battlefield', true],
      ['Crane', 'Steam verified', true],
      ['Dove', 'logistics', true],
      ['Egret', 'command', true],
      ['Finch', 'command', true],
      ['Gull', 'command', true],
      ['+2', null, false],
    ]);
    assert.equal(await app.page.locator('.v2-bn-meta').textContent(), 'Ravens · Round 3 · 7 online');
    assert.equal(
      await app.page.getByRole('button', { name: 'Squad & view settings' }).getAttribute('title'),
      'View, active zone, squad, squad voice and request sound · You are on Command',
    );
  });
});

describe('room column redraws', () => {
  pageTest('a room view that changes only the drawings keeps the chips and the settings lists; a member change redraws the chips', async (t) => {
    const members = {
      m1: { name: 'Hawk', view: 'command', connected: true, squad: 'q1', steam: true },
      m2: { name: 'Owl', view: 'logistics', connected: true, squad: null, steam: false },
    };
    const squads = { q1: { id: 'q1', name: 'Alpha', color: '#d7a53d', leader: 'Hawk' } };
    const initial = roomView(liveRoom({ members, squads }));
    const { app } = await openRoom(t, { server: roomServer(initial) });
    const { page } = app;
    await page.evaluate(() => {
      window.__kept = [
        ...document.querySelectorAll('.v2-bn-members .v2-bn-chip'),
        ...document.querySelectorAll('select[aria-label="Active control zone"] option'),
        ...document.querySelectorAll('select[aria-label="My squad"] option'),
      ];
    });
    const next = structuredClone(initial);
    next.room.seq += 1;
    next.room.shapes.fresh = { id: 'fresh', kind: 'marker', at: [0.4, 0.4], marker: 'fob', label: 'Fresh', by: 'Owl', ts: Date.now() };
    await app.shell.emit('roost://room', next);
    // Attached, not visible: its element hands over to the canvas 0.35 s after it arrived.
    await page.locator('[data-shape-id="fresh"]').waitFor({ state: 'attached' });
    const kept = await page.evaluate(() => [window.__kept.length, window.__kept.every((node) => node.isConnected)]);
    assert.equal(kept[0] >= 4, true);
    assert.equal(kept[1], true);
    assert.equal(await page.locator('select[aria-label="My squad"]').inputValue(), 'q1');

    const offline = structuredClone(next);
    offline.room.seq += 1;
    offline.room.members.m2.connected = false;
    await app.shell.emit('roost://room', offline);
    await page.locator('.v2-bn-meta', { hasText: '1 online' }).waitFor();
    const chips = await page.locator('.v2-bn-members .v2-bn-chip').evaluateAll((nodes) =>
      nodes.map((n) => [n.textContent, n.classList.contains('is-online')]));
    assert.deepEqual(chips, [['Hawk', true], ['Owl', false]]);
    assert.equal(await page.evaluate(() => window.__kept[0].isConnected), false);
  });
});

describe('Bastion artillery markers', () => {
  pageTest('drag only with the artillery tool, move the solution, and send no room operation', async (t) => {
    const server = roomServer();
    const solves = [];
    const { app } = await openRoom(t, {
      server,
      commands: {
        roost_artillery_solve: ({ request: r }) => {
          solves.push(r);
          return {
            state: 'estimate', distanceMetres: 640, bearingDegrees: 45, elevationLabel: '1100 MIL', terrainDeltaMetres: null,
            modelAngleDegrees: null, flightTimeSeconds: null, qualification: 'Table reading.',
          };
        },
      },
    });
    const { page } = app;
    const plane = await page.locator('.v2-map-plane').boundingBox();
    const at = ([x, y]) => [plane.x + x * plane.width, plane.y + y * plane.height];
    await page.locator('.v2-map-viewport').focus();
    await page.keyboard.press('8');
    await page.mouse.click(...at([0.3, 0.6]));
    await page.mouse.click(...at([0.5, 0.4]));
    await app.shell.waitForCalls('roost_room_apply_scoped');
    assert.equal(server.ops.length, 1);
    assert.equal(server.ops[0].shape.kind, 'arty');
    await page.locator('.v2-bn-solution-tag', { hasText: '640 m' }).waitFor();
    const weapon = page.getByRole('button', { name: 'Weapon marker, draggable' });
    const centre = () => weapon.evaluate((node) => {
      const box = node.getBoundingClientRect();
      return [box.x + box.width / 2, box.y + box.height / 2];
    });

    // With the PAN tool the marker does not move.
    await page.keyboard.press('1');
    let [x, y] = await centre();
    const calls = solves.length;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 40, y, { steps: 5 });
    await page.mouse.up();
    const [still] = await centre();
    assert.ok(Math.abs(still - x) < 0.5, 'the marker stays with the PAN tool');

    // With the artillery tool it drags, and the release asks for one solution.
    await page.locator('.v2-map-viewport').focus();
    await page.keyboard.press('8');
    [x, y] = await centre();
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 40, y - 20, { steps: 6 });
    await page.mouse.up();
    await page.locator('.v2-bn-solution-tag').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('.v2-bn-solution-tag').length === 1);
    const deadline = Date.now() + 5000;
    while (solves.length === calls && Date.now() < deadline) await app.shell.waitForCalls('roost_artillery_solve', app.shell.callsOf('roost_artillery_solve').length + 1, 5000);
    const last = solves.at(-1);
    assert.ok(Math.abs(last.gun[0] - (0.3 + 40 / plane.width)) < 0.004, `gun x ${last.gun[0]}`);
    assert.ok(Math.abs(last.gun[1] - (0.6 - 20 / plane.height)) < 0.004, `gun y ${last.gun[1]}`);
    assert.deepEqual(server.ops.length, 1, 'dragging sends no room operation');
  });
});

describe('Bastion chrome and room column', () => {
  pageTest('the artillery tool offers the weapon and trajectory and sends the choice as a map action', async (t) => {
    const artillery = [{ id: 'mortar', name: 'Mortar', trajectories: ['low', 'high'] }, { id: 'howitzer', name: 'Howitzer', trajectories: ['single'] }];
    const { app } = await openRoom(t, { maps: mapsView({ artillery }) });
    const { page } = app;
    const context = page.locator('.v2-bn-context');
    await page.locator('.v2-map-viewport').focus();
    await page.keyboard.press('8');
    const weapon = context.getByRole('combobox', { name: 'Artillery weapon' });
    await weapon.waitFor();
    assert.deepEqual(await weapon.locator('option').allTextContents(), ['Mortar', 'Howitzer']);
    assert.equal(await weapon.inputValue(), 'mortar');
    const trajectory = context.getByRole('combobox', { name: 'Trajectory' });
    assert.deepEqual(await trajectory.locator('option').allTextContents(), ['Low', 'High']);
    assert.equal(await trajectory.inputValue(), 'low');
    await page.locator('.v2-bn-hint', { hasText: 'Choose the weapon position.' }).waitFor();
    const before = app.shell.callsOf('roost_maps_apply_scoped').length;
    await weapon.selectOption('howitzer');
    const calls = await app.shell.waitForCalls('roost_maps_apply_scoped', before + 1);
    assert.deepEqual(calls.at(-1).args.action, { type: 'selectWeapon', id: 'howitzer' });
    await trajectory.selectOption('high');
    const later = await app.shell.waitForCalls('roost_maps_apply_scoped', before + 2);
    assert.deepEqual(later.at(-1).args.action, { type: 'selectTrajectory', id: 'high' });
  });

  pageTest('without weapons the artillery tool shows only its hint', async (t) => {
    const { app } = await openRoom(t);
    const { page } = app;
    await page.locator('.v2-map-viewport').focus();
    await page.keyboard.press('8');
    await page.locator('.v2-bn-hint', { hasText: 'Choose the weapon position.' }).waitFor();
    assert.equal(await page.locator('.v2-bn-context select').count(), 0);
  });

  pageTest('the replay panel closes on a press outside it and stays open for a press inside', async (t) => {
    const { app } = await openRoom(t, { commands: { roost_room_tools_snapshot: () => null } });
    const { page } = app;
    const panel = page.getByRole('region', { name: 'Replay and coverage' });
    await page.getByRole('button', { name: 'REPLAY', exact: true }).click();
    await panel.waitFor();
    await panel.locator('.v2-bn-panel-head h3').click();
    assert.equal(await panel.isVisible(), true);
    await page.locator('.v2-bn-code').click();
    await panel.waitFor({ state: 'hidden' });
    // The button itself toggles rather than closing and reopening.
    await page.getByRole('button', { name: 'REPLAY', exact: true }).click();
    await panel.waitFor();
    await page.getByRole('button', { name: 'REPLAY', exact: true }).click();
    await panel.waitFor({ state: 'hidden' });
  });

  pageTest('withheld room objects show again with the room status once the maps match', async (t) => {
    const server = roomServer(roomView(liveRoom({
      map: 'ozeti',
      shapes: { s1: { id: 's1', kind: 'marker', at: [0.5, 0.5], marker: 'rally', by: 'Owl', ts: Date.now() } },
    })));
    const { app } = await openRoom(t, { server });
    const { page } = app;
    const status = page.locator('.v2-bn-status');
    await page.locator('.v2-bn-status', { hasText: 'Room map differs from the displayed map.' }).waitFor();
    assert.equal(await page.locator('.v2-room-map-object.is-marker').count(), 0);
    const view = structuredClone(server.view);
    view.room.map = 'bakurani';
    view.room.seq += 1;
    await app.shell.emit('roost://room', view);
    await page.locator('.v2-room-map-object.is-marker').waitFor({ state: 'attached' });
    await page.waitForFunction(() => document.querySelector('.v2-bn-status')?.textContent === 'Connected');
    assert.equal(await status.isVisible(), true);
  });
});

describe('lost room actions', () => {
  const dropped = ' was not confirmed before the connection dropped; check the room before sending it again.';
  const claims = [
    { id: 1, text: `The claim of the AMMO request${dropped}` },
    { id: 2, text: `The claim of the BUILD request${dropped}` },
  ];

  // Two claims lost at one drop are two reports, each naming its request;
  // the room view lists them for the whole room session, so they outlive
  // the dock that showed them when the user goes to another page and back,
  // and what the user dismissed stays dismissed.
  pageTest('each lost operation is one report, kept through page visits until dismissed', async (t) => {
    const server = roomServer();
    const { app } = await openRoom(t, { server });
    const { page } = app;
    const at = (overrides) => ({ ...structuredClone(server.view), ...overrides });
    server.view.lost = claims;
    await app.shell.emit('roost://room', at({ state: 'offline', message: 'Room connection interrupted; reconnecting…' }));
    await app.shell.emit('roost://room', at({ state: 'connecting', message: null }));
    await app.shell.emit('roost://room', at({ room: { ...structuredClone(server.view.room), seq: 11 } }));
    await page.waitForFunction(() => document.querySelector('.v2-bn-status')?.textContent === 'Connected');

    const reports = page.getByRole('alert').filter({ hasText: 'was not confirmed' });
    assert.deepEqual(await reports.locator('p').allTextContents(), claims.map((c) => c.text));
    await reports.first().getByRole('button', { name: 'Dismiss this report' }).click();
    assert.deepEqual(await reports.locator('p').allTextContents(), [claims[1].text]);

    await app.navigate('home');
    await page.locator('.v2-bn-dock').waitFor({ state: 'detached' });
    await app.navigate('room');
    await page.locator('.v2-bn-dock .v2-bn-code', { hasText: 'ABC123' }).waitFor();
    await reports.first().waitFor();
    assert.deepEqual(await reports.locator('p').allTextContents(), [claims[1].text]);
    await reports.first().getByRole('button', { name: 'Dismiss this report' }).click();
    await page.locator('.v2-bn-lost').waitFor({ state: 'hidden' });
    // A later report of the same session shows on its own.
    server.view.lost = [...claims, { id: 3, text: `The new round${dropped}` }];
    await app.shell.emit('roost://room', at({ room: { ...structuredClone(server.view.room), seq: 12 } }));
    await reports.first().waitFor();
    assert.deepEqual(await reports.locator('p').allTextContents(), [`The new round${dropped}`]);
  });
});

describe('a room that is away', () => {
  // Offline, the room shows nobody online (not the members' last green
  // dots); a line typed then stays in the box, the reason beside it, and
  // the status line keeps showing the connection.
  pageTest('shows offline and keeps a line typed meanwhile, saying why it was not sent', async (t) => {
    const server = roomServer();
    const { app } = await openRoom(t, { server });
    const { page } = app;
    await page.locator('.v2-bn-chip.is-online').first().waitFor();
    const reconnecting = 'Room connection interrupted; reconnecting…';
    await app.shell.emit('roost://room', { ...structuredClone(server.view), state: 'offline', message: reconnecting });
    await page.locator('.v2-bn-meta', { hasText: 'Ravens · Round 3 · offline' }).waitFor();
    assert.equal(await page.locator('.v2-bn-chip.is-online').count(), 0);
    assert.equal(await page.locator('.v2-room-pill-count').textContent(), 'offline');

    const box = page.getByRole('textbox', { name: 'Message squad' });
    await box.fill('on my way');
    await page.getByRole('button', { name: 'Send' }).click();
    await page.locator('.v2-bn-chat-note', { hasText: 'The room is offline; the message was not sent.' }).waitFor();
    assert.equal(await box.inputValue(), 'on my way');
    assert.equal(await page.locator('.v2-bn-status').textContent(), reconnecting);
    assert.equal(server.ops.length, 0);

    await app.shell.emit('roost://room', { ...structuredClone(server.view), room: { ...structuredClone(server.view.room), seq: 11 } });
    await page.locator('.v2-bn-chat-note').waitFor({ state: 'hidden' });
    await page.getByRole('button', { name: 'Send' }).click();
    await page.locator('.v2-bn-chat-item', { hasText: 'on my way' }).waitFor();
    assert.deepEqual(server.ops.map((op) => op.text), ['on my way']);
  });

  // Two lines that failed go again in the order they were typed, whichever
  // card's Retry is pressed.
  pageTest('Retry sends the failed lines in the order they were made', async (t) => {
    const server = roomServer();
    const { app } = await openRoom(t, { server });
    const { page } = app;
    const refused = { code: 'room_offline', message: 'The room is offline; the message was not sent.', retryable: true };
    app.shell.handle('roost_room_apply_scoped', () => {
      throw refused;
    });
    const box = page.getByRole('textbox', { name: 'Message squad' });
    for (const [index, text] of ['line one', 'line two'].entries()) {
      await box.fill(text);
      await page.getByRole('button', { name: 'Send' }).click();
      await page.locator('.v2-bn-item.is-failed').nth(index).waitFor();
    }
    app.shell.handle('roost_room_apply_scoped', server.handlers().roost_room_apply_scoped);
    // The newest card is the first in the feed.
    await page.locator('.v2-bn-item.is-failed').first().getByRole('button', { name: 'Retry' }).click();
    await page.locator('.v2-bn-chat-item', { hasText: 'line one' }).waitFor();
    await page.locator('.v2-bn-chat-item', { hasText: 'line two' }).waitFor();
    assert.deepEqual(server.ops.map((op) => op.text), ['line one', 'line two']);
    assert.equal(await page.locator('.v2-bn-item.is-pending').count(), 0);
  });
});
