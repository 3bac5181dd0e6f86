// The Players panel in headless Chromium, on the Players page, in the dock
// and in the Players window: the order of its sections, which views it
// keeps, one action at a time, the reader's place kept across redraws, the
// private friends list, invitations and their room, and the dock's rules.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, rejection, signedInSession, socialPage, socialView } from './harness.mjs';

const now = () => Date.now();
const player = (n, extra = {}) => ({
  id: `765611900000${String(n).padStart(5, '0')}`,
  name: `Player ${n}`,
  avatar: null,
  status: 'available',
  isSelf: false,
  online: true,
  lastSeenAt: null,
  ...extra,
});
const friend = (n, extra = {}) => ({
  id: `765611900000${String(n).padStart(5, '0')}`,
  name: `Friend ${n}`,
  avatar: null,
  steamState: 1,
  game: null,
  appOnline: true,
  appStatus: 'available',
  isSelf: false,
  ...extra,
});
const invite = (id, status, extra = {}) => ({
  id,
  sender: { id: '76561190000000901', name: 'Sender', avatar: null },
  recipient: { id: '76561190000000001', name: 'Warden', avatar: null },
  status,
  roomCode: 'ABCDEF',
  createdAt: now(),
  updatedAt: now(),
  expiresAt: now() + 10 * 60_000,
  revision: 1,
  ...extra,
});

async function openPlayers(t, view, options = {}) {
  const app = await openApp(t, {
    route: options.route ?? 'players',
    commands: { roost_social_snapshot: view, ...options.commands },
    ...options.open,
  });
  // The closed dock draws nothing: another route waits for its mount.
  const route = options.route ?? 'players';
  await app.page.locator(route === 'players' ? '.social-root .social-section' : '#tarnock-players-dock.social-root').first().waitFor({ state: 'attached' });
  return app;
}

const panel = (page) => page.locator('.social-page');
const sectionOrder = (root) =>
  root.locator('[data-social-section], .social-own-status').evaluateAll((nodes) =>
    nodes.map((node) => node.dataset.socialSection ?? 'own'),
  );

