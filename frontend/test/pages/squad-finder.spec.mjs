// The Find Squad page in headless Chromium: which views it keeps, the
// composer that keeps what is typed (an input-method composition included)
// through events and turns it into the post that is sent, the cards' buttons
// for each post and tab, the two-step delete and block, reports, join
// requests, one action at a time, and the empty and signed-out panels.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { bootstrapAnswer, openApp, pageTest, rejection, signedInSession } from './harness.mjs';

const hour = 3_600_000;
const me = '76561190000000001';
const other = '76561190000000777';

function post(id, extra = {}) {
  const now = Date.now();
  return {
    id,
    owner: { id: other, name: 'Kestrel' },
    title: `Squad ${id}`,
    description: '',
    region: 'EU',
    language: 'en',
    activity: 'Tactical',
    micRequired: false,
    capacity: 4,
    memberCount: 1,
    createdAt: now,
    updatedAt: now,
    expiresAt: now + 3 * hour,
    status: 'open',
    revision: 1,
    ownedByMe: false,
    requestStatus: null,
    members: null,
    roomCode: null,
    requests: [],
    requestsNextCursor: null,
    ...extra,
  };
}

const mine = (id, extra = {}) => post(id, { owner: { id: me, name: 'Warden' }, ownedByMe: true, roomCode: 'ABCDEF', ...extra });

function lfgView(extra = {}) {
  return {
    schemaVersion: 1,
    accountGeneration: 1,
    requestId: 1,
    signedIn: true,
    view: 'browse',
    state: 'ready',
    posts: [],
    blocks: [],
    nextCursor: null,
    blocksNextCursor: null,
    filters: { region: 'Any', activity: 'Any', micRequired: false },
    message: null,
    ...extra,
  };
}

// Views answered by the commands, each with a request id one higher.
function answers(initial) {
  let requestId = initial.requestId;
  const next = (extra) => {
    requestId += 1;
    return lfgView({ accountGeneration: initial.accountGeneration, signedIn: initial.signedIn, ...extra, requestId });
  };
  return { next };
}

async function openFinder(t, view, commands = {}, options = {}) {
  const app = await openApp(t, {
    route: 'find-squad',
    reducedMotion: 'reduce',
    commands: { roost_lfg_snapshot: (args) => ({ ...view, view: args.view }), ...commands },
    ...options,
  });
  await app.page.locator('.social-lfg-root .social-lfg-content > *').first().waitFor();
  await app.page.waitForFunction(() => document.querySelector('.social-lfg-root')?.getAttribute('aria-busy') === 'false');
  return app;
}

const root = (page) => page.locator('.social-lfg-root');
const cardOf = (page, id) => root(page).locator(`.social-lfg-card[data-post-id="${id}"]`);
const action = (page, key) => root(page).locator(`[data-lfg-action="${key}"]`);
const idle = (page) => page.waitForFunction(() => document.querySelector('.social-lfg-root')?.getAttribute('aria-busy') === 'false');
const tabNames = (page) => root(page).locator('.social-tab').allTextContents();

async function openComposer(page) {
  await root(page).getByRole('tab', { name: 'New post' }).click();
  await root(page).locator('.social-composer').waitFor();
}

