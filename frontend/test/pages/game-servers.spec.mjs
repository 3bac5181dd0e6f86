// The server browser in headless Chromium: loading a region, the rows as
// the table shows them, the filters, the refused and unusable answers, a
// stale refresh, the rate-limit countdown and a region switched mid-load.
import assert from 'node:assert/strict';
import { describe } from 'node:test';
import { bootstrapAnswer, openApp, pageTest, rejection, signedInSession } from './harness.mjs';
import { qaTable } from './qa-tables.mjs';

function row(overrides = {}) {
  return {
    cl: '1.6.41207',
    experience: 'standard',
    id: 'na-c-01',
    levelMax: 0,
    levelMin: 0,
    map: 'bakurani',
    maxPlayers: 64,
    name: 'NA Central #1 Official',
    official: true,
    passworded: false,
    persistProgression: true,
    players: 58,
    reserved: 0,
    sky: 'day',
    variant: 'conquest',
    zone: 'us-chicago',
    ...overrides,
  };
}

const rows = () => [
  row(),
  row({ id: 'na-c-07', name: 'Roost Squad Night', official: false, passworded: true, players: 23, reserved: 2, variant: null, map: 'zestafona' }),
  row({ id: 'na-c-11', name: null, official: false, players: 12, zone: 'us-kansas' }),
];

function envelope(servers = rows(), overrides = {}) {
  return {
    accountGeneration: 1,
    requestId: 3,
    data: { cached: false, fetchedAt: 1_797_000_000_000, region: 'na-central', servers, ...overrides },
  };
}

async function openServers(t, commands = {}, open = {}) {
  const session = signedInSession();
  const app = await openApp(t, {
    route: 'status',
    ...open,
    commands: {
      roost_bootstrap: () => bootstrapAnswer({ session }),
      roost_auth_refresh: () => session,
      game_link_status: () => ({ accountGeneration: 1, operationId: 1, signedIn: true, busy: false, state: { state: 'idle' } }),
      game_link_start: rejection({ code: 'steam_not_running', message: 'Open Steam, then connect.', retryable: false }),
      ...commands,
    },
  });
  await app.page.locator('.v2-game-servers-card').waitFor();
  return app;
}

const message = (page) => page.locator('.v2-game-servers-message');
const load = (page) => page.locator('.v2-game-servers-form button[type=submit]');

