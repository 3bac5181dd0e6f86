// The Find Squad page's reading of posts and views: the time a card says is
// left, the hours an edited post starts with, the state chip, the room code
// a draft holds, and which view replaces which.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { draftRoomCode, hoursLeft, isNewerView, stateChip, timeLeft } from '../src/squad-finder/model.js';

const now = 1_800_000_000_000;
const minute = 60_000;
const hour = 60 * minute;

describe('squad finder model', () => {
  it('says the time left in whole minutes rounded up', () => {
    const cases = [
      [-1, 'Expired'],
      [0, 'Expired'],
      [1, '< 1m left'],
      [minute - 1, '< 1m left'],
      [minute, '1m left'],
      [minute + 1, '2m left'],
      [59 * minute + 1, '1h left'],
      [hour, '1h left'],
      [hour + 1, '1h 1m left'],
      [3 * hour + 25 * minute, '3h 25m left'],
      [24 * hour, '24h left'],
    ];
    for (const [left, text] of cases) assert.equal(timeLeft(now + left, now), text, String(left));
  });

  it('starts an edit with the hours left, rounded up within 1 to 24', () => {
    assert.equal(hoursLeft(now - hour, now), 1);
    assert.equal(hoursLeft(now, now), 1);
    assert.equal(hoursLeft(now + 1, now), 1);
    assert.equal(hoursLeft(now + hour + 1, now), 2);
    assert.equal(hoursLeft(now + 40 * hour, now), 24);
    assert.equal(hoursLeft(undefined, now), 1);
  });

  it('shows Expired before the service word, and a class only for a plain word', () => {
    assert.deepEqual(stateChip({ status: 'open', expiresAt: now }, now), { text: 'Expired', className: 'is-expired' });
    assert.deepEqual(stateChip({ status: 'open', expiresAt: now + 1 }, now), { text: 'open', className: 'is-open' });
    assert.deepEqual(stateChip({ status: 'on hold" x', expiresAt: now + 1 }, now), { text: 'on hold" x', className: '' });
  });

  it('holds a room code trimmed and in capitals, or none', () => {
    assert.equal(draftRoomCode(' abc234 '), 'ABC234');
    assert.equal(draftRoomCode('   '), null);
    assert.equal(draftRoomCode(''), null);
  });

  it('orders views by account generation, then request id', () => {
    const view = (accountGeneration, requestId) => ({ accountGeneration, requestId });
    assert.equal(isNewerView(null, view(1, 0)), true);
    assert.equal(isNewerView(view(1, 5), view(1, 5)), true);
    assert.equal(isNewerView(view(1, 5), view(1, 4)), false);
    assert.equal(isNewerView(view(1, 5), view(2, 0)), true);
    assert.equal(isNewerView(view(2, 0), view(1, 99)), false);
    assert.equal(isNewerView(view(1, 5), null), false);
  });
});