describe('squad finder page', () => {
  test('the module exports the limits and the clamping rule', async () => {
    const { NUMERIC_LIMITS, numericDraftValue } = await import('../../src/squad-finder/model.js');
    assert.deepEqual(NUMERIC_LIMITS, { capacity: { min: 2, max: 12 }, expiresHours: { min: 1, max: 24 } });
    const cases = [
      ['', 4, 4],
      ['  ', 4, 4],
      ['abc', 6, 6],
      ['7', 4, 7],
      [' 7 ', 4, 7],
      ['6.5', 4, 7],
      ['30', 4, 12],
      ['1', 4, 2],
      ['-3', 4, 2],
      ['1e1', 4, 10],
    ];
    for (const [text, previous, expected] of cases) {
      assert.equal(numericDraftValue(text, previous, NUMERIC_LIMITS.capacity), expected, JSON.stringify(text));
    }
  });

  pageTest('keeps views in account and request order and follows their view', async (t) => {
    const app = await openFinder(t, lfgView({ requestId: 5, posts: [post('a')] }));
    const { page, shell } = app;
    const ids = () => root(page).locator('.social-lfg-card').evaluateAll((cards) => cards.map((c) => c.dataset.postId));
    assert.deepEqual(await ids(), ['a']);
    // An older view of the same account, as a reconcile that lands late: kept out.
    await shell.emit('roost://lfg', lfgView({ requestId: 0, posts: [] }));
    await shell.emit('roost://lfg', lfgView({ requestId: 6, posts: [post('b')] }));
    await page.waitForFunction(() => document.querySelector('.social-lfg-card')?.dataset.postId === 'b');
    // Another account's view replaces it whatever its request id.
    await shell.emit('roost://lfg', lfgView({ accountGeneration: 2, requestId: 1, view: 'my_posts', posts: [mine('c')] }));
    await cardOf(page, 'c').waitFor();
    assert.equal(await root(page).locator('.social-tab.is-active').textContent(), 'My posts');
    await shell.emit('roost://lfg', lfgView({ accountGeneration: 1, requestId: 50, posts: [post('d')] }));
    await shell.emit('roost://lfg', lfgView({ accountGeneration: 2, requestId: 2, view: 'my_posts', posts: [mine('e')] }));
    await cardOf(page, 'e').waitFor();
    assert.deepEqual(await ids(), ['e']);
  });

  pageTest('keeps typed text and a composition through events, and sends the reviewed draft', async (t) => {
    const view = lfgView();
    const { next } = answers(view);
    const app = await openFinder(t, view, {
      roost_lfg_create: () => next({ view: 'my_posts', posts: [mine('new1')] }),
    });
    const { page, shell } = app;
    await openComposer(page);
    const form = root(page).locator('.social-lfg-form');
    await form.locator('[name="title"]').fill('  Night push  ');
    await form.locator('[name="description"]').fill('Line one\nLine two');
    await form.locator('[name="region"]').selectOption('OCE');
    await form.locator('[name="capacity"]').fill('');
    await form.locator('[name="expiresHours"]').fill('');
    await form.locator('[name="roomCode"]').fill('abcdef');
    // An input-method composition under way in the language field.
    const language = form.locator('[name="language"]');
    await language.focus();
    await language.evaluate((input) => {
      input.dispatchEvent(new CompositionEvent('compositionstart', { data: '' }));
      input.value = 'ja';
      input.dispatchEvent(new InputEvent('input', { data: 'ja', isComposing: true }));
    });
    // Events redraw the page; nothing typed moves and the composer stays.
    await shell.emit('roost://lfg', next({ view: 'my_posts', posts: [mine('x')] }));
    await shell.emit('roost://lfg', next({ posts: [post('y')] }));
    assert.equal(await root(page).locator('.social-tab.is-active').textContent(), 'New post');
    assert.equal(await form.locator('[name="title"]').inputValue(), '  Night push  ');
    assert.equal(await language.inputValue(), 'ja');
    assert.equal(await language.evaluate((input) => input === document.activeElement), true);
    await language.evaluate((input) => {
      input.value = 'ja-JP';
      input.dispatchEvent(new CompositionEvent('compositionend', { data: 'ja-JP' }));
    });

    await action(page, 'review').click();
    const preview = root(page).locator('.social-lfg-preview .social-lfg-card');
    await preview.waitFor();
    assert.equal(await preview.locator('h3').textContent(), 'Night push');
    assert.equal(await preview.locator('.social-lfg-owner').textContent(), 'by You');
    assert.equal(await preview.locator('.social-lfg-description').textContent(), 'Line one\nLine two');
    assert.equal(await preview.locator('.social-lfg-actions').count(), 0);
    // Back to edit shows the numbers that were used.
    await action(page, 'back').click();
    assert.equal(await form.locator('[name="capacity"]').inputValue(), '4');
    assert.equal(await form.locator('[name="expiresHours"]').inputValue(), '4');
    await action(page, 'review').click();
    await action(page, 'publish').click();
    const [call] = await shell.waitForCalls('roost_lfg_create');
    assert.deepEqual(call.args.input, {
      title: 'Night push',
      description: 'Line one\nLine two',
      region: 'OCE',
      language: 'ja-JP',
      activity: 'Any',
      micRequired: false,
      capacity: 4,
      expiresHours: 4,
      roomCode: 'ABCDEF',
    });
    await cardOf(page, 'new1').waitFor();
    assert.equal(await root(page).locator('.social-tab.is-active').textContent(), 'My posts');
  });

  pageTest("the browser's checks refuse a blank title or language, a squad size of 30 and a code with 0 or 1; an empty code is null", async (t) => {
    const view = lfgView();
    const { next } = answers(view);
    const app = await openFinder(t, view, { roost_lfg_create: () => next({ view: 'my_posts' }) });
    const { page, shell } = app;
    await openComposer(page);
    const form = root(page).locator('.social-lfg-form');
    await form.locator('[name="title"]').fill('Quick one');
    const refused = async (name, value) => {
      await form.locator(`[name="${name}"]`).fill(value);
      await action(page, 'review').click();
      assert.equal(await form.isVisible(), true, `${name}=${value}`);
      assert.equal(await form.locator(`[name="${name}"]`).evaluate((input) => input.validity.valid), false, `${name}=${value}`);
    };
    // Spaces alone fill neither required text.
    await refused('title', '   ');
    assert.equal(await form.locator('[name="title"]').evaluate((input) => input.validationMessage), 'Enter a title for the post.');
    await form.locator('[name="title"]').fill('Quick one');
    await refused('language', '  ');
    await form.locator('[name="language"]').fill('en');
    await refused('capacity', '30');
    await form.locator('[name="capacity"]').fill('6');
    await refused('roomCode', 'ABC0EF');
    await refused('roomCode', 'ABC1EF');
    await refused('roomCode', 'ABCIEF');
    await form.locator('[name="roomCode"]').fill('');
    await action(page, 'review').click();
    await action(page, 'publish').click();
    const [call] = await shell.waitForCalls('roost_lfg_create');
    assert.equal(call.args.input.capacity, 6);
    assert.equal(call.args.input.roomCode, null);
  });

  pageTest('a failed publish offers Retry with the draft as it is now; a saved post whose list failed opens My posts', async (t) => {
    const view = lfgView();
    const { next } = answers(view);
    let attempt = 0;
    const app = await openFinder(t, view, {
      roost_lfg_create: () => {
        attempt += 1;
        if (attempt === 1) return rejection({ code: 'social_offline', message: 'Could not reach the TARNOCK ROOST service.', retryable: true });
        if (attempt === 2)
          return rejection({ code: 'post_saved_reload_failed', message: 'Your squad post was saved, but the list could not be reloaded.', retryable: true });
        return next({ view: 'my_posts' });
      },
    });
    const { page, shell } = app;
    await openComposer(page);
    assert.equal(await root(page).locator('.social-lfg-composer-error').isVisible(), false);
    const form = root(page).locator('.social-lfg-form');
    await form.locator('[name="title"]').fill('First title');
    await action(page, 'review').click();
    await action(page, 'publish').click();
    const slot = root(page).locator('.social-lfg-composer-error');
    await slot.waitFor();
    assert.equal(await slot.locator('[role="alert"]').textContent(), 'Could not reach the TARNOCK ROOST service.');
    // Back in the form, the title changes; Retry sends it.
    await action(page, 'back').click();
    await form.locator('[name="title"]').fill('Second title');
    await action(page, 'retry').click();
    const calls = await shell.waitForCalls('roost_lfg_create', 2);
    assert.equal(calls[1].args.input.title, 'Second title');
    // Saved, but not listed: My posts with the message, and nothing to retry.
    await root(page).locator('.social-tab.is-active', { hasText: 'My posts' }).waitFor();
    await idle(page);
    assert.match(await root(page).locator('.social-lfg-content').textContent(), /Your squad post was saved, but the list could not be reloaded\./);
    assert.equal(await root(page).locator('.social-composer').count(), 0);
    assert.equal(shell.callsOf('roost_lfg_create').length, 2);
  });

  pageTest('edits a post with its revision, and an expired post edits with one hour', async (t) => {
    const view = lfgView({ view: 'my_posts', posts: [mine('p1', { revision: 7, expiresAt: Date.now() - 1000, roomCode: null, capacity: 6 })] });
    const { next } = answers(view);
    const app = await openFinder(t, view, { roost_lfg_update: () => next({ view: 'my_posts' }) });
    const { page, shell } = app;
    await root(page).getByRole('tab', { name: 'My posts' }).click();
    await idle(page);
    await root(page).getByRole('button', { name: 'Edit post Squad p1' }).click();
    assert.equal(await root(page).locator('.social-lfg-composer-title').textContent(), 'Edit squad post');
    const form = root(page).locator('.social-lfg-form');
    assert.equal(await form.locator('[name="expiresHours"]').inputValue(), '1');
    assert.equal(await form.locator('[name="capacity"]').inputValue(), '6');
    await action(page, 'review').click();
    assert.equal(await action(page, 'publish').textContent(), 'Save changes');
    await action(page, 'publish').click();
    const [call] = await shell.waitForCalls('roost_lfg_update');
    assert.equal(call.args.id, 'p1');
    assert.equal(call.args.input.expectedRevision, 7);
    assert.equal(call.args.input.expiresHours, 1);
    assert.equal(call.args.input.roomCode, null);
  });

  pageTest('browse cards offer what each post allows', async (t) => {
    const posts = [
      mine('own'),
      post('full', { memberCount: 4 }),
      post('gone', { expiresAt: Date.now() - 1 }),
      post('shut', { status: 'closed' }),
      post('wait', { requestStatus: 'pending' }),
      post('in', { requestStatus: 'accepted', roomCode: 'ABCDEF' }),
      post('nocode', { requestStatus: 'accepted' }),
      post('no', { requestStatus: 'declined' }),
      post('free'),
    ];
    const app = await openFinder(t, lfgView({ posts }));
    const { page } = app;
    const first = async (id) => {
      const button = cardOf(page, id).locator('.social-lfg-actions button').first();
      return [await button.textContent(), await button.isDisabled()];
    };
    assert.deepEqual(await first('own'), ['Manage in My posts', false]);
    assert.deepEqual(await first('full'), ['Squad full', true]);
    assert.deepEqual(await first('gone'), ['Request to join', true]);
    assert.deepEqual(await first('shut'), ['Request to join', true]);
    assert.deepEqual(await first('wait'), ['Withdraw', false]);
    assert.deepEqual(await first('in'), ['Join room', false]);
    assert.deepEqual(await first('nocode'), ['Invite unavailable', true]);
    assert.deepEqual(await first('no'), ['Request declined', true]);
    assert.deepEqual(await first('free'), ['Request to join', false]);
    // My requests says what became of each request too.
    await root(page).getByRole('tab', { name: 'My requests' }).click();
    await idle(page);
    assert.deepEqual(await first('wait'), ['Withdraw', false]);
    assert.deepEqual(await first('in'), ['Join room', false]);
    assert.deepEqual(await first('no'), ['Request declined', true]);
    await root(page).getByRole('tab', { name: 'Browse' }).click();
    await idle(page);
    assert.equal(await cardOf(page, 'own').locator('[data-lfg-action^="block-"]').count(), 0);
    assert.equal(await cardOf(page, 'gone').locator('.social-lfg-state').textContent(), 'Expired');
    assert.equal(await cardOf(page, 'shut').locator('.social-lfg-state').getAttribute('class'), 'social-lfg-state is-closed');
    assert.deepEqual(await cardOf(page, 'free').locator('.social-lfg-chip').allTextContents(), [
      'EU', 'Tactical', 'en', 'Mic optional', '1/4 players', '3h left',
    ]);
  });

  pageTest('a computer clock hours ahead reads the posts by the services time', async (t) => {
    // The service's time is two hours behind this clock: its post ends an
    // hour and a half from its own now.
    const serviceNow = Date.now() - 2 * hour;
    const session = signedInSession({ serviceClockOffsetMs: -2 * hour });
    const posts = [post('soon', { createdAt: serviceNow, updatedAt: serviceNow, expiresAt: serviceNow + 1.5 * hour })];
    const app = await openFinder(t, lfgView({ posts }), {
      roost_bootstrap: () => bootstrapAnswer({ session }),
      roost_auth_refresh: () => session,
    });
    const card = cardOf(app.page, 'soon');
    assert.notEqual(await card.locator('.social-lfg-state').textContent(), 'Expired');
    assert.ok((await card.locator('.social-lfg-chip').allTextContents()).includes('1h 30m left'));
  });

  pageTest('signed out, browsing stays open and the rest asks for a session', async (t) => {
    const app = await openFinder(t, lfgView({ accountGeneration: 0, requestId: 1, signedIn: false, posts: [post('a')] }), {
      roost_lfg_snapshot: (args) =>
        args.view === 'browse'
          ? lfgView({ accountGeneration: 0, signedIn: false, posts: [post('a')] })
          : rejection({ code: 'signed_out', message: 'Sign in with Steam to manage squad posts.', retryable: false }),
    });
    const { page } = app;
    const buttons = cardOf(page, 'a').locator('.social-lfg-actions button');
    assert.deepEqual(await buttons.allTextContents(), ['Sign in to request', 'Report', 'Block']);
    for (const button of await buttons.all()) assert.equal(await button.isDisabled(), true);
    await root(page).getByRole('tab', { name: 'My posts' }).click();
    await root(page).getByText('Sign in to manage posts').waitFor();
    await root(page).getByRole('tab', { name: 'New post' }).click();
    await root(page).getByText('Sign in to publish').waitFor();
  });

  pageTest('delete and block take two clicks, one armed at a time', async (t) => {
    const view = lfgView({ view: 'my_posts', posts: [mine('p1', { revision: 3 }), mine('p2')] });
    const { next } = answers(view);
    const app = await openFinder(t, view, {
      roost_lfg_delete: () => next({ view: 'my_posts', posts: [mine('p2')] }),
      roost_lfg_block: () => next({ posts: [], blocks: [{ ownerSid: other, ownerName: 'Kestrel', createdAt: 1 }] }),
    });
    const { page, shell } = app;
    await root(page).getByRole('tab', { name: 'My posts' }).click();
    await idle(page);
    // From the keyboard: the armed button keeps the focus, so Enter twice deletes.
    await action(page, 'delete-p1').focus();
    await page.keyboard.press('Enter');
    assert.equal(await action(page, 'delete-p1').textContent(), 'Confirm delete');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.lfgAction), 'delete-p1');
    await action(page, 'delete-p2').click();
    assert.equal(await action(page, 'delete-p1').textContent(), 'Delete');
    assert.equal(await action(page, 'delete-p2').textContent(), 'Confirm delete');
    await action(page, 'delete-p1').click();
    await page.keyboard.press('Enter');
    const [call] = await shell.waitForCalls('roost_lfg_delete');
    assert.deepEqual(call.args, { id: 'p1', expectedRevision: 3 });
    await idle(page);
    assert.equal(await cardOf(page, 'p1').count(), 0);

    // Browse: block arms, a tab change disarms, two clicks send.
    await shell.emit('roost://lfg', next({ posts: [post('b1')] }));
    await cardOf(page, 'b1').waitFor();
    assert.deepEqual(await tabNames(page), ['Browse', 'New post', 'My posts', 'My requests']);
    await action(page, `block-${other}`).click();
    assert.equal(await action(page, `block-${other}`).textContent(), 'Confirm block');
    assert.equal(shell.callsOf('roost_lfg_block').length, 0);
    await action(page, `block-${other}`).click();
    const [block] = await shell.waitForCalls('roost_lfg_block');
    assert.deepEqual(block.args, { ownerSid: other });
    // The Blocked tab shows once a blocked owner is listed.
    await root(page).getByRole('tab', { name: 'Blocked' }).waitFor();
  });

  pageTest('reports keep their text across a redraw, send it trimmed and are filed once, with a confirmation', async (t) => {
    const view = lfgView({ posts: [post('a'), post('b')] });
    const { next } = answers(view);
    let failing = true;
    const app = await openFinder(t, view, {
      roost_lfg_report: () =>
        failing ? rejection({ code: 'social_offline', message: 'Could not reach the TARNOCK ROOST service.', retryable: true }) : next({ posts: [post('a'), post('b')] }),
    });
    const { page, shell } = app;
    await action(page, 'report-a').click();
    const reason = cardOf(page, 'a').locator('[name="reason"]');
    await reason.fill('  spam ads ');
    await shell.emit('roost://lfg', lfgView({ requestId: 2, posts: [post('a'), post('b')] }));
    assert.equal(await reason.inputValue(), '  spam ads ');
    assert.equal(await reason.evaluate((input) => input === document.activeElement), true);
    // A failed send keeps the form and its text for another try.
    await action(page, 'send-report-a').click();
    await root(page).locator('.social-lfg-notice.is-error', { hasText: 'Could not reach the TARNOCK ROOST service.' }).waitFor();
    assert.equal(await reason.inputValue(), '  spam ads ');
    failing = false;
    await action(page, 'send-report-a').click();
    const calls = await shell.waitForCalls('roost_lfg_report', 2);
    assert.deepEqual(calls[1].args, { id: 'a', reason: 'spam ads' });
    await idle(page);
    // Sent: the form gives way to the confirmation and the post cannot be
    // reported again; other posts still can.
    assert.equal(await reason.count(), 0);
    assert.equal(await cardOf(page, 'a').locator('[role="status"]').textContent(), 'Report sent. Thank you for flagging this post.');
    assert.deepEqual([await action(page, 'report-a').textContent(), await action(page, 'report-a').isDisabled()], ['Reported', true]);
    assert.equal(await action(page, 'report-b').isDisabled(), false);
    await action(page, 'report-a').click({ force: true });
    await root(page).getByRole('tab', { name: 'Browse' }).click();
    await idle(page);
    assert.equal(await action(page, 'report-a').textContent(), 'Reported');
    assert.equal(shell.callsOf('roost_lfg_report').length, 2);
  });

  pageTest('a post the service already holds a report of shows as reported, with the service\'s words', async (t) => {
    // A fresh page remembers no report: only the service knows of it.
    const view = lfgView({ posts: [post('a'), post('b')] });
    const app = await openFinder(t, view, {
      roost_lfg_report: () =>
        rejection({ code: 'already_reported', message: 'You have already reported this post.', retryable: false }),
    });
    const { page, shell } = app;
    await action(page, 'report-a').click();
    await cardOf(page, 'a').locator('[name="reason"]').fill('spam');
    await action(page, 'send-report-a').click();
    await shell.waitForCalls('roost_lfg_report');
    await idle(page);
    assert.equal(await cardOf(page, 'a').locator('[role="status"]').textContent(), 'You have already reported this post.');
    assert.equal(await root(page).locator('.social-lfg-notice.is-error').count(), 0);
    assert.deepEqual([await action(page, 'report-a').textContent(), await action(page, 'report-a').isDisabled()], ['Reported', true]);
    assert.equal(await action(page, 'report-b').isDisabled(), false);
  });

  pageTest('requests open a list that is loaded, decided and paged; one action runs at a time', async (t) => {
    const pending = (n) => ({ postId: 'p1', requesterSid: `7656119000000010${n}`, requesterName: `Asker ${n}`, status: 'pending', createdAt: 1, updatedAt: 1 });
    const view = lfgView({ view: 'my_posts', posts: [mine('p1')] });
    const { next } = answers(view);
    const app = await openFinder(t, view, {
      roost_lfg_list_requests: (args) =>
        next({ view: 'my_posts', posts: [mine('p1', { requests: args.cursor ? [pending(1), pending(2)] : [pending(1)], requestsNextCursor: args.cursor ? null : 'c2' })] }),
      roost_lfg_decide_request: () =>
        next({ view: 'my_posts', posts: [mine('p1', { revision: 2, memberCount: 2, requests: [{ ...pending(1), status: 'accepted' }] })] }),
    });
    const { page, shell } = app;
    await root(page).getByRole('tab', { name: 'My posts' }).click();
    await idle(page);
    await action(page, 'requests-p1').click();
    const list = cardOf(page, 'p1').locator('.social-request-list');
    await list.locator('.social-request').first().waitFor();
    assert.equal(await action(page, 'requests-p1').getAttribute('aria-expanded'), 'true');
    assert.deepEqual(shell.callsOf('roost_lfg_list_requests')[0].args, { id: 'p1', cursor: null });
    await action(page, 'more-requests-p1').click();
    await list.locator('.social-request').nth(1).waitFor();
    assert.deepEqual(shell.callsOf('roost_lfg_list_requests')[1].args, { id: 'p1', cursor: 'c2' });

    shell.defer('roost_lfg_decide_request');
    await action(page, 'accept-76561190000000101').click();
    await shell.waitForHeld('roost_lfg_decide_request');
    assert.equal(await root(page).getAttribute('aria-busy'), 'true');
    assert.equal(await root(page).locator('.social-lfg-content button:not([disabled])').count(), 0);
    await action(page, 'decline-76561190000000102').click({ force: true });
    assert.equal(shell.callsOf('roost_lfg_decide_request').length, 1);
    await shell.heldOf('roost_lfg_decide_request')[0].answer();
    await idle(page);
    assert.deepEqual(shell.callsOf('roost_lfg_decide_request')[0].args, {
      id: 'p1',
      requesterSid: '76561190000000101',
      decision: 'accepted',
    });
    assert.equal(await list.locator('.social-request-status').textContent(), 'accepted');
    // Clicked again, the list closes without a call.
    await action(page, 'requests-p1').click();
    assert.equal(await list.count(), 0);
    assert.equal(shell.callsOf('roost_lfg_list_requests').length, 2);
  });

  pageTest('an open request list comes again after a change reloads the posts, and closes with its post', async (t) => {
    const asker = { postId: 'p1', requesterSid: '76561190000000101', requesterName: 'Asker', status: 'pending', createdAt: 1, updatedAt: 1 };
    const view = lfgView({ view: 'my_posts', posts: [mine('p1'), mine('p2')] });
    const { next } = answers(view);
    // The posts come back without their requests, as a reload of the posts lists them.
    const app = await openFinder(t, view, {
      roost_lfg_list_requests: () => next({ view: 'my_posts', posts: [mine('p1', { requests: [asker] }), mine('p2')] }),
      roost_lfg_close: () => next({ view: 'my_posts', posts: [mine('p1'), mine('p2', { status: 'closed' })] }),
      roost_lfg_delete: () => next({ view: 'my_posts', posts: [mine('p2', { status: 'closed' })] }),
    });
    const { page, shell } = app;
    await root(page).getByRole('tab', { name: 'My posts' }).click();
    await idle(page);
    await action(page, 'requests-p1').click();
    const list = cardOf(page, 'p1').locator('.social-request-list');
    await list.locator('.social-request', { hasText: 'Asker' }).waitFor();

    await action(page, 'close-p2').click();
    await shell.waitForCalls('roost_lfg_list_requests', 2);
    await idle(page);
    assert.equal(await list.locator('.social-request', { hasText: 'Asker' }).count(), 1);
    assert.equal(await list.getByText('No requests yet.').count(), 0);
    assert.deepEqual(shell.callsOf('roost_lfg_list_requests')[1].args, { id: 'p1', cursor: null });

    await action(page, 'delete-p1').click();
    await action(page, 'delete-p1').click();
    await shell.waitForCalls('roost_lfg_delete');
    await idle(page);
    assert.equal(await cardOf(page, 'p1').count(), 0);
    assert.equal(shell.callsOf('roost_lfg_list_requests').length, 2);
  });

  pageTest('signing in from New post opens the composer', async (t) => {
    let signedIn = false;
    const session = () => (signedIn ? { signedIn: true, accountGeneration: 1 } : { signedIn: false, accountGeneration: 0 });
    const app = await openFinder(t, lfgView({ accountGeneration: 0, signedIn: false }), {
      roost_lfg_snapshot: (args) => lfgView({ ...session(), view: args.view }),
      roost_auth_begin: () => {
        signedIn = true;
        return signedInSession();
      },
    });
    const { page } = app;
    await root(page).getByRole('tab', { name: 'New post' }).click();
    await root(page).getByText('Sign in to publish').waitFor();
    await root(page).getByRole('button', { name: 'Connect Steam' }).click();
    await root(page).locator('.social-composer').waitFor();
    assert.equal(await root(page).locator('.social-tab.is-active').textContent(), 'New post');
    assert.equal(await root(page).locator('.social-lfg-composer-title').textContent(), 'Create squad post');
  });

  pageTest('filters apply on demand and the empty panels follow them', async (t) => {
    const view = lfgView();
    const { next } = answers(view);
    const app = await openFinder(t, view, {
      roost_lfg_list: (args) => next({ filters: args.filters }),
    });
    const { page, shell } = app;
    await root(page).getByText('No open squads right now').waitFor();
    const filters = root(page).locator('.social-filters');
    await filters.locator('[name="region"]').selectOption('EU');
    await filters.locator('[name="micRequired"]').check();
    assert.equal(shell.callsOf('roost_lfg_list').length, 0);
    await action(page, 'filters').click();
    const [call] = await shell.waitForCalls('roost_lfg_list');
    assert.deepEqual(call.args, { view: 'browse', filters: { region: 'EU', activity: 'Any', micRequired: true }, cursor: null });
    await root(page).getByText('No squads match these filters').waitFor();
    assert.equal(await filters.locator('[name="region"]').inputValue(), 'EU');
  });

  pageTest('a my_posts event switches the tab while browsing, not while composing', async (t) => {
    const app = await openFinder(t, lfgView({ posts: [post('a')] }));
    const { page, shell } = app;
    await shell.emit('roost://lfg', lfgView({ requestId: 2, view: 'my_posts', posts: [mine('m')] }));
    await root(page).locator('.social-tab.is-active', { hasText: 'My posts' }).waitFor();
    await openComposer(page);
    await shell.emit('roost://lfg', lfgView({ requestId: 3, view: 'my_posts', posts: [mine('m')] }));
    await shell.emit('roost://lfg', lfgView({ requestId: 4, view: 'browse', posts: [] }));
    // Each event is drawn before the emit returns.
    assert.equal(await root(page).locator('.social-tab.is-active').textContent(), 'New post');
    assert.equal(await root(page).locator('.social-composer').count(), 1);
  });
});
