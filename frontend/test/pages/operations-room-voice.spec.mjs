// The Bastion column's voice in headless Chromium: the preferred provider's
// button, note and titles, a TeamSpeak channel's password with its Copy, the
// Matrix note, the dialogs that send the user to the Account page, squad
// voice only in a squad, and nothing opened once the room is left while a
// channel is on its way.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, rejection } from './harness.mjs';
import { liveRoom, mapsView, roomServer, roomView } from './operations-fixtures.mjs';

const servers = (overrides = {}) => ({
  teamspeak: null,
  matrix: null,
  preferred: 'discord',
  identities: { matrix: null },
  channelsNotRemoved: [],
  ...overrides,
});
const tsServer = { host: 'ts.example.org', queryPort: 443, queryScheme: 'https', joinHost: 'ts.example.org', joinPort: 9987, virtualServerId: 1 };

async function openRoom(t, commands = {}, view = roomView()) {
  const server = roomServer(view);
  const app = await openApp(t, {
    route: 'room',
    commands: {
      roost_maps_snapshot: () => mapsView(),
      roost_maps_apply_scoped: () => mapsView(),
      overlay_snapshot: { visible: false, clickThrough: false, opacity: 0.8, collapsed: false },
      roost_discord_me: { linked: false, id: null, username: null, globalName: null, avatar: null },
      roost_voice_servers: () => servers(),
      open_url: null,
      ...server.handlers(),
      ...commands,
    },
  });
  await app.page.locator('.v2-bn-dock .v2-bn-code', { hasText: 'ABC123' }).waitFor();
  await app.shell.waitForCalls('roost_voice_servers');
  return { ...app, server };
}

// A room where the user (Hawk) leads squad Alpha.
const inSquad = () => roomView(liveRoom({
  members: {
    m1: { name: 'Hawk', view: 'command', connected: true, squad: 'sq1', steam: true },
    m2: { name: 'Owl', view: 'logistics', connected: true, squad: null, steam: false },
  },
  squads: { sq1: { id: 'sq1', name: 'Alpha', color: '#d7a53d', leader: 'Hawk' } },
}));

const voiceButton = (page) => page.locator('.v2-bn-voice');
const voiceLine = (page) => page.locator('.v2-bn-voice-line');
const lineIs = (page, text) =>
  page.waitForFunction((want) => document.querySelector('.v2-bn-voice-text')?.textContent === want, text);

