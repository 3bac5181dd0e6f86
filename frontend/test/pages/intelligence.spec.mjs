// The intelligence pages in headless Chromium: the progression planner, the
// leaderboard's search and pager, the market chart with its readout and the
// sell-back observations, and the server status.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe } from 'node:test';
import { openApp, pageTest, rejection, shellIntroOver, textStart } from './harness.mjs';
import { layoutProblems } from './layout-check.mjs';
import { qaTable } from './qa-tables.mjs';

const data = (name) => JSON.parse(readFileSync(new URL(`../../data/${name}.json`, import.meta.url), 'utf8'));
const envelope = (payload, requestGeneration = 1) => ({ accountGeneration: 1, requestGeneration, data: payload });
const bundled = (error = 'The server answered with status 503.') => ({
  origin: 'bundled', sourceUrl: 'https://x', sourceTimestamp: null, refreshedAtMs: 1, refreshError: error,
});
const live = { origin: 'live', sourceUrl: 'https://x', sourceTimestamp: null, refreshedAtMs: 1, refreshError: null };

// A progression answer from the stored feed, as the native side builds it.
function progressionData(feed, { role = 'career', levels = {}, goals = {}, manualStatus = null, readOnly = false, unsaved = false } = {}) {
  const key = role === 'career' ? 'tarnock' : role;
  const names = { driver: 'Driver', infantry: 'Assault', medic: 'Medic', pilot: 'Pilot', recon: 'Recon', support: 'Support' };
  const level = levels[role] ?? 0;
  const goal = goals[role] ?? (role === 'career' ? level : Math.max(level, 10));
  return {
    provenance: live,
    generatedAt: '2026-09-14',
    roles: [
      { id: 'career', name: 'Career', maxLevel: 150, totalXpToMax: 0, levels: [] },
      ...feed.roles.map((r) => ({ id: r.id, name: names[r.id], maxLevel: r.maxLevel, totalXpToMax: r.totalXpToMax, levels: r.levels })),
    ],
    selectedRole: role,
    manualLevel: level,
    goalLevel: goal,
    xpToGoal: null,
    unlocks: feed.unlocks.filter((u) => u.role === key).map((u) => ({ ...u, role })),
    actions: [...feed.actions.slice(0, 38), feed.actions.find((a) => !a.xp && !a.cash), feed.endOfMatch[0]].map((a) => ({
      tag: a.tag, name: a.name, label: a.label, playerLabel: a.playerLabel ?? null, target: a.target ?? null, group: a.group ?? null,
      isAssist: Boolean(a.isAssist), xpBase: a.xp?.base ?? null, xpSource: null, xpVariants: a.xp?.variants ?? [],
      xpDecayPerRepeat: a.xp?.decay?.perRepeat ?? null, xpDecayMaxRepeats: a.xp?.decay?.maxRepeats ?? null,
      cashBase: a.cash?.base ?? null, cashSource: null, cashVariants: a.cash?.variants ?? [],
      cashDecayPerRepeat: a.cash?.decay?.perRepeat ?? null, cashDecayMaxRepeats: a.cash?.decay?.maxRepeats ?? null,
    })),
    manualStatus,
    manualReadOnly: readOnly,
    manualUnsaved: unsaved,
    observedProgression: null,
  };
}

// The buttons among `items` that start a line at `column`'s content edge
// (nothing of `items` beside them on their left) but whose text does not:
// a quiet button's padding pushes its text in.
async function rowStartsOutOfLine(page, column, items) {
  const edge = await page.evaluate(([columnSelector, itemSelector]) => {
    const host = document.querySelector(columnSelector);
    const contentLeft = host.getBoundingClientRect().left + host.clientLeft + parseFloat(getComputedStyle(host).paddingLeft);
    const shown = [...document.querySelectorAll(itemSelector)].filter((el) => el.getClientRects().length > 0);
    for (const el of shown.filter((item) => item.matches('button'))) {
      const r = el.getBoundingClientRect();
      const besideLeft = shown.some((other) => {
        const o = other.getBoundingClientRect();
        return other !== el && !other.contains(el) && !el.contains(other) && o.top < r.bottom && o.bottom > r.top && o.right <= r.left + 1;
      });
      if (!besideLeft && Math.abs(r.left - contentLeft) <= 1) el.setAttribute('data-row-start', '');
    }
    return contentLeft;
  }, [column, items]);
  const starts = page.locator('[data-row-start]');
  const found = [];
  for (const start of await starts.all()) {
    const left = await start.evaluate(textStart);
    if (Math.abs(left - edge) > 1) found.push(`${(await start.textContent()).trim()} starts a line ${Math.round(left - edge)} px inside its column`);
  }
  await page.evaluate(() => document.querySelectorAll('[data-row-start]').forEach((el) => el.removeAttribute('data-row-start')));
  return found;
}

// A native side that keeps the manual levels the page saves. While
// `failSaves(message)` holds (null lets saves work again), a save is refused
// with that message and, as the native side does, its values are kept for the
// session: later answers show them, marked unsaved, with the message.
function progressionCommands(feed) {
  const levels = {};
  const goals = {};
  let role = 'career';
  let failure = null;
  let held = null;
  const view = () => envelope(progressionData(feed, { role, levels, goals, manualStatus: held, unsaved: held !== null }));
  return {
    failSaves: (message) => {
      failure = message;
    },
    game_account_sync: () => rejection({ code: 'not_linked', message: 'No game account is linked.' }),
    roost_intelligence_progression: ({ role: asked }) => {
      if (asked) role = asked;
      return view();
    },
    roost_intelligence_set_manual: ({ role: asked, level, goal }) => {
      role = asked;
      levels[asked] = level;
      goals[asked] = goal;
      held = failure;
      if (failure !== null) return rejection({ code: 'storage_error', message: failure, retryable: true });
      return view();
    },
    roost_intelligence_reset_manual: () => {
      for (const k of Object.keys(levels)) delete levels[k];
      for (const k of Object.keys(goals)) delete goals[k];
      held = null;
      return envelope(progressionData(feed, { role, manualStatus: 'Manual progression reset by user.' }));
    },
  };
}

