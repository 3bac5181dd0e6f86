// The voice module's texts and rules, as tables.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  DISCORD_LINK_POLL_ATTEMPTS,
  channelsNotRemovedText,
  discordAvatarUrl,
  discordErrorText,
  discordHandle,
  discordMissingText,
  matrixMissingText,
  openDiscordLink,
  passwordLine,
  preferenceHint,
  preferredVoice,
  providerLabel,
  voiceErrorText,
  voiceHint,
  voiceSaveErrorText,
} from '../src/voice.js';

const failure = (code, message = 'The service said so.') => ({ code, message, retryable: false });

describe('voice module', () => {
  test('maps failures through its three tables', () => {
    const cases = [
      // [error, discordErrorText, voiceErrorText, voiceSaveErrorText]
      [failure('signed_out'), 'Sign in with Steam to use this feature.', 'Sign in with Steam to use this feature.', 'Sign in with Steam to use this feature.'],
      [failure('no_squad'), 'Join a squad first — squad voice needs one.', 'Join a squad first — squad voice needs one.', 'Join a squad first — squad voice needs one.'],
      [failure('discord_error'), "Discord couldn't set up the channel — try again shortly.", 'fallback', 'fallback'],
      [failure('no_server', 'Nobody here has a TeamSpeak server.'), 'Nobody here has a TeamSpeak server.', 'Nobody here has a TeamSpeak server.', 'Nobody here has a TeamSpeak server.'],
      [failure('no_server', ''), 'fallback', 'Nobody in this bastion has added a voice server yet.', 'Nobody in this bastion has added a voice server yet.'],
      [failure('unreachable'), 'The service said so.', 'That server could not be reached.', 'That server could not be reached. Check the address and port.'],
      [failure('unauthorized'), 'Sign in with Steam to use this feature.', 'Sign in with Steam to use this feature.', 'That server rejected the credentials.'],
      [failure('invalid'), 'The service said so.', 'fallback', 'Check those server details and try again.'],
      [failure('voice_unavailable'), 'The service said so.', "Voice servers aren't available right now — try again shortly.", "Voice servers aren't available right now — try again shortly."],
      // Only the Discord table falls back to the failure's own message.
      [failure('request_rejected'), 'The service said so.', 'fallback', 'fallback'],
      [failure('request_rejected', ''), 'fallback', 'fallback', 'fallback'],
      ['a text', 'fallback', 'fallback', 'fallback'],
      [null, 'fallback', 'fallback', 'fallback'],
    ];
    for (const [error, discord, voice, save] of cases) {
      assert.equal(discordErrorText(error, 'fallback'), discord, JSON.stringify(error));
      assert.equal(voiceErrorText(error, 'fallback'), voice, JSON.stringify(error));
      assert.equal(voiceSaveErrorText(error, 'fallback'), save, JSON.stringify(error));
    }
  });

  test('tells the preferred voice, its readiness and the lines around the Voice button', () => {
    const ts = { host: 'ts.example.org' };
    const cases = [
      // [servers, discordReady, lastOpened, preferredVoice, voiceHint, preferenceHint]
      [null, null, null, { provider: 'discord', ready: null }, '', null],
      [null, false, null, { provider: 'discord', ready: false }, 'Connect Discord on the Account page to open voice channels.', null],
      [{ preferred: 'discord', teamspeak: ts, matrix: null }, true, null, { provider: 'discord', ready: true }, '',
        'Using Discord. Change Preferred voice on the Account page to use TeamSpeak.'],
      [{ teamspeak: null, matrix: { homeserver: 'https://m' } }, true, null, { provider: 'discord', ready: true }, '', null],
      [{ preferred: 'teamspeak', teamspeak: null, matrix: null }, true, null, { provider: 'teamspeak', ready: false },
        'Add a TeamSpeak server on the Account page to open voice channels.', null],
      [{ preferred: 'matrix', teamspeak: ts, matrix: { homeserver: 'https://m' } }, false, null, { provider: 'matrix', ready: true }, '', null],
      [{ preferred: 'matrix', matrix: null }, null, { provider: 'matrix', code: 'ABCDEF', text: 'Room voice opened on Matrix.' },
        { provider: 'matrix', ready: false }, 'Room voice opened on Matrix.', null],
      [{ preferred: 'matrix', matrix: null }, null, { provider: 'matrix', code: 'ZZZZZZ', text: 'elsewhere' },
        { provider: 'matrix', ready: false }, 'Add a Matrix server on the Account page to open voice channels.', null],
    ];
    for (const [servers, ready, last, preferred, hint, preference] of cases) {
      assert.deepEqual(preferredVoice(servers, ready), preferred, JSON.stringify(servers));
      assert.equal(voiceHint(servers, ready, 'ABCDEF', last), hint, JSON.stringify(servers));
      assert.equal(preferenceHint(servers), preference, JSON.stringify(servers));
    }
    assert.equal(providerLabel('teamspeak'), 'TeamSpeak');
    assert.equal(providerLabel('mumble'), 'mumble');
  });

  test('words the channel notes, the password and the channels left behind', () => {
    assert.equal(matrixMissingText({ provider: 'matrix', linked: ['A'], missing: ['B', 'C'] }),
      '1 of 3 connected — ask the others to add their Matrix ID on the Account page');
    assert.equal(matrixMissingText({ provider: 'matrix', linked: ['A'], missing: [] }), null);
    assert.equal(matrixMissingText({ provider: 'teamspeak', linked: [], missing: ['B'] }), null);
    assert.equal(discordMissingText({ linked: ['A', 'B'], missing: 1 }), '2 of 3 connected — ask the others to Connect Discord');
    assert.equal(discordMissingText({ linked: ['A'], missing: 0 }), null);
    assert.equal(passwordLine('x7Q'), 'Password: x7Q');
    assert.equal(passwordLine(''), null);
    assert.equal(passwordLine(null), null);
    const channel = (name, reason) => ({ key: name, channelId: '1', name, reason });
    const cases = [
      [[], null],
      [[channel('A', 'insecure'), channel('B', 'insecure')], 'Channels on the old http server were not touched: A, B. Remove them there by hand.'],
      [[channel('A', 'insecure'), channel('B', 'stale')], 'Channels on an earlier server were not touched: A, B. Remove them there by hand.'],
      [[channel('A', 'insecure'), channel('B', 'gone')], '2 channel(s) could not be removed on the server: A, B. Remove them there by hand.'],
      [[channel('A', null)], '1 channel(s) could not be removed on the server: A. Remove them there by hand.'],
    ];
    for (const [list, text] of cases) assert.equal(channelsNotRemovedText(list), text);
  });

  test('names a Discord user and forms the avatar address from both parts, encoded', () => {
    assert.equal(discordHandle({ globalName: 'Kes', username: 'kes' }), '@Kes');
    assert.equal(discordHandle({ globalName: '', username: 'kes' }), '@kes');
    assert.equal(discordHandle({ globalName: null, username: '' }), null);
    assert.equal(discordAvatarUrl({ id: '42', avatar: null }), null);
    assert.equal(discordAvatarUrl({ id: '4/2', avatar: 'a b?' }), '/avatars/4%2F2/a%20b%3F.png');
    assert.equal(DISCORD_LINK_POLL_ATTEMPTS, 60);
  });

  test('offers a Discord web channel to the application first', async () => {
    const opened = [];
    const open = (fail) => async (url) => {
      opened.push(url);
      if (fail(url)) throw new Error('no handler');
    };
    // The answer says whether the web link stood in for the application.
    assert.equal(await openDiscordLink(open(() => false), 'https://discord.com/channels/11/22'), false);
    assert.deepEqual(opened.splice(0), ['discord://-/channels/11/22']);
    assert.equal(await openDiscordLink(open((url) => url.startsWith('discord:')), 'https://discord.com/channels/11/22'), true);
    assert.deepEqual(opened.splice(0), ['discord://-/channels/11/22', 'https://discord.com/channels/11/22']);
    assert.equal(await openDiscordLink(open(() => false), 'https://127.0.0.1:9/discord/channels/11/22'), false);
    assert.deepEqual(opened.splice(0), ['https://127.0.0.1:9/discord/channels/11/22']);
    assert.equal(await openDiscordLink(open(() => true), 'https://discord.com/channels/11/22', () => false), false);
    assert.deepEqual(opened.splice(0), ['discord://-/channels/11/22']);
  });
});
