// The Players panel's reading of a social view: which view is newer, the
// texts it shows for the service's words, invitation folding, identity
// hints, invite eligibility and the order of the lists.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  collapseDeadInvites,
  friendInviteBlock,
  identityHint,
  inviteLine,
  isNewerView,
  listStatus,
  mapMessage,
  repeatedNames,
  shownRoster,
  sortFriends,
  staleNote,
  timeLeft,
} from '../src/players/model.js';

describe('players model', () => {
  it('keeps views in (account generation, request id) order', () => {
    const held = { accountGeneration: 3, requestId: 9 };
    assert.equal(isNewerView(held, { accountGeneration: 3, requestId: 8 }), false);
    assert.equal(isNewerView(held, { accountGeneration: 2, requestId: 99 }), false);
    assert.equal(isNewerView(held, { accountGeneration: 3, requestId: 9 }), true);
    assert.equal(isNewerView(held, { accountGeneration: 4, requestId: 0 }), true);
    assert.equal(isNewerView(null, { accountGeneration: 0, requestId: 0 }), true);
  });

  it('maps the service words it knows and tidies plain lower-case ones', () => {
    for (const [text, shown] of [
      ['rate_limited', 'Too many requests. Slowing down for a moment.'],
      ['  Internal ', 'Roost service hiccup. It retries on its own.'],
      ['invalid_token', 'Your Steam session expired. Sign in again.'],
      ['players are napping', 'Players are napping.'],
      ['self-destruct', 'self-destruct'],
      ['Already Fine.', 'Already Fine.'],
      ['ab', 'ab'],
      ['   ', ''],
      [null, ''],
    ]) {
      assert.equal(mapMessage(text), shown, String(text));
    }
  });

  it('folds expired and revoked invitations per other side, keeping the newest', () => {
    const from = (id, status, updatedAt, sender = 'S1') => ({ id, status, updatedAt, sender: { id: sender }, recipient: { id: 'R' } });
    const items = [
      from('a', 'expired', 1),
      from('b', 'pending', 2),
      from('c', 'expired', 5),
      from('d', 'expired', 3),
      from('e', 'revoked', 4),
      from('f', 'expired', 9, 'S2'),
    ];
    assert.deepEqual(collapseDeadInvites(items, 'incoming').map((item) => item.id), ['c', 'b', 'e', 'f']);
    // In the sent box the other side is the recipient: one row for all of them.
    assert.deepEqual(collapseDeadInvites(items, 'outgoing').map((item) => item.id), ['f', 'b', 'e']);
  });

  it('tells repeated names apart by the end of the id', () => {
    assert.equal(identityHint('76561190000000001'), 'ID ends 0001');
    assert.equal(identityHint(' abc '), 'ID abc');
    assert.deepEqual([...repeatedNames([{ name: 'Kes' }, { name: ' kes ' }, { name: 'Vanta' }])], ['kes']);
  });

  it('says why a friend cannot be invited, the listing first', () => {
    const friend = { appOnline: true, appStatus: 'available' };
    assert.equal(friendInviteBlock(friend, { listed: true, stale: false }), '');
    assert.equal(friendInviteBlock(friend, { listed: false, stale: false }), 'Set your presence to Listed before inviting');
    assert.equal(friendInviteBlock(friend, { listed: true, stale: true }), 'Roost status unknown');
    assert.equal(friendInviteBlock({ appOnline: true, appStatus: 'in_squad' }, { listed: true }), 'In squad in TARNOCK ROOST');
    assert.equal(friendInviteBlock({ appOnline: true, appStatus: 'afk' }, { listed: true }), 'Busy in TARNOCK ROOST');
    assert.equal(friendInviteBlock({ appOnline: false }, { listed: true }), 'Not signed in to TARNOCK ROOST');
  });

  it('sorts online first, then by name without case or accents, then by id', () => {
    const friends = sortFriends([
      { id: '2', name: 'émile', steamState: 0 },
      { id: '1', name: 'Zed', steamState: 1 },
      { id: '3', name: 'Emile', steamState: 0 },
    ]);
    assert.deepEqual(friends.map((f) => f.id), ['1', '2', '3']);
    const roster = shownRoster(
      [
        { id: 'me', name: 'Me', isSelf: true, online: true },
        { id: 'f', name: 'Friend', online: true },
        { id: 'b', name: 'Bee', online: false },
        { id: 'a', name: 'Ant', online: true },
      ],
      [{ id: 'f' }],
    );
    assert.deepEqual(roster.map((p) => p.id), ['a', 'b']);
  });

  it('words list states and time left', () => {
    assert.deepEqual(listStatus({ state: 'error', items: [], message: null }, 'None.'), { text: 'Could not load this list.', error: true });
    assert.deepEqual(listStatus({ state: 'private', items: [], message: null }, 'None.'), { text: 'This list is private in Steam.', error: false });
    assert.equal(listStatus({ state: 'ready', items: [{}], message: null }, 'None.'), null);
    assert.equal(staleNote({ state: 'stale', message: null }, 'app player presence'), 'Last known app player presence · A fresh update is unavailable.');
    assert.equal(staleNote({ state: 'loading', message: 'Last known 2 minutes ago' }, 'x'), 'Last known 2 minutes ago');
    assert.equal(timeLeft(1000 + 30_000, 1000), '1m left');
    assert.equal(timeLeft(1000, 1000), 'Expired');
    assert.equal(timeLeft(1000 + 61_000, 1000), '2m left');
  });

  it('counts down only an invitation that is still open', () => {
    const at = 1000;
    const cases = [
      ['pending', at + 600_000, 'pending · 10m left'],
      ['pending', at, 'pending · Expired'],
      ['accepted', at + 600_000, 'accepted'],
      ['declined', at + 600_000, 'declined'],
      ['expired', at - 1, 'expired'],
      ['revoked', at + 600_000, 'revoked'],
      ['not_sent', at + 600_000, 'not sent'],
    ];
    for (const [status, expiresAt, line] of cases) assert.equal(inviteLine({ status, expiresAt }, at), line, status);
  });
});