describe('progression', () => {
  const feed = data('progression');

  pageTest('shows career first, the six roles and the planner, and saves levels', async (t) => {
    const commands = progressionCommands(feed);
    const app = await openApp(t, { route: 'progression', commands });
    const { page } = app;
    await page.locator('.v2-role-bar').waitFor();
    assert.deepEqual(await page.locator('.v2-role strong').allTextContents(), ['Career', 'Driver', 'Assault', 'Medic', 'Pilot', 'Recon', 'Support']);
    assert.equal(await page.locator('.v2-role').first().locator('small').textContent(), 'Unlocks to level 150');
    assert.equal(await page.locator('.roost-observed-notice').textContent(), 'Linked account refresh failed: No game account is linked.');
    assert.equal(await page.locator('.roost-source-details summary').textContent(), 'Live data from 14 Sep');
    assert.equal(app.shell.callsOf('game_account_sync').length, 1);

    await page.locator('.v2-role[data-role="medic"]').click();
    await page.locator('.v2-role[data-role="medic"][aria-selected="true"]').waitFor();
    const current = page.getByLabel('Current manual level');
    const goal = page.getByLabel('Goal level');
    await current.fill('180');
    assert.equal(await current.inputValue(), '100');
    assert.equal(await page.locator('.roost-planner-reason').textContent(), 'Levels run 0–100 for roles and 0–150 for Career.');
    await current.fill('30');
    await goal.fill('20');
    assert.equal(await page.locator('.roost-planner-reason').textContent(), 'Goal must be at or above the current level.');
    assert.equal(await page.getByRole('button', { name: 'Save levels' }).isDisabled(), true);

    await current.fill('4');
    await goal.fill('10');
    const xp = feed.roles[0].levels[10].totalXp - feed.roles[0].levels[4].totalXp;
    assert.equal(await page.locator('.roost-planner-status').textContent(), `${xp.toLocaleString('en-US')} XP to goal`);
    await page.getByRole('button', { name: 'Save levels' }).click();
    await page.locator('.roost-planner-status', { hasText: 'Levels saved.' }).waitFor();
    assert.deepEqual(app.shell.callsOf('roost_intelligence_set_manual').map((c) => c.args), [{ role: 'medic', level: 4, goal: 10 }]);
    assert.equal(await page.locator('.roost-planner-unsaved').textContent(), '');

    // An edit while the save travels stays unsaved.
    app.shell.defer('roost_intelligence_set_manual');
    await current.fill('6');
    await page.getByRole('button', { name: 'Save levels' }).click();
    const [held] = await app.shell.waitForHeld('roost_intelligence_set_manual');
    await current.fill('7');
    await held.answer();
    await page.locator('.roost-planner-status', { hasText: 'Levels saved · your newer edits are still unsaved' }).waitFor();
    assert.equal(await current.inputValue(), '7');
  });

  pageTest('a save the native side could not write keeps the levels unsaved and Save enabled', async (t) => {
    const commands = progressionCommands(feed);
    const failure = 'Could not save manual levels; unsaved values are retained for this session: could not write progression-v1.json: Permission denied';
    commands.failSaves(failure);
    const app = await openApp(t, { route: 'progression', commands });
    const { page } = app;
    await page.locator('.v2-role[data-role="medic"]').click();
    await page.locator('.v2-role[data-role="medic"][aria-selected="true"]').waitFor();
    const current = page.getByLabel('Current manual level');
    const goal = page.getByLabel('Goal level');
    const save = page.getByRole('button', { name: 'Save levels' });
    const status = page.locator('.roost-planner-status');
    await current.fill('6');
    await goal.fill('12');
    await save.click();
    await status.filter({ hasText: failure }).waitFor();
    assert.equal(await save.isDisabled(), false);
    assert.equal(await page.locator('.roost-planner-unsaved').textContent(), 'Unsaved changes');
    assert.equal(await page.locator('.roost-planner-range').textContent(), 'Level 6 → 12');
    assert.deepEqual([await current.inputValue(), await goal.inputValue()], ['6', '12']);

    // The values stay unsaved across a visit to another role, and a later save that works takes them.
    await page.locator('.v2-role[data-role="pilot"]').click();
    await page.locator('.v2-role[data-role="pilot"][aria-selected="true"]').waitFor();
    await page.locator('.v2-role[data-role="medic"]').click();
    await page.locator('.v2-role[data-role="medic"][aria-selected="true"]').waitFor();
    assert.deepEqual([await current.inputValue(), await goal.inputValue()], ['6', '12']);
    assert.equal(await save.isDisabled(), false);

    // Leaving the page and coming back shows them from the native side, still
    // unsaved and with Save to retry.
    await app.navigate('home');
    await page.locator('.v2-home').waitFor();
    await app.navigate('progression');
    await page.locator('.v2-role[data-role="career"][aria-selected="true"]').waitFor();
    await page.locator('.v2-role[data-role="medic"]').click();
    await page.locator('.v2-role[data-role="medic"][aria-selected="true"]').waitFor();
    assert.deepEqual([await current.inputValue(), await goal.inputValue()], ['6', '12']);
    assert.equal(await page.locator('.roost-planner-unsaved').textContent(), 'Unsaved changes');
    assert.equal(await save.isDisabled(), false);

    commands.failSaves(null);
    await save.click();
    await status.filter({ hasText: 'Levels saved.' }).waitFor();
    assert.equal(await page.locator('.roost-planner-unsaved').textContent(), '');
    assert.equal(await save.isDisabled(), true);
    assert.deepEqual(app.shell.callsOf('roost_intelligence_set_manual').map((c) => c.args), [
      { role: 'medic', level: 6, goal: 12 }, { role: 'medic', level: 6, goal: 12 },
    ]);
  });

  pageTest('flashes the unlocks a raised level reaches, filters rewards and resets after confirming', async (t) => {
    const commands = progressionCommands(feed);
    const app = await openApp(t, { route: 'progression', commands });
    const { page } = app;
    await page.locator('.v2-unlock').first().waitFor();
    const current = page.getByLabel('Current manual level');
    const goal = page.getByLabel('Goal level');
    await current.fill('10');
    await goal.fill('30');
    await page.getByRole('button', { name: 'Save levels' }).click();
    await page.locator('.roost-planner-status', { hasText: 'Levels saved.' }).waitFor();
    await current.fill('20');
    await page.getByRole('button', { name: 'Save levels' }).click();
    await page.locator('.roost-planner-status', { hasText: 'Levels saved.' }).waitFor();
    const flashed = await page.locator('.v2-unlock.roost-flash .v2-unlock-level').allTextContents();
    const expected = feed.unlocks.filter((u) => u.role === 'tarnock' && u.level > 10 && u.level <= 20).map((u) => `LV ${u.level}`);
    assert.ok(expected.length > 0);
    assert.deepEqual(flashed, expected);

    await page.getByRole('tab', { name: 'Rewards' }).click();
    const note = page.locator('.roost-rewards-count');
    const withRewards = (await note.textContent()).split(' ')[0];
    await page.getByLabel('Show rows with no reward').check();
    assert.notEqual((await note.textContent()).split(' ')[0], withRewards, 'rewards of nothing are hidden by default');
    await page.getByLabel('Search rewards').fill('headshot');
    assert.match(await note.textContent(), /^\d+ of 40 rewards$/);

    await page.getByRole('button', { name: 'Reset all roles' }).click();
    const dialog = page.locator('dialog.v2-form-dialog');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(app.shell.callsOf('roost_intelligence_reset_manual').length, 0);
    await page.getByRole('button', { name: 'Reset all roles' }).click();
    await dialog.getByRole('button', { name: 'Reset all roles' }).click();
    await page.locator('.roost-planner-status', { hasText: 'Manual progression reset by user.' }).waitFor();
  });

  pageTest('shows the linked progression beside the planner and copies an observed level into it', async (t) => {
    const observed = {
      status: 'needs_relink', source: 'Game account snapshot', fetchedAt: Date.UTC(2026, 8, 14, 9, 30),
      semantics: 'Observed values.',
      roles: [
        { id: 'medic', name: 'Medic', xpAmount: 52_000, rewardedLevel: 12, xpTableEstimate: 12, levelStatus: 'match' },
        { id: 'recon', name: 'Recon', xpAmount: 9_000, rewardedLevel: 3, xpTableEstimate: 4, levelStatus: 'conflict' },
      ],
      careerXpTableEstimate: null, careerEstimateStatus: 'conflict', careerSource: 'https://x',
    };
    const commands = progressionCommands(feed);
    const plain = commands.roost_intelligence_progression;
    commands.roost_intelligence_progression = (args) => {
      const answer = plain(args);
      answer.data.observedProgression = observed;
      return answer;
    };
    const app = await openApp(t, { route: 'progression', commands });
    const { page } = app;
    const linked = page.locator('section.roost-observed-progression');
    await linked.waitFor();
    assert.match(await linked.locator('.roost-observed-status').textContent(), /^Game connection needs renewal · observed /);
    assert.equal(await linked.locator('.roost-observed-source').textContent(), 'Source: Game account snapshot. Observed values.');
    const relink = linked.locator('.roost-observed-recovery a');
    assert.equal(await relink.textContent(), 'Reconnect game account');
    assert.equal(await relink.getAttribute('href'), '#/account');
    // What the game-account capture scenarios read of it, as their table names it.
    const qa = qaTable('progression');
    assert.equal(await page.locator(qa.recovery_link).getAttribute('href'), '#/account');
    assert.match(await page.locator(qa.panel).textContent(), /Game connection needs renewal/);
    assert.equal(await page.locator(qa.body).count(), 1);
    assert.equal(await page.locator(qa.panel).locator('button', { hasText: qa.refresh }).count(), 1);
    assert.deepEqual(qa.unused(), []);
    const cells = await linked.locator('tbody tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
    assert.deepEqual(cells, [
      ['Medic', (52_000).toLocaleString('en-US'), '12', '12', 'Matches XP table'],
      ['Recon', (9_000).toLocaleString('en-US'), '3', '4', 'Conflict'],
    ]);
    assert.equal(await linked.locator('.roost-observed-career').textContent(), 'Career XP-table estimate unavailable: one or more roles conflict.');

    // Career has no usable observed level here; Medic has one, which only fills the field.
    const useObserved = page.getByRole('button', { name: 'Use observed level' });
    assert.equal(await useObserved.isDisabled(), true);
    assert.equal(await useObserved.getAttribute('title'), 'No usable linked level is available for this role.');
    await page.locator('.v2-role[data-role="medic"]').click();
    await page.locator('.v2-role[data-role="medic"][aria-selected="true"]').waitFor();
    await useObserved.click();
    assert.equal(await page.getByLabel('Current manual level').inputValue(), '12');
    // The goal stays where it was, now below the copied level.
    assert.equal(await page.getByLabel('Goal level').inputValue(), '10');
    assert.equal(await page.locator('.roost-planner-reason').textContent(), 'Goal must be at or above the current level.');
    assert.equal(await page.locator('.roost-planner-unsaved').textContent(), 'Unsaved changes');
    assert.equal(app.shell.callsOf('roost_intelligence_set_manual').length, 0);
  });

  // Save levels is the planner's solid button, as every page saves with one;
  // no quiet button starts a line of the fields with its text pushed in.
  pageTest('the planner saves with a solid button and lines its buttons up with the fields at every width', async (t) => {
    const problems = [];
    for (const [viewport, dock] of [[{ width: 980, height: 660 }, 'closed'], [{ width: 1280, height: 820 }, 'open'], [{ width: 1440, height: 900 }, 'closed']]) {
      const app = await openApp(t, { route: 'progression', viewport, reducedMotion: 'reduce', commands: progressionCommands(feed) });
      const { page } = app;
      await page.locator('.roost-planner-fields').waitFor();
      if (dock === 'open') await page.locator('.v2-players-button').click();
      await page.waitForFunction((open) => document.body.classList.contains('social-dock-open') === open, dock === 'open');
      const where = `${viewport.width}×${viewport.height}, dock ${dock}`;
      for (const line of await rowStartsOutOfLine(page, '.roost-planner-fields', '.roost-planner-fields > *')) problems.push(`${where}: ${line}`);
      // An unsaved level: Save levels can be pressed.
      await page.getByRole('spinbutton', { name: 'Goal level' }).fill('12');
      await page.waitForFunction(() => !document.querySelector('.roost-planner-save').disabled);
      // Read once the button's own change of look has run.
      const fills = await page.evaluate(async () => {
        const fill = async (selector) => {
          const button = document.querySelector(selector);
          await Promise.all(button.getAnimations().map((animation) => animation.finished));
          return getComputedStyle(button).backgroundColor;
        };
        return { save: await fill('.roost-planner-save'), observed: await fill('.roost-planner-observed') };
      });
      if (fills.save === fills.observed) problems.push(`${where}: Save levels is drawn like Use observed level`);
      await app.context.close();
    }
    assert.deepEqual(problems, []);
  });

  pageTest('a progression that cannot be read offers to try again, refreshing the linked account first', async (t) => {
    const commands = progressionCommands(feed);
    const working = commands.roost_intelligence_progression;
    let failing = true;
    commands.roost_intelligence_progression = (args) =>
      failing ? rejection({ code: 'invalid_request', message: 'The server answered with status 503.; bundled feed: broken' }) : working(args);
    const app = await openApp(t, { route: 'progression', commands });
    const { page } = app;
    const card = page.locator('.v2-intel-body .roost-well');
    await card.getByText('Progression unavailable').waitFor();
    assert.equal(await card.locator('.roost-state-body').textContent(), 'The data service could not answer, and no copy kept on this computer holds this data.');
    assert.deepEqual(await card.locator('details.roost-source-details .v2-source-strip span').allTextContents(), [
      'Data service: The server answered with status 503.',
      'Built-in copy: broken',
    ]);
    failing = false;
    await card.getByRole('button', { name: 'Try again' }).click();
    await page.locator('.v2-role-bar').waitFor();
    assert.equal(app.shell.callsOf('game_account_sync').length, 2);
    assert.deepEqual(app.shell.callsOf('roost_intelligence_progression').map((c) => c.args.role), ['career', 'career']);
  });
  pageTest('lays out at both window sizes: its source above the fold, the unlocks\' names on one line, each table whole with headings over figures, the reset dialog in its card', async (t) => {
    // Every check at both sizes, each fault named, rather than the first alone.
    const problems = [];
    const expect = (holds, text) => {
      if (!holds) problems.push(text);
    };
    for (const viewport of [{ width: 1440, height: 900 }, { width: 980, height: 660 }]) {
      const size = `${viewport.width}×${viewport.height}`;
      const commands = progressionCommands(feed);
      const plain = commands.roost_intelligence_progression;
      commands.roost_intelligence_progression = (args) => {
        const answer = plain(args);
        answer.data.observedProgression = {
          status: 'linked', source: 'Game account snapshot', fetchedAt: Date.UTC(2026, 8, 14, 9, 30), semantics: 'Observed values.',
          roles: [{ id: 'medic', name: 'Medic', xpAmount: 52_000, rewardedLevel: 12, xpTableEstimate: 12, levelStatus: 'match' }],
          careerXpTableEstimate: null, careerEstimateStatus: 'conflict', careerSource: 'https://x',
        };
        return answer;
      };
      const { page } = await openApp(t, { route: 'progression', viewport, commands });
      await page.locator('.v2-unlock').first().waitFor();
      await shellIntroOver(page);
      const starts = await page.evaluate(() => new Set([...document.querySelectorAll('.v2-unlock')].map((card) =>
        Math.round(card.querySelector('.roost-unlock-name').getBoundingClientRect().left - card.getBoundingClientRect().left))).size);
      expect(starts === 1, `${size}: the unlocks' names start at ${starts} places in their cards`);
      const source = await page.locator('.roost-source-details summary').boundingBox();
      expect(source && source.y + source.height <= viewport.height, `${size}: the source label lies below the fold (${source?.y})`);
      await page.locator('.v2-role').nth(1).click();
      for (const tab of ['XP table', 'Rewards']) {
        await page.getByRole('tab', { name: tab }).click();
        await page.locator('.v2-intel-content .v2-table tbody tr').first().waitFor();
        problems.push(...await page.evaluate(layoutProblems, `${tab} at ${size}`));
        const wrap = await page.locator('.v2-intel-content .v2-table-wrap').evaluate((n) => ({ holds: n.scrollWidth, shows: n.clientWidth }));
        if (viewport.width === 1440) expect(wrap.holds <= wrap.shows + 1, `${tab} at ${size}: the table is ${wrap.holds} px in a ${wrap.shows} px wrap`);
      }
      await page.getByRole('button', { name: 'Reset all roles' }).click();
      await page.locator('dialog.roost-reset-dialog[open]').waitFor();
      const fit = await page.locator('dialog.roost-reset-dialog[open]').evaluate((dialog) => {
        const node = dialog.querySelector('.v2-form-dialog-card');
        if (!node) return null;
        const c = node.getBoundingClientRect();
        const style = getComputedStyle(node);
        const outside = [...dialog.querySelectorAll('button, p, h2')].filter((e) => {
          const r = e.getBoundingClientRect();
          return r.left < c.left || r.right > c.right || r.top < c.top || r.bottom > c.bottom;
        }).map((e) => e.textContent);
        return { outside, fill: style.backgroundColor, padding: style.paddingLeft, left: c.left, right: c.right };
      });
      expect(fit, `${size}: the reset dialog has no card`);
      if (fit) {
        expect(!fit.outside.length, `${size}: parts of the dialog outside its card: ${fit.outside.join(', ')}`);
        expect(fit.fill !== 'rgba(0, 0, 0, 0)', `${size}: the card has no fill`);
        expect(fit.padding !== '0px', `${size}: the card has no padding`);
        expect(fit.left >= 0 && fit.right <= viewport.width, `${size}: the card leaves the window`);
      }
      await page.locator('dialog.roost-reset-dialog').getByRole('button', { name: 'Cancel' }).click();
    }
    assert.deepEqual(problems, []);
  });
});

describe('leaderboard', () => {
  const stored = data('leaderboard');
  const answer = ({ query }) => envelope({
    provenance: live, generation: 0, updatedAt: stored.updatedAt, season: query.season ?? 2, seasons: [2, 1],
    query: query.query, page: query.page, totalPages: 5, total: 222,
    rows: stored.entries.map((e) => ({
      stableId: `source:${e.player_id ?? e.rank}`, rank: e.rank + (query.page - 1) * 50, displayName: e.username ?? e.ingame_name,
      username: e.username, ingameName: e.ingame_name, totalLevel: e.total_level, totalXp: e.total_xp, cash: e.cash,
      goldBars: e.gold_bars, unlockCount: e.unlock_count, roleInfantry: null, roleMedic: null, roleRecon: null,
      roleSupport: null, roleDriver: null, rolePilot: null, capturedAt: e.captured_at,
    })),
  });

  pageTest('pages, changes season and sends one request per pause in typing', async (t) => {
    // The page's clock moves only when the test says, so the pause in typing
    // is exact however busy the machine is.
    const app = await openApp(t, { route: 'leaderboard', clock: { paused: true }, commands: { roost_intelligence_leaderboard: answer } });
    const { page } = app;
    await page.locator('.v2-leader-table').waitFor();
    assert.equal(await page.locator('.v2-leader-table tbody tr').count(), 50);
    assert.equal(await page.locator('.roost-pager-text').textContent(), 'Page 1 / 5');
    assert.deepEqual(await page.getByLabel('Leaderboard season').locator('option').allTextContents(), ['Season 2', 'Season 1']);
    assert.equal(await page.getByRole('button', { name: 'Previous page' }).isDisabled(), true);
    await page.getByRole('button', { name: 'Next page' }).click();
    await page.locator('.roost-pager-text', { hasText: 'Page 2 / 5' }).waitFor();
    await page.getByLabel('Leaderboard season').selectOption('1');
    await page.locator('.roost-pager-text', { hasText: 'Page 1 / 5' }).waitFor();

    const before = app.shell.callsOf('roost_intelligence_leaderboard').length;
    const search = page.getByLabel('Search players');
    for (const key of ['a', ' ', 'b']) {
      await search.press(key === ' ' ? 'Space' : key);
      await page.clock.runFor(250);
    }
    assert.equal(app.shell.callsOf('roost_intelligence_leaderboard').length, before, 'nothing while typing');
    await page.clock.runFor(49);
    assert.equal(app.shell.callsOf('roost_intelligence_leaderboard').length, before);
    await page.clock.runFor(2);
    await page.locator('.v2-leader-rows:not(.is-busy)').waitFor();
    const calls = app.shell.callsOf('roost_intelligence_leaderboard').slice(before);
    assert.deepEqual(calls.map((c) => c.args.query), [{ season: 1, page: 1, query: 'a b', generation: 0 }]);
  });

  pageTest('the search, season and pager share a row that wraps, and number columns line up on the right', async (t) => {
    const app = await openApp(t, { route: 'leaderboard', commands: { roost_intelligence_leaderboard: answer } });
    const { page } = app;
    await page.locator('.v2-leader-table').waitFor();
    const boxes = () => page.evaluate(() => {
      const box = (selector) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        return { top: Math.round(r.top), bottom: Math.round(r.bottom), left: Math.round(r.left), right: Math.round(r.right), width: Math.round(r.width) };
      };
      return { controls: box('.v2-leader-controls'), search: box('.v2-leader-search'), season: box('.v2-leader-season'), pager: box('.roost-pager') };
    });
    const wide = await boxes();
    const middle = (b) => (b.top + b.bottom) / 2;
    assert.ok(Math.abs(middle(wide.search) - middle(wide.season)) <= 2, JSON.stringify(wide));
    assert.ok(Math.abs(middle(wide.search) - middle(wide.pager)) <= 2, JSON.stringify(wide));
    assert.ok(wide.search.width > wide.season.width, 'the search grows');
    assert.ok(Math.abs(wide.pager.right - wide.controls.right) <= 1, 'the pager sits at the right end');

    // Narrow, the row wraps but the search keeps at least 180 px.
    await page.setViewportSize({ width: 720, height: 900 });
    await page.waitForFunction(() => document.querySelector('.v2-leader-search').getBoundingClientRect().width < 600);
    const narrow = await boxes();
    assert.ok(narrow.search.width >= 180, JSON.stringify(narrow));
    assert.ok(narrow.search.right <= narrow.controls.right + 1 && narrow.pager.right <= narrow.controls.right + 1, JSON.stringify(narrow));

    const aligned = await page.evaluate(() => {
      const table = document.querySelector('.v2-leader-table');
      const heads = [...table.querySelectorAll('thead th')];
      const cells = [...table.querySelector('tbody tr').children];
      return heads.map((th, i) => ({
        heading: th.textContent,
        align: getComputedStyle(th).textAlign,
        cell: getComputedStyle(cells[i]).textAlign,
      }));
    });
    for (const column of aligned) assert.equal(column.align, column.cell, column.heading);
    assert.deepEqual(aligned.filter((c) => c.align === 'right').map((c) => c.heading), ['Rank', 'Total level', 'Total XP', 'Cash', 'Unlocks']);
  });

  pageTest('a page that fails keeps the pager where it was, Try again goes back to that page, and the reasons wait under the details', async (t) => {
    let failing = false;
    const joined = 'The server answered with status 503.; bundled standings: response page 1 did not match requested page 2';
    const commands = {
      roost_intelligence_leaderboard: (args) => (failing ? rejection({ code: 'invalid_request', message: joined }) : answer(args)),
    };
    const app = await openApp(t, { route: 'leaderboard', clock: { paused: true }, commands });
    const { page } = app;
    await page.locator('.v2-leader-table').waitFor();
    failing = true;
    await page.getByRole('button', { name: 'Next page' }).click();
    const card = page.locator('.v2-leader-rows .roost-well');
    await card.getByText('Leaderboard unavailable').waitFor();
    // One sentence for the user; each source's reason under the details.
    assert.equal(await card.locator('.roost-state-body').textContent(), 'The data service could not answer, and no copy kept on this computer holds this data.');
    assert.equal(await card.getByText(joined).count(), 0);
    const details = card.locator('details.roost-source-details');
    assert.equal(await details.locator('summary').textContent(), 'Source details');
    assert.deepEqual(await details.locator('.v2-source-strip span').allTextContents(), [
      'Data service: The server answered with status 503.',
      'Built-in copy: response page 1 did not match requested page 2',
    ]);
    assert.equal(await page.getByLabel('Search players').count(), 1, 'the controls stay');
    // The pager still reads page 1 and lets the user move on from there.
    assert.equal(await page.locator('.roost-pager-text').textContent(), 'Page 1 / 5');
    assert.equal(await page.getByRole('button', { name: 'Previous page' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Next page' }).isDisabled(), false);
    failing = false;
    await card.getByRole('button', { name: 'Try again' }).click();
    await page.locator('.v2-leader-table').waitFor();
    assert.equal(await page.locator('.roost-pager-text').textContent(), 'Page 1 / 5');
    await page.getByRole('button', { name: 'Next page' }).click();
    await page.locator('.roost-pager-text', { hasText: 'Page 2 / 5' }).waitFor();
    const pages = app.shell.callsOf('roost_intelligence_leaderboard').map((c) => c.args.query.page);
    assert.deepEqual(pages, [1, 2, 1, 2]);

    const search = page.getByLabel('Search players');
    await search.fill('  hawk ');
    await search.press('Enter');
    await page.locator('.roost-pager-text', { hasText: 'Page 1 / 5' }).waitFor();
    // The pending pause is cancelled: the search goes once, trimmed.
    await page.clock.runFor(1_000);
    const searches = app.shell.callsOf('roost_intelligence_leaderboard').slice(4).map((c) => c.args.query);
    assert.deepEqual(searches, [{ season: 2, page: 1, query: 'hawk', generation: 0 }]);
  });

  pageTest('the search holds as many characters as fit the 96 bytes the native side takes', async (t) => {
    const app = await openApp(t, { route: 'leaderboard', commands: { roost_intelligence_leaderboard: answer } });
    const { page } = app;
    await page.locator('.v2-leader-table').waitFor();
    const search = page.getByLabel('Search players');
    await search.fill('é'.repeat(50));
    assert.equal(await search.inputValue(), 'é'.repeat(48));
    await search.press('Enter');
    const [call] = (await app.shell.waitForCalls('roost_intelligence_leaderboard', 2)).slice(1);
    assert.equal(call.args.query.query, 'é'.repeat(48));
    await page.locator('.v2-leader-rows:not(.is-busy) .v2-leader-table').waitFor();
    await search.pressSequentially('é');
    assert.equal(await search.inputValue(), 'é'.repeat(48));
  });
});

describe('market', () => {
  const stored = data('market');
  // The market answer for a range, from the stored feed.
  const marketAnswer = ({ range }) => {
    const days = { '1m': 30, '3m': 90, '1y': 365 }[range];
    const last = stored.points[stored.points.length - 1].t;
    const kept = stored.points.filter((p) => days === undefined || p.t >= last - days * 86_400_000);
    const first = kept[0].price;
    const current = kept[kept.length - 1].price;
    return envelope({
      provenance: bundled(), exchangeId: stored.exchangeId, updatedAt: stored.updatedAt, range,
      points: kept.map((p) => ({ timestamp: p.t, price: p.price })), current,
      minimum: Math.min(...kept.map((p) => p.price)), maximum: Math.max(...kept.map((p) => p.price)),
      change: (current - first) / first,
    });
  };
  const catalogAnswer = () => ({
    items: [
      { slug: 'm4', name: 'M4', tab: 'weapons', category: 'Item.Category.Weapon', subcategory: 'Assault Rifle', price: 3100, inVendor: true },
      { slug: 'ak74', name: 'AK-74', tab: 'weapons', category: 'Item.Category.Weapon', subcategory: 'Assault Rifle', price: 2800, inVendor: true },
    ],
    nextCursor: null, total: 2, sourceVersion: '2026-09-07',
  });
  const commands = { roost_intelligence_market: marketAnswer, roost_catalog_query: catalogAnswer };

  pageTest('draws the year, reads points with the keys and switches ranges', async (t) => {
    const app = await openApp(t, { route: 'market', commands });
    const { page } = app;
    await page.locator('.v2-market-chart').waitFor();
    assert.equal(await page.locator('.roost-market-change').textContent(), '▼ -27.8% over 1 year');
    assert.equal(await page.locator('.roost-source-details summary').textContent(), 'Built-in data from 6 Sep');
    assert.equal(await page.locator('.v2-market-table tbody tr').count(), 30);
    const chart = page.locator('.v2-market-chart');
    await chart.focus();
    await page.keyboard.press('ArrowLeft');
    const readout = page.locator('.roost-market-readout');
    const first = stored.points[2];
    assert.match(await readout.textContent(), new RegExp(`Price ${first.price.toLocaleString('en-US')} per Gold Bar$`));
    await page.keyboard.press('End');
    assert.match(await readout.textContent(), /Price 255,285 per Gold Bar$/);
    await page.keyboard.press('ArrowRight');
    assert.match(await readout.textContent(), /Price 255,285 per Gold Bar$/);
    await chart.blur();
    assert.equal(await readout.textContent(), 'Point at the chart, or focus it and use the arrow keys, to read a date and price.');
    const ticks = await page.locator('.v2-market-chart .chart-axis').allTextContents();
    assert.ok(ticks.length >= 3);

    // The catalog section stays in the body through the loading state and
    // the new answer: never taken out, so its table is not built anew.
    await page.evaluate(() => {
      const catalog = document.querySelector('.v2-market-catalog');
      window.catalogTakenOut = 0;
      new MutationObserver((records) => {
        for (const record of records) if ([...record.removedNodes].includes(catalog)) window.catalogTakenOut += 1;
      }).observe(catalog.parentNode, { childList: true });
    });
    await page.getByRole('button', { name: 'Market range: all time' }).click();
    await page.locator('.v2-range[data-range="all"][aria-pressed="true"]').waitFor();
    assert.equal(await page.locator('.roost-market-change').textContent(), '▼ -27.6% over all time');
    assert.deepEqual(app.shell.callsOf('roost_intelligence_market').map((c) => c.args.range), ['1y', 'all']);
    assert.equal(await page.locator('.v2-market-catalog-table tbody tr').count(), 2);
    assert.equal(await page.evaluate(() => window.catalogTakenOut), 0);
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelector('.v2-intel-body').children].map((e) => e.className.split(' ')[0])),
      ['v2-range-bar', 'roost-source-details', 'roost-market-head', 'roost-market-readout', 'v2-market-chart-wrap', 'v2-market-table', 'v2-market-catalog'],
    );
  });

  pageTest('imports sell-back observations, refuses a bad row and exports the list', async (t) => {
    const app = await openApp(t, { route: 'market', commands });
    const { page } = app;
    await page.locator('.v2-sell-observation-rows').getByText('No sell-back observations saved in this profile.').waitFor();
    const row = {
      id: 'obs-1', slug: 'm4', sellPrice: 900, scope: 'per-stack', quantity: 3, observedAt: '2026-09-01T10:00:00.000Z',
      gameVersion: '0.11', sourceVersion: 'screen 4', vendorContext: 'FOB vendor', sourceUrl: 'https://example.com/proof',
    };
    const file = (observations) => ({
      name: 'observations.json', mimeType: 'application/json',
      buffer: Buffer.from(JSON.stringify({ schemaVersion: 1, exportedAt: '2026-09-02T10:00:00.000Z', observations })),
    });
    const input = page.locator('input.v2-sell-observation-file');
    await input.setInputFiles(file([{ ...row, scope: 'per-unit' }, row]));
    await page.locator('.v2-sell-observation-errors li').first().waitFor();
    assert.deepEqual(await page.locator('.v2-sell-observation-errors li').allTextContents(), ['Row 1: Per-unit observations must have quantity 1.']);
    assert.equal(await page.getByRole('button', { name: 'Merge import' }).isDisabled(), true);

    await input.setInputFiles(file([row]));
    await page.locator('.v2-sell-observation-import', { hasText: 'Import preview · 1 row · 0 replacements' }).waitFor();
    await page.getByRole('button', { name: 'Merge import' }).click();
    await page.locator('.v2-sell-observation-status', { hasText: 'Imported observations merged.' }).waitFor();
    assert.equal(await page.locator('.v2-sell-observation-table tbody tr').count(), 1);
    assert.equal(await page.locator('.v2-market-catalog-table tr[data-slug="m4"] td').last().locator('strong').textContent(), '900 · per stack of 3');
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('tarnock-roost.market.sell-observations.v1')).observations.length), 1);

    // The source link opens through the system browser.
    const opened = app.shell.callsOf('open_url').length;
    await page.locator('.v2-sell-observation-source').click();
    await page.waitForFunction(() => true);
    assert.equal(app.shell.callsOf('open_url').length, opened + 1);
    assert.deepEqual(app.shell.callsOf('open_url').at(-1).args, { url: 'https://example.com/proof' });

    // The export is saved through the shell and reported once it is written.
    const status = page.locator('.v2-sell-observation-status');
    app.shell.defer('shell:download|save');
    await page.getByRole('button', { name: 'Export JSON' }).click();
    const [held] = await app.shell.waitForHeld('shell:download|save');
    assert.equal(held.args.name, 'tarnock-sell-observations.json');
    assert.doesNotMatch(await status.textContent(), /Saved/);
    assert.equal(await page.getByRole('button', { name: 'Export JSON' }).isDisabled(), true);
    app.shell.undefer();
    await held.answer();
    const saved = await app.shell.download();
    assert.equal(saved.name, 'tarnock-sell-observations.json');
    assert.deepEqual(JSON.parse(saved.text).observations.map((o) => o.id), ['obs-1']);
    await status.filter({ hasText: 'Saved 1 observation to /home/tester/Downloads/tarnock-sell-observations.json.' }).waitFor();

    // The line names the file the shell wrote, under the name it chose.
    app.shell.handle('shell:download|save', () => ({
      name: 'tarnock-sell-observations (2).json', path: '/home/tester/Downloads/tarnock-sell-observations (2).json',
    }));
    await page.getByRole('button', { name: 'Export JSON' }).click();
    await status.filter({ hasText: 'Saved 1 observation to /home/tester/Downloads/tarnock-sell-observations (2).json.' }).waitFor();

    // A save the shell could not make says so.
    app.shell.handle('shell:download|save', rejection({
      code: 'download_failed', message: 'tarnock-sell-observations.json could not be saved: No space left on device', retryable: false,
    }));
    await page.getByRole('button', { name: 'Export JSON' }).click();
    await status.filter({ hasText: 'Sell observations could not be exported. tarnock-sell-observations.json could not be saved: No space left on device' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Export JSON' }).isDisabled(), false);
    assert.equal(app.shell.downloads.length, 1);
  });

  pageTest('a history that fails leaves the catalog usable, and a range of one point is listed but not drawn', async (t) => {
    let answer = () => rejection({ code: 'invalid_request', message: 'The server answered with status 503.; bundled feed: broken' });
    const app = await openApp(t, { route: 'market', commands: { ...commands, roost_intelligence_market: (args) => answer(args) } });
    const { page } = app;
    const card = page.locator('.v2-intel-body > .roost-well');
    await card.getByText('Market unavailable').waitFor();
    assert.equal(await card.locator('.roost-state-body').textContent(), 'The data service could not answer, and no copy kept on this computer holds this data.');
    await page.locator('.v2-market-catalog-table tbody tr').first().waitFor();
    assert.equal(await page.locator('.v2-market-catalog-table tbody tr').count(), 2);

    const last = stored.points[stored.points.length - 1];
    answer = ({ range }) => envelope({
      provenance: live, exchangeId: stored.exchangeId, updatedAt: stored.updatedAt, range,
      points: [{ timestamp: last.t, price: last.price }], current: last.price, minimum: last.price, maximum: last.price, change: 0,
    });
    await card.getByRole('button', { name: 'Try again' }).click();
    await page.getByText('Market range unavailable').waitFor();
    assert.equal(await page.locator('.v2-market-chart').count(), 0);
    assert.equal(await page.locator('.v2-market-table tbody tr').count(), 1);
    assert.equal(await page.locator('.roost-market-change').textContent(), '▲ +0.0% over 1 year');
    assert.equal(app.shell.callsOf('roost_catalog_query').length, 1, 'the catalog section is kept, not reloaded');
  });
  pageTest('lays out at both window sizes: headings over figures, an observation row a row of its table, the form\'s error on a line of its own', async (t) => {
    for (const viewport of [{ width: 1440, height: 900 }, { width: 980, height: 660 }]) {
      const size = `${viewport.width}×${viewport.height}`;
      const { page } = await openApp(t, { route: 'market', viewport, commands });
      const observation = {
        id: 'obs-1', slug: 'm4', sellPrice: 900, scope: 'per-stack', quantity: 3, observedAt: '2026-09-01T10:00:00.000Z',
        gameVersion: '0.11', sourceVersion: 'screen 4', vendorContext: 'FOB vendor', sourceUrl: 'https://example.com/proof',
      };
      await page.locator('input.v2-sell-observation-file').setInputFiles({
        name: 'observations.json', mimeType: 'application/json',
        buffer: Buffer.from(JSON.stringify({ schemaVersion: 1, exportedAt: '2026-09-02T10:00:00.000Z', observations: [observation] })),
      });
      await page.getByRole('button', { name: 'Merge import' }).click();
      await page.locator('.v2-sell-observation-table tbody tr').first().waitFor();
      await page.locator('.v2-market-catalog-table tbody tr').first().waitFor();
      // The shell's own entrance (the rail's groups sliding in) has ended
      // before the page is looked at: on a busy machine it can still run.
      await shellIntroOver(page);
      assert.deepEqual(await page.evaluate(layoutProblems, `the market at ${size}`), []);
      // The observations' quiet buttons line up with their heading when they wrap under it.
      assert.deepEqual(await rowStartsOutOfLine(page, '.v2-sell-observations', '.v2-sell-observation-head > div:first-child, .v2-sell-observation-actions > button'), [], size);
      // The actions are a cell of the row: as tall as the row, not a box of their own.
      const cell = await page.locator('.v2-sell-observation-row-actions').first().evaluate((td) => ({
        display: getComputedStyle(td).display, cell: td.getBoundingClientRect().height, row: td.parentElement.getBoundingClientRect().height,
      }));
      assert.equal(cell.display, 'table-cell', size);
      assert.ok(Math.abs(cell.cell - cell.row) <= 1, `${size}: the actions cell is ${cell.cell} px in a ${cell.row} px row`);
      // Saving without the check gives an error under the check box, not run into its label.
      await page.getByRole('button', { name: /^Edit sell observation/ }).click();
      await page.locator('.v2-sell-observation-check input').uncheck();
      await page.locator('.v2-sell-observation-form-actions button').first().click();
      const error = page.locator('.v2-sell-observation-form .v2-sell-observation-error');
      await page.waitForFunction(() => document.querySelector('.v2-sell-observation-form .v2-sell-observation-error')?.textContent);
      const lines = await page.evaluate(() => {
        const label = document.querySelector('.v2-sell-observation-check').getBoundingClientRect();
        const text = document.querySelector('.v2-sell-observation-form .v2-sell-observation-error').getBoundingClientRect();
        return { label: label.bottom, error: text.top };
      });
      assert.ok(lines.error >= lines.label, `${size}: the error (${await error.textContent()}) runs into the check box's label`);
    }
  });
});

