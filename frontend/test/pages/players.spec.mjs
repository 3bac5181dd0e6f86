// The Players panel in headless Chromium, on the Players page, in the dock
// and in the Players window: the order of its sections, which views it
// keeps, one action at a time, the reader's place kept across redraws, the
// private friends list, invitations and their room, and the dock's rules.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { openApp, pageTest, rejection, scaledMs, signedInSession, socialPage, socialView } from './harness.mjs';
import { qaTable } from './qa-tables.mjs';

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

  pageTest('draws a view only where it differs, so a press that spans a view still clicks', async (t) => {
    const friends = socialPage({ items: [friend(1), friend(2, { steamState: 0, appOnline: false })] });
    const cast = [player(11), player(12), player(13, { online: false })];
    const app = await openPlayers(t, socialView({ friends, roster: socialPage({ items: cast }) }));
    const { page, shell } = app;
    await panel(page).locator(`[data-social-focus-key="player-row:${player(12).id}"]`).waitFor();
    // Every change the page makes to the panel from here on, by the row it falls in.
    await page.evaluate(() => {
      window.panelChanges = [];
      new MutationObserver((records) => {
        for (const record of records) {
          const node = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
          window.panelChanges.push(node.closest('[data-social-focus-key]')?.dataset.socialFocusKey ?? node.className ?? node.nodeName);
        }
      }).observe(document.querySelector('.social-page'), { attributes: true, childList: true, characterData: true, subtree: true });
    });
    const status = (n) => panel(page).locator(`[data-social-focus-key="player-row:${player(n).id}"] .social-status`);
    const showing = (n, text) => page.waitForFunction(
      ([id, wanted]) => document.querySelector(`.social-page [data-social-focus-key="player-row:${id}"] .social-status`)?.textContent === wanted,
      [player(n).id, text],
    );

    // The service's next view of the same lists, then one where one player
    // joined a squad: only that player's row changes.
    await shell.emit('roost://social', socialView({ requestId: 2, friends, roster: socialPage({ items: cast }) }));
    const joined = cast.map((p) => (p.id === player(12).id ? { ...p, status: 'in_squad' } : p));
    await shell.emit('roost://social', socialView({ requestId: 3, friends, roster: socialPage({ items: joined }) }));
    await showing(12, 'In squad');
    const changed = await page.evaluate(() => window.panelChanges.splice(0));
    assert.ok(changed.length > 0);
    assert.deepEqual([...new Set(changed)], [`player-row:${player(12).id}`]);
    assert.equal(await status(11).textContent(), 'Not in squad');

    // A press on a section's toggle held while a view lands still folds it.
    const toggle = panel(page).locator('[data-social-focus-key="section-toggle:friends"]');
    await toggle.hover();
    await page.mouse.down();
    await shell.emit('roost://social', socialView({ requestId: 4, friends, roster: socialPage({ items: cast }) }));
    await showing(12, 'Not in squad');
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('.social-page [data-social-focus-key="section-toggle:friends"]')?.getAttribute('aria-expanded') === 'false');
    assert.equal(await panel(page).locator('[data-social-section="friends"] .social-section-body').isHidden(), true);
  });

  pageTest('words each directory list by the rows it shows, and waits for the first answer', async (t) => {
    const self = player(1, { isSelf: true, name: 'Warden' });
    const app = await openPlayers(t, socialView({ friends: socialPage({ state: 'idle' }), roster: socialPage({ state: 'idle' }) }));
    const { page, shell } = app;
    const text = (key) => panel(page).locator(`[data-social-section="${key}"]`).evaluate((node) => node.textContent.replace(/\s+/g, ' '));
    // Until the service answers, both lists are loading, not empty.
    assert.match(await text('friends'), /Loading…/);
    assert.match(await text('roster'), /Loading…/);
    assert.doesNotMatch(`${await text('friends')} ${await text('roster')}`, /No Steam friends are listed|No other app players are available/);
    let request = 1;
    for (const [roster, shown, count] of [
      // Only the player's own entry, which the list leaves out.
      [socialPage({ items: [self] }), /No other app players are available\./, '(0)'],
      // A stale or failed list with no row of its own to show keeps its own
      // line rather than a note over nothing.
      [socialPage({ state: 'stale', items: [self], message: 'Players service is unreachable.' }), /Players service is unreachable\./, '(0)'],
      [socialPage({ state: 'error', items: [player(2, { id: friend(1).id })], message: 'Could not load players.' }), /Could not load players\./, '(0)'],
      [socialPage({ state: 'stale', items: [self, player(3)], message: 'Players service is unreachable.' }), /Last known app player presence · Players service is unreachable\./, '(1)'],
    ]) {
      request += 1;
      await shell.emit('roost://social', socialView({ requestId: request, friends: socialPage({ items: [friend(1)] }), roster }));
      await page.waitForFunction((wanted) => new RegExp(wanted).test(document.querySelector('.social-page [data-social-section="roster"]')?.textContent ?? ''), shown.source);
      const words = await text('roster');
      assert.equal(await panel(page).locator('[data-social-section="roster"] .social-count').textContent(), count, words);
      if (count === '(0)') assert.doesNotMatch(words, /Last known/, words);
    }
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

  // The blurred roster behind the sign-in card may be drawn sharp (the
  // program's web view may draw no blur): the card over it hides it, and
  // none of its rows is cut by the bottom of the box they stand in.
  pageTest('the signed-out roster fits its box under an opaque card, on the page and in the dock', async (t) => {
    const app = await openApp(t, {
      route: 'players',
      viewport: { width: 1440, height: 900 },
      commands: { roost_auth_refresh: rejection({ code: 'unauthorized', message: 'x' }) },
    });
    const { page } = app;
    const check = (root) => page.locator(`${root} .social-signin-card`).evaluate((box) => {
      const edge = box.getBoundingClientRect();
      const cut = [...box.querySelectorAll('.roost-ghost-row')].map((row, i) => [i + 1, row.getBoundingClientRect()])
        .filter(([, r]) => r.top < edge.top - 0.5 || r.bottom > edge.bottom + 0.5).map(([i, r]) => `row ${i} ends at ${r.bottom} in a box ending at ${edge.bottom}`);
      return { cut, fill: getComputedStyle(box.querySelector('.roost-state')).backgroundColor };
    });
    await page.locator('.social-page .roost-state.is-signed-out').waitFor();
    const onPage = await check('.social-page');
    await app.navigate('home');
    await page.locator('.v2-players-button').click();
    await page.locator('#tarnock-players-dock .roost-state.is-signed-out').waitFor();
    const inDock = await check('#tarnock-players-dock');
    const problems = [['page', onPage], ['dock', inDock]].flatMap(([where, seen]) => [
      ...seen.cut.map((text) => `${where}: ${text}`),
      ...(/^rgb\(/.test(seen.fill) ? [] : [`${where}: the card over the roster is see-through (${seen.fill})`]),
    ]);
    assert.deepEqual(problems, []);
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
      // The window's own size.
      viewport: { width: 420, height: 760 },
      commands: {
        roost_social_snapshot: socialView(),
        roost_auth_refresh: rejection({ code: 'social_offline', message: 'offline' }),
      },
    });
    const { page, shell } = app;
    await page.locator('main.v2-players-popout.social-popout .social-own-status').waitFor();
    assert.equal(await page.title(), 'Players · TARNOCK ROOST');
    // Its title bar shows which window it is, not only holds the text.
    const context = page.locator('.v2-window-chrome-players .v2-window-chrome-context');
    assert.equal(await context.textContent(), 'PLAYERS');
    assert.equal(await context.isVisible(), true, 'the title bar hides "PLAYERS"');
    assert.equal(await page.locator('.v2-window-chrome-players .v2-window-chrome-divider').isVisible(), true);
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

describe('players table', () => {
  const qa = qaTable('players');
  const shellTable = qaTable('shell');
  // What the Players scenarios read off the page, found as they find it.
  const read = (page) => page.evaluate((t) => {
    const root = document.querySelector(t.root);
    const textOf = (node) => (node ? (node.textContent || '').trim().replace(/\s+/g, ' ') : '');
    const sectionOf = (label) => (root ? [...root.querySelectorAll(t.section)].find((s) => textOf(s.querySelector(t.section_title)) === label) ?? null : null);
    const friends = sectionOf(t.friends_title);
    const others = sectionOf(t.others_title);
    const otherRows = others ? [...others.querySelectorAll(t.row)] : [];
    return {
      titles: root ? [...root.querySelectorAll(t.section_title)].map(textOf) : [],
      friendsText: textOf(friends),
      othersText: textOf(others),
      friendRows: friends ? friends.querySelectorAll(t.friend_row).length : 0,
      otherRows: otherRows.length,
      listed: root?.querySelector(t.other_list)?.querySelectorAll(t.row).length ?? 0,
      statuses: otherRows.map((r) => textOf(r.querySelector(t.status))),
      rootText: textOf(root),
      found: Object.fromEntries(['own_presence', 'stale_note', 'state_error', 'inline_error', 'steam_state', 'app_state', 'row_name', 'button', 'invite_row']
        .map((key) => [key, Boolean(document.querySelector(t[key]))])),
      loadMore: Boolean(others?.querySelector(t.load_more)),
    };
  }, {
    root: qa.root, section: qa.section, section_title: qa.section_title, friends_title: qa.friends_title, others_title: qa.others_title,
    row: qa.row, friend_row: qa.friend_row, other_list: qa.other_list, status: qa.status, own_presence: qa.own_presence,
    stale_note: qa.stale_note, state_error: qa.state_error, inline_error: qa.inline_error, steam_state: qa.steam_state,
    app_state: qa.app_state, row_name: qa.row_name, button: qa.button, invite_row: qa.invite_row, load_more: qa.load_more,
  });
  // A button of the panel or its window with exactly this text, as the social steps find it.
  const socialButton = (page, text) => page.locator(qa.buttons).filter({ hasText: new RegExp(`^\\s*${text}\\s*$`) });
  // The page read again until `check` holds, within the usual wait of a page.
  const until = async (page, check) => {
    const end = Date.now() + scaledMs(10_000);
    for (;;) {
      const shown = await read(page);
      if (check(shown)) return shown;
      assert.ok(Date.now() < end, JSON.stringify(shown));
      await page.waitForTimeout(50);
    }
  };

  pageTest('every entry is on the Players page where the state, correction and paging scenarios look for it', async (t) => {
    const app = await openPlayers(t, socialView());
    const { page } = app;
    let request = 1;
    const emit = async (view, check) => {
      request += 1;
      await app.shell.emit('roost://social', socialView({ requestId: request, ...view }));
      return until(page, check);
    };

    // Empty: no rows and both empty texts.
    let shown = await read(page);
    assert.equal(shown.friendRows + shown.otherRows, 0);
    assert.match(shown.friendsText, new RegExp(qa.empty_friends));
    assert.match(shown.othersText, new RegExp(qa.empty_others));

    // Private friends list: no friend rows, the others still listed.
    shown = await emit({ friends: socialPage({ state: 'private', message: 'Your Steam friends list is private.' }), roster: socialPage({ items: [player(1)] }) },
      (v) => v.otherRows === 1);
    assert.equal(shown.friendRows, 0);
    assert.match(shown.friendsText, /private/i);
    // Stale: the last rows kept under a note. Error: the list's own error line.
    shown = await emit({ roster: socialPage({ state: 'stale', items: [player(1)], message: 'Players service is unreachable.' }) }, (v) => v.found.stale_note);
    assert.equal(shown.otherRows, 1);
    shown = await emit({ roster: socialPage({ state: 'error', message: 'Could not load players.' }) }, (v) => v.found.state_error);
    assert.equal(shown.otherRows, 0);

    // The correction view: friends first, the three app statuses, the own status and both presences.
    const cast = [player(2, { online: false }), player(3), player(4, { status: 'in_squad' }), ...Array.from({ length: 30 }, (_, i) => player(10 + i))];
    shown = await emit({ friends: socialPage({ items: [friend(1)] }), roster: socialPage({ items: cast, nextCursor: 'page-2' }) }, (v) => v.friendRows === 1);
    assert.ok(shown.titles.indexOf(qa.friends_title) >= 0 && shown.titles.indexOf(qa.friends_title) < shown.titles.indexOf(qa.others_title), shown.titles.join(', '));
    for (const text of ['Offline', 'Not in squad', 'In squad']) assert.ok(shown.statuses.includes(text), `${text} in ${shown.statuses}`);
    for (const key of ['own_presence', 'steam_state', 'app_state', 'row_name', 'button']) assert.equal(shown.found[key], true, key);
    assert.doesNotMatch(shown.rootText, /7656119\d{10}/);

    // Focus and scroll kept across a refresh that changes the focused row's status.
    const target = page.locator(`${qa.other_list} [data-social-focus-key="player-row:${player(3).id}"]`);
    const before = await page.locator(qa.other_list).evaluate((list, key) => {
      list.scrollTop = Math.min(128, list.scrollHeight - list.clientHeight);
      list.querySelector(`[data-social-focus-key="${key}"]`).focus({ preventScroll: true });
      return list.scrollTop;
    }, `player-row:${player(3).id}`);
    assert.ok(before > 0);
    assert.equal(await target.locator(qa.status).textContent(), 'Not in squad');
    await emit({ friends: socialPage({ items: [friend(1)] }), roster: socialPage({ items: cast.map((p) => (p.id === player(3).id ? { ...p, status: 'in_squad' } : p)), nextCursor: 'page-2' }) },
      (v) => v.statuses.filter((text) => text === 'In squad').length === 2);
    const after = await page.evaluate(([row, status, list]) => {
      const active = document.activeElement;
      return {
        key: active?.getAttribute('data-social-focus-key'),
        status: active?.closest(row)?.querySelector(status)?.textContent.trim(),
        scroll: document.querySelector(list).scrollTop,
      };
    }, [qa.row, qa.status, qa.other_list]);
    assert.deepEqual(after, { key: `player-row:${player(3).id}`, status: 'In squad', scroll: before });

    // Load more appends the next page until the cursor ends.
    assert.equal(shown.loadMore, true);
    const more = Array.from({ length: 20 }, (_, i) => player(100 + i));
    app.shell.handle('roost_social_list_roster', () => socialView({
      requestId: (request += 1), friends: socialPage({ items: [friend(1)] }), roster: socialPage({ items: [...cast, ...more] }),
    }));
    await page.locator(qa.load_more).click();
    shown = await until(page, (v) => v.listed === cast.length + more.length);
    assert.equal(shown.loadMore, false);

    // The listing switch turns off; a refused action shows inline.
    assert.match(await page.locator(qa.visibility).textContent(), /On$/);
    app.shell.handle('roost_social_set_discovery', () => socialView({ requestId: (request += 1), discovery: 'invisible' }));
    await page.locator(qa.visibility).click();
    await page.locator(qa.visibility, { hasText: 'Off' }).waitFor();
    app.shell.handle('roost_social_set_discovery', rejection({ code: 'social_offline', message: 'offline', retryable: true }));
    await page.locator(qa.visibility).click();
    await page.locator(qa.inline_error).waitFor();

    // Invitations: Accept on a pending one, Join room on an accepted one with its room.
    await emit({ incoming: socialPage({ items: [invite('in1', 'pending'), invite('in2', 'accepted')] }) }, (v) => v.found.invite_row);
    assert.equal(await socialButton(page, 'Accept').count(), 1);
    assert.equal(await socialButton(page, 'Join room').count(), 1);

    // Another account signed out: the Steam prompt and none of the old rows.
    assert.equal(await page.locator(qa.signed_out).count(), 0, 'a signed-in panel shows no sign-in prompt');
    const idle = socialPage({ state: 'idle' });
    await emit({ accountGeneration: 2, signedIn: false, discovery: 'invisible', friends: idle, roster: idle, incoming: idle, outgoing: idle },
      (v) => v.rootText.includes(qa.sign_in));
    await page.locator(`${qa.root} ${qa.signed_out}`, { hasText: qa.sign_in }).waitFor();
    assert.equal(await page.locator(`${qa.root} :is(${qa.row}, ${qa.invite_row})`).count(), 0);
  });

  pageTest('every entry is on the dock and the Players window where the pop-out scenarios look for them', async (t) => {
    const app = await openPlayers(t, socialView(), { route: 'home', commands: { roost_open_players_window: null } });
    const { page } = app;
    await page.locator(shellTable.players_button).click();
    const pop = page.locator(shellTable.players_dock).locator(qa.pop_out);
    await pop.filter({ hasText: 'Pop out' }).waitFor();
    await pop.click();
    await pop.filter({ hasText: 'Show window' }).waitFor();
    assert.equal(app.shell.callsOf('roost_open_players_window').length, 1);

    const window = await openApp(t, { route: '#/players?popout=1', commands: { roost_social_snapshot: socialView() } });
    await window.page.locator(qa.popout_visibility).waitFor();
    assert.ok(await window.page.locator(qa.window_root).count() > 0);
    // The run's end in the pop-out: its own address, its entry and its Players content.
    assert.equal(await window.page.evaluate(() => location.hash), qa.popout_route);
    assert.ok(await window.page.evaluate((name) => document.body.classList.contains(name), qa.popout_body));
    await window.page.locator(qa.popout_root).locator(qa.popout_content).first().waitFor();
    assert.equal(await window.page.locator(qa.pop_out).count(), 0);
    assert.ok((await window.page.locator(qa.buttons).count()) > 0);
    assert.deepEqual(qa.unused(), []);
  });
});
