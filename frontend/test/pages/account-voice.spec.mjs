// The Account page's Voice section and Discord card in headless Chromium:
// what each save, removal, identity change and preference sends and says,
// that credentials leave their fields, that a load held past sign-out
// changes nothing, and the Discord link's checks up to their sixtieth.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { bootstrapAnswer, openApp, pageTest, rejection, signedInSession } from './harness.mjs';

const servers = (overrides = {}) => ({
  teamspeak: null,
  matrix: null,
  preferred: 'discord',
  identities: { matrix: null },
  channelsNotRemoved: [],
  ...overrides,
});
const teamspeak = (overrides = {}) => ({
  host: 'ts.example.org',
  queryPort: 443,
  queryScheme: 'https',
  joinHost: 'ts.example.org',
  joinPort: 9987,
  virtualServerId: 1,
  homeserver: null,
  botUserId: null,
  userId: null,
  verifiedAt: 1,
  ...overrides,
});
const notLinked = { linked: false, id: null, username: null, globalName: null, avatar: null };
const kes = { linked: true, id: '42', username: 'kes', globalName: 'Kes', avatar: 'a1' };

async function openVoice(t, commands = {}, open = {}) {
  const session = signedInSession();
  const app = await openApp(t, {
    route: 'account',
    ...open,
    commands: {
      roost_bootstrap: () => bootstrapAnswer({ session }),
      roost_auth_refresh: () => session,
      roost_voice_servers: () => servers(),
      roost_discord_me: () => notLinked,
      ...commands,
    },
  });
  const section = app.page.locator('.v2-voice-servers');
  await section.getByRole('heading', { name: 'Squad voice' }).waitFor();
  return { ...app, section };
}

const segmentStates = (section) =>
  section.locator('.v2-voice-segment').evaluateAll((nodes) =>
    nodes.map((node) => `${node.querySelector('.v2-voice-segment-label').textContent}:${node.querySelector('.v2-voice-segment-state').textContent}:${node.getAttribute('aria-pressed')}`),
  );
