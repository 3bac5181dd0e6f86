// The Account page in headless Chromium: its frame (head, jump links, the
// three steps in order, voice last) and the Steam sign-in card in both
// sign-in states, with its commands' answers and failures.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { bootstrapAnswer, openApp, pageTest, rejection, signedInSession } from './harness.mjs';

async function openAccount(t, options = {}) {
  const session = options.signedIn ? signedInSession() : undefined;
  const app = await openApp(t, {
    route: 'account',
    ...options.open,
    commands: {
      roost_bootstrap: () => bootstrapAnswer({ session }),
      ...(session ? { roost_auth_refresh: () => session } : {}),
      ...options.commands,
    },
  });
  await app.page.locator('.v2-game-account .v2-account-signin').waitFor();
  return app;
}

const signInCard = (page) => page.locator('.v2-account-signin');

describe('account page', () => {
  pageTest('puts the three steps under the head in order, voice last', async (t) => {
    const { page } = await openAccount(t, { open: { reducedMotion: 'reduce', viewport: { width: 1280, height: 500 } } });
    await page.getByRole('heading', { name: 'Account', level: 1 }).waitFor();
    const order = await page
      .locator('.v2-game-account > *')
      .evaluateAll((nodes) => nodes.map((node) => node.className.split(' ').find((c) => c.startsWith('v2-')) ?? node.tagName));
    assert.deepEqual(order, [
      'v2-page-head',
      'v2-game-account-jumps',
      'v2-game-account-card',
      'v2-game-account-slot',
      'v2-voice-servers',
    ]);
    const jumps = page.getByRole('navigation', { name: 'Jump to a section' });
    assert.deepEqual(await jumps.getByRole('button').allTextContents(), ['Steam sign-in', 'Game account', 'Voice']);
    // Each jump brings its step to the top of the view.
    // Where a step sits in the page's scrolling stage.
    const top = (selector) =>
      page.locator(selector).evaluate((node) => node.getBoundingClientRect().top - document.querySelector('.v2-stage').getBoundingClientRect().top);
    // At the top of the view, or as near as the stage scrolls.
    const atTop = (selector) =>
      page.waitForFunction((wanted) => {
        const stage = document.querySelector('.v2-stage');
        const offset = document.querySelector(wanted).getBoundingClientRect().top - stage.getBoundingClientRect().top;
        const bottom = stage.scrollTop + stage.clientHeight >= stage.scrollHeight - 1;
        return Math.abs(offset) < 30 || (offset > 0 && bottom);
      }, selector);
    assert.ok((await top('.v2-voice-servers')) > 400);
    await jumps.getByRole('button', { name: 'Voice' }).click();
    await atTop('.v2-voice-servers');
    assert.ok((await top('.v2-voice-servers')) < 400);
    await page.locator('.v2-game-account-jump', { hasText: 'Steam sign-in' }).evaluate((node) => node.click());
    await atTop('.v2-account-signin');
  });

  pageTest('signed out, starts Steam sign-in and shows what became of it', async (t) => {
    const app = await openAccount(t, { commands: { roost_auth_begin: rejection('the browser is gone') } });
    const { page, shell } = app;
    const card = signInCard(page);
    assert.equal(await card.getByRole('heading').textContent(), 'Steam sign-in');
    assert.equal(await card.locator('.v2-account-identity').isHidden(), true);
    assert.equal(await card.getByRole('button', { name: 'Sign out' }).isHidden(), true);
    const signIn = card.getByRole('button', { name: 'Sign in with Steam' });

    shell.defer('roost_auth_begin');
    await signIn.click();
    const [held] = await shell.waitForHeld('roost_auth_begin');
    assert.equal(await card.getByRole('status').textContent(), 'Opening Steam sign-in…');
    assert.equal(await signIn.isDisabled(), true);
    await held.answer();
    // A failure that is no command error gets the card's own sentence.
    await page.waitForFunction(
      () => document.querySelector('.v2-account-signin [role=status]')?.textContent === 'Steam sign-in could not be started.',
    );
    assert.equal(await card.getByRole('status').getAttribute('data-kind'), 'error');
    assert.equal(await signIn.isDisabled(), false);

    // A known code has the page's sentence, never the error's own message.
    shell.undefer('roost_auth_begin');
    shell.handle('roost_auth_begin', rejection({ code: 'superseded', message: 'internal words', retryable: false }));
    await signIn.click();
    await page.waitForFunction(
      () => document.querySelector('.v2-account-signin [role=status]')?.textContent === 'That action was replaced by a newer one.',
    );

    // The sign-in's own failures say what happened and what to do; none of
    // them promises a retry that nothing makes.
    const failures = [
      ['auth_browser', 'Your browser did not open for the Steam sign-in. Check that a default web browser is set, then press Sign in with Steam again.'],
      ['auth_listener', 'Steam sign-in could not start on this computer. Press Sign in with Steam to try again.'],
      ['auth_failed', 'Steam sign-in did not complete. Press Sign in with Steam to try again.'],
    ];
    for (const [code, text] of failures) {
      shell.handle('roost_auth_begin', rejection({ code, message: 'The system browser could not be opened.', retryable: false }));
      await signIn.click();
      await page.waitForFunction(
        (want) => document.querySelector('.v2-account-signin [role=status]')?.textContent === want,
        text,
      );
      assert.doesNotMatch(await card.getByRole('status').textContent(), /tries again/);
    }

    // A finished sign-in turns the card into its summary.
    shell.handle('roost_auth_begin', () => signedInSession());
    await signIn.click();
    await card.getByRole('heading', { name: 'Signed in with Steam' }).waitFor();
    assert.equal(await card.getAttribute('class'), 'v2-game-account-card v2-account-signin is-summary');
    assert.equal(await card.getByRole('button', { name: 'Sign out' }).isVisible(), true);
  });

  pageTest('signed in, shows the summary and says what signing out left to do', async (t) => {
    const cleanups = [
      ['pending', 'Your linked game data will be removed the next time you sign in.', null],
      ['unrecorded', 'Your linked game data could not be scheduled for removal. Sign in again later to retry.', 'error'],
      ['none', 'Signed out.', 'ok'],
    ];
    for (const [remoteCleanup, text, kind] of cleanups) {
      const app = await openAccount(t, {
        signedIn: true,
        commands: { roost_auth_sign_out: () => ({ signedIn: false, accountGeneration: 2, remoteCleanup }) },
      });
      const { page, shell } = app;
      const card = signInCard(page);
      await card.getByRole('heading', { name: 'Signed in with Steam' }).waitFor();
      assert.equal(await card.locator('.v2-account-signin-name').textContent(), 'Warden');
      assert.equal(await card.locator('.v2-account-initial').textContent(), 'W');
      assert.equal(await card.locator('.v2-game-account-help').isHidden(), true);
      // The buttons sit in the summary's head line.
      assert.equal(await card.locator('.v2-game-account-head .v2-game-account-actions').count(), 1);
      shell.defer('roost_auth_sign_out');
      await card.getByRole('button', { name: 'Sign out' }).click();
      const [held] = await shell.waitForHeld('roost_auth_sign_out');
      assert.equal(await card.getByRole('status').textContent(), 'Signing out…');
      await held.answer();
      await page.waitForFunction(
        (want) => document.querySelector('.v2-account-signin [role=status]')?.textContent === want,
        text,
      );
      assert.equal(await card.getByRole('status').getAttribute('data-kind'), kind);
      assert.equal(await card.getByRole('heading').textContent(), 'Steam sign-in');
    }
  });

  pageTest('signed out, tells of a removal an earlier run left to the next sign-in until it is done', async (t) => {
    // The run that signed out ended during its wait: only its record of the
    // removal is left, and the game-link status says so.
    let pending = true;
    const app = await openAccount(t, {
      commands: {
        game_link_status: () => ({
          accountGeneration: 1, operationId: 1, signedIn: false, busy: false, state: { state: 'idle' },
          unlinkPending: pending, steamRetryInMs: null,
        }),
      },
    });
    const { page } = app;
    const note = 'Your linked game data will be removed the next time you sign in.';
    const shown = () => page.evaluate(() => document.querySelector('.v2-account-signin [role=status]')?.textContent);
    await page.waitForFunction(
      (want) => document.querySelector('.v2-account-signin [role=status]')?.textContent === want,
      note,
    );
    pending = false;
    await page.waitForFunction(() => document.querySelector('.v2-account-signin [role=status]')?.textContent === '');
    assert.equal(await shown(), '');
  });

  pageTest('keeps what signing out left to do when the session change mounts the page again first', async (t) => {
    const app = await openAccount(t, {
      signedIn: true,
      commands: { roost_auth_sign_out: () => ({ signedIn: false, accountGeneration: 2, remoteCleanup: 'pending' }) },
    });
    const { page, shell } = app;
    const card = signInCard(page);
    await card.getByRole('heading', { name: 'Signed in with Steam' }).waitFor();
    const first = await card.elementHandle();
    shell.defer('roost_auth_sign_out');
    await card.getByRole('button', { name: 'Sign out' }).click();
    const [held] = await shell.waitForHeld('roost_auth_sign_out');
    // The native side announces the signed-out session before it answers,
    // and the shell mounts the page again for it.
    await shell.emit('roost://session', { signedIn: false, accountGeneration: 2, account: null });
    await page.waitForFunction((old) => !old.isConnected && document.querySelector('.v2-account-signin'), first);
    await card.getByRole('heading', { name: 'Steam sign-in' }).waitFor();
    await held.answer();
    const note = 'Your linked game data will be removed the next time you sign in.';
    await page.waitForFunction(
      (want) => document.querySelector('.v2-account-signin [role=status]')?.textContent === want,
      note,
    );
    // It stays on the page until the next sign-in.
    await page.evaluate(() => {
      window.location.hash = '#/home';
    });
    await page.locator('.v2-account-signin').waitFor({ state: 'detached' });
    await page.evaluate(() => {
      window.location.hash = '#/account';
    });
    await page.waitForFunction(
      (want) => document.querySelector('.v2-account-signin [role=status]')?.textContent === want,
      note,
    );
    shell.handle('roost_auth_begin', () => signedInSession({ accountGeneration: 3 }));
    await card.getByRole('button', { name: 'Sign in with Steam' }).click();
    await card.getByRole('heading', { name: 'Signed in with Steam' }).waitFor();
    assert.notEqual(await card.getByRole('status').textContent(), note);
  });
});
