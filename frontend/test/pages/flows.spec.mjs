// The shell's start-up, session, join-request, room-indicator and hand-off
// flows in the page, against the fake shell.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { bootstrapAnswer, openApp, pageTest, rejection, sessionView, signedInSession } from './harness.mjs';

const idleHandoff = (overrides = {}) => ({
  state: 'idle',
  accountGeneration: 0,
  postId: null,
  preview: null,
  message: null,
  intentId: 1,
  ...overrides,
});

const quiet = (overrides = {}) => ({
  roost_auth_refresh: rejection({ code: 'unauthorized', message: 'Sign in again.', retryable: false }),
  roost_room_snapshot: { state: 'offline', code: null, room: null, you: null },
  roost_handoff_snapshot: idleHandoff(),
  roost_update_check: { available: null, error: null },
  ...overrides,
});

const signedIn = (generation = 1, name = 'Warden') =>
  signedInSession({ accountGeneration: generation, account: { id: '1', name, avatarUrl: null, expiresAt: '2099-01-01' } });

const signedInStart = (generation = 1, overrides = {}) =>
  quiet({
    roost_bootstrap: () => bootstrapAnswer({ session: signedIn(generation) }),
    roost_auth_refresh: () => signedIn(generation),
    roost_handoff_snapshot: idleHandoff({ accountGeneration: generation }),
    ...overrides,
  });

const accountName = (page) => page.locator('button.v2-account .v2-account-name');
const resultText = (page) => page.locator('.v2-result-bar .v2-result-text');
const liveRegion = (page) => page.locator('[data-live-region]');