const statusOf = (card) => card.locator('.v2-voice-status').first();
describe('account voice', () => {
  pageTest('saves a TeamSpeak server with its defaults and empties the key', async (t) => {
    const { page, section, shell } = await openVoice(t, {
      roost_voice_save_server: ({ config }) =>
        servers({ preferred: 'teamspeak', teamspeak: teamspeak({ host: config.host, joinHost: config.joinHost }) }),
    });
    const card = section.locator('.v2-voice-teamspeak');
    await page.waitForFunction(() => document.querySelector('.v2-voice-segment[data-provider=teamspeak] .v2-voice-segment-state')?.textContent === 'No server yet');
    assert.deepEqual(await segmentStates(section), ['Discord:Not connected:true', 'TeamSpeak:No server yet:false', 'Matrix:No server yet:false']);

    // Checked before anything is sent.
    await card.getByRole('button', { name: 'Test and save' }).click();
    assert.equal(await statusOf(card).textContent(), 'Enter the server address.');
    await card.getByLabel('Server address').fill('  ts.example.org ');
    await card.getByRole('button', { name: 'Test and save' }).click();
    assert.equal(await statusOf(card).textContent(), 'Enter the query API key.');
    assert.equal(shell.callsOf('roost_voice_save_server').length, 0);

    await card.getByLabel('Query port').fill('');
    await card.getByLabel('Query API key').fill('QK-secret');
    assert.equal(await card.getByLabel('Query API key').getAttribute('type'), 'password');
    assert.equal(await card.getByLabel('Query API key').getAttribute('autocomplete'), 'off');
    shell.defer('roost_voice_save_server');
    await card.getByRole('button', { name: 'Test and save' }).click();
    const [held] = await shell.waitForHeld('roost_voice_save_server');
    assert.equal(await statusOf(card).textContent(), 'Testing the connection…');
    // Sent once: the field lets go of the key at once.
    assert.equal(await card.getByLabel('Query API key', { exact: true }).inputValue(), '');
    // One operation at a time: the whole section waits.
    assert.equal(await section.locator('.v2-voice-segment:not([disabled]), .v2-voice-input:not([disabled])').count(), 0);
    assert.deepEqual(held.args, {
      provider: 'teamspeak',
      config: { host: 'ts.example.org', queryPort: 443, queryScheme: 'https', apiKey: 'QK-secret', virtualServerId: 1, joinHost: 'ts.example.org', joinPort: 9987 },
    });
    await held.answer();
    await page.waitForFunction(() => document.querySelector('.v2-voice-teamspeak .v2-voice-status')?.textContent === 'TeamSpeak server saved. Now your preferred voice.');
    assert.equal(await card.locator('.v2-voice-summary-title').textContent(), 'TeamSpeak · ts.example.org');
    assert.equal(await card.locator('.v2-voice-summary .v2-voice-summary-line').first().textContent(), 'joins at ts.example.org:9987 · virtual server 1');
    assert.equal(await card.locator('.v2-voice-form').isHidden(), true);
    assert.equal(await card.getByLabel('Query API key', { exact: true }).inputValue(), '');
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('input')].some((input) => input.value.includes('QK-secret')) || document.body.textContent.includes('QK-secret')), false);
  });

  pageTest('says what a refused save and a removal left behind', async (t) => {
    let saved = servers({ teamspeak: teamspeak({ queryScheme: 'http' }) });
    const { page, section, shell } = await openVoice(t, {
      roost_voice_servers: () => saved,
      roost_voice_save_server: rejection({ code: 'unreachable', message: 'raw words', retryable: false }),
      roost_voice_remove_server: () => {
        saved = servers();
        return { removed: true, channelsNotRemoved: [{ key: 'room', channelId: '7', name: 'Bastion A', reason: 'insecure' }] };
      },
    });
    const card = section.locator('.v2-voice-teamspeak');
    await card.locator('.v2-voice-summary-title').waitFor();
    assert.equal(await card.locator('.v2-voice-summary-warning').isVisible(), true);
    await card.getByRole('button', { name: 'Edit TeamSpeak server' }).click();
    assert.equal(await statusOf(card).textContent(), 'Credential saved. Enter it again to change the server.');
    await card.getByLabel('Query API key').fill('QK-2');
    await card.getByRole('button', { name: 'Test and save' }).click();
    await page.waitForFunction(() => document.querySelector('.v2-voice-teamspeak .v2-voice-status')?.textContent === 'That server could not be reached. Check the address and port.');
    assert.equal(await card.getByLabel('Query API key', { exact: true }).inputValue(), '');
    assert.equal(await card.getByLabel('Server address').inputValue(), 'ts.example.org');
    await card.getByRole('button', { name: 'Cancel' }).click();

    await card.getByRole('button', { name: 'Remove TeamSpeak server' }).click();
    const dialog = page.getByRole('dialog', { name: 'Remove TeamSpeak server?' });
    await dialog.getByRole('button', { name: 'Remove' }).click();
    await page.waitForFunction(() =>
      document.querySelector('.v2-voice-teamspeak .v2-voice-status')?.textContent ===
      'TeamSpeak server removed. Channels on the old http server were not touched: Bastion A. Remove them there by hand.');
    assert.equal(await card.locator('.v2-voice-form').isVisible(), true);
    assert.equal(await dialog.count(), 0);
    assert.equal(shell.callsOf('roost_voice_servers').length, 2);
  });

  pageTest('checks the Matrix ID before saving it and moves the preference', async (t) => {
    const { page, section, shell } = await openVoice(t, {
      roost_voice_servers: () => servers({ matrix: teamspeak({ host: null, homeserver: 'https://m.example.org', botUserId: '@bot:m' }) }),
      roost_voice_set_identity: null,
      roost_voice_set_preferred: null,
    });
    const card = section.locator('.v2-voice-matrix');
    await card.locator('.v2-voice-summary-title').waitFor();
    assert.equal(await card.locator('.v2-voice-summary-title').textContent(), 'Matrix · https://m.example.org');
    const id = card.getByLabel('Matrix ID');
    for (const bad of ['kes:example.org', '@kes', '@:example.org', '@kes:']) {
      await id.fill(bad);
      await card.getByRole('button', { name: 'Save Matrix ID' }).click();
      assert.match(await card.locator('.v2-voice-identity .v2-voice-status').textContent(), /@you:example\.org/);
    }
    assert.equal(shell.callsOf('roost_voice_set_identity').length, 0);
    await id.fill(' @kes:example.org ');
    await card.getByRole('button', { name: 'Save Matrix ID' }).click();
    await page.waitForFunction(() => document.querySelector('.v2-voice-identity .v2-voice-status')?.textContent === 'Matrix ID saved.');
    assert.deepEqual(shell.callsOf('roost_voice_set_identity')[0].args, { provider: 'matrix', externalId: '@kes:example.org' });

    // The selected segment sends nothing; another one moves the preference.
    const segment = (provider) => section.locator(`.v2-voice-segment[data-provider=${provider}]`);
    await segment('discord').click();
    assert.equal(shell.callsOf('roost_voice_set_preferred').length, 0);
    await segment('matrix').click();
    await page.waitForFunction(() => document.querySelector('.v2-voice-preferred .v2-voice-status')?.textContent === 'Matrix is now your preferred voice.');
    assert.equal(await segment('matrix').getAttribute('aria-pressed'), 'true');
    assert.deepEqual(shell.callsOf('roost_voice_set_preferred')[0].args, { provider: 'matrix' });
  });

  pageTest('drops a load held past sign-out and resets everything signed out', async (t) => {
    const { page, section, shell } = await openVoice(t, {
      roost_voice_servers: () => servers({ preferred: 'matrix', teamspeak: teamspeak() }),
      roost_auth_sign_out: () => ({ signedIn: false, accountGeneration: 2, remoteCleanup: 'none' }),
    }, { defer: ['roost_voice_servers'] });
    const [held] = await shell.waitForHeld('roost_voice_servers');
    await page.locator('.v2-account-signin').getByRole('button', { name: 'Sign out' }).click();
    await page.waitForFunction(() => document.querySelector('.v2-voice-signed-out') && !document.querySelector('.v2-voice-signed-out').hidden);
    await held.answer();
    await page.waitForTimeout(200);
    assert.deepEqual(await segmentStates(section), ['Discord:Sign in first:false', 'TeamSpeak:Sign in first:false', 'Matrix:Sign in first:false']);
    assert.equal(await section.locator('.v2-voice-teamspeak .v2-voice-form').isVisible(), true);
    assert.equal(await section.locator('.v2-voice-segment:not([disabled]), .v2-voice-input:not([disabled])').count(), 0);
    const connect = section.locator('.v2-game-account-discord').getByRole('button', { name: 'Sign in with Steam first' });
    assert.equal(await connect.isDisabled(), true);
  });

  pageTest('connects Discord once a check finds the link', async (t) => {
    let checks = 0;
    const { page, section, shell } = await openVoice(t, {
      roost_discord_link: { url: 'https://127.0.0.1:9/discord/authorize?state=S' },
      open_url: null,
      roost_discord_me: () => ((checks += 1) >= 3 ? kes : notLinked),
    }, { clock: true });
    const card = section.locator('.v2-game-account-discord');
    await card.getByRole('heading', { name: 'Not connected' }).waitFor();
    await card.getByRole('button', { name: 'Connect Discord' }).click();
    await shell.waitForCalls('roost_discord_me', 2);
    assert.deepEqual(shell.callsOf('open_url')[0].args, { url: 'https://127.0.0.1:9/discord/authorize?state=S' });
    assert.equal(await card.getByRole('status').textContent(), 'Waiting for Discord…');
    await page.clock.runFor(2000);
    await page.waitForFunction(() => document.querySelector('.v2-game-account-discord [role=status]')?.textContent === 'Discord connected.');
    assert.equal(await card.getByRole('heading', { level: 3 }).textContent(), 'Connected');
    assert.equal(await card.locator('.v2-voice-discord-handle').textContent(), '@Kes');
    assert.match(await card.locator('.v2-voice-discord-avatar').getAttribute('src'), /\/avatars\/42\/a1\.png$/);
    await page.waitForFunction(() => document.querySelector('.v2-voice-segment[data-provider=discord] .v2-voice-segment-state')?.textContent === 'Connected');
  });

  pageTest('a Retry that reads the link shows it without the check line', async (t) => {
    let failing = true;
    const { section, shell } = await openVoice(t, {
      roost_discord_me: () => (failing ? rejection({ code: 'network', message: 'offline', retryable: true }) : kes),
    });
    const card = section.locator('.v2-game-account-discord');
    await card.getByRole('heading', { name: 'Connection unknown' }).waitFor();
    assert.equal(await statusOf(card).textContent(), "Couldn't load Discord connection.");
    failing = false;
    shell.defer('roost_discord_me');
    await card.getByRole('button', { name: 'Retry' }).click();
    const [held] = await shell.waitForHeld('roost_discord_me');
    assert.equal(await statusOf(card).textContent(), 'Checking the Discord connection…');
    await held.answer();
    await card.getByRole('heading', { name: 'Connected' }).waitFor();
    assert.equal(await statusOf(card).textContent(), '');
    assert.equal(await card.getByRole('button', { name: 'Retry' }).isHidden(), true);
  });

  pageTest('gives up after the sixtieth check without a link', async (t) => {
    const { page, section, shell } = await openVoice(t, {
      roost_discord_link: { url: 'https://127.0.0.1:9/discord/authorize?state=S' },
      open_url: null,
    }, { clock: true });
    const card = section.locator('.v2-game-account-discord');
    await card.getByRole('heading', { name: 'Not connected' }).waitFor();
    await card.getByRole('button', { name: 'Connect Discord' }).click();
    await shell.waitForCalls('roost_discord_me', 2);
    for (let i = 2; i <= 60; i += 1) {
      await page.clock.runFor(2000);
      await shell.waitForCalls('roost_discord_me', i + 1);
    }
    await page.clock.runFor(2000);
    await page.waitForFunction(() =>
      document.querySelector('.v2-game-account-discord [role=status]')?.textContent === "Discord didn't confirm the connection in time. Try again.");
    // The load, then sixty checks; nothing after.
    await page.clock.runFor(10000);
    assert.equal(shell.callsOf('roost_discord_me').length, 61);
    assert.equal(await card.getByRole('button', { name: 'Connect Discord' }).isDisabled(), false);
  });

  // A card's help and the fields under it stand one gap apart: the Matrix
  // server's form and the Matrix ID's field as the TeamSpeak server's form.
  pageTest('the Matrix card stands its fields off their help as the TeamSpeak card does', async (t) => {
    const app = await openVoice(t, {}, { reducedMotion: 'reduce' });
    const gapUnderHelp = (block) => app.section.locator(block).evaluate((element) => {
      const help = element.querySelector(':scope > .v2-voice-help');
      const next = help.nextElementSibling.hidden ? help.nextElementSibling.nextElementSibling : help.nextElementSibling;
      return Math.round(next.getBoundingClientRect().top - help.getBoundingClientRect().bottom);
    });
    await app.section.getByRole('textbox', { name: 'Matrix ID' }).waitFor();
    const teamspeak = await gapUnderHelp('.v2-voice-teamspeak');
    assert.deepEqual([await gapUnderHelp('.v2-voice-matrix > .v2-voice-block:first-child'), await gapUnderHelp('.v2-voice-identity')], [teamspeak, teamspeak]);
  });

  // The three cards stand in a row or one above another, never two and one
  // with an empty cell, at every window size, the Players dock closed or open.
  pageTest('the voice cards are never two and one', async (t) => {
    const problems = [];
    for (const viewport of [{ width: 980, height: 660 }, { width: 1280, height: 820 }, { width: 1440, height: 900 }]) {
      const app = await openVoice(t, {}, { viewport, reducedMotion: 'reduce' });
      for (const dock of ['closed', 'open']) {
        if (dock === 'open') await app.page.locator('.v2-players-button').click();
        await app.page.waitForFunction((open) => document.body.classList.contains('social-dock-open') === open, dock === 'open');
        const rows = await app.section.locator('.v2-voice-cards > *').evaluateAll((cards) =>
          new Set(cards.map((card) => Math.round(card.getBoundingClientRect().top))).size);
        if (rows === 2) problems.push(`${viewport.width}×${viewport.height}, dock ${dock}: the cards lie in two rows`);
      }
      await app.context.close();
    }
    assert.deepEqual(problems, []);
  });
});