describe('server browser', () => {
  pageTest('loads a region and draws its rows with the filters', async (t) => {
    const { page, shell } = await openServers(t, { game_servers: () => envelope() });
    assert.equal(await message(page).textContent(), 'Choose a region, then select Load servers.');
    assert.equal(await page.locator('.v2-game-servers-tools').isHidden(), true);
    await load(page).click();
    await page.getByRole('table', { name: 'Game servers' }).waitFor();
    assert.deepEqual(shell.callsOf('game_servers').map((c) => c.args), [{ region: 'na-central' }]);
    assert.equal(await message(page).textContent(), '3 servers in na-central.');
    assert.match(await page.locator('.v2-game-servers-meta').textContent(), /^Fetched response · Fetched .+ · 3 servers · na-central$/);
    assert.equal(await load(page).textContent(), 'Refresh');
    const cells = await page
      .locator('tbody tr')
      .evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => [...c.children].map((e) => e.textContent).join(' | '))));
    // Most players first; an official server without levels has no cap, a community one shows 0–0.
    assert.deepEqual(cells, [
      ['NA Central #1 Official | us-chicago', 'Official | Open', 'bakurani | conquest', '58 / 64 | No reserved slots', 'No cap'],
      ['Roost Squad Night | us-chicago', 'Community | Password protected', 'zestafona | Unknown', '23 / 64 | 2 reserved', '0–0'],
      ['Unknown | us-kansas', 'Community | Open', 'bakurani | conquest', '12 / 64 | No reserved slots', '0–0'],
    ]);
    assert.equal(await page.locator('.v2-game-servers-count').textContent(), '3 of 3 servers');
    // Only the first row is a tab stop; the arrows move it.
    await page.locator('tbody tr').first().focus();
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await page.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => tr.tabIndex)), [-1, 0, -1]);

    await page.getByLabel('Official or community servers').selectOption('official');
    await page.getByLabel('Search server names').fill('squad');
    await page.getByText('No servers match these filters').waitFor();
    assert.equal(await page.locator('.v2-game-servers-count').textContent(), '0 of 3 servers');
    await page.getByLabel('Official or community servers').selectOption('all');
    await page.getByLabel('Sort servers').selectOption('name');
    await page.getByLabel('Search server names').fill('');
    assert.deepEqual(await page.locator('tbody tr td:first-child .v2-game-servers-main').allTextContents(), [
      'NA Central #1 Official',
      'Roost Squad Night',
      'Unknown',
    ]);
    await page.locator('.v2-game-servers-check input').check();
    assert.equal(await page.locator('tbody tr').count(), 2);
  });

  pageTest('a first load refused for its rate waits 65 s before the next', async (t) => {
    const { page, shell } = await openServers(
      t,
      { game_servers: rejection({ code: 'rate_limited', message: 'Wait a minute.', retryable: false }) },
      { clock: true },
    );
    await load(page).click();
    const well = page.locator('.v2-game-servers-well');
    await well.getByText('Server browser unavailable').waitFor();
    // 65 s from the refusal, counting down on the page's clock, which runs on meanwhile.
    const seconds = async (locator, pattern) => Number(pattern.exec(await locator.textContent())?.[1]);
    const left = await seconds(well.locator('.roost-state-body'), /^Try again in (\d+)s\.$/);
    assert.ok(left > 55 && left <= 65, `${left}`);
    assert.equal(await well.getByRole('button').count(), 0);
    assert.match(await well.locator('.roost-state-note').textContent(), /^Last checked \d\d:\d\d:\d\d$/);
    assert.ok((await seconds(load(page), /^Try again in (\d+)s$/)) <= left);
    assert.equal(await load(page).isDisabled(), true);
    await page.clock.runFor(10_000);
    assert.ok((await seconds(load(page), /^Try again in (\d+)s$/)) <= left - 10);
    assert.ok((await seconds(well.locator('.roost-state-body'), /^Try again in (\d+)s\.$/)) <= left - 10);
    await page.clock.runFor(60_000);
    assert.equal(await load(page).textContent(), 'Load servers');
    assert.equal(await load(page).isDisabled(), false);
    assert.equal(shell.callsOf('game_servers').length, 1);
  });

  pageTest('refuses a bad region, and says why a list is missing or unusable', async (t) => {
    let answer = envelope([row({ persistProgression: undefined })]);
    const { page, shell } = await openServers(t, { game_servers: () => answer });
    await page.locator('select[name=regionChoice]').selectOption('__other');
    await page.getByRole('textbox', { name: 'Region ID' }).fill('eu west');
    await load(page).click();
    assert.equal(await message(page).textContent(), 'Enter a valid region ID using letters, numbers, hyphens, or underscores.');
    assert.equal(shell.callsOf('game_servers').length, 0);
    await page.getByRole('textbox', { name: 'Region ID' }).fill('na-central');
    await load(page).click();
    await page.locator('.v2-game-servers-well').getByText('The server browser returned an unusable response.').waitFor();
    shell.handle('game_servers', rejection({ code: 'signed_out', message: 'Sign in first.', retryable: false }));
    await page.locator('.v2-game-servers-well').getByRole('button', { name: 'Try again' }).click();
    await page.getByText('Sign in to Steam before viewing game servers.').waitFor();
    assert.equal(await page.getByRole('link', { name: 'Connect a game account' }).isVisible(), true);
    assert.equal(await page.getByRole('link', { name: 'Connect a game account' }).getAttribute('href'), '#/account');
    answer = envelope();
  });

  pageTest('a failed refresh keeps the rows, marked stale; a switched region drops the pending answer', async (t) => {
    const { page, shell } = await openServers(t, { game_servers: () => envelope() });
    await load(page).click();
    await page.getByRole('table', { name: 'Game servers' }).waitFor();
    shell.handle('game_servers', rejection({ code: 'unavailable', message: 'x', retryable: false }));
    await load(page).click();
    await page.waitForFunction(() => document.querySelector('.v2-game-servers-list')?.dataset.stale === 'true');
    assert.match(await page.locator('.v2-game-servers-meta').textContent(), / · Stale$/);
    assert.equal(await message(page).textContent(), "The server list did not load. Roost's service could not reach the game just now.");
    assert.equal(await page.locator('tbody tr').count(), 3);
    // What the game-account capture scenarios read of the server browser, as their table names it.
    const qa = qaTable('game_servers');
    assert.equal(await page.locator(qa.rows).count(), 3);
    assert.equal(await page.locator(qa.table).count(), 1);
    assert.equal(await page.locator(qa.table_wrap).count(), 1);
    assert.match(await page.locator(qa.meta).textContent(), / · Stale$/);
    assert.ok((await page.locator(qa.message).textContent()).includes(qa.failure));
    assert.equal(await page.locator('button', { hasText: qa.refresh }).count() > 0, true);

    shell.handle('game_servers', () => envelope());
    shell.defer('game_servers');
    await load(page).click();
    const [held] = await shell.waitForHeld('game_servers');
    await page.locator('select[name=regionChoice]').selectOption('__other');
    assert.equal(await message(page).textContent(), 'Select Load servers to read this region.');
    assert.equal(await load(page).textContent(), qa.load);
    assert.deepEqual(qa.unused(), []);
    await held.answer();
    await page.waitForTimeout(100);
    assert.equal(await page.locator('tbody tr').count(), 0);
    assert.equal(await page.locator('.v2-game-servers-meta').textContent(), '');
  });
});
