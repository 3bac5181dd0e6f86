// The Account page's game-account card in headless Chromium: the link's
// states from the polled status, the queue line, Cancel, the linked
// account's snapshot and "Sync now", its unlink behind a confirmation, and
// the answers it drops.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { bootstrapAnswer, openApp, pageTest, rejection, signedInSession } from './harness.mjs';

const NOW = 1_797_000_000_000;

function status(state, overrides = {}) {
  return { accountGeneration: 1, operationId: 4, signedIn: true, busy: false, state, ...overrides };
}

function view(overrides = {}) {
  return {
    bindVerified: true,
    displayName: 'Roost Developer',
    fetchedAt: NOW - 5_000,
    linked: true,
    snapshot: {
      wallet: { cash: '1254300', goldBars: '37' },
      season: 4,
      mastery: { components: [{ xpId: 'Attribute.Meta.XP.Role.Infantry', amount: '482110', rewardedLevel: 23 }] },
    },
    stale: false,
    status: 'linked',
    ...overrides,
  };
}

async function openCard(t, commands) {
  const session = signedInSession();
  const app = await openApp(t, {
    route: 'account',
    clock: { time: NOW },
    commands: {
      roost_bootstrap: () => bootstrapAnswer({ session }),
      roost_auth_refresh: () => session,
      game_link_preflight: () => ({ gameRunning: false, steamRunning: true }),
      roost_intelligence_progression: rejection('no plan'),
      ...commands,
    },
  });
  const card = app.page.locator('.v2-game-account-slot .v2-game-account-card');
  await card.waitFor();
  return { ...app, card };
}

const heading = (card) => card.locator('.v2-game-account-title');
const badge = (card) => card.locator('.v2-game-account-badge');
const message = (card) => card.locator('.v2-game-account-message');