describe('bastion voice', () => {
  pageTest('opens TeamSpeak room voice and shows its password with Copy, never in a notice', async (t) => {
    const { page, shell } = await openRoom(t, {
      roost_voice_servers: () => servers({ preferred: 'teamspeak', teamspeak: tsServer }),
      roost_room_voice: {
        url: 'ts3server://ts.example.org?port=9987&channel=Bastion%20ABC123',
        channelId: 'ts-1', linked: ['Hawk', 'Owl'], missing: [], provider: 'teamspeak', password: 'pw-7Q',
      },
    });
    await page.waitForFunction(() => document.querySelector('.v2-bn-voice')?.textContent === 'Voice · TeamSpeak');
    assert.equal(await voiceButton(page).getAttribute('title'), 'Opens a private TeamSpeak channel for everyone in this bastion.');
    const results = [];
    await page.exposeFunction('__voiceResult', (detail) => results.push(detail));
    await page.evaluate(() => window.addEventListener('tarnock:result', (event) => window.__voiceResult(event.detail)));
    await voiceButton(page).click();
    await lineIs(page, 'Room voice opened on TeamSpeak.');
    assert.deepEqual(shell.callsOf('roost_room_voice')[0].args, { code: 'ABC123', scope: 'room', provider: 'teamspeak' });
    assert.deepEqual(shell.callsOf('open_url').map((c) => c.args.url), ['ts3server://ts.example.org?port=9987&channel=Bastion%20ABC123']);
    assert.equal(await page.locator('.v2-bn-voice-password').textContent(), 'Password: pw-7Q');
    assert.equal(await voiceLine(page).textContent(), 'Room voice opened on TeamSpeak. Password: pw-7Q Copy');
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await voiceLine(page).getByRole('button', { name: 'Copy' }).click();
    await page.waitForFunction(() => document.querySelector('.v2-bn-voice-copy')?.textContent === 'Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'pw-7Q');
    assert.equal(await page.locator('.v2-bn-status').textContent(), 'Channel password copied.');
    assert.deepEqual(results, [{ message: 'Room voice opened on TeamSpeak.', kind: 'success' }]);
    // The line says it once: the note does not repeat it.
    assert.equal(await page.locator('.v2-bn-voice-note').isHidden(), true);
  });

  pageTest('a failed opening and a later success leave one line with the latest outcome', async (t) => {
    const opened = { url: 'ts3server://ts.example.org?port=9987', channelId: 'ts-1', linked: ['Hawk', 'Owl'], missing: [], provider: 'teamspeak', password: null };
    const { page, shell } = await openRoom(t, {
      roost_voice_servers: () => servers({ preferred: 'teamspeak', teamspeak: tsServer }),
      roost_room_voice: rejection({ code: 'voice_server_unreachable', message: 'internal', retryable: true }),
    });
    await page.waitForFunction(() => document.querySelector('.v2-bn-voice')?.textContent === 'Voice · TeamSpeak');
    const roomStatus = await page.locator('.v2-bn-status').textContent();
    // The texts that say how an opening went, wherever the column shows them.
    const outcomes = () =>
      page.evaluate(() =>
        ['.v2-bn-voice-text', '.v2-bn-voice-note', '.v2-bn-status']
          .map((selector) => document.querySelector(selector))
          .filter((node) => node && !node.hidden && !node.closest('[hidden]'))
          .map((node) => node.textContent)
          .filter((text) => /voice/i.test(text)),
      );
    await voiceButton(page).click();
    await page.waitForFunction(() => !document.querySelector('.v2-bn-voice')?.disabled);
    const failed = 'Voice channel could not be opened.';
    await lineIs(page, failed);
    assert.deepEqual(await outcomes(), [failed]);
    assert.equal(await page.locator('.v2-bn-status').textContent(), roomStatus, 'the room status line stays the room\'s');

    shell.handle('roost_room_voice', () => opened);
    await voiceButton(page).click();
    await lineIs(page, 'Room voice opened on TeamSpeak.');
    await page.waitForFunction(() => !document.querySelector('.v2-bn-voice')?.disabled);
    assert.deepEqual(await outcomes(), ['Room voice opened on TeamSpeak.']);

    // And a failure after a success takes its place, with nothing older beside it.
    shell.handle('roost_room_voice', rejection({ code: 'voice_server_unreachable', message: 'internal', retryable: true }));
    await voiceButton(page).click();
    await lineIs(page, failed);
    await page.waitForFunction(() => !document.querySelector('.v2-bn-voice')?.disabled);
    assert.deepEqual(await outcomes(), [failed]);
  });

  pageTest('counts who still lacks a Matrix ID', async (t) => {
    const { page } = await openRoom(t, {
      roost_voice_servers: () => servers({ preferred: 'matrix', matrix: { homeserver: 'https://m.example.org' } }),
      roost_room_voice: { url: 'https://127.0.0.1:9/voice/matrix/x', channelId: 'x', linked: ['Hawk'], missing: ['Owl'], provider: 'matrix', password: null },
    });
    await voiceButton(page).click();
    await lineIs(page, '1 of 2 connected — ask the others to add their Matrix ID on the Account page');
    assert.equal(await page.locator('.v2-bn-voice-password').isHidden(), true);
  });

  pageTest('sends the user to the Account page when no server or no Discord link is there', async (t) => {
    const { page, shell } = await openRoom(t, {
      roost_voice_servers: () => servers({ preferred: 'teamspeak' }),
      roost_room_voice: rejection({ code: 'no_server', message: 'Nobody in this bastion has added a TeamSpeak server yet.', retryable: false }),
    });
    await page.waitForFunction(() => document.querySelector('.v2-bn-voice-note')?.textContent === 'Add a TeamSpeak server on the Account page to open voice channels.');
    assert.equal(await voiceButton(page).getAttribute('title'), 'Add a TeamSpeak server on the Account page first');
    await voiceButton(page).click();
    const dialog = page.getByRole('dialog', { name: 'Add a TeamSpeak server first' });
    await dialog.waitFor();
    assert.equal(await dialog.locator('p').textContent(), 'Nobody in this bastion has added a TeamSpeak server yet. Add one on the Account page.');
    assert.equal(await voiceLine(page).isHidden(), true);
    await dialog.getByRole('button', { name: 'Not now' }).click();
    assert.equal(await dialog.count(), 0);

    shell.handle('roost_voice_servers', () => servers({ preferred: 'discord', teamspeak: tsServer }));
    await voiceButton(page).click();
    const discord = page.getByRole('dialog', { name: 'Connect Discord first' });
    await discord.waitFor();
    assert.equal(shell.callsOf('roost_room_discord').length, 0);
    await discord.getByRole('button', { name: 'Connect Discord' }).click();
    await page.waitForFunction(() => window.location.hash === '#/account');
  });

  pageTest('offers squad voice only in a squad and opens it on Discord', async (t) => {
    const { page, shell, server } = await openRoom(t, {
      roost_discord_me: { linked: true, id: '1', username: 'hawk', globalName: null, avatar: null },
      roost_room_discord: { url: 'https://127.0.0.1:9/discord/channels/1/2', channelId: '2', linked: ['Hawk'], missing: 1 },
    }, inSquad());
    await page.locator('.v2-bn-settings-button').click();
    const squad = page.locator('.v2-bn-squad-voice');
    assert.equal(await squad.textContent(), 'Squad voice · Discord');
    assert.equal(await squad.getAttribute('title'), 'Opens a private Discord channel for just your squad.');
    await squad.click();
    await lineIs(page, '1 of 2 connected — ask the others to Connect Discord');
    assert.deepEqual(shell.callsOf('roost_room_discord')[0].args, { code: 'ABC123', scope: 'squad' });
    assert.deepEqual(shell.callsOf('open_url').map((c) => c.args.url), ['https://127.0.0.1:9/discord/channels/1/2']);

    // Out of the squad, the button goes.
    server.view.room.members.m1.squad = null;
    server.view.room.seq += 1;
    await shell.emit('roost://room', structuredClone(server.view));
    await page.waitForFunction(() => document.querySelector('.v2-bn-squad-voice')?.hidden === true);
  });

  pageTest('opens the Discord channel on the web when the Discord application does not take it', async (t) => {
    const { page, shell } = await openRoom(t, {
      roost_discord_me: { linked: true, id: '1', username: 'hawk', globalName: null, avatar: null },
      roost_room_discord: { url: 'https://discord.com/channels/11/22', channelId: '22', linked: ['Hawk', 'Owl'], missing: 0 },
      // As the native side answers when the desktop has no handler for discord:.
      open_url: ({ url }) => (url.startsWith('discord:') ? rejection('the desktop has no application for this address') : null),
    });
    const results = [];
    await page.exposeFunction('__voiceResult', (detail) => results.push(detail));
    await page.evaluate(() => window.addEventListener('tarnock:result', (event) => window.__voiceResult(event.detail)));
    await voiceButton(page).click();
    await lineIs(page, 'Room voice opened on the Discord website.');
    assert.deepEqual(shell.callsOf('open_url').map((c) => c.args.url), ['discord://-/channels/11/22', 'https://discord.com/channels/11/22']);
    assert.deepEqual(results, [{ message: 'Room voice opened on the Discord website.', kind: 'success' }]);

    // The note on members without Discord keeps where the channel opened.
    shell.handle('roost_room_discord', () => ({ url: 'https://discord.com/channels/11/22', channelId: '22', linked: ['Hawk'], missing: 1 }));
    await voiceButton(page).click();
    await lineIs(page, 'Room voice opened on the Discord website. 1 of 2 connected — ask the others to Connect Discord');

    // The application takes the channel: nothing opened on the web.
    shell.handle('open_url', () => null);
    shell.handle('roost_room_discord', () => ({ url: 'https://discord.com/channels/11/22', channelId: '22', linked: ['Hawk', 'Owl'], missing: 0 }));
    await voiceButton(page).click();
    await lineIs(page, 'Room voice opened.');
    assert.deepEqual(shell.callsOf('open_url').map((c) => c.args.url).slice(-1), ['discord://-/channels/11/22']);

    // Neither opening: the line says so.
    shell.handle('open_url', () => rejection('the desktop has no application for this address'));
    await voiceButton(page).click();
    await lineIs(page, 'Voice channel could not be opened.');
    assert.equal(results.at(-1).kind, 'error');
  });

  pageTest('leaving the squad while squad voice opens clears the line and opens nothing', async (t) => {
    const { page, shell, server } = await openRoom(t, {
      roost_discord_me: { linked: true, id: '1', username: 'hawk', globalName: null, avatar: null },
      roost_room_discord: { url: 'https://127.0.0.1:9/discord/channels/1/2', channelId: '2', linked: ['Hawk'], missing: 0 },
    }, inSquad());
    shell.defer('roost_room_discord');
    await page.locator('.v2-bn-settings-button').click();
    await page.locator('.v2-bn-squad-voice').click();
    const [held] = await shell.waitForHeld('roost_room_discord');
    await lineIs(page, 'Opening squad voice on Discord…');
    assert.equal(await voiceLine(page).isVisible(), true);

    server.view.room.members.m1.squad = null;
    server.view.room.seq += 1;
    await shell.emit('roost://room', structuredClone(server.view));
    await page.waitForFunction(() => document.querySelector('.v2-bn-voice-line')?.hidden === true);
    assert.equal(await page.locator('.v2-bn-voice-text').textContent(), '');
    await held.answer();
    await page.waitForFunction(() => !document.querySelector('.v2-bn-voice')?.disabled);
    assert.equal(shell.callsOf('open_url').length, 0);
    assert.equal(await voiceLine(page).isHidden(), true);
  });

  pageTest('opens nothing once the room is left while the channel is on its way', async (t) => {
    const { page, shell, server } = await openRoom(t, {
      roost_voice_servers: () => servers({ preferred: 'teamspeak', teamspeak: tsServer }),
      roost_room_voice: { url: 'ts3server://x', channelId: 'c', linked: [], missing: [], provider: 'teamspeak', password: 'pw' },
    });
    shell.defer('roost_room_voice');
    await voiceButton(page).click();
    const [held] = await shell.waitForHeld('roost_room_voice');
    await lineIs(page, 'Opening room voice on TeamSpeak…');
    await shell.emit('roost://room', { ...structuredClone(server.view), generation: 5, code: null, room: null, state: 'offline' });
    await page.waitForFunction(() => document.querySelector('.v2-bn-code')?.textContent === 'Not joined');
    await held.answer();
    await page.waitForTimeout(300);
    assert.equal(shell.callsOf('open_url').length, 0);
    assert.equal(await page.locator('.v2-bn-voice-password').isHidden(), true);
  });
});