// Waits until the first page has mounted and taken its focus, so that it
// does not pull focus out of a menu opened afterwards.
async function pageMounted(app) {
  await app.page.waitForFunction(() => document.querySelector('.v2-stage')?.contains(document.activeElement));
  await app.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

async function waitForText(locator, text) {
  await locator.filter({ hasText: text }).first().waitFor();
}

describe('start-up', () => {
  pageTest('a guest starts with the sign-in button and reads the settings once', async (t) => {
    const app = await openApp(t, { commands: quiet() });
    await waitForText(accountName(app.page), 'Connect Steam');
    const button = app.page.locator('button.v2-account');
    assert.equal(await button.getAttribute('aria-haspopup'), 'menu');
    assert.equal(await button.locator('.v2-account-avatar').textContent(), '?');
    await app.shell.waitForCalls('roost_handoff_snapshot');
    assert.equal(app.shell.callsOf('roost_bootstrap').length, 1);
    assert.equal(app.shell.callsOf('get_settings').length, 1);
    assert.equal(app.shell.callsOf('roost_auth_refresh').length, 1);
    assert.equal(await app.page.locator('.v2-result-bar').isHidden(), true);
  });

  pageTest('a failing bootstrap inside the app shows the startup error page', async (t) => {
    const app = await openApp(t, {
      commands: quiet({ roost_bootstrap: rejection({ code: 'state_unavailable', message: 'The store is locked.', retryable: true }) }),
    });
    const page = app.page.locator('main.v2-startup-error');
    await page.waitFor();
    assert.equal(await page.locator('h1').textContent(), 'Desktop service unavailable');
    await waitForText(page.locator('p'), 'The store is locked.');
    assert.equal(await page.getByRole('button', { name: 'Retry' }).count(), 1);
    assert.equal(await app.page.locator('.v2-window-chrome').count(), 1);
  });

  pageTest('outside the desktop app the shell starts as a signed-out guest', async (t) => {
    const app = await openApp(t, { shell: false });
    await waitForText(accountName(app.page), 'Connect Steam');
    assert.equal(await app.page.locator('main.v2-startup-error').count(), 0);
  });

  pageTest('a refresh failure other than unauthorized is shown, and the guest stays', async (t) => {
    const app = await openApp(t, {
      commands: quiet({
        roost_auth_refresh: rejection({ code: 'unavailable', message: 'The sign-in service did not answer.', retryable: true }),
      }),
    });
    await waitForText(resultText(app.page), 'The sign-in service did not answer.');
    assert.equal(await app.page.locator('.v2-result-bar').getAttribute('data-kind'), 'error');
    assert.equal(await liveRegion(app.page).textContent(), 'The sign-in service did not answer.');
    assert.equal(await accountName(app.page).textContent(), 'Connect Steam');
  });
});

describe('session', () => {
  pageTest('a failed sign-in is reported visibly and nothing changes', async (t) => {
    const app = await openApp(t, {
      commands: quiet({ roost_auth_begin: rejection({ code: 'auth_cancelled', message: 'Sign-in was cancelled.', retryable: true }) }),
    });
    await waitForText(accountName(app.page), 'Connect Steam');
    await app.page.locator('button.v2-account').dispatchEvent('click');
    await waitForText(resultText(app.page), 'Sign-in was cancelled.');
    assert.equal(await liveRegion(app.page).textContent(), 'Sign-in was cancelled.');
    assert.equal(await app.page.locator('.v2-account-menu').count(), 0);
  });

  pageTest('signing in fills the button, and the menu opens, focuses and closes with Escape', async (t) => {
    const app = await openApp(t, { commands: quiet({ roost_auth_begin: () => signedIn(1, ' kestrel ') }) });
    await waitForText(accountName(app.page), 'Connect Steam');
    const button = app.page.locator('button.v2-account');
    await button.dispatchEvent('click');
    await waitForText(accountName(app.page), 'kestrel');
    await pageMounted(app);
    assert.equal(await button.locator('.v2-account-avatar').textContent(), 'K');
    assert.equal(await button.locator('.v2-account-dot').getAttribute('class'), 'v2-account-dot is-on is-connecting');

    await button.dispatchEvent('click');
    const menu = app.page.getByRole('menu', { name: 'Account actions' });
    await menu.waitFor();
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), ['Game account', 'Open Players', 'Sign out']);
    assert.equal(await button.getAttribute('aria-expanded'), 'true');
    assert.equal(await app.page.evaluate(() => document.activeElement.textContent), 'Game account');
    await app.page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.equal(await button.getAttribute('aria-expanded'), 'false');
    assert.equal(await app.page.evaluate(() => document.activeElement.classList.contains('v2-account')), true);

    await button.dispatchEvent('click');
    await app.page.getByRole('menuitem', { name: 'Game account' }).dispatchEvent('click');
    await menu.waitFor({ state: 'detached' });
    await app.page.waitForFunction(() => window.location.hash === '#/account');
  });

  pageTest('a session event with a lower account generation changes nothing', async (t) => {
    const app = await openApp(t, { commands: signedInStart(3) });
    await waitForText(accountName(app.page), 'Warden');
    await app.shell.waitForListener('roost://session');
    await app.shell.emit('roost://session', sessionView({ accountGeneration: 2 }));
    await app.shell.emit('roost://session', signedIn(3, 'Warden'));
    assert.equal(await accountName(app.page).textContent(), 'Warden');
    await app.shell.emit('roost://session', sessionView({ accountGeneration: 4 }));
    await waitForText(accountName(app.page), 'Connect Steam');
  });

  pageTest('sign-out failure enables the item again and is reported; success signs out', async (t) => {
    let fail = true;
    const app = await openApp(t, {
      commands: signedInStart(1, {
        roost_auth_sign_out: () => {
          if (fail) throw { code: 'unavailable', message: 'Could not sign out.', retryable: true };
          return sessionView({ accountGeneration: 2 });
        },
      }),
    });
    await waitForText(accountName(app.page), 'Warden');
    await pageMounted(app);
    await app.page.locator('button.v2-account').dispatchEvent('click');
    const signOut = app.page.getByRole('menuitem', { name: 'Sign out' });
    await signOut.dispatchEvent('click');
    await waitForText(resultText(app.page), 'Could not sign out.');
    assert.equal(await signOut.isEnabled(), true);
    fail = false;
    await signOut.dispatchEvent('click');
    await waitForText(accountName(app.page), 'Connect Steam');
    assert.equal(await app.page.locator('.v2-account-menu').count(), 0);
  });

  pageTest('a session the service ended is told once; a far-off clock is named once', async (t) => {
    const app = await openApp(t, { commands: signedInStart(1) });
    await waitForText(accountName(app.page), 'Warden');
    await app.shell.waitForListener('roost://session');
    const ended = sessionView({ accountGeneration: 2, ended: 'expired' });
    await app.shell.emit('roost://session', ended);
    await waitForText(accountName(app.page), 'Connect Steam');
    await waitForText(resultText(app.page), 'Your Steam session has expired. Sign in again.');
    // The same view again, as a later event repeats it, is not told twice.
    await app.page.locator('.v2-result-bar .v2-result-dismiss').dispatchEvent('click');
    await app.shell.emit('roost://session', ended);
    await app.shell.emit('roost://session', sessionView({ accountGeneration: 2 }));
    assert.equal(await app.page.locator('.v2-result-bar').isHidden(), true);

    const ahead = "Your computer's clock is 2 hours ahead; Roost uses the service's time.";
    const skewed = signedIn(3, 'Warden');
    Object.assign(skewed, { serviceClockOffsetMs: -7_200_000, clockNotice: ahead });
    await app.shell.emit('roost://session', skewed);
    await waitForText(resultText(app.page), ahead);
    await app.page.locator('.v2-result-bar .v2-result-dismiss').dispatchEvent('click');
    await app.shell.emit('roost://session', skewed);
    assert.equal(await app.page.locator('.v2-result-bar').isHidden(), true);
  });

  pageTest('a page loaded after its process ended says so last, over what its start tells again', async (t) => {
    // The run learnt before the end that the clock is off: the bootstrap of
    // the page loaded in place of the ended one carries it, and the start's
    // refresh, answered only once the recovery line is up, repeats it.
    const ahead = "Your computer's clock is 2 hours ahead; Roost uses the service's time.";
    const skewed = () => Object.assign(signedIn(1), { serviceClockOffsetMs: -7_200_000, clockNotice: ahead });
    const app = await openApp(t, {
      commands: signedInStart(1, {
        roost_bootstrap: () => bootstrapAnswer({ session: skewed() }),
        roost_auth_refresh: () => skewed(),
        'shell:page|recovery': { reason: 'crashed', step: 'reload' },
      }),
      defer: ['roost_auth_refresh'],
    });
    const recovered = 'The page stopped unexpectedly and was loaded again.';
    await waitForText(resultText(app.page), recovered);
    const [refresh] = await app.shell.waitForHeld('roost_auth_refresh');
    await refresh.answer();
    await waitForText(accountName(app.page), 'Warden');
    assert.equal(await resultText(app.page).textContent(), recovered);
  });

  pageTest('a session change closes page dialogs but keeps the shell dialogs', async (t) => {
    const app = await openApp(t, { commands: signedInStart(1) });
    await waitForText(accountName(app.page), 'Warden');
    await app.page.evaluate(() => {
      const dialog = document.createElement('dialog');
      dialog.id = 'page-dialog';
      document.body.append(dialog);
      dialog.show();
    });
    await app.shell.emit('roost://session', sessionView({ accountGeneration: 2 }));
    await waitForText(accountName(app.page), 'Connect Steam');
    assert.equal(await app.page.locator('#page-dialog').count(), 0);
    assert.equal(await app.page.locator('dialog.v2-update-sheet').count(), 1);
  });
});