describe('players page', () => {
  pageTest('lays the page out in two columns and the dock in one', async (t) => {
    const app = await openPlayers(t, socialView({ roster: socialPage({ items: [player(1)] }) }));
    const { page } = app;
    assert.deepEqual(await sectionOrder(panel(page).locator('.social-page-directory')), ['friends', 'roster']);
    assert.deepEqual(await sectionOrder(panel(page).locator('.social-page-side')), ['own', 'incoming', 'outgoing']);
    assert.equal(await panel(page).locator('.social-popout-button').textContent(), 'Pop out');
    // Its buttons are the design's own, as everywhere else; only the section
    // toggles and the listing switch are controls of the panel's own.
    assert.deepEqual(
      await panel(page).locator('button:not(.v2-button, .social-section-toggle, .social-visibility)').allTextContents(),
      [],
    );
    assert.ok(await panel(page).locator('.social-player .v2-button.v2-button-primary', { hasText: 'Invite' }).count());
    // Nothing but the panel's own parts: no stray text beside them.
    const stray = (root) => root.evaluate((node) => [...node.childNodes].filter((child) => child.nodeType === Node.TEXT_NODE).map((child) => child.textContent));
    assert.deepEqual(await stray(panel(page)), []);
    // The dock, on another route, stacks everything.
    await app.navigate('home');
    await page.locator('.v2-players-button').click();
    const dock = page.locator('#tarnock-players-dock');
    await dock.locator('.social-own-status').waitFor();
    assert.deepEqual(await sectionOrder(dock), ['own', 'friends', 'roster', 'incoming', 'outgoing']);
    assert.deepEqual(await stray(dock), []);
  });

  pageTest('keeps the newest view of each account and ignores older ones', async (t) => {
    const app = await openPlayers(t, socialView({ requestId: 5, roster: socialPage({ items: [player(1)] }) }));
    const { page, shell } = app;
    const names = () => panel(page).locator('[data-social-list="other"] .social-name').allTextContents();
    assert.deepEqual(await names(), ['Player 1']);
    await shell.emit('roost://social', socialView({ requestId: 4, roster: socialPage({ items: [player(2)] }) }));
    await shell.emit('roost://social', socialView({ accountGeneration: 0, requestId: 99, roster: socialPage({ items: [player(3)] }) }));
    await shell.emit('roost://social', socialView({ requestId: 6, roster: socialPage({ items: [player(4)] }) }));
    await page.waitForFunction(() => document.querySelector('.social-page [data-social-list="other"] .social-name')?.textContent === 'Player 4');
    assert.deepEqual(await names(), ['Player 4']);
  });

  pageTest('runs one action at a time and joins a room once', async (t) => {
    const accepted = invite('inv1', 'accepted');
    const app = await openPlayers(t, socialView({ incoming: socialPage({ items: [accepted] }) }), {
      commands: { roost_social_join_invite: () => socialView({ requestId: 2, incoming: socialPage({ items: [accepted] }) }) },
    });
    const { page, shell } = app;
    shell.defer('roost_social_join_invite');
    const join = panel(page).getByRole('button', { name: 'Join room' });
    await join.click();
    await shell.waitForHeld('roost_social_join_invite');
    // Every other action button waits, and a second click does nothing.
    assert.equal(await panel(page).getAttribute('aria-busy'), 'true');
    assert.equal(await panel(page).locator('button.v2-button:not([disabled]), .social-visibility:not([disabled])').count(), 0);
    await join.click({ force: true });
    assert.equal(shell.callsOf('roost_social_join_invite').length, 1);
    await shell.heldOf('roost_social_join_invite')[0].answer();
    const joined = panel(page).getByRole('button', { name: 'Joined' });
    await joined.waitFor();
    assert.equal(await joined.isDisabled(), true);
    assert.equal(await panel(page).getAttribute('aria-busy'), 'false');
    assert.deepEqual(shell.callsOf('roost_social_join_invite')[0].args, { id: 'inv1', expectedRevision: 1 });
  });

  pageTest('keeps focus and scroll across a redraw, and starts over for another account', async (t) => {
    const many = Array.from({ length: 40 }, (_, i) => player(i + 1));
    const app = await openPlayers(t, socialView({ roster: socialPage({ items: many }) }));
    const { page, shell } = app;
    const list = panel(page).locator('[data-social-list="other"]');
    const target = panel(page).locator('[data-social-focus-key="player-invite:76561190000000020"]');
    const offset = await list.evaluate((node) => {
      node.scrollTop = 600;
      return node.scrollTop;
    });
    assert.ok(offset > 300);
    // The list draws the rows it scrolled to.
    await target.waitFor();
    await target.evaluate((node) => node.focus({ preventScroll: true }));
    // Scrolled away, the focused row stays drawn and keeps the focus.
    await list.evaluate((node) => {
      node.scrollTop = 0;
    });
    await page.waitForFunction(() => document.querySelector('.social-page [data-social-focus-key="player-row:76561190000000001"]'));
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.socialFocusKey), 'player-invite:76561190000000020');
    await list.evaluate((node, top) => {
      node.scrollTop = top;
    }, offset);
    await shell.emit('roost://social', socialView({ requestId: 2, roster: socialPage({ items: many, message: 'x' }) }));
    await page.waitForFunction(() => document.querySelector('.social-page')?.textContent.includes('Other app players'));
    assert.equal(await list.evaluate((node) => node.scrollTop), offset);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.socialFocusKey), 'player-invite:76561190000000020');

    await shell.emit('roost://social', socialView({ accountGeneration: 2, requestId: 1, roster: socialPage({ items: many }) }));
    await page.waitForFunction(() => document.querySelector('.social-page [data-social-list="other"]')?.scrollTop === 0);
    assert.notEqual(await page.evaluate(() => document.activeElement?.dataset.socialFocusKey), 'player-invite:76561190000000020');
  });

  pageTest('draws only the rows of a long list that are in view, at their places', async (t) => {
    const many = Array.from({ length: 1000 }, (_, i) => player(i + 1, { name: `Player ${String(i + 1).padStart(4, '0')}` }));
    const app = await openPlayers(t, socialView({ roster: socialPage({ items: many }) }));
    const { page } = app;
    const list = panel(page).locator('[data-social-list="other"]');
    await list.locator('.social-player').first().waitFor();
    assert.equal(await panel(page).locator('[data-social-section="roster"] .social-count').textContent(), '(1000)');
    const drawn = () => list.locator('.social-player .social-name').allTextContents();
    const first = await drawn();
    assert.ok(first.length > 3 && first.length < 40, `${first.length} rows drawn`);
    assert.equal(first[0], 'Player 0001');
    // The list is as tall as every row; its end draws the last rows.
    const heights = await list.evaluate((node) => ({ scroll: node.scrollHeight, view: node.clientHeight }));
    assert.ok(heights.scroll > 1000 * 50, `the list is ${heights.scroll} px`);
    await list.evaluate((node) => {
      node.scrollTop = node.scrollHeight;
    });
    await page.waitForFunction(() => [...document.querySelectorAll('.social-page [data-social-list="other"] .social-name')].some((n) => n.textContent === 'Player 1000'));
    const last = await list.evaluate((node) => {
      const rows = [...node.querySelectorAll('.social-player')];
      const box = node.getBoundingClientRect();
      const end = rows.at(-1).getBoundingClientRect();
      return { count: rows.length, inside: end.bottom <= box.bottom + 1 && end.top >= box.top - 1, position: rows.at(-1).getAttribute('aria-posinset') };
    });
    assert.ok(last.count < 40, `${last.count} rows drawn`);
    assert.equal(last.inside, true);
    assert.equal(last.position, '1000');
  });

  pageTest('shows a private friends list as private and says when a refresh finds it still so', async (t) => {
    const privately = socialView({
      friendsVisible: false,
      friends: socialPage({ state: 'private', items: [friend(1)], message: 'Your Steam friends list is private.' }),
      roster: socialPage({ items: [player(1, { id: friend(1).id, name: 'Listed Friend' })] }),
    });
    const app = await openPlayers(t, privately, { commands: { roost_social_refresh_friends: { ...privately, requestId: 2 } } });
    const { page } = app;
    const friends = panel(page).locator('[data-social-section="friends"]');
    assert.match(await friends.textContent(), /Your Steam friends list is private\./);
    assert.match(await friends.textContent(), /set Friends List to Public, then refresh/);
    assert.equal(await friends.locator('.social-friend').count(), 0);
    // With the list private, every listed player shows under "Other app players".
    assert.deepEqual(await panel(page).locator('[data-social-list="other"] .social-name').allTextContents(), ['Listed Friend']);
    await friends.getByRole('button', { name: 'Refresh friends' }).click();
    await friends.getByText('Steam still reports your friend list as private.').waitFor();
  });

  pageTest('offers invitations only while listed, and says why not', async (t) => {
    const app = await openPlayers(
      t,
      socialView({
        discovery: 'invisible',
        friends: socialPage({ items: [friend(1), friend(2, { appStatus: 'in_squad' })] }),
        roster: socialPage({ items: [player(3)] }),
      }),
      { commands: { roost_social_invite: rejection({ code: 'room_required', message: 'Join or create a room before inviting a player.', retryable: false }) } },
    );
    const { page, shell } = app;
    const friendInvite = panel(page).locator('[data-social-focus-key="friend-invite:76561190000000001"]');
    assert.equal(await friendInvite.isDisabled(), true);
    assert.equal(await friendInvite.getAttribute('title'), 'Set your presence to Listed before inviting');
    const playerInvite = panel(page).locator('[data-social-focus-key="player-invite:76561190000000003"]');
    assert.equal(await playerInvite.getAttribute('title'), 'Set your presence to Listed before inviting');

    await shell.emit('roost://social', socialView({
      requestId: 2,
      friends: socialPage({ items: [friend(1), friend(2, { appStatus: 'in_squad' })] }),
      roster: socialPage({ items: [player(3)] }),
    }));
    await page.waitForFunction(() => !document.querySelector('.social-page [data-social-focus-key="friend-invite:76561190000000001"]')?.disabled);
    assert.equal(
      await panel(page).locator('[data-social-focus-key="friend-invite:76561190000000002"]').getAttribute('title'),
      'In squad in TARNOCK ROOST',
    );
    await panel(page).locator('[data-social-focus-key="player-invite:76561190000000003"]').click();
    await panel(page).locator('.social-inline-error.is-error').getByText('Join or create a room before inviting a player.').waitFor();
    assert.deepEqual(shell.callsOf('roost_social_invite')[0].args, { recipientId: '76561190000000003' });
  });

  pageTest('remembers collapsed sections in every place the panel is shown', async (t) => {
    const app = await openPlayers(t, socialView({ outgoing: socialPage({ items: [invite('s1', 'pending')] }) }), { route: 'home' });
    const { page } = app;
    await page.locator('.v2-players-button').click();
    const dockToggle = page.locator('#tarnock-players-dock [data-social-focus-key="section-toggle:outgoing"]');
    await dockToggle.press('Enter');
    assert.equal(await dockToggle.getAttribute('aria-expanded'), 'false');
    assert.equal(await page.locator('#tarnock-players-dock [data-social-section="outgoing"] .social-section-body').isHidden(), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('roost.players.collapsed')), '{"outgoing":true}');
    await app.navigate('players');
    const pageToggle = panel(page).locator('[data-social-focus-key="section-toggle:outgoing"]');
    await pageToggle.waitFor();
    assert.equal(await pageToggle.getAttribute('aria-expanded'), 'false');
  });

  pageTest('asks the shell to sign in from the signed-out panel', async (t) => {
    const app = await openApp(t, {
      route: 'players',
      commands: { roost_auth_begin: () => signedInSession(), roost_auth_refresh: rejection({ code: 'unauthorized', message: 'x' }) },
    });
    const { page, shell } = app;
    const card = page.locator('.social-page .roost-state.is-signed-out');
    await card.waitFor();
    assert.equal(await page.locator('.social-page .roost-ghost-row').count(), 9);
    await card.getByRole('button', { name: 'Connect Steam' }).click();
    await shell.waitForCalls('roost_auth_begin');
  });
});

