// The Account page's game-account card in headless Chromium: the link's
// states from the polled status, the queue line, Cancel, the linked
// account's snapshot and "Sync now", its unlink behind a confirmation, and
// the answers it drops.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { bootstrapAnswer, openApp, pageTest, rejection, signedInSession } from './harness.mjs';
import { qaTable } from './qa-tables.mjs';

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

async function openCard(t, commands, session = signedInSession()) {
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

  pageTest('a computer clock hours ahead reads the age of the stats on the services\' clock', async (t) => {
    // The run learnt that the service's time is two hours behind this
    // computer's; the service fetched the stats five seconds before its now.
    const offset = -7_200_000;
    const session = { ...signedInSession(), serviceClockOffsetMs: offset };
    const fetchedAt = NOW + offset - 5_000;
    const { page, card } = await openCard(t, {
      game_link_status: () => status({ state: 'linked', displayName: 'Roost Developer', fetchedAt }),
      game_account_me: () => ({ accountGeneration: 1, requestId: 1, data: view({ fetchedAt }) }),
    }, session);
    const profile = card.locator('.v2-game-account-profile');
    await profile.locator('.v2-game-account-metric').first().waitFor();
    await page.waitForFunction(() =>
      document.querySelector('.v2-game-account-slot .v2-game-account-message')?.textContent.startsWith('Live stats'));
    assert.equal(await message(card).textContent(), 'Live stats · synced just now.');
    assert.equal(await profile.evaluate((node) => node.classList.contains('is-stale')), false);
    assert.doesNotMatch(await profile.locator('.v2-game-account-profile-note').textContent(), /refreshing/);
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

  pageTest('a cancelled renewal shows the expired connection and its way forward', async (t) => {
    let current = status({ state: 'linked', displayName: 'Roost Developer', fetchedAt: NOW - 5_000 });
    let operation = 4;
    const next = (state, busy = false) => {
      operation += 1;
      current = status(state, { operationId: operation, busy });
      return current;
    };
    // The service says the link needs renewing; the native side records it.
    const expired = () => {
      next({ state: 'needsRelink' });
      return rejection({ code: 'needs_relink', message: 'x', retryable: false });
    };
    const { page, card, shell } = await openCard(t, {
      game_link_status: () => current,
      game_account_me: () => ({ accountGeneration: 1, requestId: 1, data: view() }),
      game_account_sync: expired,
      game_link_start: () => next({ state: 'checkingSteam' }, true),
      game_link_cancel: () => next({ state: 'idle' }),
    });
    const headingIs = (text) =>
      page.waitForFunction((want) => document.querySelector('.v2-game-account-slot .v2-game-account-title')?.textContent === want, text);
    await card.locator('.v2-game-account-profile').waitFor();
    await headingIs('Connected');
    const sync = card.getByRole('button', { name: 'Sync now' });
    await sync.click();
    // The renewal starts on its own; the user cancels it.
    await headingIs('Checking Steam');
    assert.equal(shell.callsOf('game_link_start').length, 1);
    await card.getByRole('button', { name: 'Cancel' }).click();
    await headingIs('Connection needs renewing');
    const retry = card.getByRole('button', { name: 'Retry game account' });
    assert.equal(await retry.isVisible(), true);
    assert.equal(await badge(card).textContent(), 'Not connected');
    await page.clock.runFor(3_000);
    assert.equal(await heading(card).textContent(), 'Connection needs renewing');
    // Sync now finds it expired still: still the way forward, never "Renewing" with nothing running.
    await sync.click();
    await shell.waitForCalls('game_account_sync', 2);
    await page.clock.runFor(2_500);
    assert.equal(await heading(card).textContent(), 'Connection needs renewing');
    assert.equal(await retry.isVisible(), true);
    assert.equal(shell.callsOf('game_link_start').length, 1);
    await retry.click();
    await headingIs('Checking Steam');
    assert.equal(shell.callsOf('game_link_start').length, 2);
  });

  pageTest('Steam that runs but refuses the connection is asked again after a growing pause', async (t) => {
    const { page, card, shell } = await openCard(t, {
      game_link_status: () => status({ state: 'error', code: 'steam_not_running', message: 'x' }, { operationId: 5 }),
      game_link_start: () => status({ state: 'error', code: 'steam_not_running', message: 'x' }, { operationId: 5 }),
      game_account_me: () => ({ accountGeneration: 1, requestId: 1, data: { linked: false } }),
    });
    // The first failure looks for Steam at once; Steam is seen running, the next start fails alike.
    await page.waitForFunction(() => document.querySelector('.v2-game-account-slot .v2-game-account-title')?.textContent === 'Steam is not ready to connect');
    assert.equal(shell.callsOf('game_link_preflight').length, 1);
    assert.equal(shell.callsOf('game_link_start').length, 1);
    assert.match(await message(card).textContent(), /Next try in 15 s\.$/);
    assert.equal(await badge(card).textContent(), 'Retrying');
    // Nothing is started before the pause is over, then each pause doubles.
    const nextTry = (seconds) =>
      page.waitForFunction(
        (want) => document.querySelector('.v2-game-account-slot .v2-game-account-message')?.textContent?.endsWith(want),
        `Next try in ${seconds} s.`,
      );
    let starts = 1;
    for (const [pause, following] of [[15, 30], [30, 60], [60, 120]]) {
      await page.clock.runFor(pause * 1000 - 1000);
      assert.equal(shell.callsOf('game_link_start').length, starts);
      await page.clock.runFor(1_100);
      await nextTry(following);
      starts += 1;
      assert.equal(shell.callsOf('game_link_start').length, starts);
    }
  });

  pageTest('Connect with Steam refusing shows the check, then counts down on the native pause', async (t) => {
    const refused = (extra = {}) => status({ state: 'error', code: 'steam_not_running', message: 'x' }, { operationId: 5, ...extra });
    let current = status({ state: 'idle' });
    const { page, card, shell } = await openCard(t, {
      game_link_status: () => current,
      game_link_start: () => current,
      game_account_me: () => ({ accountGeneration: 1, requestId: 1, data: { linked: false } }),
    });
    shell.defer('game_link_start');
    await card.getByRole('button', { name: 'Connect game account' }).click();
    // The start finds no Steam, a look finds it running, and the start that
    // follows is out: the card shows that check, not a retry.
    const [first] = await shell.waitForHeld('game_link_start');
    current = refused();
    await first.resolve(current);
    await shell.waitForCalls('game_link_start', 2);
    const [second] = await shell.waitForHeld('game_link_start');
    // The card's next poll reads the first start's failure meanwhile.
    const polls = shell.callsOf('game_link_status').length;
    await page.clock.runFor(1_100);
    await shell.waitForCalls('game_link_status', polls + 1);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    assert.equal(await heading(card).textContent(), 'Checking Steam');
    assert.notEqual(await badge(card).textContent(), 'Retrying');
    // Refused: the next try is when the native side's pause ends.
    current = refused({ steamRetryInMs: 110_000 });
    await second.resolve(current);
    await page.waitForFunction(() => document.querySelector('.v2-game-account-slot .v2-game-account-message')?.textContent?.endsWith('Next try in 110 s.'));
    shell.undefer('game_link_start');
    const starts = shell.callsOf('game_link_start').length;
    await page.clock.runFor(109_000);
    assert.equal(shell.callsOf('game_link_start').length, starts);
    await page.clock.runFor(1_100);
    await shell.waitForCalls('game_link_start', starts + 1);
  });

  pageTest('an unlink the link request outlasts says so, shows what the service holds, then that it is done', async (t) => {
    let current = status({ state: 'linked', displayName: 'Roost Developer', fetchedAt: NOW - 5_000 });
    let linked = true;
    const { page, card } = await openCard(t, {
      game_link_status: () => current,
      game_account_me: () => ({ accountGeneration: 1, requestId: 1, data: linked ? view() : { linked: false } }),
      game_link_unlink: () => {
        // The link request is still at the service and lands later: the
        // removal waits for its answer.
        current = status({ state: 'idle' }, { operationId: 5, busy: true, unlinkPending: true });
        return current;
      },
    });
    await card.locator('.v2-game-account-profile').waitFor();
    await card.getByRole('button', { name: 'Unlink account' }).click();
    await page.locator('dialog.v2-game-account-dialog[open]').getByRole('button', { name: 'Unlink account' }).click();
    const pending =
      'Removing the link is pending: Roost finishes as soon as the service answers, or the next time you sign in.';
    await page.waitForFunction(
      (want) => document.querySelector('.v2-game-account-slot .v2-game-account-message')?.textContent === want,
      pending,
    );
    // The service still holds the link, and the card shows it so.
    assert.equal(await card.locator('.v2-game-account-profile').isVisible(), true);
    await page.clock.runFor(2_500);
    assert.equal(await message(card).textContent(), pending);

    // The late answer came and the removal went out behind it.
    linked = false;
    current = status({ state: 'idle' }, { operationId: 5, unlinkPending: false });
    await page.clock.runFor(1_100);
    await page.waitForFunction(
      () => document.querySelector('.v2-game-account-slot .v2-game-account-message')?.textContent === 'Game account unlinked.',
    );
    await page.waitForFunction(() => document.querySelector('.v2-game-account-slot .v2-game-account-title')?.textContent === 'Not connected');
    assert.equal(await card.locator('.v2-game-account-profile').isHidden(), true);
  });

  pageTest('a removal still recorded is neither said over a new connection nor reported done by it', async (t) => {
    // A removal that the service has not confirmed yet (its DELETE failed);
    // the user connects again, and the link that follows supersedes it.
    let current = status({ state: 'idle' }, { unlinkPending: true });
    let linked = false;
    const { page, card, shell } = await openCard(t, {
      game_link_status: () => current,
      game_link_start: () => current,
      game_account_me: () => ({ accountGeneration: 1, requestId: 1, data: linked ? view() : { linked: false } }),
    });
    const pending =
      'Removing the link is pending: Roost finishes as soon as the service answers, or the next time you sign in.';
    await page.waitForFunction(
      (want) => document.querySelector('.v2-game-account-slot .v2-game-account-message')?.textContent === want,
      pending,
    );
    current = status({ state: 'queued', position: 9, etaSeconds: 90, since: NOW }, { operationId: 5, busy: true, unlinkPending: true });
    await card.getByRole('button', { name: 'Connect game account' }).click();
    await card.locator('.v2-game-account-queue').waitFor();
    await page.clock.runFor(1_100);
    await shell.waitForCalls('game_link_status', shell.callsOf('game_link_status').length + 1);
    assert.notEqual(await message(card).textContent(), pending, 'the queue is what goes on now');

    linked = true;
    current = status({ state: 'linked', displayName: 'Roost Developer', fetchedAt: NOW }, { operationId: 5, unlinkPending: false });
    await page.clock.runFor(1_100);
    await page.waitForFunction(() => document.querySelector('.v2-game-account-slot .v2-game-account-title')?.textContent === 'Connected');
    await card.locator('.v2-game-account-profile').waitFor();
    assert.notEqual(await message(card).textContent(), 'Game account unlinked.');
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

describe('game_account table', () => {
  const qa = qaTable('game_account');
  // The fixture account of the game-account capture runs: an unverified
  // binding with 10000 cash, no gold and no mastery yet.
  const fixture = () => view({ bindVerified: false, status: 'unverified', snapshot: { wallet: { cash: '10000', goldBars: '0' }, season: null, mastery: null } });
  const plan = { accountGeneration: 1, requestGeneration: 1, data: { selectedRole: 'medic', manualLevel: 4, goalLevel: 10 } };

  // As the scenarios press a button: the dialog's own when one is open, else
  // the first visible, enabled button of the page with exactly this text.
  const press = (page, text) => page.evaluate(([dialog, label]) => {
    const root = document.querySelector(dialog) || document;
    const button = [...root.querySelectorAll('button')].find((b) => (b.textContent || '').trim() === label && !b.disabled && b.isConnected && b.getClientRects().length > 0);
    if (!button) return false;
    button.click();
    return true;
  }, [qa.dialog, text]);
  const offered = (page, text) => page.waitForFunction((label) => [...document.querySelectorAll('button')].some(
    (b) => (b.textContent || '').trim() === label && !b.disabled && b.getClientRects().length > 0), text);
  const textOf = (page, selector) => page.evaluate((sel) => document.querySelector(sel)?.textContent ?? null, selector);
  const messageIs = (page, text) => page.waitForFunction(([sel, want]) => document.querySelector(sel)?.textContent === want, [qa.message, text]);
  // The profile's figures by their labels, as the scenarios read them.
  const figures = (page) => page.evaluate(([metric, labels]) => labels.map((label) => {
    const found = [...document.querySelectorAll(metric)].find((m) => (m.querySelector('span')?.textContent || '').trim() === label);
    return found ? (found.querySelector('strong')?.textContent || '').trim() : null;
  }), [qa.metric, [qa.cash_label, qa.gold_label, qa.mastery_label]]);

  pageTest('every entry is on the Account page where the link, queue and sync scenarios look for it', async (t) => {
    let current = status({ state: 'idle' });
    let linked = false;
    let request = 0;
    let starts = 0;
    const { page, shell } = await openCard(t, {
      game_link_status: () => current,
      game_link_start: () => {
        starts += 1;
        current = starts > 1
          ? status({ state: 'linked', displayName: 'Roost Developer', fetchedAt: NOW - 5_000 }, { operationId: 7 })
          : status({ state: 'queued', position: 9, etaSeconds: 90, since: NOW - 12_000 }, { busy: true, operationId: 5 });
        linked = current.state.state === 'linked';
        return current;
      },
      game_link_cancel: () => {
        current = status({ state: 'idle' }, { operationId: 6 });
        return current;
      },
      game_account_me: () => ({ accountGeneration: 1, requestId: (request += 1), data: linked ? fixture() : { linked: false } }),
      game_link_unlink: () => {
        linked = false;
        current = status({ state: 'idle' }, { operationId: 8 });
        return current;
      },
    });

    // The link starts on its own and waits in the login queue, until cancelled.
    await page.waitForFunction((sel) => {
      const queue = document.querySelector(sel);
      return queue && !queue.hidden && ['Position 9', 'ETA 90s', 'Elapsed'].every((part) => queue.textContent.includes(part));
    }, qa.queue);
    assert.equal(await page.locator(qa.badge).isVisible(), true);
    await offered(page, qa.cancel);
    assert.equal(await press(page, qa.cancel), true);
    await page.waitForFunction(([queue, heading, text]) => document.querySelector(queue)?.hidden && document.querySelector(heading)?.textContent === text,
      [qa.queue, qa.heading, qa.not_connected]);

    // Connect starts it again; the linked fixture account is drawn.
    await offered(page, qa.connect);
    assert.equal(await press(page, qa.connect), true);
    await page.waitForFunction(([metric, cash]) => [...document.querySelectorAll(metric)].some((m) => m.querySelector('strong')?.textContent === cash), [qa.metric, qa.cash]);
    assert.deepEqual(await figures(page), [qa.cash, qa.gold, qa.mastery_unknown]);
    // Each figure fits its column without being cut.
    const fits = await page.locator(`${qa.metric} strong`).evaluateAll((nodes) => nodes.map((e) => e.scrollWidth <= e.clientWidth + 1));
    assert.deepEqual(fits, [true, true, true, true]);
    assert.ok(await page.locator(qa.card).count() > 0);

    // Sync now is busy at once, then says so and keeps saying it across polls.
    shell.defer('game_account_sync');
    await offered(page, qa.sync);
    assert.equal(await press(page, qa.sync), true);
    const busy = await page.evaluate(([text, message]) => {
      const button = [...document.querySelectorAll('button')].find((b) => (b.textContent || '').trim() === text);
      return { disabled: button?.disabled, busy: button?.getAttribute('aria-busy'), message: document.querySelector(message)?.textContent };
    }, [qa.sync, qa.message]);
    assert.deepEqual(busy, { disabled: true, busy: 'true', message: qa.syncing });
    shell.undefer('game_account_sync');
    (await shell.waitForHeld('game_account_sync'))[0].resolve({ accountGeneration: 1, requestId: (request += 1), data: fixture() });
    await messageIs(page, qa.synced);
    await page.clock.runFor(2_500);
    assert.equal(await textOf(page, qa.message), qa.synced);
    shell.handle('game_account_sync', rejection({ code: 'unavailable', message: 'x', retryable: true }));
    await offered(page, qa.sync);
    assert.equal(await press(page, qa.sync), true);
    await messageIs(page, qa.sync_failed);
    await page.clock.runFor(2_500);
    assert.equal(await textOf(page, qa.message), qa.sync_failed);
    assert.equal((await figures(page))[0], qa.cash);

    // Unlink asks first: Keep account keeps it, the dialog's Unlink account removes it.
    await offered(page, qa.unlink);
    assert.equal(await press(page, qa.unlink), true);
    await page.locator(qa.dialog).waitFor();
    assert.equal(await press(page, qa.keep), true);
    await page.locator(qa.dialog).waitFor({ state: 'detached' });
    assert.equal(shell.callsOf('game_link_unlink').length, 0);
    await offered(page, qa.unlink);
    assert.equal(await press(page, qa.unlink), true);
    await page.locator(qa.dialog).waitFor();
    assert.equal(await press(page, qa.unlink), true);
    await page.locator(qa.dialog).waitFor({ state: 'detached' });
    await page.waitForFunction(([name, none, heading, off]) => document.querySelector(name)?.textContent === none && document.querySelector(heading)?.textContent === off,
      [qa.profile_name, qa.no_profile, qa.heading, qa.not_connected]);
    assert.equal(shell.callsOf('game_link_unlink').length, 1);
  });

  pageTest('every entry is on the home and Account pages where the home and disconnected scenarios look for it', async (t) => {
    const { page, shell, navigate } = await openCard(t, {
      game_link_status: () => status({ state: 'linked', displayName: 'Roost Developer', fetchedAt: NOW - 5_000 }),
      game_account_me: () => ({ accountGeneration: 1, requestId: 1, data: fixture() }),
      roost_intelligence_progression: () => plan,
    });
    await page.locator(qa.profile_note).waitFor();
    // Home draws the same figures; the Account page's card is gone.
    await navigate('home');
    await page.waitForFunction((metric) => document.querySelectorAll(`.v2-home-game-profile ${metric}`).length === 4, qa.metric);
    assert.equal(await page.locator(qa.card).count(), 0);
    await page.waitForFunction(([metric, cash]) => [...document.querySelectorAll(metric)].some((m) => m.querySelector('strong')?.textContent === cash), [qa.metric, qa.cash]);
    assert.deepEqual((await figures(page)).slice(0, 2), [qa.cash, qa.gold]);
    await navigate('account');
    await offered(page, qa.sync);

    // The service no longer holds the link: the sync says so and manual planning takes over.
    shell.handle('game_account_sync', () => ({ accountGeneration: 1, requestId: 10, data: { linked: false } }));
    shell.handle('game_account_me', () => ({ accountGeneration: 1, requestId: 11, data: { linked: false } }));
    shell.handle('game_link_status', () => status({ state: 'idle' }, { operationId: 5 }));
    assert.equal(await press(page, qa.sync), true);
    await messageIs(page, qa.sync_unlinked);
    await page.clock.runFor(2_500);
    assert.equal(await textOf(page, qa.message), qa.sync_unlinked);
    await page.waitForFunction(([note, text]) => (document.querySelector(note)?.textContent || '').includes(text), [qa.profile_note, qa.manual_planning]);
    const shown = await page.evaluate(([heading, labels, sync]) => ({
      heading: document.querySelector(heading)?.textContent ?? null,
      labels: JSON.stringify([...document.querySelectorAll(labels)].map((e) => e.textContent)),
      syncVisible: [...document.querySelectorAll('button')].some((b) => b.textContent === sync && b.getClientRects().length > 0),
    }), [qa.heading, `${qa.metric} span`, qa.sync]);
    assert.deepEqual(shown, { heading: qa.not_connected, labels: JSON.stringify(JSON.parse(qa.manual_labels)), syncVisible: false });
    assert.deepEqual(qa.unused(), []);
  });
});