describe('account button and game link', () => {
  const linkStatus = (state) => ({ accountGeneration: 1, operationId: 0, signedIn: true, busy: false, state });

  pageTest('follows the game-link controller while it waits for the game to close', async (t) => {
    const app = await openApp(t, {
      commands: signedInStart(1, {
        game_link_status: linkStatus({ state: 'error', code: 'game_running', message: 'TARNOCK is running.' }),
        game_account_me: {},
        game_link_preflight: { gameRunning: true, steamRunning: true },
      }),
    });
    const button = app.page.locator('button.v2-account');
    await app.page.waitForFunction(() => document.querySelector('button.v2-account')?.dataset.link === 'waiting');
    assert.equal(await button.getAttribute('title'), 'Close TARNOCK to connect');
    assert.equal(await button.locator('.v2-account-link').isVisible(), true);
    assert.equal(await button.locator('.v2-account-link').textContent(), 'not linked');
  });

  pageTest('shows nothing of the link before any status', async (t) => {
    const app = await openApp(t, { route: 'about', commands: signedInStart(1) });
    await waitForText(accountName(app.page), 'Warden');
    const button = app.page.locator('button.v2-account');
    assert.equal(await button.getAttribute('data-link'), null);
    assert.equal(await button.getAttribute('title'), null);
    assert.equal(await button.locator('.v2-account-link').isHidden(), true);
  });
});