describe('game-account card', () => {
  pageTest('shows the queue place while queued and cancels to Not connected', async (t) => {
    let current = status({ state: 'queued', position: 9, etaSeconds: 90, since: NOW - 12_000 }, { busy: true });
    const { page, card, shell } = await openCard(t, {
      game_link_status: () => current,
      game_link_start: () => current,
      game_link_cancel: () => {
        current = status({ state: 'idle' }, { operationId: 5 });
        return current;
      },
      game_account_me: () => ({ accountGeneration: 1, requestId: 1, data: { linked: false } }),
    });
    const queue = card.locator('.v2-game-account-queue');
    await queue.waitFor();
    assert.equal(await heading(card).textContent(), "In the game's login queue");
    assert.equal(await badge(card).textContent(), 'In queue');
    const line = /^Login queuePosition 9 · ETA 90s · Elapsed (\d+)s$/.exec(await queue.textContent());
    assert.ok(line && Number(line[1]) >= 12, await queue.textContent());
    assert.equal(await message(card).textContent(), '');
    assert.equal(await card.getAttribute('data-busy'), 'true');
    const cancel = card.getByRole('button', { name: 'Cancel' });
    assert.equal(await cancel.isEnabled(), true);
    await cancel.click();
    await page.waitForFunction(() => document.querySelector('.v2-game-account-slot .v2-game-account-title')?.textContent === 'Not connected');
    assert.equal(shell.callsOf('game_link_cancel').length, 1);
    assert.equal(await queue.isHidden(), true);
    assert.equal(await cancel.isHidden(), true);
    assert.equal(await card.getByRole('button', { name: 'Connect game account' }).isVisible(), true);
  });

  pageTest('a linked account shows its profile and syncs it', async (t) => {
    let synced = 0;
    const { page, card, shell } = await openCard(t, {
      game_link_status: () => status({ state: 'linked', displayName: 'Roost Developer', fetchedAt: NOW - 5_000 }),
      game_account_me: () => ({ accountGeneration: 1, requestId: 1, data: view() }),
      game_account_sync: () => {
        synced += 1;
        return { accountGeneration: 1, requestId: 2 + synced, data: view({ fetchedAt: NOW }) };
      },
    });
    await card.locator('.v2-game-account-profile').waitFor();
    assert.equal(await heading(card).textContent(), 'Connected');
    assert.equal(await badge(card).textContent(), 'Live');
    assert.equal(await card.evaluate((node) => node.classList.contains('is-compact')), false);
    const sync = card.getByRole('button', { name: 'Sync now' });
    await sync.click();
    await page.waitForFunction(() => document.querySelector('.v2-game-account-slot .v2-game-account-message')?.textContent === 'Snapshot updated.');
    assert.equal(await message(card).getAttribute('data-kind'), 'ok');
    // The next polls leave the action's message alone.
    await page.clock.runFor(2_500);
    assert.equal(await message(card).textContent(), 'Snapshot updated.');
    assert.equal(shell.callsOf('game_account_sync').length, 1);

    // A renewal: the sync is refused and the view says so.
    shell.handle('game_account_sync', rejection({ code: 'needs_relink', message: 'x', retryable: false }));
    await sync.click();
    await page.waitForFunction(
      () =>
        document.querySelector('.v2-game-account-slot .v2-game-account-message')?.textContent ===
        'Your game connection expired. Open Steam and close TARNOCK so Roost can reconnect.',
    );
    assert.equal(await badge(card).textContent(), 'Stale');

    // The service no longer holds the link (unlinked elsewhere): the card
    // falls back to Not connected and nothing links the account again on its own.
    shell.handle('game_link_status', () => status({ state: 'idle' }, { operationId: 5 }));
    shell.handle('game_link_start', () => status({ state: 'checkingSteam' }, { operationId: 6, busy: true }));
    shell.handle('game_account_me', () => ({ accountGeneration: 1, requestId: 9, data: { linked: false } }));
    shell.handle('game_account_sync', () => ({ accountGeneration: 1, requestId: 10, data: { linked: false } }));
    await sync.click();
    await page.waitForFunction(() => document.querySelector('.v2-game-account-slot .v2-game-account-title')?.textContent === 'Not connected');
    const reads = shell.callsOf('game_account_me').length;
    await page.clock.runFor(2_500);
    assert.equal(await message(card).textContent(), 'Not connected.');
    assert.equal(shell.callsOf('game_link_start').length, 0);
    // The unlinked snapshot is read once, not over and over.
    assert.equal(shell.callsOf('game_account_me').length, reads);
    assert.equal(await card.getByRole('button', { name: 'Connect game account' }).isVisible(), true);
  });

  pageTest('renewing, linking and errors', async (t) => {
    let current = status({ state: 'linking' }, { busy: true });
    const { page, card, shell } = await openCard(t, {
      game_link_status: () => current,
      game_link_start: () => current,
      game_account_me: () => ({ accountGeneration: 1, requestId: 1, data: { linked: false } }),
    });
    await page.waitForFunction(() => document.querySelector('.v2-game-account-slot .v2-game-account-title')?.textContent === 'Finishing the connection');
    assert.equal(await card.getByRole('button', { name: 'Cancel' }).isHidden(), true);
    current = status({ state: 'needsRelink' }, { operationId: 5 });
    await page.clock.runFor(1_100);
    await page.waitForFunction(() => document.querySelector('.v2-game-account-slot .v2-game-account-title')?.textContent === 'Reconnecting');
    current = status({ state: 'error', code: 'made_up_code', message: 'x' }, { operationId: 6 });
    await page.clock.runFor(1_100);
    await page.waitForFunction(
      () => document.querySelector('.v2-game-account-slot .v2-game-account-title')?.textContent === 'The connection did not complete',
    );
    // An older operation's status is dropped.
    current = status({ state: 'linked', displayName: 'x', fetchedAt: null }, { operationId: 2 });
    await page.clock.runFor(2_200);
    assert.equal(await heading(card).textContent(), 'The connection did not complete');
    assert.ok(shell.callsOf('game_link_status').length >= 4);
  });

  pageTest('unlinks a linked account only once the dialog confirms it', async (t) => {
    let current = status({ state: 'linked', displayName: 'Roost Developer', fetchedAt: NOW - 5_000 });
    let linked = true;
    const { page, card, shell } = await openCard(t, {
      game_link_status: () => current,
      game_account_me: () => ({ accountGeneration: 1, requestId: 1, data: linked ? view() : { linked: false } }),
      game_link_unlink: rejection({ code: 'storage', message: 'x', retryable: true }),
    });
    await card.locator('.v2-game-account-profile').waitFor();
    const dialog = page.locator('dialog.v2-game-account-dialog[open]');
    const unlink = card.getByRole('button', { name: 'Unlink account' });

    // Keep account closes the dialog and leaves the link alone.
    await unlink.click();
    await dialog.waitFor();
    assert.equal(await dialog.getByRole('button', { name: 'Keep account' }).isVisible(), true);
    await dialog.getByRole('button', { name: 'Keep account' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(shell.callsOf('game_link_unlink').length, 0);
    assert.equal(await heading(card).textContent(), 'Connected');

    // A refused unlink shows like the page's other errors.
    await unlink.click();
    await dialog.getByRole('button', { name: 'Unlink account' }).click();
    await page.waitForFunction(
      () => document.querySelector('.v2-game-account-slot .v2-game-account-message')?.textContent === 'Local account data could not be updated.',
    );
    assert.equal(await message(card).getAttribute('data-kind'), 'error');
    assert.equal(await card.locator('.v2-game-account-profile').isVisible(), true);

    // Confirmed: the card calls the unlink with its confirmation and is ready to connect again.
    shell.handle('game_link_unlink', () => {
      linked = false;
      current = status({ state: 'idle' }, { operationId: 5 });
      return current;
    });
    await unlink.click();
    await dialog.getByRole('button', { name: 'Unlink account' }).click();
    await page.waitForFunction(() => document.querySelector('.v2-game-account-slot .v2-game-account-title')?.textContent === 'Not connected');
    const calls = shell.callsOf('game_link_unlink');
    assert.equal(calls.length, 2);
    assert.deepEqual(calls[1].args, { confirmed: true });
    assert.equal(await card.locator('.v2-game-account-profile').isHidden(), true);
    assert.equal(await unlink.isHidden(), true);
    assert.equal(await card.getByRole('button', { name: 'Connect game account' }).isVisible(), true);
    // The unlink the user confirmed is not undone by an automatic start.
    assert.equal(shell.callsOf('game_link_start').length, 0);
  });

  pageTest('an unchanged status polled again changes nothing in the card', async (t) => {
    const current = status({ state: 'linked', displayName: 'Roost Developer', fetchedAt: NOW - 5_000 });
    const { page, card, shell } = await openCard(t, {
      game_link_status: () => current,
      game_account_me: () => ({ accountGeneration: 1, requestId: 1, data: view() }),
    });
    await card.locator('.v2-game-account-profile').waitFor();
    await page.waitForFunction(() => document.querySelector('.v2-game-account-slot .v2-game-account-title')?.textContent === 'Connected');
    await page.clock.runFor(1_100);
    const polled = shell.callsOf('game_link_status').length;
    // Every write the card makes from here on, text or attribute.
    await page.evaluate(() => {
      window.cardChanges = [];
      new MutationObserver((records) => {
        for (const record of records) window.cardChanges.push(record.attributeName ?? record.type);
      }).observe(document.querySelector('.v2-game-account-slot .v2-game-account-card'), {
        subtree: true, childList: true, characterData: true, attributes: true,
      });
    });
    // A poll is sent only once the answer before it has been drawn, so three
    // more polls mean at least two answers drawn under the watch.
    for (let i = 0; i < 20 && shell.callsOf('game_link_status').length < polled + 3; i += 1) {
      await page.clock.runFor(1_100);
    }
    assert.ok(shell.callsOf('game_link_status').length >= polled + 3);
    assert.deepEqual(await page.evaluate(() => window.cardChanges), []);
    assert.equal(await heading(card).textContent(), 'Connected');
  });
});