describe('players dock', () => {
  pageTest('opens from the top bar, closes on Escape and steps aside on the Players route', async (t) => {
    const app = await openApp(t, { route: 'home', commands: { roost_social_snapshot: socialView() } });
    const { page } = app;
    const button = page.locator('.v2-players-button');
    const dock = page.locator('#tarnock-players-dock');
    await page.locator('.v2-shell').waitFor();
    await page.waitForFunction(() => document.querySelector('#tarnock-players-dock')?.classList.contains('social-root'));
    assert.equal(await dock.getAttribute('aria-hidden'), 'true');
    // Closed, it takes no room, shows nothing at the window's edge and draws
    // no view; opened, it draws the one it took.
    const width = () => dock.evaluate((node) => node.getBoundingClientRect().width);
    assert.equal(await width(), 0);
    assert.equal(await dock.locator('.social-section').count(), 0);
    await button.click();
    await dock.locator('.social-own-status').waitFor();
    assert.equal(await button.getAttribute('aria-expanded'), 'true');
    assert.equal(await dock.getAttribute('aria-hidden'), null);
    assert.equal(await page.evaluate(() => document.body.classList.contains('social-dock-open')), true);
    await page.waitForFunction(() => document.querySelector('#tarnock-players-dock').getBoundingClientRect().width === 320);
    await page.keyboard.press('Escape');
    assert.equal(await button.getAttribute('aria-expanded'), 'false');
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('v2-players-button')), true);
    await page.waitForFunction(() => document.querySelector('#tarnock-players-dock').getBoundingClientRect().width === 0);

    await button.click();
    await app.navigate('players');
    await page.locator('.social-page').waitFor();
    assert.equal(await button.isDisabled(), true);
    assert.equal(await button.getAttribute('aria-expanded'), 'false');
    await app.navigate('home');
    await page.waitForFunction(() => document.querySelector('.v2-players-button')?.getAttribute('aria-expanded') === 'true');
    assert.equal(await button.isDisabled(), false);
  });

  pageTest('opens the Players window and then brings it back', async (t) => {
    const app = await openPlayers(t, socialView(), { commands: { roost_open_players_window: null } });
    const { page, shell } = app;
    const pop = panel(page).locator('.social-popout-button');
    await pop.click();
    await panel(page).getByText('Players window opened.').waitFor();
    assert.equal(await pop.textContent(), 'Show window');
    assert.equal(await pop.getAttribute('title'), 'Focus the separate Players window');
    await pop.click();
    await panel(page).getByText('Players window focused.').waitFor();
    assert.equal(shell.callsOf('roost_open_players_window').length, 2);
  });
});