describe('join requests', () => {
  pageTest('a lower-case code joins in upper case with the callsign, one at a time, then opens the room', async (t) => {
    const app = await openApp(t, {
      commands: quiet({
        roost_bootstrap: () => bootstrapAnswer({ settings: { callsign: ' Falcon ' } }),
        roost_room_join: { state: 'connecting', code: 'ABC123', room: null, you: null },
      }),
      defer: ['roost_room_join'],
    });
    await app.shell.waitForListener('roost://join-room-requested');
    await app.shell.emit('roost://join-room-requested', { code: 'ab-12' });
    await app.shell.emit('roost://join-room-requested', { code: ' abc123 ' });
    const [held] = await app.shell.waitForHeld('roost_room_join');
    await app.shell.emit('roost://join-room-requested', { code: 'ZZZ999' });
    assert.deepEqual(held.args, { code: 'ABC123', callsign: 'Falcon' });
    await held.answer();
    await app.page.waitForFunction(() => window.location.hash === '#/room');
    assert.equal(app.shell.callsOf('roost_room_join').length, 1);
  });

  pageTest('a failed join is shown', async (t) => {
    const app = await openApp(t, {
      commands: quiet({ roost_room_join: rejection({ code: 'room_not_found', message: 'No room with that code.', retryable: false }) }),
    });
    await app.shell.waitForListener('roost://join-room-requested');
    await app.shell.emit('roost://join-room-requested', { code: 'QQQ111' });
    await waitForText(resultText(app.page), 'No room with that code.');
  });
});