describe('server status', () => {
  pageTest('shows an observation, or that there is none', async (t) => {
    let observed = false;
    const app = await openApp(t, {
      route: 'leaderboard',
      commands: {
        roost_intelligence_leaderboard: () => rejection({ code: 'invalid_request', message: 'No standings.' }),
        roost_intelligence_server_status: () => envelope(observed
          ? {
            provenance: live, observation: 'observed', fetchedAt: 1788652800, players: 340, capacity: 600, servers: 6, queued: 6,
            regions: [], rows: [{ id: 'eu-1', name: 'Europe West #1', region: 'eu-west', players: 99, capacity: 100, queued: 6, status: 'full' }],
          }
          : { provenance: bundled(), observation: 'unavailable', fetchedAt: null, players: null, capacity: null, servers: null, queued: null, regions: [], rows: [] }),
      },
    });
    const { page } = app;
    await page.locator('.v2-intel .roost-state').waitFor();
    // The server-status view is the module's fallback view; draw it directly.
    await page.evaluate(async () => {
      const address = [...performance.getEntriesByType('resource')].map((e) => e.name).find((n) => /\/intelligence-[^/]*\.js$/.test(n));
      const module = await import(address);
      const host = document.createElement('div');
      host.id = 'status-host';
      document.body.append(host);
      window.__statusCleanup = module.renderIntelligence(host, { route: 'status' });
    });
    await page.locator('#status-host h2', { hasText: 'Status unavailable' }).waitFor();
    observed = true;
    await page.locator('#status-host').getByRole('button', { name: 'Refresh' }).click();
    await page.locator('#status-host .v2-status-table').waitFor();
    assert.equal(await page.locator('#status-host .v2-status-table tbody td').first().textContent(), 'Europe West #1');
    assert.deepEqual(await page.locator('#status-host .v2-metric strong').allTextContents(), ['600', '6', '6']);
  });
});