describe('players window', () => {
  pageTest('runs the panel alone with its own notices', async (t) => {
    const app = await openApp(t, {
      route: '#/players?popout=1',
      commands: {
        roost_social_snapshot: socialView(),
        roost_auth_refresh: rejection({ code: 'social_offline', message: 'offline' }),
      },
    });
    const { page, shell } = app;
    await page.locator('main.v2-players-popout.social-popout .social-own-status').waitFor();
    assert.equal(await page.title(), 'Players · TARNOCK ROOST');
    assert.equal(await page.locator('.v2-window-chrome-players .v2-window-chrome-context').textContent(), 'PLAYERS');
    assert.equal(await page.locator('.social-popout-button').count(), 0);
    assert.equal(await page.locator('.v2-rail, .v2-topbar, .v2-social-dock').count(), 0);
    const strip = page.locator('.v2-popout-warning');
    await page.waitForFunction(() => !document.querySelector('.v2-popout-warning')?.hidden);
    assert.equal(
      await strip.locator('.v2-popout-warning-text').textContent(),
      'Players are unavailable while offline. Your saved sign-in has not been removed.',
    );
    await shell.emit('roost://room', { state: 'online', code: 'ABCDEF' });
    await strip.getByText('Room joined. Continue in the main TARNOCK ROOST window.').waitFor();
    await strip.getByRole('button', { name: 'Dismiss room status' }).click();
    assert.equal(await strip.isHidden(), true);
  });
});