describe('room indicator', () => {
  const roomView = (requests) => ({
    state: 'online',
    code: 'ABC123',
    you: 'm1',
    room: {
      team: 'Blue',
      round: 2,
      members: { m1: { name: 'Me', connected: true }, m2: { name: 'Ann', connected: true } },
      requests: Object.fromEntries(requests.map((id) => [id, { id, status: 'open', by: 'Ann' }])),
    },
  });

  pageTest('counts only requests that arrive later, and clears them on the room route', async (t) => {
    const app = await openApp(t, { commands: quiet({ roost_room_snapshot: roomView(['r1']) }) });
    const pill = app.page.locator('button.v2-room-pill');
    await pill.waitFor();
    assert.equal(await pill.locator('.v2-room-pill-count').textContent(), '2 online');
    assert.equal(await pill.locator('.v2-room-pill-badge').isHidden(), true);
    assert.equal(await app.page.evaluate(() => document.documentElement.hasAttribute('data-room-online')), true);
    await app.shell.waitForListener('roost://room');
    await app.shell.emit('roost://room', roomView(['r1', 'r2']));
    await waitForText(pill.locator('.v2-room-pill-badge'), '1');
    assert.equal(await pill.getAttribute('aria-label'), 'Bastion ABC123, 2 online, 1 unread request');
    assert.equal(await pill.getAttribute('title'), 'Blue · Round 2 · 2 online · 1 unread request');
    // A view that changes nothing the pill shows writes nothing into it.
    await app.page.evaluate(() => {
      const pillNode = document.querySelector('button.v2-room-pill');
      window.__pillWrites = [];
      new MutationObserver((list) => window.__pillWrites.push(...list.map((m) => m.type)))
        .observe(pillNode, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await app.shell.emit('roost://room', roomView(['r1', 'r2']));
    await app.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.deepEqual(await app.page.evaluate(() => window.__pillWrites), []);
    await pill.dispatchEvent('click');
    await app.page.waitForFunction(() => window.location.hash === '#/room');
    await pill.locator('.v2-room-pill-badge').waitFor({ state: 'hidden' });
    await app.shell.emit('roost://room', { state: 'offline', code: null, room: null, you: null });
    await pill.waitFor({ state: 'hidden' });
    assert.equal(await app.page.evaluate(() => document.documentElement.hasAttribute('data-room-online')), false);
  });
});

describe('squad hand-off', () => {
  const pending = (generation = 1, intentId = 5) => ({
    state: 'pending',
    accountGeneration: generation,
    postId: 'post-1',
    preview: null,
    message: null,
    intentId,
  });
  const ready = (generation = 1, intentId = 5) => ({
    ...pending(generation, intentId),
    state: 'ready',
    preview: { postId: 'post-1', title: 'Night raid', ownerName: 'Ann', expiresAt: 0, expectedRevision: 7 },
  });

  pageTest('a signed-in pending link is previewed once, then joined and dismissed', async (t) => {
    const app = await openApp(t, {
      commands: signedInStart(1, {
        roost_handoff_snapshot: pending(),
        roost_handoff_preview: ready(),
        roost_lfg_join: { ok: true },
        roost_handoff_dismiss: idleHandoff({ accountGeneration: 1, intentId: 6 }),
      }),
      defer: ['roost_handoff_preview', 'roost_lfg_join'],
    });
    const dialog = app.page.locator('dialog.v2-handoff-dialog');
    await dialog.waitFor();
    const [preview] = await app.shell.waitForHeld('roost_handoff_preview');
    await app.shell.emit('roost://handoff', pending());
    assert.equal(app.shell.callsOf('roost_handoff_preview').length, 1);
    await preview.answer();
    await waitForText(dialog.locator('h2'), 'Join this squad?');
    await waitForText(dialog.locator('.v2-handoff-post'), 'Hosted by Ann');
    assert.equal(await dialog.getAttribute('aria-modal'), 'false');

    await dialog.getByRole('button', { name: 'Join squad' }).dispatchEvent('click');
    const [join] = await app.shell.waitForHeld('roost_lfg_join');
    assert.deepEqual(join.args, { id: 'post-1', expectedRevision: 7 });
    await waitForText(dialog.locator('[data-handoff-action="join"]'), 'Joining...');
    assert.equal(await dialog.locator('[data-handoff-action="join"]').isDisabled(), true);
    await join.answer();
    const [dismiss] = await app.shell.waitForCalls('roost_handoff_dismiss');
    assert.deepEqual(dismiss.args, { expectedIntentId: 5 });
    await dialog.waitFor({ state: 'hidden' });
    await waitForText(liveRegion(app.page), 'Squad handoff accepted. Joining the room.');
  });

  pageTest('an error view offers Retry review, which asks for a new preview', async (t) => {
    const failed = { ...pending(), state: 'error', message: 'The squad service is unavailable.' };
    const app = await openApp(t, {
      commands: signedInStart(1, { roost_handoff_snapshot: failed, roost_handoff_preview: ready() }),
    });
    const dialog = app.page.locator('dialog.v2-handoff-dialog');
    await waitForText(dialog.locator('.v2-handoff-status'), 'The squad service is unavailable.');
    assert.equal(app.shell.callsOf('roost_handoff_preview').length, 0);
    await dialog.getByRole('button', { name: 'Retry review' }).dispatchEvent('click');
    await waitForText(dialog.locator('h2'), 'Join this squad?');
    assert.equal(app.shell.callsOf('roost_handoff_preview').length, 1);
  });

  pageTest('a join that finishes after the account changed is dropped', async (t) => {
    const app = await openApp(t, {
      commands: signedInStart(1, {
        roost_handoff_snapshot: ready(),
        roost_lfg_join: { ok: true },
        roost_handoff_dismiss: idleHandoff(),
      }),
      defer: ['roost_lfg_join'],
    });
    const dialog = app.page.locator('dialog.v2-handoff-dialog');
    await dialog.getByRole('button', { name: 'Join squad' }).dispatchEvent('click');
    const [join] = await app.shell.waitForHeld('roost_lfg_join');
    app.shell.handle('roost_handoff_snapshot', idleHandoff({ accountGeneration: 2 }));
    await app.shell.emit('roost://session', signedIn(2, 'Other'));
    await dialog.waitFor({ state: 'hidden' });
    await join.answer();
    await waitForText(accountName(app.page), 'Other');
    assert.equal(app.shell.callsOf('roost_handoff_dismiss').length, 0);
    assert.notEqual(await liveRegion(app.page).textContent(), 'Squad handoff accepted. Joining the room.');
  });

  pageTest('signed out the dialog offers sign-in; a preview failure shows its message; Cancel dismisses', async (t) => {
    const app = await openApp(t, {
      commands: quiet({
        roost_handoff_snapshot: pending(0),
        roost_auth_begin: () => signedIn(1),
        roost_handoff_preview: rejection({ code: 'handoff_unavailable', message: 'That squad post is unavailable.', retryable: false }),
        roost_handoff_dismiss: idleHandoff({ accountGeneration: 1, intentId: 6 }),
      }),
    });
    const dialog = app.page.locator('dialog.v2-handoff-dialog');
    await waitForText(dialog.locator('.v2-handoff-status'), 'Sign in to review this squad.');
    app.shell.handle('roost_handoff_snapshot', pending(1));
    await dialog.getByRole('button', { name: 'Sign in with Steam' }).dispatchEvent('click');
    await waitForText(dialog.locator('.v2-handoff-status'), 'That squad post is unavailable.');
    assert.equal(app.shell.callsOf('roost_handoff_preview').length, 1);
    await dialog.getByRole('button', { name: 'Cancel' }).dispatchEvent('click');
    await dialog.waitFor({ state: 'hidden' });
    const [dismiss] = await app.shell.waitForCalls('roost_handoff_dismiss');
    assert.deepEqual(dismiss.args, { expectedIntentId: 5 });
  });
});
